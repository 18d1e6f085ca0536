// How the migration run talks to the user.
//
// The run (migration/run/run.h) knows nothing of windows or consoles. Everything
// it shows or asks goes through UserInterface, which the Win32 main window,
// the console program and the tests implement. Texts are UTF-16, exactly as
// they are to be shown; message texts of the run begin with "\r\n".
//
// The kinds of output:
//   - ShowMessageBox: the platform message box owned by the main window, with a
//     caption and a style made of the Win32 MB_* values below; it returns the
//     Win32 ID* value of the button pressed.
//   - WarningDialog: the modal "Dikkat" dialog with a warning icon, the text
//     and one button "Tamam".
//   - ShowDefaultError: the display of an error that nothing else handled;
//     `text` is final (the run has already appended the full stop where one
//     belongs). Shown with caption "Lumo EX", the error icon and OK.
//   - the administrator dialog (ShowAdministratorDialog and the two calls
//     around it);
//   - PumpMessages: handle every window message that is waiting right now,
//     then return;
//   - the start button's and the progress label's state;
//   - ShowProgress: where the run stands over the whole run (RunProgress),
//     for a display that wants it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo {

// Message box styles and answers, with the values of the Win32 API so the
// window can pass them through unchanged.
namespace message_box {
inline constexpr unsigned kOk = 0x00;               // MB_OK
inline constexpr unsigned kYesNo = 0x04;            // MB_YESNO
inline constexpr unsigned kIconError = 0x10;        // MB_ICONERROR
inline constexpr unsigned kIconWarning = 0x30;      // MB_ICONWARNING
inline constexpr unsigned kIconInformation = 0x40;  // MB_ICONINFORMATION

inline constexpr unsigned kWarningOk = kIconWarning | kOk;          // 48
inline constexpr unsigned kWarningYesNo = kIconWarning | kYesNo;    // 52
inline constexpr unsigned kInformationOk = kIconInformation | kOk;  // 64
inline constexpr unsigned kErrorOk = kIconError | kOk;              // 16

inline constexpr int kIdOk = 1;      // IDOK
inline constexpr int kIdCancel = 2;  // IDCANCEL
inline constexpr int kIdYes = 6;     // IDYES
inline constexpr int kIdNo = 7;      // IDNO
}  // namespace message_box

// What the administrator dialog held when it closed.
struct AdministratorEntry {
  bool ok = false;  // closed with "Tamam"; false for "Vazgeç" and the close box
  std::u16string name;
  std::u16string password;
  std::u16string confirmation;
};

// What the run is doing, in the order it does it.
enum class RunPhase {
  kChecking,   // the checks before the first write (walks every legacy table)
  kUpgrading,  // the legacy personnel tables get their missing columns
  kCompany,    // a company of the legacy list: provisioned and its tables moved
  kVerifying,  // every written table read back through the checker
  kFlushing,   // everything written goes to stable storage
  kFinished,   // the run reached its end (done == total)
};

// Where the run stands.
struct RunProgress {
  RunPhase phase = RunPhase::kChecking;
  // The whole run's work, in rows: every legacy row checked, every personnel
  // row widened, every legacy row moved, every target row read back, and a
  // share for the flush. `total` is fixed from the first report of a run on
  // (worked out from the table headers before the checks); `done` never goes
  // down and reaches `total` at kFinished.
  int64_t done = 0;
  int64_t total = 0;
  // kCompany: the company's place in the legacy company list (from 1) and the
  // list's rows; its number in the target (0 while not yet given) and name.
  int32_t company_index = 0;
  int32_t company_count = 0;
  int32_t company_number = 0;
  std::string_view company_name;  // UTF-8
  // The table being checked, widened, moved or read back (file name, UTF-8;
  // empty when a phase or a company has just begun), with its rows done so
  // far and its rows in all (from its header).
  std::string_view table;
  int64_t rows = 0;
  int64_t table_rows = 0;
};

class UserInterface {
 public:
  virtual ~UserInterface() = default;

  // Shows a message box and returns the answer (message_box::kId*).
  virtual int ShowMessageBox(std::u16string_view text, std::u16string_view caption,
                             unsigned style) = 0;

  // Shows the "Dikkat" warning dialog and returns when it is closed.
  virtual void WarningDialog(std::u16string_view text) = 0;

  // Shows an error that ended the run: caption "Lumo EX", error icon, OK.
  virtual void ShowDefaultError(std::u16string_view text) = 0;

  // Shows the administrator dialog modally and returns its result and the
  // texts of its three boxes. The boxes keep their texts between showings
  // for as long as the program runs.
  virtual AdministratorEntry ShowAdministratorDialog() = 0;

  // Replaces the text of the dialog's name box (the run writes the trimmed
  // name back, so a later showing presents it trimmed).
  virtual void SetAdministratorName(std::u16string_view name) = 0;

  // Handles every waiting window message once, then returns.
  virtual void PumpMessages() = 0;

  // The start button and the progress label of the main window.
  virtual void SetStartButton(bool visible, bool enabled) = 0;
  virtual void SetProgressLabelVisible(bool visible) = 0;

  // Told at the start of every phase, at every table, after a table's first
  // row and every kProgressRows rows after it, and at the end (kFinished), on
  // the thread the run works on. Nothing is shown by default.
  static constexpr int64_t kProgressRows = 4096;
  virtual void ShowProgress(const RunProgress& progress) { (void)progress; }
};

}  // namespace lumo
