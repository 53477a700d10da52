/*
 * Keeps trays and opened addresses in two vectors under one mutex, and turns trays and menus into
 * JSON. Creating appends a tray whose id is new; setting a menu replaces the old one whole and
 * counts the change. Lookups hand out copies, so a caller can walk a menu without the lock while
 * another thread replaces the stored one.
 */
#include "tray_records.hpp"

#include <algorithm>

namespace shell::headless {

namespace {

bool is_png(std::string_view bytes)
{
    constexpr std::string_view signature { "\x89PNG\r\n\x1a\n", 8 };
    // Only the first eight bytes are compared, so the rest of the image is not examined; anything
    // shorter fails.
    return bytes.starts_with(signature);
}

} // namespace

std::string tray_not_found_text(std::string_view id)
{
    return "tray not found: " + std::string(id);
}

Json to_json(MenuEntry const& entry)
{
    switch (entry.kind) {
    case MenuEntry::Kind::Separator:
        return Json { { "kind", "separator" } };
    case MenuEntry::Kind::Submenu: {
        Json entries = Json::array();
        // Submenus nest to any depth, and the entries keep their menu order. A separator carries
        // nothing but its kind.
        for (auto const& inner : entry.entries)
            entries.push_back(to_json(inner));
        return Json { { "kind", "submenu" }, { "text", entry.text }, { "enabled", entry.enabled }, { "entries", std::move(entries) } };
    }
    case MenuEntry::Kind::Item:
        break;
    }
    return Json { { "kind", "item" }, { "id", entry.id }, { "text", entry.text }, { "enabled", entry.enabled } };
}

Json to_json(TrayRecord const& record)
{
    Json menu = Json::array();
    for (auto const& entry : record.menu)
        menu.push_back(to_json(entry));
    // The image itself stays out of the answer; only its size in bytes is reported.
    return Json {
        { "id", record.icon.id },
        { "tooltip", record.icon.tooltip },
        { "icon_bytes", record.icon.png.size() },
        { "template_image", record.icon.template_image },
        { "menu_on_left_click", record.icon.menu_on_left_click },
        { "menus_set", record.menus_set },
        { "menu", std::move(menu) },
    };
}

std::expected<void, std::string> TrayRecords::create(TrayIcon const& icon, std::vector<MenuEntry> const& menu)
{
    if (icon.id.empty())
        return std::unexpected(std::string("a tray icon needs an id"));
    // A platform would have to decode the image; a file that is no PNG at all fails there too.
    if (!is_png(icon.png))
        return std::unexpected(std::string("the tray icon is not a PNG image"));
    // The lock spans the duplicate test and the append; otherwise two calls with the same id could
    // both pass the test.
    std::lock_guard lock(m_mutex);
    if (std::ranges::any_of(m_trays, [&](auto const& r) { return r.icon.id == icon.id; }))
        return std::unexpected("a tray icon with the id `" + icon.id + "` already exists");
    m_trays.push_back(TrayRecord { icon, menu, 1 });
    return {};
}

std::expected<void, std::string> TrayRecords::set_menu(std::string_view id, std::vector<MenuEntry> const& menu)
{
    std::lock_guard lock(m_mutex);
    auto it = std::ranges::find_if(m_trays, [&](auto const& r) { return r.icon.id == id; });
    if (it == m_trays.end())
        return std::unexpected(tray_not_found_text(id));
    it->menu = menu;
    // Counts successful calls only, from the 1 that create() stores: one create and two menu
    // changes give 3, and an unknown id changes nothing.
    ++it->menus_set;
    return {};
}

bool TrayRecords::has(std::string_view id) const
{
    std::lock_guard lock(m_mutex);
    return std::ranges::any_of(m_trays, [&](auto const& r) { return r.icon.id == id; });
}

std::expected<TrayRecord, std::string> TrayRecords::find(std::string_view id) const
{
    std::lock_guard lock(m_mutex);
    auto it = std::ranges::find_if(m_trays, [&](auto const& r) { return r.icon.id == id; });
    if (it == m_trays.end())
        return std::unexpected(tray_not_found_text(id));
    // The copy is complete before the lock is released, so later menu changes do not reach it.
    return *it;
}

std::vector<TrayRecord> TrayRecords::all() const
{
    std::lock_guard lock(m_mutex);
    return m_trays;
}

void TrayRecords::record_opened(std::string_view uri)
{
    std::lock_guard lock(m_mutex);
    m_opened.emplace_back(uri);
}

std::vector<std::string> TrayRecords::opened() const
{
    std::lock_guard lock(m_mutex);
    return m_opened;
}

// Searches depth first and returns the first match. The pointer leads into the given menu, so it
// is valid only while that vector lives unchanged. A disabled item does not end the search: a
// later enabled one with the same id is still found.
MenuEntry const* find_pickable_item(std::vector<MenuEntry> const& menu, std::string_view id)
{
    for (auto const& entry : menu) {
        if (entry.kind == MenuEntry::Kind::Item && entry.enabled && entry.id == id)
            return &entry;
        // A disabled submenu cannot be opened, so enabled items inside it are skipped too.
        if (entry.kind != MenuEntry::Kind::Submenu || !entry.enabled)
            continue;
        if (auto const* inner = find_pickable_item(entry.entries, id))
            return inner;
    }
    return nullptr;
}

} // namespace shell::headless
