/*
 * Fetches a package over HTTP into a destination file, following redirects itself in a loop. Each
 * address is tested against the transport rule before a request goes to it, so a redirect gets the
 * same test as the first URL. Once a server answers 200, size and free space are checked, up front
 * from an announced length or step by step without one, and the body is written chunk by chunk.
 * Events come in the order started, progress, finished, the last after the sync to disk.
 */
#include "package.hpp"
#include "package_io.hpp"

#include <shell/http_client.hpp>
#include <shell/text.hpp>

#include <fmt/format.h>

#include <charconv>
#include <fcntl.h>
#include <variant>

namespace morvantix {

namespace fs = std::filesystem;
using namespace package_io;

namespace {

// "https://host:port" of an absolute URL.
std::string origin_of(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    auto end = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, end));
}

// Where a redirect leads: an absolute address, one on the same server, or
// one beside the current address.
std::optional<std::string> redirect_target(std::string_view from, std::string_view location)
{
    using shell::text::starts_with_ignoring_case;
    if (location.empty() || location.starts_with("//"))
        return std::nullopt;
    // An http address is let through here, because download_package tests the new address at the
    // top of its next round.
    if (starts_with_ignoring_case(location, "https://") || starts_with_ignoring_case(location, "http://"))
        return std::string(location);
    auto const origin = origin_of(from);
    if (origin.empty())
        return std::nullopt;
    if (location.starts_with("/"))
        return origin + std::string(location);
    // A colon before the first '/', '?' or '#' starts another scheme.
    if (location.substr(0, location.find_first_of("/?#")).find(':') != std::string_view::npos)
        return std::nullopt;
    std::string_view path = from.substr(origin.size());
    path = path.substr(0, path.find_first_of("?#"));
    if (location.starts_with("?"))
        return origin + std::string(path.empty() ? "/" : path) + std::string(location);
    auto const folder_end = path.rfind('/');
    std::string_view const folder = folder_end == std::string_view::npos ? "/" : path.substr(0, folder_end + 1);
    return origin + std::string(folder) + std::string(location);
}

// A download of unknown length checks the free space again each time this
// much more has come.
constexpr std::uint64_t k_space_check_step = 8ULL << 20;

} // namespace

std::expected<void, std::string> download_package(std::string const& url, shell::InsecureTransport transport,
    fs::path const& destination, DownloadEvents const& events, DownloadLimits const& limits)
{
    std::string current = url;
    for (int redirects = 0;; ++redirects) {
        if (!is_allowed_url(current, transport))
            return std::unexpected(redirects == 0
                    ? fmt::format("the package URL {} does not use https", current)
                    : fmt::format("the package download was redirected to {}, which does not use https", current));
        shell::http::Request request;
        request.method = "GET";
        request.url = current;
        request.connect_timeout = limits.connect;
        request.stall_timeout = limits.stall;
        auto response = shell::http::Client().send(std::move(request));
        if (!response)
            return std::unexpected(response.error());
        auto status = response->status();
        if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
            auto location = response->header("Location");
            auto next = location ? redirect_target(current, *location) : std::nullopt;
            if (!next)
                return std::unexpected(std::string("the package download was redirected without a usable address"));
            // With max_redirects at 5, the fifth redirect is followed (4 + 1 is not above 5) and
            // the sixth is refused.
            if (redirects + 1 > limits.max_redirects)
                return std::unexpected(std::string("the package download was redirected too often"));
            current = *next;
            continue;
        }
        if (status != 200)
            return std::unexpected(fmt::format("the package server answered {}", response->status_text()));

        std::optional<std::uint64_t> length;
        if (auto header = response->header("Content-Length")) {
            std::uint64_t value = 0;
            // from_chars stops at the first character that is no digit, so the end pointer is
            // compared too; otherwise "12, 12" would pass as 12.
            auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), value);
            if (error != std::errc {} || end != header->data() + header->size())
                return std::unexpected(std::string("the package server sent a malformed Content-Length"));
            if (value > limits.max_bytes)
                return std::unexpected(fmt::format("the package is larger than {} bytes", limits.max_bytes));
            if (auto space = check_free_space(destination.parent_path(), value + limits.free_space_reserve); !space)
                return std::unexpected(space.error());
            length = value;
        }
        // Opened only after the status and the announced length have passed, so a refusal up to
        // here leaves an existing file as it was. From here on its old content is gone, and a
        // later error leaves a partial file behind.
        Fd file(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file)
            return std::unexpected(fmt::format("cannot write {}: {}", destination.string(), errno_text()));
        if (events.started)
            events.started(length);
        std::uint64_t received = 0;
        // Starting at 0 makes the first chunk trigger a space check. If that chunk brings 16384
        // bytes, the next check comes once 16384 + 8388608 = 8404992 bytes have arrived.
        std::uint64_t checked_until = 0;
        for (;;) {
            auto item = response->next();
            if (auto* chunk = std::get_if<shell::http::BodyChunk>(&item)) {
                received += chunk->bytes.size();
                if (received > limits.max_bytes || (length && received > *length))
                    return std::unexpected(fmt::format("the package is larger than {} bytes", length.value_or(limits.max_bytes)));
                // Without an announced length the space was not checked up
                // front: the reserve is kept free step by step instead.
                if (!length && received >= checked_until) {
                    if (auto space = check_free_space(destination.parent_path(), k_space_check_step + limits.free_space_reserve); !space)
                        return std::unexpected(space.error());
                    checked_until = received + k_space_check_step;
                }
                if (!write_all(file.get(), chunk->bytes.data(), chunk->bytes.size()))
                    return std::unexpected(fmt::format("cannot write {}: {}", destination.string(), errno_text()));
                // Reports the size of this chunk, not the running total, once its bytes are
                // written.
                if (events.progress)
                    events.progress(chunk->bytes.size());
                continue;
            }
            if (auto* failure = std::get_if<shell::http::BodyFailure>(&item))
                return std::unexpected("the package download failed: " + failure->description);
            // An item that is neither a chunk nor a failure ends the body.
            break;
        }
        // Too many bytes were refused in the loop already, so a difference here means too few.
        if (length && received != *length)
            return std::unexpected(std::string("the package download ended early"));
        if (::fsync(file.get()) != 0)
            return std::unexpected(fmt::format("cannot write {}: {}", destination.string(), errno_text()));
        if (events.finished)
            events.finished();
        return {};
    }
}

} // namespace morvantix
