#include "app/event_loop.hpp"

#include <cstdlib>
#include <memory>

#include "app/application.hpp"
#include "gobj/gobj.hpp"

namespace fernlake::app {
namespace {

struct LoopSource {
  GSource base;
  EventLoop* loop;
};

}  // namespace

EventLoop::EventLoop() {
  static GSourceFuncs funcs = {nullptr, nullptr, &EventLoop::dispatch, nullptr, nullptr, nullptr};
  source_.reset(g_source_new(&funcs, sizeof(LoopSource)));
  reinterpret_cast<LoopSource*>(source_.get())->loop = this;
  g_source_set_name(source_.get(), "fernlake events");
  // Delivering an event may run a nested main loop (a modal dialog's);
  // events posted meanwhile are delivered inside it.
  g_source_set_can_recurse(source_.get(), TRUE);
  g_source_set_ready_time(source_.get(), -1);
}

EventLoop::~EventLoop() {
  g_source_destroy(source_.get());
}

void EventLoop::post(Event event) {
  queue_.push(std::move(event));
  g_source_set_ready_time(source_.get(), 0);
}

gboolean EventLoop::dispatch(GSource* source, GSourceFunc, gpointer) {
  g_source_set_ready_time(source, -1);
  reinterpret_cast<LoopSource*>(source)->loop->deliver_queued();
  return G_SOURCE_CONTINUE;
}

void EventLoop::deliver_queued() {
  Application& app = *app_;
  queue_.drain([&](Event& event) {
    // After a failed start-up nothing more is delivered: the entry point
    // ends the process as soon as this dispatch returns.
    if (startup_error_) return;
    deliver(event, app);
    if (exit_code_) finish(app);
  });
}

void EventLoop::finish(Application& app) {
  Event destroyed = LoopDestroyed{};
  deliver(destroyed, app);
  std::exit(*exit_code_);
}

void EventLoop::post_from_any_thread(EventLoop& loop, MainThreadTask task) {
  struct Hop {
    EventLoop* loop;
    MainThreadTask task;
  };
  auto hop = std::make_unique<Hop>(Hop{&loop, std::move(task)});
  g_main_context_invoke_full(
      g_main_context_default(), G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* h = static_cast<Hop*>(data);
        h->loop->post(std::move(h->task));
        return G_SOURCE_REMOVE;
      },
      hop.release(), &gobj::destroy<Hop>);
}

WindowId EventLoop::add_window(GtkWindow* window) {
  const WindowId id = next_id_++;
  store_.emplace(id, window);
  return id;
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
    if (auto started = app.on_loop_started(); !started) startup_error_ = std::move(started.error());
    return;
  }
  if (std::holds_alternative<LoopDestroyed>(event)) app.on_loop_destroyed();
}

// GTK drops a window's close request while a grab of another window in its
// group is in effect (a modal dialog: the engine's print dialog, for one), so
// the window would never see "delete-event". Such a request goes straight to
// the queue; all other events take GTK's own path.
void EventLoop::on_gdk_event(GdkEvent* event, gpointer data) {
  if (event->type == GDK_DELETE) {
    auto* self = static_cast<EventLoop*>(data);
    for (const auto& [id, window] : self->store_) {
      if (gtk_widget_get_window(GTK_WIDGET(window)) != event->any.window) continue;
      GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(window));
      if (grab && gtk_widget_get_toplevel(grab) != GTK_WIDGET(window)) {
        self->post(WindowEvent{id, WindowEvent::Kind::close_requested});
        return;
      }
      break;
    }
  }
  gtk_main_do_event(event);
}

Error EventLoop::run(Application& app) {
  app_ = &app;
  gdk_event_handler_set(&EventLoop::on_gdk_event, this, nullptr);
  // Attached only now: nothing is delivered before there is an application.
  g_source_attach(source_.get(), g_main_context_default());
  // The GtkApplication's "activate" handler queues the loop-started event.
  g_application_activate(G_APPLICATION(app.gtk_application()));
  while (!startup_error_) gtk_main_iteration_do(TRUE);
  return std::move(*startup_error_);
}

}  // namespace fernlake::app
