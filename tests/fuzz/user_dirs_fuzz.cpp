// The XDG user-dirs file (parse_user_dir).
//
// The first byte picks the directory's name; the rest is the file.
// Invariants:
//   - a directory read from the file is absolute (home is absolute);
//   - a valid line appended at the end wins: XDG_<NAME>_DIR="$HOME/<tail>"
//     gives home + "/" + tail, as the shell would expand it, whatever came
//     before (tail: the file's first line, with quotes and backslashes
//     removed);
//   - a valid line put first is overridden by any valid line after it, and
//     is the answer when none follows;
//   - a file that never spells the key has no answer.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/webdata/user_dirs.hpp"

namespace {

using fernlake::webdata::parse_user_dir;
namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> names = {"DOWNLOAD", "DESKTOP", "DOCUMENTS", "MUSIC"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = names[data[0] % names.size()];
  const std::string_view content = fuzz::as_text(data + 1, size - 1);
  const fs::path home = "/home/fuzz";
  const std::string key = "XDG_" + std::string(name) + "_DIR";

  const auto found = parse_user_dir(content, name, home);
  if (found) FUZZ_CHECK(found->is_absolute());
  if (content.find(key) == std::string_view::npos) FUZZ_CHECK(!found);

  std::string tail(content.substr(0, content.find('\n')));
  std::erase_if(tail, [](char c) { return c == '"' || c == '\\'; });
  const std::string last_line = key + "=\"$HOME/" + tail + "\"";
  const auto last = parse_user_dir(std::string(content) + "\n" + last_line, name, home);
  FUZZ_CHECK(last.has_value());
  FUZZ_CHECK(*last == fs::path(home.native() + "/" + tail));

  const std::string first_line = key + "=\"/fuzz-first\"";
  const auto first = parse_user_dir(first_line + "\n" + std::string(content), name, home);
  FUZZ_CHECK(first.has_value());
  FUZZ_CHECK(*first == (found ? *found : fs::path("/fuzz-first")));
  return 0;
}
