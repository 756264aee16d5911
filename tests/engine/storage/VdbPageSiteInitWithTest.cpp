// A new page started from given bytes: the same page, the same cache state and the same file
// as a page started empty and then written, for every page size against the tile, with and
// without a cipher, for pages beyond the end and pages the storage already has.
#include <gtest/gtest.h>

#include <random>

#include "../../support/TestSeed.h"
#include "storage/VdbPageMan.h"
#include "storage/vuMemoryFileSystem.h"

namespace vdb {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each byte is XORed with 0x5A plus its index mod 13, so applying the same pass twice gives the
// bytes back. That is why DecryptBlock simply calls EncryptBlock.
class TXorCipher final : public TVdbEncryption {
 public:
  void EncryptBlock(std::uint8_t* d, std::size_t n) override {
    // Worked example: index 14 uses 0x5A + 1 = 0x5B, and index 13 wraps back to 0x5A.
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(d[i] ^ (0x5A + i % 13));
  }
  void DecryptBlock(std::uint8_t* d, std::size_t n) override { EncryptBlock(d, n); }
};

// Hands out a fresh TXorCipher for each request, and accepts any TXorCipher instance as a matching
// encryption.
class TXorCryptor final : public IvuCryptor {
 public:
  std::unique_ptr<TVdbEncryption> CreateEncryption() const override { return std::make_unique<TXorCipher>(); }
  bool IsCorrectEncryption(TVdbEncryption& other) const override { return dynamic_cast<TXorCipher*>(&other) != nullptr; }
};

// The parameter is a page size and whether the storage gets the XOR cryptor;
// INSTANTIATE_TEST_SUITE_P crosses four sizes with both choices.
class PageSiteInitWith : public ::testing::TestWithParam<std::tuple<std::int32_t, bool>> {
 protected:
  // Uses the fixture's page manager and memory file system, and passes 1, the number the tests
  // register with FPm. The cryptor is passed only when the second parameter is true, so both files
  // of a test are either both enciphered or both plain.
  std::unique_ptr<TVdbClientStorage> Client(const std::u16string& name, std::int32_t pageSize) {
    auto c = std::make_unique<TVdbClientStorage>(FPm, std::get<1>(GetParam()) ? &FCryptor : nullptr, 1, FMem);
    c->SetName(name);
    c->SetPageSize(pageSize);
    return c;
  }
  // Reads one whole page back through the storage into a buffer of the client's page size. On an
  // enciphered file the read returns deciphered bytes.
  Bytes PageBytes(TVdbClientStorage& c, std::int64_t pageNo) {
    Bytes b(static_cast<std::size_t>(c.GetPageSize()));
    c.ReadPage(pageNo, b.data());
    return b;
  }

  TvuMemoryFileSystem FMem{8192};
  TVdbPageManager FPm;
  TXorCryptor FCryptor;
};

// Runs 400 random steps against two files that start with the same bytes. File 0 gets InitPage
// followed by Write, and file 1 gets InitPageWith with the same arguments. After each step the
// test compares the page count, the page memory and the modified-buffer count. Now and then it
// flushes and compares the stored bytes, and at the end it reopens both files and compares every
// page.
TEST_P(PageSiteInitWith, GivesThePageAndTheFileThatInitPageAndWriteGive) {
  const std::int32_t pageSize = std::get<0>(GetParam());
  const std::uint32_t seed = vidora_test::Seed("PageSiteInitWith");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  FPm.RegisterClient(1, 4096);
  // Both files start with the same few pages of noise.
  const std::u16string names[] = {u"/old.vdbm", u"/new.vdbm"};
  // The length is max(pageSize, 8192) times 1 to 3, always a whole number of pages. Example:
  // pageSize 512 with factor 2 gives 16384 bytes, which is 32 pages; pageSize 16384 with factor 3
  // gives 49152 bytes, which is 3 pages.
  Bytes start(static_cast<std::size_t>(std::max(pageSize, 8192)) * (1 + rng() % 3));
  for (auto& b : start) b = static_cast<std::uint8_t>(rng());
  std::unique_ptr<TVdbClientStorage> clients[2];
  std::unique_ptr<TVdbStoragePageSite> sites[2];
  for (int i = 0; i < 2; ++i) {
    // The file is created empty and closed at once, so Open finds an existing file with no pages.
    const TvuFileHandle h = FMem.CreateFile(names[i]);
    ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
    FMem.CloseFile(h);
    clients[i] = Client(names[i], pageSize);
    clients[i]->Open(false, false);
    sites[i] = clients[i]->CreatePageSite();
    // Written through the cache, so that an enciphered file holds them enciphered.
    for (std::int64_t p = 0; p < static_cast<std::int64_t>(start.size()) / pageSize; ++p) {
      sites[i]->InitPage(p);
      sites[i]->Write(0, start.data() + p * pageSize, pageSize);
    }
    // After the flush both files hold the same start pages, and the first step begins with no
    // modified buffers.
    clients[i]->Flush();
  }
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE("step " + std::to_string(step));
    // The flushed start holds at least one page, and Undo only goes back to flushed state, so
    // pages is never zero and rng() % pages is defined.
    const std::int64_t pages = clients[0]->GetPageCount();
    ASSERT_EQ(clients[1]->GetPageCount(), pages);
    // Mostly the next pages, sometimes one further on (a gap) or one the file has.
    const std::int64_t pageNo = rng() % 4 == 0 ? static_cast<std::int64_t>(rng() % pages) : pages + rng() % 3;
    // One time in three the offset is 0; otherwise it is anywhere inside the page.
    const auto offset = static_cast<std::int32_t>(rng() % 3 == 0 ? 0 : rng() % pageSize);
    // Count runs from 0 to pageSize - offset, so offset + count never passes the page end.
    // Example: pageSize 512 with offset 500 gives a count of 0 to 12.
    const auto count = static_cast<std::int32_t>(rng() % (pageSize - offset + 1));
    Bytes given(static_cast<std::size_t>(count) + 1);  // never without bytes, also for a count of 0
    for (auto& b : given) b = static_cast<std::uint8_t>(rng());
    sites[0]->InitPage(pageNo);
    sites[0]->Write(offset, given.data(), count);
    sites[1]->InitPageWith(pageNo, offset, given.data(), count);
    // Page count is checked first, because a gap page (pageNo beyond the end) must grow both
    // storages the same way.
    ASSERT_EQ(clients[1]->GetPageCount(), clients[0]->GetPageCount());
    ASSERT_EQ(Bytes(sites[1]->GetMemory(), sites[1]->GetMemory() + pageSize),
              Bytes(sites[0]->GetMemory(), sites[0]->GetMemory() + pageSize));
    // Both paths must leave the same number of dirty buffers in the cache, not just the same
    // bytes.
    EXPECT_EQ(clients[1]->ModifiedBufferCount(), clients[0]->ModifiedBufferCount());
    // Flushing both and comparing the raw file contents checks the enciphered bytes as well when
    // the cipher is on.
    if (rng() % 16 == 0) {
      clients[0]->Flush();
      clients[1]->Flush();
      ASSERT_EQ(FMem.Contents(names[1]), FMem.Contents(names[0]));
    }
    if (rng() % 64 == 0) {
      // Changes dropped: both go back to what they flushed.
      clients[0]->Undo();
      clients[1]->Undo();
    }
  }
  // A final flush makes sure any step that was not flushed also reaches the files before the last
  // comparison.
  for (int i = 0; i < 2; ++i) clients[i]->Flush();
  EXPECT_EQ(FMem.Contents(names[1]), FMem.Contents(names[0]));
  const std::int64_t pages = clients[0]->GetPageCount();
  for (int i = 0; i < 2; ++i) {
    // The site is dropped before Close, and new clients reopen each file so the following reads
    // come from storage rather than the old cache.
    sites[i].reset();
    clients[i]->Close();
    clients[i] = Client(names[i], pageSize);
    clients[i]->Open(false, false);
  }
  for (std::int64_t p = 0; p < pages; ++p) ASSERT_EQ(PageBytes(*clients[1], p), PageBytes(*clients[0], p)) << "page " << p;
  for (auto& c : clients) c->Close();
  FPm.UnregisterClient(1, 4096);
}

// Each bad call must throw before anything changes: no page is added and the site stays unloaded.
// After that, a valid call on page 3 of an empty file still works.
TEST_P(PageSiteInitWith, RefusesBytesOutsideThePageBeforeTheStorageGrows) {
  const std::int32_t pageSize = std::get<0>(GetParam());
  FPm.RegisterClient(1, 4096);
  const TvuFileHandle h = FMem.CreateFile(u"/t.vdbm");
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  FMem.CloseFile(h);
  auto c = Client(u"/t.vdbm", pageSize);
  c->Open(false, false);
  auto site = c->CreatePageSite();
  const Bytes given(static_cast<std::size_t>(pageSize) + 1, 7);
  // Offset 1 plus count pageSize ends one byte past the page.
  EXPECT_THROW(site->InitPageWith(3, 1, given.data(), pageSize), EVdbPageManager);
  // Negative offset, negative count and negative page number are each refused on their own.
  EXPECT_THROW(site->InitPageWith(3, -1, given.data(), 1), EVdbPageManager);
  EXPECT_THROW(site->InitPageWith(3, 0, given.data(), -1), EVdbPageManager);
  EXPECT_THROW(site->InitPageWith(-1, 0, given.data(), 1), EVdbPageManager);
  EXPECT_EQ(c->GetPageCount(), 0);
  EXPECT_FALSE(site->IsLoaded());
  // Page 3 lies beyond the end of an empty storage. The whole page is filled from given, whose
  // extra last byte is left out of the comparison.
  site->InitPageWith(3, 0, given.data(), pageSize);
  EXPECT_EQ(Bytes(site->GetMemory(), site->GetMemory() + pageSize), Bytes(given.begin(), given.end() - 1));
  site.reset();
  c->Close();
  FPm.UnregisterClient(1, 4096);
}

// Makes eight instances named like page512_plain or page16384_enciphered.
INSTANTIATE_TEST_SUITE_P(Sizes, PageSiteInitWith,
                         ::testing::Combine(::testing::Values(512, 4096, 8192, 16384), ::testing::Bool()),
                         [](const auto& info) {
                           return "page" + std::to_string(std::get<0>(info.param)) +
                                  (std::get<1>(info.param) ? "_enciphered" : "_plain");
                         });

}  // namespace
}  // namespace vdb
