/*
 * Keeps an in-memory list of windows and changes it under one mutex, so no real window is touched
 * here. Most calls that stand for a platform request build a log entry first and hand it to
 * update, which finds the record, changes it and appends the entry under a single lock. Creating
 * and destroying alter the list itself, so they lock and log on their own. Changes that come from
 * the window system take the same lock but leave the log alone. Readers get copies, so nothing
 * they hold refers to guarded data after the lock is released.
 */
#include "window_records.hpp"

#include <algorithm>
#include <cmath>

namespace shell::headless {

namespace {

// The base of every log entry. Callers add further keys, such as the new size, before the entry is
// stored.
Json call_entry(std::string_view op, std::string_view label)
{
    return Json { { "op", op }, { "label", label } };
}

} // namespace

std::string window_not_found_text(std::string_view label)
{
    return "window not found: " + std::string(label);
}

Json to_json(WindowRecord const& record)
{
    // An unset minimum is written as null, so both keys are present in every record's JSON.
    return Json {
        { "label", record.label },
        { "id", record.id },
        { "url", record.url },
        { "title", record.title },
        { "x", record.x },
        { "y", record.y },
        { "width", record.width },
        { "height", record.height },
        { "min_width", record.min_width ? Json(*record.min_width) : Json(nullptr) },
        { "min_height", record.min_height ? Json(*record.min_height) : Json(nullptr) },
        { "center", record.center },
        { "visible", record.visible },
        { "focused", record.focused },
        { "minimized", record.minimized },
        { "maximized", record.maximized },
        { "decorations", record.decorations },
        { "resizable", record.resizable },
        { "always_on_top", record.always_on_top },
        { "skip_taskbar", record.skip_taskbar },
        { "transparent", record.transparent },
    };
}

// The caller must hold m_mutex. The pointer leads into m_records, so it must not be used after an
// insertion or erasure, nor once the lock is released.
WindowRecord* WindowRecords::locate(std::string_view label)
{
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](auto const& r) { return r.label == label; });
    return it == m_records.end() ? nullptr : &*it;
}

// The record must be an element of m_records, not a copy, because it is told apart from the others
// by address. With "a" focused, focusing "b" returns ["a"]; focusing "b" again returns an empty
// list.
std::vector<std::string> WindowRecords::focus_locked(WindowRecord& record)
{
    std::vector<std::string> blurred;
    for (auto& other : m_records) {
        if (&other != &record && other.focused) {
            other.focused = false;
            blurred.push_back(other.label);
        }
    }
    record.focused = true;
    return blurred;
}

// The change runs with m_mutex held, and the mutex is not recursive, so it must not call a public
// method of this class. For an unknown label the change is not run and the entry is dropped, so
// the log holds no failed calls.
template<typename F>
std::expected<void, std::string> WindowRecords::update(std::string_view label, Json entry, F&& change)
{
    std::lock_guard lock(m_mutex);
    auto* record = locate(label);
    if (!record)
        return std::unexpected(window_not_found_text(label));
    change(*record);
    m_log.push_back(std::move(entry));
    return {};
}

std::expected<void, std::string> WindowRecords::create(WindowDefinition const& definition)
{
    if (definition.label.empty())
        return std::unexpected(std::string("a window needs a label"));
    std::lock_guard lock(m_mutex);
    // Checked under the same lock as the insertion, so two callers cannot both add one label.
    if (locate(definition.label))
        return std::unexpected("a window with the label `" + definition.label + "` already exists");
    WindowRecord record;
    record.label = definition.label;
    // Taken only after the checks, so a refused call uses up no id. Ids are not reused: create "a"
    // (1) and "b" (2), destroy "b", and a new "b" gets 3.
    record.id = m_next_id++;
    record.url = definition.url;
    record.title = definition.title;
    record.width = definition.width;
    record.height = definition.height;
    record.min_width = definition.min_width;
    record.min_height = definition.min_height;
    record.center = definition.center;
    record.visible = definition.visible;
    record.decorations = definition.decorations;
    record.resizable = definition.resizable;
    record.always_on_top = definition.always_on_top;
    record.skip_taskbar = definition.skip_taskbar;
    record.transparent = definition.transparent;
    m_records.push_back(std::move(record));
    // Focus is given after the insertion, since focus_locked needs the stored element. A window
    // created hidden does not take the focus, even if the definition asks for it.
    if (definition.visible && definition.focus)
        focus_locked(m_records.back());
    auto entry = call_entry("create_window", definition.label);
    entry["url"] = definition.url;
    entry["visible"] = definition.visible;
    m_log.push_back(std::move(entry));
    return {};
}

std::expected<void, std::string> WindowRecords::show(std::string_view label)
{
    return update(label, call_entry("show", label), [](WindowRecord& r) { r.visible = true; });
}

std::expected<void, std::string> WindowRecords::hide(std::string_view label)
{
    // A hidden window cannot keep the keyboard focus.
    return update(label, call_entry("hide", label), [](WindowRecord& r) {
        r.visible = false;
        r.focused = false;
    });
}

std::expected<void, std::string> WindowRecords::set_focus(std::string_view label)
{
    // The list of windows that lost the focus is discarded here; take_focus is the variant that
    // returns it.
    return update(label, call_entry("set_focus", label), [this](WindowRecord& r) { focus_locked(r); });
}

std::expected<void, std::string> WindowRecords::unminimize(std::string_view label)
{
    return update(label, call_entry("unminimize", label), [](WindowRecord& r) { r.minimized = false; });
}

// Erases the record, so the label becomes free for create again.
std::expected<void, std::string> WindowRecords::destroy(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](auto const& r) { return r.label == label; });
    if (it == m_records.end())
        return std::unexpected(window_not_found_text(label));
    m_records.erase(it);
    m_log.push_back(call_entry("destroy", label));
    return {};
}

std::expected<void, std::string> WindowRecords::set_size(std::string_view label, double width, double height)
{
    // The finite test is needed besides the sign test, because NaN compares false with everything
    // and would pass `width < 0`. Zero is accepted. A refused size changes and logs nothing.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0)
        return std::unexpected(std::string("a window size must be finite and not negative"));
    auto entry = call_entry("set_size", label);
    entry["width"] = width;
    entry["height"] = height;
    return update(label, std::move(entry), [&](WindowRecord& r) {
        r.width = width;
        r.height = height;
    });
}

std::expected<void, std::string> WindowRecords::move(std::string_view label, std::int32_t x, std::int32_t y)
{
    auto entry = call_entry("move", label);
    entry["x"] = x;
    entry["y"] = y;
    return update(label, std::move(entry), [&](WindowRecord& r) {
        r.x = x;
        r.y = y;
    });
}

std::expected<void, std::string> WindowRecords::set_decorations(std::string_view label, bool decorated)
{
    auto entry = call_entry("set_decorations", label);
    entry["decorations"] = decorated;
    return update(label, std::move(entry), [&](WindowRecord& r) { r.decorations = decorated; });
}

std::expected<void, std::string> WindowRecords::start_dragging(std::string_view label)
{
    // No field changes, but going through update still rejects an unknown label and logs the call.
    return update(label, call_entry("start_dragging", label), [](WindowRecord&) {});
}

std::expected<void, std::string> WindowRecords::toggle_maximize(std::string_view label)
{
    // The entry does not say which way the state flipped; a reader of the log has to count the
    // toggles.
    return update(label, call_entry("toggle_maximize", label), [](WindowRecord& r) { r.maximized = !r.maximized; });
}

std::expected<std::vector<std::string>, std::string> WindowRecords::take_focus(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    auto* record = locate(label);
    if (!record)
        return std::unexpected(window_not_found_text(label));
    return focus_locked(*record);
}

// No other window gains the focus, so afterwards there may be no focused window at all.
std::expected<void, std::string> WindowRecords::lose_focus(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    auto* record = locate(label);
    if (!record)
        return std::unexpected(window_not_found_text(label));
    record->focused = false;
    return {};
}

// Like destroy, but without a log entry, since no platform call was made.
std::expected<void, std::string> WindowRecords::remove(std::string_view label)
{
    std::lock_guard lock(m_mutex);
    auto it = std::find_if(m_records.begin(), m_records.end(), [&](auto const& r) { return r.label == label; });
    if (it == m_records.end())
        return std::unexpected(window_not_found_text(label));
    m_records.erase(it);
    return {};
}

bool WindowRecords::has(std::string_view label) const
{
    std::lock_guard lock(m_mutex);
    return std::any_of(m_records.begin(), m_records.end(), [&](auto const& r) { return r.label == label; });
}

std::vector<std::string> WindowRecords::labels() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (auto const& record : m_records)
        out.push_back(record.label);
    return out;
}

// Returns a copy, which later changes to the window do not reach.
std::expected<WindowRecord, std::string> WindowRecords::find(std::string_view label) const
{
    std::lock_guard lock(m_mutex);
    for (auto const& record : m_records) {
        if (record.label == label)
            return record;
    }
    return std::unexpected(window_not_found_text(label));
}

// One lock covers the whole copy, so the records are consistent with each other, unlike labels
// followed by a find for each.
std::vector<WindowRecord> WindowRecords::all() const
{
    std::lock_guard lock(m_mutex);
    return m_records;
}

Json WindowRecords::log() const
{
    std::lock_guard lock(m_mutex);
    return m_log;
}

} // namespace shell::headless
