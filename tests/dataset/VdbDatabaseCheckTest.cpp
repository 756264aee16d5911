// The database component's Check: the table is checked by the engine and the result table
// opens on the findings, none for the sound settlement table, the engine's own words for a
// data file whose header counts fewer records than it holds.
#include <gtest/gtest.h>

#include <fstream>

#include "DataSetTestSupport.h"
#include "VdbTable.h"

namespace {

using namespace vdbds;
namespace fs = std::filesystem;

class DatabaseCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dstest::CopySettlementDatabase(Dir.Path());
    Database.SetName(u"VdbDatabase1");
    Database.SetLocation(Dir.Location());
    Table.SetDatabaseName(u"VdbDatabase1");
    Table.SetTableName(u"Irsz");
    Result.SetDatabaseName(u"VdbDatabase1");
  }
  std::vector<std::u16string> Findings() {
    std::vector<std::u16string> out;
    for (Result.First(); !Result.Eof(); Result.Next()) out.push_back(Result.FieldByName(u"Finding").AsString());
    return out;
  }
  dstest::TTempDir Dir;
  TVdbDatabase Database{LibraryCalls()};
  TVdbTable Table;
  TVdbTable Result;
};

TEST_F(DatabaseCheckTest, ASoundTableGivesAnEmptyResult) {
  EXPECT_THROW(Database.Check(Table, Result), tk::EDatabaseError) << "needs a connection";
  Database.SetConnected(true);
  Database.Check(Table, Result);
  EXPECT_TRUE(Table.Active()) << "the checked table is opened for the check";
  ASSERT_TRUE(Result.Active());
  EXPECT_EQ(Result.FieldCount(), 1);
  EXPECT_EQ(Result.RecordCount(), 0);
  EXPECT_EQ(Table.RecordCount(), 3155);
  Result.Close();
  Table.Close();
}

TEST_F(DatabaseCheckTest, AWrongRecordCountIsNamed) {
  fs::path data = Dir.Path() / "Irsz.vdbt";
  if (!fs::exists(data)) data = Dir.Path() / "Irsz.dat";
  ASSERT_TRUE(fs::exists(data));
  {
    std::fstream f(data, std::ios::in | std::ios::out | std::ios::binary);
    const std::uint32_t count = 3155 - 3;
    char bytes[4] = {static_cast<char>(count & 0xFF), static_cast<char>((count >> 8) & 0xFF),
                     static_cast<char>((count >> 16) & 0xFF), static_cast<char>(count >> 24)};
    f.seekp(7);
    f.write(bytes, 4);
  }
  Database.SetConnected(true);
  Table.Open();
  Database.Check(Table, Result);
  const std::vector<std::u16string> findings = Findings();
  ASSERT_FALSE(findings.empty());
  EXPECT_EQ(findings.front(), u"Data: Wrong record count");
  EXPECT_NE(std::find(findings.begin(), findings.end(), u"Index TELEP: Index has wrong number of items"), findings.end());
  // A second check replaces the result the table shows.
  Database.Check(Table, Result);
  EXPECT_EQ(Findings(), findings);
  Result.Close();
  Table.Close();
}

}  // namespace
