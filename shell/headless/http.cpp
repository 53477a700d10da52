#include "http.hpp"

#include "encoding.hpp"

#include <charconv>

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

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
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

bool has_bare_line_feed(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return true;
    }
    return false;
}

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
    auto end = target.find_first_of("?#");
    request.path = std::string(target.substr(0, end));
    if (end != std::string_view::npos && target[end] == '?') {
        auto query = target.substr(end + 1);
        request.query = std::string(query.substr(0, query.find('#')));
    }
    return true;
}

} // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view lower_name) const
{
    for (auto const& [name, value] : headers) {
        if (name == lower_name)
            return std::string_view(value);
    }
    return std::nullopt;
}

bool HttpRequest::header_has_token(std::string_view lower_name, std::string_view token) const
{
    for (auto const& [name, value] : headers) {
        if (name != lower_name)
            continue;
        std::string_view rest = value;
        while (!rest.empty()) {
            auto comma = rest.find(',');
            if (equal_ignoring_case(trim(rest.substr(0, comma)), token))
                return true;
            rest = comma == std::string_view::npos ? std::string_view {} : rest.substr(comma + 1);
        }
    }
    return false;
}

bool HttpRequest::keep_alive() const
{
    if (header_has_token("connection", "close"))
        return false;
    if (minor_version == 0)
        return header_has_token("connection", "keep-alive");
    return true;
}

HttpParse parse_http_request(std::string_view buffer, HttpLimits const& limits)
{
    // Some clients end a body with an extra line break; RFC 9112 lets a server skip it.
    std::size_t start = 0;
    while (buffer.substr(start).starts_with("\r\n"))
        start += 2;
    auto view = buffer.substr(start);
    auto header_end = view.find("\r\n\r\n");
    if (header_end == std::string_view::npos) {
        if (view.size() > limits.max_header_size)
            return failed(431, "request header fields too large");
        if (has_bare_line_feed(view))
            return failed(400, "bare line feed");
        return {};
    }
    if (header_end > limits.max_header_size)
        return failed(431, "request header fields too large");

    auto head = view.substr(0, header_end + 2);
    HttpParse parse;
    auto& request = parse.request;
    auto line_end = head.find("\r\n");
    int error_status = 400;
    if (!parse_request_line(head.substr(0, line_end), request, error_status))
        return failed(error_status, error_status == 505 ? "HTTP version not supported" : "bad request line");

    auto rest = head.substr(line_end + 2);
    while (!rest.empty()) {
        auto end = rest.find("\r\n");
        auto line = rest.substr(0, end);
        rest = rest.substr(end + 2);
        if (line.find('\n') != std::string_view::npos || line.find('\r') != std::string_view::npos)
            return failed(400, "bare line break in a header");
        if (line.front() == ' ' || line.front() == '\t')
            return failed(400, "folded header line");
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon)))
            return failed(400, "bad header line");
        auto value = trim(line.substr(colon + 1));
        if (!valid_field_value(value))
            return failed(400, "bad header value");
        request.headers.emplace_back(lower(line.substr(0, colon)), std::string(value));
    }

    if (request.minor_version >= 1 && !request.header("host"))
        return failed(400, "missing Host header");
    if (request.header("transfer-encoding"))
        return failed(501, "transfer encodings are not supported");

    std::size_t body_length = 0;
    bool seen_length = false;
    for (auto const& [name, value] : request.headers) {
        if (name != "content-length")
            continue;
        std::size_t length = 0;
        auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        if (ec != std::errc {} || ptr != value.data() + value.size() || value.empty())
            return failed(400, "bad Content-Length");
        if (seen_length && length != body_length)
            return failed(400, "conflicting Content-Length");
        seen_length = true;
        body_length = length;
    }
    if (body_length > limits.max_body_size)
        return failed(413, "request body too large");

    auto body_start = start + header_end + 4;
    if (buffer.size() - body_start < body_length)
        return {};
    request.body = std::string(buffer.substr(body_start, body_length));
    parse.consumed = body_start + body_length;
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
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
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
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Unknown";
    }
}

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
