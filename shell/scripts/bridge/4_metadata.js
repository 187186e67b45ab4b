// Which window and webview this page lives in.
Object.defineProperty(window.__BRIDGE_INTERNALS__, 'metadata', {
  value: {
    currentWindow: { label: /*WINDOW_LABEL*/ },
    currentWebview: { label: /*WEBVIEW_LABEL*/ },
  },
});
