#include "app/application.hpp"

#include "app/fatal.hpp"

namespace fernlake::app {
namespace {

struct SignalTarget {
  EventLoop* loop;
  WindowId id;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* t = static_cast<SignalTarget*>(data);
  t->loop->post(WindowEvent{t->id, WindowEvent::Kind::close_requested});
  return TRUE;  // the close is decided in the loop body, not by GTK
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* t = static_cast<SignalTarget*>(data);
  t->loop->post(WindowEvent{t->id, WindowEvent::Kind::destroyed});
}

}  // namespace

Application::Application(config::AppContext context, StartupHook hook, Environment env,
                         EventLoop& loop, gobj::Ref<GtkApplication> gtk)
    : context_(std::move(context)),
      startup_hook_(std::move(hook)),
      env_(std::move(env)),
      loop_(loop),
      gtk_(std::move(gtk)) {}

WindowId Application::register_window(const std::string& label, GtkWindow* window,
                                  WebKitWebView* webview, std::unique_ptr<WindowState> state) {
  WindowEntry entry;
  entry.id = loop_.add_window(window);
  entry.window = window;
  entry.webview = webview;
  entry.state = std::move(state);
  // The target lives as long as the window: freed with the last handler.
  auto* target = new SignalTarget{&loop_, entry.id};
  const gulong delete_id = g_signal_connect_data(window, "delete-event",
                                                 G_CALLBACK(on_delete_event), target,
                                                 [](gpointer d, GClosure*) {
                                                   delete static_cast<SignalTarget*>(d);
                                                 },
                                                 GConnectFlags{});
  entry.delete_event = gobj::Connection(window, delete_id);
  entry.destroy = gobj::connect(window, "destroy", &on_destroy, target);
  const WindowId id = entry.id;
  windows_.insert_or_assign(label, std::move(entry));
  return id;
}

GtkWindow* Application::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.window;
}

WebKitWebView* Application::webview(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.webview;
}

void Application::on_loop_started() {
  if (!startup_hook_) return;
  auto hook = std::exchange(startup_hook_, nullptr);
  if (auto done = hook(*this); !done)
    fatal("Failed to setup app", "error encountered during setup hook: " + done.error());
}

void Application::on_window_event(const WindowEvent& event) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second.id != event.window) continue;
    if (event.kind == WindowEvent::Kind::close_requested) {
      // No listener vetoes a close: the window goes, and its webview with it.
      gtk_widget_destroy(GTK_WIDGET(it->second.window));
    } else {
      windows_.erase(it);
    }
    return;
  }
}

void Application::on_loop_destroyed() {
  // Objects held on behalf of pages would be released here; pages are
  // granted nothing, so there are none.
}

}  // namespace fernlake::app
