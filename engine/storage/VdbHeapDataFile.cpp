// The heap data file; see VdbHeapDataFile.h.
//
// Header of levels 5 and 6 (little-endian; stored on disk: never renumber):
//   offset    size  field
//   0         4     magic 0xFF57AA64
//   4         2     table level (5 or 6)
//   6         1     encryption code (1 none, 2 protection, 3 classic, 4 fast, 5 Blowfish, 6 Rijndael)
//   7         4     record count
//   11        4     0 (high half of the count; ignored)
//   15        4     next record id
//   19        4     0 (ignored)
//   23        4502  index-name area (VdbDataFile.cpp)
//   4525      4     length L of the definition block
//   4529      L     definition block (VdbDataFile.cpp), enciphered as a whole
//   4529 + L        record n at 4529 + L + (n - 1) × record size
// L makes the record area start on a multiple of 8192 with more than 8192 bytes to spare.
//
// Header of levels 1 to 4:
//   offset (level 4 / 3 / 2 / 1)   field
//   0 / 0 / 0 / 0        4   magic
//   4 / 4 / 4 / 4        2   table level
//   6 / 6 / - / -        4   collation code (1 length byte + 3 characters)
//   10 / 10 / 6 / 6      4   record count
//   14 / 14 / 10 / 10    2   record size
//   16 / 16 / 12 / 12    2   column count (bit 15 ignored)
//   18 / - / - / -       4   capacity (lower levels: 10,000,000)
//   22 / 18 / 14 / 14        index-name area: 2252 / 677 / 677 / 67 bytes
//   then the column definitions and the trailer:
//   level 4 column: Str16A name, i16 size - 1, u8 type, i32 options (bit 0x80 set, else the
//     low byte is the old option nibble), then 10/12: Str16A linked table; 3: i16 scale;
//     13: i16 precision; 8: i16 item count
//   level 3 column, 54 bytes: 2 zero, name short string (41), i16 size - 1 at 43,
//     parameter at 45, type at 47, option nibble at 48
//   levels 1-2 column, 46 bytes: 2 zero, name short string (41), u8 size - 1,
//     u8 parameter, u8 option nibble × 16 + type
//   trailer: password (1 + 10 bytes, scrambled); level 4: Str16 check string (40 characters,
//     [7] = record size, [31] = column count); per enum column and item a 21-byte short
//     string; computations (below level 4: a 256-byte short string per computed column;
//     level 4: i16 count, per entry i16 column number + Str16 text); 16 bytes of range data
//     per range-constrained column; level 4: keys, checks, foreign keys; with a record-id
//     column: 50-byte index definition + i32 next record id; then the record area.
#include "storage/VdbHeapDataFile.h"

#include <algorithm>
#include <array>
#include <memory>
#include <random>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "base/vuLittleEndian.h"
#include "types/vuCodePage.h"

namespace vdb {

namespace {

// Levels 5 and 6 (stored on disk: never renumber).
constexpr std::int64_t kMagicOffset = 0;
// Offsets of the level 5 and 6 header, as in the table at the top of this file.
constexpr std::int64_t kLevelOffset = 4;
constexpr std::int64_t kEncryptionOffset = 6;
constexpr std::int64_t kCountOffset = 7;
constexpr std::int64_t kNextIdOffset = 15;
constexpr std::int64_t kIndexNamesOffset = 23;
constexpr std::int64_t kIndexNamesSize = 4502;
constexpr std::int64_t kDefLengthOffset = 4525;
constexpr std::int64_t kDefBlockOffset = 4529;
// The whole fixed part before the definition block; ReadNewHeader refuses a storage shorter than
// this before reading any field.
constexpr std::int64_t kFixedHeaderSize = kDefBlockOffset;
constexpr std::int64_t kRecordAreaAlign = 8192;
// With this slack the rounding in NewFile keeps more than 8192 spare bytes: the division drops at
// most 8191 of the 16384 added.
constexpr std::int64_t kDefinitionSlack = 16384;

// Levels 1 to 4 (stored on disk: never renumber).
constexpr std::int64_t kOldCollationOffset = 6;
// Levels 1 to 3 have no capacity field, so this value is assumed for them.
constexpr std::int64_t kOldDefaultCapacity = 10000000;
// The parse window starts at 64 KB and grows fourfold (256 KB, 1 MB, 4 MB, 16 MB), never beyond
// the storage size or kOldHeaderMax.
constexpr std::int64_t kOldHeaderWindow = 64 * 1024;
constexpr std::int64_t kOldHeaderMax = 16 * 1024 * 1024;
// Name capacity of a short string, so a name field takes 41 bytes; 2 zero bytes plus 41 put the
// size field of an old column at entry offset 43.
constexpr std::size_t kOldNameCapacity = 40;
constexpr std::size_t kOldColumnSize12 = 46;
constexpr std::size_t kOldColumnSize3 = 54;
constexpr std::size_t kOldPasswordCapacity = 10;
constexpr std::size_t kOldEnumItemCapacity = 20;
constexpr std::size_t kOldComputationCapacity = 255;
constexpr std::size_t kRangeDataSize = 16;
// Set in a level-4 options field when the options are stored whole; without it only the low byte
// counts, read as an old option nibble.
constexpr std::uint32_t kOldOptionsMarker = 0x80;
constexpr std::size_t kOldCheckLength = 40;
// Character positions in the level-4 check string that hold the record size and the column count.
constexpr std::size_t kOldCheckRecordSize = 7;
constexpr std::size_t kOldCheckColumnCount = 31;

// Byte offsets of the fixed fields of one old level; CapacityOffset is -1 where the level has no
// capacity field.
struct TOldLayout {
  std::int64_t CountOffset, RecordSizeOffset, ColumnCountOffset, CapacityOffset, NamesOffset, NamesSize;
};

// Level 1 and every other value fall to the default layout; the offsets follow the field sizes,
// e.g. level 4 names start at 4 + 2 + 4 + 4 + 2 + 2 + 4 = 22.
TOldLayout OldLayout(int level) {
  switch (level) {
    case 4: return {10, 14, 16, 18, 22, 2252};
    case 3: return {10, 14, 16, -1, 18, 677};
    case 2: return {6, 10, 12, -1, 14, 677};
    default: return {6, 10, 12, -1, 14, 67};
  }
}

// Old headers keep their text as 8-bit bytes of the built-in code page.
std::u16string Ansi(std::string_view bytes) { return TvuCodePage::ToUnicode(VDB_BUILTIN_CODE_PAGE, bytes); }

// Old names: cut at the first character that is not a letter, digit or '.', without trailing
// underscores. Link columns keep "name(table)": the caller splits first.
std::u16string OldName(std::u16string_view raw) {
  // Besides letters, digits and '.', the loop also keeps '_' and every character from U+00C0 up;
  // e.g. "Name_ x" becomes "Name_", then "Name" after the trailing underscore is dropped.
  std::u16string name;
  for (char16_t c : raw) {
    const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                    c == u'.' || c == u'_' || c >= 0xC0;
    if (!ok) break;
    name += c;
  }
  while (!name.empty() && name.back() == u'_') name.pop_back();
  return name;
}

// Types whose all-zero value stands for null in old files, so they may be nullable without a null
// byte.
bool ZeroMeansNull(TVdbColumnType t) {
  return t == vctDate || t == vctMemo || t == vctEnum || t == vctLink || t == vctBlob || t == vctRelation ||
         t == vctTimeStamp || t == vctWideMemo;
}

// Options of an old column from its option nibble.
std::uint32_t OptionsFromNibble(std::uint32_t nibble, TVdbColumnType t, int level) {
  // Only the low four bits count; for record-id and link columns the null-byte bit means the
  // column has no index, for other types it means nullable.
  std::uint32_t options = nibble & 0x0F;
  const bool keyed = t == vctRecordId || t == vctLink;
  if (keyed) {
    if (options & coHasNullByte) options = (options & ~coHasNullByte) | coNoIndex;
  }
  if (((nibble & coHasNullByte) && !keyed) || (ZeroMeansNull(t) && VdbMayBeNullable(t, level))) {
    options |= coNullable;
  }
  // Whatever the nibble or type rules gave, a record-id column is never nullable.
  if (t == vctRecordId) options &= ~coNullable;
  return options;
}

// Level 1 and 2 names of link columns, "name(table)" together, are cut to this many bytes; level 3
// keeps the full 40.
constexpr std::size_t kOldLinkNameCapacity = 35;

// Lower-case letters 'a'..'z' drawn at random (the check string of level 4).
std::u16string RandomLetters(std::size_t n) {
  // Seeded once per thread from the device; check letters need no reproducible sequence.
  static thread_local std::mt19937 random{std::random_device{}()};
  std::uniform_int_distribution<int> letter(0, 25);
  std::u16string s(n, u'a');
  for (auto& c : s) c = static_cast<char16_t>(u'a' + letter(random));
  return s;
}

// Little-endian bytes of an old header being built.
class TOldHeaderWriter {
 public:
  // Each wider value is built from U8 calls low byte first, which gives the little-endian order of
  // the header.
  TOldHeaderWriter& U8(std::uint8_t v) {
    FBytes.push_back(v);
    return *this;
  }
  TOldHeaderWriter& U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8)); }
  TOldHeaderWriter& U32(std::uint32_t v) {
    return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16));
  }
  TOldHeaderWriter& Zero(std::size_t n) {
    FBytes.insert(FBytes.end(), n, 0);
    return *this;
  }
  TOldHeaderWriter& Raw(const std::uint8_t* p, std::size_t n) {
    FBytes.insert(FBytes.end(), p, p + n);
    return *this;
  }
  // 16-bit byte count + 8-bit characters.
  TOldHeaderWriter& Str16A(const std::string& s) {
    U16(static_cast<std::uint16_t>(s.size()));
    return Raw(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  // 16-bit character count + UTF-16LE.
  TOldHeaderWriter& Str16(std::u16string_view s) {
    U16(static_cast<std::uint16_t>(s.size()));
    for (char16_t c : s) U16(c);
    return *this;
  }
  // 1 length byte + `capacity` bytes, zero-padded.
  TOldHeaderWriter& Short(const std::string& s, std::size_t capacity) {
    U8(static_cast<std::uint8_t>(s.size()));
    Raw(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    // Callers keep s within capacity: bytesOf, substr and resize bound every text passed here,
    // since the padding count would otherwise wrap.
    return Zero(capacity - s.size());
  }
  std::size_t Size() const noexcept { return FBytes.size(); }
  std::uint8_t* Data() noexcept { return FBytes.data(); }
  std::vector<std::uint8_t> Take() { return std::move(FBytes); }

 private:
  std::vector<std::uint8_t> FBytes;
};

// One column as read from an old header, before its data type is chosen.
struct TOldColumn {
  std::u16string Name;
  std::u16string LinkedTable;
  TVdbColumnType Type = 0;
  std::int32_t Size = 0;
  std::uint32_t Options = 0;
  std::int32_t Param = 0;  // scale, precision or enum item count
};

}  // namespace

// ---- Positions

std::int64_t TVdbHeapDataFile::IndexNamesPosition() const {
  // Levels 5 and 6 use the fixed offsets; older levels take them from OldLayout.
  return FLevel >= 5 ? kIndexNamesOffset : OldLayout(FLevel).NamesOffset;
}
std::int64_t TVdbHeapDataFile::IndexNamesSize() const {
  return FLevel >= 5 ? kIndexNamesSize : OldLayout(FLevel).NamesSize;
}
std::int64_t TVdbHeapDataFile::RecordCountPosition() const {
  return FLevel >= 5 ? kCountOffset : OldLayout(FLevel).CountOffset;
}
std::int64_t TVdbHeapDataFile::NextRecordIdPosition() const {
  // At old levels the next-id field follows the column definitions, so its position is found while
  // parsing (-1 without a record-id column).
  return FLevel >= 5 ? kNextIdOffset : FNextIdPosition;
}
std::int64_t TVdbHeapDataFile::GetStorageSize() const {
  // E.g. record area at 16384 with 10 records of 100 bytes gives 17384.
  return FFileOffset + static_cast<std::int64_t>(FFileSize) * FRecordSize;
}

// ---- Open

void TVdbHeapDataFile::Open(bool readOnly, bool exclusive, TvuCryptor& cryptor, TVdbTableDefinition& def) {
  // A storage open failure raises before the try, when nothing else is set up yet; every later
  // failure closes the storage and empties def again.
  if (IsOpen()) Close();
  def = TVdbTableDefinition();
  FStorage.Open(VDB_DATA_PAGE_SIZE, readOnly, exclusive);
  FCryptor = &cryptor;
  try {
    std::uint8_t head[6] = {};
    // A storage too short for the magic and level is reported like a wrong magic.
    if (StorageBytes() < 6) RaiseEngineError(errOldTableVersion, {});
    ReadBytes(kMagicOffset, head, 6);
    if (vuGetU32(head) != kVdbHeapMagic) RaiseEngineError(errOldTableVersion, {});
    const auto level = static_cast<std::int16_t>(vuGetU16(head + kLevelOffset));
    // The level is checked before it selects a header layout.
    if (level < 1 || level > VDB_MAX_TABLE_LEVEL) Corrupt();
    FLevel = level;
    if (FLevel >= 5) {
      ReadNewHeader(def);
    } else {
      ReadOldHeader(def);
    }
    // Read last: the index-name area's position and size depend on the level just read.
    ReadIndexNames();
  } catch (...) {
    def = TVdbTableDefinition();
    FStorage.CloseQuietly();
    throw;
  }
}

// The encryption byte is read first because the cipher it selects deciphers the definition block;
// the count is loaded last because it depends on FFileOffset.
void TVdbHeapDataFile::ReadNewHeader(TVdbTableDefinition& def) {
  if (StorageBytes() < kFixedHeaderSize) Corrupt();
  std::uint8_t b[4];
  ReadBytes(kEncryptionOffset, b, 1);
  FCryptor->SetEncryptionMethod(VdbEncryptionMethodOfCode(b[0]));
  // A cryptor that cannot initialise with the stored method counts as wrong credentials.
  if (!FCryptor->Initialize()) RaiseEngineError(errInvalidCredentials, {});
  ReadBytes(kDefLengthOffset, b, 4);
  const auto length = static_cast<std::int32_t>(vuGetU32(b));
  // The block must lie inside the storage before a byte of it is allocated.
  if (length < 0 || kDefBlockOffset + static_cast<std::int64_t>(length) > StorageBytes()) Corrupt();
  // Not zeroed first: ReadBytes fills every byte or raises.
  const auto block = std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(length));
  ReadBytes(kDefBlockOffset, block.get(), length);
  // The block is deciphered as one unit, the counterpart of the single EncryptBlock call in
  // NewFile.
  if (TVdbEncryption* cipher = FCryptor->Encryption()) cipher->DecryptBlock(block.get(), static_cast<std::size_t>(length));
  ParseDefinitionBlock(std::span<const std::uint8_t>(block.get(), static_cast<std::size_t>(length)), FLevel, *FCryptor, def);
  // The block length, padding included, ends exactly at the record area.
  FFileOffset = kDefBlockOffset + length;
  ReadNextRecordId();
  LoadRecordCount();
}

void TVdbHeapDataFile::ReadOldHeader(TVdbTableDefinition& def) {
  // An old header has no length field: it is parsed from a window of the file's first bytes
  // that grows while the parse runs out of bytes, up to the storage size (and 16 MB, far more
  // than 1000 column definitions take).
  const std::int64_t limit = std::min<std::int64_t>(StorageBytes(), kOldHeaderMax);
  // E.g. a 100 KB file is tried with 64 KB and then all 100 KB; each try reads the window from
  // byte 0 again.
  for (std::int64_t window = std::min<std::int64_t>(limit, kOldHeaderWindow);; window = std::min(limit, window * 4)) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(window));
    ReadBytes(0, bytes.data(), window);
    try {
      ParseOldHeader(def, bytes);
      return;
    } catch (const EVdbEngine& e) {
      // Damage stays damage in a larger window: retry only while there are more bytes.
      if (e.Code() != errUnknownTableVersion || window >= limit) throw;
      // The failed parse may have added definitions; the next window starts from an empty one.
      def = TVdbTableDefinition();
    }
  }
}

void TVdbHeapDataFile::ParseOldHeader(TVdbTableDefinition& def, std::span<const std::uint8_t> bytes) {
  const TOldLayout layout = OldLayout(FLevel);
  const auto headerMax = static_cast<std::int64_t>(bytes.size());
  // The fixed fields are read relative to the window's start; at levels 3 and 4 the collation code
  // is the 1 + 3-byte short string at offset 6.
  TVdbByteReader fixed(bytes, errUnknownTableVersion);
  if (FLevel >= 3) {
    fixed.Skip(static_cast<std::size_t>(kOldCollationOffset));
    def.OldCollationCode = fixed.ShortString(3);
  }
  // Fixed-offset fields are bounds-checked against the window before their bytes are used.
  auto readAt = [&](std::int64_t offset, std::size_t n) {
    if (offset < 0 || offset + static_cast<std::int64_t>(n) > headerMax) Corrupt();
    return bytes.data() + offset;
  };
  const std::int32_t recordSize = vuGetU16(readAt(layout.RecordSizeOffset, 2));
  // Bit 15 of the stored column count is ignored.
  const std::int32_t columns = vuGetU16(readAt(layout.ColumnCountOffset, 2)) & 0x7FFF;
  def.Capacity = layout.CapacityOffset >= 0
                     ? static_cast<std::int32_t>(vuGetU32(readAt(layout.CapacityOffset, 4)))
                     : static_cast<std::int32_t>(kOldDefaultCapacity);
  // Counts and sizes are range-checked before they size any allocation or loop.
  if (columns < 1 || columns > VDB_MAX_COLUMNS || recordSize < 1 || recordSize > VDB_MAX_RECORD_SIZE ||
      def.Capacity < 1) {
    Corrupt();
  }
  const std::int64_t columnsStart = layout.NamesOffset + layout.NamesSize;
  if (columnsStart > headerMax) Corrupt();
  TVdbByteReader r(bytes.subspan(static_cast<std::size_t>(columnsStart)), errUnknownTableVersion);
  std::vector<TOldColumn> cols;
  // Each level-4 column takes at least 9 bytes (2 name count, 2 size, 1 type, 4 options), so an
  // oversized column count fails here rather than inside the loop.
  r.CheckCount(columns, FLevel == 4 ? 9 : (FLevel == 3 ? kOldColumnSize3 : kOldColumnSize12));
  for (int i = 0; i < columns; ++i) {
    TOldColumn c;
    std::u16string rawName;
    std::uint32_t nibble = 0;
    if (FLevel == 4) {
      rawName = Ansi(r.Str16A());
      // Sizes are stored minus one.
      c.Size = r.I16() + 1;
      c.Type = r.U8();
      const auto options = static_cast<std::uint32_t>(r.I32());
      nibble = options & 0xFF;
      if (c.Type == vctLink || c.Type == vctRelation) c.LinkedTable = Ansi(r.Str16A());
      if (c.Type == vctFloat || c.Type == vctTime || c.Type == vctEnum) c.Param = r.I16();
      // Options with the marker are taken whole minus the marker; without it the low byte is
      // converted as a nibble.
      if (options & kOldOptionsMarker) {
        c.Options = options & ~kOldOptionsMarker;
      } else {
        c.Options = OptionsFromNibble(nibble, c.Type, FLevel);
      }
    } else {
      // A fixed entry is taken as one unit, so a short name cannot shift the fields after it;
      // offsets are relative to the entry.
      const auto entry = r.Bytes(FLevel == 3 ? kOldColumnSize3 : kOldColumnSize12);
      TVdbByteReader e(entry, errUnknownTableVersion);
      e.Skip(2);
      rawName = Ansi(e.ShortString(kOldNameCapacity));
      if (FLevel == 3) {
        c.Size = vuGetU16(entry.data() + 43) + 1;
        c.Param = entry[45];
        c.Type = entry[47];
        nibble = entry[48];
      } else {
        // Levels 1 and 2: one-byte size and parameter, the type in the low four bits of byte 45
        // and the option nibble in the high four.
        c.Size = entry[43] + 1;
        c.Param = entry[44];
        c.Type = entry[45] & 0x0F;
        nibble = entry[45] >> 4;
      }
      c.Options = OptionsFromNibble(nibble, c.Type, FLevel);
      if (c.Type == vctLink || c.Type == vctRelation) {
        // E.g. "Cust(Customers)" gives the name "Cust" and the linked table "Customers"; without
        // ')' the rest of the text becomes the table name.
        if (const auto open = rawName.find(u'('); open != std::u16string::npos) {
          const auto close = rawName.find(u')', open);
          c.LinkedTable = rawName.substr(open + 1, close == std::u16string::npos ? std::u16string::npos : close - open - 1);
          rawName.resize(open);
        }
      }
      // Floats store 0xF0 + scale; e.g. 0xF2 gives scale 2, any value below 0xF0 gives 0
      // (BuildOldHeader writes the same encoding).
      if (c.Type == vctFloat) c.Param = c.Param >= 0xF0 ? c.Param - 0xF0 : 0;
    }
    // Relation columns take no bytes of the record.
    if (c.Type == vctRelation) c.Size = 0;
    c.Name = OldName(rawName);
    cols.push_back(std::move(c));
  }
  // The sizes must add up before the trailer is trusted.
  std::int64_t sizes = 0;
  for (const auto& c : cols) sizes += c.Size;
  // Columns that do not add up to the stored record size mean damage, checked before the trailer
  // is read.
  if (sizes != recordSize) Corrupt();
  // Names: unnamed columns become Column_k, repeated names get _2, _3, ...
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].Name.empty()) cols[i].Name = u"Column_" + Ansi(std::to_string(i + 1));
    std::u16string base = cols[i].Name;
    for (int n = 2;; ++n) {
      bool clash = false;
      for (std::size_t j = 0; j < i && !clash; ++j) clash = VdbSameName(cols[j].Name, cols[i].Name);
      if (!clash) break;
      const std::u16string suffix = u"_" + Ansi(std::to_string(n));
      cols[i].Name = base.substr(0, VDB_MAX_NAME_LENGTH - suffix.size()) + suffix;
    }
  }
  // Trailer.
  const std::string password = VdbScramblePassword8(r.ShortString(kOldPasswordCapacity));
  // An empty field means no encryption, the three markers name a cipher, below level 4 a cryptor
  // that can be classic takes classic 1, and any other text is a protection password.
  TvuEncryptionMethod method = emProtection;
  if (password.empty()) method = emNone;
  else if (password == "_en:td_") method = emFast;
  else if (password == "_en:bf_") method = emBlowfish;
  else if (password == "_en:rj_") method = emRijndael;
  else if (FLevel < 4 && FCryptor->CanBeClassic()) method = emClassic1;
  FCryptor->SetEncryptionMethod(method);
  if (!FCryptor->Initialize()) RaiseEngineError(errInvalidCredentials, {});
  if (method == emProtection) {
    std::u16string given = FCryptor->GetPassword();
    std::u16string stored = Ansi(password);
    // Below level 4 passwords match regardless of ASCII letter case: both are upper-cased, as
    // BuildOldHeader stores them.
    if (FLevel < 4) {
      for (auto* s : {&given, &stored}) {
        for (auto& ch : *s) {
          if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
        }
      }
    }
    if (given != stored) RaiseEngineError(errInvalidCredentials, {});
  } else if (method == emClassic1 && Ansi(password) != FCryptor->GetPassword()) {
    RaiseEngineError(errInvalidCredentials, {});
  }
  // The check string is a plain 2-byte count and 40 enciphered characters; after deciphering,
  // characters 7 and 31 must equal the record size and column count.
  if (FLevel == 4) {
    const auto raw = r.Bytes(2 + 2 * kOldCheckLength);
    std::vector<std::uint8_t> check(raw.begin(), raw.end());
    if (TVdbEncryption* cipher = FCryptor->Encryption()) cipher->DecryptBlock(check.data() + 2, 2 * kOldCheckLength);
    // The count is stored plain: a wrong count is damage, wrong characters a wrong key.
    if (vuGetU16(check.data()) != kOldCheckLength) Corrupt();
    if (vuGetU16(check.data() + 2 + 2 * kOldCheckRecordSize) != static_cast<std::uint16_t>(recordSize) ||
        vuGetU16(check.data() + 2 + 2 * kOldCheckColumnCount) != static_cast<std::uint16_t>(columns)) {
      RaiseEngineError(errInvalidCredentials, {});
    }
  }
  std::vector<std::u16string> enumNames(cols.size());
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].Type != vctEnum) continue;
    // Each enum item takes a 21-byte short string; the item names are joined with line feeds for
    // GetEnumType.
    r.CheckCount(cols[i].Param, 1 + kOldEnumItemCapacity);
    for (int k = 0; k < cols[i].Param; ++k) {
      if (k) enumNames[i] += u'\n';
      enumNames[i] += Ansi(r.ShortString(kOldEnumItemCapacity));
    }
  }
  std::vector<std::u16string> computations(cols.size());
  // Below level 4 each computed column has one 256-byte text, in column order; level 4 stores a
  // counted list of 1-based column numbers with their texts.
  if (FLevel < 4) {
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i].Options & coComputed) computations[i] = Ansi(r.ShortString(kOldComputationCapacity));
    }
  } else {
    const std::int16_t count = r.I16();
    // An entry takes at least 4 bytes (number plus text length), bounding the stored count before
    // the loop.
    r.CheckCount(count, 4);
    for (int k = 0; k < count; ++k) {
      const std::int16_t no = r.I16();
      std::u16string text = r.Str16();
      // A column number outside 1..columns means damage.
      if (no < 1 || no > columns) Corrupt();
      computations[static_cast<std::size_t>(no - 1)] = std::move(text);
    }
  }
  // Range data stays raw, in column order, for BuildOldHeader to write back.
  for (const auto& c : cols) {
    if (!(c.Options & coRangeConstraint)) continue;
    const auto raw = r.Bytes(kRangeDataSize);
    std::array<std::uint8_t, kRangeDataSize> range{};
    std::copy(raw.begin(), raw.end(), range.begin());
    def.RangeData.push_back(range);
  }
  if (FLevel == 4) {
    const std::int16_t keys = r.I16();
    // Minimum entry sizes: a key 5 bytes (flag and two Str16A counts), a check 4, a foreign key 11
    // (four counts and three action bytes).
    r.CheckCount(keys, 5);
    for (int k = 0; k < keys; ++k) {
      const bool primary = r.U8() == 1;
      std::u16string name = Ansi(r.Str16A());
      const std::u16string list = Ansi(r.Str16A());
      def.KeyDefs.Add(std::make_unique<TVdbCandidateKeyDef>(std::move(name), primary, VdbSplitColumnList(list)));
    }
    const std::int16_t checks = r.I16();
    r.CheckCount(checks, 4);
    for (int k = 0; k < checks; ++k) {
      std::u16string name = Ansi(r.Str16A());
      std::u16string condition = r.Str16();
      def.CheckDefs.Add(std::make_unique<TVdbCheckDef>(std::move(name), std::move(condition)));
    }
    const std::int16_t foreign = r.I16();
    r.CheckCount(foreign, 11);
    for (int k = 0; k < foreign; ++k) {
      auto fk = std::make_unique<TVdbForeignKeyDef>(Ansi(r.Str16A()));
      fk->ParentTableName = Ansi(r.Str16A());
      fk->ParentColumnNames = VdbSplitColumnList(r.Str16());
      fk->ColumnNames = VdbSplitColumnList(r.Str16());
      // The first of the three action bytes is not used.
      r.U8();
      const std::uint8_t update = r.U8();
      const std::uint8_t del = r.U8();
      // Actions beyond traCascade are no referential action, so the header is damaged.
      if (update > traCascade || del > traCascade) Corrupt();
      fk->UpdateAction = static_cast<TVdbReferentialAction>(update);
      fk->DeleteAction = static_cast<TVdbReferentialAction>(del);
      def.ForeignKeyDefs.Add(std::move(fk));
    }
  }
  // Column definitions.
  const std::u16string self = TableName();
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const TOldColumn& c = cols[i];
    const bool nullable = (c.Options & coNullable) != 0;
    const TVdbDataType* type = nullptr;
    try {
      // Types chosen from the stored fields; type codes 14 and 15 give no type and count as damage
      // below.
      switch (c.Type) {
        case vctString:
        case vctWideString:
        case vctFixedBinary:
          type = TVdbDataType::GetDataType(c.Type, nullable, static_cast<std::uint32_t>(c.Size), FLevel);
          break;
        case vctFloat: type = TVdbDataType::GetFloatType(c.Type, nullable, c.Param, FLevel); break;
        case vctEnum: type = TVdbDataType::GetEnumType(nullable, false, enumNames[i], u'\n', u'\0', FLevel); break;
        case vctTime: {
          // Below level 4 the precision follows the stored size without the null byte: e.g. a
          // nullable 4-byte time keeps 3 bytes, so precision 2.
          const int precision = FLevel == 4 && c.Param > 0 ? VdbNormalizeTimePrecision(c.Param, FLevel)
                                                           : (c.Size - (nullable ? 1 : 0) < 4 ? 2 : 3);
          type = TVdbDataType::GetDateTimeType(c.Type, nullable, precision, FLevel);
          break;
        }
        case vctDate:
        case vctTimeStamp:
          type = TVdbDataType::GetDateTimeType(c.Type, nullable, 4, (c.Options & coHasNullByte) != 0, FLevel);
          break;
        case 14:
        case 15: break;
        default: type = TVdbDataType::GetDataType(c.Type, nullable, FLevel); break;
      }
    } catch (const EVdbEngine&) {
      type = nullptr;
    }
    if (!type) Corrupt();
    auto column = TVdbColumnDef::CreateColumnDef(c.Name, type, c.Options);
    // The type must give exactly the stored size, or the record layout would not match the file.
    if (column->Size() != c.Size) Corrupt();
    // The null-byte option follows the column actually created; the other options keep their
    // stored values.
    column->SetOptions((c.Options & ~coHasNullByte) | (column->Options() & coHasNullByte));
    column->SetCalculationSource(computations[i]);
    if (auto* adl = dynamic_cast<TVdbAdlColumnDef*>(column.get())) {
      adl->SetLinkedTable(c.LinkedTable == u"@" ? self : c.LinkedTable);
    }
    def.ColumnDefs.Add(std::move(column));
  }
  // Sets FRecordSize and FRecordIdPosition, on which the record-id check and LoadRecordCount
  // depend.
  AcceptColumns(def, columns, recordSize);
  if (FRecordIdPosition >= 0) {
    // With a record-id column the trailer ends with its index definition and the next record id.
    const auto vector = r.Bytes(VDB_SORT_VECTOR_SIZE);
    TVdbSortDef sort;
    try {
      sort.SetVectorData(std::span<const std::uint8_t, VDB_SORT_VECTOR_SIZE>(vector.data(), VDB_SORT_VECTOR_SIZE),
                         FLevel, &def.ColumnDefs);
    } catch (const EVdbEngine&) {
      Corrupt();  // an index definition naming no column is a damaged header
    }
    // The last record-id column takes the index spec, the same column BuildOldHeader writes it
    // for.
    for (int i = def.ColumnDefs.GetCount() - 1; i >= 0; --i) {
      if (auto* rid = dynamic_cast<TVdbRecordIdColumnDef*>(&def.ColumnDefs.GetColumnDef(i))) {
        rid->SetIndexSpec(sort.GetSource());
        break;
      }
    }
    // The reader started at columnsStart, so this is the field's position in the file.
    FNextIdPosition = columnsStart + static_cast<std::int64_t>(r.Position());
    r.I32();
  } else {
    FNextIdPosition = -1;
  }
  // Records start directly after the old header.
  FFileOffset = columnsStart + static_cast<std::int64_t>(r.Position());
  if (FNextIdPosition >= 0) ReadNextRecordId();
  LoadRecordCount();
}

// ---- Count

void TVdbHeapDataFile::LoadRecordCount() {
  std::uint8_t b[4];
  ReadBytes(RecordCountPosition(), b, 4);
  const auto stored = static_cast<std::int32_t>(vuGetU32(b));
  // A negative stored count is damage.
  if (stored < 0) Corrupt();
  // The count is limited to whole records the storage holds: e.g. 20480 bytes, area at 16384, size
  // 100 gives room 40, so a stored 50 becomes 40 and FCountCorrected is set.
  const std::int64_t room = std::max<std::int64_t>(0, StorageBytes() - FFileOffset) / FRecordSize;
  FCountCorrected = stored > room;
  FFileSize = FCountCorrected ? static_cast<std::int32_t>(room) : stored;
}

void TVdbHeapDataFile::WriteCount() {
  std::uint8_t b[4];
  vuPutU32(b, static_cast<std::uint32_t>(FFileSize));
  // Written after every insert and delete, between writes of records elsewhere in the file.
  WriteHeaderBytes(RecordCountPosition(), b, 4);
}

// Writing the count makes the stored value match again, so the correction flag is cleared.
void TVdbHeapDataFile::StoreRecordCount() {
  CheckWritable();
  WriteCount();
  FCountCorrected = false;
}

// ---- New files

void TVdbHeapDataFile::NewFile(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def, bool exclusive) {
  // The table name is taken first for the error messages below.
  const std::u16string table = TableName();
  if (level < 1 || level > VDB_MAX_TABLE_LEVEL) Corrupt();
  TvuEncryptionMethod method = cryptor.EncryptionMethod();
  // Classic ciphers exist only below level 4, the other strong ciphers only from level 4.
  if (level >= 4 && (method == emClassic1 || method == emClassic5)) {
    RaiseEngineError(errFeatureNotAtLevel, {table, u"Classic encryption"});
  }
  if (level < 4 && method != emNone && method != emProtection && method != emClassic1 && method != emClassic5) {
    RaiseEngineError(errFeatureNotAtLevel, {table, u"Strong encryption"});
  }
  // An old header names no cipher: its password with a key that has a numeric part is read
  // as classic 1, so that is the classic method such a table is enciphered with.
  if (level < 4 && method == emClassic5) {
    method = emClassic1;
    cryptor.SetEncryptionMethod(method);
  }
  if (!cryptor.Initialize()) RaiseEngineError(errInvalidPassword, {});
  // Levels 1 to 4 build their header separately.
  if (level < 5) {
    NewOldFile(level, cryptor, def, exclusive);
    return;
  }
  BeginNewFile(level, cryptor, def);
  const auto& cols = def.ColumnDefs;
  std::vector<std::uint8_t> block = BuildDefinitionBlock(level, cryptor, def);
  // E.g. a 1000-byte block: (4529 + 1000 + 16384) / 8192 × 8192 = 16384, leaving 10855 spare
  // bytes.
  const std::int64_t start =
      (kDefLengthOffset + 4 + static_cast<std::int64_t>(block.size()) + kDefinitionSlack) / kRecordAreaAlign *
      kRecordAreaAlign;
  // Zero padding fills the gap up to the record area, so the stored length L ends at start and the
  // padding is enciphered with the block.
  block.resize(static_cast<std::size_t>(start - kDefBlockOffset), 0);
  if (TVdbEncryption* cipher = cryptor.Encryption()) cipher->EncryptBlock(block.data(), block.size());
  // The storage is created only after the block is built, so an invalid definition leaves no file
  // behind.
  FStorage.Create(VDB_DATA_PAGE_SIZE, exclusive);
  try {
    std::int32_t nextId = 1;
    // The next id starts at the start value of the last record-id column, 1 without one.
    for (int i = cols.GetCount() - 1; i >= 0; --i) {
      if (auto* rid = dynamic_cast<const TVdbRecordIdColumnDef*>(&cols.GetColumnDef(i))) {
        nextId = rid->StartValue();
        break;
      }
    }
    // Zero-filled, so the count, the ignored halves and the index-name area start as zeros.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(kFixedHeaderSize), 0);
    vuPutU32(head.data() + kMagicOffset, kVdbHeapMagic);
    vuPutU16(head.data() + kLevelOffset, static_cast<std::uint16_t>(level));
    head[kEncryptionOffset] = VdbEncryptionCode(method);
    vuPutU32(head.data() + kNextIdOffset, static_cast<std::uint32_t>(nextId));
    vuPutU32(head.data() + kDefLengthOffset, static_cast<std::uint32_t>(block.size()));
    WriteBytes(0, head.data(), static_cast<std::int64_t>(head.size()));
    WriteBytes(kDefBlockOffset, block.data(), static_cast<std::int64_t>(block.size()));
    FinishNewFile(start, def);
    FNextRecordId = nextId;
  } catch (...) {
    // Any failure after Create undoes, closes and removes the new file before the error
    // propagates.
    DiscardNewFile();
    throw;
  }
}

std::vector<std::uint8_t> TVdbHeapDataFile::BuildOldHeader(int level, TvuCryptor& cryptor,
                                                         const TVdbTableDefinition& def,
                                                         std::int64_t& nextIdPosition) const {
  // Builds the whole old header in memory and returns it; nextIdPosition receives the next-id
  // field's offset, or -1.
  const TOldLayout layout = OldLayout(level);
  const auto& cols = def.ColumnDefs;
  const std::int32_t recordSize = cols.GetRecordSize();
  const int columns = cols.GetCount();
  TOldHeaderWriter w;
  // 8-bit text of the header; a text the built-in code page cannot hold, or one longer than
  // its field, cannot be stored at this level.
  auto bytesOf = [&](std::u16string_view text, std::size_t capacity, std::u16string_view owner,
                     const char16_t* feature) {
    // Texts must survive the code-page round trip unchanged and fit their field, otherwise the
    // feature is not available at this level.
    std::string bytes = TvuCodePage::FromUnicode(VDB_BUILTIN_CODE_PAGE, text);
    if (bytes.size() > capacity || TvuCodePage::ToUnicode(VDB_BUILTIN_CODE_PAGE, bytes) != text) {
      RaiseEngineError(errFeatureNotAtLevel, {std::u16string(owner), feature});
    }
    return bytes;
  };
  w.U32(kVdbHeapMagic).U16(static_cast<std::uint16_t>(level));
  if (level >= 3) {
    std::string code = def.OldCollationCode.substr(0, 3);
    w.Short(code, 3);
  }
  // The count starts at 0; the field widths here produce the OldLayout offsets.
  w.U32(0).U16(static_cast<std::uint16_t>(recordSize)).U16(static_cast<std::uint16_t>(columns));
  if (level == 4) w.U32(static_cast<std::uint32_t>(def.Capacity));
  // Zero-fills the index-name area, so the column definitions start where ParseOldHeader looks for
  // them.
  w.Zero(static_cast<std::size_t>(layout.NamesOffset + layout.NamesSize) - w.Size());
  const std::size_t unlimited = static_cast<std::size_t>(-1);
  for (int i = 0; i < columns; ++i) {
    const TVdbColumnDef& c = cols.GetColumnDef(i);
    const TVdbColumnType type = c.ColumnType();
    const std::uint32_t options = c.Options();
    int param = 0;
    if (auto* n = dynamic_cast<const TVdbNumberColumnDef*>(&c)) param = n->Scale();
    if (auto* t = dynamic_cast<const TVdbTimeColumnDef*>(&c)) param = t->Precision();
    if (auto* e = dynamic_cast<const TVdbEnumColumnDef*>(&c)) param = static_cast<int>(e->Items().size());
    const auto* adl = dynamic_cast<const TVdbAdlColumnDef*>(&c);
    const int sizeField = type == vctRelation ? 0 : c.Size() - 1;
    if (level == 4) {
      w.Str16A(bytesOf(c.Name(), unlimited, c.Name(), u"Column name")).U16(static_cast<std::uint16_t>(sizeField));
      // The marker makes ParseOldHeader take the options whole.
      w.U8(static_cast<std::uint8_t>(type)).U32(options | kOldOptionsMarker);
      if (adl) w.Str16A(bytesOf(adl->LinkedTable(), unlimited, c.Name(), u"Linked table name"));
      if (type == vctFloat || type == vctTime || type == vctEnum) w.U16(static_cast<std::uint16_t>(param));
      continue;
    }
    // Levels 1-3: fixed entries with the option nibble and a parameter byte.
    const bool keyed = type == vctRecordId || type == vctLink;
    // The reverse of OptionsFromNibble: keyed columns put their no-index bit into the null-byte
    // bit, others their null-byte bit.
    std::uint32_t nibble = options & (coComputed | coRangeConstraint | coAppendOnly);
    if (keyed ? (options & coNoIndex) != 0 : (options & coHasNullByte) != 0) nibble |= coHasNullByte;
    std::uint8_t parameter = 0;
    // Times store parameter 5, floats 0xF0 + scale, enums their item count.
    if (type == vctTime) parameter = 5;
    if (type == vctFloat) parameter = static_cast<std::uint8_t>(0xF0 + param);
    if (type == vctEnum) parameter = static_cast<std::uint8_t>(param);
    std::string name = bytesOf(c.Name(), kOldNameCapacity, c.Name(), u"Column name");
    if (adl) {
      name += "(" + bytesOf(adl->LinkedTable(), unlimited, c.Name(), u"Linked table name") + ")";
      // The joined "name(table)" is cut to 40 bytes at level 3 and 35 at levels 1 and 2.
      name.resize(std::min<std::size_t>(name.size(), level == 3 ? kOldNameCapacity : kOldLinkNameCapacity));
    }
    w.Zero(2).Short(name, kOldNameCapacity);
    if (level == 3) {
      // Level-3 entry: size at 43, parameter 45, a zero at 46, type 47, nibble 48, zeros to 54.
      w.U16(static_cast<std::uint16_t>(sizeField)).U8(parameter).U8(0).U8(static_cast<std::uint8_t>(type));
      w.U8(static_cast<std::uint8_t>(nibble)).Zero(kOldColumnSize3 - 49);
    } else {
      // Levels 1 and 2 have one byte for the size and four bits for the type.
      if (sizeField > 0xFF || type > 0x0F) RaiseEngineError(errFeatureNotAtLevel, {c.Name(), u"Data type"});
      w.U8(static_cast<std::uint8_t>(sizeField)).U8(parameter);
      w.U8(static_cast<std::uint8_t>(nibble << 4 | type));
    }
  }
  // The password field names the cipher or holds the password (upper-cased below level 4).
  std::u16string stored;
  switch (cryptor.EncryptionMethod()) {
    case emFast: stored = u"_en:td_"; break;
    case emBlowfish: stored = u"_en:bf_"; break;
    case emRijndael: stored = u"_en:rj_"; break;
    case emNone: break;
    default: stored = cryptor.GetPassword(); break;
  }
  if (level < 4) {
    for (auto& ch : stored) {
      if (ch >= u'a' && ch <= u'z') ch = static_cast<char16_t>(ch - u'a' + u'A');
    }
  }
  // Below level 4 the password is upper-cased before scrambling, so ParseOldHeader compares it
  // without regard to case.
  w.Short(VdbScramblePassword8(bytesOf(stored, kOldPasswordCapacity, TableName(), u"Password")), kOldPasswordCapacity);
  if (level == 4) {
    // Random letters except the record size and column count; only the 40 characters are
    // enciphered, the count before them stays plain.
    std::u16string check = RandomLetters(kOldCheckLength);
    check[kOldCheckRecordSize] = static_cast<char16_t>(recordSize);
    check[kOldCheckColumnCount] = static_cast<char16_t>(columns);
    const std::size_t at = w.Size() + 2;
    w.Str16(check);
    if (TVdbEncryption* cipher = cryptor.Encryption()) cipher->EncryptBlock(w.Data() + at, 2 * kOldCheckLength);
  }
  for (int i = 0; i < columns; ++i) {
    if (auto* e = dynamic_cast<const TVdbEnumColumnDef*>(&cols.GetColumnDef(i))) {
      for (const auto& item : e->Items()) {
        w.Short(bytesOf(item.Name, kOldEnumItemCapacity, e->Name(), u"Enum value length"), kOldEnumItemCapacity);
      }
    }
  }
  if (level < 4) {
    for (int i = 0; i < columns; ++i) {
      const TVdbColumnDef& c = cols.GetColumnDef(i);
      if ((c.Options() & coComputed) == 0) continue;
      w.Short(bytesOf(c.CalculationSource(), kOldComputationCapacity, c.Name(), u"Computation length"),
              kOldComputationCapacity);
    }
  } else {
    std::vector<int> computed;
    for (int i = 0; i < columns; ++i) {
      // Level 4 stores texts of columns with a calculation source that have no range constraint.
      if (!cols.GetColumnDef(i).CalculationSource().empty() && (cols.GetColumnDef(i).Options() & coRangeConstraint) == 0) {
        computed.push_back(i);
      }
    }
    w.U16(static_cast<std::uint16_t>(computed.size()));
    for (int i : computed) w.U16(static_cast<std::uint16_t>(i + 1)).Str16(cols.GetColumnDef(i).CalculationSource());
  }
  std::size_t range = 0;
  for (int i = 0; i < columns; ++i) {
    if ((cols.GetColumnDef(i).Options() & coRangeConstraint) == 0) continue;
    // Range data comes from def in column order; columns beyond what def holds get 16 zero bytes.
    if (range < def.RangeData.size()) {
      w.Raw(def.RangeData[range].data(), kRangeDataSize);
    } else {
      w.Zero(kRangeDataSize);
    }
    ++range;
  }
  if (level == 4) {
    w.U16(static_cast<std::uint16_t>(def.KeyDefs.GetCount()));
    for (int k = 0; k < def.KeyDefs.GetCount(); ++k) {
      const auto& key = def.KeyDefs.GetNamedDef(k);
      w.U8(key.IsPrimary() ? 1 : 0).Str16A(bytesOf(key.Name(), unlimited, key.Name(), u"Key name"));
      w.Str16A(bytesOf(key.JoinedColumnNames(), unlimited, key.Name(), u"Key columns"));
    }
    w.U16(static_cast<std::uint16_t>(def.CheckDefs.GetCount()));
    for (int k = 0; k < def.CheckDefs.GetCount(); ++k) {
      const auto& check = def.CheckDefs.GetNamedDef(k);
      w.Str16A(bytesOf(check.Name(), unlimited, check.Name(), u"Check name")).Str16(check.ConditionText());
    }
    w.U16(static_cast<std::uint16_t>(def.ForeignKeyDefs.GetCount()));
    for (int k = 0; k < def.ForeignKeyDefs.GetCount(); ++k) {
      const auto& fk = def.ForeignKeyDefs.GetNamedDef(k);
      w.Str16A(bytesOf(fk.Name(), unlimited, fk.Name(), u"Foreign key name"));
      w.Str16A(bytesOf(fk.ParentTableName, unlimited, fk.Name(), u"Parent table name"));
      w.Str16(VdbJoinColumnList(fk.ParentColumnNames)).Str16(VdbJoinColumnList(fk.ColumnNames));
      w.U8(static_cast<std::uint8_t>(fk.UpdateAction)).U8(static_cast<std::uint8_t>(fk.UpdateAction));
      w.U8(static_cast<std::uint8_t>(fk.DeleteAction));
    }
  }
  nextIdPosition = -1;
  // Only the last record-id column gets a unique index definition and the next-id field; its
  // header offset is also its file position, since the header is written at 0.
  for (int i = columns - 1; i >= 0; --i) {
    auto* rid = dynamic_cast<const TVdbRecordIdColumnDef*>(&cols.GetColumnDef(i));
    if (!rid) continue;
    TVdbSortDef sort = TVdbSortDef::FromSpecification(rid->IndexSpec().empty() ? rid->Name() : rid->IndexSpec(), cols, level);
    sort.IsUnique = true;
    std::array<std::uint8_t, VDB_SORT_VECTOR_SIZE> vector{};
    sort.GetVectorData(vector);
    w.Raw(vector.data(), vector.size());
    nextIdPosition = static_cast<std::int64_t>(w.Size());
    w.U32(static_cast<std::uint32_t>(rid->StartValue()));
    break;
  }
  return w.Take();
}

// The definition is checked before anything exists; an existing file is refused before any open
// file is closed.
void TVdbHeapDataFile::BeginNewFile(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def) {
  const auto& cols = def.ColumnDefs;
  if (cols.GetCount() < 1 || cols.GetCount() > VDB_MAX_COLUMNS || cols.GetRecordSize() < 1 ||
      cols.GetRecordSize() > VDB_MAX_RECORD_SIZE || def.Capacity < 1) {
    Corrupt();
  }
  if (FFileSystem.FileExists(FFileName)) RaiseEngineError(errFileExists, {FFileName});
  if (IsOpen()) Close();
  FLevel = static_cast<std::int16_t>(level);
  FCryptor = &cryptor;
}

// The header is built before Create, so a text that cannot be stored leaves no file.
void TVdbHeapDataFile::NewOldFile(int level, TvuCryptor& cryptor, const TVdbTableDefinition& def, bool exclusive) {
  BeginNewFile(level, cryptor, def);
  std::int64_t nextIdPosition = -1;
  const std::vector<std::uint8_t> header = BuildOldHeader(level, cryptor, def, nextIdPosition);
  FStorage.Create(VDB_DATA_PAGE_SIZE, exclusive);
  try {
    WriteBytes(0, header.data(), static_cast<std::int64_t>(header.size()));
    const auto start = static_cast<std::int64_t>(header.size());
    FinishNewFile(start, def);
    FNextIdPosition = nextIdPosition;
    // The next id is read back from the built header, where the start value was written.
    FNextRecordId = nextIdPosition >= 0 ? static_cast<std::int32_t>(vuGetU32(header.data() + nextIdPosition)) : 1;
  } catch (...) {
    DiscardNewFile();
    throw;
  }
}

// Sizes the storage to whole pages up to the record area and flushes it before the in-memory state
// is set.
void TVdbHeapDataFile::FinishNewFile(std::int64_t recordsStart, const TVdbTableDefinition& def) {
  FStorage.Guarded(errFileWrite, [&] {
    SetPageCountFor(recordsStart);
    FStorage.Client().Flush();
  });
  FFileOffset = recordsStart;
  FFileSize = 0;
  FCountCorrected = false;
  FIndexNames.clear();
  AcceptColumns(def, def.ColumnDefs.GetCount(), def.ColumnDefs.GetRecordSize());
}

// Undo failures are ignored: the file is removed anyway and the earlier error is the one raised.
void TVdbHeapDataFile::DiscardNewFile() noexcept {
  try {
    FStorage.Client().Undo();
  } catch (...) {
    // The file is removed below; the first error is the one to report.
  }
  FStorage.CloseQuietly();
  FFileSystem.DeleteFile(FFileName);
}

// Rounds up to whole pages: e.g. 16384 bytes with 4096-byte pages gives 4, 16385 gives 5.
void TVdbHeapDataFile::SetPageCountFor(std::int64_t bytes) {
  TVdbClientStorage& client = FStorage.Client();
  const std::int64_t pageSize = client.GetPageSize();
  client.SetPageCount((bytes + pageSize - 1) / pageSize);
}

void TVdbHeapDataFile::Close() {
  FFileSize = 0;
  FCountCorrected = false;
  TVdbDataFile::Close();
}

// The zero count is written before the storage is cut to the header.
void TVdbHeapDataFile::Clear() {
  CheckWritable();
  FFileSize = 0;
  WriteCount();
  FStorage.Guarded(errFileWrite, [&] { SetPageCountFor(FFileOffset); });
}

// The count in memory may differ from the reverted or reloaded file, so it is read again.
void TVdbHeapDataFile::Undo() {
  TVdbDataFile::Undo();
  if (IsOpen()) LoadRecordCount();
}

void TVdbHeapDataFile::Invalidate() {
  TVdbDataFile::Invalidate();
  if (IsOpen()) LoadRecordCount();
}

// ---- Records

std::int32_t TVdbHeapDataFile::GetNextRecordNo(std::int32_t recNo) const {
  // 0 serves as the position before the first record: next(0) is 1 in a non-empty table; past the
  // last record the result is negative.
  return recNo >= 0 && recNo < FFileSize ? recNo + 1 : -errRecordNotFoundResult;
}

std::int32_t TVdbHeapDataFile::GetPrevRecordNo(std::int32_t recNo) const {
  // Record 1 and numbers beyond the count have no predecessor.
  return recNo >= 2 && recNo <= FFileSize ? recNo - 1 : -errRecordNotFoundResult;
}

void TVdbHeapDataFile::CheckRecNo(std::int32_t recNo) const {
  if (recNo < 1 || recNo > FFileSize) RaiseEngineError(errRecordNotFound, {});
}

void TVdbHeapDataFile::ReadRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) {
  CheckRecNo(recNo);
  if (buffer.size() < FRecordSize) RaiseEngineError(errInvalidParameterValue, {u"record buffer"});
  ReadBytes(FFileOffset + static_cast<std::int64_t>(recNo - 1) * FRecordSize, buffer.data(), FRecordSize);
  // Deciphered in place in the caller's buffer.
  if (TVdbEncryption* cipher = FCryptor ? FCryptor->Encryption() : nullptr) cipher->DecryptBlock(buffer.data(), FRecordSize);
}

void TVdbHeapDataFile::WriteRecord(std::int32_t recNo, std::span<const std::uint8_t> buffer) {
  CheckWritable();
  // Numbers below 1 raise a write error naming the file, before the range check.
  if (recNo < 1) RaiseEngineError(errFileWrite, {FFileName});
  CheckRecNo(recNo);
  if (buffer.size() < FRecordSize) RaiseEngineError(errInvalidParameterValue, {u"record buffer"});
  const std::uint8_t* bytes = StoredBytes(buffer);
  WriteBytes(FFileOffset + static_cast<std::int64_t>(recNo - 1) * FRecordSize, bytes, FRecordSize);
}

// Returns the bytes to store: the caller's buffer when plain, else an enciphered copy in
// FCipherBytes, valid until the next call.
const std::uint8_t* TVdbHeapDataFile::StoredBytes(std::span<const std::uint8_t> buffer) {
  TVdbEncryption* cipher = FCryptor ? FCryptor->Encryption() : nullptr;
  // A plain record is written from the caller's buffer as it is.
  if (cipher == nullptr) return buffer.data();
  FCipherBytes.assign(buffer.begin(), buffer.begin() + FRecordSize);
  cipher->EncryptBlock(FCipherBytes.data(), FCipherBytes.size());
  return FCipherBytes.data();
}

std::int32_t TVdbHeapDataFile::InsertRecord(std::span<const std::uint8_t> buffer) {
  CheckWritable();
  if (!CanAppend()) RaiseEngineError(errCapacityReached, {TableName()});
  if (buffer.size() < FRecordSize) RaiseEngineError(errInvalidParameterValue, {u"record buffer"});
  const std::uint8_t* bytes = StoredBytes(buffer);
  const std::int32_t recNo = FFileSize + 1;
  // The new record goes to slot FFileSize + 1, right after the last one.
  WriteBytes(FFileOffset + static_cast<std::int64_t>(FFileSize) * FRecordSize, bytes, FRecordSize);
  // The count in memory changes only with the stored one, so a failed insert leaves both.
  FFileSize = recNo;
  try {
    FStorage.Guarded(errFileWrite, [&] {
      WriteCount();
      SetPageCountFor(GetStorageSize());
    });
  } catch (const EVdbEngine&) {
    --FFileSize;
    throw;
  }
  return recNo;
}

void TVdbHeapDataFile::DeleteRecord(std::int32_t recNo) {
  CheckWritable();
  CheckRecNo(recNo);
  // Only the last record can go, so record numbers stay dense.
  if (recNo != FFileSize) RaiseEngineError(errNotSupported, {u"Deleting a record other than the last of a heap file"});
  // Lowered first because WriteCount stores FFileSize; restored when the write fails, after which
  // the storage is shrunk to the new size.
  --FFileSize;
  try {
    WriteCount();
  } catch (const EVdbEngine&) {
    ++FFileSize;
    throw;
  }
  FStorage.Guarded(errFileWrite, [&] { SetPageCountFor(GetStorageSize()); });
}

}  // namespace vdb
