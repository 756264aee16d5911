// The page manager's shared records: one cached buffer, one open file, and the small helpers
// of its messages. Internal to engine/storage; guarded by the manager lock.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/VdbFormat.h"
#include "storage/VdbPageMan.h"

namespace vdb {

// One cached buffer: one tile, or the tiles of one page larger than a tile.
struct TVdbStoragePage {
  std::unique_ptr<std::uint8_t[]> FMemory;
  std::int32_t FMemorySize = 0;
  std::int32_t FClientHdl = 0;  // 0 clean, > 0 modified by that client
  std::int64_t FTileNo = 0;     // first tile
  std::int32_t FLocks = 0;      // pins by page sites
  bool FStale = false;
  std::uint64_t FGeneration = 0;  // last use, for dropping the least recently used
  std::size_t FOwnedAt = 0;       // its place in its storage's list of cached buffers
  // Content stamps: values the manager never handed out before, given whenever bytes may
  // have changed, so that equal stamps mean equal bytes. FStamp covers the whole buffer (read,
  // zeroed, written directly); a write through a page site stamps only its page when the
  // buffer holds at most kPageStampSlots pages, so that the neighbours sharing the tile keep
  // theirs (else the whole buffer). A page's stamp is the newer of the two.
  static constexpr std::size_t kPageStampSlots = 8;
  std::uint64_t FStamp = 0;
  std::uint64_t FPageStamps[kPageStampSlots] = {};
  std::uint64_t StampOf(std::size_t slot) const noexcept {
    return slot < kPageStampSlots ? std::max(FStamp, FPageStamps[slot]) : FStamp;
  }
};

// The cached buffers of one storage. They are found by their key (first tile) in a table
// indexed by tile number, one load per lookup however many buffers are cached, and owned in
// a plain list that the walks over all buffers visit. A table entry costs a pointer per tile
// of the file up to the last tile cached (tiles beyond a bound go to a map), a small share of
// the tiles' own bytes.
class TVdbCachedBuffers {
 public:
  TVdbStoragePage* Find(std::int64_t key) const noexcept {
    const auto at = static_cast<std::uint64_t>(key);
    if (at < FByTile.size()) return FByTile[static_cast<std::size_t>(at)];
    if (FFar.empty()) return nullptr;
    const auto it = FFar.find(key);
    return it == FFar.end() ? nullptr : it->second;
  }
  // Takes a buffer whose key no cached buffer has; when making room fails, `page` is left
  // with the caller.
  TVdbStoragePage& Insert(std::unique_ptr<TVdbStoragePage>&& page) {
    const auto at = static_cast<std::uint64_t>(page->FTileNo);
    const bool near = at < kFarTile;
    // A failure of any growth leaves the table, the map, the list and `page` as they were.
    if (near && at >= FByTile.size()) {
      FByTile.resize(std::min<std::size_t>(std::max<std::size_t>(static_cast<std::size_t>(at) + 1, FByTile.size() * 2),
                                     static_cast<std::size_t>(kFarTile)),
                     nullptr);
    }
    TVdbStoragePage& ref = *page;
    if (!near) FFar.emplace(page->FTileNo, &ref);
    ref.FOwnedAt = FOwned.size();
    try {
      FOwned.push_back(std::move(page));
    } catch (...) {
      if (!near) FFar.erase(ref.FTileNo);
      throw;
    }
    if (near) FByTile[static_cast<std::size_t>(at)] = &ref;
    return ref;
  }
  // Takes the buffer at `key` out of the cache; null when none is cached there.
  std::unique_ptr<TVdbStoragePage> Remove(std::int64_t key) noexcept {
    TVdbStoragePage* page = Find(key);
    if (page == nullptr) return nullptr;
    if (static_cast<std::uint64_t>(key) < FByTile.size()) FByTile[static_cast<std::size_t>(key)] = nullptr;
    else FFar.erase(key);
    const std::size_t at = page->FOwnedAt;
    std::unique_ptr<TVdbStoragePage> out = std::move(FOwned[at]);
    if (at + 1 != FOwned.size()) {
      FOwned[at] = std::move(FOwned.back());
      FOwned[at]->FOwnedAt = at;
    }
    FOwned.pop_back();
    return out;
  }
  void Clear() noexcept {
    FOwned.clear();
    FByTile.clear();
    FFar.clear();
  }
  std::size_t size() const noexcept { return FOwned.size(); }
  // Every cached buffer, in no particular order.
  auto begin() const noexcept { return FOwned.begin(); }
  auto end() const noexcept { return FOwned.end(); }

 private:
  // Tiles from here on are found in a map: a page number read from a damaged file must not
  // make the table as long as the number says (8 MiB of table covers a file of 4 GiB at
  // 4 KiB tiles).
  static constexpr std::uint64_t kFarTile = std::uint64_t{1} << 20;

  std::vector<std::unique_ptr<TVdbStoragePage>> FOwned;
  std::vector<TVdbStoragePage*> FByTile;
  std::unordered_map<std::int64_t, TVdbStoragePage*> FFar;
};

// A count changed under the manager lock and read without it: such a read sees the count as
// of some moment, as it would under the lock, which it would give back at once anyway.
class TVdbSharedCount {
 public:
  TVdbSharedCount() = default;
  TVdbSharedCount(const TVdbSharedCount&) = delete;
  TVdbSharedCount& operator=(const TVdbSharedCount&) = delete;
  operator std::int64_t() const noexcept { return FValue.load(std::memory_order_relaxed); }
  TVdbSharedCount& operator=(std::int64_t value) noexcept {
    FValue.store(value, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<std::int64_t> FValue{0};
};

// One open file shared by its client storages.
struct TVdbStorage {
  std::u16string FName;
  TvuFileSystem* FFileSystem = nullptr;
  TvuFileId FId;
  bool FReadOnly = false;
  bool FExclusive = false;
  TvuFileHandle FFileHdl = kvuInvalidHandle;
  std::unique_ptr<TVdbEncryption> FEncryption;
  std::int32_t FTileSize = 0;
  // Read without the lock by GetPageCount; FPageSize is not (it changes only while a client is
  // opening, or for a sole client).
  TVdbSharedCount FTileCount;
  // Tiles at the start of the file whose bytes belong to the storage. Tiles beyond it (cut
  // off by SetPageCount and not flushed yet) still hold old bytes in the file; a page that
  // grows back into them must read as zeros, not as those old bytes.
  std::int64_t FValidTiles = 0;
  std::int32_t FPageSize = 0;  // 0 until the first client sets it
  std::int32_t FRefCounter = 0;
  // Bytes were written since the file was last forced to the device.
  bool FUnsynced = false;
  // The file's length before zero tiles were reserved for changes not flushed yet (-1: none
  // reserved): Undo, Invalidate and the last Close give that room back.
  std::int64_t FReservedFrom = -1;
  // Tiles were cut off by SetPageCount since the last flush: the file may be longer than the
  // storage. Without a cut or reserved tiles it never is (every other change lengthens both).
  bool FCutPending = false;
  TVdbCachedBuffers FCachedPages;
  std::set<std::int64_t> FModified;  // keys of modified buffers, in file order

  std::int32_t BufferTiles() const { return std::max(1, FPageSize / FTileSize); }
  std::int32_t BufferSize() const { return BufferTiles() * FTileSize; }
  // Key (first tile) of the buffer holding byte `pos`.
  std::int64_t KeyOfPos(std::int64_t pos) const {
    const std::int64_t tile = pos / FTileSize;
    return tile - tile % BufferTiles();
  }
  std::int64_t KeyOfPage(std::int64_t pageNo) const { return KeyOfPos(pageNo * FPageSize); }
  std::int64_t PageCount() const { return FTileCount * FTileSize / FPageSize; }
  // Tiles needed for `bytes`, rounded up to whole buffers.
  std::int64_t TilesFor(std::int64_t bytes) const {
    const std::int64_t unit = BufferSize();
    return (bytes + unit - 1) / unit * BufferTiles();
  }
};

namespace pageman {

inline std::u16string Quoted(std::u16string_view name) { return u"\"" + std::u16string(name) + u"\""; }

inline std::u16string Number(std::int64_t n) { return VdbUtf8ToUtf16(std::to_string(n)); }

inline bool ValidPageSize(std::int32_t pageSize, std::int32_t tileSize) {
  return pageSize > 0 && tileSize > 0 &&
         (pageSize % tileSize == 0 || tileSize % pageSize == 0);
}

}  // namespace pageman

}  // namespace vdb
