// The schema of morvantix.db: the numbered migrations the SQL service applies
// at start-up. A released text never changes, not even in its whitespace: the
// service records each text's digest and refuses a database whose text differs.
#pragma once

#include <shell/services/sql.hpp>

#include <string_view>
#include <vector>

namespace morvantix {

inline constexpr std::string_view k_database_url = "sqlite:morvantix.db";

// Versions 1 to 8, in version order.
std::vector<shell::Migration> database_migrations();

} // namespace morvantix
