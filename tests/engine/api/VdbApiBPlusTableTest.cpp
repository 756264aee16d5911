// A table whose first column is the record id "_XXX", created through the call interface: it
// is stored in a B+ data file, its record numbers are its record ids (gaps after deletes, no
// record moves), and it is written, closed, reopened, read in both orders, edited, deleted
// from and rolled back like any other table.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "VdbApiTestSupport.h"

namespace vdbapi_test {
namespace {

class BPlusTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = EmptyDatabaseDir("bplus");
    Sess = OpenSession(Dir);
    const TVdbFieldSpec fields[] = {FieldSpec(1, u"_XXX", VDB_TYPE_RECORDID), FieldSpec(2, u"N", VDB_TYPE_INTEGER),
                                    FieldSpec(3, u"NAME", VDB_TYPE_STRING, 20)};
    TVdbKeySpec key{};
    key.IsPrimaryKey = true;
    const std::u16string keyName = u"PK", keyFields = u"NAME";
    std::copy(keyName.begin(), keyName.end(), key.Name);
    std::copy(keyFields.begin(), keyFields.end(), key.Fields);
    TVdbTableInfo info{};
    const std::u16string n(u"Kulcsos");
    std::copy(n.begin(), n.end(), info.FileName);
    ASSERT_EQ(VdbSessCreateTable(Sess, &info, W(u""), 3, fields, 1, &key, 0, nullptr, 0, nullptr), 0)
        << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    OpenTable();
  }
  void TearDown() override { EXPECT_EQ(VdbSessDelete(Sess), 0); }

  void OpenTable() {
    Rltn = VdbSessOpenTable(Sess, W(u"Kulcsos"), W(u""), VDB_RIGHTS_WRITE, false, false);
    ASSERT_GT(Rltn, 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    Table = VdbTableCreate(Rltn, W(u"Kulcsos"));
    ASSERT_GT(Table, 0);
    ASSERT_EQ(VdbTableGetFieldSpec(Table, 2, &N), 0);
    ASSERT_EQ(VdbTableGetFieldSpec(Table, 3, &Name), 0);
    Record.assign(static_cast<std::size_t>(VdbTableGetRecordSize(Table)), 0);
  }
  // Closes everything and opens the table in a new session.
  void Reopen() {
    ASSERT_EQ(VdbTableDelete(Table), 0);
    ASSERT_EQ(VdbRltnClose(Rltn), 0);
    ASSERT_EQ(VdbSessDelete(Sess), 0);
    Sess = OpenSession(Dir);
    OpenTable();
  }
  void Fill(int32_t n) {
    ASSERT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
    uint8_t* field = Record.data() + N.InternalPosition;
    if (N.InternalSize == 5) *field++ = 1;
    std::memcpy(field, &n, sizeof n);
    // Names sort against the ids: the key's order is the reverse of the record numbers.
    SetAnsiField(Record, Name, "Nev" + std::to_string(1000 - n));
    ASSERT_EQ(VdbTableSetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
  }
  int16_t Add(int32_t n) {
    EXPECT_EQ(VdbTableAppend(Table), 0);
    Fill(n);
    return VdbTableAppendConfirm(Table);
  }
  int32_t CurrentN() {
    EXPECT_EQ(VdbTableGetRecord(Table, Record.data(), static_cast<int32_t>(Record.size())), 0);
    int32_t n = 0;
    std::memcpy(&n, Record.data() + N.InternalPosition + (N.InternalSize == 5 ? 1 : 0), sizeof n);
    return n;
  }
  // Record number -> N, in the cursor's order.
  std::vector<std::pair<int32_t, int32_t>> Walk() {
    std::vector<std::pair<int32_t, int32_t>> seen;
    for (int16_t r = VdbTableFirst(Table); r > 0 && seen.size() < 1000; r = VdbTableMoveBy(Table, 1) == 0 ? 1 : 0) {
      seen.emplace_back(VdbTableGetRecNo(Table), CurrentN());
    }
    return seen;
  }
  // The model in record-number order, or reversed.
  std::vector<std::pair<int32_t, int32_t>> Expected(bool reversed = false) const {
    std::vector<std::pair<int32_t, int32_t>> out(Model.begin(), Model.end());
    if (reversed) std::reverse(out.begin(), out.end());
    return out;
  }

  std::filesystem::path Dir;
  int16_t Sess = 0, Rltn = 0, Table = 0;
  TVdbFieldSpec N{}, Name{};
  std::vector<uint8_t> Record;
  std::map<int32_t, int32_t> Model;  // record id -> N
};

TEST_F(BPlusTableTest, RecordsKeepTheirIdsAsNumbersThroughDeletesAndReopening) {
  {
    std::ifstream in(Dir / "Kulcsos.vdbt", std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    const uint8_t bplus[] = {0xE2, 0x5B, 0x31, 0x01};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint8_t>(magic[i]), bplus[i]) << i;
  }
  for (int32_t id = 1; id <= 12; ++id) {
    ASSERT_EQ(Add(id * 10), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    EXPECT_EQ(VdbTableGetAutoNo(Table), id);
    Model[id] = id * 10;
  }
  EXPECT_EQ(Walk(), Expected());
  // The first, a middle and the last record go; no other record changes its number.
  for (const int32_t id : {4, 12, 1}) {
    ASSERT_EQ(VdbTableSetRecNo(Table, id), id);
    ASSERT_EQ(VdbTableDeleteRecord(Table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    Model.erase(id);
  }
  EXPECT_EQ(VdbTableSetRecNo(Table, 4), VDB_ERR_NO_RECORD);
  EXPECT_EQ(VdbTableGetRecordCount(Table), 9);
  EXPECT_EQ(Walk(), Expected());

  Reopen();
  EXPECT_EQ(VdbTableGetRecordCount(Table), 9);
  EXPECT_EQ(Walk(), Expected());
  ASSERT_EQ(VdbTableSetIndex(Table, W(u"PK"), false), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(Walk(), Expected(true)) << "the key's entries name the records by id";
  ASSERT_EQ(VdbTableSetIndex(Table, W(u""), false), 0);

  ASSERT_EQ(VdbTableSetRecNo(Table, 7), 7);
  ASSERT_EQ(VdbTableEdit(Table), 0);
  Fill(777);
  ASSERT_EQ(VdbTableEditConfirm(Table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  Model[7] = 777;
  // A new record takes the next id, never a freed one.
  ASSERT_EQ(Add(130), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbTableGetAutoNo(Table), 13);
  Model[13] = 130;
  EXPECT_EQ(Walk(), Expected());
  // Sequence numbers count places in the order, not record numbers.
  ASSERT_EQ(VdbTableSetRecNo(Table, 5), 5);
  EXPECT_EQ(VdbTableGetSequenceNo(Table), 3);
  ASSERT_EQ(VdbTableSetSequenceNo(Table, 4), 4);
  EXPECT_EQ(VdbTableGetRecNo(Table), 6);

  Reopen();
  EXPECT_EQ(Walk(), Expected());
  ASSERT_EQ(VdbTableLast(Table), 1);
  EXPECT_EQ(VdbTableGetRecNo(Table), 13);
  EXPECT_EQ(VdbTableMoveBy(Table, -1), 0);
  EXPECT_EQ(VdbTableGetRecNo(Table), 11);
}

TEST_F(BPlusTableTest, ARolledBackTransactionBringsRecordsBackUnderTheirNumbers) {
  for (int32_t id = 1; id <= 6; ++id) {
    ASSERT_EQ(Add(id * 10), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    Model[id] = id * 10;
  }
  ASSERT_EQ(VdbSessBeginTransaction(Sess), 0);
  ASSERT_EQ(VdbTableSetRecNo(Table, 3), 3);
  ASSERT_EQ(VdbTableDeleteRecord(Table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  ASSERT_EQ(VdbTableSetRecNo(Table, 5), 5);
  ASSERT_EQ(VdbTableEdit(Table), 0);
  Fill(555);
  ASSERT_EQ(VdbTableEditConfirm(Table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  ASSERT_EQ(Add(70), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  ASSERT_EQ(VdbTableSetRecNo(Table, 2), 2);
  ASSERT_EQ(VdbTableDeleteRecord(Table), 0);
  EXPECT_EQ(VdbTableGetRecordCount(Table), 5);
  ASSERT_EQ(VdbSessCancelTransaction(Sess), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbTableGetRecordCount(Table), 6);
  EXPECT_EQ(Walk(), Expected());
  ASSERT_EQ(VdbTableSetIndex(Table, W(u"PK"), false), 0);
  EXPECT_EQ(Walk(), Expected(true));
  Reopen();
  EXPECT_EQ(Walk(), Expected());
}

}  // namespace
}  // namespace vdbapi_test
