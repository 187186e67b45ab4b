#pragma once

namespace fernlake_lib {

// Runs the program: builds the start-up context, initialises GTK, opens the
// main window and drives the event loop. Never returns; the process ends
// with status 0 after the main window closed, or 101 after a start-up
// failure.
[[noreturn]] void run();

}  // namespace fernlake_lib
