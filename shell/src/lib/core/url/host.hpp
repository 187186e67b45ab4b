// Host parsing pieces: IPv4, IPv6, opaque hosts and domains. Internal to the
// url folder; the public entry points are in url.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/url/url.hpp"

namespace fernlake::url::detail {

// Why a parse fails, one text per kind of failure.
inline constexpr char kMissingScheme[] = "relative URL without a base";
inline constexpr char kHostMissing[] = "missing host";
inline constexpr char kInvalidDomainCharacter[] = "invalid domain character";
inline constexpr char kInvalidHostCharacter[] = "invalid host character";
inline constexpr char kInvalidIpv4[] = "invalid IPv4 address";
inline constexpr char kInvalidIpv6[] = "invalid IPv6 address";
inline constexpr char kInvalidPort[] = "invalid port number";
inline constexpr char kPortOutOfRange[] = "port number out of range";
inline constexpr char kIdnaFailure[] = "IDNA processing failed";

using Ipv6Address = std::array<std::uint16_t, 8>;

// The host parser, writing the serialised host to `out` (which it clears).
std::expected<void, Error> parse_host_into(std::string_view input, bool is_opaque,
                                                std::string& out);

// The "ends in a number" checker.
bool ends_in_a_number(std::string_view domain) noexcept;

std::optional<std::uint32_t> parse_ipv4(std::string_view input) noexcept;
std::optional<Ipv6Address> parse_ipv6(std::string_view input) noexcept;

void serialize_ipv4(std::uint32_t address, std::string& out);
void serialize_ipv6(const Ipv6Address& address, std::string& out);

}  // namespace fernlake::url::detail
