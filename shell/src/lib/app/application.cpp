#include "app/application.hpp"

#include "app/standard_error.hpp"
#include "core/origin/asset_response.hpp"

namespace fernlake::app {
namespace {

constexpr const char* bridge_window_label_ = "main";

// Starts a window move at the pointer, as a title-bar press would.
void begin_move_drag(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, GDK_BUTTON_PRIMARY, x, y, gtk_get_current_event_time());
}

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

bridge::AppOrigin app_origin() {
  return bridge::AppOrigin{std::string(origin::app_scheme), std::string(origin::app_host),
                           url::parse(origin::app_base_url).value()};
}

}  // namespace

Application::Application(config::AppContext context, std::string invoke_key, StartupHook hook,
                         Environment env, EventLoop& loop, gobj::Ref<GtkApplication> gtk)
    : context_(std::move(context)),
      startup_hook_(std::move(hook)),
      env_(std::move(env)),
      dispatcher_(std::move(invoke_key), app_origin(), context_.permissions, registry_,
                  app_commands_,
                  &write_standard_error_line),
      loop_(loop),
      gtk_(std::move(gtk)) {}

std::expected<void, Error> Application::register_command_groups() {
  bridge::WindowActions window;
  window.start_dragging = [this](bridge::BridgeRequest&, bridge::Responder respond) {
    GtkWindow* w = this->window(bridge_window_label_);
    if (w) begin_move_drag(w);
    respond(bridge::OkJson{"null"});
  };
  window.toggle_maximize = [this](bridge::BridgeRequest&, bridge::Responder respond) {
    if (GtkWindow* w = this->window(bridge_window_label_))
      gtk_window_is_maximized(w) ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
    respond(bridge::OkJson{"null"});
  };
  return bridge::register_command_groups(registry_, std::move(window),
                                         [this](bridge::CommandRegistry& r) {
                                           r.store_state<Environment>(env_);
                                           r.store_state<bridge::FileScope>();
                                           r.store_state<bridge::ChannelQueue>();
                                         });
}

WindowId Application::register_window(const std::string& label, GtkWindow* window,
                                  WebKitWebView* webview, std::unique_ptr<WindowState> state) {
  WindowEntry entry;
  entry.id = loop_.add_window(window);
  entry.window = window;
  entry.webview = webview;
  entry.state = std::move(state);
  // The target lives as long as the window: freed with the close handler,
  // which is disconnected after the destroy handler.
  auto target = std::make_unique<SignalTarget>(SignalTarget{&loop_, entry.id});
  SignalTarget* shared = target.get();
  entry.delete_event =
      gobj::connect_owning(window, "delete-event", &on_delete_event, std::move(target));
  entry.destroy = gobj::connect(window, "destroy", &on_destroy, shared);
  const WindowId id = entry.id;
  auto it = windows_.insert_or_assign(label, std::move(entry)).first;
  // The registry forgets a webview as it goes, so nothing hands it out later.
  if (webview)
    it->second.webview_destroy = gobj::connect(
        webview, "destroy", +[](GtkWidget*, gpointer data) {
          static_cast<WindowEntry*>(data)->webview = nullptr;
        },
        &it->second);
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

std::expected<void, Error> Application::on_loop_started() {
  if (!startup_hook_) return {};
  auto hook = std::exchange(startup_hook_, nullptr);
  if (auto done = hook(*this); !done)
    return fail(done.error().within("error encountered during setup hook"));
  return {};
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
