#include "core/webdata/download_name.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "core/text/ascii.hpp"
#include "core/url/encoding.hpp"
#include "core/url/url.hpp"

namespace fernlake::webdata {
namespace {

// Characters that are invisible in a name or change the order in which it
// is shown: "\u202Etxt.exe" reads as "exe.txt".
bool disguises(char32_t c) {
  return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f) || c == 0x061c || c == 0x200e ||
         c == 0x200f || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Decodes the sequence at text[i] of well-formed UTF-8; returns its length.
std::size_t decode(std::string_view text, std::size_t i, char32_t& c) {
  const auto b = static_cast<unsigned char>(text[i]);
  const std::size_t n = b < 0x80 ? 1 : b < 0xe0 ? 2 : b < 0xf0 ? 3 : 4;
  c = n == 1 ? b : b & (0x7f >> n);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
  return n;
}

bool is_data_url(std::string_view url) {
  constexpr std::string_view scheme = "data:";
  return text::equal_ignoring_ascii_case(url.substr(0, scheme.size()), scheme);
}

// The extension of the URL path's last segment: "/f/report.pdf" -> ".pdf".
std::string url_extension(std::string_view request_url) {
  auto url = url::parse(request_url);
  if (!url || url->opaque_path) return {};
  const auto segments = url->path_segments();
  if (segments.empty()) return {};
  return split_name(sanitize_file_name(url::detail::percent_decode(segments.back()))).extension;
}

// A name that dir / name keeps directly inside dir.
bool plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

NameParts split_name(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos) return {std::string(name), ""};
  return {std::string(name.substr(0, dot)), std::string(name.substr(dot))};
}

std::string sanitize_file_name(std::string_view name) {
  if (const auto slash = name.rfind('/'); slash != std::string_view::npos)
    name = name.substr(slash + 1);
  std::string valid;
  url::detail::append_utf8_repaired(valid, name);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    char32_t c;
    const std::size_t n = decode(valid, i, c);
    if (disguises(c)) out += '_';
    else out.append(valid, i, n);
    i += n;
  }
  const auto first = out.find_first_not_of(" .");
  if (first == std::string::npos) return {};
  out.erase(0, first);
  out.erase(out.find_last_not_of(' ') + 1);
  return out;
}

std::string download_file_name(std::string_view request_url, std::string_view suggested) {
  std::string name = sanitize_file_name(suggested);
  if (is_data_url(request_url)) {
    // A name taken from the URL's text is a piece of its payload or media
    // type, never a file name anybody chose.
    NameParts parts = split_name(name);
    if (parts.base.empty() || request_url.find(parts.base) != std::string_view::npos ||
        url::detail::percent_decode(request_url).find(parts.base) != std::string::npos)
      return "Unknown" + parts.extension;
    return name;
  }
  if (name.empty()) return "Unknown" + url_extension(request_url);
  return name;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80) --cut;
  return text.substr(0, cut);
}

std::optional<std::filesystem::path> choose_destination(
    const std::filesystem::path& dir, std::string_view file_name, std::size_t name_max,
    const std::function<Claim(const std::filesystem::path&)>& claim) {
  // An empty name, or one with a "/", would make the directory itself or a
  // path elsewhere the destination.
  if (!plain_name(file_name)) return std::nullopt;
  // Room kept in a shortened name for " (1)" up to " (999)", so that its
  // numbered variants keep the same base.
  constexpr std::size_t number_room = 6;
  const std::size_t longest_extension = name_max / 4;
  NameParts parts = split_name(file_name);
  if (file_name.size() > name_max) {
    if (parts.extension.size() > longest_extension) {
      // "a.b.<long>.pdf": the first dot starts no extension worth keeping.
      const auto last = file_name.rfind('.');
      if (file_name.size() - last <= longest_extension)
        parts = {std::string(file_name.substr(0, last)), std::string(file_name.substr(last))};
      else
        parts = {std::string(file_name), ""};
    }
    const std::size_t fixed = parts.extension.size() + number_room;
    parts.base = std::string(utf8_prefix(parts.base, name_max > fixed ? name_max - fixed : 0));
  }
  constexpr unsigned tries = 100000;
  std::string first;
  for (unsigned n = 0; n < tries; ++n) {
    const std::string number = n == 0 ? "" : " (" + std::to_string(n) + ")";
    std::string_view base = parts.base;
    std::string_view extension = parts.extension;
    if (base.size() + number.size() + extension.size() > name_max) {
      if (number.size() + extension.size() >= name_max) extension = {};
      if (number.size() >= name_max) return std::nullopt;
      base = utf8_prefix(base, name_max - number.size() - extension.size());
    }
    const std::string name = std::string(base) + number + std::string(extension);
    if (!plain_name(name)) return std::nullopt;
    // "x (1)" at the limit: its first numbered name, shortened to make room
    // for " (1)", is itself again, and that one is taken.
    if (n == 0) first = name;
    else if (name == first) continue;
    std::filesystem::path candidate = dir / name;
    switch (claim(candidate)) {
      case Claim::created: return candidate;
      case Claim::taken: break;
      case Claim::unusable: return std::nullopt;
    }
  }
  return std::nullopt;
}

std::expected<Reservation, Error> reserve_destination(const std::filesystem::path& dir,
                                                      std::string_view file_name,
                                                      std::string_view partial_suffix) {
  const long limit = ::pathconf(dir.empty() ? "." : dir.c_str(), _PC_NAME_MAX);
  std::size_t name_max = limit > 0 ? static_cast<std::size_t>(limit) : NAME_MAX;
  name_max = name_max > partial_suffix.size() ? name_max - partial_suffix.size() : 1;
  Reservation reservation;
  int error = 0;
  auto claim = [&](const std::filesystem::path& p) {
    if (!partial_suffix.empty()) {
      // Only the engine's own exclusive creation of the partial file is
      // safe; anything already there would be written through or fail.
      const std::string partial = p.string() + std::string(partial_suffix);
      struct stat st {};
      if (::lstat(partial.c_str(), &st) == 0) return Claim::taken;
      if (errno != ENOENT) {
        error = errno;
        return Claim::unusable;
      }
    }
    const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      error = errno;
      // Only EEXIST says the name is taken. ENOENT, EISDIR, EACCES,
      // ENAMETOOLONG and the rest say nothing of the next name's chances.
      return error == EEXIST ? Claim::taken : Claim::unusable;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (!known) error = errno;
    ::close(fd);
    if (!known) {
      ::unlink(p.c_str());
      return Claim::unusable;
    }
    reservation = {p, st.st_dev, st.st_ino};
    return Claim::created;
  };
  if (!choose_destination(dir, file_name, name_max, claim))
    return fail(error && error != EEXIST ? std::generic_category().message(error)
                                                    : std::string("no usable file name"));
  return reservation;
}

bool release_reservation(const Reservation& reservation) {
  struct stat st {};
  if (::lstat(reservation.path.c_str(), &st) != 0) return false;
  if (!S_ISREG(st.st_mode) || st.st_size != 0 || st.st_dev != reservation.device ||
      st.st_ino != reservation.inode)
    return false;
  return ::unlink(reservation.path.c_str()) == 0;
}

}  // namespace fernlake::webdata
