// The order in which the redo log and the table's files reach the file system: no byte of a
// data, memo or index file is written or cut off while an entry that undoes a change of it is
// still only in the log's memory. A file system checks every write of a table file against the
// entries the log file holds at that moment; writes of zeros beyond a file's end only lengthen
// it and are counted apart. Covered: the table's flush, commit, rollback, a flush through a
// second session's table object on the same files, closing in the middle of a transaction,
// growth, large entries handed over on their own, and a log write that fails (no page is
// written and the error surfaces, through the table's flush and through the other session's).
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "TestSeed.h"
#include "WriteTestSupport.h"
#include "base/vuLittleEndian.h"
#include "tables/VdbRedoLog.h"

namespace vdb {
namespace {

using test::TTown;

constexpr char16_t kTable[] = u"/db/Towns.vdbt";

class TOrderFileSystem final : public TvuFileSystemWrapper {
 public:
  explicit TOrderFileSystem(TvuMemoryFileSystem& disk)
      : TvuFileSystemWrapper(disk), FDisk(disk), FNames(kTable, VDB_NEW_TABLE_LEVEL) {}

  // Record entries (inserts, updates, deletes) that changes made so far have logged: every
  // page write from now on needs them in the log file.
  std::int64_t Expected = 0;
  bool Watching = false;
  bool FailLogWrites = false;
  std::int64_t PageWrites = 0;
  std::int64_t Growths = 0;
  std::int64_t Violations = 0;

  std::int64_t FileWrite(TvuFileHandle h, std::int64_t pos, const void* data, std::int64_t count) override {
    if (IsLog(h) && FailLogWrites) {
      SetLastError(oseIoFailure);
      return 0;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    const bool lengthens = pos >= Target().GetFileSize(h) && std::all_of(bytes, bytes + count, [](std::uint8_t b) { return b == 0; });
    CheckTableWrite(h, lengthens);
    return TvuFileSystemWrapper::FileWrite(h, pos, data, count);
  }
  void SetFileSize(TvuFileHandle h, std::int64_t size) override {
    CheckTableWrite(h, size >= Target().GetFileSize(h));
    TvuFileSystemWrapper::SetFileSize(h, size);
  }

  // The record entries the log file holds, read back from its end as a reader would.
  std::int64_t EntriesOnDisk() const {
    const std::u16string log = FNames.RedoLogFile();
    if (!FDisk.FileExists(log)) return 0;
    const std::vector<std::uint8_t> b = FDisk.Contents(log);
    std::int64_t pos = static_cast<std::int64_t>(b.size()), count = 0;
    while (pos >= kVdbRedoHeaderSize + kVdbRedoLengthSize) {
      const std::int64_t length = vuGetU32(b.data() + pos - kVdbRedoLengthSize);
      if (length == 0) break;
      const std::int64_t start = pos - kVdbRedoLengthSize - length;
      if (start < kVdbRedoHeaderSize) {
        ADD_FAILURE() << "the log holds a torn entry";
        break;
      }
      if (b[static_cast<std::size_t>(start)] <= takDelete) ++count;
      pos = start;
    }
    return count;
  }

 private:
  bool Is(TvuFileHandle h, const std::u16string& path) const {
    const auto id = Target().HandleFileId(h);
    const auto named = Target().FileIdOf(path);
    return id && named && *id == *named;
  }
  bool IsLog(TvuFileHandle h) const { return Is(h, FNames.RedoLogFile()); }
  void CheckTableWrite(TvuFileHandle h, bool lengthens) {
    if (!Watching || IsLog(h) || Is(h, FNames.LockFile()) || Is(h, FNames.MoveFile())) return;
    if (lengthens) {
      ++Growths;
      return;
    }
    ++PageWrites;
    const std::int64_t onDisk = EntriesOnDisk();
    if (onDisk < Expected) {
      ++Violations;
      ADD_FAILURE() << "a table file was written while the log file held " << onDisk << " of " << Expected
                    << " entries";
    }
  }

  TvuMemoryFileSystem& FDisk;
  TVdbTableFileNames FNames;
};

struct TOrderWorld {
  TOrderWorld() {
    Disk.ForcePath(u"/db");
    PageManager.RegisterClient(1, 65536);
    PageManager.RegisterClient(2, 65536);
  }
  ~TOrderWorld() {
    PageManager.UnregisterClient(2, 65536);
    PageManager.UnregisterClient(1, 65536);
  }
  TOrderWorld(const TOrderWorld&) = delete;
  TOrderWorld& operator=(const TOrderWorld&) = delete;

  // Shared use, so that a second session can open the table too; `rights` may add the
  // deep-flush right (a secure log).
  std::unique_ptr<TVdbBaseTable> Open(TVdbTableEnvironment& env, std::uint16_t rights = kVdbRightsWriteMask) {
    auto t = std::make_unique<TVdbBaseTable>(env);
    t->SetRights(rights);
    t->SetFileName(kTable);
    if (t->Open(false) != 0 || t->Setup(false) != 0) ADD_FAILURE() << "open: " << VdbUtf16ToUtf8(env.LastError.Msg());
    return t;
  }
  // The table with `count` towns, committed and closed.
  std::vector<TTown> Create(int count) {
    EXPECT_EQ(std::make_unique<TVdbBaseTable>(Env)->NewTable(test::TownsDefinition(u"/db/Towns")), 0);
    auto t = Open(Env);
    for (int i = 1; i <= count; ++i) EXPECT_EQ(test::AppendTown(*t, Name(i), 10 * i, i % 3 ? "" : "note"), i);
    return test::TownsState(*t);
  }
  static std::u16string Name(int i) { return u"Town " + VdbUtf8ToUtf16(std::to_string(i)); }

  TvuMemoryFileSystem Disk{8192};
  TOrderFileSystem Fs{Disk};
  TVdbPageManager PageManager;
  TVdbLastError LastError, LastError2;
  TvuFakeClock Clock;
  TvuFakeSleeper Sleeper{Clock};
  TvuFakeRandom Random{7};
  TVdbTableEnvironment Env{PageManager, Fs, 1, LastError, TvuServices{Clock, Sleeper, Random},
                           tilNone, kVdbDefaultBlockSize, &VdbSqlCompiler()};
  TVdbTableEnvironment Env2{PageManager, Fs, 2, LastError2, TvuServices{Clock, Sleeper, Random},
                            tilNone, kVdbDefaultBlockSize, &VdbSqlCompiler()};
};

// Random changes in a transaction of `t`: appends, replaces with notes (some larger than the
// gathering size together) and deletes of the last record, each counted once it is made.
void ChangeRandomly(TOrderWorld& w, TVdbBaseTable& t, std::vector<TTown>& state, std::mt19937& random, int changes) {
  for (int i = 0; i < changes; ++i) {
    const int what = static_cast<int>(random() % 10);
    if (what < 5 || state.size() < 2) {
      const int n = static_cast<int>(state.empty() ? 1 : state.back().Id + 1);
      const std::int32_t r = test::AppendTown(t, TOrderWorld::Name(n), 100000 + n);
      ASSERT_GT(r, 0) << VdbUtf16ToUtf8(w.LastError.Msg());
      std::vector<std::uint8_t> record(static_cast<std::size_t>(t.GetRecordSize()));
      ASSERT_EQ(t.ReadRecord(r, record), 0);
      state.push_back(TTown{test::GetInt(t, record, test::tcId), TOrderWorld::Name(n), 100000 + n, ""});
    } else if (what < 8) {
      const auto r = static_cast<std::int32_t>(random() % state.size() + 1);
      std::vector<std::uint8_t> record(static_cast<std::size_t>(t.GetRecordSize()));
      ASSERT_EQ(t.ReadRecord(r, record), 0);
      std::vector<std::uint8_t> changed = record;
      const std::string note(static_cast<std::size_t>(random() % 3 == 0 ? 40000 : 50), static_cast<char>('a' + i % 26));
      ASSERT_EQ(t.ReplaceRecord(changed, record, test::NoteBlob(note), r), 0) << VdbUtf16ToUtf8(w.LastError.Msg());
      state[static_cast<std::size_t>(r - 1)].Note = note;
    } else {
      std::vector<std::uint8_t> record(static_cast<std::size_t>(t.GetRecordSize()));
      const auto last = static_cast<std::int32_t>(state.size());
      ASSERT_EQ(t.ReadRecord(last, record), 0);
      ASSERT_EQ(t.DeleteRecord(record, last), 0) << VdbUtf16ToUtf8(w.LastError.Msg());
      state.pop_back();
    }
    ++w.Fs.Expected;
  }
}

class RedoOrderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::uint32_t seed = vidora_test::Seed("RedoOrderTest");
    Random.seed(seed);
    Trace = std::to_string(seed);
  }
  std::mt19937 Random;
  std::string Trace;
};

TEST_F(RedoOrderTest, FlushesAndTheCommitWriteNoPageBeforeTheEntriesThatUndoIt) {
  SCOPED_TRACE("VIDORA_SEED=" + Trace);
  for (const std::uint16_t rights : {kVdbRightsWriteMask, static_cast<std::uint16_t>(kVdbRightsWriteMask | kVdbRightDeepFlush)}) {
  SCOPED_TRACE("rights " + std::to_string(rights));
  TOrderWorld w;
  std::vector<TTown> state = w.Create(20);
  auto t = w.Open(w.Env, rights);
  w.Fs.Watching = true;
  w.Env.IsolationLevel = tilReadCommited;
  for (int round = 0; round < 3; ++round) {
    ChangeRandomly(w, *t, state, Random, 150);
    const std::int64_t before = w.Fs.PageWrites;
    t->Flush(true);
    EXPECT_GT(w.Fs.PageWrites, before) << "the flush wrote no page";
  }
  ChangeRandomly(w, *t, state, Random, 100);
  ASSERT_EQ(t->CommitModifications(), 0);
  w.Env.IsolationLevel = tilNone;
  w.Fs.Watching = false;
  w.Fs.Expected = 0;
  EXPECT_GT(w.Fs.Growths, 0) << "no file grew";
  EXPECT_EQ(w.Fs.Violations, 0);
  t.reset();
  EXPECT_EQ(test::TownsState(*w.Open(w.Env)), state);
  }
}

TEST_F(RedoOrderTest, ARollbackAfterFlushesReadsEveryEntryBackAndRestoresTheTable) {
  SCOPED_TRACE("VIDORA_SEED=" + Trace);
  TOrderWorld w;
  const std::vector<TTown> old = w.Create(30);
  auto t = w.Open(w.Env);
  std::vector<TTown> state = old;
  w.Fs.Watching = true;
  w.Env.IsolationLevel = tilReadCommited;
  ChangeRandomly(w, *t, state, Random, 200);
  t->Flush(true);
  ChangeRandomly(w, *t, state, Random, 200);
  ASSERT_EQ(t->UndoModifications(), 0);
  w.Env.IsolationLevel = tilNone;
  EXPECT_EQ(w.Fs.Violations, 0);
  w.Fs.Watching = false;
  w.Fs.Expected = 0;
  EXPECT_EQ(test::TownsState(*t), old);
  t.reset();
  EXPECT_EQ(test::TownsState(*w.Open(w.Env)), old);
}

TEST_F(RedoOrderTest, AnotherSessionsFlushOfTheSameFilesHandsTheEntriesOverFirst) {
  SCOPED_TRACE("VIDORA_SEED=" + Trace);
  TOrderWorld w;
  std::vector<TTown> state = w.Create(10);
  auto t = w.Open(w.Env);
  auto other = w.Open(w.Env2);
  w.Fs.Watching = true;
  w.Env.IsolationLevel = tilReadCommited;
  ChangeRandomly(w, *t, state, Random, 120);
  const std::int64_t before = w.Fs.PageWrites;
  other->Flush(true);
  EXPECT_GT(w.Fs.PageWrites, before) << "the other session's flush wrote no page of the transaction";
  EXPECT_EQ(w.Fs.EntriesOnDisk(), w.Fs.Expected);
  ChangeRandomly(w, *t, state, Random, 50);
  ASSERT_EQ(t->CommitModifications(), 0);
  w.Env.IsolationLevel = tilNone;
  EXPECT_EQ(w.Fs.Violations, 0);
}

TEST_F(RedoOrderTest, ClosingInTheMiddleOfATransactionLeavesALogThatRestoresTheLastCommit) {
  SCOPED_TRACE("VIDORA_SEED=" + Trace);
  TOrderWorld w;
  const std::vector<TTown> old = w.Create(15);
  std::vector<TTown> state = old;
  {
    auto t = w.Open(w.Env);
    w.Fs.Watching = true;
    w.Env.IsolationLevel = tilReadCommited;
    ChangeRandomly(w, *t, state, Random, 150);
    static_cast<void>(t->Close());
  }
  w.Env.IsolationLevel = tilNone;
  EXPECT_EQ(w.Fs.Violations, 0);
  w.Fs.Watching = false;
  w.Fs.Expected = 0;
  EXPECT_EQ(test::TownsState(*w.Open(w.Env)), old);
}

TEST_F(RedoOrderTest, AFailedLogWriteStopsThePageWritesAndSurfaces) {
  SCOPED_TRACE("VIDORA_SEED=" + Trace);
  TOrderWorld w;
  std::vector<TTown> state = w.Create(10);
  auto t = w.Open(w.Env);
  auto other = w.Open(w.Env2);
  w.Fs.Watching = true;
  w.Env.IsolationLevel = tilReadCommited;
  ChangeRandomly(w, *t, state, Random, 60);
  // A last small entry: gathered, not yet in the file.
  ASSERT_GT(test::AppendTown(*t, u"Last", 999999), 0);
  ++w.Fs.Expected;
  std::vector<std::uint8_t> record(static_cast<std::size_t>(t->GetRecordSize()));
  ASSERT_EQ(t->ReadRecord(t->GetRecordCount(), record), 0);
  state.push_back(TTown{test::GetInt(*t, record, test::tcId), u"Last", 999999, ""});
  const std::int64_t before = w.Fs.PageWrites;
  w.Fs.FailLogWrites = true;
  try {
    t->Flush(true);
    ADD_FAILURE() << "the table's flush succeeded without its log";
  } catch (const EVdbEngine& e) {
    EXPECT_EQ(e.Code(), errFileWrite);
  }
  try {
    other->Flush(true);
    ADD_FAILURE() << "the other session's flush succeeded without the log";
  } catch (const EVdbEngine& e) {
    EXPECT_EQ(e.Code(), errFileWrite);
  }
  EXPECT_EQ(w.Fs.PageWrites, before) << "a page was written without the entries that undo it";
  EXPECT_LT(w.Fs.EntriesOnDisk(), w.Fs.Expected);
  // The entries were kept: once the log can be written, they go first and the commit holds.
  w.Fs.FailLogWrites = false;
  ChangeRandomly(w, *t, state, Random, 20);
  ASSERT_EQ(t->CommitModifications(), 0);
  w.Env.IsolationLevel = tilNone;
  EXPECT_EQ(w.Fs.Violations, 0);
  w.Fs.Watching = false;
  w.Fs.Expected = 0;
  other.reset();
  t.reset();
  EXPECT_EQ(test::TownsState(*w.Open(w.Env)), state);
}

}  // namespace
}  // namespace vdb
