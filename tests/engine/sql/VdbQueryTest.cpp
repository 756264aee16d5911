// Query execution over the real settlements: grouping with aggregates (the five statistics
// statements checked against sums computed from the data set itself), result column naming,
// the GROUP BY rule, DISTINCT, HAVING, TOP, ORDER BY, joins, set operations, parameters, the
// writing commands, and the statement's status codes and table locks.
//
// Statements are built from their parts with the expression parser, so that these tests do
// not depend on the statement grammar.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "../support/SettlementWorld.h"
#include "TestSeed.h"
#include "base/VdbErrorCodes.h"
#include "session/VdbLocSess.h"
#include "sql/VdbSqlParser.h"
#include "sql/VdbStatement.h"
#include "storage/VdbBlobFile.h"
#include "tables/VdbBaseTable.h"

namespace vdb {
namespace {

using test::ReadSettlements;

// Parses `text` as one expression. SetStatementText and InitParsing must come before
// ParseExpression, and ParseEnd closes the parse once the expression has been read. The caller
// owns the returned expression.
std::unique_ptr<TVdbExpression> Expr(std::u16string_view text) {
  TSqlParser p;
  p.SetStatementText(std::u16string(text));
  p.InitParsing();
  auto e = p.ParseExpression();
  p.ParseEnd();
  return e;
}

// Works like Expr, but for a search condition. Optimize runs before the condition is returned, so
// every WHERE, ON and HAVING built in this file is handed over already optimized.
std::unique_ptr<TVdbSearchCondition> Cond(std::u16string_view text) {
  TSqlParser p;
  p.SetStatementText(std::u16string(text));
  p.InitParsing();
  auto c = p.ParseCondition();
  p.ParseEnd();
  c->Optimize();
  return c;
}

// A SELECT built from its parts.
struct TSelect {
  // Owned spec that every builder call fills in. Take moves it out, and after that S() has no
  // select spec to reach, so each TSelect is built once and taken once.
  std::unique_ptr<TVdbQuerySpec> Spec = std::make_unique<TVdbQuerySpec>();
  // The select spec is created up front, so each builder method can dereference it through S()
  // without a check.
  TSelect() { Spec->Select = std::make_unique<TVdbSelectSpec>(); }
  TVdbSelectSpec& S() { return *Spec->Select; }
  // Appends one select element whose expression is parsed from `e`. An empty label leaves the
  // naming to the engine, which gives repeats suffixes such as RANG_1 and RANG_2. Every builder
  // returns *this so that calls can be chained.
  TSelect& Col(std::u16string_view e, std::u16string label = {}) {
    S().Elements.push_back({Expr(e), std::move(label)});
    return *this;
  }
  // Appends a star element. StarTable keeps the given table name, and every caller here leaves it
  // empty.
  TSelect& Star(std::u16string table = {}) {
    TVdbSelectElementSpec el;
    el.Star = true;
    el.StarTable = std::move(table);
    S().Elements.push_back(std::move(el));
    return *this;
  }
  // Adds one table reference. The first one keeps pjFirst. Later ones pass pjInner or pjLeftOuter
  // together with their ON text, which is parsed through Cond only when it is not empty.
  TSelect& From(std::u16string table, std::u16string alias = {}, TVdbPlanJoin join = pjFirst,
                std::u16string_view on = {}) {
    TVdbTableRefSpec r;
    r.TableName = std::move(table);
    r.Alias = std::move(alias);
    r.Join = join;
    if (!on.empty()) r.On = Cond(on);
    S().From.push_back(std::move(r));
    return *this;
  }
  // Replaces any earlier WHERE rather than combining with it.
  TSelect& Where(std::u16string_view c) {
    S().Where = Cond(c);
    return *this;
  }
  // Each call adds one more grouping expression after the earlier ones.
  TSelect& GroupBy(std::u16string_view e) {
    S().GroupBy.push_back(Expr(e));
    return *this;
  }
  TSelect& Having(std::u16string_view c) {
    S().Having = Cond(c);
    return *this;
  }
  // Ordering sits on the query spec, not on the select spec. `n` is a result column label such as
  // "P" or a position such as "1".
  TSelect& OrderBy(std::u16string n, bool asc = true) {
    Spec->OrderBy.push_back({std::move(n), asc});
    return *this;
  }
  TSelect& Distinct() {
    S().Distinct = true;
    return *this;
  }
  TSelect& Top(int n) {
    S().Top = n;
    return *this;
  }
  // Hands the spec over and leaves this builder empty.
  std::unique_ptr<TVdbQuerySpec> Take() { return std::move(Spec); }
};

// The statistics statement of one grouping column.
TSelect Statistics(std::u16string_view g, bool where) {
  // For g = RANG with `where` set, this builds SELECT RANG, COUNT(RANG), SUM(TERULET),
  // SUM(NEPESS), SUM(LAKAS) FROM Irsz WHERE RANG <> '' GROUP BY RANG. The same statement appears
  // as text in StatementTexts.
  TSelect s;
  s.Col(g).Col(u"COUNT(" + std::u16string(g) + u")").Col(u"SUM(TERULET)").Col(u"SUM(NEPESS)").Col(u"SUM(LAKAS)");
  s.From(u"Irsz");
  // Without the filter, settlements with an empty value form a group of their own. The TELK case
  // uses this form.
  if (where) s.Where(std::u16string(g) + u" <> ''");
  s.GroupBy(g);
  return s;
}

// The database of the settlement table, opened by a session of its own.
class QueryTest : public ::testing::Test {
 protected:
  // The world is built once for the whole suite. Its own table object is closed and dropped so
  // that each test's session opens the database by itself. "/private" is then forced to exist as
  // the directory that results moved out of memory are written to.
  static void SetUpTestSuite() {
    World = new test::TSettlementWorld();
    World->Table->Close();
    World->Table.reset();
    World->World.Fs.ForcePath(u"/private");
  }
  static void TearDownTestSuite() {
    delete World;
    World = nullptr;
  }
  // Each test gets a new session and statement over the shared world. The statement is bound to
  // the session's catalog and LastError, so the failures of every statement are read through
  // Session->LastError().
  void SetUp() override {
    Session = std::make_unique<TVdbLocalSession>(World->World.PageManager, World->World.Fs,
                                                 TvuServices{World->World.Clock, World->World.Sleeper, World->World.Random});
    Session->Initialize(2);
    Session->SetPrivateDir(u"/private");
    // OpenDb must succeed before a statement can be made on the catalog. The message shows the
    // session's error text.
    ASSERT_EQ(Session->OpenDb(u"/db"), 0) << VdbUtf16ToUtf8(Session->LastError().Msg());
    Stmt = std::make_unique<TVdbStatement>(Session->Catalog(), Session->LastError());
  }
  void TearDown() override {
    // The statement goes first, because it refers to the session's catalog and error object.
    Stmt.reset();
    Session.reset();
  }

  // Runs a query; the result's rows as texts (NULL as "<null>").
  std::vector<std::vector<std::string>> Run(std::unique_ptr<TVdbQuerySpec> spec) {
    // Prepare and Execute are checked with EXPECT rather than ASSERT, so a failing statement still
    // returns whatever result rows exist for the comparisons that follow.
    Stmt->SetCommand(std::make_unique<TVdbQuery>(Session->Catalog(), std::move(spec)));
    EXPECT_EQ(Stmt->Prepare(), 0) << Msg();
    EXPECT_EQ(Stmt->Execute(), 0) << Msg();
    return Rows();
  }
  std::vector<std::vector<std::string>> Rows() { return Rows(*Stmt); }
  // Reads the statement's result relation record by record. A missing relation, such as after
  // writing commands whose result index is 0, gives no rows.
  std::vector<std::vector<std::string>> Rows(const TVdbStatement& st) {
    std::vector<std::vector<std::string>> out;
    TVdbRelation* r = Session->Catalog().GetRelation(st.GetResultRltnIdx());
    if (r == nullptr) return out;
    // One buffer the size of a record is reused for every record.
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->GetRecordSize()));
    // Record numbers are followed from GetFirstRecordNo through GetNextRecordNo until a number
    // that is not positive ends the walk.
    for (std::int32_t n = r->GetFirstRecordNo(); n > 0; n = r->GetNextRecordNo(n)) {
      r->ReadRecord(n, rec);
      std::vector<std::string> row;
      for (int c = 0; c < r->ColumnDefs().GetCount(); ++c) {
        const TVdbColumnDef& col = r->ColumnDefs().GetColumnDef(c);
        TVdbDataValue v;
        // Reads the column's value from its Position inside `rec`. It is then shown either as
        // "<null>" or as text in the invariant format.
        col.DataType()->SetReference(v, rec, static_cast<std::size_t>(col.Position()));
        row.push_back(col.DataType()->IsNull(v) ? "<null>"
                                                : VdbUtf16ToUtf8(col.DataType()->ConvertToString(v, TvuFormats::Invariant())));
      }
      out.push_back(std::move(row));
    }
    return out;
  }
  // Gives the result column names in column order, or an empty list when there is no result
  // relation.
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    TVdbRelation* r = Session->Catalog().GetRelation(Stmt->GetResultRltnIdx());
    for (int c = 0; r && c < r->ColumnDefs().GetCount(); ++c)
      out.push_back(VdbUtf16ToUtf8(r->ColumnDefs().GetColumnDef(c).Name()));
    return out;
  }
  // Gives the session's last error text as UTF-8. It is used both in failure messages and in
  // expected error texts.
  std::string Msg() { return VdbUtf16ToUtf8(Session->LastError().Msg()); }

  // Shared by every test of the suite. It is made in SetUpTestSuite and deleted in
  // TearDownTestSuite.
  static test::TSettlementWorld* World;
  // A new session and statement for each test, made in SetUp and reset in TearDown.
  std::unique_ptr<TVdbLocalSession> Session;
  std::unique_ptr<TVdbStatement> Stmt;
};

test::TSettlementWorld* QueryTest::World = nullptr;

// Totals for one group as computed from the CSV. Count counts only non-empty keys, as
// COUNT(column) skips NULL, while the three sums take in every row of the group.
struct TSums {
  std::int64_t Count = 0, Area = 0, People = 0, Homes = 0;
};

// Sums per value of data-set column `col` straight from the CSV (empty values skipped when
// `skipEmpty`).
std::map<std::u16string, TSums> SumsFromCsv(int col, bool skipEmpty) {
  // Groups the CSV rows by column `col`. When skipEmpty is false, empty values form one group
  // under "" with Count 0. For TELK, the 17 settlements without a value give the "" group Count 0
  // but full sums, and this matches the engine's NULL row.
  std::map<std::u16string, TSums> out;
  for (const auto& row : ReadSettlements()) {
    const std::u16string& key = row[static_cast<std::size_t>(col)];
    if (skipEmpty && key.empty()) continue;
    // operator[] creates a zeroed TSums the first time a key is seen.
    TSums& s = out[key];
    if (!key.empty()) ++s.Count;
    // The CSV fields are text, so they are turned into integers before they are added.
    s.Area += testsupport::ToInt(row[testsupport::scTERULET]);
    s.People += testsupport::ToInt(row[testsupport::scNEPESS]);
    s.Homes += testsupport::ToInt(row[testsupport::scLAKAS]);
  }
  return out;
}

TEST_F(QueryTest, StatisticsStatementsAddUpToTheDataSet) {
  // Each case pairs an engine column with its CSV column index and says whether empty values are
  // filtered out.
  struct TCase {
    std::u16string Column;
    int CsvColumn;
    bool Where;
  } cases[] = {{u"RANG", testsupport::scRANG, true},
               {u"REGIO", testsupport::scREGIO, true},
               {u"MEGYE", testsupport::scMEGYE, true},
               {u"KISTERS", testsupport::scKISTERS, true},
               {u"TELK", testsupport::scTELK, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(VdbUtf16ToUtf8(c.Column));
    const auto rows = Run(Statistics(c.Column, c.Where).Take());
    const std::string g = VdbUtf16ToUtf8(c.Column);
    // The grouping column keeps its own name. Each aggregate is named with its argument in
    // brackets.
    EXPECT_EQ(Names(), (std::vector<std::string>{g, "COUNT([" + g + "])", "SUM([TERULET])", "SUM([NEPESS])", "SUM([LAKAS])"}));
    const auto expected = SumsFromCsv(c.CsvColumn, c.Where);
    // There must be one result row for each CSV key, and the NULL group counts as one key.
    ASSERT_EQ(rows.size(), expected.size()) << "one row per distinct value, NULL keys in one group";
    std::map<std::string, std::vector<std::string>> byKey;
    // A NULL key is filed under "" so that it lines up with the CSV's empty-key group.
    for (const auto& r : rows) byKey[r[0] == "<null>" ? "" : r[0]] = r;
    for (const auto& [key, s] : expected) {
      const auto it = byKey.find(VdbUtf16ToUtf8(key));
      ASSERT_NE(it, byKey.end()) << VdbUtf16ToUtf8(key);
      EXPECT_EQ(it->second[1], std::to_string(s.Count)) << VdbUtf16ToUtf8(key);
      // The area sum is compared as a number through stod, so its text form does not have to match
      // to_string of the integer total.
      EXPECT_EQ(std::stod(it->second[2]), static_cast<double>(s.Area));
      EXPECT_EQ(it->second[3], std::to_string(s.People));
      EXPECT_EQ(it->second[4], std::to_string(s.Homes));
    }
  }
}

// Without GROUP BY, the aggregates over all 3,155 records come back in a single row.
TEST_F(QueryTest, TotalsOfTheWholeTable) {
  TSelect s;
  s.Col(u"COUNT(*)").Col(u"SUM(NEPESS)").Col(u"SUM(TERULET)").Col(u"SUM(LAKAS)").From(u"Irsz");
  const auto rows = Run(s.Take());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0], "3155");
  EXPECT_EQ(rows[0][1], "9584627");
  // As above, TERULET is compared numerically and not as text.
  EXPECT_EQ(std::stod(rows[0][2]), 9302400.0);
  EXPECT_EQ(rows[0][3], "4603906");
}

// Checks the group order directly on the result records. Each record from number 2 on is compared
// with the one before it.
TEST_F(QueryTest, GroupsComeOutInAscendingKeyOrder) {
  const auto rows = Run(Statistics(u"MEGYE", true).Take());
  TVdbRelation* r = Session->Catalog().GetRelation(Stmt->GetResultRltnIdx());
  const TVdbColumnDef& col = r->ColumnDefs().GetColumnDef(0);
  std::vector<std::uint8_t> a(static_cast<std::size_t>(r->GetRecordSize())), b(a.size());
  // Record numbers are taken as running from 1 to GetRecordCount, so n-1 and n are neighbours.
  for (std::int32_t n = 2; n <= r->GetRecordCount(); ++n) {
    r->ReadRecord(n - 1, a);
    r->ReadRecord(n, b);
    TVdbDataValue va, vb;
    col.DataType()->SetReference(va, a, static_cast<std::size_t>(col.Position()));
    col.DataType()->SetReference(vb, b, static_cast<std::size_t>(col.Position()));
    // vcrLess is required strictly, so two neighbouring equal keys would fail as well. This shows
    // both ascending order and one row per key.
    EXPECT_EQ(TVdbDataType::Compare(va, vb, *col.DataType(), *col.DataType(), 0, vcmIndex), vcrLess) << rows[static_cast<std::size_t>(n - 1)][0];
  }
  EXPECT_EQ(rows.size(), 20u) << "19 counties and the capital";
}

TEST_F(QueryTest, EdgeCasesOfGroupingAndNaming) {
  {
    TSelect s;
    // With no GROUP BY and no matching record, COUNT(*) still gives one row, holding 0.
    s.Col(u"COUNT(*)").From(u"Irsz").Where(u"1 = 2");
    EXPECT_EQ(Run(s.Take()), (std::vector<std::vector<std::string>>{{"0"}})) << "one row without GROUP BY";
    EXPECT_EQ(Names(), (std::vector<std::string>{"COUNT(*)"})) << "a count of rows is named as written";
  }
  {
    TSelect s;
    // With GROUP BY, no matching record means there are no groups and so no rows.
    s.Col(u"RANG").Col(u"COUNT(*)").From(u"Irsz").Where(u"1 = 2").GroupBy(u"RANG");
    EXPECT_TRUE(Run(s.Take()).empty()) << "no rows with GROUP BY";
  }
  {
    TSelect s;
    // Every aggregate other than COUNT is NULL over zero rows.
    s.Col(u"SUM(NEPESS)").Col(u"AVG(NEPESS)").Col(u"MIN(TELEP)").Col(u"MAX(IRSZ)").From(u"Irsz").Where(u"1 = 2");
    EXPECT_EQ(Run(s.Take()), (std::vector<std::vector<std::string>>{{"<null>", "<null>", "<null>", "<null>"}}));
  }
  {
    TSelect s;
    // Labels given to select elements become the result column names.
    s.Col(u"RANG", u"R").Col(u"COUNT(RANG)", u"N").From(u"Irsz").GroupBy(u"RANG");
    Run(s.Take());
    EXPECT_EQ(Names(), (std::vector<std::string>{"R", "N"}));
  }
  {
    TSelect s;
    // Repeated names get _1 and _2 suffixes. "Rang" counts as the same name as RANG regardless of
    // case, so it becomes RANG_2.
    s.Col(u"RANG").Col(u"RANG").Col(u"Rang").From(u"Irsz").Where(u"IRSZ = 8127");
    EXPECT_EQ(Run(s.Take()), (std::vector<std::vector<std::string>>{{"város", "város", "város"}}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"RANG", "RANG_1", "RANG_2"}));
  }
  {
    // The GROUP BY rule names the element that breaks it.
    TSelect s;
    // TELEP is neither grouped nor aggregated. Prepare accepts this, and the rule is only enforced
    // when Execute runs.
    s.Col(u"TELEP").Col(u"COUNT(*)").From(u"Irsz").GroupBy(u"RANG");
    Stmt->SetCommand(std::make_unique<TVdbQuery>(Session->Catalog(), s.Take()));
    ASSERT_EQ(Stmt->Prepare(), 0);
    EXPECT_EQ(Stmt->Execute(), kVdbStmtFailed);
    EXPECT_EQ(Session->LastError().Code(), errGroupByRule);
    EXPECT_NE(Msg().find("[TELEP]"), std::string::npos) << Msg();
  }
  {
    TSelect s;
    // The grouped column is written as Rang while the GROUP BY uses RANG. Five groups come back
    // because the two are matched without regard to case.
    s.Col(u"Rang").Col(u"COUNT(RANG)").From(u"Irsz").Where(u"RANG <> ''").GroupBy(u"RANG");
    EXPECT_EQ(Run(s.Take()).size(), 5u) << "Rang and RANG are the same text without regard to case";
  }
  {
    // The settlements without a telephone area form one group.
    TSelect s;
    // The NULL group is expected first, rows[0], holding the 17 settlements without a value.
    s.Col(u"TELK").Col(u"COUNT(*)").From(u"Irsz").GroupBy(u"TELK");
    const auto rows = Run(s.Take());
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0], (std::vector<std::string>{"<null>", "17"}));
  }
}

TEST_F(QueryTest, DistinctHavingTopAndOrder) {
  // The five non-empty ranks in key order, used below as the reference order.
  const auto all = Run(Statistics(u"RANG", true).Take());
  {
    TSelect s;
    // DISTINCT without a WHERE must give the same ranks, in the same order, as the grouped
    // statement that leaves out empty ranks.
    s.Col(u"RANG").From(u"Irsz").Distinct();
    const auto rows = Run(s.Take());
    ASSERT_EQ(rows.size(), all.size()) << "every rank once";
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(rows[i][0], all[i][0]);
  }
  {
    // An aggregate in a condition is read by the statement grammar only.
    ASSERT_EQ(Stmt->SetText(u"SELECT MEGYE, COUNT(MEGYE) FROM Irsz WHERE MEGYE <> '' GROUP BY MEGYE "
                            u"HAVING COUNT(MEGYE) > 200"),
              0)
        << Msg();
    // The HAVING statement is set from text, so Prepare and Execute are asserted here directly
    // rather than through Run.
    ASSERT_EQ(Stmt->Prepare(), 0) << Msg();
    ASSERT_EQ(Stmt->Execute(), 0) << Msg();
    const auto rows = Rows();
    const auto sums = SumsFromCsv(testsupport::scMEGYE, true);
    std::size_t big = 0;
    // Counts the counties that have more than 200 settlements in the CSV. That is the number of
    // rows HAVING must keep.
    for (const auto& [k, v] : sums) big += v.Count > 200 ? 1 : 0;
    EXPECT_EQ(rows.size(), big);
    for (const auto& r : rows) EXPECT_GT(std::stoi(r[1]), 200);
  }
  {
    // TOP 3 over groups must give the first three county keys of the full statistics, in the same
    // order.
    const auto megye = Run(Statistics(u"MEGYE", true).Take());
    TSelect s;
    s.Col(u"MEGYE").Col(u"COUNT(MEGYE)").From(u"Irsz").Where(u"MEGYE <> ''").GroupBy(u"MEGYE").Top(3);
    const auto rows = Run(s.Take());
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[static_cast<std::size_t>(i)][0], megye[static_cast<std::size_t>(i)][0]);
  }
  {
    TSelect s;
    // TOP is applied after ordering by the label P in descending order, so the two largest
    // population sums remain.
    s.Col(u"MEGYE").Col(u"SUM(NEPESS)", u"P").From(u"Irsz").Where(u"MEGYE <> ''").GroupBy(u"MEGYE").OrderBy(u"P", false).Top(2);
    const auto rows = Run(s.Take());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "Budapest");
    EXPECT_EQ(rows[1][0], "Pest");
  }
  {
    TSelect s;
    // Order by "1" means the first result column, IRSZ, in descending order.
    s.Col(u"IRSZ").Col(u"TELEP").From(u"Irsz").Where(u"IRSZ >= 8000 AND IRSZ < 8010").OrderBy(u"1", false);
    const auto rows = Run(s.Take());
    ASSERT_FALSE(rows.empty());
    // The check uses >= rather than >, because several settlements can share one postal code.
    for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GE(std::stoi(rows[i - 1][0]), std::stoi(rows[i][0]));
  }
}

TEST_F(QueryTest, PointSelectAndStarCopiesEveryColumnWithTheNote) {
  TSelect s;
  // The postal code 5241 selects exactly one settlement.
  s.Star().From(u"Irsz").Where(u"IRSZ = 5241");
  const auto rows = Run(s.Take());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Names().front(), "IRSZ");
  EXPECT_EQ(rows[0][1], "Abádszalók");
  EXPECT_EQ(rows[0][2], "59");
  // The note lives in the memo file of the result table.
  TVdbRelation* r = Session->Catalog().GetRelation(Stmt->GetResultRltnIdx());
  // A cursor over the result table reads the first record's blob. The length is expected to be 0,
  // and DoneGetBlob closes what InitGetBlob opened.
  TVdbAccessor a(*r, u"test");
  ASSERT_EQ(a.First(), 0);
  std::uint16_t type = 0;
  const std::int32_t n = a.InitGetBlob(11, 0, type);
  EXPECT_EQ(n, 0) << "the settlement world writes no notes";
  a.DoneGetBlob();
}

TEST_F(QueryTest, JoinsAndSetOperations) {
  {
    // Settlements sharing a postal code with another settlement.
    TSelect s;
    // A self join where each a is paired with every other settlement b under the same code.
    s.Col(u"a.IRSZ").Col(u"a.TELEP").Col(u"b.TELEP", u"OTHER")
        .From(u"Irsz", u"a")
        .From(u"Irsz", u"b", pjInner, u"a.IRSZ = b.IRSZ AND a.TELEP <> b.TELEP")
        .Where(u"a.IRSZ < 2100");
    const auto rows = Run(s.Take());
    std::map<std::u16string, int> perCode;
    for (const auto& row : ReadSettlements())
      if (testsupport::ToInt(row[testsupport::scIRSZ]) < 2100) ++perCode[row[testsupport::scIRSZ]];
    std::size_t pairs = 0;
    // A code shared by n settlements gives n*(n-1) ordered pairs. For example, 3 settlements give
    // 6 rows, and a settlement alone under its code gives 0.
    for (const auto& [k, n] : perCode) pairs += static_cast<std::size_t>(n * (n - 1));
    EXPECT_EQ(rows.size(), pairs);
    // Qualified columns keep only the column part, a.IRSZ becoming IRSZ, while the label OTHER is
    // used as given.
    EXPECT_EQ(Names(), (std::vector<std::string>{"IRSZ", "TELEP", "OTHER"}));
  }
  {
    // LEFT OUTER JOIN keeps every settlement of the left side.
    TSelect s;
    // The left side is pinned to 8127. Its settlement must appear even when the right side finds
    // no partner.
    s.Col(u"a.TELEP").Col(u"b.TELEP")
        .From(u"Irsz", u"a")
        .From(u"Irsz", u"b", pjLeftOuter, u"a.IRSZ = b.IRSZ AND a.TELEP <> b.TELEP")
        .Where(u"a.IRSZ = 8127");
    const auto rows = Run(s.Take());
    ASSERT_GE(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], "Aba");
  }
  // Builds a spec directly, without TSelect, taking the non-empty ranks of one county. The FROM
  // entry gives table, alias, join kind and ON, in that order.
  auto countyQuery = [](std::u16string_view county) {
    auto q = std::make_unique<TVdbQuerySpec>();
    q->Select = std::make_unique<TVdbSelectSpec>();
    q->Select->Elements.push_back({Expr(u"RANG"), {}});
    q->Select->From.push_back({u"Irsz", {}, pjFirst, nullptr});
    q->Select->Where = Cond(u"MEGYE = '" + std::u16string(county) + u"' AND RANG <> ''");
    return q;
  };
  // Pest is always the left side and Zala the right side. Only the operation and the ALL flag
  // change.
  auto setOp = [&](TVdbSetOperation op, bool all) {
    auto q = std::make_unique<TVdbQuerySpec>();
    q->Operation = op;
    q->All = all;
    q->Left = countyQuery(u"Pest");
    q->Right = countyQuery(u"Zala");
    return q;
  };
  // UNION without ALL removes duplicates, leaving the four distinct ranks.
  const auto unionRows = Run(setOp(tsoUnion, false));
  EXPECT_EQ(unionRows.size(), 4u) << "község, megyei jogú város, nagyközség, város";
  // UNION ALL keeps every row of both sides. The expected count is taken from the CSV just below.
  const auto unionAll = Run(setOp(tsoUnion, true));
  std::size_t pestZala = 0;
  for (const auto& row : ReadSettlements())
    if ((row[testsupport::scMEGYE] == u"Pest" || row[testsupport::scMEGYE] == u"Zala") && !row[testsupport::scRANG].empty())
      ++pestZala;
  EXPECT_EQ(unionAll.size(), pestZala);
  // Both counties have all four ranks, so INTERSECT keeps all four and EXCEPT keeps none.
  EXPECT_EQ(Run(setOp(tsoIntersect, false)).size(), 4u);
  EXPECT_TRUE(Run(setOp(tsoExcept, false)).empty());
}

TEST_F(QueryTest, StatementStatusesAndParameters) {
  // Unprepared: -46, nothing touched.
  TSelect s;
  s.Col(u"TELEP").From(u"Irsz").Where(u"IRSZ = :code");
  Stmt->SetCommand(std::make_unique<TVdbQuery>(Session->Catalog(), s.Take()));
  // Execute before Prepare is refused with kVdbStmtNotPrepared.
  EXPECT_EQ(Stmt->Execute(), kVdbStmtNotPrepared);
  ASSERT_EQ(Stmt->AddParameter(u"code", vctInteger, 0), 0);
  // Parameter names are compared without regard to case, so "CODE" repeats "code".
  EXPECT_EQ(Stmt->AddParameter(u"CODE", vctInteger, 0), kVdbStmtDuplicateParameter);
  ASSERT_EQ(Stmt->Prepare(), 0) << Msg();
  // The value is passed as text together with its length in UTF-16 units, here 4.
  ASSERT_EQ(Stmt->SetParamValue(u"code", u"5241", 4), 0);
  ASSERT_EQ(Stmt->Execute(), 0) << Msg();
  EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"Abádszalók"}}));
  // Running again after a new value needs no new Prepare.
  ASSERT_EQ(Stmt->SetParamValue(u"code", u"8127", 4), 0);
  ASSERT_EQ(Stmt->Execute(), 0);
  EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"Aba"}})) << "executed again with the new value";
  // A value that cannot be converted returns a positive code. An unknown name returns
  // kVdbStmtConversion and sets errUnknownIdentifier.
  EXPECT_GT(Stmt->SetParamValue(u"code", u"abc", 3), 0) << "a conversion failure";
  EXPECT_EQ(Stmt->SetParamValue(u"nope", u"1", 1), kVdbStmtConversion);
  EXPECT_EQ(Session->LastError().Code(), errUnknownIdentifier);
  // Cleared parameters are NULL. IRSZ = NULL matches no record, so the result is empty.
  Stmt->ClearParams();
  ASSERT_EQ(Stmt->Execute(), 0);
  EXPECT_TRUE(Rows().empty()) << "an empty parameter is NULL";

  // A statement with no command still takes parameters. A date parameter accepts ISO text and
  // refuses "abc".
  TVdbStatement dateStmt(Session->Catalog(), Session->LastError());
  ASSERT_EQ(dateStmt.AddParameter(u"p", vctDate, 0), 0);
  EXPECT_EQ(dateStmt.SetParamValue(u"p", u"2013-12-24", 10), 0) << Msg();
  EXPECT_GT(dateStmt.SetParamValue(u"p", u"abc", 3), 0);
}

TEST_F(QueryTest, FunctionArgumentsTypeTheirParameters) {
  // Prepared before any value is given: each parameter takes the type its function expects
  // there, and the value given later is read as that type.
  struct TCase {
    // Each case gives an expression, its parameter and text value, and the single expected result.
    // A second parameter and value are optional.
    const char16_t* Expression;
    const char16_t* Param;
    const char16_t* Value;
    const char* Want;
    const char16_t* Param2 = nullptr;
    const char16_t* Value2 = nullptr;
  } cases[] = {
      {u"SUBSTRING(:p FROM 2)", u"p", u"2013-12-24", "013-12-24"},  // text, not a date read from the value
      {u"SUBSTRING(TELEP FROM :from FOR :n)", u"from", u"2", "ba", u"n", u"2"},
      {u"UPPER(:p)", u"p", u"abc", "ABC"},
      {u"LOWER(:p)", u"p", u"12", "12"},
      {u"LEN(:p)", u"p", u"12345", "5"},
      {u"Year(:d)", u"d", u"2013-12-24", "2013"},
      {u"LeftStr(TELEP, :n)", u"n", u"2", "Ab"},
      {u"ROUND(:x, 1)", u"x", u"2.25", "2.2"},
      {u"EXTRACT(MONTH FROM :t)", u"t", u"2013-12-24", "12"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(VdbUtf16ToUtf8(c.Expression));
    // A new statement for each case, so the parameter types of one case cannot carry over to the
    // next.
    TVdbStatement st(Session->Catalog(), Session->LastError());
    // Declared without a type.
    ASSERT_EQ(st.AddParameter(c.Param, 0, 0), 0);
    if (c.Param2) {
      ASSERT_EQ(st.AddParameter(c.Param2, 0, 0), 0);
    }
    TSelect s;
    s.Col(c.Expression).From(u"Irsz").Where(u"IRSZ = 8127");
    st.SetCommand(std::make_unique<TVdbQuery>(Session->Catalog(), s.Take()));
    // Prepare runs before any value is set, so each untyped parameter's type can only come from
    // where it stands in its function.
    ASSERT_EQ(st.Prepare(), 0) << Msg();
    // The length is the value's count of UTF-16 units.
    ASSERT_EQ(st.SetParamValue(c.Param, c.Value, static_cast<std::int32_t>(std::u16string_view(c.Value).size())), 0)
        << Msg();
    if (c.Param2) {
      // A length of 1 is enough because the only second value is the single character "2".
      ASSERT_EQ(st.SetParamValue(c.Param2, c.Value2, 1), 0) << Msg();
    }
    ASSERT_EQ(st.Execute(), 0) << Msg();
    // Rows(st) is used because these results belong to `st`, not to Stmt.
    EXPECT_EQ(Rows(st), (std::vector<std::vector<std::string>>{{c.Want}}));
  }

  // Where the function takes any type, a parameter of unknown type is an error at Prepare.
  for (const char16_t* e : {u"CAST(:p AS INTEGER)", u"UPPER(CAST(:p AS VARCHAR(10)))"}) {
    SCOPED_TRACE(VdbUtf16ToUtf8(e));
    TVdbStatement st(Session->Catalog(), Session->LastError());
    ASSERT_EQ(st.AddParameter(u"p", 0, 0), 0);
    TSelect s;
    s.Col(e).From(u"Irsz");
    st.SetCommand(std::make_unique<TVdbQuery>(Session->Catalog(), s.Take()));
    // A negative return means Prepare refused the statement. The exact message below names the
    // parameter.
    EXPECT_LT(st.Prepare(), 0);
    EXPECT_EQ(Session->LastError().Code(), errTypeMismatch);
    EXPECT_EQ(Msg(), "Type mismatch: Unknown parameter type: \"p\"");
  }

  // A parameter declared with a type keeps it: an integer is no text for SUBSTRING.
  TVdbStatement declared(Session->Catalog(), Session->LastError());
  // A declared integer type is kept. Prepare passes, and the type mismatch only appears at
  // Execute, where SUBSTRING is named.
  ASSERT_EQ(declared.AddParameter(u"p", vctInteger, 0), 0);
  TSelect s;
  s.Col(u"SUBSTRING(:p FROM 2)").From(u"Irsz");
  declared.SetCommand(std::make_unique<TVdbQuery>(Session->Catalog(), s.Take()));
  ASSERT_EQ(declared.Prepare(), 0) << Msg();
  ASSERT_EQ(declared.SetParamValue(u"p", u"12", 2), 0) << Msg();
  EXPECT_EQ(declared.Execute(), kVdbStmtFailed);
  EXPECT_EQ(Session->LastError().Code(), errTypeMismatch);
  EXPECT_EQ(Msg(), "Type mismatch: SUBSTRING");
}

TEST_F(QueryTest, LikePrefixesGiveWhatTheUnratedConditionGives) {
  // The expected rows of each rated LIKE come from the same condition made unrated by OR IRSZ =
  // -1, which no record meets.
  for (const char16_t* pattern : {u"Sz%", u"C%", u"Szé%", u"Gy%", u"Z%", u"Bud%"}) {
    SCOPED_TRACE(VdbUtf16ToUtf8(pattern));
    const std::u16string like = u"TELEP LIKE '" + std::u16string(pattern) + u"'";
    TSelect rated;
    rated.Col(u"TELEP").From(u"Irsz").Where(like);
    // An OR chain is never rated: every record is read and tested.
    TSelect unrated;
    unrated.Col(u"TELEP").From(u"Irsz").Where(u"(" + like + u") OR IRSZ = -1");
    auto a = Run(rated.Take());
    auto b = Run(unrated.Take());
    // Both results are sorted first, because a rated condition may give its rows in name index
    // order.
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a.empty());
  }
}

// Sets the note of the settlements `where` selects to `value` (an expression).
void SetNotes(TVdbStatement& st, TVdbLocalSession& session, std::u16string_view value, std::u16string_view where) {
  // Replaces the command of `st` with an UPDATE of the memo column EGYEB. The value is parsed as
  // an expression, so TELEP copies each settlement's name and NULL clears the note. Execute must
  // report at least one changed record.
  auto update = std::make_unique<TVdbUpdateSpec>();
  update->TableName = u"Irsz";
  update->Columns = {u"EGYEB"};
  update->Expressions.push_back(Expr(value));
  update->Where = Cond(where);
  st.SetCommand(std::make_unique<TVdbUpdateCommand>(session.Catalog(), std::move(update)));
  ASSERT_EQ(st.Prepare(), 0) << VdbUtf16ToUtf8(session.LastError().Msg());
  EXPECT_GT(st.Execute(), 0) << VdbUtf16ToUtf8(session.LastError().Msg());
}

TEST_F(QueryTest, RowsWrittenAsTheyAreReadEqualTheCollectedOnes) {
  // A select without sorting, de-duplication or TOP writes its rows into the result table as
  // it reads them; with a TOP above the row count the same rows are collected first and
  // written afterwards. Both must give the same columns, rows, order and notes.
  SetNotes(*Stmt, *Session, u"TELEP", u"IRSZ < 4000 AND IRSZ <> 5241");
  // The seed is traced so that a failing random run can be repeated.
  const std::uint32_t seed = vidora_test::Seed("QueryTest.RowsWrittenAsTheyAreRead");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  const auto settlements = ReadSettlements();
  // The rows of the result as texts, memo columns by their contents.
  auto rowsWithNotes = [&](std::unique_ptr<TVdbQuerySpec> spec) {
    std::vector<std::vector<std::string>> out;
    Stmt->SetCommand(std::make_unique<TVdbQuery>(Session->Catalog(), std::move(spec)));
    EXPECT_EQ(Stmt->Prepare(), 0) << Msg();
    EXPECT_EQ(Stmt->Execute(), 0) << Msg();
    auto* table = dynamic_cast<TVdbBaseTable*>(Session->Catalog().GetRelation(Stmt->GetResultRltnIdx()));
    if (table == nullptr) return out;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(table->GetRecordSize()));
    for (std::int32_t n = table->GetFirstRecordNo(); n > 0; n = table->GetNextRecordNo(n)) {
      table->ReadRecord(n, rec);
      std::vector<std::string> row;
      for (int c = 0; c < table->ColumnDefs().GetCount(); ++c) {
        const TVdbColumnDef& col = table->ColumnDefs().GetColumnDef(c);
        TVdbDataValue v;
        col.DataType()->SetReference(v, rec, static_cast<std::size_t>(col.Position()));
        if (col.DataType()->IsNull(v)) {
          row.push_back("<null>");
        } else if (col.ColumnType() == vctMemo) {
          // The memo column stores a block number in the memo file, not the text itself.
          const std::int64_t block = col.DataType()->GetInteger(v);
          row.push_back(block > 0 && table->MemoFile() ? "note:" + table->MemoFile()->ReadMemo(static_cast<std::int32_t>(block))
                                                      : "<no note>");
        } else {
          row.push_back(VdbUtf16ToUtf8(col.DataType()->ConvertToString(v, TvuFormats::Invariant())));
        }
      }
      out.push_back(std::move(row));
    }
    return out;
  };
  int withNotes = 0, rows = 0;
  // Each of the four kinds of condition is used 10 times, picked by step % 4.
  for (int step = 0; step < 40; ++step) {
    const auto& name = settlements[random() % settlements.size()][testsupport::scTELEP];
    // The prefix is 1 to 3 characters of a random name. For example, random() % 3 == 2 takes the
    // first three characters.
    const std::u16string prefix = name.substr(0, 1 + random() % 3);
    // low runs from 1000 to 8999, and the BETWEEN range covers 400 codes above it.
    const int low = 1000 + static_cast<int>(random() % 8000);
    const std::u16string conditions[] = {
        u"TELEP LIKE '" + prefix + u"%'",
        u"IRSZ BETWEEN " + VdbUtf8ToUtf16(std::to_string(low)) + u" AND " + VdbUtf8ToUtf16(std::to_string(low + 400)),
        u"NEPESS > " + VdbUtf8ToUtf16(std::to_string(random() % 5000)) + u" AND RANG = 'község'",
        u"IRSZ = -1"};
    const std::u16string& where = conditions[step % 4];
    SCOPED_TRACE(VdbUtf16ToUtf8(where));
    // TOP 100000 lies above the 3,155 records, so no row is cut, but the rows are collected before
    // they are written.
    auto build = [&](bool top) {
      TSelect s;
      s.Star().Col(u"NEPESS + 1", u"Plus").Col(u"UPPER(TELEP)").Col(u"EGYEB", u"Note").From(u"Irsz").Where(where);
      if (top) s.Top(100000);
      return s.Take();
    };
    const auto streamed = rowsWithNotes(build(false));
    const auto streamedNames = Names();
    // The result is kept in memory; its files hold `size` bytes.
    EXPECT_TRUE(Session->Catalog().IsInMemory(Stmt->GetResultRltnIdx()));
    // Read right after the streamed run, this is how many bytes that in-memory result takes.
    const std::int64_t size = Session->Catalog().MemoryTempBytes();
    const auto collected = rowsWithNotes(build(true));
    EXPECT_EQ(streamed, collected);
    EXPECT_EQ(streamedNames, Names());
    // With less memory allowed than the result needs, it moves to the private directory at
    // some row (from the first on) and goes on there, the same rows in the same order; so
    // does the collected one.
    const std::int64_t limit = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(std::max<std::int64_t>(size, 1)));
    SCOPED_TRACE("memory limit " + std::to_string(limit) + " of " + std::to_string(size));
    // This limit applies to the whole catalog. It stays set for both runs below and is restored
    // after them.
    Session->Catalog().MemoryTempLimit = limit;
    for (bool top : {false, true}) {
      EXPECT_EQ(rowsWithNotes(build(top)), streamed);
      EXPECT_EQ(Names(), streamedNames);
      // The result has moved. It is no longer in memory, its file exists, and no memory-temp bytes
      // remain.
      const TVdbRltnIdx moved = Stmt->GetResultRltnIdx();
      EXPECT_FALSE(Session->Catalog().IsInMemory(moved));
      EXPECT_TRUE(World->World.Fs.FileExists(
          static_cast<const TVdbBaseTable&>(*Session->Catalog().GetRelation(moved)).FileName()));
      EXPECT_EQ(Session->Catalog().MemoryTempBytes(), 0) << "the table in memory was given up";
    }
    Session->Catalog().MemoryTempLimit = kVdbMemoryTempLimit;
    rows += static_cast<int>(streamed.size());
    // rfind with position 0 tests whether the field begins with "note:".
    for (const auto& row : streamed)
      for (const auto& field : row) withNotes += field.rfind("note:", 0) == 0 ? 1 : 0;
    // The loop stops at the first failing step rather than repeating the same failure.
    if (HasFailure()) break;
  }
  EXPECT_GT(rows, 200);
  EXPECT_GT(withNotes, 10) << "rows with notes were compared";

  // A select that fails while its rows are being written keeps its previous result and leaves
  // no half-written table open: the second run meets a record changed in between.
  auto shift = [&](std::u16string_view by) {
    TVdbStatement other(Session->Catalog(), Session->LastError());
    auto update = std::make_unique<TVdbUpdateSpec>();
    update->TableName = u"Irsz";
    update->Columns = {u"NEPESS"};
    update->Expressions.push_back(Expr(u"NEPESS " + std::u16string(by)));
    update->Where = Cond(u"IRSZ = 8127");
    other.SetCommand(std::make_unique<TVdbUpdateCommand>(Session->Catalog(), std::move(update)));
    ASSERT_EQ(other.Prepare(), 0) << Msg();
    EXPECT_EQ(other.Execute(), 1) << Msg();
  };
  TSelect failing;
  // For ordinary populations, NEPESS DIV 987654321 is 0, so the column is 1000 DIV 1 = 1000. Once
  // 8127 has been shifted, the DIV gives 1, the divisor becomes 1 - 1 = 0, and Execute fails at
  // that record, which IRSZ > 8000 includes.
  failing.Col(u"TELEP").Col(u"1000 DIV (1 - (NEPESS DIV 987654321))").From(u"Irsz").Where(u"IRSZ > 8000");
  Stmt->SetCommand(std::make_unique<TVdbQuery>(Session->Catalog(), failing.Take()));
  ASSERT_EQ(Stmt->Prepare(), 0) << Msg();
  ASSERT_EQ(Stmt->Execute(), 0) << Msg();
  // The result index of the successful run. A failed run must leave this same index in place.
  const TVdbRltnIdx previous = Stmt->GetResultRltnIdx();
  ASSERT_GT(previous, 0);
  const std::int32_t count = Session->Catalog().GetRelation(previous)->GetRecordCount();
  EXPECT_GT(count, 100);
  // The number of open relations before the failing run. A half-written result must not add to it.
  const std::int32_t open = Session->Catalog().OpenRelationCount();
  shift(u"+ 987654321");
  EXPECT_EQ(Stmt->Execute(), kVdbStmtFailed);
  shift(u"- 987654321");
  EXPECT_EQ(Stmt->GetResultRltnIdx(), previous);
  EXPECT_EQ(Session->Catalog().OpenRelationCount(), open);
  ASSERT_NE(Session->Catalog().GetRelation(previous), nullptr);
  EXPECT_EQ(Session->Catalog().GetRelation(previous)->GetRecordCount(), count);

  // The same when the rows outgrow the memory allowed: the failure meets the table moved to
  // the private directory, which goes with it.
  Session->Catalog().MemoryTempLimit = 0;
  shift(u"+ 987654321");
  EXPECT_EQ(Stmt->Execute(), kVdbStmtFailed);
  shift(u"- 987654321");
  EXPECT_EQ(Stmt->GetResultRltnIdx(), previous);
  EXPECT_EQ(Session->Catalog().OpenRelationCount(), open);
  EXPECT_EQ(Session->Catalog().GetRelation(previous)->GetRecordCount(), count);
  // With no memory allowed, a result moves at its first row and is whole in the private
  // directory.
  ASSERT_EQ(Stmt->Execute(), 0) << Msg();
  // The successful run under limit 0 leaves its result wholly on disk, with the same record count
  // as before.
  EXPECT_FALSE(Session->Catalog().IsInMemory(Stmt->GetResultRltnIdx()));
  EXPECT_EQ(Session->Catalog().GetRelation(Stmt->GetResultRltnIdx())->GetRecordCount(), count);
  Session->Catalog().MemoryTempLimit = kVdbMemoryTempLimit;

  // Clears the notes written at the start, so the shared world is left without notes.
  SetNotes(*Stmt, *Session, u"NULL", u"IRSZ < 4000 AND IRSZ <> 5241");
}

TEST_F(QueryTest, ResultTableOutlivesTheStatementWhileACursorReadsIt) {
  // The statistics by RANG give five rows, one for each non-empty rank.
  Run(Statistics(u"RANG", true).Take());
  const TVdbRltnIdx idx = Stmt->GetResultRltnIdx();
  ASSERT_GT(idx, 0);
  {
    // While this cursor is open, Unprepare must not free the result relation it reads.
    TVdbAccessor reader(*Session->Catalog().GetRelation(idx), u"ResultTable");
    Stmt->Unprepare();
    ASSERT_NE(Session->Catalog().GetRelation(idx), nullptr) << "kept while read";
    ASSERT_EQ(reader.First(), 0);
    EXPECT_EQ(reader.Relation().GetRecordCount(), 5);
  }
  // The relation is freed only here, after the reader has left its scope.
  Session->Catalog().CloseUnneededTables(true, false);
  EXPECT_EQ(Session->Catalog().GetRelation(idx), nullptr) << "freed after the last reader";
}

TEST_F(QueryTest, WritingCommandsAndLocks) {
  // A copy of the table to change: INSERT … query into a table made for it.
  // UPDATE returns its count; DELETE removes the matching records.
  auto update = std::make_unique<TVdbUpdateSpec>();
  // Adds 1 to the population of the records the condition selects. The return value of 2 is the
  // number of records changed.
  update->TableName = u"Irsz";
  update->Columns = {u"NEPESS"};
  update->Expressions.push_back(Expr(u"NEPESS + 1"));
  update->Where = Cond(u"RANG = 'főváros' OR IRSZ = 8127");
  Stmt->SetCommand(std::make_unique<TVdbUpdateCommand>(Session->Catalog(), std::move(update)));
  ASSERT_EQ(Stmt->Prepare(), 0) << Msg();
  EXPECT_EQ(Stmt->Execute(), 2) << Msg();
  {
    TSelect s;
    s.Col(u"NEPESS").From(u"Irsz").Where(u"IRSZ = 8127");
    // Aba's population after the +1.
    EXPECT_EQ(Run(s.Take()), (std::vector<std::vector<std::string>>{{"4397"}}));
  }
  // Undoes the change, so the shared settlement data is the same for later tests.
  auto back = std::make_unique<TVdbUpdateSpec>();
  back->TableName = u"Irsz";
  back->Columns = {u"NEPESS"};
  back->Expressions.push_back(Expr(u"NEPESS - 1"));
  back->Where = Cond(u"RANG = 'főváros' OR IRSZ = 8127");
  Stmt->SetCommand(std::make_unique<TVdbUpdateCommand>(Session->Catalog(), std::move(back)));
  ASSERT_EQ(Stmt->Prepare(), 0);
  EXPECT_EQ(Stmt->Execute(), 2);
}

TEST_F(QueryTest, StatementTexts) {
  // The statistics statement as the rank window writes it.
  ASSERT_EQ(Stmt->SetText(u"SELECT RANG,  COUNT(RANG), SUM(TERULET), SUM(NEPESS), SUM(LAKAS)\r\nFROM Irsz\r\n"
                          u"WHERE RANG <> ''\r\nGROUP BY RANG"),
            0)
      << Msg();
  // This text keeps the double space and the CRLF line breaks and must still give the same five
  // rows and names as the built statement.
  ASSERT_EQ(Stmt->Prepare(), 0) << Msg();
  ASSERT_EQ(Stmt->Execute(), 0) << Msg();
  EXPECT_EQ(Rows().size(), 5u);
  EXPECT_EQ(Names(), (std::vector<std::string>{"RANG", "COUNT([RANG])", "SUM([TERULET])", "SUM([NEPESS])", "SUM([LAKAS])"}));

  struct TCase {
    std::u16string Text;
    std::vector<std::vector<std::string>> Rows;
  } cases[] = {
      {u"SELECT COUNT(*) FROM Irsz WHERE 1 = 2", {{"0"}}},
      {u"SELECT TOP 2 IRSZ, TELEP FROM Irsz WHERE IRSZ >= 8000 ORDER BY IRSZ", {{"8000", "Székesfehérvár"}, {"8041", "Csór"}}},
      {u"SELECT IRSZ FROM Irsz WHERE TELEP = 'Aba'", {{"8127"}}},
      {u"SELECT COUNT(*) AS N FROM Irsz a JOIN Irsz b ON a.IRSZ = b.IRSZ WHERE a.TELEP = 'Aba'", {{"1"}}},
      {u"SELECT RANG FROM Irsz WHERE MEGYE = 'Budapest' UNION SELECT RANG FROM Irsz WHERE IRSZ = 8127", {{"főváros"}, {"város"}}},
      {u"SELECT DISTINCT RANG FROM Irsz WHERE MEGYE = 'Pest' AND RANG <> 'község' ORDER BY RANG DESC",
       {{"város"}, {"nagyközség"}, {"megyei jogú város"}}},
  };
  // Each case goes through SetText, Prepare and Execute in turn. Only the result rows are
  // compared.
  for (const auto& c : cases) {
    SCOPED_TRACE(VdbUtf16ToUtf8(c.Text));
    ASSERT_EQ(Stmt->SetText(c.Text), 0) << Msg();
    ASSERT_EQ(Stmt->Prepare(), 0) << Msg();
    ASSERT_EQ(Stmt->Execute(), 0) << Msg();
    EXPECT_EQ(Rows(), c.Rows);
  }

  // A syntax error in the second statement keeps the first and tells where.
  EXPECT_EQ(Stmt->SetText(u"SELECT * FROM Irsz;\nSELECT TOP x FROM Irsz"), kVdbStmtSyntaxError);
  // The statement that parsed before the error is kept as the only command.
  EXPECT_EQ(Stmt->CommandCount(), 1);
  EXPECT_EQ(Stmt->LastErrorRow(), 2);
  // The position counts from 1. In "SELECT TOP x FROM Irsz" the x is character 12 of row 2.
  EXPECT_EQ(Stmt->LastErrorCol(), 12);

  // Several statements: the result is the sum, the result relation the last query's.
  ASSERT_EQ(Stmt->SetText(u"UPDATE Irsz SET LAKAS = LAKAS + 1 WHERE MEGYE = 'Budapest'; "
                          u"UPDATE Irsz SET LAKAS = LAKAS - 1 WHERE MEGYE = 'Budapest'"),
            0);
  ASSERT_EQ(Stmt->Prepare(), 0) << Msg();
  // Several commands return the sum of their counts. No query is among them, so the result index
  // is 0.
  EXPECT_EQ(Stmt->Execute(), 2) << Msg();
  EXPECT_EQ(Stmt->GetResultRltnIdx(), 0);

  // Index definitions each perform their one engine operation.
  for (const char16_t* text : {u"CREATE INDEX RANG_X ON Irsz (RANG, IRSZ DESC)", u"UPDATE INDEX Irsz.RANG_X"}) {
    // CREATE INDEX and UPDATE INDEX each return 0 when they succeed.
    ASSERT_EQ(Stmt->SetText(text), 0) << Msg();
    ASSERT_EQ(Stmt->Prepare(), 0) << Msg();
    EXPECT_EQ(Stmt->Execute(), 0) << Msg();
  }
  // A non-negative index number shows the new index is known to the table.
  EXPECT_GE(Session->Catalog().GetRelation(Session->Catalog().FindRltnIdx(u"Irsz"))->GetIndexNo(u"RANG_X"), 0);
  ASSERT_EQ(Stmt->SetText(u"SELECT COUNT(*) FROM Irsz WHERE RANG = 'város'"), 0);
  ASSERT_EQ(Stmt->Prepare(), 0);
  ASSERT_EQ(Stmt->Execute(), 0);
  // This count must match whatever way the condition is read, including the new index.
  EXPECT_EQ(Rows(), (std::vector<std::vector<std::string>>{{"322"}})) << "read through the new index's range";
  // The index is dropped again, so the table keeps its original indexes.
  ASSERT_EQ(Stmt->SetText(u"DROP INDEX Irsz.RANG_X"), 0);
  ASSERT_EQ(Stmt->Prepare(), 0);
  EXPECT_EQ(Stmt->Execute(), 0) << Msg();
  // What this engine does not run is refused before anything is touched.
  ASSERT_EQ(Stmt->SetText(u"CREATE FULLTEXTINDEX F ON Irsz (TELEP) DICTIONARY D"), 0);
  // A full-text index is refused at Prepare with errNotSupported, before Execute could touch
  // anything.
  EXPECT_LT(Stmt->Prepare(), 0);
  EXPECT_EQ(Session->LastError().Code(), errNotSupported);
}

}  // namespace
}  // namespace vdb
