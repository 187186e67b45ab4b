#include "core/bridge/request_source.hpp"

#include "core/url/url.hpp"

namespace fernlake::bridge {
namespace {

// Same origin as a tuple (scheme, host, port); opaque origins never match.
bool same_origin(const url::Url& a, const url::Url& b) {
  if (!a.special() || a.scheme == "file" || !a.host) return false;
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

bool answer_scheme_request(bool from_main_view, const Headers& headers,
                           std::string_view main_document_address) {
  if (!from_main_view) return false;
  const auto origin = headers.get("Origin");
  if (!origin) return true;
  const auto from = url::parse(*origin);
  const auto document = url::parse(main_document_address);
  return from && document && same_origin(*document, *from);
}

}  // namespace fernlake::bridge
