// Dropped files' URIs as paths (uri_to_path).
// Invariants:
//   - the path is well-formed UTF-8, whatever bytes the URI decodes to;
//   - each input byte gives at most one U+FFFD (3 bytes) of output;
//   - a URI with no '%' that is already well-formed UTF-8 comes back as it
//     is, less a leading "file://";
//   - "file://" + text gives the same path as the text alone when the text
//     does not itself start with "file://".
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/drop/drop_state.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using fernlake::drop::uri_to_path;
  constexpr std::string_view prefix = "file://";
  const std::string_view uri = fuzz::as_text(data, size);

  const std::string path = uri_to_path(uri);
  FUZZ_CHECK(fuzz::is_utf8(path));
  FUZZ_CHECK(path.size() <= 3 * uri.size());

  const std::string_view rest = uri.starts_with(prefix) ? uri.substr(prefix.size()) : uri;
  if (rest.find('%') == std::string_view::npos && fuzz::is_utf8(rest))
    FUZZ_CHECK(path == rest);
  if (!uri.starts_with(prefix))
    FUZZ_CHECK(uri_to_path(std::string(prefix) + std::string(uri)) == path);
  return 0;
}
