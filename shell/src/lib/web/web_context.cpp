#include "web/web_context.hpp"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "core/webdata/data_dir.hpp"
#include "gobj/gobj.hpp"

namespace fernlake::web {
namespace {

std::optional<std::string> env_value(const char* name) {
  if (const char* v = g_getenv(name)) return std::string(v);
  return std::nullopt;
}

std::optional<std::string> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return std::nullopt;
  return std::string(found->pw_dir);
}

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

}  // namespace

std::expected<WebKitWebContext*, std::string> prepare_web_context(std::string_view identifier) {
  const webdata::DirEnvironment env{
      .xdg_data_home = env_value("XDG_DATA_HOME"),
      .home = env_value("HOME"),
      .passwd_home = g_getenv("HOME") ? std::nullopt : passwd_home(),
  };
  const auto dir = webdata::resolve_data_dir(env, identifier);
  if (dir) {
    std::error_code ec;
    std::filesystem::create_directories(*dir, ec);
    if (ec) return std::unexpected(ec.message());
  }

  // One context per data directory, alive until the process ends.
  static std::map<std::string, gobj::Ref<WebKitWebContext>> contexts;
  const std::string key = dir ? dir->string() : std::string();
  auto it = contexts.find(key);
  if (it == contexts.end()) {
    auto context = make_context(dir);
    webkit_web_context_set_use_system_appearance_for_scrollbars(context.get(), FALSE);
    it = contexts.emplace(key, std::move(context)).first;
  }
  return it->second.get();
}

}  // namespace fernlake::web
