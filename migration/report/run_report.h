// The report of a run: the account of migration/report/run_account.h with the two
// roots, the start and end time and how the run ended, as Turkish plain text.
//
// The run writes it into the target root at every end after its first write,
// as "LumoEX-aktarim-raporu-YYYYMMDD-HHMMSS.txt" (the local start time; "-2",
// "-3", ... added when a report of the same second is there):
// UTF-8 with a byte-order mark and CRLF line ends, so that Notepad shows it.
// The console prints the same text with --report. A dry run's report says
// "Deneme" in its title and is only shown (migration/run/dry_run.h).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "migration/run/run.h"

namespace lumo {

// The report's text, UTF-8, lines ending in "\n".
std::string FormatRunReport(const RunRequest& request, const RunResult& result);

// The report's words for why rows were left behind and why a company was
// passed over (the end summary says them too, migration/report/run_summary.h).
const char* LeftBehindText(LeftBehind why);
const char* PassOverText(PassOverReason reason);

// The report file's name for a run started at `started`.
std::string RunReportFileName(std::chrono::system_clock::time_point started);

// A moment in local time, as the report writes it: "02.01.2027 13:40:05".
std::string LocalTimeText(std::chrono::system_clock::time_point t);

// How every report's name begins, and what it carries while it is written
// aside.
inline constexpr const char* kReportPrefix = "LumoEX-aktarim-raporu-";
inline constexpr const char* kReportAsideSuffix = ".yaziliyor";

// Writes `bytes` as the new file `file`: under its name with
// kReportAsideSuffix (made anew, never through a link), flushed to the disk,
// renamed, and the rename flushed too, so the file is whole or absent. Throws
// FileError naming the file; what it made is removed then.
void WriteFileAside(const std::filesystem::path& file, std::string_view bytes);

// Writes the report into the target root and returns its path: written
// under its name with kReportAsideSuffix, flushed to the disk, then renamed.
// Throws FileError naming the file when it cannot be written; nothing of it
// is left then.
std::filesystem::path WriteRunReport(const RunRequest& request, const RunResult& result);

// Removes what reports cut short by the end of a process left in the target
// root (their files with kReportAsideSuffix); with `remove` false (a dry
// run) it only looks. One that is a link is refused (ExplainedError naming
// it), never followed or removed.
void RemoveStrayReports(const std::filesystem::path& target_root, bool remove);

}  // namespace lumo
