#include "web/web_context.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "core/automation/automation.hpp"
#include "core/webdata/data_dir.hpp"
#include "gobj/gobj.hpp"
#include "web/downloads.hpp"
#include "web/environment.hpp"

namespace fernlake::web {
namespace {

gobj::Ref<WebKitWebContext> make_context(const std::optional<std::filesystem::path>& dir) {
  if (!dir) return gobj::Ref<WebKitWebContext>::adopt(webkit_web_context_new());
  const std::string path = dir->string();
  auto manager = gobj::Ref<WebKitWebsiteDataManager>::adopt(WEBKIT_WEBSITE_DATA_MANAGER(
      g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", path.c_str(),
                   "base-cache-directory", path.c_str(), nullptr)));
  auto context = gobj::Ref<WebKitWebContext>::adopt(WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager.get(), nullptr)));
  const std::string cookies = (*dir / "cookies").string();
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()), cookies.c_str(),
      WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  return context;
}

struct Automation {
  std::string name;
  config::SemVer version;
  WebKitWebView* (*view)(void*) = nullptr;
  void* data = nullptr;
};

// Automation drives only a live view that was built for it; without one the
// engine answers that no browsing context could be made.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  auto* a = static_cast<Automation*>(data);
  WebKitWebView* view = a->view ? a->view(a->data) : nullptr;
  if (!view || !WEBKIT_IS_WEB_VIEW(view) || !webkit_web_view_is_controlled_by_automation(view))
    return nullptr;
  return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* a = static_cast<Automation*>(data);
  const gobj::Owned<WebKitApplicationInfo, webkit_application_info_unref> info(
      webkit_application_info_new());
  webkit_application_info_set_name(info.get(), a->name.c_str());
  webkit_application_info_set_version(info.get(), static_cast<guint64>(a->version.major),
                                      static_cast<guint64>(a->version.minor),
                                      static_cast<guint64>(a->version.patch));
  webkit_automation_session_set_application_info(session, info.get());
  // The automation record lives as long as its context, the session less.
  gobj::connect_for_lifetime(session, "create-web-view", &on_create_web_view, a);
}

}  // namespace

std::expected<PreparedContext, Error> prepare_web_context(const WebContextOptions& options) {
  const std::string_view identifier = options.identifier;
  const auto dir = webdata::resolve_data_dir(dir_environment(), identifier);
  if (dir) {
    // One that cannot be made private (not ours) still holds the user's
    // data: it is used as it is rather than losing the login.
    if (auto made = webdata::make_private_dir(*dir); !made) return fail(made.error());
  }

  // One context per data directory, alive until the process ends.
  struct Entry {
    gobj::Ref<WebKitWebContext> context;
    bool automation = false;
    gobj::Connection downloads;
    std::unique_ptr<Automation> automation_info;
    gobj::Connection automation_started;
  };
  static std::map<std::string, Entry> contexts;
  const std::string key = dir ? dir->string() : std::string();
  auto it = contexts.find(key);
  if (it == contexts.end()) {
    Entry entry{make_context(dir), false, {}, nullptr, {}};
    entry.downloads = handle_downloads(entry.context.get());
    webkit_web_context_set_use_system_appearance_for_scrollbars(entry.context.get(), FALSE);
    // The web process runs remote content: confine it before the first one
    // starts. Stored data and downloads are written by the network process,
    // which the sandbox leaves alone.
    webkit_web_context_set_sandbox_enabled(entry.context.get(), TRUE);
    const char* requested = g_getenv("SHELL_WEBVIEW_AUTOMATION");
    entry.automation = automation::automation_allowed(
        requested ? std::optional<std::string_view>(requested) : std::nullopt, contexts.empty());
    if (entry.automation) {
      webkit_web_context_set_automation_allowed(entry.context.get(), TRUE);
      entry.automation_info = std::make_unique<Automation>(
          Automation{std::string(options.app_name), options.app_version,
                     options.automation_view, options.automation_data});
      entry.automation_started = gobj::connect(entry.context.get(), "automation-started",
                                               &on_automation_started,
                                               entry.automation_info.get());
    }
    it = contexts.emplace(key, std::move(entry)).first;
  } else if (auto& info = it->second.automation_info; info && options.automation_view) {
    // Prepared early, before the views existed: the views come with the hook.
    info->view = options.automation_view;
    info->data = options.automation_data;
  }
  return PreparedContext{it->second.context.get(), it->second.automation};
}

}  // namespace fernlake::web
