#include "web/bridge.hpp"

#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <set>

#include "core/bridge/ipc_request.hpp"

namespace fernlake::web {
namespace {

using bridge::SchemeResponse;

// Which bridge a webview's requests go to.
std::map<WebKitWebView*, PageBridge*>& bridges() {
  static std::map<WebKitWebView*, PageBridge*> m;
  return m;
}

void evaluate(WebKitWebView* view, const std::string& script) {
  // Runs in the main frame; the result is not waited for.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

void finish(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  auto stream = gobj::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);  // the stream holds its own reference
  auto response = gobj::Ref<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(r.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  if (!r.content_type.empty())
    webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers.entries())
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

bridge::Bytes read_body(WebKitURISchemeRequest* request) {
  bridge::Bytes body;
  // The request hands over its own reference to the body stream.
  auto owned = gobj::Ref<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  GInputStream* stream = owned.get();
  if (!stream) return body;
  guint8 chunk[16384];
  for (;;) {
    const gssize n = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    if (n <= 0) break;
    body.insert(body.end(), chunk, chunk + n);
  }
  return body;
}

}  // namespace

void handle_ipc_request(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const std::string_view m = method ? method : "GET";
  if (m == "OPTIONS") return finish(request, bridge::options_response());
  if (m != "POST")
    return finish(request, bridge::plain_text_response(405, "only POST and OPTIONS are allowed"));

  auto it = bridges().find(webkit_uri_scheme_request_get_web_view(request));
  if (it == bridges().end())
    return finish(request, bridge::plain_text_response(500, "failed to acquire webview reference"));
  PageBridge& target = *it->second;

  bridge::SchemeRequest in;
  in.method = std::string(m);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  in.uri = uri ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) in.headers.append(name, value);
  }
  in.body = read_body(request);

  auto parsed = bridge::parse_scheme_request(in);
  if (!parsed) return finish(request, bridge::plain_text_response(500, parsed.error()));

  target.dispatcher_.dispatch(
      target.labels_, std::move(*parsed),
      [r = gobj::Ref<WebKitURISchemeRequest>::retain(request)](bridge::BridgeReply reply) {
        finish(r.get(), bridge::reply_response(reply));
      });
}

PageBridge::PageBridge(WebKitWebView* view, WebKitUserContentManager* content,
                       bridge::Dispatcher& dispatcher, bridge::WebviewLabels labels,
                       const std::vector<std::string>& scripts)
    : view_(view), dispatcher_(dispatcher), labels_(std::move(labels)) {
  for (const auto& source : scripts) {
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  message_connection_ =
      gobj::connect(content, "script-message-received::ipc", &on_script_message, this);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");
  bridges()[view_] = this;
}

PageBridge::~PageBridge() { bridges().erase(view_); }

void PageBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                   gpointer self) {
  auto* b = static_cast<PageBridge*>(self);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gobj::CString text(value ? jsc_value_to_string(value) : nullptr);
  const char* page_uri = webkit_web_view_get_uri(b->view_);
  auto origin = url::parse(page_uri ? page_uri : "about:blank");
  if (!origin) origin = url::parse("about:blank");

  auto parsed = bridge::parse_channel_message(text ? text.get() : "", *origin);
  if (!parsed) return evaluate(b->view_, bridge::console_error_script(parsed.error()));

  const std::uint32_t callback = parsed->callback_id;
  const std::uint32_t error = parsed->error_id;
  b->dispatcher_.dispatch(
      b->labels_, std::move(*parsed),
      [view = gobj::Ref<WebKitWebView>::retain(b->view_), callback,
       error](bridge::BridgeReply reply) {
        if (const auto* err = std::get_if<bridge::Err>(&reply))
          evaluate(view.get(), bridge::error_callback_script(error, err->value));
        else
          evaluate(view.get(), bridge::ok_callback_script(callback, reply));
      });
}

void register_ipc_scheme(WebKitWebContext* context) {
  static std::set<WebKitWebContext*> registered;
  if (!registered.insert(context).second) return;
  webkit_web_context_register_uri_scheme(context, "ipc", &handle_ipc_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "ipc");
}

}  // namespace fernlake::web
