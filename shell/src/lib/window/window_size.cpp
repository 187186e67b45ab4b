#include "window/window_size.hpp"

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
