/*
 * Turns a table's definition into an editable alteration, turns an alteration into the description
 * of a new table, and converts old records into new ones for a rewrite. Describe fills the
 * alteration so that each column's Source names the old column it came from. VdbNewTableOf maps
 * index parts through those Source numbers to new column names, and TVdbRecordTranslator uses the
 * same numbers to copy and convert each value. TransferRecord then appends each translated record
 * to the new table, which must be temporary and open exclusively.
 */
#include "tables/VdbTableTransfer.h"

#include <algorithm>
#include <cstring>

#include "base/VdbErrorCodes.h"
#include "types/vuFormats.h"

namespace vdb {

namespace {

// These are the types whose values Translate reads through ReadBlobValue and hands over through
// blobs rather than through the record buffer.
bool IsBlobLike(TVdbColumnType type) noexcept { return type == vctMemo || type == vctWideMemo || type == vctBlob; }

// Empty for a type that is not a string type.
std::u16string CollationOf(const TVdbDataType& type) {
  const auto* text = dynamic_cast<const TVdbStringType*>(&type);
  return text ? text->CollationName() : std::u16string();
}

// 8-bit text of a memo in the code page of `type`'s collation, as wide text, and back.
std::u16string DecodeAnsi(const TVdbDataType& type, const std::vector<std::uint8_t>& bytes) {
  // Converts through an unbounded 8-bit string type with the same collation, so that collation's
  // code page decides the bytes.
  const TVdbDataType* plain =
      TVdbDataType::GetApproxStringType(vctString, true, VDB_UNBOUNDED_LENGTH, CollationOf(type), 0);
  TVdbDataValue v;
  plain->InitValue(v);
  plain->SetAnsiString(v, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  return plain->GetWideString(v);
}

std::vector<std::uint8_t> EncodeAnsi(const TVdbDataType& type, std::u16string_view text) {
  const TVdbDataType* plain =
      TVdbDataType::GetApproxStringType(vctString, true, VDB_UNBOUNDED_LENGTH, CollationOf(type), 0);
  TVdbDataValue v;
  plain->InitValue(v);
  plain->SetWideString(v, text);
  const std::string bytes = plain->GetAnsiString(v);
  return {bytes.begin(), bytes.end()};
}

// Raw UTF-16 units in the machine's byte order. An odd last byte is dropped, so 5 bytes give 2
// characters.
std::u16string DecodeWide(const std::vector<std::uint8_t>& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return text;
}

std::vector<std::uint8_t> EncodeWide(std::u16string_view text) {
  std::vector<std::uint8_t> bytes(text.size() * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), text.data(), bytes.size());
  return bytes;
}

// Raises errTypeMismatch, naming the new column, the old column and its type, and the new type.
[[noreturn]] void RaiseMismatch(const TVdbColumnDef& from, const TVdbColumnDef& to) {
  RaiseEngineError(errTypeMismatch,
                   {u"column \"" + to.Name() + u"\" cannot take values of " + from.DataType()->SqlName() + u" (\"" +
                    from.Name() + u"\") as " + to.DataType()->SqlName()});
}

}  // namespace

// A linear scan in which the first matching name wins.
int TVdbTableAlteration::FindColumn(std::u16string_view name) const {
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    if (VdbSameName(Columns[i].Column.Name, name)) return static_cast<int>(i);
  }
  return -1;
}

// Each dynamic_cast collects attributes that only that kind of column or type has. Length is set
// only for bounded strings and fixed binaries, never for memos or blobs.
TVdbNewColumn VdbNewColumnOf(const TVdbColumnDef& col) {
  TVdbNewColumn c;
  c.Name = col.Name();
  c.ColumnType = col.ColumnType();
  c.Nullable = col.Nullable();
  c.Options = col.Options();
  c.Calculation = col.CalculationSource();
  if (const auto* text = dynamic_cast<const TVdbTextColumnDef*>(&col)) c.CollationName = text->CollationName();
  if (const auto* s = dynamic_cast<const TVdbStringType*>(col.DataType()); s && !s->IsMemo()) c.Length = s->MaxLength();
  if (const auto* b = dynamic_cast<const TVdbBinaryType*>(col.DataType()); b && !b->IsBlob()) c.Length = b->MaxLength();
  if (const auto* n = dynamic_cast<const TVdbNumberColumnDef*>(&col)) c.Scale = n->Scale();
  if (const auto* t = dynamic_cast<const TVdbTimeColumnDef*>(&col)) c.Precision = t->Precision();
  if (const auto* e = dynamic_cast<const TVdbEnumColumnDef*>(&col)) {
    // Item names are joined by commas, so items A, B and C give "A,B,C".
    for (const TVdbEnumItem& item : e->Items()) c.EnumNames += (c.EnumNames.empty() ? u"" : u",") + item.Name;
  }
  if (const auto* id = dynamic_cast<const TVdbRecordIdColumnDef*>(&col)) {
    c.StartValue = id->StartValue();
    c.IndexSpec = id->IndexSpec();
    c.UniqueIdInfo = id->UniqueIdInfo();
  }
  if (const auto* link = dynamic_cast<const TVdbAdlColumnDef*>(&col)) c.LinkedTable = link->LinkedTable();
  return c;
}

TVdbNewTable VdbNewTableOf(const TVdbTableAlteration& a, std::u16string path) {
  TVdbNewTable t;
  t.Path = std::move(path);
  t.Level = a.Level;
  // A capacity of 0 or less keeps the new table's default.
  if (a.Capacity > 0) t.Capacity = a.Capacity;
  t.CollationName = a.CollationName;
  t.EncryptionMethod = a.EncryptionMethod;
  t.Key = a.Key;
  for (const TVdbAlterColumn& c : a.Columns) t.Columns.push_back(c.Column);
  t.KeyDefs = a.KeyDefs;
  t.CheckDefs = a.CheckDefs;
  t.ForeignKeyDefs = a.ForeignKeyDefs;
  t.MemoBlockSize = a.MemoBlockSize;
  t.BlobBlockSize = a.BlobBlockSize;
  for (const TVdbAlterIndex& index : a.Indexes) {
    TVdbNewIndex n;
    n.Name = index.Name;
    n.Unique = index.Unique;
    // An expression index keeps its text, wrapped in parentheses, without checking which columns
    // it uses.
    if (!index.Expression.empty()) {
      n.Specification = u"(" + index.Expression + u")";
    } else {
      // An index with neither parts nor an expression is dropped as well.
      bool kept = !index.Parts.empty();
      // Each old column number is looked up among the new columns' Source values. For example,
      // parts (2, false) and (5, true), with "Name" taken from 2 and "Date" from 5, give "${Name},
      // -${Date}".
      for (const auto& [source, descending] : index.Parts) {
        const auto it = std::find_if(a.Columns.begin(), a.Columns.end(),
                                     [&](const TVdbAlterColumn& c) { return c.Source == source; });
        if (it == a.Columns.end()) {
          kept = false;
          break;
        }
        if (!n.Specification.empty()) n.Specification += u", ";
        n.Specification += (descending ? u"-${" : u"${") + it->Column.Name + u"}";
      }
      // The index goes with a column it was built over.
      if (!kept) continue;
    }
    t.Indexes.push_back(std::move(n));
  }
  return t;
}

TVdbRecordTranslator::TVdbRecordTranslator(TVdbBaseTable& from, TVdbBaseTable& to, const TVdbTableAlteration& a)
    : FFrom(from), FTo(to) {
  for (const TVdbAlterColumn& c : a.Columns) {
    // A Source outside 1 to the old column count is treated as 0, that is, as a new column.
    const int source = c.Source >= 1 && c.Source <= from.ColumnDefs().GetCount() ? c.Source : 0;
    FSources.push_back(source);
    // Ids are kept only when both the new column and its old column are record id columns.
    if (source > 0 && c.Column.ColumnType == vctRecordId &&
        from.ColumnDefs().GetColumnDef(source - 1).ColumnType() == vctRecordId) {
      FKeepsRecordIds = true;
    }
  }
}

void TVdbRecordTranslator::Translate(std::span<std::uint8_t> oldRecord, std::span<std::uint8_t> record,
                                     TVdbBlobDataList& blobs) {
  // Defaults, computed values and a drawn id first; a kept id overwrites the drawn one (the
  // rewrite sets the next id afterwards).
  FTo.InitRecord(record, true);
  // Invariant formats make the text form of values independent of local settings, which matters
  // for both conversion and the length check.
  const TvuFormats& formats = TvuFormats::Invariant();
  for (std::size_t j = 0; j < FSources.size(); ++j) {
    const int source = FSources[j];
    // New columns keep the value InitRecord gave them.
    if (source == 0) continue;
    const TVdbColumnDef& oldCol = FFrom.ColumnDefs().GetColumnDef(source - 1);
    const TVdbColumnDef& newCol = FTo.ColumnDefs().GetColumnDef(static_cast<int>(j));
    const TVdbDataType& oldType = *oldCol.DataType();
    const TVdbDataType& newType = *newCol.DataType();
    const TVdbColumnType oldCode = oldCol.ColumnType();
    const TVdbColumnType newCode = newCol.ColumnType();
    const auto fieldNo = static_cast<std::int32_t>(j + 1);
    // Writes one value into the new column, or null/default when the value is null. Both an
    // impossible conversion and a shortened text raise errTypeMismatch.
    const auto put = [&](const TVdbDataType& fromType, const TVdbDataValue& from) {
      TVdbDataValue to;
      newType.InitValue(to);
      if (fromType.IsNull(from)) {
        newType.SetNullOrDefault(to);
      } else {
        if (!TVdbDataType::CanConvert(fromType, newType, true)) RaiseMismatch(oldCol, newCol);
        TVdbDataType::Convert(from, to, fromType, newType, true);
        // A text cut to a shorter column would lose characters: the value does not fit.
        if (newType.IsString() &&
            newType.ConvertToString(to, formats).size() < fromType.ConvertToString(from, formats).size()) {
          RaiseMismatch(oldCol, newCol);
        }
      }
      newType.CopyTo(to, record, static_cast<std::size_t>(newCol.Position()));
    };
    // Both columns live in the record, so the value is read in place from the old record.
    if (!IsBlobLike(oldCode) && !IsBlobLike(newCode)) {
      TVdbDataValue from;
      oldType.SetReference(from, oldRecord, static_cast<std::size_t>(oldCol.Position()));
      put(oldType, from);
      continue;
    }
    const bool binaryFrom = oldCode == vctBlob || oldCode == vctFixedBinary;
    const bool binaryTo = newCode == vctBlob || newCode == vctFixedBinary;
    // Binary and text never convert into each other, and fixed binary counts as binary.
    if (binaryFrom != binaryTo) RaiseMismatch(oldCol, newCol);
    // Memo, wide memo and blob values live in the files: read from the old table's, written
    // into the new table's.
    std::vector<std::uint8_t> bytes;
    std::u16string text;
    bool present = true;
    if (IsBlobLike(oldCode)) {
      bytes = FFrom.ReadBlobValue(oldRecord, source);
      // An empty stored value counts as absent.
      present = !bytes.empty();
      if (oldCode == vctMemo) text = DecodeAnsi(oldType, bytes);
      if (oldCode == vctWideMemo) text = DecodeWide(bytes);
    } else {
      TVdbDataValue from;
      oldType.SetReference(from, oldRecord, static_cast<std::size_t>(oldCol.Position()));
      present = !oldType.IsNull(from);
      if (present && binaryFrom) bytes = oldType.GetBytes(from);
      if (present && !binaryFrom) text = oldType.ConvertToString(from, formats);
    }
    if (IsBlobLike(newCode)) {
      // A memo's bytes are carried unchanged only from a memo with the same collation. Every other
      // text source is re-encoded into the new code page; blob bytes stay as they are.
      if (newCode == vctMemo && !(oldCode == vctMemo && CollationOf(oldType) == CollationOf(newType))) {
        bytes = EncodeAnsi(newType, text);
      } else if (newCode == vctWideMemo) {
        bytes = EncodeWide(text);
      }
      // An absent or empty value adds no blob entry, so that field stays as InitRecord left it.
      if (present && !bytes.empty()) blobs.push_back(TVdbBlobData{fieldNo, std::move(bytes), false});
      continue;
    }
    // A note or blob into an ordinary column: its text (or bytes), converted as a value.
    if (binaryTo) {
      TVdbDataValue to;
      newType.InitValue(to);
      if (present) {
        // The bytes of a blob or fixed binary go into the fixed binary column unchanged.
        newType.SetBytes(to, bytes);
      } else {
        newType.SetNullOrDefault(to);
      }
      newType.CopyTo(to, record, static_cast<std::size_t>(newCol.Position()));
      continue;
    }
    // Note text reaches put as an unbounded wide string, so put's conversion and length check
    // apply to it as to any text.
    const TVdbDataType* wide = TVdbDataType::GetApproxStringType(vctWideString, true, VDB_UNBOUNDED_LENGTH, u"", 0);
    TVdbDataValue from;
    wide->InitValue(from);
    // An absent note leaves from null, so put writes null or the default.
    if (present) wide->SetWideString(from, text);
    put(*wide, from);
  }
}

// ---- the table's side

TVdbTableAlteration TVdbBaseTable::Describe() {
  TVdbTableAlteration a;
  a.Level = FLevel;
  a.Capacity = FCapacity;
  a.CollationName = FCollationName;
  a.EncryptionMethod = FCryptor.EncryptionMethod();
  a.Key = FCryptor.Key();
  for (int c = 0; c < FColumnDefs.GetCount(); ++c) {
    // Each column gets Source c + 1, so an unedited alteration maps every new column to the old
    // column in the same place.
    a.Columns.push_back(TVdbAlterColumn{VdbNewColumnOf(FColumnDefs.GetColumnDef(c)), c + 1});
  }
  a.KeyDefs = FKeyDefs;
  a.CheckDefs = FChecks;
  a.ForeignKeyDefs = FForeignKeyDefs;
  if (FMemo) a.MemoBlockSize = FMemo->BlockSize();
  if (FBlob) a.BlobBlockSize = FBlob->BlockSize();
  // Slots 0 to FLastIndexNo are scanned. Empty slots, indexes that are not user indexes, and
  // indexes named like a key are skipped.
  for (TVdbIndexNo i = 0; i <= FLastIndexNo; ++i) {
    const TIndexSlot* s = FindSlot(i);
    // A key's index belongs to the key, which makes it anew.
    if (s == nullptr || s->Kind != tikUser || FKeyDefs.FindByName(s->Name) >= 0) continue;
    // A user index that cannot be read cannot be rebuilt: refusing keeps it.
    if (!s->Def) GetIndexKeys(i);
    TVdbAlterIndex index;
    index.Name = s->Name;
    index.Unique = s->Def->IsUnique;
    if (s->Def->IsCalculated) {
      index.Expression = s->Def->Calculation();
    } else {
      // Parts keep the old column numbers; VdbNewTableOf turns them into new column names.
      for (const TVdbSortItem& item : s->Def->Items) index.Parts.emplace_back(item.ColumnNo, item.Descending);
    }
    a.Indexes.push_back(std::move(index));
  }
  return a;
}

// Works only on an active table that is temporary and open exclusively. The buffer may be longer
// than a record; only its first GetRecordSize bytes are used.
std::int32_t TVdbBaseTable::TransferRecord(std::span<std::uint8_t> recBuffer, const TVdbBlobDataList& blobs) {
  return Guard([&]() -> std::int32_t {
    if (!GetActive()) RaiseEngineError(errFileNotFoundOrDenied, {FFileName});
    if (!GetExclusive() || !FTemporary) RaiseEngineError(errPermissionDenied);
    if (recBuffer.size() < static_cast<std::size_t>(GetRecordSize())) RaiseEngineError(errInvalidParameterValue);
    std::span<std::uint8_t> record = recBuffer.first(static_cast<std::size_t>(GetRecordSize()));
    // EndWrite runs on both the success and the failure path, so the write begun here always ends.
    CheckInternal(BeginWrite(true));
    try {
      ApplyCalculations(record, clpAppending | clpUpdating);
      // Uniqueness is checked against the number the record will get, one past the current count.
      CheckUnique(record, FDataFile->GetRecordCount() + 1);
      CheckRecordRules(record);
      const std::int32_t recNo = InsertLocked(record, blobs, nullptr, true);
      EndWrite();
      return recNo;
    } catch (...) {
      EndWrite();
      throw;
    }
  });
}

}  // namespace vdb
