// Cursor and relation functions of the exported call interface: columns and their
// descriptions, orders and access names, filters without a condition compiler, ranges, marks,
// table and index names with the caller's buffer lengths, table creation from field
// specifications, functions of subsystems the engine leaves out, and callbacks that must
// not unwind into the engine.
#include <gtest/gtest.h>

#include <stdexcept>

#include "VdbApiTestSupport.h"
#include "WalkBound.h"

namespace vdbapi_test {
namespace {

// Builds on SettlementSessionTest, whose SetUp supplies the Sess and Rltn handles used here, and
// adds one cursor named Irsz over that relation, so every test starts with a fresh cursor on the
// settlement table.
class CursorTest : public SettlementSessionTest {
 protected:
  // The base SetUp must run first because the cursor is created on the Rltn it opens; a failed
  // ASSERT_GT stops SetUp and so the test.
  void SetUp() override {
    SettlementSessionTest::SetUp();
    Table = VdbTableCreate(Rltn, W(u"Irsz"));
    ASSERT_GT(Table, 0);
  }
  // Reads the name of the cursor's current order into a 64-character buffer; the tests below show
  // it reads Nummer in natural order and the index or sort name otherwise.
  std::u16string Access() {
    std::vector<VdbChar> name(64, 0);
    EXPECT_EQ(VdbTableGetAccess(Table, name.data(), 64), 0);
    return FromBuffer(name);
  }
  // Cursor handle; 0 until SetUp, positive once VdbTableCreate has succeeded.
  int16_t Table = 0;
};

// Columns run from 1 to the field count, here 11, so 0, 12 and -1 all give VDB_ERR_UNKNOWN_COLUMN,
// both from the spec call and from the type call.
TEST_F(CursorTest, ColumnsAreNumberedFromOneAndDescribedBySpecs) {
  ASSERT_EQ(VdbTableGetNumFields(Table), 11);
  TVdbFieldSpec spec{};
  EXPECT_EQ(VdbTableGetFieldSpec(Table, 0, &spec), VDB_ERR_UNKNOWN_COLUMN);
  EXPECT_EQ(VdbTableGetFieldSpec(Table, 12, &spec), VDB_ERR_UNKNOWN_COLUMN);
  EXPECT_EQ(VdbTableGetFieldSpec(Table, -1, &spec), VDB_ERR_UNKNOWN_COLUMN);
  EXPECT_EQ(VdbTableGetDataType(Table, 0), VDB_ERR_UNKNOWN_COLUMN);

  ASSERT_EQ(VdbTableGetFieldSpec(Table, 2, &spec), 0);
  EXPECT_EQ(spec.No, 2);
  // The name is read through a 41-character window of spec.Name and the language through a
  // 2001-character window of SelectOrLink.
  EXPECT_EQ(FromBuffer(std::vector<VdbChar>(spec.Name, spec.Name + 41)), u"TELEP");
  EXPECT_EQ(spec.FldType, VDB_TYPE_STRING);
  EXPECT_EQ(spec.Param, 40);
  EXPECT_EQ(FromBuffer(std::vector<VdbChar>(spec.SelectOrLink, spec.SelectOrLink + 2001)), u"Hungarian");

  // Positions are dense and end at the record size.
  int32_t end = 0;
  // Each column must start where the previous one ended: if column 1 sat at position 0 with size
  // 5, column 2 must start at 5, and the sum after column 11 must equal the record size.
  for (int16_t no = 1; no <= 11; ++no) {
    ASSERT_EQ(VdbTableGetFieldSpec(Table, no, &spec), 0);
    EXPECT_EQ(spec.InternalPosition, end) << no;
    end = spec.InternalPosition + spec.InternalSize;
  }
  EXPECT_EQ(end, VdbTableGetRecordSize(Table));
  // spec still holds column 11 from the last pass of the loop, so this checks that the last column
  // is the memo.
  EXPECT_EQ(spec.FldType, VDB_TYPE_MEMO);
  EXPECT_EQ(VdbTableGetDataType(Table, 11), VDB_TYPE_MEMO);
  // The relation version agrees with the table level 6 read back through VdbRltnGetTableInfo
  // further down.
  EXPECT_EQ(VdbTableGetRltnVersion(Table), 6);
}

// Column lookup compares names with case, so irsz is unknown; a name qualified by the table gives
// 0 rather than column 1 or an error, and a null name counts as an unknown column.
TEST_F(CursorTest, FieldNumbersByCaseSensitiveName) {
  EXPECT_EQ(VdbTableGetFieldNo(Table, W(u"IRSZ")), 1);
  EXPECT_EQ(VdbTableGetFieldNo(Table, W(u"EGYEB")), 11);
  EXPECT_EQ(VdbTableGetFieldNo(Table, W(u"irsz")), VDB_ERR_UNKNOWN_COLUMN);
  EXPECT_EQ(VdbTableGetFieldNo(Table, W(u"Irsz.IRSZ")), 0);
  EXPECT_EQ(VdbTableGetFieldNo(Table, nullptr), VDB_ERR_UNKNOWN_COLUMN);
}

// Text made only of blanks and tabs, and a null text, all clear the filter in every mode and for
// both values of the background flag; only then is the unfiltered count taken.
TEST_F(CursorTest, BlankFilterTextRemovesTheConditionFaultyTextsAreRefused) {
  for (const char16_t* blank : {u"", u"   ", u" \t "}) {
    for (const bool background : {false, true}) {
      EXPECT_EQ(VdbTableSetSQLFilter(Table, W(blank), VDB_FILTER_INCREMENTAL, background), 0);
    }
  }
  EXPECT_EQ(VdbTableSetSQLFilter(Table, nullptr, VDB_FILTER_STATIC, false), 0);
  const int32_t all = VdbTableGetRecordCount(Table);
  EXPECT_GT(all, 3000);
  // The condition uses Xor, which this call refuses; the refusal also stores code -25 as the
  // session's last error.
  EXPECT_EQ(VdbTableSetSQLFilter(Table, W(u"RANG = 'város' Xor TELEP = 'x'"), VDB_FILTER_INCREMENTAL, false),
            VDB_ERR_INVALID_CONDITION);
  EXPECT_EQ(LastError(Sess).Code, -25) << "the reason is recorded";
  EXPECT_EQ(VdbTableGetRecordCount(Table), all) << "a refused filter changes nothing";
  EXPECT_EQ(VdbTableSetSQLFilter(Table, W(u"RANG = 'város'"), VDB_FILTER_STATIC, false), 0);
  const int32_t towns = VdbTableGetRecordCount(Table);
  EXPECT_GT(towns, 100);
  EXPECT_LT(towns, all);
  // Locate searches only the filtered view, so a name that exists in the table but fails the
  // filter gives 0.
  EXPECT_EQ(VdbTableLocateRec3(Table, W(u"TELEP = 'Aba'"), 0), 1) << "Aba, record 1, is a town";
  EXPECT_EQ(VdbTableLocateRec3(Table, W(u"TELEP = 'Abaliget'"), 0), 0) << "a village, outside the filter";
}

// Marks are set by record number, and a number past the table gives VDB_ERR_NO_RECORD without
// adding a mark.
TEST_F(CursorTest, MarksBecomeTheViewWhenTheFilterIsActivated) {
  EXPECT_EQ(VdbTableAddMark(Table, 5), 0);
  EXPECT_EQ(VdbTableAddMark(Table, 7), 0);
  EXPECT_EQ(VdbTableAddMark(Table, 999999), VDB_ERR_NO_RECORD);
  EXPECT_EQ(VdbTableIsMarked(Table, 5), 1);
  EXPECT_EQ(VdbTableIsMarked(Table, 6), 0);
  // A blank pending filter keeps the marks: they are a selection, not a condition.
  EXPECT_EQ(VdbTableSetSQLFilter(Table, W(u" "), VDB_FILTER_STATIC, true), 0);
  // Activating the blank pending filter makes the view the two marked records 5 and 7, and First
  // lands on number 5, so record numbers stay those of the table inside the view.
  ASSERT_EQ(VdbTableActivateFilter(Table, true), 0);
  EXPECT_EQ(VdbTableGetRecordCount(Table), 2);
  EXPECT_EQ(VdbTableFirst(Table), 1);
  EXPECT_EQ(VdbTableGetRecNo(Table), 5);
  ASSERT_EQ(VdbTableActivateFilter(Table, false), 0);
  EXPECT_GT(VdbTableGetRecordCount(Table), 3000);
  // VdbTableUnmark clears every mark at once: after it, record 5 is no longer marked.
  EXPECT_EQ(VdbTableUnmark(Table), 0);
  EXPECT_EQ(VdbTableIsMarked(Table, 5), 0);
}

// Return conventions shown here: First and Last give 1 on success, MoveBy gives 0, SetRecNo gives
// the number reached or an error; an empty index name brings back the natural order and its access
// name.
TEST_F(CursorTest, OrdersAndTheirAccessNames) {
  EXPECT_EQ(Access(), u"Nummer");
  ASSERT_EQ(VdbTableSetIndex(Table, W(u"IRSZ"), false), 0);
  EXPECT_EQ(Access(), u"IRSZ");
  ASSERT_EQ(VdbTableSetSortOrder(Table, W(u"TELEP")), 0);
  EXPECT_EQ(Access(), u"TELEP");
  ASSERT_EQ(VdbTableSetIndex(Table, W(u""), false), 0);
  EXPECT_EQ(Access(), u"Nummer");
  EXPECT_EQ(VdbTableFirst(Table), 1);
  EXPECT_EQ(VdbTableGetRecNo(Table), 1);
  EXPECT_EQ(VdbTableMoveBy(Table, 2), 0);
  EXPECT_EQ(VdbTableGetRecNo(Table), 3);
  EXPECT_EQ(VdbTableSetRecNo(Table, 10), 10);
  // A number past the table is refused and the cursor stays on record 10.
  EXPECT_EQ(VdbTableSetRecNo(Table, 999999), VDB_ERR_NO_RECORD);
  EXPECT_EQ(VdbTableGetRecNo(Table), 10) << "the position is kept";
  // Record number 0 is accepted and puts the cursor before the first record, which GetRecNo
  // reports as -1.
  EXPECT_EQ(VdbTableSetRecNo(Table, 0), 0);
  EXPECT_EQ(VdbTableGetRecNo(Table), -1) << "before the first record";
  EXPECT_EQ(VdbTableLast(Table), 1);
  // In natural order the last record's number equals the count, so numbers run from 1 to the count
  // without gaps.
  EXPECT_EQ(VdbTableGetRecNo(Table), VdbTableGetRecordCount(Table));
  EXPECT_EQ(VdbTableMoveBy(Table, 1), VDB_ERR_NO_RECORD);
  EXPECT_EQ(VdbTableIsSequenced(Table), 1);
}

// A range is given as two whole record images and applies only over an index: natural order
// refuses it with VDB_ERR_INVALID_ACCESS, and a length one byte short of the record size gives
// VDB_ERR_BUFFER_TOO_SMALL.
TEST_F(CursorTest, RangeOverTheCurrentIndexFromRecordImages) {
  const int16_t size = VdbTableGetRecordSize(Table);
  // Both images start all zero, and only their TELEP column gets a value.
  std::vector<uint8_t> lower(static_cast<std::size_t>(size), 0), upper(lower);
  TVdbFieldSpec telep{};
  ASSERT_EQ(VdbTableGetFieldSpec(Table, 2, &telep), 0);
  SetAnsiField(lower, telep, "Buda");
  SetAnsiField(upper, telep, "Budapest");
  EXPECT_EQ(VdbTableSetRange(Table, lower.data(), upper.data(), size, 0, 0), VDB_ERR_INVALID_ACCESS)
      << "natural order has no keys";
  ASSERT_EQ(VdbTableSetIndex(Table, W(u"TELEP"), false), 0);
  EXPECT_EQ(VdbTableSetRange(Table, lower.data(), upper.data(), size - 1, 0, 0), VDB_ERR_BUFFER_TOO_SMALL);
  ASSERT_EQ(VdbTableSetRange(Table, lower.data(), upper.data(), size, 0, 0), 0);
  const int32_t inRange = VdbTableGetRecordCount(Table);
  EXPECT_GE(inRange, 2);
  EXPECT_LT(inRange, 20);
  ASSERT_EQ(VdbTableLast(Table), 1);
  std::vector<uint8_t> record(lower.size());
  ASSERT_EQ(VdbTableGetRecord(Table, record.data(), size), 0);
  // The last record inside the range carries the upper bound itself, so the bound Budapest is
  // inclusive.
  EXPECT_EQ(GetAnsiField(record, telep), "Budapest");
  // Clearing the range gives back the whole index view, more than 3000 records again.
  ASSERT_EQ(VdbTableClearRange(Table), 0);
  EXPECT_GT(VdbTableGetRecordCount(Table), 3000);
}

// The 0x7777 filler marks buffer cells the call left untouched; the return value is always the
// length of the whole list, 4 here, whatever MaxLen allows.
TEST_F(CursorTest, TableAndIndexNamesWithTheCallersLengths) {
  std::vector<VdbChar> buffer(64, 0x7777);
  EXPECT_EQ(VdbSessGetTableNames(Sess, buffer.data(), 0), 4) << "the length of the whole list";
  EXPECT_EQ(buffer[0], 0x7777) << "MaxLen 0 writes nothing";
  // MaxLen counts the terminating zero: with 3, only Ir plus the zero fit.
  EXPECT_EQ(VdbSessGetTableNames(Sess, buffer.data(), 3), 4);
  EXPECT_EQ(FromBuffer(buffer), u"Ir");
  EXPECT_EQ(VdbSessGetTableNames(Sess, buffer.data(), 64), 4);
  EXPECT_EQ(FromBuffer(buffer), u"Irsz");
  EXPECT_EQ(VdbSessExistsTable(Sess, W(u"Irsz")), 1);
  EXPECT_EQ(VdbSessExistsTable(Sess, W(u"Nincs")), 0);

  std::fill(buffer.begin(), buffer.end(), 0x7777);
  // The returned length equals the characters written; the test checks only that each index name
  // occurs somewhere in the list, not the separator.
  const int32_t length = VdbRltnGetIndexNames(Rltn, buffer.data(), 64);
  const std::u16string names = FromBuffer(buffer);
  EXPECT_EQ(static_cast<int32_t>(names.size()), length);
  for (const char16_t* index : {u"TELEP", u"IRSZ", u"MEGYE_IRSZ"}) EXPECT_NE(names.find(index), std::u16string::npos);
  EXPECT_EQ(VdbRltnGetIndexDesc(Rltn, W(u"MEGYE_IRSZ"), buffer.data(), 64, true, false), 0);
  EXPECT_EQ(FromBuffer(buffer), u"MEGYE, IRSZ");
  EXPECT_EQ(VdbRltnGetIndexDesc(Rltn, W(u"NINCS"), buffer.data(), 64, true, false), VDB_ERR_NO_INDEX);
  // Index lookup here ignores case: telep is found and the stored spelling TELEP comes back,
  // unlike the column lookup above.
  EXPECT_EQ(VdbRltnGetRealIndexName(Rltn, W(u"telep"), buffer.data(), 64), 0);
  EXPECT_EQ(FromBuffer(buffer), u"TELEP");
  EXPECT_EQ(VdbRltnGetName(Rltn, buffer.data(), 64, false), 0);
  EXPECT_EQ(FromBuffer(buffer), u"Irsz");

  // The relation's table info reports level 6 and the Hungarian language; its relation info agrees
  // with the cursor on field count and record size, and the test checks only that TotalSize
  // exceeds FSize.
  TVdbTableInfo info{};
  ASSERT_EQ(VdbRltnGetTableInfo(Rltn, &info), 0);
  EXPECT_EQ(info.Level, 6);
  EXPECT_EQ(FromBuffer(std::vector<VdbChar>(info.Language, info.Language + 41)), u"Hungarian");
  TVdbRltnInfo rinfo{};
  ASSERT_EQ(VdbRltnGetInfo(Rltn, &rinfo), 0);
  EXPECT_EQ(rinfo.nFields, 11);
  EXPECT_EQ(rinfo.RecSize, VdbTableGetRecordSize(Table));
  EXPECT_TRUE(rinfo.MemoOkay);
  EXPECT_GT(rinfo.TotalSize, rinfo.FSize);
}

// Functions of subsystems this engine leaves out return VDB_ERR_NOT_SUPPORTED and store code -187
// as the last error; the database info call still works but refuses a null output pointer with
// VDB_ERR_BUFFER_TOO_SMALL.
TEST_F(CursorTest, FunctionsOfLeftOutSubsystemsSayNotSupported) {
  EXPECT_EQ(VdbRltnCreateFullTextIndex(Rltn, W(u"FT"), W(u"TELEP")), VDB_ERR_NOT_SUPPORTED);
  EXPECT_EQ(LastError(Sess).Code, -187);
  EXPECT_EQ(VdbTableSetWordFilter(Table, W(u"Buda"), 1, false), VDB_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VdbSessIsSingleFile(Sess), 0);
  TVdbDatabaseInfo db{};
  EXPECT_EQ(VdbSessGetDbInfo(Sess, &db), 0);
  EXPECT_EQ(db.ManagementLevel, VDB_UNMANAGED);
  EXPECT_EQ(VdbSessGetDbInfo(Sess, nullptr), VDB_ERR_BUFFER_TOO_SMALL);
}

// VdbSessCheckTable returns a new relation handle whose records are the findings, one wide-string
// column named Finding; a sound table gives an empty relation, so First gives VDB_ERR_NO_RECORD.
TEST_F(CursorTest, TableCheckHandsOutItsFindingsAsATemporaryRelation) {
  const int32_t records = VdbRltnRecordCount(Rltn);
  ASSERT_GT(records, 0);
  const TVdbResult result = VdbSessCheckTable(Sess, Rltn);
  ASSERT_GT(result, 0);
  EXPECT_NE(result, Rltn);
  EXPECT_EQ(VdbRltnRecordCount(result), 0);  // the settlement table is sound
  const int16_t findings = VdbTableCreate(result, W(u"Findings"));
  ASSERT_GT(findings, 0);
  ASSERT_EQ(VdbTableGetNumFields(findings), 1);
  TVdbFieldSpec spec{};
  ASSERT_EQ(VdbTableGetFieldSpec(findings, 1, &spec), 0);
  EXPECT_EQ(FromBuffer(std::vector<VdbChar>(spec.Name, spec.Name + 41)), u"Finding");
  EXPECT_EQ(spec.FldType, VDB_TYPE_WIDESTRING);
  EXPECT_EQ(VdbTableFirst(findings), VDB_ERR_NO_RECORD);
  EXPECT_EQ(VdbTableDelete(findings), 0);
  const TVdbResult closed = VdbRltnClose(result);
  // Either result is accepted: the close succeeds, or the findings relation was already gone once
  // its cursor was deleted.
  EXPECT_TRUE(closed == 0 || closed == VDB_ERR_INVALID_RLTN_HANDLE) << closed;
  // The checked table stays open and usable; bad handles change nothing.
  EXPECT_EQ(VdbRltnRecordCount(Rltn), records);
  EXPECT_EQ(VdbSessCheckTable(Sess, 0), VDB_ERR_INVALID_RLTN_HANDLE);
  // A session handle other than the fixture's, paired with a relation of the fixture's session, is
  // refused like a bad relation handle.
  EXPECT_EQ(VdbSessCheckTable(static_cast<int16_t>(Sess + 1), Rltn), VDB_ERR_INVALID_RLTN_HANDLE);
}

// Locks are counted per type: an unlock with no lock left still returns 0 and does not disturb the
// write lock taken next.
TEST_F(CursorTest, TableLocksAreCountedAndAnUnmatchedUnlockChangesNothing) {
  EXPECT_EQ(VdbTableLock(Table, VDB_LOCK_READ, 0), 0);
  EXPECT_EQ(VdbTableUnlock(Table, VDB_LOCK_READ), 0);
  EXPECT_EQ(VdbTableUnlock(Table, VDB_LOCK_READ), 0);
  EXPECT_EQ(VdbTableLock(Table, VDB_LOCK_WRITE, 1), 0);
  TVdbTableUsage* usage = new TVdbTableUsage();
  // While the write lock is held, the table reports at least one user.
  EXPECT_EQ(VdbTableGetUsage(Table, usage), 0);
  EXPECT_GE(usage->UserCount, 1);
  delete usage;
  EXPECT_EQ(VdbTableUnlock(Table, VDB_LOCK_WRITE), 0);
  // A session never turns its own read lock into a write lock: refused, not waited for.
  ASSERT_EQ(VdbTableLock(Table, VDB_LOCK_READ, 0), 0);
  // The request is refused at once even though the third argument here is 1; after the read lock
  // is released the same write lock, asked for with 0, is granted.
  EXPECT_EQ(VdbTableLock(Table, VDB_LOCK_WRITE, 1), VDB_ERR_TABLE_LOCKED);
  EXPECT_EQ(VdbTableUnlock(Table, VDB_LOCK_READ), 0);
  EXPECT_EQ(VdbTableLock(Table, VDB_LOCK_WRITE, 0), 0);
  EXPECT_EQ(VdbTableUnlock(Table, VDB_LOCK_WRITE), 0);
}

// ---- tables made from field specifications, and callbacks

class CreatedTableTest : public ::testing::Test {
 protected:
  // Each test gets an empty database directory named created and a session on it; TearDown deletes
  // the session.
  void SetUp() override {
    Dir = EmptyDatabaseDir("created");
    Sess = OpenSession(Dir);
  }
  void TearDown() override { EXPECT_EQ(VdbSessDelete(Sess), 0); }
  // Builds a three-column table NAME (string of 30), N (integer) and NOTE (memo) with primary key
  // PK on NAME; key and info start zeroed, so the copied names end in a zero as long as they are
  // shorter than their arrays. Returns the creation status unchecked.
  int16_t Create(const char16_t* name, const char16_t* password, int16_t encryption) {
    const TVdbFieldSpec fields[] = {FieldSpec(1, u"NAME", VDB_TYPE_STRING, 30), FieldSpec(2, u"N", VDB_TYPE_INTEGER),
                                    FieldSpec(3, u"NOTE", VDB_TYPE_MEMO)};
    TVdbKeySpec key{};
    key.IsPrimaryKey = true;
    const std::u16string keyName = u"PK", keyFields = u"NAME";
    std::copy(keyName.begin(), keyName.end(), key.Name);
    std::copy(keyFields.begin(), keyFields.end(), key.Fields);
    TVdbTableInfo info{};
    const std::u16string n(name);
    std::copy(n.begin(), n.end(), info.FileName);
    info.EncryptionMethod = encryption;
    return VdbSessCreateTable(Sess, &info, W(password), 3, fields, 1, &key, 0, nullptr, 0, nullptr);
  }
  std::filesystem::path Dir;
  int16_t Sess = 0;
};

// Creation closes the new table again, so it must be opened before use; the cursor and then the
// relation are closed before VdbSessDeleteTable removes the file.
TEST_F(CreatedTableTest, FieldSpecsBecomeColumnsThatReadBackTheSame) {
  ASSERT_EQ(Create(u"Uj", u"", VDB_ENC_DEFAULT), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbSessExistsTable(Sess, W(u"Uj")), 1);
  EXPECT_EQ(VdbSessFindRltnHdl(Sess, W(u"Uj")), 0) << "closed again after creation";
  const int16_t rltn = VdbSessOpenTable(Sess, W(u"Uj"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(rltn, 0);
  const int16_t t = VdbTableCreate(rltn, W(u"Uj"));
  ASSERT_EQ(VdbTableGetNumFields(t), 3);
  TVdbFieldSpec spec{};
  ASSERT_EQ(VdbTableGetFieldSpec(t, 1, &spec), 0);
  EXPECT_EQ(spec.FldType, VDB_TYPE_STRING);
  EXPECT_EQ(spec.Param, 30);
  ASSERT_EQ(VdbTableGetFieldSpec(t, 3, &spec), 0);
  EXPECT_EQ(spec.FldType, VDB_TYPE_MEMO);
  EXPECT_EQ(VdbTableGetRecordCount(t), 0);
  EXPECT_EQ(VdbTableFirst(t), VDB_ERR_NO_RECORD);
  EXPECT_EQ(VdbTableCanModify(t), 1);
  // Creating a second table with a name in use gives VDB_ERR_CREATE_TABLE.
  EXPECT_EQ(Create(u"Uj", u"", VDB_ENC_DEFAULT), VDB_ERR_CREATE_TABLE) << "the table exists";
  EXPECT_EQ(VdbTableDelete(t), 0);
  EXPECT_EQ(VdbRltnClose(rltn), 0);
  EXPECT_EQ(VdbSessDeleteTable(Sess, W(u"Uj"), W(u"")), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbSessExistsTable(Sess, W(u"Uj")), 0);
}

// A check condition given at creation reads back unchanged by its 1-based number; numbers 0 and 2
// outside the single check give VDB_ERR_NOT_SUPPORTED, as does any integrity rule, of which there
// are none.
TEST_F(CreatedTableTest, ChecksOfTheDefinitionAreReportedBack) {
  const TVdbFieldSpec fields[] = {FieldSpec(1, u"N", VDB_TYPE_INTEGER)};
  TVdbCheckSpec check{};
  const std::u16string name = u"POSITIVE", condition = u"N > 0";
  std::copy(name.begin(), name.end(), check.Name);
  std::copy(condition.begin(), condition.end(), check.SearchCondition);
  TVdbTableInfo info{};
  const std::u16string n(u"Ellenorzott");
  std::copy(n.begin(), n.end(), info.FileName);
  // Counts come before their arrays: one field, no keys, one check, and the last pair left empty.
  ASSERT_EQ(VdbSessCreateTable(Sess, &info, W(u""), 1, fields, 0, nullptr, 1, &check, 0, nullptr), 0)
      << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  const int16_t rltn = VdbSessOpenTable(Sess, W(u"Ellenorzott"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(rltn, 0);
  ASSERT_EQ(VdbRltnGetCheckCount(rltn), 1);
  TVdbCheckSpec back{};
  ASSERT_EQ(VdbRltnGetCheckSpec(rltn, 1, &back), 0);
  EXPECT_EQ(FromBuffer(std::vector<VdbChar>(back.Name, back.Name + 41)), u"POSITIVE");
  EXPECT_EQ(FromBuffer(std::vector<VdbChar>(back.SearchCondition, back.SearchCondition + 256)), u"N > 0");
  EXPECT_EQ(VdbRltnGetCheckSpec(rltn, 0, &back), VDB_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VdbRltnGetCheckSpec(rltn, 2, &back), VDB_ERR_NOT_SUPPORTED);
  EXPECT_EQ(VdbRltnGetIntegrityRuleCount(rltn), 0);
  TVdbIntegrityRuleSpec rule{};
  EXPECT_EQ(VdbRltnGetIntegrityRuleSpec(rltn, 1, &rule), VDB_ERR_NOT_SUPPORTED);
}

// Zero fields, a null info pointer, and a field count of 2 with a null field array all end in
// VDB_ERR_CREATE_TABLE, and the first of these stores a nonzero last error.
TEST_F(CreatedTableTest, ACreationRefusedByTheEngineSaysCouldNotCreate) {
  TVdbTableInfo info{};
  const std::u16string n(u"Ures");
  std::copy(n.begin(), n.end(), info.FileName);
  EXPECT_EQ(VdbSessCreateTable(Sess, &info, W(u""), 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
            VDB_ERR_CREATE_TABLE);
  EXPECT_NE(LastError(Sess).Code, 0);
  EXPECT_EQ(VdbSessCreateTable(Sess, nullptr, W(u""), 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
            VDB_ERR_CREATE_TABLE);
  EXPECT_EQ(VdbSessCreateTable(Sess, &info, W(u""), 2, nullptr, 0, nullptr, 0, nullptr, 0, nullptr),
            VDB_ERR_CREATE_TABLE);
}

// Set by GoodPassword so the test can see which session and which table the engine asked a key
// for.
int16_t gAskedSession = 0;
std::u16string gAskedTable;
// Writes the key titok with its terminating zero and returns 0, but only when maxLen leaves room
// for the zero: with maxLen 5 its five characters would fill the buffer, so it returns 1 and
// writes nothing.
int32_t GoodPassword(int16_t sess, const VdbChar* table, VdbChar* key, int32_t maxLen) {
  gAskedSession = sess;
  gAskedTable = reinterpret_cast<const char16_t*>(table);
  const std::u16string secret = u"titok";
  if (maxLen <= static_cast<int32_t>(secret.size())) return 1;
  std::copy(secret.begin(), secret.end(), key);
  key[secret.size()] = 0;
  return 0;
}
// ThrowingPassword throws out of the callback; GiveUp returns 1 without writing any key.
int32_t ThrowingPassword(int16_t, const VdbChar*, VdbChar*, int32_t) { throw std::runtime_error("callback failed"); }
int32_t GiveUp(int16_t, const VdbChar*, VdbChar*, int32_t) { return 1; }

// A wrong password, a callback that gives up and one that throws all end in
// VDB_ERR_WRONG_PASSWORD; the thrown exception does not reach the test, which carries on.
TEST_F(CreatedTableTest, PasswordCallbackGivesTheKeyAndCannotUnwindIntoTheEngine) {
  ASSERT_EQ(Create(u"Titkos", u"titok", VDB_ENC_PROTECTION), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbSessOpenTable(Sess, W(u"Titkos"), W(u"rossz"), VDB_RIGHTS_WRITE, false, false), VDB_ERR_WRONG_PASSWORD);
  ASSERT_EQ(VdbSessSetPasswordCallback(Sess, &GiveUp), 0);
  EXPECT_EQ(VdbSessOpenTable(Sess, W(u"Titkos"), W(u""), VDB_RIGHTS_WRITE, false, false), VDB_ERR_WRONG_PASSWORD);
  ASSERT_EQ(VdbSessSetPasswordCallback(Sess, &ThrowingPassword), 0);
  EXPECT_EQ(VdbSessOpenTable(Sess, W(u"Titkos"), W(u""), VDB_RIGHTS_WRITE, false, false), VDB_ERR_WRONG_PASSWORD);
  ASSERT_EQ(VdbSessSetPasswordCallback(Sess, &GoodPassword), 0);
  // With an empty password the engine asks the callback, which hands in the right key, so the
  // table opens.
  EXPECT_GT(VdbSessOpenTable(Sess, W(u"Titkos"), W(u""), VDB_RIGHTS_WRITE, false, false), 0);
  EXPECT_EQ(gAskedSession, Sess);
  EXPECT_EQ(gAskedTable, u"Titkos");
  // The relation handle from the open above was not kept, so it is looked up by table name to
  // close it.
  ASSERT_EQ(VdbRltnClose(VdbSessFindRltnHdl(Sess, W(u"Titkos"))), 0);
  EXPECT_EQ(VdbSessDeleteTable(Sess, W(u"Titkos"), W(u"rossz")), VDB_ERR_WRONG_PASSWORD);
  EXPECT_EQ(VdbSessExistsTable(Sess, W(u"Titkos")), 1);
  EXPECT_EQ(VdbSessDeleteTable(Sess, W(u"Titkos"), W(u"titok")), 0);
  EXPECT_EQ(VdbSessExistsTable(Sess, W(u"Titkos")), 0);
}

// Each case names the method asked for at creation, the key, and the method the table reports
// afterwards: the default method reports Blowfish when a key is given and none without one.
TEST_F(CreatedTableTest, EveryMethodOpensWithItsKeyOnlyAndReportsItself) {
  struct TCase {
    const char16_t* Name;
    int16_t Method;
    const char16_t* Key;
    int16_t Reported;
  };
  const TCase cases[] = {
      {u"Vedett", VDB_ENC_PROTECTION, u"titok", VDB_ENC_PROTECTION},
      {u"Gyors", VDB_ENC_FAST, u"titok", VDB_ENC_FAST},
      {u"Hal", VDB_ENC_BLOWFISH, u"titok", VDB_ENC_BLOWFISH},
      {u"Aes", VDB_ENC_RIJNDAEL, u"titok", VDB_ENC_RIJNDAEL},
      {u"Alap", VDB_ENC_DEFAULT, u"titok", VDB_ENC_BLOWFISH},
      {u"Nyilt", VDB_ENC_DEFAULT, u"", VDB_ENC_NONE},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(vdb::VdbUtf16ToUtf8(c.Name));
    ASSERT_EQ(Create(c.Name, c.Key, c.Method), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    // A table without a key has no password to get wrong, so the probe is skipped; the probe key
    // Titok differs from titok only in case and is still refused with code -38.
    if (c.Reported != VDB_ENC_NONE) {
      EXPECT_EQ(VdbSessOpenTable(Sess, W(c.Name), W(u"Titok"), VDB_RIGHTS_WRITE, false, false), VDB_ERR_WRONG_PASSWORD);
      EXPECT_EQ(LastError(Sess).Code, -38);
    }
    const int16_t rltn = VdbSessOpenTable(Sess, W(c.Name), W(c.Key), VDB_RIGHTS_WRITE, false, false);
    ASSERT_GT(rltn, 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    TVdbTableInfo info{};
    ASSERT_EQ(VdbRltnGetTableInfo(rltn, &info), 0);
    EXPECT_EQ(info.EncryptionMethod, c.Reported);
    EXPECT_EQ(VdbRltnClose(rltn), 0);
  }
  // Classic encryption belongs to old table levels only.
  EXPECT_EQ(Create(u"Klasszikus", u"titok;12", VDB_ENC_CLASSIC), VDB_ERR_CREATE_TABLE);
  EXPECT_EQ(LastError(Sess).Code, -117);
}

// Counts the calls of CancelAtOnce, which returns 1 on its first call.
int32_t gProgressCalls = 0;
int32_t CancelAtOnce(int32_t, int32_t) {
  ++gProgressCalls;
  return 1;
}
int32_t ThrowingProgress(int32_t, int32_t) { throw std::runtime_error("progress failed"); }

// For each progress procedure, one that returns 1 and one that throws, a rebuild of the TELEP
// index returns a negative status with code -114; a rebuild with an empty index name and no
// procedure then succeeds, and the TELEP order still shows the whole table.
TEST(VdbApiProgressTest, ACanceledOrFailingProgressProcedureEndsTheRebuildAsCanceled) {
  // A copy of the settlement database of its own: a canceled rebuild may leave its indexes
  // to be rebuilt again.
  const std::filesystem::path dir = ScratchDir() / "progress";
  // Removing the earlier run's copy first leaves no files for std::filesystem::copy to collide
  // with.
  std::filesystem::remove_all(dir);
  std::filesystem::copy(SettlementDir(), dir);
  const int16_t sess = OpenSession(dir);
  // The table is opened with write and exclusive rights for the rebuilds.
  const int16_t rltn = VdbSessOpenTable(sess, W(u"Irsz"), W(u""), VDB_RIGHTS_WRITE | VDB_RIGHT_EXCLUSIVE, false, false);
  ASSERT_GT(rltn, 0) << vdb::VdbUtf16ToUtf8(LastError(sess).Msg);
  // An unknown index name gives VDB_ERR_NO_INDEX before any procedure is involved.
  EXPECT_EQ(VdbRltnRefreshIndex(rltn, W(u"NINCS"), nullptr), VDB_ERR_NO_INDEX);
  for (TVdbProgressProc proc : {&CancelAtOnce, &ThrowingProgress}) {
    gProgressCalls = 0;
    EXPECT_LT(VdbRltnRefreshIndex(rltn, W(u"TELEP"), proc), 0);
    EXPECT_EQ(LastError(sess).Code, -114) << "Operation canceled";
  }
  EXPECT_EQ(VdbRltnRefreshIndex(rltn, W(u""), nullptr), 0) << vdb::VdbUtf16ToUtf8(LastError(sess).Msg);
  const int16_t t = VdbTableCreate(rltn, W(u"Irsz"));
  ASSERT_EQ(VdbTableSetIndex(t, W(u"TELEP"), false), 0);
  EXPECT_GT(VdbTableGetRecordCount(t), 3000);
  EXPECT_EQ(VdbSessDelete(sess), 0);
}

}  // namespace
}  // namespace vdbapi_test

// ---- writing through the call interface

namespace vdbapi_test {
namespace {

// One call of a change procedure: the session, the cursor, the record number deleted and the
// record number moved.
struct TChange {
  int16_t Sess, Table;
  int32_t Deleted, Moved;
};
std::vector<TChange> gChanges;
// Appends each call to gChanges, which the test clears before setting the procedure.
void RecordChange(int16_t sess, int16_t table, int32_t deleted, int32_t moved) {
  gChanges.push_back({sess, table, deleted, moved});
}
// Throws out of the change procedure, to check that a delete still succeeds.
void ThrowingChange(int16_t, int16_t, int32_t, int32_t) { throw std::runtime_error("change procedure failed"); }

// Adds to each CreatedTableTest an unencrypted table Uj, open for writing, with a cursor, the
// specs of NAME (column 1) and N (column 2), and a zeroed buffer one record long.
class WritingTest : public CreatedTableTest {
 protected:
  void SetUp() override {
    CreatedTableTest::SetUp();
    ASSERT_EQ(Create(u"Uj", u"", VDB_ENC_DEFAULT), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    Rltn = VdbSessOpenTable(Sess, W(u"Uj"), W(u""), VDB_RIGHTS_WRITE, false, false);
    ASSERT_GT(Rltn, 0);
    Table = VdbTableCreate(Rltn, W(u"Uj"));
    ASSERT_GT(Table, 0);
    ASSERT_EQ(VdbTableGetFieldSpec(Table, 1, &Name), 0);
    ASSERT_EQ(VdbTableGetFieldSpec(Table, 2, &N), 0);
    Record.assign(static_cast<std::size_t>(VdbTableGetRecordSize(Table)), 0);
  }
  // Reads the current record image first, so columns it does not set keep their values, then
  // writes name and n back; when N is 5 bytes wide a leading byte 1 goes before the four bytes of
  // n, otherwise n starts at the column's first byte.
  void Fill(const std::string& name, int32_t n) {
    ASSERT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
    SetAnsiField(Record, Name, name);
    uint8_t* field = Record.data() + N.InternalPosition;
    if (N.InternalSize == 5) *field++ = 1;
    std::memcpy(field, &n, sizeof n);
    ASSERT_EQ(VdbTableSetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
  }
  // Appends, fills, writes the note into column 3 while the append is still open, and returns the
  // confirm status so callers can see a refusal such as VDB_ERR_NOT_UNIQUE; an empty note writes
  // no blob.
  int16_t Add(const std::string& name, int32_t n, const std::string& note) {
    EXPECT_EQ(VdbTableAppend(Table), 0);
    Fill(name, n);
    if (!note.empty()) {
      EXPECT_EQ(VdbTableSetBlob(Table, 3, note.data(), static_cast<int32_t>(note.size())), 0);
    }
    return VdbTableAppendConfirm(Table);
  }
  // Returns the NAME column of the current record.
  std::string Current() {
    EXPECT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
    return GetAnsiField(Record, Name);
  }
  // InitGetBlob returns the note's length or a negative status; a status comes back as its number
  // in angle brackets so a failed comparison shows it, and otherwise exactly that many bytes are
  // read.
  std::string Note() {
    int16_t type = 0;
    const int32_t length = VdbTableInitGetBlob(Table, 3, -1, &type);
    if (length < 0) return "<" + std::to_string(length) + ">";
    std::string text(static_cast<std::size_t>(length), '\0');
    EXPECT_EQ(VdbTablePerformGetBlob(Table, text.data(), length), length);
    return text;
  }
  int16_t Rltn = 0, Table = 0;
  TVdbFieldSpec Name{}, N{};
  std::vector<uint8_t> Record;
};

// Outside an append or edit, confirming, cancelling, setting the record and setting a blob all
// give VDB_ERR_NOT_IN_EDIT_MODE, and Edit needs a current record.
TEST_F(WritingTest, AppendEditAndDeleteWithTheirStatuses) {
  EXPECT_EQ(VdbTableAppendConfirm(Table), VDB_ERR_NOT_IN_EDIT_MODE);
  EXPECT_EQ(VdbTableEditCancel(Table), VDB_ERR_NOT_IN_EDIT_MODE);
  EXPECT_EQ(VdbTableSetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), VDB_ERR_NOT_IN_EDIT_MODE);
  EXPECT_EQ(VdbTableSetBlob(Table, 3, "x", 1), VDB_ERR_NOT_IN_EDIT_MODE);
  EXPECT_EQ(VdbTableEdit(Table), VDB_ERR_NO_RECORD) << "no current record";
  ASSERT_EQ(Add("Elso", 1, "első jegyzet"), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  ASSERT_EQ(Add("Masodik", 2, ""), 0);
  EXPECT_EQ(VdbTableGetRecordCount(Table), 2);
  // The refused confirm leaves the append open, so AppendCancel still finds it and succeeds, and
  // the count stays 2.
  EXPECT_EQ(Add("Elso", 3, ""), VDB_ERR_NOT_UNIQUE) << "the primary key";
  EXPECT_EQ(VdbTableAppendCancel(Table), 0);
  EXPECT_EQ(VdbTableGetRecordCount(Table), 2);

  ASSERT_EQ(VdbTableSetRecNo(Table, 1), 1);
  EXPECT_EQ(Note(), "első jegyzet");
  ASSERT_EQ(VdbTableEdit(Table), 0);
  // Only an append can be confirmed with AppendConfirm; an open edit does not count.
  EXPECT_EQ(VdbTableAppendConfirm(Table), VDB_ERR_NOT_IN_EDIT_MODE) << "editing, not appending";
  Fill("Elso", 10);
  ASSERT_EQ(VdbTableEditConfirm(Table), 0);
  EXPECT_EQ(Current(), "Elso");

  // In this table a delete closes its gap: deleting record 1 of 2 reports record 2 as moved, which
  // the procedure sees in a single call.
  gChanges.clear();
  ASSERT_EQ(VdbTableSetChangeProc(Table, &RecordChange), 0);
  ASSERT_EQ(VdbTableSetRecNo(Table, 1), 1);
  ASSERT_EQ(VdbTableDeleteRecord(Table), 0);
  EXPECT_EQ(VdbTableGetRecordCount(Table), 1);
  ASSERT_EQ(gChanges.size(), 1u);
  EXPECT_EQ(gChanges[0].Sess, Sess);
  EXPECT_EQ(gChanges[0].Table, Table);
  EXPECT_EQ(gChanges[0].Deleted, 1);
  EXPECT_EQ(gChanges[0].Moved, 2) << "the last record moved into the gap";
  ASSERT_EQ(VdbTableSetChangeProc(Table, &ThrowingChange), 0);
  ASSERT_EQ(VdbTableFirst(Table), 1);
  // The count reaching 0 shows the delete went through although the procedure threw.
  EXPECT_EQ(VdbTableDeleteRecord(Table), 0) << "a failing procedure does not fail the delete";
  EXPECT_EQ(VdbTableGetRecordCount(Table), 0);
}

// A duplicate made with VdbTableAppendDuplicate starts with the original's values, including the
// note, and keeps its note when the original's note is replaced later.
TEST_F(WritingTest, ADuplicateOwnsACopyOfTheNote) {
  ASSERT_EQ(Add("Elso", 1, "közös jegyzet"), 0);
  ASSERT_EQ(VdbTableFirst(Table), 1);
  ASSERT_EQ(VdbTableAppendDuplicate(Table), 0);
  Fill("Masolat", 2);
  ASSERT_EQ(VdbTableAppendConfirm(Table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  ASSERT_EQ(VdbTableSetRecNo(Table, 2), 2);
  EXPECT_EQ(Current(), "Masolat");
  EXPECT_EQ(Note(), "közös jegyzet");
  // Changing the original's note leaves the copy's alone.
  ASSERT_EQ(VdbTableSetRecNo(Table, 1), 1);
  ASSERT_EQ(VdbTableEdit(Table), 0);
  ASSERT_EQ(VdbTableSetBlob(Table, 3, "új", 3), 0);
  ASSERT_EQ(VdbTableEditConfirm(Table), 0);
  ASSERT_EQ(VdbTableSetRecNo(Table, 2), 2);
  EXPECT_EQ(Note(), "közös jegyzet");
}

// A record id is given out at the start of an append or duplicate and can be read before posting;
// a cancelled append gives its id back, so the next append gets 3 again and three records are
// stored.
TEST_F(CreatedTableTest, AppendedRecordsCarryANewRecordIdFromTheStart) {
  const TVdbFieldSpec fields[] = {FieldSpec(1, u"ID", VDB_TYPE_RECORDID), FieldSpec(2, u"N", VDB_TYPE_INTEGER)};
  TVdbTableInfo info{};
  const std::u16string n(u"Szamozott");
  std::copy(n.begin(), n.end(), info.FileName);
  ASSERT_EQ(VdbSessCreateTable(Sess, &info, W(u""), 2, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0)
      << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  const int16_t rltn = VdbSessOpenTable(Sess, W(u"Szamozott"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(rltn, 0);
  const int16_t t = VdbTableCreate(rltn, W(u"Szamozott"));
  ASSERT_GT(t, 0);
  // Each step: the call, then the id the current (new or stored) record carries.
  ASSERT_EQ(VdbTableAppend(t), 0);
  EXPECT_EQ(VdbTableGetAutoNo(t), 1) << "the new record shows its id before it is posted";
  ASSERT_EQ(VdbTableAppendConfirm(t), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbTableGetAutoNo(t), 1);
  ASSERT_EQ(VdbTableAppendDuplicate(t), 0);
  EXPECT_EQ(VdbTableGetAutoNo(t), 2) << "a duplicate gets an id of its own";
  ASSERT_EQ(VdbTableAppendConfirm(t), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  ASSERT_EQ(VdbTableAppend(t), 0);
  EXPECT_EQ(VdbTableGetAutoNo(t), 3);
  ASSERT_EQ(VdbTableAppendCancel(t), 0);
  ASSERT_EQ(VdbTableAppend(t), 0);
  EXPECT_EQ(VdbTableGetAutoNo(t), 3) << "a cancelled append gave its id back";
  ASSERT_EQ(VdbTableAppendConfirm(t), 0);
  EXPECT_EQ(VdbTableGetRecordCount(t), 3);
  EXPECT_EQ(VdbTableDelete(t), 0);
  EXPECT_EQ(VdbRltnClose(rltn), 0);
}

// Only one transaction per session: a second begin gives VDB_ERR_TRANSACTION; cancel drops the
// append made inside, end keeps it, and VdbTableEmpty then removes every record.
TEST_F(WritingTest, TransactionsCommitOrRollBackAndCannotNest) {
  ASSERT_EQ(VdbSessBeginTransaction(Sess), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbSessBeginTransaction(Sess), VDB_ERR_TRANSACTION);
  ASSERT_EQ(Add("Elso", 1, ""), 0);
  ASSERT_EQ(VdbSessCancelTransaction(Sess), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbRltnRecordCount(Rltn), 0);
  ASSERT_EQ(VdbSessBeginTransaction(Sess), 0);
  ASSERT_EQ(Add("Elso", 1, ""), 0);
  ASSERT_EQ(VdbSessEndTransaction(Sess), 0);
  EXPECT_EQ(VdbRltnRecordCount(Rltn), 1);
  ASSERT_EQ(VdbTableEmpty(Table), 0);
  EXPECT_EQ(VdbRltnRecordCount(Rltn), 0);
}

// Three of five records are marked and deleted together, and the call returns how many went.
TEST_F(WritingTest, MarkedRecordsAreDeletedTogether) {
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(Add("N" + std::to_string(i), i, ""), 0);
  ASSERT_EQ(VdbTableAddMark(Table, 1), 0);
  ASSERT_EQ(VdbTableAddMark(Table, 4), 0);
  ASSERT_EQ(VdbTableAddMark(Table, 5), 0);
  EXPECT_EQ(VdbTableDeleteMarkedRecs(Table, nullptr, true), 3) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbTableGetRecordCount(Table), 2);
  std::vector<std::string> left;
  testsupport::TWalkBound bound(2, "the walk over the records left");
  // The walk goes on while First gave 1 or a later MoveBy gave 0, and only as long as bound.Step()
  // allows; the names are sorted afterwards because deletes can move records into gaps, so their
  // order is not fixed.
  for (int16_t r = VdbTableFirst(Table); (r == 1 || (r == 0 && !left.empty())) && bound.Step();
       r = VdbTableMoveBy(Table, 1)) {
    left.push_back(Current());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"N2", "N3"}));
}

// Returns 1 at once, to cancel the marked delete.
int32_t CancelAtOnceToo(int32_t, int32_t) { return 1; }

// Cancelling through the progress procedure makes the marked delete return VDB_ERR_ENGINE with
// code -114, and no record is lost.
TEST_F(WritingTest, ACanceledMarkedDeleteRollsItsTransactionBack) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(Add("N" + std::to_string(i), i, ""), 0);
  ASSERT_EQ(VdbTableAddMark(Table, 2), 0);
  EXPECT_EQ(VdbTableDeleteMarkedRecs(Table, &CancelAtOnceToo, true), VDB_ERR_ENGINE);
  EXPECT_EQ(LastError(Sess).Code, -114);
  EXPECT_EQ(VdbTableGetRecordCount(Table), 3);
  EXPECT_EQ(VdbSessBeginTransaction(Sess), 0) << "no transaction was left running";
  EXPECT_EQ(VdbSessEndTransaction(Sess), 0);
}

}  // namespace
}  // namespace vdbapi_test
