/*
 * Shows the program's modal boxes and the folder browser; every call blocks until the user has
 * dismissed the window. Plain messages go straight to MessageBoxW, while the warning comes from a
 * dialog template that is measured and laid out around its text during WM_INITDIALOG. The warning
 * and the browser are both centred by one helper, run from their initialisation messages. Nothing
 * is kept between calls: what a callback needs travels through its LPARAM.
 */
#include "app/dialogs.h"

#include <shlobj.h>

#include <algorithm>

#include "app/resource.h"
#include "app/ui_text.h"

namespace lumo::app {
namespace {

// Centre `window` on the work area of the monitor that shows `reference`
// (the primary monitor when there is none).
void CentreOnMonitorOf(HWND window, HWND reference) {
  HMONITOR monitor = MonitorFromWindow(reference, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return;
  RECT rc;
  GetWindowRect(window, &rc);
  const RECT& area = info.rcWork;
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  // The lower bound of 0 pins a window larger than the work area to its left and top edges, so the
  // title bar stays reachable.
  const int x = area.left + std::max(0L, (area.right - area.left - width) / 2);
  const int y = area.top + std::max(0L, (area.bottom - area.top - height) / 2);
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Borrowed data on the stack of ShowWarningDialog. The pointers stay valid because DialogBoxParamW
// returns only after the dialog has closed.
struct WarningArgs {
  const std::wstring* text;
  HWND owner;
};

// Fits the warning dialog to its text: icon at the left, the text beside it,
// "Tamam" centred below; then centres it on the owner's monitor.
void LayOutWarning(HWND dlg, const WarningArgs& args) {
  const int dpi = [&] {
    HDC dc = GetDC(dlg);
    const int d = GetDeviceCaps(dc, LOGPIXELSY);
    ReleaseDC(dlg, dc);
    return d;
  }();
  auto px = [dpi](int v) { return MulDiv(v, dpi, 96); };

  HWND icon = GetDlgItem(dlg, IDC_WARNING_ICON);
  HWND text = GetDlgItem(dlg, IDC_WARNING_TEXT);
  HWND ok = GetDlgItem(dlg, IDOK);
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_WARNING)), 0);
  SetWindowTextW(text, args.text->c_str());

  HDC dc = GetDC(text);
  // A fresh DC holds the system font, so the dialog's own font must be selected or the measured
  // size would not match what the label draws.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(dlg, WM_GETFONT, 0, 0)));
  // 360 is the wrapping limit: DT_CALCRECT draws nothing, shrinks the width for short text and
  // extends the height for each further line.
  RECT measure = {0, 0, px(360), 0};
  DrawTextW(dc, args.text->c_str(), static_cast<int>(args.text->size()), &measure,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(dc, old);
  ReleaseDC(text, dc);

  const int margin = px(12), icon_size = GetSystemMetrics(SM_CXICON);
  const int text_left = margin + icon_size + margin;
  // The minimums keep a short text from collapsing the layout. At 96 dpi with a 32-pixel icon,
  // text_left is 56, so the smallest client is 56 + 120 + 12 = 188 wide and 12 + 32 + 12 + 25 + 12
  // = 93 high.
  const int text_width = std::max<int>(measure.right, px(120));
  const int text_height = std::max<int>(measure.bottom, icon_size);
  const int button_w = px(75), button_h = px(25);
  const int client_w = std::max(text_left + text_width + margin, button_w + 2 * margin);
  const int button_top = margin + text_height + margin;
  const int client_h = button_top + button_h + margin;

  MoveWindow(icon, margin, margin, icon_size, icon_size, FALSE);
  MoveWindow(text, text_left, margin, text_width, text_height, FALSE);
  MoveWindow(ok, (client_w - button_w) / 2, button_top, button_w, button_h, FALSE);

  RECT frame = {0, 0, client_w, client_h};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE)));
  SetWindowPos(dlg, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Centring reads the window's current rectangle, so it has to follow the resize.
  CentreOnMonitorOf(dlg, args.owner ? args.owner : dlg);
}

INT_PTR CALLBACK WarningProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_INITDIALOG:
      LayOutWarning(dlg, *reinterpret_cast<const WarningArgs*>(lparam));
      MessageBeep(MB_ICONWARNING);
      return TRUE;  // focus on "Tamam"
    case WM_COMMAND:
      // Escape and the close box arrive as IDCANCEL and end the dialog just as the button does.
      if (LOWORD(wparam) == IDOK || LOWORD(wparam) == IDCANCEL) {
        EndDialog(dlg, IDOK);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

// `data` is the owner handle that BrowseForDirectory stored in info.lParam.
int CALLBACK BrowseCallback(HWND dialog, UINT msg, LPARAM, LPARAM data) {
  if (msg == BFFM_INITIALIZED) CentreOnMonitorOf(dialog, reinterpret_cast<HWND>(data));
  return 0;
}

}  // namespace

int ShowSystemMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption,
                         UINT flags) {
  return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

void ShowWarningDialog(HWND owner, const std::wstring& text) {
  WarningArgs args{&text, owner};
  DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_WARNING), owner, WarningProc,
                  reinterpret_cast<LPARAM>(&args));
}

void ShowDefaultError(HWND owner, const std::wstring& text) {
  MessageBoxW(owner, text.c_str(), kApplicationTitle, MB_OK | MB_ICONERROR);
}

std::optional<std::wstring> BrowseForDirectory(HWND owner, const std::wstring& title) {
  BROWSEINFOW info = {};
  info.hwndOwner = owner;
  info.pidlRoot = nullptr;  // the whole namespace, from the desktop
  info.lpszTitle = title.c_str();
  // The new dialog style needs OLE initialised on the calling thread, which wWinMain does at
  // start.
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE | BIF_NONEWFOLDERBUTTON;
  info.lpfn = BrowseCallback;  // centres it; selects nothing in advance
  info.lParam = reinterpret_cast<LPARAM>(owner);

  // No "insert a disk" box for an empty drive while the user browses.
  const UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS);
  PIDLIST_ABSOLUTE item = SHBrowseForFolderW(&info);
  // The error mode belongs to the whole process, so it is restored before any return.
  SetErrorMode(previous_mode);
  if (!item) return std::nullopt;

  // Long paths are not offered by the browser: MAX_PATH is its limit.
  wchar_t path[MAX_PATH] = {};
  const BOOL ok = SHGetPathFromIDListW(item, path);
  // The caller owns the item list; freeing it before the check covers both outcomes.
  CoTaskMemFree(item);
  if (!ok || path[0] == 0) return std::nullopt;
  return WithTrailingBackslash(path);
}

}  // namespace lumo::app
