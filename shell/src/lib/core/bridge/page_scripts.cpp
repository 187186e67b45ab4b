#include "core/bridge/page_scripts.hpp"

#include <array>
#include <utility>

#include <nlohmann/json.hpp>

#include "page_scripts_text.hpp"

namespace fernlake::bridge {
namespace {

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
  for (auto at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size()))
    text.replace(at, placeholder.size(), value);
}

}  // namespace

std::string js_string(std::string_view text) {
  // Replacement for ill-formed UTF-8 rather than an exception.
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<std::string> render_page_scripts(const ScriptValues& values) {
  const std::array<std::pair<std::string_view, std::string>, 4> fills = {{
      {"/*INVOKE_KEY*/", js_string(values.invoke_key)},
      {"/*WINDOW_LABEL*/", js_string(values.window_label)},
      {"/*WEBVIEW_LABEL*/", js_string(values.webview_label)},
      {"/*OS_NAME*/", js_string(values.os_name)},
  }};
  std::vector<std::string> scripts;
  for (std::string_view source : scripts::bridge_scripts) {
    std::string text(source);
    for (const auto& [placeholder, value] : fills) replace_all(text, placeholder, value);
    scripts.push_back(std::move(text));
  }
  return scripts;
}

}  // namespace fernlake::bridge
