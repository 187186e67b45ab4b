#pragma once

#include <expected>

#include "app/event_loop.hpp"
#include "core/error.hpp"

namespace fernlake::window {

// Follows the desktop settings portal's "color-scheme" from a thread of its
// own: it opens a session-bus connection of its own, subscribes to
// "SettingChanged" and reads the value once; every value is handed to the
// main thread, which sets GTK's dark-variant preference. No bus, or no
// portal on it, leaves GTK's default alone. Fails only when the thread
// cannot be spawned.
std::expected<void, Error> start_color_scheme_listener(app::EventLoop& loop);

// Waits, within the same 5 seconds, only until the bus has taken the
// connection; a bus that has not, or that refused it, is given up for the
// rest of the process. Called right after the listener starts and before
// GTK is initialised, before the toolkit's and the engine's threads exist:
// giving the bus up changes the environment.
void give_up_broken_session_bus();

// Waits at most 5 seconds in all for the portal's first answer (a bus that
// never answers included) and applies it; an answer that comes later is
// applied when it comes.
void apply_portal_color_scheme();

}  // namespace fernlake::window
