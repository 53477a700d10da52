// The key-value store service ("store"): one JSON document per file name in
// the data folder, shared by the core and every window, each change announced
// to every window as "store://change".
#pragma once

#include <shell/invoke.hpp>
#include <shell/service.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

inline constexpr std::string_view k_store_change_event = "store://change";

// A name that stays inside the data folder: not empty, no separator, no "..".
bool is_plain_file_name(std::string_view name);

// Store files are the ".json" files of the data folder; the database, its
// companions and the debug log sit beside them and are never stores.
inline constexpr std::string_view k_store_file_suffix = ".json";

// Whether a person would read the name as it is in a file manager: UTF-8,
// with no control character and none that turns the direction of the text
// or breaks its line.
bool is_readable_name(std::string_view name);

// A plain, readable file name with a stem and the store suffix.
bool is_store_file_name(std::string_view name);

// Store files nest no deeper than the messages of the page protocol.
inline constexpr int k_max_store_depth = 256;

// The most a store file holds. Ours hold a few hundred bytes; the largest
// file read as a store, the former prompt list, some tens of kilobytes for a
// hundred prompts. A larger file is none of ours: it is read no further, and
// moved aside like a damaged one.
inline constexpr std::size_t k_max_store_bytes = 16u << 20;

// One document. Changes apply in memory and are announced at once; save()
// writes the file (temporary file, flush, rename), one save of a file at a time.
class Store {
public:
    // {"path", "key", "value", "exists"}, sent after each change of a key.
    using Notifier = std::function<void(Json const& change)>;

    // Reads the file; a missing or blank file is an empty document. A damaged
    // file (not JSON, not an object, nested too deeply) is never overwritten:
    // it is moved aside to "<name>.damaged-<UTC time>", and the document starts
    // empty with damage() telling why. Fails when the file cannot be read, or
    // is damaged and cannot be moved aside.
    static std::expected<std::shared_ptr<Store>, std::string> open(std::string file_name,
        std::filesystem::path folder, Notifier notifier);

    std::string const& file_name() const { return m_file_name; }
    std::filesystem::path path() const { return m_folder / m_file_name; }

    std::optional<Json> get(std::string_view key) const;
    bool has(std::string_view key) const;
    void set(std::string const& key, Json value);
    // Answers whether the key was there.
    bool remove(std::string_view key);
    // Every key removed, each removal announced.
    void clear();

    std::vector<std::string> keys() const;
    std::vector<Json> values() const;
    std::vector<std::pair<std::string, Json>> entries() const;
    std::size_t length() const;
    Json document() const;

    std::expected<void, std::string> save();
    // Replaces the document with the file's content, read as open() reads it.
    std::expected<void, std::string> reload();

    // Why the document started empty instead of from its file (which was moved
    // aside); none once a save has written the document to the file.
    std::optional<std::string> damage() const;

private:
    Store(std::string file_name, std::filesystem::path folder, Notifier notifier, Json document,
        std::optional<std::string> damage);
    void announce(std::string_view key, Json const* value) const;

    std::string m_file_name;
    std::filesystem::path m_folder;
    Notifier m_notifier;

    mutable std::mutex m_mutex;
    Json m_document;
    std::uint64_t m_revision { 0 };
    std::optional<std::string> m_damage;

    // Held for a whole write, so saves of this file never overlap.
    std::mutex m_save_mutex;
    std::optional<std::uint64_t> m_written_revision;
};

// Managed state: the documents by file name, opened on first use.
class Stores {
public:
    Stores(std::filesystem::path folder, Store::Notifier notifier);

    // "invalid store path: {name}" for a name that leaves the data folder or
    // is no store file's, or the read error of the file.
    std::expected<std::shared_ptr<Store>, std::string> get(std::string_view file_name);
    // The document as its file holds it: like get(), but fails with the damage
    // while the document stands in for a damaged file that was moved aside.
    std::expected<std::shared_ptr<Store>, std::string> load(std::string_view file_name);
    // The document when it has been opened already, else null.
    std::shared_ptr<Store> find(std::string_view file_name) const;

    std::filesystem::path const& folder() const { return m_folder; }

private:
    std::filesystem::path m_folder;
    Store::Notifier m_notifier;
    mutable std::mutex m_mutex;
    std::map<std::string, std::shared_ptr<Store>, std::less<>> m_stores;
};

class StoreService final : public Service {
public:
    std::string_view name() const override { return "store"; }

    // Registers the managed `Stores` over the data folder, after removing the
    // temporary files that interrupted saves left there.
    std::expected<void, std::string> start(App& app) override;

    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override;

private:
    std::shared_ptr<Stores> m_stores;
};

} // namespace shell
