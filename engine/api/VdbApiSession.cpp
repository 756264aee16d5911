// Exported functions of the process and of sessions and databases.
#include <algorithm>
#include <span>

#include "api/VdbApiHandles.h"
#include "base/VdbErrorCodes.h"
#include "tables/VdbBaseTable.h"

using namespace vdb;
using namespace vdb::api;

namespace {

// VdbGetVersion hands this number back unchanged; nothing in this file derives it or compares
// against it.
constexpr std::int16_t kEngineVersion = 8102;
// The server timeout that VdbSessGetDefaultNetParams puts into the defaults it fills in;
// VdbSessSetNetParams never reads a timeout back.
constexpr std::int32_t kDefaultServerTimeout = 20000;

// Every system table of a managed database, as it is created.
std::vector<TVdbNewTable> SystemTables(const std::u16string& dir, const std::u16string& key,
                                       TvuEncryptionMethod method) {
  // Builds one column description. Length and options default to 0, so fixed-size columns such as
  // vctSmallInt and vctInteger need only a name and a type.
  auto column = [](std::u16string name, TVdbColumnType type, std::int32_t length = 0, std::uint32_t options = 0) {
    TVdbNewColumn c;
    c.Name = std::move(name);
    c.ColumnType = type;
    c.Length = length;
    c.Options = options;
    return c;
  };
  // sys_UserTables holds one row per user table, with its name, file name and key. It is created
  // with a capacity of 1000 and the Key column carries option bits 16.
  TVdbNewTable tables;
  tables.Path = dir + u"/sys_UserTables.vdbt";
  tables.Capacity = 1000;
  tables.Key = key;
  tables.EncryptionMethod = method;
  tables.Columns = {column(u"Name", vctString, 44), column(u"FileName", vctString, 255),
                    column(u"Key", vctString, 40, 16)};
  // sys_UserColumns describes the columns of the user tables. Its Table column has the same
  // length, 44, as the Name column of sys_UserTables, so any table name that fits one fits the
  // other.
  TVdbNewTable columns;
  columns.Path = dir + u"/sys_UserColumns.vdbt";
  columns.Capacity = 10000;
  columns.Key = key;
  columns.EncryptionMethod = method;
  columns.Columns = {column(u"Table", vctString, 44),         column(u"Name", vctString, 40),
                     column(u"DataType", vctSmallInt),        column(u"Param", vctInteger),
                     column(u"SelectOfLink", vctString, 128), column(u"RangeOrFormula", vctString, 128),
                     column(u"Default", vctString, 128)};
  // Both tables take the caller's key and method, so the system tables of one database are
  // enciphered alike. The order, tables first and then columns, is the order VdbSessCreateDatabase
  // creates them in.
  return {tables, columns};
}

}  // namespace

extern "C" {

VDBAPI TVdbResult VdbGetVersion(void) { return kEngineVersion; }

VDBAPI TVdbResult VdbGetTableLevel(void) { return VDB_NEW_TABLE_LEVEL; }

// On success the answer is the new session handle from AddSession. An '@' anywhere in the location
// refuses the call with stsInvalidSessionHandle before any session is made.
VDBAPI TVdbResult VdbCreateSession(const VdbChar* Location) {
  return Shield<TVdbResult>(stsCannotCreateSession, [&]() -> TVdbResult {
    // A location naming a server would need the remote client, which this engine does not have.
    if (ViewFromCaller(Location).find(u'@') != std::u16string_view::npos) return stsInvalidSessionHandle;
    return TApiRegistry::Instance().AddSession();
  });
}

// The handle is looked up before removal, so an unknown or already deleted handle answers
// stsInvalidSessionHandle instead of reaching RemoveSession.
VDBAPI TVdbResult VdbSessDelete(int16_t SessHdl) {
  return Shield<TVdbResult>(stsInvalidSessionHandle, [&]() -> TVdbResult {
    TApiRegistry& registry = TApiRegistry::Instance();
    if (registry.FindSession(SessHdl) == nullptr) return stsInvalidSessionHandle;
    registry.RemoveSession(SessHdl);
    return 0;
  });
}

// Makes the database directory and, for a managed database, its two system tables; for an
// unmanaged database the directory is all there is. A session with a database open is refused by a
// logic_error thrown into CallSession.
VDBAPI TVdbResult VdbSessCreateDatabase(int16_t SessHdl, int16_t DbType, const VdbChar* DbName, int16_t ManagementLevel,
                                        int16_t SecurityLevel, const VdbChar* Key) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    if (s.Session.GetIsOpen()) throw std::logic_error("Session must not be open to create a new database.");
    TvuFileSystem& fs = TApiRegistry::Instance().FileSystem();
    // The loop below drops trailing slashes but always keeps at least one character, so "data//"
    // becomes "data" and "/" stays "/".
    std::u16string dir = FromCaller(DbName);
    while (dir.size() > 1 && dir.back() == u'/') dir.pop_back();
    // The name is cleaned before this check, so the error text shows the directory without its
    // trailing slashes.
    if (DbType == VDB_DB_SINGLE_FILE) {
      s.Session.LastError().SetLastError(errNotSupported, {u"single-file database \"" + dir + u"\""});
      return stsCannotCreateFile;
    }
    // An empty name fails here, and so does a missing directory that ForcePath cannot make. An
    // existing directory is used as it is.
    if (dir.empty() || (!fs.DirectoryExists(dir) && !fs.ForcePath(dir))) {
      s.Session.LastError().SetLastError(errCreateFileDenied, {dir});
      return stsCannotCreateFile;
    }
    // Only a managed database goes on to get system tables.
    if (ManagementLevel != VDB_MANAGED) return 0;
    // The environment ties the new tables to the shared page manager, file system and services,
    // and reports their errors into this session's last error.
    TVdbTableEnvironment env{TApiRegistry::Instance().PageManager(), fs, SessHdl, s.Session.LastError(),
                             TApiRegistry::Instance().Services()};
    env.Expressions = &VdbSqlCompiler();
    // The method comes from the security level together with a flag telling whether Key is
    // non-empty. Creation stops at the first table whose NewTable is negative.
    for (const TVdbNewTable& t :
         SystemTables(dir, FromCaller(Key), EncryptionOfCaller(SecurityLevel, !FromCaller(Key).empty()))) {
      TVdbBaseTable table(env);
      if (table.NewTable(t) < 0) return stsCannotCreateFile;
    }
    return 0;
  });
}

// The session's negated codes become statuses: a missing or refused database gives
// stsDatabaseNotFound, a wrong key gives stsWrongPassword and a table still in use gives
// stsWrongContext. Any other negative result gives stsEngineError.
VDBAPI TVdbResult VdbSessDeleteDatabase(int16_t SessHdl, const VdbChar* DbName, const VdbChar* Key) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    const std::int16_t r = s.Session.DeleteDatabase(ViewFromCaller(DbName), ViewFromCaller(Key));
    if (r == -errFileNotFoundOrDenied) return stsDatabaseNotFound;
    if (r == -errInvalidCredentials) return stsWrongPassword;
    if (r == -errTableStillAccessed) return stsWrongContext;
    return r < 0 ? stsEngineError : 0;
  });
}

// UserName is ignored. A session that is already open answers 0 at once and keeps the key and
// flags it already has.
VDBAPI TVdbResult VdbSessOpenDb(int16_t SessHdl, const VdbChar* Location, const VdbChar* UserName,
                                const VdbChar* Password, int32_t CacheSize, uint32_t Attributes) {
  static_cast<void>(UserName);
  constexpr TVdbApiFailure kOpenFailure{stsCannotCreateSession, stsCannotCreateSession, nullptr};
  return CallSession<TVdbResult>(
      SessHdl, false,
      [&](TApiSession& s) -> TVdbResult {
        if (s.Session.GetIsOpen()) return 0;
        TVdbCatalog& catalog = s.Session.Catalog();
        // The key and every flag are set on the catalogue before OpenDb. A CacheSize of 0 or below
        // keeps the catalogue's current cache size.
        catalog.SetKey(FromCaller(Password));
        if (CacheSize > 0) catalog.CacheSize = CacheSize;
        // Each of the four attribute bits drives its own catalogue flag, and bits not tested here
        // are ignored.
        catalog.ReadOnly = (Attributes & VDB_OPEN_READONLY) != 0;
        catalog.Exclusive = (Attributes & VDB_OPEN_EXCLUSIVE) != 0;
        catalog.DeepFlush = (Attributes & VDB_OPEN_DEEP_FLUSH) != 0;
        catalog.SharedReadOnly = (Attributes & VDB_OPEN_SHARED_READONLY) != 0;
        const std::u16string location = FromCaller(Location);
        s.OpeningTable.clear();
        // Any non-negative result from OpenDb counts as success.
        if (s.Session.OpenDb(location) >= 0) return 0;
        TvuFileSystem& fs = TApiRegistry::Instance().FileSystem();
        // After a failed open, this tells a missing location from one that exists but would not
        // open. An empty location counts as existing and answers stsCannotCreateSession; a path
        // that is neither a directory nor a file answers stsDatabaseNotFound.
        const bool exists = location.empty() || fs.DirectoryExists(location) || fs.FileExists(location);
        return exists ? stsCannotCreateSession : stsDatabaseNotFound;
      },
      kOpenFailure);
}

// The session's statement and table handles leave the registry before the catalogue closes, so
// none of them outlives the close.
VDBAPI TVdbResult VdbSessCloseDb(int16_t SessHdl) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    TApiRegistry::Instance().RemoveStatementsOfSession(SessHdl);
    TApiRegistry::Instance().RemoveTablesOfSession(SessHdl);
    CheckStatus(s.Session.CloseDb());
    return 0;
  });
}

VDBAPI TVdbResult VdbSessIsSingleFile(int16_t SessHdl) {
  // Single-file containers are not served: an open database is always a directory.
  return CallSession<TVdbResult>(SessHdl, true, [&](TApiSession&) -> TVdbResult { return 0; });
}

// A null DbInfo answers stsBufferTooSmall and nothing is written.
VDBAPI TVdbResult VdbSessGetDbInfo(int16_t SessHdl, TVdbDatabaseInfo* DbInfo) {
  return CallSession<TVdbResult>(SessHdl, true, [&](TApiSession& s) -> TVdbResult {
    if (DbInfo == nullptr) return stsBufferTooSmall;
    DbInfo->ManagementLevel = s.Session.Catalog().ManagementLevel() == tmlManaged ? VDB_MANAGED : VDB_UNMANAGED;
    // A managed database is enciphered as its system tables are; a directory of tables has
    // no method of its own.
    DbInfo->EncryptionMethod = VDB_ENC_NONE;
    TVdbCatalog& catalog = s.Session.Catalog();
    if (catalog.ManagementLevel() == tmlManaged) {
      // The method is read from the sys_UserTables relation. If that relation is not found or is
      // not a stored table, the answer stays VDB_ENC_NONE.
      if (const auto* sys = dynamic_cast<const TVdbBaseTable*>(catalog.GetRelation(catalog.FindRltnIdx(u"sys_UserTables")))) {
        DbInfo->EncryptionMethod = VdbEncryptionCode(sys->EncryptionMethod());
      }
    }
    return 0;
  });
}

// Fills the defaults without changing the session. Zeroing the struct first leaves every field not
// set below at 0.
VDBAPI TVdbResult VdbSessGetDefaultNetParams(int16_t SessHdl, TVdbNetParams* NetParams) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession&) -> TVdbResult {
    if (NetParams == nullptr) return stsBufferTooSmall;
    *NetParams = TVdbNetParams{};
    CopyToArray(u"AUTO", NetParams->NetDirs);
    CopyToArray(u"Undefined", NetParams->StationName);
    // Station 0 means "no station" to the lock file, so numbers are drawn from 1.
    NetParams->StationNo = 1 + TApiRegistry::Instance().Services().Random.NextBelow(kMaxStationNo);
    NetParams->ServerTimeout = kDefaultServerTimeout;
    return 0;
  });
}

// A station number outside 1..kMaxStationNo is ignored, so the setting and the connection id keep
// their values. Inside that range, for example 7, both become 7.
VDBAPI TVdbResult VdbSessSetNetParams(int16_t SessHdl, const TVdbNetParams* NetParams) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    if (NetParams == nullptr) return stsBufferTooSmall;
    TVdbSessionSettings& settings = s.Session.Settings();
    if (NetParams->StationNo >= 1 && NetParams->StationNo <= kMaxStationNo) {
      settings.Station = NetParams->StationNo;
      s.ConnectionId = NetParams->StationNo;
    }
    // An empty name keeps the one the session has (its station number by default).
    if (std::u16string name = FromArray(NetParams->StationName); !name.empty()) settings.IDName = std::move(name);
    // Read-only and net directories are replaced outright, empty values included, unlike the
    // station name and the private directory, which an empty value leaves alone.
    s.ReadOnlyDirs = FromArray(NetParams->ReadOnlyDirs);
    s.NetDirs = FromArray(NetParams->NetDirs);
    const std::u16string privateDir = FromArray(NetParams->PrivateDir);
    if (!privateDir.empty()) {
      // The session takes the private directory before any attempt to make it, so the setting
      // holds even when ForcePath fails.
      s.Session.SetPrivateDir(privateDir);
      TvuFileSystem& fs = TApiRegistry::Instance().FileSystem();
      // A private directory that cannot be made now is made, or reported, when first needed.
      if (!fs.DirectoryExists(privateDir)) static_cast<void>(fs.ForcePath(privateDir));
    }
    return 0;
  });
}

// A negative locking timeout is stored as 0, so -5 becomes 0. CaretSwitch is kept on the API
// session, not in the engine settings.
VDBAPI TVdbResult VdbSessSetSettings(int16_t SessHdl, bool CaseSensitive, bool CaretSwitch, bool AutoCreateIndexes,
                                     int32_t LockingTimeout) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    TVdbSessionSettings& settings = s.Session.Settings();
    settings.CaseSensitive = CaseSensitive;
    settings.AutoCreateIndexes = AutoCreateIndexes;
    settings.LockingTimeout = std::max<std::int32_t>(LockingTimeout, 0);
    s.CaretSwitch = CaretSwitch;
    return 0;
  });
}

// A value of 0 or below keeps the current default, so a caller can change one size and pass 0 for
// the other.
VDBAPI TVdbResult VdbSessSetSystemSettings(int16_t SessHdl, int32_t IndPageSize, int32_t BlobBlockSize) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    if (IndPageSize > 0) s.Session.Settings().DefIndPageSize = IndPageSize;
    if (BlobBlockSize > 0) s.Session.Settings().DefBlobBlockSize = BlobBlockSize;
    return 0;
  });
}

VDBAPI TVdbResult VdbSessSetLogLevel(int16_t SessHdl, int16_t Level) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    CheckStatus(s.Session.SetLogLevel(Level));
    return 0;
  });
}

// The callback is only stored, and a null callback is stored as well.
VDBAPI TVdbResult VdbSessSetPasswordCallback(int16_t SessHdl, TVdbPasswordCallback Callback) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    s.PasswordCallback = Callback;
    return 0;
  });
}

// Inside a transaction with no isolation level chosen, the answer is read committed. Otherwise the
// stored level is returned as it is.
VDBAPI TVdbResult VdbSessGetIsolationLevel(int16_t SessHdl) {
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    if (s.Session.GetIsOpen() && s.Session.Catalog().InTransaction() &&
        s.Session.Settings().IsolationLevel == tilNone) {
      return VDB_ISOLATION_READ_COMMITTED;
    }
    return static_cast<TVdbResult>(s.Session.Settings().IsolationLevel);
  });
}

VDBAPI TVdbResult VdbSessGetLastError(int16_t SessHdl, int32_t* ErrCode, VdbChar* ErrMsg, int32_t MaxLen) {
  // Errors of opening must be readable, so the database need not be open.
  return CallSession<TVdbResult>(SessHdl, false, [&](TApiSession& s) -> TVdbResult {
    // The stored code is negated before it reaches the caller; a null ErrCode skips only this step
    // and the message is still copied.
    if (ErrCode != nullptr) *ErrCode = -s.Session.LastError().Code();
    CopyToCallerBuffer(s.Session.LastError().Msg(), ErrMsg, MaxLen);
    return 0;
  });
}

// The error position is the return value, while the text of the error line goes into ErrMsg.
VDBAPI int32_t VdbSessGetLastErrorPos(int16_t SessHdl, VdbChar* ErrMsg, int32_t MaxLen) {
  return CallSession<int32_t>(SessHdl, false, [&](TApiSession& s) -> int32_t {
    CopyToCallerBuffer(s.Session.LastError().Line(), ErrMsg, MaxLen);
    return s.Session.LastError().Pos();
  });
}

namespace {
constexpr TVdbApiFailure kTransactionFailure{stsTransactionFailed, stsInternalError, nullptr};

// One body serves both commit (commit true, from VdbSessEndTransaction) and rollback (false, from
// VdbSessCancelTransaction). Any negative catalogue result becomes stsTransactionFailed.
TVdbResult EndTransaction(int16_t SessHdl, bool commit) {
  return CallSession<TVdbResult>(
      SessHdl, true,
      [&](TApiSession& s) -> TVdbResult {
        return s.Session.Catalog().EndTransaction(commit) < 0 ? stsTransactionFailed : 0;
      },
      kTransactionFailure);
}
}  // namespace

VDBAPI TVdbResult VdbSessBeginTransaction(int16_t SessHdl) {
  return CallSession<TVdbResult>(
      SessHdl, true,
      [&](TApiSession& s) -> TVdbResult {
        return s.Session.Catalog().BeginTransaction() < 0 ? stsTransactionFailed : 0;
      },
      kTransactionFailure);
}

VDBAPI TVdbResult VdbSessEndTransaction(int16_t SessHdl) { return EndTransaction(SessHdl, true); }

VDBAPI TVdbResult VdbSessCancelTransaction(int16_t SessHdl) { return EndTransaction(SessHdl, false); }

VDBAPI TVdbResult VdbSessCompressDatabase(int16_t SessHdl) {
  return CallSession<TVdbResult>(SessHdl, true, [&](TApiSession& s) -> TVdbResult {
    CheckStatus(s.Session.Catalog().CompressDatabase());
    return 0;
  });
}

VDBAPI TVdbResult VdbSessBackupDatabase(int16_t SessHdl, int16_t DbType, const VdbChar* BackupPath) {
  return CallSession<TVdbResult>(
      SessHdl, true,
      [&](TApiSession& s) -> TVdbResult {
        // A backup is made in the form of the open database, a directory of tables.
        if (DbType == VDB_DB_SINGLE_FILE) RaiseNotSupported(u"single-file backup (VdbSessBackupDatabase)");
        const std::int16_t r = s.Session.Catalog().BackupDatabase(ViewFromCaller(BackupPath));
        // Failures about the target path, such as an existing file, a bad name or refused
        // creation, answer stsCannotCreateFile. Every other negative result answers
        // stsEngineError.
        if (r == -errFileExists || r == -errInvalidFileName || r == -errCreateFileDenied) return stsCannotCreateFile;
        return r < 0 ? stsEngineError : 0;
      },
      kNotSupportedFailure);
}

// The arguments are discarded, and the body only raises not supported, with kNotSupportedFailure
// as the failure statuses.
VDBAPI int32_t VdbSessTokenize(int16_t SessHdl, const VdbChar* Text, uint8_t* Tokens, int32_t MaxLen) {
  static_cast<void>(Text);
  static_cast<void>(Tokens);
  static_cast<void>(MaxLen);
  return CallSession<int32_t>(
      SessHdl, false, [&](TApiSession&) -> int32_t { RaiseNotSupported(u"VdbSessTokenize"); }, kNotSupportedFailure);
}

VDBAPI int32_t VdbSessTokenizeSelection(int16_t SessHdl, const VdbChar* Text, int32_t SelStart, int32_t SelLength,
                                        uint8_t* Tokens, int32_t MaxLen) {
  static_cast<void>(Text);
  static_cast<void>(SelStart);
  static_cast<void>(SelLength);
  static_cast<void>(Tokens);
  static_cast<void>(MaxLen);
  return CallSession<int32_t>(
      SessHdl, false, [&](TApiSession&) -> int32_t { RaiseNotSupported(u"VdbSessTokenizeSelection"); },
      kNotSupportedFailure);
}

// Every relation slot from 1 to kVdbMaxRltnIdx is visited, and only stored tables are asked. The
// loop never stops early, so each table's CheckUpdate runs. The answer is 1 if any table reported
// a change and 0 otherwise.
VDBAPI TVdbResult VdbSessRegisterModifications(int16_t SessHdl) {
  return CallSession<TVdbResult>(SessHdl, true, [&](TApiSession& s) -> TVdbResult {
    TVdbResult changed = 0;
    for (TVdbRltnIdx idx = 1; idx <= kVdbMaxRltnIdx; ++idx) {
      if (auto* table = dynamic_cast<TVdbBaseTable*>(s.Session.Catalog().GetRelation(idx))) {
        if (CheckStatus(table->CheckUpdate()) > 0) changed = 1;
      }
    }
    return changed;
  });
}

// The answer is the statement handle AddStatement returns for this session.
VDBAPI TVdbResult VdbSessCreateStatement(int16_t SessHdl) {
  return CallSession<TVdbResult>(
      SessHdl, true, [&](TApiSession& s) -> TVdbResult { return TApiRegistry::Instance().AddStatement(SessHdl, s.Session); });
}

}  // extern "C"
