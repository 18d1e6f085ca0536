// The page cache of the shared file handles: a page read once costs no system
// call while it stays, a file read front to back is read in runs, the cache
// keeps to its budget, dirty pages over their bound reach the file (and a
// failed write-out of them is an error, never a loss), and a change taken back
// leaves the cache as it was.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "tables/storage/error.h"
#include "tables/storage/shared_file.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

constexpr size_t kPage = 4096;

// Page i of the test files: its number in every byte, so that a page read
// from the wrong place shows.
std::string PageOf(size_t i, char salt = 0) { return std::string(kPage, char(i * 7 + salt)); }

// Equal bytes, or where they first differ (pages are too long to print).
::testing::AssertionResult Same(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size() << ", first difference at " << at
         << (at < got.size() && at < want.size()
                 ? ": " + std::to_string(int(uint8_t(got[at]))) + " instead of " +
                       std::to_string(int(uint8_t(want[at])))
                 : std::string());
}

class PageCacheTest : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    SetFileFaultPlan({});
  }
  void TearDown() override {
    SetFileFaultPlan({});
    ScratchDir::TearDown();
  }

  // A file of `pages` pages written by other means.
  fs::path File(const std::string& name, size_t pages) {
    const fs::path path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    for (size_t i = 0; i < pages; ++i) out << PageOf(i);
    return path;
  }

  // The reads of the file the system was asked for while `body` ran.
  template <class Body>
  size_t ReadsOf(Body body) {
    SetFileFaultPlan({.record = true});
    body();
    size_t reads = 0;
    for (const FileOperation& op : FileOperations()) reads += op.op == FileOp::kRead;
    SetFileFaultPlan({});
    return reads;
  }
};

#ifdef LUMOEX_FILE_FAULTS

TEST_F(PageCacheTest, APageReadOnceIsReadFromTheCacheAndAFrontToBackReadGoesInRuns) {
  constexpr size_t kPages = 64;
  const fs::path path = File("T.DB", kPages);
  auto file = SharedFile::Open(path, SharedFile::Access::kRead);
  std::string page(kPage, '\0');
  // Front to back, a page at a time: the first miss reads one page, then runs.
  const size_t first_pass = ReadsOf([&] {
    for (size_t i = 0; i < kPages; ++i) {
      file->ReadAt(i * kPage, page.data(), kPage);
      ASSERT_TRUE(Same(page, PageOf(i))) << "page " << i;
    }
  });
  EXPECT_GE(first_pass, 2u);
  EXPECT_LE(first_pass, 1 + kPages / 16 + 1);
  // Again, in another order and across page borders: no system call at all.
  const size_t second_pass = ReadsOf([&] {
    for (size_t i = kPages - 1; i > 0; --i) {
      std::string two(kPage, '\0');
      file->ReadAt(i * kPage - kPage / 2, two.data(), kPage);
      EXPECT_TRUE(Same(two, PageOf(i - 1).substr(0, kPage / 2) + PageOf(i).substr(0, kPage / 2)));
    }
  });
  EXPECT_EQ(second_pass, 0u);
  // Another handle on the file is the same handle, cache included.
  auto again = SharedFile::Open(path, SharedFile::Access::kRead);
  EXPECT_EQ(again.get(), file.get());
  EXPECT_EQ(ReadsOf([&] { again->ReadAt(5 * kPage, page.data(), kPage); }), 0u);
}

TEST_F(PageCacheTest, FetchBringsTheMissingPagesOfARangeInOneReadEach) {
  const fs::path path = File("T.DB", 8);
  auto file = SharedFile::Open(path, SharedFile::Access::kRead);
  std::string page(kPage, '\0');
  file->ReadAt(3 * kPage, page.data(), kPage);  // page 3 cached, 1, 2 and 4, 5 not
  EXPECT_EQ(ReadsOf([&] { file->Fetch(kPage + 10, 4 * kPage); }), 2u);
  EXPECT_EQ(ReadsOf([&] {
              for (size_t i = 1; i <= 5; ++i) {
                file->ReadAt(i * kPage, page.data(), kPage);
                EXPECT_TRUE(Same(page, PageOf(i))) << i;
              }
            }),
            0u);
  EXPECT_EQ(ReadsOf([&] { file->Fetch(7 * kPage, 10 * kPage); }), 1u);  // cut at the end
  EXPECT_EQ(ReadsOf([&] { file->Fetch(9 * kPage, kPage); }), 0u);       // past it: nothing
}

TEST_F(PageCacheTest, TheCacheKeepsToItsBudgetAndDirtyPagesOverTheirBoundReachTheFile) {
  const size_t budget_pages = SharedFile::kCacheBytes / kPage;
  const fs::path big = File("BIG.DB", budget_pages + budget_pages / 2);
  {
    auto file = SharedFile::Open(big, SharedFile::Access::kRead);
    std::string page(kPage, '\0');
    for (size_t i = 0; i < budget_pages + budget_pages / 2; ++i) {
      file->ReadAt(i * kPage, page.data(), kPage);
      ASSERT_TRUE(Same(page, PageOf(i)));
    }
    EXPECT_LE(SharedFile::CachedBytes(), SharedFile::kCacheBytes);
    EXPECT_GT(SharedFile::CachedBytes(), SharedFile::kCacheBytes / 2);
    // The first pages left first, and come back from the file.
    EXPECT_GT(ReadsOf([&] { file->ReadAt(0, page.data(), kPage); }), 0u);
    EXPECT_TRUE(Same(page, PageOf(0)));
  }
  EXPECT_EQ(SharedFile::CachedBytes(), 0u);  // a file let go of leaves the cache

  // Writing more than the dirty bound, alone and as committed changes: the
  // cache stays bounded, and what it wrote out is on disk before any Flush.
  const size_t write_pages = SharedFile::kMaxDirtyBytes / kPage + 64;
  const fs::path out = File("OUT.DB", 1);
  {
    auto file = SharedFile::Open(out, SharedFile::Access::kReadWrite);
    for (size_t i = 0; i < write_pages; ++i) {
      if (i % 2) {
        file->WriteAt(i * kPage, PageOf(i, 1));
      } else {  // as a writer's row: the write-out waits for the commit
        SharedFile::Change row;
        file->WriteAt(i * kPage, PageOf(i, 1));
        row.Commit();
      }
      ASSERT_LE(SharedFile::DirtyBytes(), SharedFile::kMaxDirtyBytes);
      ASSERT_LE(SharedFile::CachedBytes(), SharedFile::kCacheBytes);
    }
    EXPECT_GE(fs::file_size(out), SharedFile::kMaxDirtyBytes / 2);
    file->Flush();
    EXPECT_EQ(SharedFile::DirtyBytes(), 0u);
  }
  std::ifstream in(out, std::ios::binary);
  std::string page(kPage, '\0');
  for (size_t i = 0; i < write_pages; ++i) {
    ASSERT_TRUE(in.read(page.data(), kPage));
    ASSERT_TRUE(Same(page, PageOf(i, 1))) << "page " << i;
  }
}

TEST_F(PageCacheTest, PagesAWalkPassedOrAWriteOutWroteLeaveBeforePagesSoughtAgain) {
  // The pages a seek keeps coming back to: a quarter of the budget, cached.
  const size_t sought_pages = SharedFile::kCacheBytes / kPage / 4;
  auto sought = SharedFile::Open(File("SOUGHT.DB", sought_pages), SharedFile::Access::kRead);
  std::string page(kPage, '\0');
  auto seek_all = [&] {
    for (size_t i = sought_pages; i-- > 0;) {
      sought->ReadAt(i * kPage, page.data(), kPage);
      ASSERT_TRUE(Same(page, PageOf(i))) << "page " << i;
    }
  };
  seek_all();

  // A walk through a file larger than the budget, in 4 KiB blocks after a
  // 2 KiB header as BDE lays them out (each block across two pages), each
  // block passed once read.
  const size_t walk_pages = SharedFile::kCacheBytes / kPage * 3 / 2;
  {
    auto walk = SharedFile::Open(File("WALK.DB", walk_pages), SharedFile::Access::kRead);
    constexpr size_t kHeader = kPage / 2;
    for (size_t i = 0; i + 1 < walk_pages; ++i) {
      walk->ReadAt(kHeader + i * kPage, page.data(), kPage);
      ASSERT_TRUE(Same(page, PageOf(i).substr(kHeader) + PageOf(i + 1).substr(0, kHeader)))
          << "block " << i;
      walk->Passed(kHeader + i * kPage, kPage);
    }
    EXPECT_EQ(ReadsOf(seek_all), 0u);
    // A walk that does not say so pushes the sought pages out, oldest first.
    for (size_t i = 0; i < walk_pages; ++i) walk->ReadAt(i * kPage, page.data(), kPage);
    EXPECT_GT(ReadsOf(seek_all), 0u);
  }

  // Writing more than the budget: what is written out leaves first, and
  // reads back as written.
  seek_all();
  const fs::path out = File("OUT.DB", 1);
  {
    auto file = SharedFile::Open(out, SharedFile::Access::kReadWrite);
    for (size_t i = 0; i < walk_pages; ++i) file->WriteAt(i * kPage, PageOf(i, 3));
    EXPECT_EQ(ReadsOf(seek_all), 0u);
    file->ReadAt(kPage, page.data(), kPage);
    EXPECT_TRUE(Same(page, PageOf(1, 3)));
  }
}

TEST_F(PageCacheTest, AWriteOutThatFailsIsAnErrorAndLosesNothing) {
  const size_t write_pages = SharedFile::kMaxDirtyBytes / kPage + 1;
  const fs::path out = File("OUT.DB", 1);
  auto file = SharedFile::Open(out, SharedFile::Access::kReadWrite);
  for (size_t i = 0; i + 1 < write_pages; ++i) file->WriteAt(i * kPage, PageOf(i, 2));
  // The write that passes the bound writes out; its first write fails.
  SetFileFaultPlan({.fail_at = 2, .error = std::errc::no_space_on_device});
  try {
    file->WriteAt((write_pages - 1) * kPage, PageOf(write_pages - 1, 2));
    ADD_FAILURE() << "the failed write-out was not reported";
  } catch (const FileError& e) {
    EXPECT_NE(std::string(e.what()).find("OUT.DB: write failed at offset "), std::string::npos)
        << e.what();
  }
  SetFileFaultPlan({});
  // Everything written is still there, and reaches the file at the next Flush.
  std::string page(kPage, '\0');
  for (size_t i = 0; i < write_pages; ++i) {
    file->ReadAt(i * kPage, page.data(), kPage);
    ASSERT_TRUE(Same(page, PageOf(i, 2))) << "page " << i;
  }
  file->Flush();
  std::ifstream in(out, std::ios::binary);
  for (size_t i = 0; i < write_pages; ++i) {
    ASSERT_TRUE(in.read(page.data(), kPage));
    ASSERT_TRUE(Same(page, PageOf(i, 2))) << "page " << i;
  }
}

#endif  // LUMOEX_FILE_FAULTS

TEST_F(PageCacheTest, AChangeTakenBackLeavesWhatWasCachedAndWritten) {
  const fs::path path = File("T.DB", 4);
  auto file = SharedFile::Open(path, SharedFile::Access::kReadWrite);
  std::string page(kPage, '\0');
  file->ReadAt(kPage, page.data(), kPage);  // page 1 clean in the cache
  file->WriteAt(2 * kPage, PageOf(2, 3));   // page 2 dirty before the change
  {
    SharedFile::Change change;
    file->WriteAt(kPage + 10, "xyz");        // clean page changed
    file->WriteAt(kPage + 8, "abcdefgh");    // and again, over that
    file->WriteAt(kPage, PageOf(1));         // and back, but for nothing
    file->WriteAt(2 * kPage, PageOf(2, 4));  // dirty page changed
    file->WriteAt(6 * kPage, PageOf(6, 4));  // the file grows
    EXPECT_EQ(file->Size(), 7 * kPage);
  }  // no Commit: taken back
  EXPECT_EQ(file->Size(), 4 * kPage);
  for (size_t i = 0; i < 4; ++i) {
    file->ReadAt(i * kPage, page.data(), kPage);
    EXPECT_TRUE(Same(page, i == 2 ? PageOf(2, 3) : PageOf(i))) << "page " << i;
  }
  file->Flush();
  EXPECT_EQ(fs::file_size(path), 4 * kPage);
  std::ifstream in(path, std::ios::binary);
  for (size_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(in.read(page.data(), kPage));
    EXPECT_TRUE(Same(page, i == 2 ? PageOf(2, 3) : PageOf(i))) << "page " << i;
  }
}

// A change that wrote pages and then cut the file (which writes out and
// drops the pages past the cut), or wrote out and let its pages leave the
// cache, is still taken back whole.
TEST_F(PageCacheTest, AChangeIsTakenBackAfterItCutTheFileOrItsPagesLeft) {
  for (bool cut : {true, false}) {
    const fs::path path = File(cut ? "CUT.DB" : "LEFT.DB", 4);
    auto file = SharedFile::Open(path, SharedFile::Access::kReadWrite);
    {
      SharedFile::Change change;
      file->WriteAt(kPage + 5, "abc");         // a page on disk
      file->WriteAt(3 * kPage, PageOf(3, 5));  // the last page, whole
      file->WriteAt(5 * kPage, PageOf(5, 5));  // the file grows
      if (cut) {
        file->Truncate(2 * kPage);
        file->WriteAt(2 * kPage + 7, "z");  // and grows again
      } else {
        file->Flush();
        // Reading more than the cache holds makes every clean page leave.
        const fs::path big = File("BIG.DB", SharedFile::kCacheBytes / kPage + 8);
        auto other = SharedFile::Open(big, SharedFile::Access::kRead);
        std::string page(kPage, '\0');
        for (size_t i = 0; i < SharedFile::kCacheBytes / kPage + 8; ++i)
          other->ReadAt(i * kPage, page.data(), kPage);
      }
    }  // no Commit: taken back
    EXPECT_EQ(file->Size(), 4 * kPage) << cut;
    std::string page(kPage, '\0');
    for (size_t i = 0; i < 4; ++i) {
      file->ReadAt(i * kPage, page.data(), kPage);
      EXPECT_TRUE(Same(page, PageOf(i))) << cut << " page " << i;
    }
    file->Flush();
    // What a write-out put past the end stays there, as after a write-out
    // cut short (a table counts its blocks in its header); a cut is undone.
    if (cut) {
      EXPECT_EQ(fs::file_size(path), 4 * kPage);
    } else {
      EXPECT_GE(fs::file_size(path), 4 * kPage);
    }
    std::ifstream in(path, std::ios::binary);
    for (size_t i = 0; i < 4; ++i) {
      ASSERT_TRUE(in.read(page.data(), kPage));
      EXPECT_TRUE(Same(page, PageOf(i))) << cut << " page " << i << " on disk";
    }
  }
}

TEST_F(PageCacheTest, OnlyBytesThatDifferAreWrittenYetZerosPastTheEndLengthenTheFile) {
  const fs::path path = File("T.DB", 2);
  auto file = SharedFile::Open(path, SharedFile::Access::kReadWrite);
  const uint64_t generation = file->Generation();
  // What the page holds already: the page stays clean and the file as it was.
  file->WriteAt(kPage, PageOf(1));
  EXPECT_EQ(SharedFile::DirtyBytes(), 0u);
  EXPECT_EQ(file->Generation(), generation);
  // One byte in the middle of a page-long write differs: only it changes.
  std::string one = PageOf(1);
  one[1000] = 'x';
  file->WriteAt(kPage, one);
  EXPECT_EQ(SharedFile::DirtyBytes(), kPage);
  EXPECT_NE(file->Generation(), generation);
  // Zeros past the end equal the hole the cache holds there, yet the file
  // takes their length.
  file->WriteAt(2 * kPage, std::string(kPage + 100, '\0'));
  file->Flush();
  EXPECT_EQ(fs::file_size(path), 3 * kPage + 100);
  std::ifstream in(path, std::ios::binary);
  std::string page(kPage, '\0');
  ASSERT_TRUE(in.read(page.data(), kPage));
  EXPECT_TRUE(Same(page, PageOf(0)));
  ASSERT_TRUE(in.read(page.data(), kPage));
  EXPECT_TRUE(Same(page, one));
  ASSERT_TRUE(in.read(page.data(), kPage));
  EXPECT_TRUE(Same(page, std::string(kPage, '\0')));
}

}  // namespace
}  // namespace lumo
