// The one reader of the prompts table for the core's own needs (the tray's
// list, the prompt shortcuts, the debug report): a short read-only connection
// of its own, beside the pages' SQL service.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace morvantix::database {

// A row of the prompts table; a reading fills only the columns it names.
struct PromptRow {
    std::string id;
    std::string name;
    std::optional<std::string> shortcut; // none for NULL
    bool use_selected_text { false };
    bool minimal_mode { false };
    std::string provider;
    std::string model;

    bool operator==(PromptRow const&) const = default;
};

enum class PromptReading {
    Menu,      // id, name, use_selected_text, minimal_mode; in the user's order
    Shortcuts, // id, shortcut, use_selected_text, minimal_mode; rows with a non-empty shortcut
    Report,    // id, name, shortcut, use_selected_text, provider, model; in the user's order
};

struct PromptsFailure {
    enum class Step {
        Missing, // no file at the path: the database was never made
        Open,
        Prepare, // the table or a column is missing, for instance
        Query,   // the first step failed
    };
    Step step;
    std::string text; // SQLite's error text; empty for Missing
};

// A row whose columns are not of the table's types (TEXT, or INTEGER within
// 32 bits for the flags; shortcut may be NULL) is left out. A step that fails
// after the first ends the rows there.
std::expected<std::vector<PromptRow>, PromptsFailure> read_prompts(std::filesystem::path const& database,
    PromptReading reading);

} // namespace morvantix::database
