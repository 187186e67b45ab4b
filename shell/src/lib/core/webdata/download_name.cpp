#include "core/webdata/download_name.hpp"

#include "core/url/encoding.hpp"

namespace fernlake::webdata {

NameParts split_name(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string download_file_name(std::string_view request_url, std::string_view suggested) {
  constexpr std::string_view data_scheme = "data:";
  if (request_url.size() < data_scheme.size()) return std::string(suggested);
  for (std::size_t i = 0; i < data_scheme.size(); ++i) {
    const char c = request_url[i];
    if ((c >= 'A' && c <= 'Z' ? c + 32 : c) != data_scheme[i]) return std::string(suggested);
  }
  // A name taken from the URL's text is a piece of its payload or media
  // type, never a file name anybody chose.
  const NameParts parts = split_name(suggested);
  if (parts.base.empty() || request_url.find(parts.base) != std::string_view::npos ||
      url::detail::percent_decode(request_url).find(parts.base) != std::string::npos)
    return "Unknown" + parts.extension;
  return std::string(suggested);
}

std::filesystem::path choose_destination(
    const std::filesystem::path& dir, std::string_view file_name,
    const std::function<bool(const std::filesystem::path&)>& exists) {
  const NameParts parts = split_name(file_name);
  std::filesystem::path candidate = dir / (parts.base + parts.extension);
  for (unsigned n = 1; exists(candidate); ++n)
    candidate = dir / (parts.base + " (" + std::to_string(n) + ")" + parts.extension);
  return candidate;
}

}  // namespace fernlake::webdata
