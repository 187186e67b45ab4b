// The toolkit side of the navigation guard: the main webview's
// "decide-policy" and "create" handlers, and the pop-up windows opened for
// allowed new-window requests.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/window/sizing.hpp"
#include "gobj/gobj.hpp"

namespace fernlake::window {

// The open pop-up windows of one opener, keyed by application-window id,
// each holding its webview. Pop-ups carry no guard, no bridge and no title
// tracking; they share the opener's web context and web process.
class PopupRegistry {
 public:
  PopupRegistry() = default;
  PopupRegistry(const PopupRegistry&) = delete;
  PopupRegistry& operator=(const PopupRegistry&) = delete;
  ~PopupRegistry();

  // Builds and shows a pop-up titled with the address text and returns its
  // webview, or nullptr when the webview cannot be built.
  WebKitWebView* open(WebKitWebView* opener, const std::string& title);

  // A pop-up's size rests on two facts that come in either order: the size
  // its page asked for, known once the view is ready to show, and the
  // window manager's frame, known once the mapped window has been framed.
  // The later of the two sizes the window, once; a frame that changes
  // afterwards (the user maximizes it, say) is the window manager's.
  struct Fit {
    std::optional<sizing::RequestedGeometry> requested;
    bool done = false;
  };

 private:
  struct DestroyTarget {
    PopupRegistry* registry;
    guint id;
  };
  struct Entry {
    gobj::Ref<WebKitWebView> view;
    std::unique_ptr<DestroyTarget> target;
    std::unique_ptr<Fit> fit;
    std::vector<gobj::Connection> connections;  // last: they go first
  };
  static void on_window_destroy(GtkWidget* window, gpointer data);
  void remove(guint id);

  std::map<guint, Entry> entries_;
};

// Connects the guard to the main webview, before its first load.
std::vector<gobj::Connection> install_navigation_guard(WebKitWebView* view,
                                                       PopupRegistry& popups);

}  // namespace fernlake::window
