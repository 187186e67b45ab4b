#include <gtest/gtest.h>

#include <variant>

#include "core/config/app_context.hpp"
#include "core/config/semver.hpp"

namespace fernlake::config {
namespace {

// Parsing runs in the compiler too: these never reach run time.
static_assert(parse_semver("0.1.0").has_value());
static_assert(!parse_semver("0.1").has_value());

TEST(ShellConfig, RecordsEveryAbsentEmptyAndFalseValue) {
  const ShellConfig c = make_shell_config();
  EXPECT_EQ(c.product_name, "Fernlake");
  EXPECT_EQ(c.version, "0.1.0");
  EXPECT_EQ(c.identifier, "com.fernlake");
  EXPECT_FALSE(c.executable_name);

  EXPECT_TRUE(c.windows.empty());
  EXPECT_FALSE(c.tray_icon);
  EXPECT_FALSE(c.global_api_enabled);
  EXPECT_FALSE(c.gtk_app_id_enabled);
  EXPECT_FALSE(c.macos_private_api);

  EXPECT_FALSE(c.csp);
  EXPECT_FALSE(c.dev_csp);
  ASSERT_TRUE(std::holds_alternative<bool>(c.csp_rewrite_disabled));
  EXPECT_FALSE(std::get<bool>(c.csp_rewrite_disabled));
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_FALSE(c.file_scheme_enabled);
  EXPECT_TRUE(c.file_scheme_scope.empty());
  EXPECT_FALSE(c.isolation_enabled);
  EXPECT_TRUE(c.capabilities.empty());
  EXPECT_FALSE(c.extra_response_headers);

  EXPECT_EQ(c.build.frontend_dir, "../src");
  EXPECT_FALSE(c.build.dev_url);
  EXPECT_FALSE(c.build.runner);
  EXPECT_FALSE(c.build.before_dev_command);
  EXPECT_FALSE(c.build.before_build_command);
  EXPECT_FALSE(c.build.before_bundle_command);
  EXPECT_FALSE(c.build.features);
  EXPECT_TRUE(c.build.additional_watch_folders.empty());
  EXPECT_FALSE(c.build.remove_unused_commands);

  EXPECT_TRUE(c.bundle.active);
  EXPECT_TRUE(std::holds_alternative<AllPackageKinds>(c.bundle.targets));
  EXPECT_EQ(c.bundle.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));
  for (const auto* field : {&c.bundle.publisher, &c.bundle.homepage, &c.bundle.copyright,
                            &c.bundle.license, &c.bundle.license_file, &c.bundle.category,
                            &c.bundle.short_description, &c.bundle.long_description})
    EXPECT_FALSE(*field);
  EXPECT_FALSE(c.bundle.resources);
  EXPECT_FALSE(c.bundle.external_binaries);
  EXPECT_FALSE(c.bundle.file_associations);
  EXPECT_FALSE(c.bundle.deb.depends);
  EXPECT_TRUE(c.bundle.deb.files.empty());
  EXPECT_TRUE(c.bundle.appimage.files.empty());
  EXPECT_FALSE(c.bundle.appimage.bundle_media_framework);
  EXPECT_TRUE(c.plugin_settings.empty());
}

TEST(PackageMetadata, ComesFromTheRecord) {
  const AppContext ctx = make_app_context();
  EXPECT_EQ(ctx.package.name, "Fernlake");
  EXPECT_EQ(ctx.package.name, *ctx.config.product_name);
  EXPECT_EQ(ctx.package.version, (SemVer{0, 1, 0, "", ""}));
  EXPECT_TRUE(ctx.package.version.pre_release.empty());
  EXPECT_TRUE(ctx.package.version.build.empty());
  EXPECT_EQ(ctx.package.authors, "Fernlake");
  EXPECT_EQ(ctx.package.description, "Fernlake desktop and mobile webview app, plus the fl CLI.");
  EXPECT_EQ(ctx.package.package_name, "fernlake");
}

TEST(SemVer, AcceptsTheGrammar) {
  struct Case {
    const char* text;
    SemVer expected;
  };
  const Case cases[] = {
      {"0.1.0", {0, 1, 0, "", ""}},
      {"1.2.3-alpha", {1, 2, 3, "alpha", ""}},
      {"1.2.3-alpha.1", {1, 2, 3, "alpha.1", ""}},
      {"1.2.3-0.3.7", {1, 2, 3, "0.3.7", ""}},
      {"1.2.3-x-y-z.--", {1, 2, 3, "x-y-z.--", ""}},
      {"1.2.3+001", {1, 2, 3, "", "001"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"18446744073709551615.0.0", {18446744073709551615ull, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_EQ(*v, c.expected) << c.text;
  }
}

TEST(SemVer, RejectsMalformedText) {
  const std::pair<const char*, const char*> cases[] = {
      {"", kMissingComponent},
      {"1", kMissingComponent},
      {"1.2", kMissingComponent},
      {"1.2.3.4", kInvalidCharacter},
      {"01.2.3", kLeadingZero},
      {"1.02.3", kLeadingZero},
      {"1.2.3-01", kLeadingZero},
      {"1.2.3-", kEmptyIdentifier},
      {"1.2.3-a..b", kEmptyIdentifier},
      {"1.2.3+", kEmptyIdentifier},
      {"1.2.3-a_b", kInvalidCharacter},
      {"v1.2.3", kInvalidCharacter},
      {"1.2.x", kInvalidCharacter},
      {" 1.2.3", kInvalidCharacter},
      {"18446744073709551616.0.0", kNumberTooLarge},
  };
  for (const auto& [text, error] : cases) {
    auto v = parse_semver(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_EQ(v.error().text(), error) << text;
  }
}

}  // namespace
}  // namespace fernlake::config
