#include "app/fatal.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace fernlake::app {
namespace {

void write_all(std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void fatal(std::string_view text, std::string_view description) {
  std::string line(text);
  line += ": ";
  line += description;
  fatal_line(line);
}

void fatal_line(std::string_view line) {
  std::string out(line);
  out += '\n';
  write_all(out);
  std::exit(fatal_exit_status);
}

}  // namespace fernlake::app
