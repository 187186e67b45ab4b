#pragma once

#include <cstdint>
#include <span>

namespace fernlake::config {

// The icon every window built without one of its own receives: 32 x 32
// RGBA pixels, rows top to bottom, stride width * 4. The bytes live in the
// program's read-only data and are referenced, never copied.
struct DefaultWindowIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> rgba;
};

DefaultWindowIcon default_window_icon() noexcept;

}  // namespace fernlake::config
