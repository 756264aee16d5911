// The redo log of one stored table in a transaction: what the table looked like before each
// append, replace and delete of the transaction, so that the changes can be undone in reverse
// order, explicitly (rollback) or after a crash, the next time the table is opened.
//
// File format (little-endian, written sequentially, read backwards; stored on disk: never
// renumber):
//
//   offset  size  content
//   0       4     magic, the bytes B0 C0 D0 E0
//   4       4     0 (a length of 0 stops the backward reading)
//   8       ...   entries
//
// Every entry ends with a 4-byte length L = the entry's bytes before that length field:
//   insert  kind 0 (1 byte), record number (4)                           L = 5
//   update  kind 1, record number, the record before the change (record size bytes),
//           L = 5 + record size; then one blob entry per memo/blob value of that record
//   delete  kind 2, record number, the deleted record, L; then its blob entries
//   blob    kind 3 (bytes) or 4 (UTF-16 text, 2 bytes a character), field number (4), the
//           data, L = 5 + data length
//
// States and guarantees:
//   closed   no file handle; the object may name a log left on disk by a dead writer.
//   writing  (NewFile) the file is held open with exclusive sharing by the writing session,
//            so no other opener (recovery of another session) can take it while the writer
//            lives. Without a page manager every Log… call has its entry handed to the
//            operating system when it returns (a killed writer leaves it behind). With one,
//            entries are gathered in memory and handed over in one write when they pass
//            kVdbRedoGatherBytes, on Sync, before the log is read back, on Close, and before
//            any byte of a file of the log's file system reaches it through that page manager:
//            the log is its write barrier (IVdbWriteBarrier) while it writes. An entry still
//            in memory undoes only changes still in the cache, so a killed writer loses both
//            together and recovery restores the same state from the entries the file holds.
//   reading  (Open) an abandoned log was taken exclusively; ReadPriorAction walks it back.
//
// Durability rules:
//   1. An entry is written before the change it undoes is made (the caller logs first and
//      changes afterwards), and is in the file before any byte it undoes can reach the
//      table's files (see the writing state). Entries are forced to the device once per group, by Sync, which
//      the table calls before the first changed page of a group reaches its files: one
//      sync for many entries, as a rollback journal does. Only a secure log (the table's
//      secure flush mode) syncs at all; a new secure log also syncs its directory the first
//      time, so that the file is found after a power loss.
//   2. A failed write cuts the file back to the last complete entry, so the log never ends in
//      a torn entry while its writer lives; a log cut short by a crash is read from the last
//      position whose entries chain back to offset 8 (a torn tail describes a change that
//      was never made; a record entry whose memo/blob values were cut off with it is
//      such a tail too, MayBeTorn tells when that can be).
//   3. Erase of a secure log is on the device when it returns: the file is cut to nothing
//      and synced before it is deleted, so a log that comes back after a power loss is
//      empty and undoes nothing that was committed.
//
// Errors raise EVdbEngine: 3 when the log cannot be written or created, 2 when it cannot be
// read.
//
// Threads: one table object, one thread at a time; the write barrier may run on any thread
// (another session's flush of a shared file), so what it touches (the file handle while
// writing, the gathered entries, the file position and sync state) has a mutex of its own.
// Lock order: page manager lock, then that mutex; the log never takes the page manager lock
// while holding it (it writes through the file system directly).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "storage/VdbPageMan.h"
#include "storage/vuFileSystem.h"
#include "tables/VdbRelation.h"

namespace vdb {

enum TVdbTableActionKind : std::uint8_t { takInsert = 0, takUpdate = 1, takDelete = 2, takBlob = 3, takWideMemo = 4 };

// Stored on disk: never renumber.
inline constexpr std::uint8_t kVdbRedoMagic[4] = {0xB0, 0xC0, 0xD0, 0xE0};
inline constexpr std::int64_t kVdbRedoHeaderSize = 8;
inline constexpr std::int64_t kVdbRedoLengthSize = 4;
// Open mode of a redo log: read and write, exclusive.
inline constexpr std::uint32_t kVdbRedoOpenMode = fmOpenReadWrite | fmShareExclusive;
// Entries gathered in memory at most before they are handed over in one write.
inline constexpr std::size_t kVdbRedoGatherBytes = 64 * 1024;

class TVdbRedoWriter;

class TVdbRedoLog {
 public:
  // The log of the table whose data file is `dataFile` (the name follows the level and the
  // relation-table form). `fs` must outlive the object; so must `pageManager`, through
  // which the table's files are written (null: entries are written one by one).
  TVdbRedoLog(TvuFileSystem& fs, std::u16string dataFile, int tableLevel, bool isRel, std::int32_t recordSize,
              bool secure = false, TVdbPageManager* pageManager = nullptr);
  ~TVdbRedoLog();
  TVdbRedoLog(const TVdbRedoLog&) = delete;
  TVdbRedoLog& operator=(const TVdbRedoLog&) = delete;

  const std::u16string& FileName() const noexcept { return FFileName; }
  bool IsOpen() const noexcept { return FLogFile != kvuInvalidHandle; }
  bool Exists() const { return FFileSystem.FileExists(FFileName); }

  // Creates the file (replacing an abandoned one) and puts the header in (gathered with the
  // first entries when there is a page manager, else written at once); the log is then held
  // for writing. Raises 3.
  void NewFile();
  // Takes an existing log for reading backwards from its end. False when there is none or
  // its writer still holds it (a live transaction of another session). Raises 2 when it
  // opens but cannot be read.
  bool Open();
  // Hands the gathered entries over first (and syncs a secure log's); when that fails, the
  // write barrier stays with the file held and the entries, stopping every write of the file
  // system's files through the page manager until it succeeds.
  void Close() noexcept;
  // Closes and deletes the file. Raises 3 when it cannot be deleted.
  void Erase();
  // Hands the gathered entries to the operating system. Raises 3 (the entries stay gathered).
  void HandOver();
  // Hands over, then forces the entries written since the last Sync to the device (secure
  // logs only; the first time also the directory). Raises 3.
  void Sync();
  // Entries written and not yet synced.
  bool Unsynced() const noexcept;
  // Whether the log holds no entry (only its header).
  bool Empty() const noexcept { return FPosition <= kVdbRedoHeaderSize; }

  // Logging (writing state only); `blobs` are the memo, wide-memo and blob values of
  // `record` (entries with field number 0 or no data are left out); `wideFields` tells which
  // field numbers hold UTF-16 text.
  void LogInsert(std::int32_t recordNo);
  void LogUpdate(std::int32_t recordNo, std::span<const std::uint8_t> record, const TVdbBlobDataList& blobs,
                 const std::vector<std::int32_t>& wideFields = {});
  void LogDelete(std::int32_t recordNo, std::span<const std::uint8_t> record, const TVdbBlobDataList& blobs,
                 const std::vector<std::int32_t>& wideFields = {});
  // A delete that moves the last record into the gap: the delete of the last record
  // (`lastNo`) then the update of the gap (`recordNo`, the deleted record), in one write.
  void LogMovedDelete(std::int32_t lastNo, std::span<const std::uint8_t> lastRecord, const TVdbBlobDataList& lastBlobs,
                      std::int32_t recordNo, std::span<const std::uint8_t> record, const TVdbBlobDataList& blobs,
                      const std::vector<std::int32_t>& wideFields = {});

  // Steps back over the previous record entry (collecting the blob entries after it). False
  // at the start of the log.
  bool ReadPriorAction();
  TVdbTableActionKind LastActionKind() const noexcept { return FLastActionKind; }
  std::int32_t LastActionRecordNo() const noexcept { return FLastActionRecordNo; }
  const std::vector<std::uint8_t>& LastActionRecBuffer() const noexcept { return FLastActionRecBuffer; }
  const TVdbBlobDataList& LastActionBlobs() const noexcept { return FLastActionBlobs; }
  std::int64_t Position() const noexcept { return FPosition; }
  // After Open: the last write may have been cut short by its writer's death, so the last
  // entry may lack values that were to follow it.
  bool MayBeTorn() const noexcept { return FMayBeTorn; }

 private:
  void LogRecord(TVdbTableActionKind kind, std::int32_t recordNo, std::span<const std::uint8_t> record,
                 const TVdbBlobDataList& blobs, const std::vector<std::int32_t>& wideFields);
  // Bytes of a record entry with its blob entries.
  std::size_t EntrySize(const TVdbBlobDataList& blobs) const;
  void PutRecordEntry(std::vector<std::uint8_t>& bytes, TVdbTableActionKind kind, std::int32_t recordNo,
                      std::span<const std::uint8_t> record, const TVdbBlobDataList& blobs,
                      const std::vector<std::int32_t>& wideFields) const;
  // Appends `bytes` at FPosition: gathered, or written at once (see the writing state). A
  // failed write cuts the file back and raises 3; the entry is then not in the log.
  void Append(const std::vector<std::uint8_t>& bytes);
  void ReadAt(std::int64_t pos, void* data, std::int64_t count);
  // Whether the entry whose length field ends at `end` is plausible; its start in `start`.
  bool EntryBefore(std::int64_t end, std::int64_t size, std::int64_t& start);
  // The last position up to `size` from which the entries chain back to the header.
  std::int64_t FindValidEnd(std::int64_t size);

  TvuFileSystem& FFileSystem;
  std::u16string FFileName;
  TvuFileHandle FLogFile = kvuInvalidHandle;
  TVdbPageManager* FPageManager;
  // While writing: the file, its sync state and the entries gathered for it; registered with
  // the page manager as its write barrier when there is one.
  std::shared_ptr<TVdbRedoWriter> FWriter;
  std::int32_t FRecordSize;
  std::int64_t FPosition = 0;
  bool FSecure = false;
  bool FMayBeTorn = false;
  TVdbTableActionKind FLastActionKind = takInsert;
  std::int32_t FLastActionRecordNo = 0;
  std::vector<std::uint8_t> FLastActionRecBuffer;
  TVdbBlobDataList FLastActionBlobs;
  std::vector<std::uint8_t> FEntryBytes;  // an entry as it is put together, kept for the next one
};

}  // namespace vdb
