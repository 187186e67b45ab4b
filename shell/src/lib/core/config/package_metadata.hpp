#pragma once

#include <string_view>

#include "core/config/package.hpp"
#include "core/config/semver.hpp"

namespace fernlake::config {

// The product's version, checked when the program is compiled: a malformed
// text stops the build instead of aborting at start-up.
inline constexpr SemVer package_version = [] {
  constexpr auto parsed = parse_semver(generated::version);
  static_assert(parsed.has_value(), "the product version is not a semantic version");
  return *parsed;
}();

struct PackageMetadata {
  std::string_view name;
  SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

}  // namespace fernlake::config
