// Inner sizes of the program's windows. An inner size is the area the
// webview gets: the window without the window manager's frame or a
// client-drawn title bar, which the toolkit adds to the size it is asked
// for once the bar is visible. All sizes are logical pixels.
#pragma once

#include <optional>

namespace fernlake::sizing {

struct Size {
  int width = 0;
  int height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

inline constexpr Size main_inner_size{1180, 820};
inline constexpr Size main_min_inner_size{360, 560};
inline constexpr Size popup_min_inner_size{100, 100};

// What a page's window.open features asked for: the engine's geometry of
// the new window, in which a width or height of 0 means none was given.
struct RequestedGeometry {
  int width = 0;
  int height = 0;
};

// What surrounds the inner area and has to fit in the work area with it:
// the window manager's frame and a title bar the toolkit draws itself.
// Negative values count as none.
struct Frame {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// A pop-up's inner size: the requested size when both width and height are
// given, otherwise the main window's start size; kept small enough that the
// whole window, frame included, fits in the work area, and no smaller than
// the pop-up minimum.
Size popup_inner_size(RequestedGeometry requested, std::optional<Size> work_area,
                      Frame frame);

}  // namespace fernlake::sizing
