#include "core/bridge/permissions.hpp"

#include "core/bridge/registry.hpp"

namespace fernlake::bridge {
namespace {

bool any_match(const std::vector<std::string>& patterns, std::string_view label) {
  for (const auto& p : patterns)
    if (glob_match(p, label)) return true;
  return false;
}

bool origin_matches(const GrantOrigin& grant, const OriginClass& origin) {
  if (std::holds_alternative<LocalOrigin>(grant)) return std::holds_alternative<Local>(origin);
  const auto* remote = std::get_if<Remote>(&origin);
  if (!remote) return false;
  const std::string href = remote->origin.href();
  return any_match(std::get<RemoteOrigins>(grant).url_patterns, href);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) noexcept {
  // Iterative matching with one backtrack point per "*".
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

PagePermissionSet::PagePermissionSet(std::map<std::string, PermissionManifest> catalogue,
                                     CommandGrants allowed, CommandGrants denied,
                                     bool check_app_commands)
    : grants_{std::move(catalogue), std::move(allowed), std::move(denied), check_app_commands} {}

PagePermissionSet PagePermissionSet::product() {
  std::map<std::string, PermissionManifest> catalogue;
  std::vector<std::string> core_defaults;
  // One manifest per command group but the channel group, one for a tray
  // group that is never registered, and the core default set.
  for (const auto& group : registered_group_names()) {
    if (group == channel_group_name) continue;
    PermissionManifest m;
    for (const auto& command : known_commands(group)) {
      m.commands.push_back(command);
      m.default_set.push_back("core:" + group + ":allow-" + command);
    }
    catalogue.emplace("core:" + group, std::move(m));
    core_defaults.push_back("core:" + group + ":default");
  }
  catalogue.emplace("core:tray", PermissionManifest{});
  core_defaults.push_back("core:tray:default");
  catalogue.emplace("core", PermissionManifest{{}, std::move(core_defaults)});
  // No capability refers to the catalogue: nothing is allowed or denied.
  return PagePermissionSet(std::move(catalogue), {}, {}, false);
}

std::optional<std::vector<Grant>> PagePermissionSet::lookup_grants(
    std::string_view command, std::string_view window_label, std::string_view webview_label,
    const OriginClass& origin) const {
  const std::lock_guard lock(mutex_);
  const std::string key(command);
  if (grants_.denied.contains(key)) return std::nullopt;
  auto it = grants_.allowed.find(key);
  if (it == grants_.allowed.end()) return std::nullopt;
  std::vector<Grant> matching;
  for (const auto& grant : it->second)
    if (any_match(grant.windows, window_label) && any_match(grant.webviews, webview_label) &&
        origin_matches(grant.origin, origin))
      matching.push_back(grant);
  if (matching.empty()) return std::nullopt;
  return matching;
}

}  // namespace fernlake::bridge
