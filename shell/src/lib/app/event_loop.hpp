#pragma once

#include <gtk/gtk.h>

#include <deque>
#include <map>
#include <optional>

#include "app/events.hpp"

namespace fernlake::app {

class Application;

// Drives GTK from the main thread: queued events are delivered in order,
// then one GTK main-loop iteration runs. The loop also keeps the window
// store; when its last window is gone an exit is requested, and once an exit
// code is set the process ends with it.
class EventLoop {
 public:
  EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Main thread only.
  void post(Event event);
  // Any thread: hands the task to the main thread's queue.
  static void post_from_any_thread(EventLoop& loop, MainThreadTask task);

  WindowId add_window(GtkWindow* window);
  GtkWindow* window(WindowId id) const;

  [[noreturn]] void run(Application& app);

 private:
  void deliver(Event& event, Application& app);

  std::deque<Event> queue_;
  std::map<WindowId, GtkWindow*> store_;
  WindowId next_id_ = 1;
  std::optional<int> exit_code_;
};

}  // namespace fernlake::app
