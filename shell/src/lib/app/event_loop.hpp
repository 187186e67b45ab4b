#pragma once

#include <gtk/gtk.h>

#include <map>
#include <optional>

#include "app/events.hpp"
#include "core/error.hpp"
#include "gobj/gobj.hpp"
#include "core/loop/delivery_queue.hpp"

namespace fernlake::app {

class Application;

// Drives GTK from the main thread. Queued events are delivered in order by a
// source of the main context, so they also arrive while a nested main loop
// runs (a modal dialog's), as GLib's own sources do. The loop also keeps the
// window store; when its last window is gone an exit is requested, and once
// an exit code is set the process ends with it, from wherever the delivery
// ran.
class EventLoop {
 public:
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Main thread only. Delivered once the main context next dispatches, in
  // whichever (nested) loop that happens.
  void post(Event event);
  // Any thread: hands the task to the main thread's queue.
  static void post_from_any_thread(EventLoop& loop, MainThreadTask task);

  WindowId add_window(GtkWindow* window);

  // Runs until the process ends. Returns only when the start-up hook fails,
  // with its error, for the entry point to report.
  [[nodiscard]] Error run(Application& app);

 private:
  static gboolean dispatch(GSource* source, GSourceFunc, gpointer);
  static void on_gdk_event(GdkEvent* event, gpointer data);
  void deliver_queued();
  void deliver(Event& event, Application& app);
  [[noreturn]] void finish(Application& app);

  loop::DeliveryQueue<Event> queue_;
  gobj::Owned<GSource, g_source_unref> source_;
  Application* app_ = nullptr;
  std::map<WindowId, GtkWindow*> store_;
  WindowId next_id_ = 1;
  std::optional<int> exit_code_;
  std::optional<Error> startup_error_;
};

}  // namespace fernlake::app
