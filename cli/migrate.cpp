/*
 * Turns the arguments of `migrate` into a RunRequest and ConsoleOptions, runs the migration and
 * maps its end to an exit code. The whole command line is checked before anything else happens. A
 * dry run then branches off, before the password file is read; a real run goes through ConsoleUi
 * and RunMigration. Afterwards come the report error, the printed report and the JSON account, in
 * that order, and none of them changes the exit code, which depends only on how the run ended.
 */
#include "cli/migrate.h"

#include <filesystem>
#include <optional>

#include "cli/commands.h"
#include "cli/console_ui.h"
#include "cli/dry_run.h"
#include "cli/report_json.h"
#include "migration/company/module_handles.h"
#include "migration/report/messages.h"
#include "migration/report/run_report.h"
#include "migration/run/file_system.h"
#include "migration/run/run.h"
#include "platform/file_names.h"
#include "tables/format/codepage.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace lumo {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: lumoex migrate --legacy DIR --target DIR [--templates DIR] [--yes]\n"
    "                      [--admin-name NAME] [--admin-password-file FILE] [--report]\n"
    "                      [--report-json FILE]\n"
    "       lumoex migrate --dry-run --legacy DIR --target DIR [--templates DIR]\n"
    "                      [--report-json FILE]\n";

fs::path ExecutableDirectory() {
#ifdef _WIN32
  // GetModuleFileNameW returns the number of characters it copied, without the terminator, so
  // resizing to `n` cuts off the unused zeros. On failure `n` is 0 and the path comes out empty.
  std::wstring buffer(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  buffer.resize(n);
  return fs::path(buffer).parent_path();
#else
  std::error_code ec;
  // On Linux this link names the running program. Where it cannot be read, the current directory
  // stands in.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::current_path() : exe.parent_path();
#endif
}

// The text a directory box would hold: an absolute path ending in a
// separator, as the folder browser hands it over: "." and ".." taken
// lexically (links are not followed) and repeated separators made one. The
// argument's bytes are kept as they are, UTF-8 or not.
std::u16string DirectoryText(const std::string& argument) {
  std::error_code ec;
  fs::path path = PathFromUtf8(argument);
  fs::path absolute = fs::absolute(path, ec);
  // If the path cannot be made absolute, it is used as it was given. "/data/x/../old" becomes
  // "/data/old", and the separator is added below.
  std::u16string text = TextFromPath((ec ? path : absolute).lexically_normal());
  // Either slash counts as an ending, so a root such as "/" is not given a second one.
  if (!text.empty() && text.back() != u'/' && text.back() != u'\\') {
    text.push_back(static_cast<char16_t>(fs::path::preferred_separator));
  }
  return text;
}

// Several ends share a code: a refused run counts as an error, and a declined one as cancelled.
// The return after the switch only serves a value outside the enumeration.
int ExitCode(const RunResult& result) {
  switch (result.end) {
    case RunEnd::kCompleted:
      return kExitCompleted;
    case RunEnd::kCondition:
      return kExitCondition;
    case RunEnd::kEngineError:
    case RunEnd::kRefused:
      return kExitError;
    case RunEnd::kDeclined:
    case RunEnd::kCancelled:
      return kExitCancelled;
  }
  return kExitError;
}

}  // namespace

// Catches the failure here and returns normally, so the caller goes on to its own exit code.
void WriteReportJson(const std::string& file, const std::string& json, std::FILE* err) {
  try {
    WriteFileAside(PathFromUtf8(file), json);
  } catch (const std::exception& e) {
    std::fprintf(
        err, "lumoex migrate: %s\n",
        Utf16ToUtf8(messages::Fill(messages::kReportNotWritten, {messages::ErrorMessage(e)}))
            .c_str());
  }
}

int MigrateCommand(const std::vector<std::string>& args, std::FILE* in, std::FILE* out,
                   std::FILE* err) {
  std::optional<std::string> legacy, target, templates, admin_name, password_file, report_json;
  bool yes = false;
  bool report = false;
  bool dry_run = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the argument after the option and moves `i` past it. It fails when nothing follows or
    // the slot is already filled, so giving `--legacy` twice is an error.
    auto value = [&](std::optional<std::string>& slot) {
      if (i + 1 >= args.size() || slot) return false;
      slot = args[++i];
      return true;
    };
    bool ok = true;
    if (a == "--legacy") {
      ok = value(legacy);
    } else if (a == "--target") {
      ok = value(target);
    } else if (a == "--templates") {
      ok = value(templates);
    } else if (a == "--admin-name") {
      ok = value(admin_name);
    } else if (a == "--admin-password-file") {
      ok = value(password_file);
    } else if (a == "--yes") {
      yes = true;
    } else if (a == "--report") {
      report = true;
    } else if (a == "--report-json") {
      ok = value(report_json);
    } else if (a == "--dry-run") {
      // Has to come after the exact test for `--admin-password-file`, which begins with the same
      // letters. It catches forms such as `--admin-password=X` before the general error below,
      // which would print the argument, password included.
      dry_run = true;
    } else if (a.starts_with("--admin-password")) {
      std::fprintf(err,
                   "lumoex migrate: a password is never taken from the command line; use "
                   "--admin-password-file FILE or type it at the prompt\n");
      return kExitUsage;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(err, "lumoex migrate: unexpected or incomplete argument '%s'\n%s", a.c_str(),
                   kUsage);
      return kExitUsage;
    }
  }
  if (!legacy || !target) {
    std::fprintf(err, "%s", kUsage);
    return kExitUsage;
  }

#ifdef _WIN32
  // Both directions are set: output for the messages, input for what is typed at the prompts.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
#endif

  ConsoleOptions options;
  options.assume_yes = yes;
#ifdef _WIN32
  options.live_progress = _isatty(_fileno(err)) != 0;
#else
  // Live progress is shown only when `err` is a terminal; it is `err` that is tested, not `out`.
  options.live_progress = isatty(fileno(err)) != 0;
#endif
  if (admin_name) options.admin_name = Utf8ToUtf16(*admin_name);

  RunRequest request;
  request.legacy_root = DirectoryText(*legacy);
  request.target_root = DirectoryText(*target);
  request.template_dir = templates ? DirectoryText(*templates)
                                   : DirectoryText(PathToUtf8(ExecutableDirectory() / "tablolar"));
  // `options` is moved away here, which is fine only because this branch returns. The JSON file
  // name is passed along, so the dry run handles that report itself.
  if (dry_run) {
    return ExitCode(DryRunMigration(request, std::move(options), in, out, err, report_json));
  }

  // Read before the run starts, so a password file that cannot be read ends the command before the
  // migration begins.
  try {
    if (password_file) options.admin_password = ReadPasswordFile(*password_file);
  } catch (const std::exception& e) {
    std::fprintf(err, "lumoex migrate: %s\n", e.what());
    return kExitError;
  }

  // `options` is moved from here on and must not be used below.
  ConsoleUi ui(std::move(options), in, out, err);
  ModuleHandles handles;
  RunResult result = RunMigration(handles, ui, request);
  if (!result.report_error.empty()) {
    std::fprintf(err, "lumoex migrate: %s\n", result.report_error.c_str());
  }
  // The printed report needs both `--report` and a run that wrote something; the JSON account
  // below depends only on its option.
  if (report && result.account.wrote) {
    std::fprintf(out, "\n%s", FormatRunReport(request, result).c_str());
  }
  if (report_json) WriteReportJson(*report_json, FormatRunJson(request, result), err);
  return ExitCode(result);
}

namespace cli {

int Migrate(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  return MigrateCommand(args, stdin, out, err);
}

}  // namespace cli

}  // namespace lumo
