// The error of a row whose value the target table cannot hold.
#include <string>

#include "migration/report/messages.h"
#include "migration/run/file_system.h"
#include "migration/transfers/transfers.h"
#include "tables/format/codepage.h"

namespace lumo {

namespace {

// Table names are held as UTF-8 but paths resolve in UTF-16, so the name is converted there and
// back.
std::string TableFile(const Table& table) {
  return Utf16ToUtf8(
      TextFromPath(ResolvePath(table.DatabaseName(), Utf8ToUtf16(table.TableName()))));
}

}  // namespace

// WriteRowFields calls this from its catch, after Append and before Post, so the refused row is
// never posted.
void ThrowUnwritableValue(const Table& source, const Table& target, std::string_view key_field,
                          std::string_view key, const FieldError& error) {
  namespace msg = messages;
  const std::string row = key_field.empty() ? msg::FillUtf8(msg::kRowOfLegacy, {key})
                                            : msg::FillUtf8(msg::kRowWithKey, {key_field, key});
  // Without a value to quote, the shorter message is used and error.what() goes along as the third
  // argument below.
  std::string reason = error.value().empty()
                           ? msg::FillUtf8(msg::kFieldRefused, {row, error.field()})
                           : msg::FillUtf8(msg::kValueRefused, {row, error.field(), error.value()});
  // The error's file is the target, so the source can only be named here.
  reason += msg::FillUtf8(msg::kReadFrom, {TableFile(source)});
  throw ExplainedError(TableFile(target), reason,
                       error.value().empty() ? std::string(error.what()) : std::string());
}

}  // namespace lumo
