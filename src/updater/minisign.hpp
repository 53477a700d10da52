// Minisign signatures, checked with libsodium: the key id, the Ed25519
// signature over the file ("Ed") or over its BLAKE2b-512 hash ("ED"), and the
// global signature over the signature and the trusted comment.
#pragma once

#include <shell/services/updater.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace morvantix {

struct MinisignSignature {
    bool prehashed { false };
    std::array<std::uint8_t, 8> key_id {};
    std::array<std::uint8_t, 64> signature {};
    std::string trusted_comment; // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature {};
};

// The four lines of a signature file; the untrusted comment is not used.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// Verifies the signature file's text against the key for the bytes of `file`.
// Fails naming the first check that did not hold.
std::expected<void, std::string> verify_minisign_file(shell::MinisignPublicKey const& key, std::string_view signature_text,
    std::filesystem::path const& file);

// The same for bytes in memory.
std::expected<void, std::string> verify_minisign(shell::MinisignPublicKey const& key, std::string_view signature_text,
    std::string_view message);

} // namespace morvantix
