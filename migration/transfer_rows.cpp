// The error of a row whose value the target table cannot hold.
#include <string>

#include "migration/file_system.h"
#include "migration/messages.h"
#include "migration/transfers.h"
#include "tables/format/codepage.h"

namespace lumo {

void ThrowUnwritableValue(const Table& target, std::string_view key_field, std::string_view key,
                          const FieldError& error) {
  namespace msg = messages;
  const std::string row = key_field.empty() ? msg::FillUtf8(msg::kRowOfLegacy, {key})
                                            : msg::FillUtf8(msg::kRowWithKey, {key_field, key});
  const std::string reason =
      error.value().empty()
          ? msg::FillUtf8(msg::kFieldRefused, {row, error.field()})
          : msg::FillUtf8(msg::kValueRefused, {row, error.field(), error.value()});
  const std::filesystem::path file =
      ResolvePath(target.DatabaseName(), Utf8ToUtf16(target.TableName()));
  throw ExplainedError(Utf16ToUtf8(TextFromPath(file)), reason,
                       error.value().empty() ? std::string(error.what()) : std::string());
}

}  // namespace lumo
