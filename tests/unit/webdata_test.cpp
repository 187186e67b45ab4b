#include <gtest/gtest.h>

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
