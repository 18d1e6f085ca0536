#include "app/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "app/build_config.h"
#include "app/control_ids.h"
#include "app/dialogs.h"
#include "app/ui_text.h"
#include "migration/run.h"

namespace lumo::app {
namespace {

constexpr wchar_t kClassName[] = L"LumoEXMainWindow";
constexpr COLORREF kWarningColour = RGB(0, 64, 128);

std::wstring TextOf(HWND control) {
  const int length = GetWindowTextLengthW(control);
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
  GetWindowTextW(control, buffer.data(), length + 1);
  return std::wstring(buffer.data());
}

// On Windows wchar_t is UTF-16, so the run's texts pass unchanged.
static_assert(sizeof(wchar_t) == sizeof(char16_t));
std::wstring Wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }
std::u16string Utf16(const std::wstring& text) { return std::u16string(text.begin(), text.end()); }

std::wstring ExecutablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n < buffer.size()) return std::wstring(buffer.data(), n);
    if (buffer.size() >= 32768) return std::wstring(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

MainWindow::~MainWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  for (HFONT f : {font_, bold_font_, progress_font_})
    if (f) DeleteObject(f);
}

bool MainWindow::Create() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  if (!RegisterClassExW(&wc)) return false;

  font_ = CreateTahoma(px_, -11, false);
  bold_font_ = CreateTahoma(px_, -11, true);
  progress_font_ = CreateTahoma(px_, -16, true);
  // WS_EX_APPWINDOW: the main window has its own taskbar button.
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, kClassName,
                          L"LUMO v6x 'den v7x 'e Veri Aktarım Modülü v.1.2",
                          WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, 0, 0, 0, 0,
                          nullptr, nullptr, instance, this);
  if (!hwnd_) return false;
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  const SIZE client = CreateControls();
  SizeClientAndCentre(hwnd_, client.cx, client.cy);
  return true;
}

SIZE MainWindow::CreateControls() {
  const DWORD label = WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
  const DWORD edit = WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL | ES_READONLY;
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  const DWORD separator = WS_VISIBLE | SS_OWNERDRAW;
  // How a control is sized: as designed, or a label grown to fit its text
  // (kLines: broken only where the text breaks; kParagraph: words wrapped at
  // the designed width).
  enum class Fit { kNone, kLines, kParagraph };
  struct Control {
    const wchar_t* cls;
    const wchar_t* text;
    DWORD style, ex_style;
    int id, left, top, width, height;  // at 96 dpi
    HFONT font;
    Fit fit;
  };
  // In rows from top to bottom, each from left to right; the controls of a
  // row share their top. Creation order is the tab order.
  const Control controls[] = {
      {WC_STATICW, L"Lumo v6x Kurulum Dizini :", label, 0, ids::kLegacyFolderLabel, 6, 8, 140, 13,
       bold_font_, Fit::kLines},
      {WC_EDITW, L"", edit, WS_EX_CLIENTEDGE, ids::kLegacyFolderEdit, 6, 27, 320, 21, font_,
       Fit::kNone},
      {WC_BUTTONW, L"...", button, 0, ids::kLegacyBrowseButton, 329, 27, 25, 21, font_, Fit::kNone},
      {WC_STATICW, L"Lumo v7x Kurulum Dizini :", label, 0, ids::kTargetFolderLabel, 8, 54, 140, 13,
       bold_font_, Fit::kLines},
      {WC_EDITW, L"", edit, WS_EX_CLIENTEDGE, ids::kTargetFolderEdit, 6, 73, 320, 21, font_,
       Fit::kNone},
      {WC_BUTTONW, L"...", button, 0, ids::kTargetBrowseButton, 329, 73, 25, 21, font_, Fit::kNone},
      {WC_STATICW, L"", separator, 0, ids::kUpperSeparator, 8, 112, 346, 9, nullptr, Fit::kNone},
      // Hidden until a run starts.
      {WC_STATICW, L"İşlem devam ediyor...", label & ~WS_VISIBLE, 0, ids::kProgressLabel, 8, 127,
       175, 19, progress_font_, Fit::kLines},
      {WC_BUTTONW, L"Aktarıma Başla", button, 0, ids::kStartButton, 257, 127, 97, 25, font_,
       Fit::kNone},
      {WC_STATICW, L"", separator, 0, ids::kLowerSeparator, 8, 160, 346, 9, nullptr, Fit::kNone},
      {WC_STATICW,
       L"Aktarımı Yapılacak Modüller;\r* Lumo Modülü\r* Lumo İşlem Türleri\r* Firma Çek\r"
       L"* Müşteri Çek\r* Firma & Müşteri Banka Tanımları\r* Banka Modülü\r* Personel Modülü",
       label, 0, ids::kModulesLabel, 8, 175, 160, 104, font_, Fit::kLines},
      {WC_STATICW, L"Aktarımı Yapılabilir Sürümler;\r* Lumo v5.9x\r* Lumo v6.x", label, 0,
       ids::kVersionsLabel, 192, 175, 134, 39, font_, Fit::kLines},
      {WC_STATICW,
       L"Dikkat ! Windows 7 ve Windows Vista Kullanıcıları; Aktarım yazılımını, Sağ Tıklayıp, "
       L"\"Yönetici Olarak Çalıştır\"  komutu ile çalıştırınız. Aksi durumda hata iletisi ile "
       L"işlem durdurulacaktır !",
       label, 0, ids::kWarningLabel, 8, 296, 356, 43, bold_font_, Fit::kParagraph},
      // One panel over the whole width; placed by hand (CCS_NORESIZE) at its designed height.
      {STATUSCLASSNAMEW, L"", WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0,
       ids::kStatusBar, 0, 345, 368, 19, font_, Fit::kNone},
  };

  // Each control stays where it was designed unless a label above it or to
  // its left grew into the room before it: then it moves down or right just
  // far enough to keep a small gap (its designed one, when that is smaller).
  // A row moves as a whole. The window grows with its controls; its designed
  // size is the minimum.
  const int gap = px_(4);
  int row_top = -1;    // designed top of the current row (96 dpi)
  int top = 0;         // where the current row is placed
  int row_end = 0;     // where the current row was designed to end
  int row_bottom = 0;  // where it ends
  int left_end = 0;    // where the previous control of the row was designed to end
  int left_right = 0;  // where it ends
  SIZE client = {px_(368), px_(364)};
  HWND status = nullptr;
  for (const Control& c : controls) {
    if (c.top != row_top) {
      top = std::max(px_(c.top), row_bottom + std::min(px_(c.top) - row_end, gap));
      row_top = c.top;
      row_end = row_bottom = left_end = left_right = 0;
    }
    const int left = std::max(px_(c.left), left_right + std::min(px_(c.left) - left_end, gap));
    HWND control =
        CreateWindowExW(c.ex_style, c.cls, c.text, WS_CHILD | c.style, left, top, px_(c.width),
                        px_(c.height), hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)),
                        GetModuleHandleW(nullptr), nullptr);
    if (c.font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(c.font), FALSE);
    if (c.fit != Fit::kNone)
      FitLabelToText(control, c.font, px_(c.width), px_(c.height), c.fit == Fit::kParagraph);
    const RECT rc = RectInParent(control);
    row_end = std::max(row_end, px_(c.top) + px_(c.height));
    row_bottom = std::max<int>(row_bottom, rc.bottom);
    left_end = px_(c.left) + px_(c.width);
    left_right = rc.right;
    if (c.id == ids::kStatusBar) {
      status = control;
    } else {
      client.cx = std::max<int>(client.cx, rc.right + gap);
    }
    client.cy = std::max<int>(client.cy, rc.bottom);
  }

  // The status bar spans the window, however wide it grew.
  const RECT rc = RectInParent(status);
  MoveWindow(status, 0, rc.top, client.cx, rc.bottom - rc.top, FALSE);
  int right_edge = -1;
  SendMessageW(status, SB_SETPARTS, 1, reinterpret_cast<LPARAM>(&right_edge));
  const std::wstring address = std::wstring(L" ") + LUMOEX_STATUS_ADDRESS;
  SendMessageW(status, SB_SETTEXTW, 0, reinterpret_cast<LPARAM>(address.c_str()));
  return client;
}

void MainWindow::Show(int show_command) {
  template_dir_ = TemplateDirectory(ExecutablePath());
  ShowWindow(hwnd_, show_command);
  UpdateWindow(hwnd_);
}

void MainWindow::BrowseLegacyFolder() {
  if (auto dir = BrowseForDirectory(hwnd_, L"Lumo v6x kurulum konumunu belirleyiniz."))
    SetWindowTextW(Item(ids::kLegacyFolderEdit), dir->c_str());
}

void MainWindow::BrowseTargetFolder() {
  if (auto dir = BrowseForDirectory(hwnd_, L"Lumo v7x kurulum konumunu belirleyiniz."))
    SetWindowTextW(Item(ids::kTargetFolderEdit), dir->c_str());
}

void MainWindow::StartRun() {
  // After a completed or failed run the program takes no further run.
  if (state_ == RunState::Completed || state_ == RunState::Failed) return;
  running_ = true;
  RunRequest request;
  request.legacy_root = Utf16(LegacyFolder());
  request.target_root = Utf16(TargetFolder());
  request.template_dir = Utf16(template_dir_);
  state_ = RunMigration(handles_, *this, request).state;
  running_ = false;
  // A close request that came while the run went on ends the program now.
  if (close_requested_ && hwnd_) DestroyWindow(hwnd_);
}

int MainWindow::ShowMessageBox(std::u16string_view text, std::u16string_view caption,
                               unsigned style) {
  return ShowSystemMessageBox(hwnd_, Wide(text), Wide(caption), style);
}

void MainWindow::WarningDialog(std::u16string_view text) { ShowWarningDialog(hwnd_, Wide(text)); }

void MainWindow::ShowDefaultError(std::u16string_view text) {
  app::ShowDefaultError(hwnd_, Wide(text));
}

AdministratorEntry MainWindow::ShowAdministratorDialog() {
  AdministratorEntry entry;
  entry.ok = admin_dialog_.ShowModal() == AdminDialog::Result::kOk;
  entry.name = Utf16(admin_dialog_.UserName());
  entry.password = Utf16(admin_dialog_.Password());
  entry.confirmation = Utf16(admin_dialog_.Confirmation());
  return entry;
}

void MainWindow::SetAdministratorName(std::u16string_view name) {
  admin_dialog_.SetUserName(Wide(name));
}

std::wstring MainWindow::LegacyFolder() const { return TextOf(Item(ids::kLegacyFolderEdit)); }
std::wstring MainWindow::TargetFolder() const { return TextOf(Item(ids::kTargetFolderEdit)); }

void MainWindow::SetStartButton(bool visible, bool enabled) {
  HWND button = Item(ids::kStartButton);
  ShowWindow(button, visible ? SW_SHOW : SW_HIDE);
  EnableWindow(button, enabled);
}

void MainWindow::SetProgressLabelVisible(bool visible) {
  ShowWindow(Item(ids::kProgressLabel), visible ? SW_SHOW : SW_HIDE);
}

void MainWindow::PumpMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      return;
    }
    if (!IsDialogMessageW(hwnd_, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
}

LRESULT CALLBACK MainWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->HandleMessage(msg, wparam, lparam)
              : DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT MainWindow::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        switch (LOWORD(wparam)) {
          case ids::kLegacyBrowseButton:
            BrowseLegacyFolder();
            return 0;
          case ids::kTargetBrowseButton:
            BrowseTargetFolder();
            return 0;
          case ids::kStartButton:
            if (!running_) StartRun();
            return 0;
        }
      }
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      HWND control = reinterpret_cast<HWND>(lparam);
      const int id = GetDlgCtrlID(control);
      if (id == ids::kLegacyFolderEdit || id == ids::kTargetFolderEdit) {
        // Read-only, but drawn like an ordinary box.
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_WINDOW));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
      }
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, id == ids::kWarningLabel ? kWarningColour : GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->CtlType == ODT_STATIC) {
        // A bevel: one etched line along the top edge.
        RECT rc = item->rcItem;
        FillRect(item->hDC, &rc, GetSysColorBrush(COLOR_BTNFACE));
        DrawEdge(item->hDC, &rc, EDGE_ETCHED, BF_TOP);
        return TRUE;
      }
      break;
    }
    case WM_CLOSE:
      // A run is never cut short: it goes on to its end, then the program ends.
      if (running_) {
        close_requested_ = true;
        return 0;
      }
      DestroyWindow(hwnd_);
      return 0;
    case WM_DESTROY:
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

}  // namespace lumo::app
