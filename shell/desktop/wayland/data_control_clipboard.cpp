/*
 * Reads, writes and watches the Wayland clipboard through the wlr data control protocol, on a
 * display connection with a thread of its own. start connects and binds on the calling thread;
 * then the Worker's thread runs serve, which dispatches compositor events, runs queued tasks and
 * feeds our text to readers through pipes. Reads and writes post their protocol step with
 * on_worker and wait for its answer; the slow part of a read, draining the pipe, happens on the
 * caller's thread. The change counter and the record of our own text are shared across threads,
 * the first atomic, the second under a mutex.
 */
#include "data_control_clipboard.hpp"

#include "display_wait.hpp"

#include "wlr-data-control-unstable-v1-client.h"

#include <fmt/format.h>
#include <glib.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace shell::desktop::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// The text types we read, best first, and the ones we serve.
constexpr std::array<std::string_view, 5> k_text_types { "text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "TEXT", "STRING" };
// This type means ISO-8859-1 text, so it is converted on the way in and out; the other four are
// treated as UTF-8.
constexpr std::string_view k_latin1_type = "STRING";

std::string valid_utf8(std::string_view bytes)
{
    gchar* valid = g_utf8_make_valid(bytes.data(), gssize(bytes.size()));
    std::string text(valid);
    g_free(valid);
    return text;
}

// Characters the target lacks become "?": from UTF-8 to ISO-8859-1, the six bytes of "aé€" turn
// into three, 61 E9 3F. If the conversion fails as a whole, for example on malformed input, the
// bytes come back unchanged.
std::string convert(std::string_view bytes, char const* to, char const* from)
{
    gsize written = 0;
    gchar* converted = g_convert_with_fallback(bytes.data(), gssize(bytes.size()), to, from, "?", nullptr, &written, nullptr);
    if (!converted)
        return std::string(bytes);
    std::string text(converted, written);
    g_free(converted);
    return text;
}

// Rounds up, so that 0.3 ms left gives 1 and poll does not spin on zero timeouts just before the
// end. A deadline already passed gives 0 and not a negative number, which poll would take as no
// timeout at all.
int remaining_ms(Clock::time_point end)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 60'000));
}

// What the owner writes until it closes its end, within the deadline.
std::expected<std::string, std::string> read_to_end(int fd, Clock::time_point end, std::chrono::milliseconds wait, std::size_t max_text)
{
    std::string bytes;
    char buffer[65536];
    for (;;) {
        // Polling first keeps the read from blocking past the deadline. The end is fixed, so an
        // owner that trickles bytes gets no extra time.
        pollfd readable { fd, POLLIN, 0 };
        int polled = ::poll(&readable, 1, remaining_ms(end));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled == 0)
            return std::unexpected(fmt::format("the clipboard owner did not answer within {} ms", wait.count()));
        if (polled < 0)
            return std::unexpected(fmt::format("reading the clipboard failed: {}", std::strerror(errno)));
        auto got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::unexpected(fmt::format("reading the clipboard failed: {}", std::strerror(errno)));
        if (got == 0)
            return bytes;
        // Checked before appending, so the string stays within the limit; a text of exactly
        // max_text passes. With a limit of 10 and 8 bytes held, a read of 3 is refused.
        if (bytes.size() + std::size_t(got) > max_text)
            return std::unexpected(fmt::format("the clipboard holds more than {} bytes of text", max_text));
        bytes.append(buffer, std::size_t(got));
    }
}

} // namespace

// Owns the connection's protocol objects and the thread that dispatches them. Its address is
// handed to the listeners as their data, so a Worker must stay where it was created. Once the
// thread runs, the protocol state without a lock or an atomic belongs to that thread.
class DataControlClipboard::Worker {
public:
    Worker(DisplayHandle display, Limits limits)
        : m_display(std::move(display))
        , m_limits(limits)
    {
    }

    // The thread is joined before anything is released, because it uses these objects. A bind that
    // failed early leaves no thread and some members null, hence the checks.
    ~Worker()
    {
        if (m_thread.joinable()) {
            // The flag goes first: a wake consumed before it is set would let the loop go back to
            // a poll without timeout.
            m_stop = true;
            wake();
            m_thread.join();
        }
        for (auto& transfer : m_transfers)
            ::close(transfer.fd);
        for (auto& [callback, taken] : m_taken)
            wl_callback_destroy(callback);
        for (auto& [proxy, text] : m_sources)
            zwlr_data_control_source_v1_destroy(proxy);
        for (auto& [proxy, offer] : m_offers)
            zwlr_data_control_offer_v1_destroy(proxy);
        if (m_selection)
            zwlr_data_control_offer_v1_destroy(m_selection->proxy);
        if (m_device)
            zwlr_data_control_device_v1_destroy(m_device);
        if (m_manager)
            zwlr_data_control_manager_v1_destroy(m_manager);
        if (m_seat)
            wl_seat_destroy(m_seat);
        if (m_registry)
            wl_registry_destroy(m_registry);
        if (m_wake >= 0)
            ::close(m_wake);
    }

    // On the starting thread, before the worker runs: the globals, the
    // device and the selection there is now (sent on binding, unless the
    // clipboard is empty).
    std::expected<void, std::string> bind()
    {
        m_registry = wl_display_get_registry(m_display.get());
        wl_registry_add_listener(m_registry, &k_registry_listener, this);
        // The first round trip brings the globals that the device is made from; the second brings
        // the current selection with its types.
        if (auto listed = roundtrip(m_display.get(), m_limits.start_answer); !listed)
            return listed;
        if (!m_manager)
            return std::unexpected(std::string("the compositor offers no data control (zwlr_data_control_manager_v1)"));
        if (!m_seat)
            return std::unexpected(std::string("the compositor offers no seat"));
        m_device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
        zwlr_data_control_device_v1_add_listener(m_device, &k_device_listener, this);
        if (auto bound = roundtrip(m_display.get(), m_limits.start_answer); !bound)
            return bound;
        // From here on selections count as changes. The one found at the start does not, so the
        // counter begins at 0.
        m_counting = true;
        m_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_wake < 0)
            return std::unexpected(fmt::format("cannot create an eventfd: {}", std::strerror(errno)));
        m_thread = std::thread([this] { serve(); });
        return {};
    }

    std::uint64_t change_count() const { return m_changes.load(); }

    // Runs fn on the worker and waits for its answer, at most `within`.
    template<typename T>
    std::expected<T, std::string> on_worker(std::function<std::expected<T, std::string>()> fn, std::chrono::milliseconds within)
    {
        // A task waiting here for another task would block the only thread that could run it.
        if (std::this_thread::get_id() == m_thread.get_id())
            return std::unexpected(std::string("the clipboard cannot be used from its own thread"));
        // Shared, since std::function needs a copyable task and because a task can still run after
        // the caller gave up; its answer then goes nowhere. The timeout does not withdraw the
        // task.
        auto promise = std::make_shared<std::promise<std::expected<T, std::string>>>();
        auto answer = promise->get_future();
        post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
        if (answer.wait_for(within) != std::future_status::ready)
            return std::unexpected(fmt::format("the clipboard did not answer within {} ms", within.count()));
        return answer.get();
    }

    // The read end of a transfer of the selection's text, closed with it, and
    // the type asked for; none when the clipboard holds no text.
    struct Reading {
        Reading(int read_end, std::string asked)
            : fd(read_end)
            , type(std::move(asked))
        {
        }
        // The value is moved through the promise; the source is left with -1, so the descriptor is
        // closed once.
        Reading(Reading&& other) noexcept
            : fd(std::exchange(other.fd, -1))
            , type(std::move(other.type))
        {
        }
        Reading& operator=(Reading&&) = delete;
        ~Reading()
        {
            if (fd >= 0)
                ::close(fd);
        }

        int fd;
        std::string type;
    };
    // Runs on the worker. Asks the owner for the text and returns without waiting for it; the
    // request is sent by the flush later in the same turn of serve.
    std::expected<std::optional<Reading>, std::string> start_reading()
    {
        if (auto broken = failure(); !broken.empty())
            return std::unexpected(broken);
        if (!m_selection)
            return std::nullopt;
        auto const& offered = m_selection->types;
        // Our order decides, not the owner's: an offer of STRING and then text/plain is read as
        // text/plain.
        auto type = std::ranges::find_if(k_text_types, [&](std::string_view wanted) {
            return std::ranges::find(offered, wanted) != offered.end();
        });
        if (type == k_text_types.end())
            return std::nullopt;
        int ends[2];
        // Close-on-exec matters here: a child process inheriting the write end would hold the pipe
        // open, and the reader would wait for an end that does not come.
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return std::unexpected(fmt::format("cannot create a pipe: {}", std::strerror(errno)));
        // The request carries a copy of the write end; ours is closed at once,
        // so the read ends when the owner closes its copy.
        zwlr_data_control_offer_v1_receive(m_selection->proxy, std::string(*type).c_str(), ends[1]);
        ::close(ends[1]);
        return Reading { ends[0], std::string(*type) };
    }

    // Sets our source as the selection; `taken` is told once the compositor
    // has handled it.
    std::expected<void, std::string> start_writing(std::shared_ptr<std::string const> text, std::function<void()> taken)
    {
        if (auto broken = failure(); !broken.empty())
            return std::unexpected(broken);
        auto* source = zwlr_data_control_manager_v1_create_data_source(m_manager);
        zwlr_data_control_source_v1_add_listener(source, &k_source_listener, this);
        for (auto type : k_text_types)
            zwlr_data_control_source_v1_offer(source, std::string(type).c_str());
        zwlr_data_control_device_v1_set_selection(m_device, source);
        {
            std::lock_guard lock(m_own_mutex);
            m_own_source = source;
            m_own_text = text;
            m_own_confirmed = false;
        }
        m_sources.emplace(source, std::move(text));
        // The done event of this sync shows that set_selection was handled. Events are dispatched
        // on this same thread, so the entry below is in place before the event can be delivered.
        auto* callback = wl_display_sync(m_display.get());
        wl_callback_add_listener(callback, &k_taken_listener, this);
        m_taken.emplace(callback, Write { ++m_writes, std::move(taken) });
        return {};
    }

    Limits const& limits() const { return m_limits; }

    // Any thread: the text of our source while it is the selection.
    std::optional<std::string> own_text() const
    {
        std::lock_guard lock(m_own_mutex);
        if (!m_own_source || !m_own_confirmed || !m_own_text)
            return std::nullopt;
        return *m_own_text;
    }

private:
    struct Offer {
        zwlr_data_control_offer_v1* proxy { nullptr };
        std::vector<std::string> types;
    };
    struct Transfer {
        int fd { -1 };
        std::shared_ptr<std::string const> bytes;
        std::size_t offset { 0 };
        Clock::time_point idle_end;
    };

    // Any thread. The task is queued before the wake, otherwise the worker could consume the wake,
    // find no task and sleep.
    void post(std::function<void()> task)
    {
        {
            std::lock_guard lock(m_tasks_mutex);
            m_tasks.push_back(std::move(task));
        }
        wake();
    }

    void wake()
    {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }

    // start_reading and start_writing check this before any request, since a broken connection
    // answers none and on_finished leaves m_device null.
    std::string failure() const
    {
        if (auto error = display_error(m_display.get()); !error.empty())
            return error;
        if (m_finished)
            return "the compositor ended the data control";
        return {};
    }

    void run_tasks()
    {
        std::deque<std::function<void()>> tasks;
        {
            std::lock_guard lock(m_tasks_mutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks)
            task();
    }

    void serve()
    {
        // A reader that goes away mid-transfer must cost a write error, not the process.
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);

        wl_display* display = m_display.get();
        while (!m_stop) {
            // Tasks come first so that the requests they make are flushed below, before the thread
            // sleeps in poll.
            run_tasks();
            bool reading = false;
            bool want_write = false;
            if (display_error(display).empty()) {
                if (wl_display_dispatch_pending(display) >= 0) {
                    // wl_display_prepare_read refuses while events are queued, so they are
                    // dispatched until it succeeds. From then on the read has to be completed or
                    // cancelled, which happens after poll.
                    while (wl_display_prepare_read(display) != 0 && wl_display_dispatch_pending(display) >= 0) {
                    }
                    reading = display_error(display).empty();
                    // A full socket takes the rest later: POLLOUT is then added to the wait and
                    // the next turn flushes again.
                    if (reading && wl_display_flush(display) < 0 && errno == EAGAIN)
                        want_write = true;
                }
            }

            std::vector<pollfd> waits;
            waits.push_back({ m_wake, POLLIN, 0 });
            if (reading)
                waits.push_back({ wl_display_get_fd(display), short(POLLIN | (want_write ? POLLOUT : 0)), 0 });
            std::size_t const first_transfer = waits.size();
            auto nearest = Clock::time_point::max();
            for (auto const& transfer : m_transfers) {
                waits.push_back({ transfer.fd, POLLOUT, 0 });
                nearest = std::min(nearest, transfer.idle_end);
            }
            // Sleeps until the earliest idle end: with 1200 and 300 ms left, 300. Without
            // transfers it waits with no timeout for the display or a wake.
            int timeout = nearest == Clock::time_point::max() ? -1 : remaining_ms(nearest);
            int polled = ::poll(waits.data(), waits.size(), timeout);
            if (reading) {
                if (polled > 0 && (waits[1].revents & (POLLIN | POLLERR | POLLHUP)))
                    wl_display_read_events(display);
                else
                    wl_display_cancel_read(display);
                wl_display_dispatch_pending(display);
            }
            if (waits[0].revents & POLLIN) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(m_wake, &count, sizeof count);
            }
            serve_transfers(waits, first_transfer);
        }
    }

    void serve_transfers(std::vector<pollfd> const& waits, std::size_t first)
    {
        auto const now = Clock::now();
        std::vector<Transfer> going;
        for (std::size_t i = 0; i < m_transfers.size(); ++i) {
            auto& transfer = m_transfers[i];
            bool done = false;
            // A transfer added by on_send after waits was filled lies past its end and counts as
            // not ready. New ones are appended, so the earlier ones keep their index.
            short ready = first + i < waits.size() ? waits[first + i].revents : 0;
            if (ready & (POLLERR | POLLHUP | POLLNVAL)) {
                done = true;
            } else if (ready & POLLOUT) {
                auto const& bytes = *transfer.bytes;
                // The pipe takes what fits, for example 65536 bytes of 100000; the offset keeps
                // the place and the remaining 34464 go out in later turns. Empty text writes 0
                // bytes and counts as done at once.
                auto sent = ::write(transfer.fd, bytes.data() + transfer.offset, bytes.size() - transfer.offset);
                if (sent > 0) {
                    transfer.offset += std::size_t(sent);
                    // Progress renews the idle end, so it limits a stall and not the length of the
                    // whole transfer.
                    transfer.idle_end = now + m_limits.serve_idle;
                } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                    done = true;
                }
                done = done || transfer.offset == bytes.size();
            } else if (now >= transfer.idle_end) {
                done = true;
            }
            if (done) {
                ::close(transfer.fd);
                consume_pipe_signal();
            } else {
                going.push_back(std::move(transfer));
            }
        }
        m_transfers = std::move(going);
    }

    // A write to a closed pipe leaves the blocked SIGPIPE pending on this thread; it is taken off
    // with a zero timeout, so the call does not wait when there is none.
    static void consume_pipe_signal()
    {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        timespec none {};
        while (sigtimedwait(&pipe_signal, nullptr, &none) == SIGPIPE) {
        }
    }

    // Compositor events.

    void on_global(wl_registry* registry, std::uint32_t name, char const* interface)
    {
        // The first manager and the first seat are kept; later ones are ignored. Both are bound at
        // version 1, which is what the listeners below cover: version 2 of the manager adds a
        // primary_selection event, and k_device_listener has no handler for it.
        if (!m_manager && std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0)
            m_manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
        else if (!m_seat && std::strcmp(interface, wl_seat_interface.name) == 0)
            m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    }

    // The offer's types arrive after this event and before the selection that names it. The
    // listener holds the Offer's address, so the object lives on the heap and keeps that address
    // when its pointer moves to m_selection.
    void on_data_offer(zwlr_data_control_offer_v1* proxy)
    {
        auto offer = std::make_unique<Offer>();
        offer->proxy = proxy;
        zwlr_data_control_offer_v1_add_listener(proxy, &k_offer_listener, offer.get());
        m_offers.emplace(proxy, std::move(offer));
    }

    void on_selection(zwlr_data_control_offer_v1* proxy)
    {
        if (m_selection)
            zwlr_data_control_offer_v1_destroy(m_selection->proxy);
        m_selection.reset();
        if (proxy) {
            if (auto found = m_offers.find(proxy); found != m_offers.end()) {
                m_selection = std::move(found->second);
                m_offers.erase(found);
            }
        }
        // Until the compositor has answered a write of ours, a selection it
        // announces may be ours or one set before ours: it is counted once
        // the answer tells (on_taken), so that whoever sees the change sees
        // whose it is.
        if (!m_taken.empty()) {
            // Say another program's selection and then ours are announced: both are held, and
            // on_taken adds 2 at once.
            ++m_changes_held;
            return;
        }
        {
            // Cleared before the counter moves, so a caller that sees the new count does not get
            // our old text from own_text.
            std::lock_guard lock(m_own_mutex);
            m_own_source = nullptr;
        }
        if (m_counting)
            ++m_changes;
    }

    void on_finished()
    {
        m_finished = true;
        zwlr_data_control_device_v1_destroy(m_device);
        m_device = nullptr;
    }

    // Another program wants our text. Above the limit, or for an unknown source, the descriptor is
    // closed unwritten, so the reader sees an empty result instead of hanging. Otherwise it is
    // made non-blocking, so that a slow reader cannot hold up the loop.
    void on_send(zwlr_data_control_source_v1* source, char const* type, int fd)
    {
        auto found = m_sources.find(source);
        if (found == m_sources.end() || m_transfers.size() >= m_limits.max_transfers) {
            ::close(fd);
            return;
        }
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        auto bytes = found->second;
        if (type == k_latin1_type)
            bytes = std::make_shared<std::string const>(convert(*bytes, "ISO-8859-1", "UTF-8"));
        m_transfers.push_back(Transfer { fd, std::move(bytes), 0, Clock::now() + m_limits.serve_idle });
    }

    void on_cancelled(zwlr_data_control_source_v1* source)
    {
        // Transfers already begun keep their text.
        m_sources.erase(source);
        {
            std::lock_guard lock(m_own_mutex);
            // With two writes in a row, the cancel of the first can arrive when m_own_source
            // already names the second, which must stay.
            if (m_own_source == source)
                m_own_source = nullptr;
        }
        zwlr_data_control_source_v1_destroy(source);
    }

    static constexpr wl_registry_listener k_registry_listener {
        .global = [](void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t) {
            static_cast<Worker*>(data)->on_global(registry, name, interface);
        },
        .global_remove = [](void*, wl_registry*, std::uint32_t) {},
    };
    static constexpr zwlr_data_control_device_v1_listener k_device_listener {
        .data_offer = [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<Worker*>(data)->on_data_offer(offer);
        },
        .selection = [](void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
            static_cast<Worker*>(data)->on_selection(offer);
        },
        .finished = [](void* data, zwlr_data_control_device_v1*) { static_cast<Worker*>(data)->on_finished(); },
    };
    static constexpr zwlr_data_control_offer_v1_listener k_offer_listener {
        .offer = [](void* data, zwlr_data_control_offer_v1*, char const* type) {
            static_cast<Offer*>(data)->types.emplace_back(type);
        },
    };
    static constexpr zwlr_data_control_source_v1_listener k_source_listener {
        .send = [](void* data, zwlr_data_control_source_v1* source, char const* type, std::int32_t fd) {
            static_cast<Worker*>(data)->on_send(source, type, fd);
        },
        .cancelled = [](void* data, zwlr_data_control_source_v1* source) { static_cast<Worker*>(data)->on_cancelled(source); },
    };
    void on_taken(wl_callback* callback)
    {
        if (auto found = m_taken.find(callback); found != m_taken.end()) {
            auto write = std::move(found->second);
            m_taken.erase(found);
            // The compositor answers in order: it announced our selection
            // before this answer, after every selection set before it. Ours
            // stands unless it was cancelled meanwhile or a later write of
            // ours replaced it.
            if (write.serial == m_writes) {
                // With two writes pending, the answer for serial 1 confirms nothing because
                // m_writes is 2; the answer for serial 2 does.
                std::lock_guard lock(m_own_mutex);
                m_own_confirmed = m_own_source != nullptr;
            }
            // Ownership is settled before the count moves, and the count before the caller is
            // told, so with no other write pending write_text returns with its change counted.
            if (m_taken.empty())
                m_changes += std::exchange(m_changes_held, 0);
            write.taken();
        }
        wl_callback_destroy(callback);
    }

    static constexpr wl_callback_listener k_taken_listener {
        .done = [](void* data, wl_callback* callback, std::uint32_t) { static_cast<Worker*>(data)->on_taken(callback); },
    };

    DisplayHandle m_display;
    Limits m_limits;
    wl_registry* m_registry { nullptr };
    wl_seat* m_seat { nullptr };
    zwlr_data_control_manager_v1* m_manager { nullptr };
    zwlr_data_control_device_v1* m_device { nullptr };
    std::map<zwlr_data_control_offer_v1*, std::unique_ptr<Offer>> m_offers; // announced, not yet the selection
    std::unique_ptr<Offer> m_selection;
    std::map<zwlr_data_control_source_v1*, std::shared_ptr<std::string const>> m_sources; // ours, until cancelled
    std::vector<Transfer> m_transfers;
    struct Write {
        std::uint64_t serial;
        std::function<void()> taken;
    };
    std::map<wl_callback*, Write> m_taken; // writes the compositor has yet to confirm
    std::uint64_t m_writes { 0 };         // the serial of our last write
    std::uint64_t m_changes_held { 0 };   // selections announced while a write awaits its answer
    bool m_finished { false };
    bool m_counting { false };
    // Guards the three m_own members below, which own_text reads from any thread.
    mutable std::mutex m_own_mutex;
    zwlr_data_control_source_v1* m_own_source { nullptr }; // the source we set last, until another selection or its cancel
    std::shared_ptr<std::string const> m_own_text;
    bool m_own_confirmed { false }; // the compositor has answered the write of m_own_source
    std::atomic<std::uint64_t> m_changes { 0 };

    int m_wake { -1 };
    std::mutex m_tasks_mutex;
    std::deque<std::function<void()>> m_tasks;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
};

std::expected<std::unique_ptr<DataControlClipboard>, std::string> DataControlClipboard::start(Limits limits)
{
    auto display = connect_display();
    if (!display)
        return std::unexpected(display.error());
    // The Worker is on the heap before bind registers its address with the listeners. If bind
    // fails, its destructor releases what was made so far.
    auto worker = std::make_unique<Worker>(std::move(*display), limits);
    if (auto bound = worker->bind(); !bound)
        return std::unexpected(bound.error());
    return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(worker)));
}

DataControlClipboard::DataControlClipboard(std::unique_ptr<Worker> worker)
    : m_worker(std::move(worker))
{
}

DataControlClipboard::~DataControlClipboard() = default;

std::uint64_t DataControlClipboard::change_count() const
{
    return m_worker->change_count();
}

// None means no selection or no text type among those offered, which differs from an empty string.
// The call can take the worker's answer limit plus wait.
std::expected<std::optional<std::string>, std::string> DataControlClipboard::read_text(std::chrono::milliseconds wait)
{
    // Asking the owner does not block the worker: that step is the worker's
    // answer, and the wait is the owner's. Should the step answer after all,
    // its pipe closes with the answer nobody takes.
    auto reading = m_worker->on_worker<std::optional<Worker::Reading>>([this] { return m_worker->start_reading(); },
        m_worker->limits().answer);
    if (!reading)
        return std::unexpected(reading.error());
    if (!*reading)
        return std::nullopt;
    auto bytes = read_to_end((*reading)->fd, Clock::now() + wait, wait, m_worker->limits().max_text);
    if (!bytes)
        return std::unexpected(bytes.error());
    if ((*reading)->type == k_latin1_type)
        return convert(*bytes, "UTF-8", "ISO-8859-1");
    return valid_utf8(*bytes);
}

std::optional<std::string> DataControlClipboard::own_text() const
{
    return m_worker->own_text();
}

// Returns after the compositor has handled the write. The two waits each have the full limit, so
// with 500 ms the call may take up to 1 s. An error by timeout does not undo the write: the text
// may still become the selection later.
std::expected<void, std::string> DataControlClipboard::write_text(std::string text)
{
    auto const within = m_worker->limits().answer;
    auto taken = std::make_shared<std::promise<void>>();
    auto answer = taken->get_future();
    auto shared = std::make_shared<std::string const>(std::move(text));
    auto started = m_worker->on_worker<void>([this, shared, taken] {
        return m_worker->start_writing(shared, [taken] { taken->set_value(); });
    }, within);
    if (!started)
        return started;
    if (answer.wait_for(within) != std::future_status::ready)
        return std::unexpected(fmt::format("the compositor did not take the clipboard within {} ms", within.count()));
    return {};
}

} // namespace shell::desktop::wayland
