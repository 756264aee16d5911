// The table check matches every record's entry of every index against an ordered walk of that
// index: entries taken out behind the table's back, from the B+ tree of the name index and the
// B-tree of the code index, at the ends and in the middle, are each reported once, by record
// and then by index, after the entry counts.
#include <gtest/gtest.h>

#include <algorithm>

#include "WriteTestSupport.h"

namespace vdb {
namespace {

struct TRemoval {
  const char* Index;
  std::int32_t RecNo;
};

struct TVerifyCase {
  const char* Name;
  std::vector<TRemoval> Removed;
};

class VerifyTableTest : public ::testing::TestWithParam<TVerifyCase> {};

TEST_P(VerifyTableTest, ReportsEveryMissingEntryByRecordThenIndex) {
  test::TTableWorld world;
  ASSERT_EQ(world.NewTableObject()->NewTable(test::TownsDefinition(u"/db/Towns")), 0);
  auto table = world.OpenTable(u"/db/Towns.vdbt");
  constexpr std::int32_t kTowns = 40;
  for (std::int32_t i = 1; i <= kTowns; ++i) {
    // Names repeat, so that equal keys are told apart by their record numbers.
    ASSERT_EQ(test::AppendTown(*table, u"T" + VdbUtf8ToUtf16(std::to_string(i % 7)), 1000 - i), i);
  }
  ASSERT_EQ(test::Problems(table->VerifyTable()), "");

  std::vector<std::pair<std::int32_t, TVdbIndexNo>> removed;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table->GetRecordSize())), entry;
  for (const TRemoval& r : GetParam().Removed) {
    const TVdbIndexNo indexNo = table->GetIndexNo(VdbUtf8ToUtf16(r.Index));
    ASSERT_GE(indexNo, 0);
    ASSERT_EQ(table->ReadRecord(r.RecNo, record), 0);
    entry.resize(static_cast<std::size_t>(table->GetIndexKeys(indexNo).BuildEntry(record, r.RecNo, entry)));
    ASSERT_EQ(table->GetIndexFile(indexNo).Loesche_Index(entry), 0);
    removed.emplace_back(r.RecNo, indexNo);
  }
  std::sort(removed.begin(), removed.end());

  std::string want;
  // The counts come first, in index order.
  for (TVdbIndexNo indexNo = 0; indexNo <= table->GetLastIndexNo(); ++indexNo) {
    const auto gone = std::count_if(removed.begin(), removed.end(), [&](const auto& p) { return p.second == indexNo; });
    if (gone > 0) {
      const std::string index = "Index " + VdbUtf16ToUtf8(table->GetIndexName(indexNo)) + ": ";
      want += index + std::to_string(kTowns - gone) + " entries for " + std::to_string(kTowns) + " records\n";
      want += index + "Index has wrong number of items\n";  // the index file's own check
      want += index + "Index does not include all table records\n";
    }
  }
  for (const auto& [recNo, indexNo] : removed) {
    want += "Index " + VdbUtf16ToUtf8(table->GetIndexName(indexNo)) + ": no entry for record " + std::to_string(recNo) +
            "\n";
  }
  EXPECT_EQ(test::Problems(table->VerifyTable()), want);
  table->Close();
}

INSTANTIATE_TEST_SUITE_P(
    Removals, VerifyTableTest,
    ::testing::Values(TVerifyCase{"FirstRecordOfTheNames", {{"ByName", 1}}},
                      TVerifyCase{"LastRecordOfTheCodes", {{"ByCode", 40}}},
                      TVerifyCase{"SmallestAndLargestCodes", {{"ByCode", 1}, {"ByCode", 40}}},
                      TVerifyCase{"EqualNamesInTheMiddle", {{"ByName", 7}, {"ByName", 14}, {"ByName", 21}}},
                      TVerifyCase{"BothIndexesOfOneRecordAndOthers",
                                  {{"ByCode", 5}, {"ByName", 5}, {"ByName", 3}, {"ByCode", 33}}}),
    [](const ::testing::TestParamInfo<TVerifyCase>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vdb
