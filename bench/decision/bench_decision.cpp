// Cost of one navigation decision: parsing the address and applying the
// site rule, as the navigation and new-window hooks do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/config/site.hpp"
#include "core/guard/site_rule.hpp"

namespace {

struct Address {
  const char* label;
  std::string uri;
};

const std::vector<Address>& corpus() {
  static const std::vector<Address> addresses = [] {
    const std::string h(fernlake::config::site_host);
    return std::vector<Address>{
        // Typical: the site's own pages and the links a page offers.
        {"home", std::string(fernlake::config::site_home_url)},
        {"site_page", "https://" + h + "/docs/getting-started/install"},
        {"site_query", "https://" + h + "/search?q=lake+fern&page=2#results"},
        {"site_port", "https://" + h + ":443/account/settings"},
        {"other_site", "https://www.example.com/articles/2024/05/a-long-slug-for-an-article"},
        {"other_http", "http://example.org/"},
        {"tracking_link",
         "https://click.example.net/track?u=https%3A%2F%2F" + h +
             "%2F&utm_source=newsletter&utm_medium=email&utm_campaign=spring"},
        {"about_blank", "about:blank"},
        {"mailto", "mailto:support@" + h + "?subject=Help"},
        // Hostile: look-alikes, encodings and tricks aimed at the rule.
        {"userinfo_trick", "https://" + h + "@evil.example/login"},
        {"suffix_trick", "https://evil" + h + "/"},
        {"upper_case", "HTTPS://" + [&] {
           std::string u = h;
           for (char& c : u) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
           return u;
         }() + "/"},
        {"percent_host", "https://" + [&] {
           std::string e;
           for (unsigned char c : h.substr(0, 4)) {
             e += '%';
             e += "0123456789ABCDEF"[c >> 4];
             e += "0123456789ABCDEF"[c & 0xF];
           }
           return e + h.substr(std::min<std::size_t>(4, h.size()));
         }() + "/"},
        {"idn_homograph", "https://\xD0\xB0pple.example/"},  // Cyrillic a
        {"idn_fullwidth", "https://\xEF\xBD\x86\xEF\xBD\x85rnlake.example/"},
        {"ipv4_hex", "https://0x7f.0x0.0x0.0x1/"},
        {"ipv6", "https://[0:0:0:0:0:ffff:7f00:1]/"},
        {"data_url", "data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg=="},
        {"blob_url", "blob:https://" + h + "/6f1f0f3b-8d2e-4bd6-9c0a-0b5e0a3c5b2f"},
        {"javascript", "javascript:alert(document.domain)"},
        {"dot_segments", "https://" + h + "/a/b/../../../../c/./d/%2e%2E/e"},
        {"tabs_newlines", "ht\ttps://" + h + "/\nx\r"},
        {"bad_port", "https://" + h + ":99999/"},
        {"long_path", "https://" + h + "/" + std::string(2000, 'a')},
    };
  }();
  return addresses;
}

// One decision per iteration, cycling through the whole corpus.
void BM_DecisionCorpus(benchmark::State& state) {
  const auto& addresses = corpus();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fernlake::guard::allow_navigation(addresses[i].uri));
    if (++i == addresses.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecisionCorpus)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

// One benchmark per address as well, to see which ones cost more.
int main(int argc, char** argv) {
  for (const Address& a : corpus()) {
    benchmark::RegisterBenchmark(("BM_Decision/" + std::string(a.label)).c_str(),
                                 [&a](benchmark::State& state) {
                                   for (auto _ : state) {
                                     benchmark::DoNotOptimize(
                                         fernlake::guard::allow_navigation(a.uri));
                                   }
                                 });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
