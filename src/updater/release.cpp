/*
 * Builds the update request from the running program's settings, sends it and turns the answer
 * into a checked Release. updater_config comes first and supplies the endpoint template, the
 * running version and the transport rule that fetch_release needs; fetch_release collects the body
 * and hands it to parse_release, which validates the fields through the text, date and URL
 * helpers. Errors travel back as message strings, while a success with no release inside means
 * that there is nothing to offer. No state is kept between calls.
 */
#include "release.hpp"
#include "version.hpp"

#include <shell/base64.hpp>
#include <shell/http_client.hpp>
#include <shell/text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace morvantix {

namespace {

// Reads exactly count ASCII digits from position at. Text that is too short gives none just like a
// wrong character, so callers may ask for positions past the end.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count)
{
    if (at + count > text.size())
        return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

bool is_leap(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must be 1 to 12, since it indexes the table directly; date_text tests that range
// before calling. February has 29 days in 2000 and 2024 but 28 in 1900.
int days_in_month(int year, int month)
{
    constexpr int days[] { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

// Separators appear only with their part, as in "2.1.0-beta.1+7". is_higher_version parses this
// text again, so it must stay valid SemVer, or no release would count as higher.
std::string version_text(shell::SemanticVersion const& version)
{
    auto text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
    if (!version.pre.empty())
        text += "-" + version.pre;
    if (!version.build.empty())
        text += "+" + version.build;
    return text;
}

// Keeps three outcomes apart: an error for a value of another type, an empty optional for a
// missing key or null, and otherwise the text. Callers therefore test twice, first for the error,
// then for the value.
std::expected<std::optional<std::string>, std::string> optional_text(shell::Json const& object, char const* key)
{
    auto found = object.find(key);
    if (found == object.end() || found->is_null())
        return std::optional<std::string> {};
    if (!found->is_string())
        return std::unexpected(fmt::format("\"{}\" is not a text", key));
    return std::optional<std::string> { found->get<std::string>() };
}

std::expected<std::string, std::string> required_text(shell::Json const& object, char const* key)
{
    auto text = optional_text(object, key);
    if (!text)
        return std::unexpected(text.error());
    if (!*text)
        return std::unexpected(fmt::format("\"{}\" is missing", key));
    return **text;
}

} // namespace

shell::InsecureTransport update_transport()
{
#ifdef MORVANTIX_TEST_BUILD
    return shell::InsecureTransport::LoopbackAllowed;
#else
    return shell::InsecureTransport::Refused;
#endif
}

std::expected<UpdaterConfig, std::string> updater_config(shell::App const& app)
{
    // Has to succeed before the rest runs: the lines below take the first endpoint, dereference
    // the settings and read the public key without tests of their own.
    auto settings = shell::parse_updater_settings(app.context().service_settings("updater"), update_transport());
    if (!settings)
        return std::unexpected(settings.error());
    auto const* json = app.context().service_settings("updater");
    UpdaterConfig config;
    config.endpoint = settings->endpoints.front();
#ifdef MORVANTIX_TEST_BUILD
    // No test reaches the internet: test builds talk to the loopback interface only.
    if (!config.endpoint.starts_with("http://127.0.0.1:"))
        return std::unexpected(std::string("test builds reach only a loopback update server"));
#endif
    config.pubkey_base64 = json->at("pubkey").get<std::string>();
    config.current_version = version_text(app.context().package.version);
    return config;
}

bool is_allowed_url(std::string_view url, shell::InsecureTransport transport)
{
    std::string_view rest;
    bool secure = shell::text::starts_with_ignoring_case(url, "https://");
    if (secure)
        rest = url.substr(8);
    else if (shell::text::starts_with_ignoring_case(url, "http://"))
        rest = url.substr(7);
    else
        return false;
    // The authority ends at the first slash, question mark or hash, so nothing in a path or query
    // is taken for the host. An @ is refused because in "localhost@other" the host contacted is
    // the part after it.
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos)
        return false;
    if (secure)
        return true;
    // Drops the port. An IPv6 host contains colons itself, so it is cut after its bracket:
    // "[::1]:8080" gives "[::1]". Without a closing bracket, npos + 1 wraps to 0 and the empty
    // host matches none of the names.
    auto host = authority.starts_with("[") ? authority.substr(0, authority.find(']') + 1) : authority.substr(0, authority.find(':'));
    return transport == shell::InsecureTransport::LoopbackAllowed && (host == "127.0.0.1" || host == "[::1]" || host == "localhost");
}

std::expected<std::string, std::string> date_text(std::string_view text)
{
    auto fail = [&] { return std::unexpected(fmt::format("\"{}\" is not an RFC 3339 date", text)); };
    // The fields sit at fixed positions, as in "2025-06-01T09:05:00Z". Once the seconds have been
    // read, the text is known to hold 19 characters, so the separator lookups in the condition
    // below must stay behind the digit tests.
    auto year = digits(text, 0, 4);
    auto month = digits(text, 5, 2);
    auto day = digits(text, 8, 2);
    auto hour = digits(text, 11, 2);
    auto minute = digits(text, 14, 2);
    auto second = digits(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-'
        || (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
        return fail();
    // The month's range is tested ahead of days_in_month, which relies on the short circuit.
    // Second 60 is accepted for leap seconds.
    if (*month < 1 || *month > 12 || *day < 1 || *day > days_in_month(*year, *month) || *hour > 23 || *minute > 59
        || *second > 60)
        return fail();
    std::size_t at = 19;
    std::string fraction;
    if (at < text.size() && text[at] == '.') {
        ++at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9')
            fraction.push_back(text[at++]);
        if (fraction.empty())
            return fail();
    }
    // Nanosecond precision, trailing zeros dropped, at least one digit.
    if (fraction.size() > 9)
        fraction.resize(9);
    // "120" becomes "12"; "000" is emptied and then becomes "0", the same as a date without a
    // fraction.
    while (!fraction.empty() && fraction.back() == '0')
        fraction.pop_back();
    if (fraction.empty())
        fraction = "0";
    auto zone = text.substr(std::min(at, text.size()));
    std::string offset;
    if (zone == "Z" || zone == "z") {
        offset = "+00:00:00";
    } else {
        auto hours = digits(zone, 1, 2);
        auto minutes = digits(zone, 4, 2);
        // The length test comes first to keep the lookups of zone[0] and zone[3] inside the text;
        // it also refuses characters after the offset.
        if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !hours || !minutes || *hours > 23
            || *minutes > 59)
            return fail();
        // A zero offset is written with a plus, so "-00:00" and "Z" give the same text.
        bool west = zone[0] == '-' && (*hours != 0 || *minutes != 0);
        offset = fmt::format("{}{:02}:{:02}:00", west ? '-' : '+', *hours, *minutes);
    }
    // The hour is not padded: 09:05:00 comes out as "9:05:00.0".
    return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}", *year, *month, *day, *hour, *minute, *second, fraction,
        offset);
}

// Stops at the first bad field, so a partly filled Release is never returned. Keys that are not
// asked for are ignored.
std::expected<Release, std::string> parse_release(std::string_view json_text, shell::InsecureTransport transport)
{
    auto read = shell::read_json(json_text);
    if (!read || !read->is_object())
        return std::unexpected(std::string("the release description is not a JSON object"));
    auto const json = std::move(*read);
    Release release;
    auto version = required_text(json, "version");
    if (!version)
        return std::unexpected(version.error());
    if (!parse_semver(*version))
        return std::unexpected(fmt::format("the version \"{}\" is not a SemVer version", *version));
    release.version = *version;
    auto notes = optional_text(json, "notes");
    if (!notes)
        return std::unexpected(notes.error());
    release.notes = *notes;
    auto date = optional_text(json, "pub_date");
    if (!date)
        return std::unexpected(date.error());
    if (*date) {
        auto text = date_text(**date);
        if (!text)
            return std::unexpected(text.error());
        release.date = *text;
    }
    auto url = required_text(json, "url");
    if (!url)
        return std::unexpected(url.error());
    if (!is_allowed_url(*url, transport))
        return std::unexpected(fmt::format("the package URL {} does not use https", *url));
    release.url = *url;
    auto signature = required_text(json, "signature");
    if (!signature)
        return std::unexpected(signature.error());
    // Only the Base64 layer is checked and removed here; the signature is not compared with the
    // key or the package.
    auto decoded = shell::base64_decode(*signature);
    if (!decoded)
        return std::unexpected(std::string("the signature is not Base64"));
    release.signature.assign(decoded->begin(), decoded->end());
    return release;
}

std::expected<std::optional<Release>, std::string> fetch_release(UpdaterConfig const& config, std::string_view channel,
    bool accept_any_release)
{
    shell::http::Request request;
    request.method = "GET";
    request.url = shell::fill_endpoint(config.endpoint, { "linux", std::string(k_update_arch), config.current_version });
    request.headers = { { "X-Channel", std::string(channel) }, { "Accept", "application/json" } };
    request.connect_timeout = k_check_connect_timeout;
    request.total_timeout = k_check_total_timeout;
    auto response = shell::http::Client().send(std::move(request));
    if (!response)
        return std::unexpected(response.error());
    // 204 is a normal outcome, the server offering nothing; any other status except 200 is an
    // error.
    if (response->status() == 204)
        return std::optional<Release> {};
    if (response->status() != 200)
        return std::unexpected(fmt::format("the update server answered {}", response->status_text()));
    std::string body;
    for (;;) {
        auto item = response->next();
        if (auto* chunk = std::get_if<shell::http::BodyChunk>(&item)) {
            body += chunk->bytes;
            // Tested after each chunk, so the collected body exceeds the limit by at most one
            // chunk before the read is given up. Exactly 1,048,576 bytes still pass.
            if (body.size() > k_max_release_description)
                return std::unexpected(std::string("the release description is too large"));
            continue;
        }
        if (auto* failure = std::get_if<shell::http::BodyFailure>(&item))
            return std::unexpected(failure->description);
        break;
    }
    auto release = parse_release(body, config.transport);
    if (!release)
        return std::unexpected(release.error());
    // Comes after parsing, so a malformed description is an error even if its version would not
    // have been an update. With accept_any_release, equal and lower versions are returned too.
    if (!accept_any_release && !is_higher_version(release->version, config.current_version))
        return std::optional<Release> {};
    return std::optional<Release> { std::move(*release) };
}

} // namespace morvantix
