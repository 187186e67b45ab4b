#include "app/standard_error.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace fernlake::app {

void write_standard_error_line(std::string_view line) noexcept {
  std::string out;
  try {
    out.reserve(line.size() + 1);
    out.append(line);
    out += '\n';
  } catch (...) {
    return;
  }
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace fernlake::app
