#pragma once

namespace fernlake::app {

// The shell configures no log output: library diagnostics (GLib, GTK,
// WebKit in this process) are discarded so standard error carries only the
// program's own fatal messages.
void discard_library_diagnostics();

}  // namespace fernlake::app
