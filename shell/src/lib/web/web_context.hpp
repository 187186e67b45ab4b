#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

namespace fernlake::web {

// Resolves and creates the per-user web data directory and returns the one
// persistent web context for it (created on first use). The directory is
// created with its parents; failing that is an error. With no home
// directory at all the context keeps the engine's default locations.
std::expected<WebKitWebContext*, std::string> prepare_web_context(std::string_view identifier);

}  // namespace fernlake::web
