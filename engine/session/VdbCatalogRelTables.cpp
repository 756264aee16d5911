// The catalog's side of link and relation columns: creating, opening, closing and deleting
// the relation tables of relation columns, and finding the table a link column links to.
#include <algorithm>

#include "base/VdbErrorCodes.h"
#include "session/VdbCatalog.h"
#include "session/VdbRelTables.h"
#include "tables/VdbTableNames.h"
#include "types/VdbCommon.h"

namespace vdb {

namespace {

// Any negative status ends the current guarded call by throwing the internal unwind exception;
// zero and positive values, such as slot numbers, pass through untouched.
void Check(std::int32_t status) {
  if (status < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
}

// Only spaces are taken off, not tabs or other white space: "  Orders " becomes "Orders", and a
// name of spaces only becomes empty.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && s.front() == u' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == u' ') s.remove_suffix(1);
  return s;
}

// Field numbers are 1-based, so field 1 is column definition 0. A number out of range raises
// errDataFieldNotFound naming the table. A column that is not a link-style column of type relation
// raises errTypeMismatch naming the column. The reference is writable so that callers can store
// the slot of the relation table in it.
TVdbAdlColumnDef& RelationColumn(TVdbRelation& table, int fieldNo) {
  const TVdbColumnDefs& cols = table.ColumnDefs();
  if (fieldNo < 1 || fieldNo > cols.GetCount()) RaiseEngineError(errDataFieldNotFound, {table.GetName()});
  auto* col = dynamic_cast<TVdbAdlColumnDef*>(&cols.GetColumnDef(fieldNo - 1));
  if (col == nullptr || col->ColumnType() != vctRelation) {
    RaiseEngineError(errTypeMismatch, {cols.GetColumnDef(fieldNo - 1).Name()});
  }
  return *col;
}

// The description of a new table that gives the relation tables of `table` their level,
// collation, encryption and key.
TVdbNewTable BaseOf(const TVdbBaseTable& table) {
  // Columns stay empty; the caller fills them in, as CreateRelTable does with its single relation
  // column.
  TVdbNewTable base;
  base.Path = table.FileName();
  base.Level = table.GetLevel();
  base.Capacity = table.GetCapacity();
  base.CollationName = table.CollationName();
  base.EncryptionMethod = table.EncryptionMethod();
  base.Key = table.Key();
  return base;
}

// Only the name and the linked table are carried over; the type is always set to relation.
TVdbNewColumn NewColumnOf(const TVdbAdlColumnDef& col) {
  TVdbNewColumn c;
  c.Name = col.Name();
  c.ColumnType = vctRelation;
  c.LinkedTable = col.LinkedTable();
  return c;
}

}  // namespace

// The slot must hold a relation table, and some other open table must have a relation column that
// remembers this slot. That column's relation table file must also equal this table's file name,
// compared without letter case. The second test matters because a remembered slot may meanwhile
// hold another table.
bool TVdbCatalog::IsUsedByRelationColumn(TVdbRltnIdx rltnIdx) const {
  if (!IsValidRltnIdx(rltnIdx)) return false;
  const TVdbBaseTable* rel = FSlots[static_cast<std::size_t>(rltnIdx)].Table.get();
  if (rel == nullptr || !rel->IsRelFile()) return false;
  for (TVdbRltnIdx i = 1; i <= FLastUsedRltnIdx; ++i) {
    const TVdbBaseTable* t = FSlots[static_cast<std::size_t>(i)].Table.get();
    if (t == nullptr || i == rltnIdx) continue;
    const TVdbColumnDefs& cols = t->ColumnDefs();
    for (int c = 0; c < cols.GetCount(); ++c) {
      const auto* col = dynamic_cast<const TVdbAdlColumnDef*>(&cols.GetColumnDef(c));
      if (col == nullptr || col->ColumnType() != vctRelation || col->RelatedRltnIdx != rltnIdx) continue;
      if (VdbSameTextNoCase(t->FileNames().RelationTableFile(col->Name()), rel->FileName())) return true;
    }
  }
  return false;
}

// Each relation column gets its table from VdbRelTableDefinition, and other columns are skipped.
// An existing file is accepted only when it belongs to the owner named here. A table opened just
// for that test is closed before any error is raised, so no slot stays taken.
std::int16_t TVdbCatalog::CreateRelTables(const TVdbNewTable& table) {
  return Guard([&] {
    if (!IsOpen()) RaiseEngineError(errFileNotFoundOrDenied, {FLocation});
    const std::u16string owner = VdbCalcStdTableName(VdbDataFileNameFor(table.Path, table.Level));
    for (const TVdbNewColumn& column : table.Columns) {
      if (column.ColumnType != vctRelation) continue;
      const TVdbNewTable rel = VdbRelTableDefinition(table, column);
      const std::u16string file = VdbDataFileNameFor(rel.Path, rel.Level);
      if (FDataFs->FileExists(file)) {
        // A table that already has it keeps it; a file of another table is never shared.
        TVdbRltnIdx idx = FindRltnIdx(file);
        const bool opened = idx == 0;
        if (opened) {
          // Rights 0 open the file only to read whose table it is. Any failure, a wrong key
          // included, is reported as an invalid relation table.
          const std::int16_t r = OpenTable(file, rel.Key, 0, true, true);
          if (r < 0) RaiseEngineError(errInvalidRelationTable, {file});
          idx = r;
        }
        const bool ours = VdbIsRelTableOf(*FSlots[static_cast<std::size_t>(idx)].Table, owner);
        if (opened) Check(CloseRelation(idx));
        if (!ours) RaiseEngineError(errInvalidRelationTable, {file});
        continue;
      }
      TVdbBaseTable created(*FEnv);
      Check(created.NewTable(rel));
    }
  });
}

// This needs a record id column in the owner. The description built from the owner holds only this
// one column, and CreateRelTables does the work, so a relation table the owner already has is kept
// rather than refused.
std::int16_t TVdbCatalog::CreateRelTable(TVdbRltnIdx rltnIdx, int fieldNo) {
  return Guard([&] {
    TVdbBaseTable* table = IsValidRltnIdx(rltnIdx) ? FSlots[static_cast<std::size_t>(rltnIdx)].Table.get() : nullptr;
    if (table == nullptr) RaiseEngineError(errIndexNotFound, {VdbUtf8ToUtf16(std::to_string(rltnIdx))});
    const TVdbAdlColumnDef& col = RelationColumn(*table, fieldNo);
    if (!table->HasRecordId()) RaiseEngineError(errNoRecordIdColumn, {table->GetName()});
    TVdbNewTable base = BaseOf(*table);
    base.Columns = {NewColumnOf(col)};
    Check(CreateRelTables(base));
  });
}

// The slot is looked up in three steps: the one remembered in the column, then the table if it is
// already open under its file name, and last the file opened here. Whichever step finds it, the
// result is checked to belong to the owner and is then remembered in the column.
TVdbRltnIdx TVdbCatalog::RelTableSlot(TVdbRltnIdx rltnIdx, int fieldNo) {
  TVdbBaseTable* table = IsValidRltnIdx(rltnIdx) ? FSlots[static_cast<std::size_t>(rltnIdx)].Table.get() : nullptr;
  if (table == nullptr) RaiseEngineError(errIndexNotFound, {VdbUtf8ToUtf16(std::to_string(rltnIdx))});
  TVdbAdlColumnDef& col = RelationColumn(*table, fieldNo);
  const std::u16string file = table->FileNames().RelationTableFile(col.Name());
  // The slot remembered is used only while it still holds that table.
  if (IsValidRltnIdx(static_cast<TVdbRltnIdx>(col.RelatedRltnIdx))) {
    const TVdbBaseTable* known = FSlots[col.RelatedRltnIdx].Table.get();
    if (known != nullptr && VdbSameTextNoCase(known->FileName(), file)) return static_cast<TVdbRltnIdx>(col.RelatedRltnIdx);
  }
  TVdbRltnIdx idx = FindRltnIdx(file);
  bool opened = false;
  if (idx == 0) {
    if (!FDataFs->FileExists(file)) RaiseEngineError(errRelationTableOpen, {col.Name()});
    // The relation table is opened with the owner's key and rights, so it can be written whenever
    // the owner can.
    const std::int16_t r = OpenTable(file, table->Key(), table->GetRights(), false, true);
    if (r < 0) RaiseEngineError(errRelationTableOpen, {col.Name()});
    idx = r;
    opened = true;
  }
  // On a mismatch, only a table opened by this call is closed again; one opened before stays open.
  if (!VdbIsRelTableOf(*FSlots[static_cast<std::size_t>(idx)].Table, table->GetName())) {
    if (opened) static_cast<void>(CloseRelation(idx));
    RaiseEngineError(errInvalidRelationTable, {file});
  }
  col.RelatedRltnIdx = static_cast<std::uint16_t>(idx);
  return idx;
}

// Columns are handled in their order, and the first failure raises and stops. Relation tables
// opened for earlier columns stay open.
std::int16_t TVdbCatalog::OpenRelTables(TVdbRltnIdx rltnIdx) {
  return Guard([&] {
    TVdbBaseTable* table = IsValidRltnIdx(rltnIdx) ? FSlots[static_cast<std::size_t>(rltnIdx)].Table.get() : nullptr;
    if (table == nullptr) RaiseEngineError(errIndexNotFound, {VdbUtf8ToUtf16(std::to_string(rltnIdx))});
    const TVdbColumnDefs& cols = table->ColumnDefs();
    for (int c = 0; c < cols.GetCount(); ++c) {
      if (cols.GetColumnDef(c).ColumnType() == vctRelation) RelTableSlot(rltnIdx, c + 1);
    }
  });
}

// A link of "@" or of the table's own name points back at the same slot. Otherwise a bare name
// lies beside the table: for a table at "/db/Orders.vdbt", the link "Customers" becomes
// "/db/Customers". An open table is looked for by that path first, then by the name as given.
TVdbRltnIdx TVdbCatalog::LinkedTableSlot(TVdbRltnIdx rltnIdx, int fieldNo) {
  TVdbBaseTable* table = IsValidRltnIdx(rltnIdx) ? FSlots[static_cast<std::size_t>(rltnIdx)].Table.get() : nullptr;
  if (table == nullptr) RaiseEngineError(errIndexNotFound, {VdbUtf8ToUtf16(std::to_string(rltnIdx))});
  const TVdbColumnDefs& cols = table->ColumnDefs();
  if (fieldNo < 1 || fieldNo > cols.GetCount()) RaiseEngineError(errDataFieldNotFound, {table->GetName()});
  const auto* col = dynamic_cast<const TVdbAdlColumnDef*>(&cols.GetColumnDef(fieldNo - 1));
  if (col == nullptr) RaiseEngineError(errTypeMismatch, {cols.GetColumnDef(fieldNo - 1).Name()});
  const std::u16string_view name = Trim(col->LinkedTable());
  if (name.empty()) RaiseEngineError(errLinkTableNotFound, {});
  if (name == u"@" || IsTableNameEqual(name, table->GetName())) return rltnIdx;
  // The linked table lies beside the table unless its name gives a directory.
  const std::u16string path =
      VdbExtractDir(name).empty() ? std::u16string(VdbExtractDir(table->FileName())) + std::u16string(name)
                                  : std::u16string(name);
  TVdbRltnIdx idx = FindRltnIdx(path);
  if (idx == 0) idx = FindRltnIdx(name);
  if (idx > 0) return idx;
  if (!ExistsTable(path)) RaiseEngineError(errLinkTableNotFound, {});
  // The owner's rights are used without the exclusive bit, so a linked table is never opened
  // exclusively for this session here.
  const std::uint16_t rights = table->GetRights() & static_cast<std::uint16_t>(~kVdbRightExclusive);
  const std::int16_t r = OpenTable(path, u"", rights);
  if (r < 0) RaiseEngineError(errLinkTableNotFound, {});
  return r;
}

std::int16_t TVdbCatalog::CloseRelationWithRelTables(TVdbRltnIdx rltnIdx) {
  // The relation tables are gathered before the owner closes, while its column definitions can
  // still be read.
  std::vector<std::pair<TVdbRltnIdx, std::u16string>> relTables;
  if (const TVdbBaseTable* table = IsValidRltnIdx(rltnIdx) ? FSlots[static_cast<std::size_t>(rltnIdx)].Table.get() : nullptr) {
    const TVdbColumnDefs& cols = table->ColumnDefs();
    for (int c = 0; c < cols.GetCount(); ++c) {
      const auto* col = dynamic_cast<const TVdbAdlColumnDef*>(&cols.GetColumnDef(c));
      if (col == nullptr || col->ColumnType() != vctRelation) continue;
      const std::u16string file = table->FileNames().RelationTableFile(col->Name());
      if (const TVdbRltnIdx rel = FindRltnIdx(file); rel > 0) relTables.emplace_back(rel, file);
    }
  }
  const std::int16_t r = TryCloseRelation(rltnIdx);
  if (r < 0) return r;
  for (const auto& [rel, file] : relTables) {
    // After the owner is gone, a relation table is closed only if its slot still holds that file
    // and nothing else uses it. The first failing close is returned at once.
    const TVdbBaseTable* t = FSlots[static_cast<std::size_t>(rel)].Table.get();
    if (t == nullptr || !VdbSameTextNoCase(t->FileName(), file) || IsInUse(rel)) continue;
    if (const std::int16_t closed = CloseRelation(rel); closed < 0) return closed;
  }
  return 0;
}

// Only file names are listed, whether or not the files exist. rfmKeepAll and an empty or invalid
// slot give an empty list. rfmKeepListed leaves out the columns named in `keep`, and any other
// mode lists every relation column.
std::vector<std::u16string> TVdbCatalog::RelTableFilesToDelete(TVdbRltnIdx rltnIdx, TVdbRelFieldsMode mode,
                                                               const std::vector<std::u16string>& keep) const {
  std::vector<std::u16string> files;
  const TVdbBaseTable* table = IsValidRltnIdx(rltnIdx) ? FSlots[static_cast<std::size_t>(rltnIdx)].Table.get() : nullptr;
  if (table == nullptr || mode == rfmKeepAll) return files;
  const TVdbColumnDefs& cols = table->ColumnDefs();
  for (int c = 0; c < cols.GetCount(); ++c) {
    const TVdbColumnDef& col = cols.GetColumnDef(c);
    if (col.ColumnType() != vctRelation) continue;
    if (mode == rfmKeepListed &&
        std::any_of(keep.begin(), keep.end(), [&](const std::u16string& k) { return VdbSameName(k, col.Name()); })) {
      continue;
    }
    files.push_back(table->FileNames().RelationTableFile(col.Name()));
  }
  return files;
}

// A missing file, or one that belongs to another table, gives 0 and nothing is deleted. Deleting
// with rfmKeepAll keeps the delete from going on to further relation tables.
std::int16_t TVdbCatalog::DeleteOwnRelTable(const std::u16string& file, std::u16string_view ownerStdName,
                                            std::u16string_view key) {
  if (!FDataFs->FileExists(file)) return 0;
  TVdbRltnIdx idx = FindRltnIdx(file);
  const bool opened = idx == 0;
  if (opened) {
    const std::int16_t r = OpenTable(file, key, 0, true, true);
    if (r < 0) return r;
    idx = r;
  }
  const bool ours = VdbIsRelTableOf(*FSlots[static_cast<std::size_t>(idx)].Table, ownerStdName);
  if (opened) {
    if (const std::int16_t r = CloseRelation(idx); r < 0) return r;
  }
  if (!ours) return 0;
  return DeleteTable(file, key, false, rfmKeepAll);
}

}  // namespace vdb
