// The shell core on the fake backend, with the program's real context, driven
// through the same entry a page's call takes.
#pragma once

#include "fake_backend.hpp"

#include <app/context_builder.hpp>
#include <shell/app.hpp>
#include <shell/builder.hpp>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace test_support {

struct CallResult {
    bool ok { false };
    shell::Json value;
};

class Harness {
public:
    // customize runs once the fake backend is in the builder, and adjust changes the finished
    // context just before build takes it. A failed build throws its error, so a constructed
    // Harness holds an app.
    explicit Harness(std::function<void(shell::Builder&)> customize = {}, std::function<void(shell::Context&)> adjust = {})
    {
        auto backend = std::make_unique<FakeBackend>();
        // The plain pointer must be taken before the move below, which leaves backend empty. From
        // then on the harness only borrows the backend.
        m_backend = backend.get();
        shell::Builder builder;
        builder.backend(std::move(backend));
        if (customize)
            customize(builder);
        auto context = morvantix::build_app_context();
        if (adjust)
            adjust(context);
        auto built = builder.build(std::move(context));
        if (!built)
            throw std::runtime_error(built.error());
        m_app.emplace(std::move(*built));
    }

    shell::App& app() { return *m_app; }
    FakeBackend& backend() { return *m_backend; }

    // ASSERT_TRUE leaves just this function, so after a failure the calling test runs on without
    // the window.
    void create_window(std::string const& label)
    {
        shell::WindowDefinition definition;
        definition.label = label;
        definition.visible = false;
        ASSERT_TRUE(m_backend->create_window(definition).has_value());
    }

    CallResult call(std::string const& label, std::string const& command, shell::Json args = shell::Json::object(),
        shell::OriginKind origin = shell::OriginKind::Local)
    {
        // Reply and mutex are shared with the responder, because an answer may come after the wait
        // has run out and this frame has gone.
        auto reply = std::make_shared<std::optional<CallResult>>();
        auto mutex = std::make_shared<std::mutex>();
        shell::Invoke call;
        call.command = command;
        call.payload = std::move(args);
        call.window_label = label;
        call.webview_label = label;
        call.origin = shell::PageOrigin { origin, origin == shell::OriginKind::Local ? "app://localhost" : "https://example.com" };
        call.responder = shell::Responder([reply, mutex, backend = m_backend](shell::Reply r) {
            // The responder only posts the result. It is stored when the posted task runs, under
            // the same mutex that the wait below takes for its check.
            backend->post([reply, mutex, r = std::move(r)] {
                std::lock_guard lock(*mutex);
                *reply = CallResult { r.ok, r.value };
            });
        });
        m_app->host().handle_invoke(std::move(call));
        // Some calls move hundreds of megabytes: on a loaded machine they take far longer than the
        // backend's usual wait, so only a call that never answers ends up here.
        m_backend->pump_until(
            [&] {
                std::lock_guard lock(*mutex);
                return reply->has_value();
            },
            std::chrono::minutes(5));
        std::lock_guard lock(*mutex);
        // Silence becomes an ordinary failed result, so a test that expects a refusal should look
        // at the value too.
        if (!reply->has_value())
            return CallResult { false, "no answer" };
        return **reply;
    }

private:
    FakeBackend* m_backend { nullptr };
    std::optional<shell::App> m_app;
};

} // namespace test_support
