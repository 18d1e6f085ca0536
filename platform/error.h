// The errors of the engine and of the run: what kind of failure, the file it
// is about, and for a refusal of the system its own error code.
//
// Every error names the file it is about and says what was wrong, so a
// technician can tell which table of which installation to look at. The
// texts are English, for the engineers' tools; an error also carries what
// kind of failure it is and, for a refusal of the system, the system's own
// error code, so that a program speaking another language can say the same
// in its own words (migration/report/messages.h does so in Turkish).
#pragma once

#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace lumo {

// What went wrong, as a program that translates the error needs to know it.
enum class ErrorKind {
  kOther,        // none of the below: a fault of the program or of its use
  kNotFound,     // a file or directory that should be there is not
  kDamaged,      // a file's contents are not what its format says
  kBlobMissing,  // a table's blob file (.MB) is not there (file() is the table)
  kPasswordProtected,
  kUnknownSortOrder,  // a sort order whose text keys the engine cannot order
  kNeedsRebuild,      // a table marked as needing a rebuild
  kOldLevel,          // a table level the engine does not write
  kFull,              // a table, index, blob file or counter has no room left
  kKeyViolation,      // a row with the same key is there already
  kField,             // a field refused a value (FieldError)
  kCheckFailed,       // a table read back failed the checker
  kExplained,         // the reason is already written for the user (the run's own checks)
  // Two files whose names differ only in letter case, neither spelled as
  // asked (possible on a case-sensitive disk); names() holds both.
  kAmbiguousName,
  // An earlier change of the table was cut short with its original files
  // moved aside; names() holds the directory they are in.
  kInterruptedChange,
  kChangedWhileOpen,  // another program changed the table while it was open
  // A file operation the system refused (FileError); cause() says why.
  kOpen,
  kCreate,
  kRead,
  kWrite,
  kShorten,
  kWriteOut,  // writing out the writes held in memory
  kSync,      // flushing to stable storage
  kRename,
  kRemove,
  kCreateDirectory,
  kListDirectory,
  kCopy,
};

class TableError : public std::runtime_error {
 public:
  // `file` is the path (or name) of the file concerned; it may be empty when
  // the error is about no particular file.
  TableError(std::string file, std::string reason, ErrorKind kind = ErrorKind::kOther,
             std::error_code cause = {})
      : std::runtime_error(file.empty() ? reason : file + ": " + reason),
        file_(std::move(file)),
        reason_(std::move(reason)),
        kind_(kind),
        cause_(cause) {}

  const std::string& file() const { return file_; }
  const std::string& reason() const { return reason_; }
  ErrorKind kind() const { return kind_; }
  // The system's error code behind the failure; empty when there is none.
  const std::error_code& cause() const { return cause_; }
  // Paths or names besides file() that a text in another language needs to
  // say what is wrong (the kinds above say which), in order.
  const std::vector<std::string>& names() const { return names_; }
  TableError& Naming(std::vector<std::string> names) {
    names_ = std::move(names);
    return *this;
  }

 private:
  std::string file_;
  std::string reason_;
  ErrorKind kind_;
  std::error_code cause_;
  std::vector<std::string> names_;
};

// A file operation the system refused (open, read, write, ...): the disk
// or the file is at fault, not the table's contents. Whoever does without a
// damaged index lets this one through, so that such a failure ends the work.
class FileError : public TableError {
 public:
  using TableError::TableError;
  // `what_failed` in English ("cannot be opened"); the cause's text follows.
  FileError(std::string file, ErrorKind kind, const std::string& what_failed, std::error_code cause)
      : TableError(std::move(file), cause ? what_failed + ": " + cause.message() : what_failed,
                   kind, cause) {}
};

}  // namespace lumo
