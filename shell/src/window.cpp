/*
 * Forwards window operations to the platform backend on the main thread. A Window holds a label
 * and a weak reference to the core, not a native window, so each method goes through on_main,
 * which locks the core and passes the label to the backend call of the same kind. Errors come back
 * as strings in the result.
 */
#include "core.hpp"

#include <shell/window.hpp>

namespace shell {

namespace {

// The return type is that of fn, so fn must return a std::expected that can be built from the
// string error below.
template<typename F>
auto on_main(std::weak_ptr<detail::Core> const& weak, F&& fn) -> std::invoke_result_t<F, platform::Backend&>
{
    // The strong reference is held until the call returns, so the core can't be destroyed while fn
    // uses its backend.
    auto core = weak.lock();
    if (!core)
        return std::unexpected(std::string("the application has ended"));
    return core->app().call_on_main([&core, &fn] { return fn(core->backend()); });
}

} // namespace

// Nothing is looked up here; the label first reaches the backend when a method is called.
Window::Window(std::weak_ptr<detail::Core> core, std::string label)
    : m_core(std::move(core))
    , m_label(std::move(label))
{
}

std::expected<void, std::string> Window::show() const
{
    return on_main(m_core, [this](platform::Backend& b) { return b.show(m_label); });
}

std::expected<void, std::string> Window::hide() const
{
    return on_main(m_core, [this](platform::Backend& b) { return b.hide(m_label); });
}

std::expected<void, std::string> Window::set_focus() const
{
    return on_main(m_core, [this](platform::Backend& b) { return b.set_focus(m_label); });
}

std::expected<void, std::string> Window::unminimize() const
{
    return on_main(m_core, [this](platform::Backend& b) { return b.unminimize(m_label); });
}

std::expected<void, std::string> Window::destroy() const
{
    return on_main(m_core, [this](platform::Backend& b) { return b.destroy(m_label); });
}

std::expected<void, std::string> Window::set_size(double width, double height) const
{
    // The sizes are captured by reference, which relies on on_main returning after the lambda has
    // produced its result.
    return on_main(m_core, [&](platform::Backend& b) { return b.set_size(m_label, width, height); });
}

std::expected<void, std::string> Window::set_decorations(bool decorated) const
{
    return on_main(m_core, [&](platform::Backend& b) { return b.set_decorations(m_label, decorated); });
}

std::expected<void, std::string> Window::start_dragging() const
{
    return on_main(m_core, [this](platform::Backend& b) { return b.start_dragging(m_label); });
}

std::expected<void, std::string> Window::toggle_maximize() const
{
    return on_main(m_core, [this](platform::Backend& b) { return b.toggle_maximize(m_label); });
}

std::expected<bool, std::string> Window::is_visible() const
{
    return on_main(m_core, [this](platform::Backend& b) { return b.is_visible(m_label); });
}

std::expected<std::uint64_t, std::string> Window::native_handle() const
{
    return on_main(m_core, [this](platform::Backend& b) { return b.native_handle(m_label); });
}

} // namespace shell
