// Tables of levels 1 to 4 through the call interface: each made byte by byte from the stored
// layouts (data file, classic B-tree index files, a memo file; one table under the classic
// cipher, one under the fast cipher of level 4), then opened, walked in record-number and
// index order, searched, written with their indexes kept in step, and reopened.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "OldLevelFixtures.h"
#include "TestSeed.h"
#include "VdbApiTestSupport.h"
#include "storage/VdbFastEncryption.h"

namespace vdbapi_test {
namespace {

using namespace oldlevel_test;

// Builds a length-prefixed string field: one length byte, the characters, then zeros up to
// maxLength, so the result is maxLength + 1 bytes and s must not be longer than maxLength.
// Example: "Gyor" with 15 gives 1 + 4 + 11 = 16 bytes, the width of the NEV column of level 1.
TBytesVec Str(const std::string& s, std::size_t maxLength) {
  TOut o;
  o.U8(static_cast<std::uint8_t>(s.size())).Raw(s).Zero(maxLength - s.size());
  return o.B;
}
// Two-byte image of v in the byte order TOut::U16 writes; the cast keeps a negative value as its
// two's-complement bits.
TBytesVec I16(std::int16_t v) {
  TOut o;
  o.U16(static_cast<std::uint16_t>(v));
  return o.B;
}
// Four-byte counterpart of I16, used for integer, date, record-id and memo-reference fields.
TBytesVec I32(std::int32_t v) {
  TOut o;
  o.U32(static_cast<std::uint32_t>(v));
  return o.B;
}
// Joins field images in the given order into one record image, so the parts must follow the
// table's column order.
TBytesVec Cat(std::initializer_list<TBytesVec> parts) {
  TBytesVec out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Packs a date with the day in the low five bits, the month in the next four and the year above
// them. Example: 2002-03-15 gives 2002 * 512 + 3 * 32 + 15 = 1025135, the NAP value of the third
// level-2 record.
std::uint32_t PackedDate(int y, int m, int d) { return static_cast<std::uint32_t>(y * 512 + m * 32 + d); }

// The fixture files as written, by file name.
std::map<std::string, TBytesVec>& Written() {
  // Shared by all tests of the process; SetUp clears it, so it holds only the current test's
  // files, keyed by bare file name.
  static std::map<std::string, TBytesVec> files;
  return files;
}

// Truncates any earlier file and records its bytes under the file name, so later checks can
// compare the disk against what was written. A failed write ends only this helper through
// ASSERT_TRUE, not the calling test.
void WriteFile(const std::filesystem::path& path, const TBytesVec& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
  Written()[path.filename().string()] = bytes;
}

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector.
TBytesVec ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytesVec(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One settlement of the fixtures: its name and a number (postal code, telephone code ...).
struct TTown {
  std::string Name;
  // The key of the number-ordered indexes, or the record id where a table uses it as one.
  std::int32_t Number;
};

// The entries of an index over the towns, in key order: `key` makes a town's key bytes,
// `less` orders two towns (equal keys by record number).
std::vector<TBytesVec> SortedEntries(const std::vector<TTown>& towns, const std::function<TBytesVec(const TTown&)>& key,
                                     const std::function<bool(const TTown&, const TTown&)>& less) {
  // Sorts positions rather than towns, since a town's record number is its position plus one. The
  // stable sort keeps equal keys in record-number order, as the classic indexes hold them: in
  // kTowns2, Szeged (record 4) and Mako (record 7) both have 62 and come out in that order.
  std::vector<std::size_t> order(towns.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(towns[a], towns[b]); });
  std::vector<TBytesVec> entries;
  for (std::size_t i : order) entries.push_back(Entry(static_cast<std::int32_t>(i + 1), key(towns[i])));
  return entries;
}

// Orderings for SortedEntries and Names; each compares one field only, so ties fall back on the
// stable sorts' record order.
bool ByName(const TTown& a, const TTown& b) { return a.Name < b.Name; }
bool ByNumber(const TTown& a, const TTown& b) { return a.Number < b.Number; }

// Record numbers follow vector order: Pecs is record 1, Gyor 3, Eger 5. Record, name and number
// order all differ here, so a walk shows which order the cursor follows.
const std::vector<TTown> kTowns1 = {{"Pecs", 7600}, {"Abaliget", 7678}, {"Gyor", 9000}, {"Budapest", 1000}, {"Eger", 3300}};
// The two towns numbered 62 test the tie rule of the KOD2 index; record 3, Baja with 79, is read
// back by the column test. All numbers fit the smallint column.
const std::vector<TTown> kTowns2 = {{"Tata", 34},   {"Sopron", 99},  {"Baja", 79},  {"Szeged", 62},
                                    {"Vac", 27},    {"Kecel", 78},   {"Mako", 62}};
// The numbers serve as the record ids of level 3, one to three, which is why the table's next
// record id is 4.
const std::vector<TTown> kTowns3 = {{"Zalalovo", 1}, {"Holloko", 2}, {"Aggtelek", 3}};
// Numbers are the IRSZ codes; Level4Table gives the record ids separately as position plus one, so
// Szentendre is id 1 and Veszprem id 6.
const std::vector<TTown> kTowns4 = {{"Szentendre", 2000}, {"Debrecen", 4000}, {"Miskolc", 3500},
                                    {"Nyiregyhaza", 4400}, {"Kaposvar", 7400}, {"Veszprem", 8200}};
// The third, empty note stands for a record without a memo: SetUp writes only the first two into
// the memo file and gives the third record reference 0. The second note is longer than one 64-byte
// block, so it needs a chain.
const char* const kNotes3[] = {"Zala megye", "Sok szoveg: a memo tobb blokkon at tart, mert a blokk csak hatvannegy bajtos.", ""};

// Level 1: NEV string(15), KOD smallint; user index NEV1 on NEV.
TOldTable Level1Table() {
  TOldTable t;
  t.Level = 1;
  // NEV is 16 bytes wide because the string field carries its length byte before the 15
  // characters.
  t.Columns = {{"NEV", ctString, 16}, {"KOD", ctSmallInt, 2}};
  t.IndexNames = {"NEV1"};
  // Each record is the NEV image followed by the two-byte KOD, in column order.
  for (const auto& town : kTowns1) t.Records.push_back(Cat({Str(town.Name, 15), I16(static_cast<std::int16_t>(town.Number))}));
  return t;
}

// Level 2 under the classic cipher (key "titok;4711"): NEV string(15), KOD smallint, NAP date;
// user index KOD2 on KOD, two levels deep.
TOldTable Level2Table() {
  TOldTable t;
  t.Level = 2;
  t.Columns = {{"NEV", ctString, 16}, {"KOD", ctSmallInt, 2}, {"NAP", ctDate, 4}};
  t.IndexNames = {"KOD2"};
  // The stored password is the upper-cased part of the key before the semicolon; the number after
  // it, 4711, is what the record cipher below is built from.
  t.StoredPassword = "TITOK";
  t.Encipher = [](std::uint8_t* p, std::size_t n) { vdb::TVdbFastEncryption(4711).EncryptBlock(p, n); };
  // Each record's date is March 15 of 2000 plus its position, so record 3 holds 2002-03-15.
  for (std::size_t i = 0; i < kTowns2.size(); ++i) {
    const auto& town = kTowns2[i];
    t.Records.push_back(Cat({Str(town.Name, 15), I16(static_cast<std::int16_t>(town.Number)),
                             I32(static_cast<std::int32_t>(PackedDate(2000 + static_cast<int>(i), 3, 15)))}));
  }
  return t;
}

// Level 3: ID record id, NEV string(20), MEGJ memo; the record-id index TELEP3.inr and the user
// index NEV3 on NEV.
TOldTable Level3Table(const std::vector<std::int32_t>& memoRefs) {
  // memoRefs must have one entry per town, in record order: the references OldMemoFile returned
  // plus the 0 for the record without a memo.
  TOldTable t;
  t.Level = 3;
  t.Columns = {{"ID", ctRecordId, 4}, {"NEV", ctString, 21}, {"MEGJ", ctMemo, 4}};
  t.IndexNames = {"NEV3"};
  // The same triple as the key of the TELEP3.inr index built in SetUp: column 1, four bytes,
  // record id.
  t.RecordIdIndex = {{1, 4, ctRecordId}};
  // One past the highest id in use, 3.
  t.NextRecordId = 4;
  for (std::size_t i = 0; i < kTowns3.size(); ++i) {
    t.Records.push_back(Cat({I32(kTowns3[i].Number), Str(kTowns3[i].Name, 20), I32(memoRefs[i])}));
  }
  return t;
}

// Level 4 under the fast cipher (key "Kulcs 4"): IRSZ integer, NEV string(20), TER nullable
// float (scale 2, null byte last), ID record id; indexes sys_Inr and IRSZ4 (two levels).
TOldTable Level4Table() {
  TOldTable t;
  t.Level = 4;
  // TER is nine bytes: an eight-byte double followed by its null byte.
  t.Columns = {{"IRSZ", ctInteger, 4}, {"NEV", ctString, 21}, {"TER", ctFloat, 9, 2, 0x28}, {"ID", ctRecordId, 4}};
  t.IndexNames = {"IRSZ4"};
  t.StoredPassword = "_en:td_";
  t.Encipher = [](std::uint8_t* p, std::size_t n) {
    vdb::TVdbFastEncryption(vdb::VdbTextHash(u"Kulcs 4")).EncryptBlock(p, n);
  };
  // ID is column 4; the next record id, 7, is one past the six ids given below.
  t.RecordIdIndex = {{4, 4, ctRecordId}};
  t.NextRecordId = 7;
  // Only even positions, records 1, 3 and 5, get a value: 1000.25 times the record number, with
  // the null byte set to 1. Records 2, 4 and 6 stay all zero. The double is copied in native byte
  // order.
  for (std::size_t i = 0; i < kTowns4.size(); ++i) {
    TBytesVec ter(9, 0);
    if (i % 2 == 0) {
      const double area = 1000.25 * static_cast<double>(i + 1);
      std::memcpy(ter.data(), &area, 8);
      ter[8] = 1;
    }
    t.Records.push_back(Cat({I32(kTowns4[i].Number), Str(kTowns4[i].Name, 20), ter, I32(static_cast<std::int32_t>(i + 1))}));
  }
  return t;
}

// Key image of a NEV index: the same length-prefixed bytes the data file holds for the name.
TBytesVec NameKey(const TTown& t, std::size_t maxLength) { return Str(t.Name, maxLength); }

class OldLevelTest : public ::testing::Test {
 protected:
  // Every test starts from the same fresh files in a directory of its own, named after the test,
  // with a session opened on it; nothing carries over between tests.
  void SetUp() override {
    Written().clear();
    Dir = EmptyDatabaseDir(std::string("oldlevels-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    WriteFile(Dir / "TELEP1.dat", OldDataFile(Level1Table()));
    // The first parameter is 3 for the index files of levels 1 to 3 and 4 for those of level 4;
    // the trailing 2 gives the two-level trees of KOD2 and IRSZ4. A key spec names the column
    // number, width and type.
    TClassicIndex nev1{3, 1024, {{1, 16, ctString}}, false,
                       SortedEntries(kTowns1, [](const TTown& t) { return NameKey(t, 15); }, ByName)};
    WriteFile(Dir / "NEV1.ind", ClassicIndexFile(nev1));

    WriteFile(Dir / "TELEP2.dat", OldDataFile(Level2Table()));
    TClassicIndex kod2{3, 512, {{2, 2, ctSmallInt}}, false,
                       SortedEntries(kTowns2, [](const TTown& t) { return I16(static_cast<std::int16_t>(t.Number)); }, ByNumber), 2};
    WriteFile(Dir / "KOD2.ind", ClassicIndexFile(kod2));

    // Leaves out the last, empty note; OldMemoFile fills refs with one reference per note it
    // writes.
    std::vector<std::string> notes(std::begin(kNotes3), std::end(kNotes3) - 1);
    std::vector<std::int32_t> refs;
    WriteFile(Dir / "TELEP3.mmo", OldMemoFile(64, notes, refs));
    // The third record gets reference 0, no memo. This must follow the memo file, so that refs is
    // complete before Level3Table reads it.
    refs.push_back(0);
    WriteFile(Dir / "TELEP3.dat", OldDataFile(Level3Table(refs)));
    // The record-id index is keyed by ID, which equals Number at level 3, and is named after the
    // table rather than after the index.
    TClassicIndex inr3{3, 1024, {{1, 4, ctRecordId}}, true,
                       SortedEntries(kTowns3, [](const TTown& t) { return I32(t.Number); }, ByNumber)};
    WriteFile(Dir / "TELEP3.inr", ClassicIndexFile(inr3));
    TClassicIndex nev3{3, 1024, {{2, 21, ctString}}, false,
                       SortedEntries(kTowns3, [](const TTown& t) { return NameKey(t, 20); }, ByName)};
    WriteFile(Dir / "NEV3.ind", ClassicIndexFile(nev3));

    WriteFile(Dir / "TELEP4.dat", OldDataFile(Level4Table()));
    // Copies of the towns with Number replaced by the record id, so SortedEntries can key the
    // sys_Inr index by id.
    std::vector<TTown> ids;
    for (std::size_t i = 0; i < kTowns4.size(); ++i) ids.push_back({kTowns4[i].Name, static_cast<std::int32_t>(i + 1)});
    TClassicIndex inr4{4, 1024, {{4, 4, ctRecordId}}, true,
                       SortedEntries(ids, [](const TTown& t) { return I32(t.Number); }, ByNumber)};
    // Level-4 index files take the table name, '!' and the index name, unlike the bare index names
    // of the lower levels.
    WriteFile(Dir / "TELEP4!sys_Inr.ind", ClassicIndexFile(inr4));
    TClassicIndex irsz4{4, 256, {{1, 4, ctInteger}}, false,
                        SortedEntries(kTowns4, [](const TTown& t) { return I32(t.Number); }, ByNumber), 2};
    WriteFile(Dir / "TELEP4!IRSZ4.ind", ClassicIndexFile(irsz4));

    Sess = OpenSession(Dir);
  }
  // Deletes whichever session is current; tests that reopen the session store the new handle in
  // Sess, so this still closes it.
  void TearDown() override { EXPECT_EQ(VdbSessDelete(Sess), 0); }

  // Opens the relation, then a table cursor on it. On failure it returns the relation's
  // non-positive result, so a caller's ASSERT_GT stops the test. Tests that only read pass rights
  // of 0.
  int16_t OpenTable(const char16_t* name, const char16_t* key, uint16_t rights = VDB_RIGHTS_WRITE) {
    const int16_t rltn = VdbSessOpenTable(Sess, W(name), W(key), rights, false, false);
    EXPECT_GT(rltn, 0) << vdb::VdbUtf16ToUtf8(name) << ": " << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    if (rltn <= 0) return rltn;
    const int16_t table = VdbTableCreate(rltn, W(name));
    EXPECT_GT(table, 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    return table;
  }

  // Looks the column up by name; a missing column fails the expectation and leaves a zero-filled
  // spec.
  TVdbFieldSpec Spec(int16_t table, const char16_t* column) {
    TVdbFieldSpec spec{};
    const int16_t no = VdbTableGetFieldNo(table, W(column));
    EXPECT_GT(no, 0) << vdb::VdbUtf16ToUtf8(column);
    if (no > 0) EXPECT_EQ(VdbTableGetFieldSpec(table, no, &spec), 0);
    return spec;
  }

  // The current record, read into a zero-filled buffer of the table's record size.
  std::vector<uint8_t> Record(int16_t table) {
    std::vector<uint8_t> r(static_cast<std::size_t>(VdbTableGetRecordSize(table)), 0);
    EXPECT_EQ(VdbTableGetRecord(table, r.data(), static_cast<int32_t>(r.size())), 0);
    return r;
  }

  // The NEV values of every record the cursor shows, in its order.
  std::vector<std::string> Walk(int16_t table, bool backwards = false) {
    // Starts at the first or last record and moves one step at a time until a move fails; the
    // guard caps the walk at 1000 records in case the end is never reported. The walk must end
    // with VDB_ERR_NO_RECORD, so any other error fails the test.
    const TVdbFieldSpec nev = Spec(table, u"NEV");
    std::vector<std::string> out;
    TVdbResult moved = backwards ? VdbTableLast(table) : VdbTableFirst(table);
    for (int guard = 0; moved >= 0 && guard < 1000; ++guard) {
      out.push_back(GetAnsiField(Record(table), nev));
      moved = VdbTableMoveBy(table, backwards ? -1 : 1);
    }
    EXPECT_EQ(moved, VDB_ERR_NO_RECORD);
    return out;
  }

  // Without an ordering, the names come in record-number order. The stable sort keeps ties in
  // record order, the same rule SortedEntries and the indexes follow.
  static std::vector<std::string> Names(const std::vector<TTown>& towns, bool (*less)(const TTown&, const TTown&) = nullptr) {
    std::vector<TTown> sorted = towns;
    if (less) std::stable_sort(sorted.begin(), sorted.end(), less);
    std::vector<std::string> out;
    for (const auto& t : sorted) out.push_back(t.Name);
    return out;
  }

  // Locates `key` (a record image with the key columns set) in `index`.
  int32_t Locate(int16_t table, const char16_t* index, const std::vector<uint8_t>& key, bool exact, bool* matched = nullptr) {
    // The flag goes in as the wish for an exact match and comes back telling whether the key was
    // found exactly. The result is the record number found, or 0 when none qualifies.
    bool flag = exact;
    const int32_t r = VdbTableLocateRec2(table, W(index), key.data(), 256, &flag);
    if (matched) *matched = flag;
    return r;
  }

  // The test's own database directory, made fresh in SetUp.
  std::filesystem::path Dir;
  int16_t Sess = 0;
};

// Expected order of a backward walk.
std::vector<std::string> Reversed(std::vector<std::string> v) {
  std::reverse(v.begin(), v.end());
  return v;
}

TEST_F(OldLevelTest, EachLevelOpensAndReadsInRecordAndIndexOrder) {
  // One row per level: the key, the towns the table was built from, and its user index with the
  // order that index keeps.
  struct TCase {
    const char16_t* Table;
    const char16_t* Key;
    int Level;
    const std::vector<TTown>* Towns;
    const char16_t* Index;
    bool (*Less)(const TTown&, const TTown&);
  };
  const TCase cases[] = {
      {u"TELEP1", u"", 1, &kTowns1, u"NEV1", ByName},
      {u"TELEP2", u"titok;4711", 2, &kTowns2, u"KOD2", ByNumber},
      {u"TELEP3", u"", 3, &kTowns3, u"NEV3", ByName},
      {u"TELEP4", u"Kulcs 4", 4, &kTowns4, u"IRSZ4", ByNumber},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vdb::VdbUtf16ToUtf8(c.Table));
    // Rights of 0: nothing in this test may write, which the comparison of the files at the end
    // relies on.
    const int16_t table = OpenTable(c.Table, c.Key, 0);
    ASSERT_GT(table, 0);
    EXPECT_EQ(VdbTableGetRltnVersion(table), c.Level);
    EXPECT_EQ(VdbTableGetRecordCount(table), static_cast<int32_t>(c.Towns->size()));
    // Without an index the cursor follows record numbers, the order of the towns vector.
    EXPECT_EQ(Walk(table), Names(*c.Towns));
    ASSERT_EQ(VdbTableSetIndex(table, W(c.Index), false), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    EXPECT_EQ(Walk(table), Names(*c.Towns, c.Less));
    EXPECT_EQ(Walk(table, true), Reversed(Names(*c.Towns, c.Less)));
    EXPECT_EQ(VdbTableDelete(table), 0);
  }
  // Read-only: every index was read from its file, none rebuilt, nothing written.
  for (const auto& [name, bytes] : Written()) EXPECT_TRUE(ReadFile(Dir / name) == bytes) << name;
}

TEST_F(OldLevelTest, ColumnsOfTheOldFormsReadBackTheirValues) {
  const int16_t t2 = OpenTable(u"TELEP2", u"titok;4711", 0);
  ASSERT_GT(t2, 0);
  const TVdbFieldSpec kod = Spec(t2, u"KOD"), nap = Spec(t2, u"NAP");
  EXPECT_EQ(kod.FldType, VDB_TYPE_SMALLINT);
  EXPECT_EQ(nap.FldType, VDB_TYPE_DATE);
  // Record 3 is Baja, with KOD 79 and NAP 2002-03-15 as PackedDate packs it.
  ASSERT_EQ(VdbTableSetRecNo(t2, 3), 3);
  const auto r2 = Record(t2);
  int16_t kodValue = 0;
  // KOD is read in native byte order through memcpy; NAP is read through Get32.
  std::memcpy(&kodValue, r2.data() + kod.InternalPosition, 2);
  EXPECT_EQ(kodValue, 79);
  EXPECT_EQ(Get32(r2.data() + nap.InternalPosition), PackedDate(2002, 3, 15));

  const int16_t t4 = OpenTable(u"TELEP4", u"Kulcs 4", 0);
  ASSERT_GT(t4, 0);
  const TVdbFieldSpec ter = Spec(t4, u"TER");
  EXPECT_EQ(ter.InternalSize, 9);
  // Record 1 has the area 1000.25 and its null byte set; record 2 was left all zero, so its null
  // byte is 0.
  for (int32_t recNo : {1, 2}) {
    ASSERT_EQ(VdbTableSetRecNo(t4, recNo), recNo);
    const auto r = Record(t4);
    EXPECT_EQ(r[ter.InternalPosition + 8], recNo == 1 ? 1 : 0) << "the null byte is the field's last";
    if (recNo == 1) {
      double area = 0;
      std::memcpy(&area, r.data() + ter.InternalPosition, 8);
      EXPECT_DOUBLE_EQ(area, 1000.25);
    }
  }
  // The record id of the current record: record 2 holds ID 2.
  EXPECT_EQ(VdbTableGetAutoNo(t4), 2);

  // The memo of level 3: a chain over several 64-byte blocks, and an empty one.
  const int16_t t3 = OpenTable(u"TELEP3", u"", 0);
  ASSERT_GT(t3, 0);
  const int16_t megj = VdbTableGetFieldNo(t3, W(u"MEGJ"));
  for (int32_t recNo = 1; recNo <= 3; ++recNo) {
    ASSERT_EQ(VdbTableSetRecNo(t3, recNo), recNo);
    int16_t type = 0;
    // The call returns the memo's byte length, which sizes the buffer for the read that follows.
    // Record 3, with reference 0, gives 0 and compares equal to the empty note.
    const int32_t length = VdbTableInitGetBlob(t3, megj, -1, &type);
    ASSERT_GE(length, 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    std::string text(static_cast<std::size_t>(length), '\0');
    EXPECT_EQ(VdbTablePerformGetBlob(t3, text.data(), length), length);
    EXPECT_EQ(text, kNotes3[recNo - 1]);
  }
}

TEST_F(OldLevelTest, LocatingInTheClassicIndexes) {
  const int16_t t1 = OpenTable(u"TELEP1", u"", 0);
  ASSERT_GT(t1, 0);
  const TVdbFieldSpec nev = Spec(t1, u"NEV");
  std::vector<uint8_t> key(static_cast<std::size_t>(VdbTableGetRecordSize(t1)), 0);
  SetAnsiField(key, nev, "Gyor");
  // In NEV1 order the names are Abaliget, Budapest, Eger, Gyor, Pecs; Gyor is record 3.
  EXPECT_EQ(Locate(t1, u"NEV1", key, true), 3);
  SetAnsiField(key, nev, "Cegled");
  bool matched = true;
  // Cegled falls between Budapest and Eger, so the nearest match is the next larger key, Eger, and
  // matched comes back false.
  EXPECT_EQ(Locate(t1, u"NEV1", key, false, &matched), 5) << "nearest: Eger";
  EXPECT_FALSE(matched);
  EXPECT_EQ(Locate(t1, u"NEV1", key, true), 0);
  SetAnsiField(key, nev, "Zirc");
  // Zirc sorts after Pecs, the last key, so there is no larger key and even a nearest search gives
  // 0.
  EXPECT_EQ(Locate(t1, u"NEV1", key, false), 0) << "beyond the last key";

  // Two levels deep: keys in the root and in the leaves.
  const int16_t t4 = OpenTable(u"TELEP4", u"Kulcs 4", 0);
  ASSERT_GT(t4, 0);
  const TVdbFieldSpec irsz = Spec(t4, u"IRSZ");
  std::vector<uint8_t> key4(static_cast<std::size_t>(VdbTableGetRecordSize(t4)), 0);
  // Each IRSZ code with its record number, position plus one in kTowns4. Together they reach keys
  // held in the root as well as keys held in the leaves.
  const std::pair<int32_t, int32_t> probes[] = {{2000, 1}, {3500, 3}, {4000, 2}, {4400, 4}, {7400, 5}, {8200, 6}};
  for (const auto& [code, recNo] : probes) {
    std::memcpy(key4.data() + irsz.InternalPosition, &code, 4);
    EXPECT_EQ(Locate(t4, u"IRSZ4", key4, true), recNo) << code;
  }
  // 4100 lies between Debrecen's 4000 and Nyiregyhaza's 4400, so the nearest search lands on the
  // larger key, record 4.
  const int32_t between = 4100;
  std::memcpy(key4.data() + irsz.InternalPosition, &between, 4);
  EXPECT_EQ(Locate(t4, u"IRSZ4", key4, false), 4);
  const int16_t t2 = OpenTable(u"TELEP2", u"titok;4711", 0);
  ASSERT_GT(t2, 0);
  const TVdbFieldSpec kod = Spec(t2, u"KOD");
  std::vector<uint8_t> key2(static_cast<std::size_t>(VdbTableGetRecordSize(t2)), 0);
  // Szeged is record 4 and Mako record 7; an exact search for 62 gives the first of them in the
  // index, the lower record number.
  const int16_t code62 = 62;
  std::memcpy(key2.data() + kod.InternalPosition, &code62, 2);
  EXPECT_EQ(Locate(t2, u"KOD2", key2, true), 4) << "equal keys by record number: Szeged before Mako";
}

TEST_F(OldLevelTest, KeysAndPasswordsOfTheOldForms) {
  // Classic encryption: the password part is compared upper-cased, the number deciphers.
  EXPECT_EQ(VdbSessOpenTable(Sess, W(u"TELEP2"), W(u"rossz;4711"), 0, false, false), VDB_ERR_WRONG_PASSWORD);
  EXPECT_EQ(VdbSessOpenTable(Sess, W(u"TELEP2"), W(u""), 0, false, false), VDB_ERR_WRONG_PASSWORD);
  // Level 4: the enciphered check string proves the key before any record is read.
  EXPECT_EQ(VdbSessOpenTable(Sess, W(u"TELEP4"), W(u"kulcs 4"), 0, false, false), VDB_ERR_WRONG_PASSWORD);
  EXPECT_EQ(VdbSessOpenTable(Sess, W(u"TELEP4"), W(u""), 0, false, false), VDB_ERR_WRONG_PASSWORD);
  // The upper-case password works because the stored password is upper-cased.
  const int16_t t2 = OpenTable(u"TELEP2", u"TITOK;4711", 0);
  ASSERT_GT(t2, 0);
  EXPECT_EQ(Walk(t2), Names(kTowns2));
}

// Append, edit and delete at every level: the data file, its record count and next record id,
// the memo file and every index are written in their old forms, stay in step, and read back
// the same after the session ends and a new one opens the files again.
TEST_F(OldLevelTest, WritesKeepTheClassicIndexesInStepAcrossAReopen) {
  struct TCase {
    const char16_t* Table;
    const char16_t* Key;
    std::vector<TTown> Towns;
    const char16_t* Index;
    bool (*Less)(const TTown&, const TTown&);
    const char16_t* NumberColumn;  // null: the number is the record id
    // For TELEP3 the Number is the record id the append must receive, the old header's next id of
    // 4.
    TTown Appended;
    TTown Edited;  // record 1 after the edit
  };
  const TCase cases[] = {
      {u"TELEP1", u"", kTowns1, u"NEV1", ByName, u"KOD", {"Kecskemet", 6000}, {"Aba", 8127}},
      {u"TELEP2", u"titok;4711", kTowns2, u"KOD2", ByNumber, u"KOD", {"Zirc", 88}, {"Tata", 100}},
      {u"TELEP3", u"", kTowns3, u"NEV3", ByName, nullptr, {"Eger", 4}, {"Abasar", 1}},
      {u"TELEP4", u"Kulcs 4", kTowns4, u"IRSZ4", ByNumber, u"IRSZ", {"Gyor", 9000}, {"Szentendre", 1000}},
  };
  // Copies the leading four bytes of value into fields at least four wide, and two into the
  // smallint columns, in native byte order.
  auto setNumber = [](std::vector<uint8_t>& record, const TVdbFieldSpec& spec, int32_t value) {
    std::memcpy(record.data() + spec.InternalPosition, &value, spec.InternalSize >= 4 ? 4 : 2);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(vdb::VdbUtf16ToUtf8(c.Table));
    std::vector<TTown> model = c.Towns;
    {
      const int16_t table = OpenTable(c.Table, c.Key);
      ASSERT_GT(table, 0);
      // The append runs with the user index current, and the walks below must show the new key in
      // index order.
      ASSERT_EQ(VdbTableSetIndex(table, W(c.Index), false), 0);
      const TVdbFieldSpec nev = Spec(table, u"NEV");
      TVdbFieldSpec number{};
      if (c.NumberColumn) number = Spec(table, c.NumberColumn);

      ASSERT_EQ(VdbTableAppend(table), 0);
      std::vector<uint8_t> record = Record(table);
      SetAnsiField(record, nev, c.Appended.Name);
      if (c.NumberColumn) setNumber(record, number, c.Appended.Number);
      ASSERT_EQ(VdbTableSetRecord(table, record.data(), static_cast<int32_t>(record.size())), 0);
      // Only TELEP3 has a memo column; the note is set before the confirm, as part of the same
      // append.
      if (c.Table == std::u16string_view(u"TELEP3")) {
        const std::string note = "Uj jegyzet";
        ASSERT_EQ(VdbTableSetBlob(table, VdbTableGetFieldNo(table, W(u"MEGJ")), note.data(), static_cast<int32_t>(note.size())), 0);
      }
      ASSERT_EQ(VdbTableAppendConfirm(table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
      model.push_back(c.Appended);
      // For the record-id table, the appended record must receive the old header's next id, 4.
      if (!c.NumberColumn) EXPECT_EQ(VdbTableGetAutoNo(table), c.Appended.Number) << "the next record id of the old header";

      // The empty index name returns the cursor to record-number order, so record number 1 below
      // is the first record of the file.
      ASSERT_EQ(VdbTableSetIndex(table, W(u""), false), 0);
      ASSERT_EQ(VdbTableSetRecNo(table, 1), 1);
      ASSERT_EQ(VdbTableEdit(table), 0);
      record = Record(table);
      SetAnsiField(record, nev, c.Edited.Name);
      if (c.NumberColumn) setNumber(record, number, c.Edited.Number);
      ASSERT_EQ(VdbTableSetRecord(table, record.data(), static_cast<int32_t>(record.size())), 0);
      ASSERT_EQ(VdbTableEditConfirm(table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
      model[0] = c.Edited;

      ASSERT_EQ(VdbTableSetRecNo(table, 2), 2);
      ASSERT_EQ(VdbTableDeleteRecord(table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
      // The model mirrors the table: the last record moves into the gap left by record 2. Example
      // for TELEP1 after the append and edit: Aba, Kecskemet, Gyor, Budapest, Eger.
      model[1] = model.back();
      model.pop_back();

      ASSERT_EQ(VdbTableSetIndex(table, W(c.Index), false), 0);
      EXPECT_EQ(Walk(table), Names(model, c.Less));
      EXPECT_EQ(VdbTableDelete(table), 0);
    }
    // The checks below run in a fresh session, on what the first session left in the files.
    EXPECT_EQ(VdbSessDelete(Sess), 0);
    Sess = OpenSession(Dir);
    const int16_t table = OpenTable(c.Table, c.Key, 0);
    ASSERT_GT(table, 0);
    EXPECT_EQ(VdbTableGetRecordCount(table), static_cast<int32_t>(model.size()));
    EXPECT_EQ(Walk(table), Names(model));
    ASSERT_EQ(VdbTableSetIndex(table, W(c.Index), false), 0);
    EXPECT_EQ(Walk(table), Names(model, c.Less));
    EXPECT_EQ(Walk(table, true), Reversed(Names(model, c.Less)));
    // The check returns a relation of findings, each record of which carries a message; zero
    // records means the table and its indexes agree.
    const TVdbResult findings = VdbSessCheckTable(Sess, VdbTableGetRltnHdl(table));
    ASSERT_GT(findings, 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    if (VdbRltnRecordCount(findings) != 0) {
      const int16_t f = VdbTableCreate(findings, W(u"F"));
      std::vector<uint8_t> r(static_cast<std::size_t>(VdbTableGetRecordSize(f)));
      for (TVdbResult m = VdbTableFirst(f); m >= 0; m = VdbTableMoveBy(f, 1)) {
        VdbTableGetRecord(f, r.data(), static_cast<int32_t>(r.size()));
        // A finding record starts with a two-byte length, low byte first, followed by that many
        // UTF-16 units of text.
        std::u16string text(reinterpret_cast<const char16_t*>(r.data() + 2), r[0] | r[1] << 8);
        ADD_FAILURE() << vdb::VdbUtf16ToUtf8(text);
      }
      VdbTableDelete(f);
    }
    VdbRltnClose(findings);
    if (c.Table == std::u16string_view(u"TELEP3")) {
      // Record 2 is now the appended town, so its memo must be the note given at the append.
      ASSERT_EQ(VdbTableSetRecNo(table, 2), 2);
      int16_t type = 0;
      const int32_t length = VdbTableInitGetBlob(table, VdbTableGetFieldNo(table, W(u"MEGJ")), -1, &type);
      std::string text(static_cast<std::size_t>(std::max(length, 0)), '\0');
      EXPECT_EQ(VdbTablePerformGetBlob(table, text.data(), length), length);
      EXPECT_EQ(text, "Uj jegyzet") << "the appended record moved into the gap";
    }
    EXPECT_EQ(VdbTableDelete(table), 0);
  }
}

// The index-name area of the old headers: 8-bit names in slots of 13 bytes (level 1) or 45
// bytes, written when an index is made or dropped, the rest of the header left as it was.
TEST_F(OldLevelTest, IndexesMadeAndDroppedOnOldTablesKeepTheirHeaderForm) {
  struct TCase {
    const char16_t* Table;
    const char16_t* Key;
    const char* DataFile;
    // AreaOffset is where the area's two-byte count of names starts; each slot of SlotSize bytes
    // holds a length byte and the name.
    std::size_t AreaOffset, SlotSize;
    const char16_t* NewIndex;
    const char* NewIndexFile;
    const char16_t* OldIndex;  // dropped
    const char16_t* TooLong;
  };
  // The TooLong names exceed a slot: 13 characters against the 12 that a 13-byte slot leaves after
  // its length byte, and 45 against 44 in the 45-byte slots.
  const TCase cases[] = {
      {u"TELEP1", u"", "TELEP1.dat", 14, 13, u"KOD1", "KOD1.ind", u"NEV1", u"HOSSZU_NEV_13"},
      {u"TELEP2", u"titok;4711", "TELEP2.dat", 14, 45, u"NAP2", "NAP2.ind", u"KOD2", u"Egy_nagyon_hosszu_indexnev_ami_nem_fer_el_ide"},
      {u"TELEP4", u"Kulcs 4", "TELEP4.dat", 22, 45, u"NEV4", "TELEP4!NEV4.ind", u"IRSZ4", u"Egy_nagyon_hosszu_indexnev_ami_nem_fer_el_ide"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.DataFile);
    const TBytesVec before = ReadFile(Dir / c.DataFile);
    int16_t table = OpenTable(c.Table, c.Key);
    ASSERT_GT(table, 0);
    const int16_t rltn = VdbTableGetRltnHdl(table);
    // The new index's column follows from its name: NAP2 is on NAP, KOD1 on KOD, and the level-4
    // one on NEV.
    const std::u16string column = c.NewIndex == std::u16string_view(u"NAP2") ? u"NAP" : c.NewIndex == std::u16string_view(u"KOD1") ? u"KOD" : u"NEV";
    ASSERT_EQ(VdbRltnCreateIndex(rltn, W(c.NewIndex), W(column), false), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    EXPECT_LT(VdbRltnCreateIndex(rltn, W(c.TooLong), W(column), false), 0) << "a name longer than a slot";
    EXPECT_FALSE(std::filesystem::exists(Dir / (vdb::VdbUtf16ToUtf8(c.TooLong) + ".ind")));
    ASSERT_EQ(VdbRltnDeleteIndex(rltn, W(c.OldIndex)), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    EXPECT_EQ(VdbTableDelete(table), 0);
    // The data file is compared only after the session has ended and a new one has been opened.
    EXPECT_EQ(VdbSessDelete(Sess), 0);
    Sess = OpenSession(Dir);

    // The page manager keeps files in whole tiles: the bytes beyond the records are zero.
    TBytesVec after = ReadFile(Dir / c.DataFile);
    ASSERT_GE(after.size(), before.size());
    EXPECT_TRUE(std::all_of(after.begin() + static_cast<std::ptrdiff_t>(before.size()), after.end(),
                            [](std::uint8_t b) { return b == 0; }));
    after.resize(before.size());
    const std::uint8_t* area = after.data() + c.AreaOffset;
    std::vector<std::string> stored;
    // Reads the count first, then Get16(area) slots of SlotSize bytes, each a length byte followed
    // by the name bytes.
    for (std::uint16_t i = 0; i < Get16(area); ++i) {
      const std::uint8_t* slot = area + 2 + c.SlotSize * i;
      stored.emplace_back(reinterpret_cast<const char*>(slot + 1), slot[0]);
    }
    EXPECT_TRUE(std::find(stored.begin(), stored.end(), vdb::VdbUtf16ToUtf8(c.NewIndex)) != stored.end());
    EXPECT_TRUE(std::find(stored.begin(), stored.end(), vdb::VdbUtf16ToUtf8(c.OldIndex)) == stored.end());
    // Everything outside the index-name area is as it was.
    const std::size_t areaEnd = c.AreaOffset + (c.SlotSize == 13 ? 67 : c.AreaOffset == 22 ? 2252 : 677);
    EXPECT_TRUE(std::equal(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(c.AreaOffset), before.begin()));
    EXPECT_TRUE(std::equal(after.begin() + static_cast<std::ptrdiff_t>(areaEnd), after.end(),
                           before.begin() + static_cast<std::ptrdiff_t>(areaEnd)));
    // The new index file has the classic form of its level: no magic below level 4.
    const TBytesVec index = ReadFile(Dir / c.NewIndexFile);
    ASSERT_GE(index.size(), 8u);
    // AreaOffset 22 marks the level-4 case, the only one whose new index file must begin with the
    // magic value.
    EXPECT_EQ(Get32(index.data()) == 0x00E537AFu, c.AreaOffset == 22);
    EXPECT_FALSE(std::filesystem::exists(Dir / (vdb::VdbUtf16ToUtf8(c.OldIndex) + ".ind")));

    table = OpenTable(c.Table, c.Key, 0);
    ASSERT_GT(table, 0);
    ASSERT_EQ(VdbTableSetIndex(table, W(c.NewIndex), false), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    // The dropped index is gone from the header too, so it can no longer be set.
    EXPECT_EQ(VdbTableSetIndex(table, W(c.OldIndex), false), VDB_ERR_NO_INDEX);
    EXPECT_EQ(VdbTableDelete(table), 0);
  }
}

// Computations of levels up to 4 are VidoraPL texts: such tables open and read, and a write
// that would have to evaluate the text is refused with 187, the table unchanged.
TEST_F(OldLevelTest, ScriptComputationsOpenAndReadButRefuseWrites) {
  // Runs once for level 2 and once for level 4, each time on a freshly written SZAMOLT.dat.
  for (int level : {2, 4}) {
    SCOPED_TRACE(level);
    TOldTable t;
    t.Level = level;
    // DUPLA carries the computation text KOD*2. Its stored values are written already doubled, and
    // the read below returns them.
    t.Columns = {{"NEV", ctString, 16}, {"KOD", ctSmallInt, 2}, {"DUPLA", ctSmallInt, 2, 0, 1, "KOD*2"}};
    for (const auto& town : kTowns1) {
      t.Records.push_back(Cat({Str(town.Name, 15), I16(static_cast<std::int16_t>(town.Number)),
                               I16(static_cast<std::int16_t>(town.Number * 2))}));
    }
    WriteFile(Dir / "SZAMOLT.dat", OldDataFile(t));
    const int16_t table = OpenTable(u"SZAMOLT", u"");
    ASSERT_GT(table, 0);
    EXPECT_EQ(Walk(table), Names(kTowns1));
    ASSERT_EQ(VdbTableSetRecNo(table, 2), 2);
    const TVdbFieldSpec dupla = Spec(table, u"DUPLA");
    int16_t value = 0;
    std::memcpy(&value, Record(table).data() + dupla.InternalPosition, 2);
    // Record 2 is Abaliget, with KOD 7678, so DUPLA holds 15356, within the smallint range.
    EXPECT_EQ(value, 7678 * 2);

    ASSERT_EQ(VdbTableEdit(table), 0);
    // Confirming the edit would have to evaluate the text, so it fails and the session's last
    // error is 187, reported as -187. The cancel that follows ends the edit.
    EXPECT_LT(VdbTableEditConfirm(table), 0);
    EXPECT_EQ(LastError(Sess).Code, -187) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    VdbTableEditCancel(table);
    // If the append itself is refused, the result counts as -1 and no confirm is tried; either way
    // the last error must be -187.
    const TVdbResult appended = VdbTableAppend(table) < 0 ? -1 : VdbTableAppendConfirm(table);
    EXPECT_LT(appended, 0);
    EXPECT_EQ(LastError(Sess).Code, -187);
    VdbTableAppendCancel(table);
    EXPECT_EQ(VdbTableGetRecordCount(table), static_cast<int32_t>(kTowns1.size()));
    const int16_t rltn = VdbTableGetRltnHdl(table);
    EXPECT_EQ(VdbTableDelete(table), 0);
    // The relation is closed explicitly and the file removed, so the next level writes a fresh
    // table under the same name.
    EXPECT_EQ(VdbRltnClose(rltn), 0);
    std::filesystem::remove(Dir / "SZAMOLT.dat");
  }
}

// Tables of levels 1 to 4 made through the call interface get the old header byte for byte
// as the layout gives it (the level-4 check string aside, which is random), take records
// (level 2 under the classic cipher of its key's number), and open again with their indexes.
TEST_F(OldLevelTest, CreatedOldTablesHaveTheOldHeaderAndTakeRecords) {
  struct TCase {
    int Level;
    const char16_t* Name;
    int16_t Encryption;
    const char16_t* Key;
    std::string StoredPassword;
  };
  // The stored password is empty for level 1 and is the upper-cased password part for the classic
  // and protection methods.
  const TCase cases[] = {
      {1, u"UJ1", VDB_ENC_NONE, u"", ""},
      {2, u"UJ2", VDB_ENC_CLASSIC, u"titok;4711", "TITOK"},
      {3, u"UJ3", VDB_ENC_PROTECTION, u"Jelszo", "JELSZO"},
      {4, u"UJ4", VDB_ENC_FAST, u"Kulcs 4", "_en:td_"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Level);
    const TVdbFieldSpec fields[] = {FieldSpec(1, u"NEV", VDB_TYPE_STRING, 15), FieldSpec(2, u"KOD", VDB_TYPE_SMALLINT),
                                    FieldSpec(3, u"NAP", VDB_TYPE_DATE)};
    TVdbTableInfo info{};
    const std::u16string name(c.Name);
    // FileName is copied without a terminator; info was zero-initialized, so the rest of the array
    // is zero.
    std::copy(name.begin(), name.end(), info.FileName);
    info.Level = static_cast<int16_t>(c.Level);
    info.EncryptionMethod = c.Encryption;
    info.Capacity = 5000;
    ASSERT_EQ(VdbSessCreateTable(Sess, &info, W(c.Key), 3, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0)
        << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    const std::string file = vdb::VdbUtf16ToUtf8(name) + ".dat";
    TOldTable expected;
    expected.Level = c.Level;
    // The created table has no collation code, so the expected header is built with an empty one.
    expected.CollationCode = "";
    expected.Columns = {{"NEV", ctString, 16}, {"KOD", ctSmallInt, 2}, {"NAP", ctDate, 4}};
    expected.StoredPassword = c.StoredPassword;
    const TBytesVec want = OldDataFile(expected);
    TBytesVec got = ReadFile(Dir / file);
    // Only the header part is compared; anything the file holds beyond it is cut off.
    ASSERT_GE(got.size(), want.size());
    got.resize(want.size());
    if (c.Level == 4) {
      // The check string: 40 random characters but for the record size at 7 and the column
      // count at 31, enciphered with the table's key.
      const std::size_t at = want.size() - 4 * 2 - 80;  // four empty lists follow it
      // The check string is 80 bytes, 40 two-byte characters, and ends eight bytes before the end
      // of the header.
      TBytesVec check(got.begin() + static_cast<std::ptrdiff_t>(at), got.begin() + static_cast<std::ptrdiff_t>(at + 80));
      vdb::TVdbFastEncryption(vdb::VdbTextHash(c.Key)).DecryptBlock(check.data(), check.size());
      // Character 7 lies at byte 14 and holds the record size, 22 = 16 + 2 + 4; character 31 lies
      // at byte 62 and holds the column count, 3.
      EXPECT_EQ(Get16(check.data() + 14), 22);
      EXPECT_EQ(Get16(check.data() + 62), 3);
      for (std::size_t k = 0; k < 40; ++k) {
        if (k != 7 && k != 31) EXPECT_TRUE(check[2 * k] >= 'a' && check[2 * k] <= 'z' && check[2 * k + 1] == 0) << k;
      }
      // Once checked, the random part is overwritten with the expected bytes so that the whole
      // header can be compared at once.
      std::copy(want.begin() + static_cast<std::ptrdiff_t>(at), want.begin() + static_cast<std::ptrdiff_t>(at + 80),
                got.begin() + static_cast<std::ptrdiff_t>(at));
    }
    EXPECT_TRUE(got == want) << "the header of level " << c.Level;

    int16_t table = OpenTable(c.Name, c.Key);
    ASSERT_GT(table, 0);
    EXPECT_EQ(VdbTableGetRltnVersion(table), c.Level);
    const TVdbFieldSpec nev = Spec(table, u"NEV"), kod = Spec(table, u"KOD");
    for (const auto& town : kTowns2) {
      ASSERT_EQ(VdbTableAppend(table), 0);
      std::vector<uint8_t> record = Record(table);
      SetAnsiField(record, nev, town.Name);
      // KOD is written as a two-byte copy of the smallint, in native byte order.
      const auto code = static_cast<int16_t>(town.Number);
      std::memcpy(record.data() + kod.InternalPosition, &code, 2);
      ASSERT_EQ(VdbTableSetRecord(table, record.data(), static_cast<int32_t>(record.size())), 0);
      ASSERT_EQ(VdbTableAppendConfirm(table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    }
    // Index files of levels 1-3 are named after the index alone: one name per directory.
    const std::u16string index = u"KODIX" + std::u16string(1, static_cast<char16_t>(u'0' + c.Level));
    ASSERT_EQ(VdbRltnCreateIndex(VdbTableGetRltnHdl(table), W(index), W(u"KOD"), false), 0)
        << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    EXPECT_EQ(VdbTableDelete(table), 0);
    EXPECT_EQ(VdbSessDelete(Sess), 0);
    Sess = OpenSession(Dir);

    // The records lie behind the header, enciphered only where the method enciphers.
    const TBytesVec bytes = ReadFile(Dir / file);
    // The record count sits at byte 6 of the header for levels 1 and 2, and at byte 10 from level
    // 3 on.
    EXPECT_EQ(Get32(bytes.data() + (c.Level <= 2 ? 6 : 10)), kTowns2.size()) << "the stored record count";
    // The last record starts at the end of the header plus 22 bytes for each of the six before it,
    // 22 being the record size.
    TBytesVec last(bytes.begin() + static_cast<std::ptrdiff_t>(want.size() + 22 * (kTowns2.size() - 1)),
                   bytes.begin() + static_cast<std::ptrdiff_t>(want.size() + 22 * kTowns2.size()));
    // Classic records are deciphered with the key's number and fast ones with the hash of the
    // whole key; under protection the records are read as they lie.
    if (c.Encryption == VDB_ENC_CLASSIC) vdb::TVdbFastEncryption(4711).DecryptBlock(last.data(), last.size());
    if (c.Encryption == VDB_ENC_FAST) vdb::TVdbFastEncryption(vdb::VdbTextHash(c.Key)).DecryptBlock(last.data(), last.size());
    // The first byte of the deciphered record is NEV's length byte; the name must be Mako, the
    // last town.
    EXPECT_EQ(std::string(last.begin() + 1, last.begin() + 1 + last[0]), kTowns2.back().Name);

    const int16_t wrongKey = VdbSessOpenTable(Sess, W(c.Name), W(u"rossz"), 0, false, false);
    // A wrong key yields a relation handle only for the table without encryption, and that
    // relation is closed again.
    EXPECT_EQ(wrongKey > 0, c.Encryption == VDB_ENC_NONE) << "only a table without a password ignores the key";
    if (wrongKey > 0) EXPECT_EQ(VdbRltnClose(wrongKey), 0);
    table = OpenTable(c.Name, c.Key, 0);
    ASSERT_GT(table, 0);
    EXPECT_EQ(Walk(table), Names(kTowns2));
    ASSERT_EQ(VdbTableSetIndex(table, W(u"KODIX" + std::u16string(1, static_cast<char16_t>(u'0' + c.Level))), false), 0)
        << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    // The ties in KOD, Szeged and Mako at 62, must come out in record order.
    EXPECT_EQ(Walk(table), Names(kTowns2, ByNumber));
    EXPECT_EQ(VdbTableDelete(table), 0);
  }
}

// Many appends, edits and deletes on small classic pages: the 16-bit tree of level 2 and the
// 32-bit tree of level 4 split, merge and give pages back, and their order always matches the
// records. A fixed number of steps from VIDORA_SEED.
TEST_F(OldLevelTest, RandomWritesKeepClassicTreesInOrder) {
  const std::uint32_t seed = vidora_test::Seed("RandomWritesKeepClassicTreesInOrder");
  // The seed is traced so that a failure can be replayed with the same sequence of steps.
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  struct TCase {
    const char16_t* Table;
    const char16_t* Key;
    const std::vector<TTown>* Towns;
    const char16_t* Index;
    const char16_t* NumberColumn;
  };
  const TCase cases[] = {{u"TELEP2", u"titok;4711", &kTowns2, u"KOD2", u"KOD"},
                         {u"TELEP4", u"Kulcs 4", &kTowns4, u"IRSZ4", u"IRSZ"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(vdb::VdbUtf16ToUtf8(c.Table));
    std::vector<TTown> model = *c.Towns;
    const int16_t table = OpenTable(c.Table, c.Key);
    ASSERT_GT(table, 0);
    const TVdbFieldSpec nev = Spec(table, u"NEV"), number = Spec(table, c.NumberColumn);
    // Bytes copied from Number: four for IRSZ, two for the smallint KOD.
    const int width = number.InternalSize >= 4 ? 4 : 2;
    auto fill = [&](std::vector<uint8_t>& record, const TTown& town) {
      SetAnsiField(record, nev, town.Name);
      std::memcpy(record.data() + number.InternalPosition, &town.Number, static_cast<std::size_t>(width));
    };
    auto randomTown = [&] {
      // Numbers from 0 to 299 fit both key columns and repeat often, so equal keys are common; the
      // random suffix varies the names.
      const auto n = static_cast<std::int32_t>(rng() % 300);
      return TTown{"T" + std::to_string(n) + "_" + std::to_string(rng() % 1000), n};
    };
    for (int step = 0; step < 400; ++step) {
      // Six in ten steps append, two edit and two delete. Appends are forced while fewer than 3
      // records remain, so edits and deletes always have a target.
      const unsigned action = rng() % 10;
      if (action < 6 || model.size() < 3) {
        const TTown town = randomTown();
        ASSERT_EQ(VdbTableAppend(table), 0);
        std::vector<uint8_t> record = Record(table);
        fill(record, town);
        ASSERT_EQ(VdbTableSetRecord(table, record.data(), static_cast<int32_t>(record.size())), 0);
        ASSERT_EQ(VdbTableAppendConfirm(table), 0) << step << ": " << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
        model.push_back(town);
      } else if (action < 8) {
        // A random record number from 1 to the record count; no index is current, so SetRecNo goes
        // by record number.
        const auto recNo = static_cast<int32_t>(rng() % model.size() + 1);
        ASSERT_EQ(VdbTableSetRecNo(table, recNo), recNo);
        ASSERT_EQ(VdbTableEdit(table), 0);
        std::vector<uint8_t> record = Record(table);
        const TTown town = randomTown();
        fill(record, town);
        ASSERT_EQ(VdbTableSetRecord(table, record.data(), static_cast<int32_t>(record.size())), 0);
        ASSERT_EQ(VdbTableEditConfirm(table), 0) << step << ": " << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
        model[static_cast<std::size_t>(recNo - 1)] = town;
      } else {
        const auto recNo = static_cast<int32_t>(rng() % model.size() + 1);
        ASSERT_EQ(VdbTableSetRecNo(table, recNo), recNo);
        ASSERT_EQ(VdbTableDeleteRecord(table), 0) << step << ": " << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
        // The model follows the table's gap rule: the last record takes the deleted record's
        // number.
        model[static_cast<std::size_t>(recNo - 1)] = model.back();
        model.pop_back();
      }
    }
    // A long run of deletes empties most leaves.
    while (model.size() > 2) {
      const auto recNo = static_cast<int32_t>(rng() % model.size() + 1);
      ASSERT_EQ(VdbTableSetRecNo(table, recNo), recNo);
      ASSERT_EQ(VdbTableDeleteRecord(table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
      model[static_cast<std::size_t>(recNo - 1)] = model.back();
      model.pop_back();
      // Every 50 records the index order is checked, then the index is cleared again so that
      // SetRecNo keeps going by record number.
      if (model.size() % 50 == 0) {
        ASSERT_EQ(VdbTableSetIndex(table, W(c.Index), false), 0);
        ASSERT_EQ(Walk(table), Names(model, ByNumber)) << model.size();
        ASSERT_EQ(VdbTableSetIndex(table, W(u""), false), 0);
      }
    }
    ASSERT_EQ(VdbTableSetIndex(table, W(c.Index), false), 0);
    EXPECT_EQ(Walk(table), Names(model, ByNumber));
    // With the run over, the check must find nothing.
    const TVdbResult findings = VdbSessCheckTable(Sess, VdbTableGetRltnHdl(table));
    ASSERT_GT(findings, 0);
    EXPECT_EQ(VdbRltnRecordCount(findings), 0);
    VdbRltnClose(findings);
    EXPECT_EQ(VdbTableDelete(table), 0);
  }
}

// Memo chains of the old levels end where the text's terminating zero is: rewriting a note
// frees its chain by that rule, so rewrites of the same length reuse the same blocks.
TEST_F(OldLevelTest, RewrittenOldMemosReuseTheirBlocks) {
  const int16_t table = OpenTable(u"TELEP3", u"");
  ASSERT_GT(table, 0);
  const int16_t megj = VdbTableGetFieldNo(table, W(u"MEGJ"));
  // Block 0 holds the highest block in use at offset 4.
  auto lastBlock = [&] { return Get32(ReadFile(Dir / "TELEP3.mmo").data() + 4); };
  std::uint32_t afterFirst = 0;
  // A note of fixed length, longer than two 64-byte blocks, so each rewrite needs a chain.
  const std::string note(150, 'x');
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(VdbTableSetRecNo(table, 2), 2);
    ASSERT_EQ(VdbTableEdit(table), 0);
    std::string text = note;
    // Only the first character changes from round to round, so every rewrite has the same length
    // and needs the same number of blocks.
    text[0] = static_cast<char>('a' + round);
    ASSERT_EQ(VdbTableSetBlob(table, megj, text.data(), static_cast<int32_t>(text.size())), 0);
    ASSERT_EQ(VdbTableEditConfirm(table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
    // The new chain is written before the old one is freed: from the second rewrite on
    // the two chains take turns in the same blocks.
    if (round == 1) afterFirst = lastBlock();
  }
  EXPECT_GT(afterFirst, 0u);
  // Rounds 2 to 4 must not raise the highest block in use above what round 1 left.
  EXPECT_EQ(lastBlock(), afterFirst) << "the freed blocks are used again";
  int16_t type = 0;
  const int32_t length = VdbTableInitGetBlob(table, megj, -1, &type);
  ASSERT_EQ(length, 150);
  std::string text(150, '\0');
  EXPECT_EQ(VdbTablePerformGetBlob(table, text.data(), length), length);
  // Round 4 wrote 'e', the last text.
  EXPECT_EQ(text[0], 'e');
  const TVdbResult findings = VdbSessCheckTable(Sess, VdbTableGetRltnHdl(table));
  ASSERT_GT(findings, 0);
  EXPECT_EQ(VdbRltnRecordCount(findings), 0);
  VdbRltnClose(findings);
}

// A sort order without an index makes a temporary index, named the old way below level 4.
TEST_F(OldLevelTest, TemporaryIndexesOfOldTables) {
  const int16_t table = OpenTable(u"TELEP1", u"");
  ASSERT_GT(table, 0);
  // TELEP1 has no index on KOD, so the sort order needs a temporary index.
  ASSERT_EQ(VdbTableSetSortOrder(table, W(u"KOD")), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(Walk(table), Names(kTowns1, ByNumber));
  std::vector<VdbChar> names(256, 0);
  // The index names come back in one buffer of 256 characters; the temporary index must be among
  // them as TELEP1.$01.
  ASSERT_GT(VdbRltnGetIndexNames(VdbTableGetRltnHdl(table), names.data(), 256), 0);
  EXPECT_NE(FromBuffer(names).find(u"TELEP1.$01"), std::u16string::npos) << vdb::VdbUtf16ToUtf8(FromBuffer(names));
}

// The system indexes of levels 1-3 are named after the table and found by that name: a long
// table name with a record id still fits the 12-character name slots of level 1.
TEST_F(OldLevelTest, LongTableNamesOfLevelOneKeepTheirRecordIdIndex) {
  const TVdbFieldSpec fields[] = {FieldSpec(1, u"ID", VDB_TYPE_RECORDID), FieldSpec(2, u"NEV", VDB_TYPE_STRING, 15)};
  TVdbTableInfo info{};
  const std::u16string name = u"TELEPULESEK";
  std::copy(name.begin(), name.end(), info.FileName);
  info.Level = 1;
  info.EncryptionMethod = VDB_ENC_NONE;
  ASSERT_EQ(VdbSessCreateTable(Sess, &info, W(u""), 2, fields, 0, nullptr, 0, nullptr, 0, nullptr), 0)
      << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  // Creating a level-1 table with a record-id column also makes its record-id index file, named
  // after the table.
  EXPECT_TRUE(std::filesystem::exists(Dir / "TELEPULESEK.inr"));
  int16_t table = OpenTable(u"TELEPULESEK", u"");
  ASSERT_GT(table, 0);
  const TVdbFieldSpec nev = Spec(table, u"NEV");
  // Only NEV is set; the record ids are given by the table, 1 to 5 in append order.
  for (const auto& town : kTowns1) {
    ASSERT_EQ(VdbTableAppend(table), 0);
    std::vector<uint8_t> record = Record(table);
    SetAnsiField(record, nev, town.Name);
    ASSERT_EQ(VdbTableSetRecord(table, record.data(), static_cast<int32_t>(record.size())), 0);
    ASSERT_EQ(VdbTableAppendConfirm(table), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  }
  ASSERT_EQ(VdbRltnCreateIndex(VdbTableGetRltnHdl(table), W(u"NEVL"), W(u"NEV"), false), 0)
      << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(VdbTableDelete(table), 0);
  EXPECT_EQ(VdbSessDelete(Sess), 0);
  Sess = OpenSession(Dir);
  table = OpenTable(u"TELEPULESEK", u"", 0);
  ASSERT_GT(table, 0);
  // With true, the walk over the record-id index comes back in reverse of the append order.
  ASSERT_EQ(VdbTableSetIndex(table, W(u"TELEPULESEK.inr"), true), 0) << vdb::VdbUtf16ToUtf8(LastError(Sess).Msg);
  EXPECT_EQ(Walk(table), Reversed(Names(kTowns1)));
  ASSERT_EQ(VdbTableSetIndex(table, W(u"NEVL"), false), 0);
  EXPECT_EQ(Walk(table), Names(kTowns1, ByName));
  // In NEVL order the last name is Pecs, which is record 1.
  ASSERT_EQ(VdbTableLast(table), 1);
  EXPECT_EQ(VdbTableGetAutoNo(table), 1) << "Pecs, the last by name, was appended first";
}

}  // namespace
}  // namespace vdbapi_test
