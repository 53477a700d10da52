// Helpers for tests of the desktop backend. All of them run on the main
// thread while the backend's loop runs.
#pragma once

#include <shell/platform/backend.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

namespace shell::desktop::testing {

// The JSON text of a script's value, or the script's error text.
using ScriptResult = std::expected<std::string, std::string>;

// Runs `body` as the body of an async function in the page of window `label`
// (main world) and hands the awaited return value to `done` as JSON text
// ("null" for undefined).
void run_script(platform::Backend& backend, std::string_view label, std::string body,
    std::function<void(ScriptResult)> done);

// Iterates the main loop until `condition` holds or `deadline` has passed;
// answers whether it holds.
bool iterate_until(std::function<bool()> const& condition, std::chrono::milliseconds deadline);

// run_script, waited for with iterate_until; running past the deadline is an error.
ScriptResult run_script_and_wait(platform::Backend& backend, std::string_view label, std::string body,
    std::chrono::milliseconds deadline);

// The URI the web view of window `label` shows.
std::expected<std::string, std::string> view_uri(platform::Backend const& backend, std::string_view label);

// Counters of the web view of window `label`: finished loads, and navigations
// or new-window requests the navigation lock refused (child frames kept from
// showing our pages included).
std::expected<std::uint64_t, std::string> loads_finished(platform::Backend const& backend, std::string_view label);
std::expected<std::uint64_t, std::string> refused_navigations(
    platform::Backend const& backend, std::string_view label);
// Link clicks the opener's rule gave to the default program instead of the view.
std::expected<std::uint64_t, std::string> handed_off_links(
    platform::Backend const& backend, std::string_view label);

// Whether GTK has seen the window manager maximize window `label`; the state
// arrives as an event some time after the request.
std::expected<bool, std::string> is_maximized(platform::Backend const& backend, std::string_view label);

// Ends the loop; run() then returns `exit_code`.
void quit(platform::Backend& backend, int exit_code);

} // namespace shell::desktop::testing
