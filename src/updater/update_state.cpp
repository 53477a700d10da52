/*
 * Keeps the found update and the time of the last check in the update store, and reads the beta
 * switch from the settings store. Each function opens its store through the running store service,
 * and the writers change one key and then save, returning the result of the save. Readers treat a
 * malformed record like a missing one, so damaged data leads to a fresh check or a repeated notice
 * instead of an error.
 */
#include "update_state.hpp"

#include <debug_logger/console.hpp>
#include <shell/services/store.hpp>

#include <limits>

namespace morvantix {

namespace {

std::expected<std::shared_ptr<shell::Store>, std::string> open_store(shell::App& app, std::string_view name)
{
    auto stores = app.state<shell::Stores>();
    if (!stores)
        return std::unexpected(std::string("the store service is not running"));
    return stores->get(name);
}

std::expected<std::shared_ptr<shell::Store>, std::string> update_store(shell::App& app)
{
    auto store = open_store(app, k_update_store);
    if (!store)
        return std::unexpected("Failed to load update store: " + store.error());
    return store;
}

// None stands both for no record and for one that update_info_from_json refuses.
std::optional<UpdateInfo> stored_update(shell::Store const& store)
{
    auto value = store.get("AVAILABLE_UPDATE");
    if (!value)
        return std::nullopt;
    return update_info_from_json(*value);
}

// A text field: missing and null are none; any other type makes the record unreadable.
bool read_optional_text(shell::Json const& object, char const* key, std::optional<std::string>& out)
{
    // The result tells whether the field is readable, not whether it is present; for missing and
    // null, out keeps its value.
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return true;
    if (!found->is_string())
        return false;
    out = found->get<std::string>();
    return true;
}

shell::Json optional_json(std::optional<std::string> const& text)
{
    return text ? shell::Json(*text) : shell::Json(nullptr);
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b)
{
    // Overflow with a negative b means the true difference is too large, so it becomes the
    // maximum; otherwise it is too small and becomes the minimum. For example, 0 minus the lowest
    // 64-bit value gives the maximum.
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return result;
}

} // namespace

shell::Json update_info_json(UpdateInfo const& info)
{
    shell::Json json = shell::Json::object();
    json["version"] = info.version;
    json["body"] = optional_json(info.body);
    json["date"] = optional_json(info.date);
    json["channel"] = optional_json(info.channel);
    return json;
}

std::optional<UpdateInfo> update_info_from_json(shell::Json const& value)
{
    if (!value.is_object())
        return std::nullopt;
    auto version = value.find("version");
    if (version == value.end() || !version->is_string())
        return std::nullopt;
    UpdateInfo info;
    info.version = version->get<std::string>();
    if (!read_optional_text(value, "body", info.body) || !read_optional_text(value, "date", info.date)
        || !read_optional_text(value, "channel", info.channel))
        return std::nullopt;
    return info;
}

std::int64_t unix_millis(std::chrono::system_clock::time_point now)
{
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The clamp keeps stored times from being negative when the clock stands before 1970.
    return millis < 0 ? 0 : std::int64_t(millis);
}

// Compares version and channel as plain text with the stored record. 2.1.0 seen on stable is new
// again on beta, and a record without a channel never matches. If the store cannot be opened the
// update counts as new, so a notice is repeated rather than lost.
bool is_new_update(shell::App& app, std::string const& version, std::string const& channel)
{
    auto store = update_store(app);
    if (!store)
        return true;
    auto stored = stored_update(**store);
    if (!stored)
        return true;
    return !(stored->version == version && stored->channel && *stored->channel == channel);
}

std::expected<void, std::string> store_update_info(shell::App& app, UpdateInfo const& info)
{
    auto store = update_store(app);
    if (!store)
        return std::unexpected(store.error());
    (*store)->set("AVAILABLE_UPDATE", update_info_json(info));
    return (*store)->save();
}

std::expected<void, std::string> clear_update_info(shell::App& app)
{
    auto store = update_store(app);
    if (!store)
        return std::unexpected(store.error());
    (*store)->remove("AVAILABLE_UPDATE");
    return (*store)->save();
}

// None means due now, and an unopened store or an unusable time gives the same answer, so bad
// state cannot hold checks back.
std::optional<std::uint64_t> time_until_next_check(shell::App& app, std::chrono::system_clock::time_point now)
{
    auto store = update_store(app);
    if (!store)
        return std::nullopt;
    auto last = (*store)->get("LAST_CHECK_TIME");
    // Only a JSON integer within the signed 64-bit range counts.
    if (!last || !(last->is_number_integer()))
        return std::nullopt;
    std::int64_t last_ms = 0;
    if (last->is_number_unsigned()) {
        // Larger values would turn negative in the cast to signed, so they are treated as
        // unusable.
        auto value = last->get<std::uint64_t>();
        if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        last_ms = std::int64_t(value);
    } else {
        last_ms = last->get<std::int64_t>();
    }
    // A last check in the future, as after the clock was set back, gives a negative difference
    // that the cast turns into a huge number, so the check is due at once: 1,000 minus 5,000
    // becomes 2^64 - 4,000. One hour after a check, 86,400,000 - 3,600,000 = 82,800,000 ms remain.
    auto elapsed = std::uint64_t(saturating_sub(unix_millis(now), last_ms));
    if (elapsed >= k_check_interval_ms)
        return std::nullopt;
    return k_check_interval_ms - elapsed;
}

std::expected<void, std::string> set_last_check_time(shell::App& app, std::chrono::system_clock::time_point now)
{
    auto store = update_store(app);
    if (!store)
        return std::unexpected(store.error());
    (*store)->set("LAST_CHECK_TIME", unix_millis(now));
    return (*store)->save();
}

bool is_beta_channel_enabled(shell::App& app)
{
    auto store = open_store(app, "settings.json");
    if (!store) {
        print_err("Failed to read settings store: Failed to load settings store: " + store.error());
        return false;
    }
    auto value = (*store)->get("BETA_CHANNEL_ENABLED");
    // Only the JSON value true switches beta on; a missing key, the number 1 or the text "true"
    // leave the program on stable, as does a store that fails to open.
    return value && value->is_boolean() && value->get<bool>();
}

void get_available_update(shell::App& app, shell::Invoke& call)
{
    auto store = update_store(app);
    if (!store) {
        call.responder.reject(store.error());
        return;
    }
    // Answers from the store without asking the server; no record or an unreadable one resolves to
    // null.
    auto stored = stored_update(**store);
    call.responder.resolve(stored ? update_info_json(*stored) : shell::Json(nullptr));
}

} // namespace morvantix
