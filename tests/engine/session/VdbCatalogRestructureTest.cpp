// What a rewrite carries from the old table into the new one, through the catalog: blob and
// note values into the new table's own files (a note into a wide note, with its accented
// letters), record ids with their gaps and the next id after them, a new record-id column
// drawing ids in record order, and a table compressed twice staying the same size with the
// same notes and blobs.
#include <gtest/gtest.h>

#include "../tables/WriteTestSupport.h"
#include "base/VdbErrorCodes.h"
#include "session/VdbLocSess.h"
#include "tables/VdbTableTransfer.h"

namespace vdb {
namespace {

// Each test starts from a session on /db with the table Things: Hungarian collation, note blocks
// of 64 and blob blocks of 128 bytes, and the columns ID, NAME, NOTE and DATA. Six records are
// appended and two are deleted, leaving four.
class CatalogRestructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    World.Fs.ForcePath(u"/private");
    Session = std::make_unique<TVdbLocalSession>(World.PageManager, World.Fs,
                                                 TvuServices{World.Clock, World.Sleeper, World.Random},
                                                 &VdbSqlCompiler());
    Session->Initialize(2);
    Session->SetPrivateDir(u"/private");
    ASSERT_EQ(Session->OpenDb(u"/db"), 0);
    TVdbNewTable t;
    t.Path = u"Things";
    t.CollationName = u"Hungarian";
    t.MemoBlockSize = 64;
    t.BlobBlockSize = 128;
    t.Columns = {test::Column(u"ID", vctRecordId), test::Column(u"NAME", vctString, 20),
                 test::Column(u"NOTE", vctMemo, 0, true), test::Column(u"DATA", vctBlob, 0, true)};
    ASSERT_EQ(Catalog().CreateTable(t), 0) << Msg();
    Slot = Catalog().OpenTable(u"Things", u"", kVdbRightsWriteMask);
    ASSERT_GT(Slot, 0) << Msg();
    // Record i has NAME "tő" followed by i, the note "árvíztűrő i" and a DATA blob of 100 * i
    // bytes, each equal to i; for i = 4 that is 400 bytes of value 4.
    for (int i = 1; i <= 6; ++i) {
      std::vector<std::uint8_t> record(static_cast<std::size_t>(Table().GetRecordSize()), 0);
      Table().InitRecord(record, true);
      test::SetText(Table(), record, 1, u"tő" + VdbUtf8ToUtf16(std::to_string(i)));
      TVdbBlobDataList blobs;
      const std::string note = "árvíztűrő " + std::to_string(i);
      // The note in the column's code page (1250 for Hungarian), as the write path stores it.
      TVdbDataValue v;
      const TVdbDataType* plain = TVdbDataType::GetApproxStringType(vctString, true, VDB_UNBOUNDED_LENGTH, u"Hungarian", 0);
      plain->InitValue(v);
      plain->SetWideString(v, VdbUtf8ToUtf16(note));
      const std::string ansi = plain->GetAnsiString(v);
      // Blob values are given by field number; here 3 is NOTE and 4 is DATA.
      blobs.push_back(TVdbBlobData{3, std::vector<std::uint8_t>(ansi.begin(), ansi.end()), false});
      blobs.push_back(TVdbBlobData{4, std::vector<std::uint8_t>(static_cast<std::size_t>(100 * i), static_cast<std::uint8_t>(i)), false});
      ASSERT_GT(Table().AppendRecord(record, blobs), 0) << Msg();
    }
    // Ids 2 and 5 are gone; record 2 now holds id 6.
    ASSERT_EQ(Table().DeleteRecord(Stored(5), 5), 0);
    ASSERT_EQ(Table().DeleteRecord(Stored(2), 2), 0);
  }
  void TearDown() override { Session.reset(); }
  std::string Msg() { return VdbUtf16ToUtf8(Session->LastError().Msg()); }
  TVdbCatalog& Catalog() { return Session->Catalog(); }
  // Looked up through Slot on every call, so after AlterTable or CompressDatabase it returns
  // whatever relation the slot now holds.
  TVdbBaseTable& Table() { return dynamic_cast<TVdbBaseTable&>(*Catalog().GetRelation(Slot)); }
  std::vector<std::uint8_t> Stored(std::int32_t recNo) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(Table().GetRecordSize()));
    EXPECT_EQ(Table().ReadRecord(recNo, record), 0);
    return record;
  }

  test::TTableWorld World;
  std::unique_ptr<TVdbLocalSession> Session;
  std::int16_t Slot = 0;
};

TEST_F(CatalogRestructureTest, NotesBlobsAndRecordIdsCarryOver) {
  // Describe yields the current columns in order, so index 2 is NOTE and index 3 is DATA, which is
  // renamed here to BYTES.
  TVdbTableAlteration a = Table().Describe();
  a.Columns[2].Column.ColumnType = vctWideMemo;  // NOTE becomes a wide note
  a.Columns[3].Column.Name = u"BYTES";
  ASSERT_EQ(Catalog().AlterTable(Slot, a), 0) << Msg();
  // Six appended minus two deleted.
  ASSERT_EQ(Table().GetRecordCount(), 4);
  ASSERT_NE(Table().BlobFile(), nullptr);
  EXPECT_EQ(Table().BlobFile()->BlockSize(), 128) << "the new files keep the block size the table was made with";
  const std::int32_t ids[] = {1, 6, 3, 4};
  for (std::int32_t r = 1; r <= 4; ++r) {
    SCOPED_TRACE("record " + std::to_string(r));
    std::vector<std::uint8_t> record = Stored(r);
    const std::int32_t id = ids[r - 1];
    EXPECT_EQ(Table().ReadRecordId(r), id);
    EXPECT_EQ(test::GetText(Table(), record, 1), u"tő" + VdbUtf8ToUtf16(std::to_string(id)));
    // The wide note's bytes are UTF-16 code units, so half the byte count gives the string length;
    // memcpy is skipped for an empty value.
    const std::vector<std::uint8_t> wide = Table().ReadBlobValue(record, 3);
    std::u16string note(wide.size() / 2, u'\0');
    if (!note.empty()) std::memcpy(note.data(), wide.data(), wide.size());
    // Matching the original text shows that the accented letters survived the trip from the code
    // page into UTF-16.
    EXPECT_EQ(note, VdbUtf8ToUtf16("árvíztűrő " + std::to_string(id)));
    EXPECT_EQ(Table().ReadBlobValue(record, 4),
              std::vector<std::uint8_t>(static_cast<std::size_t>(100 * id), static_cast<std::uint8_t>(id)));
  }
  EXPECT_EQ(Table().ReadNextRecordId(), 7) << "ids given out once are not given out again";
  // The id lookup works on the rewritten table: id 6 is found at record number 2.
  EXPECT_EQ(Table().FindRecordId(6), 2);
  EXPECT_EQ(test::Problems(Table().VerifyTable()), "");
}

TEST_F(CatalogRestructureTest, ANewRecordIdColumnNumbersTheRecordsInOrder) {
  TVdbTableAlteration a = Table().Describe();
  // ID is dropped and NEWID is appended as the last column, so the record-id column has no stored
  // ids to carry over.
  a.Columns.erase(a.Columns.begin());
  TVdbNewColumn id = test::Column(u"NEWID", vctRecordId);
  a.Columns.push_back(TVdbAlterColumn{id, 0});
  ASSERT_EQ(Catalog().AlterTable(Slot, a), 0) << Msg();
  // Ids are drawn in record order, 1 to 4, whatever the old ids 1, 6, 3, 4 were, and the next id
  // is one past the last.
  for (std::int32_t r = 1; r <= 4; ++r) EXPECT_EQ(Table().ReadRecordId(r), r);
  EXPECT_EQ(Table().ReadNextRecordId(), 5);
  EXPECT_EQ(test::Problems(Table().VerifyTable()), "");
}

TEST_F(CatalogRestructureTest, CompressingTwiceChangesNothingMore) {
  // The first compress puts the table into fresh files. The snapshots taken after it are what the
  // second compress must reproduce.
  ASSERT_EQ(Catalog().CompressDatabase(), 0) << Msg();
  ASSERT_NE(Table().MemoFile(), nullptr);
  EXPECT_EQ(Table().MemoFile()->BlockSize(), 64) << "the new files keep the block size the table was made with";
  EXPECT_EQ(Table().BlobFile()->BlockSize(), 128);
  const std::vector<std::uint8_t> data = World.Fs.Contents(u"/db/Things.vdbt");
  const std::vector<std::uint8_t> memo = World.Fs.Contents(u"/db/Things.vdbm");
  const std::vector<std::uint8_t> blob = World.Fs.Contents(u"/db/Things.vdbb");
  ASSERT_EQ(Catalog().CompressDatabase(), 0) << Msg();
  // The data file's header carries a check string drawn anew for each new file; its size stays.
  EXPECT_EQ(World.Fs.Contents(u"/db/Things.vdbt").size(), data.size());
  EXPECT_EQ(World.Fs.Contents(u"/db/Things.vdbm"), memo);
  EXPECT_EQ(World.Fs.Contents(u"/db/Things.vdbb"), blob);
  EXPECT_EQ(Table().GetRecordCount(), 4);
  // The next id, 7, survives both rewrites.
  EXPECT_EQ(Table().ReadNextRecordId(), 7);
  EXPECT_EQ(test::Problems(Table().VerifyTable()), "");
}

TEST_F(CatalogRestructureTest, InATransactionOrOnATemporaryTableItIsRefused) {
  ASSERT_EQ(Catalog().BeginTransaction(), 0);
  // Both rewrites are refused while the transaction runs; after EndTransaction, the refusal below
  // comes from the kind of table instead.
  EXPECT_EQ(Catalog().AlterTable(Slot, Table().Describe()), -errTransactionRunning);
  EXPECT_EQ(Catalog().CompressDatabase(), -errTransactionRunning);
  ASSERT_EQ(Catalog().EndTransaction(false), 0);
  const std::int16_t temp = Catalog().CreateAndOpenTempTable(u"Scratch", {test::Column(u"A", vctInteger)});
  ASSERT_GT(temp, 0);
  auto& t = dynamic_cast<TVdbBaseTable&>(*Catalog().GetRelation(temp));
  // A temporary table is refused with -errNoRestructureRight, even when the alteration describes
  // it unchanged.
  EXPECT_EQ(Catalog().AlterTable(temp, t.Describe()), -errNoRestructureRight);
}

}  // namespace
}  // namespace vdb
