#include "web/app_origin.hpp"

#include <memory>
#include <string>
#include <utility>

#include "core/origin/asset_response.hpp"
#include "gobj/gobj.hpp"
#include "web/scheme.hpp"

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
  std::shared_ptr<const Handler> handler;
  std::string uri;
  scheme::Response response;
};

GQuark error_domain() { return g_quark_from_static_string("fernlake-app-origin-error"); }

// Worker thread: decompress, resolve and choose the type.
void work(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  job->response = origin::answer(*job->handler->files, job->uri, job->handler->window_origin);
  g_task_return_boolean(task, TRUE);
}

// Main thread: hand the answer to the engine.
void respond(GObject*, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  auto* job = static_cast<Job*>(g_task_get_task_data(task));
  const gobj::Ref<WebKitURISchemeRequest> request = std::move(job->request);
  if (!g_task_propagate_boolean(task, nullptr))
    return finish_error(request.get(), error_domain(), 0, "the response could not be built");
  finish(request.get(), std::move(job->response));
}

void on_request(const std::shared_ptr<const Handler>& handler, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri) return finish_error(request, error_domain(), 0, "Could not get uri.");
  auto job = std::make_unique<Job>();
  job->request = gobj::Ref<WebKitURISchemeRequest>::retain(request);
  job->handler = handler;
  job->uri = uri;
  const auto task = gobj::Ref<GTask>::adopt(g_task_new(nullptr, nullptr, &respond, nullptr));
  g_task_set_task_data(task.get(), job.release(), &gobj::destroy<Job>);
  g_task_run_in_thread(task.get(), &work);
}

}  // namespace

void register_app_origin(WebKitWebContext* context, const config::AppContext& app,
                         std::string_view start_url) {
  auto handler = std::make_shared<const Handler>(
      Handler{&app.compiled_files, origin::window_origin(start_url)});
  register_scheme(context, origin::app_scheme,
                  [handler](WebKitURISchemeRequest* request) { on_request(handler, request); });
}

}  // namespace fernlake::web
