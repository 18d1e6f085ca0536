// Helpers of the end-to-end tests that run whole migrations through the
// window on sample sites written by "lumoex sample", and read back what they
// wrote with the Linux lumoex of this build tree.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/control_ids.h"
#include "tests/app/run_helpers.h"
#include "tests/app/win32_values.h"
#include "tests/app/wine_session.h"

namespace lumo::gui_test {

namespace fs = std::filesystem;
namespace ids = lumo::app::ids;

inline std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

// Runs the Linux lumoex of this build tree in the Turkish locale of the Wine
// session (code page 1254, the decimal comma); returns its exit code and output.
// glibc's newlocale leaks the LOCPATH search list on every call, so the leak
// checker of the sanitized build is off for these runs.
inline int RunLumoex(const std::string& args, std::string* output = nullptr) {
  std::string command =
      "env -u LUMOEX_CODEPAGE ASAN_OPTIONS=detect_leaks=0 LOCPATH=" LUMOEX_WINE_LOCALES
      " LC_ALL=tr_TR.UTF-8 ";
  command += Quote(std::string(LUMOEX_NATIVE_BINARY_DIR) + "/cli/lumoex");
  command += ' ';
  command += args;
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  const int status = pclose(pipe);
  if (output) *output = out;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A table as lumoex dump prints it: a line that describes the table, then
// one JSON line per row.
inline std::vector<std::string> Dump(const fs::path& table) {
  std::string out;
  EXPECT_EQ(RunLumoex("dump " + Quote(table.string()), &out), 0) << out;
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = out.find('\n', start)) != std::string::npos; start = nl + 1)
    if (nl > start) lines.push_back(out.substr(start, nl - start));
  return lines;
}

inline std::vector<std::string> DumpRows(const fs::path& table) {
  std::vector<std::string> lines = Dump(table);
  if (!lines.empty()) lines.erase(lines.begin());
  return lines;
}

// Every table (.DB) under `dir`, by its path relative to `dir`.
inline std::vector<fs::path> TablesUnder(const fs::path& dir) {
  std::vector<fs::path> tables;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (e.is_regular_file() && ext == ".DB") tables.push_back(fs::relative(e.path(), dir));
  }
  std::sort(tables.begin(), tables.end());
  return tables;
}

// A sample site (v6, v7, tablolar) and a copy of the program with the site's
// template set beside it, as the distributable lays it out.
struct Site {
  fs::path root;
  std::string exe;
  std::string legacy_root, target_root;  // as the window shows them
  fs::path dbs() const { return root / "v7" / "dbs"; }
};

inline constexpr char kSampleOptions[] = " --companies 2 --rows 20 --seed 7";

inline Site MakeSite(const fs::path& scratch, const std::string& name,
                     const std::string& more_options = "") {
  Site site;
  site.root = scratch / name;
  std::string out;
  EXPECT_EQ(RunLumoex("sample " + Quote(site.root.string()) + kSampleOptions + more_options, &out),
            0)
      << out;
  const fs::path program = scratch / (name + "-program");
  site.exe = CopyProgram(program);
  fs::copy(site.root / "tablolar", program / "tablolar", fs::copy_options::recursive);
  site.legacy_root = WineSession::WindowsPath((site.root / "v6").string()) + "\\";
  site.target_root = WineSession::WindowsPath((site.root / "v7").string()) + "\\";
  return site;
}

// The console migration of `site`, with the administrator of the window runs.
inline void MigrateOnTheConsole(const Site& site, const fs::path& scratch) {
  const fs::path password = scratch / "password.txt";
  std::ofstream(password) << "gizli Şifre\n";
  std::string out;
  ASSERT_EQ(
      RunLumoex("migrate --yes --legacy " + Quote((site.root / "v6").string()) + " --target " +
                    Quote((site.root / "v7").string()) + " --templates " +
                    Quote((site.root / "tablolar").string()) +
                    " --admin-name Yönetici --admin-password-file " + Quote(password.string()),
                &out),
      0)
      << out;
}

// Opens the folder browser with `button`, selects `dir` in its tree and confirms.
inline void Browse(WineSession& s, int button, const fs::path& dir) {
  ASSERT_TRUE(s.Send({"click", "main", std::to_string(button)}).ok);
  const Reply dlg = s.Send({"waitwin", "10000", "#32770", kBrowseCaption});
  ASSERT_TRUE(dlg.ok) << dlg.error;
  const Reply r = s.Send({"pick", WineSession::WindowsPath(dir.string())});
  ASSERT_TRUE(r.ok) << dir << ": " << r.error;
  Press(s, kIdOk);
}

// Waits for the administrator dialog and fills in its three boxes: the name
// typed key by key (so the box's own limits apply), the passwords set whole.
inline void FillAdministrator(WineSession& s, const std::string& name, const std::string& password,
                              const std::string& confirmation) {
  const Reply dlg = s.Send({"waitwin", "20000", "LumoEXAdminDialog", "Yönetici Kullanıcı"});
  ASSERT_TRUE(dlg.ok) << dlg.error;
  ASSERT_TRUE(s.Send({"settext", "dlg", std::to_string(ids::kAdminNameEdit), ""}).ok);
  ASSERT_TRUE(s.Send({"type", "dlg", std::to_string(ids::kAdminNameEdit), name}).ok);
  ASSERT_TRUE(s.Send({"settext", "dlg", std::to_string(ids::kAdminPasswordEdit), password}).ok);
  ASSERT_TRUE(s.Send({"settext", "dlg", std::to_string(ids::kAdminConfirmEdit), confirmation}).ok);
}

inline std::string Text(WineSession& s, const std::string& win, int id) {
  const Reply r = s.Send({"text", win, std::to_string(id)});
  return r.ok && !r.records.empty() && r.records[0].size() > 1 ? r.records[0][1] : "<none>";
}

// Waits for the summary window and reads it.
struct Summary {
  bool found = false;
  std::string title, text, report;
  bool open_report = false;  // "Raporu Aç" is there
};

inline Summary WaitSummary(WineSession& s) {
  Summary summary;
  const Reply w = s.Send({"waitwin", "20000", "LumoEXSummaryWindow"});
  if (!w.ok) return summary;
  summary.found = true;
  summary.title = ParseWindow(w.records.at(0)).title;
  const Reply dump = s.Send({"dump", "dlg"});
  if (const Record* r = dump.Control(ids::kSummaryText)) summary.text = ParseControl(*r).text;
  if (const Record* r = dump.Control(ids::kSummaryReportText))
    summary.report = ParseControl(*r).text;
  summary.open_report = dump.Control(ids::kSummaryOpenReport) != nullptr;
  return summary;
}

inline void CloseSummary(WineSession& s) {
  EXPECT_TRUE(s.Send({"click", "dlg", std::to_string(ids::kSummaryClose)}).ok);
  EXPECT_TRUE(s.Send({"waitgone", "20000"}).ok);
}

// The completion message, answered with OK; then, with `summary`, the
// summary window that follows it, closed.
inline void ExpectCompleted(WineSession& s, bool summary = true) {
  const Box done = WaitBox(s, "Bilgi");
  ASSERT_TRUE(done.found) << "no completion message";
  EXPECT_EQ(done.text, "\r\nİşlem tamamlandı.");
  EXPECT_EQ(done.buttons, std::vector<int>{kIdOk});
  Press(s, kIdOk);
  if (!summary) return;
  ASSERT_TRUE(WaitSummary(s).found) << "no summary after the completion";
  CloseSummary(s);
}

// The date of the administrator's last login is the day of the run; masked so
// that two runs on either side of midnight still compare.
inline std::string WithoutLoginDate(std::string row) {
  const std::string key = "\"LastLogin\": \"";
  const size_t start = row.find(key);
  if (start == std::string::npos) return row;
  const size_t value = start + key.size();
  const size_t end = row.find('"', value);
  if (end != std::string::npos) {
    // Not replace(): GCC 12 at -O3 takes its copy for an overlapping one (-Wrestrict).
    row.erase(value, end - value);
    row.insert(value, 1, '-');
  }
  return row;
}

// The same tables under both directories, each with the same header and rows
// (theirs as `theirs_as` makes them).
inline void ExpectSameTables(const fs::path& ours, const fs::path& theirs,
                             std::string (*theirs_as)(std::string) = nullptr) {
  const std::vector<fs::path> tables = TablesUnder(ours);
  ASSERT_EQ(tables, TablesUnder(theirs));
  for (const fs::path& table : tables) {
    SCOPED_TRACE(table.string());
    std::vector<std::string> our_rows = Dump(ours / table);
    std::vector<std::string> their_rows = Dump(theirs / table);
    for (auto* rows : {&our_rows, &their_rows})
      for (std::string& row : *rows) row = WithoutLoginDate(row);
    if (theirs_as != nullptr)
      for (std::string& row : their_rows) row = theirs_as(row);
    EXPECT_EQ(our_rows, their_rows);
  }
}

// The report a run left in the target root, without the lines that hold a
// time or a path (the window's paths are Windows paths, the console's not).
inline std::vector<std::string> ReportWithoutTimesAndPaths(const fs::path& target_root) {
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(target_root)) {
    if (e.path().filename().string().starts_with("LumoEX-aktarim-raporu-")) reports.push_back(e);
  }
  EXPECT_EQ(reports.size(), 1u) << target_root;
  if (reports.size() != 1) return {};
  std::ifstream in(reports[0], std::ios::binary);
  std::string line;
  std::vector<std::string> kept;
  bool first = true;
  while (std::getline(in, line)) {
    if (first) {
      EXPECT_TRUE(line.starts_with("\xEF\xBB\xBF")) << "a UTF-8 byte-order mark first";
      first = false;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t text = line.find_first_not_of(" \xEF\xBB\xBF");
    const std::string_view body =
        text == std::string::npos ? "" : std::string_view(line).substr(text);
    bool varies = false;
    for (const char* start : {"Eski kurulum", "Yeni kurulum", "Başlangıç", "Bitiş", "Eski dizin",
                              "Yeni dizin", "Eski personel tablosuna"}) {
      varies = varies || body.starts_with(start);
    }
    // How long the flushes to the disk took varies; what was flushed does not.
    if (body.starts_with("Kalıcı yazma") && line.rfind(" (") != std::string::npos) {
      line.erase(line.rfind(" ("));
    }
    if (!varies) kept.push_back(line);
  }
  return kept;
}

// A legacy company directory of the site that holds a cash book (the last
// one listed); empty when there is none.
inline fs::path ACompanyWithACashBook(const Site& site) {
  fs::path company;
  for (const auto& e : fs::directory_iterator(site.root / "v6")) {
    if (e.is_directory() && fs::exists(e.path() / "Lumom.DB")) company = e.path();
  }
  return company;
}

}  // namespace lumo::gui_test
