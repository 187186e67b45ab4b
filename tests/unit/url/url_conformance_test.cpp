// The URL parser against the web-platform-tests data: urltestdata.json
// (every case, with its base) and toascii.json (each input as the host of
// "https://<input>/x").
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/url/url.hpp"

namespace {

using fernlake::url::parse;
using fernlake::url::Url;
using nlohmann::json;

// Missing data fails the test: the data is part of the repository.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int hex4(std::string_view s) {
  int v = 0;
  for (char c : s) {
    v *= 16;
    if (c >= '0' && c <= '9') v += c - '0';
    else if (c >= 'a' && c <= 'f') v += c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v += c - 'A' + 10;
    else return -1;
  }
  return v;
}

// The data feeds a parser that takes scalar values, so the lone surrogates it
// spells as \uD800-style escapes stand for U+FFFD, as they do when a browser
// converts the string. The JSON reader would reject them outright.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    if (text[i + 1] != 'u' || i + 6 > text.size()) {
      out.append(text, i, 2);  // some other escape, "\\" included
      ++i;
      continue;
    }
    const int unit = hex4(std::string_view(text).substr(i + 2, 4));
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 12 <= text.size() && text.compare(i + 6, 2, "\\u") == 0) {
      const int next = hex4(std::string_view(text).substr(i + 8, 4));
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(text, i, 12);  // a proper pair
        i += 11;
        continue;
      }
    }
    if (high || low) {
      out += "\\uFFFD";
    } else {
      out.append(text, i, 6);
    }
    i += 5;
  }
  return out;
}

json load(const char* path) { return json::parse(replace_lone_surrogates(read_file(path))); }

// What the URL object's getters return, built from our record.
std::string search_of(const Url& u) { return u.query && !u.query->empty() ? "?" + *u.query : ""; }
std::string hash_of(const Url& u) {
  return u.fragment && !u.fragment->empty() ? "#" + *u.fragment : "";
}
std::string port_of(const Url& u) { return u.port ? std::to_string(*u.port) : ""; }

TEST(UrlConformance, UrlTestData) {
  const std::string path = FERNLAKE_URLTESTDATA_JSON;
  const json cases = load(path.c_str());
  int checked = 0;
  for (const json& t : cases) {
    if (!t.is_object()) continue;  // comments
    const std::string input = t.at("input");
    ++checked;
    const json& base_text = t.at("base");
    const std::string where =
        "input " + json(input).dump() + " base " + base_text.dump();

    const bool want_failure = t.value("failure", false);
    std::optional<Url> base;
    if (!base_text.is_null()) {
      auto b = parse(base_text.get<std::string>());
      if (!b) {
        // A base that does not parse makes the whole case a failure.
        if (!want_failure) ADD_FAILURE() << where << ": base failed to parse";
        continue;
      }
      base = std::move(*b);
    }
    const auto result = parse(input, base ? &*base : nullptr);

    if (want_failure) {
      if (result) ADD_FAILURE() << where << ": parsed as " << result->href() << ", expected failure";
      continue;
    }
    if (!result) {
      ADD_FAILURE() << where << ": failed (" << result.error().text() << "), expected "
                    << t.at("href").get<std::string>();
      continue;
    }
    const Url& u = *result;
    std::string diffs;
    auto check = [&](const char* field, const std::string& got) {
      const std::string want = t.at(field);
      if (got != want) diffs += std::string("\n  ") + field + ": got " + json(got).dump() +
                                ", want " + json(want).dump();
    };
    check("protocol", u.scheme + ":");
    check("hostname", u.host.value_or(""));
    check("host", u.host_and_port());
    check("port", port_of(u));
    check("username", u.username);
    check("password", u.password);
    check("pathname", u.path);
    check("search", search_of(u));
    check("hash", hash_of(u));
    check("href", u.href());
    if (!diffs.empty()) ADD_FAILURE() << where << diffs;
  }
  EXPECT_GT(checked, 0) << "no test objects in " << path;
}

// ICU's UTS #46 data follows the Unicode version ICU was built with. Unicode
// 16 changed these code points: U+1E9E now maps to U+00DF rather than "ss",
// U+180E and U+206B are ignored, and U+04C0, U+2183 and U+2F868 map to
// allowed characters instead of being disallowed. An ICU on Unicode 15 or
// older therefore disagrees on exactly these cases.
const std::set<std::string> kNeedsUnicode16 = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",        "\U0002F868.com",
    "\u2183.com",        "\u1E9E.com",        "\u1E9E.foo.com",
};

TEST(UrlConformance, ToAscii) {
  const std::string path = FERNLAKE_TOASCII_JSON;
  UVersionInfo unicode;
  u_getUnicodeVersion(unicode);
  const bool old_unicode = unicode[0] < 16;

  const json cases = load(path.c_str());
  int checked = 0;
  int skipped = 0;
  for (const json& t : cases) {
    if (!t.is_object()) continue;
    const std::string input = t.at("input");
    if (old_unicode && kNeedsUnicode16.contains(input)) {
      ++skipped;
      continue;
    }
    ++checked;
    const auto result = parse("https://" + input + "/x");
    const std::string where = "input " + json(input).dump();
    if (t.at("output").is_null()) {
      if (result) ADD_FAILURE() << where << ": host " << result->host.value_or("") << ", expected failure";
      continue;
    }
    const std::string want = t.at("output");
    if (!result) {
      ADD_FAILURE() << where << ": failed (" << result.error().text() << "), expected "
                    << want;
      continue;
    }
    EXPECT_EQ(result->host.value_or("<none>"), want) << where;
    EXPECT_EQ(result->href(), "https://" + want + "/x") << where;
  }
  EXPECT_GT(checked, 0);
  if (skipped > 0) {
    std::cout << "[ INFO     ] skipped " << skipped << " toascii cases that need Unicode 16 "
              << "IDNA data; ICU has Unicode " << int{unicode[0]} << "." << int{unicode[1]} << "\n";
  }
}

}  // namespace
