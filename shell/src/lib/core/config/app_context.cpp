#include "core/config/app_context.hpp"

namespace fernlake::config {

AppContext make_app_context() {
  ShellConfig config = make_shell_config();
  PackageMetadata package{
      .name = generated::product_name,
      .version = package_version,
      .authors = generated::authors,
      .description = generated::description,
      .package_name = generated::package_name,
  };
  return AppContext{std::move(config), package, config::default_window_icon(),
                    origin::make_compiled_files(), bridge::PagePermissionSet::product()};
}

}  // namespace fernlake::config
