/*
 * Turns row keys and exact sums into the UTF-8 text that the account's examples and amounts are
 * shown in.
 */
#include "migration/report/run_account.h"

#include "tables/format/codepage.h"

namespace lumo {

std::string KeyText(int64_t number) { return std::to_string(number); }

std::string KeyText(std::string_view ansi) { return AnsiToUtf8(ansi, SystemAnsiCodePage()); }

std::string AmountText(const ExactSum& sum) {
  const std::string plain = sum.Kurus();  // "-1234567.89"
  const bool negative = plain.front() == '-';
  // Drops the sign and the last three characters: "-1234567.89" leaves "1234567".
  const std::string whole = plain.substr(negative, plain.size() - negative - 3);
  std::string text = negative ? "-" : "";
  for (size_t i = 0; i < whole.size(); ++i) {
    // A dot goes in where the digits still to come are a multiple of three: 1.234.567.
    if (i > 0 && (whole.size() - i) % 3 == 0) text += '.';
    text += whole[i];
  }
  text += ',';
  text.append(plain, plain.size() - 2, 2);
  if (sum.not_finite() != 0) {
    text += " (ve sayı olmayan " + std::to_string(sum.not_finite()) + " değer)";
  }
  return text;
}

}  // namespace lumo
