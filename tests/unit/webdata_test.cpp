#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/webdata/data_dir.hpp"

namespace fernlake::webdata {
namespace {

TEST(DataDir, ResolvesFromTheEnvironment) {
  struct Case {
    const char* name;
    DirEnvironment env;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"absolute XDG_DATA_HOME wins", {"/data", "/home/u", "/pw"}, "/data/com.fernlake"},
      {"relative XDG_DATA_HOME is ignored", {"rel/data", "/home/u", std::nullopt},
       "/home/u/.local/share/com.fernlake"},
      {"empty XDG_DATA_HOME is ignored", {"", "/home/u", std::nullopt},
       "/home/u/.local/share/com.fernlake"},
      {"HOME without XDG_DATA_HOME", {std::nullopt, "/home/u", std::nullopt},
       "/home/u/.local/share/com.fernlake"},
      {"password database when HOME is unset", {std::nullopt, std::nullopt, "/pw"},
       "/pw/.local/share/com.fernlake"},
      {"no home at all", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt},
      {"relative XDG_DATA_HOME and no home", {"rel", std::nullopt, std::nullopt}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto dir = resolve_data_dir(c.env, "com.fernlake");
    if (c.expected) {
      ASSERT_TRUE(dir) << c.name;
      EXPECT_EQ(dir->string(), *c.expected) << c.name;
    } else {
      EXPECT_FALSE(dir) << c.name;
    }
  }
}

namespace fs = std::filesystem;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A temporary directory under the given umask, restored afterwards.
class PrivateDirTest : public ::testing::TestWithParam<mode_t> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/fernlake-data-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    ::chmod(root_.c_str(), 0755);
    old_umask_ = ::umask(GetParam());
  }
  void TearDown() override {
    ::umask(old_umask_);
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add);
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_directory()) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root_);
  }
  fs::path root_;
  mode_t old_umask_ = 022;
};

TEST_P(PrivateDirTest, MadeWithEveryMissingParentOwnerOnly) {
  struct Case {
    const char* name;
    fs::path dir;          // under root
    fs::path first_made;   // the first component the call has to make
  };
  const Case cases[] = {
      {"only the directory", "share/com.fernlake", "share/com.fernlake"},
      {"missing data home and parents", "missing/deeper/share/com.fernlake", "missing"},
      {"trailing slash", "other/com.fernlake/", "other"},
  };
  fs::create_directory(root_ / "share");
  ::chmod((root_ / "share").c_str(), 0755);
  for (const auto& c : cases) {
    const auto made = make_private_dir(root_ / c.dir);
    ASSERT_TRUE(made) << c.name << ": " << made.error().text();
    EXPECT_TRUE(made->created && made->is_private) << c.name;
    // Each directory the call made, from the deepest up.
    fs::path p = (root_ / c.dir).lexically_normal();
    if (p.filename().empty()) p = p.parent_path();
    for (; p != root_; p = p.parent_path()) {
      EXPECT_EQ(mode_of(p), 0700u) << c.name << ": " << p;
      if (p == root_ / c.first_made) break;
    }
    EXPECT_NE(p, root_) << c.name;
  }
  // A parent that was there is the user's: left as it was.
  EXPECT_EQ(mode_of(root_ / "share"), 0755u);
  EXPECT_EQ(mode_of(root_), 0755u);
  // Usable: a file can be made inside whatever the umask.
  EXPECT_TRUE(std::ofstream(root_ / "missing/deeper/share/com.fernlake/cookies") << "x");
}

TEST_P(PrivateDirTest, AnExistingDirectoryIsMadePrivate) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  // Only one that grants group or others something is changed.
  const Case cases[] = {{0755, 0700}, {0777, 0700}, {0710, 0700}, {0701, 0700},
                        {0700, 0700}, {0500, 0500}};
  for (const auto& c : cases) {
    const fs::path dir = root_ / ("old-" + std::to_string(c.before));
    fs::create_directory(dir);
    std::ofstream(dir / "cookies") << "kept";
    ::chmod(dir.c_str(), c.before);
    const auto made = make_private_dir(dir);
    ASSERT_TRUE(made) << c.before << ": " << made.error().text();
    EXPECT_FALSE(made->created) << c.before;
    EXPECT_TRUE(made->is_private) << c.before;
    EXPECT_EQ(mode_of(dir), c.after) << c.before;
    ::chmod(dir.c_str(), 0700);
    std::ifstream in(dir / "cookies");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "kept");
  }
}

TEST_P(PrivateDirTest, SomethingElseOnThePathIsAnError) {
  std::ofstream(root_ / "file") << "not a directory";
  fs::create_symlink(root_ / "nowhere", root_ / "dangling");
  const std::pair<fs::path, const char*> cases[] = {
      {root_ / "file", "Not a directory"},
      {root_ / "file" / "com.fernlake", "Not a directory"},
      {root_ / "file" / "a" / "com.fernlake", "Not a directory"},
      {root_ / "dangling" / "com.fernlake", "No such file or directory"},
      {"", "No such file or directory"},
  };
  for (const auto& [dir, error] : cases) {
    const auto made = make_private_dir(dir);
    ASSERT_FALSE(made) << dir;
    EXPECT_EQ(made.error().text(), error) << dir;
  }
  // Nothing was made on the way, nor where the link points.
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), {}), 2);
}

INSTANTIATE_TEST_SUITE_P(Umask, PrivateDirTest, ::testing::Values(mode_t{022}, mode_t{0277}),
                         [](const auto& info) { return "umask_0" + std::to_string(info.param == 022 ? 22 : 277); });

TEST(PrivateDir, OneThatCannotBeChangedIsUsedAsItIs) {
  // Not ours to change: the kernel refuses a mode change here even to root.
  const auto made = make_private_dir("/proc/1");
  ASSERT_TRUE(made) << made.error().text();
  EXPECT_FALSE(made->created);
  EXPECT_FALSE(made->is_private);
  EXPECT_EQ(mode_of("/proc/1"), 0555u);
}

}  // namespace
}  // namespace fernlake::webdata


#include "core/automation/automation.hpp"
#include "core/drop/drop_state.hpp"
#include "core/webdata/user_dirs.hpp"

namespace fernlake::webdata {
namespace {

using automation::automation_allowed;
using drop::DragDropEvent;
using drop::DropState;
using drop::Position;
using drop::uri_to_path;

TEST(UserDirs, ReadsTheDownloadEntry) {
  const std::filesystem::path home = "/home/u";
  struct Case {
    const char* content;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n", "/home/u/Downloads"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"  XDG_DOWNLOAD_DIR = \"$HOME/Down loads\"", "/home/u/Down loads"},
      {"XDG_DOWNLOAD_DIR=\"$HOME\"\n", "/home/u"},
      {"XDG_DOWNLOAD_DIR=\"$HOME//srv\"\n", "/home/u//srv"},
      {"XDG_DOWNLOAD_DIR=\"$HOME/a\\\"b\\\\c\"\n", "/home/u/a\"b\\c"},
      {"XDG_DOWNLOAD_DIR=\"/first\"\nXDG_DOWNLOAD_DIR=\"/second\"\n", "/second"},
      // Forms the file format does not allow are ignored.
      {"XDG_DOWNLOAD_DIR=$HOME/Downloads\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"Downloads\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"$HOMEDIR/x\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIR=\"/unterminated\n", std::nullopt},
      {"#XDG_DOWNLOAD_DIR=\"/commented\"\n", std::nullopt},
      {"XDG_DOWNLOAD_DIRX=\"/other\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto dir = parse_user_dir(c.content, "DOWNLOAD", home);
    if (c.expected) {
      ASSERT_TRUE(dir) << c.content;
      EXPECT_EQ(dir->string(), *c.expected) << c.content;
    } else {
      EXPECT_FALSE(dir) << c.content << " -> " << dir.value_or("");
    }
  }
}

TEST(UserDirs, FileLocation) {
  const DirEnvironment env{std::nullopt, "/home/u", std::nullopt};
  EXPECT_EQ(user_dirs_file(env, "/cfg")->string(), "/cfg/user-dirs.dirs");
  EXPECT_EQ(user_dirs_file(env, "rel")->string(), "/home/u/.config/user-dirs.dirs");
  EXPECT_EQ(user_dirs_file(env, std::nullopt)->string(), "/home/u/.config/user-dirs.dirs");
  EXPECT_FALSE(user_dirs_file({}, std::nullopt));
}

TEST(Automation, OnlyExactlyTrueOnTheFirstContext) {
  EXPECT_TRUE(automation_allowed("true", true));
  EXPECT_FALSE(automation_allowed("true", false));
  for (const char* v : {"TRUE", "True", "1", "yes", "true ", " true", ""})
    EXPECT_FALSE(automation_allowed(v, true)) << v;
  EXPECT_FALSE(automation_allowed(std::nullopt, true));
}

TEST(DropState, DropAfterLeaveIsTheShells) {
  DropState s;
  const auto enter = s.data_received({"/tmp/a b.txt"});
  EXPECT_EQ(enter.kind, DragDropEvent::Kind::enter);
  EXPECT_EQ(enter.paths, std::vector<std::string>{"/tmp/a b.txt"});
  EXPECT_EQ(s.motion({10, 20}), (DragDropEvent{DragDropEvent::Kind::over, {}, {10, 20}}));
  // GTK sends drag-leave before drag-drop: the leave is only pending.
  EXPECT_TRUE(s.leave());
  EXPECT_EQ(s.state(), DropState::State::pending);
  EXPECT_EQ(s.drop(),
            (DragDropEvent{DragDropEvent::Kind::drop, {"/tmp/a b.txt"}, {10, 20}}));
  EXPECT_EQ(s.state(), DropState::State::idle);
  EXPECT_FALSE(s.idle());  // the idle check finds the drop already done
}

TEST(DropState, LeaveWithoutDrop) {
  DropState s;
  s.data_received({"/x"});
  EXPECT_TRUE(s.leave());
  EXPECT_EQ(s.idle(), (DragDropEvent{DragDropEvent::Kind::leave, {}, {}}));
  EXPECT_EQ(s.state(), DropState::State::idle);
  // A second drag starts over from the received data.
  EXPECT_EQ(s.data_received({"/y"}).paths, std::vector<std::string>{"/y"});
}

TEST(DropState, IgnoresSignalsOutOfOrder) {
  DropState s;
  EXPECT_FALSE(s.motion({1, 2}));  // only remembers the position
  EXPECT_FALSE(s.leave());
  EXPECT_FALSE(s.drop());  // not the shell's: the engine may handle it
  EXPECT_EQ(s.data_received({"/z"}).position, (Position{1, 2}));
  EXPECT_FALSE(s.drop());  // hovering, no leave yet
}

TEST(DropState, UriToPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"file:///tmp/a%20b.txt", "/tmp/a b.txt"},
      {"file:///home/u/%C3%A9t%C3%A9.png", "/home/u/\xC3\xA9t\xC3\xA9.png"},
      {"file:///bad/%FF%FE", "/bad/\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"file:///trunc/%E2%82", "/trunc/\xEF\xBF\xBD"},
      {"file:///pct/%zz%4", "/pct/%zz%4"},
      {"/already/a/path", "/already/a/path"},
      {"file://host/share", "host/share"},
  };
  for (auto [uri, path] : cases) EXPECT_EQ(uri_to_path(uri), path) << uri;
}

}  // namespace
}  // namespace fernlake::webdata
