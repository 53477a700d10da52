#pragma once

#include <shell/context.hpp>
#include <shell/services/sql.hpp>

#include <expected>
#include <functional>
#include <string>

namespace morvantix {

// Assembles the configuration, the embedded set, the package information, the
// command authority and the default window icon. Throws when it cannot.
shell::Context build_app_context();

// The SQL service's limits. Test builds may shorten a page statement's
// budget (MORVANTIX_TEST_SQL_BUDGET_MS), so that a test of an endless
// statement need not wait the whole of it.
shell::SqlLimits sql_limits();

// Runs build_app_context; the context thread's body.
shell::Context run_context_builder();

enum class ContextThreadFailure {
    CannotCreate,
    BuilderFailed,
};

struct ContextThreadError {
    ContextThreadFailure failure;
    std::string message;
};

// Runs the builder on its own thread with an 8 MiB stack and waits for it.
std::expected<shell::Context, ContextThreadError> build_on_context_thread(std::function<shell::Context()> builder);

inline constexpr std::size_t k_context_thread_stack = 8 * 1024 * 1024;

} // namespace morvantix
