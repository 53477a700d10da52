// The bridge's request reader on its own: however the bytes are cut, it reads
// the same requests, and every byte counts toward the header limit.
#include "http.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace headless_test {
namespace {

using shell::headless::HttpLimits;
using shell::headless::HttpRequestReader;
using shell::headless::ParseState;

// What a reader made of the bytes: the paths and bodies of whole requests,
// then the refusal's status if one came.
struct Reading {
    // Method, path and body joined by spaces, so a request without a body ends in a space: "GET /a
    // ".
    std::vector<std::string> requests;
    int refused { 0 };
    // Bytes still buffered after the last whole request. It stays 0 after a refusal, because
    // reading stops before it is set.
    std::size_t left { 0 };

    bool operator==(Reading const&) const = default;
};

// The cuts are ascending offsets into the bytes, and the end is added as the last one: ten bytes
// with a cut at 4 are appended as 0 to 4 and 4 to 10.
Reading read_in_pieces(std::string_view bytes, std::vector<std::size_t> const& cuts, HttpLimits limits)
{
    HttpRequestReader reader(limits);
    Reading reading;
    std::size_t from = 0;
    auto pieces = cuts;
    pieces.push_back(bytes.size());
    for (auto to : pieces) {
        reader.append(bytes.substr(from, to - from));
        from = to;
        // One piece may complete several requests, so the reader is drained until it asks for
        // more.
        for (;;) {
            auto parse = reader.next();
            if (parse.state == ParseState::Incomplete)
                break;
            if (parse.state == ParseState::Failed) {
                reading.refused = parse.error_status;
                return reading;
            }
            reading.requests.push_back(parse.request.method + " " + parse.request.path + " " + parse.request.body);
        }
    }
    reading.left = reader.buffered();
    return reading;
}

struct ReaderCase {
    char const* name;
    std::string bytes;
    Reading expected;
};

std::string blank_lines(std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += "\r\n";
    return out;
}

// A request whose head, with its closing blank line, is `size` bytes long.
std::string head_of(std::size_t size)
{
    // The 4 is the closing "\r\n\r\n". The start takes 23 bytes, so a size of 256 gets 229 filler
    // characters. A size below 27 would wrap the unsigned subtraction.
    std::string const start = "GET /a HTTP/1.1\r\nHost: ";
    return start + std::string(size - start.size() - 4, 'x') + "\r\n\r\n";
}

TEST(HeadlessHttpReader, ReadsTheSameRequestsHoweverTheBytesAreCut)
{
    std::string const get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string const post = "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
    std::string const coming = "GET /c HTTP/1.1\r\nHo";
    // Blank lines before a request count toward the head limit at two bytes each: 20 of them and a
    // head of 216 make exactly 256 and pass, one byte more is 431. Past the limit a bare line feed
    // is 431 and not 400, because a reader fed byte by byte reaches the limit before it sees the
    // line feed, and the answer may not depend on the cuts.
    std::vector<ReaderCase> cases {
        { "one request", get, { { "GET /a " } } },
        { "pipelined, with a body between", get + post + get, { { "GET /a ", "POST /b hello", "GET /a " } } },
        { "blank lines before and between", blank_lines(2) + get + blank_lines(1) + post,
            { { "GET /a ", "POST /b hello" } } },
        { "a request still coming", get + coming, { { "GET /a " }, 0, coming.size() } },
        { "a body still coming", post.substr(0, post.size() - 2), { {}, 0, post.size() - 2 } },
        { "bare line feed in the head", "GET /a HTTP/1.1\nHost: x\n\n", { {}, 400 } },
        { "bare line feed before the request", "\n" + get, { {}, 400 } },
        { "carriage return alone before the request", "\r" + get, { {}, 400 } },
        { "head at the limit", head_of(256), { { "GET /a " } } },
        { "head past the limit", head_of(257), { {}, 431 } },
        { "blank lines alone past the limit", blank_lines(129), { {}, 431 } },
        { "blank lines and a head at the limit", blank_lines(20) + head_of(216), { { "GET /a " } } },
        { "blank lines push a head past the limit", blank_lines(20) + head_of(217), { {}, 431 } },
        { "a bare line feed past the limit counts as the limit", "GET /a HTTP/1.1\r\nHost: " + std::string(300, 'x') + "\n",
            { {}, 431 } },
        { "a bare line feed among blank lines past the limit", blank_lines(130) + "\n", { {}, 431 } },
        { "body past its limit, refused before it comes", "POST /b HTTP/1.1\r\nHost: x\r\nContent-Length: 1025\r\n\r\n",
            { {}, 413 } },
    };
    // 256 bytes of head and 1024 of body, small enough to try every cut. The case with a declared
    // length of 1025 is one past the second.
    HttpLimits limits { 256, 1024 };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(read_in_pieces(c.bytes, {}, limits), c.expected);
        std::vector<std::size_t> every_byte;
        for (std::size_t at = 1; at < c.bytes.size(); ++at)
            every_byte.push_back(at);
        EXPECT_EQ(read_in_pieces(c.bytes, every_byte, limits), c.expected) << "one byte at a time";
        // Every split into two pieces, which puts a cut inside each "\r\n" and at each border
        // between head and body. ASSERT stops at the first offset that fails.
        for (std::size_t at = 1; at < c.bytes.size(); ++at)
            ASSERT_EQ(read_in_pieces(c.bytes, { at }, limits), c.expected) << "cut at " << at;
    }
}

} // namespace
} // namespace headless_test
