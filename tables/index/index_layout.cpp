/*
 * Derives field offsets and key parts from table headers, checks an index header against its
 * table, and builds index rows. DescribeSecondary turns the two headers into a SecondaryLayout,
 * and MakeXRow follows that layout for each table row, taking byte positions from offsets that
 * FieldOffsets made from the same table header. No function keeps state between calls.
 */
#include "tables/index/index_layout.h"

#include <algorithm>

#include "tables/storage/bytes.h"
#include "tables/storage/error.h"

namespace lumo {

std::vector<int> FieldOffsets(const TableHeader& h) {
  std::vector<int> out;
  int off = 0;
  for (const auto& f : h.fields) {
    out.push_back(off);
    off += f.StoredSize();
  }
  return out;
}

std::vector<KeyPart> PrimaryParts(const TableHeader& db) {
  std::vector<KeyPart> parts;
  // The second bound stops at the last field when the header claims more key fields than it lists.
  for (int i = 0; i < db.key_fields && size_t(i) < db.fields.size(); ++i)
    parts.push_back({db.fields[size_t(i)].type, db.fields[size_t(i)].StoredSize(), false, false});
  return parts;
}

bool HasTextPart(const std::vector<KeyPart>& parts) {
  return std::any_of(parts.begin(), parts.end(),
                     [](const KeyPart& p) { return p.type == FieldType::kAlpha; });
}

size_t KeyBytes(const std::vector<KeyPart>& parts) {
  size_t n = 0;
  for (const auto& p : parts) n += size_t(p.width);
  return n;
}

SecondaryLayout DescribeSecondary(const TableHeader& db, const TableHeader& x,
                                  const std::string& xname) {
  SecondaryLayout s;
  int nsec = int(x.fields.size()) - 1 - db.key_fields;
  // An empty field list makes nsec negative, so the test ends before back() is called.
  if (nsec < 1 || x.fields.back().type != FieldType::kShort)
    throw DamagedError(xname, "index does not match its table");
  bool ci = (x.flags_55 & 0x01) != 0;
  for (int i = 0; i < nsec; ++i) {
    const FieldDesc& xf = x.fields[size_t(i)];
    // The low 15 bits are a 1-based field number: 0x8003 means table field index 2, descending.
    int n = xf.id & 0x7FFF;
    if (n < 1 || n > int(db.fields.size()) || db.fields[size_t(n - 1)].type != xf.type ||
        db.fields[size_t(n - 1)].size != xf.size)
      throw DamagedError(xname,
                         "index field " + std::to_string(i + 1) + " does not match the table");
    s.fields.push_back(n - 1);
    s.parts.push_back({xf.type, xf.StoredSize(), ci, (xf.id & 0x8000) != 0});
  }
  for (int i = 0; i < db.key_fields; ++i) {
    const FieldDesc& xf = x.fields[size_t(nsec + i)];
    if (xf.type != db.fields[size_t(i)].type || xf.size != db.fields[size_t(i)].size)
      throw DamagedError(xname, "index does not carry the table's primary key");
  }
  // Primary key parts come last, so rows equal in the indexed fields are ordered by primary key;
  // these parts never take the index's case-insensitive or descending settings.
  auto pk = PrimaryParts(db);
  s.parts.insert(s.parts.end(), pk.begin(), pk.end());
  s.key_bytes = KeyBytes(s.parts);
  if (s.key_bytes + 2 != x.record_size) throw DamagedError(xname, "index row size does not match");
  return s;
}

std::string MakeXRow(const SecondaryLayout& s, const TableHeader& db,
                     const std::vector<int>& offsets, std::string_view row, uint16_t block) {
  std::string x;
  MakeXRow(s, db, offsets, row, block, x);
  return x;
}

void MakeXRow(const SecondaryLayout& s, const TableHeader& db, const std::vector<int>& offsets,
              std::string_view row, uint16_t block, std::string& x) {
  x.clear();
  x.reserve(s.key_bytes + 2);
  for (int f : s.fields)
    x += row.substr(size_t(offsets[size_t(f)]), size_t(db.fields[size_t(f)].StoredSize()));
  size_t pk = 0;
  for (int i = 0; i < db.key_fields; ++i) pk += size_t(db.fields[size_t(i)].StoredSize());
  // Key fields lead the table row, so one copy of its first pk bytes takes them all.
  x += row.substr(0, pk);
  x.append(2, '\0');
  PutShortField(x, x.size() - 2, block);
}

}  // namespace lumo
