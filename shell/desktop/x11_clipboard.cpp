/*
 * Keeps one background thread that owns an X connection and uses it to read, own and serve the
 * CLIPBOARD and PRIMARY selections as text. Calls on a running Clipboard queue a job for that
 * thread and block until it answers; only the change counter is read directly. Between jobs the
 * thread pumps X events, and a job that waits for an answer pumps them too, so other programs can
 * still paste from us meanwhile. Large texts travel in both directions as INCR transfers, one
 * chunk per property change. Stopping runs the jobs already queued, offers our text to the
 * clipboard manager, and then ends the thread.
 */
#include "x11_clipboard.hpp"
#include "x11_connection.hpp"

#include <shell/text.hpp>

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace shell::desktop::x11 {

namespace {

using clock = std::chrono::steady_clock;

// Length of a UTF-8 sequence judged by its lead byte, or 0 when the byte cannot start one.
// Continuation bytes, 0xc0 and 0xc1 (overlong forms) and anything above 0xf4 (past U+10FFFF) give
// 0.
std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if (lead >= 0xc2 && lead <= 0xdf)
        return 2;
    if (lead >= 0xe0 && lead <= 0xef)
        return 3;
    if (lead >= 0xf0 && lead <= 0xf4)
        return 4;
    return 0;
}

} // namespace

// Each Latin-1 byte is its own code point, so no input can fail. The cast to unsigned char matters
// where char is signed: 0xe9 would otherwise arrive as a negative number instead of U+00E9. The
// reserve is only a lower bound, as bytes from 0x80 up take two bytes in UTF-8.
std::string latin1_to_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (char byte : bytes)
        shell::text::append_utf8(out, static_cast<unsigned char>(byte));
    return out;
}

std::string utf8_to_latin1(std::string_view text)
{
    // The loop below relies on well-formed UTF-8: a lead byte of length 0 would never advance i,
    // and a cut-off pair would make valid[i + 1] read past the text.
    std::string valid = shell::text::utf8_lossy(text, shell::text::Replacement::PerByte);
    std::string out;
    std::size_t i = 0;
    while (i < valid.size()) {
        auto lead = static_cast<unsigned char>(valid[i]);
        std::size_t length = sequence_length(lead);
        if (length == 1) {
            // Lead bytes 0xc2 and 0xc3 cover U+0080 to U+00FF, the upper half of Latin-1. For c3
            // a9 this gives (0x03 << 6) | 0x29 = 0xe9. A longer character such as e2 82 ac becomes
            // a single '?', because i skips the whole sequence.
            out += char(lead);
        } else if (length == 2 && lead <= 0xc3) {
            out += char(((lead & 0x1f) << 6) | (static_cast<unsigned char>(valid[i + 1]) & 0x3f));
        } else {
            out += '?';
        }
        i += length;
    }
    return out;
}

// The state and the X work behind Clipboard. After the thread starts, the members belong to it,
// except the job queue and the stop flag, which the mutex guards, the atomic change counter, and
// the wake descriptor that callers write to.
class Clipboard::Worker {
public:
    Worker(std::unique_ptr<Connection> connection, Limits limits, int wake_fd)
        : m_connection(std::move(connection))
        , m_limits(limits)
        , m_wake(wake_fd)
    {
        Display* display = m_connection->display();
        m_clipboard = m_connection->atom("CLIPBOARD");
        m_primary = XA_PRIMARY;
        m_utf8 = m_connection->atom("UTF8_STRING");
        m_targets = m_connection->atom("TARGETS");
        m_timestamp = m_connection->atom("TIMESTAMP");
        m_text = m_connection->atom("TEXT");
        m_text_plain = m_connection->atom("text/plain;charset=utf-8");
        m_incr = m_connection->atom("INCR");
        m_manager = m_connection->atom("CLIPBOARD_MANAGER");
        m_save_targets = m_connection->atom("SAVE_TARGETS");
        m_property = m_connection->atom("MORVANTIX_SELECTION");
        XSetWindowAttributes attributes {};
        // Property changes on our own window drive both server_time and the arrival of INCR
        // chunks; without this mask those waits would run into their time limits.
        attributes.event_mask = PropertyChangeMask;
        // A tiny InputOnly window that is never mapped here. It is the owner when we hold a
        // selection and the requestor when we read one.
        m_window = XCreateWindow(display, m_connection->root(), -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
            CopyFromParent, CWEventMask, &attributes);
        // Only CLIPBOARD is watched, so changes of PRIMARY do not move the change counter. The two
        // extra masks also report an owner that vanishes by closing its window or its connection.
        XFixesSelectSelectionInput(display, m_connection->root(), m_clipboard,
            XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask
                | XFixesSelectionClientCloseNotifyMask);
        m_connection->sync_and_take_error();
        // Xlib gives request sizes in units of four bytes, and 0 here when the server lacks big
        // requests. A limit of 65535 units becomes 65535 * 4 - 128 = 262012 bytes, while a larger
        // one is cut to 262144.
        m_max_chunk = std::size_t(XExtendedMaxRequestSize(display));
        if (m_max_chunk == 0)
            m_max_chunk = std::size_t(XMaxRequestSize(display));
        // In bytes, with room for the request's own header; never above 256 KiB.
        m_max_chunk = std::min<std::size_t>(m_max_chunk * 4 - 128, 256u << 10);
    }

    // Must run after the thread has been joined, since run uses the window and the wake
    // descriptor. The connection is a member and so outlives this body.
    ~Worker()
    {
        XDestroyWindow(m_connection->display(), m_window);
        m_connection->sync_and_take_error();
        ::close(m_wake);
    }

    // Has to be called before the thread starts: dispatch reads the field without a lock.
    void set_event_base(int event_base) { m_fixes_event = event_base + XFixesSelectionNotify; }

    // Counts every reported change of CLIPBOARD ownership, our own writes included, because
    // dispatch does not look at who the new owner is. Compare two values for a difference; the
    // number itself says nothing about the content.
    std::uint64_t change_count() const { return m_changes.load(std::memory_order_acquire); }

    // Runs a job on the worker's thread and waits for it.
    template<typename Result>
    Result call(std::function<Result(Worker&)> job)
    {
        // Must not be called from inside a job: the worker would wait for itself. Result has to be
        // a std::expected with a std::string error, so that a closed clipboard can be reported.
        // The promise is shared because std::function needs a copyable callable.
        auto promise = std::make_shared<std::promise<Result>>();
        auto future = promise->get_future();
        {
            // Checking the flag and queueing under one lock means that a job is either refused or
            // seen by run before it stops.
            std::lock_guard lock(m_jobs_mutex);
            if (m_stopping)
                return Result(std::unexpected(std::string("the clipboard is closed")));
            m_jobs.push_back([promise, job = std::move(job)](Worker& worker) { promise->set_value(job(worker)); });
        }
        wake();
        try {
            return future.get();
        } catch (std::future_error const&) {
            return Result(std::unexpected(std::string("the clipboard is closed")));
        }
    }

    void stop()
    {
        {
            std::lock_guard lock(m_jobs_mutex);
            m_stopping = true;
        }
        wake();
    }

    void run()
    {
        for (;;) {
            std::deque<std::function<void(Worker&)>> jobs;
            bool stopping = false;
            {
                // Jobs and the stop flag are taken together. Once the flag is set no more jobs are
                // accepted, so this batch holds the last ones and nobody is left waiting. The lock
                // is released before the jobs run, so callers can queue more during a slow one.
                std::lock_guard lock(m_jobs_mutex);
                jobs.swap(m_jobs);
                stopping = m_stopping;
            }
            for (auto& job : jobs)
                job(*this);
            if (stopping) {
                hand_off();
                return;
            }
            // Waits for X events or a wake-up. The predicate is never true, so this returns on a
            // new job or after 250 ms at the latest.
            pump(clock::now() + std::chrono::milliseconds(250), [] { return false; }, true);
        }
    }

    std::expected<std::optional<std::string>, std::string> read_text(clock::time_point deadline)
    {
        return read_selection(m_clipboard, deadline);
    }

    // PRIMARY, when the program of `toplevel` owns it.
    std::expected<std::optional<std::string>, std::string> read_primary_of(::Window toplevel, clock::time_point deadline)
    {
        if (!of_program(XGetSelectionOwner(m_connection->display(), m_primary), toplevel))
            return std::optional<std::string>();
        return read_selection(m_primary, deadline);
    }

    bool clipboard_held_by(::Window toplevel)
    {
        return of_program(XGetSelectionOwner(m_connection->display(), m_clipboard), toplevel);
    }

    std::expected<void, std::string> write_text(Atom selection, std::string text)
    {
        Display* display = m_connection->display();
        // Ownership is claimed with a real server time rather than CurrentTime, as serve compares
        // request times with it and TIMESTAMP hands it out.
        auto time = server_time();
        if (!time)
            return std::unexpected(time.error());
        Owned& owned = owned_of(selection);
        owned.text = shell::text::utf8_lossy(text, shell::text::Replacement::PerByte);
        owned.since = *time;
        XSetSelectionOwner(display, selection, m_window, *time);
        m_connection->sync_and_take_error();
        // The server silently ignores a claim older than the last ownership change, so the only
        // proof of success is asking who the owner is now. On failure the text is dropped, which
        // also keeps serve from offering it.
        if (XGetSelectionOwner(display, selection) != m_window) {
            owned.text.reset();
            return std::unexpected(std::string("cannot take the clipboard"));
        }
        return {};
    }
    std::expected<void, std::string> write_text(std::string text) { return write_text(m_clipboard, std::move(text)); }
    std::expected<void, std::string> write_primary(std::string text) { return write_text(m_primary, std::move(text)); }

    std::optional<std::string> own_text()
    {
        // Asks the server instead of trusting m_owned alone: another program may have taken the
        // clipboard while its SelectionClear still sits undispatched.
        if (XGetSelectionOwner(m_connection->display(), m_clipboard) != m_window)
            return std::nullopt;
        return m_owned.text;
    }

    // Asks the clipboard manager to keep our text after we are gone, serving
    // its requests until it answers or the bounded wait ends.
    void hand_off()
    {
        Display* display = m_connection->display();
        if (!m_owned.text || XGetSelectionOwner(display, m_clipboard) != m_window)
            return;
        if (XGetSelectionOwner(display, m_manager) == None)
            return;
        // The property named in a SAVE_TARGETS request lists the formats the manager should fetch.
        // It fetches them through ordinary SelectionRequest events, which the pump below passes to
        // serve; its final SelectionNotify fills m_notify.
        Atom const saved[] = { m_utf8, XA_STRING };
        XChangeProperty(display, m_window, m_property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(saved), int(std::size(saved)));
        m_notify.reset();
        XConvertSelection(display, m_manager, m_save_targets, m_property, m_window, CurrentTime);
        XFlush(display);
        pump(clock::now() + std::chrono::milliseconds(m_limits.hand_off_ms), [&] { return m_notify.has_value(); });
    }

private:
    // What we serve while we own a selection, and since when.
    struct Owned {
        std::optional<std::string> text;
        Time since { CurrentTime };
    };

    // Anything other than PRIMARY maps to the CLIPBOARD record, so callers with an atom from
    // outside must check it themselves, as serve and dispatch do.
    Owned& owned_of(Atom selection) { return selection == m_primary ? m_primary_owned : m_owned; }

    std::expected<std::optional<std::string>, std::string> read_selection(Atom selection, clock::time_point deadline)
    {
        Display* display = m_connection->display();
        ::Window owner = XGetSelectionOwner(display, selection);
        if (owner == None)
            return std::optional<std::string>();
        // Our own text is returned directly, without a conversion through the server.
        if (Owned const& owned = owned_of(selection); owner == m_window && owned.text)
            return std::optional<std::string>(*owned.text);
        // UTF-8 is tried first, and Latin-1 STRING only when the owner refuses it. An owner that
        // does not answer ends the read at once, so the wait is not spent twice. An empty optional
        // means no text was offered, which differs from an empty string.
        for (Atom target : { m_utf8, Atom(XA_STRING) }) {
            auto bytes = convert(selection, target, deadline);
            if (!bytes)
                return std::unexpected(bytes.error());
            if (!*bytes)
                continue;
            std::string text = target == m_utf8 ? shell::text::utf8_lossy(**bytes, shell::text::Replacement::PerByte) : latin1_to_utf8(**bytes);
            return std::optional<std::string>(std::move(text));
        }
        return std::optional<std::string>();
    }

    // Whether the program of the top-level `toplevel` made `owner`: a window
    // inside it, or one of the same client (a hidden owner window).
    bool of_program(::Window owner, ::Window toplevel)
    {
        return owner != None && (inside(owner, toplevel) || same_client(m_connection->display(), owner, toplevel));
    }

    // Whether `window` is `ancestor` or lies inside it.
    bool inside(::Window window, ::Window ancestor)
    {
        Display* display = m_connection->display();
        // Climbs from parent to parent. Reaching a child of the root without a match means the
        // window lies in another top-level; the depth limit bounds the number of round trips.
        for (int depth = 0; window != None && depth < 64; ++depth) {
            if (window == ancestor)
                return true;
            ::Window root = None;
            ::Window parent = None;
            ::Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, window, &root, &parent, &children, &count)) {
                m_connection->sync_and_take_error();
                return false;
            }
            if (children)
                XFree(children);
            if (parent == root)
                return false;
            window = parent;
        }
        return false;
    }

    // One outgoing INCR transfer, found again by requestor and property. It holds its own copy of
    // the converted data, so a new write or a lost selection does not disturb a paste in progress.
    struct Transfer {
        ::Window requestor { None };
        Atom property { None };
        Atom type { None };
        std::string data;
        std::size_t sent { 0 };
        clock::time_point last { clock::now() };
        bool finished { false };
    };

    void wake()
    {
        // Writes add up in the eventfd counter and one read resets it, so several wakes may merge
        // into one. That loses nothing, because run takes the whole queue.
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_wake, &one, sizeof one);
    }

    // Handles events until `done` holds or the deadline passes; answers `done`.
    bool pump(clock::time_point deadline, std::function<bool()> const& done, bool wake_on_job = false)
    {
        Display* display = m_connection->display();
        for (;;) {
            // Drain Xlib's queue before polling: events it has already read from the socket would
            // not make the descriptor readable. XPending also flushes pending requests.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                dispatch(event);
            }
            m_connection->take_error();
            expire_transfers();
            if (done())
                return true;
            auto now = clock::now();
            if (now >= deadline)
                return false;
            auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
            // The remaining time is rounded down to milliseconds, so the added 1 avoids
            // zero-length polls just before the deadline. The 250 ms cap lets idle transfers
            // expire during long waits. Without wake_on_job the wake descriptor is left unread, so
            // a job queued during another job still wakes run later.
            pollfd fds[2] = { { ConnectionNumber(display), POLLIN, 0 }, { m_wake, POLLIN, 0 } };
            ::poll(fds, wake_on_job ? 2 : 1, int(std::min<long long>(wait + 1, 250)));
            if (wake_on_job && (fds[1].revents & POLLIN)) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(m_wake, &count, sizeof count);
                return done();
            }
        }
    }

    void dispatch(XEvent const& event)
    {
        // The extension's event number is only known at run time, so it cannot be a case label
        // below.
        if (event.type == m_fixes_event) {
            auto const& fixes = reinterpret_cast<XFixesSelectionNotifyEvent const&>(event);
            if (fixes.selection == m_clipboard)
                m_changes.fetch_add(1, std::memory_order_acq_rel);
            return;
        }
        switch (event.type) {
        case SelectionNotify:
            if (event.xselection.requestor == m_window)
                m_notify = event.xselection;
            return;
        case SelectionRequest:
            serve(event.xselectionrequest);
            return;
        case SelectionClear:
            // Only the stored text goes; transfers already under way carry their own copy.
            if ((event.xselectionclear.selection == m_clipboard || event.xselectionclear.selection == m_primary)
                && event.xselectionclear.window == m_window)
                owned_of(event.xselectionclear.selection).text.reset();
            return;
        case PropertyNotify:
            if (event.xproperty.window == m_window) {
                if (event.xproperty.atom == m_property && event.xproperty.state == PropertyNewValue)
                    m_property_new = true;
                if (event.xproperty.atom == m_timestamp)
                    m_time_seen = event.xproperty.time;
                return;
            }
            // A deletion on a foreign window is the requestor saying it has consumed the last
            // chunk.
            if (event.xproperty.state == PropertyDelete)
                continue_transfer(event.xproperty.window, event.xproperty.atom);
            return;
        case DestroyNotify:
            m_transfers.remove_if([&](Transfer const& t) { return t.requestor == event.xdestroywindow.window; });
            return;
        default:
            return;
        }
    }

    std::expected<Time, std::string> server_time()
    {
        Display* display = m_connection->display();
        m_time_seen.reset();
        unsigned char nothing = 0;
        // Appending zero bytes changes nothing but still produces a PropertyNotify, whose time is
        // the server's current time. dispatch stores it in m_time_seen.
        XChangeProperty(display, m_window, m_timestamp, XA_INTEGER, 8, PropModeAppend, &nothing, 0);
        XFlush(display);
        if (!pump(clock::now() + std::chrono::milliseconds(m_limits.answer_ms), [&] { return m_time_seen.has_value(); }))
            return std::unexpected(std::string("the X server did not answer"));
        return *m_time_seen;
    }

    // The owner's data in `target`; none when it refuses the conversion. Each
    // answer gets answer_ms, and all of them end by `deadline`.
    std::expected<std::optional<std::string>, std::string> convert(Atom selection, Atom target, clock::time_point deadline)
    {
        auto answer_by = [&] { return std::min(deadline, clock::now() + std::chrono::milliseconds(m_limits.answer_ms)); };
        Display* display = m_connection->display();
        // Clears leftovers of an earlier conversion, so that what is read later belongs to this
        // one. There is a single property, which suffices because jobs run one after another.
        XDeleteProperty(display, m_window, m_property);
        m_notify.reset();
        m_property_new = false;
        XConvertSelection(display, selection, target, m_property, m_window, CurrentTime);
        XFlush(display);
        auto const answered = pump(answer_by(), [&] { return m_notify.has_value(); });
        if (!answered)
            return std::unexpected(std::string("the clipboard owner did not answer"));
        if (m_notify->property == None)
            return std::optional<std::string>();
        Atom type = None;
        // The value that came with the answer has already raised this flag. Left set, it would end
        // the first INCR wait at once, and the still empty property would look like the end of the
        // transfer.
        m_property_new = false;
        // Deleting the property, which take_property does after reading, is also the signal that
        // makes an INCR owner send its first chunk.
        auto data = take_property(type);
        if (!data)
            return std::unexpected(data.error());
        if (type != m_incr)
            return std::optional<std::string>(std::move(*data));
        // INCR: each chunk arrives as a new value; an empty one ends the transfer.
        std::string whole;
        for (;;) {
            auto const arrived = pump(answer_by(), [&] { return m_property_new; });
            if (!arrived)
                return std::unexpected(std::string("the clipboard owner did not answer"));
            m_property_new = false;
            Atom chunk_type = None;
            auto chunk = take_property(chunk_type);
            if (!chunk)
                return std::unexpected(chunk.error());
            if (chunk->empty())
                return std::optional<std::string>(std::move(whole));
            // take_property limits a single chunk; this check limits their sum.
            if (whole.size() + chunk->size() > m_limits.max_text)
                return std::unexpected(std::string("the clipboard text is too large"));
            whole += *chunk;
        }
    }

    // Reads and deletes our property (8-bit data only).
    std::expected<std::string, std::string> take_property(Atom& type)
    {
        Display* display = m_connection->display();
        std::string data;
        long offset = 0;
        for (;;) {
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* bytes = nullptr;
            if (XGetWindowProperty(display, m_window, m_property, offset, long(m_max_chunk / 4), False,
                    AnyPropertyType, &type, &format, &count, &remaining, &bytes) != Success) {
                return std::unexpected(std::string("cannot read the clipboard data"));
            }
            // 32-bit data is only the size an INCR transfer announces; not text.
            if (bytes && format == 8)
                data.append(reinterpret_cast<char const*>(bytes), count);
            if (bytes)
                XFree(bytes);
            if (data.size() > m_limits.max_text) {
                XDeleteProperty(display, m_window, m_property);
                return std::unexpected(std::string("the clipboard text is too large"));
            }
            // The offset counts 32-bit units, whatever the format. A read of 262144 items of 8
            // bits moves it by 262144 * 8 / 32 = 65536.
            offset += long(count * unsigned(format) / 32);
            if (remaining == 0 || count == 0)
                break;
        }
        XDeleteProperty(display, m_window, m_property);
        XFlush(display);
        return data;
    }

    // Tells the requestor how its request ended: the property that now holds the data, or None for
    // a refusal.
    void reply(XSelectionRequestEvent const& request, Atom property)
    {
        XEvent notify {};
        notify.xselection.type = SelectionNotify;
        notify.xselection.display = request.display;
        notify.xselection.requestor = request.requestor;
        notify.xselection.selection = request.selection;
        notify.xselection.target = request.target;
        notify.xselection.property = property;
        notify.xselection.time = request.time;
        XSendEvent(m_connection->display(), request.requestor, False, NoEventMask, &notify);
        XFlush(m_connection->display());
        m_connection->take_error();
    }

    void serve(XSelectionRequestEvent const& request)
    {
        Display* display = m_connection->display();
        // Old clients may leave the property unset; by convention the target's name then serves as
        // the property.
        Atom property = request.property == None ? request.target : request.property;
        bool const known = request.selection == m_clipboard || request.selection == m_primary;
        Owned const& owned = owned_of(request.selection);
        // A request dated before we took the selection was meant for the previous owner and is
        // refused.
        bool const ours = known && request.owner == m_window && owned.text
            && (request.time == CurrentTime || request.time >= owned.since);
        if (!ours)
            return reply(request, None);
        if (request.target == m_targets) {
            Atom const offered[] = { m_targets, m_timestamp, m_utf8, m_text_plain, m_text, XA_STRING };
            XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                reinterpret_cast<unsigned char const*>(offered), int(std::size(offered)));
            // The sync brings back any error from the write, for example when the requestor's
            // window is gone, before success is announced.
            return reply(request, m_connection->sync_and_take_error() ? None : property);
        }
        if (request.target == m_timestamp) {
            // Xlib expects format 32 data as an array of long, even where long has 64 bits.
            long const time = long(owned.since);
            XChangeProperty(display, request.requestor, property, XA_INTEGER, 32, PropModeReplace,
                reinterpret_cast<unsigned char const*>(&time), 1);
            return reply(request, m_connection->sync_and_take_error() ? None : property);
        }
        Atom type = None;
        std::string data;
        if (request.target == m_utf8 || request.target == m_text_plain || request.target == m_text) {
            // TEXT leaves the encoding to the owner, so the reply names the type really used,
            // UTF8_STRING.
            type = request.target == m_text ? m_utf8 : request.target;
            data = *owned.text;
        } else if (request.target == XA_STRING) {
            type = XA_STRING;
            data = utf8_to_latin1(*owned.text);
        } else {
            return reply(request, None);
        }
        if (data.size() <= m_max_chunk) {
            XChangeProperty(display, request.requestor, property, type, 8, PropModeReplace,
                reinterpret_cast<unsigned char const*>(data.data()), int(data.size()));
            return reply(request, m_connection->sync_and_take_error() ? None : property);
        }
        if (m_transfers.size() >= m_limits.max_transfers)
            return reply(request, None);
        // Too large for one request: INCR, one chunk each time the requestor deletes the property.
        XSelectInput(display, request.requestor, PropertyChangeMask | StructureNotifyMask);
        // Event selection comes first, or the deletion that asks for the first chunk could go
        // unseen. The announced value is the total size in bytes.
        long const size = long(data.size());
        XChangeProperty(display, request.requestor, property, m_incr, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(&size), 1);
        if (m_connection->sync_and_take_error())
            return reply(request, None);
        m_transfers.push_back(Transfer { request.requestor, property, type, std::move(data) });
        reply(request, property);
    }

    // Sends the next chunk after a deletion. With 600000 bytes and chunks of 262144, four
    // deletions bring 262144, 262144, 75712 and 0 bytes; the fifth removes the transfer. The empty
    // chunk is what tells the requestor that the data is complete.
    void continue_transfer(::Window requestor, Atom property)
    {
        Display* display = m_connection->display();
        for (auto it = m_transfers.begin(); it != m_transfers.end(); ++it) {
            if (it->requestor != requestor || it->property != property)
                continue;
            if (it->finished) {
                XSelectInput(display, requestor, NoEventMask);
                m_connection->sync_and_take_error();
                m_transfers.erase(it);
                return;
            }
            std::size_t const size = std::min(m_max_chunk, it->data.size() - it->sent);
            XChangeProperty(display, requestor, property, it->type, 8, PropModeReplace,
                reinterpret_cast<unsigned char const*>(it->data.data() + it->sent), int(size));
            it->sent += size;
            it->last = clock::now();
            if (size == 0)
                it->finished = true; // the empty chunk went out; the next delete ends it
            if (m_connection->sync_and_take_error())
                m_transfers.erase(it);
            return;
        }
    }

    // Drops transfers whose requestor has stopped deleting the property, so their data and their
    // place under max_transfers are freed. The clock restarts with each chunk sent.
    void expire_transfers()
    {
        auto const now = clock::now();
        m_transfers.remove_if([&](Transfer const& transfer) {
            return now - transfer.last > std::chrono::milliseconds(m_limits.transfer_idle_ms);
        });
    }

    std::unique_ptr<Connection> m_connection;
    Limits m_limits;
    int m_wake;
    ::Window m_window { None };
    Atom m_clipboard {}, m_primary {}, m_utf8 {}, m_targets {}, m_timestamp {}, m_text {}, m_text_plain {}, m_incr {};
    Atom m_manager {}, m_save_targets {}, m_property {};
    int m_fixes_event { 0 };
    std::size_t m_max_chunk { 0 };
    std::atomic<std::uint64_t> m_changes { 0 };

    Owned m_owned;         // CLIPBOARD
    Owned m_primary_owned; // PRIMARY
    // The latest answer to a conversion of ours; convert and hand_off reset it before asking and
    // then wait for it.
    std::optional<XSelectionEvent> m_notify;
    std::optional<Time> m_time_seen;
    bool m_property_new { false };
    std::list<Transfer> m_transfers;

    std::mutex m_jobs_mutex;
    std::deque<std::function<void(Worker&)>> m_jobs;
    bool m_stopping { false };

public:
    // Public because Clipboard starts and joins it.
    std::thread thread;
};

std::expected<std::unique_ptr<Clipboard>, std::string> Clipboard::start(Limits limits)
{
    auto connection = Connection::open();
    if (!connection)
        return std::unexpected(connection.error());
    int event_base = 0;
    int error_base = 0;
    if (!XFixesQueryExtension((*connection)->display(), &event_base, &error_base))
        return std::unexpected(std::string("the X server has no XFIXES extension"));
    int major = 5;
    int minor = 0;
    // XFIXES wants the client to state its version before using other requests, so this precedes
    // the Worker constructor, which selects selection events.
    XFixesQueryVersion((*connection)->display(), &major, &minor);
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0)
        return std::unexpected(std::string("cannot start the clipboard thread"));
    auto worker = std::make_unique<Worker>(std::move(*connection), limits, wake);
    worker->set_event_base(event_base);
    // The Worker stays at the same address when its unique_ptr moves into the Clipboard, so the
    // thread may keep this pointer until it is joined.
    Worker* raw = worker.get();
    worker->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<Clipboard>(new Clipboard(std::move(worker)));
}

Clipboard::Clipboard(std::unique_ptr<Worker> worker)
    : m_worker(std::move(worker))
{
}

Clipboard::~Clipboard()
{
    // The order matters: the worker must be told to stop, then joined, and only then destroyed
    // with the member. This can block for the queued jobs and the hand-off wait.
    m_worker->stop();
    if (m_worker->thread.joinable())
        m_worker->thread.join();
}

std::uint64_t Clipboard::change_count() const
{
    return m_worker->change_count();
}

std::expected<std::optional<std::string>, std::string> Clipboard::read_text(std::chrono::milliseconds wait)
{
    // From the call on: time spent behind another job counts too.
    auto const deadline = clock::now() + wait;
    return m_worker->call<std::expected<std::optional<std::string>, std::string>>(
        [deadline](Worker& worker) { return worker.read_text(deadline); });
}

std::expected<void, std::string> Clipboard::write_text(std::string text)
{
    return m_worker->call<std::expected<void, std::string>>(
        [text = std::move(text)](Worker& worker) mutable { return worker.write_text(std::move(text)); });
}

std::optional<std::string> Clipboard::own_text()
{
    // The extra std::expected exists only because call needs a way to report a closed clipboard.
    // Here that case and not owning the clipboard both come back as an empty optional.
    auto owned = m_worker->call<std::expected<std::optional<std::string>, std::string>>(
        [](Worker& worker) -> std::expected<std::optional<std::string>, std::string> { return worker.own_text(); });
    return owned ? *owned : std::nullopt;
}

std::expected<std::optional<std::string>, std::string> Clipboard::read_primary_of(unsigned long window, std::chrono::milliseconds wait)
{
    auto const deadline = clock::now() + wait;
    return m_worker->call<std::expected<std::optional<std::string>, std::string>>(
        [window, deadline](Worker& worker) { return worker.read_primary_of(::Window(window), deadline); });
}

std::expected<bool, std::string> Clipboard::held_by(unsigned long window)
{
    return m_worker->call<std::expected<bool, std::string>>(
        [window](Worker& worker) -> std::expected<bool, std::string> { return worker.clipboard_held_by(::Window(window)); });
}

std::expected<void, std::string> Clipboard::write_primary(std::string text)
{
    return m_worker->call<std::expected<void, std::string>>(
        [text = std::move(text)](Worker& worker) mutable { return worker.write_primary(std::move(text)); });
}

void Clipboard::hand_off()
{
    // Fails only once the clipboard is closed, and then its stop handed off already.
    (void)m_worker->call<std::expected<void, std::string>>([](Worker& worker) -> std::expected<void, std::string> {
        worker.hand_off();
        return {};
    });
}

} // namespace shell::desktop::x11
