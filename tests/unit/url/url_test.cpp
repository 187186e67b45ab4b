// What the conformance data cannot show: which error a failure reports,
// input bytes that are not well-formed UTF-8, and the entry points other
// than parse().
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/url/url.hpp"

namespace {

TEST(UrlParse, FailuresReportTheirCause) {
  struct Case {
    std::string input;
    std::string_view text;  // printed after "valid Fernlake URL: "
  };
  const std::vector<Case> cases = {
      {"", "relative URL without a base"},
      {"/just/a/path", "relative URL without a base"},
      {"https://", "missing host"},
      {"https://user@/", "missing host"},
      {"https://:443/", "missing host"},
      {"https://exa<mple.com/", "invalid domain character"},
      {"https://exa%2fmple.com/", "invalid domain character"},
      {"foo://a b/", "invalid host character"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://0x100000000/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1::2::3]/", "invalid IPv6 address"},
      {"https://host:12a/", "invalid port number"},
      {"https://host:65536/", "port number out of range"},
      {"https://\u200D.example/", "IDNA processing failed"},
      {"https://xn--a.\u00DF/", "IDNA processing failed"},
  };
  for (const auto& c : cases) {
    const auto r = fernlake::url::parse(c.input);
    ASSERT_FALSE(r) << c.input << " parsed as " << r->href();
    EXPECT_EQ(r.error().text(), c.text) << c.input;
  }
}

TEST(UrlParse, IllFormedUtf8ReadsAsReplacementCharacters) {
  // Each maximal ill-formed subsequence becomes one U+FFFD (%EF%BF%BD).
  const auto r = fernlake::url::parse("https://h/\xFF?\xE2\x82#\xF0\x80\x80");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, "/%EF%BF%BD");
  EXPECT_EQ(r->query, "%EF%BF%BD");
  EXPECT_EQ(r->fragment, "%EF%BF%BD%EF%BF%BD%EF%BF%BD");

  // In a host, U+FFFD is disallowed, raw or percent-encoded.
  for (const char* input : {"https://a\xFF.com/", "https://a%FF.com/", "https://a%C3.com/"}) {
    const auto h = fernlake::url::parse(input);
    ASSERT_FALSE(h) << input;
    EXPECT_EQ(h.error().text(), "IDNA processing failed") << input;
  }
}

TEST(UrlParse, PathListAndHref) {
  const auto list = fernlake::url::parse("https://h/a//b/");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->path_segments(), (std::vector<std::string_view>{"a", "", "b", ""}));
  EXPECT_FALSE(list->opaque_path);

  const auto special_empty = fernlake::url::parse("https://h");
  ASSERT_TRUE(special_empty);
  EXPECT_EQ(special_empty->path_segments(), (std::vector<std::string_view>{""}));

  const auto non_special_empty = fernlake::url::parse("foo://h");
  ASSERT_TRUE(non_special_empty);
  EXPECT_TRUE(non_special_empty->path_segments().empty());

  const auto opaque = fernlake::url::parse("mailto:a@b.c?subject=x");
  ASSERT_TRUE(opaque);
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_FALSE(opaque->host);
  EXPECT_EQ(opaque->path, "a@b.c");
  EXPECT_TRUE(opaque->path_segments().empty());
  EXPECT_EQ(opaque->href(), "mailto:a@b.c?subject=x");

  // A host-less path starting with an empty segment keeps "/." so that the
  // serialisation parses back to the same URL.
  const auto dot = fernlake::url::parse("web+demo:/.//not-a-host/");
  ASSERT_TRUE(dot);
  EXPECT_EQ(dot->path, "//not-a-host/");
  EXPECT_EQ(dot->href(), "web+demo:/.//not-a-host/");
  const auto again = fernlake::url::parse(dot->href());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *dot);
}

TEST(UrlHost, DomainToAscii) {
  EXPECT_EQ(fernlake::url::domain_to_ascii("B\u00FCcher.DE"), "xn--bcher-kva.de");
  EXPECT_EQ(fernlake::url::domain_to_ascii("EXAMPLE.com"), "example.com");
  // ASCII input is only lowercased, even an "xn--" label that is not valid
  // Punycode; mixed with a non-ASCII label it goes through UTS #46 and fails.
  EXPECT_EQ(fernlake::url::domain_to_ascii("XN--a.example"), "xn--a.example");
  EXPECT_FALSE(fernlake::url::domain_to_ascii("xn--a.\u00E9xample"));
  EXPECT_FALSE(fernlake::url::domain_to_ascii("a<b"));
  EXPECT_FALSE(fernlake::url::domain_to_ascii("\u00AD"));  // maps to nothing
}

TEST(UrlHost, ParseHost) {
  EXPECT_EQ(fernlake::url::parse_host("[0:0:0:0:0:0:0:1]"), "[::1]");
  EXPECT_EQ(fernlake::url::parse_host("[1:0:0:2:0:0:0:3]"), "[1:0:0:2::3]");
  EXPECT_EQ(fernlake::url::parse_host("0x7f.1"), "127.0.0.1");
  EXPECT_EQ(fernlake::url::parse_host("%66oo.EXAMPLE"), "foo.example");
  EXPECT_EQ(fernlake::url::parse_host("a%20b", /*is_opaque=*/true), "a%20b");
  EXPECT_FALSE(fernlake::url::parse_host("a b", /*is_opaque=*/true));
}

}  // namespace
