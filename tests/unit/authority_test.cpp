/*
 * Checks which commands, windows and page origins the permission authority admits, and that broken
 * data stops it from being built. Authority::build turns two JSON texts, a catalogue of manifests
 * and a list of window selections, into grants. check then returns the grant records that match a
 * call, and check_open_url uses those records to decide on a single URL. The tests of the
 * configured data share one authority through configured(), and those that add grants work on a
 * copy of it. Counts and member lists are pinned, so a change to the configured data has to be
 * matched here.
 */
#include <shell/authority.hpp>

#include <config_data.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using shell::Authority;
using shell::GrantRecord;
using shell::Json;
using shell::OriginKind;
using shell::PageOrigin;

// The two kinds of page a call can come from. Admission looks at the origin as well as the window
// label, so the same command from main can pass with the first and fail with the second.
PageOrigin const k_local { OriginKind::Local, "app://localhost/index.html" };
PageOrigin const k_remote { OriginKind::Remote, "https://example.com/" };
std::vector<std::string> const k_windows { "main", "prompt", "minimal-indicator" };

// Builds the authority from the configured JSON on first use and hands the same object to later
// callers. A failed build throws out of the initialiser, so the static stays unset and the next
// caller tries again; each test that needs it then fails with the build error.
Authority const& configured()
{
    static Authority const authority = [] {
        auto built = Authority::build(morvantix::config::permissions_json, morvantix::config::capabilities_json);
        if (!built)
            throw std::runtime_error(built.error());
        // *built is an lvalue, so without the move the authority would be copied out of the
        // result.
        return std::move(*built);
    }();
    return authority;
}

// Passes the label as both window and web view, so a record may match through either of its
// pattern lists. Tests that need the two to differ call check directly.
bool admitted(Authority const& authority, std::string const& command, std::string const& window,
    PageOrigin const& origin = k_local)
{
    return authority.check(command, window, window, origin).has_value();
}

// Counts through a set because a command shows up both in its allow permission and in its deny
// permission. For opener, seven permissions give three commands: three pairs, plus
// allow-default-urls, whose command lists are empty.
std::size_t distinct_commands(shell::ServiceManifest const& manifest)
{
    std::set<std::string> commands;
    for (auto const& [identifier, permission] : manifest.permissions) {
        commands.insert(permission.allow.begin(), permission.allow.end());
        commands.insert(permission.deny.begin(), permission.deny.end());
    }
    return commands.size();
}

TEST(PermissionCatalogue, EveryManifestHasItsCommandsPermissionsAndDefaultMembers)
{
    // Expected sizes for one manifest. Permissions are twice the commands, one allow and one deny
    // for each, except for opener, where 2 x 3 + 1 = 7. core has no commands of its own; its nine
    // default members are the default groups of other manifests.
    struct Row {
        char const* key;
        std::size_t commands;
        std::size_t permissions;
        std::size_t defaults;
    };
    Row const rows[] {
        { "autostart", 3, 6, 3 },
        { "clipboard-manager", 6, 12, 0 },
        { "core", 0, 0, 9 },
        { "core:app", 14, 28, 7 },
        { "core:event", 4, 8, 4 },
        { "core:image", 5, 10, 5 },
        { "core:menu", 22, 44, 22 },
        { "core:path", 8, 16, 8 },
        { "core:resources", 1, 2, 1 },
        { "core:tray", 11, 22, 11 },
        { "core:webview", 18, 36, 4 },
        { "core:window", 76, 152, 26 },
        { "deep-link", 4, 8, 1 },
        { "global-shortcut", 5, 10, 0 },
        { "keyring", 7, 14, 6 },
        { "macos-permissions", 12, 24, 12 },
        { "opener", 3, 7, 3 },
        { "os", 8, 16, 7 },
        { "process", 2, 4, 2 },
        { "sql", 4, 8, 3 },
        { "store", 14, 28, 14 },
        { "updater", 4, 8, 4 },
    };
    auto const& catalogue = configured().catalogue();
    // The loop steps through the map and the rows together, so the sizes must agree first or the
    // iterator could run past the end. New rows have to go in at their sorted place.
    ASSERT_EQ(catalogue.size(), std::size(rows));

    std::size_t commands = 0;
    std::size_t permissions = 0;
    std::size_t defaults = 0;
    auto manifest = catalogue.begin();
    for (auto const& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(manifest->first, row.key); // byte order of the keys
        EXPECT_EQ(distinct_commands(manifest->second), row.commands);
        EXPECT_EQ(manifest->second.permissions.size(), row.permissions);
        EXPECT_EQ(manifest->second.default_group.identifier, "default");
        EXPECT_EQ(manifest->second.default_group.members.size(), row.defaults);
        commands += distinct_commands(manifest->second);
        permissions += manifest->second.permissions.size();
        defaults += manifest->second.default_group.members.size();
        ++manifest;
    }
    // Totals over all manifests: 2 x 231 + 1 = 463, the odd one being allow-default-urls.
    EXPECT_EQ(commands, 231u);
    EXPECT_EQ(permissions, 463u);
    EXPECT_EQ(defaults, 152u);
}

TEST(PermissionCatalogue, PermissionsAreOneAllowOrOneDenyNamedAfterTheCommand)
{
    for (auto const& [key, manifest] : configured().catalogue()) {
        for (auto const& [identifier, permission] : manifest.permissions) {
            SCOPED_TRACE(key + " " + identifier);
            EXPECT_EQ(permission.identifier, identifier);
            // This permission carries a scope and no command, so the rule below does not fit it; a
            // later test covers it.
            if (identifier == "allow-default-urls")
                continue;
            // One list must hold a single command and the other must be empty. Both flags cannot
            // be true at once, so allows alone can choose the prefix below.
            bool allows = permission.allow.size() == 1 && permission.deny.empty();
            bool denies = permission.deny.size() == 1 && permission.allow.empty();
            ASSERT_TRUE(allows || denies);
            auto command = allows ? permission.allow.front() : permission.deny.front();
            // Identifiers use hyphens where commands use underscores: open_url belongs to
            // allow-open-url and deny-open-url.
            std::replace(command.begin(), command.end(), '_', '-');
            EXPECT_EQ(identifier, (allows ? "allow-" : "deny-") + command);
            EXPECT_FALSE(permission.scope_allow);
            EXPECT_FALSE(permission.scope_deny);
        }
    }
}

TEST(PermissionCatalogue, DefaultGroupsHoldTheStoredMembers)
{
    auto const& catalogue = configured().catalogue();
    EXPECT_TRUE(catalogue.at("clipboard-manager").default_group.members.empty());
    EXPECT_TRUE(catalogue.at("global-shortcut").default_group.members.empty());
    // Vectors compare in order, so members must keep the order of the stored data, which is not
    // alphabetical: path comes before event.
    EXPECT_EQ(catalogue.at("core").default_group.members,
        (std::vector<std::string> { "core:path:default", "core:event:default", "core:window:default",
            "core:webview:default", "core:app:default", "core:image:default", "core:resources:default",
            "core:menu:default", "core:tray:default" }));
    EXPECT_EQ(catalogue.at("opener").default_group.members,
        (std::vector<std::string> { "allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls" }));
    EXPECT_EQ(catalogue.at("core:app").default_group.members,
        (std::vector<std::string> { "allow-version", "allow-name", "allow-shell-version", "allow-identifier",
            "allow-bundle-type", "allow-register-listener", "allow-remove-listener" }));
    EXPECT_EQ(catalogue.at("sql").default_group.members,
        (std::vector<std::string> { "allow-close", "allow-load", "allow-select" }));
}

TEST(PermissionCatalogue, DefaultUrlsCarryOnlyTheOpenerScope)
{
    // With both command lists empty, selecting this permission lets no command through; it only
    // supplies URL patterns for the opener.
    auto const& entry = configured().catalogue().at("opener").permissions.at("allow-default-urls");
    EXPECT_TRUE(entry.allow.empty());
    EXPECT_TRUE(entry.deny.empty());
    EXPECT_FALSE(entry.scope_deny);
    ASSERT_TRUE(entry.scope_allow);
    EXPECT_EQ(*entry.scope_allow,
        (std::vector<Json> { { { "url", "mailto:*" } }, { { "url", "tel:*" } }, { { "url", "http://*" } },
            { { "url", "https://*" } } }));
}

TEST(CommandGrants, ResolveToTheConfiguredKeysRecordsAndScopes)
{
    auto const& authority = configured();
    // Each key maps to a list of records, so the two are counted apart: 153 keys carry 249
    // records, because a command can be granted more than once.
    std::size_t records = 0;
    for (auto const& [key, list] : authority.grants())
        records += list.size();
    EXPECT_EQ(authority.grants().size(), 153u);
    EXPECT_EQ(records, 249u);
    EXPECT_TRUE(authority.refused().empty());
    EXPECT_TRUE(authority.command_scopes().empty());

    // The URL patterns belong to the opener service as a whole and not to a single command, which
    // is why command_scopes is empty. A service without a scope gives a null pointer.
    ASSERT_EQ(authority.service_scopes().size(), 1u);
    auto const* opener = authority.service_scope("opener");
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(opener->allow,
        (std::vector<Json> { { { "url", "mailto:*" } }, { { "url", "tel:*" } }, { { "url", "http://*" } },
            { { "url", "https://*" } } }));
    EXPECT_TRUE(opener->deny.empty());
    EXPECT_EQ(authority.service_scope("store"), nullptr);
}

TEST(CommandGrants, EachWindowHoldsItsNumberOfKeys)
{
    // The count for main equals the number of keys, so every granted command is open to it. prompt
    // lacks three of them and minimal-indicator 65.
    std::map<std::string, std::size_t> expected { { "main", 153 }, { "prompt", 150 }, { "minimal-indicator", 88 } };
    for (auto const& [window, count] : expected) {
        std::size_t held = 0;
        for (auto const& [key, records] : configured().grants())
            held += admitted(configured(), key, window) ? 1 : 0;
        EXPECT_EQ(held, count) << window;
    }
}

TEST(CommandGrants, RecordsAreLocalWindowSelectionsWithoutScope)
{
    // Records are compared by their whole window list, so a new combination of windows in the
    // configured data has to be added here.
    std::set<std::vector<std::string>> const selections { { "main", "prompt" }, { "main" }, { "minimal-indicator" } };
    std::set<std::string> repeated;
    for (auto const& [key, records] : configured().grants()) {
        // Starts empty for each key, so a list counts as repeated only within one command.
        std::set<std::vector<std::string>> seen;
        for (auto const& record : records) {
            SCOPED_TRACE(key);
            EXPECT_TRUE(selections.contains(record.windows));
            EXPECT_TRUE(record.webviews.empty());
            EXPECT_TRUE(record.local);
            EXPECT_FALSE(record.remote_url_pattern);
            EXPECT_FALSE(record.scope);
            // insert reports false when the list was already there, meaning that the command was
            // granted more than once to the same windows. Such grants stay separate records and
            // are not merged.
            if (!seen.insert(record.windows).second)
                repeated.insert(key);
        }
    }
    EXPECT_EQ(repeated, (std::set<std::string> { "plugin:event|emit", "plugin:event|listen", "plugin:updater|check" }));
    EXPECT_EQ(configured().grants().at("plugin:event|emit").size(), 3u);
    EXPECT_EQ(configured().grants().at("plugin:event|listen").size(), 4u);
    EXPECT_EQ(configured().grants().at("plugin:updater|check").size(), 3u);
}

TEST(CommandGrants, EveryKeyNamesACatalogueCommand)
{
    auto const& catalogue = configured().catalogue();
    for (auto const& [key, records] : configured().grants()) {
        SCOPED_TRACE(key);
        ASSERT_TRUE(key.starts_with("plugin:"));
        auto bar = key.find('|');
        ASSERT_NE(bar, std::string::npos);
        // Skips the seven characters of the prefix and stops at the bar. In plugin:window|set_size
        // the bar is at index 13, so the six characters from index 7 give window, and the rest
        // after the bar is set_size.
        auto service = key.substr(7, bar - 7);
        auto command = key.substr(bar + 1);
        // Keys leave out the core: prefix, so the prefixed name is tried first: window is found as
        // core:window, while store falls through to its bare name.
        auto manifest = catalogue.find("core:" + service);
        if (manifest == catalogue.end())
            manifest = catalogue.find(service);
        ASSERT_NE(manifest, catalogue.end());
        auto identifier = "allow-" + command;
        // Only the permission's name takes hyphens. The command in its allow list keeps its
        // underscores, which is why the last check uses command unchanged.
        std::replace(identifier.begin(), identifier.end(), '_', '-');
        auto permission = manifest->second.permissions.find(identifier);
        ASSERT_NE(permission, manifest->second.permissions.end());
        EXPECT_EQ(permission->second.allow, std::vector<std::string> { command });
    }
}

TEST(CommandGrants, AdmitsAndRefusesPerWindow)
{
    // A command and whether each of the three windows may call it. Being in the catalogue grants
    // nothing by itself: deep-link has a manifest, yet get_current is refused everywhere. A
    // service without a manifest, such as nothing, is refused in the same way.
    struct Row {
        char const* command;
        bool main;
        bool prompt;
        bool minimal;
    };
    Row const rows[] {
        { "plugin:window|hide", true, true, false },
        { "plugin:window|close", true, true, false },
        { "plugin:window|set_size", true, true, false },
        { "plugin:window|start_dragging", true, true, false },
        { "plugin:window|internal_toggle_maximize", true, true, true },
        { "plugin:window|is_visible", true, true, true },
        { "plugin:window|show", false, false, false },
        { "plugin:window|set_focus", false, false, false },
        { "plugin:window|set_position", false, false, false },
        { "plugin:window|center", false, false, false },
        { "plugin:window|create", false, false, false },
        { "plugin:window|destroy", false, false, false },
        { "plugin:autostart|enable", true, false, false },
        { "plugin:autostart|is_enabled", true, false, false },
        { "plugin:deep-link|get_current", false, false, false },
        { "plugin:deep-link|register", false, false, false },
        { "plugin:event|listen", true, true, true },
        { "plugin:event|unlisten", true, true, true },
        { "plugin:event|emit", true, true, true },
        { "plugin:app|version", true, true, true },
        { "plugin:app|shell_version", true, true, true },
        { "plugin:app|app_hide", true, true, false },
        { "plugin:app|set_app_theme", false, false, false },
        { "plugin:store|get", true, true, false },
        { "plugin:sql|execute", true, true, false },
        { "plugin:keyring|get_password", true, true, false },
        { "plugin:keyring|ping", false, false, false },
        { "plugin:clipboard-manager|write_text", true, true, false },
        { "plugin:clipboard-manager|clear", false, false, false },
        { "plugin:global-shortcut|register", true, true, false },
        { "plugin:global-shortcut|register_all", false, false, false },
        { "plugin:opener|open_url", true, true, false },
        { "plugin:opener|open_path", false, false, false },
        { "plugin:os|hostname", false, false, false },
        { "plugin:updater|download_and_install", true, true, false },
        { "plugin:process|restart", true, true, false },
        { "plugin:webview|create_webview", false, false, false },
        { "plugin:nothing|at_all", false, false, false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.command);
        EXPECT_EQ(admitted(configured(), row.command, "main"), row.main);
        EXPECT_EQ(admitted(configured(), row.command, "prompt"), row.prompt);
        EXPECT_EQ(admitted(configured(), row.command, "minimal-indicator"), row.minimal);
    }
}

TEST(CommandGrants, OtherLabelsOriginsAndNamesGetNothing)
{
    // Calls that must be refused: labels are compared with case, an empty label matches no record,
    // a remote page gains nothing from local records, and a name without the prefix or the bar is
    // not a granted key.
    struct Row {
        char const* command;
        char const* window;
        PageOrigin origin;
    };
    Row const rows[] {
        { "plugin:app|version", "Main", k_local },
        { "plugin:app|version", "PROMPT", k_local },
        { "plugin:app|version", "x", k_local },
        { "plugin:app|version", "", k_local },
        { "plugin:app|version", "main", k_remote },
        { "plugin:event|listen", "minimal-indicator", k_remote },
        { "cancel_minimal_mode", "minimal-indicator", k_local }, // the router's, never a grant
        { "plugin:window", "main", k_local },
        { "plugin:", "main", k_local },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(std::string(row.command) + " from " + row.window);
        // The error has the same form whether the label, the origin or the name was the cause, so
        // a caller cannot tell them apart.
        auto result = configured().check(row.command, row.window, row.window, row.origin);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), std::string("Command ") + row.command + " not allowed by ACL");
    }
}

TEST(CommandGrants, RefusalNamesTheFullCommand)
{
    auto result = configured().check("plugin:window|hide", "minimal-indicator", "minimal-indicator", k_local);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Command plugin:window|hide not allowed by ACL");
    // acl_refusal_text builds the message from the command alone, without consulting an authority.
    EXPECT_EQ(shell::acl_refusal_text("plugin:autostart|enable"), "Command plugin:autostart|enable not allowed by ACL");
}

TEST(CommandGrants, AnAdmittedCallCarriesEveryMatchingRecord)
{
    // This key has four records, but only the two that name this window come back; the other two
    // belong to other windows.
    auto listen = configured().check("plugin:event|listen", "minimal-indicator", "minimal-indicator", k_local);
    ASSERT_TRUE(listen);
    ASSERT_EQ(listen->size(), 2u);
    for (auto const* record : *listen)
        EXPECT_EQ(record->windows, std::vector<std::string> { "minimal-indicator" });

    auto check = configured().check("plugin:updater|check", "main", "main", k_local);
    ASSERT_TRUE(check);
    // All three records name main, while only two match prompt, so the third is granted to main
    // alone.
    EXPECT_EQ(check->size(), 3u);
    auto from_prompt = configured().check("plugin:updater|check", "prompt", "prompt", k_local);
    ASSERT_TRUE(from_prompt);
    EXPECT_EQ(from_prompt->size(), 2u);
}

TEST(CommandGrants, WebViewPatternsAdmitToo)
{
    // A record admits when its web-view pattern or its window pattern matches.
    auto result = configured().check("plugin:window|hide", "x", "prompt", k_local);
    // Here the window is x and the web view is prompt. The hide records list prompt under windows,
    // and a window pattern is not tried against the web view's label, so nothing matches.
    EXPECT_FALSE(result);
    // auto makes a copy, so the added grant does not reach the shared authority that other tests
    // read.
    auto authority = configured();
    authority.add_grant("plugin:test|probe", GrantRecord { {}, { "panel-*" }, true, std::nullopt, std::nullopt });
    // check takes the window before the web view. The record has only a web-view pattern, so
    // panel-left matches here and fails once the two labels are swapped.
    EXPECT_TRUE(authority.check("plugin:test|probe", "main", "panel-left", k_local));
    EXPECT_FALSE(authority.check("plugin:test|probe", "panel-left", "main", k_local));
}

TEST(CommandGrants, AddedRecordsFollowTheSameRules)
{
    auto authority = configured();
    authority.add_grant("plugin:test|channel_burst",
        GrantRecord { { "main", "prompt", "minimal-indicator" }, {}, true, std::nullopt, std::nullopt });
    // With local off and a URL pattern set, this record serves remote pages only. The guide page
    // on docs.example.com fits the pattern, example.com does not, and a local page is refused even
    // from main.
    authority.add_grant("plugin:test|remote_only",
        GrantRecord { { "main" }, {}, false, std::string("https://docs.example.com/*"), std::nullopt });

    for (auto const& window : k_windows)
        EXPECT_TRUE(admitted(authority, "plugin:test|channel_burst", window)) << window;
    EXPECT_FALSE(admitted(authority, "plugin:test|channel_burst", "other"));
    EXPECT_FALSE(admitted(authority, "plugin:test|channel_burst", "main", k_remote));

    PageOrigin docs { OriginKind::Remote, "https://docs.example.com/guide" };
    EXPECT_TRUE(admitted(authority, "plugin:test|remote_only", "main", docs));
    EXPECT_FALSE(admitted(authority, "plugin:test|remote_only", "main", k_remote));
    EXPECT_FALSE(admitted(authority, "plugin:test|remote_only", "main", k_local));
    // The shared authority still refuses the added command, which shows that add_grant changed
    // only the copy.
    EXPECT_FALSE(admitted(configured(), "plugin:test|channel_burst", "main"));
}

TEST(OpenerScope, OpensWebMailAndPhoneLinksOnly)
{
    // Opening a URL takes two steps: check must first admit the command for the window, then the
    // records it returns go to check_open_url together with the URL.
    auto admitting = configured().check("plugin:opener|open_url", "main", "main", k_local);
    ASSERT_TRUE(admitting);
    struct Row {
        char const* url;
        bool opens;
    };
    Row const rows[] {
        { "https://example.com", true },
        { "https://docs.example.org/a/b/c?q=1#part", true },
        { "https://", true },
        { "http://localhost:1420/x", true },
        { "mailto:someone@example.com", true },
        { "tel:+49301234567", true },
        { "file:///etc/passwd", false },
        { "javascript:alert(1)", false },
        { "HTTPS://example.com", false },
        { "ftp://example.com", false },
        { " https://example.com", false },
        { "", false },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.url);
        auto result = shell::check_open_url(configured(), *admitting, row.url);
        EXPECT_EQ(result.has_value(), row.opens);
        if (!result) {
            EXPECT_EQ(result.error(), std::string("Not allowed to open url ") + row.url);
        }
    }
    auto refused = shell::check_open_url(configured(), *admitting, "file:///etc/passwd");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Not allowed to open url file:///etc/passwd");
}

TEST(OpenerScope, DeniedPatternsWinAndNoScopeOpensNothing)
{
    // A name in the default list may be a command or a scope, here open_url and web. The blocked
    // address fits both the allow and the deny pattern, so it shows which of them wins.
    auto catalogue = R"({
        "opener": {
            "commands": ["open_url"],
            "scopes": {"web": {"allow": [{"url": "https://*"}], "deny": [{"url": "https://blocked.example/*"}]}},
            "default": ["open_url", "web"]
        }
    })";
    auto built = Authority::build(catalogue, R"([{"windows": ["main"], "permissions": ["opener:default"]}])");
    ASSERT_TRUE(built) << built.error();
    auto admitting = built->check("plugin:opener|open_url", "main", "main", k_local);
    ASSERT_TRUE(admitting);
    EXPECT_TRUE(shell::check_open_url(*built, *admitting, "https://fine.example/x"));
    EXPECT_FALSE(shell::check_open_url(*built, *admitting, "https://blocked.example/x"));

    // Selects the command without the scope. The call itself is admitted, but with no allow
    // pattern to match, the URL does not open.
    auto unscoped = Authority::build(catalogue, R"([{"windows": ["main"], "permissions": ["opener:allow-open-url"]}])");
    ASSERT_TRUE(unscoped) << unscoped.error();
    auto plain = unscoped->check("plugin:opener|open_url", "main", "main", k_local);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(shell::check_open_url(*unscoped, *plain, "https://fine.example/x"));
}

TEST(Glob, MatchesWholeTextsCaseSensitively)
{
    struct Row {
        char const* pattern;
        char const* text;
        bool matches;
    };
    // A pattern must cover the whole text: a*b fails on a/b/c because of the trailing c, not
    // because of the slash, which a star does cross. A question mark takes exactly one character,
    // so ma?n needs four. Inside brackets a star is literal, and a closing bracket right after the
    // opening one is a member of the class.
    Row const rows[] {
        { "main", "main", true },
        { "main", "Main", false },
        { "main", "main2", false },
        { "main", "mai", false },
        { "*", "", true },
        { "*", "/", true },
        { "https://*", "https://a.example/b/c", true },
        { "a*b", "a/b/c", false },
        { "a*b*c", "axxbyyc", true },
        { "*-indicator", "minimal-indicator", true },
        { "**", "abc", true },
        { "ma?n", "main", true },
        { "ma?n", "man", false },
        { "?", "\xc3\xa9", true }, // one character, two bytes
        { "[ab]x", "ax", true },
        { "[ab]x", "bx", true },
        { "[ab]x", "cx", false },
        { "[ab]x", "Ax", false },
        { "[!ab]x", "cx", true },
        { "[!ab]x", "ax", false },
        { "[a-c]", "b", true },
        { "[a-c]", "d", false },
        { "[]]", "]", true },
        { "[*]", "*", true },
        { "[*]", "a", false },
        { "[ab", "[ab", false }, // malformed: matches nothing
    };
    for (auto const& row : rows)
        EXPECT_EQ(shell::glob_match(row.pattern, row.text), row.matches) << row.pattern << " vs " << row.text;
}

TEST(AuthorityBuild, RejectsBrokenData)
{
    // A valid catalogue for rows that break only the selections, so the error must come from
    // there. It defines go and stop, hence m:allow-run names something unknown.
    auto const* manifest = R"({"m": {"commands": ["go", "stop"], "default": ["go"]}})";
    // name labels the trace, and fragment is the part of the message that must appear; the wording
    // around it may change without failing the row.
    struct Row {
        char const* name;
        char const* catalogue;
        char const* selections;
        char const* fragment;
    };
    // The two JSON texts are checked for syntax, then for shape, names and patterns. In the group
    // cycle row, a leads to b and b back to a. Patterns are checked at build time, so an unclosed
    // class is an error here, whereas glob_match simply matches nothing.
    Row const rows[] {
        { "catalogue not JSON", "{", "[]", "the permission catalogue is not valid JSON" },
        { "selections not JSON", manifest, "[", "the permission selections is not valid JSON" },
        { "catalogue not an object", "[]", "[]", "must be an object of manifests" },
        { "selections not a list", manifest, "{}", "must be a list" },
        { "command twice", R"({"m": {"commands": ["go", "go"], "default": []}})", "[]", "listed twice" },
        { "bad command name", R"({"m": {"commands": ["Go"], "default": []}})", "[]", "is not a command name" },
        { "missing commands", R"({"m": {"default": []}})", "[]", "\"commands\" is missing" },
        { "unknown manifest member", R"({"m": {"commands": [], "default": [], "groups": {}}})", "[]",
            "unknown member \"groups\"" },
        { "unknown default member", R"({"m": {"commands": ["go"], "default": ["run"]}})", "[]", "names nothing" },
        { "dangling group", R"({"m": {"commands": [], "default": ["n:default"]}})", "[]", "names no group" },
        { "bad scope pattern", R"({"m": {"commands": [], "scopes": {"s": {"allow": [{"url": "[x"}]}}, "default": []}})",
            "[]", "a class is not closed" },
        { "group cycle", R"({"a": {"commands": [], "default": ["b:default"]}, "b": {"commands": [], "default": ["a:default"]}})",
            R"([{"windows": ["main"], "permissions": ["a:default"]}])", "contains itself" },
        { "unknown manifest", manifest, R"([{"windows": ["main"], "permissions": ["n:default"]}])", "unknown manifest" },
        { "unknown permission", manifest, R"([{"windows": ["main"], "permissions": ["m:allow-run"]}])",
            "is not in the catalogue" },
        { "reference without manifest", manifest, R"([{"windows": ["main"], "permissions": ["default"]}])",
            "not of the form manifest:permission" },
        { "bad window pattern", manifest, R"([{"windows": ["[main"], "permissions": ["m:default"]}])",
            "invalid pattern \"[main\"" },
        { "backwards range", manifest, R"([{"windows": ["[z-a]"], "permissions": ["m:default"]}])", "runs backwards" },
        { "no window", manifest, R"([{"permissions": ["m:default"]}])", "names no window" },
        { "unknown selection member", manifest, R"([{"windows": ["main"], "remote": [], "permissions": []}])",
            "unknown member \"remote\"" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        auto built = Authority::build(row.catalogue, row.selections);
        ASSERT_FALSE(built);
        EXPECT_NE(built.error().find(row.fragment), std::string::npos) << built.error();
    }
}

TEST(AuthorityBuild, SelectedDenyPermissionsRefuseWhateverIsAllowed)
{
    // m:default allows both go and stop, and m:deny-stop takes stop back even though the same
    // selection allows it. The star in windows lets the label any match.
    auto built = Authority::build(R"({"m": {"commands": ["go", "stop"], "default": ["go", "stop"]}})",
        R"([{"identifier": "all", "windows": ["*"], "permissions": ["m:default", "m:deny-stop"]}])");
    ASSERT_TRUE(built) << built.error();
    EXPECT_TRUE(admitted(*built, "plugin:m|go", "any"));
    EXPECT_FALSE(admitted(*built, "plugin:m|stop", "any"));
    // One deny permission was selected, so there is one refused entry; with the configured data
    // this collection is empty.
    EXPECT_EQ(built->refused().size(), 1u);
}

} // namespace
