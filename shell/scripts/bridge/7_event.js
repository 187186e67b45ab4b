// Listeners live in a store made only after a successful subscription.
Object.defineProperty(window, '__BRIDGE_EVENT_INTERNALS__', {
  value: {
    unregisterListener(event, eventId) {
      const store = window.__internal_unstable_listeners_object_id__;
      const listeners = store && store[event];
      const listener = listeners && listeners[eventId];
      if (listener) window.__BRIDGE_INTERNALS__.unregisterCallback(listener.handlerId);
    },
  },
});
