// Preloaded into the program by the crash tests: once the program's main
// loop runs, writes the chatter a library would and then crashes the way
// CRASH_INJECT says. Built with assertions on.
#undef NDEBUG
#include <glib.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <unistd.h>

namespace {

gboolean crash(gpointer) {
  const char* how = std::getenv("CRASH_INJECT");
  // Diagnostics that are not crash reports: they stay muted.
  g_warning("crash-inject: library chatter (warning)");
  g_critical("crash-inject: library chatter (critical)");
  g_message("crash-inject: library chatter (message)");
  g_printerr("crash-inject: library chatter (printerr)\n");
  std::fprintf(stderr, "crash-inject: library chatter (stdio)\n");
  std::fflush(stderr);
  if (std::strcmp(how, "exception") == 0) throw std::runtime_error("crash-inject: uncaught");
  if (std::strcmp(how, "g_error") == 0) g_error("crash-inject: fatal %s", "error");
  if (std::strcmp(how, "g_assert") == 0) g_assert(how == nullptr);
  if (std::strcmp(how, "assert") == 0) assert(how == nullptr);
  return G_SOURCE_REMOVE;
}

__attribute__((constructor)) void schedule() {
  const char* how = std::getenv("CRASH_INJECT");
  // Only the program itself: its helper processes inherit the environment.
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (!how || n <= 0) return;
  exe[n] = '\0';
  const char* expected = std::getenv("CRASH_INJECT_EXE");
  if (!expected || std::strcmp(exe, expected) != 0) return;
  g_idle_add(&crash, nullptr);
}

}  // namespace
