// The data file interface and the header parts shared by its implementations.
//
// Index-name area of levels 5 and 6 (stored on disk: never renumber):
//   offset 0         2 bytes   name count (signed, 0..50)
//   2 + 90 × i       2 bytes   character count of name i (0..44)
//   4 + 90 × i      88 bytes   UTF-16LE characters, zero-padded
// Old levels: 1 length byte + 44 (level 1: 12) 8-bit characters per slot.
//
// Definition block of levels 5 and 6 (enciphered as a whole; Str16 = u16 count + UTF-16LE):
//   Str16 check string (40 random 'a'..'z', [7] = 't', [24] = 'd', [37] = 'b')
//   Str16 stored password, padded with zero characters to 40 (82 bytes; scrambled)
//   Str16 collation name; i32 capacity; i32 0; i16 record size; i16 0
//   Str16 record-id index specification [+ u8 unique-id information when not empty]
//   level 6: i16 type count, per type Str16 name, i16 code, i16 super-type code
//   i16 column count; per column: u8 type code, Str16 name, i32 options, i16 size,
//     Str16 computation, then by type: 1, 18: Str16 collation + i16 max length; 3: u8 scale;
//     7, 19: Str16 collation; 8: Str16 item names joined by LF; 10, 12: Str16 linked table;
//     13: u8 precision
//   i16 key count; per key u8 primary, Str16 name, Str16 columns
//   i16 check count; per check Str16 name, Str16 condition, Str16 reserved
//   i16 foreign-key count; per key Str16 name, Str16 columns, Str16 parent table,
//     Str16 parent columns, u8 update action, u8 delete action
//   zero bytes to the block's length
#include "storage/VdbDataFile.h"

#include <algorithm>
#include <memory>
#include <random>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "storage/VdbBPlusDataFile.h"
#include "storage/VdbHeapDataFile.h"
#include "base/vuLittleEndian.h"
#include "types/vuCodePage.h"

namespace vdb {

namespace {

// Index-name area of levels 5 and 6 (stored on disk: never renumber).
constexpr std::int64_t kNamesCountSize = 2;
// Slot i begins at 2 + 90 × i: 2 bytes of length, then 88 bytes holding at most 44 UTF-16
// characters. For example, slot 3 starts at byte 272 and its characters start at byte 274.
constexpr std::int64_t kNameSlotSize = 90;

// Old levels: 1 length byte + 44 characters per slot, at level 1 + 12.
std::int64_t OldNameSlotSize(int level) noexcept { return level == 1 ? 13 : 45; }

// Check string (stored on disk: never renumber).
constexpr std::size_t kCheckLength = 40;
constexpr std::size_t kCheckPos1 = 7, kCheckPos2 = 24, kCheckPos3 = 37;
constexpr char16_t kCheckChar1 = u't', kCheckChar2 = u'd', kCheckChar3 = u'b';
// The password field is always padded to this many characters, so it takes 2 + 2 × 40 = 82 bytes.
// This fixed size lets ParseDefinitionBlock skip the field whatever count it holds.
constexpr std::size_t kStoredPasswordChars = 40;
// Smallest column entry of a definition block: type, empty name, options, size, empty text.
constexpr std::size_t kMinColumnEntry = 1 + 2 + 4 + 2 + 2;

// Level-5 passwords pass through 8-bit characters; byte values map one to one to the first
// 256 code points, so the scramble stays reversible for every character.
std::string ToBytes(std::u16string_view s) {
  // A code point up to 0xFF becomes the byte of the same value, and any higher one becomes '?'.
  std::string out;
  for (char16_t c : s) out.push_back(static_cast<char>(c <= 0xFF ? c : u'?'));
  return out;
}
std::u16string FromBytes(std::string_view s) {
  std::u16string out;
  // Going through unsigned char maps bytes 0x80..0xFF to U+0080..U+00FF rather than to
  // sign-extended values.
  for (char c : s) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

// BuildDefinitionBlock stores this result, and ParseDefinitionBlock scrambles the stored text
// again and compares it with the plain password. A file therefore reads back only if scrambling
// twice gives the input back at the same level. Level 6 and up works on 16-bit characters; lower
// levels round-trip through bytes.
std::u16string ScrambleForLevel(std::u16string_view password, int level) {
  return level >= 6 ? VdbScramblePassword(password) : FromBytes(VdbScramblePassword8(ToBytes(password)));
}

std::u16string CheckString() {
  // One generator per thread, seeded once from random_device, so threads never share generator
  // state.
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> letter(0, 25);
  std::u16string s(kCheckLength, u'a');
  // Every character gets a random letter first. The three fixed positions are then overwritten;
  // the parser checks only those positions and the length of 40.
  for (auto& c : s) c = static_cast<char16_t>(u'a' + letter(random));
  s[kCheckPos1] = kCheckChar1;
  s[kCheckPos2] = kCheckChar2;
  s[kCheckPos3] = kCheckChar3;
  return s;
}

}  // namespace

// ---- Byte reader and writer

void TVdbByteReader::Fail() const { RaiseEngineError(FCode, {}); }

// The bounds check comes before subspan, so an overrun raises the reader's own code rather than
// reading past the block. The main definition reader uses errUnknownTableVersion, and the
// credential reader uses errInvalidCredentials.
std::span<const std::uint8_t> TVdbByteReader::Bytes(std::size_t count) {
  if (count > Remaining()) Fail();
  auto out = FBytes.subspan(FPos, count);
  FPos += count;
  return out;
}
std::uint8_t TVdbByteReader::U8() { return Bytes(1)[0]; }
// The unsigned little-endian value is reinterpreted as signed, so the bytes FF FF give -1. Callers
// rely on this to reject negative counts.
std::int16_t TVdbByteReader::I16() { return static_cast<std::int16_t>(vuGetU16(Bytes(2).data())); }
std::uint16_t TVdbByteReader::U16() { return vuGetU16(Bytes(2).data()); }
std::int32_t TVdbByteReader::I32() { return static_cast<std::int32_t>(vuGetU32(Bytes(4).data())); }

// The count is unsigned, so it is at most 65535. Bytes checks that count × 2 bytes remain before
// the string is allocated.
std::u16string TVdbByteReader::Str16() {
  const std::size_t count = U16();
  const auto b = Bytes(count * 2);
  std::u16string s(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<char16_t>(vuGetU16(b.data() + 2 * i));
  return s;
}

// Unlike Str16, the count here is in bytes, and each byte becomes one char.
std::string TVdbByteReader::Str16A() {
  const std::size_t count = U16();
  const auto b = Bytes(count);
  return std::string(b.begin(), b.end());
}

// The read always consumes 1 + capacity bytes, whatever the length byte says. The length is
// clamped to the capacity: with capacity 12 and a length byte of 200, 12 characters come back.
std::string TVdbByteReader::ShortString(std::size_t capacity) {
  const auto b = Bytes(1 + capacity);
  const std::size_t length = std::min<std::size_t>(b[0], capacity);
  return std::string(b.begin() + 1, b.begin() + 1 + static_cast<std::ptrdiff_t>(length));
}

// This runs before a loop that builds `count` items, each at least `itemSize` bytes long. An
// impossible count therefore fails at once rather than partway through. For example, 100 keys need
// at least 500 bytes. A negative count read through I16 also fails.
void TVdbByteReader::CheckCount(std::int64_t count, std::size_t itemSize) const {
  if (count < 0 || static_cast<std::uint64_t>(count) * itemSize > Remaining()) Fail();
}

// The value is appended as two little-endian bytes; Str16 and Fixed build on this.
void TVdbByteWriter::I16(std::int16_t v) {
  std::uint8_t b[2];
  vuPutU16(b, static_cast<std::uint16_t>(v));
  FBytes.insert(FBytes.end(), b, b + 2);
}
void TVdbByteWriter::I32(std::int32_t v) {
  std::uint8_t b[4];
  vuPutU32(b, static_cast<std::uint32_t>(v));
  FBytes.insert(FBytes.end(), b, b + 4);
}
// The count goes first, then two bytes per character. This is the same layout
// TVdbByteReader::Str16 reads.
void TVdbByteWriter::Str16(std::u16string_view s) {
  I16(static_cast<std::int16_t>(s.size()));
  for (char16_t c : s) I16(static_cast<std::int16_t>(c));
}
// The count records the real length and zero characters follow. When s has at most `chars`
// characters, the field takes 2 + 2 × chars bytes, while a reader's Str16 returns only the real
// characters.
void TVdbByteWriter::Fixed(std::u16string_view s, std::size_t chars) {
  Str16(s);
  for (std::size_t i = s.size(); i < chars; ++i) I16(0);
}

// ---- TVdbDataFile

TVdbDataFile::TVdbDataFile(TVdbPageManager& pageManager, TvuFileSystem& fs, std::u16string fileName,
                           std::int32_t clientHdl)
    : FFileSystem(fs), FFileName(fileName), FStorage(pageManager, fs, std::move(fileName), clientHdl) {}

TVdbDataFile::~TVdbDataFile() = default;

// The directory part is stripped, then at most one of the two extensions, compared with
// VdbSameName. "C:\db\orders.dat" gives "orders", and "a.dat.vdbt" gives "a.dat" because of the
// break. A name that is only ".dat" is kept, since the name must be longer than the extension.
std::u16string TVdbDataFile::TableName() const {
  std::u16string name = FFileName;
  if (const auto slash = name.find_last_of(u"/\\"); slash != std::u16string::npos) name.erase(0, slash + 1);
  for (std::u16string_view ext : {std::u16string_view(u".vdbt"), std::u16string_view(u".dat")}) {
    if (name.size() > ext.size() && VdbSameName(std::u16string_view(name).substr(name.size() - ext.size()), ext)) {
      name.resize(name.size() - ext.size());
      break;
    }
  }
  return name;
}

// Damage is reported with the same code the main definition reader raises on overruns.
void TVdbDataFile::Corrupt() const { RaiseEngineError(errUnknownTableVersion, {}); }

void TVdbDataFile::Close() { FStorage.Close(); }

void TVdbDataFile::Flush() { FStorage.Flush(); }

// Both re-read what the cache dropped, so a failing file is reported as a read error.
void TVdbDataFile::Undo() {
  // Undo on a closed file does nothing. Pages are unloaded before the client undoes, so later
  // accesses load pages afresh.
  if (!IsOpen()) return;
  FStorage.Guarded(errFileRead, [&] {
    FStorage.UnloadPages();
    FStorage.Client().Undo();
  });
}

void TVdbDataFile::Invalidate() {
  if (!IsOpen()) return;
  FStorage.Guarded(errFileRead, [&] {
    FStorage.UnloadPages();
    FStorage.Client().Invalidate();
  });
}

// A closed file is reported as a write error naming the file; a read-only one as missing write
// access.
void TVdbDataFile::CheckWritable() const {
  if (!IsOpen()) RaiseEngineError(errFileWrite, {FFileName});
  if (FStorage.ReadOnly()) RaiseEngineError(errNoWriteAccess, {});
}

// This is the readable size. For example, 10 pages of 4096 bytes give 40960.
std::int64_t TVdbDataFile::StorageBytes() const {
  return FStorage.Client().GetPageCount() * FStorage.Client().GetPageSize();
}

// The whole range is checked before any page is touched, so a range error never leaves a partial
// copy in dest.
void TVdbDataFile::ReadBytes(std::int64_t pos, void* dest, std::int64_t count) {
  if (!IsOpen() || pos < 0 || count < 0 || pos + count > StorageBytes()) {
    RaiseEngineError(errFileRead, {FFileName});
  }
  auto* out = static_cast<std::uint8_t*>(dest);
  TVdbStoragePageSite& page = FStorage.Page();
  const std::int64_t pageSize = FStorage.Client().GetPageSize();
  FStorage.Guarded(
      errFileRead,
      [&] {
        while (count > 0) {
          // The range is split at page borders. With a page size of 4096, pos 4000 and count 200,
          // the first pass copies 96 bytes from page 0 at offset 4000. The second copies 104 bytes
          // from page 1 at offset 0.
          const std::int64_t pageNo = pos / pageSize;
          const auto offset = static_cast<std::int32_t>(pos % pageSize);
          const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, pageSize - offset));
          // The page already on the site is reused when it has the right number, so consecutive
          // small reads in one page load it once.
          if (!page.IsLoaded() || page.PageNo() != pageNo) page.LoadPage(pageNo);
          page.Read(offset, out, n);
          out += n;
          pos += n;
          count -= n;
        }
      },
      [&] { page.UnloadPage(); });
}

// Data writes share the page site that ReadBytes uses.
void TVdbDataFile::WriteBytes(std::int64_t pos, const void* source, std::int64_t count) {
  CheckWritable();
  WriteBytesThrough(FStorage.Page(), pos, source, count);
}

// Header writes go through a separate page site from ReadBytes and WriteBytes.
void TVdbDataFile::WriteHeaderBytes(std::int64_t pos, const void* source, std::int64_t count) {
  CheckWritable();
  WriteBytesThrough(FStorage.HeaderPage(), pos, source, count);
}

void TVdbDataFile::WriteBytesThrough(TVdbStoragePageSite& page, std::int64_t pos, const void* source,
                                     std::int64_t count) {
  // There is no upper bound here, unlike ReadBytes: writing past the end is how the file grows.
  if (pos < 0 || count < 0) RaiseEngineError(errFileWrite, {FFileName});
  const auto* in = static_cast<const std::uint8_t*>(source);
  TVdbClientStorage& client = FStorage.Client();
  const std::int64_t pageSize = client.GetPageSize();
  FStorage.Guarded(
      errFileWrite,
      [&] {
        while (count > 0) {
          const std::int64_t pageNo = pos / pageSize;
          const auto offset = static_cast<std::int32_t>(pos % pageSize);
          const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, pageSize - offset));
          // A page at or beyond the current page count is initialised instead of loaded. For
          // example, with 3 pages, a write into page 5 calls InitPage(5).
          if (pageNo >= client.GetPageCount()) {
            page.InitPage(pageNo);
          } else if (!page.IsLoaded() || page.PageNo() != pageNo) {
            page.LoadPage(pageNo);
          }
          page.Write(offset, in, n);
          in += n;
          pos += n;
          count -= n;
        }
      },
      [&] { page.UnloadPage(); });
}

// ---- Index names

void TVdbDataFile::ReadIndexNames() {
  // The whole area is read in one ReadBytes call, and the names are then decoded from memory.
  const std::int64_t size = IndexNamesSize();
  // Not zeroed first: ReadBytes fills every byte or raises.
  const auto area = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size));
  ReadBytes(IndexNamesPosition(), area.get(), size);
  FIndexNames.clear();
  // The count is taken as signed, so a stored value of 0xFFFF shows as -1 and is rejected below.
  const int count = static_cast<std::int16_t>(vuGetU16(area.get()));
  if (FLevel >= 5) {
    // At level 5 and up, the count is bounded by VDB_MAX_INDEX_NAMES and each length by
    // VDB_MAX_INDEX_NAME_LENGTH before characters are read.
    if (count < 0 || count > VDB_MAX_INDEX_NAMES) Corrupt();
    for (int i = 0; i < count; ++i) {
      const std::uint8_t* slot = area.get() + kNamesCountSize + kNameSlotSize * i;
      const std::uint16_t length = vuGetU16(slot);
      if (length > VDB_MAX_INDEX_NAME_LENGTH) Corrupt();
      std::u16string name(length, u'\0');
      for (std::uint16_t k = 0; k < length; ++k) name[k] = static_cast<char16_t>(vuGetU16(slot + 2 + 2 * k));
      FIndexNames.push_back(std::move(name));
    }
    return;
  }
  // Old levels: 8-bit slots.
  const std::int64_t slotSize = OldNameSlotSize(FLevel);
  // At old levels, the bound is how many slots fit in the area. For example, an area of 452 bytes
  // with 45-byte slots holds (452 − 2) / 45 = 10 slots.
  const std::int64_t slots = (size - kNamesCountSize) / slotSize;
  if (count < 0 || count > slots) Corrupt();
  for (int i = 0; i < count; ++i) {
    const std::uint8_t* slot = area.get() + kNamesCountSize + slotSize * i;
    // The length byte is clamped to the slot's character room, so a damaged byte cannot read into
    // the next slot. At level 1 that room is 12 characters.
    const std::size_t length = std::min<std::size_t>(slot[0], static_cast<std::size_t>(slotSize - 1));
    FIndexNames.push_back(TvuCodePage::ToUnicode(VDB_BUILTIN_CODE_PAGE,
                                                 std::string_view(reinterpret_cast<const char*>(slot + 1), length)));
  }
}

// Every name is validated before anything is written, so a bad name leaves the file untouched.
// Only the count and the used slots are written: 3 names give 2 + 3 × 90 = 272 bytes, and later
// slots keep their old bytes.
void TVdbDataFile::WriteIndexNames() {
  CheckWritable();
  if (FLevel < 5) {
    WriteOldIndexNames();
    return;
  }
  if (FIndexNames.size() > static_cast<std::size_t>(VDB_MAX_INDEX_NAMES)) RaiseEngineError(errTooManyIndexes, {});
  for (const auto& name : FIndexNames) {
    if (name.empty() || name.size() > static_cast<std::size_t>(VDB_MAX_INDEX_NAME_LENGTH)) {
      RaiseEngineError(errInvalidIndexName, {name});
    }
  }
  const std::size_t used = static_cast<std::size_t>(kNamesCountSize + kNameSlotSize * FIndexNames.size());
  std::vector<std::uint8_t> area(used, 0);
  vuPutU16(area.data(), static_cast<std::uint16_t>(FIndexNames.size()));
  for (std::size_t i = 0; i < FIndexNames.size(); ++i) {
    std::uint8_t* slot = area.data() + kNamesCountSize + kNameSlotSize * i;
    vuPutU16(slot, static_cast<std::uint16_t>(FIndexNames[i].size()));
    for (std::size_t k = 0; k < FIndexNames[i].size(); ++k) vuPutU16(slot + 2 + 2 * k, FIndexNames[i][k]);
  }
  WriteBytes(IndexNamesPosition(), area.data(), static_cast<std::int64_t>(area.size()));
}

void TVdbDataFile::WriteOldIndexNames() {
  // The count and `count` slots of 1 length byte + 8-bit characters; the slots after them
  // keep their bytes. Every name is checked before a byte is written.
  const std::int64_t slotSize = OldNameSlotSize(FLevel);
  const std::int64_t slots = (IndexNamesSize() - kNamesCountSize) / slotSize;
  if (static_cast<std::int64_t>(FIndexNames.size()) > slots) RaiseEngineError(errTooManyIndexes, {});
  // Only the count and `count` slots are built, each zero-filled before its length byte and
  // characters are set.
  std::vector<std::uint8_t> area(static_cast<std::size_t>(kNamesCountSize + slotSize * static_cast<std::int64_t>(FIndexNames.size())), 0);
  vuPutU16(area.data(), static_cast<std::uint16_t>(FIndexNames.size()));
  for (std::size_t i = 0; i < FIndexNames.size(); ++i) {
    const std::u16string& name = FIndexNames[i];
    const std::string bytes = TvuCodePage::FromUnicode(VDB_BUILTIN_CODE_PAGE, name);
    // A name must be non-empty and fit the slot. It must also convert back through the built-in
    // code page unchanged, so any character that code page cannot hold is rejected.
    if (name.empty() || static_cast<std::int64_t>(bytes.size()) > slotSize - 1 ||
        TvuCodePage::ToUnicode(VDB_BUILTIN_CODE_PAGE, bytes) != name) {
      RaiseEngineError(errInvalidIndexName, {name});
    }
    std::uint8_t* slot = area.data() + kNamesCountSize + slotSize * static_cast<std::int64_t>(i);
    slot[0] = static_cast<std::uint8_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), slot + 1);
  }
  WriteBytes(IndexNamesPosition(), area.data(), static_cast<std::int64_t>(area.size()));
}

// indexNo counts from 1. The shortened copy is swapped in for the write and swapped back on any
// exception, so FIndexNames changes only when the write succeeds. For example, {A, B, C} with
// indexNo 2 becomes {A, C}.
void TVdbDataFile::DeleteIndexName(int indexNo) {
  if (indexNo < 1 || indexNo > static_cast<int>(FIndexNames.size())) RaiseEngineError(errIndexNotFound, {u""});
  auto names = FIndexNames;
  names.erase(names.begin() + (indexNo - 1));
  std::swap(names, FIndexNames);
  try {
    WriteIndexNames();
  } catch (...) {
    std::swap(names, FIndexNames);
    throw;
  }
}

// ---- Record ids

std::int32_t TVdbDataFile::ReadNextRecordId() {
  // The counter is always read from the file, not taken from FNextRecordId, and the cached copy is
  // refreshed.
  std::uint8_t b[4];
  ReadBytes(NextRecordIdPosition(), b, 4);
  FNextRecordId = static_cast<std::int32_t>(vuGetU32(b));
  return FNextRecordId;
}

void TVdbDataFile::WriteNextRecordId(std::int32_t id) {
  std::uint8_t b[4];
  vuPutU32(b, static_cast<std::uint32_t>(id));
  WriteBytes(NextRecordIdPosition(), b, 4);
  FNextRecordId = id;
}

// A counter of 41 returns 41 and stores 42. The next value is written before the id is returned. A
// counter below 1, or at VDB_MAX_RECORD_COUNT, raises instead.
std::int32_t TVdbDataFile::ObtainNewRecordId() {
  CheckWritable();
  const std::int32_t id = ReadNextRecordId();
  if (id < 1 || id == VDB_MAX_RECORD_COUNT) RaiseEngineError(errCapacityReached, {TableName()});
  WriteNextRecordId(id + 1);
  return id;
}

// An id is given back only if it was the last one handed out. With 42 stored, revoking 41 stores
// 41, while revoking 40 changes nothing. Widening to 64 bits keeps id + 1 from overflowing.
void TVdbDataFile::RevokeRecordId(std::int32_t id) {
  if (ReadNextRecordId() == static_cast<std::int64_t>(id) + 1) WriteNextRecordId(id);
}

// The value is written as given, without the range checks of ObtainNewRecordId.
void TVdbDataFile::SetNextRecordId(std::int32_t id) { WriteNextRecordId(id); }

// ---- Definition block

std::vector<std::uint8_t> TVdbDataFile::BuildDefinitionBlock(int level, TvuCryptor& cryptor,
                                                             const TVdbTableDefinition& def) const {
  // Every field must be written in the order ParseDefinitionBlock reads it, since the parser uses
  // no tags or offsets.
  TVdbByteWriter w;
  w.Str16(CheckString());
  // The password is stored scrambled and padded to 40 characters, which gives the fixed 82-byte
  // field the parser skips.
  w.Fixed(ScrambleForLevel(cryptor.GetPassword(), level), kStoredPasswordChars);
  w.Str16(def.CollationName);
  w.I32(def.Capacity);
  w.I32(0);
  w.I16(static_cast<std::int16_t>(def.ColumnDefs.GetRecordSize()));
  w.I16(0);
  const TVdbRecordIdColumnDef* recordId = nullptr;
  // The search runs from the end, so the last record-id column wins. ParseDefinitionBlock gives
  // the specification back to the last such column too.
  for (int i = def.ColumnDefs.GetCount() - 1; i >= 0 && !recordId; --i) {
    recordId = dynamic_cast<const TVdbRecordIdColumnDef*>(&def.ColumnDefs.GetColumnDef(i));
  }
  const std::u16string indexText = recordId ? recordId->IndexSpec() : std::u16string();
  w.Str16(indexText);
  // The unique-id byte is present only after a non-empty specification; the parser reads it under
  // the same condition.
  if (!indexText.empty()) w.U8(recordId->UniqueIdInfo());
  if (level >= 6) w.I16(0);  // user types: the heap file keeps none
  w.I16(static_cast<std::int16_t>(def.ColumnDefs.GetCount()));
  for (int i = 0; i < def.ColumnDefs.GetCount(); ++i) {
    const TVdbColumnDef& c = def.ColumnDefs.GetColumnDef(i);
    const TVdbColumnType t = c.ColumnType();
    w.U8(static_cast<std::uint8_t>(t));
    w.Str16(c.Name());
    w.I32(static_cast<std::int32_t>(c.Options()));
    w.I16(static_cast<std::int16_t>(c.Size()));
    w.Str16(c.CalculationSource());
    const auto* text = dynamic_cast<const TVdbTextColumnDef*>(&c);
    // The extras per column type must match the branches in ParseDefinitionBlock exactly.
    if (t == vctString || t == vctWideString) {
      // A column that is not a text definition stores an empty collation. On reading, an empty
      // collation falls back to the table's collation when the type is looked up.
      w.Str16(text ? text->CollationName() : u"");
      w.I16(static_cast<std::int16_t>(static_cast<const TVdbStringType*>(c.DataType())->MaxLength()));
    } else if (t == vctMemo || t == vctWideMemo) {
      w.Str16(text ? text->CollationName() : u"");
    } else if (t == vctFloat) {
      w.U8(static_cast<std::uint8_t>(static_cast<const TVdbNumberColumnDef&>(c).Scale()));
    } else if (t == vctEnum) {
      // Items Red and Green give "Red\nGreen". StoredColumnType splits this text on the same LF.
      std::u16string joined;
      for (const auto& item : static_cast<const TVdbEnumColumnDef&>(c).Items()) {
        if (!joined.empty()) joined += u'\n';
        joined += item.Name;
      }
      w.Str16(joined);
    } else if (t == vctLink || t == vctRelation) {
      w.Str16(static_cast<const TVdbAdlColumnDef&>(c).LinkedTable());
    } else if (t == vctTime) {
      w.U8(static_cast<std::uint8_t>(static_cast<const TVdbTimeColumnDef&>(c).Precision()));
    }
  }
  w.I16(static_cast<std::int16_t>(def.KeyDefs.GetCount()));
  for (int i = 0; i < def.KeyDefs.GetCount(); ++i) {
    const auto& k = def.KeyDefs.GetNamedDef(i);
    w.U8(k.IsPrimary() ? 1 : 0);
    w.Str16(k.Name());
    w.Str16(k.JoinedColumnNames());
  }
  w.I16(static_cast<std::int16_t>(def.CheckDefs.GetCount()));
  for (int i = 0; i < def.CheckDefs.GetCount(); ++i) {
    const auto& c = def.CheckDefs.GetNamedDef(i);
    w.Str16(c.Name());
    w.Str16(c.ConditionText());
    // The reserved third string of each check is always written empty, and the parser skips it.
    w.Str16(u"");
  }
  w.I16(static_cast<std::int16_t>(def.ForeignKeyDefs.GetCount()));
  for (int i = 0; i < def.ForeignKeyDefs.GetCount(); ++i) {
    const auto& f = def.ForeignKeyDefs.GetNamedDef(i);
    w.Str16(f.Name());
    w.Str16(VdbJoinColumnList(f.ColumnNames));
    w.Str16(f.ParentTableName);
    w.Str16(VdbJoinColumnList(f.ParentColumnNames));
    w.U8(f.UpdateAction);
    w.U8(f.DeleteAction);
  }
  return std::move(w.Data());
}

namespace {

// The value type of a column read from a header; raises 134 for parameters no type takes.
const TVdbDataType* StoredColumnType(TVdbColumnType t, bool nullable, std::uint32_t options, std::int32_t size,
                                     std::int32_t maxLength, int scale, int precision,
                                     std::u16string_view enumNames, std::u16string_view collation, int level) {
  // An engine error from a type lookup becomes nullptr, which the caller reports as damage. An
  // unknown collation is rethrown so that its own code reaches the caller.
  try {
    switch (t) {
      case vctString:
      case vctWideString:
      case vctMemo:
      case vctWideMemo: return TVdbDataType::GetStringType(t, nullable, maxLength, collation, level);
      case vctFloat: return TVdbDataType::GetFloatType(t, nullable, scale, level);
      case vctEnum: return TVdbDataType::GetEnumType(nullable, false, enumNames, u'\n', u'\0', level);
      case vctTime: return TVdbDataType::GetDateTimeType(t, nullable, precision, level);
      case vctDate:
      case vctTimeStamp:
        // Dates and timestamps take the fixed value 4 and whether the stored options carry
        // coHasNullByte.
        return TVdbDataType::GetDateTimeType(t, nullable, 4, (options & coHasNullByte) != 0, level);
      case vctFixedBinary:
        return TVdbDataType::GetDataType(t, nullable, static_cast<std::uint32_t>(std::max(size, 0)), level);
      // Type codes 14 and 15 yield no type, so ParseDefinitionBlock treats them as damage.
      case 14:
      case 15: return nullptr;
      default: return TVdbDataType::GetDataType(t, nullable, level);
    }
  } catch (const EVdbEngine& e) {
    if (e.Code() == errUnknownCollation) throw;
    return nullptr;
  }
}

}  // namespace

std::int32_t TVdbDataFile::ParseDefinitionBlock(std::span<const std::uint8_t> block, int level, TvuCryptor& cryptor,
                                                TVdbTableDefinition& def) {
  // This reader reports any overrun as an unknown table version.
  TVdbByteReader r(block, errUnknownTableVersion);
  // A block too short for its first two fields is damage, not a wrong key.
  if (block.size() < 2 * (2 + 2 * kCheckLength)) Corrupt();
  // A wrong key deciphers into noise: the check string and the password decide first.
  {
    // This second reader covers only the first two fields, so an overrun there counts as wrong
    // credentials rather than damage.
    TVdbByteReader c(block, errInvalidCredentials);
    const std::u16string check = c.Str16();
    if (check.size() != kCheckLength || check[kCheckPos1] != kCheckChar1 || check[kCheckPos2] != kCheckChar2 ||
        check[kCheckPos3] != kCheckChar3) {
      RaiseEngineError(errInvalidCredentials, {});
    }
    const std::u16string stored = c.Str16();
    // A stored password longer than the padded field cannot have been written by
    // BuildDefinitionBlock.
    if (stored.size() > kStoredPasswordChars) RaiseEngineError(errInvalidCredentials, {});
    if (ScrambleForLevel(stored, level) != cryptor.GetPassword()) RaiseEngineError(errInvalidCredentials, {});
  }
  r.Str16();
  // The password field is skipped as its fixed 82 bytes, whatever count it holds. This works
  // because Fixed always pads it to 40 characters.
  r.Skip(2 + 2 * kStoredPasswordChars);
  def.CollationName = r.Str16();
  def.Capacity = r.I32();
  r.I32();
  // Read as unsigned, so the bytes FF FF give 65535 rather than -1. The stored column size below
  // is read the same way.
  const std::int32_t recordSize = static_cast<std::uint16_t>(r.I16());
  r.I16();
  const std::u16string recordIdSpec = r.Str16();
  const std::uint8_t uniqueIdInfo = recordIdSpec.empty() ? 0 : r.U8();
  if (def.Capacity < 1) Corrupt();
  if (level >= 6) {
    const std::int16_t types = r.I16();
    // Each type needs at least 6 bytes: an empty name of 2, a code of 2 and a super-type code of
    // 2.
    r.CheckCount(types, 6);
    for (int i = 0; i < types; ++i) {
      std::u16string name = r.Str16();
      const std::int16_t code = r.I16();
      const std::int16_t super = r.I16();
      def.Types.Add(std::make_unique<TVdbTypeDef>(std::move(name), code, super));
    }
  }
  const std::int16_t columns = r.I16();
  if (columns < 1 || columns > VDB_MAX_COLUMNS) Corrupt();
  // Each column needs at least kMinColumnEntry bytes, so the count is checked against the bytes
  // left before any column is built.
  r.CheckCount(columns, kMinColumnEntry);
  // The table collation is resolved before any column, so an unknown one raises before columns are
  // created.
  TVdbCollation::Resolve(def.CollationName);  // an unknown table collation raises 138
  // A linked table stored as "@" means this table; this name replaces it below.
  const std::u16string self = TableName();
  for (int i = 0; i < columns; ++i) {
    const auto t = static_cast<TVdbColumnType>(r.U8());
    std::u16string name = r.Str16();
    const auto options = static_cast<std::uint32_t>(r.I32());
    const std::int32_t size = static_cast<std::uint16_t>(r.I16());
    std::u16string calculation = r.Str16();
    std::u16string collation, extraText;
    std::int32_t maxLength = 0;
    int scale = 0, precision = 0;
    if (t == vctString || t == vctWideString) {
      collation = r.Str16();
      maxLength = r.I16();
    } else if (t == vctMemo || t == vctWideMemo) {
      collation = r.Str16();
    } else if (t == vctFloat) {
      scale = r.U8();
    } else if (t == vctEnum || t == vctLink || t == vctRelation) {
      extraText = r.Str16();
    } else if (t == vctTime) {
      precision = r.U8();
    }
    const bool nullable = (options & coNullable) != 0;
    const TVdbDataType* type =
        StoredColumnType(t, nullable, options, size, maxLength, scale, precision, extraText,
                         collation.empty() ? std::u16string_view(def.CollationName) : collation, level);
    if (!type) Corrupt();
    auto column = TVdbColumnDef::CreateColumnDef(std::move(name), type, options);
    // The size derived from the type must equal the stored size, or the block is damaged.
    if (column->Size() != size) Corrupt();
    // The null-byte flag comes from the built column; every other option comes from the stored
    // value.
    column->SetOptions((options & ~coHasNullByte) | (column->Options() & coHasNullByte));
    column->SetCalculationSource(std::move(calculation));
    if (auto* text = dynamic_cast<TVdbTextColumnDef*>(column.get())) text->SetCollationName(collation);
    if (auto* adl = dynamic_cast<TVdbAdlColumnDef*>(column.get())) {
      adl->SetLinkedTable(extraText == u"@" ? self : extraText);
    }
    def.ColumnDefs.Add(std::move(column));
  }
  // As in BuildDefinitionBlock, the last record-id column gets the specification.
  for (int i = def.ColumnDefs.GetCount() - 1; i >= 0; --i) {
    if (auto* rid = dynamic_cast<TVdbRecordIdColumnDef*>(&def.ColumnDefs.GetColumnDef(i))) {
      rid->SetIndexSpec(recordIdSpec);
      rid->SetUniqueIdInfo(uniqueIdInfo);
      break;
    }
  }
  const std::int16_t keys = r.I16();
  // Keys need at least 5 bytes each (a flag and two empty strings), checks 6 (three empty
  // strings), and foreign keys 10 (four empty strings and two action bytes).
  r.CheckCount(keys, 5);
  for (int i = 0; i < keys; ++i) {
    const bool primary = r.U8() == 1;
    std::u16string name = r.Str16();
    const std::u16string list = r.Str16();
    def.KeyDefs.Add(std::make_unique<TVdbCandidateKeyDef>(std::move(name), primary, VdbSplitColumnList(list)));
  }
  const std::int16_t checks = r.I16();
  r.CheckCount(checks, 6);
  for (int i = 0; i < checks; ++i) {
    std::u16string name = r.Str16();
    std::u16string condition = r.Str16();
    r.Str16();
    def.CheckDefs.Add(std::make_unique<TVdbCheckDef>(std::move(name), std::move(condition)));
  }
  const std::int16_t foreign = r.I16();
  r.CheckCount(foreign, 10);
  for (int i = 0; i < foreign; ++i) {
    auto fk = std::make_unique<TVdbForeignKeyDef>(r.Str16());
    fk->ColumnNames = VdbSplitColumnList(r.Str16());
    fk->ParentTableName = r.Str16();
    fk->ParentColumnNames = VdbSplitColumnList(r.Str16());
    const std::uint8_t update = r.U8();
    const std::uint8_t del = r.U8();
    // Actions above traCascade are rejected before the casts below.
    if (update > traCascade || del > traCascade) Corrupt();
    fk->UpdateAction = static_cast<TVdbReferentialAction>(update);
    fk->DeleteAction = static_cast<TVdbReferentialAction>(del);
    def.ForeignKeyDefs.Add(std::move(fk));
  }
  // The column count and record size are checked again against the built definition, and the
  // per-file fields are set.
  AcceptColumns(def, columns, recordSize);
  return recordSize;
}

void TVdbDataFile::AcceptColumns(const TVdbTableDefinition& def, std::int64_t storedColumns,
                                 std::int64_t storedRecordSize) {
  const auto& cols = def.ColumnDefs;
  // The stored column count must lie in range and match the columns actually built.
  if (storedColumns < 1 || storedColumns > VDB_MAX_COLUMNS || cols.GetCount() != storedColumns) Corrupt();
  // The stored record size must lie in range and equal the size computed from the built columns.
  if (storedRecordSize < 1 || storedRecordSize > VDB_MAX_RECORD_SIZE || cols.GetRecordSize() != storedRecordSize) {
    Corrupt();
  }
  FRecordSize = static_cast<std::uint16_t>(storedRecordSize);
  // -1 stands for no record-id column; otherwise the last record-id column's position is kept.
  FRecordIdPosition = -1;
  for (int i = cols.GetCount() - 1; i >= 0; --i) {
    if (cols.GetColumnDef(i).ColumnType() == vctRecordId) {
      FRecordIdPosition = cols.GetColumnDef(i).Position();
      break;
    }
  }
}

// ---- Choosing the implementation

std::unique_ptr<TVdbDataFile> VdbOpenDataFile(TVdbPageManager& pageManager, TvuFileSystem& fs,
                                              std::u16string fileName, std::int32_t clientHdl, bool readOnly,
                                              bool exclusive, TvuCryptor& cryptor, TVdbTableDefinition& def) {
  // Nearly every table is a heap file: it is opened as one straight away, which spares an
  // opening only to read the magic number. When that fails for any reason the kind is
  // looked up first, as for every other file, and that way's errors are the ones reported.
  {
    // The first attempt opens the file as a heap file without reading the magic number.
    auto heap = std::make_unique<TVdbHeapDataFile>(pageManager, fs, fileName, clientHdl);
    try {
      heap->Open(readOnly, exclusive, cryptor, def);
      return heap;
    } catch (const EVdbEngine&) {
      // The definition is reset so that anything the failed open filled in does not leak into the
      // second attempt.
      def = TVdbTableDefinition();
    }
  }
  // The magic number is opened with read access and shared with any other opener, only to peek at
  // four bytes.
  std::uint8_t magic[4] = {};
  const TvuFileHandle h = fs.OpenFile(fileName, fmOpenRead | fmShareDenyNone);
  if (!TvuFileSystem::IsValidHandle(h)) RaiseEngineError(errFileNotFoundOrDenied, {fileName});
  const std::int64_t got = fs.FileRead(h, 0, magic, 4);
  fs.CloseFile(h);
  std::unique_ptr<TVdbDataFile> file;
  // Only a full four-byte B+ magic number selects the B+ file. Otherwise the file is opened as a
  // heap file again, and its error from this open is the one reported.
  if (got == 4 && vuGetU32(magic) == kVdbBPlusMagic) {
    file = std::make_unique<TVdbBPlusDataFile>(pageManager, fs, std::move(fileName), clientHdl);
  } else {
    file = std::make_unique<TVdbHeapDataFile>(pageManager, fs, std::move(fileName), clientHdl);
  }
  file->Open(readOnly, exclusive, cryptor, def);
  return file;
}

std::unique_ptr<TVdbDataFile> VdbNewDataFile(TVdbPageManager& pageManager, TvuFileSystem& fs,
                                             std::u16string fileName, std::int32_t clientHdl, int level,
                                             TvuCryptor& cryptor, const TVdbTableDefinition& def, bool exclusive) {
  // A B+ file is tried first. When Suits rejects the level, cryptor or definition, a heap file is
  // created in its place. fileName is copied for the first attempt so it can still be moved into
  // the second.
  std::unique_ptr<TVdbDataFile> file = std::make_unique<TVdbBPlusDataFile>(pageManager, fs, fileName, clientHdl);
  if (!static_cast<TVdbBPlusDataFile&>(*file).Suits(level, cryptor, def)) {
    file = std::make_unique<TVdbHeapDataFile>(pageManager, fs, std::move(fileName), clientHdl);
  }
  file->NewFile(level, cryptor, def, exclusive);
  return file;
}

}  // namespace vdb
