#include "app/log.hpp"

#include <glib.h>

#include <cstdio>
#include <cstring>

#include "app/standard_error.hpp"

namespace fernlake::app {
namespace {

// The levels GLib aborts on besides errors (G_DEBUG=fatal-warnings and the
// like), read once. The writer is not told: GLib strips the fatal flag from
// the messages of its older API before they reach it.
GLogLevelFlags always_fatal = G_LOG_LEVEL_ERROR;

GLogWriterOutput write_fatal_only(GLogLevelFlags level, const GLogField* fields, gsize n,
                                  gpointer data) {
  if (!(level & (G_LOG_FLAG_FATAL | always_fatal))) return G_LOG_WRITER_HANDLED;
  give_back_standard_error();
  return g_log_writer_standard_streams(level, fields, n, data);
}

// GLib reports a failed g_assert() through g_printerr, as "**" on a line of
// its own and then the message, and aborts right after.
void print_assertion_only(const gchar* text) {
  if (std::strncmp(text, "**\n", 3) != 0) return;
  give_back_standard_error();
  std::fputs(text, stderr);
  std::fflush(stderr);
}

void print_nothing(const gchar*) {}

}  // namespace

void discard_library_diagnostics() {
  always_fatal = static_cast<GLogLevelFlags>(
      g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK)) | G_LOG_LEVEL_ERROR);
  g_log_set_always_fatal(always_fatal);
  g_log_set_writer_func(&write_fatal_only, nullptr, nullptr);
  g_set_printerr_handler(&print_assertion_only);
  // Nothing goes to standard output, GLib's own lines included (a failed
  // assertion repeats its report there).
  g_set_print_handler(&print_nothing);
}

}  // namespace fernlake::app
