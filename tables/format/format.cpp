/*
 * Converts the header of a table or index file, and the field values inside its records, between
 * raw bytes and C++ values. ParseTableHeader reads fixed offsets first, then walks the variable
 * part, and throws at the first thing that does not fit. SerializeTableHeader writes the same
 * parts in the order ComputeLayout measures, into a buffer of the header_size the caller has set.
 * DecodeField and EncodeField choose a byte form by field type, with BCD and blob pointers handled
 * by their own pairs of functions. Day numbers are converted to and from civil dates separately,
 * and no state is kept between calls.
 */
#include "tables/format/format.h"

#include <cmath>
#include <cstring>

#include "tables/storage/error.h"

namespace lumo {

namespace {

// For bytes read from a file that do not fit the format; values the caller wants to write are
// refused with a plain TableError instead.
[[noreturn]] void Fail(std::string_view file, std::string reason) {
  throw DamagedError(std::string(file), std::move(reason));
}

std::string Hex(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    unsigned d = (v >> shift) & 0xF;
    // Leading zero digits are skipped, but the last digit is written even when it is zero: 12
    // gives 0xC and 0 gives 0x0.
    if (d || started || shift == 0) {
      s += kDigits[d];
      started = true;
    }
  }
  return s;
}

// Offsets of the variable part.
struct Layout {
  size_t field_info;  // 2 bytes per field
  size_t names;       // first field name (or end of table name)
  size_t numbers;     // field numbers (version 5+ DB/X)
  size_t sort_id;     // sort order name (version 5+ DB/X)
  // Equals `end` when there is no index name.
  size_t index_name;  // index name (named XG)
  size_t end;         // just past the last string
};

// The data header fills 0x58 to 0x77 and pushes the variable part behind it.
size_t VariableStart(const TableHeader& h) { return h.HasDataHeader() ? 0x78 : 0x58; }

// Skips two bytes per field, the table name pointer, the field name pointers if there are names,
// and the fixed-width table name. With a data header, names and 3 fields that is 0x78 + 6 + 4 + 12
// = 142, plus TableNameLength().
size_t NamesStart(const TableHeader& h) {
  size_t nf = h.fields.size();
  size_t p = VariableStart(h) + 2 * nf + 4;
  if (h.HasFieldNames()) p += 4 * nf;
  return p + h.TableNameLength();
}

}  // namespace

// Records of the types not listed here are six bytes longer than their fields, as the record size
// check in ParseTableHeader shows.
bool IsTableLayout(FileType t) {
  switch (t) {
    case FileType::kKeyedTable:
    case FileType::kUnkeyedTable:
    case FileType::kSecondaryIndex:
    case FileType::kMaintainedSecondaryIndex:
    case FileType::kCompositeIndex:
    case FileType::kMaintainedCompositeIndex:
      return true;
    default:
      return false;
  }
}

bool IsKnownFieldType(uint8_t code) {
  switch (code) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
    case 0x09:
    case 0x0C:
    case 0x0D:
    case 0x0E:
    case 0x0F:
    case 0x10:
    case 0x14:
    case 0x15:
    case 0x16:
    case 0x17:
    case 0x18:
      return true;
    default:
      return false;
  }
}

const char* FieldTypeName(FieldType t) {
  switch (t) {
    case FieldType::kAlpha:
      return "alpha";
    case FieldType::kDate:
      return "date";
    case FieldType::kShort:
      return "short";
    case FieldType::kLong:
      return "long";
    case FieldType::kCurrency:
      return "currency";
    case FieldType::kNumber:
      return "number";
    case FieldType::kLogical:
      return "logical";
    case FieldType::kMemo:
      return "memo";
    case FieldType::kBlob:
      return "blob";
    case FieldType::kFmtMemo:
      return "fmtmemo";
    case FieldType::kOle:
      return "ole";
    case FieldType::kGraphic:
      return "graphic";
    case FieldType::kTime:
      return "time";
    case FieldType::kTimestamp:
      return "timestamp";
    case FieldType::kAutoInc:
      return "autoinc";
    case FieldType::kBcd:
      return "bcd";
    case FieldType::kBytes:
      return "bytes";
  }
  return "unknown";
}

// The types whose record bytes are a BlobRef; DecodeField and EncodeField refuse them by their
// default branches.
bool IsBlobType(FieldType t) {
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

std::string LevelName(uint8_t v) {
  if (v == 3) return "3.0";
  if (v == 4) return "3.5";
  if (v >= 5 && v <= 9) return "4.0";
  if (v == 10 || v == 11) return "5.0";
  if (v == 12) return "7.0";
  return "";
}

// For BCD the size byte is the number of decimals. The field itself is one byte of sign, mark and
// decimals, then 32 digits at two per byte, so 17.
int FieldDesc::StoredSize() const { return type == FieldType::kBcd ? 17 : size; }

int FieldsSize(const std::vector<FieldDesc>& fields) {
  int n = 0;
  for (const FieldDesc& f : fields) n += f.StoredSize();
  return n;
}

bool TableHeader::HasDataHeader() const { return IsTableLayout(file_type) && file_version >= 5; }

// Relies on file_version and file_type being set, since they decide which of the two encryption
// words count.
bool TableHeader::IsEncrypted() const {
  if (file_version <= kVersion35) return encryption1 != 0;
  if (encryption1 != 0 && encryption1 != 0xFF00FF00u) return true;
  return HasDataHeader() && encryption2 != 0;
}

// --- Header -------------------------------------------------------------------

namespace {

// The size byte each type allows; a message when it is wrong.
const char* CheckFieldSize(FieldType t, uint8_t size) {
  // The text finishes the sentence "it ..." in ParseTableHeader's error message. Fixed sizes
  // matter to the codec: DecodeDouble reads 8 bytes whatever `size` says, so a shorter number
  // field would be read past its end.
  switch (t) {
    case FieldType::kAlpha:
    case FieldType::kBytes:
      return size >= 1 ? nullptr : "must be 1..255";
    case FieldType::kShort:
      return size == 2 ? nullptr : "must be 2";
    case FieldType::kDate:
    case FieldType::kLong:
    case FieldType::kTime:
    case FieldType::kAutoInc:
      return size == 4 ? nullptr : "must be 4";
    case FieldType::kCurrency:
    case FieldType::kNumber:
    case FieldType::kTimestamp:
      return size == 8 ? nullptr : "must be 8";
    case FieldType::kLogical:
      return size == 1 ? nullptr : "must be 1";
    case FieldType::kBcd:
      return size <= 32 ? nullptr : "must be 0..32 decimals";
    default:  // blob types: leader + 10
      // The ten bytes are the address (4), length (4) and modification number (2) that
      // DecodeBlobRef reads after the leader.
      return size >= 10 ? nullptr : "must be at least 10";
  }
}

}  // namespace

// `bytes` must begin at the start of the file and hold the whole header; it may run on past it.
// `file` is used for error messages alone.
TableHeader ParseTableHeader(std::string_view file, std::span<const uint8_t> bytes) {
  const uint8_t* d = bytes.data();
  const size_t n = bytes.size();
  // This one check covers the fixed offsets below, the last of which is 0x56.
  if (n < 0x58) Fail(file, "file too short for a table header (" + std::to_string(n) + " bytes)");

  TableHeader h;
  h.record_size = GetLe16(d + 0x00);
  h.header_size = GetLe16(d + 0x02);
  uint8_t type = d[0x04];
  // Tested on the raw byte, before the cast could make a FileType that has no enumerator.
  if (type > 8) Fail(file, "unknown file type " + std::to_string(type));
  h.file_type = FileType(type);
  h.block_size_kib = d[0x05];
  h.num_records = GetLe32(d + 0x06);
  h.used_blocks = GetLe16(d + 0x0A);
  h.file_blocks = GetLe16(d + 0x0C);
  h.first_block = GetLe16(d + 0x0E);
  h.last_block = GetLe16(d + 0x10);
  h.unknown_12 = GetLe16(d + 0x12);
  h.modified_flags1 = d[0x14];
  h.index_field_number = d[0x15];
  h.pointer_16 = GetLe32(d + 0x16);
  h.pointer_1a = GetLe32(d + 0x1A);
  h.index_root = GetLe16(d + 0x1E);
  h.index_levels = d[0x20];
  uint16_t nf = GetLe16(d + 0x21);
  h.key_fields = GetLe16(d + 0x23);
  h.encryption1 = GetLe32(d + 0x25);
  h.sort_order = d[0x29];
  h.modified_flags2 = d[0x2A];
  h.sync_2c = d[0x2C];
  h.change_count = d[0x2D];
  h.structure_count = d[0x2E];
  h.sync_2f = d[0x2F];
  h.pointer_30 = GetLe32(d + 0x30);
  h.pointer_34 = GetLe32(d + 0x34);
  h.write_protected = d[0x38];
  h.file_version = d[0x39];
  h.max_blocks = GetLe16(d + 0x3A);
  h.aux_passwords = d[0x3D];
  h.bytes_3e[0] = d[0x3E];
  h.bytes_3e[1] = d[0x3F];
  h.crypt_info_start = GetLe32(d + 0x40);
  h.crypt_info_end = GetLe32(d + 0x44);
  h.autoinc = GetLe32(d + 0x49);
  h.first_free_block = GetLe16(d + 0x4D);
  h.index_update_required = d[0x4F];
  h.real_header_size = GetLe16(d + 0x51);
  h.flags_55 = d[0x55];
  h.byte_56 = d[0x56];

  // HasDataHeader and the layout steps below depend on file_version, so an unknown one has to stop
  // here.
  if (LevelName(h.file_version).empty())
    Fail(file, "unknown table level (file version " + Hex(h.file_version) + ")");
  if (h.block_size_kib < 1 || h.block_size_kib > 32)
    Fail(file, "impossible block size " + std::to_string(h.block_size_kib) + " KiB");
  if (nf == 0 || nf > 255) Fail(file, "impossible number of fields " + std::to_string(nf));
  if (h.key_fields > nf)
    Fail(file,
         std::to_string(h.key_fields) + " key fields but only " + std::to_string(nf) + " fields");
  if (h.header_size < 0x58) Fail(file, "impossible header size " + std::to_string(h.header_size));
  // From here on header_size is the bound for reads. This check is what makes it a valid one for
  // `bytes` as well.
  if (n < h.header_size)
    Fail(file, "file is shorter (" + std::to_string(n) + " bytes) than its header (" +
                   std::to_string(h.header_size) + " bytes)");
  const size_t end = h.header_size;
  // `at` is the offset just past the part that is about to be read, so a part ending exactly at
  // the header's end passes.
  auto need = [&](size_t at, const char* what) {
    if (at > end) Fail(file, std::string("header too small for its ") + what);
  };

  if (h.HasDataHeader()) {
    need(0x78, "level 4 part");
    h.encryption2 = GetLe32(d + 0x5C);
    h.update_time = GetLe32(d + 0x60);
    h.next_field_id = GetLe16(d + 0x64);
    h.code_page = GetLe16(d + 0x6A);
    h.bytes_6c[0] = d[0x6C];
    h.bytes_6c[1] = d[0x6D];
    h.change_count_70 = GetLe16(d + 0x70);
  }

  size_t p = VariableStart(h);
  need(p + 2 * size_t(nf), "field descriptors");
  h.fields.resize(nf);
  for (size_t i = 0; i < nf; ++i) {
    uint8_t code = d[p + 2 * i];
    uint8_t size = d[p + 2 * i + 1];
    if (!IsKnownFieldType(code))
      Fail(file, "field " + std::to_string(i + 1) + " has unknown type " + Hex(code));
    FieldDesc& f = h.fields[i];
    f.type = FieldType(code);
    f.size = size;
    if (const char* why = CheckFieldSize(f.type, size))
      Fail(file, "field " + std::to_string(i + 1) + " (" + FieldTypeName(f.type) + ") has size " +
                     std::to_string(size) + "; it " + why);
  }
  p += 2 * size_t(nf);
  need(p + 4, "table name pointer");
  // The pointer words are kept just to be written back; nothing here follows them.
  h.table_name_pointer = GetLe32(d + p);
  p += 4;
  if (h.HasFieldNames()) {
    need(p + 4 * size_t(nf), "field name pointers");
    for (size_t i = 0; i < nf; ++i) h.field_name_pointers.push_back(GetLe32(d + p + 4 * i));
    p += 4 * size_t(nf);
  }
  need(p + h.TableNameLength(), "table name");
  {
    const char* s = reinterpret_cast<const char*>(d + p);
    // The name may fill its slot without a NUL, so the search is bounded. The walk then moves on
    // by the whole slot, not by the name's length.
    h.table_name.assign(s, strnlen(s, h.TableNameLength()));
  }
  p += h.TableNameLength();

  auto read_string = [&](size_t at, const char* what) {
    const char* s = reinterpret_cast<const char*>(d + at);
    // Must come before the subtraction below, which would wrap around for an offset beyond the
    // header.
    if (at >= end) Fail(file, std::string("header too small for ") + what);
    size_t len = strnlen(s, end - at);
    // If strnlen finds no NUL, `len` equals end - at and the string is refused: its terminator has
    // to lie inside the header too.
    if (at + len >= end) Fail(file, std::string(what) + " runs past the header");
    return std::string(s, len);
  };
  if (h.HasFieldNames()) {
    for (size_t i = 0; i < nf; ++i) {
      h.fields[i].name = read_string(p, "a field name");
      p += h.fields[i].name.size() + 1;
    }
  }
  if (h.HasDataHeader()) {
    // BDE-made files put the numbers right after the names; the offset word
    // says where they are, so trust it when it points inside the header.
    size_t numbers = 0x58 + size_t(GetLe16(d + 0x66));
    // Offset words count from 0x58, so 0x0100 means 0x0158. One that overlaps the names or leaves
    // no room for the numbers is replaced by the position right after the names.
    if (numbers + 2 * size_t(nf) > end || numbers < p) numbers = p;
    need(numbers + 2 * size_t(nf), "field numbers");
    for (size_t i = 0; i < nf; ++i) h.fields[i].id = GetLe16(d + numbers + 2 * i);
    size_t sort = 0x58 + size_t(GetLe16(d + 0x6E));
    // The same fallback for the sort order name, which may not start before the numbers end.
    if (sort >= end || sort < numbers + 2 * size_t(nf)) sort = numbers + 2 * size_t(nf);
    h.sort_order_id = read_string(sort, "the sort order name");
    uint16_t name_off = GetLe16(d + 0x68);
    // Zero means no index name. Unlike the two offsets above, this one has no fallback, and a bad
    // value fails in read_string.
    if (name_off != 0) h.index_name = read_string(0x58 + size_t(name_off), "the index name");
  }

  // For example, a non-table file with a single 4-byte long field must have records of 4 + 6 = 10
  // bytes.
  int expected = FieldsSize(h.fields) + (IsTableLayout(h.file_type) ? 0 : 6);
  if (h.record_size != expected)
    Fail(file, "record size " + std::to_string(h.record_size) + " does not match the fields (" +
                   std::to_string(expected) + ")");
  // Six bytes of a block are not available to records; past this check at least one record fits in
  // a block.
  if (h.record_size > h.BlockSize() - 6)
    Fail(file, "record size " + std::to_string(h.record_size) + " exceeds the block size");
  return h;
}

namespace {

// Everything the variable part needs, in write order.
Layout ComputeLayout(const TableHeader& h) {
  // SerializeTableHeader takes its offset words from this result but writes the parts by walking
  // forward on its own, so a change in order or size here has to be made there too.
  Layout l{};
  size_t nf = h.fields.size();
  l.field_info = VariableStart(h);
  l.names = NamesStart(h);
  size_t p = l.names;
  // Names are stored one after the other, each with its NUL.
  if (h.HasFieldNames())
    for (const FieldDesc& f : h.fields) p += f.name.size() + 1;
  l.numbers = p;
  if (h.HasDataHeader()) {
    p += 2 * nf;
    l.sort_id = p;
    p += h.sort_order_id.size() + 1;
    l.index_name = p;
    // An empty index name takes no space, not even a NUL; its offset word is written as zero.
    if (!h.index_name.empty()) p += h.index_name.size() + 1;
  } else {
    l.sort_id = l.index_name = p;
  }
  l.end = p;
  return l;
}

}  // namespace

uint16_t RequiredHeaderSize(const TableHeader& h) {
  Layout l = ComputeLayout(h);
  // Level 3.5 tables were seen with six bytes of zeros after the names.
  size_t used = l.end + (h.file_version == kVersion35 && h.HasFieldNames() ? 6 : 0);
  // header_size is a 16-bit word, so larger needs are capped at 0xFFFF. SerializeTableHeader
  // therefore also compares the uncapped l.end.
  return used > 0xFFFF ? 0xFFFF : uint16_t(used);
}

std::vector<uint8_t> SerializeTableHeader(const TableHeader& h) {
  const size_t nf = h.fields.size();
  Layout l = ComputeLayout(h);
  uint16_t required = RequiredHeaderSize(h);
  if (required > h.header_size || l.end > h.header_size)
    throw TableError("", "header needs " + std::to_string(required) + " bytes but has " +
                             std::to_string(h.header_size));
  // ParseTableHeader ends a name at its first NUL, so a name with one inside would shift the names
  // that follow it.
  for (const FieldDesc& f : h.fields)
    if (f.name.find('\0') != std::string::npos)
      throw TableError("", "field name contains a NUL byte");

  // The zero fill supplies the string terminators and the bytes that TableHeader does not keep,
  // such as 0x2B and 0x3C.
  std::vector<uint8_t> out(h.header_size, 0);
  uint8_t* d = out.data();
  PutLe16(d + 0x00, h.record_size);
  PutLe16(d + 0x02, h.header_size);
  d[0x04] = uint8_t(h.file_type);
  d[0x05] = h.block_size_kib;
  PutLe32(d + 0x06, h.num_records);
  PutLe16(d + 0x0A, h.used_blocks);
  PutLe16(d + 0x0C, h.file_blocks);
  PutLe16(d + 0x0E, h.first_block);
  PutLe16(d + 0x10, h.last_block);
  PutLe16(d + 0x12, h.unknown_12);
  d[0x14] = h.modified_flags1;
  d[0x15] = h.index_field_number;
  PutLe32(d + 0x16, h.pointer_16);
  PutLe32(d + 0x1A, h.pointer_1a);
  PutLe16(d + 0x1E, h.index_root);
  d[0x20] = h.index_levels;
  // The field count comes from the vector, so it cannot disagree with the descriptors written
  // below.
  PutLe16(d + 0x21, uint16_t(nf));
  PutLe16(d + 0x23, h.key_fields);
  PutLe32(d + 0x25, h.encryption1);
  d[0x29] = h.sort_order;
  d[0x2A] = h.modified_flags2;
  d[0x2C] = h.sync_2c;
  d[0x2D] = h.change_count;
  d[0x2E] = h.structure_count;
  d[0x2F] = h.sync_2f;
  PutLe32(d + 0x30, h.pointer_30);
  PutLe32(d + 0x34, h.pointer_34);
  d[0x38] = h.write_protected;
  d[0x39] = h.file_version;
  PutLe16(d + 0x3A, h.max_blocks);
  d[0x3D] = h.aux_passwords;
  d[0x3E] = h.bytes_3e[0];
  d[0x3F] = h.bytes_3e[1];
  PutLe32(d + 0x40, h.crypt_info_start);
  PutLe32(d + 0x44, h.crypt_info_end);
  PutLe32(d + 0x49, h.autoinc);
  PutLe16(d + 0x4D, h.first_free_block);
  d[0x4F] = h.index_update_required;
  // Level 3.0 leaves the used-size word at zero.
  PutLe16(d + 0x51, h.file_version == kVersion30 ? 0 : required);
  d[0x55] = h.flags_55;
  d[0x56] = h.byte_56;

  if (h.HasDataHeader()) {
    // The version goes in twice more with 0x01 as high byte, so version 12 gives 0x010C.
    // ParseTableHeader does not read these two words.
    PutLe16(d + 0x58, uint16_t(0x0100 + h.file_version));
    PutLe16(d + 0x5A, uint16_t(0x0100 + h.file_version));
    PutLe32(d + 0x5C, h.encryption2);
    PutLe32(d + 0x60, h.update_time);
    // Without a stored value the next id follows the default ids 1 to nf that are given to fields
    // further down.
    PutLe16(d + 0x64, h.next_field_id ? h.next_field_id : uint16_t(nf + 1));
    PutLe16(d + 0x66, uint16_t(l.numbers - 0x58));
    PutLe16(d + 0x68, h.index_name.empty() ? 0 : uint16_t(l.index_name - 0x58));
    PutLe16(d + 0x6A, h.code_page);
    d[0x6C] = h.bytes_6c[0];
    d[0x6D] = h.bytes_6c[1];
    PutLe16(d + 0x6E, uint16_t(l.sort_id - 0x58));
    PutLe16(d + 0x70, h.change_count_70);
  }

  size_t p = l.field_info;
  for (const FieldDesc& f : h.fields) {
    d[p++] = uint8_t(f.type);
    d[p++] = f.size;
  }
  // The pointer words are stale RAM addresses in BDE's files; when none are
  // given, plausible non-zero ones are made up.
  const uint32_t base = h.table_name_pointer ? h.table_name_pointer : 0x0A000000u;
  PutLe32(d + p, base);
  p += 4;
  if (h.HasFieldNames()) {
    uint32_t at = base + uint32_t(h.TableNameLength());
    for (size_t i = 0; i < nf; ++i) {
      // `at` advances even when a given pointer is used, so a field beyond the end of the given
      // list still gets an address matching its place among the names. Made-up pointers of two
      // neighbours differ by the first name's length plus one.
      uint32_t ptr = i < h.field_name_pointers.size() ? h.field_name_pointers[i] : at;
      at += uint32_t(h.fields[i].name.size() + 1);
      PutLe32(d + p, ptr);
      p += 4;
    }
  }
  // The last byte of the slot is left zero, so a name that is too long is cut and still ends in a
  // NUL.
  std::memcpy(d + p, h.table_name.data(),
              std::min(h.table_name.size(), size_t(h.TableNameLength() - 1)));
  p += h.TableNameLength();
  if (h.HasFieldNames()) {
    for (const FieldDesc& f : h.fields) {
      std::memcpy(d + p, f.name.data(), f.name.size());
      p += f.name.size() + 1;
    }
  }
  if (h.HasDataHeader()) {
    for (size_t i = 0; i < nf; ++i) {
      // An id of 0 means none was assigned, and the field gets its position counted from 1.
      PutLe16(d + p, h.fields[i].id ? h.fields[i].id : uint16_t(i + 1));
      p += 2;
    }
    std::memcpy(d + p, h.sort_order_id.data(), h.sort_order_id.size());
    p += h.sort_order_id.size() + 1;
    if (!h.index_name.empty()) std::memcpy(d + p, h.index_name.data(), h.index_name.size());
  }
  return out;
}

// --- Dates (days from civil, after H. Hinnant's public-domain algorithm) --------

int32_t DayNumber(CivilDate c) {
  // Years are counted from March, which puts the leap day last. 1970-01-01 thus belongs to year
  // 1969. The month must be 1 to 12; nothing here checks the date.
  int64_t y = c.year - (c.month <= 2);
  // Integer division rounds toward zero, so a negative year is shifted first to round down: year
  // -1 falls in era -1 as year 399 of it.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (c.month + 9) % 12;
  // (153 * mp + 2) / 5 is the number of days before month mp, with March as 0: 31 for April, 61
  // for May. January is month 10 and begins on day 306.
  int64_t doy = (153 * mp + 2) / 5 + c.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01 the era is 4 and doe is 135080, so 584388 + 135080 - 719468 = 0.
  int64_t days_from_1970 = era * 146097 + doe - 719468;
  return int32_t(days_from_1970 + 719163);  // 1970-01-01 is day 719163
}

CivilDate CivilFromDayNumber(int32_t day_number) {
  int64_t z = int64_t(day_number) - 719163 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // The corrections take out the leap days so that dividing by 365 gives a year from 0 to 399. On
  // the last day, 146096, the sum is 145999 and the year 399; without them it would be 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverts the month formula of DayNumber: day 306 gives (1530 + 2) / 153 = 10, which is January.
  int64_t mp = (5 * doy + 2) / 153;
  int d = int(doy - (153 * mp + 2) / 5 + 1);
  int m = int(mp < 10 ? mp + 3 : mp - 9);
  // January and February were counted with the year before, so the calendar year is one higher.
  return CivilDate{int(y + (m <= 2)), m, d};
}

// --- Field values ---------------------------------------------------------------

bool IsBlankBytes(const uint8_t* p, size_t n) {
  // An empty range counts as blank.
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

namespace {

// Undoes EncodeInt for fields of 1 to 8 bytes: 7F FF FF FE becomes FF FF FF FE, which sign
// extension turns into -2.
int64_t DecodeInt(const uint8_t* p, int n) {
  uint64_t u = p[0] ^ 0x80u;
  for (int i = 1; i < n; ++i) u = u << 8 | p[i];
  // Sign-extend from n bytes.
  int shift = 64 - 8 * n;
  return int64_t(u << shift) >> shift;
}

// Bytes of v above the field's width are dropped silently, so EncodeField checks the range
// beforehand.
void EncodeInt(int64_t v, int n, uint8_t* p) {
  uint64_t u = uint64_t(v);
  for (int i = n - 1; i >= 0; --i) {
    p[i] = uint8_t(u);
    u >>= 8;
  }
  p[0] ^= 0x80;
}

double DecodeDouble(const uint8_t* p) {
  uint8_t b[8];
  if (p[0] & 0x80) {
    std::memcpy(b, p, 8);
    b[0] &= 0x7F;
  } else {
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(~p[i]);
  }
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i) u = u << 8 | b[i];
  double v;
  // The value was built by shifts and is copied as a whole, so the result does not depend on the
  // machine's byte order.
  std::memcpy(&v, &u, 8);
  return v;
}

void EncodeDouble(double v, uint8_t* p) {
  if (v == 0) v = 0.0;  // no negative zero
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 7; i >= 0; --i) {
    p[i] = uint8_t(u);
    u >>= 8;
  }
  // Negative numbers are inverted so that a larger magnitude gives smaller bytes, and the others
  // get the top bit, which places them above. A bytewise compare then follows numeric order: -1.0
  // starts with 40 0F, 1.0 with BF F0.
  if (p[0] & 0x80) {
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(~p[i]);
  } else {
    p[0] |= 0x80;
  }
}

[[noreturn]] void BadValue(const FieldDesc& f, const std::string& why) {
  throw TableError("", "field " + f.name + " (" + FieldTypeName(f.type) + "): " + why);
}

}  // namespace

Value DecodeField(const FieldDesc& f, const uint8_t* p) {
  const int n = f.StoredSize();
  // Stored zeros of the numeric types have their top bit set, so they pass this test and are not
  // taken for blank.
  if (IsBlankBytes(p, size_t(n))) return Value();
  switch (f.type) {
    case FieldType::kAlpha: {
      const char* s = reinterpret_cast<const char*>(p);
      return Value::String(std::string(s, strnlen(s, size_t(n))));
    }
    case FieldType::kBytes:
      // The full width is returned, NULs included, so a shorter value that was written comes back
      // padded.
      return Value::String(std::string(reinterpret_cast<const char*>(p), size_t(n)));
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc:
    case FieldType::kDate:
    case FieldType::kTime:
      return Value::Integer(DecodeInt(p, n));
    case FieldType::kNumber:
    case FieldType::kCurrency:
    case FieldType::kTimestamp:
      return Value::Number(DecodeDouble(p));
    case FieldType::kLogical:
      // False is stored as 0x80 and true as 0x81; the top bit just tells them from blank.
      return Value::Logical((p[0] & 0x7F) != 0);
    case FieldType::kBcd:
      if (IsBlankBcd(p)) return Value();
      return Value::String(DecodeBcd(p, f.size));
    default:
      BadValue(f, "a blob field has no fixed value");
  }
}

void EncodeField(const FieldDesc& f, const Value& v, uint8_t* p) {
  const int n = f.StoredSize();
  // Must come before the blank test, which returns with these zeros as the stored value.
  std::memset(p, 0, size_t(n));
  if (v.is_blank()) return;
  auto want = [&](Value::Kind k) {
    if (v.kind() != k) BadValue(f, "value of the wrong kind");
  };
  switch (f.type) {
    case FieldType::kAlpha:
    case FieldType::kBytes: {
      want(Value::Kind::kString);
      const std::string& s = v.string();
      std::memcpy(p, s.data(), std::min(s.size(), size_t(n)));
      return;
    }
    case FieldType::kShort:
    case FieldType::kLong:
    case FieldType::kAutoInc:
    case FieldType::kDate:
    case FieldType::kTime: {
      want(Value::Kind::kInteger);
      int64_t x = v.integer();
      // Symmetric on purpose of the blank form: -2147483648 would be stored as four zero bytes and
      // read back as blank.
      int64_t limit = n == 2 ? 32767 : 2147483647;
      if (x < -limit || x > limit) BadValue(f, std::to_string(x) + " is out of range");
      EncodeInt(x, n, p);
      return;
    }
    case FieldType::kNumber:
    case FieldType::kCurrency:
    case FieldType::kTimestamp:
      want(Value::Kind::kNumber);
      EncodeDouble(v.number(), p);
      return;
    case FieldType::kLogical:
      want(Value::Kind::kLogical);
      p[0] = v.logical() ? 0x81 : 0x80;
      return;
    case FieldType::kBcd:
      want(Value::Kind::kString);
      try {
        EncodeBcd(v.string(), f.size, p);
      } catch (const TableError& e) {
        BadValue(f, e.reason());
      }
      return;
    default:
      BadValue(f, "blob fields are written through EncodeBlobRef");
  }
}

BlobRef DecodeBlobRef(const FieldDesc& f, const uint8_t* p) {
  BlobRef b;
  const size_t l = size_t(f.LeaderSize());
  // Copies the leader at its full width, NULs included; how much of it is data is not decided
  // here.
  b.leader.assign(reinterpret_cast<const char*>(p), l);
  b.address = GetLe32(p + l);
  b.length = GetLe32(p + l + 4);
  b.mod_number = GetLe16(p + l + 8);
  return b;
}

void EncodeBlobRef(const FieldDesc& f, const BlobRef& b, uint8_t* p) {
  const size_t l = size_t(f.LeaderSize());
  std::memset(p, 0, l);
  // A leader longer than its slot is cut so that it cannot run into the address; a shorter one is
  // padded by the zeros above.
  std::memcpy(p, b.leader.data(), std::min(b.leader.size(), l));
  PutLe32(p + l, b.address);
  PutLe32(p + l + 4, b.length);
  PutLe16(p + l + 8, b.mod_number);
}

// Reads 17 bytes: a first byte with the sign in bit 0x80, then 32 packed digits, the last
// `decimals` of them after the point. The count comes from the field and not from the low bits of
// the first byte. Digits ending in 1250 with 2 decimals read as "12.50".
std::string DecodeBcd(const uint8_t* p, int decimals) {
  if (decimals > 32) decimals = 32;
  const bool negative = (p[0] & 0x80) == 0;
  // Tables with many decimals were seen with non-decimal nibbles after the
  // first twenty or so digits (left over from a conversion of a double);
  // the first such nibble ends the digits and the rest read as zeros.
  char digits[32];
  bool garbage = false;
  for (int i = 0; i < 32; ++i) {
    // Negative values have their digit bytes inverted, so this has to be undone before a nibble is
    // judged to be a digit.
    uint8_t b = negative ? uint8_t(~p[1 + i / 2]) : p[1 + i / 2];
    int nibble = i % 2 ? b & 0xF : b >> 4;
    if (nibble > 9) garbage = true;
    digits[i] = garbage ? '0' : char('0' + nibble);
  }
  const int int_digits = 32 - decimals;
  int first = 0;
  while (first < int_digits - 1 && digits[first] == '0') ++first;
  std::string s;
  if (negative) s += '-';
  // With 32 decimals no digit is left for the integer part, so the zero before the point is
  // supplied.
  if (int_digits == 0) {
    s += '0';
  } else {
    s.append(digits + first, digits + int_digits);
  }
  if (decimals > 0) {
    s += '.';
    s.append(digits + int_digits, digits + 32);
  }
  bool all_zero = true;
  for (char c : s)
    if (c >= '1' && c <= '9') all_zero = false;
  // A zero that was stored as negative, or whose digits were cut off as garbage, is returned
  // without a sign.
  if (negative && all_zero) s.erase(0, 1);
  return s;
}

bool IsBlankBcd(const uint8_t* p) { return (p[0] & 0x40) == 0 && IsBlankBytes(p + 1, 16); }

// Digits are present but the 0x40 mark is missing. DecodeBcd ignores that mark, so a caller that
// cares has to ask here.
bool IsUnmarkedBcd(const uint8_t* p) { return (p[0] & 0x40) == 0 && !IsBlankBytes(p + 1, 16); }

// Accepts an optional sign, digits and at most one point; ".5" and "5." pass, while spaces and
// exponents are refused. Errors are thrown before `p` is written.
void EncodeBcd(std::string_view text, int decimals, uint8_t* p) {
  if (decimals < 0 || decimals > 32) throw TableError("", "BCD decimals must be 0..32");
  std::string_view t = text;
  bool negative = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    negative = t[0] == '-';
    t.remove_prefix(1);
  }
  std::string int_part, frac_part;
  bool seen_point = false, any_digit = false;
  for (char c : t) {
    if (c == '.' && !seen_point) {
      seen_point = true;
    } else if (c >= '0' && c <= '9') {
      (seen_point ? frac_part : int_part) += c;
      any_digit = true;
    } else {
      throw TableError("", "'" + std::string(text) + "' is not a decimal number");
    }
  }
  if (!any_digit) throw TableError("", "'" + std::string(text) + "' is not a decimal number");

  // 32 digits: int part right-aligned in 32 - decimals, fraction left-aligned.
  bool round_up = frac_part.size() > size_t(decimals) && frac_part[size_t(decimals)] >= '5';
  // Cuts or pads the fraction to exactly `decimals` digits. The rounding digit was looked at above
  // because it may be dropped here.
  frac_part.resize(size_t(decimals), '0');
  size_t lead = int_part.find_first_not_of('0');
  // Leading zeros go first so that they do not count toward the limit of 32 digits.
  int_part = lead == std::string::npos ? "" : int_part.substr(lead);
  std::string all = int_part + frac_part;
  if (round_up) {
    int i = int(all.size()) - 1;
    while (i >= 0 && all[size_t(i)] == '9') all[size_t(i--)] = '0';
    if (i >= 0) {
      ++all[size_t(i)];
    } else {
      // The carry ran through nines to the front. "9.996" with 2 decimals is 999, turns into 000
      // and then 1000, which is 10.00.
      all.insert(all.begin(), '1');
    }
  }
  if (all.size() > 32)
    throw TableError("", "'" + std::string(text) + "' has too many digits for " +
                             std::to_string(decimals) + " decimals");
  // Right-aligns the digits. The length check above has to come first, or the subtraction would
  // wrap around.
  all.insert(0, 32 - all.size(), '0');
  // A value such as "-0.004" with 2 decimals rounds to zero and is stored as a positive one.
  if (all.find_first_not_of('0') == std::string::npos) negative = false;
  // Decimals go up to 32 and so stay below the 0x40 mark. With 2 decimals the byte is 0xC2 for a
  // positive value and 0x42 for a negative one.
  p[0] = uint8_t((negative ? 0x00 : 0x80) | 0x40 | decimals);
  for (int i = 0; i < 16; ++i) {
    uint8_t b = uint8_t((all[size_t(2 * i)] - '0') << 4 | (all[size_t(2 * i + 1)] - '0'));
    // Inverting makes a larger negative magnitude sort lower, as with doubles: -12.50 ends in ED
    // AF where 12.50 ends in 12 50.
    p[1 + i] = negative ? uint8_t(~b) : b;
  }
}

}  // namespace lumo
