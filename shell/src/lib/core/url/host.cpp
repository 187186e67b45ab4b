#include "core/url/host.hpp"

#include <unicode/uidna.h>

#include <climits>

#include "core/url/encoding.hpp"

namespace fernlake::url::detail {

namespace {


// Forbidden host code points: NUL, TAB, LF, CR, space, # / : < > ? @ [ \ ] ^ |
constexpr bool is_forbidden_host_byte(unsigned char b) noexcept {
  switch (b) {
    case 0x00: case 0x09: case 0x0A: case 0x0D: case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Forbidden domain code points add the C0 controls, '%' and DEL.
constexpr std::array<bool, 256> kForbiddenDomain = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 256; ++b) {
    t[b] = is_forbidden_host_byte(static_cast<unsigned char>(b)) || b <= 0x1F || b == '%' ||
           b == 0x7F;
  }
  return t;
}();

constexpr bool is_forbidden_domain_byte(unsigned char b) noexcept { return kForbiddenDomain[b]; }

// ---- IDNA -----------------------------------------------------------------

// UTS #46 ToASCII as "domain to ASCII" calls it with beStrict false:
// nontransitional, CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off.
class Idna {
 public:
  Idna() {
    UErrorCode status = U_ZERO_ERROR;
    handle_ = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                  UIDNA_NONTRANSITIONAL_TO_ASCII |
                                  UIDNA_NONTRANSITIONAL_TO_UNICODE,
                              &status);
    if (U_FAILURE(status)) handle_ = nullptr;
  }
  ~Idna() {
    if (handle_ != nullptr) uidna_close(handle_);
  }
  Idna(const Idna&) = delete;
  Idna& operator=(const Idna&) = delete;

  // ICU always reports these; they are errors only under CheckHyphens and
  // VerifyDnsLength, which beStrict false turns off.
  static constexpr std::uint32_t kIgnoredErrors =
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

  bool to_ascii(std::string_view domain, std::string& out) const {
    if (handle_ == nullptr || domain.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    char stack[256];
    char* dest = stack;
    std::string heap;
    int32_t capacity = sizeof stack;
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      const int32_t length =
          uidna_nameToASCII_UTF8(handle_, domain.data(), static_cast<int32_t>(domain.size()),
                                 dest, capacity, &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        heap.resize(static_cast<std::size_t>(length));
        dest = heap.data();
        capacity = length;
        continue;
      }
      if (U_FAILURE(status)) return false;
      if ((info.errors & ~kIgnoredErrors) != 0) return false;
      out.assign(dest, static_cast<std::size_t>(length));
      return true;
    }
    return false;
  }

 private:
  UIDNA* handle_ = nullptr;
};

const Idna& idna() {
  static const Idna instance;
  return instance;
}

// Domain to ASCII with beStrict false. An ASCII domain comes back lowercased
// whatever UTS #46 would say of it (an "xn--" label with invalid Punycode
// included); only forbidden domain code points reject it.
std::expected<void, Error> domain_to_ascii_into(std::string_view domain, std::string& out) {
  // One pass lowercases an ASCII domain and notes forbidden code points; a
  // non-ASCII byte sends the whole domain to UTS #46 instead. (A forbidden
  // ASCII code point is not final then: "<" followed by U+0338 composes to
  // U+226E, which is allowed.)
  out.resize(domain.size());
  // Plain pointers: a store through char* may alias anything, which would
  // make the compiler reload the string's fields on every byte.
  const char* const src = domain.data();
  const std::size_t n = domain.size();
  char* const dst = out.data();
  bool forbidden = false;
  bool ascii = true;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(src[i]);
    if (b >= 0x80) {
      ascii = false;
      break;
    }
    forbidden |= is_forbidden_domain_byte(b);
    dst[i] = ascii_lower(static_cast<char>(b));
  }
  if (ascii) {
    if (forbidden) return fail(kInvalidDomainCharacter);
    if (out.empty()) return fail(kIdnaFailure);
    return {};
  }
  if (!idna().to_ascii(domain, out)) {
    // ICU reads ill-formed UTF-8 as U+FFFD, which UTS #46 disallows, so such
    // bytes fail here as "UTF-8 decode without BOM" followed by ToASCII would.
    return fail(kIdnaFailure);
  }
  if (out.empty()) return fail(kIdnaFailure);
  for (char c : out) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) {
      return fail(kInvalidDomainCharacter);
    }
  }
  return {};
}

// ---- IPv4 -----------------------------------------------------------------

// Anything above this cannot be part of a valid address; saturating there
// keeps the arithmetic in range for arbitrarily long digit strings.
constexpr std::uint64_t kIpv4Saturate = std::uint64_t{1} << 33;

// The IPv4 number parser.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) noexcept {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16) {
      digit = hex_value(c);
    } else {
      digit = is_ascii_digit(c) ? c - '0' : -1;
      if (digit >= radix) digit = -1;
    }
    if (digit < 0) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    if (value > kIpv4Saturate) value = kIpv4Saturate;
  }
  return value;
}

}  // namespace

bool ends_in_a_number(std::string_view domain) noexcept {
  if (domain.empty()) return false;
  if (domain.back() == '.') domain.remove_suffix(1);
  // Most domains end in a letter that neither a decimal nor a "0x" number
  // can end in.
  if (!domain.empty() && !is_ascii_hex_digit(domain.back()) && domain.back() != 'x' &&
      domain.back() != 'X') {
    return false;
  }
  const std::size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) noexcept {
  // A trailing dot is tolerated ("1.2.3.4."), but only after a number.
  if (!input.empty() && input.back() == '.' && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = input.find('.', start);
    const std::string_view label = input.substr(start, dot == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : dot - start);
    if (count == 4) return std::nullopt;  // more than four numbers
    const auto n = parse_ipv4_number(label);
    if (!n) return std::nullopt;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t ipv4 = last;
  for (std::size_t i = 0; i + 1 < count; ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(ipv4);
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned octet = (address >> shift) & 0xFF;
    if (octet >= 100) out.push_back(static_cast<char>('0' + octet / 100));
    if (octet >= 10) out.push_back(static_cast<char>('0' + octet / 10 % 10));
    out.push_back(static_cast<char>('0' + octet % 10));
    if (shift != 0) out.push_back('.');
  }
}

// ---- IPv6 -----------------------------------------------------------------

std::optional<Ipv6Address> parse_ipv6(std::string_view input) noexcept {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const std::size_t n = input.size();
  auto at = [&](std::size_t i) { return i < n ? input[i] : '\0'; };
  const auto eof = [&] { return p >= n; };

  if (at(p) == ':' && !eof()) {
    if (at(p + 1) != ':' || p + 1 >= n) return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (!eof()) {
    if (piece_index == 8) return std::nullopt;
    if (input[p] == ':') {
      if (compress) return std::nullopt;  // a second "::"
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    while (length < 4 && !eof() && is_ascii_hex_digit(input[p])) {
      value = value * 16 + static_cast<unsigned>(hex_value(input[p]));
      ++p;
      ++length;
    }
    if (!eof() && input[p] == '.') {
      // An embedded IPv4 address fills the last two pieces.
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!eof()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (input[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (eof() || !is_ascii_digit(input[p])) return std::nullopt;
        while (!eof() && is_ascii_digit(input[p])) {
          const int number = input[p] - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return std::nullopt;  // leading zero
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (!eof() && input[p] == ':') {
      ++p;
      if (eof()) return std::nullopt;
    } else if (!eof()) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  // Compress the first longest run of two or more zero pieces.
  std::optional<std::size_t> compress;
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('[');
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out.append(i == 0 ? "::" : ":");
      ignore0 = true;
      continue;
    }
    const unsigned v = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (v >> shift) & 0xF;
      if (digit != 0 || started || shift == 0) {
        out.push_back(kHex[digit]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
  out.push_back(']');
}

// ---- host parser ------------------------------------------------------------

std::expected<void, Error> parse_host_into(std::string_view input, bool is_opaque,
                                                std::string& out) {
  out.clear();
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail(kInvalidIpv6);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return fail(kInvalidIpv6);
    serialize_ipv6(*address, out);
    return {};
  }

  if (is_opaque) {
    // The opaque-host parser.
    for (char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) {
        return fail(kInvalidHostCharacter);
      }
    }
    percent_encode_append(out, input, kC0ControlSet);
    return {};
  }

  // Callers never pass an empty domain for a special URL; treat it as a
  // missing host rather than asserting.
  if (input.empty()) return fail(kHostMissing);

  std::string decoded;
  std::string_view domain = input;
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }

  if (auto r = domain_to_ascii_into(domain, out); !r) return r;

  if (ends_in_a_number(out)) {
    const auto ipv4 = parse_ipv4(out);
    if (!ipv4) return fail(kInvalidIpv4);
    out.clear();
    serialize_ipv4(*ipv4, out);
  }
  return {};
}

}  // namespace fernlake::url::detail

namespace fernlake::url {

std::expected<std::string, Error> parse_host(std::string_view input, bool is_opaque) {
  std::string out;
  if (auto r = detail::parse_host_into(input, is_opaque, out); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

std::expected<std::string, Error> domain_to_ascii(std::string_view domain) {
  std::string out;
  if (auto r = detail::domain_to_ascii_into(domain, out); !r) return std::unexpected(r.error());
  return out;
}

}  // namespace fernlake::url
