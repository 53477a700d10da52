/*
 * Builds the shell's context from the configuration compiled into the program, on a thread of its
 * own with a fixed stack size. build_app_context gathers the sources and reports failure by
 * throwing; context_thread_main catches that on the new thread, and build_on_context_thread turns
 * it into an error value. The caller waits for the thread, so the two share one ContextJob without
 * a lock.
 */
#include "context_builder.hpp"

#include <config_data.hpp>
#include <shell/pages.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <pthread.h>
#include <stdexcept>
#include <string_view>

namespace morvantix {

namespace {

#ifdef MORVANTIX_TEST_API_ORIGINS
// Test builds only: the model requests and the pages' catalogue go to a
// provider double on the loopback interface, never anywhere else.
std::optional<shell::ApiOrigins> test_api_origins()
{
    char const* origin = std::getenv("MORVANTIX_TEST_API_ORIGIN");
    if (!origin || !*origin)
        return std::nullopt;
    if (!std::string_view(origin).starts_with("http://127.0.0.1:"))
        throw std::runtime_error(fmt::format("MORVANTIX_TEST_API_ORIGIN must be http://127.0.0.1:<port>, not \"{}\"", origin));
    return shell::ApiOrigins { origin, origin };
}

// Test builds only: the update and contact endpoints on a loopback server,
// and the key the tests made for signing packages.
std::string_view test_setting(char const* name, std::string_view built)
{
    // The result can point into the environment's own memory, so the variable must not be changed
    // while the view is in use.
    char const* value = std::getenv(name);
    if (!value || !*value)
        return built;
    if (std::string_view(name) == "MORVANTIX_TEST_MAKER_ORIGIN" && !std::string_view(value).starts_with("http://127.0.0.1:"))
        throw std::runtime_error(fmt::format("{} must be http://127.0.0.1:<port>, not \"{}\"", name, value));
    return value;
}
#endif

} // namespace

shell::Context build_app_context()
{
    shell::ConfigSources sources;
    sources.app_json = config::app_json;
    sources.permissions_json = config::permissions_json;
    sources.capabilities_json = config::capabilities_json;
    sources.maker_origin = config::maker_origin;
    sources.updater_pubkey = config::updater_pubkey;
    sources.assets = &shell::builtin_embedded_set();
    sources.default_window_icon = shell::Icon { 32, 32, shell::builtin_default_window_icon_rgba() };
#ifdef MORVANTIX_TEST_API_ORIGINS
    sources.api_origin_overrides = test_api_origins();
    sources.maker_origin = test_setting("MORVANTIX_TEST_MAKER_ORIGIN", sources.maker_origin);
    sources.updater_pubkey = test_setting("MORVANTIX_TEST_UPDATER_PUBKEY", sources.updater_pubkey);
#endif
    auto context = shell::build_context(sources);
    if (!context)
        throw std::runtime_error(context.error());
    return std::move(*context);
}

shell::SqlLimits sql_limits()
{
    shell::SqlLimits limits;
#ifdef MORVANTIX_TEST_BUILD
    // An unset or empty variable keeps the default budget; "250" gives 250 ms.
    if (char const* budget = std::getenv("MORVANTIX_TEST_SQL_BUDGET_MS"); budget && *budget)
        limits.statement_budget = std::chrono::milliseconds(std::strtoll(budget, nullptr, 10));
#endif
    return limits;
}

shell::Context run_context_builder()
{
    return build_app_context();
}

namespace {

// Carries the builder to the thread and its outcome back: context is filled on success, failure
// otherwise.
struct ContextJob {
    std::function<shell::Context()> builder;
    std::optional<shell::Context> context;
    std::string failure;
};

void* context_thread_main(void* opaque)
{
    auto* job = static_cast<ContextJob*>(opaque);
    // An exception that left a thread's start function would terminate the program, so each one is
    // turned into text here.
    try {
        job->context.emplace(job->builder());
    } catch (std::exception const& error) {
        job->failure = error.what();
    } catch (...) {
        job->failure = "unknown failure";
    }
    return nullptr;
}

} // namespace

std::expected<shell::Context, ContextThreadError> build_on_context_thread(std::function<shell::Context()> builder)
{
    // The job lives on this stack frame and the thread holds a pointer to it, so no path may
    // return between a successful pthread_create and the join.
    ContextJob job { std::move(builder), std::nullopt, {} };
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, k_context_thread_stack);
    pthread_t thread;
    // pthread_create returns its error number instead of setting errno, which is why the message
    // is made from rc.
    int rc = pthread_create(&thread, &attributes, context_thread_main, &job);
    pthread_attr_destroy(&attributes);
    if (rc != 0)
        return std::unexpected(ContextThreadError { ContextThreadFailure::CannotCreate,
            fmt::format("unable to create thread with 8MiB stack: {} (os error {})", std::strerror(rc), rc) });
    // Linux allows 15 characters for a thread name and this one uses all of them; a longer name
    // would be refused.
    pthread_setname_np(thread, "context-builder");
    pthread_join(thread, nullptr);
    // The missing context marks the failure, not the text, because an exception's message may be
    // empty.
    if (!job.context)
        return std::unexpected(ContextThreadError { ContextThreadFailure::BuilderFailed,
            fmt::format("the generated context panicked during its creation: {}", job.failure) });
    return std::move(*job.context);
}

} // namespace morvantix
