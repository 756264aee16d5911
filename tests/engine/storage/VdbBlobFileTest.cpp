// Memo and blob files: allocation and reuse of blocks, line ends of memos, bounded walks of
// damaged and cyclic chains, and the check.
#include "storage/VdbBlobFile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>

#include "../../support/SettlementsCsv.h"
#include "../../support/TestSeed.h"
#include "DataFileTestSupport.h"
#include "base/VdbErrorCodes.h"

namespace vdb {
namespace {

using test::EngineCode;
using test::TStorageWorld;

// Memo files and blob files use separate paths in the fixture's storage world.
const std::u16string kMemo = u"/T.vdbm";
const std::u16string kBlob = u"/T.vdbb";

class VdbBlobFileTest : public ::testing::Test {
 protected:
  // The block size must be set before NewFile, which writes it into block 0. The level decides how
  // a chain's end is found (see the old-levels test).
  std::unique_ptr<TVdbMemoFile> NewMemo(std::int32_t blockSize = 512, int level = 6) {
    auto f = std::make_unique<TVdbMemoFile>(World.PageManager, World.Fs, kMemo, 1, level, u"T");
    f->SetBlockSize(blockSize);
    f->NewFile(false);
    return f;
  }
  std::unique_ptr<TVdbBlobFile> NewBlob(std::int32_t blockSize = 512, int level = 6) {
    auto f = std::make_unique<TVdbBlobFile>(World.PageManager, World.Fs, kBlob, 1, level, u"T");
    f->SetBlockSize(blockSize);
    f->NewFile(false);
    return f;
  }
  // Opens an existing file for writing; the block size is read from the file's header rather than
  // set by the caller.
  template <class F>
  std::unique_ptr<F> Reopen(const std::u16string& name, int level = 6) {
    auto f = std::make_unique<F>(World.PageManager, World.Fs, name, 1, level, u"T");
    f->Open(false, false);
    return f;
  }

  TStorageWorld World;
};

// Byte i is 3 + i modulo 256, so ReadBlobType of any value of two or more bytes sees 3 and 4.
std::vector<std::uint8_t> Data(std::size_t n) {
  std::vector<std::uint8_t> d(n);
  std::iota(d.begin(), d.end(), std::uint8_t{3});
  return d;
}

TEST_F(VdbBlobFileTest, NewBlobFileAndTheFirstValue) {
  auto blob = NewBlob();
  // A new file holds only block 0, the header; block 1 is the first free block, the next one to be
  // appended.
  EXPECT_EQ(blob->LastBlock(), 0);
  EXPECT_EQ(blob->FirstFreeBlock(), 1);
  // Passing ref 0 starts a new chain; the call returns the chain's first block.
  EXPECT_EQ(blob->WriteData(0, Data(10)), 1);
  blob->Flush();
  const auto bytes = World.Bytes(kBlob);
  EXPECT_EQ(vuGetU32(bytes.data() + 0), 2u);    // first free: appends next
  EXPECT_EQ(vuGetU32(bytes.data() + 4), 1u);    // last block
  EXPECT_EQ(vuGetU32(bytes.data() + 8), 512u);  // block size
  // Block 1 holds the next pointer (0xFFFFFFFF ends the chain), the 32-bit length and then the
  // data from byte 520.
  EXPECT_EQ(vuGetU32(bytes.data() + 512), 0xFFFFFFFFu);
  EXPECT_EQ(vuGetU32(bytes.data() + 516), 10u);
  EXPECT_EQ(bytes[520], 3);
}

// The first block of a blob holds 512 - 4 - 4 = 504 data bytes. Each later block has only its next
// pointer, so 1000 bytes need 504 + 496.
TEST_F(VdbBlobFileTest, ThousandBytesTakeTwoBlocksOf512) {
  auto blob = NewBlob();
  const auto data = Data(1000);
  const std::int32_t ref = blob->WriteData(0, data);
  EXPECT_EQ(blob->LastBlock(), 2);
  blob->Flush();
  const auto bytes = World.Bytes(kBlob);
  EXPECT_EQ(vuGetU32(bytes.data() + 512), 2u);  // block 1 points to block 2
  EXPECT_EQ(vuGetU32(bytes.data() + 1024), 0xFFFFFFFFu);
  EXPECT_EQ(bytes[1024 + 4], data[504]);  // the second block starts with byte 504
  blob.reset();
  auto again = Reopen<TVdbBlobFile>(kBlob);
  EXPECT_EQ(again->BlockSize(), 512);
  EXPECT_EQ(again->ReadData(ref), data);
  EXPECT_EQ(again->CalcBlobLength(ref), 1000);
  // The type is read from the first two data bytes, 3 and 4, low byte first.
  EXPECT_EQ(again->ReadBlobType(ref), 3 | (4 << 8));
}

TEST_F(VdbBlobFileTest, BlobSizesAtBlockBoundaries) {
  auto blob = NewBlob();
  struct TCase {
    std::size_t Size;
    std::int32_t Blocks;
  };
  // The first block holds 504 bytes and each later one 508. So 504 fits in one block, 505 needs
  // two, 1012 = 504 + 508 still needs two, and 1013 needs three.
  for (const TCase c : {TCase{1, 1}, TCase{504, 1}, TCase{505, 2}, TCase{1012, 2}, TCase{1013, 3}}) {
    const std::int32_t before = blob->LastBlock();
    const std::int32_t ref = blob->WriteData(0, Data(c.Size));
    EXPECT_EQ(blob->LastBlock() - before, c.Blocks) << c.Size;
    EXPECT_EQ(blob->ReadData(ref), Data(c.Size));
  }
  // Empty data takes no block and returns ref 0, and ref 0 reads back empty.
  EXPECT_EQ(blob->WriteData(0, {}), 0);
  EXPECT_TRUE(blob->ReadData(0).empty());
  // A one-byte value has no two bytes to form a type, so the type reads as 0.
  EXPECT_EQ(blob->ReadBlobType(blob->WriteData(0, Data(1))), 0);
  const std::int32_t wide = blob->WriteString(0, u"árvíztűrő");
  EXPECT_EQ(blob->ReadString(wide), u"árvíztűrő");
}

TEST_F(VdbBlobFileTest, RewriteOfTheSameSizeReusesItsBlocks) {
  auto memo = NewMemo();
  const std::string text(1500, 'x');
  // A memo block holds its next pointer and 508 text bytes, and the text needs a terminator: 1501
  // bytes take blocks 1..3, and "other" takes block 4.
  const std::int32_t ref = memo->WriteString(0, text);
  const std::int32_t other = memo->WriteString(0, "other");
  const std::int32_t last = memo->LastBlock();
  // Text of the same size, passed with its old ref, is written back into the same chain; no block
  // is appended.
  const std::int32_t again = memo->WriteString(ref, std::string(1500, 'y'));
  EXPECT_EQ(again, ref);
  EXPECT_EQ(memo->LastBlock(), last);
  EXPECT_EQ(memo->ReadMemo(again), std::string(1500, 'y'));
  EXPECT_EQ(memo->ReadMemo(other), "other");
  // A shorter value leaves blocks on the free list; a longer one reuses them, then appends.
  const std::int32_t shorter = memo->WriteString(again, "s");
  // "s" fits in one block, so blocks 2 and 3 of the old chain are freed.
  EXPECT_EQ(memo->FreeBlocks().size(), 2u);
  // 3001 bytes need 6 blocks: block 1, the two free blocks and three appended ones.
  const std::int32_t longer = memo->WriteString(shorter, std::string(3000, 'z'));
  EXPECT_TRUE(memo->FreeBlocks().empty());
  EXPECT_EQ(memo->ReadMemo(longer), std::string(3000, 'z'));
  // Check takes the references the records hold (record number, field name, first block) and
  // returns no problems when the file agrees with them.
  EXPECT_TRUE(memo->Check({{1, u"N", longer}, {2, u"N", other}}).empty());
  // An empty text frees the chain and stores nothing.
  EXPECT_EQ(memo->WriteString(longer, ""), 0);
  // All 6 blocks of the freed chain go to the free list.
  EXPECT_EQ(memo->FreeBlocks().size(), 6u);
}

TEST_F(VdbBlobFileTest, MemoLineEndsAndEndMarks) {
  auto memo = NewMemo();
  struct TCase {
    std::string Written;
    std::string Stored;
    std::string Read;
    std::string OneLine;
  };
  // Each line end (\n, \r\n or \r) is stored as a single \r. On reading it becomes \r\n, or a
  // space in one-line mode. The bytes \x1a and \0 are stored as '?'.
  const TCase cases[] = {
      {"a\nb", "a\rb", "a\r\nb", "a b"},
      {"a\r\nb", "a\rb", "a\r\nb", "a b"},
      {"a\rb", "a\rb", "a\r\nb", "a b"},
      {"a\n\nb\r\n", "a\r\rb\r", "a\r\n\r\nb\r\n", "a  b "},
      {"a\x1a" "b", "a?b", "a?b", "a?b"},
      {std::string("a\0b", 3), "a?b", "a?b", "a?b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VdbMemoStoredText(c.Written), c.Stored);
    const std::int32_t ref = memo->WriteString(0, c.Written);
    EXPECT_EQ(memo->ReadMemo(ref), c.Read);
    EXPECT_EQ(memo->ReadMemo(ref, true), c.OneLine);
    // The memo length counts stored bytes, so "a\r\nb" is 3 bytes long.
    EXPECT_EQ(memo->CalcMemoLength(ref), static_cast<std::int32_t>(c.Stored.size()));
  }
  // The third argument caps the length of the text read: here 3 characters.
  EXPECT_EQ(memo->ReadMemo(memo->WriteString(0, "abcdef"), false, 3), "abc");
  EXPECT_EQ(memo->WriteString(0, ""), 0);
  EXPECT_EQ(memo->ReadMemo(0), "");
}

// The line ends of a stored memo as a reader sees them, one character at a time.
std::string ReadableText(const std::string& stored, bool oneLine, std::int32_t maxLength) {
  std::string out;
  for (char c : stored) {
    if (c == '\r') {
      out += oneLine ? " " : "\r\n";
    } else if (c == '\n') {
      out += ' ';
    } else {
      out += c;
    }
  }
  if (maxLength > 0 && out.size() > static_cast<std::size_t>(maxLength)) out.resize(static_cast<std::size_t>(maxLength));
  return out;
}

TEST_F(VdbBlobFileTest, MemosOfSettlementNamesAndLineEndsReadBackAsStoredCharacterByCharacter) {
  const std::uint32_t seed = vidora_test::Seed("MemosOfSettlementNamesAndLineEndsReadBackAsStoredCharacterByCharacter");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::string> names;
  // Settlement names give varied, non-ASCII memo text.
  for (const auto& row : testsupport::ReadSettlements()) names.push_back(VdbUtf16ToUtf8(row[testsupport::scTELEP]));
  ASSERT_GT(names.size(), 3000u);
  // The empty break joins two names with nothing between them.
  const std::string breaks[] = {"\r", "\n", "\r\n", "\n\r", " ", ""};
  auto memo = NewMemo();
  for (int round = 0; round < 300; ++round) {
    // Up to some forty blocks: short chains and long ones.
    std::string written;
    // One round in four has up to 1999 parts, giving long chains; the other rounds have up to 11.
    const std::size_t parts = rng() % 4 == 0 ? rng() % 2000 : rng() % 12;
    for (std::size_t i = 0; i < parts; ++i) {
      written += names[rng() % names.size()];
      written += breaks[rng() % std::size(breaks)];
    }
    const std::int32_t ref = memo->WriteString(0, written);
    const std::string stored = VdbMemoStoredText(written);
    // In a third of the rounds the length is capped at a random value below stored size + 8, which
    // can be 0 and then means no cap.
    const auto maxLength = static_cast<std::int32_t>(rng() % 3 == 0 ? rng() % (stored.size() + 8) : 0);
    const bool oneLine = rng() % 2 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(stored.size()) + " bytes");
    EXPECT_EQ(memo->ReadMemo(ref, oneLine, maxLength), ReadableText(stored, oneLine, maxLength));
    EXPECT_EQ(memo->CalcMemoLength(ref), static_cast<std::int32_t>(stored.size()));
    // Some are freed again, so that later chains take scattered blocks of the free list.
    if (ref > 0 && rng() % 3 == 0) memo->FreeChain(ref);
  }
}

TEST_F(VdbBlobFileTest, MemoFillingTheLastBlockGetsItsTerminatorInAFurtherBlock) {
  auto memo = NewMemo();
  // 508 characters fill block 1's text area exactly, so the terminator needs block 2.
  const std::int32_t ref = memo->WriteString(0, std::string(508, 'q'));
  EXPECT_EQ(memo->LastBlock(), 2);
  EXPECT_EQ(memo->ReadMemo(ref), std::string(508, 'q'));
  // 507 characters plus the terminator fit in one block, block 3.
  const std::int32_t shorter = memo->WriteString(0, std::string(507, 'q'));
  EXPECT_EQ(memo->LastBlock(), 3);
  EXPECT_EQ(memo->ReadMemo(shorter).size(), 507u);
}

// Damaged files: every walk ends with the file's damaged error, bounded in steps and memory.
TEST_F(VdbBlobFileTest, DamagedChainsGiveTheDamagedErrorAndStopWrites) {
  // Each case patches one 32-bit value of a good file. Block k's next pointer is at k * 512, and
  // the blob's length is at 516.
  struct TCase {
    const char* What;
    bool Memo;
    std::size_t Offset;  // of a 32-bit value in the file
    std::uint32_t Value;
    int ReadCode;
  };
  // Memo and blob each: a 3-block chain at block 1 (blocks 1 → 2 → 3), block size 512.
  const TCase cases[] = {
      {"memo cycle 2 -> 1", true, 2 * 512, 1, errMemoFileDamaged},
      {"memo cycle behind the terminator is not followed", true, 3 * 512, 1, 0},
      {"memo self loop", true, 2 * 512, 2, errMemoFileDamaged},
      {"memo points beyond the last block", true, 512, 99, errMemoFileDamaged},
      {"memo chain ends early", true, 2 * 512, 0xFFFFFFFF, errMemoFileDamaged},
      {"memo next is 0", true, 512, 0, errMemoFileDamaged},
      {"blob cycle 2 -> 1", false, 2 * 512, 1, errBlobFileDamaged},
      {"blob points beyond", false, 512, 77, errBlobFileDamaged},
      {"blob length huge", false, 516, 0x7FFFFFFF, errBlobFileDamaged},
      {"blob length negative", false, 516, 0x80000000, errBlobFileDamaged},
      {"blob length beyond its chain", false, 516, 1600, errBlobFileDamaged},
  };
  // A fresh storage world per case keeps one case's damage out of the next.
  for (const auto& c : cases) {
    TStorageWorld world;
    const std::u16string name = c.Memo ? kMemo : kBlob;
    std::unique_ptr<TVdbBlockedBinaryFile> file;
    {
      if (c.Memo) {
        TVdbMemoFile memo(world.PageManager, world.Fs, name, 1, 6, u"T");
        memo.SetBlockSize(512);
        memo.NewFile(false);
        // 1201 bytes with the terminator need 3 blocks of 508.
        ASSERT_EQ(memo.WriteString(0, std::string(1200, 'm')), 1);
        memo.Flush();
      } else {
        TVdbBlobFile blob(world.PageManager, world.Fs, name, 1, 6, u"T");
        blob.SetBlockSize(512);
        blob.NewFile(false);
        // 1200 bytes exceed 504 + 508 = 1012, so they also need 3 blocks. A length of 1600 is
        // beyond the chain's 504 + 508 + 508 = 1520.
        ASSERT_EQ(blob.WriteData(0, Data(1200)), 1);
        blob.Flush();
      }
    }
    world.Patch32(name, c.Offset, c.Value);
    if (c.Memo) {
      TVdbMemoFile memo(world.PageManager, world.Fs, name, 1, 6, u"T");
      memo.Open(false, false);
      // In the "not followed" case the read stops at the terminator and succeeds (code 0); the
      // damage shows only when writing or checking.
      EXPECT_EQ(EngineCode([&] { memo.ReadMemo(1); }), c.ReadCode) << c.What;
      EXPECT_EQ(EngineCode([&] { memo.WriteString(1, "new"); }), errMemoFileDamaged) << c.What;
      EXPECT_TRUE(memo.IsDamaged()) << c.What;
      // Once the file is found damaged, even a new chain (ref 0) is refused.
      EXPECT_EQ(EngineCode([&] { memo.WriteString(0, "other"); }), errMemoFileDamaged) << c.What;
      EXPECT_FALSE(memo.Check({{1, u"NOTE", 1}}).empty()) << c.What;
    } else {
      TVdbBlobFile blob(world.PageManager, world.Fs, name, 1, 6, u"T");
      blob.Open(false, false);
      EXPECT_EQ(EngineCode([&] { blob.ReadData(1); }), c.ReadCode) << c.What;
      EXPECT_EQ(EngineCode([&] { blob.WriteData(1, Data(5)); }), errBlobFileDamaged) << c.What;
      EXPECT_EQ(EngineCode([&] { blob.WriteData(0, Data(5)); }), errBlobFileDamaged) << c.What;
    }
  }
}

TEST_F(VdbBlobFileTest, DamagedFreeListAndHeader) {
  {
    auto memo = NewMemo();
    // 1201 bytes take blocks 1..3 and "keep" takes block 4; freeing the first chain puts its
    // blocks on the free list.
    const std::int32_t a = memo->WriteString(0, std::string(1200, 'a'));
    memo->WriteString(0, "keep");
    memo->WriteString(a, "");  // blocks 1..3 are free: 1 -> 2 -> 3 -> 5
    memo->Flush();
  }
  struct TCase {
    const char* What;
    std::size_t Offset;
    std::uint32_t Value;
    bool DamagedOnOpen;
    int WriteCode;
  };
  // Offsets 0 and 4 are header fields (first free and last block). The others are next pointers of
  // free blocks 1 and 3.
  const TCase cases[] = {
      {"free list cycle", 3 * 512, 1, false, errMemoFileDamaged},
      {"free block points to 0", 512, 0, false, errMemoFileDamaged},
      {"free block points far", 512, 1000, false, errMemoFileDamaged},
      {"first free beyond the file", 0, 100, true, errMemoFileDamaged},
      {"first free 0", 0, 0, true, errMemoFileDamaged},
      {"last block beyond the file", 4, 1000, true, errMemoFileDamaged},
      {"first free above the maximum", 0, 0x10000000, true, errMemoFileDamaged},
  };
  const auto good = World.Bytes(kMemo);
  for (const auto& c : cases) {
    auto bytes = good;
    vuPutU32(bytes.data() + c.Offset, c.Value);
    World.Store(kMemo, bytes);
    auto memo = Reopen<TVdbMemoFile>(kMemo);
    // Bad header values are caught on open; bad free-list links only when the list is walked.
    EXPECT_EQ(memo->IsDamaged(), c.DamagedOnOpen) << c.What;
    if (c.Offset == 4) {
      const auto problems = memo->Check({});
      EXPECT_NE(std::find(problems.begin(), problems.end(), u"Memo: Wrong block count"), problems.end());
    }
    if (c.Value == 1 && c.Offset == 3 * 512) {
      const auto problems = memo->Check({});
      EXPECT_NE(std::find(problems.begin(), problems.end(), u"Memo: Freelist contains cycles"), problems.end());
    }
    // Writing a long value walks the whole free list.
    EXPECT_EQ(EngineCode([&] { memo->WriteString(0, std::string(2000, 'w')); }), c.WriteCode) << c.What;
  }
  struct TOpen {
    const char* What;
    std::uint32_t BlockSize;
  };
  // Each of these block sizes in the header makes Open fail and leaves the file closed.
  for (const TOpen c : {TOpen{"negative block size", 0xFFFFFFF0}, TOpen{"block size 8", 8},
                        TOpen{"block size 1000", 1000}, TOpen{"block size 70000", 70000}}) {
    auto bytes = good;
    vuPutU32(bytes.data() + 8, c.BlockSize);
    World.Store(kMemo, bytes);
    TVdbMemoFile memo(World.PageManager, World.Fs, kMemo, 1, 6, u"T");
    EXPECT_EQ(EngineCode([&] { memo.Open(false, false); }), errMemoFileDamaged) << c.What;
    EXPECT_FALSE(memo.IsOpen());
  }
  // Block size 0 means 4096.
  auto bytes = good;
  vuPutU32(bytes.data() + 8, 0);
  // The file is extended to two 4096-byte blocks so that it holds the header's blocks at that
  // size.
  bytes.resize(8192);
  World.Store(kMemo, bytes);
  auto memo = Reopen<TVdbMemoFile>(kMemo);
  EXPECT_EQ(memo->BlockSize(), 4096);
  // Only the reopened memo holds a storage; the failed opens released theirs.
  EXPECT_EQ(World.PageManager.OpenStorageCount(), 1u);
}

TEST_F(VdbBlobFileTest, CheckReportsEachKindOfProblem) {
  auto memo = NewMemo();
  // 601 bytes need two blocks of 508, blocks 1 and 2.
  const std::int32_t a = memo->WriteString(0, std::string(600, 'a'));  // blocks 1, 2
  const std::int32_t b = memo->WriteString(0, "b");                      // block 3
  memo->WriteString(0, "c");                                             // block 4
  const std::int32_t d = memo->WriteString(0, "d");                      // block 5
  memo->WriteString(d, "");                                              // block 5 free
  // Here record 3 holds the raw ref 4, block 4 of "c", so all references agree.
  EXPECT_TRUE(memo->Check({{1, u"NOTE", a}, {2, u"NOTE", b}, {3, u"NOTE", 4}}).empty());
  // 2 lies inside a's chain, 99 does not exist and 5 is free. Block 4 is then referenced by no
  // record and is not on the free list either.
  const auto problems = memo->Check({{1, u"NOTE", a}, {2, u"NOTE", 2}, {3, u"NOTE", 99}, {4, u"NOTE", 5}});
  const std::vector<std::u16string> expected = {
      u"Memo: Record 2, field NOTE - Block is used twice.",
      u"Memo: Record 3, field NOTE - Points to non-existing block.",
      u"Memo: Record 4, field NOTE - Chain contains unused block.",
      u"Memo: Unused block not in freelist",
  };
  // Problems are reported record by record, in the order given, before the whole-file finding.
  EXPECT_EQ(problems, expected);
}

TEST_F(VdbBlobFileTest, OldLevelsFreeChainsByContent) {
  // Below level 5 the end of a chain is found from the text or the length, not from -1.
  auto memo = NewMemo(512, 4);
  // At level 4, 701 bytes take two blocks, and "x" fits in one, so one block is freed.
  const std::int32_t ref = memo->WriteString(0, std::string(700, 'o'));
  memo->WriteString(ref, "x");
  EXPECT_EQ(memo->FreeBlocks().size(), 1u);
  auto blob = NewBlob(512, 3);
  // 1100 bytes exceed 1012, so they take blocks 1..3; a 10-byte rewrite keeps block 1 and frees 2
  // and 3.
  const std::int32_t b = blob->WriteData(0, Data(1100));
  EXPECT_EQ(blob->WriteData(b, Data(10)), 1);
  EXPECT_EQ(blob->FreeBlocks(), (std::vector<std::int32_t>{2, 3}));
}

// Adds a running key to every byte, so that a block deciphered at the wrong place is noise.
class TShiftCipher final : public TVdbEncryption {
 public:
  // Adds 17 + i to the byte at position i of the block, so every byte depends on its place within
  // the block.
  void EncryptBlock(std::uint8_t* d, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(d[i] + 17 + i);
  }
  void DecryptBlock(std::uint8_t* d, std::size_t n) override {
    for (std::size_t i = 0; i < n; ++i) d[i] = static_cast<std::uint8_t>(d[i] - 17 - i);
  }
};

TEST_F(VdbBlobFileTest, DataBlocksAreEncipheredWholeAndBlockZeroStaysPlain) {
  TShiftCipher cipher;
  const auto data = Data(1000);
  {
    TVdbBlobFile blob(World.PageManager, World.Fs, kBlob, 1, 6, u"T");
    blob.SetBlockSize(512);
    blob.SetEncryption(&cipher);
    blob.NewFile(false);
    const std::int32_t ref = blob.WriteData(0, data);
    ASSERT_EQ(ref, 1);
    // The 600-byte chain takes blocks 3 and 4; rewriting it empty frees both, so the free-list
    // links are written enciphered too.
    blob.WriteData(blob.WriteData(0, Data(600)), {});  // a freed chain: pointers enciphered too
    blob.Flush();
  }
  const auto bytes = World.Bytes(kBlob);
  // Block 0 is not enciphered, so the block size is readable before deciphering.
  EXPECT_EQ(vuGetU32(bytes.data() + 8), 512u);  // block 0 plain
  EXPECT_NE(vuGetU32(bytes.data() + 512), 2u);  // next pointer of block 1 enciphered
  TVdbBlobFile blob(World.PageManager, World.Fs, kBlob, 1, 6, u"T");
  blob.SetEncryption(&cipher);
  blob.Open(false, false);
  EXPECT_EQ(blob.ReadData(1), data);
  // The free list can only be read back through the cipher.
  EXPECT_EQ(blob.FreeBlocks(), (std::vector<std::int32_t>{3, 4}));
  // 700 bytes need two blocks and take the free ones, starting at 3.
  EXPECT_EQ(blob.WriteData(0, Data(700)), 3);
  EXPECT_TRUE(blob.Check({{1, u"PIC", 1}, {2, u"PIC", 3}}).empty());
}

// Does nothing: a file given it reads and writes whole blocks as an enciphered one does,
// and holds the same bytes as a plain one.
class TSameCipher final : public TVdbEncryption {
 public:
  void EncryptBlock(std::uint8_t*, std::size_t) override {}
  void DecryptBlock(std::uint8_t*, std::size_t) override {}
};

// A note of `size` bytes: settlement names, and now and then line ends, end marks, other
// control bytes and arbitrary bytes when `controls`.
std::string NoteOfSize(std::mt19937& rng, std::size_t size, bool controls, const std::vector<std::string>& names) {
  static const std::string specials[] = {"\r", "\n", "\r\n", "\n\r", std::string(1, '\0'), "\x1a", "\t", "\x1b", "\x01"};
  std::string text;
  while (text.size() < size) {
    if (controls && rng() % 3 == 0) {
      text += rng() % 4 == 0 ? std::string(1, static_cast<char>(rng())) : specials[rng() % std::size(specials)];
    } else {
      text += names[rng() % names.size()];
      text += ' ';
    }
  }
  text.resize(size);
  return text;
}

TEST_F(VdbBlobFileTest, PlainFilesHoldAndReadTheBytesThatWholeBlockWritesGive) {
  const std::uint32_t seed = vidora_test::Seed("PlainFilesHoldAndReadTheBytesThatWholeBlockWritesGive");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::string> names;
  for (const auto& row : testsupport::ReadSettlements()) names.push_back(VdbUtf16ToUtf8(row[testsupport::scTELEP]));
  ASSERT_GT(names.size(), 3000u);
  TSameCipher same;
  // Each level and block size runs against four new files: a memo and a blob, each plain and with
  // whole-block encryption.
  for (const int level : {6, 4}) {
    for (const std::int32_t blockSize : {16, 64, 512, 4096, 16384}) {
      SCOPED_TRACE("level " + std::to_string(level) + ", block size " + std::to_string(blockSize));
      const std::u16string plainMemo = u"/P.vdbm", wholeMemo = u"/W.vdbm", plainBlob = u"/P.vdbb", wholeBlob = u"/W.vdbb";
      // Removes the previous iteration's files so that NewFile starts empty.
      for (const auto& name : {plainMemo, wholeMemo, plainBlob, wholeBlob}) World.Fs.DeleteFile(name);
      // Encryption is set before NewFile, as in the cipher test.
      const auto make = [&](auto* file, bool whole) {
        file->SetBlockSize(blockSize);
        if (whole) file->SetEncryption(&same);
        file->NewFile(false);
      };
      auto memoP = std::make_unique<TVdbMemoFile>(World.PageManager, World.Fs, plainMemo, 1, level, u"T");
      auto memoW = std::make_unique<TVdbMemoFile>(World.PageManager, World.Fs, wholeMemo, 1, level, u"T");
      auto blobP = std::make_unique<TVdbBlobFile>(World.PageManager, World.Fs, plainBlob, 1, level, u"T");
      auto blobW = std::make_unique<TVdbBlobFile>(World.PageManager, World.Fs, wholeBlob, 1, level, u"T");
      make(memoP.get(), false);
      make(memoW.get(), true);
      make(blobP.get(), false);
      make(blobW.get(), true);
      // The data bytes that follow each block's next pointer.
      const std::size_t payload = static_cast<std::size_t>(blockSize - 4);
      // Sizes at block boundaries and beside them, and short ones.
      const auto size = [&](std::size_t lead) -> std::size_t {
        if (rng() % 4 == 0) return rng() % 40;
        const std::size_t blocks = 1 + rng() % (blockSize <= 64 ? 12 : 3);
        const std::size_t edge = blocks * payload - lead;
        const std::size_t d = rng() % 7;
        return d <= 3 ? edge + d : (edge > d - 3 ? edge - (d - 3) : 0);
      };
      std::vector<std::pair<std::int32_t, std::string>> memos;
      std::vector<std::pair<std::int32_t, std::vector<std::uint8_t>>> blobs;
      // The plain and whole-block memos must read alike. ReadMemoBytes must equal the default
      // ReadMemo, and both files must report the stored length.
      const auto checkMemo = [&](std::int32_t ref, const std::string& written) {
        const std::string stored = VdbMemoStoredText(written);
        const bool oneLine = rng() % 2 == 0;
        const auto maxLength = static_cast<std::int32_t>(rng() % 3 == 0 ? rng() % (stored.size() + 8) : 0);
        const std::string read = memoP->ReadMemo(ref, oneLine, maxLength);
        ASSERT_EQ(read, ReadableText(stored, oneLine, maxLength));
        ASSERT_EQ(memoW->ReadMemo(ref, oneLine, maxLength), read);
        const std::string whole = memoP->ReadMemo(ref);
        const std::vector<std::uint8_t> bytes = memoP->ReadMemoBytes(ref);
        ASSERT_EQ(std::string(bytes.begin(), bytes.end()), whole);
        ASSERT_EQ(memoP->CalcMemoLength(ref), static_cast<std::int32_t>(stored.size()));
        ASSERT_EQ(memoW->CalcMemoLength(ref), static_cast<std::int32_t>(stored.size()));
      };
      for (int round = 0; round < 160; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Values 0-2 write a memo, 3-4 write a blob, 5 and 6 free a memo or a blob, and anything
        // else re-checks a memo.
        const unsigned op = rng() % 8;
        if (op < 3) {
          // A new note, or a live one written anew (its chain freed first).
          std::int32_t old = 0;
          std::size_t at = memos.size();
          if (!memos.empty() && rng() % 2 == 0) {
            at = rng() % memos.size();
            old = memos[at].first;
          }
          // Without line ends the stored text is as long as the written one, so its terminator
          // lands exactly at the edge or beside it.
          const std::string text = NoteOfSize(rng, size(1), rng() % 2 == 0, names);
          const std::int32_t ref = memoP->WriteString(old, text);
          // Both files must hand out the same refs, so their allocation must not depend on
          // encryption.
          ASSERT_EQ(memoW->WriteString(old, text), ref);
          if (at == memos.size()) memos.emplace_back();
          memos[at] = {ref, text};
          checkMemo(ref, text);
        } else if (op < 5) {
          std::int32_t old = 0;
          std::size_t at = blobs.size();
          if (!blobs.empty() && rng() % 2 == 0) {
            at = rng() % blobs.size();
            old = blobs[at].first;
          }
          std::vector<std::uint8_t> data(size(4));
          for (auto& b : data) b = static_cast<std::uint8_t>(rng());
          const std::int32_t ref = blobP->WriteData(old, data);
          ASSERT_EQ(blobW->WriteData(old, data), ref);
          if (at == blobs.size()) blobs.emplace_back();
          blobs[at] = {ref, data};
          ASSERT_EQ(blobP->ReadData(ref), data);
        } else if (op == 5 && !memos.empty()) {
          const std::size_t at = rng() % memos.size();
          memoP->FreeChain(memos[at].first);
          memoW->FreeChain(memos[at].first);
          memos.erase(memos.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (op == 6 && !blobs.empty()) {
          const std::size_t at = rng() % blobs.size();
          blobP->FreeChain(blobs[at].first);
          blobW->FreeChain(blobs[at].first);
          blobs.erase(blobs.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (!memos.empty()) {
          const auto& [ref, text] = memos[rng() % memos.size()];
          checkMemo(ref, text);
        }
        // The free-list heads must match after every step.
        ASSERT_EQ(memoP->FirstFreeBlock(), memoW->FirstFreeBlock());
        ASSERT_EQ(blobP->FirstFreeBlock(), blobW->FirstFreeBlock());
        if (rng() % 20 == 0) {
          memoP->Flush();
          memoW->Flush();
          // At random points the flushed memo files must be byte-for-byte equal.
          ASSERT_EQ(World.Bytes(plainMemo), World.Bytes(wholeMemo));
        }
      }
      memoP->Flush();
      memoW->Flush();
      blobP->Flush();
      blobW->Flush();
      EXPECT_EQ(World.Bytes(plainMemo), World.Bytes(wholeMemo));
      EXPECT_EQ(World.Bytes(plainBlob), World.Bytes(wholeBlob));
      // Only the plain files are reopened; the whole-block ones stay open for the free-list
      // comparison.
      memoP = Reopen<TVdbMemoFile>(plainMemo, level);
      blobP = Reopen<TVdbBlobFile>(plainBlob, level);
      for (const auto& [ref, text] : memos) checkMemo(ref, text);
      for (const auto& [ref, data] : blobs) ASSERT_EQ(blobP->ReadData(ref), data);
      // The free lists hold the same blocks in the same order.
      EXPECT_EQ(memoP->FreeBlocks(), memoW->FreeBlocks());
      std::vector<TVdbChainRef> chains;
      for (const auto& [ref, text] : memos) chains.push_back({1, u"NOTE", ref});
      EXPECT_TRUE(memoP->Check(chains).empty());
      // All four files are released before the next iteration deletes and recreates them.
      memoP.reset();
      memoW.reset();
      blobP.reset();
      blobW.reset();
    }
  }
}

TEST_F(VdbBlobFileTest, FullFileRefusesNewBlocks) {
  {
    auto memo = NewMemo();
    memo->Flush();
  }
  // Sets the header's last block to 0x0FFFFFFF.
  World.Patch32(kMemo, 4, 0x0FFFFFFF);  // last block at the maximum (clamped: damaged on open)
  auto memo = Reopen<TVdbMemoFile>(kMemo);
  EXPECT_TRUE(memo->IsDamaged());
  // A damaged file refuses even a one-block write.
  EXPECT_EQ(EngineCode([&] { memo->WriteString(0, "x"); }), errMemoFileDamaged);
}

}  // namespace
}  // namespace vdb
