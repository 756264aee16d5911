// The cursor's search by a condition: the record found is the first (or last) of the view
// that the condition accepts, counted from the start or from the current record.
#include <algorithm>
#include <optional>
#include <vector>

#include "base/VdbErrorCodes.h"
#include "session/VdbAccessorInternal.h"
#include "session/VdbCursor.h"

namespace vdb {

namespace {

using accessor::Check;
using accessor::kNoRecord;
using TTableReadLock = accessor::TReadLock;

// Both conditions must accept the record; either may be absent. Borrowed, not owned.
class TJoinedFilter final : public IVdbAccessorFilter {
 public:
  TJoinedFilter(IVdbAccessorFilter* first, IVdbAccessorFilter* second) : FFirst(first), FSecond(second) {}
  bool Accepts(TVdbAccessor& accessor) override {
    return (FFirst == nullptr || FFirst->Accepts(accessor)) && (FSecond == nullptr || FSecond->Accepts(accessor));
  }

 private:
  IVdbAccessorFilter* FFirst;
  IVdbAccessorFilter* FSecond;
};

// Where a record stands in the view's order: its number (natural order), its slot in the
// bookmark list (bookmark order) or its index entry (index order), compared in the walking
// direction of the view.
class TViewOrder {
 public:
  TViewOrder(TVdbRelation& relation, TVdbAccessor& view) : FRelation(relation), FView(view) {}

  struct TPlace {
    std::int32_t Number = 0;  // record number or bookmark slot
    std::vector<std::uint8_t> Entry;
  };

  // The place of record `recNo` whose image is `record`; none for a record the bookmark
  // list does not hold.
  std::optional<TPlace> PlaceOf(std::int32_t recNo, std::span<const std::uint8_t> record) const {
    TPlace place;
    switch (FView.AccessType()) {
      case tatBookmarks:
        place.Number = FView.Bookmarks().Find(recNo);
        if (place.Number < 0) return std::nullopt;
        return place;
      case tatIndex:
        FRelation.CalcIndexInfo(record, FView.CurrentIndexNo(), recNo, place.Entry);
        return place;
      default:
        place.Number = recNo;
        return place;
    }
  }

  // <0 when `a` comes before `b` in the view's walking order.
  int Compare(const TPlace& a, const TPlace& b) const {
    int cmp = 0;
    if (FView.AccessType() == tatIndex) {
      cmp = FRelation.GetIndexKeys(FView.CurrentIndexNo()).Order().Compare(a.Entry, b.Entry);
    } else {
      cmp = a.Number < b.Number ? -1 : a.Number > b.Number ? 1 : 0;
    }
    return FView.Reverse() ? -cmp : cmp;
  }

 private:
  TVdbRelation& FRelation;
  TVdbAccessor& FView;
};

}  // namespace

std::unique_ptr<IVdbAccessorFilter> TVdbCursor::CompileCondition(std::u16string_view text, int syntax,
                                                                 std::uint16_t mode) {
  if (!FFilterCompiler) RaiseEngineError(errNotSupported, {u"search conditions"});
  return FFilterCompiler->CompileFilter(FRelation, text, syntax, mode);
}

std::unique_ptr<TVdbAccessor> TVdbCursor::ViewWalker(IVdbAccessorFilter* condition) {
  TVdbAccessor& view = *FAccessor;
  auto walker = std::make_unique<TVdbAccessor>(FRelation, view.GetTag());
  switch (view.AccessType()) {
    case tatBookmarks:
      walker->SetBookmarks(view.Bookmarks());
      Check(walker->SetAccess(kVdbBookmarkOrder, view.Reverse()));
      break;
    case tatIndex: {
      Check(walker->SetAccess(view.CurrentIndexNo(), view.Reverse()));
      if (view.HasRange()) {
        std::vector<std::uint8_t> lower, upper;
        view.GetRange(lower, upper);
        Check(walker->SetRange(view.CurrentIndexNo(), lower, upper));
      }
      break;
    }
    default:
      Check(walker->SetAccess(kVdbNaturalOrder, view.Reverse()));
      break;
  }
  IVdbAccessorFilter* own = FActiveFilterKind == tfkIncremental ? FActiveCondition.get() : nullptr;
  if (own != nullptr || condition != nullptr) walker->SetFilter(std::make_unique<TJoinedFilter>(own, condition));
  return walker;
}

std::int32_t TVdbCursor::Locate(std::u16string_view filterExpression, int syntax, std::int32_t mode) {
  std::unique_ptr<IVdbAccessorFilter> condition;
  const std::int16_t compiled = Guard([&] {
    condition = CompileCondition(filterExpression, syntax, static_cast<std::uint16_t>(mode & 0xFFF0));
  });
  if (compiled < 0) return compiled;
  return Locate(*condition, mode);
}

std::int32_t TVdbCursor::Locate(IVdbAccessorFilter& condition, std::int32_t mode) {
  const bool fromCurrent = (mode & kVdbLocateFromCurrent) != 0;
  const bool backwards = (mode & kVdbLocateBackwards) != 0;
  return Guard([&]() -> std::int32_t {
    TVdbAccessor& view = *FAccessor;
    // The pending new record of an append has no place in the order: searched from the start.
    const std::int32_t current = fromCurrent && view.RecordNo() > 0 ? view.RecordNo() : 0;
    std::int32_t found = 0;
    {
      TTableReadLock lock(FRelation);
      std::vector<std::uint8_t> lower, upper;
      const TVdbIndexNo best = condition.BestIndexAndBounds(FRelation, lower, upper);
      if (best >= 0) {
        // Only the index range can hold a match: its matches that the view shows are
        // compared by their places in the view's order.
        TViewOrder order(FRelation, view);
        std::optional<TViewOrder::TPlace> from;
        if (current > 0) {
          std::vector<std::uint8_t> record(static_cast<std::size_t>(FRelation.GetRecordSize()));
          Check(FRelation.ReadRecord(current, record));
          from = order.PlaceOf(current, record);
        }
        TVdbAccessor walker(FRelation, view.GetTag());
        Check(walker.SetAccess(best, false));
        Check(walker.SetRange(best, lower, upper));
        walker.SetFilter(std::make_unique<TJoinedFilter>(&condition, nullptr));
        std::optional<TViewOrder::TPlace> chosen;
        std::int16_t r = 0;
        for (r = walker.First(); r == 0; r = walker.Next()) {
          const std::int32_t rec = walker.RecordNo();
          if (!view.IsValidRecord(rec)) continue;
          std::optional<TViewOrder::TPlace> place = order.PlaceOf(rec, walker.RecordPtrExc());
          if (!place) continue;
          const int sign = backwards ? -1 : 1;
          if (from && sign * order.Compare(*place, *from) <= 0) continue;
          if (chosen && sign * order.Compare(*place, *chosen) >= 0) continue;
          chosen = std::move(place);
          found = rec;
        }
        if (r != kNoRecord) Check(r);
      } else {
        // No index narrows the search: the view itself is walked with the condition added.
        std::unique_ptr<TVdbAccessor> walker = ViewWalker(&condition);
        std::int16_t r = 0;
        if (current > 0) {
          Check(walker->GotoRecord(current));
          r = backwards ? walker->Prior() : walker->Next();
        } else {
          r = backwards ? walker->Last() : walker->First();
        }
        if (r == 0) {
          found = walker->RecordNo();
        } else if (r != kNoRecord) {
          Check(r);
        }
      }
    }
    if (found > 0) Check(view.GotoRecord(found));
    return found;
  });
}

}  // namespace vdb
