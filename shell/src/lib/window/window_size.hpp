// What the toolkit knows about a toplevel's room: the title bar it draws
// itself and the work area of its monitor.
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

// The work area of the monitor the window is on, or of the primary one.
std::optional<sizing::Size> work_area(GtkWindow* window);

}  // namespace fernlake::window
