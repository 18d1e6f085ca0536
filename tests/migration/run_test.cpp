/*
 * Checks that DefaultErrorText adds a full stop just when the last character's code is above that
 * of '.' (46); text ending in '.' or a lower character, and empty text, come back unchanged.
 */
#include "migration/run/run.h"

#include <gtest/gtest.h>

#include <string>

namespace lumo {
namespace {

TEST(DefaultErrorText, AppendsFullStopOnlyAfterCharactersAboveIt) {
  struct Case {
    std::u16string in, out;
  } cases[] = {
      {u"Lumom.DB: table not found", u"Lumom.DB: table not found."},
      {u"already ends.", u"already ends."},
      {u"ends with !", u"ends with !"},  // '!' is below '.'
      {u"ends with a blank ", u"ends with a blank "},
      {u"ends with -", u"ends with -"},   // '-' (45) is below '.'
      {u"ends with /", u"ends with /."},  // '/' (47) is above '.'
      {u"ends with İ", u"ends with İ."},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(DefaultErrorText(c.in), c.out);
}

}  // namespace
}  // namespace lumo
