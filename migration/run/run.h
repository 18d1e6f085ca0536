// The migration run: the whole of what the start button does.
//
// RunMigration checks the two installations, asks for confirmation, opens the
// company and user lists of both sides, upgrades the legacy personnel tables,
// creates the administrator account when the target has no user, and then
// provisions and transfers every legacy company, pumping window messages once
// per legacy company row. It returns when the run ends.
//
// Every condition the run detects ends it with its own message. An error of
// the table engine (or any other exception) ends it where it stands: its
// handles are closed and, once the run has written, the target is put back
// as it found it (migration/run/run_journal.h; the legacy personnel tables keep
// the columns they got), and the error is shown through
// UserInterface::ShowDefaultError, naming the report. The window is then
// ready for another run in the same program. The run never throws. Only one
// run at a time works on an installation (migration/run/run_lock.h).
//
// The run tells UserInterface::ShowProgress where it stands over the whole
// run (RunProgress; migration/run/run_progress.h).
//
// Paths: the legacy root and the target root are the texts of the two
// directory boxes, each ending in a path separator; the template directory
// likewise. Paths are built from the UTF-16 texts on Windows and from their
// UTF-8 form elsewhere. File names are looked up without regard to letter
// case on every platform, as on Windows.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "migration/report/run_account.h"
#include "migration/run/user_interface.h"

namespace lumo {

struct ModuleHandles;

// Where a dry run does its work (see RunMigration): the roots of the copies,
// or the message of a condition that ends the run instead.
struct DryRunCopy {
  std::filesystem::path legacy_root;
  std::filesystem::path target_root;
  std::u16string condition;  // when not empty, shown as a warning; nothing else is done
};
using DryRunCopier = std::function<DryRunCopy(const std::filesystem::path& legacy_root,
                                              const std::filesystem::path& target_root)>;

struct RunRequest {
  std::u16string legacy_root;   // the legacy installation, as its folder box shows it
  std::u16string target_root;   // the target installation, as its folder box shows it
  std::u16string template_dir;  // "tablolar" beside the executable
};

// The window's state after a run.
//   Idle: the start button visible and enabled, the progress label hidden;
//         a new run may be started. Every end but these two: a condition,
//         No, Vazgeç, and an error or a refusal whose target was put back
//         as it was (or that wrote nothing there).
//   Running: only while RunMigration is on the stack.
//   Completed: the start button visible but disabled; no further run.
//   Failed: putting the target back failed after an end short of completion
//           (RunAccount::target_undo is TargetUndo::kFailed; the message
//           says so); the start button stays hidden, the progress label
//           visible; no further run in this program (the next start of the
//           program tries the undo again).
enum class RunState { Idle, Running, Completed, Failed };

// Why the run ended.
enum class RunEnd {
  kCompleted,    // the completion message was shown
  kCondition,    // a condition the run checks; its message was shown
  kDeclined,     // "No" at the confirmation
  kCancelled,    // the administrator dialog was closed without "Tamam"
  kEngineError,  // an error ended the run; it was shown as the default error
  kRefused,      // the checks before the first write refused (tables in use, a
                 // template or table the run cannot use); shown as the default
                 // error, nothing written, the window back to Idle
};

struct RunResult {
  RunState state = RunState::Idle;
  RunEnd end = RunEnd::kCompleted;
  // What the run did, as it did it (see migration/report/run_account.h).
  RunAccount account;
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  // The text shown at the end: the default error of kEngineError and
  // kRefused (without the line naming the report, which the display adds),
  // the warning of kCondition; empty otherwise.
  std::u16string message;
  // The engine's own words behind the error shown, for the report (English,
  // for whoever looks into the fault); empty when there are none.
  std::string error_detail;
  // The report file (migration/report/run_report.h), written at every end after the
  // run's first write; empty when none was written. `report_error` says why
  // writing it failed; that never changes how the run ended.
  std::filesystem::path report_file;
  std::string report_error;
  bool dry_run = false;  // the run worked on copies (see RunMigration)
};

// Runs the migration on the long-lived handles `h` (owned by the caller for
// the life of the program).
//
// With `dry_run` the run is a dry run (migration/run/dry_run.h): once its conditions on
// the two installations have passed and it holds their lock, it calls
// `dry_run` with their roots and goes on in the copies it returns. The lock
// stays on the real installations to the end, and the check for tables in
// use looks at their lock files (nobody holds a copy's); the template
// directory is only read and stays the real one. A dry run writes no report
// file: its report (titled so) is the caller's to show.
RunResult RunMigration(ModuleHandles& h, UserInterface& ui, const RunRequest& request,
                       const DryRunCopier& dry_run = {});

// Test seam: called after the last company, just before the run reads back
// every table it wrote; a test damages one there. Null to remove.
void SetBeforeVerifyingHook(std::function<void()> hook);

// Test seam: called at the commit point, once everything the run wrote is on
// stable storage and just before the run's record is removed.
void SetBeforeCommittingHook(std::function<void()> hook);

// The text of the default error display for an error message: the message,
// with a full stop appended when its last character's code is above that of
// the full stop.
std::u16string DefaultErrorText(std::u16string_view message);

}  // namespace lumo
