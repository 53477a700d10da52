// count_words for the sqlite3 shell (".load"), so that the benchmarks' reference
// runs the statistics' very statements on the same file.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include <shell/services/sql_functions.hpp>

#include <cstring>

extern "C" int sqlite3_extension_init(sqlite3* db, char** error, sqlite3_api_routines const* api)
{
    SQLITE_EXTENSION_INIT2(api);
    auto registered = shell::register_sql_functions(db);
    if (registered)
        return SQLITE_OK;
    *error = static_cast<char*>(sqlite3_malloc(int(registered.error().size() + 1)));
    if (*error)
        std::memcpy(*error, registered.error().c_str(), registered.error().size() + 1);
    return SQLITE_ERROR;
}
