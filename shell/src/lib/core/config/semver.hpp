// Semantic versions (major.minor.patch with optional pre-release and build
// parts), parsed at compile time so a malformed version text fails the build.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace fernlake::config {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string_view pre_release;  // without the leading '-'
  std::string_view build;        // without the leading '+'

  friend constexpr bool operator==(const SemVer&, const SemVer&) = default;
};

enum class SemVerError {
  missing_component,
  leading_zero,
  number_too_large,
  invalid_character,
  empty_identifier,
};

constexpr std::string_view describe(SemVerError e) {
  switch (e) {
    case SemVerError::missing_component: return "expected major.minor.patch";
    case SemVerError::leading_zero: return "numeric part has a leading zero";
    case SemVerError::number_too_large: return "numeric part does not fit 64 bits";
    case SemVerError::invalid_character: return "unexpected character";
    case SemVerError::empty_identifier: return "empty pre-release or build identifier";
  }
  return "invalid version";
}

namespace semver_detail {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_ident_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A numeric identifier: "0" or a digit string without a leading zero.
constexpr std::expected<std::uint64_t, SemVerError> number(std::string_view s) {
  if (s.empty()) return std::unexpected(SemVerError::missing_component);
  if (s.size() > 1 && s[0] == '0') return std::unexpected(SemVerError::leading_zero);
  std::uint64_t value = 0;
  for (char c : s) {
    if (!is_digit(c)) return std::unexpected(SemVerError::invalid_character);
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(SemVerError::number_too_large);
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers; numeric pre-release identifiers may not carry
// leading zeros, build identifiers may.
constexpr std::expected<void, SemVerError> identifiers(std::string_view s, bool pre_release) {
  if (s.empty()) return std::unexpected(SemVerError::empty_identifier);
  while (true) {
    const auto dot = s.find('.');
    const auto id = s.substr(0, dot);
    if (id.empty()) return std::unexpected(SemVerError::empty_identifier);
    bool numeric = true;
    for (char c : id) {
      if (!is_ident_char(c)) return std::unexpected(SemVerError::invalid_character);
      numeric = numeric && is_digit(c);
    }
    if (pre_release && numeric && id.size() > 1 && id[0] == '0')
      return std::unexpected(SemVerError::leading_zero);
    if (dot == std::string_view::npos) return {};
    s.remove_prefix(dot + 1);
  }
}

}  // namespace semver_detail

constexpr std::expected<SemVer, SemVerError> parse_semver(std::string_view text) {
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
      return std::unexpected(SemVerError::missing_component);
    auto n = number(rest.substr(0, dot));
    if (!n) return std::unexpected(n.error());
    *parts[i] = *n;
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view{};
  }
  return v;
}

}  // namespace fernlake::config
