// MainWindow: the main window, "LUMO v6x 'den v7x 'e Veri Aktarım Modülü v.1.2".
//
// Client area 368 × 364 at 96 dpi (scaled to the screen), fixed border with
// system menu, minimise and close boxes, centred on the screen, button-face
// background, Tahoma 8 pt. Controls at 96 dpi (left, top, width × height):
//
//   legacy folder label 6,8  140×13 bold | edit 6,27 320×21 read-only | browse 329,27 25×21 "..."
//   target folder label 8,54 140×13 bold | edit 6,73 320×21 read-only | browse 329,73 25×21 "..."
//   upper separator   8,112  346×9   etched line along its top edge
//   progress label    8,127  175×19  12 pt bold, hidden    start button 257,127 97×25
//   lower separator   8,160  346×9
//   modules label     8,175  160×104 eight lines     versions label 192,175 134×39 three lines
//   warning label     8,296  356×43  bold, word-wrapped, colour RGB(0,64,128)
//   status bar        0,345  368×19, one panel: " " + the web address
//
// Every label grows to fit its text in the fonts of this system, the warning
// by wrapping its words at its designed width; the rows below a label that
// grew taller move down, a neighbour of a label that grew wider moves right,
// and the window grows with them. The designed sizes are the minimum. The tab
// order is legacy folder box, its browse button, target folder box, its browse
// button, start button (creation order).
#pragma once

#include <windows.h>

#include <string>

#include "app/admin_dialog.h"
#include "app/layout.h"
#include "migration/module_handles.h"
#include "migration/run.h"
#include "migration/user_interface.h"

namespace lumo::app {

// The main window is also the run's user interface: message boxes owned by it,
// the warning dialog, the default error display, the administrator dialog, the
// message pump and the state of the start button and the progress label.
class MainWindow : public UserInterface {
 public:
  MainWindow() = default;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() override;

  // Creates the (hidden) main window. False on failure.
  bool Create();
  HWND handle() const { return hwnd_; }
  // The administrator dialog the run shows; created by the program entry.
  AdminDialog& admin_dialog() { return admin_dialog_; }

  // Sets the template directory, then shows the window.
  void Show(int show_command);

  // What the buttons do.
  void BrowseLegacyFolder();
  void BrowseTargetFolder();
  void StartRun();

  std::wstring LegacyFolder() const;
  std::wstring TargetFolder() const;
  const std::wstring& template_dir() const { return template_dir_; }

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
  // Creates and lays out the controls; returns the client size they need.
  SIZE CreateControls();
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }

  HWND hwnd_ = nullptr;
  Scale px_;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
  HFONT progress_font_ = nullptr;
  std::wstring template_dir_;
  AdminDialog admin_dialog_;
  ModuleHandles handles_;            // every table handle, for the life of the program
  RunState state_ = RunState::Idle;  // after the last run
  bool running_ = false;             // inside StartRun
  bool close_requested_ = false;     // WM_CLOSE arrived while running
};

}  // namespace lumo::app
