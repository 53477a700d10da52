#include <shell/http_client.hpp>

#include "curl_library.hpp"

#include <shell/text.hpp>

#include <curl/curl.h>

#include <algorithm>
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
// Each read from the socket takes up to this much: a long stream then needs
// as few as a sixteenth of the reads (and wake-ups) of libcurl's 16 KB. Its
// handlers still get at most 16 KB a call.
constexpr long k_receive_buffer_size = 256L * 1024;
// What a waiting reader may leave untaken before its transfer holds back.
constexpr std::size_t k_inbox_limit = std::size_t(1) << 20;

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
            self.pending_headers.emplace_back(std::string(line.substr(0, colon)), std::string(text::trim(line.substr(colon + 1), text::k_whatwg_white_space)));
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
    curl.easy_setopt(easy, CURLOPT_BUFFERSIZE, k_receive_buffer_size);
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

bool is_valid_header_value(std::string_view value)
{
    return std::ranges::none_of(value, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

} // namespace shell::http
