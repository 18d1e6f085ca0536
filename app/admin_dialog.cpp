#include "app/admin_dialog.h"

#include <commctrl.h>

#include <algorithm>
#include <vector>

#include "app/control_ids.h"
#include "app/ui_text.h"

namespace lumo::app {
namespace {

constexpr wchar_t kClassName[] = L"LumoEXAdminDialog";

std::wstring TextOf(HWND control) {
  const int length = GetWindowTextLengthW(control);
  std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1);
  GetWindowTextW(control, buffer.data(), length + 1);
  return std::wstring(buffer.data());
}

}  // namespace

AdminDialog::~AdminDialog() {
  if (hwnd_) DestroyWindow(hwnd_);
  if (font_) DeleteObject(font_);
  if (prompt_font_) DeleteObject(prompt_font_);
}

bool AdminDialog::Create(HWND owner) {
  owner_ = owner;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc = {};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  wc.lpszClassName = kClassName;
  RegisterClassExW(&wc);

  font_ = CreateTahoma(px_, -11, false);
  prompt_font_ = CreateTahoma(px_, -13, true);
  hwnd_ = CreateWindowExW(WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kClassName,
                          texts::kAdminCaption, WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 0, 0,
                          owner, nullptr, instance, this);
  if (!hwnd_) return false;
  // The dialog frame has no icon in its title bar.
  SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, 0);
  SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  const SIZE client = CreateControls();
  SizeClientAndCentre(hwnd_, client.cx, client.cy);
  return true;
}

SIZE AdminDialog::CreateControls() {
  const DWORD label = WS_VISIBLE | SS_LEFT | SS_NOPREFIX;
  const DWORD edit = WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL;
  const DWORD button = WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
  // The texts are sized to fit: where the system's Tahoma is wider than the
  // one the dialog was drawn with, a label grows instead of wrapping its last
  // word out of sight ("Kullanıcı" for both "Kullanıcı Adı" and "Kullanıcı Parolası").
  // What a label grew into moves out of its way, just far enough to keep a
  // small gap: the rows below the prompt move down, the colons move right of
  // the longest label, the boxes right of the colons and the buttons with the
  // boxes. The dialog grows with them; its designed size is the minimum.
  const int gap = px_(4);
  auto moved = [](HWND control, int dx, int dy) {
    const RECT rc = RectInParent(control);
    SetWindowPos(control, nullptr, rc.left + dx, rc.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    return control;
  };
  auto fitted = [&](HWND text, HFONT font, int width, int height) {
    FitLabelToText(text, font, px_(width), px_(height));
    return RectInParent(text);
  };

  const RECT prompt =
      fitted(CreateControl(hwnd_, px_, WC_STATICW,
                           L"Lumo v7 için tanımlı yönetici kullanıcı bulunamadı !\r"
                           L"Yeni oluşturulacak kullanıcı bilgilerini giriniz.",
                           label, 0, ids::kAdminPromptLabel, 8, 8, 317, 32, prompt_font_),
             prompt_font_, 317, 32);
  const int dy = std::max<int>(0, prompt.bottom + gap - px_(69));

  struct Row {
    const wchar_t* text;
    int label_id, colon_id, edit_id, top, width;  // the label's top and width
  } rows[] = {
      {L"Kullanıcı Adı", ids::kAdminNameLabel, ids::kAdminNameColon, ids::kAdminNameEdit, 73, 55},
      {L"Kullanıcı Parolası", ids::kAdminPasswordLabel, ids::kAdminPasswordColon,
       ids::kAdminPasswordEdit, 100, 77},
      {L"Parola Doğrula", ids::kAdminConfirmLabel, ids::kAdminConfirmColon, ids::kAdminConfirmEdit,
       127, 70},
  };
  int right = 0;
  for (const Row& r : rows) {
    HWND text = CreateControl(hwnd_, px_, WC_STATICW, r.text, label, 0, r.label_id, 8, r.top,
                              r.width, 13, font_);
    right = std::max<int>(right, fitted(moved(text, 0, dy), font_, r.width, 13).right);
  }
  const int colon_dx = std::max(0, right + gap - px_(96));
  right = 0;
  for (const Row& r : rows) {
    HWND colon =
        CreateControl(hwnd_, px_, WC_STATICW, L":", label, 0, r.colon_id, 96, r.top, 4, 13, font_);
    right = std::max<int>(right, fitted(moved(colon, colon_dx, dy), font_, 4, 13).right);
  }
  const int dx = std::max(colon_dx, right + std::min(px_(104) - px_(96) - px_(4), gap) - px_(104));

  // Tab order follows creation order: name, password, confirmation, OK, Cancel.
  for (const Row& r : rows) {
    const bool password = r.edit_id != ids::kAdminNameEdit;
    HWND box = moved(CreateControl(hwnd_, px_, WC_EDITW, L"", edit | (password ? ES_PASSWORD : 0),
                                   WS_EX_CLIENTEDGE, r.edit_id, 104, r.top - 4, 230, 21, font_),
                     dx, dy);
    if (password) {
      SendMessageW(box, EM_SETPASSWORDCHAR, L'*', 0);
    } else {
      SendMessageW(box, EM_LIMITTEXT, 50, 0);
    }
  }
  moved(CreateControl(hwnd_, px_, WC_BUTTONW, texts::kAdminOkButton, button, 0, ids::kAdminOkButton,
                      168, 160, 75, 25, font_),
        dx, dy);
  moved(CreateControl(hwnd_, px_, WC_BUTTONW, texts::kAdminCancelButton, button, 0,
                      ids::kAdminCancelButton, 259, 160, 75, 25, font_),
        dx, dy);
  return {std::max<int>(px_(352) + dx, prompt.right + gap), px_(201) + dy};
}

AdminDialog::Result AdminDialog::ShowModal() {
  result_ = Result::kCancel;
  modal_ = true;
  // An owner that another modal window (a folder browser) has disabled stays
  // disabled for it.
  const bool enable_owner = owner_ && IsWindowEnabled(owner_);
  if (enable_owner) EnableWindow(owner_, FALSE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  SetFocus(GetDlgItem(hwnd_, ids::kAdminNameEdit));

  RunModalLoop(hwnd_, modal_);
  modal_ = false;
  // Re-enable the owner before hiding, so that it, not another program, is activated.
  if (enable_owner) EnableWindow(owner_, TRUE);
  ShowWindow(hwnd_, SW_HIDE);
  if (enable_owner) SetActiveWindow(owner_);
  return result_;
}

void AdminDialog::Close(Result result) {
  result_ = result;
  modal_ = false;
}

std::wstring AdminDialog::UserName() const {
  return TextOf(GetDlgItem(hwnd_, ids::kAdminNameEdit));
}
void AdminDialog::SetUserName(const std::wstring& name) {
  SetWindowTextW(GetDlgItem(hwnd_, ids::kAdminNameEdit), name.c_str());
}
std::wstring AdminDialog::Password() const {
  return TextOf(GetDlgItem(hwnd_, ids::kAdminPasswordEdit));
}
std::wstring AdminDialog::Confirmation() const {
  return TextOf(GetDlgItem(hwnd_, ids::kAdminConfirmEdit));
}

LRESULT CALLBACK AdminDialog::WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* self =
        static_cast<AdminDialog*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<AdminDialog*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  return self ? self->HandleMessage(msg, wparam, lparam)
              : DefWindowProcW(hwnd, msg, wparam, lparam);
}

LRESULT AdminDialog::HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_COMMAND:
      // IDOK/IDCANCEL come from Enter and Escape: ignored, only the buttons close.
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == ids::kAdminOkButton) {
        Close(Result::kOk);
        return 0;
      }
      if (HIWORD(wparam) == BN_CLICKED && LOWORD(wparam) == ids::kAdminCancelButton) {
        Close(Result::kCancel);
        return 0;
      }
      break;
    case WM_CLOSE:  // the close box
      if (modal_) Close(Result::kCancel);
      return 0;
    case WM_CTLCOLORSTATIC: {
      HDC dc = reinterpret_cast<HDC>(wparam);
      SetBkMode(dc, TRANSPARENT);
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
    }
  }
  return DefWindowProcW(hwnd_, msg, wparam, lparam);
}

}  // namespace lumo::app
