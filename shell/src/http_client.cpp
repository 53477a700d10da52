#include <shell/http_client.hpp>

#include "curl_library.hpp"

#include <shell/text.hpp>

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace shell::http {

namespace {

// "No time-out of any kind": libcurl turns a connect time-out of 0 into its
// 300-second default, so an unset one becomes a span no request outlives.
constexpr long k_unbounded_connect_ms = 1000L * 60 * 60 * 24 * 365 * 1000;
constexpr int k_poll_ms = 1000;
// What a waiting reader may leave untaken before its transfer holds back.
constexpr std::size_t k_inbox_limit = std::size_t(1) << 20;
// ASCII white space as WHATWG counts it: no vertical tab.
constexpr std::string_view k_ascii_space = " \t\n\r\f";

bool is_token(std::string_view name)
{
    if (name.empty())
        return false;
    return std::ranges::all_of(name, [](unsigned char c) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            return true;
        return std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
    });
}

// Descriptions are shown on one line: control characters become blanks.
std::string one_line(std::string_view text)
{
    std::string out(text);
    for (auto& c : out) {
        if ((unsigned char)c < 0x20 || c == 0x7f)
            c = ' ';
    }
    return out;
}

std::string describe(std::string_view kind, std::string_view url)
{
    if (url.empty())
        return std::string(kind);
    return one_line(std::string(kind) + " for url (" + std::string(url) + ")");
}

constexpr char32_t k_replacement = 0xFFFD;

// The bytes 0x80 to 0x9F of windows-1252 (the WHATWG table: the five holes map
// to the C1 controls of the same value); every other byte is its own code point.
constexpr std::array<char16_t, 32> k_windows_1252_high {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

std::string decode_windows_1252(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) {
        if (b >= 0x80 && b <= 0x9F)
            text::append_utf8(out, k_windows_1252_high[b - 0x80]);
        else
            text::append_utf8(out, b);
    }
    return out;
}

enum class Endian {
    Little,
    Big,
};

std::string decode_utf16(std::string_view bytes, Endian endian)
{
    std::string out;
    out.reserve(bytes.size());
    std::optional<char16_t> lead;
    std::size_t i = 0;
    for (; i + 1 < bytes.size(); i += 2) {
        auto b0 = (unsigned char)bytes[i];
        auto b1 = (unsigned char)bytes[i + 1];
        char16_t unit = endian == Endian::Little ? char16_t(b0 | (b1 << 8)) : char16_t((b0 << 8) | b1);
        if (lead) {
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                text::append_utf8(out, 0x10000 + ((char32_t(*lead) - 0xD800) << 10) + (unit - 0xDC00));
                lead.reset();
                continue;
            }
            text::append_utf8(out, k_replacement);
            lead.reset();
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            lead = unit;
            continue;
        }
        text::append_utf8(out, (unit >= 0xDC00 && unit <= 0xDFFF) ? k_replacement : char32_t(unit));
    }
    if (lead || i < bytes.size())
        text::append_utf8(out, k_replacement);
    return out;
}

// Any other charset glibc knows: an invalid byte becomes U+FFFD and decoding
// goes on after it; an unfinished sequence at the end becomes one U+FFFD.
std::optional<std::string> decode_with_iconv(std::string_view bytes, std::string const& label)
{
    iconv_t cd = iconv_open("UTF-8", label.c_str());
    if (cd == iconv_t(-1))
        return std::nullopt;
    std::string out;
    std::array<char, 4096> buffer {};
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    while (in_left > 0) {
        char* dest = buffer.data();
        std::size_t dest_left = buffer.size();
        std::size_t done = iconv(cd, &in, &in_left, &dest, &dest_left);
        out.append(buffer.data(), buffer.size() - dest_left);
        if (done != std::size_t(-1))
            continue;
        if (errno == E2BIG)
            continue;
        text::append_utf8(out, k_replacement);
        if (errno == EINVAL)
            break;
        ++in;
        --in_left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    char* dest = buffer.data();
    std::size_t dest_left = buffer.size();
    iconv(cd, nullptr, nullptr, &dest, &dest_left);
    out.append(buffer.data(), buffer.size() - dest_left);
    iconv_close(cd);
    return out;
}

enum class Encoding {
    Utf8,
    Windows1252,
    Utf16Le,
    Utf16Be,
    Replacement,
    Other,
};

// The WHATWG labels of the encodings decoded here; other labels go to iconv.
Encoding encoding_for_label(std::string_view label)
{
    static constexpr std::array<std::string_view, 6> utf8 { "unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8",
        "x-unicode20utf8" };
    static constexpr std::array<std::string_view, 17> windows_1252 { "ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1",
        "ibm819", "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1", "iso_8859-1:1987", "l1", "latin1", "us-ascii",
        "windows-1252", "x-cp1252" };
    static constexpr std::array<std::string_view, 7> utf16le { "csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff",
        "utf-16", "utf-16le" };
    static constexpr std::array<std::string_view, 2> utf16be { "unicodefffe", "utf-16be" };
    static constexpr std::array<std::string_view, 6> replacement { "csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext",
        "iso-2022-kr", "replacement" };
    auto in = [label](auto const& list) { return std::ranges::find(list, label) != list.end(); };
    if (in(utf8))
        return Encoding::Utf8;
    if (in(windows_1252))
        return Encoding::Windows1252;
    if (in(utf16le))
        return Encoding::Utf16Le;
    if (in(utf16be))
        return Encoding::Utf16Be;
    if (in(replacement))
        return Encoding::Replacement;
    return Encoding::Other;
}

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

namespace detail {

// Every transfer of the process runs on one thread of the client's own, in one
// libcurl multi handle: a caller waiting for a response holds only itself, and
// a started request holds no thread at all. Only that thread touches a handle
// once it has been added; other threads hand it work through post().
class TransferLoop {
public:
    static TransferLoop& instance()
    {
        // Never destroyed: transfers may still run while the process exits.
        static auto* loop = new TransferLoop();
        return *loop;
    }

    // Wakes the loop so that it looks at the cancellations; without a loop
    // there is no transfer to end.
    static void wake_if_running()
    {
        if (auto* loop = s_running.load(std::memory_order_acquire))
            detail::curl().multi_wakeup(loop->m_multi);
    }

    void add(std::shared_ptr<Transfer> transfer);
    void remove(std::shared_ptr<Transfer> transfer);
    void resume(std::shared_ptr<Transfer> transfer);

private:
    TransferLoop()
        : m_multi(detail::curl().multi_init())
    {
        s_running.store(this, std::memory_order_release);
        std::thread([this] { run(); }).detach();
    }

    void post(std::function<void()> work)
    {
        {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        }
        detail::curl().multi_wakeup(m_multi);
    }

    void run();
    void finish(CURL* easy, CURLcode result);
    void detach(CURL* easy);
    void end_cancelled();

    static inline std::atomic<TransferLoop*> s_running { nullptr };
    CURLM* m_multi;
    std::mutex m_mutex;
    std::vector<std::function<void()>> m_work;
    // The loop thread's own: the transfers in the multi handle.
    std::map<CURL*, std::shared_ptr<Transfer>> m_active;
};

struct Transfer {
    CURL* easy { nullptr };
    curl_slist* header_list { nullptr };
    std::string url;
    std::string body;
    // Set for a started request: its handlers, called on the loop thread.
    std::optional<Handlers> handlers;

    // The loop thread's own.
    std::vector<std::pair<std::string, std::string>> pending_headers;
    bool stopped { false };
    bool cancelled { false };

    // Shared with a waiting caller, under `mutex`; a started request has none.
    std::mutex mutex;
    std::condition_variable changed;
    bool head_done { false };
    Head head; // fixed once head_done is set
    std::string inbox; // body bytes received and not taken yet
    bool paused { false };
    bool finished { false };
    CURLcode result { CURLE_OK };

    Transfer() = default;
    Transfer(Transfer const&) = delete;
    Transfer& operator=(Transfer const&) = delete;
    ~Transfer()
    {
        if (easy)
            detail::curl().easy_cleanup(easy);
        if (header_list)
            detail::curl().slist_free_all(header_list);
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& self = *static_cast<Transfer*>(user);
        auto length = size * count;
        if (self.head_done)
            return length; // trailers
        std::string_view line(data, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            self.pending_headers.clear();
            return length;
        }
        if (line.empty()) {
            long code = 0;
            detail::curl().easy_getinfo(self.easy, CURLINFO_RESPONSE_CODE, &code);
            if (code < 200)
                return length; // an interim head
            Head head { std::uint16_t(code), std::move(self.pending_headers) };
            if (self.handlers) {
                self.head_done = true;
                return self.handled([&] { return self.handlers->on_head(head); }) ? length : 0;
            }
            std::lock_guard lock(self.mutex);
            self.head_done = true;
            self.head = std::move(head);
            self.changed.notify_all();
            return length;
        }
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
            self.pending_headers.emplace_back(std::string(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1), k_ascii_space)));
        return length;
    }

    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
    {
        auto& self = *static_cast<Transfer*>(user);
        auto length = size * count;
        if (self.handlers)
            return self.handled([&] { return self.handlers->on_body(std::string_view(data, length)); }) ? length : 0;
        std::lock_guard lock(self.mutex);
        // A reader that falls behind holds the connection back instead of
        // letting the bytes pile up; libcurl hands them over again on resume.
        if (self.inbox.size() >= k_inbox_limit) {
            self.paused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        self.inbox.append(data, length);
        self.changed.notify_all();
        return length;
    }

    // Whether the transfer goes on after a handler. A handler that throws
    // fails the transfer instead, and on_end reports it; nothing may unwind
    // through libcurl.
    template<typename Call>
    bool handled(Call call)
    {
        try {
            if (call() == Flow::Continue)
                return true;
            stopped = true;
        } catch (...) {
        }
        return false;
    }

    std::string failure_description(std::string_view kind) const
    {
        if (cancelled)
            return describe(k_cancelled_description, url);
        if (result == CURLE_OPERATION_TIMEDOUT)
            return describe("operation timed out", url);
        return describe(kind, url);
    }
};

void TransferLoop::add(std::shared_ptr<Transfer> transfer)
{
    post([this, transfer = std::move(transfer)]() mutable {
        CURL* easy = transfer->easy;
        if (detail::curl().multi_add_handle(m_multi, easy) != CURLM_OK) {
            m_active.emplace(easy, std::move(transfer));
            return finish(easy, CURLE_FAILED_INIT);
        }
        m_active.emplace(easy, std::move(transfer));
    });
}

// The work holds the transfer, so its handle cannot be freed and its address
// taken by a newer one before the loop gets to it.
void TransferLoop::remove(std::shared_ptr<Transfer> transfer)
{
    post([this, transfer = std::move(transfer)] { detach(transfer->easy); });
}

void TransferLoop::resume(std::shared_ptr<Transfer> transfer)
{
    post([this, transfer = std::move(transfer)] {
        if (m_active.contains(transfer->easy))
            detail::curl().easy_pause(transfer->easy, CURLPAUSE_CONT);
    });
}

void TransferLoop::detach(CURL* easy)
{
    auto it = m_active.find(easy);
    if (it == m_active.end())
        return;
    detail::curl().multi_remove_handle(m_multi, easy);
    // The last holder may be this thread: the handle is out of the multi by now.
    auto transfer = std::move(it->second);
    m_active.erase(it);
}

void TransferLoop::finish(CURL* easy, CURLcode result)
{
    auto it = m_active.find(easy);
    if (it == m_active.end())
        return;
    auto transfer = it->second;
    detach(easy);
    if (!transfer->handlers) {
        std::lock_guard lock(transfer->mutex);
        transfer->finished = true;
        transfer->result = result;
        transfer->changed.notify_all();
        return;
    }
    if (transfer->stopped)
        return;
    transfer->result = result;
    try {
        if (result == CURLE_OK && transfer->head_done)
            return transfer->handlers->on_end({});
        auto kind = transfer->head_done ? "error reading response body" : "error sending request";
        transfer->handlers->on_end(std::unexpected(transfer->failure_description(kind)));
    } catch (...) {
        // The transfer thread serves every request; it outlives a failed handler.
    }
}

// A cancelled request ends here, not at its next byte: a provider that stalls
// would otherwise hold it, and its connection, for as long as it stalls.
void TransferLoop::end_cancelled()
{
    std::vector<CURL*> ended;
    for (auto const& [easy, transfer] : m_active) {
        auto const& handlers = transfer->handlers;
        if (handlers && handlers->cancellation && handlers->cancellation->is_cancelled())
            ended.push_back(easy);
    }
    for (CURL* easy : ended) {
        m_active.at(easy)->cancelled = true;
        finish(easy, CURLE_ABORTED_BY_CALLBACK);
    }
}

void TransferLoop::run()
{
    for (;;) {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(m_mutex);
            work.swap(m_work);
        }
        for (auto& step : work)
            step();
        end_cancelled();
        int running = 0;
        detail::curl().multi_perform(m_multi, &running);
        int queued = 0;
        while (CURLMsg* message = detail::curl().multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE)
                finish(message->easy_handle, message->data.result);
        }
        detail::curl().multi_poll(m_multi, nullptr, 0, k_poll_ms, nullptr);
    }
}

} // namespace detail

void Cancellation::cancel()
{
    m_cancelled.store(true, std::memory_order_release);
    detail::TransferLoop::wake_if_running();
}

std::string Head::status_text() const
{
    return http::status_text(status);
}

std::optional<std::string> Head::header(std::string_view name) const
{
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (text::equals_ignoring_case(it->first, name))
            return it->second;
    }
    return std::nullopt;
}

Response::Response(std::shared_ptr<detail::Transfer> transfer)
    : m_transfer(std::move(transfer))
{
}

Response::Response(Response&&) noexcept = default;

Response& Response::operator=(Response&& other) noexcept
{
    if (this == &other)
        return *this;
    if (m_transfer)
        detail::TransferLoop::instance().remove(m_transfer);
    m_transfer = std::move(other.m_transfer);
    return *this;
}

Response::~Response()
{
    // Closes the connection, also in the middle of the body.
    if (m_transfer)
        detail::TransferLoop::instance().remove(m_transfer);
}

std::uint16_t Response::status() const
{
    return m_transfer->head.status;
}

std::string Response::status_text() const
{
    return m_transfer->head.status_text();
}

std::optional<std::string> Response::header(std::string_view name) const
{
    return m_transfer->head.header(name);
}

std::vector<std::pair<std::string, std::string>> const& Response::headers() const
{
    return m_transfer->head.headers;
}

BodyItem Response::next()
{
    auto& t = *m_transfer;
    std::unique_lock lock(t.mutex);
    t.changed.wait(lock, [&] { return !t.inbox.empty() || t.finished; });
    if (!t.inbox.empty()) {
        BodyChunk chunk;
        chunk.bytes.swap(t.inbox);
        if (std::exchange(t.paused, false)) {
            lock.unlock();
            detail::TransferLoop::instance().resume(m_transfer);
        }
        return chunk;
    }
    if (t.result == CURLE_OK)
        return BodyEnd {};
    return BodyFailure { t.failure_description("error reading response body") };
}

std::expected<std::string, std::string> Response::read_all()
{
    std::string all;
    for (;;) {
        auto item = next();
        if (auto* chunk = std::get_if<BodyChunk>(&item)) {
            all += chunk->bytes;
            continue;
        }
        if (auto* failure = std::get_if<BodyFailure>(&item))
            return std::unexpected(std::move(failure->description));
        return all;
    }
}

std::expected<std::string, std::string> Response::text()
{
    auto bytes = read_all();
    if (!bytes)
        return std::unexpected(bytes.error());
    return decode_body(*bytes, header("Content-Type"));
}

Client::Client() = default;

namespace {

// Said once: every request fails the same way after it.
void report_unloaded_curl(std::string const& reason)
{
    static std::once_flag once;
    std::call_once(once, [&] { std::fprintf(stderr, "http client: %s\n", reason.c_str()); });
}

// The transfer of a request, every option set; nothing is sent yet.
std::expected<std::shared_ptr<detail::Transfer>, std::string> prepare_transfer(Request request)
{
    for (auto const& header : request.headers) {
        if (!is_token(header.name))
            return std::unexpected(describe("invalid header name in request", request.url));
        if (!is_valid_header_value(header.value))
            return std::unexpected(describe("invalid header value in request", request.url));
    }

    auto loaded = detail::load_curl();
    if (!loaded) {
        report_unloaded_curl(loaded.error());
        return std::unexpected(describe("error sending request", request.url));
    }
    detail::CurlLibrary const& curl = **loaded;
    auto transfer = std::make_shared<detail::Transfer>();
    transfer->url = request.url;
    transfer->body = std::move(request.body);
    transfer->easy = curl.easy_init();
    if (!transfer->easy)
        return std::unexpected(describe("error sending request", request.url));

    for (auto const& header : request.headers) {
        // "Name;" is libcurl's way of sending a header whose value is empty.
        auto line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        transfer->header_list = curl.slist_append(transfer->header_list, line.c_str());
    }
    // No "Expect: 100-continue" round trip before the body.
    transfer->header_list = curl.slist_append(transfer->header_list, "Expect:");

    CURL* easy = transfer->easy;
    curl.easy_setopt(easy, CURLOPT_URL, transfer->url.c_str());
    curl.easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl.easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl.easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->header_list);
    if (request.method == "GET") {
        curl.easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl.easy_setopt(easy, CURLOPT_POST, 1L);
        curl.easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->body.data());
        curl.easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(transfer->body.size()));
        if (request.method != "POST")
            curl.easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    curl.easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
        request.connect_timeout ? std::max(1L, long(request.connect_timeout->count())) : k_unbounded_connect_ms);
    if (request.total_timeout)
        curl.easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(1L, long(request.total_timeout->count())));
    if (request.stall_timeout) {
        curl.easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl.easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, long(request.stall_timeout->count())));
    }
    curl.easy_setopt(easy, CURLOPT_HEADERFUNCTION, &detail::Transfer::on_header);
    curl.easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    curl.easy_setopt(easy, CURLOPT_WRITEFUNCTION, &detail::Transfer::on_body);
    curl.easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    return transfer;
}

} // namespace

std::expected<Response, std::string> Client::send(Request request) const
{
    auto transfer = prepare_transfer(std::move(request));
    if (!transfer)
        return std::unexpected(transfer.error());
    auto& t = **transfer;
    detail::TransferLoop::instance().add(*transfer);
    std::unique_lock lock(t.mutex);
    t.changed.wait(lock, [&] { return t.head_done || t.finished; });
    if (!t.head_done)
        return std::unexpected(t.failure_description("error sending request"));
    lock.unlock();
    return Response(std::move(*transfer));
}

void Client::start(Request request, Handlers handlers) const
{
    auto transfer = prepare_transfer(std::move(request));
    if (!transfer)
        return handlers.on_end(std::unexpected(transfer.error()));
    (*transfer)->handlers = std::move(handlers);
    detail::TransferLoop::instance().add(std::move(*transfer));
}

std::optional<std::string_view> reason_phrase(int status)
{
    auto it = std::ranges::find(k_phrases, status, &StatusPhrase::code);
    if (it == k_phrases.end())
        return std::nullopt;
    return it->phrase;
}

std::string status_text(int status)
{
    return std::to_string(status) + " " + std::string(reason_phrase(status).value_or("<unknown status code>"));
}

bool is_valid_header_value(std::string_view value)
{
    return std::ranges::none_of(value, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

std::optional<std::string> content_type_charset(std::string_view content_type)
{
    auto rest = content_type;
    auto semicolon = rest.find(';');
    while (semicolon != std::string_view::npos) {
        rest.remove_prefix(semicolon + 1);
        auto end = rest.find(';');
        auto parameter = text::trim(rest.substr(0, end), k_ascii_space);
        auto equals = parameter.find('=');
        if (equals != std::string_view::npos && text::equals_ignoring_case(text::trim(parameter.substr(0, equals), k_ascii_space), "charset")) {
            auto value = text::trim(parameter.substr(equals + 1), k_ascii_space);
            if (value.size() >= 2 && value.front() == '"') {
                // A quoted value may hold a ';': take it up to its closing quote.
                auto whole = rest.substr(rest.find('"') + 1);
                auto close = whole.find('"');
                return std::string(whole.substr(0, close));
            }
            return std::string(value);
        }
        semicolon = end;
    }
    return std::nullopt;
}

std::string decode_body(std::string_view bytes, std::optional<std::string_view> content_type)
{
    if (bytes.starts_with("\xEF\xBB\xBF"))
        return text::utf8_lossy(bytes.substr(3));
    if (bytes.starts_with("\xFE\xFF"))
        return decode_utf16(bytes.substr(2), Endian::Big);
    if (bytes.starts_with("\xFF\xFE"))
        return decode_utf16(bytes.substr(2), Endian::Little);

    std::optional<std::string> charset;
    if (content_type)
        charset = content_type_charset(*content_type);
    if (!charset)
        return text::utf8_lossy(bytes);
    auto label = text::ascii_lowered(text::trim(*charset, k_ascii_space));
    // An empty label names no encoding; iconv would take it for the locale's.
    if (label.empty())
        return text::utf8_lossy(bytes);
    switch (encoding_for_label(label)) {
    case Encoding::Utf8:
        return text::utf8_lossy(bytes);
    case Encoding::Windows1252:
        return decode_windows_1252(bytes);
    case Encoding::Utf16Le:
        return decode_utf16(bytes, Endian::Little);
    case Encoding::Utf16Be:
        return decode_utf16(bytes, Endian::Big);
    case Encoding::Replacement:
        return bytes.empty() ? std::string() : std::string("\xEF\xBF\xBD");
    case Encoding::Other:
        break;
    }
    if (auto decoded = decode_with_iconv(bytes, label))
        return std::move(*decoded);
    return text::utf8_lossy(bytes);
}

} // namespace shell::http
