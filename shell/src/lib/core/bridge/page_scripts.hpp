// The scripts every main-window page receives, rendered once per webview.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace fernlake::bridge {

struct ScriptValues {
  std::string invoke_key;
  std::string window_label;
  std::string webview_label;
  std::string os_name;  // "linux"
};

// The eight scripts in injection order, their placeholders filled with the
// values as JavaScript string literals.
std::vector<std::string> render_page_scripts(const ScriptValues& values);

// A JSON (and so JavaScript) string literal for `text`.
std::string js_string(std::string_view text);

}  // namespace fernlake::bridge
