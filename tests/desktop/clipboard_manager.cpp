// A clipboard manager double: owns CLIPBOARD_MANAGER and answers SAVE_TARGETS
// as a desktop's clipboard manager does. It converts the clipboard's text
// from its owner, prints "SAVED <text>" (newlines as \n), takes the clipboard
// over and serves that text from then on, so it outlives its first owner.
// It prints "MANAGER READY" once it holds the selection. With --silent it
// never answers a request to save.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

Display* g_display = nullptr;
Window g_window = None;
Atom g_clipboard, g_manager, g_save_targets, g_targets, g_utf8, g_incoming;
// Holds a text only between a successful save and the next loss of the clipboard; while it is
// empty, serve refuses every request.
std::optional<std::string> g_kept;

void print_line(std::string const& line)
{
    // Flushed line by line because stdout is block-buffered on a pipe, and a process waiting there
    // for "MANAGER READY" would otherwise not see it.
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string escaped(std::string const& text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

void answer(XSelectionRequestEvent const& request, Atom property)
{
    XEvent notify {};
    // A requestor waits for this event whatever the outcome; property None in it means that the
    // conversion was refused.
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    notify.xselection.property = property;
    notify.xselection.time = request.time;
    XSendEvent(g_display, request.requestor, False, NoEventMask, &notify);
    XFlush(g_display);
}

// The owner's answer to our conversion, within a bounded wait; other events are
// left queued for the main loop.
std::optional<std::string> convert_clipboard(Time time)
{
    // Removes what an earlier conversion may have left, so the read below cannot take old data for
    // the new answer.
    XDeleteProperty(g_display, g_window, g_incoming);
    XConvertSelection(g_display, g_clipboard, g_utf8, g_incoming, g_window, time);
    XFlush(g_display);
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        XEvent event;
        if (XCheckTypedWindowEvent(g_display, g_window, SelectionNotify, &event)) {
            if (event.xselection.property == None)
                return std::nullopt;
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long remaining = 0;
            unsigned char* data = nullptr;
            // The length counts 32-bit units, so 1 << 20 reads up to 4 MiB; True deletes the
            // property once it has been read to its end.
            XGetWindowProperty(g_display, g_window, g_incoming, 0, 1 << 20, True, AnyPropertyType, &type, &format,
                &count, &remaining, &data);
            std::string text;
            if (data && type == g_utf8 && format == 8)
                text.assign(reinterpret_cast<char const*>(data), count);
            if (data)
                XFree(data);
            // Only the type decides here: an empty UTF-8 text is still a valid save, while another
            // type counts as a failure.
            if (type != g_utf8)
                return std::nullopt;
            return text;
        }
        // Sleeps until the connection has data, at most 50 ms, so the five-second end is checked
        // regularly even when the owner stays silent.
        pollfd fd { ConnectionNumber(g_display), POLLIN, 0 };
        ::poll(&fd, 1, 50);
    }
    return std::nullopt;
}

void save(XSelectionRequestEvent const& request)
{
    auto text = convert_clipboard(request.time);
    if (!text) {
        print_line("SAVE FAILED");
        return answer(request, None);
    }
    // The order matters: the text is fetched while the old owner still has the clipboard, then the
    // clipboard is taken over, and the answer goes out last because the old owner may exit as soon
    // as it gets it.
    g_kept = std::move(*text);
    print_line("SAVED " + escaped(*g_kept));
    XSetSelectionOwner(g_display, g_clipboard, g_window, CurrentTime);
    answer(request, request.property);
}

void serve(XSelectionRequestEvent const& request)
{
    // Older clients may send None as the property; by convention the target's own name then serves
    // as the property.
    Atom const property = request.property == None ? request.target : request.property;
    if (!g_kept)
        return answer(request, None);
    if (request.target == g_targets) {
        // Xlib takes format 32 data as an array of longs, which is what Atom is, so the array can
        // be passed as it stands.
        Atom const offered[] = { g_targets, g_utf8 };
        XChangeProperty(g_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<unsigned char const*>(offered), 2);
        return answer(request, property);
    }
    if (request.target != g_utf8)
        return answer(request, None);
    XChangeProperty(g_display, request.requestor, property, g_utf8, 8, PropModeReplace,
        reinterpret_cast<unsigned char const*>(g_kept->data()), int(g_kept->size()));
    answer(request, property);
}

} // namespace

int main(int argc, char** argv)
{
    bool const silent = argc > 1 && std::strcmp(argv[1], "--silent") == 0;
    g_display = XOpenDisplay(nullptr);
    if (!g_display) {
        print_line("NO DISPLAY");
        return 1;
    }
    g_window = XCreateSimpleWindow(g_display, DefaultRootWindow(g_display), 0, 0, 1, 1, 0, 0, 0);
    g_clipboard = XInternAtom(g_display, "CLIPBOARD", False);
    g_manager = XInternAtom(g_display, "CLIPBOARD_MANAGER", False);
    g_save_targets = XInternAtom(g_display, "SAVE_TARGETS", False);
    g_targets = XInternAtom(g_display, "TARGETS", False);
    g_utf8 = XInternAtom(g_display, "UTF8_STRING", False);
    g_incoming = XInternAtom(g_display, "CLIPBOARD_MANAGER_DOUBLE", False);
    XSetSelectionOwner(g_display, g_manager, g_window, CurrentTime);
    // XSetSelectionOwner reports no failure of its own, so the owner is read back to learn whether
    // the claim held.
    if (XGetSelectionOwner(g_display, g_manager) != g_window) {
        print_line("ANOTHER MANAGER RUNS");
        return 1;
    }
    print_line("MANAGER READY");
    for (;;) {
        XEvent event;
        XNextEvent(g_display, &event);
        // Another client has copied something: the kept text is out of date and must not be served
        // again.
        if (event.type == SelectionClear && event.xselectionclear.selection == g_clipboard) {
            g_kept.reset();
            continue;
        }
        if (event.type != SelectionRequest)
            continue;
        auto const& request = event.xselectionrequest;
        if (request.selection == g_manager && request.target == g_save_targets) {
            // In silent mode not even a refusal is sent, so the client asking to save has to run
            // into its own time limit.
            if (!silent)
                save(request);
            continue;
        }
        if (request.selection == g_clipboard) {
            serve(request);
            continue;
        }
        // Requests for anything else are refused explicitly, which spares the requestor a wait.
        answer(request, None);
    }
}
