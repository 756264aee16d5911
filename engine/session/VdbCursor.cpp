/*
 * Presents a relation as a browsable view through an owned accessor, adding sort order, a key
 * range, filter conditions and a list of marked records on top of it. Each condition sits in one
 * of two slots, a pending one (FUserCondition, FUserFilterKind, FUserBookmarks) and the active
 * one, and ActivateFilter and DeactivateFilter move it between them. RebuildView is the one place
 * where the accessor is reset and order, range, list and filter are applied again, after which it
 * returns to the record shown before. Accessor callbacks keep the marks in step with deletions and
 * set the dirty flag that makes Refresh rebuild. GetRecord and SetRecord mark memo and blob fields
 * whose value is still pending with the reference -1 and take that mark off again.
 */
#include "session/VdbCursor.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/VdbErrorCodes.h"
#include "tables/VdbBaseTable.h"

namespace vdb {

namespace {

// The cursor keeps ownership of its conditions; the accessor gets a borrowed view, because a
// view rebuild resets the accessor (which frees its filter) while the condition stays in force.
class TBorrowedFilter final : public IVdbAccessorFilter {
 public:
  explicit TBorrowedFilter(IVdbAccessorFilter& condition) : FCondition(condition) {}
  bool Accepts(TVdbAccessor& accessor) override { return FCondition.Accepts(accessor); }

 private:
  // The condition is not owned here, so it must outlive every accessor that holds this filter.
  IVdbAccessorFilter& FCondition;
};

// Any negative status becomes an exception, so the steps after a failed call never run.
void Check(std::int32_t status) {
  if (status < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
}

// Only A to Z are folded, so "NUMMER" equals "Nummer" while letters outside ASCII must match
// exactly.
bool SameTextIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
           return low(x) == low(y);
         });
}

// Accessor moves return this negated code when they run off the view, which callers tell apart
// from a real read failure.
constexpr std::int16_t kNoRecord = -errRecordNotFound;

// The 4-byte reference word of a memo or blob field, read as signed: the pending mark -1 is
// not a block number, so the value types (which hold block numbers) do not take it.
std::int32_t ReferenceOf(const TVdbDataValue& v) {
  // The four bytes are read little-endian: FF FF FF FF gives -1 and 05 00 00 00 gives 5. A field
  // shorter than four bytes reads as 0.
  const auto f = v.Field();
  if (f.size() < 4) return 0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(f[0]) | (static_cast<std::uint32_t>(f[1]) << 8) |
                                   (static_cast<std::uint32_t>(f[2]) << 16) | (static_cast<std::uint32_t>(f[3]) << 24));
}

// Writes little-endian, so -1 becomes FF FF FF FF. A field shorter than four bytes is left
// untouched.
void SetReferenceOf(TVdbDataValue& v, std::int32_t ref) {
  const auto f = v.Field();
  if (f.size() < 4) return;
  const auto u = static_cast<std::uint32_t>(ref);
  for (int i = 0; i < 4; ++i) f[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
}

}  // namespace

TVdbCursor::TVdbCursor(std::int16_t tableHdl, TVdbRelation& relation, TVdbRltnIdx rltnIdx, std::u16string name,
                       const IVdbFilterCompiler* filterCompiler)
    : FTableHdl(tableHdl),
      FRelation(relation),
      FFilterCompiler(filterCompiler),
      FRltnIdx(rltnIdx),
      FAccessor(std::make_unique<TVdbAccessor>(relation, std::move(name))) {
  // The mark of the deleted record goes. When moved is positive, the list is renumbered with both
  // numbers. The dirty flag makes the next Refresh rebuild, and the change callback gets the same
  // two numbers.
  FAccessor->OnRecordDeleted = [this](std::int32_t deleted, std::int32_t moved) {
    FUserBookmarks.Delete(deleted);
    if (moved > 0) FUserBookmarks.Renumber(moved, deleted);
    FDirtyFlag = true;
    if (FOnChangeProc) FOnChangeProc(FTableHdl, deleted, moved);
  };
  FAccessor->OnRelationChanged = [this] { FDirtyFlag = true; };
  // Once the relation is emptied, no record number survives, so every mark is dropped.
  FAccessor->OnRelationEmptied = [this] { FUserBookmarks.Clear(); };
}

// 0 becomes the caller's success value, which is 1 for First and Last and 0 for Next and MoveBy.
// The end of the view becomes stsNoRecord and any other code becomes stsTableReadError.
std::int16_t TVdbCursor::MoveResult(std::int16_t r, std::int16_t success) {
  if (r == 0) return success;
  return r == kNoRecord ? stsNoRecord : stsTableReadError;
}

std::int16_t TVdbCursor::Open() {
  // The first view is built the same way as every later rebuild.
  return Guard([&] { RebuildView(); });
}

std::int16_t TVdbCursor::Close() {
  // Only the accessor is reset. Order, range, conditions and marks stay in the cursor, so a later
  // Open shows the same view.
  FAccessor->Reset();
  return 0;
}

std::int16_t TVdbCursor::Refresh(bool checkNet) {
  return Guard([&]() -> std::int16_t {
    if (checkNet) {
      // Only a base table can be asked whether it changed. A positive answer forces a rebuild
      // below.
      if (auto* table = dynamic_cast<TVdbBaseTable*>(&FRelation)) {
        const std::int16_t r = table->CheckUpdate();
        Check(r);
        if (r > 0) FDirtyFlag = true;
      }
    }
    // The buffered record is dropped on every call. The result is 1 only when the view was
    // rebuilt.
    FAccessor->InvalidateRecBuf();
    if (!FDirtyFlag) return 0;
    RebuildView();
    return 1;
  });
}

// ---- view

TVdbIndexNo TVdbCursor::SortIndexNo() {
  // An empty specification means natural order. Otherwise the stored index name is tried first.
  if (FSorting.empty()) return kVdbNoIndex;
  const std::int16_t byName = FSortIndexName.empty() ? std::int16_t{-1} : FRelation.GetIndexNo(FSortIndexName);
  if (byName >= 0) return byName;
  // The index was renumbered or dropped: look for one with exactly the kept specification.
  bool reverse = false;
  const std::int16_t found = FRelation.FindIndex(FSorting, tifoExact, true, reverse);
  Check(found);
  // An exact match that turns out to be natural order leaves no index to sort by.
  if (found == kVdbNaturalOrder) return kVdbNoIndex;
  // The found name is kept, so later calls find the index by name again.
  FSortIndexName = FRelation.GetIndexName(found);
  return found;
}

void TVdbCursor::ApplyOrder() {
  const TVdbIndexNo indexNo = SortIndexNo();
  // A negative number selects natural order.
  Check(FAccessor->SetAccess(indexNo < 0 ? kVdbNaturalOrder : indexNo, FSortReverse));
  // A user range holds keys of the sort index, so it is only applied when the order is an index.
  if (indexNo >= 0 && (!FUserRangeLower.empty() || !FUserRangeUpper.empty())) {
    Check(FAccessor->SetRange(indexNo, std::span<const std::uint8_t>(FUserRangeLower),
                              std::span<const std::uint8_t>(FUserRangeUpper)));
  }
}

void TVdbCursor::CollectMatches(IVdbAccessorFilter& condition, bool sorted, TVdbBookmarkList& list) {
  list.Clear();
  // A separate accessor walks the relation, so the cursor's position and list are left untouched.
  TVdbAccessor walker(FRelation, FAccessor->GetTag());
  if (sorted) {
    const TVdbIndexNo indexNo = SortIndexNo();
    Check(walker.SetAccess(indexNo < 0 ? kVdbNaturalOrder : indexNo, FSortReverse));
  }
  // A condition that rates an index reads only that index's key range; its matches are put
  // in record-number order, as a walk in natural order would have found them.
  std::vector<std::uint8_t> lower, upper;
  const TVdbIndexNo best = condition.BestIndexAndBounds(FRelation, lower, upper);
  // A bounded index can only be used when the walk is unsorted or already runs along that index.
  // For example, with sort index 2 and a condition that rates index 3, the whole of index 2 is
  // walked and each record is filtered.
  const bool inRange = best >= 0 && (!sorted || best == SortIndexNo());
  if (inRange) Check(walker.SetAccess(best, sorted && FSortReverse));
  if (inRange) Check(walker.SetRange(best, lower, upper));
  walker.SetFilter(std::make_unique<TBorrowedFilter>(condition));
  // The read lock spans the whole walk. EndRead comes before the status check so that a failed
  // walk still releases it.
  if (FRelation.BeginRead(true) < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
  std::int16_t r = 0;
  for (r = walker.First(); r == 0; r = walker.Next()) list.Append(walker.RecordNo());
  static_cast<void>(FRelation.EndRead());
  // Running off the end is the normal finish; only other codes throw.
  if (r != kNoRecord) Check(r);
  if (inRange && !sorted) list.Sort();
}

void TVdbCursor::RebuildView() {
  // The record shown before is remembered so the view can return to it.
  const std::int32_t before = FAccessor->RecordNo();
  // A selection in force lives in the accessor's list, which the reset clears.
  TVdbBookmarkList kept;
  const bool keepList = FActiveFilterKind == tfkBookmarks || FMarksInView;
  if (keepList) FAccessor->ExchangeBookmarks(kept);
  FAccessor->Reset();
  // Matches handed over by ActivateFilter or DeactivateFilter serve one rebuild only and are
  // consumed here, whether they are used or not.
  const bool userGiven = std::exchange(FUserMatchesGiven, false);
  std::optional<TVdbBookmarkList> activeGiven = std::exchange(FGivenActiveMatches, std::nullopt);
  // A pending static condition collects its matches again, unless DeactivateFilter has just handed
  // them back.
  if (FUserFilterKind == tfkStatic && FUserCondition && !userGiven) {
    CollectMatches(*FUserCondition, false, FUserBookmarks);
  }
  if (FActiveFilterKind == tfkStatic && FActiveCondition) {
    TVdbBookmarkList matches;
    // A list in record-number order serves natural order as it is; an index order sorts
    // the matches by that index, which only a walk along it gives.
    if (activeGiven && SortIndexNo() < 0) {
      matches.CopyFrom(*activeGiven);
    } else {
      CollectMatches(*FActiveCondition, true, matches);
    }
    FAccessor->SetBookmarks(matches);
    // With a list in place, the view shows only the listed records, in list order.
    Check(FAccessor->SetAccess(kVdbBookmarkOrder, false));
  } else if (keepList) {
    FAccessor->ExchangeBookmarks(kept);
    Check(FAccessor->SetAccess(kVdbBookmarkOrder, false));
  } else {
    // Without a list, the sort order and range apply, and an incremental condition is checked
    // record by record as the view is walked.
    ApplyOrder();
    if (FActiveFilterKind == tfkIncremental && FActiveCondition) {
      FAccessor->SetFilter(std::make_unique<TBorrowedFilter>(*FActiveCondition));
    }
  }
  FDirtyFlag = false;
  // The view stays on the old record if it is still in view. Otherwise it goes to the first
  // record, and an empty view is left before the first record instead of failing.
  if (before > 0 && FAccessor->GotoRecord(before) == 0 && FAccessor->IsValidRecord()) return;
  const std::int16_t r = FAccessor->First();
  if (r == kNoRecord) {
    FAccessor->ToBoT();
  } else {
    Check(r);
  }
}

// ---- moves

std::int16_t TVdbCursor::First() { return MoveResult(FAccessor->First(), 1); }
std::int16_t TVdbCursor::Last() { return MoveResult(FAccessor->Last(), 1); }
std::int16_t TVdbCursor::Next() { return MoveResult(FAccessor->Next(), 0); }
std::int16_t TVdbCursor::MoveBy(std::int32_t delta) { return MoveResult(FAccessor->MoveBy(delta), 0); }

std::int32_t TVdbCursor::SetRecordNo(std::int32_t recordNo) {
  // -1 means before the first record; anything below that is rejected.
  if (recordNo < -1) return stsNoRecord;
  if (recordNo == -1) {
    FAccessor->ToBoT();
    return 0;
  }
  // A failed jump restores this state, so the cursor stays where it was.
  const TVdbAccessorState saved = FAccessor->SaveState();
  const std::int16_t valid = Guard([&]() -> std::int16_t {
    return FAccessor->GotoRecord(recordNo) == 0 && FAccessor->IsValidRecord() ? 1 : 0;
  });
  if (valid != 1) {
    FAccessor->RestoreState(saved);
    return stsNoRecord;
  }
  return recordNo;
}

std::int32_t TVdbCursor::SetSequenceNo(std::int32_t sequenceNo) {
  // The result is the position the accessor reports after the jump, not the requested number.
  const std::int32_t r = FAccessor->GotoSequenceNo(sequenceNo);
  if (r < 0) return stsNoRecord;
  const std::int32_t seq = FAccessor->SequenceNo();
  return seq < 0 ? stsNoRecord : seq;
}

// ---- order

std::int16_t TVdbCursor::SetIndex(std::u16string_view indexName, bool reverse) {
  std::u16string sorting;
  std::u16string realName;
  // An empty name means natural order, leaving both the specification and the name empty.
  if (!indexName.empty()) {
    const std::int16_t indexNo = FRelation.GetIndexNo(indexName);
    if (indexNo < 0 || !FRelation.CheckIndexOpen(indexNo, false)) return stsNoSuchIndex;
    const TVdbSortDef* def = FRelation.GetIndexDef(indexNo);
    if (def == nullptr) return stsNoSuchIndex;
    realName = FRelation.GetIndexName(indexNo);
    // The index's specification is kept so that SortIndexNo can find an equal index after
    // renumbering.
    const std::int16_t r = Guard([&] { sorting = def->CalcSpecification(FRelation.ColumnDefs(), true, reverse, 0, false); });
    if (r < 0) return r;
  }
  // Nothing changed and no marks are shown, so no rebuild is needed.
  if (sorting == FSorting && realName == FSortIndexName && reverse == FSortReverse && !FMarksInView) return 0;
  // A user range is made of keys of the old order and means nothing in the new one.
  if (realName != FSortIndexName) {
    FUserRangeLower.clear();
    FUserRangeUpper.clear();
  }
  FSorting = std::move(sorting);
  FSortIndexName = std::move(realName);
  // Natural order is never reversed.
  FSortReverse = reverse && !FSorting.empty();
  if (FMarksInView) {
    // Leaving the marks view swaps the marks back into the pending list.
    FAccessor->ExchangeBookmarks(FUserBookmarks);
    FMarksInView = false;
  }
  return Guard([&] { RebuildView(); });
}

std::int16_t TVdbCursor::SetSortOrder(std::u16string_view sortOrder) {
  bool reverse = false;
  // When the order resolves to an index that SetIndex cannot use, the result is reported as an
  // invalid definition.
  const TVdbSortNo found = FRelation.FindIndex(sortOrder, tifoCreate, reverse);
  if (found < 0) return stsInvalidIndexDefinition;
  if (found == kVdbNaturalOrder) return SetIndex(u"", false);
  const std::int16_t r = SetIndex(FRelation.GetIndexName(found), reverse);
  return r == stsNoSuchIndex ? stsInvalidIndexDefinition : r;
}

std::int16_t TVdbCursor::SetAccess(std::u16string_view name, bool switchMarks) {
  // "Nummer" selects natural order. "Markierung" shows the marked records, but only when
  // switchMarks is set.
  if (SameTextIgnoringCase(name, u"Nummer")) return SetIndex(u"", false) < 0 ? stsInvalidAccess : 0;
  if (SameTextIgnoringCase(name, u"Markierung")) {
    if (!switchMarks) return stsInvalidAccess;
    if (!FMarksInView) {
      // The marks move into the accessor's list. What the accessor held before arrives in
      // FUserBookmarks and is dropped, and RebuildView keeps the list because FMarksInView is set.
      FAccessor->ExchangeBookmarks(FUserBookmarks);
      FUserBookmarks.Clear();
      FMarksInView = true;
    }
    return Guard([&] { RebuildView(); }) < 0 ? stsInvalidAccess : 0;
  }
  // Otherwise index names are compared without case, and the first match wins.
  for (TVdbIndexNo i = 0; i <= FRelation.GetLastIndexNo(); ++i) {
    const std::u16string indexName = FRelation.GetIndexName(i);
    if (!indexName.empty() && SameTextIgnoringCase(indexName, name)) {
      return SetIndex(indexName, false) < 0 ? stsInvalidAccess : 0;
    }
  }
  return stsInvalidAccess;
}

// ---- user range

std::int16_t TVdbCursor::SetUserRange(std::span<const std::uint8_t> lowerRecord,
                                      std::span<const std::uint8_t> upperRecord, int fieldCountStart,
                                      int fieldCountEnd) {
  // A range is made of index keys, so it needs index access.
  if (FAccessor->AccessType() != tatIndex) return stsInvalidAccess;
  const TVdbIndexNo indexNo = FAccessor->CurrentIndexNo();
  const std::int16_t r = Guard([&] {
    const int items = FRelation.GetIndexKeys(indexNo).ItemCount();
    std::vector<std::uint8_t> lower, upper;
    FRelation.CalcIndexInfo(lowerRecord, indexNo, kVdbLowerBoundRecNo, lower);
    // A count of zero or less takes all items. Fewer items open the rest, low on the lower key and
    // high on the upper key. For example, with a 3-item index and fieldCountStart 1, only the
    // first item bounds the start.
    FRelation.CompleteIndexInfo(lower, indexNo, fieldCountStart <= 0 ? items : fieldCountStart, false);
    FRelation.CalcIndexInfo(upperRecord, indexNo, kVdbUpperBoundRecNo, upper);
    FRelation.CompleteIndexInfo(upper, indexNo, fieldCountEnd <= 0 ? items : fieldCountEnd, true);
    // The keys are kept so ApplyOrder puts the range back after each rebuild.
    FUserRangeLower = std::move(lower);
    FUserRangeUpper = std::move(upper);
    Check(FAccessor->SetRange(indexNo, std::span<const std::uint8_t>(FUserRangeLower),
                              std::span<const std::uint8_t>(FUserRangeUpper)));
  });
  if (r < 0) return stsInvalidAccess;
  // The cursor moves to the first record in range. An empty range leaves it before the first
  // record and returns 0.
  const std::int16_t first = FAccessor->First();
  if (first == kNoRecord) FAccessor->ToBoT();
  return first == 0 || first == kNoRecord ? 0 : first;
}

std::int16_t TVdbCursor::ClearUserRange() {
  FUserRangeLower.clear();
  FUserRangeUpper.clear();
  // The keys are cleared too, so a later rebuild does not bring the range back.
  FAccessor->ClearRange();
  return 0;
}

// ---- filters

std::int16_t TVdbCursor::SetUserSqlFilter(std::u16string_view filterExpression, int syntax, std::uint16_t mode,
                                          bool background) {
  // A blank text removes the condition the call addresses: the pending one, or the one in
  // force. A selection of marked records is no condition and stays.
  if (filterExpression.find_first_not_of(u" \t\r\n") == std::u16string_view::npos) {
    return Guard([&] {
      // A pending condition is dropped, but pending marks keep their kind.
      if (background) {
        FUserCondition.reset();
        if (FUserFilterKind != tfkBookmarks) FUserFilterKind = tfkNone;
        return;
      }
      // Only a static or incremental condition in force is removed; marks in force stay.
      if (FActiveFilterKind != tfkStatic && FActiveFilterKind != tfkIncremental) return;
      FActiveCondition.reset();
      FActiveFilterKind = tfkNone;
      RebuildView();
    });
  }
  std::unique_ptr<IVdbAccessorFilter> condition;
  const std::int16_t compiled = Guard([&] {
    // Without a compiler no text can become a condition.
    if (!FFilterCompiler) RaiseEngineError(errNotSupported, {u"filter conditions"});
    condition = FFilterCompiler->CompileFilter(FRelation, filterExpression, syntax, mode);
  });
  if (compiled < 0) return compiled;
  return SetUserFilter(std::move(condition), mode, background);
}

std::int16_t TVdbCursor::SetUserFilter(std::unique_ptr<IVdbAccessorFilter> condition, std::uint16_t mode,
                                       bool background) {
  return Guard([&] {
    if (!condition) RaiseEngineError(errNotSupported, {u"an empty filter condition"});
    // The low four bits select the mode.
    switch (mode & 0x0F) {
      case kVdbFilterStatic:
        if (background) {
          FUserCondition = std::move(condition);
          FUserFilterKind = tfkStatic;
          // A pending static condition collects its matches at once, in record-number order.
          CollectMatches(*FUserCondition, false, FUserBookmarks);
        } else {
          FActiveCondition = std::move(condition);
          FActiveFilterKind = tfkStatic;
          RebuildView();
        }
        return;
      case kVdbFilterIncremental:
        if (background) {
          FUserCondition = std::move(condition);
          FUserFilterKind = tfkIncremental;
        } else {
          FActiveCondition = std::move(condition);
          FActiveFilterKind = tfkIncremental;
          RebuildView();
        }
        return;
      case kVdbFilterRemoveFromMarks:
      case kVdbFilterIntersectMarks:
      case kVdbFilterAddToMarks: {
        // Before the pending slot turns into marks, the matches of a pending incremental condition
        // become the starting marks. Matches of a pending static condition are already in
        // FUserBookmarks and are used as they are.
        if (FUserFilterKind == tfkIncremental && FUserCondition) {
          CollectMatches(*FUserCondition, false, FUserBookmarks);
        }
        FUserCondition.reset();
        FUserFilterKind = tfkBookmarks;
        TVdbBookmarkList matches;
        CollectMatches(*condition, false, matches);
        const std::uint16_t edit = mode & 0x0F;
        if (edit == kVdbFilterRemoveFromMarks) {
          for (std::int32_t i = matches.FindFirst(); i >= 0; i = matches.FindNext(i)) FUserBookmarks.Delete(matches.At(i));
        } else if (edit == kVdbFilterIntersectMarks) {
          // The list is walked backward, so DeleteAt never shifts an entry that has not been
          // visited yet.
          for (std::int32_t i = FUserBookmarks.FindLast(); i >= 0; i = FUserBookmarks.FindPrev(i)) {
            if (matches.Find(FUserBookmarks.At(i)) < 0) FUserBookmarks.DeleteAt(i);
          }
        } else {
          for (std::int32_t i = matches.FindFirst(); i >= 0; i = matches.FindNext(i)) {
            const std::int32_t rec = matches.At(i);
            // Only valid records that are not yet marked are added, so no duplicates arise.
            if (FUserBookmarks.Find(rec) < 0 && FAccessor->IsValidRecord(rec)) FUserBookmarks.Append(rec);
          }
        }
        return;
      }
      default:
        RaiseEngineError(errNotSupported, {u"filter mode " + VdbUtf8ToUtf16(std::to_string(mode))});
    }
  });
}

std::int16_t TVdbCursor::ActivateFilter() {
  return Guard([&] {
    // Marks shown in the view return to the pending list before that list is used.
    if (FMarksInView) {
      FAccessor->ExchangeBookmarks(FUserBookmarks);
      FMarksInView = false;
    }
    switch (FUserFilterKind) {
      case tfkIncremental:
        FActiveCondition = std::move(FUserCondition);
        FActiveFilterKind = FUserFilterKind;
        break;
      case tfkStatic:
        // The matches were collected when the filter was given (and kept up to date since):
        // they become the view's list.
        FActiveCondition = std::move(FUserCondition);
        FActiveFilterKind = FUserFilterKind;
        // A sorted copy in record-number order lets RebuildView use it directly when the order is
        // natural.
        FGivenActiveMatches.emplace(FUserBookmarks.Count() > 0 ? FUserBookmarks.Count() : 1);
        FGivenActiveMatches->CopyFrom(FUserBookmarks);
        FGivenActiveMatches->Sort();
        break;
      case tfkBookmarks: {
        // The marks are copied, so the pending list can be cleared below.
        FActiveCondition.reset();
        FActiveFilterKind = tfkBookmarks;
        TVdbBookmarkList list;
        list.CopyFrom(FUserBookmarks);
        FAccessor->ExchangeBookmarks(list);
        break;
      }
      // With nothing pending, activating removes the condition in force.
      case tfkNone:
        FActiveCondition.reset();
        FActiveFilterKind = tfkNone;
        break;
    }
    // The pending slot is always left empty.
    FUserCondition.reset();
    FUserFilterKind = tfkNone;
    FUserBookmarks.Clear();
    RebuildView();
  });
}

std::int16_t TVdbCursor::DeactivateFilter() {
  return Guard([&] {
    if (FActiveFilterKind == tfkBookmarks) {
      TVdbBookmarkList list;
      FAccessor->ExchangeBookmarks(list);
      // Marks in force return to the pending list.
      FUserBookmarks.CopyFrom(list);
    } else if (FActiveFilterKind == tfkStatic && FActiveCondition) {
      // The view's matches go back to the pending slot, so that activating again shows them.
      TVdbBookmarkList list;
      FAccessor->ExchangeBookmarks(list);
      FUserBookmarks.CopyFrom(list);
      FUserBookmarks.Sort();
      // This flag keeps RebuildView from collecting the same matches again.
      FUserMatchesGiven = true;
    }
    // The condition in force becomes the pending one, so a later ActivateFilter brings it back.
    if (FActiveFilterKind != tfkNone) {
      FUserCondition = std::move(FActiveCondition);
      FUserFilterKind = FActiveFilterKind;
    }
    FActiveFilterKind = tfkNone;
    FActiveCondition.reset();
    RebuildView();
  });
}

// ---- records

template <class F>
void TVdbCursor::ForEachBlobField(std::span<std::uint8_t> record, F&& f) const {
  // Only memo, wide memo and blob columns are visited. Field numbers passed to f start at 1.
  const TVdbColumnDefs& cols = FRelation.ColumnDefs();
  for (int i = 0; i < cols.GetCount(); ++i) {
    const TVdbColumnDef& col = cols.GetColumnDef(i);
    const TVdbColumnType type = col.DataType()->ColumnType();
    if (type != vctMemo && type != vctWideMemo && type != vctBlob) continue;
    TVdbDataValue v;
    col.DataType()->SetReference(v, record, static_cast<std::size_t>(col.Position()));
    f(i + 1, *col.DataType(), v);
  }
}

std::int32_t TVdbCursor::LocateRecord(std::u16string_view indexName, std::span<const std::uint8_t> record,
                                      int itemCount, bool& exact) {
  const TVdbIndexNo indexNo = FRelation.GetIndexNo(indexName);
  // The index must exist and be open.
  if (indexNo < 0 || !FRelation.CheckIndexOpen(indexNo, false)) return stsNoSuchIndex;
  // The buffer must hold at least one whole record; only that prefix is read.
  if (record.size() < static_cast<std::size_t>(FRelation.GetRecordSize())) return stsBufferTooSmall;
  const int items = FRelation.GetIndexKeys(indexNo).ItemCount();
  // A count below 1 takes all items and a larger one is capped, so 5 on a 3-item index becomes 3.
  const int count = itemCount < 1 ? items : std::min(itemCount, items);
  std::vector<std::uint8_t> entry;
  FRelation.CalcIndexInfo(record.first(static_cast<std::size_t>(FRelation.GetRecordSize())), indexNo, 0, entry);
  // Items beyond the count take no part: the search starts before every value they may have.
  if (count < items) FRelation.CompleteIndexInfo(entry, indexNo, count, false);
  const std::int32_t found = FAccessor->LocateRecord2(indexNo, entry, count, exact);
  // Any negative search result is reported as stsEngineError.
  return found < 0 ? stsEngineError : found;
}

std::uint16_t TVdbCursor::CodePageOf(const TVdbColumnDef& column) const {
  // A text column uses its own code page. Other columns take the code page of the table's
  // collation, or the built-in one when the relation is not a base table.
  if (const auto* text = dynamic_cast<const TVdbAnsiStringType*>(column.DataType())) return text->CodePage();
  const auto* table = dynamic_cast<const TVdbBaseTable*>(&FRelation);
  return table != nullptr ? TVdbCollation::Resolve(table->CollationName()).CodePage() : VDB_BUILTIN_CODE_PAGE;
}

std::int16_t TVdbCursor::GetRecord(std::span<std::uint8_t> buffer) {
  const std::int16_t r = FAccessor->GetRecord(buffer);
  // In browse state the record is returned as read. While editing, pending values are marked.
  if (r < 0 || FAccessor->EditState() == esBrowse) return r;
  return Guard([&] {
    ForEachBlobField(buffer, [&](std::int32_t fieldNo, const TVdbDataType& type, TVdbDataValue& v) {
      // A memo or blob field that is still null or zero, but whose value is pending in the
      // accessor, shows the reference -1.
      if ((type.IsNull(v) || ReferenceOf(v) == 0) && FAccessor->HasPendingBlob(fieldNo)) SetReferenceOf(v, -1);
    });
  });
}

std::int16_t TVdbCursor::SetRecord(std::span<const std::uint8_t> buffer) {
  // Only a record carrying the mark of a pending value needs a copy to clear it in.
  bool marked = false;
  // This first pass only looks for the -1 mark and changes nothing.
  const std::int16_t seen = Guard([&] {
    // Only read through the references.
    const std::span<std::uint8_t> bytes(const_cast<std::uint8_t*>(buffer.data()), buffer.size());
    ForEachBlobField(bytes, [&](std::int32_t, const TVdbDataType& type, TVdbDataValue& v) {
      if (!type.IsNull(v) && ReferenceOf(v) < 0) marked = true;
    });
  });
  if (seen < 0) return seen;
  // An unmarked buffer goes straight to the accessor.
  if (!marked) return FAccessor->SetRecord(buffer);
  // The copy has each -1 reset to 0, so the mark never reaches the accessor and the caller's
  // buffer stays as it was.
  std::vector<std::uint8_t> copy(buffer.begin(), buffer.end());
  const std::int16_t r = Guard([&] {
    ForEachBlobField(copy, [&](std::int32_t, const TVdbDataType& type, TVdbDataValue& v) {
      if (!type.IsNull(v) && ReferenceOf(v) < 0) SetReferenceOf(v, 0);
    });
  });
  if (r < 0) return r;
  return FAccessor->SetRecord(copy);
}

// ---- writing

std::int16_t TVdbCursor::Post() { return FAccessor->Post(); }

std::int16_t TVdbCursor::Delete() { return FAccessor->Delete(); }

// ClearDat clears the relation's data, not only this view.
std::int32_t TVdbCursor::Empty() { return FRelation.ClearDat(); }

// ---- marks

std::int16_t TVdbCursor::AddMark(std::int32_t recNo) {
  return Guard([&] {
    // Only numbers from 1 to the record count can be marked.
    if (recNo < 1 || recNo > FRelation.GetRecordCount()) {
      RaiseEngineError(errRecordNotFound, {VdbUtf8ToUtf16(std::to_string(recNo))});
    }
    // Switching the pending slot to marks drops a pending condition. Matches already collected in
    // FUserBookmarks stay as marks.
    if (FUserFilterKind != tfkBookmarks) {
      FUserCondition.reset();
      FUserFilterKind = tfkBookmarks;
    }
    if (FUserBookmarks.Find(recNo) < 0) FUserBookmarks.Append(recNo);
  });
}

// Only the sign of delta counts: the view is walked one record at a time until a marked record
// appears. restart begins at the first or last record instead of the next or prior one.
std::int16_t TVdbCursor::GotoMark(std::int32_t delta, bool restart) {
  if (FUserBookmarks.Count() == 0) return stsNoRecord;
  // The read lock covers the whole search.
  if (FRelation.BeginRead(true) < 0) return stsTableNotAccessible;
  const TVdbAccessorState saved = FAccessor->SaveState();
  const bool forward = delta >= 0;
  std::int16_t r = restart ? (forward ? FAccessor->First() : FAccessor->Last())
                           : (forward ? FAccessor->Next() : FAccessor->Prior());
  while (r == 0 && !IsMarked(FAccessor->RecordNo())) r = forward ? FAccessor->Next() : FAccessor->Prior();
  static_cast<void>(FRelation.EndRead());
  if (r == 0) return 1;
  // On failure the cursor returns to where it was before the search.
  FAccessor->RestoreState(saved);
  return r == kNoRecord ? stsNoRecord : stsTableReadError;
}

}  // namespace vdb
