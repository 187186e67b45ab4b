#include "core/window/sizing.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace fernlake::sizing {
namespace {

struct PopupCase {
  const char* name;
  RequestedGeometry requested;
  std::optional<Size> work_area;
  int title_bar;
  Size expected;
};

void PrintTo(const PopupCase& c, std::ostream* os) { *os << c.name; }

class PopupInnerSize : public testing::TestWithParam<PopupCase> {};

TEST_P(PopupInnerSize, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(popup_inner_size(c.requested, c.work_area, c.title_bar), c.expected);
}

constexpr Size screen{1920, 1080};

INSTANTIATE_TEST_SUITE_P(
    Cases, PopupInnerSize,
    testing::Values(
        PopupCase{"no_features", {0, 0}, screen, 0, {1180, 820}},
        PopupCase{"width_only", {500, 0}, screen, 0, {1180, 820}},
        PopupCase{"height_only", {0, 600}, screen, 0, {1180, 820}},
        PopupCase{"sensible", {500, 600}, screen, 0, {500, 600}},
        PopupCase{"sensible_with_title_bar", {500, 600}, screen, 37, {500, 600}},
        PopupCase{"tiny", {1, 1}, screen, 0, {100, 100}},
        PopupCase{"negative", {-5, -5}, screen, 0, {1180, 820}},
        PopupCase{"huge", {100000, 100000}, screen, 0, {1920, 1080}},
        PopupCase{"huge_with_title_bar", {100000, 100000}, screen, 37, {1920, 1043}},
        PopupCase{"start_size_on_a_small_screen", {0, 0}, Size{1024, 768}, 30, {1024, 738}},
        PopupCase{"no_work_area_known", {100000, 100000}, std::nullopt, 0, {100000, 100000}},
        PopupCase{"work_area_below_the_minimum", {500, 600}, Size{80, 60}, 0, {100, 100}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace fernlake::sizing
