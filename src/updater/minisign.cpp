/*
 * Checks a package against a minisign public key, with libsodium doing the cryptography. Both
 * verify functions go through the same preparation: start the library, parse the four signature
 * lines, compare key ids. They then check the signature over the content, or over its hash, and
 * last the global signature that covers the trusted comment. The file form hashes in pieces so
 * that a large package need not fit in memory, and hands legacy signatures to the in-memory form.
 */
#include "minisign.hpp"

#include <shell/base64.hpp>

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

namespace morvantix {

namespace {

constexpr std::string_view k_untrusted = "untrusted comment: ";
constexpr std::string_view k_trusted = "trusted comment: ";
// The trusted comment is one line; minisign itself keeps it under 1 KiB.
constexpr std::size_t k_max_signature_file = 8192;

bool sodium_ready()
{
    // The static is initialised once, even with several threads calling. sodium_init answers 1
    // when the library was already started, so only a negative result is a failure.
    static bool const ready = sodium_init() >= 0;
    return ready;
}

// The views point into `text`, which must outlive them. A final newline adds no line, but a blank
// line counts: "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and an empty line.
std::vector<std::string_view> lines_of(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::expected<void, std::string> check_global(shell::MinisignPublicKey const& key, MinisignSignature const& signature)
{
    // The global signature covers the 64 raw signature bytes followed directly by the comment
    // text. This ties the comment to this one signature, so a comment taken from another signature
    // file fails here.
    std::string signed_part(reinterpret_cast<char const*>(signature.signature.data()), signature.signature.size());
    signed_part += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
            reinterpret_cast<unsigned char const*>(signed_part.data()), signed_part.size(), key.key.data())
        != 0)
        return std::unexpected(std::string("the trusted comment does not verify"));
    return {};
}

std::expected<MinisignSignature, std::string> prepare(shell::MinisignPublicKey const& key, std::string_view signature_text)
{
    if (!sodium_ready())
        return std::unexpected(std::string("the signature library did not start"));
    auto signature = parse_minisign_signature(signature_text);
    if (!signature)
        return std::unexpected(signature.error());
    // Gives a wrong key its own message. A matching id proves nothing by itself; the signature
    // checks that follow decide.
    if (signature->key_id != key.key_id)
        return std::unexpected(std::string("the package was signed by another key"));
    return signature;
}

} // namespace

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text)
{
    auto fail = [](std::string_view why) { return std::unexpected("the signature file is malformed: " + std::string(why)); };
    if (text.size() > k_max_signature_file)
        return fail("it is too large");
    auto lines = lines_of(text);
    // Extra lines pass only when they are empty, so a file that ends in a few blank lines still
    // parses.
    if (lines.size() < 4 || (lines.size() > 4 && !std::all_of(lines.begin() + 4, lines.end(), [](auto l) { return l.empty(); })))
        return fail("it does not hold four lines");
    if (!lines[0].starts_with(k_untrusted))
        return fail("the first line is not an untrusted comment");
    auto main = shell::base64_decode(lines[1]);
    // The 74 bytes are 2 for the algorithm, 8 for the key id and 64 for the signature, copied
    // below from offsets 2 and 10.
    if (!main || main->size() != 74)
        return fail("the signature line does not hold a signature");
    MinisignSignature signature;
    if ((*main)[0] == 'E' && (*main)[1] == 'd')
        signature.prehashed = false;
    else if ((*main)[0] == 'E' && (*main)[1] == 'D')
        signature.prehashed = true;
    else
        return fail("the signature algorithm is unknown");
    std::copy_n(main->begin() + 2, 8, signature.key_id.begin());
    std::copy_n(main->begin() + 10, 64, signature.signature.begin());
    if (!lines[2].starts_with(k_trusted))
        return fail("the third line is not a trusted comment");
    // Kept byte for byte after the prefix, since the global signature is computed over exactly
    // this text.
    signature.trusted_comment = std::string(lines[2].substr(k_trusted.size()));
    auto global = shell::base64_decode(lines[3]);
    if (!global || global->size() != 64)
        return fail("the last line does not hold a global signature");
    std::copy_n(global->begin(), 64, signature.global_signature.begin());
    return signature;
}

std::expected<void, std::string> verify_minisign(shell::MinisignPublicKey const& key, std::string_view signature_text,
    std::string_view message)
{
    auto signature = prepare(key, signature_text);
    if (!signature)
        return std::unexpected(signature.error());
    auto const* bytes = reinterpret_cast<unsigned char const*>(message.data());
    int verified = 0;
    if (signature->prehashed) {
        // The hash is taken at libsodium's maximum of 64 bytes, without a key. Signer and verifier
        // must agree on both, or no prehashed signature would match.
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
        crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature->signature.data(), hash.data(), hash.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature->signature.data(), bytes, message.size(), key.key.data());
    }
    if (verified != 0)
        return std::unexpected(std::string("the signature does not match the package"));
    // Reached only once the content's signature held, so success means that both signatures
    // verified.
    return check_global(key, *signature);
}

std::expected<void, std::string> verify_minisign_file(shell::MinisignPublicKey const& key, std::string_view signature_text,
    std::filesystem::path const& file)
{
    auto signature = prepare(key, signature_text);
    if (!signature)
        return std::unexpected(signature.error());
    std::ifstream input(file, std::ios::binary);
    if (!input)
        return std::unexpected("cannot read the package " + file.string());
    if (!signature->prehashed) {
        // The legacy form signs the bytes themselves, so they are read whole.
        std::string message((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
        // The signature text is parsed a second time there, which costs little and keeps one path
        // for legacy signatures.
        return verify_minisign(key, signature_text, message);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and sets the fail state, yet gcount still tells how
    // much arrived. A file of 100,000 bytes is hashed as 65,536 and then 34,464.
    while (input) {
        input.read(buffer.data(), std::streamsize(buffer.size()));
        auto got = input.gcount();
        if (got > 0)
            crypto_generichash_update(&state, reinterpret_cast<unsigned char const*>(buffer.data()), std::size_t(got));
    }
    // The loop also ends on a read error, which must not pass for the end of the file and be
    // reported as a bad signature.
    if (input.bad())
        return std::unexpected("cannot read the package " + file.string());
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash {};
    crypto_generichash_final(&state, hash.data(), hash.size());
    if (crypto_sign_verify_detached(signature->signature.data(), hash.data(), hash.size(), key.key.data()) != 0)
        return std::unexpected(std::string("the signature does not match the package"));
    return check_global(key, *signature);
}

} // namespace morvantix
