// Helpers shared by the two windows: 96-dpi layout scaled to the screen, fonts, controls.
#pragma once

#include <windows.h>

namespace lumo::app {

// Converts the 96-dpi pixel values the windows are designed in to screen pixels.
class Scale {
 public:
  Scale();
  int operator()(int pixels_at_96) const { return MulDiv(pixels_at_96, dpi_, 96); }
  int dpi() const { return dpi_; }

 private:
  int dpi_;
};

// Tahoma at `height` pixels (at 96 dpi; negative: character height).
HFONT CreateTahoma(const Scale& px, int height, bool bold);

// A child control at a 96-dpi rectangle, with the given font.
HWND CreateControl(HWND parent, const Scale& px, const wchar_t* cls, const wchar_t* text,
                   DWORD style, DWORD ex_style, int id, int left, int top, int width, int height,
                   HFONT font);

// Grows a label to fit its text in its font, never below the designed size
// (screen pixels): the label keeps its lines whatever the font's metrics are on
// this system, instead of wrapping a word out of sight. A label whose text is
// a paragraph (`wrap`) keeps its width and wraps its words there, growing in
// height only (and in width only for a word longer than the line).
void FitLabelToText(HWND label, HFONT font, int min_width, int min_height, bool wrap = false);

// A control's rectangle in its parent's client coordinates.
RECT RectInParent(HWND control);

// Sets the window's outer size so that its client area is width × height, and
// centres it on the primary screen.
void SizeClientAndCentre(HWND window, int width, int height);

// The message loop of a modal window: every message of the program is handled
// until `open` turns false, the keys of `window` as a dialog's (Tab, Enter,
// Escape). A WM_QUIT ends it and is posted again for the main loop.
void RunModalLoop(HWND window, const bool& open);

}  // namespace lumo::app
