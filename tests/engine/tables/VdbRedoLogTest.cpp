// The redo log on its own: entries read back last to first with their memo/blob values, wide
// values written as UTF-16 entries, a log held by its writer refused to others, and the
// backward reading stopping at the header.
#include <gtest/gtest.h>

#include <random>

#include "TestSeed.h"
#include "storage/VdbPageMan.h"
#include "storage/vuMemoryFileSystem.h"
#include "tables/VdbRedoLog.h"

namespace vdb {
namespace {

constexpr std::int32_t kRecordSize = 6;

std::vector<std::uint8_t> Bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(RedoLogTest, EntriesAreReadBackLastToFirstWithTheirValues) {
  TvuMemoryFileSystem fs;
  fs.ForcePath(u"/db");
  TVdbRedoLog log(fs, u"/db/T.vdbt", 6, false, kRecordSize);
  EXPECT_EQ(log.FileName(), u"/db/T.vdbr");
  log.NewFile();
  log.LogInsert(7);
  log.LogUpdate(3, Bytes("abcdef"),
                {TVdbBlobData{2, Bytes("memo"), false}, TVdbBlobData{0, Bytes("unused"), false},
                 TVdbBlobData{4, {}, false}, TVdbBlobData{5, Bytes(std::string_view("w\0i\0", 4)), false}},
                {5});
  log.LogDelete(9, Bytes("uvwxyz"), {});
  // Nobody else takes the log while its writer holds it.
  TVdbRedoLog other(fs, u"/db/T.vdbt", 6, false, kRecordSize);
  EXPECT_FALSE(other.Open());
  log.Close();

  ASSERT_TRUE(other.Open());
  ASSERT_TRUE(other.ReadPriorAction());
  EXPECT_EQ(other.LastActionKind(), takDelete);
  EXPECT_EQ(other.LastActionRecordNo(), 9);
  EXPECT_EQ(other.LastActionRecBuffer(), Bytes("uvwxyz"));
  EXPECT_TRUE(other.LastActionBlobs().empty());
  ASSERT_TRUE(other.ReadPriorAction());
  EXPECT_EQ(other.LastActionKind(), takUpdate);
  EXPECT_EQ(other.LastActionRecordNo(), 3);
  EXPECT_EQ(other.LastActionRecBuffer(), Bytes("abcdef"));
  ASSERT_EQ(other.LastActionBlobs().size(), 2u);  // unused and empty entries are not logged
  EXPECT_EQ(other.LastActionBlobs()[0].FieldNo, 2);
  EXPECT_EQ(other.LastActionBlobs()[0].Data, Bytes("memo"));
  EXPECT_EQ(other.LastActionBlobs()[1].FieldNo, 5);
  EXPECT_EQ(other.LastActionBlobs()[1].Data, Bytes(std::string_view("w\0i\0", 4)));
  ASSERT_TRUE(other.ReadPriorAction());
  EXPECT_EQ(other.LastActionKind(), takInsert);
  EXPECT_EQ(other.LastActionRecordNo(), 7);
  EXPECT_FALSE(other.ReadPriorAction());
  other.Erase();
  EXPECT_FALSE(fs.FileExists(u"/db/T.vdbr"));
}

TEST(RedoLogTest, WideValuesAreWrittenAsTextEntries) {
  TvuMemoryFileSystem fs;
  fs.ForcePath(u"/db");
  TVdbRedoLog log(fs, u"/db/T.vdbt", 6, false, kRecordSize);
  log.NewFile();
  log.LogUpdate(1, Bytes("abcdef"), {TVdbBlobData{5, Bytes(std::string_view("w\0", 2)), false}, TVdbBlobData{2, Bytes("m"), false}}, {5});
  log.Close();
  const std::vector<std::uint8_t> bytes = fs.Contents(u"/db/T.vdbr");
  // Header 8, update 5 + 6 + 4, then the wide entry (kind 4) and the byte entry (kind 3).
  ASSERT_EQ(bytes.size(), 8u + 15u + (5u + 2u + 4u) + (5u + 1u + 4u));
  EXPECT_EQ(bytes[23], takWideMemo);
  EXPECT_EQ(bytes[34], takBlob);
}

// A delete that moves the last record is logged in one write; its bytes are those of the
// delete of the last record followed by the update of the gap, and a write cut short at any
// byte reads back as a complete prefix of the two entries (never the update without the
// delete before it).
TEST(RedoLogTest, AMovedDeleteIsTheDeleteThenTheUpdateAndACutWriteKeepsACompletePrefix) {
  const std::uint32_t seed = vidora_test::Seed("RedoLogTest.AMovedDeleteIsTheDeleteThenTheUpdateAndACutWriteKeepsACompletePrefix");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  const auto randomBytes = [&](std::size_t n) {
    std::vector<std::uint8_t> b(n);
    // Letters: no run of them reads as a plausible entry length or kind.
    for (auto& c : b) c = static_cast<std::uint8_t>('a' + rng() % 26);
    return b;
  };
  const auto randomBlobs = [&] {
    TVdbBlobDataList blobs;
    for (std::int32_t field : {2, 4, 5}) {
      if (rng() % 3 != 0) blobs.push_back(TVdbBlobData{field, randomBytes(rng() % 40), false});
    }
    return blobs;
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const auto lastRecord = randomBytes(kRecordSize);
    const auto deleted = randomBytes(kRecordSize);
    const TVdbBlobDataList lastBlobs = randomBlobs();
    const TVdbBlobDataList deletedBlobs = randomBlobs();
    const std::int32_t last = 2 + static_cast<std::int32_t>(rng() % 1000);
    const std::int32_t gap = 1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(last - 1));
    TvuMemoryFileSystem fs;
    fs.ForcePath(u"/db");
    {
      TVdbRedoLog apart(fs, u"/db/A.vdbt", 6, false, kRecordSize);
      apart.NewFile();
      apart.LogInsert(1);
      apart.LogDelete(last, lastRecord, lastBlobs, {5});
      apart.LogUpdate(gap, deleted, deletedBlobs, {5});
      apart.Close();
      TVdbRedoLog together(fs, u"/db/B.vdbt", 6, false, kRecordSize);
      together.NewFile();
      together.LogInsert(1);
      together.LogMovedDelete(last, lastRecord, lastBlobs, gap, deleted, deletedBlobs, {5});
      together.Close();
    }
    const std::vector<std::uint8_t> whole = fs.Contents(u"/db/B.vdbr");
    ASSERT_EQ(whole, fs.Contents(u"/db/A.vdbr"));
    // Where the entries end: the insert, the delete's record entry, the delete with its
    // values, the update's record entry.
    const std::size_t insertEnd = 8 + 9;
    const std::size_t deleteRecordEnd = insertEnd + 5 + kRecordSize + 4;
    std::size_t deleteEnd = deleteRecordEnd;
    std::size_t lastValues = 0;
    for (const TVdbBlobData& b : lastBlobs) {
      if (b.Data.empty()) continue;
      deleteEnd += 5 + b.Data.size() + 4;
      ++lastValues;
    }
    const std::size_t updateRecordEnd = deleteEnd + 5 + kRecordSize + 4;
    for (std::size_t cut = insertEnd; cut <= whole.size(); ++cut) {
      SCOPED_TRACE(cut);
      const TvuFileHandle h = fs.CreateFile(u"/db/C.vdbr");
      ASSERT_NE(h, kvuInvalidHandle);
      ASSERT_EQ(fs.FileWrite(h, 0, whole.data(), static_cast<std::int64_t>(cut)), static_cast<std::int64_t>(cut));
      fs.CloseFile(h);
      TVdbRedoLog log(fs, u"/db/C.vdbt", 6, false, kRecordSize);
      ASSERT_TRUE(log.Open());
      std::vector<TVdbTableActionKind> kinds;
      while (log.ReadPriorAction()) {
        kinds.push_back(log.LastActionKind());
        if (log.LastActionKind() == takUpdate) {
          EXPECT_EQ(log.LastActionRecordNo(), gap);
          EXPECT_EQ(log.LastActionRecBuffer(), deleted);
        } else if (log.LastActionKind() == takDelete) {
          EXPECT_EQ(log.LastActionRecordNo(), last);
          EXPECT_EQ(log.LastActionRecBuffer(), lastRecord);
          // Once the update's entry follows, the delete has all of its values.
          if (cut >= updateRecordEnd) EXPECT_EQ(log.LastActionBlobs().size(), lastValues);
        }
      }
      log.Close();
      // A record entry cut off with some of its values is a torn tail the replay drops; the
      // update never comes without the complete delete before it.
      if (cut < deleteRecordEnd) {
        EXPECT_EQ(kinds, (std::vector<TVdbTableActionKind>{takInsert}));
      } else if (cut < updateRecordEnd) {
        EXPECT_EQ(kinds, (std::vector<TVdbTableActionKind>{takDelete, takInsert}));
      } else {
        EXPECT_EQ(kinds, (std::vector<TVdbTableActionKind>{takUpdate, takDelete, takInsert}));
      }
      ASSERT_TRUE(fs.DeleteFile(u"/db/C.vdbr"));
    }
  }
}

TEST(RedoLogTest, OldLevelsAndRelationTablesHaveTheirOwnNames) {
  TvuMemoryFileSystem fs;
  EXPECT_EQ(TVdbRedoLog(fs, u"/db/T.dat", 5, false, 1).FileName(), u"/db/T.tra");
  EXPECT_EQ(TVdbRedoLog(fs, u"/db/T.rel", 4, true, 1).FileName(), u"/db/T.rtr");
}

TEST(RedoLogTest, ALogCutShortInItsHeaderHasNothingToUndo) {
  TvuMemoryFileSystem fs;
  fs.ForcePath(u"/db");
  const TvuFileHandle h = fs.CreateFile(u"/db/T.vdbr");
  const std::uint8_t part[] = {0xB0, 0xC0, 0xD0};
  fs.FileWrite(h, 0, part, sizeof part);
  fs.CloseFile(h);
  TVdbRedoLog log(fs, u"/db/T.vdbt", 6, false, kRecordSize);
  ASSERT_TRUE(log.Open());
  EXPECT_FALSE(log.ReadPriorAction());
}

// Fails the writes of the log file while FailLog is set.
class TLogFaultFileSystem final : public TvuFileSystemWrapper {
 public:
  using TvuFileSystemWrapper::TvuFileSystemWrapper;
  bool FailLog = false;
  std::int64_t FileWrite(TvuFileHandle h, std::int64_t pos, const void* data, std::int64_t count) override {
    const auto id = Target().HandleFileId(h);
    const auto log = Target().FileIdOf(u"/db/T.vdbr");
    if (FailLog && id && log && *id == *log) {
      SetLastError(oseIoFailure);
      return 0;
    }
    return TvuFileSystemWrapper::FileWrite(h, pos, data, count);
  }
};

TEST(RedoLogTest, GatheredEntriesThatCannotBeHandedOverOnCloseStopEveryPageWriteUntilTheyAre) {
  TvuMemoryFileSystem disk;
  disk.ForcePath(u"/db");
  TLogFaultFileSystem fs(disk);
  TVdbPageManager pm;
  pm.RegisterClient(1, 1024);
  {
    TVdbClientStorage storage(pm, nullptr, 1, fs);
    storage.SetName(u"/db/T.vdbt");
    storage.NewStorage(false);
    auto site = storage.CreatePageSite();
    {
      TVdbRedoLog log(fs, u"/db/T.vdbt", 6, false, kRecordSize, false, &pm);
      log.NewFile();
      log.LogInsert(1);
      // Gathered: not even the header is in the file yet.
      EXPECT_EQ(disk.Contents(u"/db/T.vdbr").size(), 0U);
      site->InitPage(0);
      site->WriteInt32(0, 7);
      fs.FailLog = true;
      log.Close();  // cannot hand over: the barrier keeps the entries and the file
    }
    EXPECT_THROW(storage.Flush(), EVdbPageManager);
    EXPECT_EQ(disk.Contents(u"/db/T.vdbt").size(), 8192U) << "only the zero tile that lengthens the file";
    EXPECT_EQ(disk.Contents(u"/db/T.vdbt")[0], 0);
    fs.FailLog = false;
    storage.Flush();
    EXPECT_EQ(disk.Contents(u"/db/T.vdbt")[0], 7);
    site.reset();
    storage.Close();
  }
  // The barrier handed the entries over and let go of the file: it reads back.
  TVdbRedoLog reader(fs, u"/db/T.vdbt", 6, false, kRecordSize);
  ASSERT_TRUE(reader.Open());
  ASSERT_TRUE(reader.ReadPriorAction());
  EXPECT_EQ(reader.LastActionKind(), takInsert);
  EXPECT_EQ(reader.LastActionRecordNo(), 1);
  EXPECT_FALSE(reader.ReadPriorAction());
  reader.Close();
  pm.UnregisterClient(1, 1024);
}

}  // namespace
}  // namespace vdb
