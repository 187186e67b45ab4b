#include "web/drops.hpp"

#include <string>

#include "gobj/gobj.hpp"

namespace fernlake::web {

DropListener::DropListener(GtkWidget* webview, app::EventLoop& loop) : loop_(loop) {
  connections_.push_back(gobj::connect(webview, "drag-data-received", &on_data_received, this));
  connections_.push_back(gobj::connect(webview, "drag-motion", &on_motion, this));
  connections_.push_back(gobj::connect(webview, "drag-leave", &on_leave, this));
  connections_.push_back(gobj::connect(webview, "drag-drop", &on_drop, this));
}

DropListener::~DropListener() {
  if (idle_source_) g_source_remove(idle_source_);
}

void DropListener::raise(drop::DragDropEvent event) {
  loop_.post(app::WindowDragDrop{window_, std::move(event)});
}

void DropListener::on_data_received(GtkWidget*, GdkDragContext*, gint, gint,
                                    GtkSelectionData* data, guint, guint, gpointer self) {
  auto* d = static_cast<DropListener*>(self);
  gobj::CString target(gdk_atom_name(gtk_selection_data_get_target(data)));
  if (!target || std::string_view(target.get()) != "text/uri-list") return;
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  std::vector<std::string> paths;
  for (gchar** u = uris; *u; ++u) paths.push_back(drop::uri_to_path(*u));
  g_strfreev(uris);
  d->raise(d->state_.data_received(std::move(paths)));
}

gboolean DropListener::on_motion(GtkWidget*, GdkDragContext*, gint x, gint y, guint,
                                 gpointer self) {
  auto* d = static_cast<DropListener*>(self);
  if (auto event = d->state_.motion({static_cast<double>(x), static_cast<double>(y)}))
    d->raise(std::move(*event));
  return FALSE;  // the engine handles the motion too: pages see drag-over
}

void DropListener::on_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
  auto* d = static_cast<DropListener*>(self);
  if (d->state_.leave() && !d->idle_source_) d->idle_source_ = g_idle_add(&on_idle, d);
}

gboolean DropListener::on_idle(gpointer self) {
  auto* d = static_cast<DropListener*>(self);
  d->idle_source_ = 0;
  if (auto event = d->state_.idle()) d->raise(std::move(*event));
  return G_SOURCE_REMOVE;
}

gboolean DropListener::on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint time,
                               gpointer self) {
  auto* d = static_cast<DropListener*>(self);
  auto event = d->state_.drop();
  if (!event) return FALSE;
  gdk_drop_finish(context, TRUE, time);
  d->raise(std::move(*event));
  return TRUE;  // the engine's own drop handling does not run
}

}  // namespace fernlake::web
