#include "core/origin/compiled_files.hpp"

#include <zstd.h>

#include <memory>

#include "core/origin/compiled_files_data.hpp"

namespace fernlake::origin {
namespace {

// Far above anything compiled in; a frame claiming more is not ours.
constexpr unsigned long long kMaxFileSize = 16u << 20;

struct DCtxFree {
  void operator()(ZSTD_DCtx* c) const noexcept { ZSTD_freeDCtx(c); }
};

// One decompression context per thread, reused: it holds no file content
// beyond the call.
ZSTD_DCtx* thread_context() {
  thread_local std::unique_ptr<ZSTD_DCtx, DCtxFree> ctx(ZSTD_createDCtx());
  return ctx.get();
}

}  // namespace

std::optional<std::string> decompress(std::span<const unsigned char> compressed) {
  const unsigned long long size = ZSTD_getFrameContentSize(compressed.data(), compressed.size());
  if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN || size > kMaxFileSize)
    return std::nullopt;
  ZSTD_DCtx* ctx = thread_context();
  if (!ctx) return std::nullopt;
  std::string out;
  std::size_t written = 0;
  out.resize_and_overwrite(static_cast<std::size_t>(size), [&](char* p, std::size_t n) {
    written = ZSTD_decompressDCtx(ctx, p, n, compressed.data(), compressed.size());
    return ZSTD_isError(written) ? 0 : written;
  });
  if (ZSTD_isError(written) || written != size) return std::nullopt;
  return out;
}

std::optional<std::string> CompiledFiles::get(std::string_view key) const {
  for (const StoredFile& f : files_)
    if (f.key == key) return decompress(f.compressed);
  return std::nullopt;
}

bool CompiledFiles::contains(std::string_view key) const noexcept {
  for (const StoredFile& f : files_)
    if (f.key == key) return true;
  return false;
}

CompiledFiles make_compiled_files() {
  return CompiledFiles(generated::stored_files(), {generated::main_script_digest()});
}

}  // namespace fernlake::origin
