#pragma once

namespace fernlake::app {

// The shell configures no log output: library diagnostics (GLib, GTK,
// WebKit in this process) are discarded so standard error carries only the
// program's own messages. A message that ends the process (an error, a
// level made fatal, GLib's failed assertion report) is a crash report and
// goes to the real standard error before GLib aborts.
void discard_library_diagnostics();

}  // namespace fernlake::app
