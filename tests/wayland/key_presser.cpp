/*
 * Turns combinations written as text into key events on a Wayland connection of its own, which the
 * compositor takes as keyboard input. open() hands out a presser only once the fake-input global
 * is bound and the authenticate request has gone through a roundtrip, so send() uses m_input and
 * m_display unchecked. Both directions of a key go through send(), which looks up the codes with
 * key_codes() and ends in a roundtrip.
 */
#include "key_presser.hpp"

#include "display_wait.hpp"

#include "fake-input-client.h"

#include <linux/input-event-codes.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace wayland_test {

namespace {

using namespace std::chrono_literals;
namespace wayland = shell::desktop::wayland;

struct Key {
    std::string_view name;
    std::uint32_t code;
};

constexpr std::array k_keys {
    Key { "ctrl", KEY_LEFTCTRL }, Key { "shift", KEY_LEFTSHIFT }, Key { "alt", KEY_LEFTALT }, Key { "super", KEY_LEFTMETA },
    Key { "enter", KEY_ENTER }, Key { "escape", KEY_ESC }, Key { "tab", KEY_TAB }, Key { "space", KEY_SPACE },
    Key { "insert", KEY_INSERT }, Key { "home", KEY_HOME }, Key { "end", KEY_END }, Key { "backspace", KEY_BACKSPACE },
    Key { "a", KEY_A }, Key { "b", KEY_B }, Key { "c", KEY_C }, Key { "d", KEY_D }, Key { "e", KEY_E }, Key { "f", KEY_F },
    Key { "g", KEY_G }, Key { "h", KEY_H }, Key { "i", KEY_I }, Key { "j", KEY_J }, Key { "k", KEY_K }, Key { "l", KEY_L },
    Key { "m", KEY_M }, Key { "n", KEY_N }, Key { "o", KEY_O }, Key { "p", KEY_P }, Key { "q", KEY_Q }, Key { "r", KEY_R },
    Key { "s", KEY_S }, Key { "t", KEY_T }, Key { "u", KEY_U }, Key { "v", KEY_V }, Key { "w", KEY_W }, Key { "x", KEY_X },
    Key { "y", KEY_Y }, Key { "z", KEY_Z },
};

// Given to each roundtrip separately: open() makes two, so it can spend up to twice this in them.
constexpr auto k_answer = 5s;

} // namespace

std::vector<std::uint32_t> key_codes(std::string_view combination)
{
    std::vector<std::uint32_t> codes;
    // "ctrl+shift+k" gives KEY_LEFTCTRL, KEY_LEFTSHIFT, KEY_K. A trailing plus is dropped ("ctrl+"
    // is just ctrl), while a leading or doubled one leaves an empty name, which matches no key.
    // Names are compared exactly, so "K" is unknown.
    while (!combination.empty()) {
        auto plus = combination.find('+');
        auto name = combination.substr(0, plus);
        auto found = std::ranges::find(k_keys, name, &Key::name);
        // One unknown name discards the codes already found, so a combination is never sent in
        // part.
        if (found == k_keys.end())
            return {};
        codes.push_back(found->code);
        combination = plus == std::string_view::npos ? std::string_view() : combination.substr(plus + 1);
    }
    return codes;
}

std::expected<std::unique_ptr<KeyPresser>, std::string> KeyPresser::open()
{
    auto display = wayland::connect_display();
    if (!display)
        return std::unexpected(display.error());
    // The constructor is private, out of reach of std::make_unique. From here on, an early return
    // runs the destructor on whatever has been set so far.
    auto presser = std::unique_ptr<KeyPresser>(new KeyPresser());
    presser->m_display = display->release();
    // Static because libwayland keeps the pointer to the listener and does not copy it.
    static wl_registry_listener const listener {
        .global = [](void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t version) {
            auto& self = *static_cast<KeyPresser*>(data);
            // keyboard_key exists only since version 4 of the protocol; a newer global is still
            // bound as 4.
            if (!self.m_input && std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
                self.m_input = static_cast<org_kde_kwin_fake_input*>(wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
        },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    presser->m_registry = wl_display_get_registry(presser->m_display);
    wl_registry_add_listener(presser->m_registry, &listener, presser.get());
    // The globals are announced during this roundtrip; m_input stays null until then.
    if (auto listed = wayland::roundtrip(presser->m_display, k_answer); !listed)
        return std::unexpected(listed.error());
    if (!presser->m_input)
        return std::unexpected(std::string("the compositor offers no org_kde_kwin_fake_input of version 4"));
    org_kde_kwin_fake_input_authenticate(presser->m_input, "wayland_tests", "the tests' keyboard");
    if (auto authenticated = wayland::roundtrip(presser->m_display, k_answer); !authenticated)
        return std::unexpected(authenticated.error());
    return presser;
}

KeyPresser::~KeyPresser()
{
    // The proxies belong to the connection, so they go before it is closed. Each may be null when
    // open() gave up halfway.
    if (m_input)
        org_kde_kwin_fake_input_destroy(m_input);
    if (m_registry)
        wl_registry_destroy(m_registry);
    if (m_display)
        wl_display_disconnect(m_display);
}

std::expected<void, std::string> KeyPresser::send(std::string_view combination, bool pressed)
{
    auto codes = key_codes(combination);
    // An empty combination ends here too.
    if (codes.empty())
        return std::unexpected("unknown keys: " + std::string(combination));
    // Let go in reverse, K before Shift before Ctrl, so the modifiers are still held when the main
    // key comes up.
    if (!pressed)
        std::ranges::reverse(codes);
    for (auto code : codes)
        org_kde_kwin_fake_input_keyboard_key(m_input, code, pressed ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
    // The requests above are only queued on the client's side; the roundtrip sends them and waits
    // until the compositor has processed them.
    return wayland::roundtrip(m_display, k_answer);
}

std::expected<void, std::string> KeyPresser::down(std::string_view combination)
{
    return send(combination, true);
}

std::expected<void, std::string> KeyPresser::up(std::string_view combination)
{
    return send(combination, false);
}

std::expected<void, std::string> KeyPresser::press(std::string_view combination)
{
    if (auto pressed = down(combination); !pressed)
        return pressed;
    return up(combination);
}

} // namespace wayland_test
