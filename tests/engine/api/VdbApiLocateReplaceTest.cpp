// Locating by a condition, search and replace, and the marks functions of the exported call
// interface: the record found under each order, view and direction (checked against a walk of
// the cursor's own view), the answers for no match and faulty texts, replacements written
// through the write path with their progress, cancel and transaction, and the selection
// followed through deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../support/SettlementsCsv.h"
#include "../../support/TestSeed.h"
#include "VdbApiTestSupport.h"
#include "WalkBound.h"

namespace vdbapi_test {
namespace {

using TRow = std::vector<std::u16string>;

// Turns a cell of the settlement rows into a number, and an empty cell gives no value. The lambdas
// below compare these optionals directly. An empty optional compares less than any number, so `>=
// 7000` or `> 100000` is false for it, while `< 2000` would be true. That is why the population
// tests check that a value is there first. Text that std::stol cannot read throws.
std::optional<long> Number(const std::u16string& text) {
  if (text.empty()) return std::nullopt;
  return std::stol(vdb::VdbUtf16ToUtf8(text));
}

// ---- locating in the settlement table

class LocateTest : public SettlementSessionTest {
 protected:
  void SetUp() override {
    SettlementSessionTest::SetUp();
    Table = VdbTableCreate(Rltn, W(u"Irsz"));
    ASSERT_GT(Table, 0);
    // The rows are read once per test program through a function-local static and shared by every
    // test of the fixture. Rows points at them, and Row takes record number n to be row n−1 of
    // this list.
    static const std::vector<TRow> rows = testsupport::ReadSettlements();
    Rows = &rows;
    // Guarantees that the fixed record numbers used by the tests exist, up to 3000 in
    // GotoMarkWalksTheOrderOfTheView.
    ASSERT_GT(Rows->size(), 3000u);
  }
  // The records of the cursor's view in its order, walked through the interface.
  std::vector<int32_t> View() {
    std::vector<int32_t> out;
    testsupport::TWalkBound bound(Rows->size(), "the walk over the view");
    // The first step must land on a record (1). Later steps carry on while MoveBy answers 1 or 0
    // and stop on anything else. The bound, sized by the row count, ends the loop when Step
    // returns false, so a cursor that never reaches the end cannot hang the test.
    for (int32_t r = VdbTableFirst(Table); (r == 1 || (r == 0 && !out.empty())) && bound.Step();
         r = VdbTableMoveBy(Table, 1)) {
      out.push_back(VdbTableGetRecNo(Table));
    }
    return out;
  }
  // Maps a 1-based record number to its row: record 1 is (*Rows)[0]. It relies on the table's
  // natural numbering following the order ReadSettlements returns.
  const TRow& Row(int32_t recNo) const { return (*Rows)[static_cast<std::size_t>(recNo - 1)]; }

  // What a locate must find in `view` from `current` (0: none) by `mode`.
  static int32_t Expected(const std::vector<int32_t>& view, const std::function<bool(int32_t)>& match, int32_t current,
                          int32_t mode) {
    // Bit 0 of mode starts after the current record and bit 1 searches backwards. With current 0
    // the whole view is searched even when bit 0 is set. Example: view {5, 2, 9, 7} with current
    // 2. Mode 1 tries 9 then 7, and mode 3 tries only 5. Mode 0 tries 5, 2, 9, 7, and mode 2 tries
    // 7, 9, 2, 5.
    const bool fromCurrent = (mode & 1) != 0 && current > 0;
    const bool backwards = (mode & 2) != 0;
    auto at = std::find(view.begin(), view.end(), current);
    if (!backwards) {
      // A current record that is not in the view gives no forward match from it at all.
      auto from = fromCurrent ? (at == view.end() ? view.end() : at + 1) : view.begin();
      for (auto it = from; it != view.end(); ++it)
        if (match(*it)) return *it;
    } else {
      // A reverse iterator built from the current record's position starts just before it, so the
      // current record itself is skipped. When the current record is not in the view, `at` is
      // end() and the whole view is searched from its last record.
      auto to = fromCurrent ? at : view.end();
      for (auto it = std::make_reverse_iterator(to); it != view.rend(); ++it)
        if (match(*it)) return *it;
    }
    // 0 stands for no match, the value the locate call is expected to return then.
    return 0;
  }

  int16_t Table = 0;
  const std::vector<TRow>* Rows = nullptr;
};

TEST_F(LocateTest, FindsTheFirstMatchOfTheViewAndMakesItCurrent) {
  struct TCase {
    const char16_t* Index;  // empty: natural order
    const char16_t* Condition;
    std::function<bool(const TRow&)> Match;
  };
  const TCase cases[] = {
      {u"", u"TELEP = 'Aba'", [](const TRow& r) { return r[1] == u"Aba"; }},
      {u"", u"IRSZ >= 7000 AND IRSZ < 7100", [](const TRow& r) { return Number(r[0]) >= 7000 && Number(r[0]) < 7100; }},
      {u"TELEP", u"IRSZ >= 7000 AND IRSZ < 7100",
       [](const TRow& r) { return Number(r[0]) >= 7000 && Number(r[0]) < 7100; }},
      {u"IRSZ", u"NEPESS > 100000", [](const TRow& r) { return Number(r[8]) > 100000; }},
      {u"TELEP", u"MEGYE = 'Baranya' AND IRSZ > 7900",
       [](const TRow& r) { return r[5] == u"Baranya" && Number(r[0]) > 7900; }},
      {u"MEGYE_IRSZ", u"RANG = 'város' AND NEPESS < 2000",
       [](const TRow& r) { return r[3] == u"város" && Number(r[8]) && *Number(r[8]) < 2000; }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(vdb::VdbUtf16ToUtf8(std::u16string(c.Index) + u": " + c.Condition));
    // Each case sets its order unreversed (empty name: natural order) and walks it afresh. The
    // expected record is therefore judged against exactly the view the locate searches.
    ASSERT_EQ(VdbTableSetIndex(Table, W(c.Index), false), 0);
    const std::vector<int32_t> view = View();
    auto match = [&](int32_t rec) { return c.Match(Row(rec)); };
    // Modes 0 and 2 ignore the position, so the record the first mode leaves current does not
    // affect the second. Mode 0 must find the first match of the view and mode 2 the last.
    for (const int32_t mode : {0, 2}) {
      const int32_t expected = Expected(view, match, 0, mode);
      // The cases are chosen to match; an expected 0 would leave the test saying nothing about
      // which record is found.
      ASSERT_GT(expected, 0) << "the case has a match";
      EXPECT_EQ(VdbTableLocateRec3(Table, W(c.Condition), mode), expected) << "mode " << mode;
      EXPECT_EQ(VdbTableGetRecNo(Table), expected) << "the record found is current";
    }
  }
}

TEST_F(LocateTest, StepsThroughEveryMatchFromTheCurrentRecordBothWays) {
  // true reverses the TELEP order, so forwards here means descending names.
  ASSERT_EQ(VdbTableSetIndex(Table, W(u"TELEP"), true), 0) << "a reversed order";
  const std::vector<int32_t> view = View();
  std::vector<int32_t> expected;
  // The expected matches in view order, computed from the rows rather than by the engine.
  for (int32_t rec : view)
    if (Row(rec)[3] == u"város" && Number(Row(rec)[0]) < 3000) expected.push_back(rec);
  // More than five matches, so the step from a found record is exercised several times in each
  // direction.
  ASSERT_GT(expected.size(), 5u);
  for (const bool backwards : {false, true}) {
    SCOPED_TRACE(backwards ? "backwards" : "forwards");
    std::vector<int32_t> found;
    const char16_t* condition = u"RANG = 'város' AND IRSZ < 3000";
    // The bound ends the loop if the locate keeps answering records past the expected number of
    // matches, which then shows as a difference in found.
    testsupport::TWalkBound bound(expected.size(), "locating the next match");
    // The first call (mode 0 or 2) starts at an end of the view. Each later call (mode 1 or 3)
    // searches on from the record the previous call made current. The loop ends on the first
    // result that is not positive.
    for (int32_t r = VdbTableLocateRec3(Table, W(condition), backwards ? 2 : 0); r > 0 && bound.Step();
         r = VdbTableLocateRec3(Table, W(condition), backwards ? 3 : 1)) {
      found.push_back(r);
    }
    std::vector<int32_t> want = expected;
    if (backwards) std::reverse(want.begin(), want.end());
    EXPECT_EQ(found, want);
    // After the last match the next locate finds nothing, and the position must still be that last
    // match.
    EXPECT_EQ(VdbTableGetRecNo(Table), want.back()) << "no further match leaves the position alone";
  }
}

TEST_F(LocateTest, NoMatchAndFaultyTextsLeaveThePositionAlone) {
  // Position 42 is set once, and every case and every mode below must leave it there.
  ASSERT_EQ(VdbTableSetRecNo(Table, 42), 42);
  struct TCase {
    const char16_t* Condition;
    int32_t Result;
    int32_t EngineError;  // 0: none recorded by the case
  };
  const TCase cases[] = {
      {u"TELEP = 'Nincs ilyen'", 0, 0},
      {u"IRSZ > 99999", 0, 0},
      {u"IRSZ > 1000 Xor TELEP = 'x'", VDB_ERR_INVALID_CONDITION, -25},
      {u"NINCS = 1", VDB_ERR_INVALID_CONDITION, -50},
      {u"@TELEP = 'Aba'", VDB_ERR_INVALID_CONDITION, -25},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(vdb::VdbUtf16ToUtf8(c.Condition));
    // All four modes are tried, so neither direction nor starting point may change the answer for
    // a text that has no match or cannot be compiled.
    for (const int32_t mode : {0, 1, 2, 3}) {
      EXPECT_EQ(VdbTableLocateRec3(Table, W(c.Condition), mode), c.Result);
      EXPECT_EQ(VdbTableGetRecNo(Table), 42);
      // The engine code is checked only for the faulty texts; a plain miss records nothing the
      // case expects.
      if (c.EngineError != 0) {
        EXPECT_EQ(LastError(Sess).Code, c.EngineError);
      }
    }
  }
  // Handle 0 is refused with its own status before the condition matters.
  EXPECT_EQ(VdbTableLocateRec3(0, W(u"IRSZ = 1"), 0), VDB_ERR_INVALID_TABLE_HANDLE);
}

TEST_F(LocateTest, SearchesOnlyWhatTheFilterAndTheRangeShow) {
  // Aba is a town; the filter shows villages only.
  ASSERT_EQ(VdbTableSetSQLFilter(Table, W(u"RANG = 'község'"), VDB_FILTER_INCREMENTAL, false), 0);
  // Aba exists in the table but the filter hides it, so the locate must report no record.
  EXPECT_EQ(VdbTableLocateRec3(Table, W(u"TELEP = 'Aba'"), 0), 0);
  const std::vector<int32_t> villages = View();
  const int32_t abaliget = VdbTableLocateRec3(Table, W(u"TELEP = 'Abaliget'"), 0);
  ASSERT_GT(abaliget, 0);
  EXPECT_EQ(Row(abaliget)[1], u"Abaliget");
  // The record found must be one of those the filtered walk visited.
  EXPECT_NE(std::find(villages.begin(), villages.end(), abaliget), villages.end());
  // Empty filter text drops the filter before the range part.
  ASSERT_EQ(VdbTableSetSQLFilter(Table, W(u""), VDB_FILTER_INCREMENTAL, false), 0);

  // A range of the IRSZ order, searched by a condition the TELEP index rates.
  ASSERT_EQ(VdbTableSetIndex(Table, W(u"IRSZ"), false), 0);
  // The range bounds are passed as record images of the full record size, with only the IRSZ field
  // filled and zeros elsewhere.
  const int16_t size = VdbTableGetRecordSize(Table);
  std::vector<uint8_t> lower(static_cast<std::size_t>(size), 0), upper(lower);
  TVdbFieldSpec irsz{};
  ASSERT_EQ(VdbTableGetFieldSpec(Table, 1, &irsz), 0);
  const int32_t low = 7000, high = 7999;
  // A five-byte IRSZ field carries a leading null byte, so the 32-bit value starts one byte in. A
  // four-byte field starts it at InternalPosition.
  std::memcpy(lower.data() + irsz.InternalPosition + (irsz.InternalSize == 5 ? 1 : 0), &low, 4);
  std::memcpy(upper.data() + irsz.InternalPosition + (irsz.InternalSize == 5 ? 1 : 0), &high, 4);
  // The null byte set to 1 marks each bound value as present, the same rule SetInt and GetInt
  // follow below.
  if (irsz.InternalSize == 5) lower[irsz.InternalPosition] = upper[irsz.InternalPosition] = 1;
  ASSERT_EQ(VdbTableSetRange(Table, lower.data(), upper.data(), size, 0, 0), 0);
  EXPECT_EQ(VdbTableLocateRec3(Table, W(u"TELEP = 'Aba'"), 0), 0) << "Aba (8127) lies outside the range";
  const int32_t inRange = VdbTableLocateRec3(Table, W(u"TELEP = 'Abaliget'"), 0);
  EXPECT_GT(inRange, 0) << "Abaliget (7678) lies inside";
  // The record found inside the range becomes current as well.
  EXPECT_EQ(VdbTableGetRecNo(Table), inRange);
}

TEST_F(LocateTest, TheCaseInsensitiveModeIgnoresCase) {
  const int32_t exact = VdbTableLocateRec3(Table, W(u"TELEP = 'Aba'"), 0);
  ASSERT_GT(exact, 0);
  // Moves off Aba's record first, so a result equal to exact cannot be explained by the position
  // the first locate left.
  ASSERT_EQ(VdbTableSetRecNo(Table, 10), 10);
  // Bit 0x10 added to mode 0 makes the comparison ignore case: 'ABA' must find the same record as
  // the exact 'Aba'.
  EXPECT_EQ(VdbTableLocateRec3(Table, W(u"TELEP = 'ABA'"), 0x10), exact);
  // A LIKE pattern in a different case must find the same record as the exact name; both calls
  // search from the start of the view.
  EXPECT_EQ(VdbTableLocateRec3(Table, W(u"TELEP LIKE 'abaligE%'"), 0x10), VdbTableLocateRec3(Table, W(u"TELEP = 'Abaliget'"), 0));
}

// Random conditions, orders, filters, positions and modes agree with a walk of the view.
TEST_F(LocateTest, RandomSearchesAgreeWithAWalkOfTheView) {
  // The seed comes from the test support so a failing run can be repeated, and the trace prints it
  // with every failure.
  const std::uint32_t seed = vidora_test::Seed("LocateTest.RandomSearchesAgreeWithAWalkOfTheView");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  // pick draws uniformly from lo to hi, both ends included.
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  const char16_t* indexes[] = {u"", u"TELEP", u"IRSZ", u"MEGYE_IRSZ"};
  const char16_t* counties[] = {u"Baranya", u"Pest", u"Heves", u"Zala", u"Somogy"};
  for (int round = 0; round < 12; ++round) {
    const std::u16string index = indexes[pick(0, 3)];
    // Reversal is drawn only when an index is set, so natural order is always walked forwards.
    const bool reverse = !index.empty() && pick(0, 1) == 1;
    // About one round in three uses the population filter.
    const bool filtered = pick(0, 2) == 0;
    ASSERT_EQ(VdbTableSetIndex(Table, W(index), reverse), 0);
    ASSERT_EQ(VdbTableSetSQLFilter(Table, W(filtered ? u"NEPESS > 1000" : u""), VDB_FILTER_INCREMENTAL, false), 0);
    // The view is walked after order and filter are set, so Expected sees the same records in the
    // same order the locate does.
    const std::vector<int32_t> view = View();
    ASSERT_FALSE(view.empty());
    for (int k = 0; k < 6; ++k) {
      std::u16string condition;
      std::function<bool(const TRow&)> match;
      // IRSZ bounds range from 1000 up to 10200 (9800 + 400), and population limits from 100 to
      // 20000.
      const int low = pick(1000, 9800), span = pick(0, 400), people = pick(100, 20000);
      const std::u16string county = counties[pick(0, 4)];
      // Four condition shapes, each paired with a lambda that decides the same thing from the row
      // text.
      switch (pick(0, 3)) {
        case 0:
          condition = vdb::VdbUtf8ToUtf16("IRSZ >= " + std::to_string(low) + " AND IRSZ <= " + std::to_string(low + span));
          match = [=](const TRow& r) { return Number(r[0]) >= low && Number(r[0]) <= low + span; };
          break;
        case 1:
          condition = vdb::VdbUtf8ToUtf16("NEPESS < " + std::to_string(people));
          // The presence check keeps empty populations from matching, since an empty optional is
          // less than any number.
          match = [=](const TRow& r) { return Number(r[8]) && *Number(r[8]) < people; };
          break;
        case 2:
          condition = u"MEGYE = '" + county + u"' AND IRSZ > " + vdb::VdbUtf8ToUtf16(std::to_string(low));
          match = [=](const TRow& r) { return r[5] == county && Number(r[0]) > low; };
          break;
        default:
          condition = vdb::VdbUtf8ToUtf16("IRSZ < " + std::to_string(low) + " AND NEPESS >= " + std::to_string(people));
          // `Number(r[8]) >= people` is false for an empty population without a separate check,
          // since an empty optional compares below any number.
          match = [=](const TRow& r) { return Number(r[0]) < low && Number(r[8]) >= people; };
          break;
      }
      const int32_t mode = pick(0, 3);
      // The current record is drawn from the view, so SetRecNo lands on a visible record and modes
      // 1 and 3 start from a known place.
      const int32_t current = view[static_cast<std::size_t>(pick(0, static_cast<int>(view.size()) - 1))];
      ASSERT_EQ(VdbTableSetRecNo(Table, current), current);
      const int32_t expected = Expected(view, [&](int32_t rec) { return match(Row(rec)); }, current, mode);
      SCOPED_TRACE(vdb::VdbUtf16ToUtf8(u"order " + index + (reverse ? u" reversed" : u"") +
                                       (filtered ? u", filtered: " : u": ") + condition) +
                   ", mode " + std::to_string(mode) + ", from " + std::to_string(current));
      EXPECT_EQ(VdbTableLocateRec3(Table, W(condition), mode), expected);
      // When nothing matches, the position must stay on the drawn current record.
      EXPECT_EQ(VdbTableGetRecNo(Table), expected > 0 ? expected : current);
    }
  }
}

// ---- marks on the settlement table (read only)

class MarksTest : public LocateTest {};

TEST_F(MarksTest, AddingNeedsARecordNumberOfTheTable) {
  const int32_t count = VdbTableGetRecordCount(Table);
  struct TCase {
    int32_t RecNo;
    int32_t Result;
  };
  // Record numbers outside 1..count are refused with NO_RECORD. The last case adds record 1 a
  // second time and must succeed, so a duplicate mark is accepted.
  const TCase cases[] = {{0, VDB_ERR_NO_RECORD}, {-1, VDB_ERR_NO_RECORD}, {count + 1, VDB_ERR_NO_RECORD},
                         {1, 0},                 {count, 0},              {1, 0}};
  for (const TCase& c : cases) EXPECT_EQ(VdbTableAddMark(Table, c.RecNo), c.Result) << c.RecNo;
  EXPECT_EQ(VdbTableIsMarked(Table, 1), 1);
  EXPECT_EQ(VdbTableIsMarked(Table, count), 1);
  // IsMarked answers 0, not an error, for numbers outside the table, and record 2 was never
  // marked.
  for (const int32_t none : {0, -1, -100, 2, count + 1}) EXPECT_EQ(VdbTableIsMarked(Table, none), 0) << none;
  EXPECT_EQ(VdbTableRemoveMark(Table, 1), 0);
  EXPECT_EQ(VdbTableIsMarked(Table, 1), 0);
  EXPECT_EQ(VdbTableRemoveMark(Table, 1), 0) << "removing a missing mark is harmless";
  // Unmark clears the whole selection at once, so the mark on the last record goes too.
  EXPECT_EQ(VdbTableUnmark(Table), 0);
  EXPECT_EQ(VdbTableIsMarked(Table, count), 0);
  EXPECT_EQ(VdbTableAddMark(0, 1), VDB_ERR_INVALID_TABLE_HANDLE);
}

TEST_F(MarksTest, GotoMarkWalksTheOrderOfTheView) {
  // With no marks at all, GotoMark answers NO_RECORD.
  EXPECT_EQ(VdbTableGotoMark(Table, 1, true), VDB_ERR_NO_RECORD) << "an empty selection";
  ASSERT_EQ(VdbTableSetIndex(Table, W(u"TELEP"), false), 0);
  const std::vector<int32_t> view = View();
  // Marks in record-number order that the TELEP order visits otherwise.
  const std::vector<int32_t> marked = {3000, 7, 1500, 42};
  // The marks are added in neither record-number order nor TELEP order.
  for (int32_t rec : marked) ASSERT_EQ(VdbTableAddMark(Table, rec), 0);
  std::vector<int32_t> inOrder;
  // The expected visiting order is the marked records taken in the order the TELEP walk met them.
  for (int32_t rec : view)
    if (std::find(marked.begin(), marked.end(), rec) != marked.end()) inOrder.push_back(rec);
  std::vector<int32_t> forwards, backwards;
  // One bound serves both walks: their eight visits fit within its ten steps.
  testsupport::TWalkBound bound(2 * marked.size() + 2, "GotoMark");
  // The first call (true) goes to the first mark of the view, and each later call (false) to the
  // next one. The loop ends when GotoMark stops answering 1.
  for (int32_t r = VdbTableGotoMark(Table, 1, true); r == 1 && bound.Step(); r = VdbTableGotoMark(Table, 1, false))
    forwards.push_back(VdbTableGetRecNo(Table));
  EXPECT_EQ(forwards, inOrder);
  EXPECT_EQ(VdbTableGetRecNo(Table), inOrder.back()) << "no further mark keeps the position";
  // The backward walk starts with −1 from the last mark and goes on with −5. It must still visit
  // every mark one by one, so only the sign of the step is expected to count.
  for (int32_t r = VdbTableGotoMark(Table, -1, true); r == 1 && bound.Step(); r = VdbTableGotoMark(Table, -5, false))
    backwards.push_back(VdbTableGetRecNo(Table));
  std::reverse(inOrder.begin(), inOrder.end());
  EXPECT_EQ(backwards, inOrder);
}

// ---- replacing and deleting in a table of our own

// Column options: nullable, with a null byte.
TVdbFieldSpec Nullable(TVdbFieldSpec f) {
  f.Options = 0x20 | 0x08;
  return f;
}

class ReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = EmptyDatabaseDir("replace");
    Sess = OpenSession(Dir);
    // NAME holds 30 characters and is the primary key. N is an integer held below 1000 by the
    // check, NOTE is the memo in field 3, and M is a nullable integer.
    const TVdbFieldSpec fields[] = {FieldSpec(1, u"NAME", VDB_TYPE_STRING, 30), FieldSpec(2, u"N", VDB_TYPE_INTEGER),
                                    FieldSpec(3, u"NOTE", VDB_TYPE_MEMO), Nullable(FieldSpec(4, u"M", VDB_TYPE_INTEGER))};
    TVdbKeySpec key{};
    key.IsPrimaryKey = true;
    const std::u16string keyName = u"PK", keyFields = u"NAME";
    // Key, check and table names are copied into the fixed char16_t arrays of value-initialized
    // structs, so the characters after the copied text are zero.
    std::copy(keyName.begin(), keyName.end(), key.Name);
    std::copy(keyFields.begin(), keyFields.end(), key.Fields);
    TVdbCheckSpec check{};
    const std::u16string checkName = u"SMALL", checkText = u"N < 1000";
    std::copy(checkName.begin(), checkName.end(), check.Name);
    std::copy(checkText.begin(), checkText.end(), check.SearchCondition);
    TVdbTableInfo info{};
    const std::u16string n = u"Csere";
    std::copy(n.begin(), n.end(), info.FileName);
    // After the key name come 4 fields, 1 key and 1 check, then a count of 0 with a null pointer.
    ASSERT_EQ(VdbSessCreateTable(Sess, &info, W(u""), 4, fields, 1, &key, 1, &check, 0, nullptr), 0)
        << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    Rltn = VdbSessOpenTable(Sess, W(u"Csere"), W(u""), VDB_RIGHTS_WRITE, false, false);
    ASSERT_GT(Rltn, 0);
    Table = VdbTableCreate(Rltn, W(u"Csere"));
    ASSERT_GT(Table, 0);
    // The specs are kept so SetInt, GetInt and the ANSI field helpers can find NAME, N and M in a
    // record image.
    ASSERT_EQ(VdbTableGetFieldSpec(Table, 1, &Name), 0);
    ASSERT_EQ(VdbTableGetFieldSpec(Table, 2, &N), 0);
    ASSERT_EQ(VdbTableGetFieldSpec(Table, 4, &M), 0);
    // One buffer of the table's record size is reused by Add, Contents and the tests.
    Record.assign(static_cast<std::size_t>(VdbTableGetRecordSize(Table)), 0);
    // Six rows R1..R6 with N = i, M = 10·i and the note "note i": the contents kInitial spells
    // out.
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(Add("R" + std::to_string(i), i, "note " + std::to_string(i)), 0);
  }
  void TearDown() override { EXPECT_EQ(VdbSessDelete(Sess), 0); }

  static void SetInt(std::vector<uint8_t>& record, const TVdbFieldSpec& spec, int32_t n) {
    uint8_t* field = record.data() + spec.InternalPosition;
    // A five-byte field has a leading null byte, which is set to 1 (present) before the value; a
    // four-byte field takes the value at InternalPosition.
    if (spec.InternalSize == 5) *field++ = 1;
    std::memcpy(field, &n, sizeof n);
  }
  static std::optional<int32_t> GetInt(const std::vector<uint8_t>& record, const TVdbFieldSpec& spec) {
    const uint8_t* field = record.data() + spec.InternalPosition;
    // The pointer moves past the null byte only for a five-byte field, because && stops at the
    // size test. A null byte of 0 yields no value; a four-byte field always has one.
    if (spec.InternalSize == 5 && *field++ == 0) return std::nullopt;
    int32_t n = 0;
    std::memcpy(&n, field, sizeof n);
    return n;
  }
  int16_t Add(const std::string& name, int32_t n, const std::string& note) {
    // Append followed by GetRecord gives the image of the new record, so bytes an earlier row left
    // in Record do not carry over.
    EXPECT_EQ(VdbTableAppend(Table), 0);
    EXPECT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
    SetAnsiField(Record, Name, name);
    SetInt(Record, N, n);
    SetInt(Record, M, 10 * n);
    EXPECT_EQ(VdbTableSetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
    // An empty note skips SetBlob and leaves the note unset.
    if (!note.empty()) {
      EXPECT_EQ(VdbTableSetBlob(Table, 3, note.data(), static_cast<int32_t>(note.size())), 0);
    }
    // The confirm's status is returned; SetUp expects 0.
    return VdbTableAppendConfirm(Table);
  }
  std::string Note() {
    int16_t type = 0;
    // A negative status is rendered as "<status>" inside the text, so a failed read shows up in
    // the compared contents; a length of 0 gives an empty string.
    const int32_t length = VdbTableInitGetBlob(Table, 3, -1, &type);
    if (length < 0) return "<" + std::to_string(length) + ">";
    std::string text(static_cast<std::size_t>(length), '\0');
    EXPECT_EQ(VdbTablePerformGetBlob(Table, text.data(), length), length);
    return text;
  }
  // "NAME:N:M:NOTE" of every record in natural order.
  std::vector<std::string> Contents() {
    std::vector<std::string> out;
    // Records 1..count in natural order; each is made current with SetRecNo before its image and
    // note are read.
    const int32_t count = VdbRltnRecordCount(Rltn);
    for (int32_t rec = 1; rec <= count; ++rec) {
      EXPECT_EQ(VdbTableSetRecNo(Table, rec), rec);
      EXPECT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
      // A null M (null byte 0) prints as "null", as in "R3:3:null:R3 uj".
      auto text = [](std::optional<int32_t> v) { return v ? std::to_string(*v) : std::string("null"); };
      out.push_back(GetAnsiField(Record, Name) + ":" + text(GetInt(Record, N)) + ":" + text(GetInt(Record, M)) + ":" +
                    Note());
    }
    return out;
  }

  std::filesystem::path Dir;
  int16_t Sess = 0, Rltn = 0, Table = 0;
  TVdbFieldSpec Name{}, N{}, M{};
  std::vector<uint8_t> Record;
};

const std::vector<std::string> kInitial = {"R1:1:10:note 1", "R2:2:20:note 2", "R3:3:30:note 3",
                                           "R4:4:40:note 4", "R5:5:50:note 5", "R6:6:60:note 6"};

TEST_F(ReplaceTest, ReplacesTheMatchingRecordsAndCountsTheChangedOnes) {
  struct TCase {
    const char16_t* Selection;
    const char16_t* Replacement;
    int32_t Changed;
    std::vector<std::string> After;
  };
  // Changed counts only records whose values differ: "N = N + 0, M = M" selects R1 and R2 yet
  // changes none. "N = M, M = N" swaps, so both right sides read the values from before the change
  // (R1 1:10 becomes 10:1). A blank selection such as "  " selects every record. A note set to
  // NULL reads back as empty.
  const TCase cases[] = {
      {u"N > 4", u"N = N * 10", 2,
       {"R1:1:10:note 1", "R2:2:20:note 2", "R3:3:30:note 3", "R4:4:40:note 4", "R5:50:50:note 5", "R6:60:60:note 6"}},
      {u"", u"N = M, M = N", 6,
       {"R1:10:1:note 1", "R2:20:2:note 2", "R3:30:3:note 3", "R4:40:4:note 4", "R5:50:5:note 5", "R6:60:6:note 6"}},
      {u"N <= 2", u"N = N + 0, M = M", 0, kInitial},
      {u"NAME = 'R3'", u"NOTE = NAME || ' uj', M = NULL", 1,
       {"R1:1:10:note 1", "R2:2:20:note 2", "R3:3:null:R3 uj", "R4:4:40:note 4", "R5:5:50:note 5", "R6:6:60:note 6"}},
      {u"  ", u"NOTE = NULL", 6, {"R1:1:10:", "R2:2:20:", "R3:3:30:", "R4:4:40:", "R5:5:50:", "R6:6:60:"}},
      {u"N IN (1, 6)", u"NAME = 'X' || NAME, N = N + 100", 2,
       {"XR1:101:10:note 1", "R2:2:20:note 2", "R3:3:30:note 3", "R4:4:40:note 4", "R5:5:50:note 5",
        "XR6:106:60:note 6"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(vdb::VdbUtf16ToUtf8(std::u16string(c.Selection) + u" / " + c.Replacement));
    // Each case runs inside a transaction that is cancelled afterwards, and the last check proves
    // the cancel restored kInitial, so every case starts from the same rows.
    ASSERT_EQ(VdbSessBeginTransaction(Sess), 0);
    // The replacement text on its own must pass the check call before it is used.
    EXPECT_EQ(VdbTableCheckReplacement(Table, W(c.Replacement)), 0);
    // nullptr means no progress procedure; true is the DoTrans flag the failure test below varies.
    EXPECT_EQ(VdbTableReplace(Table, W(c.Selection), W(c.Replacement), nullptr, true), c.Changed)
        << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    EXPECT_EQ(Contents(), c.After);
    ASSERT_EQ(VdbSessCancelTransaction(Sess), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    ASSERT_EQ(Contents(), kInitial) << "the outer transaction undoes the case";
  }
}

TEST_F(ReplaceTest, NewKeysReachTheIndexes) {
  // Reversing the order of the names through the primary key: every entry must move.
  EXPECT_EQ(VdbTableReplace(Table, W(u""), W(u"NAME = 'Z' || CAST(10 - N AS VARCHAR(5))"), nullptr, true), 6)
      << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  // NAME becomes 'Z' followed by 10 − N: R1 (N 1) turns into Z9 and R6 (N 6) into Z4. The PK order
  // therefore lists the records by falling N.
  ASSERT_EQ(VdbTableSetIndex(Table, W(u"PK"), false), 0);
  std::vector<std::string> names;
  testsupport::TWalkBound bound(6, "the walk over the primary key");
  // Same walk rule as View; six rows bound it.
  for (int32_t r = VdbTableFirst(Table); (r == 1 || (r == 0 && !names.empty())) && bound.Step();
       r = VdbTableMoveBy(Table, 1)) {
    ASSERT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
    // N is not nullable, so GetInt always yields a value here.
    names.push_back(GetAnsiField(Record, Name) + "/" + std::to_string(*GetInt(Record, N)));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Z4/6", "Z5/5", "Z6/4", "Z7/3", "Z8/2", "Z9/1"}));
  // The old keys are gone from the index, the new ones are found by key.
  std::vector<uint8_t> key(Record.size(), 0);
  // A key image is a zeroed record with only NAME filled in.
  SetAnsiField(key, Name, "R3");
  bool exact = true;
  // The old name R3 is no longer in the key, so the locate answers 0 or less.
  EXPECT_LE(VdbTableLocateRec2(Table, W(u"PK"), key.data(), 256, &exact), 0);
  SetAnsiField(key, Name, "Z7");
  exact = true;
  // Z7 came from N = 3, and the replace keeps record numbers, so the key leads to record 3.
  EXPECT_EQ(VdbTableLocateRec2(Table, W(u"PK"), key.data(), 256, &exact), 3);
}

TEST_F(ReplaceTest, FaultyTextsAreRefusedBeforeAnythingChanges) {
  struct TCase {
    const char16_t* Replacement;
    int32_t Result;
    int32_t EngineError;
  };
  // Every text must be refused alike by the check call and by the replace, with the same status
  // and engine code. The text starting with '@' is refused as unsupported, leading blanks or not.
  const TCase cases[] = {
      {u"N = ", VDB_ERR_INVALID_CONDITION, -25},
      {u"N = 1 M = 2", VDB_ERR_INVALID_CONDITION, -25},
      {u"N", VDB_ERR_INVALID_CONDITION, -25},
      {u"", VDB_ERR_INVALID_CONDITION, -25},
      {u"5 = N", VDB_ERR_INVALID_CONDITION, -25},
      {u"X = 1", VDB_ERR_INVALID_CONDITION, -50},
      {u"N = X + 1", VDB_ERR_INVALID_CONDITION, -50},
      {u"N = 1, n = 2", VDB_ERR_INVALID_CONDITION, -71},
      {u"N = DATE'2013-12-24'", VDB_ERR_INVALID_CONDITION, -44},
      {u"@N := 1", VDB_ERR_NOT_SUPPORTED, -187},
      {u"  @N := 1", VDB_ERR_NOT_SUPPORTED, -187},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(vdb::VdbUtf16ToUtf8(c.Replacement));
    EXPECT_EQ(VdbTableCheckReplacement(Table, W(c.Replacement)), c.Result);
    EXPECT_EQ(LastError(Sess).Code, c.EngineError) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    // The selection "N > 0" takes every record, so any write would show in the final Contents.
    EXPECT_EQ(VdbTableReplace(Table, W(u"N > 0"), W(c.Replacement), nullptr, false), c.Result);
    EXPECT_EQ(LastError(Sess).Code, c.EngineError);
  }
  // A faulty selection text is refused in the same way as a faulty replacement.
  EXPECT_EQ(VdbTableReplace(Table, W(u"N >"), W(u"N = 1"), nullptr, false), VDB_ERR_INVALID_CONDITION);
  EXPECT_EQ(LastError(Sess).Code, -25);
  EXPECT_EQ(VdbTableReplace(Table, W(u"@N > 0"), W(u"N = 1"), nullptr, false), VDB_ERR_NOT_SUPPORTED);
  EXPECT_EQ(LastError(Sess).Code, -187);
  // After all refusals the table still holds the initial rows.
  EXPECT_EQ(Contents(), kInitial);
  EXPECT_EQ(VdbTableCheckReplacement(0, W(u"N = 1")), VDB_ERR_INVALID_TABLE_HANDLE);
  EXPECT_EQ(VdbTableReplace(0, W(u""), W(u"N = 1"), nullptr, false), VDB_ERR_INVALID_TABLE_HANDLE);
}

// The progress procedure's calls, and the answer that cancels at a given call.
struct TProgress {
  // Every call's (done, total) in order. Being static inline, it lets the capture-free Proc reach
  // it while being passed as a plain function pointer.
  static inline std::vector<std::pair<int32_t, int32_t>> Calls;
  static inline int CancelAt = -1;
  static int32_t Proc(int32_t done, int32_t total) {
    Calls.emplace_back(done, total);
    // Answers 1 on the call whose 0-based index equals CancelAt, 0 otherwise; −1 never matches.
    // Example: CancelAt 2 lets calls 0 and 1 pass and cancels on the third.
    return static_cast<int>(Calls.size()) - 1 == CancelAt ? 1 : 0;
  }
  // The state is static and outlives a test, so every use starts with Reset.
  static void Reset(int cancelAt) {
    Calls.clear();
    CancelAt = cancelAt;
  }
};

TEST_F(ReplaceTest, AFailureOrCancelUndoesTheWholeReplaceOnlyInItsTransaction) {
  struct TCase {
    const char* Name;
    const char16_t* Replacement;
    int CancelAt;
    bool DoTrans;
    int32_t Result;
    int32_t EngineError;
    std::vector<std::string> After;
  };
  // M + 1 is written for R1 and R2 only: what a cancel on the third progress call leaves behind
  // without a transaction.
  const std::vector<std::string> firstTwo = {"R1:1:11:note 1", "R2:2:21:note 2", "R3:3:30:note 3",
                                             "R4:4:40:note 4", "R5:5:50:note 5", "R6:6:60:note 6"};
  // With DoTrans true, any failure restores kInitial; without it, the records written before the
  // failure stay. N * 300 passes the check for R1..R3 (300, 600, 900) and breaks it at R4 (1200 is
  // not below 1000). NAME = 'R3' rewrites R1 to a name that is already a key. N / (N − 4) divides
  // by zero at R4.
  const TCase cases[] = {
      {"cancel, transaction", u"M = M + 1", 2, true, VDB_ERR_ENGINE, -114, kInitial},
      {"cancel, no transaction", u"M = M + 1", 2, false, VDB_ERR_ENGINE, -114, firstTwo},
      {"unique key, transaction", u"NAME = 'R3'", -1, true, VDB_ERR_NOT_UNIQUE, -30, kInitial},
      {"check constraint, transaction", u"N = N * 300", -1, true, VDB_ERR_WRITE_RECORD, -167, kInitial},
      {"check constraint, no transaction", u"N = N * 300", -1, false, VDB_ERR_WRITE_RECORD, -167,
       {"R1:300:10:note 1", "R2:600:20:note 2", "R3:900:30:note 3", "R4:4:40:note 4", "R5:5:50:note 5",
        "R6:6:60:note 6"}},
      {"division by zero, transaction", u"N = N / (N - 4)", -1, true, VDB_ERR_WRITE_RECORD, -178, kInitial},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TProgress::Reset(c.CancelAt);
    // An empty selection makes all six records candidates, in record order.
    EXPECT_EQ(VdbTableReplace(Table, W(u""), W(c.Replacement), &TProgress::Proc, c.DoTrans), c.Result);
    EXPECT_EQ(LastError(Sess).Code, c.EngineError) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    EXPECT_EQ(Contents(), c.After);
    // Afterwards a new transaction can be begun and is cancelled straight away.
    EXPECT_EQ(VdbSessBeginTransaction(Sess), 0) << "no transaction was left running";
    ASSERT_EQ(VdbSessCancelTransaction(Sess), 0);
    // Back to the start for the next case.
    ASSERT_EQ(VdbTableEmpty(Table), 0);
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(Add("R" + std::to_string(i), i, "note " + std::to_string(i)), 0);
  }
  // The procedure is told before every record how far the batch is.
  TProgress::Reset(-1);
  // N >= 3 selects R3..R6, four records. The total is 4 and done runs 0..3, one call before each
  // record.
  EXPECT_EQ(VdbTableReplace(Table, W(u"N >= 3"), W(u"M = 0"), &TProgress::Proc, false), 4);
  EXPECT_EQ(TProgress::Calls, (std::vector<std::pair<int32_t, int32_t>>{{0, 4}, {1, 4}, {2, 4}, {3, 4}}));
}

TEST_F(ReplaceTest, WorksOnTheViewAndWaitsForNoRecordInEdit) {
  // The view: a range would do as well; here a filter that shows N >= 3.
  ASSERT_EQ(VdbTableSetSQLFilter(Table, W(u"N >= 3"), VDB_FILTER_INCREMENTAL, false), 0);
  // The filter shows R3..R6, and within it the selection N <= 4 keeps R3 and R4. R1 and R2 also
  // satisfy N <= 4 but stay untouched.
  EXPECT_EQ(VdbTableReplace(Table, W(u"N <= 4"), W(u"M = -1"), nullptr, false), 2) << "R3 and R4 only";
  ASSERT_EQ(VdbTableSetSQLFilter(Table, W(u""), VDB_FILTER_INCREMENTAL, false), 0);
  EXPECT_EQ(Contents(), (std::vector<std::string>{"R1:1:10:note 1", "R2:2:20:note 2", "R3:3:-1:note 3",
                                                  "R4:4:-1:note 4", "R5:5:50:note 5", "R6:6:60:note 6"}));
  // A record another cursor holds in edit cannot be written.
  const int16_t other = VdbTableCreate(Rltn, W(u"Masik"));
  ASSERT_GT(other, 0);
  ASSERT_EQ(VdbTableSetRecNo(other, 5), 5);
  ASSERT_EQ(VdbTableEdit(other), 0);
  // While that edit is open, the replace is refused with TABLE_BUSY and writes nothing.
  EXPECT_EQ(VdbTableReplace(Table, W(u"N >= 5"), W(u"M = 0"), nullptr, true), VDB_ERR_TABLE_BUSY);
  EXPECT_EQ(LastError(Sess).Code, -105);
  ASSERT_EQ(VdbTableEditCancel(other), 0);
  // Once the edit is cancelled, the same replace writes R5 and R6.
  EXPECT_EQ(VdbTableReplace(Table, W(u"N >= 5"), W(u"M = 0"), nullptr, true), 2);
  EXPECT_EQ(VdbTableDelete(other), 0);
  // A table opened without write rights takes no replacement.
  const int16_t reader = OpenSession(Dir);
  const int16_t readOnly = VdbSessOpenTable(reader, W(u"Csere"), W(u""), 0, false, false);
  ASSERT_GT(readOnly, 0) << vdb::VdbUtf16ToUtf8(LastError(reader).Msg);
  const int16_t t = VdbTableCreate(readOnly, W(u"Olvaso"));
  ASSERT_GT(t, 0);
  EXPECT_EQ(VdbTableReplace(t, W(u""), W(u"M = 1"), nullptr, true), VDB_ERR_READ_ONLY);
  EXPECT_EQ(LastError(reader).Code, -160);
  EXPECT_EQ(VdbSessDelete(reader), 0);
}

// ---- deleting the marked records

TEST_F(ReplaceTest, MarksFollowDeletesAndDeletedMarksKeepThePosition) {
  // Deleting record 2 moves record 6 into its number: the mark of 6 moves with it.
  ASSERT_EQ(VdbTableAddMark(Table, 6), 0);
  ASSERT_EQ(VdbTableSetRecNo(Table, 2), 2);
  ASSERT_EQ(VdbTableDeleteRecord(Table), 0);
  EXPECT_EQ(VdbTableIsMarked(Table, 2), 1);
  EXPECT_EQ(VdbTableIsMarked(Table, 6), 0);
  ASSERT_EQ(VdbTableSetRecNo(Table, 2), 2);
  ASSERT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
  // The record now numbered 2 is R6, so the mark stayed with the record, not with its old number.
  EXPECT_EQ(GetAnsiField(Record, Name), "R6");
  // Deleting a marked record drops its mark.
  ASSERT_EQ(VdbTableDeleteRecord(Table), 0);
  EXPECT_EQ(VdbTableIsMarked(Table, 2), 0);
  // With its only mark gone, the selection is empty and GotoMark finds nothing.
  EXPECT_EQ(VdbTableGotoMark(Table, 1, true), VDB_ERR_NO_RECORD);
  // Emptying the table clears the selection.
  ASSERT_EQ(VdbTableAddMark(Table, 1), 0);
  ASSERT_EQ(VdbTableEmpty(Table), 0);
  EXPECT_EQ(VdbTableIsMarked(Table, 1), 0);
}

TEST_F(ReplaceTest, DeletingTheMarkedRecords) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Marks;
    int32_t Current;  // record current before, by name afterwards
    int CancelAt;
    bool DoTrans;
    int32_t Result;
    std::vector<std::string> Left;  // names, sorted
    std::vector<int32_t> MarksAfter;
  };
  // "cancel in a transaction" cancels on the second progress call, and the transaction brings back
  // every row and the marks {2, 3, 6}. "current deleted" removes the current record, so where the
  // cursor lands is not checked.
  const TCase cases[] = {
      {"all marks", {1, 4, 6}, 5, -1, true, 3, {"R2", "R3", "R5"}, {}},
      {"current deleted", {3, 5}, 3, -1, false, 2, {"R1", "R2", "R4", "R6"}, {}},
      {"cancel in a transaction", {2, 6, 3}, 1, 1, true, VDB_ERR_ENGINE, {"R1", "R2", "R3", "R4", "R5", "R6"}, {2, 3, 6}},
      // R2 goes first, R6 moves into its number and keeps its mark; then the cancel.
      {"cancel without one", {2, 6, 3}, 1, 1, false, VDB_ERR_ENGINE, {"R1", "R3", "R4", "R5", "R6"}, {2, 3}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Marks are added in the listed order, which is not the deletion order: in the cancel cases R2
    // goes first although 6 is listed before 3.
    for (int32_t rec : c.Marks) ASSERT_EQ(VdbTableAddMark(Table, rec), 0);
    ASSERT_EQ(VdbTableSetRecNo(Table, c.Current), c.Current);
    ASSERT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
    // The current record is remembered by name, since deletions move records to other numbers.
    const std::string currentName = GetAnsiField(Record, Name);
    TProgress::Reset(c.CancelAt);
    EXPECT_EQ(VdbTableDeleteMarkedRecs(Table, &TProgress::Proc, c.DoTrans), c.Result)
        << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    // Whatever was deleted, the cursor must still have a readable current record.
    ASSERT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
    const std::string nowCurrent = GetAnsiField(Record, Name);
    std::vector<std::string> left;
    // Only the NAME part before the first ':' of each Contents line is kept, then sorted.
    for (const std::string& line : Contents()) left.push_back(line.substr(0, line.find(':')));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.Left);
    if (std::find(c.Left.begin(), c.Left.end(), currentName) != c.Left.end()) {
      EXPECT_EQ(nowCurrent, currentName) << "the current record survived and stays current";
    }
    std::vector<int32_t> marks;
    // Marks are read back by record number over the records still in the relation.
    for (int32_t rec = 1; rec <= VdbRltnRecordCount(Rltn); ++rec)
      if (VdbTableIsMarked(Table, rec) == 1) marks.push_back(rec);
    EXPECT_EQ(marks, c.MarksAfter);
    // Cleanup for the next case: clear the marks, empty the table and re-add R1..R6 as records
    // 1..6.
    ASSERT_EQ(VdbTableUnmark(Table), 0);
    ASSERT_EQ(VdbTableEmpty(Table), 0);
    for (int i = 1; i <= 6; ++i) ASSERT_EQ(Add("R" + std::to_string(i), i, "note " + std::to_string(i)), 0);
  }
  // Marked records outside the view are deleted too.
  ASSERT_EQ(VdbTableAddMark(Table, 1), 0);
  ASSERT_EQ(VdbTableAddMark(Table, 5), 0);
  // The filter N > 3 hides record 1, yet DeleteMarkedRecs still removes it together with record 5.
  ASSERT_EQ(VdbTableSetSQLFilter(Table, W(u"N > 3"), VDB_FILTER_INCREMENTAL, false), 0);
  EXPECT_EQ(VdbTableDeleteMarkedRecs(Table, nullptr, false), 2);
  // Six rows minus the two marked ones.
  EXPECT_EQ(VdbRltnRecordCount(Rltn), 4);
}

}  // namespace
}  // namespace vdbapi_test
