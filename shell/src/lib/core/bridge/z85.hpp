// Z85, the base-85 encoding with a printable, quote-free alphabet: every 4
// bytes become 5 characters.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace fernlake::bridge {

// The input length must be a multiple of 4.
std::expected<std::string, Error> z85_encode(std::span<const std::uint8_t> bytes);
// The input length must be a multiple of 5, every character in the alphabet.
std::expected<std::vector<std::uint8_t>, Error> z85_decode(std::string_view text);

// The process's invoke key: 16 bytes from the operating system's random
// source, as Z85 (20 characters).
std::expected<std::string, Error> make_invoke_key();

}  // namespace fernlake::bridge
