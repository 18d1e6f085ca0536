/*
 * Reads a company's legacy and target tables block by block and compares them with the account the
 * transfer kept. KeySet answers whether a key was read, TableWalk yields stored rows one at a
 * time, and CompanyCheck joins the two. The order matters: target contents are noted at
 * construction, keys are gathered during the transfer, and Verify then walks each module's legacy
 * table before its target table. The personnel table has to come before its payments and archive,
 * because its walk fills the set of people the details are looked up in.
 */
#include "migration/transfers/reconciliation.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "tables/format/codepage.h"
#include "tables/index/collation.h"
#include "tables/storage/error.h"

namespace lumo {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// KeySet

namespace {

// Rounds down for negative keys too, where % alone gives a negative remainder: 100 becomes 64, and
// -1 becomes -64.
int64_t FloorTo64(int64_t key) { return key - (key % 64 + 64) % 64; }

// Past this span the bitmap would take more than 64 bits a key (beyond a
// first 64 Ki bits): a key so far away is kept by itself.
constexpr int64_t kFreeWords = 1024;

// The cast to uint8_t keeps characters above 127 from being sign-extended into the hash where char
// is signed.
uint64_t TextHash(std::string_view text) {
  uint64_t h = 0xcbf29ce484222325;  // FNV-1a
  for (const char c : text) h = (h ^ uint8_t(c)) * 0x100000001b3;
  return h;
}

}  // namespace

void KeySet::Insert(int64_t key) {
  if (InBitmap(key)) {
    uint64_t& word = bits_[size_t((key - base_) / 64)];
    const uint64_t bit = uint64_t(1) << ((key - base_) % 64);
    // Counts distinct keys only; a repeated key must not raise the size the bitmap is allowed to
    // grow to.
    if (!(word & bit)) ++in_bitmap_;
    word |= bit;
    return;
  }
  // Keys outside 32 bits and kBlank go to the set, which also keeps the span arithmetic below far
  // from overflow.
  if (key != kBlank && key >= INT32_MIN && key <= INT32_MAX && !apart_.count(key)) {
    const int64_t low = FloorTo64(bits_.empty() ? key : std::min(base_, key));
    const int64_t high =
        bits_.empty() ? key : std::max(base_ + int64_t(bits_.size()) * 64 - 1, key);
    const int64_t words = (high - low) / 64 + 1;
    // The allowance grows with the keys held. After a first key 5, key 60000 needs 938 words and
    // is within 1 + 1024, so the bitmap grows; key 100000 would need 1563 and is kept apart.
    if (words <= in_bitmap_ + kFreeWords) {
      if (bits_.empty()) {
        base_ = low;
        bits_.assign(1, 0);
      } else if (key < base_) {
        // Grown by half again at least, so that keys met in falling order
        // do not move the bitmap each time.
        const int64_t grow = std::max((base_ - low) / 64, int64_t(bits_.size()) / 2);
        // Whole words go in front and base_ drops by the same number of words, so the bits already
        // set keep standing for the same keys.
        bits_.insert(bits_.begin(), size_t(grow), 0);
        base_ -= grow * 64;
      } else {
        bits_.resize(size_t((key - base_) / 64 + 1), 0);
      }
      // The bitmap now spans the key, so this call ends in the first branch.
      Insert(key);
      return;
    }
  }
  apart_.insert(key);
}

void KeySet::Insert(std::string_view text) {
  texts_.push_back(TextHash(text));
  texts_sorted_ = false;
}

bool KeySet::Contains(int64_t key) const {
  // A key kept apart may lie in the span the bitmap grew to since.
  if (InBitmap(key) && (bits_[size_t((key - base_) / 64)] >> ((key - base_) % 64)) & 1) {
    return true;
  }
  return apart_.count(key) != 0;
}

bool KeySet::Contains(std::string_view text) const {
  // Sorting waits for the first question after an insertion, so a run of insertions costs one
  // sort, and the binary search finds its list in order.
  if (!texts_sorted_) {
    std::sort(texts_.begin(), texts_.end());
    texts_sorted_ = true;
  }
  return std::binary_search(texts_.begin(), texts_.end(), TextHash(text));
}

// ---------------------------------------------------------------------------
// TableWalk

namespace {

std::string FileName(const fs::path& p) { return Utf16ToUtf8(TextFromPath(p)); }

bool SameAsciiName(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    return up(x) == up(y);
  });
}

}  // namespace

TableWalk::TableWalk(const fs::path& table)
    : name_(FileName(table)), file_(TableFile::Open(table, SharedFile::Access::kRead)) {
  header_ = file_->header();
  if (header_.IsEncrypted()) {
    throw TableError(name_, "table is password protected", ErrorKind::kPasswordProtected);
  }
  // Each field starts where the stored sizes before it end: sizes 4, 10 and 8 give offsets 0, 4
  // and 14.
  size_t at = 0;
  for (const FieldDesc& f : header_.fields) {
    offsets_.push_back(at);
    at += size_t(f.StoredSize());
  }
}

int TableWalk::Column(std::string_view name) const {
  for (size_t i = 0; i < header_.fields.size(); ++i) {
    if (SameAsciiName(header_.fields[i].name, name)) return int(i);
  }
  return -1;
}

bool TableWalk::Next() {
  if (!chain_) chain_.emplace(file_->blocks(), header_.first_block);
  // A loop rather than a single test, so that blocks without rows are passed over. The starting
  // values, slot -1 and 0 rows, make the first call load the first block.
  while (slot_ + 1 >= rows_in_block_) {
    slot_ = -1;
    rows_in_block_ = 0;
    if (!chain_->Next()) return false;
    const std::optional<BlockHead> head = DecodeBlockHead(chain_->raw(), header_.record_size);
    if (!head) throw BadRowCount(name_, chain_->block(), chain_->raw());
    rows_in_block_ = head->rows;
  }
  ++slot_;
  ++rows_;
  return true;
}

// Needs a row that Next has returned true for, and a column that is not the -1 Column gives for an
// unknown name.
Value TableWalk::Field(int column) const {
  const auto* block = reinterpret_cast<const uint8_t*>(chain_->raw().data());
  return DecodeField(
      header_.fields[size_t(column)],
      block + BlockRowAt(uint64_t(slot_), header_.record_size) + offsets_[size_t(column)]);
}

// ---------------------------------------------------------------------------
// CompanyCheck

namespace {

namespace msg = messages;
using H = ModuleHandles;

fs::path LegacyFile(const CompanyAccount& c, const ModuleAccount& m) {
  return ResolvePath(c.legacy_dir, Utf8ToUtf16(m.legacy_table));
}
fs::path TargetFile(const CompanyAccount& c, const ModuleAccount& m) {
  return ResolvePath(c.target_dir, Utf8ToUtf16(m.target_table));
}

bool IsPeople(size_t i) { return H::kModules[i].legacy == &H::oPERS_BLG; }
bool IsPersonnelDetail(size_t i) {
  return H::kModules[i].legacy == &H::oPERS_ALT || H::kModules[i].legacy == &H::oPERS_ARS;
}

// An amount as it is summed: a blank is 0.
double AmountOf(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNumber:
      return v.number();
    case Value::Kind::kInteger:
      return double(v.integer());
    default:
      return 0;
  }
}

// An integer key as the transfer reads it (a blank one apart).
int64_t IntegerKey(const Value& v) {
  if (v.kind() == Value::Kind::kInteger) return v.integer();
  // Below 9e15 a double still holds every whole number exactly, so the cast loses nothing: 38.0
  // becomes 38, while 38.5 counts as blank. Testing for a finite value first keeps NaN and
  // infinities out of the cast.
  if (v.kind() == Value::Kind::kNumber && std::isfinite(v.number()) &&
      v.number() == std::nearbyint(v.number()) && std::fabs(v.number()) < 9e15) {
    return int64_t(v.number());
  }
  return KeySet::kBlank;
}

// The SN of the person a link value names, when it can name one: the link
// compares numbers, so ALT_NO 38 names SN 38 and ALT_NO 38.5 or a blank
// names nobody.
std::optional<int64_t> PersonOf(const Value& alt_no) {
  const int64_t key = IntegerKey(alt_no);
  if (key == KeySet::kBlank) return std::nullopt;
  return key;
}

std::string ValueText(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kInteger:
      return std::to_string(v.integer());
    case Value::Kind::kNumber: {
      const int64_t whole = IntegerKey(v);
      if (whole != KeySet::kBlank) return std::to_string(whole);
      // A number with a fraction is shown as a decimal amount through ExactSum, since it has no
      // integer key to print.
      ExactSum exact;
      exact.Add(v.number());
      return AmountText(exact);
    }
    default:
      return "boş";
  }
}

}  // namespace

CompanyCheck::CompanyCheck(const CompanyAccount& company) : modules_(company.modules.size()) {
  for (size_t i = 0; i < modules_.size(); ++i) modules_[i].target_before = ReadTarget(company, i);
}

// Serves both before and after the transfer, so the two results line up by amount index and can be
// subtracted. A column the table lacks keeps a sum of 0.
CompanyCheck::Contents CompanyCheck::ReadTarget(const CompanyAccount& company, size_t i) const {
  const ModuleAccount& m = company.modules[i];
  TableWalk walk(TargetFile(company, m));
  std::vector<int> columns;
  for (const AmountAccount& a : m.amounts) columns.push_back(walk.Column(a.column));
  Contents contents;
  contents.sums.resize(columns.size());
  while (walk.Next()) {
    for (size_t k = 0; k < columns.size(); ++k) {
      if (columns[k] >= 0) contents.sums[k].Add(AmountOf(walk.Field(columns[k])));
    }
  }
  contents.rows = walk.rows();
  return contents;
}

// Walks the whole table before it judges anything: a missing row is remembered in fault while the
// sums and counts go on, so the account holds complete figures when an error is thrown.
void CompanyCheck::VerifyLegacy(const CompanyAccount& company, size_t i, ModuleAccount& m) {
  const ModuleTables& module = H::kModules[i];
  const std::string file = FileName(LegacyFile(company, m));
  TableWalk walk(LegacyFile(company, m));
  const bool people = IsPeople(i), detail = IsPersonnelDetail(i);
  const int key = *module.key ? walk.Column(module.key) : -1;
  const int link = detail ? walk.Column("ALT_NO") : -1;
  const bool text_key = key >= 0 && walk.header().fields[size_t(key)].type == FieldType::kAlpha;
  // Text keys as the handles read them: an OEM table's in the ANSI code page.
  const int code_page = TableTextCodePage(walk.header(), SystemAnsiCodePage());
  const int oem = IsOemCodePage(code_page) ? code_page : 0;
  std::vector<int> columns;
  for (const AmountAccount& a : m.amounts) columns.push_back(walk.Column(a.column));
  std::vector<ExactSum> sums(columns.size());
  std::vector<double> row_amounts(columns.size());
  const KeySet& read = modules_[i].read_keys;
  // A second recorder on the same account, with no callbacks set: rows counted through it reach
  // the account without entering the keys read or moving the progress meter.
  ModuleRecorder of_nobody(m);
  std::optional<std::string> fault;  // the first row not accounted for

  while (walk.Next()) {
    for (size_t k = 0; k < columns.size(); ++k) {
      row_amounts[k] = columns[k] >= 0 ? AmountOf(walk.Field(columns[k])) : 0;
      sums[k].Add(row_amounts[k]);
    }
    // The amounts are summed above this test, so a module without a key still gets its legacy
    // totals.
    if (key < 0) continue;
    const Value key_value = walk.Field(key);
    std::string text;
    int64_t number = KeySet::kBlank;
    bool was_read;
    if (text_key) {
      text = key_value.is_blank() ? std::string() : key_value.string();
      if (oem) text = Utf16ToAnsi(AnsiToUtf16(text, oem));
      was_read = read.Contains(text);
    } else {
      number = IntegerKey(key_value);
      was_read = read.Contains(number);
    }
    auto key_text = [&] {
      if (text_key) return KeyText(text);
      return number == KeySet::kBlank ? std::string("boş") : KeyText(number);
    };
    // A blank SN goes in as kBlank, but PersonOf never returns that value, so a blank ALT_NO
    // cannot match a person whose SN is blank.
    if (people) people_.Insert(number);
    if (detail) {
      const Value alt_no = walk.Field(link);
      const std::optional<int64_t> person = PersonOf(alt_no);
      if (!person || !people_.Contains(*person)) {
        // Belongs to no person: no link shows it, and it stays behind.
        // (Were it read all the same, the count below would not add up.)
        of_nobody.Read();
        // The recorder asks for amounts by column name; the lambda answers from this row's values
        // and gives 0 for a column the module does not list.
        of_nobody.Left(LeftBehind::kPaymentOfNobody, key_text, [&](const std::string& column) {
          for (size_t k = 0; k < columns.size(); ++k) {
            if (m.amounts[k].column == column) return row_amounts[k];
          }
          return 0.0;
        });
        continue;
      }
      // Only the first such row is kept, as the error names one row.
      if (!was_read && !fault) {
        fault = msg::FillUtf8(msg::kRowOfPersonNotMoved,
                              {std::string(module.key) + " = " + key_text(), ValueText(alt_no)});
      }
    } else if (!was_read && !fault) {
      fault = msg::FillUtf8(msg::kRowNotAccounted, {std::string(module.key) + " = " + key_text()});
    }
  }

  RowCheck& check = m.check;
  check.walked = true;
  check.header_rows = walk.header().num_records;
  check.block_rows = walk.rows();
  for (size_t k = 0; k < sums.size(); ++k) m.amounts[k].legacy = sums[k];
  // Tested before fault and the row counts, since a header at odds with its blocks means a damaged
  // table, which would make the later messages misleading.
  if (check.header_rows != check.block_rows) {
    throw ExplainedError(
        file, msg::FillUtf8(msg::kHeaderDisagreesWithBlocks,
                            {std::to_string(check.header_rows), std::to_string(check.block_rows)}));
  }
  if (fault) throw ExplainedError(file, *fault);
  // Takes in the rows the transfer itself left as well as those counted through of_nobody above.
  // With 120 rows in the blocks, 117 written and 3 left behind pass; 117 and 2 do not.
  int64_t left = 0;
  for (const Tally& t : m.left_behind) left += t.count;
  if (m.written + left != check.block_rows) {
    throw ExplainedError(file, msg::FillUtf8(msg::kRowsNotAccounted,
                                             {std::to_string(check.block_rows),
                                              std::to_string(m.written), std::to_string(left)}));
  }
}

// Runs after VerifyLegacy for the same module, because the comparison of amounts needs the legacy
// sums that walk stored.
void CompanyCheck::VerifyTarget(const CompanyAccount& company, size_t i, ModuleAccount& m) {
  const Contents after = ReadTarget(company, i);
  const Contents& before = modules_[i].target_before;
  m.check.target_walked = true;
  // Only the gain counts: a target that held 2 rows at first and holds 120 now gained 118, and
  // that is compared with the rows written.
  m.check.target_rows = after.rows - before.rows;
  for (size_t k = 0; k < m.amounts.size(); ++k) {
    m.amounts[k].target = after.sums[k] - before.sums[k];
  }
  const std::string file = FileName(TargetFile(company, m));
  m.check.rows_agree = m.check.target_rows == m.written;
  if (!m.check.rows_agree) {
    throw ExplainedError(
        file, msg::FillUtf8(msg::kTargetRowsDiffer,
                            {std::to_string(m.check.target_rows), std::to_string(m.written)}));
  }
  // Reached only when the row counts agree, so a difference here lies in the values and not in the
  // number of rows.
  for (const AmountAccount& a : m.amounts) {
    if (!a.Agrees()) {
      throw ExplainedError(file, msg::FillUtf8(msg::kAmountsDisagree,
                                               {a.column, AmountText(a.legacy),
                                                AmountText(a.left_behind), AmountText(a.target)}));
    }
  }
  // Set only when both walks of the module found no difference, since each earlier one throws.
  m.check.checked = true;
}

// Stops at the first module that differs; the modules after it keep their accounts unchecked.
void CompanyCheck::Verify(CompanyAccount& company) {
  for (size_t i = 0; i < company.modules.size(); ++i) {
    VerifyLegacy(company, i, company.modules[i]);
    VerifyTarget(company, i, company.modules[i]);
  }
}

}  // namespace lumo
