// The page bridge's toolkit side: the web-process extension that runs the
// scripts in the main view's top-level documents, the "ipc" URL scheme and
// the message channel (user messages from that extension), both handing
// requests to the dispatcher.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "core/bridge/dispatcher.hpp"
#include "gobj/gobj.hpp"

namespace fernlake::web {

class PageBridge {
 public:
  // Hands the rendered scripts to the web-process extension for this view's
  // page and connects the message channel; the scheme routes this view's
  // requests here until the bridge goes. Fails when the extension is not
  // installed beside the program. Call before the view's first load.
  static std::expected<std::unique_ptr<PageBridge>, Error> install(
      WebKitWebView* view, bridge::Dispatcher& dispatcher, bridge::WebviewLabels labels,
      std::vector<std::string> scripts);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;
  ~PageBridge();

 private:
  PageBridge(WebKitWebView* view, bridge::Dispatcher& dispatcher, bridge::WebviewLabels labels);
  static gboolean on_user_message(WebKitWebView*, WebKitUserMessage*, gpointer);
  void on_channel_message(const char* text);
  friend void handle_ipc_request(WebKitURISchemeRequest*);

  gobj::Weak<WebKitWebView> view_;
  const WebKitWebView* view_address_;  // compared only, never followed
  bridge::Dispatcher& dispatcher_;
  bridge::WebviewLabels labels_;
  gobj::Connection message_connection_;
};

// Registers the "ipc" scheme on the context, once, and as secure.
void register_ipc_scheme(WebKitWebContext* context);

}  // namespace fernlake::web
