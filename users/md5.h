// The password digest: MD5 (RFC 1321) over 8-bit text.
//
// The target installation stores a user's password as the MD5 digest of its
// ANSI bytes, written as 32 upper-case hexadecimal digits (Md5Hex).
//
// tmd5 keeps its state in plain fields. Between calls the bytes of HashBuffer
// from Index to 63 are always zero: Init, Burn and TransformBlock establish
// that, Update only writes at and after Index, and Final relies on it when it
// pads the last block.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo {

class tmd5 {
 public:
  // Burn, then load the initial chaining values A, B, C, D.
  void Init();
  // Zero every field: the bit count, Index, HashBuffer and CurrentHash.
  void Burn();
  // Absorb Size bytes of Buffer; any size, including 0.
  void Update(const void* Buffer, uint32_t Size);
  // Pad, write the 16-byte digest (A, B, C, D, each little-endian) and burn.
  void Final(uint8_t Digest[16]);

 private:
  // Compress HashBuffer into CurrentHash, then empty the buffer.
  void TransformBlock();

  uint32_t LenHi = 0;
  uint32_t LenLo = 0;
  uint32_t Index = 0;
  uint32_t CurrentHash[4] = {0, 0, 0, 0};
  uint8_t HashBuffer[64] = {};
};

// The MD5 digest of `text` as exactly 32 upper-case hexadecimal digits.
std::string Md5Hex(std::string_view text);

}  // namespace lumo
