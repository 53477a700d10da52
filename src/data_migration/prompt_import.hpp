// The one-time import of the former JSON prompt list (prompts.json, key
// "prompts") into the table `prompts`, recorded as "schema_version" 1 in
// settings.json.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <shell/services/store.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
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

// "schema_version" of settings.json when it is a JSON integer, else 0 (also
// when the store cannot be loaded).
std::int32_t read_schema_version(shell::Stores& stores);
std::int32_t read_schema_version(shell::App& app);

enum class PromptImport {
    Finished,   // the list was dealt with (or there was none): record the version
    RetryLater, // prompts.json could not be loaded: leave the version unrecorded
};

// Imports the list of prompts.json into the database at `database`. Fails
// only with "Failed to open database: {e}"; everything else is printed and absorbed.
std::expected<PromptImport, std::string> migrate_prompts_to_sqlite(shell::Stores& stores, std::filesystem::path const& database);

// Setup's step: runs the import unless the recorded version is current, then
// records the version in settings.json ("Failed to load settings store: …",
// "Failed to save settings store: …" when it cannot). Prints its progress and
// failures; never fails. The stores' folder is the data folder.
void run_schema_migrations(shell::Stores& stores);
void run_schema_migrations(shell::App& app);

// Command (inline): answers MigrationStatus.
void get_migration_status(shell::App& app, shell::Invoke& call);

} // namespace morvantix
