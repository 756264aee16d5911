/*
 * Keeps one index in a file of its own: it makes or opens the storage, reads and writes page 0
 * (magic and version from level 4 on, the tree header, then the index definition with its entry
 * count), and builds over it a classic B-tree or a B+ tree that orders entries through a
 * TVdbIndexOrder. NewStorage, or Open or BeginOpen followed by CompleteOpen or AbandonOpen, must
 * come first; the object counts as open exactly while FTree exists, and FWalk, FTree and FOrder
 * are made and dropped together. Entry operations go through the tree, and Counted keeps the
 * stored entry count in step with each change. Page-manager failures are turned into engine errors
 * by Guard. A side file records the versions of named collations so that CollatorVersionsChanged
 * can detect a changed order.
 */
#include "storage/VdbIndexFile.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "base/VdbErrorCodes.h"
#include "base/VdbFormat.h"
#include "storage/VdbBPlusTree.h"
#include "storage/VdbBTree.h"
#include "base/vuLittleEndian.h"

namespace vdb {

namespace {

// Appends little-endian numbers to a byte vector.
struct TWriter {
  // The writer has no position of its own: each value is appended at the end of this vector.
  std::vector<std::uint8_t>& Out;
  void U8(std::uint32_t v) { Out.push_back(static_cast<std::uint8_t>(v)); }
  // Low byte first: 0x1234 goes out as 0x34, 0x12.
  void U16(std::uint32_t v) {
    U8(v & 0xFF);
    U8((v >> 8) & 0xFF);
  }
  // Two 16-bit halves, low half first: 0x11223344 goes out as 44 33 22 11.
  void U32(std::uint32_t v) {
    U16(v & 0xFFFF);
    U16(v >> 16);
  }
};

// Reads little-endian numbers from page 0, raising 28 past its end.
struct TReader {
  const std::vector<std::uint8_t>& Page;
  // Offset from the start of the page; it starts at the definition offset and only moves forward.
  std::size_t Pos;
  const std::u16string& Name;
  // Checked before every read, so no read goes past the page; the error names the index, not the
  // storage.
  void Need(std::size_t n) const {
    if (Pos + n > Page.size()) RaiseEngineError(errInconsistentIndexDefinition, {Name});
  }
  std::uint32_t U8() {
    Need(1);
    return Page[Pos++];
  }
  std::uint32_t U16() {
    Need(2);
    const std::uint32_t v = vuGetU16(Page.data() + Pos);
    Pos += 2;
    return v;
  }
  std::uint32_t U32() {
    Need(4);
    const std::uint32_t v = vuGetU32(Page.data() + Pos);
    Pos += 4;
    return v;
  }
};

// Yields the type as a string type only for the two string column types, and null for any other
// type or a null one; only such parts carry a collation.
const TVdbStringType* AsString(const TVdbDataType* type) {
  if (type == nullptr) return nullptr;
  if (type->ColumnType() != vctString && type->ColumnType() != vctWideString) return nullptr;
  return static_cast<const TVdbStringType*>(type);
}

// Runs `fn`, turning page-manager failures into the engine errors of the file.
template <class F>
auto Guard(const std::u16string& fileName, F&& fn) -> decltype(fn()) {
  // Only page-manager exceptions are converted; engine errors and anything else pass through
  // unchanged, and fn's result (void included) is returned as is.
  try {
    return fn();
  } catch (const EVdbPageManager& e) {
    throw e.ToEngineError(fileName);
  }
}

}  // namespace

// FName starts as the storage's name; SetName may change it later, so definition errors can name
// something other than the storage.
TVdbIndexFile::TVdbIndexFile(TVdbClientStorage& storage, TvuFileSystem& fs, std::int16_t version)
    : FStorage(storage), FFileSystem(fs), FVersion(version), FName(storage.Name()) {}

// Leaves closing the storage to its owner: a destructor cannot report a failing close.
TVdbIndexFile::~TVdbIndexFile() = default;

// A tree exists only between a successful create or open and the next close or failure.
void TVdbIndexFile::RequireOpen() const {
  if (!FTree) RaiseEngineError(errIndexNotFound, {FName});
}

// Where the definition starts on page 0. Per the layout in the header comment: classic level 4 and
// up is 6 + 24 = 30, variable is 6 + 22 = 28, and old files are 0 + 14 = 14.
std::int32_t TVdbIndexFile::DefOffsetFor(std::int16_t version, bool variable) {
  if (version <= 3) return kIdxOldTreeOffset + kBtOldHeaderSize;
  return kIdxTreeOffset + (variable ? kBpHeaderSize : kBtHeaderSize);
}

std::int32_t TVdbIndexFile::DefOffset() const { return DefOffsetFor(FVersion, FVariable); }

// From level 4 the count opens the definition (classic: 30 + 0 = 30); in old files it sits after
// the 50-byte vector and the unique byte (14 + 51 = 65).
std::int32_t TVdbIndexFile::EntryCountOffset() const {
  return DefOffset() + (FVersion <= 3 ? kIdxOldDefEntries : kIdxDefEntries);
}

// A B+ tree's page size depends on the entry size alone, while a B-tree's also depends on the
// version and the capacity wanted.
std::int32_t TVdbIndexFile::CalcPageSizeForCapacity(const TVdbKeyDesc& keys, std::int64_t capacity) const {
  if (FVersion >= 6 && keys.VarSize) return TVdbBPlusTree::CalcPageSize(keys.EntrySize());
  return TVdbBTree::CalcPageSize(FVersion, keys.EntrySize(), capacity);
}

// The walk is dropped first because it belongs to the old tree. The order is made before the tree,
// which is handed *FOrder.
void TVdbIndexFile::MakeTree(const TVdbKeyDesc& keys, bool variable) {
  FWalk.reset();
  FOrder = std::make_unique<TVdbIndexOrder>(keys, FName);
  FVariable = variable;
  if (variable) {
    FTree = std::make_unique<TVdbBPlusTree>(FStorage, *FOrder, kIdxTreeOffset, FVersion);
  } else {
    // Old files have no magic or version before the tree header, so their tree starts at offset 0.
    FTree = std::make_unique<TVdbBTree>(FStorage, *FOrder, FVersion <= 3 ? kIdxOldTreeOffset : kIdxTreeOffset,
                                        FVersion);
  }
}

// ---- the definition

std::vector<std::uint8_t> TVdbIndexFile::EncodeDefinition() const {
  std::vector<std::uint8_t> out;
  TWriter w{out};
  if (FVersion >= 4) {
    // Stored as 32 bits; DecodeDefinition turns values above INT32_MAX negative and rejects them.
    w.U32(static_cast<std::uint32_t>(FItemCount));
    w.U8(0);
    w.U8(FDef.IsCalculated ? 1 : 0);
    w.U8(FDef.IsUnique ? 1 : 0);
    if (FDef.IsCalculated) {
      // An expression index stores a part count of 1, and DecodeDefinition insists on it.
      w.U16(1);
      w.U8(FDef.ResultType);
      w.U16(static_cast<std::uint16_t>(FDef.KeySize));
      w.U16(static_cast<std::uint16_t>(FDef.Expression.size()));
      for (char16_t c : FDef.Expression) w.U16(c);
    } else {
      w.U16(static_cast<std::uint16_t>(FDef.Parts.size()));
      for (const auto& p : FDef.Parts) {
        // The direction shares the word with the column number: column 3 descending is written as
        // 0x8003.
        w.U16(static_cast<std::uint16_t>(p.ColumnNo) | (p.Descending ? kIdxDescendingBit : 0));
        w.U16(static_cast<std::uint16_t>(p.KeyLength));
        w.U8(p.ColumnType);
      }
    }
    w.U16(static_cast<std::uint16_t>(FDef.EntrySize));
    return out;
  }
  // The 50-byte binary form of old files.
  if (FDef.IsCalculated) {
    // 0xFFFF in place of a first column number marks an expression index; DecodeDefinition tests
    // the first word for it.
    w.U16(0xFFFF);
    w.U16(static_cast<std::uint16_t>(FDef.KeySize));
    w.U8(FDef.ResultType);
    // At most 44 characters of one byte each; a character at or above 0x100 is stored as '?', so
    // such an expression does not read back the same.
    const std::size_t n = std::min<std::size_t>(FDef.Expression.size(), kIdxOldMaxExprChars);
    w.U8(static_cast<std::uint32_t>(n));
    for (std::size_t i = 0; i < n; ++i) {
      const char16_t c = FDef.Expression[i];
      w.U8(c < 0x100 ? c : u'?');
    }
  } else {
    for (const auto& p : FDef.Parts) {
      w.U16(static_cast<std::uint16_t>(p.ColumnNo) | (p.Descending ? kIdxDescendingBit : 0));
      w.U16(static_cast<std::uint16_t>(p.KeyLength));
      w.U8(p.ColumnType);
    }
    // With fewer than 10 parts, a part with column number 0 ends the list when read, and its fifth
    // byte carries the unique flag. With all 10 parts there is no terminator and the reader stops
    // at 10.
    if (FDef.Parts.size() < static_cast<std::size_t>(kIdxOldMaxParts)) {
      w.U16(0);
      w.U16(0);
      w.U8(FDef.IsUnique ? 0xFF : 0);
    }
  }
  // At most 50 bytes have been written (10 parts of 5 bytes, fewer parts plus a 5-byte terminator,
  // or 6 + 44 expression bytes), so this only pads. That puts the unique byte, the count and the
  // entry size at D+50, D+51 and D+55.
  out.resize(kIdxOldDefVectorSize, 0);
  w.U8(FDef.IsUnique ? 1 : 0);
  // The entry size goes out as 4 bytes, but DecodeDefinition reads only its low 16 bits.
  w.U32(static_cast<std::uint32_t>(FItemCount));
  w.U32(static_cast<std::uint32_t>(FDef.EntrySize));
  return out;
}

TVdbIndexDefinition TVdbIndexFile::DecodeDefinition(const std::vector<std::uint8_t>& page, std::int16_t version,
                                                    bool variable, std::u16string_view name,
                                                    std::int64_t& itemCount) {
  TVdbIndexDefinition def;
  const std::u16string fileName(name);
  // The reader starts at the definition offset of the given form; the error it raises names
  // `name`.
  TReader r{page, static_cast<std::size_t>(DefOffsetFor(version, variable)), fileName};
  auto bad = [&] { RaiseEngineError(errInconsistentIndexDefinition, {fileName}); };
  if (version >= 4) {
    // Read as 32 unsigned bits and made signed, so a count of 2^31 or more becomes negative and
    // fails the final check.
    itemCount = static_cast<std::int32_t>(r.U32());
    // The reserved byte is skipped.
    r.U8();
    def.IsCalculated = r.U8() != 0;
    def.IsUnique = r.U8() != 0;
    const std::uint32_t parts = r.U16();
    if (def.IsCalculated) {
      if (parts != 1) bad();
      def.ResultType = static_cast<std::uint8_t>(r.U8());
      def.KeySize = static_cast<std::int16_t>(r.U16());
      const std::uint32_t n = r.U16();
      // Checks the whole expression against the page before any character is read.
      r.Need(2 * std::size_t{n});
      for (std::uint32_t i = 0; i < n; ++i) def.Expression.push_back(static_cast<char16_t>(r.U16()));
    } else {
      // A column index needs between 1 and 256 parts.
      if (parts < 1 || parts > static_cast<std::uint32_t>(kIdxMaxParts)) bad();
      for (std::uint32_t i = 0; i < parts; ++i) {
        TVdbIndexPartDef p;
        const std::uint32_t col = r.U16();
        p.Descending = (col & kIdxDescendingBit) != 0;
        p.ColumnNo = static_cast<std::int16_t>(col & ~std::uint32_t{kIdxDescendingBit});
        p.KeyLength = static_cast<std::int16_t>(r.U16());
        p.ColumnType = static_cast<std::uint8_t>(r.U8());
        def.Parts.push_back(p);
      }
    }
    def.EntrySize = static_cast<std::int16_t>(r.U16());
  } else {
    // A single bound check covers the 50-byte vector, the unique byte, count and entry size (59
    // bytes), so the fixed-offset reads below need no checks of their own.
    r.Need(kIdxOldDefVectorSize + 4 + 4 + 1);
    const std::size_t base = r.Pos;
    if (vuGetU16(page.data() + base) == 0xFFFF) {
      def.IsCalculated = true;
      def.KeySize = static_cast<std::int16_t>(vuGetU16(page.data() + base + 2));
      def.ResultType = page[base + 4];
      // The length byte is capped at 44, and the 8-bit characters are widened into UTF-16
      // unchanged.
      const std::size_t n = std::min<std::size_t>(page[base + 5], kIdxOldMaxExprChars);
      for (std::size_t i = 0; i < n; ++i) def.Expression.push_back(page[base + 6 + i]);
    } else {
      for (std::int32_t i = 0; i < kIdxOldMaxParts; ++i) {
        const std::uint8_t* e = page.data() + base + static_cast<std::size_t>(i) * kIdxDefPartSize;
        const std::uint32_t col = vuGetU16(e);
        // A column number of 0, whatever the descending bit, ends the list; at most 10 parts are
        // read.
        if ((col & ~std::uint32_t{kIdxDescendingBit}) == 0) break;
        TVdbIndexPartDef p;
        p.Descending = (col & kIdxDescendingBit) != 0;
        p.ColumnNo = static_cast<std::int16_t>(col & ~std::uint32_t{kIdxDescendingBit});
        p.KeyLength = static_cast<std::int16_t>(vuGetU16(e + 2));
        p.ColumnType = e[4];
        def.Parts.push_back(p);
      }
      if (def.Parts.empty()) bad();
    }
    def.IsUnique = page[base + kIdxOldDefUnique] != 0;
    itemCount = static_cast<std::int32_t>(vuGetU32(page.data() + base + kIdxOldDefEntries));
    def.EntrySize = static_cast<std::int16_t>(vuGetU16(page.data() + base + kIdxOldDefEntrySize));
  }
  // An entry holds a record number plus key bytes, so an entry size no bigger than the record
  // number alone, or a negative count, means the definition is unreadable.
  if (itemCount < 0 || def.EntrySize <= kVdbRecNoSize) bad();
  return def;
}

TVdbIndexDefinition TVdbIndexFile::ReadStoredDefinition(const std::vector<std::uint8_t>& page,
                                                        std::u16string_view name, std::int64_t& itemCount) {
  // The page must reach past the 16-bit version at offset 4.
  if (page.size() < static_cast<std::size_t>(kIdxVersionOffset) + 2)
    RaiseEngineError(errInconsistentIndexDefinition, {std::u16string(name)});
  const std::uint32_t magic = vuGetU32(page.data() + kIdxMagicOffset);
  // Any other magic value is read as an old file of version 3, whose definition sits at the old
  // offset. A modern magic must carry at least version 4.
  const bool modern = magic == kIdxMagicClassic || magic == kIdxMagicVariable;
  const auto version = modern ? static_cast<std::int16_t>(vuGetU16(page.data() + kIdxVersionOffset)) : std::int16_t{3};
  if (modern && version < 4) RaiseEngineError(errInconsistentIndexDefinition, {std::u16string(name)});
  return DecodeDefinition(page, version, magic == kIdxMagicVariable, name, itemCount);
}

// Compares the entry size, then either the single key part's length against the stored key size
// (expression index) or the count, length, direction and column type of each part in order. Column
// numbers are not compared.
void TVdbIndexFile::CheckKeysMatch(const TVdbKeyDesc& keys) const {
  bool ok = FDef.EntrySize == keys.EntrySize();
  if (FDef.IsCalculated) {
    ok = ok && keys.Parts.size() == 1 && keys.Parts[0].KeyLength == FDef.KeySize;
  } else {
    ok = ok && keys.Parts.size() == FDef.Parts.size();
    for (std::size_t i = 0; ok && i < keys.Parts.size(); ++i) {
      const auto& k = keys.Parts[i];
      const auto& d = FDef.Parts[i];
      ok = k.KeyLength == d.KeyLength && k.Descending == d.Descending &&
           k.Type->ColumnType() == static_cast<TVdbColumnType>(d.ColumnType);
    }
  }
  if (!ok) RaiseEngineError(errInconsistentIndexDefinition, {FName});
}

void TVdbIndexFile::WriteItemCount() {
  std::uint8_t b[4];
  vuPutU32(b, static_cast<std::uint32_t>(FItemCount));
  // Through the tree's own page site, which stays on page 0 between its header writes.
  FTree->WritePageZeroBytes(EntryCountOffset(), b, 4);
}

// ---- creating and opening

void TVdbIndexFile::NewStorage(const TVdbKeyDesc& keys, const TVdbIndexDefinition& def,
                               std::int64_t capacity, std::int32_t pageSize) {
  // Old files hold at most 10 parts and newer ones 256; this is checked before any state changes.
  const std::size_t maxParts = FVersion < 4 ? kIdxOldMaxParts : kIdxMaxParts;
  if (keys.Parts.size() > maxParts || def.Parts.size() > maxParts) RaiseEngineError(errTooManyIndexLevels);
  FLost = false;
  FDef = def;
  // The stored entry size comes from `keys`, whatever `def` says.
  FDef.EntrySize = keys.EntrySize();
  FItemCount = 0;
  // B+ trees exist only from level 6 on, and only for keys of variable size.
  const bool variable = FVersion >= 6 && keys.VarSize;
  if (pageSize == 0) pageSize = CalcPageSizeForCapacity(keys, capacity);
  try {
    MakeTree(keys, variable);
    CheckKeysMatch(keys);
    const std::vector<std::uint8_t> defBytes = EncodeDefinition();
    // The definition must fit on page 0 after its offset; the engine error raised here ends in the
    // catch below as errIndexInsert.
    if (DefOffset() + static_cast<std::int64_t>(defBytes.size()) > pageSize) {
      RaiseEngineError(errIndexInsert, {FName});
    }
    // The page size must be set before the storage is made. Page 0 starts zeroed, and only level 4
    // and up get the magic and version, because old files begin with the tree header.
    Guard(FStorage.Name(), [&] {
      FStorage.SetPageSize(pageSize);
      FStorage.NewStorage(false);
      auto site = FStorage.CreatePageSite();
      site->InitPage(0);
      if (FVersion >= 4) {
        std::uint8_t head[6];
        vuPutU32(head + kIdxMagicOffset, variable ? kIdxMagicVariable : kIdxMagicClassic);
        vuPutU16(head + kIdxVersionOffset, static_cast<std::uint16_t>(FVersion));
        site->Write(0, head, 6);
      }
      site->Write(DefOffset(), defBytes.data(), static_cast<std::int32_t>(defBytes.size()));
    });
    // The tree writes its header and first page after the definition is on page 0, and everything
    // is flushed once at the end.
    FTree->New(pageSize, FDef.EntrySize);
    Guard(FStorage.Name(), [&] { FStorage.Flush(); });
  } catch (const EVdbEngine& e) {
    FWalk.reset();
    FTree.reset();
    FOrder.reset();
    if (e.Code() == errInvalidIndexSpec) throw;
    if (FStorage.IsOpen()) {
      try {
        FStorage.Close();
      } catch (const EVdbPageManager&) {
        // The failure to create is what the caller hears about; the close is secondary.
      }
    }
    RaiseEngineError(errIndexInsert, {FName});
  }
  // Runs only once the file exists and is open, so a failure writing the side file raises with the
  // index still open.
  RecordCollatorVersions();
}

// Page 0 is first read at whatever page size the storage has (OpenStorage sets the first-read
// size). The tree header gives the real page size, and the page is read again if that differs.
void TVdbIndexFile::ReadHeader() {
  // A page of the thread's own, kept between openings: resizing it zeroes no more than what
  // it grows by, and the read fills it whole anyway. Nothing called from here reads a header.
  thread_local std::vector<std::uint8_t> page;
  page.resize(static_cast<std::size_t>(FStorage.GetPageSize()));
  Guard(FStorage.Name(), [&] { FStorage.ReadPage(0, page.data()); });
  auto bad = [&] { RaiseEngineError(errInconsistentIndexDefinition, {FName}); };
  const std::uint32_t magic = vuGetU32(page.data() + kIdxMagicOffset);
  std::int32_t treePageSize;
  if (magic == kIdxMagicClassic || magic == kIdxMagicVariable) {
    FVersion = static_cast<std::int16_t>(vuGetU16(page.data() + kIdxVersionOffset));
    FVariable = magic == kIdxMagicVariable;
    // Accepts levels 4 to 6 only, and the variable magic only with level 6.
    if (FVersion < 4 || FVersion > 6 || (FVariable && FVersion != 6)) bad();
    treePageSize = static_cast<std::int32_t>(
        vuGetU32(page.data() + kIdxTreeOffset + (FVariable ? kBpHdrPageSize : kBtHdrPageSize)));
  } else {
    // An unknown magic means an old file: a level of 4 or above from the constructor drops to 3,
    // while a lower one stays.
    if (FVersion >= 4) FVersion = 3;
    FVariable = false;
    // The old tree header stores the page size in 16 bits.
    treePageSize = vuGetU16(page.data() + kIdxOldTreeOffset + kBtOldHdrPageSize);
  }
  // The page size is checked against the B-tree bounds before the storage is set to it.
  if (treePageSize < kBtMinPageSize || treePageSize > kBtMaxPageSize) bad();
  if (treePageSize != FStorage.GetPageSize()) {
    Guard(FStorage.Name(), [&] { FStorage.SetPageSize(treePageSize); });
    page.resize(static_cast<std::size_t>(treePageSize));
    Guard(FStorage.Name(), [&] { FStorage.ReadPage(0, page.data()); });
  }
  FDef = DecodeDefinition(page, FVersion, FVariable, FName, FItemCount);
}

// Opens at the first-read page size. A missing or denied file raises errFileNotFoundOrDenied
// naming the storage, and any other page-manager failure raises errInconsistentIndexDefinition;
// each case marks the index lost.
void TVdbIndexFile::OpenStorage(bool readOnly, bool exclusive) {
  FLost = false;
  try {
    FStorage.SetPageSize(kIdxFirstReadPageSize);
    FStorage.Open(readOnly, exclusive);
  } catch (const EVdbPMStorageNotFound&) {
    FLost = true;
    RaiseEngineError(errFileNotFoundOrDenied, {FStorage.Name()});
  } catch (const EVdbPMStorageAccessDenied&) {
    FLost = true;
    RaiseEngineError(errFileNotFoundOrDenied, {FStorage.Name()});
  } catch (const EVdbPageManager&) {
    FLost = true;
    RaiseEngineError(errInconsistentIndexDefinition, {FName});
  }
}

void TVdbIndexFile::Open(const TVdbKeyDesc& keys, bool readOnly, bool exclusive) {
  // Unlike BeginOpen, a failure here leaves the index marked lost.
  OpenStorage(readOnly, exclusive);
  CompleteOpen(keys);
}

TVdbIndexDefinition TVdbIndexFile::BeginOpen(std::u16string_view name, bool readOnly, bool exclusive) {
  // A failure here is no verdict on the index (the caller tries the other way): it is not
  // marked lost.
  const bool wasLost = FLost;
  try {
    OpenStorage(readOnly, exclusive);
  } catch (...) {
    FLost = wasLost;
    throw;
  }
  try {
    // Page 0 is read at the first-read size only; a stored definition that runs past it fails the
    // reader's bound check.
    std::vector<std::uint8_t> page(static_cast<std::size_t>(kIdxFirstReadPageSize));
    Guard(FStorage.Name(), [&] { FStorage.ReadPage(0, page.data()); });
    std::int64_t itemCount = 0;
    // The stored count is discarded here; CompleteOpen reads it again with the header.
    return ReadStoredDefinition(page, name, itemCount);
  } catch (...) {
    AbandonOpen();
    FLost = wasLost;
    throw;
  }
}

// Drops the tree objects and closes the storage, swallowing any failure so that it can run inside
// catch blocks.
void TVdbIndexFile::AbandonOpen() noexcept {
  FWalk.reset();
  FTree.reset();
  FOrder.reset();
  try {
    FStorage.Close();
  } catch (...) {
    // Whoever abandons the opening reports its own reason.
  }
}

// The header must be read before the tree is made, since it decides the version and tree kind. The
// keys are checked only after the tree has opened its own header.
void TVdbIndexFile::CompleteOpen(const TVdbKeyDesc& keys) {
  try {
    ReadHeader();
    MakeTree(keys, FVariable);
    FTree->Open();
    CheckKeysMatch(keys);
    // The cast holds because MakeTree made a B+ tree whenever FVariable is set.
    if (FVariable) static_cast<TVdbBPlusTree&>(*FTree).SetMaxEntrySize(FDef.EntrySize);
  } catch (const EVdbEngine&) {
    FWalk.reset();
    FTree.reset();
    FOrder.reset();
    FLost = true;
    try {
      FStorage.Close();
    } catch (const EVdbPageManager&) {
      // The unreadable header is what the caller hears about; the close is secondary.
    }
    RaiseEngineError(errInconsistentIndexDefinition, {FName});
  }
}

// The tree objects go first, so the object counts as closed even when closing the storage raises.
void TVdbIndexFile::Close() {
  FWalk.reset();
  FTree.reset();
  FOrder.reset();
  Guard(FStorage.Name(), [&] { FStorage.Close(); });
}

void TVdbIndexFile::Flush() {
  RequireOpen();
  Guard(FStorage.Name(), [&] { FStorage.Flush(); });
}

// After the storage drops its changes, the definition and count are decoded again from page 0 at
// the current page size, and the tree rereads its header.
void TVdbIndexFile::Undo() {
  RequireOpen();
  Guard(FStorage.Name(), [&] { FStorage.Undo(); });
  std::vector<std::uint8_t> page(static_cast<std::size_t>(FStorage.GetPageSize()));
  Guard(FStorage.Name(), [&] { FStorage.ReadPage(0, page.data()); });
  FDef = DecodeDefinition(page, FVersion, FVariable, FName, FItemCount);
  FTree->Open();
}

// Same as Undo, except the storage invalidates its cached pages instead of undoing, so page 0 and
// the tree header show what was last flushed.
void TVdbIndexFile::Update() {
  RequireOpen();
  Guard(FStorage.Name(), [&] { FStorage.Invalidate(); });
  std::vector<std::uint8_t> page(static_cast<std::size_t>(FStorage.GetPageSize()));
  Guard(FStorage.Name(), [&] { FStorage.ReadPage(0, page.data()); });
  FDef = DecodeDefinition(page, FVersion, FVariable, FName, FItemCount);
  FTree->Open();
}

// Writes the whole definition again in place, and with it the current entry count; in old files
// the unique flag lands both in the terminator part and at D+50.
void TVdbIndexFile::SetUnique(bool value) {
  RequireOpen();
  FDef.IsUnique = value;
  const std::vector<std::uint8_t> bytes = EncodeDefinition();
  Guard(FStorage.Name(), [&] {
    auto site = FStorage.CreatePageSite();
    site->LoadPage(0);
    site->Write(DefOffset(), bytes.data(), static_cast<std::int32_t>(bytes.size()));
  });
}

// A primary index must be unique. The flag is written only when the file is open and not yet
// unique, and clearing primary leaves the unique flag alone.
void TVdbIndexFile::SetPrimary(bool value) {
  FIsPrimary = value;
  if (value && IsOpen() && !FDef.IsUnique) SetUnique(true);
}

// ---- entries

TVdbBytes TVdbIndexFile::Trimmed(TVdbBytes item) const {
  // A variable entry is as long as the order measures it. A fixed entry is exactly EntrySize
  // bytes, and a shorter item raises errIndexRead.
  if (FVariable) return item.first(FOrder->UsedEntrySize(item));
  const auto size = static_cast<std::size_t>(FDef.EntrySize);
  if (item.size() < size) RaiseEngineError(errIndexRead, {FName});
  return item.first(size);
}

// From level 4 the count follows the tree header directly, so it is handed to the tree as a header
// tail and goes out with the header write. Old files fail this test and get their count from
// WriteItemCount when the change succeeds.
template <class F>
bool TVdbIndexFile::Counted(std::int64_t after, F&& change) {
  // Where the entry count follows the tree header, it goes out with the header the change
  // writes anyway: page 0 is written once.
  if (EntryCountOffset() == FTree->GetOffset() + FTree->GetHeaderSize()) {
    std::uint8_t b[4];
    vuPutU32(b, static_cast<std::uint32_t>(after));
    FTree->SetHeaderTail(b, 4);
  }
  bool done;
  try {
    done = change();
  } catch (...) {
    // Taking the tail back on failure stops a later header write from storing a count that never
    // took effect.
    FTree->TakeHeaderTail();
    throw;
  }
  const bool written = FTree->TakeHeaderTail();
  if (done) FItemCount = after;
  // A change writes its header last, and only when it changed the tree; should the count have
  // gone out all the same, the one standing is written back.
  if (done != written) WriteItemCount();
  return done;
}

std::int16_t TVdbIndexFile::Add_Index(TVdbBytes item) {
  RequireOpen();
  const TVdbBytes entry = Trimmed(item);
  if (GetMustBeUnique()) {
    std::vector<std::uint8_t>& probe = FProbe;
    std::vector<std::uint8_t>& found = FFound;
    probe.assign(entry.begin(), entry.end());
    // The probe carries the smallest record number, so it sorts no later than any entry with the
    // same key; the entry found is then compared by key through CompareKeys.
    VdbSetEntryRecNo(probe, INT32_MIN);
    if (FTree->Find(probe, found) && FOrder->CompareKeys(found, entry) == 0) {
      RaiseEngineError(errNotUnique, {FName});
    }
  }
  // An insert that changes nothing raises errIndexInsert, and the count stays as it was.
  if (!Counted(FItemCount + 1, [&] { return FTree->Insert(entry); })) RaiseEngineError(errIndexInsert, {FName});
  return 0;
}

std::int16_t TVdbIndexFile::Loesche_Index(TVdbBytes item) {
  RequireOpen();
  const TVdbBytes entry = Trimmed(item);
  // A failed delete returns 1 and leaves the count untouched.
  return Counted(FItemCount - 1, [&] { return FTree->Delete(entry); }) ? 0 : 1;
}

bool TVdbIndexFile::ReplaceInPlace(TVdbBytes from, TVdbBytes to) {
  RequireOpen();
  return FTree->ReplaceInPlace(Trimmed(from), Trimmed(to));
}

bool TVdbIndexFile::Renumber(TVdbBytes from, TVdbBytes to) {
  RequireOpen();
  return FTree->Renumber(Trimmed(from), Trimmed(to));
}

TVdbTreeIterator& TVdbIndexFile::Walk() {
  // Made on first use from the current tree; MakeTree, Close and the failure paths drop it.
  if (!FWalk) FWalk = FTree->NewIterator();
  return *FWalk;
}

// The searches and steps go through the kept walk: a step from the entry the walk stands on
// (the usual case of a cursor reading in index order) needs no descent from the root.
std::int16_t TVdbIndexFile::Suche_Index(std::vector<std::uint8_t>& key) {
  RequireOpen();
  TVdbTreeIterator& walk = Walk();
  if (!walk.SeekLower(Trimmed(key))) return 1;
  // The entry found replaces `key`, so `key` also takes the entry's length.
  key.assign(walk.Entry().begin(), walk.Entry().end());
  return 0;
}

std::int16_t TVdbIndexFile::Erster_Index(std::vector<std::uint8_t>& key) {
  RequireOpen();
  TVdbTreeIterator& walk = Walk();
  if (!walk.First()) return 1;
  key.assign(walk.Entry().begin(), walk.Entry().end());
  return 0;
}

std::int16_t TVdbIndexFile::Letzter_Index(std::vector<std::uint8_t>& key) {
  RequireOpen();
  TVdbTreeIterator& walk = Walk();
  if (!walk.Last()) return 1;
  key.assign(walk.Entry().begin(), walk.Entry().end());
  return 0;
}

std::int16_t TVdbIndexFile::Naechster_Index(std::vector<std::uint8_t>& key) {
  RequireOpen();
  const TVdbBytes trimmed = Trimmed(key);
  const std::vector<std::uint8_t> from(trimmed.begin(), trimmed.end());
  TVdbTreeIterator& walk = Walk();
  // If the walk already stands on this entry, it steps along its path; otherwise it searches from
  // the root for the first entry above `from`.
  if (walk.StandsOn(from)) {
    // A step along the kept path always moves on to another slot: the walk ends.
    if (!walk.Next()) return 1;
  } else {
    if (!walk.SeekUpper(from)) return 1;
    // A search that does not move forward comes from pages out of order: a walk would never end.
    if (FOrder->Compare(walk.Entry(), from) <= 0) RaiseEngineError(errIndexCorrupt, {FStorage.Name()});
  }
  key.assign(walk.Entry().begin(), walk.Entry().end());
  return 0;
}

std::int16_t TVdbIndexFile::Vorheriger_Index(std::vector<std::uint8_t>& key) {
  RequireOpen();
  const TVdbBytes trimmed = Trimmed(key);
  const std::vector<std::uint8_t> from(trimmed.begin(), trimmed.end());
  TVdbTreeIterator& walk = Walk();
  if (walk.StandsOn(from)) {
    if (!walk.Prev()) return 1;
  } else {
    if (!walk.SeekBefore(from)) return 1;
    // Mirrors Naechster_Index: the entry found must come strictly before `from`.
    if (FOrder->Compare(walk.Entry(), from) >= 0) RaiseEngineError(errIndexCorrupt, {FStorage.Name()});
  }
  key.assign(walk.Entry().begin(), walk.Entry().end());
  return 0;
}

std::int16_t TVdbIndexFile::Clear_Index() {
  RequireOpen();
  FTree->Clear();
  FItemCount = 0;
  // Clearing the tree does not go through Counted, so the zero count is written separately.
  WriteItemCount();
  return 0;
}

std::int64_t TVdbIndexFile::CalcItemSequenceNo(TVdbBytes key) {
  RequireOpen();
  return FTree->CalcItemSequenceNo(Trimmed(key));
}

void TVdbIndexFile::BulkInsert(std::int64_t count, const TVdbProgressFunc& progress,
                               const std::function<bool(std::vector<std::uint8_t>&)>& getItem) {
  RequireOpen();
  if (progress) progress(0, count);
  // Decided once, before anything is pulled: only an empty tree is built bottom-up.
  const bool bottomUp = FTree->GetItemCount() == 0;
  TVdbEntrySorter sorter(*FOrder);
  std::vector<std::uint8_t> item;
  std::int64_t done = 0;
  while (getItem(item)) {
    if (bottomUp) {
      // Bottom-up only collects the entries; one by one, Add_Index checks uniqueness and keeps the
      // count for each entry.
      sorter.Add(Trimmed(item));
    } else {
      Add_Index(item);
    }
    // Progress is reported at 1000, 2000 and so on, and only when a callback is given.
    if (++done % 1000 == 0 && progress) progress(done, count);
  }
  if (bottomUp) {
    sorter.Sort(FName);
    // After sorting, entries with equal keys sit next to each other, so one pass over adjacent
    // pairs finds any duplicate.
    if (GetMustBeUnique()) {
      for (std::size_t i = 1; i < sorter.Count(); ++i) {
        if (FOrder->CompareKeys(sorter.Entry(i - 1), sorter.Entry(i)) == 0) {
          RaiseEngineError(errNotUnique, {FName});
        }
      }
    }
    FTree->BuildFromSorted(sorter, {});
    // The count comes from the entries actually pulled; `count` serves only the progress reports.
    FItemCount = static_cast<std::int64_t>(sorter.Count());
    WriteItemCount();
  }
  if (progress) progress(count, count);
}

// ---- integrity check

std::vector<TVdbIndexProblem> TVdbIndexFile::Check(std::int64_t recordCount) {
  // Compares the count with the record count, collects the tree's own findings, then walks every
  // entry. Walking more entries than there are records is reported as a loop, which also ends the
  // walk. Only the first entry out of order is reported, fewer entries than records gives a
  // warning, and an engine error during the walk gives a single corruption error.
  std::vector<TVdbIndexProblem> problems;
  if (!IsOpen()) {
    problems.push_back({1, u"Index cannot be found"});
    return problems;
  }
  const TVdbTreeCheckResult tree = FTree->Check();
  if (FItemCount != recordCount) problems.push_back({2, u"Index has wrong number of items"});
  if (tree.Unordered > 0) problems.push_back({2, u"Index has unordered sequence"});
  for (const auto& text : tree.Problems) problems.push_back({2, text});
  try {
    std::vector<std::uint8_t> current, previous;
    std::int64_t walked = 0;
    bool sorted = true;
    for (bool more = FTree->FindFirst(current); more; more = FTree->FindNext(previous, current)) {
      if (++walked > recordCount) {
        problems.push_back({2, u"Index contains loop"});
        break;
      }
      if (walked > 1 && sorted && FOrder->Compare(current, previous) < 0) {
        problems.push_back({2, u"Index is not correctly sorted"});
        sorted = false;
      }
      previous = current;
    }
    if (walked < recordCount) problems.push_back({1, u"Index does not include all table records"});
  } catch (const EVdbEngine&) {
    problems.push_back({2, u"Index ist corrupt"});
  }
  return problems;
}

// ---- collator versions

std::vector<std::pair<std::u16string, std::string>> TVdbIndexFile::CurrentCollatorVersions() const {
  // Collects only string parts with a named collation, in key-part order, dropping exact repeats
  // of a name and version pair. It is empty while no order exists.
  std::vector<std::pair<std::u16string, std::string>> result;
  if (!FOrder) return result;
  for (const auto& part : FOrder->Desc().Parts) {
    const TVdbStringType* s = AsString(part.Type);
    if (s == nullptr || s->Collation().IsBuiltIn()) continue;
    std::pair<std::u16string, std::string> entry{s->Collation().Name(), s->Collation().CollatorVersion()};
    if (std::find(result.begin(), result.end(), entry) == result.end()) result.push_back(std::move(entry));
  }
  return result;
}

void TVdbIndexFile::RecordCollatorVersions() const {
  const auto versions = CurrentCollatorVersions();
  const std::u16string name = CollatorVersionFileName();
  // With no named collation, any earlier side file is deleted so that it cannot be compared later.
  if (versions.empty()) {
    if (FFileSystem.FileExists(name) && !FFileSystem.DeleteFile(name)) {
      RaiseEngineError(errFileWrite, {name});
    }
    return;
  }
  std::string text;
  // Each line is name=version; a collation "x" at version "1" gives "x=1\n".
  for (const auto& [collation, version] : versions) text += VdbUtf16ToUtf8(collation) + "=" + version + "\n";
  const TvuFileHandle h = FFileSystem.CreateFile(name);
  if (!TvuFileSystem::IsValidHandle(h)) RaiseEngineError(errFileWrite, {name});
  const auto size = static_cast<std::int64_t>(text.size());
  const bool written = FFileSystem.FileWrite(h, 0, text.data(), size) == size;
  // The file is closed even after a short write, and both results are checked.
  const bool closed = FFileSystem.CloseFile(h);
  if (!written || !closed) RaiseEngineError(errFileWrite, {name});
}

bool TVdbIndexFile::CollatorVersionsChanged() const {
  const auto versions = CurrentCollatorVersions();
  // No named collation means nothing can have changed. A side file that is missing or unreadable
  // (at most 4096 bytes are read) counts as changed.
  if (versions.empty()) return false;
  std::string text;
  if (!FFileSystem.ReadSmallFile(CollatorVersionFileName(), 4096, text)) return true;
  std::string expected;
  for (const auto& [collation, version] : versions) expected += VdbUtf16ToUtf8(collation) + "=" + version + "\n";
  // The text is built exactly as RecordCollatorVersions builds it, so any difference in version,
  // name or part order counts as a change.
  return text != expected;
}

}  // namespace vdb
