/*
 * Alters minisign signatures of a test package and checks what the updater's verifiers make of
 * each one. The fixture lays two key sets and two packages in one temporary folder; the helpers
 * split a signature into lines, to replace one or borrow it from another signature. Each case runs
 * through both the file verifier and the in-memory one, which must reach the same verdict. The
 * second test feeds broken public keys to the parser of the configured key.
 */
#include "support/files.hpp"
#include "support/minisign_keys.hpp"

#include <shell/base64.hpp>
#include <shell/services/updater.hpp>
#include <updater/minisign.hpp>

#include <gtest/gtest.h>

namespace {

using test_support::MinisignKeys;
using test_support::TempFolder;

// Replaces line `index` (0-based) of a signature file.
std::string with_line(std::string const& signature, std::size_t index, std::string const& line)
{
    // Only text that ends in a newline counts as a line: with index 1 and line X, "a\nb\nc"
    // becomes "a\nX\n" and the tail is dropped.
    std::vector<std::string> lines;
    std::string current;
    for (char c : signature) {
        if (c == '\n') {
            lines.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    lines.at(index) = line;
    std::string joined;
    for (auto const& l : lines)
        joined += l + "\n";
    return joined;
}

std::string line_of(std::string const& signature, std::size_t index)
{
    // Each step moves start just past the next newline: index 1 of "ab\ncd\n" starts at 3 and
    // yields "cd". The line must exist, since npos + 1 wraps to 0 and the search begins again at
    // the first line.
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = signature.find('\n', start) + 1;
    return signature.substr(start, signature.find('\n', start) - start);
}

struct Signatures : ::testing::Test {
    TempFolder folder { "morvantix-minisign-" };
    MinisignKeys keys { folder.path() / "ours" };
    MinisignKeys other { folder.path() / "other" };
    std::filesystem::path package = folder.path() / "package.tar.gz";
    std::filesystem::path changed = folder.path() / "changed.tar.gz";

    void SetUp() override
    {
        test_support::write_text(package, std::string(100'000, 'x') + "the package");
        // As long as the package and different only in the last byte, e to f, so the verifier has
        // to cover the content to its end.
        test_support::write_text(changed, std::string(100'000, 'x') + "the packagf");
    }
    shell::MinisignPublicKey key() const { return shell::parse_minisign_public_key(keys.public_base64()).value(); }
};

TEST_F(Signatures, GoodAndBad)
{
    auto good = keys.sign(package);
    auto legacy = keys.sign(package, "timestamp:2", true);
    auto by_other = other.sign(package);
    auto over_changed = keys.sign(changed);
    // The trusted comment of another signature by the same key, with this signature's line.
    auto foreign_comment = with_line(good, 2, line_of(keys.sign(changed, "timestamp:3 file:other"), 2));
    auto foreign_global = with_line(good, 3, line_of(keys.sign(changed), 3));
    struct Case {
        char const* name;
        std::string signature;
        char const* error; // part of the error, null when it verifies
    };
    // The search for the trusted comment starts at 10 because "untrusted comment:" on the first
    // line holds the same words from offset 2.
    Case const cases[] {
        { "hashed", good, nullptr },
        { "legacy", legacy, nullptr },
        { "untrusted comment is not checked", with_line(good, 0, "untrusted comment: anything at all"), nullptr },
        { "another key", by_other, "signed by another key" },
        { "other bytes", over_changed, "does not match the package" },
        { "changed trusted comment", with_line(good, 2, "trusted comment: timestamp:1 file:evil"), "trusted comment does not verify" },
        { "comment of another signature", foreign_comment, "trusted comment does not verify" },
        { "global of another signature", foreign_global, "trusted comment does not verify" },
        { "empty file", "", "four lines" },
        { "truncated", good.substr(0, good.size() / 2), "malformed" },
        { "no trusted comment", good.substr(0, good.find("trusted comment:", 10)), "four lines" },
        { "signature line cut", with_line(good, 1, line_of(good, 1).substr(0, 40)), "does not hold a signature" },
        { "unknown algorithm", with_line(good, 1, "RX" + line_of(good, 1).substr(2)), "malformed" },
        { "first line", with_line(good, 0, "comment: x"), "untrusted comment" },
    };
    for (auto const& c : cases) {
        for (bool from_file : { true, false }) {
            auto verified = from_file ? morvantix::verify_minisign_file(key(), c.signature, package)
                                      : morvantix::verify_minisign(key(), c.signature, test_support::read_text(package));
            if (!c.error) {
                EXPECT_TRUE(verified) << c.name << ": " << verified.error();
                continue;
            }
            ASSERT_FALSE(verified) << c.name;
            EXPECT_NE(verified.error().find(c.error), std::string::npos) << c.name << ": " << verified.error();
        }
    }
}

TEST_F(Signatures, MalformedConfiguredKeys)
{
    auto text = test_support::read_text(keys.public_file());
    auto key_line = text.substr(text.find('\n') + 1);
    // The last key decodes to 42 bytes (2 + 40), the size of a minisign public key, so the
    // algorithm Ex is what has to be refused.
    std::string const cases[] {
        "",
        "not base64!",
        shell::base64_encode("untrusted comment: x\n"),
        shell::base64_encode(key_line),
        shell::base64_encode("untrusted comment: x\n" + key_line.substr(0, 20) + "\n"),
        shell::base64_encode("untrusted comment: x\n" + shell::base64_encode(std::string("Ex") + std::string(40, 'k')) + "\n"),
    };
    for (auto const& base64 : cases)
        EXPECT_FALSE(shell::parse_minisign_public_key(base64)) << base64;
    // The unaltered key must parse, or the refusals above would prove nothing.
    EXPECT_TRUE(shell::parse_minisign_public_key(keys.public_base64()));
}

} // namespace
