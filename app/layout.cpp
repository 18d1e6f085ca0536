#include "app/layout.h"

#include <algorithm>
#include <vector>

namespace lumo::app {

Scale::Scale() {
  HDC screen = GetDC(nullptr);
  dpi_ = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  // A resolution of 0 would scale every size to nothing; 96 leaves the design values unchanged.
  if (dpi_ <= 0) dpi_ = 96;
}

// The caller owns the font and must delete it. Scaling keeps the sign: -11 becomes -22 at 192 dpi.
HFONT CreateTahoma(const Scale& px, int height, bool bold) {
  return CreateFontW(px(height), 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                     DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                     DEFAULT_PITCH | FF_SWISS, L"Tahoma");
}

HWND CreateControl(HWND parent, const Scale& px, const wchar_t* cls, const wchar_t* text,
                   DWORD style, DWORD ex_style, int id, int left, int top, int width, int height,
                   HFONT font) {
  // For a child window the menu parameter carries the control id, which GetDlgItem later looks up.
  HWND control = CreateWindowExW(
      ex_style, cls, text, WS_CHILD | style, px(left), px(top), px(width), px(height), parent,
      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  // The control uses the font without owning it, so the font must outlive the control.
  if (control && font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return control;
}

void FitLabelToText(HWND label, HFONT font, int min_width, int min_height, bool wrap) {
  const int length = GetWindowTextLengthW(label);
  std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
  GetWindowTextW(label, text.data(), length + 1);
  HDC dc = GetDC(label);
  HGDIOBJ old = SelectObject(dc, font);
  // Without wrapping the width starts at 0 and becomes that of the longest line: a 55-pixel label
  // whose text measures 63 grows to 63, one measuring 48 stays at 55.
  RECT rc = {0, 0, wrap ? min_width : 0, 0};
  DrawTextW(dc, text.data(), -1, &rc,
            DT_CALCRECT | DT_NOPREFIX | DT_LEFT | DT_EXPANDTABS | (wrap ? DT_WORDBREAK : 0));
  SelectObject(dc, old);
  ReleaseDC(label, dc);
  SetWindowPos(label, nullptr, 0, 0, std::max<int>(min_width, rc.right),
               std::max<int>(min_height, rc.bottom), SWP_NOMOVE | SWP_NOZORDER);
}

RECT RectInParent(HWND control) {
  RECT rc;
  GetWindowRect(control, &rc);
  MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rc), 2);
  return rc;
}

void SizeClientAndCentre(HWND window, int width, int height) {
  RECT frame = {0, 0, width, height};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  // The adjusted frame starts at negative coordinates, so the outer size is the difference of its
  // edges.
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  const int x = (GetSystemMetrics(SM_CXSCREEN) - w) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - h) / 2;
  SetWindowPos(window, nullptr, x, y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

void RunModalLoop(HWND window, const bool& open) {
  MSG msg;
  while (open) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got <= 0) {
      // The program is ending: give WM_QUIT back to the main loop.
      if (got == 0) PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (!IsDialogMessageW(window, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

}  // namespace lumo::app
