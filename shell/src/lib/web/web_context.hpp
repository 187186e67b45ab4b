#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>
#include <string_view>

#include "core/config/semver.hpp"

namespace fernlake::web {

struct WebContextOptions {
  std::string_view identifier;  // names the web data directory
  // What an automation client is told about the application.
  std::string_view app_name;
  config::SemVer app_version;
  // The view an automation client is handed whenever it asks for one.
  WebKitWebView* (*automation_view)(void* data) = nullptr;
  void* automation_data = nullptr;
};

struct PreparedContext {
  WebKitWebContext* context = nullptr;  // lives until the process ends
  bool automation = false;              // views must be built controlled by automation
};

// Resolves and creates the per-user web data directory and returns the one
// persistent web context for it (created on first use). The directory is
// created with its parents; failing that is an error. With no home
// directory at all the context keeps the engine's default locations.
// Called again for the same directory it returns the same context, and a
// view callback given now replaces a missing one.
std::expected<PreparedContext, Error> prepare_web_context(const WebContextOptions& options);

}  // namespace fernlake::web
