// Recognising formats by their first bytes.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/origin/sniff.hpp"

namespace {

using namespace std::literals;

TEST(Sniff, RecognisesSignatures) {
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      // HTML: after leading whitespace, any case, ended by a space or ">".
      {"<!doctype html>\n<html>", "text/html"},
      {"<!DOCTYPE HTML>", "text/html"},
      {" \t\n\f\r<html lang=en>", "text/html"},
      {"<HtMl>", "text/html"},
      {"<head>", "text/html"}, {"<script>", "text/html"}, {"<iframe>", "text/html"},
      {"<h1>", "text/html"}, {"<div>", "text/html"}, {"<font>", "text/html"},
      {"<table>", "text/html"}, {"<a href=x>", "text/html"}, {"<style>", "text/html"},
      {"<title>", "text/html"}, {"<b>", "text/html"}, {"<body>", "text/html"},
      {"<br>", "text/html"}, {"<p>", "text/html"}, {"<!-- x -->", "text/html"},
      {"<html", std::nullopt},          // nothing after the tag name
      {"<htmlx>", std::nullopt},
      {"<pre>", std::nullopt},          // "<p" must be followed by " " or ">"
      {"<html\t>", std::nullopt},
      {"x<html>", std::nullopt},
      {"\v<html>", std::nullopt},       // vertical tab is not skipped
      // XML declaration and interpreter line.
      {"<?xml version=\"1.0\"?>", "text/xml"},
      {"\n <?xml", "text/xml"},
      {"<?XML", std::nullopt},
      {"#!/bin/sh\n", "text/x-shellscript"},
      {" #!/bin/sh", std::nullopt},
      // Documents.
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {" %PDF-1.7", std::nullopt},
      // Byte order marks.
      {"\xEF\xBB\xBFtext", "text/plain"},
      {"\xFE\xFF" "ab", "text/plain"},
      {"\xFF\xFE\x00\x00"s, "text/plain"},
      // Images.
      {"\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
      {"\x00\x00\x02\x00"s, "image/x-icon"},
      {"BM\x36\x00"s, "image/bmp"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1A\n\x00\x00"s, "image/png"},
      {"\x89PNG\r\n", std::nullopt},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      // Audio and video.
      {".snd", "audio/basic"},
      {"FORM\x10\x00\x00\x00" "AIFF"s, "audio/aiff"},
      {"ID3\x04", "audio/mpeg"},
      {"OggS\x00\x02"s, "application/ogg"},
      {"MThd\x00\x00\x00\x06\x00"s, "audio/midi"},
      {"RIFF\x10\x00\x00\x00" "AVI LIST"s, "video/avi"},
      {"RIFF\x10\x00\x00\x00WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\x00\x00\x00XXXX"s, std::nullopt},
      // Fonts.
      {std::string(34, '\x7F') + "LP", "application/vnd.ms-fontobject"},
      {std::string(33, '\x7F') + "LP", std::nullopt},
      {"\x00\x01\x00\x00\x00\x0C"s, "font/ttf"},
      {"OTTO", "font/otf"},
      {"ttcf", "font/collection"},
      {"wOFF", "font/woff"},
      {"wOF2", "font/woff2"},
      // Archives.
      {"\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"PK\x03\x04", "application/zip"},
      {"Rar!\x1A\x07\x00"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07", std::nullopt},
      // Nothing recognisable.
      {"", std::nullopt},
      {"<", std::nullopt},
      {"window.location.replace(\"x\");", std::nullopt},
      {":root {", std::nullopt},
      {"{\"json\": true}", std::nullopt},
  };
  for (const auto& [bytes, type] : cases) {
    SCOPED_TRACE(bytes);
    EXPECT_EQ(fernlake::origin::sniff_mime_type(bytes), type);
  }
}

}  // namespace
