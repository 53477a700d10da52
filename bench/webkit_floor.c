/* The floor of the desktop design, for the desktop bench: a bare GTK window
 * holding one WebKitGTK view with a small page, nothing else. Its processes
 * (this one, WebKit's web and network processes) are what any window of this
 * kind costs; the bench sets the program's figures beside them.
 *
 * Prints on standard output, each time in milliseconds since 1970:
 *   mapped <ms>            the window is mapped
 *   mark floor <name> <ms> the page's first-contentful-paint, load
 * and answers these lines on standard input:
 *   switch N   switches the page's colours and its text N times each, as the
 *              program's pages switch theme and language; "switched N" once done
 *   hide, show hides or shows the window
 *   reset      empties the streaming page
 *   stream N SHAPE   appends N pieces of an answer at 50 a second to the
 *              streaming page (--stream), as a view of a streamed answer does:
 *              SHAPE "paragraphs" starts a paragraph every 40 pieces, "single"
 *              keeps one; prints "piece K <ms>" after pieces 400, 500, 1900
 *              and 2000, and "streamed N" once done
 *
 * With --cpu the view draws on the CPU (no GL compositor), as the program's
 * views do: the floor of that choice. With --stream the window is 700 x 560
 * (the prompt window at its tallest) and shows an empty answer page.
 *
 * usage: webkit_floor [--cpu] [--stream] (the window's title is "WebKit floor") */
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

/* An answer view at its plainest: the text in paragraphs inside a scrolled
 * box that stays at its end. */
static char const stream_page[]
    = "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>WebKit floor</title>"
      "<style>html,body{margin:0;height:100%;background:#0f0f0f;color:#f2f2f2;font:14px/1.7 sans-serif}"
      "#answer{box-sizing:border-box;height:100%;overflow-y:auto;padding:12px 14px}p{margin:0.5em 0;white-space:pre-wrap}"
      "</style><script>"
      "function piece(text){const box=document.getElementById('answer');"
      "const parts=text.split('\\n\\n');let last=box.lastElementChild;"
      "for(let i=0;i<parts.length;i++){if(i>0||!last){last=document.createElement('p');box.appendChild(last);}"
      "if(parts[i])last.append(parts[i]);}box.scrollTop=box.scrollHeight;}"
      "</script></head><body><div id=\"answer\"></div></body></html>";

/* What the bench reads of the page: its paint and load times. */
static char const marks_script[]
    = "(() => { const mark = (name, at) => window.webkit.messageHandlers.floor.postMessage(name + ' ' + Math.round(at));"
      "new PerformanceObserver((list) => { for (const entry of list.getEntries())"
      "  if (entry.name === 'first-contentful-paint') mark('first-contentful-paint', performance.timeOrigin + entry.startTime); })"
      ".observe({ type: 'paint', buffered: true });"
      "addEventListener('load', () => mark('load', Date.now())); })();";

/* One theme switch and one language switch per step. */
static char const step_script[]
    = "{ document.documentElement.classList.toggle('dark');"
      "const german = document.documentElement.lang === 'en';"
      "document.documentElement.lang = german ? 'de' : 'en';"
      "document.getElementById('title').textContent = german ? 'Einstellungen' : 'Settings';"
      "document.getElementById('text').textContent = german ? 'Eine kleine Seite.' : 'A small page.'; }";

static guint const step_interval_ms = 150;
static guint const piece_interval_ms = 20;

static GtkWidget *g_window = NULL;

static gint64 now_ms(void)
{
    return g_get_real_time() / 1000;
}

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

struct streaming {
    WebKitWebView *view;
    unsigned sent;
    unsigned total;
    gboolean single;
};

/* The pieces the bench's provider double sends the program, in the same shape. */
static char *piece_text(unsigned index, gboolean last, gboolean single)
{
    if (last)
        return g_strdup(" FIN");
    if (!single && index % 40 == 39)
        return g_strdup("\\n\\n");
    if (index % 9 == 8)
        return g_strdup(" **bold** ");
    return g_strdup_printf(" w%u", index);
}

static gboolean stream_step(gpointer data)
{
    struct streaming *run = data;
    if (run->sent == run->total) {
        printf("streamed %u\n", run->total);
        fflush(stdout);
        g_free(run);
        return G_SOURCE_REMOVE;
    }
    char *text = piece_text(run->sent, run->sent + 1 == run->total, run->single);
    char *script = g_strdup_printf("piece(\"%s\")", text);
    webkit_web_view_evaluate_javascript(run->view, script, -1, NULL, NULL, NULL, NULL, NULL);
    g_free(script);
    g_free(text);
    ++run->sent;
    if (run->sent == 400 || run->sent == 500 || run->sent == 1900 || run->sent == 2000) {
        printf("piece %u %" G_GINT64_FORMAT "\n", run->sent, now_ms());
        fflush(stdout);
    }
    return G_SOURCE_CONTINUE;
}

static gboolean on_input(GIOChannel *input, GIOCondition condition, gpointer data)
{
    gchar *line = NULL;
    if ((condition & (G_IO_HUP | G_IO_ERR)) && !(condition & G_IO_IN)) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    if (g_io_channel_read_line(input, &line, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
        g_free(line);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    unsigned count = 0;
    char shape[16] = "";
    if (line && sscanf(line, "switch %u", &count) == 1 && count > 0 && count <= 100000) {
        struct switching *run = g_new0(struct switching, 1);
        run->view = WEBKIT_WEB_VIEW(data);
        run->left = count;
        run->total = count;
        g_timeout_add(step_interval_ms, switch_step, run);
    } else if (line && sscanf(line, "stream %u %15s", &count, shape) == 2 && count > 0 && count <= 100000) {
        struct streaming *run = g_new0(struct streaming, 1);
        run->view = WEBKIT_WEB_VIEW(data);
        run->total = count;
        run->single = strcmp(shape, "single") == 0;
        g_timeout_add(piece_interval_ms, stream_step, run);
    } else if (line && strncmp(line, "hide", 4) == 0) {
        gtk_widget_hide(g_window);
    } else if (line && strncmp(line, "show", 4) == 0) {
        gtk_widget_show_all(g_window);
    } else if (line && strncmp(line, "reset", 5) == 0) {
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), "document.getElementById('answer')?.replaceChildren()",
            -1, NULL, NULL, NULL, NULL, NULL);
    }
    g_free(line);
    return G_SOURCE_CONTINUE;
}

static gboolean on_map(GtkWidget *widget, GdkEvent *event, gpointer data)
{
    (void)widget;
    (void)event;
    (void)data;
    printf("mapped %" G_GINT64_FORMAT "\n", now_ms());
    fflush(stdout);
    return FALSE;
}

static void on_mark(WebKitUserContentManager *manager, WebKitJavascriptResult *result, gpointer data)
{
    (void)manager;
    (void)data;
    char *text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    printf("mark floor %s\n", text);
    fflush(stdout);
    g_free(text);
}

int main(int argc, char **argv)
{
    gboolean cpu = FALSE;
    gboolean stream = FALSE;
    for (int i = 1; i < argc; ++i) {
        cpu = cpu || strcmp(argv[i], "--cpu") == 0;
        stream = stream || strcmp(argv[i], "--stream") == 0;
    }
    gtk_init(&argc, &argv);
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), "WebKit floor");
    if (stream)
        gtk_window_set_default_size(GTK_WINDOW(g_window), 700, 560);
    else
        gtk_window_set_default_size(GTK_WINDOW(g_window), 1200, 900);
    g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    g_signal_connect(g_window, "map-event", G_CALLBACK(on_map), NULL);

    WebKitUserContentManager *content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "floor");
    g_signal_connect(content, "script-message-received::floor", G_CALLBACK(on_mark), NULL);
    WebKitUserScript *marks = webkit_user_script_new(marks_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, marks);
    webkit_user_script_unref(marks);

    GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, NULL));
    g_object_unref(content);
    if (cpu)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(g_window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), stream ? stream_page : page, "about:blank");
    gtk_widget_show_all(g_window);

    GIOChannel *input = g_io_channel_unix_new(0);
    g_io_add_watch(input, G_IO_IN | G_IO_HUP | G_IO_ERR, on_input, view);
    g_io_channel_unref(input);

    gtk_main();
    return 0;
}
