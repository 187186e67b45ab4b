// Decides every page command: the invoke key, the origin class, the
// permission gate, then the group or application handler that answers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/bridge/permissions.hpp"
#include "core/bridge/registry.hpp"
#include "core/bridge/types.hpp"

namespace fernlake::bridge {

inline constexpr std::string_view channel_fetch_command = "plugin:__BRIDGE_CHANNEL__|fetch";

struct AppOrigin {
  std::string scheme;  // the application scheme
  std::string domain;  // "localhost"
  url::Url base;       // the application's base URL
};

struct WebviewLabels {
  std::string window;
  std::string webview;
};

class Dispatcher {
 public:
  // `report` receives the one line written for a request with a wrong
  // invoke key; it never contains a key.
  Dispatcher(std::string invoke_key, AppOrigin origin, const PagePermissionSet& permissions,
             CommandRegistry& registry, AppCommandHandler& app_commands,
             std::function<void(std::string_view)> report);

  // Answers through `respond` at most once; not at all for a wrong key.
  void dispatch(const WebviewLabels& labels, BridgeRequest request, Responder respond);

  OriginClass classify(const url::Url& origin) const;

  const std::string& invoke_key() const noexcept { return invoke_key_; }

 private:
  std::string invoke_key_;
  AppOrigin app_origin_;
  const PagePermissionSet& permissions_;
  CommandRegistry& registry_;
  AppCommandHandler& app_commands_;
  std::function<void(std::string_view)> report_;
};

inline constexpr std::string_view wrong_invoke_key_line =
    "bridge request ignored: it carried a wrong invoke key";

}  // namespace fernlake::bridge
