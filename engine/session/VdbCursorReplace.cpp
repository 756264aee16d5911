// Batch changes of a cursor: search and replace over the records of its view, and deleting
// the records of its selection.
#include "session/VdbCursorReplace.h"

#include <algorithm>
#include <vector>

#include "base/VdbErrorCodes.h"
#include "session/VdbAccessorInternal.h"
#include "session/VdbCursor.h"

namespace vdb {

namespace {

using accessor::Check;
using accessor::kNoRecord;
using TTableReadLock = accessor::TReadLock;

std::int32_t Count(std::size_t n) { return static_cast<std::int32_t>(std::min<std::size_t>(n, INT32_MAX)); }

}  // namespace

std::int32_t TVdbCursor::Replace(IVdbAccessorFilter* selection, IVdbReplacement& replacement,
                                 const TVdbProgressFunc& progress, const TVdbEditWait* wait) {
  // The cursor's own pending edit would hold the edit lock of a record the batch must write.
  if (FAccessor->EditState() != esBrowse) {
    const std::int16_t cancelled = FAccessor->Cancel();
    if (cancelled < 0) return cancelled;
  }
  std::int32_t changed = 0;
  const std::int16_t r = Guard([&] {
    // The matches are collected before the first change, so that a changed record is never
    // visited twice nor hides another one from the walk.
    std::vector<std::int32_t> matches;
    {
      TTableReadLock lock(FRelation);
      std::unique_ptr<TVdbAccessor> walker = ViewWalker(selection);
      std::int16_t step = 0;
      for (step = walker->First(); step == 0; step = walker->Next()) matches.push_back(walker->RecordNo());
      if (step != kNoRecord) Check(step);
    }
    const std::int32_t total = Count(matches.size());
    TVdbAccessor target(FRelation, FAccessor->GetTag());
    std::vector<std::uint8_t> record(static_cast<std::size_t>(FRelation.GetRecordSize()));
    std::vector<std::uint8_t> before;
    for (std::size_t k = 0; k < matches.size(); ++k) {
      if (progress) progress(Count(k), total);
      Check(target.GotoRecord(matches[k]));
      Check(target.Edit(wait));
      try {
        Check(target.GetRecord(record));
        before = record;
        const bool pending = replacement.Apply(target, record);
        if (!pending && record == before) {
          Check(target.Cancel());
          continue;
        }
        Check(target.SetRecord(record));
        Check(target.Post());
      } catch (...) {
        static_cast<void>(target.Cancel());
        throw;
      }
      ++changed;
    }
  });
  // The view follows the new values (a static filter is recomputed, the position kept).
  if (changed > 0 && FDirtyFlag) {
    const std::int16_t rebuilt = Guard([&] { RebuildView(); });
    if (r >= 0 && rebuilt < 0) return rebuilt;
  }
  return r < 0 ? r : changed;
}

std::int32_t TVdbCursor::DeleteMarkedRecords(const TVdbProgressFunc& progress) {
  if (FAccessor->EditState() != esBrowse) {
    const std::int16_t cancelled = FAccessor->Cancel();
    if (cancelled < 0) return cancelled;
  }
  std::int32_t deleted = 0;
  // The record to come back to; a delete may renumber it (the last record moves into the gap).
  std::int32_t home = FAccessor->RecordNo();
  const std::int16_t r = Guard([&] {
    const std::int32_t total = FUserBookmarks.Count();
    // Each delete drops the mark of the deleted record and renumbers the mark of the moved
    // one (RecordDeleted), so the list is read afresh before every record.
    for (std::int32_t slot = FUserBookmarks.FindFirst(); slot >= 0; slot = FUserBookmarks.FindFirst()) {
      if (progress) progress(deleted, total);
      const std::int32_t recNo = FUserBookmarks.At(slot);
      if (recNo < 1 || recNo > FRelation.GetRecordCount()) {
        // A mark that names no record any more (another station emptied the table) is dropped.
        FUserBookmarks.DeleteAt(slot);
        continue;
      }
      const std::int32_t last = FRelation.GetRecordCount();
      Check(FAccessor->GotoRecord(recNo));
      Check(FAccessor->Delete());
      if (home == recNo) {
        home = -1;
      } else if (home == last && recNo < last) {
        home = recNo;
      }
      ++deleted;
    }
  });
  // Back to the record that was current, or to a valid neighbour of the deleted one.
  const std::int16_t placed = Guard([&] {
    if (home > 0 && FAccessor->GotoRecord(home) == 0 && FAccessor->IsValidRecord()) return;
    const std::int16_t moved = FAccessor->MoveBy(0);
    if (moved == kNoRecord) {
      const std::int16_t first = FAccessor->First();
      if (first == kNoRecord) FAccessor->ToBoT();
      else Check(first);
    } else {
      Check(moved);
    }
  });
  if (r < 0) return r;
  return placed < 0 ? placed : deleted;
}

}  // namespace vdb
