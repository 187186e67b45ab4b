#include "web/bridge.hpp"

#include <filesystem>
#include <memory>
#include <system_error>

#include "core/bridge/ipc_request.hpp"
#include "core/bridge/request_source.hpp"
#include "web/scheme.hpp"

namespace fernlake::web {
namespace {

// The bridge a view's requests go to, kept on the view itself.
constexpr const char* bridge_key = "fernlake-page-bridge";

void evaluate(WebKitWebView* view, const std::string& script) {
  // Runs in the main frame; the result is not waited for.
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      nullptr, nullptr, nullptr, nullptr, nullptr);
}

// No answer at all: the page's fetch fails as a network error would.
void refuse(WebKitURISchemeRequest* request) {
  finish_error(request, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "refused");
}

// The extension sits beside the program, at the same place relative to it
// in the build tree and in every install (prefix, packages, AppDir).
std::expected<std::string, Error> extension_directory() {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot locate the program: " + ec.message());
  const auto dir =
      (program.parent_path() / FERNLAKE_PAGE_EXTENSION_DIR).lexically_normal();
  const auto module = dir / FERNLAKE_PAGE_EXTENSION_FILE;
  if (!std::filesystem::is_regular_file(module, ec))
    return fail("the page bridge's web-process extension is missing: " +
                           module.string());
  return dir.string();
}

}  // namespace

// Requests from any other view (a pop-up, whatever it shows) or from another
// origin are refused before anything is read: no reply, no dispatcher, and
// so nothing on standard error either (the wrong-key line is the
// dispatcher's, which these never reach).
void handle_ipc_request(WebKitURISchemeRequest* request) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  auto* target = view ? static_cast<PageBridge*>(g_object_get_data(G_OBJECT(view), bridge_key))
                      : nullptr;
  scheme::Request in = read_request(request);
  const char* address = target ? webkit_web_view_get_uri(view) : nullptr;
  if (!bridge::answer_scheme_request(target != nullptr, in.headers, address ? address : ""))
    return refuse(request);

  if (auto early = bridge::method_response(in.method)) return finish(request, std::move(*early));
  in.body = read_body(request);

  auto parsed = bridge::parse_scheme_request(in);
  if (!parsed) return finish(request, bridge::plain_text_response(500, parsed.error().text()));

  target->dispatcher_.dispatch(
      target->labels_, std::move(*parsed),
      [r = gobj::Ref<WebKitURISchemeRequest>::retain(request)](bridge::BridgeReply reply) {
        finish(r.get(), bridge::reply_response(reply));
      });
}

namespace {

// What each new web process is told: the main view's page id and the
// scripts. A process started after the bridge went is told nothing, and its
// extension installs nothing.
struct ExtensionData {
  WebKitWebView* view = nullptr;
  std::vector<std::string> scripts;
};

// One main view per process, and the context outlives it.
ExtensionData& extension_data() {
  static ExtensionData data;
  return data;
}

void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
  const auto* d = static_cast<const ExtensionData*>(data);
  if (!d->view) return;
  GVariantBuilder texts;
  g_variant_builder_init(&texts, G_VARIANT_TYPE("as"));
  for (const auto& script : d->scripts) g_variant_builder_add(&texts, "s", script.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new("(tas)", static_cast<guint64>(webkit_web_view_get_page_id(d->view)),
                             &texts));
}

}  // namespace

std::expected<std::unique_ptr<PageBridge>, Error> PageBridge::install(
    WebKitWebView* view, bridge::Dispatcher& dispatcher, bridge::WebviewLabels labels,
    std::vector<std::string> scripts) {
  auto dir = extension_directory();
  if (!dir) return fail(dir.error());
  WebKitWebContext* context = webkit_web_view_get_context(view);
  extension_data() = ExtensionData{view, std::move(scripts)};
  if (gobj::first_time(context, "fernlake-page-extension")) {
    webkit_web_context_set_web_extensions_directory(context, dir->c_str());
    gobj::connect_for_lifetime(context, "initialize-web-extensions",
                               &on_initialize_web_extensions, &extension_data());
  }
  return std::unique_ptr<PageBridge>(new PageBridge(view, dispatcher, std::move(labels)));
}

PageBridge::PageBridge(WebKitWebView* view, bridge::Dispatcher& dispatcher,
                       bridge::WebviewLabels labels)
    : view_(view), view_address_(view), dispatcher_(dispatcher), labels_(std::move(labels)) {
  // Only the main view's page sends these: its extension holds the one
  // channel, inside the top-level document's closure. Pop-ups have no
  // channel at all, so nothing of theirs arrives here or on standard error.
  message_connection_ = gobj::connect(view, "user-message-received", &on_user_message, this);
  g_object_set_data(G_OBJECT(view), bridge_key, this);
}

PageBridge::~PageBridge() {
  if (WebKitWebView* view = view_.get()) g_object_set_data(G_OBJECT(view), bridge_key, nullptr);
  if (extension_data().view == view_address_) extension_data() = ExtensionData{};
}

gboolean PageBridge::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  const char* name = webkit_user_message_get_name(message);
  if (!name || std::string_view(name) != "ipc") return FALSE;
  GVariant* param = webkit_user_message_get_parameters(message);
  const char* text = param && g_variant_is_of_type(param, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(param, nullptr)
                         : "";
  static_cast<PageBridge*>(self)->on_channel_message(text);
  return TRUE;
}

void PageBridge::on_channel_message(const char* text) {
  PageBridge* b = this;
  WebKitWebView* view = view_.get();
  const char* page_uri = webkit_web_view_get_uri(view);
  auto origin = url::parse(page_uri ? page_uri : "about:blank");
  if (!origin) origin = url::parse("about:blank");

  auto parsed = bridge::parse_channel_message(text, *origin);
  if (!parsed) return evaluate(view, bridge::console_error_script(parsed.error().text()));

  const std::uint32_t callback = parsed->callback_id;
  const std::uint32_t error = parsed->error_id;
  b->dispatcher_.dispatch(
      b->labels_, std::move(*parsed),
      [view = gobj::Ref<WebKitWebView>::retain(view), callback,
       error](bridge::BridgeReply reply) {
        if (const auto* err = std::get_if<bridge::Err>(&reply))
          evaluate(view.get(), bridge::error_callback_script(error, err->value));
        else
          evaluate(view.get(), bridge::ok_callback_script(callback, reply));
      });
}

void register_ipc_scheme(WebKitWebContext* context) {
  register_scheme(context, "ipc", &handle_ipc_request);
}

}  // namespace fernlake::web
