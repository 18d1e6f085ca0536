/*
 * Turns the account of a run into Turkish plain text and puts that text on the disk.
 * FormatRunReport builds one string from top to bottom through Line: outcome, recovery and undo,
 * upgraded tables, administrator, passed-over companies, then the moved companies, whose modules
 * go through ModuleLines and CheckLines. WriteRunReport picks a free name, adds the byte-order
 * mark and CRLF, and hands the bytes to WriteFileAside, which writes under a temporary suffix and
 * renames. RemoveStrayReports looks for that same prefix and suffix, so the names made here and
 * the names it searches for must change together.
 */
#include "migration/report/run_report.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "migration/report/messages.h"
#include "migration/report/report_words.h"
#include "migration/run/file_system.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"

namespace lumo {

namespace words = report_words;

namespace {

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  // The report shows whole seconds, so two runs begun in the same second get the same base name;
  // WriteRunReport tells them apart.
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  // The Windows function takes the result first and the time second, the reverse of localtime_r.
  // Both fill the caller's own buffer, not a shared static one.
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

std::string Format(const char* format, const std::tm& t) {
  char text[64];
  // strftime returns 0 when the text does not fit, and the buffer is then unspecified; building
  // the string from n gives an empty one. The formats used in this file need 19 and 15 characters
  // at a four-digit year.
  const size_t n = std::strftime(text, sizeof text, format, &t);
  return std::string(text, n);
}

// A message of the run without the line break it begins with.
std::string MessageText(std::u16string_view message) {
  // Drops as many CR and LF characters as stand in front, so "\r\n\r\nX" gives "X". Breaks further
  // inside the message stay.
  while (!message.empty() && (message.front() == u'\r' || message.front() == u'\n')) {
    message.remove_prefix(1);
  }
  return Utf16ToUtf8(message);
}

// Completed, declined and cancelled runs have fixed words; the other ends append the run's
// message. An engine error and a refusal share one wording here, while the summary tells them
// apart.
std::string EndText(const RunResult& result) {
  switch (result.end) {
    case RunEnd::kCompleted:
      return words::kEndCompleted;
    case RunEnd::kCondition:
      return words::kEndStopped + MessageText(result.message);
    case RunEnd::kDeclined:
      return words::kEndNotConfirmed;
    case RunEnd::kCancelled:
      return words::kEndCancelled;
    case RunEnd::kEngineError:
    case RunEnd::kRefused:
      return words::kEndError + MessageText(result.message);
  }
  // Reached only by a value outside the enumerators. With no default label, a compiler can warn
  // when an enumerator is added and not handled above.
  return "";
}

const char* ChangeText(Change kind) {
  switch (kind) {
    case Change::kNameCut:
      return words::kChangeBankNameCut;
    case Change::kMemoCutAtNul:
      return words::kChangeNoteCutAtNul;
    case Change::kMemoCutAtLength:
      return words::kChangeNoteCutAt200;
    case Change::kBlankDate:
      return words::kChangeEmptyDate;
    case Change::kBlankAmount:
      return words::kChangeEmptyAmount;
    case Change::kModuleIdRounded:
      return words::kChangeModuleIdRounded;
    case Change::kCurrencyRenamed:
      return words::kChangeYtl;
    case Change::kTextSubstituted:
      return words::kChangeUnmappable;
    // Listed so that the switch names the end marker too; it has no words of its own and gives the
    // empty string.
    case Change::kCount_:
      break;
  }
  return "";
}

const char* SkipText(TemplateEntrySkip why) {
  switch (why) {
    case TemplateEntrySkip::kBlank:
      return words::kSkipBlank;
    case TemplateEntrySkip::kAbsolute:
      return words::kSkipAbsolute;
    case TemplateEntrySkip::kOutside:
      return words::kSkipOutside;
    case TemplateEntrySkip::kBadName:
      return words::kSkipBadName;
  }
  return "";
}

std::string PathText(const std::filesystem::path& path) { return Utf16ToUtf8(TextFromPath(path)); }

void Line(std::string& out, const std::string& text) {
  out += text;
  out += '\n';
}

// Gives the tail of a tally's line: the sample rows, or nothing when none were kept. The closing
// parenthesis is added here, so the phrase chosen at the start has to open it.
std::string Examples(const ModuleAccount& module, const Tally& tally) {
  if (tally.examples.empty()) return "";
  std::string text =
      module.key.empty() ? words::kExamplesInOrder : words::kExamplesBy + module.key + ": ";
  for (size_t i = 0; i < tally.examples.size(); ++i) {
    if (i) text += ", ";
    text += tally.examples[i];
  }
  // The tally may count more rows than it keeps as examples. A count of 5 with examples 11, 12 and
  // 13 ends in "11, 12, 13, ...)"; a count of 3 ends in "11, 12, 13)".
  if (tally.count > static_cast<int64_t>(tally.examples.size())) text += ", ...";
  return text + ")";
}

// A module's line: the table pair, then three counts in columns. Widths count
// characters, not bytes, so Turkish letters keep the columns straight.
constexpr size_t kTableColumn = 54, kCountColumn = 9;

size_t Characters(std::string_view utf8) {
  size_t n = 0;
  // A UTF-8 continuation byte has the bits 10xxxxxx and is not counted. "ş" is C5 9F: C5 & C0 is
  // C0 and counts 1, 9F & C0 is 80 and counts 0, so the letter is one character.
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}
std::string PadRight(std::string text, size_t width) {
  const size_t n = Characters(text);
  // The test also guards the unsigned subtraction, which would wrap for a longer text. Such a text
  // stays whole and pushes the columns to the right.
  if (n < width) text.append(width - n, ' ');
  return text;
}
std::string PadLeft(const std::string& text, size_t width) {
  const size_t n = Characters(text);
  return n < width ? std::string(width - n, ' ') + text : text;
}
std::string Columns(const std::string& table, const std::string& a, const std::string& b,
                    const std::string& c) {
  // With texts that fit, a line is 2 + 54 + 3 * (1 + 9) = 86 characters wide.
  return "  " + PadRight(table, kTableColumn) + " " + PadLeft(a, kCountColumn) + " " +
         PadLeft(b, kCountColumn) + " " + PadLeft(c, kCountColumn);
}

void ModuleLines(std::string& out, const ModuleAccount& m) {
  // The third figure is read minus written, not the sum of the reasons listed below it: 120 read
  // and 117 written show 3 whatever the tallies say.
  Line(out, Columns(m.legacy_table + " -> " + m.target_table, std::to_string(m.read),
                    std::to_string(m.written), std::to_string(m.read - m.written)));
  // The index is cast to LeftBehind for its words, so left_behind must be in the order of the
  // enumerators. The loop over changes relies on the same for Change.
  for (size_t i = 0; i < kLeftBehindKinds; ++i) {
    const Tally& t = m.left_behind[i];
    if (t.count == 0) continue;
    Line(out, words::kLeftBehindLine + std::to_string(t.count) + words::kLeftBehindRows +
                  LeftBehindText(static_cast<LeftBehind>(i)) + Examples(m, t));
  }
  for (size_t i = 0; i < kChangeKinds; ++i) {
    const Tally& t = m.changes[i];
    if (t.count == 0) continue;
    Line(out, words::kChangedLine + std::to_string(t.count) + words::kChangedRows +
                  ChangeText(static_cast<Change>(i)) + Examples(m, t));
  }
}

// ------------------------------------------------ checked against the tables

// What the readers of their own found for a module: its rows, then every
// amount column's sums on both sides.
void CheckLines(std::string& out, const ModuleAccount& m) {
  const RowCheck& c = m.check;
  // A module whose tables were not walked gets no check lines at all, rather than a line of zeros.
  if (!c.walked) return;
  int64_t left = 0;
  // Summed from the tallies by reason, so this figure comes by another way than the read minus
  // written of ModuleLines.
  for (const Tally& t : m.left_behind) left += t.count;
  std::string rows = words::kCheckRowsInBlocks + std::to_string(c.block_rows) +
                     words::kCheckRowsInHeader + std::to_string(c.header_rows) +
                     ") = " + std::to_string(m.written) + words::kCheckRowsMoved +
                     std::to_string(left) + words::kCheckRowsLeft;
  // The target's half is printed only if its rows were really counted.
  if (c.target_walked) {
    rows += words::kCheckRowsTarget + std::to_string(c.target_rows) + words::kCheckRowsAdded;
  }
  // The verdict is taken from the check as it stands; the figures in the line are shown, not
  // compared here.
  Line(out, rows + "; " + (c.rows_agree ? words::kCheckAgrees : words::kCheckDisagrees));
  for (const AmountAccount& a : m.amounts) {
    std::string sums = words::kCheckAmount + a.column + words::kCheckAmountLegacy +
                       AmountText(a.legacy) + words::kCheckAmountLeft + AmountText(a.left_behind) +
                       " = " + AmountText(a.Expected());
    // Without a walk of the target there is no sum to hold against the expected one, so the line
    // ends after the legacy side and gives no verdict.
    if (c.target_walked) {
      sums += words::kCheckAmountTarget + AmountText(a.target) + "; " +
              (a.Agrees() ? words::kCheckAmountAgrees : words::kCheckDisagrees);
    }
    Line(out, sums);
  }
}

}  // namespace

const char* LeftBehindText(LeftBehind why) {
  switch (why) {
    case LeftBehind::kCarryOver:
      return words::kLeftCarryOver;
    case LeftBehind::kPaymentOfNobody:
      return words::kLeftPaymentOfNobody;
    case LeftBehind::kCount_:
      break;
  }
  return "";
}

const char* PassOverText(PassOverReason reason) {
  switch (reason) {
    case PassOverReason::kNotADirectoryName:
      return words::kPassNotADirectoryName;
    case PassOverReason::kNoDirectory:
      return words::kPassNoDirectory;
    case PassOverReason::kNoTemplates:
      return words::kPassNoTemplates;
    case PassOverReason::kNoCashBook:
      return words::kPassNoCashBook;
  }
  return "";
}

std::string LocalTimeText(std::chrono::system_clock::time_point t) {
  return Format("%d.%m.%Y %H:%M:%S", LocalTime(t));
}

std::string RunReportFileName(std::chrono::system_clock::time_point started) {
  // The fields run from year to second, so the names sort by start time.
  return kReportPrefix + Format("%Y%m%d-%H%M%S", LocalTime(started)) + ".txt";
}

// Only builds text and writes nothing, so the console and the file can use the same result. A
// section without data is mostly left out instead of being shown empty.
std::string FormatRunReport(const RunRequest& request, const RunResult& result) {
  const RunAccount& a = result.account;
  std::string out;
  // A dry run worked on copies: what it did there is what a run would do.
  const bool dry_run = result.dry_run;
  Line(out, dry_run ? words::kTitleDryRun : words::kTitle);
  Line(out, "");
  Line(out, words::kLegacyRoot + Utf16ToUtf8(request.legacy_root));
  Line(out, words::kTargetRoot + Utf16ToUtf8(request.target_root));
  Line(out, words::kStarted + LocalTimeText(result.started));
  Line(out, words::kEnded + LocalTimeText(result.ended));
  Line(out, words::kResult + EndText(result));
  if (!result.error_detail.empty()) {
    Line(out, words::kErrorDetail + result.error_detail);
  }
  if (a.recovered) {
    Line(out, std::string(dry_run ? words::kRecoveredDryRun : words::kRecovered) +
                  a.recovered->started + ", " + a.recovered->computer +
                  "): " + std::to_string(a.recovered->restored_files) + words::kFilesRestored +
                  std::to_string(a.recovered->removed_companies) + words::kCompaniesRemoved);
  }
  // A dry run is treated as kNone whatever the account holds, so it never reports an undo of the
  // target. A pending undo adds no line either.
  switch (dry_run ? TargetUndo::kNone : a.target_undo) {
    case TargetUndo::kUndone:
      Line(out, words::kUndone + std::to_string(a.undo_restored_files) + words::kFilesRestored +
                    std::to_string(a.undo_removed_companies) + words::kUndoneCompaniesRemoved);
      break;
    case TargetUndo::kFailed:
      Line(out, words::kUndoFailed + a.undo_error + words::kUndoFailedRecordStays);
      break;
    case TargetUndo::kNone:
    case TargetUndo::kPending:
      break;
  }
  if (!a.left_after_commit.empty()) {
    Line(out, words::kRecordLeft + a.left_after_commit + words::kRecordLeftNextRun);
  }
  // Flush figures appear only for a real, completed run that flushed at least one file or
  // directory.
  if (!dry_run && result.end == RunEnd::kCompleted &&
      (a.synced_files > 0 || a.synced_directories > 0)) {
    char seconds[32];
    // Two decimals, so 3.14159 becomes "3.14"; snprintf cuts at the buffer's size rather than
    // running past it.
    std::snprintf(seconds, sizeof seconds, "%.2f", a.sync_seconds);
    Line(out, words::kSynced + std::to_string(a.synced_files) + words::kSyncedFiles +
                  std::to_string(a.synced_directories) + words::kSyncedDirectories + seconds +
                  " s).");
  }
  Line(out, "");

  for (const UpgradedTable& u : a.upgraded) {
    std::string columns;
    // The separator goes before each name but the first, so A and B give "A, B" with nothing to
    // trim.
    for (const std::string& c : u.columns) columns += (columns.empty() ? "" : ", ") + c;
    Line(out, std::string(dry_run ? words::kColumnsAddedDryRun : words::kColumnsAdded) +
                  PathText(u.table) + " (" + columns + ")");
  }
  switch (a.administrator) {
    case AdministratorAccount::kNotNeeded:
      Line(out, words::kAdministratorNotNeeded);
      break;
    case AdministratorAccount::kCreated:
      // A dry run has no account to name: it says that the run will ask for one, and the break
      // leaves the switch before the name and id are printed.
      if (dry_run) {
        Line(out, words::kAdministratorAsked);
        break;
      }
      Line(out, words::kAdministratorCreated + a.administrator_name + words::kAdministratorUserId +
                    std::to_string(a.administrator_id) + words::kAdministratorRefUsers +
                    std::to_string(a.administrator_id) + ")");
      if (a.administrator_name_cut) {
        Line(out, words::kAdministratorNameCut);
      }
      break;
    case AdministratorAccount::kNotCreated:
      Line(out, words::kAdministratorNotCreated);
      break;
  }

  for (const PassedOverCompany& p : a.passed_over) {
    Line(out, words::kPassedOver + p.name + " (" + PassOverText(p.reason) + ")");
  }

  for (const SkippedTemplateEntry& s : a.skipped_template_entries) {
    Line(out, words::kTemplateLine + std::to_string(s.line) + words::kTemplateNotCopied + s.entry +
                  "\" (" + SkipText(s.why) + ")");
  }

  Line(out, words::kMoved + std::to_string(a.companies.size()));
  if (a.verified_tables > 0) {
    Line(out, words::kVerified + std::to_string(a.verified_tables) + words::kVerifiedTables);
  }
  for (const CompanyAccount& c : a.companies) {
    Line(out, "");
    Line(out, words::kCompany + std::to_string(c.number) + ": " + c.name);
    Line(out, words::kCompanyLegacyDir + PathText(c.legacy_dir));
    // Each number passed over on the way to the company's target number gets its own line, which
    // names the number twice.
    for (const int32_t skipped : c.skipped_numbers) {
      const std::string n = std::to_string(skipped);
      Line(out,
           words::kNumberSkipped + n + words::kNumberSkippedIn + n + words::kNumberSkippedTaken);
    }
    Line(out, words::kCompanyTargetDir + PathText(c.target_dir));
    Line(out, Columns(words::kColumnTable, words::kColumnRead, words::kColumnWritten,
                      words::kColumnLeft));
    for (const ModuleAccount& m : c.modules) {
      ModuleLines(out, m);
      CheckLines(out, m);
    }
    // The legacy indexes the transfer did without.
    for (const PassedOverIndex& p : c.passed_over_indexes) {
      Line(out, words::kUnusedIndex + PathText(p.index) + words::kUnusedIndexWhy + p.order +
                    words::kUnusedIndexDetail + p.reason);
    }
    std::string counters;
    for (const CounterAccount& k : c.counters) {
      counters += (counters.empty() ? "" : ", ") + k.table + " = " + std::to_string(k.value);
    }
    // A company without counters shows "-", so the line is there for each company.
    Line(out, words::kCounters + (counters.empty() ? std::string("-") : counters));
  }
  return out;
}

void WriteFileAside(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path aside = file;
  aside += kReportAsideSuffix;
  // Stands outside the try on purpose: if the exclusive creation fails, this call has made
  // nothing, and the clean-up below must not delete a file that was already there.
  platform::File out = platform::File::Create(aside, platform::File::Creation::kExclusive);
  try {
    if (!bytes.empty()) out.WriteAt(0, bytes);
    // The content must reach the disk before the rename. Otherwise a power loss could leave the
    // final name on a file whose bytes were never stored. Closing comes first too, as Windows
    // commonly refuses to rename an open file.
    out.Sync();
    out.Close();
    platform::Rename(aside, file);
  } catch (...) {
    // The file must be closed before it can be removed on Windows. If Rename was what threw, this
    // is the second Close, so Close has to bear that.
    out.Close();
    try {
      platform::RemoveFile(aside);
    } catch (...) {
      // Removed by the next run (RemoveStrayReports).
    }
    // Passes on the first error; a failed removal was swallowed above and does not replace it.
    throw;
  }
  try {
    // The rename is a change to the directory, so the directory is flushed as well. A bare file
    // name has an empty parent path, which stands for the current directory.
    platform::SyncDirectory(file.parent_path().empty() ? std::filesystem::path(".")
                                                       : file.parent_path());
  } catch (const FileError& e) {
    // Its name is not known to be on the disk: the file goes again, so that
    // it is whole or absent, and the error names it.
    try {
      platform::RemoveFile(file);
    } catch (...) {
    }
    throw FileError(PathToUtf8(file), e.kind(), "cannot be flushed to disk", e.cause());
  }
}

std::filesystem::path WriteRunReport(const RunRequest& request, const RunResult& result) {
  namespace fs = std::filesystem;
  // A run that starts within the second of another's keeps both reports.
  fs::path file = PathFromText(request.target_root) / RunReportFileName(result.started);
  // Taken once, before any number is added, so the third report of a second ends in "-3" and not
  // in "-2-3".
  const std::string stem = file.stem().string();
  // Anything found under the name counts as taken, whatever its type.
  for (int n = 2; platform::TypeOf(file) != platform::EntryType::kMissing && n < 100; ++n) {
    file.replace_filename(stem + "-" + std::to_string(n) + ".txt");
  }
  std::string text = "\xEF\xBB\xBF";
  // Going byte by byte cannot split a letter: in UTF-8 the byte 0A occurs only as a line feed.
  for (char c : FormatRunReport(request, result)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  WriteFileAside(file, text);
  return file;
}

void RemoveStrayReports(const std::filesystem::path& target_root, bool remove) {
  bool removed = false;
  std::error_code ec;
  for (const platform::DirectoryEntry& e : platform::ListDirectory(target_root, ec)) {
    const std::string name = PathToUtf8(e.name);
    // Both ends must match, as in "LumoEX-aktarim-raporu-20270102-134005.txt.yaziliyor". A
    // finished report ends in ".txt" and is passed over.
    if (!name.starts_with(kReportPrefix) || !name.ends_with(kReportAsideSuffix)) continue;
    const std::filesystem::path path = target_root / e.name;
    // Tested before `remove`, so a dry run refuses a link just as a real run does.
    if (e.type == platform::EntryType::kLink) {
      throw ExplainedError(
          PathToUtf8(path),
          messages::FillUtf8(messages::kOwnPathIsLink, {Utf16ToUtf8(messages::kOwnReport)}));
    }
    if (e.type != platform::EntryType::kFile || !remove) continue;
    platform::RemoveFile(path);
    removed = true;
  }
  // One flush covers all the removals, and a directory where nothing was removed is left alone.
  if (removed) platform::SyncDirectory(target_root);
}

}  // namespace lumo
