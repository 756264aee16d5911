// The towns table keyed by "_XXX" lives in a B+ data file: its records keep their ids as
// record numbers through deletes at the front, in the middle and at the end, its indexes and
// notes stay in step, and the table check finds nothing wrong before and after reopening.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "WriteTestSupport.h"
#include "storage/VdbBPlusDataFile.h"

namespace vdb {
namespace {

TEST(BPlusTableTest, DeletesLeaveGapsThatIndexesNotesAndTheCheckAgreeWith) {
  test::TTableWorld world;
  TVdbNewTable def = test::TownsDefinition(u"/db/Keyed");
  def.Columns[0].Name = u"_XXX";
  ASSERT_EQ(world.NewTableObject()->NewTable(def), 0) << VdbUtf16ToUtf8(world.LastError.Msg());
  // The model holds what the table should contain after each step; erasing a deleted number from
  // it is how the final walk knows which numbers must be skipped.
  std::map<std::int32_t, std::int64_t> model;  // record number -> code
  {
    auto t = world.OpenTable(u"/db/Keyed.vdbt");
    // Everything below is about the B+ data file, so the table must have opened with that kind of
    // data file.
    ASSERT_NE(dynamic_cast<TVdbBPlusDataFile*>(t->DataFile()), nullptr);
    for (std::int64_t i = 1; i <= 30; ++i) {
      // Names cycle T1, T2, T3, T0 and so repeat, while codes run 499 down to 470 and stay unique;
      // the returned record number must equal i because nothing has been deleted yet.
      const std::int32_t recNo = test::AppendTown(*t, u"T" + VdbUtf8ToUtf16(std::to_string(i % 4)), 500 - i,
                                                  "note " + std::to_string(i));
      ASSERT_EQ(recNo, i) << VdbUtf16ToUtf8(world.LastError.Msg());
      model[recNo] = 500 - i;
    }
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
    // Deletes the first, a middle, the last and then the neighbour of the new middle gap, leaving
    // 30 - 4 = 26 records numbered 2..14 and 17..29.
    for (const std::int32_t recNo : {1, 15, 30, 16}) {
      ASSERT_EQ(t->ReadRecord(recNo, record), 0);
      ASSERT_EQ(t->DeleteRecord(record, recNo), 0) << VdbUtf16ToUtf8(world.LastError.Msg());
      model.erase(recNo);
    }
    EXPECT_EQ(t->GetRecordCount(), 26);
    EXPECT_EQ(test::Problems(t->VerifyTable()), "");
    // The table holds 26 records at this point, yet the append gets 31, one past the highest
    // number ever used.
    EXPECT_EQ(test::AppendTown(*t, u"Uj", 1, "new"), 31) << "ids are never reused";
    model[31] = 1;
    // Closing and reopening shows the gaps, indexes and notes were written to the files and not
    // only kept in memory.
    ASSERT_EQ(t->Close(), 0);
  }
  auto t = world.OpenTable(u"/db/Keyed.vdbt");
  EXPECT_EQ(test::Problems(t->VerifyTable()), "");
  // The unique code index lists the records by descending number, the new one first.
  std::vector<std::int32_t> byCode;
  // Reversing the ascending map gives 31, 29, ..., 17, 14, ..., 2; codes fall as numbers rise
  // (record 2 has 498, record 29 has 471) and record 31 holds code 1, so this is ascending code
  // order.
  for (auto it = model.begin(); it != model.end(); ++it) byCode.insert(byCode.begin(), it->first);
  byCode.erase(std::find(byCode.begin(), byCode.end(), 31));
  byCode.insert(byCode.begin(), 31);
  EXPECT_EQ(test::IndexRecNos(*t, t->GetIndexNo(u"ByCode")), byCode);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  auto it = model.begin();
  // The walk in record-number order must visit exactly the model's keys, in order, so a deleted
  // number showing up or a live one being skipped fails on the ASSERT for r.
  for (std::int32_t r = t->GetFirstRecordNo(); r > 0; r = t->GetNextRecordNo(r), ++it) {
    ASSERT_NE(it, model.end());
    ASSERT_EQ(r, it->first);
    ASSERT_EQ(t->ReadRecord(r, record), 0);
    // The id column must equal the record number for every surviving record, after reopening too.
    EXPECT_EQ(test::GetInt(*t, record, test::tcId), r);
    EXPECT_EQ(test::GetInt(*t, record, test::tcCode), it->second);
    const std::vector<std::uint8_t> note = t->ReadBlobValue(record, test::tcNote + 1);
    EXPECT_EQ(std::string(note.begin(), note.end()), r == 31 ? "new" : "note " + std::to_string(r));
  }
  // Reaching the map's end proves no model record was left out of the walk.
  EXPECT_EQ(it, model.end());
}

// One surviving record as KeyedState reads it; the defaulted equality lets whole vectors be
// compared with EXPECT_EQ, and PrintTo below is the hook gtest uses to print them in a failure
// message.
struct TKeyedTown {
  std::int64_t Id;
  std::u16string Name;
  std::int64_t Code;
  std::string Note;
  friend bool operator==(const TKeyedTown&, const TKeyedTown&) = default;
};

void PrintTo(const TKeyedTown& t, std::ostream* os) {
  *os << "{" << t.Id << ", " << VdbUtf16ToUtf8(t.Name) << ", " << t.Code << ", " << t.Note << "}";
}

// The records in record-number order, with their numbers as ids.
std::vector<TKeyedTown> KeyedState(TVdbBaseTable& t) {
  std::vector<TKeyedTown> state;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t.GetRecordSize()));
  // The 1000 cap ends the walk if the next-record chain loops, so a damaged file makes the test
  // fail instead of hang.
  for (std::int32_t r = t.GetFirstRecordNo(); r > 0 && state.size() < 1000; r = t.GetNextRecordNo(r)) {
    EXPECT_EQ(t.ReadRecord(r, record), 0);
    // Each record's id column must still equal its record number.
    EXPECT_EQ(test::GetInt(t, record, test::tcId), r);
    const std::vector<std::uint8_t> note = t.ReadBlobValue(record, test::tcNote + 1);
    state.push_back({r, test::GetText(t, record, test::tcName), test::GetInt(t, record, test::tcCode),
                     std::string(note.begin(), note.end())});
  }
  return state;
}

TEST(BPlusTableTest, AWriterKilledInsideATransactionLeavesTheTableAsItWas) {
  test::TTableWorld world;
  TVdbNewTable def = test::TownsDefinition(u"/db/Towns");
  def.Columns[0].Name = u"_XXX";
  ASSERT_EQ(world.NewTableObject()->NewTable(def), 0);
  auto t = world.OpenTable(u"/db/Towns.vdbt");
  // Eight towns T1..T8 with codes 101..108 take record numbers 1..8.
  for (int i = 1; i <= 8; ++i) {
    ASSERT_EQ(test::AppendTown(*t, u"T" + VdbUtf8ToUtf16(std::to_string(i)), 100 + i, "n" + std::to_string(i)), i);
  }
  const std::vector<TKeyedTown> before = KeyedState(*t);
  ASSERT_EQ(before.size(), 8u);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  // Reads the current record into record, which then serves as the old image for ReplaceRecord,
  // while the copy carries the new code and the note "changed".
  const auto replace = [&](std::int32_t recNo, std::int64_t code) {
    EXPECT_EQ(t->ReadRecord(recNo, record), 0);
    std::vector<std::uint8_t> changed = record;
    test::SetInt(*t, changed, test::tcCode, code);
    return t->ReplaceRecord(changed, record, test::NoteBlob("changed"), recNo);
  };
  const auto remove = [&](std::int32_t recNo) {
    EXPECT_EQ(t->ReadRecord(recNo, record), 0);
    return t->DeleteRecord(record, recNo);
  };
  // Order matters: the append in third place gets record number 9, which is why the fifth
  // operation can replace record 9. Each operation adds to the changes the killed copies must
  // undo.
  const std::vector<std::function<std::int32_t()>> ops = {
      [&] { return remove(3); },
      [&] { return replace(5, 555); },
      [&] { return test::AppendTown(*t, u"Uj", 999, "uj"); },
      [&] { return remove(1); },
      [&] { return replace(9, 998); },
      [&] { return remove(8); },
  };
  // This isolation level is in force while the operations run, so they are made inside the
  // transaction that each killed copy rolls back from its .vdbr log; tilNone is restored before
  // the explicit undo.
  world.Env.IsolationLevel = tilReadCommited;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    SCOPED_TRACE("after operation " + std::to_string(k + 1));
    // Appends return the new record number and the other operations 0, so any negative value is a
    // failure.
    ASSERT_GE(ops[k](), 0) << VdbUtf16ToUtf8(world.LastError.Msg());
    // Killed now: the next opening rolls the transaction back from its log.
    test::TTableWorld killed;
    // Copying the files into a fresh world is like the writer dying at this point: none of the
    // live table object's memory comes along.
    test::Snapshot(world.Fs, killed.Fs);
    ASSERT_TRUE(killed.Fs.FileExists(u"/db/Towns.vdbr")) << "the transaction's log";
    auto survivor = killed.OpenTable(u"/db/Towns.vdbt");
    // However many operations were done, the survivor must match the eight records as they were
    // before the first one.
    EXPECT_EQ(KeyedState(*survivor), before);
    EXPECT_EQ(test::Problems(survivor->VerifyTable()), "");
  }
  world.Env.IsolationLevel = tilNone;
  // The live table still has all six operations pending; undoing them must bring back the same
  // state the killed copies recovered.
  ASSERT_EQ(t->UndoModifications(), 0);
  EXPECT_EQ(KeyedState(*t), before);
  EXPECT_EQ(test::Problems(t->VerifyTable()), "");
}

}  // namespace
}  // namespace vdb
