// The on-disk format of Paradox tables (.DB), primary indexes (.PX) and
// secondary indexes (.Xnn/.Ynn/.XGn/.YGn): header, field descriptors, field
// type codes, and the encoding of one field value inside a record.
//
// File layout
// -----------
//   header (header_size bytes) | block 1 | block 2 | ...
// Block n starts at header_size + (n-1) * block_size; block_size is the byte
// at 0x05 times 1024 (1..32 KiB). Every block starts with its head, the
// records follow it, packed (FORMAT.md §5, tables/storage/block_head.h). The
// in-use blocks form a doubly linked chain from first_block to last_block; in
// a keyed table the chain is in key order. Free blocks are linked through "next" from
// first_free_block.
//
// Header, fixed part (little-endian)
// ----------------------------------
//   00 u16 record size             21 u16 number of fields
//   02 u16 header size             23 u16 leading key fields (0 = unkeyed)
//   04 u8  file type (FileType)    25 u32 encryption word 1 (see below)
//   05 u8  block size in KiB       29 u8  sort order (language driver code)
//   06 u32 records (index: entries 2A u8  modified flags 2
//          over all levels)        2C u8  index: copy of the parent counter
//   0A u16 blocks in the chain     2D u8  change counter
//   0C u16 blocks in the file      2E u8  structure counter (copied into Xnn)
//   0E u16 first block of chain    2F u8  Xnn: copy of the PX's 0x2C
//   10 u16 last block of chain     30 u32, 34 u32 stale pointers
//   12 u16 (small number, unknown) 38 u8  write protected
//   14 u8  modified flags 1        39 u8  file version (level, see below)
//   15 u8  Xnn: first field number 3A u16 maximum blocks (= blocks in file)
//   16 u32, 1A u32 stale pointers  3D u8  auxiliary passwords
//   1E u16 PX/Y: root index block  3E 2   1F 0F in plain DB/X, else 00 00
//   20 u8  PX/Y: index levels      40 u32, 44 u32 crypt info pointers
//   49 u32 last autoincrement value handed out (the next row gets +1)
//   4D u16 first free block        51 u16 bytes of header really used
//   55 u8  index flags (X), 2 on some DB in referential integrity
//   56 u8  0x20 in DB/X of level 4 and later
//
// Levels: file version 3 = 3.0, 4 = 3.5, 5..9 = 4.0, 10..11 = 5.0, 12 = 7.0.
//
// DB and X files of version 5 and later continue at 0x58 with:
//   58 u16, 5A u16  0x0100 + file version
//   5C u32 encryption word 2 (the table key when password protected)
//   60 u32 time of last update          64 u16 next field id
//   66 u16 offset of the field numbers - 0x58
//   68 u16 offset of the index name - 0x58 (named XGn only, else 0)
//   6A u16 code page of the text        6C 2   01 01 (sometimes 02 01)
//   6E u16 offset of the sort order name - 0x58
//   70 u16 another change counter       72 6   zero
// and the variable part starts at 0x78. Everywhere else it starts at 0x58.
//
// Variable part, in this order:
//   field descriptors   2 bytes each: type code, size byte
//   table name pointer  4 bytes, stale
//   field name pointers 4 bytes each, stale      (not in PX/Y)
//   table name          79 bytes (261 in level 7), NUL-padded
//   field names         NUL-terminated each      (not in PX/Y)
//   field numbers       u16 each                 (version 5+ DB/X only)
//   sort order name     NUL-terminated, ASCII    (version 5+ DB/X only)
//   index name          NUL-terminated           (named XGn only)
// Level 3.0 headers end exactly there; later ones are padded with zeros to
// header_size (0x800).
//
// Password protection: version <= 4 tables carry the key in word 1; later
// ones have 0xFF00FF00 in word 1 and the key in word 2. Blocks of such
// tables are scrambled; the header stays in clear.
//
// Field values inside records (big-endian)
// ----------------------------------------
// A blank value is all bytes zero, for every type. Integers (short, long,
// autoinc, date, time) are two's complement with the top bit flipped, so a
// real 0 is 80 00...; the most negative value of each width is therefore not
// storable. Doubles (number, currency, timestamp): non-negative ones get the
// sign bit set, negative ones have every byte inverted. Dates count days from
// 0001-01-01 = 1 (proleptic Gregorian); times count milliseconds since
// midnight; timestamps are day * 86400000 + milliseconds, as a double.
// Logical: 0x80 false, 0x81 true. Alpha: text NUL-padded to the field size;
// the value ends at the first NUL, so an alpha value whose first byte is 0 is
// blank whatever follows (BDE writes all zeros; other programs left bytes).
// Bytes: raw, zero-padded. BCD: 17 bytes; byte 0 = 0x80 (when >= 0) | 0x40 |
// decimals; bytes 1..16 = 32 packed decimal digits, the last `decimals` of
// them the fraction; negative values have bytes 1..16 inverted.
// Blob fields (memo, blob, formatted memo, OLE, graphic) of size s hold a
// leader of s - 10 bytes (the first bytes of the value) followed by, little-
// endian: u32 address in the .MB file (block offset | slot, 0 when the value
// fits the leader), u32 length, u16 modification number.
//
// The declarations below are implemented one part a file: field_types.cpp,
// table_header.cpp, dates.cpp, field_codec.cpp and bcd.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tables/storage/block_head.h"
#include "tables/storage/bytes.h"

#include "tables/format/value.h"

namespace lumo {

// --- File types and field types ---------------------------------------------

enum class FileType : uint8_t {
  kKeyedTable = 0,
  kPrimaryIndex = 1,
  kUnkeyedTable = 2,
  kSecondaryIndex = 3,            // .Xnn, not maintained
  kSecondaryIndexTree = 4,        // .Ynn
  kMaintainedSecondaryIndex = 5,  // .Xnn
  kCompositeIndex = 6,            // .XGn, not maintained
  kCompositeIndexTree = 7,        // .YGn
  kMaintainedCompositeIndex = 8,  // .XGn
};

// True for files laid out as a table (DB and X): they have field names.
bool IsTableLayout(FileType t);

enum class FieldType : uint8_t {
  kAlpha = 0x01,
  kDate = 0x02,
  kShort = 0x03,
  kLong = 0x04,
  kCurrency = 0x05,
  kNumber = 0x06,
  kLogical = 0x09,
  kMemo = 0x0C,
  kBlob = 0x0D,
  kFmtMemo = 0x0E,
  kOle = 0x0F,
  kGraphic = 0x10,
  kTime = 0x14,
  kTimestamp = 0x15,
  kAutoInc = 0x16,
  kBcd = 0x17,
  kBytes = 0x18,
};

bool IsKnownFieldType(uint8_t code);
// Lower-case name: alpha date short long currency number logical memo blob
// fmtmemo ole graphic time timestamp autoinc bcd bytes.
const char* FieldTypeName(FieldType t);
// Memo, blob, formatted memo, OLE, graphic: the value may live in the .MB.
inline bool IsBlobType(FieldType t) {
  switch (t) {
    case FieldType::kMemo:
    case FieldType::kBlob:
    case FieldType::kFmtMemo:
    case FieldType::kOle:
    case FieldType::kGraphic:
      return true;
    default:
      return false;
  }
}

// The table levels, by the file version byte at 0x39.
enum : uint8_t {
  kVersion30 = 3,
  kVersion35 = 4,
  kVersion40 = 9,  // 5..9 are all level 4
  kVersion50 = 11,
  kVersion70 = 12,
};
// "3.0", "3.5", "4.0", "5.0", "7.0"; empty for an unknown version.
std::string LevelName(uint8_t file_version);

struct FieldDesc {
  std::string name;  // 8-bit, in the table's code page
  FieldType type = FieldType::kAlpha;
  uint8_t size = 0;  // the size byte of the header (BCD: decimals)
  uint16_t id = 0;   // field number (version 5+ DB/X); 0 = its position

  // Bytes the field takes in a record (BCD: always 17).
  int StoredSize() const { return type == FieldType::kBcd ? 17 : size; }
  // Leader length of a blob field (size - 10).
  int LeaderSize() const { return size - 10; }
};

// The header's fields of fixed size: the part of the header a row changes
// (counts, links, times) lies among them, so that a writer can keep and put
// back what they were around a row.
struct TableHeaderFixed {
  uint16_t record_size = 0;
  uint16_t header_size = 0x800;
  FileType file_type = FileType::kUnkeyedTable;
  uint8_t block_size_kib = 2;
  uint32_t num_records = 0;
  uint16_t used_blocks = 0;
  uint16_t file_blocks = 0;
  uint16_t first_block = 0;
  uint16_t last_block = 0;
  uint16_t unknown_12 = 12;
  uint8_t modified_flags1 = 0;
  uint8_t index_field_number = 0;
  uint32_t pointer_16 = 0;
  uint32_t pointer_1a = 0;
  uint16_t index_root = 0;
  uint8_t index_levels = 0;
  uint16_t key_fields = 0;
  uint32_t encryption1 = 0;
  uint8_t sort_order = 0;
  uint8_t modified_flags2 = 0;
  uint8_t sync_2c = 0;
  uint8_t change_count = 0;     // 0x2D
  uint8_t structure_count = 0;  // 0x2E
  uint8_t sync_2f = 0;
  uint32_t pointer_30 = 0;
  uint32_t pointer_34 = 0;
  uint8_t write_protected = 0;
  uint8_t file_version = kVersion70;
  uint16_t max_blocks = 0;
  uint8_t aux_passwords = 0;
  uint8_t bytes_3e[2] = {0x1F, 0x0F};
  uint32_t crypt_info_start = 0;
  uint32_t crypt_info_end = 0;
  uint32_t autoinc = 0;
  uint16_t first_free_block = 0;
  uint8_t index_update_required = 0;
  uint16_t real_header_size = 0;  // as read; recomputed when written
  uint8_t flags_55 = 0;
  uint8_t byte_56 = 0;

  // Version 5+ DB/X only (0x58..0x77).
  uint32_t encryption2 = 0;
  uint32_t update_time = 0;
  uint16_t next_field_id = 0;  // 0x64; 0 = number of fields + 1 when written
  uint16_t code_page = 0;
  uint8_t bytes_6c[2] = {1, 1};
  uint16_t change_count_70 = 0;
};

// Everything in a header. Reading fills every member; writing derives the
// offsets at 0x51, 0x66, 0x68, 0x6E itself. Members named after an offset
// have no known meaning and are kept as read.
struct TableHeader : TableHeaderFixed {
  std::vector<FieldDesc> fields;
  std::string table_name;     // informational, as stored
  std::string sort_order_id;  // e.g. "ANTURK", "ascii"; version 5+ DB/X
  std::string index_name;     // named XGn only
  uint32_t table_name_pointer = 0;
  std::vector<uint32_t> field_name_pointers;  // empty = made up when written

  uint32_t BlockSize() const { return uint32_t(block_size_kib) * 1024; }
  bool HasDataHeader() const;  // the 0x58..0x77 block
  bool HasFieldNames() const { return IsTableLayout(file_type); }
  bool IsKeyed() const { return file_type == FileType::kKeyedTable; }
  bool IsEncrypted() const;
  // The records a block of this table holds.
  uint32_t BlockCapacity() const {
    return record_size ? uint32_t((BlockSize() - kBlockHeadSize) / record_size) : 0;
  }
  int TableNameLength() const { return file_version >= kVersion70 ? 261 : 79; }
};

// Parses and checks a header. `bytes` is the start of the file (at least the
// header; more is fine). Throws TableError(file, reason) when the header is
// truncated or impossible: unknown version or file type, block size outside
// 1..32 KiB, unknown field type, field size that its type forbids, record size
// that does not match the fields, strings running past the header.
TableHeader ParseTableHeader(std::string_view file, std::span<const uint8_t> bytes);

// Bytes of header the content needs (the value written at 0x51; for level 3.0
// also the header size).
uint16_t RequiredHeaderSize(const TableHeader& h);

// Writes `h` as header_size bytes. Throws TableError when the content does not
// fit in header_size or a field name contains a NUL.
std::vector<uint8_t> SerializeTableHeader(const TableHeader& h);

// The fixed part of that header alone (the counts, links and times a row
// changes), into `out`: its length, 0x58 bytes, or 0x78 with the data header.
inline constexpr size_t kFixedHeaderBytes = 0x78;
size_t SerializeFixedHeader(const TableHeader& h, uint8_t (&out)[kFixedHeaderBytes]);

// Sum of StoredSize() over the fields (a table's record size; an index tree
// adds 6 for block number, count and the unused short).
int FieldsSize(const std::vector<FieldDesc>& fields);

// --- Dates --------------------------------------------------------------------

struct CivilDate {
  int year;
  int month;  // 1..12
  int day;    // 1..31
  bool operator==(const CivilDate&) const = default;
};

// Day number as stored in date fields: 0001-01-01 = 1, proleptic Gregorian.
int32_t DayNumber(CivilDate d);
CivilDate CivilFromDayNumber(int32_t day_number);
// Milliseconds a day, the unit of time and timestamp fields.
constexpr int64_t kMillisecondsPerDay = 86400000;

// --- Field values -------------------------------------------------------------

// True when all `n` bytes are zero: the stored form of a blank value.
bool IsBlankBytes(const uint8_t* p, size_t n);

// Decodes a field that is not a blob field (see Value for the representation
// of each type). `p` points at StoredSize() bytes. Alpha stops at the first
// NUL (a first byte of 0 is a blank); bytes keep their full length.
Value DecodeField(const FieldDesc& f, const uint8_t* p);

// Encodes a value of a field that is not a blob field into StoredSize() bytes.
// A blank value, and an empty alpha text, become all zeros; alpha and bytes
// longer than the field are cut. Throws TableError (no file) when the value
// has the wrong kind for the field or cannot be stored (short/long outside
// their range or at the blank pattern, BCD with too many digits).
void EncodeField(const FieldDesc& f, const Value& v, uint8_t* p);

// A blob field as the record holds it.
struct BlobRef {
  std::string leader;    // LeaderSize() bytes as stored
  uint32_t address = 0;  // .MB offset of the block | slot (0xFF = own block)
  uint32_t length = 0;   // length of the whole value
  uint16_t mod_number = 0;

  uint32_t BlockOffset() const { return address & 0xFFFFFF00u; }
  uint8_t Slot() const { return uint8_t(address & 0xFF); }
  // The value lives only in the leader (address 0, length <= leader).
  bool IsInline() const { return address == 0; }
};
BlobRef DecodeBlobRef(const FieldDesc& f, const uint8_t* p);
void EncodeBlobRef(const FieldDesc& f, const BlobRef& b, uint8_t* p);

// BCD helpers: the 17 stored bytes <-> decimal text ("-12.50", exactly
// `decimals` fraction digits, no exponent). EncodeBcd rounds extra fraction
// digits half away from zero and throws TableError on malformed text or more
// than 32 - decimals integer digits.
std::string DecodeBcd(const uint8_t* p, int decimals);

// BDE sets bit 6 of byte 0 in every BCD it writes, so its blank is all 17
// bytes zero. Other programs wrote a blank level-7 BCD as the decimals alone
// (0x06 for six) and zero digits: with bit 6 clear and bytes 1..16 zero the
// value is blank as well (DecodeField reads it so). Bit 6 clear with digits
// is no value BDE wrote; it is decoded as any other (bit 7 the sign), and
// CheckTable names it.
bool IsBlankBcd(const uint8_t* p);
bool IsUnmarkedBcd(const uint8_t* p);
void EncodeBcd(std::string_view text, int decimals, uint8_t* p);

}  // namespace lumo
