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
