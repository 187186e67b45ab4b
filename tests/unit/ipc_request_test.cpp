#include <gtest/gtest.h>

#include "core/bridge/ipc_request.hpp"
#include "core/bridge/page_scripts.hpp"
#include "core/bridge/request_source.hpp"

#include <optional>

namespace fernlake::bridge {
namespace {

scheme::Request full_request() {
  scheme::Request r;
  r.method = "POST";
  r.uri = "ipc://localhost/plugin%3Awindow%7Cstart_dragging";
  r.headers.append("Content-Type", "application/json");
  r.headers.append("Bridge-Invoke-Key", "key");
  r.headers.append("Origin", "https://fernlake.app");
  r.headers.append("Bridge-Callback", "12");
  r.headers.append("Bridge-Error", "4294967295");
  const std::string json = R"({"a":[1,2]})";
  r.body.assign(json.begin(), json.end());
  return r;
}

scheme::Request without(const char* header) {
  scheme::Request r = full_request();
  scheme::Request out = r;
  out.headers = {};
  for (const auto& [n, v] : r.headers.entries())
    if (n != header) out.headers.append(n, v);
  return out;
}

scheme::Request with(const char* header, std::string value) {
  scheme::Request r = without(header);
  r.headers.append(header, std::move(value));
  return r;
}

TEST(IpcRequest, ParsesAFullRequest) {
  auto r = parse_scheme_request(full_request());
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->command, "plugin:window|start_dragging");
  EXPECT_EQ(r->invoke_key, "key");
  EXPECT_EQ(r->origin.href(), "https://fernlake.app/");
  EXPECT_EQ(r->callback_id, 12u);
  EXPECT_EQ(r->error_id, 4294967295u);
  EXPECT_EQ(std::get<Json>(r->payload), Json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(r->headers.get("bridge-invoke-key"), "key");  // all headers are kept
}

TEST(IpcRequest, ChecksRunInOrderFirstFailureWins) {
  scheme::Request bad_utf8_key = with("Bridge-Invoke-Key", "\xFF");
  scheme::Request no_type_text_body = without("Content-Type");
  scheme::Request text_body = with("Content-Type", "text/plain");
  scheme::Request bad_json = full_request();
  bad_json.body = {'{'};
  struct Case {
    const char* name;
    scheme::Request request;
    std::string error;
  };
  const Case cases[] = {
      {"bad content type", with("Content-Type", "not a type"), "unknown content type"},
      {"bad type and no key", [] {
         scheme::Request r = with("Content-Type", "nonsense");
         scheme::Request out = r;
         out.headers = {};
         for (const auto& [n, v] : r.headers.entries())
           if (n != "Bridge-Invoke-Key") out.headers.append(n, v);
         return out;
       }(), "unknown content type"},
      {"no key", without("Bridge-Invoke-Key"), "missing Bridge-Invoke-Key header"},
      {"key not text", bad_utf8_key, "Bridge-Invoke-Key header value must be a string"},
      {"no origin", without("Origin"), "missing Origin header"},
      {"origin not text", with("Origin", "https://\xC0/"), "Origin header value must be a string"},
      {"origin not a URL", with("Origin", "not a url"), "Origin header is not a valid URL"},
      {"no callback", without("Bridge-Callback"), "missing Bridge-Callback header"},
      {"callback not a number", with("Bridge-Callback", "x1"),
       "Bridge-Callback header value must be a string or a numeric string"},
      {"callback too big", with("Bridge-Callback", "4294967296"),
       "Bridge-Callback header value must be a string or a numeric string"},
      {"callback negative", with("Bridge-Callback", "-1"),
       "Bridge-Callback header value must be a string or a numeric string"},
      {"no error id", without("Bridge-Error"), "missing Bridge-Error header"},
      {"error id empty", with("Bridge-Error", ""),
       "Bridge-Error header value must be a string or a numeric string"},
      {"other body type", text_body, "content type text/plain is not implemented"},
  };
  for (const auto& c : cases) {
    auto r = parse_scheme_request(c.request);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  auto json_error = parse_scheme_request(bad_json);
  ASSERT_FALSE(json_error);
  EXPECT_NE(json_error.error().text().find("parse error"), std::string::npos) << json_error.error().text();

  // No Content-Type: the raw bytes.
  auto raw = parse_scheme_request(no_type_text_body);
  ASSERT_TRUE(raw);
  const std::string body = full_request().body;
  EXPECT_EQ(std::get<Bytes>(raw->payload), Bytes(body.begin(), body.end()));
  // Parameters and case do not change the type.
  EXPECT_TRUE(parse_scheme_request(with("Content-Type", "Application/JSON; charset=utf-8")));
}

TEST(IpcRequest, CommandIsDecodedPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"ipc://localhost/greet", "greet"},
      {"ipc://localhost/", ""},
      {"ipc://localhost/a%20b", "a b"},
      {"ipc://localhost/%FF", "\xEF\xBF\xBD"},
      {"ipc://localhost/plugin%3A__BRIDGE_CHANNEL__%7Cfetch", "plugin:__BRIDGE_CHANNEL__|fetch"},
  };
  for (auto [uri, command] : cases) {
    scheme::Request r = full_request();
    r.uri = uri;
    EXPECT_EQ(parse_scheme_request(r).value().command, command) << uri;
  }
}

TEST(IpcRequest, Responses) {
  const auto err = reply_response(refusal("Command greet not allowed by ACL"));
  EXPECT_EQ(err.status, 200);
  EXPECT_EQ(err.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(err.headers.get("Bridge-Response"), "error");
  EXPECT_EQ(err.body, R"("Command greet not allowed by ACL")");
  const auto ok = reply_response(OkBytes{{1, 2}});
  EXPECT_EQ(ok.headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(ok.headers.get("Bridge-Response"), "ok");
  const auto not_allowed = plain_text_response(405, "only POST and OPTIONS are allowed");
  EXPECT_EQ(not_allowed.status, 405);
  EXPECT_EQ(not_allowed.headers.get("Content-Type"), "text/plain");
  const auto options = options_response();
  EXPECT_EQ(options.status, 200);
  EXPECT_TRUE(options.body.empty());
  EXPECT_EQ(options.headers.get("access-control-allow-headers"), "*");
  for (const auto* r : {&err, &ok, &not_allowed, &options}) {
    EXPECT_EQ(r->headers.get("access-control-allow-origin"), "*");
    EXPECT_EQ(r->headers.get("access-control-expose-headers"), "Bridge-Response");
  }
}

TEST(IpcRequest, MethodAloneDecidesBeforeTheBody) {
  EXPECT_FALSE(method_response("POST").has_value());
  EXPECT_EQ(method_response("OPTIONS").value().status, 200);
  EXPECT_EQ(method_response("OPTIONS").value().headers.get("access-control-allow-headers"), "*");
  for (const char* method : {"GET", "PUT", "DELETE", "HEAD", "post", ""}) {
    const auto r = method_response(method);
    ASSERT_TRUE(r.has_value()) << method;
    EXPECT_EQ(r->status, 405) << method;
    EXPECT_EQ(r->body, "only POST and OPTIONS are allowed") << method;
  }
}

TEST(ChannelMessage, ParsesAndRejects) {
  const auto origin = url::parse("https://fernlake.app/page").value();
  auto ok = parse_channel_message(
      R"({"cmd":"greet","callback":1,"error":2,"payload":{"x":1},"__BRIDGE_INVOKE_KEY__":"k",)"
      R"("options":{"headers":{"Bridge-Channel-Id":"7"},"customProtocolIpcBlocked":true}})",
      origin);
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(ok->command, "greet");
  EXPECT_EQ(ok->callback_id, 1u);
  EXPECT_EQ(ok->error_id, 2u);
  EXPECT_EQ(ok->invoke_key, "k");
  EXPECT_EQ(ok->headers.get("bridge-channel-id"), "7");
  EXPECT_EQ(ok->origin, origin);

  for (const char* bad : {"not json", "[]", R"({"callback":1,"error":2,"__BRIDGE_INVOKE_KEY__":"k"})",
                          R"({"cmd":"x","callback":-1,"error":2,"__BRIDGE_INVOKE_KEY__":"k"})",
                          R"({"cmd":"x","callback":1,"error":4294967296,"__BRIDGE_INVOKE_KEY__":"k"})",
                          R"({"cmd":"x","callback":1,"error":2})"})
    EXPECT_FALSE(parse_channel_message(bad, origin)) << bad;
}

TEST(ChannelMessage, DeepNestingIsRefusedBeforeParsing) {
  const auto origin = url::parse("https://fernlake.app/").value();
  auto message = [](std::size_t depth) {
    return R"({"cmd":"x","callback":1,"error":2,"__BRIDGE_INVOKE_KEY__":"k","payload":)" +
           std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(parse_channel_message(message(200), origin));
  EXPECT_EQ(parse_channel_message(message(100000), origin).error(), "JSON nested too deeply");
  // Brackets inside strings do not count.
  EXPECT_TRUE(parse_channel_message(R"({"cmd":")" + std::string(1000, '[') +
                                        R"(","callback":1,"error":2,"__BRIDGE_INVOKE_KEY__":"k"})",
                                    origin));
  scheme::Request deep = full_request();
  const std::string body = std::string(100000, '{') + std::string(100000, '}');
  deep.body.assign(body.begin(), body.end());
  EXPECT_EQ(parse_scheme_request(deep).error(), "JSON nested too deeply");
}

TEST(ChannelMessage, ScriptsCarryJsonLiterals) {
  EXPECT_EQ(error_callback_script(5, Json("Command greet not allowed by ACL")),
            R"(window.__BRIDGE_INTERNALS__.runCallback(5, "Command greet not allowed by ACL"))");
  EXPECT_EQ(console_error_script("bad \"x\"\n"), R"(console.error("bad \"x\"\n"))");
}

TEST(PageScripts, RenderedOnceWithTheirValues) {
  const auto scripts = render_page_scripts({"k\"ey", "main", "main", "linux"});
  ASSERT_EQ(scripts.size(), 8u);
  EXPECT_NE(scripts[2].find(R"(const invokeKey = "k\"ey";)"), std::string::npos);
  EXPECT_NE(scripts[3].find(R"(label: "main")"), std::string::npos);
  EXPECT_NE(scripts[4].find(R"(const osName = "linux";)"), std::string::npos);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    EXPECT_EQ(scripts[i].find("/*"), scripts[i].find("/*INVOKE_KEY*/")) << i;
    EXPECT_EQ(scripts[i].find("/*INVOKE_KEY*/"), std::string::npos) << i;
    // Only the send script knows the key.
    if (i != 2) {
      EXPECT_EQ(scripts[i].find("k\\\"ey"), std::string::npos) << i;
    }
  }
  EXPECT_NE(scripts[0].find("'ipc'"), std::string::npos);
  EXPECT_NE(scripts[7].find("data-window-drag-region"), std::string::npos);
}

}  // namespace
}  // namespace fernlake::bridge

TEST(SchemeRequestSource, OnlyTheMainViewsDocumentOriginIsAnswered) {
  struct Case {
    bool main_view;
    std::optional<std::string> origin;
    std::string document;
    bool answered;
  };
  const Case cases[] = {
      {true, "https://fernlake.localhost", "https://fernlake.localhost/a?b#c", true},
      {true, "https://fernlake.localhost:443", "https://fernlake.localhost/", true},
      // Absent: the parser's "missing Origin header" reply names it.
      {true, std::nullopt, "https://fernlake.localhost/", true},
      {false, "https://fernlake.localhost", "https://fernlake.localhost/", false},
      {false, std::nullopt, "https://fernlake.localhost/", false},
      {true, "https://elsewhere.localhost", "https://fernlake.localhost/", false},
      {true, "https://fernlake.localhost:8443", "https://fernlake.localhost/", false},
      {true, "http://fernlake.localhost", "https://fernlake.localhost/", false},
      // A sandboxed frame's opaque origin, and a document with no origin.
      {true, "null", "https://fernlake.localhost/", false},
      {true, "https://fernlake.localhost", "about:blank", false},
      {true, "https://fernlake.localhost", "", false},
  };
  for (const auto& c : cases) {
    fernlake::scheme::Headers headers;
    if (c.origin) headers.append("origin", *c.origin);
    EXPECT_EQ(fernlake::bridge::answer_scheme_request(c.main_view, headers, c.document), c.answered)
        << c.main_view << " " << c.origin.value_or("(none)") << " " << c.document;
  }
}
