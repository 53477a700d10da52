// Global shortcuts: passive key grabs on the root window through a private X
// connection serviced by the GTK main loop, so grabs, their error checks and
// the listeners all run on the main thread.
#pragma once

#include "x11_connection.hpp"

#include <shell/platform/backend.hpp>

#include <glib.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::desktop::x11 {

class Hotkeys final : public platform::KeyGrabs {
public:
    static std::expected<std::unique_ptr<Hotkeys>, std::string> open();
    ~Hotkeys() override;

    std::expected<void, std::string> grab(std::uint8_t modifiers, std::string_view key, Listener listener) override;
    void ungrab(std::uint8_t modifiers, std::string_view key) override;

    // Told of the time of every press of a combination, before its listener.
    void set_press_observer(std::function<void(std::uint32_t)> observer) { m_press_observer = std::move(observer); }

    // Reads and handles every event waiting on the connection.
    void drain();

private:
    struct Combination {
        std::uint8_t modifiers { 0 };
        std::string key;
        auto operator<=>(Combination const&) const = default;
    };
    struct Entry {
        Listener listener;
        KeyCode code { 0 };
        unsigned int mask { 0 };
        bool down { false };
    };

    explicit Hotkeys(std::unique_ptr<Connection> connection);

    void read_modifier_bits();
    std::expected<void, std::string> grab_variants(KeyCode code, unsigned int mask, std::string const& text);
    void ungrab_variants(KeyCode code, unsigned int mask);
    void regrab_all();
    // The keycode at a key's place, remembered until the keyboard mapping changes.
    KeyCode code_for(std::string const& key);
    std::vector<unsigned int> lock_variants() const;
    unsigned int mask_of(std::uint8_t modifiers) const;

    std::unique_ptr<Connection> m_connection;
    guint m_source { 0 };
    unsigned int m_alt { Mod1Mask };
    unsigned int m_super { Mod4Mask };
    unsigned int m_num_lock { Mod2Mask };
    std::map<Combination, Entry> m_entries;
    std::map<std::string, KeyCode> m_codes;
    std::function<void(std::uint32_t)> m_press_observer;
};

// The keycode at a key's place on the keyboard (its XKB key name), whatever
// the layout; 0 when the keyboard has no such key.
KeyCode keycode_of(Display* display, std::string_view key);

} // namespace shell::desktop::x11
