#include "window/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "gobj/gobj.hpp"

namespace fernlake::window {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
// How long start-up waits for the first answer, from the start of the bus
// connection to the reply, before the window is built without one.
constexpr auto first_answer_wait = std::chrono::seconds(5);
// Where a bus that never answers is pointed (see give_up_broken_session_bus):
// no such transport, so every connection attempt fails at once.
constexpr const char* no_bus_address = "disabled:";

// Shared between the listener thread and the main thread. The listener
// thread talks to the bus; the main thread alone touches GTK.
struct Listener {
  app::EventLoop* loop = nullptr;
  std::mutex mutex;
  std::condition_variable settled_cv;
  std::chrono::steady_clock::time_point deadline;
  bool connected = false;  // the bus has taken the connection and authenticated it
  bool settled = false;  // the first answer, or its absence, is known
  bool claimed = false;  // the window has taken it or stopped waiting
  std::optional<guint32> scheme;
  // Handed to the listener thread, which alone uses it from then on.
  gobj::Ref<GIOStream> stream;
  // Ends the bus's authentication when the bus has not answered in time.
  gobj::Ref<GCancellable> give_up;
  GThread* thread = nullptr;
  // Listener thread only.
  bool changed = false;  // a change signal came before the read's reply
};

// Lives until the process ends: the listener thread may still be blocked on
// a bus that never answers when the process exits.
Listener* listener = nullptr;

// The portal wraps the value in one variant (older portals in two).
std::optional<guint32> color_scheme_value(GVariant* value) {
  gobj::Variant v(g_variant_ref(value));
  while (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_VARIANT))
    v = gobj::Variant(g_variant_get_variant(v.get()));
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v.get());
  if (g_variant_is_of_type(v.get(), G_VARIANT_TYPE_INT32))
    return static_cast<guint32>(g_variant_get_int32(v.get()));
  return std::nullopt;
}

// 1 means "prefer dark"; every other value means not dark. Main thread.
void apply(guint32 scheme) {
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE,
                 nullptr);
}

// Listener thread: a known value (or none) goes to the window while it still
// waits, and to the main thread's queue once it has stopped waiting.
void publish(Listener& l, std::optional<guint32> scheme) {
  std::unique_lock lock(l.mutex);
  if (!l.claimed) {
    l.settled = true;
    l.scheme = scheme;
    l.settled_cv.notify_all();
    return;
  }
  lock.unlock();
  if (scheme)
    app::EventLoop::post_from_any_thread(*l.loop, app::MainThreadTask{[s = *scheme] { apply(s); }});
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar*, GVariant* parameters, gpointer data) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &raw);
  gobj::Variant value(raw);
  if (g_strcmp0(ns, appearance_namespace) != 0 || g_strcmp0(key, color_scheme_key) != 0) return;
  if (auto scheme = color_scheme_value(value.get())) {
    auto& l = *static_cast<Listener*>(data);
    l.changed = true;
    publish(l, scheme);
  }
}

void on_read(GObject* connection, GAsyncResult* result, gpointer data) {
  auto& l = *static_cast<Listener*>(data);
  gobj::Error error;
  gobj::Variant reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, error.out()));
  // A change signal that came first is newer than this answer.
  if (l.changed) return;
  std::optional<guint32> scheme;
  if (reply) {
    GVariant* raw = nullptr;
    g_variant_get(reply.get(), "(v)", &raw);
    gobj::Variant value(raw);
    scheme = color_scheme_value(value.get());
  }
  publish(l, scheme);
}

// The listener thread: authenticates on the bus (a bus that accepts and
// never answers blocks only this thread), follows "SettingChanged" and reads
// the value once. Its callbacks run on its own main context.
gpointer listen(gpointer data) {
  auto& l = *static_cast<Listener*>(data);
  const gobj::Owned<GMainContext, g_main_context_unref> owned_context(g_main_context_new());
  GMainContext* context = owned_context.get();
  g_main_context_push_thread_default(context);
  gobj::Error error;
  auto connection = gobj::Ref<GDBusConnection>::adopt(g_dbus_connection_new_sync(
      l.stream.get(), nullptr,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, l.give_up.get(), error.out()));
  {
    std::lock_guard lock(l.mutex);
    l.connected = static_cast<bool>(connection);
    l.settled_cv.notify_all();  // the webview need not wait for the answer
  }
  if (!connection) {
    publish(l, std::nullopt);
    g_main_context_pop_thread_default(context);
    return nullptr;
  }
  g_dbus_connection_signal_subscribe(connection.get(), portal_name, settings_interface,
                                     "SettingChanged", portal_path, appearance_namespace,
                                     G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, &l, nullptr);
  // No time limit here: a late answer is still applied when it comes.
  g_dbus_connection_call(connection.get(), portal_name, portal_path, settings_interface, "Read",
                         g_variant_new("(ss)", appearance_namespace, color_scheme_key),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
                         &on_read, &l);
  // Follows the preference for as long as the process lives.
  const gobj::Owned<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(context, FALSE));
  g_main_loop_run(loop.get());
  return nullptr;
}

}  // namespace

std::expected<void, Error> start_color_scheme_listener(app::EventLoop& loop) {
  if (listener) return {};
  listener = new Listener;
  listener->loop = &loop;
  listener->deadline = std::chrono::steady_clock::now() + first_answer_wait;
  // The socket is opened here; only the bus's answers are waited for on the
  // listener thread. Opening it registers the socket types with GLib on this
  // thread: a first registration on another thread while this one runs a
  // class initialiser that needs the same type (the engine's web context
  // needs an inet socket address) deadlocks GLib's type system.
  g_type_ensure(G_TYPE_DBUS_CONNECTION);
  gobj::Error error;
  gobj::CString address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (address)
    listener->stream = gobj::Ref<GIOStream>::adopt(
        g_dbus_address_get_stream_sync(address.get(), nullptr, nullptr, error.out()));
  if (!listener->stream) {
    // No bus to wait for.
    listener->settled = true;
    return {};
  }
  listener->give_up = gobj::Ref<GCancellable>::adopt(g_cancellable_new());
  listener->thread = g_thread_try_new("fernlake-scheme", &listen, listener, error.out());
  if (!listener->thread) return fail(error.message());
  return {};
}

// A bus that has not taken the connection within the wait, or refused it,
// is taken for absent for the rest of the process. The toolkit's
// accessibility bridge (while GTK initialises), the toolkit itself (while
// the webview is built) and the engine's helper processes all connect to the
// session bus with no time limit, and the bridge's library waits for ever on
// a bus that answers garbage as on one that never answers: pointed at an
// address with no transport, they fail at once instead. The environment
// changes only here, before GTK, the engine and their threads start, once
// the listener thread has ended.
void give_up_broken_session_bus() {
  if (!listener || !listener->thread) return;  // no bus, or nobody listening on it
  auto& l = *listener;
  std::unique_lock lock(l.mutex);
  l.settled_cv.wait_until(lock, l.deadline, [&] { return l.settled || l.connected; });
  const bool usable = l.connected;
  lock.unlock();
  if (usable) {
    g_thread_unref(std::exchange(l.thread, nullptr));  // it runs on
    return;
  }
  // A silent bus's authentication waits on the cancellable: the thread ends
  // at once.
  g_cancellable_cancel(l.give_up.get());
  g_thread_join(std::exchange(l.thread, nullptr));
  g_setenv("DBUS_SESSION_BUS_ADDRESS", no_bus_address, TRUE);
}

void apply_portal_color_scheme() {
  if (!listener) return;
  auto& l = *listener;
  std::unique_lock lock(l.mutex);
  l.settled_cv.wait_until(lock, l.deadline, [&] { return l.settled; });
  l.claimed = true;
  const std::optional<guint32> scheme = l.scheme;
  lock.unlock();
  if (scheme) apply(*scheme);
}

}  // namespace fernlake::window
