// The migration run's user interface on a console.
//
// Messages are printed in UTF-8, without their leading line break: warnings
// and errors on standard error, the rest on standard output. The
// confirmation is asked on standard input ("E" or "Y" for yes) unless it was
// answered in advance. The administrator's name comes from the command line
// or a prompt; the password and its confirmation from a file (its first line,
// used for both) or from two prompts that do not echo what is typed. The
// password is never taken from the command line.
//
// Progress: with live_progress (standard error is a terminal) one line on
// standard error is rewritten in place with the company, the legacy table
// and its rows read so far; otherwise standard output gets one line per
// company as it begins. Only the companies moved are shown.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "migration/run/user_interface.h"

namespace lumo {

struct ConsoleOptions {
  bool assume_yes = false;                       // answer the confirmation with yes
  std::optional<std::u16string> admin_name;      // else asked
  std::optional<std::u16string> admin_password;  // else asked, without echo
  bool live_progress = false;                    // rewrite one progress line on err
};

class ConsoleUi : public UserInterface {
 public:
  ConsoleUi(ConsoleOptions options, std::FILE* in, std::FILE* out, std::FILE* err)
      : options_(std::move(options)), in_(in), out_(out), err_(err) {}

  int ShowMessageBox(std::u16string_view text, std::u16string_view caption,
                     unsigned style) override;
  void WarningDialog(std::u16string_view text) override;
  void ShowDefaultError(std::u16string_view text) override;
  AdministratorEntry ShowAdministratorDialog() override;
  void SetAdministratorName(std::u16string_view name) override;
  void PumpMessages() override;
  void SetStartButton(bool visible, bool enabled) override;
  void SetProgressLabelVisible(bool visible) override;
  void ShowProgress(const RunProgress& progress) override;

 private:
  // A line of standard input without its line break; nothing at its end.
  std::optional<std::u16string> ReadLine(bool echo);
  void Print(std::FILE* to, std::u16string_view text);

  ConsoleOptions options_;
  std::FILE* in_;
  std::FILE* out_;
  std::FILE* err_;
  std::u16string name_box_;     // the dialog's name box, kept between showings
  bool progress_line_ = false;  // the live progress line is open on err
};

// Reads the first line of a password file (UTF-8, an optional byte-order
// mark, the line break dropped). Throws TableError naming the file when it
// cannot be read or is larger than a password file can sensibly be.
std::u16string ReadPasswordFile(const std::string& path_utf8);

}  // namespace lumo
