#include "window/window_size.hpp"

#include <algorithm>

#include "gobj/gobj.hpp"

// Last: Xlib's macros would reach the headers above.
#include <gdk/gdkx.h>

namespace fernlake::window {
namespace {

struct Measure {
  GtkWidget* content;
  int width;
  int height = 0;
};

void measure_child(GtkWidget* child, gpointer data) {
  auto* m = static_cast<Measure*>(data);
  if (child == m->content || !gtk_widget_get_visible(child) || GTK_IS_POPOVER(child)) return;
  int natural = 0;
  gtk_widget_get_preferred_height_for_width(child, m->width, nullptr, &natural);
  m->height += natural;
}

}  // namespace

int title_bar_height(GtkWindow* window, GtkWidget* content, int width) {
  // The window's internal children besides its content: the title bar,
  // the header bar set as title bar or the toolkit's own.
  Measure m{content, width};
  gtk_container_forall(GTK_CONTAINER(window), &measure_child, &m);
  return m.height;
}

namespace {

GdkAtom frame_extents_atom() { return gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"); }

}  // namespace

std::optional<sizing::Frame> frame_extents(GtkWindow* window) {
  if (!GDK_IS_X11_DISPLAY(gtk_widget_get_display(GTK_WIDGET(window)))) return sizing::Frame{};
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  if (!surface) return std::nullopt;
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* raw = nullptr;
  // Four CARDINALs: left, right, top, bottom. GDK hands 32-bit items over
  // as longs.
  const gboolean found =
      gdk_property_get(surface, frame_extents_atom(), gdk_atom_intern_static_string("CARDINAL"),
                       0, 4 * 4, FALSE, &type, &format, &length, &raw);
  const gobj::Owned<guchar, g_free> data(raw);
  if (!found || format != 32 || length < static_cast<gint>(4 * sizeof(long))) return std::nullopt;
  const auto* v = reinterpret_cast<const long*>(data.get());
  // The window manager counts device pixels; sizes here are logical, and a
  // part of a logical pixel still takes one.
  const long scale = std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window)));
  const auto logical = [scale](long d) { return static_cast<int>((std::max(0L, d) + scale - 1) / scale); };
  return sizing::Frame{logical(v[0]), logical(v[1]), logical(v[2]), logical(v[3])};
}

bool is_frame_extents_change(const GdkEventProperty& event) {
  return event.atom == frame_extents_atom() && event.state == GDK_PROPERTY_NEW_VALUE;
}

std::optional<sizing::Size> work_area(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  GdkMonitor* monitor = surface ? gdk_display_get_monitor_at_window(display, surface) : nullptr;
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(monitor, &area);
  return sizing::Size{area.width, area.height};
}

}  // namespace fernlake::window
