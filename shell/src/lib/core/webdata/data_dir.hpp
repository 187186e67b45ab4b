// Where the site's cookies, storage and cache live.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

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

// What preparing a private directory found.
struct PrivateDir {
  bool created = false;     // it did not exist before
  bool is_private = false;  // neither group nor others are granted anything
};

// Makes `dir` and every missing parent, each 0700 whatever the umask: the
// login and the site's stores are the user's alone. An existing `dir` that
// grants group or others anything is made 0700; when that is refused (it is
// not ours) it is used as it is and reported not private. Existing parents
// are left alone. Fails, with the reason, when a directory cannot be made
// or something on the path is not a directory.
std::expected<PrivateDir, Error> make_private_dir(const std::filesystem::path& dir);

}  // namespace fernlake::webdata
