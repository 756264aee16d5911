// The B+ data file; see VdbBPlusDataFile.h.
//
// Header (little-endian; stored on disk: never renumber), all inside page 0 of the tree:
//   offset    size  field
//   0         4     magic 20012002 (bytes E2 5B 31 01)
//   4         2     table level (6)
//   6         4     next record id
//   10        1     encryption code (as in heap files)
//   11        22    tree header (VdbBPlusTree.h): pages, height, root, free head, page size, items
//   33        4502  index-name area (VdbDataFile.cpp)
//   4535      4     length L of the definition block
//   4539      L     definition block (VdbDataFile.cpp), enciphered as a whole
// L is chosen as in heap files: the block ends on a multiple of 8192 with more than 8192
// bytes to spare. Pages 1.. are the tree's pages; a leaf item is a whole record, keyed by its
// first 4 bytes (the record id, signed); an inner item is such a key and a child page number.
#include "storage/VdbBPlusDataFile.h"

#include <algorithm>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "base/vuLittleEndian.h"

namespace vdb {

namespace {

// Stored on disk: never renumber.
constexpr std::int64_t kMagicOffset = 0;
constexpr std::int64_t kLevelOffset = 4;
constexpr std::int64_t kNextIdOffset = 6;
constexpr std::int64_t kEncryptionOffset = 10;
constexpr std::int32_t kTreeOffset = 11;
constexpr std::int64_t kIndexNamesOffset = 33;
constexpr std::int64_t kIndexNamesSize = 4502;
constexpr std::int64_t kDefLengthOffset = 4535;
constexpr std::int64_t kDefBlockOffset = 4539;
// This covers the 33 bytes of magic, level, next id, encryption code and tree header that
// ReadHeader reads in one piece (4+2+4+1+22).
constexpr std::int64_t kFixedHeaderSize = kIndexNamesOffset;
constexpr std::int64_t kHeaderAlign = 8192;
constexpr std::int64_t kDefinitionSlack = 16384;

constexpr std::int32_t kKeySize = 4;
constexpr std::int32_t kMaxRecordSize = 16384;
// GetFirstRecordNo, GetLastRecordNo, GetNextRecordNo and GetPrevRecordNo return this negated when
// there is no record.
constexpr std::int32_t kRecordNotFoundResult = 19;
constexpr int kBPlusLevel = 6;

// Where the definition block of `blockSize` bytes (items 1-14) is followed by its padding.
std::int64_t HeaderEnd(std::int64_t blockSize) {
  // For example, a 1000-byte block gives (4535+4+1000+16384)/8192 = 2, so the header ends at
  // 16384.
  return (kDefLengthOffset + 4 + blockSize + kDefinitionSlack) / kHeaderAlign * kHeaderAlign;
}

// Tree keys are a record's first 4 bytes, so the first column must be the record id at offset 0
// with exactly 4 bytes.
bool KeyedFirstColumn(const TVdbColumnDefs& cols) {
  if (cols.GetCount() < 1) return false;
  const TVdbColumnDef& first = cols.GetColumnDef(0);
  return first.ColumnType() == vctRecordId && first.Position() == 0 && first.Size() == kKeySize;
}

}  // namespace

int TVdbRecordIdOrder::Compare(TVdbBytes a, TVdbBytes b) const {
  // A tree only holds items of at least the key's size; a shorter one is damage.
  if (a.size() < static_cast<std::size_t>(kKeySize) || b.size() < static_cast<std::size_t>(kKeySize)) {
    RaiseEngineError(errIndexCorrupt, {u"record id"});
  }
  // Keys are read little-endian and compared signed, so a key with all bits set (-1) sorts before
  // 1.
  const auto x = static_cast<std::int32_t>(vuGetU32(a.data()));
  const auto y = static_cast<std::int32_t>(vuGetU32(b.data()));
  return x < y ? -1 : (x > y ? 1 : 0);
}

TVdbBPlusDataFile::TVdbBPlusDataFile(TVdbPageManager& pageManager, TvuFileSystem& fs, std::u16string fileName,
                                     std::int32_t clientHdl)
    : TVdbDataFile(pageManager, fs, std::move(fileName), clientHdl) {}

TVdbBPlusDataFile::~TVdbBPlusDataFile() {
  // The tree's page site belongs to the storage the base class closes.
  DropTree();
}

// ---- Choosing

std::int32_t TVdbBPlusDataFile::PageSizeFor(std::int64_t headerSize, std::int32_t recordSize) {
  // A leaf should take four records where a page can; two are the least a split needs.
  for (const int perLeaf : {4, 2}) {
    // Page sizes double from 16384 up to kBpMaxPageSize, and page 0 must hold the whole header.
    // Sizes are first tried for four records of size+2 bytes per leaf, and then for two.
    for (std::int32_t pageSize = 16384; pageSize <= kBpMaxPageSize; pageSize *= 2) {
      if (pageSize < headerSize) continue;
      const std::int64_t leafRoom = std::int64_t{pageSize} - kBpLeafItems - 2;
      if (leafRoom >= perLeaf * (std::int64_t{recordSize} + 2) &&
          TVdbBPlusTree::KeyedPageSizeFits(pageSize, recordSize, kKeySize)) {
        return pageSize;
      }
    }
  }
  // A result of 0 means no page size fits; Suits takes that as unsuitable and NewFile as corrupt.
  return 0;
}

bool TVdbBPlusDataFile::Suits(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def) const {
  const auto& cols = def.ColumnDefs;
  if (level != kBPlusLevel || !KeyedFirstColumn(cols) || cols.GetColumnDef(0).Name() != u"_XXX" ||
      cols.GetRecordSize() > kMaxRecordSize) {
    return false;
  }
  // The definition block is built here only to measure its size, which decides where the header
  // ends.
  const std::int64_t end = HeaderEnd(static_cast<std::int64_t>(BuildDefinitionBlock(level, cryptor, def).size()));
  return PageSizeFor(end, cols.GetRecordSize()) != 0;
}

// ---- Positions

std::int64_t TVdbBPlusDataFile::IndexNamesPosition() const { return kIndexNamesOffset; }
std::int64_t TVdbBPlusDataFile::IndexNamesSize() const { return kIndexNamesSize; }
// The record count is the tree header's item count, which lies inside the file header.
std::int64_t TVdbBPlusDataFile::RecordCountPosition() const { return kTreeOffset + kBpHdrItemCount; }
std::int64_t TVdbBPlusDataFile::NextRecordIdPosition() const { return kNextIdOffset; }

std::int64_t TVdbBPlusDataFile::GetStorageSize() const {
  std::lock_guard lock(FTreeLock);
  return FTree ? FTree->GetPageCount() * FTree->GetPageSize() : 0;
}

std::int32_t TVdbBPlusDataFile::GetRecordCount() const {
  std::lock_guard lock(FTreeLock);
  return FTree ? static_cast<std::int32_t>(FTree->GetItemCount()) : 0;
}

bool TVdbBPlusDataFile::CanAppend() const {
  std::lock_guard lock(FTreeLock);
  return FTree && FTree->GetItemCount() < VDB_MAX_RECORD_COUNT;
}

// ---- Open

void TVdbBPlusDataFile::Open(bool readOnly, bool exclusive, TvuCryptor& cryptor, TVdbTableDefinition& def) {
  // An open file is closed first, and `def` is cleared so that a failure leaves it empty. Storage
  // opens with VDB_DATA_PAGE_SIZE because the real page size is known only after the header is
  // read. On failure the tree is dropped and the storage closed before the error is rethrown.
  std::lock_guard lock(FTreeLock);
  if (IsOpen()) Close();
  def = TVdbTableDefinition();
  FStorage.Open(VDB_DATA_PAGE_SIZE, readOnly, exclusive);
  FCryptor = &cryptor;
  try {
    ReadHeader(def);
    ReadIndexNames();
  } catch (...) {
    def = TVdbTableDefinition();
    DropTree();
    FStorage.CloseQuietly();
    throw;
  }
}

void TVdbBPlusDataFile::ReadHeader(TVdbTableDefinition& def) {
  // A file too short for the magic, or with another magic, is reported as an old table version;
  // problems after that count as corruption.
  if (StorageBytes() < 4) RaiseEngineError(errOldTableVersion, {});
  std::uint8_t head[kFixedHeaderSize] = {};
  ReadBytes(kMagicOffset, head, 4);
  if (vuGetU32(head) != kVdbBPlusMagic) RaiseEngineError(errOldTableVersion, {});
  if (StorageBytes() < kFixedHeaderSize) Corrupt();
  ReadBytes(0, head, kFixedHeaderSize);
  const auto level = static_cast<std::int16_t>(vuGetU16(head + kLevelOffset));
  if (level != kBPlusLevel) Corrupt();
  FLevel = level;
  // The tree's page size decides how the storage is paged; page 0 holds the whole header.
  const auto pageSize = static_cast<std::int32_t>(vuGetU32(head + kTreeOffset + kBpHdrPageSize));
  // The page size must reach at least to the definition block, stay within kBpMaxPageSize and be a
  // multiple of VDB_DATA_PAGE_SIZE. When it differs from the storage's, the loaded page is
  // unloaded before the storage is re-paged.
  if (pageSize < kDefBlockOffset || pageSize > kBpMaxPageSize || pageSize % VDB_DATA_PAGE_SIZE != 0) Corrupt();
  if (FStorage.Client().GetPageSize() != pageSize) {
    FStorage.Guarded(errFileRead, [&] {
      FStorage.Page().UnloadPage();
      FStorage.Client().SetPageSize(pageSize);
    });
  }
  if (StorageBytes() < pageSize) Corrupt();
  // The cipher is set up before the definition block is read, because the block is enciphered as a
  // whole.
  FCryptor->SetEncryptionMethod(VdbEncryptionMethodOfCode(head[kEncryptionOffset]));
  if (!FCryptor->Initialize()) RaiseEngineError(errInvalidCredentials, {});
  std::uint8_t b[4];
  ReadBytes(kDefLengthOffset, b, 4);
  const auto length = static_cast<std::int32_t>(vuGetU32(b));
  // The block lies inside page 0 before a byte of it is allocated.
  if (length < 0 || kDefBlockOffset + static_cast<std::int64_t>(length) > pageSize) Corrupt();
  std::vector<std::uint8_t> block(static_cast<std::size_t>(length));
  ReadBytes(kDefBlockOffset, block.data(), length);
  if (TVdbEncryption* cipher = FCryptor->Encryption()) cipher->DecryptBlock(block.data(), block.size());
  const std::int32_t recordSize = ParseDefinitionBlock(block, FLevel, *FCryptor, def);
  // The parsed definition must still have a 4-byte record-id key first and records within
  // kMaxRecordSize.
  if (!KeyedFirstColumn(def.ColumnDefs) || recordSize > kMaxRecordSize) Corrupt();
  FKeyColumnName = def.ColumnDefs.GetColumnDef(0).Name();
  OpenTree(recordSize);
  ReadNextRecordId();
}

void TVdbBPlusDataFile::OpenTree(std::int32_t recordSize) {
  DropTree();
  // The tree header starts at offset 11 of page 0, and the record size becomes the largest entry
  // the tree accepts.
  FTree = std::make_unique<TVdbBPlusTree>(FStorage.Client(), FOrder, kTreeOffset, FLevel);
  FTree->SetKeySize(kKeySize);
  try {
    FTree->Open();
    FTree->SetMaxEntrySize(recordSize);
  } catch (const EVdbEngine& e) {
    // The tree header is part of the table header.
    if (e.Code() == errIndexCorrupt || e.Code() == errInconsistentIndexDefinition) Corrupt();
    throw;
  }
}

void TVdbBPlusDataFile::DropTree() noexcept { FTree.reset(); }

// ---- New files

void TVdbBPlusDataFile::NewFile(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def, bool exclusive) {
  std::lock_guard lock(FTreeLock);
  const std::u16string table = TableName();
  // The checks run in this order: level, Classic encryption, cryptor, definition shape, page size,
  // existing file. All of them run before any open file is closed or new storage is created.
  if (level != kBPlusLevel) RaiseEngineError(errFeatureNotAtLevel, {table, u"B+ data files"});
  const TvuEncryptionMethod method = cryptor.EncryptionMethod();
  if (method == emClassic1 || method == emClassic5) {
    RaiseEngineError(errFeatureNotAtLevel, {table, u"Classic encryption"});
  }
  if (!cryptor.Initialize()) RaiseEngineError(errInvalidPassword, {});
  const auto& cols = def.ColumnDefs;
  if (cols.GetCount() < 1 || cols.GetCount() > VDB_MAX_COLUMNS || !KeyedFirstColumn(cols) ||
      cols.GetRecordSize() > kMaxRecordSize || def.Capacity < 1) {
    Corrupt();
  }
  std::vector<std::uint8_t> block = BuildDefinitionBlock(level, cryptor, def);
  const std::int64_t end = HeaderEnd(static_cast<std::int64_t>(block.size()));
  const std::int32_t pageSize = PageSizeFor(end, cols.GetRecordSize());
  if (pageSize == 0) Corrupt();
  if (FFileSystem.FileExists(FFileName)) RaiseEngineError(errFileExists, {FFileName});
  if (IsOpen()) Close();
  FLevel = static_cast<std::int16_t>(level);
  FCryptor = &cryptor;
  // The block is padded with zeros up to the header end, and the padded size is the length stored
  // at kDefLengthOffset. A 1000-byte block gives 16384-4539 = 11845 bytes.
  block.resize(static_cast<std::size_t>(end - kDefBlockOffset), 0);
  if (TVdbEncryption* cipher = cryptor.Encryption()) cipher->EncryptBlock(block.data(), block.size());
  FStorage.Create(pageSize, exclusive);
  try {
    std::int32_t nextId = 1;
    // The next id starts at the record-id column's StartValue when the first column is a
    // TVdbRecordIdColumnDef, and at 1 otherwise.
    if (auto* rid = dynamic_cast<const TVdbRecordIdColumnDef*>(&cols.GetColumnDef(0))) nextId = rid->StartValue();
    // The head is zero-filled, so the index-name area starts empty; the tree writes its own header
    // in New.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(kDefBlockOffset), 0);
    vuPutU32(head.data() + kMagicOffset, kVdbBPlusMagic);
    vuPutU16(head.data() + kLevelOffset, static_cast<std::uint16_t>(level));
    vuPutU32(head.data() + kNextIdOffset, static_cast<std::uint32_t>(nextId));
    head[kEncryptionOffset] = VdbEncryptionCode(method);
    vuPutU32(head.data() + kDefLengthOffset, static_cast<std::uint32_t>(block.size()));
    WriteBytes(0, head.data(), static_cast<std::int64_t>(head.size()));
    WriteBytes(kDefBlockOffset, block.data(), static_cast<std::int64_t>(block.size()));
    DropTree();
    FTree = std::make_unique<TVdbBPlusTree>(FStorage.Client(), FOrder, kTreeOffset, FLevel);
    FTree->SetKeySize(kKeySize);
    FTree->New(pageSize, cols.GetRecordSize());
    FStorage.Guarded(errFileWrite, [&] { FStorage.Client().Flush(); });
    FNextRecordId = nextId;
    FIndexNames.clear();
    FKeyColumnName = cols.GetColumnDef(0).Name();
    AcceptColumns(def, cols.GetCount(), cols.GetRecordSize());
  } catch (...) {
    // Any failure after Create undoes, closes and deletes the new file, then rethrows.
    DiscardNewFile();
    throw;
  }
}

void TVdbBPlusDataFile::DiscardNewFile() noexcept {
  DropTree();
  try {
    // An Undo error is swallowed so that the error already in flight is the one reported.
    FStorage.Client().Undo();
  } catch (...) {
    // The file is removed below; the first error is the one to report.
  }
  FStorage.CloseQuietly();
  FFileSystem.DeleteFile(FFileName);
}

void TVdbBPlusDataFile::Close() {
  std::lock_guard lock(FTreeLock);
  DropTree();
  TVdbDataFile::Close();
}

void TVdbBPlusDataFile::Clear() {
  std::lock_guard lock(FTreeLock);
  CheckWritable();
  FTree->Clear();
}

void TVdbBPlusDataFile::Undo() {
  std::lock_guard lock(FTreeLock);
  TVdbDataFile::Undo();
  // After the base class restores or invalidates the storage, the tree is opened again from the
  // header the storage now holds.
  if (IsOpen() && FTree) OpenTree(FRecordSize);
}

void TVdbBPlusDataFile::Invalidate() {
  std::lock_guard lock(FTreeLock);
  TVdbDataFile::Invalidate();
  if (IsOpen() && FTree) OpenTree(FRecordSize);
}

// ---- Records

std::array<std::uint8_t, 4> TVdbBPlusDataFile::Key(std::int32_t recNo) noexcept {
  std::array<std::uint8_t, 4> key{};
  // The record number is written as 4 little-endian bytes, the same layout as a record's own first
  // 4 bytes.
  vuPutU32(key.data(), static_cast<std::uint32_t>(recNo));
  return key;
}

std::int32_t TVdbBPlusDataFile::KeyOf(std::span<const std::uint8_t> item) noexcept {
  return static_cast<std::int32_t>(vuGetU32(item.data()));
}

void TVdbBPlusDataFile::CheckRecordBuffer(std::size_t size) const {
  if (size < FRecordSize) RaiseEngineError(errInvalidParameterValue, {u"record buffer"});
}

void TVdbBPlusDataFile::ToItem(std::span<const std::uint8_t> record) {
  // Only the bytes after the key are enciphered, so the key stays readable for the tree's
  // ordering.
  FTempItemPtr.assign(record.begin(), record.begin() + FRecordSize);
  TVdbEncryption* cipher = FCryptor ? FCryptor->Encryption() : nullptr;
  if (cipher && FRecordSize > kKeySize) cipher->EncryptBlock(FTempItemPtr.data() + kKeySize, FRecordSize - kKeySize);
}

void TVdbBPlusDataFile::FromItem(std::span<const std::uint8_t> item, std::span<std::uint8_t> record) const {
  // Every item of the tree is a whole record; another size is a damaged file.
  if (item.size() != FRecordSize) RaiseEngineError(errIndexCorrupt, {FFileName});
  std::copy(item.begin(), item.end(), record.begin());
  TVdbEncryption* cipher = FCryptor ? FCryptor->Encryption() : nullptr;
  if (cipher && FRecordSize > kKeySize) cipher->DecryptBlock(record.data() + kKeySize, FRecordSize - kKeySize);
}

bool TVdbBPlusDataFile::HasRecord(std::int32_t recNo) const {
  std::lock_guard lock(FTreeLock);
  if (!FTree || recNo < 1) return false;
  const auto key = Key(recNo);
  // The found item is left in FFound, and ReadRecord decodes it from there; a record number below
  // 1 is never found.
  return FTree->Find(key, FFound) && KeyOf(FFound) == recNo;
}

std::int32_t TVdbBPlusDataFile::NumberForInsert(std::span<const std::uint8_t> record) const {
  // A buffer shorter than the key gives 0.
  return record.size() >= static_cast<std::size_t>(kKeySize) ? KeyOf(record) : 0;
}

std::int32_t TVdbBPlusDataFile::GetFirstRecordNo() const {
  std::lock_guard lock(FTreeLock);
  return FTree && FTree->FindFirst(FFound) ? KeyOf(FFound) : -kRecordNotFoundResult;
}

std::int32_t TVdbBPlusDataFile::GetLastRecordNo() const {
  std::lock_guard lock(FTreeLock);
  return FTree && FTree->FindLast(FFound) ? KeyOf(FFound) : -kRecordNotFoundResult;
}

std::int32_t TVdbBPlusDataFile::GetNextRecordNo(std::int32_t recNo) const {
  std::lock_guard lock(FTreeLock);
  const auto key = Key(recNo);
  // FindNext starts from the key itself, so `recNo` need not exist in the tree.
  return FTree && FTree->FindNext(key, FFound) ? KeyOf(FFound) : -kRecordNotFoundResult;
}

std::int32_t TVdbBPlusDataFile::GetPrevRecordNo(std::int32_t recNo) const {
  std::lock_guard lock(FTreeLock);
  const auto key = Key(recNo);
  return FTree && FTree->FindPrev(key, FFound) ? KeyOf(FFound) : -kRecordNotFoundResult;
}

void TVdbBPlusDataFile::ReadRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) {
  std::lock_guard lock(FTreeLock);
  CheckRecordBuffer(buffer.size());
  if (!HasRecord(recNo)) RaiseEngineError(errRecordNotFound, {});
  FromItem(FFound, buffer);
}

void TVdbBPlusDataFile::WriteRecord(std::int32_t recNo, std::span<const std::uint8_t> buffer) {
  std::lock_guard lock(FTreeLock);
  CheckWritable();
  if (recNo < 1) RaiseEngineError(errFileWrite, {FFileName});
  CheckRecordBuffer(buffer.size());
  // The buffer's own key must equal `recNo`, so a write can never move a record to another id.
  if (KeyOf(buffer) != recNo) RaiseEngineError(errInvalidParameterValue, {u"record id"});
  if (!HasRecord(recNo)) RaiseEngineError(errRecordNotFound, {});
  ToItem(buffer);
  // The record keeps its key and its size: it is rewritten where it stands.
  if (FTree->ReplaceInPlace(FTempItemPtr, FTempItemPtr)) return;
  // A stored item of another size is taken out and the record put in anew.
  if (!FTree->Delete(Key(recNo))) RaiseEngineError(errRecordNotFound, {});
  FTree->Insert(FTempItemPtr);
}

std::int32_t TVdbBPlusDataFile::InsertRecord(std::span<const std::uint8_t> buffer) {
  std::lock_guard lock(FTreeLock);
  CheckWritable();
  if (!CanAppend()) RaiseEngineError(errCapacityReached, {TableName()});
  CheckRecordBuffer(buffer.size());
  // The id comes from the buffer's key, and the next record id is not advanced here. An id already
  // in the tree makes Insert fail, which is reported as a duplicate in the key column.
  const std::int32_t id = KeyOf(buffer);
  if (id < 1) RaiseEngineError(errInvalidParameterValue, {u"record id"});
  ToItem(buffer);
  if (!FTree->Insert(FTempItemPtr)) RaiseEngineError(errNotUnique, {FKeyColumnName});
  return id;
}

std::int64_t TVdbBPlusDataFile::RecordRank(std::int32_t recNo) const {
  std::lock_guard lock(FTreeLock);
  // Without a tree the rank is 1.
  if (!FTree) return 1;
  const auto key = Key(recNo);
  return FTree->CalcItemSequenceNo(key);
}

std::int32_t TVdbBPlusDataFile::RecordAtRank(std::int64_t rank) const {
  std::lock_guard lock(FTreeLock);
  // The walk takes rank-1 steps from the first record, so its cost grows with the rank. An
  // out-of-range rank gives 0, and a negative not-found result is turned into 0.
  if (!FTree || rank < 1 || rank > FTree->GetItemCount()) return 0;
  std::int32_t recNo = GetFirstRecordNo();
  for (std::int64_t k = 1; k < rank && recNo > 0; ++k) recNo = GetNextRecordNo(recNo);
  return std::max(recNo, 0);
}

void TVdbBPlusDataFile::DeleteRecord(std::int32_t recNo) {
  std::lock_guard lock(FTreeLock);
  CheckWritable();
  // A number below 1, or one not in the tree, is reported as not found.
  if (recNo < 1 || !FTree->Delete(Key(recNo))) RaiseEngineError(errRecordNotFound, {});
}

}  // namespace vdb
