// The local SQL parser: any text is parsed or refused with a reason, and what
// it accepts holds only plain names and a size in range.
#include <string>
#include <string_view>

#include "tables/dataset/local_sql.h"
#include "tests/fuzz/fuzz_files.h"
#include "tests/fuzz/fuzz_target.h"

LUMOEX_FUZZ_TARGET(local_sql) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  lumo::SqlStatement st;
  std::string error;
  if (!lumo::ParseSql(text, &st, &error)) {
    lumo::fuzz::Expect(!error.empty(), "a statement refused without a reason");
    return 0;
  }
  using Kind = lumo::SqlStatement::Kind;
  lumo::fuzz::Expect(lumo::IsPlainIdentifier(st.table), "a table name that is not plain");
  if (st.kind != Kind::SelectAll)
    lumo::fuzz::Expect(lumo::IsPlainIdentifier(st.column), "a column name that is not plain");
  if (st.kind == Kind::SelectMax)
    lumo::fuzz::Expect(lumo::IsPlainIdentifier(st.alias), "an alias that is not plain");
  if (st.kind == Kind::AlterAddChar)
    lumo::fuzz::Expect(st.size >= 1 && st.size <= 255, "a column size out of range");
  return 0;
}
