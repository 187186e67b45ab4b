#pragma once

#include <string_view>

namespace fernlake::app {

inline constexpr int fatal_exit_status = 101;

// Writes "text: description" and a newline to standard error and ends the
// process with status 101. Start-up failures are reported this way only.
[[noreturn]] void fatal(std::string_view text, std::string_view description);

// Writes one line as it stands and ends the process with status 101.
[[noreturn]] void fatal_line(std::string_view line);

}  // namespace fernlake::app
