/*
 * Serves pages and assets from an embedded, Brotli-compressed set. serve_page maps the request
 * path to a key, decompresses the asset under a size limit and picks a content type; for a .html
 * key it also fills nonce placeholders in the text and writes a content security policy that lists
 * the same nonces beside the set's script digests. The page text and its policy are therefore made
 * together and belong to one response. Failures come back as plain-text 404 or 500 responses. No
 * state is kept between requests.
 */
#include <shell/pages.hpp>

#include <shell/text.hpp>

#include <brotli/decode.h>

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <vector>

namespace shell {

namespace {

// Our pages hold neither placeholder; they exist so a page could ask for a nonce.
constexpr std::string_view script_nonce_placeholder = "__MORVANTIX_SCRIPT_NONCE__";
constexpr std::string_view style_nonce_placeholder = "__MORVANTIX_STYLE_NONCE__";

// Far above the largest bundle; a corrupt blob must not grow without bound.
constexpr std::size_t max_served_size = std::size_t { 64 } << 20;

// A "%" that does not start two hex digits stays as it is.
std::string percent_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must be inside the text, so a trailing "%4" is copied as it is. Each byte is
        // decoded once: "%2541" becomes "%41", not "A".
        if (text[i] == '%' && i + 2 < text.size()) {
            auto high = text::hex_digit_value(text[i + 1]);
            auto low = text::hex_digit_value(text[i + 2]);
            if (high && low) {
                out += static_cast<char>(*high * 16 + *low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// "/" followed by the components, "." and empty ones dropped; ".." is kept as
// a name, which can only miss, since lookups never touch a file system.
std::string key_for(std::string_view path)
{
    std::string key = "/";
    std::size_t start = 0;
    // When no separator is left, end is the size and start becomes size + 1, which ends the loop.
    // "a//./b\c/" gives "/a/b/c", and a path with no usable component gives "/".
    while (start <= path.size()) {
        auto end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos)
            end = path.size();
        auto component = path.substr(start, end - start);
        if (!component.empty() && component != ".") {
            key += component;
            key += '/';
        }
        start = end + 1;
    }
    if (key.size() > 1)
        key.pop_back();
    return key;
}

bool is_policy_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_policy_space(text[i]))
            ++i;
        auto start = i;
        while (i < text.size() && !is_policy_space(text[i]))
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

// name is a view into the configured policy or a literal, so that policy text must outlive the
// directives. The sources are owned, as nonces are built for each page.
struct Directive {
    std::string_view name;
    std::vector<std::string> sources;
};

// Directives keep the configured order; a repeated one takes the later sources.
std::vector<Directive> parse_policy(std::string_view text)
{
    std::vector<Directive> directives;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(';', start);
        if (end == std::string_view::npos)
            end = text.size();
        auto piece = words(text.substr(start, end - start));
        start = end + 1;
        // A trailing ";" or a doubled one leaves an empty piece; skipping it here keeps
        // piece.front() and piece.begin() + 1 valid below.
        if (piece.empty())
            continue;
        std::vector<std::string> sources(piece.begin() + 1, piece.end());
        auto existing = std::ranges::find(directives, piece.front(), &Directive::name);
        if (existing != directives.end())
            existing->sources = std::move(sources);
        else
            directives.push_back({ piece.front(), std::move(sources) });
    }
    return directives;
}

std::string write_policy(std::vector<Directive> const& directives)
{
    std::string out;
    for (auto const& directive : directives) {
        if (!out.empty())
            out += "; ";
        out += directive.name;
        for (auto const& source : directive.sources) {
            out += ' ';
            out += source;
        }
    }
    return out;
}

std::uint64_t random_u64()
{
    std::uint64_t value = 0;
    auto* bytes = reinterpret_cast<unsigned char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        auto got = getrandom(bytes + filled, sizeof value - filled, 0);
        if (got > 0)
            filled += static_cast<std::size_t>(got);
        else if (got < 0 && errno != EINTR)
            break;
    }
    return value;
}

// Every placeholder gets a number of its own and one nonce source.
std::vector<std::string> replace_nonce_placeholders(std::string& page_text, std::string_view placeholder)
{
    std::vector<std::string> nonces;
    std::size_t pos = 0;
    while ((pos = page_text.find(placeholder, pos)) != std::string::npos) {
        auto number = std::to_string(random_u64());
        page_text.replace(pos, placeholder.size(), number);
        pos += number.size();
        // The page gets the bare number and the policy the quoted form: 42 in the text goes with
        // 'nonce-42'.
        nonces.push_back("'nonce-" + number + "'");
    }
    return nonces;
}

void extend_sources(std::vector<Directive>& directives, std::string_view name, std::vector<std::string> const& nonces,
    std::span<std::string_view const> digests_a, std::span<std::string_view const> digests_b)
{
    // With nothing to add, the directive stays as configured, and is not created if absent.
    if (nonces.empty() && digests_a.empty() && digests_b.empty())
        return;
    auto it = std::ranges::find(directives, name, &Directive::name);
    if (it == directives.end()) {
        // An explicit script-src or style-src stops browsers from falling back to default-src for
        // it, so a new directive starts empty and gets 'self' below. "default-src 'none'" plus one
        // script digest D gives "default-src 'none'; script-src 'self' D".
        directives.push_back({ name, {} });
        // push_back may have moved the elements, so the old iterator cannot be used.
        it = directives.end() - 1;
    }
    auto& sources = it->sources;
    if (std::ranges::find(sources, std::string_view("'self'")) == sources.end())
        sources.emplace_back("'self'");
    sources.insert(sources.end(), nonces.begin(), nonces.end());
    sources.insert(sources.end(), digests_a.begin(), digests_a.end());
    sources.insert(sources.end(), digests_b.begin(), digests_b.end());
}

bool has_prefix(std::string_view content, std::string_view magic, std::size_t at = 0)
{
    // The size test comes first because substr throws when at lies beyond the end.
    return content.size() >= at + magic.size() && content.substr(at, magic.size()) == magic;
}

// MPEG audio layer III frame header: 11 sync bits, a version that is not the
// reserved one, layer bits 01.
bool is_mp3_frame(std::string_view content)
{
    if (content.size() < 2)
        return false;
    auto b0 = static_cast<unsigned char>(content[0]);
    auto b1 = static_cast<unsigned char>(content[1]);
    // FF FB passes: the top three bits of FB are set, its version bits are 11 and its layer bits
    // 01. A JPEG's FF D8 fails on the sync bits, as D8 masked with E0 gives C0.
    return b0 == 0xFF && (b1 & 0xE0) == 0xE0 && ((b1 >> 3) & 3) != 1 && ((b1 >> 1) & 3) == 1;
}

// Binary formats with a signature of their own; text is never sniffed.
std::string_view sniffed_type(std::string_view c)
{
    using namespace std::string_view_literals;
    // The order matters where signatures overlap: the longer "ftypavif" is tried before the bare
    // "ftyp" that stands for MP4. RIFF files are told apart by the tag at byte 8.
    if (has_prefix(c, "wOF2"))
        return "font/woff2";
    if (has_prefix(c, "wOFF"))
        return "font/woff";
    if (has_prefix(c, "OTTO"))
        return "font/otf";
    // The sv suffix keeps the length of a literal that starts with a zero byte. Without it the
    // view would end at that byte, be empty and match any content.
    if (has_prefix(c, "\x00\x01\x00\x00"sv))
        return "font/ttf";
    if (has_prefix(c, "\x89PNG\r\n\x1A\n"))
        return "image/png";
    if (has_prefix(c, "\xFF\xD8\xFF"))
        return "image/jpeg";
    if (has_prefix(c, "GIF87a") || has_prefix(c, "GIF89a"))
        return "image/gif";
    if (has_prefix(c, "RIFF") && has_prefix(c, "WEBP", 8))
        return "image/webp";
    if (has_prefix(c, "RIFF") && has_prefix(c, "WAVE", 8))
        return "audio/wav";
    if (has_prefix(c, "ftypavif", 4))
        return "image/avif";
    if (has_prefix(c, "\x00\x00\x01\x00"sv))
        return "image/x-icon";
    if (has_prefix(c, "ID3") || is_mp3_frame(c))
        return "audio/mpeg";
    if (has_prefix(c, "OggS"))
        return "audio/ogg";
    if (has_prefix(c, "fLaC"))
        return "audio/flac";
    if (has_prefix(c, "\x1A\x45\xDF\xA3"))
        return "video/webm";
    if (has_prefix(c, "ftyp", 4))
        return "video/mp4";
    // The literal is split because "a" is a hex digit and would otherwise be read as part of the
    // escape.
    if (has_prefix(c, "\x00" "asm"sv))
        return "application/wasm";
    if (has_prefix(c, "%PDF-"))
        return "application/pdf";
    if (has_prefix(c, "PK\x03\x04"))
        return "application/zip";
    if (has_prefix(c, "\x1F\x8B"))
        return "application/gzip";
    return {};
}

struct ExtensionType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array extension_types {
    ExtensionType { ".html", "text/html; charset=utf-8" },
    ExtensionType { ".htm", "text/html; charset=utf-8" },
    ExtensionType { ".js", "text/javascript" },
    ExtensionType { ".mjs", "text/javascript" },
    ExtensionType { ".css", "text/css" },
    ExtensionType { ".svg", "image/svg+xml" },
    ExtensionType { ".json", "application/json" },
    ExtensionType { ".map", "application/json" },
    ExtensionType { ".webmanifest", "application/manifest+json" },
    ExtensionType { ".txt", "text/plain; charset=utf-8" },
    ExtensionType { ".xml", "application/xml" },
    ExtensionType { ".woff2", "font/woff2" },
    ExtensionType { ".woff", "font/woff" },
    ExtensionType { ".ttf", "font/ttf" },
    ExtensionType { ".otf", "font/otf" },
    ExtensionType { ".mp3", "audio/mpeg" },
    ExtensionType { ".wav", "audio/wav" },
    ExtensionType { ".ogg", "audio/ogg" },
    ExtensionType { ".flac", "audio/flac" },
    ExtensionType { ".png", "image/png" },
    ExtensionType { ".jpg", "image/jpeg" },
    ExtensionType { ".jpeg", "image/jpeg" },
    ExtensionType { ".gif", "image/gif" },
    ExtensionType { ".webp", "image/webp" },
    ExtensionType { ".avif", "image/avif" },
    ExtensionType { ".ico", "image/x-icon" },
    ExtensionType { ".wasm", "application/wasm" },
};

// Case does not matter and the last extension decides: "/a/app.js.map" is typed by ".map". A name
// that fits no entry is served as plain bytes.
std::string_view extension_type(std::string_view key)
{
    auto slash = key.find_last_of('/');
    auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
    for (auto const& entry : extension_types) {
        if (text::ends_with_ignoring_case(name, entry.extension))
            return entry.type;
    }
    return "application/octet-stream";
}

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

} // namespace

std::expected<std::string, std::string> brotli_decompress(std::string_view stored, std::size_t limit)
{
    std::unique_ptr<BrotliDecoderState, DecoderDeleter> state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!state)
        return std::unexpected(std::string("Brotli decoder could not be created"));
    auto const* next_in = reinterpret_cast<std::uint8_t const*>(stored.data());
    std::size_t available_in = stored.size();
    // The first guess is four times the stored size, at least 1,024 bytes and at most the limit:
    // under the 64 MiB limit, 10,000 stored bytes start with 40,000, and 100 with 1,024.
    std::string out(std::clamp<std::size_t>(stored.size() * 4, 1024, std::max<std::size_t>(limit, 1)), '\0');
    std::size_t used = 0;
    while (true) {
        // Computed anew each round, since the resize below can move the buffer; next_in and
        // available_in carry on from where the decoder stopped.
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + used;
        std::size_t available_out = out.size() - used;
        auto result = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        used = out.size() - available_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0)
                return std::unexpected(std::string("Brotli stream has trailing bytes"));
            out.resize(used);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            // A full buffer at the limit with output still pending means the content is too large.
            // Below it the buffer doubles, cut to the limit, and the loop decodes on from used.
            if (out.size() >= limit)
                return std::unexpected("Brotli stream decodes to more than " + std::to_string(limit) + " bytes");
            out.resize(std::min(out.size() * 2, limit));
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
            // All the input was given in the first call, so a decoder asking for more has an
            // incomplete stream.
            return std::unexpected(std::string("Brotli stream is truncated"));
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::unexpected(
                std::string("Brotli stream is corrupt: ") + BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state.get())));
        }
    }
}

std::string content_type_for(std::string_view key, std::string_view content)
{
    // A signature outranks the name, so PNG bytes under "/a.jpg" are served as image/png. A .svg
    // key skips the signatures and goes by its name alone.
    if (!text::ends_with_ignoring_case(key, ".svg")) {
        if (auto sniffed = sniffed_type(content); !sniffed.empty())
            return std::string(sniffed);
    }
    return std::string(extension_type(key));
}

std::string resolve_request_key(std::string_view request_path, EmbeddedSet const& set)
{
    if (request_path.ends_with('/'))
        request_path.remove_suffix(1);
    // Decoding can produce bytes that are not valid UTF-8, so the repair comes after it.
    auto path = text::utf8_lossy(percent_decode(request_path));
    if (path.starts_with('/'))
        path.erase(0, 1);
    if (path.empty())
        path = "index.html";

    // For "/docs/" the keys tried are "/docs", "/docs.html" and "/docs/index.html", in that order;
    // the first one in the set wins.
    std::array candidates { key_for(path), key_for(path + ".html"), key_for(path + "/index.html") };
    for (auto& key : candidates) {
        if (set.find(key))
            return std::move(key);
    }
    // An unknown path gets the start page's key, without a check that the set has it; serve_page
    // makes that check.
    return key_for("index.html");
}

std::string complete_policy(std::string_view configured_policy, std::string_view resolved_key, std::string& page_text,
    EmbeddedSet const& set)
{
    auto directives = parse_policy(configured_policy);
    // The replacement edits page_text itself, so the caller must send this text with this policy;
    // an earlier copy would still hold the placeholders.
    auto script_nonces = replace_nonce_placeholders(page_text, script_nonce_placeholder);
    extend_sources(directives, "script-src", script_nonces, set.global_script_digests(),
        set.page_script_digests(resolved_key));
    // No style digests exist; only a placeholder in the page would add to style-src.
    auto style_nonces = replace_nonce_placeholders(page_text, style_nonce_placeholder);
    extend_sources(directives, "style-src", style_nonces, {}, {});
    return write_policy(directives);
}

PageResponse serve_page(std::string_view request_path, EmbeddedSet const& set, std::string_view configured_policy)
{
    PageResponse response;
    response.resolved_key = resolve_request_key(request_path, set);
    auto const* asset = set.find(response.resolved_key);
    // Reached only when the set lacks /index.html too, since other unknown paths resolve to it.
    if (!asset) {
        response.status = 404;
        response.content_type = "text/plain; charset=utf-8";
        response.body = "The embedded set has no " + response.resolved_key;
        return response;
    }
    auto body = brotli_decompress(asset->brotli, max_served_size);
    if (!body) {
        response.status = 500;
        response.content_type = "text/plain; charset=utf-8";
        response.body = response.resolved_key + ": " + body.error();
        return response;
    }
    if (response.resolved_key.ends_with(".html")) {
        response.body = text::utf8_lossy(*body);
        response.content_security_policy
            = complete_policy(configured_policy, response.resolved_key, response.body, set);
    } else {
        response.body = std::move(*body);
    }
    // Has to follow the filling of body, whose bytes are examined for a signature. The success
    // path leaves status at its default.
    response.content_type = content_type_for(response.resolved_key, response.body);
    return response;
}

} // namespace shell
