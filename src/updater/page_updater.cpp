#include "page_updater.hpp"
#include "package.hpp"
#include "release.hpp"

#include <shell/args.hpp>
#include <shell/guarded.hpp>
#include <shell/http_client.hpp>
#include <shell/services/process.hpp>
#include <shell/text.hpp>

#include <algorithm>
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
            while (ledger.releases.size() > k_kept)
                ledger.releases.erase(ledger.releases.begin());
            return id;
        });
    }
    std::optional<Offer> find(std::uint64_t id) const
    {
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
        if (shell::text::equals_ignoring_case(name, "X-Channel"))
            channel = value.get<std::string>();
        return true;
    };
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
    if (!allow) {
        call.responder.reject(allow.error());
        return;
    }
    auto headers = shell::optional_arg<shell::Json>(call, "headers");
    if (!headers) {
        call.responder.reject(headers.error());
        return;
    }
    auto channel = channel_of(*headers ? &**headers : nullptr);
    if (!channel) {
        call.responder.reject(channel.error());
        return;
    }
    auto moved = std::make_shared<shell::Invoke>(std::move(call));
    app.spawn([app, moved, channel = *channel, allow = allow->value_or(false)]() mutable {
        auto config = updater_config(app);
        if (!config) {
            moved->responder.reject(config.error());
            return;
        }
        auto release = fetch_release(*config, channel, allow);
        if (!release) {
            moved->responder.reject(release.error());
            return;
        }
        if (!*release) {
            moved->responder.resolve(nullptr);
            return;
        }
        shell::Json answer = shell::Json::object();
        answer["version"] = (*release)->version;
        answer["currentVersion"] = config->current_version;
        answer["date"] = (*release)->date ? shell::Json(*(*release)->date) : shell::Json(nullptr);
        answer["body"] = (*release)->notes ? shell::Json(*(*release)->notes) : shell::Json(nullptr);
        answer["rid"] = offered(app)->add({ std::move(**release), allow ? Versions::Any : Versions::Newer });
        moved->responder.resolve(std::move(answer));
    });
}

void download_and_install(shell::App& app, shell::Invoke& call)
{
    auto rid = shell::required_arg<std::uint64_t>(call, "rid");
    if (!rid) {
        call.responder.reject(rid.error());
        return;
    }
    auto channel = shell::required_arg<shell::Channel>(call, "onEvent");
    if (!channel) {
        call.responder.reject(channel.error());
        return;
    }
    auto offer = offered(app)->find(*rid);
    if (!offer) {
        call.responder.reject("no release offered under this id; check for updates first");
        return;
    }
    auto moved = std::make_shared<shell::Invoke>(std::move(call));
    app.spawn([app, moved, offer = std::move(*offer), events_channel = std::move(*channel)]() mutable {
        auto releases = offered(app);
        std::unique_lock lock(releases->installing, std::try_to_lock);
        if (!lock.owns_lock()) {
            moved->responder.reject("an update is being installed already");
            return;
        }
        auto config = updater_config(app);
        if (!config) {
            moved->responder.reject(config.error());
            return;
        }
        auto key = shell::parse_minisign_public_key(config->pubkey_base64);
        if (!key) {
            moved->responder.reject(key.error());
            return;
        }
        DownloadEvents events {
            [&](std::optional<std::uint64_t> length) {
                shell::Json data = shell::Json::object();
                if (length)
                    data["contentLength"] = *length;
                events_channel.send({ { "event", "Started" }, { "data", data } });
            },
            [&](std::uint64_t chunk) { events_channel.send({ { "event", "Progress" }, { "data", { { "chunkLength", chunk } } } }); },
            [&] { events_channel.send({ { "event", "Finished" } }); },
        };
        InstallLayout layout { install_root(app) };
        SignedFor signed_for { app.context().config.identity.main_binary_name, config->current_version, offer.versions };
        auto launcher = install_update(layout, offer.release, *key, signed_for, config->transport, events);
        if (!launcher) {
            moved->responder.reject(launcher.error());
            return;
        }
        if (auto target = app.state<shell::RestartTarget>())
            target->set(launcher->string());
        moved->responder.resolve(nullptr);
    });
}

} // namespace

void tidy_install_folder(shell::App& app)
{
    remove_interrupted_installs(install_root(app));
}

bool handle_updater_command(shell::App& app, shell::AdmittedCall const& admitted, shell::Invoke& call)
{
    if (admitted.command == "check") {
        check(app, call);
        return true;
    }
    if (admitted.command == "download_and_install") {
        download_and_install(app, call);
        return true;
    }
    return false;
}

} // namespace morvantix
