#include "core/webdata/user_dirs.hpp"

#include <string>

namespace fernlake::webdata {
namespace {

constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  return s;
}

// The quoted value at the start of `s`, unescaped; absent when unterminated.
std::optional<std::string> quoted(std::string_view s) {
  if (s.empty() || s.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '"') return out;
    if (c == '\\' && i + 1 < s.size())
      out += s[++i];
    else
      out += c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> parse_user_dir(std::string_view content,
                                                    std::string_view name,
                                                    const std::filesystem::path& home) {
  const std::string key = "XDG_" + std::string(name) + "_DIR";
  std::optional<std::filesystem::path> found;
  while (!content.empty()) {
    const auto eol = content.find('\n');
    std::string_view line = trim_left(content.substr(0, eol));
    content = eol == std::string_view::npos ? std::string_view{} : content.substr(eol + 1);

    if (line.empty() || line.front() == '#' || !line.starts_with(key)) continue;
    line = trim_left(line.substr(key.size()));
    if (line.empty() || line.front() != '=') continue;
    auto value = quoted(trim_left(line.substr(1)));
    if (!value) continue;

    // The last valid entry wins, as with any shell-style assignment.
    if (*value == "$HOME") {
      found = home;
    } else if (value->starts_with("$HOME/")) {
      // Textual, as the shell expands it: "$HOME//srv" is "~/srv", not "/srv".
      found = std::filesystem::path(home.native() + value->substr(5));
    } else if (value->starts_with("/")) {
      found = std::filesystem::path(*value);
    }
  }
  return found;
}

std::optional<std::filesystem::path> user_dirs_file(const DirEnvironment& env,
                                                    std::optional<std::string> xdg_config_home) {
  if (xdg_config_home && xdg_config_home->starts_with("/"))
    return std::filesystem::path(*xdg_config_home) / "user-dirs.dirs";
  auto home = home_dir(env);
  if (!home) return std::nullopt;
  return *home / ".config" / "user-dirs.dirs";
}

}  // namespace fernlake::webdata
