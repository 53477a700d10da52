#include "prompt_import.hpp"

#include <shell/args.hpp>
#include <shell/services/store.hpp>

#include "files.hpp"
#include "sqlite_handle.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

namespace morvantix {

using data_migration::print_err;
using data_migration::print_out;

namespace {

constexpr char k_select_exists[] = "SELECT EXISTS(SELECT 1 FROM prompts WHERE id = ?1)";
constexpr char k_insert_prompt[] = "INSERT INTO prompts (id, name, prompt, \"order\", shortcut, provider, model, show_diff, "
                                   "use_selected_text, created_at, updated_at)\n"
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

std::string key_error(std::string_view key, std::string_view detail)
{
    return fmt::format("{} for key `{}`", detail, key);
}

std::string invalid_type(std::string_view key, shell::Json const& value, std::string_view expected)
{
    return key_error(key, shell::invalid_type_text(value, expected));
}

// A value that is absent or null reads as none; any other mismatch is an error.
shell::Json const* optional_value(shell::Json const& element, char const* key)
{
    auto it = element.find(key);
    if (it == element.end() || it->is_null())
        return nullptr;
    return &*it;
}

std::expected<std::optional<std::string>, std::string> read_text(shell::Json const& element, char const* key)
{
    auto const* value = optional_value(element, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        return std::unexpected(invalid_type(key, *value, "a string"));
    return value->get<std::string>();
}

std::expected<std::optional<bool>, std::string> read_flag(shell::Json const& element, char const* key)
{
    auto const* value = optional_value(element, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        return std::unexpected(invalid_type(key, *value, "a boolean"));
    return value->get<bool>();
}

template<typename Int>
std::expected<std::optional<Int>, std::string> read_integer(shell::Json const& element, char const* key, std::string_view type_name)
{
    auto const* value = optional_value(element, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number_integer())
        return std::unexpected(invalid_type(key, *value, type_name));
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return std::unexpected(key_error(key, fmt::format("invalid value: integer `{}`, expected {}", number, type_name)));
        return static_cast<Int>(number);
    }
    auto number = value->get<std::int64_t>();
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
        return std::unexpected(key_error(key, fmt::format("invalid value: integer `{}`, expected {}", number, type_name)));
    return static_cast<Int>(number);
}

std::expected<std::string, std::string> read_required_text(shell::Json const& element, char const* key)
{
    auto it = element.find(key);
    if (it == element.end())
        return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_string())
        return std::unexpected(invalid_type(key, *it, "a string"));
    return it->get<std::string>();
}

// Unicode White_Space, as a name made only of such characters counts as empty.
bool is_white_space(char32_t c)
{
    constexpr std::array<char32_t, 9> singles { 0x20, 0x85, 0xa0, 0x1680, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000 };
    if (c >= 0x09 && c <= 0x0d)
        return true;
    if (c >= 0x2000 && c <= 0x200a)
        return true;
    return std::ranges::find(singles, c) != singles.end();
}

bool is_blank(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        if (i + length > text.size())
            return false;
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        if (!is_white_space(c))
            return false;
        i += length;
    }
    return true;
}

std::int64_t now_millis()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return millis < 0 ? 0 : millis;
}

bool prompt_exists(sqlite3* db, std::string const& id)
{
    data_migration::Statement query(db, k_select_exists);
    if (!query)
        return false;
    query.bind_text(1, id);
    return query.step() == SQLITE_ROW && sqlite3_column_int(query.get(), 0) != 0;
}

std::expected<void, std::string> insert_prompt(sqlite3* db, OldPrompt const& p, std::int64_t now)
{
    data_migration::Statement insert(db, k_insert_prompt);
    if (!insert)
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    insert.bind_text(1, p.id);
    insert.bind_text(2, p.name);
    insert.bind_text(3, p.prompt.value_or(""));
    insert.bind_int64(4, p.order.value_or(0));
    if (p.shortcut)
        insert.bind_text(5, *p.shortcut);
    else
        insert.bind_null(5);
    insert.bind_text(6, p.provider.value_or("openai"));
    insert.bind_text(7, p.model.value_or("gpt-5-nano"));
    insert.bind_int64(8, p.show_diff.value_or(false) ? 1 : 0);
    insert.bind_int64(9, p.use_selected_text.value_or(true) ? 1 : 0);
    insert.bind_int64(10, p.created_at.value_or(now));
    insert.bind_int64(11, p.updated_at.value_or(now));
    if (insert.step() != SQLITE_DONE)
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    return {};
}

struct LoadedList {
    shell::Json elements;
    bool store_unavailable { false };
    std::string error;
};

// The value of "prompts" as a JSON array, or the loading error to print.
LoadedList load_prompt_list(shell::Stores& stores)
{
    auto store = stores.load("prompts.json");
    if (!store)
        return { {}, true, "Failed to load prompts store: " + store.error() };
    auto value = (*store)->get("prompts");
    if (!value)
        return { {}, false, "No prompts key in store" };
    if (!value->is_array())
        return { {}, false, "Failed to parse prompts: " + shell::invalid_type_text(*value, "a sequence") };
    return { std::move(*value), false, {} };
}

} // namespace

std::expected<OldPrompt, std::string> parse_old_prompt(shell::Json const& element)
{
    if (!element.is_object())
        return std::unexpected(shell::invalid_type_text(element, "struct OldPrompt"));
    OldPrompt prompt;
    auto id = read_required_text(element, "id");
    if (!id)
        return std::unexpected(id.error());
    prompt.id = std::move(*id);
    auto name = read_required_text(element, "name");
    if (!name)
        return std::unexpected(name.error());
    prompt.name = std::move(*name);

    struct TextField {
        char const* key;
        std::optional<std::string>* target;
    };
    for (auto [key, target] : std::array<TextField, 4> { { { "prompt", &prompt.prompt }, { "shortcut", &prompt.shortcut },
             { "provider", &prompt.provider }, { "model", &prompt.model } } }) {
        auto value = read_text(element, key);
        if (!value)
            return std::unexpected(value.error());
        *target = std::move(*value);
    }
    auto order = read_integer<std::int32_t>(element, "order", "i32");
    if (!order)
        return std::unexpected(order.error());
    prompt.order = *order;
    auto show_diff = read_flag(element, "showDiff");
    if (!show_diff)
        return std::unexpected(show_diff.error());
    prompt.show_diff = *show_diff;
    auto use_selected_text = read_flag(element, "useSelectedText");
    if (!use_selected_text)
        return std::unexpected(use_selected_text.error());
    prompt.use_selected_text = *use_selected_text;
    auto created_at = read_integer<std::int64_t>(element, "createdAt", "i64");
    if (!created_at)
        return std::unexpected(created_at.error());
    prompt.created_at = *created_at;
    auto updated_at = read_integer<std::int64_t>(element, "updatedAt", "i64");
    if (!updated_at)
        return std::unexpected(updated_at.error());
    prompt.updated_at = *updated_at;
    return prompt;
}

shell::Json MigrationStatus::to_json() const
{
    return { { "current_version", current_version }, { "target_version", target_version }, { "is_current", is_current } };
}

std::int32_t read_schema_version(shell::Stores& stores)
{
    auto store = stores.load("settings.json");
    if (!store)
        return 0;
    auto value = (*store)->get("schema_version");
    if (!value || !value->is_number_integer())
        return 0;
    if (value->is_number_unsigned()) {
        auto number = value->get<std::uint64_t>();
        return number <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) ? static_cast<std::int32_t>(number) : 0;
    }
    auto number = value->get<std::int64_t>();
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        return 0;
    return static_cast<std::int32_t>(number);
}

std::int32_t read_schema_version(shell::App& app)
{
    return read_schema_version(*data_migration::stores_of(app));
}

std::expected<PromptImport, std::string> migrate_prompts_to_sqlite(shell::Stores& stores, std::filesystem::path const& database)
{
    print_out("Starting prompts migration to SQLite...");
    auto list = load_prompt_list(stores);
    if (!list.error.empty()) {
        print_out("No prompts to migrate or error loading: " + list.error);
        // A store that could not be opened may open next time; the others never change on their own.
        return list.store_unavailable ? PromptImport::RetryLater : PromptImport::Finished;
    }
    if (list.elements.empty()) {
        print_out("No prompts to migrate");
        return PromptImport::Finished;
    }
    print_out(fmt::format("Migrating {} prompts...", list.elements.size()));

    auto db = data_migration::Database::open(database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI);
    if (!db)
        return std::unexpected("Failed to open database: " + db.error());

    auto const now = now_millis();
    std::size_t index = 0;
    for (auto const& element : list.elements) {
        auto position = index++;
        auto prompt = parse_old_prompt(element);
        // One malformed element costs only itself.
        if (!prompt) {
            print_out(fmt::format("Skipping malformed prompt at index {}: {}", position, prompt.error()));
            continue;
        }
        if (is_blank(prompt->name)) {
            print_out("Skipping prompt with empty name: " + data_migration::quoted_literal(prompt->id));
            continue;
        }
        if (prompt_exists(db->get(), prompt->id)) {
            print_out(fmt::format("Prompt {} already exists, skipping", prompt->id));
            continue;
        }
        auto inserted = insert_prompt(db->get(), *prompt, now);
        if (!inserted) {
            print_err(fmt::format("Failed to migrate prompt {}: {}", prompt->id, inserted.error()));
            continue;
        }
        print_out(fmt::format("Migrated prompt: {}", prompt->id));
    }
    print_out("Prompts migration complete");
    return PromptImport::Finished;
}

void run_schema_migrations(shell::Stores& stores)
{
    auto fail = [](std::string const& error) { print_err("Migration error (non-fatal): " + error); };

    auto const& data_dir = stores.folder();
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error)
        return fail("Failed to create app data dir: " + error.message());

    auto version = read_schema_version(stores);
    if (version >= k_prompt_import_version)
        return;
    print_out(fmt::format("Running migrations from version {} to {}", version, k_prompt_import_version));

    auto imported = migrate_prompts_to_sqlite(stores, data_dir / "morvantix.db");
    if (!imported)
        return fail(imported.error());
    if (*imported == PromptImport::RetryLater)
        return;

    // A settings.json moved aside as damaged counts as not loaded, so the
    // import runs again at the next start instead of being recorded over it.
    auto settings = stores.load("settings.json");
    if (!settings)
        return fail("Failed to load settings store: " + settings.error());
    (*settings)->set("schema_version", k_prompt_import_version);
    if (auto saved = (*settings)->save(); !saved)
        return fail("Failed to save settings store: " + saved.error());
    print_out("Migrations complete");
}

void run_schema_migrations(shell::App& app)
{
    run_schema_migrations(*data_migration::stores_of(app));
}

void get_migration_status(shell::App& app, shell::Invoke& call)
{
    MigrationStatus status;
    status.current_version = read_schema_version(app);
    status.is_current = status.current_version > 0;
    call.responder.resolve(status.to_json());
}

} // namespace morvantix
