/*
 * Hands out keys one at a time, or sets a counter to the highest key a query finds. Both functions
 * point the shared ref_table at the named file, so a caller cannot keep another table open on that
 * handle across a call.
 */
#include "migration/company/counters.h"

#include <limits>
#include <string>

#include "migration/run/file_system.h"
#include "tables/format/codepage.h"

namespace lumo {

int32_t NextRecId(Table& ref_table, std::string_view counter_table) {
  ref_table.Close();
  ref_table.SetTableName(std::string(counter_table));
  ref_table.Open();
  ref_table.Edit();
  Field& rec_id = ref_table.FieldByName("REC_ID");
  int32_t current = rec_id.AsInteger();
  // Tested before the addition, which would overflow a signed integer. A counter at 2147483646
  // still gives out 2147483647.
  if (current == std::numeric_limits<int32_t>::max()) {
    const std::filesystem::path file =
        ResolvePath(ref_table.DatabaseName(), Utf8ToUtf16(counter_table));
    throw TableError(Utf16ToUtf8(TextFromPath(file)), "the counter has reached its largest value",
                     ErrorKind::kFull);
  }
  rec_id.SetAsInteger(current + 1);
  ref_table.Post();
  int32_t key = rec_id.AsInteger();
  ref_table.Close();
  return key;
}

int32_t SetRecIdFromMax(Table& ref_table, Query& qmax, std::string_view counter_table,
                        std::string_view statement) {
  ref_table.Close();
  ref_table.SetTableName(std::string(counter_table));
  ref_table.Open();
  qmax.Close();
  qmax.SetSQL(std::string(statement));
  qmax.Open();
  ref_table.Edit();
  // A maximum of 57 makes 58 the next key from NextRecId.
  const int32_t value = qmax.FieldByName("MXX").AsInteger();
  ref_table.FieldByName("REC_ID").SetAsInteger(value);
  ref_table.Post();
  ref_table.Close();
  qmax.Close();
  return value;
}

}  // namespace lumo
