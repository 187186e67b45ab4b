#pragma once

#include "app/event_loop.hpp"

namespace fernlake::window {

// Follows the desktop settings portal's "color-scheme": opens a session-bus
// connection of its own and subscribes to "SettingChanged"; every change is
// handed to the main thread, which sets GTK's dark-variant preference. No
// bus, or no portal on it, leaves GTK's default alone.
void start_color_scheme_listener(app::EventLoop& loop);

// Asks the portal once (bounded to 5 seconds) and applies the answer.
void apply_portal_color_scheme();

}  // namespace fernlake::window
