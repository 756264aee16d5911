// The record write path of the stored table: appends, replaces and deletes keep every index
// and the memo file in step; a delete moves the last record into the gap and every cursor
// follows; refused writes (uniqueness, a failed index move) leave the table as it was;
// transactions roll back through the redo log, whose binary form is pinned here, and a log
// left by a dead writer is replayed when the table is next opened.
#include <gtest/gtest.h>

#include <random>

#include "TestSeed.h"
#include "WriteTestSupport.h"
#include "session/VdbAccessor.h"
#include "base/VdbErrorCodes.h"
#include "storage/VdbTreeBase.h"
#include "base/vuLittleEndian.h"

namespace vdb {
namespace {

using test::TTown;

// Listener that turns each relation notification into one text line in Log, so tests can assert on
// the latest event; the index hooks do nothing and IsEditing reports no record as being edited.
class TEvents final : public IRelationListener {
 public:
  std::u16string GetTag() const override { return u"events"; }
  // Logged as "deleted <d> <m>": the delete test below shows d is the deleted record number and m
  // the number of the record moved into its place, 0 when the deleted record was the last one.
  void RecordDeleted(std::int32_t d, std::int32_t m) override { Log.push_back("deleted " + std::to_string(d) + " " + std::to_string(m)); }
  void RecordChanged(std::int32_t r) override { Log.push_back("changed " + std::to_string(r)); }
  void RelationChanged() override { Log.push_back("relation changed"); }
  void RelationEmptied() override { Log.push_back("emptied"); }
  void CanRemoveIndex(TVdbIndexNo, bool&) override {}
  void IndexRemoved(TVdbIndexNo) override {}
  bool IsEditing(std::int32_t) const override { return false; }
  std::vector<std::string> Log;
};

// Fixture owning the test world; every table in a test is created and opened through World, whose
// LastError supplies the message printed when an assertion fails.
class RecordWriteTest : public ::testing::Test {
 protected:
  // Towns "T1".."Tn" with codes 10, 20, ... and notes "note 1".. on the odd ones.
  std::unique_ptr<TVdbBaseTable> MakeTowns(int n, std::uint16_t rights = 0x010F) {
    // Creation must succeed before the open. Each append must then return the next record number
    // i, so position, record number and code agree: T3 is record 3 with code 30 and note "note 3".
    EXPECT_EQ(World.NewTableObject()->NewTable(test::TownsDefinition(u"/db/Towns")), 0)
        << VdbUtf16ToUtf8(World.LastError.Msg());
    auto t = World.OpenTable(u"/db/Towns.vdbt", rights);
    for (int i = 1; i <= n; ++i) {
      // Odd towns get a note and even ones an empty string, so records with and without a memo
      // entry are both present from the start.
      const std::string note = i % 2 == 1 ? "note " + std::to_string(i) : std::string();
      EXPECT_EQ(test::AppendTown(*t, u"T" + VdbUtf8ToUtf16(std::to_string(i)), 10 * i, note), i)
          << VdbUtf16ToUtf8(World.LastError.Msg());
    }
    return t;
  }
  // VerifyTable checks the table's files against each other; Problems renders the findings as
  // text, so an empty string means nothing was found.
  void ExpectSound(TVdbBaseTable& t) { EXPECT_EQ(test::Problems(t.VerifyTable()), ""); }

  test::TTableWorld World;
};

TEST_F(RecordWriteTest, NewRecordDatesStartAtTheFirstDayUnlessNullable) {
  TVdbNewTable def;
  def.Path = u"/db/Dates";
  // Two non-nullable and two nullable date/timestamp columns, in that order, so columns 0 and 1
  // take the first-day path and 2 and 3 the null path.
  def.Columns = {test::Column(u"Day", vctDate), test::Column(u"Stamp", vctTimeStamp),
                 test::Column(u"Maybe", vctDate, 0, true), test::Column(u"MaybeStamp", vctTimeStamp, 0, true)};
  ASSERT_EQ(World.NewTableObject()->NewTable(def), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  auto t = World.OpenTable(u"/db/Dates.vdbt");
  // The buffer is filled with 0xAB first, so the checks pass only if InitRecord writes each of
  // these columns instead of leaving the fill bytes in place.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()), 0xAB);
  t->InitRecord(record, false);
  // Reads column col directly out of the record buffer through its data type, at the column's byte
  // position.
  auto value = [&](int col) {
    const TVdbColumnDef& c = t->ColumnDefs().GetColumnDef(col);
    TVdbDataValue v;
    c.DataType()->SetReference(v, record, static_cast<std::size_t>(c.Position()));
    return std::pair(c.DataType(), v);
  };
  auto [dayType, day] = value(0);
  // A non-nullable date starts at day 545, and a timestamp at that day with a zero time part,
  // never at zero.
  EXPECT_EQ(dayType->GetDate(day), 545);
  auto [stampType, stamp] = value(1);
  EXPECT_EQ(stampType->GetTimeStamp(stamp), (TVdbTimeStamp{545, 0}));
  for (int col : {2, 3}) {
    auto [type, v] = value(col);
    EXPECT_TRUE(type->IsNull(v)) << col;
  }
}

TEST_F(RecordWriteTest, AppendStoresRecordIndexEntriesAndNote) {
  auto t = MakeTowns(3);
  const auto state = test::TownsState(*t);
  ASSERT_EQ(state.size(), 3u);
  EXPECT_EQ(state[0], (TTown{1, u"T1", 10, "note 1"}));
  EXPECT_EQ(state[1], (TTown{2, u"T2", 20, ""}));
  // Codes 10, 20, 30 sort in record order, so the code index lists records 1, 2, 3.
  EXPECT_EQ(test::IndexRecNos(*t, t->GetIndexNo(u"ByCode")), (std::vector<std::int32_t>{1, 2, 3}));
  ExpectSound(*t);
}

TEST_F(RecordWriteTest, DeleteMovesTheLastRecordIntoTheGapAndEveryCursorFollows) {
  auto t = MakeTowns(10);
  TEvents events;
  t->AddAccessor(events);
  // onTen sits on record 10 in record order; onFive walks the ByCode index and sits on record 5.
  TVdbAccessor onTen(*t, u"a");
  TVdbAccessor onFive(*t, u"b");
  ASSERT_EQ(onTen.GotoRecord(10), 0);
  ASSERT_EQ(onFive.SetAccess(t->GetIndexNo(u"ByCode")), 0);
  ASSERT_EQ(onFive.GotoRecord(5), 0);
  // Record 10's contents, saved to compare against slot 3 once the delete has moved it there.
  const TTown tenth = test::TownsState(*t)[9];

  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(3, record), 0);
  // DeleteRecord takes the record's current contents together with its number.
  ASSERT_EQ(t->DeleteRecord(record, 3), 0) << VdbUtf16ToUtf8(World.LastError.Msg());

  EXPECT_EQ(t->GetRecordCount(), 9);
  // With 10 records, deleting 3 copies record 10 into slot 3 and drops the count to 9, so slot 3
  // now reads exactly as record 10 did.
  EXPECT_EQ(test::TownsState(*t)[2], tenth);
  EXPECT_EQ(events.Log.back(), "deleted 3 10");
  // The cursor on record 10 follows its record to number 3; the cursor on record 5 is untouched.
  EXPECT_EQ(onTen.RecordNo(), 3);
  EXPECT_EQ(onFive.RecordNo(), 5);
  // In code order the former record 10 (code 100) is still last, now as record 3.
  EXPECT_EQ(test::IndexRecNos(*t, t->GetIndexNo(u"ByCode")), (std::vector<std::int32_t>{1, 2, 4, 5, 6, 7, 8, 9, 3}));
  ExpectSound(*t);

  ASSERT_EQ(t->ReadRecord(9, record), 0);
  ASSERT_EQ(t->DeleteRecord(record, 9), 0);
  // Record 9 is now the last one, so nothing moves into its place and the event reports 0 as the
  // moved record.
  EXPECT_EQ(events.Log.back(), "deleted 9 0");
  EXPECT_EQ(t->GetRecordCount(), 8);
  ExpectSound(*t);
  // Unregistered before events leaves scope, since the table t outlives the listener in this
  // block.
  t->RemoveAccessor(events);
}

TEST_F(RecordWriteTest, DeleteOutsideTheTableChangesNothing) {
  auto t = MakeTowns(2);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  // Record numbers run from 1 to the count: 0, one past the last and a negative number are all
  // refused with the negated errRecordNotFound.
  for (std::int32_t recNo : {0, 3, -1}) {
    EXPECT_EQ(t->DeleteRecord(record, recNo), -errRecordNotFound) << recNo;
  }
  EXPECT_EQ(t->GetRecordCount(), 2);
}

TEST_F(RecordWriteTest, UniquenessViolationLeavesTableAndIndexesUnchanged) {
  auto t = MakeTowns(8);
  const auto before = test::TownsState(*t);
  const TVdbIndexNo byName = t->GetIndexNo(u"ByName");
  const TVdbIndexNo byCode = t->GetIndexNo(u"ByCode");
  // Record-number order of both indexes, taken before the refused writes so it can be compared
  // afterwards.
  const auto nameOrder = test::IndexRecNos(*t, byName);
  const auto codeOrder = test::IndexRecNos(*t, byCode);

  // An append whose code equals record 7's; then record 2 changed to record 7's code.
  EXPECT_EQ(test::AppendTown(*t, u"Aaa", 70, "a note"), -errNotUnique);
  EXPECT_EQ(World.LastError.Code(), errNotUnique);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(2, record), 0);
  // changed carries a duplicate code and a new name. The name alone would be accepted, so an
  // unchanged name order afterwards shows that any partial index move is taken back; the note "x"
  // must not be stored either.
  std::vector<std::uint8_t> changed = record;
  test::SetInt(*t, changed, test::tcCode, 70);
  test::SetText(*t, changed, test::tcName, u"Zzz");
  // ReplaceRecord takes the new contents, the stored contents, the notes to write and the record
  // number.
  EXPECT_EQ(t->ReplaceRecord(changed, record, test::NoteBlob("x"), 2), -errNotUnique);

  EXPECT_EQ(test::TownsState(*t), before);
  EXPECT_EQ(test::IndexRecNos(*t, byName), nameOrder);
  EXPECT_EQ(test::IndexRecNos(*t, byCode), codeOrder);
  ExpectSound(*t);
}

TEST_F(RecordWriteTest, ReplaceMovesChangedKeysAndKeepsOrFreesNotes) {
  auto t = MakeTowns(4);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  std::vector<std::uint8_t> changed = record;
  // Code 55 moves record 1 from first to last in code order: codes 20, 30, 40, 55 give 2, 3, 4, 1.
  test::SetInt(*t, changed, test::tcCode, 55);
  // No new note: the stored one is kept.
  ASSERT_EQ(t->ReplaceRecord(changed, record, {}, 1), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_EQ(test::TownsState(*t)[0], (TTown{1, u"T1", 55, "note 1"}));
  EXPECT_EQ(test::IndexRecNos(*t, t->GetIndexNo(u"ByCode")), (std::vector<std::int32_t>{2, 3, 4, 1}));
  // A new note replaces it, an empty one clears it.
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  // Record 1 is read again before each replace, so the old contents passed in are the ones now
  // stored.
  ASSERT_EQ(t->ReplaceRecord(record, record, test::NoteBlob("line 1\r\nline 2"), 1), 0);
  EXPECT_EQ(test::TownsState(*t)[0].Note, "line 1\r\nline 2");
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  // A blob entry with empty data clears the note. The column is given as tcNote + 1, the same
  // number the redo log writes into its note entries.
  ASSERT_EQ(t->ReplaceRecord(record, record, {TVdbBlobData{test::tcNote + 1, {}, false}}, 1), 0);
  EXPECT_EQ(test::TownsState(*t)[0].Note, "");
  ExpectSound(*t);
}

TEST_F(RecordWriteTest, ReplaceWhoseIndexMoveFailsRestoresTheOldRecord) {
  auto t = MakeTowns(3);
  const auto before = test::TownsState(*t);
  const TVdbIndexNo byName = t->GetIndexNo(u"ByName");
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(2, record), 0);
  std::vector<std::uint8_t> changed = record;
  // Name and code both change, so when the ByName move fails, a ByCode move must be taken back as
  // well.
  test::SetText(*t, changed, test::tcName, u"Blocked");
  test::SetInt(*t, changed, test::tcCode, 25);
  // The name index already holds the very entry the move would insert.
  std::vector<std::uint8_t> entry;
  // BuildEntry writes the ByName key of changed as record 2 into entry and returns its length,
  // which is used to trim the buffer.
  entry.resize(static_cast<std::size_t>(t->GetIndexKeys(byName).BuildEntry(changed, 2, entry)));
  // Planting that exact entry in advance makes the replace's insert into ByName fail.
  ASSERT_EQ(t->GetIndexFile(byName).Add_Index(entry), 0);
  // On the file: a failed write drops every unwritten change of the files.
  t->Flush(true);

  // The refused replace reports the negated errIndexInsert.
  EXPECT_EQ(t->ReplaceRecord(changed, record, {}, 2), -errIndexInsert);
  // The planted entry is removed again before the checks, so the index is compared holding only
  // entries of real records.
  ASSERT_EQ(t->GetIndexFile(byName).Loesche_Index(entry), 0);
  EXPECT_EQ(test::TownsState(*t), before);
  EXPECT_EQ(test::IndexRecNos(*t, t->GetIndexNo(u"ByCode")), (std::vector<std::int32_t>{1, 2, 3}));
  ExpectSound(*t);
}

TEST_F(RecordWriteTest, ReplaceNeedsTheEditRightAndAnExistingRecord) {
  auto t = MakeTowns(1);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  // With full rights, record 2 of a one-record table is reported as not found.
  EXPECT_EQ(t->ReplaceRecord(record, record, {}, 2), -errRecordNotFound);
  t->SetRights(0x0101);
  // After SetRights(0x0101), the same replace of an existing record is refused for lack of write
  // permission.
  EXPECT_EQ(t->ReplaceRecord(record, record, {}, 1), -errNoWritePermission);
}

TEST_F(RecordWriteTest, EmptyingReturnsTheCountAndClearsEverything) {
  auto t = MakeTowns(5);
  TEvents events;
  t->AddAccessor(events);
  // ClearDat returns the number of records it removed, here all 5, and listeners receive
  // RelationEmptied.
  EXPECT_EQ(t->ClearDat(), 5);
  EXPECT_EQ(t->GetRecordCount(), 0);
  EXPECT_EQ(events.Log.back(), "emptied");
  EXPECT_TRUE(test::IndexRecNos(*t, t->GetIndexNo(u"ByCode")).empty());
  ExpectSound(*t);
  // Numbering starts over at 1 after emptying, and the memo file accepts a new note.
  EXPECT_EQ(test::AppendTown(*t, u"New", 10, "again"), 1);
  EXPECT_EQ(test::TownsState(*t)[0], (TTown{1, u"New", 10, "again"}));
  t->RemoveAccessor(events);
}

TEST_F(RecordWriteTest, AppendOfARecordCarryingAnotherRecordsNoteStoresACopy) {
  auto t = MakeTowns(1);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  std::vector<std::uint8_t> copy = record;
  // Code 10 is already taken in the unique code index, so the copy gets 11; it still carries
  // record 1's note reference.
  test::SetInt(*t, copy, test::tcCode, 11);
  ASSERT_EQ(t->SetAutoNum(copy), 0);
  ASSERT_EQ(t->AppendRecord(copy, {}), 2);
  // Deleting the original must not take the copy's note with it.
  ASSERT_EQ(t->DeleteRecord(record, 1), 0);
  // The delete moved record 2 into slot 1, and it still reads "note 1", so the append stored its
  // own copy of the note rather than sharing record 1's.
  EXPECT_EQ(test::TownsState(*t)[0].Note, "note 1");
  ExpectSound(*t);
}

TEST_F(RecordWriteTest, CheckConstraintsRefuseRecordsTheyRejectAndNothingIsWritten) {
  TVdbNewTable definition = test::TownsDefinition(u"/db/Checked");
  definition.CheckDefs.Add(std::make_unique<TVdbCheckDef>(u"", u"CODE > 0"));
  // Two checks: the code must be positive, and code 13 is allowed only with name B.
  definition.CheckDefs.Add(std::make_unique<TVdbCheckDef>(u"", u"CODE <> 13 OR NAME = 'B'"));
  ASSERT_EQ(World.NewTableObject()->NewTable(definition), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  auto t = World.OpenTable(u"/db/Checked.vdbt");
  EXPECT_EQ(test::AppendTown(*t, u"A", 0, "n"), -errConstraintViolated);
  // Code 0 breaks the first check, and the message quotes the expression that failed.
  EXPECT_EQ(World.LastError.Msg(), u"The record violates a constraint: \"CODE > 0\"");
  // Code 13 with name A breaks the second check.
  EXPECT_EQ(test::AppendTown(*t, u"A", 13, "n"), -errConstraintViolated);
  EXPECT_EQ(t->GetRecordCount(), 0);
  EXPECT_EQ(test::IndexRecNos(*t, t->GetIndexNo(u"ByCode")).size(), 0u);
  // Count 0, an empty code index and memo LastBlock 0 together show that the refused appends wrote
  // no record, no index entry and no note.
  EXPECT_EQ(t->MemoFile()->LastBlock(), 0);
  // Name B satisfies the OR, so code 13 is accepted here.
  EXPECT_EQ(test::AppendTown(*t, u"B", 13, "n"), 1);
  EXPECT_EQ(test::AppendTown(*t, u"A", 1, "n"), 2);
  // A change that breaks a constraint is refused and the stored record stays.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(2, record), 0);
  std::vector<std::uint8_t> changed = record;
  test::SetInt(*t, changed, test::tcCode, -5);
  EXPECT_EQ(t->ReplaceRecord(changed, record, {}, 2), -errConstraintViolated);
  // Record 2 is read back into changed to show the stored code is still 1.
  ASSERT_EQ(t->ReadRecord(2, changed), 0);
  EXPECT_EQ(test::GetInt(*t, changed, test::tcCode), 1);
  ExpectSound(*t);
}

TEST_F(RecordWriteTest, VidoraPlCheckConstraintsRefuseWritesNamingTheLanguage) {
  TVdbNewTable definition = test::TownsDefinition(u"/db/Scripted");
  // An @-prefixed check expression.
  definition.CheckDefs.Add(std::make_unique<TVdbCheckDef>(u"", u"@CODE > 0"));
  ASSERT_EQ(World.NewTableObject()->NewTable(definition), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  auto t = World.OpenTable(u"/db/Scripted.vdbt");
  EXPECT_EQ(t->GetRecordCount(), 0) << "the table opens and reads";
  // Only the write is refused, with the negated errNotSupported; LastError must name VidoraPL, and
  // no record is stored.
  EXPECT_EQ(test::AppendTown(*t, u"A", 5, "n"), -errNotSupported);
  EXPECT_NE(World.LastError.Msg().find(u"VidoraPL"), std::u16string::npos) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_EQ(t->GetRecordCount(), 0);
}

TEST_F(RecordWriteTest, ComputedColumnsAreWrittenOnAppendAndOnChange) {
  TVdbNewTable definition = test::TownsDefinition(u"/db/Computed");
  // TWICE is computed on every write; FIRSTCODE adds coAppendOnly and is computed only when a
  // record is appended.
  TVdbNewColumn twice = test::Column(u"TWICE", vctInteger, 0, true);
  twice.Calculation = u"CODE * 2";
  twice.Options = coComputed;
  TVdbNewColumn first = test::Column(u"FIRSTCODE", vctInteger, 0, true);
  first.Calculation = u"CODE + 1000";
  first.Options = coComputed | coAppendOnly;
  definition.Columns.push_back(twice);
  definition.Columns.push_back(first);
  ASSERT_EQ(World.NewTableObject()->NewTable(definition), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  auto t = World.OpenTable(u"/db/Computed.vdbt");
  // The two added columns follow the four town columns, so they sit at column indexes 4 and 5.
  const int cTwice = 4, cFirst = 5;
  ASSERT_EQ(test::AppendTown(*t, u"A", 21, "n"), 1) << VdbUtf16ToUtf8(World.LastError.Msg());
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  // Code 21 gives TWICE = 21 * 2 = 42 and FIRSTCODE = 21 + 1000 = 1021.
  EXPECT_EQ(test::GetInt(*t, record, cTwice), 42);
  EXPECT_EQ(test::GetInt(*t, record, cFirst), 1021);
  // A change recomputes the column for every write; the append-only one keeps its value.
  std::vector<std::uint8_t> changed = record;
  test::SetInt(*t, changed, test::tcCode, 5);
  // The 999 written by hand is overwritten by the recompute, giving 5 * 2 = 10, while FIRSTCODE
  // keeps the 1021 it got on append.
  test::SetInt(*t, changed, cTwice, 999);
  ASSERT_EQ(t->ReplaceRecord(changed, record, {}, 1), 0);
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  EXPECT_EQ(test::GetInt(*t, record, cTwice), 10);
  EXPECT_EQ(test::GetInt(*t, record, cFirst), 1021);
  ExpectSound(*t);
}

TEST_F(RecordWriteTest, DefaultValuesFillNewRecordsAndScriptCalculationsRefuseWrites) {
  // A default value is the initial value of a new record: written when the record is made,
  // never again, so that a value given later wins.
  {
    TVdbNewTable definition = test::TownsDefinition(u"/db/Defaulted");
    TVdbNewColumn extra = test::Column(u"EXTRA", vctInteger, 0, true);
    // Without coComputed, this calculation acts as the column's default.
    extra.Calculation = u"7";
    definition.Columns.push_back(extra);
    ASSERT_EQ(World.NewTableObject()->NewTable(definition), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
    auto t = World.OpenTable(u"/db/Defaulted.vdbt");
    const int cExtra = 4;
    std::vector<std::uint8_t> fresh(static_cast<std::size_t>(t->GetRecordSize()));
    // InitRecord with true fills in the default 7 and draws a new id, 1 in this empty table.
    t->InitRecord(fresh, true);
    EXPECT_EQ(test::GetInt(*t, fresh, cExtra), 7);
    EXPECT_EQ(test::GetInt(*t, fresh, test::tcId), 1) << "a new record id is drawn";
    test::SetInt(*t, fresh, test::tcCode, 1);
    ASSERT_EQ(t->AppendRecord(fresh, {}), 1) << VdbUtf16ToUtf8(World.LastError.Msg());
    t->InitRecord(fresh, true);
    // A value set after InitRecord replaces the default and is stored as 3; the id drawn this time
    // is 2.
    test::SetInt(*t, fresh, cExtra, 3);
    test::SetInt(*t, fresh, test::tcCode, 2);
    ASSERT_EQ(t->AppendRecord(fresh, {}), 2) << VdbUtf16ToUtf8(World.LastError.Msg());
    std::vector<std::uint8_t> record(fresh.size());
    ASSERT_EQ(t->ReadRecord(1, record), 0);
    EXPECT_EQ(test::GetInt(*t, record, cExtra), 7);
    ASSERT_EQ(t->ReadRecord(2, record), 0);
    EXPECT_EQ(test::GetInt(*t, record, cExtra), 3);
    EXPECT_EQ(test::GetInt(*t, record, test::tcId), 2);
    ExpectSound(*t);
  }
  // A VidoraPL calculation cannot be evaluated: writing is refused rather than storing a
  // record without it.
  {
    TVdbNewTable definition = test::TownsDefinition(u"/db/ScriptCalc");
    TVdbNewColumn extra = test::Column(u"EXTRA", vctInteger, 0, true);
    extra.Calculation = u"@CODE * 2";
    // A computed column whose @-prefixed calculation makes the append fail with the negated
    // errNotSupported, leaving the table empty.
    extra.Options = coComputed;
    definition.Columns.push_back(extra);
    ASSERT_EQ(World.NewTableObject()->NewTable(definition), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
    auto t = World.OpenTable(u"/db/ScriptCalc.vdbt");
    const std::int32_t r = test::AppendTown(*t, u"A", 1, "n");
    EXPECT_EQ(r, -errNotSupported);
    EXPECT_EQ(t->GetRecordCount(), 0);
    const std::u16string msg = World.LastError.Msg();
    EXPECT_NE(msg.find(u"VidoraPL"), std::u16string::npos) << VdbUtf16ToUtf8(msg);
  }
}

// ---- transactions at table level (the session's isolation level switched by hand)

// Random replaces over settlement names (name, code, note or nothing changed; a name set to
// the one it has) leave both indexes exactly as appending the final records afresh makes them.
TEST_F(RecordWriteTest, RandomReplacesKeepIndexesAsFreshAppendsMakeThem) {
  // The seed comes from the test support and is printed by SCOPED_TRACE on failure, so a failing
  // run can be repeated with the same random sequence.
  const std::uint32_t seed = vidora_test::Seed("RandomReplacesKeepIndexesAsFreshAppendsMakeThem");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  const auto rows = test::ReadSettlements();
  ASSERT_FALSE(rows.empty()) << testsupport::SettlementsCsv();
  // A random settlement name, cut to at most 20 characters.
  const auto randomName = [&] {
    const std::u16string& name = rows[rng() % rows.size()][testsupport::scTELEP];
    return name.substr(0, 20);
  };
  constexpr int kTowns = 120;
  // An empty table. The 120 towns get codes 1 to 120 from nextCode, which only grows, so no append
  // or replace ever repeats a code; every third town has a note.
  auto t = MakeTowns(0);
  std::int64_t nextCode = 1;
  for (int i = 1; i <= kTowns; ++i) {
    ASSERT_EQ(test::AppendTown(*t, randomName(), nextCode++, i % 3 == 0 ? "note" : ""), i)
        << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  for (int step = 0; step < 600; ++step) {
    // Record 1 to 120. Nothing is deleted, so every number stays valid for all 600 steps.
    const auto recNo = static_cast<std::int32_t>(1 + rng() % kTowns);
    ASSERT_EQ(t->ReadRecord(recNo, record), 0);
    const std::u16string name = test::GetText(*t, record, test::tcName);
    TVdbBlobDataList blobs;
    // Five equally likely cases: a new random name, a fresh higher code, a new note, the same name
    // written again, or no change at all.
    switch (rng() % 5) {
      case 0: test::SetText(*t, record, test::tcName, randomName()); break;
      case 1: test::SetInt(*t, record, test::tcCode, nextCode++); break;
      case 2: blobs = test::NoteBlob("note " + std::to_string(step)); break;
      case 3: test::SetText(*t, record, test::tcName, name); break;
      default: break;
    }
    // Every replace must succeed, since codes stay unique; the old contents are passed as an empty
    // buffer.
    ASSERT_EQ(t->ReplaceRecord(record, {}, blobs, recNo), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  const std::vector<TTown> towns = test::TownsState(*t);
  ExpectSound(*t);

  // A second table is given the final records, appended in record-number order with the same ids,
  // names, codes and notes.
  ASSERT_EQ(World.NewTableObject()->NewTable(test::TownsDefinition(u"/db/Fresh")), 0);
  auto fresh = World.OpenTable(u"/db/Fresh.vdbt", 0x010F);
  for (const TTown& town : towns) {
    std::vector<std::uint8_t> r = test::TownRecord(*fresh, town.Name, town.Code);
    test::SetInt(*fresh, r, test::tcId, town.Id);
    ASSERT_GT(fresh->AppendRecord(r, town.Note.empty() ? TVdbBlobDataList{} : test::NoteBlob(town.Note)), 0)
        << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  EXPECT_EQ(test::TownsState(*fresh), towns);
  // For each index, the record-number order after the random replaces must equal the order the
  // fresh appends produced.
  for (const std::u16string index : {u"ByName", u"ByCode"}) {
    EXPECT_EQ(test::IndexRecNos(*t, t->GetIndexNo(index)), test::IndexRecNos(*fresh, fresh->GetIndexNo(index)))
        << VdbUtf16ToUtf8(index);
  }
}

// Switches the isolation level by hand: under tilReadCommited table writes open a redo log, and
// tilNone ends that. Tests call End before undoing or committing.
class TableTransactionTest : public RecordWriteTest {
 protected:
  void Begin() { World.Env.IsolationLevel = tilReadCommited; }
  void End() { World.Env.IsolationLevel = tilNone; }
};

TEST_F(TableTransactionTest, RollbackRestoresAppendReplaceAndDeleteWithNotes) {
  auto t = MakeTowns(6);
  const auto before = test::TownsState(*t);
  Begin();
  // The first write inside the transaction starts the redo log.
  ASSERT_EQ(test::AppendTown(*t, u"New", 99, "fresh note"), 7);
  EXPECT_TRUE(t->HasRedoLog());
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  std::vector<std::uint8_t> changed = record;
  // Record 1 gets code 1000 and a new note, both to be undone.
  test::SetInt(*t, changed, test::tcCode, 1000);
  ASSERT_EQ(t->ReplaceRecord(changed, record, test::NoteBlob("changed note"), 1), 0);
  for (std::int32_t recNo : {3, 2, 5}) {  // moves 7, 6 and then none
    ASSERT_EQ(t->ReadRecord(recNo, record), 0);
    ASSERT_EQ(t->DeleteRecord(record, recNo), 0) << recNo;
  }
  ASSERT_NE(test::TownsState(*t), before);
  End();
  // UndoModifications restores the table from the log and then drops it: HasRedoLog turns false
  // and the .vdbr file is gone.
  ASSERT_EQ(t->UndoModifications(), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_FALSE(t->HasRedoLog());
  EXPECT_FALSE(World.Fs.FileExists(u"/db/Towns.vdbr"));
  EXPECT_EQ(test::TownsState(*t), before);
  // The original numbering and code order are back, even though three deletes moved records.
  EXPECT_EQ(test::IndexRecNos(*t, t->GetIndexNo(u"ByCode")), (std::vector<std::int32_t>{1, 2, 3, 4, 5, 6}));
  ExpectSound(*t);
}

TEST_F(TableTransactionTest, RollbackRestoresTheNoteOfAReplaceThatStartedTheTransaction) {
  auto t = MakeTowns(3);
  const auto before = test::TownsState(*t);
  Begin();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  // The note replace is the transaction's first and only change; undoing it must bring back "note
  // 1".
  ASSERT_EQ(t->ReplaceRecord(record, record, test::NoteBlob("replaced"), 1), 0);
  End();
  ASSERT_EQ(t->UndoModifications(), 0);
  EXPECT_EQ(test::TownsState(*t), before);
  ExpectSound(*t);
}

TEST_F(TableTransactionTest, CommitKeepsTheChangesAndErasesTheLog) {
  auto t = MakeTowns(2);
  Begin();
  ASSERT_EQ(test::AppendTown(*t, u"New", 99, "kept"), 3);
  End();
  // Commit keeps the append and deletes the log file. A later UndoModifications has nothing to
  // undo and returns 0.
  ASSERT_EQ(t->CommitModifications(), 0);
  EXPECT_FALSE(World.Fs.FileExists(u"/db/Towns.vdbr"));
  EXPECT_EQ(t->UndoModifications(), 0);
  EXPECT_EQ(test::TownsState(*t).back(), (TTown{3, u"New", 99, "kept"}));
}

TEST_F(TableTransactionTest, EmptyingIsRolledBackToo) {
  auto t = MakeTowns(4);
  const auto before = test::TownsState(*t);
  Begin();
  // ClearDat under the transaction still returns the 4 removed records.
  EXPECT_EQ(t->ClearDat(), 4);
  End();
  ASSERT_EQ(t->UndoModifications(), 0);
  EXPECT_EQ(test::TownsState(*t), before);
  ExpectSound(*t);
}

TEST_F(TableTransactionTest, RedoLogHasItsBinaryForm) {
  auto t = MakeTowns(3);
  Begin();
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(test::AppendTown(*t, u"New", 99), 4);
  ASSERT_EQ(t->ReadRecord(4, record), 0);
  const std::vector<std::uint8_t> appended = record;
  ASSERT_EQ(t->ReadRecord(1, record), 0);
  const std::vector<std::uint8_t> first = record;
  ASSERT_EQ(t->DeleteRecord(record, 1), 0);  // moves record 4 into slot 1
  const std::int32_t size = t->GetRecordSize();
  End();
  t.reset();  // the writer gives its log up

  // The log is read raw, with sharing allowed.
  const TvuFileHandle h = World.Fs.OpenFile(u"/db/Towns.vdbr", fmOpenRead | fmShareDenyNone);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(World.Fs.GetFileSize(h)));
  World.Fs.FileRead(h, 0, bytes.data(), static_cast<std::int64_t>(bytes.size()));
  World.Fs.CloseFile(h);
  // Header, insert 4, delete 4 (the moved record), update 1 (the deleted record, its note).
  const std::string note = "note 1";
  // Layout: an 8-byte header, then entries of a kind byte, a 32-bit number, a payload and a 32-bit
  // length equal to 5 plus the payload size. The insert has no payload (9 bytes), the two record
  // entries carry size bytes each, and the note entry carries the 6 bytes of "note 1": 8 + 9 + 2 *
  // (9 + size) + 15.
  const std::size_t expected = 8 + 9 + (5 + size + 4) + (5 + size + 4) + (5 + note.size() + 4);
  ASSERT_EQ(bytes.size(), expected);
  EXPECT_EQ((std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 8)),
            (std::vector<std::uint8_t>{0xB0, 0xC0, 0xD0, 0xE0, 0, 0, 0, 0}));
  std::size_t p = 8;
  // Kind 0 for record 4 with no payload, so its closing length is 5.
  EXPECT_EQ(bytes[p], 0);
  EXPECT_EQ(vuGetU32(&bytes[p + 1]), 4u);
  EXPECT_EQ(vuGetU32(&bytes[p + 5]), 5u);
  p += 9;
  // Kind 2 for record 4 holds the appended record's bytes, the image the move took out of slot 4.
  EXPECT_EQ(bytes[p], 2);
  EXPECT_EQ(vuGetU32(&bytes[p + 1]), 4u);
  EXPECT_TRUE(std::equal(appended.begin(), appended.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p + 5)));
  EXPECT_EQ(vuGetU32(&bytes[p + 5 + size]), static_cast<std::uint32_t>(5 + size));
  p += 5 + size + 4;
  // Kind 1 for record 1 holds record 1 as it was before the delete overwrote it.
  EXPECT_EQ(bytes[p], 1);
  EXPECT_EQ(vuGetU32(&bytes[p + 1]), 1u);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p + 5)));
  EXPECT_EQ(vuGetU32(&bytes[p + 5 + size]), static_cast<std::uint32_t>(5 + size));
  p += 5 + size + 4;
  // Kind 3 stores the note: its number is the column tcNote + 1 and its payload is the note text.
  EXPECT_EQ(bytes[p], 3);
  EXPECT_EQ(vuGetU32(&bytes[p + 1]), static_cast<std::uint32_t>(test::tcNote + 1));
  EXPECT_EQ(std::string(bytes.begin() + static_cast<std::ptrdiff_t>(p + 5),
                        bytes.begin() + static_cast<std::ptrdiff_t>(p + 5 + note.size())),
            note);
  EXPECT_EQ(vuGetU32(&bytes[p + 5 + note.size()]), static_cast<std::uint32_t>(5 + note.size()));
  // Replayed by the next opening: the three records as they were.
  auto reopened = World.OpenTable(u"/db/Towns.vdbt");
  EXPECT_EQ(reopened->GetRecordCount(), 3);
  EXPECT_EQ(test::TownsState(*reopened)[0].Note, note);
  ExpectSound(*reopened);
}

TEST_F(TableTransactionTest, RecoveryRestoresTheStateWhateverPartOfTheTransactionReachedTheFiles) {
  auto t = MakeTowns(12);
  const auto before = test::TownsState(*t);
  // Flushed so every crash snapshot starts from files already holding the 12 towns.
  t->Flush(true);
  // The files as a crash would leave them: before any change was written, and after the
  // table was written out following each change.
  std::vector<std::unique_ptr<test::TTableWorld>> crashes;
  // Copies the current files into a new world, as a crash at that moment would leave them.
  const auto crash = [&] {
    crashes.push_back(std::make_unique<test::TTableWorld>());
    test::Snapshot(World.Fs, crashes.back()->Fs);
  };
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  const auto remove = [&](std::int32_t recNo) {
    ASSERT_EQ(t->ReadRecord(recNo, record), 0);
    ASSERT_EQ(t->DeleteRecord(record, recNo), 0);
  };
  Begin();
  remove(3);  // moves 12 into 3
  crash();
  t->Flush(true);
  crash();
  // After the delete the count is 11, so the append gets number 12.
  ASSERT_EQ(test::AppendTown(*t, u"X", 500, "x note"), 12);
  t->Flush(true);
  crash();
  remove(5);  // moves the new record into 5
  t->Flush(true);
  crash();
  ASSERT_EQ(t->ReadRecord(5, record), 0);
  std::vector<std::uint8_t> changed = record;
  test::SetInt(*t, changed, test::tcCode, 501);
  // The moved record gets a new code and note; then record 11, now the last, is deleted without
  // moving anything.
  ASSERT_EQ(t->ReplaceRecord(changed, record, test::NoteBlob("y note"), 5), 0);
  remove(11);  // the last one
  t->Flush(true);
  crash();
  End();
  ASSERT_EQ(t->UndoModifications(), 0);
  EXPECT_EQ(test::TownsState(*t), before);
  for (std::size_t i = 0; i < crashes.size(); ++i) {
    SCOPED_TRACE("crash " + std::to_string(i));
    // Each snapshot is opened in its own world, and the open must bring back the 12 original
    // towns, remove the log and leave sound files, whichever point the snapshot was taken at.
    auto survivor = crashes[i]->OpenTable(u"/db/Towns.vdbt");
    EXPECT_EQ(test::TownsState(*survivor), before);
    EXPECT_FALSE(crashes[i]->Fs.FileExists(u"/db/Towns.vdbr"));
    EXPECT_EQ(test::Problems(survivor->VerifyTable()), "");
  }
}

TEST_F(TableTransactionTest, LogOfADeadWriterIsReplayedWhenTheTableOpensAgain) {
  auto t = MakeTowns(5);
  const auto before = test::TownsState(*t);
  Begin();
  ASSERT_EQ(test::AppendTown(*t, u"New", 99, "gone again"), 6);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(2, record), 0);
  ASSERT_EQ(t->DeleteRecord(record, 2), 0);
  End();
  // The session ends without committing: its files are flushed and its log stays behind.
  t.reset();
  ASSERT_TRUE(World.Fs.FileExists(u"/db/Towns.vdbr"));
  // The open replays the abandoned log and erases it.
  auto reopened = World.OpenTable(u"/db/Towns.vdbt");
  EXPECT_FALSE(World.Fs.FileExists(u"/db/Towns.vdbr"));
  EXPECT_EQ(test::TownsState(*reopened), before);
  ExpectSound(*reopened);
}

TEST_F(TableTransactionTest, TableOpenedInsideATransactionRecoversAnAbandonedLogFirst) {
  auto t = MakeTowns(3);
  const auto before = test::TownsState(*t);
  Begin();
  ASSERT_EQ(test::AppendTown(*t, u"Gone", 99, "gone"), 4);
  // The writer is gone without commit or undo, while the isolation level stays tilReadCommited.
  t.reset();
  // Still in a transaction: the opening's own write locks must not start a log over it.
  auto reopened = World.OpenTable(u"/db/Towns.vdbt");
  EXPECT_EQ(test::TownsState(*reopened), before);
  // After recovery the next append gets number 4 again, and the commit keeps it.
  ASSERT_EQ(test::AppendTown(*reopened, u"Kept", 98), 4);
  End();
  ASSERT_EQ(reopened->CommitModifications(), 0);
  EXPECT_EQ(test::TownsState(*reopened).back().Name, u"Kept");
  ExpectSound(*reopened);
}

TEST_F(TableTransactionTest, LogOfALiveWriterIsLeftAlone) {
  auto t = MakeTowns(3, 0x000F);
  Begin();
  ASSERT_EQ(test::AppendTown(*t, u"Live", 99), 4);
  t->Flush(true);
  // Another session opens the table meanwhile: the writer still holds its log.
  TVdbLastError otherError;
  // A second environment with client number 2 shares the page manager and file system but has its
  // own LastError and no transaction.
  TVdbTableEnvironment otherEnv{World.PageManager, World.Fs, 2, otherError, World.Env.Services, tilNone,
                                kVdbDefaultBlockSize, World.Env.Expressions};
  // The client is registered only while other exists and is unregistered after its block.
  World.PageManager.RegisterClient(2, 65536);
  {
    TVdbBaseTable other(otherEnv);
    other.SetRights(0x000F);
    other.SetFileName(u"/db/Towns.vdbt");
    ASSERT_EQ(other.Open(false), 0) << VdbUtf16ToUtf8(otherError.Msg());
    ASSERT_EQ(other.Setup(false), 0) << VdbUtf16ToUtf8(otherError.Msg());
    // The log is left in place because its writer is still alive, and other sees all 4 records the
    // writer flushed, the append included.
    EXPECT_TRUE(World.Fs.FileExists(u"/db/Towns.vdbr"));
    EXPECT_EQ(other.GetRecordCount(), 4);
  }
  World.PageManager.UnregisterClient(2, 65536);
  End();
  // The writer then commits as usual, and its append stays.
  ASSERT_EQ(t->CommitModifications(), 0);
  EXPECT_EQ(test::TownsState(*t).back().Name, u"Live");
}

TEST_F(TableTransactionTest, TornTailOfALogIsIgnored) {
  auto t = MakeTowns(3);
  const auto before = test::TownsState(*t);
  Begin();
  ASSERT_EQ(test::AppendTown(*t, u"New", 99), 4);
  End();
  t.reset();
  // A crash in the middle of the next entry's write left part of it behind.
  const TvuFileHandle h = World.Fs.OpenFile(u"/db/Towns.vdbr", fmOpenReadWrite | fmShareDenyNone);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  // Seven bytes appended after the last whole entry, fewer than the 9 bytes of even an entry with
  // no payload.
  const std::uint8_t torn[] = {1, 2, 0, 0, 0, 7, 7};
  World.Fs.FileWrite(h, World.Fs.GetFileSize(h), torn, sizeof torn);
  World.Fs.CloseFile(h);
  // The open ignores the fragment, replays the whole entry before it and removes the appended
  // town.
  auto reopened = World.OpenTable(u"/db/Towns.vdbt");
  EXPECT_EQ(test::TownsState(*reopened), before);
  ExpectSound(*reopened);
}

}  // namespace
}  // namespace vdb
