// TForm3: the main window, "LUMO v6x 'den v7x 'e Veri Aktarım Modülü v.1.2".
//
// Client area 368 × 364 at 96 dpi (scaled to the screen), fixed border with
// system menu, minimise and close boxes, centred on the screen, button-face
// background, Tahoma 8 pt. Controls at 96 dpi (left, top, width × height):
//
//   Label1   6,8    140×13  bold        Edit1  6,27  320×21 read-only  Button1 329,27 25×21 "..."
//   Label2   8,54   140×13  bold        Edit2  6,73  320×21 read-only  Button2 329,73 25×21 "..."
//   Bevel1   8,112  346×9   etched line along its top edge
//   lnlinfo  8,127  175×19  12 pt bold, hidden    Button3 257,127 97×25 "Aktarıma Başla"
//   Bevel2   8,160  346×9
//   Label3   8,175  160×104 eight lines          Label5  192,175 134×39 three lines
//   Label4   8,296  356×43  bold, word-wrapped, colour RGB(0,64,128)
//   StatusBar1 0,345 368×19, one panel: " " + the web address
//
// Labels sized to their text are never narrower than their text. The tab order
// is Edit1, Button1, Edit2, Button2, Button3 (creation order).
#pragma once

#include <windows.h>

#include <string>

#include "app/form1.h"
#include "app/layout.h"
#include "migration/module_handles.h"
#include "migration/run.h"
#include "migration/user_interface.h"

namespace lumo::app {

// The main window is also the run's user interface: message boxes owned by it,
// the warning dialog, the default error display, the administrator dialog, the
// message pump and the state of the start button and the progress label.
class TForm3 : public UserInterface {
 public:
  TForm3() = default;
  TForm3(const TForm3&) = delete;
  TForm3& operator=(const TForm3&) = delete;
  ~TForm3() override;

  // Creates the (hidden) main window. False on failure.
  bool Create();
  HWND handle() const { return hwnd_; }
  // The administrator dialog the run shows; created by the program entry.
  TForm1& form1() { return form1_; }

  // Shows the window; sets the template directory first (FormShow).
  void Show(int show_command);

  // Event handlers.
  void FormShow();
  void Button1Click();
  void Button2Click();
  void Button3Click();

  std::wstring Edit1Text() const;
  std::wstring Edit2Text() const;
  const std::wstring& sdbs() const { return sdbs_; }

  // UserInterface.
  int ShowMessageBox(std::u16string_view text, std::u16string_view caption,
                     unsigned style) override;
  void WarningDialog(std::u16string_view text) override;
  void ShowDefaultError(std::u16string_view text) override;
  AdministratorEntry ShowAdministratorDialog() override;
  void SetAdministratorName(std::u16string_view name) override;
  void PumpMessages() override;
  void SetStartButton(bool visible, bool enabled) override;
  void SetProgressLabelVisible(bool visible) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  HWND Label(const wchar_t* text, int id, int left, int top, int width, int height, HFONT font,
             DWORD style, bool fit_text);
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }

  HWND hwnd_ = nullptr;
  Scale px_;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
  HFONT info_font_ = nullptr;
  std::wstring sdbs_;
  TForm1 form1_;
  ModuleHandles handles_;            // every table handle, for the life of the program
  RunState state_ = RunState::Idle;  // after the last run
  bool running_ = false;             // inside Button3Click
  bool close_requested_ = false;     // WM_CLOSE arrived while running
};

}  // namespace lumo::app
