/*
 * Condenses the result of a run into a title, a few totals and a short list of Turkish lines.
 * SummarizeRun adds up the rows of all moved companies and then appends lines in a fixed order:
 * how the run ended, what became of the target, totals, administrator, upgraded tables, report
 * file. A line with a variable part is a pattern from words whose "…" marks are filled by
 * messages::Fill, in the order the values are given. The account's UTF-8 strings are converted to
 * UTF-16 on the way in. Nothing is written to disk here.
 */
#include "migration/report/run_summary.h"

#include <string_view>

#include "migration/report/messages.h"
#include "migration/report/run_report.h"
#include "migration/run/file_system.h"
#include "tables/format/codepage.h"

namespace lumo {

namespace {

// The summary's words, in the order its lines come; a "…" takes a name or a
// figure (messages::Fill). Not messages of the run: the summary only says
// again, shorter, what the report says (the reasons are the report's own
// words, migration/report/run_report.h).
namespace words {
constexpr std::u16string_view kTitle = u"Aktarım Özeti";
constexpr std::u16string_view kDryRunTitle = u"Deneme Özeti";

constexpr std::u16string_view kCompleted = u"Aktarım tamamlandı.";
constexpr std::u16string_view kDryRunCompleted =
    u"Deneme tamamlandı; aynı dizinlerle başlatılan aktarım aşağıdakileri yapar.";
// Used when a completed run moved no company, so the count of passed-over companies is put in for
// the whole list.
constexpr std::u16string_view kNothingMoved =
    u"Hiçbir şirket aktarılmadı: şirket listesindeki … şirketin hiçbiri aktarılabilir değil "
    u"(nedenleri aşağıda).";
constexpr std::u16string_view kCondition = u"Aktarım bir koşulla durdu: …";
constexpr std::u16string_view kDeclined = u"Aktarım başlamadı: onay verilmedi.";
constexpr std::u16string_view kCancelled = u"Aktarım iptal edildi: yönetici hesabı girilmedi.";
constexpr std::u16string_view kEngineError = u"Aktarım bir hatayla bitti: …";
constexpr std::u16string_view kRefused = u"Aktarım ilk yazmadan önceki denetimlerde durdu: …";

constexpr std::u16string_view kNothingWritten = u"İki kuruluma da hiçbir şey yazılmadı.";
// Its second half tells the reader that the figures below belong to the undone run, so this line
// must come before the totals.
constexpr std::u16string_view kPutBack =
    u"Yeni kurulum aktarımdan önceki haline geri getirildi; aşağıdakiler geri alınan "
    u"aktarımındır.";
// Takes the undo's error text; the pattern adds its own full stop after it.
constexpr std::u16string_view kNotPutBack =
    u"Yeni kurulum geri alınamadı: …. Lumo EX'i aynı dizinlerle yeniden başlatın; geri alma "
    u"yeniden denenir.";
// Takes two values: when the recovered run started, then the computer it ran on.
constexpr std::u16string_view kRecovered = u"Yarım kalan önceki aktarım geri alındı (…, …).";

constexpr std::u16string_view kCompaniesMoved = u"Aktarılan şirket: …";
constexpr std::u16string_view kCompaniesPassedOver = u"Aktarılmayan şirket: …";
constexpr std::u16string_view kPassedOver = u"    …: …";  // name, why
constexpr std::u16string_view kRowsMoved = u"Aktarılan satır: …";
constexpr std::u16string_view kRowsLeftBehind = u"Aktarılmayan satır: …";
constexpr std::u16string_view kLeftBehind = u"    …: …";  // why, rows

constexpr std::u16string_view kAdministratorCreated = u"Yönetici hesabı oluşturuldu: …";
constexpr std::u16string_view kAdministratorAsked =
    u"Yönetici hesabı: yeni kurulumda kullanıcı yok; aktarım yönetici adını ve parolasını "
    u"soracak.";
constexpr std::u16string_view kAdministratorNotNeeded =
    u"Yönetici hesabı: gerekmedi, yeni kurulumda kullanıcı var.";
constexpr std::u16string_view kAdministratorNotCreated = u"Yönetici hesabı oluşturulmadı.";

// Takes the table's path first, then its added columns as one joined text; the dry-run pattern
// takes the same two in the same order.
constexpr std::u16string_view kUpgraded = u"Sütun eklenen v6x personel tablosu: … (…)";
constexpr std::u16string_view kDryRunUpgraded = u"Sütun eklenecek v6x personel tablosu: … (…)";
constexpr std::u16string_view kNoneUpgraded =
    u"v6x personel tablolarının hiçbirine sütun eklenmesi gerekmedi.";

constexpr std::u16string_view kReport = u"Rapor: …";
}  // namespace words

namespace msg = messages;

// A message of the run as one line: its leading line break dropped, the
// others made blanks.
std::u16string OneLine(std::u16string_view text) {
  while (!text.empty() && (text.front() == u'\r' || text.front() == u'\n')) text.remove_prefix(1);
  std::u16string line;
  for (const char16_t c : text) {
    // The blank comes from the CR alone, so "a\r\nb" becomes "a b" with one blank, not two.
    if (c == u'\n') continue;
    line.push_back(c == u'\r' ? u' ' : c);
  }
  return line;
}

// Grouped takes an unsigned number. A negative count would turn into a huge one in the cast, so it
// is shown as 0.
std::u16string Count(int64_t n) { return msg::Grouped(uint64_t(n < 0 ? 0 : n)); }

// The view points at a constant with static lifetime, so it stays valid after the return.
std::u16string_view Title(const RunResult& result) {
  return result.dry_run ? words::kDryRunTitle : words::kTitle;
}

// How the run ended.
std::u16string EndLine(const RunResult& result) {
  // Only the condition, engine error and refusal lines use the message; the other ends have fixed
  // words and ignore it.
  const std::u16string message = OneLine(result.message);
  switch (result.end) {
    case RunEnd::kCompleted:
      return std::u16string(result.dry_run ? words::kDryRunCompleted : words::kCompleted);
    case RunEnd::kCondition:
      return msg::Fill(words::kCondition, {message});
    case RunEnd::kDeclined:
      return std::u16string(words::kDeclined);
    case RunEnd::kCancelled:
      return std::u16string(words::kCancelled);
    case RunEnd::kEngineError:
      return msg::Fill(words::kEngineError, {message});
    case RunEnd::kRefused:
      return msg::Fill(words::kRefused, {message});
  }
  // Reached only by a value outside the enumerators, and gives an empty line.
  return {};
}

}  // namespace

RunSummary SummarizeRun(const RunResult& result) {
  const RunAccount& a = result.account;
  RunSummary summary;
  summary.title = Title(result);
  summary.report_file = result.report_file;
  // A reference into the summary that is returned, so each push lands there directly and the order
  // of the pushes is the order shown.
  std::vector<std::u16string>& lines = summary.lines;
  const bool completed = result.end == RunEnd::kCompleted;

  lines.push_back(EndLine(result));
  if (completed && a.companies.empty()) {
    lines.push_back(msg::Fill(words::kNothingMoved, {Count(int64_t(a.passed_over.size()))}));
  }
  if (!completed) {
    // What became of the target.
    if (result.dry_run || !a.wrote) {
      lines.emplace_back(words::kNothingWritten);
    } else if (a.target_undo == TargetUndo::kUndone) {
      lines.emplace_back(words::kPutBack);
    } else if (a.target_undo == TargetUndo::kFailed) {
      lines.push_back(msg::Fill(words::kNotPutBack, {Utf8ToUtf16(a.undo_error)}));
    }
  }
  // The full report words a recovery for dry runs too; the summary mentions it only for a real
  // run.
  if (a.recovered && !result.dry_run) {
    lines.push_back(msg::Fill(words::kRecovered, {Utf8ToUtf16(a.recovered->started),
                                                  Utf8ToUtf16(a.recovered->computer)}));
  }

  // The totals are filled in before the test of `wrote` below, so a caller can read them even when
  // their lines are left out.
  summary.companies_moved = int(a.companies.size());
  summary.companies_passed_over = int(a.passed_over.size());
  // Must start at zero, since the loops only add. The index is the LeftBehind value, which is cast
  // back when the reasons are printed.
  int64_t left[kLeftBehindKinds] = {};
  for (const CompanyAccount& c : a.companies) {
    for (const ModuleAccount& m : c.modules) {
      summary.rows_moved += m.written;
      // Adds up each reason across companies. Modules with 3 and 4 rows under reason 0 and one row
      // under reason 1 give 7 and 1, and rows_left_behind becomes 8. The figure comes from the
      // tallies, not from read minus written as in the report's module lines.
      for (size_t i = 0; i < kLeftBehindKinds; ++i) left[i] += m.left_behind[i].count;
    }
  }
  for (const int64_t n : left) summary.rows_left_behind += n;

  // What was moved, if the run got that far.
  if (a.wrote) {
    // Needs `wrote`, so a run that ended before its first write shows no totals instead of a row
    // of zeros.
    lines.push_back(msg::Fill(words::kCompaniesMoved, {Count(summary.companies_moved)}));
    lines.push_back(msg::Fill(words::kCompaniesPassedOver, {Count(summary.companies_passed_over)}));
    for (const PassedOverCompany& p : a.passed_over) {
      lines.push_back(msg::Fill(words::kPassedOver,
                                {Utf8ToUtf16(p.name), Utf8ToUtf16(PassOverText(p.reason))}));
    }
    lines.push_back(msg::Fill(words::kRowsMoved, {Count(summary.rows_moved)}));
    lines.push_back(msg::Fill(words::kRowsLeftBehind, {Count(summary.rows_left_behind)}));
    for (size_t i = 0; i < kLeftBehindKinds; ++i) {
      // Reasons that left no row behind are not listed, while the total above appears even at 0.
      if (left[i] == 0) continue;
      lines.push_back(
          msg::Fill(words::kLeftBehind,
                    {Utf8ToUtf16(LeftBehindText(static_cast<LeftBehind>(i))), Count(left[i])}));
    }
  }

  // The administrator, once the run has come to it (it is not needed until
  // the run says otherwise).
  if (completed || a.administrator != AdministratorAccount::kNotNeeded) {
    switch (a.administrator) {
      case AdministratorAccount::kCreated:
        // In a dry run this state means that the real run will ask for a name and password, so no
        // name is shown. The explicit std::u16string gives both arms of the choice one type.
        lines.push_back(result.dry_run ? std::u16string(words::kAdministratorAsked)
                                       : msg::Fill(words::kAdministratorCreated,
                                                   {Utf8ToUtf16(a.administrator_name)}));
        break;
      case AdministratorAccount::kNotNeeded:
        lines.emplace_back(words::kAdministratorNotNeeded);
        break;
      case AdministratorAccount::kNotCreated:
        lines.emplace_back(words::kAdministratorNotCreated);
        break;
    }
  }

  // Upgraded tables are listed however the run ended, with the columns joined by ", ".
  for (const UpgradedTable& u : a.upgraded) {
    std::u16string columns;
    for (const std::string& c : u.columns)
      columns += (columns.empty() ? u"" : u", ") + Utf8ToUtf16(c);
    lines.push_back(msg::Fill(result.dry_run ? words::kDryRunUpgraded : words::kUpgraded,
                              {TextFromPath(u.table), columns}));
  }
  // An empty list shows that nothing was needed only once the run has completed; after an earlier
  // end it may just mean that the run never got to the tables.
  if (completed && a.upgraded.empty()) lines.emplace_back(words::kNoneUpgraded);

  // The path wins over the error, and with neither set no line is added.
  if (!result.report_file.empty()) {
    lines.push_back(msg::Fill(words::kReport, {TextFromPath(result.report_file)}));
  } else if (!result.report_error.empty()) {
    lines.push_back(Utf8ToUtf16(result.report_error));
  }
  return summary;
}

}  // namespace lumo
