// The heap data file of levels 5 and 6: header layout of new files, records, index names,
// record ids, passwords, the record-count correction and the errors of damaged headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "../../support/TestSeed.h"
#include "DataFileTestSupport.h"
#include "base/VdbErrorCodes.h"
#include "storage/VdbBPlusDataFile.h"

namespace vdb {
namespace {

using test::EngineCode;
using test::MakeDefinition;
using test::TStorageWorld;

// Tests the heap data file of levels 5 and 6 through TStorageWorld, mostly by checking bytes at
// fixed header offsets: the magic word at 0, the level at 4, the encryption code at 6, the record
// count at 7, the next record id at 15, the index-name count at 23, the definition block length at
// 4525 and the block itself from 4529. CreateTable writes and closes the three-column SmallTable,
// and OpenTable reopens it into the fixture's Def, as in the two-kind suite. A seeded random test
// compares the file against a plain vector model through inserts, deletes, undo, invalidation, a
// second object and reopening. The error tests damage stored bytes and open them both through
// VdbOpenDataFile and directly as a heap file.
const std::u16string kFile = u"/T.vdbt";

TVdbTableDefinition SmallTable(int level = 6) {
  // An integer, a 20-character string and a memo column, made for the given level.
  return MakeDefinition({{u"IRSZ", vctInteger}, {u"TELEP", vctString, false, 20}, {u"NOTE", vctMemo}}, level);
}

std::vector<std::uint8_t> Record(const TVdbHeapDataFile& file, std::uint8_t fill) {
  // Every byte of the record is `fill`; unlike the keyed table, this one has no id word to keep.
  return std::vector<std::uint8_t>(file.RecordSize(), fill);
}

class VdbDataFileTest : public ::testing::Test {
 protected:
  // Creates a table with `records` records whose bytes are all 1, 2, 3, ... and closes it.
  void CreateTable(int records = 0, int level = 6, TvuCryptor cryptor = {}) {
    auto file = World.HeapFile();
    file->NewFile(level, cryptor, SmallTable(level), false);
    // Record i gets fill byte i, so after CreateTable(5) the records read 1, 2, 3, 4, 5.
    for (int i = 1; i <= records; ++i) file->InsertRecord(Record(*file, static_cast<std::uint8_t>(i)));
    file->Flush();
    file->Close();
  }
  std::unique_ptr<TVdbHeapDataFile> OpenTable(bool readOnly = false, TvuCryptor* cryptor = nullptr) {
    auto file = World.HeapFile();
    file->Open(readOnly, false, cryptor ? *cryptor : Cryptor, Def);
    return file;
  }

  TStorageWorld World;
  TvuCryptor Cryptor;
  TVdbTableDefinition Def;
};

TEST_F(VdbDataFileTest, NewLevel6FileHeaderAndFirstRecordPosition) {
  CreateTable();
  const auto bytes = World.Bytes(kFile);
  // A new empty level 6 file is exactly one 16384-byte header with no record bytes.
  ASSERT_EQ(bytes.size(), 16384u);
  const std::uint8_t magic[] = {0x64, 0xAA, 0x57, 0xFF};
  EXPECT_TRUE(std::equal(std::begin(magic), std::end(magic), bytes.begin()));
  EXPECT_EQ(vuGetU16(bytes.data() + 4), 6);
  EXPECT_EQ(bytes[6], 1);                             // no encryption
  EXPECT_EQ(vuGetU32(bytes.data() + 7), 0u);          // record count
  EXPECT_EQ(vuGetU32(bytes.data() + 15), 1u);         // next record id
  // The definition block runs from 4529 to the record area at 16384: 16384 - 4529 = 11855 bytes.
  EXPECT_EQ(vuGetU32(bytes.data() + 4525), 16384u - 4529u);
  // The check string leads the definition block: 40 letters with t, d and b in place.
  EXPECT_EQ(vuGetU16(bytes.data() + 4529), 40);
  // The letters are UTF-16 units after the 2-byte length at 4529, so character k starts at byte
  // 4531 + 2k.
  EXPECT_EQ(bytes[4531 + 2 * 7], 't');
  EXPECT_EQ(bytes[4531 + 2 * 24], 'd');
  EXPECT_EQ(bytes[4531 + 2 * 37], 'b');

  auto file = OpenTable();
  EXPECT_EQ(file->RecordAreaStart(), 16384);
  EXPECT_EQ(file->Level(), 6);
  EXPECT_EQ(file->GetRecordCount(), 0);
  ASSERT_EQ(Def.ColumnDefs.GetCount(), 3);
  EXPECT_EQ(Def.ColumnDefs.GetColumnDef(1).Name(), u"TELEP");
  // TELEP comes after the 4-byte integer IRSZ, at record position 4.
  EXPECT_EQ(Def.ColumnDefs.GetColumnDef(1).Position(), 4);
  EXPECT_EQ(Def.ColumnDefs.GetColumnDef(2).ColumnType(), vctMemo);
  EXPECT_EQ(Def.ColumnDefs.GetRecordSize(), file->RecordSize());
  EXPECT_EQ(Def.Capacity, 10000000);
}

TEST_F(VdbDataFileTest, DefinitionSizeDecidesWhereTheRecordAreaStarts) {
  struct TCase {
    int Columns;
    std::int64_t Start;
  };
  // Up to 3662 bytes of definition the records start at 16384; more moves them on by 8192.
  for (const TCase c : {TCase{1, 16384}, TCase{30, 16384}, TCase{60, 24576}, TCase{150, 32768}}) {
    TStorageWorld world;
    std::vector<test::TColumnSpec> specs;
    for (int i = 0; i < c.Columns; ++i) {
      std::u16string name(40, u'N');
      // The first two letters vary, so every column name is distinct, each 40 characters long.
      name[0] = static_cast<char16_t>(u'A' + i % 26);
      name[1] = static_cast<char16_t>(u'A' + i / 26);
      specs.push_back({name, vctInteger});
    }
    auto file = world.HeapFile();
    TvuCryptor none;
    file->NewFile(6, none, MakeDefinition(specs), false);
    EXPECT_EQ(file->RecordAreaStart(), c.Start) << c.Columns;
    EXPECT_GT(c.Start - 4529 - (c.Columns * 91 + 140), 8192) << "room for later changes";
  }
}

TEST_F(VdbDataFileTest, RecordsRoundTripAndTheLastMovesIntoAGap) {
  CreateTable(5);
  auto file = OpenTable();
  ASSERT_EQ(file->GetRecordCount(), 5);
  // Heap storage is exactly header plus records, with no slack.
  EXPECT_EQ(file->GetStorageSize(), 16384 + 5 * file->RecordSize());
  // Delete record 3 of 5 as the table does it: move the last record into the gap.
  auto buffer = Record(*file, 0);
  file->ReadRecord(5, buffer);
  // Copies record 5 over record 3 before removing record 5, so the records read 1, 2, 5, 4.
  file->WriteRecord(3, buffer);
  file->DeleteRecord(5);
  EXPECT_EQ(file->GetRecordCount(), 4);
  const std::uint8_t expected[] = {1, 2, 5, 4};
  for (int r = 1; r <= 4; ++r) {
    file->ReadRecord(r, buffer);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [&](auto b) { return b == expected[r - 1]; })) << r;
  }
  EXPECT_EQ(EngineCode([&] { file->ReadRecord(5, buffer); }), errRecordNotFound);
  // The heap file deletes only its last record; any other number is errNotSupported.
  EXPECT_EQ(EngineCode([&] { file->DeleteRecord(2); }), errNotSupported);
  file->Flush();
  file->Close();
  // After Flush the stored count at offset 7 is 4.
  EXPECT_EQ(vuGetU32(World.Bytes(kFile).data() + 7), 4u);
}

TEST_F(VdbDataFileTest, RandomWritesUndoInvalidateAndReopeningKeepCountAndRecordsRight) {
  // The count is written through a site of its own that stays on the header page: after
  // every mix of inserts, deletes, rewrites, flushes, undos, invalidations and reopenings
  // (by this file object and by a second one on the same storage) the count and the records
  // are those of a plain model.
  const std::uint32_t seed = vidora_test::Seed("RandomWritesUndoInvalidateAndReopening");
  // The seed is printed with every failure, so a failing run can be repeated.
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  CreateTable(3);
  // `current` is what the file must hold now; `flushed` is what Undo must bring back.
  std::vector<std::uint8_t> current{1, 2, 3}, flushed = current;
  auto file = OpenTable();
  auto other = OpenTable();
  // Fill bytes run 4 to 250 and then start again at 1; 0 is never used, so a zero-filled buffer
  // that was not overwritten cannot pass the check.
  std::uint8_t nextFill = 4;
  const auto holds = [&](TVdbHeapDataFile& f, const std::vector<std::uint8_t>& model, const std::string& step) {
    ASSERT_EQ(f.GetRecordCount(), static_cast<std::int32_t>(model.size())) << step;
    auto buffer = Record(f, 0);
    for (std::size_t r = 0; r < model.size(); ++r) {
      f.ReadRecord(static_cast<std::int32_t>(r + 1), buffer);
      ASSERT_TRUE(std::all_of(buffer.begin(), buffer.end(), [&](auto b) { return b == model[r]; }))
          << step << ", record " << r + 1;
    }
  };
  const auto fill = [&] {
    const std::uint8_t f = nextFill;
    nextFill = static_cast<std::uint8_t>(nextFill == 250 ? 1 : nextFill + 1);
    return f;
  };
  for (int step = 0; step < 400; ++step) {
    const int op = static_cast<int>(rng() % 100);
    std::string what;
    // Inserting is forced on an empty model, because delete and rewrite take rng() %
    // current.size().
    if (op < 35 || current.empty()) {
      what = "insert";
      const std::uint8_t f = fill();
      file->InsertRecord(Record(*file, f));
      current.push_back(f);
    } else if (op < 55) {
      what = "delete";
      // As the table deletes: the last record moves into the gap.
      const auto at = static_cast<std::int32_t>(1 + rng() % current.size());
      const auto last = static_cast<std::int32_t>(current.size());
      auto buffer = Record(*file, 0);
      file->ReadRecord(last, buffer);
      // When the record chosen is the last one, nothing is copied, and the last is simply removed.
      if (at != last) file->WriteRecord(at, buffer);
      file->DeleteRecord(last);
      current[static_cast<std::size_t>(at - 1)] = current.back();
      current.pop_back();
    } else if (op < 65) {
      what = "rewrite";
      const auto at = static_cast<std::int32_t>(1 + rng() % current.size());
      const std::uint8_t f = fill();
      file->WriteRecord(at, Record(*file, f));
      current[static_cast<std::size_t>(at - 1)] = f;
    } else if (op < 75) {
      what = "flush";
      file->Flush();
      flushed = current;
    } else if (op < 83) {
      what = "undo";
      file->Undo();
      // Undo goes back to the last flushed state, and the model follows.
      current = flushed;
    } else if (op < 88) {
      what = "invalidate";
      // Flushing first means Invalidate rereads exactly what the model holds.
      file->Flush();
      flushed = current;
      file->Invalidate();
    } else if (op < 96) {
      // A second object on the same storage (another session) catches up, writes and flushes;
      // this one catches up in turn, as the lock file makes them.
      what = "the other writes";
      // This object flushes first so the other one, after Invalidate, sees the current records.
      file->Flush();
      other->Invalidate();
      holds(*other, current, "step " + std::to_string(step) + ", the other before writing");
      // ASSERTs inside `holds` only leave the lambda, so the test stops here itself.
      if (::testing::Test::HasFatalFailure()) return;
      const std::uint8_t f = fill();
      other->InsertRecord(Record(*other, f));
      current.push_back(f);
      if (rng() % 2 == 0) {
        // The other object may remove again the record it has just added, which is the last one.
        other->DeleteRecord(static_cast<std::int32_t>(current.size()));
        current.pop_back();
      }
      other->Flush();
      flushed = current;
      // This object rereads to see what the other one flushed.
      file->Invalidate();
    } else {
      what = "reopen";
      file->Flush();
      flushed = current;
      file->Close();
      // The fresh object replaces the closed one; `other` stays open the whole time.
      file = OpenTable();
    }
    holds(*file, current, "step " + std::to_string(step) + " " + what);
    if (::testing::Test::HasFatalFailure()) return;
  }
  file->Flush();
  file->Close();
  other->Close();
  auto reopened = OpenTable();
  holds(*reopened, current, "reopened at the end");
  // The stored count at offset 7 equals the model's size after the final flush.
  EXPECT_EQ(vuGetU32(World.Bytes(kFile).data() + 7), current.size());
}

TEST_F(VdbDataFileTest, NavigationAndRecordNumberErrors) {
  CreateTable(0);
  auto file = OpenTable();
  EXPECT_EQ(file->GetFirstRecordNo(), -19);
  EXPECT_EQ(file->GetLastRecordNo(), -19);
  // On an empty table even GetNextRecordNo(0) gives -19.
  EXPECT_EQ(file->GetNextRecordNo(0), -19);
  file->InsertRecord(Record(*file, 7));
  file->InsertRecord(Record(*file, 8));
  EXPECT_EQ(file->GetFirstRecordNo(), 1);
  EXPECT_EQ(file->GetLastRecordNo(), 2);
  EXPECT_EQ(file->GetNextRecordNo(1), 2);
  EXPECT_EQ(file->GetNextRecordNo(2), -19);
  EXPECT_EQ(file->GetPrevRecordNo(2), 1);
  EXPECT_EQ(file->GetPrevRecordNo(1), -19);
  // Record 0 fails with errFileWrite, while a number past the last record fails with
  // errRecordNotFound.
  EXPECT_EQ(EngineCode([&] { file->WriteRecord(0, Record(*file, 1)); }), errFileWrite);
  EXPECT_EQ(EngineCode([&] { file->WriteRecord(3, Record(*file, 1)); }), errRecordNotFound);
  std::vector<std::uint8_t> small(3);
  EXPECT_EQ(EngineCode([&] { file->ReadRecord(1, small); }), errInvalidParameterValue);
  file->Clear();
  EXPECT_EQ(file->GetRecordCount(), 0);
  file->Flush();
  file->Close();
  // After Clear and Flush the file shrinks back to its header alone.
  EXPECT_EQ(World.Bytes(kFile).size(), 16384u);
}

TEST_F(VdbDataFileTest, RecordIdsComeFromTheHeader) {
  TVdbTableDefinition def = SmallTable();
  TVdbNewColumn id;
  id.Name = u"ID";
  id.ColumnType = vctRecordId;
  // Ids start at 100 and not at 1.
  id.StartValue = 100;
  id.IndexSpec = u"ID";
  id.UniqueIdInfo = 7;
  // The id column is added as the fourth column (index 3), after the three of SmallTable.
  def.ColumnDefs.Add(VdbMakeColumnDef(id, 6, u""));
  {
    auto file = World.HeapFile();
    file->NewFile(6, Cryptor, def, false);
    // For this table the id lies at its column's position in the record, not at 0.
    EXPECT_EQ(file->RecordIdPosition(), def.ColumnDefs.GetColumnDef(3).Position());
    EXPECT_EQ(file->ObtainNewRecordId(), 100);
    EXPECT_EQ(file->ObtainNewRecordId(), 101);
    // 50 is not the last id handed out (101), so nothing changes and the next id stays 102.
    file->RevokeRecordId(50);  // not the last one handed out: ignored
    EXPECT_EQ(file->ReadNextRecordId(), 102);
    // Revoking 101, the last one handed out, makes 101 the next id again; Flush stores that in the
    // header.
    file->RevokeRecordId(101);
    EXPECT_EQ(file->ReadNextRecordId(), 101);
    file->Flush();
  }
  auto file = OpenTable();
  EXPECT_EQ(file->ReadNextRecordId(), 101);
  // The reopened definition keeps the record id column with its index spec and unique id info.
  const auto& rid = dynamic_cast<const TVdbRecordIdColumnDef&>(Def.ColumnDefs.GetColumnDef(3));
  EXPECT_EQ(rid.IndexSpec(), u"ID");
  EXPECT_EQ(rid.UniqueIdInfo(), 7);
}

TEST_F(VdbDataFileTest, IndexNameAreaHoldsFiftyNames) {
  CreateTable();
  std::vector<std::u16string> names;
  // Each name is 44 characters: "IDX" plus 41 copies of one letter.
  for (int i = 0; i < 50; ++i) names.push_back(u"IDX" + std::u16string(41, static_cast<char16_t>(u'A' + i % 26)));
  {
    auto file = OpenTable();
    file->SetIndexNames(names);
    file->WriteIndexNames();
    names.push_back(u"ONE_TOO_MANY");
    file->SetIndexNames(names);
    EXPECT_EQ(EngineCode([&] { file->WriteIndexNames(); }), errTooManyIndexes);
    names.pop_back();
    // A 45-character name is refused, while 44 characters pass; neither refused write changes the
    // stored names.
    file->SetIndexNames({u"X", std::u16string(45, u'L')});
    EXPECT_EQ(EngineCode([&] { file->WriteIndexNames(); }), errInvalidIndexName);
    file->Flush();
  }
  {
    auto file = OpenTable();
    EXPECT_EQ(file->IndexNames(), names);
    // Index name numbers start at 1; after deleting one, 49 names remain and 50 is out of range.
    file->DeleteIndexName(1);
    EXPECT_EQ(file->IndexNames().size(), 49u);
    EXPECT_EQ(EngineCode([&] { file->DeleteIndexName(50); }), errIndexNotFound);
    file->Flush();
  }
  auto file = OpenTable();
  EXPECT_EQ(file->IndexNames().front(), names[1]);
  const auto bytes = World.Bytes(kFile);
  // The count of 49 is at offset 23, and the first slot's character count, 44, follows at 25.
  EXPECT_EQ(vuGetU16(bytes.data() + 23), 49);
  EXPECT_EQ(vuGetU16(bytes.data() + 25), 44);  // first slot: character count
}

TEST_F(VdbDataFileTest, HeaderErrorsGiveTheirCodes) {
  CreateTable(2);
  const auto good = World.Bytes(kFile);
  struct TCase {
    const char* What;
    std::function<void(std::vector<std::uint8_t>&)> Damage;
    int Code;
  };
  const TCase cases[] = {
      {"bad magic", [](auto& b) { b[0] = 0x65; }, errOldTableVersion},
      // Read as a B+ data file, whose tree header would lie where this file has index names.
      {"B+ magic", [](auto& b) { vuPutU32(b.data(), kVdbBPlusMagic); }, errUnknownTableVersion},
      {"level 7", [](auto& b) { vuPutU16(b.data() + 4, 7); }, errUnknownTableVersion},
      {"level 0", [](auto& b) { vuPutU16(b.data() + 4, 0); }, errUnknownTableVersion},
      {"level -1", [](auto& b) { vuPutU16(b.data() + 4, 0xFFFF); }, errUnknownTableVersion},
      {"empty file", [](auto& b) { b.clear(); }, errOldTableVersion},
      {"three bytes", [](auto& b) { b.resize(3); }, errOldTableVersion},
      {"cut inside the fixed header", [](auto& b) { b.resize(4000); }, errUnknownTableVersion},
      {"block length beyond the file", [](auto& b) { vuPutU32(b.data() + 4525, 0x7FFFFFF0); },
       errUnknownTableVersion},
      {"negative block length", [](auto& b) { vuPutU32(b.data() + 4525, 0xFFFFFFFF); }, errUnknownTableVersion},
      {"short block", [](auto& b) { vuPutU32(b.data() + 4525, 100); }, errUnknownTableVersion},
      {"check string", [](auto& b) { b[4531 + 2 * 24] = 'x'; }, errInvalidCredentials},
      {"column count 0", [](auto& b) { vuPutU16(b.data() + 4529 + 82 + 82 + 2 + 8 + 4 + 2 + 2, 0); },
       errUnknownTableVersion},
      {"negative index-name count", [](auto& b) { vuPutU16(b.data() + 23, 0xFFFF); }, errUnknownTableVersion},
      {"51 index names", [](auto& b) { vuPutU16(b.data() + 23, 51); }, errUnknownTableVersion},
      {"negative record count", [](auto& b) { vuPutU32(b.data() + 7, 0x80000000); }, errUnknownTableVersion},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    c.Damage(bytes);
    World.Store(kFile, bytes);
    auto file = World.HeapFile();
    TVdbTableDefinition def;
    EXPECT_EQ(EngineCode([&] {
                // VdbOpenDataFile picks the kind from the magic word; the direct heap Open below
                // must give the same code, except for the B+ magic.
                auto opened = VdbOpenDataFile(World.PageManager, World.Fs, kFile, 1, true, false, Cryptor, def);
              }),
              c.Code)
        << c.What;
    EXPECT_EQ(EngineCode([&] { file->Open(true, false, Cryptor, def); }),
              std::string_view(c.What) == "B+ magic" ? errOldTableVersion : c.Code)
        << c.What;
    EXPECT_FALSE(file->IsOpen()) << c.What;
    // Every failed Open leaves the object closed and the definition empty.
    EXPECT_EQ(def.ColumnDefs.GetCount(), 0) << c.What;
  }
  EXPECT_EQ(World.PageManager.OpenStorageCount(), 0u);
}

TEST_F(VdbDataFileTest, CountLargerThanTheFileIsCorrectedOnlyInMemoryWhenReadOnly) {
  CreateTable(3);
  // Stores a count of 1000000 for a table with 3 records, far more than the file holds.
  World.Patch32(kFile, 7, 1000000);
  {
    auto file = OpenTable(true);
    EXPECT_TRUE(file->RecordCountWasCorrected());
    EXPECT_GE(file->GetRecordCount(), 3);
    // The corrected count is at least the 3 real records and keeps the record area within the
    // storage, at most 24576 bytes.
    EXPECT_LE(file->RecordAreaStart() + std::int64_t{file->GetRecordCount()} * file->RecordSize(),
              std::int64_t{24576});
    auto buffer = Record(*file, 0);
    // After the correction the last record number lies inside the storage and can be read.
    file->ReadRecord(file->GetLastRecordNo(), buffer);  // inside the storage
    EXPECT_EQ(EngineCode([&] { file->StoreRecordCount(); }), errNoWriteAccess);
    file->Close();
  }
  // Opening read-only does not change the count stored in the file.
  EXPECT_EQ(vuGetU32(World.Bytes(kFile).data() + 7), 1000000u);
  {
    auto file = OpenTable(false);
    ASSERT_TRUE(file->RecordCountWasCorrected());
    const std::int32_t corrected = file->GetRecordCount();
    // StoreRecordCount writes the corrected count and clears the flag; Flush then puts it in the
    // file.
    file->StoreRecordCount();
    EXPECT_FALSE(file->RecordCountWasCorrected());
    file->Flush();
    file->Close();
    EXPECT_EQ(vuGetU32(World.Bytes(kFile).data() + 7), static_cast<std::uint32_t>(corrected));
  }
}

// Read-only heap files refuse to insert, rewrite, hand out ids or write index names.
TEST_F(VdbDataFileTest, ReadOnlyFilesRefuseWrites) {
  CreateTable(1);
  auto file = OpenTable(true);
  EXPECT_EQ(EngineCode([&] { file->InsertRecord(Record(*file, 1)); }), errNoWriteAccess);
  EXPECT_EQ(EngineCode([&] { file->WriteRecord(1, Record(*file, 1)); }), errNoWriteAccess);
  EXPECT_EQ(EngineCode([&] { file->ObtainNewRecordId(); }), errNoWriteAccess);
  EXPECT_EQ(EngineCode([&] { file->WriteIndexNames(); }), errNoWriteAccess);
}

TEST_F(VdbDataFileTest, NewFileRefusals) {
  CreateTable();
  struct TCase {
    const char* What;
    TvuEncryptionMethod Method;
    const char16_t* Key;
    int Level;
    int Code;
  };
  // Classic methods are refused at levels 4 and 6, Blowfish at level 3 and the fast method at
  // level 1; a classic key of "pw" at level 2 is refused as an invalid password, and level 0 as an
  // unknown version.
  const TCase cases[] = {
      {"file exists", emNone, u"", 6, errFileExists},
      {"classic at level 6", emClassic1, u"pw;12", 6, errFeatureNotAtLevel},
      {"protection without a key", emProtection, u"", 6, errInvalidPassword},
      {"cipher without a key", emBlowfish, u"", 6, errInvalidPassword},
      {"classic at level 4", emClassic1, u"pw;12", 4, errFeatureNotAtLevel},
      {"Blowfish at level 3", emBlowfish, u"kulcs", 3, errFeatureNotAtLevel},
      {"fast at level 1", emFast, u"kulcs", 1, errFeatureNotAtLevel},
      {"classic without its number at level 2", emClassic1, u"pw", 2, errInvalidPassword},
      {"level 0", emNone, u"", 0, errUnknownTableVersion},
  };
  for (const auto& c : cases) {
    auto file = World.HeapFile(std::string_view(c.What) == "file exists" ? kFile : u"/New.vdbt");
    TvuCryptor cryptor(c.Method, c.Key);
    EXPECT_EQ(EngineCode([&] { file->NewFile(c.Level, cryptor, SmallTable(), false); }), c.Code) << c.What;
    // No refusal may leave the new file behind.
    EXPECT_FALSE(World.Fs.FileExists(u"/New.vdbt")) << c.What;
  }
  TVdbTableDefinition empty;
  auto file = World.HeapFile(u"/New.vdbt");
  // A definition without columns is refused with errUnknownTableVersion.
  EXPECT_EQ(EngineCode([&] { file->NewFile(6, Cryptor, empty, false); }), errUnknownTableVersion);
}

// Fails every write.
class TFailingWrites : public TvuFileSystemWrapper {
 public:
  using TvuFileSystemWrapper::TvuFileSystemWrapper;
  std::int64_t FileWrite(TvuFileHandle, std::int64_t, const void*, std::int64_t) override {
    SetLastError(oseDiskFull);
    return 0;
  }
};

TEST_F(VdbDataFileTest, FailedHeaderWriteRemovesTheNewFile) {
  TFailingWrites failing(World.Fs);
  // The heap object writes through the failing wrapper, while the check below looks at the real
  // file system.
  TVdbHeapDataFile file(World.PageManager, failing, kFile, 1);
  EXPECT_EQ(EngineCode([&] { file.NewFile(6, Cryptor, SmallTable(), false); }), errFileWrite);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(World.Fs.FileExists(kFile));
}

TEST_F(VdbDataFileTest, ProtectedTableStoresPlainRecordsButNeedsThePassword) {
  CreateTable(1, 6, TvuCryptor(emProtection, u"Titok123"));
  const auto bytes = World.Bytes(kFile);
  // Protection is code 2 at byte 6, but record 1 at 16384 keeps its plain fill byte 1.
  EXPECT_EQ(bytes[6], 2);
  EXPECT_EQ(bytes[16384], 1);  // record bytes are plain
  // An empty key, a key in other letter case and a key with an extra character are all refused.
  for (const char16_t* key : {u"", u"titok123", u"Titok1234"}) {
    TvuCryptor wrong(emNone, key);
    EXPECT_EQ(EngineCode([&] { OpenTable(false, &wrong); }), errInvalidCredentials);
  }
  TvuCryptor right(emNone, u"Titok123");
  auto file = OpenTable(false, &right);
  EXPECT_EQ(right.EncryptionMethod(), emProtection);
  EXPECT_EQ(file->GetRecordCount(), 1);
}

TEST_F(VdbDataFileTest, Level5FilesReadAndWrite) {
  // The level 5 password ends in U+00E9, a character below 256.
  CreateTable(2, 5, TvuCryptor(emProtection, u"pw\u00e9"));
  TvuCryptor key(emNone, u"pw\u00e9");
  auto file = OpenTable(false, &key);
  EXPECT_EQ(file->Level(), 5);
  EXPECT_EQ(Def.ColumnDefs.GetColumnDef(0).DataType()->Level(), 5);
  file->InsertRecord(Record(*file, 9));
  auto buffer = Record(*file, 0);
  file->ReadRecord(3, buffer);
  EXPECT_EQ(buffer[0], 9);
  // Level 5 scrambles the password as bytes: the stored characters stay below 256.
  const auto bytes = World.Bytes(kFile);
  // The stored password length, 3, is 82 bytes into the definition block.
  EXPECT_EQ(vuGetU16(bytes.data() + 4529 + 82), 3);
  EXPECT_EQ(vuGetU16(bytes.data() + 4529 + 84), 0xFF - 0xE9);
}

TEST_F(VdbDataFileTest, NewTablesGetAHeapFileUnlessTheyAskForTheTree) {
  struct TCase {
    const char16_t* FirstName;
    TVdbColumnType FirstType;
    int Level;
    bool Heap;
  };
  // Only level 6 with a first column "_XXX" of record id type gets the B+ data file; a level 5
  // table, another name or another type each get a heap file.
  const TCase cases[] = {
      {u"_XXX", vctRecordId, 6, false},  // the B+ data file
      {u"_XXX", vctRecordId, 5, true},
      {u"ID", vctRecordId, 6, true},
      {u"_XXX", vctInteger, 6, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own file, /N0.vdbt to /N3.vdbt, so no creation hits an existing file.
    const std::u16string name = u"/N" + std::u16string(1, static_cast<char16_t>(u'0' + n++)) + u".vdbt";
    TVdbTableDefinition def = MakeDefinition({{c.FirstName, c.FirstType}, {u"A", vctInteger}}, c.Level);
    int code = EngineCode([&] {
      auto file = VdbNewDataFile(World.PageManager, World.Fs, name, 1, c.Level, Cryptor, def, false);
      EXPECT_EQ(dynamic_cast<TVdbHeapDataFile*>(file.get()) != nullptr, c.Heap) << n;
      EXPECT_EQ(dynamic_cast<TVdbBPlusDataFile*>(file.get()) != nullptr, !c.Heap) << n;
    });
    // Code 0 means VdbNewDataFile raised no engine error.
    EXPECT_EQ(code, 0) << n;
  }
}

}  // namespace
}  // namespace vdb
