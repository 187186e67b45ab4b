// The bridge's core: the pattern, ipc, file URLs, the callback registry,
// invoke and the event-delivery hook.
(function () {
  const bridge = window.__BRIDGE_INTERNALS__;
  const define = (object, name, value) => Object.defineProperty(object, name, { value });

  function deepFreeze(object) {
    for (const name of Object.getOwnPropertyNames(object)) {
      const value = object[name];
      if (value !== null && typeof value === 'object') deepFreeze(value);
    }
    return Object.freeze(object);
  }

  define(bridge, '__BRIDGE_PATTERN__', deepFreeze({ pattern: 'brownfield' }));

  define(bridge, 'ipc', Object.freeze(function ipc(message) {
    const pattern = bridge.__BRIDGE_PATTERN__.pattern;
    if (pattern === 'brownfield') bridge.postMessage(message);
    else console.error('bridge: unrecognised pattern', pattern);
  }));

  const osName = /*OS_NAME*/;
  define(bridge, 'convertFileSrc', function convertFileSrc(filePath, protocol = 'asset') {
    const path = encodeURIComponent(filePath);
    return osName === 'windows' || osName === 'android'
      ? `http://${protocol}.localhost/${path}`
      : `${protocol}://localhost/${path}`;
  });

  const callbacks = new Map();
  define(bridge, 'callbacks', callbacks);
  define(bridge, 'transformCallback', function transformCallback(callback, once = false) {
    const id = window.crypto.getRandomValues(new Uint32Array(1))[0];
    callbacks.set(id, (data) => {
      if (once) callbacks.delete(id);
      return callback && callback(data);
    });
    return id;
  });
  define(bridge, 'unregisterCallback', (id) => callbacks.delete(id));
  define(bridge, 'runCallback', function runCallback(id, data) {
    const callback = callbacks.get(id);
    if (callback) callback(data);
    else console.warn(`bridge: no callback with id ${id}; the page may have been reloaded`);
  });

  // Calls made before ipc exists wait for it, checked every 50 ms.
  const pending = [];
  function flush() {
    if (typeof bridge.ipc !== 'function') {
      setTimeout(flush, 50);
      return;
    }
    for (const message of pending.splice(0)) bridge.ipc(message);
  }

  define(bridge, 'invoke', function invoke(cmd, payload = {}, options) {
    return new Promise((resolve, reject) => {
      const callback = bridge.transformCallback((result) => {
        resolve(result);
        bridge.unregisterCallback(error);
      }, true);
      const error = bridge.transformCallback((reason) => {
        reject(reason);
        bridge.unregisterCallback(callback);
      }, true);
      const message = { cmd, callback, error, payload, options };
      if (typeof bridge.ipc === 'function') {
        bridge.ipc(message);
      } else {
        if (pending.length === 0) setTimeout(flush, 50);
        pending.push(message);
      }
    });
  });

  define(window, '__internal_unstable_listeners_function_id__', function deliver(event, ids) {
    const store = window.__internal_unstable_listeners_object_id__;
    const listeners = store && store[event.event];
    if (!listeners) return;
    for (const id of ids) {
      const listener = listeners[id];
      if (listener) {
        event.id = id;
        bridge.runCallback(listener.handlerId, event);
      }
    }
  });
})();
