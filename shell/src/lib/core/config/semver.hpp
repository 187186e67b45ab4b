// Semantic versions (major.minor.patch with optional pre-release and build
// parts), parsed at compile time so a malformed version text fails the build.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "core/error.hpp"

namespace fernlake::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string_view pre_release;  // without the leading '-'
  std::string_view build;        // without the leading '+'

  friend constexpr bool operator==(const SemVer&, const SemVer&) = default;
};

// Why a version text is not a semantic version.
inline constexpr char kMissingComponent[] = "expected major.minor.patch";
inline constexpr char kLeadingZero[] = "numeric part has a leading zero";
inline constexpr char kNumberTooLarge[] = "numeric part does not fit 64 bits";
inline constexpr char kInvalidCharacter[] = "unexpected character";
inline constexpr char kEmptyIdentifier[] = "empty pre-release or build identifier";

namespace semver_detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric identifier: "0" or a digit string without a leading zero.
constexpr std::expected<std::uint64_t, Error> number(std::string_view s) {
  if (s.empty()) return fail(kMissingComponent);
  if (s.size() > 1 && s[0] == '0') return fail(kLeadingZero);
  std::uint64_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return fail(kInvalidCharacter);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return fail(kNumberTooLarge);
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not carry
// leading zeros, build identifiers may.
constexpr std::expected<void, Error> identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return fail(kEmptyIdentifier);
  while (true) {
    const auto dot = s.find('.');
    const auto id = s.substr(0, dot);
    if (id.empty()) return fail(kEmptyIdentifier);
    bool numeric = true;
    for (char c : id) {
      if (!is_ident_char(c)) return fail(kInvalidCharacter);
      numeric = numeric && is_digit(c);
    }
    if (pre_release && numeric && id.size() > 1 && id[0] == '0')
      return fail(kLeadingZero);
    if (dot == std::string_view::npos) return {};
    s.remove_prefix(dot + 1);
  }
}

}  // namespace semver_detail

constexpr std::expected<SemVer, Error> parse_semver(std::string_view text) {
  using namespace semver_detail;
  SemVer v;
  auto rest = text;
  const auto plus = rest.find('+');
  if (plus != std::string_view::npos) {
    v.build = rest.substr(plus + 1);
    if (auto ok = identifiers(v.build, false); !ok) return std::unexpected(ok.error());
    rest = rest.substr(0, plus);
  }
  const auto dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = rest.substr(dash + 1);
    if (auto ok = identifiers(v.pre_release, true); !ok) return std::unexpected(ok.error());
    rest = rest.substr(0, dash);
  }
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const auto dot = i < 2 ? rest.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos)
      return fail(kMissingComponent);
    auto n = number(rest.substr(0, dot));
    if (!n) return std::unexpected(n.error());
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

}  // namespace fernlake::config
