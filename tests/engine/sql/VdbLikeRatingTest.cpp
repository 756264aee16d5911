// The index rating of LIKE over the real settlements (Hungarian collation, index TELEP): a
// constant pattern with a literal start walks the name index between LikeLower and LikeUpper,
// both as a cursor filter and as the first relation of a query plan, and yields exactly the
// records the unrated condition accepts over all 3,155 settlements; patterns without a literal
// start, NOT LIKE and OR chains are not rated.
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/SettlementWorld.h"
#include "base/VdbFormat.h"
#include "session/VdbAccessor.h"
#include "sql/VdbCondition.h"
#include "sql/VdbQueryExecPlan.h"

namespace vdb {
namespace {

class LikeRatingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { W = new test::TSettlementWorld(); }
  static void TearDownTestSuite() {
    delete W;
    W = nullptr;
  }

  // Record numbers the plan yields for `where`, and how many combinations it tried.
  static std::vector<std::int32_t> PlanRows(std::u16string_view where, std::int64_t& tried) {
    TVdbQueryExecutionPlan plan;
    plan.AddRelation({W->Table.get(), u"Irsz", u"Irsz", pjFirst, nullptr});
    plan.SetFilter(VdbParseSqlCondition(where, false, TvuFormats::Invariant()));
    plan.Prepare();
    std::vector<std::int32_t> rows;
    plan.Run([&] {
      rows.push_back(plan.CurrentRow()[0]);
      return true;
    });
    tried = plan.RowAccessCount();
    return rows;
  }

  static inline test::TSettlementWorld* W = nullptr;
};

struct TCase {
  const char16_t* Condition;
  bool Rated;
};

// Prefixes with accents, multi-character letters (Cs, Sz, Gy, Ny, Zs and the single letters
// they begin with), case, `_`, an escape, and conditions that must not be rated.
const TCase kCases[] = {
    {u"TELEP LIKE 'Sz%'", true},        {u"TELEP LIKE 'sz%'", true},      {u"TELEP LIKE 'C%'", true},
    {u"TELEP LIKE 'Cs%'", true},        {u"TELEP LIKE 'S%'", true},       {u"TELEP LIKE 'Sze%'", true},
    {u"TELEP LIKE 'Szé%'", true},       {u"TELEP LIKE 'Szű%'", true},     {u"TELEP LIKE 'Ő%'", true},
    {u"TELEP LIKE 'ö%'", true},         {u"TELEP LIKE 'G%'", true},       {u"TELEP LIKE 'Gy%'", true},
    {u"TELEP LIKE 'Ny%'", true},        {u"TELEP LIKE 'Z%'", true},       {u"TELEP LIKE 'Zs%'", true},
    {u"TELEP LIKE 'Bud%'", true},       {u"TELEP LIKE 'Kis%'", true},     {u"TELEP LIKE 'Sz_ged'", true},
    {u"TELEP LIKE 'Nagy%a'", true},     {u"TELEP LIKE 'B!ud%' ESCAPE '!'", true},
    {u"TELEP LIKE 'Sz%' AND NEPESS > 1000", true},
    {u"TELEP LIKE '%falva'", false},    {u"TELEP LIKE '_ecs%'", false},   {u"TELEP LIKE ''", false},
    {u"NOT TELEP LIKE 'Sz%'", false},   {u"TELEP NOT LIKE 'Sz%'", false}, {u"TELEP LIKE 'Sz%' OR IRSZ = 1", false},
    {u"'Szeged' LIKE TELEP", false},
};

TEST_F(LikeRatingTest, FilterWalksTheNameRangeAndKeepsEveryMatch) {
  const TVdbIndexNo telep = W->Table->GetIndexNo(u"TELEP");
  for (const auto& c : kCases) {
    SCOPED_TRACE(VdbUtf16ToUtf8(c.Condition));
    TVdbConditionFilter f(*W->Table, c.Condition, tesVidoraSQL, 0, TvuFormats::Invariant());
    std::int32_t total = 0;
    TVdbAccessor all(*W->Table, u"all");
    for (std::int16_t r = all.First(); r == 0; r = all.Next()) total += f.Accepts(all) ? 1 : 0;
    std::vector<std::uint8_t> lower, upper;
    const TVdbIndexNo idx = f.BestIndexAndBounds(*W->Table, lower, upper);
    if (!c.Rated) {
      EXPECT_EQ(idx, kVdbNoIndex);
      continue;
    }
    ASSERT_EQ(idx, telep);
    TVdbAccessor a(*W->Table, u"range");
    ASSERT_EQ(a.SetAccess(idx), 0);
    ASSERT_EQ(a.SetRange(idx, lower, upper), 0);
    std::int32_t inRange = 0, accepted = 0;
    for (std::int16_t r = a.First(); r == 0; r = a.Next()) {
      ++inRange;
      accepted += f.Accepts(a) ? 1 : 0;
    }
    EXPECT_EQ(accepted, total) << "the range holds every record the condition accepts";
    EXPECT_GT(total, 0);
    // The range is narrow: it holds the names of the prefix's letters and little else.
    EXPECT_LT(inRange, 3155 / 4);
  }
}

TEST_F(LikeRatingTest, QueryPlanWalksTheRangeForItsFirstRelation) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(VdbUtf16ToUtf8(c.Condition));
    std::int64_t tried = 0, triedAll = 0;
    std::vector<std::int32_t> rows = PlanRows(c.Condition, tried);
    // An OR with a condition no record meets is never rated: the plan then reads every record.
    std::vector<std::int32_t> all = PlanRows(u"(" + std::u16string(c.Condition) + u") OR IRSZ = -1", triedAll);
    EXPECT_EQ(triedAll, 3155);
    std::sort(rows.begin(), rows.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(rows, all);
    if (c.Rated) {
      EXPECT_LT(tried, 3155 / 4) << "the plan read only the index range";
    } else {
      EXPECT_EQ(tried, 3155);
    }
  }
}

TEST_F(LikeRatingTest, NameRangeComesInNameOrder) {
  // Walked through the name index, the rows of a rated LIKE come in the index's own order.
  std::int64_t tried = 0;
  const std::vector<std::int32_t> rows = PlanRows(u"TELEP LIKE 'Sz%'", tried);
  std::vector<test::TSettlementRow> sz = W->Where([&](const test::TSettlementRow& r) {
    return std::find(rows.begin(), rows.end(), r.RecNo) != rows.end();
  });
  EXPECT_EQ(rows, W->IndexOrder(W->Table->GetIndexNo(u"TELEP"), sz));
  EXPECT_GT(rows.size(), 100u);
}

}  // namespace
}  // namespace vdb
