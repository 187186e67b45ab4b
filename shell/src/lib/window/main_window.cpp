#include "window/main_window.hpp"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sstream>
#include <vector>

#include "core/config/site.hpp"
#include "core/url/url.hpp"
#include "core/window/view_close.hpp"
#include "gobj/gobj.hpp"
#include "scripts.hpp"
#include "web/app_origin.hpp"
#include "core/bridge/page_scripts.hpp"
#include "web/bridge.hpp"
#include "web/drops.hpp"
#include "web/engine_settings.hpp"
#include "web/web_context.hpp"
#include "window/color_scheme.hpp"
#include "window/navigation_guard.hpp"
#include "window/window_size.hpp"

namespace fernlake::window {
namespace {

constexpr const char* main_label = "main";
constexpr const char* main_title = "Fernlake";
constexpr const char* layout_resizable = "menu:minimize,maximize,close";
constexpr const char* layout_fixed = "menu:minimize,close";

// The main view's close requests: the site's word and the loop that
// destroys the view.
struct CloseHandling {
  closing::MainViewClose decision;
  app::EventLoop* loop = nullptr;
};

class MainWindowState final : public app::WindowState {
 public:
  // Declared first so the pop-ups go after the handlers that reach them.
  PopupRegistry popups;
  CloseHandling close;
  std::unique_ptr<web::DropListener> drops;
  std::unique_ptr<web::PageBridge> bridge;
  std::vector<gobj::Connection> connections;
};


bool is_wayland() {
#ifdef GDK_WINDOWING_WAYLAND
  return GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
  return false;
#endif
}

void on_resizable_changed(GObject* window, GParamSpec*, gpointer header_bar) {
  gtk_header_bar_set_decoration_layout(
      GTK_HEADER_BAR(header_bar),
      gtk_window_get_resizable(GTK_WINDOW(window)) ? layout_resizable : layout_fixed);
}

// On Wayland the shell draws its own title bar.
void add_header_bar(GtkWindow* window, const char* title, MainWindowState& state) {
  GtkWidget* header = gtk_header_bar_new();
  g_object_set(header, "show-close-button", TRUE, "decoration-layout", layout_resizable, "title",
               title, nullptr);
  GtkWidget* event_box = gtk_event_box_new();
  gtk_event_box_set_above_child(GTK_EVENT_BOX(event_box), TRUE);
  gtk_widget_set_can_focus(event_box, FALSE);
  gtk_container_add(GTK_CONTAINER(event_box), header);
  // Visible before the window is: the toolkit adds only a visible title
  // bar to the size it is asked for, which is the webview's.
  gtk_widget_set_visible(header, TRUE);
  gtk_widget_set_visible(event_box, TRUE);
  gtk_window_set_titlebar(window, event_box);
  state.connections.push_back(
      gobj::connect(window, "notify::resizable", &on_resizable_changed, header));
}

void set_icon(GtkWindow* window, const config::DefaultWindowIcon& icon) {
  // The pixbuf references the read-only pixels; it copies nothing.
  auto pixbuf = gobj::Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_data(
      icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4), nullptr, nullptr));
  gtk_window_set_icon(window, pixbuf.get());
}

std::string js_bool(bool b) { return b ? "true" : "false"; }

// Extra mouse buttons 8 and 9 become DOM buttons 3 and 4 in the page; the
// script does the rest in the loop body.
gboolean on_mouse_button(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  if (event->button != 8 && event->button != 9) return FALSE;
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_BUTTON_RELEASE) return TRUE;
  std::ostringstream call;
  call << scripts::mouse_navigation << "('"
       << (event->type == GDK_BUTTON_PRESS ? "mousedown" : "mouseup") << "', "
       << (event->button == 8 ? 3 : 4) << ", " << event->x << ", " << event->y << ", "
       << event->x_root << ", " << event->y_root << ", "
       << js_bool(event->state & GDK_CONTROL_MASK) << ", "
       << js_bool(event->state & GDK_SHIFT_MASK) << ", " << js_bool(event->state & GDK_MOD1_MASK)
       << ", " << js_bool(event->state & (GDK_META_MASK | GDK_SUPER_MASK)) << ");";
  auto view = gobj::Ref<WebKitWebView>::retain(WEBKIT_WEB_VIEW(widget));
  static_cast<app::EventLoop*>(data)->post(app::MainThreadTask{
      [view = std::move(view), script = call.str()] {
        webkit_web_view_evaluate_javascript(view.get(), script.c_str(),
                                            static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      }});
  return TRUE;
}

// A page that closes its own window removes the webview; the window stays.
// The main view goes only when the site asked (view_close.hpp).
void on_view_close(WebKitWebView* view, gpointer data) {
  auto* close = static_cast<CloseHandling*>(data);
  if (!close->decision.honour_close_request()) return;
  close->loop->post(app::MainThreadTask{
      [v = gobj::Ref<WebKitWebView>::retain(view)] { gtk_widget_destroy(GTK_WIDGET(v.get())); }});
}

// The word the main document's own close() sends first (the web-process
// extension's "close-asked").
gboolean on_close_asked(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::string_view(name) != "close-asked") return FALSE;
  static_cast<CloseHandling*>(data)->decision.site_asked();
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED)
    static_cast<CloseHandling*>(data)->decision.document_committed();
}

WebKitWebView* main_view_for_automation(void* app) {
  return static_cast<app::Application*>(app)->webview(main_label);
}

}  // namespace

std::expected<void, Error> create_main_window(app::Application& app) {
  // 1. The home page address is compiled in and checked by the entry
  // point before the loop starts.

  // 3. The webview's environment.
  auto context = web::prepare_web_context({
      .identifier = app.context().config.identifier,
      .app_name = app.context().package.name,
      .app_version = app.context().package.version,
      .automation_view = &main_view_for_automation,
      .automation_data = &app,
  });
  if (!context) return fail(context.error());
  web::register_app_origin(context->context, app.context(), config::site_home_url);

  // 4. One window per label.
  if (app.has_window(main_label))
    return fail(std::string("a window with label `") + main_label +
                           "` already exists");

  // 5. No icon of its own: the default one, which must be whole.
  const auto& icon = app.context().default_window_icon;
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4)
    return fail("invalid icon: the pixel data does not match its " +
                           std::to_string(icon.width) + " x " + std::to_string(icon.height) +
                           " size");

  auto state = std::make_unique<MainWindowState>();

  // 6. The window.
  auto* window = static_cast<GtkWindow*>(g_object_new(GTK_TYPE_APPLICATION_WINDOW, "application",
                                                      app.gtk_application(), "accept-focus",
                                                      TRUE, nullptr));
  if (!window) return fail("the main window could not be built");
  if (is_wayland()) add_header_bar(window, main_title, *state);
  gtk_window_set_default_size(window, 1, 1);
  gtk_window_resize(window, sizing::main_inner_size.width, sizing::main_inner_size.height);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_deletable(window, TRUE);
  GdkGeometry hints{};
  hints.min_width = sizing::main_min_inner_size.width;
  hints.min_height = sizing::main_min_inner_size.height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  // The hint alone would hold for the whole window: on Wayland the toolkit
  // takes the header bar out of it and subtracts its shadows as well. The
  // content's own minimum holds on every backend.
  gtk_widget_set_size_request(box, sizing::main_min_inner_size.width,
                              sizing::main_min_inner_size.height);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_window_set_title(window, main_title);
  // Before the window is realised, so it never shows a themed icon while
  // the view is built below.
  set_icon(window, icon);
  gtk_widget_set_visible(GTK_WIDGET(window), TRUE);
  // The map request leaves now: a slow portal below must not hold it back.
  gdk_display_flush(gtk_widget_get_display(GTK_WIDGET(window)));

  // 7. The webview, its handlers connected before the first load. It is
  // built and its load started while the window maps: the engine's web
  // process, the longest step before the first request, starts at the load,
  // and showing the window's children below costs it nothing.
  auto content = gobj::Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto policies = gobj::Ref<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  auto* view = static_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context->context, "user-content-manager",
                   content.get(), "website-policies", policies.get(),
                   "is-controlled-by-automation", context->automation ? TRUE : FALSE, nullptr));
  if (!view) return fail("the main window's webview could not be built");
  web::apply_main_view_settings(view);

  app::EventLoop* loop = &app.loop();
  for (auto& c : install_navigation_guard(view, state->popups))
    state->connections.push_back(std::move(c));
  state->close.loop = loop;
  state->connections.push_back(gobj::connect(view, "close", &on_view_close, &state->close));
  state->connections.push_back(
      gobj::connect(view, "user-message-received", &on_close_asked, &state->close));
  state->connections.push_back(
      gobj::connect(view, "load-changed", &on_load_changed, &state->close));
  state->connections.push_back(gobj::connect(view, "button-press-event", &on_mouse_button, loop));
  state->connections.push_back(
      gobj::connect(view, "button-release-event", &on_mouse_button, loop));

  state->drops = std::make_unique<web::DropListener>(GTK_WIDGET(view), *loop);
  // The page scripts and both bridge transports, before the first load.
  auto bridge = web::PageBridge::install(
      view, app.dispatcher(), bridge::WebviewLabels{main_label, main_label},
      bridge::render_page_scripts({app.invoke_key(), main_label, main_label, "linux"}));
  if (!bridge) return fail(bridge.error());
  state->bridge = std::move(*bridge);
  web::register_ipc_scheme(context->context);
  MainWindowState* kept = state.get();

  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
  webkit_web_view_load_uri(view, std::string(config::site_home_url).c_str());

  // The rest of the window, long before the site can answer.
  gtk_window_set_decorated(window, TRUE);
  apply_portal_color_scheme();
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_set_skip_taskbar_hint(window, FALSE);
  gtk_window_set_skip_pager_hint(window, FALSE);
  gtk_widget_show_all(GTK_WIDGET(view));
  gtk_widget_grab_focus(GTK_WIDGET(view));

  // 8. Registries and the window store.
  const app::WindowId id = app.register_window(main_label, window, view, std::move(state));
  kept->drops->set_window(id);
  return {};
}

}  // namespace fernlake::window
