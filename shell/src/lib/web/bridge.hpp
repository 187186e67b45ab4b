// The page bridge's toolkit side: the scripts in the user content manager,
// the "ipc" URL scheme and the "ipc" script message handler, both handing
// requests to the dispatcher.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

#include "core/bridge/dispatcher.hpp"
#include "gobj/gobj.hpp"

namespace fernlake::web {

class PageBridge {
 public:
  // Adds the rendered scripts to `content` and connects the message
  // channel; the scheme routes this view's requests here until the bridge
  // goes.
  PageBridge(WebKitWebView* view, WebKitUserContentManager* content,
             bridge::Dispatcher& dispatcher, bridge::WebviewLabels labels,
             const std::vector<std::string>& scripts);
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;
  ~PageBridge();

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer);
  friend void handle_ipc_request(WebKitURISchemeRequest*, gpointer);

  WebKitWebView* view_;
  bridge::Dispatcher& dispatcher_;
  bridge::WebviewLabels labels_;
  gobj::Connection message_connection_;
};

// Registers the "ipc" scheme on the context, once, and as secure.
void register_ipc_scheme(WebKitWebContext* context);

}  // namespace fernlake::web
