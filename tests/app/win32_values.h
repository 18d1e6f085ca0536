// Win32 values the end-to-end tests check against (the Linux side has no windows.h).
#pragma once

namespace lumo::gui_test {

inline constexpr unsigned long kWsCaption = 0x00C00000, kWsSysMenu = 0x00080000,
                               kWsThickFrame = 0x00040000, kWsMinimizeBox = 0x00020000,
                               kWsMaximizeBox = 0x00010000, kWsTabStop = 0x00010000,
                               kEsPassword = 0x20, kEsReadOnly = 0x800, kSsNoPrefix = 0x80,
                               kBsDefPushButton = 0x1, kBsTypeMask = 0xF;
inline constexpr int kIdOk = 1, kIdCancel = 2, kIdYes = 6, kIdNo = 7;

// Wine's folder browser: its caption in Turkish (the sessions run Wine in a
// Turkish locale), the tree, the title text, the (hidden) new-folder button.
inline constexpr char kBrowseCaption[] = "Klasöre Gözat";
inline constexpr int kBrowseTree = 14145, kBrowseTitle = 14146, kBrowseNewFolder = 14150;

// The text of a system message box, and of our warning dialog (app/resource.h).
inline constexpr int kMessageBoxText = 0xFFFF, kWarningText = 102;

}  // namespace lumo::gui_test
