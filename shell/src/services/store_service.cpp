/*
 * Holds JSON objects as files in one folder and answers the pages' commands on them. A command's
 * path is checked, Stores hands out the one shared Store for that name (reading its file on first
 * use), and the command's body works on it. A change is made in memory first, then announced
 * through the notifier, then the whole document is written before the call is answered. In a
 * Store, m_mutex guards the document, its revision and the damage text, while m_save_mutex puts
 * file writes in order. StoreService::start has to run before handle, since it makes the Stores
 * that the commands use.
 */
#include "command_table.hpp"

#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/files.hpp>
#include <shell/services/store.hpp>

#include <glib.h>
#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace shell {

namespace {

std::string errno_text(int error)
{
    return std::strerror(error);
}

// Older than any save under way in another instance could be.
constexpr auto k_stale_replacement_age = std::chrono::minutes(1);

// The order of the tests picks the text. An unreadable name is quoted with {:?}, which escapes its
// control characters instead of printing them; a plain name that gets past that can only lack the
// suffix or be nothing but the suffix; what remains is an empty name, a dot name or one with a
// separator.
std::string invalid_path_text(std::string_view file_name)
{
    if (!is_readable_name(file_name))
        return fmt::format("invalid store path: {:?} (a store's name holds no control or bidirectional-control character)", file_name);
    if (is_plain_file_name(file_name))
        return fmt::format("invalid store path: {} (a store is a {} file)", file_name, k_store_file_suffix);
    return fmt::format("invalid store path: {}", file_name);
}

// What reading a file gave. The damage text is set only when the content was refused and moved
// aside, and the document is then an empty object; a missing or blank file gives the same empty
// object without damage.
struct StoreFile {
    Json document;
    std::optional<std::string> damage;
};

// True for zero bytes too, as nothing is found in them. The four characters are the ones JSON
// counts as whitespace.
bool is_blank(std::string_view bytes)
{
    return bytes.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Why the bytes are no store document, or the document.
std::expected<Json, std::string> parse_document(std::string_view bytes)
{
    // The reader keeps its nesting on the heap; the depth only bounds what
    // copying and writing the document would cost.
    auto read = read_json(bytes, k_max_store_depth);
    // Tested before the general failure, which would otherwise report a byte position and hide the
    // real reason.
    if (!read && read.error().too_deep)
        return std::unexpected(fmt::format("nested more than {} levels deep", k_max_store_depth));
    if (!read)
        return std::unexpected(fmt::format("not valid JSON (at byte {})", read.error().byte));
    auto document = std::move(*read);
    // The Store's methods look up and list by key, so valid JSON such as [1, 2] is refused here
    // and ends up treated as damage.
    if (!document.is_object())
        return std::unexpected(std::string("not a JSON object"));
    return document;
}

// An error return means that no store can be had: the file could not be read, or it is damaged and
// could not be moved away. Damage that was moved aside is a success with an empty document and a
// text that tells of it.
std::expected<StoreFile, std::string> read_store_file(std::filesystem::path const& path, std::string_view file_name)
{
    using Kind = UnreadFile::Kind;
    auto bytes = read_user_file(path, k_max_store_bytes);
    std::optional<std::string> fault;
    if (!bytes) {
        // No file yet is the normal start of a new store; the first save creates it.
        if (bytes.error().kind == Kind::Missing)
            return StoreFile { Json::object(), std::nullopt };
        // Too large to be one of ours: its content is no store, like damaged bytes.
        if (bytes.error().kind != Kind::TooLarge)
            return std::unexpected(fmt::format("failed to read {}: {}", file_name, bytes.error().text(k_max_store_bytes)));
        fault = bytes.error().text(k_max_store_bytes);
    } else if (is_blank(*bytes)) {
        return StoreFile { Json::object(), std::nullopt };
    } else {
        auto document = parse_document(*bytes);
        if (document)
            return StoreFile { std::move(*document), std::nullopt };
        fault = document.error();
    }

    // Moved before the empty document is handed out, because the next save would otherwise replace
    // the damaged bytes and lose them. When the move fails the store is not opened at all, for the
    // same reason.
    auto moved = move_aside(path, "damaged");
    if (!moved)
        return std::unexpected(fmt::format("{} is damaged ({}) and could not be moved aside: {}", file_name,
            *fault, errno_text(moved.error())));
    auto damage = fmt::format("{} was damaged ({}) and was moved to {}", file_name, *fault, *moved);
    std::fprintf(stderr, "store: %s; starting from an empty document\n", damage.c_str());
    return StoreFile { Json::object(), std::move(damage) };
}

// Replaced whole: a crash leaves either the old document or the new one, never a part.
std::expected<void, std::string> write_atomically(std::filesystem::path const& folder, std::string_view file_name,
    std::string_view bytes)
{
    std::error_code error;
    // The error_code form reports failure instead of throwing, and a folder that already exists is
    // no error.
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(fmt::format("failed to write {}: {}", file_name, error.message()));
    if (auto replaced = replace_file(folder / std::string(file_name), bytes); !replaced)
        return std::unexpected(fmt::format("failed to write {}: {}", file_name, errno_text(replaced.error())));
    return {};
}

} // namespace

// Keeps folder / name directly inside the folder: no separator of either kind, and no ".."
// anywhere, so "a..b" is refused as well. A lone "." passes those tests and needs its own.
bool is_plain_file_name(std::string_view name)
{
    if (name.empty() || name.contains(".."))
        return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0')
            return false;
    }
    return name != ".";
}

bool is_readable_name(std::string_view name)
{
    // Has to come before the loop: g_utf8_next_char and g_utf8_get_char rely on valid UTF-8 and
    // could step past the end of a cut sequence. The length is passed because a string_view need
    // not end in a null byte.
    if (!g_utf8_validate_len(name.data(), gsize(name.size()), nullptr))
        return false;
    for (char const* at = name.data(); at < name.data() + name.size(); at = g_utf8_next_char(at)) {
        gunichar const c = g_utf8_get_char(at);
        // C0 and C1 controls, and what turns the text's direction or breaks its line.
        bool const control = c < 0x20 || (c >= 0x7f && c <= 0x9f);
        bool const bidi = c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
        if (control || bidi || c == 0x2028 || c == 0x2029)
            return false;
    }
    return true;
}

// The size must exceed the suffix's, so a name that is only the suffix is refused.
bool is_store_file_name(std::string_view name)
{
    return is_plain_file_name(name) && name.size() > k_store_file_suffix.size() && name.ends_with(k_store_file_suffix)
        && is_readable_name(name);
}

std::expected<std::shared_ptr<Store>, std::string> Store::open(std::string file_name, std::filesystem::path folder,
    Notifier notifier)
{
    if (!is_store_file_name(file_name))
        return std::unexpected(invalid_path_text(file_name));
    // Read before the name and folder are moved into the Store below.
    auto file = read_store_file(folder / file_name, file_name);
    if (!file)
        return std::unexpected(file.error());
    return std::shared_ptr<Store>(new Store(std::move(file_name), std::move(folder), std::move(notifier),
        std::move(file->document), std::move(file->damage)));
}

Store::Store(std::string file_name, std::filesystem::path folder, Notifier notifier, Json document,
    std::optional<std::string> damage)
    : m_file_name(std::move(file_name))
    , m_folder(std::move(folder))
    , m_notifier(std::move(notifier))
    , m_document(std::move(document))
    , m_damage(std::move(damage))
{
}

// Called after m_mutex is released, so a notifier may call back into the store without a deadlock.
// A null pointer means the key was removed; "exists" tells that apart from a key whose stored
// value is JSON null, as both send a null value.
void Store::announce(std::string_view key, Json const* value) const
{
    if (!m_notifier)
        return;
    m_notifier(Json {
        { "path", m_file_name },
        { "key", key },
        { "value", value ? *value : Json(nullptr) },
        { "exists", value != nullptr },
    });
}

// Gives a copy taken under the lock, so later changes do not touch it. An absent key is nullopt,
// while a stored null is a Json holding null.
std::optional<Json> Store::get(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_document.find(key);
    if (it == m_document.end())
        return std::nullopt;
    return *it;
}

bool Store::has(std::string_view key) const
{
    std::lock_guard lock(m_mutex);
    return m_document.contains(key);
}

void Store::set(std::string const& key, Json value)
{
    {
        std::lock_guard lock(m_mutex);
        // Copied rather than moved, since announce needs the value once the lock is gone.
        m_document[key] = value;
        ++m_revision;
    }
    announce(key, &value);
}

bool Store::remove(std::string_view key)
{
    {
        std::lock_guard lock(m_mutex);
        auto it = m_document.find(key);
        // An absent key changes nothing: the revision stays and no one is told.
        if (it == m_document.end())
            return false;
        m_document.erase(it);
        ++m_revision;
    }
    announce(key, nullptr);
    return true;
}

void Store::clear()
{
    // The keys are collected under the lock and announced after it, one removal for each. Clearing
    // an empty store announces nothing.
    std::vector<std::string> removed;
    {
        std::lock_guard lock(m_mutex);
        for (auto const& [key, _] : m_document.items())
            removed.push_back(key);
        m_document = Json::object();
        ++m_revision;
    }
    for (auto const& key : removed)
        announce(key, nullptr);
}

std::vector<std::string> Store::keys() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> keys;
    for (auto const& [key, _] : m_document.items())
        keys.push_back(key);
    return keys;
}

std::vector<Json> Store::values() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Json> values;
    for (auto const& [_, value] : m_document.items())
        values.push_back(value);
    return values;
}

std::vector<std::pair<std::string, Json>> Store::entries() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<std::string, Json>> entries;
    for (auto const& [key, value] : m_document.items())
        entries.emplace_back(key, value);
    return entries;
}

std::size_t Store::length() const
{
    std::lock_guard lock(m_mutex);
    return m_document.size();
}

Json Store::document() const
{
    std::lock_guard lock(m_mutex);
    return m_document;
}

// The document is turned into text under m_mutex together with its revision, and written under
// m_save_mutex alone, so reads and changes need not wait for the disk. A change made during the
// write is not part of it and needs its own save.
std::expected<void, std::string> Store::save()
{
    std::string text;
    std::uint64_t revision = 0;
    {
        std::lock_guard lock(m_mutex);
        // With the replace handler, invalid UTF-8 in a string is written as a replacement
        // character; the default would throw.
        text = m_document.dump(2, ' ', false, Json::error_handler_t::replace);
        revision = m_revision;
    }
    // What the next start could not read back is not written.
    if (text.size() > k_max_store_bytes)
        return std::unexpected(fmt::format("failed to write {}: the document is larger than {}, the most a store file may hold",
            m_file_name, size_text(k_max_store_bytes)));
    {
        // Saves may get here out of order. If one took its text at revision 4 and another at 5
        // wrote first, the first finds 5 > 4 and returns success without putting the older text
        // back.
        std::lock_guard lock(m_save_mutex);
        // A save that ran meanwhile already wrote a newer document, this one included.
        if (m_written_revision && *m_written_revision > revision)
            return {};
        // A failed write leaves m_written_revision as it was, so a later save is not skipped on
        // its account.
        if (auto written = write_atomically(m_folder, m_file_name, text); !written)
            return written;
        m_written_revision = revision;
    }
    // The file holds the document now, not the damaged bytes (those were moved aside).
    std::lock_guard lock(m_mutex);
    m_damage.reset();
    return {};
}

// Changes not yet saved are dropped, and no key is announced. When the file can't be read, the
// document in memory stays; when the file is missing, it becomes empty. Damage found here is kept
// for damage() and is not an error of this call.
std::expected<void, std::string> Store::reload()
{
    auto file = read_store_file(path(), m_file_name);
    if (!file)
        return std::unexpected(file.error());
    std::lock_guard lock(m_mutex);
    m_document = std::move(file->document);
    m_damage = std::move(file->damage);
    // Counts as a change, so a save after the reload ranks above those taken before it.
    ++m_revision;
    return {};
}

std::optional<std::string> Store::damage() const
{
    std::lock_guard lock(m_mutex);
    return m_damage;
}

Stores::Stores(std::filesystem::path folder, Store::Notifier notifier)
    : m_folder(std::move(folder))
    , m_notifier(std::move(notifier))
{
}

// Every caller asking for one name gets the same Store, and so shares its document and locks.
std::expected<std::shared_ptr<Store>, std::string> Stores::get(std::string_view file_name)
{
    if (!is_store_file_name(file_name))
        return std::unexpected(invalid_path_text(file_name));
    std::lock_guard lock(m_mutex);
    if (auto it = m_stores.find(file_name); it != m_stores.end())
        return it->second;
    // Opened under the lock, so two first users never read the file twice.
    auto opened = Store::open(std::string(file_name), m_folder, m_notifier);
    // A failed open is not remembered; the next call reads the file again.
    if (!opened)
        return std::unexpected(opened.error());
    m_stores.emplace(std::string(file_name), *opened);
    return *opened;
}

// Stricter than get: a store that began from damage is an error here until a save or a clean
// reload clears the text. The store stays in the map all the same, and get still hands it out with
// its empty document.
std::expected<std::shared_ptr<Store>, std::string> Stores::load(std::string_view file_name)
{
    auto store = get(file_name);
    if (!store)
        return store;
    if (auto damage = (*store)->damage())
        return std::unexpected(std::move(*damage));
    return store;
}

// Never opens a file; null when the store was not opened before.
std::shared_ptr<Store> Stores::find(std::string_view file_name) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_stores.find(file_name);
    return it == m_stores.end() ? nullptr : it->second;
}

namespace {

// Answers only once the file is written. When the save fails the call is rejected, but the change
// stays in memory and goes out with the next save that succeeds.
void answer_saved(Store& store, Invoke& call, Json value)
{
    if (auto saved = store.save(); !saved)
        return call.responder.reject(saved.error());
    call.responder.resolve(std::move(value));
}

using Command = detail::ServiceCommand<Stores*>;
using detail::Runs;

// The store the call's "path" names, after the checks every command makes.
std::expected<std::string, std::string> path_arg(Invoke const& call)
{
    auto path = required_arg<std::string>(call, "path");
    if (!path)
        return std::unexpected(path.error());
    // get_store depends on this check, as Stores::find makes none of its own.
    if (!is_store_file_name(*path))
        return std::unexpected(invalid_path_text(*path));
    return path;
}

// A command on one store, opened (read from its file) when it was not yet.
template<void (*Body)(Store& store, std::string const& path, Invoke& call)>
void on_store(Stores* stores, App&, AdmittedCall const&, Invoke& call)
{
    auto path = path_arg(call);
    if (!path)
        return call.responder.reject(path.error());
    auto opened = stores->get(*path);
    if (!opened)
        return call.responder.reject(opened.error());
    // The shared pointer in opened keeps the store alive while the body uses the reference.
    Body(**opened, *path, call);
}

// Not wrapped in on_store, which would open the store and so make the answer always a path.
void get_store(Stores* stores, App&, AdmittedCall const&, Invoke& call)
{
    auto path = path_arg(call);
    if (!path)
        return call.responder.reject(path.error());
    auto loaded = stores->find(*path);
    call.responder.resolve(loaded ? Json(*path) : Json(nullptr));
}

// The opening was done by on_store; all that is left is to answer with the path.
void load(Store&, std::string const& path, Invoke& call)
{
    call.responder.resolve(path);
}

void set(Store& store, std::string const&, Invoke& call)
{
    auto key = required_arg<std::string>(call, "key");
    if (!key)
        return call.responder.reject(key.error());
    // Both arguments are checked before the store is touched, so a rejected call leaves no
    // half-made change.
    auto value = required_arg<Json>(call, "value");
    if (!value)
        return call.responder.reject(value.error());
    store.set(*key, std::move(*value));
    answer_saved(store, call, nullptr);
}

void get(Store& store, std::string const&, Invoke& call)
{
    auto key = required_arg<std::string>(call, "key");
    if (!key)
        return call.responder.reject(key.error());
    // An absent key and a stored null both answer null; the has command tells them apart.
    call.responder.resolve(store.get(*key).value_or(nullptr));
}

void has(Store& store, std::string const&, Invoke& call)
{
    auto key = required_arg<std::string>(call, "key");
    if (!key)
        return call.responder.reject(key.error());
    call.responder.resolve(store.has(*key));
}

void remove(Store& store, std::string const&, Invoke& call)
{
    auto key = required_arg<std::string>(call, "key");
    if (!key)
        return call.responder.reject(key.error());
    // The save follows even when the key was absent, and the answer tells whether it existed.
    bool existed = store.remove(*key);
    answer_saved(store, call, existed);
}

void clear(Store& store, std::string const&, Invoke& call)
{
    store.clear();
    answer_saved(store, call, nullptr);
}

void keys(Store& store, std::string const&, Invoke& call)
{
    call.responder.resolve(store.keys());
}

void values(Store& store, std::string const&, Invoke& call)
{
    call.responder.resolve(store.values());
}

void entries(Store& store, std::string const&, Invoke& call)
{
    // Each entry becomes an array of two: a document {"a": 1} answers [["a", 1]].
    Json entries = Json::array();
    for (auto& [key, value] : store.entries())
        entries.push_back(Json::array({ key, std::move(value) }));
    call.responder.resolve(std::move(entries));
}

void length(Store& store, std::string const&, Invoke& call)
{
    call.responder.resolve(store.length());
}

void reload(Store& store, std::string const&, Invoke& call)
{
    if (auto reloaded = store.reload(); !reloaded)
        return call.responder.reject(reloaded.error());
    call.responder.resolve(nullptr);
}

void save(Store& store, std::string const&, Invoke& call)
{
    answer_saved(store, call, nullptr);
}

// Page calls run on the main thread, in the order the pages sent them; the
// files are small, and a set is on disk when it is answered.
constexpr std::array k_commands {
    Command { "load", Runs::Inline, on_store<load> },
    Command { "get_store", Runs::Inline, get_store },
    Command { "set", Runs::Inline, on_store<set> },
    Command { "get", Runs::Inline, on_store<get> },
    Command { "has", Runs::Inline, on_store<has> },
    Command { "delete", Runs::Inline, on_store<remove> },
    Command { "clear", Runs::Inline, on_store<clear> },
    Command { "reset", Runs::Inline, on_store<clear> },
    Command { "keys", Runs::Inline, on_store<keys> },
    Command { "values", Runs::Inline, on_store<values> },
    Command { "entries", Runs::Inline, on_store<entries> },
    Command { "length", Runs::Inline, on_store<length> },
    Command { "reload", Runs::Inline, on_store<reload> },
    Command { "save", Runs::Inline, on_store<save> },
};

} // namespace

std::expected<void, std::string> StoreService::start(App& app)
{
    // A weak handle: the stores live in the core's state and must not keep it alive.
    std::weak_ptr<detail::Core> weak = app.core();
    // Once the core is gone the lock gives null and the change is dropped quietly.
    auto notifier = [weak](Json const& change) {
        if (auto core = weak.lock())
            App(core).emit(k_store_change_event, change);
    };
    // A save cut short by the end of the process leaves its temporary file.
    remove_stale_replacements(app.data_dir(), k_stale_replacement_age);
    app.manage(std::make_shared<Stores>(app.data_dir(), std::move(notifier)));
    // The service keeps its own handle on the stores, which handle passes on as a plain pointer.
    m_stores = app.state<Stores>();
    return {};
}

bool StoreService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    return detail::dispatch(k_commands, m_stores.get(), app, admitted, call);
}

} // namespace shell
