#include "web/scheme.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "gobj/gobj.hpp"

namespace fernlake::web {
namespace {

bool printable_ascii(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

void dispatch(WebKitURISchemeRequest* request, gpointer handler) {
  (*static_cast<SchemeHandler*>(handler))(request);
}

}  // namespace

bool register_scheme(WebKitWebContext* context, std::string_view name, SchemeHandler handler) {
  const std::string scheme(name);
  const std::string key = "fernlake-scheme:" + scheme;
  if (!context || !gobj::first_time(context, key.c_str())) return false;
  // The context owns the handler, and frees it when it goes.
  auto owned = std::make_unique<SchemeHandler>(std::move(handler));
  SchemeHandler* target = owned.get();
  gobj::attach(context, (key + ":handler").c_str(), std::move(owned));
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &dispatch, target, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
  return true;
}

scheme::Request read_request(WebKitURISchemeRequest* request) {
  scheme::Request out;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) out.method = method;
  if (const char* uri = webkit_uri_scheme_request_get_uri(request)) out.uri = uri;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) out.headers.append(name, value);
  }
  return out;
}

std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  // The request hands over its own reference to the body stream.
  const auto stream =
      gobj::Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  char chunk[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream.get(), chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.append(chunk, static_cast<std::size_t>(n));
  }
  return body;
}

void finish(WebKitURISchemeRequest* request, scheme::Response r) {
  const gobj::Bytes bytes = gobj::bytes_owning(std::move(r.body));
  const auto stream =
      gobj::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = gobj::Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), r.status, nullptr);
  if (const auto type = r.headers.get("Content-Type"); type && printable_ascii(*type))
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(*type).c_str());
  gobj::Owned<SoupMessageHeaders, soup_message_headers_unref> headers(
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  for (const scheme::Header& h : r.headers.entries())
    soup_message_headers_append(headers.get(), h.name.c_str(), h.value.c_str());
  // The response takes the header set over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_error(WebKitURISchemeRequest* request, GQuark domain, int code, const char* message) {
  const gobj::Error error(g_error_new_literal(domain, code, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

}  // namespace fernlake::web
