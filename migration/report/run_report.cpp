#include "migration/report/run_report.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>

#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"

namespace lumo {

namespace {

std::tm LocalTime(std::chrono::system_clock::time_point t) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  return local;
}

std::string Format(const char* format, const std::tm& t) {
  char text[64];
  const size_t n = std::strftime(text, sizeof text, format, &t);
  return std::string(text, n);
}

// A message of the run without the line break it begins with.
std::string MessageText(std::u16string_view message) {
  while (!message.empty() && (message.front() == u'\r' || message.front() == u'\n')) {
    message.remove_prefix(1);
  }
  return Utf16ToUtf8(message);
}

std::string EndText(const RunResult& result) {
  switch (result.end) {
    case RunEnd::kCompleted:
      return "Tamamlandı.";
    case RunEnd::kCondition:
      return "Durduruldu: " + MessageText(result.message);
    case RunEnd::kDeclined:
      return "Onay verilmedi.";
    case RunEnd::kCancelled:
      return "İptal edildi (yönetici hesabı girilmedi).";
    case RunEnd::kEngineError:
    case RunEnd::kRefused:
      return "Hata: " + MessageText(result.message);
  }
  return "";
}

const char* ChangeText(Change kind) {
  switch (kind) {
    case Change::kNameCut:
      return "banka veya şube adı 40 bayttan 30 bayta kısaltıldı";
    case Change::kMemoCutAtNul:
      return "açıklama NUL baytından önce kesildi";
    case Change::kMemoCutAtLength:
      return "açıklama 200 baytta kesildi";
    case Change::kBlankDate:
      return "boş tarih 30.12.1899 olarak yazıldı";
    case Change::kBlankAmount:
      return "boş tutar 0 olarak yazıldı";
    case Change::kModuleIdRounded:
      return "MODUL_ID tam sayıya yuvarlandı (buçuklar çift sayıya)";
    case Change::kCurrencyRenamed:
      return "para birimi YTL, TL olarak yazıldı";
    case Change::kTextSubstituted:
      return "kod sayfasında karşılığı olmayan karakter ? olarak yazıldı";
    case Change::kCount_:
      break;
  }
  return "";
}

const char* SkipText(TemplateEntrySkip why) {
  switch (why) {
    case TemplateEntrySkip::kBlank:
      return "boş satır";
    case TemplateEntrySkip::kAbsolute:
      return "kök dizinden ya da sürücüden başlayan yol";
    case TemplateEntrySkip::kOutside:
      return "\"..\" tablolar dizininin dışına çıkıyor";
    case TemplateEntrySkip::kBadName:
      return "Windows'un kabul etmediği bir ad";
  }
  return "";
}

std::string PathText(const std::filesystem::path& path) { return Utf16ToUtf8(TextFromPath(path)); }

void Line(std::string& out, const std::string& text) {
  out += text;
  out += '\n';
}

std::string Examples(const ModuleAccount& module, const Tally& tally) {
  if (tally.examples.empty()) return "";
  std::string text =
      module.key.empty() ? " (örnek, tablodaki sırası: " : " (örnek " + module.key + ": ";
  for (size_t i = 0; i < tally.examples.size(); ++i) {
    if (i) text += ", ";
    text += tally.examples[i];
  }
  if (tally.count > static_cast<int64_t>(tally.examples.size())) text += ", ...";
  return text + ")";
}

// A module's line: the table pair, then three counts in columns. Widths count
// characters, not bytes, so Turkish letters keep the columns straight.
constexpr size_t kTableColumn = 54, kCountColumn = 9;

size_t Characters(std::string_view utf8) {
  size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}
std::string PadRight(std::string text, size_t width) {
  const size_t n = Characters(text);
  if (n < width) text.append(width - n, ' ');
  return text;
}
std::string PadLeft(const std::string& text, size_t width) {
  const size_t n = Characters(text);
  return n < width ? std::string(width - n, ' ') + text : text;
}
std::string Columns(const std::string& table, const std::string& a, const std::string& b,
                    const std::string& c) {
  return "  " + PadRight(table, kTableColumn) + " " + PadLeft(a, kCountColumn) + " " +
         PadLeft(b, kCountColumn) + " " + PadLeft(c, kCountColumn);
}

void ModuleLines(std::string& out, const ModuleAccount& m) {
  Line(out, Columns(m.legacy_table + " -> " + m.target_table, std::to_string(m.read),
                    std::to_string(m.written), std::to_string(m.read - m.written)));
  for (size_t i = 0; i < kLeftBehindKinds; ++i) {
    const Tally& t = m.left_behind[i];
    if (t.count == 0) continue;
    Line(out, "      aktarılmadı: " + std::to_string(t.count) + " satır, " +
                  LeftBehindText(static_cast<LeftBehind>(i)) + Examples(m, t));
  }
  for (size_t i = 0; i < kChangeKinds; ++i) {
    const Tally& t = m.changes[i];
    if (t.count == 0) continue;
    Line(out, "      değişti: " + std::to_string(t.count) + " satırda " +
                  ChangeText(static_cast<Change>(i)) + Examples(m, t));
  }
}

// ------------------------------------------------ checked against the tables

// What the readers of their own found for a module: its rows, then every
// amount column's sums on both sides.
void CheckLines(std::string& out, const ModuleAccount& m) {
  const RowCheck& c = m.check;
  if (!c.walked) return;
  int64_t left = 0;
  for (const Tally& t : m.left_behind) left += t.count;
  std::string rows = "      Mutabakat: satır: bloklarda " + std::to_string(c.block_rows) +
                     " (başlıkta " + std::to_string(c.header_rows) +
                     ") = " + std::to_string(m.written) + " aktarıldı + " + std::to_string(left) +
                     " aktarılmadı";
  if (c.target_walked) {
    rows += "; yeni tabloya " + std::to_string(c.target_rows) + " eklendi";
  }
  Line(out, rows + "; " + (c.rows_agree ? "tutuyor" : "TUTMUYOR"));
  for (const AmountAccount& a : m.amounts) {
    std::string sums = "      Mutabakat: tutar " + a.column + ": v6x " + AmountText(a.legacy) +
                       " - aktarılmayan " + AmountText(a.left_behind) + " = " +
                       AmountText(a.Expected());
    if (c.target_walked) {
      sums += "; v7x " + AmountText(a.target) + "; " +
              (a.Agrees() ? "kuruşuna kadar tutuyor" : "TUTMUYOR");
    }
    Line(out, sums);
  }
}

}  // namespace

const char* LeftBehindText(LeftBehind why) {
  switch (why) {
    case LeftBehind::kCarryOver:
      return "devir türü (DEVİR) aktarılmaz";
    case LeftBehind::kPaymentOfNobody:
      return "hiçbir personele ait değil (ALT_NO)";
    case LeftBehind::kCount_:
      break;
  }
  return "";
}

const char* PassOverText(PassOverReason reason) {
  switch (reason) {
    case PassOverReason::kNotADirectoryName:
      return "adı bir dizin adı olamaz";
    case PassOverReason::kNoDirectory:
      return "dizini yok";
    case PassOverReason::kNoTemplates:
      return "liste.txt hiçbir tablo saymıyor";
    case PassOverReason::kNoCashBook:
      return "dizininde Lumom.DB yok";
  }
  return "";
}

std::string LocalTimeText(std::chrono::system_clock::time_point t) {
  return Format("%d.%m.%Y %H:%M:%S", LocalTime(t));
}

std::string RunReportFileName(std::chrono::system_clock::time_point started) {
  return kReportPrefix + Format("%Y%m%d-%H%M%S", LocalTime(started)) + ".txt";
}

std::string FormatRunReport(const RunRequest& request, const RunResult& result) {
  const RunAccount& a = result.account;
  std::string out;
  // A dry run worked on copies: what it did there is what a run would do.
  const bool dry_run = result.dry_run;
  Line(out, dry_run ? "Lumo EX aktarım raporu (Deneme: hiçbir şey yazılmadı)"
                    : "Lumo EX aktarım raporu");
  Line(out, "");
  Line(out, "Eski kurulum (v6): " + Utf16ToUtf8(request.legacy_root));
  Line(out, "Yeni kurulum (v7): " + Utf16ToUtf8(request.target_root));
  Line(out, "Başlangıç: " + LocalTimeText(result.started));
  Line(out, "Bitiş:     " + LocalTimeText(result.ended));
  Line(out, "Sonuç: " + EndText(result));
  if (!result.error_detail.empty()) {
    Line(out, "Hatanın teknik ayrıntısı (Lumo EX geliştiricileri için): " + result.error_detail);
  }
  if (a.recovered) {
    Line(out, std::string(dry_run ? "Yarım kalan önceki aktarım geri alınacak ("
                                  : "Yarım kalan önceki aktarım geri alındı (") +
                  a.recovered->started + ", " + a.recovered->computer +
                  "): " + std::to_string(a.recovered->restored_files) +
                  " sistem tablosu dosyası eski haline getirildi, " +
                  std::to_string(a.recovered->removed_companies) + " şirket dizini kaldırıldı.");
  }
  switch (dry_run ? TargetUndo::kNone : a.target_undo) {
    case TargetUndo::kUndone:
      Line(out, "Yeni kurulum geri alındı: aktarımdan önceki haliyle aynı (" +
                    std::to_string(a.undo_restored_files) +
                    " sistem tablosu dosyası eski haline getirildi, " +
                    std::to_string(a.undo_removed_companies) +
                    " şirket dizini kaldırıldı). Aşağıdakiler geri alınan aktarımındır.");
      break;
    case TargetUndo::kFailed:
      Line(out, "Yeni kurulum geri alınamadı: " + a.undo_error +
                    ". Geri alma kaydı LumoEX-yarim-kalan-aktarim klasöründe duruyor; Lumo EX "
                    "aynı dizinlerle yeniden başlatıldığında geri alma yeniden denenir.");
      break;
    case TargetUndo::kNone:
    case TargetUndo::kPending:
      break;
  }
  if (!a.left_after_commit.empty()) {
    Line(out, "Aktarım tamamlandıktan sonra geri alma kaydının klasörü kaldırılamadı: " +
                  a.left_after_commit + ". Lumo EX'in bir sonraki çalışmasında kaldırılır.");
  }
  if (!dry_run && result.end == RunEnd::kCompleted &&
      (a.synced_files > 0 || a.synced_directories > 0)) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.2f", a.sync_seconds);
    Line(out, "Kalıcı yazma: " + std::to_string(a.synced_files) + " dosya ve " +
                  std::to_string(a.synced_directories) + " dizin diske işlendi (" + seconds +
                  " s).");
  }
  Line(out, "");

  for (const UpgradedTable& u : a.upgraded) {
    std::string columns;
    for (const std::string& c : u.columns) columns += (columns.empty() ? "" : ", ") + c;
    Line(out, std::string(dry_run ? "Eski personel tablosuna sütun eklenecek: "
                                  : "Eski personel tablosuna sütun eklendi: ") +
                  PathText(u.table) + " (" + columns + ")");
  }
  switch (a.administrator) {
    case AdministratorAccount::kNotNeeded:
      Line(out, "Yönetici hesabı: gerekmedi, yeni kurulumda kullanıcı var.");
      break;
    case AdministratorAccount::kCreated:
      if (dry_run) {
        Line(out,
             "Yönetici hesabı: yeni kurulumda kullanıcı yok; aktarım yönetici adını ve parolasını "
             "soracak.");
        break;
      }
      Line(out, "Yönetici hesabı oluşturuldu: " + a.administrator_name + " (UserID " +
                    std::to_string(a.administrator_id) +
                    ", ref_Users.DB = " + std::to_string(a.administrator_id) + ")");
      if (a.administrator_name_cut) {
        Line(out,
             "  Yönetici adı Users.DB'nin UserName alanından uzundu; alanın genişliğine "
             "kısaltılarak yazıldı.");
      }
      break;
    case AdministratorAccount::kNotCreated:
      Line(out, "Yönetici hesabı oluşturulmadı.");
      break;
  }

  for (const PassedOverCompany& p : a.passed_over) {
    Line(out, "Aktarılmayan şirket: " + p.name + " (" + PassOverText(p.reason) + ")");
  }

  for (const SkippedTemplateEntry& s : a.skipped_template_entries) {
    Line(out, "liste.txt satırı " + std::to_string(s.line) + " kopyalanmadı: \"" + s.entry +
                  "\" (" + SkipText(s.why) + ")");
  }

  Line(out, "Aktarılan şirket: " + std::to_string(a.companies.size()));
  if (a.verified_tables > 0) {
    Line(out, "Denetim: yazılan " + std::to_string(a.verified_tables) +
                  " tablo geri okundu; başlık, bloklar, indeksler ve notlar tutarlı.");
  }
  for (const CompanyAccount& c : a.companies) {
    Line(out, "");
    Line(out, "Şirket " + std::to_string(c.number) + ": " + c.name);
    Line(out, "  Eski dizin: " + PathText(c.legacy_dir));
    for (const int32_t skipped : c.skipped_numbers) {
      const std::string n = std::to_string(skipped);
      Line(out, "  Şirket numarası " + n + " atlandı: dbs içinde " + n +
                    " adında bir dizin ya da dosya zaten var");
    }
    Line(out, "  Yeni dizin: " + PathText(c.target_dir));
    Line(out, Columns("Tablo", "okunan", "yazılan", "kalan"));
    for (const ModuleAccount& m : c.modules) {
      ModuleLines(out, m);
      CheckLines(out, m);
    }
    // The legacy indexes the transfer did without.
    for (const PassedOverIndex& p : c.passed_over_indexes) {
      Line(out, "  Kullanılmayan v6x indeksi: " + PathText(p.index) +
                    " (tablosuyla uyuşmuyor; kayıtlar tablodan " + p.order +
                    " sırasıyla okundu). Ayrıntı: " + p.reason);
    }
    std::string counters;
    for (const CounterAccount& k : c.counters) {
      counters += (counters.empty() ? "" : ", ") + k.table + " = " + std::to_string(k.value);
    }
    Line(out, "  Sayaçlar: " + (counters.empty() ? std::string("-") : counters));
  }
  return out;
}

void WriteFileAside(const std::filesystem::path& file, std::string_view bytes) {
  std::filesystem::path aside = file;
  aside += kReportAsideSuffix;
  platform::File out = platform::File::Create(aside, platform::File::Creation::kExclusive);
  try {
    if (!bytes.empty()) out.WriteAt(0, bytes);
    out.Sync();
    out.Close();
    platform::Rename(aside, file);
  } catch (...) {
    out.Close();
    try {
      platform::RemoveFile(aside);
    } catch (...) {
      // Removed by the next run (RemoveStrayReports).
    }
    throw;
  }
  try {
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
  const std::string stem = file.stem().string();
  for (int n = 2; platform::TypeOf(file) != platform::EntryType::kMissing && n < 100; ++n) {
    file.replace_filename(stem + "-" + std::to_string(n) + ".txt");
  }
  std::string text = "\xEF\xBB\xBF";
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
    if (!name.starts_with(kReportPrefix) || !name.ends_with(kReportAsideSuffix)) continue;
    const std::filesystem::path path = target_root / e.name;
    if (e.type == platform::EntryType::kLink) {
      throw ExplainedError(
          PathToUtf8(path),
          messages::FillUtf8(messages::kOwnPathIsLink, {Utf16ToUtf8(messages::kOwnReport)}));
    }
    if (e.type != platform::EntryType::kFile || !remove) continue;
    platform::RemoveFile(path);
    removed = true;
  }
  if (removed) platform::SyncDirectory(target_root);
}

}  // namespace lumo
