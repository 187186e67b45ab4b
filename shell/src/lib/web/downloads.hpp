#pragma once

#include <webkit2/webkit2.h>

#include "gobj/gobj.hpp"

namespace fernlake::web {

// Saves every download of the context into the user's download directory
// under a name no existing file has.
[[nodiscard]] gobj::Connection handle_downloads(WebKitWebContext* context);

}  // namespace fernlake::web
