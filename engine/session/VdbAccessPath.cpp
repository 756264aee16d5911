/*
 * Moves an accessor through a relation in one of four orders: natural record-number order, the
 * entries of an index, the slots of the accessor's bookmark list, or no order at all. Two wrappers
 * build on them: a range limits an ordered path by a lower and an upper bound entry, and a filter
 * skips records its condition rejects over any path. Ordered paths supply small entry steps (find,
 * seek, step, place, rank), and TVdbOrderedPath and TVdbRangePath combine these into First, Last,
 * Step and sequence-number moves, holding the relation's read lock only for orders that read an
 * index. The four base paths are shared constant objects handed out by VdbAccessPathOf, so the
 * position they work on lives in the accessor: FRecordNo, FCurrentKey, FBookmarkSlot and
 * FSequenceNo.
 */
#include "session/VdbAccessPath.h"

#include <algorithm>
#include <optional>

#include "base/VdbErrorCodes.h"
#include "session/VdbAccessorInternal.h"
#include "storage/VdbTreeBase.h"
#include "tables/VdbBaseTable.h"

namespace vdb {

using namespace accessor;

// A bound whose record-number part is 0 leaves that side of a range open.
bool VdbBoundActive(std::span<const std::uint8_t> bound) noexcept { return VdbEntryRecNo(bound) != 0; }

namespace {

// The read lock of one composite question, taken only for orders that read an index.
class TOrderLock {
 public:
  // With `needed` false no lock is taken, so natural-order moves never wait on the relation's read
  // lock.
  TOrderLock(TVdbRelation& relation, bool needed) {
    if (needed) FLock.emplace(relation);
  }

 private:
  // Constructed only on demand and released when the TOrderLock leaves its scope, so the lock
  // spans the whole move it guards.
  std::optional<TReadLock> FLock;
};

// The entry form of natural order: only the record number is set, and it serves both as a position
// and as a bound.
TVdbEntry RecordEntry(std::int32_t recNo) {
  TVdbEntry entry(kVdbRecNoSize);
  VdbSetEntryRecNo(entry, recNo);
  return entry;
}

}  // namespace

// ---- an ordered path over its whole order

bool TVdbOrderedPath::First(TVdbAccessor& a) const {
  // The lock spans both finding and placing the entry, so the entry placed is the one just read
  // under it.
  TOrderLock lock(a.FRelation, ReadsIndex());
  TVdbEntry entry;
  if (!FirstEntry(a, entry)) return false;
  Place(a, std::move(entry));
  a.NoteEnd(*this, true);
  return true;
}

bool TVdbOrderedPath::Last(TVdbAccessor& a) const {
  TOrderLock lock(a.FRelation, ReadsIndex());
  TVdbEntry entry;
  if (!LastEntry(a, entry)) return false;
  Place(a, std::move(entry));
  a.NoteEnd(*this, false);
  return true;
}

bool TVdbOrderedPath::Step(TVdbAccessor& a, bool forward) const {
  TOrderLock lock(a.FRelation, ReadsIndex());
  TVdbEntry entry;
  if (!NextEntry(a, forward, entry)) return false;
  Place(a, std::move(entry));
  a.NoteStep(forward);
  return true;
}

std::int32_t TVdbOrderedPath::GotoRank(TVdbAccessor& a, std::int32_t sequenceNo, std::int32_t size,
                                       std::int64_t firstRank) const {
  // Orders that cannot place by rank walk to the number instead. Worked example: reverse order,
  // size 10, sequenceNo 3 gives forward 8; with firstRank 5 the accessor is placed at rank 12.
  if (!PlacesByRank()) return a.WalkToSequenceNo(sequenceNo);
  if (sequenceNo < 1 || sequenceNo > size) return kNoRecord;
  const std::int32_t forward = a.FReverse ? size - sequenceNo + 1 : sequenceNo;
  PlaceAtRank(a, firstRank + forward - 1);
  a.FSequenceNo = sequenceNo;
  return a.FRecordNo;
}

// Size 0 is passed when walking, because that branch of GotoRank never reads it.
std::int32_t TVdbOrderedPath::GotoSequenceNo(TVdbAccessor& a, std::int32_t sequenceNo) const {
  // The walk counts under its own lock: no size asked here.
  return GotoRank(a, sequenceNo, PlacesByRank() ? Size(a) : 0, 1);
}

void TVdbOrderedPath::AfterCurrentDeleted(TVdbAccessor& a, std::int32_t deleted, std::int32_t) const {
  TOrderLock lock(a.FRelation, ReadsIndex());
  TVdbEntry entry;
  // When no entry follows the deleted one, the accessor goes to the last record, and to the start
  // only when even that fails.
  if (EntryAfterDeleted(a, deleted, entry)) {
    PlaceAfterDeleted(a, std::move(entry));
  } else if (!a.DoLast()) {
    a.ToBoT();
  }
}

// ---- natural order: record numbers

class TVdbNaturalPath final : public TVdbOrderedPath {
 public:
  // INT32_MAX as the highest number means Reached only rejects numbers below 1.
  bool FirstEntry(TVdbAccessor& a, TVdbEntry& entry) const override {
    if (a.FRelation.GetRecordCount() == 0) return false;
    return Reached(a.FRelation.GetFirstRecordNo(), INT32_MAX, entry);
  }

  bool LastEntry(TVdbAccessor& a, TVdbEntry& entry) const override {
    if (a.FRelation.GetRecordCount() == 0) return false;
    return Reached(a.FRelation.GetLastRecordNo(), INT32_MAX, entry);
  }

  // A lower bound names the record to start from; an upper bound the last record, when there
  // are that many. Where numbers have gaps, a bound between records means the record next to
  // it inside the bounds.
  bool SeekEntry(TVdbAccessor& a, std::span<const std::uint8_t> bound, bool upper, TVdbEntry& entry) const override {
    if (a.FRelation.GetRecordCount() == 0) return false;
    // Worked example: bound 7, last record 10, record 7 absent: the upper seek takes the record
    // before 7, and the lower seek the record after 7. A result below 1 is rejected by Reached.
    if (upper) {
      std::int32_t rec = std::min(a.FRelation.GetLastRecordNo(), VdbEntryRecNo(bound));
      if (rec >= 1 && !a.FRelation.HasRecordNo(rec)) rec = a.FRelation.GetPrevRecordNo(rec);
      return Reached(rec, INT32_MAX, entry);
    }
    std::int32_t rec = VdbEntryRecNo(bound);
    if (rec >= 1 && !a.FRelation.HasRecordNo(rec)) rec = a.FRelation.GetNextRecordNo(rec);
    return Reached(rec, INT32_MAX, entry);
  }

  bool NextEntry(TVdbAccessor& a, bool forward, TVdbEntry& entry) const override {
    const std::int32_t rec =
        forward ? a.FRelation.GetNextRecordNo(a.FRecordNo) : a.FRelation.GetPrevRecordNo(a.FRecordNo);
    return Reached(rec, INT32_MAX, entry);
  }

  void Place(TVdbAccessor& a, TVdbEntry&& entry) const override { a.SetPosition(VdbEntryRecNo(entry)); }

  TVdbEntry CurrentEntry(TVdbAccessor& a) const override { return RecordEntry(a.FRecordNo); }

  bool Between(TVdbAccessor&, std::span<const std::uint8_t> lower, std::span<const std::uint8_t> upper,
               std::span<const std::uint8_t> entry) const override {
    const std::int32_t rec = VdbEntryRecNo(entry);
    if (VdbBoundActive(lower) && rec < VdbEntryRecNo(lower)) return false;
    if (VdbBoundActive(upper) && rec > VdbEntryRecNo(upper)) return false;
    return true;
  }

  std::int64_t Rank(TVdbAccessor& a, std::span<const std::uint8_t> bound, bool upper) const override {
    // Bounds of 0 or below rank from the first record.
    const std::int32_t rec = std::max(VdbEntryRecNo(bound), 1);
    if (!upper) return a.FRelation.RecordRank(rec);
    // One past the records up to the bound.
    const std::int64_t count = a.FRelation.GetRecordCount();
    // INT32_MAX is handled on its own, since rec + 1 would overflow.
    if (rec == INT32_MAX) return count + 1;
    // Worked example: 10 records, bound 7, RecordRank(8) = 6: five records lie at or below 7, so 6
    // is returned. The min keeps the result at most count + 1 when rec + 1 lies beyond the last
    // record.
    return std::min(count, a.FRelation.RecordRank(rec + 1) - 1) + 1;
  }

  bool PlacesByRank() const noexcept override { return true; }
  void PlaceAtRank(TVdbAccessor& a, std::int64_t rank) const override {
    a.SetPosition(a.FRelation.RecordAtRank(rank));
  }

  // The record that moved into the gap now has the deleted number.
  bool EntryAfterDeleted(TVdbAccessor& a, std::int32_t deleted, TVdbEntry& entry) const override {
    // After a delete the count has shrunk by one. Deleting record 4 of 10 moves record 10 into
    // number 4, so 4 is chosen; deleting record 10 leaves count 9, so the new last record 9 is
    // chosen.
    const std::int32_t count = a.FRelation.GetRecordCount();
    if (count <= 0) return false;
    if (a.FRelation.HasRecordNo(std::min(deleted, count))) {
      entry = RecordEntry(std::min(deleted, count));
      return true;
    }
    // Numbers with gaps: the record that followed the deleted one, or the new last one.
    std::int32_t rec = a.FRelation.GetNextRecordNo(deleted);
    if (rec < 1) rec = a.FRelation.GetLastRecordNo();
    if (rec < 1) return false;
    entry = RecordEntry(rec);
    return true;
  }

  void PlaceAfterDeleted(TVdbAccessor& a, TVdbEntry&& entry) const override {
    a.SetPosition(VdbEntryRecNo(entry));
    // The old sequence number may no longer match the new position, so it is reset to -1.
    a.FSequenceNo = -1;
  }

  bool ReadsIndex() const noexcept override { return false; }

  std::int32_t ForwardSequenceNo(TVdbAccessor& a) const override {
    // The current record's rank in record-number order is its sequence number going forward.
    return static_cast<std::int32_t>(a.FRelation.RecordRank(a.FRecordNo));
  }

  std::int32_t Size(TVdbAccessor& a) const override { return std::max(a.FRelation.GetRecordCount(), 0); }

 private:
  static bool Reached(std::int32_t rec, std::int32_t highest, TVdbEntry& entry) {
    if (rec < 1 || rec > highest) return false;
    entry = RecordEntry(rec);
    return true;
  }
};

// ---- index order: the entries of one index

class TVdbIndexPath final : public TVdbOrderedPath {
 public:
  bool FirstEntry(TVdbAccessor& a, TVdbEntry& entry) const override {
    if (a.FRelation.GetRecordCount() == 0) return false;
    // Each index-file call here is treated as successful when it returns 0.
    return a.IndexFile().Erster_Index(entry) == 0;
  }

  bool LastEntry(TVdbAccessor& a, TVdbEntry& entry) const override {
    if (a.FRelation.GetRecordCount() == 0) return false;
    return a.IndexFile().Letzter_Index(entry) == 0;
  }

  bool SeekEntry(TVdbAccessor& a, std::span<const std::uint8_t> bound, bool upper, TVdbEntry& entry) const override {
    if (a.FRelation.GetRecordCount() == 0) return false;
    TVdbIndexFile& file = a.IndexFile();
    // The bound itself is the search key, and the search writes the entry it finds back into
    // `entry`.
    entry.assign(bound.begin(), bound.end());
    if (!upper) return file.Suche_Index(entry) == 0;
    // The first entry not below the bound, or the last entry; one back when beyond the bound.
    std::int16_t r = file.Suche_Index(entry);
    // No entry at or above the bound: the last entry is the candidate. An entry found beyond the
    // bound is stepped back one.
    if (r != 0) {
      r = file.Letzter_Index(entry);
    } else if (!Between(a, {}, bound, entry)) {
      r = file.Vorheriger_Index(entry);
    }
    return r == 0;
  }

  bool NextEntry(TVdbAccessor& a, bool forward, TVdbEntry& entry) const override {
    // Steps start from the current key, so an accessor that was placed without a key computes it
    // first.
    entry = CurrentEntry(a);
    TVdbIndexFile& file = a.IndexFile();
    return (forward ? file.Naechster_Index(entry) : file.Vorheriger_Index(entry)) == 0;
  }

  void Place(TVdbAccessor& a, TVdbEntry&& entry) const override { a.PlaceOnEntry(std::move(entry)); }

  TVdbEntry CurrentEntry(TVdbAccessor& a) const override {
    // An empty FCurrentKey means the key has not been computed for the current record yet.
    if (a.FCurrentKey.empty()) a.ComputeCurrentKey();
    return a.FCurrentKey;
  }

  bool Between(TVdbAccessor& a, std::span<const std::uint8_t> lower, std::span<const std::uint8_t> upper,
               std::span<const std::uint8_t> entry) const override {
    return a.FRelation.GetIndexKeys(a.FIndexNo).TestRange(lower, upper, entry) == 0;
  }

  // Ranks in the tree, so that counts and sequence numbers under a range are exact and cheap
  // for tables of any size.
  std::int64_t Rank(TVdbAccessor& a, std::span<const std::uint8_t> bound, bool) const override {
    // The same tree rank serves both bounds, so a range's size is the difference of the two ranks.
    return a.IndexFile().CalcItemSequenceNo(bound);
  }

  bool PlacesByRank() const noexcept override { return false; }
  // Never used for placing, since PlacesByRank is false and callers walk to sequence numbers
  // instead.
  void PlaceAtRank(TVdbAccessor&, std::int64_t) const override {}

  // The old key searched again: the entry that followed it.
  bool EntryAfterDeleted(TVdbAccessor& a, std::int32_t, TVdbEntry& entry) const override {
    // Searching the deleted record's old key again lands on the entry that followed it; with no
    // key stored there is nothing to search from.
    entry = a.FCurrentKey;
    return !entry.empty() && a.IndexFile().Suche_Index(entry) == 0;
  }

  void PlaceAfterDeleted(TVdbAccessor& a, TVdbEntry&& entry) const override {
    a.FCurrentKey = std::move(entry);
    a.SetPosition(VdbEntryRecNo(a.FCurrentKey));
    a.FSequenceNo = -1;
  }

  bool ReadsIndex() const noexcept override { return true; }

  std::int32_t ForwardSequenceNo(TVdbAccessor& a) const override {
    const TVdbEntry current = CurrentEntry(a);
    TReadLock lock(a.FRelation);
    const std::int64_t rank = a.IndexFile().CalcItemSequenceNo(current);
    // -2 is returned when the tree gives no positive rank, as every path here does for "no
    // sequence number".
    return rank > 0 ? static_cast<std::int32_t>(rank) : -2;
  }

  std::int32_t Size(TVdbAccessor& a) const override {
    TReadLock lock(a.FRelation);
    return static_cast<std::int32_t>(a.IndexFile().GetItemCount());
  }
};

// ---- bookmark order: the slots of the accessor's bookmark list

class TVdbBookmarkPath final : public IVdbAccessPath {
 public:
  bool First(TVdbAccessor& a) const override {
    if (a.FRelation.GetRecordCount() == 0 || !PlaceOnSlot(a, a.FBookmarks.FindFirst())) return false;
    a.NoteEnd(*this, true);
    return true;
  }

  bool Last(TVdbAccessor& a) const override {
    if (a.FRelation.GetRecordCount() == 0 || !PlaceOnSlot(a, a.FBookmarks.FindLast())) return false;
    a.NoteEnd(*this, false);
    return true;
  }

  bool Step(TVdbAccessor& a, bool forward) const override {
    TVdbBookmarkList& list = a.FBookmarks;
    std::int32_t slot = a.FBookmarkSlot;
    // The cached slot is used only while it still holds the current record; otherwise the record
    // is looked up in the list.
    if (slot < 0 || slot >= list.Size() || list.At(slot) != a.FRecordNo) slot = list.Find(a.FRecordNo);
    if (slot < 0) {
      // When the current record is not in the list, a step starts from the list's first or last
      // slot.
      slot = forward ? list.FindFirst() : list.FindLast();
    } else {
      slot = forward ? list.FindNext(slot) : list.FindPrev(slot);
    }
    if (!PlaceOnSlot(a, slot)) return false;
    a.NoteStep(forward);
    return true;
  }

  std::int32_t GotoSequenceNo(TVdbAccessor& a, std::int32_t sequenceNo) const override {
    const std::int32_t count = a.FBookmarks.Count();
    if (sequenceNo < 1 || sequenceNo > count) return kNoRecord;
    // Slots are counted from 0. Worked example: count 5, reverse, sequenceNo 2 gives slot sequence
    // 3, the fourth from the front.
    PlaceOnSlot(a, a.FBookmarks.SlotOfSequence(a.FReverse ? count - sequenceNo : sequenceNo - 1));
    a.FSequenceNo = sequenceNo;
    return a.FRecordNo;
  }

  bool HoldsCurrent(TVdbAccessor& a) const override { return a.FBookmarks.Find(a.FRecordNo) >= 0; }

  std::int32_t ForwardSequenceNo(TVdbAccessor& a) const override {
    const std::int32_t seq = a.FBookmarks.FindSequence(a.FRecordNo);
    return seq < 0 ? -2 : seq + 1;
  }

  std::int32_t Size(TVdbAccessor& a) const override { return a.FBookmarks.Count(); }

  void AfterCurrentDeleted(TVdbAccessor& a, std::int32_t deleted, std::int32_t moved) const override {
    const std::int32_t slot = a.FBookmarks.Find(deleted);
    // The slot after the deleted record is preferred, then the one before; with neither the
    // accessor goes to the start.
    std::int32_t to = slot < 0 ? -1 : a.FBookmarks.FindNext(slot);
    if (to < 0 && slot >= 0) to = a.FBookmarks.FindPrev(slot);
    if (to < 0) {
      a.ToBoT();
      return;
    }
    const std::int32_t rec = a.FBookmarks.At(to);
    // The record that moves into the gap keeps its place in the list under its new number.
    a.SetPosition(rec == moved ? deleted : rec);
    a.FSequenceNo = -1;
  }

 private:
  static bool PlaceOnSlot(TVdbAccessor& a, std::int32_t slot) {
    if (slot < 0) return false;
    a.SetPosition(a.FBookmarks.At(slot));
    a.FBookmarkSlot = slot;
    return true;
  }
};

// ---- no order: no records

class TVdbNoPath final : public IVdbAccessPath {
 public:
  // Every move fails and every count is zero, so an accessor of this type holds no record.
  bool First(TVdbAccessor&) const override { return false; }
  bool Last(TVdbAccessor&) const override { return false; }
  bool Step(TVdbAccessor&, bool) const override { return false; }
  std::int32_t GotoSequenceNo(TVdbAccessor&, std::int32_t) const override { return kNoRecord; }
  bool HoldsCurrent(TVdbAccessor&) const override { return false; }
  std::int32_t ForwardSequenceNo(TVdbAccessor&) const override { return -2; }
  std::int32_t Size(TVdbAccessor&) const override { return 0; }
  void AfterCurrentDeleted(TVdbAccessor& a, std::int32_t, std::int32_t) const override { a.ToBoT(); }
};

// ---- a range over an ordered path

bool TVdbRangePath::Inside(TVdbAccessor& a, std::span<const std::uint8_t> entry) const {
  return FOrder->Between(a, FLower, FUpper, entry);
}

std::int64_t TVdbRangePath::FirstRank(TVdbAccessor& a) const {
  // Without a lower bound the range starts at rank 1 of its order.
  return VdbBoundActive(FLower) ? FOrder->Rank(a, FLower, false) : 1;
}

bool TVdbRangePath::First(TVdbAccessor& a) const {
  TOrderLock lock(a.FRelation, FOrder->ReadsIndex());
  TVdbEntry entry;
  const bool found = VdbBoundActive(FLower) ? FOrder->SeekEntry(a, FLower, false, entry) : FOrder->FirstEntry(a, entry);
  // The seek may land beyond the upper bound, so the entry must also lie inside the range.
  if (!found || !Inside(a, entry)) return false;
  FOrder->Place(a, std::move(entry));
  a.NoteEnd(*this, true);
  return true;
}

bool TVdbRangePath::Last(TVdbAccessor& a) const {
  TOrderLock lock(a.FRelation, FOrder->ReadsIndex());
  TVdbEntry entry;
  const bool found = VdbBoundActive(FUpper) ? FOrder->SeekEntry(a, FUpper, true, entry) : FOrder->LastEntry(a, entry);
  if (!found || !Inside(a, entry)) return false;
  FOrder->Place(a, std::move(entry));
  a.NoteEnd(*this, false);
  return true;
}

bool TVdbRangePath::Step(TVdbAccessor& a, bool forward) const {
  TOrderLock lock(a.FRelation, FOrder->ReadsIndex());
  TVdbEntry entry;
  if (!FOrder->NextEntry(a, forward, entry) || !Inside(a, entry)) return false;
  FOrder->Place(a, std::move(entry));
  a.NoteStep(forward);
  return true;
}

std::int32_t TVdbRangePath::GotoSequenceNo(TVdbAccessor& a, std::int32_t sequenceNo) const {
  if (!FOrder->PlacesByRank()) return a.WalkToSequenceNo(sequenceNo);
  // Worked example: lower bound at rank 5, range size 4, sequenceNo 2 in forward order is placed
  // at rank 6.
  return FOrder->GotoRank(a, sequenceNo, Size(a), FirstRank(a));
}

bool TVdbRangePath::HoldsCurrent(TVdbAccessor& a) const { return Inside(a, FOrder->CurrentEntry(a)); }

std::int32_t TVdbRangePath::ForwardSequenceNo(TVdbAccessor& a) const {
  // A record outside the range has no sequence number in it.
  if (!HoldsCurrent(a)) return -2;
  TOrderLock lock(a.FRelation, FOrder->ReadsIndex());
  const std::int32_t inOrder = FOrder->ForwardSequenceNo(a);
  if (inOrder < 1) return -2;
  // Worked example: rank 12 in the order with the range starting at rank 10 gives 3.
  const std::int64_t seq = inOrder - FirstRank(a) + 1;
  return seq > 0 ? static_cast<std::int32_t>(seq) : -2;
}

std::int32_t TVdbRangePath::Size(TVdbAccessor& a) const {
  TOrderLock lock(a.FRelation, FOrder->ReadsIndex());
  const std::int64_t lo = FirstRank(a);
  // The upper Rank is already one past the range's last record, as is Size + 1. Worked example: lo
  // 5, hi 9 gives 4 records; crossed bounds give 0.
  const std::int64_t hi = VdbBoundActive(FUpper) ? FOrder->Rank(a, FUpper, true) : std::int64_t{FOrder->Size(a)} + 1;
  return static_cast<std::int32_t>(std::max<std::int64_t>(hi - lo, 0));
}

void TVdbRangePath::AfterCurrentDeleted(TVdbAccessor& a, std::int32_t deleted, std::int32_t) const {
  TOrderLock lock(a.FRelation, FOrder->ReadsIndex());
  TVdbEntry entry;
  // The entry after the deleted one counts only while it still lies inside the range.
  if (FOrder->EntryAfterDeleted(a, deleted, entry) && Inside(a, entry)) {
    FOrder->PlaceAfterDeleted(a, std::move(entry));
  } else if (!a.DoLast()) {
    a.ToBoT();
  }
}

// ---- a filter over any path

bool TVdbFilterPath::SkipRejected(TVdbAccessor& a, bool forward) const {
  // Steps past rejected records in the given direction; false when the inner path runs out first.
  while (!FCondition->Accepts(a)) {
    if (!FInner->Step(a, forward)) return false;
  }
  return true;
}

bool TVdbFilterPath::First(TVdbAccessor& a) const { return FInner->First(a) && SkipRejected(a, true); }

bool TVdbFilterPath::Last(TVdbAccessor& a) const { return FInner->Last(a) && SkipRejected(a, false); }

bool TVdbFilterPath::Step(TVdbAccessor& a, bool forward) const {
  // A failed step puts the accessor back where it was, not on the last record the filter rejected.
  const TVdbAccessor::TPosition before = a.SavePosition();
  for (;;) {
    if (!FInner->Step(a, forward)) {
      a.RestorePosition(before);
      return false;
    }
    if (FCondition->Accepts(a)) return true;
  }
}

bool TVdbFilterPath::HoldsCurrent(TVdbAccessor& a) const { return FInner->HoldsCurrent(a) && FCondition->Accepts(a); }

// Filtered records have no ranks, so the count comes from walking them.
std::int32_t TVdbFilterPath::RecordCount(TVdbAccessor& a) const { return a.CountByWalking(); }

// ---- the paths of the access types

const IVdbAccessPath& VdbAccessPathOf(TVdbAccessType type) noexcept {
  static const TVdbBookmarkPath bookmarks;
  static const TVdbNoPath none;
  // Ordered types come first; bookmarks get their own path and every other type gets the empty
  // one.
  if (const TVdbOrderedPath* ordered = VdbOrderedPathOf(type)) return *ordered;
  return type == tatBookmarks ? static_cast<const IVdbAccessPath&>(bookmarks) : none;
}

const TVdbOrderedPath* VdbOrderedPathOf(TVdbAccessType type) noexcept {
  static const TVdbNaturalPath natural;
  static const TVdbIndexPath index;
  // Only record-number and index types are ordered; tatBookmarks and tatNone give nullptr.
  switch (type) {
    case tatRecordNo: return &natural;
    case tatIndex: return &index;
    case tatBookmarks:
    case tatNone: break;
  }
  return nullptr;
}

}  // namespace vdb
