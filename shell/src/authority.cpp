/*
 * Decides which commands a page may call and which URLs it may open. Authority::build parses a
 * catalogue of permissions and a list of selections, expands each selected reference through its
 * groups, and files the outcome as grants, refusals and service scopes. Authority::check then
 * looks a command up by its full "plugin:service|command" key and returns the grants that admit
 * the calling page, which check_open_url uses to gather URL scopes. Labels and URLs are compared
 * with glob_match, and patterns read by build are validated first because a malformed one matches
 * nothing.
 */
#include <shell/authority.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace shell {

namespace {

constexpr std::string_view k_plugin_prefix = "plugin:";
constexpr std::string_view k_core_prefix = "core:";
constexpr std::string_view k_default_group = "default";

// Labels and URLs are UTF-8; "?" and classes stand for one character, not one
// byte. A byte that starts no valid sequence stands for itself.
std::u32string decode_utf8(std::string_view text)
{
    std::u32string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length; 0 marks a byte that cannot
        // start one, such as a stray continuation byte.
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        // A sequence cut off by the end of the text is invalid, and this test also keeps the loop
        // below from reading past the end.
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!valid) {
            result.push_back(lead);
            // Only the one byte is consumed, so the bytes after it are tried again as possible
            // starts of their own.
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte. For C3 A9 the length is 2, the mask
        // 0x1F leaves 3, and the next byte adds 0x29, giving U+00E9. A one-byte character is taken
        // whole, since the shifted mask would cut off its top bit.
        char32_t point = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        result.push_back(point);
        i += length;
    }
    return result;
}

// One parsed bracket class. A single character is stored as a range whose two ends are equal, so
// contains needs just one kind of test.
struct CharClass {
    bool negated { false };
    std::vector<std::pair<char32_t, char32_t>> ranges;
    std::size_t end { 0 }; // index just past the closing "]"

    bool contains(char32_t c) const
    {
        bool inside = std::any_of(ranges.begin(), ranges.end(),
            [c](auto const& range) { return range.first <= c && c <= range.second; });
        return inside != negated;
    }
};

// Parses the class that opens at pattern[start] ("["). A "]" right after the
// opening (or after "!"/"^") is a member, so "[]]" is the class of "]".
std::expected<CharClass, std::string> parse_class(std::u32string_view pattern, std::size_t start)
{
    CharClass result;
    std::size_t i = start + 1;
    if (i < pattern.size() && (pattern[i] == U'!' || pattern[i] == U'^')) {
        result.negated = true;
        ++i;
    }
    bool first = true;
    while (i < pattern.size()) {
        char32_t c = pattern[i];
        // The first flag lets a leading "]" count as a member. That makes "[]" an unclosed class
        // rather than an empty one.
        if (c == U']' && !first) {
            result.end = i + 1;
            return result;
        }
        first = false;
        // A "-" forms a range only when something other than "]" follows it. "[a-c]" gives the
        // range a to c, while "[a-]" gives the two members "a" and "-".
        if (i + 2 < pattern.size() && pattern[i + 1] == U'-' && pattern[i + 2] != U']') {
            char32_t last = pattern[i + 2];
            if (last < c)
                return std::unexpected(std::string("a range in a class runs backwards"));
            result.ranges.emplace_back(c, last);
            i += 3;
            continue;
        }
        result.ranges.emplace_back(c, c);
        ++i;
    }
    return std::unexpected(std::string("a class is not closed with \"]\""));
}

// Only bracket classes can make a pattern malformed; "*", "?" and a lone "]" are accepted
// anywhere.
std::expected<void, std::string> validate_glob(std::string_view pattern)
{
    auto points = decode_utf8(pattern);
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i] != U'[')
            continue;
        auto parsed = parse_class(points, i);
        if (!parsed)
            return std::unexpected(fmt::format("invalid pattern \"{}\": {}", pattern, parsed.error()));
        // Continues after the class, so a "[" inside it is not taken as a new opening. The -1
        // offsets the loop's own increment.
        i = parsed->end - 1;
    }
    return {};
}

// Command names hold "_" but no "-" (see is_command_name), so two different commands cannot end up
// with the same permission name. "open_url" becomes "open-url".
std::string kebab(std::string_view command)
{
    std::string result(command);
    std::replace(result.begin(), result.end(), '_', '-');
    return result;
}

// Commands are called by service name without "core:", so the manifest "core:app" yields keys that
// start with "plugin:app|". Other keys are used unchanged.
std::string_view service_name_of(std::string_view manifest_key)
{
    if (manifest_key.starts_with(k_core_prefix))
        return manifest_key.substr(k_core_prefix.size());
    return manifest_key;
}

// A colon is accepted inside the key but not at either end, so that key plus ":" plus identifier
// can be split again by split_reference.
bool is_manifest_key(std::string_view key)
{
    if (key.empty() || key.front() == ':' || key.back() == ':')
        return false;
    return std::all_of(key.begin(), key.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == ':'; });
}

bool is_command_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; });
}

bool is_identifier(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(),
        [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

// "core:app:allow-version" names the permission "allow-version" of "core:app":
// identifiers never hold ":", so the last one separates them.
std::optional<std::pair<std::string, std::string>> split_reference(std::string_view reference)
{
    auto colon = reference.rfind(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 == reference.size())
        return std::nullopt;
    return std::pair { std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1)) };
}

// An absent optional key gives an empty list, whereas a key that is present but not a list, null
// included, is an error.
std::expected<std::vector<std::string>, std::string> read_string_list(Json const& object, char const* key,
    std::string_view where, bool required)
{
    std::vector<std::string> result;
    auto it = object.find(key);
    if (it == object.end()) {
        if (required)
            return std::unexpected(fmt::format("{}: \"{}\" is missing", where, key));
        return result;
    }
    if (!it->is_array())
        return std::unexpected(fmt::format("{}: \"{}\" must be a list of texts", where, key));
    for (auto const& item : *it) {
        if (!item.is_string())
            return std::unexpected(fmt::format("{}: \"{}\" must be a list of texts", where, key));
        result.push_back(item.get<std::string>());
    }
    return result;
}

// An absent key gives nullopt and an empty list gives an empty vector; parse_manifest relies on
// the difference to tell whether a scope was stated at all.
std::expected<std::optional<std::vector<Json>>, std::string> read_scope_list(Json const& object, char const* key,
    std::string_view where)
{
    auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    if (!it->is_array())
        return std::unexpected(fmt::format("{}: \"{}\" must be a list", where, key));
    std::vector<Json> values(it->begin(), it->end());
    for (auto const& value : values) {
        // Entries without a "url" member are kept unexamined. url_entry_matches later treats them
        // as matching no URL.
        if (!value.is_object() || !value.contains("url"))
            continue;
        if (!value["url"].is_string())
            return std::unexpected(fmt::format("{}: a \"url\" entry must be a text", where));
        // Checked at load time because glob_match takes a malformed pattern as no match: a broken
        // deny entry would otherwise silently stop refusing anything.
        if (auto valid = validate_glob(value["url"].get<std::string>()); !valid)
            return std::unexpected(fmt::format("{}: {}", where, valid.error()));
    }
    return values;
}

// Keeps the parser's exceptions from leaving this function, so build reports bad input through its
// return value like its other errors.
std::expected<Json, std::string> parse_json(std::string_view text, std::string_view what)
{
    try {
        return Json::parse(text);
    } catch (Json::exception const& error) {
        return std::unexpected(fmt::format("{} is not valid JSON: {}", what, error.what()));
    }
}

// One manifest of the compact form: the command names, from which the allow-
// and deny- permissions follow, the scope-only permissions, and the default
// group's members (a command name stands for its allow- permission).
std::expected<ServiceManifest, std::string> parse_manifest(std::string const& key, Json const& data)
{
    auto where = fmt::format("permission catalogue, manifest \"{}\"", key);
    if (!is_manifest_key(key))
        return std::unexpected(fmt::format("{}: the key is not a manifest key", where));
    if (!data.is_object())
        return std::unexpected(fmt::format("{}: must be an object", where));
    // Unknown members are errors, so a misspelt "scopes" is reported rather than dropped along
    // with the limits it was meant to set.
    for (auto const& [member, value] : data.items()) {
        if (member != "commands" && member != "default" && member != "scopes")
            return std::unexpected(fmt::format("{}: unknown member \"{}\"", where, member));
    }

    auto commands = read_string_list(data, "commands", where, true);
    if (!commands)
        return std::unexpected(commands.error());
    auto members = read_string_list(data, "default", where, true);
    if (!members)
        return std::unexpected(members.error());

    ServiceManifest manifest;
    std::set<std::string> command_set;
    for (auto const& command : *commands) {
        if (!is_command_name(command))
            return std::unexpected(fmt::format("{}: \"{}\" is not a command name", where, command));
        if (!command_set.insert(command).second)
            return std::unexpected(fmt::format("{}: the command \"{}\" is listed twice", where, command));
        auto allow = "allow-" + kebab(command);
        auto deny = "deny-" + kebab(command);
        // The command "open_url" yields "allow-open-url" and "deny-open-url", each carrying the
        // original name, since the calls are later matched with the underscore form.
        manifest.permissions[allow] = PermissionEntry { allow, { command }, {}, std::nullopt, std::nullopt };
        manifest.permissions[deny] = PermissionEntry { deny, {}, { command }, std::nullopt, std::nullopt };
    }

    if (auto scopes = data.find("scopes"); scopes != data.end()) {
        if (!scopes->is_object())
            return std::unexpected(fmt::format("{}: \"scopes\" must be an object", where));
        for (auto const& [identifier, scope] : scopes->items()) {
            auto scope_where = fmt::format("{}, permission \"{}\"", where, identifier);
            if (!is_identifier(identifier))
                return std::unexpected(fmt::format("{}: not a permission identifier", scope_where));
            // The generated allow- and deny- permissions are already in the map, so a scope named
            // "allow-open-url" cannot replace the one made for the command.
            if (manifest.permissions.contains(identifier))
                return std::unexpected(fmt::format("{}: defined twice", scope_where));
            if (!scope.is_object())
                return std::unexpected(fmt::format("{}: must be an object", scope_where));
            auto allow = read_scope_list(scope, "allow", scope_where);
            if (!allow)
                return std::unexpected(allow.error());
            auto deny = read_scope_list(scope, "deny", scope_where);
            if (!deny)
                return std::unexpected(deny.error());
            if (!*allow && !*deny)
                return std::unexpected(fmt::format("{}: holds neither \"allow\" nor \"deny\"", scope_where));
            manifest.permissions[identifier] = PermissionEntry { identifier, {}, {}, std::move(*allow), std::move(*deny) };
        }
    }

    manifest.default_group.identifier = std::string(k_default_group);
    for (auto const& member : *members) {
        // Commands are tried before permission names, so if a scope permission shares a command's
        // name, the default member means the command.
        if (command_set.contains(member)) {
            manifest.default_group.members.push_back("allow-" + kebab(member));
            continue;
        }
        // A member with a colon points into a manifest that may not be parsed yet, so it is stored
        // as it stands and check_group_references tests it afterwards.
        if (manifest.permissions.contains(member) || member.find(':') != std::string::npos) {
            manifest.default_group.members.push_back(member);
            continue;
        }
        return std::unexpected(fmt::format("{}: the default member \"{}\" names nothing", where, member));
    }
    return manifest;
}

// References into other manifests are checked once every manifest is known.
std::expected<void, std::string> check_group_references(PermissionCatalogue const& catalogue)
{
    for (auto const& [key, manifest] : catalogue) {
        for (auto const& member : manifest.default_group.members) {
            if (member.find(':') == std::string::npos)
                continue;
            auto parts = split_reference(member);
            // A reference that cannot be split is mapped to end(), so the next test handles it
            // like an unknown manifest and never reads parts.
            auto target = parts ? catalogue.find(parts->first) : catalogue.end();
            if (target == catalogue.end() || parts->second != target->second.default_group.identifier)
                return std::unexpected(fmt::format(
                    "permission catalogue, manifest \"{}\": the default member \"{}\" names no group", key, member));
        }
    }
    return {};
}

// A permission together with the manifest it came from, which may differ from the one first
// referenced when groups span manifests. The pointer leads into the catalogue, so the catalogue
// must stay unchanged while this is in use.
struct Reached {
    std::string manifest_key;
    PermissionEntry const* permission;
};

// Expands one reference into the permissions it reaches, groups recursively.
// `trail` holds the groups being expanded, so a group that contains itself is
// reported instead of recursing for ever.
std::expected<void, std::string> expand(PermissionCatalogue const& catalogue, std::string const& manifest_key,
    std::string const& identifier, std::vector<std::string>& trail, std::vector<Reached>& out)
{
    auto manifest = catalogue.find(manifest_key);
    if (manifest == catalogue.end())
        return std::unexpected(fmt::format("the permission \"{}:{}\" names an unknown manifest", manifest_key, identifier));

    if (identifier == manifest->second.default_group.identifier) {
        auto name = manifest_key + ":" + identifier;
        // If a:default holds b:default and b:default holds a:default, the trail is [a:default,
        // b:default] when a:default comes up again, and expansion stops here.
        if (std::find(trail.begin(), trail.end(), name) != trail.end())
            return std::unexpected(fmt::format("the group \"{}\" contains itself", name));
        trail.push_back(name);
        for (auto const& member : manifest->second.default_group.members) {
            std::expected<void, std::string> expanded;
            if (auto parts = member.find(':') != std::string::npos ? split_reference(member) : std::nullopt)
                expanded = expand(catalogue, parts->first, parts->second, trail, out);
            else
                expanded = expand(catalogue, manifest_key, member, trail, out);
            if (!expanded)
                return expanded;
        }
        // Leaves just the open groups in the trail. Without it, a group reached through two
        // separate branches would be mistaken for one that contains itself.
        trail.pop_back();
        return {};
    }

    auto permission = manifest->second.permissions.find(identifier);
    if (permission == manifest->second.permissions.end())
        return std::unexpected(fmt::format("the permission \"{}:{}\" is not in the catalogue", manifest_key, identifier));
    out.push_back(Reached { manifest_key, &permission->second });
    return {};
}

void add_unique(std::vector<Json>& list, Json const& value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// An entry that is no object or has no text "url" matches nothing, so it neither allows nor
// refuses a URL.
bool url_entry_matches(Json const& entry, std::string_view url)
{
    if (!entry.is_object())
        return false;
    auto pattern = entry.find("url");
    if (pattern == entry.end() || !pattern->is_string())
        return false;
    return glob_match(pattern->get_ref<std::string const&>(), url);
}

} // namespace

// The pattern must cover the whole text, not a part of it, and letters are compared with case. For
// "a*b" against "acb", the star first takes nothing, "b" fails on "c", the star is widened to take
// "c", and then "b" matches.
bool glob_match(std::string_view pattern_text, std::string_view text_utf8)
{
    auto pattern = decode_utf8(pattern_text);
    auto text = decode_utf8(text_utf8);
    constexpr auto none = std::u32string::npos;

    // Greedy scan that returns to the last "*" on a mismatch: linear for the
    // patterns used here and never exponential.
    std::size_t p = 0;
    std::size_t t = 0;
    std::size_t star = none;
    std::size_t star_text = 0;
    while (t < text.size()) {
        if (p < pattern.size()) {
            char32_t c = pattern[p];
            // The star takes nothing at first and is widened on later mismatches. It can take any
            // character, "/" included, so in a URL it spans path segments.
            if (c == U'*') {
                star = ++p;
                star_text = t;
                continue;
            }
            if (c == U'?') {
                ++p;
                ++t;
                continue;
            }
            if (c == U'[') {
                auto parsed = parse_class(pattern, p);
                if (!parsed)
                    return false; // a malformed pattern matches nothing
                if (parsed->contains(text[t])) {
                    p = parsed->end;
                    ++t;
                    continue;
                }
            } else if (c == text[t]) {
                ++p;
                ++t;
                continue;
            }
        }
        // Without an earlier star there is no other way to align the pattern, so the first
        // mismatch is final.
        if (star == none)
            return false;
        // Restarts right after the star with one more character given to it. Only the latest star
        // is kept, because widening an earlier one could not produce a match that this one misses.
        p = star;
        t = ++star_text;
    }
    // The text is used up, so what is left of the pattern can match only if it consists of stars,
    // which may take nothing.
    while (p < pattern.size() && pattern[p] == U'*')
        ++p;
    return p == pattern.size();
}

std::string acl_refusal_text(std::string_view command)
{
    return fmt::format("Command {} not allowed by ACL", command);
}

// Works in a fixed order: all manifests are parsed, references between them are checked, and then
// the selections are resolved against the finished catalogue. The first fault found ends the build
// with an error, so the caller never gets a partly filled Authority.
std::expected<Authority, std::string> Authority::build(std::string_view catalogue_json, std::string_view capabilities_json)
{
    auto catalogue_data = parse_json(catalogue_json, "the permission catalogue");
    if (!catalogue_data)
        return std::unexpected(catalogue_data.error());
    auto selections = parse_json(capabilities_json, "the permission selections");
    if (!selections)
        return std::unexpected(selections.error());
    if (!catalogue_data->is_object())
        return std::unexpected(std::string("the permission catalogue must be an object of manifests"));
    if (!selections->is_array())
        return std::unexpected(std::string("the permission selections must be a list"));

    Authority authority;
    for (auto const& [key, data] : catalogue_data->items()) {
        auto manifest = parse_manifest(key, data);
        if (!manifest)
            return std::unexpected(manifest.error());
        authority.m_catalogue.emplace(key, std::move(*manifest));
    }
    if (auto checked = check_group_references(authority.m_catalogue); !checked)
        return std::unexpected(checked.error());

    std::size_t index = 0;
    for (auto const& selection : *selections) {
        // The position, counted from 0, names the selection in messages until its identifier has
        // been read and can take over.
        auto where = fmt::format("permission selection {}", index++);
        if (!selection.is_object())
            return std::unexpected(fmt::format("{}: must be an object", where));
        for (auto const& [member, value] : selection.items()) {
            if (member != "identifier" && member != "windows" && member != "webviews" && member != "permissions")
                return std::unexpected(fmt::format("{}: unknown member \"{}\"", where, member));
        }
        if (auto identifier = selection.find("identifier"); identifier != selection.end()) {
            if (!identifier->is_string())
                return std::unexpected(fmt::format("{}: \"identifier\" must be a text", where));
            where = fmt::format("permission selection \"{}\"", identifier->get<std::string>());
        }

        auto windows = read_string_list(selection, "windows", where, false);
        if (!windows)
            return std::unexpected(windows.error());
        auto webviews = read_string_list(selection, "webviews", where, false);
        if (!webviews)
            return std::unexpected(webviews.error());
        auto references = read_string_list(selection, "permissions", where, true);
        if (!references)
            return std::unexpected(references.error());
        // With no patterns at all, check could never match the record, so such a selection is
        // reported instead of being loaded without effect.
        if (windows->empty() && webviews->empty())
            return std::unexpected(fmt::format("{}: names no window and no web view", where));
        for (auto const* patterns : { &*windows, &*webviews }) {
            for (auto const& pattern : *patterns) {
                if (auto valid = validate_glob(pattern); !valid)
                    return std::unexpected(fmt::format("{}: {}", where, valid.error()));
            }
        }

        // Records made here are marked local and carry no URL pattern, so they admit local pages
        // only. Grants for remote pages have to come in through add_grant.
        GrantRecord record { *windows, *webviews, true, std::nullopt, std::nullopt };
        for (auto const& reference : *references) {
            auto parts = split_reference(reference);
            if (!parts)
                return std::unexpected(fmt::format("{}: \"{}\" is not of the form manifest:permission", where, reference));
            std::vector<std::string> trail;
            std::vector<Reached> reached;
            if (auto expanded = expand(authority.m_catalogue, parts->first, parts->second, trail, reached); !expanded)
                return std::unexpected(fmt::format("{}: {}", where, expanded.error()));

            // One record per reference, however many of its paths reach a command.
            std::set<std::string> granted;
            std::set<std::string> refused;
            for (auto const& [manifest_key, permission] : reached) {
                auto service = service_name_of(manifest_key);
                for (auto const& command : permission->allow) {
                    // For "core:app:allow-version" the manifest is "core:app", the service "app",
                    // and the key for the command "version" is "plugin:app|version".
                    auto key = fmt::format("{}{}|{}", k_plugin_prefix, service, command);
                    if (granted.insert(key).second)
                        authority.m_grants[key].push_back(record);
                }
                // check looks only at whether a refusal exists for the key, not at the labels in
                // its record. A deny- permission in one selection therefore withdraws the command
                // from all windows, whatever other selections grant.
                for (auto const& command : permission->deny) {
                    auto key = fmt::format("{}{}|{}", k_plugin_prefix, service, command);
                    if (refused.insert(key).second)
                        authority.m_refused[key].push_back(record);
                }
                if (permission->scope_allow || permission->scope_deny) {
                    // Scopes are merged per service and not per window: an entry brought in by one
                    // selection also counts for windows named in another. Equal entries are stored
                    // once.
                    auto& scope = authority.m_service_scopes[std::string(service)];
                    for (auto const& value : permission->scope_allow.value_or(std::vector<Json> {}))
                        add_unique(scope.allow, value);
                    for (auto const& value : permission->scope_deny.value_or(std::vector<Json> {}))
                        add_unique(scope.deny, value);
                }
            }
        }
    }
    return authority;
}

// The key must have the full "plugin:service|command" form, since check searches for the command
// text as it was called. The new grant does not lift a refusal stored under the same key, and the
// label patterns are not validated here.
void Authority::add_grant(std::string key, GrantRecord record)
{
    m_grants[std::move(key)].push_back(std::move(record));
}

// On success the list is never empty. Its pointers lead into this object's grant records, so they
// must not be used after the Authority is gone or after add_grant has changed the same key.
std::expected<std::vector<GrantRecord const*>, std::string> Authority::check(std::string_view command,
    std::string_view window_label, std::string_view webview_label, PageOrigin const& origin) const
{
    // All refusals share one text, so the caller learns the command but not which test turned it
    // down.
    auto refusal = [&] { return std::unexpected(acl_refusal_text(command)); };
    if (!command.starts_with(k_plugin_prefix) || command.find('|') == std::string_view::npos)
        return refusal();

    std::string key(command);
    // Refusals are tested before grants are looked up, so no grant can override them.
    if (m_refused.contains(key))
        return refusal();
    auto records = m_grants.find(key);
    if (records == m_grants.end())
        return refusal();

    std::vector<GrantRecord const*> admitting;
    for (auto const& record : records->second) {
        // A local record never admits a remote page, and a remote record never admits a local one.
        // A remote record without a URL pattern admits nobody.
        bool context_matches = record.local
            ? origin.is_local()
            : !origin.is_local() && record.remote_url_pattern && glob_match(*record.remote_url_pattern, origin.url);
        if (!context_matches)
            continue;
        auto matches = [](std::vector<std::string> const& patterns, std::string_view label) {
            return std::any_of(patterns.begin(), patterns.end(),
                [label](auto const& pattern) { return glob_match(pattern, label); });
        };
        // One matching label is enough: a window pattern covers the web views inside that window,
        // even if their own labels match nothing.
        if (matches(record.webviews, webview_label) || matches(record.windows, window_label))
            admitting.push_back(&record);
    }
    if (admitting.empty())
        return refusal();
    return admitting;
}

// Expects the service name without "core:", as build stores it. nullptr means that no scope was
// selected for the service, which check_open_url treats as adding no entries.
Scope const* Authority::service_scope(std::string_view service) const
{
    auto it = m_service_scopes.find(std::string(service));
    return it == m_service_scopes.end() ? nullptr : &it->second;
}

// Takes the grants returned by check for the same call. A URL needs a matching allow entry and no
// matching deny entry in the scopes gathered, so with no scopes at all it is refused.
std::expected<void, std::string> check_open_url(Authority const& authority,
    std::vector<GrantRecord const*> const& admitting, std::string_view url)
{
    std::vector<Scope const*> scopes;
    for (auto const* record : admitting) {
        if (!record || !record->scope)
            continue;
        // A scope name that is not found adds nothing, so that grant alone allows no URL.
        if (auto it = authority.command_scopes().find(*record->scope); it != authority.command_scopes().end())
            scopes.push_back(&it->second);
    }
    if (auto const* scope = authority.service_scope("opener"))
        scopes.push_back(scope);

    auto refusal = std::unexpected(fmt::format("Not allowed to open url {}", url));
    bool allowed = false;
    // The loop goes on after an allow match because a later scope may still deny. With "mailto:*"
    // allowed in one scope and "mailto:x*" denied in another, "mailto:xy" is refused and
    // "mailto:ab" passes, in either order.
    for (auto const* scope : scopes) {
        for (auto const& entry : scope->deny) {
            if (url_entry_matches(entry, url))
                return refusal;
        }
        allowed = allowed || std::any_of(scope->allow.begin(), scope->allow.end(),
            [url](Json const& entry) { return url_entry_matches(entry, url); });
    }
    if (!allowed)
        return refusal;
    return {};
}

} // namespace shell
