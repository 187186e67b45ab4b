// Byte classes, percent-encode sets and UTF-8 repair shared by the URL and
// host parsers. Internal to the url folder.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/text/ascii.hpp"

namespace fernlake::url::detail {

using text::ascii_lower;
using text::is_ascii_alpha;
using text::is_ascii_digit;
using text::is_ascii_hex_digit;

constexpr int hex_value(char c) noexcept {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A percent-encode set as a table over bytes. Every byte >= 0x80 is in every
// set, so encoding UTF-8 byte by byte equals "UTF-8 percent-encode" of the
// code points.
using EncodeSet = std::array<bool, 256>;

namespace sets {
constexpr EncodeSet with(EncodeSet s, std::string_view extra) {
  for (char c : extra) s[static_cast<unsigned char>(c)] = true;
  return s;
}
constexpr EncodeSet c0_control_set() {
  EncodeSet s{};
  for (int i = 0; i < 256; ++i) s[i] = i <= 0x1F || i > 0x7E;
  return s;
}
}  // namespace sets

inline constexpr EncodeSet kC0ControlSet = sets::c0_control_set();
inline constexpr EncodeSet kFragmentSet = sets::with(kC0ControlSet, " \"<>`");
inline constexpr EncodeSet kQuerySet = sets::with(kC0ControlSet, " \"#<>");
inline constexpr EncodeSet kSpecialQuerySet = sets::with(kQuerySet, "'");
inline constexpr EncodeSet kPathSet = sets::with(kQuerySet, "?^`{}");
inline constexpr EncodeSet kUserinfoSet = sets::with(kPathSet, "/:;=@[\\]^|");

// Byte classes for the scanning loops of the parser.
using ByteClass = std::array<bool, 256>;

namespace sets {
constexpr ByteClass bytes(std::string_view members) {
  ByteClass s{};
  for (char c : members) s[static_cast<unsigned char>(c)] = true;
  return s;
}
}  // namespace sets

// What ends an authority, host or port ('\' only for special URLs).
inline constexpr ByteClass kAuthorityEnd = sets::bytes("/?#");
inline constexpr ByteClass kSpecialAuthorityEnd = sets::bytes("/?#\\");
// What ends a path segment.
inline constexpr ByteClass kSegmentEnd = sets::bytes("/?#");
inline constexpr ByteClass kSpecialSegmentEnd = sets::bytes("/?#\\");

inline void percent_encode_append(std::string& out, std::string_view in, const EncodeSet& set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t run = 0;  // start of the pending run of bytes kept as they are
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto b = static_cast<unsigned char>(in[i]);
    if (!set[b]) continue;
    out.append(in.data() + run, i - run);
    const char enc[3] = {'%', kHex[b >> 4], kHex[b & 0xF]};
    out.append(enc, 3);
    run = i + 1;
  }
  out.append(in.data() + run, in.size() - run);
}

// Percent-decodes bytes; "%" not followed by two hex digits stays as it is.
inline std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex_digit(in[i + 1]) && is_ascii_hex_digit(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// Length of the well-formed UTF-8 prefix of `in`.
std::size_t valid_utf8_prefix(std::string_view in) noexcept;

// Appends `in` to `out` with every ill-formed UTF-8 subsequence replaced by
// U+FFFD, the way a UTF-8 decoder with replacement reads it.
void append_utf8_repaired(std::string& out, std::string_view in);

}  // namespace fernlake::url::detail
