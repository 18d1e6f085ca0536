// One field value inside a record, decoded and encoded as format.h
// describes it (DecodeField, EncodeField), and the pointer a blob field
// keeps in the record (BlobRef).
#include "tables/format/format.h"

#include <cstring>

#include "tables/storage/error.h"

namespace lumo {

bool IsBlankBytes(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

namespace {

// Stored integers are big-endian with the sign bit flipped. Flipping it back gives plain two's
// complement: 7F FF becomes FF FF, which is -1.
int64_t DecodeInt(const uint8_t* p, int n) {
  uint64_t u = p[0] ^ 0x80u;
  for (int i = 1; i < n; ++i) u = u << 8 | p[i];
  // Sign-extend from n bytes.
  int shift = 64 - 8 * n;
  // The left shift puts the field's top bit into bit 63 and the signed right shift copies it down.
  // For n = 2 the shift is 48; n must be 1 to 8.
  return int64_t(u << shift) >> shift;
}

void EncodeInt(int64_t v, int n, uint8_t* p) {
  uint64_t u = uint64_t(v);
  for (int i = n - 1; i >= 0; --i) {
    p[i] = uint8_t(u);
    u >>= 8;
  }
  // With the sign bit flipped, a bytewise compare follows numeric order (-1 is 7F FF, 0 is 80 00,
  // 1 is 80 01), and a zero differs from a blank field.
  p[0] ^= 0x80;
}

// A set top bit marks a value that is not negative and has just that bit to clear; otherwise the
// eight bytes are inverted. BF F0 followed by zeros is 1.0.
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
  std::memcpy(&v, &u, 8);
  return v;
}

void EncodeDouble(double v, uint8_t* p) {
  // -0.0 compares equal to 0 and is replaced here; its sign bit would otherwise send it through
  // the inverting branch and sort it below zero.
  if (v == 0) v = 0.0;  // no negative zero
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int i = 7; i >= 0; --i) {
    p[i] = uint8_t(u);
    u >>= 8;
  }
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

// `p` must have StoredSize() readable bytes. A blob field whose bytes are zero returns a blank
// value before the switch; with other bytes it throws.
Value DecodeField(const FieldDesc& f, const uint8_t* p) {
  const int n = f.StoredSize();
  // An alpha value ends at its first NUL, so one that begins with it is
  // blank, whatever bytes follow.
  if (f.type == FieldType::kAlpha ? p[0] == 0 : IsBlankBytes(p, size_t(n))) return Value();
  switch (f.type) {
    case FieldType::kAlpha: {
      const char* s = reinterpret_cast<const char*>(p);
      // A value that fills the field has no NUL, so the search stops at n.
      return Value::String(std::string(s, strnlen(s, size_t(n))));
    }
    case FieldType::kBytes:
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
      return Value::Logical((p[0] & 0x7F) != 0);
    case FieldType::kBcd:
      // The zero test above misses a BCD whose first byte is not zero but lacks the 0x40 mark and
      // has no digits.
      if (IsBlankBcd(p)) return Value();
      return Value::String(DecodeBcd(p, f.size));
    default:
      BadValue(f, "a blob field has no fixed value");
  }
}

void EncodeField(const FieldDesc& f, const Value& v, uint8_t* p) {
  const int n = f.StoredSize();
  // Zeros are the blank value and the padding of short strings. A value refused further down
  // leaves the field blank.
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
      // A longer string is cut to the field without an error.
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
      // The lowest two's complement value is excluded because it would encode as zeros and read
      // back as blank: -32768 is 80 00, stored as 00 00.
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
        // Thrown again so that the message names the field, which EncodeBcd does not know.
        BadValue(f, e.reason());
      }
      return;
    default:
      BadValue(f, "blob fields are written through EncodeBlobRef");
  }
}

// The leader comes first, then ten bytes: address, length and modification number, little-endian
// unlike the numeric fields.
BlobRef DecodeBlobRef(const FieldDesc& f, const uint8_t* p) {
  BlobRef b;
  const size_t l = size_t(f.LeaderSize());
  b.leader.assign(reinterpret_cast<const char*>(p), l);
  b.address = GetLe32(p + l);
  b.length = GetLe32(p + l + 4);
  b.mod_number = GetLe16(p + l + 8);
  return b;
}

void EncodeBlobRef(const FieldDesc& f, const BlobRef& b, uint8_t* p) {
  const size_t l = size_t(f.LeaderSize());
  std::memset(p, 0, l);
  std::memcpy(p, b.leader.data(), std::min(b.leader.size(), l));
  PutLe32(p + l, b.address);
  PutLe32(p + l + 4, b.length);
  PutLe16(p + l + 8, b.mod_number);
}

}  // namespace lumo
