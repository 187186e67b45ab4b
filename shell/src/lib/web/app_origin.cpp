#include "web/app_origin.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>

#include "core/origin/asset_response.hpp"
#include "gobj/gobj.hpp"

namespace fernlake::web {
namespace {

// What every request of one context shares; read-only once registered.
struct Handler {
  const origin::CompiledFiles* files;
  std::string window_origin;
};

// One request in flight. The worker reads the plain fields only; the
// engine's request object is touched and released on the main thread.
struct Job {
  gobj::Ref<WebKitURISchemeRequest> request;
  const Handler* handler = nullptr;
  origin::AssetRequest asset;
};

struct BytesUnref {
  void operator()(GBytes* b) const noexcept { g_bytes_unref(b); }
};
using Bytes = std::unique_ptr<GBytes, BytesUnref>;

struct HeadersUnref {
  void operator()(SoupMessageHeaders* h) const noexcept { soup_message_headers_unref(h); }
};
using Headers = std::unique_ptr<SoupMessageHeaders, HeadersUnref>;

constexpr const char* registered_key = "fernlake-app-origin";

GQuark error_domain() { return g_quark_from_static_string("fernlake-app-origin-error"); }

bool printable_ascii(std::string_view s) {
  for (char c : s)
    if (c < 0x20 || c > 0x7E) return false;
  return true;
}

// Worker thread: decompress, resolve and choose the type.
void work(GTask* task, gpointer, gpointer data, GCancellable*) {
  const auto* job = static_cast<const Job*>(data);
  auto* response = new origin::AssetResponse(
      origin::answer(*job->handler->files, job->asset, job->handler->window_origin));
  g_task_return_pointer(task, response,
                        [](gpointer p) { delete static_cast<origin::AssetResponse*>(p); });
}

// Main thread: hand the answer to the engine.
void respond(GObject*, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  auto* job = static_cast<Job*>(g_task_get_task_data(task));
  const gobj::Ref<WebKitURISchemeRequest> request = std::move(job->request);
  std::unique_ptr<origin::AssetResponse> answer(
      static_cast<origin::AssetResponse*>(g_task_propagate_pointer(task, nullptr)));
  if (!answer) {
    const gobj::Error error(
        g_error_new_literal(error_domain(), 0, "the response could not be built"));
    webkit_uri_scheme_request_finish_error(request.get(), error.get());
    return;
  }

  // The stream reads the body in place; the bytes own it.
  auto* body = new std::string(std::move(answer->body));
  const Bytes bytes(g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      body));
  const auto stream =
      gobj::Ref<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  const auto response = gobj::Ref<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), answer->status, nullptr);
  if (const auto type = answer->header("Content-Type"); type && printable_ascii(*type))
    webkit_uri_scheme_response_set_content_type(response.get(), std::string(*type).c_str());
  Headers headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  for (const origin::Header& h : answer->headers)
    soup_message_headers_append(headers.get(), h.name.c_str(), h.value.c_str());
  // The response takes the header set over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request.get(), response.get());
}

// Main thread, called by the engine for every request of the scheme.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri) {
    const gobj::Error error(g_error_new_literal(error_domain(), 0, "Could not get uri."));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  auto job = std::make_unique<Job>();
  job->request = gobj::Ref<WebKitURISchemeRequest>::retain(request);
  job->handler = static_cast<const Handler*>(data);
  job->asset.method = method ? method : "GET";
  job->asset.uri = uri;
  const auto task = gobj::Ref<GTask>::adopt(g_task_new(nullptr, nullptr, &respond, nullptr));
  g_task_set_task_data(task.get(), job.release(),
                       [](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task.get(), &work);
}

}  // namespace

void register_app_origin(WebKitWebContext* context, const config::AppContext& app,
                         std::string_view start_url) {
  if (!context || g_object_get_data(G_OBJECT(context), registered_key)) return;
  g_object_set_data(G_OBJECT(context), registered_key, GINT_TO_POINTER(1));

  const std::string scheme(origin::app_scheme);
  auto* handler = new Handler{&app.compiled_files, origin::window_origin(start_url)};
  webkit_web_context_register_uri_scheme(
      context, scheme.c_str(), &on_request, handler,
      [](gpointer p) { delete static_cast<Handler*>(p); });
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), scheme.c_str());
}

}  // namespace fernlake::web
