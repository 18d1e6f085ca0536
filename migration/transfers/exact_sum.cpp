/*
 * Adds doubles as whole numbers in an array of 32-bit limbs, lowest first, and turns the total
 * into decimal text. Add splits a double into mantissa and shift and carries it into the limbs;
 * operator- runs the same borrow chain over two sums; Kurus works on a copy of the limbs, so
 * asking for the text leaves the sum unchanged.
 */
#include "migration/transfers/exact_sum.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace lumo {

void ExactSum::Add(double value) {
  if (!std::isfinite(value)) {
    ++not_finite_;
    return;
  }
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  // value = mantissa * 2^(shift - 1074): a subnormal has shift 0, a normal
  // number its implicit leading bit.
  const unsigned exponent = unsigned(bits >> 52) & 0x7FF;
  uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
  unsigned shift = 0;
  if (exponent != 0) {
    mantissa |= uint64_t(1) << 52;
    // Exponent 1 and the subnormals share the scale 2^-1074, hence the 1 taken off. For 1.0 the
    // exponent is 1023 and the shift 1022, so at is 31 and bit 30; the leading bit lands in limb
    // 33, bit 18, which is bit 1074 of the sum.
    shift = exponent - 1;
  }
  if (mantissa == 0) return;
  const size_t at = shift / 32;
  const unsigned bit = shift % 32;
  // 53 bits moved up by at most 31 fill at most 84, so three words hold them. The test for bit 0
  // avoids a shift by 64, which C++ leaves undefined.
  const uint32_t words[3] = {
      uint32_t(mantissa << bit),
      uint32_t(bit == 0 ? mantissa >> 32 : mantissa >> (32 - bit)),
      uint32_t(bit == 0 ? 0 : mantissa >> (64 - bit)),
  };
  const bool negative = bits >> 63;
  uint64_t carry = 0;  // a borrow when subtracting
  for (size_t i = at; i < kLimbs; ++i) {
    const uint64_t word = i - at < 3 ? words[i - at] : 0;
    // Past the mantissa's words only a carry or borrow can still change a limb.
    if (i - at >= 3 && carry == 0) break;
    if (negative) {
      const uint64_t take = word + carry;
      carry = limbs_[i] < take;
      limbs_[i] = uint32_t(limbs_[i] - take);
    } else {
      carry += limbs_[i] + word;
      limbs_[i] = uint32_t(carry);
      carry >>= 32;
    }
  }
}

ExactSum ExactSum::operator-(const ExactSum& other) const {
  ExactSum out;
  uint64_t borrow = 0;
  for (size_t i = 0; i < kLimbs; ++i) {
    const uint64_t take = uint64_t(other.limbs_[i]) + borrow;
    // A borrow left after the top limb is dropped: that is how a negative difference comes out in
    // two's complement.
    borrow = limbs_[i] < take;
    out.limbs_[i] = uint32_t(limbs_[i] - take);
  }
  out.not_finite_ = not_finite_ - other.not_finite_;
  return out;
}

std::string ExactSum::Kurus() const {
  // The magnitude, then a hundred times it, with a limb of room for that.
  std::vector<uint32_t> m(limbs_.begin(), limbs_.end());
  const bool negative = m.back() >> 31;
  if (negative) {
    uint64_t carry = 1;
    for (uint32_t& w : m) {
      carry += uint32_t(~w);
      w = uint32_t(carry);
      carry >>= 32;
    }
  }
  m.push_back(0);
  uint64_t carry = 0;
  for (uint32_t& w : m) {
    carry += uint64_t(w) * 100;
    w = uint32_t(carry);
    carry >>= 32;
  }
  // Whole kuruş are the bits from 2^0 up, that is from bit 1074; the bit
  // below them is the half that rounds up.
  constexpr unsigned kPoint = 1074;
  // Taken from the magnitude, so halves move away from zero on both sides: 0.125 is 12.5 kuruş and
  // gives 0.13, -0.125 gives -0.13.
  const bool half = (m[(kPoint - 1) / 32] >> ((kPoint - 1) % 32)) & 1;
  std::vector<uint32_t> kurus;
  for (size_t i = kPoint / 32; i < m.size(); ++i) {
    uint64_t w = m[i] >> (kPoint % 32);
    if (i + 1 < m.size()) w |= uint64_t(m[i + 1]) << (32 - kPoint % 32);
    kurus.push_back(uint32_t(w));
  }
  carry = half;
  for (uint32_t& w : kurus) {
    if (carry == 0) break;
    carry += w;
    w = uint32_t(carry);
    carry >>= 32;
  }
  // Decimal digits, nine at a time, the lowest first.
  std::string digits;
  while (std::any_of(kurus.begin(), kurus.end(), [](uint32_t w) { return w != 0; })) {
    uint64_t rest = 0;
    for (size_t i = kurus.size(); i-- > 0;) {
      // rest stays below 10^9, so current fits in 64 bits and the quotient in one limb.
      const uint64_t current = (rest << 32) | kurus[i];
      kurus[i] = uint32_t(current / 1000000000);
      rest = current % 1000000000;
    }
    for (int k = 0; k < 9; ++k, rest /= 10) digits.push_back(char('0' + rest % 10));
  }
  while (digits.size() > 3 && digits.back() == '0') digits.pop_back();
  while (digits.size() < 3) digits.push_back('0');
  const bool zero = digits.find_first_not_of('0') == std::string::npos;
  std::reverse(digits.begin(), digits.end());
  std::string text;
  // A small negative sum that rounds to nothing reads 0.00 without a sign, so it agrees with a
  // small positive one.
  if (negative && !zero) text += '-';
  text.append(digits, 0, digits.size() - 2);
  text += '.';
  text.append(digits, digits.size() - 2, 2);
  return text;
}

}  // namespace lumo
