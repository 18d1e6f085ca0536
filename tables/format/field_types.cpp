// The file types, field types and levels of format.h, and the sizes a
// field and a header derive from them.
#include "tables/format/format.h"

namespace lumo {

// HasDataHeader builds on this answer, so it also decides whether a header has the part from 0x58
// to 0x77.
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

// Takes the raw byte so that a code can be tested before it is cast to FieldType; gaps such as
// 0x07 and 0x11 are refused.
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
  // Reached by a value cast from a code outside the enum.
  return "unknown";
}

// Versions 5 to 9 share one name, as do 10 and 11. The empty string means an unknown version, and
// ParseTableHeader rejects the file on it.
std::string LevelName(uint8_t v) {
  if (v == 3) return "3.0";
  if (v == 4) return "3.5";
  if (v >= 5 && v <= 9) return "4.0";
  if (v == 10 || v == 11) return "5.0";
  if (v == 12) return "7.0";
  return "";
}

// Adds StoredSize() and not `size`, because the size byte of a BCD field holds its decimals while
// the field takes 17 bytes.
int FieldsSize(const std::vector<FieldDesc>& fields) {
  int n = 0;
  for (const FieldDesc& f : fields) n += f.StoredSize();
  return n;
}

bool TableHeader::HasDataHeader() const { return IsTableLayout(file_type) && file_version >= 5; }

bool TableHeader::IsEncrypted() const {
  if (file_version <= kVersion35) return encryption1 != 0;
  // Above version 3.5 the value 0xFF00FF00 does not itself mean encrypted; encryption2 then
  // decides, where the header has one.
  if (encryption1 != 0 && encryption1 != 0xFF00FF00u) return true;
  return HasDataHeader() && encryption2 != 0;
}

}  // namespace lumo
