/*
 * Cuts a connection's byte stream into HTTP/1.x requests and turns responses back into bytes.
 * Input is appended to one buffer; next() has read_head() find and parse the head once, keeps it
 * in m_head until the body is there, then moves m_start past the request so the following one can
 * begin. The offsets m_line_start, m_scanned and body_start count from m_start, not from the front
 * of the buffer. Input the parser does not accept ends as Failed with the status to answer, after
 * which the reader is not to be used again.
 */
#include "http.hpp"

#include "encoding.hpp"

#include <shell/text.hpp>

#include <algorithm>
#include <charconv>
#include <utility>

namespace shell::headless {

namespace {

bool is_token_char(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text) {
        if (!is_token_char(c))
            return false;
    }
    return true;
}

std::string lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

HttpParse failed(int status, std::string text)
{
    HttpParse parse;
    parse.state = ParseState::Failed;
    parse.error_status = status;
    parse.error_text = std::move(text);
    return parse;
}

bool valid_field_value(std::string_view value)
{
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f)
            return false;
    }
    return true;
}

// The line must hold exactly two spaces. error_status starts as 400 and becomes 505 only for a
// well-formed version whose major digit is not 1, such as HTTP/2.0. The target must begin with a
// slash, so an absolute URL or a lone * is refused.
bool parse_request_line(std::string_view line, HttpRequest& request, int& error_status)
{
    error_status = 400;
    auto first = line.find(' ');
    if (first == std::string_view::npos)
        return false;
    auto second = line.find(' ', first + 1);
    if (second == std::string_view::npos || line.find(' ', second + 1) != std::string_view::npos)
        return false;
    auto method = line.substr(0, first);
    auto target = line.substr(first + 1, second - first - 1);
    auto version = line.substr(second + 1);
    if (!is_token(method) || target.empty() || target.front() != '/')
        return false;
    for (char c : target) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f)
            return false;
    }
    if (version.size() != 8 || !version.starts_with("HTTP/") || version[6] != '.' || version[5] < '0'
        || version[5] > '9' || version[7] < '0' || version[7] > '9')
        return false;
    if (version[5] != '1') {
        error_status = 505;
        return false;
    }
    request.method = std::string(method);
    request.target = std::string(target);
    request.minor_version = version[7] - '0';
    // "/a?b=1#c" gives the path "/a" and the query "b=1". When the # comes first, as in "/a#x?y",
    // the query stays empty, because the ? then belongs to the fragment.
    auto end = target.find_first_of("?#");
    request.path = std::string(target.substr(0, end));
    if (end != std::string_view::npos && target[end] == '?') {
        auto query = target.substr(end + 1);
        request.query = std::string(query.substr(0, query.find('#')));
    }
    return true;
}

} // namespace

// Compares names exactly, so the caller passes lower case, the form read_head() stores. The first
// of several equal names is returned, as a view that is valid only while this request's headers
// are.
std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const
{
    for (auto const& [name, value] : headers) {
        if (name == lower_name)
            return std::string_view(value);
    }
    return std::nullopt;
}

// Goes through every header of that name, so two Connection lines count as one list. "keep-alive,
// Upgrade" matches the token upgrade; an item has to match whole once the blanks around it are
// trimmed.
bool HttpRequest::header_has_token(std::string_view lower_name, std::string_view token) const
{
    for (auto const& [name, value] : headers) {
        if (name != lower_name)
            continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            if (text::equals_ignoring_case(text::trim(rest.substr(0, comma), k_optional_white_space), token))
                return true;
            rest = comma == std::string_view::npos ? std::string_view {} : rest.substr(comma + 1);
        }
    }
    return false;
}

// A listed close wins over keep-alive. With neither, HTTP/1.0 ends the connection and later minor
// versions keep it.
bool HttpRequest::keep_alive() const
{
    if (header_has_token("connection", "close"))
        return false;
    if (minor_version == 0)
        return header_has_token("connection", "keep-alive");
    return true;
}

HttpParse HttpRequestReader::next()
{
    if (!m_head) {
        auto head = read_head();
        if (head.state != ParseState::Complete)
            return head;
    }
    // buffered() and body_start both count from m_start, so the difference is the body bytes that
    // have arrived. With a head of 27 bytes and a length of 10, 30 buffered bytes give 3 and the
    // result is Incomplete; m_head stays set, so the next call comes straight to this check.
    if (buffered() - m_head->body_start < m_head->body_length)
        return {};
    HttpParse parse;
    parse.state = ParseState::Complete;
    parse.request = std::move(m_head->request);
    parse.request.body = m_buffer.substr(m_start + m_head->body_start, m_head->body_length);
    m_start += m_head->body_start + m_head->body_length;
    // These positions are relative to m_start, which has just moved, so they start over; left as
    // they were, the search for the next head would begin past its first bytes.
    m_head.reset();
    m_line_start = 0;
    m_scanned = 0;
    // What was read goes once it is half the buffer, so pipelined requests
    // cost their length, not the buffer's once each.
    if (m_start * 2 >= m_buffer.size()) {
        m_buffer.erase(0, m_start);
        m_start = 0;
    }
    return parse;
}

std::string HttpRequestReader::take_buffered()
{
    auto rest = m_buffer.substr(m_start);
    m_buffer.clear();
    m_start = 0;
    m_line_start = 0;
    m_scanned = 0;
    return rest;
}

// Finds the end of the head from where the last call stopped and parses it;
// Complete leaves the parsed head in m_head.
HttpParse HttpRequestReader::read_head()
{
    auto buffer = std::string_view(m_buffer).substr(m_start);
    // Some clients end a body with an extra line break; RFC 9112 lets a server
    // skip blank lines before the request line. They count toward the limit.
    auto read_more = [&] {
        if (buffer.size() > m_limits.max_header_size)
            return failed(431, "request header fields too large");
        return HttpParse {};
    };
    // Nothing past the limit is looked at: whatever comes there, the head is too large.
    auto const scan_end = std::min(buffer.size(), m_limits.max_header_size);
    // m_scanned passes m_line_start only once the scan below has gone into the request line; from
    // then on the blank lines are settled and this loop is skipped. A call that stopped among the
    // blank lines resumes at m_line_start.
    while (m_scanned <= m_line_start && m_line_start < scan_end) {
        char const c = buffer[m_line_start];
        if (c == '\n')
            return failed(400, "bare line feed");
        if (c != '\r')
            break;
        if (m_line_start + 1 == buffer.size())
            return read_more(); // a blank line or not: its line feed tells
        if (buffer[m_line_start + 1] != '\n')
            return failed(400, "bad request line");
        m_line_start += 2;
    }
    // The request line starts at m_line_start with neither CR nor LF, so a line
    // feed found below always has a byte before it.
    std::size_t head_end = std::string_view::npos; // just past the blank line
    for (m_scanned = std::max(m_scanned, m_line_start); m_scanned < scan_end; ++m_scanned) {
        if (buffer[m_scanned] != '\n')
            continue;
        if (buffer[m_scanned - 1] != '\r')
            return failed(400, "bare line feed");
        // A CRLF right after another CRLF ends the head. For "GET / HTTP/1.1", "Host: a" and the
        // blank line, 14 + 2 + 7 + 2 + 2 bytes, it matches at offset 26 and head_end is 27.
        if (m_scanned >= m_line_start + 3 && buffer[m_scanned - 2] == '\n' && buffer[m_scanned - 3] == '\r') {
            head_end = m_scanned + 1;
            break;
        }
    }
    if (head_end == std::string_view::npos)
        return read_more();
    if (head_end > m_limits.max_header_size)
        return failed(431, "request header fields too large");

    // The request line and each header line, each with its CRLF.
    auto head = buffer.substr(m_line_start, head_end - 2 - m_line_start);
    Head parsed;
    auto& request = parsed.request;
    auto line_end = head.find("\r\n");
    int error_status = 400;
    if (!parse_request_line(head.substr(0, line_end), request, error_status))
        return failed(error_status, error_status == 505 ? "HTTP version not supported" : "bad request line");

    auto rest = head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        auto line = rest.substr(0, end);
        // A CRLF is found each time because head keeps the one of its last line. No line is empty,
        // since the first blank line ended the head; line.front() below relies on that.
        rest = rest.substr(end + 2);
        if (line.find('\r') != std::string_view::npos)
            return failed(400, "bare line break in a header");
        if (line.front() == ' ' || line.front() == '\t')
            return failed(400, "folded header line");
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return failed(400, "bad header line");
        auto value = text::trim(line.substr(colon + 1), k_optional_white_space);
        if (!valid_field_value(value))
            return failed(400, "bad header value");
        request.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }

    if (request.minor_version >= 1 && !request.header("host"))
        return failed(400, "missing Host header");
    // With transfer encodings turned away, Content-Length alone decides how long the body is, and
    // a request without it has no body.
    if (request.header("transfer-encoding"))
        return failed(501, "transfer encodings are not supported");

    bool seen_length = false;
    for (auto const& [name, value] : request.headers) {
        if (name != "content-length")
            continue;
        std::size_t length = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // The whole value must be decimal digits that fit std::size_t: "+5", "5, 5" and an
        // overflowing number all get 400. Repeated headers pass when they carry the same number.
        if (ec != std::errc {} || ptr != value.data() + value.size() || value.empty())
            return failed(400, "bad Content-Length");
        if (seen_length && length != parsed.body_length)
            return failed(400, "conflicting Content-Length");
        seen_length = true;
        parsed.body_length = length;
    }
    if (parsed.body_length > m_limits.max_body_size)
        return failed(413, "request body too large");

    parsed.body_start = head_end;
    m_head = std::move(parsed);
    HttpParse parse;
    parse.state = ParseState::Complete;
    return parse;
}

std::string_view status_reason(int status)
{
    switch (status) {
    case 101:
        return "Switching Protocols";
    case 200:
        return "OK";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 413:
        return "Content Too Large";
    case 426:
        return "Upgrade Required";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

// Names and values are written as they stand, so a caller with text from elsewhere replaces line
// breaks first, as serve_page() does. Content-Length is added here and does not belong in
// response.headers.
std::string serialize_response(HttpResponse const& response, Body body, Connection connection)
{
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " ";
    out += status_reason(response.status);
    out += "\r\n";
    for (auto const& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    if (response.status != 101)
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (connection == Connection::Close)
        out += "Connection: close\r\n";
    out += "\r\n";
    if (body == Body::Send)
        out += response.body;
    return out;
}

HttpResponse text_response(int status, std::string_view text)
{
    HttpResponse response;
    response.status = status;
    response.headers = { { "Content-Type", "text/plain; charset=utf-8" }, { "Cache-Control", "no-store" } };
    response.body = std::string(text) + "\n";
    return response;
}

} // namespace shell::headless
