// The page protocol's request resolution and serving: any request path
// resolves to a key of the embedded set and is served from it; any policy
// text is completed without fault; any stored bytes decode or fail within
// the limit.
//
// Input: the request path, a line feed, then the configured policy.
#include <shell/pages.hpp>

#include <brotli/encode.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string brotli(std::string_view text)
{
    std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
    std::size_t size = out.size();
    // size goes in as the buffer's capacity, the encoder's worst case, and comes back as the
    // number of bytes written, to which the string is then cut.
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
            reinterpret_cast<std::uint8_t const*>(text.data()), &size, reinterpret_cast<std::uint8_t*>(out.data())))
        std::abort();
    out.resize(size);
    return out;
}

class Set final : public shell::EmbeddedSet {
public:
    Set()
    {
        // The WAV entry states its length, 16, because it holds NUL bytes, and a string built from
        // the bare literal would stop at the first.
        std::vector<std::pair<std::string, std::string>> files {
            { "/index.html", "<html><script nonce=\"__NONCE__\">1</script><style nonce=\"__STYLE_NONCE__\"></style></html>" },
            { "/prompt.html", "<html><body>prompt</body></html>" },
            { "/minimal-indicator/index.html", "<html></html>" },
            { "/assets/main-1a2b.js", "console.log(1)" },
            { "/assets/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>" },
            { "/sounds/done.wav", std::string("RIFF\0\0\0\0WAVEfmt ", 16) },
            { "/a b/ü.txt", "text" },
        };
        for (auto& [key, content] : files) {
            m_keys.push_back(key);
            m_stored.push_back(brotli(content));
        }
        // A second loop, run once both vectors are full: an asset that views its key or bytes
        // would dangle if a later push_back moved the strings.
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            m_assets.push_back({ m_keys[i], m_stored[i] });
    }

    shell::EmbeddedAsset const* find(std::string_view key) const override
    {
        auto it = std::ranges::find(m_assets, key, &shell::EmbeddedAsset::key);
        return it == m_assets.end() ? nullptr : &*it;
    }
    std::span<shell::EmbeddedAsset const> assets() const override { return m_assets; }
    std::span<std::string_view const> global_script_digests() const override { return m_digests; }
    std::span<std::string_view const> page_script_digests(std::string_view key) const override
    {
        // One page has digests of its own, so serving meets both a filled and an empty list.
        return key == "/index.html" ? std::span<std::string_view const>(m_digests) : std::span<std::string_view const> {};
    }

private:
    std::vector<std::string> m_keys;
    std::vector<std::string> m_stored;
    std::vector<shell::EmbeddedAsset> m_assets;
    std::vector<std::string_view> m_digests { "'sha256-AAAA'", "'sha256-BBBB'" };
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // Built and compressed on the first input, then only read by later ones.
    static Set const set;
    std::string_view input(reinterpret_cast<char const*>(data), size);
    auto split = input.find('\n');
    // Without a line feed, split is npos: the path is the whole input and the policy stays empty.
    auto path = input.substr(0, split);
    auto policy = split == std::string_view::npos ? std::string_view {} : input.substr(split + 1);

    auto key = shell::resolve_request_key(path, set);
    // An unknown path must still resolve to a stored key, which is why the answer below has to be
    // 200.
    if (!set.find(key) || !key.starts_with('/') || key.find("//") != std::string::npos || key.find('\\') != std::string::npos)
        std::abort();
    auto response = shell::serve_page(path, set, policy);
    if (response.status != 200 || response.resolved_key != key)
        std::abort();
    // Comparing the two booleans aborts when just one holds: an .html key without a policy, or
    // /assets/logo.svg with one.
    if (key.ends_with(".html") != response.content_security_policy.has_value())
        std::abort();

    // The input as stored bytes: decodes or fails, never past the limit.
    auto limit = std::size_t(1) << 16;
    // Brotli can expand a few bytes enormously, hence the cap of 65536 bytes on the output. The
    // whole input is used here, line feed included.
    if (auto decoded = shell::brotli_decompress(input, limit); decoded && decoded->size() > limit)
        std::abort();
    (void)shell::content_type_for(path, policy);
    return 0;
}
