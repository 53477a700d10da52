/*
 * Runs one update check from channel choice to notification, and answers the page commands that
 * start a check or set the tray's update item. A check resolves the channel, builds the
 * configuration and fetches the release; only after a successful fetch does it touch the stored
 * state, the tray and the windows. Errors up to that point are returned to the caller, while later
 * failures to save or to update the tray are only logged, so the result still reaches the windows.
 */
#include "update_check.hpp"
#include "release.hpp"

#include <debug_logger/console.hpp>
#include <tray/tray.hpp>
#include <shell/args.hpp>
#include <shell/http_client.hpp>

namespace morvantix {

std::string resolve_channel(shell::App& app, std::optional<std::string> const& channel_override)
{
    if (channel_override)
        return *channel_override == "beta" ? "beta" : "stable";
    return is_beta_channel_enabled(app) ? "beta" : "stable";
}

std::expected<std::optional<UpdateInfo>, std::string> run_update_check(shell::App& app, UpdateCheckOptions const& options,
    WallClock const& now)
{
    auto channel = resolve_channel(app, options.channel_override);
    print_out("Checking for updates on " + channel + " channel (silent: " + (options.silent ? "true" : "false") + ")");
    if (!shell::http::is_valid_header_value(channel))
        return std::unexpected("Failed to set header: invalid header value for X-Channel");
    auto config = updater_config(app);
    if (!config)
        return std::unexpected("Failed to build updater: " + config.error());
    auto release = fetch_release(*config, channel, options.allow_downgrades);
    if (!release)
        return std::unexpected("Update check failed: " + release.error());

    // A failed fetch has already returned, so it leaves the old time in place and the next check
    // stays due as before.
    if (auto recorded = set_last_check_time(app, now()); !recorded)
        print_err("Failed to update last check time: " + recorded.error());

    // Dropping the stored record also means that the same version counts as new if it is offered
    // again later.
    if (!*release) {
        print_out("No updates available");
        if (auto cleared = clear_update_info(app); !cleared)
            print_err("Failed to clear update info: " + cleared.error());
        if (auto tray = set_tray_update_version(app, std::nullopt); !tray)
            print_err("Failed to clear tray menu update indicator: " + tray.error());
        app.emit("update-cleared");
        return std::optional<UpdateInfo> {};
    }

    auto const& found = **release;
    print_out("Found update: " + found.version + " (current date: "
        + (found.date ? "Some(\"" + *found.date + "\")" : std::string("None")) + ")");
    UpdateInfo info { found.version, found.notes, found.date, channel };
    // Must run before store_update_info: afterwards the stored record would match this very
    // release and isNew would be false.
    bool fresh = is_new_update(app, info.version, channel);
    if (auto stored = store_update_info(app, info); !stored)
        print_err("Failed to save update info: " + stored.error());
    if (auto tray = set_tray_update_version(app, info.version); !tray)
        print_err("Failed to update tray menu: " + tray.error());
    shell::Json payload = shell::Json::object();
    payload["update"] = update_info_json(info);
    payload["isNew"] = fresh;
    app.emit("update-available", std::move(payload));
    return std::optional<UpdateInfo> { std::move(info) };
}

void check_for_updates(shell::App& app, shell::Invoke& call)
{
    auto channel_override = shell::optional_arg<std::string>(call, "channelOverride");
    if (!channel_override) {
        call.responder.reject(channel_override.error());
        return;
    }
    auto allow = shell::optional_arg<bool>(call, "allowDowngrades");
    if (!allow) {
        call.responder.reject(allow.error());
        return;
    }
    // The page gets its answer only once the whole check has finished, and the events go out to
    // the windows as well. A missing allowDowngrades counts as false.
    auto result = run_update_check(app, UpdateCheckOptions { false, *channel_override, allow->value_or(false) });
    if (!result) {
        call.responder.reject(result.error());
        return;
    }
    call.responder.resolve(*result ? update_info_json(**result) : shell::Json(nullptr));
}

void set_update_available(shell::App& app, shell::Invoke& call)
{
    auto version = shell::optional_arg<std::string>(call, "version");
    if (!version) {
        call.responder.reject(version.error());
        return;
    }
    // Changes the tray alone; the stored record stays as it is and no event is sent. Without a
    // version the update item is cleared.
    if (auto tray = set_tray_update_version(app, *version); !tray) {
        call.responder.reject(tray.error());
        return;
    }
    call.responder.resolve(nullptr);
}

} // namespace morvantix
