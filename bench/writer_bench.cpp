// lumoex_bench: how fast the table engine writes and reads a keyed table
// with secondary indexes, and how much memory it takes.
//
//   lumoex_bench [-d DIR] N...
//
// For each N, in a child process of its own (so that each peak memory figure
// is that run's alone): creates a table keyed on a long integer, with a memo
// and two maintained secondary indexes (one on a text field, one on an
// integer field), inserts N rows in scattered key order, then reads every row
// back. Prints rows per second for both phases and the peak resident memory
// (getrusage ru_maxrss) after each.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long PeakKiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;  // KiB on Linux
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Key i of n: a permutation of 1..n that jumps around the key space.
int64_t KeyOf(int64_t i, int64_t n) { return (i * 1000003) % n + 1; }

std::string TextOf(int64_t k) {
  static const char* const kWords[] = {
      "\xDE"
      "ahin",
      "\xE7"
      "elik",
      "Y\xFD"
      "lmaz",
      "AYDIN",
      "ayd\xFD"
      "n",
      "\xDD"
      "nce",
      "Irmak",
      "inan"};
  return std::string(kWords[k % 8]) + " " + std::to_string(k % 9973);
}

std::string MemoOf(int64_t k) {
  if (k % 3 != 0) return std::string();
  return "aciklama " + std::to_string(k) + std::string(size_t(k % 200), 'x');
}

int Run(const fs::path& dir, int64_t n) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path db = dir / "BENCH.DB";
  lumo::TableLayout layout;
  layout.fields = {{"NO", lumo::FieldType::kLong, 4},
                   {"AD", lumo::FieldType::kAlpha, 25},
                   {"ALT_NO", lumo::FieldType::kLong, 4},
                   {"ACIKLAMA", lumo::FieldType::kMemo, 20}};
  layout.key_fields = 1;
  layout.indexes = {{"", {"AD"}, true, false}, {"ALTNO", {"ALT_NO"}, false, false}};
  lumo::CreateTable(db, layout);

  auto start = Clock::now();
  {
    lumo::TableWriter w(db);
    for (int64_t i = 0; i < n; ++i) {
      int64_t k = KeyOf(i, n);
      std::string memo = MemoOf(k);
      w.Insert({lumo::Value::Integer(k), lumo::Value::String(TextOf(k)),
                lumo::Value::Integer(k % 1000),
                memo.empty() ? lumo::Value() : lumo::Value::String(memo)});
    }
  }
  const double write_s = Seconds(start);
  const long write_peak = PeakKiB();

  start = Clock::now();
  int64_t read = 0, expected = 1;
  {
    lumo::TableReader r(db);
    while (r.Next()) {
      if (r.field(0) != lumo::Value::Integer(expected++)) {
        std::fprintf(stderr, "row %lld out of place\n", static_cast<long long>(read));
        return 1;
      }
      (void)r.field(3);  // the memo too, from the .MB
      ++read;
    }
  }
  const double read_s = Seconds(start);
  if (read != n) {
    std::fprintf(stderr, "read %lld rows of %lld\n", static_cast<long long>(read),
                 static_cast<long long>(n));
    return 1;
  }
  uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(dir)) bytes += e.file_size();
  std::printf(
      "%9lld rows  write %9.0f rows/s (%7.2f s)  read %9.0f rows/s (%6.2f s)  "
      "peak %6ld KiB after writing, %6ld KiB after reading  files %6.1f MiB\n",
      static_cast<long long>(n), double(n) / write_s, write_s, double(n) / read_s, read_s,
      write_peak, PeakKiB(), double(bytes) / (1024.0 * 1024.0));
  std::fflush(stdout);
  fs::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path dir = fs::temp_directory_path() / "lumoex_bench";
  std::vector<int64_t> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-d") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else {
      char* end = nullptr;
      long long v = std::strtoll(argv[i], &end, 10);
      if (!end || *end != '\0' || v <= 0) {
        std::fprintf(stderr, "usage: lumoex_bench [-d DIR] N...   (for example 10000 100000)\n");
        return 2;
      }
      counts.push_back(v);
    }
  }
  if (counts.empty()) counts = {10000, 100000, 1000000};
  int status = 0;
  for (int64_t n : counts) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
      std::perror("fork");
      return 1;
    }
    if (child == 0) {
      try {
        std::_Exit(Run(dir, n));
      } catch (const std::exception& e) {
        std::fprintf(stderr, "%lld rows: %s\n", static_cast<long long>(n), e.what());
        std::_Exit(1);
      }
    }
    int ws = 0;
    waitpid(child, &ws, 0);
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) status = 1;
  }
  return status;
}
