// Files dragged over the window: the shell takes them instead of the engine.
// The state follows GTK's drag-destination signals; "drag-leave" comes
// before "drag-drop", so a leave is only final once an idle callback finds
// no drop followed it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fernlake::drop {

struct Position {
  double x = 0;
  double y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct DragDropEvent {
  enum class Kind { enter, over, drop, leave };
  Kind kind = Kind::enter;
  std::vector<std::string> paths;
  Position position;
  friend bool operator==(const DragDropEvent&, const DragDropEvent&) = default;
};

class DropState {
 public:
  enum class State { idle, hovering, pending };

  // "drag-data-received" with a URI list.
  DragDropEvent data_received(std::vector<std::string> paths);
  // "drag-motion": an over event while hovering; the engine handles the
  // motion as well either way.
  std::optional<DragDropEvent> motion(Position position);
  // "drag-leave": true when an idle check must be scheduled.
  bool leave();
  // The idle check after a leave: a leave event when no drop followed.
  std::optional<DragDropEvent> idle();
  // "drag-drop": a drop event (and the drop is the shell's) only while
  // pending.
  std::optional<DragDropEvent> drop();

  State state() const noexcept { return state_; }

 private:
  State state_ = State::idle;
  std::optional<std::vector<std::string>> paths_;
  Position position_;
};

// A URI of a dropped file as a path: a leading "file://" removed, the rest
// percent-decoded, ill-formed UTF-8 replaced with U+FFFD.
std::string uri_to_path(std::string_view uri);

}  // namespace fernlake::drop
