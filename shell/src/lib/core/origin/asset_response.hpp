// Answers for the application origin: which compiled-in file a request
// address names, and the response that serves it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/origin/compiled_files.hpp"
#include "core/scheme/message.hpp"

namespace fernlake::origin {

// The application origin's scheme and host: fernlake://localhost/PATH.
inline constexpr std::string_view app_scheme = "fernlake";
inline constexpr std::string_view app_host = "localhost";
inline constexpr std::string_view app_base_url = "fernlake://localhost";
static_assert(app_base_url.starts_with(app_scheme) && app_base_url.ends_with(app_host));

// The origin of the page that registered the scheme, as a response's
// Access-Control-Allow-Origin names it: scheme "://" host, plus ":" port
// when the address names a port other than the scheme's default. "null"
// for a data: address, one without a host, or one that does not parse.
[[nodiscard]] std::string window_origin(std::string_view start_url);

// The request path a URI names: without query and fragment, the
// application origin's prefix removed once (any other address has an empty
// path), one trailing "/" dropped, percent-decoded with ill-formed UTF-8
// replaced by U+FFFD, then "index.html" when empty or else with one leading
// "/" dropped.
[[nodiscard]] std::string request_path(std::string_view uri);

struct ResolvedFile {
  std::string key;    // the key that hit
  std::string bytes;  // decompressed, owned by the caller
};

// The file served for a request path: the first key that hits among the
// path's own key, the key plus ".html", the key plus "/index.html", and
// "/index.html". A file that does not decompress counts as absent.
[[nodiscard]] std::optional<ResolvedFile> resolve(const CompiledFiles& files,
                                                  std::string_view path);

// Content-Type by the part of the path after its last "." (the whole path
// without one), compared exactly; "text/html" for any other ending.
[[nodiscard]] std::string_view content_type_by_ending(std::string_view path) noexcept;

// Content-Type for a body served for the path: paths ending ".svg" go by
// their ending; otherwise a sniffed type other than "text/plain" wins, and
// the ending decides the rest.
[[nodiscard]] std::string_view content_type_for(std::string_view path,
                                                std::string_view body) noexcept;

// The whole answer to a request for the address, whatever its method,
// headers and body: 200 with Access-Control-Allow-Origin and Content-Type,
// or 500 "text/plain" with the error's text when no file hits.
[[nodiscard]] scheme::Response answer(const CompiledFiles& files, std::string_view uri,
                                      std::string_view window_origin);

}  // namespace fernlake::origin
