// Whether the engine may be driven from outside (WebDriver).
#pragma once

#include <optional>
#include <string_view>

namespace fernlake::automation {

// The web view is opened to automation (WebDriver) only for exactly "true"
// in SHELL_WEBVIEW_AUTOMATION, and only on the first web context.
constexpr bool automation_allowed(std::optional<std::string_view> value,
                                  bool first_context) noexcept {
  return first_context && value && *value == "true";
}

}  // namespace fernlake::automation
