// The application origin: request paths, which compiled-in file answers,
// content types by ending and by sniffing, and the page origin named in
// responses.
//
// The input is a request URI; it is also sniffed as a body.
// Invariants:
//   - the request path is well-formed UTF-8, and "index.html" for any
//     address outside the application origin;
//   - every request resolves (index.html is the fallback) to one of the four
//     candidate keys, and the bytes are that file's;
//   - the answer is 200 with Access-Control-Allow-Origin first, then the
//     Content-Type content_type_for gives; HTML bodies are well-formed UTF-8;
//   - a path ending ".svg" is image/svg+xml whatever the body; a sniffed
//     "text/plain" never decides; HTML is recognised after leading
//     whitespace as without it;
//   - window_origin is "null" or scheme://host[:port] that parses back to
//     the same scheme, host and port.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/origin/asset_response.hpp"
#include "core/origin/compiled_files.hpp"
#include "core/origin/sniff.hpp"
#include "core/url/url.hpp"

namespace {

using namespace fernlake;
using namespace fernlake::origin;

const CompiledFiles& files() {
  static const CompiledFiles f = make_compiled_files();
  return f;
}

void check_resolution(std::string_view uri) {
  const std::string path = request_path(uri);
  FUZZ_CHECK(fuzz::is_utf8(path));
  if (!uri.starts_with("fernlake://localhost")) FUZZ_CHECK(path == "index.html");

  const auto file = resolve(files(), path);
  FUZZ_CHECK(file.has_value());
  const std::string key = path.starts_with('/') ? path : "/" + path;
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 "/index.html"};
  FUZZ_CHECK(std::find(candidates.begin(), candidates.end(), file->key) != candidates.end());
  FUZZ_CHECK(files().get(file->key) == file->bytes);

  const scheme::Response response = answer(files(), uri,
                                        "fernlake://localhost");
  FUZZ_CHECK(response.status == 200);
  FUZZ_CHECK(response.headers.size() == 2);
  FUZZ_CHECK(response.headers[0].name == "Access-Control-Allow-Origin" &&
             response.headers[0].value == "fernlake://localhost");
  FUZZ_CHECK(response.headers[1].name == "Content-Type" &&
             response.headers[1].value == content_type_for(path, response.body));
  if (file->key.ends_with(".html")) FUZZ_CHECK(fuzz::is_utf8(response.body));
  else FUZZ_CHECK(response.body == file->bytes);
}

void check_types(std::string_view body) {
  const auto sniffed = sniff_mime_type(body);
  FUZZ_CHECK(content_type_for("x.svg", body) == "image/svg+xml");
  const std::string_view by_sniffing = content_type_for("x.unknown-ending", body);
  if (sniffed && *sniffed != "text/plain") FUZZ_CHECK(by_sniffing == *sniffed);
  else FUZZ_CHECK(by_sniffing == "text/html" && content_type_for("x.txt", body) == "text/plain");
  if (sniffed == "text/html")
    FUZZ_CHECK(sniff_mime_type(" \t\r\n\f" + std::string(body)) == "text/html");
}

void check_window_origin(std::string_view address) {
  const std::string origin = window_origin(address);
  if (origin == "null") return;
  const auto start = url::parse(address);
  const auto back = url::parse(origin);
  FUZZ_CHECK(start.has_value() && back.has_value());
  FUZZ_CHECK(back->scheme == start->scheme && back->host == start->host &&
             back->port == start->port);
  FUZZ_CHECK(back->path.empty() || back->path == "/");
  FUZZ_CHECK(!back->query && !back->fragment && !back->includes_credentials());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(files().contains("/index.html"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::as_text(data, size);
  check_resolution(input);
  check_types(input);
  check_window_origin(input);
  return 0;
}
