// Message-channel messages (parse_channel_message) and the scripts that
// carry answers and errors back to the page.
//
// Each input is tried twice: as a message of its own, and as the material
// of a valid message built from it.
// Invariants:
//   - a message is accepted exactly when a reference reading of it, made
//     from the JSON library's event parser, finds well-formed JSON nested at
//     most 256 deep whose top level is an object with a string "cmd",
//     unsigned 32-bit "callback" and "error", and a string
//     "__BRIDGE_INVOKE_KEY__" (the last of duplicate members counts); then
//     the request holds exactly those values, the "payload" member (null
//     when absent), one header per member of options.headers and the
//     webview's origin as given; well-formed JSON nested deeper is refused
//     as nested too deeply;
//   - a message built from the input, in any member order and spacing, with
//     any extra members, is accepted and holds what it was built with; at
//     exactly 256 levels it is accepted, at 257 refused;
//   - the script handing a value back to the page is
//     runCallback(<id>, <JSON>) with well-formed UTF-8 JSON in it, so the
//     value cannot end the call early, for the payload and for any text;
//   - the console script for a refused message is console.error(<JSON
//     string>) holding the error's text, ill-formed UTF-8 replaced.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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


// The reference reading: the JSON library's event parser, which keeps its
// own explicit stack (so any depth is safe) and is written apart from the
// code under test. It records how deep the text nests and the top-level
// members the bridge reads; a later duplicate replaces an earlier one, as
// in the library's document parser.
struct Reference : nlohmann::json_sax<Json> {
  struct Member {
    enum Kind { Other, String, Unsigned } kind = Other;
    std::string text;
    std::uint64_t number = 0;
  };
  std::size_t depth = 0, deepest = 0;
  bool top_is_object = false;
  std::string current;  // the name of the top-level member being read
  std::map<std::string, Member> members;

  void value(Member m) {
    if (depth == 1 && top_is_object) members[current] = std::move(m);
  }
  bool start(bool object) {
    if (depth == 0) top_is_object = object;
    else value({});
    deepest = std::max(deepest, ++depth);
    return true;
  }
  bool null() override { value({}); return true; }
  bool boolean(bool) override { value({}); return true; }
  bool number_integer(number_integer_t) override { value({}); return true; }
  bool number_unsigned(number_unsigned_t v) override {
    value({Member::Unsigned, {}, v});
    return true;
  }
  bool number_float(number_float_t, const string_t&) override { value({}); return true; }
  bool string(string_t& v) override { value({Member::String, v, 0}); return true; }
  bool binary(binary_t&) override { value({}); return true; }
  bool start_object(std::size_t) override { return start(true); }
  bool key(string_t& k) override {
    if (depth == 1) current = k;
    return true;
  }
  bool end_object() override { --depth; return true; }
  bool start_array(std::size_t) override { return start(false); }
  bool end_array() override { --depth; return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  const Member* find(const char* name) const {
    const auto it = members.find(name);
    return it == members.end() ? nullptr : &it->second;
  }
  bool is_string(const char* name) const {
    const Member* m = find(name);
    return m && m->kind == Member::String;
  }
  bool is_u32(const char* name) const {
    const Member* m = find(name);
    return m && m->kind == Member::Unsigned && m->number <= 0xFFFFFFFFull;
  }
};

constexpr std::size_t depth_limit = 256;
constexpr std::string_view too_deep = "JSON nested too deeply";

// ---- Valid messages built from the input.

// Text from the input as well-formed UTF-8: bytes past ASCII become
// characters of two, three and four bytes.
std::string utf8_text(FuzzedDataProvider& in, std::size_t max) {
  std::string out;
  for (char c : in.ConsumeRandomLengthString(max)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) out += c;
    else if (b < 0xC0) out += "\xC3\xA9";          // é
    else if (b < 0xF0) out += "\xE2\x82\xAC";      // €
    else out += "\xF0\x9F\x8C\xBF";               // 🌿
  }
  return out;
}

std::string json_text(const std::string& s) { return Json(s).dump(); }

// JSON whitespace chosen by the input.
std::string space(FuzzedDataProvider& in) {
  static constexpr const char* kinds[] = {"", " ", "\n", "\t ", "\r\n  "};
  return kinds[in.ConsumeIntegralInRange<std::size_t>(0, 4)];
}

// Arrays nested `levels` deep around a value.
std::string nested(std::size_t levels, const std::string& inner) {
  return std::string(levels, '[') + inner + std::string(levels, ']');
}

struct Built {
  std::string text;
  std::string cmd, key;
  std::uint32_t callback = 0, error = 0;
  std::optional<Json> payload;           // absent: not sent
  std::map<std::string, std::string> headers;
};

// A valid message; its payload nests payload_levels arrays deep, so the
// whole message nests payload_levels + 1 deep (at least 3 with headers).
Built build(FuzzedDataProvider& in, std::size_t payload_levels) {
  Built m;
  m.cmd = utf8_text(in, 64);
  m.key = utf8_text(in, 32);
  m.callback = in.ConsumeIntegral<std::uint32_t>();
  m.error = in.ConsumeIntegral<std::uint32_t>();

  std::vector<std::string> members = {
      json_text("cmd") + ":" + space(in) + json_text(m.cmd),
      json_text("callback") + ":" + space(in) + std::to_string(m.callback),
      json_text("error") + ":" + space(in) + std::to_string(m.error),
      json_text("__BRIDGE_INVOKE_KEY__") + ":" + space(in) + json_text(m.key),
  };
  if (payload_levels > 0 || in.ConsumeBool()) {
    const std::string leaf = json_text(utf8_text(in, 32));
    members.push_back(json_text("payload") + ":" + nested(payload_levels, leaf));
    Json payload = Json::parse(leaf);
    for (std::size_t i = 0; i < payload_levels; ++i) payload = Json::array({std::move(payload)});
    m.payload = std::move(payload);
  }
  const std::size_t header_count = in.ConsumeIntegralInRange<std::size_t>(0, 4);
  std::string headers;
  for (std::size_t i = 0; i < header_count; ++i) {
    const std::string name = utf8_text(in, 16);
    std::string value, encoded;
    if (in.ConsumeBool()) {
      value = utf8_text(in, 32);
      encoded = json_text(value);
    } else {
      value = encoded = std::to_string(in.ConsumeIntegral<std::uint32_t>());
    }
    m.headers[name] = value;  // a later duplicate replaces an earlier one
    headers += (i ? "," : "") + space(in) + json_text(name) + ":" + encoded;
  }
  if (header_count > 0 || in.ConsumeBool())
    members.push_back(json_text("options") + ":{" + json_text("headers") + ":{" + headers + "}}");
  if (in.ConsumeBool())
    members.push_back(json_text(utf8_text(in, 16) + "x") + ":" + nested(2, "1"));

  // Any order.
  for (std::size_t i = members.size(); i > 1; --i)
    std::swap(members[i - 1], members[in.ConsumeIntegralInRange<std::size_t>(0, i - 1)]);
  m.text = "{" + space(in);
  for (std::size_t i = 0; i < members.size(); ++i)
    m.text += (i ? "," + space(in) : "") + members[i];
  m.text += space(in) + "}";
  return m;
}

void check_built(const Built& m) {
  const auto parsed = parse_channel_message(m.text, site_origin());
  FUZZ_CHECK(parsed.has_value());
  FUZZ_CHECK(parsed->command == m.cmd);
  FUZZ_CHECK(parsed->invoke_key == m.key);
  FUZZ_CHECK(parsed->callback_id == m.callback);
  FUZZ_CHECK(parsed->error_id == m.error);
  FUZZ_CHECK(parsed->origin == site_origin());
  const auto* payload = std::get_if<Json>(&parsed->payload);
  FUZZ_CHECK(payload != nullptr && *payload == m.payload.value_or(Json()));
  std::map<std::string, std::string> headers;
  for (const auto& [name, value] : parsed->headers.entries()) headers[name] = value;
  FUZZ_CHECK(parsed->headers.entries().size() == m.headers.size());
  FUZZ_CHECK(headers == m.headers);
}

// The depth limit at its edge: a message nested exactly 256 deep is
// accepted, one level more is refused for its depth.
void check_depth_edge(FuzzedDataProvider& in) {
  const std::string rest = in.ConsumeRemainingBytesAsString();
  FuzzedDataProvider again(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
  check_built(build(again, depth_limit - 1));
  FuzzedDataProvider twice(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
  const auto refused = parse_channel_message(build(twice, depth_limit).text, site_origin());
  FUZZ_CHECK(!refused.has_value() && refused.error().text() == too_deep);
}


// The input as a message of its own, judged against the reference reading.
void check_message(std::string_view text) {
  const auto parsed = parse_channel_message(text, site_origin());
  Reference ref;
  const bool well_formed = Json::sax_parse(text, &ref);
  const bool valid = well_formed && ref.deepest <= depth_limit && ref.top_is_object &&
                     ref.is_string("cmd") && ref.is_u32("callback") && ref.is_u32("error") &&
                     ref.is_string("__BRIDGE_INVOKE_KEY__");
  FUZZ_CHECK(parsed.has_value() == valid);
  if (well_formed && ref.deepest > depth_limit) FUZZ_CHECK(parsed.error().text() == too_deep);

  if (!parsed) {
    const std::string script = console_error_script(parsed.error().text());
    check_call(script, "console.error(");
    const Json literal = Json::parse(script.substr(14, script.size() - 15));
    FUZZ_CHECK(literal.is_string());
    if (fuzz::is_utf8(parsed.error().text())) FUZZ_CHECK(literal.get<std::string>() == parsed.error().text());
    // Whatever was refused, text a command answer quotes back stays inside
    // the call.
    check_callback(0, Json(std::string(text)));
    return;
  }

  FUZZ_CHECK(parsed->command == ref.find("cmd")->text);
  FUZZ_CHECK(parsed->callback_id == ref.find("callback")->number);
  FUZZ_CHECK(parsed->error_id == ref.find("error")->number);
  FUZZ_CHECK(parsed->invoke_key == ref.find("__BRIDGE_INVOKE_KEY__")->text);
  FUZZ_CHECK(parsed->origin == site_origin());
  const auto* payload = std::get_if<Json>(&parsed->payload);
  FUZZ_CHECK(payload != nullptr);
  const Json message = Json::parse(text);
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_message(fuzz::as_text(data, size));

  FuzzedDataProvider in(data, size);
  const bool at_the_edge = in.ConsumeIntegralInRange<int>(0, 15) == 0;
  if (at_the_edge) {
    check_depth_edge(in);
  } else {
    const auto levels = in.ConsumeIntegralInRange<std::size_t>(0, 8);
    check_built(build(in, levels));
  }
  return 0;
}
