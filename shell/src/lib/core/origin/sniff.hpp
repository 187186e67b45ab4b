// Recognising a body's format by its first bytes.
#pragma once

#include <optional>
#include <string_view>

namespace fernlake::origin {

// The MIME type the bytes' signature shows, or nothing when none matches.
// Covers the pattern tables for images, audio and video, archives, fonts,
// PDF and PostScript, the byte order marks (as "text/plain"), and three
// kinds of text: HTML by its leading tags, an XML declaration, and a first
// line starting "#!".
[[nodiscard]] std::optional<std::string_view> sniff_mime_type(std::string_view bytes) noexcept;

}  // namespace fernlake::origin
