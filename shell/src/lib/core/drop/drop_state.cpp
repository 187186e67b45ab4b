#include "core/drop/drop_state.hpp"

#include "core/url/encoding.hpp"

namespace fernlake::drop {

DragDropEvent DropState::data_received(std::vector<std::string> paths) {
  paths_ = paths;
  state_ = State::hovering;
  return {DragDropEvent::Kind::enter, std::move(paths), position_};
}

std::optional<DragDropEvent> DropState::motion(Position position) {
  position_ = position;
  if (state_ != State::hovering) return std::nullopt;
  return DragDropEvent{DragDropEvent::Kind::over, {}, position};
}

bool DropState::leave() {
  if (state_ == State::idle) return false;
  state_ = State::pending;
  return true;
}

std::optional<DragDropEvent> DropState::idle() {
  if (state_ != State::pending) return std::nullopt;
  state_ = State::idle;
  return DragDropEvent{DragDropEvent::Kind::leave, {}, position_};
}

std::optional<DragDropEvent> DropState::drop() {
  if (state_ != State::pending) return std::nullopt;
  std::vector<std::string> paths = paths_ ? std::move(*paths_) : std::vector<std::string>{};
  paths_.reset();
  state_ = State::idle;
  return DragDropEvent{DragDropEvent::Kind::drop, std::move(paths), position_};
}

std::string uri_to_path(std::string_view uri) {
  constexpr std::string_view prefix = "file://";
  if (uri.starts_with(prefix)) uri.remove_prefix(prefix.size());
  std::string path;
  url::detail::append_utf8_repaired(path, url::detail::percent_decode(uri));
  return path;
}

}  // namespace fernlake::drop
