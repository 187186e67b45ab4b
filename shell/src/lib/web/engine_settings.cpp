#include "web/engine_settings.hpp"

namespace fernlake::web {

void apply_default_engine_settings(WebKitSettings* s) {
  webkit_settings_set_enable_javascript(s, TRUE);
  webkit_settings_set_enable_webgl(s, TRUE);
  webkit_settings_set_enable_webaudio(s, TRUE);
  webkit_settings_set_enable_page_cache(s, TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
  webkit_settings_set_user_agent(s, nullptr);
}

void apply_main_view_settings(WebKitWebView* view) {
  apply_default_engine_settings(webkit_web_view_get_settings(view));
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(view))
    webkit_input_method_context_set_enable_preedit(im, FALSE);
}

}  // namespace fernlake::web
