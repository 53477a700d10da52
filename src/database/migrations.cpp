/*
 * Builds the ordered list of schema changes that create and extend the tables `prompts` and
 * `prompt_runs`. Single-statement changes are plain literals, while the longer ones are assembled
 * by a helper that reproduces a fixed whitespace layout. The list is made afresh on each call,
 * with no state kept between calls. Later entries alter tables that earlier ones create, so their
 * order matters.
 */
#include "migrations.hpp"

#include <cstddef>
#include <initializer_list>
#include <string>

namespace morvantix {

namespace {

// One line of SQL: the number of spaces before it, and its text without the line feed, which
// indented() adds.
struct Line {
    std::size_t indent;
    std::string_view text;
};

// The layout of the multi-line texts: a line feed first, each line indented
// and ended by a line feed, then 12 spaces.
std::string indented(std::initializer_list<Line> lines)
{
    // The layout is part of the result: { 16, "A" } alone gives a line feed, 16 spaces, "A", a
    // line feed and 12 spaces, 31 characters in all. Changing any of these steps alters the texts
    // of versions 1, 4, 6, 7 and 8 at once.
    std::string text = "\n";
    for (auto const& line : lines) {
        text.append(line.indent, ' ');
        text.append(line.text);
        text.push_back('\n');
    }
    // The closing spaces have no line feed after them, so the text ends in blanks.
    text.append(12, ' ');
    return text;
}

} // namespace

// A schema change goes in as a new entry with the next number, after the existing ones. Versions
// 2, 3, 5, 6 and 8 need the `prompts` table of version 1, and version 7 needs the `prompt_runs`
// table of version 4.
std::vector<shell::Migration> database_migrations()
{
    // "order" is quoted throughout because it is an SQL keyword. Added NOT NULL columns carry a
    // default, which SQLite demands of ALTER TABLE ADD COLUMN and which fills the rows already
    // there: a prompt from version 1 reads as 'inline' after version 2. In `prompt_runs`,
    // prompt_id may be null and has no foreign key, so a run does not depend on an existing prompt
    // row; it holds its own name and text.
    return {
        { 1, "create_prompts_table",
            indented({
                { 16, "CREATE TABLE prompts (" },
                { 20, "id TEXT PRIMARY KEY NOT NULL," },
                { 20, "name TEXT NOT NULL," },
                { 20, "prompt TEXT NOT NULL," },
                { 20, "\"order\" INTEGER NOT NULL DEFAULT 0," },
                { 20, "shortcut TEXT," },
                { 20, "provider TEXT NOT NULL DEFAULT 'openai'," },
                { 20, "model TEXT NOT NULL DEFAULT 'gpt-5-nano'," },
                { 20, "show_diff INTEGER NOT NULL DEFAULT 0," },
                { 20, "use_selected_text INTEGER NOT NULL DEFAULT 1," },
                { 20, "created_at INTEGER NOT NULL," },
                { 20, "updated_at INTEGER NOT NULL" },
                { 16, ");" },
                { 16, "CREATE INDEX idx_prompts_order ON prompts(\"order\");" },
            }) },
        { 2, "add_diff_mode_to_prompts", "ALTER TABLE prompts ADD COLUMN diff_mode TEXT NOT NULL DEFAULT 'inline';" },
        { 3, "add_diff_algorithm_to_prompts", "ALTER TABLE prompts ADD COLUMN diff_algorithm TEXT NOT NULL DEFAULT 'word';" },
        { 4, "create_prompt_runs_table",
            indented({
                { 16, "CREATE TABLE prompt_runs (" },
                { 20, "id TEXT PRIMARY KEY NOT NULL," },
                { 20, "prompt_id TEXT," },
                { 20, "prompt_name TEXT NOT NULL," },
                { 20, "prompt_text TEXT NOT NULL," },
                { 20, "input_text TEXT NOT NULL," },
                { 20, "result_text TEXT NOT NULL," },
                { 20, "provider TEXT NOT NULL," },
                { 20, "model TEXT NOT NULL," },
                { 20, "tokens_total INTEGER NOT NULL DEFAULT 0," },
                { 20, "tokens_input INTEGER NOT NULL DEFAULT 0," },
                { 20, "tokens_output INTEGER NOT NULL DEFAULT 0," },
                { 20, "duration_ms INTEGER NOT NULL DEFAULT 0," },
                { 20, "created_at INTEGER NOT NULL" },
                { 16, ");" },
                { 16, "CREATE INDEX idx_prompt_runs_created_at ON prompt_runs(created_at DESC);" },
                { 16, "CREATE INDEX idx_prompt_runs_prompt_id ON prompt_runs(prompt_id);" },
            }) },
        { 5, "add_minimal_mode_to_prompts", "ALTER TABLE prompts ADD COLUMN minimal_mode INTEGER NOT NULL DEFAULT 0;" },
        { 6, "add_routing_preferences_to_prompts",
            indented({
                { 16, "ALTER TABLE prompts ADD COLUMN routing_sort TEXT NOT NULL DEFAULT 'default';" },
                { 16, "ALTER TABLE prompts ADD COLUMN pinned_provider TEXT DEFAULT NULL;" },
            }) },
        // Two of these three columns stay unused; the text is kept whole because
        // existing databases recorded its digest.
        { 7, "add_tracking_columns_to_prompt_runs",
            indented({
                { 16, "ALTER TABLE prompt_runs ADD COLUMN ttft_ms INTEGER DEFAULT NULL;" },
                { 16, "ALTER TABLE prompt_runs ADD COLUMN plan_type TEXT DEFAULT NULL;" },
                { 16, "ALTER TABLE prompt_runs ADD COLUMN license_ref TEXT DEFAULT NULL;" },
            }) },
        { 8, "add_generation_params_to_prompts",
            indented({
                { 16, "ALTER TABLE prompts ADD COLUMN temperature REAL DEFAULT NULL;" },
                { 16, "ALTER TABLE prompts ADD COLUMN top_p REAL DEFAULT NULL;" },
                { 16, "ALTER TABLE prompts ADD COLUMN max_tokens INTEGER DEFAULT NULL;" },
            }) },
    };
}

} // namespace morvantix
