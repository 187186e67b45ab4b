// The XDG user-dirs file ("user-dirs.dirs"): lines of the form
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"
// Values are quoted, either absolute or relative to $HOME written as
// "$HOME/..."; a backslash escapes the next character; '#' starts a comment.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/webdata/data_dir.hpp"

namespace fernlake::webdata {

// The directory recorded for `name` ("DOWNLOAD" reads XDG_DOWNLOAD_DIR), or
// absent when the file does not name one in a form the format allows.
std::optional<std::filesystem::path> parse_user_dir(std::string_view content,
                                                    std::string_view name,
                                                    const std::filesystem::path& home);

// Where user-dirs.dirs lives: $XDG_CONFIG_HOME when absolute, else ".config"
// under the home directory.
std::optional<std::filesystem::path> user_dirs_file(const DirEnvironment& env,
                                                    std::optional<std::string> xdg_config_home);

}  // namespace fernlake::webdata
