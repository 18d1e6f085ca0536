// lumoex sample DIR [--companies N] [--rows N] [--seed S]
//                   [--cash-book N] [--bank-movements N] [--cheques N]
//                   [--personnel N] [--payments N] [--legacy-codepage 1254|857|437]
//
// Writes a test site for the migration under DIR: the legacy installation
// DIR/v6, a fresh target installation DIR/v7 and the template set
// DIR/tablolar (see sample/sample_site.h). --companies sets the number of
// legacy companies with data (5), --rows the ordinary rows of every table on
// top of the fixed cases (20), --seed the random numbers (1). The other
// options set the ordinary rows per company of one table instead: the cash
// book, the bank movements, each of the two cheque tables, the personnel, and
// each of the payments and the payment archive. --legacy-codepage writes the
// legacy company tables in that code page (857 with the DOS "turk" driver,
// 437 with "intl"), as sites that began under DOS hold them. DIR may exist,
// but not its
// three parts. The site is written table by table, so memory does not grow
// with the number of companies.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "platform/file_names.h"
#include "sample/sample_site.h"

namespace lumo::cli {
namespace {

constexpr const char* kUsage =
    "usage: lumoex sample DIR [--companies N] [--rows N] [--seed S] [--cash-book N]\n"
    "                         [--bank-movements N] [--cheques N] [--personnel N] [--payments N]\n"
    "                         [--legacy-codepage 1254|857|437]\n";

template <typename T>
bool ParseNumber(std::string_view text, T max, T* out) {
  if (text.empty() || text[0] == '-') return false;
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return false;
  *out = value;
  return true;
}

}  // namespace

int Sample(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  sample::SiteOptions options;
  std::string dir;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool has_value = i + 1 < args.size();
    if (a == "--companies") {
      if (!has_value || !ParseNumber(args[++i], 1000, &options.companies)) {
        std::fputs("lumoex sample: --companies needs a number from 0 to 1000\n", err);
        return kExitUsage;
      }
    } else if (a == "--rows") {
      if (!has_value || !ParseNumber(args[++i], 1000000, &options.rows)) {
        std::fputs("lumoex sample: --rows needs a number from 0 to 1000000\n", err);
        return kExitUsage;
      }
    } else if (int* table = a == "--cash-book"        ? &options.cash_book_rows
                            : a == "--bank-movements" ? &options.bank_movement_rows
                            : a == "--cheques"        ? &options.cheque_rows
                            : a == "--personnel"      ? &options.personnel_rows
                            : a == "--payments"       ? &options.payment_rows
                                                      : nullptr) {
      if (!has_value || !ParseNumber(args[++i], 10000000, table)) {
        std::fprintf(err, "lumoex sample: %s needs a number from 0 to 10000000\n", a.c_str());
        return kExitUsage;
      }
    } else if (a == "--legacy-codepage") {
      if (!has_value || !ParseNumber(args[++i], 65535, &options.legacy_code_page) ||
          (options.legacy_code_page != 1254 && options.legacy_code_page != 857 &&
           options.legacy_code_page != 437)) {
        std::fputs("lumoex sample: --legacy-codepage takes 1254, 857 or 437\n", err);
        return kExitUsage;
      }
    } else if (a == "--seed") {
      if (!has_value || !ParseNumber<uint64_t>(args[++i], UINT64_MAX, &options.seed)) {
        std::fputs("lumoex sample: --seed needs a non-negative number\n", err);
        return kExitUsage;
      }
    } else if (a.starts_with("-") || !dir.empty()) {
      std::fprintf(err, "lumoex sample: unexpected argument '%s'\n%s", a.c_str(), kUsage);
      return kExitUsage;
    } else {
      dir = a;
    }
  }
  if (dir.empty()) {
    std::fputs(kUsage, err);
    return kExitUsage;
  }
  try {
    const std::filesystem::path root = PathFromUtf8(dir);
    sample::WriteSampleSite(root, options);
    // Beside the companies with data: one without a directory, one without a
    // cash book (see sample/sample_site.h).
    const int listed = options.companies + std::min(options.companies, 2);
    const int with_directory = listed - std::min(options.companies, 1);
    std::fprintf(out,
                 "sample site written to %s: %d companies listed, %d with a directory; "
                 "%d ordinary rows per table; seed %llu\n",
                 dir.c_str(), listed, with_directory, options.rows,
                 static_cast<unsigned long long>(options.seed));
    return kExitOk;
  } catch (const std::exception& e) {
    std::fprintf(err, "lumoex sample: %s\n", e.what());
    return ExitCodeOf(e);
  }
}

}  // namespace lumo::cli
