/*
 * Checks the updater's JSON settings and keeps them for the service, and builds the URLs to ask
 * for updates. start() hands the app's settings to parse_updater_settings(), which takes the
 * endpoints, the public key and the install mode in that order and stops at the first error; that
 * text goes back to the caller of start(). Only a complete result reaches m_settings.
 * fill_endpoint() works on endpoint templates, and the names it replaces are the ones
 * check_endpoint() accepts, because both read k_placeholders.
 */
#include <shell/app.hpp>
#include <shell/base64.hpp>
#include <shell/services/updater.hpp>
#include <shell/text.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace shell {

namespace {

// The order counts: fill_endpoint() pairs these names by index with its own array of encoded
// values, so a new name needs a value at the same position there.
constexpr std::array<std::string_view, 3> k_placeholders { "target", "arch", "current_version" };

using text::starts_with_ignoring_case;

// Letters, digits and "-._~" stay, and other bytes become %XX: "1.0+5" gives "1.0%2B5", and a "/"
// turns into %2F, so a value cannot add a path segment.
std::string percent_encode(std::string_view value)
{
    constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // The bytes are read as unsigned: a negative char would be outside what isalnum() accepts and
    // would index before the start of hex.
    for (unsigned char c : value) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(char(c));
            continue;
        }
        encoded.push_back('%');
        encoded.push_back(hex[c >> 4]);
        encoded.push_back(hex[c & 15]);
    }
    return encoded;
}

// The authority of an absolute http(s) URL, without user information or port.
std::string_view host_of(std::string_view rest)
{
    auto end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // An IPv6 address has colons of its own, so it is cut at the bracket: "[::1]:8080" gives
    // "[::1]". Without a closing bracket the host is empty, which check_endpoint() refuses.
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        return close == std::string_view::npos ? std::string_view {} : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

std::expected<void, std::string> check_endpoint(std::string_view endpoint, InsecureTransport transport)
{
    std::string_view host;
    if (starts_with_ignoring_case(endpoint, "https://")) {
        host = host_of(endpoint.substr(8));
    } else if (starts_with_ignoring_case(endpoint, "http://")) {
        host = host_of(endpoint.substr(7));
        // Plain http passes only when the transport allows loopback and the host is exactly one of
        // these three spellings, brackets included.
        bool loopback = host == "127.0.0.1" || host == "localhost" || host == "[::1]";
        if (transport != InsecureTransport::LoopbackAllowed || !loopback)
            return std::unexpected(fmt::format("the update endpoint {} does not use https", endpoint));
    } else {
        return std::unexpected(fmt::format("the update endpoint {} is not an https URL", endpoint));
    }
    if (host.empty())
        return std::unexpected(fmt::format("the update endpoint {} names no host", endpoint));
    // Names must match exactly, so "{{ arch }}" with blanks is refused when the settings are read
    // rather than when an update is looked for.
    for (auto open = endpoint.find("{{"); open != std::string_view::npos; open = endpoint.find("{{", open + 2)) {
        auto close = endpoint.find("}}", open);
        auto name = close == std::string_view::npos ? endpoint.substr(open + 2) : endpoint.substr(open + 2, close - open - 2);
        if (std::ranges::find(k_placeholders, name) == k_placeholders.end())
            return std::unexpected(fmt::format("the update endpoint {} holds the unknown placeholder {{{{{}}}}}", endpoint, name));
    }
    return {};
}

std::expected<InstallMode, std::string> parse_install_mode(Json const& settings)
{
    auto windows = settings.find("windows");
    if (windows == settings.end() || windows->is_null())
        return InstallMode::Passive;
    if (!windows->is_object())
        return std::unexpected(std::string("the updater's \"windows\" settings are not an object"));
    auto mode = windows->find("installMode");
    // Leaving the setting out means Passive, but an explicit null does not: it matches none of the
    // names below and ends in the error.
    if (mode == windows->end())
        return InstallMode::Passive;
    if (*mode == "passive")
        return InstallMode::Passive;
    if (*mode == "basicUi")
        return InstallMode::BasicUi;
    if (*mode == "quiet")
        return InstallMode::Quiet;
    // dump() throws on invalid UTF-8 by default; the replace handler keeps a bad setting an
    // ordinary error.
    return std::unexpected(fmt::format("the updater's install mode {} is not one of \"passive\", \"basicUi\", \"quiet\"",
        mode->dump(-1, ' ', false, Json::error_handler_t::replace)));
}

} // namespace

// The setting is Base64 twice over: decoding it gives a text of two lines, an untrusted comment
// and a key line, and the key line is Base64 again.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64)
{
    auto fail = [](std::string_view why) {
        return std::unexpected(fmt::format("the updater public key is not a Minisign public key: {}", why));
    };
    auto file = base64_decode(base64);
    if (!file)
        return fail(file.error());
    std::string_view text(reinterpret_cast<char const*>(file->data()), file->size());
    auto first_end = text.find('\n');
    if (first_end == std::string_view::npos || !text.starts_with("untrusted comment: "))
        return fail("the first line is not an untrusted comment");
    auto key_line = text.substr(first_end + 1);
    // The line feed goes before the carriage return, so a file with "\r\n" endings leaves a bare
    // key line too.
    if (key_line.ends_with('\n'))
        key_line.remove_suffix(1);
    if (key_line.ends_with('\r'))
        key_line.remove_suffix(1);
    if (key_line.empty() || key_line.find('\n') != std::string_view::npos)
        return fail("the file does not hold exactly one key line");
    auto key = base64_decode(key_line);
    if (!key)
        return fail(fmt::format("the key line is not Base64 ({})", key.error()));
    // The 42 bytes are the two letters "Ed", 8 bytes of key id and 32 bytes of key. This test also
    // keeps the two copies below within the data.
    if (key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return fail("the key line does not hold an Ed25519 key");
    MinisignPublicKey parsed;
    std::copy_n(key->begin() + 2, 8, parsed.key_id.begin());
    std::copy_n(key->begin() + 10, 32, parsed.key.begin());
    return parsed;
}

std::expected<UpdaterSettings, std::string> parse_updater_settings(Json const* settings, InsecureTransport transport)
{
    if (settings == nullptr || !settings->is_object())
        return std::unexpected(std::string("the updater has no settings"));
    UpdaterSettings parsed;
    auto endpoints = settings->find("endpoints");
    if (endpoints == settings->end() || !endpoints->is_array() || endpoints->empty())
        return std::unexpected(std::string("the updater's \"endpoints\" is not a list of URLs"));
    // One bad endpoint refuses the whole list; none is skipped.
    for (auto const& endpoint : *endpoints) {
        if (!endpoint.is_string())
            return std::unexpected(std::string("the updater's \"endpoints\" is not a list of URLs"));
        auto const& text = endpoint.get_ref<std::string const&>();
        if (auto valid = check_endpoint(text, transport); !valid)
            return std::unexpected(valid.error());
        parsed.endpoints.push_back(text);
    }
    auto pubkey = settings->find("pubkey");
    if (pubkey == settings->end() || !pubkey->is_string())
        return std::unexpected(std::string("the updater's \"pubkey\" is not a text"));
    auto key = parse_minisign_public_key(pubkey->get_ref<std::string const&>());
    if (!key)
        return std::unexpected(key.error());
    parsed.pubkey = *key;
    auto mode = parse_install_mode(*settings);
    if (!mode)
        return std::unexpected(mode.error());
    parsed.install_mode = *mode;
    return parsed;
}

// A single pass from left to right: inserted values are not scanned again, so a value that looks
// like a placeholder stays as it is.
std::string fill_endpoint(std::string_view endpoint_template, EndpointValues const& values)
{
    std::array<std::string, 3> encoded { percent_encode(values.target), percent_encode(values.arch),
        percent_encode(values.current_version) };
    std::string filled;
    std::size_t at = 0;
    while (at < endpoint_template.size()) {
        auto rest = endpoint_template.substr(at);
        bool replaced = false;
        for (std::size_t i = 0; i < k_placeholders.size() && !replaced; ++i) {
            auto name = k_placeholders[i];
            auto raw = fmt::format("{{{{{}}}}}", name);
            std::size_t length = 0;
            // A placeholder may also arrive with its braces percent-encoded. "%7B%7Barch%7D%7D" is
            // 6 + 4 + 6 = 16 characters, hence 12 plus the name. The order of the tests keeps both
            // substr() calls in range.
            if (rest.starts_with(raw))
                length = raw.size();
            else if (starts_with_ignoring_case(rest, "%7B%7B") && rest.substr(6).starts_with(name)
                && starts_with_ignoring_case(rest.substr(6 + name.size()), "%7D%7D"))
                length = 12 + name.size();
            if (length == 0)
                continue;
            filled += encoded[i];
            at += length;
            replaced = true;
        }
        // With no placeholder here, one character is copied, so every turn moves forward and the
        // loop ends.
        if (!replaced)
            filled.push_back(endpoint_template[at++]);
    }
    return filled;
}

UpdaterService::UpdaterService(InsecureTransport transport, Commands commands, Starting starting)
    : m_transport(transport)
    , m_commands(std::move(commands))
    , m_starting(std::move(starting))
{
}

std::expected<void, std::string> UpdaterService::start(App& app)
{
    auto settings = parse_updater_settings(app.context().service_settings("updater"), m_transport);
    if (!settings)
        return std::unexpected(settings.error());
    // Stored before m_starting runs, so the settings are in place by the time that callback is
    // called.
    m_settings = std::move(*settings);
    if (m_starting)
        m_starting(app);
    return {};
}

} // namespace shell
