// The Wayland forms of the invocation in a headless KDE Plasma session (run.sh):
// what the session offers, a portal shortcut pressed on KWin's keyboard (and
// another peer's signals that pass for the portal's ignored), the portal's
// keyboard copying from and pasting into mousepad on native
// Wayland, the clipboard through data control (an empty one, a silent owner,
// reads that give up at once, our text told from another owner's, a large
// text of ours) and through our own focused window, and a
// layer-shell overlay that takes the focus and gives it back.
#include <gtest/gtest.h>

#include "active_window.hpp"
#include "key_presser.hpp"

#include "child_process.hpp"

#include "wayland/data_control_clipboard.hpp"
#include "wayland/display_wait.hpp"
#include "wayland/focus_clipboard.hpp"
#include "wayland/global_shortcuts.hpp"
#include "wayland/layer_shell.hpp"
#include "wayland/remote_keyboard.hpp"
#include "wayland/session.hpp"

#include "wlr-data-control-unstable-v1-client.h"

#include <gtk/gtk.h>
#include <linux/input-event-codes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;
namespace wayland = shell::desktop::wayland;
using desktop_test::Child;
using desktop_test::wait_until;
using wayland_test::ActiveWindow;
using wayland_test::KeyPresser;
using Clock = std::chrono::steady_clock;

constexpr char const* k_mousepad_class = "mousepad";

long long ms_between(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

std::size_t open_descriptors()
{
    std::size_t count = 0;
    for ([[maybe_unused]] auto const& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

std::unique_ptr<KeyPresser> presser()
{
    auto opened = KeyPresser::open();
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::move(*opened) : nullptr;
}

std::unique_ptr<wayland::DataControlClipboard> clipboard()
{
    auto started = wayland::DataControlClipboard::start();
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
}

std::unique_ptr<ActiveWindow> active_window()
{
    auto watched = ActiveWindow::watch();
    EXPECT_TRUE(watched) << watched.error();
    return watched ? std::move(*watched) : nullptr;
}

// The remote keyboard, opened.
std::unique_ptr<wayland::RemoteKeyboard> remote_keyboard()
{
    auto connected = wayland::RemoteKeyboard::connect(nullptr);
    EXPECT_TRUE(connected) << connected.error();
    if (!connected)
        return nullptr;
    std::optional<std::expected<void, std::string>> opened;
    auto const start = Clock::now();
    (*connected)->open([&](std::expected<void, std::string> outcome) { opened = std::move(outcome); });
    EXPECT_TRUE(wait_until([&] { return opened.has_value(); }, 30s)) << "the remote-desktop session never opened";
    if (!opened || !*opened) {
        ADD_FAILURE() << (opened ? opened->error() : "no answer");
        return nullptr;
    }
    std::printf("# remote keyboard open after %lld ms\n", ms_between(start, Clock::now()));
    return std::move(*connected);
}

// mousepad on native Wayland with a file of its own, in front.
class Mousepad {
public:
    Mousepad(ActiveWindow& active, std::string text)
        : m_file(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "mousepad.txt")
    {
        std::ofstream(m_file, std::ios::binary | std::ios::trunc) << text;
        auto const reports = active.reports().size();
        m_child.emplace(std::vector<std::string> { "mousepad", "--disable-server", m_file.string() });
        in_front = wait_until([&] { return active.reports().size() > reports && active.current() == k_mousepad_class; }, 30s);
        EXPECT_TRUE(in_front) << "mousepad never came to the front; active: " << active.current();
    }
    ~Mousepad()
    {
        m_child.reset();
        std::filesystem::remove(m_file);
    }

    // Saves (Ctrl+S) until the file holds the text: the keys reach mousepad
    // before a paste's text does, so a save may write the text before it. Each
    // save is tried again once mousepad has written the file without the text
    // (or, a save whose keys were lost, when no write came at all).
    bool saved_text_is(std::function<bool()> const& save, std::string const& expected)
    {
        auto const deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            auto const written_before = last_write();
            if (!save())
                return false;
            wait_until([&] { return read_file(m_file) == expected || last_write() != written_before; }, 10s);
            if (read_file(m_file) == expected)
                return true;
        }
        return false;
    }
    std::string saved() const { return read_file(m_file); }
    std::filesystem::file_time_type last_write() const
    {
        std::error_code error;
        return std::filesystem::last_write_time(m_file, error);
    }

    bool in_front { false };

private:
    std::filesystem::path m_file;
    std::optional<Child> m_child;
};

TEST(WaylandSession, IsTakenForWaylandAndOffersEveryForm)
{
    EXPECT_EQ(wayland::session_kind_from_environment(), wayland::SessionKind::Wayland);
    auto compositor = wayland::compositor_offers(5s);
    ASSERT_TRUE(compositor) << compositor.error();
    EXPECT_TRUE(compositor->data_control);
    EXPECT_TRUE(compositor->layer_shell);
    auto portal = wayland::portal_offers(10s);
    ASSERT_TRUE(portal) << portal.error();
    EXPECT_TRUE(portal->global_shortcuts.has_value());
    EXPECT_TRUE(portal->remote_desktop.has_value());
    EXPECT_TRUE(portal->remote_keyboard);
    std::printf("# GlobalShortcuts v%u, RemoteDesktop v%u\n", portal->global_shortcuts.value_or(0), portal->remote_desktop.value_or(0));
}

// First of the clipboard tests: nothing has been copied in this session yet.
TEST(WaylandClipboard, AnEmptyClipboardReadsAsNoText)
{
    auto board = clipboard();
    ASSERT_TRUE(board);
    auto const start = Clock::now();
    auto read = board->read_text(10s);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::nullopt);
    std::printf("# empty clipboard read in %lld ms\n", ms_between(start, Clock::now()));
    EXPECT_EQ(board->change_count(), 0u);
}

// A client that offers text and never writes it.
class SilentOwner {
public:
    ~SilentOwner()
    {
        for (int fd : m_held)
            ::close(fd);
    }

    std::expected<void, std::string> own()
    {
        auto display = wayland::connect_display();
        if (!display)
            return std::unexpected(display.error());
        m_display = std::move(*display);
        static wl_registry_listener const listener {
            .global = [](void* data, wl_registry* registry, std::uint32_t name, char const* interface, std::uint32_t) {
                auto& self = *static_cast<SilentOwner*>(data);
                if (std::string_view(interface) == zwlr_data_control_manager_v1_interface.name)
                    self.m_manager = static_cast<zwlr_data_control_manager_v1*>(
                        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
                else if (std::string_view(interface) == wl_seat_interface.name && !self.m_seat)
                    self.m_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
            },
            .global_remove = [](void*, wl_registry*, std::uint32_t) {},
        };
        wl_registry_add_listener(wl_display_get_registry(m_display.get()), &listener, this);
        if (auto listed = wayland::roundtrip(m_display.get(), 5s); !listed)
            return listed;
        if (!m_manager || !m_seat)
            return std::unexpected(std::string("no data control or no seat"));
        auto* device = zwlr_data_control_manager_v1_get_data_device(m_manager, m_seat);
        auto* source = zwlr_data_control_manager_v1_create_data_source(m_manager);
        static zwlr_data_control_source_v1_listener const source_listener {
            // The reader's pipe is kept open and never written.
            .send = [](void* data, zwlr_data_control_source_v1*, char const*, std::int32_t fd) {
                static_cast<SilentOwner*>(data)->m_held.push_back(fd);
            },
            .cancelled = [](void*, zwlr_data_control_source_v1*) {},
        };
        zwlr_data_control_source_v1_add_listener(source, &source_listener, this);
        zwlr_data_control_source_v1_offer(source, "text/plain;charset=utf-8");
        zwlr_data_control_device_v1_set_selection(device, source);
        return wayland::roundtrip(m_display.get(), 5s);
    }

    // Serves the connection until a reader's request has come (and leaves it unanswered).
    bool take_request() { return wayland::dispatch_until(m_display.get(), [this] { return !m_held.empty(); }, 30s).has_value(); }

private:
    wayland::DisplayHandle m_display;
    zwlr_data_control_manager_v1* m_manager { nullptr };
    wl_seat* m_seat { nullptr };
    std::vector<int> m_held;
};

TEST(WaylandClipboard, AnOwnerThatNeverWritesEndsTheReadAtItsDeadline)
{
    auto board = clipboard();
    ASSERT_TRUE(board);
    auto const before = board->change_count();
    SilentOwner owner;
    auto owned = owner.own();
    ASSERT_TRUE(owned) << owned.error();
    ASSERT_TRUE(wait_until([&] { return board->change_count() != before; })) << "the silent owner's selection was not seen";
    std::optional<std::expected<std::optional<std::string>, std::string>> read;
    std::thread reader([&] { read = board->read_text(300ms); });
    // The owner's connection is served here, so that the request reaches it.
    EXPECT_TRUE(owner.take_request()) << "the reader's request never reached the owner";
    reader.join();
    ASSERT_FALSE(*read) << "the read returned without the owner's answer";
    EXPECT_NE(read->error().find("did not answer within 300 ms"), std::string::npos) << read->error();
}

// A reader that gives up at once still closes its pipe, made before or after it gave up.
TEST(WaylandClipboard, ReadsThatGiveUpAtOnceLeaveNoDescriptorOpen)
{
    auto board = clipboard();
    ASSERT_TRUE(board);
    ASSERT_TRUE(board->write_text("a text of ours"));
    auto const before = open_descriptors();
    for (int read = 0; read < 200; ++read)
        (void)board->read_text(0ms);
    // Our side of each transfer closes once its reader has gone.
    EXPECT_TRUE(wait_until([&] { return open_descriptors() <= before; }))
        << (long(open_descriptors()) - long(before)) << " descriptors more than before the reads";
}

// Our text is ours from the write until another owner's selection is
// announced: a change seen then is another program's, not our own copy.
TEST(WaylandClipboard, OurTextIsOursUntilAnotherOwnerTakesTheClipboard)
{
    auto board = clipboard();
    auto other = clipboard();
    ASSERT_TRUE(board && other);
    for (std::string const text : { "our answer", "our next answer" }) {
        auto const other_before = other->change_count();
        ASSERT_TRUE(board->write_text(text));
        EXPECT_EQ(board->own_text(), std::optional<std::string>(text));
        ASSERT_TRUE(wait_until([&] { return other->change_count() != other_before; })) << "our selection was not seen";
        EXPECT_EQ(other->own_text(), std::nullopt);
        auto const before = board->change_count();
        ASSERT_TRUE(other->write_text("another program's copy"));
        ASSERT_TRUE(wait_until([&] { return board->change_count() != before; })) << "the other owner's selection was not seen";
        EXPECT_EQ(board->own_text(), std::nullopt);
        EXPECT_EQ(other->own_text(), std::optional<std::string>("another program's copy"));
    }
}

struct ShortcutEvent {
    std::string id;
    wayland::GlobalShortcuts::Edge edge;
    Clock::time_point at;
};

// A portal session that records what it is told.
struct PortalShortcuts {
    PortalShortcuts()
    {
        auto connected = wayland::GlobalShortcuts::connect(
            { .activation = [this](std::string const& id, wayland::GlobalShortcuts::Edge edge,
                                std::uint64_t) { events.push_back({ id, edge, Clock::now() }); },
                .triggers_changed = nullptr,
                .closed = nullptr },
            "morvantix_test");
        EXPECT_TRUE(connected) << connected.error();
        if (connected)
            session = std::move(*connected);
    }

    std::expected<void, std::string> open(std::vector<wayland::GlobalShortcuts::Shortcut> shortcuts)
    {
        std::optional<std::expected<void, std::string>> opened;
        auto const start = Clock::now();
        session->open(std::move(shortcuts), [&](std::expected<void, std::string> outcome) { opened = std::move(outcome); });
        if (!wait_until([&] { return opened.has_value(); }, 30s))
            return std::unexpected(std::string("the session never opened"));
        std::printf("# shortcuts session open after %lld ms\n", ms_between(start, Clock::now()));
        return *opened;
    }

    std::unique_ptr<wayland::GlobalShortcuts> session;
    std::vector<ShortcutEvent> events;
};

using Edge = wayland::GlobalShortcuts::Edge;

TEST(WaylandShortcuts, APressIsActivatedAndItsReleaseDeactivated)
{
    PortalShortcuts portal;
    ASSERT_TRUE(portal.session);
    auto opened = portal.open({ { "open-prompt", "Open the prompt window", "CTRL+SHIFT+K" },
        { "clipboard", "Open the prompt window with the clipboard", "CTRL+ALT+J" } });
    ASSERT_TRUE(opened) << opened.error();
    for (auto const& [id, trigger] : portal.session->triggers())
        std::printf("# trigger of %s: \"%s\"\n", id.c_str(), trigger.c_str());
    EXPECT_FALSE(portal.session->triggers().at("open-prompt").empty());
    EXPECT_FALSE(portal.session->triggers().at("clipboard").empty());

    auto keys = presser();
    ASSERT_TRUE(keys);
    std::vector<long long> activated_ms;
    std::vector<long long> deactivated_ms;
    for (int round = 0; round < 5; ++round) {
        portal.events.clear();
        auto const down = Clock::now();
        ASSERT_TRUE(keys->down("ctrl+shift+k"));
        ASSERT_TRUE(wait_until([&] { return !portal.events.empty(); })) << "no Activated";
        auto const up = Clock::now();
        ASSERT_TRUE(keys->up("ctrl+shift+k"));
        ASSERT_TRUE(wait_until([&] { return portal.events.size() == 2; })) << "no Deactivated";
        EXPECT_EQ(portal.events[0].id, "open-prompt");
        EXPECT_EQ(portal.events[0].edge, Edge::Activated);
        EXPECT_EQ(portal.events[1].id, "open-prompt");
        EXPECT_EQ(portal.events[1].edge, Edge::Deactivated);
        activated_ms.push_back(ms_between(down, portal.events[0].at));
        deactivated_ms.push_back(ms_between(up, portal.events[1].at));
    }
    std::printf("# key down to Activated (ms):");
    for (auto ms : activated_ms)
        std::printf(" %lld", ms);
    std::printf("\n# key up to Deactivated (ms):");
    for (auto ms : deactivated_ms)
        std::printf(" %lld", ms);
    std::printf("\n");
}

// Pressed and released; what the portal reported for it, by id.
std::vector<std::string> reported_after(PortalShortcuts& portal, KeyPresser& keys, std::vector<std::string> const& combinations,
    std::string const& last_id)
{
    portal.events.clear();
    for (auto const& combination : combinations)
        EXPECT_TRUE(keys.press(combination));
    // The last combination is one of the session's: once its release is in, every earlier one is too.
    EXPECT_TRUE(wait_until([&] {
        return !portal.events.empty() && portal.events.back().id == last_id && portal.events.back().edge == Edge::Deactivated;
    })) << "the session's own shortcut was not reported";
    std::vector<std::string> ids;
    for (auto const& event : portal.events) {
        if (event.edge == Edge::Activated)
            ids.push_back(event.id);
    }
    return ids;
}

// Another peer on the bus, which may send anything to anyone.
class OtherPeer {
public:
    OtherPeer()
    {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (address)
            m_connection = g_dbus_connection_new_for_address_sync(address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
        g_free(address);
    }
    ~OtherPeer()
    {
        if (m_connection)
            g_object_unref(m_connection);
    }
    explicit operator bool() const { return m_connection != nullptr; }

    // Sent to `to` as the portal would send it; returns once `to` has it.
    bool send(char const* to, char const* path, char const* interface, char const* member, GVariant* parameters)
    {
        if (!g_dbus_connection_emit_signal(m_connection, to, path, interface, member, parameters, nullptr))
            return false;
        // The bus keeps one sender's messages in order: the answer comes after the signal was delivered.
        GVariant* reply = g_dbus_connection_call_sync(m_connection, to, "/", "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
        return reply != nullptr;
    }

private:
    GDBusConnection* m_connection { nullptr };
};

TEST(WaylandShortcuts, AnotherPeerCannotPassForThePortal)
{
    PortalShortcuts portal;
    ASSERT_TRUE(portal.session);
    ASSERT_TRUE(portal.open({ { "open-prompt", "Open the prompt window", "CTRL+SHIFT+K" } }));
    auto keys = presser();
    OtherPeer forger;
    ASSERT_TRUE(keys && forger);

    auto bus = wayland::session_bus();
    ASSERT_TRUE(bus) << bus.error();
    std::string const ours = g_dbus_connection_get_unique_name(*bus);
    auto const session = "/org/freedesktop/portal/desktop/session/" + wayland::sender_path_part(*bus) + "/morvantix_test";
    g_object_unref(*bus);
    portal.events.clear();
    GVariantBuilder none;
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    ASSERT_TRUE(forger.send(ours.c_str(), wayland::k_portal_object_path, "org.freedesktop.portal.GlobalShortcuts", "Activated",
        g_variant_new("(osta{sv})", session.c_str(), "open-prompt", guint64(1), &none)));
    g_variant_builder_init(&none, G_VARIANT_TYPE_VARDICT);
    ASSERT_TRUE(forger.send(ours.c_str(), session.c_str(), "org.freedesktop.portal.Session", "Closed", g_variant_new("(a{sv})", &none)));

    // What the real portal reports comes after what was forged: once it is in, the forged signals have been handled.
    EXPECT_EQ(reported_after(portal, *keys, { "ctrl+shift+k" }, "open-prompt"), (std::vector<std::string> { "open-prompt" }));
    EXPECT_EQ(portal.events.size(), 2u);
    EXPECT_TRUE(portal.session->is_open());
}

TEST(WaylandShortcuts, ARenewalBindsTheNewListAndReportsTheTriggersInForce)
{
    PortalShortcuts portal;
    ASSERT_TRUE(portal.session);
    auto keys = presser();
    ASSERT_TRUE(keys);
    ASSERT_TRUE(portal.open({ { "open-prompt", "Open the prompt window", "CTRL+SHIFT+K" } }));

    // The desktop keeps the trigger it has for a shortcut it knows, whatever is asked.
    auto renewed = portal.open({ { "open-prompt", "Open the prompt window", "CTRL+ALT+P" },
        { "prompt-7", "Run the prompt Fix grammar", "CTRL+ALT+L" } });
    ASSERT_TRUE(renewed) << renewed.error();
    ASSERT_TRUE(portal.session->is_open());
    for (auto const& [id, trigger] : portal.session->triggers())
        std::printf("# after the renewal, trigger of %s: \"%s\"\n", id.c_str(), trigger.c_str());
    EXPECT_EQ(portal.session->triggers().at("open-prompt"), "Ctrl+Shift+K");
    EXPECT_EQ(portal.session->triggers().at("prompt-7"), "Ctrl+Alt+L");
    EXPECT_EQ(reported_after(portal, *keys, { "ctrl+alt+p", "ctrl+shift+k", "ctrl+alt+l" }, "prompt-7"),
        (std::vector<std::string> { "open-prompt", "prompt-7" }));

    // A shortcut left out is no longer reported.
    ASSERT_TRUE(portal.open({ { "prompt-7", "Run the prompt Fix grammar", "CTRL+ALT+L" } }));
    EXPECT_FALSE(portal.session->triggers().contains("open-prompt"));
    EXPECT_EQ(reported_after(portal, *keys, { "ctrl+shift+k", "ctrl+alt+l" }, "prompt-7"), (std::vector<std::string> { "prompt-7" }));
}

TEST(WaylandKeyboard, ItsCopyPutsMousepadsSelectionOnTheClipboard)
{
    auto active = active_window();
    auto board = clipboard();
    auto keyboard = remote_keyboard();
    auto keys = presser();
    ASSERT_TRUE(active && board && keyboard && keys);
    Mousepad pad(*active, "the quick brown fox");
    ASSERT_TRUE(pad.in_front);
    ASSERT_TRUE(keys->press("ctrl+a"));

    for (int round = 0; round < 3; ++round) {
        auto const before = board->change_count();
        auto const start = Clock::now();
        auto sent = keyboard->send(wayland::RemoteKeyboard::Chord::Copy);
        ASSERT_TRUE(sent) << sent.error();
        auto const keys_sent = Clock::now();
        ASSERT_TRUE(wait_until([&] { return board->change_count() != before; })) << "mousepad did not take the clipboard";
        auto const seen = Clock::now();
        auto copied = board->read_text(10s);
        auto const read = Clock::now();
        ASSERT_TRUE(copied) << copied.error();
        EXPECT_EQ(*copied, std::optional<std::string>("the quick brown fox"));
        std::printf("# Ctrl+C sent in %lld ms, change seen %lld ms later, text read in %lld ms\n", ms_between(start, keys_sent),
            ms_between(keys_sent, seen), ms_between(seen, read));
    }
    EXPECT_TRUE(keyboard->is_open());
}

TEST(WaylandKeyboard, OurTextIsPastedIntoMousepad)
{
    auto active = active_window();
    auto board = clipboard();
    auto keyboard = remote_keyboard();
    auto keys = presser();
    ASSERT_TRUE(active && board && keyboard && keys);
    Mousepad pad(*active, "the text before");
    ASSERT_TRUE(pad.in_front);

    struct Case {
        wayland::RemoteKeyboard::Chord chord;
        std::string text;
    };
    for (auto const& [chord, text] : { Case { wayland::RemoteKeyboard::Chord::Paste, "the answer" },
             Case { wayland::RemoteKeyboard::Chord::ShiftInsert, "another answer" } }) {
        auto const before = board->change_count();
        auto written = board->write_text(text);
        ASSERT_TRUE(written) << written.error();
        EXPECT_NE(board->change_count(), before) << "our own selection was not counted";
        ASSERT_TRUE(keys->press("ctrl+a"));
        auto sent = keyboard->send(chord);
        ASSERT_TRUE(sent) << sent.error();
        // Saved through the portal too: keys of the test's own keyboard could
        // overtake the chord's last ones (a Shift still down makes Ctrl+S Save As).
        auto save = [&] { return keyboard->send_keys({ KEY_LEFTCTRL, KEY_S }).has_value(); };
        EXPECT_TRUE(pad.saved_text_is(save, text)) << "mousepad saved: " << pad.saved();
    }
}

TEST(WaylandClipboard, ALargeTextOfOursIsServedWhole)
{
    auto board = clipboard();
    ASSERT_TRUE(board);
    std::string text;
    for (int line = 0; text.size() < (3u << 20); ++line)
        text += "line " + std::to_string(line) + ": gr\u00fc\u00dfe aus dem Wayland-Klemmbrett\n";
    ASSERT_TRUE(board->write_text(text));
    auto const start = Clock::now();
    auto read = board->read_text(10s);
    ASSERT_TRUE(read) << read.error();
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(read->value().size(), text.size());
    EXPECT_TRUE(read->value() == text);
    std::printf("# %zu bytes of our own read back in %lld ms\n", text.size(), ms_between(start, Clock::now()));
}

// Runs on the thread of the test's main loop, as the backend's queue does.
void post_to_main(std::function<void()> fn)
{
    g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
    }, new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A call made off the main thread, the main loop served until it answers.
template<typename Fn>
auto off_main(Fn fn) -> std::invoke_result_t<Fn>
{
    auto answer = std::async(std::launch::async, std::move(fn));
    EXPECT_TRUE(wait_until([&] { return answer.wait_for(0ms) == std::future_status::ready; }, 20s));
    return answer.get();
}

// Where the compositor offers no data control (GNOME), the clipboard goes
// through our own window: nothing while none of ours is shown, the other
// program's text and our own once one has the focus.
TEST(WaylandClipboard, ThroughOurWindowOnceItHasTheFocus)
{
    auto other = clipboard(); // stands in for another program's copy, and reads what we write
    ASSERT_TRUE(other);
    ASSERT_TRUE(other->write_text("another program's copy"));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 100);
    wayland::FocusClipboard ours(post_to_main, [window] {
        if (gtk_window_is_active(GTK_WINDOW(window)))
            return wayland::FocusClipboard::Focus::Ours;
        return gtk_widget_get_visible(window) ? wayland::FocusClipboard::Focus::Awaited : wayland::FocusClipboard::Focus::Elsewhere;
    });

    auto hidden = off_main([&] { return ours.read_text(5s); });
    // Refused at once for what it is, not after waiting for a focus that cannot come.
    ASSERT_FALSE(hidden) << "read with no window of ours shown";
    EXPECT_NE(hidden.error().find("none of ours is shown"), std::string::npos) << hidden.error();

    gtk_widget_show_all(window);
    auto const shown = Clock::now();
    auto read = off_main([&] { return ours.read_text(10s); });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::optional<std::string>("another program's copy"));
    std::printf("# read through our window %lld ms after showing it\n", ms_between(shown, Clock::now()));
    // The copy made while our window had no focus is announced once it has: the invocation's late copy sees it.
    EXPECT_GT(ours.change_count(), 0u);

    auto const seen = ours.change_count();
    auto const theirs_seen = other->change_count();
    auto written = off_main([&] { return ours.write_text("our answer"); });
    ASSERT_TRUE(written) << written.error();
    // Once the other program has been told of our selection, it reads our text,
    // served from the main loop: off that thread.
    ASSERT_TRUE(wait_until([&] { return other->change_count() > theirs_seen; })) << "the other program was never told";
    auto theirs = off_main([&] { return other->read_text(5s); });
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_EQ(*theirs, std::optional<std::string>("our answer"));
    EXPECT_TRUE(wait_until([&] { return ours.change_count() > seen; })) << "our own write moved no counter";
    // Ours until another program takes the clipboard: our own copy is told from theirs.
    EXPECT_EQ(ours.own_text(), std::optional<std::string>("our answer"));
    ASSERT_TRUE(other->write_text("another program's next copy"));
    EXPECT_TRUE(wait_until([&] { return !ours.own_text(); })) << "our text still counts as the clipboard's";
    gtk_widget_destroy(window);
}

TEST(WaylandOverlay, TakesTheFocusAndKWinGivesItBackWhenItHides)
{
    auto active = active_window();
    auto keys = presser();
    ASSERT_TRUE(active && keys);
    Mousepad pad(*active, "");
    ASSERT_TRUE(pad.in_front);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* label = gtk_label_new("an overlay of ours");
    gtk_widget_set_size_request(label, 400, 120);
    gtk_container_add(GTK_CONTAINER(window), label);
    int keys_in = 0;
    g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer count) {
        ++*static_cast<int*>(count);
        return FALSE;
    }), &keys_in);
    auto form = wayland::make_overlay(GTK_WINDOW(window), "morvantix-test", wayland::OverlayKeyboard::Exclusive);
    ASSERT_TRUE(form) << form.error();
    EXPECT_EQ(*form, wayland::WindowForm::LayerOverlay);

    auto const shown = Clock::now();
    gtk_widget_show_all(window);
    ASSERT_TRUE(wait_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); })) << "the overlay never had the focus";
    std::printf("# overlay active %lld ms after showing\n", ms_between(shown, Clock::now()));
    ASSERT_TRUE(keys->press("x"));
    EXPECT_TRUE(wait_until([&] { return keys_in > 0; })) << "the key went elsewhere";
    auto reports = active->reports().size();

    auto const hidden = Clock::now();
    gtk_widget_hide(window);
    ASSERT_TRUE(wait_until([&] { return active->reports().size() > reports && active->current() == k_mousepad_class; }));
    std::printf("# mousepad active again %lld ms after hiding\n", ms_between(hidden, Clock::now()));
    ASSERT_TRUE(keys->press("y"));
    EXPECT_TRUE(pad.saved_text_is([&] { return keys->press("ctrl+s").has_value(); }, "y")) << "mousepad saved: " << pad.saved();
    gtk_widget_destroy(window);
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
