// What every data file keeps, run on both kinds: the heap file and the B+ data file hold the
// same table (record id "_XXX" first) and must answer alike for records written, read back
// after reopening, replaced and removed at the end, record ids, index names, undo, clearing,
// ciphers, read-only opening and the errors of damaged or refused files.
#include <gtest/gtest.h>

#include <algorithm>

#include "DataFileTestSupport.h"
#include "base/VdbErrorCodes.h"
#include "storage/VdbBPlusDataFile.h"

namespace vdb {
namespace {

using test::EngineCode;
using test::MakeDefinition;
using test::TStorageWorld;

// Runs one suite against both data file kinds, so every check here holds for the heap file and the
// B+ data file alike. NewObject builds the object of the kind chosen by the test parameter on the
// shared TStorageWorld. Create writes and closes the keyed table, and Open reopens it into the
// fixture's Def with the fixture's Cryptor unless another is given. Each test first calls Create,
// because Open and the damage cases expect the file to exist already. Errors are read back through
// EngineCode, which gives the engine code a call raised.
const std::u16string kFile = u"/T.vdbt";

enum class TKind { kHeap, kBPlus };

TVdbTableDefinition KeyedTable() {
  // "_XXX" is placed first as a record id column; the later tests expect RecordIdPosition 0 and
  // rely on a fixed record layout for this table.
  return MakeDefinition({{u"_XXX", vctRecordId}, {u"A", vctInteger}, {u"S", vctString, false, 20}});
}

// Record `id`: the id in its first 4 bytes, every other byte `fill`.
std::vector<std::uint8_t> Rec(const TVdbDataFile& file, std::int32_t id, std::uint8_t fill) {
  // Uses the file's own RecordSize, so Rec must be called on an opened or newly created object.
  std::vector<std::uint8_t> r(file.RecordSize(), fill);
  vuPutU32(r.data(), static_cast<std::uint32_t>(id));
  return r;
}

bool IsRec(const std::vector<std::uint8_t>& r, std::int32_t id, std::uint8_t fill) {
  // Checks the id word and then every byte after the first four; record 300, for example, gets
  // fill byte 44 from the uint8_t cast in Create and is checked against the same truncated value.
  return static_cast<std::int32_t>(vuGetU32(r.data())) == id &&
         std::all_of(r.begin() + 4, r.end(), [&](std::uint8_t b) { return b == fill; });
}

class VdbDataFileKindsTest : public ::testing::TestWithParam<TKind> {
 protected:
  std::unique_ptr<TVdbDataFile> NewObject(TvuFileSystem& fs, const std::u16string& name = kFile) {
    // Both kinds get the same page manager, file system, name and the argument 1; only the class
    // differs.
    if (GetParam() == TKind::kHeap) return std::make_unique<TVdbHeapDataFile>(World.PageManager, fs, name, 1);
    return std::make_unique<TVdbBPlusDataFile>(World.PageManager, fs, name, 1);
  }
  std::unique_ptr<TVdbDataFile> NewObject(const std::u16string& name = kFile) { return NewObject(World.Fs, name); }
  // Creates the table with records 1..records (record r filled with byte r) and closes it.
  void Create(int records, TvuCryptor cryptor = {}) {
    auto file = NewObject();
    file->NewFile(6, cryptor, KeyedTable(), false);
    for (int r = 1; r <= records; ++r) {
      // InsertRecord returns the new record number, which must run 1, 2, 3, ... in insertion
      // order.
      ASSERT_EQ(file->InsertRecord(Rec(*file, r, static_cast<std::uint8_t>(r))), r);
    }
    file->Flush();
    file->Close();
  }
  std::unique_ptr<TVdbDataFile> Open(bool readOnly = false, TvuCryptor* cryptor = nullptr) {
    auto file = NewObject();
    // Open fills the fixture's Def with the stored definition, so a test reads columns through Def
    // after this call.
    file->Open(readOnly, false, cryptor ? *cryptor : Cryptor, Def);
    return file;
  }

  TStorageWorld World;
  TvuCryptor Cryptor;
  TVdbTableDefinition Def;
};

TEST_P(VdbDataFileKindsTest, RecordsSurviveCloseAndReopen) {
  Create(300);
  TVdbTableDefinition def;
  // VdbOpenDataFile chooses the class from the file itself; only the B+ kind allows deleting
  // records other than the last (CanDelete).
  auto file = VdbOpenDataFile(World.PageManager, World.Fs, kFile, 1, false, false, Cryptor, def);
  EXPECT_EQ(dynamic_cast<TVdbBPlusDataFile*>(file.get()) != nullptr, GetParam() == TKind::kBPlus);
  EXPECT_EQ(file->CanDelete(), GetParam() == TKind::kBPlus);
  ASSERT_EQ(file->GetRecordCount(), 300);
  ASSERT_EQ(def.ColumnDefs.GetCount(), 3);
  EXPECT_EQ(def.ColumnDefs.GetColumnDef(0).Name(), u"_XXX");
  EXPECT_EQ(file->RecordIdPosition(), 0);
  // The storage holds more than the raw records (300 times RecordSize) because the header comes
  // before them.
  EXPECT_GT(file->GetStorageSize(), 300 * file->RecordSize());
  EXPECT_EQ(file->GetFirstRecordNo(), 1);
  EXPECT_EQ(file->GetLastRecordNo(), 300);
  std::vector<std::uint8_t> buffer(file->RecordSize());
  std::int32_t expected = 1;
  // Walks forward until the number is not positive; after 300 records expected ends at 301, and
  // the backward walk below counts it down 300 times back to 1.
  for (std::int32_t r = file->GetFirstRecordNo(); r > 0; r = file->GetNextRecordNo(r), ++expected) {
    ASSERT_EQ(r, expected);
    file->ReadRecord(r, buffer);
    ASSERT_TRUE(IsRec(buffer, r, static_cast<std::uint8_t>(r))) << r;
  }
  EXPECT_EQ(expected, 301);
  for (std::int32_t r = file->GetLastRecordNo(); r > 0; r = file->GetPrevRecordNo(r)) --expected;
  EXPECT_EQ(expected, 1);
}

TEST_P(VdbDataFileKindsTest, ReplacingAndRemovingTheLastRecord) {
  Create(5);
  {
    auto file = Open();
    file->WriteRecord(3, Rec(*file, 3, 0xAB));
    // Only the last record is removed, which both kinds accept.
    file->DeleteRecord(5);
    EXPECT_EQ(file->GetRecordCount(), 4);
    EXPECT_EQ(file->GetLastRecordNo(), 4);
    // Past the new last record, navigation gives -19, the same value as First and Last on a
    // cleared table.
    EXPECT_EQ(file->GetNextRecordNo(4), -19);
    std::vector<std::uint8_t> buffer(file->RecordSize());
    EXPECT_EQ(EngineCode([&] { file->ReadRecord(5, buffer); }), errRecordNotFound);
    // Record 0 and a number past the end fail with different codes: errFileWrite for 0,
    // errRecordNotFound for 9.
    EXPECT_EQ(EngineCode([&] { file->WriteRecord(0, Rec(*file, 0, 1)); }), errFileWrite);
    EXPECT_EQ(EngineCode([&] { file->WriteRecord(9, Rec(*file, 9, 1)); }), errRecordNotFound);
    std::vector<std::uint8_t> small(3);
    // A buffer shorter than RecordSize is refused before anything is read.
    EXPECT_EQ(EngineCode([&] { file->ReadRecord(1, small); }), errInvalidParameterValue);
    file->Flush();
  }
  auto file = Open();
  ASSERT_EQ(file->GetRecordCount(), 4);
  std::vector<std::uint8_t> buffer(file->RecordSize());
  file->ReadRecord(3, buffer);
  EXPECT_TRUE(IsRec(buffer, 3, 0xAB));
  file->ReadRecord(4, buffer);
  EXPECT_TRUE(IsRec(buffer, 4, 4));
}

TEST_P(VdbDataFileKindsTest, RecordIdsAreKeptInTheHeader) {
  Create(0);
  {
    auto file = Open();
    EXPECT_EQ(file->ObtainNewRecordId(), 1);
    EXPECT_EQ(file->ObtainNewRecordId(), 2);
    // Revoking an id other than the last one handed out changes nothing, so the next id stays 3.
    file->RevokeRecordId(1);  // not the last one handed out
    EXPECT_EQ(file->ReadNextRecordId(), 3);
    // Revoking the last id handed out (2) makes it the next id again, and Flush stores that in the
    // header.
    file->RevokeRecordId(2);
    file->Flush();
  }
  auto file = Open();
  EXPECT_EQ(file->ReadNextRecordId(), 2);
  // Reads the stored next id straight from the file bytes at NextRecordIdPosition, outside the
  // file object.
  EXPECT_EQ(vuGetU32(World.Bytes(kFile).data() + file->NextRecordIdPosition()), 2u);
}

TEST_P(VdbDataFileKindsTest, IndexNameAreaHoldsFiftyNames) {
  Create(1);
  std::vector<std::u16string> names;
  // Each name is 44 characters: "IX" plus 42 copies of one letter.
  for (int i = 0; i < 50; ++i) names.push_back(u"IX" + std::u16string(42, static_cast<char16_t>(u'A' + i % 26)));
  {
    auto file = Open();
    // The heap file test finds this area's count word at offset 23; with 4502 bytes from there it
    // ends at 4525, where the heap header keeps its definition block length.
    EXPECT_EQ(file->IndexNamesSize(), 4502);
    file->SetIndexNames(names);
    file->WriteIndexNames();
    auto more = names;
    more.push_back(u"ONE_TOO_MANY");
    file->SetIndexNames(more);
    // A 51st name is refused on write; the 50 names written before stay stored, as the reopen
    // below shows.
    EXPECT_EQ(EngineCode([&] { file->WriteIndexNames(); }), errTooManyIndexes);
    file->Flush();
  }
  auto file = Open();
  EXPECT_EQ(file->IndexNames(), names);
  const auto bytes = World.Bytes(kFile);
  EXPECT_EQ(vuGetU16(bytes.data() + file->IndexNamesPosition()), 50);
  // The area starts with the name count; two bytes on, the first slot starts with its character
  // count, 44.
  EXPECT_EQ(vuGetU16(bytes.data() + file->IndexNamesPosition() + 2), 44);
  // Index name numbers start at 1, so deleting 1 makes the second name the first.
  file->DeleteIndexName(1);
  EXPECT_EQ(file->IndexNames().front(), names[1]);
  EXPECT_EQ(file->GetRecordCount(), 1) << "the names lie beside the records";
}

TEST_P(VdbDataFileKindsTest, UndoDropsWhatWasNotFlushedAndInvalidateRereads) {
  Create(2);
  auto file = Open();
  file->InsertRecord(Rec(*file, 3, 3));
  file->WriteRecord(1, Rec(*file, 1, 0x77));
  EXPECT_EQ(file->GetRecordCount(), 3);
  // Undo goes back to the state of the last Flush, which here is the one in Create.
  file->Undo();
  EXPECT_EQ(file->GetRecordCount(), 2);
  std::vector<std::uint8_t> buffer(file->RecordSize());
  EXPECT_EQ(EngineCode([&] { file->ReadRecord(3, buffer); }), errRecordNotFound);
  file->ReadRecord(1, buffer);
  EXPECT_TRUE(IsRec(buffer, 1, 1));
  // Another object of the same session writes and flushes; Invalidate makes it visible.
  {
    // A second object on the same file inserts record 3 with fill 9 and flushes; the first object
    // only sees it after Invalidate.
    auto other = Open();
    other->InsertRecord(Rec(*other, 3, 9));
    other->Flush();
  }
  file->Invalidate();
  EXPECT_EQ(file->GetRecordCount(), 3);
  file->ReadRecord(3, buffer);
  EXPECT_TRUE(IsRec(buffer, 3, 9));
}

TEST_P(VdbDataFileKindsTest, ClearEmptiesTheTableAndItFillsAgain) {
  Create(200);
  // The size of the full file, used to show below that Clear with Flush makes the file smaller.
  const auto full = World.Bytes(kFile).size();
  {
    auto file = Open();
    file->Clear();
    EXPECT_EQ(file->GetRecordCount(), 0);
    EXPECT_EQ(file->GetFirstRecordNo(), -19);
    EXPECT_EQ(file->GetLastRecordNo(), -19);
    file->Flush();
  }
  EXPECT_LT(World.Bytes(kFile).size(), full);
  auto file = Open();
  EXPECT_EQ(file->GetRecordCount(), 0);
  file->InsertRecord(Rec(*file, 1, 5));
  std::vector<std::uint8_t> buffer(file->RecordSize());
  file->ReadRecord(1, buffer);
  EXPECT_TRUE(IsRec(buffer, 1, 5));
}

TEST_P(VdbDataFileKindsTest, CipheredRecordsNeedTheKey) {
  struct TCase {
    TvuEncryptionMethod Method;
    std::uint8_t Code;
  };
  // Each cipher case creates the file anew and deletes it at the end of the pass, so that the next
  // Create does not hit errFileExists.
  for (const TCase c : {TCase{emFast, 4}, TCase{emBlowfish, 5}, TCase{emRijndael, 6}}) {
    Create(3, TvuCryptor(c.Method, u"Titkos kulcs"));
    const auto bytes = World.Bytes(kFile);
    // The code of the method is stored at byte 6 in the heap header and at byte 10 in the B+
    // header.
    EXPECT_EQ(bytes[GetParam() == TKind::kHeap ? 6 : 10], c.Code);
    // No run of the plain record bytes is left in the file.
    const std::vector<std::uint8_t> plain(12, 2);
    // Record 2 holds a long run of byte 2 after its id, so finding 12 of them in a row would mean
    // plain record bytes reached the file.
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), plain.begin(), plain.end()), bytes.end()) << c.Code;
    // The method passed is emNone because opening takes the method from the file; this key differs
    // from the right one only in its last character.
    TvuCryptor wrong(emNone, u"Titkos kulcz");
    EXPECT_EQ(EngineCode([&] { Open(false, &wrong); }), errInvalidCredentials);
    TvuCryptor right(emNone, u"Titkos kulcs");
    auto file = Open(false, &right);
    // Opening writes the method stored in the file back into the cryptor passed.
    EXPECT_EQ(right.EncryptionMethod(), c.Method);
    std::vector<std::uint8_t> buffer(file->RecordSize());
    for (std::int32_t r = 1; r <= 3; ++r) {
      file->ReadRecord(r, buffer);
      EXPECT_TRUE(IsRec(buffer, r, static_cast<std::uint8_t>(r))) << c.Code << " " << r;
    }
    file->Close();
    World.Fs.DeleteFile(kFile);
  }
}

TEST_P(VdbDataFileKindsTest, ReadOnlyOpeningRefusesWrites) {
  Create(1);
  // Opened read-only: every change below must be refused, and the count stays 1.
  auto file = Open(true);
  EXPECT_EQ(EngineCode([&] { file->InsertRecord(Rec(*file, 2, 1)); }), errNoWriteAccess);
  EXPECT_EQ(EngineCode([&] { file->WriteRecord(1, Rec(*file, 1, 1)); }), errNoWriteAccess);
  EXPECT_EQ(EngineCode([&] { file->DeleteRecord(1); }), errNoWriteAccess);
  EXPECT_EQ(EngineCode([&] { file->ObtainNewRecordId(); }), errNoWriteAccess);
  EXPECT_EQ(EngineCode([&] { file->WriteIndexNames(); }), errNoWriteAccess);
  EXPECT_EQ(EngineCode([&] { file->Clear(); }), errNoWriteAccess);
  EXPECT_EQ(file->GetRecordCount(), 1);
}

TEST_P(VdbDataFileKindsTest, DamagedHeadersGiveTheirCodesAndLeaveNothingOpen) {
  Create(2);
  const auto good = World.Bytes(kFile);
  struct TCase {
    const char* What;
    std::function<void(std::vector<std::uint8_t>&)> Damage;
    int Code;
  };
  // Three bytes are too short to hold the magic word and give errOldTableVersion; a file cut at
  // 4000 bytes keeps magic and level but loses the rest of the header and gives
  // errUnknownTableVersion.
  const TCase cases[] = {
      {"bad magic", [](auto& b) { b[0] ^= 0x01; }, errOldTableVersion},
      {"level 7", [](auto& b) { vuPutU16(b.data() + 4, 7); }, errUnknownTableVersion},
      {"three bytes", [](auto& b) { b.resize(3); }, errOldTableVersion},
      {"cut inside the fixed header", [](auto& b) { b.resize(4000); }, errUnknownTableVersion},
  };
  for (const auto& c : cases) {
    auto bytes = good;
    c.Damage(bytes);
    World.Store(kFile, bytes);
    auto file = NewObject();
    TVdbTableDefinition def;
    EXPECT_EQ(EngineCode([&] { file->Open(true, false, Cryptor, def); }), c.Code) << c.What;
    // A failed Open leaves the object closed and the definition passed untouched.
    EXPECT_FALSE(file->IsOpen()) << c.What;
    EXPECT_EQ(def.ColumnDefs.GetCount(), 0) << c.What;
  }
  // No failed Open leaves a storage open in the page manager.
  EXPECT_EQ(World.PageManager.OpenStorageCount(), 0u);
}

TEST_P(VdbDataFileKindsTest, NewFileRefusals) {
  Create(0);
  struct TCase {
    const char* What;
    TvuEncryptionMethod Method;
    const char16_t* Key;
    int Code;
  };
  const TCase cases[] = {
      {"file exists", emNone, u"", errFileExists},
      {"classic at level 6", emClassic1, u"pw;12", errFeatureNotAtLevel},
      {"protection without a key", emProtection, u"", errInvalidPassword},
      {"cipher without a key", emRijndael, u"", errInvalidPassword},
  };
  for (const auto& c : cases) {
    // Only the "file exists" case uses the file made by Create; every other case uses a new name,
    // which must not be left behind after the refusal.
    auto file = NewObject(std::string_view(c.What) == "file exists" ? kFile : u"/New.vdbt");
    TvuCryptor cryptor(c.Method, c.Key);
    // At level 6 a classic method is refused, and protection and ciphers are refused when the key
    // is empty.
    EXPECT_EQ(EngineCode([&] { file->NewFile(6, cryptor, KeyedTable(), false); }), c.Code) << c.What;
    EXPECT_FALSE(World.Fs.FileExists(u"/New.vdbt")) << c.What;
  }
}

// Fails every write.
class TFailingWrites : public TvuFileSystemWrapper {
 public:
  using TvuFileSystemWrapper::TvuFileSystemWrapper;
  std::int64_t FileWrite(TvuFileHandle, std::int64_t, const void*, std::int64_t) override {
    // Reports a full disk and 0 bytes written on every write.
    SetLastError(oseDiskFull);
    return 0;
  }
};

TEST_P(VdbDataFileKindsTest, FailedHeaderWriteRemovesTheNewFile) {
  TFailingWrites failing(World.Fs);
  auto file = NewObject(failing);
  // The header write fails, so NewFile raises errFileWrite, closes the object and deletes the
  // half-made file.
  EXPECT_EQ(EngineCode([&] { file->NewFile(6, Cryptor, KeyedTable(), false); }), errFileWrite);
  EXPECT_FALSE(file->IsOpen());
  EXPECT_FALSE(World.Fs.FileExists(kFile));
}

INSTANTIATE_TEST_SUITE_P(Kinds, VdbDataFileKindsTest, ::testing::Values(TKind::kHeap, TKind::kBPlus),
                         [](const ::testing::TestParamInfo<TKind>& info) {
                           // These names become part of each test's name, one run per kind.
                           return info.param == TKind::kHeap ? "Heap" : "BPlus";
                         });

}  // namespace
}  // namespace vdb
