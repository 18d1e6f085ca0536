/*
 * Carries a migration run's conversation over three C streams: text goes out as UTF-8, and answers
 * come in a line at a time as UTF-16. Messages and prompts pass through Print, which first ends an
 * open live progress line so that text never lands on its end; ShowProgress writes past Print and
 * sets the flag that Print clears. Questions take their answer from the options where these hold
 * one, and otherwise from ReadLine, which can mute the terminal while a password is typed.
 */
#include "cli/console_ui.h"

#include <filesystem>
#include <fstream>

#include "platform/file_names.h"
#include "tables/format/codepage.h"
#include "tables/storage/error.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <termios.h>
#include <unistd.h>
#endif

namespace lumo {

namespace {

// Drops the line break every message of the run starts with.
std::u16string_view Body(std::u16string_view text) {
  while (!text.empty() && (text.front() == u'\r' || text.front() == u'\n')) text.remove_prefix(1);
  return text;
}

// Turns terminal echo off for the life of the object, when `in` is a
// terminal.
class EchoOff {
 public:
  explicit EchoOff(std::FILE* in) {
#ifdef _WIN32
    handle_ = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in)));
    // The mode query fails for a pipe or a file; the object then stays inactive and its destructor
    // changes nothing.
    if (handle_ != INVALID_HANDLE_VALUE && GetConsoleMode(handle_, &mode_)) {
      active_ = SetConsoleMode(handle_, mode_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
    }
#else
    fd_ = fileno(in);
    if (isatty(fd_) && tcgetattr(fd_, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the prompt do
      // not end up in the password.
      active_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
#endif
  }
  ~EchoOff() {
    if (!active_) return;
#ifdef _WIN32
    SetConsoleMode(handle_, mode_);
#else
    tcsetattr(fd_, TCSAFLUSH, &saved_);
#endif
  }
  bool active() const { return active_; }
  // A copy's destructor would turn echo back on while the first object still counts on it being
  // off.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  bool active_ = false;
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  DWORD mode_ = 0;
#else
  int fd_ = -1;
  termios saved_{};
#endif
};

// Longest line we accept from standard input or a password file.
constexpr size_t kMaxLine = 4096;

}  // namespace

void ConsoleUi::ShowProgress(const RunProgress& p) {
  // The console names the companies the run moves, and their tables; the
  // other phases and a company not (yet) given a number it leaves unsaid.
  if (p.phase != RunPhase::kCompany || p.company_number == 0) return;
  const std::string company =
      "Şirket " + std::to_string(p.company_number) + ": " + std::string(p.company_name);
  if (!options_.live_progress) {
    // Only a report without a table name prints here; the reports that name a table would add a
    // line each.
    if (p.table.empty()) std::fprintf(out_, "%s\n", company.c_str());
    std::fflush(out_);
    return;
  }
  // Back to the line's start, the new text, the rest of the old one cleared.
  std::string line = "\r" + company;
  if (!p.table.empty())
    line += ", " + std::string(p.table) + ": " + std::to_string(p.rows) + " satır";
  // The escape sequence clears from the cursor to the end of the line; without it a shorter text
  // would leave the tail of a longer one standing.
  line += "\x1b[K";
  std::fwrite(line.data(), 1, line.size(), err_);
  std::fflush(err_);
  progress_line_ = true;
}

void ConsoleUi::Print(std::FILE* to, std::u16string_view text) {
  // The break goes to err_ even when the text goes to out_, because the progress line stands on
  // err_.
  if (progress_line_) {
    std::fputc('\n', err_);
    progress_line_ = false;
  }
  std::string utf8 = Utf16ToUtf8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), to);
  std::fflush(to);
}

std::optional<std::u16string> ConsoleUi::ReadLine(bool echo) {
  // Held for the whole call, so the terminal mode comes back on every return path.
  std::optional<EchoOff> quiet;
  if (!echo) quiet.emplace(in_);
#ifdef _WIN32
  // A console hands out UTF-16 directly; bytes read from it would depend on
  // its code page.
  HANDLE console = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(in_)));
  DWORD mode = 0;
  if (console != INVALID_HANDLE_VALUE && GetConsoleMode(console, &mode)) {
    std::u16string text;
    wchar_t ch = 0;
    DWORD got = 0;
    // Tells a bare Enter, which is an empty answer, from the end of input, which is no answer.
    bool any = false;
    while (ReadConsoleW(console, &ch, 1, &got, nullptr) && got == 1) {
      any = true;
      if (ch == L'\n') break;
      // Characters past the limit are read and dropped, so the rest of a long line does not answer
      // the next prompt.
      if (ch != L'\r' && text.size() < kMaxLine) text.push_back(static_cast<char16_t>(ch));
    }
    if (quiet && quiet->active()) Print(out_, u"\n");
    if (!any) return std::nullopt;
    return text;
  }
#endif
  std::string line;
  int c;
  while ((c = std::fgetc(in_)) != EOF && c != '\n') {
    if (line.size() < kMaxLine) line.push_back(static_cast<char>(c));
  }
  if (quiet && quiet->active()) Print(out_, u"\n");  // the Enter that was not echoed
  // A last line without a line break still counts; only an end with nothing before it gives no
  // answer.
  if (c == EOF && line.empty()) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return Utf8ToUtf16(line);
}

int ConsoleUi::ShowMessageBox(std::u16string_view text, std::u16string_view caption,
                              unsigned style) {
  // The low four bits choose the buttons and the next four the icon, as in the Windows message box
  // style. A question stays on standard output even with a warning icon.
  bool question = (style & 0x0F) == message_box::kYesNo;
  bool warning = (style & 0xF0) == message_box::kIconWarning && !question;
  Print(warning ? err_ : out_, std::u16string(caption) + u": " + std::u16string(Body(text)));
  if (!question) {
    Print(warning ? err_ : out_, u"\n");
    return message_box::kIdOk;
  }
  if (options_.assume_yes) {
    Print(out_, u" Evet\n");
    return message_box::kIdYes;
  }
  Print(out_, u" [E/H] ");
  std::optional<std::u16string> answer = ReadLine(true);
  if (answer && !answer->empty()) {
    // Only the first character decides: "evet" is yes, while an empty line, a leading space or the
    // end of input is no.
    char16_t first = (*answer)[0];
    if (first == u'E' || first == u'e' || first == u'Y' || first == u'y') {
      return message_box::kIdYes;
    }
  }
  return message_box::kIdNo;
}

void ConsoleUi::WarningDialog(std::u16string_view text) {
  Print(err_, u"Dikkat: " + std::u16string(Body(text)) + u"\n");
}

void ConsoleUi::ShowDefaultError(std::u16string_view text) {
  Print(err_, u"Lumo EX: " + std::u16string(Body(text)) + u"\n");
}

AdministratorEntry ConsoleUi::ShowAdministratorDialog() {
  Print(out_,
        u"Lumo v7 için tanımlı yönetici kullanıcı bulunamadı !\n"
        u"Yeni oluşturulacak kullanıcı bilgilerini giriniz.\n");
  AdministratorEntry entry;
  if (options_.admin_name) {
    // The whole name stays in name_box_; only the entry handed back is cut to length.
    name_box_ = *options_.admin_name;
  } else {
    Print(out_, u"Kullanıcı Adı: ");
    std::optional<std::u16string> name = ReadLine(true);
    if (!name) return entry;  // end of input: as if the dialog was closed
    name_box_ = *name;
  }
  entry.name = name_box_.substr(0, 50);  // the name box takes 50 characters
  if (options_.admin_password) {
    // One given password fills both members, so they always match; two typed ones are handed back
    // without being compared here.
    entry.password = entry.confirmation = *options_.admin_password;
  } else {
    Print(out_, u"Kullanıcı Parolası: ");
    std::optional<std::u16string> password = ReadLine(false);
    if (!password) return entry;
    Print(out_, u"Parola Doğrula: ");
    std::optional<std::u16string> confirmation = ReadLine(false);
    if (!confirmation) return entry;
    entry.password = *password;
    entry.confirmation = *confirmation;
  }
  // Set only once name, password and confirmation are all in hand, so an input that ends early is
  // never reported as complete.
  entry.ok = true;
  return entry;
}

void ConsoleUi::SetAdministratorName(std::u16string_view name) { name_box_ = name; }

void ConsoleUi::PumpMessages() { std::fflush(out_); }

void ConsoleUi::SetStartButton(bool, bool) {}

void ConsoleUi::SetProgressLabelVisible(bool visible) {
  if (visible) Print(out_, u"Veri aktarılıyor...\n");
}

std::u16string ReadPasswordFile(const std::string& path_utf8) {
  const std::filesystem::path path = PathFromUtf8(path_utf8);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw TableError(path_utf8, "the password file cannot be opened");
  std::string line;
  char c;
  while (in.get(c) && c != '\n' && c != '\r') {
    // Throws instead of cutting: 4096 bytes pass, one more is refused, since a shortened password
    // would be a different one.
    if (line.size() == kMaxLine) throw TableError(path_utf8, "the password line is too long");
    line.push_back(c);
  }
  // The loop also ends at the end of the file, which is no error; a file without a line break is
  // accepted.
  if (in.bad()) throw TableError(path_utf8, "the password file cannot be read");
  std::string_view bytes = line;
  // The byte-order mark would otherwise become the first character of the password.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return Utf8ToUtf16(bytes);
}

}  // namespace lumo
