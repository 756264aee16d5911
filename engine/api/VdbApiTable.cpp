// Exported functions of table cursors: creation, order, moves, locating, ranges, filters,
// records, writing, memos and blobs, marks and locks.
#include <algorithm>
#include <cstring>
#include <span>
#include <typeinfo>

#include "api/VdbApiHandles.h"
#include "base/VdbErrorCodes.h"
#include "session/VdbCursorReplace.h"
#include "sql/VdbReplacement.h"
#include "tables/VdbBaseTable.h"

using namespace vdb;
using namespace vdb::api;

namespace {

// Every call here reaches the relation through the cursor's accessor.
TVdbRelation& RelationOf(TVdbCursor& c) { return c.Accessor().Relation(); }

// Used by calls that need stored-table features. Any other relation kind raises errNotSupported
// with the relation's name, so callers never see null.
TVdbBaseTable& StoredTable(TVdbCursor& c) {
  auto* table = dynamic_cast<TVdbBaseTable*>(&RelationOf(c));
  if (table == nullptr) {
    RaiseEngineError(errNotSupported, {u"this operation on relation \"" + RelationOf(c).GetName() + u"\""});
  }
  return *table;
}

// The column `fieldNo` (1-based) of the cursor's relation, null outside 1..count.
const TVdbColumnDef* ColumnOf(TVdbCursor& c, std::int32_t fieldNo) {
  const TVdbColumnDefs& cols = RelationOf(c).ColumnDefs();
  // With 3 columns, FieldNo 3 gives entry 2, while FieldNo 0 or 4 gives null, which callers report
  // as stsUnknownColumn.
  if (fieldNo < 1 || fieldNo > cols.GetCount()) return nullptr;
  return &cols.GetColumnDef(fieldNo - 1);
}

// These three types are the columns read and written through the blob transfer calls, and the ones
// AppendDuplicate lifts out of a copied record.
bool IsBlobColumn(const TVdbColumnDef& col) {
  const TVdbColumnType t = col.ColumnType();
  return t == vctMemo || t == vctWideMemo || t == vctBlob;
}

// A negative status of the cursor or accessor with its error recorded → `status`.
std::int32_t Or(std::int32_t r, std::int16_t status) { return r < 0 ? status : r; }

// Writing results of the accessor as statuses.
std::int16_t WriteStatus(std::int16_t r, std::int16_t otherwise) {
  // Any non-negative result counts as success and gives 0. Negated codes are matched by value, so
  // -errNotUnique gives stsNotUnique, and any code not listed gives the caller's fallback.
  if (r >= 0) return 0;
  switch (-r) {
    case errPermissionDenied:
    case errNoWritePermission:
      return stsTableReadOnly;
    case errRecordLocked:
      return stsTableNotAccessible;
    case errNotUnique:
      return stsNotUnique;
    default:
      return otherwise;
  }
}

// When ordered by index, the answer is that index's name. Bookmark order and every other access
// type get the fixed names "Markierung" and "Nummer".
std::u16string CurrentAccessName(TVdbCursor& c) {
  TVdbAccessor& a = c.Accessor();
  switch (a.AccessType()) {
    case tatBookmarks:
      return u"Markierung";
    case tatIndex:
      return RelationOf(c).GetIndexName(a.CurrentIndexNo());
    default:
      return u"Nummer";
  }
}

// What the kinds of column with more to tell add: a scale, a precision, enumeration items, an
// index or a linked table. Each kind derives from the plain column on its own, so at most one
// of them matches.
void FillKindDetails(const TVdbColumnDef& col, TVdbFieldSpec& spec, std::u16string& select) {
  // Text and plain columns, nearly all of them, are none of these kinds.
  const std::type_info& kind = typeid(col);
  // The exact type is tested first, so plain and text columns skip the dynamic_cast chain below.
  if (kind == typeid(TVdbTextColumnDef) || kind == typeid(TVdbColumnDef)) return;
  if (auto* number = dynamic_cast<const TVdbNumberColumnDef*>(&col)) {
    spec.Param = number->Scale();
  } else if (auto* time = dynamic_cast<const TVdbTimeColumnDef*>(&col)) {
    spec.Param = time->Precision();
  } else if (auto* e = dynamic_cast<const TVdbEnumColumnDef*>(&col)) {
    // The enumeration's item names are joined into one list, and every space is then removed from
    // the joined text.
    std::vector<std::u16string> names;
    for (const TVdbEnumItem& item : e->Items()) names.push_back(item.Name);
    select = VdbJoinColumnList(names);
    select.erase(std::remove(select.begin(), select.end(), u' '), select.end());
  } else if (auto* id = dynamic_cast<const TVdbRecordIdColumnDef*>(&col)) {
    select = id->IndexSpec();
  } else if (auto* link = dynamic_cast<const TVdbAdlColumnDef*>(&col)) {
    select = link->LinkedTable();
  }
}

// The whole spec is reset first, so fields a column does not set stay 0 or empty. Only the low 8
// bits of the column options fit the spec.
void FillFieldSpec(const TVdbColumnDef& col, std::int16_t fieldNo, TVdbFieldSpec& spec) {
  spec = TVdbFieldSpec{};
  spec.No = fieldNo;
  CopyToArray(col.Name(), spec.Name);
  spec.Options = static_cast<uint8_t>(col.Options() & 0xFF);
  CopyToArray(col.CalculationSource(), spec.RangeOrFormula);
  spec.FldType = col.ColumnType();
  spec.InternalPosition = static_cast<uint16_t>(col.Position());
  spec.InternalSize = col.Size();
  std::u16string select;
  // A string type gives its length, unless it is a memo, and gives its collation name as the
  // select text. A non-blob binary type gives its length. FillKindDetails may then overwrite Param
  // or the select text for number, time, enumeration, record-id and link columns.
  if (auto* text = dynamic_cast<const TVdbStringType*>(col.DataType())) {
    if (!text->IsMemo()) spec.Param = text->MaxLength();
    select = text->CollationName();
  } else if (auto* binary = dynamic_cast<const TVdbBinaryType*>(col.DataType()); binary && !binary->IsBlob()) {
    spec.Param = binary->MaxLength();
  }
  FillKindDetails(col, spec, select);
  CopyToArray(select, spec.SelectOrLink);
}

// Raises not supported with the given name inside CallTable, and kNotSupportedFailure supplies the
// statuses for that failure.
TVdbResult NotSupported(int16_t tableHdl, const char16_t* name) {
  return CallTable<TVdbResult>(
      tableHdl, [&](TApiTable&, TVdbCursor&) -> TVdbResult { RaiseNotSupported(name); }, kNotSupportedFailure);
}

// A condition text the engine cannot compile: the cursor records why (25 with the parser's
// message for a syntax error, the type or name error otherwise), and the call answers -44.
constexpr TVdbApiFailure kConditionFailure{stsInvalidSearchCondition, stsInternalError, nullptr};

}  // namespace

extern "C" {

// ---- life and notifications

VDBAPI TVdbResult VdbTableCreate(int16_t RltnHdl, const VdbChar* Name) {
  // The cursor is built inside AddTable's factory, with the handle AddTable hands it. A cursor
  // whose Open is negative goes back to AddTable as null.
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession& s, TVdbRelation& r, TVdbRltnIdx idx) -> TVdbResult {
    const std::u16string tag = FromCaller(Name);
    const std::int16_t sessHdl = s.Session.Handle();
    return TApiRegistry::Instance().AddTable(sessHdl, [&](std::int16_t hdl) -> std::unique_ptr<TVdbCursor> {
      auto cursor = std::make_unique<TVdbCursor>(hdl, r, idx, tag, &VdbSqlCompiler());
      if (cursor->Open() < 0) return nullptr;
      return cursor;
    });
  });
}

// Order matters here. The entry guard is checked first, the session's CallSync lock is taken
// before removal, and the catalogue cleanup runs only after the table is gone.
VDBAPI TVdbResult VdbTableDelete(int16_t TableHdl) {
  return Shield<TVdbResult>(stsInvalidTableHandle, [&]() -> TVdbResult {
    TApiRegistry& registry = TApiRegistry::Instance();
    TApiTable* t = registry.FindTable(TableHdl);
    if (t == nullptr) return stsInvalidTableHandle;
    // A cursor another thread is using is not freed under it.
    TApiTableEntry entry(*t);
    if (!entry.Allowed()) return stsWrongContext;
    // The session handle and relation index are copied out because t and its cursor are not used
    // after RemoveTable.
    const std::int16_t sessHdl = t->SessHdl;
    const TVdbRltnIdx idx = t->Cursor->RltnIdx();
    TApiSession* s = registry.FindSession(sessHdl);
    // When the session is gone, the table is removed without taking any lock.
    std::unique_lock<std::recursive_mutex> turn;
    if (s != nullptr) turn = std::unique_lock(s->CallSync);
    entry.Dismiss();
    registry.RemoveTable(TableHdl);
    // Only a cursor on a temporary relation triggers CloseUnneededTables, run under GuardApiCall
    // with the session's last error.
    if (s != nullptr && s->Session.GetIsOpen() && s->Session.Catalog().IsTemporary(idx)) {
      return GuardApiCall(s->Session.LastError(), [&]() -> TVdbResult {
        CheckStatus(s->Session.Catalog().CloseUnneededTables(true, false));
        return 0;
      });
    }
    return 0;
  });
}

// The raw procedure is kept on the API table, and the cursor gets a wrapper that adds the session
// handle to each call. A null procedure clears the cursor's procedure too.
VDBAPI TVdbResult VdbTableSetChangeProc(int16_t TableHdl, TVdbTableChangeProc Proc) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    t.ChangeProc = Proc;
    if (Proc == nullptr) {
      c.SetChangeProc({});
      return 0;
    }
    const std::int16_t sessHdl = t.SessHdl;
    // The procedure is foreign code called in the middle of a delete: nothing it does may
    // unwind into the engine.
    c.SetChangeProc([Proc, sessHdl](std::int16_t tableHdl, std::int32_t deleted, std::int32_t moved) {
      try {
        Proc(sessHdl, tableHdl, deleted, moved);
      } catch (...) {
      }
    });
    return 0;
  });
}

VDBAPI TVdbResult VdbTableEmpty(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    // A read-only relation is refused with errNoWritePermission before the cursor is asked to
    // empty it.
    if (RelationOf(c).GetReadOnly()) {
      RaiseEngineError(errNoWritePermission, {RelationOf(c).GetName()});
    }
    CheckStatus(c.Empty());
    return 0;
  });
}

VDBAPI TVdbResult VdbTableSetNextRecordId(int16_t TableHdl, int16_t FieldNo, int32_t RecordId) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    TVdbBaseTable& table = StoredTable(c);
    // FieldNo must be the record-id column. A table whose id is field 1 refuses FieldNo 2 with
    // stsNoRecordIdColumn, and so does a table with no id column at all.
    if (!table.HasRecordId() || table.RecordIdFieldNo() != FieldNo) return stsNoRecordIdColumn;
    CheckStatus(table.SetNextRecordId(RecordId));
    return 0;
  });
}

VDBAPI TVdbResult VdbTableGetUsage(int16_t TableHdl, ::TVdbTableUsage* TableUsage) {
  return CallTable<TVdbResult>(
      TableHdl,
      [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
        // A null struct answers stsBufferTooSmall. Otherwise the caller's struct is zeroed and
        // filled from the stored table's lock usage.
        if (TableUsage == nullptr) return stsBufferTooSmall;
        vdb::TVdbTableUsage usage;
        StoredTable(c).Locks().GetUsage(usage);
        *TableUsage = ::TVdbTableUsage{};
        TableUsage->ItemCount = usage.ItemCount;
        TableUsage->UserCount = usage.UserCount;
        TableUsage->ReadCount = usage.ReadCount;
        TableUsage->UpgradeCount = usage.UpgradeCount;
        TableUsage->WriteCount = usage.WriteCount;
        TableUsage->WaitCount = usage.WaitCount;
        TableUsage->WaitWriteCount = usage.WaitWriteCount;
        TableUsage->UpdateCount = usage.UpdateCount;
        // At most VDB_USAGE_ENTRIES user entries are copied, and the rest of the engine's list is
        // dropped.
        const std::size_t shown = std::min<std::size_t>(usage.UserInfo.size(), VDB_USAGE_ENTRIES);
        for (std::size_t i = 0; i < shown; ++i) {
          const vdb::TVdbTableUsageEntry& from = usage.UserInfo[i];
          ::TVdbTableUsageEntry& to = TableUsage->UserInfo[i];
          // The station name is cut to VDB_USAGE_STATION_CHARS - 1 elements, so there is always
          // room for the terminating 0 written after it.
          const std::size_t n = std::min<std::size_t>(from.StationName.size(), VDB_USAGE_STATION_CHARS - 1);
          std::memcpy(to.StationName, from.StationName.data(), n);
          to.StationName[n] = 0;
          to.StationId = from.StationId;
          to.Active = from.Active;
          to.Lock = from.Lock;
          to.Reserved = 0;
          to.EditRecNo = from.EditRecNo;
        }
        return 0;
      },
      kNotSupportedFailure);
}

VDBAPI TVdbResult VdbTableLock(int16_t TableHdl, int16_t LockType, int32_t TimeOut) {
  constexpr TVdbApiFailure kLockFailure{stsTableLocked, stsTableLocked, nullptr};
  return CallTable<TVdbResult>(
      TableHdl,
      [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
        // Only the low 16 bits of TimeOut are tested, and only for zero or not zero. 0 means do
        // not wait, and any other value waits, so 0x10000 does not wait. Any lock type other than
        // VDB_LOCK_READ asks for a write lock.
        const bool wait = (TimeOut & 0xFFFF) != 0;
        TVdbRelation& r = RelationOf(c);
        const std::int16_t got = LockType == VDB_LOCK_READ ? r.BeginRead(wait) : r.BeginWrite(wait);
        return got < 0 ? stsTableLocked : 0;
      },
      kLockFailure);
}

VDBAPI TVdbResult VdbTableUnlock(int16_t TableHdl, int16_t LockType) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    TVdbRelation& r = RelationOf(c);
    // Only a lock this session holds is given back, so an unmatched call changes nothing.
    if (auto* table = dynamic_cast<TVdbBaseTable*>(&r)) {
      if (LockType == VDB_LOCK_READ) {
        if (table->Locks().CountReadLocks() > 0) CheckStatus(r.EndRead());
      } else if (table->Locks().CountWriteLocks() > 0) {
        CheckStatus(r.EndWrite());
      }
    }
    return 0;
  });
}

// ---- order

VDBAPI TVdbResult VdbTableSetIndex(int16_t TableHdl, const VdbChar* IndexName, bool Reverse) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const std::int16_t r = c.SetIndex(ViewFromCaller(IndexName), Reverse);
    // stsNoSuchIndex and non-negative results pass through, and every other failure becomes
    // stsEngineError.
    return r == stsNoSuchIndex || r >= 0 ? r : stsEngineError;
  });
}

VDBAPI TVdbResult VdbTableSetSortOrder(int16_t TableHdl, const VdbChar* SortOrder) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const std::int16_t r = c.SetSortOrder(ViewFromCaller(SortOrder));
    // Both bad definitions and unknown indexes reach the caller as they are; other failures become
    // stsEngineError.
    return r == stsInvalidIndexDefinition || r == stsNoSuchIndex || r >= 0 ? r : stsEngineError;
  });
}

VDBAPI TVdbResult VdbTableGetAccess(int16_t TableHdl, VdbChar* AccessName, int32_t TextLen) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    CopyToCallerBuffer(CurrentAccessName(c), AccessName, TextLen);
    return 0;
  });
}

// ---- moves

VDBAPI TVdbResult VdbTableFirst(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult { return c.First(); });
}

VDBAPI TVdbResult VdbTableLast(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult { return c.Last(); });
}

VDBAPI TVdbResult VdbTableMoveBy(int16_t TableHdl, int32_t Delta) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult { return c.MoveBy(Delta); });
}

VDBAPI int32_t VdbTableSetRecNo(int16_t TableHdl, int32_t RecNo) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> int32_t {
    // 0 is the pending new record while appending; otherwise it goes before the first record.
    if (RecNo == 0 && c.Accessor().EditState() != esAppend) return c.SetRecordNo(-1);
    return c.SetRecordNo(RecNo);
  });
}

VDBAPI int32_t VdbTableGetRecNo(int16_t TableHdl) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> int32_t {
    const std::int32_t r = c.GetRecordNo();
    // Outside append, any number below 1 is reported as -1, for example before the first record.
    // While appending, the raw number passes through.
    return r < 1 && c.Accessor().EditState() != esAppend ? -1 : r;
  });
}

VDBAPI int32_t VdbTableSetSequenceNo(int16_t TableHdl, int32_t SequenceNo) {
  return CallTable<int32_t>(TableHdl,
                            [&](TApiTable&, TVdbCursor& c) -> int32_t { return c.SetSequenceNo(SequenceNo); });
}

VDBAPI int32_t VdbTableGetSequenceNo(int16_t TableHdl) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> int32_t {
    const std::int32_t seq = c.GetSequenceNo();
    // Any negative sequence number comes back as -1.
    return seq < 0 ? -1 : seq;
  });
}

VDBAPI TVdbResult VdbTableIsSequenced(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl,
                               [&](TApiTable&, TVdbCursor& c) -> TVdbResult { return c.IsSequenced() ? 1 : 0; });
}

VDBAPI TVdbResult VdbTableRefresh(int16_t TableHdl, bool CheckNet) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    // A negative refresh result becomes stsEngineError, and a non-negative one passes through.
    return static_cast<TVdbResult>(Or(c.Refresh(CheckNet), stsEngineError));
  });
}

// ---- locating

VDBAPI int32_t VdbTableLocateRec2(int16_t TableHdl, const VdbChar* IndexName, const void* RecordBuffer,
                                  int16_t IndexItemCount, bool* ExactMatch) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> int32_t {
    // The caller's buffer holds a whole record image; a null one holds none.
    const std::size_t size = RecordBuffer == nullptr ? 0 : static_cast<std::size_t>(RelationOf(c).GetRecordSize());
    // ExactMatch is read as the wanted match and written back only when the locate succeeds, so a
    // failed locate leaves the caller's flag unchanged.
    bool exact = ExactMatch != nullptr && *ExactMatch;
    const std::int32_t found =
        c.LocateRecord(ViewFromCaller(IndexName), std::span(static_cast<const std::uint8_t*>(RecordBuffer), size),
                       IndexItemCount, exact);
    if (found < 0) return found;
    if (ExactMatch != nullptr) *ExactMatch = exact;
    return found;
  });
}

VDBAPI int32_t VdbTableLocateRec3(int16_t TableHdl, const VdbChar* SearchCondition, int32_t Mode) {
  constexpr int kSqlSyntax = 1;
  return CallTable<int32_t>(
      TableHdl,
      [&](TApiTable&, TVdbCursor& c) -> int32_t {
        // Compile errors leave through the guard (-44); a failed search is the engine's (-100).
        std::unique_ptr<IVdbAccessorFilter> condition =
            c.CompileCondition(ViewFromCaller(SearchCondition), kSqlSyntax, static_cast<std::uint16_t>(Mode & 0xFFF0));
        const std::int32_t found = c.Locate(*condition, Mode);
        return found < 0 ? stsEngineError : found;
      },
      kConditionFailure);
}

// ---- ranges and filters

VDBAPI TVdbResult VdbTableSetRange(int16_t TableHdl, const void* RangeLower, const void* RangeUpper, int32_t BufferSize,
                                   int16_t FieldCountStart, int16_t FieldCountEnd) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const std::int32_t size = RelationOf(c).GetRecordSize();
    // Both bounds must be full record images. A BufferSize of 100 for a 120-byte record answers
    // stsBufferTooSmall, and only the first record-size bytes of each buffer are read.
    if (RangeLower == nullptr || RangeUpper == nullptr || BufferSize < size) return stsBufferTooSmall;
    const auto n = static_cast<std::size_t>(size);
    const std::int16_t r =
        c.SetUserRange(std::span(static_cast<const std::uint8_t*>(RangeLower), n),
                       std::span(static_cast<const std::uint8_t*>(RangeUpper), n), FieldCountStart, FieldCountEnd);
    // stsInvalidAccess passes through, and every other negative result becomes stsEngineError.
    return r == stsInvalidAccess || r >= 0 ? r : stsEngineError;
  });
}

VDBAPI TVdbResult VdbTableClearRange(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    return static_cast<TVdbResult>(Or(c.ClearUserRange(), stsEngineError));
  });
}

VDBAPI TVdbResult VdbTableSetSQLFilter(int16_t TableHdl, const VdbChar* SQLFilter, uint16_t Mode, bool Background) {
  constexpr int kSqlSyntax = 1;
  return CallTable<TVdbResult>(
      TableHdl,
      [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
        // A negative result from the cursor answers stsInvalidSearchCondition, while compile
        // errors that are raised leave through kConditionFailure.
        return c.SetUserSqlFilter(ViewFromCaller(SQLFilter), kSqlSyntax, Mode, Background) < 0
                   ? stsInvalidSearchCondition
                   : 0;
      },
      kConditionFailure);
}

VDBAPI TVdbResult VdbTableActivateFilter(int16_t TableHdl, bool Active) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    // Activation and deactivation share one mapping: negative gives stsEngineError, and anything
    // else passes through.
    return static_cast<TVdbResult>(Or(Active ? c.ActivateFilter() : c.DeactivateFilter(), stsEngineError));
  });
}

VDBAPI int32_t VdbTableGetRecordCount(int16_t TableHdl) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> int32_t { return c.GetRecordCount(); });
}

VDBAPI TVdbResult VdbTableSetWordFilter(int16_t TableHdl, const VdbChar*, uint16_t, bool) {
  return NotSupported(TableHdl, u"full-text word filter (VdbTableSetWordFilter)");
}

VDBAPI TVdbResult VdbTableMarkFullText(int16_t TableHdl, const VdbChar*, uint16_t) {
  return NotSupported(TableHdl, u"full-text search (VdbTableMarkFullText)");
}

// ---- columns and records

VDBAPI TVdbResult VdbTableGetRecord(int16_t TableHdl, void* Buffer, int32_t RecBufSize) {
  constexpr TVdbApiFailure kReadFailure{stsEngineError, stsEngineError, nullptr};
  return CallTable<TVdbResult>(
      TableHdl,
      [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
        const std::int32_t size = RelationOf(c).GetRecordSize();
        // A buffer smaller than the record, or a null one, answers stsBufferTooSmall; only the
        // record-size bytes are written into the buffer.
        if (Buffer == nullptr || RecBufSize < size) return stsBufferTooSmall;
        const std::int16_t r =
            c.GetRecord(std::span(static_cast<std::uint8_t*>(Buffer), static_cast<std::size_t>(size)));
        return r < 0 ? stsEngineError : 0;
      },
      kReadFailure);
}

VDBAPI TVdbResult VdbTableGetRecordSize(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    return static_cast<TVdbResult>(RelationOf(c).GetRecordSize());
  });
}

VDBAPI TVdbResult VdbTableGetNumFields(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    return static_cast<TVdbResult>(RelationOf(c).ColumnDefs().GetCount());
  });
}

VDBAPI TVdbResult VdbTableGetFieldSpec(int16_t TableHdl, int16_t FieldNo, TVdbFieldSpec* FieldSpec) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const TVdbColumnDef* col = ColumnOf(c, FieldNo);
    if (col == nullptr) return stsUnknownColumn;
    if (FieldSpec == nullptr) return stsBufferTooSmall;
    FillFieldSpec(*col, FieldNo, *FieldSpec);
    return 0;
  });
}

VDBAPI TVdbResult VdbTableGetFieldNo(int16_t TableHdl, const VdbChar* Name) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const std::u16string_view name = ViewFromCaller(Name);
    // A qualified name such as "t.Name" answers 0, not stsUnknownColumn. Otherwise the first
    // column whose name compares equal gives its 1-based number.
    if (name.find(u'.') != std::u16string_view::npos) return 0;
    const TVdbColumnDefs& cols = RelationOf(c).ColumnDefs();
    for (int i = 0; i < cols.GetCount(); ++i) {
      if (cols.GetColumnDef(i).Name() == name) return static_cast<TVdbResult>(i + 1);
    }
    return stsUnknownColumn;
  });
}

VDBAPI TVdbResult VdbTableGetDataType(int16_t TableHdl, int16_t FieldNo) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const TVdbColumnDef* col = ColumnOf(c, FieldNo);
    return col == nullptr ? stsUnknownColumn : static_cast<TVdbResult>(col->ColumnType());
  });
}

VDBAPI TVdbResult VdbTableGetFieldCodePage(int16_t TableHdl, int16_t FieldNo) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const TVdbColumnDef* col = ColumnOf(c, FieldNo);
    return col == nullptr ? stsUnknownColumn : static_cast<TVdbResult>(c.CodePageOf(*col));
  });
}

VDBAPI TVdbResult VdbTableGetRltnVersion(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    return static_cast<TVdbResult>(RelationOf(c).GetLevel());
  });
}

VDBAPI TVdbResult VdbTableGetRltnHdl(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    // The relation handle is rebuilt from the session and the relation index: (SessHdl - 1) * 256
    // + index, so session 2 with index 5 gives 261.
    return static_cast<TVdbResult>((t.SessHdl - 1) * 256 + c.RltnIdx());
  });
}

VDBAPI int32_t VdbTableGetAutoNo(int16_t TableHdl) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> int32_t {
    TVdbBaseTable& table = StoredTable(c);
    if (!table.HasRecordId()) return stsNoRecordIdColumn;
    std::int32_t id = 0;
    // The id is read from the cursor's current record image, so during an edit it reflects the
    // work record.
    CheckStatus(table.GetRecordId(c.Accessor().RecordPtrExc(), id));
    return id;
  });
}

VDBAPI TVdbResult VdbTableSetAutoNo(int16_t TableHdl, int32_t AutoNo) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    TVdbBaseTable& table = StoredTable(c);
    if (!table.HasRecordId()) return stsNoRecordIdColumn;
    // The id goes only into the work record, so browse state is refused with stsNotInEditMode.
    if (c.Accessor().EditState() == esBrowse) return stsNotInEditMode;
    table.SetRecordId(c.Accessor().RecordPtrExc(), AutoNo);
    return 0;
  });
}

VDBAPI TVdbResult VdbTableGetEnumValue(int16_t TableHdl, int16_t FieldNo, const VdbChar* Name) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const TVdbColumnDef* col = ColumnOf(c, FieldNo);
    if (col == nullptr) return stsUnknownColumn;
    auto* e = dynamic_cast<const TVdbEnumColumnDef*>(col);
    if (e == nullptr) return stsWrongColumnType;
    const std::u16string_view name = ViewFromCaller(Name);
    const auto& items = e->Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      // The answer is the 1-based position of the first matching item, so the third item gives 3.
      // A name that matches no item gives 0.
      if (VdbSameName(items[i].Name, name)) return static_cast<TVdbResult>(i + 1);
    }
    return 0;
  });
}

VDBAPI TVdbResult VdbTableCompareBookmarks(int16_t TableHdl, const VdbChar* IndexName, int32_t Bookmark1,
                                           int32_t Bookmark2) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    TVdbRelation& r = RelationOf(c);
    const std::int16_t indexNo = r.GetIndexNo(ViewFromCaller(IndexName));
    // An unknown index, or one that is not open, answers stsNoSuchIndex before any record is read.
    if (indexNo < 0 || !r.CheckIndexOpen(indexNo, false)) return stsNoSuchIndex;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(r.GetRecordSize()));
    std::vector<std::uint8_t> a, b;
    // Both records are read into one buffer in turn and reduced to their keys for that index. Only
    // the sign of the comparison is kept, giving -1, 0 or 1.
    CheckStatus(r.ReadRecord(Bookmark1, record));
    r.CalcIndexInfo(record, indexNo, 0, a);
    CheckStatus(r.ReadRecord(Bookmark2, record));
    r.CalcIndexInfo(record, indexNo, 0, b);
    const int cmp = r.GetIndexKeys(indexNo).Order().Compare(a, b);
    return static_cast<TVdbResult>(cmp < 0 ? -1 : cmp > 0 ? 1 : 0);
  });
}

// ---- writing

VDBAPI TVdbResult VdbTableAppend(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    // Relation-column changes belong to the record they were made for.
    if (c.Accessor().EditState() == esBrowse) t.PendingRelChanges.clear();
    return WriteStatus(c.Accessor().Append(), stsCannotWriteRecord);
  });
}

VDBAPI TVdbResult VdbTableAppendDuplicate(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    if (c.Accessor().EditState() == esBrowse) t.PendingRelChanges.clear();
    TVdbAccessor& a = c.Accessor();
    // A cursor that is not on a record, with a number below 1, has nothing to copy and answers
    // stsNoRecord.
    if (a.RecordNo() < 1) return stsNoRecord;
    std::vector<std::uint8_t> copy(a.RecordPtrExc().begin(), a.RecordPtrExc().end());
    // The copy must not share the stored memo and blob chains of the original: their values
    // travel as pending values of the new record.
    std::vector<TVdbBlobData> values;
    const TVdbColumnDefs& cols = RelationOf(c).ColumnDefs();
    for (int i = 0; i < cols.GetCount(); ++i) {
      const TVdbColumnDef& col = cols.GetColumnDef(i);
      if (!IsBlobColumn(col)) continue;
      std::uint16_t type = 0;
      // Each memo or blob value is read out whole. Its reference in the copy is then set to 0, so
      // the new record does not point at the original's stored chain.
      const std::int32_t length = CheckStatus(a.InitGetBlob(i + 1, -1, type));
      TVdbBlobData value;
      value.FieldNo = i + 1;
      const bool blob = col.ColumnType() == vctBlob;
      // A non-empty blob gets two leading bytes holding its type, low byte first, so type 0x0102
      // is stored as 02 01 before the data. Memos and empty values get no prefix.
      value.Data.resize(static_cast<std::size_t>(length) + (blob && length > 0 ? 2 : 0));
      std::span<std::uint8_t> data(value.Data);
      if (blob && length > 0) {
        data[0] = static_cast<std::uint8_t>(type & 0xFF);
        data[1] = static_cast<std::uint8_t>(type >> 8);
        data = data.subspan(2);
      }
      const std::int32_t got = a.GetBlobChunk(0, data);
      // DoneGetBlob runs before the status check, so a failed read still closes the transfer.
      a.DoneGetBlob();
      CheckStatus(got);
      values.push_back(std::move(value));
      TVdbDataValue v;
      col.DataType()->SetReference(v, copy, static_cast<std::size_t>(col.Position()));
      col.DataType()->SetInteger(v, 0);
    }
    // The steps run in order: append, give the copy the new record id, store the copy, then write
    // the lifted values into the new record.
    const std::int16_t appended = WriteStatus(a.Append(), stsCannotWriteRecord);
    if (appended < 0) return appended;
    // The duplicate gets the record id the append drew, not the original's.
    TVdbBaseTable* table = dynamic_cast<TVdbBaseTable*>(&RelationOf(c));
    if (table != nullptr && table->HasRecordId()) table->SetRecordId(copy, table->DrawnRecordId(a.RecordPtrExc()));
    CheckStatus(a.SetRecord(copy));
    for (const TVdbBlobData& value : values) {
      // Empty values are not written back, so their zeroed reference stays as it is.
      if (value.Data.empty()) continue;
      CheckStatus(a.InitSetBlob(value.FieldNo, static_cast<std::int32_t>(value.Data.size())));
      const std::int16_t set = a.SetBlobChunk(0, value.Data);
      // DoneSetBlob runs before the status check, so a failed write still closes the transfer.
      a.DoneSetBlob();
      CheckStatus(set);
    }
    return 0;
  });
}

VDBAPI TVdbResult VdbTableEdit(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    if (c.Accessor().EditState() == esBrowse) t.PendingRelChanges.clear();
    TApiRegistry& registry = TApiRegistry::Instance();
    TApiSession* s = registry.FindSession(t.SessHdl);
    // The session's locking timeout decides how Edit waits. Above 0, Edit gets a wait object built
    // from the clock and sleeper; at 0, or with no session, it gets null.
    const std::int32_t timeout = s != nullptr ? s->Session.Settings().LockingTimeout : 0;
    const TvuServices services = registry.Services();
    const TVdbEditWait wait{services.Clock, services.Sleeper, timeout};
    const std::int16_t r = c.Accessor().Edit(timeout > 0 ? &wait : nullptr);
    // A record that no longer exists answers stsNoRecord before the general write mapping.
    if (r == -errRecordNotFound) return stsNoRecord;
    return WriteStatus(r, stsCannotWriteRecord);
  });
}

VDBAPI TVdbResult VdbTableSetRecord(int16_t TableHdl, const void* Buffer, int32_t RecBufSize) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const std::int32_t size = RelationOf(c).GetRecordSize();
    // The buffer is checked before the edit state, so a short buffer answers stsBufferTooSmall
    // even in browse state.
    if (Buffer == nullptr || RecBufSize < size) return stsBufferTooSmall;
    if (c.Accessor().EditState() == esBrowse) return stsNotInEditMode;
    const std::int16_t r =
        c.SetRecord(std::span(static_cast<const std::uint8_t*>(Buffer), static_cast<std::size_t>(size)));
    return r < 0 ? stsEngineError : 0;
  });
}

namespace {
TVdbResult Confirm(int16_t TableHdl, TVdbEditState state) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    // The cursor must be in exactly the matching state, so AppendConfirm during an edit answers
    // stsNotInEditMode. The post runs through PostWithRelChanges together with the table's pending
    // relation-column changes.
    if (c.Accessor().EditState() != state) return stsNotInEditMode;
    return PostWithRelChanges(t, c, [&] { return WriteStatus(c.Post(), stsCannotWriteRecord); });
  });
}
TVdbResult Cancel(int16_t TableHdl, TVdbEditState state) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    if (c.Accessor().EditState() != state) return stsNotInEditMode;
    // Pending relation-column changes are dropped before the accessor cancels.
    t.PendingRelChanges.clear();
    return static_cast<TVdbResult>(Or(c.Accessor().Cancel(), stsEngineError));
  });
}
}  // namespace

VDBAPI TVdbResult VdbTableAppendConfirm(int16_t TableHdl) { return Confirm(TableHdl, esAppend); }
VDBAPI TVdbResult VdbTableEditConfirm(int16_t TableHdl) { return Confirm(TableHdl, esEdit); }
VDBAPI TVdbResult VdbTableAppendCancel(int16_t TableHdl) { return Cancel(TableHdl, esAppend); }
VDBAPI TVdbResult VdbTableEditCancel(int16_t TableHdl) { return Cancel(TableHdl, esEdit); }

VDBAPI TVdbResult VdbTableDeleteRecord(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    // An edited record carries its own id in the work record; a new one carries a drawn id.
    const bool entries = c.Accessor().EditState() != esAppend && c.Accessor().RecordNo() > 0 && HasRelationColumns(c);
    // The id is read before the delete, and its entries are removed only after the delete has
    // succeeded.
    const std::int32_t recordId = entries ? RecordIdBeforeWrite(c) : 0;
    if (recordId > 0) RequireRelTables(t, c);
    const std::int16_t r = c.Delete();
    // A refused write answers stsTableReadOnly, and any other negative result answers
    // stsCannotDeleteRecord, with nothing cleared.
    if (r == -errPermissionDenied || r == -errNoWritePermission) return stsTableReadOnly;
    if (r < 0) return stsCannotDeleteRecord;
    t.PendingRelChanges.clear();
    RemoveRelEntriesOf(t, c, recordId);
    return 0;
  });
}

VDBAPI TVdbResult VdbTableCanModify(int16_t TableHdl) {
  return CallTable<TVdbResult>(
      TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult { return RelationOf(c).GetReadOnly() ? 0 : 1; });
}

// ---- memos and blobs

VDBAPI int32_t VdbTableInitGetBlob(int16_t TableHdl, int16_t FieldNo, int32_t MaxSize, int16_t* BlobType) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> int32_t {
    // Only one blob read may be open per table, so a second InitGetBlob before PerformGetBlob
    // answers stsBlobTransferActive.
    if (t.BlobTransferField != 0) return stsBlobTransferActive;
    const TVdbColumnDef* col = ColumnOf(c, FieldNo);
    if (col == nullptr) return stsUnknownColumn;
    if (!IsBlobColumn(*col)) return stsWrongColumnType;
    std::uint16_t type = 0;
    const std::int32_t length = c.Accessor().InitGetBlob(FieldNo, MaxSize, type);
    if (length < 0) return stsEngineError;
    // The field number marks the transfer as open, and PerformGetBlob resets it to 0.
    t.BlobTransferField = FieldNo;
    if (BlobType != nullptr) *BlobType = static_cast<int16_t>(type);
    return length;
  });
}

VDBAPI int32_t VdbTablePerformGetBlob(int16_t TableHdl, void* Buffer, int32_t Size) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> int32_t {
    if (t.BlobTransferField == 0) return stsNoBlobTransfer;
    // With Size 0 no chunk is read and copied is 0, but DoneGetBlob still runs.
    if (Size > 0 && Buffer == nullptr) return stsBufferTooSmall;
    // The transfer ends here whatever happens, so a failed read does not block the next one.
    t.BlobTransferField = 0;
    TVdbAccessor& a = c.Accessor();
    const std::int32_t copied =
        Size > 0 ? a.GetBlobChunk(0, std::span(static_cast<std::uint8_t*>(Buffer), static_cast<std::size_t>(Size))) : 0;
    a.DoneGetBlob();
    return copied < 0 ? stsEngineError : copied;
  });
}

VDBAPI TVdbResult VdbTableSetBlob(int16_t TableHdl, int16_t FieldNo, const void* Blob, int32_t Size) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    const TVdbColumnDef* col = ColumnOf(c, FieldNo);
    if (col == nullptr) return stsUnknownColumn;
    if (!IsBlobColumn(*col)) return stsWrongColumnType;
    // The whole value is written in one chunk. Size 0 with any pointer sets an empty value, while
    // a negative Size, or a null pointer with a positive Size, answers stsBufferTooSmall.
    if (Size < 0 || (Size > 0 && Blob == nullptr)) return stsBufferTooSmall;
    TVdbAccessor& a = c.Accessor();
    if (a.EditState() == esBrowse) return stsNotInEditMode;
    CheckStatus(a.InitSetBlob(FieldNo, Size));
    const std::int16_t set =
        Size > 0 ? a.SetBlobChunk(0, std::span(static_cast<const std::uint8_t*>(Blob), static_cast<std::size_t>(Size)))
                 : std::int16_t{0};
    a.DoneSetBlob();
    CheckStatus(set);
    return 0;
  });
}

// ---- marks

VDBAPI TVdbResult VdbTableAddMark(int16_t TableHdl, int32_t RecNo) {
  return CallTable<TVdbResult>(
      TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult { return c.AddMark(RecNo) < 0 ? stsNoRecord : 0; });
}

VDBAPI TVdbResult VdbTableRemoveMark(int16_t TableHdl, int32_t RecNo) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    // RemoveMark's result is not looked at, and the call answers 0.
    c.RemoveMark(RecNo);
    return 0;
  });
}

VDBAPI TVdbResult VdbTableIsMarked(int16_t TableHdl, int32_t RecNo) {
  return CallTable<TVdbResult>(TableHdl,
                               [&](TApiTable&, TVdbCursor& c) -> TVdbResult { return c.IsMarked(RecNo) ? 1 : 0; });
}

VDBAPI TVdbResult VdbTableUnmark(int16_t TableHdl) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable&, TVdbCursor& c) -> TVdbResult {
    c.ClearMarks();
    return 0;
  });
}

VDBAPI TVdbResult VdbTableGotoMark(int16_t TableHdl, int32_t Delta, bool Restart) {
  return CallTable<TVdbResult>(TableHdl,
                               [&](TApiTable&, TVdbCursor& c) -> TVdbResult { return c.GotoMark(Delta, Restart); });
}

namespace {

// A batch operation's negated engine code as its status: a cancel or a failure outside the
// writing is the engine's (-100), a refused write says why.
int32_t BatchStatus(int32_t r) {
  // Any non-negative result is a count or success and passes through unchanged.
  if (r >= 0) return r;
  switch (-r) {
    // A cancel is reported as the engine error, not as a refused write.
    case errCanceled:
      return stsEngineError;
    case errNotUnique:
      return stsNotUnique;
    case errRecordLocked:
      return stsTableNotAccessible;
    case errPermissionDenied:
    case errNoWritePermission:
      return stsTableReadOnly;
    default:
      return stsCannotWriteRecord;
  }
}

// A VidoraPL text (leading "@") is refused with 187 and -19; this engine compiles VidoraSQL.
bool RefuseVidoraPL(TApiSession& s, std::u16string_view text) {
  // The reason is written into the session's last error, and the caller then answers
  // stsWrongContext.
  if (!VdbIsVidoraPLText(text)) return false;
  s.Session.LastError().SetLastError(
      errNotSupported, TVdbFmtArgs{u"the VidoraPL text \"" + std::u16string(text) + u"\" (VidoraSQL texts only)"});
  return true;
}

}  // namespace

VDBAPI int32_t VdbTableDeleteMarkedRecs(int16_t TableHdl, TVdbProgressProc Prog, bool DoTrans) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> int32_t {
    // The table's session is looked up again because the run goes through its catalogue.
    TApiSession* s = TApiRegistry::Instance().FindSession(t.SessHdl);
    if (s == nullptr) return stsInvalidTableHandle;
    TVdbBookmarkList marks;
    marks.CopyFrom(c.Marks());
    bool rolledBack = false;
    const int32_t r = VdbRunInTransaction(s->Session.Catalog(), DoTrans, stsTransactionFailed, rolledBack,
                                          [&] { return c.DeleteMarkedRecords(ProgressOf(Prog)); });
    // The records are back, and so is the selection that named them.
    if (rolledBack) c.SetMarks(marks);
    // stsTransactionFailed is kept as it is, and a non-negative count passes through. A cancel
    // becomes stsEngineError, and any other failure becomes stsCannotDeleteRecord.
    if (r == stsTransactionFailed) return r;
    if (r >= 0) return r;
    return -r == errCanceled ? stsEngineError : stsCannotDeleteRecord;
  });
}

// ---- batch operations, links, export

VDBAPI int32_t VdbTableReplace(int16_t TableHdl, const VdbChar* Selection, const VdbChar* Replacement,
                               TVdbProgressProc Prog, bool DoTrans) {
  constexpr int kSqlSyntax = 1;
  return CallTable<int32_t>(
      TableHdl,
      [&](TApiTable& t, TVdbCursor& c) -> int32_t {
        TApiRegistry& registry = TApiRegistry::Instance();
        TApiSession* s = registry.FindSession(t.SessHdl);
        if (s == nullptr) return stsInvalidTableHandle;
        const std::u16string_view selectionText = ViewFromCaller(Selection);
        const std::u16string_view replacementText = ViewFromCaller(Replacement);
        // Both texts are checked before any compiling, and the selection is checked first, so the
        // recorded error names that text when both are refused.
        if (RefuseVidoraPL(*s, selectionText) || RefuseVidoraPL(*s, replacementText)) return stsWrongContext;
        // Both texts are compiled before anything changes (errors leave through the guard: -44).
        std::unique_ptr<IVdbAccessorFilter> selection;
        // A selection that is empty or only whitespace compiles to nothing, and Replace gets a
        // null selection.
        if (selectionText.find_first_not_of(u" \t\r\n") != std::u16string_view::npos) {
          selection = c.CompileCondition(selectionText, kSqlSyntax, 0);
        }
        std::unique_ptr<IVdbReplacement> replacement =
            VdbSqlReplacementCompiler().CompileReplacement(RelationOf(c), replacementText, 0);
        // As in VdbTableEdit, only a timeout above 0 gives Replace a wait object.
        const std::int32_t timeout = s->Session.Settings().LockingTimeout;
        const TvuServices services = registry.Services();
        const TVdbEditWait wait{services.Clock, services.Sleeper, timeout};
        bool rolledBack = false;
        const int32_t r = VdbRunInTransaction(s->Session.Catalog(), DoTrans, stsTransactionFailed, rolledBack, [&] {
          return c.Replace(selection.get(), *replacement, ProgressOf(Prog), timeout > 0 ? &wait : nullptr);
        });
        // stsTransactionFailed is returned before BatchStatus, which would otherwise take it for a
        // negated engine code and map it again.
        if (r == stsTransactionFailed) return r;
        return BatchStatus(r);
      },
      kConditionFailure);
}

// The replacement is compiled only to check it, and the result is thrown away. Compile errors
// leave through kConditionFailure.
VDBAPI TVdbResult VdbTableCheckReplacement(int16_t TableHdl, const VdbChar* Replacement) {
  return CallTable<TVdbResult>(
      TableHdl,
      [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
        TApiSession* s = TApiRegistry::Instance().FindSession(t.SessHdl);
        if (s == nullptr) return stsInvalidTableHandle;
        if (RefuseVidoraPL(*s, ViewFromCaller(Replacement))) return stsWrongContext;
        static_cast<void>(VdbSqlReplacementCompiler().CompileReplacement(RelationOf(c), ViewFromCaller(Replacement), 0));
        return 0;
      },
      kConditionFailure);
}

VDBAPI TVdbResult VdbTableAppendLinked(int16_t TableHdl) {
  return NotSupported(TableHdl, u"master/detail links (VdbTableAppendLinked)");
}

VDBAPI TVdbResult VdbTableLink(int16_t TableHdl, int16_t, const VdbChar*, const VdbChar*) {
  return NotSupported(TableHdl, u"master/detail links (VdbTableLink)");
}

VDBAPI int32_t VdbTableExportToVdb(int16_t TableHdl, const VdbChar* PathName, const VdbChar* TargetColumns,
                                   const VdbChar* Condition, TVdbProgressProc ProgFun) {
  constexpr TVdbApiFailure kExportFailure{stsExportFailed, stsInternalError, nullptr};
  return CallTable<int32_t>(
      TableHdl,
      [&](TApiTable& t, TVdbCursor& c) -> int32_t {
        TApiSession* s = TApiRegistry::Instance().FindSession(t.SessHdl);
        // A closed session is refused as well, because the export runs through the catalogue.
        if (s == nullptr || !s->Session.GetIsOpen()) return stsInvalidTableHandle;
        TVdbRelation& relation = RelationOf(c);
        std::unique_ptr<IVdbAccessorFilter> filter;
        const std::u16string_view condition = ViewFromCaller(Condition);
        // Compile errors are caught here rather than left to the guard. The error goes into the
        // session's last error and the call answers stsInvalidSearchCondition. An empty or
        // whitespace condition exports without a filter.
        if (condition.find_first_not_of(u" \t\r\n") != std::u16string_view::npos) {
          constexpr int kSqlSyntax = 1;
          try {
            filter = VdbSqlCompiler().CompileFilter(relation, condition, kSqlSyntax, 0);
          } catch (const EVdbEngine& e) {
            s->Session.LastError().SetLastError(e);
            return stsInvalidSearchCondition;
          }
        }
        const std::int32_t r = s->Session.Catalog().ExportRelation(
            c.RltnIdx(), ViewFromCaller(PathName), VdbSplitColumnList(ViewFromCaller(TargetColumns)), std::move(filter),
            ProgressOf(ProgFun));
        // A non-negative result from ExportRelation passes through, and any failure answers
        // stsExportFailed.
        return r < 0 ? stsExportFailed : r;
      },
      kExportFailure);
}

}  // extern "C"
