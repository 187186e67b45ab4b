#include "core/bridge/registry.hpp"

#include "core/text/ascii.hpp"

namespace fernlake::bridge {

const std::vector<std::string>& registered_group_names() {
  static const std::vector<std::string> names = {
      "path", "event", "window", "webview", "app", "resources", "image", "menu",
      std::string(channel_group_name)};
  return names;
}

std::vector<std::string> known_commands(std::string_view group) {
  if (group == "window") return {"start_dragging", "internal_toggle_maximize"};
  if (group == channel_group_name) return {"fetch"};
  return {};
}

void ChannelQueue::push(std::uint32_t id, BridgeReply data) {
  const std::lock_guard lock(mutex_);
  pending_.insert_or_assign(id, std::move(data));
}

std::optional<BridgeReply> ChannelQueue::take(std::uint32_t id) {
  const std::lock_guard lock(mutex_);
  auto it = pending_.find(id);
  if (it == pending_.end()) return std::nullopt;
  BridgeReply data = std::move(it->second);
  pending_.erase(it);
  return data;
}

TableGroup::TableGroup(std::string name, std::map<std::string, Handler> commands)
    : name_(std::move(name)), commands_(commands.begin(), commands.end()) {}

bool TableGroup::handle(std::string_view command, BridgeRequest& request, Responder& responder) {
  auto it = commands_.find(command);
  if (it == commands_.end() || !it->second) return false;
  it->second(request, std::move(responder));
  return true;
}

std::optional<std::uint32_t> parse_channel_id(std::string_view digits) noexcept {
  if (digits.starts_with('+')) digits.remove_prefix(1);
  return text::parse_decimal_u32(digits);
}

std::expected<void, Error> ChannelGroup::initialise(StateStore& state) {
  queue_ = state.get<ChannelQueue>();
  if (!queue_) return fail("the channel queue is not set up");
  return {};
}

bool ChannelGroup::handle(std::string_view command, BridgeRequest& request,
                          Responder& responder) {
  if (command != "fetch") return false;
  const auto header = request.headers.get(channel_id_header);
  const auto id = header ? parse_channel_id(*header) : std::nullopt;
  Responder respond = std::move(responder);
  if (!id) {
    respond(refusal("missing channel id header"));
  } else if (auto data = queue_->take(*id)) {
    respond(std::move(*data));
  } else {
    respond(refusal("data not found"));
  }
  return true;
}

std::expected<void, Error> CommandRegistry::register_group(
    std::unique_ptr<CommandGroup> group) {
  const std::lock_guard lock(mutex_);
  for (const auto& g : groups_)
    if (g->name() == group->name())
      return fail("command group " + std::string(group->name()) +
                             " is already registered");
  if (auto ok = group->initialise(state_); !ok)
    return fail(ok.error().within("command group " + std::string(group->name())));
  groups_.push_back(std::move(group));
  return {};
}

CommandRegistry::Outcome CommandRegistry::handle(std::string_view group, std::string_view command,
                                                 BridgeRequest& request, Responder& responder) {
  const std::lock_guard lock(mutex_);
  for (const auto& g : groups_) {
    if (g->name() != group) continue;
    return g->handle(command, request, responder) ? Outcome::handled : Outcome::unknown_command;
  }
  return Outcome::unknown_group;
}

std::vector<std::string> CommandRegistry::group_names() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> names;
  for (const auto& g : groups_) names.emplace_back(g->name());
  return names;
}

std::expected<void, Error> register_command_groups(
    CommandRegistry& registry, WindowActions window,
    const std::function<void(CommandRegistry&)>& store_states) {
  for (const auto& name : registered_group_names()) {
    std::unique_ptr<CommandGroup> group;
    if (name == channel_group_name) {
      store_states(registry);
      group = std::make_unique<ChannelGroup>();
    } else if (name == "window") {
      group = std::make_unique<TableGroup>(
          name, std::map<std::string, TableGroup::Handler>{
                    {"start_dragging", std::move(window.start_dragging)},
                    {"internal_toggle_maximize", std::move(window.toggle_maximize)}});
    } else {
      group = std::make_unique<TableGroup>(name, std::map<std::string, TableGroup::Handler>{});
    }
    if (auto ok = registry.register_group(std::move(group)); !ok) return ok;
  }
  return {};
}

}  // namespace fernlake::bridge
