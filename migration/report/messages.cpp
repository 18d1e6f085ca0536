/*
 * Turns the outcome of a run into Turkish text: it fills the gaps in message patterns, words
 * exceptions and formats the progress line. An exception enters at ErrorMessage, which finds the
 * file and asks ErrorReason what failed; that takes the words from KindText and the operating
 * system's explanation from SystemReason. Text that arrives as bytes is mostly widened by
 * ErrorTextToUtf16, which copes with input that is not UTF-8. The functions keep no state between
 * calls, and the catalogue is a constant table, so no order of calls is needed.
 */
#include "migration/report/messages.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <new>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/file_names.h"
#include "tables/format/codepage.h"

namespace lumo::messages {

namespace {

// Pairs each message with the place it is shown. A constant added to the header does not reach
// Catalogue() until it gets a row here. Fragments that only go into another message's gap, such as
// kSideTemplate or kDamageChain, have no row, and neither do the progress lines.
constexpr Entry kCatalogue[] = {
    {kNoLegacyRoot, Shown::kMessageBox},
    {kNoTargetRoot, Shown::kMessageBox},
    {kSameRoots, Shown::kMessageBox},
    {kConfirm, Shown::kMessageBox},
    {kNoTemplateDir, Shown::kWarningDialog},
    {kNoTemplateList, Shown::kWarningDialog},
    {kBadLegacyRoot, Shown::kWarningDialog},
    {kBadTargetRoot, Shown::kWarningDialog},
    {kNoLegacyCompanyList, Shown::kWarningDialog},
    {kNoTargetCompanyList, Shown::kWarningDialog},
    {kNoTargetUsers, Shown::kWarningDialog},
    {kTargetHasCompany, Shown::kWarningDialog},
    {kLegacyHasNoCompany, Shown::kWarningDialog},
    {kEmptyAdministratorName, Shown::kWarningDialog},
    {kPasswordMismatch, Shown::kWarningDialog},
    {kInstallationInUse, Shown::kWarningDialog},
    {kReportAt, Shown::kAddedToError},
    {kTargetNotPutBack, Shown::kAddedToError},
    {kCancelledPutBack, Shown::kMessageBox},
    {kCancelled, Shown::kMessageBox},
    {kCancelledColumnsStay, Shown::kAddedToMessage},
    {kCompleted, Shown::kMessageBox},
    {kLeftAfterCommit, Shown::kAddedToMessage},
    {kCloseTheOthers, Shown::kDefaultError},
    {kOwnPathIsLink, Shown::kDefaultError},
    {kPathTooLong, Shown::kDefaultError},
    {kLockUnknown, Shown::kDefaultError},
    {kDirectoryInUse, Shown::kDefaultError},
    {kTableInUse, Shown::kDefaultError},
    {kTableUnreadable, Shown::kDefaultError},
    {kTableUnwritable, Shown::kDefaultError},
    {kTableDamaged, Shown::kDefaultError},
    {kFieldMissing, Shown::kDefaultError},
    {kFieldOfWrongKind, Shown::kDefaultError},
    {kFieldMustBeInteger, Shown::kDefaultError},
    {kFieldTooNarrow, Shown::kDefaultError},
    {kPersonnelRecovery, Shown::kDefaultError},
    {kPersonnelCannotWiden, Shown::kDefaultError},
    {kLegacyTableDamaged, Shown::kDefaultError},
    {kLegacyWithoutPrimaryIndex, Shown::kDefaultError},
    {kCodePageMissing, Shown::kDefaultError},
    {kTemplateTooSmall, Shown::kDefaultError},
    {kTemplateNotListed, Shown::kDefaultError},
    {kTemplateCompanionNotListed, Shown::kDefaultError},
    {kTemplateFileMissing, Shown::kDefaultError},
    {kTemplateListTooLarge, Shown::kDefaultError},
    {kTemplateListChanged, Shown::kDefaultError},
    {kRowOfLegacy, Shown::kDefaultError},
    {kRowWithKey, Shown::kDefaultError},
    {kValueRefused, Shown::kDefaultError},
    {kFieldRefused, Shown::kDefaultError},
    {kReadFrom, Shown::kDefaultError},
    {kNoCompanyNumberLeft, Shown::kDefaultError},
    {kRecordUnreadable, Shown::kDefaultError},
    {kRowNotAccounted, Shown::kDefaultError},
    {kRowOfPersonNotMoved, Shown::kDefaultError},
    {kRowsNotAccounted, Shown::kDefaultError},
    {kHeaderDisagreesWithBlocks, Shown::kDefaultError},
    {kTargetRowsDiffer, Shown::kDefaultError},
    {kAmountsDisagree, Shown::kDefaultError},
    {kErrorOther, Shown::kDefaultError},
    {kErrorNotFound, Shown::kDefaultError},
    {kErrorDamaged, Shown::kDefaultError},
    {kErrorBlobMissing, Shown::kDefaultError},
    {kErrorPasswordProtected, Shown::kDefaultError},
    {kErrorUnknownSortOrder, Shown::kDefaultError},
    {kErrorNeedsRebuild, Shown::kDefaultError},
    {kErrorOldLevel, Shown::kDefaultError},
    {kErrorFull, Shown::kDefaultError},
    {kErrorKeyViolation, Shown::kDefaultError},
    {kErrorField, Shown::kDefaultError},
    {kErrorAmbiguousName, Shown::kDefaultError},
    {kErrorInterruptedChange, Shown::kDefaultError},
    {kErrorChangedWhileOpen, Shown::kDefaultError},
    {kErrorCheckFailed, Shown::kDefaultError},
    {kErrorOpen, Shown::kDefaultError},
    {kErrorCreate, Shown::kDefaultError},
    {kErrorRead, Shown::kDefaultError},
    {kErrorWrite, Shown::kDefaultError},
    {kErrorShorten, Shown::kDefaultError},
    {kErrorWriteOut, Shown::kDefaultError},
    {kErrorSync, Shown::kDefaultError},
    {kErrorRename, Shown::kDefaultError},
    {kErrorRemove, Shown::kDefaultError},
    {kErrorCreateDirectory, Shown::kDefaultError},
    {kErrorListDirectory, Shown::kDefaultError},
    {kErrorCopy, Shown::kDefaultError},
    {kErrorOutOfMemory, Shown::kDefaultError},
    {kErrorFileSystem, Shown::kDefaultError},
    {kDryRunNoSpace, Shown::kWarningDialog},
    {kDryRunUnreadable, Shown::kDefaultError},
    {kDryRunNoScratch, Shown::kDefaultError},
    {kDryRunNotCopied, Shown::kDefaultError},
    {kUnknownReason, Shown::kDefaultError},
    {kDryRunCompleted, Shown::kDryRunLastLine},
    {kDryRunEnded, Shown::kDryRunLastLine},
    {kReportNotWritten, Shown::kOnStandardError},
};

// The gap marker is one UTF-16 unit, but the code steps over it by kGap.size(), so the loops below
// do not depend on its length.
constexpr std::u16string_view kGap = u"…";

#ifdef _WIN32
// The Windows error an errno code of the C library stands for, so that the
// system says it in its own language; 0 when there is none.
DWORD WindowsError(int errno_code) {
  // Several errno codes may share one Windows error, so the mapping cannot be reversed.
  switch (errno_code) {
    case ENOSPC:
      return ERROR_DISK_FULL;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case EIO:
      return ERROR_IO_DEVICE;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EROFS:
      return ERROR_WRITE_PROTECT;
    case EBUSY:
      return ERROR_BUSY;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EISDIR:
    case ENOTDIR:
      return ERROR_DIRECTORY;
    // With 0, SystemReason asks for no Windows text and falls back to the message of the error
    // code itself.
    default:
      return 0;
  }
}

// Returns an empty string when the system has no text for the code, which SystemReason treats as a
// cue to use its fallback.
std::u16string FormatSystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
  // third-last pointer argument, hence the cast of a pointer to a pointer. IGNORE_INSERTS is
  // needed because no arguments are passed: placeholders such as %1 in a system message are then
  // left as they are.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string out;
  // The returned length excludes the terminating null. The cast relies on wchar_t being 16 bits
  // wide, as it is on Windows.
  if (n && text) out.assign(reinterpret_cast<const char16_t*>(text), n);
  // The buffer belongs to the caller and has to go back through LocalFree, after the copy above
  // has been made.
  if (text) LocalFree(text);
  return out;
}
#endif

}  // namespace

// The span views the static table, so it stays valid for the whole program.
std::span<const Entry> Catalogue() { return kCatalogue; }

// Walks the pattern once, copying the text before each gap and then the part. For "Şirket … / …:
// …" the gaps are at 7, 11 and 14, so the search resumes at 8, 12 and 15. Inserted parts are never
// searched, so a name that itself contains "…" cannot swallow the next part.
std::u16string Fill(std::u16string_view pattern, std::initializer_list<std::u16string_view> parts) {
  std::u16string out;
  const std::u16string_view* part = parts.begin();
  for (size_t at = 0;;) {
    const size_t gap = pattern.find(kGap, at);
    // Ends on whichever runs out first. Surplus parts are dropped, and surplus gaps are copied
    // with the tail. When a gap closes the pattern, `at` equals its length and substr gives an
    // empty tail.
    if (gap == std::u16string_view::npos || part == parts.end()) {
      out += pattern.substr(at);
      return out;
    }
    out += pattern.substr(at, gap - at);
    out += *part++;
    at = gap + kGap.size();
  }
}

// The same walk as Fill, for byte strings. Parts are widened first, so a path in ANSI bytes also
// comes out as UTF-8.
std::string FillUtf8(std::u16string_view pattern, std::initializer_list<std::string_view> parts) {
  std::vector<std::u16string> wide;
  for (std::string_view p : parts) wide.push_back(ErrorTextToUtf16(p));
  std::u16string out;
  size_t next = 0;
  for (size_t at = 0;;) {
    const size_t gap = pattern.find(kGap, at);
    // The end test uses the widened copies, which match `parts` one to one and in order.
    if (gap == std::u16string_view::npos || next == wide.size()) {
      out += pattern.substr(at);
      break;
    }
    out += pattern.substr(at, gap - at);
    out += wide[next++];
    at = gap + kGap.size();
  }
  return Utf16ToUtf8(out);
}

// Returns the bare pattern: the words for kAmbiguousName and kInterruptedChange still hold their
// gaps, which ErrorReason fills from the error's names.
std::u16string_view KindText(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kOther:
    // ErrorReason returns the text of a kExplained error before it gets here, so this label serves
    // other callers of KindText.
    case ErrorKind::kExplained:
      return kErrorOther;
    case ErrorKind::kNotFound:
      return kErrorNotFound;
    case ErrorKind::kDamaged:
      return kErrorDamaged;
    case ErrorKind::kBlobMissing:
      return kErrorBlobMissing;
    case ErrorKind::kPasswordProtected:
      return kErrorPasswordProtected;
    case ErrorKind::kUnknownSortOrder:
      return kErrorUnknownSortOrder;
    case ErrorKind::kNeedsRebuild:
      return kErrorNeedsRebuild;
    case ErrorKind::kOldLevel:
      return kErrorOldLevel;
    case ErrorKind::kFull:
      return kErrorFull;
    case ErrorKind::kKeyViolation:
      return kErrorKeyViolation;
    case ErrorKind::kField:
      return kErrorField;
    case ErrorKind::kAmbiguousName:
      return kErrorAmbiguousName;
    case ErrorKind::kInterruptedChange:
      return kErrorInterruptedChange;
    case ErrorKind::kChangedWhileOpen:
      return kErrorChangedWhileOpen;
    case ErrorKind::kCheckFailed:
      return kErrorCheckFailed;
    case ErrorKind::kOpen:
      return kErrorOpen;
    case ErrorKind::kCreate:
      return kErrorCreate;
    case ErrorKind::kRead:
      return kErrorRead;
    case ErrorKind::kWrite:
      return kErrorWrite;
    case ErrorKind::kShorten:
      return kErrorShorten;
    case ErrorKind::kWriteOut:
      return kErrorWriteOut;
    case ErrorKind::kSync:
      return kErrorSync;
    case ErrorKind::kRename:
      return kErrorRename;
    case ErrorKind::kRemove:
      return kErrorRemove;
    case ErrorKind::kCreateDirectory:
      return kErrorCreateDirectory;
    case ErrorKind::kListDirectory:
      return kErrorListDirectory;
    case ErrorKind::kCopy:
      return kErrorCopy;
  }
  // Reached by a value outside the enumeration. The switch has no default, so compilers that warn
  // about unhandled enumerators can point out a new kind.
  return kErrorOther;
}

std::u16string SystemReason(const std::error_code& cause) {
  std::u16string text;
#ifdef _WIN32
  DWORD code = 0;
  // On Windows a system_category value is already a Windows error code, while a generic_category
  // value is an errno code and must be translated first. The numbers overlap, so mixing them up
  // would give the text of an unrelated error. Any other category leaves the code at 0.
  if (cause.category() == std::system_category()) {
    code = static_cast<DWORD>(cause.value());
  } else if (cause.category() == std::generic_category()) {
    code = WindowsError(cause.value());
  }
  if (code) text = FormatSystemMessage(code);
#endif
  // Taken outside Windows in all cases, and on Windows when the code was 0 or the system had no
  // text for it.
  if (text.empty()) text = ErrorTextToUtf16(cause.message());
  // System messages often end in a full stop and a line break. "Access is denied.\r\n" loses its
  // last three characters, so the reason can stand inside a longer sentence.
  while (!text.empty() && (text.back() == u'\r' || text.back() == u'\n' || text.back() == u' ' ||
                           text.back() == u'.')) {
    text.pop_back();
  }
  return text;
}

// Tests the types from the most informative to the least; an exception of any other type gets the
// general words, and its what() text is not used.
std::u16string ErrorReason(const std::exception& error) {
  if (const auto* e = dynamic_cast<const TableError*>(&error)) {
    // Such a text is complete as written, so neither names nor a system cause are added.
    if (e->kind() == ErrorKind::kExplained) return ErrorTextToUtf16(e->reason());
    std::u16string text(KindText(e->kind()));
    std::vector<std::u16string> names;
    for (const std::string& name : e->names()) names.push_back(ErrorTextToUtf16(name));
    // Replaces gaps in place, and `at` then moves past the inserted name, so a "…" within a name
    // is not filled again. The count of names is tested first; spare names are ignored and spare
    // gaps remain.
    for (size_t at = 0, next = 0; next < names.size() && (at = text.find(kGap, at)) != text.npos;
         at += names[next++].size()) {
      text.replace(at, kGap.size(), names[next]);
    }
    // An error code converts to false when its value is 0, so an error without a cause gets no
    // dangling colon.
    if (e->cause()) text += u": " + SystemReason(e->cause());
    return text;
  }
  if (const auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    return std::u16string(kErrorFileSystem) + u": " + SystemReason(e->code());
  }
  if (dynamic_cast<const std::bad_alloc*>(&error)) return std::u16string(kErrorOutOfMemory);
  return std::u16string(kErrorOther);
}

std::u16string ErrorMessage(const std::exception& error) {
  std::string file;
  if (const auto* e = dynamic_cast<const TableError*>(&error)) {
    file = e->file();
  } else if (const auto* e = dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
    file = PathToUtf8(e->path1());
  }
  const std::u16string reason = ErrorReason(error);
  return file.empty() ? reason : ErrorTextToUtf16(file) + u": " + reason;
}

std::u16string ErrorTextToUtf16(std::string_view text) {
  std::u16string utf16 = Utf8ToUtf16(text);
  // U+FFFD in the result is taken as a sign that the bytes were not UTF-8. A genuine U+FFFD in
  // valid input also leads to the ANSI attempt.
  if (utf16.find(u'\uFFFD') == std::u16string::npos) return utf16;
  try {
    return AnsiToUtf16(text);
  } catch (const std::exception&) {
    // Keeps the first conversion, replacement characters included, so a failed ANSI conversion
    // does not hide the error being reported.
    return utf16;
  }
}

std::u16string Grouped(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::u16string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // Puts a point wherever the digits still to come form whole groups of three. For 1234567 that
    // is at i = 1 and i = 4, with 6 and 3 digits left, giving 1.234.567; i > 0 keeps 123456 from
    // starting with a point.
    if (i > 0 && (digits.size() - i) % 3 == 0) text.push_back(u'.');
    text.push_back(static_cast<char16_t>(digits[i]));
  }
  return text;
}

namespace {

// A count of the run (never below 0) as Turkish writes it.
std::u16string Count(int64_t n) { return Grouped(uint64_t(std::max<int64_t>(n, 0))); }

}  // namespace

// Phases that can name a table set `words` and share the ending below; the others return their
// finished line at once.
std::u16string ProgressText(const RunProgress& p) {
  std::u16string_view words;
  switch (p.phase) {
    case RunPhase::kChecking:
      words = kProgressChecking;
      break;
    case RunPhase::kUpgrading:
      words = kProgressUpgrading;
      break;
    case RunPhase::kCompany: {
      // The temporary strings behind these views live until the full expression ends, and Fill
      // copies them into its result, so nothing dangles.
      std::u16string text = Fill(kProgressCompany, {Count(p.company_index), Count(p.company_count),
                                                    Utf8ToUtf16(p.company_name)});
      // Without a table there are no rows to count, so the line ends after the company's name.
      if (!p.table.empty()) {
        text += Fill(kProgressRows, {Utf8ToUtf16(p.table), Count(p.rows), Count(p.table_rows)});
      }
      return text;
    }
    case RunPhase::kVerifying:
      words = kProgressVerifying;
      break;
    case RunPhase::kFlushing:
      return std::u16string(kProgressFlushing);
    case RunPhase::kFinished:
      return std::u16string(kProgressFinished);
  }
  std::u16string text(words);
  if (!p.table.empty()) text += u": " + Utf8ToUtf16(p.table);
  return text;
}

}  // namespace lumo::messages
