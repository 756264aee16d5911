// The B+ data file: the records of a level-6 table whose first column is its record id
// "_XXX", held as the items of a B+ tree keyed by that id. A record's number is its record id:
// numbers are not dense, a record keeps its number for life, and any record can be deleted
// (CanDelete) without moving another one. Layout in the comment of VdbBPlusDataFile.cpp.
//
// The tree's pages have one size, chosen at creation so that page 0 holds the whole header
// (fixed fields, tree header, index-name area, definition block) and a leaf takes two of the
// largest records; the tree header stores it. A definition too large for that (a header over
// 64 KB) cannot be a B+ data file: TVdbBPlusDataFile::Suits says so before creation.
//
// Encryption: the record id (the key, bytes 0-3 of a record) stays plain so that the tree can
// order records; the rest of every record is enciphered as one block.
//
// Threads: one thread at a time per object (see VdbDataFile.h).
#pragma once

#include <array>
#include <memory>
#include <mutex>

#include "storage/VdbBPlusTree.h"
#include "storage/VdbDataFile.h"

namespace vdb {

// The order of B+ data file items: their first 4 bytes as a signed 32-bit record id.
class TVdbRecordIdOrder final : public IVdbEntryOrder {
 public:
  int Compare(TVdbBytes a, TVdbBytes b) const override;
};

class TVdbBPlusDataFile final : public TVdbDataFile {
 public:
  TVdbBPlusDataFile(TVdbPageManager& pageManager, TvuFileSystem& fs, std::u16string fileName,
                    std::int32_t clientHdl);
  ~TVdbBPlusDataFile() override;

  // Whether a table of `level` with definition `def` (and the key of `cryptor`) is stored in a
  // B+ data file: level 6, the first column a record id named "_XXX", records of at most 16384
  // bytes, and a header that fits a tree page.
  bool Suits(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def) const;
  // The tree page size for a header of `headerSize` bytes and records of `recordSize` bytes;
  // 0 when none fits.
  static std::int32_t PageSizeFor(std::int64_t headerSize, std::int32_t recordSize);

  bool CanDelete() const noexcept override { return true; }
  std::int64_t GetStorageSize() const override;
  std::int32_t GetRecordCount() const override;
  // Header positions (stored on disk: never renumber). The stored count is the tree's item
  // count.
  std::int64_t IndexNamesPosition() const override;
  std::int64_t IndexNamesSize() const override;
  std::int64_t RecordCountPosition() const override;
  std::int64_t NextRecordIdPosition() const override;

  void Open(bool readOnly, bool exclusive, TvuCryptor& cryptor, TVdbTableDefinition& def) override;
  void NewFile(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def, bool exclusive) override;
  void Close() override;
  // Removes every record: the tree gives back all its pages.
  void Clear() override;
  // Both reread the tree header with the count.
  void Undo() override;
  void Invalidate() override;

  bool CanAppend() const override;
  // Record ids in ascending order; -19 beyond the ends and for an empty table. A number that is
  // no record's still has neighbours: the nearest ids above and below it.
  std::int32_t GetFirstRecordNo() const override;
  std::int32_t GetNextRecordNo(std::int32_t recNo) const override;
  std::int32_t GetPrevRecordNo(std::int32_t recNo) const override;
  std::int32_t GetLastRecordNo() const override;
  // The record whose id is `recNo`; 19 when there is none.
  void ReadRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) override;
  // Replaces record `recNo`. The buffer must carry the same record id (49 otherwise: a record
  // keeps its number); 19 when there is no such record, 3 for recNo < 1.
  void WriteRecord(std::int32_t recNo, std::span<const std::uint8_t> buffer) override;
  // Inserts the record under the id in its first 4 bytes and returns that id as its number.
  // Raises 49 for an id below 1 and 30 when a record has that id already.
  std::int32_t InsertRecord(std::span<const std::uint8_t> buffer) override;
  // Removes record `recNo`; 19 when there is none.
  void DeleteRecord(std::int32_t recNo) override;

  // Whether a record with id `recNo` exists.
  bool HasRecord(std::int32_t recNo) const override;
  // The record id in the first 4 bytes of `record` (0 for a shorter buffer).
  std::int32_t NumberForInsert(std::span<const std::uint8_t> record) const override;
  std::int64_t RecordRank(std::int32_t recNo) const override;
  // Walks from the first record.
  std::int32_t RecordAtRank(std::int64_t rank) const override;
  // The tree, for checks and tests; only while open.
  TVdbBPlusTree& Tree() const noexcept { return *FTree; }
  std::int32_t TreePageSize() const noexcept { return FTree ? FTree->GetPageSize() : 0; }

 private:
  void ReadHeader(TVdbTableDefinition& def);
  void OpenTree(std::int32_t recordSize);
  void CheckRecordBuffer(std::size_t size) const;
  // The stored item of a record (its id plain, the rest enciphered) and the way back.
  void ToItem(std::span<const std::uint8_t> record);
  void FromItem(std::span<const std::uint8_t> item, std::span<std::uint8_t> record) const;
  // A search key for record id `recNo`.
  static std::array<std::uint8_t, 4> Key(std::int32_t recNo) noexcept;
  static std::int32_t KeyOf(std::span<const std::uint8_t> item) noexcept;
  void DropTree() noexcept;
  void DiscardNewFile() noexcept;

  TVdbRecordIdOrder FOrder;
  std::unique_ptr<TVdbBPlusTree> FTree;
  // The tree keeps its last descent: one caller at a time goes through it, whichever thread
  // the table serves.
  mutable std::recursive_mutex FTreeLock;
  // A record-sized work buffer: the item being written.
  std::vector<std::uint8_t> FTempItemPtr;
  mutable std::vector<std::uint8_t> FFound;
  // Name of the record-id column, for the message of a repeated id.
  std::u16string FKeyColumnName;
};

}  // namespace vdb
