// The permissions granted to pages. The product grants none: the maps are
// empty, so every command but the channel fetch is refused. The matching is
// complete all the same, so a non-empty set would work as written.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/bridge/types.hpp"

namespace fernlake::bridge {

// Where a grant applies: local pages, or remote pages whose URL matches one
// of the patterns ("*" matches any run of characters).
struct LocalOrigin {};
struct RemoteOrigins {
  std::vector<std::string> url_patterns;
};
using GrantOrigin = std::variant<LocalOrigin, RemoteOrigins>;

struct Grant {
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  GrantOrigin origin;
  std::optional<std::string> scope;
};

using CommandGrants = std::map<std::string, std::vector<Grant>>;

// One group's permission manifest: an allow and a deny permission per
// command, and the group's default set.
struct PermissionManifest {
  std::vector<std::string> commands;
  std::vector<std::string> default_set;  // permission identifiers
};

class PagePermissionSet {
 public:
  // The product's set: the catalogue, and nothing granted.
  static PagePermissionSet product();

  PagePermissionSet(std::map<std::string, PermissionManifest> catalogue, CommandGrants allowed,
                    CommandGrants denied, bool check_app_commands);
  PagePermissionSet(PagePermissionSet&& other) noexcept : grants_(std::move(other.grants_)) {}

  // The grants that let `command` run for these labels and this origin;
  // absent means no access. A denial wins over any grant.
  std::optional<std::vector<Grant>> lookup_grants(std::string_view command,
                                                  std::string_view window_label,
                                                  std::string_view webview_label,
                                                  const OriginClass& origin) const;

  bool check_app_commands() const noexcept { return grants_.check_app_commands; }
  const std::map<std::string, PermissionManifest>& catalogue() const noexcept {
    return grants_.catalogue;
  }

 private:
  // Everything but the lock, so that a move need not list the members.
  struct Grants {
    std::map<std::string, PermissionManifest> catalogue;
    CommandGrants allowed;
    CommandGrants denied;
    bool check_app_commands = false;
  };
  mutable std::mutex mutex_;
  Grants grants_;
};

// A glob where "*" matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace fernlake::bridge
