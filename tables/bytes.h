// Little-endian and big-endian helpers over byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo::px {

inline uint8_t U8(std::string_view b, size_t off) { return uint8_t(b[off]); }
inline uint16_t Le16(std::string_view b, size_t off) {
  return uint16_t(uint8_t(b[off]) | (uint8_t(b[off + 1]) << 8));
}
inline uint32_t Le32(std::string_view b, size_t off) {
  return uint32_t(Le16(b, off)) | (uint32_t(Le16(b, off + 2)) << 16);
}
inline void PutLe16(std::string& b, size_t off, uint16_t v) {
  b[off] = char(v & 0xFF);
  b[off + 1] = char(v >> 8);
}
inline void PutLe32(std::string& b, size_t off, uint32_t v) {
  PutLe16(b, off, uint16_t(v & 0xFFFF));
  PutLe16(b, off + 2, uint16_t(v >> 16));
}

// The short integer form used inside records: big-endian, sign bit flipped.
inline uint16_t GetShortField(std::string_view b, size_t off) {
  return uint16_t(((uint8_t(b[off]) ^ 0x80) << 8) | uint8_t(b[off + 1]));
}
inline void PutShortField(std::string& b, size_t off, uint16_t v) {
  b[off] = char((v >> 8) ^ 0x80);
  b[off + 1] = char(v & 0xFF);
}
inline int32_t GetLongField(std::string_view b, size_t off) {
  uint32_t v = (uint32_t(uint8_t(b[off]) ^ 0x80) << 24) | (uint32_t(uint8_t(b[off + 1])) << 16) |
               (uint32_t(uint8_t(b[off + 2])) << 8) | uint8_t(b[off + 3]);
  return int32_t(v);
}
inline void PutLongField(std::string& b, size_t off, int32_t value) {
  uint32_t v = uint32_t(value);
  b[off] = char(((v >> 24) & 0xFF) ^ 0x80);
  b[off + 1] = char((v >> 16) & 0xFF);
  b[off + 2] = char((v >> 8) & 0xFF);
  b[off + 3] = char(v & 0xFF);
}

}  // namespace lumo::px
