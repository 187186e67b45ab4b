// Start-up phase stamps for the benchmark, taken inside a program it starts
// (Fernlake or the floor) without changing the program: preloaded with
// LD_PRELOAD, it wraps the few GTK, GLib and WebKit entry points that mark
// a phase and appends one line per stamp to the file named by
// FERNLAKE_STARTUP_TRACE:
//
//   SECONDS EVENT [DETAIL]
//
// SECONDS is CLOCK_MONOTONIC, the clock the benchmark and its site stamp
// with. It writes nothing to stdout or stderr, and takes itself out of the
// environment at once so the engine's processes start exactly as they
// would without it.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <gio/gio.h>
#include <glib-object.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static int trace_fd = -1;

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static void stamp_at(double t, const char* event, const char* detail) {
  if (trace_fd < 0) return;
  char line[512];
  int n = snprintf(line, sizeof line, "%.6f %s%s%s\n", t, event, detail ? " " : "",
                   detail ? detail : "");
  if (n > (int)sizeof line - 1) n = (int)sizeof line - 1;
  if (n > 0) (void)!write(trace_fd, line, (size_t)n);
}

static void stamp(const char* event, const char* detail) { stamp_at(now(), event, detail); }

__attribute__((constructor)) static void start(void) {
  const char* path = getenv("FERNLAKE_STARTUP_TRACE");
  if (path && *path)
    trace_fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  unsetenv("FERNLAKE_STARTUP_TRACE");
  unsetenv("LD_PRELOAD");
  stamp("preloaded", NULL);  // the dynamic linker is done; main is next
}

#define REAL(name) \
  static __typeof__(name)* real = NULL; \
  if (!real) real = (__typeof__(name)*)dlsym(RTLD_NEXT, #name)

gboolean gtk_init_check(int* argc, char*** argv) {
  REAL(gtk_init_check);
  stamp("gtk-init-begin", NULL);
  gboolean ok = real(argc, argv);
  stamp("gtk-init", NULL);
  return ok;
}

gboolean g_application_register(GApplication* app, GCancellable* cancellable, GError** error) {
  REAL(g_application_register);
  gboolean ok = real(app, cancellable, error);
  stamp("app-registered", NULL);
  return ok;
}

GDBusConnection* g_dbus_connection_new_for_address_sync(const gchar* address,
                                                        GDBusConnectionFlags flags,
                                                        GDBusAuthObserver* observer,
                                                        GCancellable* cancellable,
                                                        GError** error) {
  REAL(g_dbus_connection_new_for_address_sync);
  stamp("bus-connect-begin", NULL);
  GDBusConnection* c = real(address, flags, observer, cancellable, error);
  stamp("bus-connect", NULL);
  return c;
}

GVariant* g_dbus_connection_call_sync(GDBusConnection* connection, const gchar* bus_name,
                                      const gchar* object_path, const gchar* interface_name,
                                      const gchar* method_name, GVariant* parameters,
                                      const GVariantType* reply_type, GDBusCallFlags flags,
                                      gint timeout_msec, GCancellable* cancellable,
                                      GError** error) {
  REAL(g_dbus_connection_call_sync);
  stamp("bus-call-begin", method_name);
  GVariant* v = real(connection, bus_name, object_path, interface_name, method_name, parameters,
                     reply_type, flags, timeout_msec, cancellable, error);
  stamp("bus-call", method_name);
  return v;
}

void g_dbus_connection_call(GDBusConnection* connection, const gchar* bus_name,
                            const gchar* object_path, const gchar* interface_name,
                            const gchar* method_name, GVariant* parameters,
                            const GVariantType* reply_type, GDBusCallFlags flags,
                            gint timeout_msec, GCancellable* cancellable,
                            GAsyncReadyCallback callback, gpointer user_data) {
  REAL(g_dbus_connection_call);
  stamp("bus-call-sent", method_name);
  real(connection, bus_name, object_path, interface_name, method_name, parameters, reply_type,
       flags, timeout_msec, cancellable, callback, user_data);
}

static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  static const char* names[] = {"load-started", "load-redirected", "load-committed",
                                "load-finished"};
  if ((unsigned)event < 4) stamp(names[event], NULL);
}

static void on_initialize_extensions(WebKitWebContext* context, gpointer data) {
  (void)context;
  (void)data;
  // Emitted right before the engine launches a web process.
  stamp("web-process-launch", NULL);
}

static void on_map_event(GtkWidget* widget, gpointer data) {
  (void)widget;
  (void)data;
  stamp("window-map-event", NULL);
}

static void on_first_draw_done(GtkWidget* widget, gpointer data);

static void constructed(GObject* object) {
  const char* name = G_OBJECT_TYPE_NAME(object);
  if (strcmp(name, "WebKitWebView") == 0) {
    stamp("webview", NULL);
    g_signal_connect(object, "load-changed", G_CALLBACK(on_load_changed), NULL);
  } else if (strcmp(name, "WebKitWebContext") == 0) {
    stamp("web-context", NULL);
    g_signal_connect(object, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions),
                     NULL);
  } else if (strcmp(name, "WebKitWebsiteDataManager") == 0) {
    stamp("data-manager", NULL);
  } else if (strcmp(name, "GtkApplicationWindow") == 0 || strcmp(name, "GtkWindow") == 0) {
    // The engine builds a window of its own inside the web context.
    stamp(strcmp(name, "GtkWindow") == 0 ? "gtk-window" : "app-window", NULL);
    g_signal_connect(object, "map", G_CALLBACK(on_map_event), NULL);
    g_signal_connect(object, "draw", G_CALLBACK(on_first_draw_done), NULL);
  }
}

static void on_first_draw_done(GtkWidget* widget, gpointer data) {
  (void)data;
  stamp("window-first-draw", NULL);
  g_signal_handlers_disconnect_by_func(widget, G_CALLBACK(on_first_draw_done), NULL);
}

gpointer g_object_new(GType type, const gchar* first_property, ...) {
  va_list args;
  va_start(args, first_property);
  GObject* object = g_object_new_valist(type, first_property, args);
  va_end(args);
  if (object) constructed(object);
  return object;
}

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  REAL(webkit_web_view_load_uri);
  stamp("load-uri-begin", NULL);
  real(view, uri);
  stamp("load-uri", NULL);
}

void webkit_web_context_prefetch_dns(WebKitWebContext* context, const gchar* hostname) {
  REAL(webkit_web_context_prefetch_dns);
  stamp("prefetch-dns", NULL);
  real(context, hostname);
}

void gtk_widget_show_all(GtkWidget* widget) {
  REAL(gtk_widget_show_all);
  const int window = GTK_IS_WINDOW(widget);
  real(widget);
  if (window) stamp("window-shown", NULL);
}

static const char* process_kind(gchar* const* argv) {
  for (gchar* const* a = argv; a && *a; ++a) {
    const char* base = strrchr(*a, '/');
    base = base ? base + 1 : *a;
    if (strcmp(base, "WebKitWebProcess") == 0) return "web";
    if (strcmp(base, "WebKitNetworkProcess") == 0) return "network";
    if (strcmp(base, "WebKitGPUProcess") == 0) return "gpu";
    if (strcmp(base, "xdg-dbus-proxy") == 0) return "dbus-proxy";
  }
  return argv && argv[0] ? argv[0] : "?";
}

GSubprocess* g_subprocess_launcher_spawnv(GSubprocessLauncher* launcher,
                                          const gchar* const* argv, GError** error) {
  REAL(g_subprocess_launcher_spawnv);
  const double t = now();
  GSubprocess* p = real(launcher, argv, error);
  char detail[128];
  snprintf(detail, sizeof detail, "%s %s %.6f", process_kind((gchar* const*)argv),
           p ? g_subprocess_get_identifier(p) : "-", now() - t);
  stamp_at(t, "spawn", detail);
  return p;
}
