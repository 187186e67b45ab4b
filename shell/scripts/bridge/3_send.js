// Sending a bridge message: over the "ipc" URL scheme, or over the message
// channel once the scheme has failed in this page. The invoke key lives only
// in this closure.
(function () {
  const invokeKey = /*INVOKE_KEY*/;
  let customProtocolFailed = false;

  function replacer(key, value) {
    if (value instanceof Map) return Object.fromEntries(value.entries());
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === 'object' && '__BRIDGE_TO_IPC_KEY__' in value) {
      return value.__BRIDGE_TO_IPC_KEY__();
    }
    return value;
  }

  // Bytes and arrays travel as they are; everything else as JSON.
  function encode(payload) {
    if (payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload)) {
      return { contentType: 'application/octet-stream', body: payload };
    }
    return { contentType: 'application/json', body: JSON.stringify(payload, replacer) };
  }

  function sendMessageChannel(message) {
    const options = Object.assign({}, message.options, {
      customProtocolIpcBlocked: customProtocolFailed,
    });
    window.ipc.postMessage(JSON.stringify({
      cmd: message.cmd,
      callback: message.callback,
      error: message.error,
      payload: message.payload,
      __BRIDGE_INVOKE_KEY__: invokeKey,
      options,
    }, replacer));
  }

  // A payload or header the page cannot send is that command's error, not
  // a fault of the transport.
  function reject(message, error) {
    window.__BRIDGE_INTERNALS__.runCallback(message.error, error);
  }

  function sendOverChannel(message) {
    try {
      sendMessageChannel(message);
    } catch (e) {
      reject(message, e);
    }
  }

  async function sendCustomProtocol(message) {
    let request;
    try {
      const { contentType, body } = encode(message.payload);
      const headers = new Headers((message.options && message.options.headers) || {});
      headers.set('Content-Type', contentType);
      headers.set('Bridge-Callback', String(message.callback));
      headers.set('Bridge-Error', String(message.error));
      headers.set('Bridge-Invoke-Key', invokeKey);
      request = { method: 'POST', body, headers };
    } catch (e) {
      reject(message, e);
      return;
    }
    let target;
    let data;
    try {
      const response = await fetch('ipc://localhost/' + encodeURIComponent(message.cmd), request);
      target = response.headers.get('Bridge-Response') === 'ok' ? message.callback : message.error;
      const type = (response.headers.get('Content-Type') || '').split(',')[0];
      if (type === 'application/json') data = await response.json();
      else if (type === 'text/plain') data = await response.text();
      else data = await response.arrayBuffer();
    } catch (e) {
      console.warn('bridge: the ipc scheme failed, using the message channel from now on', e);
      customProtocolFailed = true;
      sendOverChannel(message);
      return;
    }
    window.__BRIDGE_INTERNALS__.runCallback(target, data);
  }

  Object.defineProperty(window.__BRIDGE_INTERNALS__, 'postMessage', {
    value: (message) => {
      if (customProtocolFailed) sendOverChannel(message);
      else sendCustomProtocol(message);
    },
  });
})();
