// lumoex sample DIR [--companies N] [--rows N] [--seed S]
//
// Writes a test site for the migration under DIR: the legacy installation
// DIR/v6, a fresh target installation DIR/v7 and the template set
// DIR/tablolar (see migration/sample_site.h). --companies sets the number of
// legacy companies with data (5), --rows the ordinary rows of every table on
// top of the fixed cases (20), --seed the random numbers (1). DIR may exist,
// but not its three parts.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "migration/sample_site.h"

namespace lumo::cli {
namespace {

constexpr const char* kUsage = "usage: lumoex sample DIR [--companies N] [--rows N] [--seed S]\n";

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
        return 2;
      }
    } else if (a == "--rows") {
      if (!has_value || !ParseNumber(args[++i], 1000000, &options.rows)) {
        std::fputs("lumoex sample: --rows needs a number from 0 to 1000000\n", err);
        return 2;
      }
    } else if (a == "--seed") {
      if (!has_value || !ParseNumber<uint64_t>(args[++i], UINT64_MAX, &options.seed)) {
        std::fputs("lumoex sample: --seed needs a non-negative number\n", err);
        return 2;
      }
    } else if (a.starts_with("-") || !dir.empty()) {
      std::fprintf(err, "lumoex sample: unexpected argument '%s'\n%s", a.c_str(), kUsage);
      return 2;
    } else {
      dir = a;
    }
  }
  if (dir.empty()) {
    std::fputs(kUsage, err);
    return 2;
  }
  try {
    const std::filesystem::path root(std::u8string(dir.begin(), dir.end()));
    const sample::SampleSite site = sample::GenerateSampleSite(options);
    sample::WriteSampleSite(root, site);
    int with_directory = 0;
    for (const sample::SampleCompany& c : site.companies) with_directory += c.has_directory;
    std::fprintf(out,
                 "sample site written to %s: %zu companies listed, %d with a directory; "
                 "%d ordinary rows per table; seed %llu\n",
                 dir.c_str(), site.companies.size(), with_directory, options.rows,
                 static_cast<unsigned long long>(options.seed));
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(err, "lumoex sample: %s\n", e.what());
    return 1;
  }
}

}  // namespace lumo::cli
