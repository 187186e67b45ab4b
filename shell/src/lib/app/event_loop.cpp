#include "app/event_loop.hpp"

#include <cstdlib>
#include <memory>

#include "app/application.hpp"

namespace fernlake::app {

EventLoop::EventLoop() = default;

void EventLoop::post(Event event) { queue_.push_back(std::move(event)); }

void EventLoop::post_from_any_thread(EventLoop& loop, MainThreadTask task) {
  struct Hop {
    EventLoop* loop;
    MainThreadTask task;
  };
  auto* hop = new Hop{&loop, std::move(task)};
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* h = static_cast<Hop*>(data);
        h->loop->post(std::move(h->task));
        return G_SOURCE_REMOVE;
      },
      hop, [](gpointer data) { delete static_cast<Hop*>(data); });
}

WindowId EventLoop::add_window(GtkWindow* window) {
  const WindowId id = next_id_++;
  store_.emplace(id, window);
  return id;
}

GtkWindow* EventLoop::window(WindowId id) const {
  auto it = store_.find(id);
  return it == store_.end() ? nullptr : it->second;
}

void EventLoop::deliver(Event& event, Application& app) {
  if (auto* w = std::get_if<WindowEvent>(&event)) {
    app.on_window_event(*w);
    if (w->kind == WindowEvent::Kind::destroyed && store_.erase(w->window) && store_.empty())
      post(ExitRequested{});
    return;
  }
  if (auto* drag = std::get_if<WindowDragDrop>(&event)) {
    app.on_drag_drop(*drag);
    return;
  }
  if (auto* exit = std::get_if<ExitRequested>(&event)) {
    if (!app.veto_exit(*exit)) exit_code_ = exit->code.value_or(0);
    return;
  }
  if (auto* task = std::get_if<MainThreadTask>(&event)) {
    if (task->run) task->run();
    return;
  }
  if (std::holds_alternative<LoopStarted>(event)) {
    app.on_loop_started();
    return;
  }
  if (std::holds_alternative<LoopDestroyed>(event)) app.on_loop_destroyed();
}

void EventLoop::run(Application& app) {
  // The GtkApplication's "activate" handler queues the loop-started event.
  g_application_activate(G_APPLICATION(app.gtk_application()));
  for (;;) {
    while (!queue_.empty()) {
      Event event = std::move(queue_.front());
      queue_.pop_front();
      deliver(event, app);
      if (exit_code_) {
        Event destroyed = LoopDestroyed{};
        deliver(destroyed, app);
        std::exit(*exit_code_);
      }
    }
    gtk_main_iteration_do(TRUE);
  }
}

}  // namespace fernlake::app
