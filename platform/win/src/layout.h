// The terminal's grid: which character cells a dialog and its controls take
// and which cells their texts cover. The terminal front end draws with it;
// the layout tests hold every dialog template of the programs against it.
//
// A cell is 4 dialog units across and 8 down (kCellW x kCellH model pixels).
// Edges are rounded to the nearest cell edge, so controls that touch in the
// template touch on the grid and never overlap; a control one row high goes
// to the row that holds its middle, so a label and the field beside it share
// a row whatever their heights.
#pragma once

#include <string>
#include <vector>

#include "platform/win/src/desk.h"

namespace cspwin {

struct CellBox {
  int row = 0, col = 0, rows = 0, cols = 0;
};

// The cells of a control, relative to its dialog's client area; rect is in
// model pixels (2 to a dialog unit).
CellBox ControlCellBox(Kind kind, DWORD style, const RECT& rect);

// The client area of a dialog of that size in model pixels.
CellBox ClientCells(int widthPx, int heightPx);

// A static text broken into the lines the terminal draws in `cols` columns
// and `rows` rows: at blanks where it can, at the edge where a word is
// longer than a row. `fits` (when given) tells whether the whole text was
// placed.
std::vector<std::string> WrapText(const std::string& shown, int cols, int rows,
                                  bool* fits = nullptr);

// One stretch of cells a control draws on: text, a field, a frame line.
struct CellSpan {
  int row = 0, col = 0, cols = 0;
  bool text = false;  // letters (a label, a button's caption)
};

// What a control of this class, style and text draws on the grid, relative
// to the dialog's client area, and whether its text fits its cells (false
// when the terminal would cut it). A group box gives its frame lines; a list
// box, edit or scroll bar its whole box.
std::vector<CellSpan> ControlSpans(Kind kind, DWORD style, const RECT& rect,
                                   const std::string& text, bool* fits);

// Kind of a built-in window class by name ("BUTTON", "EDIT", ...).
Kind KindOfClass(const std::string& className);

}  // namespace cspwin
