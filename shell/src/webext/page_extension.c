// The web-process side of the page bridge. The shell tells it the main
// view's page id and the rendered page scripts; it runs the scripts in that
// page's main frame only, each time its window object is cleared (before
// any script of the new document), and carries the message channel to the
// main view as user messages, so every message arrives tied to its view.
//
// Other pages of this process (pop-ups, which share it as related views),
// every sub-frame and every main-frame document that is not a site document
// (the engine's error page among them) get nothing: no globals, no key, no
// channel, no marked fetch.
#include <string.h>

#include <webkit2/webkit-web-extension.h>

#include "site_document.h"

static WebKitWebExtension* extension;
static guint64 main_page_id;
static GPtrArray* scripts;  // owned copies, in injection order
static gboolean configured;

// Requests on the "ipc" scheme. Neither the shell's scheme handler nor this
// process's "send-request" is told the frame a request comes from, but
// "send-request" runs synchronously inside the fetch() call that issues the
// request (and the scheme gets no preflight). So the main document's fetch
// is wrapped to mark its calls, and every other request of the page on the
// scheme (a sub-frame's own fetch or XHR, an image, a navigation) is
// cancelled before it leaves: it gets no answer and reaches no dispatcher.
// Pages other than the main one get every such request cancelled too.
static gboolean fetch_running;

static void begin_fetch(gpointer unused) {
  (void)unused;
  fetch_running = TRUE;
}

static void end_fetch(gpointer unused) {
  (void)unused;
  fetch_running = FALSE;
}

// Captured before any page script runs, so the page cannot reach into the
// wrapper. Only script of the main document's origin runs while a call is
// marked (argument getters, say): the site, which reaches that document by
// the web's own rule anyway.
static const char mark_fetch[] =
    "(function (begin, end) {\n"
    "  const original = window.fetch, apply = Reflect.apply;\n"
    "  window.fetch = function fetch(resource) {\n"
    "    begin();\n"
    "    try { return apply(original, this, arguments); } finally { end(); }\n"
    "  };\n"
    "})";

static gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                                WebKitURIResponse* redirected, gpointer unused) {
  (void)unused;
  const char* uri = webkit_uri_request_get_uri(request);
  // The engine hands over the address with its scheme lowercased.
  if (!uri || strncmp(uri, "ipc:", 4) != 0) return FALSE;
  const gboolean allowed = configured && webkit_web_page_get_id(page) == main_page_id &&
                           fetch_running && !redirected;
  fetch_running = FALSE;  // one request per marked call
  return !allowed;        // TRUE cancels the load
}

static void on_page_created(WebKitWebExtension* ext, WebKitWebPage* page, gpointer unused) {
  (void)ext;
  (void)unused;
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), NULL);
}

// ipc.postMessage of script 1: the message's text form goes to the main
// view, the only view this function exists for. Only the main page's main
// frame holds it; a same-origin window that reaches it through its opener
// or parent is the site reaching itself, by the web's own rule.
static void post_to_view(JSCValue* message, gpointer unused) {
  (void)unused;
  WebKitWebPage* page = webkit_web_extension_get_page(extension, main_page_id);
  if (!page) return;
  char* text = jsc_value_to_string(message);
  if (!text) text = g_strdup("");
  if (!g_utf8_validate(text, -1, NULL)) {
    char* valid = g_utf8_make_valid(text, -1);
    g_free(text);
    text = valid;
  }
  WebKitUserMessage* out = webkit_user_message_new("ipc", g_variant_new_take_string(text));
  webkit_web_page_send_message_to_view(page, out, NULL, NULL, NULL);
}

// The main document's own close(), wrapped as fetch is: the wrapper tells
// the main view before the engine's close runs, and the shell closes the
// view only after that word. A page of another origin that calls
// opener.close() reaches the built-in through the window proxy, never this
// property, so its request comes without the word. A call aimed at another
// window (close.call(popup)) says nothing.
static const char wrap_close[] =
    "(function (asked) {\n"
    "  const self = window, original = window.close, apply = Reflect.apply;\n"
    "  window.close = function close() {\n"
    "    if (this === undefined || this === self) asked();\n"
    "    return apply(original, this, arguments);\n"
    "  };\n"
    "})";

// The message the main view takes as the site's own close request.
static void tell_close(gpointer unused) {
  (void)unused;
  WebKitWebPage* page = webkit_web_extension_get_page(extension, main_page_id);
  if (!page) return;
  webkit_web_page_send_message_to_view(page, webkit_user_message_new("close-asked", NULL), NULL,
                                       NULL, NULL);
}

// Calls the wrapper factory `source` evaluates to with the native functions.
static void install_wrapper(JSCContext* context, const char* source, JSCValue* first,
                            JSCValue* second) {
  JSCValue* factory = jsc_context_evaluate(context, source, -1);
  if (factory && jsc_value_is_function(factory)) {
    JSCValue* done = second ? jsc_value_function_call(factory, JSC_TYPE_VALUE, first,
                                                      JSC_TYPE_VALUE, second, G_TYPE_NONE)
                            : jsc_value_function_call(factory, JSC_TYPE_VALUE, first,
                                                      G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  if (factory) g_object_unref(factory);
  jsc_context_clear_exception(context);
}

// The address of the document the window object now belongs to. Read
// before any script of that document runs, from its own realm.
static char* document_address(JSCContext* context) {
  JSCValue* value = jsc_context_evaluate(context, "document.URL", -1);
  char* text = value && jsc_value_is_string(value) ? jsc_value_to_string(value) : NULL;
  if (value) g_object_unref(value);
  jsc_context_clear_exception(context);
  return text;
}

static void run_script(JSCContext* context, const char* source, JSCValue* channel) {
  JSCValue* result = jsc_context_evaluate(context, source, -1);
  // Script 1 evaluates to a function that takes the channel.
  if (channel && result && jsc_value_is_function(result)) {
    JSCValue* done =
        jsc_value_function_call(result, JSC_TYPE_VALUE, channel, G_TYPE_NONE);
    if (done) g_object_unref(done);
  }
  if (result) g_object_unref(result);
  // A script that throws leaves the next ones to run, as user scripts do.
  jsc_context_clear_exception(context);
}

static void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page,
                                     WebKitFrame* frame, gpointer unused) {
  (void)unused;
  if (!configured || webkit_web_page_get_id(page) != main_page_id ||
      !webkit_frame_is_main_frame(frame))
    return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  // The frame keeps the address it was loading while the engine shows its
  // error page there, an empty document of its own: both must be the site's.
  char* address = document_address(context);
  const gboolean site = fernlake_is_site_document(webkit_frame_get_uri(frame), address);
  g_free(address);
  if (!site) {
    g_object_unref(context);
    return;
  }

  JSCValue* begin = jsc_value_new_function(context, NULL, G_CALLBACK(begin_fetch), NULL, NULL,
                                           G_TYPE_NONE, 0);
  JSCValue* end = jsc_value_new_function(context, NULL, G_CALLBACK(end_fetch), NULL, NULL,
                                         G_TYPE_NONE, 0);
  install_wrapper(context, mark_fetch, begin, end);
  g_object_unref(begin);
  g_object_unref(end);
  JSCValue* asked = jsc_value_new_function(context, NULL, G_CALLBACK(tell_close), NULL, NULL,
                                           G_TYPE_NONE, 0);
  install_wrapper(context, wrap_close, asked, NULL);
  g_object_unref(asked);

  JSCValue* channel = jsc_value_new_function(context, "postMessage", G_CALLBACK(post_to_view),
                                             NULL, NULL, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  for (guint i = 0; i < scripts->len; i++)
    run_script(context, g_ptr_array_index(scripts, i), i == 0 ? channel : NULL);
  g_object_unref(channel);
  g_object_unref(context);
}

// The user data is (t as): the main view's page id and the scripts.
G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* ext,
                                                                   const GVariant* data) {
  extension = ext;
  scripts = g_ptr_array_new_with_free_func(g_free);
  GVariant* value = (GVariant*)data;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE("(tas)"))) {
    GVariantIter* texts = NULL;
    const char* text = NULL;
    g_variant_get(value, "(tas)", &main_page_id, &texts);
    while (g_variant_iter_next(texts, "&s", &text)) g_ptr_array_add(scripts, g_strdup(text));
    g_variant_iter_free(texts);
    configured = TRUE;
  }
  g_signal_connect(ext, "page-created", G_CALLBACK(on_page_created), NULL);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), NULL);
}
