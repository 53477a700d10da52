// The desktop backend on a real X server with a window manager: windows from
// definitions, pages under their policy, calls and pushes over the page
// transport, close requests and the navigation lock. run.sh provides the
// display, openbox and the session bus.
#include "page_channel.hpp"

#include <shell/desktop/testing.hpp>
#include <shell/platform/backend.hpp>
#include <shell/services/os_info.hpp>

#include <gtest/gtest.h>

#include <glib.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::WindowEventKind;
namespace desktop = shell::desktop::testing;

// An upper bound, not a delay: wait_for and script pass it on as their limit, so a generous value
// costs time only when something fails.
constexpr auto deadline = 60s;

// Set at the top of main, so the figures printed by the first test include creating the backend.
std::chrono::steady_clock::time_point g_started;

// A copy of the page that runs inside a frame tells the top frame so.
std::string const inline_script = "window.__digested=true;window.__violations=[];"
                                  "document.addEventListener('securitypolicyviolation',"
                                  "e=>window.__violations.push(e.violatedDirective));"
                                  "if(window!==top)top.__framed=(top.__framed||0)+1;";

// Joined from inline_script while the globals are initialised, which happens from top to bottom
// within one file, so inline_script must stay defined above this. The script tag must hold exactly
// that text, with no added blank or newline, or its digest in the policy no longer matches.
std::string const index_html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Morvantix</title>"
                               "<script>"
    + inline_script
    + "</script><script src=\"/app.js\"></script>"
      "<style>body{background:#20384a;color:#fff;font:20px sans-serif}</style></head>"
      "<body><h1>Morvantix</h1></body></html>";

// A page that leaves all but its top strip transparent.
std::string const clear_html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Clear</title>"
                               "<style>html,body{margin:0;background:transparent}div{height:40px;background:#fff}</style>"
                               "</head><body><div></div></body></html>";

// Running at all shows that a script file from the page's own origin passes the policy. The push
// function parses each message and appends it to received, which the push test empties and reads.
// Loaded in a frame, the script raises the top frame's counter, as the inline script does.
std::string const app_js = "window.__bundle='ran';if(window!==top)top.__framed=(top.__framed||0)+1;"
                           "window.__MORVANTIX_IPC__={received:[],push(m){this.received.push(JSON.parse(m));}};";

// A card on a transparent page, sized as the prompt window's page sizes its
// window: a pushed {"card": height} marks the page busy, lays the card out,
// asks for the window's size and ends the busy mark once that is answered.
// The page notes what its first visible frame had.
std::string const card_html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Card</title>"
                              "<style>html,body{margin:0;background:transparent;overflow:hidden}#card{background:#fff}</style>"
                              "<script src=\"/card.js\"></script></head>"
                              "<body><div id=\"root\"><div id=\"card\" style=\"height:200px\"></div></div></body></html>";
// The first-frame record is written once, on the first change to visible, so a later resize cannot
// overwrite what the test compares. It relies on the page loading in a hidden window: a page
// visible from the start would see no such change and the record would stay null.
std::string const card_js = R"js(window.__firstFrame = null;
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible" && !window.__firstFrame)
    window.__firstFrame = { innerHeight: window.innerHeight, card: document.getElementById("card").offsetHeight };
});
window.__MORVANTIX_IPC__ = { push(text) {
  const { card } = JSON.parse(text);
  document.documentElement.setAttribute("aria-busy", "true");
  document.getElementById("card").style.height = card + "px";
  window.__MORVANTIX_CALL__(JSON.stringify({ id: 1, cmd: "plugin:window|set_size", args: { width: 300, height: card } }),
    () => document.documentElement.removeAttribute("aria-busy"));
} };)js";

// A page that marks itself busy while it reads its settings (white, "Loading…")
// and then draws its content in its stored colours; it notes whether it was
// still busy when it became visible.
std::string const busy_html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Busy</title>"
                              "<style>body{margin:0;background:#ffffff}html.ready body{background:#20384a}</style>"
                              "<script src=\"/busy.js\"></script></head><body><div id=\"root\"><p>Loading…</p></div></body></html>";
// The note is "true" when the page became visible while still marked busy and "ready" once the
// attribute was gone. The new colours, the content and the end of the busy mark come in one timer
// task, so no frame can show one without the others.
std::string const busy_js = R"js(document.documentElement.setAttribute("aria-busy", "true");
window.__shownWhile = null;
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible" && window.__shownWhile === null)
    window.__shownWhile = document.documentElement.getAttribute("aria-busy") ?? "ready";
});
setTimeout(() => {
  document.documentElement.classList.add("ready");
  document.getElementById("root").innerHTML = "<p>Content</p>";
  document.documentElement.removeAttribute("aria-busy");
}, 600);)js";

// A page that notes when it started loading and when it became visible.
std::string const stamp_html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Stamp</title>"
                               "<script src=\"/stamp.js\"></script></head><body><div id=\"root\"><p>Stamp</p></div></body></html>";
std::string const stamp_js = R"js(window.__visibleAt = document.visibilityState === "visible" ? Date.now() : null;
document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible" && window.__visibleAt === null) window.__visibleAt = Date.now();
});)js";

// A fifth of a second of a 440 Hz tone: 16-bit mono PCM at 8 kHz in a WAV file.
std::string tone_wav()
{
    // One fifth of 8000 samples a second gives 1600 samples, which at two bytes each make 3200
    // bytes of sound data.
    constexpr std::uint32_t rate = 8000;
    constexpr std::uint32_t samples = rate / 5;
    std::string wav;
    // Writes the lowest byte first, as WAV wants its numbers: put(8000, 4) appends 40 1f 00 00,
    // since 8000 is 0x1f40.
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i)
            wav += char((value >> (8 * i)) & 0xff);
    };
    wav += "RIFF";
    // The RIFF size leaves out the first 8 bytes of the file: 36 bytes of remaining headers and
    // 3200 of samples make 3236.
    put(36 + samples * 2, 4);
    wav += "WAVEfmt ";
    put(16, 4);
    put(1, 2); // PCM
    put(1, 2); // mono
    put(rate, 4);
    // Bytes a second, then bytes per sample frame, then bits per sample: 16000, 2 and 16 for one
    // 16-bit channel.
    put(rate * 2, 4);
    put(2, 2);
    put(16, 2);
    wav += "data";
    put(samples * 2, 4);
    // The peak of 8000 stays well inside the 16-bit range. Negative samples go through int16_t
    // first, so the low 16 bits hold their two's complement: -1 is written as ff ff.
    for (std::uint32_t n = 0; n < samples; ++n)
        put(std::uint32_t(std::int16_t(8000 * std::sin(2 * M_PI * 440 * n / rate))) & 0xffff, 2);
    return wav;
}

std::string sha256_base64(std::string const& text)
{
    guint8 digest[32];
    // Goes in as the size of the buffer and comes back as the number of digest bytes written, 32
    // for SHA-256, which is the count to encode.
    gsize length = sizeof digest;
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<guchar const*>(text.data()), gssize(text.size()));
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    gchar* encoded = g_base64_encode(digest, length);
    // Copied into a string before the GLib buffer is released; the encoded text belongs to the
    // caller and has to go back through g_free.
    std::string result(encoded);
    g_free(encoded);
    return result;
}

// Shaped like the program's own policy, completed with the inline script's digest.
std::string page_policy()
{
    // script-src has no 'unsafe-inline', so an inline script runs only when its digest stands
    // here. The digest is computed from inline_script at run time, which keeps the two in step
    // when the script is edited. Styles do allow inline text, because the test pages carry style
    // elements and some tests set styles from script.
    return "default-src 'self' asset: http://asset.localhost https://asset.localhost; "
           "script-src 'self' 'sha256-"
        + sha256_base64(inline_script)
        + "'; style-src 'self' 'unsafe-inline'; "
          "img-src 'self' data: blob: asset: http://asset.localhost https://asset.localhost; "
          "font-src 'self' data: asset: http://asset.localhost https://asset.localhost; "
          "connect-src 'self' ipc: http://ipc.localhost https://ipc.localhost https://www.morvantix.com "
          "https://openrouter.ai; base-uri 'self'; form-action 'self'; frame-ancestors 'none'";
}

// A copy of one call without its responder, kept so that a test can look at the call after it has
// been answered.
struct RecordedCall {
    std::string command;
    shell::Payload payload;
    std::string window_label;
    std::string webview_label;
    shell::PageOrigin origin;
};

struct RecordedEvent {
    std::string label;
    WindowEventKind kind;
};

// A host that serves a small embedded set, answers two commands (one of them
// from a worker thread) and keeps the main window on a close request, as the
// program does, by hiding it.
class TestHost final : public shell::platform::Host {
public:
    explicit TestHost(shell::platform::Backend& backend)
        : m_backend(backend)
        , m_policy(page_policy())
        , m_icon(32 * 32 * 4, '\0')
    {
        // Four bytes a pixel make 4096 bytes for 32 x 32; the same four values are repeated, so
        // the icon is one plain colour.
        for (std::size_t i = 0; i < m_icon.size(); i += 4) {
            m_icon[i] = char(0x20);
            m_icon[i + 1] = char(0x90);
            m_icon[i + 2] = char(0xc0);
            m_icon[i + 3] = char(0xff);
        }
        m_context.config.identity.product_name = "Morvantix";
        // The opener may open only this one site, so other links stay refused.
        auto authority = shell::Authority::build(
            R"({"opener": {"commands": ["open_url"], "scopes": {"web": {"allow": [{"url": "https://example.invalid/*"}]}},
                "default": ["open_url", "web"]}})",
            R"([{"windows": ["main"], "permissions": ["opener:default"]}])");
        if (authority)
            m_context.authority = std::move(*authority);
        else
            ADD_FAILURE() << authority.error();
        m_context.default_window_icon = shell::Icon { 32, 32, m_icon };
    }

    // Records the call, then chooses by command name, and falls back to the payload's type for
    // commands it does not know. Each branch answers the responder exactly once, by resolve or
    // reject, so a page waiting for its reply is not left hanging.
    void handle_invoke(shell::Invoke call) override
    {
        // Recorded before the branches, since the first of them moves the responder out of the
        // call. Tests compare the length of this list before and after to see whether a call got
        // through.
        calls.push_back({ call.command, call.payload, call.window_label, call.webview_label, call.origin });
        if (call.command == "plugin:app|version") {
            // The answer comes from another thread on purpose, so a passing test shows that a
            // reply finds its way back to the page from there. The responder moves into the
            // lambda, which has to be mutable to use it.
            m_workers.emplace_back([responder = std::move(call.responder)]() mutable { responder.resolve("2.0.0"); });
            return;
        }
        if (call.command == "plugin:window|set_size") {
            // A payload that is not JSON becomes the error "no size"; a width or height left out
            // of the arguments is read as 0.
            auto const* args = std::get_if<Json>(&call.payload);
            auto sized = args ? m_backend.set_size(call.window_label, (*args).value("width", 0.0), (*args).value("height", 0.0))
                              : std::expected<void, std::string>(std::unexpected(std::string("no size")));
            if (!sized)
                return call.responder.reject(sized.error());
            call.responder.resolve(nullptr);
            return;
        }
        // The calling window is destroyed before the answer is given, so the resolve below meets a
        // caller that no longer exists.
        if (call.command == "test|destroy_caller") {
            (void)m_backend.destroy(call.window_label);
            call.responder.resolve("too late");
            return;
        }
        // Reached by whatever command name was not handled above, as long as the payload is bytes.
        // They come back as hex in the error text, so one call checks both the decoding and the
        // way a rejection travels.
        if (auto const* bytes = std::get_if<shell::Bytes>(&call.payload)) {
            std::string hex;
            for (auto byte : bytes->data) {
                // Room for two hex digits and the terminating zero.
                char digits[3];
                std::snprintf(digits, sizeof digits, "%02x", byte);
                hex += digits;
            }
            call.responder.reject("bytes " + hex);
            return;
        }
        // Unknown commands such as test|order end here. The rejection is still a reply, which is
        // enough for a test that only waits for its calls to be answered.
        call.responder.reject("Command " + call.command + " not found");
    }

    void handle_window_event(std::string_view label, shell::WindowEvent& event) override
    {
        events.push_back({ std::string(label), event.kind() });
        if (event.kind() != WindowEventKind::CloseRequested)
            return;
        // For other labels the event is left as it came, so their close goes on to destroy the
        // window; the two close tests rely on this difference.
        if (label != "main")
            return;
        event.prevent_close();
        (void)m_backend.hide(label);
    }

    void handle_page_reset(std::string_view label) override { resets.emplace_back(label); }
    void handle_tray_event(shell::TrayEvent const&) override { }

    shell::PageResponse serve(std::string_view path) const override
    {
        // Noted before the path is looked at, so the list holds the path as received, also when
        // the fallback answers it.
        served_paths.emplace_back(path);
        if (path == "/app.js")
            return { "/app.js", app_js, "text/javascript", std::nullopt };
        if (path == "/clear.html")
            return { "/clear.html", clear_html, "text/html", m_policy };
        if (path == "/tone.wav")
            return { "/tone.wav", tone_wav(), "audio/wav", std::nullopt };
        if (path == "/card.html")
            return { "/card.html", card_html, "text/html", m_policy };
        if (path == "/card.js")
            return { "/card.js", card_js, "text/javascript", std::nullopt };
        if (path == "/busy.html")
            return { "/busy.html", busy_html, "text/html", m_policy };
        if (path == "/busy.js")
            return { "/busy.js", busy_js, "text/javascript", std::nullopt };
        // Two names for one page: page_window derives the address from the label, and the test
        // that uses both windows needs a label for each.
        if (path == "/shown.html" || path == "/waiting.html")
            return { std::string(path), stamp_html, "text/html", m_policy };
        if (path == "/stamp.js")
            return { "/stamp.js", stamp_js, "text/javascript", std::nullopt };
        // An unknown path gets the main page instead of an error. Pages carry the policy; scripts
        // and the sound are returned without one.
        return { "/index.html", index_html, "text/html", m_policy };
    }

    shell::Context const& context() const override { return m_context; }

    // Counts over the whole run, as events is not cleared between tests. A test reusing a window
    // therefore takes the count first and waits for it to rise.
    std::size_t count(std::string_view label, WindowEventKind kind) const
    {
        return std::size_t(std::ranges::count_if(
            events, [&](RecordedEvent const& event) { return event.label == label && event.kind == kind; }));
    }

    std::vector<RecordedCall> calls;
    std::vector<RecordedEvent> events;
    std::vector<std::string> resets;
    // Each request path as the page protocol handed it over.
    mutable std::vector<std::string> served_paths;

private:
    // Not owned. main destroys the backend before this host, so the host must not call it while
    // being destroyed.
    shell::platform::Backend& m_backend;
    std::string m_policy;
    std::string m_icon;
    shell::Context m_context;
    // Declared last and so destroyed first: a jthread joins in its destructor, and the other
    // members are still there until the last worker has ended.
    std::vector<std::jthread> m_workers;
};

// Set in main before the loop starts and owned by the smart pointers there. backend() and host()
// dereference them unchecked, so both may be used only from tests and helpers that run inside the
// loop.
shell::platform::Backend* g_backend = nullptr;
TestHost* g_host = nullptr;

shell::platform::Backend& backend() { return *g_backend; }
TestHost& host() { return *g_host; }

// Returns what the command wrote to standard output. Its exit status is dropped, and a pipe that
// cannot be opened gives an empty text, which callers see as a value not found.
std::string command_output(std::string const& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char chunk[4096];
    while (std::size_t count = std::fread(chunk, 1, sizeof chunk, pipe))
        output.append(chunk, count);
    pclose(pipe);
    return output;
}

std::string window_info(std::uint64_t xid) { return command_output("xwininfo -id " + std::to_string(xid)); }

std::string property(std::uint64_t xid, std::string const& name)
{
    return command_output("xprop -id " + std::to_string(xid) + " " + name);
}

// Reads the number behind the first occurrence of the name: "Width: 800" asked for "Width:" gives
// 800, since atoi skips blanks and stops at the first character that is no digit. A missing name
// gives 0, which cannot be told from a real zero.
int info_field(std::string const& info, std::string const& name)
{
    auto const at = info.find(name);
    return at == std::string::npos ? 0 : std::atoi(info.c_str() + at + name.size());
}

// The colour on screen at a point of the window, as "#RRGGBB".
std::string screen_colour(std::uint64_t xid, int x, int y)
{
    // The window's position is asked for on each call, so the point stays right after the window
    // manager has moved the window.
    std::string const info = window_info(xid);
    int const left = info_field(info, "Absolute upper-left X:") + x;
    int const top = info_field(info, "Absolute upper-left Y:") + y;
    // The pixel is cut from the root window, not from the window itself, so it shows what is
    // really on screen, with whatever overlaps or blends there.
    std::string const pixel = command_output("import -window root -crop 1x1+" + std::to_string(left) + "+"
        + std::to_string(top) + " -depth 8 txt:-");
    // The text output opens with a header line that has a "#" of its own, so the search starts at
    // the first line break. Seven characters are the "#" and six hex digits; output without them
    // gives an empty text.
    auto const hash = pixel.find('#', pixel.find('\n'));
    return hash == std::string::npos ? "" : pixel.substr(hash, 7);
}

bool viewable(std::uint64_t xid) { return window_info(xid).find("Map State: IsViewable") != std::string::npos; }

// False means that the deadline passed without the condition holding. The condition is run
// repeatedly, so it should have no side effects that matter.
bool wait_for(std::function<bool()> const& condition) { return desktop::iterate_until(condition, deadline); }

// The body is used like the inside of an async function: it may await and has to return its
// result. A script that fails marks the test as failed and yields an empty object, so the caller
// goes on to its own checks.
Json script(std::string body, std::string_view label = "main")
{
    auto result = desktop::run_script_and_wait(backend(), label, std::move(body), deadline);
    if (!result) {
        ADD_FAILURE() << "script failed: " << result.error();
        return Json::object();
    }
    return Json::parse(*result);
}

// The common starting point: other definitions copy it and change what they need. It is created
// hidden so that a test decides when to show it, and the sizes are compared with the window
// manager's answers further down.
shell::WindowDefinition main_definition()
{
    shell::WindowDefinition definition;
    definition.label = "main";
    definition.url = "index.html";
    definition.title = "Morvantix";
    definition.width = 1200;
    definition.height = 900;
    definition.min_width = 700;
    definition.min_height = 400;
    definition.center = true;
    definition.visible = false;
    return definition;
}

// An unknown window counts as not loaded. The number grows with each load, so this says that some
// load has finished, not that the latest one has.
bool loaded(std::string_view label)
{
    auto count = desktop::loads_finished(backend(), label);
    return count && *count >= 1;
}

// The tests share one main window and may find it hidden, closed away or not yet created, for
// instance when run alone through a filter. A failed ASSERT here leaves only this helper; the
// calling test carries on and fails at its own checks.
void ensure_main_shown()
{
    if (!backend().has_window("main")) {
        ASSERT_TRUE(backend().create_window(main_definition()));
    }
    ASSERT_TRUE(backend().show("main"));
    auto xid = backend().native_handle("main");
    ASSERT_TRUE(xid);
    ASSERT_TRUE(wait_for([&] { return loaded("main") && viewable(*xid); }));
}

long resident_kib(std::string const& pid)
{
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    // The line reads like "VmRSS:  1234 kB": the six characters of the name are skipped, and
    // strtol passes over the blanks and stops at the unit. A process that has ended in the
    // meantime has no file and counts as 0.
    while (std::getline(status, line))
        if (line.starts_with("VmRSS:"))
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Every process below ours (the WebKit network and web processes), by name.
std::vector<std::pair<std::string, std::string>> descendants()
{
    // Maps a parent's pid to the pid and name of its children. It is filled in one pass over
    // /proc, and the tree below this process is read from it afterwards.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> children;
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string const pid = entry.path().filename();
        // /proc also holds entries that are no processes; those with a purely numeric name are.
        if (!std::all_of(pid.begin(), pid.end(), ::isdigit))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        // The name stands in parentheses and may contain blanks and parentheses itself, so the
        // first "(" and the last ")" mark it off: "42 (a) b) S 1" gives the name "a) b", state S
        // and parent 1.
        auto const open = text.find('(');
        auto const close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 2 > text.size())
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::string state;
        std::string parent;
        rest >> state >> parent;
        children[parent].emplace_back(pid, text.substr(open + 1, close - open - 1));
    }
    std::vector<std::pair<std::string, std::string>> found;
    // Walks down from our own pid with a list of parents still to visit. A process has one parent,
    // so none is found twice, and grandchildren are reached through the children added here.
    std::vector<std::string> pending { std::to_string(getpid()) };
    while (!pending.empty()) {
        std::string const parent = pending.back();
        pending.pop_back();
        for (auto const& child : children[parent]) {
            found.push_back(child);
            pending.push_back(child.first);
        }
    }
    return found;
}

std::size_t web_process_count()
{
    // The kernel keeps 15 characters of a process name, so the web process shows up under this cut
    // form and the full name would match nothing.
    return std::size_t(std::ranges::count_if(
        descendants(), [](auto const& process) { return process.second.starts_with("WebKitWebProces"); }));
}

long since_start_ms()
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_started)
            .count());
}

// Sends a call's text on the page channel as the page's transport does:
// {reply: the reply as JSON or null, error: the channel's error or null}.
Json post_call(std::string const& text, std::string_view label = "main")
{
    // The text is JavaScript source, not the message itself: it is pasted into the script and
    // evaluated in the page, so 'not json' needs its inner quotes and JSON.stringify(...) runs
    // there. A null reply is passed on as null, which lets a test tell a channel error from an
    // answer.
    return script("const [reply, error] = await new Promise(r => window.__MORVANTIX_CALL__("
            + text
            + ", (...answer) => r(answer)));"
              "return {reply: reply === null ? null : JSON.parse(reply), error};",
        label);
}

// A loopback listener that must never see a connection.
class Listener {
public:
    Listener()
    {
        // Non-blocking, so that asking for a connection later returns at once when there is none.
        m_socket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        // Loopback only, with the port left at 0: the kernel picks a free one, so parallel runs do
        // not collide, and getsockname below tells which it was.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_socket, 8);
        socklen_t length = sizeof address;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~Listener() { close(m_socket); }
    // The destructor closes the descriptor; a copy would close it a second time.
    Listener(Listener const&) = delete;
    Listener& operator=(Listener const&) = delete;

    int port() const { return m_port; }
    bool reached() const
    {
        // An empty queue fails with EAGAIN or EWOULDBLOCK and means that nobody came. Another
        // error counts as reached, so a listener that does not work fails the test instead of
        // passing it. A connection found is taken off the queue.
        int const connection = accept(m_socket, nullptr, nullptr);
        if (connection < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
        close(connection);
        return true;
    }

private:
    int m_socket { -1 };
    int m_port { 0 };
};

TEST(DesktopWindow, CreatedHiddenFromDefinitionThenShown)
{
    // GoogleTest runs the tests of one suite together in the order written, and this suite is the
    // first in the file, so no window exists yet. The window is left in place for the tests that
    // follow.
    ASSERT_FALSE(backend().has_window("main"));
    auto created = backend().create_window(main_definition());
    ASSERT_TRUE(created) << created.error();
    long const created_ms = since_start_ms();

    // An expected equals a plain bool only when it holds that value, so an error from the query
    // fails this line too.
    EXPECT_EQ(backend().is_visible("main"), false);
    auto xid = backend().native_handle("main");
    ASSERT_TRUE(xid) << xid.error();
    EXPECT_NE(*xid, 0u);
    // The X window already exists and has a handle, but it is not mapped: creating a window must
    // not make it flash up.
    EXPECT_NE(window_info(*xid).find("Map State: IsUnMapped"), std::string::npos);
    EXPECT_NE(property(*xid, "_NET_WM_NAME").find("\"Morvantix\""), std::string::npos);
    // The definition names no icon, so this one comes from the default icon in the host's context.
    EXPECT_NE(property(*xid, "_NET_WM_ICON").find("32 x 32"), std::string::npos);

    long const show_ms = since_start_ms();
    ASSERT_TRUE(backend().show("main"));
    EXPECT_EQ(backend().is_visible("main"), true);
    EXPECT_TRUE(wait_for([&] { return viewable(*xid); }));
    long const shown_ms = since_start_ms();
    // Asked to show while its page was still loading, the window appears only
    // once the page has rendered: its first drawing is already the page's
    // colour. A machine too busy to render it within 3 s gets the window then.
    if (loaded("main")) {
        // A condition that does not hold turns the wait into a pause of 100 ms, time for the first
        // drawing to reach the screen before the pixel is read.
        desktop::iterate_until([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(screen_colour(*xid, 300, 300), "#20384A");
    } else {
        EXPECT_GE(shown_ms - show_ms, 3000) << "shown before its page was ready";
    }
    EXPECT_NE(property(*xid, "WM_NORMAL_HINTS").find("minimum size: 700 by 400"), std::string::npos);
    ASSERT_TRUE(wait_for([] { return loaded("main"); }));
    long const loaded_ms = since_start_ms();

    // The page's background on screen, inside the window, means the page is painted.
    EXPECT_TRUE(wait_for([&] { return screen_colour(*xid, 300, 300) == "#20384A"; }));
    // The wait before this runs two external commands per attempt, so the figure is an upper bound
    // for the time of the first painting.
    long const painted_ms = since_start_ms();
    char const* output_dir = std::getenv("DESKTOP_TEST_OUTPUT_DIR");
    std::string const shot = std::string(output_dir ? output_dir : ".") + "/desktop_window.png";
    EXPECT_EQ(std::system(("import -window root '" + shot + "'").c_str()), 0);

    // Resident memory counts shared pages in each process that maps them, so the sum is higher
    // than what the processes take together. It is printed for comparison and not checked.
    long web_kib = 0;
    std::string names;
    for (auto const& [pid, name] : descendants()) {
        web_kib += resident_kib(pid);
        names += " " + name + "=" + std::to_string(resident_kib(pid) / 1024) + "MB";
    }
    std::printf("desktop figures: window created %ld ms after start, shown %ld ms, page loaded %ld ms, painted %ld ms; "
                "RSS: this process %ld MB, child processes %ld MB (%s ); screenshot %s\n",
        created_ms, shown_ms, loaded_ms, painted_ms, resident_kib("self") / 1024, web_kib / 1024, names.c_str(), shot.c_str());
}

// The queries behind the pages' environment dump: the display's one monitor
// (run.sh's screen, scale 1) and the shown main window on it.
TEST(DesktopWindow, QueriesAnswerTheMonitorsAndTheWindowsGeometry)
{
    ensure_main_shown();
    auto monitors = backend().monitors();
    ASSERT_TRUE(monitors) << monitors.error();
    ASSERT_EQ(monitors->size(), 1u);
    auto const& screen = monitors->front();
    EXPECT_EQ(screen.bounds.left, 0);
    EXPECT_EQ(screen.bounds.top, 0);
    EXPECT_GT(screen.bounds.right, 0);
    EXPECT_GT(screen.bounds.bottom, 0);
    EXPECT_EQ(screen.scale_factor, 1.0);

    auto current = backend().window_monitor("main");
    ASSERT_TRUE(current) << current.error();
    // Two layers: the outer one says that the query worked, the inner one that a monitor was found
    // for the window.
    ASSERT_TRUE(current->has_value());
    EXPECT_EQ((*current)->bounds.right, screen.bounds.right);

    auto info = backend().window_info("main");
    ASSERT_TRUE(info) << info.error();
    // Still the width of the definition, because the test that resizes the main window comes later
    // in this suite.
    EXPECT_EQ(info->inner_width, 1200);
    // The window manager fits the 900-pixel height to the 800-pixel screen.
    EXPECT_GE(info->inner_height, 400);
    EXPECT_LE(info->inner_height, screen.bounds.bottom);
    // The outer rectangle includes the frame the window manager adds, so it can equal the inner
    // size but not fall below it.
    EXPECT_GE(info->outer.right - info->outer.left, info->inner_width);
    EXPECT_GE(info->outer.bottom - info->outer.top, info->inner_height);
    EXPECT_EQ(info->scale_factor, 1.0);
    EXPECT_FALSE(backend().window_info("nothing"));
}

TEST(DesktopPage, ServedFromEmbeddedSetUnderPolicy)
{
    ensure_main_shown();
    Json page = script("return {href: location.href, title: document.title, digested: window.__digested === true,"
                             " bundle: window.__bundle ?? null, violations: window.__violations};");
    // digested is set by the inline script and bundle by the script file, so together they show
    // that both ways of loading a script pass the policy, while an empty violations list shows
    // that nothing else on the page was blocked.
    EXPECT_EQ(page["href"], "app://localhost/index.html");
    EXPECT_EQ(page["title"], "Morvantix");
    EXPECT_EQ(page["digested"], true);
    EXPECT_EQ(page["bundle"], "ran");
    EXPECT_EQ(page["violations"], Json::array());
    EXPECT_NE(std::ranges::find(host().resets, "main"), host().resets.end());
}

TEST(DesktopPage, RequestPathsReachTheHostStillEncodedAndAreAlwaysAnswered)
{
    ensure_main_shown();
    // Decoding and every fallback are the host's: the path comes as the page
    // sent it, without its query, so it is decoded once, and a path that names
    // nothing is still answered with a page.
    struct Case {
        char const* requested;
        char const* handed_over;
        char const* title;
    };
    // The first case makes the number of decodings visible: "/%2570rompt" decoded once is
    // "/%70rompt" and decoded twice is "/prompt", so a path handed over in either form would have
    // been decoded on the way.
    for (auto const& [requested, handed_over, title] : {
             Case { "/%2570rompt", "/%2570rompt", "Morvantix" },
             Case { "/%zz", "/%zz", "Morvantix" },
             Case { "/50%", "/50%", "Morvantix" },
             Case { "/%00", "/%00", "Morvantix" },
             Case { "/a%2Fb", "/a%2Fb", "Morvantix" },
             Case { "/caf%C3%A9", "/caf%C3%A9", "Morvantix" },
             Case { "/prompt.html", "/prompt.html", "Morvantix" },
             Case { "/clear.html?v=1", "/clear.html", "Clear" },
         }) {
        SCOPED_TRACE(requested);
        // Emptied so that the list holds this fetch alone. Reading the answer with DOMParser adds
        // no requests, because a document parsed that way neither runs its scripts nor loads them.
        host().served_paths.clear();
        // dump() turns the path into a quoted and escaped literal that can stand in the script.
        Json const answer = script("try { const r = await fetch(" + Json(requested).dump()
            + "); const text = await r.text();"
              "  return {status: r.status, title: new DOMParser().parseFromString(text, 'text/html').title}; }"
              "catch (e) { return {failed: String(e)}; }");
        // The engine picks the members' order; compared without it.
        EXPECT_EQ(nlohmann::json::parse(answer.dump()), nlohmann::json({ { "status", 200 }, { "title", title } }));
        EXPECT_EQ(host().served_paths, std::vector<std::string> { handed_over });
    }
}

TEST(DesktopPage, AnAddressIsOursByItsSchemeAndAuthorityWhateverItsPath)
{
    struct Case {
        char const* uri;
        bool embedded;
    };
    // The scheme must be app and the authority exactly localhost, ending at "/", "?", "#" or the
    // end of the text. A user, a port, a longer host name or an encoded slash makes it another
    // authority, and "app:localhost" has none.
    for (auto const& [uri, embedded] : {
             Case { "app://localhost/index.html", true },
             Case { "app://localhost", true },
             Case { "app://localhost/%zz", true },
             Case { "app://localhost/50%", true },
             Case { "app://localhost/%00", true },
             Case { "app://localhost/a%2Fb?v=1#top", true },
             Case { "app://localhost?v=1", true },
             Case { "app://evil/index.html", false },
             Case { "app://localhost.evil/", false },
             Case { "app://user@localhost/", false },
             Case { "app://localhost:8080/", false },
             Case { "app://localhost%2F/", false },
             Case { "https://localhost/", false },
             Case { "app:localhost", false },
             Case { "about:blank", false },
         }) {
        EXPECT_EQ(shell::desktop::page_channel::is_embedded(uri), embedded) << uri;
    }
    EXPECT_FALSE(shell::desktop::page_channel::is_embedded(nullptr));
}

// The pages play their sounds when work ends, often with no gesture in the
// page at all: a run started by a shortcut, the hidden prompt page in
// minimal mode.
TEST(DesktopPage, SoundPlaysWithoutAGestureInAHiddenPage)
{
    // The window is created from a hidden definition and show is not called, so the page has
    // neither visibility nor a gesture when the sound starts.
    shell::WindowDefinition definition = main_definition();
    definition.label = "sound";
    definition.title = "Sound";
    ASSERT_TRUE(backend().create_window(definition));
    ASSERT_TRUE(wait_for([&] { return loaded("sound"); }));
    // As the prompt page plays its sound: fetched from the page scheme, decoded,
    // played through an audio context (media elements cannot load from the
    // scheme). Well past the calling script's own gesture, which its timers
    // inherit for a second.
    Json played = script("await new Promise(done => setTimeout(done, 1500));"
                         "const context = new AudioContext();"
                         "const sound = await context.decodeAudioData(await (await fetch('/tone.wav')).arrayBuffer());"
                         "const source = context.createBufferSource();"
                         "source.buffer = sound;"
                         "source.connect(context.destination);"
                         "const ended = new Promise(done => source.onended = () => done(true));"
                         "source.start();"
                         "const state = context.state;"
                         "const finished = await Promise.race([ended, new Promise(done => setTimeout(() => done(false), 3000))]);"
                         "return {state, finished};",
        "sound");
    // The state is read right after start(): a context held back for want of a gesture would
    // report "suspended" here.
    EXPECT_EQ(played["state"], "running");
    // The tone lasts 0.2 s and the race gives it 3 s, so false means that the end was not
    // reported, not that it came a little late.
    EXPECT_EQ(played["finished"], true);
    EXPECT_TRUE(backend().destroy("sound"));
}

TEST(DesktopPage, InlineScriptWithoutDigestRefused)
{
    ensure_main_shown();
    // The listener is in place before the script element is added, otherwise the violation could
    // be reported before anybody listens and the awaited promise would not settle.
    Json outcome = script(
        "const seen = new Promise(r => document.addEventListener('securitypolicyviolation',"
        " e => r(e.violatedDirective), {once: true}));"
        "const s = document.createElement('script'); s.textContent = 'window.__injected = true;';"
        "document.head.appendChild(s);"
        "return {directive: await seen, ran: window.__injected === true};");
    EXPECT_EQ(outcome["ran"], false);
    // Engines report either script-src or the narrower script-src-elem for a script element, so
    // the beginning is compared.
    EXPECT_TRUE(outcome["directive"].is_string()
        && outcome["directive"].get<std::string>().starts_with("script-src"))
        << outcome.dump();
}

TEST(DesktopIpc, CallReachesHostAndPageGetsReply)
{
    ensure_main_shown();
    // Earlier tests have left their calls in the list, so the check below is for exactly one more.
    std::size_t const before = host().calls.size();
    Json reply = post_call("JSON.stringify({id: 7, cmd: 'plugin:app|version', args: {}})");
    EXPECT_EQ(reply["error"], nullptr);
    EXPECT_EQ(reply["reply"]["id"], 7);
    EXPECT_EQ(reply["reply"]["ok"], "2.0.0");

    // Fatal, because back() on the next line needs a call to be there.
    ASSERT_EQ(host().calls.size(), before + 1);
    RecordedCall const& call = host().calls.back();
    EXPECT_EQ(call.command, "plugin:app|version");
    EXPECT_EQ(call.window_label, "main");
    EXPECT_EQ(call.webview_label, "main");
    EXPECT_EQ(call.origin.kind, shell::OriginKind::Local);
    EXPECT_EQ(call.origin.url, "app://localhost/index.html");
    EXPECT_EQ(std::get<Json>(call.payload), Json::object());
}

TEST(DesktopIpc, BytesPayloadDecodedAndRejectionReturned)
{
    ensure_main_shown();
    // The payload travels as Base64 in the member bytes, in place of args. The host rejects with
    // the hex of what it received, so the err member carries the result.
    Json reply = post_call("JSON.stringify({id: 8, cmd: 'test|bytes', bytes: 'AAEC/w=='})");
    EXPECT_EQ(reply["reply"]["id"], 8);
    EXPECT_EQ(reply["reply"]["err"], "bytes 000102ff");
    ASSERT_FALSE(host().calls.empty());
    EXPECT_TRUE(std::holds_alternative<shell::Bytes>(host().calls.back().payload));
}

TEST(DesktopIpc, MalformedCallsAnsweredWithoutReachingHost)
{
    ensure_main_shown();
    std::size_t const before = host().calls.size();
    struct Case {
        std::string body;
        Json id;
    };
    // Each row pairs a call with the id its refusal must carry: null where the text cannot be
    // parsed or gives no id, otherwise the id sent, so the page can match the error to its call.
    // The rows with an id lack a command, hold invalid Base64, or give both args and bytes.
    std::vector<Case> const cases {
        { "'not json'", nullptr },
        { "JSON.stringify({cmd: 'x'})", nullptr },
        { "JSON.stringify({id: 9})", 9 },
        { "JSON.stringify({id: 10, cmd: 'x', bytes: '@@@@'})", 10 },
        { "JSON.stringify({id: 11, cmd: 'x', args: {}, bytes: ''})", 11 },
    };
    for (auto const& c : cases) {
        Json reply = post_call(c.body);
        EXPECT_EQ(reply["reply"]["id"], c.id) << c.body;
        EXPECT_TRUE(reply["reply"]["err"].is_string()) << c.body << " -> " << reply.dump();
    }
    // The refusals were made before the host: none of these calls was recorded.
    EXPECT_EQ(host().calls.size(), before);
}

TEST(DesktopIpc, ALoneSurrogateIsReadAsReplacementAndAnsweredWithTheId)
{
    ensure_main_shown();
    // JSON.stringify writes the half of an emoji cut in two as "\ud83d".
    Json reply = post_call("JSON.stringify({id: 12, cmd: 'plugin:app|version', args: {t: 'cut \\ud83d'}})");
    EXPECT_EQ(reply["reply"]["id"], 12);
    EXPECT_EQ(reply["reply"]["ok"], "2.0.0");
    ASSERT_FALSE(host().calls.empty());
    // EF BF BD is U+FFFD, the replacement character, in UTF-8, which has no valid form for half a
    // surrogate pair. The list of one name and value pair builds an object here, not an array.
    EXPECT_EQ(std::get<Json>(host().calls.back().payload), Json({ { "t", "cut \xEF\xBF\xBD" } }));
}

TEST(DesktopIpc, ACallOverTheLimitIsRefusedBeforeTheWindowReadsIt)
{
    ensure_main_shown();
    std::size_t const before = host().calls.size();
    // 100 << 20 is 104857600 characters, above the limit; the second call, with 8 << 20 or
    // 8388608, lies below it. The refusal arrives as the channel's error with no reply, since the
    // text was not read and its id is therefore unknown.
    Json refused = post_call("JSON.stringify({id: 13, cmd: 'plugin:app|version', args: {t: 'x'.repeat(100 << 20)}})");
    EXPECT_EQ(refused["reply"], nullptr);
    EXPECT_EQ(refused["error"], "call too large");
    EXPECT_EQ(host().calls.size(), before);
    // A large call under the limit is read (off the main loop) and answered.
    Json read = post_call("JSON.stringify({id: 14, cmd: 'plugin:app|version', args: {t: 'x'.repeat(8 << 20)}})");
    EXPECT_EQ(read["reply"]["id"], 14);
    EXPECT_EQ(read["reply"]["ok"], "2.0.0");
    EXPECT_EQ(host().calls.size(), before + 1);
}

// Short calls are read at once, long ones on a thread: a short call sent
// after a long one still reaches the host after it.
TEST(DesktopIpc, CallsReachTheHostInTheOrderSent)
{
    ensure_main_shown();
    std::size_t const before = host().calls.size();
    // The six calls leave in one go, and the length of the padding identifies each of them at the
    // host. The long ones are followed directly by short ones, the case in which a faster short
    // call could overtake.
    script("const send = (id, size) => new Promise(r => window.__MORVANTIX_CALL__("
           "JSON.stringify({id, cmd: 'test|order', args: {pad: 'x'.repeat(size)}}), r));"
           "await Promise.all([send(1, 10), send(2, 200000), send(3, 10), send(4, 10), send(5, 300000), send(6, 10)]);"
           "return true;");
    std::vector<int> pads;
    // Starts behind the calls of earlier tests and filters by command, so the list holds these six
    // alone.
    for (auto it = host().calls.begin() + long(before); it != host().calls.end(); ++it) {
        auto const* args = std::get_if<Json>(&it->payload);
        if (it->command == "test|order" && args)
            pads.push_back(int((*args)["pad"].get<std::string>().size()));
    }
    EXPECT_EQ(pads, (std::vector<int> { 10, 200000, 10, 10, 300000, 10 }));
}

TEST(DesktopIpc, AnswerAfterCallerDestroyedIsHarmless)
{
    ensure_main_shown();
    shell::WindowDefinition doomed;
    doomed.label = "doomed";
    doomed.url = "index.html";
    doomed.title = "Doomed";
    doomed.width = 300;
    doomed.height = 200;
    ASSERT_TRUE(backend().create_window(doomed));
    ASSERT_TRUE(wait_for([] { return loaded("doomed"); }));
    bool finished = false;
    // Started without waiting for its value: the window goes away during the call, and the script
    // helper would count a missing result as a failure. The callback ignores the outcome and notes
    // only that the script is over.
    desktop::run_script(backend(), "doomed",
        "window.__MORVANTIX_CALL__(JSON.stringify({id: 1, cmd: 'test|destroy_caller', args: {}}), () => {});"
        "return true;",
        [&](desktop::ScriptResult) { finished = true; });
    EXPECT_TRUE(wait_for([&] { return finished && !backend().has_window("doomed"); }));
    // The main page still answers, so the late reply did no harm to the other window.
    EXPECT_EQ(script("return document.title;"), "Morvantix");
}

// Script in our page tries its child frames: none of them gets a channel of
// its own, and none may show one of our pages.
TEST(DesktopFrames, ChildFramesHaveNoChannelAndCannotShowOurPages)
{
    ensure_main_shown();
    std::size_t const before = host().calls.size();
    // One frame loads about:blank and the other its srcdoc text. Both can be scripted from the
    // page, so the test looks inside them: the channel function must be undefined, and a request
    // to the ipc address must fail.
    Json const blank = script(
        "const frames = ['about:blank', null].map(src => {"
        "  const f = document.createElement('iframe'); if (src) f.src = src; else f.srcdoc = '<p>inside</p>';"
        "  document.body.appendChild(f); return f; });"
        "await new Promise(r => setTimeout(r, 300));"
        "const tried = [];"
        "for (const f of frames) {"
        "  const w = f.contentWindow;"
        "  let fetched;"
        "  try { await w.fetch('ipc://localhost/plugin%3Aapp%7Cversion', {method: 'POST', body: "
        "    JSON.stringify({id: 1, cmd: 'plugin:app|version', args: {}})}); fetched = 'answered'; }"
        "  catch (e) { fetched = 'failed'; }"
        "  tried.push({channel: typeof w.__MORVANTIX_CALL__, fetched}); f.remove(); }"
        "return tried;");
    // The engine picks the members' order; compared without it.
    EXPECT_EQ(nlohmann::json::parse(blank.dump()), nlohmann::json::parse(R"([{"channel": "undefined", "fetched": "failed"},
        {"channel": "undefined", "fetched": "failed"}])"));

    // A running total, so each round compares it with the value taken just before.
    auto refused = [] { return desktop::refused_navigations(backend(), "main").value_or(0); };
    struct Case {
        char const* element;
        char const* attribute;
    };
    // The three elements that can show a document inside a page, each with the attribute that
    // names its address.
    for (auto const& c : { Case { "iframe", "src" }, Case { "object", "data" }, Case { "embed", "src" } }) {
        std::uint64_t const refused_before = refused();
        script(std::string("const f = document.createElement('") + c.element + "'); f.id = 'framed';"
            + "f.setAttribute('" + c.attribute + "', 'app://localhost/index.html');"
            + "document.body.appendChild(f); return true;");
        EXPECT_TRUE(wait_for([&] { return refused() > refused_before; })) << c.element;
        // Our page inside a frame would have raised __framed from its own scripts, so 0 means that
        // it did not run there. The second value expects the refused element to be gone from the
        // document, which also frees its id for the next round.
        EXPECT_EQ(script("await new Promise(r => setTimeout(r, 300));"
                         "return [window.__framed ?? 0, document.getElementById('framed') === null];"),
            Json({ 0, true }))
            << c.element;
    }
    EXPECT_EQ(host().calls.size(), before);
    EXPECT_EQ(desktop::view_uri(backend(), "main"), "app://localhost/index.html");
    // The top frame keeps its channel.
    EXPECT_EQ(post_call("JSON.stringify({id: 15, cmd: 'plugin:app|version'})")["reply"]["ok"], "2.0.0");
}

TEST(DesktopPush, MessagesReachPageInOrderFromAnyThread)
{
    ensure_main_shown();
    // Setting the length empties the same array that push appends to; messages from earlier tests
    // would otherwise be counted.
    script("window.__MORVANTIX_IPC__.received.length = 0; return true;");
    backend().push("main", R"({"event":"a","payload":1})");
    // Joined before the last push, which fixes the order of sending as a, b, c, d; with the thread
    // still running, d could be sent ahead of b.
    std::thread([] {
        backend().push("main", R"({"event":"b","payload":2})");
        backend().push("main", R"({"event":"c","payload":3})");
    }).join();
    backend().push("main", R"({"event":"d","payload":4})");
    // The page collects the messages on its own time, so the script waits inside the page until
    // four have arrived and returns their names in order of arrival.
    Json const received = script("const box = window.__MORVANTIX_IPC__.received;"
                                 "while (box.length < 4) await new Promise(r => setTimeout(r, 10));"
                                 "return box.map(m => m.event);");
    EXPECT_EQ(received, Json({ "a", "b", "c", "d" }));
}

TEST(DesktopNavigation, AwayFromEmbeddedSetRefused)
{
    ensure_main_shown();
    // A real server address on this machine: a navigation that got past the lock would connect
    // here and be noticed.
    Listener listener;
    std::string const away = "http://127.0.0.1:" + std::to_string(listener.port());
    auto refused = [] { return desktop::refused_navigations(backend(), "main").value_or(0); };

    std::uint64_t before = refused();
    script("location.href = '" + away + "/away'; return true;");
    EXPECT_TRUE(wait_for([&] { return refused() > before; }));

    // window.open returns null when no window was made, so the refusal is visible to the page
    // itself.
    EXPECT_EQ(script("return window.open('" + away + "/popup') === null;"), true);

    // A real click on a link that asks for a new window.
    script("const a = document.createElement('a'); a.href = '" + away
        + "/tab'; a.target = '_blank'; a.textContent = 'away';"
          "a.style = 'position:fixed;left:0;top:0;width:300px;height:200px;display:block;background:#c33';"
          "document.body.appendChild(a);"
          "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    auto xid = backend().native_handle("main");
    ASSERT_TRUE(xid);
    before = refused();
    // The point (100, 100) lies inside the link, which covers 300 x 200 pixels from the top left
    // corner. The script before it waited two animation frames so that the link is laid out and
    // drawn by the time of the click.
    EXPECT_EQ(std::system(("xdotool mousemove --window " + std::to_string(*xid) + " 100 100 click 1").c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return refused() > before; }));

    // Refused before the network was touched: no connection is waiting at the listener.
    EXPECT_FALSE(listener.reached());
    EXPECT_EQ(desktop::view_uri(backend(), "main"), "app://localhost/index.html");
    EXPECT_EQ(backend().window_labels(), std::vector<std::string> { "main" });
    // The link lies fixed over the corner of the shared page, where it would catch the clicks of
    // later tests and show up in their pixels.
    script("document.querySelectorAll('a').forEach(a => a.remove()); return true;");
}

TEST(DesktopPage, OsValuesArePlacedBeforeThePageRuns)
{
    ensure_main_shown();
    // The values come from the script that main hands to the backend before the loop runs, so they
    // are there without the page asking for them.
    EXPECT_EQ(script("return window.__MORVANTIX_OS__.os_type;"), "linux");
    EXPECT_EQ(script("return [window.__MORVANTIX_OS__.platform, window.__MORVANTIX_OS__.family, "
                     "Object.isFrozen(window.__MORVANTIX_OS__)];"),
        Json({ "linux", "unix", true }));
}

std::string opened_by_default_program()
{
    // The file is written by the program that install_default_program sets up. Before its first
    // start there is no file and the text is empty, so the function can be polled.
    std::ifstream file(std::string(std::getenv("XDG_DATA_HOME")) + "/opened.txt");
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(DesktopNavigation, OpenerLinksGoToTheDefaultProgram)
{
    ensure_main_shown();
    // Two running totals, one for links given to the default program and one for navigations
    // refused; a click on a link should raise just one of them.
    auto handed = [] { return desktop::handed_off_links(backend(), "main").value_or(0); };
    auto refused = [] { return desktop::refused_navigations(backend(), "main").value_or(0); };
    script("const a = document.createElement('a'); a.id = 'out'; a.href = 'https://example.invalid/ctrl';"
           "a.textContent = 'out';"
           "a.style = 'position:fixed;left:0;top:0;width:300px;height:200px;display:block;background:#3c3';"
           "document.body.appendChild(a);"
           "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return true;");
    auto xid = backend().native_handle("main");
    ASSERT_TRUE(xid);
    std::string const at = "xdotool mousemove --window " + std::to_string(*xid) + " 100 100 ";

    std::uint64_t before = handed();
    // Control is held down around a real click, the gesture for opening a link elsewhere. The
    // second click goes without it, on a link whose target is _blank.
    EXPECT_EQ(std::system((at + "keydown ctrl click 1 keyup ctrl").c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return handed() == before + 1; }));

    script("document.getElementById('out').href = 'https://example.invalid/blank';"
           "document.getElementById('out').target = '_blank'; return true;");
    EXPECT_EQ(std::system((at + "click 1").c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return handed() == before + 2; }));
    // The program is a process of its own and appends its line some time after the hand-off, so
    // the file is polled. Comparing the whole text also checks the order and that no address was
    // passed twice.
    EXPECT_TRUE(wait_for([] {
        return opened_by_default_program() == "https://example.invalid/ctrl\nhttps://example.invalid/blank\n";
    })) << opened_by_default_program();

    // Alt leaves the click to the view, whose lock refuses it, Control or not.
    std::uint64_t const refused_before = refused();
    script("const a = document.getElementById('out'); a.target = ''; a.href = 'https://example.invalid/alt';"
           "a.dispatchEvent(new MouseEvent('click', {bubbles: true, cancelable: true, button: 0, "
           "ctrlKey: true, altKey: true})); return true;");
    EXPECT_TRUE(wait_for([&] { return refused() > refused_before; }));
    // Read after the refusal was seen, so a hand-off made along with it would already be counted.
    EXPECT_EQ(handed(), before + 2);

    EXPECT_EQ(desktop::view_uri(backend(), "main"), "app://localhost/index.html");
    EXPECT_EQ(backend().window_labels(), std::vector<std::string> { "main" });
    script("document.querySelectorAll('a').forEach(a => a.remove()); return true;");
}

TEST(DesktopWindowManager, FocusFollowsActivationAndDestroyIsReported)
{
    ensure_main_shown();
    shell::WindowDefinition second;
    second.label = "second";
    second.url = "index.html";
    second.title = "Second";
    second.width = 400;
    second.height = 300;
    ASSERT_TRUE(backend().create_window(second));
    // Waits for the focus as well as the load: the next step moves the focus away, and the Blurred
    // event expected there needs a window that had it.
    EXPECT_TRUE(wait_for([] { return loaded("second") && host().count("second", WindowEventKind::Focused) > 0; }));
    std::printf("desktop figures: %zu web process(es) for two views\n", web_process_count());

    // The main window has been focused before in this run, so only a higher count shows that
    // set_focus brought the focus back.
    std::size_t const focused = host().count("main", WindowEventKind::Focused);
    ASSERT_TRUE(backend().set_focus("main"));
    EXPECT_TRUE(wait_for([&] { return host().count("main", WindowEventKind::Focused) > focused; }));
    EXPECT_GT(host().count("second", WindowEventKind::Blurred), 0u);

    ASSERT_TRUE(backend().destroy("second"));
    // Checked without waiting: destroy has to take effect and be reported before it returns.
    EXPECT_FALSE(backend().has_window("second"));
    EXPECT_EQ(host().count("second", WindowEventKind::Destroyed), 1u);
    EXPECT_NE(std::ranges::find(host().resets, "second"), host().resets.end());
}

TEST(DesktopWindow, ResizedAndUndecoratedOnRequest)
{
    ensure_main_shown();
    auto xid = backend().native_handle("main");
    ASSERT_TRUE(xid);
    ASSERT_TRUE(backend().set_size("main", 800, 500));
    // Asked of the X server and not of the backend, so the new size must have reached the real
    // window.
    EXPECT_TRUE(wait_for([&] {
        std::string const info = window_info(*xid);
        return info.find("Width: 800") != std::string::npos && info.find("Height: 500") != std::string::npos;
    }));
    // A size of zero is refused with an error, and the window keeps the size set above.
    EXPECT_FALSE(backend().set_size("main", 0, 500));

    ASSERT_TRUE(backend().set_decorations("main", false));
    // The first number says that the decorations field is meant, and the third is that field: 0
    // asks the window manager for no frame.
    EXPECT_TRUE(wait_for([&] { return property(*xid, "_MOTIF_WM_HINTS").find("0x2, 0x0, 0x0") != std::string::npos; }));
    ASSERT_TRUE(backend().set_decorations("main", true));
}

TEST(DesktopWindowManager, CloseRequestReachesHandlerWhichKeepsWindow)
{
    ensure_main_shown();
    auto xid = backend().native_handle("main");
    ASSERT_TRUE(xid);
    std::size_t const before = host().count("main", WindowEventKind::CloseRequested);
    // Asks the window manager to close the window with this title, the same polite request a click
    // on its close button makes, so the program can refuse it.
    EXPECT_EQ(std::system("wmctrl -c Morvantix"), 0);
    // The host hides the window from inside the event, so both the recorded event and the window
    // leaving the screen are needed to show that the handler was obeyed.
    EXPECT_TRUE(wait_for([&] {
        return host().count("main", WindowEventKind::CloseRequested) > before && !viewable(*xid);
    }));
    EXPECT_EQ(backend().is_visible("main"), false);
    EXPECT_TRUE(backend().has_window("main"));
    EXPECT_EQ(host().count("main", WindowEventKind::Destroyed), 0u);
}

TEST(DesktopWindowManager, CloseRequestNotPreventedDestroysWindow)
{
    // The host prevents the close for "main" alone, so the same request to this window runs
    // through to its end.
    shell::WindowDefinition other;
    other.label = "other";
    other.url = "index.html";
    other.title = "Other";
    other.width = 300;
    other.height = 200;
    ASSERT_TRUE(backend().create_window(other));
    auto xid = backend().native_handle("other");
    ASSERT_TRUE(xid);
    // Waits until the window is on screen, since wmctrl finds windows through the window manager's
    // list.
    ASSERT_TRUE(wait_for([&] { return viewable(*xid); }));
    EXPECT_EQ(std::system("wmctrl -c Other"), 0);
    EXPECT_TRUE(wait_for([] { return !backend().has_window("other"); }));
    // The label is used in no other test, so the counts can be exact: one request followed by one
    // destruction.
    EXPECT_EQ(host().count("other", WindowEventKind::CloseRequested), 1u);
    EXPECT_EQ(host().count("other", WindowEventKind::Destroyed), 1u);
}

TEST(DesktopWindowManager, MaximizeToggledAndMinimizedWindowRestored)
{
    ensure_main_shown();
    auto xid = backend().native_handle("main");
    ASSERT_TRUE(xid);
    // Both the window manager's state and GTK's view of it, which the next toggle reads.
    auto maximized = [&](bool wanted) {
        // The property lists the states that are set, so a missing name means that the window is
        // not maximized.
        bool const managed = property(*xid, "_NET_WM_STATE").find("_NET_WM_STATE_MAXIMIZED_HORZ") != std::string::npos;
        return managed == wanted && desktop::is_maximized(backend(), "main") == wanted;
    };
    ASSERT_TRUE(backend().toggle_maximize("main"));
    EXPECT_TRUE(wait_for([&] { return maximized(true); }));
    ASSERT_TRUE(backend().toggle_maximize("main"));
    EXPECT_TRUE(wait_for([&] { return maximized(false); }));

    // Minimized from outside the program, as a user would do it; --sync returns once the window is
    // really gone from the screen.
    EXPECT_EQ(std::system(("xdotool windowminimize --sync " + std::to_string(*xid)).c_str()), 0);
    EXPECT_TRUE(wait_for([&] { return !viewable(*xid); }));
    ASSERT_TRUE(backend().unminimize("main"));
    EXPECT_TRUE(wait_for([&] { return viewable(*xid); }));
}

// The tint behind a transparent window's page: rgba(18, 18, 18, 125) over
// what lies beneath where a compositor runs (run.sh starts one when
// MORVANTIX_TEST_COMPOSITOR is 1), opaque rgb(18, 18, 18) otherwise.
TEST(DesktopTint, ShowsWhereThePageIsTransparent)
{
    ensure_main_shown();
    auto main = backend().native_handle("main");
    ASSERT_TRUE(main);
    shell::WindowDefinition clear;
    clear.label = "clear";
    clear.url = "clear.html";
    clear.title = "Clear";
    clear.width = 200;
    clear.height = 200;
    // Both windows are centred, so this small one stands over the middle of the main window, whose
    // plain background makes the colour beneath it known.
    clear.center = true;
    clear.decorations = false;
    clear.transparent = true;
    clear.visible = false;
    ASSERT_TRUE(backend().create_window(clear));
    ASSERT_TRUE(backend().show("clear"));
    auto xid = backend().native_handle("clear");
    ASSERT_TRUE(xid);
    // White at height 20 is the page's strip of 40 pixels, so from here on the page is known to be
    // painted and a colour further down is not just an early frame.
    ASSERT_TRUE(wait_for([&] { return loaded("clear") && viewable(*xid) && screen_colour(*xid, 100, 20) == "#FFFFFF"; }));

    bool const composited = std::getenv("MORVANTIX_TEST_COMPOSITOR") != nullptr;
    std::string expected = "#121212";
    if (composited) {
        // The main window's page (#20384A) lies beneath the middle of the window.
        auto over = [](int beneath) {
            // Ordinary blending per channel: for 0x20, which is 32, it gives 18 * 0.490 + 32 *
            // 0.510 = 25.1, rounded to 25 or 0x19. The other two come to 0x25 and 0x2F, so about
            // #19252F is expected.
            double const alpha = 125.0 / 255.0;
            return int(std::lround(18 * alpha + beneath * (1 - alpha)));
        };
        char colour[8];
        std::snprintf(colour, sizeof colour, "#%02X%02X%02X", over(0x20), over(0x38), over(0x4a));
        expected = colour;
    }
    // Allows a difference of 3 per channel, because the compositor may round differently. The
    // length check comes first since screen_colour may return an empty text, which stoi would
    // answer with an exception.
    auto near = [](std::string const& a, std::string const& b) {
        if (a.size() != 7 || b.size() != 7)
            return false;
        for (int i = 1; i < 7; i += 2) {
            if (std::abs(std::stoi(a.substr(i, 2), nullptr, 16) - std::stoi(b.substr(i, 2), nullptr, 16)) > 3)
                return false;
        }
        return true;
    };
    // Kept outside the lambdas so that a failure message can show the last colour read.
    std::string seen;
    auto shows = [&](std::string const& colour) {
        return wait_for([&] { return near(seen = screen_colour(*xid, 100, 150), colour); });
    };
    EXPECT_TRUE(shows(expected)) << "below the page's strip: " << seen << ", expected about " << expected
                                 << (composited ? " (composited)" : " (no compositor)");
    // A translucent part drawn again replaces what was there: a half-red
    // layer shown and taken away leaves the tint as it was.
    for (int round = 0; round < 2; ++round) {
        // The layer covers heights 100 to 200, so it includes the point at 150 that is sampled,
        // and leaves the white strip alone.
        script("const layer = document.createElement('p'); layer.id = 'layer';"
               "layer.style.cssText = 'position:fixed;top:100px;left:0;width:200px;height:100px;margin:0;"
               "background:rgba(255,0,0,0.5)'; document.body.appendChild(layer); return true;",
            "clear");
        EXPECT_TRUE(wait_for([&] { return !near(seen = screen_colour(*xid, 100, 150), expected); })) << round;
        script("document.getElementById('layer').remove(); return true;", "clear");
        EXPECT_TRUE(shows(expected)) << "round " << round << ": " << seen << ", expected about " << expected;
    }
    ASSERT_TRUE(backend().destroy("clear"));
}

// A hidden 400 x 300 window showing one of the test pages.
shell::WindowDefinition page_window(std::string const& label, std::string const& title)
{
    // Starts from the main window's definition. The label also names the page, so it must be one
    // that serve knows, otherwise the main page appears instead. The minimum sizes are dropped
    // because 700 x 400 would not allow a window of 400 x 300.
    shell::WindowDefinition definition = main_definition();
    definition.label = label;
    definition.url = label + ".html";
    definition.title = title;
    definition.width = 400;
    definition.height = 300;
    definition.min_width.reset();
    definition.min_height.reset();
    return definition;
}

Json wait_for_script(std::string const& body, std::string_view label)
{
    // Repeats the script until it returns something other than null, so a page answers null for
    // "not yet". A failed script gives an empty object, which is not null and therefore ends the
    // wait at once; a timeout leaves null.
    Json value;
    wait_for([&] { return !(value = script(body, label)).is_null(); });
    return value;
}

// A page shown for a moment and hidden again all day (the prompt window): what
// a run left behind, old enough to have outlived the young generation, is
// collected once the page is hidden, not kept until the engine next collects
// its old generation by itself.
TEST(DesktopPage, AHiddenPagesOldGarbageIsCollected)
{
    shell::WindowDefinition definition = main_definition();
    definition.label = "hidden";
    definition.title = "Hidden";
    ASSERT_TRUE(backend().create_window(definition));
    ASSERT_TRUE(backend().show("hidden"));
    ASSERT_TRUE(wait_for([&] { return loaded("hidden"); }));
    // Held through young collections (the loop's garbage makes them), then let go.
    Json held = script("globalThis.held = Array.from({ length: 200000 }, (_, i) => ({ i }));"
                       "globalThis.weak = new WeakRef(globalThis.held);"
                       "for (let round = 0; round < 40; ++round) {"
                       "  const garbage = Array.from({ length: 100000 }, (_, i) => ({ i }));"
                       "  await new Promise(done => setTimeout(done, 0, garbage));"
                       "}"
                       "delete globalThis.held;"
                       "return globalThis.weak.deref() !== undefined;",
        "hidden");
    // Shows that the objects had survived the rounds of garbage when the script ended, so their
    // loss further down comes after the page was let go.
    EXPECT_EQ(held, true);
    // The page learns of this in its own time, so the script that follows answers null until
    // visibilityState has changed. It then looks from a new timer task, because a WeakRef that was
    // read keeps its target alive until the running job ends.
    ASSERT_TRUE(backend().hide("hidden"));
    // Looked at once, in the first task after the page learnt it is hidden:
    // the engine's own collection of the old generation may come much later.
    Json const collected = wait_for_script("if (document.visibilityState !== 'hidden') return null;"
                                           "await new Promise(done => setTimeout(done, 0));"
                                           "return globalThis.weak.deref() === undefined;",
        "hidden");
    EXPECT_EQ(collected, true);
    EXPECT_TRUE(backend().destroy("hidden"));
}

// The one web process ending (here killed, as a crash in the graphics driver
// ends it) takes every page with it: each window loads its page again in a
// new process and answers as before.
// Ending the web processes of the test's windows; how many were ended.
std::size_t end_web_processes()
{
    // The processes are found by their cut name. SIGKILL cannot be caught, so they end without any
    // cleaning up, and one that had already gone is not counted because kill fails for it.
    std::size_t ended = 0;
    for (auto const& [pid, name] : descendants())
        if (name.starts_with("WebKitWebProces") && ::kill(std::stoi(pid), SIGKILL) == 0)
            ++ended;
    return ended;
}

// A page loaded anew that ends its process again at once is loaded again
// later, not at once and not never.
TEST(DesktopPage, AWindowLoadsItsPageAgainWhenTheWebProcessEnds)
{
    ensure_main_shown();
    // Watches the total of finished loads. A script sent straight after the kill might still meet
    // the old page or none, so the tests wait for the total to pass the value noted before.
    auto loads_after = [](std::uint64_t count) {
        return wait_for([&] {
            auto const now = desktop::loads_finished(backend(), "main");
            return now && *now > count;
        });
    };
    auto const before = desktop::loads_finished(backend(), "main");
    ASSERT_TRUE(before);
    // The mark lives in the page's memory and is lost with its process. Finding it undefined later
    // proves a fresh page and not merely one that still answers.
    EXPECT_EQ(script("globalThis.mark = 'old page'; return 2 + 2;"), 4);
    ASSERT_GT(end_web_processes(), 0u);
    ASSERT_TRUE(loads_after(*before));
    EXPECT_EQ(script("return globalThis.mark === undefined ? 'new page' : globalThis.mark;"), "new page");

    // The second round ends the process soon after it was started anew, the case in which loading
    // again has to be put off but still has to happen.
    auto const reloaded = desktop::loads_finished(backend(), "main");
    EXPECT_EQ(script("globalThis.mark = 'reloaded page'; return 2 + 2;"), 4);
    ASSERT_GT(end_web_processes(), 0u);
    ASSERT_TRUE(loads_after(*reloaded));
    EXPECT_EQ(script("return globalThis.mark === undefined ? 'new page' : globalThis.mark;"), "new page");
}

// The prompt window's invocation: the core places the hidden window centred for the
// size it has, hands its page the payload, then shows it; the page lays out a
// card of another height and sizes the window, which the user cannot resize
// (GTK kept such a window 200 pixels high). The first visible frame already
// has the card's size, and the window stands where that size is centred
// (under a compositor too: the composited run repeats this).
TEST(DesktopPromptCard, ShownWithTheCardsSizeAndCentredForIt)
{
    ensure_main_shown();
    shell::WindowDefinition card = page_window("card", "Card");
    // Width and height are those the window has before its page asks for others; the card's height
    // of 90 lies above the minimum of 62 and below the 200 it starts with.
    card.width = 300;
    card.height = 200;
    card.min_height = 62;
    card.resizable = false;
    card.center = true;
    card.decorations = false;
    card.transparent = true;
    card.visible = false;
    ASSERT_TRUE(backend().create_window(card));
    ASSERT_TRUE(wait_for([] { return loaded("card"); }));

    // The monitor under the pointer decides, and its work area leaves out panels, so the position
    // is computed from the space really available.
    auto cursor = backend().cursor_position();
    ASSERT_TRUE(cursor);
    auto area = backend().monitor_work_area(*cursor);
    ASSERT_TRUE(area && *area);
    auto const& work = **area;
    auto outer = backend().window_outer_rect("card");
    ASSERT_TRUE(outer);
    // Without decorations the outer height equals the content's, and the sums below depend on
    // that.
    ASSERT_EQ(outer->bottom - outer->top, 200);
    // Centring is half of what the card leaves free: from a height of 200 to one of 90, the top
    // edge must move down by (200 - 90) / 2 = 55 pixels while the left edge stays.
    auto centred = [&](int height) {
        return std::pair { work.left + ((work.right - work.left) - 300) / 2, work.top + ((work.bottom - work.top) - height) / 2 };
    };
    // Placed for the old height, then pushed, then shown. The push has to come before show:
    // otherwise the window could appear with the card still at 200, and the page would record that
    // as its first frame.
    ASSERT_TRUE(backend().move_window("card", centred(200).first, centred(200).second));
    backend().push("card", R"({"card":90})");
    ASSERT_TRUE(backend().show("card"));

    Json const first = wait_for_script("return window.__firstFrame;", "card");
    // Taken by the page at the moment it became visible, so a window that was shown first and
    // resized afterwards fails here even though it ends up right.
    EXPECT_EQ(first["innerHeight"], 90) << first.dump();
    EXPECT_EQ(first["card"], 90) << first.dump();
    auto xid = backend().native_handle("card");
    ASSERT_TRUE(xid);
    std::string const info = window_info(*xid);
    // The server's view of the same result: the window stands where a height of 90 is centred,
    // although it was placed for 200.
    EXPECT_EQ(info_field(info, "Height:"), 90) << info;
    EXPECT_EQ(info_field(info, "Absolute upper-left X:"), centred(90).first) << info;
    EXPECT_EQ(info_field(info, "Absolute upper-left Y:"), centred(90).second) << info;
    ASSERT_TRUE(backend().destroy("card"));
}

// A page busy reading its settings is shown once it has drawn its content.
TEST(DesktopFirstFrame, AWindowIsShownOnceItsPageIsNoLongerBusy)
{
    ensure_main_shown();
    ASSERT_TRUE(backend().create_window(page_window("busy", "Busy")));
    ASSERT_TRUE(backend().show("busy"));
    // The page stays busy for 600 ms, long enough for show to arrive first. "true" instead of
    // "ready" would mean that the window came up with the loading text.
    EXPECT_EQ(wait_for_script("return window.__shownWhile;", "busy"), "ready");
    auto xid = backend().native_handle("busy");
    ASSERT_TRUE(xid);
    // The centre of the 400 x 300 window, which must already have the colour the page takes on
    // when it is ready.
    EXPECT_EQ(screen_colour(*xid, 200, 150), "#20384A");
    ASSERT_TRUE(backend().destroy("busy"));
}

// A window created hidden while another waits to be shown starts loading its
// page only once that one has painted its first frame.
TEST(DesktopFirstFrame, AHiddenWindowsPageWaitsForTheFirstFrameOfAShownOne)
{
    ensure_main_shown();
    shell::WindowDefinition shown = page_window("shown", "Shown");
    // Shown by its creation, without a call to show, so it is already waiting for its first frame
    // when the next window is created.
    shown.visible = true;
    ASSERT_TRUE(backend().create_window(shown));
    ASSERT_TRUE(backend().create_window(page_window("waiting", "Waiting")));
    // Null until the page is visible, which makes the helper wait for it; the result is in
    // milliseconds since the epoch.
    double const visible_at = wait_for_script("return window.__visibleAt;", "shown").get<double>();
    ASSERT_TRUE(wait_for([] { return loaded("waiting"); }));
    // The moment this page began to load, on the same clock. Had both pages started together, it
    // would lie before the first one became visible.
    double const started_at = script("return performance.timeOrigin;", "waiting").get<double>();
    EXPECT_GT(started_at, visible_at);
    ASSERT_TRUE(backend().destroy("waiting"));
    ASSERT_TRUE(backend().destroy("shown"));
}

TEST(DesktopWindow, UnknownLabelNamedInError)
{
    std::string const expected = "window not found: nope";
    // The operations without a result of their own share one type and can be checked in a loop;
    // the two queries below return values and are checked one by one.
    std::vector<std::expected<void, std::string>> const results {
        backend().show("nope"),
        backend().hide("nope"),
        backend().set_focus("nope"),
        backend().unminimize("nope"),
        backend().destroy("nope"),
        backend().set_size("nope", 10, 10),
        backend().set_decorations("nope", false),
        backend().start_dragging("nope"),
        backend().toggle_maximize("nope"),
    };
    for (auto const& result : results) {
        // Fatal on purpose: error() may be read only when there is no value.
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), expected);
    }
    auto const visible = backend().is_visible("nope");
    ASSERT_FALSE(visible);
    EXPECT_EQ(visible.error(), expected);
    auto const handle = backend().native_handle("nope");
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), expected);
}

// The user's default program for https: a script noting each address it is
// given, in the throw-away home run.sh provides.
void install_default_program()
{
    // Both variables must be set before the tests start, as a string cannot be built from a null
    // pointer; the files below are written into these directories.
    std::string const data = std::getenv("XDG_DATA_HOME");
    std::string const config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::create_directories(data + "/applications");
    std::filesystem::create_directories(config);
    std::string const program = data + "/note-opened.sh";
    // The doubled backslash leaves \n for the shell's printf, which writes one address per line.
    // The script appends, so the file keeps the order of the calls. The temporary stream closes at
    // the end of the statement, so the text is complete before the file is made executable.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << data << "/opened.txt'\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    // %u hands the program one address at each start. The file name must match the entry in
    // mimeapps.list below, which makes it the default for https.
    std::ofstream(data + "/applications/morvantix-test-opener.desktop")
        << "[Desktop Entry]\nType=Application\nName=Opener\nExec=" << program
        << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(config + "/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=morvantix-test-opener.desktop\n";
}

} // namespace

// Sets up the default program, the backend and the host in that order, then runs the tests from
// inside the backend's loop, because they create windows and wait for events that need it.
int main(int argc, char** argv)
{
    g_started = std::chrono::steady_clock::now();
    ::testing::InitGoogleTest(&argc, argv);
    install_default_program();
    auto desktop_backend = shell::platform::create_default_backend();
    // Given before the loop starts and so before a test creates a window, which lets the first
    // page find the values too.
    desktop_backend->set_page_scripts({ shell::os_info_page_script(shell::current_os_info()) });
    auto test_host = std::make_unique<TestHost>(*desktop_backend);
    g_backend = desktop_backend.get();
    g_host = test_host.get();
    // Starts as a failure, so a loop that ends without running the tests does not report success.
    int result = 1;
    int const loop = desktop_backend->run(*test_host, [&] {
        result = RUN_ALL_TESTS();
        // Without this the loop would go on after the last test and the program would not end.
        desktop::quit(*g_backend, result);
    });
    // The backend goes first, because run gave it a reference to the host, which therefore has to
    // outlive it.
    desktop_backend.reset();
    test_host.reset();
    // An error of the loop itself takes precedence; otherwise the result of the tests becomes the
    // exit code.
    return loop != 0 ? loop : result;
}
