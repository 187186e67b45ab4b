#include "script_digest.hpp"

#include <glib.h>

#include <memory>

namespace fernlake::pack {

std::string sha256_source_expression(std::string_view bytes) {
  const std::unique_ptr<GChecksum, decltype(&g_checksum_free)> sum(
      g_checksum_new(G_CHECKSUM_SHA256), &g_checksum_free);
  g_checksum_update(sum.get(), reinterpret_cast<const guchar*>(bytes.data()),
                    static_cast<gssize>(bytes.size()));
  guint8 digest[32];
  gsize length = sizeof digest;
  g_checksum_get_digest(sum.get(), digest, &length);
  const std::unique_ptr<gchar, decltype(&g_free)> b64(g_base64_encode(digest, length), &g_free);
  return "'sha256-" + std::string(b64.get()) + "'";
}

}  // namespace fernlake::pack
