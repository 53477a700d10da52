/*
 * Carries clipboard calls from other threads to GTK's main thread and waits there for their
 * results. A read or write first asks for the focus until it is ours, then posts the GTK call,
 * with one deadline covering both steps. The caller blocks on a future that the main thread
 * fulfils, so neither may be called on the main thread. What we own is kept in a mutex-guarded
 * Own, shared with the data GTK holds, and owner changes are counted in an atomic.
 */
#include "focus_clipboard.hpp"

#include <future>
#include <thread>

namespace shell::desktop::wayland {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr auto k_write_wait = milliseconds(2000);
constexpr auto k_focus_look = milliseconds(10);

using TextAnswer = std::promise<std::optional<std::string>>;

void on_owner_change(GtkClipboard*, GdkEvent*, gpointer data)
{
    ++*static_cast<std::atomic<std::uint64_t>*>(data);
}

void on_text(GtkClipboard*, gchar const* text, gpointer data)
{
    // Owned by the request: freed here once GTK has answered, whether or not the reader still waits.
    std::unique_ptr<std::shared_ptr<TextAnswer>> answer(static_cast<std::shared_ptr<TextAnswer>*>(data));
    (*answer)->set_value(text ? std::optional<std::string>(text) : std::nullopt);
}

// One write of ours as GTK serves it: GTK lets go of it when another owner
// takes the clipboard or our next write replaces it.
struct Served {
    // Shared, so that GTK can still let go of a write after the FocusClipboard itself is gone.
    std::shared_ptr<FocusClipboard::Own> own;
    std::uint64_t serial;
    std::string text;
};

void serve_text(GtkClipboard*, GtkSelectionData* data, guint, gpointer served)
{
    auto const& text = static_cast<Served*>(served)->text;
    gtk_selection_data_set_text(data, text.data(), gint(text.size()));
}

// The serial tells a replaced write from a lost clipboard. If write 2 replaces write 1, Own
// already says 2 when GTK lets go of 1, so the new text stays; if another owner takes over from 2,
// the serials match and the text is cleared.
void let_go(GtkClipboard*, gpointer data)
{
    std::unique_ptr<Served> served(static_cast<Served*>(data));
    std::lock_guard lock(served->own->mutex);
    if (served->own->serial == served->serial)
        served->own->text.reset();
}

} // namespace

FocusClipboard::FocusClipboard(Post post, std::function<Focus()> focus)
    : m_post(std::move(post))
    , m_focus(std::move(focus))
    , m_clipboard(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD))
{
    m_handler = g_signal_connect(m_clipboard, "owner-change", G_CALLBACK(on_owner_change), m_changes.get());
}

FocusClipboard::~FocusClipboard()
{
    if (m_handler)
        g_signal_handler_disconnect(m_clipboard, m_handler);
}

// Runs `fn` on the main thread; nullopt means the time ran out. The posted function is not
// withdrawn then and may still run later, so the promise is shared with it and outlives this call.
template<typename T>
std::optional<T> FocusClipboard::on_main(std::function<T()> fn, Clock::time_point until)
{
    auto promise = std::make_shared<std::promise<T>>();
    auto answer = promise->get_future();
    m_post([promise, fn = std::move(fn)] { promise->set_value(fn()); });
    if (answer.wait_until(until) != std::future_status::ready)
        return std::nullopt;
    return answer.get();
}

// Awaited is the one answer that leads to another look. The deadline belongs to the whole
// operation: 1500 ms spent here out of 2000 leave 500 for the clipboard itself.
std::expected<void, std::string> FocusClipboard::await_focus(Clock::time_point until)
{
    for (;;) {
        auto focus = on_main<Focus>([this] { return m_focus(); }, until);
        if (!focus)
            break;
        if (*focus == Focus::Ours)
            return {};
        if (*focus == Focus::Elsewhere)
            return std::unexpected(std::string("the clipboard is read through our window, and none of ours is shown"));
        if (Clock::now() >= until)
            break;
        std::this_thread::sleep_for(k_focus_look);
    }
    return std::unexpected(std::string("our window did not get the focus in time to reach the clipboard"));
}

std::expected<std::optional<std::string>, std::string> FocusClipboard::read_text(milliseconds wait)
{
    auto const until = Clock::now() + wait;
    if (auto focused = await_focus(until); !focused)
        return std::unexpected(focused.error());
    auto promise = std::make_shared<TextAnswer>();
    auto answer = promise->get_future();
    m_post([clipboard = m_clipboard, promise] {
        gtk_clipboard_request_text(clipboard, on_text, new std::shared_ptr<TextAnswer>(promise));
    });
    if (answer.wait_until(until) != std::future_status::ready)
        return std::unexpected(std::string("the clipboard's owner did not answer in time"));
    return answer.get();
}

std::expected<void, std::string> FocusClipboard::write_text(std::string text)
{
    auto const until = Clock::now() + k_write_wait;
    if (auto focused = await_focus(until); !focused)
        return std::unexpected(focused.error());
    // Taken before the write is posted, so an announcement that arrives before we start waiting is
    // still noticed.
    auto const before = change_count();
    auto written = on_main<bool>(
        [clipboard = m_clipboard, own = m_own, text = std::move(text)]() mutable {
            auto served = std::make_unique<Served>(Served { own, 0, text });
            {
                // Own is updated before GTK is called, because GTK lets go of our previous write
                // during that call and let_go must already see the newer serial. The lock ends
                // with this block, since let_go takes the same mutex and would otherwise deadlock.
                std::lock_guard lock(own->mutex);
                served->serial = ++own->serial;
                own->text = std::move(text);
            }
            // Served as gtk_clipboard_set_text serves it (UTF-8 and the text targets), and kept by GTK.
            GtkTargetList* list = gtk_target_list_new(nullptr, 0);
            gtk_target_list_add_text_targets(list, 0);
            int count = 0;
            GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
            gtk_target_list_unref(list);
            bool const set = gtk_clipboard_set_with_data(clipboard, targets, guint(count), serve_text, let_go, served.get());
            gtk_target_table_free(targets, count);
            // Once set, GTK owns the Served and frees it through let_go. When it refuses, it calls
            // neither callback, so let_go is called here to free it and clear the text just
            // recorded.
            if (set)
                served.release();
            else
                let_go(clipboard, served.release());
            return set;
        },
        until);
    if (!written)
        return std::unexpected(std::string("the clipboard was not written in time"));
    if (!*written)
        return std::unexpected(std::string("GTK did not take the clipboard"));
    // Until the compositor announces our selection back to us, a reader may
    // still be handed the one before, or our source half set up. The text is
    // ours either way: the wait is bounded, and its end is no failure.
    while (change_count() == before && Clock::now() < until)
        std::this_thread::sleep_for(k_focus_look);
    return {};
}

std::optional<std::string> FocusClipboard::own_text() const
{
    std::lock_guard lock(m_own->mutex);
    return m_own->text;
}

} // namespace shell::desktop::wayland
