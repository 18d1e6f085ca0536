#include "app/main_window.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "app/build_config.h"
#include "app/control_ids.h"
#include "app/dialogs.h"
#include "app/run_bridge.h"
#include "app/summary_window.h"
#include "app/ui_text.h"
#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/report/run_summary.h"
#include "migration/run/dry_run.h"
#include "migration/run/run.h"

namespace lumo::app {
namespace {

constexpr wchar_t kClassName[] = L"LumoEXMainWindow";
constexpr COLORREF kWarningColour = RGB(0, 64, 128);
// The progress is drawn from this timer, four times a second, while a run works.
constexpr UINT_PTR kProgressTimer = 1;
constexpr UINT kProgressInterval = 250;  // ms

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

std::wstring FromUtf8(const std::string& text) {
  if (text.empty()) return {};
  const int n =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::wstring Lines(const std::vector<std::u16string>& lines) {
  std::wstring text;
  for (const std::u16string& line : lines) {
    if (!text.empty()) text += L"\r\n";
    text += Wide(line);
  }
  return text;
}

// The width a button needs for its text in `font`: the text and a margin on
// either side (screen pixels).
int ButtonWidthForText(HWND button, HFONT font, const Scale& px) {
  const int length = GetWindowTextLengthW(button);
  std::vector<wchar_t> text(static_cast<size_t>(length) + 1);
  GetWindowTextW(button, text.data(), length + 1);
  HDC dc = GetDC(button);
  HGDIOBJ old = SelectObject(dc, font);
  RECT rc = {0, 0, 0, 0};
  DrawTextW(dc, text.data(), -1, &rc, DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(dc, old);
  ReleaseDC(button, dc);
  return rc.right + 2 * px(6);
}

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

// What a run ended with: its result, and a dry run's outcome.
struct MainWindow::Ending {
  RunResult result;
  std::optional<DryRunOutcome> dry;
};

namespace {

// The summary: of a completed run, of one that wrote and then ended in an
// error or could not put the target back (its report tells what was undone),
// of a dry run that got as far as a report. A condition, a refusal or a
// cancellation whose target was put back said all there is in its own
// message: nothing.
std::optional<SummaryView> SummaryOf(const MainWindow::Ending& ending) {
  SummaryView view;
  if (ending.dry) {
    const DryRunOutcome& dry = *ending.dry;
    if (dry.report.empty()) return std::nullopt;
    view.title = Wide(dry.summary.title);
    view.summary = Lines(dry.summary.lines);
    if (!dry.last_line.empty()) view.summary += L"\r\n" + Wide(dry.last_line);
    view.report_text = FromUtf8(dry.report);
    return view;
  }
  const RunResult& result = ending.result;
  const bool summarised = result.end == RunEnd::kCompleted ||
                          (!result.report_file.empty() && (result.end == RunEnd::kEngineError ||
                                                           result.state == RunState::Failed));
  if (!summarised) return std::nullopt;
  const RunSummary summary = SummarizeRun(result);
  view.title = Wide(summary.title);
  view.summary = Lines(summary.lines);
  view.report_file = summary.report_file.wstring();
  return view;
}

}  // namespace

MainWindow::MainWindow() = default;

MainWindow::~MainWindow() {
  // A close request waits for the run's end, so a run's thread is not found
  // here; if it were, the window goes first: what the run then asks it is
  // answered at once, and the thread ends.
  if (hwnd_) DestroyWindow(hwnd_);
  if (worker_.joinable()) worker_.join();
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
  hwnd_ = CreateWindowExW(WS_EX_APPWINDOW | WS_EX_CONTROLPARENT, kClassName, texts::kMainCaption,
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
  // How a control is sized: as designed, a label grown to fit its text
  // (kLines: broken only where the text breaks; kParagraph: words wrapped at
  // the designed width), or a button as wide as its text needs, ending where
  // it was designed to end (kButton).
  enum class Fit { kNone, kLines, kParagraph, kButton };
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
      {WC_STATICW, texts::kLegacyFolderLabel, label, 0, ids::kLegacyFolderLabel, 6, 8, 140, 13,
       bold_font_, Fit::kLines},
      {WC_EDITW, L"", edit, WS_EX_CLIENTEDGE, ids::kLegacyFolderEdit, 6, 27, 320, 21, font_,
       Fit::kNone},
      {WC_BUTTONW, texts::kBrowseButton, button, 0, ids::kLegacyBrowseButton, 329, 27, 25, 21,
       font_, Fit::kNone},
      {WC_STATICW, texts::kTargetFolderLabel, label, 0, ids::kTargetFolderLabel, 8, 54, 140, 13,
       bold_font_, Fit::kLines},
      {WC_EDITW, L"", edit, WS_EX_CLIENTEDGE, ids::kTargetFolderEdit, 6, 73, 320, 21, font_,
       Fit::kNone},
      {WC_BUTTONW, texts::kBrowseButton, button, 0, ids::kTargetBrowseButton, 329, 73, 25, 21,
       font_, Fit::kNone},
      {WC_STATICW, L"", separator, 0, ids::kUpperSeparator, 8, 112, 346, 9, nullptr, Fit::kNone},
      // Hidden until a run starts.
      {WC_STATICW, texts::kProgressLabel, label & ~WS_VISIBLE, 0, ids::kProgressLabel, 8, 127, 175,
       19, progress_font_, Fit::kLines},
      {WC_BUTTONW, texts::kDryRunButton, button, 0, ids::kDryRunButton, 187, 127, 64, 25, font_,
       Fit::kButton},
      {WC_BUTTONW, texts::kStartButton, button, 0, ids::kStartButton, 257, 127, 97, 25, font_,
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
      {PROGRESS_CLASSW, L"", WS_VISIBLE, 0, ids::kProgressBar, 8, 345, 352, 16, nullptr,
       Fit::kNone},
      // One line; as high as a line of its font needs (measured on a sample, then
      // emptied). A text longer than the line ends in "...".
      {WC_STATICW, L"Ağ", label | SS_ENDELLIPSIS, 0, ids::kProgressLine, 8, 365, 352, 14, font_,
       Fit::kLines},
      // One panel over the whole width; placed by hand (CCS_NORESIZE) at its designed height.
      {STATUSCLASSNAMEW, L"", WS_VISIBLE | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER, 0,
       ids::kStatusBar, 0, 384, 368, 19, font_, Fit::kNone},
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
  SIZE client = {px_(368), px_(403)};
  HWND status = nullptr;
  for (const Control& c : controls) {
    if (c.top != row_top) {
      top = std::max(px_(c.top), row_bottom + std::min(px_(c.top) - row_end, gap));
      row_top = c.top;
      row_end = row_bottom = left_end = left_right = 0;
    }
    HWND control = CreateWindowExW(
        c.ex_style, c.cls, c.text, WS_CHILD | c.style, 0, 0, px_(c.width), px_(c.height), hwnd_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(c.id)), GetModuleHandleW(nullptr), nullptr);
    if (c.font) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(c.font), FALSE);
    int width = px_(c.width), designed_left = px_(c.left);
    if (c.fit == Fit::kButton) {
      width = ButtonWidthForText(control, c.font, px_);
      designed_left = px_(c.left + c.width) - width;
      SetWindowPos(control, nullptr, 0, 0, width, px_(c.height), SWP_NOMOVE | SWP_NOZORDER);
      // The progress label takes turns with the buttons (it is shown only
      // while they are hidden): they share the row's room, and it pushes
      // neither.
      left_end = left_right = 0;
    } else if (c.fit != Fit::kNone) {
      FitLabelToText(control, c.font, width, px_(c.height), c.fit == Fit::kParagraph);
    }
    const int left = std::max(designed_left, left_right + std::min(designed_left - left_end, gap));
    SetWindowPos(control, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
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

  // The dry-run button came after the start button: last in the tab order.
  SetWindowPos(Item(ids::kDryRunButton), HWND_BOTTOM, 0, 0, 0, 0,
               SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  SetWindowTextW(Item(ids::kProgressLine), L"");
  SendMessageW(Item(ids::kProgressBar), PBM_SETRANGE32, 0, kProgressRange);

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

std::optional<std::wstring> MainWindow::Browse(const wchar_t* title) {
  ++browsing_;
  std::optional<std::wstring> dir = BrowseForDirectory(hwnd_, title);
  --browsing_;
  return dir;
}

void MainWindow::BrowseLegacyFolder() {
  if (auto dir = Browse(L"Lumo v6x kurulum konumunu belirleyiniz."))
    SetWindowTextW(Item(ids::kLegacyFolderEdit), dir->c_str());
  if (!browsing_ && pending_) EndRun(std::move(pending_));
}

void MainWindow::BrowseTargetFolder() {
  if (auto dir = Browse(L"Lumo v7x kurulum konumunu belirleyiniz."))
    SetWindowTextW(Item(ids::kTargetFolderEdit), dir->c_str());
  if (!browsing_ && pending_) EndRun(std::move(pending_));
}

void MainWindow::StartRun(bool dry) {
  if (running_) {
    // The run has shown the buttons again, but its thread is still on its way
    // out: the click starts the next run as soon as it has ended.
    HWND button = Item(dry ? ids::kDryRunButton : ids::kStartButton);
    if (IsWindowVisible(button) && IsWindowEnabled(button)) next_start_ = dry;
    return;
  }
  // After a completed or failed run the program takes no further run.
  if (state_ != RunState::Idle) return;
  RunRequest request;
  request.legacy_root = Utf16(LegacyFolder());
  request.target_root = Utf16(TargetFolder());
  request.template_dir = Utf16(template_dir_);

  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    progress_.done = progress_.total = 0;
    progress_.text.clear();
    drawn_serial_ = progress_.serial;
  }
  bar_position_ = 0;
  SendMessageW(Item(ids::kProgressBar), PBM_SETPOS, 0, 0);
  SetProgressLine(L"");
  running_ = true;
  SetTimer(hwnd_, kProgressTimer, kProgressInterval, nullptr);

  // The run's thread: fresh handles for every attempt, gone with it.
  const HWND window = hwnd_;
  try {
    worker_ = std::thread([this, window, request, dry] {
      auto ending = std::make_unique<Ending>();
      RunBridge bridge(window, *this);
      try {
        if (dry) {
          ending->dry = DryRunMigration(request, bridge);
          ending->result = ending->dry->result;
        } else {
          auto handles = std::make_unique<ModuleHandles>();
          ending->result = RunMigration(*handles, bridge, request);
        }
      } catch (const std::exception& e) {
        // The run itself never throws; this is the handles failing to come
        // into being, before anything was touched.
        ending->dry.reset();
        ending->result = RunResult{};
        ending->result.end = RunEnd::kEngineError;
        bridge.ShowDefaultError(DefaultErrorText(messages::ErrorMessage(e)));
      }
      PostMessageW(window, kRunEnded, 0, reinterpret_cast<LPARAM>(ending.release()));
    });
  } catch (const std::exception& e) {
    running_ = false;
    KillTimer(hwnd_, kProgressTimer);
    ShowDefaultError(DefaultErrorText(messages::ErrorMessage(e)));
  }
}

void MainWindow::EndRun(std::unique_ptr<Ending> ending) {
  KillTimer(hwnd_, kProgressTimer);
  DrawProgress();
  running_ = false;
  // A close request that came while the run went on ends the program now.
  if (close_requested_) {
    next_start_.reset();
    DestroyWindow(hwnd_);
    return;
  }

  // A dry run changed nothing: the window is as it was before it.
  const RunResult& result = ending->result;
  if (!ending->dry) state_ = result.state;
  switch (state_) {
    case RunState::Idle:
      SetStartButton(true, true);
      SetProgressLabelVisible(false);
      bar_position_ = 0;
      SetProgressLine(L"");
      break;
    case RunState::Completed:
      SetStartButton(true, false);
      SetProgressLabelVisible(false);
      bar_position_ = kProgressRange;
      break;
    case RunState::Failed:
    case RunState::Running:
      SetStartButton(false, true);
      SetProgressLabelVisible(true);
      SetProgressLine(texts::kTargetNotPutBackLine);
      break;
  }
  SendMessageW(Item(ids::kProgressBar), PBM_SETPOS, bar_position_, 0);

  if (std::optional<SummaryView> view = SummaryOf(*ending)) ShowSummaryWindow(hwnd_, *view);
  if (next_start_ && state_ == RunState::Idle) StartRun(*next_start_);
  next_start_.reset();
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

// The dry-run button goes with the start button.
void MainWindow::SetStartButton(bool visible, bool enabled) {
  for (int id : {ids::kStartButton, ids::kDryRunButton}) {
    HWND button = Item(id);
    ShowWindow(button, visible ? SW_SHOW : SW_HIDE);
    EnableWindow(button, enabled);
  }
}

void MainWindow::SetProgressLabelVisible(bool visible) {
  ShowWindow(Item(ids::kProgressLabel), visible ? SW_SHOW : SW_HIDE);
}

// On the run's thread.
void MainWindow::ShowProgress(const RunProgress& progress) {
  std::wstring text = Wide(messages::ProgressText(progress));
  std::lock_guard<std::mutex> lock(progress_mutex_);
  progress_.done = progress.done;
  progress_.total = progress.total;
  progress_.text = std::move(text);
  ++progress_.serial;
}

void MainWindow::DrawProgress() {
  Progress latest;
  {
    std::lock_guard<std::mutex> lock(progress_mutex_);
    if (progress_.serial == drawn_serial_) return;
    latest = progress_;
  }
  drawn_serial_ = latest.serial;
  if (latest.total > 0) {
    const int64_t done = std::clamp<int64_t>(latest.done, 0, latest.total);
    const int position = static_cast<int>(done * kProgressRange / latest.total);
    if (position > bar_position_) {
      bar_position_ = position;
      SendMessageW(Item(ids::kProgressBar), PBM_SETPOS, position, 0);
    }
  }
  SetProgressLine(latest.text);
}

void MainWindow::SetProgressLine(const std::wstring& text) {
  HWND line = Item(ids::kProgressLine);
  if (TextOf(line) != text) SetWindowTextW(line, text.c_str());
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
    case kCallOnWindowThread:
      (*reinterpret_cast<const std::function<void()>*>(lparam))();
      return 0;
    case kDrawProgressNow:
      DrawProgress();
      return 0;
    case kRunEnded: {
      std::unique_ptr<Ending> ending(reinterpret_cast<Ending*>(lparam));
      worker_.join();  // its last act was to post this
      // An open folder browser is modal to the window: the end waits for it.
      if (browsing_) {
        pending_ = std::move(ending);
      } else {
        EndRun(std::move(ending));
      }
      return 0;
    }
    case WM_TIMER:
      if (wparam == kProgressTimer) {
        DrawProgress();
        return 0;
      }
      break;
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
            StartRun(false);
            return 0;
          case ids::kDryRunButton:
            StartRun(true);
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
      if (running_ || pending_) {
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
