#include "core/bridge/ipc_request.hpp"

#include "core/bridge/page_scripts.hpp"
#include "core/text/ascii.hpp"
#include "core/url/encoding.hpp"

namespace fernlake::bridge {
namespace {

constexpr std::string_view octet_stream = "application/octet-stream";
constexpr std::string_view json_type = "application/json";

// HTTP token characters.
bool is_token_char(char c) {
  if (text::is_ascii_alpha(c) || text::is_ascii_digit(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_http_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_http_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_http_space(s.back())) s.remove_suffix(1);
  return s;
}

bool valid_utf8(std::string_view s) {
  return url::detail::valid_utf8_prefix(s) == s.size();
}

// A header that must be present and text.
std::expected<std::string, Error> text_header(const Headers& headers,
                                                     std::string_view name,
                                                     std::string_view not_text) {
  auto value = headers.get(name);
  if (!value) return fail("missing " + std::string(name) + " header");
  if (!valid_utf8(*value)) return fail(std::string(not_text));
  return std::string(*value);
}

std::expected<std::uint32_t, Error> id_header(const Headers& headers,
                                                    std::string_view name) {
  const std::string message =
      std::string(name) + " header value must be a string or a numeric string";
  auto value = text_header(headers, name, message);
  if (!value) return fail(value.error());
  auto id = text::parse_decimal_u32(*value);
  if (!id) return fail(message);
  return *id;
}

scheme::Response with_bridge_headers(scheme::Response r) {
  r.headers.append("access-control-allow-origin", "*");
  r.headers.append("access-control-expose-headers", std::string(response_header));
  return r;
}

scheme::Response typed(std::uint16_t status, std::string content_type, std::string body) {
  scheme::Response r;
  r.status = status;
  r.headers.append("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

// Pages may send any JSON, but copying, printing and freeing a value all
// recurse once per level: deeper documents are refused before parsing.
constexpr std::size_t max_json_depth = 256;

bool within_depth(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_json_depth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

constexpr std::string_view too_deep = "JSON nested too deeply";

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::optional<std::string> media_type_essence(std::string_view input) {
  // type "/" subtype, each a non-empty token, then optional parameters.
  input = trim(input);
  const auto slash = input.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  const auto type = input.substr(0, slash);
  auto rest = input.substr(slash + 1);
  const auto semicolon = rest.find(';');
  const auto subtype = trim(rest.substr(0, semicolon));
  if (subtype.empty()) return std::nullopt;
  std::string essence;
  for (char c : type) {
    if (!is_token_char(c)) return std::nullopt;
    essence += text::ascii_lower(c);
  }
  essence += '/';
  for (char c : subtype) {
    if (!is_token_char(c)) return std::nullopt;
    essence += text::ascii_lower(c);
  }
  return essence;
}

std::expected<BridgeRequest, Error> parse_scheme_request(const scheme::Request& in) {
  BridgeRequest out;

  // The command: the path without its leading "/", percent-decoded.
  std::string_view path;
  if (auto parsed = url::parse(in.uri)) {
    path = parsed->path;
    out.command.clear();
    std::string_view p = path;
    if (p.starts_with('/')) p.remove_prefix(1);
    url::detail::append_utf8_repaired(out.command, url::detail::percent_decode(p));
  }

  std::string essence(octet_stream);
  if (auto header = in.headers.get("Content-Type")) {
    auto parsed = media_type_essence(*header);
    if (!parsed) return fail("unknown content type");
    essence = *parsed;
  }

  auto key = text_header(in.headers, invoke_key_header,
                         std::string(invoke_key_header) + " header value must be a string");
  if (!key) return fail(key.error());
  out.invoke_key = *key;

  auto origin_text = text_header(in.headers, "Origin", "Origin header value must be a string");
  if (!origin_text) return fail(origin_text.error());
  auto origin = url::parse(*origin_text);
  if (!origin) return fail("Origin header is not a valid URL");
  out.origin = std::move(*origin);

  auto callback = id_header(in.headers, callback_header);
  if (!callback) return fail(callback.error());
  out.callback_id = *callback;
  auto error = id_header(in.headers, error_header);
  if (!error) return fail(error.error());
  out.error_id = *error;

  if (essence == octet_stream) {
    out.payload = Bytes(in.body.begin(), in.body.end());
  } else if (essence == json_type) {
    if (!within_depth(in.body)) return fail(std::string(too_deep));
    try {
      out.payload = Json::parse(in.body);
    } catch (const Json::exception& e) {
      return fail(std::string(e.what()));
    }
  } else {
    return fail("content type " + essence + " is not implemented");
  }
  out.headers = in.headers;
  return out;
}

scheme::Response options_response() {
  scheme::Response r;
  r.headers.append("access-control-allow-headers", "*");
  return with_bridge_headers(std::move(r));
}

scheme::Response plain_text_response(std::uint16_t status, std::string_view text) {
  return with_bridge_headers(typed(status, "text/plain", std::string(text)));
}

std::optional<scheme::Response> method_response(std::string_view method) {
  if (method == "POST") return std::nullopt;
  if (method == "OPTIONS") return options_response();
  return plain_text_response(405, "only POST and OPTIONS are allowed");
}

scheme::Response reply_response(const BridgeReply& reply) {
  scheme::Response r;
  if (const auto* ok = std::get_if<OkJson>(&reply)) {
    r = typed(200, std::string(json_type), ok->json);
    r.headers.append(std::string(response_header), "ok");
  } else if (const auto* bytes = std::get_if<OkBytes>(&reply)) {
    r = typed(200, std::string(octet_stream), std::string(bytes->bytes.begin(), bytes->bytes.end()));
    r.headers.append(std::string(response_header), "ok");
  } else {
    r = typed(200, std::string(json_type), dump(std::get<Err>(reply).value));
    r.headers.append(std::string(response_header), "error");
  }
  return with_bridge_headers(std::move(r));
}

std::expected<BridgeRequest, Error> parse_channel_message(std::string_view text,
                                                                const url::Url& origin) {
  if (!within_depth(text)) return fail(std::string(too_deep));
  Json message;
  try {
    message = Json::parse(text);
  } catch (const Json::exception& e) {
    return fail(std::string(e.what()));
  }
  if (!message.is_object()) return fail("invalid message: expected an object");
  auto field = [&](const char* name) -> const Json* {
    auto it = message.find(name);
    return it == message.end() ? nullptr : &*it;
  };
  auto id = [&](const char* name) -> std::expected<std::uint32_t, Error> {
    const Json* v = field(name);
    if (!v) return fail(std::string("missing field `") + name + "`");
    if (!v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFFFFFFull)
      return fail(std::string("invalid field `") + name +
                             "`: expected an unsigned 32-bit number");
    return v->get<std::uint32_t>();
  };

  BridgeRequest out;
  const Json* cmd = field("cmd");
  if (!cmd || !cmd->is_string()) return fail("missing or invalid field `cmd`");
  out.command = cmd->get<std::string>();
  auto callback = id("callback");
  if (!callback) return fail(callback.error());
  auto error = id("error");
  if (!error) return fail(error.error());
  out.callback_id = *callback;
  out.error_id = *error;
  const Json* key = field("__BRIDGE_INVOKE_KEY__");
  if (!key || !key->is_string())
    return fail("missing or invalid field `__BRIDGE_INVOKE_KEY__`");
  out.invoke_key = key->get<std::string>();
  if (auto it = message.find("payload"); it != message.end())
    out.payload = std::move(*it);
  else
    out.payload = Json();
  if (const Json* options = field("options"); options && options->is_object()) {
    if (auto h = options->find("headers"); h != options->end() && h->is_object())
      for (const auto& [name, value] : h->items())
        out.headers.append(name, value.is_string() ? value.get<std::string>() : dump(value));
  }
  out.origin = origin;
  return out;
}

std::string error_callback_script(std::uint32_t error_id, const Json& value) {
  return "window.__BRIDGE_INTERNALS__.runCallback(" + std::to_string(error_id) + ", " +
         dump(value) + ")";
}

std::string ok_callback_script(std::uint32_t callback_id, const BridgeReply& reply) {
  std::string data;
  if (const auto* ok = std::get_if<OkJson>(&reply)) data = ok->json;
  else if (const auto* bytes = std::get_if<OkBytes>(&reply)) data = dump(Json(bytes->bytes));
  else data = dump(std::get<Err>(reply).value);
  return "window.__BRIDGE_INTERNALS__.runCallback(" + std::to_string(callback_id) + ", " + data +
         ")";
}

std::string console_error_script(std::string_view message) {
  return "console.error(" + js_string(message) + ")";
}

}  // namespace fernlake::bridge
