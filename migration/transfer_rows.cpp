// The error of a row whose value the target table cannot hold.
#include <string>

#include "migration/file_system.h"
#include "migration/transfers.h"
#include "tables/codepage.h"

namespace lumo {

void ThrowUnwritableValue(const Table& target, std::string_view key_field, std::string_view key,
                          const FieldError& error) {
  std::string row = key_field.empty()
                        ? "v6x tablosundaki " + std::string(key) + ". kaydın"
                        : std::string(key_field) + " = " + std::string(key) + " olan kaydın";
  std::string reason = std::move(row) + " " + error.field() + " alanı: ";
  if (error.value().empty()) {
    reason += "değer bu alana yazılamaz (" + error.reason() + ")";
  } else {
    reason += error.value() + " değeri bu alana yazılamaz";
  }
  const std::filesystem::path file =
      ResolvePath(target.DatabaseName(), Utf8ToUtf16(target.TableName()));
  throw TableError(Utf16ToUtf8(TextFromPath(file)), std::move(reason));
}

}  // namespace lumo
