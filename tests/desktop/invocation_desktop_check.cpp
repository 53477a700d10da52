// The invocation on a real desktop, driven from inside the real program (see
// invocation_driver.hpp), with a model provider double and an API key in the
// keyring (invocation_desktop_check.sh). Part "invocation": a copy that lands 1.5 s
// after its keystroke, modifiers held on the physical keyboard while the
// shortcut's key is tapped again, our own main window in front, two
// terminals (xterm, which has no copy key, and st, which copies with
// Control+Shift+C), the prompt window after a tall answer. Part "frames":
// every frame the screen shows of the prompt window and of the minimal
// indicator from the moment they map, without and with a compositor.
// Usage: invocation_desktop_check <text application> invocation|frames
#include "invocation_driver.hpp"

#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>

namespace {

using namespace invocation_driver;

std::string g_part;
constexpr char const* k_minimal = "CommandOrControl+Shift+M";
// The provider double's answer (invocation_desktop_check.sh): fourteen lines, a tall result.
constexpr char const* k_answer_start = "Line one of a tall answer.";

KeyCode code_of(Display* display, KeySym sym)
{
    return XKeysymToKeycode(display, sym);
}

// Keys through XTest, as another program would send them.
void tap(Display* display, std::vector<KeySym> const& modifiers, KeySym key)
{
    for (auto modifier : modifiers)
        XTestFakeKeyEvent(display, code_of(display, modifier), True, CurrentTime);
    XTestFakeKeyEvent(display, code_of(display, key), True, CurrentTime);
    XTestFakeKeyEvent(display, code_of(display, key), False, CurrentTime);
    for (auto modifier = modifiers.rbegin(); modifier != modifiers.rend(); ++modifier)
        XTestFakeKeyEvent(display, code_of(display, *modifier), False, CurrentTime);
    XSync(display, False);
}

// Lower-case letters and spaces.
void type_text(Display* display, std::string const& text)
{
    for (char c : text)
        tap(display, {}, c == ' ' ? KeySym(XK_space) : XStringToKeysym(std::string(1, c).c_str()));
}

// The keyboard the server has of its own (Xvfb's), as the user's fingers on it:
// its keys count as physically held, unlike XTest's.
class PhysicalKeyboard {
public:
    PhysicalKeyboard()
    {
        Display* display = m_connection->display();
        int major = 2;
        int minor = 0;
        if (XIQueryVersion(display, &major, &minor) != Success)
            return;
        int count = 0;
        XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
        for (int i = 0; i < count; ++i) {
            if (devices[i].use == XISlaveKeyboard && !std::strstr(devices[i].name, "XTEST"))
                m_device = XOpenDevice(display, XID(devices[i].deviceid));
            if (m_device)
                break;
        }
        XIFreeDeviceInfo(devices);
    }
    ~PhysicalKeyboard()
    {
        if (m_device)
            XCloseDevice(m_connection->display(), m_device);
    }
    PhysicalKeyboard(PhysicalKeyboard const&) = delete;
    PhysicalKeyboard& operator=(PhysicalKeyboard const&) = delete;

    bool ready() const { return m_device != nullptr; }
    void key(KeySym sym, bool down)
    {
        Display* display = m_connection->display();
        XTestFakeDeviceKeyEvent(display, m_device, code_of(display, sym), down ? True : False, nullptr, 0, CurrentTime);
        XSync(display, False);
    }
    void tap(KeySym sym)
    {
        key(sym, true);
        std::this_thread::sleep_for(15ms);
        key(sym, false);
    }

private:
    std::unique_ptr<x11::Connection> m_connection = x11::Connection::open().value();
    XDevice* m_device { nullptr };
};

struct ScreenBox {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
};

std::optional<ScreenBox> box_of(Display* display, ::Window window)
{
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes))
        return std::nullopt;
    int x = 0;
    int y = 0;
    ::Window child = None;
    XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    return ScreenBox { x, y, attributes.width, attributes.height };
}

int height_of(Display* display, std::optional<::Window> window)
{
    auto box = window ? box_of(display, *window) : std::nullopt;
    return box ? box->height : 0;
}

// The height the prompt page asks for: its panel's content (as the page
// measures it), within the window's limits.
constexpr char k_wanted_height[] = R"js(
const panel = document.querySelector(".prompt-panel");
if (!panel || document.documentElement.getAttribute("aria-busy") === "true") return 0;
let bottom = 0;
for (const child of panel.children)
  if (!child.classList.contains("loading-border")) bottom = Math.max(bottom, child.offsetTop + child.offsetHeight);
return Math.round(Math.min(560, Math.max(62, bottom + panel.offsetHeight - panel.clientHeight)));
)js";

// The prompt window's height once it has taken the height its page asks for.
int settled_height(shell::App const& app, Display* display, std::optional<::Window> window)
{
    int height = 0;
    eventually([&] {
        height = height_of(display, window);
        return height > 0 && page_script(app, "prompt", k_wanted_height) == std::to_string(height);
    });
    return height;
}

std::string prompt_text(shell::App const& app)
{
    return page_script(app, "prompt", "return document.body.innerText;");
}

std::string prompt_input(shell::App const& app)
{
    return page_script(app, "prompt", "return document.querySelector('textarea')?.value ?? null;");
}

bool shows(shell::App const& app, std::string const& text)
{
    return prompt_text(app).find(text) != std::string::npos;
}

std::optional<std::string> clipboard_text(x11::Clipboard& clipboard)
{
    auto held = clipboard.read_text(2s);
    return held ? *held : std::nullopt;
}

// One press of the global shortcut over the text application; answers once the invocation ended.
bool invocation_over(x11::Input& input, Keyboard& keyboard, TextApp const& text)
{
    if (!bring_forward(input, text.window))
        return false;
    auto const done = count_lines(k_completed);
    keyboard.press_global();
    return eventually([&] { return count_lines(k_completed) == done + 1; });
}

// The prompt window in front, with a run's answer in it: the instruction typed, Control+Enter.
bool answered(shell::App const& app, Display* display, std::string const& instruction)
{
    if (!eventually([&] { return prompt_input(app) == "\"\""; }))
        return false;
    type_text(display, instruction);
    if (!eventually([&] { return prompt_input(app) == "\"" + instruction + "\""; }))
        return false;
    tap(display, { XK_Control_L }, XK_Return);
    return eventually([&] { return shows(app, k_answer_start); });
}

void hide_and_wait(shell::App const& app, Display* display)
{
    hide_prompt(app);
    eventually([&] { return !viewable(display, window_of(app, "prompt")); });
}

// --- the invocation ------------------------------------------------------------------

// Item: a copy that lands after the polls gave up.
void late_copies(shell::App const& app, x11::Input& input, x11::Clipboard& clipboard, Keyboard& keyboard, Display* display)
{
    for (bool typed : { false, true }) {
        std::string const selected = typed ? "a selection after typing" : "a large selection, copied late";
        std::string const name = typed ? "a late copy after the user typed" : "a late copy";
        TextApp text({ "--copy-on-signal", selected });
        (void)clipboard.write_text("the user's clipboard");
        auto const lines = text.child.line_count();
        bool const ended = invocation_over(input, keyboard, text);
        auto asked = text.child.find(lines, "copy asked");
        check(name + ": the invocation gives up without the selection",
            ended && asked && last_line("Final payload:").find("content_length=0, ") != std::string::npos,
            last_line("Final payload:"));
        if (!asked)
            continue;
        if (typed) {
            type_text(display, "mine");
            check("... what the user types stays", eventually([&] { return prompt_input(app) == "\"mine\""; }), prompt_input(app));
        }
        // The copy lands 1.5 s after its keystroke, well after the invocation's last poll.
        std::this_thread::sleep_until(asked->second + 1500ms);
        auto const changes = count_lines("Late clipboard change after");
        kill(text.child.pid(), SIGUSR1);
        check("... the late copy is seen", eventually([&] { return count_lines("Late clipboard change after") == changes + 1; }));
        auto held = clipboard_text(clipboard);
        check("... and the user's clipboard is back", held == std::optional<std::string>("the user's clipboard"),
            held.value_or("(none)"));
        if (typed) {
            check("... the selection is dropped, the window stays as it is",
                eventually([] { return count_lines("Late selection dropped") > 0; }) && prompt_input(app) == "\"mine\""
                    && !shows(app, "Selected text"),
                prompt_input(app));
        } else {
            check("... and the selection reaches the prompt window",
                eventually([&] { return shows(app, "Selected text") && shows(app, selected); }), prompt_text(app));
        }
        hide_and_wait(app, display);
    }
}

// Item: the shortcut's modifiers held on the keyboard, its key tapped again.
void held_modifiers(shell::App const& app, x11::Input& input, Display* display)
{
    PhysicalKeyboard fingers;
    check("the physical keyboard answers", fingers.ready());
    if (!fingers.ready())
        return;
    TextApp text({ "the document's own text" });
    check("the document has the focus", bring_forward(input, text.window));
    auto const done = count_lines(k_completed);
    auto const copied = count_lines("CTRL+C simulated successfully");
    KeySym const k_sym = XK_k;
    fingers.key(XK_Control_L, true);
    fingers.key(XK_Shift_L, true);
    fingers.tap(k_sym);
    // Tapped again right after the first invocation's copy keystroke, then after its window opened.
    eventually([&] { return count_lines("CTRL+C simulated successfully") > copied; });
    fingers.tap(k_sym);
    bool const two = eventually([&] { return count_lines(k_completed) >= done + 2; });
    fingers.tap(k_sym);
    bool const three = eventually([&] { return count_lines(k_completed) >= done + 3; });
    fingers.key(XK_Shift_L, false);
    fingers.key(XK_Control_L, false);
    // The invocation pressed the held keys again through XTest; XTest's own device lets go of them here.
    tap(display, {}, XK_Control_L);
    tap(display, {}, XK_Shift_L);
    check("held Control+Shift, K tapped twice more: three invocations", two && three,
        std::to_string(count_lines(k_completed) - done) + " invocations");
    check("... no letter in the document", !text.child.last("text ").has_value(), text.child.last("text ").value_or(""));
    check("... nor in the prompt window", prompt_input(app) == "\"\"", prompt_input(app));
    hide_and_wait(app, display);
}

// Items: our main window in front; a paste-back that cannot paste says so.
void main_window_in_front(shell::App const& app, x11::Input& input, x11::Clipboard& clipboard, Keyboard& keyboard,
    Display* display)
{
    TextApp text({ "words of an earlier invocation" });
    check("an invocation over the text application", invocation_over(input, keyboard, text));
    hide_and_wait(app, display);
    auto const refreshes = count_lines(k_refresh_called);
    (void)call(app, "main", "show_main_window");
    auto main = window_of(app, "main");
    check("the main window comes forward", main && bring_forward(input, std::int64_t(*main)));
    check("... and its focus has brought the shortcuts in line", eventually([&] {
        return count_lines(k_refresh_called) > refreshes && count_lines(k_refresh_completed) == count_lines(k_refresh_called);
    }));
    auto const done = count_lines(k_completed);
    keyboard.press_global();
    check("the shortcut pressed in our main window: no window to paste into",
        eventually([&] { return count_lines(k_completed) == done + 1; })
            && count_lines("Our window \"main\" is in front: no window to paste into") > 0);
    check("... an instruction typed and sent: the answer", answered(app, display, "say hello"), prompt_text(app));
    tap(display, { XK_Shift_L }, XK_Return);
    check("... Shift+Enter: the window says the answer was copied, not pasted", eventually([&] {
        return page_script(app, "prompt", "return document.querySelector('[role=status]')?.textContent ?? null;")
            == "\"Copied to the clipboard: there is no window to paste into.\"";
    }));
    auto held = clipboard_text(clipboard);
    check("... the answer is on the clipboard", held && held->starts_with(k_answer_start), held.value_or("(none)"));
    check("... and the window hides by itself", eventually([&] { return !viewable(display, window_of(app, "prompt")); }));
    check("... nothing was pasted into the earlier window", !text.child.last("text ").has_value(),
        text.child.last("text ").value_or(""));
    hide_main_window(app, display);
}

std::string read_file(std::filesystem::path const& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Item: terminals; the program running in them goes on.
void terminals(shell::App const& app, x11::Input& input, x11::Clipboard& clipboard, Keyboard& keyboard, Display* display)
{
    struct Terminal {
        char const* name;
        std::vector<std::string> command;
        char const* how;
    };
    auto const folder = std::filesystem::temp_directory_path() / ("invocation-terminals-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    for (auto const& terminal : { Terminal { "xterm", { "xterm", "-geometry", "60x8+40+300", "-e" },
                                      "Terminal without a copy key: reading its primary selection" },
             Terminal { "st-256color", { "stterm", "-g", "60x8+40+300", "-e" }, "CTRL+SHIFT+C simulated successfully" } }) {
        std::string const name = terminal.name;
        auto const marks = folder / name;
        // The program in the terminal: it takes every key at once, and notes an interrupt.
        std::string const script = "printf 'terminal words\\n'; stty -icanon -echo; trap 'echo interrupted > " + marks.string()
            + ".int' INT; cat > " + marks.string() + ".in; echo ended > " + marks.string() + ".end";
        auto command = terminal.command;
        command.insert(command.end(), { "sh", "-c", script });
        auto const before = input.foreground_window();
        desktop_test::Child running(command);
        std::int64_t window = 0;
        bool const up = eventually([&] {
            auto front = input.foreground_window();
            if (!front || !*front || (before && *before == *front))
                return false;
            auto names = input.window_class(**front);
            if (!names || std::ranges::find(*names, name) == names->end())
                return false;
            window = **front;
            return true;
        });
        check(name + " is up and in front", up);
        if (!up)
            continue;
        // Three clicks on its first line select that line, once the terminal has shown it.
        auto box = box_of(display, ::Window(window));
        check("... its line is selected", eventually([&] {
            XTestFakeMotionEvent(display, -1, box->x + 12, box->y + 7, CurrentTime);
            for (int click = 0; click < 3; ++click) {
                XTestFakeButtonEvent(display, 1, True, CurrentTime);
                XTestFakeButtonEvent(display, 1, False, CurrentTime);
            }
            XSync(display, False);
            auto selected = clipboard.read_primary_of((unsigned long)window, 1s);
            if (selected && *selected && (*selected)->starts_with("terminal words"))
                return true;
            // Clicks closer together than the terminal's multi-click time would count on.
            std::this_thread::sleep_for(700ms);
            return false;
        }));
        (void)clipboard.write_text("the user's clipboard");
        auto const done = count_lines(k_completed);
        auto const how = count_lines(terminal.how);
        keyboard.press_global();
        check(name + ": the shortcut captures the selected line",
            eventually([&] { return count_lines(k_completed) == done + 1; })
                // The line a triple click selects, with or without its line end.
                && (last_line("Final payload:").find(payload_length("terminal words")) != std::string::npos
                    || last_line("Final payload:").find(payload_length("terminal words\n")) != std::string::npos)
                && count_lines(terminal.how) == how + 1,
            last_line("Final payload:"));
        check("... the program in it is not interrupted",
            !std::filesystem::exists(marks.string() + ".int") && !std::filesystem::exists(marks.string() + ".end"));
        auto held = clipboard_text(clipboard);
        check("... and the user's clipboard is as it was", held == std::optional<std::string>("the user's clipboard"),
            held.value_or("(none)"));
        (void)call(app, "prompt", "plugin:clipboard-manager|write_text", { { "text", "pasted into the terminal" } });
        auto restored = call(app, "prompt", "restore_previous_focus");
        auto pasted = call(app, "prompt", "simulate_paste_command");
        check(name + ": the answer is pasted into the program running there",
            restored == Json { { "ok", nullptr } } && pasted == Json { { "ok", nullptr } }
                && eventually([&] { return read_file(marks.string() + ".in") == "pasted into the terminal"; }),
            restored.dump() + " " + pasted.dump() + " " + read_file(marks.string() + ".in"));
        check("... which still runs", !std::filesystem::exists(marks.string() + ".int") && !std::filesystem::exists(marks.string() + ".end"));
        hide_and_wait(app, display);
    }
    std::filesystem::remove_all(folder);
}

// Item: the prompt window after a tall answer.
void shrinks_after_a_tall_answer(shell::App const& app, x11::Input& input, Keyboard& keyboard, Display* display)
{
    TextApp text({ "a few words" });
    auto prompt = window_of(app, "prompt");
    check("the input view over a selection", invocation_over(input, keyboard, text) && eventually([&] {
        return viewable(display, prompt) && shows(app, "Selected text") && shows(app, "a few words");
    }));
    int const input_height = settled_height(app, display, prompt);
    check("... the instruction's answer", answered(app, display, "make it long"), prompt_text(app));
    int const tall = settled_height(app, display, prompt);
    check("... stands in a tall window", tall > input_height + 150, std::to_string(input_height) + " then " + std::to_string(tall));
    tap(display, {}, XK_Escape);
    check("... Escape hides it", eventually([&] { return !viewable(display, prompt); }));
    check("the next input view over the same selection", invocation_over(input, keyboard, text) && eventually([&] { return viewable(display, prompt); }));
    check("... has the input view's height again", eventually([&] { return height_of(display, prompt) == input_height; }),
        std::to_string(height_of(display, prompt)) + " px, the input view had " + std::to_string(input_height) + " px");
    hide_and_wait(app, display);
}

// --- the first frames ----------------------------------------------------------------

// The screen's pixels in a rectangle, 0xRRGGBB.
struct Frame {
    std::vector<std::uint32_t> pixels;
};

std::optional<Frame> grab(Display* display, ScreenBox const& area)
{
    XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, unsigned(area.width),
        unsigned(area.height), AllPlanes, ZPixmap);
    if (!image)
        return std::nullopt;
    Frame frame;
    frame.pixels.resize(std::size_t(area.width) * std::size_t(area.height));
    for (int y = 0; y < area.height; ++y) {
        auto* out = frame.pixels.data() + std::size_t(y) * std::size_t(area.width);
        if (image->bits_per_pixel == 32) {
            std::memcpy(out, image->data + std::size_t(y) * std::size_t(image->bytes_per_line), std::size_t(area.width) * 4);
            for (int x = 0; x < area.width; ++x)
                out[x] &= 0xffffff;
        } else {
            for (int x = 0; x < area.width; ++x)
                out[x] = std::uint32_t(XGetPixel(image, x, y)) & 0xffffff;
        }
    }
    XDestroyImage(image);
    return frame;
}

bool near(std::uint32_t a, std::uint32_t b)
{
    for (int shift : { 0, 8, 16 }) {
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 24)
            return false;
    }
    return true;
}

// How many pixels of `part` (in area coordinates) differ between two frames.
std::size_t differing(Frame const& a, Frame const& b, ScreenBox const& area, ScreenBox const& part)
{
    std::size_t count = 0;
    for (int y = std::max(0, part.y); y < std::min(area.height, part.y + part.height); ++y) {
        for (int x = std::max(0, part.x); x < std::min(area.width, part.x + part.width); ++x) {
            std::size_t const at = std::size_t(y) * std::size_t(area.width) + std::size_t(x);
            count += !near(a.pixels[at], b.pixels[at]);
        }
    }
    return count;
}

// Watches a screen rectangle from the moment a window maps: every frame
// that differs from the one before it is kept, until stopped.
class FrameWatch {
public:
    FrameWatch(::Window window, ScreenBox area)
        : m_window(window)
        , m_area(area)
    {
        Display* display = m_connection->display();
        XSelectInput(display, window, StructureNotifyMask);
        XSync(display, False);
        m_before = grab(display, area).value_or(Frame {});
        m_thread = std::thread([this] { run(); });
    }
    ~FrameWatch() { stop(); }
    FrameWatch(FrameWatch const&) = delete;
    FrameWatch& operator=(FrameWatch const&) = delete;

    // The frames end with the screen as it stands once stopped: the watch's
    // last grab may have begun before the caller saw the window on screen.
    std::vector<Frame> const& stop()
    {
        m_stop = true;
        if (!m_thread.joinable())
            return m_frames;
        m_thread.join();
        if (!m_mapped)
            return m_frames;
        auto frame = grab(m_connection->display(), m_area);
        if (frame && (m_frames.empty() || frame->pixels != m_frames.back().pixels))
            m_frames.push_back(std::move(*frame));
        return m_frames;
    }
    Frame const& before() const { return m_before; }
    bool mapped() const { return m_mapped; }

private:
    void run()
    {
        Display* display = m_connection->display();
        while (!m_stop && !m_mapped) {
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == MapNotify && event.xmap.window == m_window)
                    m_mapped = true;
            }
            if (!m_mapped)
                std::this_thread::sleep_for(1ms);
        }
        while (!m_stop) {
            auto frame = grab(display, m_area);
            if (frame && (m_frames.empty() || frame->pixels != m_frames.back().pixels))
                m_frames.push_back(std::move(*frame));
        }
    }

    std::unique_ptr<x11::Connection> m_connection = x11::Connection::open().value();
    ::Window m_window;
    ScreenBox m_area;
    Frame m_before;
    std::vector<Frame> m_frames;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_mapped { false };
    std::thread m_thread;
};

bool composited()
{
    return std::getenv("MORVANTIX_TEST_COMPOSITOR") != nullptr;
}

// A window shown on a key maps veiled (no outline, and no opacity where a
// compositor runs) and takes both once its page has painted.
bool unveiled(Display* display, ::Window window)
{
    Atom const opacity = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, opacity, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data)
        != Success)
        return false;
    if (data)
        XFree(data);
    if (type != None)
        return false;
    int rectangles = 0;
    int ordering = 0;
    XRectangle* outline = XShapeGetRectangles(display, window, ShapeBounding, &rectangles, &ordering);
    if (outline)
        XFree(outline);
    return rectangles > 0;
}

// The root in one flat grey, the colour a compositing manager paints it in
// when no wallpaper is set: where none of our windows shows, the screen is
// that grey, with and without a compositor.
constexpr std::uint32_t k_backdrop = 0x808080;

void paint_backdrop(Display* display)
{
    Window const root = DefaultRootWindow(display);
    XSetWindowBackground(display, root, k_backdrop);
    XClearWindow(display, root);
    XSync(display, False);
}

// Once a hidden window has left the screen (a compositor repaints a moment
// after the unmap), the area shows the backdrop alone.
bool backdrop_alone(Display* display, ScreenBox const& area)
{
    return eventually([&] {
        auto frame = grab(display, area);
        return frame && std::ranges::all_of(frame->pixels, [](std::uint32_t pixel) { return near(pixel, k_backdrop); });
    });
}

// Every frame the screen showed after the map is either the place before the
// window (nothing of it yet) or the window as it settled, within a few
// pixels (a caret, a spinner): never the tint alone, an earlier showing, or
// another size. Without a compositor the window's corner shows what lies
// beneath it (the window takes its page's outline).
ScreenBox window_part(ScreenBox const& area, ScreenBox const& window)
{
    return { window.x - area.x, window.y - area.y, window.width, window.height };
}

// A caret, a spinner, a word: a few percent of the window at most.
std::size_t slack_of(ScreenBox const& window)
{
    return std::size_t(window.width) * std::size_t(window.height) * 3 / 100;
}

// Whether a frame of `area` shows the window where it stands.
bool shows_window(Frame const& frame, Frame const& before, ScreenBox const& area, ScreenBox const& window)
{
    return differing(frame, before, area, window_part(area, window)) > slack_of(window);
}

// A window the desktop has mapped and unveiled reaches the screen with the
// compositor's next paint, which a busy machine makes late: the frames are
// judged once the screen shows it.
bool until_on_screen(Display* display, FrameWatch& watch, ScreenBox const& area, ScreenBox const& window)
{
    return eventually([&] {
        auto frame = grab(display, area);
        return frame && shows_window(*frame, watch.before(), area, window);
    });
}

void check_frames(std::string const& name, FrameWatch& watch, ScreenBox const& area, ScreenBox const& window)
{
    auto const& frames = watch.stop();
    check(name + ": the watch saw the map and frames after it", watch.mapped() && !frames.empty(),
        std::to_string(frames.size()) + " frames");
    if (frames.empty())
        return;
    ScreenBox const part = window_part(area, window);
    std::size_t const whole = std::size_t(window.width) * std::size_t(window.height);
    std::size_t const slack = slack_of(window);
    Frame const& settled = frames.back();
    check(name + ": the settled frame shows the window", shows_window(settled, watch.before(), area, window));
    std::size_t shown = 0;
    std::size_t wrong = 0;
    std::size_t worst = 0;
    for (auto const& frame : frames) {
        // Around the window nothing changes.
        auto const outside = differing(frame, watch.before(), area, { 0, 0, area.width, area.height })
            - differing(frame, watch.before(), area, part);
        if (differing(frame, watch.before(), area, part) <= slack && outside <= slack)
            continue;
        ++shown;
        auto const off = differing(frame, settled, area, { 0, 0, area.width, area.height });
        if (off > slack) {
            ++wrong;
            worst = std::max(worst, off);
        }
    }
    check(name + ": every frame shown is the settled window", wrong == 0,
        std::to_string(wrong) + " of " + std::to_string(shown) + " shown frames differ, by up to "
            + std::to_string(worst * 100 / whole) + "% of the window");
    if (!composited()) {
        std::size_t const corner = std::size_t(part.y + 1) * std::size_t(area.width) + std::size_t(part.x + 1);
        check(name + ": its corner shows what lies beneath it", near(settled.pixels[corner], watch.before().pixels[corner]));
    }
}

void prompt_frames(shell::App const& app, x11::Input& input, Keyboard& keyboard, Display* display)
{
    // An earlier showing with a tall answer in it.
    TextApp text({ "frame words" });
    auto prompt = window_of(app, "prompt");
    check("an earlier showing", invocation_over(input, keyboard, text) && answered(app, display, "make it long"));
    int const tall = settled_height(app, display, prompt);
    auto const tall_box = box_of(display, *prompt);
    tap(display, {}, XK_Escape);
    eventually([&] { return !viewable(display, prompt); });
    // The window is centred on the screen: a strip of its width as high as it may grow covers every height.
    int const middle = tall_box->y + tall / 2;
    ScreenBox const area { tall_box->x - 8, middle - 290, tall_box->width + 16, 580 };
    for (int round = 0; round < 3; ++round) {
        check("the earlier window has left the screen", backdrop_alone(display, area));
        FrameWatch watch(*prompt, area);
        bool const opened = invocation_over(input, keyboard, text) && eventually([&] { return viewable(display, prompt); });
        int const height = settled_height(app, display, prompt);
        eventually([&] { return unveiled(display, *prompt); });
        auto const box = box_of(display, *prompt);
        if (box)
            until_on_screen(display, watch, area, *box);
        check("the prompt window opens again (" + std::to_string(round + 1) + ")", opened && box && height < tall);
        if (box)
            check_frames("prompt window " + std::to_string(round + 1), watch, area, *box);
        tap(display, {}, XK_Escape);
        eventually([&] { return !viewable(display, prompt); });
    }
}

void indicator_frames(shell::App const& app, x11::Input& input, Display* display, std::filesystem::path const& hold)
{
    auto indicator = window_of(app, "minimal-indicator");
    check("the minimal indicator exists", indicator.has_value());
    if (!indicator)
        return;
    TextApp text({ "quiet words" });
    // The pointer where the user works; the indicator opens by it.
    XTestFakeMotionEvent(display, -1, 1000, 200, CurrentTime);
    XSync(display, False);
    std::ofstream(hold) << "held";
    ScreenBox const area { 800, 150, 400, 250 };
    check("the prompt window has left the screen", backdrop_alone(display, area));
    FrameWatch watch(*indicator, area);
    check("the text application has the focus", bring_forward(input, text.window));
    tap(display, { XK_Control_L, XK_Shift_L }, XK_m);
    bool const shown = eventually([&] { return viewable(display, indicator) && unveiled(display, *indicator); });
    auto const box = box_of(display, *indicator);
    if (box)
        until_on_screen(display, watch, area, *box);
    check("minimal mode: the indicator opens below the pointer", shown && box && box->x == 900 && box->y == 224,
        box ? std::to_string(box->x) + "," + std::to_string(box->y) : "no window");
    if (box)
        check_frames("minimal indicator", watch, area, *box);
    std::filesystem::remove(hold);
    check("... and the answer is pasted", eventually([&] { return text.child.last("text ").value_or("").starts_with(k_answer_start); }),
        text.child.last("text ").value_or("(no change)"));
}

void drive(shell::App app)
{
    auto opened = open_drive(app);
    if (!opened)
        return;
    auto& [input, clipboard, keyboard] = *opened;
    Display* display = keyboard.connection->display();
    XTestFakeMotionEvent(display, -1, 5, 5, CurrentTime);
    XSync(display, False);
    hide_main_window(app, display);
    if (g_part == "invocation") {
        late_copies(app, *input, *clipboard, keyboard, display);
        held_modifiers(app, *input, display);
        main_window_in_front(app, *input, *clipboard, keyboard, display);
        terminals(app, *input, *clipboard, keyboard, display);
        shrinks_after_a_tall_answer(app, *input, keyboard, display);
    } else {
        paint_backdrop(display);
        prompt_frames(app, *input, keyboard, display);
        char const* hold = std::getenv("MORVANTIX_TEST_HOLD_FILE");
        indicator_frames(app, *input, display, hold ? hold : "");
    }
    finish(app);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: invocation_desktop_check <text application> invocation|frames\n");
        return 2;
    }
    g_text_app = argv[1];
    g_part = argv[2];
    // The minimal-mode prompt on its own shortcut.
    return run_program(std::make_unique<DriverService>("invocation-desktop-check",
        "('quiet', 'Quiet', 'Answer: {{input}}', 'CommandOrControl+Shift+M', 1, 1, 0, 0, 0)", drive));
}
