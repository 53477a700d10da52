/*
 * Starts the program: it registers the services and handlers with a builder, creates the context,
 * builds the application and hands control to the shell's loop. Migration of earlier data comes
 * first, ahead of any service. The context is made on its own thread and stays open to the hooks
 * until the build takes it over. A failure to create the context or to build ends the process with
 * code 101, the same code on_terminate uses.
 */
#include "run.hpp"

#include "context_builder.hpp"
#include "dispatcher.hpp"
#include "launch.hpp"
#include "setup.hpp"
#include "database/migrations.hpp"
#include "database/statistics_schema.hpp"
#include "tray/tray.hpp"
#include "window_lifecycle/window_lifecycle.hpp"

#include <data_migration/carry_over.hpp>
#include <llm/api_origins_page.hpp>
#include <updater/newest_install.hpp>
#include <updater/page_updater.hpp>
#include <updater/release.hpp>
#include <shell/platform/backend.hpp>
#include <shell/services/accessibility.hpp>
#include <shell/services/autostart.hpp>
#include <shell/services/clipboard.hpp>
#include <shell/services/deep_link.hpp>
#include <shell/services/global_shortcut.hpp>
#include <shell/services/keyring.hpp>
#include <shell/services/opener.hpp>
#include <shell/services/os_info.hpp>
#include <shell/services/process.hpp>
#include <shell/services/single_instance.hpp>
#include <shell/services/sql.hpp>
#include <shell/services/store.hpp>
#include <shell/services/updater.hpp>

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
    // std::terminate can also be reached without an active exception; then nothing is printed and
    // only the exit code tells of it.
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
    // _exit runs no exit handlers or static destructors and does not flush the C streams, hence
    // the two flushes before it.
    _exit(101);
}

// The entry started at log-in names a program that stays through updates.
std::filesystem::path autostart_launcher(shell::App& app, std::filesystem::path const& self)
{
    return lasting_launcher(InstallLayout { app.data_dir() / k_install_folder }, self);
}

} // namespace

void run(RunHooks const& hooks)
{
    // Installed before anything else, so that an exception from any later step of the start ends
    // in on_terminate.
    std::set_terminate(on_terminate);
    if (run_early_migration())
        std::printf("Early migration completed, app will use migrated data\n");

    // Services start in this order; the single-instance guard ends a second
    // launch before the database is touched.
    shell::MigrationSets migrations;
    // The migrations are filed under the database's URL and must be complete here, since the set
    // is moved into the SQL service below.
    migrations.emplace(std::string(k_database_url), database_migrations());
    shell::Builder builder;
    builder.service(std::make_unique<shell::SingleInstanceService>(on_second_instance))
        .service(std::make_unique<shell::DeepLinkService>())
        .service(std::make_unique<shell::SqlService>(std::move(migrations), sql_limits()))
        .service(std::make_unique<shell::ProcessService>())
        .service(std::make_unique<shell::UpdaterService>(update_transport(), handle_updater_command, tidy_install_folder))
        .service(std::make_unique<shell::AutostartService>(std::vector<std::string> { "--autostart" }, autostart_launcher))
        .service(std::make_unique<shell::OsInfoService>())
        .service(std::make_unique<shell::GlobalShortcutService>())
        .service(std::make_unique<shell::StoreService>())
        .service(std::make_unique<shell::OpenerService>())
        .service(std::make_unique<shell::KeyringService>())
        .service(std::make_unique<shell::ClipboardService>())
        .service(std::make_unique<shell::AccessibilityService>())
        .service(std::make_unique<ApiOriginsService>())
        .service(std::make_unique<StatisticsSchemaService>());
    // An empty std::function throws when called, so each hook is tested first. Services added here
    // come after the built-in ones.
    if (hooks.add_services)
        hooks.add_services(builder);
    builder.backend(shell::platform::create_default_backend());
    builder.invoke_handler(invoke_handler)
        .setup(setup_app)
        .on_window_event(handle_window_event)
        .on_tray_event(handle_tray_event);

    // This blocks until the context thread has ended, so nothing below runs beside it.
    auto context = build_on_context_thread(run_context_builder);
    if (!context) {
        std::fprintf(stderr, "%s\n", context.error().message.c_str());
        std::exit(101);
    }
    // The last point at which the context can be changed: the build below moves it away.
    if (hooks.adjust_context)
        hooks.adjust_context(*context);

    auto app = builder.build(std::move(*context));
    if (!app) {
        std::fprintf(stderr, "building the application failed: %s\n", app.error().c_str());
        std::exit(101);
    }
    // This function is declared [[noreturn]], so control must not come back from the shell's loop.
    shell::run(*app);
}

} // namespace morvantix
