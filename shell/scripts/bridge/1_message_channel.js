// The message channel: window.ipc.postMessage hands its argument to the
// shell's script message handler "ipc".
Object.defineProperty(window, 'ipc', {
  value: Object.freeze({
    postMessage: (message) => window.webkit.messageHandlers.ipc.postMessage(message),
  }),
});
