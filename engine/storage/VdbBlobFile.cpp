// Memo and blob files; see VdbBlobFile.h.
//
// Layout (little-endian; stored on disk: never renumber). Block n starts at n × block size.
//   block 0, offset 0   4  first free block (above the last block: none, append)
//   block 0, offset 4   4  last block in use (0 in a new file)
//   block 0, offset 8   4  block size in bytes
//   block 0, rest          zero
//   block n ≥ 1, 0      4  next block of the chain (-1 ends it); in a free block the next free
//   block n ≥ 1, 4         payload
// Memo payloads: the text and a terminating 0. Blob payloads: in the first block a 32-bit
// total length, then the data. Data blocks are enciphered as whole blocks; block 0 is plain.
#include "storage/VdbBlobFile.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "base/vuLittleEndian.h"
#include "types/vuCodePage.h"

namespace vdb {

namespace {

constexpr std::int32_t kHeaderBytes = 12;

// The free list's head and the last block from the header's first bytes, checked against the
// file's size in bytes.
void ApplyHeader(const std::uint8_t* head, std::int64_t fileSize, std::int32_t blockSize, std::int32_t& nextBlock,
                 std::int32_t& lastBlock, std::int32_t& storedLastBlock, bool& damaged) {
  nextBlock = static_cast<std::int32_t>(vuGetU32(head + kVdbBlobFreeOffset));
  lastBlock = static_cast<std::int32_t>(vuGetU32(head + kVdbBlobLastOffset));
  storedLastBlock = lastBlock;
  const std::int64_t blocks = fileSize / blockSize;
  // Chains may only name blocks the file has; the free list may point one past the last.
  if (lastBlock < 0 || lastBlock > blocks - 1 || nextBlock < 1 || nextBlock > blocks) damaged = true;
  // Chains are then followed only inside the file.
  lastBlock = static_cast<std::int32_t>(std::clamp<std::int64_t>(lastBlock, 0, std::max<std::int64_t>(0, blocks - 1)));
}

constexpr std::int32_t kBlobLengthSize = 4;
constexpr std::uint32_t kMemoBlockMask = 0x0FFFFFFF;
constexpr char kCR = '\r';
constexpr char kLF = '\n';
constexpr char kEndOfText = 0x1A;

// The first byte in [p, end) below 0x1B, or end: the line ends and both end marks are such
// bytes, and text rarely holds any. Eight bytes are tested at a time; the test on a word is
// exact for "any byte below", the byte loop then finds which.
const char* FindControl(const char* p, const char* const end) noexcept {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if (((word - kOnes * static_cast<std::uint8_t>(kEndOfText + 1)) & ~word & kHigh) != 0) break;
    p += 8;
  }
  while (p < end && static_cast<std::uint8_t>(*p) > static_cast<std::uint8_t>(kEndOfText)) ++p;
  return p;
}

// Where a stored memo text in [p, end) ends: at its first 0 or 0x1A, else at end.
const char* StoredEnd(const char* p, const char* end) noexcept {
  if (const void* zero = std::memchr(p, 0, static_cast<std::size_t>(end - p))) end = static_cast<const char*>(zero);
  if (const void* mark = std::memchr(p, kEndOfText, static_cast<std::size_t>(end - p))) end = static_cast<const char*>(mark);
  return end;
}

// The blocks a walk along one chain has taken: a short list for the few blocks most values
// take, a set beyond them.
class TVisitedBlocks {
 public:
  // False when `block` was taken before (the chain runs in a cycle).
  bool FirstVisit(std::int32_t block) {
    if (FCount < kShort) {
      if (std::find(FRecent, FRecent + FCount, block) != FRecent + FCount) return false;
      FRecent[FCount++] = block;
      return true;
    }
    if (FCount == kShort) {
      FMore.insert(FRecent, FRecent + kShort);
      ++FCount;
    }
    return FMore.insert(block).second;
  }

 private:
  static constexpr std::size_t kShort = 16;
  std::int32_t FRecent[kShort];
  std::size_t FCount = 0;
  std::unordered_set<std::int32_t> FMore;
};

}  // namespace

std::string VdbMemoStoredText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);  // and the terminator a memo file adds
  const char* p = text.data();
  const char* const end = p + text.size();
  // Text between control bytes is copied in one piece.
  while (p < end) {
    const char* q = FindControl(p, end);
    out.append(p, q);
    if (q == end) break;
    const char c = *q++;
    if (c == kCR) {
      out += kCR;
      if (q < end && *q == kLF) ++q;
    } else if (c == kLF) {
      out += kCR;
    } else if (c == '\0' || c == kEndOfText) {
      out += '?';
    } else {
      out += c;
    }
    p = q;
  }
  return out;
}

// ---- TVdbBlockedBinaryFile

TVdbBlockedBinaryFile::TVdbBlockedBinaryFile(TVdbPageManager& pageManager, TvuFileSystem& fs,
                                             std::u16string fileName, std::int32_t clientHdl, int version,
                                             std::u16string tableName)
    : FVersion(version), FTableName(std::move(tableName)), FFileSystem(fs), FFileName(fileName),
      FStorage(pageManager, fs, std::move(fileName), clientHdl) {}

TVdbBlockedBinaryFile::~TVdbBlockedBinaryFile() = default;

void TVdbBlockedBinaryFile::Damaged() {
  FDamaged = true;
  RaiseEngineError(DamagedCode(), {FTableName});
}

void TVdbBlockedBinaryFile::Open(bool readOnly, bool exclusive) {
  FDamaged = false;
  const std::int32_t tile = FFileSystem.PageSize();
  FStorage.Open(FFixedBlockSize > 0 ? FFixedBlockSize : kVdbDefaultBlockSize, readOnly, exclusive);
  try {
    std::uint8_t head[kHeaderBytes] = {};
    if (FStorage.Client().GetSize() < kHeaderBytes) Damaged();
    FStorage.Client().ReadDirect(0, head, kHeaderBytes);
    std::int32_t blockSize = static_cast<std::int32_t>(vuGetU32(head + kVdbBlobSizeOffset));
    if (FFixedBlockSize > 0) blockSize = FFixedBlockSize;
    if (blockSize == 0) blockSize = kVdbDefaultBlockSize;
    // A block size the page manager cannot page makes the file unreadable.
    if (blockSize < kVdbMinBlockSize || blockSize > kVdbMaxBlockSize ||
        (tile % blockSize != 0 && blockSize % tile != 0)) {
      Damaged();
    }
    FBlockSize = blockSize;
    // Every use reads a block into it first, sizing it.
    FWorkBlock.clear();
    if (FStorage.Client().GetPageSize() != blockSize) {
      FStorage.Open(blockSize, readOnly, exclusive);
      ReadHeader();
    } else {
      // Still the storage the header was just read from.
      ApplyHeader(head, FStorage.Client().GetSize(), FBlockSize, FNextBlock, FLastBlock, FStoredLastBlock, FDamaged);
    }
  } catch (const EVdbPageManager& e) {
    FStorage.Drop();
    throw e.ToEngineError(FFileName);
  } catch (...) {
    FStorage.CloseQuietly();
    throw;
  }
}

void TVdbBlockedBinaryFile::ReadHeader() {
  std::uint8_t head[kHeaderBytes];
  FStorage.Client().ReadDirect(0, head, kHeaderBytes);
  ApplyHeader(head, FStorage.Client().GetSize(), FBlockSize, FNextBlock, FLastBlock, FStoredLastBlock, FDamaged);
}

void TVdbBlockedBinaryFile::NewFile(bool exclusive) {
  if (FFileSystem.FileExists(FFileName)) RaiseEngineError(errFileExists, {FFileName});
  const std::int32_t tile = FFileSystem.PageSize();
  FBlockSize = FFixedBlockSize > 0 ? FFixedBlockSize : kVdbDefaultBlockSize;
  if (FBlockSize < kVdbMinBlockSize || FBlockSize > kVdbMaxBlockSize || (tile % FBlockSize != 0 && FBlockSize % tile != 0)) {
    RaiseEngineError(errInvalidParameterValue, {u"Block size"});
  }
  FStorage.Create(FBlockSize, exclusive);
  FDamaged = false;
  FWorkBlock.assign(static_cast<std::size_t>(FBlockSize), 0);
  Empty();
  Flush();
}

void TVdbBlockedBinaryFile::Close() { FStorage.Close(); }

void TVdbBlockedBinaryFile::Flush() { FStorage.Flush(); }

void TVdbBlockedBinaryFile::Undo() {
  if (!IsOpen()) return;
  // Undoing re-reads the header from the file: a failing file is reported as a read error.
  FStorage.Guarded(errFileRead, [&] {
    FStorage.Page().UnloadPage();
    FStorage.Client().Undo();
    FDamaged = false;
    ReadHeader();
  });
}

void TVdbBlockedBinaryFile::Update() {
  if (!IsOpen()) return;
  FStorage.Guarded(errFileRead, [&] {
    FStorage.Page().UnloadPage();
    FStorage.Client().Invalidate();
    FDamaged = false;
    ReadHeader();
  });
}

void TVdbBlockedBinaryFile::Empty() {
  if (!IsOpen() || FStorage.ReadOnly()) RaiseEngineError(errNoWriteAccess, {});
  FNextBlock = 1;
  FLastBlock = 0;
  FDamaged = false;
  FStorage.Guarded(errFileWrite, [&] {
    FStorage.Page().InitPage(0);
    FStorage.Page().UnloadPage();
    FStorage.Client().SetPageCount(1);
  });
  WriteHeader();
}

std::int64_t TVdbBlockedBinaryFile::GetFileSize() const {
  return FStorage.HasClient() ? FStorage.Client().GetSize() : 0;
}

void TVdbBlockedBinaryFile::CheckWritable() {
  if (!IsOpen() || FStorage.ReadOnly()) RaiseEngineError(errNoWriteAccess, {});
  if (FDamaged) RaiseEngineError(DamagedCode(), {FTableName});
}

void TVdbBlockedBinaryFile::WriteHeader() {
  FStoredLastBlock = FLastBlock;
  std::uint8_t head[kHeaderBytes];
  vuPutU32(head + kVdbBlobFreeOffset, static_cast<std::uint32_t>(FNextBlock));
  vuPutU32(head + kVdbBlobLastOffset, static_cast<std::uint32_t>(FLastBlock));
  vuPutU32(head + kVdbBlobSizeOffset, static_cast<std::uint32_t>(FBlockSize));
  FStorage.Guarded(errFileWrite, [&] {
    FStorage.Page().LoadPage(0);
    FStorage.Page().Write(0, head, kHeaderBytes);
  });
}

void TVdbBlockedBinaryFile::ReadBlock(std::int32_t block, std::vector<std::uint8_t>& buffer) {
  if (!ValidBlock(block)) Damaged();
  buffer.resize(static_cast<std::size_t>(FBlockSize));
  FStorage.Guarded(errFileRead, [&] { FStorage.Client().ReadPage(block, buffer.data()); });
  if (FEncryption) FEncryption->DecryptBlock(buffer.data(), buffer.size());
}

void TVdbBlockedBinaryFile::WriteBlock(std::int32_t block, std::vector<std::uint8_t>& buffer) {
  if (FEncryption) FEncryption->EncryptBlock(buffer.data(), buffer.size());
  // The caller gets its block back deciphered, whether the write worked or not.
  auto decipher = [&] {
    if (FEncryption) FEncryption->DecryptBlock(buffer.data(), buffer.size());
  };
  FStorage.Guarded(
      errFileWrite,
      [&] {
        TVdbStoragePageSite& page = FStorage.Page();
        if (block >= FStorage.Client().GetPageCount()) {
          page.InitPage(block);
        } else {
          page.LoadPage(block);
        }
        page.Write(0, buffer.data(), FBlockSize);
      },
      decipher);
  decipher();
}

const std::uint8_t* TVdbBlockedBinaryFile::BlockBytes(std::int32_t block) {
  if (!DirectPages()) {
    ReadBlock(block, FReadBlock);
    return FReadBlock.data();
  }
  if (!ValidBlock(block)) Damaged();
  TVdbStoragePageSite& page = FStorage.Page();
  return FStorage.Guarded(errFileRead, [&] {
    page.LoadPage(block);
    return page.GetMemory();
  });
}

void TVdbBlockedBinaryFile::WriteBlockOf(std::int32_t block, std::int32_t next, std::span<const std::uint8_t> payload) {
  const auto size = static_cast<std::size_t>(FBlockSize);
  const std::size_t n = std::min(payload.size(), size - kVdbBlobPayloadOffset);
  if (!DirectPages()) {
    // The cipher takes whole blocks: the block is put together first.
    FWorkBlock.assign(size, 0);
    vuPutU32(FWorkBlock.data() + kVdbBlobNextOffset, static_cast<std::uint32_t>(next));
    if (n > 0) std::memcpy(FWorkBlock.data() + kVdbBlobPayloadOffset, payload.data(), n);
    WriteBlock(block, FWorkBlock);
    return;
  }
  // The page itself is written. Every byte of the block is new, so it starts as a new page
  // from the payload (growing the file when it lies beyond the end), without being read or
  // zeroed first.
  FStorage.Guarded(errFileWrite, [&] {
    TVdbStoragePageSite& page = FStorage.Page();
    page.InitPageWith(block, kVdbBlobPayloadOffset, payload.data(), static_cast<std::int32_t>(n));
    page.WriteInt32(kVdbBlobNextOffset, next);
  });
}

void TVdbBlockedBinaryFile::WriteNextOf(std::int32_t block, std::int32_t next) {
  if (!DirectPages()) {
    ReadBlock(block, FWorkBlock);
    vuPutU32(FWorkBlock.data() + kVdbBlobNextOffset, static_cast<std::uint32_t>(next));
    WriteBlock(block, FWorkBlock);
    return;
  }
  if (!ValidBlock(block)) Damaged();
  FStorage.Guarded(errFileWrite, [&] {
    TVdbStoragePageSite& page = FStorage.Page();
    page.LoadPage(block);
    page.WriteInt32(kVdbBlobNextOffset, next);
  });
}

std::int32_t TVdbBlockedBinaryFile::NextOf(const std::uint8_t* block, bool lowBits) {
  const std::uint32_t raw = vuGetU32(block + kVdbBlobNextOffset);
  if (raw == 0xFFFFFFFFu) return kVdbBlobChainEnd;
  return static_cast<std::int32_t>(lowBits ? raw & kMemoBlockMask : raw);
}

std::int32_t TVdbBlockedBinaryFile::PeekNextAllocation() const noexcept {
  return FNextBlock >= 1 && FNextBlock <= FLastBlock ? FNextBlock : FLastBlock + 1;
}

std::int32_t TVdbBlockedBinaryFile::AllocateBlock() {
  if (FNextBlock > kVdbMaxBlockNo || FLastBlock >= kVdbMaxBlockNo) {
    RaiseEngineError(errMemoBlobTooLarge, {FTableName});
  }
  if (FNextBlock >= 1 && FNextBlock <= FLastBlock) {
    const std::int32_t block = FNextBlock;
    const std::int32_t next = NextOf(BlockBytes(block));
    if (next <= 0 || next > FLastBlock + 1) Damaged();
    FNextBlock = next;
    return block;
  }
  ++FLastBlock;
  FNextBlock = FLastBlock + 1;
  return FLastBlock;
}

std::int32_t TVdbBlockedBinaryFile::WriteChain(std::int32_t oldBlock, std::span<const std::uint8_t> bytes) {
  CheckWritable();
  if (oldBlock != 0) FreeChain(oldBlock);
  if (bytes.empty()) {
    WriteHeader();
    return 0;
  }
  const std::size_t payload = static_cast<std::size_t>(Payload());
  std::int32_t first = 0;
  // A free list that leads back to a block of this value is a cycle.
  TVisitedBlocks taken;
  for (std::size_t done = 0; done < bytes.size();) {
    const std::int32_t number = AllocateBlock();
    if (!taken.FirstVisit(number)) Damaged();
    if (first == 0) first = number;
    const std::size_t n = std::min(payload, bytes.size() - done);
    const bool last = done + n == bytes.size();
    WriteBlockOf(number, last ? kVdbBlobChainEnd : PeekNextAllocation(), bytes.subspan(done, n));
    done += n;
  }
  WriteHeader();
  return first;
}

void TVdbBlockedBinaryFile::ForgetFreeList() {
  if (!IsOpen() || FStorage.ReadOnly()) RaiseEngineError(errNoWriteAccess, {});
  if (FVersion < 5) return;
  // Block 0 may have reached the file before the blocks it counts: what lies beyond the file
  // belonged to values the recovery writes again.
  const std::int64_t fileBlocks = FStorage.Client().GetSize() / FBlockSize - 1;
  FLastBlock = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(fileBlocks, FLastBlock)));
  FNextBlock = FLastBlock + 1;
  FDamaged = false;
  WriteHeader();
}

void TVdbBlockedBinaryFile::RebuildFreeList(const std::vector<std::int32_t>& chainHeads) {
  if (!IsOpen() || FStorage.ReadOnly()) RaiseEngineError(errNoWriteAccess, {});
  // Old files find chain lengths from their content; their free lists are left as they are.
  if (FVersion < 5) return;
  const std::int64_t fileBlocks = FStorage.Client().GetSize() / FBlockSize - 1;
  FLastBlock = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(fileBlocks, FLastBlock)));
  std::vector<bool> used(static_cast<std::size_t>(FLastBlock) + 1, false);
  for (std::int32_t head : chainHeads) {
    std::int32_t block = head;
    for (std::int32_t steps = 0; block != kVdbBlobChainEnd && ValidBlock(block) && !used[static_cast<std::size_t>(block)] &&
                                 steps <= FLastBlock;
         ++steps) {
      used[static_cast<std::size_t>(block)] = true;
      ReadBlock(block, FWorkBlock);
      block = NextOf(FWorkBlock);
    }
  }
  // Linked from the highest block down, so the list hands out low blocks first.
  std::int32_t next = FLastBlock + 1;
  for (std::int32_t b = FLastBlock; b >= 1; --b) {
    if (used[static_cast<std::size_t>(b)]) continue;
    ReadBlock(b, FWorkBlock);
    vuPutU32(FWorkBlock.data() + kVdbBlobNextOffset, static_cast<std::uint32_t>(next));
    WriteBlock(b, FWorkBlock);
    next = b;
  }
  FNextBlock = next;
  FDamaged = false;
  WriteHeader();
}

void TVdbBlockedBinaryFile::FreeChain(std::int32_t block) {
  CheckWritable();
  if (block == 0) return;
  if (!ValidBlock(block)) Damaged();
  std::int32_t last = block;
  if (FVersion >= 5) {
    // Each block may be visited once: more steps than blocks means a cycle.
    std::int32_t steps = 0;
    for (;;) {
      if (++steps > FLastBlock) Damaged();
      const std::int32_t next = NextOf(BlockBytes(last));
      if (next == kVdbBlobChainEnd) break;
      if (!ValidBlock(next)) Damaged();
      last = next;
    }
  } else {
    const std::int32_t count = OldChainBlocks(block);
    for (std::int32_t i = 1; i < count; ++i) {
      const std::int32_t next = NextOf(BlockBytes(last), true);
      if (!ValidBlock(next)) Damaged();
      last = next;
    }
  }
  // Only the pointer of the chain's last block changes.
  WriteNextOf(last, FNextBlock);
  FNextBlock = block;
  WriteHeader();
}

std::vector<std::int32_t> TVdbBlockedBinaryFile::FreeBlocks() {
  std::vector<std::int32_t> out;
  std::vector<bool> seen(static_cast<std::size_t>(FLastBlock) + 1, false);
  for (std::int32_t b = FNextBlock; b >= 1 && b <= FLastBlock;) {
    if (seen[static_cast<std::size_t>(b)]) Damaged();
    seen[static_cast<std::size_t>(b)] = true;
    out.push_back(b);
    ReadBlock(b, FWorkBlock);
    const std::int32_t next = NextOf(FWorkBlock);
    if (next <= 0 || next > FLastBlock + 1) Damaged();
    b = next;
  }
  return out;
}

std::vector<std::u16string> TVdbBlockedBinaryFile::Check(const std::vector<TVdbChainRef>& chains) {
  std::vector<std::u16string> problems;
  const std::u16string prefix = std::u16string(KindName()) + u": ";
  auto report = [&](std::u16string text) { problems.push_back(prefix + std::move(text)); };
  auto where = [](const TVdbChainRef& ref) {
    return u"Record " + TvuCodePage::ToUnicode(1252, std::to_string(ref.RecNo)) + u", field " + ref.FieldName;
  };
  if (!IsOpen()) {
    report(u"Storage file is corrupt");
    return problems;
  }
  const std::int64_t fileBlocks = FStorage.Client().GetSize() / FBlockSize - 1;
  if (FStoredLastBlock > fileBlocks || FStoredLastBlock < 0) report(u"Wrong block count");
  const std::int32_t count = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::min<std::int64_t>(fileBlocks, FLastBlock)));
  // 0: unused, 1: free, 2: in a chain.
  std::vector<std::uint8_t> state(static_cast<std::size_t>(count) + 1, 0);
  std::vector<std::uint8_t> buffer;
  try {
    std::int32_t b = FNextBlock;
    while (b >= 1 && b <= count) {
      if (state[static_cast<std::size_t>(b)]) {
        report(u"Freelist contains cycles");
        break;
      }
      state[static_cast<std::size_t>(b)] = 1;
      ReadBlock(b, buffer);
      b = NextOf(buffer);
    }
    for (const auto& ref : chains) {
      if (ref.Block == 0) continue;
      if (ref.Block < 0 || ref.Block > count) {
        report(where(ref) + u" - Points to non-existing block.");
        continue;
      }
      std::int32_t block = ref.Block;
      for (std::int32_t steps = 0; block != kVdbBlobChainEnd; ++steps) {
        if (block < 1 || block > count || steps > count) {
          report(where(ref) + u" - Invalid block in chain.");
          break;
        }
        auto& s = state[static_cast<std::size_t>(block)];
        if (s == 1) {
          report(where(ref) + u" - Chain contains unused block.");
          break;
        }
        if (s == 2) {
          report(where(ref) + u" - Block is used twice.");
          break;
        }
        s = 2;
        ReadBlock(block, buffer);
        block = NextOf(buffer, FVersion < 5);
        if (FVersion < 5 && block == static_cast<std::int32_t>(kMemoBlockMask)) block = kVdbBlobChainEnd;
      }
    }
  } catch (const EVdbEngine& e) {
    report(e.Code() == errFileRead ? u"Read error" : u"Storage file is corrupt");
    return problems;
  }
  for (std::int32_t b = 1; b <= count; ++b) {
    if (state[static_cast<std::size_t>(b)] == 0) {
      report(u"Unused block not in freelist");
      break;
    }
  }
  return problems;
}

// ---- TVdbMemoFile

std::int16_t TVdbMemoFile::DamagedCode() const noexcept { return errMemoFileDamaged; }

template <class TTake>
std::int32_t TVdbMemoFile::WalkStored(std::int32_t block, TTake&& take) {
  std::int32_t steps = 0;
  TVisitedBlocks visited;
  const auto n = static_cast<std::size_t>(Payload());
  while (block != 0) {
    // Each block at most once: a revisited block is a cycle.
    if (++steps > LastBlock() || !visited.FirstVisit(block)) Damaged();
    const std::uint8_t* bytes = BlockBytes(block);
    const auto* payload = reinterpret_cast<const char*>(bytes + kVdbBlobPayloadOffset);
    const char* end = StoredEnd(payload, payload + n);
    take(payload, end);
    if (end < payload + n) break;
    // The text goes on: the chain must too.
    const std::int32_t next = NextOf(bytes, true);
    if (!ValidBlock(next)) Damaged();
    block = next;
  }
  return steps;
}

template <class TOut>
void TVdbMemoFile::AppendReadable(std::int32_t block, bool oneLine, std::int32_t maxLength, TOut& out) {
  const std::size_t start = out.size();
  const auto limit = maxLength > 0 ? static_cast<std::size_t>(maxLength) : SIZE_MAX;
  // The whole chain is walked even past the limit, so that a damaged one is always seen.
  WalkStored(block, [&](const char* p, const char* const end) {
    if (out.size() - start >= limit) return;
    // Room for the piece and a few line breaks; growing by at least half keeps long chains
    // linear (a vector's reserve takes exactly what it is asked for).
    const std::size_t want = out.size() + static_cast<std::size_t>(end - p) + 16;
    if (want > out.capacity()) out.reserve(std::max(want, out.capacity() + out.capacity() / 2));
    // Text between line breaks is copied in one piece; a CR becomes CR LF (a space on one
    // line), a bare LF a space, other control bytes stay.
    while (p < end) {
      const char* q = FindControl(p, end);
      out.insert(out.end(), p, q);
      if (q == end) break;
      if (*q == kCR && !oneLine) {
        out.push_back(kCR);
        out.push_back(kLF);
      } else if (*q == kCR || *q == kLF) {
        out.push_back(' ');
      } else {
        out.push_back(*q);
      }
      p = q + 1;
      if (out.size() - start >= limit) break;
    }
  });
  if (out.size() - start > limit) out.resize(start + limit);
}

std::string TVdbMemoFile::ReadMemo(std::int32_t block, bool oneLine, std::int32_t maxLength) {
  std::string out;
  AppendReadable(block, oneLine, maxLength, out);
  return out;
}

std::vector<std::uint8_t> TVdbMemoFile::ReadMemoBytes(std::int32_t block) {
  std::vector<std::uint8_t> out;
  AppendReadable(block, false, 0, out);
  return out;
}

std::int32_t TVdbMemoFile::WriteString(std::int32_t oldBlock, std::string_view text) {
  std::string stored = VdbMemoStoredText(text);
  if (stored.empty()) return WriteChain(oldBlock, {});
  stored += '\0';
  return WriteChain(oldBlock, std::span(reinterpret_cast<const std::uint8_t*>(stored.data()), stored.size()));
}

std::int32_t TVdbMemoFile::CalcMemoLength(std::int32_t block) {
  std::size_t length = 0;
  WalkStored(block, [&](const char* p, const char* end) { length += static_cast<std::size_t>(end - p); });
  return static_cast<std::int32_t>(length);
}

std::int32_t TVdbMemoFile::OldChainBlocks(std::int32_t first) {
  return WalkStored(first, [](const char*, const char*) {});
}

// ---- TVdbBlobFile

std::int16_t TVdbBlobFile::DamagedCode() const noexcept { return errBlobFileDamaged; }

std::int32_t TVdbBlobFile::CheckedLength(std::int32_t block, const std::uint8_t*& first) {
  first = BlockBytes(block);
  const auto length = static_cast<std::int32_t>(vuGetU32(first + kVdbBlobPayloadOffset));
  // The value cannot be longer than all blocks of the file together.
  const std::int64_t room = static_cast<std::int64_t>(LastBlock()) * Payload() - kBlobLengthSize;
  if (length < 0 || length > room) Damaged();
  return length;
}

std::vector<std::uint8_t> TVdbBlobFile::ReadData(std::int32_t block) {
  if (block == 0) return {};
  const std::uint8_t* bytes = nullptr;
  const auto length = static_cast<std::size_t>(CheckedLength(block, bytes));
  std::vector<std::uint8_t> data;
  data.reserve(length);
  const auto size = static_cast<std::size_t>(BlockSize());
  std::size_t offset = kVdbBlobPayloadOffset + kBlobLengthSize;
  std::int32_t steps = 1;
  TVisitedBlocks visited;
  visited.FirstVisit(block);
  for (;;) {
    const std::size_t n = std::min(size - offset, length - data.size());
    data.insert(data.end(), bytes + offset, bytes + offset + n);
    if (data.size() == length) break;
    const std::int32_t next = NextOf(bytes);
    if (!ValidBlock(next) || ++steps > LastBlock() || !visited.FirstVisit(next)) Damaged();
    bytes = BlockBytes(next);
    offset = kVdbBlobPayloadOffset;
  }
  return data;
}

std::int32_t TVdbBlobFile::WriteData(std::int32_t oldBlock, std::span<const std::uint8_t> data) {
  if (data.empty()) return WriteChain(oldBlock, {});
  if (data.size() > static_cast<std::size_t>(INT32_MAX - kBlobLengthSize)) {
    RaiseEngineError(errMemoBlobTooLarge, {FTableName});
  }
  std::vector<std::uint8_t> bytes(kBlobLengthSize + data.size());
  vuPutU32(bytes.data(), static_cast<std::uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), bytes.begin() + kBlobLengthSize);
  return WriteChain(oldBlock, bytes);
}

std::int32_t TVdbBlobFile::WriteString(std::int32_t oldBlock, std::u16string_view text) {
  std::vector<std::uint8_t> bytes(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) vuPutU16(bytes.data() + 2 * i, text[i]);
  return WriteData(oldBlock, bytes);
}

std::u16string TVdbBlobFile::ReadString(std::int32_t block) {
  const auto bytes = ReadData(block);
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(vuGetU16(bytes.data() + 2 * i));
  return text;
}

std::uint16_t TVdbBlobFile::ReadBlobType(std::int32_t block) {
  if (block == 0) return 0;
  const std::uint8_t* bytes = nullptr;
  const std::int32_t length = CheckedLength(block, bytes);
  if (length < 2) return 0;
  // Blocks hold at least 8 payload bytes, so the tag lies in the first block.
  return vuGetU16(bytes + kVdbBlobPayloadOffset + kBlobLengthSize);
}

std::int32_t TVdbBlobFile::CalcBlobLength(std::int32_t block) {
  if (block == 0) return 0;
  const std::uint8_t* bytes = nullptr;
  return CheckedLength(block, bytes);
}

std::int32_t TVdbBlobFile::OldChainBlocks(std::int32_t first) {
  const std::uint8_t* bytes = nullptr;
  const std::int64_t total = static_cast<std::int64_t>(CheckedLength(first, bytes)) + kBlobLengthSize;
  return static_cast<std::int32_t>((total + Payload() - 1) / Payload());
}

}  // namespace vdb
