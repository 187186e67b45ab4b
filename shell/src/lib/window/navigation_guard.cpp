#include "window/navigation_guard.hpp"

#include <gdk/gdkwayland.h>

#include <string_view>

#include "core/guard/site_rule.hpp"
#include "core/window/sizing.hpp"
#include "web/engine_settings.hpp"
#include "window/window_size.hpp"

namespace fernlake::window {
namespace {

using NavigationAction = gobj::Owned<WebKitNavigationAction, webkit_navigation_action_free>;

// Navigation decisions are judged by their target address alone, before the
// engine goes on. Other decision types keep the engine's handling.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  NavigationAction action(webkit_navigation_action_copy(
      webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision))));
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action.get()) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  // The engine owns its string: the rule works on a copy.
  const std::string address = uri ? uri : "";
  if (uri && guard::allow_navigation(address))
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView* opener, WebKitNavigationAction* action, gpointer data) {
  WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  if (!uri) return nullptr;
  const std::string address = uri;
  if (guard::decide_new_window(address) == guard::NewWindowDecision::Deny) return nullptr;
  return GTK_WIDGET(static_cast<PopupRegistry*>(data)->open(opener, address));
}

// A page that closes its pop-up empties the window. The view goes once the
// engine's "close" emission is over, as the main view's does.
void on_popup_view_close(WebKitWebView* view, gpointer) {
  using View = gobj::Ref<WebKitWebView>;
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer v) -> gboolean {
        gtk_widget_destroy(GTK_WIDGET(static_cast<View*>(v)->get()));
        return G_SOURCE_REMOVE;
      },
      std::make_unique<View>(View::retain(view)).release(), &gobj::destroy<View>);
}

sizing::Size fit_popup(GtkWindow* window, PopupRegistry::Fit& fit) {
  const sizing::RequestedGeometry requested = fit.requested.value_or(sizing::RequestedGeometry{});
  const std::optional<sizing::Frame> extents = frame_extents(window);
  sizing::Frame frame = extents.value_or(sizing::Frame{});
  const int width = requested.width > 0 ? requested.width : sizing::main_inner_size.width;
  frame.top += title_bar_height(window, gtk_bin_get_child(GTK_BIN(window)), width);
  const sizing::Size size = sizing::popup_inner_size(requested, work_area(window), frame);
  gtk_window_resize(window, size.width, size.height);
  fit.done = fit.requested && extents;
  return size;
}

// The page's window.open features: a size they give becomes the pop-up's
// inner size. Its position stays the window manager's.
void on_popup_ready_to_show(WebKitWebView* view, gpointer data) {
  auto& fit = *static_cast<PopupRegistry::Fit*>(data);
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top)) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  fit.requested = sizing::RequestedGeometry{geometry.width, geometry.height};
  sizing::Size before;
  gtk_window_get_size(GTK_WINDOW(top), &before.width, &before.height);
  const sizing::Size size = fit_popup(GTK_WINDOW(top), fit);
  // A Wayland compositor places a window as it maps it, and a window that
  // grows afterwards keeps its corner, past the screen's edge if need be;
  // the client cannot move it. One already mapped at the start size is
  // mapped again at its own.
  if (size != before && gtk_widget_get_mapped(top) &&
      GDK_IS_WAYLAND_DISPLAY(gtk_widget_get_display(top))) {
    gtk_widget_hide(top);
    gtk_widget_show(top);
  }
}

gboolean on_popup_property(GtkWidget* window, GdkEventProperty* event, gpointer data) {
  auto& fit = *static_cast<PopupRegistry::Fit*>(data);
  if (fit.requested && !fit.done && is_frame_extents_change(*event))
    fit_popup(GTK_WINDOW(window), fit);
  return FALSE;
}

}  // namespace

std::vector<gobj::Connection> install_navigation_guard(WebKitWebView* view,
                                                       PopupRegistry& popups) {
  std::vector<gobj::Connection> c;
  c.push_back(gobj::connect(view, "decide-policy", &on_decide_policy, nullptr));
  c.push_back(gobj::connect(view, "create", &on_create, &popups));
  return c;
}

PopupRegistry::~PopupRegistry() {
  // Handlers first, so no destroy signal reaches a registry that is going.
  for (auto& [id, entry] : entries_) entry.connections.clear();
}

WebKitWebView* PopupRegistry::open(WebKitWebView* opener, const std::string& title) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(opener));
  GtkApplication* app = GTK_IS_WINDOW(top) ? gtk_window_get_application(GTK_WINDOW(top)) : nullptr;
  if (!app) return nullptr;

  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  const guint id = gtk_application_window_get_id(GTK_APPLICATION_WINDOW(window));

  Entry entry;
  entry.target = std::make_unique<DestroyTarget>(DestroyTarget{this, id});
  entry.fit = std::make_unique<Fit>();
  gtk_widget_add_events(window, GDK_PROPERTY_CHANGE_MASK);
  entry.connections.push_back(
      gobj::connect(window, "destroy", &PopupRegistry::on_window_destroy, entry.target.get()));
  entry.connections.push_back(
      gobj::connect(window, "property-notify-event", &on_popup_property, entry.fit.get()));
  // Until the page's features and the frame are known, the main window's
  // start size. Shown at once: the engine reads the window's size to make
  // sense of the page's features.
  fit_popup(GTK_WINDOW(window), *entry.fit);
  gtk_widget_show_all(window);

  // A related view shares the opener's context and web process, and the
  // engine gives it the opener's user scripts and message handlers whatever
  // manager it is built with. The bridge stays out because it uses neither:
  // the web-process extension runs the page scripts in the main view's page
  // only, and the "ipc" scheme refuses every other view (web/bridge.cpp).
  auto content = gobj::Ref<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  auto settings = gobj::Ref<WebKitSettings>::adopt(webkit_settings_new());
  web::apply_default_engine_settings(settings.get());
  auto policies = gobj::Ref<WebKitWebsitePolicies>::adopt(
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
  auto view = gobj::Ref<WebKitWebView>::sink(static_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                   content.get(), "settings", settings.get(), "website-policies",
                   policies.get(), nullptr)));
  if (!view) return nullptr;  // the empty window stays until it is closed
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view.get()))
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  entry.connections.push_back(gobj::connect(view.get(), "close", &on_popup_view_close, nullptr));
  entry.connections.push_back(
      gobj::connect(view.get(), "ready-to-show", &on_popup_ready_to_show, entry.fit.get()));
  gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view.get()), TRUE, TRUE, 0);
  gtk_widget_show_all(GTK_WIDGET(view.get()));

  WebKitWebView* result = view.get();
  entry.view = std::move(view);
  entries_.insert_or_assign(id, std::move(entry));
  return result;
}

void PopupRegistry::on_window_destroy(GtkWidget*, gpointer data) {
  auto* target = static_cast<DestroyTarget*>(data);
  target->registry->remove(target->id);  // frees target: nothing may follow
}

void PopupRegistry::remove(guint id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  gobj::Ref<WebKitWebView> view = std::move(it->second.view);
  entries_.erase(it);
  if (view) gtk_widget_destroy(GTK_WIDGET(view.get()));
}

}  // namespace fernlake::window
