// Where the site's cookies, storage and cache live.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace fernlake::webdata {

// What the resolution reads from the process environment.
struct DirEnvironment {
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;         // $HOME
  std::optional<std::string> passwd_home;  // the user's password-database entry
};

// The user data home joined with the identifier: $XDG_DATA_HOME when it is
// an absolute path, else ".local/share" under the home directory ($HOME, or
// the password database when HOME is unset). Absent when no home is known.
std::optional<std::filesystem::path> resolve_data_dir(const DirEnvironment& env,
                                                      std::string_view identifier);

// The home directory as above: $HOME, else the password database.
std::optional<std::filesystem::path> home_dir(const DirEnvironment& env);

}  // namespace fernlake::webdata
