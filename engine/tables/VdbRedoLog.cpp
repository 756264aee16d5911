#include "tables/VdbRedoLog.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "base/vuLittleEndian.h"
#include "tables/VdbTableNames.h"

namespace vdb {

namespace {

constexpr std::int64_t kKindAndNumber = 5;
constexpr std::size_t kKeptEntryBytes = 64 * 1024;

void PutU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t b[4];
  vuPutU32(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

// The writing side of a log. Everything here is guarded by Lock; see the header's Threads.
class TVdbRedoWriter final : public IVdbWriteBarrier {
 public:
  TVdbRedoWriter(TvuFileSystem& fs, const std::u16string& name, TvuFileHandle handle, std::int64_t written,
                 bool secure)
      : FileSystem(fs), Name(name), Handle(handle), Written(written), Secure(secure) {}

  const TvuFileSystem& GuardedFileSystem() const noexcept override { return FileSystem; }

  bool BeforeFileWrite() override {
    // Entries gathered before a page changed are seen here: the page manager lock taken for
    // the change and for this write orders them.
    if (!Busy.load(std::memory_order_acquire)) return true;
    std::lock_guard guard(Lock);
    // A secure log is on the device before the first page it protects reaches a file.
    SyncLocked();
    if (!Retired) return true;
    // The log let go of the file while entries could not be handed over: now they are.
    static_cast<void>(FileSystem.CloseFile(Handle));
    Handle = kvuInvalidHandle;
    return false;
  }

  // Appends an entry; written at once, or gathered and handed over with those before it when
  // they pass the gathering size. A failure leaves the entry out and raises 3.
  void AppendLocked(const std::vector<std::uint8_t>& bytes) {
    if (Handle == kvuInvalidHandle) RaiseEngineError(errFileWrite, {Name});
    const std::size_t before = Pending.size();
    Pending.insert(Pending.end(), bytes.begin(), bytes.end());
    Busy.store(true, std::memory_order_release);
    if (Gather && Pending.size() < kVdbRedoGatherBytes) return;
    try {
      HandOverLocked();
    } catch (const EVdbEngine&) {
      Pending.resize(before);
      Mark();
      throw;
    }
  }

  // Whether a write of a page must wait for this barrier; kept by every change of what it
  // depends on.
  void Mark() noexcept { Busy.store(!Pending.empty() || (Secure && Unsynced) || Retired, std::memory_order_release); }

  // Writes the gathered entries in one write. On failure the file is cut back to the last
  // complete entry (never a torn one behind a live writer), the entries stay gathered and 3
  // is raised.
  void HandOverLocked() {
    if (Pending.empty()) return;
    if (Handle == kvuInvalidHandle) RaiseEngineError(errFileWrite, {Name});
    const auto n = static_cast<std::int64_t>(Pending.size());
    Unsynced = true;
    if (FileSystem.FileWrite(Handle, Written, Pending.data(), n) != n) {
      try {
        FileSystem.SetFileSize(Handle, Written);
      } catch (const EVdbEngine&) {
        // The reader finds the last complete entry by itself.
      }
      RaiseEngineError(errFileWrite, {Name});
    }
    Written += n;
    Pending.clear();
    // Kept for the next entries, unless a large value made it large.
    if (Pending.capacity() > 2 * kVdbRedoGatherBytes) std::vector<std::uint8_t>().swap(Pending);
    Mark();
  }

  void SyncLocked() {
    HandOverLocked();
    if (!Secure || !Unsynced) return;
    if (Handle == kvuInvalidHandle || !FileSystem.FlushFile(Handle)) RaiseEngineError(errFileWrite, {Name});
    if (!DirectorySynced) {
      if (!FileSystem.FlushDirectoryOf(Name)) RaiseEngineError(errFileWrite, {Name});
      DirectorySynced = true;
    }
    Unsynced = false;
    Mark();
  }

  std::mutex Lock;
  TvuFileSystem& FileSystem;
  const std::u16string Name;
  TvuFileHandle Handle;
  std::int64_t Written;  // bytes in the file
  std::vector<std::uint8_t> Pending;
  const bool Secure;
  // Entries are gathered (set once, before the barrier is registered).
  bool Gather = false;
  bool Unsynced = false;
  bool DirectorySynced = false;
  // The log let go while entries were still gathered: the barrier keeps the file and them.
  bool Retired = false;
  // Read without the lock by BeforeFileWrite: whether it has anything to do (see Mark).
  std::atomic<bool> Busy{false};
};

TVdbRedoLog::TVdbRedoLog(TvuFileSystem& fs, std::u16string dataFile, int tableLevel, bool isRel,
                         std::int32_t recordSize, bool secure, TVdbPageManager* pageManager)
    : FFileSystem(fs), FPageManager(pageManager), FRecordSize(recordSize), FSecure(secure) {
  // The name follows the data file's extension, which already marks a relation table.
  static_cast<void>(isRel);
  FFileName = TVdbTableFileNames(std::move(dataFile), tableLevel).RedoLogFile();
}

TVdbRedoLog::~TVdbRedoLog() { Close(); }

void TVdbRedoLog::NewFile() {
  Close();
  FLogFile = FFileSystem.CreateFile(FFileName);
  if (FLogFile == kvuInvalidHandle) RaiseEngineError(errFileWrite, {FFileName});
  FPosition = 0;
  FWriter = std::make_shared<TVdbRedoWriter>(FFileSystem, FFileName, FLogFile, 0, FSecure);
  std::vector<std::uint8_t> header(kVdbRedoMagic, kVdbRedoMagic + 4);
  PutU32(header, 0);
  try {
    if (FPageManager) {
      // The header is gathered with the first entries: a log left shorter than its header
      // undoes nothing, and nothing was written under it before it was handed over.
      FWriter->Gather = true;
      FPageManager->AddWriteBarrier(FWriter);
    }
    Append(header);
  } catch (...) {
    {
      std::lock_guard guard(FWriter->Lock);
      FWriter->Pending.clear();
      FWriter->Mark();
    }
    Close();
    static_cast<void>(FFileSystem.DeleteFile(FFileName));
    throw;
  }
}

bool TVdbRedoLog::Open() {
  Close();
  if (!FFileSystem.FileExists(FFileName)) return false;
  FLogFile = FFileSystem.OpenFile(FFileName, kVdbRedoOpenMode);
  if (FLogFile == kvuInvalidHandle) {
    // A writer that still lives holds its log exclusively: its transaction is not ours to undo.
    if (vuIsBusyError(FFileSystem.GetLastError())) return false;
    if (!FFileSystem.FileExists(FFileName)) return false;
    RaiseEngineError(errFileRead, {FFileName});
  }
  std::int64_t size = 0;
  try {
    size = FFileSystem.GetFileSize(FLogFile);
  } catch (const EVdbEngine&) {
    Close();
    throw;
  }
  std::uint8_t header[kVdbRedoHeaderSize] = {};
  if (size < kVdbRedoHeaderSize ||
      FFileSystem.FileRead(FLogFile, 0, header, kVdbRedoHeaderSize) != kVdbRedoHeaderSize ||
      std::memcmp(header, kVdbRedoMagic, 4) != 0) {
    // The writer died before the header was complete: nothing was changed under this log.
    FPosition = size < kVdbRedoHeaderSize ? 0 : kVdbRedoHeaderSize;
    return true;
  }
  FPosition = FindValidEnd(size);
  // A write stopped by the writer's death ends at a page boundary of the file, or leaves
  // bytes behind the last complete entry.
  FMayBeTorn = FPosition != size || size % 512 == 0;
  return true;
}

void TVdbRedoLog::Close() noexcept {
  if (FLogFile == kvuInvalidHandle) return;
  const TvuFileHandle handle = FLogFile;
  FLogFile = kvuInvalidHandle;
  if (!FWriter) {
    static_cast<void>(FFileSystem.CloseFile(handle));
    return;
  }
  std::shared_ptr<TVdbRedoWriter> writer = std::move(FWriter);
  bool keep = false;
  {
    std::lock_guard guard(writer->Lock);
    try {
      // Pages these entries protect may still be in the cache, to be written by another
      // session of the file after this barrier is gone.
      if (writer->Gather) {
        writer->SyncLocked();
      } else {
        writer->HandOverLocked();
      }
      writer->Handle = kvuInvalidHandle;
    } catch (const EVdbEngine&) {
      keep = writer->Gather;
      writer->Retired = keep;
      writer->Mark();
    }
  }
  if (keep) return;  // the barrier closes the file once it has handed the entries over
  if (writer->Gather) {
    try {
      FPageManager->RemoveWriteBarrier(writer.get());
    } catch (...) {
      // Left registered, the barrier has nothing to hand over and does nothing.
    }
  }
  static_cast<void>(FFileSystem.CloseFile(handle));
}

void TVdbRedoLog::Erase() {
  if (FLogFile != kvuInvalidHandle) {
    if (FWriter) {
      // Entries still gathered go with the rest; with nothing left to hand over or sync, the
      // barrier no longer touches the file.
      std::lock_guard guard(FWriter->Lock);
      FWriter->Pending.clear();
      FWriter->Written = 0;
      FWriter->Unsynced = false;
      FWriter->Mark();
    }
    // Emptied while still held: between closing and deleting, another session could take the
    // log for abandoned and undo changes that are committed.
    try {
      FFileSystem.SetFileSize(FLogFile, 0);
    } catch (const EVdbEngine&) {
      Close();
      throw;
    }
    if (FSecure && !FFileSystem.FlushFile(FLogFile)) {
      Close();
      RaiseEngineError(errFileWrite, {FFileName});
    }
  }
  Close();
  FPosition = 0;
  if (FFileSystem.FileExists(FFileName) && !FFileSystem.DeleteFile(FFileName)) {
    RaiseEngineError(errFileWrite, {FFileName});
  }
}

void TVdbRedoLog::Append(const std::vector<std::uint8_t>& bytes) {
  // The entry buffer is kept for the next entry, unless a large value made it large.
  struct TTrim {
    std::vector<std::uint8_t>& Bytes;
    ~TTrim() {
      if (Bytes.capacity() > kKeptEntryBytes) std::vector<std::uint8_t>().swap(Bytes);
    }
  } trim{FEntryBytes};
  if (!FWriter) RaiseEngineError(errFileWrite, {FFileName});
  {
    std::lock_guard guard(FWriter->Lock);
    FWriter->AppendLocked(bytes);
  }
  FPosition += static_cast<std::int64_t>(bytes.size());
}

void TVdbRedoLog::HandOver() {
  if (!FWriter) return;
  std::lock_guard guard(FWriter->Lock);
  FWriter->HandOverLocked();
}

void TVdbRedoLog::Sync() {
  if (!FWriter) return;
  std::lock_guard guard(FWriter->Lock);
  FWriter->SyncLocked();
}

bool TVdbRedoLog::Unsynced() const noexcept {
  if (!FWriter) return false;
  std::lock_guard guard(FWriter->Lock);
  return FWriter->Unsynced || !FWriter->Pending.empty();
}

void TVdbRedoLog::LogInsert(std::int32_t recordNo) {
  std::vector<std::uint8_t>& bytes = FEntryBytes;
  bytes.clear();
  bytes.push_back(takInsert);
  PutU32(bytes, static_cast<std::uint32_t>(recordNo));
  PutU32(bytes, static_cast<std::uint32_t>(kKindAndNumber));
  Append(bytes);
}

void TVdbRedoLog::LogUpdate(std::int32_t recordNo, std::span<const std::uint8_t> record, const TVdbBlobDataList& blobs,
                            const std::vector<std::int32_t>& wideFields) {
  LogRecord(takUpdate, recordNo, record, blobs, wideFields);
}

void TVdbRedoLog::LogDelete(std::int32_t recordNo, std::span<const std::uint8_t> record, const TVdbBlobDataList& blobs,
                            const std::vector<std::int32_t>& wideFields) {
  LogRecord(takDelete, recordNo, record, blobs, wideFields);
}

void TVdbRedoLog::LogRecord(TVdbTableActionKind kind, std::int32_t recordNo, std::span<const std::uint8_t> record,
                            const TVdbBlobDataList& blobs, const std::vector<std::int32_t>& wideFields) {
  // The record entry and its blob entries go out in one write, so that a crash leaves either
  // all of them or a tail the reader drops.
  std::vector<std::uint8_t>& bytes = FEntryBytes;
  bytes.clear();
  bytes.reserve(EntrySize(blobs));
  PutRecordEntry(bytes, kind, recordNo, record, blobs, wideFields);
  Append(bytes);
}

void TVdbRedoLog::LogMovedDelete(std::int32_t lastNo, std::span<const std::uint8_t> lastRecord,
                                 const TVdbBlobDataList& lastBlobs, std::int32_t recordNo,
                                 std::span<const std::uint8_t> record, const TVdbBlobDataList& blobs,
                                 const std::vector<std::int32_t>& wideFields) {
  // One write for both: a crash can still stop it anywhere, as between two writes, and the
  // reader keeps the complete entries before the cut.
  std::vector<std::uint8_t>& bytes = FEntryBytes;
  bytes.clear();
  bytes.reserve(EntrySize(lastBlobs) + EntrySize(blobs));
  PutRecordEntry(bytes, takDelete, lastNo, lastRecord, lastBlobs, wideFields);
  PutRecordEntry(bytes, takUpdate, recordNo, record, blobs, wideFields);
  Append(bytes);
}

std::size_t TVdbRedoLog::EntrySize(const TVdbBlobDataList& blobs) const {
  std::size_t total = static_cast<std::size_t>(kKindAndNumber + FRecordSize + kVdbRedoLengthSize);
  for (const TVdbBlobData& b : blobs) {
    if (b.FieldNo > 0 && !b.Data.empty()) total += kKindAndNumber + b.Data.size() + kVdbRedoLengthSize;
  }
  return total;
}

void TVdbRedoLog::PutRecordEntry(std::vector<std::uint8_t>& bytes, TVdbTableActionKind kind, std::int32_t recordNo,
                                 std::span<const std::uint8_t> record, const TVdbBlobDataList& blobs,
                                 const std::vector<std::int32_t>& wideFields) const {
  if (record.size() < static_cast<std::size_t>(FRecordSize)) RaiseEngineError(errInvalidParameterValue, {u"record"});
  bytes.push_back(kind);
  PutU32(bytes, static_cast<std::uint32_t>(recordNo));
  bytes.insert(bytes.end(), record.begin(), record.begin() + FRecordSize);
  PutU32(bytes, static_cast<std::uint32_t>(kKindAndNumber + FRecordSize));
  for (const TVdbBlobData& b : blobs) {
    if (b.FieldNo <= 0 || b.Data.empty()) continue;
    const bool wide = std::find(wideFields.begin(), wideFields.end(), b.FieldNo) != wideFields.end();
    bytes.push_back(wide ? takWideMemo : takBlob);
    PutU32(bytes, static_cast<std::uint32_t>(b.FieldNo));
    bytes.insert(bytes.end(), b.Data.begin(), b.Data.end());
    PutU32(bytes, static_cast<std::uint32_t>(kKindAndNumber + static_cast<std::int64_t>(b.Data.size())));
  }
}

void TVdbRedoLog::ReadAt(std::int64_t pos, void* data, std::int64_t count) {
  if (FLogFile == kvuInvalidHandle || FFileSystem.FileRead(FLogFile, pos, data, count) != count) {
    RaiseEngineError(errFileRead, {FFileName});
  }
}

bool TVdbRedoLog::EntryBefore(std::int64_t end, std::int64_t size, std::int64_t& start) {
  if (end < kVdbRedoHeaderSize + kVdbRedoLengthSize || end > size) return false;
  std::uint8_t b[4];
  ReadAt(end - kVdbRedoLengthSize, b, 4);
  const std::int64_t length = vuGetU32(b);
  if (length < kKindAndNumber) return false;
  start = end - kVdbRedoLengthSize - length;
  if (start < kVdbRedoHeaderSize) return false;
  std::uint8_t kind = 0;
  ReadAt(start, &kind, 1);
  switch (kind) {
    case takInsert:
      return length == kKindAndNumber;
    case takUpdate:
    case takDelete:
      return length == kKindAndNumber + FRecordSize;
    case takBlob:
    case takWideMemo:
      return true;
    default:
      return false;
  }
}

std::int64_t TVdbRedoLog::FindValidEnd(std::int64_t size) {
  // Entries are small and the log is read once, so trying every end from the file's end
  // downwards costs little and only happens after a crash in the middle of a write.
  for (std::int64_t end = size; end > kVdbRedoHeaderSize; --end) {
    std::int64_t pos = end;
    std::int64_t start = 0;
    while (pos > kVdbRedoHeaderSize && EntryBefore(pos, size, start)) pos = start;
    if (pos == kVdbRedoHeaderSize) return end;
  }
  return kVdbRedoHeaderSize;
}

bool TVdbRedoLog::ReadPriorAction() {
  // A log read back while it is written (a rollback) is read from its file.
  HandOver();
  FLastActionBlobs.clear();
  for (;;) {
    if (FPosition < kVdbRedoHeaderSize + kVdbRedoLengthSize) return false;
    std::uint8_t b[4];
    ReadAt(FPosition - kVdbRedoLengthSize, b, 4);
    const std::int64_t length = vuGetU32(b);
    if (length < 1) return false;
    const std::int64_t start = FPosition - kVdbRedoLengthSize - length;
    if (start < kVdbRedoHeaderSize || length < kKindAndNumber) RaiseEngineError(errFileRead, {FFileName});
    std::vector<std::uint8_t> entry(static_cast<std::size_t>(length));
    ReadAt(start, entry.data(), length);
    FPosition = start;
    const auto kind = static_cast<TVdbTableActionKind>(entry[0]);
    const auto number = static_cast<std::int32_t>(vuGetU32(entry.data() + 1));
    switch (kind) {
      case takBlob:
      case takWideMemo:
        FLastActionBlobs.insert(FLastActionBlobs.begin(),
                                TVdbBlobData{number, std::vector<std::uint8_t>(entry.begin() + kKindAndNumber, entry.end()),
                                             false});
        continue;
      case takInsert:
        if (length != kKindAndNumber) RaiseEngineError(errFileRead, {FFileName});
        FLastActionRecBuffer.clear();
        break;
      case takUpdate:
      case takDelete:
        if (length != kKindAndNumber + FRecordSize) RaiseEngineError(errFileRead, {FFileName});
        FLastActionRecBuffer.assign(entry.begin() + kKindAndNumber, entry.end());
        break;
      default:
        RaiseEngineError(errFileRead, {FFileName});
    }
    FLastActionKind = kind;
    FLastActionRecordNo = number;
    return true;
  }
}

}  // namespace vdb
