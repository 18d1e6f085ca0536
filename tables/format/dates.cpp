// Day numbers as date fields store them, from and to the civil date (after
// H. Hinnant's public-domain days-from-civil algorithm).
#include "tables/format/format.h"

namespace lumo {

int32_t DayNumber(CivilDate c) {
  int64_t y = c.year - (c.month <= 2);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t mp = (c.month + 9) % 12;
  int64_t doy = (153 * mp + 2) / 5 + c.day - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days_from_1970 = era * 146097 + doe - 719468;
  return int32_t(days_from_1970 + 719163);  // 1970-01-01 is day 719163
}

CivilDate CivilFromDayNumber(int32_t day_number) {
  int64_t z = int64_t(day_number) - 719163 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  int64_t mp = (5 * doy + 2) / 153;
  int d = int(doy - (153 * mp + 2) / 5 + 1);
  int m = int(mp < 10 ? mp + 3 : mp - 9);
  return CivilDate{int(y + (m <= 2)), m, d};
}

}  // namespace lumo
