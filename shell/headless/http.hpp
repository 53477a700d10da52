// HTTP/1.1 requests as the bridge reads them, and the responses it writes.
// The parser is incremental: it is handed everything read so far.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell::headless {

struct HttpRequest {
    std::string method;
    std::string target; // as sent
    std::string path;   // the target without query and fragment
    std::string query;
    int minor_version { 1 }; // HTTP/1.<minor>
    std::vector<std::pair<std::string, std::string>> headers; // names lower-cased
    std::string body;

    std::optional<std::string_view> header(std::string_view lower_name) const;
    // Whether a comma-separated header lists the token (case-insensitive).
    bool header_has_token(std::string_view lower_name, std::string_view token) const;
    bool keep_alive() const;
};

struct HttpLimits {
    std::size_t max_header_size;
    std::size_t max_body_size;
};

enum class ParseState {
    Incomplete, // read more
    Complete,
    Failed, // answer `error_status` and close
};

struct HttpParse {
    ParseState state { ParseState::Incomplete };
    std::size_t consumed { 0 };
    HttpRequest request;
    int error_status { 0 };
    std::string error_text;
};

HttpParse parse_http_request(std::string_view buffer, HttpLimits const& limits);

enum class Body {
    Send,
    Omit, // a HEAD answer: the headers announce the body, which is not sent
};

enum class Connection {
    KeepAlive,
    Close,
};

struct HttpResponse {
    int status { 200 };
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

std::string_view status_reason(int status);
std::string serialize_response(HttpResponse const& response, Body body, Connection connection);
// A small plain-text answer for errors.
HttpResponse text_response(int status, std::string_view text);

} // namespace shell::headless
