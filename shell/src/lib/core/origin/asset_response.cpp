#include "core/origin/asset_response.hpp"

#include <array>
#include <exception>
#include <utility>

#include "core/origin/sniff.hpp"
#include "core/url/encoding.hpp"
#include "core/url/url.hpp"

namespace fernlake::origin {
namespace {

constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";
constexpr std::string_view kContentType = "Content-Type";

struct Ending {
  std::string_view ending;
  std::string_view type;
};

constexpr Ending kEndings[] = {
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"bin", "application/octet-stream"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};

std::string key_of(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  if (!path.starts_with('/')) key.push_back('/');
  key.append(path);
  return key;
}

}  // namespace

std::string window_origin(std::string_view start_url) {
  const auto parsed = url::parse(start_url);
  if (!parsed || parsed->scheme == "data" || !parsed->host || parsed->host->empty()) return "null";
  std::string origin = parsed->scheme + "://" + *parsed->host;
  if (parsed->port) origin += ":" + std::to_string(*parsed->port);
  return origin;
}

std::string request_path(std::string_view uri) {
  uri = uri.substr(0, uri.find_first_of("?#"));
  std::string_view raw =
      uri.starts_with(app_base_url) ? uri.substr(app_base_url.size()) : std::string_view{};
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path;
  url::detail::append_utf8_repaired(path, url::detail::percent_decode(raw));
  if (path.empty()) return "index.html";
  if (path.starts_with('/')) path.erase(0, 1);
  return path;
}

std::optional<ResolvedFile> resolve(const CompiledFiles& files, std::string_view path) {
  const std::string key = key_of(path);
  const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html",
                                                 "/index.html"};
  for (const std::string& candidate : candidates)
    if (auto bytes = files.get(candidate)) return ResolvedFile{candidate, std::move(*bytes)};
  return std::nullopt;
}

std::string_view content_type_by_ending(std::string_view path) noexcept {
  const auto dot = path.rfind('.');
  const std::string_view ending = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const Ending& e : kEndings)
    if (e.ending == ending) return e.type;
  return "text/html";
}

std::string_view content_type_for(std::string_view path, std::string_view body) noexcept {
  if (!path.ends_with(".svg"))
    if (const auto sniffed = sniff_mime_type(body); sniffed && *sniffed != "text/plain")
      return *sniffed;
  return content_type_by_ending(path);
}

namespace {

scheme::Response serve(const CompiledFiles& files, std::string_view uri,
                       std::string_view origin) {
  scheme::Response response;
  response.headers.append(std::string(kAllowOrigin), std::string(origin));
  const std::string path = request_path(uri);
  auto file = resolve(files, path);
  if (!file) {
    response.status = 500;
    response.headers.append(std::string(kContentType), "text/plain");
    response.body = "asset not found: " + path;
    return response;
  }
  // HTML goes out as well-formed UTF-8; other files as stored.
  if (file->key.ends_with(".html") &&
      url::detail::valid_utf8_prefix(file->bytes) != file->bytes.size()) {
    url::detail::append_utf8_repaired(response.body, file->bytes);
  } else {
    response.body = std::move(file->bytes);
  }
  response.headers.append(std::string(kContentType),
                          std::string(content_type_for(path, response.body)));
  return response;
}

}  // namespace

scheme::Response answer(const CompiledFiles& files, std::string_view uri,
                        std::string_view origin) {
  try {
    return serve(files, uri, origin);
  } catch (const std::exception& e) {
    // Building failed (out of memory): the error's text, as plain text.
    scheme::Response failed;
    failed.status = 500;
    failed.headers = {{std::string(kAllowOrigin), std::string(origin)},
                      {std::string(kContentType), "text/plain"}};
    failed.body = e.what();
    return failed;
  }
}

}  // namespace fernlake::origin
