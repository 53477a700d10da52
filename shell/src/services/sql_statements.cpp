#include "sql_statements.hpp"

#include <shell/services/sql.hpp>

#include <fmt/format.h>

#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>

namespace shell::sql {

namespace {

// What each block of the heap costs beyond its size (malloc's own header).
constexpr std::size_t k_block_overhead = 16;

// A std::string of this length: its text stays inside it when short.
std::size_t heap_string_cost(std::size_t length)
{
    return length < 16 ? 0 : length + 1 + k_block_overhead;
}

std::string too_large_text()
{
    return fmt::format("the result is larger than {} MiB, the most one statement may answer", k_max_statement_bytes >> 20);
}

// What a result costs while it is built: the core's memory for it, and the
// length of its JSON text. Counted before each part is made, so a result past
// the bound never exists whole.
class ResultBudget {
public:
    // False once the result would pass the bound.
    bool take(std::size_t memory, std::size_t text)
    {
        m_memory += memory;
        m_text += text;
        return m_memory <= k_max_statement_bytes && m_text <= k_max_statement_bytes;
    }

private:
    std::size_t m_memory { 0 };
    std::size_t m_text { 0 };
};

// The keys of a statement's rows, and what they cost in each row.
struct RowShape {
    std::vector<std::string> names;
    std::size_t memory { 0 };
    std::size_t text { 0 };
};

RowShape row_shape(sqlite3_stmt* statement)
{
    RowShape shape;
    int const columns = sqlite3_column_count(statement);
    // The row's place in the list (room for the list's growth too) and its own member list.
    shape.memory = 2 * sizeof(Json) + sizeof(Json::object_t) + 2 * k_block_overhead;
    shape.text = 2 + 1; // the braces, and the comma after the row
    for (int column = 0; column < columns; ++column) {
        char const* name = sqlite3_column_name(statement, column);
        shape.names.emplace_back(name ? name : "");
        auto const& key = shape.names.back();
        shape.memory += sizeof(Json::object_t::value_type) + heap_string_cost(key.size());
        shape.text += json_text_length(key) + 2; // the colon, and the comma after the value
    }
    return shape;
}

// The column's value, counted before it is made; none when the result would
// pass the bound.
std::optional<Json> column_value(sqlite3_stmt* statement, int column, ResultBudget& budget)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER: {
        auto const value = sqlite3_column_int64(statement, column);
        char digits[24];
        auto const written = std::to_chars(digits, digits + sizeof digits, value).ptr - digits;
        if (!budget.take(0, std::size_t(written)))
            return std::nullopt;
        return value;
    }
    case SQLITE_FLOAT:
        if (!budget.take(0, 24))
            return std::nullopt;
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
        std::string_view const view(text ? text : "", std::size_t(sqlite3_column_bytes(statement, column)));
        if (!budget.take(sizeof(std::string) + k_block_overhead + heap_string_cost(view.size()), json_text_length(view)))
            return std::nullopt;
        return std::string(view);
    }
    case SQLITE_BLOB: {
        // A list of numbers, one per byte: counted before SQLite makes the
        // bytes (a zeroblob holds none until it is read).
        auto const size = std::size_t(sqlite3_column_bytes(statement, column));
        if (!budget.take(sizeof(Json::array_t) + 2 * k_block_overhead + size * sizeof(Json), 2 + 4 * size))
            return std::nullopt;
        auto const* bytes = static_cast<std::uint8_t const*>(sqlite3_column_blob(statement, column));
        Json array = Json::array();
        auto& items = array.get_ref<Json::array_t&>();
        items.reserve(size);
        for (std::size_t i = 0; i < size && bytes; ++i)
            items.emplace_back(bytes[i]);
        return array;
    }
    default:
        if (!budget.take(0, 4))
            return std::nullopt;
        return nullptr;
    }
}

// "$3", "?3", ":3" and "@3" take values[2]; a bare "?" takes its position.
std::expected<void, std::string> bind_values(sqlite3* db, sqlite3_stmt* statement, Json const& values)
{
    int count = sqlite3_bind_parameter_count(statement);
    for (int index = 1; index <= count; ++index) {
        char const* raw_name = sqlite3_bind_parameter_name(statement, index);
        std::string name = raw_name ? raw_name : fmt::format("?{}", index);
        std::size_t number = std::size_t(index);
        if (raw_name) {
            std::string_view digits = std::string_view(raw_name).substr(1);
            bool numeric = !digits.empty() && digits.size() < 10 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
            if (!numeric)
                return std::unexpected(fmt::format("unsupported parameter {}: values bind by number ($1, $2, …)", name));
            number = std::stoul(std::string(digits));
        }
        if (number == 0 || number > values.size())
            return std::unexpected(fmt::format("no value for parameter {}", name));
        auto const& value = values[number - 1];
        int code = SQLITE_OK;
        switch (value.type()) {
        case Json::value_t::null:
            code = sqlite3_bind_null(statement, index);
            break;
        case Json::value_t::boolean:
            code = sqlite3_bind_int(statement, index, value.get<bool>() ? 1 : 0);
            break;
        case Json::value_t::number_integer:
            code = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            if (value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                code = sqlite3_bind_int64(statement, index, std::int64_t(value.get<std::uint64_t>()));
            else
                code = sqlite3_bind_double(statement, index, value.get<double>());
            break;
        case Json::value_t::number_float:
            code = sqlite3_bind_double(statement, index, value.get<double>());
            break;
        case Json::value_t::string: {
            auto const& text = value.get_ref<std::string const&>();
            code = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        default:
            return std::unexpected(fmt::format("unsupported value for parameter {}: only null, booleans, numbers and strings bind", name));
        }
        if (code != SQLITE_OK)
            return std::unexpected(database_error(db));
    }
    return {};
}

// Raises one mark of the refusals for as long as it lives. `page` marks the
// statements of a page while they are prepared and run: the authorizer holds
// them to what a page may do, and lets the service's own statements (a
// reader's snapshot, the migrations) through. `stepping` marks the steps of a
// statement: only VACUUM attaches anything then.
class Marking {
public:
    explicit Marking(bool& mark)
        : m_mark(mark)
    {
        m_mark = true;
    }
    ~Marking() { m_mark = false; }
    Marking(Marking const&) = delete;
    Marking& operator=(Marking const&) = delete;

private:
    bool& m_mark;
};

// Pragmas that only tell about the database and its schema. Those of the
// first list read a value and are refused with one (a value sets it); those
// of the second take the name of a table or an index.
constexpr std::string_view k_value_pragmas[] = {
    "application_id", "collation_list", "compile_options", "data_version", "database_list", "encoding",
    "foreign_keys", "freelist_count", "function_list", "journal_mode", "module_list", "page_count", "page_size",
    "pragma_list", "schema_version", "user_version",
};
constexpr std::string_view k_schema_pragmas[] = {
    "foreign_key_list", "index_info", "index_list", "index_xinfo", "table_info", "table_list", "table_xinfo",
};

// The names are literals, each ended by its NUL.
bool listed(std::span<std::string_view const> names, char const* pragma)
{
    return std::ranges::any_of(names, [&](std::string_view known) { return sqlite3_stricmp(known.data(), pragma) == 0; });
}

// Why a page may not run the pragma, or none when it may.
std::optional<std::string> pragma_refusal(char const* name, char const* value)
{
    char const* pragma = name ? name : "";
    if (listed(k_schema_pragmas, pragma) || (!value && listed(k_value_pragmas, pragma)))
        return std::nullopt;
    if (listed(k_value_pragmas, pragma))
        return fmt::format("setting PRAGMA {} is not allowed", pragma);
    return fmt::format("PRAGMA {} is not allowed", pragma);
}

// The authorizer's reason when it refused, else the database's own text; a
// value past the length limit says what the limit is.
std::string statement_error(sqlite3* db, Refusals& refusals)
{
    if (refusals.last.empty()) {
        if ((sqlite3_extended_errcode(db) & 0xff) == SQLITE_TOOBIG)
            return fmt::format("{} (one value may hold at most {} MiB)", database_error(db), k_max_statement_bytes >> 20);
        return database_error(db);
    }
    auto text = fmt::format("error returned from database: (code: {}) {}", sqlite3_extended_errcode(db), refusals.last);
    refusals.last.clear();
    return text;
}

// Binds the values and steps the statement to its end, adding its rows to
// `rows` when given.
std::expected<void, std::string> step(sqlite3* db, Refusals& refusals, sqlite3_stmt* statement, Json const& values,
    Json* rows, ResultBudget& budget)
{
    if (auto bound = bind_values(db, statement, values); !bound)
        return std::unexpected(bound.error());
    std::optional<RowShape> shape;
    if (rows)
        shape = row_shape(statement);
    Marking stepping(refusals.stepping);
    for (;;) {
        int const stepped = sqlite3_step(statement);
        if (stepped == SQLITE_DONE)
            return {};
        if (stepped != SQLITE_ROW)
            return std::unexpected(statement_error(db, refusals));
        if (!rows)
            continue;
        if (!budget.take(shape->memory, shape->text))
            return std::unexpected(too_large_text());
        Json row = Json::object();
        row.get_ref<Json::object_t&>().reserve(shape->names.size());
        for (int column = 0; column < int(shape->names.size()); ++column) {
            auto value = column_value(statement, column, budget);
            if (!value)
                return std::unexpected(too_large_text());
            row[shape->names[std::size_t(column)]] = std::move(*value);
        }
        rows->push_back(std::move(row));
    }
}

// A refused result may have been large: what it held goes back to the system
// rather than staying with the process.
std::unexpected<std::string> refused(Json& rows, std::string error)
{
    bool const large = rows.size() > 1000;
    rows = Json();
    if (large || error == too_large_text())
        malloc_trim(0);
    return std::unexpected(std::move(error));
}

// The first word of the statement's text, upper-cased, past blanks, comments
// and opening parentheses.
std::string leading_keyword(std::string_view text)
{
    std::size_t at = 0;
    while (at < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[at])) || text[at] == '(') {
            ++at;
        } else if (text.substr(at, 2) == "--") {
            at = text.find('\n', at);
        } else if (text.substr(at, 2) == "/*") {
            at = text.find("*/", at + 2);
            at = at == std::string_view::npos ? at : at + 2;
        } else {
            break;
        }
    }
    std::string word;
    for (; at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])); ++at)
        word.push_back(char(std::toupper(static_cast<unsigned char>(text[at]))));
    return word;
}

// SQLite calls transactions and pragmas read-only too; a reader runs queries only.
bool is_plain_read(sqlite3_stmt* statement)
{
    if (!sqlite3_stmt_readonly(statement))
        return false;
    return reads_first(sqlite3_sql(statement) ? sqlite3_sql(statement) : "");
}

// The next statement of the query from `rest` on, prepared, and `rest` moved
// past it; a null statement once only blanks or a comment are left.
std::expected<Statement, std::string> prepare_next(sqlite3* db, Refusals& refusals, std::string const& query, char const*& rest)
{
    char const* end = query.c_str() + query.size();
    sqlite3_stmt* raw = nullptr;
    char const* tail = nullptr;
    refusals.last.clear();
    if (sqlite3_prepare_v2(db, rest, int(end - rest), &raw, &tail) != SQLITE_OK)
        return std::unexpected(statement_error(db, refusals));
    Statement statement(raw);
    // Every turn reads some text, or the loop would never end.
    if (!tail || tail <= rest)
        return std::unexpected(fmt::format("the query cannot be read past byte {}", rest - query.c_str()));
    rest = tail;
    return statement;
}

} // namespace

std::string database_error(sqlite3* db)
{
    return fmt::format("error returned from database: (code: {}) {}", sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// VACUUM attaches its work copy while it runs: with no file name (plain
// VACUUM) that stays allowed, with one (VACUUM INTO) it is refused.
int authorize(void* data, int action, char const* first, char const* second, char const*, char const*)
{
    auto& refusals = *static_cast<Refusals*>(data);
    auto refuse = [&](char const* what) {
        refusals.last = what;
        return SQLITE_DENY;
    };
    switch (action) {
    case SQLITE_ATTACH:
        if (!refusals.stepping)
            return refuse("ATTACH is not allowed");
        return first && *first ? refuse("VACUUM INTO is not allowed") : SQLITE_OK;
    case SQLITE_DETACH:
        return refusals.stepping ? SQLITE_OK : refuse("DETACH is not allowed");
    case SQLITE_FUNCTION:
        if (second && sqlite3_stricmp(second, "load_extension") == 0)
            return refuse("loading extensions is not allowed");
        // Its two-argument form hands out and takes native pointers.
        if (second && sqlite3_stricmp(second, "fts3_tokenizer") == 0)
            return refuse("fts3_tokenizer is not allowed");
        return SQLITE_OK;
    case SQLITE_CREATE_VTABLE:
    case SQLITE_DROP_VTABLE:
        return refuse("virtual tables are not allowed");
    case SQLITE_TRANSACTION:
    case SQLITE_SAVEPOINT:
        // A transaction left open would hold every later write of the
        // connection, and lose them at the next start. What SQLite runs
        // itself while a statement steps (a plain VACUUM) is no page's.
        return refusals.page && !refusals.stepping ? refuse("transactions are not allowed: each statement commits on its own") : SQLITE_OK;
    case SQLITE_PRAGMA: {
        auto refusal = refusals.page && !refusals.stepping ? pragma_refusal(first, second) : std::nullopt;
        if (!refusal)
            return SQLITE_OK;
        refusals.last = std::move(*refusal);
        return SQLITE_DENY;
    }
    default:
        return SQLITE_OK;
    }
}

std::expected<Json, std::string> run_query(sqlite3* db, Refusals& refusals, std::string const& query, Json const& values,
    Collect collect)
{
    // SQLite stops reading at a NUL, so the text after it could never run.
    if (query.find('\0') != std::string::npos)
        return std::unexpected(std::string("the query holds a NUL character"));
    Marking page(refusals.page);
    Json rows = Json::array();
    ResultBudget budget;
    std::int64_t changes = 0;
    for (char const* rest = query.c_str(); rest < query.c_str() + query.size();) {
        auto statement = prepare_next(db, refusals, query, rest);
        if (!statement)
            return refused(rows, statement.error());
        if (!*statement)
            continue;
        auto* raw = statement->get();
        if (auto stepped = step(db, refusals, raw, values, collect == Collect::Rows ? &rows : nullptr, budget); !stepped)
            return refused(rows, stepped.error());
        if (!sqlite3_stmt_readonly(raw))
            changes += sqlite3_changes64(db);
    }
    if (collect == Collect::Rows)
        return rows;
    return Json { { "rowsAffected", changes }, { "lastInsertId", sqlite3_last_insert_rowid(db) } };
}

std::optional<std::vector<Statement>> prepare_plain_reads(sqlite3* db, Refusals& refusals, std::string const& query)
{
    if (query.find('\0') != std::string::npos)
        return std::nullopt;
    Marking page(refusals.page);
    // Anything that does not prepare goes to the writer, which answers with the error.
    std::vector<Statement> statements;
    for (char const* rest = query.c_str(); rest < query.c_str() + query.size();) {
        auto statement = prepare_next(db, refusals, query, rest);
        if (!statement || (*statement && !is_plain_read(statement->get())))
            return std::nullopt;
        if (*statement)
            statements.push_back(std::move(*statement));
    }
    if (statements.empty())
        return std::nullopt;
    return statements;
}

std::expected<Json, std::string> read_rows(sqlite3* db, Refusals& refusals, std::vector<Statement> const& statements,
    Json const& values, Collect collect)
{
    Marking page(refusals.page);
    Json rows = Json::array();
    ResultBudget budget;
    for (auto const& statement : statements) {
        if (auto stepped = step(db, refusals, statement.get(), values, collect == Collect::Rows ? &rows : nullptr, budget); !stepped)
            return refused(rows, stepped.error());
    }
    if (collect == Collect::Rows)
        return rows;
    return Json { { "rowsAffected", 0 }, { "lastInsertId", 0 } };
}

bool reads_first(std::string_view query)
{
    auto const keyword = leading_keyword(query);
    return keyword == "SELECT" || keyword == "WITH" || keyword == "VALUES";
}

std::size_t json_text_length(std::string_view text)
{
    std::size_t length = 2;
    std::size_t at = 0;
    while (at < text.size()) {
        auto const byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (byte == '"' || byte == '\\' || byte == '\b' || byte == '\f' || byte == '\n' || byte == '\r' || byte == '\t')
                length += 2;
            else
                length += byte < 0x20 ? 6 : 1;
            ++at;
            continue;
        }
        // A whole UTF-8 sequence stays as it is; anything else becomes U+FFFD.
        std::size_t const size = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 0;
        bool whole = size > 0 && at + size <= text.size()
            && std::all_of(text.begin() + at + 1, text.begin() + at + size,
                [](char c) { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; });
        if (whole) {
            length += size;
            at += size;
        } else {
            length += 3;
            ++at;
        }
    }
    return length;
}

} // namespace shell::sql
