/*
 * Sends close requests for four shown windows to the window event handler and expects three labels
 * to be hidden with the close prevented, while the fourth's close and a focus event are let
 * through.
 */
#include "support/harness.hpp"

#include <window_lifecycle/window_lifecycle.hpp>

#include <gtest/gtest.h>

namespace {

TEST(WindowLifecycle, OurWindowsHideInsteadOfClosing)
{
    test_support::Harness harness;
    // Shown first, so that a window found invisible later was hidden by the handler.
    for (auto label : { "main", "prompt", "minimal-indicator", "other" }) {
        harness.create_window(label);
        harness.backend().show(label);
    }
    for (auto label : { "main", "prompt", "minimal-indicator" }) {
        // A fresh event per window, so a prevented close cannot carry over from the one before.
        shell::WindowEvent event(shell::WindowEventKind::CloseRequested);
        morvantix::handle_window_event(harness.app(), shell::Window(harness.app().core(), label), event);
        EXPECT_TRUE(event.close_prevented()) << label;
        EXPECT_FALSE(*harness.backend().is_visible(label)) << label;
    }
    shell::WindowEvent event(shell::WindowEventKind::CloseRequested);
    morvantix::handle_window_event(harness.app(), shell::Window(harness.app().core(), "other"), event);
    EXPECT_FALSE(event.close_prevented());

    shell::WindowEvent focus(shell::WindowEventKind::Focused);
    morvantix::handle_window_event(harness.app(), shell::Window(harness.app().core(), "main"), focus);
    EXPECT_FALSE(focus.close_prevented());
}

} // namespace
