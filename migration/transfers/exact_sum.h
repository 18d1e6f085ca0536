// Sums of amounts, kept exactly.
//
// An amount is a double as a table stores it (Paradox Number and Currency
// fields hold IEEE doubles). Every finite double is a whole multiple of
// 2^-1074, the smallest one there is, so a sum of doubles is a whole number of
// that unit: ExactSum keeps that number whole (two's complement, in 32-bit
// limbs, wide enough for 2^64 of the largest doubles), so that no addition
// rounds and the order of the rows does not matter. The sum of the stored
// values is then said in decimal rounded to the kuruş (two decimals, a half
// away from zero), and two sums agree to the kuruş when those texts are the
// same.
//
// A value that is not a finite number (NaN, an infinity) has no place in a
// sum: it is counted apart (not_finite).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lumo {

class ExactSum {
 public:
  void Add(double value);
  // This sum less `other`, exactly (the values counted apart too).
  ExactSum operator-(const ExactSum& other) const;
  bool operator==(const ExactSum& other) const = default;

  // Values that were not finite numbers, left out of the sum.
  int64_t not_finite() const { return not_finite_; }
  // The sum rounded to two decimals: "-1234567.89", "0.00".
  std::string Kurus() const;
  // Equal when rounded to the kuruş, with as many values left out.
  bool AgreesToTheKurus(const ExactSum& other) const {
    return not_finite_ == other.not_finite_ && Kurus() == other.Kurus();
  }

 private:
  static constexpr size_t kLimbs = 68;  // 2176 bits; the unit is 2^-1074
  std::array<uint32_t, kLimbs> limbs_{};
  int64_t not_finite_ = 0;
};

}  // namespace lumo
