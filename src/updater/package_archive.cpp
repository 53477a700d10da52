/*
 * Unpacks a gzip-compressed ustar archive into a folder by reading it twice. The first reading
 * writes nothing: it collects a plan of the entries and checks bounds, names, links and free
 * space. The second compares what it meets with that plan and writes folders and files; the
 * symbolic links are made from the plan afterwards. Both readings use the same walker, which
 * parses headers and hands entries and file data to a pair of callbacks. The first error ends the
 * work and travels back as text.
 */
#include "package.hpp"
#include "package_io.hpp"

#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <deque>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace morvantix {

namespace fs = std::filesystem;
using namespace package_io;

namespace {

// What a file takes on disk at the least: its blocks, and one for its inode and name.
constexpr std::uint64_t k_block = 4096;

// The gzip members of a file, inflated as they are read.
class GzipReader {
public:
    explicit GzipReader(fs::path const& path)
        : m_file(path, std::ios::binary)
    {
        // The added 16 makes zlib expect a gzip header and trailer instead of its own. A
        // constructor here has no way to return an error, so a failure leaves m_ok false and
        // read_exact reports it.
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
                // inflateReset keeps next_in and avail_in, so the next member starts at the byte
                // where this one ended and goes on filling the same output.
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

// A text field may fill its whole width without a NUL; find then gives npos and the full length is
// kept, so a 100-byte name comes out complete.
std::string field(char const* block, std::size_t offset, std::size_t length)
{
    std::string_view raw(block + offset, length);
    return std::string(raw.substr(0, raw.find('\0')));
}

// Reads a number field such as "0000644", ended by a space or NUL, as base 8, here 420. Leading
// spaces are skipped. A field that is blank, starts with NUL or holds something other than octal
// digits gives nullopt, not zero.
std::optional<std::uint64_t> octal(char const* block, std::size_t offset, std::size_t length)
{
    std::string_view raw(block + offset, length);
    if (!raw.empty() && (static_cast<unsigned char>(raw[0]) & 0x80))
        return std::nullopt; // base-256 sizes are beyond any package of ours
    auto begin = raw.find_first_not_of(' ');
    if (begin == std::string_view::npos)
        return std::nullopt;
    raw.remove_prefix(begin);
    // The length 2 is needed: a string_view built from the literal alone would end before the NUL
    // and search for spaces only.
    raw = raw.substr(0, raw.find_first_of(std::string_view(" \0", 2)));
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(raw.data(), raw.data() + raw.size(), value, 8);
    if (error != std::errc {} || end != raw.data() + raw.size())
        return std::nullopt;
    return value;
}

// A tar header's checksum is the sum of its 512 bytes, with the eight bytes of the checksum field
// itself counted as spaces, which add 8 * 32 = 256. The bytes are summed as unsigned because plain
// char may be signed, and a byte from 0x80 up would then lower the sum.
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

// The parts of a relative path, "." and empty parts dropped.
std::vector<std::string> path_parts(std::string_view path)
{
    std::vector<std::string> parts;
    // The <= also admits the empty rest behind a trailing slash, which is dropped: "a//./b/" gives
    // "a" and "b". A ".." is kept for the callers to judge.
    for (std::size_t start = 0; start <= path.size();) {
        auto end = path.find('/', start);
        auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return parts;
}

// The path's parts with "." dropped; none for an absolute path, ".." or an empty path.
std::optional<std::vector<std::string>> relative_parts(std::string_view path)
{
    if (path.empty() || path.starts_with('/'))
        return std::nullopt;
    auto parts = path_parts(path);
    if (std::ranges::find(parts, std::string_view("..")) != parts.end())
        return std::nullopt;
    // A path like "./" gives an empty list, which is not the same as nullopt: walk_archive passes
    // over such a folder but refuses a nullopt path.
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
    return path_parts(target);
}

// The hops a path may take through links, as the kernel allows.
constexpr int k_max_link_hops = 40;

// Whether the link at `key` resolves inside the folder, following the
// archive's links (by path) the way the kernel will: "b -> ." and
// "a -> b/.." leave the folder although each looks harmless on its own.
bool link_resolves_inside(std::map<std::string, std::string> const& links, std::vector<std::string> const& key_parts)
{
    // `at` is the place reached so far, as parts below the folder; `pending` holds the parts still
    // to walk. With "b -> ." and "a -> b/..", starting at a leaves b and ".." pending. Then b
    // turns out to be a link to ".", which takes `at` back to empty, so the ".." has nothing left
    // to climb from and the link is refused.
    std::vector<std::string> at(key_parts.begin(), key_parts.end());
    std::deque<std::string> pending;
    int hops = 0;
    // Follows the link at `at`: its parts replace its name.
    auto follow = [&]() -> bool {
        auto found = links.find(join(at, at.size()));
        if (found == links.end())
            return true;
        auto parts = target_parts(found->second);
        // Counting hops also ends a cycle such as "a -> a": the 41st hop fails.
        if (!parts || ++hops > k_max_link_hops)
            return false;
        // A target is relative to the folder that holds the link, so the link's own name goes. The
        // target's parts go in front of `pending` because they must be walked before the rest of
        // the path.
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
    // File data is padded to whole 512-byte blocks: 1000 bytes leave a rest of 488, so 24 more are
    // read and dropped. Without this the next header would be read from the wrong offset.
    std::array<char, 512> pad {};
    if (auto rest = size % 512; rest != 0)
        return reader.read_exact(pad.data(), 512 - rest);
    return {};
}

// One entry of an archive, its header checked.
struct Entry {
    std::vector<std::string> parts; // the path inside the folder, "." parts dropped
    std::string key;                // the parts joined
    char type { '0' };              // '0' file, '5' folder, '2' symbolic link
    std::uint64_t size { 0 };       // of a file
    bool executable { false };
    std::string link; // a link's target
};

// walk_archive calls `entry` for an accepted entry, then `data` for the pieces of a file; an empty
// file gets no `data` call and so no `last`. An error from either stops the walk. Both must be
// set, as they are called without a test, and `bytes` points into a buffer that the next piece
// overwrites.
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
        // The end block is tested before this, so an archive of exactly max_entries entries
        // passes. The root entry counts as one, since continue still runs the loop's increment.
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
        // This also refuses extension headers such as pax 'x' and GNU 'L', so paths and link
        // targets must fit the plain ustar fields.
        if (entry.type != '0' && entry.type != '5' && entry.type != '2')
            return std::unexpected(fmt::format("the package entry {} has the unsupported type '{}'", path, entry.type));
        entry.key = join(*parts, parts->size());
        entry.parts = std::move(*parts);
        if (entry.type == '0') {
            entry.size = *size;
            // One execute bit, be it the owner's, the group's or the others', is enough. A mode
            // that does not parse counts as 0644, so not executable.
            entry.executable = (octal(block.data(), 100, 8).value_or(0644) & 0111) != 0;
        }
        if (entry.type == '2')
            entry.link = field(block.data(), 157, 100);
        if (auto taken = visit.entry(entry); !taken)
            return taken;
        if (entry.type != '0')
            continue;
        // Pieces hold up to 65536 bytes: a file of 150000 comes as 65536, 65536 and 18928, the
        // third with `last` set.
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
            // Two files under one key would make the second reading fail at O_EXCL, after writing
            // had begun.
            if (!seen.insert(entry.key).second)
                return std::unexpected(fmt::format("the package entry {} stands twice", entry.key));
            total += entry.size;
            if (total > limits.max_total)
                return std::unexpected(fmt::format("the package archive unpacks to more than {} bytes", limits.max_total));
            // Rounds the size up to whole blocks and adds one: 1 byte counts as 8192, 4097 bytes
            // as 12288, an empty entry as 4096.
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
    // The checks below wait for the end of the walk because a link or file may stand in the
    // archive after an entry that passes through it.
    std::set<std::string> files;
    for (auto const& entry : plan)
        if (entry.type == '0')
            files.insert(entry.key);
    for (auto const& entry : plan) {
        for (std::size_t i = 1; i < entry.parts.size(); ++i) {
            auto const through = join(entry.parts, i);
            if (links.contains(through))
                return std::unexpected(fmt::format("the package entry {} passes through a link", entry.key));
            if (files.contains(through))
                return std::unexpected(fmt::format("the package entry {} passes through a file", entry.key));
        }
        if (entry.type == '2' && !link_resolves_inside(links, entry.parts))
            return std::unexpected(fmt::format("the package link {} leads outside the install folder", entry.key));
    }
    if (auto space = check_free_space(folder, on_disk + limits.free_space_reserve); !space)
        return std::unexpected(space.error());
    return plan;
}

} // namespace

// The folder must exist, or the free-space check fails. After an error, what was written so far
// stays in place, as nothing here removes it.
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
        // Move assignment swaps, so the temporary takes the old descriptor and closes it at the
        // end of this statement.
        file = Fd();
        return {};
    };
    ArchiveVisitor visit {
        [&](Entry const& entry) -> std::expected<void, std::string> {
            // The checks were made on the first reading, so this one must bring the same entries
            // in the same order. Testing `next` first keeps the index in range.
            if (next >= plan->size() || (*plan)[next].key != entry.key || (*plan)[next].type != entry.type || (*plan)[next].size != entry.size)
                return std::unexpected(std::string("the package archive changed while it was unpacked"));
            ++next;
            target = folder / entry.key;
            std::error_code error;
            fs::create_directories(target.parent_path(), error);
            if (error)
                return std::unexpected(fmt::format("cannot create {}: {}", target.parent_path().string(), error.message()));
            if (entry.type == '5') {
                // The folder may exist already because an earlier file needed it as its parent.
                // symlink_status does not follow links, so a link to a folder is not accepted in
                // its place.
                if (::mkdir(target.c_str(), 0755) != 0 && !(errno == EEXIST && fs::is_directory(fs::symlink_status(target))))
                    return std::unexpected(fmt::format("cannot create {}: {}", target.string(), errno_text()));
                return {};
            }
            if (entry.type != '0')
                return {};
            // O_EXCL makes the open fail when something stands at that name already, so no file is
            // overwritten. The process umask may take bits off the mode.
            file = Fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, entry.executable ? 0755 : 0644));
            if (!file)
                return std::unexpected(fmt::format("cannot create {}: {}", target.string(), errno_text()));
            // An empty file gets no data call, so it is synced and closed here.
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
    // The targets come from the plan, so the links made are the ones that link_resolves_inside
    // checked.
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

} // namespace morvantix
