// The fallback page's files, compiled into the program compressed. Every
// lookup decompresses afresh; no decoded copy is kept.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fernlake::origin {

// One compiled-in file: its key (its path in the front-end directory with
// one leading "/") and its compressed bytes in read-only data.
struct StoredFile {
  std::string_view key;
  std::span<const unsigned char> compressed;
};

class CompiledFiles {
 public:
  CompiledFiles() = default;
  CompiledFiles(std::span<const StoredFile> files, std::vector<std::string_view> script_digests)
      : files_(files), script_digests_(std::move(script_digests)) {}

  // The decompressed bytes stored under the key; nothing when no file has
  // that key or its bytes do not decompress. Safe from any thread.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  [[nodiscard]] bool contains(std::string_view key) const noexcept;

  [[nodiscard]] std::span<const StoredFile> files() const noexcept { return files_; }
  // Content-Security-Policy source expressions of the compiled-in scripts,
  // e.g. "'sha256-...'". Only a content security policy would read them.
  [[nodiscard]] const std::vector<std::string_view>& script_digests() const noexcept {
    return script_digests_;
  }

 private:
  std::span<const StoredFile> files_;
  std::vector<std::string_view> script_digests_;
};

// The program's own files: index.html, styles.css and main.js.
[[nodiscard]] CompiledFiles make_compiled_files();

// Decompresses one stored frame; nothing when the bytes are not a whole,
// intact frame of known size.
[[nodiscard]] std::optional<std::string> decompress(std::span<const unsigned char> compressed);

}  // namespace fernlake::origin
