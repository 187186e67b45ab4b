// The bridge object every later script adds to.
Object.defineProperty(window, 'isDesktopShell', { value: true });
if (!window.__BRIDGE_INTERNALS__) {
  Object.defineProperty(window, '__BRIDGE_INTERNALS__', { value: { plugins: {} } });
}
