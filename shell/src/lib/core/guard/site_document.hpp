// Which documents get the page bridge: a site document in the main view's
// top frame, judged by the site rule.
#pragma once

#include <string_view>

namespace fernlake::guard {

// Both the address the frame is loading and the address of the document
// that frame now holds must pass the site rule. The two differ for the
// engine's own error page: the frame keeps the failing site address while
// the document is an empty one of its own (about:blank, an opaque origin).
[[nodiscard]] bool is_site_document(std::string_view frame_address,
                                    std::string_view document_address);

}  // namespace fernlake::guard
