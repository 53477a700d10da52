// The tray as records: the icon and the last menu set, per tray id, and the
// addresses handed to the default program. Written on the main thread, read
// from any (the control endpoint, tests).
#pragma once

#include <shell/headless/backend.hpp>

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell::headless {

class TrayRecords {
public:
    std::expected<void, std::string> create(TrayIcon const& icon, std::vector<MenuEntry> const& menu);
    std::expected<void, std::string> set_menu(std::string_view id, std::vector<MenuEntry> const& menu);
    bool has(std::string_view id) const;
    std::expected<TrayRecord, std::string> find(std::string_view id) const;
    std::vector<TrayRecord> all() const;

    void record_opened(std::string_view uri);
    std::vector<std::string> opened() const;

private:
    mutable std::mutex m_mutex;
    std::vector<TrayRecord> m_trays; // creation order
    std::vector<std::string> m_opened;
};

std::string tray_not_found_text(std::string_view id);

// The enabled plain item of that id, searched through the submenus; none when
// the menu holds no such item a user could pick.
MenuEntry const* find_pickable_item(std::vector<MenuEntry> const& menu, std::string_view id);

} // namespace shell::headless
