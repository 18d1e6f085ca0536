// Time and peak memory of the table handles on large tables.
//
//   dataset_bench [DIR]          makes the tables in DIR (a temporary
//                                directory when not given) unless they are
//                                there, then measures each walk in a child
//                                process of its own and prints the figures
//   dataset_bench walk DIR       opens Big.DB and reads every row
//   dataset_bench link DIR [N]   walks 100,000 masters (or the first N) and
//                                their details
//   dataset_bench max DIR        SELECT MAX over Big.DB
//
// Peak memory is the process's maximum resident set (getrusage), so each
// measurement runs in a fresh process that has done nothing else.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tables/dataset/dataset.h"
#include "tables/table/table_writer.h"

namespace fs = std::filesystem;
using namespace lumo;

namespace {

// These counts both shape the tables and set what Max and Link expect to find. MakeTables keeps
// existing tables, so after a change here the old ones must be deleted, or Max compares the old
// greatest SN with the new kBigRows and fails.
constexpr int kBigRows = 1000000;
constexpr int kMasters = 100000;
constexpr int kDetailsPerMaster = 3;

FieldDesc Column(const char* name, FieldType type, uint8_t size) {
  FieldDesc f;
  f.name = name;
  f.type = type;
  f.size = size;
  return f;
}

void MakeTables(const fs::path& dir) {
  // Big.DB alone decides: when it is there, none of the three tables is written.
  if (fs::exists(dir / "Big.DB")) return;
  fs::create_directories(dir);
  std::printf("making the tables in %s\n", dir.string().c_str());
  {
    TableLayout big;
    big.fields = {Column("SN", FieldType::kLong, 4), Column("TUR", FieldType::kAlpha, 40),
                  Column("TUTAR", FieldType::kNumber, 8)};
    CreateTable(dir / "Big.DB", big);
    TableWriter w(dir / "Big.DB");
    std::string text = "satir ";
    for (int i = 0; i < kBigRows; ++i) {
      // Cuts the text back to the six characters of "satir ", so "satir 41" becomes "satir 42"
      // rather than growing with each row.
      text.resize(6);
      text += std::to_string(i);
      // SN runs from 1 to kBigRows, which is the maximum that Max checks for.
      w.Insert({Value::Integer(i + 1), Value::String(text), Value::Number(i * 0.5)});
    }
  }
  {
    TableLayout master;
    master.fields = {Column("SN", FieldType::kAutoInc, 4), Column("ADI", FieldType::kAlpha, 60)};
    master.key_fields = 1;
    CreateTable(dir / "Master.DB", master);
    TableLayout detail;
    detail.fields = {Column("SN", FieldType::kAutoInc, 4), Column("ALT_NO", FieldType::kNumber, 8),
                     Column("ODENEN", FieldType::kNumber, 8),
                     Column("ACIKLAMA", FieldType::kAlpha, 60)};
    detail.key_fields = 1;
    detail.indexes.push_back(IndexLayout{"ALTNO", {"ALT_NO"}, true, false});
    CreateTable(dir / "Detail.DB", detail);
    TableWriter m(dir / "Master.DB");
    TableWriter d(dir / "Detail.DB");
    for (int i = 1; i <= kMasters; ++i)
      m.Insert({Value(), Value::String("personel " + std::to_string(i))});
    // Details in an order unlike the masters', so the index has work to do.
    for (int k = 0; k < kDetailsPerMaster; ++k) {
      for (int i = 1; i <= kMasters; ++i) {
        // 7919 shares no factor with 100,000, so each pass over i hits every master exactly once,
        // in scattered order: i = 1 gives 7920, i = 2 gives 15839, i = 13 gives 2948. A kMasters
        // divisible by 7919 would break this, and Link's expected total with it. The product is
        // taken in 64 bits because an int would overflow from about 271,000 masters.
        int master_sn = int((int64_t(i) * 7919) % kMasters) + 1;
        d.Insert({Value(), Value::Number(master_sn), Value::Number(k + 1), Value::String("odeme")});
      }
    }
  }
}

// On Linux ru_maxrss is in KiB. It is a high-water mark that does not fall when memory is freed.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void Report(const char* what, double seconds, long rows) {
  std::printf("%-6s %9ld rows  %7.2f s  peak %7ld KiB\n", what, rows, seconds, PeakKiB());
}

// The clock starts before Open, so opening counts as part of the walk. Reading TUR and TUTAR in
// every row makes the walk fetch values, not just step. A row count that differs from RecordCount
// is printed but leaves the exit status alone, which depends on the sum being above 0.
int Walk(const fs::path& dir) {
  auto start = std::chrono::steady_clock::now();
  Table t;
  t.SetDatabaseName(dir);
  t.SetTableName("Big.DB");
  t.Open();
  long rows = 0;
  double sum = 0;
  for (; !t.Eof(); t.Next()) {
    sum += t.FieldByName("TUTAR").AsFloat();
    if (!t.FieldByName("TUR").AsAnsiString().empty()) ++rows;
  }
  if (rows != t.RecordCount()) std::printf("walked %ld rows of %d\n", rows, t.RecordCount());
  Report("walk", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
         rows);
  return sum > 0 ? 0 : 1;
}

int Max(const fs::path& dir) {
  auto start = std::chrono::steady_clock::now();
  Query q;
  q.SetDatabaseName(dir);
  q.SetSQL("SELECT MAX(SN) AS MXX FROM Big");
  q.Open();
  long mx = q.FieldByName("MXX").AsInteger();
  // The rows column shows the greatest SN here, equal to the row count because SN starts at 1.
  Report("max", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
         mx);
  return mx == kBigRows ? 0 : 1;
}

int Link(const fs::path& dir, long limit) {
  auto start = std::chrono::steady_clock::now();
  Table master, detail;
  DataSource link(&master);
  master.SetDatabaseName(dir);
  master.SetTableName("Master.DB");
  detail.SetDatabaseName(dir);
  detail.SetTableName("Detail.DB");
  detail.SetMasterSource(&link);
  detail.SetMasterFields("SN");
  detail.SetIndexName("ALTNO");
  detail.SetDetailFields("ALT_NO");
  master.Open();
  detail.Open();
  long details = 0, masters = 0;
  for (; !master.Eof() && masters < limit; master.Next(), ++masters) {
    // Nothing here rewinds detail: the loop relies on master.Next() moving it, through the link on
    // ALT_NO, to the first detail of the new master.
    for (; !detail.Eof(); detail.Next()) {
      if (detail.FieldByName("ODENEN").AsFloat() > 0) ++details;
    }
  }
  Report("link", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
         details);
  std::printf("       %9ld masters\n", masters);
  // The total is checked only after a walk of all masters, where it must be 100,000 × 3 = 300,000.
  // With a limit of 500, say, the status is 0 whatever was counted.
  return masters < kMasters || details == long(kMasters) * kDetailsPerMaster ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::string(argv[1]) == "link") return Link(argv[2], std::atol(argv[3]));
    // An unknown mode falls through to the usage text. A lone argument is always a directory, even
    // if it reads "walk".
    if (argc == 3) {
      std::string mode = argv[1];
      if (mode == "walk") return Walk(argv[2]);
      if (mode == "link") return Link(argv[2], kMasters);
      if (mode == "max") return Max(argv[2]);
    }
    if (argc > 2) {
      std::fprintf(stderr, "usage: dataset_bench [DIR] | walk|max DIR | link DIR [N]\n");
      return 2;
    }
    fs::path dir = argc == 2 ? fs::path(argv[1]) : fs::temp_directory_path() / "lumo_dataset_bench";
    MakeTables(dir);
    int failures = 0;
    // Each command starts this program again with a mode and the directory, which leads to the
    // three-argument branch above. The quotes keep paths with spaces whole. A failed mode is
    // counted and the remaining ones still run.
    for (const char* mode : {"walk", "max", "link"}) {
      std::string command = "\"";
      command += argv[0];
      command += "\" ";
      command += mode;
      command += " \"";
      command += dir.string();
      command += "\"";
      if (std::system(command.c_str()) != 0) ++failures;
    }
    return failures == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
