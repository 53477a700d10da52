// The page protocol: the embedded set of Brotli-compressed files, request
// resolution with its fallbacks, content types and the per-page policy.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace shell {

struct EmbeddedAsset {
    std::string_view key;    // "/index.html", "/assets/main.js", ...
    std::string_view brotli; // the stored, compressed bytes
};

// A constant-time map from key to stored bytes, with the script digests
// ("'sha256-…'") computed when the set was built.
class EmbeddedSet {
public:
    virtual ~EmbeddedSet() = default;
    virtual EmbeddedAsset const* find(std::string_view key) const = 0;
    virtual std::span<EmbeddedAsset const> assets() const = 0;
    // One per script bundle, in the byte order of the bundles' keys.
    virtual std::span<std::string_view const> global_script_digests() const = 0;
    // One per inline script of the page, in document order; empty for other keys.
    virtual std::span<std::string_view const> page_script_digests(std::string_view key) const = 0;
};

// The set compiled into the program by the build.
EmbeddedSet const& builtin_embedded_set();

struct PageResponse {
    std::string resolved_key;
    std::string body; // decompressed bytes
    std::string content_type;
    std::optional<std::string> content_security_policy; // pages only
    // 200; 500 when the stored bytes do not decompress, 404 when the set lacks
    // even index.html. The body then holds the reason.
    int status { 200 };
};

// Request path to key, with every fallback; always answers (index.html is in the set).
std::string resolve_request_key(std::string_view request_path, EmbeddedSet const& set);

// The configured policy completed for one page (digests and nonces added to script-src).
std::string complete_policy(std::string_view configured_policy, std::string_view resolved_key,
    std::string& page_text, EmbeddedSet const& set);

// Brotli-decoded bytes; a truncated or corrupt stream, or one that would
// exceed the limit, is an error.
std::expected<std::string, std::string> brotli_decompress(std::string_view stored, std::size_t limit);

// Sniffed from the content for binary formats with a signature; otherwise,
// and always for ".svg", from the key's extension.
std::string content_type_for(std::string_view key, std::string_view content);

PageResponse serve_page(std::string_view request_path, EmbeddedSet const& set, std::string_view configured_policy);

} // namespace shell

namespace shell {
// The 32 x 32 RGBA pixels of the program icon, compiled in by the build.
std::string_view builtin_default_window_icon_rgba();
}
