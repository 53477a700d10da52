// The command authority: the permission catalogue, the grants resolved from the
// application's selections, and the per-call decision.
#pragma once

#include <shell/invoke.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct PermissionEntry {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
    std::optional<std::vector<Json>> scope_allow;
    std::optional<std::vector<Json>> scope_deny;
};

struct PermissionGroup {
    std::string identifier;
    std::vector<std::string> members;
};

struct ServiceManifest {
    PermissionGroup default_group;
    std::map<std::string, PermissionEntry> permissions;
};

using PermissionCatalogue = std::map<std::string, ServiceManifest>;

struct GrantRecord {
    std::vector<std::string> windows;  // glob patterns over window labels
    std::vector<std::string> webviews; // glob patterns over web-view labels
    bool local { true };               // admits the application's own pages only
    std::optional<std::string> remote_url_pattern;
    std::optional<std::uint64_t> scope;
};

struct Scope {
    std::vector<Json> allow;
    std::vector<Json> deny;
};

// Whole-text glob match: "*" any run, "?" one character, "[...]" a class.
bool glob_match(std::string_view pattern, std::string_view text);

class Authority {
public:
    // Builds the catalogue from its data and resolves the selections into grants.
    static std::expected<Authority, std::string> build(std::string_view catalogue_json, std::string_view capabilities_json);

    PermissionCatalogue const& catalogue() const { return m_catalogue; }
    std::map<std::string, std::vector<GrantRecord>> const& grants() const { return m_grants; }
    std::map<std::string, std::vector<GrantRecord>> const& refused() const { return m_refused; }
    std::map<std::uint64_t, Scope> const& command_scopes() const { return m_command_scopes; }
    std::map<std::string, Scope> const& service_scopes() const { return m_service_scopes; }

    // Adds one record (used by test builds for their own test service).
    void add_grant(std::string key, GrantRecord record);

    // For a "plugin:svc|cmd" name: the admitting records, or the refusal text
    // "Command plugin:svc|cmd not allowed by ACL".
    std::expected<std::vector<GrantRecord const*>, std::string> check(std::string_view command,
        std::string_view window_label, std::string_view webview_label, PageOrigin const& origin) const;

    Scope const* service_scope(std::string_view service) const;

private:
    PermissionCatalogue m_catalogue;
    std::map<std::string, std::vector<GrantRecord>> m_grants;
    std::map<std::string, std::vector<GrantRecord>> m_refused;
    std::map<std::uint64_t, Scope> m_command_scopes;
    std::map<std::string, Scope> m_service_scopes;
};

std::string acl_refusal_text(std::string_view command);

// The opener's URL check against the scopes that apply to one admitted call;
// the error is "Not allowed to open url {url}".
std::expected<void, std::string> check_open_url(Authority const& authority,
    std::vector<GrantRecord const*> const& admitting, std::string_view url);

} // namespace shell
