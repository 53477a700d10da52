#include "sql_statements.hpp"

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
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>

namespace shell {

namespace {

using sql::database_error;
using sql::Refusals;
using sql::Statement;

constexpr int k_busy_timeout_ms = 5000;

// The file name of "sqlite:NAME", when NAME stays inside the data folder and
// is no store file's.
std::optional<std::string_view> database_file_name(std::string_view url)
{
    constexpr std::string_view prefix = "sqlite:";
    if (!url.starts_with(prefix))
        return std::nullopt;
    auto name = url.substr(prefix.size());
    if (!is_plain_file_name(name) || is_store_file_name(name))
        return std::nullopt;
    return name;
}

std::expected<void, std::string> exec(sqlite3* db, char const* sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(database_error(db));
    return {};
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
    if (::chmod(path.parent_path().c_str(), 0700) != 0)
        return std::unexpected(fmt::format("failed to protect the data folder: {}", std::strerror(errno)));
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(fmt::format("failed to create the database file: {}", std::strerror(errno)));
    int const protected_file = ::fchmod(fd, 0600);
    ::close(fd);
    if (protected_file != 0)
        return std::unexpected(fmt::format("failed to protect the database file: {}", std::strerror(errno)));
    for (char const* suffix : { "-wal", "-shm", "-journal" }) {
        auto const companion = path.string() + suffix;
        if (::chmod(companion.c_str(), 0600) != 0 && errno != ENOENT)
            return std::unexpected(fmt::format("failed to protect {}: {}", companion, std::strerror(errno)));
    }
    return {};
}

enum class Role {
    Writer, // makes the file, and runs every statement that may change it
    Reader, // runs plain reads only, each in a snapshot of its own
};

// Every connection of the service, the writer and each reader, is opened
// here, so each gets the same limits, authorizer and functions.
std::expected<sqlite3*, std::string> open_connection(std::filesystem::path const& path, Role role, Refusals& refusals)
{
    if (role == Role::Writer) {
        if (auto kept = keep_private(path); !kept)
            return std::unexpected(kept.error());
    }
    int const flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX | (role == Role::Writer ? SQLITE_OPEN_CREATE : 0);
    sqlite3* db = nullptr;
    int code = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (code != SQLITE_OK) {
        auto text = db ? database_error(db) : fmt::format("error returned from database: (code: {}) {}", code, sqlite3_errstr(code));
        sqlite3_close_v2(db);
        return std::unexpected(text);
    }
    sqlite3_extended_result_codes(db, 1);
    if (auto registered = register_sql_functions(db); !registered) {
        sqlite3_close_v2(db);
        return std::unexpected(registered.error());
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    sqlite3_set_authorizer(db, sql::authorize, &refusals);
    // No value SQLite makes for a statement may be larger than its whole answer.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, int(k_max_statement_bytes));
    // The core's own short connections share the file; a lock is waited for.
    sqlite3_busy_timeout(db, k_busy_timeout_ms);
    auto mode = exec(db, role == Role::Writer ? "PRAGMA journal_mode = WAL;" : "PRAGMA query_only = 1;");
    if (!mode) {
        sqlite3_close_v2(db);
        return std::unexpected(mode.error());
    }
    return db;
}

// Migrations ----------------------------------------------------------------

struct Recorded {
    std::string checksum;
    bool success { false };
};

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
    auto failed = [&](std::string const& error) -> std::expected<void, std::string> {
        sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
        return std::unexpected(fmt::format("migration {} ({}) failed: {}", migration.version, migration.description, error));
    };
    if (auto begun = exec(db, "BEGIN IMMEDIATE;"); !begun)
        return std::unexpected(fmt::format("migration {} ({}) failed: {}", migration.version, migration.description, begun.error()));
    auto started = std::chrono::steady_clock::now();
    if (auto ran = exec(db, migration.sql.c_str()); !ran)
        return failed(ran.error());
    auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started);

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
    statement.reset();
    if (auto committed = exec(db, "COMMIT;"); !committed)
        return failed(committed.error());
    return {};
}

std::expected<void, std::string> migrate(sqlite3* db, std::vector<Migration> migrations)
{
    std::ranges::stable_sort(migrations, {}, &Migration::version);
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
        if (it == recorded->end()) {
            if (auto applied = apply_migration(db, migration, checksum); !applied)
                return applied;
            continue;
        }
        if (!it->second.success)
            return std::unexpected(fmt::format("migration {} is partially applied", migration.version));
        if (it->second.checksum != checksum)
            return std::unexpected(fmt::format("migration {} was previously applied but has been modified", migration.version));
    }
    return {};
}

// Connections ---------------------------------------------------------------

struct Job;

// One connection and the thread that uses it at a time.
struct Lane {
    explicit Lane(Role r = Role::Reader)
        : role(r)
    {
    }
    ~Lane() { sqlite3_close_v2(db); }
    Lane(Lane const&) = delete;
    Lane& operator=(Lane const&) = delete;

    std::expected<sqlite3*, std::string> open(std::filesystem::path const& path)
    {
        if (db)
            return db;
        auto opened = open_connection(path, role, refusals);
        if (!opened)
            return std::unexpected(opened.error());
        db = *opened;
        return db;
    }

    void close()
    {
        sqlite3_close_v2(db);
        db = nullptr;
    }

    Role const role;
    // Used by the lane's own task only, or by an exclusive job while every lane is idle.
    sqlite3* db { nullptr };
    Refusals refusals;
    // Under the database's lock.
    std::shared_ptr<Job> job; // given to this lane and not finished yet
    bool running { false };          // a task is serving this lane
};

enum class Access {
    Read,      // may run on a reader, beside other reads and a write
    Write,     // runs on the writer, after everything sent before it
    Exclusive, // runs on the writer once no lane has anything (close)
};

enum class Stage {
    Waiting, // in the queue, on no lane
    Taken,   // on a lane; a read that has no snapshot yet still holds back the writes after it
    Reading, // a read that holds its snapshot: what is sent after it may go ahead
};

class Database;

struct Job {
    Access access { Access::Write };
    Stage stage { Stage::Waiting };
    std::shared_ptr<Responder> answer; // none for a job that nobody waits for
    std::function<void(Database&, Lane&, Job&)> run;
};

// One database: a writer and k_sql_readers readers, and the calls in the
// order they came. A read goes to a free reader once every write sent before
// it is done; a write goes to the writer once everything sent before it is
// done or reading in its snapshot. So every answer is what running the calls
// one after the other would give, while a long read holds up only what must
// wait for it.
class Database : public std::enable_shared_from_this<Database> {
public:
    Database(std::string url, std::filesystem::path path, std::weak_ptr<detail::Core> core)
        : m_url(std::move(url))
        , m_path(std::move(path))
        , m_core(std::move(core))
    {
    }

    std::string const& url() const { return m_url; }
    std::filesystem::path const& path() const { return m_path; }
    // The writer's connection, for the migrations before any call runs.
    Lane& writer() { return m_writer; }

    void submit(std::shared_ptr<Job> job)
    {
        std::vector<Lane*> start;
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(job));
            start = dispatch();
        }
        launch(start);
    }

    // A read holds its snapshot now.
    void reading(Job& job)
    {
        std::vector<Lane*> start;
        {
            std::lock_guard lock(m_mutex);
            job.stage = Stage::Reading;
            std::erase_if(m_pending, [&](auto const& pending) { return pending.get() == &job; });
            start = dispatch();
        }
        launch(start);
    }

    // A read that a reader may not run goes to the writer, in its place.
    void to_writer(Job& job)
    {
        std::lock_guard lock(m_mutex);
        job.access = Access::Write;
        job.stage = Stage::Waiting;
    }

    // Every lane's connection; only from an exclusive job.
    void close_all()
    {
        m_writer.close();
        for (auto& reader : m_readers)
            reader.close();
    }

private:
    // Under the lock: gives waiting jobs to free lanes; answers the lanes
    // that need a task.
    std::vector<Lane*> dispatch()
    {
        std::vector<Lane*> start;
        auto give = [&](Lane& lane, std::shared_ptr<Job> const& job) {
            lane.job = job;
            job->stage = Stage::Taken;
            if (!lane.running) {
                lane.running = true;
                start.push_back(&lane);
            }
        };
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            auto const& job = *it;
            if (job->access == Access::Read) {
                if (job->stage != Stage::Waiting)
                    continue;
                auto idle = std::ranges::find_if(m_readers, [](Lane const& lane) { return !lane.job; });
                if (idle == m_readers.end())
                    break;
                give(*idle, job);
                continue;
            }
            if (it != m_pending.begin() || job->stage != Stage::Waiting || m_writer.job)
                break;
            bool const readers_idle = std::ranges::none_of(m_readers, [](Lane const& lane) { return bool(lane.job); });
            if (job->access == Access::Write || readers_idle)
                give(m_writer, job);
            break;
        }
        return start;
    }

    void launch(std::vector<Lane*> const& lanes)
    {
        if (lanes.empty())
            return;
        auto core = m_core.lock();
        if (!core)
            return;
        for (auto* lane : lanes)
            App(core).spawn([self = shared_from_this(), lane] { self->serve(*lane); });
    }

    // The lane's task: runs what the lane is given until it is given nothing.
    void serve(Lane& lane)
    {
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(m_mutex);
            job = lane.job;
            if (!job)
                lane.running = false;
        }
        while (job) {
            // Work for a peer that went is dropped.
            if (!job->answer || job->answer->wanted()) {
                try {
                    job->run(*this, lane, *job);
                } catch (std::exception const& error) {
                    std::fprintf(stderr, "sql call failed: %s\n", error.what());
                }
            }
            std::vector<Lane*> start;
            {
                std::lock_guard lock(m_mutex);
                lane.job = nullptr;
                // A read handed to the writer waits again in its place; anything else is done.
                if (job->stage != Stage::Waiting)
                    std::erase_if(m_pending, [&](auto const& pending) { return pending == job; });
                start = dispatch();
                job = lane.job;
                if (!job)
                    lane.running = false;
            }
            launch(start);
        }
    }

    std::string const m_url;
    std::filesystem::path const m_path;
    std::weak_ptr<detail::Core> const m_core;

    std::mutex m_mutex;
    std::deque<std::shared_ptr<Job>> m_pending; // in the order the calls came; a read leaves once it reads
    Lane m_writer { Role::Writer };
    std::array<Lane, k_sql_readers> m_readers;
};

// A select or execute: on the writer as it always ran; on a reader inside
// one read transaction, so its statements share one snapshot.
void run_statements(Database& database, Lane& lane, Job& job, std::string const& query, Json const& values, sql::Collect collect)
{
    auto& answer = *job.answer;
    auto db = lane.open(database.path());
    if (!db)
        return answer.reject(db.error());
    if (lane.role == Role::Writer) {
        auto result = sql::run_query(*db, lane.refusals, query, values, collect);
        if (!result)
            return answer.reject(result.error());
        return answer.resolve(std::move(*result));
    }
    auto statements = sql::prepare_plain_reads(*db, lane.refusals, query);
    if (!statements)
        return database.to_writer(job);
    // The snapshot is taken here, before the first statement steps: a write
    // sent after this read may commit at once without the read seeing it.
    if (auto begun = exec(*db, "BEGIN; PRAGMA schema_version;"); !begun)
        return answer.reject(begun.error());
    // However the read ends, the reader leaves its transaction.
    struct EndRead {
        sqlite3* db;
        std::vector<Statement>& statements;
        ~EndRead()
        {
            statements.clear();
            sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
        }
    } end_read { *db, *statements };
    database.reading(job);
    auto rows = sql::read_rows(*db, lane.refusals, *statements, values);
    if (!rows)
        return answer.reject(rows.error());
    answer.resolve(std::move(*rows));
}

} // namespace

// Through GLib, which the process holds anyway: a digest through OpenSSL
// starts its whole provider machinery, a few megabytes kept for the rest of
// the run, for eight short texts at each start.
std::string sha384(std::string_view text)
{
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
    MigrationSets migrations;
    // Filled by start() and only read afterwards.
    std::map<std::string, std::shared_ptr<Database>, std::less<>> databases;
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
        if (m_impl->databases.contains(url))
            continue;

        auto database = std::make_shared<Database>(url, app.data_dir() / std::string(*file_name), app.core());
        auto opened = database->writer().open(database->path());
        if (!opened)
            return std::unexpected(fmt::format("failed to open {}: {}", url, opened.error()));
        if (auto it = m_impl->migrations.find(url); it != m_impl->migrations.end()) {
            if (auto migrated = migrate(*opened, it->second); !migrated)
                return std::unexpected(fmt::format("failed to migrate {}: {}", url, migrated.error()));
        }
        m_impl->databases.emplace(url, std::move(database));
    }
    return {};
}

namespace {

enum class Lookup {
    Load,
    Use,
};

std::expected<std::shared_ptr<Database>, std::string> find_database(
    std::map<std::string, std::shared_ptr<Database>, std::less<>> const& databases, std::string_view url, Lookup lookup)
{
    if (!database_file_name(url))
        return std::unexpected(fmt::format("invalid database url: {}", url));
    auto it = databases.find(url);
    if (it != databases.end())
        return it->second;
    if (lookup == Lookup::Load)
        return std::unexpected(fmt::format("only the preloaded database can be loaded: {}", url));
    return std::unexpected(fmt::format("database not loaded: {}", url));
}

std::shared_ptr<Job> job(Access access, std::shared_ptr<Responder> answer, std::function<void(Database&, Lane&, Job&)> run)
{
    auto made = std::make_shared<Job>();
    made->access = access;
    made->answer = std::move(answer);
    made->run = std::move(run);
    return made;
}

std::expected<Json, std::string> values_arg(Invoke const& call)
{
    auto values = optional_arg<Json>(call, "values");
    if (!values)
        return std::unexpected(values.error());
    if (!values->has_value())
        return Json::array();
    if (!(*values)->is_array())
        return std::unexpected(invalid_args_text(command_name_for_errors(call.command), "values", "invalid type: expected a sequence"));
    return std::move(**values);
}

} // namespace

bool SqlService::handle(App&, AdmittedCall const& admitted, Invoke& call)
{
    auto const& command = admitted.command;
    auto const& databases = m_impl->databases;
    auto responder = [&call] { return std::make_shared<Responder>(std::move(call.responder)); };

    if (command == "close") {
        auto db = optional_arg<std::string>(call, "db");
        if (!db) {
            call.responder.reject(db.error());
            return true;
        }
        std::vector<std::shared_ptr<Database>> closing;
        if (*db) {
            auto found = find_database(databases, **db, Lookup::Use);
            if (!found) {
                call.responder.reject(found.error());
                return true;
            }
            closing.push_back(*found);
        } else {
            for (auto const& [_, database] : databases)
                closing.push_back(database);
        }
        auto answer = responder();
        if (closing.empty())
            answer->resolve(true);
        auto left = std::make_shared<std::atomic<std::size_t>>(closing.size());
        for (auto const& database : closing) {
            // The next call opens again.
            database->submit(job(Access::Exclusive, nullptr, [answer, left](Database& closed, Lane&, Job&) {
                closed.close_all();
                if (left->fetch_sub(1) == 1)
                    answer->resolve(true);
            }));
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
    auto found = find_database(databases, *db, command == "load" ? Lookup::Load : Lookup::Use);
    if (!found) {
        call.responder.reject(found.error());
        return true;
    }
    auto database = *found;

    if (command == "load") {
        // Loading only opens: the migrations ran when the service started.
        database->submit(job(Access::Write, responder(), [](Database& loaded, Lane& lane, Job& job) {
            if (auto opened = lane.open(loaded.path()); !opened)
                return job.answer->reject(opened.error());
            job.answer->resolve(loaded.url());
        }));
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
    // A select may read beside the writer; an execute always writes.
    auto collect = command == "select" ? sql::Collect::Rows : sql::Collect::Changes;
    auto access = command == "select" ? Access::Read : Access::Write;
    database->submit(job(access, responder(),
        [query = std::move(*query), values = std::move(*values), collect](Database& database, Lane& lane, Job& job) {
            run_statements(database, lane, job, query, values, collect);
        }));
    return true;
}

} // namespace shell
