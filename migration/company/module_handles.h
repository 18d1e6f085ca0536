// The long-lived table handles of the migration.
//
// The main window owns one ModuleHandles for the life of the program; the
// run binds the handles to directories and opens and closes them. Every
// handle declares, in order, the fields the migration uses; opening a table
// that lacks one of them fails. The table files and the field lists are data
// (module_handles.cpp): the names are fixed there and differ between the two
// installations in places ("museri_cek.DB" in the legacy company,
// "musteri_cek.DB" in the target company).
//
// Names: a leading `o` reads the legacy company, a leading `n` writes the
// target company. `ref_table` serves every counter table (its TableName is
// set by the counter steps) and `qmax` runs their maximum statements.
//
//   handle            directory                 table file
//   kullx             legacy root               Kullanici.DB
//   kblg              target system dir         Kblg.DB
//   tbl_users         target system dir         Users.DB
//   UserForms         target system dir         UserForms.db
//   UserRights        target system dir         UserRights.DB
//   ref_table         system dir, then company  set by the counter steps
//   qmax, qTest, exQQ query handles
//   o*/n* module handles: legacy / target company directory
//
// The personnel detail handles are linked to their masters through
// doPERS_BLG and dnPERS_BLG (MasterFields "SN", IndexName "ALTNO", detail
// field "ALT_NO"); the links are set here once and stay for the whole run.
#pragma once

#include <span>
#include <vector>

#include "tables/dataset/dataset.h"

namespace lumo {

struct ModuleHandles;

// How one side of a module declares a field; `present` false: that side's
// table has no such field.
struct DeclaredAs {
  FieldKind kind = FieldKind::Other;
  int size = 0;  // String and Memo only
  bool present = true;
};
inline constexpr DeclaredAs kAbsent{FieldKind::Other, 0, false};

// A field of a module, as the legacy and the target handle declare it.
struct ModuleField {
  constexpr ModuleField(const char* n, DeclaredAs both) : name(n), legacy(both), target(both) {}
  constexpr ModuleField(const char* n, DeclaredAs l, DeclaredAs t)
      : name(n), legacy(l), target(t) {}
  const char* name;
  DeclaredAs legacy;
  DeclaredAs target;
};

// One module of a company: the legacy table it reads and the target table it
// writes, their files and fields, the field whose value names a row in the
// run's account (empty: rows are named by their place), and the fields that
// hold money, which the run sums on both sides (migration/transfers/reconciliation.h):
// Number and Currency fields of amounts, never a key, a link, a code or a
// sequence number.
struct ModuleTables {
  Table ModuleHandles::*legacy;
  const char* legacy_file;
  Table ModuleHandles::*target;
  const char* target_file;
  std::span<const ModuleField> fields;
  const char* key;
  std::span<const char* const> amounts;
};

struct ModuleHandles {
  ModuleHandles();
  ModuleHandles(const ModuleHandles&) = delete;
  ModuleHandles& operator=(const ModuleHandles&) = delete;

  // Company and user lists.
  Table kullx;
  Table kblg;
  Table tbl_users;
  Table UserForms;
  Table UserRights;

  // Counters.
  Table ref_table;
  Query qmax;

  // Legacy personnel upgrade: qTest reads the personnel table's columns,
  // exQQ runs the statements that add the missing ones.
  Query qTest;
  Query exQQ;

  // Cash book.
  Table olumo;
  Table olumoturler;
  Table nlumo;
  Table nlumoturler;

  // Bank data.
  Table obankaTanimlari;
  Table nbankaTanimlari;
  Table obankamd;
  Table nbankamd;
  Table omus_bilgileri;
  Table nmus_bilgileri;

  // Cheques.
  Table ofircek;
  Table nfircek;
  Table omuscek;
  Table nmuscek;

  // Personnel: masters, their links, then the details.
  Table oPERS_BLG;
  Table nPERS_BLG;
  DataSource doPERS_BLG;
  DataSource dnPERS_BLG;
  Table oPERS_ALT;
  Table oPERS_ARS;
  Table nPERS_ALT;
  Table nPERS_ARS;

  // The ten modules of a company, in the order they are transferred.
  static const ModuleTables kModules[10];

  // The ten module tables of a legacy company and the ten of a target
  // company, in transfer order, and all twenty in the order a company's
  // handles are opened (personnel masters before their details).
  std::vector<Table*> LegacyModuleTables();
  std::vector<Table*> TargetModuleTables();
  std::vector<Table*> ModuleTablesInOpenOrder();
};

// A company's counter table and the statement whose one value it is set to.
// The cash book's is set after the cash book, the other three after the
// cheques; the checks before the first write look at all four.
struct CounterStep {
  const char* table;
  const char* statement;
};
inline constexpr CounterStep kCounterSteps[4] = {
    {"ref_Lumom.DB", "Select max(SN) AS MXX FROM Lumom"},
    {"ref_banka.DB", "Select max(REC_ID) AS MXX FROM banka"},
    {"ref_firma_cek.DB", "Select max(OTO_SN) AS MXX FROM firma_cek"},
    {"ref_musteri_cek.DB", "Select max(OTO_SN) AS MXX FROM musteri_cek"},
};

// The statement qTest runs, fixed for the life of the program.
inline constexpr const char* kPersonnelColumnsStatement = "select * from PERSONEL_BILGI";

}  // namespace lumo
