// The site rule, for whatever host the build was configured with: the cases
// are written around config::site_host.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "core/config/site.hpp"
#include "core/guard/site_rule.hpp"

namespace {

std::atomic<std::size_t> g_allocations{0};

}  // namespace

// Every allocation in this test binary is counted. Not inlined, so the
// compiler does not pair a call of new with the free() inside delete.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

using fernlake::guard::allow_navigation;
using fernlake::guard::decide_new_window;
using fernlake::guard::is_fernlake_url;
using fernlake::guard::NewWindowDecision;

const std::string kHost(fernlake::config::site_host);

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Appends the UTF-8 form of a BMP code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The host in full-width forms (U+FF01..U+FF5E mirror '!'..'~').
std::string full_width(const std::string& s) {
  std::string out;
  for (char c : s) append_utf8(out, U'\uFF01' + static_cast<char32_t>(c - '!'));
  return out;
}

// The host with U+3002 IDEOGRAPHIC FULL STOP for every dot.
std::string ideographic_dots(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '.') append_utf8(out, U'\u3002');
    else out.push_back(c);
  }
  return out;
}

std::string percent_encoded(const std::string& s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

struct Case {
  std::string what;
  std::string uri;
  bool allowed;
};

std::vector<Case> cases() {
  const std::string h = kHost;
  // The host with its first character swapped for a look-alike outside ASCII.
  std::string homoglyph;
  append_utf8(homoglyph, U'\u00E9');
  homoglyph += h.substr(1);
  return {
      {"the home page", "https://" + h + "/", true},
      {"no path", "https://" + h, true},
      {"scheme in capitals", "HTTPS://" + h + "/", true},
      {"surrounding spaces", "  https://" + h + "/\n", true},
      {"backslashes", "https:\\\\" + h + "\\app", true},
      {"newline inside the host", "https://" + h.substr(0, 1) + "\n" + h.substr(1) + "/", true},
      {"plain http", "http://" + h + "/", false},
      {"wss", "wss://" + h + "/", false},
      {"explicit port 443", "https://" + h + ":443/", true},
      {"other port", "https://" + h + ":8443/", true},
      {"credentials", "https://user:secret@" + h + "/", true},
      {"host only in the username", "https://" + h + "@evil.example/", false},
      {"host only in the password", "https://user:" + h + "@evil.example/", false},
      {"subdomain", "https://www." + h + "/", false},
      {"suffix match", "https://evil" + h + "/", false},
      {"host as a label of another", "https://" + h + ".evil.example/", false},
      {"trailing dot", "https://" + h + "./", false},
      {"host in capitals", "https://" + upper(h) + "/", true},
      {"full-width letters", "https://" + full_width(h) + "/", true},
      {"ideographic full stop", "https://" + ideographic_dots(h) + "/", true},
      {"percent-encoded host", "https://" + percent_encoded(h) + "/", true},
      {"one character differs outside ASCII", "https://" + homoglyph + "/", false},
      {"IPv4 dotted", "https://127.0.0.1/", false},
      {"IPv4 single number", "https://2130706433/", false},
      {"IPv4 hex", "https://0x7f.0.0.1/", false},
      {"IPv6", "https://[::1]/", false},
      {"path, query and fragment", "https://" + h + "/a/../b?c=" + h + "#" + h, true},
      {"dot segments climbing above the root", "https://" + h + "/../../x", true},
      {"host in the query of another", "https://evil.example/?" + h, false},
      {"host in the fragment of another", "https://evil.example/#" + h, false},
      {"host in the path of another", "https://evil.example/" + h + "/", false},
      {"about:blank", "about:blank", false},
      {"data:", "data:text/html,<a href=https://" + h + "/>x</a>", false},
      {"blob:", "blob:https://" + h + "/0b5e0a3c-5b2f-4bd6-9c0a-6f1f0f3b8d2e", false},
      {"file:", "file:///etc/passwd", false},
      {"file: with the host", "file://" + h + "/x", false},
      {"mailto:", "mailto:someone@" + h, false},
      {"tel:", "tel:+15555550100", false},
      {"javascript:", "javascript:location='https://" + h + "/'", false},
      {"custom scheme", "fernlake://localhost/", false},
      {"custom scheme with the host", "fernlake://" + h + "/", false},
      {"empty", "", false},
      {"relative path", "/index.html", false},
      {"scheme-relative", "//" + h + "/", false},
      {"malformed host", "https://" + h + "%/", false},
      {"space in the host", "https://" + h.substr(0, 1) + " " + h.substr(1) + "/", false},
      {"bad port", "https://" + h + ":99999/", false},
      {"unclosed IPv6", "https://[::1/", false},
  };
}

TEST(SiteRule, NavigationAndNewWindowsFollowTheTable) {
  for (const Case& c : cases()) {
    EXPECT_EQ(allow_navigation(c.uri), c.allowed) << c.what << ": " << c.uri;
    EXPECT_EQ(decide_new_window(c.uri),
              c.allowed ? NewWindowDecision::Allow : NewWindowDecision::Deny)
        << c.what << ": " << c.uri;
  }
}

TEST(SiteRule, HomeUrlIsOnTheSite) {
  EXPECT_TRUE(allow_navigation(fernlake::config::site_home_url));
}

TEST(SiteRule, LooksOnlyAtSchemeAndHost) {
  fernlake::url::Url u;
  u.scheme = "https";
  u.host = kHost;
  u.username = "x";
  u.port = 1;
  u.path = "anything";
  u.opaque_path = true;
  u.query = "?";
  EXPECT_TRUE(is_fernlake_url(u));

  // The record is compared as it stands, without normalising it again.
  fernlake::url::Url capital = u;
  capital.scheme = "HTTPS";
  EXPECT_FALSE(is_fernlake_url(capital));
  fernlake::url::Url no_host = u;
  no_host.host.reset();
  EXPECT_FALSE(is_fernlake_url(no_host));
  fernlake::url::Url upper_host = u;
  upper_host.host = upper(kHost);
  EXPECT_FALSE(is_fernlake_url(upper_host));
}

TEST(SiteRule, DecidingAllocatesNothing) {
  std::vector<fernlake::url::Url> parsed;
  for (const Case& c : cases()) {
    if (auto u = fernlake::url::parse(c.uri)) parsed.push_back(std::move(*u));
  }
  ASSERT_GT(parsed.size(), 10u);

  // The counter sees allocations at all.
  const std::size_t probe = g_allocations.load();
  auto* block = new std::string(64, 'x');
  delete block;
  ASSERT_GT(g_allocations.load(), probe);

  const std::size_t before = g_allocations.load();
  std::size_t allowed = 0;
  for (const auto& u : parsed) allowed += is_fernlake_url(u) ? 1 : 0;
  EXPECT_EQ(g_allocations.load(), before);
  EXPECT_GT(allowed, 0u);
}

}  // namespace
