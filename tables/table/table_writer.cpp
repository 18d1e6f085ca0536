/*
 * Creates Paradox tables with their index and blob files, and inserts or updates rows in existing
 * ones while keeping the indexes in step. CreateTable checks the whole layout and builds the
 * headers in memory, then writes them out as empty files. A TableWriter works through its Impl,
 * which opens the table, its .PX and its maintained secondary indexes and uses their headers as
 * shared state. A row is encoded first, then placed in the table, then entered in each index, and
 * the header changes are posted last. Insert and update keep the headers beforehand and run inside
 * one SharedFile::Change, so a failure before the commit takes back pages and headers together.
 */
#include "tables/table/table_writer.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/file_names.h"
#include "platform/files.h"
#include "tables/blob/blob_writer.h"
#include "tables/format/block_space.h"
#include "tables/index/btree.h"
#include "tables/index/collation.h"
#include "tables/index/index_layout.h"
#include "tables/storage/block_file.h"
#include "tables/storage/block_head.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"
#include "tables/table/table_file.h"

namespace lumo {

namespace fs = std::filesystem;

namespace {

// The word at 0x49 of a .PX or .Y: every empty index BDE created holds 2
// there (tables/FORMAT.md 13.1). Posting rows keeps the value the file has.
constexpr uint32_t kNewTreeCount = 2;

// Compares without regard to case, byte by byte. The sizes are compared first because std::equal
// takes no end for `b` and would read past a shorter one. The casts matter too: std::toupper is
// undefined for a negative char, which a letter above 127 can be.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(uint8_t(x)) == std::toupper(uint8_t(y));
         });
}

// The serialized header is the whole content of the new file, with no block after it. A table or
// index made this way is therefore empty until the first row allocates a block.
void WriteWholeHeader(const fs::path& p, const TableHeader& h) {
  auto bytes = SerializeTableHeader(h);
  BlockFile::Create(p, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Sorts the types into three groups: allowed at each level, from 4.0 on, and from 5.0 on. The
// default branch accepts whatever it does not list, so CreateTable asks IsKnownFieldType first.
bool AllowedAtLevel(FieldType t, uint8_t version) {
  switch (t) {
    case FieldType::kAlpha:
    case FieldType::kDate:
    case FieldType::kShort:
    case FieldType::kCurrency:
    case FieldType::kNumber:
      return true;
    case FieldType::kMemo:
    case FieldType::kBlob:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      return version >= kVersion40;
    default:
      return version >= kVersion50;
  }
}

// Smallest of 2, 4, 8, 16 KiB whose blocks hold at least three entries of
// `entry` bytes (an index block is filled to one less than it holds).
uint8_t TreeBlockKib(size_t entry) {
  // Tries the sizes from small to large, so the first that fits is the smallest. Three entries of
  // 700 bytes need 2100, more than 2 KiB, so such an entry gets 4 KiB blocks.
  for (uint8_t kib : {2, 4, 8, 16})
    if ((kib * 1024u - kBlockHeadSize) / entry >= 3) return kib;
  // Zero means that even 16 KiB holds fewer than three entries; CreateTable reports that as a key
  // that is too long.
  return 0;
}

uint32_t Now() { return uint32_t(std::time(nullptr)); }

}  // namespace

// A plain index has one ascending, case-sensitive field and no name of its own, or the field's
// name. It takes the field number in two hex digits: field 26 is 0x1A and gives ".X1A". Any other
// index is numbered by `composite_number` in one hex digit, so 3 gives ".XG3". The size test comes
// first and guards the look at fields[0].
std::string IndexFileExtension(const IndexLayout& layout, int field_number, int composite_number) {
  static const char kHex[] = "0123456789ABCDEF";
  bool plain = layout.fields.size() == 1 && !layout.case_insensitive && !layout.descending &&
               (layout.name.empty() || SameName(layout.name, layout.fields[0]));
  if (plain) return std::string(".X") + kHex[(field_number >> 4) & 15] + kHex[field_number & 15];
  return ".XG" + std::string(1, kHex[composite_number & 15]);
}

// ------------------------------------------------------------------ create

void CreateTable(const fs::path& db, const TableLayout& layout) {
  const std::string file = db.string();
  // This lambda always throws, so the code after a check may rely on what was checked, as the use
  // of `order` does below.
  auto fail = [&](const std::string& why) { throw TableError(file, why); };
  if (platform::TypeOf(db) != platform::EntryType::kMissing) fail("a table of this name exists");
  if (layout.file_version != kVersion40 && layout.file_version != kVersion50 &&
      layout.file_version != kVersion70)
    fail("tables are created at level 4.0, 5.0 or 7.0");
  // The division drops a remainder, so 1500 bytes would pass as 1 KiB; the remainder is tested
  // separately for that reason.
  int kib = layout.block_size / 1024;
  if (layout.block_size % 1024 != 0 ||
      (kib != 1 && kib != 2 && kib != 4 && kib != 8 && kib != 16 && kib != 32))
    fail("block size " + std::to_string(layout.block_size) + " is not 1, 2, 4, 8, 16 or 32 KiB");
  // `keep_geometry` lets a caller keep a large block size at a level below 7.0, where it is
  // otherwise refused.
  if (kib > 4 && layout.file_version < kVersion70 && !layout.keep_geometry)
    fail("blocks over 4 KiB need level 7.0");
  if (layout.fields.empty()) fail("a table needs at least one field");
  // The limit also suits the indexes: a field number goes into one byte of the index header and
  // into two hex digits of the file extension.
  if (layout.fields.size() > 255) fail("too many fields");
  const SortOrderInfo* order = FindSortOrder(layout.sort_order);
  if (!order) fail("unknown sort order \"" + layout.sort_order + "\"");

  TableHeader h;
  h.file_type = layout.key_fields > 0 ? FileType::kKeyedTable : FileType::kUnkeyedTable;
  h.block_size_kib = uint8_t(kib);
  h.file_version = layout.file_version;
  h.unknown_12 = 3;
  h.pointer_16 = layout.key_fields > 0 ? 0x0A00F000u : 0;
  h.pointer_30 = 0x0A00F030u;
  h.pointer_34 = 0x0A00F034u;
  h.encryption1 = 0xFF00FF00u;
  h.sort_order = order->code;
  h.sort_order_id = layout.sort_order;
  h.code_page = layout.code_page;
  h.byte_56 = 0x20;
  // Both counters start at 1 and are copied into the index headers further down, so the files of
  // the family agree from the start.
  h.change_count = 1;
  h.structure_count = 1;
  h.update_time = Now();
  h.table_name = db.filename().string();
  // Summed as an int, so the total can be compared with the block size before it is narrowed to
  // the header's 16 bits.
  int record = 0;
  bool blobs = false;
  for (size_t i = 0; i < layout.fields.size(); ++i) {
    // A copy, because the switch below sets the size of the fixed-width types and the layout
    // belongs to the caller.
    FieldDesc f = layout.fields[i];
    if (f.name.empty()) fail("field " + std::to_string(i + 1) + " has no name");
    for (size_t j = 0; j < i; ++j)
      if (SameName(layout.fields[j].name, f.name))
        fail("field name \"" + f.name + "\" appears twice");
    if (!IsKnownFieldType(uint8_t(f.type))) fail("field \"" + f.name + "\" has an unknown type");
    if (!AllowedAtLevel(f.type, layout.file_version))
      fail(std::string("field type ") + FieldTypeName(f.type) + " needs a later table level");
    // Types whose width the caller chooses have their size checked here. Types of a fixed width
    // get it set, whatever the caller passed, so a Date given with size 0 still takes 4 bytes.
    switch (f.type) {
      case FieldType::kAlpha:
      case FieldType::kBytes:
        if (f.size < 1) fail("field \"" + f.name + "\" needs a size of 1 to 255");
        break;
      case FieldType::kMemo:
        // The size is ten more than the leader the message speaks of: 11 stands for a leader of 1
        // and 250 for one of 240. The blob types below start at 10 and may have no leader at all.
        if (f.size < 11 || f.size > 250)
          fail("memo field \"" + f.name + "\" needs a size of 1 to 240");
        break;
      case FieldType::kFmtMemo:  // BDE writes formatted memos with no leader
      case FieldType::kBlob:
      case FieldType::kOle:
      case FieldType::kGraphic:
        if (f.size < 10 || f.size > 250)
          fail("blob field \"" + f.name + "\" needs a size of 0 to 240");
        break;
      case FieldType::kBcd:
        // For BCD the size is the number of decimals, not a width in bytes, so the record sum
        // below takes StoredSize and not `size`.
        if (f.size > 32) fail("BCD field \"" + f.name + "\" has more than 32 decimals");
        break;
      case FieldType::kDate:
      case FieldType::kLong:
      case FieldType::kTime:
      case FieldType::kAutoInc:
        f.size = 4;
        break;
      case FieldType::kShort:
        f.size = 2;
        break;
      case FieldType::kCurrency:
      case FieldType::kNumber:
      case FieldType::kTimestamp:
        f.size = 8;
        break;
      case FieldType::kLogical:
        f.size = 1;
        break;
    }
    if (IsBlobType(f.type)) blobs = true;
    f.id = uint16_t(i + 1);
    record += f.StoredSize();
    h.fields.push_back(f);
  }
  if (record > int(h.BlockSize() - kBlockHeadSize))
    fail("a record of " + std::to_string(record) + " bytes does not fit a block");
  h.record_size = uint16_t(record);
  // A negative count passed as unkeyed above, so it has to be refused here, before the cast to 16
  // bits and before the loop that uses the count as a limit.
  if (layout.key_fields < 0 || size_t(layout.key_fields) > h.fields.size())
    fail("more key fields than fields");
  h.key_fields = uint16_t(layout.key_fields);
  int key_bytes = 0;
  // The key is made of the first fields of the table, so its bytes are the first `key_bytes` of a
  // record. The writer depends on this when it takes a key as the prefix of an encoded row.
  for (int i = 0; i < layout.key_fields; ++i) {
    if (IsBlobType(h.fields[size_t(i)].type)) fail("a memo or blob field cannot be a key field");
    key_bytes += h.fields[size_t(i)].StoredSize();
  }
  if (!layout.indexes.empty() && layout.key_fields == 0)
    fail("secondary indexes need a primary key (an unkeyed table keeps none up to date)");

  // Secondary indexes: build every header before writing any file.
  struct Pending {
    fs::path x, y;
    TableHeader xh, yh;
  };
  std::vector<Pending> pending;
  int composite = 0;
  for (const IndexLayout& is : layout.indexes) {
    if (is.fields.empty()) fail("an index needs at least one field");
    std::vector<int> numbers;
    for (const std::string& name : is.fields) {
      auto it = std::find_if(h.fields.begin(), h.fields.end(),
                             [&](const FieldDesc& f) { return SameName(f.name, name); });
      if (it == h.fields.end()) fail("index field \"" + name + "\" is not a field of the table");
      if (IsBlobType(it->type)) fail("a memo or blob field cannot be indexed");
      // Numbers count from 1, as the field ids do, so the code below subtracts 1 to index
      // h.fields.
      numbers.push_back(int(it - h.fields.begin()) + 1);
    }
    std::string ext = IndexFileExtension(is, numbers[0], composite);
    bool xg = ext.rfind(".XG", 0) == 0;
    // `ext` was made with the count before this increment, so the composites run from .XG0 to
    // .XGF. A seventeenth would wrap round to .XG0 and is refused.
    if (xg && ++composite > 16) fail("more than 16 composite indexes");
    Pending p;
    p.x = db;
    p.x.replace_extension(ext);
    p.y = db;
    // The tree file takes the suffix of its index: .XG3 goes with .YG3 and .X1A with .Y1A.
    p.y.replace_extension(xg ? ".YG" + ext.substr(3) : ".Y" + ext.substr(2));
    // Only plain indexes can meet here, since each composite takes a new digit and G is not a hex
    // digit. Two plain indexes on one field would share a file; a name other than the field's
    // turns one of them into a composite.
    for (const Pending& q : pending)
      if (q.x == p.x) fail("two indexes on the same field need names");

    TableHeader& x = p.xh;
    // Starts from the table's header, so block size, level, sort order and code page carry over,
    // and then replaces what differs in an index. An index row is the indexed fields, the primary
    // key and the table block that holds the row.
    x = h;
    x.file_type = xg ? FileType::kMaintainedCompositeIndex : FileType::kMaintainedSecondaryIndex;
    x.table_name = p.x.filename().string();
    x.unknown_12 = 5;
    x.pointer_16 = 0x0A00E000u;
    x.index_field_number = uint8_t(numbers[0]);
    x.sync_2c = 0xFF;
    x.flags_55 = uint8_t((is.case_insensitive ? 0x01 : 0) | (is.descending ? 0x10 : 0));
    x.fields.clear();
    uint16_t hi = 0;
    for (int n : numbers) {
      FieldDesc f = h.fields[size_t(n - 1)];
      // A descending field is marked by the top bit of its id: field 3 becomes 0x8003. `hi` below
      // takes the plain number, without that bit.
      f.id = uint16_t(n | (is.descending ? 0x8000 : 0));
      x.fields.push_back(f);
      hi = std::max<uint16_t>(hi, uint16_t(n));
    }
    for (int i = 0; i < layout.key_fields; ++i) x.fields.push_back(h.fields[size_t(i)]);
    x.fields.push_back(FieldDesc{"Blk Num", FieldType::kShort, 2, 0});
    // The primary key fields and the block number are renumbered by their place in the index row.
    // An index on field 5 of a table with one key field has the ids 5, 2 and 3, so `hi` is 5 and
    // the next free id is 6.
    for (size_t i = numbers.size(); i < x.fields.size(); ++i) {
      x.fields[i].id = uint16_t(i + 1);
      hi = std::max<uint16_t>(hi, uint16_t(i + 1));
    }
    x.next_field_id = uint16_t(hi + 1);
    // All fields but the block number form the key. With the primary key among them, two table
    // rows with equal indexed values still have different index keys, and a row can be found
    // without knowing its block.
    x.key_fields = uint16_t(x.fields.size() - 1);
    x.record_size = uint16_t(FieldsSize(x.fields));
    if (x.record_size > x.BlockSize() - kBlockHeadSize) fail("index rows do not fit a block");
    if (xg) x.index_name = is.name.empty() ? h.fields[size_t(numbers[0] - 1)].name : is.name;

    TableHeader& y = p.yh;
    y.file_type = xg ? FileType::kCompositeIndexTree : FileType::kSecondaryIndexTree;
    y.file_version = h.file_version;
    y.sort_order = h.sort_order;
    y.unknown_12 = 15;
    y.bytes_3e[0] = y.bytes_3e[1] = 0;
    y.pointer_30 = 0x0A00D030u;
    y.pointer_34 = 0x0A00D034u;
    y.fields.assign(x.fields.begin(), x.fields.end() - 1);
    for (auto& f : y.fields) f.name.clear();
    // A tree entry is the index key plus 6 bytes. The 2 bytes taken off are the block number: an
    // index row of 20 bytes has a key of 18 and a tree entry of 24. Open checks an existing tree
    // by the same sum.
    y.record_size = uint16_t(x.record_size - 2 + 6);
    y.block_size_kib = TreeBlockKib(y.record_size);
    if (!y.block_size_kib) fail("index key too long");
    y.index_root = 1;
    // In a tree file this header word is no AutoInc counter; it takes the starting value described
    // at kNewTreeCount.
    y.autoinc = kNewTreeCount;
    y.table_name = p.y.filename().string();
    pending.push_back(std::move(p));
  }

  TableHeader pxh;
  // For an unkeyed table `pxh` stays as constructed and is not written.
  if (layout.key_fields > 0) {
    pxh.file_type = FileType::kPrimaryIndex;
    pxh.file_version = h.file_version;
    pxh.sort_order = h.sort_order;
    pxh.unknown_12 = 4;
    pxh.bytes_3e[0] = pxh.bytes_3e[1] = 0;
    pxh.pointer_30 = 0x0A00C030u;
    pxh.pointer_34 = 0x0A00C034u;
    pxh.fields.assign(h.fields.begin(), h.fields.begin() + layout.key_fields);
    for (auto& f : pxh.fields) f.name.clear();
    pxh.record_size = uint16_t(key_bytes + 6);
    pxh.block_size_kib = TreeBlockKib(pxh.record_size);
    if (!pxh.block_size_kib) fail("primary key too long");
    pxh.index_root = 1;
    pxh.autoinc = kNewTreeCount;
    fs::path pxp = db;
    pxp.replace_extension(".PX");
    pxh.table_name = pxp.filename().string();
    pxh.sync_2c = h.change_count;
  }
  // Sets the same relations between the files' counters that FlushHeaders sets for an existing
  // family. A pending index implies a primary key, so pxh.sync_2c has been filled in by now.
  for (Pending& p : pending) {
    p.xh.structure_count = h.structure_count;
    p.xh.sync_2f = pxh.sync_2c;
    p.xh.change_count = 1;
    p.yh.sync_2c = p.xh.change_count;
  }

  // The layout checks are all behind us, so a refused layout leaves no file on disk.
  WriteWholeHeader(db, h);
  if (layout.key_fields > 0) {
    fs::path pxp = db;
    pxp.replace_extension(".PX");
    WriteWholeHeader(pxp, pxh);
  }
  for (const Pending& p : pending) {
    WriteWholeHeader(p.x, p.xh);
    WriteWholeHeader(p.y, p.yh);
  }
  // The blob file is created along with the table as soon as one field can need it, not with the
  // first value.
  if (blobs) {
    fs::path mb = db;
    mb.replace_extension(".MB");
    BlobWriter::CreateEmpty(mb);
  }
}

// ------------------------------------------------------------------ writer

namespace {

// One maintained secondary index: the X file with its Y tree.
struct Secondary {
  // `rows` works on the blocks and headers of `x` and `y`. It is declared after them and so is
  // destroyed before them.
  fs::path x_path, y_path;
  std::shared_ptr<TableFile> x, y;
  std::unique_ptr<SortedFile> rows;
  std::vector<int> fields;  // 0-based table fields, in index order
  SecondaryLayout layout;

  // These refer to the files' shared state, not to copies, so a change made through them is seen
  // by other handles of the process.
  TableHeader& xh() { return x->header(); }
  TableHeader& yh() { return y->header(); }
};

}  // namespace

struct TableWriter::Impl {
  // Opens the family of `path`; `check_only` reads its headers without
  // opening anything for writing.
  explicit Impl(const fs::path& path, bool check_only = false);

  // Members are initialised in the order they are declared: `db` is opened from `db_path` and `h`
  // is bound to the header inside `db`. These three must keep their order.
  fs::path db_path;
  std::shared_ptr<TableFile> db;  // the table file's state, shared in the process
  TableHeader& h;                 // its header
  fs::path px_path;
  std::shared_ptr<TableFile> px;
  // Null for an unkeyed table. FindRow, InsertRecord and UpdateRow test it to choose between the
  // sorted file and the plain chain of blocks.
  std::unique_ptr<SortedFile> keyed;
  std::vector<std::unique_ptr<Secondary>> secondaries;
  std::shared_ptr<BlobWriter> mb;
  fs::path mb_path;
  fs::path val_path;
  // Null when the sort order is not known. Open accepts that as long as no key holds text, since
  // other keys compare without it.
  const Collation* collation = nullptr;
  std::vector<int> offsets;  // byte offset of each field in a record
  size_t key_bytes = 0;
  bool synced = false;

  void Open(bool check_only);
  // Every file's state as its pages now say (another handle's failed row
  // may have had pages put back since).
  void Current();
  // The row's bytes but for its blob fields (left zero); with
  // `fill_autoinc`, a blank AutoInc field takes the table's next number.
  std::string EncodeFixed(const std::vector<Value>& values, bool fill_autoinc = false) const;
  // The row as stored: the fixed bytes `row`, which EncodeFixed made of
  // `values`, completed with the AutoInc bookkeeping and the blobs (written
  // to the blob file).
  void CompleteRow(std::string& row, const std::vector<Value>& values, const std::string* old_row,
                   const std::vector<Value>* old_values, std::vector<uint32_t>* replaced_blobs);
  std::string BuildRow(const std::vector<Value>& values, const std::string* old_row,
                       const std::vector<Value>* old_values, std::vector<uint32_t>* replaced_blobs);
  std::optional<std::pair<RowPlace, std::string>> FindRow(const std::vector<Value>& values);
  std::vector<Value> Decode(const std::string& row) const;
  std::string XRow(const Secondary& s, std::string_view row, uint16_t block) const;
  void InsertKeyed(const std::string& row, SortedFile::InsertPoint* at = nullptr);
  void AppendUnkeyed(const std::string& row);
  void FlushHeaders();
  // The headers' fixed parts before a row, and putting them back after its
  // change was taken back (the blob file's state is decoded again).
  void KeepHeaders();
  void TakeBack();
  // Table first, then the .PX if there is one, then X and Y of each secondary. KeepHeaders fills
  // the list and TakeBack reads it back by position, so the two must walk the files in the same
  // order.
  std::vector<TableFile::Before> kept_headers;
  void FlushFiles();
  BlobWriter& Blobs();
  std::vector<Value> UpdateRow(const RowPlace& place, const std::string& stored,
                               const std::vector<Value>& old_values,
                               const std::vector<Value>& values);
};

TableWriter::TableWriter(const fs::path& db) : impl_(std::make_unique<Impl>(db)) {}

TableWriter::~TableWriter() {
  try {
    impl_->FlushFiles();
  } catch (...) {
    // Close flushes first and reports; here there is nobody to tell.
  }
}

void TableWriter::Flush() { impl_->FlushFiles(); }
const TableHeader& TableWriter::header() const {
  // The reference handed out is the shared header itself, so it goes on changing with later rows.
  // A caller who needs fixed counts must copy them.
  impl_->Current();
  return impl_->h;
}

// Runs the checks of Open and drops the result, so it throws the errors that opening a writer
// would. Nothing is flushed, as that is done by the destructor of TableWriter and not of Impl.
void CheckTableWritable(const fs::path& db) { TableWriter::Impl impl(db, /*check_only=*/true); }

TableWriter::Impl::Impl(const fs::path& given, bool check_only)
    : db_path(FileAsOnDisk(given)),
      db(TableFile::Open(db_path,
                         check_only ? SharedFile::Access::kRead : SharedFile::Access::kReadWrite)),
      h(db->header()) {
  Open(check_only);
}

void TableWriter::Impl::Open(bool check_only) {
  const fs::path& path = db_path;
  const std::string file = path.string();
  const SharedFile::Access access =
      check_only ? SharedFile::Access::kRead : SharedFile::Access::kReadWrite;
  // IsTableLayout alone is not enough, because a secondary index has the layout of a table.
  // Without the four further tests an .Xnn could be opened and written as if it were one.
  if (!IsTableLayout(h.file_type) || h.file_type == FileType::kSecondaryIndex ||
      h.file_type == FileType::kMaintainedSecondaryIndex ||
      h.file_type == FileType::kCompositeIndex ||
      h.file_type == FileType::kMaintainedCompositeIndex)
    throw DamagedError(file, "is not a table");
  if (h.IsEncrypted())
    throw TableError(file, "table is password protected", ErrorKind::kPasswordProtected);
  if (h.file_version < 5)
    throw TableError(file, "tables before level 4.0 are not written", ErrorKind::kOldLevel);
  if (h.modified_flags1 != 0)
    throw TableError(file, "table is marked as needing a rebuild", ErrorKind::kNeedsRebuild);
  offsets = FieldOffsets(h);
  collation = Collation::Find(h.sort_order_id);
  Family fam = FindFamily(path);
  // A missing blob file is no error here. The path it would have is kept, and the file is opened
  // when a value first needs it.
  mb_path = fam.blob.empty() ? fs::path(path).replace_extension(".MB") : fam.blob;
  val_path = fam.validity;

  // An unkeyed table is ready now: `px`, `keyed` and `secondaries` stay empty, and its rows are
  // appended.
  if (h.file_type != FileType::kKeyedTable) return;
  std::vector<KeyPart> parts = PrimaryParts(h);
  if (HasTextPart(parts) && !collation)
    throw TableError(file,
                     "sort order \"" + h.sort_order_id +
                         "\" is not known to this engine; its text keys cannot be written",
                     ErrorKind::kUnknownSortOrder);
  for (const auto& p : parts) key_bytes += size_t(p.width);
  if (fam.primary.empty()) throw DamagedError(file, "keyed table without its primary index (.PX)");
  px_path = fam.primary;
  px = TableFile::Open(px_path, access);
  TableHeader& pxh = px->header();
  // The entry size of the .PX ties it to this table's key. A key of 4 and 10 bytes makes 14, so
  // the entries must be 20 bytes long.
  if (pxh.file_type != FileType::kPrimaryIndex || int(pxh.record_size) != int(key_bytes) + 6)
    throw DamagedError(px_path.string(), "primary index does not match its table");
  if (!check_only) {
    keyed = std::make_unique<SortedFile>(db->blocks(), h, px->blocks(), pxh, key_bytes,
                                         MakeKeyCompare(parts, collation));
  }

  for (const auto& [x_path, y_path] : fam.secondaries) {
    auto owned = std::make_unique<Secondary>();
    Secondary& s = *owned;
    s.x_path = x_path;
    // Opened for reading first, because the file type decides whether the index will be written at
    // all. One that is not maintained is passed over before it is opened for writing.
    s.x = TableFile::Open(x_path, SharedFile::Access::kRead);
    if (s.xh().file_type != FileType::kMaintainedSecondaryIndex &&
        s.xh().file_type != FileType::kMaintainedCompositeIndex)
      continue;                             // BDE leaves indexes it does not maintain as they are
    s.x = TableFile::Open(x_path, access);  // the same state, its file now writable
    const std::string xname = x_path.string();
    if (y_path.empty()) throw DamagedError(xname, "secondary index without its tree file");
    SecondaryLayout layout = DescribeSecondary(h, s.xh(), xname);
    s.fields = layout.fields;
    if (HasTextPart(layout.parts) && !collation) {
      std::string reason = "sort order \"";
      reason += h.sort_order_id;
      reason += "\" is not known to this engine; the text keys of its index ";
      reason += x_path.filename().string();
      reason += " cannot be written";
      throw TableError(file, reason, ErrorKind::kUnknownSortOrder);
    }
    s.layout = layout;
    s.y_path = y_path;
    s.y = TableFile::Open(y_path, access);
    // The index row without its 2-byte block number is the key that `rows` sorts and finds by.
    size_t xkey = size_t(s.xh().record_size) - 2;
    if (int(s.yh().record_size) != int(xkey) + 6)
      throw DamagedError(y_path.string(), "index tree does not match its index");
    // By this point the checks on this index are done; a check-only open needs nothing more and
    // leaves `secondaries` empty.
    if (check_only) continue;
    s.rows = std::make_unique<SortedFile>(s.x->blocks(), s.xh(), s.y->blocks(), s.yh(), xkey,
                                          MakeKeyCompare(layout.parts, collation));
    secondaries.push_back(std::move(owned));
  }
}

void TableWriter::Impl::Current() {
  db->Current();
  if (px) px->Current();
  for (auto& sp : secondaries) {
    sp->x->Current();
    sp->y->Current();
  }
}

BlobWriter& TableWriter::Impl::Blobs() {
  // Opened on first use, so rows without stored blobs do not need the .MB. FlushFiles and TakeBack
  // therefore test `mb` before they use it.
  if (!mb) mb = BlobWriter::Open(mb_path);
  return *mb;
}

std::string TableWriter::Impl::EncodeFixed(const std::vector<Value>& values,
                                           bool fill_autoinc) const {
  if (values.size() != h.fields.size())
    throw TableError(db_path.string(), "a row needs " + std::to_string(h.fields.size()) +
                                           " values, got " + std::to_string(values.size()));
  // Starting from zeros gives the blob fields their blank form until CompleteRow fills them in.
  std::string row(h.record_size, '\0');
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const FieldDesc& f = h.fields[i];
    if (IsBlobType(f.type)) continue;
    const Value* v = &values[i];
    // Holds a replacement value for as long as `v` points at it; the caller's values are not
    // altered.
    Value changed;
    if (v->kind() == Value::Kind::kString && f.type == FieldType::kAlpha) {
      // Text ends at its first NUL, so "ab", NUL, "cd" is stored as "ab". FindRow encodes its
      // probe through here too, so it is cut the same way and still matches the stored row.
      size_t nul = v->string().find('\0');
      if (nul != std::string::npos) v = &(changed = Value::String(v->string().substr(0, nul)));
    } else if (fill_autoinc && f.type == FieldType::kAutoInc && v->is_blank()) {
      // Takes the number after the counter without moving the counter, since this method is const.
      // CompleteRow moves it once the row is really going in.
      v = &(changed = Value::Integer(int64_t(h.autoinc) + 1));
    }
    try {
      EncodeField(f, *v, reinterpret_cast<uint8_t*>(&row[size_t(offsets[i])]));
    } catch (const TableError& e) {
      throw TableError(db_path.string(), "field \"" + f.name + "\": " + e.reason());
    }
  }
  return row;
}

std::string TableWriter::Impl::BuildRow(const std::vector<Value>& values,
                                        const std::string* old_row,
                                        const std::vector<Value>* old_values,
                                        std::vector<uint32_t>* replaced_blobs) {
  // A missing old row means a new one, and just then a blank AutoInc field is numbered. For an
  // update CompleteRow puts the stored number back over whatever was encoded.
  std::string row = EncodeFixed(values, /*fill_autoinc=*/old_row == nullptr);
  CompleteRow(row, values, old_row, old_values, replaced_blobs);
  return row;
}

void TableWriter::Impl::CompleteRow(std::string& row, const std::vector<Value>& values,
                                    const std::string* old_row,
                                    const std::vector<Value>* old_values,
                                    std::vector<uint32_t>* replaced_blobs) {
  // Read before the loop can raise the counter, so it equals the number EncodeFixed wrote,
  // provided nothing moved the counter in between. With the counter at 7, a blank field holds 8
  // and the counter becomes 8.
  const int64_t next_autoinc = int64_t(h.autoinc) + 1;
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const FieldDesc& f = h.fields[i];
    const size_t off = size_t(offsets[i]);
    if (f.type == FieldType::kAutoInc) {
      // AutoInc values are handed out by the table, never rewritten.
      if (old_row) {
        row.replace(off, 4, *old_row, off, 4);
        continue;
      }
      // A blank one took the number after the counter (EncodeFixed).
      const int64_t given = values[i].is_blank() ? next_autoinc : values[i].integer();
      // A number given by the caller moves the counter up but not down. With the counter at 7, a
      // given 20 makes the next blank field 21, while a given 3 leaves the counter at 7.
      if (given > int64_t(h.autoinc)) h.autoinc = uint32_t(given);
      continue;
    }
    if (!IsBlobType(f.type)) continue;
    const Value& v = values[i];
    const size_t width = size_t(f.StoredSize());
    // An unchanged blob keeps its stored reference, so its content is neither written again nor
    // listed to be freed.
    if (old_row && old_values && v == (*old_values)[i]) {
      row.replace(off, width, old_row->substr(off, width));
      continue;
    }
    if (!v.is_blank() && v.kind() != Value::Kind::kString)
      throw TableError(db_path.string(), "field \"" + f.name + "\": takes text or bytes");
    if (old_row) {
      // The old address is only noted here; UpdateRow frees it after the new row is in place. An
      // inline value lies wholly in the record and has nothing to free. `replaced_blobs` may be
      // null only when there is no old row, as in InsertRecord.
      BlobRef old = DecodeBlobRef(f, reinterpret_cast<const uint8_t*>(old_row->data() + off));
      if (!old.IsInline()) replaced_blobs->push_back(old.address);
    }
    const std::string_view content = v.is_blank() ? std::string_view() : v.string();
    if (content.empty()) continue;  // blank: all zeros
    std::string_view stored = content;
    std::string with_prefix;
    if (f.type == FieldType::kGraphic || f.type == FieldType::kOle) {
      // Pictures and OLE objects carry a type word and their length first.
      with_prefix.assign(8, '\0');
      with_prefix[0] = 1;
      with_prefix[3] = char(f.type == FieldType::kGraphic ? 1 : 2);
      PutLe32(with_prefix, 4, uint32_t(content.size()));
      with_prefix.append(content);
      stored = with_prefix;
    }
    BlobRef ref;
    ref.leader = content.substr(0, size_t(f.LeaderSize()));
    ref.leader.resize(size_t(f.LeaderSize()), '\0');
    ref.length = uint32_t(stored.size());
    // A value that fits the leader stays in the record and keeps the reference without an address.
    // With a leader of 10, a memo of 5 bytes is inline, while one of 300 goes to the .MB whole,
    // including the 10 bytes the leader repeats.
    if (stored.size() > size_t(f.LeaderSize())) {
      BlobWriter::Stored st = Blobs().Write(stored);
      ref.address = st.address;
      ref.mod_number = st.mod_number;
    }
    EncodeBlobRef(f, ref, reinterpret_cast<uint8_t*>(&row[off]));
  }
}

std::vector<Value> TableWriter::Impl::Decode(const std::string& row) const {
  // Blob fields stay blank here: their contents are the caller's.
  std::vector<Value> out(h.fields.size());
  for (size_t i = 0; i < h.fields.size(); ++i) {
    const FieldDesc& f = h.fields[i];
    if (!IsBlobType(f.type))
      out[i] = DecodeField(f, reinterpret_cast<const uint8_t*>(&row[size_t(offsets[i])]));
  }
  return out;
}

std::string TableWriter::Impl::XRow(const Secondary& s, std::string_view row,
                                    uint16_t block) const {
  // The result ends in the 2-byte block number. Callers cut those bytes off to get the key for
  // Find and Remove.
  return MakeXRow(s.layout, h, offsets, row, block);
}

// Inserts at `place` when the caller has found it already.
void TableWriter::Impl::InsertKeyed(const std::string& row, SortedFile::InsertPoint* place) {
  // Collects the rows that the insertion shifted to another block. Their index entries still name
  // the old block and would lead nowhere if they were left so.
  std::vector<MovedRow> moved;
  RowPlace at = place ? keyed->Insert(std::move(*place), row, &moved) : keyed->Insert(row, &moved);
  for (auto& sp : secondaries) {
    Secondary& s = *sp;
    s.rows->Insert(XRow(s, row, at.block), nullptr);
    for (const MovedRow& m : moved) {
      std::string xr = XRow(s, m.row, m.block);
      // Looks the entry up by its key alone, because the block number stored in it is the old one.
      // The key has not changed, so the entry can be overwritten where it lies, without sorting it
      // in again.
      auto found = s.rows->Find(std::string_view(xr).substr(0, xr.size() - 2));
      if (!found) throw DamagedError(s.x_path.string(), "index lacks a row of its table");
      s.rows->Overwrite(found->first, xr);
    }
  }
}

void TableWriter::Impl::AppendUnkeyed(const std::string& row) {
  BlockFile& blocks = db->blocks();
  if (h.last_block != 0) {
    // The number comes from the file's header, so it is checked before it is used to read a block.
    if (h.last_block > h.file_blocks)
      throw DamagedError(db_path.string(), "last block outside the file");
    const std::string& last = blocks.CachedBlock(h.last_block);
    std::optional<BlockHead> head = DecodeBlockHead(last, h.record_size);
    if (!head) throw BadRowCount(db_path.string(), h.last_block, last);
    if (head->rows < int(h.BlockCapacity())) {
      // After the last block's rows: the row and the block's row count.
      blocks.AppendRow(h.last_block, head->rows, row, h.record_size);
      ++h.num_records;
      return;
    }
  }
  Block nb;
  // Reached when the table is empty or its last block is full. The new block goes to the end of
  // the chain, which keeps the rows in insertion order.
  nb.number = AllocateBlock(blocks, h, BlockSource::kFreeListFirst);
  nb.prev = h.last_block;
  nb.rows = row;
  if (h.last_block != 0) {
    blocks.SetNext(h.last_block, nb.number);
  } else {
    h.first_block = nb.number;
  }
  // Moved on only now, because the back link of the new block and the forward link of the old one
  // both needed the old number.
  h.last_block = nb.number;
  blocks.WriteBlock(nb.number, EncodeBlock(nb, h.BlockSize(), h.record_size));
  ++h.num_records;
}

void TableWriter::Impl::FlushHeaders() {
  // The order matters: the table's change count goes to the .PX first, and each index then copies
  // it from there. `px` is set whenever there are secondaries, since Open reaches them only after
  // opening it.
  if (!synced) {
    // Bring the family's cross-file counters into the relations BDE expects.
    if (px) px->header().sync_2c = h.change_count;
    for (auto& sp : secondaries) {
      Secondary& s = *sp;
      s.xh().structure_count = h.structure_count;
      s.xh().sync_2f = px->header().sync_2c;
      s.yh().sync_2c = s.xh().change_count;
    }
    if (!val_path.empty()) {
      BlockFile val(val_path);
      // The first byte of the validity file repeats the table's structure count. It is rewritten
      // only when it differs, and an empty file is left alone.
      if (val.Size() > 0 && uint8_t(val.ReadAt(0, 1)[0]) != h.structure_count) {
        val.WriteAt(0, std::string(1, char(h.structure_count)));
        val.Flush();
      }
    }
    synced = true;
  }
  uint32_t now = Now();
  h.update_time = now;
  db->HeaderChanged();
  if (px) px->HeaderChanged();
  for (auto& sp : secondaries) {
    Secondary& s = *sp;
    // Keeps the time of an index from going back when the clock is behind the time already stored.
    s.xh().update_time = std::max(now, s.xh().update_time);
    s.xh().autoinc = h.autoinc;
    s.x->HeaderChanged();
    s.y->HeaderChanged();
  }
  // Every handle of the process sees these headers at once (they are the
  // files' own state); the files get them when they are written out.
}

void TableWriter::Impl::KeepHeaders() {
  std::vector<TableFile::Before>& kept = kept_headers;
  kept.clear();
  kept.push_back(db->Keep());
  if (px) kept.push_back(px->Keep());
  for (auto& sp : secondaries) {
    kept.push_back(sp->x->Keep());
    kept.push_back(sp->y->Keep());
  }
}

void TableWriter::Impl::TakeBack() {
  const std::vector<TableFile::Before>& kept = kept_headers;
  // Steps through the kept states in the order KeepHeaders stored them; a file added to one method
  // must be added at the same place in the other.
  size_t i = 0;
  db->TakeBack(kept[i++]);
  if (px) px->TakeBack(kept[i++]);
  for (auto& sp : secondaries) {
    sp->x->TakeBack(kept[i++]);
    sp->y->TakeBack(kept[i++]);
  }
  if (mb) mb->Forget();
}

void TableWriter::Impl::FlushFiles() {
  // The blobs and the indexes before the table, so that the table's header
  // never names what its files do not hold yet.
  if (mb) mb->Flush();
  for (auto& sp : secondaries) {
    sp->x->blocks().Flush();
    sp->y->blocks().Flush();
  }
  if (px) px->blocks().Flush();
  db->blocks().Flush();
}

std::optional<std::pair<RowPlace, std::string>> TableWriter::Impl::FindRow(
    const std::vector<Value>& values) {
  // Encoded without filling AutoInc, so a blank number is searched for as blank. In a keyed table
  // the key alone decides, and differences in other fields are not noticed. In an unkeyed table
  // the fields other than blobs must all match, and of several equal rows the first in the chain
  // is taken.
  std::string probe = EncodeFixed(values);
  if (keyed) return keyed->Find(std::string_view(probe).substr(0, key_bytes));
  // Unkeyed: the first row whose fixed fields match.
  BlockChain chain(db->blocks(), h.first_block, h.file_blocks);
  while (chain.Next()) {
    const uint16_t n = chain.block();
    Block b = DecodeBlock(chain.raw(), n, h.record_size, db_path.string());
    for (int i = 0; i < b.Count(h.record_size); ++i) {
      std::string_view r =
          std::string_view(b.rows).substr(size_t(i) * h.record_size, h.record_size);
      bool same = true;
      for (size_t f = 0; f < h.fields.size() && same; ++f) {
        if (IsBlobType(h.fields[f].type)) continue;
        size_t off = size_t(offsets[f]), w = size_t(h.fields[f].StoredSize());
        // Compares the stored bytes rather than decoded values, so two values count as equal when
        // they encode alike.
        same = r.substr(off, w) == std::string_view(probe).substr(off, w);
      }
      if (same) return std::make_pair(RowPlace{n, i}, std::string(r));
    }
  }
  return std::nullopt;
}

std::vector<Value> TableWriter::Insert(const std::vector<Value>& values) {
  // The caller gets the row as it was stored, with the AutoInc number it was given and text cut at
  // a NUL.
  return Decode(InsertRecord(values), values);
}

std::vector<Value> TableWriter::Decode(const std::string& record,
                                       const std::vector<Value>& values) const {
  std::vector<Value> out = impl_->Decode(record);
  // Blob fields come back as the caller passed them, which saves reading them from the .MB. The
  // second bound allows for fewer values than fields.
  for (size_t i = 0; i < out.size() && i < values.size(); ++i)
    if (IsBlobType(impl_->h.fields[i].type)) out[i] = values[i];
  return out;
}

std::string TableWriter::InsertRecord(const std::vector<Value>& values) {
  Impl& m = *impl_;
  // Comes before the first use of a header, because EncodeFixed takes the next AutoInc number from
  // it.
  m.Current();
  // A keyed row's place, found once: it refuses a duplicate before anything
  // reaches the blob file, and the row goes there (the blobs change none of
  // the files it lies in).
  std::string row = m.EncodeFixed(values, /*fill_autoinc=*/true);
  std::optional<SortedFile::InsertPoint> place;
  if (m.keyed) {
    place = m.keyed->Place(std::string_view(row).substr(0, m.key_bytes));
    if (place->taken)
      throw TableError(m.db_path.string(), "key violation: a row with this key exists",
                       ErrorKind::kKeyViolation);
  }
  // The row, its blobs, index entries and headers go in whole or not at all.
  m.KeepHeaders();
  // Declared outside the try block so that the handler can still ask whether it was committed. Its
  // destructor runs after the handler, once the headers have been put back.
  SharedFile::Change change;
  try {
    // The key bytes stay as they are: a blank AutoInc key already has its number, and blob fields
    // are not key fields. The place found above therefore still holds.
    m.CompleteRow(row, values, nullptr, nullptr, nullptr);
    if (m.keyed)
      m.InsertKeyed(row, &*place);
    else
      m.AppendUnkeyed(row);
    // Before the commit, so the counts and times in the headers belong to the same change as the
    // row.
    m.FlushHeaders();
    change.Commit();
  } catch (...) {
    // The change puts the pages back as it ends, and the headers, counts
    // and free lists are put back as they were; unless it was committed and
    // what failed was the write-out that followed (the row is in).
    if (!change.Committed()) m.TakeBack();
    throw;
  }
  return row;
}

std::vector<Value> TableWriter::Update(const std::vector<Value>& old_values,
                                       const std::vector<Value>& values) {
  Impl& m = *impl_;
  m.Current();
  const std::string file = m.db_path.string();
  // Searched before anything is kept or changed, so a row that is not found leaves nothing to take
  // back.
  auto found = m.FindRow(old_values);
  if (!found) throw TableError(file, "the row to update is not in the table");
  auto [place, stored] = *found;
  m.KeepHeaders();
  SharedFile::Change change;
  try {
    std::vector<Value> out = m.UpdateRow(place, stored, old_values, values);
    change.Commit();
    return out;
  } catch (...) {
    if (!change.Committed()) m.TakeBack();
    throw;
  }
}

std::vector<Value> TableWriter::Impl::UpdateRow(const RowPlace& place, const std::string& stored,
                                                const std::vector<Value>& old_values,
                                                const std::vector<Value>& values) {
  Impl& m = *this;
  const std::string file = m.db_path.string();
  // Addresses of the blobs this update replaces, filled by BuildRow and freed near the end.
  std::vector<uint32_t> replaced;
  std::string row = m.BuildRow(values, &stored, &old_values, &replaced);
  if (!m.keyed) {
    BlockFile& blocks = m.db->blocks();
    // The row is overwritten in its slot and stays where it is in the chain. Slot 2 of 50-byte
    // records starts at byte 100.
    Block b = DecodeBlock(blocks.ReadBlock(place.block), place.block, m.h.record_size, file);
    b.rows.replace(size_t(place.slot) * m.h.record_size, m.h.record_size, row);
    blocks.WriteBlock(place.block, EncodeBlock(b, m.h.BlockSize(), m.h.record_size));
  } else if (std::string_view(row).substr(0, m.key_bytes) ==
             std::string_view(stored).substr(0, m.key_bytes)) {
    // The key is the same, so the row keeps its block and slot, and no other row's index entry is
    // affected.
    m.keyed->Overwrite(place, row);
    for (auto& sp : m.secondaries) {
      Secondary& s = *sp;
      // Both are made with the same block number, so they differ only if an indexed field changed.
      // A changed entry may sort elsewhere, so it is removed and inserted anew instead of being
      // overwritten.
      std::string before = m.XRow(s, stored, place.block), after = m.XRow(s, row, place.block);
      if (before == after) continue;
      s.rows->Remove(std::string_view(before).substr(0, before.size() - 2));
      s.rows->Insert(after, nullptr);
    }
  } else {
    // A new primary key: the row moves.
    if (m.keyed->Find(std::string_view(row).substr(0, m.key_bytes)))
      throw TableError(file, "key violation: a row with this key exists", ErrorKind::kKeyViolation);
    // Done only after the new key was found to be free. The old index entries are built from the
    // stored row, as the new one no longer has the old key.
    m.keyed->Remove(std::string_view(stored).substr(0, m.key_bytes));
    for (auto& sp : m.secondaries) {
      Secondary& s = *sp;
      std::string before = m.XRow(s, stored, place.block);
      s.rows->Remove(std::string_view(before).substr(0, before.size() - 2));
    }
    // Finds the place of the new key itself and enters the row in each index again.
    m.InsertKeyed(row);
  }
  // Only now does no row refer to the old blobs. Freed earlier, their space could be given out
  // while the stored row still pointed there.
  for (uint32_t a : replaced) m.Blobs().Free(a);
  m.FlushHeaders();
  std::vector<Value> out = m.Decode(row);
  for (size_t i = 0; i < out.size(); ++i)
    if (IsBlobType(m.h.fields[i].type)) out[i] = values[i];
  return out;
}

}  // namespace lumo
