#include "web/environment.hpp"

#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace fernlake::web {
namespace {

std::optional<std::string> passwd_home() {
  const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> env_value(const char* name) {
  if (const char* v = g_getenv(name)) return std::string(v);
  return std::nullopt;
}

webdata::DirEnvironment dir_environment() {
  webdata::DirEnvironment env{env_value("XDG_DATA_HOME"), env_value("HOME"), std::nullopt};
  if (!env.home) env.passwd_home = passwd_home();
  return env;
}

}  // namespace fernlake::web
