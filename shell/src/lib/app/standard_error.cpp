#include "app/standard_error.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#define FERNLAKE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define FERNLAKE_SANITIZED 1
#endif
#endif
#ifdef FERNLAKE_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace fernlake::app {
namespace {

// Where the program's own lines go: the original standard error, moved off
// descriptor 2 (close-on-exec, so no helper process inherits it).
std::atomic<int> own_stderr{STDERR_FILENO};

}  // namespace

void reserve_standard_error() noexcept {
  const int own = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (own < 0) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    ::close(own);
    return;
  }
  // dup2 leaves descriptor 2 inheritable, which is the point: helper
  // processes get /dev/null for theirs.
  const bool moved = ::dup2(null, STDERR_FILENO) == STDERR_FILENO;
  ::close(null);
  if (!moved) {
    ::close(own);
    return;
  }
  own_stderr.store(own, std::memory_order_release);
#ifdef FERNLAKE_SANITIZED
  // A sanitizer's report is a finding, not a diagnostic: it keeps the real
  // standard error.
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(own)));
#endif
}

void write_standard_error_line(std::string_view line) noexcept {
  std::string out;
  try {
    out.reserve(line.size() + 1);
    out.append(line);
    out += '\n';
  } catch (...) {
    return;
  }
  const int fd = own_stderr.load(std::memory_order_acquire);
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

void give_back_standard_error() noexcept {
  const int own = own_stderr.load(std::memory_order_acquire);
  if (own != STDERR_FILENO) ::dup2(own, STDERR_FILENO);
}

namespace {

[[noreturn]] void report_termination() {
  give_back_standard_error();
  // The runtime's own report: the exception's type and what(), then abort.
  __gnu_cxx::__verbose_terminate_handler();
  std::abort();  // not reached: the handler aborts
}

}  // namespace

void keep_crash_reports() noexcept { std::set_terminate(&report_termination); }

}  // namespace fernlake::app

// glibc's assert() writes its report to descriptor 2 and aborts. Defined in
// the executable, this one is found before the C library's by the program's
// code and by every library it loads (many keep their assertions on): the
// report is given the real standard error, then the C library's own
// function writes it and aborts.
extern "C" [[noreturn]] void __assert_fail(const char* assertion, const char* file,
                                           unsigned int line, const char* function) noexcept {
  fernlake::app::give_back_standard_error();
  using Fail = void (*)(const char*, const char*, unsigned int, const char*);
  if (auto real = reinterpret_cast<Fail>(::dlsym(RTLD_NEXT, "__assert_fail")))
    real(assertion, file, line, function);
  std::abort();
}
