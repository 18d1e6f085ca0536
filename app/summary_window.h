// The summary window: what a run did, shown when it has ended.
//
// A window of its own, owned by the main window and modal to it: the summary
// in a read-only box (its text can be selected and copied), below it, for a
// dry run, the report in a second read-only box in a fixed-pitch font (its
// columns line up), and at the bottom right "Raporu Aç", which opens the
// report file in the system's viewer for text files, and "Kapat". Enter,
// Escape and the close box close it as "Kapat" does.
//
// Layout (96 dpi, Tahoma 8 pt): the summary box at 8,8, 464 wide, as high as
// its lines need (at least 4 lines, at most 16; a scroll bar beyond); with a
// report, both boxes 600 wide, the summary at most 12 lines and the report
// 240 high below it; the buttons 87 × 25 under the lowest box, "Kapat"
// right-aligned with the boxes, "Raporu Aç" 8 to its left. The window is
// centred over the main window, inside its monitor's work area.
#pragma once

#include <windows.h>

#include <string>

namespace lumo::app {

struct SummaryView {
  std::wstring title;
  std::wstring summary;      // lines joined by "\r\n" (a lone "\n" is taken as one too)
  std::wstring report_file;  // "Raporu Aç" opens it when not empty
  std::wstring report_text;  // a dry run's report, shown below the summary; empty: none
};

// Shows the summary modally over `owner` (disabled meanwhile) and returns
// when it is closed.
void ShowSummaryWindow(HWND owner, const SummaryView& view);

}  // namespace lumo::app
