// The catalog's relation tables: made with their table, opened and closed with it, in use
// while it is open, and deleted with it as the relation-fields mode says.
#include <gtest/gtest.h>

#include "../tables/TableTestSupport.h"
#include "base/VdbErrorCodes.h"
#include "session/VdbCatalog.h"
#include "session/VdbRelTables.h"
#include "sql/VdbSqlCompiler.h"

namespace vdb {
namespace {

// Each test gets a catalog located at /db/ over the test world's file system. SetUp opens it, and
// TearDown expects Close to return 0, so tables a test leaves open are closed there.
class CatalogRelTablesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World.Fs.ForcePath(u"/db");
    Catalog.SetLocation(u"/db/");
    ASSERT_EQ(Catalog.Open(World.Fs), 0);
  }
  void TearDown() override { EXPECT_EQ(Catalog.Close(), 0); }

  // A table with a record id and the relation columns `relations`, each linked to itself.
  void MakeTable(const std::u16string& name, const std::vector<std::u16string>& relations) {
    TVdbNewTable t;
    t.Path = name;
    t.Capacity = 100;
    t.Columns = {test::Column(u"ID", vctRecordId)};
    for (const auto& r : relations) {
      TVdbNewColumn c = test::Column(r, vctRelation);
      c.LinkedTable = u"@";
      t.Columns.push_back(c);
    }
    ASSERT_EQ(Catalog.CreateTable(t), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  // Takes a name relative to /db/: "T!rel_A.vdbt" checks "/db/T!rel_A.vdbt".
  bool Exists(const std::u16string& file) { return World.Fs.FileExists(u"/db/" + file); }

  test::TTableWorld World;
  TVdbCatalog Catalog{World.PageManager, World.LastError, TvuServices{World.Clock, World.Sleeper, World.Random}, 2,
                      &VdbSqlCompiler()};
};

// For each mode, T is made anew with relation columns A and B and deleted with that mode and save
// list. The files of its relation tables are then checked against KeepA and KeepB.
TEST_F(CatalogRelTablesTest, DeletingATableDeletesTheRelationTablesTheModeNames) {
  struct TCase {
    const char* What;
    TVdbRelFieldsMode Mode;
    std::vector<std::u16string> Save;
    bool KeepA, KeepB;
  };
  const TCase cases[] = {
      {"all deleted", rfmDeleteAll, {}, false, false},
      {"all kept", rfmKeepAll, {}, true, true},
      {"the listed one kept", rfmKeepListed, {u"b"}, false, true},  // names without regard to case
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    MakeTable(u"T", {u"A", u"B"});
    // Creating T also made one relation table per relation column, named after the table and the
    // column.
    ASSERT_TRUE(Exists(u"T!rel_A.vdbt"));
    ASSERT_TRUE(Exists(u"T!rel_B.vdbt"));
    ASSERT_EQ(Catalog.DeleteTable(u"T", u"", false, c.Mode, c.Save), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
    EXPECT_FALSE(Exists(u"T.vdbt"));
    EXPECT_EQ(Exists(u"T!rel_A.vdbt"), c.KeepA);
    // A relation table's index file goes or stays together with its data file.
    EXPECT_EQ(Exists(u"T!rel_A!sys_In1.vdbi"), c.KeepA);
    EXPECT_EQ(Exists(u"T!rel_B.vdbt"), c.KeepB);
    // What was kept goes before the next case makes the table again.
    for (const char16_t* rel : {u"T!rel_A", u"T!rel_B"}) {
      if (Exists(std::u16string(rel) + u".vdbt")) ASSERT_EQ(Catalog.DeleteTable(rel, u""), 0);
    }
  }
}

TEST_F(CatalogRelTablesTest, ARelationTableIsInUseWhileItsTableIsOpen) {
  MakeTable(u"T", {u"A"});
  const std::int16_t t = Catalog.OpenTable(u"T", u"", kVdbRightsWriteMask);
  ASSERT_GT(t, 0);
  ASSERT_EQ(Catalog.OpenRelTables(t), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
  const TVdbRltnIdx rel = Catalog.FindRltnIdx(u"T!rel_A");
  ASSERT_GT(rel, 0);
  EXPECT_TRUE(Catalog.IsInUse(rel));
  // The relation table counts as in use while T holds it open; T itself, with only its default
  // accessor, does not.
  EXPECT_FALSE(Catalog.IsInUse(t));
  EXPECT_EQ(Catalog.TryCloseRelation(rel), -errTableStillAccessed);
  EXPECT_EQ(Catalog.OpenRelTables(t), 0) << "open already";
  // Asked with 2, RelTableSlot gives the slot that the lookup by the relation table's name found.
  EXPECT_EQ(Catalog.RelTableSlot(t, 2), rel);
  // Unneeded tables go in one call: the table first, then its relation table.
  EXPECT_EQ(Catalog.CloseUnneededTables(false, false), 2);
  EXPECT_EQ(Catalog.OpenRelationCount(), 0);
}

TEST_F(CatalogRelTablesTest, EntriesOfARecordFormASet) {
  MakeTable(u"T", {u"A"});
  const std::int16_t t = Catalog.OpenTable(u"T", u"", kVdbRightsWriteMask);
  ASSERT_GT(t, 0);
  TVdbRelation& rel = *Catalog.GetRelation(Catalog.RelTableSlot(t, 2));
  EXPECT_TRUE(VdbIsRelTableOf(rel, u"T"));
  EXPECT_FALSE(VdbIsRelTableOf(rel, u"U"));
  // Adding returns true only for a pair not yet present; the repeated (7, 3) below returns false
  // and adds nothing.
  EXPECT_TRUE(VdbChangeRelEntry(rel, 7, 3, true));
  EXPECT_TRUE(VdbChangeRelEntry(rel, 7, 1, true));
  EXPECT_FALSE(VdbChangeRelEntry(rel, 7, 3, true));
  EXPECT_TRUE(VdbChangeRelEntry(rel, 8, 3, true));
  // Entries come back in ascending order, 1 before 3, though 3 was added first.
  EXPECT_EQ(VdbReadRelEntries(rel, 7), (std::vector<std::int32_t>{1, 3}));
  EXPECT_EQ(VdbReadRelEntries(rel, 8), (std::vector<std::int32_t>{3}));
  EXPECT_FALSE(VdbChangeRelEntry(rel, 7, 2, false));
  EXPECT_TRUE(VdbChangeRelEntry(rel, 7, 1, false));
  // Only (7, 3) is left for record 7 at this point, so one entry is removed.
  EXPECT_EQ(VdbRemoveRelEntries(rel, 7), 1);
  EXPECT_TRUE(VdbReadRelEntries(rel, 7).empty());
  EXPECT_EQ(VdbReadRelEntries(rel, 8), (std::vector<std::int32_t>{3}));
  // One record remains, matching the single pair (8, 3) still stored.
  EXPECT_EQ(rel.GetRecordCount(), 1);
  // Splitting on ';' trims the spaces around each piece and drops empty pieces, but keeps inner
  // spaces, as in "c d".
  EXPECT_EQ(VdbSplitRelEntries(u" a ;b;; c d ;"), (std::vector<std::u16string>{u"a", u"b", u"c d"}));
}

}  // namespace
}  // namespace vdb
