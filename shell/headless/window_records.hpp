// The windows as records and the log of the platform calls made on them.
// Written on the main thread, read from any (the control endpoint, tests).
#pragma once

#include <shell/headless/backend.hpp>

#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace shell::headless {

std::string window_not_found_text(std::string_view label);

class WindowRecords {
public:
    std::expected<void, std::string> create(WindowDefinition const& definition);
    std::expected<void, std::string> show(std::string_view label);
    std::expected<void, std::string> hide(std::string_view label);
    std::expected<void, std::string> set_focus(std::string_view label);
    std::expected<void, std::string> unminimize(std::string_view label);
    std::expected<void, std::string> destroy(std::string_view label);
    std::expected<void, std::string> set_size(std::string_view label, double width, double height);
    std::expected<void, std::string> set_decorations(std::string_view label, bool decorated);
    std::expected<void, std::string> move(std::string_view label, std::int32_t x, std::int32_t y);
    std::expected<void, std::string> start_dragging(std::string_view label);
    std::expected<void, std::string> toggle_maximize(std::string_view label);

    // What the window system did on its own: not logged as calls. Focus
    // answers the labels that lost the focus.
    std::expected<std::vector<std::string>, std::string> take_focus(std::string_view label);
    std::expected<void, std::string> lose_focus(std::string_view label);
    std::expected<void, std::string> remove(std::string_view label);

    bool has(std::string_view label) const;
    std::vector<std::string> labels() const;
    std::expected<WindowRecord, std::string> find(std::string_view label) const;
    std::vector<WindowRecord> all() const;
    Json log() const;

private:
    template<typename F>
    std::expected<void, std::string> update(std::string_view label, Json entry, F&& change);
    WindowRecord* locate(std::string_view label);
    // Returns the labels that lost the focus; m_mutex held.
    std::vector<std::string> focus_locked(WindowRecord& record);

    mutable std::mutex m_mutex;
    std::vector<WindowRecord> m_records; // creation order
    Json m_log = Json::array();
    std::uint64_t m_next_id { 1 };
};

} // namespace shell::headless
