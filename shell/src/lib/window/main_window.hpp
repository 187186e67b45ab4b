#pragma once

#include <expected>
#include <string>

#include "app/application.hpp"

namespace fernlake::window {

// The start-up hook: builds the window "main" with its webview, starts the
// load of the site's home page and enters both in the registries.
std::expected<void, Error> create_main_window(app::Application& app);

}  // namespace fernlake::window
