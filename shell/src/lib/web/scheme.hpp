// The one seam between the engine's custom URL schemes and the core: a
// request read as plain data, a response handed back the one way, and one
// registration per scheme and context.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/scheme/message.hpp"

namespace fernlake::web {

// Called on the main thread for each request of the scheme; it answers with
// finish() or finish_error(), now or later.
using SchemeHandler = std::function<void(WebKitURISchemeRequest*)>;

// Registers the scheme on the context, as a secure scheme, with the handler
// the context then owns. False, and nothing changed, when the context has
// the scheme already.
bool register_scheme(WebKitWebContext* context, std::string_view name, SchemeHandler handler);

// Method, address and headers; the body is read apart, when it is wanted.
scheme::Request read_request(WebKitURISchemeRequest* request);
std::string read_body(WebKitURISchemeRequest* request);

// Hands the response to the engine. Content-Type, when present and printable
// ASCII, is also the response's content type.
void finish(WebKitURISchemeRequest* request, scheme::Response response);
// No response at all: the page sees a network error.
void finish_error(WebKitURISchemeRequest* request, GQuark domain, int code, const char* message);

}  // namespace fernlake::web
