// What rewriting a table needs from the table layer: a table's definition as an editable
// alteration (columns that remember which old column they take their values from, keys,
// checks, foreign keys, user indexes over old column numbers, level, capacity, collation,
// encryption), the new table that an alteration describes, and the translation of one old
// record into a record of the new table (values converted between types as the types allow;
// notes and blobs carried into the new table's own memo and blob files).
//
// Threads: one thread at a time per table, under the tables' exclusive use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tables/VdbBaseTable.h"

namespace vdb {

struct TVdbAlterColumn {
  TVdbNewColumn Column;
  // 1-based number of the old column whose values the column takes; 0 for a new column,
  // which starts with its default value (or null).
  int Source = 0;
};

// A user index kept over the new columns: its key parts name old columns (1-based) with
// their direction; an expression index keeps its expression text instead.
struct TVdbAlterIndex {
  std::u16string Name;
  bool Unique = false;
  std::vector<std::pair<int, bool>> Parts;  // (old column, descending)
  std::u16string Expression;
};

struct TVdbTableAlteration {
  int Level = VDB_NEW_TABLE_LEVEL;
  std::int32_t Capacity = 0;
  std::u16string CollationName;
  TvuEncryptionMethod EncryptionMethod = emNone;
  std::u16string Key;
  std::vector<TVdbAlterColumn> Columns;
  TVdbCandidateKeyDefs KeyDefs;
  TVdbCheckDefs CheckDefs;
  TVdbForeignKeyDefs ForeignKeyDefs;
  // User indexes; one whose old columns are not all among the new columns is dropped.
  std::vector<TVdbAlterIndex> Indexes;
  // Block sizes of the memo and blob files; 0 for the defaults. A rewrite keeps the old ones.
  std::int32_t MemoBlockSize = 0;
  std::int32_t BlobBlockSize = 0;

  // The position in Columns of the column named `name` (compared as column names are), or -1.
  int FindColumn(std::u16string_view name) const;
};

// The column as its creator would describe it.
TVdbNewColumn VdbNewColumnOf(const TVdbColumnDef& column);

// The new table at `path` (without directory changes) that `alteration` describes.
TVdbNewTable VdbNewTableOf(const TVdbTableAlteration& alteration, std::u16string path);

// Turns records of `from` into records of `to` column by column as `alteration` maps them.
class TVdbRecordTranslator {
 public:
  TVdbRecordTranslator(TVdbBaseTable& from, TVdbBaseTable& to, const TVdbTableAlteration& alteration);
  // Fills `record` (the new table's record size) from `oldRecord`: defaults and a fresh id
  // first, then every mapped value converted; memo and blob values go to `blobs`. Raises 44
  // (naming the column and the value's type) when a value cannot become the new type, and
  // the new type's errors when it does not fit.
  void Translate(std::span<std::uint8_t> oldRecord, std::span<std::uint8_t> record, TVdbBlobDataList& blobs);
  // True when the record id column takes its values from the old one.
  bool KeepsRecordIds() const noexcept { return FKeepsRecordIds; }

 private:
  TVdbBaseTable& FFrom;
  TVdbBaseTable& FTo;
  std::vector<int> FSources;  // per new column, 0 or the old column number
  bool FKeepsRecordIds = false;
};

}  // namespace vdb
