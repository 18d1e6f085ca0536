// Byte order helpers: the little-endian integers of file and block headers,
// over raw bytes or over byte strings, and the big-endian, sign-flipped short
// and long integers stored inside records and index entries.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo {

inline uint16_t GetLe16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

inline const uint8_t* Bytes(std::string_view b, size_t off) {
  return reinterpret_cast<const uint8_t*>(b.data()) + off;
}
inline uint8_t U8(std::string_view b, size_t off) { return uint8_t(b[off]); }
inline uint16_t Le16(std::string_view b, size_t off) { return GetLe16(Bytes(b, off)); }
inline uint32_t Le32(std::string_view b, size_t off) { return GetLe32(Bytes(b, off)); }
inline void PutLe16(std::string& b, size_t off, uint16_t v) {
  PutLe16(reinterpret_cast<uint8_t*>(b.data()) + off, v);
}
inline void PutLe32(std::string& b, size_t off, uint32_t v) {
  PutLe32(reinterpret_cast<uint8_t*>(b.data()) + off, v);
}

// The short integer form used inside records: big-endian, sign bit flipped.
inline uint16_t GetShortField(std::string_view b, size_t off) {
  return uint16_t(((uint8_t(b[off]) ^ 0x80) << 8) | uint8_t(b[off + 1]));
}
inline void PutShortField(std::string& b, size_t off, uint16_t v) {
  b[off] = char((v >> 8) ^ 0x80);
  b[off + 1] = char(v & 0xFF);
}

}  // namespace lumo
