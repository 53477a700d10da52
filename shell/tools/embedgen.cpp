// morvantix_embedgen: folds the front end's output folder into the program.
//
//   morvantix_embedgen --dist <folder> --icon <32x32.png> --out <folder>
//
// Writes embedded_set.bin (every file Brotli-compressed, then the icon's RGBA
// pixels), embedded_set.cpp (the perfect-hash map over the keys, the script
// digests, and assembler labels that .incbin the blob) and embedded_set.txt
// (a readable manifest). Files are rewritten only when their bytes change, so
// an unchanged front end costs no recompilation.

#include "perfect_hash.hpp"

#include <shell/text.hpp>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace text = shell::text;

namespace {

constexpr std::size_t icon_edge = 32;
constexpr std::size_t icon_bytes = icon_edge * icon_edge * 4;

struct Options {
    fs::path dist;
    fs::path icon;
    fs::path out;
};

struct Entry {
    std::string key; // "/assets/main-abc.js"
    fs::path source;
    std::string served;
    std::string stored;
    std::vector<std::string> page_digests; // .html only
};

std::expected<Options, std::string> parse_options(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string_view flag = argv[i];
        if (i + 1 >= argc)
            return std::unexpected("missing value after " + std::string(flag));
        fs::path value = argv[++i];
        if (flag == "--dist")
            options.dist = value;
        else if (flag == "--icon")
            options.icon = value;
        else if (flag == "--out")
            options.out = value;
        else
            return std::unexpected("unknown option " + std::string(flag));
    }
    if (options.dist.empty() || options.icon.empty() || options.out.empty())
        return std::unexpected("usage: morvantix_embedgen --dist <folder> --icon <32x32.png> --out <folder>");
    return options;
}

std::expected<std::string, std::string> read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::unexpected("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes only when the bytes differ, so the build's time stamps stay put.
std::expected<void, std::string> write_if_changed(fs::path const& path, std::string_view bytes)
{
    if (auto old = read_file(path); old && *old == bytes)
        return {};
    auto temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush())
            return std::unexpected("cannot write " + temporary.string());
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error)
        return std::unexpected("cannot write " + path.string() + ": " + error.message());
    return {};
}

std::expected<std::vector<Entry>, std::string> collect(fs::path const& dist)
{
    std::error_code error;
    if (!fs::is_directory(dist, error))
        return std::unexpected("not a folder: " + dist.string());
    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(dist, fs::directory_options::follow_directory_symlink, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        auto relative = fs::relative(it->path(), dist).generic_string();
        entries.push_back({ "/" + relative, it->path(), {}, {}, {} });
    }
    if (error)
        return std::unexpected("cannot list " + dist.string() + ": " + error.message());
    std::ranges::sort(entries, {}, &Entry::key);
    if (!std::ranges::binary_search(entries, std::string_view("/index.html"), {}, &Entry::key))
        return std::unexpected("the front-end output has no index.html: " + dist.string());
    for (auto& entry : entries) {
        auto bytes = read_file(entry.source);
        if (!bytes)
            return std::unexpected(bytes.error());
        entry.served = std::move(*bytes);
    }
    return entries;
}

std::expected<std::string, std::string> brotli_compress(std::string_view input)
{
    std::string output(BrotliEncoderMaxCompressedSize(input.size()) + 16, '\0');
    std::size_t size = output.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, input.size(),
            reinterpret_cast<std::uint8_t const*>(input.data()), &size, reinterpret_cast<std::uint8_t*>(output.data())))
        return std::unexpected(std::string("Brotli compression failed"));
    output.resize(size);
    return output;
}

// A round trip at build time, so a bad blob fails the build rather than a page load.
bool brotli_round_trips(std::string_view stored, std::string_view served)
{
    std::string decoded(served.size(), '\0');
    std::size_t size = decoded.size();
    auto result = BrotliDecoderDecompress(stored.size(), reinterpret_cast<std::uint8_t const*>(stored.data()), &size,
        reinterpret_cast<std::uint8_t*>(decoded.data()));
    return result == BROTLI_DECODER_RESULT_SUCCESS && size == served.size() && decoded == served;
}

// Quality 11 is slow; the files are independent, so they share the cores.
std::expected<void, std::string> compress_all(std::vector<Entry>& entries)
{
    std::atomic<std::size_t> next { 0 };
    std::vector<std::string> failures(entries.size());
    auto worker = [&] {
        for (std::size_t i = next++; i < entries.size(); i = next++) {
            auto stored = brotli_compress(entries[i].served);
            if (!stored) {
                failures[i] = entries[i].key + ": " + stored.error();
                continue;
            }
            if (!brotli_round_trips(*stored, entries[i].served)) {
                failures[i] = entries[i].key + ": the compressed bytes do not decompress to the file";
                continue;
            }
            entries[i].stored = std::move(*stored);
        }
    };
    auto count = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 16);
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < count; ++i)
            threads.emplace_back(worker);
    }
    for (auto const& failure : failures) {
        if (!failure.empty())
            return std::unexpected(failure);
    }
    return {};
}

std::string sha256_source(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char base64[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char const*>(base64), static_cast<std::size_t>(written)) + "'";
}

std::size_t find_ignoring_case(std::string_view text, std::string_view needle, std::size_t from)
{
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (text::starts_with_ignoring_case(text.substr(i), needle))
            return i;
    }
    return std::string_view::npos;
}

bool is_html_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// The text of every <script> element without a src attribute, in document
// order. Script content is raw text in HTML, so it ends at the first "</script".
std::expected<std::vector<std::string_view>, std::string> inline_scripts(std::string_view html)
{
    std::vector<std::string_view> scripts;
    std::size_t pos = 0;
    while ((pos = html.find('<', pos)) != std::string_view::npos) {
        auto rest = html.substr(pos);
        if (rest.starts_with("<!--")) {
            auto end = html.find("-->", pos + 4);
            pos = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        if (!text::starts_with_ignoring_case(rest, "<script") || rest.size() <= 7
            || !(is_html_space(rest[7]) || rest[7] == '>' || rest[7] == '/')) {
            ++pos;
            continue;
        }
        std::size_t i = pos + 7;
        bool has_src = false;
        while (true) {
            while (i < html.size() && (is_html_space(html[i]) || html[i] == '/'))
                ++i;
            if (i >= html.size())
                return std::unexpected(std::string("a <script> start tag is not closed"));
            if (html[i] == '>') {
                ++i;
                break;
            }
            auto name_start = i;
            while (i < html.size() && !is_html_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/')
                ++i;
            auto name = html.substr(name_start, i - name_start);
            if (name.size() == 3 && text::starts_with_ignoring_case(name, "src"))
                has_src = true;
            while (i < html.size() && is_html_space(html[i]))
                ++i;
            if (i >= html.size() || html[i] != '=')
                continue;
            ++i;
            while (i < html.size() && is_html_space(html[i]))
                ++i;
            if (i < html.size() && (html[i] == '"' || html[i] == '\'')) {
                auto close = html.find(html[i], i + 1);
                if (close == std::string_view::npos)
                    return std::unexpected(std::string("an attribute value of a <script> is not closed"));
                i = close + 1;
                continue;
            }
            while (i < html.size() && !is_html_space(html[i]) && html[i] != '>')
                ++i;
        }
        auto end = find_ignoring_case(html, "</script", i);
        if (end == std::string_view::npos)
            return std::unexpected(std::string("a <script> element is not closed"));
        if (!has_src)
            scripts.push_back(html.substr(i, end - i));
        pos = end + 8;
    }
    return scripts;
}

std::expected<void, std::string> add_page_digests(std::vector<Entry>& entries)
{
    for (auto& entry : entries) {
        if (!entry.key.ends_with(".html"))
            continue;
        auto scripts = inline_scripts(entry.served);
        if (!scripts)
            return std::unexpected(entry.key + ": " + scripts.error());
        for (auto script : *scripts)
            entry.page_digests.push_back(sha256_source(script));
    }
    return {};
}

struct HashTable {
    std::uint64_t seed { 0 };
    std::vector<shell::perfect_hash::Displacement> pairs;
    std::vector<std::uint32_t> slot_to_index;
};

std::optional<HashTable> try_seed(std::vector<std::string_view> const& keys, std::uint64_t seed)
{
    using namespace shell::perfect_hash;
    auto const slots = keys.size();
    auto const bucket_count = std::max<std::size_t>(1, (slots + 4) / 5);
    std::vector<std::uint64_t> hashes;
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        hashes.push_back(hash(keys[i], seed));
        buckets[bucket_of(hashes.back(), bucket_count)].push_back(i);
    }
    std::vector<std::size_t> order(bucket_count);
    for (std::size_t b = 0; b < bucket_count; ++b)
        order[b] = b;
    std::ranges::stable_sort(order, std::greater {}, [&](std::size_t b) { return buckets[b].size(); });

    HashTable table { seed, std::vector<Displacement>(bucket_count), std::vector<std::uint32_t>(slots) };
    std::vector<bool> taken(slots, false);
    std::vector<std::size_t> chosen;
    for (auto b : order) {
        auto const& members = buckets[b];
        if (members.empty())
            continue;
        bool placed = false;
        for (std::uint32_t d0 = 0; d0 < slots && !placed; ++d0) {
            for (std::uint32_t d1 = 0; d1 < slots && !placed; ++d1) {
                chosen.clear();
                for (auto member : members) {
                    auto slot = slot_of(hashes[member], { d0, d1 }, slots);
                    if (taken[slot] || std::ranges::find(chosen, slot) != chosen.end())
                        break;
                    chosen.push_back(slot);
                }
                if (chosen.size() != members.size())
                    continue;
                placed = true;
                table.pairs[b] = { d0, d1 };
                for (std::size_t k = 0; k < members.size(); ++k) {
                    taken[chosen[k]] = true;
                    table.slot_to_index[chosen[k]] = static_cast<std::uint32_t>(members[k]);
                }
            }
        }
        if (!placed)
            return std::nullopt;
    }
    return table;
}

std::expected<HashTable, std::string> build_table(std::vector<Entry> const& entries)
{
    std::vector<std::string_view> keys;
    for (auto const& entry : entries)
        keys.push_back(entry.key);
    for (std::uint64_t attempt = 0; attempt < 100000; ++attempt) {
        if (auto table = try_seed(keys, shell::perfect_hash::mix(attempt + 1)))
            return *table;
    }
    return std::unexpected(std::string("no perfect hash found for the keys"));
}

std::expected<std::string, std::string> decode_icon(fs::path const& path)
{
    png_image image {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::unexpected(path.string() + ": " + image.message);
    if (image.width != icon_edge || image.height != icon_edge) {
        png_image_free(&image);
        return std::unexpected(path.string() + ": the icon must be 32 x 32 pixels");
    }
    // 8-bit RGBA, straight alpha, rows top to bottom; the icons carry no gamma
    // chunk, so the pixels come out as stored.
    image.format = PNG_FORMAT_RGBA;
    std::string pixels(PNG_IMAGE_SIZE(image), '\0');
    if (pixels.size() != icon_bytes || !png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return std::unexpected(path.string() + ": " + message);
    }
    return pixels;
}

std::string cpp_string(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '?' || byte < 0x20 || byte >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A quoted assembler string, itself inside a C++ string literal.
std::string assembler_string(std::string_view text)
{
    std::string out = "\\\"";
    for (char c : text) {
        if (c == '"')
            out += "\\\\\\\"";
        else if (c == '\\')
            out += "\\\\\\\\";
        else
            out += c;
    }
    return out + "\\\"";
}

std::string generate_source(std::vector<Entry> const& entries, HashTable const& table, fs::path const& blob)
{
    std::ostringstream out;
    out << "// Generated by morvantix_embedgen from the front end's output. Do not edit.\n"
           "#include <shell/pages.hpp>\n\n"
           "#include \"perfect_hash.hpp\"\n\n"
           "#include <array>\n#include <cstdint>\n#include <optional>\n\n";

    // The blob goes in through the assembler: no megabytes of literals for the compiler to parse.
    auto label = [](std::size_t i) { return "morvantix_embedded_" + std::to_string(i); };
    out << "asm(\".pushsection .rodata.morvantix_embedded,\\\"a\\\",@progbits\\n\"\n";
    std::size_t offset = 0;
    auto incbin = [&](std::string const& name, std::size_t size) {
        out << "    \".globl " << name << "\\n.hidden " << name << "\\n" << name << ":\\n\"\n"
            << "    \".incbin " << assembler_string(blob.string()) << ", " << offset << ", " << size << "\\n\"\n";
        offset += size;
    };
    for (std::size_t i = 0; i < entries.size(); ++i)
        incbin(label(i), entries[i].stored.size());
    out << "    \".balign 16\\n\"\n";
    offset = (offset + 15) / 16 * 16;
    incbin("morvantix_icon_rgba", icon_bytes);
    out << "    \".popsection\\n\");\n\n";

    out << "extern \"C\" {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out << "extern char const " << label(i) << "[];\n";
    out << "extern char const morvantix_icon_rgba[];\n}\n\nnamespace {\n\n";

    out << "// In the byte order of the keys.\nconstexpr std::array<shell::EmbeddedAsset, " << entries.size()
        << "> asset_table { {\n";
    for (std::size_t i = 0; i < entries.size(); ++i)
        out << "    { " << cpp_string(entries[i].key) << ", { " << label(i) << ", " << entries[i].stored.size()
            << " } },\n";
    out << "} };\n\n";

    std::vector<std::string> globals;
    for (auto const& entry : entries) {
        if (entry.key.ends_with(".js"))
            globals.push_back(sha256_source(entry.served));
    }
    out << "constexpr std::array<std::string_view, " << globals.size() << "> global_digests { {\n";
    for (auto const& digest : globals)
        out << "    " << cpp_string(digest) << ",\n";
    out << "} };\n\n";

    std::size_t page_digest_count = 0;
    for (auto const& entry : entries)
        page_digest_count += entry.page_digests.size();
    out << "constexpr std::array<std::string_view, " << page_digest_count << "> page_digests { {\n";
    for (auto const& entry : entries) {
        for (auto const& digest : entry.page_digests)
            out << "    " << cpp_string(digest) << ", // " << entry.key << "\n";
    }
    out << "} };\n\n";

    out << "struct DigestRange {\n    std::uint32_t begin;\n    std::uint32_t count;\n};\n\n"
        << "// Per asset: its page digests, a range of page_digests.\n"
        << "constexpr std::array<DigestRange, " << entries.size() << "> digest_ranges { {\n";
    std::size_t begin = 0;
    for (auto const& entry : entries) {
        out << "    { " << begin << ", " << entry.page_digests.size() << " },\n";
        begin += entry.page_digests.size();
    }
    out << "} };\n\n";

    out << "constexpr std::uint64_t hash_seed = " << table.seed << "ULL;\n"
        << "constexpr std::array<shell::perfect_hash::Displacement, " << table.pairs.size() << "> displacements { {\n";
    for (auto pair : table.pairs)
        out << "    { " << pair.d0 << ", " << pair.d1 << " },\n";
    out << "} };\n"
        << "constexpr std::array<std::uint32_t, " << table.slot_to_index.size() << "> slot_to_index { { ";
    for (auto index : table.slot_to_index)
        out << index << ", ";
    out << "} };\n\n";

    out << R"(// One hash, one comparison.
std::optional<std::size_t> index_of(std::string_view key)
{
    auto slot = shell::perfect_hash::lookup_slot(key, hash_seed, displacements, slot_to_index.size());
    auto index = slot_to_index[slot];
    if (asset_table[index].key != key)
        return std::nullopt;
    return index;
}

class BuiltinSet final : public shell::EmbeddedSet {
public:
    shell::EmbeddedAsset const* find(std::string_view key) const override
    {
        auto index = index_of(key);
        return index ? &asset_table[*index] : nullptr;
    }

    std::span<shell::EmbeddedAsset const> assets() const override { return asset_table; }

    std::span<std::string_view const> global_script_digests() const override { return global_digests; }

    std::span<std::string_view const> page_script_digests(std::string_view key) const override
    {
        auto index = index_of(key);
        if (!index)
            return {};
        auto range = digest_ranges[*index];
        return std::span<std::string_view const>(page_digests).subspan(range.begin, range.count);
    }
};

} // namespace

namespace shell {

EmbeddedSet const& builtin_embedded_set()
{
    static BuiltinSet const set;
    return set;
}

std::string_view builtin_default_window_icon_rgba()
{
)";
    out << "    return { morvantix_icon_rgba, " << icon_bytes << " };\n}\n\n} // namespace shell\n";
    return out.str();
}

std::string generate_blob(std::vector<Entry> const& entries, std::string_view icon)
{
    std::string blob;
    for (auto const& entry : entries)
        blob += entry.stored;
    blob.resize((blob.size() + 15) / 16 * 16, '\0');
    blob += icon;
    return blob;
}

std::string generate_manifest(std::vector<Entry> const& entries)
{
    std::ostringstream out;
    std::size_t served = 0;
    std::size_t stored = 0;
    out << "served\tstored\tkey\n";
    for (auto const& entry : entries) {
        out << entry.served.size() << "\t" << entry.stored.size() << "\t" << entry.key << "\n";
        for (auto const& digest : entry.page_digests)
            out << "\t\tinline script " << digest << "\n";
        if (entry.key.ends_with(".js"))
            out << "\t\tbundle " << sha256_source(entry.served) << "\n";
        served += entry.served.size();
        stored += entry.stored.size();
    }
    out << served << "\t" << stored << "\t(" << entries.size() << " files)\n";
    return out.str();
}

std::expected<void, std::string> run(Options const& options)
{
    auto entries = collect(options.dist);
    if (!entries)
        return std::unexpected(entries.error());
    if (auto compressed = compress_all(*entries); !compressed)
        return compressed;
    if (auto digests = add_page_digests(*entries); !digests)
        return digests;
    auto table = build_table(*entries);
    if (!table)
        return std::unexpected(table.error());
    auto icon = decode_icon(options.icon);
    if (!icon)
        return std::unexpected(icon.error());

    std::error_code error;
    fs::create_directories(options.out, error);
    auto blob_path = fs::absolute(options.out / "embedded_set.bin");
    if (auto written = write_if_changed(blob_path, generate_blob(*entries, *icon)); !written)
        return written;
    if (auto written = write_if_changed(options.out / "embedded_set.cpp", generate_source(*entries, *table, blob_path));
        !written)
        return written;
    return write_if_changed(options.out / "embedded_set.txt", generate_manifest(*entries));
}

} // namespace

int main(int argc, char** argv)
{
    auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "morvantix_embedgen: %s\n", options.error().c_str());
        return 2;
    }
    if (auto done = run(*options); !done) {
        std::fprintf(stderr, "morvantix_embedgen: %s\n", done.error().c_str());
        return 1;
    }
    return 0;
}
