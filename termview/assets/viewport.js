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
