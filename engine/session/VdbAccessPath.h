// The one shape of a walk through a relation: an access path. A path knows how one kind of
// order moves an accessor: natural record order, one index, or a bookmark list. A range is a
// path of its own that wraps an ordered path (natural or index) and holds the bounds; a filter
// is a path that wraps whatever path the accessor has and skips the records its condition
// rejects. The accessor composes order, range and filter (TVdbAccessor::ComposePath) and asks
// the outermost path; it never branches on the kind of order. A new kind of order, or of
// limit, is a new path.
//
// Moves are in the forward sense of the order; the accessor maps them onto its walking
// direction. The paths that reach records themselves (order, range) keep the accessor's
// sequence number: the first record of the walk is 1, the last the size, each step one on or
// back. A filter passes over records with those moves, so its sequence numbers are the
// unfiltered ones.
//
// The order paths are stateless and shared; range and filter paths belong to one accessor.
// Every call works on the accessor it is given, which must be the one whose path it is.
// Internal to engine/session; the caller holds no lock, a path takes the relation's read lock
// where it reads an index. Failures raise EVdbEngine.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "session/VdbAccessor.h"

namespace vdb {

class IVdbAccessPath {
 public:
  virtual ~IVdbAccessPath() = default;
  // Moves to the first / last record, or one record on (back for !forward) from the current
  // one. True when a record was reached (the accessor is then on it); false leaves the
  // position as it was, except that a filter leaves First and Last on the last record it
  // rejected.
  virtual bool First(TVdbAccessor& a) const = 0;
  virtual bool Last(TVdbAccessor& a) const = 0;
  virtual bool Step(TVdbAccessor& a, bool forward) const = 0;
  // Moves to the `sequenceNo`-th record of the walk: the record number reached, or -19 when
  // there is none.
  virtual std::int32_t GotoSequenceNo(TVdbAccessor& a, std::int32_t sequenceNo) const = 0;
  // Whether the current record (a positive record number) belongs to the path.
  virtual bool HoldsCurrent(TVdbAccessor& a) const = 0;
  // Forward sequence number of the current record (a positive record number); -2 when it has
  // none.
  virtual std::int32_t ForwardSequenceNo(TVdbAccessor& a) const = 0;
  // Records the sequence numbers run over: the order under the range, filter not counted.
  virtual std::int32_t Size(TVdbAccessor& a) const = 0;
  // Records the path yields; -1 when that would take a walk over 10000 records or more.
  virtual std::int32_t RecordCount(TVdbAccessor& a) const { return Size(a); }
  // The current record `deleted` was deleted (`moved`, if > 0, takes its number): goes to the
  // record that follows it in the order, else the last one, else BoT.
  virtual void AfterCurrentDeleted(TVdbAccessor& a, std::int32_t deleted, std::int32_t moved) const = 0;
};

// Positions in an ordered path are entries: the entry of an index, or for natural order the
// record number alone (4 bytes, laid out as the record number that heads an index entry). A
// bound is an entry too; one whose record number is 0 is open.
using TVdbEntry = std::vector<std::uint8_t>;

// Whether `bound` limits (its record number is not 0).
bool VdbBoundActive(std::span<const std::uint8_t> bound) noexcept;

// A path over an order of entries (natural or index). Beside its own unlimited moves it offers
// the primitives a range walks with; none of these moves the accessor unless it says so.
class TVdbOrderedPath : public IVdbAccessPath {
 public:
  // The entry of the first / last record; false when the order is empty.
  virtual bool FirstEntry(TVdbAccessor& a, TVdbEntry& entry) const = 0;
  virtual bool LastEntry(TVdbAccessor& a, TVdbEntry& entry) const = 0;
  // A lower bound: the first entry not before `bound`; an upper bound (`upper`): the last
  // entry not after it. False when there is none.
  virtual bool SeekEntry(TVdbAccessor& a, std::span<const std::uint8_t> bound, bool upper,
                         TVdbEntry& entry) const = 0;
  // The entry after (before) the current record's; false at the end.
  virtual bool NextEntry(TVdbAccessor& a, bool forward, TVdbEntry& entry) const = 0;
  // Makes the record of `entry`, found by the calls above, current.
  virtual void Place(TVdbAccessor& a, TVdbEntry&& entry) const = 0;
  // The entry of the current record (a positive record number).
  virtual TVdbEntry CurrentEntry(TVdbAccessor& a) const = 0;
  // Whether `entry` lies between `lower` and `upper` (both inclusive; open bounds do not limit).
  virtual bool Between(TVdbAccessor& a, std::span<const std::uint8_t> lower, std::span<const std::uint8_t> upper,
                       std::span<const std::uint8_t> entry) const = 0;
  // The forward sequence number the first entry inside a lower bound has (`upper` false), or
  // the first entry beyond an upper bound (`upper` true).
  virtual std::int64_t Rank(TVdbAccessor& a, std::span<const std::uint8_t> bound, bool upper) const = 0;
  // Whether the order can go straight to the record of a forward sequence number
  // (PlaceAtRank); the others are walked there.
  virtual bool PlacesByRank() const noexcept = 0;
  // Makes the record of forward sequence number `rank` (inside the order) current.
  virtual void PlaceAtRank(TVdbAccessor& a, std::int64_t rank) const = 0;
  // The entry the order continues with after the current record `deleted` was deleted; false
  // when there is none.
  virtual bool EntryAfterDeleted(TVdbAccessor& a, std::int32_t deleted, TVdbEntry& entry) const = 0;
  // Makes the record of that entry current without reading it (the relation is mid-change).
  virtual void PlaceAfterDeleted(TVdbAccessor& a, TVdbEntry&& entry) const = 0;
  // Whether reading the order takes the relation's read lock (so that a composite question is
  // answered under one).
  virtual bool ReadsIndex() const noexcept = 0;

  // Goes to the `sequenceNo`-th record (in the accessor's walking direction) of `size` records
  // of this order whose first has forward sequence number `firstRank`, straight when the order
  // places by rank, else by the accessor's own walk. The record number, or -19.
  std::int32_t GotoRank(TVdbAccessor& a, std::int32_t sequenceNo, std::int32_t size, std::int64_t firstRank) const;

  // IVdbAccessPath over the whole order.
  bool First(TVdbAccessor& a) const override;
  bool Last(TVdbAccessor& a) const override;
  bool Step(TVdbAccessor& a, bool forward) const override;
  std::int32_t GotoSequenceNo(TVdbAccessor& a, std::int32_t sequenceNo) const override;
  bool HoldsCurrent(TVdbAccessor&) const override { return true; }
  void AfterCurrentDeleted(TVdbAccessor& a, std::int32_t deleted, std::int32_t moved) const override;
};

// The records of an ordered path between two bounds (entries of that order; either may be
// open). It reaches the bounds by seeking and never yields an entry outside them.
class TVdbRangePath final : public IVdbAccessPath {
 public:
  // The bounds are kept as given (GetRange hands them back).
  TVdbRangePath(std::span<const std::uint8_t> lower, std::span<const std::uint8_t> upper)
      : FLower(lower.begin(), lower.end()), FUpper(upper.begin(), upper.end()) {}
  // The order the bounds apply to; must be set before any move and outlive its use.
  void Wrap(const TVdbOrderedPath& order) noexcept { FOrder = &order; }
  const TVdbEntry& Lower() const noexcept { return FLower; }
  const TVdbEntry& Upper() const noexcept { return FUpper; }
  // Whether a bound limits.
  bool Limits() const noexcept { return VdbBoundActive(FLower) || VdbBoundActive(FUpper); }

  bool First(TVdbAccessor& a) const override;
  bool Last(TVdbAccessor& a) const override;
  bool Step(TVdbAccessor& a, bool forward) const override;
  std::int32_t GotoSequenceNo(TVdbAccessor& a, std::int32_t sequenceNo) const override;
  bool HoldsCurrent(TVdbAccessor& a) const override;
  std::int32_t ForwardSequenceNo(TVdbAccessor& a) const override;
  std::int32_t Size(TVdbAccessor& a) const override;
  // The order's own follow-up, kept only inside the range; else the last record of the range.
  void AfterCurrentDeleted(TVdbAccessor& a, std::int32_t deleted, std::int32_t moved) const override;

 private:
  bool Inside(TVdbAccessor& a, std::span<const std::uint8_t> entry) const;
  // Forward sequence number (in the whole order) of the first record inside the range.
  std::int64_t FirstRank(TVdbAccessor& a) const;

  const TVdbOrderedPath* FOrder = nullptr;
  TVdbEntry FLower, FUpper;
};

// The records of another path that the accessor's filter condition accepts (TRUE only). The
// sequence numbers stay those of the wrapped path: every record passed over counts.
class TVdbFilterPath final : public IVdbAccessPath {
 public:
  // Takes the condition; `inner` is set with Wrap before any move.
  explicit TVdbFilterPath(std::unique_ptr<IVdbAccessorFilter> condition) : FCondition(std::move(condition)) {}
  void Wrap(const IVdbAccessPath& inner) noexcept { FInner = &inner; }
  // Gives the condition back; the path must not be used afterwards.
  std::unique_ptr<IVdbAccessorFilter> Release() noexcept { return std::move(FCondition); }

  // The wrapped move, then on past rejected records in the same sense. An evaluation that
  // raises leaves the accessor on the record that raised.
  bool First(TVdbAccessor& a) const override;
  bool Last(TVdbAccessor& a) const override;
  // Steps until a record is accepted; when none is left the position (sequence number and
  // key included) is restored, so that the caller stays on the last record it showed.
  bool Step(TVdbAccessor& a, bool forward) const override;
  std::int32_t GotoSequenceNo(TVdbAccessor& a, std::int32_t sequenceNo) const override {
    return FInner->GotoSequenceNo(a, sequenceNo);
  }
  bool HoldsCurrent(TVdbAccessor& a) const override;
  std::int32_t ForwardSequenceNo(TVdbAccessor& a) const override { return FInner->ForwardSequenceNo(a); }
  std::int32_t Size(TVdbAccessor& a) const override { return FInner->Size(a); }
  // Counted by walking, for relations of fewer than 10000 records only.
  std::int32_t RecordCount(TVdbAccessor& a) const override;
  void AfterCurrentDeleted(TVdbAccessor& a, std::int32_t deleted, std::int32_t moved) const override {
    FInner->AfterCurrentDeleted(a, deleted, moved);
  }

 private:
  bool SkipRejected(TVdbAccessor& a, bool forward) const;

  const IVdbAccessPath* FInner = nullptr;
  std::unique_ptr<IVdbAccessorFilter> FCondition;
};

// The shared path of an access type (tatNone: a path without records).
const IVdbAccessPath& VdbAccessPathOf(TVdbAccessType type) noexcept;
// The ordered path of natural or index order; null for the others, which take no range.
const TVdbOrderedPath* VdbOrderedPathOf(TVdbAccessType type) noexcept;

}  // namespace vdb
