// The heap data file: fixed-size records numbered densely 1..n behind the header. Every level
// 1 to 6 opens, reads, writes and is created (level 6 unless another is asked for). Layouts
// are in the comment of VdbHeapDataFile.cpp.
//
// Record count. A stored count larger than the storage can hold (a file cut short, or a
// damaged header) is lowered in memory when the file opens, so that no record beyond the end
// is ever read. The header keeps the stored value until a session with write access calls
// StoreRecordCount under its write lock; a read-only open never writes.
//
// Threads: one thread at a time per object (see VdbDataFile.h).
#pragma once

#include "storage/VdbDataFile.h"

namespace vdb {

class TVdbHeapDataFile final : public TVdbDataFile {
 public:
  using TVdbDataFile::TVdbDataFile;

  bool CanDelete() const noexcept override { return false; }
  std::int64_t GetStorageSize() const override;
  std::int32_t GetRecordCount() const override { return FFileSize; }
  std::int64_t IndexNamesPosition() const override;
  std::int64_t IndexNamesSize() const override;
  std::int64_t RecordCountPosition() const override;
  std::int64_t NextRecordIdPosition() const override;

  void Open(bool readOnly, bool exclusive, TvuCryptor& cryptor, TVdbTableDefinition& def) override;
  void NewFile(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def, bool exclusive) override;
  void Close() override;
  void Clear() override;
  void Undo() override;
  void Invalidate() override;

  bool CanAppend() const override { return FFileSize < VDB_MAX_RECORD_COUNT; }
  std::int32_t GetFirstRecordNo() const override { return FFileSize > 0 ? 1 : -errRecordNotFoundResult; }
  std::int32_t GetNextRecordNo(std::int32_t recNo) const override;
  std::int32_t GetPrevRecordNo(std::int32_t recNo) const override;
  std::int32_t GetLastRecordNo() const override { return FFileSize > 0 ? FFileSize : -errRecordNotFoundResult; }
  void ReadRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) override;
  void WriteRecord(std::int32_t recNo, std::span<const std::uint8_t> buffer) override;
  std::int32_t InsertRecord(std::span<const std::uint8_t> buffer) override;
  void DeleteRecord(std::int32_t recNo) override;

  // File position where record 1 starts.
  std::int64_t RecordAreaStart() const noexcept { return FFileOffset; }
  // True when the count read at open (or the last Invalidate/Undo) was larger than the file
  // can hold and was lowered in memory.
  bool RecordCountWasCorrected() const noexcept { return FCountCorrected; }
  // Writes the count in memory to the header. Only for a session with write access that holds
  // the table's write lock; raises 115 on a read-only file.
  void StoreRecordCount();

 private:
  static constexpr std::int32_t errRecordNotFoundResult = 19;
  void ReadNewHeader(TVdbTableDefinition& def);
  void ReadOldHeader(TVdbTableDefinition& def);
  void ParseOldHeader(TVdbTableDefinition& def, std::span<const std::uint8_t> bytes);
  // Checks the definition and that no file of the name exists, and takes level and cipher:
  // the start of creating a file of any level.
  void BeginNewFile(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def);
  // A new file of level 1 to 4: the old header with zero records.
  void NewOldFile(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def, bool exclusive);
  // The bytes of an old header; `nextIdPosition` gets the position of the next record id
  // (-1 without a record-id column). Raises 117 for what the level cannot store.
  std::vector<std::uint8_t> BuildOldHeader(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def,
                                           std::int64_t& nextIdPosition) const;
  // Reads the stored count and lowers it to what the storage holds.
  void LoadRecordCount();
  void WriteCount();
  void CheckRecNo(std::int32_t recNo) const;
  // The record's first FRecordSize bytes as the file stores them: the buffer itself, or its
  // cipher in FCipherBytes.
  const std::uint8_t* StoredBytes(std::span<const std::uint8_t> buffer);
  void SetPageCountFor(std::int64_t bytes);
  // The end of creating a file of any level, its header written: the empty record area
  // from `recordsStart` on, flushed, and the definition taken.
  void FinishNewFile(std::int64_t recordsStart, const TVdbTableDefinition& def);
  // Error path of NewFile: drops the half-written file.
  void DiscardNewFile() noexcept;

  std::int32_t FFileSize = 0;       // record count
  std::int64_t FFileOffset = 0;     // record-area start
  std::int64_t FNextIdPosition = 0;
  bool FCountCorrected = false;
  std::vector<std::uint8_t> FCipherBytes;  // see StoredBytes
};

}  // namespace vdb
