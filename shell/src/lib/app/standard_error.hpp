// The one writer to standard error. The program writes there only the lines
// it defines: the fatal start-up message and the wrong-key line.
#pragma once

#include <string_view>

namespace fernlake::app {

// Keeps the process's standard error for the program's own lines and gives
// every other writer (the engine's helper processes, which inherit file
// descriptor 2, and libraries in this process that write to it directly)
// /dev/null instead: their diagnostics are not the product's output. Called
// once at the very start, before any thread or helper process exists. When
// standard error is closed, nothing changes.
void reserve_standard_error() noexcept;

// Writes the line and a newline in one write where the pipe allows; a
// failed write is dropped (there is nowhere else to report it).
void write_standard_error_line(std::string_view line) noexcept;

// For a process that is about to die: puts the kept standard error back on
// descriptor 2, so the runtime's and the libraries' own crash reports reach
// it. Safe on any thread; never undone.
void give_back_standard_error() noexcept;

// Sends the crash reports of the C++ runtime and the C library to the real
// standard error: an uncaught exception (std::terminate) and a failed
// assert(), in this program or in a library it loads. Both then abort as
// they always do. Called once at start, with reserve_standard_error.
void keep_crash_reports() noexcept;

}  // namespace fernlake::app
