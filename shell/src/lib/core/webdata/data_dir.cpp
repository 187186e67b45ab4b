#include "core/webdata/data_dir.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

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

namespace {

constexpr mode_t owner_only = 0700;

std::unexpected<Error> fail_with(int error) {
  return fail(std::generic_category().message(error));
}

}  // namespace

std::expected<PrivateDir, Error> make_private_dir(const std::filesystem::path& dir) {
  if (dir.empty()) return fail_with(ENOENT);
  std::filesystem::path prefix;
  bool created = false;
  for (const auto& part : dir) {
    if (part.empty()) continue;  // a trailing "/"
    prefix /= part;
    if (::mkdir(prefix.c_str(), owner_only) == 0) {
      // The umask may have taken bits from the owner too (0277 leaves
      // 0500), and then nothing could be made inside.
      if (::chmod(prefix.c_str(), owner_only) != 0) return fail_with(errno);
      created = true;
      continue;
    }
    const int error = errno;
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0) return fail_with(error == EEXIST ? errno : error);
    if (!S_ISDIR(st.st_mode)) return fail_with(ENOTDIR);
    created = false;
  }
  if (created) return PrivateDir{true, true};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return fail_with(errno);
  // An earlier run, or another program, made it with the umask's mode.
  if ((st.st_mode & 077) == 0) return PrivateDir{false, true};
  return PrivateDir{false, ::chmod(dir.c_str(), owner_only) == 0};
}

}  // namespace fernlake::webdata
