#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "core/url/encoding.hpp"
#include "core/webdata/download_name.hpp"

namespace fernlake::webdata {
namespace {

namespace fs = std::filesystem;

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

bool well_formed(std::string_view text) { return url::detail::valid_utf8_prefix(text) == text.size(); }

TEST(DownloadName, SplitsAtTheFirstDot) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"report.tar.gz", "report", ".tar.gz"}, {"data.csv", "data", ".csv"},
      {"README", "README", ""},               {".bashrc", "", ".bashrc"},
      {"trailing.", "trailing", "."},         {"", "", ""},
  };
  for (auto [name, base, ext] : cases) {
    const auto parts = split_name(name);
    EXPECT_EQ(parts.base, base) << name;
    EXPECT_EQ(parts.extension, ext) << name;
  }
}

TEST(DownloadName, SanitisesToOnePlainName) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {".", ""},
      {"..", ""},
      {"...", ""},
      {"a/", ""},
      {"  ", ""},
      {"../x", "x"},
      {"/abs", "abs"},
      {"a/b", "b"},
      {"a/../..", ""},
      {".hidden", "hidden"},
      {"\u202Etxt.exe", "_txt.exe"},
      {"a\u2066b\u2069c\u200f.pdf", "a_b_c_.pdf"},
      {"tab\tand\nnewline\x7f.txt", "tab_and_newline_.txt"},
      {"\xff\xfe.bin", "\uFFFD\uFFFD.bin"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"report.tar.gz", "report.tar.gz"},
      {"caf\u00e9 \u6587\u4ef6.txt", "caf\u00e9 \u6587\u4ef6.txt"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(sanitize_file_name(name), expected) << name;
}

TEST(DownloadName, FallbackAndDataUrlNames) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://fernlake.app/f/report.pdf", "report.pdf", "report.pdf"},
      // Nothing usable suggested: "Unknown" with the URL path's extension.
      {"https://fernlake.app/f/report.pdf", "", "Unknown.pdf"},
      {"https://fernlake.app/f/archive.tar.gz", "..", "Unknown.tar.gz"},
      {"https://fernlake.app/f/a%2Fb.c%20sv?x=1", ".", "Unknown.c sv"},
      {"https://fernlake.app/download", "", "Unknown"},
      {"https://fernlake.app/", "", "Unknown"},
      {"https://fernlake.app/f/x.bin", "../escape.txt", "escape.txt"},
      // A data URL's own text is not a name.
      {"data:text/plain,hello", "hello", "Unknown"},
      {"data:text/csv;base64,YSxi", "YSxi.csv", "Unknown.csv"},
      {"DATA:text/plain,hello", "hello.txt", "Unknown.txt"},
      {"data:text/csv,made%2Cby%2Cthe%2Cpage", "csv,made,by,the,page.csv", "Unknown.csv"},
      {"data:text/plain,x", "", "Unknown"},
      // A name the page chose (the download attribute) is kept.
      {"data:text/csv,a,b", "export.csv", "export.csv"},
  };
  for (auto [url, suggested, expected] : cases)
    EXPECT_EQ(download_file_name(url, suggested), expected) << url << " " << suggested;
}

TEST(DownloadName, NumbersPastTakenNamesAndStopsAtAnUnusableOne) {
  std::set<std::string> existing = {"/dl/data.csv", "/dl/report.tar.gz", "/dl/report (1).tar.gz",
                                    "/dl/README"};
  std::vector<std::string> tried;
  auto claim = [&](const fs::path& p) {
    tried.push_back(p.string());
    if (p.filename().string().starts_with("locked")) return Claim::unusable;
    return existing.contains(p.string()) ? Claim::taken : Claim::created;
  };
  EXPECT_EQ(choose_destination("/dl", "new.txt", 255, claim), "/dl/new.txt");
  EXPECT_EQ(choose_destination("/dl", "data.csv", 255, claim), "/dl/data (1).csv");
  EXPECT_EQ(choose_destination("/dl", "report.tar.gz", 255, claim), "/dl/report (2).tar.gz");
  EXPECT_EQ(choose_destination("/dl", "README", 255, claim), "/dl/README (1)");
  EXPECT_EQ(choose_destination("", "x.bin", 255, claim), "x.bin");
  tried.clear();
  EXPECT_EQ(choose_destination("/dl", "locked.txt", 255, claim), std::nullopt);
  EXPECT_EQ(tried, std::vector<std::string>{"/dl/locked.txt"});
  // Never the directory itself, never a path outside it.
  tried.clear();
  for (const char* bad : {"", ".", "..", "a/b", "/etc/passwd"})
    EXPECT_EQ(choose_destination("/dl", bad, 255, claim), std::nullopt) << bad;
  EXPECT_TRUE(tried.empty());
}

TEST(DownloadName, LongNamesAreShortenedToTheLimit) {
  struct Case {
    std::string name;
    std::string extension;  // what the shortened name keeps
  };
  const Case cases[] = {
      {repeat("a", 296) + ".txt", ".txt"},
      {repeat("\u00df", 148) + ".txt", ".txt"},      // 2-byte sequences
      {repeat("\u20ac", 98) + ".tar.gz", ".tar.gz"},  // 3-byte
      {repeat("\U0001F600", 74) + ".pdf", ".pdf"},    // 4-byte, 232 + 4 does not divide evenly
      {"my.notes." + repeat("x", 290) + ".pdf", ".pdf"},
      {"a." + repeat("\u00e9", 150), ""},
  };
  for (const std::size_t limit : {std::size_t{255}, std::size_t{244}, std::size_t{143}}) {
    for (const auto& c : cases) {
      // Takes the first 1000 names, so numbers of four digits must fit too.
      unsigned calls = 0;
      std::string first;
      auto claim = [&](const fs::path& p) {
        if (calls++ == 0) first = p.filename().string();
        return calls <= 1000 ? Claim::taken : Claim::created;
      };
      const auto chosen = choose_destination("/dl", c.name, limit, claim);
      ASSERT_TRUE(chosen) << c.name;
      for (const std::string& name : {first, chosen->filename().string()}) {
        EXPECT_LE(name.size(), limit) << name;
        EXPECT_TRUE(well_formed(name)) << name;
        EXPECT_TRUE(name.ends_with(c.extension)) << name;
        EXPECT_EQ(c.name.substr(0, 2), name.substr(0, 2));
      }
      EXPECT_TRUE(chosen->filename().string().ends_with(" (1000)" + c.extension)) << *chosen;
      // The plain name leaves room for a number of up to three digits.
      EXPECT_LE(first.size() + 6, limit) << first;
    }
  }
  // A name that fits is left alone, and so is its first numbered variant
  // when that still fits.
  const std::string fits = repeat("b", 247) + ".txt";
  auto taken_once = [n = 0](const fs::path&) mutable { return n++ ? Claim::created : Claim::taken; };
  EXPECT_EQ(choose_destination("/dl", fits, 255, taken_once)->filename(),
            repeat("b", 247) + " (1).txt");
  // A name at the limit that already ends in " (1)": shortened for its
  // own " (1)" it would be itself again, which is taken; each name is tried
  // once.
  std::vector<std::string> tried;
  auto record = [&](const fs::path& p) {
    tried.push_back(p.filename().string());
    return tried.size() < 3 ? Claim::taken : Claim::created;
  };
  EXPECT_EQ(choose_destination("/dl", "abcdef (1).txt", 14, record)->filename(), "abcdef (3).txt");
  EXPECT_EQ(tried, (std::vector<std::string>{"abcdef (1).txt", "abcdef (2).txt",
                                             "abcdef (3).txt"}));
  EXPECT_EQ(utf8_prefix("\u00e9\u00e9", 3), "\u00e9");
  EXPECT_EQ(utf8_prefix("\U0001F600", 3), "");
}

// A real directory, with things a download must never touch around it.
class DownloadDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fernlake-dl-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ / "Downloads";
    fs::create_directory(dir_);
    std::ofstream(dir_ / "taken.txt") << "kept";
    fs::create_directory(dir_ / "folder");
    fs::create_symlink(root_ / "outside.txt", dir_ / "link.txt");  // dangling
    std::ofstream(root_ / "x") << "outside";
    // What may sit at the engine's partial name of a free name: an archive
    // can leave any of these.
    fs::create_symlink(root_ / "x", dir_ / "report.pdf.wkdownload");
    fs::create_symlink(root_ / "made-through-a-link", dir_ / "notes.txt.wkdownload");
    fs::create_directory(dir_ / "data.csv.wkdownload");
    std::ofstream(dir_ / "plain.bin.wkdownload") << "left over";
    // Taken, and the first numbered name's partial name too.
    std::ofstream(dir_ / "both.txt") << "kept";
    std::ofstream(dir_ / "both (1).txt.wkdownload") << "kept";
    name_max_ = static_cast<std::size_t>(::pathconf(dir_.c_str(), _PC_NAME_MAX)) - partial_.size();
    before_ = snapshot();
  }
  void TearDown() override { fs::remove_all(root_); }

  // Every entry under root with its kind and content.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      std::string what = e.is_symlink() ? "link" : e.is_directory() ? "dir" : "file:";
      if (what == "file:") {
        std::ifstream in(e.path());
        what += std::string(std::istreambuf_iterator<char>(in), {});
      }
      out[fs::relative(e.path(), root_)] = what;
    }
    return out;
  }

  static constexpr std::string_view partial_ = ".wkdownload";
  fs::path root_, dir_;
  std::size_t name_max_ = 0;
  std::map<std::string, std::string> before_;
};

TEST_F(DownloadDirTest, HostileNamesGetANewPlainFileInside) {
  struct Case {
    std::string suggested;
    std::string expected;  // "" to check only the limits
  };
  const Case cases[] = {
      {"", "Unknown.bin"},
      {".", "Unknown.bin"},
      {"..", "Unknown.bin"},
      {"../x", "x"},
      {"/abs", "abs"},
      {"a/b", "b"},
      {".hidden", "hidden"},
      {"\u202Etxt.exe", "_txt.exe"},
      {repeat("a", 296) + ".txt", repeat("a", name_max_ - 4 - 6) + ".txt"},
      {repeat("\U0001F600", 74) + ".txt", ""},
      {"taken.txt", "taken (1).txt"},
      {"folder", "folder (1)"},
      {"link.txt", "link (1).txt"},
      // Never through anything at the partial name: a link out, a dangling
      // link, a directory, a file.
      {"report.pdf", "report (1).pdf"},
      {"notes.txt", "notes (1).txt"},
      {"data.csv", "data (1).csv"},
      {"plain.bin", "plain (1).bin"},
      {"both.txt", "both (2).txt"},
  };
  for (const auto& c : cases) {
    const std::string name = download_file_name("https://fernlake.app/files/x.bin", c.suggested);
    const auto reserved = reserve_destination(dir_, name, partial_);
    ASSERT_TRUE(reserved) << c.suggested << ": " << reserved.error().text();
    const fs::path& path = reserved->path;
    EXPECT_EQ(path.parent_path(), dir_) << c.suggested;
    if (!c.expected.empty()) {
      EXPECT_EQ(path.filename(), c.expected) << c.suggested;
    }
    EXPECT_LE(path.filename().string().size(), name_max_) << c.suggested;
    EXPECT_TRUE(well_formed(path.filename().string())) << c.suggested;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path))) << c.suggested;
    EXPECT_EQ(fs::file_size(path), 0u) << c.suggested;
    EXPECT_TRUE(release_reservation(*reserved)) << c.suggested;
    EXPECT_EQ(snapshot(), before_) << c.suggested;
  }
}

TEST_F(DownloadDirTest, ANameThatCannotBeCreatedIsNeverTakenForFree) {
  const std::pair<fs::path, std::string> cases[] = {
      {root_ / "missing", "No such file or directory"},
      {root_ / "x", "Not a directory"},
  };
  for (const auto& [where, error] : cases) {
    const auto reserved = reserve_destination(where, "data.csv", partial_);
    ASSERT_FALSE(reserved) << where;
    EXPECT_EQ(reserved.error().text(), error);
  }
  EXPECT_EQ(snapshot(), before_);
}

TEST_F(DownloadDirTest, ReleaseRemovesOnlyTheEmptyFileItMade) {
  auto reserve = [&] {
    auto r = reserve_destination(dir_, "new.csv", partial_);
    EXPECT_TRUE(r);
    return *r;
  };
  const fs::path path = dir_ / "new.csv";
  struct Case {
    const char* name;
    void (*replace)(const fs::path&);
    bool removed;
  };
  const Case cases[] = {
      {"untouched", [](const fs::path&) {}, true},
      {"written to", [](const fs::path& p) { std::ofstream(p) << "content"; }, false},
      {"another empty file in its place",
       [](const fs::path& p) {
         std::ofstream(p.string() + ".new").flush();
         fs::rename(p.string() + ".new", p);
       },
       false},
      {"a directory in its place",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_directory(p);
       },
       false},
      {"a link in its place",
       [](const fs::path& p) {
         fs::remove(p);
         fs::create_symlink("/dev/null", p);
       },
       false},
      {"gone", [](const fs::path& p) { fs::remove(p); }, false},
  };
  for (const auto& c : cases) {
    const Reservation r = reserve();
    ASSERT_EQ(r.path, path) << c.name;
    c.replace(path);
    const auto status = fs::symlink_status(path);
    EXPECT_EQ(release_reservation(r), c.removed) << c.name;
    EXPECT_EQ(fs::exists(fs::symlink_status(path)), !c.removed && fs::exists(status)) << c.name;
    fs::remove(path);
  }
  EXPECT_EQ(snapshot(), before_);
}

}  // namespace
}  // namespace fernlake::webdata
