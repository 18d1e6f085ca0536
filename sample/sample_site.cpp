/*
 * Builds made-up company data: legacy tables full of awkward values, plus the tables of a target
 * installation, either in memory or as files. GenerateCompanies drives the work with one random
 * source; for each company it calls a SiteSink in the order BeginCompany, tables, EndCompany, and
 * the sink keeps the tables or writes them. The makers of the legacy tables put fixed edge cases
 * first and random rows after them. As they share the random source, adding or removing one draw
 * changes the data that follows. Text is held as code page 1254 bytes until ToCodePage re-codes
 * it.
 */
#include "sample/sample_site.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "tables/format/codepage.h"
#include "tables/storage/error.h"

namespace lumo::sample {
namespace {

// Joins two pieces of text. (Written out because GCC 12 warns falsely about
// `"literal" + std::string` in optimised builds.)
std::string Cat(std::string_view a, std::string_view b) {
  std::string s(a);
  s.append(b);
  return s;
}

// The code page of the text in the cells as they are made. ToCodePage spells out the same number
// as its source, so the two have to change together.
constexpr int kTableCodePage = 1254;

// splitmix64: the same numbers on every platform and compiler, which the
// standard library's distributions do not promise.
class Random {
 public:
  // Any seed will do, 0 included: Next adds its constant to the state before it mixes the bits.
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // 0 .. n-1
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // For n of 0 or less this is true without a draw, because Below then answers 0 and leaves the
  // state alone.
  bool OneIn(int n) { return Below(n) == 0; }
  template <typename T>
  const T& Pick(const std::vector<T>& items) {
    // The list must not be empty: Below(0) answers 0, and element 0 would be read all the same.
    // The name lists here are fixed, and the list of personnel keys starts with two entries.
    return items[static_cast<size_t>(Below(static_cast<int>(items.size())))];
  }

 private:
  // Moves on with each draw. The table makers get the generator by reference, so they go on with
  // one sequence instead of starting their own.
  uint64_t state_;
};

// Turkish text written here in UTF-8, stored in code page 1254.
std::string T(std::string_view utf8) { return Utf8ToAnsi(utf8, kTableCodePage); }
// Text takes UTF-8 and converts it, while Bytes takes what is already in code page 1254, such as a
// result of T, Repeat or Digits. Passing such bytes to Text would convert them a second time.
Value Text(std::string_view utf8) { return Value::String(T(utf8)); }
Value Bytes(std::string bytes) { return Value::String(std::move(bytes)); }
Value Num(double v) { return Value::Number(v); }
Value Int(int64_t v) { return Value::Integer(v); }
Value Bool(bool v) { return Value::Logical(v); }
// An empty cell, which is not the same as a zero or an empty text. The tables use it to leave a
// field without a value.
const Value kBlank;

// A date as the day number the table stores (1 January of year 1 = 1).
Value Date(int year, int month, int day) {
  // Days from civil, proleptic Gregorian (Howard Hinnant's algorithm).
  year -= month <= 2;
  // January and February count with the year before, so that a leap day is the last day of its
  // year. An era is 400 years, or 146097 days. Date(2008, 1, 1) becomes year 2007: era 5, year of
  // era 7, day of year 306, day of era 2862. That is day 13879 since 1970, and 733042 as stored.
  const int era = (year >= 0 ? year : year - 399) / 400;
  const int yoe = year - era * 400;
  const int doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days_since_1970 = int64_t(era) * 146097 + doe - 719468;
  return Value::Integer(days_since_1970 + 719163);  // 1970-01-01 is day 719163
}

// Years 2004 to 2009. The day stops at 28, so that each month has it and no date needs checking.
Value RandomDate(Random& r) { return Date(2004 + r.Below(6), 1 + r.Below(12), 1 + r.Below(28)); }

// Amounts in kuruş precision.
double Amount(Random& r, int max_lira) { return (r.Below(max_lira * 100) + 1) / 100.0; }

// Text of exactly `n` bytes built from a Turkish phrase.
std::string Repeat(std::string_view utf8, size_t n) {
  // The phrase is converted before it is repeated, so `n` counts stored bytes and not UTF-8 bytes.
  // Code page 1254 has one byte for a character, so the cut splits none. The phrase must not be
  // empty, or the loop below would not end.
  const std::string unit = T(utf8);
  std::string s;
  while (s.size() < n) s += unit;
  // Cuts the last repetition. "ŞUBE " has 5 bytes; for 29 bytes the loop stops at 30 and one byte
  // goes.
  s.resize(n);
  return s;
}

// --- Layouts -----------------------------------------------------------------

FieldDesc A(std::string name, int size) {
  // The size is in bytes and must fit in 8 bits, so 255 is the limit; the longest field here has
  // 200.
  return {std::move(name), FieldType::kAlpha, static_cast<uint8_t>(size)};
}
// For the types whose size follows from the type alone. Whole numbers, automatic keys and dates
// take the 4 bytes of the default. Alpha and memo fields need a length of their own and are made
// by A and Memo.
FieldDesc F(std::string name, FieldType type) {
  uint8_t size = 4;
  switch (type) {
    case FieldType::kShort:
      size = 2;
      break;
    case FieldType::kNumber:
    case FieldType::kCurrency:
      size = 8;
      break;
    case FieldType::kLogical:
      size = 1;
      break;
    default:
      break;
  }
  return {std::move(name), type, size};
}
FieldDesc AutoInc(std::string name) { return F(std::move(name), FieldType::kAutoInc); }
FieldDesc Long(std::string name) { return F(std::move(name), FieldType::kLong); }
FieldDesc Number(std::string name) { return F(std::move(name), FieldType::kNumber); }
FieldDesc Money(std::string name) { return F(std::move(name), FieldType::kCurrency); }
FieldDesc DateField(std::string name) { return F(std::move(name), FieldType::kDate); }
FieldDesc Logical(std::string name) { return F(std::move(name), FieldType::kLogical); }
// The stored size is the leader plus 10, so a leader of 20 gives 30. The sum has to fit in a byte,
// which allows a leader of 245 at most.
FieldDesc Memo(std::string name, int leader) {
  return {std::move(name), FieldType::kMemo, static_cast<uint8_t>(leader + 10)};
}

SampleTable Layout(std::string file, std::vector<FieldDesc> fields, int key_fields = 0,
                   std::vector<IndexLayout> indexes = {}) {
  SampleTable t;
  t.file = std::move(file);
  t.layout.fields = std::move(fields);
  t.layout.key_fields = key_fields;
  t.layout.indexes = std::move(indexes);
  return t;
}

// The payment tables are read in ALT_NO order through this index.
std::vector<IndexLayout> AltNoIndex() { return {IndexLayout{"ALTNO", {"ALT_NO"}}}; }

// Thirteen columns that all shapes share, then the ones that differ. PersonRow appends its values
// in this same order, so a change to the tail here needs the same change there.
std::vector<FieldDesc> PersonnelFields(PersonnelColumns columns) {
  std::vector<FieldDesc> f = {
      AutoInc("SN"),           A("ADI_SOYADI", 100),    A("ADRESI", 100),
      A("EV_TELEFONU", 20),    A("CEP_TELEFONU", 20),   Number("ODENECEK_UCRET"),
      A("BASLAMA_TARIHI", 30), A("AYRILMA_TARIHI", 30), A("ACIKLAMA", 100),
      Logical("DURUM"),        A("UNVANI", 40),         Number("BORC"),
      Number("ALACAK")};
  switch (columns) {
    case PersonnelColumns::kBoth:
      f.push_back(A("TCNO", 15));
      f.push_back(A("SSK", 15));
      break;
    case PersonnelColumns::kOnlyTcno:
      f.push_back(A("TCNO", 15));
      break;
    case PersonnelColumns::kOnlySsk:
      f.push_back(A("SSK", 15));
      break;
    case PersonnelColumns::kNeither:
      break;
    // The columns of kBoth with one name in small letters, for readers that look up columns by
    // name.
    case PersonnelColumns::kLowerCaseTcno:
      f.push_back(A("tcno", 15));
      f.push_back(A("SSK", 15));
      break;
  }
  return f;
}

// The amount comes before the kind of payment here, and after it in ArchiveFields. The columns are
// otherwise the same, so a row made for one table does not fit the other.
std::vector<FieldDesc> PaymentFields() {
  return {AutoInc("SN"),       Number("ALT_NO"),   DateField("ODEME_TARIHI"), Number("ODENEN"),
          A("ODEME_TURU", 25), A("ACIKLAMA", 100), Logical("DURUM")};
}
std::vector<FieldDesc> ArchiveFields() {
  return {AutoInc("SN"),    Number("ALT_NO"),   DateField("ODEME_TARIHI"), A("ODEME_TURU", 25),
          Number("ODENEN"), A("ACIKLAMA", 100), Logical("DURUM")};
}

// --- Legacy company tables -----------------------------------------------------

// Raises a key by one, now and then by more: rows deleted in the legacy
// application leave gaps.
int64_t NextKey(Random& r, int64_t key) { return key + 1 + (r.OneIn(4) ? 1 + r.Below(3) : 0); }

// Converted once, at the first call, and shared by reference afterwards. The carry-over type is
// not among the twelve names; the tables that need it add it themselves.
const std::vector<std::string>& TypeNames() {
  static const std::vector<std::string> names = {
      T("SATIŞ"),    T("ALIŞ"),    T("KİRA"),  T("MAAŞ ÖDEMESİ"), T("ELEKTRİK"), T("SU"),
      T("DOĞALGAZ"), T("TELEFON"), T("VERGİ"), T("SİGORTA"),      T("TAHSİLAT"), T("AVANS")};
  return names;
}

SampleTable LegacyTypes(Random& r, int rows) {
  SampleTable t = Layout("Turler.DB", {A("TUR_ADI", 35), A("CINSI", 5)});
  const std::string devir = T("DEVİR");
  t.rows = {
      {Bytes(devir), Text("GELİR")},                            // the carry-over type: stays behind
      {Text("Devir"), Text("GELİR")},                           // other letter case
      {Text("DEVIR"), Text("GELİR")},                           // plain I
      {Bytes(devir + " "), Text("GİDER")},                      // trailing blank
      {Bytes(Cat(" ", devir)), Text("GİDER")},                  // leading blank
      {Bytes(Repeat("ÇEŞİTLİ GİDERLER ", 35)), Text("GİDER")},  // the full 35 bytes
      {kBlank, Text("GİDER")},
      {Text("BAĞIŞ"), kBlank},
  };
  for (int i = 0; i < rows; ++i) {
    const std::string& name = TypeNames()[static_cast<size_t>(i) % TypeNames().size()];
    // The first twelve rows take the plain names. From then on the row number is added, so a name
    // does not come twice: row 12 is the first name again, followed by " 12".
    t.rows.push_back(
        {Bytes(name + (i >= static_cast<int>(TypeNames().size()) ? Cat(" ", std::to_string(i))
                                                                 : std::string())),
         Text(r.OneIn(2) ? "GELİR" : "GİDER")});
  }
  return t;
}

SampleTable LegacyCashBook(Random& r, int rows) {
  SampleTable t =
      Layout("Lumom.DB",
             {AutoInc("SN"), DateField("TARIH"), A("TUR", 60), Number("GELIR_TL"),
              Number("GELUR_DM"), Number("GELIR_USD"), Number("GIDER_TL"), Number("GIDER_DM"),
              Number("GIDER_USD"), A("ACIKLAMA", 100), Number("SIRA_NO")},
             1);
  const std::string devir = T("DEVİR");
  // The last key given out. NextKey raises it by 1, or one time in four by 2 to 4, so keys rise
  // but have gaps.
  int64_t sn = 0;
  // Puts the key in front and the values in column order. `amounts` must hold six values, income
  // in TL, DM and USD, then the same for expenses; with any other number the note and the order
  // number would land in the wrong columns.
  auto add = [&](Value tarih, Value tur, std::vector<Value> amounts, Value aciklama, Value sira) {
    sn = NextKey(r, sn);
    std::vector<Value> row = {Int(sn), std::move(tarih), std::move(tur)};
    for (Value& v : amounts) row.push_back(std::move(v));
    row.push_back(std::move(aciklama));
    row.push_back(std::move(sira));
    t.rows.push_back(std::move(row));
  };
  // An amount, a zero and blanks in one row, so that a reader which takes a zero for a blank shows
  // up. The rows below get copies, as `add` takes its values by value.
  const std::vector<Value> income = {Num(1250.5), kBlank, kBlank, Num(0), kBlank, kBlank};
  add(Date(2008, 1, 1), Bytes(devir), income, Text("Önceki yıldan devir"), Num(1));
  add(Date(2008, 1, 2), Text("Devir"), income, Text("Küçük harfli devir"), Num(2));
  add(Date(2008, 1, 2), Text("DEVIR"), income, Text("Noktasız I ile devir"), Num(3));
  add(Date(2008, 1, 3), Bytes(devir + " "), income, Text("Sonunda boşluk"), Num(4));
  // Income and expense in the same row, in all the currencies, with a negative amount and a zero.
  // The note fills its 100 bytes.
  add(Date(2008, 1, 4), Text("SATIŞ"), {Num(99.99), Num(10), Num(20.25), Num(-5), Num(0), Num(1e6)},
      Bytes(Repeat("Açıklama çok uzun bir metin; ", 100)), Num(12));
  // A row with nothing but its key.
  add(kBlank, kBlank, {kBlank, kBlank, kBlank, kBlank, kBlank, kBlank}, kBlank, kBlank);
  add(Date(2008, 2, 1), Bytes(Repeat("ÖZEL TÜR ADI UZUN ", 60)), income, Text("Altmış baytlık tür"),
      Num(12.25));
  // SIRA_NO is a number here but 20 bytes of text in the target's layout. These values are hard to
  // write as text: very small, very large, negative, zero, and one with more digits than a double
  // can hold.
  for (double sira :
       {0.0001, 1e15, 1.5e-7, -7.5, 123456789.123456789, 0.0, 1234567890123456789.0}) {
    add(RandomDate(r), Text("KİRA"), {kBlank, kBlank, kBlank, Num(Amount(r, 5000)), kBlank, kBlank},
        Text("Sıra numarası sınaması"), Num(sira));
  }
  // The carry-over type as an expense, where the rows above have it as income: the fourth amount
  // is GIDER_TL.
  add(Date(2008, 12, 31), Bytes(devir), {kBlank, kBlank, kBlank, Num(10), kBlank, kBlank},
      Text("Yıl sonu devri"), kBlank);
  for (int i = 0; i < rows; ++i) {
    const bool is_income = r.OneIn(2);
    std::vector<Value> amounts(6);
    const int currency = r.OneIn(5) ? 1 + r.Below(2) : 0;
    // Income starts at 0 and expenses at 3, and the currency adds 0 to 2. An expense in the third
    // currency goes to 3 + 2 = 5, which is GIDER_USD. Four rows in five stay with the first
    // currency.
    amounts[static_cast<size_t>((is_income ? 0 : 3) + currency)] = Num(Amount(r, 20000));
    // About a third of the amounts left blank become 0, so that both ways of saying "nothing"
    // occur. The amount just set is not blank and keeps its value.
    for (Value& v : amounts)
      if (v.is_blank() && r.OneIn(3)) v = Num(0);
    add(RandomDate(r), r.OneIn(12) ? Bytes(devir) : Bytes(r.Pick(TypeNames())), std::move(amounts),
        r.OneIn(6) ? kBlank : Text("Günlük kasa hareketi"),
        r.OneIn(8) ? kBlank : Num(static_cast<double>(i + 100)));
  }
  return t;
}

const std::vector<std::string>& BankNames() {
  static const std::vector<std::string> names = {T("TÜRKİYE İŞ BANKASI"),
                                                 T("T.C. ZİRAAT BANKASI"),
                                                 T("YAPI VE KREDİ BANKASI"),
                                                 T("TÜRKİYE GARANTİ BANKASI"),
                                                 T("AKBANK"),
                                                 T("HALKBANK"),
                                                 T("VAKIFBANK"),
                                                 T("TÜRK EKONOMİ BANKASI")};
  return names;
}
const std::vector<std::string>& BranchNames() {
  static const std::vector<std::string> names = {T("KIZILAY"),  T("ÇANKAYA"), T("KARŞIYAKA"),
                                                 T("BEŞİKTAŞ"), T("ŞİŞLİ"),   T("ÜSKÜDAR"),
                                                 T("BORNOVA"),  T("NİLÜFER")};
  return names;
}
// Numbers of accounts, cheques and telephones are text: a leading zero has to stay, and up to 30
// digits would not fit in an integer. Each digit costs one draw.
std::string Digits(Random& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.Below(10));
  return s;
}

SampleTable LegacyBankDefinitions(Random& r, int rows) {
  SampleTable t = Layout("Firma_Banka_Bilgileri.db",
                         {A("BANKA_ADI", 40), A("SUBE_ADI", 40), A("HESAP_NUMARASI", 30)});
  // Bank and branch have 40 bytes here but 30 in the target's layout. The lengths lie on both
  // sides of that limit: 35 and 35, 30 and 31, 40 and 29. The last row is blank throughout.
  t.rows = {
      {Bytes(Repeat("TÜRKİYE CUMHURİYETİ ZİRAAT BANKASI ", 35)),
       Bytes(Repeat("ANKARA KIZILAY ŞUBESİ ", 35)), Bytes(Digits(r, 16))},
      {Bytes(Repeat("TÜRKİYE VAKIFLAR BANKASI T.A.O. ", 30)), Bytes(Repeat("İZMİR ALSANCAK ", 31)),
       Bytes(Digits(r, 30))},
      {Bytes(Repeat("TÜRKİYE HALK BANKASI ANONİM ŞİRKETİ ", 40)), Bytes(Repeat("ŞUBE ", 29)),
       kBlank},
      {kBlank, kBlank, kBlank},
  };
  for (int i = 0; i < rows; ++i) {
    // Account numbers of 10 to 19 digits, and about one in seven left out.
    t.rows.push_back({Bytes(r.Pick(BankNames())), Bytes(r.Pick(BranchNames())),
                      r.OneIn(7) ? kBlank : Bytes(Digits(r, 10 + r.Below(10)))});
  }
  return t;
}

SampleTable LegacyBankMovements(Random& r, int rows) {
  SampleTable t = Layout(
      "banka.DB",
      {AutoInc("REC_ID"), DateField("TARIH"), A("ISL_NO", 20), A("FIS_NO", 20), A("BANKA", 40),
       Number("GIRIS"), Number("GTIP"), Number("CIKIS"), Number("CTIP"), A("ACIKLAMA", 100)},
      1);
  int64_t id = 0;
  // Fills in the key, a date and two document numbers by itself. `amounts` must hold four values
  // in the order GIRIS, GTIP, CIKIS, CTIP, or the note would move to another column.
  auto add = [&](std::vector<Value> amounts, Value banka, Value aciklama) {
    id = NextKey(r, id);
    std::vector<Value> row = {Int(id), RandomDate(r), Bytes(Cat("I", Digits(r, 6))),
                              Bytes(Cat("F", Digits(r, 5))), std::move(banka)};
    for (Value& v : amounts) row.push_back(std::move(v));
    row.push_back(std::move(aciklama));
    t.rows.push_back(std::move(row));
  };
  // GIRIS GTIP CIKIS CTIP
  add({kBlank, Num(3), kBlank, kBlank}, Text("AKBANK"), Text("Giriş boş, tipi dolu"));
  add({Num(0), Num(2), kBlank, kBlank}, Text("AKBANK"), Text("Sıfır giriş"));
  add({Num(1500.75), kBlank, kBlank, kBlank}, Text("AKBANK"), Text("Tipsiz giriş"));
  // Money in and money out in one row, each with its type. A reader cannot take for granted that a
  // movement has a single direction.
  add({Num(200), Num(1), Num(150.5), Num(2)}, Text("HALKBANK"), Text("Giriş ve çıkış"));
  add({kBlank, kBlank, kBlank, kBlank}, Text("HALKBANK"), Text("Tutarsız hareket"));
  // Money out without a type or a note, and a bank name that fills its 40 bytes.
  add({kBlank, kBlank, Num(99.9), kBlank}, Bytes(Repeat("TÜRKİYE CUMHURİYETİ ZİRAAT BANKASI ", 40)),
      kBlank);
  // Goes around `add`, which would fill in a date and document numbers: here only the key is set.
  // `id` is assigned as well, so that the random rows go on after this key.
  t.rows.push_back({Int(id = NextKey(r, id)), kBlank, kBlank, kBlank, kBlank, kBlank, kBlank,
                    kBlank, kBlank, kBlank});
  for (int i = 0; i < rows; ++i) {
    std::vector<Value> amounts(4);
    const bool in = r.OneIn(2);
    // Money in uses places 0 and 1, money out 2 and 3, for the amount and its type. The other pair
    // stays blank, as a new Value is.
    amounts[in ? 0 : 2] = Num(Amount(r, 50000));
    amounts[in ? 1 : 3] = Num(1 + r.Below(4));
    add(std::move(amounts), Bytes(r.Pick(BankNames())),
        r.OneIn(5) ? kBlank : Text(in ? "Hesaba yatan" : "Hesaptan çekilen"));
  }
  return t;
}

const std::vector<std::string>& PersonNames() {
  static const std::vector<std::string> names = {
      T("Ahmet Yılmaz"),   T("Ayşe Kaya"),   T("Mehmet Öztürk"), T("Fatma Çelik"),
      T("Mustafa Şahin"),  T("Emine Doğan"), T("Hüseyin Aydın"), T("Zeynep Güneş"),
      T("İbrahim Arslan"), T("Şükrü Işık"),  T("Gülşen Ünal"),   T("Çağrı Erdoğan")};
  return names;
}

SampleTable LegacyCustomerBankDetails(Random& r, int rows) {
  // The file name is spelled differently from the one in TargetCompanyTemplates, so the two tables
  // cannot be paired by looking for equal names. The table has no key.
  SampleTable t = Layout("museri_bilgileri.db", {A("ADI_SOYADI", 40), A("BANKA_ADI", 30),
                                                 A("SUBESI", 30), A("HESAP_NO", 30)});
  // A row without the person, a row with nothing but the person, and one that fills all four
  // fields to their last byte.
  t.rows = {
      {kBlank, Text("AKBANK"), Text("KIZILAY"), Bytes(Digits(r, 12))},
      {Text("Boş Banka"), kBlank, kBlank, kBlank},
      {Bytes(Repeat("Uzun Müşteri Adı Soyadı ", 40)), Bytes(Repeat("BANKA ", 30)),
       Bytes(Repeat("ŞUBE ", 30)), Bytes(Digits(r, 30))},
  };
  for (int i = 0; i < rows; ++i) {
    // BANKA_ADI has 30 bytes here, where the other legacy tables give a bank name 40. The cut
    // keeps a name within the field; the longest in the list now has 23 bytes, so it takes nothing
    // away yet.
    t.rows.push_back({Bytes(r.Pick(PersonNames())), Bytes(r.Pick(BankNames()).substr(0, 30)),
                      Bytes(r.Pick(BranchNames())), Bytes(Digits(r, 8 + r.Below(12)))});
  }
  return t;
}

// Descriptions of cheques: a memo in the legacy tables.
std::vector<Value> ChequeDescriptions(Random& r) {
  // Put together in pieces, because a literal passed as a string_view ends at its first NUL and
  // the second half would be lost. The cell holds a NUL in the middle with text after it.
  std::string with_nul = T("Önce bu");
  with_nul += '\0';
  with_nul += T(" sonra gizli kısım");
  // Eight descriptions. The cheque tables draw from them with Below(8), so removing one here means
  // changing that number too. The target keeps ACIKLAMA as 200 bytes of text: the text of 200 just
  // fits, those of 201 and 250 do not.
  return {
      Text("Birinci satır\r\nİkinci satır\r\nÜçüncü"),
      // The bytes 1254 gives no character: Windows reads and writes them
      // as U+0081, U+008D, ..., so they reach the target unchanged.
      Bytes(T("Yalnız LF ile\nayrılmış ") + "\x81\x8D\x8E\x8F\x90\x9D\x9E"),
      Bytes(Repeat("Çek açıklaması uzun mu uzun; ", 250)),
      Bytes(Repeat("Tam iki yüz bayt ", 200)),
      Bytes(Repeat("İki yüz bir bayt ", 201)),
      Bytes(with_nul),
      kBlank,
      Text(Cat("Kısa not ", Digits(r, 3))),
  };
}

// The same code in different letter case and with a trailing blank, next to other currencies and a
// blank. PARATURU has 4 bytes, which "YTL " fills.
const std::vector<Value>& CurrencyCases() {
  static const std::vector<Value> codes = {Text("YTL"), Text("ytl"), Text("TL"),  Text("YTL "),
                                           Text("Ytl"), Text("USD"), Text("EUR"), kBlank};
  return codes;
}
// MODUL_ID is a floating number in the legacy tables and a whole one in the target's. 12.5 and
// 13.5 together tell the ways of rounding apart: halves to even give 12 and 14, halves up give 13
// and 14. 2147483647 is the largest signed 32-bit value.
const std::vector<Value>& ModuleIdCases() {
  static const std::vector<Value> ids = {Num(12),   Num(12.5), Num(13.5), Num(12.7),
                                         Num(-2.5), Num(0.5),  kBlank,    Num(2147483647)};
  return ids;
}

SampleTable LegacyCompanyCheques(Random& r, int rows) {
  SampleTable t = Layout(
      "firma_cek.DB",
      {AutoInc("OTO_SN"), DateField("VADE_TARIHI"), DateField("KAYIT_TARIHI"), Money("CEK_TUTARI"),
       A("BANKA_ADI", 40), A("BANKA_SUBESI", 40), A("HESAP_NUMARASI", 30), A("CEK_NUMARASI", 30),
       A("CEKI_ALAN", 40), A("CEK_DURUMU", 15), Memo("ACIKLAMA", 20), A("PARATURU", 4),
       Number("MODUL_ID"), Logical("DRM")},
      1);
  // Made once for the table, so the random digits in the last description are the same in each row
  // that uses it.
  const std::vector<Value> descriptions = ChequeDescriptions(r);
  // As many fixed rows as the longest of the three lists has entries, at present 8 for each of
  // them. A list that is shorter would start again through the `%` below, so no case is left out
  // when one of them grows.
  const size_t cases =
      std::max({descriptions.size(), CurrencyCases().size(), ModuleIdCases().size()});
  int64_t id = 0;
  for (size_t i = 0; i < cases + static_cast<size_t>(rows); ++i) {
    const bool fixed = i < cases;
    id = NextKey(r, id);
    // Each fixed row from 1 to 6 blanks one other field: due date, entry date, amount, branch,
    // receiver, DRM. A blank that goes wrong can thus be traced to one column. The items between
    // the braces are evaluated from left to right, so the draws follow the column order.
    t.rows.push_back({
        Int(id),
        fixed && i == 1 ? kBlank : RandomDate(r),
        fixed && i == 2 ? kBlank : RandomDate(r),
        fixed && i == 3 ? kBlank : Num(Amount(r, 100000)),
        Bytes(r.Pick(BankNames())),
        fixed && i == 4 ? kBlank : Bytes(r.Pick(BranchNames())),
        Bytes(Digits(r, 12)),
        Bytes(Digits(r, 7)),
        fixed && i == 5 ? kBlank : Bytes(r.Pick(PersonNames())),
        Text(r.OneIn(2) ? "PORTFÖYDE" : "ÖDENDİ"),
        fixed ? descriptions[i % descriptions.size()]
              : descriptions[static_cast<size_t>(r.Below(8))],
        fixed ? CurrencyCases()[i % CurrencyCases().size()]
              : (r.OneIn(3) ? Text("YTL") : Text("TL")),
        fixed ? ModuleIdCases()[i % ModuleIdCases().size()]
              : (r.OneIn(4) ? kBlank : Num(r.Below(400) / 2.0)),
        fixed && i == 6 ? kBlank : Bool(r.OneIn(2)),
    });
  }
  return t;
}

SampleTable LegacyCustomerCheques(Random& r, int rows) {
  SampleTable t = Layout(
      "museri_cek.DB", {AutoInc("OTO_SN"),        Logical("CEK_CIROLU"),     A("CIRO_EDEN", 40),
                        DateField("VADE_TARIHI"), DateField("KAYIT_TARIHI"), A("KESIDECI", 40),
                        A("CEK_TAKIP_NO", 15),    Money("CEK_TUTARI"),       A("CEK_NUMARASI", 30),
                        A("HESAPSAHIBI", 40),     A("BANKASI", 30),          A("SUBESI", 30),
                        A("HESAPNO", 30),         A("CEK_DURUM", 20),        A("TAHSIL_BANKA", 30),
                        A("TAHSIL_SUBE", 30),     A("KIME_CIRO", 40),        Memo("ACIKLAMA", 20),
                        A("PARATURU", 4),         Number("MODUL_ID"),        Logical("DRM")},
      1);
  const std::vector<Value> descriptions = ChequeDescriptions(r);
  const size_t cases =
      std::max({descriptions.size(), CurrencyCases().size(), ModuleIdCases().size()});
  int64_t id = 2;  // the first cheques of this table were deleted
  for (size_t i = 0; i < cases + static_cast<size_t>(rows); ++i) {
    const bool fixed = i < cases;
    // Drawn once for the row, because three columns must agree on it: the flag, who endorsed the
    // cheque and to whom. In fixed row 0 the flag is blank while the two names still follow this
    // draw.
    const bool endorsed = r.OneIn(3);
    id = NextKey(r, id);
    // As in the company's cheques, each fixed row blanks one field, here for rows 0 to 6. The
    // currency list is shifted by 3 and the module list by 5, so the cases meet in other pairs:
    // row 0 has "YTL " with 0.5, where the company's table has "YTL" with 12.
    t.rows.push_back({
        Int(id),
        fixed && i == 0 ? kBlank : Bool(endorsed),
        endorsed ? Bytes(r.Pick(PersonNames())) : kBlank,
        fixed && i == 1 ? kBlank : RandomDate(r),
        fixed && i == 2 ? kBlank : RandomDate(r),
        Bytes(r.Pick(PersonNames())),
        fixed && i == 3 ? kBlank : Bytes(Cat("T", Digits(r, 6))),
        fixed && i == 4 ? kBlank : Num(Amount(r, 80000)),
        Bytes(Digits(r, 7)),
        Bytes(r.Pick(PersonNames())),
        Bytes(r.Pick(BankNames()).substr(0, 30)),
        Bytes(r.Pick(BranchNames())),
        fixed && i == 5 ? kBlank : Bytes(Digits(r, 14)),
        Text(r.OneIn(2) ? "TAHSİLDE" : "PORTFÖYDE"),
        r.OneIn(2) ? kBlank : Bytes(r.Pick(BankNames()).substr(0, 30)),
        r.OneIn(2) ? kBlank : Bytes(r.Pick(BranchNames())),
        endorsed ? Bytes(r.Pick(PersonNames())) : kBlank,
        fixed ? descriptions[i % descriptions.size()]
              : descriptions[static_cast<size_t>(r.Below(8))],
        fixed ? CurrencyCases()[(i + 3) % CurrencyCases().size()]
              : (r.OneIn(3) ? Text("YTL") : Text("TL")),
        fixed ? ModuleIdCases()[(i + 5) % ModuleIdCases().size()]
              : (r.OneIn(4) ? kBlank : Num(r.Below(400) / 2.0)),
        fixed && i == 6 ? kBlank : Bool(r.OneIn(2)),
    });
  }
  return t;
}

// The personnel record with its columns; `tc` and `ssk` are left out where
// the table lacks them.
std::vector<Value> PersonRow(PersonnelColumns columns, std::vector<Value> common, Value tc,
                             Value ssk) {
  // Appends the values in the order in which PersonnelFields appends the columns. The spelling of
  // a column name does not matter to the row, so kLowerCaseTcno goes with kBoth.
  switch (columns) {
    case PersonnelColumns::kBoth:
    case PersonnelColumns::kLowerCaseTcno:
      common.push_back(std::move(tc));
      common.push_back(std::move(ssk));
      break;
    case PersonnelColumns::kOnlyTcno:
      common.push_back(std::move(tc));
      break;
    case PersonnelColumns::kOnlySsk:
      common.push_back(std::move(ssk));
      break;
    case PersonnelColumns::kNeither:
      break;
  }
  return common;
}

// Makes three tables that belong together: ALT_NO in payments and archive refers to SN in the
// personnel table. The people come first, because the random detail rows pick their person from
// the keys collected there.
void AddPersonnel(Random& r, int rows, int payment_rows, PersonnelColumns columns,
                  const std::function<void(SampleTable)>& emit) {
  SampleTable people = Layout("PERSONEL_BILGI.DB", PersonnelFields(columns), 1);
  SampleTable payments = Layout("PERSONEL_ALT.DB", PaymentFields(), 1, AltNoIndex());
  SampleTable archive = Layout("personel_arsiv.DB", ArchiveFields(), 1, AltNoIndex());

  // Keys 3, 7 and 12 first: 3 has payments and archive rows, 7 has none, 12
  // is blank in every field and has payments only.
  people.rows.push_back(
      PersonRow(columns,
                {Int(3), Text("Ahmet Yılmaz"), Text("Atatürk Cad. No:5\r\nÇankaya/ANKARA"),
                 Text("0312 444 55 66"), Text("0532 111 22 33"), Num(1250.75), Text("01.02.2005"),
                 kBlank, Text("Muhasebe"), Bool(true), Text("MUHASEBECİ"), Num(100), Num(0)},
                Text("12345678901"), Text("1234567890123")));
  // Start and leaving dates are text columns, so they hold whatever was typed: one date with dots,
  // one with dashes, and a word in place of a date.
  people.rows.push_back(
      PersonRow(columns,
                {Int(7), Text("Şükrü Işık"), Text("İnönü Sok. 3"), kBlank, Text("0533 000 00 00"),
                 Num(900), Text("2006-03-15"), Text("bilinmiyor"), kBlank, Bool(false),
                 Text("ŞOFÖR"), Num(0), Num(50.5)},
                Text("98765432109"), kBlank));
  people.rows.push_back(PersonRow(columns,
                                  {Int(12), kBlank, kBlank, kBlank, kBlank, kBlank, kBlank, kBlank,
                                   kBlank, kBlank, kBlank, kBlank, kBlank},
                                  kBlank, kBlank));
  std::vector<int64_t> keys = {3, 12};  // who gets payments
  // Random people start above 12. The keys 5 and 8 used in the detail rows therefore stay without
  // a person, however many rows are asked for.
  int64_t sn = 12;
  for (int i = 0; i < rows; ++i) {
    sn = NextKey(r, sn);
    people.rows.push_back(PersonRow(
        columns,
        {Int(sn), Bytes(r.Pick(PersonNames())),
         Text(Cat("Cumhuriyet Mah. No:", std::to_string(i + 1))), Bytes(Cat("0212 ", Digits(r, 7))),
         Bytes(Cat("05", Digits(r, 9))), Num(Amount(r, 3000)),
         Text(Cat("01.0", std::to_string(1 + r.Below(9))) + ".2007"),
         r.OneIn(4) ? Text("31.12.2008") : kBlank, Text("Sigortalı çalışan"), Bool(!r.OneIn(5)),
         Text(r.OneIn(2) ? "TEZGAHTAR" : "KASİYER"), Num(Amount(r, 500)), Num(0)},
        Bytes(Digits(r, 11)), r.OneIn(3) ? kBlank : Bytes(Digits(r, 13))));
    if (i % 4 != 3) keys.push_back(sn);  // every fourth person has no payments
  }

  // Detail rows, deliberately not grouped by person: the "ALTNO" index puts
  // them in order. ALT_NO 5, 8 and 99 match no person, a blank one nobody.
  int64_t pay_sn = 0;
  // Takes its values in the column order of PaymentFields, amount before kind. `archived` further
  // down has these two the other way round, like its table.
  auto payment = [&](Value alt_no, Value date, Value amount, Value kind, Value note, Value done) {
    pay_sn = NextKey(r, pay_sn);
    payments.rows.push_back({Int(pay_sn), std::move(alt_no), std::move(date), std::move(amount),
                             std::move(kind), std::move(note), std::move(done)});
  };
  payment(Num(3), Date(2008, 1, 31), Num(1250.75), Text("MAAŞ"), Text("Ocak maaşı"), Bool(true));
  // Only the key and the person are set, for the person whose own record is blank too.
  payment(Num(12), kBlank, kBlank, kBlank, kBlank, kBlank);
  payment(Num(5), Date(2008, 1, 31), Num(700), Text("MAAŞ"), Text("Sahipsiz ödeme"), Bool(true));
  payment(Num(3), Date(2008, 2, 15), Num(200), Text("AVANS"), Text("Şubat avansı"), Bool(false));
  payment(kBlank, Date(2008, 2, 20), Num(1), Text("HATALI"), Text("Kişisiz satır"), Bool(false));
  // An amount of zero, with the kind filling its 25 bytes and the note its 100.
  payment(Num(12), Date(2008, 2, 28), Num(0), Bytes(Repeat("PRİM ÖDEMESİ ", 25)),
          Bytes(Repeat("Uzun açıklama ", 100)), Bool(true));
  payment(Num(99), Date(2008, 3, 1), Num(50), Text("MAAŞ"), Text("Silinmiş personel"), Bool(true));
  for (int i = 0; i < payment_rows; ++i) {
    payment(Num(static_cast<double>(r.Pick(keys))), RandomDate(r), Num(Amount(r, 3000)),
            Text(r.OneIn(3) ? "AVANS" : "MAAŞ"), r.OneIn(4) ? kBlank : Text("Aylık ödeme"),
            Bool(r.OneIn(2)));
  }

  // The archive numbers its own rows from the start, so the same SN can occur in both tables for
  // different payments.
  int64_t arc_sn = 0;
  auto archived = [&](Value alt_no, Value date, Value kind, Value amount, Value note, Value done) {
    arc_sn = NextKey(r, arc_sn);
    archive.rows.push_back({Int(arc_sn), std::move(alt_no), std::move(date), std::move(kind),
                            std::move(amount), std::move(note), std::move(done)});
  };
  archived(Num(3), Date(2007, 12, 31), Text("MAAŞ"), Num(1100), Text("Aralık 2007"), Bool(true));
  archived(Num(8), Date(2007, 11, 30), Text("MAAŞ"), Num(800), Text("Sahipsiz arşiv"), Bool(true));
  archived(Num(3), kBlank, kBlank, kBlank, kBlank, kBlank);
  for (int i = 0; i < payment_rows; ++i) {
    int64_t who = r.Pick(keys);
    if (who == 12) who = 3;  // 12 has payments but no archive rows
    archived(Num(static_cast<double>(who)), RandomDate(r), Text("MAAŞ"), Num(Amount(r, 3000)),
             Text("Eski dönem"), Bool(true));
  }

  // Nothing is handed over before this point, so all three tables are in memory at once. The
  // lambdas above refer to the tables and must not be called after the moves.
  emit(std::move(people));
  emit(std::move(payments));
  emit(std::move(archive));
}

// The ordinary rows of each legacy table, on top of its fixed cases.
struct RowCounts {
  // `other` serves the types, the bank definitions and the customers' bank details. `cheques`
  // counts for each of the two cheque tables, and `payments` for the payments and again for the
  // archive.
  int other, cash_book, bank_movements, cheques, personnel, payments;
};

RowCounts CountsOf(const SiteOptions& o) {
  // A negative count means "as many as `rows`", while 0 means none. With `rows` at 50, -1 gives 50
  // and 0 gives 0. The outer max catches a negative `rows` as well.
  auto count = [&](int n) { return std::max(0, n < 0 ? o.rows : n); };
  return {count(o.rows),        count(o.cash_book_rows), count(o.bank_movement_rows),
          count(o.cheque_rows), count(o.personnel_rows), count(o.payment_rows)};
}

// Hands every table of a legacy company to `emit` as soon as it is made, so
// that a writer need not hold the company.
void LegacyCompanyTables(Random& r, const RowCounts& n, bool with_cash_book,
                         PersonnelColumns columns, const std::function<void(SampleTable)>& emit) {
  emit(LegacyTypes(r, n.other));
  // Made even when it is not wanted, so that its draws take place. The tables after it then come
  // out the same with and without a cash book.
  SampleTable cash_book = LegacyCashBook(r, n.cash_book);
  if (with_cash_book) emit(std::move(cash_book));
  emit(LegacyBankDefinitions(r, n.other));
  emit(LegacyBankMovements(r, n.bank_movements));
  emit(LegacyCustomerBankDetails(r, n.other));
  emit(LegacyCompanyCheques(r, n.cheques));
  emit(LegacyCustomerCheques(r, n.cheques));
  AddPersonnel(r, n.personnel, n.payments, columns, emit);
}

std::vector<SampleTable> LegacyCompanyTables(Random& r, const RowCounts& n, bool with_cash_book,
                                             PersonnelColumns columns) {
  // The same tables gathered in a list, for callers that want the whole company at once.
  std::vector<SampleTable> tables;
  LegacyCompanyTables(r, n, with_cash_book, columns,
                      [&](SampleTable t) { tables.push_back(std::move(t)); });
  return tables;
}

// The names serve both as entries in the company list and, through CompanyDirectory, as directory
// names. A new one must therefore be allowed as a file name.
const std::vector<std::string>& CompanyNames() {
  static const std::vector<std::string> names = {
      T("MERKEZ"),        T("ŞUBE İZMİR"),    T("ÇAĞLAR GIDA LTD"), T("ÖZGÜR İNŞAAT"),
      T("GÜNEŞ TİCARET"), T("IŞIK ECZANESİ"), T("DOĞU PAZARLAMA"),  T("YILDIZ OTOMOTİV")};
  return names;
}

// --- Target installation -------------------------------------------------------

SampleTable Counter(std::string file, std::vector<std::vector<Value>> rows) {
  // One whole-number field without a key. The callers pass one row with the value, or no row for a
  // counter that was never set.
  SampleTable t = Layout(std::move(file), {Long("REC_ID")});
  t.rows = std::move(rows);
  return t;
}

// Draws nothing at random, so it is the same for all options. Only the forms and the one counter
// have rows; the others are made empty.
std::vector<SampleTable> SystemTables() {
  std::vector<SampleTable> tables;
  tables.push_back(Layout("Kblg.DB", {A("KOD", 10), A("AD", 30)}));
  tables.push_back(Layout("Users.DB",
                          {Long("UserID"), A("UserName", 50), A("UserPass", 50),
                           DateField("LastLogin"), Logical("UserLock"), Logical("Admin")},
                          1));
  SampleTable forms = Layout("UserForms.db", {A("FormName", 25), A("FNotes", 60)});
  // The keys go into a field of 25 bytes, and the rights table refers to forms by a field of the
  // same size. The notes are UTF-8 here and converted by Text in the loop.
  const std::pair<const char*, const char*> form_names[] = {
      {"frmAnaMenu", "Ana menü"},
      {"frmKasa", "Kasa defteri"},
      {"frmKasaTurleri", "Kasa işlem türleri"},
      {"frmBankaTanim", "Firma banka bilgileri"},
      {"frmBankaHareket", "Banka hareketleri"},
      {"frmMusteriBanka", "Müşteri banka bilgileri"},
      {"frmFirmaCek", "Firma çekleri"},
      {"frmMusteriCek", "Müşteri çekleri"},
      {"frmPersonel", "Personel bilgileri"},
      {"frmPersonelOdeme", "Personel ödemeleri"},
      {"frmPersonelArsiv", "Personel ödeme arşivi"},
      {"frmRaporlar", "Raporlar"},
      {"frmKullanicilar", "Kullanıcı tanımları"},
      {"frmYetkiler", "Kullanıcı yetkileri"},
      {"frmSirketler", "Şirket tanımları"},
      {"frmYedekleme", "Yedekleme ve geri yükleme"},
      {"frmAyarlar", "Program ayarları"},
  };
  for (const auto& [name, note] : form_names) forms.rows.push_back({Text(name), Text(note)});
  tables.push_back(std::move(forms));
  tables.push_back(
      Layout("UserRights.DB",
             {AutoInc("DetailID"), Long("User_ID"), A("FormName", 25), Logical("Enterx"),
              Logical("Insx"), Logical("Delx"), Logical("Updx"), Logical("Repx")},
             1));
  tables.push_back(Counter("ref_Users.DB", {{Int(0)}}));
  return tables;
}

void WriteTables(const std::filesystem::path& dir, const std::vector<SampleTable>& tables) {
  for (const SampleTable& t : tables) WriteSampleTable(dir, t);
}

// Every file of the template directory, one per line, CR LF, in the ANSI
// code page (the names are ASCII).
void WriteTemplateList(const std::filesystem::path& dir) {
  // The names are collected before the list is opened, so the new list does not name itself. They
  // are sorted because a directory gives its entries in no particular order.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // Binary, because the lines already end in CR LF and text mode on Windows would add a second CR.
  std::ofstream out(dir / "liste.txt", std::ios::binary);
  for (const std::string& n : names) out << n << "\r\n";
  // The flush brings out errors that buffered writing would hide until the file is closed. A file
  // that could not be opened ends up here too, as the stream is then already in a failed state.
  if (!out.flush()) throw TableError((dir / "liste.txt").string(), "cannot write the list");
}

void RequireNew(const std::filesystem::path& p) {
  // Anything at the path counts, an empty directory too.
  if (std::filesystem::exists(p)) throw TableError(p.string(), "already exists; not overwritten");
}

}  // namespace

std::filesystem::path CompanyDirectory(const std::filesystem::path& legacy_root,
                                       const std::string& name) {
#ifdef _WIN32
  return legacy_root / std::filesystem::path(AnsiToUtf16(name));
#else
  const std::string utf8 = AnsiToUtf8(name, SystemAnsiCodePage());
  // The char8_t string tells the path that the bytes are UTF-8, so they are not read in some other
  // encoding.
  return legacy_root / std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
#endif
}

std::vector<SampleTable> LegacyCompanyLayouts(PersonnelColumns personnel) {
  // The seed does not matter, as the rows are thrown away. Even with all counts at 0 the fixed
  // cases are made, which is why the rows have to be cleared. Taking the layouts from the
  // generator itself keeps them equal to those of the sample tables.
  Random r(0);
  std::vector<SampleTable> tables = LegacyCompanyTables(r, RowCounts{}, true, personnel);
  for (SampleTable& t : tables) t.rows.clear();
  return tables;
}

// The layouts on the target side, which differ from the legacy ones on purpose: other field
// lengths, keys that no longer count by themselves, and additional columns. The edge cases above
// are chosen to fall on these differences, so a changed size here may leave a case without effect.
std::vector<SampleTable> TargetCompanyTemplates() {
  std::vector<SampleTable> t;
  t.push_back(Layout("Turler.DB", {A("TUR_ADI", 60), A("CINSI", 5)}));
  // SN is a plain number here, where the legacy table counts it up by itself, and SIRA_NO has
  // become text of 20 bytes.
  t.push_back(
      Layout("Lumom.DB",
             {Long("SN"), DateField("TARIH"), A("TUR", 60), Number("GELIR_TL"), Number("GELUR_DM"),
              Number("GELIR_USD"), Number("GIDER_TL"), Number("GIDER_DM"), Number("GIDER_USD"),
              A("ACIKLAMA", 100), A("SIRA_NO", 20), Long("CRHID")},
             1));
  // Has a key of its own, which the legacy table lacks, and only 30 bytes for bank and branch in
  // place of 40.
  t.push_back(
      Layout("Firma_Banka_Bilgileri.db",
             {AutoInc("RID"), A("BANKA_ADI", 30), A("SUBE_ADI", 30), A("HESAP_NUMARASI", 30)}, 1));
  t.push_back(Layout("banka.DB",
                     {Long("REC_ID"), DateField("TARIH"), A("ISL_NO", 20), A("FIS_NO", 20),
                      A("BANKA", 40), Number("GIRIS"), Number("GTIP"), Number("CIKIS"),
                      Number("CTIP"), A("ACIKLAMA", 100), A("MODUL", 2), Long("MODUL_ID")},
                     1));
  t.push_back(Layout("musteri_bilgileri.DB", {A("ADI_SOYADI", 40), A("BANKA_ADI", 30),
                                              A("SUBESI", 30), A("HESAP_NO", 30)}));
  // The description is 200 bytes of text here and a memo in the legacy table. MODUL_ID is a whole
  // number, so the fractions among the legacy values have no place in it.
  t.push_back(Layout(
      "firma_cek.DB",
      {Long("OTO_SN"), DateField("VADE_TARIHI"), DateField("KAYIT_TARIHI"), Money("CEK_TUTARI"),
       A("BANKA_ADI", 40), A("BANKA_SUBESI", 40), A("HESAP_NUMARASI", 30), A("CEK_NUMARASI", 30),
       A("CEKI_ALAN", 40), A("CEK_DURUMU", 15), A("ACIKLAMA", 200), A("PARATURU", 4),
       Long("MODUL_ID"), Logical("DRM")},
      1));
  t.push_back(Layout("musteri_cek.DB",
                     {Long("OTO_SN"),           Logical("CEK_CIROLU"),     A("CIRO_EDEN", 40),
                      DateField("VADE_TARIHI"), DateField("KAYIT_TARIHI"), A("KESIDECI", 40),
                      A("CEK_TAKIP_NO", 15),    Money("CEK_TUTARI"),       A("CEK_NUMARASI", 30),
                      A("HESAPSAHIBI", 40),     A("BANKASI", 30),          A("SUBESI", 30),
                      A("HESAPNO", 30),         A("CEK_DURUM", 20),        A("TAHSIL_BANKA", 30),
                      A("TAHSIL_SUBE", 30),     A("KIME_CIRO", 40),        A("ACIKLAMA", 200),
                      A("PARATURU", 4),         Long("MODUL_ID"),          Logical("DRM")},
                     1));
  // The target has one shape, with both columns, whatever shape a legacy company has.
  t.push_back(Layout("personel_bilgi.db", PersonnelFields(PersonnelColumns::kBoth), 1));
  t.push_back(Layout("personel_alt.db", PaymentFields(), 1, AltNoIndex()));
  t.push_back(Layout("personel_arsiv.DB", ArchiveFields(), 1, AltNoIndex()));
  // The counters of a fresh company: a stale value that the migration
  // overwrites, zeros, and one counter table without its row.
  t.push_back(Counter("ref_Lumom.DB", {{Int(500)}}));
  t.push_back(Counter("ref_banka.DB", {{Int(0)}}));
  t.push_back(Counter("ref_firma_cek.DB", {}));
  t.push_back(Counter("ref_musteri_cek.DB", {{Int(0)}}));
  return t;
}

namespace {

// Where the generator puts what it makes: the site in memory, or the files.
class SiteSink {
 public:
  virtual ~SiteSink() = default;
  // Before the tables of a company (its name and shape set, no tables).
  virtual void BeginCompany(const SampleCompany& company) = 0;
  // Called between BeginCompany and EndCompany, once for each table, and not at all for a company
  // without a directory. The table is handed over for good, so a sink may keep it or drop it after
  // writing.
  virtual void CompanyTable(SampleTable table) = 0;
  // After its tables, with the company as the site keeps it.
  virtual void EndCompany(SampleCompany company) = 0;
};

// A legacy company table in another code page: its text re-coded from 1254,
// its header naming the code page and the DOS driver that goes with it.
void ToCodePage(SampleTable& t, int code_page) {
  // The cells are in 1254 already, and the layout keeps its defaults.
  if (code_page == 1254) return;
  t.layout.code_page = static_cast<uint16_t>(code_page);
  t.layout.sort_order = code_page == 857 ? "turk" : code_page == 437 ? "intl" : "ascii";
  for (std::vector<Value>& row : t.rows) {
    for (size_t i = 0; i < row.size(); ++i) {
      // Cells and fields go by position, so a row must not be longer than the field list.
      const FieldType type = t.layout.fields[i].type;
      const bool text = type == FieldType::kAlpha || type == FieldType::kMemo;
      // Numbers, dates and blanks hold no characters. The kind is checked besides the field type
      // because a text field may be blank and then has no string to re-code.
      if (text && row[i].kind() == Value::Kind::kString) {
        row[i] = Value::String(Utf16ToAnsi(AnsiToUtf16(row[i].string(), 1254), code_page));
      }
    }
  }
}

// The company list, the companies and their tables, in a fixed order of
// random draws, so that the same options give the same site in memory and
// on disk.
SampleTable GenerateCompanies(const SiteOptions& options, SiteSink& sink) {
  // One generator for all companies: a change in the first one's draws reaches all that come after
  // it.
  Random r(options.seed);
  const RowCounts counts = CountsOf(options);
  SampleTable company_list = Layout(
      "Kullanici.DB", {A("KULLANICI_ADI", 30), A("KULLANICI_SIFRESI", 30), A("GIZLI_SORU", 50),
                       Logical("DURUM"), DateField("GYT"), F("GYA", FieldType::kShort)});
  const PersonnelColumns shapes[] = {PersonnelColumns::kBoth, PersonnelColumns::kOnlyTcno,
                                     PersonnelColumns::kOnlySsk, PersonnelColumns::kNeither,
                                     PersonnelColumns::kLowerCaseTcno};
  // Begins the company, passes its tables, adds its line to the list and ends it. The line comes
  // before EndCompany because the company is moved away there and its name would be gone.
  auto add_company = [&](SampleCompany c, bool with_cash_book) {
    sink.BeginCompany(c);
    if (c.has_directory) {
      LegacyCompanyTables(r, counts, with_cash_book, c.personnel, [&](SampleTable t) {
        // Only company tables are re-coded. The company list is not passed through here and stays
        // in 1254.
        ToCodePage(t, options.legacy_code_page);
        sink.CompanyTable(std::move(t));
      });
    }
    company_list.rows.push_back(
        {Bytes(c.name), r.OneIn(2) ? kBlank : Bytes(Digits(r, 6)),
         r.OneIn(2) ? kBlank : Text("İlk okulunuzun adı?"), r.OneIn(3) ? kBlank : Bool(true),
         r.OneIn(3) ? kBlank : RandomDate(r), r.OneIn(3) ? kBlank : Int(r.Below(5))});
    sink.EndCompany(std::move(c));
  };
  for (int i = 0; i < std::max(0, options.companies); ++i) {
    SampleCompany c;
    const size_t n = CompanyNames().size();
    c.name = CompanyNames()[static_cast<size_t>(i) % n];
    // Once the names are used up they come again with a number: with 8 names, company 8 is the
    // first name with " 2". Names have to differ, since each becomes a directory.
    if (static_cast<size_t>(i) >= n) c.name += Cat(" ", std::to_string(i / n + 1));
    // Goes round the five shapes, so five companies in a row show them all. With a first shape of
    // 3, company 2 gets (2 + 3) % 5 = 0, which is kBoth.
    c.personnel = shapes[(i + std::max(0, options.first_personnel_shape)) % 5];
    add_company(std::move(c), true);
    // The special companies come on top of the number asked for: one company asked for gives two
    // in the list, and two or more give two extra.
    if (i == 0) {
      // Named in the list, but its directory is gone.
      SampleCompany missing;
      missing.name = T("KAPANMIŞ ŞUBE");
      missing.has_directory = false;
      add_company(std::move(missing), false);
    } else if (i == 1) {
      // A directory with every table but the cash book.
      SampleCompany no_cash_book;
      no_cash_book.name = T("YENİ DÖNEM");
      // Only records the fact in the site. What leaves the table out is the `false` passed to
      // add_company, so the two have to agree.
      no_cash_book.has_cash_book = false;
      no_cash_book.personnel = PersonnelColumns::kNeither;
      add_company(std::move(no_cash_book), false);
    }
  }
  return company_list;
}

class SiteInMemory : public SiteSink {
 public:
  explicit SiteInMemory(SampleSite& site) : site_(site) {}
  void BeginCompany(const SampleCompany&) override {}
  void CompanyTable(SampleTable table) override { tables_.push_back(std::move(table)); }
  void EndCompany(SampleCompany company) override {
    // The tables gathered since the last company become this one's. A company without a directory
    // has had none and gets an empty list.
    company.tables = std::move(tables_);
    // A moved-from vector may hold anything, so it is emptied before the next company's tables
    // arrive.
    tables_.clear();
    site_.companies.push_back(std::move(company));
  }

 private:
  // Only referred to, so the site must outlive the sink.
  SampleSite& site_;
  std::vector<SampleTable> tables_;
};

class SiteOnDisk : public SiteSink {
 public:
  explicit SiteOnDisk(std::filesystem::path legacy) : legacy_(std::move(legacy)) {}
  void BeginCompany(const SampleCompany& company) override {
    // Forgets the previous company's directory, so that nothing can be written there by mistake.
    // For a company without one the path stays empty, and no tables follow.
    dir_.clear();
    if (!company.has_directory) return;
    dir_ = CompanyDirectory(legacy_, company.name);
    // Makes only the last part of the path: the legacy root has to exist by then, which
    // PrepareSiteDirectories sees to.
    std::filesystem::create_directory(dir_);
  }
  // The table is written at once and released on return, so a large site need not fit in memory.
  void CompanyTable(SampleTable table) override { WriteSampleTable(dir_, table); }
  void EndCompany(SampleCompany) override {}

 private:
  std::filesystem::path legacy_, dir_;
};

// Checks all three names before making the first directory, so a refusal leaves nothing half made.
// The directories are made here because the writers that follow expect them.
void PrepareSiteDirectories(const std::filesystem::path& dir) {
  RequireNew(dir / "v6");
  RequireNew(dir / "v7");
  RequireNew(dir / "tablolar");
  std::filesystem::create_directories(dir / "v6");
  std::filesystem::create_directories(dir / "v7" / "dbs");
  std::filesystem::create_directories(dir / "tablolar");
}

void WriteTargetSide(const std::filesystem::path& dir, const std::vector<SampleTable>& system,
                     const std::vector<SampleTable>& templates) {
  WriteTables(dir / "v7" / "dbs", system);
  WriteTables(dir / "tablolar", templates);
  // Comes last, because it lists the files that the line above has just written.
  WriteTemplateList(dir / "tablolar");
}

}  // namespace

SampleSite GenerateSampleSite(const SiteOptions& options) {
  SampleSite site;
  SiteInMemory sink(site);
  site.company_list = GenerateCompanies(options, sink);
  site.system_tables = SystemTables();
  site.template_tables = TargetCompanyTemplates();
  return site;
}

// Writes the tables while they are being made. The company list has to wait until the end, as it
// gains a line with each company.
void WriteSampleSite(const std::filesystem::path& dir, const SiteOptions& options) {
  PrepareSiteDirectories(dir);
  SiteOnDisk sink(dir / "v6");
  const SampleTable company_list = GenerateCompanies(options, sink);
  WriteSampleTable(dir / "v6", company_list);
  WriteTargetSide(dir, SystemTables(), TargetCompanyTemplates());
}

void WriteSampleTable(const std::filesystem::path& dir, const SampleTable& table) {
  const std::filesystem::path db = dir / table.file;
  CreateTable(db, table.layout);
  // A table without rows is complete once it is created, so no writer is opened for it.
  if (table.rows.empty()) return;
  TableWriter writer(db);
  // Rows go in as they stand, with the key values chosen by the generator, and their order in the
  // list is kept.
  for (const std::vector<Value>& row : table.rows) writer.Insert(row);
}

// Writes a site that is already in memory, perhaps changed by the caller since it was generated.
// The directory layout is the same as in the other overload.
void WriteSampleSite(const std::filesystem::path& dir, const SampleSite& site) {
  PrepareSiteDirectories(dir);
  const std::filesystem::path legacy = dir / "v6";
  WriteSampleTable(legacy, site.company_list);
  for (const SampleCompany& c : site.companies) {
    // Such a company is still named in the list written above; it only gets no directory.
    if (!c.has_directory) continue;
    const std::filesystem::path company_dir = CompanyDirectory(legacy, c.name);
    std::filesystem::create_directory(company_dir);
    WriteTables(company_dir, c.tables);
  }
  WriteTargetSide(dir, site.system_tables, site.template_tables);
}

}  // namespace lumo::sample
