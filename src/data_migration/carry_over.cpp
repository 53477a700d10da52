#include "carry_over.hpp"

#include "files.hpp"

#include <database/connection.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <shell/json.hpp>
#include <shell/services/store.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <ranges>
#include <system_error>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvantix {

using data_migration::path_text;
using data_migration::print_err;
using data_migration::print_out;

namespace fs = std::filesystem;

namespace {

constexpr char k_status_store[] = "migration-status.json";
// Left in the data folder by a start-up carry-over that copied nothing: the
// folder then holds only what the program made itself, and the next start
// tries the carry-over again instead of protecting it.
constexpr char k_retry_marker[] = ".carry-over-pending";

bool present(fs::path const& path)
{
    std::error_code error;
    return fs::exists(path, error);
}

// Whether the database the program made since a carry-over that copied
// nothing already holds a prompt or a run of the user's. A database that
// cannot be read counts as holding some: a retry must never replace it.
bool holds_user_rows(fs::path const& database)
{
    if (!present(database))
        return false;
    // Opening a FIFO would wait for ever; no such file is a database of ours.
    std::error_code error;
    if (!fs::is_regular_file(database, error))
        return true;
    auto db = database::Connection::open(database, database::Access::ReadOnly);
    if (!db)
        return true;
    for (std::string_view table : { "prompts", "prompt_runs" }) {
        database::Statement exists(db->get(),
            "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
        if (!exists)
            return true;
        exists.bind_text(1, table);
        int rc = exists.step();
        if (rc == SQLITE_DONE)
            continue;
        if (rc != SQLITE_ROW)
            return true;
        database::Statement rows(db->get(), fmt::format("SELECT 1 FROM {} LIMIT 1", table));
        if (!rows)
            return true;
        rc = rows.step();
        if (rc != SQLITE_DONE)
            return true;
    }
    return false;
}

// Anything at the path counts, a dangling link included; a path that cannot
// be looked at counts too, since what it may hide is to be protected.
bool anything_at(fs::path const& path)
{
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

std::string os_error_text(int error)
{
    return std::error_code(error, std::system_category()).message();
}

void remove_database_files(std::string const& path)
{
    for (auto const* suffix : { "", "-journal", "-wal", "-shm" })
        ::unlink((path + suffix).c_str());
}

std::expected<std::string, std::string> temporary_beside(fs::path const& destination)
{
    std::string temporary = destination.string() + ".tmp-XXXXXX";
    int fd = ::mkstemp(temporary.data());
    if (fd < 0)
        return std::unexpected(os_error_text(errno));
    ::close(fd);
    return temporary;
}

// Copies a regular file, opened without blocking: a FIFO or a device in the
// former folder is refused, never waited on or read without end. A database
// has no bound of size: it is copied, not read into memory, and a long
// history takes gigabytes.
std::expected<void, std::string> copy_regular_file(fs::path const& source, fs::path const& destination)
{
    int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (from < 0)
        return std::unexpected(os_error_text(errno));
    struct Close {
        int fd;
        ~Close() { ::close(fd); }
    } close_from { from };
    struct stat info {};
    if (::fstat(from, &info) != 0)
        return std::unexpected(os_error_text(errno));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::string("not a regular file"));
    int to = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (to < 0)
        return std::unexpected(os_error_text(errno));
    Close close_to { to };
    std::array<char, 1 << 16> buffer {};
    for (;;) {
        auto got = ::read(from, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(os_error_text(errno));
        if (got == 0)
            return {};
        for (ssize_t sent = 0; sent < got;) {
            auto wrote = ::write(to, buffer.data() + sent, std::size_t(got - sent));
            if (wrote < 0 && errno == EINTR)
                continue;
            if (wrote < 0)
                return std::unexpected(os_error_text(errno));
            sent += wrote;
        }
    }
}

std::expected<void, std::string> back_up_database(std::string const& source, std::string const& target)
{
    auto from = database::Connection::open(source, database::Access::ReadWrite);
    if (!from)
        return std::unexpected(from.error());
    auto to = database::Connection::open(target, database::Access::ReadWrite);
    if (!to)
        return std::unexpected(to.error());
    sqlite3_backup* backup = sqlite3_backup_init(to->get(), "main", from->get(), "main");
    if (!backup)
        return std::unexpected(to->error_text());
    int rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return std::unexpected(std::string(sqlite3_errstr(rc)));
    return {};
}

// The former database is staged in our folder with its log or journal, so
// that opening it touches nothing of the former folder; the online backup of
// the staged copy then carries committed write-ahead-log content along, which
// a byte copy of the main file alone would lose.
std::expected<std::uintmax_t, std::string> copy_database(fs::path const& source, fs::path const& destination)
{
    auto staging = temporary_beside(destination);
    if (!staging)
        return std::unexpected(staging.error());
    auto target = temporary_beside(destination);
    if (!target) {
        remove_database_files(*staging);
        return std::unexpected(target.error());
    }
    auto fail = [&](std::string error) -> std::expected<std::uintmax_t, std::string> {
        remove_database_files(*staging);
        remove_database_files(*target);
        return std::unexpected(std::move(error));
    };
    if (auto copied = copy_regular_file(source, *staging); !copied)
        return fail(copied.error());
    for (auto const* suffix : { "-wal", "-journal" }) {
        fs::path side = source.string() + suffix;
        if (!present(side))
            continue;
        if (auto copied = copy_regular_file(side, *staging + suffix); !copied)
            return fail(copied.error());
    }
    if (auto copied = back_up_database(*staging, *target); !copied)
        return fail(copied.error());
    remove_database_files(*staging);
    std::error_code error;
    auto size = fs::file_size(*target, error);
    if (error)
        return fail(error.message());
    // A log left beside a database that a start made itself belongs to that
    // file; opened with the copy, it would be replayed into it.
    for (auto const* suffix : { "-wal", "-shm", "-journal" })
        ::unlink((destination.string() + suffix).c_str());
    if (::rename(target->c_str(), destination.c_str()) != 0)
        return fail(os_error_text(errno));
    return size;
}

// Through a temporary file renamed into place, so a failed copy never leaves
// a partial file that a later call would take for an existing destination.
// Answers the number of bytes copied.
std::expected<std::uintmax_t, std::string> copy_entry(fs::path const& source, fs::path const& destination, bool database)
{
    if (database)
        return copy_database(source, destination);
    auto bytes = data_migration::read_store_bytes(source);
    if (!bytes)
        return std::unexpected(bytes.error());
    if (auto written = data_migration::write_file_atomically(destination, *bytes); !written)
        return std::unexpected(written.error());
    return bytes->size();
}

bool is_database(FileToMigrate const& entry)
{
    return entry.source.ends_with(".db");
}

// The main window starts its onboarding again for a carried-over user.
void reset_onboarding(fs::path const& settings)
{
    auto bytes = data_migration::read_store_bytes(settings);
    if (!bytes)
        return;
    // Bounded as the store reads its files: a deeper file is damaged, and
    // writing one out again would recurse once per level.
    auto read = shell::read_json(*bytes, shell::k_max_store_depth);
    if (!read || !read->is_object())
        return;
    // nlohmann::json keeps its keys in a std::map: ascending byte order.
    nlohmann::json document = *read;
    document["onboarding"] = { { "completed", false }, { "currentStep", "welcome" } };
    std::string text;
    try {
        text = document.dump(2);
    } catch (nlohmann::json::exception const&) {
        return;
    }
    if (auto written = data_migration::write_file_atomically(settings, text); !written) {
        print_err("Failed to reset onboarding in settings.json: " + written.error());
        return;
    }
    print_out("Reset onboarding in migrated settings.json");
}

void print_listing(fs::path const& folder)
{
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error)
        return;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error)
            return;
        print_out("  - " + path_text(it->path()));
    }
}

std::string list_text(std::vector<std::string> const& entries)
{
    std::string text = "[";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text += ", ";
        text += data_migration::quoted_literal(entries[i]);
    }
    return text + "]";
}

} // namespace

shell::Json MigrationCheck::to_json() const
{
    return {
        { "migration_needed", migration_needed },
        { "old_data_exists", old_data_exists },
        { "already_migrated", already_migrated },
        { "old_data_dir", old_data_dir ? shell::Json(*old_data_dir) : shell::Json(nullptr) },
    };
}

shell::Json MigrationResult::to_json() const
{
    return {
        { "success", success },
        { "files_migrated", files_migrated },
        { "files_skipped", files_skipped },
        { "errors", errors },
    };
}

bool run_early_migration()
{
    print_out("=== Checking for early migration ===");
    auto base = data_migration::known_data_folder();
    if (!base) {
        print_out("Could not determine old data directory");
        return false;
    }
    auto const former = *base / k_former_identifier;
    auto const data = *base / k_data_identifier;
    print_out("Old dir: " + path_text(former));
    print_out("New dir: " + path_text(data));

    if (!present(former)) {
        print_out("Old directory does not exist, no migration needed");
        return false;
    }
    bool retrying = present(data / k_retry_marker);
    // The user may have worked in the new folder since: then it is theirs.
    if (retrying && holds_user_rows(data / "morvantix.db")) {
        ::unlink((data / k_retry_marker).c_str());
        retrying = false;
    }
    if (anything_at(data) && !retrying) {
        print_out("New directory already exists, skipping migration to protect existing data");
        return false;
    }
    bool significant = std::ranges::any_of(FILES_TO_MIGRATE | std::views::take(3),
        [&](FileToMigrate const& entry) { return present(former / entry.source); });
    if (!significant) {
        print_out("Old directory has no significant data to migrate");
        return false;
    }

    if (retrying)
        print_out("The last start copied nothing; trying again");
    print_out("=== Performing early migration ===");
    std::error_code error;
    fs::create_directories(data, error);
    if (error) {
        print_err("Failed to create new directory: " + error.message());
        return false;
    }

    int count = 0;
    bool settings_copied = false;
    for (auto const& entry : FILES_TO_MIGRATE) {
        auto source = former / entry.source;
        if (!present(source))
            continue;
        auto copied = copy_entry(source, data / entry.destination, is_database(entry));
        if (!copied) {
            print_err(fmt::format("Failed to copy {}: {}", entry.source, copied.error()));
            continue;
        }
        print_out(fmt::format("Migrated: {} ({} bytes)", entry.source, *copied));
        ++count;
        settings_copied = settings_copied || entry.destination == "settings.json";
    }

    // Only a carried-over settings.json: on a second try the folder may hold one the program wrote.
    if (settings_copied)
        reset_onboarding(data / "settings.json");
    // The services create the folder later in this start anyway, so the mark
    // is what lets the next start try again.
    if (count == 0 && !data_migration::write_file_atomically(data / k_retry_marker, ""))
        fs::remove(data, error);
    if (count > 0)
        ::unlink((data / k_retry_marker).c_str());

    print_out(fmt::format("=== Early migration complete: {} files migrated ===", count));
    return count > 0;
}

bool is_migration_complete(shell::App& app)
{
    auto store = data_migration::stores_of(app)->get(k_status_store);
    if (!store)
        return false;
    auto value = (*store)->get("migration_complete");
    return value && value->is_boolean() && value->get<bool>();
}

std::expected<void, std::string> mark_migration_complete(shell::App& app, bool was_skipped)
{
    // A damaged status file has been moved aside by now; the new one replaces nothing.
    auto store = data_migration::stores_of(app)->get(k_status_store);
    if (!store)
        return std::unexpected("Failed to open migration status store: " + store.error());
    (*store)->set("migration_complete", true);
    (*store)->set("was_skipped", was_skipped);
    (*store)->set("completed_at", format_completed_at(std::chrono::system_clock::now()));
    if (auto saved = (*store)->save(); !saved)
        return std::unexpected("Failed to save migration status: " + saved.error());
    // Decided on request: the start-up step no longer tries again by itself.
    ::unlink((app.data_dir() / k_retry_marker).c_str());
    return {};
}

std::string format_completed_at(std::chrono::system_clock::time_point moment)
{
    using namespace std::chrono;
    auto const nanos = floor<nanoseconds>(moment);
    auto const day = floor<days>(nanos);
    year_month_day const date { day };
    hh_mm_ss const clock { nanos - day };
    auto const fraction = clock.subseconds().count();
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
        clock.minutes().count(), clock.seconds().count());
    if (fraction != 0) {
        if (fraction % 1'000'000 == 0)
            text += fmt::format(".{:03}", fraction / 1'000'000);
        else if (fraction % 1'000 == 0)
            text += fmt::format(".{:06}", fraction / 1'000);
        else
            text += fmt::format(".{:09}", fraction);
    }
    return text + "+00:00";
}

void check_migration_needed(shell::App& app, shell::Invoke& call)
{
    MigrationCheck check;
    if (is_migration_complete(app)) {
        check.already_migrated = true;
        return call.responder.resolve(check.to_json());
    }
    auto base = data_migration::known_data_folder();
    if (!base || !present(*base / k_former_identifier))
        return call.responder.resolve(check.to_json());
    auto const former = *base / k_former_identifier;
    bool found = std::ranges::any_of(FILES_TO_MIGRATE, [&](FileToMigrate const& entry) { return present(former / entry.source); });
    check.migration_needed = found;
    check.old_data_exists = found;
    check.old_data_dir = path_text(former);
    call.responder.resolve(check.to_json());
}

void perform_data_migration(shell::App& app, shell::Invoke& call)
{
    print_out("=== Starting data migration ===");
    auto base = data_migration::known_data_folder();
    if (!base)
        return call.responder.reject("Could not determine old data directory");
    auto const former = *base / k_former_identifier;
    print_out("Old data directory: " + path_text(former));
    if (!present(former)) {
        print_out("ERROR: Old data directory does not exist!");
        return call.responder.reject("Old data directory does not exist");
    }
    auto const data = app.data_dir();
    print_out("New data directory: " + path_text(data));
    std::error_code error;
    fs::create_directories(data, error);
    if (error)
        return call.responder.reject("Failed to create new app data dir: " + error.message());
    print_out("Created new data directory (or it already exists)");

    print_out("Files in old directory:");
    print_listing(former);

    MigrationResult result;
    for (auto const& entry : FILES_TO_MIGRATE) {
        auto source = former / entry.source;
        auto destination = data / entry.destination;
        print_out(fmt::format("Checking: {} -> {}", path_text(source), path_text(destination)));
        if (!present(source)) {
            print_out("  Source does not exist, skipping");
            continue;
        }
        if (anything_at(destination)) {
            print_out("  Destination already exists, skipping");
            result.files_skipped.push_back(fmt::format("{} (destination exists)", entry.source));
            continue;
        }
        auto copied = copy_entry(source, destination, is_database(entry));
        if (!copied) {
            auto text = fmt::format("Failed to copy {}: {}", entry.source, copied.error());
            print_err("  ERROR: " + text);
            result.errors.push_back(std::move(text));
            continue;
        }
        result.files_migrated.emplace_back(entry.source);
        print_out(fmt::format("  SUCCESS: Copied {} bytes", *copied));
    }

    print_out("Migration summary:");
    print_out("  Files migrated: " + list_text(result.files_migrated));
    print_out("  Files skipped: " + list_text(result.files_skipped));
    print_out("  Errors: " + list_text(result.errors));

    // Only a carry-over that worked is recorded, so a failed one can be asked for again.
    bool copied = result.errors.empty() || !result.files_migrated.empty();
    if (auto marked = copied ? mark_migration_complete(app, false) : std::expected<void, std::string> {}; !marked) {
        auto text = "Warning: Failed to mark migration complete: " + marked.error();
        print_out(text);
        result.errors.push_back(std::move(text));
    }

    print_out("Verifying new directory contents:");
    print_listing(data);

    result.success = result.errors.empty() || !result.files_migrated.empty();
    print_out(fmt::format("=== Migration complete, success: {} ===", result.success));
    call.responder.resolve(result.to_json());
}

void skip_migration(shell::App& app, shell::Invoke& call)
{
    if (auto marked = mark_migration_complete(app, true); !marked)
        return call.responder.reject(marked.error());
    call.responder.resolve(nullptr);
}

} // namespace morvantix
