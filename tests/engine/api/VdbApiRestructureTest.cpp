// Restructuring a table and compressing a database through the exported call interface:
// VdbRltnRestructure keeps, renames, retypes, drops and adds columns (values and notes
// carried, record ids kept, the relation handle still valid), and refuses what it must with
// -21 and the engine's reason; VdbSessCompressDatabase rewrites every table without the room
// deleted records left, keeps what the records hold and needs the tables to itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "VdbApiTestSupport.h"
#include "base/VdbErrorCodes.h"

namespace vdbapi_test {
namespace {

// Each test gets its own empty database directory, a session on it and a table Towns of forty
// records indexed by Name. TearDown deletes only the session, so the tests close nothing else
// themselves.
class RestructureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = EmptyDatabaseDir("restructure");
    Sess = OpenSession(Dir);
    TVdbTableInfo info{};
    const std::u16string name = u"Towns";
    // FileName is copied without a terminator; the value-initialised info leaves the rest of the
    // array zero, which ends the name.
    std::copy(name.begin(), name.end(), info.FileName);
    TVdbFieldSpec fields[] = {FieldSpec(1, u"Id", VDB_TYPE_RECORDID), FieldSpec(2, u"Name", VDB_TYPE_STRING, 20),
                              FieldSpec(3, u"Code", VDB_TYPE_INTEGER), FieldSpec(4, u"Note", VDB_TYPE_MEMO)};
    for (TVdbFieldSpec& f : fields) f.Options = 0x20;  // nullable
    // Every column was made nullable just above; the record-id column alone is put back to no
    // options.
    fields[0].Options = 0;
    // Four fields and no keys or other lists. If creation fails, the session's last error message
    // is added to the failure.
    ASSERT_EQ(VdbSessCreateTable(Sess, &info, W(u""), 4, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0)
        << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    ASSERT_EQ(Execute(u"CREATE INDEX ByName ON Towns (Name)"), 0);
    // Record ids come out equal to i, and Code too, so later checks such as Id = 12 with 'Town
    // 12', or Code 7 as record 7, rest on this loop.
    for (int i = 1; i <= 40; ++i) {
      const std::u16string n = vdb::VdbUtf8ToUtf16(std::to_string(i));
      // Execute returns the affected row count for an INSERT, so each insert must report 1.
      ASSERT_EQ(Execute(u"INSERT INTO Towns (Name, Code, Note) VALUES ('Town " + n + u"', " + n + u", 'note of town " + n +
                        u"')"),
                1);
    }
  }
  void TearDown() override { EXPECT_EQ(VdbSessDelete(Sess), 0); }

  // The statements left the table open in the session: it is opened anew with `rights`.
  int16_t OpenTowns(uint16_t rights) {
    // A failed removal is reported but does not stop the open, whose handle (positive on success)
    // is returned either way.
    EXPECT_EQ(VdbSessRemoveTable(Sess, W(u"Towns")), 0);
    return VdbSessOpenTable(Sess, W(u"Towns"), W(u""), rights, false, false);
  }

  // Steps run in order and stop at the first nonzero result, and the statement is deleted in every
  // case. The result is execute's value (row count, or 0), or else the code of the first step that
  // failed.
  int32_t Execute(const std::u16string& text) {
    const int16_t st = VdbSessCreateStatement(Sess);
    EXPECT_GT(st, 0);
    int32_t r = VdbStmtSetSqlText(st, W(text));
    if (r == 0) r = VdbStmtPrepare(st, 0);
    if (r == 0) r = VdbStmtExecute(st);
    EXPECT_EQ(VdbStmtDelete(st), 0);
    return r;
  }
  // The count a COUNT query yields.
  int32_t Number(const std::u16string& query) {
    const int16_t st = VdbSessCreateStatement(Sess);
    EXPECT_EQ(VdbStmtSetSqlText(st, W(query)), 0);
    EXPECT_EQ(VdbStmtPrepare(st, 0), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    EXPECT_EQ(VdbStmtExecute(st), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    const int16_t result = VdbStmtCreateResultTableHdl(st);
    int32_t n = -1;
    TVdbFieldSpec spec{};
    // Only the first column of the first record is read; n stays -1 for an empty result or a
    // missing result handle. The SELECT Id queries use this too.
    if (result > 0 && VdbTableFirst(result) == 1 && VdbTableGetFieldSpec(result, 1, &spec) == 0) {
      std::vector<uint8_t> record(static_cast<std::size_t>(VdbTableGetRecordSize(result)));
      EXPECT_EQ(VdbTableGetRecord(result, record.data(), static_cast<int32_t>(record.size())), 0);
      // The integer is taken from the last four bytes of the field's slot, so any leading byte in
      // a five-byte slot is skipped.
      std::memcpy(&n, record.data() + spec.InternalPosition + (spec.InternalSize - 4), 4);
    }
    if (result > 0) {
      EXPECT_EQ(VdbTableDelete(result), 0);
    }
    EXPECT_EQ(VdbStmtDelete(st), 0);
    return n;
  }
  // The memo or blob bytes of column `fieldNo` in record `recNo` of the relation.
  std::string BlobOf(int16_t rltn, int32_t recNo, int16_t fieldNo) {
    const int16_t t = VdbTableCreate(rltn, W(u"reader"));
    EXPECT_GT(t, 0);
    // Positioning must echo the record number; a different answer fails the test before the blob
    // is read.
    EXPECT_EQ(VdbTableSetRecNo(t, recNo), recNo);
    int16_t type = 0;
    const int32_t size = VdbTableInitGetBlob(t, fieldNo, -1, &type);
    // std::max keeps a negative size from turning into a huge size_t; a negative size yields an
    // empty string.
    std::string bytes(static_cast<std::size_t>(std::max(size, 0)), '\0');
    if (size >= 0) {
      EXPECT_EQ(VdbTablePerformGetBlob(t, bytes.data(), size), size);
    }
    EXPECT_EQ(VdbTableDelete(t), 0);
    return bytes;
  }
  TVdbFieldSpec SpecOf(int16_t rltn, int16_t fieldNo) {
    const int16_t t = VdbTableCreate(rltn, W(u"spec"));
    TVdbFieldSpec spec{};
    EXPECT_EQ(VdbTableGetFieldSpec(t, fieldNo, &spec), 0);
    EXPECT_EQ(VdbTableDelete(t), 0);
    return spec;
  }
  // The check returns a relation with one record per finding, so 0 means no findings. It is closed
  // before returning.
  int32_t CheckFindings(int16_t rltn) {
    const int16_t result = VdbSessCheckTable(Sess, rltn);
    EXPECT_GT(result, 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    const int32_t n = VdbRltnRecordCount(result);
    EXPECT_EQ(VdbRltnClose(result), 0);
    return n;
  }
  // std::filesystem::file_size throws if the file is absent, which ends the test with an
  // exception.
  std::uintmax_t FileSize(const char* name) { return std::filesystem::file_size(Dir / name); }

  std::filesystem::path Dir;
  int16_t Sess = 0;
};

TEST_F(RestructureTest, KeepsRenamesRetypesDropsAndAddsColumns) {
  const int16_t rltn = OpenTowns(VDB_RIGHTS_WRITE);
  ASSERT_GT(rltn, 0);
  // Deleting Code 7 leaves 39 records; the note at record 7 below shows the last town moved into
  // the gap.
  ASSERT_EQ(Execute(u"DELETE FROM Towns WHERE Code = 7"), 1);
  // Old column numbers in No: Id kept, Name renamed to Title and widened to a wide string,
  // Code dropped, Note kept, Pop new.
  TVdbFieldSpec fields[] = {FieldSpec(1, u"Id", VDB_TYPE_RECORDID), FieldSpec(2, u"Title", VDB_TYPE_WIDESTRING, 30),
                            FieldSpec(4, u"Note", VDB_TYPE_MEMO), FieldSpec(0, u"Pop", VDB_TYPE_INTEGER)};
  for (TVdbFieldSpec& f : fields) f.Options = 0x20;
  fields[0].Options = 0;
  int32_t progressCalls = 0;
  // A captureless lambda can become a plain function pointer, so the counter is reached through
  // this static pointer rather than a capture.
  static int32_t* calls = nullptr;
  calls = &progressCalls;
  ASSERT_EQ(VdbRltnRestructure(rltn, nullptr, 4, fields, 0, nullptr, 0, nullptr, 0, nullptr,
                               [](int32_t, int32_t) -> int32_t {
                                 ++*calls;
                                 return 0;
                               }),
            0)
      << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_GT(progressCalls, 0);
  // The same handle names the restructured table.
  EXPECT_EQ(VdbRltnRecordCount(rltn), 39);
  EXPECT_EQ(SpecOf(rltn, 2).FldType, VDB_TYPE_WIDESTRING);
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Towns WHERE Title = 'Town 12' AND Id = 12"), 1);
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Towns WHERE Pop IS NULL"), 39);
  // Between 1 and 40 only 39 ids remain, and the next line shows that 7 is the one missing, even
  // though record 7 holds town 40.
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Towns WHERE Id BETWEEN 1 AND 40"), 39);
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Towns WHERE Id = 7"), 0);
  // Record 7 holds what the delete moved there (the last town); its note came along.
  EXPECT_EQ(BlobOf(rltn, 7, 3), "note of town 40");
  EXPECT_EQ(BlobOf(rltn, 12, 3), "note of town 12");
  std::vector<VdbChar> names(256, 0);
  ASSERT_GT(VdbRltnGetIndexNames(rltn, names.data(), 256), 0);
  EXPECT_NE(FromBuffer(names).find(u"ByName"), std::u16string::npos) << "the index follows its renamed column";
  EXPECT_EQ(CheckFindings(rltn), 0);
  EXPECT_EQ(Execute(u"INSERT INTO Towns (Title) VALUES ('New')"), 1);
  // Ids up to 40 were handed out before, so the new record gets 41, not the freed 7.
  EXPECT_EQ(Number(u"SELECT Id FROM Towns WHERE Title = 'New'"), 41) << "record ids are never handed out twice";
  // A successful restructure leaves none of these working files beside the table.
  EXPECT_FALSE(std::filesystem::exists(Dir / "Towns.vdbt.switch"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "Towns.vdbt.new"));
  EXPECT_FALSE(std::filesystem::exists(Dir / "Towns.vdbt.old"));
}

TEST_F(RestructureTest, RefusalsLeaveTheTableAsItWas) {
  const int16_t rltn = OpenTowns(VDB_RIGHTS_WRITE);
  ASSERT_GT(rltn, 0);
  // "one" is a valid one-column spec. The "no columns" case passes it with a count of 0, so the
  // spec itself is never read.
  TVdbFieldSpec one[] = {FieldSpec(3, u"Code", VDB_TYPE_INTEGER)};
  // The second name differs from the first only in case, and it is still refused as a duplicate.
  TVdbFieldSpec clash[] = {FieldSpec(2, u"Name", VDB_TYPE_STRING, 20), FieldSpec(3, u"name", VDB_TYPE_INTEGER)};
  TVdbFieldSpec unconvertible[] = {FieldSpec(2, u"Name", VDB_TYPE_INTEGER)};
  // Old column 9 does not exist in a four-column table.
  TVdbFieldSpec beyond[] = {FieldSpec(9, u"Name", VDB_TYPE_INTEGER)};
  TVdbKeySpec wrongKey{};
  wrongKey.IsPrimaryKey = true;
  const std::u16string missing = u"Nothing";
  std::copy(missing.begin(), missing.end(), wrongKey.Fields);
  struct TCase {
    const char* What;
    int32_t FieldCount;
    const TVdbFieldSpec* Fields;
    int32_t KeyCount;
    const TVdbKeySpec* Keys;
    int32_t EngineError;
  } cases[] = {
      {"no columns", 0, one, 0, nullptr, vdb::errFeatureNotAtLevel},
      {"a column name taken", 2, clash, 0, nullptr, vdb::errDuplicateIdentifier},
      {"a value that does not convert", 1, unconvertible, 0, nullptr, vdb::errInvalidNumber},
      {"an old column that is not there", 1, beyond, 0, nullptr, vdb::errInvalidParameterValue},
      {"a key over an unknown column", 1, one, 1, &wrongKey, vdb::errInvalidIndexSpec},
  };
  // The data file's size is taken once; every refusal must leave it unchanged.
  const auto before = FileSize("Towns.vdbt");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(VdbRltnRestructure(rltn, nullptr, c.FieldCount, c.Fields, c.KeyCount, c.Keys, 0, nullptr, 0, nullptr,
                                 nullptr),
              -21);
    // The session's last error holds the engine error negated, e.g. errDuplicateIdentifier is
    // reported as -errDuplicateIdentifier.
    EXPECT_EQ(LastError(Sess).Code, -c.EngineError) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    // This test deleted nothing, so all 40 records must still be there.
    EXPECT_EQ(VdbRltnRecordCount(rltn), 40) << "the handle still names the old table";
    EXPECT_EQ(SpecOf(rltn, 2).FldType, VDB_TYPE_STRING);
    EXPECT_EQ(FileSize("Towns.vdbt"), before);
    EXPECT_FALSE(std::filesystem::exists(Dir / "Towns.vdbt.new"));
    EXPECT_FALSE(std::filesystem::exists(Dir / "Towns.vdbt.switch"));
  }
  // A cursor on the table: the table is in use.
  const int16_t cursor = VdbTableCreate(rltn, W(u"user"));
  ASSERT_GT(cursor, 0);
  EXPECT_EQ(VdbRltnRestructure(rltn, nullptr, 1, one, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), -21);
  EXPECT_EQ(LastError(Sess).Code, -vdb::errTableStillAccessed);
  EXPECT_EQ(VdbTableDelete(cursor), 0);
  EXPECT_EQ(CheckFindings(rltn), 0);
}

TEST_F(RestructureTest, NeedsTheRightToWriteAndTheTableToItself) {
  TVdbFieldSpec one[] = {FieldSpec(3, u"Code", VDB_TYPE_INTEGER)};
  // Rights 0 opens the table without write rights; the refusal's message names the table.
  const int16_t readOnly = OpenTowns(0);
  ASSERT_GT(readOnly, 0);
  EXPECT_EQ(VdbRltnRestructure(readOnly, nullptr, 1, one, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), -21);
  EXPECT_EQ(LastError(Sess).Code, -vdb::errNoRestructureRight);
  EXPECT_NE(LastError(Sess).Msg.find(u"Right for restructuring the table \"Towns\" is missing"), std::u16string::npos);
  ASSERT_EQ(VdbRltnClose(readOnly), 0);

  // Another session has the table open: it cannot be had exclusively.
  const int16_t other = OpenSession(Dir);
  ASSERT_GT(VdbSessOpenTable(other, W(u"Towns"), W(u""), VDB_RIGHTS_WRITE, false, false), 0);
  const int16_t rltn = OpenTowns(VDB_RIGHTS_WRITE);
  ASSERT_GT(rltn, 0);
  EXPECT_EQ(VdbRltnRestructure(rltn, nullptr, 1, one, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), -21);
  // Only a nonzero code is required here; the reason given for the refusal is not checked.
  EXPECT_NE(LastError(Sess).Code, 0);
  EXPECT_EQ(VdbRltnRecordCount(rltn), 40);
  EXPECT_EQ(SpecOf(rltn, 2).FldType, VDB_TYPE_STRING);
  // Compression is refused with -100 while the other session holds Towns.
  EXPECT_EQ(VdbSessCompressDatabase(Sess), -100) << "compressing needs every table to itself too";
  EXPECT_EQ(VdbSessDelete(other), 0);
  // Once the other session is gone, the same spec succeeds on the same handle, keeping Code alone.
  EXPECT_EQ(VdbRltnRestructure(rltn, nullptr, 1, one, 0, nullptr, 0, nullptr, 0, nullptr, nullptr), 0)
      << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Towns WHERE Code BETWEEN 1 AND 40"), 40);
  // A handle one past the open relation's is answered with -17, not with the -21 of a refused
  // restructure.
  EXPECT_EQ(VdbRltnRestructure(static_cast<int16_t>(rltn + 1), nullptr, 1, one, 0, nullptr, 0, nullptr, 0, nullptr,
                               nullptr),
            -17);
}

TEST_F(RestructureTest, CompressingDropsTheRoomOfDeletedRecordsAndKeepsTheRest) {
  // Long notes, most of them deleted: the memo file is mostly free blocks.
  for (int i = 41; i <= 240; ++i) {
    const std::u16string n = vdb::VdbUtf8ToUtf16(std::to_string(i));
    ASSERT_EQ(Execute(u"INSERT INTO Towns (Name, Code, Note) VALUES ('Town " + n + u"', " + n + u", '" +
                      std::u16string(600, u'x') + u"')"),
              1);
  }
  // Codes 41 to 240 make exactly 200 deleted rows.
  ASSERT_EQ(Execute(u"DELETE FROM Towns WHERE Code > 40"), 200);
  const int16_t rltn = OpenTowns(VDB_RIGHTS_WRITE);
  ASSERT_GT(rltn, 0);
  const auto memoBefore = FileSize("Towns.vdbm");
  const auto dataBefore = FileSize("Towns.vdbt");
  ASSERT_EQ(VdbSessCompressDatabase(Sess), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  // The memo file must shrink strictly, while the data file is only required not to grow.
  EXPECT_LT(FileSize("Towns.vdbm"), memoBefore);
  EXPECT_LE(FileSize("Towns.vdbt"), dataBefore);
  // The relation stays open under its handle, with every record and note as before.
  EXPECT_EQ(VdbRltnRecordCount(rltn), 40);
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Towns WHERE Id BETWEEN 1 AND 40"), 40);
  EXPECT_EQ(Number(u"SELECT COUNT(*) FROM Towns WHERE Name = 'Town 33' AND Code = 33"), 1);
  // The table is not restructured here, so Note is still field 4.
  EXPECT_EQ(BlobOf(rltn, 33, 4), "note of town 33");
  EXPECT_EQ(CheckFindings(rltn), 0);
  EXPECT_EQ(Execute(u"INSERT INTO Towns (Name) VALUES ('Next')"), 1);
  // Ids 41 to 240 went to the deleted records and are not reused, so the next id is 241.
  EXPECT_EQ(Number(u"SELECT Id FROM Towns WHERE Name = 'Next'"), 241);
}

}  // namespace
}  // namespace vdbapi_test
