#include "app/summary_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>

#include "app/control_ids.h"
#include "app/dialogs.h"
#include "app/layout.h"
#include "app/ui_text.h"

namespace lumo::app {
namespace {

constexpr wchar_t kClassName[] = L"LumoEXSummaryWindow";

// What the window needs while it is open; lives on ShowSummaryWindow's stack.
struct SummaryState {
  const SummaryView* view = nullptr;
  bool open = true;
};

// Every line end as "\r\n", as a multi-line box wants it.
std::wstring WithCrLf(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size() + text.size() / 16);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'\n' && (i == 0 || text[i - 1] != L'\r')) out += L'\r';
    out += text[i];
  }
  return out;
}

// The system's own words for an error code, without the line end it ends in.
std::wstring SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n ? std::wstring(buffer, n) : L"";
  if (buffer) LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
    text.pop_back();
  if (text.empty()) text = L"hata " + std::to_wstring(code);
  return text;
}

// Opens the report in the program the system opens text files with; says so
// in a box naming the file when there is none or it fails.
void OpenReport(HWND window, const std::wstring& file) {
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_FLAG_NO_UI;
  info.hwnd = window;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (ShellExecuteExW(&info)) return;
  const std::wstring text =
      L"\r\nRapor açılamadı: " + file + L"\r\n" + SystemText(GetLastError()) + L".";
  ShowSystemMessageBox(window, text, L"Dikkat", MB_OK | MB_ICONWARNING);
}

// Centres `window` over `owner`, inside the work area of the owner's monitor.
void CentreOver(HWND window, HWND owner) {
  RECT rc, over;
  GetWindowRect(window, &rc);
  MONITORINFO info = {};
  info.cbSize = sizeof info;
  GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTOPRIMARY), &info);
  const RECT& area = info.rcWork;
  if (!owner || !GetWindowRect(owner, &over)) over = area;
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  int x = (over.left + over.right - width) / 2, y = (over.top + over.bottom - height) / 2;
  x = std::max<int>(area.left, std::min<int>(x, area.right - width));
  y = std::max<int>(area.top, std::min<int>(y, area.bottom - height));
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The height a multi-line box needs for `text` in `font` at `width` (screen
// pixels), words wrapped as the box wraps them, between `min_lines` and
// `max_lines` lines; `scrolls` tells whether the text is longer than that.
int BoxHeight(HWND window, HFONT font, const std::wstring& text, int width, int min_lines,
              int max_lines, bool& scrolls) {
  HDC dc = GetDC(window);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc, &metrics);
  // The box's frame, its inner margins and a vertical scroll bar's room.
  const int inner = width - 2 * GetSystemMetrics(SM_CXEDGE) - 8 - GetSystemMetrics(SM_CXVSCROLL);
  RECT rc = {0, 0, std::max(inner, 1), 0};
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &rc,
            DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS | DT_EDITCONTROL);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  const int line = std::max<int>(metrics.tmHeight, 1);
  const int lines = std::max<int>(1, (rc.bottom + line - 1) / line);
  scrolls = lines > max_lines;
  const int shown = std::clamp(lines, min_lines, max_lines);
  return shown * line + 2 * GetSystemMetrics(SM_CYEDGE) + 4;
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    SetWindowLongPtrW(
        hwnd, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* state = reinterpret_cast<SummaryState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      if (!state) break;
      switch (LOWORD(wparam)) {
        case ids::kSummaryOpenReport:
          if (HIWORD(wparam) == BN_CLICKED) OpenReport(hwnd, state->view->report_file);
          return 0;
        case ids::kSummaryClose:
        case IDOK:      // Enter
        case IDCANCEL:  // Escape
          state->open = false;
          return 0;
      }
      break;
    case WM_CLOSE:
      if (state) state->open = false;
      return 0;
    case WM_CTLCOLORSTATIC: {
      // The read-only boxes are drawn like ordinary ones.
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      SetBkColor(dc, GetSysColor(COLOR_WINDOW));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
    }
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

}  // namespace

void ShowSummaryWindow(HWND owner, const SummaryView& view) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);  // fails harmlessly when the class is there from an earlier showing

  const Scale px;
  HFONT font = CreateTahoma(px, -11, false);
  HFONT fixed = CreateFontW(px(-11), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                            FIXED_PITCH | FF_MODERN, L"Courier New");
  SummaryState state;
  state.view = &view;
  HWND window = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kClassName,
                                view.title.c_str(), WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0,
                                owner, nullptr, instance, &state);
  if (!window) {
    DeleteObject(font);
    DeleteObject(fixed);
    return;
  }
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);

  const DWORD box_style =
      WS_VISIBLE | WS_TABSTOP | ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL | ES_NOHIDESEL;
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  // A dry run's report needs the room of its columns; the summary alone less.
  const bool with_report = !view.report_text.empty();
  const int margin = px(8), gap = px(8), width = px(with_report ? 600 : 464);
  const int report_height = px(240);

  // The summary, as high as its lines need.
  const std::wstring summary = WithCrLf(view.summary);
  bool scrolls = false;
  const int summary_height =
      BoxHeight(window, font, summary, width, 4, with_report ? 12 : 16, scrolls);
  HWND summary_box =
      CreateControl(window, px, WC_EDITW, L"", box_style | (scrolls ? WS_VSCROLL : 0),
                    WS_EX_CLIENTEDGE, ids::kSummaryText, 8, 8, 464, 60, font);
  SetWindowPos(summary_box, nullptr, margin, margin, width, summary_height, SWP_NOZORDER);
  SetWindowTextW(summary_box, summary.c_str());
  int bottom = margin + summary_height;

  // A dry run's report, in lines as long as it writes them.
  if (with_report) {
    HWND report = CreateControl(window, px, WC_EDITW, L"",
                                box_style | WS_VSCROLL | WS_HSCROLL | ES_AUTOHSCROLL,
                                WS_EX_CLIENTEDGE, ids::kSummaryReportText, 8, 8, 464, 300, fixed);
    SetWindowPos(report, nullptr, margin, bottom + gap, width, report_height, SWP_NOZORDER);
    SetWindowTextW(report, WithCrLf(view.report_text).c_str());
    bottom += gap + report_height;
  }

  // The buttons, right-aligned; "Raporu Aç" only when there is a report file.
  const int button_w = px(87), button_h = px(25), top = bottom + gap;
  const int close_left = margin + width - button_w;
  if (!view.report_file.empty()) {
    HWND open = CreateControl(window, px, WC_BUTTONW, texts::kOpenReportButton, button, 0,
                              ids::kSummaryOpenReport, 0, 0, 87, 25, font);
    SetWindowPos(open, nullptr, close_left - gap - button_w, top, button_w, button_h, SWP_NOZORDER);
  }
  HWND close = CreateControl(window, px, WC_BUTTONW, texts::kCloseButton, button | BS_DEFPUSHBUTTON,
                             0, ids::kSummaryClose, 0, 0, 87, 25, font);
  SetWindowPos(close, nullptr, close_left, top, button_w, button_h, SWP_NOZORDER);

  RECT frame = {0, 0, margin + width + margin, top + button_h + margin};
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)));
  SetWindowPos(window, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CentreOver(window, owner);

  // Modal to the owner: it is disabled until the window closes.
  if (owner) EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOW);
  SetForegroundWindow(window);
  SetFocus(close);
  RunModalLoop(window, state.open);
  // The owner first, so that it, not another program, becomes active.
  if (owner) EnableWindow(owner, TRUE);
  DestroyWindow(window);
  if (owner) SetActiveWindow(owner);
  DeleteObject(font);
  DeleteObject(fixed);
}

}  // namespace lumo::app
