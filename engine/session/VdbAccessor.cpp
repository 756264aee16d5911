// The accessor: order, range, filter and bookmarks, the moves over them, positions and counts,
// and its listeners. Record buffers, memo and blob transfer and editing live in
// VdbAccessorEdit.cpp.
#include "session/VdbAccessor.h"

#include <algorithm>
#include <cstdlib>

#include "base/VdbErrorCodes.h"
#include "session/VdbAccessPath.h"
#include "session/VdbAccessorInternal.h"
#include "storage/VdbTreeBase.h"
#include "tables/VdbBaseTable.h"

namespace vdb {

using namespace accessor;

// Both record buffers take the relation's record size, and a negative size gives empty buffers.
// The path is composed before AddAccessor, so Path() already has a path by the time the relation
// knows this accessor.
TVdbAccessor::TVdbAccessor(TVdbRelation& relation, std::u16string tag)
    : FRelation(relation),
      FTag(std::move(tag)),
      FCurrentRecBuf(static_cast<std::size_t>(std::max(relation.GetRecordSize(), 0))),
      FWorkRecBuf(FCurrentRecBuf.size()) {
  ComposePath();
  FRelation.AddAccessor(*this);
}

// Only the relation and the tag are passed on, so the clone starts as the constructor leaves it:
// none of the source's order, range, filter, position or bookmarks come with it. TakeOver copies
// those.
std::unique_ptr<TVdbAccessor> TVdbAccessor::CreateClone(const TVdbAccessor& source) {
  return std::make_unique<TVdbAccessor>(source.FRelation, source.FTag);
}

// Unregistering ends the relation's listener calls into this accessor.
TVdbAccessor::~TVdbAccessor() { FRelation.RemoveAccessor(*this); }

// ---- order

std::int32_t TVdbAccessor::IndexInfoSize() const {
  // Natural and bookmark order give 4, the record number alone that heads an index entry.
  if (FAccessType == tatIndex) return FRelation.GetIndexKeys(FIndexNo).EntrySize();
  return 4;
}

// Bounds and keys are entries of the old order and mean nothing in a new one. The range is freed
// here without recomposing, so callers must call ComposePath before the next move: FPath may still
// point at it.
void TVdbAccessor::ResizeKeys() {
  FRangePath.reset();
  FCurrentKey.clear();
}

// Two empty bounds mean no range. Anything else makes a new range path, even when both bounds are
// open (record number 0); HasRange then reports false through Limits. The new path is not wrapped
// until ComposePath.
void TVdbAccessor::SetBounds(std::span<const std::uint8_t> lower, std::span<const std::uint8_t> upper) {
  if (lower.empty() && upper.empty()) {
    FRangePath.reset();
  } else {
    FRangePath = std::make_unique<TVdbRangePath>(lower, upper);
  }
}

const std::vector<std::uint8_t>& TVdbAccessor::LowerBound() const noexcept {
  // A function-local empty vector gives callers a stable reference when there is no range.
  static const std::vector<std::uint8_t> open;
  return FRangePath ? FRangePath->Lower() : open;
}

const std::vector<std::uint8_t>& TVdbAccessor::UpperBound() const noexcept {
  static const std::vector<std::uint8_t> open;
  return FRangePath ? FRangePath->Upper() : open;
}

// The order path comes from the shared table for the access type. A range wraps only an ordered
// path: in bookmark order VdbOrderedPathOf gives null, and the range is kept but left out of the
// path. The filter always goes outermost; index order with range and filter asks filter, then
// range, then index path.
void TVdbAccessor::ComposePath() noexcept {
  const IVdbAccessPath* path = &VdbAccessPathOf(FAccessType);
  const TVdbOrderedPath* order = VdbOrderedPathOf(FAccessType);
  if (FRangePath && order != nullptr) {
    FRangePath->Wrap(*order);
    path = FRangePath.get();
  }
  if (FFilterPath) {
    FFilterPath->Wrap(*path);
    path = FFilterPath.get();
  }
  FPath = path;
}

std::int16_t TVdbAccessor::SetAccess(TVdbSortNo accessId, bool reverse) {
  return Guard([&] { SetAccessRaw(accessId, reverse); });
}

std::int16_t TVdbAccessor::SetAccess(TVdbAccessType type, TVdbIndexNo indexNo, bool reverse) {
  // The type decides when it names natural or bookmark order; otherwise indexNo alone decides, and
  // kVdbNoIndex is tested before 254.
  if (type == tatRecordNo || indexNo == kVdbNoIndex) return SetAccess(kVdbNaturalOrder, reverse);
  if (type == tatBookmarks || indexNo == 254) return SetAccess(kVdbBookmarkOrder, reverse);
  return SetAccess(static_cast<TVdbSortNo>(indexNo), reverse);
}

void TVdbAccessor::SetAccessRaw(TVdbSortNo accessId, bool reverse) {
  // Any id other than the two special ones is an index, so a negative id raises errIndexNotFound
  // along with ids above GetLastIndexNo.
  const bool index = accessId != kVdbNaturalOrder && accessId != kVdbBookmarkOrder;
  if (index) {
    if (accessId < 0 || accessId > FRelation.GetLastIndexNo()) {
      RaiseEngineError(errIndexNotFound, {u"#" + VdbUtf8ToUtf16(std::to_string(accessId))});
    }
    FRelation.CheckIndexOpen(static_cast<TVdbIndexNo>(accessId));
  }
  // Every change of order drops the range and the key, even a switch to the index already in use;
  // the sequence number becomes unknown (-1) and is computed when asked.
  ResizeKeys();
  FAccessType = index ? tatIndex : accessId == kVdbNaturalOrder ? tatRecordNo : tatBookmarks;
  FIndexNo = index ? static_cast<TVdbIndexNo>(accessId) : kVdbNoIndex;
  FReverse = reverse;
  FSequenceNo = -1;
  ComposePath();
  // The current record stays. In index order its key is recomputed for the new index. In bookmark
  // order the accessor stays when the record is in the list; otherwise it goes to the first
  // bookmark, or the last when reversed, which is sequence 1 of the walk, and to BoT when the list
  // is empty.
  if (index) {
    if (FRecordNo > 0) ComputeCurrentKey();
  } else if (FAccessType == tatBookmarks) {
    FBookmarkSlot = FBookmarks.Find(FRecordNo);
    if (FBookmarkSlot < 0) {
      const std::int32_t slot = reverse ? FBookmarks.FindLast() : FBookmarks.FindFirst();
      if (slot < 0) {
        ToBoT();
      } else {
        SetPosition(FBookmarks.At(slot));
        FBookmarkSlot = slot;
        FSequenceNo = 1;
      }
    }
  }
}

TVdbIndexFile& TVdbAccessor::IndexFile() const { return FRelation.GetIndexFile(FIndexNo); }

// Marking the buffer stale forces RecordPtrExc to read the record again, and that read fills
// FCurrentKey, as PlaceOnEntry relies on; the pointer itself is dropped.
void TVdbAccessor::ComputeCurrentKey() {
  FRecBufUpdated = false;
  static_cast<void>(RecordPtrExc());
}

// ---- range

std::int16_t TVdbAccessor::SetRange(TVdbIndexNo indexNo, std::span<const std::uint8_t> lower,
                                    std::span<const std::uint8_t> upper) {
  // A negative indexNo means natural order. The order is switched only when it differs, keeping
  // the walking direction, because SetAccessRaw would also drop any range. The position does not
  // move, so the current record may lie outside the new range.
  return Guard([&] {
    const TVdbSortNo target = indexNo < 0 ? kVdbNaturalOrder : indexNo;
    const bool same = indexNo < 0 ? FAccessType == tatRecordNo : (FAccessType == tatIndex && FIndexNo == indexNo);
    if (!same) SetAccessRaw(target, FReverse);
    SetBounds(lower, upper);
    ComposePath();
    FSequenceNo = -1;
  });
}

// An empty string leaves that bound empty; two empty strings therefore clear the range. A negative
// code from CalcRangeInfo is returned before anything changes.
std::int16_t TVdbAccessor::SetRange(TVdbIndexNo indexNo, std::u16string_view lower, std::u16string_view upper,
                                    char16_t separator) {
  std::vector<std::uint8_t> lo, up;
  if (!lower.empty()) {
    const std::int16_t r = FRelation.CalcRangeInfo(indexNo, lower, separator, true, lo);
    if (r < 0) return r;
  }
  if (!upper.empty()) {
    const std::int16_t r = FRelation.CalcRangeInfo(indexNo, upper, separator, false, up);
    if (r < 0) return r;
  }
  return SetRange(indexNo, lo, up);
}

void TVdbAccessor::GetRange(std::vector<std::uint8_t>& lower, std::vector<std::uint8_t>& upper) const {
  lower = LowerBound();
  upper = UpperBound();
}

// A range whose two bounds are open does not count as one.
bool TVdbAccessor::HasRange() const noexcept { return FRangePath && FRangePath->Limits(); }

// Only the range goes; the position stays, and its sequence number is recomputed when asked.
void TVdbAccessor::ClearRange() {
  FRangePath.reset();
  ComposePath();
  FSequenceNo = -1;
}

// ---- filter and bookmarks

void TVdbAccessor::SetFilter(std::unique_ptr<IVdbAccessorFilter> filter) {
  // A null filter removes the filter path, and the old path is destroyed with its condition.
  FFilterPath = filter ? std::make_unique<TVdbFilterPath>(std::move(filter)) : nullptr;
  ComposePath();
}

std::unique_ptr<IVdbAccessorFilter> TVdbAccessor::ExchangeFilter(std::unique_ptr<IVdbAccessorFilter> filter) {
  // Release takes the condition out before SetFilter destroys the old path, so the caller gets it
  // back.
  std::unique_ptr<IVdbAccessorFilter> previous = FFilterPath ? FFilterPath->Release() : nullptr;
  SetFilter(std::move(filter));
  return previous;
}

void TVdbAccessor::SetBookmarks(const TVdbBookmarkList& list) {
  FBookmarks.CopyFrom(list);
  BookmarksChanged();
}

void TVdbAccessor::ExchangeBookmarks(TVdbBookmarkList& other) {
  std::swap(FBookmarks, other);
  BookmarksChanged();
}

void TVdbAccessor::BookmarksChanged() noexcept {
  // The current record stays even if the new list lacks it; only its slot and, in bookmark order,
  // its place are forgotten.
  FBookmarkSlot = -1;
  if (FAccessType == tatBookmarks) FSequenceNo = -1;
}

// ---- selections

template <class F>
void TVdbAccessor::ForEachMatch(IVdbAccessorFilter& condition, F&& f) {
  // A separate walker on the same relation visits every stored record in record-number order,
  // ending when the next number is below 1. This accessor's position, range and filter neither
  // limit the walk nor move, and the read lock spans the whole walk.
  TReadLock lock(FRelation);
  TVdbAccessor walker(FRelation, FTag);
  for (std::int32_t rec = FRelation.GetFirstRecordNo(); rec >= 1; rec = FRelation.GetNextRecordNo(rec)) {
    Check(walker.GotoRecord(rec));
    if (condition.Accepts(walker)) f(rec);
  }
}

std::int16_t TVdbAccessor::AppendBookmarks(IVdbAccessorFilter& condition, TVdbAccessor* reference,
                                           TVdbBookmarkList& list) {
  return Guard([&] {
    ForEachMatch(condition, [&](std::int32_t rec) {
      // With a reference accessor, only records its own range and filter hold are appended.
      if (reference == nullptr || reference->IsValidRecord(rec)) list.Append(rec);
    });
  });
}

std::int16_t TVdbAccessor::RemoveBookmarks(IVdbAccessorFilter& condition, TVdbBookmarkList& list) {
  return Guard([&] { ForEachMatch(condition, [&](std::int32_t rec) { list.Delete(rec); }); });
}

std::int16_t TVdbAccessor::IntersectBookmarks(IVdbAccessorFilter& condition, TVdbBookmarkList& list) {
  return Guard([&] {
    TReadLock lock(FRelation);
    TVdbAccessor walker(FRelation, FTag);
    // A record GotoRecord cannot reach, such as one no longer in the relation, is removed just
    // like one the condition rejects.
    for (std::int32_t i = list.FindLast(); i >= 0; i = list.FindPrev(i)) {
      const std::int32_t rec = list.At(i);
      if (walker.GotoRecord(rec) != 0 || !condition.Accepts(walker)) list.DeleteAt(i);
    }
  });
}

bool TVdbAccessor::FindFirstCommonRecord(TVdbAccessor& other, bool move) {
  // The walk moves `other` through its own order, range and filter and leaves it on the common
  // record, or where the walk ended. Any nonzero result of First or Next ends the search as false.
  for (std::int16_t r = other.First(); r == 0; r = other.Next()) {
    const std::int32_t rec = other.RecordNo();
    if (IsValidRecord(rec)) {
      if (move) static_cast<void>(GotoRecord(rec));
      return true;
    }
  }
  return false;
}

// ---- raw moves

void TVdbAccessor::SetPosition(std::int32_t recNo) noexcept {
  // Only the record number and the flags change; sequence number, key and bookmark slot are the
  // caller's to set.
  FRecordNo = recNo;
  FRecBufUpdated = false;
  FRecordDeleted = false;
}

void TVdbAccessor::NoteEnd(const IVdbAccessPath& path, bool forwardFirst) {
  // forwardFirst is true when the path's First was used. Unreversed, that record is sequence 1;
  // reversed, it is the walk's last, so Size. For example, a reversed walk of 40 records reaching
  // the path's First gets 40.
  FSequenceNo = forwardFirst != FReverse ? 1 : path.Size(*this);
}

// A step from a record without a known place (or without any, such as one the range does not
// hold) reaches one whose place is computed when asked.
void TVdbAccessor::NoteStep(bool forward) noexcept {
  // `forward` is in the path's sense. Reversed at sequence 5, a path-forward step goes to 4, not
  // reversed to 6. An unknown (-1) or absent (-2) number stays to be computed.
  FSequenceNo = FSequenceNo > 0 ? FSequenceNo + (forward != FReverse ? 1 : -1) : -1;
}

TVdbAccessor::TPosition TVdbAccessor::SavePosition() const {
  // The bookmark slot is not saved; RestorePosition forgets it.
  return TPosition{FRecordNo, FSequenceNo, FRecBufUpdated, FCurrentKey};
}

void TVdbAccessor::RestorePosition(const TPosition& p) {
  // For example, saved on record 7 with its buffer read, then moved to 9: restoring finds moved
  // true and marks the buffer stale.
  const bool moved = p.RecordNo != FRecordNo;
  FRecordNo = p.RecordNo;
  FSequenceNo = p.SequenceNo;
  FCurrentKey = p.CurrentKey;
  FBookmarkSlot = -1;
  // The buffer still holds the saved record only when the position did not change meanwhile.
  FRecBufUpdated = p.RecBufUpdated && !moved && FRecBufUpdated;
}

// The entry is kept as the key and a copy taken; reading the record recomputes FCurrentKey from
// its fields, and the used parts of the two must match.
void TVdbAccessor::PlaceOnEntry(std::vector<std::uint8_t>&& entry) {
  // An entry naming no record (0 stands for the pending new record) is damage.
  const std::int32_t recNo = VdbEntryRecNo(entry);
  if (!FRelation.HasRecordNo(recNo)) RaiseEngineError(errIndexCorrupt, {IndexFile().GetName()});
  SetPosition(recNo);
  FCurrentKey = std::move(entry);
  const std::vector<std::uint8_t> fromIndex = FCurrentKey;
  static_cast<void>(RecordPtrExc());
  // Byte for byte: on malformed entries the order need not be consistent, and a walk that
  // trusted it could come back to a record it has passed.
  const TVdbIndexOrder& order = IndexFile().Order();
  // The sizes are compared and checked against both vectors before std::equal, so the comparison
  // never reads past either entry.
  const std::size_t used = order.UsedEntrySize(fromIndex);
  if (used != order.UsedEntrySize(FCurrentKey) || used > fromIndex.size() || used > FCurrentKey.size() ||
      !std::equal(fromIndex.begin(), fromIndex.begin() + static_cast<std::ptrdiff_t>(used), FCurrentKey.begin())) {
    RaiseEngineError(errIndexCorrupt, {IndexFile().GetName()});
  }
}

// ---- moves of the walk

bool TVdbAccessor::DoFirst() { return FReverse ? Path().Last(*this) : Path().First(*this); }

// In a reversed walk the path's First is the walk's last record, and the reverse holds for
// DoFirst.
bool TVdbAccessor::DoLast() { return FReverse ? Path().First(*this) : Path().Last(*this); }

// A step that finds nothing leaves the position where it was, so that the caller stays on
// the last record it showed.
bool TVdbAccessor::DoStep(bool forward) {
  // From BoT only a forward step moves, to the first record; a backward one fails.
  if (FRecordNo < 0) return forward && DoFirst();
  // The pending new record of an append lies after the last record.
  if (FRecordNo == 0) return !forward && DoLast();
  // A step past the last record during an append lands on the pending new record (0), whose
  // sequence number is -2.
  if (Path().Step(*this, forward != FReverse)) return true;
  if (forward && FWorkRecordNo == 0) {
    SetPosition(0);
    FSequenceNo = -2;
    return true;
  }
  return false;
}

std::int16_t TVdbAccessor::First() {
  // Guard's code is returned unchanged when a move raises; 0 means a record was reached.
  return Guard([&]() -> std::int16_t { return DoFirst() ? 0 : kNoRecord; });
}

std::int16_t TVdbAccessor::Last() {
  return Guard([&]() -> std::int16_t { return DoLast() ? 0 : kNoRecord; });
}

std::int16_t TVdbAccessor::Next() {
  return Guard([&]() -> std::int16_t { return DoStep(true) ? 0 : kNoRecord; });
}

std::int16_t TVdbAccessor::Prior() {
  return Guard([&]() -> std::int16_t { return DoStep(false) ? 0 : kNoRecord; });
}

// Steps go one at a time and stop at the first failure, returning its code; steps already made
// stay. With delta 0 the current record is checked again: BoT gives kNoRecord, and a record
// outside range or filter moves one on, or to the last when none follows.
std::int16_t TVdbAccessor::MoveBy(std::int32_t delta) {
  if (delta > 0) {
    for (std::int32_t i = 0; i < delta; ++i) {
      if (const std::int16_t r = Next(); r != 0) return r;
    }
    return 0;
  }
  if (delta < 0) {
    for (std::int32_t i = 0; i > delta; --i) {
      if (const std::int16_t r = Prior(); r != 0) return r;
    }
    return 0;
  }
  // A record number the relation no longer has counts as BoT.
  if (FRecordNo > 0 && !FRelation.HasRecordNo(FRecordNo)) ToBoT();
  if (FRecordNo < 0) return kNoRecord;
  const std::int16_t valid = Guard([&]() -> std::int16_t { return IsValidRecord() ? 1 : 0; });
  if (valid < 0) return valid;
  if (valid == 1) return 0;
  const std::int16_t r = MoveBy(1);
  return r == kNoRecord ? Last() : r;
}

void TVdbAccessor::ToBoT() noexcept {
  // Record number -1 is BoT; it has no key, slot or sequence number.
  SetPosition(-1);
  FSequenceNo = -1;
  FCurrentKey.clear();
  FBookmarkSlot = -1;
}

// Range and filter are not checked here; IsValidRecord does that. -1 goes to BoT, 0 only while an
// append is pending, and the current record number just clears the deleted flag, keeping buffer
// and sequence number.
std::int16_t TVdbAccessor::GotoRecord(std::int32_t recordNo) {
  return Guard([&]() -> std::int16_t {
    if (recordNo < -1 || (recordNo > 0 && !FRelation.HasRecordNo(recordNo))) return kNoRecord;
    if (recordNo == -1) {
      ToBoT();
      return 0;
    }
    if (recordNo == 0) {
      if (FWorkRecordNo != 0) return kNoRecord;
      SetPosition(0);
      FSequenceNo = -2;
      return 0;
    }
    if (recordNo == FRecordNo) {
      FRecordDeleted = false;
      return 0;
    }
    SetPosition(recordNo);
    FSequenceNo = -1;
    FBookmarkSlot = -1;
    if (FAccessType == tatIndex) ComputeCurrentKey();
    return 0;
  });
}

std::int32_t TVdbAccessor::GotoSequenceNo(std::int32_t sequenceNo) {
  return Guard([&]() -> std::int32_t { return Path().GotoSequenceNo(*this, sequenceNo); });
}

// For example, 100 records and target 90: from first is 89 steps, from last -10. From a known
// sequence 85 it is 5 steps, the cheapest. When the count is unknown (negative), fromLast exceeds
// fromFirst, so the walk starts at the first record.
std::int32_t TVdbAccessor::WalkToSequenceNo(std::int32_t sequenceNo) {
  TReadLock lock(FRelation);
  const std::int32_t count = RawCount();
  if (sequenceNo <= 1) return DoFirst() ? FRecordNo : kNoRecord;
  if (count >= 0 && sequenceNo >= count) return DoLast() ? FRecordNo : kNoRecord;
  // The cheapest of three starting points: first, last, or here when known.
  const std::int32_t fromFirst = sequenceNo - 1;
  const std::int32_t fromLast = count >= 0 ? sequenceNo - count : fromFirst + 1;
  std::int32_t steps;
  const std::int32_t here = FRecordNo > 0 ? SequenceNo() : -2;
  const std::int32_t best = std::min(std::abs(fromFirst), std::abs(fromLast));
  if (here > 0 && std::abs(sequenceNo - here) < best) {
    steps = sequenceNo - here;
  } else if (std::abs(fromFirst) <= std::abs(fromLast)) {
    if (!DoFirst()) return kNoRecord;
    steps = fromFirst;
  } else {
    if (!DoLast()) return kNoRecord;
    steps = fromLast;
  }
  for (; steps > 0; --steps) {
    if (!DoStep(true)) return kNoRecord;
  }
  for (; steps < 0; ++steps) {
    if (!DoStep(false)) return kNoRecord;
  }
  return FRecordNo;
}

// The relation tests candidates with IsValidRecord(recNo), so only records this accessor's range
// and filter hold are found. A GotoRecord error code is returned in place of the record number.
std::int32_t TVdbAccessor::LocateRecord2(TVdbIndexNo indexNo, std::span<const std::uint8_t> entry, int itemCount,
                                         bool& exact) {
  const std::int32_t found = FRelation.LocateRecord2(indexNo, entry, itemCount, exact,
                                                     [this](std::int32_t recNo) { return IsValidRecord(recNo); });
  if (found > 0) {
    const std::int16_t r = GotoRecord(found);
    if (r < 0) return r;
  }
  return found;
}

bool TVdbAccessor::IsValidRecord() {
  // The pending new record (0) is valid only while an append is pending, and a record number the
  // relation no longer has never is.
  if (FRecordNo < 0) return false;
  if (FRecordNo == 0) return FWorkRecordNo == 0;
  if (!FRelation.HasRecordNo(FRecordNo)) return false;
  return Path().HoldsCurrent(*this);
}

// The accessor moves to the record to ask its path, and the saved position is restored even when
// the check raises; the bookmark slot is forgotten and the buffer may be marked stale.
bool TVdbAccessor::IsValidRecord(std::int32_t recordNo) {
  if (recordNo < 0 || (recordNo > 0 && !FRelation.HasRecordNo(recordNo))) return false;
  const TPosition saved = SavePosition();
  bool valid = false;
  try {
    if (GotoRecord(recordNo) == 0) valid = IsValidRecord();
  } catch (...) {
    RestorePosition(saved);
    throw;
  }
  RestorePosition(saved);
  return valid;
}

// ---- position and counts

std::int32_t TVdbAccessor::ForwardSequenceNo() {
  // BoT and the pending new record have no place in the order.
  if (FRecordNo <= 0) return -2;
  return Path().ForwardSequenceNo(*this);
}

// -1 means not yet computed. Reversed, the number counts from the end: with 10 records, forward 3
// gives 10 - 3 + 1 = 8. A failure or missing number is stored as -2 and kept until
// ForgetSequenceNo or a move resets it.
std::int32_t TVdbAccessor::SequenceNo() {
  if (FSequenceNo != -1) return FSequenceNo;
  const std::int32_t seq = Guard([&]() -> std::int32_t {
    const std::int32_t forward = ForwardSequenceNo();
    if (forward < 1 || !FReverse) return forward;
    const std::int32_t count = RawCount();
    return count < 0 ? -2 : count - forward + 1;
  });
  FSequenceNo = seq < 0 ? -2 : seq;
  return FSequenceNo;
}

// Size of the path: what a filter rejects is still counted.
std::int32_t TVdbAccessor::RawCount() { return Path().Size(*this); }

// Above kCountWalkLimit records the walk is not made and -1 is returned. The walk goes through the
// whole path, filter included, and restores the position afterwards.
std::int32_t TVdbAccessor::CountByWalking() {
  if (FRelation.GetRecordCount() >= kCountWalkLimit) return -1;
  TReadLock lock(FRelation);
  const TPosition saved = SavePosition();
  std::int32_t count = 0;
  try {
    // Stored records only: the walk's step onto the pending new record of an append ends it,
    // as that record is not counted without a filter either.
    if (DoFirst()) {
      do {
        ++count;
      } while (DoStep(true) && FRecordNo > 0);
    }
  } catch (...) {
    RestorePosition(saved);
    throw;
  }
  RestorePosition(saved);
  return count;
}

std::int32_t TVdbAccessor::RecordCount() {
  return Guard([&]() -> std::int32_t { return Path().RecordCount(*this); });
}

// ---- state

TVdbAccessorState TVdbAccessor::SaveState() const {
  // Filter and bookmarks are not part of the state; the bounds are copied as vectors.
  TVdbAccessorState s;
  s.AccessType = FAccessType;
  s.IndexNo = FIndexNo;
  s.Reverse = FReverse;
  s.RecBufUpdated = FRecBufUpdated;
  s.SequenceNo = FSequenceNo;
  s.RecordNo = FRecordNo;
  s.Lower = LowerBound();
  s.Upper = UpperBound();
  s.CurrentKey = FCurrentKey;
  return s;
}

// ComposePath runs even when the bounds are equal, because the order may differ and the kept range
// must be wrapped around it.
void TVdbAccessor::RestoreState(const TVdbAccessorState& s) {
  FAccessType = s.AccessType;
  FIndexNo = s.IndexNo;
  FReverse = s.Reverse;
  // Walks save and restore often: the range is made anew only when its bounds differ.
  if (s.Lower != LowerBound() || s.Upper != UpperBound()) SetBounds(s.Lower, s.Upper);
  ComposePath();
  RestorePosition(TPosition{s.RecordNo, s.SequenceNo, s.RecBufUpdated, s.CurrentKey});
}

void TVdbAccessor::Push() { FStack.push_back(SaveState()); }

void TVdbAccessor::Pop() {
  // Popping an empty stack does nothing; otherwise the buffer is always marked stale.
  if (FStack.empty()) return;
  RestoreState(FStack.back());
  FStack.pop_back();
  FRecBufUpdated = false;
}

// Natural order forward, no range, no filter, BoT and an empty bookmark list.
void TVdbAccessor::Reset() {
  ResizeKeys();
  FAccessType = tatRecordNo;
  FIndexNo = kVdbNoIndex;
  FReverse = false;
  FFilterPath.reset();
  ComposePath();
  ToBoT();
  FBookmarks.Clear();
}

// An accessor of another relation raises, and taking over itself does nothing. Every mode copies
// position and record buffer; the other modes also copy order, range, edit state and bookmarks. No
// mode copies the filter. tomMove hands the bookmarks over and gives the source a newly
// constructed list.
std::int16_t TVdbAccessor::TakeOver(TVdbAccessor& source, TVdbTakeOverMode mode) {
  return Guard([&] {
    if (&source.FRelation != &FRelation) RaiseEngineError(errNotSupported, {u"taking over an accessor of another relation"});
    if (&source == this) return;
    if (mode != tomPosition) {
      FAccessType = source.FAccessType;
      FIndexNo = source.FIndexNo;
      FReverse = source.FReverse;
      SetBounds(source.LowerBound(), source.UpperBound());
      ComposePath();
      FCurrentKey = source.FCurrentKey;
      FWorkRecordNo = source.FWorkRecordNo;
      FWorkRecBuf = source.FWorkRecBuf;
      FSavedRecordNo = source.FSavedRecordNo;
      FWorkRecordId = source.FWorkRecordId;
      FEditState = source.FEditState;
      if (mode == tomMove) {
        FBookmarks = std::move(source.FBookmarks);
        source.FBookmarks = TVdbBookmarkList(1000);
        source.BookmarksChanged();
      } else {
        FBookmarks.CopyFrom(source.FBookmarks);
      }
      BookmarksChanged();
    }
    FRecordNo = source.FRecordNo;
    FSequenceNo = source.FSequenceNo;
    FCurrentRecBuf = source.FCurrentRecBuf;
    FRecBufUpdated = source.FRecBufUpdated;
    FRecordDeleted = source.FRecordDeleted;
    FPendingBlobs = source.FPendingBlobs;
    if (mode == tomPosition) {
      // The same record sits elsewhere in another order or range.
      const bool sameOrder = FAccessType == source.FAccessType && FIndexNo == source.FIndexNo &&
                             FReverse == source.FReverse && LowerBound() == source.LowerBound() &&
                             UpperBound() == source.UpperBound();
      // The sequence number holds only for the same order, direction and bounds; a different index
      // needs the record's key recomputed.
      if (!sameOrder) FSequenceNo = -1;
      if (FAccessType == tatIndex && FRecordNo > 0) ComputeCurrentKey();
    }
  });
}

// ---- listener calls

// The relation tells us on the writer's thread; a failure to reposition must not break the
// writer's operation, so it is recorded and the accessor goes to BoT.
void TVdbAccessor::RecordDeleted(std::int32_t deletedRecordNo, std::int32_t movedRecordNo) {
  // The path moves the accessor to the record that follows in its order. If that fails, the
  // accessor goes to BoT; in either case FRecordDeleted marks that the record went.
  if (FRecordNo == deletedRecordNo && deletedRecordNo > 0) {
    const std::int16_t r = Guard([&] {
      Path().AfterCurrentDeleted(*this, deletedRecordNo, movedRecordNo);
    });
    if (r < 0) ToBoT();
    FRecordDeleted = true;
  }
  // The moved record takes the deleted one's number. For example, with deleted 5 and moved 12, an
  // accessor on 12, even one just placed there above, is now on 5, and its key's record number is
  // rewritten.
  if (movedRecordNo > 0) {
    if (FRecordNo == movedRecordNo) {
      FRecordNo = deletedRecordNo;
      if (FCurrentKey.size() >= 4) VdbSetEntryRecNo(FCurrentKey, deletedRecordNo);
    }
    if (FWorkRecordNo == movedRecordNo) FWorkRecordNo = deletedRecordNo;
    if (FSavedRecordNo == movedRecordNo) FSavedRecordNo = deletedRecordNo;
  }
  // The delete must come before the renumbering, or it would remove bookmark 12 just renamed to 5.
  FBookmarks.Delete(deletedRecordNo);
  if (movedRecordNo > 0) FBookmarks.Renumber(movedRecordNo, deletedRecordNo);
  FBookmarkSlot = -1;
  FRecBufUpdated = false;
  ForgetSequenceNo();
  if (OnRecordDeleted) OnRecordDeleted(deletedRecordNo, movedRecordNo);
}

void TVdbAccessor::RecordChanged(std::int32_t recordNo) {
  // Only a change to the current record makes the buffer stale; any change may shift places, so
  // the sequence number is forgotten.
  if (recordNo == FRecordNo) FRecBufUpdated = false;
  ForgetSequenceNo();
  if (OnRelationChanged) OnRelationChanged();
}

void TVdbAccessor::RelationChanged() {
  FRecBufUpdated = false;
  ForgetSequenceNo();
  if (OnRelationChanged) OnRelationChanged();
}

// A record that came, went or changed its key before the current one shifts its place in the
// order: the sequence number is computed afresh when asked.
void TVdbAccessor::ForgetSequenceNo() noexcept {
  // BoT keeps -1, and the pending new record keeps -2.
  if (FRecordNo > 0) FSequenceNo = -1;
}

void TVdbAccessor::RelationEmptied() {
  // The listener runs before ToBoT, so it still sees the position held before the relation was
  // emptied.
  if (OnRelationEmptied) OnRelationEmptied();
  ToBoT();
  FBookmarks.Clear();
}

void TVdbAccessor::CanRemoveIndex(TVdbIndexNo indexNo, bool& allowed) {
  // It only ever vetoes; `allowed` is never set to true, so other accessors' vetoes stand.
  if (FAccessType == tatIndex && FIndexNo == indexNo) allowed = false;
}

// Numbers above the removed index shift down by one: removing 2 turns index 4 into 3. On the
// removed index itself, the accessor falls back to natural order without a range, keeping its
// record.
void TVdbAccessor::IndexRemoved(TVdbIndexNo indexNo) {
  if (FAccessType != tatIndex) return;
  if (FIndexNo == indexNo) {
    ResizeKeys();
    FAccessType = tatRecordNo;
    FIndexNo = kVdbNoIndex;
    ComposePath();
    FSequenceNo = -1;
  } else if (FIndexNo > indexNo) {
    --FIndexNo;
  }
}

// Only an edit (esEdit) of that record counts, not an append.
bool TVdbAccessor::IsEditing(std::int32_t recordNo) const { return FEditState == esEdit && FWorkRecordNo == recordNo; }

}  // namespace vdb
