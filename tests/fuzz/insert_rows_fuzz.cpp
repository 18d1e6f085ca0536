// `lumoex insert`'s JSON rows, into a fresh copy of one of three tables (the
// first input byte picks it, the rest is standard input). Whatever rows it
// takes or refuses, the table it leaves must pass `lumoex check`.
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "tables/check/checker.h"
#include "tables/table/table_writer.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

namespace fs = std::filesystem;
using lumo::FieldDesc;
using lumo::FieldType;

// Every kind of field, keyed on an AutoInc, two secondary indexes, a memo.
lumo::TableLayout EveryKind() {
  lumo::TableLayout t;
  t.fields = {
      {"SN", FieldType::kAutoInc, 0, 0},      {"AD", FieldType::kAlpha, 12, 0},
      {"ACIKLAMA", FieldType::kMemo, 14, 0},  {"TUTAR", FieldType::kNumber, 0, 0},
      {"TARIH", FieldType::kDate, 0, 0},      {"SAAT", FieldType::kTime, 0, 0},
      {"ZAMAN", FieldType::kTimestamp, 0, 0}, {"ADET", FieldType::kShort, 0, 0},
      {"SAYI", FieldType::kLong, 0, 0},       {"PARA", FieldType::kCurrency, 0, 0},
      {"EVET", FieldType::kLogical, 0, 0},    {"ONDALIK", FieldType::kBcd, 2, 0},
      {"VERI", FieldType::kBytes, 6, 0},      {"RESIM", FieldType::kGraphic, 10, 0},
      {"NOT", FieldType::kFmtMemo, 12, 0},    {"BLOB", FieldType::kBlob, 10, 0},
  };
  t.key_fields = 1;
  t.indexes = {{"ADI", {"AD"}, true, false}, {"", {"TUTAR"}, false, false}};
  return t;
}

// A text key of two fields in the Turkish order, 1 KiB blocks, so that few
// rows split blocks and grow the trees.
lumo::TableLayout TextKey() {
  lumo::TableLayout t;
  t.block_size = 1024;
  t.fields = {{"KOD", FieldType::kAlpha, 40, 0},
              {"NO", FieldType::kShort, 0, 0},
              {"AD", FieldType::kAlpha, 60, 0},
              {"TUTAR", FieldType::kCurrency, 0, 0}};
  t.key_fields = 2;
  t.indexes = {{"", {"AD"}, false, false}, {"TERS", {"TUTAR", "AD"}, false, true}};
  return t;
}

// Unkeyed, level 4, with a memo.
lumo::TableLayout Unkeyed() {
  lumo::TableLayout t;
  t.file_version = lumo::kVersion40;
  t.block_size = 2048;
  t.fields = {{"AD", FieldType::kAlpha, 30, 0},
              {"ACIKLAMA", FieldType::kMemo, 11, 0},
              {"TUTAR", FieldType::kNumber, 0, 0}};
  return t;
}

const fs::path& Templates() {
  static const fs::path dir = [] {
    fs::path d = lumo::fuzz::ScratchDir() / "templates";
    fs::remove_all(d);
    fs::create_directories(d);
    lumo::CreateTable(d / "A.DB", EveryKind());
    lumo::CreateTable(d / "B.DB", TextKey());
    lumo::CreateTable(d / "C.DB", Unkeyed());
    return d;
  }();
  return dir;
}

// The timer libFuzzer keeps for its timeouts can interrupt a copy (EINTR),
// which says nothing of the input: try again.
void CopyTemplate(const fs::path& from, const fs::path& to) {
  for (int tries = 1;; ++tries) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) return;
    lumo::fuzz::Expect(ec == std::errc::interrupted && tries < 10, "a template cannot be copied");
  }
}

}  // namespace

LUMOEX_FUZZ_TARGET(insert_rows) {
  if (size < 2) return 0;
  const std::string table(1, char('A' + data[0] % 3));
  const fs::path work = lumo::fuzz::ScratchDir() / "work";
  lumo::fuzz::EmptyDir(work);
  for (const auto& e : fs::directory_iterator(Templates())) {
    if (e.path().stem() == table) CopyTemplate(e.path(), work / e.path().filename());
  }
  const fs::path db = work / (table + ".DB");
  std::vector<char> rows(data + 1, data + size);
  std::FILE* in = fmemopen(rows.data(), rows.size(), "r");
  lumo::fuzz::Expect(in != nullptr, "fmemopen failed");
  int code = lumo::cli::InsertRows({db.string()}, in, lumo::fuzz::NullStream());
  std::fclose(in);
  lumo::fuzz::Expect(code == lumo::cli::kExitOk || code == lumo::cli::kExitBadData,
                     "lumoex insert ended with neither 0 nor 65 (bad data)");
  const std::vector<std::string> findings = lumo::CheckTable(db);
  for (const std::string& f : findings) std::fprintf(stderr, "%s\n", f.c_str());
  lumo::fuzz::Expect(findings.empty(), "the rows lumoex insert wrote fail lumoex check");
  return 0;
}
