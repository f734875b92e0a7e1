#include "toolkit/app/x11_ibus.h"

#include <algorithm>

#include "base/utf8.h"

namespace vetra::app::detail {

void applyIBusUpdate(callbacks& cb, std::string_view text, io::key::Range sel, bool first, bool second,
                     bool clearOnBlur) {
  const editorState st = cb.EditorState();
  io::key::Range r = st.compose.Start == -1 ? st.EditorState.Selection.Range : st.compose;
  const int start = std::min(r.Start, r.End), end = std::max(r.Start, r.End);
  if (start != end || !text.empty()) cb.EditorReplace({start, end}, text);
  const int n = start + int(base::utf8::RuneCount(text));
  if (!(first && second)) {
    cb.SetComposingRegion({-1, -1});
    cb.SetEditorSelection({n, n});
    return;
  }
  cb.SetComposingRegion({start, n}, clearOnBlur);
  if (sel.Start < 0 || sel.End < 0) {
    cb.SetEditorSelection({n, n});
  } else {
    cb.SetEditorSelection({start + sel.Start, start + sel.End});
  }
}

ibusRect ibusCaretRect(const editorState& s, int rx, int ry) {
  const auto& sel = s.EditorState.Selection;
  const f32::Point top = sel.Transform.Transform({sel.Caret.Pos.X, sel.Caret.Pos.Y - sel.Caret.Ascent});
  const f32::Point bottom = sel.Transform.Transform({sel.Caret.Pos.X, sel.Caret.Pos.Y + sel.Caret.Descent});
  const int x0 = int(top.X + 0.5f), y0 = int(top.Y + 0.5f);
  const int x1 = int(bottom.X + 0.5f), y1 = int(bottom.Y + 0.5f);
  return {x0 + rx, y0 + ry, std::max(x1, x0 + 1) + rx, std::max(y1, y0 + 1) + ry};
}

}  // namespace vetra::app::detail
