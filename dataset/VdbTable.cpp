/*
 * TVdbTable opens one named table through its database, binds an engine cursor to it and keeps the
 * cursor's sort order in step with two properties: an index name or a list of index field names.
 * Setting either property clears the other. Key work goes through three key buffers (lookup, range
 * start, range end). They are filled either in set-key state (SetKey, SetRangeStart, EditRangeEnd
 * and so on) or from value lists (FindKey, SetRange), then passed to the engine's locate or range
 * calls. Changing the order or cancelling a range while open resyncs the cursor so the current
 * record stays current.
 */
#include "VdbTable.h"

#include <algorithm>

#include "VdbText.h"

namespace vdbds {

namespace {

constexpr std::int32_t kNoIndex = VDB_ERR_NO_INDEX;
constexpr std::int16_t kAllItems = VDB_ALL_INDEX_ITEMS;

}  // namespace

// ---------------------------------------------------------------- TVdbTable

TVdbTable::TVdbTable() = default;

TVdbTable::~TVdbTable() { CloseForDestruction(); }

void TVdbTable::SetTableName(const std::u16string& value) {
  // An unchanged value returns before the open check, so assigning the same name to an open table
  // does not raise.
  if (value == FTableName) return;
  if (Active()) tk::DatabaseError(u"Cannot perform this operation on an open dataset");
  FTableName = value;
}

void TVdbTable::SetReadOnly(bool value) {
  if (value == FReadOnly) return;
  if (Active()) tk::DatabaseError(u"Cannot perform this operation on an open dataset");
  FReadOnly = value;
}

// Registers this table as a client of the database before anything can fail, then checks the name.
void TVdbTable::InternalOpen() {
  TVdbDatabase& database = Database();
  database.RegisterClient(*this);
  if (FTableName.empty()) tk::DatabaseError(u"No table name defined for \"%s\".", {Name});
  const bool force = OpenMode == TVdbTableOpenMode::tomForce;
  std::int16_t rltn = database.OpenTableResult(
      FTableName, Password, database.TableRights(Exclusive, FReadOnly ? 0 : kAllAccessRights, FlushMode), force);
  // An engine refusal with full rights is retried with rights 0, but only when neither the table
  // nor the database is read-only. Any other failure code is not retried.
  if (rltn == VDB_ERR_CANNOT_OPEN_TABLE && !FReadOnly && !database.ReadOnly())
    rltn = database.OpenTableResult(FTableName, Password, database.TableRights(Exclusive, 0, FlushMode), force);
  const std::u16string opening = tk::FormatText(u"Opening table \"%s\"", {FTableName});
  // Handle 0 is reported as the cannot-open code; a negative result keeps its own code.
  if (rltn < 1) RaiseError(opening, rltn < 0 ? rltn : VDB_ERR_CANNOT_OPEN_TABLE);
  TVdbCalls& calls = Calls();
  const std::int16_t table = calls.TableCreate(rltn, FTableName);
  if (table <= 0)
    RaiseError(tk::FormatText(u"Opening VidoraDB table %s", {FTableName}), table < 0 ? table : VDB_ERR_CANNOT_OPEN_TABLE);
  BindCursor(table);
  // The field-name order wins over an index name. keepRecord is false because no record is current
  // yet.
  if (!FIndexFieldNames.empty())
    SelectSortOrder(false);
  else if (!FIndexName.empty())
    SelectIndex(false);
  calls.TableFirst(Handle());
  // The cursor is moved to the first record and then marked as before the beginning.
  SetOutOfTableState(TOutOfTableState::ootBOT);
}

void TVdbTable::InternalClose() {
  const std::int16_t released = ReleaseCursor();
  if (released < 0) RaiseError(tk::FormatText(u"Closing table %s", {FTableName}), released);
}

void TVdbTable::SetIndexName(const std::u16string& value) {
  if (value == FIndexName) return;
  // While closed, only the properties change; the engine sees the order at the next InternalOpen.
  if (!Active()) {
    FIndexName = value;
    FIndexFieldNames.clear();
    return;
  }
  // Both old values are saved so a failed SelectIndex leaves the properties matching the engine's
  // order.
  CheckBrowseMode();
  const std::u16string old = FIndexName;
  const std::u16string oldFields = FIndexFieldNames;
  FIndexName = value;
  FIndexFieldNames.clear();
  try {
    SelectIndex(true);
  } catch (...) {
    // The engine kept the old order.
    FIndexName = old;
    FIndexFieldNames = oldFields;
    throw;
  }
}

void TVdbTable::SetIndexFieldNames(const std::u16string& value) {
  if (value == FIndexFieldNames) return;
  if (!Active()) {
    FIndexFieldNames = value;
    FIndexName.clear();
    return;
  }
  // Same pattern as SetIndexName: browse mode is required, and both properties are rolled back if
  // the engine rejects the new order.
  CheckBrowseMode();
  const std::u16string old = FIndexFieldNames;
  const std::u16string oldName = FIndexName;
  FIndexFieldNames = value;
  FIndexName.clear();
  try {
    SelectSortOrder(true);
  } catch (...) {
    FIndexFieldNames = old;
    FIndexName = oldName;
    throw;
  }
}

void TVdbTable::SelectSortOrder(bool keepRecord) {
  // The engine reads column lists separated by commas.
  std::u16string order = FIndexFieldNames;
  std::replace(order.begin(), order.end(), u';', u',');
  // An empty field list does not set an empty sort order. It resets the cursor to no index through
  // TableSetIndex with an empty name. For example, "Name;City" is sent as "Name,City".
  const std::int16_t result = order.empty() ? Calls().TableSetIndex(Handle(), u"", false)
                                            : Calls().TableSetSortOrder(Handle(), order);
  if (result < 0) RaiseError(u"Setting index field names", result);
  if (keepRecord) KeepRecordInNewOrder();
}

void TVdbTable::KeepRecordInNewOrder() {
  // In any state other than browse, the order changes without repositioning.
  if (State() != tk::TDataSetState::dsBrowse) return;
  CursorPosChanged();
  UpdateCursorPos();
  Resync({false, true});
}

std::u16string TVdbTable::ActiveIndexName() {
  // Returns FIndexName unless only field names are set, including empty when both are empty. In
  // that case the engine reports the access name it built for the sort order.
  if (!FIndexName.empty() || FIndexFieldNames.empty()) return FIndexName;
  std::u16string access;
  Check(u"Setting index field names", Calls().TableGetAccess(Handle(), access));
  return access;
}

void TVdbTable::SelectIndex(bool keepRecord) {
  std::u16string name = FIndexName;
  // Strips a trailing ".ind" or ".vdbi" regardless of case, as long as the name is longer than the
  // suffix. For example, "Orders.IND" becomes "Orders". The stripped name is written back into
  // FIndexName.
  for (std::u16string_view extension : {std::u16string_view(u".ind"), std::u16string_view(u".vdbi")})
    if (name.size() > extension.size() &&
        EqualsIgnoringCase(std::u16string_view(name).substr(name.size() - extension.size()), extension))
      name.resize(name.size() - extension.size());
  FIndexName = name;
  const std::int16_t result = Calls().TableSetIndex(Handle(), name, false);
  if (result == kNoIndex) tk::DatabaseError(u"The index %s does not exist", {name});
  // kNoIndex gets the plain message above. Any other nonzero result raises with its own code, and
  // a positive result is mapped to -100.
  if (result != 0) RaiseError(tk::FormatText(u"The index %s does not exist", {name}), result < 0 ? result : -100);
  // The same record stays current under the new order.
  if (keepRecord) KeepRecordInNewOrder();
}

std::vector<int> TVdbTable::IndexFieldNos() {
  const std::u16string index = ActiveIndexName();
  if (index.empty() || index == u"Nummer" || index == u"Markierung")
    tk::DatabaseError(u"This operation requires an active index.");
  TVdbCalls& calls = Calls();
  const std::int16_t rltn = calls.TableGetRltnHdl(Handle());
  std::u16string desc;
  std::int16_t result = calls.RltnGetIndexDesc(rltn, index, desc, true, false);
  // If the name is not accepted as given, the engine is asked for the real index name and the
  // descriptor is read again.
  if (result < 0) {
    std::u16string real;
    if (calls.RltnGetRealIndexName(rltn, index, real) >= 0) result = calls.RltnGetIndexDesc(rltn, real, desc, true, false);
  }
  if (result < 0) tk::DatabaseError(u"The index %s does not exist", {index});
  std::vector<int> fieldNos;
  if (!desc.empty() && desc.front() == u'(') tk::DatabaseError(u"This operation requires an active index.");
  // Each comma-separated part is reduced to a field name before lookup. For example, "-${Name}"
  // becomes "Name" and "City:20" becomes "City". An unknown field raises.
  for (std::u16string part : Split(desc, u',')) {
    if (!part.empty() && part.front() == u'-') part.erase(0, 1);
    if (part.size() > 3 && part.compare(0, 2, u"${") == 0 && part.back() == u'}') part = part.substr(2, part.size() - 3);
    if (!part.empty() && part.front() == u'$') part.erase(0, 1);
    const auto colon = part.find(u':');
    if (colon != std::u16string::npos) part.resize(colon);
    part = Trim(part);
    const TVdbFieldDef* def = FieldDefsVdb().Find(part);
    if (!def) tk::DatabaseError(u"Field %s not found", {part});
    fieldNos.push_back(def->FieldNo);
  }
  // A descriptor that yields no parts counts as having no usable index.
  if (fieldNos.empty()) tk::DatabaseError(u"This operation requires an active index.");
  return fieldNos;
}

// The buffer of whichever key BeginKeyEdit last selected.
tk::TRecordBuffer* TVdbTable::KeyBuffer() { return KeyRecordBuffer(FCurrentKeyIndex); }

void TVdbTable::InternalPostKey(bool) {
  // Buffers edited in set-key state bound the range over all their index items.
  if (FCurrentKeyIndex == TKeyIndex::kiRangeStart) FRangeStartCount = 0;
  if (FCurrentKeyIndex == TKeyIndex::kiRangeEnd) FRangeEndCount = 0;
}

// Set* variants clear the chosen buffer; Edit* variants keep its previous contents for amendment.
void TVdbTable::BeginKeyEdit(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  FCurrentKeyIndex = index;
  if (clear) ClearKeyBuffer(index);
  BeginSetKey();
}

void TVdbTable::SetKey() { BeginKeyEdit(TKeyIndex::kiLookup, true); }
void TVdbTable::EditKey() { BeginKeyEdit(TKeyIndex::kiLookup, false); }
void TVdbTable::SetRangeStart() { BeginKeyEdit(TKeyIndex::kiRangeStart, true); }
void TVdbTable::SetRangeEnd() { BeginKeyEdit(TKeyIndex::kiRangeEnd, true); }
void TVdbTable::EditRangeStart() { BeginKeyEdit(TKeyIndex::kiRangeStart, false); }
void TVdbTable::EditRangeEnd() { BeginKeyEdit(TKeyIndex::kiRangeEnd, false); }

bool TVdbTable::LocateKey(bool exact, std::int16_t itemCount) {
  // The record number before the search lets ScrollToFoundRecord move relative to it.
  const std::int32_t before = Calls().TableGetRecNo(Handle());
  bool exactFlag = exact;
  const std::int32_t found =
      Calls().TableLocateRec2(Handle(), ActiveIndexName(), KeyImage(TKeyIndex::kiLookup).data(), itemCount, exactFlag);
  if (found < 0) RaiseError(exact ? u"Searching record by key" : u"Searching nearest record", found);
  // A result of 0 means not found, and false is returned without calling ScrollToFoundRecord.
  if (found < 1) return false;
  ScrollToFoundRecord(before, found);
  return true;
}

bool TVdbTable::GotoKey() {
  CheckBrowseMode();
  // Unlike GotoNearest, a field-name order alone is rejected here; only an index name qualifies.
  if (FIndexName.empty()) tk::DatabaseError(u"GotoKey needs an active index");
  return LocateKey(true, kAllItems);
}

void TVdbTable::GotoNearest() {
  CheckBrowseMode();
  if (FIndexName.empty() && FIndexFieldNames.empty()) tk::DatabaseError(u"This operation requires an active index.");
  // Every key smaller than the one searched: the last record is the nearest.
  if (!LocateKey(false, kAllItems)) Last();
}

bool TVdbTable::FindKey(const TVdbKeyValues& values) {
  CheckBrowseMode();
  const std::vector<int> fieldNos = IndexFieldNos();
  ClearKeyBuffer(TKeyIndex::kiLookup);
  FillKey(TKeyIndex::kiLookup, fieldNos, values);
  // The item count is the number of values given. For example, two values against a three-field
  // index locate on the first two fields only.
  return LocateKey(true, static_cast<std::int16_t>(values.size()));
}

void TVdbTable::FindNearest(const TVdbKeyValues& values) {
  CheckBrowseMode();
  const std::vector<int> fieldNos = IndexFieldNos();
  ClearKeyBuffer(TKeyIndex::kiLookup);
  FillKey(TKeyIndex::kiLookup, fieldNos, values);
  // GotoNearest searches with all items. The fields beyond the given values stay as ClearKeyBuffer
  // left them.
  GotoNearest();
}

void TVdbTable::ApplyRangeCounts(std::int16_t startCount, std::int16_t endCount) {
  const std::int16_t result =
      Calls().TableSetRange(Handle(), KeyImage(TKeyIndex::kiRangeStart).data(), KeyImage(TKeyIndex::kiRangeEnd).data(),
                            RecordSize(), startCount, endCount);
  if (result < 0) RaiseError(u"Setting range", result);
  First();
}

void TVdbTable::ApplyRange() {
  CheckBrowseMode();
  // Uses the counts stored by SetRange, or 0 (all items) when InternalPostKey reset them after a
  // set-key edit.
  ApplyRangeCounts(static_cast<std::int16_t>(FRangeStartCount), static_cast<std::int16_t>(FRangeEndCount));
}

void TVdbTable::SetRange(const TVdbKeyValues& start, const TVdbKeyValues& end) {
  CheckBrowseMode();
  const std::vector<int> fieldNos = IndexFieldNos();
  ClearKeyBuffer(TKeyIndex::kiRangeStart);
  ClearKeyBuffer(TKeyIndex::kiRangeEnd);
  FillKey(TKeyIndex::kiRangeStart, fieldNos, start);
  FillKey(TKeyIndex::kiRangeEnd, fieldNos, end);
  // The counts are stored so that a later ApplyRange after EditRangeStart or EditRangeEnd starts
  // from them.
  FRangeStartCount = static_cast<int>(start.size());
  FRangeEndCount = static_cast<int>(end.size());
  ApplyRangeCounts(static_cast<std::int16_t>(FRangeStartCount), static_cast<std::int16_t>(FRangeEndCount));
}

void TVdbTable::CancelRange() {
  CheckBrowseMode();
  Check(u"Setting range", Calls().TableClearRange(Handle()));
  // Resyncs the same way KeepRecordInNewOrder does, so the current record stays current once the
  // range is gone.
  CursorPosChanged();
  UpdateCursorPos();
  Resync({false, true});
}

void TVdbTable::EmptyTable() {
  const bool wasOpen = Active();
  // A closed table is opened just for this call and closed again on both the success and the
  // exception path.
  if (!wasOpen) Open();
  try {
    CheckBrowseMode();
    const std::int16_t result = Calls().TableEmpty(Handle());
    if (result < 0) RaiseError(tk::FormatText(u"Emptying table %s", {FTableName}), result);
    First();
  } catch (...) {
    if (!wasOpen) Close();
    throw;
  }
  if (!wasOpen) Close();
}

}  // namespace vdbds
