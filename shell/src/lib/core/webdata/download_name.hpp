// Choosing where a download is saved: never over an existing file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace fernlake::webdata {

struct NameParts {
  std::string base;
  std::string extension;  // "" or "." + the rest
};

// Splits at the first ".": "report.tar.gz" -> "report", ".tar.gz".
NameParts split_name(std::string_view name);

// The engine suggests a data URL's own text as the name when the URL names
// no file; such a download is saved under the base name "Unknown".
std::string download_file_name(std::string_view request_url, std::string_view suggested);

// dir/base+ext, or the first of "base (1)ext", "base (2)ext", ... that does
// not exist.
std::filesystem::path choose_destination(
    const std::filesystem::path& dir, std::string_view file_name,
    const std::function<bool(const std::filesystem::path&)>& exists);

}  // namespace fernlake::webdata
