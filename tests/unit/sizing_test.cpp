#include "core/window/sizing.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace fernlake::sizing {
namespace {

struct PopupCase {
  const char* name;
  RequestedGeometry requested;
  std::optional<Size> work_area;
  Frame frame;
  Size expected;
};

void PrintTo(const PopupCase& c, std::ostream* os) { *os << c.name; }

class PopupInnerSize : public testing::TestWithParam<PopupCase> {};

TEST_P(PopupInnerSize, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(popup_inner_size(c.requested, c.work_area, c.frame), c.expected);
}

constexpr Size screen{1920, 1080};
constexpr Frame none{};
// A window manager's frame: borders of 1, a title of 20, a bottom grip of 5.
constexpr Frame wm{1, 1, 20, 5};
constexpr Frame title_bar{0, 0, 37, 0};

INSTANTIATE_TEST_SUITE_P(
    Cases, PopupInnerSize,
    testing::Values(
        PopupCase{"no_features", {0, 0}, screen, none, {1180, 820}},
        PopupCase{"width_only", {500, 0}, screen, none, {1180, 820}},
        PopupCase{"height_only", {0, 600}, screen, none, {1180, 820}},
        PopupCase{"sensible", {500, 600}, screen, none, {500, 600}},
        PopupCase{"sensible_with_title_bar", {500, 600}, screen, title_bar, {500, 600}},
        PopupCase{"sensible_with_frame", {500, 600}, screen, wm, {500, 600}},
        PopupCase{"fits_exactly_with_frame", {1918, 1055}, screen, wm, {1918, 1055}},
        PopupCase{"one_more_than_fits_with_frame", {1919, 1056}, screen, wm, {1918, 1055}},
        PopupCase{"the_work_area_itself_with_frame", {1920, 1080}, screen, wm, {1918, 1055}},
        PopupCase{"tiny", {1, 1}, screen, none, {100, 100}},
        PopupCase{"negative", {-5, -5}, screen, none, {1180, 820}},
        PopupCase{"huge", {100000, 100000}, screen, none, {1920, 1080}},
        PopupCase{"huge_with_title_bar", {100000, 100000}, screen, title_bar, {1920, 1043}},
        PopupCase{"huge_with_frame", {100000, 100000}, Size{1600, 1200}, wm, {1598, 1175}},
        PopupCase{"huge_with_frame_and_title_bar", {100000, 100000}, screen,
                  Frame{1, 1, 57, 5}, {1918, 1018}},
        PopupCase{"negative_extents_count_as_none", {100000, 100000}, screen,
                  Frame{-3, -3, -3, -3}, {1920, 1080}},
        PopupCase{"start_size_on_a_small_screen", {0, 0}, Size{1024, 768}, title_bar,
                  {1024, 731}},
        PopupCase{"start_size_with_frame_on_a_small_screen", {0, 0}, Size{1180, 820}, wm,
                  {1178, 795}},
        PopupCase{"no_work_area_known", {100000, 100000}, std::nullopt, wm, {100000, 100000}},
        PopupCase{"frame_larger_than_the_work_area", {500, 600}, Size{300, 300},
                  Frame{200, 200, 200, 200}, {100, 100}},
        PopupCase{"work_area_below_the_minimum", {500, 600}, Size{80, 60}, none, {100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fernlake::sizing
