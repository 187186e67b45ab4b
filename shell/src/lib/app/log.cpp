#include "app/log.hpp"

#include <glib.h>

namespace fernlake::app {

void discard_library_diagnostics() {
  g_log_set_writer_func(
      [](GLogLevelFlags, const GLogField*, gsize, gpointer) { return G_LOG_WRITER_HANDLED; },
      nullptr, nullptr);
}

}  // namespace fernlake::app
