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

}  // namespace fernlake::app
