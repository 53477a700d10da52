// The page protocol: request resolution, policy completion, content types and
// the embedded set the build produced.
#include <shell/pages.hpp>

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

constexpr std::string_view configured_csp
    = "default-src 'self' asset: http://asset.localhost https://asset.localhost; script-src 'self'; "
      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: asset: http://asset.localhost "
      "https://asset.localhost; font-src 'self' data: asset: http://asset.localhost https://asset.localhost; "
      "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost https://www.morvantix.com "
      "https://openrouter.ai; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";

std::string brotli(std::string_view bytes)
{
    // The buffer starts at the encoder's upper bound for this input. The variable size carries the
    // capacity in and the compressed length out, and the string is then cut to that length.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
        reinterpret_cast<std::uint8_t const*>(bytes.data()), &size, reinterpret_cast<std::uint8_t*>(out.data()));
    out.resize(size);
    return out;
}

// Builds a CSP hash source the way a browser compares it: the base64 form of the raw SHA-256
// digest, inside single quotes and after the algorithm prefix.
std::string sha256_source(std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    // A 32-byte digest encodes to 44 characters, and EVP_EncodeBlock adds a terminating NUL, so 45
    // of the 64 bytes are used. The returned count leaves out the NUL.
    unsigned char base64[64];
    int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
    return "'sha256-"s + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(written)) + "'";
}

// A map-backed set; the stored bytes are real Brotli so serving decodes them.
class FakeSet final : public shell::EmbeddedSet {
public:
    struct File {
        std::string key;
        std::string content;
        std::vector<std::string> page_digests;
    };

    // Fills the owning strings first and then the views over them. The order matters: a
    // string_view taken from a vector of strings that still grows would dangle once the vector
    // reallocates.
    explicit FakeSet(std::vector<File> files, std::vector<std::string> global_digests = {})
        : m_global_text(std::move(global_digests))
    {
        for (auto& file : files) {
            // Each string sits in its own heap allocation, so growth of the vector moves the
            // pointers and leaves the characters where they are, even for short strings stored
            // inside the string object.
            m_stored.push_back(std::make_unique<std::string>(brotli(file.content)));
            m_page_text[file.key] = std::move(file.page_digests);
            m_keys.push_back(std::make_unique<std::string>(file.key));
        }
        for (std::size_t i = 0; i < m_keys.size(); ++i)
            m_assets.push_back({ *m_keys[i], *m_stored[i] });
        for (auto const& digest : m_global_text)
            m_global.push_back(digest);
        // The inner loop is what creates entries in m_page, so a file listed with no digests, such
        // as /docs/index.html, gets none and the lookup answers with an empty span.
        for (auto const& [key, digests] : m_page_text) {
            for (auto const& digest : digests)
                m_page[key].push_back(digest);
        }
    }

    // Swaps the compressed bytes of one file after construction so a test can damage them. An
    // unknown key changes nothing.
    void replace_stored(std::string_view key, std::string bytes)
    {
        for (std::size_t i = 0; i < m_keys.size(); ++i) {
            if (*m_keys[i] == key) {
                *m_stored[i] = std::move(bytes);
                // The move can give the string another buffer or length, so the view held by the
                // asset has to be taken again.
                m_assets[i].brotli = *m_stored[i];
            }
        }
    }

    // Compares keys exactly, with no normalising or fallback. The returned pointer refers into
    // m_assets, which gets no new elements after construction.
    shell::EmbeddedAsset const* find(std::string_view key) const override
    {
        auto it = std::ranges::find(m_assets, key, &shell::EmbeddedAsset::key);
        return it == m_assets.end() ? nullptr : &*it;
    }
    std::span<shell::EmbeddedAsset const> assets() const override { return m_assets; }
    std::span<std::string_view const> global_script_digests() const override { return m_global; }
    std::span<std::string_view const> page_script_digests(std::string_view key) const override
    {
        // The map has std::string keys and the default comparator, so the view must be turned into
        // a string for the lookup.
        auto it = m_page.find(std::string(key));
        if (it == m_page.end())
            return {};
        return it->second;
    }

private:
    // m_keys, m_stored and the two text members own the characters; m_assets, m_global and m_page
    // hold views into them. A change to an owner needs a matching change to its view.
    std::vector<std::unique_ptr<std::string>> m_keys;
    std::vector<std::unique_ptr<std::string>> m_stored;
    std::vector<shell::EmbeddedAsset> m_assets;
    std::vector<std::string> m_global_text;
    std::vector<std::string_view> m_global;
    std::map<std::string, std::vector<std::string>> m_page_text;
    std::map<std::string, std::vector<std::string_view>> m_page;
};

using Files = std::vector<FakeSet::File>;

// The page digests and the bundle digests all differ from one another, so a comparison of source
// lists shows both a wrong page's digest and a wrong order.
std::string const index_digest = "'sha256-IIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIIII='";
std::string const theme_digest = "'sha256-TTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTTT='";
std::vector<std::string> const bundle_digests {
    "'sha256-1111111111111111111111111111111111111111111='",
    "'sha256-2222222222222222222222222222222222222222222='",
    "'sha256-3333333333333333333333333333333333333333333='",
    "'sha256-4444444444444444444444444444444444444444444='",
    "'sha256-5555555555555555555555555555555555555555555='",
};

// Built on the first call and then shared by the tests as a const object. Tests that need damaged
// bytes or other digests construct a FakeSet of their own.
FakeSet const& fake_set()
{
    static FakeSet const set(
        {
            { "/index.html", "<!doctype html><title>Morvantix</title>", { index_digest } },
            { "/prompt.html", "<!doctype html><title>Morvantix Prompt</title>", { theme_digest } },
            { "/minimal-indicator.html", "<!doctype html><title>Minimal Indicator</title>", { theme_digest } },
            { "/docs/index.html", "<!doctype html><title>Docs</title>", {} },
            { "/assets/main-abc.js", "export const main = 1;", {} },
            { "/assets/main-abc.css", "body { margin: 0 }", {} },
            { "/sounds/completion.mp3", "ID3\x03 frames", {} },
            { "/\xEF\xBF\xBD.txt", "replacement", {} },
            { "/\xC3\xA9t\xC3\xA9.txt", "summer", {} },
        },
        bundle_digests);
    return set;
}

// ---- request resolution -------------------------------------------------

struct ResolveCase {
    std::string_view request;
    std::string_view key;
};

// GoogleTest finds this overload by argument type and uses it to show the parameter in failure
// messages.
void PrintTo(ResolveCase const& c, std::ostream* out) { *out << '"' << c.request << "\" -> " << c.key; }

class ResolveRequest : public testing::TestWithParam<ResolveCase> { };

TEST_P(ResolveRequest, FindsTheKey)
{
    EXPECT_EQ(shell::resolve_request_key(GetParam().request, fake_set()), GetParam().key)
        << "request \"" << GetParam().request << "\"";
}

// A row that expects /index.html for an odd path proves that no closer key matched. For example,
// %E2%82 is one cut-off sequence and gives one U+FFFD, which names a file in the set, while %C0%AF
// gives two and matches nothing.
INSTANTIATE_TEST_SUITE_P(Pages, ResolveRequest,
    testing::Values(
        // The root and the empty path are the main page.
        ResolveCase { "/", "/index.html" }, ResolveCase { "", "/index.html" },
        ResolveCase { "//", "/index.html" }, ResolveCase { "index.html", "/index.html" },
        // Fallbacks: path.html, path/index.html, then index.html.
        ResolveCase { "/prompt", "/prompt.html" }, ResolveCase { "/prompt/", "/prompt.html" },
        ResolveCase { "/docs", "/docs/index.html" }, ResolveCase { "/docs/", "/docs/index.html" },
        ResolveCase { "/sounds", "/index.html" }, ResolveCase { "/no/such/file.js", "/index.html" },
        // Both separators, empty and "." components.
        ResolveCase { "/assets/main-abc.js", "/assets/main-abc.js" },
        ResolveCase { "\\assets\\main-abc.js", "/assets/main-abc.js" },
        ResolveCase { "/assets//./main-abc.js", "/assets/main-abc.js" },
        ResolveCase { "assets\\./main-abc.css", "/assets/main-abc.css" },
        // ".." is a name, never a step up.
        ResolveCase { "/../index.html", "/index.html" }, ResolveCase { "/../x", "/index.html" },
        ResolveCase { "/sounds/../assets/main-abc.js", "/index.html" },
        // Percent-decoding before the split, with either case of hex digits.
        ResolveCase { "/minimal%2Dindicator.html", "/minimal-indicator.html" },
        ResolveCase { "/minimal%2dindicator", "/minimal-indicator.html" },
        ResolveCase { "/assets%2Fmain-abc.js", "/assets/main-abc.js" },
        ResolveCase { "/assets%5Cmain-abc.js", "/assets/main-abc.js" },
        ResolveCase { "/%2e/prompt", "/prompt.html" },
        ResolveCase { "/%zzprompt", "/index.html" }, ResolveCase { "/prompt%", "/index.html" },
        // Valid UTF-8 decodes; each ill-formed run becomes one U+FFFD.
        ResolveCase { "/%C3%A9t%C3%A9.txt", "/\xC3\xA9t\xC3\xA9.txt" },
        ResolveCase { "/%FF.txt", "/\xEF\xBF\xBD.txt" }, ResolveCase { "/%E2%82.txt", "/\xEF\xBF\xBD.txt" },
        ResolveCase { "/%ED%A0%80.txt", "/index.html" }, // a surrogate: three replacements
        ResolveCase { "/%C0%AF.txt", "/index.html" }));

// ---- policy completion -------------------------------------------------

using Policy = std::map<std::string, std::vector<std::string>>;

// Turns a policy into a map from directive name to sources. Source order within a directive is
// kept and compared, while directive order and extra white space drop out.
Policy parse(std::string_view text)
{
    Policy policy;
    // The lazy group ends at a semicolon or at the end of the text. A blank piece such as the
    // leading " ;" still matches, with a single space in the group; it then yields no name and is
    // skipped below.
    std::regex const directive_pattern("\\s*([^;]+?)\\s*(;|$)");
    // The match iterators point into this string, so it must be a named object that outlives the
    // loop.
    std::string const source(text);
    for (std::sregex_iterator it(source.begin(), source.end(), directive_pattern), end; it != end; ++it) {
        std::istringstream words((*it)[1].str());
        std::string name;
        words >> name;
        if (name.empty())
            continue;
        // Without this check a repeated directive would go unnoticed, since the map would append
        // its sources to those of the first one.
        EXPECT_FALSE(policy.contains(name)) << "directive written twice: " << name;
        auto& sources = policy[name];
        for (std::string word; words >> word;)
            sources.push_back(word);
    }
    return policy;
}

std::vector<std::string> with_self(std::vector<std::string> digests)
{
    digests.insert(digests.begin(), "'self'");
    return digests;
}

TEST(PagePolicy, IndexGetsTheBundleDigestsThenItsOwnAndNothingElseChanges)
{
    auto response = shell::serve_page("/", fake_set(), configured_csp);
    ASSERT_TRUE(response.content_security_policy);
    auto completed = parse(*response.content_security_policy);
    // The expectation starts from the configured policy and replaces script-src alone, so a change
    // to another directive, or an extra one, makes the maps differ.
    auto expected = parse(configured_csp);
    auto script_src = bundle_digests;
    script_src.push_back(index_digest);
    expected["script-src"] = with_self(script_src);
    EXPECT_EQ(completed, expected);
    // One 'self', five bundle digests and one page digest make seven.
    EXPECT_EQ(completed["script-src"].size(), 7u);
}

TEST(PagePolicy, PromptAndMinimalIndicatorCarryTheSharedThemeDigest)
{
    // The third request has neither a leading slash nor an extension, so it also shows that the
    // digests follow the resolved key and not the text of the request.
    for (auto request : { "/prompt.html"sv, "/minimal-indicator.html"sv, "minimal-indicator"sv }) {
        auto response = shell::serve_page(request, fake_set(), configured_csp);
        ASSERT_TRUE(response.content_security_policy) << request;
        auto script_src = bundle_digests;
        script_src.push_back(theme_digest);
        EXPECT_EQ(parse(*response.content_security_policy)["script-src"], with_self(script_src)) << request;
    }
}

// The policy has to be chosen by the key that was resolved. Chosen by the request, /sounds would
// get the index page's body without the digest its inline script needs.
TEST(PagePolicy, FallbackIsServedWithTheIndexPolicy)
{
    auto index = shell::serve_page("/index.html", fake_set(), configured_csp);
    for (auto request : { "/sounds"sv, "/nowhere/at/all"sv, "/../x"sv }) {
        auto response = shell::serve_page(request, fake_set(), configured_csp);
        EXPECT_EQ(response.resolved_key, "/index.html") << request;
        EXPECT_EQ(response.body, index.body) << request;
        EXPECT_EQ(response.content_security_policy, index.content_security_policy) << request;
    }
}

TEST(PagePolicy, OnlyHtmlKeysCarryAHeader)
{
    for (auto request : { "/assets/main-abc.js"sv, "/assets/main-abc.css"sv, "/sounds/completion.mp3"sv }) {
        auto response = shell::serve_page(request, fake_set(), configured_csp);
        EXPECT_EQ(response.resolved_key, request);
        EXPECT_EQ(response.status, 200);
        EXPECT_FALSE(response.content_security_policy) << request;
    }
    // The request has no .html ending but resolves to /docs/index.html, and it is the resolved key
    // that decides whether the header is sent.
    EXPECT_TRUE(shell::serve_page("/docs", fake_set(), configured_csp).content_security_policy);
}

struct CompletionCase {
    // Also becomes the suffix of the generated test name, so it must be unique and made of letters
    // and digits, as GoogleTest requires.
    std::string_view name;
    std::string_view configured;
    std::string_view key;
    Policy expected;
};

void PrintTo(CompletionCase const& c, std::ostream* out) { *out << c.name; }

class PolicyCompletion : public testing::TestWithParam<CompletionCase> { };

// The page is handed over as a modifiable string because complete_policy writes nonces into it.
// With no placeholder present it must come back unchanged, which the last check verifies.
TEST_P(PolicyCompletion, ParsesAndAppends)
{
    std::string page = "<p>no placeholder</p>";
    auto completed = shell::complete_policy(GetParam().configured, GetParam().key, page, fake_set());
    EXPECT_EQ(parse(completed), GetParam().expected);
    EXPECT_EQ(page, "<p>no placeholder</p>");
}

// Spells out the required order of script sources: those configured, with 'self' among them, then
// the bundle digests, then the page's own digest.
std::vector<std::string> bundles_then(std::vector<std::string> head, std::string const& page_digest)
{
    head.insert(head.end(), bundle_digests.begin(), bundle_digests.end());
    head.push_back(page_digest);
    return head;
}

// In the repeated-directive row the 'none' of the first script-src is dropped. The second leaves
// 'wasm-unsafe-eval', then come 'self', five bundle digests and the index digest, eight sources in
// all. In the first row the new script-src does not inherit the 'none' of default-src.
INSTANTIATE_TEST_SUITE_P(Pages, PolicyCompletion,
    testing::Values(
        CompletionCase { "MissingScriptSrcIsCreated", "default-src 'none'", "/index.html",
            { { "default-src", { "'none'" } }, { "script-src", bundles_then({ "'self'" }, index_digest) } } },
        CompletionCase { "SelfIsAddedAfterExistingSources", "script-src 'strict-dynamic'", "/prompt.html",
            { { "script-src", bundles_then({ "'strict-dynamic'", "'self'" }, theme_digest) } } },
        CompletionCase { "SelfIsNotRepeated", "script-src 'unsafe-eval' 'self'", "/index.html",
            { { "script-src", bundles_then({ "'unsafe-eval'", "'self'" }, index_digest) } } },
        CompletionCase { "LaterDirectiveWinsAndEmptyPiecesAreSkipped",
            " ; script-src 'none' ;;\t img-src  data: ;script-src 'wasm-unsafe-eval'; ", "/index.html",
            { { "img-src", { "data:" } },
                { "script-src", bundles_then({ "'wasm-unsafe-eval'", "'self'" }, index_digest) } } },
        CompletionCase { "KeyWithoutPageDigestsGetsTheBundlesOnly", "style-src 'self'", "/docs/index.html",
            { { "style-src", { "'self'" } }, { "script-src", with_self(bundle_digests) } } }),
    [](auto const& info) { return std::string(info.param.name); });

// With no digests and no placeholders there is nothing to allow, so not even a script-src holding
// 'self' may appear. Adding one would override default-src for scripts.
TEST(PagePolicy, NothingToAddLeavesTheSourcesAlone)
{
    FakeSet const bare(Files { { "/index.html", "<p></p>", {} } });
    std::string page = "<p></p>";
    auto completed = shell::complete_policy("default-src   'self';  style-src 'self'", "/index.html", page, bare);
    EXPECT_EQ(parse(completed), (Policy { { "default-src", { "'self'" } }, { "style-src", { "'self'" } } }));
    // Searches the raw text as well, independently of how parse reads it.
    EXPECT_EQ(completed.find("script-src"), std::string::npos);
}

// Covers the nonce path by itself, since the bare set brings no digests. Two script placeholders
// and one style placeholder must give three numbers in the page and the same numbers in the
// matching directives.
TEST(PagePolicy, EachNoncePlaceholderGetsAFreshNumberAndASource)
{
    FakeSet const bare(Files { { "/index.html", "", {} } });
    std::string page = "<script nonce=\"__MORVANTIX_SCRIPT_NONCE__\"></script>"
                       "<script nonce=\"__MORVANTIX_SCRIPT_NONCE__\"></script>"
                       "<style nonce=\"__MORVANTIX_STYLE_NONCE__\"></style>";
    // This call rewrites page in place, so the search for numbers below has to come after it.
    auto policy = parse(shell::complete_policy("script-src 'self'; style-src 'self'", "/index.html", page, bare));

    std::regex const nonce("nonce=\"(\\d+)\"");
    std::vector<std::string> numbers;
    for (std::sregex_iterator it(page.begin(), page.end(), nonce), end; it != end; ++it)
        numbers.push_back((*it)[1].str());
    // The checks below index three entries, so the test must stop here if a placeholder was left
    // unreplaced or its value is not all digits.
    ASSERT_EQ(numbers.size(), 3u) << page;
    EXPECT_NE(numbers[0], numbers[1]);
    // The order in the directive follows the order in the page: numbers 0 and 1 belong to the
    // script tags, number 2 to the style tag.
    EXPECT_EQ(policy["script-src"],
        (std::vector<std::string> { "'self'", "'nonce-" + numbers[0] + "'", "'nonce-" + numbers[1] + "'" }));
    EXPECT_EQ(policy["style-src"], (std::vector<std::string> { "'self'", "'nonce-" + numbers[2] + "'" }));
}

// ---- content types -------------------------------------------------------

struct TypeCase {
    std::string_view key;
    // Rows with NUL bytes need the sv suffix, because a plain literal converted to a string_view
    // ends at its first NUL and would cut the signature short.
    std::string_view content;
    std::string_view type;
};

void PrintTo(TypeCase const& c, std::ostream* out) { *out << c.key << " -> " << c.type; }

class ContentType : public testing::TestWithParam<TypeCase> { };

TEST_P(ContentType, IsSniffedOrTakenFromTheExtension)
{
    EXPECT_EQ(shell::content_type_for(GetParam().key, GetParam().content), GetParam().type) << GetParam().key;
}

// RIFF files share their first four bytes, so WAVE or WEBP at offset 8 tells sound from image. For
// MPEG audio the layer bits of the second byte decide: 0xFB and 0xF3 carry the layer III pattern
// 01, while 0xF1 carries 00 and leaves the choice to the extension.
INSTANTIATE_TEST_SUITE_P(Pages, ContentType,
    testing::Values(
        // Text is never sniffed: the extension decides.
        TypeCase { "/index.html", "<!doctype html>", "text/html; charset=utf-8" },
        TypeCase { "/assets/main-abc.js", "import{a as b}from\"./event.js\";", "text/javascript" },
        TypeCase { "/assets/MAIN.JS", "x", "text/javascript" },
        TypeCase { "/assets/main-abc.css", "body{}", "text/css" },
        TypeCase { "/locales/en.json", "{}", "application/json" },
        TypeCase { "/notes", "plain words", "application/octet-stream" },
        // SVG always by extension, even when the bytes look like something else.
        TypeCase { "/favicon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "image/svg+xml" },
        TypeCase { "/odd.svg", "\x89PNG\r\n\x1A\n....", "image/svg+xml" },
        // Binary signatures win over the extension.
        TypeCase { "/assets/GeistVF-abc.woff2", "wOF2\x00\x01\x00\x00"sv, "font/woff2" },
        TypeCase { "/assets/font.bin", "wOF2\x00\x01\x00\x00"sv, "font/woff2" },
        TypeCase { "/assets/old.woff", "wOFF\x00\x01\x00\x00"sv, "font/woff" },
        TypeCase { "/sounds/completion.mp3", "ID3\x04\x00"sv, "audio/mpeg" },
        TypeCase { "/sounds/raw", "\xFF\xFB\x90\x64"sv, "audio/mpeg" },
        TypeCase { "/sounds/mpeg2", "\xFF\xF3\x80\xC4"sv, "audio/mpeg" },
        TypeCase { "/sounds/aac.mp3", "\xFF\xF1\x50\x80"sv, "audio/mpeg" }, // not layer III: extension
        TypeCase { "/sounds/bell.wav", "RIFF\x24\x00\x00\x00WAVEfmt "sv, "audio/wav" },
        TypeCase { "/sounds/bell", "RIFF\x24\x00\x00\x00WAVEfmt "sv, "audio/wav" },
        TypeCase { "/image.dat", "\x89PNG\r\n\x1A\n\x00\x00"sv, "image/png" },
        TypeCase { "/photo", "\xFF\xD8\xFF\xE0"sv, "image/jpeg" },
        TypeCase { "/anim.bin", "GIF89a", "image/gif" },
        TypeCase { "/pic", "RIFF\x10\x00\x00\x00WEBPVP8 "sv, "image/webp" },
        TypeCase { "/empty.png", "", "image/png" }));

// ---- Brotli ----------------------------------------------------------------

TEST(PageBrotli, RejectsDamagedStreams)
{
    // A long run of one letter compresses to far fewer bytes than its length, which separates a
    // limit on decoded size from one on stored size.
    std::string const text(100000, 'm');
    auto stored = brotli(text);
    // The intact stream must decode first; otherwise the rejections below would prove nothing
    // about the damage.
    ASSERT_EQ(shell::brotli_decompress(stored, 1 << 20).value_or(""), text);

    EXPECT_FALSE(shell::brotli_decompress(stored.substr(0, stored.size() - 1), 1 << 20)) << "truncated";
    EXPECT_FALSE(shell::brotli_decompress("", 1 << 20)) << "empty";
    EXPECT_FALSE(shell::brotli_decompress(stored + "x", 1 << 20)) << "trailing bytes";
    EXPECT_FALSE(shell::brotli_decompress("\xFF\xFF\xFF\xFF garbage", 1 << 20)) << "corrupt";
    // The limit counts decoded bytes and is inclusive: 99999 refuses this text of 100000 bytes,
    // and 100000 accepts it.
    EXPECT_FALSE(shell::brotli_decompress(stored, text.size() - 1)) << "over the limit";
    EXPECT_TRUE(shell::brotli_decompress(stored, text.size())) << "exactly the limit";
}

// Only the stored bytes are cut, so the key still resolves and the failure first shows when the
// content is decoded. The answer must then be a 500 that names the cause, not a fallback to the
// index page.
TEST(PageBrotli, CorruptStoredBytesAreAServerError)
{
    FakeSet set(Files { { "/index.html", "<p>home</p>", {} }, { "/assets/x.js", "let x;", {} } });
    auto stored = std::string(set.find("/assets/x.js")->brotli);
    set.replace_stored("/assets/x.js", stored.substr(0, stored.size() / 2));
    auto response = shell::serve_page("/assets/x.js", set, configured_csp);
    EXPECT_EQ(response.status, 500);
    EXPECT_NE(response.body.find("truncated"), std::string::npos) << response.body;
    EXPECT_FALSE(response.content_security_policy);
}

// The valid two-byte sequence C3 A9 stays as it is, while FF and FE each become one U+FFFD. The
// same two bytes under /raw.bin must pass through untouched.
TEST(PageBrotli, InvalidUtf8InAPageIsReplaced)
{
    FakeSet const set(Files { { "/index.html", "<p>caf\xC3\xA9 \xFF\xFE end</p>", {} }, { "/raw.bin", "\xFF\xFE", {} } });
    EXPECT_EQ(shell::serve_page("/", set, configured_csp).body, "<p>caf\xC3\xA9 \xEF\xBF\xBD\xEF\xBF\xBD end</p>");
    EXPECT_EQ(shell::serve_page("/raw.bin", set, configured_csp).body, "\xFF\xFE") << "only pages are text";
}

// ---- the set the build produced -------------------------------------------

shell::EmbeddedSet const& built() { return shell::builtin_embedded_set(); }

// Returns the decoded content, with a limit of 64 MiB. A missing key or a failed decode gives an
// empty string, which then shows up as a mismatch in the calling test.
std::string served(std::string_view key)
{
    auto const* asset = built().find(key);
    return asset ? shell::brotli_decompress(asset->brotli, 64 << 20).value_or("") : "";
}

// Checks that lookup in the built set is exact, and that a request for an existing key reaches
// that key and not a fallback.
TEST(BuiltinPages, EveryKeyIsFoundAndOthersAreNot)
{
    ASSERT_FALSE(built().assets().empty());
    for (auto const& asset : built().assets()) {
        auto const* found = built().find(asset.key);
        ASSERT_NE(found, nullptr) << asset.key;
        EXPECT_EQ(found->key, asset.key);
        EXPECT_TRUE(asset.key.starts_with('/')) << asset.key;
        auto response = shell::serve_page(asset.key, built(), configured_csp);
        EXPECT_EQ(response.status, 200) << asset.key << ": " << response.body;
        EXPECT_EQ(response.resolved_key, asset.key);
    }
    // These are near misses of a real key: empty, root, no leading slash, a cut extension, a
    // trailing slash and other letter case. Resolving such forms is the task of the request step,
    // not of find.
    for (auto key : { ""sv, "/"sv, "index.html"sv, "/index.htm"sv, "/index.html/"sv, "/INDEX.HTML"sv })
        EXPECT_EQ(built().find(key), nullptr) << key;
    for (auto key : { "/index.html"sv, "/prompt.html"sv, "/minimal-indicator.html"sv })
        EXPECT_NE(built().find(key), nullptr) << key;
}

// Browsers hash a script as they receive it, so the digests are recomputed from the decoded bytes
// and not from the Brotli data.
TEST(BuiltinPages, BundleDigestsAreOfTheServedBytesInKeyOrder)
{
    std::vector<std::string_view> keys;
    for (auto const& asset : built().assets()) {
        if (asset.key.ends_with(".js"))
            keys.push_back(asset.key);
    }
    // Sorting here fixes the expected order by key, whatever order assets() returns.
    std::ranges::sort(keys);
    std::vector<std::string> expected;
    for (auto key : keys)
        expected.push_back(sha256_source(served(key)));
    std::vector<std::string> stored(built().global_script_digests().begin(), built().global_script_digests().end());
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(stored.size(), 7u) << "debug-logger, diff-worker, event, main, markdown-worker, minimal-indicator and prompt";
    // The prefix with its opening quote takes 8 characters, the base64 digest 44 and the closing
    // quote 1, which makes 53.
    for (auto const& digest : stored)
        EXPECT_EQ(digest.size(), 53u) << digest;
}

TEST(BuiltinPages, PageDigestsAreOfTheInlineScripts)
{
    // Matches script tags without attributes, so the module scripts loaded through src are left
    // out. The class [\s\S] also takes in line breaks, which a dot would not, and the lazy repeat
    // stops at the first closing tag.
    std::regex const inline_script("<script>([\\s\\S]*?)</script>", std::regex::icase);
    for (auto key : { "/index.html"sv, "/prompt.html"sv, "/minimal-indicator.html"sv }) {
        auto page = served(key);
        std::vector<std::string> expected;
        // The captured text is hashed with its white space and line breaks, because a CSP hash
        // covers everything between the two tags.
        for (std::sregex_iterator it(page.begin(), page.end(), inline_script), end; it != end; ++it)
            expected.push_back(sha256_source((*it)[1].str()));
        auto digests = built().page_script_digests(key);
        EXPECT_EQ(std::vector<std::string>(digests.begin(), digests.end()), expected) << key;
        EXPECT_EQ(digests.size(), 1u) << key;
    }
    EXPECT_TRUE(built().page_script_digests("/assets/none.js").empty());
}

// What each page's head loads, in document order: the module script, the
// module preloads (the event bundle before the debug-logger bundle that
// builds on it), the style sheet; each with an empty crossorigin.
TEST(BuiltinPages, HeadsLoadTheirBundlesInOrder)
{
    struct Case {
        std::string_view page;
        std::vector<std::string> loads;
    };
    Case const cases[] {
        { "/index.html", { "module main", "modulepreload event", "modulepreload debug-logger", "stylesheet main" } },
        { "/prompt.html", { "module prompt", "modulepreload event", "modulepreload debug-logger", "stylesheet prompt" } },
        { "/minimal-indicator.html", { "module minimal-indicator", "modulepreload event" } },
    };
    // The bundle name is followed by a hyphen and exactly eight characters, so
    // debug-logger-AbCd1234.js gives debug-logger. The crossorigin group is optional so that a tag
    // lacking it is still found and reported below instead of vanishing from the list.
    std::regex const tag(R"re(<(script type="module"|link rel="(modulepreload|stylesheet)")( crossorigin)? (src|href)="/assets/([a-z-]+)-[A-Za-z0-9_-]{8}\.(js|css)")re");
    for (auto const& c : cases) {
        auto page = served(c.page);
        std::vector<std::string> loads;
        for (std::sregex_iterator it(page.begin(), page.end(), tag), end; it != end; ++it) {
            auto const& match = *it;
            EXPECT_TRUE(match[3].matched) << c.page << ": no crossorigin on " << match[0];
            // Group 2 is set for link tags alone, so a module script is labelled by hand. Together
            // with the name in group 5 this gives entries such as "modulepreload event".
            loads.push_back((match[2].matched ? match[2].str() : "module") + " " + match[5].str());
        }
        EXPECT_EQ(loads, c.loads) << c.page;
    }
}

TEST(BuiltinPages, IndexPolicyAndTheSharedThemeDigest)
{
    // A missing header becomes an empty policy, so it fails the comparisons instead of throwing.
    auto policy_of = [](std::string_view request) {
        return parse(shell::serve_page(request, built(), configured_csp).content_security_policy.value_or(""));
    };
    auto index = policy_of("/");
    // One 'self', seven bundle digests and the digest of the page's one inline script make nine.
    EXPECT_EQ(index["script-src"].size(), 9u);
    EXPECT_EQ(index["script-src"].front(), "'self'");
    EXPECT_EQ(index["script-src"].back(), built().page_script_digests("/index.html")[0]);
    auto others = parse(configured_csp);
    others.erase("script-src");
    // Removed from both maps after its own checks, so the comparison that follows covers the
    // directives that must stay as configured.
    index.erase("script-src");
    EXPECT_EQ(index, others);

    auto prompt = policy_of("/prompt");
    auto minimal = policy_of("/minimal%2Dindicator.html");
    // Equal lists mean that both pages carry the same inline script digest after the same bundles.
    // The next check makes sure that it is not the index page's digest.
    EXPECT_EQ(prompt["script-src"], minimal["script-src"]);
    EXPECT_NE(prompt["script-src"].back(), built().page_script_digests("/index.html")[0]);
    EXPECT_EQ(policy_of("/sounds"), policy_of("/index.html"));
}

TEST(BuiltinPages, ContentTypesOfTheRealFiles)
{
    // Collecting a set per extension lets one comparison catch both a wrong type and two files of
    // the same extension served differently.
    std::map<std::string, std::set<std::string>> types_by_extension;
    for (auto const& asset : built().assets()) {
        auto response = shell::serve_page(asset.key, built(), configured_csp);
        // Relies on a dot in the key: without one, substr would get npos and throw, which ends the
        // test.
        auto dot = asset.key.find_last_of('.');
        types_by_extension[std::string(asset.key.substr(dot))].insert(response.content_type);
        EXPECT_EQ(response.content_security_policy.has_value(), asset.key.ends_with(".html")) << asset.key;
    }
    std::map<std::string, std::string> const expected {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript" },
        { ".css", "text/css" },
        { ".svg", "image/svg+xml" },
        { ".woff2", "font/woff2" },
        { ".mp3", "audio/mpeg" },
        { ".wav", "audio/wav" },
    };
    for (auto const& [extension, types] : types_by_extension) {
        auto it = expected.find(extension);
        // An extension outside the table is passed over, so embedding a new kind of file does not
        // break this test.
        if (it == expected.end())
            continue;
        EXPECT_EQ(types, std::set<std::string> { it->second }) << extension;
    }
    EXPECT_TRUE(types_by_extension.contains(".woff2")) << "the two web fonts are embedded";
}

TEST(BuiltinPages, DefaultWindowIconIsThe32PixelImage)
{
    auto rgba = shell::builtin_default_window_icon_rgba();
    // Four bytes per pixel give 4096 bytes. The test stops here on another size, since the lookups
    // below index by that layout.
    ASSERT_EQ(rgba.size(), 32u * 32u * 4u);
    // Pixels are stored row by row with alpha as the fourth byte, so (16, 6) reads offset (6 * 32
    // + 16) * 4 + 3 = 835. The cast keeps 255 from reading as -1 where the elements are signed
    // chars.
    auto alpha = [&](int x, int y) { return static_cast<unsigned char>(rgba[(y * 32 + x) * 4 + 3]); };
    // Rounded tile: clear corners, an opaque middle.
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 6), 255);
    EXPECT_EQ(alpha(6, 16), 255);
}

} // namespace
