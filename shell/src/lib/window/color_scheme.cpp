#include "window/color_scheme.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <optional>

#include "gobj/gobj.hpp"

namespace fernlake::window {
namespace {

constexpr const char* portal_name = "org.freedesktop.portal.Desktop";
constexpr const char* portal_path = "/org/freedesktop/portal/desktop";
constexpr const char* settings_interface = "org.freedesktop.portal.Settings";
constexpr const char* appearance_namespace = "org.freedesktop.appearance";
constexpr const char* color_scheme_key = "color-scheme";
constexpr int read_timeout_ms = 5000;

struct Listener {
  gobj::Ref<GDBusConnection> connection;
  app::EventLoop* loop = nullptr;
};

Listener& listener() {
  static Listener l;
  return l;
}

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

// 1 means "prefer dark"; every other value means not dark.
void apply(guint32 scheme) {
  if (GtkSettings* settings = gtk_settings_get_default())
    g_object_set(settings, "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE,
                 nullptr);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar*, GVariant* parameters, gpointer) {
  const gchar* ns = nullptr;
  const gchar* key = nullptr;
  GVariant* raw = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  g_variant_get(parameters, "(&s&sv)", &ns, &key, &raw);
  gobj::Variant value(raw);
  if (g_strcmp0(ns, appearance_namespace) != 0 || g_strcmp0(key, color_scheme_key) != 0) return;
  if (auto scheme = color_scheme_value(value.get()); scheme && listener().loop)
    listener().loop->post(app::MainThreadTask{[s = *scheme] { apply(s); }});
}

}  // namespace

void start_color_scheme_listener(app::EventLoop& loop) {
  auto& l = listener();
  l.loop = &loop;
  gobj::Error error;
  gobj::CString address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return;
  l.connection = gobj::Ref<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error.out()));
  if (!l.connection) return;
  // Callbacks arrive on this (the main) thread's context; the subscription
  // lasts as long as the process.
  g_dbus_connection_signal_subscribe(l.connection.get(), portal_name, settings_interface,
                                     "SettingChanged", portal_path, appearance_namespace,
                                     G_DBUS_SIGNAL_FLAGS_NONE, &on_setting_changed, nullptr,
                                     nullptr);
}

void apply_portal_color_scheme() {
  auto& l = listener();
  if (!l.connection) return;
  gobj::Error error;
  gobj::Variant reply(g_dbus_connection_call_sync(
      l.connection.get(), portal_name, portal_path, settings_interface, "Read",
      g_variant_new("(ss)", appearance_namespace, color_scheme_key), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, read_timeout_ms, nullptr, error.out()));
  if (!reply) return;
  GVariant* raw = nullptr;
  g_variant_get(reply.get(), "(v)", &raw);
  gobj::Variant value(raw);
  if (auto scheme = color_scheme_value(value.get())) apply(*scheme);
}

}  // namespace fernlake::window
