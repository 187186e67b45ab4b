#include "core/webdata/data_dir.hpp"

namespace fernlake::webdata {

std::optional<std::filesystem::path> home_dir(const DirEnvironment& env) {
  if (env.home) return std::filesystem::path(*env.home);
  if (env.passwd_home) return std::filesystem::path(*env.passwd_home);
  return std::nullopt;
}

std::optional<std::filesystem::path> resolve_data_dir(const DirEnvironment& env,
                                                      std::string_view identifier) {
  if (env.xdg_data_home && !env.xdg_data_home->empty() && env.xdg_data_home->front() == '/')
    return std::filesystem::path(*env.xdg_data_home) / identifier;
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / ".local" / "share" / identifier;
}

}  // namespace fernlake::webdata
