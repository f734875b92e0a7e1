// Plays terminal output into the page's own terminal emulator (the xterm.js the page embeds, run
// headless under Node) and prints, for each case, the logical line under the cursor: the cursor's
// row with the rows it wrapped from and into, as one text.
//
//   node logical_lines.js XTERM_JS CASES
//
// CASES holds one case per line, "COLS HEX" (the width and the output bytes in hexadecimal); the
// answer is one line per case on standard output, the logical line's UTF-8 bytes in hexadecimal.
// Columns count as the terminal counts them (translateToString). A blank in the last column of a row that wraps into a wide character is the gap the terminal
// (or a shell, with a space) leaves where the character did not fit: it is no text. Blanks at
// the end of the line are none either.
'use strict';

const fs = require('fs');

// The bundle looks for a window object at load time; the emulator core needs no DOM.
globalThis.window = globalThis;
const { Terminal } = require(process.argv[2]);

function logicalLine(term) {
  const buf = term.buffer.active;
  const cols = term.cols;
  const y = buf.baseY + buf.cursorY;
  let first = y;
  while (first > 0 && buf.getLine(first).isWrapped) first--;
  let last = y;
  while (buf.getLine(last + 1) && buf.getLine(last + 1).isWrapped) last++;
  let text = '';
  for (let r = first; r <= last; r++) {
    // The row's text as the terminal copies it: a blank for every empty column.
    let row = buf.getLine(r).translateToString(false);
    if (r < last && buf.getLine(r + 1).getCell(0).getWidth() === 2 && row.endsWith(' ')) row = row.slice(0, -1);
    text += row;
  }
  return text.replace(/ +$/, '');
}

async function main() {
  const cases = fs.readFileSync(process.argv[3], 'utf8').split('\n').filter(l => l.length > 0);
  const out = [];
  for (const c of cases) {
    const [cols, hex] = c.split(' ');
    const term = new Terminal({ cols: Number(cols), rows: 40, allowProposedApi: true, logLevel: 'off' });
    await new Promise(resolve => term.write(Buffer.from(hex || '', 'hex'), resolve));
    out.push(Buffer.from(logicalLine(term), 'utf8').toString('hex'));
    term.dispose();
  }
  process.stdout.write(out.join('\n') + '\n');
}

main().catch(e => {
  console.error(e);
  process.exit(1);
});
