// Company cheques and customer cheques.
#include <algorithm>
#include <string>

#include "migration/transfers/transfers.h"
#include "tables/format/codepage.h"

namespace lumo {
namespace {

// Returns whether the legacy date was blank (written as 30.12.1899).
bool CopyDate(Table& from, Table& to, const char* name) {
  const Field& legacy = from.FieldByName(name);
  to.FieldByName(name).SetAsDateTime(legacy.AsDateTime());
  return legacy.IsNull();
}

// Returns whether the legacy amount was blank (written as 0).
bool CopyAmount(Table& from, Table& to) {
  const Field& legacy = from.FieldByName("CEK_TUTARI");
  to.FieldByName("CEK_TUTARI").SetAsFloat(legacy.AsFloat());
  return legacy.IsNull();
}

// What the rules of the three changing fields did to one cheque.
struct ChequeChanges {
  bool blank_date = false;
  bool blank_amount = false;
  bool memo_cut_at_nul = false;
  bool memo_cut_at_length = false;
  bool currency_renamed = false;
  bool module_id_rounded = false;
  bool text_substituted = false;  // by the memo's conversion or the handles'

  void Record(ModuleRecorder& record, int32_t oto_sn) const {
    auto key = [&] { return KeyText(oto_sn); };
    if (blank_date) record.Changed(Change::kBlankDate, key);
    if (blank_amount) record.Changed(Change::kBlankAmount, key);
    if (memo_cut_at_nul) record.Changed(Change::kMemoCutAtNul, key);
    if (memo_cut_at_length) record.Changed(Change::kMemoCutAtLength, key);
    if (currency_renamed) record.Changed(Change::kCurrencyRenamed, key);
    if (module_id_rounded) record.Changed(Change::kModuleIdRounded, key);
    if (text_substituted) record.Changed(Change::kTextSubstituted, key);
  }
};

// The description is a memo in the legacy table and a String(200) in the
// target one. The memo is read as the user interface sees it and turned back
// into the code page's bytes, which gives its bytes unchanged (a memo of an
// OEM table: its text in the ANSI code page, a character that lacks there
// as '?'); the target field keeps what comes before a NUL byte, at most 200
// bytes of it, line breaks included.
void CopyDescription(Table& from, Table& to, ChequeChanges& changes) {
  bool substituted = false;
  const std::string memo =
      Utf16ToAnsi(from.FieldByName("ACIKLAMA").AsString(), SystemAnsiCodePage(), &substituted);
  changes.text_substituted = changes.text_substituted || substituted;
  Field& target = to.FieldByName("ACIKLAMA");
  target.SetAsAnsiString(memo);
  const size_t kept = static_cast<size_t>(target.Size());
  const size_t nul = memo.find('\0');
  changes.memo_cut_at_nul = nul < kept;
  changes.memo_cut_at_length = !changes.memo_cut_at_nul && std::min(nul, memo.size()) > kept;
}

void CopyCurrency(Table& from, Table& to, ChequeChanges& changes) {
  const std::string code = from.FieldByName("PARATURU").AsAnsiString();
  to.FieldByName("PARATURU").SetAsAnsiString(TargetCurrencyCode(code));
  changes.currency_renamed = TargetCurrencyCode(code) != code;
}

// MODUL_ID is a Float in the legacy table and an Integer in the target one:
// rounded half to even when read. A blank number is not written; one beyond
// 32 bits, or rounded to -2147483648, cannot be (WriteRowFields names it).
void CopyModuleId(Table& from, Table& to, ChequeChanges& changes) {
  const Field& legacy = from.FieldByName("MODUL_ID");
  if (legacy.IsNull()) return;
  const int32_t rounded = legacy.AsInteger();
  to.FieldByName("MODUL_ID").SetAsInteger(rounded);
  changes.module_id_rounded = legacy.AsFloat() != rounded;
}

}  // namespace

void TransferCompanyCheques(Table& ofircek, Table& nfircek, ModuleRecorder& record) {
  while (!ofircek.Eof()) {
    record.Read();
    const TextSubstitutions substitutions(ofircek, nfircek);
    ChequeChanges changes;
    nfircek.Append();
    const int32_t oto_sn = ofircek.FieldByName("OTO_SN").AsInteger();
    WriteRowFields(
        ofircek, nfircek, record, [&] { return KeyText(oto_sn); },
        [&] {
          nfircek.FieldByName("OTO_SN").SetAsInteger(oto_sn);
          changes.blank_date = CopyDate(ofircek, nfircek, "VADE_TARIHI");
          changes.blank_date = CopyDate(ofircek, nfircek, "KAYIT_TARIHI") || changes.blank_date;
          changes.blank_amount = CopyAmount(ofircek, nfircek);
          for (const char* name : {"BANKA_ADI", "BANKA_SUBESI", "HESAP_NUMARASI", "CEK_NUMARASI",
                                   "CEKI_ALAN", "CEK_DURUMU"}) {
            CopyText(ofircek, nfircek, name);
          }
          CopyDescription(ofircek, nfircek, changes);
          CopyCurrency(ofircek, nfircek, changes);
          CopyModuleId(ofircek, nfircek, changes);
          nfircek.FieldByName("DRM").SetAsBoolean(ofircek.FieldByName("DRM").AsBoolean());
        });
    nfircek.Post();
    record.Written();
    changes.text_substituted = changes.text_substituted || substitutions.InRow();
    changes.Record(record, oto_sn);
    ofircek.Next();
  }
}

void TransferCustomerCheques(Table& omuscek, Table& nmuscek, ModuleRecorder& record) {
  while (!omuscek.Eof()) {
    record.Read();
    const TextSubstitutions substitutions(omuscek, nmuscek);
    ChequeChanges changes;
    nmuscek.Append();
    const int32_t oto_sn = omuscek.FieldByName("OTO_SN").AsInteger();
    WriteRowFields(
        omuscek, nmuscek, record, [&] { return KeyText(oto_sn); },
        [&] {
          nmuscek.FieldByName("CEK_CIROLU")
              .SetAsBoolean(omuscek.FieldByName("CEK_CIROLU").AsBoolean());
          CopyText(omuscek, nmuscek, "CIRO_EDEN");
          changes.blank_date = CopyDate(omuscek, nmuscek, "VADE_TARIHI");
          changes.blank_date = CopyDate(omuscek, nmuscek, "KAYIT_TARIHI") || changes.blank_date;
          CopyText(omuscek, nmuscek, "KESIDECI");
          CopyText(omuscek, nmuscek, "CEK_TAKIP_NO");
          changes.blank_amount = CopyAmount(omuscek, nmuscek);
          for (const char* name : {"CEK_NUMARASI", "HESAPSAHIBI", "BANKASI", "SUBESI", "HESAPNO",
                                   "CEK_DURUM", "TAHSIL_BANKA", "TAHSIL_SUBE", "KIME_CIRO"}) {
            CopyText(omuscek, nmuscek, name);
          }
          CopyDescription(omuscek, nmuscek, changes);
          CopyCurrency(omuscek, nmuscek, changes);
          CopyModuleId(omuscek, nmuscek, changes);
          nmuscek.FieldByName("DRM").SetAsBoolean(omuscek.FieldByName("DRM").AsBoolean());
          // The record number goes last here, just before Post.
          nmuscek.FieldByName("OTO_SN").SetAsInteger(oto_sn);
        });
    nmuscek.Post();
    record.Written();
    changes.text_substituted = changes.text_substituted || substitutions.InRow();
    changes.Record(record, oto_sn);
    omuscek.Next();
  }
}

}  // namespace lumo
