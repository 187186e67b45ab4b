#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/config/default_window_icon.hpp"

namespace {

namespace fs = std::filesystem;

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // stride width * 4

  std::array<std::uint8_t, 4> at(int x, int y) const {
    const auto* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
    return {p[0], p[1], p[2], p[3]};
  }
};

Image decode(const fs::path& path) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  if (!pixbuf) {
    ADD_FAILURE() << path << ": " << (error ? error->message : "unreadable");
    if (error) g_error_free(error);
    return {};
  }
  Image img{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(pixbuf));
  EXPECT_EQ(gdk_pixbuf_get_bits_per_sample(pixbuf), 8);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (int y = 0; y < img.height; ++y)
    img.rgba.insert(img.rgba.end(), pixels + y * stride, pixels + y * stride + img.width * 4);
  g_object_unref(pixbuf);
  return img;
}

std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

constexpr std::array<std::uint8_t, 4> background{0x07, 0x08, 0x0c, 0xff};
constexpr std::array<std::uint8_t, 4> white{0xff, 0xff, 0xff, 0xff};

TEST(Icon, SmallImageHasTheDesignFigures) {
  const Image img = decode(fs::path(FERNLAKE_ICON_DIR) / "32x32.png");
  ASSERT_EQ(img.width, 32);
  ASSERT_EQ(img.height, 32);

  int bg = 0, wh = 0, transparent = 0;
  std::set<std::array<std::uint8_t, 4>> colours;
  int min_x = 32, max_x = -1, min_y = 32, max_y = -1;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const auto p = img.at(x, y);
      colours.insert(p);
      if (p == background) {
        ++bg;
      } else if (p[3] == 0) {
        ++transparent;
      } else {
        // White and its grey edge pixels form the monogram.
        if (p == white) ++wh;
        min_x = std::min(min_x, x), max_x = std::max(max_x, x);
        min_y = std::min(min_y, y), max_y = std::max(max_y, y);
      }
    }
  }
  EXPECT_EQ(bg, 838);
  EXPECT_EQ(wh, 106);
  EXPECT_EQ(transparent, 12);
  EXPECT_EQ(colours.size(), 10u);
  EXPECT_GE(min_x, 5);
  EXPECT_LE(max_x, 27);
  EXPECT_GE(min_y, 10);
  EXPECT_LE(max_y, 21);

  // The three outermost pixels of each corner are the transparent ones.
  for (auto [cx, cy, dx, dy] : {std::array{0, 0, 1, 1}, std::array{31, 0, -1, 1},
                                std::array{0, 31, 1, -1}, std::array{31, 31, -1, -1}}) {
    EXPECT_EQ(img.at(cx, cy)[3], 0);
    EXPECT_EQ(img.at(cx + dx, cy)[3], 0);
    EXPECT_EQ(img.at(cx, cy + dy)[3], 0);
    EXPECT_EQ(img.at(cx + dx, cy + dy), background);
  }
}

TEST(Icon, LargerImagesShowTheSameDesign) {
  const Image small = decode(fs::path(FERNLAKE_ICON_DIR) / "32x32.png");
  for (auto [name, size] : {std::pair{"128x128.png", 128}, std::pair{"128x128@2x.png", 256}}) {
    const Image big = decode(fs::path(FERNLAKE_ICON_DIR) / name);
    ASSERT_EQ(big.width, size) << name;
    ASSERT_EQ(big.height, size) << name;
    const int f = size / 32;
    int mismatches = 0;
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) mismatches += big.at(x, y) != small.at(x / f, y / f);
    EXPECT_EQ(mismatches, 0) << name;
  }
}

TEST(Icon, DefaultWindowIconEqualsTheDecodedPng) {
  const auto icon = fernlake::config::default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  const Image img = decode(fs::path(FERNLAKE_ICON_DIR) / "32x32.png");
  EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), img.rgba.begin(), img.rgba.end()));
}

// The committed icon files are what the generator makes of the pixel art,
// so an edit to the art cannot silently drift from the packaged icons.
TEST(Icon, CommittedFilesMatchTheGenerator) {
  const fs::path out = fs::temp_directory_path() / ("fernlake-icons-" + std::to_string(getpid()));
  const std::string cmd = std::string(FERNLAKE_PYTHON) + " '" + FERNLAKE_ICON_GENERATOR + "' '" +
                          FERNLAKE_ICON_SOURCE + "' '" + out.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png", "icon.ico", "icon.icns"})
    EXPECT_EQ(read_file(out / name), read_file(fs::path(FERNLAKE_ICON_DIR) / name)) << name;
  fs::remove_all(out);
}

}  // namespace
