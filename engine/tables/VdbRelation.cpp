/*
 * Implements the keyed services and listener bookkeeping shared by all relations, on top of the
 * abstract hooks a subclass supplies: index names, definitions, files, keys and the lock calls.
 * Status operations wrap their work in Guard, so a raised engine error becomes a recorded negated
 * code, while the name lookups record their own error through FLastError. Each locate opens its
 * index, holds a read lock through TReadScope and searches in the shared work entry. Notifications
 * walk a copy of the listener list and are held back while the disable count is positive, except
 * CanRemoveIndex and NotifyIndexRemoved, which always run.
 */
#include "tables/VdbRelation.h"

#include <algorithm>
#include <array>

#include "base/VdbErrorCodes.h"
#include "tables/VdbTableNames.h"

namespace vdb {

namespace {

// Ends the read lock of a locate on every way out.
class TReadScope {
 public:
  // The lock status goes through CheckInternal inside the constructor; if that throws, the
  // destructor does not run, so EndRead is only called for a scope whose constructor finished.
  explicit TReadScope(TVdbRelation& r) : FRelation(r) { CheckInternal(FRelation.BeginRead(true)); }
  ~TReadScope() { FRelation.EndRead(); }
  TReadScope(const TReadScope&) = delete;
  TReadScope& operator=(const TReadScope&) = delete;

 private:
  TVdbRelation& FRelation;
};

// Calls `f` for each of `listeners` as they stand now, from a copy; a few are copied without
// an allocation, as every write tells them.
template <class F>
void ForEachListener(const std::vector<IRelationListener*>& listeners, F&& f) {
  constexpr std::size_t kKeptAside = 8;
  // Up to eight listeners are copied into a stack array and only the first n slots are called; for
  // example, three listeners fill copy[0..2] and the null slots are never touched.
  if (listeners.size() <= kKeptAside) {
    std::array<IRelationListener*, kKeptAside> copy{};
    const std::size_t n = listeners.size();
    std::copy(listeners.begin(), listeners.end(), copy.begin());
    for (std::size_t i = 0; i < n; ++i) f(*copy[i]);
    return;
  }
  // The temporary copy lives for the whole range-for, so the loop is unaffected by listeners added
  // or removed during a call.
  for (IRelationListener* l : std::vector<IRelationListener*>(listeners)) f(*l);
}

}  // namespace

std::int16_t TVdbRelation::FindColumn(std::u16string_view name) {
  const int i = FColumnDefs.Find(name);
  // The value SetLastError returns is handed back as the result; the header documents it as -83.
  if (i < 0) return FLastError.SetLastError(errDataFieldNotFound, {std::u16string(name)});
  return static_cast<std::int16_t>(i);
}

bool TVdbRelation::CheckIndexOpen(TVdbIndexNo indexNo, bool) {
  // checkSize is ignored. Guard yields 0 only when CheckIndexOpen raised nothing, and any raised
  // error stays recorded.
  return Guard([&] { CheckIndexOpen(indexNo); }) == 0;
}

std::u16string TVdbRelation::GetRealIndexName(std::u16string_view indexName) const {
  const int level = GetLevel();
  auto nameOf = [&](TVdbIndexNo no) { return no < 0 ? std::u16string() : GetIndexName(no); };
  // The primary name is matched without regard to case, and only at level 4 and above; with no
  // primary index the result is empty.
  if (level >= 4 && VdbSameTextNoCase(indexName, kVdbPrimaryIndexName)) return nameOf(FPrimIndexNo);
  // Names that are not of the tikAdl kind are returned unchanged, without looking at any slot.
  if (VdbGetIndexKind(indexName, level) != tikAdl) return std::u16string(indexName);
  if (VdbSameName(indexName, VdbIdIndexName(level, GetName()))) return nameOf(FIdIndexNo);
  if (VdbSameName(indexName, VdbRecordIdIndexName(level, GetName()))) return nameOf(FInrIndexNo);
  // The fallback returns the slot's own spelling of the name, or empty when no slot matches.
  for (TVdbIndexNo i = 0; i <= FLastIndexNo; ++i) {
    if (VdbSameName(GetIndexName(i), indexName)) return GetIndexName(i);
  }
  return {};
}

std::int32_t TVdbRelation::AppendRecord(std::span<std::uint8_t>, const TVdbBlobDataList&) {
  // The base relation cannot be written. The lambda never returns normally, so Guard always yields
  // the recorded negated errNotSupported code.
  return Guard([&]() -> std::int32_t { RaiseEngineError(errNotSupported, {GetName()}); });
}

std::int16_t TVdbRelation::ReplaceRecord(std::span<std::uint8_t>, std::span<const std::uint8_t>,
                                         const TVdbBlobDataList&, std::int32_t) {
  return Guard([&] { RaiseEngineError(errNotSupported, {GetName()}); });
}

std::int16_t TVdbRelation::DeleteRecord(std::span<const std::uint8_t>, std::int32_t) {
  return Guard([&] { RaiseEngineError(errNotSupported, {GetName()}); });
}

std::int32_t TVdbRelation::ClearDat() {
  return Guard([&]() -> std::int32_t { RaiseEngineError(errNotSupported, {GetName()}); });
}

std::int16_t TVdbRelation::GetIndexNo(std::u16string_view indexName) {
  const int level = GetLevel();
  TVdbIndexNo found = kVdbNoIndex;
  if (level >= 4 && VdbSameTextNoCase(indexName, kVdbPrimaryIndexName)) {
    found = FPrimIndexNo;
  } else if (FIdIndexNo >= 0 && VdbSameName(indexName, VdbIdIndexName(level, GetName()))) {
    found = FIdIndexNo;
  } else if (FInrIndexNo >= 0 && VdbSameName(indexName, VdbRecordIdIndexName(level, GetName()))) {
    found = FInrIndexNo;
  } else {
    std::u16string name(indexName);
    // Below level 4 a bare name gets ".ind": "Cust" is tried as both "Cust.ind" and "Cust". Free
    // slots are skipped, and the loop stops at the first match.
    if (level < 4 && VdbExtractExt(name).empty()) name += u".ind";
    for (TVdbIndexNo i = 0; i <= FLastIndexNo && found < 0; ++i) {
      const std::u16string slot = GetIndexName(i);
      if (!slot.empty() && (VdbSameName(slot, name) || VdbSameName(slot, indexName))) found = i;
    }
  }
  // A primary name with no primary index (FPrimIndexNo -1) also ends here.
  if (found < 0) return FLastError.SetLastError(errIndexNotFound, {std::u16string(indexName)});
  return found;
}

TVdbSortNo TVdbRelation::FindIndex(const TVdbSortDef& def, TVdbIndexFindOptions options, bool& reverse) {
  reverse = false;
  const bool allowReverse = (options & tifoNoReverse) == 0;
  if ((options & tifoIncludeSpecial) != 0) {
    // The natural order is tried first, and only with tifoIncludeSpecial; Covers may write
    // `reverse` directly.
    if (const TVdbSortDef* natural = GetNativeSortDef(); natural && natural->Covers(def, allowReverse, reverse)) {
      return kVdbNaturalOrder;
    }
  }
  for (TVdbIndexNo i = 0; i <= FLastIndexNo; ++i) {
    if (GetIndexName(i).empty()) continue;
    // Without tifoNoOpen, an index that fails to open is skipped and its error stays recorded.
    // With tifoNoOpen, an unopened index whose definition is not known yet is skipped by the null
    // check below.
    if ((options & tifoNoOpen) == 0 && !CheckIndexOpen(i, false)) continue;
    const TVdbSortDef* known = GetIndexDef(i);
    if (known == nullptr) continue;
    bool flipped = false;
    if (!known->Covers(def, allowReverse, flipped)) continue;
    // tifoExact also requires the same item count: an index on (A,B) covers a request for (A) but
    // is refused here.
    if ((options & tifoExact) != 0 && known->Items.size() != def.Items.size()) continue;
    // `reverse` is taken only from the accepted index, so a rejected candidate cannot leave it
    // flipped.
    reverse = flipped;
    return i;
  }
  // A temporary index is made only when the relation is writable and its record count is not
  // negative. A failed creation, which CreateTempIndex records, falls through to -1.
  if ((options & tifoCreate) != 0 && !GetReadOnly() && GetRecordCount() >= 0) {
    const std::int16_t created = CreateTempIndex(def);
    if (created >= 0) return created;
  }
  return -1;
}

TVdbSortNo TVdbRelation::FindIndex(std::u16string_view sortOrder, TVdbIndexFindOptions options, bool& reverse) {
  reverse = false;
  TVdbSortNo result = -1;
  const std::int16_t status = Guard([&] {
    const TVdbSortDef def = TVdbSortDef::FromSpecification(sortOrder, FColumnDefs, GetLevel());
    result = FindIndex(def, options, reverse);
  });
  // A specification that fails to parse is recorded by Guard and also yields -1, just as when
  // nothing fits.
  return status < 0 ? TVdbSortNo{-1} : result;
}

std::int16_t TVdbRelation::FindIndex(std::u16string_view sortOrder, TVdbIndexFindOptions options, bool check,
                                     bool& reverse) {
  const TVdbSortNo found = FindIndex(sortOrder, options, reverse);
  // Without `check`, a -1 result stays unrecorded.
  if (found >= 0 || !check) return found;
  return FLastError.SetLastError(errNoSuitableIndex, {std::u16string(sortOrder)});
}

std::int32_t TVdbRelation::CalcIndexInfo(std::span<const std::uint8_t> record, TVdbIndexNo indexNo, std::int32_t recNo,
                                         std::vector<std::uint8_t>& entry) {
  // This helper is not guarded: a failure to open the index raises to the caller.
  CheckIndexOpen(indexNo);
  return GetIndexKeys(indexNo).BuildEntry(record, recNo, entry);
}

void TVdbRelation::CompleteIndexInfo(std::vector<std::uint8_t>& entry, TVdbIndexNo indexNo, int levelCount,
                                     bool upper) {
  CheckIndexOpen(indexNo);
  GetIndexKeys(indexNo).Complete(entry, levelCount, upper);
}

int TVdbRelation::FindSortKeyDiff(TVdbIndexNo indexNo, std::span<const std::uint8_t> a,
                                  std::span<const std::uint8_t> b) {
  CheckIndexOpen(indexNo);
  return GetIndexKeys(indexNo).LeadingEqualItems(a, b);
}

int TVdbRelation::TestFilterRange(TVdbIndexNo indexNo, std::span<const std::uint8_t> lower,
                                  std::span<const std::uint8_t> upper, std::span<const std::uint8_t> test) {
  // An index that cannot be opened reports 0 (inside), with its error recorded.
  if (!CheckIndexOpen(indexNo, false)) return 0;
  return GetIndexKeys(indexNo).TestRange(lower, upper, test);
}

std::int16_t TVdbRelation::StringToIndex(TVdbIndexNo indexNo, std::u16string_view text, std::int32_t recNo,
                                         char16_t separator, std::vector<std::uint8_t>& entry) {
  if (!CheckIndexOpen(indexNo, false)) return FLastError.SetLastError(errInconsistentIndexDefinition, {GetIndexName(indexNo)});
  return Guard([&] {
    std::vector<std::u16string> parts;
    // Empty text gives no parts. "a;b" gives "a" (start moves to 2) and then "b". "a;;b" gives
    // "a", "" and "b", and a trailing separator adds a trailing empty part.
    if (!text.empty()) {
      std::size_t start = 0;
      for (;;) {
        const std::size_t end = text.find(separator, start);
        parts.emplace_back(text.substr(start, end == std::u16string_view::npos ? std::u16string_view::npos : end - start));
        if (end == std::u16string_view::npos) break;
        start = end + 1;
      }
    }
    GetIndexKeys(indexNo).FromText(parts, recNo, entry);
  });
}

std::int16_t TVdbRelation::CalcRangeInfo(TVdbIndexNo indexNo, std::u16string_view text, char16_t separator, bool first,
                                         std::vector<std::uint8_t>& entry) {
  if (indexNo >= 0) {
    // The lower bound carries kVdbLowerBoundRecNo and the upper bound kVdbUpperBoundRecNo, so the
    // key spans every record with equal items.
    return StringToIndex(indexNo, text, first ? kVdbLowerBoundRecNo : kVdbUpperBoundRecNo, separator, entry);
  }
  std::int64_t recNo = 0;
  // Only 1 to 10 decimal digits are accepted, and an int64 holds any 10 digits without overflow.
  // "2147483648" passes the digit test but fails the limit; "0" is accepted as record number 0.
  bool digits = !text.empty() && text.size() <= 10;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') {
      digits = false;
      break;
    }
    recNo = recNo * 10 + (c - u'0');
  }
  if (!digits || recNo > 0x7FFFFFFF) return FLastError.SetLastError(errInvalidNumber, {std::u16string(text)});
  // In natural order the bound is only a record-number field, zeroed before the number is set.
  entry.assign(static_cast<std::size_t>(kVdbRecNoSize), 0);
  VdbSetEntryRecNo(entry, static_cast<std::int32_t>(recNo));
  return 0;
}

std::int32_t TVdbRelation::LocateRecord2(TVdbIndexNo indexNo, std::span<const std::uint8_t> entry, int itemCount,
                                         bool& exact, const TVdbRecordValidator& valid) {
  return Guard([&]() -> std::int32_t {
    CheckIndexOpen(indexNo);
    TReadScope read(*this);
    TVdbIndexFile& file = GetIndexFile(indexNo);
    const TVdbIndexKeys& keys = GetIndexKeys(indexNo);
    // The index's work entry is shared by every cursor: copy the key before searching.
    const std::vector<std::uint8_t> given(entry.begin(), entry.end());
    std::vector<std::uint8_t>& found = WorkEntry();
    found = given;
    // A short partial key is padded with zeros up to the index's entry size before the search.
    found.resize(std::max(found.size(), static_cast<std::size_t>(keys.EntrySize())), 0);
    // A nonzero search status means there is no entry at or after the key, and the result is 0.
    if (file.Suche_Index(found) != 0) return 0;
    // The caller's `exact` is captured here because it is overwritten on a non-exact success.
    const bool requested = exact;
    // The clamp keeps the compared count in range: 5 on a 3-item index compares 3, and a negative
    // count compares 0, so every key counts as equal.
    const int wanted = std::clamp(itemCount, 0, keys.ItemCount());
    for (;;) {
      const bool same = keys.LeadingEqualItems(found, given) >= wanted;
      if (requested && !same) return 0;
      const std::int32_t recNo = VdbEntryRecNo(found);
      if (!valid || valid(recNo)) {
        // `exact` is written only in non-exact mode and only when a record is returned.
        if (!requested) exact = same;
        return recNo;
      }
      // A record the validator refuses moves the search to the next entry, and the end of the
      // index gives 0.
      if (file.Naechster_Index(found) != 0) return 0;
    }
  });
}

std::int32_t TVdbRelation::LocateRecord(std::span<const std::uint8_t> record, TVdbIndexNo indexNo) {
  return Guard([&]() -> std::int32_t {
    CheckIndexOpen(indexNo);
    TReadScope read(*this);
    std::vector<std::uint8_t> key;
    // Record number 0 makes the search land on the first entry with an equal key.
    CalcIndexInfo(record, indexNo, 0, key);
    std::vector<std::uint8_t>& found = WorkEntry();
    found = key;
    if (GetIndexFile(indexNo).Suche_Index(found) != 0) return 0;
    return GetIndexKeys(indexNo).IsSameKey(found, key) ? VdbEntryRecNo(found) : 0;
  });
}

// ---- listeners

void TVdbRelation::AddAccessor(IRelationListener& listener) {
  // Adding a listener that is already registered changes nothing.
  if (std::find(FClientAccessors.begin(), FClientAccessors.end(), &listener) == FClientAccessors.end()) {
    FClientAccessors.push_back(&listener);
  }
}

void TVdbRelation::RemoveAccessor(IRelationListener& listener) {
  // Removes every occurrence; removing a listener that is not registered does nothing.
  std::erase(FClientAccessors, &listener);
}

void TVdbRelation::EnableNotifications(bool enabled) {
  if (!enabled) {
    ++FNotificationDisableCount;
    return;
  }
  // An enable without a matching disable is ignored, so the count never goes below zero.
  if (FNotificationDisableCount == 0) return;
  // Only the enable that brings the count back to 0 sends a single RelationChanged, standing in
  // for all the changes held back.
  if (--FNotificationDisableCount == 0) NotifyRelationChanged();
}

// Listeners may remove themselves while being told, so each notification walks a copy.
void TVdbRelation::NotifyRecordDeleted(std::int32_t deletedRecordNo, std::int32_t movedRecordNo) {
  if (FNotificationDisableCount > 0) return;
  ForEachListener(FClientAccessors, [&](IRelationListener& l) { l.RecordDeleted(deletedRecordNo, movedRecordNo); });
}

void TVdbRelation::NotifyRecordChanged(std::int32_t recordNo) {
  if (FNotificationDisableCount > 0) return;
  ForEachListener(FClientAccessors, [&](IRelationListener& l) { l.RecordChanged(recordNo); });
}

void TVdbRelation::NotifyRelationChanged() {
  if (FNotificationDisableCount > 0) return;
  ForEachListener(FClientAccessors, [&](IRelationListener& l) { l.RelationChanged(); });
}

void TVdbRelation::NotifyRelationEmptied() {
  if (FNotificationDisableCount > 0) return;
  ForEachListener(FClientAccessors, [&](IRelationListener& l) { l.RelationEmptied(); });
}

bool TVdbRelation::CanRemoveIndex(TVdbIndexNo indexNo) {
  bool allowed = true;
  // Every listener is asked, even after one has cleared `allowed`; this runs regardless of the
  // disable count.
  ForEachListener(FClientAccessors, [&](IRelationListener& l) { l.CanRemoveIndex(indexNo, allowed); });
  return allowed;
}

void TVdbRelation::NotifyIndexRemoved(TVdbIndexNo indexNo) {
  ForEachListener(FClientAccessors, [&](IRelationListener& l) { l.IndexRemoved(indexNo); });
}

bool TVdbRelation::ListenerIsEditing(std::int32_t recNo, const void* excluded) {
  return std::any_of(FClientAccessors.begin(), FClientAccessors.end(), [&](const IRelationListener* l) {
    // Listeners are compared by address as void*, so `excluded` must be the very listener pointer
    // to leave out.
    return static_cast<const void*>(l) != excluded && l->IsEditing(recNo);
  });
}

}  // namespace vdb
