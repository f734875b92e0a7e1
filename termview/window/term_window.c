/* The GTK and WebKit side of the terminal window; see term_window.h. */
#include "termview/window/term_window.h"

/* GTK, WebKitGTK and its JavaScript engine are opened when a window starts, not linked: the
 * desktop role of the same executable then maps none of them, nor GStreamer and the rest that
 * they pull in. Their headers give the types only, and casts go unchecked so that no type
 * function of theirs is named; GLib and GObject stay linked. */
#define G_DISABLE_CAST_CHECKS
#include <dlfcn.h>
#include <errno.h>
#include <epoxy/gl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <stdio.h>
#include <sys/socket.h>
#include <string.h>
#include <webkit2/webkit2.h>

/* WebKitGTK's library: GTK and JavaScriptCore come in as its dependencies, and dlsym on its
 * handle finds their calls too. */
static const char k_webkit_lib[] = "libwebkit2gtk-4.1.so.0";

#define TERM_WINDOW_CALLS(X)                                                                       \
  X(gtk_init_check) X(gtk_window_new) X(gtk_window_set_title) X(gtk_window_set_default_size)       \
  X(gtk_window_set_position) X(gtk_main_quit) X(gtk_container_add) X(gtk_widget_show_all)          \
  X(gtk_main) X(gtk_window_close) X(webkit_user_content_manager_new)                               \
  X(webkit_user_content_manager_register_script_message_handler)                                   \
  X(webkit_web_view_new_with_user_content_manager) X(webkit_web_view_set_background_color)         \
  X(webkit_web_view_load_uri) X(webkit_web_view_get_settings)                                      \
  X(webkit_settings_set_hardware_acceleration_policy) X(webkit_javascript_result_get_js_value)     \
  X(jsc_value_is_string) X(jsc_value_to_string) X(webkit_navigation_policy_decision_get_navigation_action) \
  X(webkit_navigation_action_get_request) X(webkit_uri_request_get_uri) X(webkit_policy_decision_ignore)       \
  X(webkit_user_script_new) X(webkit_user_content_manager_add_script) X(webkit_user_script_unref)   \
  X(gdk_display_open) X(gdk_display_get_name) X(gdk_display_get_default) X(gdk_display_close)      \
  X(gdk_display_get_default_screen) X(gtk_window_set_screen) X(gtk_widget_realize)                 \
  X(gtk_widget_get_window) X(gtk_widget_destroy) X(gdk_window_create_gl_context)                   \
  X(gdk_gl_context_realize) X(gdk_gl_context_make_current) X(gdk_gl_context_clear_current)         \
  X(webkit_web_view_reload) X(webkit_web_context_new_ephemeral) X(webkit_web_view_get_type)       \
  X(webkit_web_view_get_user_content_manager) X(gtk_settings_get_default) X(gdk_x11_window_get_type) \
  X(gdk_x11_window_set_frame_sync_enabled)

#define TERM_WINDOW_FIELD(name) __typeof__(name)* name;
static struct {
  TERM_WINDOW_CALLS(TERM_WINDOW_FIELD)
} k;

/* Fills k once; 0 when done, else -1 with the loader's reason on standard error. */
static int load_calls(void) {
  static int state = 0; /* 0 not tried, 1 loaded, -1 failed */
  if (state != 0) return state > 0 ? 0 : -1;
  state = -1;
  void* lib = dlopen(k_webkit_lib, RTLD_NOW | RTLD_LOCAL);
  if (lib == NULL) {
    fprintf(stderr, "terminal window: %s\n", dlerror());
    return -1;
  }
#define TERM_WINDOW_LOAD(name)                                    \
  if ((*(void**)&k.name = dlsym(lib, #name)) == NULL) {           \
    fprintf(stderr, "terminal window: %s: no %s\n", k_webkit_lib, #name); \
    return -1;                                                    \
  }
  TERM_WINDOW_CALLS(TERM_WINDOW_LOAD)
  state = 1;
  return 0;
}

/* The running window and its view; the message handlers read them. Both are set only while the
 * main loop runs, and only on the GTK thread. */
static GtkWindow* g_window = NULL;
static WebKitWebView* g_view = NULL;

/* Whether the page was loaded again after its web process ended and that load has not finished
 * yet. */
static gboolean g_reloading = FALSE;

/* Why the window closed, for the caller (korvel_term_ended). */
static int32_t g_ended = KORVEL_TERM_ENDED_CLOSED;

static void on_destroy(GtkWidget* widget, gpointer data) {
  (void)widget;
  (void)data;
  k.gtk_main_quit();
}

/* "termClose": close the window as the user would; its "destroy" ends the main loop. */
static void on_term_close(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer data) {
  (void)m;
  (void)r;
  (void)data;
  if (g_window != NULL) k.gtk_window_close(g_window);
}

/* "termTitle": a string becomes the title, the empty string gives "Korvel"; other values are
 * ignored. */
static void on_term_title(WebKitUserContentManager* m, WebKitJavascriptResult* r, gpointer data) {
  (void)m;
  (void)data;
  if (g_window == NULL || r == NULL) return;
  JSCValue* v = k.webkit_javascript_result_get_js_value(r);
  if (v == NULL || !k.jsc_value_is_string(v)) return;
  char* s = k.jsc_value_to_string(v);
  k.gtk_window_set_title(g_window, s != NULL && s[0] != '\0' ? s : "Korvel");
  g_free(s);
}

/* The web process that runs the page ended (killed, out of memory, crashed): what the window shows
 * is the last picture of a page that no longer runs, which takes no input. The page is loaded
 * again in a new web process; at its start it connects every pane anew, as its reconnect button
 * does. A page whose web process ends again before that load finished would only end again: the
 * window closes instead, saying why. */
static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  (void)data;
  const gboolean memory = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT;
  const char* why = memory ? "exceeded its memory limit" : "ended";
  if (g_reloading) {
    fprintf(stderr, "terminal window: the page's web process %s again while loading; closing the window\n", why);
    g_ended = memory ? KORVEL_TERM_ENDED_MEMORY : KORVEL_TERM_ENDED_CRASHED;
    if (g_window != NULL) k.gtk_window_close(g_window);
    return;
  }
  fprintf(stderr, "terminal window: the page's web process %s; loading the page again\n", why);
  g_reloading = TRUE;
  /* The page loaded again tells each pane that it was, and that its shell starts anew: what the
   * pane showed before is gone with the old process. Added once; later loads see it too. */
  static gboolean marked = FALSE;
  if (!marked) {
    marked = TRUE;
    WebKitUserScript* note = k.webkit_user_script_new("window.termReloaded = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    k.webkit_user_content_manager_add_script(k.webkit_web_view_get_user_content_manager(view), note);
    k.webkit_user_script_unref(note);
  }
  k.webkit_web_view_reload(view);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) g_reloading = FALSE;
}

/* The hold connection became readable: the bridge never sends on it after the reply's head, so
 * this is its end (the desktop closed its bridge, or the desktop process died and the system
 * closed the socket). A window whose desktop is gone has no shell behind it: it closes. */
static gboolean on_hold_ready(gint fd, GIOCondition cond, gpointer data) {
  (void)data;
  char byte;
  ssize_t n = (cond & (G_IO_HUP | G_IO_ERR)) ? 0 : recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) {
    recv(fd, &byte, 1, MSG_DONTWAIT); /* a byte the bridge should not have sent: dropped */
    return G_SOURCE_CONTINUE;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
  fprintf(stderr, "terminal window: the desktop's bridge closed the hold; closing the window\n");
  g_ended = KORVEL_TERM_ENDED_DESKTOP;
  if (g_window != NULL) k.gtk_window_close(g_window);
  return G_SOURCE_REMOVE;
}

/* Whether uri lies under origin ("http://127.0.0.1:<port>"), with nothing but a path, a query or a
 * fragment after it. */
static gboolean same_origin(const char* uri, const char* origin) {
  size_t n = strlen(origin);
  if (uri == NULL || strncmp(uri, origin, n) != 0) return FALSE;
  char next = uri[n];
  return next == '\0' || next == '/' || next == '?' || next == '#';
}

/* The view may load pages of the bridge only; links elsewhere and new windows are refused. */
static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer data) {
  (void)view;
  const char* origin = data;
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* a =
          k.webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = k.webkit_uri_request_get_uri(k.webkit_navigation_action_get_request(a));
      if (same_origin(uri, origin)) return FALSE; /* the default: load it */
      k.webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      k.webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

/* Whether text names one of Mesa's software rasterisers. */
static gboolean names_software_gl(const char* text) {
  if (text == NULL) return FALSE;
  gchar* lower = g_ascii_strdown(text, -1);
  gboolean found = strstr(lower, "llvmpipe") != NULL || strstr(lower, "softpipe") != NULL || strstr(lower, "swrast") != NULL;
  g_free(lower);
  return found;
}

enum korvel_term_paint korvel_term_paint_for(const char* gl_vendor, const char* gl_renderer) {
  if (gl_vendor == NULL && gl_renderer == NULL) return KORVEL_TERM_PAINT_SOFTWARE;
  if (names_software_gl(gl_vendor) || names_software_gl(gl_renderer)) return KORVEL_TERM_PAINT_SOFTWARE;
  return KORVEL_TERM_PAINT_ENGINE;
}

/* The GL vendor and renderer strings of the display, read through a GL context made for a
 * window that is never shown, on a connection of its own: setting up GL changes GDK's state for
 * its display (the visuals of later windows among it), which the terminal window must not see.
 * Both NULL when the display offers no GL. The caller frees both. */
static void read_gl_strings(char** vendor, char** renderer) {
  *vendor = NULL;
  *renderer = NULL;
  GdkDisplay* display = k.gdk_display_open(k.gdk_display_get_name(k.gdk_display_get_default()));
  if (display == NULL) return;
  GtkWidget* probe = k.gtk_window_new(GTK_WINDOW_POPUP);
  k.gtk_window_set_screen(GTK_WINDOW(probe), k.gdk_display_get_default_screen(display));
  k.gtk_widget_realize(probe);
  GError* err = NULL;
  GdkGLContext* ctx = k.gdk_window_create_gl_context(k.gtk_widget_get_window(probe), &err);
  if (ctx != NULL && k.gdk_gl_context_realize(ctx, &err)) {
    k.gdk_gl_context_make_current(ctx);
    *vendor = g_strdup((const char*)glGetString(GL_VENDOR));
    *renderer = g_strdup((const char*)glGetString(GL_RENDERER));
    k.gdk_gl_context_clear_current();
  }
  g_clear_error(&err);
  if (ctx != NULL) g_object_unref(ctx);
  k.gtk_widget_destroy(probe);
  k.gdk_display_close(display);
}

void korvel_run_term_window(struct korvel_term_window* w) {
  if (w->title == NULL || w->url == NULL || w->url[0] == '\0' || w->origin == NULL || w->origin[0] == '\0' ||
      !same_origin(w->url, w->origin)) {
    w->result = 1;
    return;
  }
  /* The web process sizes the page's script heap by the machine's memory: on a machine of many
   * gigabytes it let the garbage of a flood of output (every message is a buffer of its own) grow
   * its private memory to some 250-365 MB before collecting it, and lost time faulting pages in.
   * Sized as for half a gigabyte, the heap is collected sooner: about 125 MB, and the flood ends
   * sooner too. The web process inherits this environment; a value of the user's own stays. */
  g_setenv("JSC_forceRAMSize", "536870912", FALSE);
  /* The engine's own allocator gives freed memory back from a thread of its own, in this process
   * and in the web process, which wakes ten times a second for as long as anything was freed in
   * the last seconds: at an idle prompt every blink of the cursor frees a little, so it never
   * slept, and it took about 40 % of the idle window's CPU time. With this variable set the engine
   * allocates with the C library's malloc, which runs no such thread; a flood of output took no
   * more time and less memory with it. Read when the engine is loaded (below), and inherited by
   * its processes; a value of the user's own stays. */
  g_setenv("Malloc", "1", FALSE);

  if (load_calls() != 0) {
    w->result = 1;
    return;
  }
  /* Without a display there is no window to show: fail instead of letting GTK end the process. */
  if (!k.gtk_init_check(NULL, NULL)) {
    w->result = 1;
    return;
  }

  /* The page's only editable text is the emulator's helper field, whose caret nobody sees (the
   * field is transparent; the emulator draws a cursor of its own). At GTK's blink time the engine
   * blinked that caret through the window's frame clock, whose thread then woke some 40 times a
   * second at an idle prompt. At the longest blink time there is the caret stays as it is and the
   * frame clock sleeps: with the emulator's cursor not blinking either, the web process then draws
   * nothing at all at an idle prompt. (Turning blinking off instead made the engine repaint the
   * caret in every frame.) */
  GtkSettings* settings = k.gtk_settings_get_default();
  if (settings != NULL) g_object_set(settings, "gtk-cursor-blink-time", G_MAXINT, NULL);

  GtkWidget* window = k.gtk_window_new(GTK_WINDOW_TOPLEVEL);
  k.gtk_window_set_title(GTK_WINDOW(window), w->title);
  k.gtk_window_set_default_size(GTK_WINDOW(window), w->width, w->height);
  k.gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect_data(window, "destroy", G_CALLBACK(on_destroy), NULL, NULL, 0);

  /* How the page is painted follows the machine's GL. On a software rasteriser the view paints
   * without acceleration and the emulator with its DOM renderer: composited on llvmpipe, the web
   * process took about 1.6 times the CPU time for a flood of output (rasterising threads and
   * shader compiles besides) and some 120 MB more memory before any output; the emulator's
   * WebGL renderer drawing on llvmpipe without compositing took about 1.35 times the CPU time of
   * its DOM renderer. On a GPU the engine's default stays, and the page is told to draw with
   * WebGL, which the GPU draws. */
  char* gl_vendor = NULL;
  char* gl_renderer = NULL;
  read_gl_strings(&gl_vendor, &gl_renderer);
  enum korvel_term_paint paint = korvel_term_paint_for(gl_vendor, gl_renderer);
  g_free(gl_vendor);
  g_free(gl_renderer);

  WebKitUserContentManager* manager = k.webkit_user_content_manager_new();
  g_signal_connect_data(manager, "script-message-received::termClose", G_CALLBACK(on_term_close), NULL, NULL, 0);
  g_signal_connect_data(manager, "script-message-received::termTitle", G_CALLBACK(on_term_title), NULL, NULL, 0);
  k.webkit_user_content_manager_register_script_message_handler(manager, "termClose");
  k.webkit_user_content_manager_register_script_message_handler(manager, "termTitle");
  if (paint == KORVEL_TERM_PAINT_ENGINE) {
    WebKitUserScript* webgl = k.webkit_user_script_new("window.termWebgl = true;", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    k.webkit_user_content_manager_add_script(manager, webgl);
    k.webkit_user_script_unref(webgl);
  }

  /* An ephemeral context keeps the page's data (its cache among it) in memory only: the page URL
   * names live sessions, and a disk cache would keep it in a file that outlives the window. */
  WebKitWebContext* context = k.webkit_web_context_new_ephemeral();
  GtkWidget* view = g_object_new(k.webkit_web_view_get_type(), "web-context", context, "user-content-manager", manager, NULL);
  g_object_unref(manager); /* the view keeps its own references */
  g_object_unref(context);
  if (paint == KORVEL_TERM_PAINT_SOFTWARE) {
    WebKitSettings* settings = k.webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
    k.webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect_data(view, "decide-policy", G_CALLBACK(on_decide_policy), (gpointer)w->origin, NULL, 0);
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), NULL, NULL, 0);
  g_signal_connect_data(view, "load-changed", G_CALLBACK(on_load_changed), NULL, NULL, 0);

  GdkRGBA black = {0, 0, 0, 1};
  k.webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &black);

  k.gtk_container_add(GTK_CONTAINER(window), view);
  g_window = GTK_WINDOW(window);
  g_view = WEBKIT_WEB_VIEW(view);
  g_ended = KORVEL_TERM_ENDED_CLOSED;
  guint hold_watch = 0;
  if (w->hold_fd >= 0) hold_watch = g_unix_fd_add(w->hold_fd, G_IO_IN | G_IO_HUP | G_IO_ERR, on_hold_ready, NULL);
  k.webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), w->url);
  /* On X the window's frames are not synchronised with a compositor. After each frame GTK would
   * otherwise ask whether the window manager supports that (a round trip to the X server for every
   * frame while no window manager says it does) and, with a compositor that does, wait for its
   * message that the frame was shown: another wake-up for every frame, twice a second for the
   * cursor's blink alone. The view draws when the engine sends a change, and the engine paces
   * its own frames. */
  k.gtk_widget_realize(window);
  GdkWindow* gdk_window = k.gtk_widget_get_window(window);
  if (gdk_window != NULL && g_type_check_instance_is_a((GTypeInstance*)gdk_window, k.gdk_x11_window_get_type()))
    k.gdk_x11_window_set_frame_sync_enabled(gdk_window, FALSE);
  k.gtk_widget_show_all(window);
  k.gtk_main();

  if (hold_watch != 0 && g_ended != KORVEL_TERM_ENDED_DESKTOP) g_source_remove(hold_watch);
  g_window = NULL;
  g_view = NULL;
  g_reloading = FALSE;
  w->ended = g_ended;
  w->result = 0;
}
