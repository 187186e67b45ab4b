// The message channel: window.ipc.postMessage hands its argument to the
// shell. This script evaluates to a function; the web process calls it with
// the native channel, which only this closure holds.
(function (channel) {
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: (message) => { channel(message); },
    }),
  });
})
