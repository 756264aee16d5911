// Catalog: table names resolved to files (extension order, case, ties between spellings),
// opening and refusing tables, slot lookups, the 255th table closing unused ones or failing
// when all are in use, closing rules for tables in use, table names of the database, and the
// unlock thread's life with the catalog.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "../tables/TableTestSupport.h"
#include "session/VdbCatalog.h"
#include "base/VdbErrorCodes.h"
#include "sql/VdbSqlCompiler.h"
#include "tables/VdbBaseTable.h"
#include "TestSeed.h"

namespace vdb {
namespace {

// Each test's catalog has its location set to /db/ before SetUp opens it. TearDown expects Close
// to return 0, so tests that close the catalog reopen it before they end.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World.Fs.ForcePath(u"/db");
    ASSERT_EQ(Catalog.Open(World.Fs), 0);
  }
  void TearDown() override { EXPECT_EQ(Catalog.Close(), 0); }

  // Tables are made directly through a new table object, not through the catalog. Level 6 gives a
  // ".vdbt" file and level 5 a ".dat" file, as the paths built in OpensTheFileItsNameResolvesTo
  // show.
  void MakeTable(const std::u16string& path, int level = 6) {
    TVdbNewTable t;
    t.Path = path;
    t.Level = level;
    t.Capacity = 100;
    t.Columns = {test::Column(u"N", vctInteger)};
    ASSERT_EQ(World.NewTableObject()->NewTable(t), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  // A table of the shape of a managed database's system tables.
  void MakeSystemTable(const std::u16string& path, int level) {
    TVdbNewTable t;
    t.Path = path;
    t.Level = level;
    t.Capacity = 100;
    t.Columns = {test::Column(u"Name", vctString, 44), test::Column(u"FileName", vctString, 255)};
    ASSERT_EQ(World.NewTableObject()->NewTable(t), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  // Makes an empty file, which is only a name on disk; the test using it resolves names and never
  // opens them as tables.
  void Touch(const std::u16string& path) {
    const TvuFileHandle h = World.Fs.CreateFile(path);
    ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
    World.Fs.CloseFile(h);
  }

  test::TTableWorld World;
  TVdbCatalog Catalog{World.PageManager, World.LastError, TvuServices{World.Clock, World.Sleeper, World.Random}, 2,
                      &VdbSqlCompiler()};
  // Runs as a member initializer after Catalog is constructed and before SetUp, so the location is
  // already set when SetUp calls Open.
  bool Located = [this] {
    Catalog.SetLocation(u"/db/");
    return true;
  }();
};

TEST_F(CatalogTest, ResolvesTableNamesToFiles) {
  // Spellings that differ only in case sit side by side, along with a system table, a ".rel" file
  // and a ".txt" file.
  for (const char16_t* f : {u"/db/Irsz.dat", u"/db/Irsz.vdbt", u"/db/Only.vdbt", u"/db/Mixed.VDBT", u"/db/twin.vdbt",
                            u"/db/TWIN.vdbt", u"/db/Twin.vdbt", u"/db/pair.dat", u"/db/PAIR.dat", u"/db/sys_UserTables.vdbt",
                            u"/db/Links.rel", u"/db/notes.txt"}) {
    Touch(f);
  }
  struct TCase {
    std::u16string Name;
    std::u16string File;
  };
  const TCase cases[] = {
      {u"Irsz", u"/db/Irsz.dat"},          // ".dat" before ".vdbt"
      {u"Irsz.vdbt", u"/db/Irsz.vdbt"},    // an extension is used as it is
      {u"only", u"/db/Only.vdbt"},         // case-insensitive
      {u"Mixed", u"/db/Mixed.VDBT"},
      {u"Twin", u"/db/Twin.vdbt"},         // the exact spelling wins
      {u"tWIN", u"/db/TWIN.vdbt"},         // else the first in code-unit order
      {u"PAIR", u"/db/PAIR.dat"},
      {u"Pair", u"/db/PAIR.dat"},
      {u"/db/only.vdbt", u"/db/Only.vdbt"},  // with a directory
      {u"Missing", u""},
      {u"Irsz.txt", u""},
  };
  for (const auto& c : cases) {
    // Compared as UTF-8 so that a failure prints readable names.
    EXPECT_EQ(VdbUtf16ToUtf8(Catalog.ResolveTableFile(c.Name)), VdbUtf16ToUtf8(c.File)) << VdbUtf16ToUtf8(c.Name);
  }
  EXPECT_TRUE(Catalog.ExistsTable(u"Only"));
  EXPECT_TRUE(Catalog.ExistsTable(u"pair"));
  EXPECT_FALSE(Catalog.ExistsTable(u"Missing"));
  // Names drop a ".dat" or ".vdbt" extension of any case, so Irsz is listed once for two files,
  // while "Links.rel" keeps its extension. The sys_ table and the ".txt" file are left out. Order
  // is by code unit, so upper-case spellings come before lower-case ones.
  EXPECT_EQ(Catalog.GetTableNames(),
            (std::vector<std::u16string>{u"Irsz", u"Links.rel", u"Mixed", u"Only", u"PAIR", u"TWIN", u"Twin", u"pair", u"twin"}));
  // Equality ignores the directory, letter case and a ".vdbt" extension, but ".rel" counts as part
  // of the name.
  EXPECT_TRUE(TVdbCatalog::IsTableNameEqual(u"/x/IRSZ.vdbt", u"irsz"));
  EXPECT_FALSE(TVdbCatalog::IsTableNameEqual(u"Irsz.rel", u"Irsz"));
}

// Opening a table opens exactly the file its name resolves to, whatever the spellings on disk
// and asked for, and an interrupted switch of that very file is recovered on the way.
TEST_F(CatalogTest, OpensTheFileItsNameResolvesTo) {
  // The seed appears in every failure message so that a failing run can be repeated.
  const std::uint32_t seed = vidora_test::Seed("CatalogTest.OpensTheFileItsNameResolvesTo");
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  // Flips the case of each ASCII letter with even odds; other characters stay as they are.
  auto spell = [&](std::u16string s) {
    for (char16_t& c : s) {
      if (rng() % 2 == 0) c = static_cast<char16_t>(c >= u'a' && c <= u'z' ? c - 32 : c >= u'A' && c <= u'Z' ? c + 32 : c);
    }
    return s;
  };
  const std::u16string names[] = {u"Irsz", u"Telep", u"Megye", u"Pair"};
  // One name has a data file of either kind: ".dat" is looked for first.
  MakeTable(u"/db/Pair", 5);
  MakeTable(u"/db/Pair", 6);
  std::vector<std::u16string> made = {u"/db/Pair.dat", u"/db/Pair.vdbt"};
  for (const std::u16string& name : names) {
    // Makes one to three random spellings per name, about a third of them at level 5. A path
    // already made is skipped, so no table file is made twice.
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) {
      const std::u16string file = spell(name);
      const int level = rng() % 3 == 0 ? 5 : 6;
      const std::u16string path = u"/db/" + file + (level == 6 ? u".vdbt" : u".dat");
      if (std::find(made.begin(), made.end(), path) != made.end()) continue;
      MakeTable(u"/db/" + file, level);
      made.push_back(path);
    }
  }
  // Each round asks for a random spelling, sometimes with "/db/" in front or a ".vdbt" or ".dat"
  // of random case after it. Sometimes it asks for the exact name of a made file instead, with
  // substr(4) dropping "/db/".
  for (int round = 0; round < 60; ++round) {
    std::u16string asked = spell(names[rng() % std::size(names)]);
    if (rng() % 4 == 0) asked = (rng() % 2 ? u"/db/" : u"") + asked;
    if (rng() % 4 == 0) asked += spell(rng() % 2 ? u".vdbt" : u".dat");
    if (rng() % 3 == 0) asked = made[rng() % made.size()].substr(4);
    SCOPED_TRACE(VdbUtf16ToUtf8(asked));
    // Whatever ResolveTableFile answers is the file OpenTable must open; an empty answer must make
    // the opening fail.
    const std::u16string expected = Catalog.ResolveTableFile(asked);
    const std::int16_t idx = Catalog.OpenTable(asked, u"", 0x000F);
    if (expected.empty()) {
      EXPECT_EQ(idx, -errFileNotFoundOrDenied);
      continue;
    }
    ASSERT_GT(idx, 0) << VdbUtf16ToUtf8(World.LastError.Msg());
    const auto* table = dynamic_cast<const TVdbBaseTable*>(Catalog.GetRelation(idx));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(VdbUtf16ToUtf8(table->FileName()), VdbUtf16ToUtf8(expected));
    // Closed each round, because opening a table that is already open is refused with
    // -errTableAlreadyOpen.
    EXPECT_EQ(Catalog.CloseRelation(idx), 0);
  }
  // An undecided switch record of the file opened is cleared before the opening; one of
  // another spelling is not that file's.
  const std::u16string& first = made.front();
  // made.front() is "/db/Pair.dat", so the switch file is "/db/Pair.dat.switch".
  Touch(first + u".switch");
  // The same name in a random spelling. It can come out identical, and then no second file is made
  // or checked.
  const std::u16string other = first.substr(0, 4) + spell(std::u16string(first.substr(4))) + u".switch";
  if (other != first + u".switch") Touch(other);
  const std::int16_t idx = Catalog.OpenTable(first.substr(4), u"", 0x000F);
  ASSERT_GT(idx, 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_FALSE(World.Fs.FileExists(first + u".switch"));
  if (other != first + u".switch") EXPECT_TRUE(World.Fs.FileExists(other));
  EXPECT_EQ(Catalog.CloseRelation(idx), 0);
}

TEST_F(CatalogTest, OpensFindsAndRefusesTables) {
  MakeTable(u"/db/Irsz");
  MakeTable(u"/db/Other");
  // Asked for in lower case, the table made as Irsz opens into the first slot, 1.
  const std::int16_t irsz = Catalog.OpenTable(u"irsz", u"", 0x000F);
  ASSERT_GT(irsz, 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_EQ(irsz, 1);
  EXPECT_EQ(Catalog.GetAccessor(irsz)->GetTag(), u"Session_Default");
  EXPECT_EQ(Catalog.GetRelation(irsz)->GetRltnIdx(), irsz);
  // The already-open check ignores case and extension, and the error message carries the spelling
  // that was asked for.
  EXPECT_EQ(Catalog.OpenTable(u"IRSZ.vdbt", u"", 0x000F), -errTableAlreadyOpen);
  EXPECT_NE(World.LastError.Msg().find(u"IRSZ"), std::u16string::npos);
  EXPECT_EQ(Catalog.OpenTable(u"Nowhere", u"", 0x000F), -errFileNotFoundOrDenied);
  EXPECT_EQ(Catalog.OpenRelationCount(), 1) << "a refused table leaves no slot taken";
  // Unlike OpenTable, TryOpenTable returns the slot of a table that is already open instead of an
  // error.
  EXPECT_EQ(Catalog.TryOpenTable(u"Irsz", u"", 0x000F), irsz) << "an open table gives its slot";
  const std::int16_t other = Catalog.TryOpenTable(u"Other", u"", 0x000F);
  EXPECT_EQ(other, 2);

  struct TFind {
    std::u16string Name;
    TVdbRltnIdx Slot;
  };
  // FindRltnIdx returns 0 when no open table matches: another directory, the ".dat" extension for
  // a table opened from ".vdbt", or a name never opened.
  for (const auto& f : {TFind{u"Irsz", 1}, TFind{u"irsz.VDBT", 1}, TFind{u"/db/IRSZ", 1}, TFind{u"/other/Irsz", 0},
                        TFind{u"Irsz.dat", 0}, TFind{u"OTHER", 2}, TFind{u"Third", 0}}) {
    EXPECT_EQ(Catalog.FindRltnIdx(f.Name), f.Slot) << VdbUtf16ToUtf8(f.Name);
  }
  // A handle is the slot plus 256, and GetRltnIdx takes the slot back out: slot 3 gives 259, and
  // 259 gives 3.
  EXPECT_EQ(Catalog.CalcRltnHdl(3), 256 + 3);
  EXPECT_EQ(TVdbCatalog::GetRltnIdx(256 + 3), 3);

  // In use while a cursor watches it besides the default accessor.
  {
    // The cursor's scope bounds the time the table is in use; once the scope ends, closing
    // succeeds.
    TVdbAccessor cursor(*Catalog.GetRelation(irsz), u"cursor");
    EXPECT_TRUE(Catalog.IsInUse(irsz));
    EXPECT_EQ(Catalog.TryCloseRelation(irsz), -errTableStillAccessed);
    EXPECT_TRUE(Catalog.IsActiveRltnIdx(irsz));
  }
  EXPECT_EQ(Catalog.TryCloseRelation(irsz), 0);
  EXPECT_FALSE(Catalog.IsActiveRltnIdx(irsz));
  // GetFreeRltnIdx gives 1, the slot Irsz left, rather than a slot after Other's slot 2.
  EXPECT_EQ(Catalog.GetFreeRltnIdx(), 1);
}

TEST_F(CatalogTest, The255thTableClosesUnusedTablesOrFails) {
  std::vector<std::u16string> names;
  // Makes kVdbMaxRltnIdx + 1 tables, from T0 on, which is one more than there are slots.
  for (int i = 0; i <= kVdbMaxRltnIdx; ++i) {
    names.push_back(u"T" + VdbUtf8ToUtf16(std::to_string(i)));
    MakeTable(u"/db/" + names.back());
  }
  MakeTable(u"/db/sys_Keep");
  // All slots taken, the system table among them; one watched by a cursor.
  ASSERT_EQ(Catalog.OpenTable(u"sys_Keep", u"", 0x000F), 1);
  for (int i = 0; i < kVdbMaxRltnIdx - 1; ++i) ASSERT_GT(Catalog.OpenTable(names[static_cast<std::size_t>(i)], u"", 0x000F), 0);
  ASSERT_EQ(Catalog.GetFreeRltnIdx(), 0);
  // Slot 2 holds names[0]; the cursor keeps it in use while the next opening finds no free slot.
  auto watched = std::make_unique<TVdbAccessor>(*Catalog.GetRelation(2), u"cursor");
  const std::int16_t slot = Catalog.OpenTable(names[kVdbMaxRltnIdx - 1], u"", 0x000F);
  ASSERT_GT(slot, 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  // That opening closed every table not in use except the system table, which stays open.
  EXPECT_EQ(Catalog.OpenRelationCount(), 3) << "the system table, the watched one and the new one";
  EXPECT_GT(Catalog.FindRltnIdx(u"sys_Keep"), 0);
  EXPECT_EQ(Catalog.FindRltnIdx(names[0]), 2);
  watched.reset();

  // Every slot in use: nothing can be closed.
  std::vector<std::unique_ptr<TVdbAccessor>> cursors;
  std::size_t next = 1;
  // Fills each slot freed above, taking names from index 1 on since names[0] is still open. Each
  // opening must land in slot i, the lowest free one.
  for (TVdbRltnIdx i = 1; i <= kVdbMaxRltnIdx; ++i) {
    if (!Catalog.IsActiveRltnIdx(i)) {
      ASSERT_EQ(Catalog.OpenTable(names[next++], u"", 0x000F), i);
    }
  }
  for (TVdbRltnIdx i = 1; i <= kVdbMaxRltnIdx; ++i) cursors.push_back(std::make_unique<TVdbAccessor>(*Catalog.GetRelation(i), u"c"));
  // With a cursor on every slot, nothing can be closed, so the opening fails and the count stays
  // at kVdbMaxRltnIdx.
  EXPECT_EQ(Catalog.OpenTable(u"T254", u"", 0x000F), -errTooManyTables);
  EXPECT_EQ(Catalog.OpenRelationCount(), kVdbMaxRltnIdx);
  cursors.clear();
  // Once the cursors are gone, the first call closes all tables but one; only a call with the
  // second flag true closes that last one.
  EXPECT_EQ(Catalog.CloseUnneededTables(false, false), kVdbMaxRltnIdx - 1);
  EXPECT_EQ(Catalog.CloseUnneededTables(false, true), 1);
}

TEST_F(CatalogTest, TemporaryTablesLiveInThePrivateDirectoryUntilClosed) {
  World.Fs.ForcePath(u"/private");
  Catalog.SetPrivateDir(u"/private/");
  const std::int16_t slot = Catalog.CreateAndOpenTempTable(u"Scratch", {test::Column(u"N", vctInteger)});
  ASSERT_GT(slot, 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_TRUE(Catalog.IsTemporary(slot));
  const TVdbRelation& t = *Catalog.GetRelation(slot);
  const std::u16string file = static_cast<const TVdbBaseTable&>(t).FileName();
  // The file name is "/private/" (9 characters) plus "Scratch_" (8), then 8 lower-case letters and
  // a 5-character extension: 30 in all.
  EXPECT_EQ(file.substr(0, 17), u"/private/Scratch_");
  ASSERT_EQ(file.size(), 17u + 8u + 5u) << VdbUtf16ToUtf8(file);
  for (std::size_t i = 17; i < 25; ++i) EXPECT_TRUE(file[i] >= u'a' && file[i] <= u'z');
  EXPECT_TRUE(t.GetExclusive());
  EXPECT_TRUE(World.Fs.FileExists(file));
  // A second one gets a name of its own.
  const std::int16_t second = Catalog.CreateAndOpenTempTable(u"Scratch", {test::Column(u"N", vctInteger)});
  ASSERT_GT(second, 0);
  EXPECT_NE(static_cast<const TVdbBaseTable&>(*Catalog.GetRelation(second)).FileName(), file);
  // Unneeded temporary tables go first; closing deletes the files.
  EXPECT_EQ(Catalog.CloseUnneededTables(true, false), 2);
  EXPECT_FALSE(World.Fs.FileExists(file));
  // CalcTemporaryTableName returns "Work" unchanged, without the "_" and the letters that the file
  // names of made tables carry.
  EXPECT_EQ(Catalog.CalcTemporaryTableName(u"Work"), u"Work");
}

TEST_F(CatalogTest, TemporaryTablesKeptInMemoryHaveTheirNamesButNoFiles) {
  // The private directory does not even exist: a table kept in memory needs none.
  Catalog.SetPrivateDir(u"/private/");
  // No memory is counted before any table is kept in memory.
  EXPECT_EQ(Catalog.MemoryTempBytes(), 0);
  const std::vector<TVdbNewColumn> columns{test::Column(u"N", vctInteger), test::Column(u"Note", vctMemo, 0, true)};
  const std::int16_t slot = Catalog.CreateAndOpenTempTable(u"Scratch", columns, ttpMemory);
  ASSERT_GT(slot, 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_TRUE(Catalog.IsTemporary(slot));
  EXPECT_TRUE(Catalog.IsInMemory(slot));
  auto& t = static_cast<TVdbBaseTable&>(*Catalog.GetRelation(slot));
  const std::u16string file = t.FileName();
  EXPECT_EQ(file.substr(0, 17), u"/private/Scratch_");
  ASSERT_EQ(file.size(), 17u + 8u + 5u) << VdbUtf16ToUtf8(file);
  EXPECT_TRUE(t.GetExclusive());
  // The name is built as for a table on disk, yet no file exists and the private directory was
  // never made.
  EXPECT_FALSE(World.Fs.FileExists(file));
  EXPECT_FALSE(World.Fs.DirectoryExists(u"/private"));
  // Rows and notes are written and read back as in any table.
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t.GetRecordSize()));
  for (int i = 1; i <= 300; ++i) {
    // The record is zeroed for each row so that no field keeps the previous row's value.
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    test::SetInt(t, record, 0, i);
    // The note column is index 1 to SetNullField and blob number 2 in the blob list.
    test::SetNullField(t, record, 1);
    const std::string note = "note " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 7), 'x');
    const TVdbBlobDataList blobs{{2, std::vector<std::uint8_t>(note.begin(), note.end()), false}};
    ASSERT_GT(t.AppendRecord(record, blobs), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  EXPECT_EQ(t.GetRecordCount(), 300);
  // The x's alone take 7 * (1 + 2 + … + 300) = 316050 bytes, so the bound 300 * 7 * 150 = 315000
  // holds before any overhead.
  EXPECT_GT(Catalog.MemoryTempBytes(), 300 * 7 * 150);
  ASSERT_EQ(t.ReadRecord(123, record), 0);
  const std::vector<std::uint8_t> note = t.ReadBlobValue(record, 2);
  // Record 123 comes back as "note 123" followed by 861 x's.
  EXPECT_EQ(std::string(note.begin(), note.end()), "note 123" + std::string(123 * 7, 'x'));
  // One in the private directory beside it is not in memory.
  World.Fs.ForcePath(u"/private");
  const std::int16_t onDisk = Catalog.CreateAndOpenTempTable(u"Scratch", columns);
  ASSERT_GT(onDisk, 0);
  EXPECT_FALSE(Catalog.IsInMemory(onDisk));
  const std::u16string diskFile = static_cast<const TVdbBaseTable&>(*Catalog.GetRelation(onDisk)).FileName();
  EXPECT_TRUE(World.Fs.FileExists(diskFile));
  // Closing gives the memory back and deletes the files, wherever they are.
  EXPECT_EQ(Catalog.CloseUnneededTables(true, false), 2);
  EXPECT_EQ(Catalog.MemoryTempBytes(), 0);
  EXPECT_FALSE(World.Fs.FileExists(diskFile));
  // The memory table's slot is no longer marked as in memory once it is closed.
  EXPECT_FALSE(Catalog.IsInMemory(slot));
  // A database table opened into the freed slot is no table of the memory.
  MakeTable(u"/db/Plain");
  const std::int16_t plain = Catalog.OpenTable(u"Plain", u"", 0x000F);
  ASSERT_GT(plain, 0);
  EXPECT_FALSE(Catalog.IsInMemory(plain));
  EXPECT_FALSE(Catalog.IsTemporary(plain));
}

TEST_F(CatalogTest, ManagedDatabasesOpenTheirListedTables) {
  // Closed first so that each Open below looks at the directory afresh.
  ASSERT_EQ(Catalog.Close(), 0);
  // One system table in each form: not managed.
  MakeSystemTable(u"/db/sys_UserTables", 6);
  MakeSystemTable(u"/db/sys_UserColumns", 5);
  ASSERT_EQ(Catalog.Open(World.Fs), 0);
  EXPECT_EQ(Catalog.ManagementLevel(), tmlUnmanaged);
  EXPECT_EQ(Catalog.OpenRelationCount(), 0);
  ASSERT_EQ(Catalog.Close(), 0);

  // Now sys_UserColumns also exists as a ".vdbt" file, matching sys_UserTables, while the ".dat"
  // one stays.
  MakeSystemTable(u"/db/sys_UserColumns", 6);
  MakeTable(u"/db/Irsz");
  MakeTable(u"/db/Other");
  {
    // sys_UserTables lists Irsz and Other, written into its first column, Name.
    auto list = World.OpenTable(u"/db/sys_UserTables.vdbt");
    std::vector<std::uint8_t> record(static_cast<std::size_t>(list->GetRecordSize()));
    for (const char16_t* name : {u"Irsz", u"Other"}) {
      std::fill(record.begin(), record.end(), std::uint8_t{0});
      test::SetText(*list, record, 0, name);
      test::AppendRaw(*list, record);
    }
    list->Close();
  }
  ASSERT_EQ(Catalog.Open(World.Fs), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_EQ(Catalog.ManagementLevel(), tmlManaged);
  // The managed database opened the listed tables, and its name list now holds just those two, not
  // the system tables.
  EXPECT_EQ(Catalog.OpenRelationCount(), 4);
  EXPECT_GT(Catalog.FindRltnIdx(u"Irsz"), 0);
  EXPECT_GT(Catalog.FindRltnIdx(u"Other"), 0);
  EXPECT_EQ(Catalog.GetTableNames(), (std::vector<std::u16string>{u"Irsz", u"Other"}));
}

TEST_F(CatalogTest, WrongCredentialsAskThePasswordCallback) {
  TVdbNewTable t;
  t.Path = u"/db/Secret";
  t.Capacity = 100;
  t.Columns = {test::Column(u"N", vctInteger)};
  t.EncryptionMethod = emProtection;
  t.Key = u"open sesame";
  ASSERT_EQ(World.NewTableObject()->NewTable(t), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_EQ(Catalog.TryOpenTable(u"Secret", u"", 0x000F), -errInvalidCredentials) << "no callback";

  std::vector<std::u16string> answers{u"guess", u"open sesame"};
  int asked = 0;
  // The callback gets a 512-unit buffer whose first unit is 'X' and whose unit 255 is zero. It
  // writes the answer with a terminating zero and returns 0 to have it tried; the wrong first
  // answer leads to a second call.
  Catalog.PasswordCallback = [&](std::span<char16_t> buffer) {
    EXPECT_EQ(buffer.size(), 512u);
    EXPECT_EQ(buffer[0], u'X');
    EXPECT_EQ(buffer[255], u'\0');
    const std::u16string& a = answers[static_cast<std::size_t>(asked++)];
    std::copy(a.begin(), a.end(), buffer.begin());
    buffer[a.size()] = u'\0';
    return 0;
  };
  EXPECT_GT(Catalog.TryOpenTable(u"Secret", u"", 0x000F), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  EXPECT_EQ(asked, 2);
  ASSERT_EQ(Catalog.CloseRelation(Catalog.FindRltnIdx(u"Secret")), 0);

  // A nonzero return ends the asking, and the opening fails.
  Catalog.PasswordCallback = [&](std::span<char16_t>) { return 1; };
  EXPECT_EQ(Catalog.TryOpenTable(u"Secret", u"", 0x000F), -errInvalidCredentials) << "cancelled";
}

TEST_F(CatalogTest, UnlockThreadLivesWithTheOpenCatalog) {
  // The thread is already running because SetUp opened the catalog.
  EXPECT_TRUE(Catalog.UnlockThreadRunning());
  MakeTable(u"/db/Irsz");
  ASSERT_GT(Catalog.OpenTable(u"Irsz", u"", 0x000F), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it make passes over the table
  EXPECT_EQ(Catalog.Close(), 0);
  EXPECT_FALSE(Catalog.UnlockThreadRunning());
  EXPECT_EQ(Catalog.OpenRelationCount(), 0);
  EXPECT_EQ(Catalog.OpenTable(u"Irsz", u"", 0x000F), -errFileNotFoundOrDenied) << "a closed catalog opens nothing";
  // Reopened so that TearDown's Close finds an open catalog.
  ASSERT_EQ(Catalog.Open(World.Fs), 0);
  EXPECT_TRUE(Catalog.UnlockThreadRunning());
}

TEST_F(CatalogTest, OneUnlockThreadServesEveryOpenCatalog) {
  MakeTable(u"/db/Irsz");
  // A second catalog on the same directory, opened after the fixture's catalog.
  TVdbCatalog second{World.PageManager, World.LastError, TvuServices{World.Clock, World.Sleeper, World.Random}, 3,
                     &VdbSqlCompiler()};
  second.SetLocation(u"/db/");
  ASSERT_EQ(second.Open(World.Fs), 0);
  EXPECT_TRUE(second.UnlockThreadRunning());
  const std::int16_t slot = second.OpenTable(u"Irsz", u"", 0x000F);
  ASSERT_GT(slot, 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  auto& table = dynamic_cast<TVdbBaseTable&>(*second.GetRelation(slot));
  // The catalog that enrolled first leaves: the thread goes on serving the other one.
  ASSERT_EQ(Catalog.Close(), 0);
  EXPECT_FALSE(Catalog.UnlockThreadRunning());
  EXPECT_TRUE(second.UnlockThreadRunning());
  // A read that has begun and ended still leaves a read lock held. The fake clock then moves on
  // 1000 ms so that the lock is idle for the thread.
  ASSERT_EQ(table.BeginRead(true), 0);
  ASSERT_EQ(table.EndRead(), 0);
  World.Clock.AdvanceMs(1000);
  // The idle read lock is given back by a pass of the thread.
  for (int wait = 0; wait < 2000 && table.Locks().HeldLevel() != tltNone; ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(table.Locks().HeldLevel(), tltNone);
  EXPECT_EQ(second.Close(), 0);
  EXPECT_FALSE(second.UnlockThreadRunning());
  // Reopened for TearDown, which expects Close to return 0.
  ASSERT_EQ(Catalog.Open(World.Fs), 0);
}

TEST_F(CatalogTest, DetectsAManagedDatabaseWhateverTheCaseOfItsSystemTables) {
  ASSERT_EQ(Catalog.Close(), 0);
  // A directory of a system table's name is no table.
  ASSERT_TRUE(World.Fs.ForcePath(u"/db/sys_UserColumns.vdbt"));
  MakeSystemTable(u"/db/SYS_USERTABLES", 6);
  ASSERT_EQ(Catalog.Open(World.Fs), 0);
  EXPECT_EQ(Catalog.ManagementLevel(), tmlUnmanaged);
  ASSERT_EQ(Catalog.Close(), 0);

  // The file Sys_UserColumns.Vdbt, spelled differently from both the directory and SYS_USERTABLES,
  // completes the pair, so the database is managed and two relations open.
  MakeSystemTable(u"/db/Sys_UserColumns.Vdbt", 6);
  ASSERT_EQ(Catalog.Open(World.Fs), 0);
  EXPECT_EQ(Catalog.ManagementLevel(), tmlManaged);
  EXPECT_EQ(Catalog.OpenRelationCount(), 2);
}

}  // namespace
}  // namespace vdb
