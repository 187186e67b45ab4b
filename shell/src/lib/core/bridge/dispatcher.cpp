#include "core/bridge/dispatcher.hpp"

namespace fernlake::bridge {
namespace {

constexpr std::string_view plugin_prefix = "plugin:";

// Compares without the early exit of ==, so the time taken does not tell a
// page how much of a guessed key was right.
bool same_key(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The responder is one-shot whatever a handler does with it.
Responder once(Responder respond) {
  return [r = std::move(respond)](BridgeReply reply) mutable {
    if (r) std::exchange(r, nullptr)(std::move(reply));
  };
}

}  // namespace

Dispatcher::Dispatcher(std::string invoke_key, AppOrigin origin,
                       const PagePermissionSet& permissions, CommandRegistry& registry,
                       AppCommandHandler& app_commands,
                       std::function<void(std::string_view)> report)
    : invoke_key_(std::move(invoke_key)),
      app_origin_(std::move(origin)),
      permissions_(permissions),
      registry_(registry),
      app_commands_(app_commands),
      report_(std::move(report)) {}

OriginClass Dispatcher::classify(const url::Url& origin) const {
  if (origin.scheme == app_origin_.scheme && origin.host == app_origin_.domain) return Local{};
  if (origin.scheme == app_origin_.base.scheme && origin.host == app_origin_.base.host &&
      origin.port == app_origin_.base.port)
    return Local{};
  return Remote{origin};
}

void Dispatcher::dispatch(const WebviewLabels& labels, BridgeRequest request,
                          Responder respond) {
  // 1. Origin class.
  const OriginClass origin = classify(request.origin);

  // 2. A wrong key gets no reply at all.
  if (!same_key(request.invoke_key, invoke_key_)) {
    if (report_) report_(wrong_invoke_key_line);
    return;
  }
  respond = once(std::move(respond));

  // 3. Grants (locks the permission set only).
  const auto grants =
      permissions_.lookup_grants(request.command, labels.window, labels.webview, origin);

  // 4. "plugin:" + group + "|" + command; further pieces are ignored.
  const std::string_view text = request.command;
  const bool is_group = text.starts_with(plugin_prefix);
  std::string_view group, command;
  if (is_group) {
    const std::string_view rest = text.substr(plugin_prefix.size());
    const auto bar = rest.find('|');
    group = rest.substr(0, bar);
    if (bar != std::string_view::npos) {
      command = rest.substr(bar + 1);
      command = command.substr(0, command.find('|'));
    }
  }

  // 5. The gate.
  const bool remote = std::holds_alternative<Remote>(origin);
  if ((is_group || remote || permissions_.check_app_commands()) &&
      text != channel_fetch_command && !grants) {
    respond(refusal("Command " + request.command + " not allowed by ACL"));
    return;
  }

  // 6. Group commands (under the registry lock).
  if (is_group) {
    const std::string group_name(group), command_name(command);
    switch (registry_.handle(group, command, request, respond)) {
      case CommandRegistry::Outcome::handled:
        return;
      case CommandRegistry::Outcome::unknown_group:
        respond(refusal("plugin " + group_name + " not found"));
        return;
      case CommandRegistry::Outcome::unknown_command:
        respond(refusal("Command " + command_name + " not found"));
        return;
    }
  }

  // 7. Application commands.
  if (!app_commands_.handle(request, respond))
    respond(refusal("Command " + request.command + " not found"));
}

}  // namespace fernlake::bridge
