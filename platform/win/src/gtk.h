// The GTK front end's entry and what its tests read back.
#pragma once

#include <windows.h>

#include <memory>

#include "platform/win/src/desk.h"

namespace cspwin {

// nullptr when no display can be opened.
std::unique_ptr<FrontEnd> MakeGtk();
// Makes the GTK front end the desktop's; false when no display can be
// opened.
bool StartGtk();
// Where a control's widget sits in its window, in screen pixels; false when
// the GTK front end does not show it.
bool GtkControlGeometry(HWND control, RECT* r);
// Where the control's template puts it (dialog units converted with the
// font's character size), in the same screen pixels: a widget larger than
// its place needs more room than the template gives it.
bool GtkControlPlace(HWND control, RECT* r);
// What a list box's widget shows: the selected row (-1 for none) and how
// many rows are in view whole.
bool GtkListShown(HWND list, int* selected, int* fullRows);
// Whether a check box's or radio button's widget shows it checked.
bool GtkButtonShownChecked(HWND button, bool* checked);
// Draws a top-level window and reads its pixels back: its size and the
// number of distinct colours in it (at most 64).
bool GtkWindowShot(HWND top, int* width, int* height, int* distinctColours);

}  // namespace cspwin
