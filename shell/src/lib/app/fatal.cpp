#include "app/fatal.hpp"

#include <cstdlib>
#include <string>

#include "app/standard_error.hpp"

namespace fernlake::app {

void fatal(std::string_view text, std::string_view description) {
  std::string line(text);
  line += ": ";
  line += description;
  fatal_line(line);
}

void fatal_line(std::string_view line) {
  write_standard_error_line(line);
  std::exit(fatal_exit_status);
}

}  // namespace fernlake::app
