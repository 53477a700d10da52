// The test's "user" at the keyboard of the headless KWin session: keys sent
// through KWin's fake-input protocol (org_kde_kwin_fake_input), which KWin
// lets a plain client use only with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 in
// its environment (run.sh). They travel the compositor's whole input path:
// global shortcuts, the focused window.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct org_kde_kwin_fake_input;

namespace wayland_test {

class KeyPresser {
public:
    static std::expected<std::unique_ptr<KeyPresser>, std::string> open();
    ~KeyPresser();
    KeyPresser(KeyPresser const&) = delete;
    KeyPresser& operator=(KeyPresser const&) = delete;

    // "ctrl+shift+k", "ctrl+a", "shift+insert", "x": the keys go down in
    // order; each returns once KWin has taken them.
    std::expected<void, std::string> down(std::string_view combination);
    std::expected<void, std::string> up(std::string_view combination);
    // Down, then up.
    std::expected<void, std::string> press(std::string_view combination);

private:
    KeyPresser() = default;
    std::expected<void, std::string> send(std::string_view combination, bool pressed);

    wl_display* m_display { nullptr };
    wl_registry* m_registry { nullptr };
    org_kde_kwin_fake_input* m_input { nullptr };
};

// The evdev codes of a combination, in the order they go down; empty when a
// key is unknown.
std::vector<std::uint32_t> key_codes(std::string_view combination);

} // namespace wayland_test
