// A service registered with the builder: a start step that can fail, and the
// commands it serves under "plugin:NAME|CMD".
#pragma once

#include <shell/authority.hpp>
#include <shell/invoke.hpp>

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

class App;

struct AdmittedCall {
    std::string_view command;                  // the part after "|"
    std::vector<GrantRecord const*> admitting; // the records that admitted it
};

class Service {
public:
    virtual ~Service() = default;

    // The manifest name without "core:", e.g. "sql", "store", "opener".
    virtual std::string_view name() const = 0;

    // Runs when the application is built, in registration order.
    virtual std::expected<void, std::string> start(App&) { return {}; }

    // Runs when the event loop is ready, before the setup routine.
    virtual void ready(App&) { }

    // A script every page runs before its own scripts, in the top frame only;
    // empty for none. Asked for once, after every service has started.
    virtual std::string page_script() const { return {}; }

    // Called on the main thread for an admitted call. Returns false when the
    // service has no such command; the call is still unanswered then.
    virtual bool handle(App& app, AdmittedCall const& admitted, Invoke& call) = 0;
};

} // namespace shell
