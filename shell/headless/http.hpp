// HTTP/1.1 requests as the bridge reads them, and the responses it writes.
// The reader is incremental: it is handed the bytes as they arrive and looks
// at each byte once, however the peer cuts them.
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
    HttpRequest request;
    int error_status { 0 };
    std::string error_text;
};

// The requests of one connection, one after another.
class HttpRequestReader {
public:
    explicit HttpRequestReader(HttpLimits limits)
        : m_limits(limits)
    {
    }

    void append(std::string_view bytes) { m_buffer.append(bytes); }
    // The next whole request from what was appended. After Failed the reader
    // is done: the connection answers and closes.
    HttpParse next();
    // Bytes held that are not part of a request answered by next().
    std::size_t buffered() const { return m_buffer.size() - m_start; }
    // Those bytes, handed over (what follows a WebSocket upgrade).
    std::string take_buffered();

private:
    struct Head {
        HttpRequest request;
        std::size_t body_start { 0 };
        std::size_t body_length { 0 };
    };

    HttpParse read_head();

    HttpLimits m_limits;
    std::string m_buffer;
    std::size_t m_start { 0 };      // where the current request starts; the rest is relative to it
    std::size_t m_line_start { 0 }; // past the blank lines before the request line
    std::size_t m_scanned { 0 };    // no end of the head before this
    std::optional<Head> m_head;     // read; waiting for the body
};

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

// The white space that may stand around a field value and between list items.
inline constexpr std::string_view k_optional_white_space = " \t";

std::string_view status_reason(int status);
std::string serialize_response(HttpResponse const& response, Body body, Connection connection);
// A small plain-text answer for errors.
HttpResponse text_response(int status, std::string_view text);

} // namespace shell::headless
