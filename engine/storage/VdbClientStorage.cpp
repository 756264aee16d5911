// The client storage and its page sites: one client's view of a file in the page manager, its
// reads, writes, commits and undo. Every entry point takes the manager lock. Any thread.
#include <algorithm>
#include <cstring>
#include <set>
#include <typeinfo>
#include <unordered_map>

#include "base/VdbErrorCodes.h"
#include "base/VdbFormat.h"
#include "base/vuLittleEndian.h"
#include "storage/VdbPageMan.h"
#include "storage/VdbPageManInternal.h"
#include "storage/vuLog.h"

namespace vdb {

using namespace pageman;

namespace {

// Bytes gathered for one write of neighbouring buffers at most.
constexpr std::int64_t kFlushRunBytes = 256 * 1024;

// kFlushRunBytes zero bytes, for runs of plain zero tiles.
const std::uint8_t* PlainZeros() {
  // Built once on first use; function-local static initialisation is thread-safe. writeZeros hands
  // it out only for runs of several plain zero tiles. Such a run is capped at maxZeroTiles, which
  // is kFlushRunBytes / tile size, so the run never reads past this buffer.
  static const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(kFlushRunBytes), 0);
  return zeros.data();
}

}  // namespace

// --- TVdbClientStorage -------------------------------------------------------------------

TVdbClientStorage::TVdbClientStorage(TVdbPageManager& pageManager, const IvuCryptor* cryptor,
                                     std::int32_t clientHdl, TvuFileSystem& fs)
    : FPageManager(pageManager), FCryptor(cryptor), FPageManClientHdl(clientHdl),
      FFileSystem(fs) {}

// Close may throw; an EVdbPageManager is logged under the manager lock rather than let out of the
// destructor. The sites are then told that their client is gone, so their own destructors and
// UnloadPage do nothing.
TVdbClientStorage::~TVdbClientStorage() {
  try {
    Close();
  } catch (const EVdbPageManager& e) {
    std::lock_guard guard(FPageManager.FCriticalSection);
    FPageManager.Log(1, e.Message());
  }
  for (TVdbStoragePageSite* site : FSites) site->FClientStorage = nullptr;
}

// Raises a usage error that names this client's storage.
void TVdbClientStorage::RaiseNotOpen() const {
  throw EVdbPageManager(EVdbPageManager::TKind::pkUsage, u"Storage " + Quoted(FName),
                        u"Storage is not open");
}

// FReadOnly is this client's opening mode, not the shared storage's, so a read-only client is
// refused even when the storage itself holds a writable handle.
void TVdbClientStorage::CheckWritable(const char16_t* operation) const {
  if (FReadOnly) {
    throw EVdbPageManager(EVdbPageManager::TKind::pkWrite, operation,
                          u"Storage " + Quoted(FName) + u" is read-only");
  }
}

// The page size is checked against the tile size before the lock is taken. A page size of zero
// means the storage's own page size is taken or, for a first opening, the tile size.
void TVdbClientStorage::Open(bool readOnly, bool exclusive) {
  using K = EVdbPageManager::TKind;
  if (IsOpen()) throw EVdbPageManager(K::pkUsage, u"Storage " + Quoted(FName), u"Already open");
  const std::int32_t tileSize = FFileSystem.PageSize();
  if (FPageSize != 0 && !ValidPageSize(FPageSize, tileSize)) {
    throw EVdbPageManager(K::pkUsage, u"Opening storage " + Quoted(FName),
                          u"Page size " + Number(FPageSize) + u" does not fit the tile size " +
                              Number(tileSize));
  }
  TVdbPageManager& pm = FPageManager;
  std::lock_guard guard(pm.FCriticalSection);
  // The message is made only when an opening fails.
  const auto cannotOpen = [&] { return u"Cannot open storage " + Quoted(FName); };

  // Storage handles are slot index + 1, so 0 means no storage of this file system with that file
  // id is open. For example, slot 2 gives handle 3.
  auto findById = [&](const TvuFileId& id) -> std::int32_t {
    for (std::size_t i = 0; i < pm.FStorages.size(); ++i) {
      const auto& st = pm.FStorages[i];
      if (st && st->FFileSystem == &FFileSystem && st->FId == id) {
        return static_cast<std::int32_t>(i + 1);
      }
    }
    return 0;
  };
  // Joins a storage this manager already holds open: it raises the reference count and points this
  // client at it. It is refused if either side is exclusive or the encryption differs in kind or
  // key.
  auto joinExisting = [&](std::int32_t hdl) {
    TVdbStorage& st = *pm.FStorages[static_cast<std::size_t>(hdl - 1)];
    if (st.FExclusive || exclusive) {
      throw EVdbPMStorageAccessDenied(K::pkOpen, u"",
                                      cannotOpen() + u": May not be opened twice if one is exclusive",
                                      oseSharingViolation);
    }
    // A missing cryptor and a storage without encryption count as the same kind. Otherwise both
    // objects must have the same dynamic type, and the cryptor must accept the storage's
    // encryption.
    std::unique_ptr<TVdbEncryption> mine = FCryptor ? FCryptor->CreateEncryption() : nullptr;
    const bool sameKind = (mine == nullptr) == (st.FEncryption == nullptr) &&
                          (!mine || typeid(*mine) == typeid(*st.FEncryption));
    if (!sameKind || (mine && !FCryptor->IsCorrectEncryption(*st.FEncryption))) {
      throw EVdbPMStorageAccessDenied(K::pkOpen, cannotOpen(), u"Wrong encryption");
    }
    // The new read-write handle is opened with deny-none sharing before the old one is closed. If
    // that opening fails, the storage keeps its read-only handle and its state is unchanged.
    if (!readOnly && st.FReadOnly) {
      // The storage was opened for reading only: it needs a handle that may write.
      const TvuFileHandle h = FFileSystem.OpenFile(FName, fmOpenReadWrite | fmShareDenyNone);
      if (!TvuFileSystem::IsValidHandle(h)) {
        throw EVdbPMStorageAccessDenied(K::pkOpen, u"", cannotOpen() + u": " +
                                        FFileSystem.LastErrorText(), FFileSystem.GetLastError());
      }
      FFileSystem.CloseFile(st.FFileHdl);
      st.FFileHdl = h;
      st.FReadOnly = false;
    }
    // Every successful join adds exactly one reference, which the matching Close takes away again.
    ++st.FRefCounter;
    FStorageHdl = hdl;
    FStorage = &st;
  };

  // The file is opened first and its storage looked up by the opened file's id: a file this
  // manager has open already is found that way too (the new handle is closed again), without
  // asking for the name's id before every opening. Only an opening that fails (another of
  // our own handles may hold the file exclusively) asks by name.
  std::int32_t existing = 0;
  // Write access and exclusivity map straight onto the open mode, so a second opening by another
  // process is refused by the file system itself.
  const std::uint32_t mode = (readOnly ? fmOpenRead : fmOpenReadWrite) |
                             (exclusive ? fmShareExclusive : fmShareDenyNone);
  std::int64_t openedSize = -1;
  // OpenFileSized returns the length with the handle, so the new-storage path needs no separate
  // size query.
  const TvuFileHandle opened = FFileSystem.OpenFileSized(FName, mode, openedSize);
  // Not-found errors are reported directly. For other failures, the file's id is looked up by name
  // to see whether this manager already holds it.
  if (!TvuFileSystem::IsValidHandle(opened)) {
    const std::int32_t os = FFileSystem.GetLastError();
    if (os != oseFileNotFound && os != osePathNotFound) {
      const std::u16string text = FFileSystem.LastErrorText();
      if (auto id = FFileSystem.FileIdOf(FName)) existing = findById(*id);
      // FileIdOf may overwrite the last error, so the original code and text are put back for the
      // error thrown below.
      if (existing == 0) FFileSystem.SetLastError(os, text);
    }
  }
  if (existing == 0) {
    const TvuFileHandle h = opened;
    if (!TvuFileSystem::IsValidHandle(h)) {
      const std::int32_t os = FFileSystem.GetLastError();
      if (os == oseFileNotFound || os == osePathNotFound) {
        throw EVdbPMStorageNotFound(K::pkOpen, u"", u"Storage " + Quoted(FName) + u" not found", os);
      }
      const std::u16string msg = cannotOpen() + u": " + FFileSystem.LastErrorText();
      // Busy, access-denied and write-protect errors become access-denied exceptions that carry
      // the OS code. Every other failure is a general open error.
      if (vuIsBusyError(os) || os == oseAccessDenied || os == oseWriteProtect) {
        throw EVdbPMStorageAccessDenied(K::pkOpen, u"", msg, os);
      }
      throw EVdbPageManager(K::pkOpen, u"", msg, os);
    }
    const auto id = FFileSystem.HandleFileId(h);
    const std::int64_t size = openedSize;
    // A negative size means the size of the opened file could not be obtained. The handle is
    // closed before throwing so it does not leak.
    if (!id || size < 0) {
      const std::int32_t os = FFileSystem.GetLastError();
      const std::u16string msg = cannotOpen() + u": " + FFileSystem.LastErrorText();
      FFileSystem.CloseFile(h);
      throw EVdbPageManager(K::pkOpen, u"", msg, os);
    }
    // A second lookup, this time by the opened handle's id, catches a file that this manager
    // already holds under another name.
    existing = findById(*id);
    if (existing != 0) {
      // The name now leads to a file that is already open (it was replaced meanwhile).
      FFileSystem.CloseFile(h);
    } else {
      auto st = std::make_unique<TVdbStorage>();
      st->FName = FName;
      st->FFileSystem = &FFileSystem;
      st->FId = *id;
      st->FReadOnly = readOnly;
      st->FExclusive = exclusive;
      st->FFileHdl = h;
      st->FEncryption = FCryptor ? FCryptor->CreateEncryption() : nullptr;
      st->FTileSize = tileSize;
      // The tile count rounds the file length up. For example, 10000 bytes with 4096-byte tiles
      // gives 3 tiles, all of them counted as valid because they lie in the file.
      st->FTileCount = (size + tileSize - 1) / tileSize;
      st->FValidTiles = st->FTileCount;
      st->FRefCounter = 1;
      // The first free slot is reused, so handles of closed storages come back. If no slot is
      // free, one is appended at the end.
      auto slot = std::find(pm.FStorages.begin(), pm.FStorages.end(), nullptr);
      if (slot == pm.FStorages.end()) slot = pm.FStorages.insert(slot, nullptr);
      *slot = std::move(st);
      FStorageHdl = static_cast<std::int32_t>(slot - pm.FStorages.begin() + 1);
      FStorage = slot->get();
      if (pm.FLog != nullptr) pm.Log(3, u"Storage " + Quoted(FName) + u" opened.");
    }
  }
  if (existing != 0) joinExisting(existing);

  TVdbStorage& st = *FStorage;
  // The first client to open fixes the storage's page size. Any later client's requested page size
  // is replaced by the storage's without an error.
  if (st.FPageSize == 0) st.FPageSize = FPageSize != 0 ? FPageSize : st.FTileSize;
  FPageSize = st.FPageSize;
  // With pages larger than tiles, the tile count is recomputed through TilesFor from the byte
  // length.
  if (st.FPageSize > st.FTileSize) st.FTileCount = st.TilesFor(st.FTileCount * st.FTileSize);
  FReadOnly = readOnly;
  FExclusive = exclusive;
}

// Refused while this manager has the file open, since creating empties the file under the open
// storage. The lock is released before Open, which takes it again itself.
void TVdbClientStorage::NewStorage(bool exclusive) {
  using K = EVdbPageManager::TKind;
  if (IsOpen()) throw EVdbPageManager(K::pkUsage, u"Storage " + Quoted(FName), u"Already open");
  {
    std::lock_guard guard(FPageManager.FCriticalSection);
    if (auto id = FFileSystem.FileIdOf(FName)) {
      for (auto& st : FPageManager.FStorages) {
        if (st && st->FFileSystem == &FFileSystem && st->FId == *id) {
          throw EVdbPMStorageAccessDenied(K::pkOpen, u"",
                                          u"Cannot create storage " + Quoted(FName) +
                                              u": it is open", oseSharingViolation);
        }
      }
    }
    // Creating empties an existing file.
    FPageManager.PassWriteBarriers(FFileSystem, FName);
    // The handle from CreateFile serves only to create or empty the file. It is closed at once,
    // and Open then opens the file read-write with the requested sharing.
    const TvuFileHandle h = FFileSystem.CreateFile(FName);
    if (!TvuFileSystem::IsValidHandle(h)) {
      const std::int32_t os = FFileSystem.GetLastError();
      const std::u16string msg =
          u"Cannot create storage " + Quoted(FName) + u": " + FFileSystem.LastErrorText();
      if (vuIsBusyError(os) || os == oseAccessDenied) {
        throw EVdbPMStorageAccessDenied(K::pkOpen, u"", msg, os);
      }
      throw EVdbPageManager(K::pkOpen, u"", msg, os);
    }
    if (!FFileSystem.CloseFile(h)) {
      throw EVdbPageManager(K::pkWrite, u"Creating storage " + Quoted(FName),
                            FFileSystem.LastErrorText(), FFileSystem.GetLastError());
    }
  }
  Open(false, exclusive);
}

// Every site of this client is unpinned, then the client detaches from the storage. Only the last
// client frees the cached buffers and reserved tiles, empties the slot and closes the file.
// Modified buffers are not written here; the last Close gives them back unflushed.
void TVdbClientStorage::Close() {
  if (!IsOpen()) return;
  TVdbPageManager& pm = FPageManager;
  std::lock_guard guard(pm.FCriticalSection);
  for (TVdbStoragePageSite* site : FSites) site->UnloadLocked();
  TVdbStorage& st = pm.Storage(FStorageHdl);
  const std::int32_t hdl = FStorageHdl;
  FStorageHdl = 0;
  FStorage = nullptr;
  if (--st.FRefCounter > 0) return;
  for (const auto& page : st.FCachedPages) {
    pm.GiveMemory(std::move(page->FMemory), page->FMemorySize, st.FEncryption != nullptr);
  }
  st.FCachedPages.Clear();
  pm.GiveBackReserved(st);
  const TvuFileHandle fileHdl = st.FFileHdl;
  TvuFileSystem& fs = *st.FFileSystem;
  // The name and file system are copied because resetting the slot destroys the storage record
  // that holds them.
  const std::u16string name = st.FName;
  pm.FStorages[static_cast<std::size_t>(hdl - 1)].reset();
  pm.ApplyCacheLimit();
  // The slot is already empty when closing the file fails, so the storage counts as closed even
  // though an exception is thrown.
  if (!fs.CloseFile(fileHdl)) {
    throw EVdbPageManager(EVdbPageManager::TKind::pkWrite, u"Closing storage " + Quoted(name),
                          fs.LastErrorText(), fs.GetLastError());
  }
}

// The site's constructor is not public, hence plain new. The raw pointer kept in FSites is removed
// by the site's destructor, and the unique_ptr returned here owns the site.
std::unique_ptr<TVdbStoragePageSite> TVdbClientStorage::CreatePageSite() {
  std::lock_guard guard(FPageManager.FCriticalSection);
  auto site = std::unique_ptr<TVdbStoragePageSite>(new TVdbStoragePageSite(*this));
  FSites.push_back(site.get());
  return site;
}

// The sibling shares the manager, cryptor, client handle and file system, and carries the name and
// page size over. It is not opened.
std::unique_ptr<TVdbClientStorage> TVdbClientStorage::CreateSibling() const {
  auto sibling = std::make_unique<TVdbClientStorage>(FPageManager, FCryptor, FPageManClientHdl,
                                                     FFileSystem);
  sibling->FName = FName;
  sibling->FPageSize = FPageSize;
  return sibling;
}

// While closed, the value is only remembered for Open. While open, a change is allowed only when
// this is the sole client, nothing is modified and no site holds a page.
void TVdbClientStorage::SetPageSize(std::int32_t pageSize) {
  using K = EVdbPageManager::TKind;
  if (!IsOpen()) {
    FPageSize = pageSize;
    return;
  }
  std::lock_guard guard(FPageManager.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  if (pageSize == st.FPageSize) return;
  if (!ValidPageSize(pageSize, st.FTileSize)) {
    throw EVdbPageManager(K::pkUsage, u"Setting the page size of " + Quoted(FName),
                          u"Page size " + Number(pageSize) + u" does not fit the tile size");
  }
  const bool sitesLoaded = std::any_of(FSites.begin(), FSites.end(),
                                       [](auto* s) { return s->IsLoaded(); });
  if (st.FRefCounter > 1 || !st.FModified.empty() || sitesLoaded) {
    throw EVdbPageManager(K::pkUsage, u"Setting the page size of " + Quoted(FName),
                          u"The storage is in use");
  }
  // Cached buffers are dropped from tile 0 on before the tile count is recomputed for the new page
  // size.
  FPageManager.DropWhere(st, false, 0);
  st.FPageSize = pageSize;
  st.FTileCount = st.TilesFor(st.FTileCount * st.FTileSize);
  FPageSize = pageSize;
}

std::int64_t TVdbClientStorage::GetPageCount() {
  // Without the manager lock: the storage stays while this client is open, and its tile
  // count is read in one piece (see TVdbSharedCount).
  return OpenStorage().PageCount();
}

// A negative count is treated as zero. Shrinking drops buffers from the new end and sets
// FCutPending; Flush then sees the storage as unsettled, and Undo clears the flag.
void TVdbClientStorage::SetPageCount(std::int64_t pageCount) {
  std::lock_guard guard(FPageManager.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  CheckWritable(u"Setting the page count");
  const std::int64_t tiles = st.TilesFor(std::max<std::int64_t>(0, pageCount) * st.FPageSize);
  if (tiles < st.FTileCount) {
    FPageManager.DropWhere(st, false, tiles);
    st.FCutPending = true;
  }
  FPageManager.ReserveTiles(st, tiles);
  st.FTileCount = tiles;
  // Tiles at or past FValidTiles are not trusted from the file, so Flush zeroes tiles that were
  // cut and later grown back.
  st.FValidTiles = std::min(st.FValidTiles, tiles);
}

// Counts every tile the storage holds, including tiles reserved or added but not yet flushed, so
// it can exceed the file's current length.
std::int64_t TVdbClientStorage::GetSize() {
  std::lock_guard guard(FPageManager.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  return st.FTileCount * st.FTileSize;
}

// Appends exactly one page, at index PageCount(). Tiles are reserved before the count grows, so a
// failed reservation leaves the count unchanged.
std::int64_t TVdbClientStorage::NewPage() {
  std::lock_guard guard(FPageManager.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  CheckWritable(u"Adding a page");
  const std::int64_t pageNo = st.PageCount();
  FPageManager.ReserveTiles(st, st.TilesFor((pageNo + 1) * st.FPageSize));
  st.FTileCount = st.TilesFor((pageNo + 1) * st.FPageSize);
  return pageNo;
}

// The page is checked against PageCount() under the lock. The buffer stays pinned only while the
// bytes are copied.
void TVdbClientStorage::ReadPage(std::int64_t pageNo, void* dest) {
  // As a page site's LoadPage and Read, without a site: the buffer is pinned for the copy.
  using K = EVdbPageManager::TKind;
  TVdbPageManager& pm = FPageManager;
  std::lock_guard guard(pm.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  if (pageNo < 0 || pageNo >= st.PageCount()) {
    throw EVdbPageManager(K::pkRead, u"Loading page " + Number(pageNo) + u" of storage " + Quoted(FName),
                          u"Page no is invalid");
  }
  TVdbStoragePage& page = pm.PinBuffer(st, st.KeyOfPage(pageNo));
  // The page's byte position minus the buffer's first byte gives the offset into the buffer. For
  // example, with 2048-byte pages and 4096-byte tiles, page 5 in a buffer starting at tile 2 lies
  // at 10240 − 8192 = 2048.
  const std::int64_t offset = pageNo * st.FPageSize - page.FTileNo * st.FTileSize;
  std::memcpy(dest, page.FMemory.get() + offset, static_cast<std::size_t>(std::min(FPageSize, st.FPageSize)));
  pm.Unpin(st, page);
}

// Only for storages without encryption, because the cached buffers hold plain text while the file
// may hold ciphered bytes.
void TVdbClientStorage::ReadDirect(std::int64_t pos, void* dest, std::int64_t count) {
  using K = EVdbPageManager::TKind;
  std::lock_guard guard(FPageManager.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  if (st.FEncryption) {
    throw EVdbPageManager(K::pkUsage, u"Reading " + Quoted(FName),
                          u"Direct access is not possible on an enciphered storage");
  }
  auto* out = static_cast<std::uint8_t*>(dest);
  const std::int64_t got = FFileSystem.FileRead(st.FFileHdl, pos, out, count);
  // A short read is an error unless it stopped at end of file. In that case the rest of dest is
  // zero-filled, matching how tiles beyond the file read.
  if (got < count) {
    if (FFileSystem.GetLastError() != oseHandleEof) {
      throw EVdbPageManager(K::pkRead, u"Reading " + Quoted(FName), FFileSystem.LastErrorText(),
                            FFileSystem.GetLastError());
    }
    std::memset(out + got, 0, static_cast<std::size_t>(count - got));
  }
  // Cached buffers are at least as new as the file.
  for (const auto& page : st.FCachedPages) {
    if (page->FStale) continue;
    const std::int64_t start = page->FTileNo * st.FTileSize, end = start + page->FMemorySize;
    const std::int64_t from = std::max(start, pos), to = std::min(end, pos + count);
    if (from < to) {
      std::memcpy(out + (from - pos), page->FMemory.get() + (from - start),
                  static_cast<std::size_t>(to - from));
    }
  }
}

// The bytes go straight to the file after the write barriers, and then into every cached buffer
// they overlap. The stamps are renewed so sites see the change.
void TVdbClientStorage::WriteDirect(std::int64_t pos, const void* source, std::int64_t count) {
  using K = EVdbPageManager::TKind;
  std::lock_guard guard(FPageManager.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  CheckWritable(u"Writing directly");
  if (st.FEncryption) {
    throw EVdbPageManager(K::pkUsage, u"Writing " + Quoted(FName),
                          u"Direct access is not possible on an enciphered storage");
  }
  const auto* in = static_cast<const std::uint8_t*>(source);
  FPageManager.PassWriteBarriers(FFileSystem, FName);
  st.FUnsynced = true;
  if (FFileSystem.FileWrite(st.FFileHdl, pos, in, count) != count) {
    throw EVdbPageManager(K::pkWrite, u"Writing " + Quoted(FName), FFileSystem.LastErrorText(),
                          FFileSystem.GetLastError());
  }
  for (const auto& page : st.FCachedPages) {
    const std::int64_t start = page->FTileNo * st.FTileSize, end = start + page->FMemorySize;
    const std::int64_t from = std::max(start, pos), to = std::min(end, pos + count);
    if (from < to) {
      std::memcpy(page->FMemory.get() + (from - start), in + (from - pos),
                  static_cast<std::size_t>(to - from));
      FPageManager.Restamp(*page);
    }
  }
  // FValidTiles grows only when the write starts inside or right at the valid part, leaving no
  // gap. With 4096-byte tiles and 2 valid tiles, pos 8000 and count 5000 make tiles 0–3 valid,
  // while pos 9000 leaves 2.
  const std::int64_t endTile = (pos + count + st.FTileSize - 1) / st.FTileSize;
  if (pos <= st.FValidTiles * st.FTileSize) st.FValidTiles = std::max(st.FValidTiles, endTile);
  st.FTileCount = std::max<std::int64_t>(st.FTileCount, st.TilesFor(pos + count));
}

// Writes modified buffers and the storage's length to the file, then optionally forces them to the
// device. The read-only check is on the shared storage, so a read-only client of a writable
// storage still flushes it.
void TVdbClientStorage::Flush() {
  using K = EVdbPageManager::TKind;
  TVdbPageManager& pm = FPageManager;
  std::lock_guard guard(pm.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  if (st.FReadOnly) return;
  TvuFileSystem& fs = *st.FFileSystem;
  // The length the file must end up with: every tile of the storage, including ones never written.
  const std::int64_t length = st.FTileCount * st.FTileSize;
  auto saveFailed = [&]() {
    return EVdbPageManager(K::pkWrite, u"Saving tile", u"Cannot write tile to storage",
                           fs.GetLastError());
  };
  // The write barriers run once, before the first byte is cut or written; a flush that
  // writes nothing runs none. Modified buffers reach the file only here and in WriteDirect:
  // the cache limit never drops one, so no eviction can write past the barriers.
  bool barriersPassed = false;
  const auto beforeWrite = [&] {
    if (barriersPassed) return;
    pm.PassWriteBarriers(fs, st.FName);
    barriersPassed = true;
  };
  // Nothing modified, reserved, cut or missing: the file holds the storage's tiles exactly,
  // so its size need not be asked (a table closed after reading flushes every file).
  const bool settled = st.FModified.empty() && st.FReservedFrom < 0 && !st.FCutPending &&
                       st.FValidTiles >= st.FTileCount;
  // A settled storage assumes the file is exactly length bytes long and skips the size query.
  std::int64_t fileSize = length;
  if (!settled) {
    try {
      fileSize = fs.GetFileSize(st.FFileHdl);
    } catch (const EVdbEngine& e) {
      throw EVdbPageManager(K::pkWrite, u"Saving tile", e.Message(), fs.GetLastError());
    }
  }
  // A file longer than the storage is truncated, after the barriers, to drop tiles that were cut
  // off.
  if (fileSize > length) beforeWrite();
  try {
    if (fileSize > length) fs.SetFileSize(st.FFileHdl, length);
  } catch (const EVdbEngine& e) {
    throw EVdbPageManager(K::pkWrite, u"Saving tile", e.Message(), fs.GetLastError());
  }
  // From here on, fileSize is the part of the old file that still belongs to the storage.
  fileSize = std::min(fileSize, length);
  // Neighbouring buffers go out together, one write per run instead of one per buffer; a
  // buffer is marked clean only once the write of its run succeeded. A run of one plain
  // buffer is written from the cache itself.
  std::vector<std::uint8_t> run;
  std::vector<TVdbStoragePage*> runPages;
  std::int64_t runStart = 0, runEnd = 0;
  // Writes the gathered run in one call. A single plain buffer is written from the cache itself.
  // Otherwise the buffers are copied into run and each tile of the copy is enciphered, so the
  // cached buffers keep plain text.
  const auto writeRun = [&] {
    if (runPages.empty()) return;
    const std::int64_t count = runEnd - runStart;
    const std::uint8_t* out = runPages.front()->FMemory.get();
    if (runPages.size() > 1 || st.FEncryption) {
      run.clear();
      run.reserve(static_cast<std::size_t>(count));
      std::size_t at = 0;
      for (const TVdbStoragePage* page : runPages) {
        run.insert(run.end(), page->FMemory.get(), page->FMemory.get() + page->FMemorySize);
        if (st.FEncryption) {
          for (std::int32_t off = 0; off < page->FMemorySize; off += st.FTileSize) {
            st.FEncryption->EncryptBlock(run.data() + at + off, static_cast<std::size_t>(st.FTileSize));
          }
        }
        at += static_cast<std::size_t>(page->FMemorySize);
      }
      out = run.data();
    }
    beforeWrite();
    st.FUnsynced = true;
    if (fs.FileWrite(st.FFileHdl, runStart, out, count) != count) throw saveFailed();
    // Buffers are marked clean only after their whole run was written. A failed write leaves all
    // of them modified for a later flush.
    for (TVdbStoragePage* page : runPages) {
      page->FClientHdl = 0;
      st.FModified.erase(page->FTileNo);
    }
    runPages.clear();
  };
  // The keys are copied because writeRun erases entries from FModified while the loop goes on.
  const std::vector<std::int64_t> keys(st.FModified.begin(), st.FModified.end());
  for (std::int64_t key : keys) {
    TVdbStoragePage& page = *st.FCachedPages.Find(key);
    const std::int64_t pos = key * st.FTileSize;
    // A run ends when the next buffer is not adjacent or the run already holds kFlushRunBytes, so
    // a run can exceed the limit by one buffer. With 4096-byte one-tile buffers, keys 0, 1, 2 and
    // 5 give writes of bytes 0–12287 and 20480–24575.
    if (!runPages.empty() && (runEnd != pos || runEnd - runStart >= kFlushRunBytes)) writeRun();
    if (runPages.empty()) runStart = runEnd = pos;
    runPages.push_back(&page);
    runEnd += page.FMemorySize;
  }
  writeRun();
  // Tiles added but never written still belong to the file and read as zero pages. A hole
  // beyond the old end reads as zeros without a cipher, so there only the file's length needs
  // the last tile; with a cipher every such tile must hold enciphered zeros, or it would
  // decipher to garbage. Tiles cut off earlier and grown back still hold old bytes: zero them.
  // Neighbouring zero tiles go out in one write as well.
  const std::int64_t fileTiles = (fileSize + st.FTileSize - 1) / st.FTileSize;
  std::vector<std::uint8_t> zeroTile;
  std::int64_t zeroFrom = 0, zeroCount = 0;
  const auto writeZeros = [&] {
    if (zeroCount == 0) return;
    const std::int64_t bytes = zeroCount * st.FTileSize;
    const std::uint8_t* out = zeroTile.data();
    // Several plain zero tiles are written from the shared zero buffer. With encryption, one tile
    // writes zeroTile and several write from run, which repeats the ciphered tile.
    if (zeroCount > 1 && !st.FEncryption) {
      out = PlainZeros();
    } else if (zeroCount > 1) {
      // The run buffer repeats the enciphered zero tile; it only ever grows.
      for (std::size_t at = run.size(); at < static_cast<std::size_t>(bytes); at += zeroTile.size()) {
        run.insert(run.end(), zeroTile.begin(), zeroTile.end());
      }
      out = run.data();
    }
    beforeWrite();
    st.FUnsynced = true;
    if (fs.FileWrite(st.FFileHdl, zeroFrom * st.FTileSize, out, bytes) != bytes) throw saveFailed();
    zeroCount = 0;
  };
  // With 4096-byte tiles this is 64 tiles per write. Tiles larger than kFlushRunBytes still go out
  // one at a time.
  const std::int64_t maxZeroTiles = std::max<std::int64_t>(1, kFlushRunBytes / st.FTileSize);
  // Tiles below both the file's end and FValidTiles already hold their bytes in the file, so the
  // scan starts at the first tile that may need zeros.
  for (std::int64_t tile = std::min(fileTiles, st.FValidTiles); tile < st.FTileCount; ++tile) {
    // A tile counts as written when the buffer containing it, keyed by the tile rounded down to a
    // multiple of BufferTiles(), was among the flushed keys.
    const bool written = std::binary_search(keys.begin(), keys.end(), tile - tile % st.BufferTiles());
    // Without a cipher, a tile needs zeros only inside the old file (old bytes after a cut) or as
    // the last tile (to set the length). For example, 2 file tiles growing to 6 with nothing
    // modified write only tile 5.
    const bool needed = !written && (st.FEncryption || tile < fileTiles || tile == st.FTileCount - 1);
    if (!needed) {
      writeZeros();
      continue;
    }
    // The zero tile is built and enciphered once per flush. run is emptied here because from now
    // on it must hold only copies of that tile.
    if (zeroTile.empty()) {
      zeroTile.assign(static_cast<std::size_t>(st.FTileSize), 0);
      if (st.FEncryption) st.FEncryption->EncryptBlock(zeroTile.data(), zeroTile.size());
      run.clear();  // it held pages: from now on it holds zero tiles
    }
    if (zeroCount == maxZeroTiles) writeZeros();
    if (zeroCount == 0) zeroFrom = tile;
    ++zeroCount;
  }
  writeZeros();
  // All tiles up to the tile count are now in the file, so the valid count, reservation and cut
  // mark are reset together.
  st.FValidTiles = st.FTileCount;
  st.FReservedFrom = -1;
  st.FCutPending = false;
  if (fileSize > length) st.FUnsynced = true;
  // The device is forced only when something was written since the last forced flush. A failure
  // leaves FUnsynced set, so the next deep flush tries again.
  if (FDeepFlush && st.FUnsynced) {
    if (!fs.FlushFile(st.FFileHdl)) {
      throw EVdbPageManager(K::pkWrite, u"Saving tile", u"Cannot force the data to the device",
                            fs.GetLastError());
    }
    st.FUnsynced = false;
  }
}

// Drops modified buffers and gives back reserved tiles, so the storage returns to what the file
// holds.
void TVdbClientStorage::Undo() {
  TVdbPageManager& pm = FPageManager;
  std::lock_guard guard(pm.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  pm.DropWhere(st, true, 0);
  pm.GiveBackReserved(st);
  // Clean buffers that were read as zeros beyond a cut not flushed yet: the file's bytes
  // count again.
  pm.DropWhere(st, false, st.FValidTiles - st.FValidTiles % st.BufferTiles());
  // The tile and valid counts are taken again from the file's real length. The last drop then
  // removes buffers lying beyond the restored end.
  const std::int64_t size = st.FFileSystem->GetFileSize(st.FFileHdl);
  st.FTileCount = st.TilesFor(size);
  st.FValidTiles = (size + st.FTileSize - 1) / st.FTileSize;
  st.FCutPending = false;
  pm.DropWhere(st, false, st.FTileCount);
}

// Rebuilds the storage's picture from the file. Unlike Undo, it makes a single DropWhere call from
// tile 0 before re-reading the file's length.
void TVdbClientStorage::Invalidate() {
  TVdbPageManager& pm = FPageManager;
  std::lock_guard guard(pm.FCriticalSection);
  TVdbStorage& st = OpenStorage();
  pm.DropWhere(st, false, 0);
  pm.GiveBackReserved(st);
  const std::int64_t size = st.FFileSystem->GetFileSize(st.FFileHdl);
  st.FTileCount = st.TilesFor(size);
  st.FValidTiles = (size + st.FTileSize - 1) / st.FTileSize;
  st.FCutPending = false;
}

// Counts the clients sharing the storage, not page sites.
std::int32_t TVdbClientStorage::StorageRefCount() {
  std::lock_guard guard(FPageManager.FCriticalSection);
  return OpenStorage().FRefCounter;
}

std::size_t TVdbClientStorage::ModifiedBufferCount() {
  std::lock_guard guard(FPageManager.FCriticalSection);
  return OpenStorage().FModified.size();
}

// --- TVdbStoragePageSite -----------------------------------------------------------------

TVdbStoragePageSite::TVdbStoragePageSite(TVdbClientStorage& client) : FClientStorage(&client) {}

// A null client means the client storage was destroyed first and has already detached this site.
// Otherwise the page is unpinned and the site is removed from the client's list.
TVdbStoragePageSite::~TVdbStoragePageSite() {
  if (!FClientStorage) return;
  std::lock_guard guard(FClientStorage->FPageManager.FCriticalSection);
  UnloadLocked();
  auto& sites = FClientStorage->FSites;
  sites.erase(std::remove(sites.begin(), sites.end(), this), sites.end());
}

// The caller holds the manager lock. Setting FPageNo to -1 makes the next LoadPage pin a buffer
// again instead of reusing one.
void TVdbStoragePageSite::UnloadLocked() {
  if (!FStorageTile) return;
  TVdbClientStorage& c = *FClientStorage;
  c.FPageManager.Unpin(c.FPageManager.Storage(c.FStorageHdl), *FStorageTile);
  FStorageTile = nullptr;
  FPageMemory = nullptr;
  FPageNo = -1;
}

void TVdbStoragePageSite::UnloadPage() {
  if (!FClientStorage) return;
  std::lock_guard guard(FClientStorage->FPageManager.FCriticalSection);
  UnloadLocked();
}

// FTileOffset is where the page starts in its buffer, and FSlot is the page's index among the
// buffer's pages. For example, with 1024-byte pages, 4096-byte tiles and a buffer at tile 8, page
// 35 gets offset 35840 − 32768 = 3072 and slot 3.
void TVdbStoragePageSite::Place(TVdbStorage& st, TVdbStoragePage& page, std::int64_t pageNo) {
  FPageNo = pageNo;
  FTileOffset = static_cast<std::int32_t>(pageNo * st.FPageSize - page.FTileNo * st.FTileSize);
  FStorageTile = &page;
  FPageMemory = page.FMemory.get() + FTileOffset;
  FStamp = 0;
  if (FTrackStamps) {
    FSlot = static_cast<std::size_t>(FTileOffset / st.FPageSize);
    FStamp = page.StampOf(FSlot);
  }
}

void TVdbStoragePageSite::LoadPage(std::int64_t pageNo) {
  using K = EVdbPageManager::TKind;
  if (!FClientStorage) throw EVdbPageManager(K::pkUsage, u"", u"Page site has no storage");
  TVdbClientStorage& c = *FClientStorage;
  TVdbPageManager& pm = c.FPageManager;
  std::lock_guard guard(pm.FCriticalSection);
  TVdbStorage& st = c.OpenStorage();
  if (pageNo < 0 || pageNo >= st.PageCount()) {
    throw EVdbPageManager(K::pkRead,
                          u"Loading page " + Number(pageNo) + u" of storage " + Quoted(c.FName),
                          u"Page no is invalid");
  }
  // Reloading the same page keeps the pin and only refreshes the stamp. A stale buffer falls
  // through and is pinned again.
  if (FStorageTile && FPageNo == pageNo && !FStorageTile->FStale) {
    if (FTrackStamps) FStamp = FStorageTile->StampOf(FSlot);
    return;
  }
  const std::int64_t key = st.KeyOfPage(pageNo);
  // Pinning first means a failed pin leaves the old page loaded, and a buffer holding both pages
  // is never left without a pin in between.
  TVdbStoragePage& page = pm.PinBuffer(st, key);  // pin the new one before letting go
  if (FStorageTile) pm.Unpin(st, *FStorageTile);
  Place(st, page, pageNo);
}

void TVdbStoragePageSite::InitPage(std::int64_t pageNo) { InitPageWith(pageNo, 0, nullptr, 0); }

// The page ends up zero except for count bytes from source at offset. For example, with a 512-byte
// page, offset 8 and count 4, bytes 0–7 are zero, 8–11 are copied and 12–511 are zero.
void TVdbStoragePageSite::InitPageWith(std::int64_t pageNo, std::int32_t offset, const void* source,
                                       std::int32_t count) {
  using K = EVdbPageManager::TKind;
  if (!FClientStorage) throw EVdbPageManager(K::pkUsage, u"", u"Page site has no storage");
  TVdbClientStorage& c = *FClientStorage;
  TVdbPageManager& pm = c.FPageManager;
  std::lock_guard guard(pm.FCriticalSection);
  TVdbStorage& st = c.OpenStorage();
  c.CheckWritable(u"Initialising a page");
  if (pageNo < 0) {
    throw EVdbPageManager(K::pkUsage,
                          u"Initialising page " + Number(pageNo) + u" of " + Quoted(c.FName),
                          u"Page no is invalid");
  }
  // Refused before the storage grows.
  if (offset < 0 || count < 0 || std::int64_t{offset} + count > std::min(c.FPageSize, st.FPageSize)) {
    throw EVdbPageManager(K::pkUsage, u"Initialising page " + Number(pageNo),
                          u"Offset " + Number(offset) + u" and count " + Number(count) +
                              u" lie outside the page");
  }
  const std::int64_t key = st.KeyOfPage(pageNo);
  // The storage may grow here, so a page beyond the end can be initialised directly. The tile
  // count only ever grows.
  pm.ReserveTiles(st, st.TilesFor((pageNo + 1) * st.FPageSize));
  TVdbStoragePage& page = pm.PinNewBuffer(st, key);
  if (FStorageTile) pm.Unpin(st, *FStorageTile);
  st.FTileCount = std::max<std::int64_t>(st.FTileCount, st.TilesFor((pageNo + 1) * st.FPageSize));
  Place(st, page, pageNo);
  const auto at = static_cast<std::size_t>(offset), n = static_cast<std::size_t>(count);
  std::memset(FPageMemory, 0, at);
  // memmove is used so the source may lie in the same memory as the page.
  if (n > 0) std::memmove(FPageMemory + at, source, n);
  std::memset(FPageMemory + at + n, 0, static_cast<std::size_t>(st.FPageSize) - at - n);
  pm.MarkModified(st, page, c.FPageManClientHdl);
  pm.RestampPage(st, page, FTileOffset);
  if (FTrackStamps) FStamp = page.StampOf(FSlot);
}

// Called after each write through the site. The buffer is recorded as modified under this client's
// handle, and Flush clears that handle again once the buffer is written.
void TVdbStoragePageSite::Modify() {
  using K = EVdbPageManager::TKind;
  if (!FStorageTile) throw EVdbPageManager(K::pkUsage, u"Modifying a page", u"No page loaded");
  TVdbClientStorage& c = *FClientStorage;
  std::lock_guard guard(c.FPageManager.FCriticalSection);
  TVdbStorage& st = c.OpenStorage();
  // Every write through a page site ends here, a refused one too (its bytes have changed).
  c.FPageManager.RestampPage(st, *FStorageTile, FTileOffset);
  if (FTrackStamps) FStamp = FStorageTile->StampOf(FSlot);
  c.CheckWritable(u"Modifying a page");
  c.FPageManager.MarkModified(st, *FStorageTile, c.FPageManClientHdl);
}

// The sum is taken in 64 bits, so an offset near INT32_MAX plus a count cannot wrap past the
// check. A zero count at offset equal to the page size is allowed, which yields an end pointer.
void TVdbStoragePageSite::Check(std::int32_t offset, std::int32_t count) const {
  using K = EVdbPageManager::TKind;
  if (!FStorageTile) throw EVdbPageManager(K::pkUsage, u"Accessing a page", u"No page loaded");
  if (offset < 0 || count < 0 || std::int64_t{offset} + count > GetPageSize()) {
    throw EVdbPageManager(K::pkUsage, u"Accessing page " + Number(FPageNo),
                          u"Offset " + Number(offset) + u" and count " + Number(count) +
                              u" lie outside the page");
  }
}

// The integer readers and writers use the little-endian helpers, so the layout on the page does
// not depend on the host's byte order.
std::int8_t TVdbStoragePageSite::ReadInt8(std::int32_t offset) const {
  Check(offset, 1);
  return static_cast<std::int8_t>(FPageMemory[offset]);
}
std::int16_t TVdbStoragePageSite::ReadInt16(std::int32_t offset) const {
  Check(offset, 2);
  return static_cast<std::int16_t>(vuGetU16(FPageMemory + offset));
}
std::int32_t TVdbStoragePageSite::ReadInt32(std::int32_t offset) const {
  Check(offset, 4);
  return static_cast<std::int32_t>(vuGetU32(FPageMemory + offset));
}
std::int64_t TVdbStoragePageSite::ReadInt64(std::int32_t offset) const {
  Check(offset, 8);
  return static_cast<std::int64_t>(vuGetU64(FPageMemory + offset));
}
// Each writer checks, stores and then calls Modify. On a read-only client, the cached bytes are
// already changed when Modify refuses.
void TVdbStoragePageSite::WriteInt8(std::int32_t offset, std::int8_t value) {
  Check(offset, 1);
  FPageMemory[offset] = static_cast<std::uint8_t>(value);
  Modify();
}
void TVdbStoragePageSite::WriteInt16(std::int32_t offset, std::int16_t value) {
  Check(offset, 2);
  vuPutU16(FPageMemory + offset, static_cast<std::uint16_t>(value));
  Modify();
}
void TVdbStoragePageSite::WriteInt32(std::int32_t offset, std::int32_t value) {
  Check(offset, 4);
  vuPutU32(FPageMemory + offset, static_cast<std::uint32_t>(value));
  Modify();
}
void TVdbStoragePageSite::WriteInt64(std::int32_t offset, std::int64_t value) {
  Check(offset, 8);
  vuPutU64(FPageMemory + offset, static_cast<std::uint64_t>(value));
  Modify();
}

// The 16-bit length is checked before it is read, then the payload is checked against that length,
// so a damaged length throws instead of reading past the page.
std::string TVdbStoragePageSite::ReadWPAnsiString(std::int32_t offset) const {
  Check(offset, kVdbWPStringLengthSize);
  const std::int32_t n = vuGetU16(FPageMemory + offset);
  Check(offset + kVdbWPStringLengthSize, n);
  const auto* p = FPageMemory + offset + kVdbWPStringLengthSize;
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

// Strings longer than 0xFFFF bytes are cut to 0xFFFF without an error. The whole field is checked
// before anything is stored.
void TVdbStoragePageSite::WriteWPAnsiString(std::int32_t offset, std::string_view value) {
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(value.size(), 0xFFFF));
  Check(offset, kVdbWPStringLengthSize + n);
  vuPutU16(FPageMemory + offset, static_cast<std::uint16_t>(n));
  std::memcpy(FPageMemory + offset + kVdbWPStringLengthSize, value.data(),
              static_cast<std::size_t>(n));
  Modify();
}

// The length counts UTF-16 units, each stored as two little-endian bytes after the length field.
std::u16string TVdbStoragePageSite::ReadWPWideString(std::int32_t offset) const {
  Check(offset, kVdbWPStringLengthSize);
  const std::int32_t n = vuGetU16(FPageMemory + offset);
  Check(offset + kVdbWPStringLengthSize, 2 * n);
  std::u16string s(static_cast<std::size_t>(n), u'\0');
  for (std::int32_t i = 0; i < n; ++i) {
    s[static_cast<std::size_t>(i)] =
        static_cast<char16_t>(vuGetU16(FPageMemory + offset + kVdbWPStringLengthSize + 2 * i));
  }
  return s;
}

// Longer strings are cut to 0xFFFF units. The check covers the length field plus two bytes per
// unit.
void TVdbStoragePageSite::WriteWPWideString(std::int32_t offset, std::u16string_view value) {
  const auto n = static_cast<std::int32_t>(std::min<std::size_t>(value.size(), 0xFFFF));
  Check(offset, kVdbWPStringLengthSize + 2 * n);
  vuPutU16(FPageMemory + offset, static_cast<std::uint16_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    vuPutU16(FPageMemory + offset + kVdbWPStringLengthSize + 2 * i,
             static_cast<std::uint16_t>(value[static_cast<std::size_t>(i)]));
  }
  Modify();
}

// memcpy is used here, so dest must not overlap the page memory.
void TVdbStoragePageSite::Read(std::int32_t offset, void* dest, std::int32_t count) const {
  Check(offset, count);
  std::memcpy(dest, FPageMemory + offset, static_cast<std::size_t>(count));
}

// memmove allows source to lie inside this page, which Copy relies on for overlapping ranges.
void TVdbStoragePageSite::Write(std::int32_t offset, const void* source, std::int32_t count) {
  Check(offset, count);
  std::memmove(FPageMemory + offset, source, static_cast<std::size_t>(count));
  Modify();
}

// The source range is checked here. dest.Write checks the destination range and marks dest's page
// modified.
void TVdbStoragePageSite::CopyTo(std::int32_t offsetFrom, TVdbStoragePageSite& dest,
                                 std::int32_t count, std::int32_t offsetTo) const {
  Check(offsetFrom, count);
  dest.Write(offsetTo, FPageMemory + offsetFrom, count);
}

void TVdbStoragePageSite::CopyFrom(const TVdbStoragePageSite& source, std::int32_t offsetFrom,
                                   std::int32_t count, std::int32_t offsetTo) {
  source.Check(offsetFrom, count);
  Write(offsetTo, source.FPageMemory + offsetFrom, count);
}

// Moves bytes within one page. Overlapping ranges are handled because Write uses memmove.
void TVdbStoragePageSite::Copy(std::int32_t offsetFrom, std::int32_t count,
                               std::int32_t offsetTo) {
  Check(offsetFrom, count);
  Write(offsetTo, FPageMemory + offsetFrom, count);
}

// Check(0, 0) only demands a loaded page. The pointer is valid while this site keeps that page
// loaded.
const std::uint8_t* TVdbStoragePageSite::GetMemory() const {
  Check(0, 0);
  return FPageMemory;
}

// Writes through this pointer are not marked here; Modify must follow for them to be flushed.
std::uint8_t* TVdbStoragePageSite::GetAddress(std::int32_t offset) {
  Check(offset, 0);
  return FPageMemory + offset;
}

// The new site belongs to the same client storage and starts with no page loaded.
std::unique_ptr<TVdbStoragePageSite> TVdbStoragePageSite::CreateSibling() const {
  using K = EVdbPageManager::TKind;
  if (!FClientStorage) throw EVdbPageManager(K::pkUsage, u"", u"Page site has no storage");
  return FClientStorage->CreatePageSite();
}

}  // namespace vdb
