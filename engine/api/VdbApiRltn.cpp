// Exported functions for the tables of a session (opening, creating, deleting) and for
// relations (names, definitions, indexes).
#include <algorithm>
#include <span>

#include "api/VdbApiHandles.h"
#include "base/VdbErrorCodes.h"
#include "storage/vuMemoryFileSystem.h"
#include "tables/VdbBaseTable.h"
#include "tables/VdbTableTransfer.h"

using namespace vdb;
using namespace vdb::api;

namespace {

// Opening results of the catalog as statuses.
std::int16_t OpenTableStatus(std::int16_t engineCode) {
  // Engine codes from opening a table become caller statuses: too many tables reads as out of
  // memory, bad credentials as a wrong password, and every other code, a missing file included, as
  // stsCannotOpenTable.
  if (engineCode == errTooManyTables) return stsOutOfMemory;
  if (engineCode == errInvalidCredentials) return stsWrongPassword;
  return stsCannotOpenTable;
}
// Failure mapping handed to CallSession by the open functions; it carries OpenTableStatus, so a
// raised engine code can be reported with the same statuses as the negative results these
// functions turn into statuses themselves.
constexpr TVdbApiFailure kOpenTableFailure{stsCannotOpenTable, stsInternalError, &OpenTableStatus};

// Gives the relation as a stored table or raises errNotSupported naming it, so views and query
// results fail with that error instead of going on.
TVdbBaseTable& StoredTable(TVdbRelation& relation) {
  auto* table = dynamic_cast<TVdbBaseTable*>(&relation);
  if (table == nullptr)
    RaiseEngineError(errNotSupported, {u"this operation on relation \"" + relation.GetName() + u"\""});
  return *table;
}

// Opens `name` in the catalog; while the key is wrong and a password callback is installed,
// asks it for another key. The slot, or the negated engine code (recorded).
std::int16_t OpenWithPasswords(TApiSession& s, const std::u16string& name, std::u16string key, std::uint16_t rights,
                               bool force) {
  // The result is the catalog slot (zero or more) or the negated engine code; callers negate it
  // again before mapping it with OpenTableStatus.
  TVdbCatalog& catalog = s.Session.Catalog();
  // s.OpeningTable holds the name only while the opens below run and is cleared whatever their
  // result.
  s.OpeningTable = name;
  std::int16_t r = catalog.OpenTable(name, key, rights, force);
  // Asking again needs both the session's and the catalog's password callback; any error other
  // than bad credentials, or a success, ends the loop at once.
  while (r == -errInvalidCredentials && s.PasswordCallback != nullptr && catalog.PasswordCallback) {
    // The callback writes into a 512-character buffer; the key taken is its text up to the first
    // null character, and the zero at index 255 ends it there when the callback leaves that part
    // untouched.
    std::u16string buffer(512, u'X');
    buffer[255] = 0;
    // A nonzero answer from the callback ends asking, and the last bad-credentials result is what
    // the caller gets.
    if (catalog.PasswordCallback(std::span<char16_t>(buffer.data(), buffer.size())) != 0) break;
    // The old key is given to VdbWipe before it is replaced, and the callback buffer once its text
    // is copied.
    VdbWipe(key.data(), key.size() * sizeof(char16_t));
    key.assign(buffer.c_str());
    VdbWipe(buffer.data(), buffer.size() * sizeof(char16_t));
    r = catalog.OpenTable(name, key, rights, force);
  }
  // The last key tried also goes to VdbWipe, whether the open worked or not.
  VdbWipe(key.data(), key.size() * sizeof(char16_t));
  s.OpeningTable.clear();
  return r;
}

// The file of a table name of this database: a name with an absolute directory stays as it
// is; any other name, a relative directory included, lies under the database directory.
std::u16string TablePath(TApiSession& s, const std::u16string& name) {
  // Only a leading slash marks a name as absolute; for example "data/t" under a database at "/db"
  // gives "/db/data/t".
  if (!name.empty() && name.front() == u'/') return name;
  return s.Session.Catalog().Location() + u"/" + name;
}

// Converts a caller's field spec into a new column. Param and SelectOrLink change meaning by type:
// Param is the length of string and fixed binary columns, the scale of floats and the precision of
// times; SelectOrLink is the collation, enum names, record id index spec or linked table. Other
// types ignore both.
TVdbNewColumn ColumnOfSpec(const TVdbFieldSpec& spec) {
  TVdbNewColumn c;
  c.Name = FromArray(spec.Name);
  c.ColumnType = static_cast<TVdbColumnType>(spec.FldType);
  c.Options = spec.Options;
  // Options are kept whole, and the coNullable bit is also copied into Nullable.
  c.Nullable = (spec.Options & coNullable) != 0;
  c.Calculation = FromArray(spec.RangeOrFormula);
  const std::u16string select = FromArray(spec.SelectOrLink);
  switch (c.ColumnType) {
    case vctString:
    case vctWideString:
    case vctFixedBinary:
      c.Length = spec.Param;
      // A fixed binary column gets no collation even when the spec names one.
      c.CollationName = c.ColumnType == vctFixedBinary ? std::u16string() : select;
      break;
    case vctMemo:
    case vctWideMemo:
      c.CollationName = select;
      break;
    case vctFloat:
      c.Scale = spec.Param;
      break;
    case vctTime:
      c.Precision = spec.Param;
      break;
    case vctEnum:
      c.EnumNames = select;
      break;
    case vctRecordId:
      c.IndexSpec = select;
      break;
    case vctLink:
    case vctRelation:
      c.LinkedTable = select;
      break;
    default:
      break;
  }
  return c;
}

// Opens the relation tables of the table just opened in `slot`. Unless `force`, a failure
// closes the table again (the error stays recorded) and gives false.
bool OpenRelTables(TApiSession& s, std::int16_t slot, bool force) {
  TVdbCatalog& catalog = s.Session.Catalog();
  // With force a failure still gives true, and the table stays open without its relation tables.
  if (catalog.OpenRelTables(slot) >= 0 || force) return true;
  // The cause is taken before closing so that what the close records does not replace it; it is
  // put back afterwards.
  const std::optional<EVdbEngine> cause = s.Session.LastError().CreateLastErrorExc();
  static_cast<void>(catalog.CloseRelationWithRelTables(slot));
  if (cause) s.Session.LastError().SetLastError(*cause);
  return false;
}

// Puts the separator only between items that follow some text: {"a","b"} with ';' gives "a;b", and
// {"","b"} gives "b", since a leading empty item adds nothing.
std::u16string Joined(const std::vector<std::u16string>& items, char16_t separator) {
  std::u16string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

// The candidate keys, checks and foreign keys a caller gives, added to the definition lists.
void AddConstraintsOfCaller(TVdbCandidateKeyDefs& keyDefs, TVdbCheckDefs& checkDefs,
                            TVdbForeignKeyDefs& foreignKeyDefs, std::span<const TVdbKeySpec> keys,
                            std::span<const TVdbCheckSpec> checks, std::span<const TVdbIntegrityRuleSpec> rules) {
  // Column lists in keys and foreign keys arrive as one text and are split into names by
  // VdbSplitColumnList.
  for (const TVdbKeySpec& key : keys) {
    keyDefs.Add(std::make_unique<TVdbCandidateKeyDef>(FromArray(key.Name), key.IsPrimaryKey,
                                                      VdbSplitColumnList(FromArray(key.Fields))));
  }
  for (const TVdbCheckSpec& check : checks) {
    checkDefs.Add(std::make_unique<TVdbCheckDef>(FromArray(check.Name), FromArray(check.SearchCondition)));
  }
  for (const TVdbIntegrityRuleSpec& rule : rules) {
    auto fk = std::make_unique<TVdbForeignKeyDef>(FromArray(rule.Name));
    fk->ColumnNames = VdbSplitColumnList(FromArray(rule.IndexSpec));
    fk->ParentTableName = FromArray(rule.MasterTable);
    fk->ParentColumnNames = VdbSplitColumnList(FromArray(rule.MasterIndexSpec));
    // Out-of-range actions are pulled into 0..3, so 7 becomes 3 and -1 becomes 0.
    fk->UpdateAction = static_cast<TVdbReferentialAction>(std::clamp<int>(rule.UpdateAction, 0, 3));
    fk->DeleteAction = static_cast<TVdbReferentialAction>(std::clamp<int>(rule.DeleteAction, 0, 3));
    foreignKeyDefs.Add(std::move(fk));
  }
}

}  // namespace

extern "C" {

// ---- tables of a session

VDBAPI TVdbResult VdbSessOpenTable(int16_t SessHdl, const VdbChar* TableName, const VdbChar* Key, uint16_t Rights,
                                   bool WithRelTables, bool Force) {
  return CallSession<TVdbResult>(
      SessHdl, true,
      [&](TApiSession& s) -> TVdbResult {
        const std::u16string name = FromCaller(TableName);
        // Exclusive rights need a file system that supports exclusive files; otherwise the error
        // is recorded and stsEngineError returned before any open is tried.
        if ((Rights & VDB_RIGHT_EXCLUSIVE) != 0 && !TApiRegistry::Instance().FileSystem().SupportsExclusiveFiles()) {
          s.Session.LastError().SetLastError(errFeatureNotAtLevel, {name, u"Exlusive"});
          return stsEngineError;
        }
        const std::int16_t r = OpenWithPasswords(s, name, FromCaller(Key), Rights, Force);
        // r is the negated engine code here, so negating it gives the code OpenTableStatus maps.
        if (r < 0) return OpenTableStatus(static_cast<std::int16_t>(-r));
        // OpenRelTables has closed the table again on failure unless Force is set.
        if (WithRelTables && !OpenRelTables(s, r, Force)) return stsCannotOpenTable;
        // The slot becomes the relation handle returned to the caller.
        return static_cast<TVdbResult>(s.Session.Catalog().CalcRltnHdl(r));
      },
      kOpenTableFailure);
}

VDBAPI TVdbResult VdbSessAddTable(int16_t SessHdl, const VdbChar* TablePath) {
  return CallSession<TVdbResult>(
      SessHdl, true,
      [&](TApiSession& s) -> TVdbResult {
        // Adding a table always opens it with an empty key, full write rights and no force, and
        // always opens its relation tables.
        const std::int16_t r = OpenWithPasswords(s, FromCaller(TablePath), u"", kVdbRightsWriteMask, false);
        if (r < 0) return OpenTableStatus(static_cast<std::int16_t>(-r));
        if (!OpenRelTables(s, r, false)) return stsCannotOpenTable;
        return static_cast<TVdbResult>(s.Session.Catalog().CalcRltnHdl(r));
      },
      kOpenTableFailure);
}

VDBAPI TVdbResult VdbSessRemoveTable(int16_t SessHdl, const VdbChar* TableName) {
  return CallSession<TVdbResult>(SessHdl, true, [&](TApiSession& s) -> TVdbResult {
    TVdbCatalog& catalog = s.Session.Catalog();
    const TVdbRltnIdx idx = catalog.FindRltnIdx(ViewFromCaller(TableName));
    // A name that is not open counts as removed and gives 0.
    if (idx <= 0) return 0;
    return catalog.TryCloseRelation(idx) < 0 ? stsCannotCloseRelation : 0;
  });
}

VDBAPI TVdbResult VdbSessFindRltnHdl(int16_t SessHdl, const VdbChar* Name) {
  return CallSession<TVdbResult>(SessHdl, true, [&](TApiSession& s) -> TVdbResult {
    const TVdbRltnIdx idx = s.Session.Catalog().FindRltnIdx(ViewFromCaller(Name));
    // 0 means no open relation has that name.
    return idx > 0 ? static_cast<TVdbResult>(s.Session.Catalog().CalcRltnHdl(idx)) : TVdbResult{0};
  });
}

VDBAPI int32_t VdbSessGetTableNames(int16_t SessHdl, VdbChar* TableNames, int32_t MaxLen) {
  return CallSession<int32_t>(SessHdl, true, [&](TApiSession& s) -> int32_t {
    // Table names are joined with semicolons, and the result is the full list's length,
    // independent of MaxLen.
    const std::u16string list = Joined(s.Session.Catalog().GetTableNames(), u';');
    CopyToCallerBuffer(list, TableNames, MaxLen);
    return static_cast<int32_t>(list.size());
  });
}

// 1 when the table exists, 0 otherwise.
VDBAPI TVdbResult VdbSessExistsTable(int16_t SessHdl, const VdbChar* TableName) {
  return CallSession<TVdbResult>(SessHdl, true, [&](TApiSession& s) -> TVdbResult {
    return s.Session.Catalog().ExistsTable(ViewFromCaller(TableName)) ? 1 : 0;
  });
}

VDBAPI TVdbResult VdbSessCreateTable(int16_t SessHdl, const TVdbTableInfo* TableInfo, const VdbChar* Password,
                                     int32_t FieldCount, const TVdbFieldSpec* FieldSpecs, int32_t KeyCount,
                                     const TVdbKeySpec* KeySpecs, int32_t CheckCount, const TVdbCheckSpec* CheckSpecs,
                                     int32_t IntegrityRuleCount, const TVdbIntegrityRuleSpec* IntegrityRuleSpecs) {
  constexpr TVdbApiFailure kCreateFailure{stsCannotCreateTable, stsCannotCreateTable, nullptr};
  return CallSession<TVdbResult>(
      SessHdl, true,
      [&](TApiSession& s) -> TVdbResult {
        // Each count must be zero or more, and each array must be given when its count is
        // positive; otherwise errInvalidParameterValue is raised.
        if (TableInfo == nullptr || FieldCount < 0 || KeyCount < 0 || CheckCount < 0 || IntegrityRuleCount < 0 ||
            (FieldCount > 0 && FieldSpecs == nullptr) || (KeyCount > 0 && KeySpecs == nullptr) ||
            (CheckCount > 0 && CheckSpecs == nullptr) || (IntegrityRuleCount > 0 && IntegrityRuleSpecs == nullptr)) {
          RaiseEngineError(errInvalidParameterValue, {u"table definition"});
        }
        const std::u16string name = FromArray(TableInfo->FileName);
        TVdbNewTable t;
        t.Path = TablePath(s, name);
        // A level of 0 or less picks VDB_NEW_TABLE_LEVEL, and a capacity of 0 or less keeps the
        // new table's default.
        t.Level = TableInfo->Level > 0 ? TableInfo->Level : VDB_NEW_TABLE_LEVEL;
        if (TableInfo->Capacity > 0) t.Capacity = TableInfo->Capacity;
        t.CollationName = FromArray(TableInfo->Language);
        t.Key = FromCaller(Password);
        // The encryption follows the caller's method and whether a password was given.
        t.EncryptionMethod = EncryptionOfCaller(TableInfo->EncryptionMethod, !t.Key.empty());
        for (const TVdbFieldSpec& spec : std::span(FieldSpecs, static_cast<std::size_t>(FieldCount))) {
          t.Columns.push_back(ColumnOfSpec(spec));
        }
        AddConstraintsOfCaller(t.KeyDefs, t.CheckDefs, t.ForeignKeyDefs,
                               std::span(KeySpecs, static_cast<std::size_t>(KeyCount)),
                               std::span(CheckSpecs, static_cast<std::size_t>(CheckCount)),
                               std::span(IntegrityRuleSpecs, static_cast<std::size_t>(IntegrityRuleCount)));
        TApiRegistry& registry = TApiRegistry::Instance();
        // The environment is built from the registry's shared services and this session's error
        // record and settings.
        TVdbTableEnvironment env{registry.PageManager(), registry.FileSystem(), SessHdl, s.Session.LastError(),
                                 registry.Services()};
        env.Expressions = &VdbSqlCompiler();
        env.BlobBlockSize = s.Session.Settings().DefBlobBlockSize;
        {
          // The block ends the table object's lifetime before the catalog creates relation tables
          // for the file and opens it.
          TVdbBaseTable table(env);
          table.SetIntegrityRules(&s.Session.Catalog().IntegrityRules());
          if (table.NewTable(t) < 0) return stsCannotCreateTable;
        }
        TVdbCatalog& catalog = s.Session.Catalog();
        // When the relation tables cannot be made, the new data file is deleted with its key, and
        // the error from creating them is restored after the delete.
        if (catalog.CreateRelTables(t) < 0) {
          // The table is not left without the tables of its relation columns.
          const std::optional<EVdbEngine> cause = s.Session.LastError().CreateLastErrorExc();
          static_cast<void>(catalog.DeleteTable(VdbDataFileNameFor(t.Path, t.Level), t.Key));
          if (cause) s.Session.LastError().SetLastError(*cause);
          return stsCannotCreateTable;
        }
        // The new table must open with every write right; it is closed again at once.
        const std::int16_t slot = s.Session.Catalog().OpenTable(t.Path, t.Key, kVdbRightsWriteMask);
        if (slot < 0) return stsCannotCreateTable;
        if (s.Session.Catalog().CloseRelation(slot) < 0) return stsCannotCreateTable;
        return 0;
      },
      kCreateFailure);
}

VDBAPI TVdbResult VdbSessDeleteTable(int16_t SessHdl, const VdbChar* PathName, const VdbChar* Key) {
  constexpr TVdbApiFailure kDeleteFailure{stsCannotDeleteTable, stsCannotDeleteTable, nullptr};
  return CallSession<TVdbResult>(
      SessHdl, true,
      [&](TApiSession& s) -> TVdbResult {
        const std::int16_t r = s.Session.Catalog().DeleteTable(ViewFromCaller(PathName), ViewFromCaller(Key));
        // A wrong password is told apart from all other deletion failures.
        if (r < 0) return r == -errInvalidCredentials ? stsWrongPassword : stsCannotDeleteTable;
        return 0;
      },
      kDeleteFailure);
}

VDBAPI TVdbResult VdbSessRenameTable(int16_t SessHdl, const VdbChar* OldTableName, const VdbChar* NewTableName,
                                     const VdbChar* Key) {
  return CallSession<TVdbResult>(SessHdl, true, [&](TApiSession& s) -> TVdbResult {
    const std::int16_t r =
        s.Session.Catalog().RenameTable(ViewFromCaller(OldTableName), ViewFromCaller(NewTableName), ViewFromCaller(Key));
    // Engine codes of the rename map to statuses; any other negative code is stsEngineError and
    // zero or more is success.
    if (r == -errInvalidCredentials) return stsWrongPassword;
    if (r == -errFileNotFoundOrDenied) return stsCannotOpenTable;
    if (r == -errInvalidTableOrIndexName) return stsInvalidIdentifier;
    if (r == -errFileExists) return stsCannotCreateFile;
    return r < 0 ? stsEngineError : 0;
  });
}

VDBAPI TVdbResult VdbSessCheckTable(int16_t SessHdl, int16_t RltnHdl) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession& s, TVdbRelation& r, TVdbRltnIdx idx) -> TVdbResult {
    // The relation handle must belong to the session given, and only stored tables can be checked.
    if (SessionOfRltnHdl(RltnHdl) != SessHdl) return stsInvalidRelationHandle;
    static_cast<void>(StoredTable(r));
    TVdbCatalog& catalog = s.Session.Catalog();
    // A negative result of CheckTable is raised by CheckStatus; otherwise it is a relation index
    // and is returned as its handle.
    return static_cast<TVdbResult>(catalog.CalcRltnHdl(static_cast<TVdbRltnIdx>(CheckStatus(catalog.CheckTable(idx)))));
  });
}

VDBAPI TVdbResult VdbSessCloseUnneededTables(int16_t SessHdl) {
  return CallSession<TVdbResult>(SessHdl, true, [&](TApiSession& s) -> TVdbResult {
    return static_cast<TVdbResult>(CheckStatus(s.Session.Catalog().CloseUnneededTables(false, false)));
  });
}

// ---- relations

VDBAPI TVdbResult VdbRltnClose(int16_t RltnHdl) {
  // Closing also closes the relation's relation tables; a failure reports stsCannotDeleteTable.
  constexpr TVdbApiFailure kCloseFailure{stsCannotDeleteTable, stsInternalError, nullptr};
  return CallRelation<TVdbResult>(
      RltnHdl,
      [&](TApiSession& s, TVdbRelation&, TVdbRltnIdx idx) -> TVdbResult {
        return s.Session.Catalog().CloseRelationWithRelTables(idx) < 0 ? stsCannotDeleteTable : 0;
      },
      kCloseFailure);
}

VDBAPI int32_t VdbRltnRecordCount(int16_t RltnHdl) {
  return CallRelation<int32_t>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> int32_t {
    // A negative record count is reported as 0.
    return std::max<std::int32_t>(r.GetRecordCount(), 0);
  });
}

// FullName picks the relation's full name instead of its short name.
VDBAPI TVdbResult VdbRltnGetName(int16_t RltnHdl, VdbChar* Name, int32_t TextLen, bool FullName) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    CopyToCallerBuffer(FullName ? r.GetFullName() : r.GetName(), Name, TextLen);
    return 0;
  });
}

VDBAPI TVdbResult VdbRltnGetTableInfo(int16_t RltnHdl, TVdbTableInfo* TableInfo) {
  return CallRelation<TVdbResult>(
      RltnHdl,
      [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
        // A missing info block gives stsBufferTooSmall; otherwise the block is cleared first so
        // fields not set below are zero.
        if (TableInfo == nullptr) return stsBufferTooSmall;
        TVdbBaseTable& table = StoredTable(r);
        *TableInfo = TVdbTableInfo{};
        CopyToArray(table.GetFullName(), TableInfo->FileName);
        TableInfo->Level = static_cast<int16_t>(table.GetLevel());
        CopyToArray(table.CollationName(), TableInfo->Language);
        // The header codes are the caller's method numbers.
        TableInfo->EncryptionMethod = VdbEncryptionCode(table.EncryptionMethod());
        TableInfo->Capacity = table.GetCapacity();
        return 0;
      },
      kNotSupportedFailure);
}

VDBAPI TVdbResult VdbRltnGetInfo(int16_t RltnHdl, TVdbRltnInfo* RltnInfo) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession& s, TVdbRelation& r, TVdbRltnIdx idx) -> TVdbResult {
    if (RltnInfo == nullptr) return stsBufferTooSmall;
    *RltnInfo = TVdbRltnInfo{};
    // Counts are clamped or narrowed to the block's field widths.
    RltnInfo->nRecs = std::max<std::int32_t>(r.GetRecordCount(), 0);
    RltnInfo->nFields = static_cast<uint16_t>(r.ColumnDefs().GetCount());
    RltnInfo->RecSize = static_cast<uint16_t>(r.GetRecordSize());
    // File sizes are summed only for stored tables; for other relations FSize and TotalSize stay
    // 0.
    if (auto* table = dynamic_cast<TVdbBaseTable*>(&r)) {
      TvuFileSystem& fs = TApiRegistry::Instance().FileSystem();
      // A query result's files may be kept in the session's memory, opened exclusively there.
      TvuMemoryFileSystem* inMemory = s.Session.Catalog().MemoryFileSystemOf(idx);
      std::vector<std::u16string> files;
      table->GetFileNames(files);
      std::int64_t total = 0;
      // Files that cannot be found in memory or opened are skipped; FSize is the first file's
      // size, so it stays 0 when that file is skipped.
      for (std::size_t i = 0; i < files.size(); ++i) {
        std::int64_t size = 0;
        if (inMemory != nullptr) {
          size = inMemory->SizeOf(files[i]);
          if (size < 0) continue;
        } else {
          const TvuFileHandle h = fs.OpenFile(files[i], fmOpenRead | fmShareDenyNone);
          if (!TvuFileSystem::IsValidHandle(h)) continue;
          size = fs.GetFileSize(h);
          fs.CloseFile(h);
        }
        // Sizes over INT32_MAX are clamped, so a 3 GiB total reports INT32_MAX.
        if (i == 0) RltnInfo->FSize = static_cast<int32_t>(std::min<std::int64_t>(size, INT32_MAX));
        total += size;
      }
      RltnInfo->TotalSize = static_cast<int32_t>(std::min<std::int64_t>(total, INT32_MAX));
    }
    RltnInfo->MemoOkay = r.HasMemo();
    RltnInfo->BlobOkay = r.HasBlob();
    return 0;
  });
}

VDBAPI int32_t VdbRltnGetIndexNames(int16_t RltnHdl, VdbChar* Names, int32_t MaxLen) {
  return CallRelation<int32_t>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> int32_t {
    std::vector<std::u16string> names;
    // Index numbers from first to last are tried and unnamed ones left out; the names are joined
    // with commas and the full length is returned.
    for (TVdbIndexNo i = r.GetFirstIndexNo(); i <= r.GetLastIndexNo(); ++i) {
      if (std::u16string name = r.GetIndexName(i); !name.empty()) names.push_back(std::move(name));
    }
    const std::u16string list = Joined(names, u',');
    CopyToCallerBuffer(list, Names, MaxLen);
    return static_cast<int32_t>(list.size());
  });
}

VDBAPI TVdbResult VdbRltnGetIndexDesc(int16_t RltnHdl, const VdbChar* Name, VdbChar* Desc, int32_t MaxLen,
                                      bool Readable, bool IncludeLen) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    const std::int16_t indexNo = r.GetIndexNo(ViewFromCaller(Name));
    // The index must exist and be open, or the result is stsNoSuchIndex.
    if (indexNo < 0 || !r.CheckIndexOpen(indexNo, false)) return stsNoSuchIndex;
    const TVdbSortDef* def = r.GetIndexDef(indexNo);
    if (def == nullptr) return stsNoSuchIndex;
    // IncludeLen passes 2 to CalcSpecification, otherwise 0.
    CopyToCallerBuffer(def->CalcSpecification(r.ColumnDefs(), Readable, false, IncludeLen ? 2 : 0, false), Desc,
                       MaxLen);
    return 0;
  });
}

VDBAPI TVdbResult VdbRltnGetRealIndexName(int16_t RltnHdl, const VdbChar* Name, VdbChar* RealName, int32_t MaxLen) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    // The resolved name must name an existing index; the name given back is the relation's own
    // spelling, taken from that index's number.
    const std::u16string real = r.GetRealIndexName(ViewFromCaller(Name));
    if (real.empty() || r.GetIndexNo(real) < 0) return stsNoSuchIndex;
    CopyToCallerBuffer(r.GetIndexName(r.GetIndexNo(real)), RealName, MaxLen);
    return 0;
  });
}

VDBAPI TVdbResult VdbRltnGetIndexInfo(int16_t RltnHdl, const VdbChar* Name, TVdbIndexInfoBlock* IndexInfo) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    if (IndexInfo == nullptr) return stsBufferTooSmall;
    const std::int16_t indexNo = r.GetIndexNo(ViewFromCaller(Name));
    if (indexNo < 0 || !r.CheckIndexOpen(indexNo, false)) return stsNoSuchIndex;
    *IndexInfo = TVdbIndexInfoBlock{};
    CopyToArray(r.GetIndexName(indexNo), IndexInfo->Name);
    const std::int32_t entry = r.GetIndexFile(indexNo).GetIndSize();
    // KeySize is the index entry size minus 4, not below 0, so an entry of 24 gives 20.
    IndexInfo->KeySize = static_cast<uint16_t>(std::max<std::int32_t>(entry - 4, 0));
    // Order is the number of key items of the index.
    IndexInfo->Order = static_cast<uint16_t>(r.GetIndexKeys(indexNo).ItemCount());
    if (auto* table = dynamic_cast<TVdbBaseTable*>(&r)) IndexInfo->Cap = table->GetCapacity();
    return 0;
  });
}

VDBAPI TVdbResult VdbRltnCreateIndex(int16_t RltnHdl, const VdbChar* Name, const VdbChar* Desc, bool MustBeUnique) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    const std::int16_t created =
        StoredTable(r).CreateUserIndex(ViewFromCaller(Name), ViewFromCaller(Desc), MustBeUnique);
    if (created >= 0) return 0;
    // Definition errors all map to stsInvalidIndexDefinition, a uniqueness failure to
    // stsNotUnique, and anything else to stsEngineError.
    switch (-created) {
      case errInconsistentIndexDefinition:
      case errInvalidIndexSpec:
      case errInvalidIndexName:
        return stsInvalidIndexDefinition;
      case errNotUnique:
        return stsNotUnique;
      default:
        return stsEngineError;
    }
  });
}

VDBAPI TVdbResult VdbRltnDeleteIndex(int16_t RltnHdl, const VdbChar* Name) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession& s, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    // The last error is cleared first, so what it holds after this call comes from this deletion
    // only.
    s.Session.LastError().ClearLastError();
    const std::int16_t indexNo = r.GetIndexNo(ViewFromCaller(Name));
    if (indexNo < 0) return stsNoSuchIndex;
    const std::int16_t deleted = StoredTable(r).DeleteIndex(indexNo);
    if (deleted >= 0) return 0;
    return deleted == -errIndexInUse ? stsIndexInUse : stsCannotDeleteIndex;
  });
}

VDBAPI TVdbResult VdbRltnRefreshIndex(int16_t RltnHdl, const VdbChar* IndexName, TVdbProgressProc ProgFun) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    const std::u16string_view name = ViewFromCaller(IndexName);
    // An empty name asks for a rebuild without naming an index; an unknown name is refused before
    // anything is rebuilt.
    if (!name.empty() && r.GetIndexNo(name) < 0) return stsNoSuchIndex;
    // The table rebuilds its indexes together, which includes the named one.
    CheckStatus(StoredTable(r).RegenIndex(ProgressOf(ProgFun)));
    return 0;
  });
}

VDBAPI TVdbResult VdbRltnRestructure(int16_t RltnHdl, const TVdbTableInfo* TableInfo, int32_t FieldCount,
                                     const TVdbFieldSpec* FieldSpecs, int32_t KeyCount, const TVdbKeySpec* KeySpecs,
                                     int32_t CheckCount, const TVdbCheckSpec* CheckSpecs, int32_t IntegrityRuleCount,
                                     const TVdbIntegrityRuleSpec* IntegrityRuleSpecs, TVdbProgressProc ProgFun) {
  constexpr TVdbApiFailure kRestructureFailure{stsRestructureFailed, stsInternalError, nullptr};
  return CallRelation<TVdbResult>(
      RltnHdl,
      [&](TApiSession& s, TVdbRelation& r, TVdbRltnIdx idx) -> TVdbResult {
        // The same checks as for creating a table: counts zero or more, arrays present when their
        // counts are positive.
        if (FieldCount < 0 || KeyCount < 0 || CheckCount < 0 || IntegrityRuleCount < 0 ||
            (FieldCount > 0 && FieldSpecs == nullptr) || (KeyCount > 0 && KeySpecs == nullptr) ||
            (CheckCount > 0 && CheckSpecs == nullptr) || (IntegrityRuleCount > 0 && IntegrityRuleSpecs == nullptr)) {
          RaiseEngineError(errInvalidParameterValue, {u"table definition"});
        }
        TVdbBaseTable& table = StoredTable(r);
        // The table as it is; the caller's definition replaces columns, keys, checks and
        // foreign keys, while the user indexes follow their columns.
        TVdbTableAlteration a = table.Describe();
        // spec.No refers to the columns before the change, so it is checked against their count:
        // with 5 old columns, No 3 takes old column 3's values, No 0 or -1 makes a new column and
        // No 7 raises.
        const int oldCount = static_cast<int>(a.Columns.size());
        a.Columns.clear();
        for (const TVdbFieldSpec& spec : std::span(FieldSpecs, static_cast<std::size_t>(FieldCount))) {
          // No names the old column whose values the column takes; 0 (or less) a new column.
          if (spec.No > oldCount) {
            RaiseEngineError(errInvalidParameterValue, {u"field number of \"" + FromArray(spec.Name) + u"\""});
          }
          a.Columns.push_back(TVdbAlterColumn{ColumnOfSpec(spec), std::max<int>(spec.No, 0)});
        }
        // Keys, checks and foreign keys are replaced wholesale; empty caller lists remove all of
        // them.
        a.KeyDefs.Clear();
        a.CheckDefs.Clear();
        a.ForeignKeyDefs.Clear();
        AddConstraintsOfCaller(a.KeyDefs, a.CheckDefs, a.ForeignKeyDefs,
                               std::span(KeySpecs, static_cast<std::size_t>(KeyCount)),
                               std::span(CheckSpecs, static_cast<std::size_t>(CheckCount)),
                               std::span(IntegrityRuleSpecs, static_cast<std::size_t>(IntegrityRuleCount)));
        // Without a TableInfo, level, capacity, collation and encryption stay as described; with
        // one the collation is always taken from it, even when empty.
        if (TableInfo != nullptr) {
          // Level 0, capacity 0 and the default encryption keep what the table has.
          if (TableInfo->Level > 0) a.Level = TableInfo->Level;
          if (TableInfo->Capacity > 0) a.Capacity = TableInfo->Capacity;
          a.CollationName = FromArray(TableInfo->Language);
          if (TableInfo->EncryptionMethod != VDB_ENC_DEFAULT) {
            // Whether a key exists is taken from the table's description, since restructuring
            // takes no password.
            a.EncryptionMethod = EncryptionOfCaller(TableInfo->EncryptionMethod, !a.Key.empty());
          }
        }
        // The catalog applies the change; a negative result is raised by CheckStatus and reported
        // through kRestructureFailure.
        CheckStatus(s.Session.Catalog().AlterTable(idx, a, ProgressOf(ProgFun)));
        return 0;
      },
      kRestructureFailure);
}

// Check constraints and foreign keys of stored tables; other relations have none.
VDBAPI TVdbResult VdbRltnGetCheckCount(int16_t RltnHdl) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    auto* table = dynamic_cast<TVdbBaseTable*>(&r);
    // Only stored tables have check constraints; any other relation reports 0.
    return table == nullptr ? TVdbResult{0} : static_cast<TVdbResult>(table->CheckDefs().GetCount());
  });
}

VDBAPI TVdbResult VdbRltnGetCheckSpec(int16_t RltnHdl, int32_t CheckNo, TVdbCheckSpec* CheckSpec) {
  return CallRelation<TVdbResult>(
      RltnHdl,
      [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
        auto* table = dynamic_cast<TVdbBaseTable*>(&r);
        // CheckNo counts from 1; a number out of range, or a relation that is not a stored table,
        // raises before the buffer is looked at.
        if (table == nullptr || CheckNo < 1 || CheckNo > table->CheckDefs().GetCount()) {
          RaiseEngineError(errInvalidParameterValue, {VdbUtf8ToUtf16(std::to_string(CheckNo))});
        }
        // A missing spec buffer gives stsBufferTooSmall; otherwise it is cleared first, so fields
        // not set below are zero.
        if (CheckSpec == nullptr) return stsBufferTooSmall;
        const TVdbCheckDef& check = table->CheckDefs().GetNamedDef(CheckNo - 1);
        *CheckSpec = TVdbCheckSpec{};
        CopyToArray(check.Name(), CheckSpec->Name);
        CopyToArray(check.ConditionText(), CheckSpec->SearchCondition);
        return 0;
      },
      kNotSupportedFailure);
}

VDBAPI TVdbResult VdbRltnGetIntegrityRuleCount(int16_t RltnHdl) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    auto* table = dynamic_cast<TVdbBaseTable*>(&r);
    // Only stored tables have foreign keys; any other relation reports 0.
    return table == nullptr ? TVdbResult{0} : static_cast<TVdbResult>(table->ForeignKeyDefs().GetCount());
  });
}

VDBAPI TVdbResult VdbRltnGetIntegrityRuleSpec(int16_t RltnHdl, int32_t RuleNo, TVdbIntegrityRuleSpec* RuleSpec) {
  return CallRelation<TVdbResult>(
      RltnHdl,
      [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
        auto* table = dynamic_cast<TVdbBaseTable*>(&r);
        // RuleNo counts from 1, with the same range rule and order of checks as for checks.
        if (table == nullptr || RuleNo < 1 || RuleNo > table->ForeignKeyDefs().GetCount()) {
          RaiseEngineError(errInvalidParameterValue, {VdbUtf8ToUtf16(std::to_string(RuleNo))});
        }
        if (RuleSpec == nullptr) return stsBufferTooSmall;
        const TVdbForeignKeyDef& fk = table->ForeignKeyDefs().GetNamedDef(RuleNo - 1);
        *RuleSpec = TVdbIntegrityRuleSpec{};
        CopyToArray(fk.Name(), RuleSpec->Name);
        CopyToArray(fk.ParentTableName, RuleSpec->MasterTable);
        // Column name lists are joined back into one text each, matching how a caller gives them
        // on creation.
        CopyToArray(VdbJoinColumnList(fk.ParentColumnNames), RuleSpec->MasterIndexSpec);
        CopyToArray(VdbJoinColumnList(fk.ColumnNames), RuleSpec->IndexSpec);
        // The referential actions are passed back as their numbers, in the 0..3 range that
        // creation clamps to.
        RuleSpec->UpdateAction = static_cast<int16_t>(fk.UpdateAction);
        RuleSpec->DeleteAction = static_cast<int16_t>(fk.DeleteAction);
        return 0;
      },
      kNotSupportedFailure);
}

VDBAPI TVdbResult VdbRltnGetMasterLink(int16_t RltnHdl, VdbChar* MasterLink, int32_t MaxLen) {
  // Master/detail links are not served: no relation has a master.
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation&, TVdbRltnIdx) -> TVdbResult {
    // The caller always gets an empty text and success.
    CopyToCallerBuffer(u"", MasterLink, MaxLen);
    return 0;
  });
}

VDBAPI TVdbResult VdbRltnGetParentRltn(int16_t RltnHdl) {
  // Always 0: no relation has a parent.
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation&, TVdbRltnIdx) -> TVdbResult { return 0; });
}

VDBAPI TVdbResult VdbRltnActivateEditLocks(int16_t RltnHdl, bool Value) {
  return CallRelation<TVdbResult>(
      RltnHdl,
      [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
        // Only stored tables hold edit locks; other relations raise through StoredTable and are
        // reported via kNotSupportedFailure.
        StoredTable(r).Locks().ActivateEditLocks(Value);
        return 0;
      },
      kNotSupportedFailure);
}

VDBAPI TVdbResult VdbRltnRecalcAutoInc(int16_t RltnHdl) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    // A table without a record id column gives stsNoRecordIdColumn before the auto-increment value
    // is recalculated.
    if (!r.HasRecordId()) return stsNoRecordIdColumn;
    CheckStatus(StoredTable(r).RecalcAutoInc());
    return 0;
  });
}

// ---- full-text indexes: not served

#define VDB_FULLTEXT_NOT_SUPPORTED(R, name)                                                                     \
  return CallRelation<R>(                                                                                       \
      RltnHdl,                                                                                                  \
      [&](TApiSession&, TVdbRelation&, TVdbRltnIdx) -> R { RaiseNotSupported(u"full-text index (" name ")"); }, \
      kNotSupportedFailure)

// Each full-text function below raises not supported, naming itself, and its result is then
// produced by kNotSupportedFailure.
VDBAPI TVdbResult VdbRltnCreateFullTextIndex(int16_t RltnHdl, const VdbChar*, const VdbChar*) {
  VDB_FULLTEXT_NOT_SUPPORTED(TVdbResult, u"VdbRltnCreateFullTextIndex");
}
VDBAPI TVdbResult VdbRltnCreateFullTextIndex2(int16_t RltnHdl, const VdbChar*, const VdbChar*, int32_t) {
  VDB_FULLTEXT_NOT_SUPPORTED(TVdbResult, u"VdbRltnCreateFullTextIndex2");
}
VDBAPI TVdbResult VdbRltnRefreshFullTextIndex(int16_t RltnHdl, const VdbChar*, TVdbProgressProc) {
  VDB_FULLTEXT_NOT_SUPPORTED(TVdbResult, u"VdbRltnRefreshFullTextIndex");
}
VDBAPI TVdbResult VdbRltnDeleteFulltextIndex(int16_t RltnHdl, const VdbChar*) {
  VDB_FULLTEXT_NOT_SUPPORTED(TVdbResult, u"VdbRltnDeleteFulltextIndex");
}
VDBAPI TVdbResult VdbRltnGetFullTextIndexCount(int16_t RltnHdl) {
  VDB_FULLTEXT_NOT_SUPPORTED(TVdbResult, u"VdbRltnGetFullTextIndexCount");
}
VDBAPI TVdbResult VdbRltnGetFulltextIndexSpec(int16_t RltnHdl, int32_t, VdbChar*, int32_t) {
  VDB_FULLTEXT_NOT_SUPPORTED(TVdbResult, u"VdbRltnGetFulltextIndexSpec");
}
VDBAPI int32_t VdbRltnFullTextIndexGetIndexNames(int16_t RltnHdl, VdbChar*, int32_t) {
  VDB_FULLTEXT_NOT_SUPPORTED(int32_t, u"VdbRltnFullTextIndexGetIndexNames");
}
VDBAPI int32_t VdbRltnFullTextIndexGetRelationNames(int16_t RltnHdl, const VdbChar*, VdbChar*, int32_t) {
  VDB_FULLTEXT_NOT_SUPPORTED(int32_t, u"VdbRltnFullTextIndexGetRelationNames");
}

#undef VDB_FULLTEXT_NOT_SUPPORTED

}  // extern "C"
