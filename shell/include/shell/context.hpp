// The application context: everything the shell is built from, assembled once
// at start-up and never changed afterwards.
#pragma once

#include <shell/authority.hpp>
#include <shell/invoke.hpp>
#include <shell/pages.hpp>
#include <shell/window.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Identity {
    std::string product_name; // "Morvantix"
    std::string version;      // "2.0.0"
    std::string identifier;   // "com.quendarro.morvantix"
    std::string main_binary_name;
    std::string authors;
};

struct SemanticVersion {
    std::uint64_t major { 0 };
    std::uint64_t minor { 0 };
    std::uint64_t patch { 0 };
    std::string pre;
    std::string build;
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string crate_name; // lower-case package name, the executable's name
};

struct Icon {
    std::uint32_t width { 0 };
    std::uint32_t height { 0 };
    std::string_view rgba; // width * height * 4 bytes, rows top to bottom
};

struct ApiOrigins {
    std::string openai;     // "https://api.openai.com"
    std::string openrouter; // "https://openrouter.ai"
};

struct Config {
    Identity identity;
    std::vector<WindowDefinition> windows;
    std::string csp; // the configured policy, origins filled in
    std::string dev_url;
    std::string frontend_dist;
    std::vector<std::string> bundle_icons;
    Json services;          // {"updater": …, "deep-link": …, "sql": …}
    std::string maker_origin;
    ApiOrigins api_origins;
};

struct Context {
    Config config;
    EmbeddedSet const* assets { nullptr };
    PackageInfo package;
    Authority authority;
    Icon default_window_icon;

    // The settings object of one service, or null.
    Json const* service_settings(std::string_view service) const;
};

struct ConfigSources {
    std::string_view app_json;          // config/app.json
    std::string_view permissions_json;  // config/permissions.json
    std::string_view capabilities_json; // config/capabilities.json
    std::string_view maker_origin;      // build setting
    std::string_view updater_pubkey;    // build setting
    EmbeddedSet const* assets { nullptr };
    Icon default_window_icon;
    // Test builds point the model APIs at loopback doubles.
    std::optional<ApiOrigins> api_origin_overrides;
};

// Parses the configuration and resolves the grants. Throws nothing; a failure
// is the text to print.
std::expected<Context, std::string> build_context(ConfigSources const& sources);

} // namespace shell
