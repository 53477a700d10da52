// The control route that presses registered global shortcuts: against the
// real program core on the headless backend, and against a core without the
// service.
#include "support.hpp"

#include <shell/builder.hpp>
#include <shell/pages.hpp>
#include <shell/services/global_shortcut.hpp>

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace headless_test {
namespace {

using shell::ShortcutState;

// No pages: the route needs none.
class NoPages final : public shell::EmbeddedSet {
public:
    shell::EmbeddedAsset const* find(std::string_view) const override { return nullptr; }
    std::span<shell::EmbeddedAsset const> assets() const override { return {}; }
    std::span<std::string_view const> global_script_digests() const override { return {}; }
    std::span<std::string_view const> page_script_digests(std::string_view) const override { return {}; }
};

// The shell core with the global-shortcut service on a running headless backend.
class RunningProgram {
public:
    RunningProgram()
    {
        // Shared with the announce callback, which moves into the backend with the options and so
        // outlives this constructor's locals.
        auto ready = std::make_shared<std::promise<void>>();
        auto announced = ready->get_future();
        shell::headless::Options options;
        options.announce = [ready](std::string const&) { ready->set_value(); };
        auto backend = std::make_unique<shell::headless::HeadlessBackend>(std::move(options));
        // Taken before ownership passes to the builder. The pointer does not own the backend and
        // is used for as long as the built app is held.
        m_backend = backend.get();
        shell::Builder builder;
        builder.backend(std::move(backend));
        builder.service(std::make_unique<shell::GlobalShortcutService>());
        shell::Context context;
        context.assets = &m_pages;
        auto built = builder.build(std::move(context));
        // Throwing here is possible without a join, as the thread has not been started yet.
        if (!built)
            throw std::runtime_error(built.error());
        m_app.emplace(std::move(*built));
        m_thread = std::thread([this] { m_backend->run(m_app->host(), [] { }); });
        // The constructor returns only once the backend has announced itself, so a test can press
        // a shortcut straight away.
        announced.wait();
    }
    // Quitting comes first, since join() waits for run() to return. Both happen before the members
    // are destroyed, so the loop never outlives the app it serves.
    ~RunningProgram()
    {
        m_backend->quit(0);
        m_thread.join();
    }

    shell::App& app() { return *m_app; }

    // Sends one request on a connection of its own and blocks for the reply. The test thread calls
    // it while the backend's loop runs on m_thread.
    HttpReply press(Json const& body)
    {
        return fetch(m_backend->port(), "POST", "/__control/shortcut",
            { { "Authorization", "Bearer " + m_backend->token() }, { "Content-Type", "application/json" } }, body.dump());
    }

private:
    // Declared first and so destroyed last: the app is given a pointer to it through the context.
    NoPages m_pages;
    shell::headless::HeadlessBackend* m_backend { nullptr };
    std::optional<shell::App> m_app;
    std::thread m_thread;
};

TEST(ShortcutRoute, PressesAndReleasesARegisteredCombination)
{
    RunningProgram program;
    auto shortcuts = program.app().state<shell::GlobalShortcuts>();
    ASSERT_TRUE(shortcuts);
    // Shared with the handler: the release thread may still be finishing when the test ends.
    struct Told {
        std::mutex mutex;
        std::vector<ShortcutState> states;
        std::promise<void> released;
    };
    auto told = std::make_shared<Told>();
    auto released = told->released.get_future();
    auto k = shell::parse_accelerator("CommandOrControl+Shift+K");
    ASSERT_TRUE(k);
    // Registered from this thread: carried out on the backend's main thread.
    ASSERT_TRUE(shortcuts->register_shortcut(*k, [told](ShortcutState state) {
        {
            std::lock_guard lock(told->mutex);
            told->states.push_back(state);
        }
        // The lock has been let go by now, so the test thread woken by this promise can take the
        // mutex at once. A second release would make set_value throw, so the test sends just one.
        if (state == ShortcutState::Released)
            told->released.set_value();
    }));

    // Written differently from the registration on purpose: modifier order does not matter, and
    // Ctrl has to match CommandOrControl here.
    auto pressed = program.press({ { "accelerator", "Shift+Ctrl+K" }, { "state", "pressed" } });
    EXPECT_EQ(pressed.status, 200);
    EXPECT_EQ(Json::parse(pressed.body), (Json { { "delivered", true } }));
    // The combination is already down, so a second press is answered with delivered false and must
    // not reach the handler. The two states compared at the end confirm it.
    auto repeated = program.press({ { "accelerator", "CommandOrControl+Shift+K" }, { "state", "pressed" } });
    EXPECT_EQ(Json::parse(repeated.body), (Json { { "delivered", false } }));
    auto up = program.press({ { "accelerator", "CommandOrControl+Shift+K" }, { "state", "released" } });
    EXPECT_EQ(Json::parse(up.body), (Json { { "delivered", true } }));
    // The HTTP reply does not prove that the handler has finished, so the recorded states are read
    // only after the handler itself has signalled the release.
    released.wait();
    std::lock_guard lock(told->mutex);
    EXPECT_EQ(told->states, (std::vector<ShortcutState> { ShortcutState::Pressed, ShortcutState::Released }));
}

TEST(ShortcutRoute, RefusesBadBodiesAndUnknownCombinations)
{
    RunningProgram program;
    struct Case {
        char const* name;
        Json body;
        int status;
        char const* error;
    };
    char const* shape = "expected {\"accelerator\": string, \"state\": \"pressed\" | \"released\"}";
    // Alt+K is never registered in this test, yet the first two cases expect 400: the shape of the
    // body is judged before the combination is looked up. Text that does not parse as an
    // accelerator counts as unknown, giving 404 with the parser's message.
    Case const cases[] = {
        { "no state", { { "accelerator", "Alt+K" } }, 400, shape },
        { "unknown state", { { "accelerator", "Alt+K" }, { "state", "down" } }, 400, shape },
        { "number", { { "accelerator", 5 }, { "state", "pressed" } }, 400, shape },
        { "not registered", { { "accelerator", "Alt+K" }, { "state", "pressed" } }, 404, "Alt+K is not registered" },
        { "bad text", { { "accelerator", "Alt+Nope" }, { "state", "pressed" } }, 404,
            R"(Invalid accelerator "Alt+Nope": unknown key "Nope")" },
    };
    for (auto const& c : cases) {
        // Names the case in any failure below, as the checks are shared by all of them.
        SCOPED_TRACE(c.name);
        auto reply = program.press(c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(Json::parse(reply.body), (Json { { "error", c.error } }));
    }
}

TEST(ShortcutRoute, ACoreWithoutTheServiceSaysSo)
{
    // The fake host stands in for the core, so no service is there to ask. It is declared before
    // the running backend, which is therefore stopped before the host goes away.
    FakeHost host;
    Running running(host);
    auto reply = control(running, "POST", "shortcut", { { "accelerator", "Alt+K" }, { "state", "pressed" } });
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(Json::parse(reply.body), (Json { { "error", "no global-shortcut service runs in this program" } }));
}

} // namespace
} // namespace headless_test
