/*
 * Turns the embedded JSON and build settings into a checked context, or into an error text that
 * says what is wrong. The document is parsed, its identity and origins are read and checked, and
 * only then are the placeholders filled and the remaining sections read. The version, the
 * permissions and the icon are checked last. Helpers return errors as values, and the first one
 * ends the work, so no half-filled context gets out.
 */
#include <shell/context.hpp>
#include <shell/services/updater.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <set>
#include <utility>

namespace shell {

namespace {

using Fields = std::map<std::string, std::string, std::less<>>;

std::string config_error(std::string_view detail)
{
    return fmt::format("invalid application configuration: {}", detail);
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c)
{
    return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Dot-separated identifiers of a pre-release or build part; numeric ones of a
// pre-release must not carry leading zeros.
std::expected<void, std::string> check_identifiers(std::string_view part, bool numeric_without_leading_zero)
{
    // Goes from dot to dot; the identifier with no dot after it is the last. A doubled or trailing
    // dot leaves an empty identifier, so "a..b" and "a." both fail.
    std::size_t start = 0;
    while (true) {
        auto dot = part.find('.', start);
        auto identifier = part.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (identifier.empty())
            return std::unexpected(std::string("empty identifier"));
        if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char))
            return std::unexpected(fmt::format("invalid character in \"{}\"", identifier));
        bool numeric = std::all_of(identifier.begin(), identifier.end(), is_ascii_digit);
        // The length test lets a lone "0" through. "01" fails, but "0a" passes since it is not
        // numeric.
        if (numeric_without_leading_zero && numeric && identifier.size() > 1 && identifier.front() == '0')
            return std::unexpected(fmt::format("leading zero in \"{}\"", identifier));
        if (dot == std::string_view::npos)
            return {};
        start = dot + 1;
    }
}

// Parses one number of a version; `which` serves only to name it in the error text.
std::expected<std::uint64_t, std::string> parse_version_number(std::string_view text, std::string_view which)
{
    if (text.empty())
        return std::unexpected(fmt::format("missing {} number", which));
    if (!std::all_of(text.begin(), text.end(), is_ascii_digit))
        return std::unexpected(fmt::format("{} number \"{}\" is not a number", which, text));
    if (text.size() > 1 && text.front() == '0')
        return std::unexpected(fmt::format("{} number \"{}\" has a leading zero", which, text));
    std::uint64_t value = 0;
    // Text with anything but digits was refused above, so what can still fail here is the range:
    // 18446744073709551616, one above the largest 64-bit value, is reported as too large.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc {} || end != text.data() + text.size())
        return std::unexpected(fmt::format("{} number \"{}\" is too large", which, text));
    return value;
}

// Accepts only the two lower-case schemes followed by at least one host character.
bool is_web_origin(std::string_view text)
{
    std::string_view rest;
    if (text.starts_with("https://"))
        rest = text.substr(8);
    else if (text.starts_with("http://"))
        rest = text.substr(7);
    else
        return false;
    // Scheme and host only: the origin goes into the policy text, where a
    // blank or ";" would add sources or whole directives.
    return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) {
        // Colon and brackets are there for ports and IPv6 hosts. A slash is not in the list, so an
        // origin with a path, or just a trailing slash, is refused.
        return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-'
            || c == ':' || c == '[' || c == ']';
    });
}

// The key file of the build setting, read as the updater reads it.
std::expected<void, std::string> check_updater_pubkey(std::string_view base64)
{
    // The parsed key is dropped; only whether it parses matters here, so that a bad key stops the
    // start and not a later update.
    if (auto key = parse_minisign_public_key(base64); !key)
        return std::unexpected(key.error());
    return {};
}

// Fills every "${name}" of the document's texts. The updater's own
// "{{target}}" placeholders are left for the updater.
std::expected<void, std::string> fill_placeholders(Json& value, Fields const& fields)
{
    // Walks objects and arrays by reference and changes the texts in place. Only values are
    // visited, so a placeholder in an object's key stays as it is. After an error the document may
    // be partly filled and must not be used.
    if (value.is_object() || value.is_array()) {
        for (auto& item : value) {
            if (auto filled = fill_placeholders(item, fields); !filled)
                return filled;
        }
        return {};
    }
    if (!value.is_string())
        return {};
    // This refers into `value` itself. The result is therefore built in a separate string and
    // assigned at the very end, after the last read of `text`.
    auto const& text = value.get_ref<std::string const&>();
    std::string result;
    std::size_t position = 0;
    while (true) {
        auto open = text.find("${", position);
        if (open == std::string::npos)
            break;
        auto close = text.find('}', open);
        if (close == std::string::npos)
            return std::unexpected(config_error(fmt::format("unterminated placeholder in \"{}\"", text)));
        // Skips the two characters of "${" and stops before "}". In "a ${x} b" the opening is at 2
        // and the brace at 5, so the name is 1 character long and the search goes on at 6.
        auto name = std::string_view(text).substr(open + 2, close - open - 2);
        auto field = fields.find(name);
        if (field == fields.end())
            return std::unexpected(config_error(fmt::format("unknown placeholder ${{{}}}", name)));
        // First the plain text since the last placeholder, then the field's value. The search
        // continues in the original text, so a "${" inside an inserted value is not expanded
        // again.
        result.append(text, position, open - position);
        result += field->second;
        position = close + 1;
    }
    // Each replacement moves the position past zero, so zero means there was no placeholder and
    // the text can stay untouched.
    if (position == 0)
        return {};
    result.append(text, position);
    value = std::move(result);
    return {};
}

// Finds a required member and checks its type; `path` only serves the error text. The pointer
// leads into `object`, so it holds only as long as the document lives and is not changed.
std::expected<Json const*, std::string> member(Json const& object, std::string_view path, char const* key,
    Json::value_t type)
{
    auto it = object.find(key);
    if (it == object.end())
        return std::unexpected(config_error(fmt::format("\"{}.{}\" is missing", path, key)));
    // number_float stands for a number of any kind. JSON keeps 800 as an integer and 800.5 as a
    // float, so an exact comparison would refuse whole numbers.
    bool matches = type == Json::value_t::number_float ? it->is_number() : it->type() == type;
    if (!matches) {
        char const* kind = type == Json::value_t::string ? "a text"
            : type == Json::value_t::boolean            ? "true or false"
            : type == Json::value_t::object             ? "an object"
            : type == Json::value_t::array              ? "a list"
                                                        : "a number";
        return std::unexpected(config_error(fmt::format("\"{}.{}\" must be {}", path, key, kind)));
    }
    return &*it;
}

std::expected<std::string, std::string> text_member(Json const& object, std::string_view path, char const* key)
{
    // The type was checked by member, so the conversion below cannot throw for a wrong type.
    auto found = member(object, path, key, Json::value_t::string);
    if (!found)
        return std::unexpected(found.error());
    return (*found)->get<std::string>();
}

std::expected<std::vector<std::string>, std::string> text_list_member(Json const& object, std::string_view path,
    char const* key)
{
    auto found = member(object, path, key, Json::value_t::array);
    if (!found)
        return std::unexpected(found.error());
    std::vector<std::string> result;
    // A single item that is not a text fails the whole list. An empty list is accepted.
    for (auto const& item : **found) {
        if (!item.is_string())
            return std::unexpected(config_error(fmt::format("\"{}.{}\" must be a list of texts", path, key)));
        result.push_back(item.get<std::string>());
    }
    return result;
}

// Window settings kept as data only: macOS and mobile keys, and defaults this
// backend has no switch for. Any other unknown key is a typo and fails.
constexpr std::array k_data_only_window_keys {
    "maximizable", "minimizable", "closable", "focusable", "dragDropEnabled", "fullscreen", "maximized",
    "alwaysOnBottom", "visibleOnAllWorkspaces", "contentProtected", "incognito", "zoomHotkeysEnabled",
    "browserExtensionsEnabled", "javascriptDisabled", "useHttpsScheme", "scrollBarStyle", "hiddenTitle",
    "titleBarStyle", "trafficLightPosition", "allowLinkPreview", "disableInputAccessoryView",
};

std::expected<WindowDefinition, std::string> parse_window(Json const& data, std::string const& path)
{
    if (!data.is_object())
        return std::unexpected(config_error(fmt::format("\"{}\" must be an object", path)));

    WindowDefinition window;
    // These tables map a setting's name to the field it fills, so a new flag or size takes one
    // more row. The pointers lead into the local `window`, which must stay in place while the loop
    // runs.
    std::map<std::string_view, bool*> flags {
        { "center", &window.center },
        { "visible", &window.visible },
        { "create", &window.create },
        { "resizable", &window.resizable },
        { "decorations", &window.decorations },
        { "focus", &window.focus },
        { "shadow", &window.shadow },
        { "transparent", &window.transparent },
        { "alwaysOnTop", &window.always_on_top },
        { "skipTaskbar", &window.skip_taskbar },
    };
    std::map<std::string_view, double*> sizes { { "width", &window.width }, { "height", &window.height } };
    std::map<std::string_view, std::optional<double>*> limits {
        { "minWidth", &window.min_width },
        { "minHeight", &window.min_height },
    };
    std::map<std::string_view, std::string*> texts { { "url", &window.url }, { "title", &window.title } };

    // Driven by the keys that are present: a setting left out keeps the default of its field.
    for (auto const& [key, value] : data.items()) {
        // Looks the key up once more through member, to get its type check and its error text with
        // the full path.
        auto check = [&](Json::value_t type) { return member(data, path, key.c_str(), type); };
        if (key == "label") {
            auto label = check(Json::value_t::string);
            if (!label)
                return std::unexpected(label.error());
            window.label = value.get<std::string>();
        } else if (auto flag = flags.find(key); flag != flags.end()) {
            if (auto found = check(Json::value_t::boolean); !found)
                return std::unexpected(found.error());
            *flag->second = value.get<bool>();
        } else if (auto size = sizes.find(key); size != sizes.end()) {
            if (auto found = check(Json::value_t::number_float); !found)
                return std::unexpected(found.error());
            *size->second = value.get<double>();
        } else if (auto limit = limits.find(key); limit != limits.end()) {
            if (auto found = check(Json::value_t::number_float); !found)
                return std::unexpected(found.error());
            *limit->second = value.get<double>();
        } else if (auto text = texts.find(key); text != texts.end()) {
            if (auto found = check(Json::value_t::string); !found)
                return std::unexpected(found.error());
            *text->second = value.get<std::string>();
        } else if (std::find(k_data_only_window_keys.begin(), k_data_only_window_keys.end(), key)
            == k_data_only_window_keys.end()) {
            return std::unexpected(config_error(fmt::format("\"{}\" has the unknown setting \"{}\"", path, key)));
        }
    }

    // Checked after the loop, so the rules hold for defaults and for given values alike. The width
    // and height must be above zero; the minimum sizes are not compared with them.
    if (window.label.empty())
        return std::unexpected(config_error(fmt::format("\"{}.label\" is missing or empty", path)));
    if (window.url.empty() || window.url.starts_with('/'))
        return std::unexpected(config_error(fmt::format("\"{}.url\" must name a page without a leading \"/\"", path)));
    if (window.width <= 0 || window.height <= 0)
        return std::unexpected(config_error(fmt::format("\"{}\" must have a positive size", path)));
    return window;
}

std::expected<Identity, std::string> parse_identity(Json const& document)
{
    Identity identity;
    // Each of these texts is required and must not be empty. The form of the version is not looked
    // at here; build_context parses it later.
    std::pair<char const*, std::string*> fields[] {
        { "productName", &identity.product_name },
        { "version", &identity.version },
        { "identifier", &identity.identifier },
        { "mainBinaryName", &identity.main_binary_name },
        { "authors", &identity.authors },
    };
    for (auto [key, target] : fields) {
        auto value = text_member(document, "app.json", key);
        if (!value)
            return std::unexpected(value.error());
        if (value->empty())
            return std::unexpected(config_error(fmt::format("\"app.json.{}\" is empty", key)));
        *target = std::move(*value);
    }
    return identity;
}

std::expected<ApiOrigins, std::string> parse_api_origins(Json const& document,
    std::optional<ApiOrigins> const& overrides)
{
    auto section = member(document, "app.json", "apiOrigins", Json::value_t::object);
    if (!section)
        return std::unexpected(section.error());
    auto openai = text_member(**section, "apiOrigins", "openai");
    if (!openai)
        return std::unexpected(openai.error());
    auto openrouter = text_member(**section, "apiOrigins", "openrouter");
    if (!openrouter)
        return std::unexpected(openrouter.error());

    // The document must name both origins even when overrides are given. Overrides then replace
    // the pair as a whole, never just one of the two.
    ApiOrigins origins { std::move(*openai), std::move(*openrouter) };
    if (overrides)
        origins = *overrides;
    // Runs on the final pair, so overrides must meet the same rule as the document's own values.
    for (auto const* origin : { &origins.openai, &origins.openrouter }) {
        if (!is_web_origin(*origin))
            return std::unexpected(config_error(fmt::format("\"{}\" is not a web origin", *origin)));
    }
    return origins;
}

std::expected<std::vector<WindowDefinition>, std::string> parse_windows(Json const& app_section)
{
    auto list = member(app_section, "app", "windows", Json::value_t::array);
    if (!list)
        return std::unexpected(list.error());
    std::vector<WindowDefinition> windows;
    // Labels must be unique, since calls find their window by label. Inserting reports false for a
    // label already in the set. The comparison is exact, so "main" and "Main" count as two.
    std::set<std::string> labels;
    for (std::size_t i = 0; i < (*list)->size(); ++i) {
        auto window = parse_window((**list)[i], fmt::format("app.windows[{}]", i));
        if (!window)
            return std::unexpected(window.error());
        if (!labels.insert(window->label).second)
            return std::unexpected(config_error(fmt::format("two windows have the label \"{}\"", window->label)));
        windows.push_back(std::move(*window));
    }
    return windows;
}

std::expected<Config, std::string> parse_config(Json document, ConfigSources const& sources)
{
    if (!document.is_object())
        return std::unexpected(config_error("the document must be an object"));

    Config config;
    // Read before the placeholders are filled, so the identity keeps its texts as written in the
    // document.
    auto identity = parse_identity(document);
    if (!identity)
        return std::unexpected(identity.error());
    config.identity = std::move(*identity);

    auto origins = parse_api_origins(document, sources.api_origin_overrides);
    if (!origins)
        return std::unexpected(origins.error());
    config.api_origins = std::move(*origins);

    // Checked before it becomes a field below, because its value may be inserted into the policy
    // text.
    if (!is_web_origin(sources.maker_origin))
        return std::unexpected(config_error(fmt::format("the maker origin \"{}\" is not a web origin", sources.maker_origin)));
    config.maker_origin = std::string(sources.maker_origin);
    if (auto valid = check_updater_pubkey(sources.updater_pubkey); !valid)
        return std::unexpected(config_error(valid.error()));

    // The complete set of names a placeholder may use. Any other name in the document, even in a
    // section not read here, makes the filling fail.
    Fields fields {
        { "maker_origin", config.maker_origin },
        { "openai_origin", config.api_origins.openai },
        { "openrouter_origin", config.api_origins.openrouter },
        { "updater_pubkey", std::string(sources.updater_pubkey) },
    };
    // Needs the checked origins and must come before the sections below are read: they copy their
    // texts out, and a copy taken earlier would still hold "${...}". Nothing changes the document
    // after this, so the member pointers stay valid.
    if (auto filled = fill_placeholders(document, fields); !filled)
        return std::unexpected(filled.error());

    auto app_section = member(document, "app.json", "app", Json::value_t::object);
    if (!app_section)
        return std::unexpected(app_section.error());
    auto windows = parse_windows(**app_section);
    if (!windows)
        return std::unexpected(windows.error());
    config.windows = std::move(*windows);

    auto security = member(**app_section, "app", "security", Json::value_t::object);
    if (!security)
        return std::unexpected(security.error());
    auto csp = text_member(**security, "app.security", "csp");
    if (!csp)
        return std::unexpected(csp.error());
    config.csp = std::move(*csp);

    auto build = member(document, "app.json", "build", Json::value_t::object);
    if (!build)
        return std::unexpected(build.error());
    auto dev_url = text_member(**build, "build", "devUrl");
    if (!dev_url)
        return std::unexpected(dev_url.error());
    config.dev_url = std::move(*dev_url);
    auto frontend_dist = text_member(**build, "build", "frontendDist");
    if (!frontend_dist)
        return std::unexpected(frontend_dist.error());
    config.frontend_dist = std::move(*frontend_dist);

    auto bundle = member(document, "app.json", "bundle", Json::value_t::object);
    if (!bundle)
        return std::unexpected(bundle.error());
    auto icons = text_list_member(**bundle, "bundle", "icon");
    if (!icons)
        return std::unexpected(icons.error());
    config.bundle_icons = std::move(*icons);

    auto services = member(document, "app.json", "plugins", Json::value_t::object);
    if (!services)
        return std::unexpected(services.error());
    // Copied whole and without a look at the single services. Context::service_settings later
    // hands out one entry by name.
    config.services = **services;
    return config;
}

} // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text)
{
    // Wraps each reason with the full text, not just the part that failed.
    auto fail = [text](std::string_view why) {
        return std::unexpected(fmt::format("invalid semantic version \"{}\": {}", text, why));
    };
    SemanticVersion version;
    std::string_view rest = text;

    // The build part is cut off first because it may hold a "-" of its own: "1.2.3+a-b" has the
    // build part "a-b" and no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = rest.substr(plus + 1);
        if (auto valid = check_identifiers(build, false); !valid)
            return fail(fmt::format("build part: {}", valid.error()));
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Splits at the first "-", so later ones belong to the pre-release: "1.2.3-a-b" gives "a-b".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = rest.substr(dash + 1);
        if (auto valid = check_identifiers(pre, true); !valid)
            return fail(fmt::format("pre-release part: {}", valid.error()));
        version.pre = std::string(pre);
        rest = rest.substr(0, dash);
    }

    std::array<std::uint64_t*, 3> numbers { &version.major, &version.minor, &version.patch };
    std::array<std::string_view, 3> names { "major", "minor", "patch" };
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        auto dot = rest.find('.');
        bool last = i + 1 == numbers.size();
        if (last != (dot == std::string_view::npos))
            return fail("expected three numbers separated by \".\"");
        auto number = parse_version_number(rest.substr(0, dot), names[i]);
        if (!number)
            return fail(number.error());
        *numbers[i] = *number;
        rest = last ? std::string_view {} : rest.substr(dot + 1);
    }
    return version;
}

// Null means the service has no entry. Otherwise the pointer leads into this context's
// configuration, so it must not outlive the context.
Json const* Context::service_settings(std::string_view service) const
{
    if (!config.services.is_object())
        return nullptr;
    auto it = config.services.find(std::string(service));
    return it == config.services.end() ? nullptr : &*it;
}

std::expected<Context, std::string> build_context(ConfigSources const& sources)
{
    Json document;
    // The parser reports bad JSON by throwing; it is caught here so that callers see only error
    // values.
    try {
        document = Json::parse(sources.app_json);
    } catch (Json::exception const& error) {
        return std::unexpected(config_error(fmt::format("app.json is not valid JSON: {}", error.what())));
    }

    Context context;
    auto config = parse_config(std::move(document), sources);
    if (!config)
        return std::unexpected(config.error());
    context.config = std::move(*config);
    // Taken over without a check; Builder::build refuses a context whose set is null.
    context.assets = sources.assets;

    auto version = parse_semantic_version(context.config.identity.version);
    if (!version)
        return std::unexpected(config_error(version.error()));
    // Copies the names and moves only the version, since the identity stays in use: the app's
    // version command answers with its original text.
    context.package = PackageInfo {
        context.config.identity.product_name,
        std::move(*version),
        context.config.identity.authors,
        context.config.identity.main_binary_name,
    };

    auto authority = Authority::build(sources.permissions_json, sources.capabilities_json);
    if (!authority)
        return std::unexpected(authority.error());
    context.authority = std::move(*authority);

    auto const& icon = sources.default_window_icon;
    // Four bytes for each pixel, so 32 x 32 needs 4096. Widening comes before multiplying: in 32
    // bits, 65536 x 65536 would wrap to 0 and match an empty icon. An icon of size zero without
    // bytes passes.
    if (std::uint64_t { icon.width } * icon.height * 4 != icon.rgba.size())
        return std::unexpected(config_error(fmt::format("the default window icon holds {} bytes, not {} x {} x 4",
            icon.rgba.size(), icon.width, icon.height)));
    context.default_window_icon = icon;
    return context;
}

} // namespace shell
