// What re-registering every shortcut costs when the main window gains the
// focus: refresh_all_shortcuts over 0, 50 and 500 prompts with a shortcut
// each, on the headless backend (its main loop carries out every
// registration while the refreshing thread waits, as on the desktop).
#include <app/context_builder.hpp>
#include <shortcuts/shortcuts.hpp>
#include <shell/builder.hpp>
#include <shell/headless/backend.hpp>
#include <shell/services/global_shortcut.hpp>
#include <shell/services/store.hpp>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

// The worker thread in main sets this before it starts the benchmarks. It points at that thread's
// own copy of the app, so it is valid only while that thread runs.
shell::App* g_app = nullptr;

// 8 modifier sets x 70 keys: distinct combinations for up to 560 prompts.
std::string combination(int index)
{
    // The remainder of index by 8 picks the modifiers and the quotient picks the key.
    static char const* const modifiers[] { "Alt", "Shift", "Control", "Super", "Alt+Shift", "Control+Alt", "Control+Shift",
        "Control+Alt+Shift" };
    static std::string const keys = [] {
        std::string all;
        for (char c = 'A'; c <= 'Z'; ++c)
            all += c;
        for (char c = '0'; c <= '9'; ++c)
            all += c;
        return all;
    }();
    // Keys 0 to 35 are A to Z and 0 to 9, 36 to 59 are F1 to F24, and 60 to 69 are Num0 to Num9.
    // Index 499 gives key 62 and modifier set 3, so "Super+Num2".
    int key = index / 8;
    std::string name;
    if (key < int(keys.size()))
        name = std::string(1, keys[key]);
    else if (key < int(keys.size()) + 24)
        name = "F" + std::to_string(key - int(keys.size()) + 1);
    else
        name = "Num" + std::to_string(key - int(keys.size()) - 24);
    return std::string(modifiers[index % 8]) + "+" + name;
}

void write_prompts(std::filesystem::path const& database, int count)
{
    sqlite3* connection = nullptr;
    sqlite3_open(database.c_str(), &connection);
    // Emptying the table first leaves no rows of a larger size behind, and lets the same ids go in
    // again when the library repeats the benchmark for one size.
    sqlite3_exec(connection,
        "CREATE TABLE IF NOT EXISTS prompts (id TEXT PRIMARY KEY NOT NULL, name TEXT NOT NULL, shortcut TEXT, "
        "use_selected_text INTEGER NOT NULL DEFAULT 1, minimal_mode INTEGER NOT NULL DEFAULT 0); DELETE FROM prompts;",
        nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(connection, "INSERT INTO prompts (id, name, shortcut) VALUES (?1, ?1, ?2)", -1, &insert, nullptr);
    for (int i = 0; i < count; ++i) {
        auto id = "prompt-" + std::to_string(i);
        auto shortcut = combination(i);
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, shortcut.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(insert);
        // A stepped statement must be reset before new values can be bound to it.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(connection);
}

// Writing the rows and the first refresh stay outside the timed loop, so each iteration registers
// the same set again.
void BM_RefreshAllShortcuts(benchmark::State& state)
{
    auto prompts = int(state.range(0));
    write_prompts(g_app->data_dir() / "morvantix.db", prompts);
    (void)morvantix::refresh_all_shortcuts(*g_app); // the first refresh replaces the previous size's set
    for (auto _ : state) {
        auto refreshed = morvantix::refresh_all_shortcuts(*g_app);
        benchmark::DoNotOptimize(refreshed);
    }
    // The two extra are the shortcuts main stores in global-shortcut.json: 500 prompts count as
    // 502.
    state.counters["registrations"] = benchmark::Counter(double(prompts + 2));
}
BENCHMARK(BM_RefreshAllShortcuts)->Arg(0)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    // The process id keeps runs at the same time in separate folders.
    auto folder = std::filesystem::temp_directory_path() / ("morvantix-shortcut-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ::setenv("XDG_DATA_HOME", folder.c_str(), 1);

    shell::headless::Options options;
    options.announce = [](std::string const&) {};
    shell::Builder builder;
    builder.service(std::make_unique<shell::StoreService>())
        .service(std::make_unique<shell::GlobalShortcutService>())
        .backend(std::make_unique<shell::headless::HeadlessBackend>(options))
        .setup([folder](shell::App& app) -> std::expected<void, std::string> {
            // SQLite creates a missing database file but not its folder, so this must come before
            // write_prompts opens the database.
            std::filesystem::create_directories(app.data_dir());
            {
                // Space and Tab are not among the keys of combination(), so these two cannot clash
                // with a prompt's shortcut.
                auto stores = app.state<shell::Stores>();
                auto store = stores->get("global-shortcut.json");
                (*store)->set("shortcut", "Control+Alt+Shift+Space");
                (*store)->set("clipboardShortcut", "Control+Alt+Shift+Tab");
            }
            morvantix::register_startup_shortcuts(app);
            // The benchmarks wait on this loop for every registration, so they run beside it.
            std::thread([app, folder]() mutable {
                g_app = &app;
                benchmark::RunSpecifiedBenchmarks();
                benchmark::Shutdown();
                // An exception leaving this thread would end the process, so a failed removal goes
                // into the error code instead. The exit comes last because nothing waits for a
                // detached thread once main returns.
                std::error_code ignored;
                std::filesystem::remove_all(folder, ignored);
                app.exit(0);
            }).detach();
            return {};
        });
    auto app = builder.build(morvantix::build_app_context());
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    shell::run(*app);
}
