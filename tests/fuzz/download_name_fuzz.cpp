// Download names (download_file_name, choose_destination).
//
// Byte 0 picks the file system's name limit (16..255), byte 1 how many of
// the first names are taken (0..7); the rest is the suggested name, then
// after a newline the URL's path.
// Invariants:
//   - the name is never empty, ".", "..", hidden, or holds a "/", a NUL or a
//     control byte, and is well-formed UTF-8; sanitising it again keeps it;
//   - the destination is directly inside the directory, fits the limit, is
//     well-formed UTF-8, and is the name itself when that fits and is free;
//   - every name the claim is given is plain, directly inside the
//     directory, within the limit and well-formed, and differs from every
//     name given before; the taken ones are tried, then the chosen one.
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/webdata/download_name.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fernlake::webdata;

bool plain(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t limit = 16 + data[0] % 240;
  const unsigned taken = data[1] % 8;
  const std::string_view rest = fuzz::as_text(data + 2, size - 2);
  const auto newline = rest.find('\n');
  const std::string_view suggested = rest.substr(0, newline);
  const std::string url = "https://fernlake.app/" +
                          std::string(newline == std::string_view::npos ? "" : rest.substr(newline + 1));

  const std::string name = download_file_name(url, suggested);
  FUZZ_CHECK(plain(name));
  FUZZ_CHECK(name[0] != '.' && name[0] != ' ');
  FUZZ_CHECK(fuzz::is_utf8(name));
  FUZZ_CHECK(sanitize_file_name(name) == name);

  std::set<std::string> given;
  std::string last;
  auto claim = [&](const fs::path& p) {
    last = p.filename().string();
    FUZZ_CHECK(p.parent_path() == "/dl");
    FUZZ_CHECK(plain(last));
    FUZZ_CHECK(last.size() <= limit);
    FUZZ_CHECK(fuzz::is_utf8(last));
    // The same name twice would be a taken name tried as if it were new.
    FUZZ_CHECK(given.insert(last).second);
    return given.size() <= taken ? Claim::taken : Claim::created;
  };
  const auto chosen = choose_destination("/dl", name, limit, claim);
  FUZZ_CHECK(chosen.has_value());
  FUZZ_CHECK(given.size() == taken + 1);
  const std::string file = chosen->filename().string();
  FUZZ_CHECK(chosen->parent_path() == "/dl");
  FUZZ_CHECK(file == last);
  if (taken == 0 && name.size() <= limit) FUZZ_CHECK(file == name);
  return 0;
}
