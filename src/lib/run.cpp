/*
 * Assembles the application and runs it. The terminate handler is installed first; then the hooks
 * may add services, the context is built, the hooks may adjust it, and the app is built from it. A
 * failure in either build prints the reason and exits with 101.
 */
#include "run.hpp"

#include "context_builder.hpp"
#include "dispatcher.hpp"
#include "setup.hpp"
#include "window_lifecycle.hpp"

#include <shell/platform/backend.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <unistd.h>

namespace morvantix {

void run()
{
    run(RunHooks {});
}

namespace {

// An exception that escapes anywhere ends the program like a failed start,
// never with an abort.
[[noreturn]] void on_terminate()
{
    // std::terminate can also be called with no exception in flight; then nothing is printed.
    if (auto current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (std::exception const& error) {
            std::fprintf(stderr, "fatal error: %s\n", error.what());
        } catch (...) {
            std::fprintf(stderr, "fatal error\n");
        }
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // _exit skips static destructors and exit handlers and need not flush stdio, hence the two
    // flushes above.
    _exit(101);
}

} // namespace

void run(RunHooks const& hooks)
{
    std::set_terminate(on_terminate);
    shell::Builder builder;
    if (hooks.add_services)
        hooks.add_services(builder);
    builder.backend(shell::platform::create_default_backend());
    builder.invoke_handler(invoke_handler).setup(setup_app).on_window_event(handle_window_event);

    auto context = build_on_context_thread(run_context_builder);
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        std::exit(101);
    }
    // The last chance to change the context, since build takes it over by move.
    if (hooks.adjust_context)
        hooks.adjust_context(*context);

    auto app = builder.build(std::move(*context));
    if (!app) {
        std::fprintf(stderr, "building the application failed: %s\n", app.error().c_str());
        std::exit(101);
    }
    shell::run(*app);
}

} // namespace morvantix
