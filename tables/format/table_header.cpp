// Reading and writing the header of a table or index file (ParseTableHeader,
// SerializeTableHeader): the fixed part, the level-4 part and the variable
// part, as format.h lays them out.
#include "tables/format/format.h"

#include <cstring>

#include "tables/storage/error.h"

namespace lumo {

namespace {

// The [[noreturn]] lets a caller end a branch with Fail and need no return after it. The reason is
// passed by value, so it can be moved into the exception.
[[noreturn]] void Fail(std::string_view file, std::string reason) {
  throw DamagedError(std::string(file), std::move(reason));
}

// Walks the eight hex digits from the top and drops leading zeros, but shift 0 is printed in any
// case, so 0 gives "0x0" and not a bare "0x". 12 gives "0xC" and 0x105 keeps its inner zero.
std::string Hex(unsigned v) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s = "0x";
  bool started = false;
  for (int shift = 28; shift >= 0; shift -= 4) {
    unsigned d = (v >> shift) & 0xF;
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
  size_t index_name;  // index name (named XG)
  size_t end;         // just past the last string
};

// The data header fills 0x58 to 0x77, so a file that has one starts its variable part 0x20 bytes
// later.
size_t VariableStart(const TableHeader& h) { return h.HasDataHeader() ? 0x78 : 0x58; }

// Before the names come two bytes per field, the 4-byte table name pointer, one 4-byte pointer per
// field if names are kept, and the fixed-width table name. With a data header, names and 3 fields
// that is 0x78 + 6 + 4 + 12 = 142, plus TableNameLength().
size_t NamesStart(const TableHeader& h) {
  size_t nf = h.fields.size();
  size_t p = VariableStart(h) + 2 * nf + 4;
  if (h.HasFieldNames()) p += 4 * nf;
  return p + h.TableNameLength();
}

// The size byte each type allows; a message when it is wrong.
const char* CheckFieldSize(FieldType t, uint8_t size) {
  // The message is the tail of a sentence that ParseTableHeader finishes ("has size 3; it must be
  // 2"), so keep its wording in that form. A null pointer means the size is allowed.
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
    // Here the byte is a number of decimals and not a byte length, so zero passes.
    case FieldType::kBcd:
      return size <= 32 ? nullptr : "must be 0..32 decimals";
    // Any type not listed above lands here, so the caller has to rule out unknown codes before it
    // asks for the size.
    default:  // blob types: leader + 10
      return size >= 10 ? nullptr : "must be at least 10";
  }
}

// Everything the variable part needs, in write order.
Layout ComputeLayout(const TableHeader& h) {
  // One running offset p goes through the strings and numbers, each string taking its length plus
  // a terminating zero. Names "ID" and "Name" take 3 + 5 = 8 bytes, so numbers lies 8 past names.
  // SerializeTableHeader must write the same parts in the same order, because PutFixedPart
  // publishes these offsets in the header.
  Layout l{};
  size_t nf = h.fields.size();
  l.field_info = VariableStart(h);
  l.names = NamesStart(h);
  size_t p = l.names;
  if (h.HasFieldNames())
    for (const FieldDesc& f : h.fields) p += f.name.size() + 1;
  l.numbers = p;
  if (h.HasDataHeader()) {
    p += 2 * nf;
    l.sort_id = p;
    p += h.sort_order_id.size() + 1;
    // The offset is set even when there is no index name and so no bytes for it; PutFixedPart then
    // writes zero in its place.
    l.index_name = p;
    if (!h.index_name.empty()) p += h.index_name.size() + 1;
  } else {
    // Without a data header nothing follows the names, and the remaining offsets all fall on the
    // end.
    l.sort_id = l.index_name = p;
  }
  l.end = p;
  return l;
}

}  // namespace

// The length check comes first because the reads of the fixed part below are unconditional. The
// values are then checked before sizes and offsets are derived from them, the variable part is
// read with its own bounds, and the record size is compared with the fields last. Any failure
// throws, so a caller gets a complete header or none.
TableHeader ParseTableHeader(std::string_view file, std::span<const uint8_t> bytes) {
  const uint8_t* d = bytes.data();
  const size_t n = bytes.size();
  if (n < 0x58) Fail(file, "file too short for a table header (" + std::to_string(n) + " bytes)");

  TableHeader h;
  h.record_size = GetLe16(d + 0x00);
  h.header_size = GetLe16(d + 0x02);
  uint8_t type = d[0x04];
  // Checked on the raw byte, before the cast makes a FileType of it.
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
  // Kept in a local until it is checked; afterwards h.fields.size() carries the count.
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

  if (LevelName(h.file_version).empty())
    Fail(file, "unknown table level (file version " + Hex(h.file_version) + ")");
  if (h.block_size_kib < 1 || h.block_size_kib > 32)
    Fail(file, "impossible block size " + std::to_string(h.block_size_kib) + " KiB");
  if (nf == 0 || nf > 255) Fail(file, "impossible number of fields " + std::to_string(nf));
  if (h.key_fields > nf)
    Fail(file,
         std::to_string(h.key_fields) + " key fields but only " + std::to_string(nf) + " fields");
  // The header must at least hold the fixed part that was just read, and the file must hold the
  // whole header. From here on header_size alone can serve as the bound for reads.
  if (h.header_size < 0x58) Fail(file, "impossible header size " + std::to_string(h.header_size));
  if (n < h.header_size)
    Fail(file, "file is shorter (" + std::to_string(n) + " bytes) than its header (" +
                   std::to_string(h.header_size) + " bytes)");
  const size_t end = h.header_size;
  // The argument is the offset just past a part, so a part that ends exactly at the end of the
  // header is accepted.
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
  // The descriptors are checked as one run before the loop reads them, so the loop needs no test
  // of its own.
  need(p + 2 * size_t(nf), "field descriptors");
  h.fields.resize(nf);
  for (size_t i = 0; i < nf; ++i) {
    uint8_t code = d[p + 2 * i];
    uint8_t size = d[p + 2 * i + 1];
    // The code is tested before the cast, since CheckFieldSize would treat an unknown one as a
    // blob type.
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
  h.table_name_pointer = GetLe32(d + p);
  p += 4;
  if (h.HasFieldNames()) {
    need(p + 4 * size_t(nf), "field name pointers");
    // The pointers are not followed. They are kept so that SerializeTableHeader can put the same
    // words back.
    for (size_t i = 0; i < nf; ++i) h.field_name_pointers.push_back(GetLe32(d + p + 4 * i));
    p += 4 * size_t(nf);
  }
  need(p + h.TableNameLength(), "table name");
  {
    const char* s = reinterpret_cast<const char*>(d + p);
    // The name sits in a field of fixed width. strnlen stops at the first zero or at the full
    // width, so a name that fills the field needs no terminator.
    h.table_name.assign(s, strnlen(s, h.TableNameLength()));
  }
  p += h.TableNameLength();

  // A string has to end with a zero byte inside the header. When none is found, strnlen returns
  // end - at, at + len equals end, and the header is refused. The test of at comes before that
  // subtraction, which would wrap for an offset past the end.
  auto read_string = [&](size_t at, const char* what) {
    const char* s = reinterpret_cast<const char*>(d + at);
    if (at >= end) Fail(file, std::string("header too small for ") + what);
    size_t len = strnlen(s, end - at);
    if (at + len >= end) Fail(file, std::string(what) + " runs past the header");
    return std::string(s, len);
  };
  if (h.HasFieldNames()) {
    // Names lie back to back, so each one's length gives the start of the next. After the loop p
    // is the first byte behind the names, which the search for the field numbers relies on.
    for (size_t i = 0; i < nf; ++i) {
      h.fields[i].name = read_string(p, "a field name");
      p += h.fields[i].name.size() + 1;
    }
  }
  if (h.HasDataHeader()) {
    // BDE-made files put the numbers right after the names; the offset word
    // says where they are, so trust it when it points inside the header.
    size_t numbers = 0x58 + size_t(GetLe16(d + 0x66));
    // An offset that overlaps the names or leaves no room for all the numbers is replaced by the
    // position right after the names. The check that follows still applies to that fallback.
    if (numbers + 2 * size_t(nf) > end || numbers < p) numbers = p;
    need(numbers + 2 * size_t(nf), "field numbers");
    for (size_t i = 0; i < nf; ++i) h.fields[i].id = GetLe16(d + numbers + 2 * i);
    // Like the other offset words this one counts from 0x58, so a word of 0x50 means 0xA8. If it
    // falls among the field numbers or outside the header, the name is taken from just after the
    // numbers.
    size_t sort = 0x58 + size_t(GetLe16(d + 0x6E));
    if (sort >= end || sort < numbers + 2 * size_t(nf)) sort = numbers + 2 * size_t(nf);
    h.sort_order_id = read_string(sort, "the sort order name");
    uint16_t name_off = GetLe16(d + 0x68);
    // Zero means there is no index name. Unlike the two offsets above, a bad value has no fallback
    // and read_string throws.
    if (name_off != 0) h.index_name = read_string(0x58 + size_t(name_off), "the index name");
  }

  // Files without the table layout carry six bytes more per record than their fields take. Tree
  // entries, as DecodeTreeEntry reads them, have that shape: a key and three shorts.
  int expected = FieldsSize(h.fields) + (IsTableLayout(h.file_type) ? 0 : 6);
  if (h.record_size != expected)
    Fail(file, "record size " + std::to_string(h.record_size) + " does not match the fields (" +
                   std::to_string(expected) + ")");
  // At least one record must fit in a block beside the block head, or the rows-per-block count
  // would be zero.
  if (h.record_size > h.BlockSize() - kBlockHeadSize)
    Fail(file, "record size " + std::to_string(h.record_size) + " exceeds the block size");
  return h;
}

namespace {

uint16_t RequiredSize(const TableHeader& h, const Layout& l) {
  // Level 3.5 tables were seen with six bytes of zeros after the names.
  size_t used = l.end + (h.file_version == kVersion35 && h.HasFieldNames() ? 6 : 0);
  // Clamped and not truncated: 0x10010 cast to 16 bits would be 0x0010 and look like a small
  // header.
  return used > 0xFFFF ? 0xFFFF : uint16_t(used);
}

}  // namespace

uint16_t RequiredHeaderSize(const TableHeader& h) { return RequiredSize(h, ComputeLayout(h)); }

namespace {

// The fixed part (0x58 bytes, 0x78 with the data header) into `d`.
void PutFixedPart(const TableHeader& h, const Layout& l, uint16_t required, uint8_t* d) {
  const size_t nf = h.fields.size();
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
  // The count is taken from the fields themselves, so it agrees with the descriptors written
  // later.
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
    // The file version goes in the low byte with 1 above it, so version 0x0C gives 0x010C.
    // ParseTableHeader does not read these two words back.
    PutLe16(d + 0x58, uint16_t(0x0100 + h.file_version));
    PutLe16(d + 0x5A, uint16_t(0x0100 + h.file_version));
    PutLe32(d + 0x5C, h.encryption2);
    PutLe32(d + 0x60, h.update_time);
    // When no next id is given it becomes one more than the field count, which follows the ids 1
    // to nf that SerializeTableHeader gives to fields without one.
    PutLe16(d + 0x64, h.next_field_id ? h.next_field_id : uint16_t(nf + 1));
    // Offsets are stored relative to 0x58, the reverse of what ParseTableHeader adds.
    PutLe16(d + 0x66, uint16_t(l.numbers - 0x58));
    PutLe16(d + 0x68, h.index_name.empty() ? 0 : uint16_t(l.index_name - 0x58));
    PutLe16(d + 0x6A, h.code_page);
    d[0x6C] = h.bytes_6c[0];
    d[0x6D] = h.bytes_6c[1];
    PutLe16(d + 0x6E, uint16_t(l.sort_id - 0x58));
    PutLe16(d + 0x70, h.change_count_70);
  }
}

}  // namespace

// Zeroes the buffer first, so bytes that PutFixedPart does not set come out as zero. The return
// value tells how many leading bytes belong to the fixed part: 0x78 with the data header, 0x58
// without.
size_t SerializeFixedHeader(const TableHeader& h, uint8_t (&out)[kFixedHeaderBytes]) {
  std::memset(out, 0, sizeof out);
  const Layout l = ComputeLayout(h);
  PutFixedPart(h, l, RequiredSize(h, l), out);
  return VariableStart(h);
}

// Returns exactly header_size bytes, the unused tail being zero. The room is checked before
// anything is written, so the copies below rely on that check and on p advancing just as
// ComputeLayout counted.
std::vector<uint8_t> SerializeTableHeader(const TableHeader& h) {
  const size_t nf = h.fields.size();
  Layout l = ComputeLayout(h);
  // The required size stops at 0xFFFF, so l.end is compared as well. With a header_size of 0xFFFF
  // and strings ending at 0x10010, only the second comparison notices.
  uint16_t required = RequiredHeaderSize(h);
  if (required > h.header_size || l.end > h.header_size)
    throw TableError("", "header needs " + std::to_string(required) + " bytes but has " +
                             std::to_string(h.header_size));
  // A zero byte inside a name would end it early for the reader, which would then take the rest as
  // the next name and shift all that follow.
  for (const FieldDesc& f : h.fields)
    if (f.name.find('\0') != std::string::npos)
      throw TableError("", "field name contains a NUL byte");

  // The zero fill supplies the string terminators; the code below only steps over them.
  std::vector<uint8_t> out(h.header_size, 0);
  uint8_t* d = out.data();
  PutFixedPart(h, l, required, d);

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
    // Made-up pointers place the names in memory as they lie in the file, right after the table
    // name. For "ID" and "Name" they are at and at + 3. Pointers the header already has are used
    // first, and at still advances so later ones stay consistent.
    uint32_t at = base + uint32_t(h.TableNameLength());
    for (size_t i = 0; i < nf; ++i) {
      uint32_t ptr = i < h.field_name_pointers.size() ? h.field_name_pointers[i] : at;
      at += uint32_t(h.fields[i].name.size() + 1);
      PutLe32(d + p, ptr);
      p += 4;
    }
  }
  // At most TableNameLength() - 1 bytes are copied, so a longer name is cut and a zero remains at
  // the end.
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
      // A field without an id is numbered by its position, starting at 1.
      PutLe16(d + p, h.fields[i].id ? h.fields[i].id : uint16_t(i + 1));
      p += 2;
    }
    std::memcpy(d + p, h.sort_order_id.data(), h.sort_order_id.size());
    p += h.sort_order_id.size() + 1;
    if (!h.index_name.empty()) std::memcpy(d + p, h.index_name.data(), h.index_name.size());
  }
  return out;
}

}  // namespace lumo
