#include "core/guard/site_rule.hpp"

#include "core/config/site.hpp"

namespace fernlake::guard {

bool is_fernlake_url(const url::Url& url) noexcept {
  if (url.scheme != "https") return false;
  if (!url.host) return false;
  return *url.host == config::site_host;
}

bool allow_navigation(std::string_view uri) {
  const auto parsed = url::parse(uri);
  return parsed && is_fernlake_url(*parsed);
}

NewWindowDecision decide_new_window(std::string_view uri) {
  return allow_navigation(uri) ? NewWindowDecision::Allow : NewWindowDecision::Deny;
}

}  // namespace fernlake::guard
