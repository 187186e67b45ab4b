#include "core/config/shell_config.hpp"

#include "core/config/package.hpp"

namespace fernlake::config {

ShellConfig make_shell_config() {
  ShellConfig c;
  c.product_name = std::string(generated::product_name);
  c.version = std::string(generated::version);
  c.identifier = std::string(generated::identifier);
  c.executable_name = std::nullopt;

  c.windows = {};
  c.tray_icon = std::nullopt;
  c.global_api_enabled = false;
  c.gtk_app_id_enabled = false;
  c.macos_private_api = false;

  c.csp = std::nullopt;
  c.dev_csp = std::nullopt;
  c.csp_rewrite_disabled = false;
  c.freeze_prototype = false;
  c.file_scheme_enabled = false;
  c.file_scheme_scope = {};
  c.isolation_enabled = false;
  c.capabilities = {};
  c.extra_response_headers = std::nullopt;

  c.build.frontend_dir = "../src";
  c.build.dev_url = std::nullopt;
  c.build.runner = std::nullopt;
  c.build.before_dev_command = std::nullopt;
  c.build.before_build_command = std::nullopt;
  c.build.before_bundle_command = std::nullopt;
  c.build.features = std::nullopt;
  c.build.additional_watch_folders = {};
  c.build.remove_unused_commands = false;

  c.bundle.active = true;
  c.bundle.targets = AllPackageKinds{};
  c.bundle.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                    "icons/icon.icns", "icons/icon.ico"};
  // publisher, homepage, copyright, licence, category and descriptions stay
  // absent, as do resources, external binaries and file associations; the
  // package sections keep their empty defaults.

  c.plugin_settings = {};
  return c;
}

}  // namespace fernlake::config
