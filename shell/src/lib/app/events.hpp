// What the event loop hands to the application object. GTK signal handlers
// only queue these; the loop body does the work.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

#include "core/drop/drop_state.hpp"

namespace fernlake::app {

using WindowId = std::uint64_t;

struct LoopStarted {};

struct WindowEvent {
  enum class Kind { close_requested, destroyed };
  WindowId window = 0;
  Kind kind = Kind::close_requested;
};

// Files dragged over or dropped on a window.
struct WindowDragDrop {
  WindowId window = 0;
  drop::DragDropEvent event;
};

struct ExitRequested {
  std::optional<int> code;
};

struct LoopDestroyed {};

// Work handed to the main thread by a listener (the colour-scheme listener,
// for one).
struct MainThreadTask {
  std::move_only_function<void()> run;
};

using Event = std::variant<LoopStarted, WindowEvent, WindowDragDrop, ExitRequested, LoopDestroyed,
                           MainThreadTask>;

}  // namespace fernlake::app
