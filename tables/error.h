// Errors of the table engine and of the helpers around it.
//
// Every error names the file it is about and says what was wrong, so a
// technician can tell which table of which installation to look at.
#pragma once

#include <stdexcept>
#include <string>

namespace lumo {

class TableError : public std::runtime_error {
 public:
  // `file` is the path (or name) of the file concerned; it may be empty when
  // the error is about no particular file.
  TableError(std::string file, std::string reason)
      : std::runtime_error(file.empty() ? reason : file + ": " + reason),
        file_(std::move(file)),
        reason_(std::move(reason)) {}

  const std::string& file() const { return file_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string file_;
  std::string reason_;
};

// A file operation the system refused (open, read, write, ...): the disk
// or the file is at fault, not the table's contents. Whoever does without a
// damaged index lets this one through, so that such a failure ends the work.
class FileError : public TableError {
 public:
  using TableError::TableError;
};

// A field that refused a value, or that cannot be read or written the way it
// was asked. `value` is the refused value as UTF-8 text ("-2147483648",
// "NAN", "31.12.0000"), empty when the fault is not the value's.
class FieldError : public TableError {
 public:
  FieldError(std::string file, std::string field, std::string value, std::string reason)
      : TableError(std::move(file), std::move(reason)),
        field_(std::move(field)),
        value_(std::move(value)) {}

  const std::string& field() const { return field_; }
  const std::string& value() const { return value_; }

 private:
  std::string field_;
  std::string value_;
};

}  // namespace lumo
