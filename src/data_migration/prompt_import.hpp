// The one-time import of the former JSON prompt list (prompts.json, key
// "prompts") into the table `prompts`, recorded as "schema_version" 1 in
// settings.json.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace morvantix {

inline constexpr std::int32_t k_prompt_import_version = 1;

// One element of the former list.
struct OldPrompt {
    std::string id;
    std::string name;
    std::optional<std::string> prompt;
    std::optional<std::int32_t> order;
    std::optional<std::string> shortcut;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<bool> show_diff;
    std::optional<bool> use_selected_text;
    std::optional<std::int64_t> created_at;
    std::optional<std::int64_t> updated_at;
};

// Reads one element; a null counts as absent for the optional keys.
std::expected<OldPrompt, std::string> parse_old_prompt(shell::Json const& element);

struct MigrationStatus {
    std::int32_t current_version { 0 };
    std::int32_t target_version { k_prompt_import_version };
    bool is_current { false };

    shell::Json to_json() const;
};

// "schema_version" of settings.json when it is a JSON integer, else 0.
std::int32_t read_schema_version(std::filesystem::path const& data_dir);
std::int32_t read_schema_version(shell::App& app);

enum class PromptImport {
    Finished,   // the list was dealt with (or there was none): record the version
    RetryLater, // prompts.json could not be opened: leave the version unrecorded
};

// Imports the list into the database at `database`. Fails only with
// "Failed to open database: {e}"; everything else is printed and absorbed.
std::expected<PromptImport, std::string> migrate_prompts_to_sqlite(std::filesystem::path const& data_dir,
    std::filesystem::path const& database);

// Where the finished import records "schema_version": settings.json, opened
// (the error reads "Failed to load settings store: …") then saved ("Failed to
// save settings store: …").
struct SchemaVersionRecorder {
    std::function<std::expected<void, std::string>()> load;
    std::function<std::expected<void, std::string>(std::int32_t version)> save;
};

// Setup's step: runs the import unless the recorded version is current.
// Prints its progress and failures; never fails. The first form writes
// settings.json itself; the application's form goes through its store, so
// the pages never see a stale copy of the file.
void run_schema_migrations(std::filesystem::path const& data_dir);
void run_schema_migrations(std::filesystem::path const& data_dir, SchemaVersionRecorder const& recorder);
void run_schema_migrations(shell::App& app);

// Command (inline): answers MigrationStatus.
void get_migration_status(shell::App& app, shell::Invoke& call);

} // namespace morvantix
