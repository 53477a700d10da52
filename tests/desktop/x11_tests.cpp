// The desktop functions against a real X server, window manager and session
// bus (run.sh): simulated keys into a GTK text view of our own, its selection
// copied and a new text pasted, the focus remembered and restored, the
// clipboard in both directions (INCR included), with a silent owner and handed
// to a clipboard manager double, key grabs pressed for real and refused when
// another program holds them, and the Secret Service round trip against
// gnome-keyring.
#include <gtest/gtest.h>

#include "secret_store.hpp"
#include "x11_clipboard.hpp"
#include "x11_hotkeys.hpp"
#include "x11_input.hpp"

#include "child_process.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace x11 = shell::desktop::x11;
using Modifier = shell::platform::InputSimulator::Modifier;

std::string g_text_app;
std::string g_clipboard_manager;

using desktop_test::Child;
using desktop_test::wait_until;

// A freshly started application's first keystrokes, keymap reload and first
// frame wait for the bound of a stuck program too (child_process.hpp).
constexpr auto stuck = desktop_test::k_stuck;

// The standard output of a short command.
std::string output_of(std::string const& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[65536];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, got);
    pclose(pipe);
    return out;
}

// A text application that is on screen, has the focus, and its window id.
struct TextApp {
    explicit TextApp(std::string text)
        : child({ g_text_app, std::move(text) })
    {
        auto id = child.wait_for("window ", stuck);
        EXPECT_TRUE(id);
        window = id ? std::stoll(*id) : 0;
    }
    Child child;
    std::int64_t window { 0 };
};

std::shared_ptr<x11::Input> input()
{
    auto opened = x11::Input::open();
    EXPECT_TRUE(opened) << opened.error();
    return opened ? *opened : nullptr;
}

bool has_focus(x11::Input& keys, std::int64_t window)
{
    auto foreground = keys.foreground_window();
    return foreground && *foreground == window;
}

// The window manager names the application's window active as soon as the X
// focus is on it, before the application has heard of it; keys it reads
// before its own focus-in event are lost. Keystrokes wait for both.
testing::AssertionResult ready_for_keys(x11::Input& keys, TextApp const& app)
{
    if (!wait_until([&] { return has_focus(keys, app.window); }, stuck))
        return testing::AssertionFailure() << "the application never had the focus";
    if (!app.child.wait_for("focused", stuck))
        return testing::AssertionFailure() << "the application never heard it had the focus";
    return testing::AssertionSuccess();
}

std::expected<void, std::string> send_control(shell::platform::InputSimulator& simulator, char32_t letter)
{
    for (auto modifier : { Modifier::Alt, Modifier::Control, Modifier::Shift }) {
        if (auto released = simulator.release(modifier); !released)
            return released;
    }
    if (auto pressed = simulator.press(Modifier::Control); !pressed)
        return pressed;
    if (auto clicked = simulator.click_character(letter); !clicked)
        return clicked;
    return simulator.release(Modifier::Control);
}

// The application's copy, as the application tells it and then as our
// clipboard hears of it: a keystroke that never reached its key bindings is
// told apart from a clipboard that missed the change.
testing::AssertionResult copied_into(TextApp const& app, x11::Clipboard const& clipboard, std::uint64_t before)
{
    if (!app.child.wait_for("copy took ", stuck))
        return testing::AssertionFailure() << "the application never copied";
    if (!wait_until([&] { return clipboard.change_count() != before; }, stuck))
        return testing::AssertionFailure() << "the application copied, but the clipboard never changed hands";
    return testing::AssertionSuccess();
}

TEST(DesktopInput, CopiesTheSelectionAndPastesANewTextIntoTheApplication)
{
    auto clipboard = x11::Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    auto keys = input();
    TextApp app("the quick brown fox");
    ASSERT_TRUE(ready_for_keys(*keys, app));

    auto simulator = keys->simulator();
    ASSERT_TRUE(simulator);
    auto const before = (*clipboard)->change_count();
    ASSERT_TRUE(send_control(**simulator, U'c'));
    ASSERT_TRUE(copied_into(app, **clipboard, before));
    auto copied = (*clipboard)->read_text(1s);
    ASSERT_TRUE(copied) << copied.error();
    EXPECT_EQ(*copied, std::optional<std::string>("the quick brown fox"));

    ASSERT_TRUE((*clipboard)->write_text("a new text"));
    ASSERT_TRUE(send_control(**simulator, U'v'));
    EXPECT_TRUE(wait_until([&] { return app.child.last("text ") == "a new text"; }, stuck))
        << "the application holds: " << app.child.last("text ").value_or("(no change)");

    // A character no key of the layout types goes out through a keycode no key sends.
    ASSERT_TRUE((*simulator)->click_character(U'\u4e2d'));
    EXPECT_TRUE(wait_until([&] { return app.child.last("text ") == "a new text\u4e2d"; }, stuck))
        << "the application holds: " << app.child.last("text ").value_or("(no change)");
}

// Keycodes whose first level types the keysym in some group.
int keys_typing(Display* display, KeySym sym)
{
    XkbDescPtr keyboard = XkbGetMap(display, XkbKeySymsMask, XkbUseCoreKbd);
    int count = 0;
    for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        for (int group = 0; group < XkbKeyNumGroups(keyboard, code); ++group) {
            if (XkbKeySymEntry(keyboard, code, 0, group) == sym) {
                ++count;
                break;
            }
        }
    }
    XkbFreeKeyboard(keyboard, 0, True);
    return count;
}

int group_in_use(Display* display)
{
    XkbStateRec state {};
    XkbGetState(display, XkbUseCoreKbd, &state);
    return state.group;
}

// The US layout, its one group in use, back when the scope ends however the
// test in it ended: the tests after it press keys by their US names.
class UsLayoutAfterwards {
public:
    explicit UsLayoutAfterwards(Display* display)
        : m_display(display)
    {
    }
    UsLayoutAfterwards(UsLayoutAfterwards const&) = delete;
    UsLayoutAfterwards& operator=(UsLayoutAfterwards const&) = delete;
    ~UsLayoutAfterwards()
    {
        EXPECT_EQ(std::system("setxkbmap us"), 0);
        XkbLockGroup(m_display, XkbUseCoreKbd, 0);
        XSync(m_display, False);
        EXPECT_TRUE(wait_until([&] { return group_in_use(m_display) == 0; }, stuck));
    }

private:
    Display* m_display;
};

// Layouts whose letters are not Latin: Control+C and Control+V still copy and
// paste, and the layout group the user had stays in use.
TEST(DesktopInput, CopyAndPasteWorkOnLayoutsWithoutLatinLetters)
{
    auto clipboard = x11::Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    auto keys = input();
    auto watcher = x11::Connection::open();
    ASSERT_TRUE(watcher);
    Display* display = (*watcher)->display();
    UsLayoutAfterwards const restored(display);
    struct Case {
        char const* name;
        char const* layouts;
        int group; // in use during the keystrokes
    };
    for (auto const& [name, layouts, group] : { Case { "Russian", "ru", 0 }, Case { "Greek", "gr", 0 },
             Case { "Ukrainian", "ua", 0 }, Case { "Hebrew", "il", 0 }, Case { "US and Russian, Russian in use", "us,ru", 1 } }) {
        SCOPED_TRACE(name);
        ASSERT_EQ(std::system((std::string("setxkbmap ") + layouts).c_str()), 0);
        XkbLockGroup(display, XkbUseCoreKbd, unsigned(group));
        XSync(display, False);
        ASSERT_TRUE(wait_until([&] { return group_in_use(display) == group; }, stuck));
        TextApp app(std::string("selected on ") + layouts);
        ASSERT_TRUE(ready_for_keys(*keys, app));
        auto simulator = keys->simulator();
        ASSERT_TRUE(simulator);

        auto const before = (*clipboard)->change_count();
        auto copied = send_control(**simulator, U'c');
        ASSERT_TRUE(copied) << copied.error();
        ASSERT_TRUE(copied_into(app, **clipboard, before));
        EXPECT_EQ((*clipboard)->read_text(1s).value_or(std::nullopt), std::optional<std::string>(std::string("selected on ") + layouts));

        ASSERT_TRUE((*clipboard)->write_text("pasted"));
        auto pasted = send_control(**simulator, U'v');
        ASSERT_TRUE(pasted) << pasted.error();
        EXPECT_TRUE(wait_until([&] { return app.child.last("text ") == "pasted"; }, stuck))
            << "the application holds: " << app.child.last("text ").value_or("(no change)");
        EXPECT_EQ(group_in_use(display), group);
        // One key types "c": the layout's own in another group, else the one
        // given the letter, once, whatever the number of keystrokes.
        ASSERT_TRUE(send_control(**simulator, U'c'));
        EXPECT_EQ(keys_typing(display, XK_c), 1);
    }
}

TEST(DesktopFocus, RestoresTheRememberedWindowAndTellsAGoneOneFromARefusal)
{
    using Kind = shell::ActivationFailure::Kind;
    auto keys = input();
    auto first = std::make_unique<TextApp>("first");
    ASSERT_TRUE(wait_until([&] { return has_focus(*keys, first->window); }));
    TextApp second("second");
    ASSERT_TRUE(wait_until([&] { return has_focus(*keys, second.window); }));

    auto restored = keys->activate_window(first->window, 0);
    ASSERT_TRUE(restored) << restored.error().text;
    // The input focus is there on return; the window manager's property follows.
    EXPECT_EQ(keys->focused_toplevel(), ::Window(first->window));
    EXPECT_TRUE(wait_until([&] { return has_focus(*keys, first->window); }, 2s));

    // A window that exists but is not mapped cannot take the focus.
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(other, nullptr);
    ::Window const unmapped = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 10, 10, 0, 0, 0);
    XSync(other, False);
    auto refused = keys->activate_window(std::int64_t(unmapped), 0);
    XDestroyWindow(other, unmapped);
    XCloseDisplay(other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, Kind::Refused) << refused.error().text;
    EXPECT_TRUE(refused.error().text.starts_with("cannot focus window " + std::to_string(unmapped) + ": "))
        << refused.error().text;

    auto const gone = first->window;
    first.reset();
    auto missing = keys->activate_window(gone, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::Gone);
    EXPECT_EQ(missing.error().text, "window " + std::to_string(gone) + " no longer exists");
}

TEST(DesktopClipboard, TextsGoBothWaysWithOtherPrograms)
{
    auto clipboard = x11::Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    std::string large(1 << 20, 'x');
    for (std::size_t i = 0; i < large.size(); i += 97)
        large[i] = char('a' + i % 26);
    struct Case {
        char const* name;
        std::string text;
    };
    for (auto const& [name, text] : { Case { "plain", "hello clipboard" }, Case { "unicode", "ünïcödé ✓ 中文" },
             Case { "larger than one request (INCR)", large } }) {
        SCOPED_TRACE(name);
        auto const before = (*clipboard)->change_count();
        ASSERT_TRUE((*clipboard)->write_text(text));
        EXPECT_TRUE(wait_until([&] { return (*clipboard)->change_count() > before; }));
        EXPECT_EQ(output_of("xclip -selection clipboard -o -t UTF8_STRING"), text);

        std::string const theirs = "theirs: " + text;
        auto const path = std::filesystem::temp_directory_path() / "x11_tests_clip.txt";
        std::ofstream(path) << theirs;
        auto const mark = (*clipboard)->change_count();
        // xclip stays in the background as the owner until someone else takes the clipboard.
        ASSERT_EQ(std::system(("xclip -selection clipboard -i " + path.string() + " -loops 1").c_str()), 0);
        ASSERT_TRUE(wait_until([&] { return (*clipboard)->change_count() > mark; }));
        auto read = (*clipboard)->read_text(1s);
        ASSERT_TRUE(read) << read.error();
        EXPECT_EQ(*read, std::optional<std::string>(theirs));
        std::filesystem::remove(path);
    }
    // STRING for clients that ask for Latin-1.
    ASSERT_TRUE((*clipboard)->write_text("café"));
    EXPECT_EQ(output_of("xclip -selection clipboard -o -t STRING"), "caf\xe9");
}

TEST(DesktopClipboard, AnOwnerThatNeverAnswersTimesOutAndAGoneOwnerMeansNoText)
{
    x11::Clipboard::Limits limits;
    limits.answer_ms = 300;
    auto clipboard = x11::Clipboard::start(limits);
    ASSERT_TRUE(clipboard);
    auto silent = x11::Connection::open();
    ASSERT_TRUE(silent);
    Display* display = (*silent)->display();
    ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, (*silent)->atom("CLIPBOARD"), window, CurrentTime);
    XSync(display, False);

    auto const start = std::chrono::steady_clock::now();
    auto read = (*clipboard)->read_text(1s);
    auto const waited = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), "the clipboard owner did not answer");
    EXPECT_LT(waited, 5s);

    // The caller's wait bounds the whole read, however long each answer may take.
    x11::Clipboard::Limits patient;
    patient.answer_ms = 20000;
    auto bounded = x11::Clipboard::start(patient);
    ASSERT_TRUE(bounded);
    auto const asked = std::chrono::steady_clock::now();
    auto cut_short = (*bounded)->read_text(300ms);
    ASSERT_FALSE(cut_short);
    EXPECT_EQ(cut_short.error(), "the clipboard owner did not answer");
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);

    auto const before = (*clipboard)->change_count();
    silent->reset();
    ASSERT_TRUE(wait_until([&] { return (*clipboard)->change_count() > before; }));
    auto none = (*clipboard)->read_text(1s);
    ASSERT_TRUE(none) << none.error();
    EXPECT_EQ(*none, std::nullopt);
}

// Without a clipboard manager nothing waits; a manager that never answers is
// waited for only so long.
TEST(DesktopClipboard, TheHandOffIsSkippedWithoutAManagerAndBoundedWithASilentOne)
{
    auto other = x11::Connection::open();
    ASSERT_TRUE(other);
    ASSERT_EQ(XGetSelectionOwner((*other)->display(), (*other)->atom("CLIPBOARD_MANAGER")), ::Window(None));
    struct Case {
        char const* name;
        bool silent_manager;
        int hand_off_ms;
    };
    for (auto const& [name, silent_manager, hand_off_ms] :
        { Case { "no manager", false, 30000 }, Case { "a manager that never answers", true, 300 } }) {
        SCOPED_TRACE(name);
        std::optional<Child> manager;
        if (silent_manager) {
            manager.emplace(std::vector<std::string> { g_clipboard_manager, "--silent" });
            ASSERT_TRUE(manager->wait_for("MANAGER READY"));
        }
        x11::Clipboard::Limits limits;
        limits.hand_off_ms = hand_off_ms;
        auto clipboard = x11::Clipboard::start(limits);
        ASSERT_TRUE(clipboard) << clipboard.error();
        ASSERT_TRUE((*clipboard)->write_text("nobody keeps this"));
        auto const start = std::chrono::steady_clock::now();
        (*clipboard)->hand_off();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        EXPECT_TRUE((*clipboard)->write_text("still usable"));
        if (manager) {
            EXPECT_FALSE(manager->last("SAVED "));
        }
    }
}

TEST(DesktopClipboard, OurTextIsHandedToTheClipboardManagerAndTheClipboardStaysInUse)
{
    Child manager({ g_clipboard_manager });
    ASSERT_TRUE(manager.wait_for("MANAGER READY"));
    auto clipboard = x11::Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();

    std::string const text = "kept ✓ after we are gone";
    ASSERT_TRUE((*clipboard)->write_text(text));
    (*clipboard)->hand_off();
    EXPECT_EQ(manager.wait_for("SAVED "), text);
    EXPECT_EQ(output_of("xclip -selection clipboard -o -t UTF8_STRING"), text) << "the manager serves it now";

    // Still ours to use, as after a restart whose exec failed.
    ASSERT_TRUE((*clipboard)->write_text("written afterwards"));
    EXPECT_EQ(output_of("xclip -selection clipboard -o -t UTF8_STRING"), "written afterwards");

    // Text another program owns is not ours to hand over.
    auto other = x11::Connection::open();
    ASSERT_TRUE(other);
    Display* display = (*other)->display();
    ::Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    auto const mark = (*clipboard)->change_count();
    XSetSelectionOwner(display, (*other)->atom("CLIPBOARD"), window, CurrentTime);
    XSync(display, False);
    ASSERT_TRUE(wait_until([&] { return (*clipboard)->change_count() > mark; }));
    auto const lines = manager.line_count();
    (*clipboard)->hand_off();
    // The stop hands off too, and finds nothing of ours either.
    clipboard->reset();
    wait_until([] { return false; }, 300ms);
    EXPECT_FALSE(manager.find(lines, "SAVED"));
}

TEST(DesktopClipboard, StoppingHandsOurTextToTheClipboardManager)
{
    Child manager({ g_clipboard_manager });
    ASSERT_TRUE(manager.wait_for("MANAGER READY"));
    auto clipboard = x11::Clipboard::start();
    ASSERT_TRUE(clipboard) << clipboard.error();
    ASSERT_TRUE((*clipboard)->write_text("left behind at the end"));
    clipboard->reset();
    EXPECT_EQ(manager.wait_for("SAVED "), "left behind at the end");
    EXPECT_EQ(output_of("xclip -selection clipboard -o -t UTF8_STRING"), "left behind at the end");
}

struct Told {
    int presses { 0 };
    int releases { 0 };
};

void fake_key(Display* display, KeySym sym, bool down)
{
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, sym), down ? True : False, CurrentTime);
    XSync(display, False);
}

TEST(DesktopShortcuts, AHeldCombinationIsToldOncePerHoldWithAndWithoutNumLock)
{
    auto hotkeys = x11::Hotkeys::open();
    ASSERT_TRUE(hotkeys) << hotkeys.error();
    Told told;
    auto grabbed = (*hotkeys)->grab(1 | 2, "K", [&](bool pressed, std::uint32_t) {
        ++(pressed ? told.presses : told.releases);
    });
    ASSERT_TRUE(grabbed) << grabbed.error();
    EXPECT_EQ((*hotkeys)->grab(1 | 2, "K", [](bool, std::uint32_t) {}).error(),
        "CommandOrControl+Alt+K is already registered");

    auto keyboard = x11::Connection::open();
    ASSERT_TRUE(keyboard);
    Display* display = (*keyboard)->display();
    struct Case {
        char const* name;
        bool num_lock;
        std::chrono::milliseconds hold;
    };
    // Held past the server's auto-repeat delay (660 ms) in the last case.
    for (auto const& [name, num_lock, hold] : { Case { "plain", false, 30ms }, Case { "with NumLock", true, 30ms },
             Case { "held down", false, 900ms } }) {
        SCOPED_TRACE(name);
        told = {};
        if (num_lock) {
            fake_key(display, XK_Num_Lock, true);
            fake_key(display, XK_Num_Lock, false);
        }
        fake_key(display, XK_Control_L, true);
        fake_key(display, XK_Alt_L, true);
        fake_key(display, XK_k, true);
        wait_until([&] { return false; }, hold);
        // Modifiers up first: the release still counts.
        fake_key(display, XK_Alt_L, false);
        fake_key(display, XK_Control_L, false);
        fake_key(display, XK_k, false);
        EXPECT_TRUE(wait_until([&] { return told.releases == 1; }, 5s));
        wait_until([&] { return false; }, 100ms);
        EXPECT_EQ(told.presses, 1);
        EXPECT_EQ(told.releases, 1);
        if (num_lock) {
            fake_key(display, XK_Num_Lock, true);
            fake_key(display, XK_Num_Lock, false);
        }
    }

    // Without the modifiers, the key is not ours.
    told = {};
    fake_key(display, XK_k, true);
    fake_key(display, XK_k, false);
    wait_until([&] { return false; }, 200ms);
    EXPECT_EQ(told.presses, 0);
}

// The keyboard mapping changes whenever another keyboard types (XTest after
// the user's keys): a held combination's grab stays, and its release counts.
TEST(DesktopShortcuts, AMappingChangeWhileTheCombinationIsHeldKeepsItsRelease)
{
    auto hotkeys = x11::Hotkeys::open();
    ASSERT_TRUE(hotkeys) << hotkeys.error();
    Told told;
    ASSERT_TRUE((*hotkeys)->grab(1 | 2, "K", [&](bool pressed, std::uint32_t) { ++(pressed ? told.presses : told.releases); }));
    auto keyboard = x11::Connection::open();
    ASSERT_TRUE(keyboard);
    Display* display = (*keyboard)->display();
    fake_key(display, XK_Control_L, true);
    fake_key(display, XK_Alt_L, true);
    fake_key(display, XK_k, true);
    ASSERT_TRUE(wait_until([&] { return told.presses == 1; }, 5s));
    // F12 mapped to what it has: the server tells every client of a new mapping.
    KeyCode const f12 = XKeysymToKeycode(display, XK_F12);
    int per_code = 0;
    KeySym* syms = XGetKeyboardMapping(display, f12, 1, &per_code);
    ASSERT_TRUE(syms);
    XChangeKeyboardMapping(display, f12, per_code, syms, 1);
    XFree(syms);
    XSync(display, False);
    fake_key(display, XK_k, false);
    fake_key(display, XK_Alt_L, false);
    fake_key(display, XK_Control_L, false);
    EXPECT_TRUE(wait_until([&] { return told.releases == 1; }, 5s));
    // And the next press is still ours.
    fake_key(display, XK_Control_L, true);
    fake_key(display, XK_Alt_L, true);
    fake_key(display, XK_k, true);
    fake_key(display, XK_k, false);
    fake_key(display, XK_Alt_L, false);
    fake_key(display, XK_Control_L, false);
    EXPECT_TRUE(wait_until([&] { return told.releases == 2; }, 5s));
    EXPECT_EQ(told.presses, 2);
}

TEST(DesktopShortcuts, ACombinationAnotherProgramHoldsIsRefusedAndNothingStaysGrabbed)
{
    auto hotkeys = x11::Hotkeys::open();
    ASSERT_TRUE(hotkeys);
    auto other = x11::Connection::open();
    ASSERT_TRUE(other);
    Display* display = (*other)->display();
    KeyCode j = x11::keycode_of(display, "J");
    ASSERT_NE(j, 0);
    // The other program holds only the CapsLock variant.
    XGrabKey(display, j, ControlMask | Mod1Mask | LockMask, (*other)->root(), False, GrabModeAsync, GrabModeAsync);
    ASSERT_EQ((*other)->sync_and_take_error(), 0);

    auto refused = (*hotkeys)->grab(1 | 2, "J", [](bool, std::uint32_t) {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "CommandOrControl+Alt+J is already registered by another program");

    // The variants taken before the refusal were let go: a third program gets the plain one.
    auto third = x11::Connection::open();
    ASSERT_TRUE(third);
    XGrabKey((*third)->display(), j, ControlMask | Mod1Mask, (*third)->root(), False, GrabModeAsync, GrabModeAsync);
    EXPECT_EQ((*third)->sync_and_take_error(), 0);

    EXPECT_EQ((*hotkeys)->grab(0, "NoSuchKey", [](bool, std::uint32_t) {}).error(),
        "cannot register NoSuchKey: the keyboard has no such key");
}

TEST(DesktopShortcuts, KeysAreFoundByTheirPlaceOnTheKeyboard)
{
    auto connection = x11::Connection::open();
    ASSERT_TRUE(connection);
    Display* display = (*connection)->display();
    struct Case {
        char const* key;
        KeySym on_us_layout;
    };
    for (auto const& [key, sym] : { Case { "A", XK_a }, Case { "Z", XK_z }, Case { "7", XK_7 }, Case { "F5", XK_F5 },
             Case { "F12", XK_F12 }, Case { "Space", XK_space }, Case { "Num7", XK_KP_Home }, Case { "Up", XK_Up },
             Case { "Slash", XK_slash } }) {
        SCOPED_TRACE(key);
        KeyCode code = x11::keycode_of(display, key);
        ASSERT_NE(code, 0);
        EXPECT_EQ(XkbKeycodeToKeysym(display, code, 0, 0), sym);
    }
}

// The process that owns a name on the session bus, if one does. Asking the
// bus itself starts no service.
std::optional<pid_t> owner_of(char const* name)
{
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return std::nullopt;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "GetConnectionUnixProcessID", g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply)
        return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return pid_t(pid);
}

// An unlocked gnome-keyring of the test's own. No call goes to the Secret
// Service before this daemon owns its name: a call to the name while nobody
// owns it has the bus start another daemon (locked, and stopped by nobody),
// and whichever of the two asks second is told another secret service is
// running. The daemon is stopped by its pid and the name waited for until it
// is free, so that the next test's daemon finds nobody holding it.
class Keyring {
public:
    Keyring()
        : m_daemon({ "gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets" }, "test-keyring")
    {
    }
    Keyring(Keyring const&) = delete;
    Keyring& operator=(Keyring const&) = delete;
    ~Keyring()
    {
        m_daemon.stop();
        EXPECT_TRUE(wait_until([] { return !owner_of(secret_service); }, stuck))
            << "the Secret Service name is still held, by " << owner_of(secret_service).value_or(0);
    }

    testing::AssertionResult serves()
    {
        std::optional<pid_t> owner;
        if (wait_until([&] { return (owner = owner_of(secret_service)) == m_daemon.pid(); }, stuck))
            return testing::AssertionSuccess();
        if (owner)
            return testing::AssertionFailure() << "another secret service is running: process " << *owner;
        return testing::AssertionFailure() << "the keyring never took the Secret Service name";
    }

private:
    static constexpr char const* secret_service = "org.freedesktop.secrets";
    Child m_daemon;
};

TEST(DesktopSecrets, PasswordsRoundTripThroughGnomeKeyring)
{
    Keyring keyring;
    ASSERT_TRUE(keyring.serves());
    shell::desktop::SecretStore store;
    auto stored = store.set("morvantix-test", "carol", "pässwörd\nline two");
    ASSERT_TRUE(stored) << stored.error();
    auto read = store.get("morvantix-test", "carol");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, std::optional<std::string>("pässwörd\nline two"));
    ASSERT_TRUE(store.set("morvantix-test", "carol", "replaced"));
    EXPECT_EQ(store.get("morvantix-test", "carol").value(), std::optional<std::string>("replaced"));
    EXPECT_EQ(store.get("morvantix-test", "dave").value(), std::nullopt);
    ASSERT_TRUE(store.remove("morvantix-test", "carol"));
    EXPECT_EQ(store.get("morvantix-test", "carol").value(), std::nullopt);
    EXPECT_TRUE(store.remove("morvantix-test", "carol"));
}

// Only our own items are read or deleted: another program's item under the
// same service and account stays its own. Items we stored carry our schema's
// name, so those stored by earlier versions are still found.
TEST(DesktopSecrets, OnlyItemsOfOurSchemaAreReadOrDeleted)
{
    Keyring keyring;
    ASSERT_TRUE(keyring.serves());
    shell::desktop::SecretStore store;
    auto stored = store.set("morvantix-test", "frank", "ours");
    ASSERT_TRUE(stored) << stored.error();
    auto lookup = [](char const* attributes) {
        std::string command = std::string("secret-tool lookup ") + attributes + " 2>/dev/null";
        std::string found;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                found.append(buffer, n);
            ::pclose(pipe);
        }
        return found;
    };
    EXPECT_EQ(lookup("xdg:schema com.morvantix.Credential service morvantix-test account frank"), "ours");

    ASSERT_EQ(std::system("printf %s theirs | secret-tool store --label=x service morvantix-test account erin"), 0);
    auto theirs = store.get("morvantix-test", "erin");
    ASSERT_TRUE(theirs) << theirs.error();
    EXPECT_EQ(*theirs, std::nullopt) << "another program's secret was read";
    ASSERT_TRUE(store.remove("morvantix-test", "erin"));
    EXPECT_EQ(lookup("service morvantix-test account erin"), "theirs") << "another program's secret was deleted";

    // As an earlier version stored it.
    ASSERT_EQ(std::system("printf %s earlier | secret-tool store --label=x xdg:schema com.morvantix.Credential "
                          "service morvantix-test account gina"),
        0);
    EXPECT_EQ(store.get("morvantix-test", "gina").value(), std::optional<std::string>("earlier"));
    ASSERT_TRUE(store.remove("morvantix-test", "gina"));
    EXPECT_EQ(store.get("morvantix-test", "gina").value(), std::nullopt);
    ASSERT_TRUE(store.remove("morvantix-test", "frank"));
}

TEST(DesktopSecretsWithoutService, EveryCallFailsClearlyAndNothingIsWritten)
{
    if (!std::getenv("X11_TESTS_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "runs on a bus without a Secret Service";
    shell::desktop::SecretStore store;
    auto stored = store.set("morvantix-test", "carol", "secret");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("The credential store is not available (connecting): ")) << stored.error();
    EXPECT_FALSE(store.get("morvantix-test", "carol"));
    EXPECT_FALSE(store.remove("morvantix-test", "carol"));
    // Nothing under the home or the data directories.
    for (char const* variable : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME" }) {
        if (char const* dir = std::getenv(variable); dir && std::filesystem::exists(dir)) {
            for (auto const& entry : std::filesystem::recursive_directory_iterator(dir))
                EXPECT_FALSE(entry.is_regular_file()) << entry.path();
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: x11_tests <text application> <clipboard manager>\n");
        return 2;
    }
    g_text_app = argv[1];
    g_clipboard_manager = argv[2];
    return RUN_ALL_TESTS();
}
