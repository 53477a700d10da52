// Windows found by label. Every operation runs on the main thread: called from
// another thread it is carried there and waited for.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

namespace detail {
class Core;
}

struct WindowDefinition {
    std::string label;
    std::string url; // a page of the embedded set, without the leading "/"
    std::string title;
    double width { 800 };
    double height { 600 };
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool center { false };
    bool visible { true };
    bool create { true };
    bool resizable { true };
    bool decorations { true };
    bool focus { true };
    bool shadow { true };
    bool transparent { false };
    bool always_on_top { false };
    bool skip_taskbar { false };
};

enum class WindowEventKind {
    CloseRequested,
    Focused,
    Blurred,
    Destroyed,
};

class WindowEvent {
public:
    explicit WindowEvent(WindowEventKind kind)
        : m_kind(kind)
    {
    }

    WindowEventKind kind() const { return m_kind; }

    // Only meaningful for CloseRequested: the window stays open.
    void prevent_close() { m_close_prevented = true; }
    bool close_prevented() const { return m_close_prevented; }

private:
    WindowEventKind m_kind;
    bool m_close_prevented { false };
};

class Window {
public:
    Window(std::weak_ptr<detail::Core> core, std::string label);

    std::string const& label() const { return m_label; }

    std::expected<void, std::string> show() const;
    std::expected<void, std::string> hide() const;
    std::expected<void, std::string> set_focus() const;
    std::expected<void, std::string> unminimize() const;
    std::expected<void, std::string> destroy() const;
    std::expected<void, std::string> set_size(double width, double height) const; // logical pixels
    std::expected<void, std::string> set_decorations(bool decorated) const;
    std::expected<void, std::string> start_dragging() const;
    std::expected<void, std::string> toggle_maximize() const;
    std::expected<bool, std::string> is_visible() const;
    // The X window id on the desktop backend.
    std::expected<std::uint64_t, std::string> native_handle() const;

private:
    std::weak_ptr<detail::Core> m_core;
    std::string m_label;
};

} // namespace shell
