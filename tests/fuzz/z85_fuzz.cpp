// Z85: encoding and decoding are each other's inverse.
// Invariants:
//   - any byte string whose length is a multiple of 4 encodes to 5/4 as many
//     characters, all from the alphabet, and decodes back to itself;
//   - any other length is refused by the encoder;
//   - text that decodes has a length that is a multiple of 5, and encodes
//     back to exactly itself (each value has one spelling);
//   - the invoke key is 20 characters that decode to 16 bytes.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "check.hpp"
#include "core/bridge/z85.hpp"

namespace {

using namespace fernlake::bridge;

constexpr std::string_view alphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  auto key = make_invoke_key();
  FUZZ_CHECK(key.has_value() && key->size() == 20);
  auto bytes = z85_decode(*key);
  FUZZ_CHECK(bytes.has_value() && bytes->size() == 16);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> all(data, size);

  // Bytes -> text -> bytes.
  const auto whole = all.first(size - size % 4);
  auto text = z85_encode(whole);
  FUZZ_CHECK(text.has_value());
  FUZZ_CHECK(text->size() == whole.size() / 4 * 5);
  for (char c : *text) FUZZ_CHECK(alphabet.find(c) != std::string_view::npos);
  auto back = z85_decode(*text);
  FUZZ_CHECK(back.has_value());
  FUZZ_CHECK(std::vector<std::uint8_t>(whole.begin(), whole.end()) == *back);
  if (size % 4 != 0) FUZZ_CHECK(!z85_encode(all).has_value());

  // Text -> bytes -> text.
  const std::string_view input = fuzz::as_text(data, size);
  auto decoded = z85_decode(input);
  if (size % 5 != 0) FUZZ_CHECK(!decoded.has_value());
  if (decoded) {
    FUZZ_CHECK(decoded->size() == size / 5 * 4);
    auto spelled = z85_encode(*decoded);
    FUZZ_CHECK(spelled.has_value() && *spelled == input);
  } else if (size % 5 == 0) {
    // Refused only for a character outside the alphabet or a block above
    // 2^32 - 1 ("%nSc0" is the largest).
    bool outside = false;
    for (char c : input) outside |= alphabet.find(c) == std::string_view::npos;
    bool too_big = false;
    for (std::size_t i = 0; !outside && i < size; i += 5) {
      std::uint64_t v = 0;
      for (std::size_t j = 0; j < 5; ++j) v = v * 85 + alphabet.find(input[i + j]);
      too_big |= v > 0xFFFFFFFFull;
    }
    FUZZ_CHECK(outside || too_big);
  }
  return 0;
}
