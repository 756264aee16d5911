/*
 * Builds and fills query results. It turns expression types into result-table column definitions,
 * makes result names unique, and orders and de-duplicates rows in memory. TVdbResultTable writes
 * rows into a temporary table of the catalog. Create sets up the definitions and the first table,
 * and each Append goes through AppendRecord and then KeepWithinMemoryLimit. That check may swap
 * the table for a disk copy in the middle of filling, so FRltnIdx, FKeeper and FRecord must be
 * read as describing whichever table is current. Release, TakeOver and the destructor give the
 * table up.
 */
#include "sql/VdbResultSet.h"

#include <algorithm>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "session/VdbCatalog.h"
#include "types/VdbCommon.h"

namespace vdb {

namespace {

constexpr int kLevel = 6;
// The longest string a computed result column holds.
constexpr std::int32_t kMaxComputedLength = 4000;

// These are the column types whose contents travel in the blob list rather than in the fixed
// record; AppendRecord and MoveToDisk both branch on them.
bool IsBlobCode(TVdbColumnType t) { return t == vctMemo || t == vctWideMemo || t == vctBlob; }

}  // namespace

// Callers tell NULL by IsEmpty alone, because both an empty and a NULL input give an empty result.
// A reference value, one that points into a record, gets storage of its own through InitValue and
// Assign, so it outlives changes to that record.
TVdbDataValue VdbOwnedValue(const TVdbDataValue& value, const TVdbDataType& type) {
  TVdbDataValue owned;
  if (value.IsEmpty() || type.IsNull(value)) return owned;
  // An owned value is copied as it is: a text of dynamic length does not fit the fixed
  // layout a fresh value of its type starts with.
  if (!value.IsReference()) return value;
  type.InitValue(owned);
  type.Assign(owned, value, type);
  return owned;
}

TVdbNewColumn VdbResultColumnDefinition(std::u16string name, const TVdbDataType& type, bool nullable) {
  TVdbNewColumn c;
  c.Name = std::move(name);
  c.Nullable = nullable;
  const TVdbColumnType code = type.ColumnType();
  switch (code) {
    // A NULL-typed expression still needs a storable column, so it becomes a one-character string
    // column.
    case vctNull:
      c.ColumnType = vctString;
      c.Length = 1;
      break;
    case vctChar:
    case vctString:
    case vctWideString: {
      const auto& s = static_cast<const TVdbStringType&>(type);
      c.ColumnType = code == vctChar ? vctString : code;
      // For example, a MaxLength of 0 gives 1 and a MaxLength of 10000 gives 4000.
      c.Length = std::clamp<std::int32_t>(s.MaxLength(), 1, kMaxComputedLength);
      c.CollationName = s.CollationName();
      break;
    }
    case vctMemo:
    case vctWideMemo:
      c.ColumnType = code;
      c.CollationName = static_cast<const TVdbStringType&>(type).CollationName();
      break;
    case vctFloat:
      c.ColumnType = vctFloat;
      c.Scale = static_cast<const TVdbFloatType&>(type).Scale();
      break;
    case vctDate:
    case vctTime:
    case vctTimeStamp:
      c.ColumnType = code;
      // Only time keeps its type's precision; date and timestamp columns get 0.
      c.Precision = code == vctTime ? static_cast<const TVdbDateTimeType&>(type).Precision() : 0;
      break;
    case vctEnum: {
      c.ColumnType = vctEnum;
      // Item names are joined by commas with no spaces, so items Red and Green give "Red,Green".
      for (const auto& item : static_cast<const TVdbEnumType&>(type).Items())
        c.EnumNames += (c.EnumNames.empty() ? u"" : u",") + item.Name;
      break;
    }
    case vctFixedBinary:
      c.ColumnType = vctFixedBinary;
      c.Length = static_cast<const TVdbBinaryType&>(type).MaxLength();
      break;
    case vctRecordId:
    case vctLink:
      // An AutoInc or link value is a plain 32-bit number in a result.
      c.ColumnType = vctInteger;
      c.Nullable = true;
      break;
    case vctRelation: throw EVdbEngine(errNotSupported, {u"a relation column in a query result"});
    default: c.ColumnType = code; break;
  }
  return c;
}

// Each name is checked only against the names before it, which are already final, after being cut
// to 40 characters. A clashing name tries "_1", "_2" and so on. It also skips any candidate equal
// to a later name, so later names never have to change because of it. For example, "x","x","x_1":
// for the second name, "x_1" matches the later name and is skipped, so it becomes "x_2"; the third
// keeps "x_1".
void VdbMakeUniqueNames(std::vector<std::u16string>& names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto clashes = [&](const std::u16string& n) {
      for (std::size_t j = 0; j < i; ++j)
        if (VdbSameName(names[j], n)) return true;
      return false;
    };
    if (names[i].size() > kVdbMaxResultNameLength) names[i].resize(kVdbMaxResultNameLength);
    if (!clashes(names[i])) continue;
    for (int k = 1;; ++k) {
      const std::u16string suffix = u"_" + vuIntToStr(k);
      std::u16string base = names[i];
      if (base.size() + suffix.size() > kVdbMaxResultNameLength)
        base.resize(kVdbMaxResultNameLength - 1 - vuIntToStr(k).size());
      const std::u16string candidate = base + suffix;
      if (clashes(candidate)) continue;
      bool later = false;
      for (std::size_t j = i + 1; j < names.size(); ++j) later = later || VdbSameName(names[j], candidate);
      if (later) continue;
      names[i] = candidate;
      break;
    }
  }
}

// An empty or NULL value sorts before every value, and two NULLs are equal. Otherwise the type's
// index-mode Compare decides, and any result other than less or greater counts as equal.
int VdbCompareValues(const TVdbDataValue& a, const TVdbDataValue& b, const TVdbDataType& type) {
  const bool an = a.IsEmpty() || type.IsNull(a);
  const bool bn = b.IsEmpty() || type.IsNull(b);
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  switch (TVdbDataType::Compare(a, b, type, type, 0, vcmIndex)) {
    case vcrLess: return -1;
    case vcrGreater: return 1;
    default: return 0;
  }
}

// The keys are checked in order and the first one that differs decides; a descending key negates
// that result.
int TVdbRowOrder::Compare(const TVdbResultRow& a, const TVdbResultRow& b) const {
  for (const TKey& k : FKeys) {
    const auto c = static_cast<std::size_t>(k.Column);
    const int r = VdbCompareValues(a.Values[c], b.Values[c], *FColumns[c].Type);
    if (r != 0) return k.Descending ? -r : r;
  }
  return 0;
}

// `keys` is taken by value, so appending every column as an ascending key under `unique` leaves
// the caller's list alone. That ordering puts fully equal rows next to each other, and std::unique
// then keeps the first of each run. The stable sort keeps the input order among ties.
void VdbSortRows(std::vector<TVdbResultRow>& rows, const std::vector<TVdbResultColumn>& columns,
                 std::vector<TVdbRowOrder::TKey> keys, bool unique) {
  if (unique) {
    for (int c = 0; c < static_cast<int>(columns.size()); ++c) keys.push_back({c, false});
  }
  if (!keys.empty()) {
    const TVdbRowOrder order(columns, keys);
    std::stable_sort(rows.begin(), rows.end(), order);
  }
  if (!unique) return;
  std::vector<TVdbRowOrder::TKey> all;
  for (int c = 0; c < static_cast<int>(columns.size()); ++c) all.push_back({c, false});
  const TVdbRowOrder same(columns, all);
  auto end = std::unique(rows.begin(), rows.end(),
                         [&](const TVdbResultRow& a, const TVdbResultRow& b) { return same.Compare(a, b) == 0; });
  rows.erase(end, rows.end());
}

// ---------------------------------------------------------------------------------------------
// TVdbResultTable

TVdbResultTable::~TVdbResultTable() { Release(); }

// Any table held before is released. The definitions are stored so that MoveToDisk can create a
// second table with the same columns.
void TVdbResultTable::Create(std::u16string_view baseName, const std::vector<TVdbResultColumn>& columns) {
  Release();
  FBaseName = baseName;
  FDefinitions.clear();
  for (const auto& c : columns) FDefinitions.push_back(c.Definition);
  // Results that others keep in memory may have used up what is allowed already.
  CreateIn(OverMemoryLimit() ? ttpPrivateDir : ttpMemory);
  KeepWithinMemoryLimit();
}

// The check is strictly greater: usage exactly at the limit still counts as within it.
bool TVdbResultTable::OverMemoryLimit() const { return FCatalog.MemoryTempBytes() > FCatalog.MemoryTempLimit; }

void TVdbResultTable::KeepWithinMemoryLimit() {
  // The copy needs a slot of its own: making one would close tables that the query may be
  // reading, so without a free slot the result stays in memory.
  if (FCatalog.IsInMemory(FRltnIdx) && OverMemoryLimit() && FCatalog.GetFreeRltnIdx() != 0) MoveToDisk();
}

// The previous table is not released here, so MoveToDisk can still read the old table while this
// fills the new one. The keeper accessor keeps the new table in use. FRecord is sized once and
// reused for every row.
void TVdbResultTable::CreateIn(TVdbTempPlace place) {
  const std::int16_t slot = FCatalog.CreateAndOpenTempTable(FBaseName, FDefinitions, place);
  if (slot < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
  FRltnIdx = slot;
  TVdbRelation* r = FCatalog.GetRelation(slot);
  FKeeper = std::make_unique<TVdbAccessor>(*r, u"ResultKeeper");
  FRecord.assign(static_cast<std::size_t>(r->GetRecordSize()), 0);
}

// An index of 0 or less means no table is held.
TVdbRelation* TVdbResultTable::Relation() const { return FRltnIdx > 0 ? FCatalog.GetRelation(FRltnIdx) : nullptr; }

void TVdbResultTable::Append(const TVdbResultRow& row, const std::vector<TVdbResultColumn>& columns) {
  FValues.clear();
  // FValues is a reused scratch buffer whose pointers into `row` are valid only during this call.
  for (const TVdbDataValue& v : row.Values) FValues.push_back(&v);
  Append(FValues, row.Blobs, columns);
}

void TVdbResultTable::Append(std::span<const TVdbDataValue* const> values, const TVdbBlobDataList& blobs,
                             const std::vector<TVdbResultColumn>& columns) {
  AppendRecord(values, blobs, columns);
  // The limit is checked after every row, so a result moves to disk as soon as the memory tables
  // outgrow the limit.
  KeepWithinMemoryLimit();
}

void TVdbResultTable::AppendRecord(std::span<const TVdbDataValue* const> values, const TVdbBlobDataList& blobs,
                                   const std::vector<TVdbResultColumn>& columns) {
  TVdbRelation& r = *Relation();
  // The record is zeroed so that bytes no column writes, and blob columns, are zero.
  std::fill(FRecord.begin(), FRecord.end(), std::uint8_t{0});
  const TVdbColumnDefs& cols = r.ColumnDefs();
  for (int i = 0; i < cols.GetCount(); ++i) {
    const TVdbColumnDef& col = cols.GetColumnDef(i);
    const TVdbDataValue& v = *values[static_cast<std::size_t>(i)];
    TVdbDataValue ref;
    col.DataType()->SetReference(ref, FRecord, static_cast<std::size_t>(col.Position()));
    // A memo or blob column gets only its fixed part here, set to NULL when the column is
    // nullable; its contents reach the table through `blobs`.
    if (IsBlobCode(col.ColumnType())) {
      if (col.Nullable()) col.DataType()->SetNull(ref);
      continue;
    }
    const TVdbDataType& from = *columns[static_cast<std::size_t>(i)].Type;
    if (v.IsEmpty() || from.IsNull(v)) {
      if (col.Nullable()) {
        col.DataType()->SetNull(ref);
      } else {
        // A NULL meant for a non-nullable column gets the type's default instead.
        col.DataType()->GetDefault(ref);
      }
    } else {
      // Assign converts from the result column's type into the table column's type.
      col.DataType()->Assign(ref, v, from);
    }
  }
  // The memo and blob contents are stored as they are: no copy of them per row.
  if (r.AppendRecord(FRecord, blobs) < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
}

// The old keeper is moved aside so the memory table stays in use while it is being read. CreateIn
// then makes the disk table current. Each source row is rebuilt as references into the walker's
// record, plus its non-empty blobs read by 1-based column number, and appended through
// AppendRecord without a further limit check.
void TVdbResultTable::MoveToDisk() {
  const TVdbRltnIdx from = FRltnIdx;
  auto& source = static_cast<TVdbBaseTable&>(*FCatalog.GetRelation(from));
  std::unique_ptr<TVdbAccessor> keeper = std::move(FKeeper);
  try {
    CreateIn(ttpPrivateDir);
    // Each row again as values of the table's own types, its memo and blob contents read back.
    const TVdbColumnDefs& cols = source.ColumnDefs();
    std::vector<TVdbResultColumn> columns(static_cast<std::size_t>(cols.GetCount()));
    // Using the source table's own column types makes AppendRecord's Assign a same-type copy.
    for (int i = 0; i < cols.GetCount(); ++i) columns[static_cast<std::size_t>(i)].Type = cols.GetColumnDef(i).DataType();
    std::vector<TVdbDataValue> values(columns.size());
    std::vector<const TVdbDataValue*> pointers(columns.size());
    TVdbBlobDataList blobs;
    TVdbAccessor walker(source, u"ResultMove");
    std::int16_t r;
    for (r = walker.First(); r == 0; r = walker.Next()) {
      const std::span<std::uint8_t> record = walker.RecordPtrExc();
      blobs.clear();
      for (int i = 0; i < cols.GetCount(); ++i) {
        const TVdbColumnDef& col = cols.GetColumnDef(i);
        const auto c = static_cast<std::size_t>(i);
        values[c].Clear();
        pointers[c] = &values[c];
        if (IsBlobCode(col.ColumnType())) {
          auto bytes = source.ReadBlobValue(record, i + 1);
          if (!bytes.empty()) blobs.push_back({i + 1, std::move(bytes), false});
          continue;
        }
        col.DataType()->SetReference(values[c], record, static_cast<std::size_t>(col.Position()));
      }
      AppendRecord(pointers, blobs, columns);
    }
    // A walk that ends with -errRecordNotFound has simply reached the end; any other negative
    // result raises.
    if (r != -errRecordNotFound && r < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
  } catch (...) {
    // The table in memory stays the result until the copy is whole.
    if (FRltnIdx != from) {
      const TVdbRltnIdx copy = FRltnIdx;
      FKeeper.reset();
      FRltnIdx = from;
      static_cast<void>(FCatalog.CloseRelation(copy));
    }
    FKeeper = std::move(keeper);
    throw;
  }
  // The copy is complete, so the old keeper is dropped and the memory table closed.
  keeper.reset();
  static_cast<void>(FCatalog.CloseRelation(from));
}

// Taking over from itself does nothing. Zeroing other.FRltnIdx means the other object's Release
// and destructor leave the table alone; FValues is scratch and is not moved.
void TVdbResultTable::TakeOver(TVdbResultTable& other) noexcept {
  if (&other == this) return;
  Release();
  FRltnIdx = other.FRltnIdx;
  FKeeper = std::move(other.FKeeper);
  FBaseName = std::move(other.FBaseName);
  FDefinitions = std::move(other.FDefinitions);
  FRecord = std::move(other.FRecord);
  other.FRltnIdx = 0;
}

// Repeated calls are harmless because FRltnIdx is zeroed first. The table is closed here only if
// the catalog is open, the slot still holds a relation, and no cursor uses it. The keeper was
// reset just before, so it does not count as a user.
void TVdbResultTable::Release() noexcept {
  if (FRltnIdx <= 0) return;
  FKeeper.reset();
  const TVdbRltnIdx idx = FRltnIdx;
  FRltnIdx = 0;
  // A cursor still reading the result keeps it; the catalog closes it after that cursor.
  if (FCatalog.IsOpen() && FCatalog.GetRelation(idx) != nullptr && !FCatalog.IsInUse(idx))
    static_cast<void>(FCatalog.CloseRelation(idx));
}

}  // namespace vdb
