// The bridge's WebSocket frames on their own.
#include "encoding.hpp"
#include "websocket.hpp"

#include <shell/text.hpp>

#include <gtest/gtest.h>

#include <string>

namespace headless_test {
namespace {

using namespace shell::headless;

// A close reason longer than a control frame holds is cut at a character
// boundary, so the peer still reads UTF-8.
TEST(HeadlessFrames, ACloseReasonIsCutWhereACharacterEnds)
{
    struct Case {
        std::string reason;
        std::size_t kept;
    };
    Case const cases[] {
        { std::string(200, 'a'), 123 },
        { "short", 5 },
        { [] { std::string s; for (int i = 0; i < 100; ++i) s += "\u00ab"; return s; }(), 122 },
        { [] { std::string s = "a"; for (int i = 0; i < 40; ++i) s += "\u20ac"; return s; }(), 121 },
        { [] { std::string s = "ab"; for (int i = 0; i < 40; ++i) s += "\U0001F600"; return s; }(), 122 },
    };
    for (auto const& c : cases) {
        auto frame = encode_close(close_code::going_away, c.reason);
        ASSERT_LT(static_cast<unsigned char>(frame[1]), 126u);
        auto reason = frame.substr(4);
        EXPECT_EQ(reason.size(), c.kept) << c.reason;
        EXPECT_TRUE(shell::text::is_valid_utf8(reason)) << c.reason;
        EXPECT_TRUE(c.reason.starts_with(reason));
    }
}

} // namespace
} // namespace headless_test
