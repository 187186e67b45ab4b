// The site rule: an address belongs to Fernlake exactly when it is an https
// URL whose host, as the URL parser serialises it, is the configured site
// host. Ports, credentials, path, query and fragment are not looked at.
#pragma once

#include <string_view>

#include "core/url/url.hpp"

namespace fernlake::guard {

// Scheme exactly "https", a host, and that host byte for byte equal to
// config::site_host. Allocates nothing.
[[nodiscard]] bool is_fernlake_url(const url::Url& url) noexcept;

// Navigation hook: parses `uri` without a base; an address that does not
// parse is refused.
[[nodiscard]] bool allow_navigation(std::string_view uri);

enum class NewWindowDecision { Allow, Deny };

// New-window hook: the same rule applied to the address the new window
// would load.
[[nodiscard]] NewWindowDecision decide_new_window(std::string_view uri);

}  // namespace fernlake::guard
