// The stored table around its files: creation rules, system indexes rebuilt when their file is
// gone, user indexes reported lost, index slots and their limits, temporary indexes and the
// listeners that keep them, record ids, notifications, and the refusal to write what cannot
// be computed yet.
#include <gtest/gtest.h>

#include <unistd.h>

#include "TableTestSupport.h"
#include "WalkBound.h"
#include "base/VdbErrorCodes.h"
#include "storage/vuOSFileSystem.h"
#include "sql/VdbSqlCompiler.h"

namespace vdb {
namespace {

using test::Column;

// Test listener that turns each notification into a line in Events, so tests can compare what was
// sent and in which order; it vetoes removing exactly the index held in ReadingIndex.
class TListener final : public IRelationListener {
 public:
  std::u16string GetTag() const override { return u"test"; }
  void RecordDeleted(std::int32_t d, std::int32_t m) override { Events.push_back("deleted " + std::to_string(d) + " " + std::to_string(m)); }
  void RecordChanged(std::int32_t r) override { Events.push_back("changed " + std::to_string(r)); }
  void RelationChanged() override { Events.push_back("relation changed"); }
  void RelationEmptied() override { Events.push_back("emptied"); }
  void CanRemoveIndex(TVdbIndexNo indexNo, bool& allowed) override {
    // Only ever lowers the flag, so any other index keeps whatever answer the caller started with;
    // -1 matches no index.
    if (indexNo == ReadingIndex) allowed = false;
  }
  void IndexRemoved(TVdbIndexNo indexNo) override { Events.push_back("index removed " + std::to_string(indexNo)); }
  bool IsEditing(std::int32_t) const override { return false; }

  TVdbIndexNo ReadingIndex = -1;
  std::vector<std::string> Events;
};

// People: an id column (record id), a name and an age; a user index on the name.
TVdbNewTable PeopleTable(const std::u16string& path = u"/db/People") {
  TVdbNewTable newTable;
  newTable.Path = path;
  newTable.CollationName = u"Hungarian";
  // The ID column's type vctRecordId is what gives the table its sys_Inr index and its ids, as
  // NewTableMakesItsFileSetAndSystemIndexes checks.
  newTable.Columns = {Column(u"ID", vctRecordId), Column(u"NAME", vctString, 30), Column(u"AGE", vctInteger, 0, true)};
  newTable.Indexes = {{u"ByName", u"NAME", false}};
  return newTable;
}

class BaseTableTest : public ::testing::Test {
 protected:
  // Creates People with `names`, their ids drawn from the table, and rebuilds the indexes.
  std::unique_ptr<TVdbBaseTable> MakePeople(const std::vector<std::u16string>& names) {
    auto creator = World.NewTableObject();
    EXPECT_EQ(creator->NewTable(PeopleTable()), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
    auto t = World.OpenTable(u"/db/People.vdbt");
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
    for (const auto& name : names) {
      // Zeroed for each person so the previous name's bytes cannot leak into the next record.
      std::fill(record.begin(), record.end(), std::uint8_t{0});
      // SetAutoNum fills ID before the append, so the people get ids 1, 2, 3 in the order given.
      EXPECT_EQ(t->SetAutoNum(record), 0);
      test::SetText(*t, record, 1, name);
      test::SetNullField(*t, record, 2);
      test::AppendRaw(*t, record);
    }
    EXPECT_EQ(t->RegenIndex(), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
    return t;
  }

  test::TTableWorld World;
};

TEST_F(BaseTableTest, NewTableMakesItsFileSetAndSystemIndexes) {
  auto t = MakePeople({u"Anna", u"Béla"});
  EXPECT_EQ(t->GetLevel(), 6);
  EXPECT_TRUE(t->HasRecordId());
  ASSERT_GE(t->RecordIdIndexNo(), 0);
  EXPECT_EQ(t->GetIndexName(t->RecordIdIndexNo()), u"sys_Inr");
  EXPECT_EQ(t->IdIndexNo(), t->RecordIdIndexNo());  // no id expression, no primary key
  std::vector<std::u16string> files;
  t->GetFileNames(files);
  // One file per index beside the data file, named table!index.vdbi, in this order.
  EXPECT_EQ(files, (std::vector<std::u16string>{u"/db/People.vdbt", u"/db/People!ByName.vdbi",
                                                u"/db/People!sys_Inr.vdbi"}));
  for (const auto& f : files) EXPECT_TRUE(World.Fs.FileExists(f)) << VdbUtf16ToUtf8(f);
  // FindRecordId maps an id to its record number and gives 0 for an id no record has: 3 is past
  // the two people and 0 is not an id here.
  EXPECT_EQ(t->FindRecordId(1), 1);
  EXPECT_EQ(t->FindRecordId(2), 2);
  EXPECT_EQ(t->FindRecordId(3), 0);
  EXPECT_EQ(t->FindRecordId(0), 0);
  EXPECT_EQ(t->ReadRecordId(2), 2);
  // The sys_Id alias resolves to sys_Inr because there is no id expression and no primary key;
  // PrimaryKeyIndexStandsForTheIdIndex shows it moving to the primary key.
  EXPECT_EQ(t->GetRealIndexName(u"sys_Id"), u"sys_Inr");
  EXPECT_EQ(t->GetIndexNo(u"sys_Inr"), t->RecordIdIndexNo());
  // Index names match without regard to case.
  EXPECT_EQ(t->GetIndexNo(u"BYNAME"), t->GetIndexNo(u"ByName"));
  // Failures come back as the negated error code, with the message left in LastError.
  EXPECT_EQ(t->GetIndexNo(u"nope"), -errIndexNotFound);
  EXPECT_EQ(World.LastError.Msg(), u"Index \"nope\" was not found or is invalid");
}

TEST_F(BaseTableTest, LocateNearestAndExactName) {
  struct TCase {
    std::vector<std::u16string> Names;
    bool ExactAsked;
    std::u16string Found;  // empty: nothing found
    bool Exact;
  };
  // Every case looks up "Budapest" in ByName. Not asking for exact, the lookup lands on the first
  // name at or after the key: Budapesti in the first case, the exact Budapest in the second; with
  // only Budakeszi, which sorts before it, nothing follows and 0 comes back. Asking for exact with
  // no exact entry gives 0 while the flag stays true.
  const std::vector<TCase> cases = {
      {{u"Budakeszi", u"Budapesti"}, false, u"Budapesti", false},
      {{u"Budakeszi", u"Budapesti", u"Budapest"}, false, u"Budapest", true},
      {{u"Budakeszi"}, false, u"", false},
      {{u"Budakeszi", u"Budapesti"}, true, u"", true},
      {{u"Budapesti", u"Budapest", u"budapest"}, true, u"Budapest", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Names.size());
    auto t = MakePeople(c.Names);
    const TVdbIndexNo byName = t->GetIndexNo(u"ByName");
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(t->GetRecordSize()), 0);
    test::SetText(*t, buffer, 1, u"Budapest");
    std::vector<std::uint8_t> key;
    t->CalcIndexInfo(buffer, byName, 0, key);
    // exact goes in as the request and comes out as whether the found entry matched the key
    // exactly.
    bool exact = c.ExactAsked;
    const std::int32_t found = t->LocateRecord2(byName, key, kVdbAllKeyItems, exact);
    if (c.Found.empty()) {
      EXPECT_EQ(found, 0);
    } else {
      ASSERT_GT(found, 0);
      ASSERT_EQ(t->ReadRecord(found, buffer), 0);
      EXPECT_EQ(test::GetText(*t, buffer, 1), c.Found);
    }
    EXPECT_EQ(exact, c.Exact);
    // The files are deleted so the next case's MakePeople can create People again, since NewTable
    // refuses a table whose file exists (see CreationRules).
    t->Close();
    for (const char16_t* f : {u"/db/People.vdbt", u"/db/People!ByName.vdbi", u"/db/People!ByName.vdbi.collver",
                              u"/db/People!sys_Inr.vdbi"}) {
      World.Fs.DeleteFile(f);
    }
  }
}

TEST_F(BaseTableTest, LevelFiveTableKeepsItsIndexesInOldFiles) {
  TVdbNewTable newTable = PeopleTable(u"/db/Old");
  // Level 5 uses the .dat and .ind names; NAME is made nullable so the third person can have a
  // null name.
  newTable.Level = 5;
  newTable.Columns[1].Nullable = true;
  ASSERT_EQ(World.NewTableObject()->NewTable(newTable), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_TRUE(World.Fs.FileExists(u"/db/Old.dat"));
  EXPECT_TRUE(World.Fs.FileExists(u"/db/Old!ByName.ind"));
  EXPECT_TRUE(World.Fs.FileExists(u"/db/Old!sys_Inr.ind"));
  auto t = World.OpenTable(u"/db/Old.dat");
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()), 0);
  for (std::u16string name : {u"Zala", u"Abony", u""}) {
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    ASSERT_EQ(t->SetAutoNum(record), 0);
    if (name.empty()) {
      test::SetNullField(*t, record, 1);
    } else {
      test::SetText(*t, record, 1, name);
    }
    test::AppendRaw(*t, record);
  }
  ASSERT_EQ(t->RegenIndex(), 0);
  const TVdbIndexNo byName = t->GetIndexNo(u"ByName");
  EXPECT_FALSE(t->GetIndexFile(byName).IsVariableSize());
  std::vector<std::uint8_t> entry;
  std::vector<std::int32_t> order;
  // The loop also ends once bound.Step() returns false, so a walk that never finishes cannot hang
  // the test.
  testsupport::TWalkBound bound(3, "the walk over the name index");
  for (auto r = t->GetIndexFile(byName).Erster_Index(entry); r == 0 && bound.Step();
       r = t->GetIndexFile(byName).Naechster_Index(entry)) {
    order.push_back(VdbEntryRecNo(entry));
  }
  EXPECT_EQ(order, (std::vector<std::int32_t>{3, 2, 1}));  // null first, then Abony, Zala
  EXPECT_EQ(t->FindRecordId(2), 2);
}

TEST_F(BaseTableTest, DeletedSystemIndexIsRebuiltOnFirstUse) {
  MakePeople({u"Anna", u"Béla", u"Cecil"})->Close();
  ASSERT_TRUE(World.Fs.DeleteFile(u"/db/People!sys_Inr.vdbi"));
  // Opening alone brings the sys_Inr file back, before any lookup asks for it.
  auto t = World.OpenTable(u"/db/People.vdbt");
  EXPECT_TRUE(World.Fs.FileExists(u"/db/People!sys_Inr.vdbi"));
  EXPECT_FALSE(t->IsIndexLost(t->RecordIdIndexNo()));
  EXPECT_EQ(t->FindRecordId(3), 3);
  // Three entries, one per stored record, so the rebuild read the whole data file.
  EXPECT_EQ(t->GetIndexFile(t->RecordIdIndexNo()).GetItemCount(), 3);
}

TEST_F(BaseTableTest, DamagedSystemIndexIsRebuiltEvenReadOnly) {
  MakePeople({u"Anna", u"Béla"})->Close();
  // 64 bytes of one repeated value overwrite the file, so it exists but is not a valid index.
  std::vector<std::uint8_t> junk(64, 0x5A);
  const TvuFileHandle h = World.Fs.CreateFile(u"/db/People!sys_Inr.vdbi");
  World.Fs.FileWrite(h, 0, junk.data(), 64);
  World.Fs.CloseFile(h);
  // Even opened with rights 0x0000, the id lookup works, so the damaged system index was rebuilt.
  auto t = World.OpenTable(u"/db/People.vdbt", 0x0000);
  EXPECT_EQ(t->FindRecordId(2), 2);
}

TEST_F(BaseTableTest, DeletedUserIndexIsReportedLost) {
  MakePeople({u"Anna", u"Béla"})->Close();
  ASSERT_TRUE(World.Fs.DeleteFile(u"/db/People!ByName.vdbi"));
  // Opened by hand instead of through OpenTable so the results of Open and Setup and the LastError
  // code can be checked separately.
  auto t = World.NewTableObject();
  t->SetRights(0x010F);
  t->SetFileName(u"/db/People.vdbt");
  ASSERT_EQ(t->Open(false), 0);
  ASSERT_EQ(t->Setup(false), 0);  // the table stays usable
  // Setup succeeds but leaves the missing file's error in LastError.
  EXPECT_EQ(World.LastError.Code(), errFileNotFoundOrDenied);
  const std::int16_t byName = t->GetIndexNo(u"ByName");
  ASSERT_GE(byName, 0);
  EXPECT_TRUE(t->IsIndexLost(byName));
  EXPECT_FALSE(World.Fs.FileExists(u"/db/People!ByName.vdbi"));  // never rebuilt behind the user's back
  // CheckIndexOpen refuses the lost index and reports it as corrupt, the same code the locate
  // below returns.
  EXPECT_FALSE(t->CheckIndexOpen(byName, true));
  EXPECT_EQ(World.LastError.Code(), errIndexCorrupt);
  bool exact = false;
  std::vector<std::uint8_t> key(64, 0);
  EXPECT_EQ(t->LocateRecord2(byName, key, kVdbAllKeyItems, exact), -errIndexCorrupt);
  EXPECT_EQ(t->FindRecordId(2), 2);  // the other indexes still work
  // A lost user index is not dropped at closing: the user decides.
  ASSERT_EQ(t->Close(), 0);
  // A fresh table object on the same files still finds the index definition, and deleting it is
  // allowed even though its file is gone.
  auto again = World.NewTableObject();
  again->SetRights(0x010F);
  again->SetFileName(u"/db/People.vdbt");
  ASSERT_EQ(again->Open(false), 0);
  ASSERT_EQ(again->Setup(false), 0);
  EXPECT_GE(again->GetIndexNo(u"ByName"), 0);
  EXPECT_EQ(again->DeleteIndex(again->GetIndexNo(u"ByName")), 0);
}

TEST_F(BaseTableTest, DamagedUserIndexIsLostWithItsDefinitionError) {
  MakePeople({u"Anna", u"Béla"})->Close();
  // 4096 bytes of junk where the ByName index should be.
  std::vector<std::uint8_t> junk(4096, 0x5A);
  const TvuFileHandle h = World.Fs.CreateFile(u"/db/People!ByName.vdbi");
  World.Fs.FileWrite(h, 0, junk.data(), static_cast<std::int64_t>(junk.size()));
  World.Fs.CloseFile(h);
  auto t = World.OpenTable(u"/db/People.vdbt");
  // Opening still succeeds; the damage shows up as an inconsistent-definition error in LastError,
  // and the index is marked lost rather than rebuilt.
  EXPECT_EQ(World.LastError.Code(), errInconsistentIndexDefinition);
  const std::int16_t byName = t->GetIndexNo(u"ByName");
  ASSERT_GE(byName, 0);
  EXPECT_TRUE(t->IsIndexLost(byName));
  EXPECT_EQ(World.Fs.Contents(u"/db/People!ByName.vdbi"), junk);  // left for the user to inspect
  bool reverse = false;
  EXPECT_EQ(t->FindIndex(u"NAME", 0, reverse), -1);  // a lost index serves no order
}

TEST_F(BaseTableTest, EveryOperationGivesItsLocksBack) {
  auto t = MakePeople({u"Anna", u"Béla", u"Cecil"});
  // Checks all four lock counters at once, so a lock of any kind left behind is caught and named
  // by the step it followed.
  auto expectNoLocks = [&](const char* after) {
    EXPECT_EQ(t->Locks().CountReadLocks(), 0) << after;
    EXPECT_EQ(t->Locks().CountUpgradeLocks(), 0) << after;
    EXPECT_EQ(t->Locks().CountWriteLocks(), 0) << after;
    EXPECT_EQ(t->Locks().CountExclusiveLocks(), 0) << after;
  };
  expectNoLocks("creation");
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()), 0);
  EXPECT_EQ(t->ReadRecord(2, record), 0);
  // A failed read must give its lock back too.
  EXPECT_EQ(t->ReadRecord(9, record), -errRecordNotFound);
  expectNoLocks("reads");
  const TVdbIndexNo byName = t->GetIndexNo(u"ByName");
  std::vector<std::uint8_t> key;
  // The key comes from the buffer filled by reading record 2; the expected result 2 shows the
  // failed read of 9 left Béla's name in it.
  t->CalcIndexInfo(record, byName, 0, key);
  bool exact = false;
  EXPECT_EQ(t->LocateRecord2(byName, key, kVdbAllKeyItems, exact), 2);
  // A validator that fails (as a filter may) ends the locate with its error.
  EXPECT_EQ(t->LocateRecord2(byName, key, kVdbAllKeyItems, exact,
                             [](std::int32_t) -> bool { RaiseEngineError(errDivisionByZero); }),
            -errDivisionByZero);
  EXPECT_EQ(t->LocateRecord(record, byName), 2);
  expectNoLocks("locates");
  // A second build under a taken name is refused.
  EXPECT_GE(t->CreateUserIndex(u"ByAge", u"AGE", false), 0);
  EXPECT_EQ(t->CreateUserIndex(u"ByAge", u"AGE", false), -errIndexAlreadyOpen);
  EXPECT_EQ(t->DeleteIndex(t->GetIndexNo(u"ByAge")), 0);
  // These id operations and the index rebuild take and release locks of their own; none may remain
  // afterwards.
  EXPECT_EQ(t->SetAutoNum(record), 0);
  EXPECT_EQ(t->RecalcAutoInc(), 0);
  EXPECT_EQ(t->RegenIndex(), 0);
  expectNoLocks("index and id operations");
  // A table that counts a read lock refuses the write lock of an index build.
  ASSERT_EQ(t->BeginRead(true), 0);
  EXPECT_EQ(t->CreateUserIndex(u"ByAge", u"AGE", false), -errTableLocked);
  EXPECT_FALSE(World.Fs.FileExists(u"/db/People!ByAge.vdbi"));
  EXPECT_EQ(t->EndRead(), 0);
  expectNoLocks("refused build");
}

TEST_F(BaseTableTest, CreationRules) {
  struct TCase {
    std::u16string Path;
    int Level;
    bool Columns;
    std::int16_t Result;
  };
  // Extensions must match the level: .dat is refused at level 6 and .vdbt at level 5. A level 6
  // table needs columns. A name starting with a digit is not an identifier at level 3, while ~tmp1
  // is accepted there. Level 9 is accepted and stored as 6.
  const std::vector<TCase> cases = {
      {u"/db/a.dat", 6, true, -errInvalidTableOrIndexName},
      {u"/db/a.vdbt", 5, true, -errInvalidTableOrIndexName},
      {u"/db/b", 6, false, -errFeatureNotAtLevel},
      {u"/db/1bad", 3, true, -errInvalidIdentifier},
      {u"/db/~tmp1.dat", 3, true, 0},
      {u"/db/old.dat", 5, true, 0},
      {u"/db/nine", 9, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(VdbUtf16ToUtf8(c.Path));
    TVdbNewTable newTable;
    newTable.Path = c.Path;
    newTable.Level = c.Level;
    if (c.Columns) newTable.Columns = {Column(u"N", vctInteger)};
    auto t = World.NewTableObject();
    EXPECT_EQ(t->NewTable(newTable), c.Result) << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  // Level 9 became level 6.
  auto nine = World.OpenTable(u"/db/nine.vdbt");
  EXPECT_EQ(nine->GetLevel(), 6);
  EXPECT_EQ(World.OpenTable(u"/db/old.dat")->GetLevel(), 5);
  EXPECT_EQ(World.OpenTable(u"/db/~tmp1.dat")->GetLevel(), 3);
  // An unknown collation, and a table that exists already (its files stay as they were).
  TVdbNewTable newTable;
  newTable.Path = u"/db/c";
  newTable.Columns = {Column(u"N", vctInteger)};
  // An unknown collation fails before any file is written.
  newTable.CollationName = u"Klingon";
  EXPECT_EQ(World.NewTableObject()->NewTable(newTable), -errUnknownCollation);
  EXPECT_FALSE(World.Fs.FileExists(u"/db/c.vdbt"));
  newTable.CollationName.clear();
  newTable.Path = u"/db/nine";
  const auto before = World.Fs.Contents(u"/db/nine.vdbt");
  nine->Close();
  // NewTable refuses an existing table and leaves its bytes unchanged.
  EXPECT_EQ(World.NewTableObject()->NewTable(newTable), -errFileExists);
  EXPECT_EQ(World.Fs.Contents(u"/db/nine.vdbt"), before);
  // Duplicate key names.
  newTable.Path = u"/db/d";
  newTable.KeyDefs.Add(std::make_unique<TVdbCandidateKeyDef>(u"K", false, std::vector<std::u16string>{u"N"}));
  // K and k clash because key names compare without regard to case, and the refusal leaves no data
  // file.
  newTable.KeyDefs.Add(std::make_unique<TVdbCandidateKeyDef>(u"k", false, std::vector<std::u16string>{u"N"}));
  EXPECT_EQ(World.NewTableObject()->NewTable(newTable), -errDuplicateIdentifier);
  EXPECT_FALSE(World.Fs.FileExists(u"/db/d.vdbt"));
}

TEST_F(BaseTableTest, FailedIndexCreationLeavesNothingBehind) {
  TVdbNewTable newTable = PeopleTable();
  // The sys_ prefix is reserved, so the extra index makes the whole creation fail; neither the
  // data file nor the ByName file listed before it remains.
  newTable.Indexes.push_back({u"sys_Mine", u"NAME", false});
  EXPECT_EQ(World.NewTableObject()->NewTable(newTable), -errInvalidIndexName);
  EXPECT_FALSE(World.Fs.FileExists(u"/db/People.vdbt"));
  EXPECT_FALSE(World.Fs.FileExists(u"/db/People!ByName.vdbi"));
}

TEST_F(BaseTableTest, PrimaryKeyIndexStandsForTheIdIndex) {
  TVdbNewTable newTable = PeopleTable();
  newTable.Indexes.clear();
  // An unnamed primary key on NAME gets an index named sys_Primary.
  newTable.KeyDefs.Add(std::make_unique<TVdbCandidateKeyDef>(u"", true, std::vector<std::u16string>{u"NAME"}));
  ASSERT_EQ(World.NewTableObject()->NewTable(newTable), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  auto t = World.OpenTable(u"/db/People.vdbt");
  ASSERT_GE(t->PrimaryIndexNo(), 0);
  EXPECT_EQ(t->GetIndexName(t->PrimaryIndexNo()), u"sys_Primary");
  // The primary key index becomes the id index even though the table has a record id column, so
  // sys_Id resolves to it instead of sys_Inr.
  EXPECT_EQ(t->IdIndexNo(), t->PrimaryIndexNo());
  EXPECT_EQ(t->GetRealIndexName(u"sys_Id"), u"sys_Primary");
  EXPECT_EQ(t->GetIndexNo(u"SYS_PRIMARY"), t->PrimaryIndexNo());
  // The primary key index accepts only unique keys.
  EXPECT_TRUE(t->GetIndexFile(t->PrimaryIndexNo()).GetMustBeUnique());
  // The primary key's columns became non-nullable at level 6.
  EXPECT_FALSE(t->ColumnDefs().GetColumnDef(1).Nullable());
}

TEST_F(BaseTableTest, PrimaryKeyReusesAnIndexWithItsDefinition) {
  TVdbNewTable newTable = PeopleTable(u"/db/Keyed");
  // PeopleTable already defines ByName over NAME, the primary key's only column, so that index
  // serves as the primary key and no sys_Primary file is made.
  newTable.KeyDefs.Add(std::make_unique<TVdbCandidateKeyDef>(u"", true, std::vector<std::u16string>{u"NAME"}));
  ASSERT_EQ(World.NewTableObject()->NewTable(newTable), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_FALSE(World.Fs.FileExists(u"/db/Keyed!sys_Primary.vdbi"));
  auto t = World.OpenTable(u"/db/Keyed.vdbt");
  EXPECT_EQ(t->GetIndexName(t->PrimaryIndexNo()), u"ByName");
  EXPECT_EQ(t->GetRealIndexName(u"sys_Id"), u"ByName");
  EXPECT_EQ(t->GetRealIndexName(u"sys_Primary"), u"ByName");
}

TEST_F(BaseTableTest, IndexSlotsRunOutAtFiftyOnLevelSix) {
  auto t = MakePeople({u"Anna"});
  // Two slots are taken (ByName, sys_Inr): 48 more fit.
  for (int i = 0; i < 48; ++i) {
    // Names run IAa..IZa for i 0..25 and IAb..IVb for 26..47, so all 48 differ; for example i = 27
    // gives IBb.
    ASSERT_GE(t->CreateUserIndex(u"I" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
                                     std::u16string(1, static_cast<char16_t>(u'a' + i / 26)),
                                 u"AGE", false),
              0)
        << i << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  EXPECT_EQ(t->GetIndexCount(), 50);
  // The 51st index is refused before its file is created.
  EXPECT_EQ(t->CreateUserIndex(u"Last", u"AGE", false), -errTooManyIndexes);
  EXPECT_FALSE(World.Fs.FileExists(u"/db/People!Last.vdbi"));
}

TEST_F(BaseTableTest, UserIndexNamesAndRights) {
  auto t = MakePeople({u"Anna"});
  // The sys and tmp prefixes are reserved even without an underscore.
  EXPECT_EQ(t->CreateUserIndex(u"sysThing", u"AGE", false), -errInvalidIndexName);
  EXPECT_EQ(t->CreateUserIndex(u"tmpIdx1", u"AGE", false), -errInvalidIndexName);
  EXPECT_EQ(t->CreateUserIndex(u"ByName", u"AGE", false), -errIndexAlreadyOpen);
  const TvuFileHandle h = World.Fs.CreateFile(u"/db/People!Stray.vdbi");
  World.Fs.CloseFile(h);
  // A stray file with the index's name blocks creation rather than being overwritten.
  EXPECT_EQ(t->CreateUserIndex(u"Stray", u"AGE", false), -errIndexFileExists);
  EXPECT_EQ(t->CreateUserIndex(u"Bad", u"NOSUCH", false), -errInvalidIndexSpec);
  // The system record id index cannot be dropped.
  EXPECT_EQ(t->DeleteIndex(t->RecordIdIndexNo()), -errPermissionDenied);
  // After SetRights(0x0007), creating and dropping a user index are both refused.
  t->SetRights(0x0007);
  EXPECT_EQ(t->CreateUserIndex(u"ByAge", u"AGE", false), -errCreateIndexDenied);
  EXPECT_EQ(t->DeleteIndex(t->GetIndexNo(u"ByName")), -errPermissionDenied);
}

TEST_F(BaseTableTest, UniqueIndexRefusesDuplicatesAndLeavesNoFile) {
  auto t = MakePeople({u"Anna", u"anna"});
  // Anna and anna count as equal under this collation, so the unique build fails and leaves
  // neither a file nor a registered index.
  EXPECT_EQ(t->CreateUserIndex(u"U", u"NAME", true), -errNotUnique);
  EXPECT_FALSE(World.Fs.FileExists(u"/db/People!U.vdbi"));
  EXPECT_EQ(t->GetIndexNo(u"U"), -errIndexNotFound);
  // Adding ID makes every key distinct, and the name U is free again because the failed build left
  // nothing.
  EXPECT_GE(t->CreateUserIndex(u"U", u"NAME, ID", true), 0);
}

TEST_F(BaseTableTest, TemporaryIndexesServeSortOrdersAndAreDroppedAtClosing) {
  auto t = MakePeople({u"Cecil", u"Anna", u"Béla"});
  bool reverse = false;
  // ByName serves NAME directly and -NAME by reading it backwards, which is reported through
  // reverse.
  EXPECT_EQ(t->FindIndex(u"NAME", 0, reverse), t->GetIndexNo(u"ByName"));
  EXPECT_EQ(t->FindIndex(u"-NAME", 0, reverse), t->GetIndexNo(u"ByName"));
  EXPECT_TRUE(reverse);
  // With tifoNoReverse a backwards read is not allowed and nothing serves -NAME, hence -1 rather
  // than an error code.
  EXPECT_EQ(t->FindIndex(u"-NAME", tifoNoReverse, reverse), -1);
  EXPECT_EQ(t->FindIndex(u"AGE", 0, true, reverse), -errNoSuitableIndex);
  // tifoCreate builds a temporary index when none fits; temporary names are numbered tmp001,
  // tmp002 and so on.
  const TVdbSortNo temp = t->FindIndex(u"AGE, NAME", tifoCreate, reverse);
  ASSERT_GE(temp, 0);
  EXPECT_EQ(t->GetIndexName(temp), u"tmp001");
  EXPECT_EQ(t->GetIndexKind(temp), tikTemporary);
  EXPECT_EQ(t->GetIndexFile(temp).GetItemCount(), 3);
  // Asked again, the same index answers; a covered prefix too.
  EXPECT_EQ(t->FindIndex(u"AGE, NAME", tifoCreate, reverse), temp);
  // AGE is the leading part of AGE, NAME, so tmp001 serves it; with tifoExact only an index on AGE
  // alone fits, so tmp002 is built.
  EXPECT_EQ(t->FindIndex(u"AGE", tifoCreate, reverse), temp);
  EXPECT_EQ(t->FindIndex(u"AGE", tifoCreate | tifoExact, reverse), temp + 1);
  EXPECT_EQ(t->GetIndexName(temp + 1), u"tmp002");

  TListener reader;
  reader.ReadingIndex = temp;
  // The listener vetoes removing tmp001, so Close keeps that temporary index while dropping
  // tmp002.
  t->AddAccessor(reader);
  ASSERT_EQ(t->Close(), 0);
  EXPECT_TRUE(World.Fs.FileExists(u"/db/People!tmp001.vdbi"));   // still read by a cursor
  EXPECT_FALSE(World.Fs.FileExists(u"/db/People!tmp002.vdbi"));  // dropped
  t->RemoveAccessor(reader);
  // Reopening shows tmp001 is still registered in the table, not only left as a file.
  t = World.OpenTable(u"/db/People.vdbt");
  EXPECT_GE(t->GetIndexNo(u"tmp001"), 0);
  EXPECT_EQ(t->GetIndexNo(u"tmp002"), -errIndexNotFound);
}

TEST_F(BaseTableTest, RemovingAnIndexRenumbersAndTellsListeners) {
  auto t = MakePeople({u"Anna"});
  const std::int16_t byAge = t->CreateUserIndex(u"ByAge", u"AGE", false);
  ASSERT_GE(byAge, 0);
  TListener reader;
  t->AddAccessor(reader);
  reader.ReadingIndex = t->GetIndexNo(u"ByName");
  // The veto makes DeleteIndex fail with errIndexInUse.
  EXPECT_EQ(t->DeleteIndex(reader.ReadingIndex), -errIndexInUse);
  reader.ReadingIndex = -1;
  const TVdbIndexNo byName = t->GetIndexNo(u"ByName");
  const TVdbIndexNo inr = t->RecordIdIndexNo();
  // Listeners hear of the removal with the number the index had before it was removed.
  ASSERT_EQ(t->DeleteIndex(byName), 0);
  EXPECT_EQ(reader.Events, std::vector<std::string>{"index removed " + std::to_string(byName)});
  // Indexes after the removed one move down by one, e.g. sys_Inr at 1 behind ByName at 0 becomes
  // 0; an index before it keeps its number.
  EXPECT_EQ(t->RecordIdIndexNo(), inr > byName ? inr - 1 : inr);
  EXPECT_EQ(t->GetIndexName(t->RecordIdIndexNo()), u"sys_Inr");
  EXPECT_FALSE(World.Fs.FileExists(u"/db/People!ByName.vdbi"));
  // The renumbered sys_Inr still finds ids.
  EXPECT_EQ(t->FindRecordId(1), 1);
  t->RemoveAccessor(reader);
  ASSERT_EQ(t->Close(), 0);
  t = World.OpenTable(u"/db/People.vdbt");
  EXPECT_EQ(t->GetIndexNo(u"ByName"), -errIndexNotFound);
  EXPECT_GE(t->GetIndexNo(u"ByAge"), 0);
}

TEST_F(BaseTableTest, RecordIds) {
  auto t = MakePeople({u"Anna", u"Béla"});
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()), 0);
  // The two people took ids 1 and 2, so 3 is next.
  EXPECT_EQ(t->ReadNextRecordId(), 3);
  ASSERT_EQ(t->SetNextRecordId(10), 0);
  test::SetInt(*t, record, 0, 500);
  // An id above the counter moves it one past that id, so 500 gives 501 even though
  // SetNextRecordId set 10; an id below it, like 5, changes nothing.
  ASSERT_EQ(t->AdjustRecordId(record), 0);
  EXPECT_EQ(t->ReadNextRecordId(), 501);
  test::SetInt(*t, record, 0, 5);
  ASSERT_EQ(t->AdjustRecordId(record), 0);
  EXPECT_EQ(t->ReadNextRecordId(), 501);
  ASSERT_EQ(t->SetAutoNum(record), 0);
  std::int32_t id = 0;
  EXPECT_EQ(t->GetRecordId(record, id), 4);
  EXPECT_EQ(id, 501);
  // Cancelling the id just handed out leaves the counter at 501, so that id can be handed out
  // again.
  ASSERT_EQ(t->CancelAutoNum(501), 0);
  EXPECT_EQ(t->ReadNextRecordId(), 501);
  // RecalcAutoInc recomputes the counter from the stored ids: the highest is 2, so next is 3,
  // dropping both the 10 and the 501.
  ASSERT_EQ(t->RecalcAutoInc(), 0);
  EXPECT_EQ(t->ReadNextRecordId(), 3);
  // After SetRights(0x0100), drawing an id is refused as a write.
  t->SetRights(0x0100);
  EXPECT_EQ(t->SetAutoNum(record), -errNoWritePermission);
}

TEST_F(BaseTableTest, TableWithoutRecordId) {
  TVdbNewTable newTable;
  newTable.Path = u"/db/Plain";
  newTable.Columns = {Column(u"N", vctInteger)};
  ASSERT_EQ(World.NewTableObject()->NewTable(newTable), 0);
  auto t = World.OpenTable(u"/db/Plain.vdbt");
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()), 0);
  std::int32_t id = 7;
  // Without a record id column GetRecordId returns -1 and still overwrites id, so the 7 put in
  // does not survive.
  EXPECT_EQ(t->GetRecordId(record, id), -1);
  EXPECT_EQ(static_cast<std::uint32_t>(id), 0x80000000u);
  EXPECT_EQ(t->SetAutoNum(record), -errNoRecordIdColumn);
  EXPECT_EQ(t->ReadRecordId(1), -errNoRecordIdColumn);
  // FindRecordId reports no record rather than an error, unlike ReadRecordId above.
  EXPECT_EQ(t->FindRecordId(1), 0);
  EXPECT_EQ(t->GetRealIndexName(u"sys_Id"), u"");
  // The table is empty: first and last record numbers are 0.
  EXPECT_EQ(t->GetFirstRecordNo(), 0);
  EXPECT_EQ(t->GetLastRecordNo(), 0);
  EXPECT_EQ(t->ReadRecord(1, record), -errRecordNotFound);
}

TEST_F(BaseTableTest, NotificationsAreHeldBackWhileDisabled) {
  auto t = MakePeople({u"Anna"});
  TListener a, b;
  t->AddAccessor(a);
  t->AddAccessor(b);
  t->AddAccessor(a);  // once only
  // The repeated add left one registration per listener.
  EXPECT_EQ(t->GetCountAccessors(), 2);
  t->NotifyRecordChanged(1);
  // Disabling nests: two disables need two enables before notices flow again.
  t->EnableNotifications(false);
  t->EnableNotifications(false);
  t->NotifyRecordDeleted(1, 2);
  // One enable is not enough, so the held deletion has not reached a yet.
  t->EnableNotifications(true);
  EXPECT_EQ(a.Events, std::vector<std::string>{"changed 1"});
  // The second enable releases what was held, delivered as one relation-changed notice instead of
  // the record deletion.
  t->EnableNotifications(true);
  t->EnableNotifications(true);  // never below zero
  EXPECT_EQ(a.Events, (std::vector<std::string>{"changed 1", "relation changed"}));
  EXPECT_EQ(b.Events, a.Events);
  // The extra enable left no negative count: this notice arrives at once, making three.
  t->NotifyRelationChanged();
  EXPECT_EQ(a.Events.size(), 3u);
  t->RemoveAccessor(a);
  t->RemoveAccessor(b);
}

TEST_F(BaseTableTest, WritingIsRefusedWhenConstraintsCannotBeCompiled) {
  auto plain = MakePeople({u"Anna"});
  // A table without check constraints can be written.
  EXPECT_NO_THROW(plain->RequireRecordWriteSupport());
  plain->Close();
  TVdbNewTable newTable = PeopleTable(u"/db/Checked");
  // A check that names no column of the table cannot be compiled.
  newTable.CheckDefs.Add(std::make_unique<TVdbCheckDef>(u"", u"AGE >= 0 AND NOPE > 1"));
  // NewTable accepts the check that cannot compile; the refusal comes only when writing is asked
  // for.
  ASSERT_EQ(World.NewTableObject()->NewTable(newTable), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  auto t = World.OpenTable(u"/db/Checked.vdbt");
  try {
    t->RequireRecordWriteSupport();
    ADD_FAILURE() << "writing allowed";
  } catch (const EVdbEngine& e) {
    EXPECT_EQ(e.Code(), errNotSupported);
    // The message names check constraints as the reason.
    EXPECT_NE(e.Message().find(u"check constraints"), std::u16string::npos);
  }
  // Reading works as usual.
  EXPECT_EQ(t->GetRecordCount(), 0);
  EXPECT_GE(t->GetIndexNo(u"ByName"), 0);
}

TEST_F(BaseTableTest, OpenFailures) {
  auto t = World.NewTableObject();
  t->SetFileName(u"/db/Missing.vdbt");
  // A missing file fails Open with an error code and leaves the table inactive.
  EXPECT_EQ(t->Open(false), -errFileNotFoundOrDenied);
  EXPECT_FALSE(t->GetActive());
  // A memo column whose memo file is gone: refused, or opened without it under force.
  TVdbNewTable newTable;
  newTable.Path = u"/db/Notes";
  newTable.Columns = {Column(u"N", vctInteger), Column(u"M", vctMemo, 0, true)};
  ASSERT_EQ(World.NewTableObject()->NewTable(newTable), 0);
  ASSERT_TRUE(World.Fs.DeleteFile(u"/db/Notes.vdbm"));
  auto notes = World.NewTableObject();
  notes->SetFileName(u"/db/Notes.vdbt");
  // Without its .vdbm file, a table with a memo column will not open normally; Open(true) opens it
  // anyway with no memo file attached.
  EXPECT_EQ(notes->Open(false), -errMemoFileOpen);
  EXPECT_FALSE(notes->GetActive());
  EXPECT_EQ(notes->Open(true), 0);
  EXPECT_TRUE(notes->GetActive());
  EXPECT_EQ(notes->MemoFile(), nullptr);
}

TEST(BaseTableOnDiskTest, TableOnTheOperatingSystemsFiles) {
  // A directory under the system temp directory, named by the process id, keeps concurrent runs
  // apart, and remove_all clears what an earlier run may have left.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vidora-tables-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const std::u16string base = VdbUtf8ToUtf16(dir.string()) + u"/";
  {
    TvuOSFileSystem fs;
    TVdbPageManager pm;
    // Client 1 stays registered with the page manager while the table objects below exist and is
    // unregistered only after all of them are gone.
    pm.RegisterClient(1, 4096);
    TVdbLastError lastError;
    TvuFakeClock clock;
    TvuFakeSleeper sleeper{clock};
    TvuFakeRandom random;
    // Real files but a fake clock, sleeper and random source, with no transaction isolation.
    TVdbTableEnvironment env{pm, fs, 1, lastError, TvuServices{clock, sleeper, random},
                             tilNone, kVdbDefaultBlockSize, &VdbSqlCompiler()};
    {
      // Each table object lives in its own scope, so its files are closed before the next step
      // touches them.
      TVdbBaseTable creator(env);
      ASSERT_EQ(creator.NewTable(PeopleTable(base + u"People")), 0) << VdbUtf16ToUtf8(lastError.Msg());
    }
    {
      TVdbBaseTable t(env);
      t.SetRights(0x010F);
      t.SetFileName(base + u"People.vdbt");
      ASSERT_EQ(t.Open(false), 0);
      ASSERT_EQ(t.Setup(false), 0);
      std::vector<std::uint8_t> record(static_cast<std::size_t>(t.GetRecordSize()));
      // Names with accented first letters, so their order depends on the Hungarian collation.
      for (std::u16string name : {u"Őrbottyán", u"Ócsa", u"Orosháza"}) {
        std::fill(record.begin(), record.end(), std::uint8_t{0});
        ASSERT_EQ(t.SetAutoNum(record), 0);
        test::SetText(t, record, 1, name);
        test::AppendRaw(t, record);
      }
      ASSERT_EQ(t.RegenIndex(), 0);
    }
    // Deleting the system index on disk checks that the rebuild also happens with real files.
    ASSERT_TRUE(std::filesystem::remove(dir / "People!sys_Inr.vdbi"));
    {
      TVdbBaseTable t(env);
      t.SetRights(0x0000);
      t.SetFileName(base + u"People.vdbt");
      ASSERT_EQ(t.Open(false), 0);
      ASSERT_EQ(t.Setup(false), 0) << VdbUtf16ToUtf8(lastError.Msg());
      // The id lookup works because opening rebuilt sys_Inr, whose file is back on disk once the
      // scope ends.
      EXPECT_EQ(t.FindRecordId(3), 3);
      const TVdbIndexNo byName = t.GetIndexNo(u"ByName");
      std::vector<std::uint8_t> entry;
      std::vector<std::u16string> names;
      std::vector<std::uint8_t> record(static_cast<std::size_t>(t.GetRecordSize()));
      testsupport::TWalkBound bound(3, "the walk over the name index");
      for (auto r = t.GetIndexFile(byName).Erster_Index(entry); r == 0 && bound.Step();
           r = t.GetIndexFile(byName).Naechster_Index(entry)) {
        ASSERT_EQ(t.ReadRecord(VdbEntryRecNo(entry), record), 0);
        names.push_back(test::GetText(t, record, 1));
      }
      // The names come in Hungarian order, read back from files on disk.
      EXPECT_EQ(names.size(), 3u);
      for (std::size_t i = 1; i < names.size(); ++i) {
        // Each neighbouring pair must compare not greater under the same collation the index uses.
        EXPECT_LE(TVdbCollation::Resolve(u"Hungarian").CompareWide(names[i - 1], names[i]), 0);
      }
    }
    EXPECT_TRUE(std::filesystem::exists(dir / "People!sys_Inr.vdbi"));
    // Pairs with the RegisterClient call above, once every table object is gone.
    pm.UnregisterClient(1, 4096);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vdb
