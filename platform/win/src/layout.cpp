/*
 * Turns control rectangles in model pixels into character cells and works out which cells each
 * control draws on. ControlSpans is the main path: it gets the box from ControlCellBox, breaks
 * static text with WrapText, and returns the stretches drawn together with whether the text fits.
 * Cells come out relative to the client area, and nothing is kept between calls.
 */
#include "platform/win/src/layout.h"

#include <algorithm>

namespace cspwin {

namespace {

// Plain division rounds toward zero, which would shift negative positions: FloorDiv(-1, 8) is -1,
// not 0. b must be positive.
int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
// Adding half a cell before flooring rounds to the nearest edge: with 8-pixel columns, 11 gives 1
// and 12 gives 2.
int ColEdge(int px) { return FloorDiv(px + kCellW / 2, kCellW); }
int RowEdge(int px) { return FloorDiv(px + kCellH / 2, kCellH); }

bool IsGroupBox(Kind kind, DWORD style) {
  return kind == Kind::Button && (style & 0x0F) == BS_GROUPBOX;
}

}  // namespace

Kind KindOfClass(const std::string& className) {
  std::string c = Upper(className);
  if (c == "BUTTON") return Kind::Button;
  if (c == "EDIT") return Kind::Edit;
  if (c == "STATIC") return Kind::Static;
  if (c == "LISTBOX") return Kind::ListBox;
  if (c == "SCROLLBAR") return Kind::ScrollBar;
  if (c == "#32770") return Kind::Dialog;
  return Kind::Generic;
}

CellBox ControlCellBox(Kind kind, DWORD style, const RECT& rect) {
  CellBox b;
  b.col = ColEdge(rect.left);
  // The width is the difference of two rounded edges, not a rounded width, so a neighbour starting
  // at this right edge starts in the next free column. Even a very narrow control keeps one cell.
  b.cols = std::max(1, ColEdge(rect.right) - b.col);
  int height = rect.bottom - rect.top;
  if (IsGroupBox(kind, style)) {
    // The frame's top line runs through the middle of its caption (half a
    // text line below the box's top), its bottom line in the box's last row.
    b.row = FloorDiv(rect.top + kCellH / 2, kCellH);
    // With 16-pixel rows, a box from 0 to 48 starts in row 0 and its last pixel, 47, lies in row
    // 2, giving three rows.
    b.rows = std::max(1, FloorDiv(rect.bottom - 1, kCellH) - b.row + 1);
    return b;
  }
  bool boxed = kind == Kind::ListBox || (kind == Kind::ScrollBar && (style & SBS_VERT)) ||
               (kind == Kind::Edit && (style & ES_MULTILINE));
  // An edit from 16 to 40 and a label from 20 to 36 both have their middle at 28, so both land in
  // row 1. List boxes, vertical scroll bars and multi-line edits keep their rounded edges even
  // when low.
  if (!boxed && height < 2 * kCellH) {
    b.row = FloorDiv((rect.top + rect.bottom) / 2, kCellH);
    b.rows = 1;
    return b;
  }
  b.row = RowEdge(rect.top);
  b.rows = std::max(1, RowEdge(rect.bottom) - b.row);
  return b;
}

CellBox ClientCells(int widthPx, int heightPx) {
  CellBox b;
  // Rounds up, so a partly covered cell counts: 10 pixels take two columns.
  b.cols = std::max(0, (widthPx + kCellW - 1) / kCellW);
  b.rows = std::max(0, (heightPx + kCellH - 1) / kCellH);
  return b;
}

std::vector<std::string> WrapText(const std::string& shown, int cols, int rows, bool* fits) {
  std::vector<std::string> lines;
  bool all = true;
  size_t start = 0;
  if (cols <= 0 || rows <= 0) {
    if (fits) *fits = shown.empty();
    return lines;
  }
  for (;;) {
    size_t nl = shown.find('\n', start);
    std::string l = shown.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    // Wrapping stops at the last row, which takes the rest of the line uncut; callers must clip
    // it. "Save the file" in 6 columns and 2 rows gives "Save" and "the file", and fits becomes
    // false.
    while (static_cast<int>(l.size()) > cols && static_cast<int>(lines.size()) < rows - 1) {
      size_t cut = l.rfind(' ', static_cast<size_t>(cols));
      if (cut == std::string::npos || cut == 0) cut = static_cast<size_t>(cols);
      lines.push_back(l.substr(0, cut));
      l = l.substr(cut == static_cast<size_t>(cols) ? cut : cut + 1);
    }
    // Reached when the text has more line breaks than the rows can hold.
    if (static_cast<int>(lines.size()) >= rows) {
      all = false;
      break;
    }
    if (static_cast<int>(l.size()) > cols) all = false;
    lines.push_back(l);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (fits) *fits = all;
  return lines;
}

std::vector<CellSpan> ControlSpans(Kind kind, DWORD style, const RECT& rect,
                                   const std::string& text, bool* fits) {
  CellBox b = ControlCellBox(kind, style, rect);
  std::vector<CellSpan> spans;
  bool ok = true;
  std::string shown = DisplayText(text);
  int len = static_cast<int>(shown.size());
  auto add = [&](int row, int col, int cols, bool isText) {
    if (cols > 0) spans.push_back(CellSpan{row, col, cols, isText});
  };
  switch (kind) {
    case Kind::Static: {
      std::vector<std::string> lines = WrapText(shown, b.cols, b.rows, &ok);
      DWORD align = style & 0x3;
      for (size_t i = 0; i < lines.size(); ++i) {
        // Clips a last line that WrapText left longer than the box.
        int n = std::min(b.cols, static_cast<int>(lines[i].size()));
        int off = align == SS_CENTER  ? std::max(0, (b.cols - n) / 2)
                  : align == SS_RIGHT ? std::max(0, b.cols - n)
                                      : 0;
        add(b.row + static_cast<int>(i), b.col + off, n, true);
      }
      break;
    }
    case Kind::Button: {
      DWORD t = style & 0x0F;
      if (t == BS_GROUPBOX) {
        // Two columns of the top line are kept back from the caption.
        ok = len <= b.cols - 2;
        add(b.row, b.col, b.cols, false);
        if (b.rows > 1) add(b.row + b.rows - 1, b.col, b.cols, false);
        for (int r = b.row + 1; r < b.row + b.rows - 1; ++r) {
          add(r, b.col, 1, false);
          if (b.cols > 1) add(r, b.col + b.cols - 1, 1, false);
        }
        if (b.rows < 3) ok = false;  // no room inside
      } else if (t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON) {
        int n = len + 4;  // "< OK >"
        // The brackets go before letters do: "OK" wants 6 cells, but in a 5-cell box it takes 2,
        // starts one cell in and still fits.
        if (n > b.cols) n = len;
        ok = n <= b.cols;
        n = std::min(n, b.cols);
        add(b.row, b.col + std::max(0, (b.cols - n) / 2), n, true);
      } else {
        ok = len + 4 <= b.cols;  // "( ) Yes"
        add(b.row, b.col, std::min(b.cols, len + 4), true);
      }
      break;
    }
    case Kind::Edit:
    case Kind::ListBox:
    case Kind::ScrollBar:
      // The contents of these controls are not measured, so they report a fit whatever their text.
      for (int r = 0; r < b.rows; ++r) add(b.row + r, b.col, b.cols, false);
      break;
    default:
      ok = len <= b.cols;
      add(b.row, b.col, std::min(b.cols, len), true);
      break;
  }
  if (fits) *fits = ok;
  return spans;
}

}  // namespace cspwin
