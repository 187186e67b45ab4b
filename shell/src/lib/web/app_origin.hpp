// The application origin's scheme handler on a web context.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

#include "core/config/app_context.hpp"

namespace fernlake::web {

// Registers the application scheme on the context, and as a secure scheme,
// serving the context's compiled-in files. The origin that responses allow
// is computed here, once, from the registering view's start address. A
// context that already has the scheme is left as it is. The AppContext
// must outlive the web context.
void register_app_origin(WebKitWebContext* context, const config::AppContext& app,
                         std::string_view start_url);

}  // namespace fernlake::web
