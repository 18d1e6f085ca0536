// site_bench: a whole migration beside the cost of copying its files and of
// SQLite loading as many rows.
//
//   site_bench [-d DIR] [--lumoex PATH] [--scales 1,10] [--large 2000,20000] [--tiny]
//
// Two shapes of site, each written with `lumoex sample`:
//   - many companies: for each scale s, 10 companies holding, in all,
//     100,000 s cash-book rows, 20,000 s bank movements, 20,000 s cheques with
//     memos (half company, half customer cheques), 500 s personnel with 24
//     payment and 24 archive rows each;
//   - large tables: for each N of --large, 3 companies with N ordinary rows in
//     every table (`--companies 3 --rows N`).
// An empty list ('') leaves that shape out. For each case, timed:
//   - `cp -r` of the legacy tree and a sync after it (the cost of moving the
//     bytes to the disk; the dirty pages of writing the site are synced
//     before, untimed);
//   - `lumoex migrate` of the site, in a process of its own, whose peak
//     resident memory (wait4) and read and write system calls (syscr and syscw
//     of /proc/PID/io, read while it is a zombie, before it is reaped) the
//     system reports;
//   - SQLite loading as many rows as the legacy tree holds into one table
//     shaped like the cash book (12 fields, an integer primary key, two
//     secondary indexes), in one transaction, through a prepared statement.
// and one line is printed per case. --tiny runs one scale of 1/100 and one
// large case of 100 rows, so that the test command can show the benchmark
// works; its figures mean nothing.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  long long syscalls = -1;  // read and write system calls (syscr + syscw); -1 when unknown
};

// The read and write system calls a process has made so far, its threads and
// reaped children included, as /proc/PID/io counts them; -1 when unreadable.
long long ReadWriteCalls(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  long long calls = 0;
  int found = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("syscr: ") || line.starts_with("syscw: ")) {
      calls += std::atoll(line.c_str() + 7);
      ++found;
    }
  }
  return found == 2 ? calls : -1;
}

// Runs argv[0] with its arguments, output to /dev/null; times it, and takes
// its peak resident memory and its system calls from the system. The child is
// waited for without reaping it first, so that its counters can still be read
// once it has made its last call.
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
  siginfo_t info{};
  while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return run;
  }
  run.seconds = Seconds(start);
  run.syscalls = ReadWriteCalls(pid);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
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

// One site to migrate: its name in the table, the shape it belongs to, and
// the arguments of `lumoex sample` after the directory.
struct Case {
  std::string name;
  std::string shape;
  std::vector<std::string> sample;
};

Case ManyCompanies(const std::string& scale, double s) {
  auto n = [&](double per_company) { return std::to_string(static_cast<long>(per_company * s)); };
  return {scale + "x",
          "scales",
          {"--companies", "10", "--seed", "1", "--rows", "20", "--cash-book", n(10000),
           "--bank-movements", n(2000), "--cheques", n(1000), "--personnel", n(50), "--payments",
           n(1200)}};
}

Case LargeTables(long rows) {
  const std::string n = std::to_string(rows);
  return {"3x" + n, "large", {"--companies", "3", "--seed", "1", "--rows", n}};
}

// A comma-separated list of positive numbers, or none at all when empty.
bool ParseList(const std::string& list, std::vector<std::string>* items) {
  items->clear();
  if (list.empty()) return true;
  for (size_t start = 0; start <= list.size();) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(start, comma - start);
    char* end = nullptr;
    const double f = std::strtod(item.c_str(), &end);
    if (item.empty() || *end != '\0' || !(f > 0)) return false;
    items->push_back(item);
    start = comma + 1;
  }
  return true;
}

int Usage() {
  std::fputs(
      "usage: site_bench [-d DIR] [--lumoex PATH] [--scales 1,10] [--large 2000,20000] "
      "[--tiny]\n",
      stderr);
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
  std::vector<std::string> scales = {"1", "10"};
  std::vector<std::string> large = {"2000", "20000"};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "-d" && has_value) {
      dir = argv[++i];
      own_dir = false;
    } else if (a == "--lumoex" && has_value) {
      lumoex = argv[++i];
    } else if (a == "--scales" && has_value) {
      if (!ParseList(argv[++i], &scales)) return Usage();
    } else if (a == "--large" && has_value) {
      if (!ParseList(argv[++i], &large)) return Usage();
      for (const std::string& n : large) {
        if (n.find_first_not_of("0123456789") != std::string::npos || n.size() > 7 ||
            std::stol(n) > 1000000)
          return Usage();  // what `lumoex sample --rows` takes
      }
    } else if (a == "--tiny") {
      scales = {"0.01"};
      large = {"100"};
    } else {
      return Usage();
    }
  }
  std::vector<Case> cases;
  for (const std::string& s : scales)
    cases.push_back(ManyCompanies(s, std::strtod(s.c_str(), nullptr)));
  for (const std::string& n : large) cases.push_back(LargeTables(std::stol(n)));
  try {
    fs::create_directories(dir);
    std::printf("%-9s %11s %10s %9s %9s %7s %9s %12s %8s %6s %8s %8s\n", "case", "legacy rows",
                "legacy MiB", "cp+sync s", "migrate s", "flush s", "rows/s", "rw calls/row",
                "peak MiB", "x cp", "SQLite s", "x SQLite");
    std::string shape;  // of the case before, and its figures, to compare the next with
    long long first_rows = 0;
    double first_seconds = 0;
    std::string first_name;
    for (const Case& c : cases) {
      const fs::path site = dir / c.name;
      fs::remove_all(site);
      std::vector<std::string> sample = {lumoex, "sample", site.string()};
      sample.insert(sample.end(), c.sample.begin(), c.sample.end());
      if (Run(sample).status != 0) throw std::runtime_error("lumoex sample failed");
      const LegacySize legacy = Measure(site / "v6");

      // What the site's writing left unsynced is not the copy's to pay.
      sync();
      const Clock::time_point copy_start = Clock::now();
      const ChildRun copy =
          Run({"/bin/cp", "-r", (site / "v6").string(), (site / "copy").string()});
      if (copy.status != 0) throw std::runtime_error("cp -r failed");
      sync();
      const double copy_seconds = Seconds(copy_start);
      fs::remove_all(site / "copy");

      std::ofstream(site / "password") << "bench\n";
      sync();  // nor is what the copy's removal left the migration's
      const ChildRun migrate =
          Run({lumoex, "migrate", "--legacy", (site / "v6").string(), "--target",
               (site / "v7").string(), "--templates", (site / "tablolar").string(), "--yes",
               "--admin-name", "bench", "--admin-password-file", (site / "password").string()});
      if (migrate.status != 0) throw std::runtime_error("lumoex migrate failed");
      if (migrate.syscalls < 0)
        throw std::runtime_error("the migration's /proc/PID/io could not be read");

      const double sqlite = SqliteSeconds(site / "anchor.sqlite", legacy.rows);
      std::printf("%-9s %11lld %10.1f %9.2f %9.2f %7.2f %9.0f %12.3f %8.1f %6.1f %8.2f %8.2f\n",
                  c.name.c_str(), legacy.rows, legacy.mib, copy_seconds, migrate.seconds,
                  FlushSeconds(site / "v7"), double(legacy.rows) / migrate.seconds,
                  double(migrate.syscalls) / double(legacy.rows), double(migrate.peak_kib) / 1024.0,
                  migrate.seconds / copy_seconds, sqlite, migrate.seconds / sqlite);
      if (c.shape != shape) {
        shape = c.shape;
        first_rows = legacy.rows;
        first_seconds = migrate.seconds;
        first_name = c.name;
      } else {
        std::printf("%-9s %.1f x the rows of %s took %.1f x the time\n", "",
                    double(legacy.rows) / double(first_rows), first_name.c_str(),
                    migrate.seconds / first_seconds);
      }
      std::fflush(stdout);
      fs::remove_all(site);
    }
    if (own_dir) fs::remove_all(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "site_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
