// An in-memory backend for unit tests: the test thread is the main thread and
// pumps the queue itself; windows are bare records; pushes are collected.
#pragma once

#include <shell/platform/backend.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace test_support {

// Work may be posted from other threads, but it runs only when the test pumps. The mutex covers
// the queue and the clipboard; the windows, the trays and the public records have no lock and
// belong to the test thread.
class FakeBackend final : public shell::platform::Backend {
public:
    struct Record {
        shell::WindowDefinition definition;
        bool visible { false };
    };

    std::string_view name() const override { return "fake"; }

    // There is no loop: it returns 0 as soon as `on_ready` has run, so work posted by then still
    // waits for a pump.
    int run(shell::platform::Host&, std::function<void()> on_ready) override
    {
        on_ready();
        return 0;
    }

    // Only queues the function, even when called on the main thread, and wakes a waiting
    // `pump_until`.
    void post(std::function<void()> fn) override
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(fn));
        m_posted.notify_all();
    }

    // The main thread is the one that constructed this object, so a test has to create and pump it
    // on the same thread.
    bool is_main_thread() const override { return std::this_thread::get_id() == m_main; }

    void set_page_scripts(std::vector<std::string> scripts) override { page_scripts = std::move(scripts); }

    // Runs queued work until `done` holds or the deadline passes.
    bool pump_until(std::function<bool()> done, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::unique_lock lock(m_mutex);
                // `done` is asked only once the queue is empty, so queued work runs even if the
                // condition already holds.
                if (m_queue.empty()) {
                    // Called with the mutex held, so `done` must not post or use the clipboard,
                    // which would lock the same mutex again.
                    if (done())
                        return true;
                    // Past the deadline `done` is asked one last time, and its answer is the
                    // result.
                    if (std::chrono::steady_clock::now() >= deadline)
                        return done();
                    // Short waits: `done` may turn true on another thread without a post.
                    m_posted.wait_for(lock, std::chrono::milliseconds(5), [this] { return !m_queue.empty(); });
                    continue;
                }
                // Taking the whole batch and releasing the lock before running it lets the
                // functions post more work, which goes into the next batch.
                batch.swap(m_queue);
            }
            for (auto& fn : batch)
                fn();
        }
    }
    // With a condition that always holds, this returns when the queue is empty, having also run
    // what the queued work posted in turn.
    void pump()
    {
        pump_until([] { return true; }, std::chrono::milliseconds(0));
    }

    std::expected<void, std::string> create_window(shell::WindowDefinition const& definition) override
    {
        // A second window with the same label replaces the first without an error. Its visibility
        // starts as the definition says.
        m_windows[definition.label] = Record { definition, definition.visible };
        return {};
    }
    bool has_window(std::string_view label) const override { return m_windows.contains(std::string(label)); }
    // The labels come out sorted, not in order of creation, because they are the keys of a map.
    std::vector<std::string> window_labels() const override
    {
        std::vector<std::string> labels;
        for (auto const& [label, _] : m_windows)
            labels.push_back(label);
        return labels;
    }
    std::expected<void, std::string> show(std::string_view label) override { return set_visible(label, true); }
    std::expected<void, std::string> hide(std::string_view label) override { return set_visible(label, false); }
    std::expected<void, std::string> set_focus(std::string_view label) override { return record_op("set_focus", label); }
    std::expected<void, std::string> unminimize(std::string_view label) override { return record_op("unminimize", label); }
    std::expected<void, std::string> destroy(std::string_view label) override
    {
        if (!m_windows.erase(std::string(label)))
            return std::unexpected("window not found: " + std::string(label));
        return {};
    }
    // Changes the size in the stored definition, where `windows()` shows it; nothing is added to
    // `ops`.
    std::expected<void, std::string> set_size(std::string_view label, double width, double height) override
    {
        auto it = m_windows.find(std::string(label));
        if (it == m_windows.end())
            return std::unexpected("window not found: " + std::string(label));
        it->second.definition.width = width;
        it->second.definition.height = height;
        return {};
    }
    // The flag is not recorded: `ops` gets "set_decorations main" whether it was on or off.
    std::expected<void, std::string> set_decorations(std::string_view label, bool) override { return record_op("set_decorations", label); }
    std::expected<void, std::string> start_dragging(std::string_view label) override { return record_op("start_dragging", label); }
    std::expected<void, std::string> toggle_maximize(std::string_view label) override { return record_op("toggle_maximize", label); }
    std::expected<bool, std::string> is_visible(std::string_view label) const override
    {
        auto it = m_windows.find(std::string(label));
        if (it == m_windows.end())
            return std::unexpected("window not found: " + std::string(label));
        return it->second.visible;
    }
    // The same number for each known window, so a handle cannot tell two windows apart.
    std::expected<std::uint64_t, std::string> native_handle(std::string_view label) const override
    {
        if (!has_window(label))
            return std::unexpected("window not found: " + std::string(label));
        return 1;
    }

    // The label is not checked against the windows, so a push to an unknown one is recorded too.
    // Order of calls is kept.
    void push(std::string_view webview_label, std::string message) override
    {
        pushes.emplace_back(std::string(webview_label), std::move(message));
    }

    // The tray as data: the icon and the last menu set, per tray id.
    struct TrayRecord {
        shell::TrayIcon icon;
        std::vector<shell::MenuEntry> menu;
        // Starts at 1 because the menu given at creation counts: one later `set_tray_menu` makes
        // it 2.
        std::size_t menus_set { 1 };
    };

    std::expected<void, std::string> create_tray(shell::TrayIcon const& icon, std::vector<shell::MenuEntry> const& menu) override
    {
        // The set error wins here even over a duplicate id, and nothing is stored.
        if (tray_error)
            return std::unexpected(*tray_error);
        if (m_trays.contains(icon.id))
            return std::unexpected("tray already exists: " + icon.id);
        m_trays[icon.id] = TrayRecord { icon, menu };
        return {};
    }
    std::expected<void, std::string> set_tray_menu(std::string_view id, std::vector<shell::MenuEntry> const& menu) override
    {
        // Here the lookup comes first, so an unknown id reports "tray not found" even while
        // `tray_error` is set. A failed call leaves the menu and the count as they were.
        auto it = m_trays.find(std::string(id));
        if (it == m_trays.end())
            return std::unexpected("tray not found: " + std::string(id));
        if (tray_error)
            return std::unexpected(*tray_error);
        it->second.menu = menu;
        ++it->second.menus_set;
        return {};
    }
    bool has_tray(std::string_view id) const override { return m_trays.contains(std::string(id)); }
    std::expected<void, std::string> open_uri(std::string_view uri) override
    {
        // Only noted for the test to read; nothing is opened.
        opened_uris.emplace_back(uri);
        return {};
    }

    // The clipboard as plain memory; every write moves the change count.
    std::uint64_t clipboard_change_count() const override
    {
        std::lock_guard lock(m_mutex);
        return m_clipboard_changes;
    }
    // The time limit is ignored, as memory answers at once. Until the first write the result is a
    // success holding no text.
    std::expected<std::optional<std::string>, std::string> read_clipboard_text(std::chrono::milliseconds) override
    {
        std::lock_guard lock(m_mutex);
        return m_clipboard;
    }
    std::expected<void, std::string> write_clipboard_text(std::string text) override
    {
        std::lock_guard lock(m_mutex);
        m_clipboard = std::move(text);
        // Counts writes, not differences: writing the same text twice adds two.
        ++m_clipboard_changes;
        return {};
    }

    // Called when the core hands the clipboard off before the process ends or restarts.
    void hand_off_clipboard() override
    {
        // Calling an empty std::function would throw, so tests that set no handler pass through
        // here quietly.
        if (on_clipboard_hand_off)
            on_clipboard_hand_off();
    }
    std::function<void()> on_clipboard_hand_off;

    // A reference to the live map, not a snapshot: later calls on the backend show through it.
    std::map<std::string, Record> const& windows() const { return m_windows; }
    std::map<std::string, TrayRecord> const& trays() const { return m_trays; }
    std::vector<std::pair<std::string, std::string>> pushes;
    std::vector<std::string> ops;
    std::vector<std::string> opened_uris;
    std::vector<std::string> page_scripts;
    // When set, creating a tray or setting a menu fails with this text.
    std::optional<std::string> tray_error;

private:
    std::expected<void, std::string> set_visible(std::string_view label, bool visible)
    {
        auto it = m_windows.find(std::string(label));
        if (it == m_windows.end())
            return std::unexpected("window not found: " + std::string(label));
        it->second.visible = visible;
        // Logged only for a known window, as "show main" or "hide main", and also when the window
        // was already in that state.
        ops.push_back(std::string(visible ? "show " : "hide ") + std::string(label));
        return {};
    }
    // Leaves a trace such as "set_focus main" and changes no window; an unknown label gives an
    // error and no trace.
    std::expected<void, std::string> record_op(char const* op, std::string_view label)
    {
        if (!has_window(label))
            return std::unexpected("window not found: " + std::string(label));
        ops.push_back(std::string(op) + " " + std::string(label));
        return {};
    }

    std::thread::id m_main { std::this_thread::get_id() };
    // Mutable so that the const `clipboard_change_count` can lock it.
    mutable std::mutex m_mutex;
    std::optional<std::string> m_clipboard;
    std::uint64_t m_clipboard_changes { 0 };
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
    std::map<std::string, Record> m_windows;
    std::map<std::string, TrayRecord> m_trays;
};

} // namespace test_support
