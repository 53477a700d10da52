/*
 * Turns a numeric HTTP status into the text that goes with it, from one constant table.
 * reason_phrase looks a code up and reports an absent one as an empty optional; status_text builds
 * on it and puts a fallback in place of the missing phrase, so it has a string for every int.
 * There is no state beyond the table, so calls can come in any order.
 */
#include <shell/http_client.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace shell::http {

namespace {

// The phrase is a view of a string literal, which lives as long as the program, so copies of an
// entry never dangle.
struct StatusPhrase {
    int code;
    std::string_view phrase;
};

// The IANA HTTP status code registry (RFC 9110 names).
constexpr std::array k_phrases {
    StatusPhrase { 100, "Continue" },
    StatusPhrase { 101, "Switching Protocols" },
    StatusPhrase { 102, "Processing" },
    StatusPhrase { 103, "Early Hints" },
    StatusPhrase { 200, "OK" },
    StatusPhrase { 201, "Created" },
    StatusPhrase { 202, "Accepted" },
    StatusPhrase { 203, "Non-Authoritative Information" },
    StatusPhrase { 204, "No Content" },
    StatusPhrase { 205, "Reset Content" },
    StatusPhrase { 206, "Partial Content" },
    StatusPhrase { 207, "Multi-Status" },
    StatusPhrase { 208, "Already Reported" },
    StatusPhrase { 226, "IM Used" },
    StatusPhrase { 300, "Multiple Choices" },
    StatusPhrase { 301, "Moved Permanently" },
    StatusPhrase { 302, "Found" },
    StatusPhrase { 303, "See Other" },
    StatusPhrase { 304, "Not Modified" },
    StatusPhrase { 305, "Use Proxy" },
    StatusPhrase { 307, "Temporary Redirect" },
    StatusPhrase { 308, "Permanent Redirect" },
    StatusPhrase { 400, "Bad Request" },
    StatusPhrase { 401, "Unauthorized" },
    StatusPhrase { 402, "Payment Required" },
    StatusPhrase { 403, "Forbidden" },
    StatusPhrase { 404, "Not Found" },
    StatusPhrase { 405, "Method Not Allowed" },
    StatusPhrase { 406, "Not Acceptable" },
    StatusPhrase { 407, "Proxy Authentication Required" },
    StatusPhrase { 408, "Request Timeout" },
    StatusPhrase { 409, "Conflict" },
    StatusPhrase { 410, "Gone" },
    StatusPhrase { 411, "Length Required" },
    StatusPhrase { 412, "Precondition Failed" },
    StatusPhrase { 413, "Content Too Large" },
    StatusPhrase { 414, "URI Too Long" },
    StatusPhrase { 415, "Unsupported Media Type" },
    StatusPhrase { 416, "Range Not Satisfiable" },
    StatusPhrase { 417, "Expectation Failed" },
    StatusPhrase { 421, "Misdirected Request" },
    StatusPhrase { 422, "Unprocessable Content" },
    StatusPhrase { 423, "Locked" },
    StatusPhrase { 424, "Failed Dependency" },
    StatusPhrase { 425, "Too Early" },
    StatusPhrase { 426, "Upgrade Required" },
    StatusPhrase { 428, "Precondition Required" },
    StatusPhrase { 429, "Too Many Requests" },
    StatusPhrase { 431, "Request Header Fields Too Large" },
    StatusPhrase { 451, "Unavailable For Legal Reasons" },
    StatusPhrase { 500, "Internal Server Error" },
    StatusPhrase { 501, "Not Implemented" },
    StatusPhrase { 502, "Bad Gateway" },
    StatusPhrase { 503, "Service Unavailable" },
    StatusPhrase { 504, "Gateway Timeout" },
    StatusPhrase { 505, "HTTP Version Not Supported" },
    StatusPhrase { 506, "Variant Also Negotiates" },
    StatusPhrase { 507, "Insufficient Storage" },
    StatusPhrase { 508, "Loop Detected" },
    StatusPhrase { 510, "Not Extended" },
    StatusPhrase { 511, "Network Authentication Required" },
};

} // namespace

std::optional<std::string_view> reason_phrase(int status)
{
    // The projection makes find compare status with an entry's code. The search runs from the
    // front and does not rely on the table being sorted, though a code entered twice would only
    // ever give its first phrase.
    auto it = std::ranges::find(k_phrases, status, &StatusPhrase::code);
    if (it == k_phrases.end())
        return std::nullopt;
    // The view points at the literal, not at a temporary, so callers may keep it.
    return it->phrase;
}

std::string status_text(int status)
{
    // 404 gives "404 Not Found"; 418 has no entry, so its number is followed by the fallback text.
    // The number is printed as it came, with no range check, so a negative status keeps its sign.
    return std::to_string(status) + " " + std::string(reason_phrase(status).value_or("<unknown status code>"));
}

} // namespace shell::http
