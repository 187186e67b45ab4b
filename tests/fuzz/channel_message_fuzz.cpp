// Message-channel messages (parse_channel_message) and the scripts that
// carry answers and errors back to the page.
// Invariants:
//   - a message is accepted only when it is a JSON object with a string
//     "cmd", unsigned 32-bit "callback" and "error", and a string
//     "__BRIDGE_INVOKE_KEY__", and then the request holds exactly those
//     values, the "payload" member (null when absent), one header per
//     member of options.headers and the webview's origin as given;
//   - the script handing a value back to the page is
//     runCallback(<id>, <JSON>) with well-formed UTF-8 JSON in it, so the
//     value cannot end the call early, for the payload and for any text;
//   - the console script for a refused message is console.error(<JSON
//     string>) holding the error's text, ill-formed UTF-8 replaced.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "core/bridge/ipc_request.hpp"
#include "core/config/site.hpp"

namespace {

using namespace fernlake;
using namespace fernlake::bridge;

const url::Url& site_origin() {
  static const url::Url origin = *url::parse(config::site_home_url);
  return origin;
}

// "<head><JSON>)": the JSON part parses.
void check_call(std::string_view script, std::string_view head) {
  FUZZ_CHECK(fuzz::is_utf8(script));
  FUZZ_CHECK(script.starts_with(head) && script.ends_with(')'));
  const std::string_view inner = script.substr(head.size(), script.size() - head.size() - 1);
  FUZZ_CHECK(Json::accept(inner));
}

void check_callback(std::uint32_t id, const Json& value) {
  const std::string head = "window.__BRIDGE_INTERNALS__.runCallback(" + std::to_string(id) + ", ";
  check_call(error_callback_script(id, value), head);
  check_call(ok_callback_script(id, Err{value}), head);
}

// The member, or null when the object has none.
const Json* member(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it == object.end() ? nullptr : &*it;
}

bool is_u32(const Json* v) {
  return v && v->is_number_unsigned() && v->get<std::uint64_t>() <= 0xFFFFFFFFull;
}

// How deeply the text nests arrays and objects (brackets in strings not
// counted). Past a few hundred levels this harness's own comparisons and
// serialisations would recurse that deep, so it leaves them out and checks
// only what the parser itself does with such a message.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const auto parsed = parse_channel_message(text, site_origin());

  if (!parsed) {
    const std::string script = console_error_script(parsed.error().text());
    check_call(script, "console.error(");
    const Json literal = Json::parse(script.substr(14, script.size() - 15));
    FUZZ_CHECK(literal.is_string());
    if (fuzz::is_utf8(parsed.error().text())) FUZZ_CHECK(literal.get<std::string>() == parsed.error().text());
    // Whatever was refused, text a command answer quotes back stays inside
    // the call.
    check_callback(0, Json(std::string(text)));
    return 0;
  }

  const Json message = Json::parse(text);
  FUZZ_CHECK(message.is_object());
  const Json* cmd = member(message, "cmd");
  FUZZ_CHECK(cmd && cmd->is_string() && parsed->command == cmd->get<std::string>());
  const Json* callback = member(message, "callback");
  const Json* error = member(message, "error");
  FUZZ_CHECK(is_u32(callback) && parsed->callback_id == callback->get<std::uint32_t>());
  FUZZ_CHECK(is_u32(error) && parsed->error_id == error->get<std::uint32_t>());
  const Json* key = member(message, "__BRIDGE_INVOKE_KEY__");
  FUZZ_CHECK(key && key->is_string() && parsed->invoke_key == key->get<std::string>());
  const auto* payload = std::get_if<Json>(&parsed->payload);
  FUZZ_CHECK(payload != nullptr);
  FUZZ_CHECK(parsed->origin == site_origin());
  if (nesting(text) > 256) return 0;
  const Json* sent = member(message, "payload");
  FUZZ_CHECK(*payload == (sent ? *sent : Json()));

  const Json* headers = nullptr;
  if (const Json* o = member(message, "options"); o && o->is_object())
    if (const Json* h = member(*o, "headers"); h && h->is_object()) headers = h;
  FUZZ_CHECK(parsed->headers.entries().size() == (headers ? headers->size() : 0));
  for (const auto& [name, value] : parsed->headers.entries()) {
    const auto original = headers->find(name);
    FUZZ_CHECK(original != headers->end());
    if (original->is_string()) FUZZ_CHECK(value == original->get<std::string>());
    else FUZZ_CHECK(Json::parse(value) == *original);
  }

  check_callback(parsed->error_id, *payload);
  check_callback(parsed->callback_id, Json("unknown command " + parsed->command));
  return 0;
}
