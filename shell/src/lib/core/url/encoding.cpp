#include "core/url/encoding.hpp"

namespace fernlake::url::detail {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// One step of a UTF-8 decoder: the length of the well-formed sequence at
// in[i], or 0 when the bytes there are ill-formed (or cut short).
std::size_t sequence_length(std::string_view in, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(in[i]);
  if (b <= 0x7F) return 1;
  std::size_t needed;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    if (b == 0xE0) lower = 0xA0;  // overlong
    if (b == 0xED) upper = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3;
    if (b == 0xF0) lower = 0x90;  // overlong
    if (b == 0xF4) upper = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= needed; ++k) {
    if (i + k >= in.size()) return 0;
    const auto c = static_cast<unsigned char>(in[i + k]);
    if (c < lower || c > upper) return 0;
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

// Bytes a decoder consumes before it reports an error at in[i]: the lead
// byte and the continuation bytes that were still acceptable.
std::size_t maximal_subpart(std::string_view in, std::size_t i) noexcept {
  const auto b = static_cast<unsigned char>(in[i]);
  std::size_t needed;
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    needed = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    needed = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    return 1;
  }
  std::size_t k = 1;
  for (; k <= needed && i + k < in.size(); ++k) {
    const auto c = static_cast<unsigned char>(in[i + k]);
    if (c < lower || c > upper) break;
    lower = 0x80;
    upper = 0xBF;
  }
  return k;
}

}  // namespace

std::size_t valid_utf8_prefix(std::string_view in) noexcept {
  std::size_t i = 0;
  while (i < in.size()) {
    if (static_cast<unsigned char>(in[i]) <= 0x7F) {
      ++i;
      continue;
    }
    const std::size_t n = sequence_length(in, i);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

void append_utf8_repaired(std::string& out, std::string_view in) {
  std::size_t i = 0;
  while (i < in.size()) {
    const std::size_t n = sequence_length(in, i);
    if (n != 0) {
      out.append(in.data() + i, n);
      i += n;
    } else {
      out.append(kReplacement);
      i += maximal_subpart(in, i);
    }
  }
}

}  // namespace fernlake::url::detail
