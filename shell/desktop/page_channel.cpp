// The host's half of the page channel: calls arrive as user messages from the
// web-process extension, which sends them only from the top frame of our
// pages; their texts are parsed in order, a long one off the main loop, and
// each is answered exactly once as the message's reply.
#include "desktop_backend.hpp"
#include "page_channel.hpp"

#include <shell/envelope.hpp>
#include <shell/files.hpp>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stop_token>

namespace shell::desktop {

namespace channel = page_channel;

using ParsedCall = std::expected<CallEnvelope, EnvelopeError>;

// Calls whose texts are waiting to be parsed hold no more than this in all.
constexpr std::size_t k_max_waiting_bytes = 2 * channel::max_call_size;
constexpr std::size_t k_parse_at_once = 4096;

class CallReader : public std::enable_shared_from_this<CallReader> {
public:
    using Done = std::function<void(ParsedCall)>;

    explicit CallReader(std::shared_ptr<MainQueue> queue)
        : m_queue(std::move(queue))
        , m_thread([this](std::stop_token stop) { run(stop); })
    {
    }
    ~CallReader()
    {
        m_thread.request_stop();
        m_thread.join();
        for (auto& item : m_items)
            g_variant_unref(item.text);
    }
    CallReader(CallReader const&) = delete;
    CallReader& operator=(CallReader const&) = delete;

    // Parses the text ("ay") and hands the result to `done` on the main loop,
    // while this reader lives; false when too much is waiting already. A short
    // text with nothing before it is parsed at once (a poll of the pages is
    // a few dozen bytes, not worth two threads' wake-ups); the others on the
    // reader's thread, in the order they came.
    bool read(GVariant* text, Done done)
    {
        std::size_t const size = g_variant_get_size(text);
        if (size <= k_parse_at_once && m_unfinished == 0) {
            gsize length = 0;
            auto const* bytes = static_cast<char const*>(g_variant_get_fixed_array(text, &length, 1));
            done(parse_call_envelope(std::string_view(bytes ? bytes : "", length)));
            return true;
        }
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting_bytes + size > k_max_waiting_bytes)
                return false;
            m_waiting_bytes += size;
            m_items.push_back(Item { g_variant_ref(text), std::move(done) });
        }
        ++m_unfinished;
        m_wake.notify_one();
        return true;
    }

private:
    struct Item {
        GVariant* text;
        Done done;
    };

    void run(std::stop_token stop)
    {
        for (;;) {
            Item item;
            {
                std::unique_lock lock(m_mutex);
                if (!m_wake.wait(lock, stop, [&] { return !m_items.empty(); }))
                    return;
                item = std::move(m_items.front());
                m_items.pop_front();
            }
            gsize size = 0;
            auto const* bytes = static_cast<char const*>(g_variant_get_fixed_array(item.text, &size, 1));
            ParsedCall parsed = parse_call_envelope(std::string_view(bytes ? bytes : "", size));
            g_variant_unref(item.text);
            {
                std::lock_guard lock(m_mutex);
                m_waiting_bytes -= size;
            }
            m_queue->post([reader = weak_from_this(), done = std::move(item.done), parsed = std::move(parsed)]() mutable {
                if (auto alive = reader.lock()) {
                    --alive->m_unfinished;
                    done(std::move(parsed));
                }
            });
        }
    }

    std::shared_ptr<MainQueue> m_queue;
    std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<Item> m_items;
    std::size_t m_waiting_bytes { 0 };
    std::size_t m_unfinished { 0 }; // handed to the thread, not yet done (main loop only)
    std::jthread m_thread; // last: it starts once everything above exists
};

CallReader& DesktopBackend::call_reader()
{
    if (!m_call_reader)
        m_call_reader = std::make_shared<CallReader>(m_queue);
    return *m_call_reader;
}

namespace {

// The message a call came in, until its reply is sent (main thread only).
class PendingCall {
public:
    explicit PendingCall(WebKitUserMessage* message)
        : m_message(WEBKIT_USER_MESSAGE(g_object_ref(message)))
    {
    }
    ~PendingCall() { g_object_unref(m_message); }
    PendingCall(PendingCall const&) = delete;
    PendingCall& operator=(PendingCall const&) = delete;

    void finish(Json const& reply)
    {
        std::string const text = dump_json(reply);
        webkit_user_message_send_reply(
            m_message, webkit_user_message_new(channel::call_message, g_variant_new_string(text.c_str())));
    }

private:
    WebKitUserMessage* m_message;
};

Responder::Sink reply_sink(std::shared_ptr<MainQueue> queue, std::shared_ptr<PendingCall> pending, Json id)
{
    return [queue = std::move(queue), pending = std::move(pending), id = std::move(id)](Reply reply) {
        auto answer = [pending, id, reply = std::move(reply)] {
            guarded_void("ipc reply", [&] { pending->finish(reply_envelope(id, reply)); });
        };
        if (queue->is_main_thread()) {
            answer();
            return;
        }
        queue->post(std::move(answer));
    };
}

void admit_call(DesktopBackend& backend, std::string const& label, WebKitWebView* view,
    std::shared_ptr<PendingCall> const& pending, ParsedCall call)
{
    WindowRecord* record = backend.find(label);
    platform::Host* host = backend.host();
    if (!record || record->view != view || !host)
        return pending->finish(error_envelope(call ? call->id : Json(nullptr), "no window for this web view"));
    if (!call)
        return pending->finish(error_envelope(call.error().id, call.error().text));
    char const* page = webkit_web_view_get_uri(view);
    // The extension sends only from the top frame of our pages; the view must
    // still show one of them.
    bool const local = channel::is_embedded(page);

    Invoke invoke;
    invoke.command = std::move(call->command);
    invoke.payload = std::move(call->payload);
    invoke.duplicate_keys = std::move(call->duplicate_keys);
    invoke.window_label = label;
    invoke.webview_label = label;
    invoke.origin = PageOrigin { local ? OriginKind::Local : OriginKind::Remote, page ? page : "" };
    invoke.responder = Responder(reply_sink(backend.queue(), pending, call->id));
    // From here the responder owns the answer: even a throwing handler answers through it.
    guarded_void("command call", [&] { host->handle_invoke(std::move(invoke)); });
}

void receive_call(WindowRecord& record, WebKitUserMessage* message)
{
    auto pending = std::make_shared<PendingCall>(message);
    GVariant* text = webkit_user_message_get_parameters(message);
    if (!text || !g_variant_is_of_type(text, G_VARIANT_TYPE_BYTESTRING))
        return pending->finish(error_envelope(nullptr, "invalid message: not JSON"));
    if (g_variant_get_size(text) > channel::max_call_size)
        return pending->finish(error_envelope(nullptr, channel::too_large_text));
    DesktopBackend& backend = *record.backend;
    auto done = [&backend, label = record.label, view = record.view, pending](ParsedCall call) {
        guarded_void("ipc call", [&] { admit_call(backend, label, view, pending, std::move(call)); });
    };
    if (!backend.call_reader().read(text, std::move(done)))
        pending->finish(error_envelope(nullptr, "too many calls waiting"));
}

std::string executable_folder()
{
    auto const executable = read_executable_path();
    return executable ? std::filesystem::path(*executable).parent_path().string() : std::string();
}

} // namespace

void load_page_extension(WebKitWebContext* context)
{
    std::string const beside = executable_folder();
    for (char const* folder : { channel::extension_folder, channel::installed_extension_folder }) {
        auto const candidate = std::filesystem::path(beside) / folder;
        std::error_code error;
        if (std::filesystem::exists(candidate / channel::extension_file, error)) {
            webkit_web_context_set_web_extensions_directory(context, candidate.lexically_normal().c_str());
            return;
        }
    }
    // Without it no page can call the core; say so rather than fail quietly.
    std::fprintf(stderr, "desktop backend: %s not found beside %s; pages cannot call the core\n",
        channel::extension_file, beside.c_str());
}

gboolean on_page_message(WebKitWebView*, WebKitUserMessage* message, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    char const* name = webkit_user_message_get_name(message);
    if (g_strcmp0(name, channel::refused_frame_message) == 0) {
        ++record->refused_navigations;
        return TRUE;
    }
    if (g_strcmp0(name, channel::shape_message) == 0) {
        GVariant* shape = webkit_user_message_get_parameters(message);
        bool const text = shape && g_variant_is_of_type(shape, G_VARIANT_TYPE_STRING);
        guarded_void("window shape", [&] { take_page_shape(record, text ? g_variant_get_string(shape, nullptr) : nullptr); });
        return TRUE;
    }
    if (g_strcmp0(name, channel::call_message) != 0)
        return FALSE;
    guarded_void("ipc call", [&] { receive_call(*record, message); });
    return TRUE;
}

} // namespace shell::desktop
