#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "app/event_loop.hpp"
#include "core/drop/drop_state.hpp"
#include "gobj/gobj.hpp"

namespace fernlake::web {

// Files dropped on a webview are taken by the shell: the engine neither
// opens them nor hands them to the page. Each step is raised to the event
// loop as a window drag-and-drop event.
class DropListener {
 public:
  DropListener(GtkWidget* webview, app::EventLoop& loop);
  DropListener(const DropListener&) = delete;
  DropListener& operator=(const DropListener&) = delete;
  ~DropListener();

  // The window the events are raised for, once it is in the window store.
  void set_window(app::WindowId id) noexcept { window_ = id; }

 private:
  static void on_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint,
                               guint, gpointer);
  static gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
  static gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
  static gboolean on_idle(gpointer);
  void raise(drop::DragDropEvent event);

  app::EventLoop& loop_;
  app::WindowId window_ = 0;
  drop::DropState state_;
  guint idle_source_ = 0;
  std::vector<gobj::Connection> connections_;
};

}  // namespace fernlake::web
