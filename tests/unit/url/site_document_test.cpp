// Which main-frame documents get the page bridge: the frame's address and
// the document's own both pass the site rule.
#include <gtest/gtest.h>

#include <string>

#include "core/config/site.hpp"
#include "core/guard/site_document.hpp"

namespace {

using fernlake::guard::is_site_document;

const std::string kSite = "https://" + std::string(fernlake::config::site_host);

struct Row {
  const char* name;
  std::string frame;
  std::string document;
  bool bridge;
};

TEST(SiteDocument, BothAddressesMustBeTheSites) {
  const Row rows[] = {
      {"site page", kSite + "/", kSite + "/", true},
      {"site page on another port, with a fragment", kSite + ":8443/a#b", kSite + ":8443/a#b",
       true},
      // The engine's error page: the frame keeps the failing address, its
      // document is an empty one of the engine's own.
      {"error page for a site address", kSite + "/", "about:blank", false},
      {"about:blank", "about:blank", "about:blank", false},
      {"another host", "https://elsewhere.example/", "https://elsewhere.example/", false},
      {"site frame address, foreign document", kSite + "/", "https://elsewhere.example/", false},
      {"plain http", "http://" + std::string(fernlake::config::site_host) + "/",
       "http://" + std::string(fernlake::config::site_host) + "/", false},
      {"data address", "data:text/html,x", "data:text/html,x", false},
      {"no address yet", "", "", false},
      {"the application origin", "app://localhost/", "app://localhost/", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(is_site_document(row.frame, row.document), row.bridge) << row.name;
}

}  // namespace
