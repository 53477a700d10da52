#include "shortcuts.hpp"

#include <debug_logger/debug_logger.hpp>
#include <shell/args.hpp>
#include <shell/guarded.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

namespace morvantix {

namespace {

// Managed state: which request last changed the suspension, so that only the
// newest one's lease may end it.
class ShortcutSuspension {
public:
    std::uint64_t renew()
    {
        return m_generation.with([](std::uint64_t& generation) { return ++generation; });
    }
    bool is_current(std::uint64_t generation) const { return generation == m_generation.get(); }

private:
    shell::Guarded<std::uint64_t> m_generation { 0 };
};

std::shared_ptr<ShortcutSuspension> suspension_of(shell::App& app)
{
    if (auto existing = app.state<ShortcutSuspension>())
        return existing;
    app.manage(std::make_shared<ShortcutSuspension>());
    return app.state<ShortcutSuspension>();
}

} // namespace

std::expected<void, std::string> set_global_shortcuts_suspended(shell::App& app, bool suspended, std::chrono::milliseconds lease)
{
    auto service = app.state<shell::GlobalShortcuts>();
    if (!service)
        return std::unexpected(std::string("the global-shortcut service is not running"));
    auto suspension = suspension_of(app);
    auto const generation = suspension->renew();
    bool const was_suspended = service->suspended();
    if (auto changed = service->set_suspended(suspended); !changed)
        return changed;
    if (was_suspended != suspended)
        debug_log("SHORTCUT", suspended ? "Global shortcuts suspended while a shortcut is recorded" : "Global shortcuts resumed");
    if (!suspended)
        return {};
    // The recorder renews the suspension while it listens; one that went away
    // without ending it (its page reloaded or failed) must not leave every
    // shortcut dead, so a suspension not renewed in time ends by itself.
    app.spawn([app, generation, suspension, service, lease] {
        std::this_thread::sleep_for(lease);
        if (!suspension->is_current(generation))
            return;
        if (service->set_suspended(false))
            debug_log("SHORTCUT", "Global shortcuts resumed: the suspension was not renewed");
    });
    return {};
}

void set_global_shortcuts_suspended_command(shell::App& app, shell::Invoke& call)
{
    auto suspended = shell::required_arg<bool>(call, "suspended");
    if (!suspended)
        return call.responder.reject(suspended.error());
    auto changed = set_global_shortcuts_suspended(app, *suspended);
    if (!changed)
        return call.responder.reject(changed.error());
    call.responder.resolve(nullptr);
}

} // namespace morvantix
