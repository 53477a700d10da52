/*
 * Checks what build_context makes of the built-in configuration: identity, window, content policy,
 * service settings, updater key, icon and authority. configured_sources() gathers the inputs, and
 * configured() builds one context from them that the reading tests share. A test that needs other
 * input changes its own copy of the sources and builds a separate context. The rest covers the
 * parser for semantic versions and the error texts that bad sources must give.
 */
#include <shell/base64.hpp>
#include <shell/context.hpp>

#include <config_data.hpp>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using shell::Json;

// 32 x 32 pixels of four bytes, 4096 in all. They live at namespace scope because an icon only
// points at its pixels, which must outlast the shared context.
std::string const k_icon_pixels(32 * 32 * 4, '\x7f');

// Returns a fresh set on each call, so a test may change its copy without touching the shared
// context.
shell::ConfigSources configured_sources()
{
    shell::ConfigSources sources;
    sources.app_json = morvantix::config::app_json;
    sources.permissions_json = morvantix::config::permissions_json;
    sources.capabilities_json = morvantix::config::capabilities_json;
    sources.maker_origin = morvantix::config::maker_origin;
    sources.updater_pubkey = morvantix::config::updater_pubkey;
    sources.default_window_icon = shell::Icon { 32, 32, k_icon_pixels };
    return sources;
}

shell::Context const& configured()
{
    static shell::Context const context = [] {
        auto built = shell::build_context(configured_sources());
        // Thrown so that the calling test fails with the error text. A static whose initializer
        // throws stays uninitialized, so the next caller builds again.
        if (!built)
            throw std::runtime_error(built.error());
        return std::move(*built);
    }();
    return context;
}

// Empty pieces are kept: a text that ends with the separator gives an empty last part, and an
// empty text gives one empty part. The separator must not be empty, or start would never move on.
std::vector<std::string> split(std::string const& text, std::string const& separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        // For the last piece end is npos, and npos - start is still at least as long as what is
        // left, so substr takes the rest.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + separator.size();
    }
}

// A failed decoding comes back as a text of 12 characters, which the length checks of the key test
// below then turn into a failure.
std::string decode_base64(std::string const& text)
{
    auto bytes = shell::base64_decode(text);
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<not base64>";
}

TEST(Context, IdentityAndPackageInformation)
{
    auto const& identity = configured().config.identity;
    EXPECT_EQ(identity.product_name, "Morvantix");
    EXPECT_EQ(identity.version, "2.0.0");
    EXPECT_EQ(identity.identifier, "com.quendarro.morvantix");
    EXPECT_EQ(identity.main_binary_name, "morvantix");
    EXPECT_EQ(identity.authors, "you");

    // The package carries the same version as the identity, but taken apart into numbers, with
    // empty texts for the pre-release and build parts.
    auto const& package = configured().package;
    EXPECT_EQ(package.name, "Morvantix");
    EXPECT_EQ(package.authors, "you");
    EXPECT_EQ(package.crate_name, "morvantix");
    EXPECT_EQ(package.version.major, 2u);
    EXPECT_EQ(package.version.minor, 0u);
    EXPECT_EQ(package.version.patch, 0u);
    EXPECT_EQ(package.version.pre, "");
    EXPECT_EQ(package.version.build, "");
}

TEST(Context, BuildAndBundleSettings)
{
    auto const& config = configured().config;
    EXPECT_EQ(config.dev_url, "http://localhost:1420");
    EXPECT_EQ(config.frontend_dist, "../dist");
    EXPECT_EQ(config.bundle_icons,
        (std::vector<std::string> { "icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
            "icons/icon.ico" }));
    EXPECT_EQ(config.api_origins.openai, "https://api.openai.com");
    EXPECT_EQ(config.api_origins.openrouter, "https://openrouter.ai");
    EXPECT_EQ(config.maker_origin, morvantix::config::maker_origin);
}

TEST(Context, TheOnlyWindowIsMainCreatedHiddenAndCentred)
{
    auto const& windows = configured().config.windows;
    ASSERT_EQ(windows.size(), 1u);
    auto const& main = windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Morvantix");
    EXPECT_EQ(main.width, 1200.0);
    EXPECT_EQ(main.height, 900.0);
    EXPECT_EQ(main.min_width, 700.0);
    EXPECT_EQ(main.min_height, 400.0);
    EXPECT_TRUE(main.center);
    EXPECT_FALSE(main.visible);
    EXPECT_TRUE(main.create);
    EXPECT_TRUE(main.resizable);
    EXPECT_TRUE(main.decorations);
    EXPECT_TRUE(main.focus);
    EXPECT_TRUE(main.shadow);
    EXPECT_FALSE(main.transparent);
    EXPECT_FALSE(main.always_on_top);
    EXPECT_FALSE(main.skip_taskbar);
}

TEST(Context, PolicyHasNineDirectivesWithTheirSourcesInOrder)
{
    std::string const maker(morvantix::config::maker_origin);
    // Each row is a directive's name followed by its sources. The last two sources of connect-src
    // come from the maker origin and the API origins, which is why later tests look for them at
    // places 5 and 6 of directive 5.
    std::vector<std::vector<std::string>> const expected {
        { "default-src", "'self'", "asset:", "http://asset.localhost", "https://asset.localhost" },
        { "script-src", "'self'" },
        { "style-src", "'self'", "'unsafe-inline'" },
        { "img-src", "'self'", "data:", "blob:", "asset:", "http://asset.localhost", "https://asset.localhost" },
        { "font-src", "'self'", "data:", "asset:", "http://asset.localhost", "https://asset.localhost" },
        { "connect-src", "'self'", "ipc:", "http://ipc.localhost", "https://ipc.localhost", maker, "https://openrouter.ai" },
        { "base-uri", "'self'" },
        { "form-action", "'self'" },
        { "frame-ancestors", "'none'" },
    };
    // The separator includes the space, so a missing space or a trailing semicolon shows up as a
    // wrong count or a wrong source.
    auto directives = split(configured().config.csp, "; ");
    ASSERT_EQ(directives.size(), expected.size());
    for (std::size_t i = 0; i < directives.size(); ++i)
        EXPECT_EQ(split(directives[i], " "), expected[i]);
}

TEST(Context, ServiceSettingsHoldExactlyUpdaterDeepLinkAndSql)
{
    auto const& services = configured().config.services;
    ASSERT_TRUE(services.is_object());
    EXPECT_EQ(services.size(), 3u);

    // The marks in double braces must come through building the context unchanged, unlike a
    // ${name} placeholder, which is resolved there and is an error when unknown.
    std::string const endpoint = std::string(morvantix::config::maker_origin)
        + "/api/update?target={{target}}&arch={{arch}}&current_version={{current_version}}";
    // The JSON library reads a braced list as an object when its items are all pairs that begin
    // with a text, and otherwise as an array. So { endpoint } is an array with one item, while the
    // outer braces make an object.
    Json const updater {
        { "endpoints", { endpoint } },
        { "pubkey", std::string(morvantix::config::updater_pubkey) },
        { "windows", { { "installMode", "passive" } } },
    };
    Json const deep_link { { "desktop", { { "schemes", { "morvantix" } } } } };
    Json const sql { { "preload", { "sqlite:morvantix.db" } } };

    // The result is a pointer, null for a service without settings, as store and the empty name
    // show below. The three are asserted before they are dereferenced.
    auto const* found_updater = configured().service_settings("updater");
    auto const* found_deep_link = configured().service_settings("deep-link");
    auto const* found_sql = configured().service_settings("sql");
    ASSERT_NE(found_updater, nullptr);
    ASSERT_NE(found_deep_link, nullptr);
    ASSERT_NE(found_sql, nullptr);
    EXPECT_EQ(*found_updater, updater);
    EXPECT_EQ(*found_deep_link, deep_link);
    EXPECT_EQ(*found_sql, sql);
    EXPECT_EQ(configured().service_settings("store"), nullptr);
    EXPECT_EQ(configured().service_settings(""), nullptr);
}

TEST(Context, DefaultPublicKeyIsAMinisignKeyFile)
{
    // 152 base64 characters stand for 114 bytes when there is no padding: 152 / 4 is 38 groups of
    // three bytes.
    std::string const pubkey(morvantix::config::updater_pubkey);
    ASSERT_EQ(pubkey.size(), 152u);
    auto file = decode_base64(pubkey);
    ASSERT_EQ(file.size(), 114u);
    auto lines = split(file, "\n");
    ASSERT_EQ(lines.size(), 3u); // two lines, each ending with a line feed
    EXPECT_EQ(lines[2], "");

    std::string const comment_start = "untrusted comment: minisign public key";
    ASSERT_TRUE(lines[0].starts_with(comment_start));
    // The key id closes the comment as 16 hex digits, eight bytes. The line is known to begin with
    // the longer comment_start, so the subtraction cannot wrap.
    auto key_id_hex = lines[0].substr(lines[0].size() - 16);
    EXPECT_EQ(key_id_hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);

    // 56 characters decode to 42 bytes: two for the algorithm, eight for the key id and 32 for the
    // Ed25519 key itself.
    ASSERT_EQ(lines[1].size(), 56u);
    auto key = decode_base64(lines[1]);
    ASSERT_EQ(key.size(), 42u);
    EXPECT_EQ(key.substr(0, 2), "Ed");
    // The comment prints the key id as a little-endian number.
    std::string id_hex;
    // The id sits in bytes 2 to 9 and is read from its last byte to its first, which turns
    // little-endian order into the printed one.
    for (int i = 9; i >= 2; --i) {
        char digits[3];
        // Without the cast a byte such as 0x80 would be a negative number where char is signed,
        // print as FFFFFF80 and be cut to FF by the three-byte buffer.
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(key[i]));
        id_hex += digits;
    }
    EXPECT_EQ(id_hex, key_id_hex);
}

TEST(Context, DefaultWindowIconAndAssetsArePassedThrough)
{
    auto const& icon = configured().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // Equal addresses, not just equal bytes: the context must refer to the given pixels and not to
    // a copy.
    EXPECT_EQ(icon.rgba.data(), k_icon_pixels.data());
    EXPECT_EQ(icon.rgba.size(), 4096u);
    // configured_sources() sets no assets, so null is what has to arrive.
    EXPECT_EQ(configured().assets, nullptr);
}

TEST(Context, AuthorityIsBuiltFromTheCatalogueAndSelections)
{
    auto const& authority = configured().authority;
    // These totals pin the built-in permission files: adding or removing an entry there means
    // changing the number here.
    EXPECT_EQ(authority.catalogue().size(), 22u);
    EXPECT_EQ(authority.grants().size(), 153u);
    // One command is checked through the finished authority, with a local page as its origin.
    shell::PageOrigin local { shell::OriginKind::Local, "app://localhost/prompt.html" };
    EXPECT_TRUE(authority.check("plugin:window|hide", "prompt", "prompt", local));
}

TEST(Context, ApiOriginOverridesReplaceTheOriginsAndThePolicySource)
{
    auto sources = configured_sources();
    // The two ports differ, so mixing up the origins would show.
    sources.api_origin_overrides = shell::ApiOrigins { "http://127.0.0.1:41001", "http://127.0.0.1:41002" };
    auto context = shell::build_context(sources);
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(context->config.api_origins.openai, "http://127.0.0.1:41001");
    EXPECT_EQ(context->config.api_origins.openrouter, "http://127.0.0.1:41002");

    auto directives = split(context->config.csp, "; ");
    ASSERT_EQ(directives.size(), 9u);
    // Directive 5 is connect-src. Its part 0 is the name, so six sources make seven parts.
    auto connect = split(directives[5], " ");
    ASSERT_EQ(connect.size(), 7u);
    EXPECT_EQ(connect[5], morvantix::config::maker_origin);
    EXPECT_EQ(connect[6], "http://127.0.0.1:41002");
    // The built-in origin must be gone from the policy, not merely joined by the override.
    EXPECT_EQ(context->config.csp.find("openrouter.ai"), std::string::npos);
}

TEST(Context, MakerOriginFillsPolicyAndEndpoint)
{
    auto sources = configured_sources();
    // One setting feeds two places, the policy's connect-src and the front of the updater's
    // endpoint. The port shows that an origin may carry one.
    sources.maker_origin = "https://updates.example.net:8443";
    auto context = shell::build_context(sources);
    ASSERT_TRUE(context) << context.error();
    EXPECT_EQ(split(split(context->config.csp, "; ")[5], " ")[5], "https://updates.example.net:8443");
    EXPECT_EQ((*context->service_settings("updater"))["endpoints"][0],
        "https://updates.example.net:8443/api/update?target={{target}}&arch={{arch}}&current_version={{current_version}}");
}

TEST(Context, SemanticVersions)
{
    struct Valid {
        char const* text;
        std::uint64_t major, minor, patch;
        char const* pre;
        char const* build;
    };
    // The pre-release part runs from the first hyphen to the plus sign, so alpha-1.0 keeps its own
    // hyphen. Build text may have leading zeros, as 0001 does, while a numeric pre-release part
    // may not. The last row is the largest number that fits in 64 bits.
    Valid const valid[] {
        { "2.0.0", 2, 0, 0, "", "" },
        { "0.1.0", 0, 1, 0, "", "" },
        { "10.20.30", 10, 20, 30, "", "" },
        { "1.2.3-rc.1", 1, 2, 3, "rc.1", "" },
        { "1.2.3+build.5", 1, 2, 3, "", "build.5" },
        { "1.0.0-alpha-1.0+exp.sha.5114f85", 1, 0, 0, "alpha-1.0", "exp.sha.5114f85" },
        { "1.0.0+0001", 1, 0, 0, "", "0001" },
        { "18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", "" },
    };
    for (auto const& row : valid) {
        SCOPED_TRACE(row.text);
        auto version = shell::parse_semantic_version(row.text);
        ASSERT_TRUE(version) << version.error();
        EXPECT_EQ(version->major, row.major);
        EXPECT_EQ(version->minor, row.minor);
        EXPECT_EQ(version->patch, row.patch);
        EXPECT_EQ(version->pre, row.pre);
        EXPECT_EQ(version->build, row.build);
    }

    // Missing or extra numbers, leading zeros, empty parts, characters outside the permitted set,
    // and a space, v or minus sign in front. 18446744073709551616 is one more than 64 bits hold
    // and must be refused, not wrapped to zero.
    char const* const invalid[] {
        "", "2", "2.0", "2.0.0.0", "02.0.0", "2.00.0", "a.b.c", "2.0.0-", "2.0.0+", "2.0.0-01", "2.0.0-rc..1",
        "2.0.0-rc_1", " 2.0.0", "v2.0.0", "18446744073709551616.0.0", "-1.0.0",
    };
    for (auto const* text : invalid) {
        auto version = shell::parse_semantic_version(text);
        ASSERT_FALSE(version) << text;
        // The error quotes the refused text and then gives a reason. Only the front is compared,
        // so the reason's wording is free to change.
        EXPECT_TRUE(version.error().starts_with(std::string("invalid semantic version \"") + text + "\": "))
            << version.error();
    }
}

TEST(Context, FailuresAreTextsNotExceptions)
{
    // Makes one change to a document that is otherwise the valid built-in one, so the expected
    // error can be traced to that change.
    auto with_app = [](std::function<void(Json&)> change) {
        auto document = Json::parse(morvantix::config::app_json);
        change(document);
        return document.dump();
    };
    struct Row {
        char const* name;
        std::function<void(shell::ConfigSources&, std::string&)> change;
        char const* fragment;
    };
    // Several rows capture with_app by reference, so it has to be declared before the table and
    // outlive it. The other rows change a source directly and leave the text argument alone.
    std::vector<Row> const rows {
        { "app.json not JSON", [](auto& s, auto& text) { text = "{\"productName\": "; s.app_json = text; },
            "app.json is not valid JSON" },
        { "missing product name",
            [&](auto& s, auto& text) { text = with_app([](Json& d) { d.erase("productName"); }); s.app_json = text; },
            "\"app.json.productName\" is missing" },
        { "version not semantic",
            [&](auto& s, auto& text) { text = with_app([](Json& d) { d["version"] = "2.0"; }); s.app_json = text; },
            "invalid semantic version \"2.0\"" },
        { "window key misspelt",
            [&](auto& s, auto& text) {
                // An unknown key is an error and is not ignored, so a misspelt setting cannot
                // quietly leave another value in force.
                text = with_app([](Json& d) { d["app"]["windows"][0]["minWidht"] = 1; });
                s.app_json = text;
            },
            "unknown setting \"minWidht\"" },
        { "window width not a number",
            [&](auto& s, auto& text) {
                // The error names the spot by its path, with the window's index in brackets.
                text = with_app([](Json& d) { d["app"]["windows"][0]["width"] = "wide"; });
                s.app_json = text;
            },
            "\"app.windows[0].width\" must be a number" },
        { "two windows with one label",
            [&](auto& s, auto& text) {
                text = with_app([](Json& d) { d["app"]["windows"].push_back(d["app"]["windows"][0]); });
                s.app_json = text;
            },
            "two windows have the label \"main\"" },
        { "unknown placeholder",
            [&](auto& s, auto& text) {
                text = with_app([](Json& d) { d["app"]["security"]["csp"] = "default-src ${nowhere}"; });
                s.app_json = text;
            },
            "unknown placeholder ${nowhere}" },
        { "service settings missing",
            [&](auto& s, auto& text) { text = with_app([](Json& d) { d.erase("plugins"); }); s.app_json = text; },
            "\"app.json.plugins\" is missing" },
        { "maker origin injects a directive",
            [](auto& s, auto&) { s.maker_origin = "https://a.example; script-src *"; }, "is not a web origin" },
        { "maker origin with a path", [](auto& s, auto&) { s.maker_origin = "https://a.example/"; },
            "is not a web origin" },
        { "maker origin empty", [](auto& s, auto&) { s.maker_origin = ""; }, "is not a web origin" },
        { "public key empty", [](auto& s, auto&) { s.updater_pubkey = ""; }, "not a Minisign public key" },
        { "public key not a key file", [](auto& s, auto&) { s.updater_pubkey = "aGVsbG8gd29ybGQK"; },
            "not a Minisign public key" },
        { "override not an origin",
            [](auto& s, auto&) { s.api_origin_overrides = shell::ApiOrigins { "http://127.0.0.1:1", "loopback" }; },
            "\"loopback\" is not a web origin" },
        { "icon bytes do not fit its size",
            [](auto& s, auto&) { s.default_window_icon = shell::Icon { 32, 32, std::string_view("abcd") }; },
            "the default window icon holds 4 bytes" },
        { "catalogue broken", [](auto& s, auto&) { s.permissions_json = "{"; },
            "the permission catalogue is not valid JSON" },
    };
    for (auto const& row : rows) {
        SCOPED_TRACE(row.name);
        // Fresh sources for each row, so that one row's damage does not reach the next.
        auto sources = configured_sources();
        // Owned by the loop and not by the row's function: the text given to app_json must still
        // exist when build_context reads it.
        std::string storage;
        row.change(sources, storage);
        auto context = shell::build_context(sources);
        ASSERT_FALSE(context);
        EXPECT_NE(context.error().find(row.fragment), std::string::npos) << context.error();
    }
}

} // namespace
