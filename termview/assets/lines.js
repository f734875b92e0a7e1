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

// Prints runs of plain ASCII (space to tilde) without the emulator's work for each character.
//
// Under a flood of text the emulator's print was the largest part of the page's time: for every
// character it looks up a charset, asks the Unicode tables for its width and whether it joins
// the one before, checks the screen reader, the hyperlink and insert mode, and only then writes
// the cell. In the common state (no charset, no screen reader, no hyperlink, no insert mode,
// wrapping at the margin, the emulator's own width tables) a printable ASCII character is one
// column wide and joins nothing, so a run of them is written cell by cell as print writes it,
// and the character that wraps to the next line, and everything else, goes through the
// emulator's own print. A print split into pieces there does the same as in one call: its
// checks at either end of a call only repair a wide character a write cuts in half, and a
// piece never ends in the middle of one while the emulator wraps at the margin.
//
//   const term = new Terminal(options);
//   printPlainRuns(term);
function printPlainRuns(term) {
  const core = term._core;
  const input = core && core._inputHandler;
  if (!input || typeof input.print !== "function" || input.print.plainRuns) return;
  const parser = input._parser, unicode = input._unicodeService, rows = input._dirtyRowTracker;
  if (!parser || !unicode || !rows || typeof unicode.charProperties !== "function") return;
  const print = input.print.bind(input);
  const plain = (c) => c >= 0x20 && c < 0x7f;
  const quick = () => !input._charsetService.charset && !input._optionsService.rawOptions.screenReaderMode &&
    !input._coreService.modes.insertMode && input._coreService.decPrivateModes.wraparound &&
    !input._curAttrData.extended.urlId && unicode.activeVersion === "6";
  // Writes data[from, to), all plain, as print would.
  const writeRun = (data, from, to) => {
    const buf = input._activeBuffer, attr = input._curAttrData, cols = input._bufferService.cols;
    let line = buf.lines.get(buf.ybase + buf.y);
    // The row it starts on; the emulator's print marks the rows a wrap moves to.
    rows.markDirty(buf.y);
    if (buf.x && line.getWidth(buf.x - 1) === 2) line.setCellFromCodepoint(buf.x - 1, 0, 1, attr);
    let i = from;
    while (i < to) {
      if (buf.x + 1 > cols) {
        // The emulator wraps: the line below, scrolling, the wrapped flag.
        if (i > from) parser.precedingJoinState = unicode.charProperties(data[i - 1], parser.precedingJoinState);
        print(data, i, i + 1);
        i++;
        line = buf.lines.get(buf.ybase + buf.y);
        continue;
      }
      for (const end = Math.min(to, i + cols - buf.x); i < end; i++) line.setCellFromCodepoint(buf.x++, data[i], 1, attr);
    }
    parser.precedingJoinState = unicode.charProperties(data[to - 1], parser.precedingJoinState);
    if (buf.x < cols && line.getWidth(buf.x) === 0 && !line.hasContent(buf.x)) line.setCellFromCodepoint(buf.x, 0, 1, attr);
  };
  const printRuns = (data, start, end) => {
    if (!quick()) {
      print(data, start, end);
      return;
    }
    for (let i = start; i < end;) {
      let j = i;
      const isPlain = plain(data[i]);
      while (j < end && plain(data[j]) === isPlain) j++;
      if (isPlain) writeRun(data, i, j);
      else print(data, i, j);
      i = j;
    }
  };
  printRuns.plainRuns = true;
  input.print = printRuns;
}

// Leaves out of a write the plain lines that later lines of the same write scroll out of the
// buffer.
//
// Under a flood of text a write of half a megabyte holds some ten thousand lines, while the
// emulator keeps only its screen and its scrollback; parsing and printing the lines it then
// throws away, and scrolling each one through, was about two fifths of the page's main thread.
// Where a write starts with a run of plain lines (printable ASCII, tabs, carriage returns and
// line feeds) and the part of that run after a carriage return and line feed still holds more
// than twice the screen's rows and the scrollback of line feeds, every line that stood in the
// buffer at that point is scrolled out by the end of the run: what the write leaves behind does
// not depend on the lines before it. Plain text changes nothing but the cells and the cursor, the
// carriage return puts the cursor at the left, and the line feeds before the cut move it down by
// at most a screen, so those lines are replaced by as many carriage returns and line feeds, up to
// a screen. This holds while the parser is between sequences, no partial character waits to be
// decoded, the normal buffer scrolls as a whole and follows the output, and nothing keeps track
// of the lines that go: no selection, marker, screen reader, hyperlink or line-feed listener.
// Otherwise the write is parsed as it came. The emulator's fields are read by name, which the
// version pinned in package-lock.json keeps.
//
//   const term = new Terminal(options);
//   skipScrolledAwayLines(term);
function skipScrolledAwayLines(term) {
  const core = term._core;
  const input = core && core._inputHandler;
  if (!input || typeof input.parse !== "function" || input.parse.skipsScrolledAway) return;
  const parser = input._parser, decoder = input._utf8Decoder, stack = input._parseStack, buffers = core._bufferService;
  if (!parser || typeof parser.currentState !== "number" || !decoder || !(decoder.interim instanceof Uint8Array) || !stack ||
      !buffers || !buffers.buffers) {
    return;
  }
  const LF = 10, CR = 13, HT = 9, GROUND = 0;
  const options = input._optionsService.rawOptions;
  const free = () => {
    const buf = buffers.buffer;
    return parser.currentState === GROUND && decoder.interim[0] === 0 && buf === buffers.buffers.normal &&
      buf.scrollTop === 0 && buf.scrollBottom === buffers.rows - 1 && !buffers.isUserScrolling && buf.markers.length === 0 &&
      !term.hasSelection() && !options.screenReaderMode && !input._curAttrData.extended.urlId &&
      !(core._windowsWrappingHeuristics && core._windowsWrappingHeuristics.value);
  };
  const plain = (c) => (c >= 0x20 ? c <= 0x7e : c === LF || c === CR || c === HT);
  // The length of the plain run data starts with. The bytes are read four at a time, and only a
  // word that holds a byte below 0x20 or above 0x7e is looked at byte by byte: most of a flood's
  // words hold printable characters alone, and this scan runs over nearly every byte of it.
  const plainRun = (data) => {
    const n = data.length;
    let i = 0;
    if (data.byteOffset % 4 === 0) {
      const words = new Int32Array(data.buffer, data.byteOffset, n >> 2);
      for (let w = 0; w < words.length; w++) {
        const x = words[w];
        if ((((x - 0x20202020) & ~x) | ((x + 0x01010101) | x)) & 0x80808080) {
          for (let b = 4 * w; b < 4 * w + 4; b++) if (!plain(data[b])) return b;
        }
      }
      i = n & ~3;
    }
    while (i < n && plain(data[i])) i++;
    return i;
  };
  // The write as it is left once the lines before the cut are replaced, or data itself.
  const shortened = (data) => {
    const rows = buffers.rows, need = 2 * rows + options.scrollback + 1;
    if (data.length < 2 * need + 2 || !free()) return data;
    const end = plainRun(data);
    let cut = -1;
    for (let i = end - 1, after = 0; i > 0; i--) {
      if (data[i] !== LF) continue;
      if (after >= need && data[i - 1] === CR) {
        cut = i + 1;
        break;
      }
      after++;
    }
    if (cut < 0) return data;
    let feeds = 0;
    for (let i = 0; i < cut && feeds < rows; i++) if (data[i] === LF) feeds++;
    const out = new Uint8Array(2 * feeds + data.length - cut);
    for (let i = 0; i < feeds; i++) {
      out[2 * i] = CR;
      out[2 * i + 1] = LF;
    }
    out.set(data.subarray(cut), 2 * feeds);
    return out;
  };
  const parse = input.parse.bind(input);
  // A parse that an asynchronous handler paused is resumed with the same data, and then it must
  // be given what it was parsing.
  let paused = null;
  const skipping = (data, promiseResult) => {
    if (stack.paused) return parse(paused && paused.from === data ? paused.to : data, promiseResult);
    paused = null;
    const to = data instanceof Uint8Array ? shortened(data) : data;
    const result = parse(to, promiseResult);
    if (result && to !== data) paused = { from: data, to };
    return result;
  };
  skipping.skipsScrolledAway = true;
  input.parse = skipping;
}
