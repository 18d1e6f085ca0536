/*
 * Runs NextRecId and SetRecIdFromMax on real table files in a scratch directory and checks what
 * they leave on disk. The fixture's ref_table_ and qmax_ are set up once per test and passed to
 * every call, so each call must hand them back closed for the next one to reuse them. A case first
 * writes its tables, then makes the call, then reads the counter back through a separate Table,
 * independent of the component just used.
 */
#include "migration/company/counters.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tables/table/table_writer.h"
#include "tests/scratch_dir.h"

namespace lumo {
namespace {

namespace fs = std::filesystem;

class Counters : public testing::ScratchDir {
 protected:
  void SetUp() override {
    ScratchDir::SetUp();
    ref_table_.AddField("REC_ID", FieldKind::Integer);
    ref_table_.SetDatabaseName(dir_);
    // The name matches the alias in the tests' query, "max(OTO_SN) AS MXX".
    qmax_.AddField("MXX", FieldKind::Integer);
    qmax_.SetDatabaseName(dir_);
  }

  // A counter table holding `rows` (a blank Value is a blank REC_ID).
  void MakeCounter(const char* file, const std::vector<Value>& rows) {
    TableLayout layout;
    // No key is declared, so the rows keep the order of insertion, and "first row" in the cases
    // means the first one listed.
    layout.fields = {{"REC_ID", FieldType::kLong, 4}};
    CreateTable(dir_ / file, layout);
    TableWriter w(dir_ / file);
    for (const Value& v : rows) w.Insert({v});
  }
  // A keyed table of cheques with the given keys.
  void MakeKeyed(const char* file, const std::vector<int>& keys) {
    TableLayout layout;
    layout.fields = {{"OTO_SN", FieldType::kLong, 4}, {"BANKA_ADI", FieldType::kAlpha, 40}};
    layout.key_fields = 1;
    CreateTable(dir_ / file, layout);
    TableWriter w(dir_ / file);
    for (int k : keys) w.Insert({Value::Integer(k), Value::String("Banka")});
  }
  std::vector<std::string> Read(const char* file) {
    Table t;
    t.SetDatabaseName(dir_);
    t.SetTableName(file);
    t.Open();
    std::vector<std::string> values;
    for (; !t.Eof(); t.Next()) {
      Field& f = t.FieldByName("REC_ID");
      // A blank is spelled out so that it can't pass for the 0 an empty keyed table leads to.
      values.push_back(f.IsNull() ? "blank" : std::to_string(f.AsInteger()));
    }
    return values;
  }

  Table ref_table_;
  Query qmax_;
};

TEST_F(Counters, NextRecIdRaisesTheFirstRowOnly) {
  struct Case {
    std::vector<Value> rows;
    int32_t key;
    std::vector<std::string> after;
  } cases[] = {
      {{}, 1, {"1"}},
      {{Value()}, 1, {"1"}},
      {{Value::Integer(7)}, 8, {"8"}},
      {{Value::Integer(7), Value::Integer(40)}, 8, {"8", "40"}},
  };
  for (const Case& c : cases) {
    // Clears the tables of the case before. The directory comes back under the same path, so the
    // database names given in SetUp still hold.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeCounter("ref_Users.DB", c.rows);
    EXPECT_EQ(NextRecId(ref_table_, "ref_Users.DB"), c.key);
    EXPECT_FALSE(ref_table_.Active());
    EXPECT_EQ(Read("ref_Users.DB"), c.after);
  }
}

TEST_F(Counters, NextRecIdRefusesToPassTheLargestInteger) {
  MakeCounter("ref_Users.DB", {Value::Integer(2147483647)});
  try {
    NextRecId(ref_table_, "ref_Users.DB");
    ADD_FAILURE() << "no error";
  } catch (const TableError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::kFull);
    EXPECT_EQ(e.file(), (dir_ / "ref_Users.DB").string()) << "the counter table's whole path";
  }
  // The refusal comes without a write: the counter still holds 2147483647, neither wrapped nor
  // blanked.
  EXPECT_EQ(Read("ref_Users.DB"), std::vector<std::string>{"2147483647"});
}

TEST_F(Counters, SetRecIdFromMaxOverwritesWithTheMaximum) {
  struct Case {
    std::vector<int> keys;
    std::vector<Value> counter;
    std::vector<std::string> after;
  } cases[] = {
      {{3, 9, 4}, {Value::Integer(50)}, {"9"}},  // lowered, not raised
      {{3, 9, 4}, {}, {"9"}},                    // an empty counter gets its row
      {{}, {Value::Integer(5)}, {"0"}},          // an empty table sets 0
      {{12}, {Value::Integer(1), Value::Integer(2)}, {"12", "2"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    MakeKeyed("firma_cek.DB", c.keys);
    MakeCounter("ref_firma_cek.DB", c.counter);
    SetRecIdFromMax(ref_table_, qmax_, "ref_firma_cek.DB",
                    "Select max(OTO_SN) AS MXX FROM firma_cek");
    EXPECT_FALSE(ref_table_.Active());
    EXPECT_FALSE(qmax_.Active());
    EXPECT_EQ(Read("ref_firma_cek.DB"), c.after);
  }
}

TEST_F(Counters, AMissingCounterTableIsAnErrorNamingIt) {
  // The queried table exists, so the counter is the only table missing.
  MakeKeyed("firma_cek.DB", {1});
  try {
    SetRecIdFromMax(ref_table_, qmax_, "ref_firma_cek.DB",
                    "Select max(OTO_SN) AS MXX FROM firma_cek");
    ADD_FAILURE() << "no error";
  } catch (const TableError& e) {
    EXPECT_NE(std::string(e.what()).find("ref_firma_cek"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace lumo
