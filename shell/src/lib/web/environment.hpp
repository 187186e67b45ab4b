#pragma once

#include <optional>
#include <string>

#include "core/webdata/data_dir.hpp"

namespace fernlake::web {

std::optional<std::string> env_value(const char* name);

// HOME, XDG_DATA_HOME and, when HOME is unset, the password database.
webdata::DirEnvironment dir_environment();

}  // namespace fernlake::web
