#include "site_document.h"

#include "core/guard/site_document.hpp"

int fernlake_is_site_document(const char* frame_address, const char* document_address) {
  if (!frame_address || !document_address) return 0;
  try {
    return fernlake::guard::is_site_document(frame_address, document_address) ? 1 : 0;
  } catch (...) {
    // Out of memory while parsing: no bridge rather than an exception
    // through the engine's C frames.
    return 0;
  }
}
