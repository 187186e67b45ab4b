#include "core/origin/sniff.hpp"

#include <algorithm>
#include <array>

#include "core/text/ascii.hpp"

namespace fernlake::origin {
namespace {

using namespace std::literals;

// A byte pattern: where the mask byte is 0x00 the body byte is not
// compared. An empty mask compares every byte.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  std::string_view type;
  // Leading tab, line feed, form feed, carriage return and space bytes of
  // the body are passed over before comparing.
  bool skip_whitespace = false;
  // Letters compare without regard to ASCII case.
  bool ignore_case = false;
  // The pattern must be followed by a space or ">".
  bool tag_terminated = false;
};

constexpr Signature html(std::string_view tag) {
  return {tag, {}, "text/html", true, true, true};
}
constexpr Signature bytes(std::string_view pattern, std::string_view type) {
  return {pattern, {}, type};
}
constexpr Signature masked(std::string_view pattern, std::string_view mask,
                           std::string_view type) {
  return {pattern, mask, type};
}

// First match wins, in this order.
constexpr std::array kSignatures = {
    // HTML.
    html("<!DOCTYPE HTML"), html("<HTML"), html("<HEAD"), html("<SCRIPT"), html("<IFRAME"),
    html("<H1"), html("<DIV"), html("<FONT"), html("<TABLE"), html("<A"), html("<STYLE"),
    html("<TITLE"), html("<B"), html("<BODY"), html("<BR"), html("<P"), html("<!--"),
    // An XML declaration.
    Signature{"<?xml", {}, "text/xml", true},
    // Documents.
    bytes("%PDF-", "application/pdf"),
    bytes("%!PS-Adobe-", "application/postscript"),
    // Byte order marks: text of no particular kind.
    masked("\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"),
    masked("\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain"),
    masked("\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain"),
    // Images.
    bytes("\x00\x00\x01\x00"sv, "image/x-icon"),
    bytes("\x00\x00\x02\x00"sv, "image/x-icon"),
    bytes("BM", "image/bmp"),
    bytes("GIF87a", "image/gif"),
    bytes("GIF89a", "image/gif"),
    masked("RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv,
           "image/webp"),
    bytes("\x89PNG\r\n\x1A\n", "image/png"),
    bytes("\xFF\xD8\xFF", "image/jpeg"),
    // Audio and video.
    bytes(".snd", "audio/basic"),
    masked("FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/aiff"),
    bytes("ID3", "audio/mpeg"),
    bytes("OggS\x00"sv, "application/ogg"),
    bytes("MThd\x00\x00\x00\x06"sv, "audio/midi"),
    masked("RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "video/avi"),
    masked("RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv,
           "audio/wave"),
    // Fonts.
    masked(std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0LP",
                            36),
           std::string_view("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0"
                            "\xFF\xFF",
                            36),
           "application/vnd.ms-fontobject"),
    bytes("\x00\x01\x00\x00"sv, "font/ttf"),
    bytes("OTTO", "font/otf"),
    bytes("ttcf", "font/collection"),
    bytes("wOFF", "font/woff"),
    bytes("wOF2", "font/woff2"),
    // Archives.
    bytes("\x1F\x8B\x08", "application/x-gzip"),
    bytes("PK\x03\x04", "application/zip"),
    bytes("Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"),
    // A script's interpreter line.
    bytes("#!", "text/x-shellscript"),
};

constexpr bool well_formed(const Signature& s) {
  return !s.pattern.empty() && (s.mask.empty() || s.mask.size() == s.pattern.size());
}
static_assert(std::ranges::all_of(kSignatures, well_formed));

constexpr bool is_whitespace(char c) noexcept {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool matches(const Signature& s, std::string_view body) noexcept {
  std::size_t start = 0;
  if (s.skip_whitespace)
    while (start < body.size() && is_whitespace(body[start])) ++start;
  const std::string_view rest = body.substr(start);
  if (rest.size() < s.pattern.size() + (s.tag_terminated ? 1 : 0)) return false;
  for (std::size_t i = 0; i < s.pattern.size(); ++i) {
    const auto m = s.mask.empty() ? 0xFF : static_cast<unsigned char>(s.mask[i]);
    char b = rest[i];
    if (s.ignore_case) b = text::ascii_upper(b);
    if ((static_cast<unsigned char>(b) & m) != (static_cast<unsigned char>(s.pattern[i]) & m))
      return false;
  }
  if (s.tag_terminated) {
    const char t = rest[s.pattern.size()];
    if (t != ' ' && t != '>') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> sniff_mime_type(std::string_view body) noexcept {
  for (const Signature& s : kSignatures)
    if (matches(s, body)) return s.type;
  return std::nullopt;
}

}  // namespace fernlake::origin
