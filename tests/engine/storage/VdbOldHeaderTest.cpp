// Heap data files of levels 1 to 4, built byte by byte from their layouts: the header is read
// into definitions, records are read, names are repaired, passwords and check strings are
// verified, and damaged old headers give engine errors.
#include <gtest/gtest.h>

#include "DataFileTestSupport.h"
#include "base/VdbErrorCodes.h"
#include "base/vuLittleEndian.h"

namespace vdb {
namespace {

using test::EngineCode;
using test::TStorageWorld;

// Appends little-endian fields to B, each method returning *this so that a whole layout reads as
// one chain. Size gives the offset where the next field will land, which the builders check
// against the fixed offsets that the damage cases patch.
class TBytes {
 public:
  TBytes& U8(std::uint8_t v) {
    B.push_back(v);
    return *this;
  }
  // The low byte goes first, and U32 writes its low half first, so U32(0x01020304) appends 04 03
  // 02 01.
  TBytes& U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8)); }
  TBytes& U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16)); }
  TBytes& Zero(std::size_t n) {
    B.insert(B.end(), n, 0);
    return *this;
  }
  // Copies the bytes as they are, with no length and no terminator; the length-prefixed forms
  // below build on it.
  TBytes& Raw(std::string_view s) {
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
  TBytes& Str16A(std::string_view s) { return U16(static_cast<std::uint16_t>(s.size())).Raw(s); }
  // The count is in UTF-16 units, not bytes, so u"1.5" takes 2 + 6 bytes.
  TBytes& Str16(std::u16string_view s) {
    U16(static_cast<std::uint16_t>(s.size()));
    for (char16_t c : s) U16(c);
    return *this;
  }
  // 1 length byte + `capacity` bytes.
  TBytes& Short(std::string_view s, std::size_t capacity) { return U8(static_cast<std::uint8_t>(s.size())).Raw(s).Zero(capacity - s.size()); }
  std::size_t Size() const { return B.size(); }
  std::vector<std::uint8_t> B;
};

// Reverses the password and inverts every bit, the form the builders put into the 10-byte password
// field. For example, "AB" becomes ~'B', ~'A', that is 0xBD 0xBE.
std::string Scrambled(std::string_view password) {
  std::string out(password.rbegin(), password.rend());
  for (auto& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  return out;
}

// Level 4: IRSZ integer, TELEP string(20), TERULET nullable float (scale 2), ID record id.
// With `cipher` the password field holds `marker`, and the check string and every record are
// enciphered.
std::vector<std::uint8_t> Level4File(std::uint32_t count = 2, std::uint16_t checkRecordSize = 38,
                                     std::u16string computation = u"1.5", std::string_view marker = {},
                                     TVdbEncryption* cipher = nullptr) {
  TBytes b;
  // Fixed header: magic, level, the collation code in a Short of 3, count, record size 38, column
  // count 4 and capacity 5000. That is 4+2+4+4+2+2+4 = 22 bytes, which puts the count at 10, the
  // record size at 14, the column count at 16 and the capacity at 18.
  b.U32(kVdbHeapMagic).U16(4).Short("ANS", 3).U32(count).U16(38).U16(4).U32(5000);
  const std::size_t area = b.Size();
  // The index-name area is a 2-byte count plus 2250 bytes, room for fifty 45-byte Short(…, 44)
  // slots. Only IRSZ is filled, a count of 51 is refused, and the column list starts at 2274.
  b.U16(1).Short("IRSZ", 44).Zero(2252 - 2 - 45);
  EXPECT_EQ(area, 22u);
  EXPECT_EQ(b.Size(), 2274u);
  // Each column is a Str16A name, a size one less than its width in the record (IRSZ 4 → 3, TELEP
  // 21 → 20, TERULET 8 plus null byte → 8), a type byte and 32-bit options; only TERULET adds a
  // 16-bit scale. IRSZ's size sits at 2274 + 6, and the list ends at 2330.
  b.Str16A("IRSZ").U16(3).U8(vctInteger).U32(0x80);
  b.Str16A("TELEP").U16(20).U8(vctString).U32(0x80);
  b.Str16A("TERULET").U16(8).U8(vctFloat).U32(0x80 | coNullable | coHasNullByte).U16(2);
  b.Str16A("ID").U16(3).U8(vctRecordId).U32(0x80);
  // Without a cipher the marker is empty and the field holds a zero length; with one, the
  // scrambled marker tells the reader which method to use.
  b.Short(Scrambled(marker), 10);
  // Forty units with the record size at unit 7. Only the 80 data bytes are enciphered, not the
  // length. A size that disagrees with the header, as in Level4File(2, 37), is reported as invalid
  // credentials.
  std::u16string check(40, u'q');
  check[7] = static_cast<char16_t>(checkRecordSize);
  check[31] = 4;
  b.Str16(check);
  if (cipher) cipher->EncryptBlock(b.B.data() + b.Size() - 80, 80);
  // One computation for the third column, TERULET, which reads back with this text as its source.
  b.U16(1).U16(3).Str16(computation);       // computations
  b.U16(1).U8(1).Str16A("PK").Str16A("IRSZ");  // keys
  b.U16(1).Str16A("CHK").Str16(u"IRSZ > 0");   // checks
  b.U16(1).Str16A("FK").Str16A("Parent").Str16(u"PID").Str16(u"IRSZ").U8(3).U8(3).U8(1);
  // This record-id index block is 50 bytes, and its first byte names the column: 4, the ID column
  // counted from one. The damage cases reach it at size − 76 − 4 − 50, and they refuse both 9 and
  // 0 there.
  b.U16(4 | 0).U16(4).U8(vctRecordId).Zero(4).U8(0xFF).Zero(40);  // record-id index, unique
  b.U32(7);                                                        // next record id
  // Records are 4 + 21 + 9 + 4 = 38 bytes, with TERULET at 25 and ID at 34. Record 1's null byte
  // is 1 and record 2's is 0, and the test reads record 2 as the null one. Each record is
  // enciphered on its own.
  for (std::uint8_t r = 1; r <= 2; ++r) {
    b.U32(1000u * r);                           // IRSZ
    b.U8(3).Raw("Aba").Zero(17);                // TELEP: count + 20 bytes
    b.Zero(8).U8(r == 1 ? 1 : 0);               // TERULET 0.0, null byte last (level 4)
    b.U32(r);                                   // ID
    if (cipher) cipher->EncryptBlock(b.B.data() + b.Size() - 38, 38);
  }
  return b.B;
}

// Level 3: IRSZ smallint, TELEP string(20), LINK to Other (no index), TELEP again, an unnamed
// byte column, IDO time (4 bytes); protected by "Abc".
std::vector<std::uint8_t> Level3File() {
  TBytes b;
  // Level 3 has no capacity field, so its fixed header is 18 bytes. The record size is 53 = IRSZ 2
  // + TELEP 21 + LINK 4 + TELEP 21 + byte 1 + IDO 4.
  b.U32(kVdbHeapMagic).U16(3).Short("ANS", 3).U32(1).U16(2 + 21 + 4 + 21 + 1 + 4).U16(6);
  // A zero index-name count and 675 zero bytes bring the first column to offset 695.
  b.U16(0).Zero(675);
  EXPECT_EQ(b.Size(), 695u);
  auto column = [&](std::string_view name, std::uint16_t size, std::uint8_t param, std::uint8_t type,
                    std::uint8_t nibble) {
    // Each level-3 column takes 54 bytes: two zeros, the name in a Short of 40, a 16-bit size
    // minus one, the type parameter, a zero, the type, a flag byte and five zeros.
    b.Zero(2).Short(name, 40).U16(static_cast<std::uint16_t>(size - 1)).U8(param).U8(0).U8(type).U8(nibble).Zero(5);
  };
  column("IRSZ", 2, 0, vctSmallInt, 0);
  // "TELEP_" reads back as TELEP and the later "TELEP" as TELEP_2; "LINK(Other)" becomes LINK
  // linked to Other, and "?" becomes Column_5.
  column("TELEP_", 21, 0, vctString, 0);
  column("LINK(Other)", 4, 0, vctLink, 8);
  column("TELEP", 21, 0, vctString, 0);
  column("?", 1, 0, vctByte, 0);
  column("IDO", 4, 5, vctTime, 0);
  // The password is stored in upper case, and the test opens with "abc", so the comparison at this
  // level ignores case.
  b.Short(Scrambled("ABC"), 10);
  // The one record: IRSZ 7, TELEP "Aba", a zero link, an empty TELEP, byte 9 and IDO 60000, which
  // reads back as 60000 ms.
  b.U16(7).U8(1).Raw("Aba").Zero(17).U32(0).U8(0).Raw(std::string(20, '\0')).U8(9).U32(60000);
  return b.B;
}

// Level 2: A byte, F float (scale 2, computed "A*2"), E enum (Egy, Ketto), D date.
std::vector<std::uint8_t> Level2File(bool levelOne = false) {
  TBytes b;
  // Levels 1 and 2 carry neither a collation code nor a capacity. The header is 4+2+4+2+2 = 14
  // bytes, and the record is 14 = A 1 + F 8 + E 1 + D 4.
  b.U32(kVdbHeapMagic).U16(levelOne ? 1 : 2).U32(1).U16(1 + 8 + 1 + 4).U16(4);
  // Level 1 pads the index area with 65 zeros where level 2 has 675; the rest of the layout is the
  // same.
  b.U16(0).Zero(levelOne ? 65 : 675);
  auto column = [&](std::string_view name, std::uint8_t size, std::uint8_t param, std::uint8_t type,
                    std::uint8_t nibble) {
    // These columns take 46 bytes. The size minus one fits one byte here, and the flag nibble
    // shares the type byte's high half, so F's byte is (1 << 4) | vctFloat.
    b.Zero(2).Short(name, 40).U8(static_cast<std::uint8_t>(size - 1)).U8(param).U8(static_cast<std::uint8_t>(nibble << 4 | type));
  };
  column("A", 1, 0, vctByte, 0);
  column("F", 8, 0xF2, vctFloat, 1);
  column("E", 1, 2, vctEnum, 0);
  column("D", 4, 0, vctDate, 0);
  // The password field is empty, so Open's default empty key succeeds.
  b.Short("", 10);
  // E's parameter 2 matches these two items, stored in 20-byte Shorts after the password.
  b.Short("Egy", 20).Short("Ketto", 20);
  b.Short("A*2", 255);
  // The record: A = 21, F = 0.0, E = 2 at offset 9, and D = 0, which a date reads as null.
  b.U8(21).Zero(8).U8(2).U32(0);
  return b.B;
}

// Each Open stores the bytes as /Old.dat, sets the key on the one shared Cryptor and reads the
// header into the shared Def. The tests then inspect Def and Cryptor for the file just opened.
class VdbOldHeaderTest : public ::testing::Test {
 protected:
  std::unique_ptr<TVdbHeapDataFile> Open(const std::vector<std::uint8_t>& bytes, const char16_t* key = u"") {
    World.Store(u"/Old.dat", bytes);
    auto file = World.HeapFile(u"/Old.dat");
    Cryptor.SetKey(key);
    file->Open(true, false, Cryptor, Def);
    return file;
  }
  TStorageWorld World;
  TvuCryptor Cryptor;
  TVdbTableDefinition Def;
};

TEST_F(VdbOldHeaderTest, Level4HeaderAndRecords) {
  auto file = Open(Level4File());
  EXPECT_EQ(file->Level(), 4);
  EXPECT_EQ(file->GetRecordCount(), 2);
  EXPECT_EQ(file->RecordSize(), 38);
  EXPECT_EQ(Def.Capacity, 5000);
  EXPECT_EQ(Def.OldCollationCode, "ANS");
  EXPECT_EQ(file->IndexNames(), std::vector<std::u16string>{u"IRSZ"});
  ASSERT_EQ(Def.ColumnDefs.GetCount(), 4);
  const auto& terulet = Def.ColumnDefs.GetColumnDef(2);
  EXPECT_EQ(terulet.Name(), u"TERULET");
  EXPECT_TRUE(terulet.Nullable());
  EXPECT_EQ(static_cast<const TVdbNumberColumnDef&>(terulet).Scale(), 2);
  EXPECT_EQ(terulet.CalculationSource(), u"1.5");
  EXPECT_EQ(Def.KeyDefs.GetNamedDef(0).Name(), u"PK");
  EXPECT_TRUE(Def.KeyDefs.GetNamedDef(0).IsPrimary());
  EXPECT_EQ(Def.CheckDefs.GetNamedDef(0).ConditionText(), u"IRSZ > 0");
  const auto& fk = Def.ForeignKeyDefs.GetNamedDef(0);
  EXPECT_EQ(fk.ParentTableName, u"Parent");
  EXPECT_EQ(fk.ColumnNames, std::vector<std::u16string>{u"IRSZ"});
  EXPECT_EQ(fk.UpdateAction, traCascade);
  EXPECT_EQ(fk.DeleteAction, traSetNull);
  EXPECT_EQ(static_cast<const TVdbRecordIdColumnDef&>(Def.ColumnDefs.GetColumnDef(3)).IndexSpec(), u"ID");
  EXPECT_EQ(file->RecordIdPosition(), 34);
  EXPECT_EQ(file->ReadNextRecordId(), 7);
  // Records follow the header directly, so their area starts two 38-byte records before the end.
  EXPECT_EQ(file->RecordAreaStart(), static_cast<std::int64_t>(Level4File().size()) - 2 * 38);

  std::vector<std::uint8_t> record(38);
  TVdbDataValue v;
  for (std::int32_t r = 1; r <= 2; ++r) {
    file->ReadRecord(r, record);
    const auto& cols = Def.ColumnDefs;
    // Offsets 0, 4 and 25 are the positions of IRSZ, TELEP and TERULET in the 38-byte layout.
    cols.GetColumnDef(0).DataType()->SetReference(v, record, 0);
    EXPECT_EQ(cols.GetColumnDef(0).DataType()->GetInteger(v), 1000 * r);
    cols.GetColumnDef(1).DataType()->SetReference(v, record, 4);
    EXPECT_EQ(cols.GetColumnDef(1).DataType()->GetWideString(v), u"Aba");
    cols.GetColumnDef(2).DataType()->SetReference(v, record, 25);
    EXPECT_EQ(cols.GetColumnDef(2).DataType()->IsNull(v), r == 2);
  }
}

// Level 4 names its cipher by a marker in the password field; the enciphered check string
// proves the key before any record is read.
TEST_F(VdbOldHeaderTest, Level4EncipheredTablesOpenWithTheirKeyOnly) {
  const struct {
    const char* Marker;
    TvuEncryptionMethod Method;
  } cases[] = {{"_en:td_", emFast}, {"_en:bf_", emBlowfish}, {"_en:rj_", emRijndael}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Marker);
    // Builds the cipher with the same key; its Encryption() enciphers the check string and records
    // while Level4File writes them.
    TvuCryptor maker(c.Method, u"Kulcs 4");
    ASSERT_TRUE(maker.Initialize());
    const auto bytes = Level4File(2, 38, u"1.5", c.Marker, maker.Encryption());
    {
      auto file = Open(bytes, u"Kulcs 4");
      EXPECT_EQ(Cryptor.EncryptionMethod(), c.Method);
      std::vector<std::uint8_t> record(38);
      file->ReadRecord(2, record);
      // Record 2's IRSZ is 2000, and bytes 5 to 7 are TELEP's text after its count byte at 4.
      EXPECT_EQ(vuGetU32(record.data()), 2000u);
      EXPECT_EQ(std::string(record.begin() + 5, record.begin() + 8), "Aba");
      file->Close();
    }
    // A key that differs only in case fails here, unlike the upper-cased comparison at level 3.
    EXPECT_EQ(EngineCode([&] { Open(bytes, u"kulcs 4"); }), errInvalidCredentials);
    EXPECT_EQ(EngineCode([&] { Open(bytes, u""); }), errInvalidCredentials);
  }
  // No storage stays open after the failed opens.
  EXPECT_EQ(World.PageManager.OpenStorageCount(), 0u);
}

TEST_F(VdbOldHeaderTest, HeaderLongerThanTheFirstReadWindow) {
  const std::u16string longText(50000, u'x');  // 100,000 bytes of header
  auto file = Open(Level4File(2, 38, longText));
  EXPECT_EQ(Def.ColumnDefs.GetColumnDef(2).CalculationSource(), longText);
  EXPECT_EQ(file->GetRecordCount(), 2);
  file->Close();
  auto bytes = Level4File(2, 38, longText);
  // The text runs from about offset 2,430 to about 102,430, so 90000 falls inside it, and the file
  // is refused rather than read past its end.
  bytes.resize(90000);  // cut inside the long text
  EXPECT_EQ(EngineCode([&] { Open(bytes); }), errUnknownTableVersion);
}

TEST_F(VdbOldHeaderTest, Level3NamesLinksAndPassword) {
  EXPECT_EQ(EngineCode([&] { Open(Level3File(), u""); }), errInvalidCredentials);
  EXPECT_EQ(EngineCode([&] { Open(Level3File(), u"abd"); }), errInvalidCredentials);
  auto file = Open(Level3File(), u"abc");  // compared upper-cased below level 4
  EXPECT_EQ(Cryptor.EncryptionMethod(), emProtection);
  const std::vector<std::u16string> names = {u"IRSZ", u"TELEP", u"LINK", u"TELEP_2", u"Column_5", u"IDO"};
  ASSERT_EQ(Def.ColumnDefs.GetCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Def.ColumnDefs.GetColumnDef(i).Name(), names[static_cast<std::size_t>(i)]);
  const auto& link = static_cast<const TVdbAdlColumnDef&>(Def.ColumnDefs.GetColumnDef(2));
  EXPECT_EQ(link.LinkedTable(), u"Other");
  EXPECT_TRUE(link.Options() & coNoIndex);
  EXPECT_FALSE(link.HasNullByte());
  EXPECT_EQ(static_cast<const TVdbTimeColumnDef&>(Def.ColumnDefs.GetColumnDef(5)).Precision(), 3);
  std::vector<std::uint8_t> record(file->RecordSize());
  file->ReadRecord(1, record);
  TVdbDataValue v;
  const auto* time = Def.ColumnDefs.GetColumnDef(5).DataType();
  // Position gives IDO's offset in the record: 2+21+4+21+1 = 49.
  time->SetReference(v, record, static_cast<std::size_t>(Def.ColumnDefs.GetColumnDef(5).Position()));
  EXPECT_EQ(time->GetTime(v), 60000 * VDB_TICKS_PER_MS);
}

TEST_F(VdbOldHeaderTest, Level2And1EnumsScaleAndComputations) {
  for (bool levelOne : {false, true}) {
    // Both levels open into the same Def, and the test checks each one before the next Open.
    auto file = Open(Level2File(levelOne));
    EXPECT_EQ(file->Level(), levelOne ? 1 : 2);
    EXPECT_EQ(Def.Capacity, 10000000);
    ASSERT_EQ(Def.ColumnDefs.GetCount(), 4);
    const auto& f = Def.ColumnDefs.GetColumnDef(1);
    EXPECT_EQ(static_cast<const TVdbNumberColumnDef&>(f).Scale(), 2);
    EXPECT_EQ(f.CalculationSource(), u"A*2");
    EXPECT_EQ(f.CalculationPurposes(), clpUpdating);
    const auto& items = static_cast<const TVdbEnumColumnDef&>(Def.ColumnDefs.GetColumnDef(2)).Items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1].Name, u"Ketto");
    EXPECT_TRUE(Def.ColumnDefs.GetColumnDef(3).Nullable());  // a date uses 0 as null
    std::vector<std::uint8_t> record(file->RecordSize());
    file->ReadRecord(1, record);
    EXPECT_EQ(record[0], 21);
    EXPECT_EQ(record[9], 2);
    file->Close();
  }
}

TEST_F(VdbOldHeaderTest, CountBeyondTheFileAndDamagedOldHeaders) {
  // The header claims 1000 records while only two follow it; the open lowers the count it reports.
  auto file = Open(Level4File(1000));
  EXPECT_TRUE(file->RecordCountWasCorrected());
  EXPECT_LT(file->GetRecordCount(), 1000);
  file->Close();
  EXPECT_EQ(vuGetU32(World.Bytes(u"/Old.dat").data() + 10), 1000u);  // read-only: not written back

  struct TCase {
    const char* What;
    std::function<void(std::vector<std::uint8_t>&)> Damage;
    int Code;
  };
  // Each case damages a fresh Level4File at the offsets that its builder's layout gives.
  const TCase cases[] = {
      {"check string", [](auto& b) { b = Level4File(2, 37); }, errInvalidCredentials},
      {"column count 0", [](auto& b) { vuPutU16(b.data() + 16, 0); }, errUnknownTableVersion},
      {"column count 1001", [](auto& b) { vuPutU16(b.data() + 16, 1001); }, errUnknownTableVersion},
      {"column count beyond the bytes", [](auto& b) { vuPutU16(b.data() + 16, 900); }, errUnknownTableVersion},
      {"record size differs", [](auto& b) { vuPutU16(b.data() + 14, 39); }, errUnknownTableVersion},
      {"record size 0", [](auto& b) { vuPutU16(b.data() + 14, 0); }, errUnknownTableVersion},
      {"capacity 0", [](auto& b) { vuPutU32(b.data() + 18, 0); }, errUnknownTableVersion},
      {"name longer than the file", [](auto& b) { vuPutU16(b.data() + 2274, 0xFFFF); }, errUnknownTableVersion},
      {"field size does not fit the type", [](auto& b) { vuPutU16(b.data() + 2274 + 6, 9); }, errUnknownTableVersion},
      {"index-name count 51", [](auto& b) { vuPutU16(b.data() + 22, 51); }, errUnknownTableVersion},
      {"cut after the columns", [](auto& b) { b.resize(2330); }, errUnknownTableVersion},
      {"record-id index names column 9", [](auto& b) { b[b.size() - 2 * 38 - 4 - 50] = 9; }, errUnknownTableVersion},
      {"record-id index is empty", [](auto& b) { b[b.size() - 2 * 38 - 4 - 50] = 0; }, errUnknownTableVersion},
  };
  for (const auto& c : cases) {
    auto bytes = Level4File();
    c.Damage(bytes);
    EXPECT_EQ(EngineCode([&] { Open(bytes); }), c.Code) << c.What;
  }
  EXPECT_EQ(World.PageManager.OpenStorageCount(), 0u);
}

// Old headers written by NewFile read back as the definitions they were made from, at every
// old level, with records behind them; the level-4 lists (keys, checks, foreign keys) too.
TEST_F(VdbOldHeaderTest, NewOldFilesReadBackTheirDefinitions) {
  // For each old level, the test builds a definition, writes it with NewFile, inserts two records,
  // reopens the file into the fixture's Def and compares the two field by field.
  for (int level = 1; level <= 4; ++level) {
    SCOPED_TRACE(level);
    TVdbTableDefinition def;
    // Only level 4 stores a capacity; lower levels read back 10000000, so that value is used to
    // make the comparison hold.
    def.Capacity = level == 4 ? 777 : 10000000;
    auto add = [&](TVdbNewColumn c) { def.ColumnDefs.Add(VdbMakeColumnDef(c, level, u"")); };
    TVdbNewColumn c;
    c.Name = u"A", c.ColumnType = vctByte;
    add(c);
    c = {}, c.Name = u"S", c.ColumnType = vctString, c.Length = 20;
    add(c);
    c = {}, c.Name = u"F", c.ColumnType = vctFloat, c.Scale = 3, c.Calculation = u"A*2", c.Options = coComputed;
    add(c);
    // Below level 4 a column whose zero value is null always reads back nullable.
    c = {}, c.Name = u"E", c.ColumnType = vctEnum, c.EnumNames = u"Egy,Ketto,Harom", c.Nullable = true;
    add(c);
    c = {}, c.Name = u"D", c.ColumnType = vctDate, c.Nullable = true;
    add(c);
    c = {}, c.Name = u"T", c.ColumnType = vctTime;
    add(c);
    c = {}, c.Name = u"L", c.ColumnType = vctLink, c.LinkedTable = u"Masik", c.Options = coNoIndex, c.Nullable = true;
    add(c);
    c = {}, c.Name = u"M", c.ColumnType = vctMemo, c.Nullable = true;
    add(c);
    if (level == 4) {
      c = {}, c.Name = u"N", c.ColumnType = vctInteger, c.Nullable = true, c.Calculation = u"7";
      add(c);
      def.KeyDefs.Add(std::make_unique<TVdbCandidateKeyDef>(u"PK", true, std::vector<std::u16string>{u"S"}));
      def.CheckDefs.Add(std::make_unique<TVdbCheckDef>(u"CHK", u"A > 0"));
      auto fk = std::make_unique<TVdbForeignKeyDef>(u"FK");
      fk->ColumnNames = {u"A"};
      fk->ParentTableName = u"Szulo";
      fk->ParentColumnNames = {u"B"};
      fk->UpdateAction = traCascade;
      fk->DeleteAction = traSetNull;
      def.ForeignKeyDefs.Add(std::move(fk));
    }
    c = {}, c.Name = u"ID", c.ColumnType = vctRecordId, c.StartValue = 100;
    add(c);
    // Each level gets its own file, /Uj1.dat to /Uj4.dat.
    const std::u16string name = u"/Uj" + std::u16string(1, static_cast<char16_t>(u'0' + level)) + u".dat";
    TvuCryptor cryptor;
    {
      auto file = World.HeapFile(name);
      file->NewFile(level, cryptor, def, false);
      EXPECT_EQ(file->Level(), level);
      // StartValue 100 is the first id handed out, so after this one the stored next id is 101.
      EXPECT_EQ(file->ObtainNewRecordId(), 100);
      std::vector<std::uint8_t> record(file->RecordSize());
      for (std::uint8_t r = 1; r <= 2; ++r) {
        // Each record is filled with its own number, so record 2 reads back as all 2s.
        std::fill(record.begin(), record.end(), r);
        file->InsertRecord(record);
      }
      file->Flush();
      file->Close();
    }
    auto file = World.HeapFile(name);
    file->Open(true, false, Cryptor, Def);
    EXPECT_EQ(file->Level(), level);
    EXPECT_EQ(file->GetRecordCount(), 2);
    EXPECT_EQ(file->ReadNextRecordId(), 101);
    EXPECT_EQ(Def.Capacity, def.Capacity);
    ASSERT_EQ(Def.ColumnDefs.GetCount(), def.ColumnDefs.GetCount());
    for (int i = 0; i < def.ColumnDefs.GetCount(); ++i) {
      const TVdbColumnDef& want = def.ColumnDefs.GetColumnDef(i);
      const TVdbColumnDef& got = Def.ColumnDefs.GetColumnDef(i);
      SCOPED_TRACE(VdbUtf16ToUtf8(want.Name()));
      EXPECT_EQ(got.Name(), want.Name());
      EXPECT_EQ(got.ColumnType(), want.ColumnType());
      EXPECT_EQ(got.Size(), want.Size());
      EXPECT_EQ(got.Position(), want.Position());
      EXPECT_EQ(got.Options(), want.Options());
      EXPECT_EQ(got.Nullable(), want.Nullable());
      EXPECT_EQ(got.CalculationSource(), want.CalculationSource());
      if (auto* n = dynamic_cast<const TVdbNumberColumnDef*>(&want)) {
        EXPECT_EQ(static_cast<const TVdbNumberColumnDef&>(got).Scale(), n->Scale());
      }
      if (auto* t = dynamic_cast<const TVdbTimeColumnDef*>(&want)) {
        EXPECT_EQ(static_cast<const TVdbTimeColumnDef&>(got).Precision(), t->Precision());
      }
      if (auto* e = dynamic_cast<const TVdbEnumColumnDef*>(&want)) {
        const auto& items = static_cast<const TVdbEnumColumnDef&>(got).Items();
        ASSERT_EQ(items.size(), e->Items().size());
        for (std::size_t k = 0; k < items.size(); ++k) EXPECT_EQ(items[k].Name, e->Items()[k].Name);
      }
      if (auto* l = dynamic_cast<const TVdbAdlColumnDef*>(&want)) {
        EXPECT_EQ(static_cast<const TVdbAdlColumnDef&>(got).LinkedTable(), l->LinkedTable());
      }
    }
    EXPECT_EQ(static_cast<const TVdbRecordIdColumnDef&>(Def.ColumnDefs.GetColumnDef(Def.ColumnDefs.GetCount() - 1)).IndexSpec(),
              u"ID");
    if (level == 4) {
      ASSERT_EQ(Def.KeyDefs.GetCount(), 1);
      EXPECT_TRUE(Def.KeyDefs.GetNamedDef(0).IsPrimary());
      EXPECT_EQ(Def.KeyDefs.GetNamedDef(0).ColumnNames(), std::vector<std::u16string>{u"S"});
      ASSERT_EQ(Def.CheckDefs.GetCount(), 1);
      EXPECT_EQ(Def.CheckDefs.GetNamedDef(0).ConditionText(), u"A > 0");
      ASSERT_EQ(Def.ForeignKeyDefs.GetCount(), 1);
      const auto& fk = Def.ForeignKeyDefs.GetNamedDef(0);
      EXPECT_EQ(fk.ParentTableName, u"Szulo");
      EXPECT_EQ(fk.ColumnNames, std::vector<std::u16string>{u"A"});
      EXPECT_EQ(fk.ParentColumnNames, std::vector<std::u16string>{u"B"});
      EXPECT_EQ(fk.UpdateAction, traCascade);
      EXPECT_EQ(fk.DeleteAction, traSetNull);
    }
    std::vector<std::uint8_t> record(file->RecordSize());
    file->ReadRecord(2, record);
    EXPECT_TRUE(std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 2; }));
    file->Close();
  }
}

// What an old header cannot hold is refused before a file exists.
TEST_F(VdbOldHeaderTest, NewOldFilesRefuseWhatTheirHeaderCannotHold) {
  struct TCase {
    const char* What;
    int Level;
    TVdbNewColumn Column;
  };
  TVdbNewColumn longComputation;
  longComputation.Name = u"C", longComputation.ColumnType = vctSmallInt, longComputation.Options = coComputed;
  // A 300-character computation, which at level 3 is refused.
  longComputation.Calculation = std::u16string(300, u'1');
  TVdbNewColumn wideName;
  wideName.Name = u"\u0151rs", wideName.ColumnType = vctSmallInt;  // not in the built-in code page
  const TCase cases[] = {
      {"computation of 300 characters below level 4", 3, longComputation},
      {"name outside the 8-bit code page", 4, wideName},
  };
  for (const auto& c : cases) {
    TVdbTableDefinition def;
    def.ColumnDefs.Add(VdbMakeColumnDef(c.Column, c.Level, u""));
    auto file = World.HeapFile(u"/Rossz.dat");
    TvuCryptor cryptor;
    EXPECT_EQ(EngineCode([&] { file->NewFile(c.Level, cryptor, def, false); }), errFeatureNotAtLevel) << c.What;
    // A refusal must come before anything is created, so no file is left behind.
    EXPECT_FALSE(World.Fs.FileExists(u"/Rossz.dat")) << c.What;
  }
}

}  // namespace
}  // namespace vdb
