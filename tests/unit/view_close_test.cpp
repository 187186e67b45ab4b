// When the main view closes on the engine's request: only after the site's
// own word, once per word, and never on a word of an earlier document.
#include <gtest/gtest.h>

#include "core/window/view_close.hpp"

namespace {

using fernlake::closing::MainViewClose;

TEST(MainViewClose, RequestWithoutTheSitesWordIsIgnored) {
  MainViewClose close;
  EXPECT_FALSE(close.honour_close_request());
  close.document_committed();
  EXPECT_FALSE(close.honour_close_request());
}

TEST(MainViewClose, TheWordLicensesOneRequest) {
  MainViewClose close;
  close.site_asked();
  EXPECT_TRUE(close.honour_close_request());
  EXPECT_FALSE(close.honour_close_request());
}

TEST(MainViewClose, AWordGoesWithItsDocument) {
  MainViewClose close;
  close.site_asked();  // a close() the engine did not pass on
  close.document_committed();
  EXPECT_FALSE(close.honour_close_request());
  close.site_asked();  // the next document's own
  EXPECT_TRUE(close.honour_close_request());
}

}  // namespace
