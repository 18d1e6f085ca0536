// site_bench: a whole migration beside the cost of copying its files and of
// SQLite loading as many rows.
//
//   site_bench [-d DIR] [--lumoex PATH] [--scales 1,10] [--tiny]
//
// For each scale s, a site of 10 companies holding, in all, 100,000 s cash-book
// rows, 20,000 s bank movements, 20,000 s cheques with memos (half company,
// half customer cheques), 500 s personnel with 24 payment and 24 archive rows
// each, is written with `lumoex sample`. Then, timed:
//   - `cp -r` of the legacy tree (the cost of moving the bytes);
//   - `lumoex migrate` of the site, in a process of its own, whose peak
//     resident memory the system reports (wait4);
//   - SQLite loading as many rows as the legacy tree holds into one table
//     shaped like the cash book (12 fields, an integer primary key, two
//     secondary indexes), in one transaction, through a prepared statement.
// and one line is printed per scale. --tiny runs one scale of 1/100, so that
// the test command can show the benchmark works; its figures mean nothing.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tables/format/format.h"
#include "tables/table/table_reader.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

struct ChildRun {
  int status = -1;
  double seconds = 0;
  long peak_kib = 0;
};

// Runs argv[0] with its arguments, output to /dev/null; times it and takes
// its peak resident memory from the system.
ChildRun Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ChildRun run;
  std::fflush(nullptr);  // or the child's exit writes our buffered output again
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return run;
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = Seconds(start);
  run.peak_kib = usage.ru_maxrss;
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

struct LegacySize {
  long long rows = 0;
  double mib = 0;
};

LegacySize Measure(const fs::path& legacy) {
  LegacySize size;
  uintmax_t bytes = 0;
  for (const auto& e : fs::recursive_directory_iterator(legacy)) {
    if (!e.is_regular_file()) continue;
    bytes += e.file_size();
    std::string ext = e.path().extension().string();
    for (char& c : ext) c = static_cast<char>(c | 0x20);
    if (ext == ".db") size.rows += lumo::TableReader(e.path()).header().num_records;
  }
  size.mib = double(bytes) / (1024.0 * 1024.0);
  return size;
}

// SQLite's time to load `rows` rows shaped like the cash book.
double SqliteSeconds(const fs::path& file, long long rows) {
  fs::remove(file);
  const Clock::time_point start = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  auto exec = [&](const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string(sql) + ": " + sqlite3_errmsg(db));
  };
  exec(
      "CREATE TABLE kasa (SN INTEGER PRIMARY KEY, TARIH INTEGER, TUR TEXT, GELIR_TL REAL, "
      "GELUR_DM REAL, GELIR_USD REAL, GIDER_TL REAL, GIDER_DM REAL, GIDER_USD REAL, "
      "ACIKLAMA TEXT, SIRA_NO TEXT, CRHID INTEGER)");
  exec("CREATE INDEX kasa_tarih ON kasa (TARIH)");
  exec("CREATE INDEX kasa_tur ON kasa (TUR)");
  exec("BEGIN");
  sqlite3_stmt* insert = nullptr;
  if (sqlite3_prepare_v2(db, "INSERT INTO kasa VALUES (?,?,?,?,?,?,?,?,?,?,?,?)", -1, &insert,
                         nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  static const char* const kTypes[] = {"SATIŞ", "ALIŞ", "KİRA", "MAAŞ ÖDEMESİ", "ELEKTRİK"};
  for (long long i = 1; i <= rows; ++i) {
    sqlite3_bind_int64(insert, 1, i);
    sqlite3_bind_int64(insert, 2, 733000 + i % 3650);
    sqlite3_bind_text(insert, 3, kTypes[i % 5], -1, SQLITE_STATIC);
    for (int f = 4; f <= 9; ++f) sqlite3_bind_double(insert, f, double((i * f) % 20000) / 4);
    sqlite3_bind_text(insert, 10, "Günlük kasa hareketi", -1, SQLITE_STATIC);
    const std::string sira = std::to_string(i + 100);
    sqlite3_bind_text(insert, 11, sira.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert, 12, i % 7);
    if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  exec("COMMIT");
  sqlite3_close(db);
  return Seconds(start);
}

struct Scale {
  std::string name;
  double factor;
};

std::vector<std::string> SampleArgs(const std::string& lumoex, const fs::path& site, double s) {
  auto n = [&](double per_company) { return std::to_string(static_cast<long>(per_company * s)); };
  return {lumoex,  "sample",    site.string(), "--companies", "10",     "--seed",
          "1",     "--rows",    "20",          "--cash-book", n(10000), "--bank-movements",
          n(2000), "--cheques", n(1000),       "--personnel", n(50),    "--payments",
          n(1200)};
}

int Usage() {
  std::fputs("usage: site_bench [-d DIR] [--lumoex PATH] [--scales 1,10] [--tiny]\n", stderr);
  return 64;
}

// Of the migration's time, what flushing everything it wrote to the disk took,
// as its report gives it ("Kalıcı yazma: ... (0.09 s)."); -1 when it says nothing.
double FlushSeconds(const fs::path& target) {
  for (const auto& e : fs::directory_iterator(target)) {
    if (!e.path().filename().string().starts_with("LumoEX-aktarim-raporu-")) continue;
    std::ifstream in(e.path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      const size_t open = line.rfind('(');
      if (line.find("Kalıcı yazma") == std::string::npos || open == std::string::npos) continue;
      return std::atof(line.c_str() + open + 1);
    }
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / ("site_bench-" + std::to_string(getpid()));
  bool own_dir = true;  // made here, removed at the end
  std::string lumoex = LUMOEX_CLI_PATH;
  std::vector<Scale> scales = {{"1x", 1}, {"10x", 10}};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "-d" && has_value) {
      dir = argv[++i];
      own_dir = false;
    } else if (a == "--lumoex" && has_value) {
      lumoex = argv[++i];
    } else if (a == "--scales" && has_value) {
      scales.clear();
      std::string list = argv[++i];
      for (size_t start = 0; start <= list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        const std::string item = list.substr(start, comma - start);
        char* end = nullptr;
        const double f = std::strtod(item.c_str(), &end);
        if (item.empty() || *end != '\0' || f <= 0) return Usage();
        scales.push_back({item + "x", f});
        start = comma + 1;
      }
    } else if (a == "--tiny") {
      scales = {{"0.01x", 0.01}};
    } else {
      return Usage();
    }
  }
  try {
    fs::create_directories(dir);
    std::printf("%-6s %12s %10s %8s %10s %8s %9s %9s %7s %9s %9s\n", "scale", "legacy rows",
                "legacy MiB", "cp -r s", "migrate s", "flush s", "rows/s", "peak MiB", "x cp",
                "SQLite s", "x SQLite");
    double first_seconds = 0, first_factor = 0;
    for (const Scale& scale : scales) {
      const fs::path site = dir / scale.name;
      fs::remove_all(site);
      const ChildRun sample = Run(SampleArgs(lumoex, site, scale.factor));
      if (sample.status != 0) throw std::runtime_error("lumoex sample failed");
      const LegacySize legacy = Measure(site / "v6");

      const ChildRun copy =
          Run({"/bin/cp", "-r", (site / "v6").string(), (site / "copy").string()});
      if (copy.status != 0) throw std::runtime_error("cp -r failed");
      fs::remove_all(site / "copy");

      std::ofstream(site / "password") << "bench\n";
      const ChildRun migrate =
          Run({lumoex, "migrate", "--legacy", (site / "v6").string(), "--target",
               (site / "v7").string(), "--templates", (site / "tablolar").string(), "--yes",
               "--admin-name", "bench", "--admin-password-file", (site / "password").string()});
      if (migrate.status != 0) throw std::runtime_error("lumoex migrate failed");

      const double sqlite = SqliteSeconds(site / "anchor.sqlite", legacy.rows);
      std::printf("%-6s %12lld %10.1f %8.2f %10.2f %8.2f %9.0f %9.1f %7.1f %9.2f %9.2f\n",
                  scale.name.c_str(), legacy.rows, legacy.mib, copy.seconds, migrate.seconds,
                  FlushSeconds(site / "v7"), double(legacy.rows) / migrate.seconds,
                  double(migrate.peak_kib) / 1024.0, migrate.seconds / copy.seconds, sqlite,
                  migrate.seconds / sqlite);
      std::fflush(stdout);
      if (first_factor == 0) {
        first_seconds = migrate.seconds;
        first_factor = scale.factor;
      } else {
        std::printf("%-6s %.0f x the rows of %gx took %.1f x the time\n", "",
                    scale.factor / first_factor, first_factor, migrate.seconds / first_seconds);
      }
      fs::remove_all(site);
    }
    if (own_dir) fs::remove_all(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "site_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
