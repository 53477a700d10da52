#include "command_table.hpp"
#include "sql_migrations.hpp"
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
// files the mode of the database. What stands at its path and is no regular
// file (a FIFO would hold the start) is no database.
std::expected<void, sql::DatabaseFailure> keep_private(std::filesystem::path const& path)
{
    namespace fs = std::filesystem;
    auto failed = [](std::string text, bool replaceable = false) {
        return std::unexpected(sql::DatabaseFailure { std::move(text), replaceable });
    };
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return failed(fmt::format("failed to create the data folder: {}", error.message()));
    if (::chmod(path.parent_path().c_str(), 0700) != 0)
        return failed(fmt::format("failed to protect the data folder: {}", std::strerror(errno)));
    int const fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0 && errno == EISDIR)
        return failed("the database file is a folder", true);
    if (fd < 0)
        return failed(fmt::format("failed to create the database file: {}", std::strerror(errno)));
    struct stat info {};
    int const examined = ::fstat(fd, &info);
    int const protected_file = examined == 0 && S_ISREG(info.st_mode) ? ::fchmod(fd, 0600) : 0;
    int const error_number = errno;
    ::close(fd);
    if (examined != 0)
        return failed(fmt::format("failed to examine the database file: {}", std::strerror(error_number)));
    if (!S_ISREG(info.st_mode))
        return failed("the database file is not a regular file", true);
    if (protected_file != 0)
        return failed(fmt::format("failed to protect the database file: {}", std::strerror(error_number)));
    for (char const* suffix : { "-wal", "-shm", "-journal" }) {
        auto const companion = path.string() + suffix;
        if (::chmod(companion.c_str(), 0600) != 0 && errno != ENOENT)
            return failed(fmt::format("failed to protect {}: {}", companion, std::strerror(errno)));
    }
    return {};
}

enum class Role {
    Writer, // makes the file, and runs every statement that may change it
    Reader, // runs plain reads only, each in a snapshot of its own
};

// Every connection of the service, the writer and each reader, is opened
// here, so each gets the same limits, authorizer and functions.
std::expected<sqlite3*, sql::DatabaseFailure> open_connection(std::filesystem::path const& path, Role role, Refusals& refusals)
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
        return std::unexpected(sql::DatabaseFailure { text, sql::is_content_failure(code) });
    }
    sqlite3_extended_result_codes(db, 1);
    if (auto registered = register_sql_functions(db); !registered) {
        sqlite3_close_v2(db);
        return std::unexpected(sql::DatabaseFailure { registered.error() });
    }
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // No statement may corrupt the file on purpose (writable_schema, shadow
    // tables, raw pages), hand out or take native pointers, or reach the
    // code of a virtual-table module but json_each, with which the pages
    // reorder the prompts.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, nullptr);
    static char const* k_kept_modules[] = { "json_each", nullptr };
    sqlite3_drop_modules(db, k_kept_modules);
    sqlite3_set_authorizer(db, sql::authorize, &refusals);
    // No value SQLite makes for a statement may be larger than its whole answer.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, int(k_max_statement_bytes));
    // The core's own short connections share the file; a lock is waited for.
    sqlite3_busy_timeout(db, k_busy_timeout_ms);
    auto mode = exec(db, role == Role::Writer ? "PRAGMA journal_mode = WAL;" : "PRAGMA query_only = 1;");
    if (!mode) {
        // A file that is no database fails here, at its first read.
        sql::DatabaseFailure failure { mode.error(), sql::is_content_failure(sqlite3_extended_errcode(db)) };
        sqlite3_close_v2(db);
        return std::unexpected(std::move(failure));
    }
    return db;
}

// Connections ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// How often, in virtual-machine steps, a running statement looks at its
// budget and its page: some tens of microseconds apart.
constexpr int k_progress_steps = 1000;

// The page a call came from: its transport's peer where the transport names
// one (a bridge connection), else its window.
struct Page {
    std::optional<Responder::Interest> peer;
    std::string window;

    bool same(Page const& other) const
    {
        if (window != other.window || peer.has_value() != other.peer.has_value())
            return false;
        std::owner_less<> before;
        return !peer || (!before(*peer, *other.peer) && !before(*other.peer, *peer));
    }
};

// A page's statement under way on a lane: stopped once it runs past its
// budget, or once nobody waits for its answer.
struct Watch {
    Responder const* answer { nullptr }; // none while the lane runs the service's own statements
    Clock::time_point deadline {};
};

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

    std::expected<sqlite3*, sql::DatabaseFailure> open(std::filesystem::path const& path)
    {
        if (db)
            return db;
        auto opened = open_connection(path, role, refusals);
        if (!opened)
            return std::unexpected(opened.error());
        db = *opened;
        sqlite3_progress_handler(db, k_progress_steps, stop_when_due, this);
        return db;
    }

    void close()
    {
        sqlite3_close_v2(db);
        db = nullptr;
    }

    static int stop_when_due(void* data)
    {
        auto& lane = *static_cast<Lane*>(data);
        auto const& watch = lane.watch;
        if (!watch.answer)
            return 0;
        if (!watch.answer->wanted()) {
            lane.refusals.last = "the page that sent the statement is gone";
            return 1;
        }
        if (Clock::now() < watch.deadline)
            return 0;
        lane.refusals.last = budget_text(lane.budget);
        return 1;
    }

    static std::string budget_text(std::chrono::milliseconds budget)
    {
        return fmt::format("the statement ran longer than {} s, the most one statement may run", double(budget.count()) / 1000);
    }

    Role const role;
    // Used by the lane's own task only.
    sqlite3* db { nullptr };
    Refusals refusals;
    Watch watch;
    std::chrono::milliseconds budget { k_sql_statement_budget };
    // Under the database's lock.
    std::shared_ptr<Job> job; // given to this lane and not finished yet
    bool running { false };   // a task is serving this lane
    bool closing { false };   // the connection closes before the lane's next job
};

// The lane watches the page's statements while this lives.
class Watched {
public:
    Watched(Lane& lane, Responder const& answer)
        : m_lane(lane)
    {
        m_lane.watch = Watch { &answer, Clock::now() + lane.budget };
    }
    ~Watched() { m_lane.watch = Watch {}; }
    Watched(Watched const&) = delete;
    Watched& operator=(Watched const&) = delete;

private:
    Lane& m_lane;
};

enum class Access {
    Read,  // may run on a reader, beside other reads and a write
    Write, // runs on the writer, after everything its page sent before it
};

enum class Stage {
    Waiting, // in the queue, on no lane
    Taken,   // on a lane; a read that has no snapshot yet still holds back its page's writes after it
    Reading, // a read that holds its snapshot: what its page sends after it may go ahead
};

class Database;

struct Job {
    Access access { Access::Write };
    Stage stage { Stage::Waiting };
    Page page;
    std::shared_ptr<Responder> answer;
    std::function<void(Database&, Lane&, Job&)> run;
};

// One database: a writer and k_sql_readers readers, and the calls in the
// order they came. A read goes to a free reader once every write its page
// sent before it is done; a write goes to the writer once everything its page
// sent before it is done or reading in its snapshot. So every page's answers
// are what running its calls one after the other would give, while a long
// read holds up neither the short reads nor the writes sent after it, and a
// page's statements hold up another page's only where they share the one
// writer. No page takes every reader: another page's read always finds one.
class Database : public std::enable_shared_from_this<Database> {
public:
    static constexpr std::size_t k_readers_per_page = k_sql_readers - 1;

    Database(std::string url, std::filesystem::path path, std::weak_ptr<detail::Core> core, std::chrono::milliseconds budget)
        : m_url(std::move(url))
        , m_path(std::move(path))
        , m_core(std::move(core))
    {
        m_writer.budget = budget;
        for (auto& reader : m_readers)
            reader.budget = budget;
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

    // Every lane closes its connection once its statement in progress is
    // done; the next call opens again.
    void close_connections()
    {
        std::vector<Lane*> start;
        {
            std::lock_guard lock(m_mutex);
            for (auto* lane : lanes()) {
                lane->closing = true;
                if (!lane->running) {
                    lane->running = true;
                    start.push_back(lane);
                }
            }
        }
        launch(start);
    }

private:
    std::array<Lane*, k_sql_readers + 1> lanes()
    {
        std::array<Lane*, k_sql_readers + 1> all {};
        all[0] = &m_writer;
        for (std::size_t i = 0; i < k_sql_readers; ++i)
            all[i + 1] = &m_readers[i];
        return all;
    }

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
        // What each page holds: readers, and jobs sent before the one looked at.
        struct Held {
            Page const* page;
            std::size_t readers { 0 };
            bool earlier { false };       // a job still waiting or without its snapshot
            bool earlier_write { false }; // among them a write
        };
        std::vector<Held> held;
        auto held_by = [&](Page const& page) -> Held& {
            auto found = std::ranges::find_if(held, [&](Held const& h) { return h.page->same(page); });
            if (found != held.end())
                return *found;
            return held.emplace_back(Held { &page });
        };
        for (auto const& reader : m_readers) {
            if (reader.job)
                ++held_by(reader.job->page).readers;
        }
        for (auto const& job : m_pending) {
            auto idle = std::ranges::find_if(m_readers, [](Lane const& lane) { return !lane.job; });
            if (idle == m_readers.end() && m_writer.job)
                break;
            auto& page = held_by(job->page);
            bool const waiting = job->stage == Stage::Waiting;
            if (job->access == Access::Read) {
                if (waiting && !page.earlier_write && page.readers < k_readers_per_page && idle != m_readers.end()) {
                    give(*idle, job);
                    ++page.readers;
                }
                page.earlier = true;
                continue;
            }
            if (waiting && !page.earlier && !m_writer.job)
                give(m_writer, job);
            page.earlier = page.earlier_write = true;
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
        for (;;) {
            std::shared_ptr<Job> job;
            bool closing = false;
            {
                std::lock_guard lock(m_mutex);
                job = lane.job;
                closing = std::exchange(lane.closing, false);
                if (!job && !closing) {
                    lane.running = false;
                    return;
                }
            }
            if (closing)
                lane.close();
            if (!job)
                continue;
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
        return answer.reject(db.error().text);
    if (lane.role == Role::Writer) {
        std::expected<Json, std::string> result;
        {
            Watched watched(lane, answer);
            result = sql::run_query(*db, lane.refusals, query, values, collect);
        }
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
    std::expected<Json, std::string> rows;
    {
        Watched watched(lane, answer);
        rows = sql::read_rows(*db, lane.refusals, *statements, values, collect);
    }
    if (!rows)
        return answer.reject(rows.error());
    answer.resolve(std::move(*rows));
}

// The preloaded databases by URL.
using Databases = std::map<std::string, std::shared_ptr<Database>, std::less<>>;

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

namespace {

// The database opened on its writer and brought up to the latest migration;
// the failure text names the URL.
std::expected<void, sql::DatabaseFailure> open_and_migrate(Database& database, std::string const& url,
    std::vector<Migration> const& migrations)
{
    auto opened = database.writer().open(database.path());
    if (!opened)
        return std::unexpected(sql::DatabaseFailure { fmt::format("failed to open {}: {}", url, opened.error().text),
            opened.error().replaceable });
    if (migrations.empty())
        return {};
    if (auto migrated = sql::migrate(*opened, migrations); !migrated)
        return std::unexpected(sql::DatabaseFailure { fmt::format("failed to migrate {}: {}", url, migrated.error().text),
            migrated.error().replaceable });
    return {};
}

} // namespace

struct SqlService::Impl {
    MigrationSets migrations;
    SqlLimits limits;
    // Filled by start() and only read afterwards.
    Databases databases;
};

SqlService::SqlService(MigrationSets migrations, SqlLimits limits)
    : m_impl(std::make_shared<Impl>())
{
    m_impl->migrations = std::move(migrations);
    m_impl->limits = limits;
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

        auto database = std::make_shared<Database>(url, app.data_dir() / std::string(*file_name), app.core(),
            m_impl->limits.statement_budget);
        auto found = m_impl->migrations.find(url);
        auto migrations = found == m_impl->migrations.end() ? std::vector<Migration> {} : found->second;
        auto ready = open_and_migrate(*database, url, migrations);
        if (!ready && ready.error().replaceable) {
            database->writer().close();
            auto moved = sql::move_database_aside(database->path());
            if (!moved)
                return std::unexpected(fmt::format("{}; {}", ready.error().text, moved.error()));
            std::fprintf(stderr, "sql: %s cannot be brought up to date (%s); it was moved to %s and a new database was made\n",
                std::string(*file_name).c_str(), ready.error().text.c_str(), moved->c_str());
            ready = open_and_migrate(*database, url, migrations);
        }
        if (!ready)
            return std::unexpected(ready.error().text);
        m_impl->databases.emplace(url, std::move(database));
    }
    return {};
}

namespace {

enum class Lookup {
    Load,
    Use,
};

std::expected<std::shared_ptr<Database>, std::string> find_database(Databases const& databases, std::string_view url,
    Lookup lookup)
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

std::shared_ptr<Job> job(Access access, Invoke& call, std::function<void(Database&, Lane&, Job&)> run)
{
    auto made = std::make_shared<Job>();
    made->access = access;
    made->page = Page { call.responder.interest(), call.window_label };
    made->answer = std::make_shared<Responder>(std::move(call.responder));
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

namespace {

using Command = detail::ServiceCommand<Databases const*>;
using detail::Runs;

void close_databases(Databases const* databases, App&, AdmittedCall const&, Invoke& call)
{
    auto db = optional_arg<std::string>(call, "db");
    if (!db)
        return call.responder.reject(db.error());
    std::vector<std::shared_ptr<Database>> closing;
    if (*db) {
        auto found = find_database(*databases, **db, Lookup::Use);
        if (!found)
            return call.responder.reject(found.error());
        closing.push_back(*found);
    } else {
        for (auto const& [_, database] : *databases)
            closing.push_back(database);
    }
    for (auto const& database : closing)
        database->close_connections();
    call.responder.resolve(true);
}

// The database the call's "db" names.
std::shared_ptr<Database> database_arg(Databases const& databases, Lookup lookup, Invoke& call)
{
    auto db = required_arg<std::string>(call, "db");
    if (!db) {
        call.responder.reject(db.error());
        return nullptr;
    }
    auto found = find_database(databases, *db, lookup);
    if (!found) {
        call.responder.reject(found.error());
        return nullptr;
    }
    return *found;
}

void load(Databases const* databases, App&, AdmittedCall const&, Invoke& call)
{
    auto database = database_arg(*databases, Lookup::Load, call);
    if (!database)
        return;
    // Loading only opens: the migrations ran when the service started.
    database->submit(job(Access::Write, call, [](Database& loaded, Lane& lane, Job& job) {
        if (auto opened = lane.open(loaded.path()); !opened)
            return job.answer->reject(opened.error().text);
        job.answer->resolve(loaded.url());
    }));
}

// A select may read beside the writer, and so may an execute that only
// reads: it then holds up no write.
template<sql::Collect collect>
void run(Databases const* databases, App&, AdmittedCall const&, Invoke& call)
{
    auto database = database_arg(*databases, Lookup::Use, call);
    if (!database)
        return;
    auto query = required_arg<std::string>(call, "query");
    if (!query)
        return call.responder.reject(query.error());
    auto values = values_arg(call);
    if (!values)
        return call.responder.reject(values.error());
    auto access = collect == sql::Collect::Rows || sql::reads_first(*query) ? Access::Read : Access::Write;
    database->submit(job(access, call,
        [query = std::move(*query), values = std::move(*values)](Database& database, Lane& lane, Job& job) {
            run_statements(database, lane, job, query, values, collect);
        }));
}

// The statements run on the database's own lanes, never on the main thread.
constexpr std::array k_commands {
    Command { "load", Runs::Inline, load },
    Command { "select", Runs::Inline, run<sql::Collect::Rows> },
    Command { "execute", Runs::Inline, run<sql::Collect::Changes> },
    Command { "close", Runs::Inline, close_databases },
};

} // namespace

bool SqlService::handle(App& app, AdmittedCall const& admitted, Invoke& call)
{
    return detail::dispatch(k_commands, &m_impl->databases, app, admitted, call);
}

} // namespace shell
