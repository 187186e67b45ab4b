// Requests on the "ipc" scheme (parse_scheme_request, media_type_essence).
//
// The input reads like an HTTP request without the request line:
//   URI LF
//   Name: value LF      (any number; a line without ':' is a name alone)
//   LF
//   body
// Invariants:
//   - a request is accepted only with all four bridge headers present, and
//     then the key is the first Bridge-Invoke-Key value, the origin is what
//     the URL parser makes of the first Origin value, and the two ids are
//     the decimal numbers of their headers;
//   - the command is well-formed UTF-8;
//   - the payload is the body itself for application/octet-stream (or no
//     Content-Type), the body parsed as JSON for application/json, and no
//     other media type is accepted;
//   - every header is kept, in order;
//   - a media type essence is lowercase "type/subtype", and is its own
//     essence.
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/bridge/ipc_request.hpp"

namespace {

using namespace fernlake;
using namespace fernlake::bridge;

std::optional<std::string_view> first_value(const scheme::Request& r, std::string_view name) {
  for (const auto& [n, v] : r.headers.entries()) {
    if (n.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < n.size(); ++i) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; };
      same &= lower(n[i]) == lower(name[i]);
    }
    if (same) return std::string_view(v);
  }
  return std::nullopt;
}

std::optional<std::uint32_t> decimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

scheme::Request read_request(std::string_view in) {
  scheme::Request r;
  r.method = "POST";
  auto next_line = [&]() {
    const auto eol = in.find('\n');
    std::string_view line = in.substr(0, eol);
    in = eol == std::string_view::npos ? std::string_view{} : in.substr(eol + 1);
    return line;
  };
  r.uri = std::string(next_line());
  while (!in.empty()) {
    const std::string_view line = next_line();
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    r.headers.append(std::string(line.substr(0, colon)), std::string(value));
  }
  r.body.assign(in.begin(), in.end());
  return r;
}

void check_essence(std::string_view text) {
  const auto essence = media_type_essence(text);
  if (!essence) return;
  const auto slash = essence->find('/');
  FUZZ_CHECK(slash != std::string::npos && slash > 0 && slash + 1 < essence->size());
  FUZZ_CHECK(essence->find('/', slash + 1) == std::string::npos);
  for (char c : *essence) FUZZ_CHECK(!(c >= 'A' && c <= 'Z') && c != ';' && c != ' ');
  FUZZ_CHECK(media_type_essence(*essence) == essence);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const scheme::Request request = read_request(fuzz::as_text(data, size));
  const auto content_type = first_value(request, "Content-Type");
  if (content_type) check_essence(*content_type);

  const auto parsed = parse_scheme_request(request);
  if (!parsed) {
    FUZZ_CHECK(!parsed.error().text().empty());
    return 0;
  }

  const auto key = first_value(request, invoke_key_header);
  const auto origin = first_value(request, "Origin");
  const auto callback = first_value(request, callback_header);
  const auto error = first_value(request, error_header);
  FUZZ_CHECK(key && origin && callback && error);
  FUZZ_CHECK(parsed->invoke_key == *key);
  FUZZ_CHECK(fuzz::is_utf8(parsed->invoke_key));
  const auto origin_url = url::parse(*origin);
  FUZZ_CHECK(origin_url.has_value() && parsed->origin == *origin_url);
  FUZZ_CHECK(decimal(*callback) == parsed->callback_id);
  FUZZ_CHECK(decimal(*error) == parsed->error_id);
  FUZZ_CHECK(fuzz::is_utf8(parsed->command));

  const auto essence = content_type ? media_type_essence(*content_type)
                                    : std::optional<std::string>("application/octet-stream");
  FUZZ_CHECK(essence.has_value());
  if (*essence == "application/json") {
    const auto* json = std::get_if<Json>(&parsed->payload);
    FUZZ_CHECK(json != nullptr);
    FUZZ_CHECK(*json == Json::parse(request.body.begin(), request.body.end()));
  } else {
    FUZZ_CHECK(*essence == "application/octet-stream");
    const auto* bytes = std::get_if<Bytes>(&parsed->payload);
    FUZZ_CHECK(bytes != nullptr && *bytes == Bytes(request.body.begin(), request.body.end()));
  }
  FUZZ_CHECK(parsed->headers.entries() == request.headers.entries());
  return 0;
}
