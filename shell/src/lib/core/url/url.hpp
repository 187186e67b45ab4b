// URL parsing after the WHATWG URL Standard's basic URL parser.
//
// The parser takes UTF-8 text (ill-formed sequences count as U+FFFD) and
// returns a URL record whose fields are already in serialised form, so a
// component can be compared byte for byte without further normalisation.
// Validation errors that do not cause failure are not reported.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace fernlake::url {

struct Url {
  // User-provided so that value-initialisation (as in std::expected) does
  // not zero the whole record before constructing its members.
  Url() noexcept {}

  std::string scheme;  // lowercase, without the trailing ':'
  std::string username;
  std::string password;
  // Serialised host: an ASCII domain, dotted-decimal IPv4, bracketed IPv6,
  // an opaque host, or the empty host (e.g. "file:///x"). Absent for URLs
  // without an authority such as "mailto:x".
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;  // absent when it is the scheme's default
  // The path in its serialised form (what a "pathname" getter returns):
  // "/a/b" for the list ["a", "b"], "" for the empty list, or the opaque
  // path itself when opaque_path is set.
  std::string path;
  bool opaque_path = false;
  std::optional<std::string> query;     // without the leading '?'
  std::optional<std::string> fragment;  // without the leading '#'

  // http, https, ws, wss, ftp or file.
  [[nodiscard]] bool special() const noexcept;
  [[nodiscard]] bool includes_credentials() const noexcept {
    return !username.empty() || !password.empty();
  }
  // The path list; empty for an opaque path.
  [[nodiscard]] std::vector<std::string_view> path_segments() const;
  // host[:port], as a "host" getter returns it; empty without a host.
  [[nodiscard]] std::string host_and_port() const;
  // The URL serialiser, fragment included.
  [[nodiscard]] std::string href() const;

  friend bool operator==(const Url&, const Url&) = default;
};

// The basic URL parser without encoding override or state override.
[[nodiscard]] std::expected<Url, Error> parse(std::string_view input,
                                                   const Url* base = nullptr);

// The host parser: returns the serialised host. is_opaque selects the opaque
// host parser used by non-special schemes.
[[nodiscard]] std::expected<std::string, Error> parse_host(std::string_view input,
                                                                bool is_opaque = false);

// "domain to ASCII" with beStrict false, for an already percent-decoded
// domain in UTF-8.
[[nodiscard]] std::expected<std::string, Error> domain_to_ascii(std::string_view domain);

// Default port of a special scheme other than file.
[[nodiscard]] std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept;

}  // namespace fernlake::url
