/*
 * Runs the pages' SQL calls on SQLite files in the app's data folder. start() opens each preloaded
 * database, applies its missing migrations and enters it in the connections map; a database
 * outside that map cannot be used later. handle() checks the arguments, finds the connection and
 * posts a job to its queue, which drain() works off one job at a time. A job takes the
 * connection's mutex, opens the database again if it was closed, and answers through the call's
 * responder. The authorizer leaves its reason for a refusal in the connection's Refusals, where
 * run_query() picks it up for the error text.
 */
#include <shell/app.hpp>
#include <shell/args.hpp>
#include <shell/services/sql.hpp>
#include <shell/services/sql_functions.hpp>
#include <shell/services/store.hpp>

#include <fmt/format.h>
#include <glib.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <set>

namespace shell {

namespace {

// When a lock outlasts this wait, the statement fails with SQLite's busy error.
constexpr int k_busy_timeout_ms = 5000;

// Reads the connection's latest error, so it must run before another call on db replaces it. The
// extended code tells cases apart: a broken UNIQUE constraint is 2067, not the general 19.
std::string database_error(sqlite3* db)
{
    return fmt::format("error returned from database: (code: {}) {}", sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

// The file name of "sqlite:NAME", when NAME stays inside the data folder.
std::optional<std::string_view> database_file_name(std::string_view url)
{
    constexpr std::string_view prefix = "sqlite:";
    if (!url.starts_with(prefix))
        return std::nullopt;
    // The result points into url, so the caller's text must outlive it. "sqlite:app.db" gives
    // "app.db".
    auto name = url.substr(prefix.size());
    if (!is_plain_file_name(name))
        return std::nullopt;
    return name;
}

// Takes several statements in one text and stops at the first that fails; rows they return are
// dropped.
std::expected<void, std::string> exec(sqlite3* db, char const* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(database_error(db));
    return {};
}

// What the authorizer refused last on a connection, for the error text.
struct Refusals {
    // Empty means nothing was refused. authorize() fills it, run_query() clears it before each
    // prepare, and statement_error() clears it once used.
    std::string last;
    bool stepping { false }; // ATTACH while a statement runs is VACUUM's own
};

// The pages' statements may not reach files outside the data folder, nor load
// code: ATTACH, DETACH, VACUUM INTO and load_extension() are refused. VACUUM
// attaches its work copy while it runs: with no file name (plain VACUUM) that
// stays allowed, with one (VACUUM INTO) it is refused.
int authorize(void* data, int action, char const* first, char const* second, char const*, char const*)
{
    // This is the pointer given to sqlite3_set_authorizer(), so the Refusals must live at one
    // address as long as the connection is open.
    auto& refusals = *static_cast<Refusals*>(data);
    auto refuse = [&](char const* what) {
        // SQLite itself reports a denial only in general words, so the precise reason is kept
        // here.
        refusals.last = what;
        return SQLITE_DENY;
    };
    switch (action) {
    case SQLITE_ATTACH:
        // SQLite asks while it compiles a statement. A page's own ATTACH is compiled in prepare,
        // with stepping false; VACUUM compiles its ATTACH inside sqlite3_step(), with stepping
        // true.
        if (!refusals.stepping)
            return refuse("ATTACH is not allowed");
        return first && *first ? refuse("VACUUM INTO is not allowed") : SQLITE_OK;
    case SQLITE_DETACH:
        return refusals.stepping ? SQLITE_OK : refuse("DETACH is not allowed");
    case SQLITE_FUNCTION:
        // For this action the function's name comes in the second argument. SQL function names
        // ignore case, and so does the comparison.
        if (second && sqlite3_stricmp(second, "load_extension") == 0)
            return refuse("loading extensions is not allowed");
        return SQLITE_OK;
    default:
        return SQLITE_OK;
    }
}

// The database holds the user's prompts and history: its folder is the owner's
// alone (0700) and so are its files (0600), also when an earlier version made
// them. A new database file starts 0600, and SQLite gives its -wal and -shm
// files the mode of the database.
std::expected<void, std::string> keep_private(std::filesystem::path const& path)
{
    namespace fs = std::filesystem;
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return std::unexpected(fmt::format("failed to create the data folder: {}", error.message()));
    // Creating the folder does nothing when it is already there, so the mode is set separately
    // each time.
    if (::chmod(path.parent_path().c_str(), 0700) != 0)
        return std::unexpected(fmt::format("failed to protect the data folder: {}", std::strerror(errno)));
    // The mode given to open() counts only for a file it creates; the fchmod() below also narrows
    // a file that was there before.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(fmt::format("failed to create the database file: {}", std::strerror(errno)));
    int const protected_file = ::fchmod(fd, 0600);
    ::close(fd);
    if (protected_file != 0)
        return std::unexpected(fmt::format("failed to protect the database file: {}", std::strerror(errno)));
    // These files exist only at times, for instance a -wal left behind by a crash, so a missing
    // one is no error.
    for (char const* suffix : { "-wal", "-shm", "-journal" }) {
        auto const companion = path.string() + suffix;
        if (::chmod(companion.c_str(), 0600) != 0 && errno != ENOENT)
            return std::unexpected(fmt::format("failed to protect {}: {}", companion, std::strerror(errno)));
    }
    return {};
}

// On success the caller owns the handle and must close it; each failure path closes it here. The
// address of refusals stays registered with the connection, so it must outlive the handle.
std::expected<sqlite3*, std::string> open_database(std::filesystem::path const& path, Refusals& refusals)
{
    if (auto kept = keep_private(path); !kept)
        return std::unexpected(kept.error());
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code != SQLITE_OK) {
        // A failed open still hands back a handle in most cases, which holds the error text and
        // has to be closed. It is null when SQLite had no memory for it; then the text comes from
        // the code alone, and closing null does nothing.
        auto text = db ? database_error(db) : fmt::format("error returned from database: (code: {}) {}", code, sqlite3_errstr(code));
        sqlite3_close_v2(db);
        return std::unexpected(text);
    }
    sqlite3_extended_result_codes(db, 1);
    if (auto registered = register_sql_functions(db); !registered) {
        sqlite3_close_v2(db);
        return std::unexpected(registered.error());
    }
    // This switches off the C call sqlite3_load_extension(); the SQL function load_extension() is
    // refused in authorize().
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // Migrations run on this connection too, so they meet the same refusals as the pages'
    // statements.
    sqlite3_set_authorizer(db, authorize, &refusals);
    // The core's own short connections share the file; a lock is waited for.
    sqlite3_busy_timeout(db, k_busy_timeout_ms);
    // Changing the journal mode can need a lock on the file, which is why the busy timeout is set
    // first.
    if (auto wal = exec(db, "PRAGMA journal_mode = WAL;"); !wal) {
        sqlite3_close_v2(db);
        return std::unexpected(wal.error());
    }
    return db;
}

// Migrations ----------------------------------------------------------------

struct Recorded {
    // The digest's raw bytes as sha384() returns them, not hex text.
    std::string checksum;
    bool success { false };
};

// Creates the table when it is missing, so a new database gives an empty map and migrate() applies
// its whole list.
std::expected<std::map<std::int64_t, Recorded>, std::string> recorded_migrations(sqlite3* db)
{
    auto create = fmt::format("CREATE TABLE IF NOT EXISTS {} ("
                              "version INTEGER PRIMARY KEY, "
                              "description TEXT NOT NULL, "
                              "installed_on TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP, "
                              "success BOOLEAN NOT NULL, "
                              "checksum BLOB NOT NULL, "
                              "execution_time BIGINT NOT NULL);",
        k_migrations_table);
    if (auto created = exec(db, create.c_str()); !created)
        return std::unexpected(created.error());

    auto query = fmt::format("SELECT version, checksum, success FROM {} ORDER BY version;", k_migrations_table);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return std::unexpected(database_error(db));
    Statement statement(raw);
    std::map<std::int64_t, Recorded> recorded;
    for (;;) {
        int step = sqlite3_step(raw);
        if (step == SQLITE_DONE)
            break;
        if (step != SQLITE_ROW)
            return std::unexpected(database_error(db));
        auto const* bytes = static_cast<char const*>(sqlite3_column_blob(raw, 1));
        Recorded row;
        // SQLite returns a null pointer for an empty blob; the empty string stands in, with a
        // length of 0.
        row.checksum.assign(bytes ? bytes : "", std::size_t(sqlite3_column_bytes(raw, 1)));
        row.success = sqlite3_column_int(raw, 2) != 0;
        recorded.emplace(sqlite3_column_int64(raw, 0), std::move(row));
    }
    return recorded;
}

// The migration's statements and its bookkeeping row commit together or not
// at all, so a failed migration leaves no trace and runs again next start.
std::expected<void, std::string> apply_migration(sqlite3* db, Migration const& migration, std::string const& checksum)
{
    // The error text is already a string by now, so the ROLLBACK cannot overwrite it. The result
    // of the ROLLBACK is ignored because SQLite ends the transaction by itself after some errors.
    auto failed = [&](std::string const& error) -> std::expected<void, std::string> {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return std::unexpected(fmt::format("migration {} ({}) failed: {}", migration.version, migration.description, error));
    };
    // IMMEDIATE takes the write lock at once, so waiting for another connection happens here and
    // not halfway through the migration. If it fails there is no transaction to roll back.
    if (auto begun = exec(db, "BEGIN IMMEDIATE;"); !begun)
        return std::unexpected(fmt::format("migration {} ({}) failed: {}", migration.version, migration.description, begun.error()));
    auto started = std::chrono::steady_clock::now();
    // The text may hold several statements but no transaction control of its own: a BEGIN fails
    // inside this transaction, and a COMMIT would end it early.
    if (auto ran = exec(db, migration.sql.c_str()); !ran)
        return failed(ran.error());
    // In nanoseconds, and for the migration's own statements only, without the bookkeeping row and
    // the commit.
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);

    // success is fixed to TRUE because the row becomes visible only if the whole transaction
    // commits; installed_on takes its default.
    auto insert = fmt::format("INSERT INTO {} (version, description, success, checksum, execution_time) VALUES (?1, ?2, TRUE, ?3, ?4);",
        k_migrations_table);
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, insert.c_str(), -1, &raw, nullptr) != SQLITE_OK)
        return failed(database_error(db));
    Statement statement(raw);
    sqlite3_bind_int64(raw, 1, migration.version);
    sqlite3_bind_text(raw, 2, migration.description.data(), int(migration.description.size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(raw, 3, checksum.data(), int(checksum.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(raw, 4, elapsed.count());
    if (sqlite3_step(raw) != SQLITE_DONE)
        return failed(database_error(db));
    // Finalizes the insert, so no statement of ours is open on the connection when the transaction
    // commits.
    statement.reset();
    // A COMMIT that fails, for example on a lock, can leave the transaction open, so this path
    // rolls back as well.
    if (auto committed = exec(db, "COMMIT;"); !committed)
        return failed(committed.error());
    return {};
}

// Takes the list by value because it sorts it. Each migration commits by itself, so when a later
// one fails the earlier ones stay applied and the next start goes on from there.
std::expected<void, std::string> migrate(sqlite3* db, std::vector<Migration> migrations)
{
    std::ranges::stable_sort(migrations, {}, &Migration::version);
    // After sorting, equal versions are neighbours. The check comes before the database is
    // touched, so a faulty list changes nothing.
    for (std::size_t i = 1; i < migrations.size(); ++i) {
        if (migrations[i].version == migrations[i - 1].version)
            return std::unexpected(fmt::format("migration {} is listed twice", migrations[i].version));
    }
    auto recorded = recorded_migrations(db);
    if (!recorded)
        return std::unexpected(recorded.error());
    for (auto const& migration : migrations) {
        auto checksum = sha384(migration.sql);
        auto it = recorded->find(migration.version);
        // With 1 and 2 recorded and 1, 2 and 3 listed, only 3 runs; 1 and 2 are just compared. A
        // recorded version that is no longer listed is ignored.
        if (it == recorded->end()) {
            if (auto applied = apply_migration(db, migration, checksum); !applied)
                return applied;
            continue;
        }
        if (!it->second.success)
            return std::unexpected(fmt::format("migration {} is partially applied", migration.version));
        // The checksum covers the SQL text byte by byte, so even a changed blank or comment in an
        // applied migration stops the start. A change to the schema needs a new version.
        if (it->second.checksum != checksum)
            return std::unexpected(fmt::format("migration {} was previously applied but has been modified", migration.version));
    }
    return {};
}

// Statements ----------------------------------------------------------------

enum class Collect {
    // Each result row becomes a JSON object, and changes are not reported.
    Rows,
    // Result rows are stepped over and dropped; the answer holds the change count and the last row
    // id.
    Changes,
};

// "$3", "?3", ":3" and "@3" take values[2]; a bare "?" takes its position.
std::expected<void, std::string> bind_values(sqlite3* db, sqlite3_stmt* statement, Json const& values)
{
    // SQLite returns the largest index, not the number of parameters. With only "?3" it is 3, and
    // indexes 1 and 2 have no name, so they take values by position.
    int count = sqlite3_bind_parameter_count(statement);
    for (int index = 1; index <= count; ++index) {
        char const* raw_name = sqlite3_bind_parameter_name(statement, index);
        std::string name = raw_name ? raw_name : fmt::format("?{}", index);
        std::size_t number = std::size_t(index);
        if (raw_name) {
            std::string_view digits = std::string_view(raw_name).substr(1);
            // At most nine digits, so std::stoul() below cannot overflow or throw.
            bool numeric = !digits.empty() && digits.size() < 10 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
            if (!numeric)
                return std::unexpected(fmt::format("unsupported parameter {}: values bind by number ($1, $2, …)", name));
            // The number in the name decides, not SQLite's index. In "$2, $1" SQLite gives "$2"
            // index 1, which still receives values[1].
            number = std::stoul(std::string(digits));
        }
        // "$0" is refused along with numbers past the end. Surplus values are ignored.
        if (number == 0 || number > values.size())
            return std::unexpected(fmt::format("no value for parameter {}", name));
        auto const& value = values[number - 1];
        int code = SQLITE_OK;
        switch (value.type()) {
        case Json::value_t::null:
            code = sqlite3_bind_null(statement, index);
            break;
        case Json::value_t::boolean:
            code = sqlite3_bind_int(statement, index, value.get<bool>() ? 1 : 0);
            break;
        case Json::value_t::number_integer:
            code = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            // SQLite integers are signed 64-bit. A larger value is bound as a double and can lose
            // its last digits.
            if (value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
                code = sqlite3_bind_int64(statement, index, std::int64_t(value.get<std::uint64_t>()));
            else
                code = sqlite3_bind_double(statement, index, value.get<double>());
            break;
        case Json::value_t::number_float:
            code = sqlite3_bind_double(statement, index, value.get<double>());
            break;
        case Json::value_t::string: {
            auto const& text = value.get_ref<std::string const&>();
            // The explicit length keeps a NUL inside the text, and SQLITE_TRANSIENT makes SQLite
            // take its own copy.
            code = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
            break;
        }
        default:
            return std::unexpected(fmt::format("unsupported value for parameter {}: only null, booleans, numbers and strings bind", name));
        }
        if (code != SQLITE_OK)
            return std::unexpected(database_error(db));
    }
    return {};
}

Json column_value(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return sqlite3_column_int64(statement, column);
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        // The text is fetched before its length, because fetching can convert the value to UTF-8
        // and change the number of bytes.
        auto const* text = reinterpret_cast<char const*>(sqlite3_column_text(statement, column));
        return std::string(text ? text : "", std::size_t(sqlite3_column_bytes(statement, column)));
    }
    case SQLITE_BLOB: {
        auto const* bytes = static_cast<std::uint8_t const*>(sqlite3_column_blob(statement, column));
        auto size = std::size_t(sqlite3_column_bytes(statement, column));
        // The bytes 01 FF become [1, 255]. bind_values() takes no arrays, so a blob read here
        // cannot be bound again in this form.
        Json array = Json::array();
        for (std::size_t i = 0; i < size; ++i)
            array.push_back(bytes[i]);
        return array;
    }
    default:
        return nullptr;
    }
}

// Marks the steps of a statement: only VACUUM attaches anything then.
class Stepping {
public:
    explicit Stepping(Refusals& refusals)
        : m_refusals(refusals)
    {
        m_refusals.stepping = true;
    }
    // Clearing the flag in the destructor covers the early returns in run_query() as well.
    ~Stepping() { m_refusals.stepping = false; }
    // A copy's destructor would clear the flag while the statement is still running.
    Stepping(Stepping const&) = delete;
    Stepping& operator=(Stepping const&) = delete;

private:
    Refusals& m_refusals;
};

// The authorizer's reason when it refused, else the database's own text.
std::string statement_error(sqlite3* db, Refusals& refusals)
{
    if (refusals.last.empty())
        return database_error(db);
    // A page's ATTACH, for example, gives "(code: 23) ATTACH is not allowed", 23 being
    // SQLITE_AUTH.
    auto text = fmt::format("error returned from database: (code: {}) {}", sqlite3_extended_errcode(db), refusals.last);
    refusals.last.clear();
    return text;
}

// Runs every statement of the query with the same values: the rows of all of
// them, or the changes they made.
std::expected<Json, std::string> run_query(
    sqlite3* db, Refusals& refusals, std::string const& query, Json const& values, Collect collect)
{
    // SQLite stops reading at a NUL, so the text after it could never run.
    if (query.find('\0') != std::string::npos)
        return std::unexpected(std::string("the query holds a NUL character"));
    Json rows = Json::array();
    std::int64_t changes = 0;
    char const* rest = query.c_str();
    char const* end = rest + query.size();
    // Each turn compiles one statement and moves rest behind it. No transaction is opened around
    // them: when the third fails, the first two stay committed unless the query began one itself.
    while (rest < end) {
        sqlite3_stmt* raw = nullptr;
        char const* tail = nullptr;
        // A reason may be left from a migration, whose errors do not go through statement_error();
        // it must not explain an error here.
        refusals.last.clear();
        if (sqlite3_prepare_v2(db, rest, int(end - rest), &raw, &tail) != SQLITE_OK)
            return std::unexpected(statement_error(db, refusals));
        Statement statement(raw);
        // Every turn reads some text, or the loop would never end.
        if (!tail || tail <= rest)
            return std::unexpected(fmt::format("the query cannot be read past byte {}", rest - query.c_str()));
        rest = tail;
        if (!raw)
            continue; // only blanks or a comment were left
        // Numbering starts anew in each statement: "$1" in the second one is again the first
        // value, and so is its first bare "?".
        if (auto bound = bind_values(db, raw, values); !bound)
            return std::unexpected(bound.error());
        int columns = sqlite3_column_count(raw);
        // Must come after the prepare: with the flag already set, a page's own ATTACH would pass
        // for VACUUM's.
        Stepping stepping(refusals);
        for (;;) {
            int step = sqlite3_step(raw);
            if (step == SQLITE_DONE)
                break;
            if (step != SQLITE_ROW)
                return std::unexpected(statement_error(db, refusals));
            // The statement still has to be stepped to its end, since INSERT … RETURNING yields
            // rows while it is being executed.
            if (collect != Collect::Rows)
                continue;
            Json row = Json::object();
            // Columns are keyed by name, so of two with the same name the later one stays; an
            // alias in the query keeps both.
            for (int column = 0; column < columns; ++column)
                row[sqlite3_column_name(raw, column)] = column_value(raw, column);
            rows.push_back(std::move(row));
        }
        // SQLite keeps the last change count through a SELECT. Without this test, an UPDATE of 3
        // rows followed by a SELECT would report 6.
        if (!sqlite3_stmt_readonly(raw))
            changes += sqlite3_changes64(db);
    }
    if (collect == Collect::Rows)
        return rows;
    // The row id belongs to the connection, not to this query: if nothing was inserted here, it is
    // that of an earlier insert, or 0 if there was none.
    return Json { { "rowsAffected", changes }, { "lastInsertId", sqlite3_last_insert_rowid(db) } };
}

// One connection per database; its calls run one after the other, off the
// main thread, in the order the pages sent them.
struct Connection : std::enable_shared_from_this<Connection> {
    std::string url;
    std::filesystem::path path;

    std::mutex mutex; // guards db and refusals
    // Null before the first open, after close() and after a failed open; ensure_open() then opens
    // the file.
    sqlite3* db { nullptr };
    Refusals refusals;

    // Kept apart from mutex, so posting a job does not wait for a running query.
    std::mutex queue_mutex;
    std::deque<std::function<void()>> queue;
    // True from the moment a drain() is spawned until it finds the queue empty. At most one runs
    // per connection, which is what keeps the jobs in order.
    bool draining { false };

    ~Connection() { sqlite3_close_v2(db); }

    // The caller holds mutex, except in start(), where no other thread knows the connection yet.
    // After a failure db stays null, so the next call tries again.
    std::expected<sqlite3*, std::string> ensure_open()
    {
        if (db)
            return db;
        auto opened = open_database(path, refusals);
        if (!opened)
            return std::unexpected(opened.error());
        db = *opened;
        return db;
    }

    // Takes mutex itself, so a caller must not hold it. Closing is not final: the next job that
    // needs the database opens it again.
    void close()
    {
        std::lock_guard lock(mutex);
        sqlite3_close_v2(db);
        db = nullptr;
    }

    void post(App const& app, std::function<void()> job)
    {
        {
            std::lock_guard lock(queue_mutex);
            queue.push_back(std::move(job));
            // The running drain() will find the job, because it looks at the queue under the same
            // lock. While job A runs, posting B only queues it; once both are done, posting C
            // spawns a new drain().
            if (draining)
                return;
            draining = true;
        }
        // The captured shared_ptr keeps the connection alive until its queue is empty.
        app.spawn([self = shared_from_this()] { self->drain(); });
    }

    void drain()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::lock_guard lock(queue_mutex);
                // Finding the queue empty and clearing the flag happen under one lock. Otherwise a
                // job posted in between would see draining set and be left waiting.
                if (queue.empty()) {
                    draining = false;
                    return;
                }
                job = std::move(queue.front());
                queue.pop_front();
            }
            // An exception that got out would leave draining set with nobody draining, and later
            // jobs on this connection would not run.
            try {
                job();
            } catch (std::exception const& error) {
                std::fprintf(stderr, "sql call failed: %s\n", error.what());
            }
        }
    }
};

} // namespace

// Through GLib, which the process holds anyway: a digest through OpenSSL
// starts its whole provider machinery, a few megabytes kept for the rest of
// the run, for eight short texts at each start.
std::string sha384(std::string_view text)
{
    // Returns the 48 raw bytes of the digest. The length is passed explicitly, so a NUL in the
    // text is hashed like other bytes.
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA384);
    g_checksum_update(checksum, reinterpret_cast<guchar const*>(text.data()), gssize(text.size()));
    std::string digest(g_checksum_type_get_length(G_CHECKSUM_SHA384), '\0');
    gsize size = digest.size();
    g_checksum_get_digest(checksum, reinterpret_cast<guint8*>(digest.data()), &size);
    g_checksum_free(checksum);
    digest.resize(size);
    return digest;
}

struct SqlService::Impl {
    // Keyed by the full url, such as "sqlite:app.db". A preloaded database without an entry opens
    // without migrations, and an entry for a database that is not preloaded is not run.
    MigrationSets migrations;
    // Filled by start() and only read afterwards.
    std::map<std::string, std::shared_ptr<Connection>, std::less<>> connections;
};

SqlService::SqlService(MigrationSets migrations)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->migrations = std::move(migrations);
}

SqlService::~SqlService() = default;

std::expected<void, std::string> SqlService::start(App& app)
{
    auto const* settings = app.context().service_settings("sql");
    // Without settings or a preload list the service still starts, but with no database, so later
    // calls that name one are rejected.
    if (!settings || settings->is_null())
        return {};
    auto preload = settings->is_object() ? settings->find("preload") : settings->end();
    if (preload == settings->end())
        return {};
    if (!preload->is_array())
        return std::unexpected(std::string("the sql preload setting is not a list"));

    for (auto const& entry : *preload) {
        if (!entry.is_string())
            return std::unexpected(std::string("the sql preload setting holds a value that is not a text"));
        auto const& url = entry.get_ref<std::string const&>();
        auto file_name = database_file_name(url);
        if (!file_name)
            return std::unexpected(fmt::format("invalid database url: {}", url));
        // A url listed twice is opened once.
        if (m_impl->connections.contains(url))
            continue;

        auto connection = std::make_shared<Connection>();
        connection->url = url;
        connection->path = app.data_dir() / std::string(*file_name);
        auto opened = connection->ensure_open();
        if (!opened)
            return std::unexpected(fmt::format("failed to open {}: {}", url, opened.error()));
        // Migrations run right here, before the connection enters the map, so the calls handled
        // later find the schema complete. If one fails, the connection is dropped and its
        // destructor closes the database.
        if (auto it = m_impl->migrations.find(url); it != m_impl->migrations.end()) {
            if (auto migrated = migrate(*opened, it->second); !migrated)
                return std::unexpected(fmt::format("failed to migrate {}: {}", url, migrated.error()));
        }
        m_impl->connections.emplace(url, std::move(connection));
    }
    return {};
}

namespace {

// Affects only the wording of the error when the url is not in the map; neither value opens or
// adds a database.
enum class Lookup {
    Load,
    Use,
};

std::expected<std::shared_ptr<Connection>, std::string> find_connection(
    std::map<std::string, std::shared_ptr<Connection>, std::less<>> const& connections, std::string_view url, Lookup lookup)
{
    // Checked before the map, so a malformed url gets a different message from a well-formed one
    // that was not preloaded.
    if (!database_file_name(url))
        return std::unexpected(fmt::format("invalid database url: {}", url));
    auto it = connections.find(url);
    if (it != connections.end())
        return it->second;
    if (lookup == Lookup::Load)
        return std::unexpected(fmt::format("only the preloaded database can be loaded: {}", url));
    return std::unexpected(fmt::format("database not loaded: {}", url));
}

std::expected<Json, std::string> values_arg(Invoke const& call)
{
    auto values = optional_arg<Json>(call, "values");
    if (!values)
        return std::unexpected(values.error());
    // Without values the query runs with an empty list, which suits a query without parameters;
    // one that has some fails in bind_values().
    if (!values->has_value())
        return Json::array();
    if (!(*values)->is_array())
        return std::unexpected(invalid_args_text(command_name_for_errors(call.command), "values", "invalid type: expected a sequence"));
    return std::move(**values);
}

} // namespace

// False means the command is not one of this service's, and call is left untouched. True means it
// was answered here, as argument errors are, or that a queued job will answer.
bool SqlService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    auto const& command = admitted.command;
    auto const& connections = m_impl->connections;
    // Moves the responder out of call, so each path uses this once, after its last direct reject.
    // It is shared because std::function needs a copyable lambda and because several close jobs
    // answer through the same one.
    auto responder = [&call] { return std::make_shared<Responder>(std::move(call.responder)); };

    if (command == "close") {
        auto db = optional_arg<std::string>(call, "db");
        if (!db) {
            call.responder.reject(db.error());
            return true;
        }
        std::vector<std::shared_ptr<Connection>> closing;
        // Without a db every connection is closed.
        if (*db) {
            auto found = find_connection(connections, **db, Lookup::Use);
            if (!found) {
                call.responder.reject(found.error());
                return true;
            }
            closing.push_back(*found);
        } else {
            for (auto const& [_, connection] : connections)
                closing.push_back(connection);
        }
        auto answer = responder();
        // Counts the closes still to come. With two databases the first job brings it to 1 and
        // stays silent, the second brings it to 0 and answers.
        auto pending = std::make_shared<std::size_t>(closing.size());
        // Each connection drains on its own, so two close jobs may finish at the same time.
        auto counter = std::make_shared<std::mutex>();
        // With nothing to close, no job would run and the call would stay unanswered.
        if (closing.empty())
            answer->resolve(true);
        // A close takes its turn in the queue, so calls sent before it finish first.
        for (auto const& connection : closing) {
            connection->post(app, [connection, answer, pending, counter] {
                connection->close();
                std::lock_guard lock(*counter);
                if (--*pending == 0)
                    answer->resolve(true);
            });
        }
        return true;
    }

    if (command != "load" && command != "select" && command != "execute")
        return false;

    auto db = required_arg<std::string>(call, "db");
    if (!db) {
        call.responder.reject(db.error());
        return true;
    }
    auto found = find_connection(connections, *db, command == "load" ? Lookup::Load : Lookup::Use);
    if (!found) {
        call.responder.reject(found.error());
        return true;
    }
    auto connection = *found;

    if (command == "load") {
        // Loading only opens: the migrations ran when the service started.
        connection->post(app, [connection, answer = responder()] {
            std::lock_guard lock(connection->mutex);
            if (auto opened = connection->ensure_open(); !opened)
                return answer->reject(opened.error());
            answer->resolve(connection->url);
        });
        return true;
    }

    auto query = required_arg<std::string>(call, "query");
    if (!query) {
        call.responder.reject(query.error());
        return true;
    }
    auto values = values_arg(call);
    if (!values) {
        call.responder.reject(values.error());
        return true;
    }
    auto collect = command == "select" ? Collect::Rows : Collect::Changes;
    // The job can run after handle() has returned, so it owns the query and the values instead of
    // pointing into call.
    connection->post(app, [connection, query = std::move(*query), values = std::move(*values), collect, answer = responder()] {
        // Held for the whole query, so neither db nor refusals changes under it.
        std::lock_guard lock(connection->mutex);
        // After a close this opens the file again, without repeating the migrations from start().
        auto opened = connection->ensure_open();
        if (!opened)
            return answer->reject(opened.error());
        auto result = run_query(*opened, connection->refusals, query, values, collect);
        if (!result)
            return answer->reject(result.error());
        answer->resolve(std::move(*result));
    });
    return true;
}

} // namespace shell
