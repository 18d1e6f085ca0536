/*
 * Computes MD5 digests incrementally and renders them as hexadecimal text. Init must come before
 * the first Update; Update gathers input into 64-byte blocks and hands each full one to
 * TransformBlock, which folds it into CurrentHash. Final pads what remains, emits the digest and
 * zeroes the state, so another Init is needed before reuse. Md5Hex runs that whole sequence for
 * one string.
 */
#include "users/md5.h"

#include <cstring>

namespace lumo {
namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must stay between 1 and 31, since shifting a 32-bit value by 32 is undefined; kShift holds 4
// to 23.
constexpr uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void tmd5::Burn() {
  LenHi = 0;
  LenLo = 0;
  Index = 0;
  std::memset(HashBuffer, 0, sizeof HashBuffer);
  std::memset(CurrentHash, 0, sizeof CurrentHash);
}

void tmd5::Init() {
  Burn();
  CurrentHash[0] = 0x67452301;
  CurrentHash[1] = 0xefcdab89;
  CurrentHash[2] = 0x98badcfe;
  CurrentHash[3] = 0x10325476;
}

void tmd5::TransformBlock() {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    // Widening each byte before shifting keeps a high byte of 0x80 or more out of the sign bit of
    // int.
    x[i] = uint32_t{HashBuffer[4 * i]} | uint32_t{HashBuffer[4 * i + 1]} << 8 |
           uint32_t{HashBuffer[4 * i + 2]} << 16 | uint32_t{HashBuffer[4 * i + 3]} << 24;
  }
  uint32_t a = CurrentHash[0], b = CurrentHash[1], c = CurrentHash[2], d = CurrentHash[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t f;
    int word;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        word = step;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Step 16 reads word 1, step 17 word 6, step 18 word 11; each round visits all 16 words
        // once.
        word = (5 * step + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        word = (3 * step + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        word = (7 * step) % 16;
        break;
    }
    const uint32_t rotated = b + Rotl(a + f + kSine[step] + x[word], kShift[round][step % 4]);
    a = d;
    d = c;
    c = b;
    b = rotated;
  }
  CurrentHash[0] += a;
  CurrentHash[1] += b;
  CurrentHash[2] += c;
  CurrentHash[3] += d;
  Index = 0;
  std::memset(HashBuffer, 0, sizeof HashBuffer);
}

void tmd5::Update(const void* Buffer, uint32_t Size) {
  const uint32_t bits_lo = Size << 3;
  LenHi += Size >> 29;
  LenLo += bits_lo;
  // An unsigned sum smaller than its addend has wrapped: 0xFFFFFFF8 + 8 gives 0, so one carries
  // into LenHi.
  if (LenLo < bits_lo) ++LenHi;

  const auto* in = static_cast<const uint8_t*>(Buffer);
  while (Size > 0) {
    const uint32_t room = 64 - Index;
    // The strict comparison sends an exactly filled block on to TransformBlock, so Index is at
    // most 63 between calls.
    if (Size < room) {
      std::memcpy(HashBuffer + Index, in, Size);
      Index += Size;
      return;
    }
    std::memcpy(HashBuffer + Index, in, room);
    in += room;
    Size -= room;
    TransformBlock();
  }
}

void tmd5::Final(uint8_t Digest[16]) {
  HashBuffer[Index] = 0x80;
  // The length needs bytes 56 to 63. With Index 55 the 0x80 marker still fits before it; with 56
  // the length would overwrite the marker, so this block goes out first and a zeroed one carries
  // the length.
  if (Index >= 56) TransformBlock();
  for (int i = 0; i < 4; ++i) {
    HashBuffer[56 + i] = static_cast<uint8_t>(LenLo >> (8 * i));
    HashBuffer[60 + i] = static_cast<uint8_t>(LenHi >> (8 * i));
  }
  TransformBlock();
  for (int w = 0; w < 4; ++w) {
    for (int i = 0; i < 4; ++i) Digest[4 * w + i] = static_cast<uint8_t>(CurrentHash[w] >> (8 * i));
  }
  Burn();
}

std::string Md5Hex(std::string_view text) {
  tmd5 md5;
  md5.Init();
  // Update takes a 32-bit count; feed longer input in pieces.
  const char* data = text.data();
  size_t left = text.size();
  while (left > 0) {
    const uint32_t piece = left > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(left);
    md5.Update(data, piece);
    data += piece;
    left -= piece;
  }
  uint8_t digest[16];
  md5.Final(digest);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(32);
  for (uint8_t byte : digest) {
    // High nibble first, so 0x0C becomes "0C" with its leading zero.
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 15]);
  }
  return out;
}

}  // namespace lumo
