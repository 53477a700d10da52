// The one-time import of the former prompt list: any prompts.json either
// imports into the real schema or is absorbed, each element read on its own;
// importing the same list again adds nothing.
#include "support/scratch_folder.hpp"

#include <data_migration/prompt_import.hpp>
#include <database/migrations.hpp>

#include <shell/services/store.hpp>

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

fuzz::ScratchFolder const& scratch()
{
    static fuzz::ScratchFolder const folder;
    return folder;
}

// The schema once, copied for each input.
std::filesystem::path const& schema_template()
{
    // Running the migrations once and copying the file spares each input that work. The inner
    // folder is static too, or its destructor would delete the template as the lambda returns; it
    // is separate from scratch(), which is emptied for every input.
    static std::filesystem::path const path = [] {
        static fuzz::ScratchFolder const folder;
        auto file = folder.path() / "template.db";
        sqlite3* db = nullptr;
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK)
            std::abort();
        for (auto const& migration : morvantix::database_migrations()) {
            if (sqlite3_exec(db, migration.sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                std::abort();
        }
        // Closed before the path is handed out, so the file that gets copied is complete on its
        // own.
        sqlite3_close(db);
        return file;
    }();
    return path;
}

std::int64_t prompt_rows(std::filesystem::path const& database)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    // sqlite3_open would create a missing file, but preparing the count then fails for lack of the
    // table.
    if (sqlite3_open(database.c_str(), &db) != SQLITE_OK
        || sqlite3_prepare_v2(db, "SELECT count(*) FROM prompts", -1, &statement, nullptr) != SQLITE_OK
        || sqlite3_step(statement) != SQLITE_ROW)
        std::abort();
    auto rows = sqlite3_column_int64(statement, 0);
    // The statement goes first: sqlite3_close refuses while one is still open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    auto const& folder = scratch();
    // Emptied first, since copy_file below throws when the database already exists.
    folder.empty();
    folder.write("prompts.json", data, size);
    auto database = folder.path() / "morvantix.db";
    std::filesystem::copy_file(schema_template(), database);

    std::int64_t rows = 0;
    {
        // The block ends this Stores before a second one opens the same folder.
        shell::Stores stores(folder.path(), {});
        auto imported = morvantix::migrate_prompts_to_sqlite(stores, database);
        if (!imported)
            std::abort();
        rows = prompt_rows(database);
        // With three elements, two rows pass and four abort; a "prompts" value that is no array
        // allows no rows, and neither does a list that fails to load or lacks the key.
        if (auto list = stores.load("prompts.json"); list && (*list)->get("prompts")) {
            auto elements = *(*list)->get("prompts");
            // Never more rows than elements; every element reads without fault.
            if (rows > 0 && (!elements.is_array() || std::size_t(rows) > elements.size()))
                std::abort();
            if (elements.is_array()) {
                for (auto const& element : elements)
                    (void)morvantix::parse_old_prompt(element);
            }
        } else if (rows != 0) {
            std::abort();
        }
    }
    // A new Stores, so the repeated import cannot lean on documents the first one held in memory.
    shell::Stores again(folder.path(), {});
    if (!morvantix::migrate_prompts_to_sqlite(again, database) || prompt_rows(database) != rows)
        std::abort();
    return 0;
}
