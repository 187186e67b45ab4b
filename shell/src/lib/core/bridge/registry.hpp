// The page command groups, registered in a fixed order, and the state values
// the application object keeps between registrations.
#pragma once

#include <any>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "core/bridge/types.hpp"
#include "core/error.hpp"

namespace fernlake::bridge {

inline constexpr std::string_view channel_group_name = "__BRIDGE_CHANNEL__";
inline constexpr std::string_view channel_id_header = "Bridge-Channel-Id";

// The groups' names in registration order.
const std::vector<std::string>& registered_group_names();
// The commands a group offers.
std::vector<std::string> known_commands(std::string_view group);

// State values kept by the application object, one per type.
class StateStore {
 public:
  template <class T, class... Args>
  void put(Args&&... args) {
    values_.insert_or_assign(std::type_index(typeid(T)),
                             std::make_shared<T>(std::forward<Args>(args)...));
  }
  template <class T>
  T* get() const {
    auto it = values_.find(std::type_index(typeid(T)));
    return it == values_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

 private:
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

// Data waiting to be fetched by page-side channels, by channel id.
class ChannelQueue {
 public:
  void push(std::uint32_t id, BridgeReply data);
  std::optional<BridgeReply> take(std::uint32_t id);

 private:
  std::mutex mutex_;
  std::map<std::uint32_t, BridgeReply> pending_;
};

// The scope of local paths pages may reach through files; empty.
struct FileScope {
  std::vector<std::string> allowed;
};

class CommandGroup {
 public:
  virtual ~CommandGroup() = default;
  virtual std::string_view name() const = 0;
  // Runs once, when the group is registered.
  virtual std::expected<void, Error> initialise(StateStore&) { return {}; }
  // False when the group does not know the command; the responder is then
  // left untouched.
  virtual bool handle(std::string_view command, BridgeRequest& request, Responder& responder) = 0;
};

// A group whose commands are a table of handlers.
class TableGroup : public CommandGroup {
 public:
  using Handler = std::function<void(BridgeRequest&, Responder)>;
  TableGroup(std::string name, std::map<std::string, Handler> commands);
  std::string_view name() const override { return name_; }
  bool handle(std::string_view command, BridgeRequest& request, Responder& responder) override;

 private:
  std::string name_;
  std::map<std::string, Handler, std::less<>> commands_;
};

// The channel group: "fetch" hands out queued data by Bridge-Channel-Id.
class ChannelGroup : public CommandGroup {
 public:
  std::string_view name() const override { return channel_group_name; }
  std::expected<void, Error> initialise(StateStore& state) override;
  bool handle(std::string_view command, BridgeRequest& request, Responder& responder) override;

 private:
  ChannelQueue* queue_ = nullptr;
};

// A decimal number with an optional leading "+" that fits 32 bits.
std::optional<std::uint32_t> parse_channel_id(std::string_view text) noexcept;

class CommandRegistry {
 public:
  // Registers and initialises the group; a second group of one name is an
  // error.
  std::expected<void, Error> register_group(std::unique_ptr<CommandGroup> group);
  template <class T, class... Args>
  void store_state(Args&&... args) {
    const std::lock_guard lock(mutex_);
    state_.put<T>(std::forward<Args>(args)...);
  }
  template <class T>
  T* state() const {
    const std::lock_guard lock(mutex_);
    return state_.get<T>();
  }

  enum class Outcome { handled, unknown_group, unknown_command };
  // Passes the command to the group named `group`, under the registry lock.
  Outcome handle(std::string_view group, std::string_view command, BridgeRequest& request,
                 Responder& responder);

  std::vector<std::string> group_names() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<CommandGroup>> groups_;
  StateStore state_;
};

// The toolkit actions behind the window group's commands.
struct WindowActions {
  std::function<void(BridgeRequest&, Responder)> start_dragging;
  std::function<void(BridgeRequest&, Responder)> toggle_maximize;
};

// The state values stored between the eighth and ninth registrations come
// from the caller: `store_states` runs at that point.
std::expected<void, Error> register_command_groups(
    CommandRegistry& registry, WindowActions window,
    const std::function<void(CommandRegistry&)>& store_states);

// Commands outside every group. The product adds none.
class AppCommandHandler {
 public:
  virtual ~AppCommandHandler() = default;
  virtual bool handle(BridgeRequest&, Responder&) { return false; }
};

}  // namespace fernlake::bridge
