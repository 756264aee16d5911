#include "locking/VdbLocks.h"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "base/VdbFormat.h"
#include "base/vuLittleEndian.h"
#include "tables/VdbTableNames.h"

namespace vdb {

namespace {

constexpr std::uint32_t kPauseBaseMs = 2;
constexpr std::uint32_t kPauseSpreadMs = 5;
// Entries of the record-move file.
constexpr std::int64_t kMoveEntrySize = 8;
// How often a joiner tries again when the lock file vanished under it.
constexpr int kJoinAttempts = 1000;

std::int64_t SlotPos(std::int32_t slot) { return kVdbLockHeaderSize + kVdbLockSlotSize * slot; }

std::string ToEightBit(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    if (out.size() >= static_cast<std::size_t>(kVdbLockNameChars)) break;
    out.push_back(c < 256 ? static_cast<char>(c) : '?');
  }
  return out;
}

std::u16string NumberText(std::int64_t n) { return VdbUtf8ToUtf16(std::to_string(n)); }

// Writes a slot (`whole`: with its vital-sign byte) and then the header. The first slot
// follows the header directly: both then go out in one write. Nobody reads either without
// the header lock the writer holds, so one write shows what the two would.
bool WriteSlotThenHeader(TvuFileSystem& fs, TvuFileHandle h, std::int32_t slot, const TVdbSessionLockData& data,
                         bool whole, const TVdbTableLockData& header) {
  const auto slotBytes = data.Encode();
  const auto headerBytes = header.Encode();
  const std::int64_t slotSize = whole ? kVdbLockSlotSize : kVdbLockSlotWriteSize;
  if (SlotPos(slot) == kVdbLockHeaderSize) {
    std::array<std::uint8_t, kVdbLockHeaderSize + kVdbLockSlotSize> both{};
    std::copy(headerBytes.begin(), headerBytes.end(), both.begin());
    std::copy(slotBytes.begin(), slotBytes.end(), both.begin() + kVdbLockHeaderSize);
    const std::int64_t size = kVdbLockHeaderSize + slotSize;
    return fs.FileWrite(h, 0, both.data(), size) == size;
  }
  return fs.FileWrite(h, SlotPos(slot), slotBytes.data(), slotSize) == slotSize &&
         fs.FileWrite(h, 0, headerBytes.data(), kVdbLockHeaderSize) == kVdbLockHeaderSize;
}

}  // namespace

// ---- layouts

std::array<std::uint8_t, kVdbLockHeaderSize> TVdbTableLockData::Encode() const {
  std::array<std::uint8_t, kVdbLockHeaderSize> b{};
  vuPutU32(&b[0], Tag);
  vuPutU16(&b[4], static_cast<std::uint16_t>(Version));
  vuPutU64(&b[6], static_cast<std::uint64_t>(ChangeCount));
  const std::int16_t fields[] = {IndexCount,   ReadLocks,    UpgradeLocks, WriteLocks,
                                 LockWaiters,  WriteWaiters, ItemCount,    SessionCount};
  for (std::size_t i = 0; i < std::size(fields); ++i) vuPutU16(&b[14 + 2 * i], static_cast<std::uint16_t>(fields[i]));
  return b;
}

TVdbTableLockData TVdbTableLockData::Decode(const std::uint8_t* b) {
  TVdbTableLockData d;
  d.Tag = vuGetU32(b);
  d.Version = static_cast<std::int16_t>(vuGetU16(b + 4));
  d.ChangeCount = static_cast<std::int64_t>(vuGetU64(b + 6));
  std::int16_t* fields[] = {&d.IndexCount,  &d.ReadLocks,    &d.UpgradeLocks, &d.WriteLocks,
                            &d.LockWaiters, &d.WriteWaiters, &d.ItemCount,    &d.SessionCount};
  for (std::size_t i = 0; i < std::size(fields); ++i) *fields[i] = static_cast<std::int16_t>(vuGetU16(b + 14 + 2 * i));
  return d;
}

std::array<std::uint8_t, kVdbLockSlotSize> TVdbSessionLockData::Encode() const {
  std::array<std::uint8_t, kVdbLockSlotSize> b{};
  vuPutU64(&b[0], static_cast<std::uint64_t>(Id));
  const std::size_t n = std::min<std::size_t>(Name.size(), kVdbLockNameChars);
  b[8] = static_cast<std::uint8_t>(n);
  std::copy_n(Name.begin(), n, b.begin() + 9);
  b[49] = static_cast<std::uint8_t>(TableLock);
  b[50] = static_cast<std::uint8_t>(DesiredLock);
  vuPutU32(&b[51], static_cast<std::uint32_t>(EditRecNo));
  b[55] = VitalSign;
  return b;
}

TVdbSessionLockData TVdbSessionLockData::Decode(const std::uint8_t* b) {
  TVdbSessionLockData d;
  d.Id = static_cast<std::int64_t>(vuGetU64(b));
  const std::size_t n = std::min<std::size_t>(b[8], kVdbLockNameChars);
  d.Name.assign(reinterpret_cast<const char*>(b + 9), n);
  d.TableLock = static_cast<TVdbTableLockType>(std::min<std::uint8_t>(b[49], tltWrite));
  d.DesiredLock = static_cast<TVdbTableLockType>(std::min<std::uint8_t>(b[50], tltWrite));
  d.EditRecNo = static_cast<std::int32_t>(vuGetU32(b + 51));
  d.VitalSign = b[55];
  return d;
}

std::u16string VdbLockFileName(std::u16string_view baseName, int tableLevel, bool isRelTable) {
  return std::u16string(baseName) + (tableLevel >= 6 ? u".vdbl" : isRelTable ? u".rnt" : u".net");
}

std::u16string VdbMoveFileName(std::u16string_view baseName, int tableLevel, bool isRelTable) {
  return std::u16string(baseName) + (tableLevel >= 6 ? u".vdbv" : isRelTable ? u".rmv" : u".mov");
}

// ---- the header lock

class TVdbLockFile::TEntered {
 public:
  explicit TEntered(TVdbLockFile& f, bool read = true) : FFile(f) { f.EnterLockFile(read); }
  ~TEntered() { FFile.LeaveLockFile(); }
  TEntered(const TEntered&) = delete;
  TEntered& operator=(const TEntered&) = delete;

 private:
  TVdbLockFile& FFile;
};

TVdbLockFile::TVdbLockFile(TvuFileSystem& fs, TvuServices services) : FFileSystem(fs), FServices(services) {}

TVdbLockFile::~TVdbLockFile() {
  try {
    LogOut();
  } catch (const EVdbEngine&) {
  }
  CloseFiles();
}

void TVdbLockFile::RaiseIo(std::int16_t code, const std::u16string& file) { RaiseEngineError(code, {file}); }

void TVdbLockFile::Pause() {
  FServices.Sleeper.SleepMs(kPauseBaseMs + FServices.Random.NextBelow(kPauseSpreadMs));
}

void TVdbLockFile::EnterLockFile(bool read) {
  if (FEntered <= 0) {
    FEntered = 0;
    // Waiting for the header lock has no limit: a session in exclusive use holds it.
    while (!FFileSystem.LockFile(FNetFile, 0, 4, true)) {
      if (!vuIsBusyError(FFileSystem.GetLastError())) RaiseIo(errFileRead, FLockFileName);
      Pause();
    }
    try {
      if (read && SlotPos(FSessionDataPos) == kVdbLockHeaderSize) {
        // The first slot follows the header: both are read at once (without the vital-sign
        // byte, which its owner may lock).
        std::uint8_t b[kVdbLockHeaderSize + kVdbLockSlotSize] = {};
        constexpr std::int64_t count = kVdbLockHeaderSize + kVdbLockSlotWriteSize;
        if (FFileSystem.FileRead(FNetFile, 0, b, count) != count) RaiseIo(errFileRead, FLockFileName);
        Know(count);
        FTableLockData = TVdbTableLockData::Decode(b);
        FSessionLockData = TVdbSessionLockData::Decode(b + kVdbLockHeaderSize);
      } else if (read) {
        ReadHeader();
        if (FSessionDataPos >= 0) FSessionLockData = ReadSlot(FSessionDataPos);
      }
    } catch (...) {
      FFileSystem.UnlockFile(FNetFile, 0, 4, true);
      throw;
    }
  }
  ++FEntered;
}

void TVdbLockFile::LeaveLockFile() noexcept {
  if (FEntered <= 0) FEntered = 0;
  else --FEntered;
  if (FEntered == 0 && FNetFile != kvuInvalidHandle) FFileSystem.UnlockFile(FNetFile, 0, 4, true);
}

void TVdbLockFile::ReadHeader() {
  std::uint8_t b[kVdbLockHeaderSize] = {};
  if (FFileSystem.FileRead(FNetFile, 0, b, kVdbLockHeaderSize) != kVdbLockHeaderSize) RaiseIo(errFileRead, FLockFileName);
  Know(kVdbLockHeaderSize);
  FTableLockData = TVdbTableLockData::Decode(b);
}

void TVdbLockFile::WriteHeader() {
  const auto b = FTableLockData.Encode();
  if (FFileSystem.FileWrite(FNetFile, 0, b.data(), kVdbLockHeaderSize) != kVdbLockHeaderSize) {
    RaiseIo(errFileWrite, FLockFileName);
  }
  Know(kVdbLockHeaderSize);
}

TVdbSessionLockData TVdbLockFile::ReadSlot(std::int32_t slot) {
  std::uint8_t b[kVdbLockSlotSize] = {};
  // The vital-sign byte may be locked by its owner: only the first 55 bytes are read.
  if (FFileSystem.FileRead(FNetFile, SlotPos(slot), b, kVdbLockSlotWriteSize) != kVdbLockSlotWriteSize) {
    RaiseIo(errFileRead, FLockFileName);
  }
  Know(SlotPos(slot) + kVdbLockSlotWriteSize);
  return TVdbSessionLockData::Decode(b);
}

void TVdbLockFile::WriteSlot(std::int32_t slot, const TVdbSessionLockData& data, bool whole) {
  const auto b = data.Encode();
  const std::int64_t size = whole ? kVdbLockSlotSize : kVdbLockSlotWriteSize;
  if (FFileSystem.FileWrite(FNetFile, SlotPos(slot), b.data(), size) != size) RaiseIo(errFileWrite, FLockFileName);
  Know(SlotPos(slot) + size);
}

// ---- joining and leaving

bool TVdbLockFile::CreateAtomically(const std::u16string& name, const std::uint8_t* content, std::int64_t size) {
  const std::u16string temp = name + u"." + NumberText(::getpid()) + u"." +
                              NumberText(FServices.Random.NextBelow(1000000000)) + u".tmp";
  const TvuFileHandle h = FFileSystem.CreateFile(temp);
  if (!TvuFileSystem::IsValidHandle(h)) {
    if (!FFileSystem.DirectoryExists(std::u16string(VdbExtractDir(name)))) {
      FFileSystem.ForcePath(std::u16string(VdbExtractDir(name)));
      const TvuFileHandle again = FFileSystem.CreateFile(temp);
      if (TvuFileSystem::IsValidHandle(again)) {
        FFileSystem.CloseFile(again);
        FFileSystem.DeleteFile(temp);
        return CreateAtomically(name, content, size);
      }
    }
    RaiseEngineError(errNoWriteAccess, {name});
  }
  const bool written = size == 0 || FFileSystem.FileWrite(h, 0, content, size) == size;
  FFileSystem.CloseFile(h);
  if (!written) {
    FFileSystem.DeleteFile(temp);
    RaiseEngineError(errNoWriteAccess, {name});
  }
  const bool linked = FFileSystem.RenameFile(temp, name);
  const std::int32_t err = FFileSystem.GetLastError();
  if (!linked) {
    FFileSystem.DeleteFile(temp);
    if (err != oseAlreadyExists) RaiseEngineError(errNoWriteAccess, {name});
  }
  return linked;
}

bool TVdbLockFile::OpenOrCreateLockFile() {
  FNetFile = FFileSystem.OpenFile(FLockFileName, kVdbLockFileMode);
  if (TvuFileSystem::IsValidHandle(FNetFile)) return true;
  const std::int32_t err = FFileSystem.GetLastError();
  if (err != oseFileNotFound && err != osePathNotFound) RaiseEngineError(errLogin, TVdbFmtArgs{});
  // A complete header appears under the final name in one step: a racing joiner either
  // finds no file or a whole one, and nobody truncates a file somebody joined. Where the file
  // system makes the file whole under its name by itself, the opening it gives is this one's;
  // it is checked like any other once the header lock is taken.
  const auto header = TVdbTableLockData{}.Encode();
  FNetFile = FFileSystem.CreateWhole(FLockFileName, header.data(), kVdbLockHeaderSize, kVdbLockFileMode);
  if (TvuFileSystem::IsValidHandle(FNetFile)) return true;
  FNetFile = kvuInvalidHandle;
  // Another joiner was first: its file is opened on the next round.
  if (FFileSystem.GetLastError() != oseNotSupported) return false;
  CreateAtomically(FLockFileName, header.data(), kVdbLockHeaderSize);
  return false;
}

void TVdbLockFile::OpenMoveFile() {
  for (int attempt = 0; attempt < kJoinAttempts; ++attempt) {
    // An empty move file is a whole one (it has no header), and it is made under the header
    // lock, as the last leaver deletes it: it is created by the opening itself where the file
    // system can, and only elsewhere made aside and linked in.
    std::int64_t size = -1;
    FMovFile = FFileSystem.OpenOrCreateFile(FMoveFileName, kVdbLockFileMode, size);
    if (TvuFileSystem::IsValidHandle(FMovFile)) {
      // Moves made before joining do not concern this session.
      FMovePos = size;
      return;
    }
    const std::int32_t err = FFileSystem.GetLastError();
    if (err != oseFileNotFound && err != osePathNotFound) break;
    CreateAtomically(FMoveFileName, nullptr, 0);
  }
  RaiseEngineError(errLogin, TVdbFmtArgs{});
}

void TVdbLockFile::CloseFiles() noexcept {
  if (FMovFile != kvuInvalidHandle) FFileSystem.CloseFile(FMovFile);
  if (FNetFile != kvuInvalidHandle) FFileSystem.CloseFile(FNetFile);
  FMovFile = FNetFile = kvuInvalidHandle;
  FEntered = 0;
  FKnownSize = 0;
}

void TVdbLockFile::LogIn(std::u16string_view baseFileName, int tableLevel, bool isRelTable) {
  if (Joined()) return;
  if (FSessionId == 0) RaiseEngineError(errInvalidConnectionId, TVdbFmtArgs{});
  FLockFileName = VdbLockFileName(baseFileName, tableLevel, isRelTable);
  FMoveFileName = VdbMoveFileName(baseFileName, tableLevel, isRelTable);
  try {
    for (int attempt = 0;; ++attempt) {
      if (attempt >= kJoinAttempts) RaiseEngineError(errLogin, TVdbFmtArgs{});
      if (!OpenOrCreateLockFile()) continue;
      EnterLockFile();
      // The last leaver of another group may have deleted the file between our opening and
      // our header lock: join only the file that is on disk.
      const auto mine = FFileSystem.HandleFileId(FNetFile);
      const auto onDisk = FFileSystem.FileIdOf(FLockFileName);
      if (!mine || !onDisk || !(*mine == *onDisk)) {
        LeaveLockFile();
        CloseFiles();
        continue;
      }
      break;
    }
    TEntered adopt(*this);
    LeaveLockFile();  // the scope above now owns the header lock taken in the loop
    if (FTableLockData.Tag != kVdbLockFileTag || FTableLockData.Version != kVdbLockFileVersion) {
      RaiseEngineError(errInvalidLockFile, {FLockFileName});
    }
    CheckSessions();
    std::int32_t slot = -1;
    for (std::int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
      if (ReadSlot(i).Id == 0) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      slot = FTableLockData.ItemCount;
      ++FTableLockData.ItemCount;
    }
    FSessionLockData = TVdbSessionLockData{};
    FSessionLockData.Id = static_cast<std::int64_t>(static_cast<std::uint32_t>(FSessionId));
    FSessionLockData.Name = ToEightBit(FSessionName);
    FSessionLockData.VitalSign = kVdbVitalSign;
    ++FTableLockData.SessionCount;
    if (!WriteSlotThenHeader(FFileSystem, FNetFile, slot, FSessionLockData, true, FTableLockData)) {
      RaiseIo(errFileWrite, FLockFileName);
    }
    Know(SlotPos(slot) + kVdbLockSlotSize);
    if (!FFileSystem.LockFile(FNetFile, SlotPos(slot) + kVdbLockSlotWriteSize, SlotPos(slot) + kVdbLockSlotSize, true)) {
      // Undo the slot: without its vital sign it would be taken for a dead session.
      WriteSlot(slot, TVdbSessionLockData{});
      --FTableLockData.SessionCount;
      WriteHeader();
      RaiseEngineError(errLogin, TVdbFmtArgs{});
    }
    FSessionDataPos = slot;
    FTableLock = tltNone;
    FChangeCount = 0;
    // Created under the header lock, so that a last leaver cannot delete it in between.
    OpenMoveFile();
  } catch (const EVdbEngine& e) {
    if (FSessionDataPos < 0) CloseFiles();
    if (e.Code() == errInvalidLockFile || e.Code() == errNoWriteAccess || e.Code() == errInvalidConnectionId) throw;
    if (e.Code() == errLogin) throw;
    RaiseEngineError(errLogin, TVdbFmtArgs{});
  }
}

void TVdbLockFile::LogOut() {
  if (FNetFile == kvuInvalidHandle) return;
  if (FSessionDataPos < 0) {
    CloseFiles();
    return;
  }
  bool last = false;
  {
    const std::int32_t slot = FSessionDataPos;
    // The slot is cleared below, unread: entering reads only the header.
    FSessionDataPos = -1;
    std::optional<TEntered> entered;
    try {
      entered.emplace(*this);
    } catch (...) {
      FSessionDataPos = slot;
      throw;
    }
    FFileSystem.UnlockFile(FNetFile, SlotPos(slot) + kVdbLockSlotWriteSize, SlotPos(slot) + kVdbLockSlotSize, true);
    --FTableLockData.SessionCount;
    const auto writeCleared = [&] {
      if (!WriteSlotThenHeader(FFileSystem, FNetFile, slot, TVdbSessionLockData{}, false, FTableLockData)) {
        RaiseIo(errFileWrite, FLockFileName);
      }
      Know(SlotPos(slot) + kVdbLockSlotWriteSize);
    };
    // The others are counted first (the cleared slot is skipped): the last leaver's file goes
    // without its slot and header written once more, as nobody reads a deleted lock file.
    try {
      CheckSessions(slot);
    } catch (const EVdbEngine&) {
      writeCleared();
      throw;
    }
    last = FTableLockData.SessionCount <= 0;
    // Deleted while the header lock is held: a joiner waiting for it finds its file gone from
    // the directory and starts over with a new one.
    if (last) FFileSystem.DeleteFile(FMoveFileName);
    if (!last || !FFileSystem.DeleteFile(FLockFileName)) writeCleared();
  }
  FTableLock = tltNone;
  CloseFiles();
}

// ---- dead sessions

bool TVdbLockFile::CheckSessionsNow() {
  TEntered entered(*this);
  return CheckSessions();
}

bool TVdbLockFile::CheckSessions(std::int32_t clearedSlot, bool ownSlotRead) {
  std::int16_t reads = 0, upgrades = 0, writes = 0, waiters = 0, writeWaiters = 0, sessions = 0;
  bool reclaimed = false;
  bool changed = false;
  // The file's size is asked only for a slot not known to be in the file whole.
  std::int64_t fileSize = -1;
  for (std::int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
    if (SlotPos(i + 1) > FKnownSize && fileSize < 0) fileSize = FFileSystem.GetFileSize(FNetFile);
    if (SlotPos(i + 1) > FKnownSize && fileSize < SlotPos(i + 1)) {
      FTableLockData.ItemCount = static_cast<std::int16_t>(std::max<std::int64_t>(0, (fileSize - kVdbLockHeaderSize) / kVdbLockSlotSize));
      FFileSystem.SetFileSize(FNetFile, SlotPos(FTableLockData.ItemCount));
      FKnownSize = std::min(FKnownSize, SlotPos(FTableLockData.ItemCount));
      changed = true;
      break;
    }
    if (i == clearedSlot) continue;
    const TVdbSessionLockData s = ownSlotRead && i == FSessionDataPos ? FSessionLockData : ReadSlot(i);
    if (s.Id == 0) continue;
    bool alive = i == FSessionDataPos;
    if (!alive) {
      const TvuLockProbe probe = FFileSystem.TestLock(FNetFile, SlotPos(i) + kVdbLockSlotWriteSize, SlotPos(i) + kVdbLockSlotSize);
      if (probe == TvuLockProbe::lpFailed) RaiseIo(errFileRead, FLockFileName);
      alive = probe == TvuLockProbe::lpHeld;
    }
    if (alive) {
      ++sessions;
      if (s.DesiredLock != tltNone) ++waiters;
      if (s.DesiredLock == tltWrite) ++writeWaiters;
      switch (s.TableLock) {
        case tltNone:
          break;
        case tltRead:
          if (writes > 0) RaiseEngineError(errNetwork, TVdbFmtArgs{});
          ++reads;
          break;
        case tltUpgrade:
          if (upgrades > 0 || writes > 0) RaiseEngineError(errNetwork, TVdbFmtArgs{});
          upgrades = 1;
          break;
        case tltWrite:
          if (reads > 0 || upgrades > 0 || writes > 0) RaiseEngineError(errNetwork, TVdbFmtArgs{});
          writes = 1;
          break;
      }
      continue;
    }
    // A dead writer may have changed the files: every session must drop its caches.
    if (s.TableLock == tltUpgrade || s.TableLock == tltWrite) {
      ++FTableLockData.ChangeCount;
      changed = true;
    }
    WriteSlot(i, TVdbSessionLockData{});
    reclaimed = true;
  }
  if (reads != FTableLockData.ReadLocks || upgrades != FTableLockData.UpgradeLocks ||
      writes != FTableLockData.WriteLocks || waiters != FTableLockData.LockWaiters ||
      writeWaiters != FTableLockData.WriteWaiters || sessions != FTableLockData.SessionCount) {
    FTableLockData.ReadLocks = reads;
    FTableLockData.UpgradeLocks = upgrades;
    FTableLockData.WriteLocks = writes;
    FTableLockData.LockWaiters = waiters;
    FTableLockData.WriteWaiters = writeWaiters;
    FTableLockData.SessionCount = sessions;
    changed = true;
  }
  if (changed) WriteHeader();
  if (reclaimed && FOnHijack) FOnHijack();
  return reclaimed;
}

// ---- table locks

bool TVdbLockFile::TryLockTable(TVdbTableLockType from, TVdbTableLockType to) {
  TVdbTableLockData& h = FTableLockData;
  switch (to) {
    case tltRead:
      if (from != tltNone || h.WriteLocks > 0 || h.WriteWaiters > 0) return false;
      ++h.ReadLocks;
      break;
    case tltUpgrade:
      if (from == tltRead) {
        if (h.UpgradeLocks + h.WriteLocks != 0) return false;
        --h.ReadLocks;
      } else if (from != tltNone) {
        return false;
      }
      if (h.UpgradeLocks > 0 || h.WriteLocks > 0) {
        if (from == tltRead) ++h.ReadLocks;
        return false;
      }
      h.UpgradeLocks = 1;
      break;
    case tltWrite:
      if (from == tltRead || from == tltUpgrade) {
        if (h.ReadLocks + h.UpgradeLocks + h.WriteLocks > 1) return false;
        GiveUp(from);
      } else if (from != tltNone) {
        return false;
      }
      if (h.ReadLocks > 0 || h.UpgradeLocks > 0 || h.WriteLocks > 0) return false;
      h.WriteLocks = 1;
      break;
    default:
      return false;
  }
  FSessionLockData.TableLock = to;
  return true;
}

void TVdbLockFile::GiveUp(TVdbTableLockType level) {
  switch (level) {
    case tltRead:
      if (FTableLockData.ReadLocks > 0) --FTableLockData.ReadLocks;
      break;
    case tltUpgrade:
    case tltWrite:
      (level == tltUpgrade ? FTableLockData.UpgradeLocks : FTableLockData.WriteLocks) = 0;
      ++FTableLockData.ChangeCount;
      // Our own change is not another session's.
      FChangeCount = FTableLockData.ChangeCount;
      break;
    default:
      break;
  }
  FSessionLockData.TableLock = tltNone;
}

bool TVdbLockFile::LockTable(TVdbTableLockType from, TVdbTableLockType to, bool immediate) {
  if (!Joined()) return false;
  // What was seen of the others' edit locks holds only under the write lock it was seen under.
  FOthersKnown = false;
  TEntered entered(*this);
  bool granted = TryLockTable(from, to);
  if (granted) {
    if (!WriteSlotThenHeader(FFileSystem, FNetFile, FSessionDataPos, FSessionLockData, false, FTableLockData)) {
      RaiseIo(errFileWrite, FLockFileName);
    }
    Know(SlotPos(FSessionDataPos) + kVdbLockSlotWriteSize);
  } else if (!immediate) {
    FSessionLockData.DesiredLock = to;
    WriteOwnSlot();
    ++FTableLockData.LockWaiters;
    if (to == tltWrite) ++FTableLockData.WriteWaiters;
    WriteHeader();
    // The waiter marks come off again however the wait ends.
    struct TUnwait {
      TVdbLockFile& F;
      TVdbTableLockType To;
      bool& Granted;
      ~TUnwait() {
        try {
          F.FSessionLockData.DesiredLock = tltNone;
          F.WriteOwnSlot();
          if (F.FTableLockData.LockWaiters > 0) --F.FTableLockData.LockWaiters;
          if (To == tltWrite && F.FTableLockData.WriteWaiters > 0) --F.FTableLockData.WriteWaiters;
          F.WriteHeader();
        } catch (const EVdbEngine&) {
        }
      }
    } unwait{*this, to, granted};
    for (std::int32_t attempt = 1; attempt <= kVdbLockTableTries && !granted; ++attempt) {
      LeaveLockFile();
      Pause();
      EnterLockFile();
      // A dead session's locks would hold everybody up until the tries are spent: look for
      // dead sessions now and then while waiting.
      if (attempt % kVdbLockDeadCheckEvery == 0) CheckSessions();
      granted = TryLockTable(from, to);
    }
    if (!granted && CheckSessions()) granted = TryLockTable(from, to);
  }
  if (granted) FTableLock = to;
  return granted;
}

void TVdbLockFile::UnlockTable(TVdbTableLockType from, TVdbTableLockType to) {
  if (!Joined()) return;
  FOthersKnown = false;
  TEntered entered(*this);
  GiveUp(from);
  switch (to) {
    case tltRead:
      ++FTableLockData.ReadLocks;
      break;
    case tltUpgrade:
      FTableLockData.UpgradeLocks = 1;
      break;
    default:
      break;
  }
  FSessionLockData.TableLock = to;
  if (!WriteSlotThenHeader(FFileSystem, FNetFile, FSessionDataPos, FSessionLockData, false, FTableLockData)) {
    RaiseIo(errFileWrite, FLockFileName);
  }
  Know(SlotPos(FSessionDataPos) + kVdbLockSlotWriteSize);
  FTableLock = to;
}

bool TVdbLockFile::TableChanged(std::int32_t knownIndexCount) {
  return FTableLockData.ChangeCount > FChangeCount || FTableLockData.IndexCount > knownIndexCount;
}

bool TVdbLockFile::CheckUpdate() {
  if (!Joined()) return false;
  TEntered entered(*this);
  return FTableLockData.ChangeCount > FChangeCount;
}

void TVdbLockFile::NoteChange() {
  if (!Joined()) return;
  TEntered entered(*this);
  ++FTableLockData.ChangeCount;
  WriteHeader();
}

void TVdbLockFile::WriteIndexCount(std::int16_t indexCount) {
  if (!Joined()) return;
  TEntered entered(*this);
  FTableLockData.IndexCount = indexCount;
  WriteHeader();
}

std::vector<TVdbRecordMove> TVdbLockFile::CatchUp() {
  std::vector<TVdbRecordMove> moves;
  if (!Joined()) return moves;
  FChangeCount = std::max(FChangeCount, FTableLockData.ChangeCount);
  std::int32_t from = 0, to = 0;
  while (ReadRecordMove(from, to)) {
    if (from < 1 || to < 1) RaiseEngineError(errUnknown, {u"record move " + NumberText(from) + u" to " + NumberText(to)});
    moves.push_back(TVdbRecordMove{to, from});
  }
  return moves;
}

// ---- record moves

void TVdbLockFile::AddRecordMove(std::int32_t fromRecNo, std::int32_t toRecNo) {
  if (FMovFile == kvuInvalidHandle) return;
  std::uint8_t b[kMoveEntrySize];
  vuPutU32(b, static_cast<std::uint32_t>(toRecNo));
  vuPutU32(b + 4, static_cast<std::uint32_t>(fromRecNo));
  const std::int64_t end = FFileSystem.GetFileSize(FMovFile);
  if (FFileSystem.FileWrite(FMovFile, end, b, kMoveEntrySize) != kMoveEntrySize) RaiseIo(errFileWrite, FMoveFileName);
  FMovePos = end + kMoveEntrySize;
}

bool TVdbLockFile::ReadRecordMove(std::int32_t& fromRecNo, std::int32_t& toRecNo) {
  if (FMovFile == kvuInvalidHandle) return false;
  if (FMovePos + kMoveEntrySize > FFileSystem.GetFileSize(FMovFile)) return false;
  std::uint8_t b[kMoveEntrySize];
  if (FFileSystem.FileRead(FMovFile, FMovePos, b, kMoveEntrySize) != kMoveEntrySize) RaiseIo(errFileRead, FMoveFileName);
  toRecNo = static_cast<std::int32_t>(vuGetU32(b));
  fromRecNo = static_cast<std::int32_t>(vuGetU32(b + 4));
  FMovePos += kMoveEntrySize;
  return true;
}

// ---- edit locks

// While this session holds the write lock in the lock file, no other session can take an edit
// lock (LockRecord needs the write lock free or its own) or move one (SwitchRecordLock comes
// with a delete, which needs the write lock); the others can only give theirs up, and only
// this session writes its own slot. So the others' edit locks read during a visit under the
// write lock bound what they can hold until the write lock is given up, and this session's
// slot is as it last wrote it. Edit-lock operations that this proves to find nothing skip the
// visit, and those that only write this session's slot skip the reading; whatever is not
// proven takes the full visit, which refreshes what is known.

void TVdbLockFile::NoteOthers(std::vector<std::int32_t> editRecNos) {
  if (FTableLock != tltWrite) return;
  FOthersEditRecNos = std::move(editRecNos);
  FOthersKnown = true;
}

bool TVdbLockFile::OthersCannotHold(std::int32_t recNo) const {
  if (!FOthersKnown || FTableLock != tltWrite) return false;
  return std::find(FOthersEditRecNos.begin(), FOthersEditRecNos.end(), recNo) == FOthersEditRecNos.end();
}

bool TVdbLockFile::RecordFreeNow(std::int32_t recNo) {
  if (FTableLockData.WriteLocks > 0 && FTableLock != tltWrite) return false;
  std::vector<std::int32_t> others;
  bool free = true;
  for (std::int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
    if (i == FSessionDataPos) continue;
    const std::int32_t held = ReadSlot(i).EditRecNo;
    if (held == recNo) free = false;
    if (held != 0) others.push_back(held);
  }
  NoteOthers(std::move(others));
  return free;
}

bool TVdbLockFile::TryLockRecord(std::int32_t recNo) {
  if (!RecordFreeNow(recNo)) return false;
  FSessionLockData.EditRecNo = recNo;
  WriteOwnSlot();
  return true;
}

bool TVdbLockFile::RecordFree(std::int32_t recNo) {
  if (!Joined()) return true;
  if (OthersCannotHold(recNo)) return true;
  // The same attempts as LockRecord; taking the record and giving it back at once would show
  // other sessions nothing they could act on.
  TEntered entered(*this);
  return RecordAttempts(recNo, false);
}

// One attempt, one more after a pause, and a last one when a dead session was reclaimed; each
// takes the record (`take`) or only checks that it is free. Header lock held.
bool TVdbLockFile::RecordAttempts(std::int32_t recNo, bool take) {
  auto attempt = [&] { return take ? TryLockRecord(recNo) : RecordFreeNow(recNo); };
  if (attempt()) return true;
  LeaveLockFile();
  Pause();
  EnterLockFile();
  if (attempt()) return true;
  return CheckSessions() && attempt();
}

bool TVdbLockFile::LockRecord(std::int32_t recNo) {
  if (!Joined()) return true;
  if (OthersCannotHold(recNo)) {
    // The attempt is known to succeed: only this session's slot is written, under the header
    // lock as always, so that peers see the edit lock at once.
    TEntered entered(*this, false);
    FSessionLockData.EditRecNo = recNo;
    WriteOwnSlot();
    return true;
  }
  TEntered entered(*this);
  return RecordAttempts(recNo, true);
}

void TVdbLockFile::UnlockRecord(std::int32_t) {
  if (!Joined()) return;
  // Under the write lock this session's slot is as it last wrote it: no need to read it.
  TEntered entered(*this, FTableLock != tltWrite);
  FSessionLockData.EditRecNo = 0;
  WriteOwnSlot();
}

void TVdbLockFile::SwitchRecordLock(std::int32_t fromRecNo, std::int32_t toRecNo) {
  if (!Joined()) return;
  if (OthersCannotHold(fromRecNo)) {
    if (FSessionLockData.EditRecNo != fromRecNo) return;
    TEntered entered(*this, false);
    FSessionLockData.EditRecNo = toRecNo;
    WriteOwnSlot();
    return;
  }
  TEntered entered(*this);
  std::vector<std::int32_t> others;
  for (std::int32_t i = 0; i < FTableLockData.ItemCount; ++i) {
    TVdbSessionLockData s = i == FSessionDataPos ? FSessionLockData : ReadSlot(i);
    if (s.Id != 0 && s.EditRecNo == fromRecNo) {
      s.EditRecNo = toRecNo;
      WriteSlot(i, s);
      if (i == FSessionDataPos) FSessionLockData = s;
    }
    if (i != FSessionDataPos && s.EditRecNo != 0) others.push_back(s.EditRecNo);
  }
  NoteOthers(std::move(others));
}

std::int32_t TVdbLockFile::GetLockedRecord() {
  if (!Joined()) return 0;
  TEntered entered(*this);
  return FSessionLockData.EditRecNo;
}

// ---- exclusive use

bool TVdbLockFile::LockExclusive() {
  if (!Joined()) return true;
  // Entering anew reads this session's slot, which nothing changes before it is counted.
  const bool reads = FEntered <= 0;
  EnterLockFile();
  bool only = false;
  try {
    CheckSessions(-1, reads);
    only = FTableLockData.SessionCount == 1;
  } catch (const EVdbEngine&) {
    only = false;
  }
  if (!only) LeaveLockFile();
  return only;
}

void TVdbLockFile::UnlockExclusive() {
  if (!Joined()) return;
  LeaveLockFile();
}

void TVdbLockFile::KeepHeaderLock() {
  // Only a lock that is held is kept: an entry count of its own, given back by closing.
  if (FEntered > 0) ++FEntered;
}

bool TVdbLockFile::OthersWaiting() {
  if (!Joined()) return false;
  TEntered entered(*this);
  return FTableLockData.LockWaiters > 0;
}

// ---- usage

void TVdbLockFile::GetLockInfo(TVdbTableUsage& usage) {
  usage = TVdbTableUsage{};
  if (!Joined()) return;
  TEntered entered(*this);
  const TVdbTableLockData& h = FTableLockData;
  usage.ItemCount = h.ItemCount;
  usage.UserCount = h.SessionCount;
  usage.ReadCount = h.ReadLocks;
  usage.UpgradeCount = h.UpgradeLocks;
  usage.WriteCount = h.WriteLocks;
  usage.WaitCount = h.LockWaiters;
  usage.WaitWriteCount = h.WriteWaiters;
  usage.UpdateCount = static_cast<std::int32_t>(h.ChangeCount);
  // Room for the first sessions only; the counts above cover all of them.
  const std::int32_t shown = std::min<std::int32_t>(h.ItemCount, kVdbUsageEntries);
  for (std::int32_t i = 0; i < shown; ++i) {
    const TVdbSessionLockData s = i == FSessionDataPos ? FSessionLockData : ReadSlot(i);
    TVdbTableUsageEntry e;
    e.StationName = s.Name;
    e.StationId = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.Id));
    e.Active = s.Id != 0;
    e.Lock = s.TableLock == tltWrite ? -1 : static_cast<std::int32_t>(s.TableLock);
    e.EditRecNo = s.EditRecNo;
    usage.UserInfo.push_back(std::move(e));
  }
}

}  // namespace vdb

namespace vdb {

void TVdbLockFileFactory::SetStation(std::int64_t id, std::u16string name) {
  FStationId = id;
  FStationName = std::move(name);
}

std::unique_ptr<IVdbTableLockFile> TVdbLockFileFactory::Join(TvuFileSystem& fs, std::u16string_view baseName,
                                                             int tableLevel, bool isRelTable,
                                                             std::function<void()> onHijack) {
  if (FStationId == 0) RaiseEngineError(errInvalidConnectionId, TVdbFmtArgs{});
  if (FStationName.empty()) FStationName = u"Conn" + NumberText(1 + FServices.Random.NextBelow(999));
  auto file = std::make_unique<TVdbLockFile>(fs, FServices);
  file->SetSessionId(FStationId);
  file->SetSessionName(FStationName);
  file->SetOnHijack(std::move(onHijack));
  file->LogIn(baseName, tableLevel, isRelTable);
  return file;
}

}  // namespace vdb
