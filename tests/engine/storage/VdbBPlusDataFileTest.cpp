// The B+ data file's own ways: its header and tree pages byte by byte, a file built from the
// layout alone and read back, record numbers that are record ids (sparse, kept for life, any
// one deletable), which tables get one, damaged tree headers, and a long random run of inserts,
// replacements and deletes checked against a model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "DataFileTestSupport.h"
#include "TestSeed.h"
#include "base/VdbErrorCodes.h"
#include "storage/VdbBPlusDataFile.h"

namespace vdb {
namespace {

using test::EngineCode;
using test::MakeDefinition;
using test::TStorageWorld;

// Path of the table file inside the test's own storage world; every test in this fixture creates
// or opens the file there.
const std::u16string kFile = u"/B.vdbt";
// Size of the header page and of each tree page for the 8-byte records of KeyedTable. The byte
// checks below locate the leaf at offset kPage, so they rely on this size.
constexpr std::size_t kPage = 16384;

// The record id column named _XXX comes first, then one integer. This gives an 8-byte record (id
// at 0, A at 4), which is the shape the selection test below expects to get a B+ file at level 6.
TVdbTableDefinition KeyedTable() { return MakeDefinition({{u"_XXX", vctRecordId}, {u"A", vctInteger}}); }

// Builds a record as KeyedTable lays it out. The cast keeps the bit pattern of negative values, so
// Rec(-2, 0) really carries a negative id to the file.
std::vector<std::uint8_t> Rec(std::int32_t id, std::int32_t a) {
  std::vector<std::uint8_t> r(8);
  vuPutU32(r.data(), static_cast<std::uint32_t>(id));
  vuPutU32(r.data() + 4, static_cast<std::uint32_t>(a));
  return r;
}

// Reads field A from bytes 4..7 of a record buffer, which must hold at least 8 bytes.
std::int32_t A(const std::vector<std::uint8_t>& r) { return static_cast<std::int32_t>(vuGetU32(r.data() + 4)); }

class VdbBPlusDataFileTest : public ::testing::Test {
 protected:
  // Returns an unopened object on kFile; the caller must call NewFile or Open before anything
  // else.
  std::unique_ptr<TVdbBPlusDataFile> File() {
    return std::make_unique<TVdbBPlusDataFile>(World.PageManager, World.Fs, kFile, 1);
  }
  // Opens the existing kFile with the fixture's plain Cryptor and its Def; readOnly is passed as
  // the first argument.
  std::unique_ptr<TVdbBPlusDataFile> Open(bool readOnly = false) {
    auto file = File();
    file->Open(readOnly, false, Cryptor, Def);
    return file;
  }

  // Holds the page manager and the file system that all files here share; Bytes, Store and Patch32
  // inspect or replace a file's raw contents.
  TStorageWorld World;
  // A default cryptor: files created with it carry 1 in the header's encryption byte.
  TvuCryptor Cryptor;
  TVdbTableDefinition Def;
};

// ---- the layout

// A little-endian writer for the fixture, as the layout describes its fields.
struct TBytes {
  // The bytes in the order they were written.
  std::vector<std::uint8_t> B;
  void U8(std::uint8_t v) { B.push_back(v); }
  // Writes the low byte first, so a value reads back with vuGetU16.
  void I16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  // Writes two 16-bit halves, low half first, giving a little-endian 32-bit value.
  void I32(std::uint32_t v) {
    I16(static_cast<std::uint16_t>(v));
    I16(static_cast<std::uint16_t>(v >> 16));
  }
  // Writes a 16-bit character count and then each UTF-16 unit as two bytes. An empty string writes
  // only the zero count, 2 bytes.
  void Str16(std::u16string_view s) {
    I16(static_cast<std::uint16_t>(s.size()));
    for (char16_t c : s) I16(c);
  }
};

TEST_F(VdbBPlusDataFileTest, ANewFileAndItsFirstLeafByteByByte) {
  {
    auto file = File();
    // Creates a level-6 file.
    file->NewFile(6, Cryptor, KeyedTable(), false);
    EXPECT_EQ(file->TreePageSize(), 16384);
    file->Flush();
  }
  auto bytes = World.Bytes(kFile);
  // Creating the file alone writes only the header: there is no leaf until the first insert, which
  // is why the height and root are 0.
  ASSERT_EQ(bytes.size(), kPage) << "the header page alone";
  const std::uint8_t magic[] = {0xE2, 0x5B, 0x31, 0x01};
  EXPECT_TRUE(std::equal(std::begin(magic), std::end(magic), bytes.begin()));
  // The level is a 16-bit field right after the 4 magic bytes.
  EXPECT_EQ(vuGetU16(bytes.data() + 4), 6);
  EXPECT_EQ(vuGetU32(bytes.data() + 6), 1u);   // next record id
  EXPECT_EQ(bytes[10], 1);                     // no encryption
  EXPECT_EQ(vuGetU32(bytes.data() + 11), 1u);  // pages in use
  EXPECT_EQ(vuGetU16(bytes.data() + 15), 0);   // height
  EXPECT_EQ(vuGetU32(bytes.data() + 17), 0u);  // root
  EXPECT_EQ(vuGetU32(bytes.data() + 21), 0u);  // free list
  // The tree page size.
  EXPECT_EQ(vuGetU32(bytes.data() + 25), 16384u);
  EXPECT_EQ(vuGetU32(bytes.data() + 29), 0u);  // items
  EXPECT_EQ(vuGetU16(bytes.data() + 33), 0);   // index names
  // This is the length of the definition block. The block starts right after this field at 4539
  // and fills the rest of the header page: 16384 - 4539 = 11845 bytes.
  EXPECT_EQ(vuGetU32(bytes.data() + 4535), 16384u - 4539u);
  // The block opens with a 40-character string; its characters start at 4541, two bytes each.
  EXPECT_EQ(vuGetU16(bytes.data() + 4539), 40);
  // Character k sits at 4541 + 2k. Only the low bytes of characters 7, 24 and 37 are checked.
  EXPECT_EQ(bytes[4541 + 2 * 7], 't');
  EXPECT_EQ(bytes[4541 + 2 * 24], 'd');
  EXPECT_EQ(bytes[4541 + 2 * 37], 'b');
  {
    auto file = Open();
    // These accessors must report the same offsets the raw checks above use.
    EXPECT_EQ(file->RecordCountPosition(), 29);
    EXPECT_EQ(file->NextRecordIdPosition(), 6);
    EXPECT_EQ(file->IndexNamesPosition(), 33);
    // InsertRecord returns the id taken from the record's own first field, so the ids come back in
    // the order given, 7, 3, 5.
    for (std::int32_t id : {7, 3, 5}) EXPECT_EQ(file->InsertRecord(Rec(id, id * 10)), id);
    file->Flush();
  }
  bytes = World.Bytes(kFile);
  // The first insert adds page 1 as the root leaf: the file becomes two pages, with 2 pages in
  // use, height 1 and root 1.
  ASSERT_EQ(bytes.size(), 2 * kPage);
  EXPECT_EQ(vuGetU32(bytes.data() + 11), 2u);
  EXPECT_EQ(vuGetU16(bytes.data() + 15), 1);
  EXPECT_EQ(vuGetU32(bytes.data() + 17), 1u);
  EXPECT_EQ(vuGetU32(bytes.data() + 29), 3u);
  const std::uint8_t* leaf = bytes.data() + kPage;
  EXPECT_EQ(vuGetU32(leaf + 0), 0u);  // previous leaf
  EXPECT_EQ(vuGetU32(leaf + 4), 0u);  // next leaf
  // Whole records in key order from byte 8, their end offsets below the count at the end.
  const std::int32_t ids[] = {3, 5, 7};
  for (int k = 0; k < 3; ++k) {
    // Record k starts at 8 + 8k. The stored ids are sorted 3, 5, 7 even though they were inserted
    // as 7, 3, 5.
    EXPECT_EQ(vuGetU32(leaf + 8 + 8 * k), static_cast<std::uint32_t>(ids[k]));
    EXPECT_EQ(vuGetU32(leaf + 12 + 8 * k), static_cast<std::uint32_t>(ids[k] * 10));
    // The end-offset table grows downward from just below the count. Entry k sits at kPage - 2 -
    // 2(k + 1) and holds 16 + 8k; for example, record 0 spans bytes 8..15, so its end is 16.
    EXPECT_EQ(vuGetU16(leaf + kPage - 2 - 2 * (k + 1)), 16 + 8 * k);
  }
  // The last two bytes of the leaf hold its record count.
  EXPECT_EQ(vuGetU16(leaf + kPage - 2), 3);
}

TEST_F(VdbBPlusDataFileTest, AFileBuiltFromTheLayoutReadsBack) {
  TBytes h;
  // The magic number as a 32-bit little-endian value, followed by the 16-bit level.
  h.I32(20012002);
  h.I16(6);
  h.I32(12);   // next record id
  h.U8(1);     // no encryption
  h.I32(2);    // tree: pages in use
  h.I16(1);    // height
  h.I32(1);    // root
  h.I32(0);    // free list
  h.I32(16384);
  h.I32(3);    // items
  // The fixed header part ends at 33, where the index-name list begins (IndexNamesPosition).
  ASSERT_EQ(h.B.size(), 33u);
  h.I16(1);    // one index name
  h.Str16(u"ByA");
  // Zero-fills up to 4535, where the definition block's length is written.
  h.B.resize(4535, 0);
  TBytes d;    // the definition block
  // Only the characters at 7, 24 and 37 are set as NewFile writes them; the others are filler.
  // Changing one of the set ones makes Open report errInvalidCredentials (see the damage test).
  std::u16string check(40, u'q');
  check[7] = u't';
  check[24] = u'd';
  check[37] = u'b';
  d.Str16(check);
  d.Str16(u"");
  d.B.resize(d.B.size() + 80, 0);  // the stored password: empty, padded to 40 characters
  d.Str16(u"");                    // collation
  // Capacity 500 is checked through def.Capacity after the open.
  d.I32(500);                      // capacity
  d.I32(0);
  d.I16(8);                        // record size
  d.I16(0);
  d.Str16(u"");                    // record-id index specification
  d.I16(0);                        // user types
  d.I16(2);                        // columns
  // Each column is written as a type byte, its name, a 32-bit zero, its 4-byte size and an empty
  // string.
  d.U8(9);
  d.Str16(u"_XXX");
  d.I32(0);
  d.I16(4);
  d.Str16(u"");
  d.U8(16);
  d.Str16(u"A");
  d.I32(0);
  d.I16(4);
  d.Str16(u"");
  d.I16(0);  // keys
  d.I16(0);  // checks
  d.I16(0);  // foreign keys
  // The block's length is written at 4535 before the block itself, so the block starts at 4539.
  h.I32(static_cast<std::uint32_t>(d.B.size()));
  h.B.insert(h.B.end(), d.B.begin(), d.B.end());
  // The header occupies exactly one page, so the leaf written next lands at offset kPage.
  h.B.resize(kPage, 0);
  // Page 1: the only leaf, records 2, 5 and 9.
  std::vector<std::uint8_t> leaf(kPage, 0);
  const std::int32_t ids[] = {2, 5, 9};
  for (int k = 0; k < 3; ++k) {
    vuPutU32(leaf.data() + 8 + 8 * k, static_cast<std::uint32_t>(ids[k]));
    // The A values are 100, 101 and 102, so record 5 reads back as 101.
    vuPutU32(leaf.data() + 12 + 8 * k, static_cast<std::uint32_t>(100 + k));
    vuPutU16(leaf.data() + kPage - 2 - 2 * (k + 1), static_cast<std::uint16_t>(16 + 8 * k));
  }
  vuPutU16(leaf.data() + kPage - 2, 3);
  h.B.insert(h.B.end(), leaf.begin(), leaf.end());
  World.Store(kFile, h.B);

  {
    TVdbTableDefinition def;
    // VdbOpenDataFile chooses the class from the file's contents; the cast below checks that it
    // chose the B+ class.
    auto file = VdbOpenDataFile(World.PageManager, World.Fs, kFile, 1, false, false, Cryptor, def);
    ASSERT_NE(dynamic_cast<TVdbBPlusDataFile*>(file.get()), nullptr);
    EXPECT_EQ(def.Capacity, 500);
    ASSERT_EQ(def.ColumnDefs.GetCount(), 2);
    EXPECT_EQ(def.ColumnDefs.GetColumnDef(1).Name(), u"A");
    EXPECT_EQ(file->IndexNames(), std::vector<std::u16string>{u"ByA"});
    EXPECT_EQ(file->GetRecordCount(), 3);
    // The next record id comes from header offset 6 (12), not from the largest stored id (9).
    EXPECT_EQ(file->ReadNextRecordId(), 12);
    EXPECT_EQ(file->GetFirstRecordNo(), 2);
    EXPECT_EQ(file->GetNextRecordNo(2), 5);
    // A number that lies in a gap still has neighbours: the search lands on the next stored id.
    EXPECT_EQ(file->GetNextRecordNo(6), 9) << "a number between records has neighbours";
    EXPECT_EQ(file->GetPrevRecordNo(5), 2);
    // Past either end the neighbour calls return -19 rather than throwing.
    EXPECT_EQ(file->GetPrevRecordNo(2), -19);
    EXPECT_EQ(file->GetNextRecordNo(9), -19);
    EXPECT_EQ(file->GetLastRecordNo(), 9);
    std::vector<std::uint8_t> r(8);
    file->ReadRecord(5, r);
    EXPECT_EQ(A(r), 101);
    // An id that falls in a gap has no record and throws errRecordNotFound.
    EXPECT_EQ(EngineCode([&] { file->ReadRecord(3, r); }), errRecordNotFound);
    // Id 7 sorts between 5 and 9, so record 9 moves up one slot.
    EXPECT_EQ(file->InsertRecord(Rec(7, 77)), 7);
    file->Flush();
  }
  const auto bytes = World.Bytes(kFile);
  const std::uint8_t* page = bytes.data() + kPage;
  // The leaf now holds 4 records: record 7 is in slot 2 and record 9 has moved to slot 3.
  EXPECT_EQ(vuGetU16(page + kPage - 2), 4);
  EXPECT_EQ(vuGetU32(page + 8 + 8 * 2), 7u);
  EXPECT_EQ(vuGetU32(page + 8 + 8 * 3), 9u);
  // The entry for slot 3 sits at kPage - 2 - 8 and holds its end, 8 + 4 * 8 = 40.
  EXPECT_EQ(vuGetU16(page + kPage - 2 - 8), 40);
  // The item count in the header follows the insert.
  EXPECT_EQ(vuGetU32(bytes.data() + 29), 4u);
}

// ---- record numbers are record ids

TEST_F(VdbBPlusDataFileTest, AnyRecordCanGoAndTheOthersKeepTheirNumbers) {
  auto file = File();
  file->NewFile(6, Cryptor, KeyedTable(), false);
  // Ids 1..5 are dense here; after a delete they are no longer dense.
  for (std::int32_t id = 1; id <= 5; ++id) file->InsertRecord(Rec(id, id));
  EXPECT_TRUE(file->CanDelete());
  file->DeleteRecord(3);
  EXPECT_EQ(file->GetRecordCount(), 4);
  EXPECT_FALSE(file->HasRecord(3));
  // The deleted id 3 is skipped, and the other records keep their numbers.
  EXPECT_EQ(file->GetNextRecordNo(2), 4);
  std::vector<std::uint8_t> r(8);
  file->ReadRecord(5, r);
  EXPECT_EQ(A(r), 5);
  struct TCase {
    const char* What;
    std::function<void()> Call;
    int Code;
  };
  // Ids must be unique and positive; a rewrite may not change the id; deleted ids and 0 are not
  // found.
  const TCase cases[] = {
      {"an id twice", [&] { file->InsertRecord(Rec(4, 0)); }, errNotUnique},
      {"id 0", [&] { file->InsertRecord(Rec(0, 0)); }, errInvalidParameterValue},
      {"negative id", [&] { file->InsertRecord(Rec(-2, 0)); }, errInvalidParameterValue},
      {"another id on rewrite", [&] { file->WriteRecord(4, Rec(6, 0)); }, errInvalidParameterValue},
      {"rewrite of a deleted record", [&] { file->WriteRecord(3, Rec(3, 0)); }, errRecordNotFound},
      {"delete of a deleted record", [&] { file->DeleteRecord(3); }, errRecordNotFound},
      {"delete of number 0", [&] { file->DeleteRecord(0); }, errRecordNotFound},
  };
  // EngineCode runs the call and returns the engine error it raised, or 0 when none was raised.
  for (const auto& c : cases) EXPECT_EQ(EngineCode(c.Call), c.Code) << c.What;
  EXPECT_EQ(file->GetRecordCount(), 4);
  file->ReadRecord(4, r);
  // None of the refused calls above may have altered record 4 or the count.
  EXPECT_EQ(A(r), 4) << "refused writes change nothing";
}

TEST_F(VdbBPlusDataFileTest, TheRecordIdStaysPlainUnderACipher) {
  // A Blowfish cryptor; its password is reused below when the file is opened again.
  TvuCryptor key(emBlowfish, u"kulcs");
  {
    auto file = File();
    file->NewFile(6, key, KeyedTable(), false);
    file->InsertRecord(Rec(42, 0x01020304));
    file->Flush();
  }
  const auto bytes = World.Bytes(kFile);
  // The id at the start of the first leaf record is stored plain, so the tree can be searched
  // without deciphering.
  EXPECT_EQ(vuGetU32(bytes.data() + kPage + 8), 42u);
  // Field A, by contrast, is enciphered on disk.
  EXPECT_NE(vuGetU32(bytes.data() + kPage + 12), 0x01020304u);
  // This cryptor names no method, only the password, yet the read below is expected to decipher A;
  // the method must therefore come from the file itself.
  TvuCryptor again(emNone, u"kulcs");
  auto file = File();
  file->Open(true, false, again, Def);
  std::vector<std::uint8_t> r(8);
  file->ReadRecord(42, r);
  EXPECT_EQ(A(r), 0x01020304);
}

// ---- which tables get one

TEST_F(VdbBPlusDataFileTest, OnlyLevel6TablesKeyedByXxxUpTo16384BytesGetOne) {
  struct TCase {
    const char* What;
    std::vector<test::TColumnSpec> Columns;
    int Level;
    bool BPlus;
  };
  // The 16384 and 16385 cases bound the record size: 4 + 4 + 16376 is exactly 16384. The other
  // cases change the level, the id column's name, its type or its position one at a time.
  const TCase cases[] = {
      {"keyed", {{u"_XXX", vctRecordId}, {u"A", vctInteger}}, 6, true},
      {"the id alone", {{u"_XXX", vctRecordId}}, 6, true},
      {"record of 16384 bytes", {{u"_XXX", vctRecordId}, {u"B", vctFixedBinary, false, 16376}}, 6, true},
      {"record of 16385 bytes", {{u"_XXX", vctRecordId}, {u"B", vctFixedBinary, false, 16377}}, 6, false},
      {"level 5", {{u"_XXX", vctRecordId}, {u"A", vctInteger}}, 5, false},
      {"another name", {{u"ID", vctRecordId}, {u"A", vctInteger}}, 6, false},
      {"not a record id", {{u"_XXX", vctInteger}, {u"A", vctInteger}}, 6, false},
      {"the id not first", {{u"A", vctInteger}, {u"_XXX", vctRecordId}}, 6, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Gives each case its own file, /N0.vdbt, /N1.vdbt and so on; one digit suffices because there
    // are fewer than ten cases.
    const std::u16string name = u"/N" + std::u16string(1, static_cast<char16_t>(u'0' + n++)) + u".vdbt";
    TVdbTableDefinition def = MakeDefinition(c.Columns, c.Level);
    auto file = VdbNewDataFile(World.PageManager, World.Fs, name, 1, c.Level, Cryptor, def, false);
    // The class VdbNewDataFile returns and the magic at byte 0 must both agree with the expected
    // outcome.
    EXPECT_EQ(dynamic_cast<TVdbBPlusDataFile*>(file.get()) != nullptr, c.BPlus) << c.What;
    EXPECT_EQ(vuGetU32(World.Bytes(name).data()) == kVdbBPlusMagic, c.BPlus) << c.What;
  }
}

TEST_F(VdbBPlusDataFileTest, LargestRecordsTakeLargerPages) {
  // A fixed binary field is its 4-byte length and its bytes: 4 + 4 + 16376 = 16384.
  TVdbTableDefinition def = MakeDefinition({{u"_XXX", vctRecordId}, {u"B", vctFixedBinary, false, 16376}});
  ASSERT_EQ(def.ColumnDefs.GetRecordSize(), 16384);
  {
    auto file = File();
    file->NewFile(6, Cryptor, def, false);
    // A record of 16384 bytes gets 65536-byte pages, where the 8-byte records of KeyedTable got
    // 16384.
    EXPECT_EQ(file->TreePageSize(), 65536);
    std::vector<std::uint8_t> r(16384);
    for (std::int32_t id = 1; id <= 9; ++id) {
      std::fill(r.begin(), r.end(), static_cast<std::uint8_t>(id));
      // The id overwrites the first 4 bytes; the rest of the record keeps the fill value, which
      // equals the id.
      vuPutU32(r.data(), static_cast<std::uint32_t>(id));
      file->InsertRecord(r);
    }
    // Deleting a record from the middle of the run of large records must leave a tree that passes
    // Check after the reopen.
    file->DeleteRecord(4);
    file->Flush();
  }
  auto file = Open();
  EXPECT_EQ(file->GetRecordCount(), 8);
  EXPECT_TRUE(file->Tree().Check().Ok());
  std::vector<std::uint8_t> r(16384);
  file->ReadRecord(9, r);
  // Starts at byte 4 so that the id field is skipped.
  EXPECT_TRUE(std::all_of(r.begin() + 4, r.end(), [](std::uint8_t b) { return b == 9; }));
}

// ---- damage

TEST_F(VdbBPlusDataFileTest, DamagedTreeHeadersAreCorruptTableHeaders) {
  {
    auto file = File();
    file->NewFile(6, Cryptor, KeyedTable(), false);
    for (std::int32_t id = 1; id <= 3; ++id) file->InsertRecord(Rec(id, id));
    file->Flush();
  }
  // A copy of a valid file; each case damages its own copy of it.
  const auto good = World.Bytes(kFile);
  struct TCase {
    const char* What;
    std::size_t Offset;
    std::uint32_t Value;
    int Code;
  };
  const TCase cases[] = {
      {"level 5", 4, 5, errUnknownTableVersion},
      {"page size 0", 25, 0, errUnknownTableVersion},
      {"page size not a page multiple", 25, 20000, errUnknownTableVersion},
      {"page size above 64 KB", 25, 131072, errUnknownTableVersion},
      {"root beyond the pages", 17, 9, errUnknownTableVersion},
      {"more pages than the file", 11, 50, errUnknownTableVersion},
      {"block longer than the header page", 4535, 20000, errUnknownTableVersion},
      {"check string", 4541 + 14, 'x', errInvalidCredentials},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    // Offset 4 is the 16-bit level and is patched as 16 bits. The check-string case changes a
    // single byte. All other fields are patched as 32 bits.
    if (c.Offset == 4) {
      vuPutU16(bytes.data() + c.Offset, static_cast<std::uint16_t>(c.Value));
    } else if (c.Offset == 4541 + 14) {
      bytes[c.Offset] = static_cast<std::uint8_t>(c.Value);
    } else {
      vuPutU32(bytes.data() + c.Offset, c.Value);
    }
    World.Store(kFile, bytes);
    auto file = File();
    TVdbTableDefinition def;
    EXPECT_EQ(EngineCode([&] { file->Open(true, false, Cryptor, def); }), c.Code) << c.What;
    // A failed open must leave the object closed.
    EXPECT_FALSE(file->IsOpen()) << c.What;
  }
  // No storage may remain open after the failed opens, so each failure releases what it opened.
  EXPECT_EQ(World.PageManager.OpenStorageCount(), 0u);
}

// ---- a long run against a model

TEST_F(VdbBPlusDataFileTest, RandomWritesAgreeWithAModel) {
  const std::uint32_t seed = vidora_test::Seed("VdbBPlusDataFileTest.RandomWritesAgreeWithAModel");
  // The seed appears with any failure, so a failing run can be repeated.
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  // The model maps each live id to the value of its A field.
  std::map<std::int32_t, std::int32_t> model;
  {
    auto file = File();
    file->NewFile(6, Cryptor, KeyedTable(), false);
    // With at most 3000 ids over 12000 steps, ids repeat often, so duplicate inserts and deletes
    // of absent ids are exercised.
    std::uniform_int_distribution<std::int32_t> ids(1, 3000);
    // Values 0-4 insert (half the steps), 5-6 rewrite and 7-9 delete.
    std::uniform_int_distribution<int> what(0, 9);
    std::vector<std::uint8_t> r(8);
    for (int step = 0; step < 12000; ++step) {
      const std::int32_t id = ids(random);
      const int w = what(random);
      const bool present = model.count(id) > 0;
      if (w < 5) {
        if (present) {
          ASSERT_EQ(EngineCode([&] { file->InsertRecord(Rec(id, step)); }), errNotUnique) << step;
        } else {
          ASSERT_EQ(file->InsertRecord(Rec(id, step)), id);
          model[id] = step;
        }
      } else if (w < 7) {
        if (present) {
          // The value is negated so that a rewrite never matches any value written by an insert.
          file->WriteRecord(id, Rec(id, -step));
          model[id] = -step;
        } else {
          ASSERT_EQ(EngineCode([&] { file->WriteRecord(id, Rec(id, 0)); }), errRecordNotFound) << step;
        }
      } else {
        // A delete must succeed exactly when the model holds the id; erasing an absent id leaves
        // the model unchanged.
        ASSERT_EQ(EngineCode([&] { file->DeleteRecord(id); }), present ? 0 : errRecordNotFound) << step;
        model.erase(id);
      }
      // Every 1000 steps the count and the tree are checked and the file is flushed in the middle
      // of the run.
      if (step % 1000 == 999) {
        ASSERT_EQ(file->GetRecordCount(), static_cast<std::int32_t>(model.size())) << step;
        ASSERT_TRUE(file->Tree().Check().Ok()) << step;
        file->Flush();
      }
    }
    file->Flush();
  }
  // The file is reopened read-only, so all checks below read only what was flushed to the file.
  auto file = Open(true);
  ASSERT_EQ(file->GetRecordCount(), static_cast<std::int32_t>(model.size()));
  const TVdbTreeCheckResult check = file->Tree().Check();
  EXPECT_TRUE(check.Ok()) << (check.Problems.empty() ? std::string() : VdbUtf16ToUtf8(check.Problems.front()));
  std::vector<std::uint8_t> r(8);
  auto it = model.begin();
  // A forward walk: the negative value returned at the end stops the loop, and the ids must match
  // the model's keys in order.
  for (std::int32_t id = file->GetFirstRecordNo(); id > 0; id = file->GetNextRecordNo(id), ++it) {
    ASSERT_NE(it, model.end());
    ASSERT_EQ(id, it->first);
    file->ReadRecord(id, r);
    ASSERT_EQ(A(r), it->second) << id;
  }
  EXPECT_EQ(it, model.end());
  auto back = model.rbegin();
  // The same walk backward from the last record, compared with the model in reverse.
  for (std::int32_t id = file->GetLastRecordNo(); id > 0; id = file->GetPrevRecordNo(id), ++back) {
    ASSERT_EQ(id, back->first);
  }
  EXPECT_EQ(back, model.rend());
}

}  // namespace
}  // namespace vdb
