/*
 * Maps the 1-based handles of the call interface onto fixed slot arrays owned by a process-wide
 * registry. Each Add call takes its family's mutex, fills the lowest free slot and returns the
 * slot index plus one. Sessions and tables also publish their slot pointer in an atomic array so
 * lookups need no lock, while statements are looked up under their mutex. Removal unpublishes and
 * moves the owner out under the lock, then closes or uninitialises it. RemoveSession drops the
 * session's statements and tables before the session itself. Helpers adapt caller callbacks and
 * caller text to engine types.
 */
#include "api/VdbApiHandles.h"

#include <algorithm>
#include <span>
#include <utility>

#include "base/VdbErrorCodes.h"

namespace vdb::api {

THandleKind ClassifySession(std::int32_t sessHdl) noexcept {
  // Only 1..kMaxSessions is local; there is no remote session range.
  return sessHdl >= 1 && sessHdl <= kMaxSessions ? THandleKind::Local : THandleKind::Invalid;
}

namespace {
// Table and statement handles: 1..255 local, 256 and above name a remote session.
THandleKind ClassifySlotHandle(std::int32_t hdl, std::int32_t max) noexcept {
  if (hdl >= 1 && hdl <= max) return THandleKind::Local;
  if (hdl >= 256 && hdl <= 0x7FFF) return THandleKind::Remote;
  return THandleKind::Invalid;
}
}  // namespace

THandleKind ClassifyTable(std::int32_t tableHdl) noexcept { return ClassifySlotHandle(tableHdl, kMaxTableHandles); }

THandleKind ClassifyStatement(std::int32_t stmtHdl) noexcept {
  return ClassifySlotHandle(stmtHdl, kMaxStatementHandles);
}

// Every slot the catalog hands out (1..254) of every session (1..100) is a valid handle.
THandleKind ClassifyRelation(std::int32_t rltnHdl) noexcept {
  // The range check comes first; the catalog then decides whether the slot part is valid.
  if (rltnHdl < 1 || rltnHdl > kMaxRltnHdl) return THandleKind::Invalid;
  return TVdbCatalog::IsValidRltnIdx(TVdbCatalog::GetRltnIdx(rltnHdl)) ? THandleKind::Local : THandleKind::Invalid;
}

// For example, 773 (3 * 256 + 5) belongs to session 4, matching the (session - 1) * 256 layout of
// kMaxRltnHdl.
std::int16_t SessionOfRltnHdl(std::int32_t rltnHdl) noexcept { return static_cast<std::int16_t>((rltnHdl >> 8) + 1); }

TApiSession::TApiSession(TVdbPageManager& pageManager, TvuFileSystem& fs, TvuServices services)
    : Session(pageManager, fs, services, &VdbSqlCompiler()) {}

TApiRegistry& TApiRegistry::Instance() {
  // A function-local static, constructed on first use with the initialisation guarded by the
  // language.
  static TApiRegistry registry;
  return registry;
}

TApiRegistry::TApiRegistry() : FPageManager(TVdbPageManager::Instance()), FServices(vuDefaultServices()) {}

// ---- sessions

std::int16_t TApiRegistry::AddSession() {
  // The whole allocation runs under the lock, so two threads cannot claim the same free slot.
  std::lock_guard lock(FSessionSync);
  const auto free = std::find(FSessions.begin(), FSessions.end(), nullptr);
  if (free == FSessions.end()) return stsCannotCreateSession;
  const auto hdl = static_cast<std::int16_t>(free - FSessions.begin() + 1);
  // The slot is assigned only after initialisation succeeds, so any exception leaves it empty and
  // returns the error code.
  try {
    auto s = std::make_unique<TApiSession>(FPageManager, FFs, FServices);
    s->Session.Initialize(hdl);
    s->ConnectionId = s->Session.Settings().Station;
    TApiSession* raw = s.get();
    // The catalog asks for a key when a table's credentials are wrong. The caller's procedure
    // is foreign code: whatever it does, the catalog sees an answer and nothing unwinds.
    s->Session.Catalog().PasswordCallback = [raw, hdl](std::span<char16_t> buffer) -> int {
      // The callback and table name are read when the catalog asks, not when the session is
      // created.
      const TVdbPasswordCallback callback = raw->PasswordCallback;
      if (callback == nullptr || buffer.size() < 2) return 1;
      // The caller is offered at most 256 characters, even when the buffer is larger.
      const std::size_t maxLen = std::min<std::size_t>(buffer.size(), 256);
      const std::u16string table = raw->OpeningTable;
      int answer = 1;
      try {
        answer = callback(hdl, reinterpret_cast<const VdbChar*>(table.c_str()),
                          reinterpret_cast<VdbChar*>(buffer.data()), static_cast<std::int32_t>(maxLen));
      } catch (...) {
        answer = 1;
      }
      // The last offered character is forced to zero so the key is terminated whatever the
      // callback wrote.
      buffer[maxLen - 1] = 0;
      // Every answer other than 0, including a thrown one, is reported to the catalog as 1.
      return answer == 0 ? 0 : 1;
    };
    *free = std::move(s);
    // The release store publishes the session only after the slot owns it; FindSession's acquire
    // load then sees it fully initialised.
    FSessionSeen[static_cast<std::size_t>(hdl - 1)].store(raw, std::memory_order_release);
  } catch (...) {
    return stsCannotCreateSession;
  }
  return hdl;
}

TApiSession* TApiRegistry::FindSession(std::int32_t sessHdl) {
  if (ClassifySession(sessHdl) != THandleKind::Local) return nullptr;
  return FSessionSeen[static_cast<std::size_t>(sessHdl - 1)].load(std::memory_order_acquire);
}

void TApiRegistry::RemoveSession(std::int16_t sessHdl) {
  if (ClassifySession(sessHdl) != THandleKind::Local) return;
  // Statements and tables go first because they work on this session's catalog.
  RemoveStatementsOfSession(sessHdl);
  RemoveTablesOfSession(sessHdl);
  std::unique_ptr<TApiSession> gone;
  {
    std::lock_guard lock(FSessionSync);
    FSessionSeen[static_cast<std::size_t>(sessHdl - 1)].store(nullptr, std::memory_order_release);
    gone = std::move(FSessions[static_cast<std::size_t>(sessHdl - 1)]);
  }
  // Uninitialize runs outside the lock; the session is destroyed when gone leaves scope.
  if (gone) gone->Session.Uninitialize();
}

// ---- table handles

std::int16_t TApiRegistry::AddTable(std::int16_t sessHdl,
                                    const std::function<std::unique_ptr<TVdbCursor>(std::int16_t)>& make) {
  std::lock_guard lock(FTableSync);
  const auto free = std::find(FTables.begin(), FTables.end(), nullptr);
  if (free == FTables.end()) return stsOutOfMemory;
  const auto hdl = static_cast<std::int16_t>(free - FTables.begin() + 1);
  auto entry = std::make_unique<TApiTable>();
  entry->SessHdl = sessHdl;
  entry->Cursor = make(hdl);
  // On a null cursor the entry is discarded and the slot stays free. An exception from make also
  // leaves the slot free.
  if (!entry->Cursor) return stsEngineError;
  TApiTable* raw = entry.get();
  *free = std::move(entry);
  FTableSeen[static_cast<std::size_t>(hdl - 1)].store(raw, std::memory_order_release);
  return hdl;
}

TApiTable* TApiRegistry::FindTable(std::int32_t tableHdl) {
  if (ClassifyTable(tableHdl) != THandleKind::Local) return nullptr;
  return FTableSeen[static_cast<std::size_t>(tableHdl - 1)].load(std::memory_order_acquire);
}

void TApiRegistry::RemoveTable(std::int16_t tableHdl) {
  if (ClassifyTable(tableHdl) != THandleKind::Local) return;
  std::unique_ptr<TApiTable> gone;
  {
    std::lock_guard lock(FTableSync);
    FTableSeen[static_cast<std::size_t>(tableHdl - 1)].store(nullptr, std::memory_order_release);
    gone = std::move(FTables[static_cast<std::size_t>(tableHdl - 1)]);
  }
  // The close result is ignored; the cursor is destroyed when gone leaves scope, after the lock is
  // released.
  if (gone && gone->Cursor) static_cast<void>(gone->Cursor->Close());
}

void TApiRegistry::RemoveTablesOfSession(std::int16_t sessHdl) {
  std::vector<std::unique_ptr<TApiTable>> gone;
  {
    std::lock_guard lock(FTableSync);
    for (std::size_t i = 0; i < FTables.size(); ++i) {
      if (FTables[i] && FTables[i]->SessHdl == sessHdl) {
        FTableSeen[i].store(nullptr, std::memory_order_release);
        gone.push_back(std::move(FTables[i]));
      }
    }
  }
  // AddTable never stores an entry with a null Cursor, so every collected entry can be closed.
  for (auto& t : gone) static_cast<void>(t->Cursor->Close());
}

// ---- statement handles

std::int16_t TApiRegistry::AddStatement(std::int16_t sessHdl, TVdbLocalSession& session) {
  std::lock_guard lock(FStatementSync);
  const auto free = std::find(FStatements.begin(), FStatements.end(), nullptr);
  if (free == FStatements.end()) return stsOutOfMemory;
  auto st = std::make_unique<TApiStatement>();
  st->SessHdl = sessHdl;
  st->Statement = std::make_unique<TVdbStatement>(session.Catalog(), session.LastError());
  *free = std::move(st);
  // free still points at the filled slot, so its index gives the handle.
  return static_cast<std::int16_t>(free - FStatements.begin() + 1);
}

TApiStatement* TApiRegistry::FindStatement(std::int32_t stmtHdl) {
  if (ClassifyStatement(stmtHdl) != THandleKind::Local) return nullptr;
  std::lock_guard lock(FStatementSync);
  // The pointer is returned after the lock is released.
  return FStatements[static_cast<std::size_t>(stmtHdl - 1)].get();
}

void TApiRegistry::RemoveStatement(std::int16_t stmtHdl) {
  if (ClassifyStatement(stmtHdl) != THandleKind::Local) return;
  // gone is declared before the lock guard, so the statement is destroyed after the lock is
  // released.
  std::unique_ptr<TApiStatement> gone;
  std::lock_guard lock(FStatementSync);
  gone = std::move(FStatements[static_cast<std::size_t>(stmtHdl - 1)]);
}

void TApiRegistry::RemoveStatementsOfSession(std::int16_t sessHdl) {
  std::lock_guard lock(FStatementSync);
  for (auto& st : FStatements) {
    // Unlike RemoveStatement, these statements are destroyed while the lock is held.
    if (st && st->SessHdl == sessHdl) st.reset();
  }
}

// ---- helpers

void RaiseNotSupported(std::u16string_view what) { RaiseEngineError(errNotSupported, {std::u16string(what)}); }

TVdbProgressFunc ProgressOf(TVdbProgressProc proc) {
  if (proc == nullptr) return {};
  return [proc](std::int64_t done, std::int64_t total) {
    int32_t answer = 0;
    try {
      // Values are clamped to 0..INT32_MAX. For example, done = 5000000000 is reported as
      // 2147483647, and a negative total as 0.
      answer = proc(static_cast<int32_t>(std::clamp<std::int64_t>(done, 0, INT32_MAX)),
                    static_cast<int32_t>(std::clamp<std::int64_t>(total, 0, INT32_MAX)));
    } catch (...) {
      answer = 1;
    }
    // Only an answer of exactly 1 cancels; any other value lets the operation continue.
    if (answer == 1) RaiseEngineError(errCanceled);
  };
}

TvuEncryptionMethod EncryptionOfCaller(std::int16_t method, bool hasKey) noexcept {
  switch (method) {
    case VDB_ENC_NONE:
      return emNone;
    case VDB_ENC_PROTECTION:
      return emProtection;
    case VDB_ENC_CLASSIC:
      return emClassic5;
    case VDB_ENC_FAST:
      return emFast;
    case VDB_ENC_BLOWFISH:
      return emBlowfish;
    case VDB_ENC_RIJNDAEL:
      return emRijndael;
    // Every unlisted code takes this path, including out-of-range values.
    default:
      return hasKey ? emBlowfish : emNone;
  }
}

std::u16string FromCaller(const VdbChar* text) { return std::u16string(ViewFromCaller(text)); }

std::u16string_view ViewFromCaller(const VdbChar* text) noexcept {
  if (text == nullptr) return {};
  // The view borrows the caller's memory up to its first zero character; FromCaller copies it.
  return std::u16string_view(reinterpret_cast<const char16_t*>(text));
}

}  // namespace vdb::api
