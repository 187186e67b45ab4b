#include "core/window/sizing.hpp"

#include <algorithm>

namespace fernlake::sizing {

Size popup_inner_size(RequestedGeometry requested, std::optional<Size> work_area,
                      Frame frame) {
  const bool given = requested.width > 0 && requested.height > 0;
  Size size = given ? Size{requested.width, requested.height} : main_inner_size;
  if (work_area && work_area->width > 0 && work_area->height > 0) {
    const auto edge = [](int v) { return std::max(0, v); };
    size.width = std::min(size.width, work_area->width - edge(frame.left) - edge(frame.right));
    size.height = std::min(size.height, work_area->height - edge(frame.top) - edge(frame.bottom));
  }
  size.width = std::max(size.width, popup_min_inner_size.width);
  size.height = std::max(size.height, popup_min_inner_size.height);
  return size;
}

}  // namespace fernlake::sizing
