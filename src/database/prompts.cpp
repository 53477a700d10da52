/*
 * Reads rows of the `prompts` table for one of three uses, each with its own query and column
 * list. The chosen list tells the row reader which field each result column fills, so query and
 * list have to agree in order. Values are checked for their stored type, and a row with an unfit
 * value is left out while the others are kept. Failures before the first row come back with the
 * step at which they happened.
 */
#include "prompts.hpp"

#include "connection.hpp"

#include <climits>
#include <cstdint>
#include <span>
#include <string_view>
#include <system_error>

namespace morvantix::database {

namespace {

enum class Column {
    Id,
    Name,
    Shortcut,
    UseSelectedText,
    MinimalMode,
    Provider,
    Model,
};

// Both members refer to static data, the literals and the constexpr arrays, so a Reading can be
// returned by value without dangling.
struct Reading {
    std::string_view query;
    std::span<Column const> columns; // in the query's order
};

// Position is the link to the query: index 2 here is UseSelectedText, the third name in the Menu
// SELECT. Fields not listed keep the values a new PromptRow has.
constexpr Column k_menu_columns[] { Column::Id, Column::Name, Column::UseSelectedText, Column::MinimalMode };
constexpr Column k_shortcut_columns[] { Column::Id, Column::Shortcut, Column::UseSelectedText, Column::MinimalMode };
constexpr Column k_report_columns[] { Column::Id, Column::Name, Column::Shortcut, Column::UseSelectedText,
    Column::Provider, Column::Model };

Reading reading_of(PromptReading reading)
{
    switch (reading) {
    case PromptReading::Menu:
        return { R"(SELECT id, name, use_selected_text, minimal_mode FROM prompts ORDER BY "order" ASC)", k_menu_columns };
    case PromptReading::Shortcuts:
        // Null and empty shortcuts are filtered out in SQL. There is no ORDER BY, so callers
        // cannot count on a row order.
        return { "SELECT id, shortcut, use_selected_text, minimal_mode FROM prompts WHERE shortcut IS NOT NULL AND shortcut != ''",
            k_shortcut_columns };
    case PromptReading::Report:
        return { R"(SELECT id, name, shortcut, use_selected_text, provider, model FROM prompts ORDER BY "order" ASC)",
            k_report_columns };
    }
    return { {}, {} };
}

bool read_text(sqlite3_stmt* statement, int index, std::string& into)
{
    // The type is checked first because sqlite3_column_text would convert a number to text instead
    // of refusing it.
    if (sqlite3_column_type(statement, index) != SQLITE_TEXT)
        return false;
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(statement, index));
    // The byte count is asked for after the text, the order SQLite advises, and keeps zero bytes
    // inside the value.
    into.assign(bytes, std::size_t(sqlite3_column_bytes(statement, index)));
    return true;
}

bool read_flag(sqlite3_stmt* statement, int index, bool& into)
{
    if (sqlite3_column_type(statement, index) != SQLITE_INTEGER)
        return false;
    std::int64_t value = sqlite3_column_int64(statement, index);
    // Only the range of an int is accepted: 2 and -1 read as true, 0 as false, and 2147483648
    // makes the row unreadable.
    if (value < INT_MIN || value > INT_MAX)
        return false;
    into = value != 0;
    return true;
}

bool read_column(sqlite3_stmt* statement, int index, Column column, PromptRow& row)
{
    switch (column) {
    case Column::Id:
        return read_text(statement, index, row.id);
    case Column::Name:
        return read_text(statement, index, row.name);
    case Column::Shortcut:
        // Null is a valid shortcut and leaves the optional empty; a number or blob still fails in
        // read_text.
        if (sqlite3_column_type(statement, index) == SQLITE_NULL) {
            row.shortcut.reset();
            return true;
        }
        return read_text(statement, index, row.shortcut.emplace());
    case Column::UseSelectedText:
        return read_flag(statement, index, row.use_selected_text);
    case Column::MinimalMode:
        return read_flag(statement, index, row.minimal_mode);
    case Column::Provider:
        return read_text(statement, index, row.provider);
    case Column::Model:
        return read_text(statement, index, row.model);
    }
    return false;
}

std::optional<PromptRow> read_row(sqlite3_stmt* statement, std::span<Column const> columns)
{
    PromptRow row;
    for (std::size_t index = 0; index < columns.size(); ++index) {
        if (!read_column(statement, int(index), columns[index], row))
            return std::nullopt;
    }
    return row;
}

} // namespace

std::expected<std::vector<PromptRow>, PromptsFailure> read_prompts(std::filesystem::path const& database,
    PromptReading reading)
{
    using Step = PromptsFailure::Step;
    // With an error_code, exists() does not throw; a path that cannot be examined counts as
    // missing.
    std::error_code unknown;
    if (!std::filesystem::exists(database, unknown))
        return std::unexpected(PromptsFailure { Step::Missing, {} });
    // Read-only: a file removed since the look is not made again, and nothing is changed.
    auto connection = Connection::open(database, Access::ReadOnly);
    if (!connection)
        return std::unexpected(PromptsFailure { Step::Open, connection.error() });
    auto [query, columns] = reading_of(reading);
    // Declared after the connection, so it is finalized before the connection closes.
    Statement statement(connection->get(), query);
    if (!statement)
        return std::unexpected(PromptsFailure { Step::Prepare, connection->error_text() });
    // The first step is taken outside the loop so that a query failing at once is reported.
    // SQLITE_DONE here means no rows matched and gives an empty vector, not a failure.
    int step = statement.step();
    if (step != SQLITE_ROW && step != SQLITE_DONE)
        return std::unexpected(PromptsFailure { Step::Query, connection->error_text() });
    std::vector<PromptRow> rows;
    for (; step == SQLITE_ROW; step = statement.step()) {
        if (auto row = read_row(statement.get(), columns))
            rows.push_back(std::move(*row));
    }
    return rows;
}

} // namespace morvantix::database
