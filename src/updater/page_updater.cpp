/*
 * Serves the page's two updater commands: one checks for a release, the other downloads and
 * installs it. A check keeps the release in a shared ledger and gives the page an id and some
 * descriptive fields, so the page must check first and then install by that id. The release, and
 * whether an older version may be installed, come from the ledger and not from the page. A
 * separate mutex admits one install at a time. Outcomes go back through the call's responder,
 * progress through a channel the page passes in.
 */
#include "page_updater.hpp"
#include "package.hpp"
#include "release.hpp"

#include <app/dispatcher.hpp>

#include <shell/args.hpp>
#include <shell/guarded.hpp>
#include <shell/http_client.hpp>
#include <shell/services/process.hpp>
#include <shell/text.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <mutex>

namespace morvantix {

namespace {

// A release a check offered, and which versions that check took: only the
// check that allowed downgrades may install an older package.
struct Offer {
    Release release;
    Versions versions;
};

// The releases that checks offered, by id; the oldest are forgotten.
class OfferedReleases {
public:
    static constexpr std::size_t k_kept = 8;

    std::uint64_t add(Offer offer)
    {
        return m_ledger.with([&](Ledger& ledger) {
            auto id = ++ledger.last;
            ledger.releases.emplace(id, std::move(offer));
            // Ids grow from 1 and the map is sorted by them, so begin() is the oldest offer:
            // adding the ninth drops id 1.
            while (ledger.releases.size() > k_kept)
                ledger.releases.erase(ledger.releases.begin());
            return id;
        });
    }
    std::optional<Offer> find(std::uint64_t id) const
    {
        // The offer is copied out under the guard, so an install keeps its release even if later
        // checks push it out of the ledger.
        return m_ledger.with([&](Ledger const& ledger) {
            auto found = ledger.releases.find(id);
            return found == ledger.releases.end() ? std::nullopt : std::optional<Offer>(found->second);
        });
    }
    // One install at a time.
    std::mutex installing;

private:
    struct Ledger {
        std::uint64_t last { 0 };
        std::map<std::uint64_t, Offer> releases;
    };
    shell::Guarded<Ledger> m_ledger;
};

std::filesystem::path install_root(shell::App const& app)
{
    return app.data_dir() / k_install_folder;
}

std::shared_ptr<OfferedReleases> offered(shell::App& app)
{
    app.manage(std::make_shared<OfferedReleases>());
    return app.state<OfferedReleases>();
}

// The channel among the extra headers ({name: value} or [[name, value], …]); "stable" without one.
std::expected<std::string, std::string> channel_of(shell::Json const* headers)
{
    std::string channel = "stable";
    if (!headers || headers->is_null())
        return channel;
    auto take = [&](std::string const& name, shell::Json const& value) -> bool {
        if (!value.is_string() || !shell::http::is_valid_header_value(value.get<std::string>()))
            return false;
        // Other headers must be valid too but are otherwise ignored. The name is matched in any
        // case, and when the channel is given more than once the last one wins.
        if (shell::text::equals_ignoring_case(name, "X-Channel"))
            channel = value.get<std::string>();
        return true;
    };
    // Once `valid` is false, the && keeps `take` from running again. For pairs, the array and size
    // tests must come before pair[0] and pair[1] are read.
    bool valid = true;
    if (headers->is_object()) {
        for (auto const& [name, value] : headers->items())
            valid = valid && take(name, value);
    } else if (headers->is_array()) {
        for (auto const& pair : *headers)
            valid = valid && pair.is_array() && pair.size() == 2 && pair[0].is_string() && take(pair[0].get<std::string>(), pair[1]);
    } else {
        valid = false;
    }
    if (!valid)
        return std::unexpected(std::string("the extra request headers are malformed"));
    return channel;
}

void check(shell::App& app, shell::Invoke& call)
{
    auto allow = shell::optional_arg<bool>(call, "allowDowngrades");
    if (!allow)
        return call.responder.reject(allow.error());
    auto headers = shell::optional_arg<shell::Json>(call, "headers");
    if (!headers)
        return call.responder.reject(headers.error());
    auto channel = channel_of(*headers ? &**headers : nullptr);
    if (!channel)
        return call.responder.reject(channel.error());
    auto config = updater_config(app);
    if (!config)
        return call.responder.reject(config.error());
    bool allows_older = allow->value_or(false);
    auto release = fetch_release(*config, *channel, allows_older);
    if (!release)
        return call.responder.reject(release.error());
    if (!*release)
        return call.responder.resolve(nullptr);
    shell::Json answer = shell::Json::object();
    answer["version"] = (*release)->version;
    answer["currentVersion"] = config->current_version;
    // A missing date or missing notes are sent as null, so the page finds the same fields in
    // either case.
    answer["date"] = (*release)->date ? shell::Json(*(*release)->date) : shell::Json(nullptr);
    answer["body"] = (*release)->notes ? shell::Json(*(*release)->notes) : shell::Json(nullptr);
    // This must stay the last use of the release, because it is moved into the ledger here. The
    // downgrade choice is stored with it, so a later install follows the check that made the
    // offer.
    answer["rid"] = offered(app)->add({ std::move(**release), allows_older ? Versions::Any : Versions::Newer });
    call.responder.resolve(std::move(answer));
}

void download_and_install(shell::App& app, shell::Invoke& call)
{
    auto rid = shell::required_arg<std::uint64_t>(call, "rid");
    if (!rid)
        return call.responder.reject(rid.error());
    auto events_channel = shell::required_arg<shell::Channel>(call, "onEvent");
    if (!events_channel)
        return call.responder.reject(events_channel.error());
    auto releases = offered(app);
    auto offer = releases->find(*rid);
    if (!offer)
        return call.responder.reject("no release offered under this id; check for updates first");
    // try_to_lock turns a second install away at once instead of letting it wait. The lock is held
    // until this function returns, so it covers the download as well.
    std::unique_lock lock(releases->installing, std::try_to_lock);
    if (!lock.owns_lock())
        return call.responder.reject("an update is being installed already");
    auto config = updater_config(app);
    if (!config)
        return call.responder.reject(config.error());
    // The key is parsed before the install starts, so a malformed one is refused before a
    // download.
    auto key = shell::parse_minisign_public_key(config->pubkey_base64);
    if (!key)
        return call.responder.reject(key.error());
    // The callbacks capture events_channel by reference, so they must not be called after this
    // function has returned.
    DownloadEvents events {
        [&](std::optional<std::uint64_t> length) {
            shell::Json data = shell::Json::object();
            // Without an announced length the field is left out, so the page has to cope with a
            // download of unknown size.
            if (length)
                data["contentLength"] = *length;
            events_channel->send({ { "event", "Started" }, { "data", data } });
        },
        [&](std::uint64_t chunk) { events_channel->send({ { "event", "Progress" }, { "data", { { "chunkLength", chunk } } } }); },
        [&] { events_channel->send({ { "event", "Finished" } }); },
    };
    InstallLayout layout { install_root(app) };
    SignedFor signed_for { app.context().config.identity.main_binary_name, config->current_version, offer->versions };
    auto launcher = install_update(layout, offer->release, *key, signed_for, config->transport, events);
    if (!launcher)
        return call.responder.reject(launcher.error());
    // The restart target is set only after a successful install, and skipped when the app holds
    // none.
    if (auto target = app.state<shell::RestartTarget>())
        target->set(launcher->string());
    call.responder.resolve(nullptr);
}

// Both wait on the network or the disk, so both run as tasks.
constexpr std::array k_commands {
    CommandEntry { "check", Runs::Task, check },
    CommandEntry { "download_and_install", Runs::Task, download_and_install },
};

} // namespace

void tidy_install_folder(shell::App& app)
{
    // Uses the same install_root as download_and_install, so both work on one folder.
    remove_interrupted_installs(install_root(app));
}

bool handle_updater_command(shell::App& app, shell::AdmittedCall const& admitted, shell::Invoke& call)
{
    return dispatch(k_commands, admitted.command, app, call);
}

} // namespace morvantix
