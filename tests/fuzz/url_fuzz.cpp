// The URL parser and the site rule.
//
// The first byte picks what the rest is:
//   '0' (and every byte = 0 mod 3): an address on its own;
//   '1': text appended to the site's own origin ("https://" + site host), the
//        place where authority tricks ("@", "\", ".", ":") are tried;
//   '2': base and relative reference, split at the first NUL byte.
// Invariants:
//   - the serialisation parses again, to the same record and the same text;
//   - a special URL other than file has a non-empty ASCII host with no
//     uppercase letter and no forbidden host code point;
//   - the rule says yes only for scheme "https" and host == site host, and
//     then the serialisation's own authority, read as text, is the site
//     host; the rule's answer for the serialisation is the same;
//   - allow_navigation and decide_new_window agree with parse + rule;
//   - a parsed host parses again to itself.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/config/site.hpp"
#include "core/guard/site_rule.hpp"
#include "core/url/url.hpp"

namespace {

using namespace fernlake;

constexpr std::string_view forbidden_host_chars = std::string_view("\0\t\n\r #/:<>?@[\\]^|%", 19);

// The host as the serialisation spells it, read back as plain text:
// between "scheme://" and the first '/', '?' or '#', after the last '@',
// without ":port".
std::string_view authority_host(std::string_view href) {
  const auto start = href.find("://");
  if (start == std::string_view::npos) return {};
  std::string_view auth = href.substr(start + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (const auto at = auth.rfind('@'); at != std::string_view::npos) auth.remove_prefix(at + 1);
  if (const auto colon = auth.rfind(':');
      colon != std::string_view::npos && auth.find(']', colon) == std::string_view::npos)
    auth = auth.substr(0, colon);
  return auth;
}

void check_host(const url::Url& u) {
  if (!u.host) {
    FUZZ_CHECK(!u.special());
    return;
  }
  const std::string& host = *u.host;
  if (u.special() && u.scheme != "file") FUZZ_CHECK(!host.empty());
  if (!u.special() || host.empty()) return;
  FUZZ_CHECK(fuzz::is_ascii(host));
  for (char c : host) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
  if (host.starts_with('[')) {
    FUZZ_CHECK(host.ends_with(']'));
    return;
  }
  FUZZ_CHECK(host.find_first_of(forbidden_host_chars) == std::string::npos);
  for (char c : host) FUZZ_CHECK(c > 0x20 && c != 0x7F);
  // The host serialises to itself.
  auto again = url::parse_host(host);
  FUZZ_CHECK(again.has_value() && *again == host);
}

void check_scheme(const url::Url& u) {
  FUZZ_CHECK(!u.scheme.empty());
  FUZZ_CHECK(u.scheme[0] >= 'a' && u.scheme[0] <= 'z');
  for (char c : u.scheme)
    FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
               c == '.');
}

void check_rule(const url::Url& u, const std::string& href) {
  const bool ours = guard::is_fernlake_url(u);
  if (ours) {
    FUZZ_CHECK(u.scheme == "https");
    FUZZ_CHECK(u.host.has_value() && *u.host == config::site_host);
    FUZZ_CHECK(href.starts_with("https://"));
    FUZZ_CHECK(authority_host(href) == config::site_host);
  }
  FUZZ_CHECK(guard::allow_navigation(href) == ours);
  FUZZ_CHECK((guard::decide_new_window(href) == guard::NewWindowDecision::Allow) == ours);
}

void check_url(const url::Url& u) {
  check_scheme(u);
  check_host(u);
  FUZZ_CHECK(!u.port || u.port != url::default_port(u.scheme));
  const std::string href = u.href();
  FUZZ_CHECK(fuzz::is_ascii(href));
  auto again = url::parse(href);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->scheme == u.scheme);
  FUZZ_CHECK(again->host == u.host);
  FUZZ_CHECK(*again == u);
  FUZZ_CHECK(again->href() == href);
  check_rule(u, href);
}

// An address given on its own: the navigation hook must say what parse +
// rule say.
void check_address(std::string_view input) {
  const auto parsed = url::parse(input);
  const bool allowed = guard::allow_navigation(input);
  FUZZ_CHECK(allowed == (parsed && guard::is_fernlake_url(*parsed)));
  if (parsed) check_url(*parsed);

  // The same text as a host, special and opaque.
  if (auto host = url::parse_host(input)) {
    FUZZ_CHECK(fuzz::is_ascii(*host));
    auto again = url::parse_host(*host);
    FUZZ_CHECK(again.has_value() && *again == *host);
  }
  if (auto opaque = url::parse_host(input, true)) {
    auto again = url::parse_host(*opaque, true);
    FUZZ_CHECK(again.has_value() && *again == *opaque);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_address(rest);
      break;
    case 1:
      check_address("https://" + std::string(config::site_host) + std::string(rest));
      break;
    case 2: {
      const auto nul = rest.find('\0');
      if (nul == std::string_view::npos) break;
      const auto base = url::parse(rest.substr(0, nul));
      if (!base) break;
      if (auto joined = url::parse(rest.substr(nul + 1), &*base)) check_url(*joined);
      break;
    }
  }
  return 0;
}
