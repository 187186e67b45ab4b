// Everything compiled in, assembled once at start-up and read-only after.
#pragma once

#include "core/bridge/permissions.hpp"
#include "core/config/default_window_icon.hpp"
#include "core/config/package_metadata.hpp"
#include "core/config/shell_config.hpp"
#include "core/origin/compiled_files.hpp"

namespace fernlake::config {

struct AppContext {
  ShellConfig config;
  PackageMetadata package;
  DefaultWindowIcon default_window_icon;
  origin::CompiledFiles compiled_files;
  // What pages may ask of the shell: nothing, as no capability is declared.
  bridge::PagePermissionSet permissions;
};

// The one construction routine; it has no input and no error result.
AppContext make_app_context();

}  // namespace fernlake::config
