// Pages over loopback HTTP: what the core serves, with its headers, and the
// answers to requests that are broken or too big.
#include "support.hpp"

#include <gtest/gtest.h>

namespace headless_test {
namespace {

TEST(HeadlessPages, AreServedWithTheirHeaders)
{
    FakeHost host;
    Running running(host);

    auto page = fetch(running.port(), "GET", "/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, "<!doctype html><p>main</p>");
    EXPECT_EQ(page.header("content-type"), "text/html");
    EXPECT_EQ(page.header("content-security-policy"), "default-src 'self'; script-src 'self' 'sha256-abc='");
    EXPECT_EQ(page.header("cache-control"), "no-store");
    EXPECT_EQ(page.header("content-length"), std::to_string(page.body.size()));

    // The query is not part of the path the host is asked for, as the list of served paths below
    // shows.
    auto text = fetch(running.port(), "GET", "/plain.txt?v=3");
    EXPECT_EQ(text.status, 200);
    EXPECT_EQ(text.body, "just text");
    EXPECT_EQ(text.header("content-type"), "text/plain");
    // The policy goes with the HTML page but not with plain text, while no-store is on both.
    EXPECT_FALSE(text.header("content-security-policy"));
    EXPECT_EQ(text.header("cache-control"), "no-store");

    EXPECT_EQ(host.served_paths(), (std::vector<std::string> { "/index.html", "/plain.txt" }));
}

TEST(HeadlessPages, PageScriptsLoadFirstFromTheirOwnAddress)
{
    FakeHost host;
    Running running(host, {}, { "window.a = 1;", "window.b = 2;" });
    // The scripts are loaded by address and not written into the page, so the page's policy can
    // stay as it is: 'self' already covers them, and no hash has to be added.
    std::string const tag = "<script src=\"/__shell/page-scripts.js\"></script>";

    auto bare = fetch(running.port(), "GET", "/index.html");
    // Without a head element the tag goes right after the doctype, ahead of all content, so the
    // scripts run before the page's own.
    EXPECT_EQ(bare.body, "<!doctype html>" + tag + "<p>main</p>");
    EXPECT_EQ(bare.header("content-security-policy"), "default-src 'self'; script-src 'self' 'sha256-abc='");
    // The length must count the inserted tag, or the client would cut the page short.
    EXPECT_EQ(bare.header("content-length"), std::to_string(bare.body.size()));

    auto headed = fetch(running.port(), "GET", "/headed.html");
    // The head tag is found in any letter case, and the ">" inside its quoted attribute does not
    // end it. Inserting at the first ">" would break the attribute.
    EXPECT_EQ(headed.body, "<!DOCTYPE html><html lang=\"en\"><HEAD data-x=\">\">" + tag + "<title>t</title></HEAD></html>");

    auto text = fetch(running.port(), "GET", "/plain.txt");
    EXPECT_EQ(text.body, "just text");

    auto scripts = fetch(running.port(), "GET", "/__shell/page-scripts.js");
    EXPECT_EQ(scripts.status, 200);
    EXPECT_EQ(scripts.header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(scripts.header("x-content-type-options"), "nosniff");
    // Each script is followed by a line break and a semicolon of its own, so one that ends in a
    // line comment or without a semicolon cannot run into the next.
    EXPECT_EQ(scripts.body, "window.a = 1;\n;\nwindow.b = 2;\n;\n");
    // The script address is answered by the bridge itself, so the host never sees it.
    EXPECT_EQ(host.served_paths(), (std::vector<std::string> { "/index.html", "/headed.html", "/plain.txt" }));
}

TEST(HeadlessPages, HeadAndPipelinedRequestsShareOneConnection)
{
    FakeHost host;
    Running running(host);
    Client client(running.port());
    // The HEAD answer carries no body, so the next answer starts right after it.
    client.write(http_request("HEAD", "/index.html") + http_request("GET", "/plain.txt")
        + http_request("GET", "/index.html", { { "Connection", "close" } }));

    // The reader has to be told that no body follows: the header announces the 26 bytes a GET
    // would return, and waiting for them would eat into the next answer.
    auto head = client.read_response(ExpectBody::No);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), "26");
    EXPECT_TRUE(head.header("content-security-policy"));

    auto text = client.read_response();
    EXPECT_EQ(text.body, "just text");

    auto last = client.read_response();
    EXPECT_EQ(last.status, 200);
    EXPECT_EQ(last.header("connection"), "close");
    // Nothing may follow the answer to the request that asked for the close.
    EXPECT_EQ(client.read_until_closed(), "");
}

// Adds two bytes at a time, so an odd size comes out one byte longer.
std::string crlf_flood(std::size_t size)
{
    std::string out;
    while (out.size() < size)
        out += "\r\n";
    return out;
}

struct BadRequest {
    char const* name;
    std::string bytes;
    int status;
};

TEST(HeadlessPages, BrokenOrOversizedRequestsAreAnsweredAndClosed)
{
    // The huge body is only declared: one byte of it is sent, so the 413 must come from the
    // Content-Length alone. The flood of blank lines holds no request at all and still has to run
    // into the header limit.
    std::vector<BadRequest> cases {
        { "garbage", "GARBAGE\r\n\r\n", 400 },
        { "no Host", "GET /index.html HTTP/1.1\r\n\r\n", 400 },
        { "relative target", "GET index.html HTTP/1.1\r\nHost: a\r\n\r\n", 400 },
        { "HTTP/2", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505 },
        { "folded header", "GET / HTTP/1.1\r\nHost: a\r\n folded\r\n\r\n", 400 },
        { "bare line feed", "GET / HTTP/1.1\nHost: a\n\n", 400 },
        { "bad length", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n", 400 },
        { "two lengths", "GET / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400 },
        { "chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501 },
        { "huge header", "GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431 },
        { "huge body", "POST /__control/invoke HTTP/1.1\r\nHost: a\r\nContent-Length: 20000000\r\n\r\n{", 413 },
        { "nothing but blank lines", crlf_flood(70000), 431 },
    };
    FakeHost host;
    Running running(host);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection for each case, since the bridge closes it after every one of these
        // answers.
        Client client(running.port());
        client.write(c.bytes);
        auto reply = client.read_response();
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.header("connection"), "close");
        // Returns once the bridge has really closed the connection, not just announced it in the
        // header.
        client.read_until_closed();
    }
    // None of the broken requests got as far as asking the host for a page.
    EXPECT_TRUE(host.served_paths().empty());
}

TEST(HeadlessPages, OnlyGetAndHeadReachPagesAndReservedPathsAreNotPages)
{
    FakeHost host;
    Running running(host);
    auto post = fetch(running.port(), "POST", "/index.html", {}, "x");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.header("allow"), "GET, HEAD");
    // Paths that begin with two underscores are kept for the bridge: an unknown one is 404 without
    // the host being asked.
    EXPECT_EQ(fetch(running.port(), "GET", "/__nothing").status, 404);
    // The bridge address speaks only WebSocket, so a plain GET is told to upgrade.
    EXPECT_EQ(fetch(running.port(), "GET", "/__bridge?label=main").status, 426);
    EXPECT_TRUE(host.served_paths().empty());
}

} // namespace
} // namespace headless_test
