// The one writer to standard error. The program writes there only the lines
// it defines: the fatal start-up message and the wrong-key line.
#pragma once

#include <string_view>

namespace fernlake::app {

// Writes the line and a newline in one write where the pipe allows; a
// failed write is dropped (there is nowhere else to report it).
void write_standard_error_line(std::string_view line) noexcept;

}  // namespace fernlake::app
