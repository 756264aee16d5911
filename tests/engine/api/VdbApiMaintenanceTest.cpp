// Maintenance through the call interface, each on its own copy of the settlement database:
// the table check finds the damage planted into a copy (an index entry taken out, an entry
// without a record, a broken note chain, a header counting too few or too many records) and
// names it; renaming moves every file of a table or, refused or failed, leaves the old name
// whole; deleting a database removes its files and nothing else; a backup is a copy that
// opens and checks sound; an export copies the records a condition accepts into a new table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "VdbApiTestSupport.h"
#include "storage/VdbBlobFile.h"

namespace vdbapi_test {
namespace {

namespace fs = std::filesystem;
using namespace vdb;

// Statuses of the call interface without a name in the header.
constexpr TVdbResult kInvalidIdentifier = -43;  // "The identifier is not a valid VidoraDB identifier"
constexpr TVdbResult kExportFailed = -204;      // "Export failed"

// ---- files

std::vector<uint8_t> ReadFile(const fs::path& p) {
  // The buffer is sized from file_size before the whole file is read in one call.
  std::ifstream in(p, std::ios::binary);
  std::vector<uint8_t> bytes(static_cast<std::size_t>(fs::file_size(p)));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

void WriteFile(const fs::path& p, const std::vector<uint8_t>& bytes) {
  // trunc replaces any earlier content; the same helper plants damage and makes stray files.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

uint32_t GetU32(const std::vector<uint8_t>& b, std::size_t at) {
  // Little-endian: bytes 01 00 00 00 give 1. The fourth byte is widened to uint32_t before the
  // 24-bit shift, because a promoted int shifted into its sign bit is undefined for bytes of 0x80
  // and above.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

void PutU32(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  // Writes v least significant byte first: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The regular files of `dir` with their bytes.
std::map<std::string, std::vector<uint8_t>> Contents(const fs::path& dir) {
  std::map<std::string, std::vector<uint8_t>> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    // Only regular files are read, so a directory is absent here but listed by Names.
    if (e.is_regular_file()) files[e.path().filename().string()] = ReadFile(e.path());
  }
  return files;
}

std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  // Every entry is listed, directories included.
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// A fresh copy of the settlement tables (data, index and note files) in its own directory.
fs::path CopyOfSettlements(const std::string& name) {
  const fs::path dir = EmptyDatabaseDir(name);
  for (const auto& e : fs::directory_iterator(SettlementDir())) {
    const std::string ext = e.path().extension().string();
    // Files with the extensions .vdbd, .vdbl and .vdbv are skipped. The copy then holds only table
    // files, and a session opened on it makes its own control and lock files.
    if (e.is_regular_file() && ext != ".vdbd" && ext != ".vdbl" && ext != ".vdbv") {
      fs::copy_file(e.path(), dir / e.path().filename());
    }
  }
  return dir;
}

// ---- reading through the interface

// A wide-string field of a record image: the null byte (when the field has one), a 16-bit
// character count, the characters.
std::u16string GetWideField(const std::vector<uint8_t>& record, const TVdbFieldSpec& spec) {
  const uint8_t* field = record.data() + spec.InternalPosition;
  int header = 0;
  // A wide field of Param characters takes 2·Param bytes plus two count bytes, plus one more when
  // it has a null byte. Param 40 gives 83 bytes with a null byte and 82 without.
  if (spec.InternalSize == 2 * spec.Param + 3) {
    // A null byte of 0 means null, returned as an empty string.
    if (field[0] == 0) return {};
    header = 1;
  }
  // The count and each character are little-endian 16-bit values.
  const int count = field[header] | (field[header + 1] << 8);
  std::u16string out;
  for (int i = 0; i < count; ++i) {
    out += static_cast<char16_t>(field[header + 2 + 2 * i] | (field[header + 3 + 2 * i] << 8));
  }
  return out;
}

// The findings of the check of `rltn`, read from the relation the check hands out.
std::vector<std::string> Findings(int16_t sess, int16_t rltn) {
  // A positive result is the handle of a relation holding the findings, one per record, as text in
  // field 1.
  const TVdbResult result = VdbSessCheckTable(sess, rltn);
  EXPECT_GT(result, 0) << VdbUtf16ToUtf8(LastError(sess).Msg);
  // A failed check yields one dummy finding, so comparisons with "" or with expected lists fail
  // with a readable text.
  if (result <= 0) return {"(check failed)"};
  const int16_t table = VdbTableCreate(static_cast<int16_t>(result), W(u"Findings"));
  EXPECT_GT(table, 0);
  TVdbFieldSpec spec{};
  EXPECT_EQ(VdbTableGetFieldSpec(table, 1, &spec), 0);
  std::vector<uint8_t> record(static_cast<std::size_t>(VdbTableGetRecordSize(table)));
  std::vector<std::string> out;
  // The walk goes on while the cursor answers non-negative.
  for (TVdbResult r = VdbTableFirst(table); r >= 0; r = VdbTableMoveBy(table, 1)) {
    EXPECT_EQ(VdbTableGetRecord(table, record.data(), static_cast<int32_t>(record.size())), 0);
    out.push_back(VdbUtf16ToUtf8(GetWideField(record, spec)));
  }
  // The cursor is deleted and the findings relation closed before returning; the close's status is
  // discarded.
  EXPECT_EQ(VdbTableDelete(table), 0);
  static_cast<void>(VdbRltnClose(static_cast<int16_t>(result)));
  return out;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

std::string Joined(const std::vector<std::string>& list) {
  std::string out;
  // A newline follows each entry, so an empty list gives "" and a failure message shows one
  // finding per line.
  for (const auto& s : list) out += s + "\n";
  return out;
}

// Every record image of `rltn` in natural order.
std::vector<std::vector<uint8_t>> Records(int16_t rltn) {
  const int16_t table = VdbTableCreate(rltn, W(u"Records"));
  EXPECT_GT(table, 0);
  std::vector<std::vector<uint8_t>> out;
  std::vector<uint8_t> record(static_cast<std::size_t>(VdbTableGetRecordSize(table)));
  for (TVdbResult r = VdbTableFirst(table); r >= 0; r = VdbTableMoveBy(table, 1)) {
    EXPECT_EQ(VdbTableGetRecord(table, record.data(), static_cast<int32_t>(record.size())), 0);
    // push_back copies the buffer, so the next read does not overwrite earlier records.
    out.push_back(record);
  }
  EXPECT_EQ(VdbTableDelete(table), 0);
  return out;
}

// The note (memo) of the current record of `table` in column `fieldNo`.
std::string Note(int16_t table, int16_t fieldNo) {
  int16_t type = 0;
  const int32_t length = VdbTableInitGetBlob(table, fieldNo, -1, &type);
  EXPECT_GE(length, 0);
  // A negative length counts as an empty note, so the buffer size stays valid while the failure is
  // still reported.
  std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
  EXPECT_GE(VdbTablePerformGetBlob(table, text.data(), length), 0);
  return text;
}

// ---- planting damage with the engine's own table objects (a process of their own)

void WithTable(const fs::path& dir, const std::function<void(TVdbBaseTable&)>& plant) {
  TVdbPageManager pageManager;
  TvuOSFileSystem osFs;
  TVdbLastError lastError;
  TvuFakeClock clock;
  TvuFakeSleeper sleeper{clock};
  TvuFakeRandom random{11};
  // The client number 1 registered here is the one passed to the environment below.
  pageManager.RegisterClient(1, 65536);
  // Fakes stand in for the clock, sleeper and random source; the remaining arguments are passed as
  // given.
  TVdbTableEnvironment env{pageManager, osFs, 1, lastError, TvuServices{clock, sleeper, random},
                           tilNone, kVdbDefaultBlockSize, &VdbSqlCompiler()};
  TVdbBaseTable t(env);
  t.SetRights(0x010F);
  // The copy's data file is opened directly, without any session.
  t.SetFileName(VdbUtf8ToUtf16((dir / "Irsz.vdbt").string()));
  ASSERT_EQ(t.Open(false), 0) << VdbUtf16ToUtf8(lastError.Msg());
  ASSERT_EQ(t.Setup(false), 0) << VdbUtf16ToUtf8(lastError.Msg());
  plant(t);
  // Flush(true) and a successful Close put the damage on disk before a session reopens the table.
  t.Flush(true);
  ASSERT_EQ(t.Close(), 0);
}

std::vector<uint8_t> EntryOf(TVdbBaseTable& t, TVdbIndexNo indexNo, std::int32_t recNo, std::int32_t entryRecNo) {
  std::vector<uint8_t> record(static_cast<std::size_t>(t.GetRecordSize())), entry;
  EXPECT_EQ(t.ReadRecord(recNo, record), 0);
  // BuildEntry forms the key from record recNo's image but stores entryRecNo in the entry. One
  // record's key can thus be filed under another record's number; the returned length trims the
  // buffer.
  entry.resize(static_cast<std::size_t>(t.GetIndexKeys(indexNo).BuildEntry(record, entryRecNo, entry)));
  return entry;
}

// ---- the check

struct TDamageCase {
  const char* Name;
  // Plants the damage into the copy in `dir` of a table of `count` records; returns the
  // findings the check must report (among others).
  std::function<std::vector<std::string>(const fs::path& dir, int32_t count)> Plant;
};

class CheckTest : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(CheckTest, FindsThePlantedDamageAndNamesIt) {
  const fs::path dir = CopyOfSettlements(std::string("check-") + GetParam().Name);
  int32_t count = 0;
  {
    const int16_t sess = OpenSession(dir);
    const int16_t rltn = VdbSessOpenTable(sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false);
    ASSERT_GT(rltn, 0);
    count = VdbRltnRecordCount(rltn);
    ASSERT_GT(count, 100);
    EXPECT_EQ(Joined(Findings(sess, rltn)), "") << "the copy is sound before the damage";
    ASSERT_EQ(VdbSessDelete(sess), 0);
  }
  // count is passed so a plant can name record numbers at or past the end.
  const std::vector<std::string> want = GetParam().Plant(dir, count);
  const int16_t sess = OpenSession(dir);
  const int16_t rltn = VdbSessOpenTable(sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(rltn, 0) << VdbUtf16ToUtf8(LastError(sess).Msg);
  const std::vector<std::string> found = Findings(sess, rltn);
  // Each expected finding must appear among the others; extra findings are allowed, since one
  // damage can be reported in several ways.
  for (const std::string& w : want) EXPECT_TRUE(Contains(found, w)) << "missing: " << w << "\nfound:\n" << Joined(found);
  // The table that was checked stays open and readable.
  EXPECT_GE(VdbRltnRecordCount(rltn), 0);
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, CheckTest,
    ::testing::Values(
        TDamageCase{"RecordMissingFromAnIndex",
                    [](const fs::path& dir, int32_t) {
                      WithTable(dir, [](TVdbBaseTable& t) {
                        const TVdbIndexNo ix = t.GetIndexNo(u"TELEP");
                        ASSERT_GE(ix, 0);
                        // Removes the TELEP entry of record 5, so the index holds one entry too
                        // few and record 5 has none.
                        ASSERT_EQ(t.GetIndexFile(ix).Loesche_Index(EntryOf(t, ix, 5, 5)), 0);
                      });
                      return std::vector<std::string>{"Index TELEP: Index has wrong number of items",
                                                      "Index TELEP: Index does not include all table records",
                                                      "Index TELEP: no entry for record 5"};
                    }},
        TDamageCase{"IndexEntryWithoutItsRecord",
                    [](const fs::path& dir, int32_t count) {
                      WithTable(dir, [&](TVdbBaseTable& t) {
                        const TVdbIndexNo ix = t.GetIndexNo(u"IRSZ");
                        ASSERT_GE(ix, 0);
                        // Adds an IRSZ entry with record 7's key under number count + 1, a record
                        // that does not exist.
                        ASSERT_EQ(t.GetIndexFile(ix).Add_Index(EntryOf(t, ix, 7, count + 1)), 0);
                      });
                      return std::vector<std::string>{
                          "Index IRSZ: Index has wrong number of items", "Index IRSZ: Index contains loop",
                          "Index IRSZ: entry for record " + std::to_string(count + 1) + " matches no record"};
                    }},
        TDamageCase{"EntryWithAWrongKey",
                    [](const fs::path& dir, int32_t) {
                      WithTable(dir, [&](TVdbBaseTable& t) {
                        const TVdbIndexNo ix = t.GetIndexNo(u"IRSZ");
                        ASSERT_GE(ix, 0);
                        // Record 3's entry now carries record 9's key.
                        ASSERT_EQ(t.GetIndexFile(ix).Loesche_Index(EntryOf(t, ix, 3, 3)), 0);
                        ASSERT_EQ(t.GetIndexFile(ix).Add_Index(EntryOf(t, ix, 9, 3)), 0);
                      });
                      return std::vector<std::string>{"Index IRSZ: no entry for record 3",
                                                      "Index IRSZ: entry for record 3 matches no record"};
                    }},
        TDamageCase{"BrokenNoteChain",
                    [](const fs::path& dir, int32_t) {
                      // The first record with a note: its chain's first block points nowhere.
                      const int16_t sess = OpenSession(dir);
                      const int16_t rltn = VdbSessOpenTable(sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false);
                      const int16_t table = VdbTableCreate(rltn, W(u"Notes"));
                      // The note field is looked up by its name EGYEB.
                      const int16_t field = VdbTableGetFieldNo(table, W(u"EGYEB"));
                      TVdbFieldSpec spec{};
                      EXPECT_EQ(VdbTableGetFieldSpec(table, field, &spec), 0);
                      std::vector<uint8_t> record(static_cast<std::size_t>(VdbTableGetRecordSize(table)));
                      int32_t recNo = 0;
                      uint32_t block = 0;
                      // Takes the first record whose note reference, the first four bytes of the
                      // EGYEB field, is nonzero; 0 counts as no note. The loop stops once block is
                      // set, after one more move, but recNo was taken before that move.
                      for (TVdbResult r = VdbTableFirst(table); r >= 0 && block == 0; r = VdbTableMoveBy(table, 1)) {
                        EXPECT_EQ(VdbTableGetRecord(table, record.data(), static_cast<int32_t>(record.size())), 0);
                        block = GetU32(record, spec.InternalPosition);
                        recNo = VdbTableGetRecNo(table);
                      }
                      // The session is deleted before the note file is edited, so no open table
                      // holds it.
                      EXPECT_EQ(VdbSessDelete(sess), 0);
                      EXPECT_GT(block, 0u);
                      std::vector<uint8_t> memo = ReadFile(dir / "Irsz.vdbm");
                      // The block size is read from the note file's header; block n starts at byte
                      // n · blockSize.
                      const uint32_t blockSize = GetU32(memo, kVdbBlobSizeOffset);
                      // The next-block field of the chain's first block is overwritten with the
                      // value the case uses.
                      PutU32(memo, block * blockSize + kVdbBlobNextOffset, 0x00FFFFFF);
                      WriteFile(dir / "Irsz.vdbm", memo);
                      return std::vector<std::string>{"Memo: Record " + std::to_string(recNo) +
                                                      ", field EGYEB - Invalid block in chain."};
                    }},
        TDamageCase{"HeaderCountsTooFewRecords",
                    [](const fs::path& dir, int32_t count) {
                      std::vector<uint8_t> data = ReadFile(dir / "Irsz.vdbt");
                      // The 32-bit value at byte 7 of the data file becomes count − 3; with 3100
                      // records it would be 3097. The IRSZ entry for the last record then matches
                      // no counted record.
                      PutU32(data, 7, static_cast<uint32_t>(count - 3));
                      WriteFile(dir / "Irsz.vdbt", data);
                      return std::vector<std::string>{
                          "Data: Wrong record count", "Index TELEP: Index has wrong number of items",
                          "Index IRSZ: entry for record " + std::to_string(count) + " matches no record"};
                    }},
        TDamageCase{"HeaderCountsMoreRecordsThanTheFileHolds",
                    [](const fs::path& dir, int32_t count) {
                      std::vector<uint8_t> data = ReadFile(dir / "Irsz.vdbt");
                      // The same value is set 100000 above the real count, more records than the
                      // file holds.
                      PutU32(data, 7, static_cast<uint32_t>(count + 100000));
                      WriteFile(dir / "Irsz.vdbt", data);
                      return std::vector<std::string>{"Data: Wrong record count"};
                    }}),
    [](const ::testing::TestParamInfo<TDamageCase>& info) { return std::string(info.param.Name); });

TEST(CheckTableTest, RefusesHandlesOfAnotherSessionAndRelationsThatAreNoTables) {
  const int16_t sess = OpenSession(SettlementDir());
  const int16_t rltn = VdbSessOpenTable(sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(rltn, 0);
  const int16_t other = OpenSession(SettlementDir());
  // A relation handle of one session is refused when another session asks for the check.
  EXPECT_EQ(VdbSessCheckTable(other, rltn), VDB_ERR_INVALID_RLTN_HANDLE);
  // The check's own result is a relation too, and it can be checked like a table.
  const TVdbResult result = VdbSessCheckTable(sess, rltn);
  ASSERT_GT(result, 0);
  EXPECT_EQ(Findings(sess, static_cast<int16_t>(result)), std::vector<std::string>{});
  EXPECT_EQ(VdbSessDelete(other), 0);
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

TEST(CheckTableTest, AReadOnlyTableIsCheckedToo) {
  const int16_t sess = OpenSession(SettlementDir());
  const int16_t rltn = VdbSessOpenTable(sess, W(u"Irsz"), W(u""), 0, false, false);
  ASSERT_GT(rltn, 0);
  EXPECT_EQ(Joined(Findings(sess, rltn)), "");
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

TEST(RenameKeyTest, AnEncryptedTableIsRenamedWithItsKeyAndOpensWithItUnderTheNewName) {
  const fs::path dir = EmptyDatabaseDir("rename-key");
  const int16_t sess = OpenSession(dir);
  const TVdbFieldSpec fields[] = {FieldSpec(1, u"NAME", VDB_TYPE_STRING, 30)};
  TVdbTableInfo info{};
  const std::u16string n(u"Titkos");
  std::copy(n.begin(), n.end(), info.FileName);
  // The table is encrypted under the key "jelszo1", and the rename is given the same key.
  info.EncryptionMethod = VDB_ENC_BLOWFISH;
  ASSERT_EQ(VdbSessCreateTable(sess, &info, W(u"jelszo1"), 1, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0);
  ASSERT_EQ(VdbSessRenameTable(sess, W(u"Titkos"), W(u"Nyilt"), W(u"jelszo1")), 0)
      << VdbUtf16ToUtf8(LastError(sess).Msg);
  // Under the new name a wrong key is refused and the old key opens it, so the key moved with the
  // table.
  EXPECT_EQ(VdbSessOpenTable(sess, W(u"Nyilt"), W(u"rossz"), VDB_RIGHTS_WRITE, false, false), VDB_ERR_WRONG_PASSWORD);
  EXPECT_GT(VdbSessOpenTable(sess, W(u"Nyilt"), W(u"jelszo1"), VDB_RIGHTS_WRITE, false, false), 0);
  EXPECT_FALSE(fs::exists(dir / "Titkos.vdbt"));
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

// ---- renaming

class RenameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test works on its own copy, named after the test.
    Dir = CopyOfSettlements(::testing::UnitTest::GetInstance()->current_test_info()->name());
    Sess = OpenSession(Dir);
  }
  void TearDown() override { EXPECT_EQ(VdbSessDelete(Sess), 0); }
  TVdbResult Rename(const char16_t* from, const char16_t* to, const char16_t* key = u"") {
    return VdbSessRenameTable(Sess, W(from), W(to), W(key));
  }
  fs::path Dir;
  int16_t Sess = 0;
};

TEST_F(RenameTest, EveryFileOfTheTableTakesTheNewName) {
  const auto before = Contents(Dir);
  // The copy must include an index file and a note file, so the loop below checks more than the
  // data file.
  ASSERT_TRUE(before.count("Irsz!TELEP.vdbi") && before.count("Irsz.vdbm"));
  ASSERT_EQ(Rename(u"Irsz", u"Telepulesek"), 0) << VdbUtf16ToUtf8(LastError(Sess).Msg);
  const auto after = Contents(Dir);
  for (const auto& [name, bytes] : before) {
    // The control file (.vdbd) is not a file of the table and keeps its name.
    if (name.ends_with(".vdbd")) continue;
    ASSERT_EQ(name.rfind("Irsz", 0), 0u) << name;
    // substr(4) drops "Irsz", so "Irsz!TELEP.vdbi" becomes "Telepulesek!TELEP.vdbi".
    const std::string renamed = "Telepulesek" + name.substr(4);
    EXPECT_EQ(after.count(name), 0u) << name << " is still there";
    ASSERT_EQ(after.count(renamed), 1u) << renamed << " is missing";
    EXPECT_EQ(after.at(renamed), bytes) << renamed << " changed its bytes";
  }
  EXPECT_EQ(VdbSessExistsTable(Sess, W(u"Irsz")), 0);
  const int16_t rltn = VdbSessOpenTable(Sess, W(u"Telepulesek"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(rltn, 0) << VdbUtf16ToUtf8(LastError(Sess).Msg);
  // The renamed table checks clean, so its files still fit together.
  EXPECT_EQ(Joined(Findings(Sess, rltn)), "");
  // The index files were found under their new names, not rebuilt.
  const int16_t table = VdbTableCreate(rltn, W(u"ByName"));
  EXPECT_EQ(VdbTableSetIndex(table, W(u"TELEP"), false), 0);
  EXPECT_EQ(VdbTableFirst(table), 1);
  EXPECT_EQ(VdbTableDelete(table), 0);
  // Back again under the old name, with the extension given.
  EXPECT_EQ(VdbRltnClose(rltn), 0);
  // The target may be given with the .vdbt extension, and the index files return under Irsz as
  // well.
  EXPECT_EQ(Rename(u"Telepulesek", u"Irsz.vdbt"), 0) << VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(Contents(Dir).count("Irsz!MEGYE_IRSZ.vdbi"), 1u);
}

TEST_F(RenameTest, RelationTablesGoAlongAndOtherFilesOfSimilarNameStay) {
  // Files of a relation table of the table carry its name; files that only look alike do not
  // belong to it.
  WriteFile(Dir / "Irsz!rel_KAPCS.vdbt", {1, 2, 3});
  WriteFile(Dir / "Irsz!rel_KAPCS!sys_Inr.vdbi", {4, 5});
  WriteFile(Dir / "Irsz.txt", {6});
  WriteFile(Dir / "Irszek.vdbt", {7});
  // A suffix after the index extension makes this a different file, so it stays.
  WriteFile(Dir / "Irsz!TELEP.vdbi.bak", {8});
  ASSERT_EQ(Rename(u"Irsz", u"Uj"), 0) << VdbUtf16ToUtf8(LastError(Sess).Msg);
  const auto names = Names(Dir);
  for (const char* gone : {"Irsz.vdbt", "Irsz.vdbm", "Irsz!TELEP.vdbi", "Irsz!rel_KAPCS.vdbt", "Irsz!rel_KAPCS!sys_Inr.vdbi"}) {
    EXPECT_EQ(names.count(gone), 0u) << gone;
  }
  for (const char* there : {"Uj.vdbt", "Uj.vdbm", "Uj!TELEP.vdbi", "Uj!rel_KAPCS.vdbt", "Uj!rel_KAPCS!sys_Inr.vdbi",
                            "Irsz.txt", "Irszek.vdbt", "Irsz!TELEP.vdbi.bak"}) {
    EXPECT_EQ(names.count(there), 1u) << there;
  }
  // The relation table's index file keeps its bytes under the new name.
  EXPECT_EQ(ReadFile(Dir / "Uj!rel_KAPCS!sys_Inr.vdbi"), (std::vector<uint8_t>{4, 5}));
}

struct TRenameRefusal {
  const char* Name;
  std::function<void(int16_t sess, const fs::path& dir)> Prepare;
  const char16_t* From;
  const char16_t* To;
  const char16_t* Key;
  TVdbResult Status;
  int32_t EngineCode;  // negated, as VdbSessGetLastError gives it
};

class RenameRefusalTest : public ::testing::TestWithParam<TRenameRefusal> {};

TEST_P(RenameRefusalTest, LeavesEveryFileAsItWas) {
  const TRenameRefusal& c = GetParam();
  const fs::path dir = CopyOfSettlements(std::string("rename-") + c.Name);
  const int16_t sess = OpenSession(dir);
  // Prepare runs before the snapshot, so files it creates count as existing before the rename.
  if (c.Prepare) c.Prepare(sess, dir);
  const auto before = Contents(dir);
  EXPECT_EQ(VdbSessRenameTable(sess, W(c.From), W(c.To), W(c.Key)), c.Status);
  EXPECT_EQ(LastError(sess).Code, c.EngineCode) << VdbUtf16ToUtf8(LastError(sess).Msg);
  const auto after = Contents(dir);
  for (const auto& [name, bytes] : before) {
    if (name.ends_with(".vdbl") || name.ends_with(".vdbv")) continue;  // lock traffic
    ASSERT_EQ(after.count(name), 1u) << name;
    EXPECT_EQ(after.at(name), bytes) << name;
  }
  // No file may appear that was not there before.
  for (const auto& [name, bytes] : after) EXPECT_EQ(before.count(name), 1u) << "new file " << name;
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

int16_t CreateSmallTable(int16_t sess, const std::u16string& name, const char16_t* key = u"") {
  const TVdbFieldSpec fields[] = {FieldSpec(1, u"NAME", VDB_TYPE_STRING, 30)};
  TVdbTableInfo info{};
  std::copy(name.begin(), name.end(), info.FileName);
  info.Level = 6;
  // An empty key selects the default method, any other key Blowfish.
  info.EncryptionMethod = std::u16string(key).empty() ? VDB_ENC_DEFAULT : VDB_ENC_BLOWFISH;
  return VdbSessCreateTable(sess, &info, W(key), 1, fields, 0, nullptr, 0, nullptr, 0, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RenameRefusalTest,
    ::testing::Values(
        TRenameRefusal{"NoSuchTable", nullptr, u"Nincs", u"Uj", u"", VDB_ERR_CANNOT_OPEN_TABLE, -37},
        TRenameRefusal{"NameOfAnotherTable",
                       [](int16_t sess, const fs::path&) { ASSERT_EQ(CreateSmallTable(sess, u"Masik"), 0); },
                       u"Irsz", u"Masik", u"", VDB_ERR_CREATE_FILE, -72},
        TRenameRefusal{"NameWithADirectoryOfItsOwn", nullptr, u"Irsz", u"/tmp/Uj", u"", kInvalidIdentifier,
                       -58},
        TRenameRefusal{"NameWithTheSeparatorOfIndexFiles", nullptr, u"Irsz", u"Uj!x", u"",
                       kInvalidIdentifier, -58},
        TRenameRefusal{"ExtensionOfAnotherLevel", nullptr, u"Irsz", u"Uj.dat", u"", kInvalidIdentifier, -58},
        TRenameRefusal{"TableOpenInThisSession",
                       [](int16_t sess, const fs::path&) {
                         // The table stays open in the same session that then tries to rename it.
                         ASSERT_GT(VdbSessOpenTable(sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false), 0);
                       },
                       u"Irsz", u"Uj", u"", VDB_ERR_ENGINE, -175},
        TRenameRefusal{"WrongKey",
                       [](int16_t sess, const fs::path&) { ASSERT_EQ(CreateSmallTable(sess, u"Titkos", u"jelszo1"), 0); },
                       u"Titkos", u"Uj", u"rossz", VDB_ERR_WRONG_PASSWORD, -38}),
    [](const ::testing::TestParamInfo<TRenameRefusal>& info) { return std::string(info.param.Name); });

TEST_F(RenameTest, ATableAnotherSessionUsesIsNotRenamed) {
  const int16_t other = OpenSession(Dir);
  const int16_t rltn = VdbSessOpenTable(other, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(rltn, 0);
  // Another session has Irsz open, so the rename is refused and both names stay as they were.
  EXPECT_EQ(Rename(u"Irsz", u"Uj"), VDB_ERR_ENGINE);
  EXPECT_EQ(LastError(Sess).Code, -103);
  EXPECT_TRUE(fs::exists(Dir / "Irsz.vdbt"));
  EXPECT_FALSE(fs::exists(Dir / "Uj.vdbt"));
  EXPECT_EQ(VdbRltnRecordCount(rltn) > 0, true);
  EXPECT_EQ(VdbSessDelete(other), 0);
  // Once the other session is deleted, the same rename succeeds.
  EXPECT_EQ(Rename(u"Irsz", u"Uj"), 0) << VdbUtf16ToUtf8(LastError(Sess).Msg);
}

TEST_F(RenameTest, AFailureInTheMiddleRenamesBackWhatWasRenamed) {
  // The data file goes last; a directory where it would go stops the rename after every
  // other file has its new name.
  fs::create_directory(Dir / "Uj.vdbt");
  // The directory is created before the snapshot; Contents skips directories, so the snapshot
  // holds only files.
  const auto before = Contents(Dir);
  EXPECT_EQ(Rename(u"Irsz", u"Uj"), VDB_ERR_CREATE_FILE);
  EXPECT_EQ(LastError(Sess).Code, -72);
  // Every file is back under its old name with its old bytes, and the blocking directory is the
  // only extra entry.
  EXPECT_EQ(Contents(Dir), before);
  std::set<std::string> want;
  for (const auto& [name, bytes] : before) want.insert(name);
  want.insert("Uj.vdbt");
  EXPECT_EQ(Names(Dir), want);
  const int16_t rltn = VdbSessOpenTable(Sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(rltn, 0);
  // The table still opens under its old name and checks clean.
  EXPECT_EQ(Joined(Findings(Sess, rltn)), "");
}

// ---- deleting a database

TEST(DeleteDatabaseTest, RemovesTheDatabaseFilesAndNothingElse) {
  const fs::path dir = CopyOfSettlements("delete-db");
  {
    const int16_t sess = OpenSession(dir);  // makes the control file and lock files
    ASSERT_EQ(CreateSmallTable(sess, u"Masik"), 0);
    ASSERT_GT(VdbSessOpenTable(sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false), 0);
    ASSERT_EQ(VdbSessDelete(sess), 0);
  }
  WriteFile(dir / "Leiras.pdf", {1, 2, 3});
  fs::create_directory(dir / "kepek");
  // The control file is named after the directory.
  ASSERT_TRUE(fs::exists(dir / "delete-db.vdbd"));
  // A second session, with no table of the copy open, performs the delete.
  const int16_t sess = VdbCreateSession(W(u""));
  ASSERT_EQ(VdbSessDeleteDatabase(sess, W(U16(dir)), W(u"")), 0) << VdbUtf16ToUtf8(LastError(sess).Msg);
  // The foreign file and the subdirectory stay, and with them the directory.
  EXPECT_EQ(Names(dir), (std::set<std::string>{"Leiras.pdf", "kepek"}));
  // Without anything else in it, the directory goes too.
  fs::remove(dir / "Leiras.pdf");
  fs::remove(dir / "kepek");
  const fs::path only = CopyOfSettlements("delete-db-only");
  // With only database files inside, the directory itself is removed.
  EXPECT_EQ(VdbSessDeleteDatabase(sess, W(U16(only)), W(u"")), 0);
  EXPECT_FALSE(fs::exists(only));
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

TEST(DeleteDatabaseTest, RefusalsDeleteNothing) {
  const fs::path dir = CopyOfSettlements("delete-db-refused");
  const int16_t sess = OpenSession(dir);
  ASSERT_EQ(CreateSmallTable(sess, u"Titkos", u"jelszo1"), 0);
  const auto before = Contents(dir);
  // Open in this session.
  EXPECT_EQ(VdbSessDeleteDatabase(sess, W(U16(dir)), W(u"jelszo1")), VDB_ERR_NOT_SUPPORTED);
  EXPECT_EQ(LastError(sess).Code, -175);
  const int16_t other = VdbCreateSession(W(u""));
  // A table the key does not open.
  EXPECT_EQ(VdbSessDeleteDatabase(other, W(U16(dir)), W(u"rossz")), VDB_ERR_WRONG_PASSWORD);
  EXPECT_EQ(LastError(other).Code, -38);
  // A table another session uses.
  ASSERT_GT(VdbSessOpenTable(sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false), 0);
  EXPECT_EQ(VdbSessDeleteDatabase(other, W(U16(dir)), W(u"jelszo1")), VDB_ERR_ENGINE);
  EXPECT_EQ(LastError(other).Code, -103);
  // Not a database: missing, or a directory without control file and tables.
  EXPECT_EQ(VdbSessDeleteDatabase(other, W(U16(dir / "nincs")), W(u"")), VDB_ERR_DATABASE_NOT_FOUND);
  const fs::path plain = EmptyDatabaseDir("not-a-database");
  WriteFile(plain / "level.txt", {'x'});
  // A directory holding only a text file is not a database, and its file stays.
  EXPECT_EQ(VdbSessDeleteDatabase(other, W(U16(plain)), W(u"")), VDB_ERR_DATABASE_NOT_FOUND);
  EXPECT_EQ(Names(plain), std::set<std::string>{"level.txt"});
  EXPECT_EQ(VdbSessDeleteDatabase(other, W(u""), W(u"")), VDB_ERR_DATABASE_NOT_FOUND);
  // Deleting the first session frees the database. The files are then compared with the snapshot,
  // lock files excepted.
  EXPECT_EQ(VdbSessDelete(sess), 0);
  auto after = Contents(dir);
  for (const auto& [name, bytes] : before) {
    if (name.ends_with(".vdbl") || name.ends_with(".vdbv")) continue;
    ASSERT_EQ(after.count(name), 1u) << name;
    EXPECT_EQ(after.at(name), bytes) << name;
  }
  // With the key and nobody using it, it goes.
  EXPECT_EQ(VdbSessDeleteDatabase(other, W(U16(dir)), W(u"jelszo1")), 0) << VdbUtf16ToUtf8(LastError(other).Msg);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(VdbSessDelete(other), 0);
}

// ---- backup

TEST(BackupTest, TheCopyOpensChecksSoundAndHoldsTheSameRecords) {
  const fs::path dir = CopyOfSettlements("backup-source");
  const fs::path target = ScratchDir() / "backup-target";
  // Leftovers of an earlier run would make the target non-empty and the backup refuse it.
  fs::remove_all(target);
  const int16_t sess = OpenSession(dir);
  const int16_t rltn = VdbSessOpenTable(sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(rltn, 0);
  ASSERT_EQ(CreateSmallTable(sess, u"Masik"), 0);  // not open: opened for the copy
  // A change of this session just made is in the copy.
  const int16_t table = VdbTableCreate(rltn, W(u"Edit"));
  ASSERT_EQ(VdbTableFirst(table), 1);
  ASSERT_EQ(VdbTableDeleteRecord(table), 0);
  ASSERT_EQ(VdbTableDelete(table), 0);
  // The record images are taken after the delete, so they are exactly what the copy must hold.
  const auto records = Records(rltn);
  ASSERT_EQ(VdbSessBackupDatabase(sess, VDB_DB_DIRECTORY, W(U16(target))), 0) << VdbUtf16ToUtf8(LastError(sess).Msg);
  // The copy gets its own control file named after the target directory and the unopened table
  // Masik, but no lock file.
  EXPECT_TRUE(fs::exists(target / "backup-target.vdbd"));
  EXPECT_TRUE(fs::exists(target / "Masik.vdbt"));
  EXPECT_FALSE(fs::exists(target / "Irsz.vdbl"));

  const int16_t copy = OpenSession(target);
  const int16_t copied = VdbSessOpenTable(copy, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(copied, 0) << VdbUtf16ToUtf8(LastError(copy).Msg);
  EXPECT_EQ(Joined(Findings(copy, copied)), "");
  EXPECT_EQ(Records(copied), records);
  EXPECT_EQ(VdbSessDelete(copy), 0);
  // The source stays usable.
  EXPECT_EQ(VdbRltnRecordCount(rltn), static_cast<int32_t>(records.size()));

  // A target that holds anything is never written into; an empty directory is.
  EXPECT_EQ(VdbSessBackupDatabase(sess, VDB_DB_DIRECTORY, W(U16(target))), VDB_ERR_CREATE_FILE);
  // The target now holds the first copy, so a second backup into it fails; an empty existing
  // directory is accepted.
  EXPECT_EQ(LastError(sess).Code, -72);
  const fs::path empty = EmptyDatabaseDir("backup-empty");
  EXPECT_EQ(VdbSessBackupDatabase(sess, VDB_DB_DIRECTORY, W(U16(empty))), 0);
  EXPECT_TRUE(fs::exists(empty / "Irsz.vdbt"));
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

TEST(BackupTest, RefusesTargetsInsideTheDatabaseAndTheSingleFileForm) {
  const fs::path dir = CopyOfSettlements("backup-refused");
  const int16_t sess = OpenSession(dir);
  const auto before = Names(dir);
  // The database directory, a subdirectory, and a path that reaches a subdirectory only through
  // ".." are all refused.
  for (const fs::path& inside : {dir, dir / "mentes", dir / "sub" / ".." / "x"}) {
    EXPECT_EQ(VdbSessBackupDatabase(sess, VDB_DB_DIRECTORY, W(U16(inside))), VDB_ERR_CREATE_FILE) << inside;
    EXPECT_EQ(LastError(sess).Code, -26);
  }
  EXPECT_EQ(VdbSessBackupDatabase(sess, VDB_DB_SINGLE_FILE, W(U16(ScratchDir() / "single"))), VDB_ERR_NOT_SUPPORTED);
  // None of the refusals left any new entry in the source directory.
  EXPECT_EQ(Names(dir), before);
  // sess + 50 serves as a handle no session has.
  EXPECT_EQ(VdbSessBackupDatabase(static_cast<int16_t>(sess + 50), VDB_DB_DIRECTORY, W(u"/tmp/x")),
            VDB_ERR_INVALID_SESSION_HANDLE);
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

TEST(BackupTest, AWriterHoldingATableStopsTheBackupAndNothingIsLeft) {
  const fs::path dir = CopyOfSettlements("backup-locked");
  const fs::path target = ScratchDir() / "backup-locked-target";
  fs::remove_all(target);
  const int16_t writer = OpenSession(dir);
  const int16_t rltn = VdbSessOpenTable(writer, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE, false, false);
  const int16_t table = VdbTableCreate(rltn, W(u"Writer"));
  // Another session holds a write lock through its cursor.
  ASSERT_EQ(VdbTableLock(table, VDB_LOCK_WRITE, 0), 0);
  // The backup waits for the writer as every reader does, then gives up.
  const int16_t sess = OpenSession(dir);
  EXPECT_EQ(VdbSessBackupDatabase(sess, VDB_DB_DIRECTORY, W(U16(target))), VDB_ERR_ENGINE);
  EXPECT_EQ(LastError(sess).Code, -104);
  // The failed backup leaves no target directory behind.
  EXPECT_FALSE(fs::exists(target));
  ASSERT_EQ(VdbTableUnlock(table, VDB_LOCK_WRITE), 0);
  // After the unlock, the same backup succeeds.
  EXPECT_EQ(VdbSessBackupDatabase(sess, VDB_DB_DIRECTORY, W(U16(target))), 0) << VdbUtf16ToUtf8(LastError(sess).Msg);
  EXPECT_EQ(VdbSessDelete(sess), 0);
  EXPECT_EQ(VdbSessDelete(writer), 0);
}

// ---- export

class ExportTest : public SettlementSessionTest {
 protected:
  void SetUp() override {
    SettlementSessionTest::SetUp();
    Table = VdbTableCreate(Rltn, W(u"Source"));
    ASSERT_GT(Table, 0);
    // The target is a full path without extension, naming Nagyok in a fresh directory.
    Target = U16(EmptyDatabaseDir("export") / "Nagyok");
  }
  // Records of the source the condition accepts, counted by a filter.
  int32_t Matching(const char16_t* condition) {
    const int16_t t = VdbTableCreate(Rltn, W(u"Count"));
    // A static filter on a separate cursor, so the fixture's cursor keeps its unfiltered view.
    EXPECT_EQ(VdbTableSetSQLFilter(t, W(condition), VDB_FILTER_STATIC, false), 0);
    int32_t n = 0;
    for (TVdbResult r = VdbTableFirst(t); r >= 0; r = VdbTableMoveBy(t, 1)) ++n;
    EXPECT_EQ(VdbTableDelete(t), 0);
    return n;
  }
  int16_t Table = 0;
  std::u16string Target;
};

TEST_F(ExportTest, CopiesTheMatchingRecordsWithTheNamedColumnsAndTheirNotes) {
  const int32_t want = Matching(u"NEPESS > 5000");
  ASSERT_GT(want, 10);
  // The progress procedure is a capture-free lambda converted to a function pointer, so its call
  // count lives in a static that is reset here.
  static int32_t calls;
  calls = 0;
  const int32_t n = VdbTableExportToVdb(Table, W(Target), W(u"TELEP, NEPESS, EGYEB"), W(u"NEPESS > 5000"),
                                        [](int32_t done, int32_t total) -> int32_t {
                                          // done must never exceed total.
                                          EXPECT_LE(done, total);
                                          ++calls;
                                          return 0;
                                        });
  ASSERT_EQ(n, want) << VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_GT(calls, 0);
  const int16_t out = VdbSessOpenTable(Sess, W(Target), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(out, 0) << VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbRltnRecordCount(out), want);
  const int16_t copy = VdbTableCreate(out, W(u"Copy"));
  // Only the three named columns are created, in the listed order: NEPESS is field 2 and EGYEB
  // field 3, still a memo.
  ASSERT_EQ(VdbTableGetNumFields(copy), 3);
  EXPECT_EQ(VdbTableGetDataType(copy, 3), VDB_TYPE_MEMO);
  // Record by record in the same order: the same population and the same note.
  ASSERT_EQ(VdbTableSetSQLFilter(Table, W(u"NEPESS > 5000"), VDB_FILTER_STATIC, false), 0);
  const int16_t srcPop = FieldNo(u"NEPESS", Table), srcNote = FieldNo(u"EGYEB", Table);
  TVdbFieldSpec srcSpec{}, outSpec{};
  ASSERT_EQ(VdbTableGetFieldSpec(Table, srcPop, &srcSpec), 0);
  ASSERT_EQ(VdbTableGetFieldSpec(copy, 2, &outSpec), 0);
  std::vector<uint8_t> a(static_cast<std::size_t>(VdbTableGetRecordSize(Table)));
  std::vector<uint8_t> b(static_cast<std::size_t>(VdbTableGetRecordSize(copy)));
  int notes = 0;
  TVdbResult r1 = VdbTableFirst(Table), r2 = VdbTableFirst(copy);
  for (; r1 >= 0 && r2 >= 0; r1 = VdbTableMoveBy(Table, 1), r2 = VdbTableMoveBy(copy, 1)) {
    ASSERT_EQ(VdbTableGetRecord(Table, a.data(), static_cast<int32_t>(a.size())), 0);
    ASSERT_EQ(VdbTableGetRecord(copy, b.data(), static_cast<int32_t>(b.size())), 0);
    // The population field's bytes, null byte included, must be identical in both images.
    ASSERT_TRUE(std::equal(a.begin() + srcSpec.InternalPosition, a.begin() + srcSpec.InternalPosition + srcSpec.InternalSize,
                           b.begin() + outSpec.InternalPosition));
    const std::string note = Note(Table, srcNote);
    EXPECT_EQ(Note(copy, 3), note);
    if (!note.empty()) ++notes;
  }
  // Both walks must end together, so neither side has extra records.
  EXPECT_LT(r1, 0);
  EXPECT_LT(r2, 0);
  // At least one note was not empty, so note copying was really exercised.
  EXPECT_GT(notes, 0);
  EXPECT_EQ(VdbTableDelete(copy), 0);
  EXPECT_EQ(Joined(Findings(Sess, out)), "");
}

TEST_F(ExportTest, WithoutColumnsAndConditionEverythingIsCopied) {
  // An empty column list and a blank condition copy every record and every field.
  const int32_t n = VdbTableExportToVdb(Table, W(Target), W(u""), W(u"  "), nullptr);
  ASSERT_EQ(n, VdbRltnRecordCount(Rltn)) << VdbUtf16ToUtf8(LastError(Sess).Msg);
  const int16_t out = VdbSessOpenTable(Sess, W(Target), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(out, 0);
  const int16_t copy = VdbTableCreate(out, W(u"Copy"));
  EXPECT_EQ(VdbTableGetNumFields(copy), VdbTableGetNumFields(Table));
  EXPECT_EQ(VdbTableGetRecordSize(copy), VdbTableGetRecordSize(Table));
  // The same images, but for the note references, which point into another note file.
  TVdbFieldSpec note{};
  ASSERT_EQ(VdbTableGetFieldSpec(Table, FieldNo(u"EGYEB", Table), &note), 0);
  EXPECT_EQ(VdbTableDelete(copy), 0);
  // Note references point into each table's own note file, so those bytes are zeroed on both sides
  // before the images are compared.
  auto withoutNotes = [&](std::vector<std::vector<uint8_t>> records) {
    for (auto& r : records) std::fill_n(r.begin() + note.InternalPosition, note.InternalSize, uint8_t{0});
    return records;
  };
  EXPECT_EQ(withoutNotes(Records(out)), withoutNotes(Records(Rltn)));
}

TEST(ExportIdsTest, RecordIdsComeAlongAndNewOnesAreDrawnAboveThem) {
  const fs::path dir = EmptyDatabaseDir("export-ids");
  const int16_t sess = OpenSession(dir);
  const TVdbFieldSpec fields[] = {FieldSpec(1, u"ID", VDB_TYPE_RECORDID), FieldSpec(2, u"N", VDB_TYPE_INTEGER)};
  TVdbTableInfo info{};
  const std::u16string n(u"Szamozott");
  std::copy(n.begin(), n.end(), info.FileName);
  ASSERT_EQ(VdbSessCreateTable(sess, &info, W(u""), 2, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0);
  const int16_t rltn = VdbSessOpenTable(sess, W(u"Szamozott"), W(u""), VDB_RIGHTS_WRITE, false, false);
  const int16_t t = VdbTableCreate(rltn, W(u"Source"));
  // Five appends with no field set; the RECORDID field draws the ids 1..5.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(VdbTableAppend(t), 0);
    ASSERT_EQ(VdbTableAppendConfirm(t), 0) << VdbUtf16ToUtf8(LastError(sess).Msg);
  }
  // Ids 1..5; the export takes 3..5 (the records whose id is above 2).
  ASSERT_EQ(VdbTableExportToVdb(t, W(u"Masolat"), W(u""), W(u"ID > 2"), nullptr), 3)
      << VdbUtf16ToUtf8(LastError(sess).Msg);
  const int16_t out = VdbSessOpenTable(sess, W(u"Masolat"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(out, 0) << VdbUtf16ToUtf8(LastError(sess).Msg);
  const int16_t c = VdbTableCreate(out, W(u"Copy"));
  std::vector<int32_t> ids;
  // GetAutoNo reads the id of the current record.
  for (TVdbResult r = VdbTableFirst(c); r >= 0; r = VdbTableMoveBy(c, 1)) ids.push_back(VdbTableGetAutoNo(c));
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 4, 5}));
  ASSERT_EQ(VdbTableAppend(c), 0);
  // The copy's id counter continues above 5, the largest id that came along.
  EXPECT_EQ(VdbTableGetAutoNo(c), 6) << "a new record of the copy draws above the ids that came along";
  ASSERT_EQ(VdbTableAppendConfirm(c), 0) << VdbUtf16ToUtf8(LastError(sess).Msg);
  EXPECT_EQ(VdbRltnRecordCount(out), 4);
  EXPECT_EQ(Joined(Findings(sess, out)), "");
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

TEST_F(ExportTest, ErrorsAndACancelLeaveNoTable) {
  // The target's directory holds nothing but what an export writes.
  const fs::path dir = fs::path(VdbUtf16ToUtf8(Target)).parent_path();
  // An unknown column and a duplicated column are both export failures, told apart by their engine
  // codes. A faulty condition is refused as an invalid condition instead.
  EXPECT_EQ(VdbTableExportToVdb(Table, W(Target), W(u"TELEP, NINCS"), W(u""), nullptr), kExportFailed);
  EXPECT_EQ(LastError(Sess).Code, -83);
  EXPECT_EQ(VdbTableExportToVdb(Table, W(Target), W(u"TELEP, TELEP"), W(u""), nullptr), kExportFailed);
  EXPECT_EQ(LastError(Sess).Code, -71);
  EXPECT_EQ(VdbTableExportToVdb(Table, W(Target), W(u""), W(u"NEPESS >"), nullptr), VDB_ERR_INVALID_CONDITION);
  // None of the refused exports left a file.
  EXPECT_EQ(Names(dir), std::set<std::string>{});
  // A cancel from the progress procedure: "Operation canceled", and the half-written table
  // is gone.
  EXPECT_EQ(VdbTableExportToVdb(Table, W(Target), W(u""), W(u""), [](int32_t, int32_t) -> int32_t { return 1; }),
            kExportFailed);
  EXPECT_EQ(LastError(Sess).Code, -114);
  EXPECT_EQ(Names(dir), std::set<std::string>{});
  // An existing table is not overwritten.
  ASSERT_GT(VdbTableExportToVdb(Table, W(Target), W(u"TELEP"), W(u"NEPESS > 100000"), nullptr), 0);
  const auto made = Contents(dir);
  // A second export to the same name fails, and the first table's files stay byte for byte the
  // same.
  EXPECT_EQ(VdbTableExportToVdb(Table, W(Target), W(u"TELEP"), W(u""), nullptr), kExportFailed);
  EXPECT_EQ(LastError(Sess).Code, -72);
  EXPECT_EQ(Contents(dir), made);
  EXPECT_EQ(VdbTableExportToVdb(0, W(Target), W(u""), W(u""), nullptr), VDB_ERR_INVALID_TABLE_HANDLE);
}

}  // namespace
}  // namespace vdbapi_test
