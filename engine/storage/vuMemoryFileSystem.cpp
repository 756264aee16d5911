// The in-memory file system. Any thread.
#include "storage/vuMemoryFileSystem.h"

#include <algorithm>
#include <cstring>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"

namespace vdb {

namespace {

// Treats both ranges as half-open, so ranges that only touch do not overlap: [0,10) and [10,20)
// give 10 < 10, which is false.
bool Overlaps(std::int64_t s1, std::int64_t e1, std::int64_t s2, std::int64_t e2) {
  return s1 < e2 && s2 < e1;
}

}  // namespace

// Copies chunk by chunk and splits at each chunk boundary, so pos + count must lie inside the
// allocated chunks. With kChunk 32768, pos 32760 and count 20, it takes 8 bytes from the end of
// chunk 0, then 12 from the start of chunk 1.
void TvuMemoryFileSystem::TBytes::Read(std::int64_t pos, void* data, std::int64_t count) const {
  auto* out = static_cast<std::uint8_t*>(data);
  while (count > 0) {
    const std::int64_t offset = pos % kChunk;
    const std::int64_t n = std::min(count, kChunk - offset);
    std::memcpy(out, Chunks[static_cast<std::size_t>(pos / kChunk)].get() + offset, static_cast<std::size_t>(n));
    out += n;
    pos += n;
    count -= n;
  }
}

// Adds chunks until they cover end, then copies. Because make_unique_for_overwrite leaves new
// chunks uninitialised, and Shrink leaves stale bytes, the gap between the old Size and pos must
// be zeroed. With Size 40 and a write at 100, bytes [40,100) become zeros.
void TvuMemoryFileSystem::TBytes::Write(std::int64_t pos, const void* data, std::int64_t count) {
  const std::int64_t end = pos + count;
  while (static_cast<std::int64_t>(Chunks.size()) * kChunk < end) {
    Chunks.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(kChunk)));
  }
  // Each piece of [from, from + n) in turn: copied from `in`, or zeroed without it.
  auto each = [&](std::int64_t from, std::int64_t n, const std::uint8_t* in) {
    while (n > 0) {
      const std::int64_t offset = from % kChunk;
      const std::int64_t piece = std::min(n, kChunk - offset);
      std::uint8_t* to = Chunks[static_cast<std::size_t>(from / kChunk)].get() + offset;
      if (in != nullptr) {
        std::memcpy(to, in, static_cast<std::size_t>(piece));
        in += piece;
      } else {
        std::memset(to, 0, static_cast<std::size_t>(piece));
      }
      from += piece;
      n -= piece;
    }
  };
  // A write beyond the end leaves zeros in between.
  if (pos > Size) each(Size, pos - Size, nullptr);
  each(pos, count, static_cast<const std::uint8_t*>(data));
  // A write inside the file never shrinks it; only a write past Size raises it.
  Size = std::max(Size, end);
}

// Only shrinks: an equal or larger size is ignored. It keeps ceil(size / kChunk) chunks, so 40000
// keeps 2 and 0 keeps none. The tail of the last chunk keeps its old bytes, which Write zeroes if
// the file grows over them again.
void TvuMemoryFileSystem::TBytes::Shrink(std::int64_t size) {
  if (size >= Size) return;
  Chunks.resize(static_cast<std::size_t>((size + kChunk - 1) / kChunk));
  Size = size;
}

// Gives an empty vector for an empty file without calling Read, which is never asked for zero
// bytes here.
std::vector<std::uint8_t> TvuMemoryFileSystem::TBytes::Copy() const {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(Size));
  if (Size > 0) Read(0, bytes.data(), Size);
  return bytes;
}

TvuMemoryFileSystem::TvuMemoryFileSystem(std::int32_t pageSize, std::u16string baseDirectory)
    : FPageSize(pageSize), FBaseDirectory(std::move(baseDirectory)) {}

// Prefixes a relative path with the base directory, then rebuilds the name from its '/' parts. It
// drops empty parts and ".", and ".." removes the previous part but never climbs above the root.
// Base "/tmp" with "a/../b/./c" gives "/tmp/b/c". The loop runs to i == size so the last part is
// handled.
std::u16string TvuMemoryFileSystem::Key(std::u16string_view path) const {
  std::u16string full;
  if (path.empty() || path[0] != u'/') full = FBaseDirectory + u"/";
  full += path;
  std::vector<std::u16string> parts;
  std::size_t i = 0;
  while (i <= full.size()) {
    std::size_t j = full.find(u'/', i);
    if (j == std::u16string::npos) j = full.size();
    const std::u16string part = full.substr(i, j - i);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::u16string key;
  for (const auto& p : parts) key += u"/" + p;
  return key.empty() ? u"/" : key;
}

// Takes a key made by Key, which starts with '/'. So "/a" gives "/", "/a/b" gives "/a", and "/"
// gives itself.
std::u16string TvuMemoryFileSystem::ParentOf(const std::u16string& key) {
  const std::size_t slash = key.rfind(u'/');
  return slash == 0 ? u"/" : key.substr(0, slash);
}

// The root has no entry in FEntries and counts as an existing directory.
bool TvuMemoryFileSystem::ParentIsDir(const std::u16string& key) {
  const std::u16string parent = ParentOf(key);
  if (parent == u"/") return true;
  auto it = FEntries.find(parent);
  return it != FEntries.end() && it->second->IsDir;
}

// Reports oseInvalidHandle for an unknown or closed handle; callers hold FLock and must not keep
// the pointer after FOpen changes.
TvuMemoryFileSystem::TOpenFile* TvuMemoryFileSystem::Find(TvuFileHandle handle) {
  auto it = FOpen.find(handle);
  if (it == FOpen.end()) {
    Fail(oseInvalidHandle);
    return nullptr;
  }
  return &it->second;
}

// A new opening and an existing one of the same node conflict when either of them is exclusive;
// shared openings coexist with each other.
bool TvuMemoryFileSystem::ShareConflict(const TNode& node, bool exclusive) const {
  for (const auto& [h, f] : FOpen) {
    if (f.Node.get() == &node && (exclusive || f.Exclusive)) return true;
  }
  return false;
}

// Handles count up from FNextHandle and are never reused within one instance; the caller holds
// FLock.
TvuFileHandle TvuMemoryFileSystem::AddHandle(std::shared_ptr<TNode> node, bool canWrite,
                                             bool exclusive, std::u16string_view path) {
  const TvuFileHandle h = FNextHandle++;
  FOpen.emplace(h, TOpenFile{std::move(node), canWrite, exclusive, std::u16string(path)});
  return h;
}

// The parent is checked before FEntries[key] can insert an empty slot. An existing file keeps its
// Id and node, so other names and handles of it see the truncation. The new opening is always
// writable and exclusive, so any other opening refuses it. Truncation happens only after the share
// check, so a refused create leaves the content intact.
TvuFileHandle TvuMemoryFileSystem::CreateFile(std::u16string_view path) {
  std::lock_guard guard(FLock);
  const std::u16string key = Key(path);
  if (!ParentIsDir(key)) return Fail(osePathNotFound), kvuInvalidHandle;
  auto& slot = FEntries[key];
  if (!slot) {
    slot = std::make_shared<TNode>();
    slot->Id = FNextId++;
  } else if (slot->IsDir) {
    return Fail(oseAccessDenied), kvuInvalidHandle;
  } else if (ShareConflict(*slot, true)) {
    return Fail(oseSharingViolation), kvuInvalidHandle;
  }
  slot->Data.Shrink(0);
  return AddHandle(slot, true, true, path);
}

TvuFileHandle TvuMemoryFileSystem::OpenFile(std::u16string_view path, std::uint32_t mode) {
  std::lock_guard guard(FLock);
  auto it = FEntries.find(Key(path));
  if (it == FEntries.end()) {
    // Tells a missing file in an existing directory apart from a missing directory.
    return Fail(ParentIsDir(Key(path)) ? oseFileNotFound : osePathNotFound), kvuInvalidHandle;
  }
  if (it->second->IsDir) return Fail(oseAccessDenied), kvuInvalidHandle;
  const std::uint32_t access = mode & fmAccessMask;
  // Deny-read and deny-write are treated like exclusive, and a physically exclusive system makes
  // every opening exclusive; a read-only access gives a handle without CanWrite.
  const std::uint32_t share = PhysicallyExclusive() ? fmShareExclusive : (mode & fmShareMask);
  const bool exclusive =
      share == fmShareExclusive || share == fmShareDenyRead || share == fmShareDenyWrite;
  if (ShareConflict(*it->second, exclusive)) return Fail(oseSharingViolation), kvuInvalidHandle;
  return AddHandle(it->second, access == fmOpenWrite || access == fmOpenReadWrite, exclusive,
                   path);
}

// A read reaching past the end returns the bytes there are and also reports oseHandleEof. With
// size 100, pos 90 and count 20, it returns 10. A pos at or past the end returns 0.
std::int64_t TvuMemoryFileSystem::FileRead(TvuFileHandle handle, std::int64_t pos, void* data,
                                           std::int64_t count) {
  std::lock_guard guard(FLock);
  TOpenFile* f = Find(handle);
  if (!f) return 0;
  if (pos < 0 || count < 0) return Fail(oseInvalidParameter), 0;
  const std::int64_t size = f->Node->Data.Size;
  const std::int64_t n = pos >= size ? 0 : std::min(count, size - pos);
  if (n > 0) f->Node->Data.Read(pos, data, n);
  if (n < count) Fail(oseHandleEof);
  return n;
}

// Writing past the end grows the file and zero-fills the gap in TBytes::Write; on success the
// whole count is reported.
std::int64_t TvuMemoryFileSystem::FileWrite(TvuFileHandle handle, std::int64_t pos,
                                            const void* data, std::int64_t count) {
  std::lock_guard guard(FLock);
  TOpenFile* f = Find(handle);
  if (!f) return 0;
  if (!f->CanWrite) return Fail(oseAccessDenied), 0;
  if (pos < 0 || count < 0) return Fail(oseInvalidParameter), 0;
  f->Node->Data.Write(pos, data, count);
  return count;
}

// An unknown handle throws instead of returning a size.
std::int64_t TvuMemoryFileSystem::GetFileSize(TvuFileHandle handle) {
  std::lock_guard guard(FLock);
  TOpenFile* f = Find(handle);
  if (!f) throw EVdbEngine::CreateMsg(errFileRead, u"Cannot determine file size (6).");
  return f->Node->Data.Size;
}

// Only shrinks, through TBytes::Shrink; a negative or larger size leaves the file as it is. A
// read-only handle sets oseAccessDenied before the throw, so LastErrorText names it.
void TvuMemoryFileSystem::SetFileSize(TvuFileHandle handle, std::int64_t size) {
  std::lock_guard guard(FLock);
  TOpenFile* f = Find(handle);
  if (!f || !f->CanWrite) {
    if (f) Fail(oseAccessDenied);
    throw EVdbEngine::CreateMsg(errFileWrite, u"Cannot set end of of file. " + LastErrorText());
  }
  if (size >= 0) f->Node->Data.Shrink(size);
}

// There is nothing to write out; only the handle is checked.
bool TvuMemoryFileSystem::FlushFile(TvuFileHandle handle) {
  std::lock_guard guard(FLock);
  return Find(handle) != nullptr;
}

// This opening's byte locks go with it, while other openings keep theirs. The node itself lives on
// while a shared_ptr to it remains, either in FEntries or in another handle.
bool TvuMemoryFileSystem::CloseFile(TvuFileHandle handle) {
  std::lock_guard guard(FLock);
  TOpenFile* f = Find(handle);
  if (!f) return false;
  auto& locks = f->Node->Locks;
  locks.erase(std::remove_if(locks.begin(), locks.end(),
                             [&](const TLockRange& l) { return l.Owner == handle; }),
              locks.end());
  FOpen.erase(handle);
  return true;
}

// The write-lock flag is ignored: every range excludes all other openings. The same handle may
// lock overlapping ranges again, which adds another entry to Locks.
bool TvuMemoryFileSystem::LockFile(TvuFileHandle handle, std::int64_t startPos,
                                   std::int64_t endPos, bool) {
  std::lock_guard guard(FLock);
  TOpenFile* f = Find(handle);
  if (!f) return false;
  if (startPos < 0 || endPos <= startPos) return Fail(oseInvalidParameter);
  for (const auto& l : f->Node->Locks) {
    if (l.Owner != handle && Overlaps(l.Start, l.End, startPos, endPos)) {
      return Fail(oseLockViolation);
    }
  }
  f->Node->Locks.push_back({handle, startPos, endPos});
  return true;
}

// Unlocking [40,60) from a held [0,100) keeps [0,40) and [60,100). A range this handle does not
// hold still succeeds, and other owners' ranges are copied unchanged.
bool TvuMemoryFileSystem::UnlockFile(TvuFileHandle handle, std::int64_t startPos,
                                     std::int64_t endPos, bool) {
  std::lock_guard guard(FLock);
  TOpenFile* f = Find(handle);
  if (!f) return false;
  if (startPos < 0 || endPos <= startPos) return Fail(oseInvalidParameter);
  // Cut [startPos, endPos) out of this opening's ranges, keeping the parts outside it.
  std::vector<TLockRange> kept;
  for (const auto& l : f->Node->Locks) {
    if (l.Owner != handle || !Overlaps(l.Start, l.End, startPos, endPos)) {
      kept.push_back(l);
      continue;
    }
    if (l.Start < startPos) kept.push_back({handle, l.Start, startPos});
    if (l.End > endPos) kept.push_back({handle, endPos, l.End});
  }
  f->Node->Locks = std::move(kept);
  return true;
}

// The range is not validated here, and this handle's own locks never count as held.
TvuLockProbe TvuMemoryFileSystem::TestLock(TvuFileHandle handle, std::int64_t startPos,
                                           std::int64_t endPos) {
  std::lock_guard guard(FLock);
  TOpenFile* f = Find(handle);
  if (!f) return TvuLockProbe::lpFailed;
  for (const auto& l : f->Node->Locks) {
    if (l.Owner != handle && Overlaps(l.Start, l.End, startPos, endPos)) {
      return TvuLockProbe::lpHeld;
    }
  }
  return TvuLockProbe::lpFree;
}

// The device part is always 0. Ids come from FNextId, which only grows, so no two nodes of one
// instance share one; directories have Ids too.
std::optional<TvuFileId> TvuMemoryFileSystem::FileIdOf(std::u16string_view path) {
  std::lock_guard guard(FLock);
  auto it = FEntries.find(Key(path));
  if (it == FEntries.end()) return Fail(oseFileNotFound), std::nullopt;
  return TvuFileId{0, it->second->Id};
}

std::optional<TvuFileId> TvuMemoryFileSystem::HandleFileId(TvuFileHandle handle) {
  std::lock_guard guard(FLock);
  TOpenFile* f = Find(handle);
  if (!f) return std::nullopt;
  return TvuFileId{0, f->Node->Id};
}

// The root counts as already existing; a new directory needs its parent to be a directory.
bool TvuMemoryFileSystem::CreateDir(std::u16string_view dirPath) {
  std::lock_guard guard(FLock);
  const std::u16string key = Key(dirPath);
  if (key == u"/" || FEntries.count(key)) return Fail(oseAlreadyExists);
  if (!ParentIsDir(key)) return Fail(osePathNotFound);
  auto node = std::make_shared<TNode>();
  node->IsDir = true;
  node->Id = FNextId++;
  FEntries.emplace(key, std::move(node));
  return true;
}

bool TvuMemoryFileSystem::RemoveDir(std::u16string_view dirPath) {
  std::lock_guard guard(FLock);
  const std::u16string key = Key(dirPath);
  auto it = FEntries.find(key);
  // Missing entries and files both give osePathNotFound.
  if (it == FEntries.end() || !it->second->IsDir) return Fail(osePathNotFound);
  // To find entries below the directory, this looks only at the entry that sorts right after its
  // key in FEntries.
  auto next = std::next(it);
  if (next != FEntries.end() && next->first.rfind(key + u"/", 0) == 0) {
    return Fail(oseDirNotEmpty);
  }
  FEntries.erase(it);
  return true;
}

bool TvuMemoryFileSystem::DeleteFile(std::u16string_view fileName) {
  std::lock_guard guard(FLock);
  auto it = FEntries.find(Key(fileName));
  if (it == FEntries.end()) return Fail(oseFileNotFound);
  if (it->second->IsDir) return Fail(oseAccessDenied);
  FEntries.erase(it);  // open handles keep the node alive
  return true;
}

// FOpen is left alone, so open handles keep their nodes. Ids and handle numbers keep counting on.
std::int32_t TvuMemoryFileSystem::Clear() {
  std::lock_guard guard(FLock);
  FEntries.clear();
  return 0;
}

// The target must not exist and its parent must be a directory. The same nodes are moved, so Ids,
// byte locks and open handles carry over.
bool TvuMemoryFileSystem::RenameFile(std::u16string_view oldName, std::u16string_view newName) {
  std::lock_guard guard(FLock);
  const std::u16string from = Key(oldName), to = Key(newName);
  auto it = FEntries.find(from);
  if (it == FEntries.end()) return Fail(oseFileNotFound);
  if (FEntries.count(to)) return Fail(oseAlreadyExists);
  if (!ParentIsDir(to)) return Fail(osePathNotFound);
  // Move the entry and, for a directory, everything below it.
  std::vector<std::pair<std::u16string, std::shared_ptr<TNode>>> moved;
  // Matching keys are collected first and inserted again after the loop, so the new keys are not
  // met by this same iteration. With from "/a" and to "/b", "/a/x" becomes "/b/x". The "/" in the
  // prefix keeps "/ab" from matching.
  for (auto i = FEntries.begin(); i != FEntries.end();) {
    if (i->first == from || i->first.rfind(from + u"/", 0) == 0) {
      moved.emplace_back(to + i->first.substr(from.size()), i->second);
      i = FEntries.erase(i);
    } else {
      ++i;
    }
  }
  for (auto& [k, n] : moved) FEntries.emplace(std::move(k), std::move(n));
  return true;
}

// Walks every prefix that ends at a '/' or at the end, so "/a/b/c" visits "/a", "/a/b" and
// "/a/b/c", and creates the missing ones as directories. A prefix that is a file fails the call,
// and directories already made stay.
bool TvuMemoryFileSystem::ForcePath(std::u16string_view dirPath) {
  std::lock_guard guard(FLock);
  const std::u16string key = Key(dirPath);
  for (std::size_t i = 1; i <= key.size(); ++i) {
    if (i != key.size() && key[i] != u'/') continue;
    const std::u16string part = key.substr(0, i);
    if (part == u"/") continue;
    auto& slot = FEntries[part];
    if (!slot) {
      slot = std::make_shared<TNode>();
      slot->IsDir = true;
      slot->Id = FNextId++;
    } else if (!slot->IsDir) {
      return Fail(osePathNotFound);
    }
  }
  return true;
}

// Appends to out without clearing it, in FEntries key order.
bool TvuMemoryFileSystem::ListDirectory(std::u16string_view dir,
                                        std::vector<TvuFindFileRec::TEntry>& out) {
  std::lock_guard guard(FLock);
  const std::u16string key = Key(dir);
  if (key != u"/") {
    auto it = FEntries.find(key);
    if (it == FEntries.end() || !it->second->IsDir) return Fail(osePathNotFound);
  }
  const std::u16string prefix = key == u"/" ? u"/" : key + u"/";
  // Keys with the prefix are contiguous from lower_bound, so the loop stops at the first key
  // without it. Entries deeper than one level are skipped.
  for (auto it = FEntries.lower_bound(prefix); it != FEntries.end(); ++it) {
    if (it->first.rfind(prefix, 0) != 0) break;
    const std::u16string rest = it->first.substr(prefix.size());
    if (rest.empty() || rest.find(u'/') != std::u16string::npos) continue;
    out.push_back({rest, it->second->IsDir ? faDirectory : 0});
  }
  return true;
}

// Only entries with names are summed; directories add 0 because their TBytes stay empty.
std::int64_t TvuMemoryFileSystem::TotalBytes() {
  std::lock_guard guard(FLock);
  std::int64_t total = 0;
  for (const auto& [key, node] : FEntries) total += node->Data.Size;
  return total;
}

std::int64_t TvuMemoryFileSystem::SizeOf(std::u16string_view path) {
  std::lock_guard guard(FLock);
  auto it = FEntries.find(Key(path));
  // A directory reports -1 like a missing entry.
  return it == FEntries.end() || it->second->IsDir ? -1 : it->second->Data.Size;
}

std::vector<std::uint8_t> TvuMemoryFileSystem::Contents(std::u16string_view path) {
  std::lock_guard guard(FLock);
  auto it = FEntries.find(Key(path));
  // A directory gives an empty vector, as a missing entry does.
  return it == FEntries.end() ? std::vector<std::uint8_t>{} : it->second->Data.Copy();
}

// Counts openings whose handles have not yet been closed, including those of deleted files.
std::size_t TvuMemoryFileSystem::OpenHandleCount() {
  std::lock_guard guard(FLock);
  return FOpen.size();
}

}  // namespace vdb
