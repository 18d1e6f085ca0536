// The value rules of table fields that need no table: number rounding, the
// text form of a Float, the user's decimal separator, text cutting, and
// dates as TDateTime day counts over the format's day numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumo {

// Rounds to the nearest integer, a half going to the even neighbour
// (0.5 -> 0, 1.5 -> 2, 2.5 -> 2, -2.5 -> -2). Returns false for NaN, an
// infinity or a result outside the 32-bit signed range.
bool RoundHalfEven(double value, int32_t* out);

// The general text form of a double:
//   - rounded to at most 15 significant digits, trailing zeros dropped, a
//     leading '-' for a negative value, no thousands separators;
//   - fixed notation when 0.0001 <= |value| < 1E15 (after rounding): the
//     integer digits ("0" below 1), then, if a fraction remains, the decimal
//     separator and the fraction digits; zero gives "0";
//   - otherwise scientific: first digit, then the separator and the other
//     digits if there are any, 'E', '-' for a negative exponent, the exponent
//     without leading zeros ("1E15", "1,5E-7");
//   - NaN gives "NAN", infinities "INF" and "-INF".
std::u16string FloatToText(double value, char16_t decimal_separator);

// The user's decimal separator: on Windows the regional setting; elsewhere
// LC_NUMERIC of the user's locale (the environment, as setlocale(..., "")
// reads it, without changing the program's own locale); a full stop when
// neither gives one.
char16_t UserDecimalSeparator();

// Text cut as a String(n) field keeps it: at the first NUL byte, then to its
// first `size` bytes.
std::string_view CutText(std::string_view bytes, int size);

// Paradox keeps a date as the day number counted from 1 January of year 1
// (proleptic Gregorian) = 1; TDateTime counts days from 30 December 1899 = 0.
inline constexpr int32_t kDateDayOfDelphiZero = 693594;

// The date part of a TDateTime as a Paradox day number (the time of day is
// dropped, toward day 0 as TDateTime does for dates before 1899). Returns
// false when it lies before 1 January 1 or after 31 December 9999.
bool DateTimeToDayNumber(double date_time, int32_t* day_number);
inline double DayNumberToDateTime(int32_t day_number) {
  return static_cast<double>(day_number) - kDateDayOfDelphiZero;
}

// "dd.mm.yyyy" for a Paradox day number.
std::string DayNumberToText(int32_t day_number);

}  // namespace lumo
