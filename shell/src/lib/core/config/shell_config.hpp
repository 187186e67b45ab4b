// The compiled-in configuration record. Absent, empty and false settings are
// kept as explicit values of the record (no content security policy, no
// capabilities, no configured windows ...); the shell itself reads only the
// identifier.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace fernlake::config {

// A window declared in configuration. The product declares none: its one
// window is built by the start-up hook.
struct WindowDefinition {
  std::string label;
  std::string url;
  std::string title;
  double width = 0;
  double height = 0;
  bool resizable = true;
};

struct TrayIconDefinition {
  std::string icon_path;
  std::optional<std::string> tooltip;
};

// A content security policy: one policy text, or directive -> sources.
using CspDirectives = std::map<std::string, std::vector<std::string>>;
using Csp = std::variant<std::string, CspDirectives>;

// Either "disable every rewrite" (a flag) or the directives not to rewrite.
using CspRewriteDisabled = std::variant<bool, std::vector<std::string>>;

struct CapabilityDefinition {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;
};

using HeaderSet = std::vector<std::pair<std::string, std::string>>;

enum class PackageKind { deb, rpm, appimage };
struct AllPackageKinds {
  friend bool operator==(AllPackageKinds, AllPackageKinds) = default;
};
using BundleTargets = std::variant<AllPackageKinds, PackageKind, std::vector<PackageKind>>;

struct DebianSection {
  std::optional<std::vector<std::string>> depends;
  std::optional<std::string> section;
  std::optional<std::string> priority;
  std::optional<std::string> changelog;
  std::optional<std::string> desktop_template;
  std::map<std::string, std::string> files;  // package path -> source path
};

struct RpmSection {
  std::optional<std::vector<std::string>> depends;
  std::optional<std::string> release;
  std::optional<std::string> desktop_template;
  std::map<std::string, std::string> files;
};

struct AppImageSection {
  std::map<std::string, std::string> files;
  bool bundle_media_framework = false;
};

// Sections for other operating systems hold nothing for this product.
struct OtherPlatformSections {
  std::map<std::string, std::string> windows;
  std::map<std::string, std::string> macos;
  std::map<std::string, std::string> ios;
  std::map<std::string, std::string> android;
};

struct BuildValues {
  std::string frontend_dir;
  std::optional<std::string> dev_url;
  std::optional<std::string> runner;
  std::optional<std::string> before_dev_command;
  std::optional<std::string> before_build_command;
  std::optional<std::string> before_bundle_command;
  std::optional<std::vector<std::string>> features;
  std::vector<std::string> additional_watch_folders;
  bool remove_unused_commands = false;
};

struct BundleValues {
  bool active = false;
  BundleTargets targets;
  std::vector<std::string> icons;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::optional<std::string> copyright;
  std::optional<std::string> license;
  std::optional<std::string> license_file;
  std::optional<std::string> category;
  std::optional<std::string> short_description;
  std::optional<std::string> long_description;
  std::optional<std::vector<std::string>> resources;
  std::optional<std::vector<std::string>> external_binaries;
  std::optional<std::vector<std::string>> file_associations;
  DebianSection deb;
  RpmSection rpm;
  AppImageSection appimage;
  OtherPlatformSections other_platforms;
};

struct ShellConfig {
  // identity
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> executable_name;

  // application
  std::vector<WindowDefinition> windows;
  std::optional<TrayIconDefinition> tray_icon;
  bool global_api_enabled = false;
  bool gtk_app_id_enabled = false;
  bool macos_private_api = false;

  // security
  std::optional<Csp> csp;
  std::optional<Csp> dev_csp;
  CspRewriteDisabled csp_rewrite_disabled = false;
  bool freeze_prototype = false;
  bool file_scheme_enabled = false;
  std::vector<std::string> file_scheme_scope;
  bool isolation_enabled = false;
  std::vector<CapabilityDefinition> capabilities;
  std::optional<HeaderSet> extra_response_headers;

  BuildValues build;
  BundleValues bundle;

  // plugin name -> its settings as JSON text
  std::map<std::string, std::string> plugin_settings;
};

// The product's record, every field spelled out.
ShellConfig make_shell_config();

}  // namespace fernlake::config
