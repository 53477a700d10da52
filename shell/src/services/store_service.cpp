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

std::string invalid_path_text(std::string_view file_name)
{
    if (!is_readable_name(file_name))
        return fmt::format("invalid store path: {:?} (a store's name holds no control or bidirectional-control character)", file_name);
    if (is_plain_file_name(file_name))
        return fmt::format("invalid store path: {} (a store is a {} file)", file_name, k_store_file_suffix);
    return fmt::format("invalid store path: {}", file_name);
}

struct StoreFile {
    Json document;
    std::optional<std::string> damage;
};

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
    if (!read && read.error().too_deep)
        return std::unexpected(fmt::format("nested more than {} levels deep", k_max_store_depth));
    if (!read)
        return std::unexpected(fmt::format("not valid JSON (at byte {})", read.error().byte));
    auto document = std::move(*read);
    if (!document.is_object())
        return std::unexpected(std::string("not a JSON object"));
    return document;
}

std::expected<StoreFile, std::string> read_store_file(std::filesystem::path const& path, std::string_view file_name)
{
    using Kind = UnreadFile::Kind;
    auto bytes = read_user_file(path, k_max_store_bytes);
    std::optional<std::string> fault;
    if (!bytes) {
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
    std::filesystem::create_directories(folder, error);
    if (error)
        return std::unexpected(fmt::format("failed to write {}: {}", file_name, error.message()));
    if (auto replaced = replace_file(folder / std::string(file_name), bytes); !replaced)
        return std::unexpected(fmt::format("failed to write {}: {}", file_name, errno_text(replaced.error())));
    return {};
}

} // namespace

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

std::expected<void, std::string> Store::save()
{
    std::string text;
    std::uint64_t revision = 0;
    {
        std::lock_guard lock(m_mutex);
        text = m_document.dump(2, ' ', false, Json::error_handler_t::replace);
        revision = m_revision;
    }
    // What the next start could not read back is not written.
    if (text.size() > k_max_store_bytes)
        return std::unexpected(fmt::format("failed to write {}: the document is larger than {}, the most a store file may hold",
            m_file_name, size_text(k_max_store_bytes)));
    {
        std::lock_guard lock(m_save_mutex);
        // A save that ran meanwhile already wrote a newer document, this one included.
        if (m_written_revision && *m_written_revision > revision)
            return {};
        if (auto written = write_atomically(m_folder, m_file_name, text); !written)
            return written;
        m_written_revision = revision;
    }
    // The file holds the document now, not the damaged bytes (those were moved aside).
    std::lock_guard lock(m_mutex);
    m_damage.reset();
    return {};
}

std::expected<void, std::string> Store::reload()
{
    auto file = read_store_file(path(), m_file_name);
    if (!file)
        return std::unexpected(file.error());
    std::lock_guard lock(m_mutex);
    m_document = std::move(file->document);
    m_damage = std::move(file->damage);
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

std::expected<std::shared_ptr<Store>, std::string> Stores::get(std::string_view file_name)
{
    if (!is_store_file_name(file_name))
        return std::unexpected(invalid_path_text(file_name));
    std::lock_guard lock(m_mutex);
    if (auto it = m_stores.find(file_name); it != m_stores.end())
        return it->second;
    // Opened under the lock, so two first users never read the file twice.
    auto opened = Store::open(std::string(file_name), m_folder, m_notifier);
    if (!opened)
        return std::unexpected(opened.error());
    m_stores.emplace(std::string(file_name), *opened);
    return *opened;
}

std::expected<std::shared_ptr<Store>, std::string> Stores::load(std::string_view file_name)
{
    auto store = get(file_name);
    if (!store)
        return store;
    if (auto damage = (*store)->damage())
        return std::unexpected(std::move(*damage));
    return store;
}

std::shared_ptr<Store> Stores::find(std::string_view file_name) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_stores.find(file_name);
    return it == m_stores.end() ? nullptr : it->second;
}

namespace {

void answer_saved(Store& store, Invoke& call, Json value)
{
    if (auto saved = store.save(); !saved)
        return call.responder.reject(saved.error());
    call.responder.resolve(std::move(value));
}

void handle_store_command(Stores& stores, std::string_view command, Invoke& call)
{
    auto path = required_arg<std::string>(call, "path");
    if (!path)
        return call.responder.reject(path.error());
    if (!is_store_file_name(*path))
        return call.responder.reject(invalid_path_text(*path));

    if (command == "get_store") {
        auto loaded = stores.find(*path);
        return call.responder.resolve(loaded ? Json(*path) : Json(nullptr));
    }

    auto opened = stores.get(*path);
    if (!opened)
        return call.responder.reject(opened.error());
    auto& store = **opened;

    if (command == "load")
        return call.responder.resolve(*path);
    if (command == "set") {
        auto key = required_arg<std::string>(call, "key");
        if (!key)
            return call.responder.reject(key.error());
        auto value = required_arg<Json>(call, "value");
        if (!value)
            return call.responder.reject(value.error());
        store.set(*key, std::move(*value));
        return answer_saved(store, call, nullptr);
    }
    if (command == "get" || command == "has" || command == "delete") {
        auto key = required_arg<std::string>(call, "key");
        if (!key)
            return call.responder.reject(key.error());
        if (command == "get")
            return call.responder.resolve(store.get(*key).value_or(nullptr));
        if (command == "has")
            return call.responder.resolve(store.has(*key));
        bool existed = store.remove(*key);
        return answer_saved(store, call, existed);
    }
    if (command == "clear" || command == "reset") {
        store.clear();
        return answer_saved(store, call, nullptr);
    }
    if (command == "keys")
        return call.responder.resolve(store.keys());
    if (command == "values")
        return call.responder.resolve(store.values());
    if (command == "entries") {
        Json entries = Json::array();
        for (auto& [key, value] : store.entries())
            entries.push_back(Json::array({ key, std::move(value) }));
        return call.responder.resolve(std::move(entries));
    }
    if (command == "length")
        return call.responder.resolve(store.length());
    if (command == "reload") {
        if (auto reloaded = store.reload(); !reloaded)
            return call.responder.reject(reloaded.error());
        return call.responder.resolve(nullptr);
    }
    if (command == "save")
        return answer_saved(store, call, nullptr);
}

constexpr std::string_view k_commands[] = {
    "load", "get_store", "set", "get", "has", "delete", "clear", "reset",
    "keys", "values", "entries", "length", "reload", "save",
};

} // namespace

std::expected<void, std::string> StoreService::start(App& app)
{
    // A weak handle: the stores live in the core's state and must not keep it alive.
    std::weak_ptr<detail::Core> weak = app.core();
    auto notifier = [weak](Json const& change) {
        if (auto core = weak.lock())
            App(core).emit(k_store_change_event, change);
    };
    // A save cut short by the end of the process leaves its temporary file.
    remove_stale_replacements(app.data_dir(), k_stale_replacement_age);
    app.manage(std::make_shared<Stores>(app.data_dir(), std::move(notifier)));
    m_stores = app.state<Stores>();
    return {};
}

bool StoreService::handle(App&, AdmittedCall const& admitted, Invoke& call)
{
    if (std::ranges::find(k_commands, admitted.command) == std::end(k_commands))
        return false;
    // Page calls run here on the main thread, in the order the pages sent
    // them; the files are small, and a set is on disk when it is answered.
    handle_store_command(*m_stores, admitted.command, call);
    return true;
}

} // namespace shell
