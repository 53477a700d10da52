/* The floor of the desktop design, for the memory bench: a bare GTK window
 * holding one WebKitGTK view with a small page, nothing else. Its processes
 * (this one, WebKit's web and network processes) are what any window of this
 * kind costs; the bench sets the program's figures beside them.
 *
 * A line "switch N" on standard input switches the page's colours and its
 * text N times each, as the program's pages switch theme and language, and
 * prints "switched N" once done.
 *
 * With --cpu the view draws on the CPU (no GL compositor), as the program's
 * views do: the floor of that choice.
 *
 * usage: webkit_floor [--cpu] (the window's title is "WebKit floor") */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static char const page[] = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>WebKit floor</title>"
                           "<style>"
                           "body{margin:0;padding:48px;font:14px sans-serif;background:#fcfcfc;color:#1a1a1a}"
                           ".dark body{background:#0f0f0f;color:#f2f2f2}"
                           "button{padding:6px 12px}"
                           "</style></head><body><h1 id=\"title\">Settings</h1>"
                           "<p id=\"text\">A small page: one heading, a paragraph and a button.</p>"
                           "<button>Save</button></body></html>";

/* One theme switch and one language switch per step. */
static char const step_script[]
    = "{ document.documentElement.classList.toggle('dark');"
      "const german = document.documentElement.lang === 'en';"
      "document.documentElement.lang = german ? 'de' : 'en';"
      "document.getElementById('title').textContent = german ? 'Einstellungen' : 'Settings';"
      "document.getElementById('text').textContent = german ? 'Eine kleine Seite.' : 'A small page.'; }";

static guint const step_interval_ms = 150;

struct switching {
    WebKitWebView *view;
    unsigned left;
    unsigned total;
};

static gboolean switch_step(gpointer data)
{
    struct switching *run = data;
    if (run->left == 0) {
        printf("switched %u\n", run->total);
        fflush(stdout);
        g_free(run);
        return G_SOURCE_REMOVE;
    }
    --run->left;
    webkit_web_view_evaluate_javascript(run->view, step_script, -1, NULL, NULL, NULL, NULL, NULL);
    return G_SOURCE_CONTINUE;
}

static gboolean on_input(GIOChannel *input, GIOCondition condition, gpointer data)
{
    gchar *line = NULL;
    if ((condition & (G_IO_HUP | G_IO_ERR)) && !(condition & G_IO_IN))
        return G_SOURCE_REMOVE;
    if (g_io_channel_read_line(input, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
        g_free(line);
        return G_SOURCE_REMOVE;
    }
    unsigned count = 0;
    if (line && sscanf(line, "switch %u", &count) == 1 && count > 0 && count <= 100000) {
        struct switching *run = g_new0(struct switching, 1);
        run->view = WEBKIT_WEB_VIEW(data);
        run->left = count;
        run->total = count;
        g_timeout_add(step_interval_ms, switch_step, run);
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

int main(int argc, char **argv)
{
    gtk_init(&argc, &argv);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "WebKit floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 900);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

    GtkWidget *view = webkit_web_view_new();
    if (argc > 1 && strcmp(argv[1], "--cpu") == 0)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    gtk_widget_show_all(window);

    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, view);
    g_io_channel_unref(input);

    gtk_main();
    return 0;
}
