// The page manager: tiles and page sizes, storage identity and share rules, flush, undo and
// invalidate, encryption on the way to the file, failing writes, the cache limit, and a
// randomised run against a byte model.
#include "storage/VdbPageMan.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "../../support/TestSeed.h"
#include "StorageTestSupport.h"
#include "base/VdbErrorCodes.h"
#include "base/vuLittleEndian.h"
#include "storage/VdbPageManInternal.h"
#include "storage/vuLog.h"
#include "storage/vuMemoryFileSystem.h"
#include "storage/vuOSFileSystem.h"

namespace vdb {
namespace {

using test::TTempDir;
using Bytes = std::vector<std::uint8_t>;

// Records reads, writes and flushes, and fails the Nth write (1-based; 0: none).
class TRecordingFs : public TvuFileSystemWrapper {
 public:
  using TvuFileSystemWrapper::TvuFileSystemWrapper;
  // One recorded call: the file position and byte count it asked for. The defaulted equality lets
  // a test compare a whole list of calls against an expected vector in one assertion.
  struct TIo {
    std::int64_t Pos, Count;
    friend bool operator==(const TIo&, const TIo&) = default;
  };
  // Only calls that reach the wrapped file system are logged. A read failed by FailReads or a
  // write failed by FailWriteNo returns before its push_back, so it never appears here.
  std::vector<TIo> Reads, Writes;
  int FlushCalls = 0;
  // Compared against WriteCalls after the increment, so the value N fails the Nth write counted
  // since WriteCalls was last reset. The tests reset WriteCalls before each flush. Zero never
  // matches, because the counter is at least 1 once incremented.
  int FailWriteNo = 0;
  int WriteCalls = 0;
  // While set, every read fails and the file is left untouched.
  bool FailReads = false;

  std::int64_t FileRead(TvuFileHandle h, std::int64_t pos, void* data,
                        std::int64_t count) override {
    // A failing read reports oseDataCorrupt and zero bytes. A test can then check that the manager
    // passes this OS error through unchanged.
    if (FailReads) {
      SetLastError(oseDataCorrupt);
      return 0;
    }
    Reads.push_back({pos, count});
    return TvuFileSystemWrapper::FileRead(h, pos, data, count);
  }
  std::int64_t FileWrite(TvuFileHandle h, std::int64_t pos, const void* data,
                         std::int64_t count) override {
    // The counter also counts the write that fails. For example, with FailWriteNo 2 the first
    // write goes through, the second returns 0 with oseIoFailure, and a third goes through again.
    if (++WriteCalls == FailWriteNo) {
      SetLastError(oseIoFailure);
      return 0;
    }
    Writes.push_back({pos, count});
    return TvuFileSystemWrapper::FileWrite(h, pos, data, count);
  }
  // Counted so a test can see whether a flush asked the device to persist the data.
  bool FlushFile(TvuFileHandle h) override {
    ++FlushCalls;
    return TvuFileSystemWrapper::FlushFile(h);
  }
  int SizeCalls = 0;
  // Counted so a test can see whether a flush asked the file size.
  std::int64_t GetFileSize(TvuFileHandle h) override {
    ++SizeCalls;
    return TvuFileSystemWrapper::GetFileSize(h);
  }
  // Empties only the two call logs. FlushCalls, WriteCalls and SizeCalls keep counting until a
  // test resets them itself.
  void ClearLog() {
    Reads.clear();
    Writes.clear();
  }
};

// Adds a key to every byte: enough to tell enciphered from plain bytes.
class TAddCipher : public TVdbEncryption {
 public:
  // The key is added modulo 256. With key 7, byte 250 is stored as 1 and deciphered back to 250.
  explicit TAddCipher(std::uint8_t key) : FKey(key) {}
  // Each byte is changed on its own, so enciphering a whole file at once gives the same bytes as
  // enciphering it tile by tile. The tests rely on this when they build expected file contents.
  void EncryptBlock(std::uint8_t* d, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(d[i] + FKey);
  }
  void DecryptBlock(std::uint8_t* d, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(d[i] - FKey);
  }
  std::uint8_t FKey;
};
// Produces the same bytes as a TAddCipher with the same key and differs only in its type. This
// lets a test present a cipher whose bytes would pass while its kind differs.
class TOtherCipher : public TAddCipher {
 public:
  using TAddCipher::TAddCipher;
};

class TTestCryptor : public IvuCryptor {
 public:
  // When other is true, CreateEncryption hands out TOtherCipher instead of TAddCipher, with the
  // same key.
  TTestCryptor(std::uint8_t key, bool other = false) : FKey(key), FOther(other) {}
  std::unique_ptr<TVdbEncryption> CreateEncryption() const override {
    if (FOther) return std::make_unique<TOtherCipher>(FKey);
    return std::make_unique<TAddCipher>(FKey);
  }
  // Enciphers the bytes 0..63 with a fresh cipher of this cryptor and deciphers them with the
  // given one. The result is true only when every byte comes back. With keys 7 and 8, byte 0
  // becomes 7 and then 255, so the check fails.
  bool IsCorrectEncryption(TVdbEncryption& other) const override {
    Bytes a(64);
    for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(i);
    Bytes b = a;
    CreateEncryption()->EncryptBlock(b.data(), b.size());
    other.DecryptBlock(b.data(), b.size());
    return a == b;
  }
  std::uint8_t FKey;
  bool FOther;
};

// Where two byte strings part, for failure messages.
std::string FirstDifference(const Bytes& a, const Bytes& b) {
  // The index stops at the first unequal byte or at the shorter length. A 10-byte string equal to
  // the start of a 12-byte one reports "sizes 10/12, first difference at 10".
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return "sizes " + std::to_string(a.size()) + "/" + std::to_string(b.size()) +
         ", first difference at " + std::to_string(i);
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes b(size);
  // Gives deterministic, non-repeating bytes, so a misplaced tile or page shows up as a
  // difference. For seed 1 and i = 8 the byte is 1 + 248 + 1 = 250.
  for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31 + i / 7);
  return b;
}

void PutFile(TvuFileSystem& fs, std::u16string_view name, const Bytes& bytes) {
  const TvuFileHandle h = fs.CreateFile(name);
  // The ASSERTs return from this void helper only. The calling test keeps running, but the file
  // may then be missing or short.
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  ASSERT_EQ(fs.FileWrite(h, 0, bytes.data(), static_cast<std::int64_t>(bytes.size())),
            static_cast<std::int64_t>(bytes.size()));
  // The handle is closed so each test starts with no open file handles of its own. OpenHandleCount
  // then counts only the manager's handles.
  fs.CloseFile(h);
}

// Each test gets a fresh memory file system, a recording wrapper over it and a page manager. The
// 8192 given to the memory file system is the tile size the manager reads and writes in, as the
// logged calls below show.
class PageManager : public ::testing::Test {
 protected:
  // Each client is built on the recording wrapper, so its reads and writes are logged. Clients
  // opened on the same file with different handles stand for independent users of one storage.
  std::unique_ptr<TVdbClientStorage> Client(std::u16string name, std::int32_t pageSize,
                                            const IvuCryptor* cryptor = nullptr,
                                            std::int32_t clientHdl = 1) {
    auto c = std::make_unique<TVdbClientStorage>(FPm, cryptor, clientHdl, FFs);
    c->SetName(std::move(name));
    c->SetPageSize(pageSize);
    return c;
  }
  // Reads a whole page through the client rather than through a site, so the check does not depend
  // on what any site has loaded.
  Bytes PageBytes(TVdbClientStorage& c, std::int64_t pageNo) {
    Bytes b(static_cast<std::size_t>(c.GetPageSize()));
    c.ReadPage(pageNo, b.data());
    return b;
  }
  // Declared before FFs because FFs wraps it. Members are built in declaration order and destroyed
  // in reverse, so the manager goes first, then the wrapper, then the memory.
  TvuMemoryFileSystem FMem{8192};
  TRecordingFs FFs{FMem};
  TVdbPageManager FPm;
};

TEST_F(PageManager, PagesSmallerThanATileShareItAndFlushRewritesTheWholeTile) {
  // 16384 bytes in 4096-byte pages give 4 pages. Two pages fit in each 8192-byte tile.
  const Bytes original = Pattern(16384, 1);
  PutFile(FMem, u"t.vdbt", original);
  auto c = Client(u"t.vdbt", 4096);
  c->Open(false, false);
  EXPECT_EQ(c->GetPageCount(), 4);
  auto site = c->CreatePageSite();
  FFs.ClearLog();
  site->LoadPage(0);
  site->LoadPage(1);
  EXPECT_EQ(FFs.Reads, (std::vector<TRecordingFs::TIo>{{0, 8192}})) << "pages 0 and 1 share tile 0";
  EXPECT_EQ(FPm.CachedBufferCount(), 1u);
  // Page 1 begins at file offset 4096. The little-endian value lands there as 44 33 22 11, which
  // is the expected file content further down.
  site->WriteInt32(0, 0x11223344);
  c->Flush();
  // Only page 1 changed, but its whole tile, pages 0 and 1, goes out in a single write.
  EXPECT_EQ(FFs.Writes, (std::vector<TRecordingFs::TIo>{{0, 8192}}));
  Bytes expected = original;
  expected[4096] = 0x44, expected[4097] = 0x33, expected[4098] = 0x22, expected[4099] = 0x11;
  EXPECT_EQ(FMem.Contents(u"t.vdbt"), expected);
}

TEST_F(PageManager, APageLargerThanATileIsOneBufferReadAndWrittenAtOnce) {
  // Four 8192-byte tiles in 16384-byte pages give 2 pages. Each page spans two tiles.
  const Bytes original = Pattern(4 * 8192, 2);
  PutFile(FMem, u"i.vdbi", original);
  auto c = Client(u"i.vdbi", 16384);
  c->Open(false, false);
  EXPECT_EQ(c->GetPageCount(), 2);
  auto site = c->CreatePageSite();
  FFs.ClearLog();
  // Page 1 covers bytes 16384..32767, which the manager reads in one call.
  site->LoadPage(1);
  EXPECT_EQ(FFs.Reads, (std::vector<TRecordingFs::TIo>{{16384, 16384}})) << "tiles 2 and 3";
  EXPECT_EQ(Bytes(site->GetMemory(), site->GetMemory() + 16384),
            Bytes(original.begin() + 16384, original.end()));
  // Offset 16383 is the last byte of page 1 and so the last byte of the file, index 32767.
  site->WriteInt8(16383, 7);
  c->Flush();
  EXPECT_EQ(FFs.Writes, (std::vector<TRecordingFs::TIo>{{16384, 16384}}));
  EXPECT_EQ(FMem.Contents(u"i.vdbi")[32767], 7);
}

// A site that tracks content stamps sees the same stamp only while the page keeps its bytes:
// a write through another client's site, a direct write, a reread after Invalidate and an
// Undo give the page a new one; a write to the neighbour sharing its tile does not.
TEST_F(PageManager, ContentStampsChangeWithEveryChangeOfThePagesBytes) {
  PutFile(FMem, u"s.vdbt", Pattern(16384, 3));
  auto c = Client(u"s.vdbt", 4096);
  c->Open(false, false);
  auto other = Client(u"s.vdbt", 4096, nullptr, 2);
  other->Open(false, false);
  auto site = c->CreatePageSite();
  auto writer = other->CreatePageSite();
  // Stays untracked throughout, to show that stamps are off unless a site asks for them.
  auto untracked = c->CreatePageSite();
  untracked->LoadPage(1);
  EXPECT_EQ(untracked->ContentStamp(), 0u) << "a site that does not track stamps has none";
  // Tracking is switched on before the first load, so page 1 gets a stamp as soon as it is loaded.
  site->TrackContentStamps();
  site->LoadPage(1);
  const std::uint64_t first = site->ContentStamp();
  EXPECT_NE(first, 0u);
  site->LoadPage(2);
  site->LoadPage(1);
  EXPECT_EQ(site->ContentStamp(), first) << "nothing changed";
  // The writer is a second client, handle 2, on the same storage. Its write to page 0 changes tile
  // 0, which page 1 shares.
  writer->LoadPage(0);
  writer->WriteInt32(0, 1);
  site->LoadPage(1);
  EXPECT_EQ(site->ContentStamp(), first) << "page 0 shares the tile, page 1 kept its bytes";
  writer->LoadPage(1);
  writer->WriteInt32(8, 2);
  site->LoadPage(1);
  const std::uint64_t written = site->ContentStamp();
  EXPECT_NE(written, first) << "another client wrote the page";
  std::uint8_t byte = 9;
  // File offset 4196 lies inside page 1, so this direct write changes the page without any site.
  other->WriteDirect(4096 + 100, &byte, 1);
  site->LoadPage(1);
  const std::uint64_t direct = site->ContentStamp();
  EXPECT_NE(direct, written) << "a direct write";
  site->WriteInt8(5, 4);
  EXPECT_NE(site->ContentStamp(), direct) << "the site's own write";
  const std::uint64_t own = site->ContentStamp();
  c->Undo();
  site->LoadPage(1);
  EXPECT_NE(site->ContentStamp(), own) << "undone: reread from the file";
  const std::uint64_t undone = site->ContentStamp();
  c->Invalidate();
  site->LoadPage(1);
  EXPECT_NE(site->ContentStamp(), undone) << "invalidated: reread from the file";
  const std::uint64_t reread = site->ContentStamp();
  // Zeroes page 1 in place. This also changes the bytes, so the stamp must move again.
  site->InitPage(1);
  EXPECT_NE(site->ContentStamp(), reread) << "zeroed";
}

TEST_F(PageManager, LoadingAPageOutsideThePageCountFails) {
  PutFile(FMem, u"t.vdbt", Pattern(8192, 3));
  auto c = Client(u"t.vdbt", 4096);
  // The first Open argument opens the storage read-only, as the rejected write at the end shows.
  c->Open(true, false);
  auto site = c->CreatePageSite();
  // The 8192-byte file has pages 0 and 1. Page 2 is just past the end, -1 is negative and 1000 is
  // far beyond. Each must fail with the page number in the operation text.
  for (std::int64_t pageNo : {std::int64_t{2}, std::int64_t{-1}, std::int64_t{1000}}) {
    try {
      site->LoadPage(pageNo);
      ADD_FAILURE() << "page " << pageNo << " loaded";
    } catch (const EVdbPageManager& e) {
      EXPECT_EQ(e.Reason(), u"Page no is invalid");
      EXPECT_EQ(e.Operation(),
                u"Loading page " + VdbUtf8ToUtf16(std::to_string(pageNo)) + u" of storage \"t.vdbt\"");
    }
  }
  EXPECT_NO_THROW(site->LoadPage(1));
  EXPECT_THROW(site->WriteInt8(0, 1), EVdbPageManager) << "read-only";
}

TEST_F(PageManager, OpeningTheSameFileTwice) {
  PutFile(FMem, u"t.vdbt", Pattern(8192, 4));
  // Creates /sub so that "/sub/../t.vdbt" resolves to the same file by another path.
  FMem.ForcePath(u"/sub");
  struct Case {
    const char* Name;
    bool FirstExclusive, SecondExclusive;
    const char16_t* SecondName;  // another name of the same file
    bool Opens;
  };
  const Case cases[] = {
      {"shared twice", false, false, u"t.vdbt", true},
      {"shared twice by another name", false, false, u"/sub/../t.vdbt", true},
      {"exclusive then shared", true, false, u"t.vdbt", false},
      {"shared then exclusive", false, true, u"./t.vdbt", false},
      {"exclusive twice", true, true, u"t.vdbt", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Both clients go out of scope at the end of each case. The storage is closed again before the
    // next case opens it, which the final counts confirm.
    auto a = Client(u"t.vdbt", 4096);
    a->Open(false, c.FirstExclusive);
    auto b = Client(c.SecondName, 4096);
    if (c.Opens) {
      b->Open(false, c.SecondExclusive);
      // A second shared open joins the existing storage: one handle, a reference count of 2, one
      // open storage.
      EXPECT_EQ(b->StorageHandle(), a->StorageHandle());
      EXPECT_EQ(a->StorageRefCount(), 2);
      EXPECT_EQ(FPm.OpenStorageCount(), 1u);
    } else {
      try {
        b->Open(false, c.SecondExclusive);
        ADD_FAILURE() << "opened";
      } catch (const EVdbPMStorageAccessDenied& e) {
        EXPECT_EQ(e.Message(), u"Cannot open storage \"" + std::u16string(c.SecondName) +
                                   u"\": May not be opened twice if one is exclusive");
      }
      // The refused open must not leave a reference behind.
      EXPECT_EQ(a->StorageRefCount(), 1);
    }
  }
  // With every client destroyed, no storage stays open and no file handle is left.
  EXPECT_EQ(FPm.OpenStorageCount(), 0u);
  EXPECT_EQ(FMem.OpenHandleCount(), 0u);
}

TEST_F(PageManager, AMissingFileIsStorageNotFound) {
  auto c = Client(u"none.vdbt", 4096);
  try {
    c->Open(false, false);
    ADD_FAILURE();
  } catch (const EVdbPMStorageNotFound& e) {
    EXPECT_EQ(e.Message(), u"Storage \"none.vdbt\" not found");
    // Converted to an engine error, a missing storage becomes errCannotOpenFile.
    EXPECT_EQ(e.ToEngineError(u"none.vdbt").Code(), errCannotOpenFile);
  }
}

TEST_F(PageManager, FlushWritesExactlyTheModifiedTiles) {
  // Eight 8192-byte tiles hold 16 pages of 4096. Page 3 is in tile 1, and pages 10 and 11 are both
  // in tile 5.
  PutFile(FMem, u"t.vdbt", Pattern(8 * 8192, 5));
  auto c = Client(u"t.vdbt", 4096);
  c->Open(false, false);
  auto site = c->CreatePageSite();
  for (std::int64_t p = 0; p < 16; ++p) site->LoadPage(p);  // everything cached
  site->LoadPage(3);
  site->WriteInt16(10, 1);   // tile 1
  site->LoadPage(11);
  site->WriteInt16(10, 2);   // tile 5
  site->LoadPage(10);
  site->WriteInt16(20, 3);   // tile 5 again
  FFs.ClearLog();
  c->Flush();
  // Tiles 1 and 5 are not neighbours, so each is written separately, once. Two writes to tile 5
  // still give one write.
  EXPECT_EQ(FFs.Writes, (std::vector<TRecordingFs::TIo>{{8192, 8192}, {5 * 8192, 8192}}));
  EXPECT_EQ(c->ModifiedBufferCount(), 0u);
  FFs.ClearLog();
  c->Flush();
  EXPECT_TRUE(FFs.Writes.empty()) << "clean tiles are not written again";
  EXPECT_EQ(FFs.FlushCalls, 0) << "no deep flush asked for";
  // The site still holds page 10, so this write modifies tile 5 again and the deep flush has
  // something to write.
  site->WriteInt16(0, 4);
  c->SetDeepFlush(true);
  c->Flush();
  EXPECT_EQ(FFs.FlushCalls, 1) << "deep flush forces the data to the device";
}

TEST_F(PageManager, AFlushAsksTheFileSizeOnlyWhenTheFileMayDifferFromTheStorage) {
  // Four tiles with an 8192-byte page size give four pages, one tile each.
  PutFile(FMem, u"t.vdbt", Pattern(4 * 8192, 6));
  auto c = Client(u"t.vdbt", 8192);
  c->Open(false, false);
  auto site = c->CreatePageSite();
  site->LoadPage(1);
  FFs.ClearLog();
  FFs.SizeCalls = 0;
  c->Flush();
  EXPECT_EQ(FFs.SizeCalls, 0) << "nothing modified, reserved or cut";
  EXPECT_TRUE(FFs.Writes.empty());
  // The site lets go of page 1 before the page count changes.
  site->UnloadPage();
  // A cut with no page modified still reaches the file at the next flush.
  c->SetPageCount(2);
  c->Flush();
  const Bytes original = Pattern(4 * 8192, 6);
  EXPECT_EQ(FMem.Contents(u"t.vdbt"), Bytes(original.begin(), original.begin() + 2 * 8192));
  FFs.SizeCalls = 0;
  c->Flush();
  EXPECT_EQ(FFs.SizeCalls, 0) << "the cut was carried out";
  // Cut and grown back before a flush: the tiles read as zeros, in the file as well.
  c->SetPageCount(1);
  c->SetPageCount(2);
  FFs.ClearLog();
  c->Flush();
  Bytes expected = original;
  expected.resize(2 * 8192);
  std::fill(expected.begin() + 8192, expected.end(), 0);
  EXPECT_EQ(FMem.Contents(u"t.vdbt"), expected) << FirstDifference(FMem.Contents(u"t.vdbt"), expected);
  // A modified page: the size is asked as before.
  site->LoadPage(0);
  site->WriteInt16(0, 7);
  FFs.SizeCalls = 0;
  c->Flush();
  EXPECT_EQ(FFs.SizeCalls, 1);
}

TEST_F(PageManager, NeighbouringModifiedTilesGoOutInOneWrite) {
  // One key serves both runs. In the plain run no cryptor is passed and the key is unused.
  const TTestCryptor key(5);
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    FMem.Clear();
    Bytes model = Pattern(8 * 8192, 9);
    Bytes stored = model;
    if (enciphered) TAddCipher(5).EncryptBlock(stored.data(), stored.size());
    PutFile(FMem, u"t.vdbt", stored);
    auto c = Client(u"t.vdbt", 4096, enciphered ? &key : nullptr);
    c->Open(false, false);
    auto site = c->CreatePageSite();
    // With 4096-byte pages in 8192-byte tiles, these pages fall in tiles 1, 2, 3, 6 and 7. That
    // makes two runs of adjacent modified tiles.
    for (std::int64_t p : {3, 4, 7, 12, 15}) {  // tiles 1, 2, 3 and 6, 7
      site->LoadPage(p);
      site->WriteInt32(16, static_cast<std::int32_t>(2000 + p));
      // Mirrors the page write in the model. WriteInt32 stores little-endian, as the first test's
      // expected bytes show.
      vuPutU32(model.data() + p * 4096 + 16, static_cast<std::uint32_t>(2000 + p));
    }
    FFs.ClearLog();
    c->Flush();
    // Each run goes out as one write: tiles 1-3 at offset 8192 for 3 tiles, and tiles 6-7 at
    // offset 49152 for 2 tiles.
    EXPECT_EQ(FFs.Writes, (std::vector<TRecordingFs::TIo>{{8192, 3 * 8192}, {6 * 8192, 2 * 8192}}));
    EXPECT_EQ(c->ModifiedBufferCount(), 0u);
    Bytes expect = model;
    if (enciphered) TAddCipher(5).EncryptBlock(expect.data(), expect.size());
    EXPECT_EQ(FMem.Contents(u"t.vdbt"), expect);
    // Every page, changed or not, must still read as plain bytes after the enciphered flush.
    for (std::int64_t p = 0; p < 16; ++p) {
      EXPECT_EQ(PageBytes(*c, p), Bytes(model.begin() + p * 4096, model.begin() + (p + 1) * 4096)) << "page " << p;
    }
  }
}

// Random pages changed, added and cut, with and without a cipher and with a failing write now
// and then: after each flush that succeeds the file holds exactly what the pages hold, and
// after each that fails the cache still does.
TEST_F(PageManager, RandomChangesFlushToExactlyTheCachedPages) {
  const std::uint32_t seed = vidora_test::Seed("RandomChangesFlushToExactlyTheCachedPages");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  const TTestCryptor key(7);
  // Odd rounds use the cipher, and every third round uses 16384-byte pages that span two tiles.
  // The file starts at 2 to 7 units of 16384 bytes.
  for (int round = 0; round < 24; ++round) {
    const bool enciphered = round % 2 == 1;
    const std::int32_t pageSize = round % 3 == 0 ? 16384 : 4096;
    SCOPED_TRACE("round " + std::to_string(round));
    FMem.Clear();
    Bytes model = Pattern(static_cast<std::size_t>(2 + rng() % 6) * 16384, static_cast<std::uint8_t>(round));
    Bytes stored = model;
    if (enciphered) TAddCipher(7).EncryptBlock(stored.data(), stored.size());
    PutFile(FMem, u"t.vdbt", stored);
    auto c = Client(u"t.vdbt", pageSize, enciphered ? &key : nullptr);
    c->Open(false, false);
    auto site = c->CreatePageSite();
    for (int step = 0; step < 6; ++step) {
      const std::int64_t pages = c->GetPageCount();
      if (rng() % 4 == 0) {
        // Grow by a few pages (zeros) or cut some off.
        const std::int64_t count = rng() % 2 == 0 ? pages + 1 + rng() % 5 : std::max<std::int64_t>(1, pages - 1 - rng() % 3);
        c->SetPageCount(count);
        // The count is rounded up to whole tiles.
        model.resize(static_cast<std::size_t>(c->GetPageCount() * pageSize), 0);
      }
      for (int k = 0, n = 1 + static_cast<int>(rng() % 12); k < n; ++k) {
        const std::int64_t p = static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(c->GetPageCount()));
        // A multiple of 4 below the page size, so the 4-byte value always fits inside the page.
        const std::int32_t off = static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(pageSize / 4)) * 4;
        const auto value = static_cast<std::int32_t>(rng());
        site->LoadPage(p);
        site->WriteInt32(off, value);
        vuPutU32(model.data() + p * pageSize + off, static_cast<std::uint32_t>(value));
      }
      FFs.WriteCalls = 0;
      // Roughly one flush in three fails at its 1st, 2nd or 3rd write. If the flush makes fewer
      // writes than that, nothing fails and it succeeds.
      FFs.FailWriteNo = rng() % 3 == 0 ? 1 + static_cast<int>(rng() % 3) : 0;
      bool failed = false;
      try {
        c->Flush();
      } catch (const EVdbPageManager&) {
        failed = true;
      }
      FFs.FailWriteNo = 0;
      // Checked even after a failed flush: the cache must still hold every change, and what the
      // file holds at that point is not checked.
      for (std::int64_t p = 0; p < c->GetPageCount(); ++p) {
        ASSERT_EQ(PageBytes(*c, p), Bytes(model.begin() + p * pageSize, model.begin() + (p + 1) * pageSize))
            << "page " << p << (failed ? " after a failed flush" : "");
      }
      // A repeated flush without a failing write must bring the file up to the model.
      if (failed) c->Flush();
      Bytes expect = model;
      if (enciphered) TAddCipher(7).EncryptBlock(expect.data(), expect.size());
      ASSERT_EQ(FMem.Contents(u"t.vdbt"), expect) << "step " << step;
    }
  }
}

TEST_F(PageManager, UndoRestoresTheFile) {
  // Two tiles hold pages 0-3.
  const Bytes original = Pattern(2 * 8192, 6);
  PutFile(FMem, u"t.vdbt", original);
  auto c = Client(u"t.vdbt", 4096);
  c->Open(false, false);
  auto site = c->CreatePageSite();
  site->LoadPage(1);
  site->WriteInt32(100, -1);
  // Page 6 lies in tile 3, so the storage grows to 4 tiles, 8 pages, and tile 2 reads as zeros.
  site->InitPage(6);  // grows to 4 tiles
  site->WriteInt32(0, 42);
  EXPECT_EQ(c->GetPageCount(), 8);
  // Nothing was flushed, so undo drops both the page change and the growth. The count returns to 4
  // and the file stays untouched.
  c->Undo();
  EXPECT_EQ(c->GetPageCount(), 4);
  for (std::int64_t p = 0; p < 4; ++p) {
    EXPECT_EQ(PageBytes(*c, p), Bytes(original.begin() + p * 4096, original.begin() + (p + 1) * 4096));
  }
  EXPECT_EQ(FMem.Contents(u"t.vdbt"), original);
  EXPECT_EQ(site->PageNo(), 6) << "the site keeps its (now stale) page until it loads another";
  // Page 6 is now beyond the count, so loading it fails.
  EXPECT_THROW(site->LoadPage(6), EVdbPageManager);
}

TEST_F(PageManager, InitPageKeepsTheNeighboursInItsTile) {
  const Bytes original = Pattern(8192, 7);
  PutFile(FMem, u"t.vdbt", original);
  auto c = Client(u"t.vdbt", 4096);
  c->Open(false, false);
  auto site = c->CreatePageSite();
  // Only page 1 is zeroed, yet the flush writes its whole tile. Page 0's original bytes must still
  // reach the file.
  site->InitPage(1);  // page 0 shares the tile and is not cached
  EXPECT_EQ(site->ReadInt32(0), 0);
  c->Flush();
  Bytes expected = original;
  std::fill(expected.begin() + 4096, expected.end(), 0);
  EXPECT_EQ(FMem.Contents(u"t.vdbt"), expected);
}

TEST_F(PageManager, InvalidateShowsWhatAnotherProcessWrote) {
  PutFile(FMem, u"t.vdbt", Pattern(8192, 8));
  // A second manager on the same files stands for another process.
  TVdbPageManager otherProcess;
  // Uses FMem directly, so this client's reads and writes are not logged. Its own manager gives it
  // a separate cache.
  TVdbClientStorage other(otherProcess, nullptr, 1, FMem);
  other.SetName(u"t.vdbt");
  other.SetPageSize(4096);
  other.Open(false, false);
  auto c = Client(u"t.vdbt", 4096);
  c->Open(false, false);
  auto site = c->CreatePageSite();
  site->LoadPage(0);
  const std::int32_t before = site->ReadInt32(0);
  auto otherSite = other.CreatePageSite();
  otherSite->LoadPage(0);
  otherSite->WriteInt32(0, before + 1);
  // Page 2 is in tile 1, so the other process grows the file to 4 pages. After Invalidate this
  // client must see that count too.
  otherSite->InitPage(2);
  other.Flush();
  EXPECT_EQ(site->ReadInt32(0), before) << "the cache does not know yet";
  c->Invalidate();
  EXPECT_EQ(site->ReadInt32(0), before) << "the site's memory stays valid until it reloads";
  site->LoadPage(0);
  EXPECT_EQ(site->ReadInt32(0), before + 1) << "a stale page is reread on its next load";
  EXPECT_EQ(c->GetPageCount(), 4);
}

TEST_F(PageManager, NamesThatDifferOnlyInCaseAreTwoFilesWithTwoCaches) {
  TTempDir dir;
  // A real file system in a temporary directory, so names that differ only in case and a hard link
  // are real files.
  TvuOSFileSystem os(dir.Path16());
  PutFile(os, u"Irsz.vdbt", Pattern(8192, 9));
  PutFile(os, u"IRSZ.vdbt", Pattern(8192, 10));
  // POSIX link returns 0 on success. Alias.vdbt then names the same file as Irsz.vdbt.
  ASSERT_EQ(::link((dir.Path() + "/Irsz.vdbt").c_str(), (dir.Path() + "/Alias.vdbt").c_str()), 0);
  TVdbClientStorage a(FPm, nullptr, 1, os), b(FPm, nullptr, 1, os), alias(FPm, nullptr, 1, os);
  a.SetName(u"Irsz.vdbt");
  b.SetName(u"IRSZ.vdbt");
  alias.SetName(u"Alias.vdbt");
  a.Open(false, false);
  b.Open(false, false);
  alias.Open(false, false);
  // Different files get different storages, while the alias shares one. Identity follows the file,
  // not the name.
  EXPECT_NE(a.StorageHandle(), b.StorageHandle());
  EXPECT_EQ(a.StorageHandle(), alias.StorageHandle()) << "a hard link is the same file";
  EXPECT_EQ(PageBytes(a, 0), Pattern(8192, 9));
  EXPECT_EQ(PageBytes(b, 0), Pattern(8192, 10));
  auto site = b.CreatePageSite();
  site->LoadPage(0);
  site->WriteInt8(0, 99);
  b.Flush();
  // The write to IRSZ.vdbt went through its own storage and cache, so Irsz.vdbt keeps its bytes.
  EXPECT_EQ(PageBytes(a, 0), Pattern(8192, 9));
}

TEST_F(PageManager, EncipheredTilesAreCipheredOnlyOnTheWayToTheFile) {
  const TTestCryptor key(7), wrongKey(8), otherKind(7, true);
  Bytes plain = Pattern(8192, 11);
  Bytes stored = plain;
  // The file holds the enciphered bytes. The client must decipher them on read, and the test
  // compares against the plain pattern.
  TAddCipher(7).EncryptBlock(stored.data(), stored.size());
  PutFile(FMem, u"t.vdbi", stored);
  auto c = Client(u"t.vdbi", 4096, &key);
  c->Open(false, false);
  EXPECT_EQ(PageBytes(*c, 0), Bytes(plain.begin(), plain.begin() + 4096));
  auto site = c->CreatePageSite();
  site->LoadPage(1);
  site->WriteInt8(0, 1);
  // Keeps the plain model in step with the byte written at offset 0 of page 1.
  plain[4096] = 1;
  c->Flush();
  Bytes expectStored = plain;
  TAddCipher(7).EncryptBlock(expectStored.data(), expectStored.size());
  EXPECT_EQ(FMem.Contents(u"t.vdbi"), expectStored);
  EXPECT_EQ(site->ReadInt8(0), 1) << "the cached tile stays plain";
  EXPECT_EQ(site->ReadInt8(1), static_cast<std::int8_t>(plain[4097]));

  // A different key, a cipher of another type with the right key, and no cryptor at all must each
  // be refused. The storage is already open with the right key.
  for (const IvuCryptor* wrong : {static_cast<const IvuCryptor*>(&wrongKey),
                                  static_cast<const IvuCryptor*>(&otherKind), 
                                  static_cast<const IvuCryptor*>(nullptr)}) {
    auto second = Client(u"t.vdbi", 4096, wrong);
    try {
      second->Open(false, false);
      ADD_FAILURE() << "opened with another cipher";
    } catch (const EVdbPageManager& e) {
      EXPECT_EQ(e.Reason(), u"Wrong encryption");
    }
  }
  // The same key may join the open storage; here it opens read-only.
  auto same = Client(u"t.vdbi", 4096, &key);
  EXPECT_NO_THROW(same->Open(true, false));
}

// One thread keeps changing the first bytes of a page and flushing an enciphered storage;
// another reads the rest of the same tile meanwhile and must only ever see plain bytes.
TEST_F(PageManager, FlushNeverShowsEncipheredBytesToOtherThreads) {
  const TTestCryptor key(9);
  // Pages 0 and 1 share one 8192-byte tile, so writer and reader work on the same cached tile.
  PutFile(FMem, u"t.vdbi", Bytes(8192, 0));
  auto writer = Client(u"t.vdbi", 4096, &key, 1);
  auto reader = Client(u"t.vdbi", 4096, &key, 2);
  writer->Open(false, false);
  reader->Open(true, false);
  auto w = writer->CreatePageSite();
  auto r = reader->CreatePageSite();
  w->InitPage(0);
  const Bytes plain = Pattern(4000, 19);
  // The plain bytes fill offsets 96..4095 of page 0, which the writer's loop never touches. The
  // reader therefore expects the same bytes on every read.
  w->Write(96, plain.data(), static_cast<std::int32_t>(plain.size()));
  writer->Flush();
  r->LoadPage(0);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread readerThread([&] {
    Bytes seen(plain.size());
    while (!stop.load()) {
      r->Read(96, seen.data(), static_cast<std::int32_t>(seen.size()));
      // If a flush enciphered the shared tile in place, a read made during it would differ from
      // the plain bytes and be counted here.
      if (seen != plain) ++bad;
    }
  });
  for (int i = 0; i < 300; ++i) {
    // Each iteration modifies bytes 0..3 again, so every flush has a modified tile to write.
    w->WriteInt32(0, i);
    writer->Flush();
  }
  stop = true;
  readerThread.join();
  EXPECT_EQ(bad.load(), 0);
}

TEST_F(PageManager, ThePageCountIsReadWhileAnotherThreadGrowsAndCutsTheFile) {
  // The count is read without the manager lock: a client on another thread sees the counts
  // the storage goes through, in whole tiles, and never one it did not have.
  PutFile(FMem, u"t.vdbt", Bytes(8192, 0));
  // Both clients share the storage. The grower changes the count while the counter only reads it.
  auto grower = Client(u"t.vdbt", 4096, nullptr, 1);
  auto counter = Client(u"t.vdbt", 4096, nullptr, 2);
  grower->Open(false, false);
  counter->Open(false, false);
  constexpr std::int64_t kPages = 240;
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::atomic<std::int64_t> reads{0};
  std::thread countingThread([&] {
    while (!stop.load()) {
      const std::int64_t n = counter->GetPageCount();
      // The count moves in whole 8192-byte tiles of two 4096-byte pages. Any odd value, or one
      // outside 2..240, would be a count the storage never had.
      if (n < 2 || n > kPages || n % 2 != 0) ++bad;
      ++reads;
    }
  });
  auto site = grower->CreatePageSite();
  for (int round = 0; round < 3; ++round) {
    for (std::int64_t p = 2; p < kPages; ++p) {
      // InitPage past the end grows the storage. The other client must see at least p + 1 pages at
      // once.
      site->InitPage(p);
      site->WriteInt32(0, static_cast<std::int32_t>(p));
      EXPECT_GE(counter->GetPageCount(), p + 1);
    }
    // The site lets go of its page before the storage is cut back to one tile.
    site->UnloadPage();
    grower->SetPageCount(2);
    EXPECT_EQ(counter->GetPageCount(), 2);
  }
  stop = true;
  countingThread.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  // Nothing was flushed and the file still holds one tile. Undo leaves the count at 2.
  grower->Undo();
  EXPECT_EQ(counter->GetPageCount(), 2);
}

// Fail the 1st, 2nd, ... write of a flush: each failure names the write error and leaves
// the cache plain and consistent, and a repeated flush completes the file.
TEST_F(PageManager, AFailingWriteLeavesTheCacheConsistent) {
  const TTestCryptor key(3);
  for (int failAt = 1; failAt <= 4; ++failAt) {
    SCOPED_TRACE("failing write " + std::to_string(failAt));
    FMem.Clear();
    // Four 8192-byte tiles, 8 pages, all stored enciphered.
    Bytes model = Pattern(4 * 8192, 12);
    Bytes stored = model;
    TAddCipher(3).EncryptBlock(stored.data(), stored.size());
    PutFile(FMem, u"t.vdbt", stored);
    auto c = Client(u"t.vdbt", 4096, &key);
    c->Open(false, false);
    auto site = c->CreatePageSite();
    // Pages 0, 3, 6 and 7 lie in tiles 0, 1, 3 and 3. Three tiles are modified, and tiles 0 and 1
    // are adjacent.
    for (std::int64_t p : {0, 3, 6, 7}) {
      site->LoadPage(p);
      site->WriteInt32(8, static_cast<std::int32_t>(1000 + p));
      vuPutU32(model.data() + p * 4096 + 8, static_cast<std::uint32_t>(1000 + p));
    }
    FFs.WriteCalls = 0;
    FFs.FailWriteNo = failAt;
    bool failed = false;
    try {
      c->Flush();
    } catch (const EVdbPageManager& e) {
      failed = true;
      EXPECT_EQ(e.Message(), u"Saving tile: Cannot write tile to storage");
      EXPECT_EQ(e.OSError(), oseIoFailure);
      // The same failure seen as an engine error names the file and carries errFileWrite.
      const EVdbEngine engine = e.ToEngineError(u"t.vdbt");
      EXPECT_EQ(engine.Code(), errFileWrite);
      EXPECT_EQ(engine.Message(), u"Error while writing to file \"t.vdbt\"");
    }
    EXPECT_EQ(failed, failAt <= 2) << "three modified tiles, two writes: tiles 0 and 1 are neighbours";
    if (failed) {
      // Failing the first write leaves all three tiles modified. Failing the second means tiles 0
      // and 1 were already written, so only tile 3 is left.
      EXPECT_EQ(c->ModifiedBufferCount(), failAt == 1 ? 3u : 1u) << "the tiles of a written run are clean";
    }
    // Every page, including those whose write failed, must read as the plain model.
    for (std::int64_t p = 0; p < 8; ++p) {
      EXPECT_EQ(PageBytes(*c, p), Bytes(model.begin() + p * 4096, model.begin() + (p + 1) * 4096))
          << "page " << p;
    }
    FFs.FailWriteNo = 0;
    // With failures off, the repeat flush writes what is left, and the whole file matches the
    // enciphered model.
    c->Flush();
    Bytes expect = model;
    TAddCipher(3).EncryptBlock(expect.data(), expect.size());
    EXPECT_EQ(FMem.Contents(u"t.vdbt"), expect);
  }
}

TEST_F(PageManager, AFailingReadCachesNothingAndNamesTheReadError) {
  PutFile(FMem, u"t.vdbt", Pattern(2 * 8192, 18));
  auto c = Client(u"t.vdbt", 4096);
  c->Open(false, false);
  auto site = c->CreatePageSite();
  // Caches tile 0. Page 2 is in tile 1, which is not cached, so loading it must read.
  site->LoadPage(0);
  FFs.FailReads = true;
  try {
    site->LoadPage(2);
    ADD_FAILURE();
  } catch (const EVdbPageManager& e) {
    EXPECT_EQ(e.Message(), u"Loading tile: Cannot read tile from storage");
    // The read error code is passed through unchanged rather than replaced by a generic I/O error.
    EXPECT_EQ(e.OSError(), oseDataCorrupt) << "\"the bytes are wrong\" is kept apart";
    EXPECT_EQ(e.ToEngineError(u"t.vdbt").Code(), errFileRead);
  }
  EXPECT_EQ(site->PageNo(), 0) << "the site still shows its page";
  // The failed read left no buffer for tile 1; only tile 0 is cached.
  EXPECT_EQ(FPm.CachedBufferCount(), 1u);
  FFs.FailReads = false;
  site->LoadPage(2);
  const Bytes original = Pattern(2 * 8192, 18);
  // Page 2 is bytes 8192..12287 of the file.
  EXPECT_EQ(PageBytes(*c, 2), Bytes(original.begin() + 8192, original.begin() + 3 * 4096));
}

TEST_F(PageManager, TheCacheLimitGivesBackCleanTilesButNeverModifiedOnes) {
  // Sets the memory file system's unit to 256 bytes, so tiles are 256 bytes and each 256-byte page
  // is one tile.
  FMem.SetPageSize(256);
  PutFile(FMem, u"t.vdbt", Pattern(256 * 64, 13));
  // The 4 KB budget holds 16 tiles of 256 bytes, while the file has 64.
  FPm.RegisterClient(1, 4);  // 4 KB: 16 tiles
  auto c = Client(u"t.vdbt", 256);
  c->Open(false, false);
  auto site = c->CreatePageSite();
  for (std::int64_t p = 0; p < 64; ++p) site->LoadPage(p);
  // After loading all 64 pages, clean tiles have been given back and the cache is within its
  // limit.
  EXPECT_LE(FPm.CacheSize(), FPm.CacheLimit());
  EXPECT_LT(FPm.CachedBufferCount(), 64u);
  for (std::int64_t p = 0; p < 32; ++p) {
    site->LoadPage(p);
    site->WriteInt8(0, 1);
  }
  // 32 modified tiles are twice the budget of 16, yet none is dropped before the flush.
  EXPECT_EQ(c->ModifiedBufferCount(), 32u) << "modified tiles stay, over the limit";
  c->Flush();
  for (std::int64_t p = 0; p < 64; ++p) {
    // Pages 0-31 got 1 at offset 0. The others keep their pattern byte at p * 256.
    EXPECT_EQ(PageBytes(*c, p)[0], p < 32 ? 1 : Pattern(256 * 64, 13)[p * 256]);
  }
  c->Close();
  // With the only budget removed, the limit becomes 0 and the cache frees every idle buffer.
  FPm.UnregisterClient(1, 4);
  EXPECT_EQ(FPm.CacheLimit(), 0);
  EXPECT_EQ(FPm.CacheSize(), 0) << "no budget left: idle memory is freed";
}

TEST_F(PageManager, ClosingTheLastClientClosesTheFile) {
  PutFile(FMem, u"t.vdbt", Pattern(8192, 14));
  auto a = Client(u"t.vdbt", 4096);
  // A sibling is made before either client opens. Both then open the same storage, the sibling
  // read-only.
  auto b = a->CreateSibling();
  a->Open(false, false);
  b->Open(true, false);
  auto site = b->CreatePageSite();
  site->LoadPage(1);
  a->Close();
  // Closing one of two clients leaves the storage and its single file handle open, so b's site
  // keeps working.
  EXPECT_EQ(FMem.OpenHandleCount(), 1u);
  EXPECT_NO_THROW(site->LoadPage(0));
  b->Close();
  // Closing the last client unloads its sites and closes the file. A later load must fail.
  EXPECT_FALSE(site->IsLoaded());
  EXPECT_EQ(FMem.OpenHandleCount(), 0u);
  EXPECT_THROW(site->LoadPage(0), EVdbPageManager);
}

TEST_F(PageManager, AWriterJoiningAReadOnlyStorageCanFlush) {
  PutFile(FMem, u"t.vdbt", Pattern(8192, 20));
  auto reader = Client(u"t.vdbt", 4096);
  reader->Open(true, false);
  auto writer = reader->CreateSibling();
  // A writable client joins a storage first opened read-only and shares its handle.
  writer->Open(false, false);
  EXPECT_EQ(writer->StorageHandle(), reader->StorageHandle());
  auto site = writer->CreatePageSite();
  site->LoadPage(0);
  site->WriteInt8(0, 5);
  EXPECT_NO_THROW(writer->Flush());
  EXPECT_EQ(FMem.Contents(u"t.vdbt")[0], 5);
  auto readSite = reader->CreatePageSite();
  readSite->LoadPage(0);
  EXPECT_EQ(readSite->ReadInt8(0), 5);
  EXPECT_THROW(readSite->WriteInt8(0, 6), EVdbPageManager) << "the reader stays read-only";
  // Reader and writer still share one file handle.
  EXPECT_EQ(FMem.OpenHandleCount(), 1u);
}

TEST_F(PageManager, NewStorageCreatesAnEmptyFileAndRefusesAnOpenOne) {
  auto c = Client(u"new.vdbb", 1024);
  // Creates an empty storage with no pages.
  c->NewStorage(false);
  EXPECT_EQ(c->GetPageCount(), 0);
  auto site = c->CreatePageSite();
  // Page 0 of 1024 bytes makes the storage one 8192-byte tile, which is the file size after the
  // flush.
  site->InitPage(0);
  site->WriteWPWideString(0, u"Győr");
  site->WriteWPAnsiString(100, "Pecs");
  c->Flush();
  EXPECT_EQ(FMem.Contents(u"new.vdbb").size(), 8192u);
  EXPECT_EQ(site->ReadWPWideString(0), u"Győr");
  EXPECT_EQ(site->ReadWPAnsiString(100), "Pecs");
  // A string at offset 1020 does not fit in the 1024-byte page, so the write is refused.
  EXPECT_THROW(site->WriteWPAnsiString(1020, "too long"), EVdbPageManager);
  auto again = Client(u"new.vdbb", 1024);
  // The file exists and is open, so creating it again is refused as access denied.
  EXPECT_THROW(again->NewStorage(false), EVdbPMStorageAccessDenied);
}

TEST_F(PageManager, DirectAccessIsConsistentWithTheCache) {
  PutFile(FMem, u"t.vdbt", Pattern(8192, 15));
  auto c = Client(u"t.vdbt", 4096);
  c->Open(false, false);
  auto site = c->CreatePageSite();
  site->LoadPage(0);
  site->WriteInt8(5, 9);
  std::uint8_t b = 0;
  // Reads the file bytes through the client, yet sees the unflushed cached change.
  c->ReadDirect(5, &b, 1);
  EXPECT_EQ(b, 9) << "reading directly sees the cached change";
  const std::uint8_t v = 77;
  c->WriteDirect(6, &v, 1);
  EXPECT_EQ(site->ReadInt8(6), 77) << "writing directly updates the cached copy";
  // The direct write reaches the file at once, with no flush.
  EXPECT_EQ(FMem.Contents(u"t.vdbt")[6], 77);
}

TEST_F(PageManager, TheLogRecordsOpenedStorages) {
  TTempDir dir;
  // The log writes to the real file system while the storage lives in memory.
  TvuOSFileSystem os;
  TvuLog log(os);
  log.SetFilePath(dir.File("Log.txt"));
  log.SetSeverityThreshold(3);
  FPm.SetLog(&log);
  PutFile(FMem, u"t.vdbt", Pattern(8192, 16));
  auto c = Client(u"t.vdbt", 4096);
  c->Open(false, false);
  c->Close();
  FPm.SetLog(nullptr);
  const std::u16string file = log.CurrentFile();
  // In an empty directory the first numbered log file is Log0001.txt.
  EXPECT_EQ(file, dir.File("Log0001.txt"));
  log.SetSeverityThreshold(-1);
  // Opened for reading with no share restriction.
  const TvuFileHandle h = os.OpenFile(file, fmOpenRead | fmShareDenyNone);
  std::string text(static_cast<std::size_t>(os.GetFileSize(h)), '\0');
  os.FileRead(h, 0, text.data(), static_cast<std::int64_t>(text.size()));
  os.CloseFile(h);
  // Each log line ends in CR LF.
  EXPECT_NE(text.find("Storage \"t.vdbt\" opened.\r\n"), std::string::npos) << text;
}

TEST(VuLog, RotatesOverAFixedNumberOfFiles) {
  TvuMemoryFileSystem fs;
  fs.ForcePath(u"/logs");
  TvuLog log(fs);
  log.SetFilePath(u"/logs/Log.txt");
  log.SetMaxFiles(3);
  // At about forty characters a line plus its prefix, two lines fill a 150-byte file.
  log.SetMaxFileSize(150);  // two lines per file
  log.SetSeverityThreshold(2);
  // Twenty lines at severity 1 against threshold 2 are all written. At two lines per file that
  // makes 10 files, of which only the last 3 remain.
  for (int i = 0; i < 20; ++i) log.Write(1, u"Test", u"a line of about forty characters.....");
  // Severity 3 is above threshold 2, so this line is skipped, not counted as dropped.
  log.Write(3, u"Test", u"above the threshold: not written");
  EXPECT_EQ(log.DroppedLines(), 0u);
  std::vector<std::u16string> names;
  TvuFindFileRec rec;
  for (bool ok = fs.FindFirstFile(u"/logs/*", 0, rec); ok; ok = fs.FindNextFile(rec)) {
    names.push_back(rec.Name);
  }
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(log.CurrentFile(), u"/logs/Log0010.txt");
  const Bytes last = fs.Contents(u"/logs/Log0010.txt");
  ASSERT_GE(last.size(), 4u);
  // The newest file starts with a line written at severity 1, which carries the "ERR " prefix.
  EXPECT_EQ(std::string(last.begin(), last.begin() + 4), "ERR ");
}

TEST(VuLog, NumbersStartAgainAfterTheLastOne) {
  TvuMemoryFileSystem fs;
  fs.ForcePath(u"/logs");
  // Numbered files at the top of the range, and one whose name is not a number.
  for (const char16_t* n : {u"/logs/Log9998.txt", u"/logs/Log9999.txt", u"/logs/Logbook.txt"}) {
    fs.CloseFile(fs.CreateFile(n));
  }
  TvuLog log(fs);
  log.SetFilePath(u"/logs/Log.txt");
  log.SetMaxFiles(3);
  // Format 1 writes a header of quoted fields separated by semicolons, with the set header
  // appended after the fixed columns.
  log.SetFormat(1);
  log.SetHeader(u"\"MESSAGE\"");
  log.SetSeverityThreshold(0);
  // After Log9999 the numbering starts again at 1. With three files kept, Log0001 and Log0002
  // exist and Log0003 is the current file.
  EXPECT_EQ(log.CurrentFile(), u"/logs/Log0003.txt");
  EXPECT_TRUE(fs.FileExists(u"/logs/Log0001.txt"));
  EXPECT_TRUE(fs.FileExists(u"/logs/Log0002.txt"));
  EXPECT_TRUE(fs.FileExists(u"/logs/Logbook.txt")) << "not a numbered log file";
  log.Write(0, u"Storage", u"x");
  const Bytes text = fs.Contents(u"/logs/Log0003.txt");
  const std::string s(text.begin(), text.end());
  // rfind from position 0 checks that the text begins with the header line.
  EXPECT_EQ(s.rfind("\"SEVERITY\";\"TIMESTAMP\";\"SUBSYSTEM\";\"MESSAGE\"\r\n", 0), 0u) << s;
  EXPECT_NE(s.find(" Storage x\r\n"), std::string::npos) << s;
}

TEST(VuLog, DefaultPathIsTempElseTmpdirElseTmp) {
  // Saves the current value, or none if unset, so the environment can be restored after the cases.
  auto saved = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto temp = saved("TEMP"), tmpdir = saved("TMPDIR");
  struct Case {
    const char* Temp;
    const char* Tmpdir;
    const char16_t* Expected;
  };
  const Case cases[] = {
      {"/t1", "/t2", u"/t1/Log.txt"},
      {nullptr, "/t2", u"/t2/Log.txt"},
      {"", "/t2", u"/t2/Log.txt"},
      {nullptr, nullptr, u"/tmp/Log.txt"},
  };
  for (const Case& c : cases) {
    c.Temp ? ::setenv("TEMP", c.Temp, 1) : ::unsetenv("TEMP");
    c.Tmpdir ? ::setenv("TMPDIR", c.Tmpdir, 1) : ::unsetenv("TMPDIR");
    EXPECT_EQ(TvuLog::DefaultFilePath(), c.Expected);
  }
  // Restores both variables so other tests see the original environment. EXPECT_EQ does not return
  // early, so this always runs.
  temp ? ::setenv("TEMP", temp->c_str(), 1) : ::unsetenv("TEMP");
  tmpdir ? ::setenv("TMPDIR", tmpdir->c_str(), 1) : ::unsetenv("TMPDIR");
}

// --- The cached buffers of a storage -----------------------------------------------------

// Random inserts and removals over near and far tile numbers: every lookup finds exactly the
// buffer a plain map holds for its key, and the walk over all buffers visits each once.
TEST(CachedBuffers, FindInsertRemoveAndWalkMatchAMap) {
  const std::uint32_t seed = vidora_test::Seed("CachedBuffers.FindInsertRemoveAndWalkMatchAMap");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TVdbCachedBuffers buffers;
    std::map<std::int64_t, TVdbStoragePage*> model;
    // Small rounds keep the keys close, others spread them far apart; the last rounds mix
    // keys on both sides of a million tiles with tile numbers a damaged file could give
    // (up to 2^40), which must not make the table that long.
    const std::int64_t span = round % 2 == 0 ? 40 : 5000;
    const auto nextKey = [&]() -> std::int64_t {
      if (round < 20) return static_cast<std::int64_t>(rng() % static_cast<std::uint32_t>(span));
      switch (rng() % 3) {
        case 0: return static_cast<std::int64_t>(rng() % 64);
        // Keys from 2^20 - 32 to 2^20 + 31, on both sides of a million tiles.
        case 1: return (std::int64_t{1} << 20) - 32 + static_cast<std::int64_t>(rng() % 64);
        // Keys from 2^21 up to 2^40 plus 0..3, spread over a wide range.
        default: return (std::int64_t{1} << (21 + rng() % 20)) + static_cast<std::int64_t>(rng() % 4);
      }
    };
    for (int step = 0; step < 800; ++step) {
      const std::int64_t key = nextKey();
      const int op = static_cast<int>(rng() % 10);
      // Inserts only absent keys. An insert draw for a key already present falls through to
      // removal, since op < 7 also holds.
      if (op < 4 && model.count(key) == 0) {
        auto page = std::make_unique<TVdbStoragePage>();
        page->FTileNo = key;
        TVdbStoragePage* raw = page.get();
        // Insert takes ownership and returns the stored page, which must be the object passed in.
        EXPECT_EQ(&buffers.Insert(std::move(page)), raw);
        model[key] = raw;
      } else if (op < 7) {
        // Remove hands the page back, or null if the key is absent, and the model must agree.
        std::unique_ptr<TVdbStoragePage> out = buffers.Remove(key);
        const auto it = model.find(key);
        if (it == model.end()) {
          EXPECT_EQ(out, nullptr) << "key " << key;
        } else {
          ASSERT_EQ(out.get(), it->second) << "key " << key;
          model.erase(it);
        }
      } else if (op == 7 && rng() % 50 == 0) {
        buffers.Clear();
        model.clear();
      }
      const auto it = model.find(key);
      ASSERT_EQ(buffers.Find(key), it == model.end() ? nullptr : it->second) << "key " << key << ", step " << step;
      // Keys are never negative, so any negative lookup must miss.
      ASSERT_EQ(buffers.Find(-1 - key), nullptr);
      ASSERT_EQ(buffers.size(), model.size());
      // Every 100 steps a full walk must visit each stored page once and match the model exactly.
      if (step % 100 == 0) {
        std::map<std::int64_t, TVdbStoragePage*> walked;
        for (const auto& page : buffers) {
          ASSERT_TRUE(walked.emplace(page->FTileNo, page.get()).second) << "visited twice: " << page->FTileNo;
        }
        ASSERT_EQ(walked, model) << "step " << step;
        for (const auto& [k, page] : model) ASSERT_EQ(buffers.Find(k), page) << "key " << k;
      }
    }
  }
}

// --- Randomised run against a byte model ------------------------------------------------

struct RandomConfig {
  // TileSize goes to the memory file system as its unit, PageSize to the client, and CacheKB is
  // the budget registered for the client.
  const char* Name;
  std::int32_t TileSize, PageSize, CacheKB;
  bool Enciphered;
};

class PageManagerRandom : public ::testing::TestWithParam<RandomConfig> {};

TEST_P(PageManagerRandom, MatchesAByteModel) {
  const RandomConfig cfg = GetParam();
  // VIDORA_SEED replays a run. Otherwise a fresh random seed is drawn and printed so a failing run
  // can be repeated.
  const char* seedText = std::getenv("VIDORA_SEED");
  const std::uint32_t seed =
      seedText ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 10))
               : std::random_device{}();
  std::cout << "[ seed     ] " << cfg.Name << ": VIDORA_SEED=" << seed << std::endl;
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  // Uniform in 0..n-1. Callers pass n of at least 1, either by checking pageCount() or by adding
  // to it.
  auto below = [&](std::int64_t n) {
    return std::uniform_int_distribution<std::int64_t>(0, n - 1)(rng);
  };

  TvuMemoryFileSystem mem(cfg.TileSize);
  TRecordingFs fs(mem);
  TVdbPageManager pm;
  pm.RegisterClient(1, cfg.CacheKB);
  const TTestCryptor key(5);
  const IvuCryptor* cryptor = cfg.Enciphered ? &key : nullptr;
  // The storage grows and shrinks in units of the larger of tile and page. With 64-byte tiles and
  // 16-byte pages a unit is 64 bytes, so roundUp(100) gives 128.
  const std::int32_t unit = std::max(cfg.TileSize, cfg.PageSize);
  auto roundUp = [&](std::int64_t bytes) { return (bytes + unit - 1) / unit * unit; };

  // disk is the plain content the file should hold after the last flush. cur, copied from it
  // below, is what the cache should show.
  Bytes disk = Pattern(static_cast<std::size_t>(unit * 4), 17);  // plain view of the file
  {
    Bytes stored = disk;
    if (cryptor) {
      // Enciphers tile by tile, the same loop the flush check uses to decipher.
      for (std::size_t off = 0; off < stored.size(); off += static_cast<std::size_t>(cfg.TileSize)) {
        TAddCipher(5).EncryptBlock(stored.data() + off, static_cast<std::size_t>(cfg.TileSize));
      }
    }
    PutFile(mem, u"r.vdbt", stored);
  }
  Bytes cur = disk;
  TVdbClientStorage client(pm, cryptor, 1, fs);
  client.SetName(u"r.vdbt");
  client.SetPageSize(cfg.PageSize);
  client.Open(false, false);
  std::vector<std::unique_ptr<TVdbStoragePageSite>> sites;
  for (int i = 0; i < 3; ++i) sites.push_back(client.CreatePageSite());
  // The model's page count follows the size of cur, which is always a whole number of units.
  const auto pageCount = [&] { return static_cast<std::int64_t>(cur.size()) / cfg.PageSize; };

  const bool trace = std::getenv("VIDORA_TRACE") != nullptr;  // prints every step of a replay
  // Bounded by steps, not time: a replay with the same seed reaches the same step on any machine.
  constexpr int kSteps = 600;
  int step = 0;
  for (; step < kSteps; ++step) {
    const int op = static_cast<int>(below(100));
    // Each step uses one of three sites at random, so several sites hold pages of the same
    // storage.
    auto& site = *sites[static_cast<std::size_t>(below(3))];
    std::string what;
    if (op < 40 && pageCount() > 0) {  // write some bytes of a page
      const std::int64_t p = below(pageCount());
      const auto off = static_cast<std::int32_t>(below(cfg.PageSize));
      // Between 1 and 8 bytes, never past the end of the page.
      const auto n = static_cast<std::int32_t>(1 + below(std::min<std::int64_t>(8, cfg.PageSize - off)));
      Bytes data(static_cast<std::size_t>(n));
      for (auto& b : data) b = static_cast<std::uint8_t>(below(256));
      what = "write page " + std::to_string(p);
      site.LoadPage(p);
      site.Write(off, data.data(), n);
      std::copy(data.begin(), data.end(), cur.begin() + p * cfg.PageSize + off);
    } else if (op < 50) {  // a new page, up to two beyond the end
      // From page 0 up to two pages beyond the current end.
      const std::int64_t p = below(pageCount() + 3);
      what = "init page " + std::to_string(p);
      site.InitPage(p);
      // Growth is rounded to whole units. With 64-byte tiles and 16-byte pages, p = 5 needs
      // roundUp(96) = 128 bytes, that is 8 pages.
      const std::int64_t need = roundUp((p + 1) * cfg.PageSize);
      if (static_cast<std::int64_t>(cur.size()) < need) cur.resize(static_cast<std::size_t>(need), 0);
      std::fill(cur.begin() + p * cfg.PageSize, cur.begin() + (p + 1) * cfg.PageSize, 0);
    } else if (op < 62) {
      what = "flush";
      client.Flush();
      disk = cur;
      Bytes stored = mem.Contents(u"r.vdbt");
      if (cryptor) {
        // Deciphers only whole tiles of the stored file.
        for (std::size_t off = 0; off + static_cast<std::size_t>(cfg.TileSize) <= stored.size();
             off += static_cast<std::size_t>(cfg.TileSize)) {
          TAddCipher(5).DecryptBlock(stored.data() + off, static_cast<std::size_t>(cfg.TileSize));
        }
      }
      ASSERT_TRUE(stored == disk) << "file after flush, step " << step << ", "
                                  << FirstDifference(stored, disk);
    } else if (op < 70) {
      what = "undo";
      client.Undo();
      // Undo drops unflushed changes, so the cache must again match the last flushed content.
      cur = disk;
    } else if (op < 75) {
      what = "invalidate";
      client.Invalidate();
      // Only this client writes the file, so after an invalidate the reread pages equal the last
      // flushed content.
      cur = disk;
    } else if (op < 80) {  // shrink
      // Any count from 0 to the current one, which may also leave it unchanged.
      const std::int64_t n = below(pageCount() + 1);
      what = "set page count " + std::to_string(n);
      client.SetPageCount(n);
      // The model keeps whole units. With 64-byte tiles and 16-byte pages, n = 3 keeps 64 bytes,
      // that is 4 pages.
      cur.resize(static_cast<std::size_t>(roundUp(n * cfg.PageSize)));
    } else if (op < 83) {  // close and reopen: unflushed changes are gone
      what = "reopen";
      // Every site unloads before Close, so no site holds a page of a closed storage.
      for (auto& s : sites) s->UnloadPage();
      client.Close();
      client.Open(false, false);
      // Reopening shows only what was flushed.
      cur = disk;
    } else if (op < 88) {
      what = "unload";
      site.UnloadPage();
    } else if (pageCount() > 0) {  // read a page through a site
      const std::int64_t p = below(pageCount());
      what = "read page " + std::to_string(p);
      site.LoadPage(p);
      ASSERT_EQ(Bytes(site.GetMemory(), site.GetMemory() + cfg.PageSize),
                Bytes(cur.begin() + p * cfg.PageSize, cur.begin() + (p + 1) * cfg.PageSize))
          << what << ", step " << step;
    }
    if (trace) std::cout << step << ": " << what << " (pages " << pageCount() << ")\n";
    ASSERT_EQ(client.GetPageCount(), pageCount()) << what << ", step " << step;
    // Memory may exceed the limit only by what must stay: modified and pinned buffers.
    const std::int64_t mustStay =
        static_cast<std::int64_t>(client.ModifiedBufferCount() + sites.size() + 1) * unit;
    ASSERT_LE(pm.CacheSize(), pm.CacheLimit() + mustStay) << what << ", step " << step;
    // Every 50 steps all pages are read through the client and compared with the model.
    if (step % 50 == 0) {
      for (std::int64_t p = 0; p < pageCount(); ++p) {
        Bytes b(static_cast<std::size_t>(cfg.PageSize));
        client.ReadPage(p, b.data());
        ASSERT_EQ(b, Bytes(cur.begin() + p * cfg.PageSize, cur.begin() + (p + 1) * cfg.PageSize))
            << "page " << p << " after " << what << ", step " << step;
      }
    }
  }
  EXPECT_EQ(step, kSteps);
  // Sites are destroyed before the client closes, and the budget is removed after.
  sites.clear();
  client.Close();
  pm.UnregisterClient(1, cfg.CacheKB);
}

// The configurations cover pages smaller than, equal to and larger than a tile, the cipher on
// shared and spanning pages, and a budget large enough to keep every tile. Each name becomes the
// test's suffix.
INSTANTIATE_TEST_SUITE_P(
    TinyTiles, PageManagerRandom,
    ::testing::Values(RandomConfig{"PagesShareTiles", 64, 16, 1, false},
                      RandomConfig{"PageIsTile", 64, 64, 1, false},
                      RandomConfig{"PageSpansTiles", 64, 256, 2, false},
                      RandomConfig{"EncipheredSharedTiles", 128, 32, 1, true},
                      RandomConfig{"EncipheredSpanningPages", 32, 128, 1, true},
                      RandomConfig{"NoCacheLimitPressure", 64, 32, 64, false}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vdb
