// A small X11 application for the desktop tests: one GTK window with a text
// view holding the text given as its argument, all of it selected. It prints
// "window <id>" once it is mapped, "focused" each time its window takes the
// keyboard focus (from then on keystrokes reach the text view), and
// "text <text>" (newlines as \n) after
// every change of its text, so that tests see what a paste put in. With
// --copy-delay-ms N before the text it answers a copy N ms late; with
// --copy-on-signal it prints "copy asked" and copies only on SIGUSR1, as late
// as the test wants; with --hang-copy a copy takes the clipboard and never
// answers anyone who asks for its content, as a hung application would. With
// --text-file PATH the text is that file's. With --no-primary its selection is
// not offered as the primary one, so that a selection made in another window
// leaves it selected (GTK lets go of the selection when another program takes
// the primary). After each copy it prints "copy took <ms>": its own time to
// take the clipboard.
#include <glib-unix.h>
#include <signal.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

int g_copy_delay_ms = 0;
std::chrono::steady_clock::time_point g_copy_start;
bool g_copy_on_signal = false;
std::optional<std::string> g_file_text;
bool g_hang_copy = false;
bool g_no_primary = false;
// A connection whose events are never read: requests for the clipboard go unanswered.
Display* g_silent = nullptr;

void take_clipboard_silently()
{
    if (!g_silent)
        g_silent = XOpenDisplay(nullptr);
    if (!g_silent)
        return;
    ::Window owner = XCreateSimpleWindow(g_silent, DefaultRootWindow(g_silent), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(g_silent, XInternAtom(g_silent, "CLIPBOARD", False), owner, CurrentTime);
    XSync(g_silent, False);
    std::printf("copy taken silently\n");
    std::fflush(stdout);
}

gboolean copy_now(gpointer view)
{
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_copy_clipboard(buffer, gtk_widget_get_clipboard(GTK_WIDGET(view), GDK_SELECTION_CLIPBOARD));
    return G_SOURCE_REMOVE;
}

void on_copy(GtkTextView* view, gpointer)
{
    g_copy_start = std::chrono::steady_clock::now();
    if (g_hang_copy) {
        g_signal_stop_emission_by_name(view, "copy-clipboard");
        take_clipboard_silently();
        return;
    }
    if (g_copy_on_signal) {
        g_signal_stop_emission_by_name(view, "copy-clipboard");
        std::printf("copy asked\n");
        std::fflush(stdout);
        return;
    }
    if (g_copy_delay_ms <= 0)
        return;
    g_signal_stop_emission_by_name(view, "copy-clipboard");
    g_timeout_add(guint(g_copy_delay_ms), copy_now, view);
}

// After the view's own handler, which takes the clipboard.
void on_copied(GtkTextView*, gpointer)
{
    std::printf("copy took %.1f\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_copy_start).count());
    std::fflush(stdout);
}

void print_text(GtkTextBuffer* buffer)
{
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gchar* text = gtk_text_buffer_get_text(buffer, &start, &end, FALSE);
    std::string line;
    for (char const* c = text; *c; ++c)
        line += *c == '\n' ? std::string("\\n") : std::string(1, *c);
    g_free(text);
    std::printf("text %s\n", line.c_str());
    std::fflush(stdout);
}

gboolean on_focused(GtkWidget*, GdkEvent*, gpointer)
{
    std::printf("focused\n");
    std::fflush(stdout);
    return FALSE;
}

gboolean on_mapped(GtkWidget* widget, GdkEvent*, gpointer)
{
    std::printf("window %lu\n", static_cast<unsigned long>(GDK_WINDOW_XID(gtk_widget_get_window(widget))));
    std::fflush(stdout);
    return FALSE;
}

} // namespace

int main(int argc, char** argv)
{
    gdk_set_allowed_backends("x11");
    gtk_init(&argc, &argv);
    for (;;) {
        if (argc > 2 && std::string(argv[1]) == "--copy-delay-ms") {
            g_copy_delay_ms = std::atoi(argv[2]);
            argv += 2;
            argc -= 2;
        } else if (argc > 1 && std::string(argv[1]) == "--copy-on-signal") {
            g_copy_on_signal = true;
            argv += 1;
            argc -= 1;
        } else if (argc > 2 && std::string(argv[1]) == "--text-file") {
            std::ifstream file(argv[2]);
            std::stringstream read;
            read << file.rdbuf();
            g_file_text = read.str();
            argv += 2;
            argc -= 2;
        } else if (argc > 1 && std::string(argv[1]) == "--hang-copy") {
            g_hang_copy = true;
            argv += 1;
            argc -= 1;
        } else if (argc > 1 && std::string(argv[1]) == "--no-primary") {
            g_no_primary = true;
            argv += 1;
            argc -= 1;
        } else {
            break;
        }
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Text application");
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 200);
    gtk_window_move(GTK_WINDOW(window), 40, 40);
    GtkWidget* view = gtk_text_view_new();
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(view));
    gtk_text_buffer_set_text(buffer, g_file_text ? g_file_text->c_str() : argc > 1 ? argv[1] : "", -1);
    GtkTextIter start;
    GtkTextIter end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gtk_text_buffer_select_range(buffer, &start, &end);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(buffer, "changed", G_CALLBACK(+[](GtkTextBuffer* b, gpointer) { print_text(b); }), nullptr);
    g_signal_connect(view, "copy-clipboard", G_CALLBACK(on_copy), nullptr);
    g_signal_connect_after(view, "copy-clipboard", G_CALLBACK(on_copied), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focused), nullptr);
    // The view offers its buffer's selection as the primary one when it is realized.
    if (g_no_primary) {
        g_signal_connect_after(view, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
            gtk_text_buffer_remove_selection_clipboard(gtk_text_view_get_buffer(GTK_TEXT_VIEW(widget)),
                gtk_widget_get_clipboard(widget, GDK_SELECTION_PRIMARY));
        }), nullptr);
    }
    g_unix_signal_add(SIGUSR1, G_SOURCE_FUNC(+[](gpointer data) -> gboolean {
        copy_now(data);
        return G_SOURCE_CONTINUE;
    }), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(view);
    gtk_main();
    return 0;
}
