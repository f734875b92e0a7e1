// Skips the emulator's viewport syncs that would change nothing.
//
// The viewport syncs its scroll area with the buffer on every line the buffer scrolls, and each
// sync builds a new scroll state only to find it equal to the old one: under a flood, with the
// scrollback full, nothing a sync reads changes from line to line, and these syncs took about a
// tenth of the web process's time. A sync whose every input (the buffer, its length and view
// position, the canvas and cell heights, the position last asked for, and the scroll area's own
// state, which is replaced whenever it changes) is what it was after the last sync is skipped:
// run, it would leave everything as it is. Syncs the emulator asks for with a position, and
// those while it is already syncing, always run. The emulator's own fields are read by name,
// which the version pinned in package-lock.json keeps.
//
//   const term = new Terminal(options);
//   term.open(element);
//   skipIdleViewportSyncs(term);
"use strict";
function skipIdleViewportSyncs(term) {
  const core = term._core;
  const vp = core && core._viewport;
  const area = vp && vp._scrollableElement;
  if (!area || typeof vp._sync !== "function" || typeof area.getScrollDimensions !== "function" || !core._bufferService) return;
  const sync = vp._sync.bind(vp);
  const seen = { state: null, buffer: null, length: -1, ydisp: -1, latest: -1, canvas: -1, cell: -1 };
  const unchanged = (render, buffer) => {
    const css = render.dimensions.css;
    return seen.state === area.getScrollDimensions() && seen.buffer === buffer && seen.length === buffer.lines.length &&
      seen.ydisp === buffer.ydisp && seen.latest === vp._latestYDisp && seen.canvas === css.canvas.height &&
      seen.cell === css.cell.height;
  };
  vp._sync = (...args) => {
    const render = vp._renderService;
    const buffer = core._bufferService.buffer;
    if (args.length === 0 && render && !vp._isSyncing && unchanged(render, buffer)) return;
    sync(...args);
    if (!render) return;
    const css = render.dimensions.css;
    seen.state = area.getScrollDimensions();
    seen.buffer = buffer;
    seen.length = buffer.lines.length;
    seen.ydisp = buffer.ydisp;
    seen.latest = vp._latestYDisp;
    seen.canvas = css.canvas.height;
    seen.cell = css.cell.height;
  };
}
// Skips the buffer's scroll events whose every effect is already pending.
//
// The buffer fires a scroll event for every line it scrolls, and under a flood each one ran
// through two chains of event listeners (the emulator's own scroll event, made anew as an
// object each time, and a merged event behind it) only to find the selection's redraw and the
// viewport's sync already asked for the next frame; the viewport's own listener then syncs at
// once. While the buffer's event has just those two listeners, the emulator's has only its
// merged listener, and both the selection redraw and the queued sync are already pending, the
// event runs just the viewport's sync, which is all it would have done. Otherwise, and while an
// event is still being delivered, it fires as the emulator's own. The emulator's fields are read
// by name, which the version pinned in package-lock.json keeps.
//
//   const term = new Terminal(options);
//   term.open(element);
//   skipIdleViewportSyncs(term);
//   skipPendingScrollEvents(term);
function skipPendingScrollEvents(term) {
  const core = term._core;
  const vp = core && core._viewport;
  const selection = core && core._selectionService;
  const buffers = core && core._bufferService;
  const scrolled = buffers && buffers._onScroll;
  const merged = core && core._onScroll;
  if (!vp || !selection || !scrolled || !merged || typeof scrolled.fire !== "function" || typeof vp._sync !== "function") return;
  // The buffer's listeners: the emulator's (which fires its own event) and then the viewport's.
  const own = scrolled._listeners;
  if (scrolled._size !== 2 || !Array.isArray(own) || own.length !== 2 || merged._size !== 1 || !merged._listeners) return;
  const [first, second] = own;
  const mergedListener = merged._listeners;
  const fire = scrolled.fire.bind(scrolled);
  const pending = () => {
    const list = scrolled._listeners;
    return scrolled._size === 2 && list === own && list.length === 2 && list[0] === first && list[1] === second &&
      merged._size === 1 && merged._listeners === mergedListener && !(scrolled._deliveryQueue && scrolled._deliveryQueue.current) &&
      !(merged._deliveryQueue && merged._deliveryQueue.current) && Boolean(selection._refreshAnimationFrame) &&
      vp._queuedAnimationFrame !== undefined;
  };
  scrolled.fire = (ydisp) => {
    if (pending()) vp._sync();
    else fire(ydisp);
  };
}
