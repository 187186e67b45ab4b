// Presses in an element marked data-window-drag-region ask the shell to move
// the window (a double click: to toggle maximize) instead of reaching the
// page.
(function () {
  const clickableTags = new Set(['A', 'BUTTON', 'INPUT', 'SELECT', 'TEXTAREA', 'LABEL', 'SUMMARY']);
  const clickableRoles = new Set([
    'button', 'link', 'menuitem', 'tab', 'checkbox', 'radio', 'switch', 'option',
  ]);

  function clickable(element) {
    if (clickableTags.has(element.tagName)) return true;
    const editable = element.getAttribute('contenteditable');
    if (editable !== null && editable !== 'false') return true;
    const tabindex = element.getAttribute('tabindex');
    if (tabindex !== null && tabindex !== '-1') return true;
    const role = element.getAttribute('role');
    return role !== null && clickableRoles.has(role);
  }

  function inDragRegion(event) {
    for (const node of event.composedPath()) {
      if (!(node instanceof HTMLElement)) continue;
      const region = node.getAttribute('data-window-drag-region');
      if (region === null) {
        if (clickable(node)) return false;
        continue;
      }
      if (region === 'false') return false;
      if (region === 'deep') return true;
      if (region === '' || region === 'true') return node === event.target;
    }
    return false;
  }

  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || (event.detail !== 1 && event.detail !== 2)) return;
    if (!inDragRegion(event)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    window.__BRIDGE_INTERNALS__.invoke('plugin:window|' + command);
  });
})();
