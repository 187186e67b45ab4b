// Decodes a PNG into RGBA rows and writes them as a C++ array initialiser,
// so the program carries the window icon's pixels in its read-only data
// without decoding anything at run time.
//
// usage: embed_icon INPUT.png OUTPUT.inc
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INPUT.png OUTPUT.inc\n", argv[0]);
    return 2;
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }

  std::string out = "// Generated from " + std::string(argv[1]) + "; do not edit.\n";
  out += "inline constexpr std::uint32_t kIconWidth = " + std::to_string(image.width) + ";\n";
  out += "inline constexpr std::uint32_t kIconHeight = " + std::to_string(image.height) + ";\n";
  out += "alignas(16) inline constexpr std::uint8_t kIconPixels[" + std::to_string(pixels.size()) +
         "] = {";
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    out += (i % 16 == 0) ? "\n    " : " ";
    out += std::to_string(pixels[i]) + ",";
  }
  out += "\n};\n";

  std::ofstream file(argv[2], std::ios::binary);
  file << out;
  return file.good() ? 0 : 1;
}
