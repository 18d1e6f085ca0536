// The B-tree module as its users meet it: the cursor over trees the writer
// grew to several levels, with runs of equal keys across blocks; a stale
// index reported as such; and the one depth limit, the same for the reader,
// the writer and the checker.
#include "tables/index/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <set>

#include "tables/check/checker.h"
#include "tables/index/index_layout.h"
#include "tables/storage/bytes.h"
#include "tables/storage/error.h"
#include "tables/table/family.h"
#include "tables/table/table_loader.h"
#include "tables/table/table_reader.h"
#include "tables/table/table_writer.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

FieldDesc Col(std::string name, FieldType type, uint8_t size) {
  FieldDesc f;
  f.name = std::move(name);
  f.type = type;
  f.size = size;
  return f;
}

// T.DB: a long key K, a wide text PAD that makes every index entry large (so
// that small blocks give deep trees) and a long G with the index "GI" on it.
class BTreeTest : public testing::ScratchDir {
 protected:
  fs::path db() const { return dir_ / "T.DB"; }

  void Make(int rows, int groups, unsigned seed = 7) {
    TableLayout layout;
    layout.block_size = 1024;
    layout.fields = {Col("K", FieldType::kLong, 4), Col("PAD", FieldType::kAlpha, 110),
                     Col("G", FieldType::kLong, 4)};
    layout.key_fields = 2;
    layout.indexes = {{"GI", {"G"}, false, false}};
    CreateTable(db(), layout);
    std::vector<int> order(size_t(rows), 0);
    for (int i = 0; i < rows; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    TableWriter w(db());
    for (int k : order) {
      // Groups of even values: the odd ones and those outside are never there.
      w.Insert({Value::Integer(k), Value::String("p" + std::to_string(k)),
                Value::Integer(2 * (k % groups))});
    }
  }

  IndexFiles Index() const {
    auto found = FindIndex(db(), "GI");
    EXPECT_TRUE(found.has_value());
    return *found;
  }

  // The X rows as its chain holds them, each the raw record.
  std::vector<std::string> XRows() const {
    TableReader r(Index().x);
    std::vector<std::string> out;
    while (r.Next())
      out.emplace_back(reinterpret_cast<const char*>(r.record().data()), r.record().size());
    return out;
  }
};

std::string Stored(int32_t v) {
  FieldDesc f = Col("G", FieldType::kLong, 4);
  std::string out(4, '\0');
  EncodeField(f, Value::Integer(v), reinterpret_cast<uint8_t*>(out.data()));
  return out;
}

// The tree and X file of GI opened as the index layer sees them, ordered on
// G alone.
struct OpenIndex {
  explicit OpenIndex(const IndexFiles& files)
      : xh(files.x_header),
        yh(LoadTableHeader(files.y)),
        x(files.x, SharedFile::Access::kRead),
        y(files.y, SharedFile::Access::kRead),
        x_blocks(x, 2) {
    x.SetGeometry(xh.header_size, xh.BlockSize());
    y.SetGeometry(yh.header_size, yh.BlockSize());
    tree = std::make_unique<IndexTree>(y, yh, size_t(xh.record_size) - 2,
                                       MakeKeyCompare({{FieldType::kLong, 4}}, nullptr));
    cursor = std::make_unique<TreeCursor>(*tree, x_blocks, xh.file_blocks, xh.record_size,
                                          TreeCursor::FirstKeys::kCheck);
  }
  TableHeader xh, yh;
  BlockFile x, y;
  BlockCache x_blocks;
  std::unique_ptr<IndexTree> tree;
  std::unique_ptr<TreeCursor> cursor;
};

TEST_F(BTreeTest, CursorSeeksInADeepTreeAndWalksRunsAcrossBlocks) {
  Make(1500, 11);
  const std::vector<std::string> rows = XRows();
  ASSERT_EQ(rows.size(), 1500u);
  OpenIndex ix(Index());
  ASSERT_GE(ix.yh.index_levels, 3) << "the tree should have grown several levels";

  // The whole index, first to last, is the X chain.
  std::vector<std::string> walked;
  for (bool more = ix.cursor->SeekFirst(); more; more = ix.cursor->Next())
    walked.emplace_back(ix.cursor->row());
  EXPECT_EQ(walked, rows);

  // Every value from below the first to past the last: the cursor stands on
  // the first row not before it and walks on to the last row.
  size_t runs_across_blocks = 0;
  for (int v = -3; v <= 24; ++v) {
    SCOPED_TRACE(v);
    const std::string key = Stored(v);
    const auto first = std::find_if(
        rows.begin(), rows.end(), [&](const std::string& r) { return r.compare(0, 4, key) >= 0; });
    const bool found = ix.cursor->SeekAtLeast(key);
    ASSERT_EQ(found, first != rows.end());
    if (!found) continue;
    EXPECT_EQ(std::string(ix.cursor->row()), *first);
    std::set<uint16_t> blocks;
    size_t n = 1;
    if (ix.cursor->row().substr(0, 4) == key) blocks.insert(ix.cursor->block().number);
    while (ix.cursor->Next()) {
      if (ix.cursor->row().substr(0, 4) == key) blocks.insert(ix.cursor->block().number);
      ++n;
    }
    EXPECT_EQ(n, size_t(rows.end() - first));
    if (blocks.size() > 1) ++runs_across_blocks;
  }
  // 1500 rows over 11 values of G: each run fills well over one X block.
  EXPECT_EQ(runs_across_blocks, 11u);
}

// The link's cursor finds each value's rows, in primary key order, and
// nothing for the values that are not there.
TEST_F(BTreeTest, IndexCursorFindsEveryRunAndOnlyIt) {
  Make(900, 7);
  LoadedTable t = LoadTable(db());
  IndexCursor cursor(t.header, Index());
  for (int v = -1; v <= 14; ++v) {
    SCOPED_TRACE(v);
    std::vector<int64_t> want, got;
    for (const auto& row : t.rows)
      if (row[2].integer() == v) want.push_back(row[0].integer());
    IndexStep at = cursor.SeekEqual(Stored(v));
    for (; at == IndexStep::kRow; at = cursor.Next()) {
      std::string pk(cursor.primary_key());
      got.push_back(
          DecodeField(Col("K", FieldType::kLong, 4), reinterpret_cast<const uint8_t*>(pk.data()))
              .integer());
    }
    EXPECT_EQ(at, IndexStep::kEnd);
    EXPECT_EQ(got, want);
  }
}

// Writes `bytes` at `offset` of `file`, behind every handle's back.
void Patch(const fs::path& file, uint64_t offset, std::string_view bytes) {
  std::fstream f(file, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// An index whose tree disagrees with its rows is reported stale, by the
// move that meets the disagreement, and never thrown or walked past.
TEST_F(BTreeTest, StaleIndexIsReportedAsSuch) {
  struct Case {
    const char* name;
    // Spoils the files; returns the value whose seek or walk meets it.
    std::function<int32_t(const IndexFiles&)> spoil;
  };
  // The level-1 entry of the X block holding the value 6, and where it is.
  auto leaf_of = [](const IndexFiles& files, int32_t value, uint64_t* at, TreeEntry* entry) {
    OpenIndex ix(files);
    ASSERT_TRUE(ix.cursor->SeekAtLeast(Stored(value)));
    while (ix.cursor->row().substr(0, 4) == Stored(value) && ix.cursor->slot() != 0)
      ASSERT_TRUE(ix.cursor->Next());
    const IndexTree::Path& p = ix.cursor->path();
    *entry = ix.cursor->leaf();
    *at = ix.yh.header_size + uint64_t(p.nodes.back().block - 1) * ix.yh.BlockSize() + 6 +
          uint64_t(p.index.back()) * ix.yh.record_size;
  };
  const Case cases[] = {
      {"a level-1 entry carries another key than its block's first",
       [&](const IndexFiles& files) {
         uint64_t at = 0;
         TreeEntry e;
         leaf_of(files, 6, &at, &e);
         Patch(files.y, at, Stored(5));  // still in order with its neighbours
         return 6;
       }},
      {"a level-1 entry names a block past the X file",
       [&](const IndexFiles& files) {
         uint64_t at = 0;
         TreeEntry e;
         leaf_of(files, 6, &at, &e);
         std::string child(2, '\0');
         PutShortField(child, 0, 0x7FF0);
         Patch(files.y, at + e.key.size(), child);
         return 6;
       }},
      {"an X block named by the tree is emptied",
       [&](const IndexFiles& files) {
         uint64_t at = 0;
         TreeEntry e;
         leaf_of(files, 6, &at, &e);
         const TableHeader& xh = files.x_header;
         std::string empty(2, '\0');
         PutLe16(empty, 0, uint16_t(-int16_t(xh.record_size)));
         Patch(files.x, xh.header_size + uint64_t(e.child - 1) * xh.BlockSize() + 4, empty);
         return 6;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Make(600, 5);
    const int32_t value = c.spoil(Index());
    LoadedTable t = LoadTable(db());
    IndexCursor cursor(t.header, Index());
    IndexStep at = cursor.SeekEqual(Stored(value));
    size_t rows = 0;
    for (; at == IndexStep::kRow && rows < 1000; at = cursor.Next()) ++rows;
    EXPECT_EQ(at, IndexStep::kStale) << rows << " rows before";
    // The whole walk meets it as well.
    rows = 0;
    for (at = cursor.SeekStart(); at == IndexStep::kRow && rows < 1000; at = cursor.Next()) ++rows;
    EXPECT_EQ(at, IndexStep::kStale) << rows << " rows before";
    EXPECT_FALSE(CheckTable(db()).empty());
  }
}

// Puts one-entry index blocks on top of the tree in `file` until it has
// `levels` levels: a sound tree, only deeper.
void Deepen(const fs::path& file, int levels) {
  TableHeader h = LoadTableHeader(file);
  BlockFile f(file);
  f.SetGeometry(h.header_size, h.BlockSize());
  const size_t key_bytes = size_t(h.record_size) - 6;
  while (h.index_levels < levels) {
    Block top = DecodeBlock(f.ReadBlock(h.index_root), h.index_root, h.record_size, file.string());
    uint32_t sum = 0;
    for (int i = 0; i < top.Count(h.record_size); ++i)
      sum += DecodeTreeEntry(top.rows, size_t(i), key_bytes).count;
    Block b;
    b.number = uint16_t(++h.file_blocks);
    ++h.used_blocks;
    b.rows = top.rows.substr(0, key_bytes) + std::string(6, '\0');
    PutShortField(b.rows, key_bytes, top.number);
    PutShortField(b.rows, key_bytes + 2, uint16_t(sum));
    PutShortField(b.rows, key_bytes + 4, 0);
    // At the end of the chain of index blocks.
    Block last = DecodeBlock(f.ReadBlock(h.last_block), h.last_block, h.record_size, file.string());
    last.next = b.number;
    f.WriteBlock(last.number, EncodeBlock(last, h.BlockSize(), h.record_size));
    b.prev = last.number;
    f.WriteBlock(b.number, EncodeBlock(b, h.BlockSize(), h.record_size));
    h.last_block = b.number;
    h.index_root = b.number;
    ++h.index_levels;
    ++h.num_records;
  }
  h.max_blocks = h.file_blocks;
  std::vector<uint8_t> bytes = SerializeTableHeader(h);
  f.WriteHeader(std::string_view(reinterpret_cast<const char*>(bytes.data()), 0x58));
  f.Flush();
}

// A tree deeper than the limit is refused, naming its file, by the reader,
// the writer and the checker; one at the limit is read, written and found
// sound by all three.
TEST_F(BTreeTest, OneDepthLimitForReaderWriterAndChecker) {
  struct Case {
    const char* tree;  // the file deepened
    int levels;
  } cases[] = {{"T.PX", kMaxTreeLevels},
               {"T.PX", kMaxTreeLevels + 1},
               {"T.YG0", kMaxTreeLevels},
               {"T.YG0", kMaxTreeLevels + 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.tree) + " with " + std::to_string(c.levels) + " levels");
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    Make(3, 2);
    const fs::path tree = dir_ / c.tree;
    Deepen(tree, c.levels);
    ASSERT_EQ(LoadTableHeader(tree).index_levels, c.levels);
    const bool refused = c.levels > kMaxTreeLevels;
    const std::string named = tree.string();

    std::vector<std::string> findings = CheckTable(db());
    if (refused) {
      ASSERT_EQ(findings.size(), 1u);
      EXPECT_EQ(findings[0].rfind(named + ": ", 0), 0u) << findings[0];
      EXPECT_NE(findings[0].find(std::to_string(c.levels) + " levels"), std::string::npos)
          << findings[0];
    } else {
      EXPECT_EQ(findings, std::vector<std::string>());
    }

    // The reader: the link's cursor over the deepened secondary tree.
    if (std::string(c.tree) == "T.YG0") {
      LoadedTable t = LoadTable(db());
      if (refused) {
        try {
          IndexCursor cursor(t.header, Index());
          ADD_FAILURE() << "opened";
        } catch (const DamagedError& e) {
          EXPECT_EQ(std::string(e.what()).rfind(named + ": ", 0), 0u) << e.what();
        }
      } else {
        IndexCursor cursor(t.header, Index());
        EXPECT_EQ(cursor.SeekEqual(Stored(2)), IndexStep::kRow);
        EXPECT_EQ(cursor.Next(), IndexStep::kEnd);
      }
    }

    // The writer.
    auto write = [&] {
      TableWriter w(db());
      w.Insert({Value::Integer(10), Value::String("p10"), Value::Integer(2)});
    };
    if (refused) {
      try {
        write();
        ADD_FAILURE() << "written";
      } catch (const DamagedError& e) {
        EXPECT_EQ(std::string(e.what()).rfind(named + ": ", 0), 0u) << e.what();
      }
      EXPECT_EQ(LoadTable(db()).rows.size(), 3u);
    } else {
      write();
      EXPECT_EQ(LoadTable(db()).rows.size(), 4u);
      EXPECT_EQ(CheckTable(db()), std::vector<std::string>());
      EXPECT_EQ(LoadTableHeader(tree).index_levels, c.levels);
    }
  }
}

}  // namespace
}  // namespace lumo
