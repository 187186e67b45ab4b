// Build-time tool: compresses the front-end files into a C++ source of
// read-only byte arrays and records the script digest.
//
// usage: pack_files OUTPUT.cpp DIGEST_KEY KEY=PATH...
// DIGEST_KEY names the file whose SHA-256 becomes the script digest.
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "script_digest.hpp"

namespace {

using fernlake::pack::sha256_source_expression;

struct Input {
  std::string key;
  std::string path;
  std::string bytes;
};

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// The strongest level, with the frame's own checksum so that damaged bytes
// are detected rather than served.
bool compress(const std::string& in, std::string& out) {
  std::unique_ptr<ZSTD_CCtx, decltype(&ZSTD_freeCCtx)> ctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  if (!ctx) return false;
  ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_compressionLevel, ZSTD_maxCLevel());
  ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_checksumFlag, 1);
  ZSTD_CCtx_setParameter(ctx.get(), ZSTD_c_contentSizeFlag, 1);
  out.resize(ZSTD_compressBound(in.size()));
  const std::size_t n = ZSTD_compress2(ctx.get(), out.data(), out.size(), in.data(), in.size());
  if (ZSTD_isError(n)) return false;
  out.resize(n);
  return true;
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp DIGEST_KEY KEY=PATH...\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  const std::string digest_key = argv[2];
  std::vector<Input> inputs;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos || arg.empty() || arg[0] != '/') {
      std::fprintf(stderr, "pack_files: bad argument: %s\n", arg.c_str());
      return 2;
    }
    Input in{arg.substr(0, eq), arg.substr(eq + 1), {}};
    if (!read_file(in.path, in.bytes)) {
      std::fprintf(stderr, "pack_files: cannot read %s\n", in.path.c_str());
      return 1;
    }
    inputs.push_back(std::move(in));
  }
  std::sort(inputs.begin(), inputs.end(),
            [](const Input& a, const Input& b) { return a.key < b.key; });

  std::string digest;
  std::ostringstream src;
  src << "// Generated at build time from the front-end directory; do not edit.\n"
         "#include \"core/origin/compiled_files_data.hpp\"\n\n"
         "#include <array>\n\n"
         "namespace fernlake::origin::generated {\nnamespace {\n\n";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    std::string packed;
    if (!compress(inputs[i].bytes, packed)) {
      std::fprintf(stderr, "pack_files: cannot compress %s\n", inputs[i].path.c_str());
      return 1;
    }
    if (inputs[i].key == digest_key) digest = sha256_source_expression(inputs[i].bytes);
    src << "// " << inputs[i].key << ": " << inputs[i].bytes.size() << " bytes, "
        << packed.size() << " stored.\n"
        << "constexpr unsigned char file_" << i << "[" << packed.size() << "] = {";
    for (std::size_t k = 0; k < packed.size(); ++k) {
      if (k % 16 == 0) src << "\n   ";
      src << " 0x" << "0123456789abcdef"[static_cast<unsigned char>(packed[k]) >> 4]
          << "0123456789abcdef"[static_cast<unsigned char>(packed[k]) & 0xF] << ",";
    }
    src << "\n};\n\n";
  }
  if (digest.empty()) {
    std::fprintf(stderr, "pack_files: no file has the digest key %s\n", digest_key.c_str());
    return 1;
  }
  src << "constexpr std::array<StoredFile, " << inputs.size() << "> files = {{\n";
  for (std::size_t i = 0; i < inputs.size(); ++i)
    src << "    {" << c_string(inputs[i].key) << ", file_" << i << "},\n";
  src << "}};\n\n}  // namespace\n\n"
         "std::span<const StoredFile> stored_files() noexcept { return files; }\n\n"
         "std::string_view main_script_digest() noexcept { return "
      << c_string(digest) << "; }\n\n}  // namespace fernlake::origin::generated\n";

  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out << src.str();
  return out.good() ? 0 : 1;
}
