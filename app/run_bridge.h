// RunBridge: the run's user interface on the run's own thread.
//
// The main window runs a migration (or a dry run) on a thread of its own, so
// that it answers at once for the whole run. The run talks to a RunBridge:
// every call that shows or asks something (the boxes, the warning dialog, the
// administrator dialog, the start button and the progress label) is carried
// out by the window's thread, modal to the main window, while the run waits
// for the answer. The window's thread takes the call from a message sent to
// the main window (kCallOnWindowThread, the callable in lParam). Progress is
// passed on at once and only stored there, for the window to draw from its
// timer; PumpMessages does nothing, as the window's thread pumps its own.
#pragma once

#include <windows.h>

#include <filesystem>
#include <functional>

#include "migration/run/user_interface.h"

namespace lumo::app {

// Messages of the main window. kCallOnWindowThread: lParam is a
// std::function<void()>*, called by the window's thread before the message
// returns. kDrawProgressNow: draw the latest progress at once. kRunEnded:
// posted by the run's thread as the last thing it does; lParam owns what the
// run ended with (see MainWindow).
inline constexpr UINT kCallOnWindowThread = WM_APP + 1;
inline constexpr UINT kDrawProgressNow = WM_APP + 2;
inline constexpr UINT kRunEnded = WM_APP + 3;

class RunBridge : public UserInterface {
 public:
  // `window` is the main window; `on_window_thread` is its user interface,
  // whose calls are made by the window's thread, all but ShowProgress, which
  // it takes on the run's thread (it only stores what it is told).
  RunBridge(HWND window, UserInterface& on_window_thread);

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

 private:
  // Has the window's thread call `call`, and returns when it has.
  void OnWindowThread(std::function<void()> call);
  void HoldForTest(const RunProgress& progress);

  HWND window_;
  UserInterface& ui_;
  std::filesystem::path hold_dir_;  // the test hook's folder; empty: no hook
};

}  // namespace lumo::app
