// Random damage to the legacy table families of a small site, one damage a
// run, each run in a child process of its own (several at a time).
//
// A damage is a few bytes changed, a range filled with 0xFF, 0x00 or noise,
// a block's link or a header's count set, or a file cut short, in any file
// of the company's table families or of the company list; an index damaged
// so gets its table's update time half of the time (the headers alone would
// call it current). After each run:
//   - nothing crashed and no sanitizer spoke (the child would not exit 0);
//   - a run that completed over a site whose legacy tables still read row
//     for row as the undamaged site's (the damage hit an index, or bytes no
//     row holds) wrote exactly the rows an undamaged run writes, table by
//     table: a run never completes with fewer rows because it trusted a
//     damaged structure (a damage to values may move fewer rows: a changed
//     ALT_NO, a type that became "DEVİR");
//   - a run refused before its first write, or ended by a condition, left
//     both installations byte-identical; one that an error ended after its
//     first write left the target as it was.
//
// LUMOEX_DAMAGE_RUNS (default 200) and LUMOEX_DAMAGE_SEED (default 1) say how
// many runs and which; scripts/damage-sweep runs more. A site whose run
// failed is kept in build/native/tmp/damage-sweep-kept/, named by seed and
// run, as the input of a regression case.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_names.h"
#include "sample/sample_site.h"
#include "tables/table/family.h"
#include "tests/migration/legacy_damage.h"
#include "tests/migration/site_checks.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;
using testing::Files;
using testing::PutBytes;

bool IsIndexFile(const fs::path& p) {
  std::string ext = p.extension().string();
  for (char& c : ext) c = char(std::toupper(static_cast<unsigned char>(c)));
  return ext.size() >= 3 && (ext[1] == 'X' || ext[1] == 'Y') && ext != ".XLS";
}

// One damage, chosen by the run's own random numbers, and what it did.
std::string Damage(const fs::path& file, std::mt19937_64& rng) {
  auto pick = [&](uint64_t n) { return n == 0 ? uint64_t(0) : uint64_t(rng() % n); };
  const uint64_t size = fs::file_size(file);
  const std::string name = file.filename().string();
  std::optional<TableHeader> h;
  try {
    h = LoadTableHeader(file);
  } catch (const TableError&) {
    // A .MB, or a header already beyond reading: bytes only.
  }
  auto noise = [&](size_t n) {
    std::string bytes(n, '\0');
    for (char& c : bytes) c = char(rng());
    return bytes;
  };
  const uint64_t kind = pick(h ? 7 : 4);
  std::string what;
  switch (kind) {
    case 0: {  // a few bytes anywhere
      const size_t n = size_t(1 + pick(8));
      const uint64_t at = pick(size);
      PutBytes(file, at, noise(n));
      what = std::to_string(n) + " bytes at " + std::to_string(at);
      break;
    }
    case 1: {  // a range filled
      const uint64_t at = pick(size);
      const size_t n = size_t(1 + pick(std::min<uint64_t>(4096, size - at)));
      const uint64_t fill = pick(3);
      PutBytes(file, at, fill == 2 ? noise(n) : std::string(n, fill == 0 ? '\xFF' : '\0'));
      what = std::to_string(n) +
             (fill == 2   ? " bytes of noise"
              : fill == 0 ? " x 0xFF"
                          : " x 0") +
             " at " + std::to_string(at);
      break;
    }
    case 2: {  // cut short
      const uint64_t to = pick(size);
      fs::resize_file(file, to);
      what = "cut to " + std::to_string(to) + " bytes";
      break;
    }
    case 3: {  // a few bytes in the first 4 KiB (every header lies there)
      const size_t n = size_t(1 + pick(4));
      const uint64_t at = pick(std::min<uint64_t>(size, 4096));
      PutBytes(file, at, noise(n));
      what = std::to_string(n) + " bytes at " + std::to_string(at);
      break;
    }
    case 4: {  // a block's next or previous link
      const uint16_t blocks = std::max<uint16_t>(h->file_blocks, 1);
      const int block = int(1 + pick(blocks));
      const bool next = pick(2) == 0;
      const uint16_t choices[] = {0, uint16_t(block), uint16_t(block + 1),
                                  uint16_t(blocks + 1 + pick(3)), uint16_t(rng())};
      const uint16_t to = choices[pick(5)];
      PutBytes(file, testing::BlockAt(*h, block) + (next ? 0 : 2), testing::Le16Bytes(to));
      what = "block " + std::to_string(block) + (next ? " next" : " previous") +
             " link = " + std::to_string(to);
      break;
    }
    case 5: {  // a count of the header: rows, blocks, first or last block
      const uint64_t offsets[] = {0x06, 0x0A, 0x0C, 0x0E, 0x10, 0x1E, 0x20};
      const uint64_t at = offsets[pick(7)];
      const int delta = int(pick(5)) - 2;
      const uint32_t now = at == 0x06 ? h->num_records : 0;
      if (at == 0x06) {
        PutBytes(file, at, testing::Le32Bytes(uint32_t(int64_t(now) + (delta ? delta : 1))));
      } else {
        PutBytes(file, at, testing::Le16Bytes(uint16_t(rng() % 8)));
      }
      what = "header word at " + std::to_string(at);
      break;
    }
    default: {  // a few bytes inside a block
      const uint16_t blocks = std::max<uint16_t>(h->file_blocks, 1);
      const int block = int(1 + pick(blocks));
      const size_t n = size_t(1 + pick(6));
      const uint64_t at = testing::BlockAt(*h, block) + pick(h->BlockSize());
      PutBytes(file, at, noise(n));
      what = std::to_string(n) + " bytes in block " + std::to_string(block);
      break;
    }
  }
  if (IsIndexFile(file) && pick(2) == 0) {
    // As new as its table, as the headers of a current index would be.
    fs::path db = file;
    db.replace_extension(".DB");
    if (const auto table = FindFileNoCase(file.parent_path(), db.filename())) {
      fs::path x = file;
      x.replace_extension(".X" + file.extension().string().substr(2));
      try {
        if (fs::exists(x) && fs::file_size(x) >= 0x64) testing::TimeIndexAsItsTable(*table, x);
        what += ", its index as new as its table";
      } catch (const TableError&) {
      }
    }
  }
  return name + ": " + what;
}

// Every legacy table as it reads, or nothing when one cannot be read.
std::optional<std::map<std::string, testing::TableContents>> LegacyTables(const fs::path& site) {
  try {
    return testing::TablesUnder(site / "v6");
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

const char* EndName(RunEnd end) {
  switch (end) {
    case RunEnd::kCompleted:
      return "completed";
    case RunEnd::kRefused:
      return "refused before the first write";
    case RunEnd::kEngineError:
      return "ended by an error after the first write";
    case RunEnd::kCondition:
      return "ended by a condition";
    default:
      return "ended otherwise";
  }
}

// How one run ended, and what it must show that it did not (see the top of
// the file), one line each.
struct Checked {
  std::string end;
  std::vector<std::string> problems;
};

Checked CheckOne(const fs::path& site, const std::map<std::string, testing::TableContents>& legacy,
                 const std::map<std::string, size_t>& rows) {
  std::vector<std::string> problems;
  const std::optional<std::map<std::string, testing::TableContents>> damaged = LegacyTables(site);
  const bool rows_as_undamaged = damaged && *damaged == legacy;
  const Files legacy_before = testing::Snapshot(site / "v6");
  const Files target_before = testing::TargetSnapshot(site / "v7");
  const testing::SiteRun run = testing::MigrateSite(site);
  const Files legacy_after = testing::Snapshot(site / "v6");
  const Files target_after = testing::TargetSnapshot(site / "v7");
  auto unchanged = [&](const Files& before, const Files& after, const char* side) {
    for (const std::string& c : testing::Changed(before, after)) {
      problems.push_back(std::string(side) + " changed: " + c);
    }
  };
  switch (run.result.end) {
    case RunEnd::kCompleted:
      if (rows_as_undamaged && testing::TargetRows(site) != rows) {
        problems.push_back("completed with other rows than an undamaged run's");
        for (const auto& [name, n] : testing::TargetRows(site)) {
          auto it = rows.find(name);
          if (it == rows.end() || it->second != n) {
            problems.push_back("  " + name + ": " + std::to_string(n) + " rows, undamaged " +
                               (it == rows.end() ? "none" : std::to_string(it->second)));
          }
        }
      }
      break;
    case RunEnd::kEngineError:
      // After the first write: the target as it was (the legacy personnel
      // table may have got its columns).
      unchanged(target_before, target_after, "target");
      break;
    default:
      unchanged(legacy_before, legacy_after, "legacy");
      unchanged(target_before, target_after, "target");
      break;
  }
  if (!problems.empty()) problems.insert(problems.begin(), "the run showed: " + run.shown);
  std::string end = EndName(run.result.end);
  if (run.result.end == RunEnd::kCompleted) {
    end += rows_as_undamaged ? ", the rows as undamaged" : ", rows changed by the damage";
  }
  return {end, problems};
}

class DamageSweep : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    sample::SiteOptions options;
    options.companies = 1;
    options.rows = 6;
    options.cash_book_rows = 30;
    options.payment_rows = 40;
    options.first_personnel_shape = 3;  // the run widens the personnel table
    pristine_ = dir_ / "pristine";
    sample::WriteSampleSite(pristine_, options);
    for (const sample::SampleCompany& c : sample::GenerateSampleSite(options).companies) {
      if (c.has_directory && c.has_cash_book && company_.empty()) company_ = c.name;
    }
  }

  fs::path Fresh(const std::string& name) {
    const fs::path site = dir_ / name;
    fs::remove_all(site);
    fs::copy(pristine_, site, fs::copy_options::recursive);
    return site;
  }

  fs::path pristine_;
  std::string company_;
};

TEST_F(DamageSweep, NoDamageToALegacyFamilyEndsCompletedWithFewerRows) {
  const uint64_t runs = uint64_t(testing::FromEnvironment("LUMOEX_DAMAGE_RUNS", 200));
  const uint64_t seed = uint64_t(testing::FromEnvironment("LUMOEX_DAMAGE_SEED", 1));
  std::map<std::string, size_t> rows;
  std::map<std::string, testing::TableContents> legacy;
  {
    const fs::path site = Fresh("undamaged");
    legacy = *LegacyTables(site);
    const testing::SiteRun run = testing::MigrateSite(site);
    ASSERT_EQ(run.result.end, RunEnd::kCompleted) << run.shown;
    rows = testing::TargetRows(site);
  }
  // The files a damage may hit: every file of the company's directory and
  // the company list.
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(sample::CompanyDirectory(pristine_ / "v6", company_)))
    files.push_back(fs::relative(e.path(), pristine_));
  std::sort(files.begin(), files.end());
  files.push_back("v6/Kullanici.DB");
  std::vector<fs::path> indexes;
  std::copy_if(files.begin(), files.end(), std::back_inserter(indexes),
               [](const fs::path& f) { return IsIndexFile(f); });
  ASSERT_EQ(indexes.size(), 4u);  // the ALTNO .XG0 and .YG0 of both

  const fs::path kept = fs::path(LUMOEX_BINARY_DIR) / "tmp" / "damage-sweep-kept";
  std::vector<std::string> damages(runs);
  std::map<std::string, int> ends;
  auto site_of = [&](size_t n) { return dir_ / ("run" + std::to_string(n)); };
  const double seconds = testing::RunInChildren(
      runs, dir_ / "children",
      [&](size_t n) {
        std::mt19937_64 rng(seed * 1000003u + n);
        const fs::path site = Fresh("run" + std::to_string(n));
        // A third of the damages go to the personnel details' indexes, which
        // the run searches row by row.
        const fs::path& file =
            rng() % 3 == 0 ? indexes[rng() % indexes.size()] : files[rng() % files.size()];
        damages[n] = Damage(site / file, rng);
      },
      [&](size_t n) {
        const Checked checked = CheckOne(site_of(n), legacy, rows);
        std::vector<std::string> lines = {checked.end};  // first, for the tally
        lines.insert(lines.end(), checked.problems.begin(), checked.problems.end());
        return lines;
      },
      [&](size_t n, const testing::ChildOutcome& outcome) {
        const std::string end = outcome.lines.empty() ? "crashed" : outcome.lines.front();
        ++ends[end];
        std::string found;
        for (size_t i = 1; i < outcome.lines.size(); ++i) found += "\n  " + outcome.lines[i];
        if (!outcome.crashed.empty()) found += "\n  " + outcome.crashed;
        if (found.empty()) {
          fs::remove_all(site_of(n));
          return false;
        }
        const fs::path keep = kept / (std::to_string(seed) + "-" + std::to_string(n));
        fs::remove_all(keep);
        fs::create_directories(keep.parent_path());
        fs::rename(site_of(n), keep);
        ADD_FAILURE() << "run " << n << " (seed " << seed << "), " << damages[n]
                      << "; the site is kept in " << keep.string() << found;
        return true;
      },
      20);
  const unsigned parallel = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (const auto& [end, n] : ends) std::cout << end << ": " << n << "\n";
  std::cout << runs << " damaged runs (seed " << seed << ") in " << seconds << " s, " << parallel
            << " at a time\n";
}

}  // namespace
}  // namespace lumo
