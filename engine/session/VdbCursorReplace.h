// Search and replace over a cursor's records: the replacement (a list of assignments compiled
// against one relation by the floor that knows the languages) and the transaction that a
// batch operation of the call interface may run in.
//
// Threads: a replacement belongs to one cursor and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "session/VdbAccessor.h"
#include "session/VdbCatalog.h"

namespace vdb {

// New values for some columns of a record, computed from the record as it was.
class IVdbReplacement {
 public:
  virtual ~IVdbReplacement() = default;
  // Writes the new values into `record`, an image of the record `accessor` holds in edit.
  // Every value is computed from the record as it was before the first assignment. Memo and
  // wide-memo values become pending values of `accessor` when they differ from the stored
  // ones. Returns whether a pending value was set; raises the evaluation and conversion
  // errors (47 for NULL into a column that takes none, the type's range errors).
  virtual bool Apply(TVdbAccessor& accessor, std::span<std::uint8_t> record) = 0;
};

class IVdbReplacementCompiler {
 public:
  virtual ~IVdbReplacementCompiler() = default;
  // Compiles `text`, one or more assignments "column = expression" separated by commas,
  // against `relation`'s columns; `mode` bits as for filters ($40 the user's formats).
  // Raises the compile errors: 25 with the parser's message for a syntax error, 50 for an
  // unknown column, 44 for a value that cannot become the column's type, 71 for a column
  // assigned twice, 157 for the record id column, 187 for a blob column or a VidoraPL text.
  virtual std::unique_ptr<IVdbReplacement> CompileReplacement(const TVdbRelation& relation,
                                                              std::u16string_view text,
                                                              std::uint16_t mode) const = 0;
};

// Runs `op` (returning a count or a negated code) in a transaction of `catalog` when
// `doTrans` asks for one and none runs yet: committed when `op` succeeds, rolled back when it
// fails (the failure's code is kept). A transaction that cannot begin or end is `failed`
// (the catalog recorded why); `rolledBack` tells whether the changes were undone.
template <class F>
std::int32_t VdbRunInTransaction(TVdbCatalog& catalog, bool doTrans, std::int32_t failed, bool& rolledBack, F&& op) {
  rolledBack = false;
  const bool own = doTrans && !catalog.InTransaction();
  if (own && catalog.BeginTransaction() < 0) return failed;
  std::int32_t result = 0;
  try {
    result = op();
  } catch (...) {
    if (own) static_cast<void>(catalog.EndTransaction(false));
    throw;
  }
  if (!own) return result;
  const std::int16_t ended = catalog.EndTransaction(result >= 0);
  rolledBack = result < 0 && ended >= 0;
  if (ended < 0 && result >= 0) {
    // A commit refused (locks still held) must not leave the transaction running.
    if (catalog.InTransaction()) static_cast<void>(catalog.EndTransaction(false));
    rolledBack = !catalog.InTransaction();
    return failed;
  }
  return result;
}

}  // namespace vdb
