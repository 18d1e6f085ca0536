/*
 * Counts rows in the legacy and target tables and prints them side by side. PrintMigrationReport()
 * first lists the legacy companies that fail the checks on their name, directory or cash book,
 * then walks the registered companies and goes through kModules for each. Every count opens its
 * table afresh, reads it and closes it, so the helpers share no state. Read, written and skipped
 * are counted independently and never reconciled; a difference between them shows up only in the
 * printed figures.
 */
#include "cli/migrate_report.h"

#include <optional>
#include <set>
#include <string>

#include "migration/file_system.h"
#include "migration/provisioning.h"
#include "tables/codepage.h"
#include "tables/dataset.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// A hex escape takes in every hex digit that follows; it ends after DD here because 'R' is not
// one.
constexpr std::string_view kCarryOver = "DEV\xDDR";  // "DEVİR" in code page 1254

// One line of the report. The two file names are kept apart because they can differ, as with
// museri_cek.DB and musteri_cek.DB; skip chooses how the rows left behind are counted.
struct Module {
  const char* title;
  const char* legacy_file;
  const char* target_file;
  enum class Skip { kNone, kCarryOverType, kCarryOverRecord, kOrphan } skip;
};

// Printed in this order for each company. Titles longer than 26 characters would push the columns
// out of line.
constexpr Module kModules[] = {
    {"cash transaction types", "Turler.DB", "Turler.DB", Module::Skip::kCarryOverType},
    {"cash book", "Lumom.DB", "Lumom.DB", Module::Skip::kCarryOverRecord},
    {"company bank definitions", "Firma_Banka_Bilgileri.db", "Firma_Banka_Bilgileri.db",
     Module::Skip::kNone},
    {"bank movements", "banka.DB", "banka.DB", Module::Skip::kNone},
    {"customer bank details", "museri_bilgileri.db", "musteri_bilgileri.DB", Module::Skip::kNone},
    {"company cheques", "firma_cek.DB", "firma_cek.DB", Module::Skip::kNone},
    {"customer cheques", "museri_cek.DB", "musteri_cek.DB", Module::Skip::kNone},
    {"personnel", "PERSONEL_BILGI.DB", "personel_bilgi.db", Module::Skip::kNone},
    {"personnel payments", "PERSONEL_ALT.DB", "personel_alt.db", Module::Skip::kOrphan},
    {"payment archive", "personel_arsiv.DB", "personel_arsiv.DB", Module::Skip::kOrphan},
};

int CountRows(const fs::path& dir, const char* file) {
  Table t;
  t.SetDatabaseName(dir);
  t.SetTableName(file);
  t.Open();
  int n = t.RecordCount();
  t.Close();
  return n;
}

// Rows whose `field` holds the carry-over type name.
int CountCarryOver(const fs::path& dir, const char* file, const char* field) {
  Table t;
  t.SetDatabaseName(dir);
  t.SetTableName(file);
  t.Open();
  int n = 0;
  // The comparison adds 1 for a match and 0 otherwise.
  for (; !t.Eof(); t.Next()) n += t.FieldByName(field).AsAnsiString() == kCarryOver;
  t.Close();
  return n;
}

// Detail rows whose ALT_NO names no personnel record.
int CountOrphans(const fs::path& dir, const char* file) {
  // The keys are held as double because both SN and ALT_NO are read with AsFloat(), so the lookup
  // compares like with like. All of them must be gathered before the first detail row is judged.
  std::set<double> keys;
  Table master;
  master.SetDatabaseName(dir);
  master.SetTableName("PERSONEL_BILGI.DB");
  master.Open();
  for (; !master.Eof(); master.Next()) keys.insert(master.FieldByName("SN").AsFloat());
  master.Close();
  Table detail;
  detail.SetDatabaseName(dir);
  detail.SetTableName(file);
  detail.Open();
  int n = 0;
  for (; !detail.Eof(); detail.Next()) {
    Field& alt_no = detail.FieldByName("ALT_NO");
    // A null ALT_NO counts as an orphan without being looked up. With keys 1 and 2, rows holding
    // 1, 3 and null give 2.
    n += alt_no.IsNull() || !keys.count(alt_no.AsFloat());
  }
  detail.Close();
  return n;
}

}  // namespace

void PrintMigrationReport(std::FILE* out, const fs::path& legacy_root, const fs::path& system_dir) {
  Table kullx;
  kullx.SetDatabaseName(legacy_root);
  kullx.SetTableName("Kullanici.DB");
  kullx.Open();
  std::fprintf(out, "%d legacy compan%s\n", kullx.RecordCount(),
               kullx.RecordCount() == 1 ? "y" : "ies");
  for (; !kullx.Eof(); kullx.Next()) {
    std::string name = kullx.FieldByName("KULLANICI_ADI").AsAnsiString();
    std::optional<fs::path> dir = LegacyCompanyDirectory(legacy_root, name);
    // The order of the tests matters: dir may be dereferenced only once it is known to hold a
    // path. The first test that fails gives the reason, and nullptr means the company passes.
    const char* why = !dir                                      ? "not a plain directory name"
                      : !IsDirectory(*dir)                      ? "its directory is missing"
                      : !IsFile(ResolvePath(*dir, u"Lumom.DB")) ? "it has no Lumom.DB"
                                                                : nullptr;
    if (why) {
      std::fprintf(out, "  passed over: %s (%s)\n", AnsiToUtf8(name, SystemAnsiCodePage()).c_str(),
                   why);
    }
  }
  kullx.Close();

  Table kblg;
  kblg.SetDatabaseName(system_dir);
  kblg.SetTableName("Kblg.DB");
  kblg.Open();
  std::fprintf(out, "%d compan%s migrated\n", kblg.RecordCount(),
               kblg.RecordCount() == 1 ? "y" : "ies");
  for (; !kblg.Eof(); kblg.Next()) {
    std::string number = kblg.FieldByName("KOD").AsAnsiString();
    std::string name = kblg.FieldByName("AD").AsAnsiString();
    // The registered name leads back to the legacy directory, while the target directory is named
    // after the number in KOD.
    std::optional<fs::path> legacy_dir = LegacyCompanyDirectory(legacy_root, name);
    fs::path target_dir = system_dir / number;
    std::fprintf(out, "\nCompany %s: %s\n", number.c_str(),
                 AnsiToUtf8(name, SystemAnsiCodePage()).c_str());
    // Without a usable legacy directory there is nothing to compare, so only the company's heading
    // is printed.
    if (!legacy_dir) continue;
    // The widths must match those of the row format below, or the headings no longer stand over
    // their figures.
    std::fprintf(out, "  %-26s %8s %8s %8s\n", "module", "read", "written", "skipped");
    for (const Module& m : kModules) {
      int read = CountRows(*legacy_dir, m.legacy_file);
      int written = CountRows(target_dir, m.target_file);
      // The reason is set even when the count turns out to be 0; the print below then leaves it
      // out.
      std::string why;
      int skipped = 0;
      switch (m.skip) {
        case Module::Skip::kNone:
          break;
        case Module::Skip::kCarryOverType:
          skipped = CountCarryOver(*legacy_dir, m.legacy_file, "TUR_ADI");
          why = "the carry-over type";
          break;
        case Module::Skip::kCarryOverRecord:
          skipped = CountCarryOver(*legacy_dir, m.legacy_file, "TUR");
          why = "booked under the carry-over type";
          break;
        case Module::Skip::kOrphan:
          skipped = CountOrphans(*legacy_dir, m.legacy_file);
          why = "no personnel record";
          break;
      }
      std::fprintf(out, "  %-26s %8d %8d %8d%s%s\n", m.title, read, written, skipped,
                   skipped ? "  " : "", skipped ? why.c_str() : "");
    }
  }
  kblg.Close();
}

}  // namespace lumo
