// What the toolkit knows about a toplevel's room: the title bar it draws
// itself, the window manager's frame and the work area of its monitor.
#pragma once

#include <gtk/gtk.h>

#include <optional>

#include "core/window/sizing.hpp"

namespace fernlake::window {

// The height of the title bar the toolkit draws in the window itself (a
// header bar set as title bar, or its own on a desktop that leaves
// decorations to clients), for the given width; 0 when the window manager
// decorates it. `content` is the window's child, which is not counted.
int title_bar_height(GtkWindow* window, GtkWidget* content, int width);

// The frame the window manager puts around the window, as it reports it
// (_NET_FRAME_EXTENTS on X11); nullopt while it has not said yet. On
// Wayland a client learns nothing of the compositor's decorations and the
// window's own geometry is all there is: an empty frame.
std::optional<sizing::Frame> frame_extents(GtkWindow* window);

// Whether a property change on the window is the window manager's frame.
bool is_frame_extents_change(const GdkEventProperty& event);

// The work area of the monitor the window is on, or of the primary one.
std::optional<sizing::Size> work_area(GtkWindow* window);

}  // namespace fernlake::window
