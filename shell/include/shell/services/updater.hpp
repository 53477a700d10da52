// The updater service ("updater"): its settings, read and checked when it
// starts. Checks, downloads and installs use them.
#pragma once

#include <shell/invoke.hpp>
#include <shell/service.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// Only the Windows installer reads it; kept so the settings stay whole.
enum class InstallMode {
    Passive,
    BasicUi,
    Quiet,
};

enum class InsecureTransport {
    Refused,         // every endpoint must be https
    LoopbackAllowed, // test builds: plain http to 127.0.0.1, ::1 or localhost too
};

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 32> key {};
};

struct UpdaterSettings {
    std::vector<std::string> endpoints; // templates with {{target}}, {{arch}}, {{current_version}}
    MinisignPublicKey pubkey;
    InstallMode install_mode { InstallMode::Passive };
};

struct EndpointValues {
    std::string target;          // "linux"
    std::string arch;            // "x86_64"
    std::string current_version; // "2.0.0"
};

// The "updater" settings object; every failure names what is wrong.
std::expected<UpdaterSettings, std::string> parse_updater_settings(Json const* settings, InsecureTransport transport);

// Base64 of a Minisign public-key file: an untrusted comment and one key line
// holding "Ed", the key id and the Ed25519 key.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64);

// Fills the placeholders where they stand as written and where they stand
// percent-encoded ("%7B%7Btarget%7D%7D").
std::string fill_endpoint(std::string_view endpoint_template, EndpointValues const& values);

class UpdaterService final : public Service {
public:
    // The program serves the commands (check, download_and_install); without
    // a handler the shell answers that they are not found.
    using Commands = std::function<bool(App&, AdmittedCall const&, Invoke&)>;
    // The program's own care of its installs, once the settings are read
    // (after the single-instance guard, when services start in that order).
    using Starting = std::function<void(App&)>;

    explicit UpdaterService(InsecureTransport transport = InsecureTransport::Refused, Commands commands = {}, Starting starting = {});

    std::string_view name() const override { return "updater"; }

    std::expected<void, std::string> start(App& app) override;

    bool handle(App& app, AdmittedCall const& admitted, Invoke& call) override
    {
        return m_commands && m_commands(app, admitted, call);
    }

    UpdaterSettings const& settings() const { return m_settings; }

private:
    InsecureTransport m_transport;
    Commands m_commands;
    Starting m_starting;
    UpdaterSettings m_settings;
};

} // namespace shell
