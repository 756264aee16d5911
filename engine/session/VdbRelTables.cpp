/*
 * Maintains relation tables and resolves links given as text. A relation table has exactly two
 * link columns, owner and linked record id, and one row per pair; each link column has its own
 * link index. Reads and changes of one owner's entries walk an accessor limited to that owner's
 * range in the first link index. Record descriptions are built from the key of the id index, or
 * from the record id as "(id)", and VdbFindLinkedRecordId maps text back to a record id by way of
 * those descriptions.
 */
#include "session/VdbRelTables.h"

#include <algorithm>

#include "base/VdbErrorCodes.h"
#include "base/vuLittleEndian.h"
#include "session/VdbAccessor.h"
#include "tables/VdbTableNames.h"
#include "types/VdbCommon.h"
#include "types/vuFormats.h"

namespace vdb {

namespace {

// Turns a negative status into an exception; zero and positive values pass.
void Check(std::int32_t status) {
  if (status < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
}

// Trims only spaces and tabs, not other white space.
std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return s;
}

std::u16string IdText(std::int32_t id) { return VdbUtf8ToUtf16(std::to_string(id)); }

// The record id in "(" id ")", 0 when `text` has another form.
std::int32_t BracedId(std::u16string_view text) {
  // "(123)" gives 123. "()", signs, spaces and anything but digits give 0, and so does "(0)",
  // which callers treat as no id.
  if (text.size() < 3 || text.front() != u'(' || text.back() != u')') return 0;
  std::int64_t id = 0;
  for (char16_t c : text.substr(1, text.size() - 2)) {
    if (c < u'0' || c > u'9') return 0;
    id = id * 10 + (c - u'0');
    // Checked after every digit, so more digits than fit in a positive 32-bit value give 0 instead
    // of overflowing.
    if (id > 0x7FFFFFFF) return 0;
  }
  return static_cast<std::int32_t>(id);
}

// The link index over column `n` (1-based among the link columns) of a relation table.
TVdbIndexNo LinkIndexOf(TVdbRelation& rel, int n) {
  // n is 1 for the owner column and 2 for the link column. A missing index marks the table as not
  // a valid relation table.
  const std::int16_t no = rel.GetIndexNo(VdbLinkIndexName(rel.GetLevel(), rel.GetName(), n));
  if (no < 0) RaiseEngineError(errInvalidRelationTable, {rel.GetName()});
  rel.CheckIndexOpen(no);
  return no;
}

// A link is stored as 4 little-endian bytes at the column's position.
std::int32_t GetLink(std::span<const std::uint8_t> record, const TVdbColumnDef& col) {
  return static_cast<std::int32_t>(vuGetU32(record.data() + col.Position()));
}

void PutLink(std::span<std::uint8_t> record, const TVdbColumnDef& col, std::int32_t id) {
  vuPutU32(record.data() + col.Position(), static_cast<std::uint32_t>(id));
}

// An accessor over the entries of record `ownerId` in the owner's link index.
void RangeOfOwner(TVdbRelation& rel, TVdbAccessor& walker, std::int32_t ownerId) {
  // The probe record is zeroed except for the owner id. The lower and upper bounds built from it
  // with the extreme record numbers span every entry of that owner, whatever its record number.
  const TVdbIndexNo indexNo = LinkIndexOf(rel, 1);
  std::vector<std::uint8_t> record(static_cast<std::size_t>(rel.GetRecordSize()));
  PutLink(record, rel.ColumnDefs().GetColumnDef(0), ownerId);
  std::vector<std::uint8_t> lower, upper;
  rel.CalcIndexInfo(record, indexNo, kVdbLowerBoundRecNo, lower);
  rel.CalcIndexInfo(record, indexNo, kVdbUpperBoundRecNo, upper);
  Check(walker.SetRange(indexNo, std::span<const std::uint8_t>(lower), std::span<const std::uint8_t>(upper)));
}

void RequireRelTable(const TVdbRelation& rel) {
  const TVdbColumnDefs& cols = rel.ColumnDefs();
  // Only the shape is checked here: two link columns. VdbIsRelTableOf also checks the column names
  // and the owner table.
  if (cols.GetCount() != 2 || cols.GetColumnDef(0).ColumnType() != vctLink ||
      cols.GetColumnDef(1).ColumnType() != vctLink) {
    RaiseEngineError(errInvalidRelationTable, {rel.GetName()});
  }
}

}  // namespace

TVdbNewTable VdbRelTableDefinition(const TVdbNewTable& base, const TVdbNewColumn& column) {
  // A level outside 1..VDB_NEW_TABLE_LEVEL, such as 0, becomes VDB_NEW_TABLE_LEVEL. The file name,
  // owner name and relation file are all derived using that level.
  const int level = base.Level >= 1 && base.Level <= VDB_NEW_TABLE_LEVEL ? base.Level : VDB_NEW_TABLE_LEVEL;
  const std::u16string dataFile = VdbDataFileNameFor(base.Path, level);
  const std::u16string owner = VdbCalcStdTableName(dataFile);
  TVdbNewTable rel;
  rel.Path = TVdbTableFileNames(dataFile, level).RelationTableFile(column.Name);
  rel.Level = level;
  rel.Capacity = base.Capacity;
  rel.CollationName = base.CollationName;
  rel.EncryptionMethod = base.EncryptionMethod;
  rel.Key = base.Key;
  TVdbNewColumn ownerColumn;
  ownerColumn.Name = std::u16string(kVdbRelOwnerColumn);
  ownerColumn.ColumnType = vctLink;
  ownerColumn.LinkedTable = owner;
  TVdbNewColumn linkColumn;
  linkColumn.Name = std::u16string(kVdbRelLinkColumn);
  linkColumn.ColumnType = vctLink;
  // "@" names the base table, which is not the relation table that stores the entry.
  linkColumn.LinkedTable = Trim(column.LinkedTable) == u"@" ? owner : column.LinkedTable;
  rel.Columns = {ownerColumn, linkColumn};
  return rel;
}

// True only for two link columns with the owner and link column names, whose owner column links to
// the table whose standard name matches ownerStdName, ignoring case.
bool VdbIsRelTableOf(const TVdbRelation& rel, std::u16string_view ownerStdName) {
  const TVdbColumnDefs& cols = rel.ColumnDefs();
  if (cols.GetCount() != 2) return false;
  const auto* owner = dynamic_cast<const TVdbAdlColumnDef*>(&cols.GetColumnDef(0));
  const auto* link = dynamic_cast<const TVdbAdlColumnDef*>(&cols.GetColumnDef(1));
  if (owner == nullptr || link == nullptr || owner->ColumnType() != vctLink || link->ColumnType() != vctLink) {
    return false;
  }
  if (!VdbSameName(owner->Name(), kVdbRelOwnerColumn) || !VdbSameName(link->Name(), kVdbRelLinkColumn)) return false;
  return VdbSameTextNoCase(VdbCalcStdTableName(owner->LinkedTable()), VdbCalcStdTableName(ownerStdName));
}

std::vector<std::int32_t> VdbReadRelEntries(TVdbRelation& rel, std::int32_t ownerId) {
  // The shape is checked before the id, so a table of the wrong shape raises even for an owner id
  // of 0 or less.
  RequireRelTable(rel);
  std::vector<std::int32_t> ids;
  if (ownerId <= 0) return ids;
  TVdbAccessor walker(rel, u"Relation_Entries");
  RangeOfOwner(rel, walker, ownerId);
  const TVdbColumnDef& link = rel.ColumnDefs().GetColumnDef(1);
  std::int16_t r;
  for (r = walker.First(); r == 0; r = walker.Next()) ids.push_back(GetLink(walker.RecordPtrExc(), link));
  if (r != -errRecordNotFound) Check(r);
  // Returned in ascending order without duplicates; links 7, 3, 7 give {3, 7}.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

// Returns true only when the table changed. Adding an existing pair, removing an absent one, or
// passing an id of 0 or less returns false.
bool VdbChangeRelEntry(TVdbRelation& rel, std::int32_t ownerId, std::int32_t linkId, bool add) {
  RequireRelTable(rel);
  if (ownerId <= 0 || linkId <= 0) return false;
  const TVdbColumnDef& ownerCol = rel.ColumnDefs().GetColumnDef(0);
  const TVdbColumnDef& linkCol = rel.ColumnDefs().GetColumnDef(1);
  TVdbAccessor walker(rel, u"Relation_Entries");
  RangeOfOwner(rel, walker, ownerId);
  bool found = false;
  std::int16_t r;
  for (r = walker.First(); r == 0; r = walker.Next()) {
    if (GetLink(walker.RecordPtrExc(), linkCol) == linkId) {
      found = true;
      break;
    }
  }
  // Running off the end of the range is the normal way for the search to end; any other error
  // raises.
  if (r != 0 && r != -errRecordNotFound) Check(r);
  if (add) {
    if (found) return false;
    // The owner range is dropped before the append.
    walker.ClearRange();
    Check(walker.Append());
    const std::span<std::uint8_t> work = walker.RecordPtrExc();
    PutLink(work, ownerCol, ownerId);
    PutLink(work, linkCol, linkId);
    const std::int16_t posted = walker.Post();
    // A failed post cancels the appended record before the error is raised, so the accessor does
    // not keep a half-made record.
    if (posted < 0) {
      static_cast<void>(walker.Cancel());
      Check(posted);
    }
    return true;
  }
  // The accessor is still positioned on the matching entry, so Delete removes exactly that pair.
  if (!found) return false;
  Check(walker.Delete());
  return true;
}

std::int32_t VdbRemoveRelEntries(TVdbRelation& rel, std::int32_t ownerId) {
  RequireRelTable(rel);
  if (ownerId <= 0) return 0;
  TVdbAccessor walker(rel, u"Relation_Entries");
  RangeOfOwner(rel, walker, ownerId);
  std::int32_t removed = 0;
  // Each delete shrinks the range by one; the count bounds the walk on a damaged index.
  for (std::int32_t left = rel.GetRecordCount(); left >= 0; --left) {
    const std::int16_t r = walker.First();
    if (r == -errRecordNotFound) break;
    Check(r);
    Check(walker.Delete());
    ++removed;
  }
  return removed;
}

// Raises if the record cannot be read.
std::u16string VdbRecordDescription(TVdbRelation& relation, std::int32_t recNo) {
  std::vector<std::uint8_t> record(static_cast<std::size_t>(relation.GetRecordSize()));
  Check(relation.ReadRecord(recNo, record));
  const TVdbIndexNo idIndex = relation.IdIndexNo();
  const TVdbSortDef* def = nullptr;
  if (idIndex >= 0) {
    relation.CheckIndexOpen(idIndex);
    def = relation.GetIndexDef(idIndex);
  }
  const TVdbColumnDefs& cols = relation.ColumnDefs();
  std::u16string text;
  bool any = false;
  // A missing or calculated id index gives no key columns, and sort items naming no column are
  // skipped.
  if (def != nullptr && !def->IsCalculated) {
    for (const TVdbSortItem& item : def->Items) {
      if (item.ColumnNo < 1 || item.ColumnNo > cols.GetCount()) continue;
      const TVdbColumnDef& col = cols.GetColumnDef(item.ColumnNo - 1);
      TVdbDataValue v;
      col.DataType()->SetReference(v, record, static_cast<std::size_t>(col.Position()));
      // A null key column contributes an empty part but keeps its separator; "Smith", null, 3
      // gives "Smith, , 3".
      if (any) text += u", ";
      if (!col.DataType()->IsNull(v)) text += col.DataType()->ConvertToString(v, TvuFormats::Invariant());
      any = true;
    }
  }
  // Falls back to "(id)" only when no key column was used; without a record id the result is
  // empty.
  if (!any && relation.HasRecordId()) {
    const TVdbColumnDef& col = cols.GetColumnDef(relation.RecordIdFieldNo() - 1);
    text = u"(" + IdText(static_cast<std::int32_t>(vuGetU32(record.data() + col.Position()))) + u")";
  }
  return text;
}

// On a false return `text` is left unchanged.
bool VdbLinkDescription(TVdbBaseTable& relation, std::int32_t recordId, std::u16string& text) {
  if (recordId <= 0) return false;
  const std::int32_t recNo = relation.FindRecordId(recordId);
  if (recNo <= 0) return false;
  text = VdbRecordDescription(relation, recNo);
  return true;
}

std::int32_t VdbFindLinkedRecordId(TVdbBaseTable& relation, std::u16string_view rawText, TVdbLinkMatch& match) {
  match = lmNone;
  if (!relation.HasRecordId()) RaiseEngineError(errNoRecordIdColumn, {relation.GetName()});
  const std::u16string_view text = Trim(rawText);
  if (text.empty()) return 0;
  // A braced id is final: if no record has that id, the result is 0 with lmNone, and the
  // descriptions are not searched.
  if (const std::int32_t id = BracedId(text); id > 0) {
    if (relation.FindRecordId(id) <= 0) return 0;
    match = lmExact;
    return id;
  }
  const TVdbColumnDefs& cols = relation.ColumnDefs();
  const TVdbColumnDef& idCol = cols.GetColumnDef(relation.RecordIdFieldNo() - 1);
  auto idOf = [&](std::span<const std::uint8_t> record) {
    return static_cast<std::int32_t>(vuGetU32(record.data() + idCol.Position()));
  };
  // An id index over one column finds equal keys under the column's own collation.
  const TVdbIndexNo idIndex = relation.IdIndexNo();
  const TVdbSortDef* def = nullptr;
  if (idIndex >= 0) {
    relation.CheckIndexOpen(idIndex);
    def = relation.GetIndexDef(idIndex);
  }
  // Only a non-calculated id index over a single existing column is probed. Any other id index, or
  // a probe that finds nothing, falls through to comparing descriptions.
  if (def != nullptr && !def->IsCalculated && def->Items.size() == 1 && def->Items[0].ColumnNo >= 1 &&
      def->Items[0].ColumnNo <= cols.GetCount()) {
    const TVdbColumnDef& keyCol = cols.GetColumnDef(def->Items[0].ColumnNo - 1);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(relation.GetRecordSize()));
    bool converted = true;
    try {
      TVdbDataValue v;
      keyCol.DataType()->InitValue(v);
      keyCol.DataType()->ConvertFromString(v, text, TvuFormats::Invariant());
      keyCol.DataType()->CopyTo(v, record, static_cast<std::size_t>(keyCol.Position()));
    } catch (const EVdbEngine&) {
      converted = false;  // a text the key cannot hold equals no key
    }
    if (converted) {
      std::vector<std::uint8_t> lower, upper;
      relation.CalcIndexInfo(record, idIndex, kVdbLowerBoundRecNo, lower);
      relation.CalcIndexInfo(record, idIndex, kVdbUpperBoundRecNo, upper);
      TVdbAccessor walker(relation, u"Link_Resolution");
      Check(walker.SetRange(idIndex, std::span<const std::uint8_t>(lower), std::span<const std::uint8_t>(upper)));
      std::int32_t first = 0;
      int count = 0;
      std::int16_t r;
      // Stops after a second match; two or more matches give lmAmbiguous with the id of the first
      // entry in index order.
      for (r = walker.First(); r == 0 && count < 2; r = walker.Next()) {
        if (count++ == 0) first = idOf(walker.RecordPtrExc());
      }
      if (r != 0 && r != -errRecordNotFound) Check(r);
      if (count > 0) {
        match = count == 1 ? lmExact : lmAmbiguous;
        return first;
      }
    }
  }
  // Otherwise the descriptions are compared, equal before starting with the text.
  std::int32_t exact = 0, partial = 0;
  int exactCount = 0, partialCount = 0;
  // The step counter bounds the walk to the record count plus one records in case the chain of
  // record numbers is damaged.
  for (std::int32_t recNo = relation.GetFirstRecordNo(), steps = relation.GetRecordCount(); recNo > 0 && steps >= 0;
       recNo = relation.GetNextRecordNo(recNo), --steps) {
    const std::u16string description = VdbRecordDescription(relation, recNo);
    const bool equal = VdbSameName(description, text);
    // A partial match needs a description longer than the text, so equality is never counted
    // twice.
    const bool starts = !equal && description.size() > text.size() &&
                        VdbSameName(std::u16string_view(description).substr(0, text.size()), text);
    if (!equal && !starts) continue;
    std::vector<std::uint8_t> record(static_cast<std::size_t>(relation.GetRecordSize()));
    Check(relation.ReadRecord(recNo, record));
    if (equal) {
      if (exactCount++ == 0) exact = idOf(record);
    } else if (partialCount++ == 0) {
      partial = idOf(record);
    }
  }
  // Exact matches take precedence over partial ones. For the text "Ann", descriptions "Ann" and
  // "Anna" give lmExact with the id of "Ann"; "Anna" and "Annie" alone give lmAmbiguous with the
  // id of the first one walked.
  if (exactCount > 0) {
    match = exactCount == 1 ? lmExact : lmAmbiguous;
    return exact;
  }
  if (partialCount > 0) {
    match = partialCount == 1 ? lmPartial : lmAmbiguous;
    return partial;
  }
  return 0;
}

std::vector<std::u16string> VdbSplitRelEntries(std::u16string_view text) {
  std::vector<std::u16string> entries;
  std::size_t start = 0;
  // The "<=" test processes the part after the last ';'. The loop ends when start reaches size +
  // 1. "3; ;(5);" gives ["3", "(5)"], and empty text gives no entries.
  while (start <= text.size()) {
    std::size_t end = text.find(u';', start);
    if (end == std::u16string_view::npos) end = text.size();
    const std::u16string_view part = Trim(text.substr(start, end - start));
    if (!part.empty()) entries.emplace_back(part);
    start = end + 1;
  }
  return entries;
}

}  // namespace vdb
