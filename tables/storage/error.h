// The errors of a table's contents: a damaged file, a field that refused a
// value. The kinds and the base error are the platform's (platform/error.h).
#pragma once

#include <string>
#include <utility>

#include "platform/error.h"

namespace lumo {

// A file whose contents are damaged: a bad header, a block chain that leaves
// the file, an index that does not match its table, ...
class DamagedError : public TableError {
 public:
  DamagedError(std::string file, std::string reason)
      : TableError(std::move(file), std::move(reason), ErrorKind::kDamaged) {}
};

// A field that refused a value, or that cannot be read or written the way it
// was asked. `value` is the refused value as UTF-8 text ("-2147483648",
// "NAN", "31.12.0000"), empty when the fault is not the value's.
class FieldError : public TableError {
 public:
  FieldError(std::string file, std::string field, std::string value, std::string reason)
      : TableError(std::move(file), std::move(reason), ErrorKind::kField),
        field_(std::move(field)),
        value_(std::move(value)) {}

  const std::string& field() const { return field_; }
  const std::string& value() const { return value_; }

 private:
  std::string field_;
  std::string value_;
};

}  // namespace lumo
