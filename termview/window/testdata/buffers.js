function dumpBuffers(term) {
  const core = term._core;
  const out = [];
  for (const buf of [core._bufferService.buffers.normal, core._bufferService.buffers.alt]) {
    out.push([buf.x, buf.y, buf.ybase, buf.ydisp, buf.scrollTop, buf.scrollBottom, buf.lines.length].join());
    for (let i = 0; i < buf.lines.length; i++) {
      const l = buf.lines.get(i);
      const ext = {};
      for (const k in l._extendedAttrs) {
        const e = l._extendedAttrs[k];
        ext[k] = e && [e.underlineStyle, e.underlineColor, e.urlId, e.underlineVariantOffset];
      }
      out.push([l.length, l.isWrapped, Array.from(l._data).join(), JSON.stringify(l._combined), JSON.stringify(ext)].join("|"));
    }
  }
  return out.join("\n");
}
