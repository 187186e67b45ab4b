// The engine settings the shell's webviews get.
#pragma once

#include <webkit2/webkit2.h>

namespace fernlake::web {

// The settings a webview gets when no optional feature is asked for.
void apply_default_engine_settings(WebKitSettings* settings);

// The main view's: the defaults, and no preedit text from input methods.
void apply_main_view_settings(WebKitWebView* view);

}  // namespace fernlake::web
