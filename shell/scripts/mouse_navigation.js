// Replays an extra mouse button (DOM button 3: back, 4: forward) as a DOM
// mouse event on the element under the pointer; a release the page does not
// cancel moves through history. The shell appends the call's arguments.
(function (type, button, x, y, screenX, screenY, ctrlKey, shiftKey, altKey, metaKey) {
  const target = document.elementFromPoint(x, y) || document.body || document.documentElement;
  if (!target) return;
  const event = new MouseEvent(type, {
    bubbles: true,
    cancelable: true,
    composed: true,
    view: window,
    button,
    clientX: x,
    clientY: y,
    screenX,
    screenY,
    ctrlKey,
    shiftKey,
    altKey,
    metaKey,
  });
  target.dispatchEvent(event);
  if (type === 'mouseup' && !event.defaultPrevented) {
    if (button === 3) window.history.back();
    else if (button === 4) window.history.forward();
  }
})
