#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/event_loop.hpp"
#include "core/bridge/dispatcher.hpp"
#include "core/config/app_context.hpp"
#include "gobj/gobj.hpp"

namespace fernlake::app {

// The command line as received. Nothing reads it: arguments have no effect.
struct Environment {
  std::vector<std::string> args;
};

// Something the application object holds for as long as a window lives (the
// main window's own state, for one).
class WindowState {
 public:
  virtual ~WindowState() = default;
};

// Owns the start-up context, the label-keyed registries of windows and
// webviews, and the start-up hook until the loop's first event.
class Application {
 public:
  // Runs once, on the loop's first event.
  using StartupHook = std::expected<void, Error> (*)(Application&);

  // The invoke key is made by the caller, which ends the program when the
  // random source fails.
  Application(config::AppContext context, std::string invoke_key, StartupHook hook,
              Environment env, EventLoop& loop, gobj::Ref<GtkApplication> gtk);

  const config::AppContext& context() const noexcept { return context_; }
  bridge::Dispatcher& dispatcher() noexcept { return dispatcher_; }
  const std::string& invoke_key() const noexcept { return dispatcher_.invoke_key(); }

  // Registers the page command groups in their order, with the state values
  // kept between the eighth and ninth.
  std::expected<void, Error> register_command_groups();
  GtkApplication* gtk_application() const noexcept { return gtk_.get(); }
  EventLoop& loop() noexcept { return loop_; }

  // Registries.
  bool has_window(const std::string& label) const { return windows_.contains(label); }
  // Enters a built window and its webview under one label; the window also
  // goes into the loop's window store, which decides when the program ends.
  WindowId register_window(const std::string& label, GtkWindow* window, WebKitWebView* webview,
                           std::unique_ptr<WindowState> state);
  GtkWindow* window(const std::string& label) const;
  // The label's webview, or nullptr once it has been destroyed (a page can
  // close its own view while the window stays).
  WebKitWebView* webview(const std::string& label) const;

  // Events from the loop.
  // Runs the start-up hook; its error, if any, is what the entry point
  // reports.
  std::expected<void, Error> on_loop_started();
  void on_window_event(const WindowEvent& event);
  // Drag-and-drop events go to the window's subscribers; the shell
  // registers none, and pages cannot subscribe.
  void on_drag_drop(const WindowDragDrop&) const noexcept {}
  bool veto_exit(const ExitRequested&) const noexcept { return false; }
  void on_loop_destroyed();

 private:
  struct WindowEntry {
    WindowId id = 0;
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    std::unique_ptr<WindowState> state;
    gobj::Connection delete_event;
    gobj::Connection destroy;
    gobj::Connection webview_destroy;
  };

  config::AppContext context_;
  StartupHook startup_hook_;
  Environment env_;
  bridge::CommandRegistry registry_;
  bridge::AppCommandHandler app_commands_;
  bridge::Dispatcher dispatcher_;
  EventLoop& loop_;
  gobj::Ref<GtkApplication> gtk_;
  std::map<std::string, WindowEntry> windows_;
};

}  // namespace fernlake::app
