/*
 * Renders the account of a run as JSON by joining strings, from the innermost values outwards.
 * FormatRunJson goes from the run to its companies, ModuleJson renders each module, and Object and
 * Array put brackets and commas around pieces that are already JSON. They insert values as they
 * stand, so text has to pass through JsonString first. Nested text is not indented again later, so
 * the indent given to each call must already fit the depth where its result will stand.
 */
#include "cli/report_json.h"

#include <initializer_list>
#include <utility>
#include <vector>

#include "cli/json.h"
#include "migration/report/run_report.h"
#include "migration/run/file_system.h"
#include "tables/format/codepage.h"

namespace lumo {

namespace {

using cli::JsonString;
using Members = std::initializer_list<std::pair<const char*, std::string>>;

// Compact on one line, or with `indent` one member or item a line.
constexpr int kOneLine = -1;
// A newline followed by `indent` spaces: Pad(2) makes three characters and turns the first into
// the newline. `indent` must not be negative, so Object and Array test for kOneLine before calling
// it.
std::string Pad(int indent) {
  std::string pad(size_t(indent) + 1, ' ');
  pad[0] = '\n';
  return pad;
}

// `indent` is the column of the closing brace; members stand two further in. On one line the
// result looks like {"a": 1, "b": 2}. The list does not own its strings beyond the calling
// expression, so build it inside the call as the code below does.
std::string Object(Members members, int indent = kOneLine) {
  std::string out = "{";
  bool first = true;
  for (const auto& [name, value] : members) {
    out += first ? "" : ",";
    out += indent == kOneLine ? (first ? "" : " ") : Pad(indent + 2);
    out += JsonString(name) + ": " + value;
    first = false;
  }
  return out + (indent == kOneLine ? "}" : Pad(indent) + "}");
}

// An empty list is "[]" even with an indent, so no brackets stand on lines of their own around
// nothing.
std::string Array(const std::vector<std::string>& items, int indent = kOneLine) {
  if (items.empty()) return "[]";
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    out += i ? "," : "";
    out += indent == kOneLine ? (i ? " " : "") : Pad(indent + 2);
    out += items[i];
  }
  return out + (indent == kOneLine ? "]" : Pad(indent) + "]");
}

std::string Bool(bool b) { return b ? "true" : "false"; }
std::string Int(int64_t n) { return std::to_string(n); }
// Empty text becomes null, without quotes, so a reader can tell it from a string.
std::string TextOrNull(const std::string& s) { return s.empty() ? "null" : JsonString(s); }

// These words are what a reader of the JSON compares against, so changing one changes the format.
// The same holds for the other name functions and tables below.
const char* EndName(RunEnd end) {
  switch (end) {
    case RunEnd::kCompleted:
      return "completed";
    case RunEnd::kCondition:
      return "condition";
    case RunEnd::kDeclined:
      return "declined";
    case RunEnd::kCancelled:
      return "cancelled";
    case RunEnd::kEngineError:
      return "error";
    case RunEnd::kRefused:
      return "refused";
  }
  return "error";
}

const char* UndoName(TargetUndo undo) {
  switch (undo) {
    case TargetUndo::kNone:
      return "none";
    case TargetUndo::kPending:
      return "pending";
    case TargetUndo::kUndone:
      return "undone";
    case TargetUndo::kFailed:
      return "failed";
  }
  return "none";
}

const char* AdministratorName(AdministratorAccount a) {
  switch (a) {
    case AdministratorAccount::kNotNeeded:
      return "not_needed";
    case AdministratorAccount::kCreated:
      return "created";
    case AdministratorAccount::kNotCreated:
      return "not_created";
  }
  return "not_needed";
}

const char* PassOverName(PassOverReason reason) {
  switch (reason) {
    case PassOverReason::kNotADirectoryName:
      return "not_a_directory_name";
    case PassOverReason::kNoDirectory:
      return "no_directory";
    case PassOverReason::kNoTemplates:
      return "no_templates";
    case PassOverReason::kNoCashBook:
      return "no_cash_book";
  }
  return "";
}

// Position is the key: the name at index i labels the tally at index i, so a new kind needs its
// name at the same place. A list that is too long does not compile, but one that is too short
// does, and it leaves a null pointer at its end.
constexpr const char* kLeftBehindNames[kLeftBehindKinds] = {"carry_over", "payment_of_nobody"};
constexpr const char* kChangeNames[kChangeKinds] = {
    "name_cut",     "memo_cut_at_nul",   "memo_cut_at_length", "blank_date",
    "blank_amount", "module_id_rounded", "currency_renamed",   "text_substituted"};

std::string TallyJson(const Tally& t) {
  std::vector<std::string> examples;
  for (const std::string& e : t.examples) examples.push_back(JsonString(e));
  return Object({{"count", Int(t.count)}, {"examples", Array(examples)}});
}

// `N` is deduced from both arrays, so tallies and names of different lengths do not compile. Each
// kind is written even when its count is zero, which keeps the set of members the same for all
// modules. Always spread over lines, so `indent` must be zero or more.
template <size_t N>
std::string Tallies(const std::array<Tally, N>& tallies, const char* const (&names)[N],
                    int indent) {
  std::string out = "{";
  for (size_t i = 0; i < N; ++i) {
    out += i ? "," : "";
    out += Pad(indent + 2) + JsonString(names[i]) + ": " + TallyJson(tallies[i]);
  }
  return out + Pad(indent) + "}";
}

std::string ModuleJson(const ModuleAccount& m, int indent) {
  const RowCheck& c = m.check;
  std::vector<std::string> amounts;
  for (const AmountAccount& a : m.amounts) {
    // Sums are written as quoted text, so a reader that keeps numbers as doubles does not round
    // them. `agrees` needs `target_walked` as well: without it the answer is false, whatever the
    // sums say.
    amounts.push_back(Object({
        {"column", JsonString(a.column)},
        {"legacy", JsonString(a.legacy.Kurus())},
        {"left_behind", JsonString(a.left_behind.Kurus())},
        {"expected", JsonString(a.Expected().Kurus())},
        {"target", JsonString(a.target.Kurus())},
        {"not_finite", Object({{"legacy", Int(a.legacy.not_finite())},
                               {"left_behind", Int(a.left_behind.not_finite())},
                               {"target", Int(a.target.not_finite())}})},
        {"agrees", Bool(c.target_walked && a.Agrees())},
    }));
  }
  // The column of this object's members, where the brackets of the nested values close. For the
  // indent of 8 that FormatRunJson passes, members stand at 10 and the single tallies at 12.
  const int in = indent + 2;
  return Object(
      {
          {"legacy_table", JsonString(m.legacy_table)},
          {"target_table", JsonString(m.target_table)},
          {"key", TextOrNull(m.key)},
          {"read", Int(m.read)},
          {"written", Int(m.written)},
          {"left_behind", Tallies(m.left_behind, kLeftBehindNames, in)},
          {"changes", Tallies(m.changes, kChangeNames, in)},
          {"check", Object({{"walked", Bool(c.walked)},
                            {"target_walked", Bool(c.target_walked)},
                            {"header_rows", Int(c.header_rows)},
                            {"block_rows", Int(c.block_rows)},
                            {"target_rows", Int(c.target_rows)},
                            {"rows_agree", Bool(c.rows_agree)},
                            {"checked", Bool(c.checked)}})},
          {"amounts", Array(amounts, in)},
      },
      indent);
}

}  // namespace

// `text`, when given, may rewrite the paths of upgraded tables and company directories, the
// message and the error detail. The two roots, the company names and the table names are written
// without it.
std::string FormatRunJson(const RunRequest& request, const RunResult& result,
                          const std::function<std::string(std::string)>& text) {
  // An empty std::function throws when called, so it is tested first; without one the text passes
  // unchanged.
  auto said = [&](std::string s) { return text ? text(std::move(s)) : s; };
  auto path = [&](const std::filesystem::path& p) {
    return JsonString(said(Utf16ToUtf8(TextFromPath(p))));
  };
  const RunAccount& a = result.account;

  std::string message = Utf16ToUtf8(result.message);
  // Drops line breaks at the front only: "\r\nDone" becomes "Done", and breaks further in are
  // kept. A message of nothing but breaks ends up empty and is written as null.
  while (!message.empty() && (message.front() == '\r' || message.front() == '\n')) {
    message.erase(0, 1);
  }
  std::vector<std::string> passed_over, upgraded, companies;
  for (const PassedOverCompany& p : a.passed_over) {
    passed_over.push_back(
        Object({{"name", JsonString(p.name)}, {"reason", JsonString(PassOverName(p.reason))}}));
  }
  for (const UpgradedTable& u : a.upgraded) {
    std::vector<std::string> columns;
    for (const std::string& c : u.columns) columns.push_back(JsonString(c));
    // Stays on one line, since no indent is given; the outer array puts each table on a line of
    // its own.
    upgraded.push_back(Object({{"table", path(u.table)}, {"columns", Array(columns)}}));
  }
  for (const CompanyAccount& c : a.companies) {
    std::vector<std::string> skipped, counters, modules;
    for (const int32_t n : c.skipped_numbers) skipped.push_back(Int(n));
    for (const CounterAccount& k : c.counters) {
      counters.push_back(Object({{"table", JsonString(k.table)}, {"value", Int(k.value)}}));
    }
    // The indents follow the nesting: the `companies` array closes at 2, so each company stands at
    // 4 and its members at 6. Its `modules` array therefore closes at 6, and each module stands at
    // 8. A new level in between means shifting all of these numbers.
    for (const ModuleAccount& m : c.modules) modules.push_back(ModuleJson(m, 8));
    companies.push_back(Object({{"number", Int(c.number)},
                                {"name", JsonString(c.name)},
                                {"legacy_dir", path(c.legacy_dir)},
                                {"target_dir", path(c.target_dir)},
                                {"skipped_numbers", Array(skipped)},
                                {"counters", Array(counters)},
                                {"modules", Array(modules, 6)}},
                               4));
  }
  // Members appear in the order listed here. The outermost brace closes at column 0, and a newline
  // ends the text.
  return Object({{"dry_run", Bool(result.dry_run)},
                 {"legacy_root", JsonString(Utf16ToUtf8(request.legacy_root))},
                 {"target_root", JsonString(Utf16ToUtf8(request.target_root))},
                 {"started", JsonString(LocalTimeText(result.started))},
                 {"ended", JsonString(LocalTimeText(result.ended))},
                 {"end", JsonString(EndName(result.end))},
                 {"message", message.empty() ? "null" : JsonString(said(message))},
                 {"error_detail",
                  result.error_detail.empty() ? "null" : JsonString(said(result.error_detail))},
                 {"wrote", Bool(a.wrote)},
                 {"target_undo", JsonString(UndoName(a.target_undo))},
                 {"administrator", JsonString(AdministratorName(a.administrator))},
                 {"passed_over", Array(passed_over, 2)},
                 {"upgraded", Array(upgraded, 2)},
                 {"verified_tables", Int(a.verified_tables)},
                 {"companies", Array(companies, 2)}},
                0) +
         "\n";
}

}  // namespace lumo
