/*
 * Brings the prompts of the former prompts.json into the SQLite table, gated by the schema_version
 * kept in settings.json. run_schema_migrations compares that version, lets
 * migrate_prompts_to_sqlite do the import and records the new version last, so an import that has
 * to be retried leaves the old number standing. The list is read by an event-driven JSON reader
 * that builds just the fields in use; each element is then checked by parse_old_prompt and
 * inserted on its own, so one bad prompt does not hold up the rest. The id decides whether a
 * prompt is already there.
 */
#include "prompt_import.hpp"

#include <shell/args.hpp>
#include <shell/envelope.hpp>
#include <shell/files.hpp>
#include <shell/services/store.hpp>
#include <shell/text.hpp>

#include "files.hpp"

#include <database/connection.hpp>

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace morvantix {

using data_migration::print_err;
using data_migration::print_out;

namespace {

constexpr char k_select_exists[] = "SELECT EXISTS(SELECT 1 FROM prompts WHERE id = ?1)";
// The placeholders ?1 to ?11 follow the column list, and insert_prompt binds by these numbers, so
// the two change together. "order" is quoted because it is an SQL keyword.
constexpr char k_insert_prompt[] = "INSERT INTO prompts (id, name, prompt, \"order\", shortcut, provider, model, show_diff, "
                                   "use_selected_text, created_at, updated_at)\n"
                                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)";

// Puts the key after the detail, as in "invalid value: integer `3000000000`, expected i32 for key
// `order`".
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
    // Points into the element itself, so it holds only while that element stays alive and
    // unchanged.
    return &*it;
}

// Has three outcomes: an error for a wrong type, an empty optional for an absent or null member,
// and otherwise the text. read_flag and read_integer answer in the same way.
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

// The JSON library keeps a parsed integer without a minus sign as unsigned and a negative one as
// signed, so each kind gets its own range check before it is narrowed. A number written as 1.0 is
// a float and is refused as a wrong type.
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
        // Compared as 64-bit unsigned, so nothing wraps before the check: for a 32-bit target
        // 2147483647 passes and 2147483648 is an error.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Int>::max()))
            return std::unexpected(key_error(key, fmt::format("invalid value: integer `{}`, expected {}", number, type_name)));
        return static_cast<Int>(number);
    }
    auto number = value->get<std::int64_t>();
    if (number < std::numeric_limits<Int>::min() || number > std::numeric_limits<Int>::max())
        return std::unexpected(key_error(key, fmt::format("invalid value: integer `{}`, expected {}", number, type_name)));
    return static_cast<Int>(number);
}

// Stricter than the optional readers: a missing key is an error of its own, and null is refused as
// a wrong type instead of reading as none.
std::expected<std::string, std::string> read_required_text(shell::Json const& element, char const* key)
{
    auto it = element.find(key);
    if (it == element.end())
        return std::unexpected(fmt::format("missing field `{}`", key));
    if (!it->is_string())
        return std::unexpected(invalid_type(key, *it, "a string"));
    return it->get<std::string>();
}

// A name made only of Unicode White_Space counts as empty.
bool is_blank(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence, and its remaining bits start the
        // code point. For E3 80 80 the length is 3 and c goes from 0x3 to 0xC0 to 0x3000, the
        // ideographic space, which counts as white space.
        std::size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        // A sequence cut off by the end of the text counts as something other than white space, so
        // the name is not blank.
        if (i + length > text.size())
            return false;
        char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
        for (std::size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        if (!shell::text::is_unicode_white_space(c))
            return false;
        i += length;
    }
    // An empty name also ends here, since the loop never runs for it.
    return true;
}

std::int64_t now_millis()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A system clock set before 1970 gives 0 instead of a negative time.
    return millis < 0 ? 0 : millis;
}

// A query that cannot be prepared or run answers false. The caller then goes on to the insert,
// whose own failure carries the database's error text to the log.
bool prompt_exists(sqlite3* db, std::string const& id)
{
    database::Statement query(db, k_select_exists);
    if (!query)
        return false;
    query.bind_text(1, id);
    return query.step() == SQLITE_ROW && sqlite3_column_int(query.get(), 0) != 0;
}

// Fills in what the former file left out: empty prompt text, order 0, a default provider and
// model, no diff, selected text used. Both timestamps fall back to the time of the import run.
std::expected<void, std::string> insert_prompt(sqlite3* db, OldPrompt const& p, std::int64_t now)
{
    database::Statement insert(db, k_insert_prompt);
    if (!insert)
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    insert.bind_text(1, p.id);
    insert.bind_text(2, p.name);
    insert.bind_text(3, p.prompt.value_or(""));
    insert.bind_int64(4, p.order.value_or(0));
    // The shortcut is the one field without a substitute: an absent one is stored as NULL, which
    // keeps it apart from an empty text.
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
    // An INSERT without a RETURNING clause gives no rows, so SQLITE_DONE is its only success.
    if (insert.step() != SQLITE_DONE)
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    return {};
}

// The elements count only when error is empty. unreadable splits the failures in two: true asks
// for another try at a later start, false means there is nothing here to import, now or later.
struct LoadedList {
    shell::Json elements;
    bool unreadable { false };
    std::string error;
};

// Reads of the former file only what the import uses: the value of
// "prompts", its elements, and their members of OldPrompt. Whatever lies
// deeper, or under other names, is passed over unbuilt, however deep it
// nests; a container where a value of OldPrompt was expected stands as an
// empty one, which its element's reading then refuses.
class OldListReader {
public:
    // Spelled as in the JSON file. parse_old_prompt looks up these same keys; one that is missing
    // here would be dropped while reading and would look absent there.
    static constexpr std::array<std::string_view, 11> k_fields { "id", "name", "prompt", "order", "shortcut", "provider", "model",
        "showDiff", "useSelectedText", "createdAt", "updatedAt" };

    // The parser calls these members in document order; true lets it go on and false stops it.
    // Scalars go through put, containers through open and close.
    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(shell::Json::number_integer_t value) { return put(value); }
    bool number_unsigned(shell::Json::number_unsigned_t value) { return put(value); }
    bool number_float(shell::Json::number_float_t value, std::string const&) { return put(value); }
    bool string(shell::Json::string_t& value) { return put(std::move(value)); }
    // JSON text has no binary values; the parser's interface asks for this member all the same.
    bool binary(shell::Json::binary_t&) { return put(nullptr); }
    bool start_object(std::size_t) { return open(shell::Json::object()); }
    bool start_array(std::size_t) { return open(shell::Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(shell::Json::string_t& name)
    {
        // Keys inside a container that is passed over are ignored, so m_key names a member of the
        // root or of the element being read.
        if (m_skipped == 0)
            m_key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t position, std::string const&, nlohmann::detail::exception const&)
    {
        // Set for syntax errors alone. That lets load_prompt_list tell broken JSON from a parse
        // that open stopped because the root is no object.
        m_error_byte = position;
        return false;
    }

    std::optional<std::size_t> error_byte() const { return m_error_byte; }
    bool root_is_object() const { return m_root_is_object; }
    std::optional<shell::Json>& prompts() { return m_prompts; }

private:
    // The containers being built, from the outside in: the root object, the "prompts" array, one
    // object in that array. Containers inside an element are never pushed, so the stack holds at
    // most these three.
    enum class Frame {
        Root,
        List,
        Element,
    };

    bool kept_field() const { return std::ranges::find(k_fields, m_key) != k_fields.end(); }

    // Where a value goes at the current place: none when it is passed over.
    shell::Json* slot()
    {
        // Inside a skipped container nothing has a place, whatever the frame below it is.
        if (m_skipped > 0 || m_frames.empty())
            return nullptr;
        switch (m_frames.back()) {
        case Frame::Root:
            if (m_key != "prompts")
                return nullptr;
            // Starts afresh, so when "prompts" occurs twice the last one counts.
            m_prompts = shell::Json();
            return &*m_prompts;
        case Frame::List:
            // Each element gets an entry, even a number or null that parse_old_prompt will refuse,
            // so the index in the log matches the position in the file.
            return &m_prompts->get_ref<shell::Json::array_t&>().emplace_back();
        case Frame::Element:
            // The last entry is the element now being read. A field given twice is overwritten by
            // its later value.
            return kept_field() ? &m_prompts->back()[m_key] : nullptr;
        }
        return nullptr;
    }

    bool put(shell::Json value)
    {
        if (m_frames.empty() && m_skipped == 0)
            return true; // a scalar document: no object
        if (auto* place = slot())
            *place = std::move(value);
        return true;
    }

    // Takes {"prompts":[{"id":"a","x":[1]}]} as follows: the frames Root, List and Element are
    // pushed in turn, then "x" is no kept field, so its array only raises m_skipped to 1. The 1
    // inside finds no slot, and the closing bracket brings m_skipped back to 0, with Element on
    // top again.
    bool open(shell::Json container)
    {
        if (m_frames.empty() && m_skipped == 0 && !m_opened_root) {
            m_opened_root = true;
            m_root_is_object = container.is_object();
            // Stops the parse at once, so a root array is refused without reading its contents. No
            // error byte is set in this case.
            if (!m_root_is_object)
                return false;
            m_frames.push_back(Frame::Root);
            return true;
        }
        auto const parent = m_skipped > 0 ? std::nullopt : std::optional<Frame>(m_frames.back());
        auto* place = slot();
        // Both kinds are worked out before the move below, which leaves container null.
        bool const list = place && parent == Frame::Root && container.is_array();
        bool const element = place && parent == Frame::List && container.is_object();
        if (place)
            *place = std::move(container);
        // A container is entered only where one is expected. Elsewhere, as with an array for "id",
        // the empty container stored above stays and its contents are counted as skipped.
        if (list)
            m_frames.push_back(Frame::List);
        else if (element)
            m_frames.push_back(Frame::Element);
        else
            ++m_skipped;
        return true;
    }

    bool close()
    {
        // Skipped containers are the innermost ones, so they close first; a frame is popped only
        // once none is left.
        if (m_skipped > 0)
            --m_skipped;
        else if (!m_frames.empty())
            m_frames.pop_back();
        return true;
    }

    std::vector<Frame> m_frames;
    std::size_t m_skipped { 0 }; // containers open below a value that is passed over
    std::string m_key;
    bool m_opened_root { false };
    bool m_root_is_object { false };
    // Empty until a "prompts" key is met at the root. A null under that key is held as a null
    // value, which is reported as a wrong type and not as a missing key.
    std::optional<shell::Json> m_prompts;
    std::optional<std::size_t> m_error_byte;
};

// The value of "prompts" in the former file, read directly rather than as a
// store: a file that cannot be read stays where it is, to be tried again at
// the next start, instead of being moved aside as a damaged store.
LoadedList load_prompt_list(std::filesystem::path const& folder)
{
    constexpr char name[] = "prompts.json";
    auto bytes = shell::read_user_file(folder / name, shell::k_max_store_bytes);
    // No file is an ordinary state and not a failure to read: the import counts as finished.
    if (!bytes && bytes.error().kind == shell::UnreadFile::Kind::Missing)
        return { {}, false, "No prompts key in store" };
    if (!bytes)
        return { {}, true, fmt::format("Failed to load prompts store: failed to read {}: {}", name,
                               bytes.error().text(shell::k_max_store_bytes)) };
    // An empty file, or one with nothing but JSON white space, reads as a store without keys
    // instead of a syntax error.
    if (bytes->find_first_not_of(" \t\r\n") == std::string::npos)
        return { {}, false, "No prompts key in store" };
    OldListReader reader;
    auto const mended = shell::replace_lone_surrogates(*bytes);
    bool const read = shell::Json::sax_parse(mended ? *mended : *bytes, &reader, nlohmann::detail::input_format_t::json, true);
    if (!read && reader.error_byte())
        return { {}, true, fmt::format("Failed to load prompts store: {} is not valid JSON (at byte {})", name, *reader.error_byte()) };
    // Reached for a root that is an array or a scalar. Like a syntax error it is marked
    // unreadable, so the file is looked at again at a later start.
    if (!reader.root_is_object())
        return { {}, true, fmt::format("Failed to load prompts store: {} is not a JSON object", name) };
    auto& value = reader.prompts();
    if (!value)
        return { {}, false, "No prompts key in store" };
    // The file itself was read, so a "prompts" of the wrong type is final and not tried again.
    if (!value->is_array())
        return { {}, false, "Failed to parse prompts: " + shell::invalid_type_text(*value, "a sequence") };
    return { std::move(*value), false, {} };
}

} // namespace

// Checks the fields in a fixed order and stops at the first error, so the message names one field
// even when several are wrong. Only id and name are required: {"id":"a","name":"B"} passes, and
// the other fields stay empty until insert_prompt fills in the defaults.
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
    // Each pair holds a pointer to a member of prompt, so the copies made by the loop still write
    // into prompt itself.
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
    // The times need 64 bits: a millisecond time such as 1700000000000 is far above the 32-bit
    // limit of 2147483647 that applies to order.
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

// Answers 0 whenever there is no usable number: settings.json not loaded, the key absent, a value
// that is no integer (3.0 included), or one outside 32 bits.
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

// Fails only when the database cannot be opened. Trouble with a single prompt is printed and
// passed over, and the result is still Finished. A repeated run does no harm to prompts already
// imported, since they are found by id.
std::expected<PromptImport, std::string> migrate_prompts_to_sqlite(shell::Stores& stores, std::filesystem::path const& database)
{
    print_out("Starting prompts migration to SQLite...");
    auto list = load_prompt_list(stores.folder());
    if (!list.error.empty()) {
        print_out("No prompts to migrate or error loading: " + list.error);
        // A file that could not be read may be read next time; the others never change on their own.
        return list.unreadable ? PromptImport::RetryLater : PromptImport::Finished;
    }
    // Returns before the database is opened, as there is nothing to insert.
    if (list.elements.empty()) {
        print_out("No prompts to migrate");
        return PromptImport::Finished;
    }
    print_out(fmt::format("Migrating {} prompts...", list.elements.size()));

    auto db = database::Connection::open(database, database::Access::Create);
    if (!db)
        return std::unexpected("Failed to open database: " + db.error());

    // Taken once, so prompts without times of their own all get the same moment.
    auto const now = now_millis();
    std::size_t index = 0;
    for (auto const& element : list.elements) {
        // Counted before any element can be skipped, so the printed index is the zero-based
        // position in the file's list.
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
        // The row already in the table wins and is not updated. This also covers an id that occurs
        // twice in the list: once the first is inserted, the second is skipped.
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

// Does not stop the start-up: a failure is printed and the function returns. Each early return
// comes before the version is saved, so the next start finds the old version and tries again.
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
    // Nothing is recorded here, which is what makes the next start read prompts.json again.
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
    // Any version above 0 counts as current, so a settings.json without a usable version reports
    // false.
    status.is_current = status.current_version > 0;
    call.responder.resolve(status.to_json());
}

} // namespace morvantix
