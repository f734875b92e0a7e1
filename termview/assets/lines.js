// Lets a line the emulator reuses at the bottom of the screen keep its own empty maps.
//
// Once the scrollback is full, every line feed at the bottom reuses the oldest line and copies a
// blank line into it, and each copy replaced the line's two maps (its combined characters and
// its extended attributes) with fresh empty objects, even when both lines had none: under a
// flood of plain text that was two objects of garbage per line, whose collection and the return
// of its memory took about a tenth of the web process's time. A copy between lines of the same
// length whose four maps are all empty now copies the cells and the wrapped flag and keeps the
// line's own maps, which are empty as the fresh ones would be; every other copy is the
// emulator's own. The emulator's fields are read by name, which the version pinned in
// package-lock.json keeps. Lines are shared by every emulator of the page, so once is enough.
//
//   const term = new Terminal(options);
//   term.open(element);
//   keepEmptyLineMaps(term);
"use strict";
function keepEmptyLineMaps(term) {
  const core = term._core;
  const line = core && core._bufferService && core._bufferService.buffer.lines.get(0);
  const proto = line && Object.getPrototypeOf(line);
  if (!proto || typeof proto.copyFrom !== "function" || proto.copyFrom.keepsEmptyMaps) return;
  if (!(line._data instanceof Uint32Array) || typeof line._combined !== "object" || typeof line._extendedAttrs !== "object") return;
  const copy = proto.copyFrom;
  const empty = (map) => {
    for (const key in map) return false;
    return true;
  };
  const copyFrom = function (from) {
    if (this.length !== from.length || !empty(from._combined) || !empty(from._extendedAttrs) || !empty(this._combined) ||
        !empty(this._extendedAttrs)) {
      copy.call(this, from);
      return;
    }
    this._data.set(from._data);
    this.isWrapped = from.isWrapped;
  };
  copyFrom.keepsEmptyMaps = true;
  proto.copyFrom = copyFrom;
}
