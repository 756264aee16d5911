/*
 * Implements the per-table lock layer. Begin… and End… calls move nesting counters under one
 * re-entrant mutex. The level held in the lock file (FUnlockAction) is raised at once when a
 * Begin… needs more, but only SettleLocked lowers it; SettleLocked is reached from the unlock
 * thread's CheckUnlock, a rare early release, BeginExclusive, a failed conversion or ReleaseAll.
 * Whenever a Begin… obtains a lock from the lock file it asks whether another session changed the
 * table, and the owner catches up after the counter was raised. BeginRead, BeginUpgrade and
 * BeginWrite first report a broken table or a remembered flush failure.
 */
#include "tables/VdbTableLocks.h"

#include "base/VdbErrorCodes.h"

namespace vdb {

namespace {

// Releases happen now and then even for a session that never pauses, when others wait.
constexpr std::uint32_t kEarlyReleaseChance = 3000;
// Pause after an early release, so that a waiting session can take the lock before this one asks
// again.
constexpr std::uint32_t kEarlyReleaseSleepMs = 5;
// Time since the last End… after which CheckUnlock releases the held level even when no other
// session is known to wait.
constexpr std::uint32_t kUnlockDelayMs = 10;
// Sleep between CheckUnlock's three try_lock attempts, so it gives up after about 10 ms at most.
constexpr std::uint32_t kUnlockRetrySleepMs = 5;

}  // namespace

// Holds the locking mutex and counts its nesting.
class TLockingScope {
 public:
  // The counter is raised after the guard has locked, and the destructor body lowers it before the
  // guard unlocks, so the counter only changes under the mutex.
  TLockingScope(std::recursive_mutex& m, std::int32_t& counter) : FLock(m), FCounter(counter) { ++FCounter; }
  ~TLockingScope() { --FCounter; }
  TLockingScope(const TLockingScope&) = delete;
  TLockingScope& operator=(const TLockingScope&) = delete;

 private:
  std::lock_guard<std::recursive_mutex> FLock;
  std::int32_t& FCounter;
};

TVdbTableLocks::TVdbTableLocks(IVdbLockOwner& owner, TVdbLastError& lastError, TvuServices services)
    : FOwner(owner), FLastError(lastError), FServices(services) {}

void TVdbTableLocks::SetLockFile(std::unique_ptr<IVdbTableLockFile> lockFile) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  FLockFile = std::move(lockFile);
}

// Leaves FLockFile null, so every later call behaves as for a table without a lock file.
std::unique_ptr<IVdbTableLockFile> TVdbTableLocks::TakeLockFile() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  return std::move(FLockFile);
}

// Only errTableInUse names the table in the message; callers return whatever SetLastError gives
// back.
std::int16_t TVdbTableLocks::Fail(std::int16_t code) {
  if (code == errTableInUse) return FLastError.SetLastError(code, {FOwner.LockTableName()});
  return FLastError.SetLastError(code, TVdbFmtArgs{});
}

void TVdbTableLocks::SetWriteError(std::int16_t code) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  // The first failure is kept until it is reported; later ones are dropped.
  if (FWriteError == 0) FWriteError = code;
}

std::int16_t TVdbTableLocks::TakeWriteError() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  const std::int16_t code = FWriteError;
  FWriteError = 0;
  return code;
}

void TVdbTableLocks::SetBroken(std::int16_t code) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  FBroken = code;
}

// A broken state is reported on every call and never cleared here, while a write error is reported
// once and then cleared. Because broken is checked first, a write error stays pending while the
// table is broken.
std::int16_t TVdbTableLocks::PendingFailure() {
  if (FBroken != 0) return FLastError.SetLastError(FBroken, {FOwner.LockTableName()});
  if (FWriteError != 0) {
    const std::int16_t code = FWriteError;
    FWriteError = 0;
    return FLastError.SetLastError(code, {FOwner.LockTableName()});
  }
  return 0;
}

// The highest level any counter needs. Exclusive and edit counters play no part. Example: reads 2,
// writes 1 gives tltWrite.
TVdbTableLockType TVdbTableLocks::NeededLevel() const noexcept {
  if (FWriteLocks >= 1) return tltWrite;
  if (FUpgradeLocks >= 1) return tltUpgrade;
  if (FReadLocks >= 1) return tltRead;
  return tltNone;
}

// Only lowers the held level and does nothing during a recovery. Example: held write, only a read
// counted: FlushTable(true), then UnlockTable(write, read), then held becomes read.
void TVdbTableLocks::SettleLocked() {
  if (FRecovering) return;
  const TVdbTableLockType needed = NeededLevel();
  // The flush comes before the lock file release, so other sessions find the changes on disk once
  // they can lock. It happens even without a lock file.
  if (FUnlockAction == tltWrite && needed < tltWrite) FOwner.FlushTable(true);
  if (needed < FUnlockAction && FLockFile) FLockFile->UnlockTable(FUnlockAction, needed);
  FUnlockAction = needed;
}

void TVdbTableLocks::Settle() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  SettleLocked();
}

std::int16_t TVdbTableLocks::BeginRead(bool wait) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (const std::int16_t failure = PendingFailure(); failure < 0) return failure;
  bool changed = false;
  // A held level that lingers from earlier calls already covers a read, so the lock file is only
  // asked when nothing is counted and nothing is held.
  if (FReadLocks == 0 && FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction == tltNone) {
    if (UsesLockFile()) {
      if (!FLockFile->LockTable(tltNone, tltRead, !wait)) return Fail(errTableLocked);
      changed = FLockFile->TableChanged(FOwner.KnownIndexCount());
    }
    FUnlockAction = tltRead;
  }
  // The counter is raised before catching up, so that CatchUpLocked can drop it again if the owner
  // throws.
  ++FReadLocks;
  if (changed) CatchUpLocked(FReadLocks);
  return 0;
}

std::int16_t TVdbTableLocks::BeginUpgrade(bool wait) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (const std::int16_t failure = PendingFailure(); failure < 0) return failure;
  // A counted read is never converted: holding read while waiting for upgrade could block two
  // sessions against each other.
  if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0) return Fail(errTableLocked);
  bool changed = false;
  if (FUpgradeLocks == 0 && FWriteLocks == 0 && FUnlockAction <= tltRead) {
    if (UsesLockFile()) {
      bool granted = false;
      // Here no read is counted (the check above refused that), so a held read is only lingering.
      // First one immediate conversion; if refused, SettleLocked drops it to none, so the waiting
      // request below starts from tltNone without keeping a read.
      if (FUnlockAction == tltRead) {
        granted = FLockFile->LockTable(tltRead, tltUpgrade, true);
        if (!granted) SettleLocked();
      }
      // A request without waiting makes one attempt, like BeginWrite(false).
      if (!granted) granted = FLockFile->LockTable(FUnlockAction, tltUpgrade, !wait);
      if (!granted) return Fail(errTableLocked);
      changed = FLockFile->TableChanged(FOwner.KnownIndexCount());
    }
    FUnlockAction = tltUpgrade;
  }
  ++FUpgradeLocks;
  if (changed) CatchUpLocked(FUpgradeLocks);
  return 0;
}

std::int16_t TVdbTableLocks::BeginWrite(bool wait) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (const std::int16_t failure = PendingFailure(); failure < 0) return failure;
  if (FReadLocks > 0 && FUpgradeLocks == 0 && FWriteLocks == 0) return Fail(errTableLocked);
  bool changed = false;
  // Can start from a held upgrade with upgrade locks counted; the request then goes from
  // tltUpgrade to tltWrite.
  if (FWriteLocks == 0 && FUnlockAction != tltWrite) {
    if (UsesLockFile()) {
      bool granted = false;
      // Same as BeginUpgrade: a lingering read gets one immediate conversion, else it is given up
      // before waiting.
      if (FUnlockAction == tltRead) {
        granted = FLockFile->LockTable(tltRead, tltWrite, true);
        if (!granted) SettleLocked();
      }
      if (!granted) granted = FLockFile->LockTable(FUnlockAction, tltWrite, !wait);
      if (!granted) return Fail(errTableLocked);
      changed = FLockFile->TableChanged(FOwner.KnownIndexCount());
    }
    FUnlockAction = tltWrite;
  }
  ++FWriteLocks;
  if (changed) CatchUpLocked(FWriteLocks);
  return 0;
}

// Skips PendingFailure. Stopping the delayed release and settling leave only what the counters
// need held while exclusive use lasts. Nested calls only count.
std::int16_t TVdbTableLocks::BeginExclusive() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (FExclusiveLocks == 0) {
    bool changed = false;
    if (UsesLockFile()) {
      if (!FLockFile->LockExclusive()) return Fail(errTableInUse);
      changed = FLockFile->TableChanged(FOwner.KnownIndexCount());
    }
    FUnlockActive = false;
    SettleLocked();
    ++FExclusiveLocks;
    if (changed) CatchUpLocked(FExclusiveLocks);
    return 0;
  }
  ++FExclusiveLocks;
  return 0;
}

bool TVdbTableLocks::TryBeginExclusive() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  // Nested use takes BeginExclusive's counting path. Otherwise a refusal returns false without
  // touching the last error.
  if (FExclusiveLocks > 0) return BeginExclusive() == 0;
  // Other sessions using the table are no failure at closing: the changes of this one
  // reached the files when its write lock was given up.
  bool changed = false;
  if (UsesLockFile()) {
    if (!FLockFile->LockExclusive()) return false;
    changed = FLockFile->TableChanged(FOwner.KnownIndexCount());
  }
  FUnlockActive = false;
  SettleLocked();
  ++FExclusiveLocks;
  if (changed) CatchUpLocked(FExclusiveLocks);
  return true;
}

// On failure the Begin…'s count is undone and the no-longer-needed level is given up. An exception
// from that settle is swallowed, so the caught one is rethrown.
void TVdbTableLocks::CatchUpLocked(std::int32_t& counter) {
  try {
    FOwner.CatchUp(FLockFile->CatchUp());
  } catch (...) {
    --counter;
    try {
      SettleLocked();
    } catch (...) {
    }
    throw;
  }
}

// Returns 1 when the table changed and was caught up, 0 when not, or a failure.
std::int16_t TVdbTableLocks::CheckUpdate() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (!UsesLockFile() || !FLockFile->CheckUpdate()) return 0;
  if (FUnlockAction == tltNone) {
    // Taking the lock finds the change and catches up.
    if (const std::int16_t r = BeginRead(true); r < 0) return r;
    return EndRead() < 0 ? std::int16_t{-errLocking} : std::int16_t{1};
  }
  // The held level already covers the catch-up. A local dummy counter stands in for a Begin…
  // count, so a failure decrements nothing real.
  std::int32_t none = 1;
  CatchUpLocked(none);
  return 1;
}

void TVdbTableLocks::AddRecordMove(std::int32_t fromRecNo, std::int32_t toRecNo) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (FLockFile) FLockFile->AddRecordMove(fromRecNo, toRecNo);
}

void TVdbTableLocks::WriteIndexCount(std::int16_t indexCount) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (UsesLockFile()) FLockFile->WriteIndexCount(indexCount);
}

void TVdbTableLocks::RunRecovery(const std::function<void()>& recovery) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  // The snapshot is put back by TRestore's destructor even when the recovery throws; NoteChange is
  // only reached on a normal return.
  const std::int32_t reads = FReadLocks, upgrades = FUpgradeLocks, writes = FWriteLocks;
  const TVdbTableLockType held = FUnlockAction;
  const bool wasRecovering = FRecovering;
  // FRecovering makes UsesLockFile false and turns SettleLocked and MaybeReleaseEarly into no-ops.
  // The saved previous value keeps nested recoveries correct.
  FRecovering = true;
  struct TRestore {
    TVdbTableLocks& T;
    std::int32_t R, U, W;
    TVdbTableLockType H;
    bool Was;
    ~TRestore() {
      T.FReadLocks = R;
      T.FUpgradeLocks = U;
      T.FWriteLocks = W;
      T.FUnlockAction = H;
      T.FRecovering = Was;
    }
  } restore{*this, reads, upgrades, writes, held, wasRecovering};
  recovery();
  if (FLockFile) FLockFile->NoteChange();
}

void TVdbTableLocks::MaybeReleaseEarly(bool flushWhileHeld, std::int32_t counter) {
  if (FRecovering) return;
  // Goes on only when the random draw is 0, i.e. about 1 call in 3000.
  if (FServices.Random.NextBelow(kEarlyReleaseChance) != 0) return;
  // While an upgrade or write lock is still counted, the level cannot be lowered; the buffered
  // changes are written (without resizing) and the lock is kept.
  if (flushWhileHeld && counter > 0) {
    FOwner.FlushTable(false);
    return;
  }
  // The release and its pause are for the sessions that wait: alone (or without a lock
  // file, which means no other session) the pause would only slow this one down.
  if (!FLockFile || !FLockFile->OthersWaiting()) return;
  SettleLocked();
  FServices.Sleeper.SleepMs(kEarlyReleaseSleepMs);
}

std::int16_t TVdbTableLocks::EndRead() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (FReadLocks <= 0) return Fail(errLocking);
  // Starts CheckUnlock's 10 ms delay.
  FUnlockTime = FServices.Clock.NowMs();
  // Under repeatable read with a lock file, the last read stays counted, so the read level
  // outlives the transaction's reads.
  if (UsesLockFile() && FReadLocks == 1 && FWriteLocks == 0 && FOwner.IsolationLevel() == tilRepeatableRead) return 0;
  --FReadLocks;
  MaybeReleaseEarly(false, FReadLocks);
  return 0;
}

std::int16_t TVdbTableLocks::EndUpgrade() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (FUpgradeLocks <= 0) return Fail(errLocking);
  FUnlockTime = FServices.Clock.NowMs();
  // Under repeatable read, the last upgrade becomes a counted read. Example: upgrade 1, read 0
  // becomes upgrade 0, read 1, and settling can later drop the held level to read.
  if (UsesLockFile() && FUpgradeLocks == 1 && FWriteLocks == 0 && FOwner.IsolationLevel() == tilRepeatableRead) {
    FUpgradeLocks = 0;
    ++FReadLocks;
    return 0;
  }
  --FUpgradeLocks;
  MaybeReleaseEarly(true, FUpgradeLocks);
  return 0;
}

std::int16_t TVdbTableLocks::EndWrite() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (FWriteLocks <= 0) return Fail(errLocking);
  FUnlockTime = FServices.Clock.NowMs();
  // The last write with a lock file: dirty read keeps a read counted, read committed and
  // repeatable read keep the write counted, and tilNone releases normally.
  if (UsesLockFile() && FWriteLocks == 1) {
    const TVdbIsolationLevel level = FOwner.IsolationLevel();
    if (level == tilDirtyRead) {
      FWriteLocks = 0;
      ++FReadLocks;
      return 0;
    }
    if (level == tilReadCommited || level == tilRepeatableRead) return 0;
  }
  --FWriteLocks;
  MaybeReleaseEarly(true, FWriteLocks);
  return 0;
}

std::int16_t TVdbTableLocks::EndExclusive() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (FExclusiveLocks <= 0) return Fail(errLocking);
  // TDrop also restarts the unlock clock that BeginExclusive stopped.
  if (FExclusiveLocks == 1) {
    // The counter drops even when the flush fails: the exclusive use is over either way.
    struct TDrop {
      TVdbTableLocks& T;
      ~TDrop() {
        T.FExclusiveLocks = 0;
        T.FUnlockActive = true;
        T.FUnlockTime = T.FServices.Clock.NowMs();
      }
    } drop{*this};
    FOwner.FlushTable(true);
    if (FLockFile) FLockFile->UnlockExclusive();
    return 0;
  }
  --FExclusiveLocks;
  return 0;
}

std::int16_t TVdbTableLocks::CheckEdit(std::int32_t recNo, const void* excludedListener) {
  // Without edit locks only the count moves, so EndEdit stays balanced.
  if (!FUseEditLocks) {
    TLockingScope scope(FLockingMutex, FLockingMutexCounter);
    ++FEditLocks;
    return 0;
  }
  if (FOwner.ListenerIsEditing(recNo, excludedListener)) return Fail(errRecordLocked);
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  // A further CheckEdit on the record already held nests; a different record is refused when there
  // is a lock file.
  if (FEditLocks > 0) {
    // The lock file keeps one edited record per session. A table without one (exclusive or
    // shared read-only) is out of every other session's reach: a further record is granted.
    if (FLockFile && FLockFile->GetLockedRecord() != recNo) return Fail(errRecordLocked);
  } else if (FLockFile && !FLockFile->LockRecord(recNo)) {
    return Fail(errRecordLocked);
  }
  // Remembered for ReleaseAll, which needs the record when no lock file can name it.
  FEditRecNo = recNo;
  ++FEditLocks;
  return 0;
}

std::int16_t TVdbTableLocks::CheckNotInEdit(std::int32_t recNo, const void* excludedListener) {
  if (!FUseEditLocks) return 0;
  if (FOwner.ListenerIsEditing(recNo, excludedListener)) return Fail(errRecordLocked);
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (FEditLocks > 0) {
    // As CheckEdit: with a lock file only the record this session edits.
    if (FLockFile && FLockFile->GetLockedRecord() != recNo) return Fail(errRecordLocked);
    return 0;
  }
  // Asks without taking: no counter changes, and the default RecordFree locks and unlocks at once.
  if (FLockFile && !FLockFile->RecordFree(recNo)) return Fail(errRecordLocked);
  return 0;
}

std::int16_t TVdbTableLocks::EndEdit(std::int32_t recNo) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  // A surplus EndEdit is ignored and still returns 0.
  if (FEditLocks <= 0) return 0;
  // Only the last nested EndEdit frees the record in the lock file.
  if (FEditLocks == 1 && FUseEditLocks && FLockFile) FLockFile->UnlockRecord(recNo);
  if (--FEditLocks == 0) FEditRecNo = 0;
  return 0;
}

void TVdbTableLocks::SwitchEdit(std::int32_t fromRecNo, std::int32_t toRecNo) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  if (FLockFile) FLockFile->SwitchRecordLock(fromRecNo, toRecNo);
  if (FEditRecNo == fromRecNo) FEditRecNo = toRecNo;
}

void TVdbTableLocks::CheckUnlock(std::uint32_t ticks) {
  if (!FUnlockActive || FUnlockAction == tltNone) return;
  // A tick count before FUnlockTime also counts as idle. Example: FUnlockTime 1000 and ticks 1012
  // give 12 ms, so idle.
  const bool idle = vuTickBefore(ticks, FUnlockTime) || vuElapsedMs(FUnlockTime, ticks) >= kUnlockDelayMs;
  // Without a lock file no other session can be waiting.
  if (!idle && !FLockFile) return;
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) FServices.Sleeper.SleepMs(kUnlockRetrySleepMs);
    // try_lock only: a busy table is left alone rather than blocking the unlock thread.
    if (FLockingMutex.try_lock()) {
      // Adopts the lock and mirrors TLockingScope's counter bookkeeping.
      std::lock_guard<std::recursive_mutex> adopt(FLockingMutex, std::adopt_lock);
      ++FLockingMutexCounter;
      struct TCount {
        std::int32_t& C;
        ~TCount() { --C; }
      } count{FLockingMutexCounter};
      // Before the delay is over, the lock is released only when the counters need less than is
      // held and another session waits.
      if (!idle && (NeededLevel() >= FUnlockAction || !FLockFile || !FLockFile->OthersWaiting())) return;
      SettleLocked();
      return;
    }
  }
}

void TVdbTableLocks::StartUnlockClock() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  FUnlockTime = FServices.Clock.NowMs();
  FUnlockActive = true;
}

void TVdbTableLocks::ReleaseAll() {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  // Each EndEdit lowers FEditLocks, so the loop ends.
  while (FEditLocks > 0) {
    const std::int32_t recNo = FLockFile ? FLockFile->GetLockedRecord() : FEditRecNo;
    EndEdit(recNo);
  }
  // Closing gives everything up whatever the isolation level says.
  if (FExclusiveLocks > 0) {
    // Forcing the count to 1 makes EndExclusive take its last-release path once, flushing and
    // unlocking whatever the nesting.
    FExclusiveLocks = 1;
    EndExclusive();
  }
  FWriteLocks = 0;
  FUpgradeLocks = 0;
  FReadLocks = 0;
  // Every counter is zero, so this settles to none, flushing first if a write level was held.
  SettleLocked();
  FUnlockActive = false;
}

std::int32_t TVdbTableLocks::NetUsers() {
  // Without a lock file this returns 0, although GetUsage reports one user.
  if (!FLockFile) return 0;
  TVdbTableUsage usage;
  GetUsage(usage);
  return usage.UserCount;
}

void TVdbTableLocks::GetUsage(TVdbTableUsage& usage) {
  TLockingScope scope(FLockingMutex, FLockingMutexCounter);
  // Cleared first, so fields the lock file does not fill stay zero.
  usage = TVdbTableUsage{};
  if (FLockFile) {
    FLockFile->GetLockInfo(usage);
    return;
  }
  usage.UserCount = 1;
}

}  // namespace vdb
