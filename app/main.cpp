// LumoEX.exe: program entry.
//
// Initialises the common controls and COM (the folder browser needs them),
// creates the main window and then the hidden administrator dialog,
// shows the main window and runs the message loop until it is closed.
#include <windows.h>

#include <commctrl.h>
#include <ole2.h>

#include "app/dialogs.h"
#include "app/main_window.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) {
  INITCOMMONCONTROLSEX controls = {sizeof controls,
                                   ICC_STANDARD_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS};
  InitCommonControlsEx(&controls);
  const HRESULT ole = OleInitialize(nullptr);

  int exit_code = 1;
  {
    lumo::app::MainWindow main_window;
    if (!main_window.Create() || !main_window.admin_dialog().Create(main_window.handle())) {
      MessageBoxW(nullptr, L"Pencere oluşturulamadı.", lumo::app::kApplicationTitle,
                  MB_OK | MB_ICONERROR);
    } else {
      main_window.Show(show_command);
      MSG msg;
      BOOL got;
      while ((got = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
        if (main_window.handle() && IsDialogMessageW(main_window.handle(), &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      exit_code = got == 0 ? static_cast<int>(msg.wParam) : 1;
    }
  }
  if (SUCCEEDED(ole)) OleUninitialize();
  return exit_code;
}
