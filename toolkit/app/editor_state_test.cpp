#include "toolkit/app/editor_state.h"

#include <gtest/gtest.h>

namespace {

using vetra::app::detail::areSnippetsConsistent;
using vetra::app::detail::editorState;
using vetra::io::key::Range;
using vetra::io::key::Snippet;

TEST(EditorState, Replace) {
  struct Case {
    const char* name;
    Range sel, compose;
    Snippet snippet;
    int start, end;
    const char* text;
    Range wantSel, wantCompose;
    Snippet wantSnippet;
  };
  const Case cases[] = {
      {"bounds in either order", {3, 8}, {-1, -1}, {{0, 10}, "0123456789"}, 5, 2, "ab",
       {3, 7}, {-1, -1}, {{0, 9}, "01ab56789"}},
      {"a position inside the deleted range past its new end", {5, 5}, {-1, -1}, {{0, 8}, "abcdefgh"}, 2, 6, "",
       {2, 2}, {-1, -1}, {{0, 4}, "abgh"}},
      {"positions past the range move, its end stays", {6, 6}, {4, 6}, {{0, 6}, "ab中文ef"}, 2, 4, "中文字",
       {7, 7}, {4, 7}, {{0, 7}, "ab中文字ef"}},
      {"touching the snippet's start extends it", {0, 0}, {-1, -1}, {{4, 7}, "xyz"}, 2, 4, "é",
       {0, 0}, {-1, -1}, {{2, 6}, "éxyz"}},
      {"touching the snippet's end extends it", {8, 8}, {-1, -1}, {{4, 7}, "xyz"}, 7, 7, "!!",
       {10, 10}, {-1, -1}, {{4, 9}, "xyz!!"}},
      {"wholly outside the snippet replaces it", {0, 0}, {-1, -1}, {{4, 7}, "xyz"}, 10, 12, "新",
       {0, 0}, {-1, -1}, {{10, 11}, "新"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    editorState s;
    s.EditorState.Selection.Range = c.sel;
    s.EditorState.Snippet = c.snippet;
    s.compose = c.compose;
    s.Replace(c.start, c.end, c.text);
    EXPECT_EQ(s.EditorState.Selection.Range, c.wantSel);
    EXPECT_EQ(s.compose, c.wantCompose);
    EXPECT_EQ(s.EditorState.Snippet, c.wantSnippet);
  }
}

TEST(EditorState, SnippetsConsistent) {
  struct Case {
    Snippet a, b;
    bool want;
  };
  const Case cases[] = {
      {{{0, 5}, "hello"}, {{2, 7}, "llo w"}, true},
      {{{0, 5}, "hello"}, {{2, 7}, "LLo w"}, false},
      {{{1, 4}, "中文字"}, {{0, 5}, "a中文字b"}, true},
      {{{1, 4}, "中文字"}, {{0, 5}, "a中x字b"}, false},
      {{{0, 3}, "abc"}, {{5, 8}, "abc"}, true},  // apart: only equal texts
      {{{0, 3}, "abc"}, {{5, 8}, "xyz"}, false},
      {{{2, 3}, "c"}, {{0, 4}, "abcd"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.Text + " / " + c.b.Text);
    EXPECT_EQ(areSnippetsConsistent(c.a, c.b), c.want);
    EXPECT_EQ(areSnippetsConsistent(c.b, c.a), c.want);
  }
}

}  // namespace
