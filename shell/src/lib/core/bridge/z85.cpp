#include "core/bridge/z85.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace fernlake::bridge {
namespace {

constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

constexpr std::array<int, 256> decoder = [] {
  std::array<int, 256> d{};
  d.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) d[static_cast<unsigned char>(alphabet[i])] = int(i);
  return d;
}();

}  // namespace

std::expected<std::string, Error> z85_encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) return fail("Z85 input length is not a multiple of 4");
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | bytes[i + 3];
    char block[5];
    for (int j = 4; j >= 0; --j) {
      block[j] = alphabet[value % 85];
      value /= 85;
    }
    out.append(block, 5);
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Error> z85_decode(std::string_view text) {
  if (text.size() % 5 != 0) return fail("Z85 text length is not a multiple of 5");
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 5 * 4);
  for (std::size_t i = 0; i < text.size(); i += 5) {
    std::uint64_t value = 0;
    for (std::size_t j = 0; j < 5; ++j) {
      const int digit = decoder[static_cast<unsigned char>(text[i + j])];
      if (digit < 0) return fail("invalid Z85 character");
      value = value * 85 + static_cast<std::uint64_t>(digit);
    }
    if (value > 0xFFFFFFFFull) return fail("Z85 block out of range");
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
  }
  return out;
}

std::expected<std::string, Error> make_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string(std::strerror(errno)));
    }
    filled += static_cast<std::size_t>(n);
  }
  return z85_encode(bytes);
}

}  // namespace fernlake::bridge
