#include "package.hpp"
#include "minisign.hpp"
#include "version.hpp"

#include <shell/http_client.hpp>

#include <fmt/format.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace morvantix {

namespace fs = std::filesystem;

namespace {

// A file descriptor closed with its owner.
class Fd {
public:
    explicit Fd(int fd = -1)
        : m_fd(fd)
    {
    }
    Fd(Fd&& other) noexcept
        : m_fd(std::exchange(other.m_fd, -1))
    {
    }
    Fd& operator=(Fd&& other) noexcept
    {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

std::string errno_text()
{
    return std::strerror(errno);
}

bool write_all(int fd, char const* data, std::size_t size)
{
    while (size > 0) {
        auto written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= std::size_t(written);
    }
    return true;
}

void sync_folder(fs::path const& folder)
{
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd)
        ::fsync(fd.get());
}

// What a file takes on disk at the least: its blocks, and one for its inode and name.
constexpr std::uint64_t k_block = 4096;

std::expected<void, std::string> check_free_space(fs::path const& folder, std::uint64_t needed)
{
    struct statvfs fs_info {};
    if (::statvfs(folder.c_str(), &fs_info) != 0)
        return std::unexpected(fmt::format("cannot read the free space of {}: {}", folder.string(), errno_text()));
    auto available = std::uint64_t(fs_info.f_bavail) * std::uint64_t(fs_info.f_frsize);
    if (available < needed)
        return std::unexpected(fmt::format("not enough free space in {}: {} bytes needed, {} available", folder.string(), needed, available));
    return {};
}

// "https://host:port" of an absolute URL.
std::string origin_of(std::string_view url)
{
    auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    auto end = url.find_first_of("/?#", scheme_end + 3);
    return std::string(url.substr(0, end));
}

std::optional<std::string> redirect_target(std::string_view from, std::string_view location)
{
    if (location.starts_with("https://") || location.starts_with("http://"))
        return std::string(location);
    if (location.starts_with("/") && !location.starts_with("//"))
        return origin_of(from) + std::string(location);
    return std::nullopt;
}

// The gzip members of a file, inflated as they are read.
class GzipReader {
public:
    explicit GzipReader(fs::path const& path)
        : m_file(path, std::ios::binary)
    {
        m_ok = m_file && inflateInit2(&m_stream, 16 + MAX_WBITS) == Z_OK;
        m_initialised = m_ok;
    }
    ~GzipReader()
    {
        if (m_initialised)
            inflateEnd(&m_stream);
    }
    GzipReader(GzipReader const&) = delete;
    GzipReader& operator=(GzipReader const&) = delete;

    // Fills the buffer whole, or fails: the archive ends early or is damaged.
    std::expected<void, std::string> read_exact(char* out, std::size_t size)
    {
        if (!m_ok)
            return std::unexpected(std::string("the package is not a gzip file"));
        m_stream.next_out = reinterpret_cast<Bytef*>(out);
        m_stream.avail_out = uInt(size);
        while (m_stream.avail_out > 0) {
            if (m_stream.avail_in == 0) {
                m_file.read(m_input.data(), std::streamsize(m_input.size()));
                auto got = m_file.gcount();
                if (got <= 0)
                    return std::unexpected(std::string("the package archive ends early"));
                m_stream.next_in = reinterpret_cast<Bytef*>(m_input.data());
                m_stream.avail_in = uInt(got);
            }
            int rc = inflate(&m_stream, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                // A file may hold several gzip members one after another.
                if (inflateReset(&m_stream) != Z_OK)
                    return std::unexpected(std::string("the package is not a gzip file"));
                continue;
            }
            if (rc != Z_OK)
                return std::unexpected(std::string("the package archive is damaged"));
        }
        return {};
    }

private:
    std::ifstream m_file;
    z_stream m_stream {};
    std::array<char, 1 << 16> m_input {};
    bool m_ok { false };
    bool m_initialised { false };
};

std::string field(char const* block, std::size_t offset, std::size_t length)
{
    std::string_view raw(block + offset, length);
    return std::string(raw.substr(0, raw.find('\0')));
}

std::optional<std::uint64_t> octal(char const* block, std::size_t offset, std::size_t length)
{
    std::string_view raw(block + offset, length);
    if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80))
        return std::nullopt; // base-256 sizes are beyond any package of ours
    auto begin = raw.find_first_not_of(' ');
    if (begin == std::string_view::npos)
        return std::nullopt;
    raw.remove_prefix(begin);
    raw = raw.substr(0, raw.find_first_of(std::string_view(" \0", 2)));
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value, 8);
    if (error != std::errc {} || end != raw.data() + raw.size())
        return std::nullopt;
    return value;
}

bool checksum_holds(char const* block)
{
    auto stored = octal(block, 148, 8);
    if (!stored)
        return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < 512; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
    return sum == *stored;
}

// The path's parts with "." dropped; none for an absolute path, ".." or an empty path.
std::optional<std::vector<std::string>> relative_parts(std::string_view path)
{
    if (path.empty() || path.starts_with('/'))
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

std::string join(std::vector<std::string> const& parts, std::size_t count)
{
    std::string joined;
    for (std::size_t i = 0; i < count; ++i)
        joined += (i ? "/" : "") + parts[i];
    return joined;
}

// A link's target as parts, "." and empty parts dropped; none when it is
// empty or absolute.
std::optional<std::vector<std::string>> target_parts(std::string_view target)
{
    if (target.empty() || target.starts_with('/'))
        return std::nullopt;
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= target.size();) {
        auto end = target.find('/', start);
        auto part = target.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// The hops a path may take through links, as the kernel allows.
constexpr int k_max_link_hops = 40;

// Whether the link at `key` resolves inside the folder, following the
// archive's links (by path) the way the kernel will: "b -> ." and
// "a -> b/.." leave the folder although each looks harmless on its own.
bool link_resolves_inside(std::map<std::string, std::string> const& links, std::vector<std::string> const& key_parts)
{
    std::vector<std::string> at(key_parts.begin(), key_parts.end());
    std::deque<std::string> pending;
    int hops = 0;
    // Follows the link at `at`: its parts replace its name.
    auto follow = [&]() -> bool {
        auto found = links.find(join(at, at.size()));
        if (found == links.end())
            return true;
        auto parts = target_parts(found->second);
        if (!parts || ++hops > k_max_link_hops)
            return false;
        at.pop_back();
        pending.insert(pending.begin(), parts->begin(), parts->end());
        return true;
    };
    if (!follow())
        return false;
    while (!pending.empty()) {
        auto part = std::move(pending.front());
        pending.pop_front();
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        if (!follow())
            return false;
    }
    return true;
}

std::expected<void, std::string> skip_padding(GzipReader& reader, std::uint64_t size)
{
    std::array<char, 512> pad {};
    if (auto rest = size % 512; rest != 0)
        return reader.read_exact(pad.data(), 512 - rest);
    return {};
}

constexpr std::string_view k_download_prefix = ".download-";
constexpr std::string_view k_staging_prefix = ".staging-";
constexpr std::string_view k_next_current = ".current-new";

// The install folder's lock, held by an install from its download to its
// switch; fails when another process holds it.
std::expected<Fd, std::string> lock_install_folder(fs::path const& root)
{
    Fd folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder)
        return std::unexpected(fmt::format("cannot open {}: {}", root.string(), errno_text()));
    if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(errno == EWOULDBLOCK ? std::string("an update is being installed already")
                                                    : fmt::format("cannot lock {}: {}", root.string(), errno_text()));
    return folder;
}

// Whether `name` is the prefix and six characters of mkstemp's alphabet.
bool is_temporary_name(std::string_view name, std::string_view prefix)
{
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 6)
        return false;
    return std::ranges::all_of(name.substr(prefix.size()), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
}

std::expected<void, std::string> write_install_record(fs::path const& folder, std::string const& version)
{
    auto path = folder / k_install_record;
    Fd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    auto line = version + "\n";
    if (!file || !write_all(file.get(), line.data(), line.size()) || ::fsync(file.get()) != 0)
        return std::unexpected(fmt::format("cannot write {}: {}", path.string(), errno_text()));
    return {};
}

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
            auto [end, error] = std::from_chars(header->data(), header->data() + header->size(), value);
            if (error != std::errc {} || end != header->data() + header->size())
                return std::unexpected(std::string("the package server sent a malformed Content-Length"));
            if (value > limits.max_bytes)
                return std::unexpected(fmt::format("the package is larger than {} bytes", limits.max_bytes));
            if (auto space = check_free_space(destination.parent_path(), value + limits.free_space_reserve); !space)
                return std::unexpected(space.error());
            length = value;
        }
        Fd file(::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!file)
            return std::unexpected(fmt::format("cannot write {}: {}", destination.string(), errno_text()));
        if (events.started)
            events.started(length);
        std::uint64_t received = 0;
        for (;;) {
            auto item = response->next();
            if (auto* chunk = std::get_if<shell::http::BodyChunk>(&item)) {
                received += chunk->bytes.size();
                if (received > limits.max_bytes || (length && received > *length))
                    return std::unexpected(fmt::format("the package is larger than {} bytes", length.value_or(limits.max_bytes)));
                if (!write_all(file.get(), chunk->bytes.data(), chunk->bytes.size()))
                    return std::unexpected(fmt::format("cannot write {}: {}", destination.string(), errno_text()));
                if (events.progress)
                    events.progress(chunk->bytes.size());
                continue;
            }
            if (auto* failure = std::get_if<shell::http::BodyFailure>(&item))
                return std::unexpected("the package download failed: " + failure->description);
            break;
        }
        if (length && received != *length)
            return std::unexpected(std::string("the package download ended early"));
        if (::fsync(file.get()) != 0)
            return std::unexpected(fmt::format("cannot write {}: {}", destination.string(), errno_text()));
        if (events.finished)
            events.finished();
        return {};
    }
}

namespace {

// One entry of an archive, its header checked.
struct Entry {
    std::vector<std::string> parts; // the path inside the folder, "." parts dropped
    std::string key;                // the parts joined
    char type { '0' };              // '0' file, '5' folder, '2' symbolic link
    std::uint64_t size { 0 };       // of a file
    bool executable { false };
    std::string link; // a link's target
};

struct ArchiveVisitor {
    std::function<std::expected<void, std::string>(Entry const&)> entry;
    // A file's data, in order; `last` with its final piece.
    std::function<std::expected<void, std::string>(std::string_view bytes, bool last)> data;
};

// Reads the archive's entries in order, refusing what no install of ours
// holds; the archive's own root ("./") is passed over.
std::expected<void, std::string> walk_archive(fs::path const& archive, ArchiveLimits const& limits, ArchiveVisitor const& visit)
{
    GzipReader reader(archive);
    std::array<char, 512> block {};
    std::vector<char> buffer(1 << 16);
    for (std::size_t entries = 0;; ++entries) {
        if (auto read = reader.read_exact(block.data(), block.size()); !read)
            return std::unexpected(read.error());
        if (std::all_of(block.begin(), block.end(), [](char c) { return c == 0; }))
            return {}; // the end-of-archive block
        if (entries >= limits.max_entries)
            return std::unexpected(std::string("the package archive holds too many entries"));
        if (!checksum_holds(block.data()) || field(block.data(), 257, 5) != "ustar")
            return std::unexpected(std::string("the package archive is not a ustar archive"));
        auto name = field(block.data(), 0, 100);
        auto prefix = field(block.data(), 345, 155);
        auto path = prefix.empty() ? name : prefix + "/" + name;
        Entry entry;
        entry.type = block[156] == '\0' ? '0' : block[156];
        auto size = octal(block.data(), 124, 12);
        if (!size)
            return std::unexpected(fmt::format("the package entry {} has a malformed size", path));
        auto parts = relative_parts(path);
        if (!parts)
            return std::unexpected(fmt::format("the package entry {} leaves the install folder", path));
        if (parts->empty() && entry.type == '5')
            continue; // the archive's own root, "./"
        if (parts->empty())
            return std::unexpected(fmt::format("the package entry {} has no name", path));
        if (entry.type == '3' || entry.type == '4' || entry.type == '6')
            return std::unexpected(fmt::format("the package entry {} is a device or FIFO", path));
        if (entry.type == '1')
            return std::unexpected(fmt::format("the package entry {} is a hard link", path));
        if (entry.type != '0' && entry.type != '5' && entry.type != '2')
            return std::unexpected(fmt::format("the package entry {} has the unsupported type '{}'", path, entry.type));
        entry.key = join(*parts, parts->size());
        entry.parts = std::move(*parts);
        if (entry.type == '0') {
            entry.size = *size;
            entry.executable = (octal(block.data(), 100, 8).value_or(0644) & 0111) != 0;
        }
        if (entry.type == '2')
            entry.link = field(block.data(), 157, 100);
        if (auto taken = visit.entry(entry); !taken)
            return taken;
        if (entry.type != '0')
            continue;
        for (std::uint64_t left = entry.size; left > 0;) {
            auto step = std::size_t(std::min<std::uint64_t>(left, buffer.size()));
            if (auto read = reader.read_exact(buffer.data(), step); !read)
                return std::unexpected(read.error());
            left -= step;
            if (auto taken = visit.data(std::string_view(buffer.data(), step), left == 0); !taken)
                return taken;
        }
        if (auto padding = skip_padding(reader, entry.size); !padding)
            return std::unexpected(padding.error());
    }
}

// The whole archive read once without writing anything: every bound, every
// name and every link is checked against all of it, so that nothing is
// written for a package that would be refused halfway.
std::expected<std::vector<Entry>, std::string> plan_extraction(fs::path const& archive, fs::path const& folder, ArchiveLimits const& limits)
{
    std::vector<Entry> plan;
    std::set<std::string> seen;
    std::map<std::string, std::string> links;
    std::uint64_t total = 0;
    std::uint64_t on_disk = 0;
    ArchiveVisitor visit {
        [&](Entry const& entry) -> std::expected<void, std::string> {
            if (!seen.insert(entry.key).second)
                return std::unexpected(fmt::format("the package entry {} stands twice", entry.key));
            total += entry.size;
            if (total > limits.max_total)
                return std::unexpected(fmt::format("the package archive unpacks to more than {} bytes", limits.max_total));
            on_disk += (entry.size + k_block - 1) / k_block * k_block + k_block;
            if (entry.type == '2')
                links.emplace(entry.key, entry.link);
            plan.push_back(entry);
            return {};
        },
        [](std::string_view, bool) -> std::expected<void, std::string> { return {}; },
    };
    if (auto walked = walk_archive(archive, limits, visit); !walked)
        return std::unexpected(walked.error());
    for (auto const& entry : plan) {
        for (std::size_t i = 1; i < entry.parts.size(); ++i)
            if (links.contains(join(entry.parts, i)))
                return std::unexpected(fmt::format("the package entry {} passes through a link", entry.key));
        if (entry.type == '2' && !link_resolves_inside(links, entry.parts))
            return std::unexpected(fmt::format("the package link {} leads outside the install folder", entry.key));
    }
    if (auto space = check_free_space(folder, on_disk + limits.free_space_reserve); !space)
        return std::unexpected(space.error());
    return plan;
}

} // namespace

std::expected<void, std::string> extract_package(fs::path const& archive, fs::path const& folder, ArchiveLimits const& limits)
{
    auto plan = plan_extraction(archive, folder, limits);
    if (!plan)
        return std::unexpected(plan.error());

    // The second reading writes; links come last, so no write passes through one.
    std::size_t next = 0;
    Fd file;
    fs::path target;
    auto close_file = [&]() -> std::expected<void, std::string> {
        if (::fsync(file.get()) != 0)
            return std::unexpected(fmt::format("cannot write {}: {}", target.string(), errno_text()));
        file = Fd();
        return {};
    };
    ArchiveVisitor visit {
        [&](Entry const& entry) -> std::expected<void, std::string> {
            if (next >= plan->size() || (*plan)[next].key != entry.key || (*plan)[next].type != entry.type || (*plan)[next].size != entry.size)
                return std::unexpected(std::string("the package archive changed while it was unpacked"));
            ++next;
            target = folder / entry.key;
            std::error_code error;
            fs::create_directories(target.parent_path(), error);
            if (error)
                return std::unexpected(fmt::format("cannot create {}: {}", target.parent_path().string(), error.message()));
            if (entry.type == '5') {
                if (::mkdir(target.c_str(), 0755) != 0 && !(errno == EEXIST && fs::is_directory(fs::symlink_status(target))))
                    return std::unexpected(fmt::format("cannot create {}: {}", target.string(), errno_text()));
                return {};
            }
            if (entry.type != '0')
                return {};
            file = Fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, entry.executable ? 0755 : 0644));
            if (!file)
                return std::unexpected(fmt::format("cannot create {}: {}", target.string(), errno_text()));
            return entry.size == 0 ? close_file() : std::expected<void, std::string> {};
        },
        [&](std::string_view bytes, bool last) -> std::expected<void, std::string> {
            if (!write_all(file.get(), bytes.data(), bytes.size()))
                return std::unexpected(fmt::format("cannot write {}: {}", target.string(), errno_text()));
            return last ? close_file() : std::expected<void, std::string> {};
        },
    };
    if (auto walked = walk_archive(archive, limits, visit); !walked)
        return walked;
    if (next != plan->size())
        return std::unexpected(std::string("the package archive changed while it was unpacked"));
    for (auto const& entry : *plan) {
        if (entry.type != '2')
            continue;
        auto link = folder / entry.key;
        std::error_code error;
        fs::create_directories(link.parent_path(), error);
        if (error || ::symlink(entry.link.c_str(), link.c_str()) != 0)
            return std::unexpected(fmt::format("cannot create {}: {}", link.string(), error ? error.message() : errno_text()));
    }
    sync_folder(folder);
    return {};
}

std::expected<std::string, std::string> signed_version(std::string_view trusted_comment, std::string_view release_version,
    SignedFor const& signed_for)
{
    auto const expected = fmt::format("{} {} linux {}", signed_for.product, release_version, k_update_arch);
    if (trusted_comment != expected)
        return std::unexpected(fmt::format("the package is signed as \"{}\", not as \"{}\"", trusted_comment, expected));
    auto version = parse_semver(release_version);
    if (!version)
        return std::unexpected(fmt::format("the version \"{}\" is not a SemVer version", release_version));
    if (signed_for.versions == Versions::Newer) {
        auto running = parse_semver(signed_for.running_version);
        if (!running || compare_semver(*version, *running) <= 0)
            return std::unexpected(fmt::format("the package's version {} is not newer than the running {}", release_version,
                signed_for.running_version));
    }
    return std::string(release_version);
}

std::expected<fs::path, std::string> install_update(InstallLayout const& layout, Release const& release,
    shell::MinisignPublicKey const& key, SignedFor const& signed_for, shell::InsecureTransport transport,
    DownloadEvents const& events, DownloadLimits const& limits)
{
    // The version names a folder: only a whole SemVer text is taken.
    if (!parse_semver(release.version))
        return std::unexpected(fmt::format("the version \"{}\" is not a SemVer version", release.version));
    std::error_code error;
    fs::create_directories(layout.root, error);
    if (error)
        return std::unexpected(fmt::format("cannot create {}: {}", layout.root.string(), error.message()));

    // Held to the end: a start meanwhile leaves this install's files alone.
    auto lock = lock_install_folder(layout.root);
    if (!lock)
        return std::unexpected(lock.error());

    std::string download_name = (layout.root / (std::string(k_download_prefix) + "XXXXXX")).string();
    Fd created(::mkstemp(download_name.data()));
    if (!created)
        return std::unexpected(fmt::format("cannot create a download file in {}: {}", layout.root.string(), errno_text()));
    fs::path download = download_name;
    struct Remove {
        fs::path path;
        ~Remove()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } remove_download { download };

    if (auto fetched = download_package(release.url, transport, download, events, limits); !fetched)
        return std::unexpected(fetched.error());
    if (auto verified = verify_minisign_file(key, release.signature, download); !verified)
        return std::unexpected("the package signature does not verify: " + verified.error());
    // The signature verified, so its trusted comment parses and is the signer's.
    auto version = signed_version(parse_minisign_signature(release.signature)->trusted_comment, release.version, signed_for);
    if (!version)
        return std::unexpected(version.error());

    std::string staging_name = (layout.root / (std::string(k_staging_prefix) + "XXXXXX")).string();
    if (::mkdtemp(staging_name.data()) == nullptr)
        return std::unexpected(fmt::format("cannot create a staging folder in {}: {}", layout.root.string(), errno_text()));
    Remove remove_staging { staging_name };
    fs::path staging = staging_name;
    if (auto extracted = extract_package(download, staging); !extracted)
        return std::unexpected(extracted.error());
    auto launcher = fs::symlink_status(staging / layout.launcher);
    if (!fs::is_regular_file(launcher) || (launcher.permissions() & fs::perms::owner_exec) == fs::perms::none)
        return std::unexpected(fmt::format("the package holds no program at {}", layout.launcher.string()));
    if (auto recorded = write_install_record(staging, *version); !recorded)
        return std::unexpected(recorded.error());

    // A version installed before (a reinstall, a downgrade and back) gets a folder of its own.
    std::string folder_name = *version;
    for (int n = 2; fs::exists(fs::symlink_status(layout.root / folder_name)); ++n)
        folder_name = fmt::format("{}.r{}", *version, n);
    if (::rename(staging.c_str(), (layout.root / folder_name).c_str()) != 0)
        return std::unexpected(fmt::format("cannot move the new version into place: {}", errno_text()));
    remove_staging.path.clear();

    auto current = layout.root / "current";
    std::optional<std::string> previous;
    if (fs::is_symlink(fs::symlink_status(current)))
        previous = fs::read_symlink(current, error).string();
    auto next = layout.root / k_next_current;
    fs::remove(next, error);
    if (::symlink(folder_name.c_str(), next.c_str()) != 0 || ::rename(next.c_str(), current.c_str()) != 0)
        return std::unexpected(fmt::format("cannot switch to the new version: {}", errno_text()));
    sync_folder(layout.root);

    // Kept: the new version and the one before it, for going back.
    for (auto const& entry : fs::directory_iterator(layout.root, error)) {
        auto name = entry.path().filename().string();
        if (name.starts_with(".") || name == "current" || name == folder_name || (previous && name == *previous))
            continue;
        if (entry.is_directory() && !entry.is_symlink())
            fs::remove_all(entry.path(), error);
    }
    return current / layout.launcher;
}

void remove_interrupted_installs(fs::path const& root)
{
    auto lock = lock_install_folder(root);
    if (!lock)
        return; // missing, or an install under way elsewhere
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(root, error)) {
        auto name = entry.path().filename().string();
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || info.st_uid != ::geteuid())
            continue;
        bool ours = (is_temporary_name(name, k_download_prefix) && S_ISREG(info.st_mode))
            || (is_temporary_name(name, k_staging_prefix) && S_ISDIR(info.st_mode)) || (name == k_next_current && S_ISLNK(info.st_mode));
        if (!ours)
            continue;
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
}

} // namespace morvantix
