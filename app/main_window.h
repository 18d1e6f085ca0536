// MainWindow: the main window, "LUMO v6x 'den v7x 'e Veri Aktarım Modülü v.1.2".
//
// Client area 368 × 403 at 96 dpi (scaled to the screen), fixed border with
// system menu, minimise and close boxes, centred on the screen, button-face
// background, Tahoma 8 pt. Controls at 96 dpi (left, top, width × height):
//
//   legacy folder label 6,8  140×13 bold | edit 6,27 320×21 read-only | browse 329,27 25×21 "..."
//   target folder label 8,54 140×13 bold | edit 6,73 320×21 read-only | browse 329,73 25×21 "..."
//   upper separator   8,112  346×9   etched line along its top edge
//   progress label    8,127  175×19  12 pt bold, hidden
//                              dry-run button "Önce Dene" ending at 251, 25 high, as wide as
//                              its text needs | start button 257,127 97×25
//   lower separator   8,160  346×9
//   modules label     8,175  160×104 eight lines     versions label 192,175 134×39 three lines
//   warning label     8,296  356×43  bold, word-wrapped, colour RGB(0,64,128)
//   progress bar      8,345  352×16  range 0..kProgressRange
//   progress line     8,365  352×14  one line: where the run stands
//   status bar        0,384  368×19, one panel: " " + the web address
//
// Every label grows to fit its text in the fonts of this system, the warning
// by wrapping its words at its designed width; the rows below a label that
// grew taller move down, a neighbour of a label that grew wider moves right,
// and the window grows with them. The designed sizes are the minimum. The tab
// order is legacy folder box, its browse button, target folder box, its browse
// button, start button, dry-run button.
//
// A run (the start button) and a dry run ("Önce Dene") work on a thread of
// their own with fresh table handles (app/run_bridge.h), so the window stays
// alive meanwhile: it draws the run's progress four times a second, and its
// folder buttons can be used (a folder chosen changes its box, not the run).
// At the end: a completed run and one that ended in an error after its first
// write show the summary window (app/summary_window.h), a dry run that got to
// write shows it with its report. A run that ends with the target as it was
// (RunState::Idle) leaves the window ready for another try; one whose target
// could not be put back (Failed) leaves it in its running look, the progress
// line saying so. A close request during a run is kept until the run ends and
// then ends the program, without a summary.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/admin_dialog.h"
#include "app/layout.h"
#include "migration/run/run.h"
#include "migration/run/user_interface.h"

namespace lumo::app {

// The bar's range: its position is done × kProgressRange / total.
inline constexpr int kProgressRange = 1000;

// The main window is also the run's user interface on the window's thread:
// message boxes owned by it, the warning dialog, the default error display,
// the administrator dialog and the state of the start button and the progress
// label. The run reaches it through a RunBridge; ShowProgress alone is called
// on the run's thread and only stores what it is told.
class MainWindow : public UserInterface {
 public:
  MainWindow();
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
  // Starts a run, or with `dry` a dry run, of the folders the boxes show.
  void StartRun(bool dry);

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
  void PumpMessages() override {}
  void SetStartButton(bool visible, bool enabled) override;
  void SetProgressLabelVisible(bool visible) override;
  void ShowProgress(const RunProgress& progress) override;

  struct Ending;  // what a run ended with, handed from its thread

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  // Creates and lays out the controls; returns the client size they need.
  SIZE CreateControls();
  HWND Item(int id) const { return GetDlgItem(hwnd_, id); }
  std::optional<std::wstring> Browse(const wchar_t* title);
  // Draws the latest progress the run stored, if it is new.
  void DrawProgress();
  void SetProgressLine(const std::wstring& text);
  // After the run's thread has ended: the window's look for how the run
  // ended, then the summary, then the run a click asked for meanwhile.
  void EndRun(std::unique_ptr<Ending> ending);

  HWND hwnd_ = nullptr;
  Scale px_;
  HFONT font_ = nullptr;
  HFONT bold_font_ = nullptr;
  HFONT progress_font_ = nullptr;
  std::wstring template_dir_;
  AdminDialog admin_dialog_;
  RunState state_ = RunState::Idle;  // after the last run
  bool running_ = false;             // a run's thread works
  bool close_requested_ = false;     // WM_CLOSE arrived while running
  int browsing_ = 0;                 // folder browsers open
  std::unique_ptr<Ending> pending_;  // a run that ended while a browser was open
  std::optional<bool> next_start_;   // a start (dry: true) clicked as a run's thread ended
  std::thread worker_;

  // The latest progress, stored by the run's thread, drawn by the window's.
  struct Progress {
    int64_t done = 0, total = 0;
    std::wstring text;
    uint64_t serial = 0;  // counts the stores
  };
  std::mutex progress_mutex_;
  Progress progress_;  // guarded by progress_mutex_
  uint64_t drawn_serial_ = 0;
  int bar_position_ = 0;  // never goes back during a run
};

}  // namespace lumo::app
