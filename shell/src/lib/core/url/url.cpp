#include "core/url/url.hpp"

#include <cstddef>

#include "core/url/encoding.hpp"
#include "core/url/host.hpp"

namespace fernlake::url {

// ---- schemes --------------------------------------------------------------------

namespace {

bool is_special_scheme(std::string_view s) noexcept {
  switch (s.size()) {
    case 2: return s == "ws";
    case 3: return s == "wss" || s == "ftp";
    case 4: return s == "http" || s == "file";
    case 5: return s == "https";
    default: return false;
  }
}

}  // namespace

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool Url::special() const noexcept { return is_special_scheme(scheme); }

std::vector<std::string_view> Url::path_segments() const {
  std::vector<std::string_view> segments;
  if (opaque_path || path.empty()) return segments;
  std::string_view rest(path);
  rest.remove_prefix(1);  // each segment is stored after a '/'
  while (true) {
    const std::size_t slash = rest.find('/');
    segments.push_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return segments;
}

std::string Url::host_and_port() const {
  if (!host) return {};
  std::string out = *host;
  if (port) {
    out.push_back(':');
    out += std::to_string(*port);
  }
  return out;
}

std::string Url::href() const {
  std::string out;
  out.reserve(scheme.size() + 3 + username.size() + password.size() + (host ? host->size() : 0) +
              8 + path.size() + (query ? query->size() + 1 : 0) +
              (fragment ? fragment->size() + 1 : 0));
  out += scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (includes_credentials()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path[0] == '/' && path[1] == '/') {
    // Without "/." a path starting with an empty segment would read back as
    // an authority.
    out += "/.";
  }
  out += path;
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

// ---- the basic URL parser -----------------------------------------------------

namespace {

using detail::ascii_lower;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;
using detail::kHostMissing;
using detail::kInvalidPort;
using detail::kMissingScheme;
using detail::kPortOutOfRange;

constexpr int kEof = -1;

// The basic URL parser's states, named as in the URL Standard. Several of
// them consume a whole run of input at once (an authority, a host, a path
// segment, a query) instead of one code point per turn.
enum class State : std::uint8_t {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// A Windows drive letter: an ASCII alpha followed by ':' or '|'.
bool is_windows_drive_letter(std::string_view s) noexcept {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool starts_with_windows_drive_letter(std::string_view s) noexcept {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// A serialised path whose first segment is a normalized Windows drive
// letter ("/C:" or "/C:/...").
bool first_segment_is_normalized_drive_letter(std::string_view path) noexcept {
  return path.size() >= 3 && path[0] == '/' && is_ascii_alpha(path[1]) && path[2] == ':' &&
         (path.size() == 3 || path[3] == '/');
}

bool is_dot_2e(std::string_view s) noexcept {
  return s.size() == 3 && s[0] == '%' && s[1] == '2' && (s[2] == 'e' || s[2] == 'E');
}

bool is_single_dot_segment(std::string_view s) noexcept { return s == "." || is_dot_2e(s); }

bool is_double_dot_segment(std::string_view s) noexcept {
  switch (s.size()) {
    case 2: return s == "..";
    case 4: return (s[0] == '.' && is_dot_2e(s.substr(1))) ||
                   (s[3] == '.' && is_dot_2e(s.substr(0, 3)));
    case 6: return is_dot_2e(s.substr(0, 3)) && is_dot_2e(s.substr(3));
    default: return false;
  }
}

class Parser {
 public:
  // Builds the URL in `out`, which the caller has default-constructed.
  Parser(std::string_view input, const Url* base, Url& out)
      : in_(input), base_(base), url_(out) {}

  std::expected<void, Error> run();

 private:
  int at(std::ptrdiff_t i) const noexcept {
    return i >= 0 && i < size() ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
                                : kEof;
  }
  std::ptrdiff_t size() const noexcept { return static_cast<std::ptrdiff_t>(in_.size()); }
  std::string_view rest() const noexcept {
    return p_ >= size() ? std::string_view{} : in_.substr(static_cast<std::size_t>(p_));
  }
  bool is_slash(int c) const noexcept { return c == '/' || (special_ && c == '\\'); }
  // Ends an authority, host or port: EOF, '/', '?', '#', and '\' if special.
  bool ends_authority(int c) const noexcept {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }
  void set_scheme(std::string_view scheme) {
    url_.scheme.assign(scheme);
    scheme_set();
  }
  void scheme_set() noexcept {
    special_ = is_special_scheme(url_.scheme);
    file_ = url_.scheme == "file";
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  void open_segment() {
    seg_start_ = url_.path.size();
    url_.path.push_back('/');
    segment_open_ = true;
  }
  void shorten_path();

  std::string_view in_;
  const Url* base_;
  Url& url_;
  bool special_ = false;
  bool file_ = false;
  std::ptrdiff_t p_ = 0;
  // The path segment being built is appended to url_.path directly, after a
  // '/' at seg_start_, so no separate buffer is needed.
  bool segment_open_ = false;
  std::size_t seg_start_ = 0;
  // Where the authority found by the authority state ends.
  std::ptrdiff_t authority_end_ = 0;
};

// "Shorten a URL's path".
void Parser::shorten_path() {
  std::string& path = url_.path;
  if (file_ && path.size() == 3 && first_segment_is_normalized_drive_letter(path)) return;
  const std::size_t slash = path.rfind('/');
  if (slash != std::string::npos) path.resize(slash);
}

std::expected<void, Error> Parser::run() {
  State state = State::SchemeStart;
  for (;;) {
    const int c = at(p_);
    switch (state) {
      case State::SchemeStart: {
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          state = State::Scheme;
          --p_;
        } else {
          state = State::NoScheme;
          --p_;
        }
        break;
      }

      case State::Scheme: {
        // Scan the whole scheme at once; it must end in ':' to be one.
        std::ptrdiff_t i = p_;
        while (i < size()) {
          const char ch = in_[static_cast<std::size_t>(i)];
          if (!(detail::is_ascii_alpha(ch) || is_ascii_digit(ch) || ch == '+' || ch == '-' ||
                ch == '.')) {
            break;
          }
          ++i;
        }
        if (at(i) != ':') {
          // Not a scheme after all: start over in the no scheme state.
          state = State::NoScheme;
          p_ = -1;
          break;
        }
        url_.scheme.resize(static_cast<std::size_t>(i));
        {
          char* const dst = url_.scheme.data();
          const char* const src = in_.data();
          for (std::ptrdiff_t k = 0; k < i; ++k) dst[k] = ascii_lower(src[k]);
        }
        scheme_set();
        p_ = i;  // at the ':'
        if (file_) {
          state = State::File;
        } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
          state = State::SpecialRelativeOrAuthority;
        } else if (special_) {
          state = State::SpecialAuthoritySlashes;
        } else if (at(p_ + 1) == '/') {
          state = State::PathOrAuthority;
          ++p_;
        } else {
          url_.opaque_path = true;
          state = State::OpaquePath;
        }
        break;
      }

      case State::NoScheme: {
        if (base_ == nullptr || (base_->opaque_path && c != '#')) {
          return fail(kMissingScheme);
        }
        if (base_->opaque_path && c == '#') {
          set_scheme(base_->scheme);
          url_.path = base_->path;
          url_.opaque_path = true;
          url_.query = base_->query;
          url_.fragment.emplace();
          state = State::Fragment;
        } else if (base_->scheme != "file") {
          state = State::Relative;
          --p_;
        } else {
          state = State::File;
          --p_;
        }
        break;
      }

      case State::SpecialRelativeOrAuthority: {
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p_;
        } else {
          state = State::Relative;
          --p_;
        }
        break;
      }

      case State::PathOrAuthority: {
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p_;
        }
        break;
      }

      case State::Relative: {
        set_scheme(base_->scheme);
        if (is_slash(c)) {
          state = State::RelativeSlash;
        } else {
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path();
            state = State::Path;
            --p_;
          }
        }
        break;
      }

      case State::RelativeSlash: {
        if (special_ && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          copy_authority_from_base();
          state = State::Path;
          --p_;
        }
        break;
      }

      case State::SpecialAuthoritySlashes: {
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && at(p_ + 1) == '/') {
          ++p_;
        } else {
          --p_;
        }
        break;
      }

      case State::SpecialAuthorityIgnoreSlashes: {
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p_;
        }
        break;
      }

      case State::Authority: {
        // The authority runs to the first terminator; credentials end at its
        // last '@'. Earlier '@'s belong to the credentials and are encoded.
        const detail::ByteClass& stop =
            special_ ? detail::kSpecialAuthorityEnd : detail::kAuthorityEnd;
        std::ptrdiff_t end = p_;
        while (end < size() && !stop[static_cast<unsigned char>(in_[static_cast<std::size_t>(end)])]) {
          ++end;
        }
        authority_end_ = end;
        const std::string_view authority =
            in_.substr(static_cast<std::size_t>(p_), static_cast<std::size_t>(end - p_));
        const std::size_t at_sign = authority.rfind('@');
        std::ptrdiff_t host_start = p_;
        if (at_sign != std::string_view::npos) {
          const std::string_view userinfo = authority.substr(0, at_sign);
          const std::size_t colon = userinfo.find(':');
          detail::percent_encode_append(url_.username, userinfo.substr(0, colon),
                                        detail::kUserinfoSet);
          if (colon != std::string_view::npos) {
            detail::percent_encode_append(url_.password, userinfo.substr(colon + 1),
                                          detail::kUserinfoSet);
          }
          host_start = p_ + static_cast<std::ptrdiff_t>(at_sign) + 1;
          if (host_start == end) return fail(kHostMissing);
        }
        p_ = host_start - 1;
        state = State::Host;
        break;
      }

      case State::Host: {
        // The hostname state: up to a ':' outside brackets or the end of the
        // authority.
        const std::string_view authority = in_.substr(
            static_cast<std::size_t>(p_), static_cast<std::size_t>(authority_end_ - p_));
        std::size_t colon = std::string_view::npos;
        if (authority.find('[') == std::string_view::npos) {
          colon = authority.find(':');
        } else {
          bool inside_brackets = false;
          for (std::size_t k = 0; k < authority.size() && colon == std::string_view::npos; ++k) {
            const char ch = authority[k];
            if (ch == '[') inside_brackets = true;
            else if (ch == ']') inside_brackets = false;
            else if (ch == ':' && !inside_brackets) colon = k;
          }
        }
        const std::string_view buffer = authority.substr(0, colon);
        const std::ptrdiff_t i = p_ + static_cast<std::ptrdiff_t>(buffer.size());
        const bool port_follows = at(i) == ':';
        if (buffer.empty() && (port_follows || special_)) return fail(kHostMissing);
        url_.host.emplace();
        if (auto r = detail::parse_host_into(buffer, !special_, *url_.host); !r) {
          return std::unexpected(r.error());
        }
        if (port_follows) {
          state = State::Port;
          p_ = i;
        } else {
          state = State::PathStart;
          p_ = i - 1;
        }
        break;
      }

      case State::Port: {
        std::ptrdiff_t i = p_;
        std::uint32_t value = 0;
        for (; i < size() && is_ascii_digit(in_[static_cast<std::size_t>(i)]); ++i) {
          value = value * 10 + static_cast<std::uint32_t>(in_[static_cast<std::size_t>(i)] - '0');
          if (value > 65535) return fail(kPortOutOfRange);
        }
        if (!ends_authority(at(i))) return fail(kInvalidPort);
        if (i > p_) {
          const auto port = static_cast<std::uint16_t>(value);
          if (default_port(url_.scheme) == port) {
            url_.port.reset();
          } else {
            url_.port = port;
          }
        }
        state = State::PathStart;
        p_ = i - 1;
        break;
      }

      case State::File: {
        if (!file_) set_scheme("file");
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(rest())) {
              shorten_path();
            } else {
              url_.path.clear();
            }
            state = State::Path;
            --p_;
          }
        } else {
          state = State::Path;
          --p_;
        }
        break;
      }

      case State::FileSlash: {
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(rest()) &&
                first_segment_is_normalized_drive_letter(base_->path)) {
              url_.path.assign(base_->path, 0, 3);
            }
          }
          state = State::Path;
          --p_;
        }
        break;
      }

      case State::FileHost: {
        std::ptrdiff_t i = p_;
        for (;; ++i) {
          const int ch = at(i);
          if (ch == kEof || ch == '/' || ch == '\\' || ch == '?' || ch == '#') break;
        }
        const std::string_view buffer =
            in_.substr(static_cast<std::size_t>(p_), static_cast<std::size_t>(i - p_));
        if (is_windows_drive_letter(buffer)) {
          // "file://C:/" names a drive, not a host: the buffer becomes the
          // first path segment.
          open_segment();
          url_.path += buffer;
          state = State::Path;
        } else if (buffer.empty()) {
          url_.host.emplace();
          state = State::PathStart;
        } else {
          url_.host.emplace();
          if (auto r = detail::parse_host_into(buffer, false, *url_.host); !r) {
            return std::unexpected(r.error());
          }
          if (*url_.host == "localhost") url_.host->clear();
          state = State::PathStart;
        }
        p_ = i - 1;
        break;
      }

      case State::PathStart: {
        if (special_) {
          state = State::Path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p_;
        }
        break;
      }

      case State::Path: {
        const bool slash = is_slash(c);
        if (c == kEof || slash || c == '?' || c == '#') {
          if (!segment_open_) open_segment();
          const std::string_view segment = std::string_view(url_.path).substr(seg_start_ + 1);
          if (is_double_dot_segment(segment)) {
            url_.path.resize(seg_start_);
            shorten_path();
            if (!slash) url_.path.push_back('/');
          } else if (is_single_dot_segment(segment)) {
            url_.path.resize(seg_start_);
            if (!slash) url_.path.push_back('/');
          } else if (file_ && seg_start_ == 0 && is_windows_drive_letter(segment)) {
            url_.path[2] = ':';  // "C|" is written "C:"
          }
          segment_open_ = false;
          if (c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          if (!segment_open_) open_segment();
          // Encode the run up to the next segment end in one go.
          const detail::ByteClass& stop =
              special_ ? detail::kSpecialSegmentEnd : detail::kSegmentEnd;
          std::ptrdiff_t i = p_;
          while (i < size() && !stop[static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])]) {
            ++i;
          }
          detail::percent_encode_append(
              url_.path,
              in_.substr(static_cast<std::size_t>(p_), static_cast<std::size_t>(i - p_)),
              detail::kPathSet);
          p_ = i - 1;
        }
        break;
      }

      case State::OpaquePath: {
        std::ptrdiff_t i = p_;
        for (;; ++i) {
          const int ch = at(i);
          if (ch == kEof || ch == '?' || ch == '#') break;
        }
        detail::percent_encode_append(
            url_.path, in_.substr(static_cast<std::size_t>(p_), static_cast<std::size_t>(i - p_)),
            detail::kC0ControlSet);
        if (i < size()) {
          // A space right before '?' or '#' is encoded so that it survives
          // trimming when the URL is parsed again.
          if (i > p_ && in_[static_cast<std::size_t>(i - 1)] == ' ') {
            url_.path.pop_back();
            url_.path += "%20";
          }
          if (in_[static_cast<std::size_t>(i)] == '?') {
            url_.query.emplace();
            state = State::Query;
          } else {
            url_.fragment.emplace();
            state = State::Fragment;
          }
        }
        p_ = i;
        break;
      }

      case State::Query: {
        std::size_t end = p_ < size() ? in_.find('#', static_cast<std::size_t>(p_))
                                      : std::string_view::npos;
        if (end == std::string_view::npos) end = in_.size();
        const std::size_t from = p_ < size() ? static_cast<std::size_t>(p_) : in_.size();
        detail::percent_encode_append(*url_.query, in_.substr(from, end - from),
                                      special_ ? detail::kSpecialQuerySet : detail::kQuerySet);
        p_ = static_cast<std::ptrdiff_t>(end);
        if (end < in_.size()) {
          url_.fragment.emplace();
          state = State::Fragment;
        }
        break;
      }

      case State::Fragment: {
        if (p_ < size()) {
          detail::percent_encode_append(*url_.fragment, in_.substr(static_cast<std::size_t>(p_)),
                                        detail::kFragmentSet);
        }
        p_ = size();
        break;
      }
    }
    // A run that leaves the pointer at EOF is the last; a state that steps
    // back from EOF (--p_) gets one more run there.
    if (p_ >= size()) break;
    ++p_;
  }
  return {};
}

}  // namespace

std::expected<Url, Error> parse(std::string_view input, const Url* base) {
  // Strip leading and trailing C0 controls and spaces.
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  input = input.substr(begin, end - begin);

  // Remove ASCII tabs and newlines, and repair ill-formed UTF-8; both are
  // rare, so one pass looks for them and the copy is only made when needed.
  bool has_tab_or_newline = false;
  bool has_non_ascii = false;
  for (char c : input) {
    const auto b = static_cast<unsigned char>(c);
    has_tab_or_newline |= b == '\t' || b == '\n' || b == '\r';
    has_non_ascii |= b >= 0x80;
  }
  std::string cleaned;
  if (has_tab_or_newline) {
    cleaned.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
    }
    input = cleaned;
  }
  if (has_non_ascii && detail::valid_utf8_prefix(input) != input.size()) {
    std::string repaired;
    detail::append_utf8_repaired(repaired, input);
    cleaned = std::move(repaired);
    input = cleaned;
  }
  // Built in place, so the record is never moved.
  std::expected<Url, Error> result;
  if (auto r = Parser(input, base, *result).run(); !r) result = std::unexpected(r.error());
  return result;
}

}  // namespace fernlake::url
