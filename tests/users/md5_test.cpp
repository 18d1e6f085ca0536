#include "users/md5.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace lumo {
namespace {

std::string DigestHex(tmd5& md5) {
  uint8_t digest[16];
  md5.Final(digest);
  char text[33];
  for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02X", digest[i]);
  return text;
}

TEST(Md5Hex, Rfc1321SuiteInUpperCase) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Md5Hex(c.input), c.digest) << '"' << c.input << '"';
}

// Digests of the boundary lengths, checked against the system's md5sum so the
// expected values do not come from this code.
std::string Md5sumOf(const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("lumoex_md5_" + std::to_string(bytes.size()) + "_" +
                     std::to_string(reinterpret_cast<uintptr_t>(&bytes)));
  {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const std::string command = "md5sum '" + path.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "no md5sum";
  char line[128] = {};
  const char* got = std::fgets(line, sizeof line, pipe);
  pclose(pipe);
  std::filesystem::remove(path);
  if (got == nullptr) return "no md5sum output";
  std::string hex(line, 32);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}

std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
  return s;
}

TEST(Md5Hex, BoundaryLengthsAgreeWithMd5sum) {
  for (size_t n : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1000}) {
    const std::string input = Pattern(n);
    EXPECT_EQ(Md5Hex(input), Md5sumOf(input)) << n << " bytes";
  }
  // Turkish text in code page 1254 and a NUL byte are just bytes.
  const std::string turkish = "\xDD\xFD\xDE\xFE\xD0\xF0\xC7\xE7\xD6\xF6\xDC\xFC";
  EXPECT_EQ(Md5Hex(turkish), Md5sumOf(turkish));
  const std::string with_nul("ab\0cd", 5);
  EXPECT_EQ(Md5Hex(with_nul), Md5sumOf(with_nul));
}

TEST(Tmd5, PiecewiseUpdatesMatchOneCall) {
  for (size_t n : {55, 56, 63, 64, 65, 200}) {
    const std::string input = Pattern(n);
    const std::string whole = Md5Hex(input);

    tmd5 bytewise;
    bytewise.Init();
    for (char c : input) bytewise.Update(&c, 1);
    EXPECT_EQ(DigestHex(bytewise), whole) << n;

    // Pieces of 13 straddle every 64-byte boundary at a different offset.
    for (size_t piece : {13, 60, 64, 70}) {
      tmd5 md5;
      md5.Init();
      for (size_t at = 0; at < n; at += piece) {
        const size_t len = std::min(piece, n - at);
        md5.Update(input.data() + at, static_cast<uint32_t>(len));
        md5.Update(input.data(), 0);  // size 0 changes nothing
      }
      EXPECT_EQ(DigestHex(md5), whole) << n << " in pieces of " << piece;
    }
  }
}

TEST(Tmd5, FinalBurnsAndTheObjectCanBeReused) {
  tmd5 md5;
  md5.Init();
  md5.Update("abc", 3);
  EXPECT_EQ(DigestHex(md5), "900150983CD24FB0D6963F7D28E17F72");
  // After Final every field is zero: the object's bytes equal a new object's.
  tmd5 fresh;
  EXPECT_EQ(std::memcmp(&md5, &fresh, sizeof md5), 0);
  md5.Init();
  md5.Update("abc", 3);
  EXPECT_EQ(DigestHex(md5), "900150983CD24FB0D6963F7D28E17F72");
}

TEST(Md5Hex, LeadingZeroDigitsAreKept) {
  // "a" digests to 0C... and "abc" contains 0xD6 ... 0x3F: bytes below 16 keep
  // their zero; every result is 32 upper-case digits.
  for (const char* s : {"a", "", "message digest", "12345"}) {
    const std::string hex = Md5Hex(s);
    ASSERT_EQ(hex.size(), 32u);
    for (char c : hex) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << hex;
  }
  EXPECT_EQ(Md5Hex("a").substr(0, 2), "0C");
}

}  // namespace
}  // namespace lumo
