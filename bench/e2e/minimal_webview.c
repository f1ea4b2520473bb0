/* The least WebKitGTK program that does the desktop shell's visible work: one window, whose web
 * view shows the start page's bytes from a custom scheme (the page's probe then hands the window
 * over to the dashboard by itself). The yardstick of the start-up benchmark.
 *   minimal_webview [--no-compositing] [--sandbox] PAGE_FILE
 * --no-compositing paints without GPU compositing, as the shell does without a GPU; --sandbox runs
 * the web process in the engine's sandbox, as the shell does where it can be made. With
 * TEVRIN_STARTUP_TRACE=1 it writes the steps that it shares with the shell's start-up trace, in the
 * same form, for the benchmark to set side by side. */
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <webkit2/webkit2.h>

static GBytes *page;
static gboolean tracing;
static gboolean drawn;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static void trace(const char *step, const char *uri) {
  static double first;
  if (!tracing) return;
  const double at = now();
  if (first == 0) first = at;
  g_printerr("minimal_webview: trace: %.6f +%.1f ms %s%s%s\n", at, (at - first) * 1000, step, uri ? " " : "",
             uri ? uri : "");
}

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)data;
  const char *uri = webkit_web_view_get_uri(view);
  if (event == WEBKIT_LOAD_STARTED) trace("`main` starts loading", uri);
  if (event == WEBKIT_LOAD_COMMITTED) {
    drawn = FALSE;
    trace("`main` committed", uri);
  }
  if (event == WEBKIT_LOAD_FINISHED) trace("`main` loaded", uri);
}

static gboolean on_draw(GtkWidget *view, cairo_t *cr, gpointer data) {
  (void)view;
  (void)cr;
  (void)data;
  if (!drawn) trace("`main` drawn", NULL);
  drawn = TRUE;
  return FALSE;
}

static void serve(WebKitURISchemeRequest *request, gpointer data) {
  (void)data;
  GInputStream *stream = g_memory_input_stream_new_from_bytes(page);
  webkit_uri_scheme_request_finish(request, stream, (gint64)g_bytes_get_size(page), "text/html");
  g_object_unref(stream);
}

static void on_destroy(GtkWidget *widget, gpointer data) {
  (void)widget;
  (void)data;
  gtk_main_quit();
}

int main(int argc, char **argv) {
  tracing = g_strcmp0(getenv("TEVRIN_STARTUP_TRACE"), "1") == 0;
  trace("start-up begins", NULL);
  gtk_init(&argc, &argv);
  trace("display open", NULL);
  gboolean compositing = TRUE, sandbox = FALSE;
  int arg = 1;
  for (; arg < argc - 1; arg++) {
    if (strcmp(argv[arg], "--no-compositing") == 0) compositing = FALSE;
    else if (strcmp(argv[arg], "--sandbox") == 0) sandbox = TRUE;
    else break;
  }
  if (arg != argc - 1) {
    g_printerr("usage: %s [--no-compositing] [--sandbox] PAGE_FILE\n", argv[0]);
    return 2;
  }
  GError *error = NULL;
  gchar *text = NULL;
  gsize size = 0;
  if (!g_file_get_contents(argv[arg], &text, &size, &error)) {
    g_printerr("%s\n", error->message);
    return 1;
  }
  page = g_bytes_new_take(text, size);
  WebKitWebContext *engine = webkit_web_context_get_default();
  trace("engine context made", NULL);
  if (sandbox) webkit_web_context_set_sandbox_enabled(engine, TRUE);
  trace("engine sandbox decided", NULL);
  webkit_web_context_register_uri_scheme(engine, "page", serve, NULL, NULL);
  trace("page scheme registered", NULL);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Minimal");
  gtk_window_set_default_size(GTK_WINDOW(window), 1360, 880);
  GtkWidget *view = webkit_web_view_new();
  if (!compositing)
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  if (tracing) {
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), NULL);
    g_signal_connect_after(view, "draw", G_CALLBACK(on_draw), NULL);
  }
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "page://start/index.html");
  gtk_widget_show_all(window);
  trace("main window built", NULL);
  gtk_main();
  return 0;
}
