// Which bridge requests the shell answers: only those of the main view's
// top-level document.
#pragma once

#include <string_view>

#include "core/bridge/types.hpp"

namespace fernlake::bridge {

// Whether an "ipc" scheme request may be answered. The engine names the
// view a request belongs to but neither its frame nor its document, so
// beyond the view this goes by the Origin header: it must be the origin of
// the view's current address. An absent Origin is left to the request
// parser, whose reply names it.
bool answer_scheme_request(bool from_main_view, const Headers& headers,
                           std::string_view main_document_address);

}  // namespace fernlake::bridge
