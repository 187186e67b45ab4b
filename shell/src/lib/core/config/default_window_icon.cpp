#include "core/config/default_window_icon.hpp"

namespace fernlake::config {
namespace {
#include "core/config/default_window_icon_pixels.inc"
static_assert(sizeof kIconPixels == std::size_t{kIconWidth} * kIconHeight * 4);
}  // namespace

DefaultWindowIcon default_window_icon() noexcept {
  return {kIconWidth, kIconHeight, std::span<const std::uint8_t>(kIconPixels)};
}

}  // namespace fernlake::config
