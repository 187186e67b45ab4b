// The URL parser and the site rule.
//
// The first byte picks what the rest is:
//   '0' (and every byte = 0 mod 3): an address on its own;
//   '1': text appended to the site's own origin ("https://" + site host), the
//        place where authority tricks ("@", "\", ".", ":") are tried; and the
//        material of a respelled site address (below);
//   '2': base and relative reference, split at the first NUL byte.
// Invariants:
//   - the serialisation parses again, to the same record and the same text;
//   - a special URL other than file has a non-empty ASCII host with no
//     uppercase letter and no forbidden host code point;
//   - the rule says yes exactly when the serialisation, read as text,
//     starts with "https://" and names the site host between that and the
//     path (after any user information, before any port); the hooks agree
//     with the rule;
//   - the site's address respelled as the URL Standard allows (scheme and
//     host in any case, host letters full-width or percent-encoded, dots as
//     ideographic or full-width full stops, any slashes, user information,
//     port, path, query and fragment, tabs and newlines anywhere, spaces and
//     control characters around it) is allowed;
//   - a parsed host parses again to itself.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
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

// The site rule read off the serialisation's text, apart from the record.
bool site_by_its_text(std::string_view href) {
  return href.starts_with("https://") && authority_host(href) == config::site_host;
}

void check_rule(const url::Url& u, const std::string& href) {
  const bool ours = guard::is_fernlake_url(u);
  FUZZ_CHECK(ours == site_by_its_text(href));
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
  FUZZ_CHECK(allowed == (parsed && site_by_its_text(parsed->href())));
  FUZZ_CHECK((guard::decide_new_window(input) == guard::NewWindowDecision::Allow) == allowed);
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

// ---- The site's address respelled.

std::string percent(unsigned char b, bool upper_hex) {
  char out[4];
  std::snprintf(out, sizeof out, upper_hex ? "%%%02X" : "%%%02x", b);
  return out;
}

// Bytes of the input as a component: every byte percent-encoded but
// letters and digits, so none can end the component.
std::string component(FuzzedDataProvider& in, std::size_t max) {
  std::string out;
  for (char c : in.ConsumeRandomLengthString(max)) {
    const auto b = static_cast<unsigned char>(c);
    const bool alnum = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9');
    out += alnum ? std::string(1, c) : percent(b, b & 1);
  }
  return out;
}

// U+FF01..U+FF5E, the full-width forms of '!'..'~', in UTF-8.
std::string full_width(char c) {
  const unsigned cp = 0xFF01 + (static_cast<unsigned char>(c) - 0x21);
  return {char(0xE0 | (cp >> 12)), char(0x80 | ((cp >> 6) & 0x3F)), char(0x80 | (cp & 0x3F))};
}

std::string respelled_host(FuzzedDataProvider& in) {
  std::string out;
  for (char c : config::site_host) {
    const int how = in.ConsumeIntegralInRange<int>(0, 4);
    if (c == '.') {
      static constexpr const char* dots[] = {".", "\xE3\x80\x82", "\xEF\xBC\x8E",
                                             "\xEF\xBD\xA1", "%2E"};
      out += dots[how];
      continue;
    }
    const bool letter = c >= 'a' && c <= 'z';
    const char upper = letter ? char(c - 32) : c;
    switch (how) {
      case 0: out += c; break;
      case 1: out += upper; break;
      case 2: out += full_width(in.ConsumeBool() ? c : upper); break;
      case 3: out += percent(static_cast<unsigned char>(in.ConsumeBool() ? c : upper), true); break;
      default: out += percent(static_cast<unsigned char>(c), false); break;
    }
  }
  return out;
}

void check_respelled_site(FuzzedDataProvider& in) {
  std::string text;
  // Spaces and control characters before it ...
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
    text += char(in.ConsumeIntegralInRange<int>(0, 0x20));
  for (char c : std::string_view("https")) text += in.ConsumeBool() ? char(c - 32) : c;
  text += ':';
  // ... any run of slashes and backslashes, none included ...
  for (int n = in.ConsumeIntegralInRange<int>(0, 4); n > 0; --n) text += in.ConsumeBool() ? '/' : '\\';
  if (in.ConsumeBool()) text += component(in, 8) + (in.ConsumeBool() ? ":" + component(in, 8) : "") + "@";
  text += respelled_host(in);
  if (in.ConsumeBool()) {
    text += ':';
    if (in.ConsumeBool()) text += std::string(in.ConsumeIntegralInRange<int>(0, 2), '0') +
                                  std::to_string(in.ConsumeIntegral<std::uint16_t>());
  }
  text += "/" + component(in, 16);
  if (in.ConsumeBool()) text += "?" + component(in, 16);
  if (in.ConsumeBool()) text += "#" + component(in, 16);
  // ... and after it.
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n)
    text += char(in.ConsumeIntegralInRange<int>(0, 0x20));
  // Tabs and newlines anywhere between characters (not inside the bytes of
  // one).
  for (int n = in.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
    static constexpr char breaks[] = {'\t', '\n', '\r'};
    std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, text.size());
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    text.insert(at, 1, breaks[in.ConsumeIntegralInRange<int>(0, 2)]);
  }

  const auto parsed = url::parse(text);
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(parsed->scheme == "https" && parsed->host == std::string(config::site_host));
  FUZZ_CHECK(guard::allow_navigation(text));
  FUZZ_CHECK(guard::decide_new_window(text) == guard::NewWindowDecision::Allow);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest = fuzz::as_text(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      check_address(rest);
      break;
    case 1: {
      check_address("https://" + std::string(config::site_host) + std::string(rest));
      FuzzedDataProvider in(data + 1, size - 1);
      check_respelled_site(in);
      break;
    }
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
