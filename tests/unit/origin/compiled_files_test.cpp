// The fallback page as compiled in: its exact text, stored compressed, and
// the script digest.
#include <gtest/gtest.h>

#include <string>

#include "core/config/app_context.hpp"
#include "core/config/site.hpp"
#include "core/origin/compiled_files.hpp"
#include "script_digest.hpp"

namespace {

using fernlake::origin::CompiledFiles;
namespace config = fernlake::config;

const CompiledFiles& files() {
  static const CompiledFiles f = fernlake::origin::make_compiled_files();
  return f;
}

std::string expected_index() {
  const std::string home(config::site_home_url);
  const std::string host(config::site_host);
  return "<!doctype html>\n"
         "<html lang=\"en\">\n"
         "  <head>\n"
         "    <meta charset=\"UTF-8\">\n"
         "    <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n"
         "    <meta http-equiv=\"refresh\" content=\"0; url=" + home + "\">\n"
         "    <link rel=\"stylesheet\" href=\"styles.css\">\n"
         "    <title>Fernlake</title>\n"
         "    <script type=\"module\" src=\"/main.js\" defer></script>\n"
         "  </head>\n"
         "  <body>\n"
         "    <main>\n"
         "      <pre aria-label=\"Fernlake\">\n" +
         std::string(40, ':') + "\n" +
         ":" + std::string(38, ' ') + ":\n" +
         ":" + std::string(14, ' ') + "FERNLAKE" + std::string(16, ' ') + ":\n" +
         ":" + std::string(38, ' ') + ":\n" +
         std::string(40, ':') + "\n" +
         "      </pre>\n"
         "      <p>Opening <a href=\"" + home + "\">" + host + "</a>.</p>\n"
         "    </main>\n"
         "  </body>\n"
         "</html>\n";
}

constexpr const char* kStyles =
    ":root {\n"
    "  color: #d9e1ec;\n"
    "  background: #090b0f;\n"
    "  font-family: \"Courier New\", Courier, monospace;\n"
    "}\n\n"
    "* {\n"
    "  box-sizing: border-box;\n"
    "}\n\n"
    "body {\n"
    "  min-height: 100vh;\n"
    "  margin: 0;\n"
    "  display: grid;\n"
    "  place-items: center;\n"
    "  padding: 2rem;\n"
    "  color: inherit;\n"
    "  background: inherit;\n"
    "}\n\n"
    "main {\n"
    "  width: min(100%, 48ch);\n"
    "}\n\n"
    "pre {\n"
    "  overflow: hidden;\n"
    "  margin: 0 0 1rem;\n"
    "  color: #d9e1ec;\n"
    "  white-space: pre;\n"
    "}\n\n"
    "a {\n"
    "  color: #8fb8ff;\n"
    "}\n";

TEST(CompiledFiles, HoldExactlyTheThreePageFiles) {
  std::vector<std::string> keys;
  for (const auto& f : files().files()) keys.emplace_back(f.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/main.js", "/styles.css"}));

  const auto index = files().get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(*index, expected_index());
  EXPECT_EQ(std::count(index->begin(), index->end(), '\n'), 23);

  EXPECT_EQ(files().get("/main.js"),
            "window.location.replace(\"" + std::string(config::site_home_url) + "\");\n");
  EXPECT_EQ(files().get("/styles.css"), kStyles);

  EXPECT_EQ(files().get("/missing.html"), std::nullopt);
  EXPECT_EQ(files().get("index.html"), std::nullopt);  // keys carry their "/"
}

TEST(CompiledFiles, AreStoredCompressed) {
  for (const auto& f : files().files()) {
    SCOPED_TRACE(std::string(f.key));
    ASSERT_GE(f.compressed.size(), 4u);
    // A zstd frame, not the text itself.
    EXPECT_EQ(f.compressed[0], 0x28);
    EXPECT_EQ(f.compressed[1], 0xB5);
    EXPECT_EQ(f.compressed[2], 0x2F);
    EXPECT_EQ(f.compressed[3], 0xFD);
  }
  const auto& index = files().files()[0];
  ASSERT_EQ(index.key, "/index.html");
  EXPECT_LT(index.compressed.size(), files().get("/index.html")->size());
}

TEST(ScriptDigest, IsTheBase64Sha256AsASourceExpression) {
  EXPECT_EQ(fernlake::pack::sha256_source_expression(""),
            "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(fernlake::pack::sha256_source_expression("abc"),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

TEST(CompiledFiles, CarryTheScriptDigest) {
  const auto script = files().get("/main.js");
  ASSERT_TRUE(script);
  const std::string expected = fernlake::pack::sha256_source_expression(*script);

  ASSERT_EQ(files().script_digests().size(), 1u);
  EXPECT_EQ(files().script_digests()[0], expected);
  EXPECT_EQ(files().script_digests()[0].size(), 53u);
}

TEST(CompiledFiles, AreTheStartUpContextsFiles) {
  const auto app = config::make_app_context();
  EXPECT_TRUE(app.compiled_files.contains("/index.html"));
  EXPECT_EQ(app.compiled_files.get("/main.js"), files().get("/main.js"));
  EXPECT_EQ(app.compiled_files.script_digests(), files().script_digests());
}

}  // namespace
