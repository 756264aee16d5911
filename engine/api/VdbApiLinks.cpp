// Exported functions of link and relation columns: the description of a linked record,
// resolving a text to a linked record, the relation tables and their entries.
//
// Conventions of these functions (beside those of vdbapi.h):
// - VdbTableGetLinkInfo1: for a link column `RecordNo` is the link value (the record id of
//   the linked record) and the description is that record's; for a relation column it is the
//   record id of the table's own record and the text lists the descriptions of its entries
//   (see session/VdbRelTables.h), or, negated, the record id of one linked record whose
//   description is wanted. The result is the length of the full text; -10 when the column is
//   no link or relation column or the linked record cannot be described.
// - VdbTableFindLinkedRecordId: the record id, -11 when no record matches; *MatchKind is
//   0 none, 1 several records match, 2 one record's description starts with the text, 3 one
//   record's description equals it (or the text is "(" id ")").
// - VdbTableChangeRelEntry: adds or removes the entry RecordId (a record id of the linked
//   table) of the current record; RecordId 0 with Add false removes every entry. While the
//   cursor edits or appends a record the change waits for the confirm (and a cancel drops
//   it), so a record and its entries are written together.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include "api/VdbApiHandles.h"
#include "base/VdbErrorCodes.h"
#include "session/VdbRelTables.h"
#include "tables/VdbBaseTable.h"

using namespace vdb;
using namespace vdb::api;

namespace {

TVdbCatalog& CatalogOf(const TApiTable& t) {
  TApiSession* s = TApiRegistry::Instance().FindSession(t.SessHdl);
  if (s == nullptr || !s->Session.GetIsOpen()) RaiseEngineError(errFileNotFoundOrDenied, {u""});
  return s->Session.Catalog();
}

// The link or relation column `fieldNo` of the cursor's stored table, null when there is none.
const TVdbAdlColumnDef* LinkColumnOf(TVdbCursor& c, std::int32_t fieldNo) {
  const TVdbColumnDefs& cols = c.Accessor().Relation().ColumnDefs();
  if (fieldNo < 1 || fieldNo > cols.GetCount()) return nullptr;
  return dynamic_cast<const TVdbAdlColumnDef*>(&cols.GetColumnDef(fieldNo - 1));
}

TVdbBaseTable& StoredTableAt(TVdbCatalog& catalog, TVdbRltnIdx idx) {
  auto* table = dynamic_cast<TVdbBaseTable*>(catalog.GetRelation(idx));
  if (table == nullptr) RaiseEngineError(errLinkTableNotFound, {});
  return *table;
}

// The cursor's relation must be the stored table of its catalog slot.
TVdbBaseTable& CursorTable(TVdbCatalog& catalog, TVdbCursor& c) {
  auto* table = dynamic_cast<TVdbBaseTable*>(&c.Accessor().Relation());
  if (table == nullptr || catalog.GetRelation(c.RltnIdx()) != table) {
    RaiseEngineError(errNotSupported, {u"link and relation columns of relation \"" +
                                       c.Accessor().Relation().GetName() + u"\""});
  }
  return *table;
}

std::u16string LinkText(TVdbBaseTable& linked, std::int32_t recordId) {
  std::u16string text;
  if (!VdbLinkDescription(linked, recordId, text)) text = u"(" + VdbUtf8ToUtf16(std::to_string(recordId)) + u")";
  return text;
}

void ApplyRelChange(TVdbCatalog& catalog, TVdbCursor& c, const TApiTable::TRelChange& change, std::int32_t ownerId) {
  TVdbRelation* rel = catalog.GetRelation(catalog.RelTableSlot(c.RltnIdx(), change.FieldNo));
  if (change.RecordId == 0 && !change.Add) {
    VdbRemoveRelEntries(*rel, ownerId);
  } else {
    VdbChangeRelEntry(*rel, ownerId, change.RecordId, change.Add);
  }
}

}  // namespace

namespace vdb::api {

std::int32_t RecordIdBeforeWrite(TVdbCursor& c) {
  auto* table = dynamic_cast<TVdbBaseTable*>(&c.Accessor().Relation());
  if (table == nullptr || !table->HasRecordId()) return 0;
  std::int32_t id = 0;
  if (table->GetRecordId(c.Accessor().RecordPtrExc(), id) < 0) return 0;
  return id;
}

TVdbResult PostWithRelChanges(TApiTable& t, TVdbCursor& c, const std::function<TVdbResult()>& post) {
  const std::int32_t ownerId = t.PendingRelChanges.empty() ? 0 : RecordIdBeforeWrite(c);
  if (ownerId <= 0) {
    const TVdbResult posted = post();
    if (posted == 0) t.PendingRelChanges.clear();
    return posted;
  }
  // The record and its entries are one transaction (the session's when one runs): a failure
  // of either leaves both as they were, and the record stays being edited or appended.
  TVdbCatalog& catalog = CatalogOf(t);
  const bool own = !catalog.InTransaction();
  if (own) CheckStatus(catalog.BeginTransaction());
  TVdbLastError& lastError = TApiRegistry::Instance().FindSession(t.SessHdl)->Session.LastError();
  auto rollBack = [&] {
    if (!own) return;
    // The failure is what the caller is told, not what the rollback may add.
    const std::optional<EVdbEngine> cause = lastError.CreateLastErrorExc();
    static_cast<void>(catalog.EndTransaction(false));
    if (cause) lastError.SetLastError(*cause);
  };
  TVdbResult posted = 0;
  try {
    for (const TApiTable::TRelChange& change : t.PendingRelChanges) ApplyRelChange(catalog, c, change, ownerId);
    posted = post();
  } catch (...) {
    rollBack();
    throw;
  }
  if (posted != 0) {
    rollBack();
    return posted;
  }
  if (own) CheckStatus(catalog.EndTransaction(true));
  t.PendingRelChanges.clear();
  return 0;
}

bool HasRelationColumns(TVdbCursor& c) {
  const TVdbColumnDefs& cols = c.Accessor().Relation().ColumnDefs();
  for (int i = 0; i < cols.GetCount(); ++i) {
    if (cols.GetColumnDef(i).ColumnType() == vctRelation) return true;
  }
  return false;
}

void RequireRelTables(TApiTable& t, TVdbCursor& c) {
  const TVdbColumnDefs& cols = c.Accessor().Relation().ColumnDefs();
  for (int i = 0; i < cols.GetCount(); ++i) {
    if (cols.GetColumnDef(i).ColumnType() == vctRelation) CatalogOf(t).RelTableSlot(c.RltnIdx(), i + 1);
  }
}

void RemoveRelEntriesOf(TApiTable& t, TVdbCursor& c, std::int32_t ownerId) {
  if (ownerId <= 0) return;
  const TVdbColumnDefs& cols = c.Accessor().Relation().ColumnDefs();
  TVdbCatalog* catalog = nullptr;
  for (int i = 0; i < cols.GetCount(); ++i) {
    if (cols.GetColumnDef(i).ColumnType() != vctRelation) continue;
    if (catalog == nullptr) catalog = &CatalogOf(t);
    ApplyRelChange(*catalog, c, {static_cast<std::int16_t>(i + 1), 0, false}, ownerId);
  }
}

}  // namespace vdb::api

extern "C" {

VDBAPI TVdbResult VdbTableGetLinkInfo1(int16_t TableHdl, int16_t FieldNo, int32_t RecordNo, VdbChar* Description,
                                       int32_t MaxLen) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    const TVdbAdlColumnDef* col = LinkColumnOf(c, FieldNo);
    if (col == nullptr) return stsUnknownColumn;
    TVdbCatalog& catalog = CatalogOf(t);
    CursorTable(catalog, c);
    std::u16string text;
    if (col->ColumnType() == vctLink || RecordNo < 0) {
      TVdbBaseTable& linked = StoredTableAt(catalog, catalog.LinkedTableSlot(c.RltnIdx(), FieldNo));
      if (!VdbLinkDescription(linked, RecordNo < 0 ? (RecordNo == INT32_MIN ? 0 : -RecordNo) : RecordNo, text)) return stsUnknownColumn;
    } else {
      TVdbRelation* rel = catalog.GetRelation(catalog.RelTableSlot(c.RltnIdx(), FieldNo));
      const std::vector<std::int32_t> ids = VdbReadRelEntries(*rel, RecordNo);
      if (!ids.empty()) {
        TVdbBaseTable& linked = StoredTableAt(catalog, catalog.LinkedTableSlot(c.RltnIdx(), FieldNo));
        for (const std::int32_t id : ids) {
          if (!text.empty()) text += kVdbRelEntrySeparator;
          text += LinkText(linked, id);
        }
      }
    }
    CopyToCallerBuffer(text, Description, MaxLen);
    return static_cast<TVdbResult>(std::min<std::size_t>(text.size(), 32767));
  });
}

VDBAPI int32_t VdbTableFindLinkedRecordId(int16_t TableHdl, int16_t FieldNo, const VdbChar* Text,
                                          int32_t* MatchKind) {
  return CallTable<int32_t>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> int32_t {
    if (MatchKind != nullptr) *MatchKind = lmNone;
    const TVdbAdlColumnDef* col = LinkColumnOf(c, FieldNo);
    if (col == nullptr) {
      return FieldNo >= 1 && FieldNo <= c.Accessor().Relation().ColumnDefs().GetCount() ? stsWrongColumnType
                                                                                          : stsUnknownColumn;
    }
    TVdbCatalog& catalog = CatalogOf(t);
    CursorTable(catalog, c);
    TVdbBaseTable& linked = StoredTableAt(catalog, catalog.LinkedTableSlot(c.RltnIdx(), FieldNo));
    TVdbLinkMatch match = lmNone;
    const std::int32_t id = VdbFindLinkedRecordId(linked, ViewFromCaller(Text), match);
    if (MatchKind != nullptr) *MatchKind = match;
    return id > 0 ? id : stsNoRecord;
  });
}

VDBAPI TVdbResult VdbTableCreateRelTable(int16_t TableHdl, int16_t FieldNo) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    const TVdbAdlColumnDef* col = LinkColumnOf(c, FieldNo);
    if (col == nullptr) return stsUnknownColumn;
    if (col->ColumnType() != vctRelation) return stsWrongColumnType;
    TVdbCatalog& catalog = CatalogOf(t);
    CursorTable(catalog, c);
    return catalog.CreateRelTable(c.RltnIdx(), FieldNo) < 0 ? stsEngineError : 0;
  });
}

VDBAPI TVdbResult VdbTableChangeRelEntry(int16_t TableHdl, int16_t FieldNo, int32_t RecordId, bool Add) {
  return CallTable<TVdbResult>(TableHdl, [&](TApiTable& t, TVdbCursor& c) -> TVdbResult {
    const TVdbAdlColumnDef* col = LinkColumnOf(c, FieldNo);
    if (col == nullptr) return stsUnknownColumn;
    if (col->ColumnType() != vctRelation) return stsWrongColumnType;
    TVdbCatalog& catalog = CatalogOf(t);
    TVdbBaseTable& table = CursorTable(catalog, c);
    if (!table.HasRecordId()) return stsNoRecordIdColumn;
    if (RecordId < 0 || (RecordId == 0 && Add)) return stsNoRecord;
    if (Add) {
      // Only a record that exists can be an entry.
      TVdbBaseTable& linked = StoredTableAt(catalog, catalog.LinkedTableSlot(c.RltnIdx(), FieldNo));
      if (linked.FindRecordId(RecordId) <= 0) return stsNoRecord;
    }
    // The relation table must be there before a change is accepted, also a pending one.
    catalog.RelTableSlot(c.RltnIdx(), FieldNo);
    const TApiTable::TRelChange change{FieldNo, RecordId, Add};
    TVdbAccessor& a = c.Accessor();
    if (a.EditState() != esBrowse) {
      t.PendingRelChanges.push_back(change);
      return 0;
    }
    if (a.RecordNo() <= 0) return stsNoRecord;
    std::int32_t ownerId = 0;
    CheckStatus(table.GetRecordId(a.RecordPtrExc(), ownerId));
    if (ownerId <= 0) return stsNoRecord;
    ApplyRelChange(catalog, c, change, ownerId);
    return 0;
  });
}

VDBAPI TVdbResult VdbRltnGetRelationTableName(int16_t RltnHdl, const VdbChar* FieldName, VdbChar* TableName,
                                              int32_t MaxLen) {
  return CallRelation<TVdbResult>(RltnHdl, [&](TApiSession&, TVdbRelation& r, TVdbRltnIdx) -> TVdbResult {
    auto* table = dynamic_cast<TVdbBaseTable*>(&r);
    if (table == nullptr) return stsUnknownColumn;
    const TVdbColumnDefs& cols = table->ColumnDefs();
    const int index = cols.Find(ViewFromCaller(FieldName));
    if (index < 0) return stsUnknownColumn;
    if (cols.GetColumnDef(index).ColumnType() != vctRelation) return stsWrongColumnType;
    const std::u16string file = table->FileNames().RelationTableFile(cols.GetColumnDef(index).Name());
    CopyToCallerBuffer(VdbCalcStdTableName(file), TableName, MaxLen);
    return 0;
  });
}

}  // extern "C"
