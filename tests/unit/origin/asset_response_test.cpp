// Answering the application origin: which file an address names, its
// Content-Type, and the failure answer.
#include <gtest/gtest.h>
#include <zstd.h>

#include <string>
#include <vector>

#include "core/config/site.hpp"
#include "core/origin/asset_response.hpp"

namespace {

using namespace fernlake::origin;
using namespace std::literals;

const std::string kOrigin = "https://" + std::string(fernlake::config::site_host);
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

const CompiledFiles& program_files() {
  static const CompiledFiles f = make_compiled_files();
  return f;
}

fernlake::scheme::Headers headers_for(std::string_view type) {
  return {{"Access-Control-Allow-Origin", kOrigin}, {"Content-Type", std::string(type)}};
}

// A set of files of its own, compressed the way the build stores them.
class Fixture {
 public:
  Fixture(std::initializer_list<std::pair<std::string, std::string>> files) {
    for (const auto& [key, text] : files) {
      // With the frame checksum, as the build stores them.
      ZSTD_CCtx* ctx = ZSTD_createCCtx();
      ZSTD_CCtx_setParameter(ctx, ZSTD_c_checksumFlag, 1);
      std::vector<unsigned char> packed(ZSTD_compressBound(text.size()));
      packed.resize(ZSTD_compress2(ctx, packed.data(), packed.size(), text.data(), text.size()));
      ZSTD_freeCCtx(ctx);
      keys_.push_back(key);
      bytes_.push_back(std::move(packed));
    }
    for (std::size_t i = 0; i < keys_.size(); ++i) stored_.push_back({keys_[i], bytes_[i]});
  }
  // Damages the last stored byte of one file (its checksum).
  void corrupt(std::size_t i) { bytes_[i].back() ^= 0xFF; }
  CompiledFiles files() const { return CompiledFiles(stored_, {}); }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> bytes_;
  std::vector<StoredFile> stored_;
};

struct Case {
  const char* name;
  std::string uri;
  const char* served;  // the key whose file is the body
  const char* type;
};

TEST(AssetResponse, ServesTheFileTheAddressNames) {
  const std::string base = "fernlake://localhost";
  const std::vector<Case> cases = {
      {"root", base + "/", "/index.html", "text/html"},
      {"bare origin", base, "/index.html", "text/html"},
      {"script", base + "/main.js", "/main.js", "text/javascript"},
      {"style sheet", base + "/styles.css", "/styles.css", "text/css"},
      {"trailing slash", base + "/styles.css/", "/styles.css", "text/css"},
      {"page by name", base + "/index.html", "/index.html", "text/html"},
      // Misses fall back to the page, typed by its content...
      {"missing", base + "/missing", "/index.html", "text/html"},
      {"missing script", base + "/missing.js", "/index.html", "text/html"},
      // ...except for .svg paths, which are typed by their ending.
      {"missing svg", base + "/missing.svg", "/index.html", "image/svg+xml"},
      {"query and fragment", base + "/main.js?x=1#y", "/main.js", "text/javascript"},
      {"fragment first", base + "/main.js#y?x=1", "/main.js", "text/javascript"},
      {"percent escapes", base + "/m%61in.js", "/main.js", "text/javascript"},
      {"html step", base + "/index", "/index.html", "text/html"},
      {"directory", base + "/docs/", "/index.html", "text/html"},
      // No normalisation: dot segments stay, one leading "/" goes.
      {"dot segment", base + "/./main.js", "/index.html", "text/html"},
      {"doubled slash", base + "//main.js", "/main.js", "text/javascript"},
      {"tripled slash", base + "///main.js", "/index.html", "text/html"},
      // Any other address has an empty path; the prefix goes once only.
      {"another host", "fernlake://elsewhere/main.js", "/index.html", "text/html"},
      {"another scheme", "https://localhost/main.js", "/index.html", "text/html"},
      {"prefix twice", base + base + "/main.js", "/index.html", "text/html"},
      // Escapes that do not decode stay as written.
      {"bad escape", base + "/m%6in.js", "/index.html", "text/html"},
      {"cut escape", base + "/main.js%", "/index.html", "text/html"},
      {"escaped slash", base + "/%2Fmain.js", "/main.js", "text/javascript"},
      // Ill-formed UTF-8 becomes U+FFFD before the ending is read.
      {"invalid utf-8 escape", base + "/%FF%C3.svg", "/index.html", "image/svg+xml"},
      {"raw invalid utf-8", base + "/\xC3(.js", "/index.html", "text/html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fernlake::scheme::Response r = answer(program_files(), c.uri, kOrigin);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.headers, headers_for(c.type));
    EXPECT_EQ(r.body, program_files().get(c.served));
  }
}

TEST(AssetResponse, RequestPathDecodesAndRepairs) {
  EXPECT_EQ(request_path("fernlake://localhost"), "index.html");
  EXPECT_EQ(request_path("fernlake://localhost/"), "index.html");
  EXPECT_EQ(request_path("fernlake://localhost/?q"), "index.html");
  EXPECT_EQ(request_path("fernlake://localhost//"), "");
  EXPECT_EQ(request_path("fernlake://localhost///a"), "//a");
  EXPECT_EQ(request_path("fernlake://localhost/a/b/"), "a/b");
  EXPECT_EQ(request_path("fernlake://localhost/a%20b%2"), "a b%2");
  EXPECT_EQ(request_path("fernlake://localhost/%FF%C3.txt"),
            std::string(kReplacement) + std::string(kReplacement) + ".txt");
  EXPECT_EQ(request_path("fernlake://localhost/caf%C3%A9"), "caf\xC3\xA9");
  EXPECT_EQ(request_path("fernlake://localhostx/y"), "x/y");  // removed as text, once
}

TEST(AssetResponse, MissingFileIsA500NamingThePath) {
  const Fixture fixture{{"/main.js", "x();\n"}};
  const CompiledFiles files = fixture.files();
  for (const auto& [uri, path] : {std::pair{"fernlake://localhost/missing.svg", "missing.svg"},
                                  std::pair{"fernlake://localhost/", "index.html"}}) {
    SCOPED_TRACE(uri);
    const fernlake::scheme::Response r = answer(files, uri, kOrigin);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.headers, headers_for("text/plain"));
    EXPECT_EQ(r.body, "asset not found: "s + path);
  }
  EXPECT_EQ(answer(files, "fernlake://localhost/main.js", kOrigin).status, 200);
}

TEST(AssetResponse, DamagedFileCountsAsAbsent) {
  Fixture fixture{{"/guide.html", "<p>guide</p>"}, {"/index.html", "<p>home</p>"}};
  EXPECT_EQ(answer(fixture.files(), "fernlake://localhost/guide", kOrigin).body,
            "<p>guide</p>");
  fixture.corrupt(0);
  EXPECT_EQ(fixture.files().get("/guide.html"), std::nullopt);
  const fernlake::scheme::Response r = answer(fixture.files(), "fernlake://localhost/guide", kOrigin);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "<p>home</p>");
}

TEST(AssetResponse, OnlyHtmlIsRepairedToUtf8) {
  const std::string broken = "\xFF\xFE\x00\x00 \xC3("s;
  const Fixture fixture{{"/index.html", "<p>\xC3(</p>"}, {"/data.bin", broken}};
  const CompiledFiles files = fixture.files();

  const fernlake::scheme::Response page = answer(files, "fernlake://localhost/", kOrigin);
  EXPECT_EQ(page.body, "<p>" + std::string(kReplacement) + "(</p>");
  EXPECT_EQ(page.headers.get("Content-Type"), "text/html");

  // Served as stored; its byte order mark sniffs as text/plain, which
  // leaves the type to the ending.
  const fernlake::scheme::Response data = answer(files, "fernlake://localhost/data.bin", kOrigin);
  EXPECT_EQ(data.body, broken);
  EXPECT_EQ(data.headers.get("Content-Type"), "application/octet-stream");
}

TEST(AssetResponse, ContentTypeFromBodyThenEnding) {
  struct TypeCase {
    const char* path;
    std::string body;
    const char* type;
  };
  const std::vector<TypeCase> cases = {
      {"notes.txt", "hello", "text/plain"},
      {"notes.txt", "<html>", "text/html"},             // a sniffed type wins
      {"notes.txt", "\x89PNG\r\n\x1A\n....", "image/png"},
      {"icon.svg", "<html>", "image/svg+xml"},          // .svg is never sniffed
      {"icon.svg", "\x89PNG\r\n\x1A\n", "image/svg+xml"},
      {"data.json", "\xEF\xBB\xBF{}", "application/json"},  // text/plain never wins
      {"a.css", "", "text/css"},
      {"a.less", "", "text/css"},
      {"a.sass", "", "text/css"},
      {"a.styl", "", "text/css"},
      {"a.csv", "", "text/csv"},
      {"a.html", "", "text/html"},
      {"a.ico", "", "image/vnd.microsoft.icon"},
      {"a.js", "", "text/javascript"},
      {"a.mjs", "", "text/javascript"},
      {"a.json", "", "application/json"},
      {"a.jsonld", "", "application/ld+json"},
      {"a.mp4", "", "video/mp4"},
      {"a.bin", "", "application/octet-stream"},
      {"a.rtf", "", "application/rtf"},
      {"a.txt", "", "text/plain"},
      {"a.JS", "", "text/html"},              // case counts
      {"archive.tar.gz", "", "text/html"},    // unknown endings
      {"css", "", "text/css"},                // no ".": the whole path
      {"dir.css/file", "", "text/html"},      // after the last "."
      {"", "", "text/html"},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " / " + c.body);
    EXPECT_EQ(content_type_for(c.path, c.body), c.type);
  }
}

TEST(WindowOrigin, SchemeHostAndExplicitPort) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"https://fernlake.localhost/", "https://fernlake.localhost"},
      {"https://fernlake.localhost:443/x", "https://fernlake.localhost"},
      {"https://fernlake.localhost:8443/x?y#z", "https://fernlake.localhost:8443"},
      {"HTTP://Example.COM:80/", "http://example.com"},
      {"http://[::1]:8080/", "http://[::1]:8080"},
      {"fernlake://localhost/", "fernlake://localhost"},
      {"data:text/html,<p>hi</p>", "null"},
      {"file:///tmp/page.html", "null"},
      {"mailto:someone@example.com", "null"},
      {"not an address", "null"},
  };
  for (const auto& [start, origin] : cases) EXPECT_EQ(window_origin(start), origin) << start;
}

}  // namespace
