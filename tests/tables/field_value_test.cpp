/*
 * Pins how values become text, numbers and dates for a dataset: rounding a double to int32,
 * printing a double, finding the user's decimal separator, cutting text and counting days. Most
 * tests run a table of inputs against literal results and name the input when one fails. The tests
 * keep no common data, but one changes LC_ALL for the process and has to put it back.
 */
#include "tables/dataset/field_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>

#include "tables/format/codepage.h"

namespace lumo {
namespace {

// The results are UTF-16; as UTF-8 they compare with the plain literals of the case table.
std::string Ascii(const std::u16string& s) { return Utf16ToUtf8(s); }

TEST(RoundHalfEven, RoundsHalvesToTheEvenNeighbour) {
  struct Case {
    double in;
    int32_t out;
  } cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.4999999, 2},
      {2.5000001, 3},
      {-2.6, -3},
      {7, 7},
      {0, 0},
      {-0.0, 0},
      {1e9 + 0.5, 1000000000},
      {2147483647.4, 2147483647},
      {-2147483648.0, -2147483647 - 1},
  };
  for (const auto& c : cases) {
    // No case expects 12345, so a success that leaves the output unwritten shows.
    int32_t out = 12345;
    ASSERT_TRUE(RoundHalfEven(c.in, &out)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// The range is judged after rounding: 2147483647.4 above still fits, while 2147483647.5 is a tie
// whose even neighbour is 2147483648, one too many.
TEST(RoundHalfEven, RefusesWhatNoInt32Holds) {
  for (double v :
       {2147483647.5, -2147483648.6, 1e20, std::numeric_limits<double>::infinity(), std::nan("")}) {
    int32_t out = 0;
    EXPECT_FALSE(RoundHalfEven(v, &out)) << v;
  }
}

// Fifteen significant digits, with an exponent from 1E15 up and below 0.0001. The form is chosen
// after rounding: 0.00009999999999999996 becomes 0.0001 at 15 digits and so stays plain.
TEST(FloatToText, GeneralFormWithEitherSeparator) {
  struct Case {
    double in;
    const char* comma;
  } cases[] = {
      {12, "12"},
      {12.25, "12,25"},
      {7.5, "7,5"},
      {0, "0"},
      {-0.0, "0"},
      {-12.25, "-12,25"},
      {0.0001, "0,0001"},
      {0.00012345, "0,00012345"},
      {0.00009999, "9,999E-5"},
      {1.5e-7, "1,5E-7"},
      {-1.5e-7, "-1,5E-7"},
      {1e15, "1E15"},
      {999999999999999.0, "999999999999999"},
      {123456789012345678.0, "1,23456789012346E17"},
      {-1e15, "-1E15"},
      {1e100, "1E100"},
      {0.1, "0,1"},
      {0.1 + 0.2, "0,3"},  // 0.30000000000000004 at 17 digits
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {1234567.891, "1234567,891"},
      {100, "100"},
      {1e14, "100000000000000"},
      {-3.0e-5, "-3E-5"},
      // Rounding to 15 digits can carry into the next power of ten.
      {9.9999999999999999e14, "1E15"},
      {0.00009999999999999996, "0,0001"},
      {0.0000999999999999999, "9,99999999999999E-5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Ascii(FloatToText(c.in, u',')), c.comma) << c.in;
    // The separator may change nothing else, so the expected text with a dot is derived from the
    // one with a comma.
    std::string dot = c.comma;
    for (char& ch : dot) {
      if (ch == ',') ch = '.';
    }
    EXPECT_EQ(Ascii(FloatToText(c.in, u'.')), dot) << c.in;
  }
}

TEST(FloatToText, NonFiniteValues) {
  EXPECT_EQ(FloatToText(std::nan(""), u','), u"NAN");
  EXPECT_EQ(FloatToText(std::numeric_limits<double>::infinity(), u','), u"INF");
  EXPECT_EQ(FloatToText(-std::numeric_limits<double>::infinity(), u','), u"-INF");
}

#ifndef _WIN32
TEST(UserDecimalSeparator, FollowsTheUsersNumericLocale) {
  const char* saved = std::getenv("LC_ALL");
  // Copied before the first setenv, which may invalidate what getenv returned; afterwards the
  // pointer serves just as a null test.
  std::string saved_value = saved ? saved : "";
  setenv("LC_ALL", "C", 1);
  EXPECT_EQ(UserDecimalSeparator(), u'.');
  setenv("LC_ALL", "no_such_locale.UTF-8", 1);
  EXPECT_EQ(UserDecimalSeparator(), u'.');
  setenv("LC_ALL", "tr_TR.UTF-8", 1);
  char16_t turkish = UserDecimalSeparator();
  // Restored before the checks below, since GTEST_SKIP returns from the test.
  if (saved) {
    setenv("LC_ALL", saved_value.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  if (turkish == u'.') GTEST_SKIP() << "the tr_TR.UTF-8 locale is not installed";
  EXPECT_EQ(turkish, u',');
}
#endif

// The s suffix keeps the NULs inside the literals; without it the strings would already end there.
TEST(CutText, CutsAtNulThenAtSize) {
  using namespace std::string_literals;
  EXPECT_EQ(CutText("abcdef", 4), "abcd");
  EXPECT_EQ(CutText("abc", 4), "abc");
  EXPECT_EQ(CutText("ab\0cdef"s, 4), "ab");
  EXPECT_EQ(CutText("\0abc"s, 4), "");
  EXPECT_EQ(CutText("DEV\xDDR", 4), "DEV\xDD");
}

// The day is the whole part plus 693594, cut towards zero: -1.25 gives -1 and so 693593, not
// 693592.
TEST(DayNumbers, TDateTimeCountsFrom30December1899) {
  struct Case {
    double date_time;
    int32_t day;
    const char* text;
  } cases[] = {
      {0.0, 693594, "30.12.1899"},     {1.75, 693595, "31.12.1899"},
      {-1.25, 693593, "29.12.1899"},   {43101.0, 736695, "01.01.2018"},
      {35189.5, 728783, "04.05.1996"}, {-657434.0, 36160, "01.01.0100"},
      {-693593.0, 1, "01.01.0001"},    {2958465.0, 3652059, "31.12.9999"},
  };
  for (const auto& c : cases) {
    int32_t day = 0;
    ASSERT_TRUE(DateTimeToDayNumber(c.date_time, &day)) << c.date_time;
    EXPECT_EQ(day, c.day) << c.date_time;
    EXPECT_EQ(DayNumberToText(day), c.text);
    EXPECT_EQ(DayNumberToDateTime(day), std::trunc(c.date_time));
  }
  int32_t day = 0;
  // These would be day 0 and day 3652060, one step outside 01.01.0001 to 31.12.9999.
  EXPECT_FALSE(DateTimeToDayNumber(-693594.0, &day));
  EXPECT_FALSE(DateTimeToDayNumber(2958466.0, &day));
  EXPECT_FALSE(DateTimeToDayNumber(std::nan(""), &day));
}

// Messages show a refused date as a date also outside the years a table can
// hold, counting on in the same calendar.
TEST(DayNumbers, TextOutsideTheYearsATableHolds) {
  // Year 0 counts as a leap year of 366 days, so its first day is -365 when its last is 0.
  struct Case {
    int32_t day;
    const char* text;
  } cases[] = {
      {0, "31.12.0000"},
      {-365, "01.01.0000"},
      {3652060, "01.01.10000"},
  };
  for (const auto& c : cases) EXPECT_EQ(DayNumberToText(c.day), c.text) << c.day;
}

}  // namespace
}  // namespace lumo
