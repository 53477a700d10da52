// Carry-over of the former product's data folder (com.quendarro.pellquist)
// into ours: once at start-up, and on request through three commands whose
// outcome is kept in migration-status.json.
#pragma once

#include <shell/app.hpp>
#include <shell/invoke.hpp>

#include <array>
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvantix {

inline constexpr std::string_view k_former_identifier = "com.quendarro.pellquist";
inline constexpr std::string_view k_data_identifier = "com.quendarro.morvantix";

struct FileToMigrate {
    std::string_view source;
    std::string_view destination;
};

// Always walked in this order; messages name the source.
inline constexpr std::array<FileToMigrate, 9> FILES_TO_MIGRATE { {
    { "pellquist.db", "morvantix.db" },
    { "morvantix.db", "morvantix.db" },
    { "settings.json", "settings.json" },
    { "language.json", "language.json" },
    { "global-shortcut.json", "global-shortcut.json" },
    { "checklist.json", "checklist.json" },
    { "prompts.json", "prompts.json" },
    { "theme.json", "theme.json" },
    { "update-state.json", "update-state.json" },
} };

struct MigrationCheck {
    bool migration_needed { false };
    bool old_data_exists { false };
    bool already_migrated { false };
    std::optional<std::string> old_data_dir;

    shell::Json to_json() const;
};

struct MigrationResult {
    bool success { false };
    std::vector<std::string> files_migrated;
    std::vector<std::string> files_skipped;
    std::vector<std::string> errors;

    shell::Json to_json() const;
};

// The first step of start-up, before the shell exists. True when at least
// one file was copied. Prints its progress; never fails.
bool run_early_migration();

bool is_migration_complete(shell::App& app);
std::expected<void, std::string> mark_migration_complete(shell::App& app, bool was_skipped);

// RFC 3339 in UTC: a fraction of 3, 6 or 9 digits only when it is not zero.
std::string format_completed_at(std::chrono::system_clock::time_point moment);

// Commands (tasks).
void check_migration_needed(shell::App& app, shell::Invoke& call);
void perform_data_migration(shell::App& app, shell::Invoke& call);
void skip_migration(shell::App& app, shell::Invoke& call);

} // namespace morvantix
