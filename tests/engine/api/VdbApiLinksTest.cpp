// Link and relation columns through the call interface: creating tables with them (and the
// refusals), the relation tables beside the table for each level, resolving a link by text,
// the descriptions of linked records, relation entries added and removed (pending while a
// record is edited), reopening, closing and deleting with the relation tables.
#include <filesystem>
#include <string>
#include <vector>

#include "VdbApiTestSupport.h"

namespace {

using namespace vdbapi_test;
namespace fs = std::filesystem;

// Converts engine UTF-16 text to UTF-8, so that failure messages print it and results can be
// compared with narrow literals.
std::string U8(const std::u16string& s) { return vdb::VdbUtf16ToUtf8(s); }

// Builds a spec as FieldSpec does, then copies the characters of `table` into SelectOrLink. For
// link and relation columns that is the target table; for a record id column it is its id
// expression. Nothing checks the length, so the name must fit the array.
TVdbFieldSpec Linked(int16_t no, const char16_t* name, int16_t type, const char16_t* table) {
  TVdbFieldSpec f = FieldSpec(no, name, type);
  const std::u16string t(table);
  std::copy(t.begin(), t.end(), f.SelectOrLink);
  return f;
}

// `info{}` zero-fills FileName, so the copied name ends at the first zero after it as long as it
// is shorter than the array.
TVdbTableInfo TableInfo(const char16_t* name, int16_t level) {
  TVdbTableInfo info{};
  const std::u16string n(name);
  std::copy(n.begin(), n.end(), info.FileName);
  info.Level = level;
  return info;
}

// Each test gets a fresh empty database directory and a session on it. The int16_t members are
// engine handles or field numbers and stay 0 until a helper sets them.
class LinkColumnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = EmptyDatabaseDir("links");
    Sess = OpenSession(Dir);
  }
  // Tests that reopen the session assign the new handle to Sess, so this deletes the last one.
  void TearDown() override { EXPECT_EQ(VdbSessDelete(Sess), 0); }

  // Passes only the table info and the fields, with every other list empty (count 0, nullptr). The
  // result is the engine's, 0 when the table was made.
  int16_t Create(const char16_t* name, int16_t level, const std::vector<TVdbFieldSpec>& fields) {
    const TVdbTableInfo info = TableInfo(name, level);
    return VdbSessCreateTable(Sess, &info, W(u""), static_cast<int32_t>(fields.size()), fields.data(), 0, nullptr, 0,
                              nullptr, 0, nullptr);
  }

  // Towns, described by their names (the id expression), and people who live in one town
  // (a link) and have been to several (a relation).
  void CreateTownsAndPeople(int16_t level) {
    // Varos is made first because Ember's link and relation columns name it. Its record id column
    // carries "NEV" as its id expression, so a Varos record is described by its name.
    ASSERT_EQ(Create(u"Varos", level,
                     {Linked(1, u"ID", VDB_TYPE_RECORDID, u"NEV"), FieldSpec(2, u"NEV", VDB_TYPE_STRING, 30)}),
              0)
        << U8(LastError(Sess).Msg);
    // LAKHELY must stay column 3, because AddNamed writes a link into column 3.
    ASSERT_EQ(Create(u"Ember", level,
                     {FieldSpec(1, u"ID", VDB_TYPE_RECORDID), FieldSpec(2, u"NEV", VDB_TYPE_STRING, 30),
                      Linked(3, u"LAKHELY", VDB_TYPE_LINK, u"Varos"), Linked(4, u"JART", VDB_TYPE_RELATION, u"Varos")}),
              0)
        << U8(LastError(Sess).Msg);
    Towns = VdbSessOpenTable(Sess, W(u"Varos"), W(u""), VDB_RIGHTS_WRITE, true, false);
    ASSERT_GT(Towns, 0) << U8(LastError(Sess).Msg);
    TownCursor = VdbTableCreate(Towns, W(u"Varos"));
    ASSERT_GT(TownCursor, 0);
    // Appended in this order, the names get record ids 1 to 4 (Pecs 1, Pecsvarad 2, Szeged 3,
    // Szentes 4), which the later cases rely on. Pecs is the start of Pecsvarad and two names
    // start with "Sze", so the prefix lookups have ambiguous input to resolve.
    for (const char* town : {"Pecs", "Pecsvarad", "Szeged", "Szentes"}) {
      ASSERT_EQ(AddNamed(TownCursor, town, 0), 0) << U8(LastError(Sess).Msg);
    }
  }

  // Opens the people with their relation tables.
  void OpenPeople() {
    People = VdbSessOpenTable(Sess, W(u"Ember"), W(u""), VDB_RIGHTS_WRITE, true, false);
    ASSERT_GT(People, 0) << U8(LastError(Sess).Msg);
    PeopleCursor = VdbTableCreate(People, W(u"Ember"));
    ASSERT_GT(PeopleCursor, 0);
    // Column numbers are looked up by name rather than assumed. A result of 0 or below would mean
    // the column was not found, so both are asserted positive.
    Lakhely = VdbTableGetFieldNo(PeopleCursor, W(u"LAKHELY"));
    Jart = VdbTableGetFieldNo(PeopleCursor, W(u"JART"));
    ASSERT_GT(Lakhely, 0);
    ASSERT_GT(Jart, 0);
  }

  void ClosePeople() {
    EXPECT_EQ(VdbTableDelete(PeopleCursor), 0);
    EXPECT_EQ(VdbRltnClose(People), 0) << U8(LastError(Sess).Msg);
  }

  // Appends a record with NEV = `name` (and the link column 3 = `link` when the table has one);
  // the result of the confirm.
  int16_t AddNamed(int16_t cursor, const std::string& name, int32_t link) {
    // Returns -1 when the append cannot start, without touching the record. Otherwise it reads the
    // blank record into a buffer sized by VdbTableGetRecordSize, writes NEV (column 2 in both
    // tables) and the optional link, puts the buffer back and confirms.
    if (VdbTableAppend(cursor) != 0) return -1;
    std::vector<uint8_t> record(static_cast<std::size_t>(VdbTableGetRecordSize(cursor)));
    EXPECT_EQ(VdbTableGetRecord(cursor, record.data(), static_cast<int32_t>(record.size())), 0);
    TVdbFieldSpec nev{};
    EXPECT_EQ(VdbTableGetFieldSpec(cursor, 2, &nev), 0);
    SetAnsiField(record, nev, name);
    // A link of 0 means "no link". Varos has no column 3, so its callers pass 0.
    if (link != 0) SetLink(cursor, record, 3, link);
    EXPECT_EQ(VdbTableSetRecord(cursor, record.data(), static_cast<int32_t>(record.size())), 0);
    return VdbTableAppendConfirm(cursor);
  }

  // The id is copied as four raw bytes at the column's InternalPosition in the record buffer. A
  // failed ASSERT here returns only from SetLink, not from the test.
  static void SetLink(int16_t cursor, std::vector<uint8_t>& record, int16_t fieldNo, int32_t id) {
    TVdbFieldSpec spec{};
    ASSERT_EQ(VdbTableGetFieldSpec(cursor, fieldNo, &spec), 0);
    std::memcpy(record.data() + spec.InternalPosition, &id, 4);
  }

  // The text VdbTableGetLinkInfo1 gives, or "<result>" for a failure.
  std::string Info(int16_t cursor, int16_t fieldNo, int32_t recordNo) {
    // 300 zeroed characters, and the same length is passed in. A negative result is an error code.
    // Otherwise it is the length of the text, which must match what FromBuffer reads back; for
    // "Pecs; Szeged" that is 12.
    std::vector<VdbChar> buffer(300, 0);
    const int16_t r = VdbTableGetLinkInfo1(cursor, fieldNo, recordNo, buffer.data(), 300);
    if (r < 0) return "<" + std::to_string(r) + ">";
    EXPECT_EQ(static_cast<std::size_t>(r), FromBuffer(buffer).size());
    return U8(FromBuffer(buffer));
  }

  int32_t TownId(const char16_t* name) {
    int32_t kind = -1;
    const int32_t id = VdbTableFindLinkedRecordId(PeopleCursor, Lakhely, W(name), &kind);
    EXPECT_EQ(kind, 3) << U8(name);
    return id;
  }

  fs::path Dir;
  int16_t Sess = 0;
  int16_t Towns = 0, TownCursor = 0, People = 0, PeopleCursor = 0;
  int16_t Lakhely = 0, Jart = 0;
};

// Cel at level 6, with a record id column, is the table every generated link and relation column
// points to.
TEST_F(LinkColumnsTest, DefinitionsThatCannotHoldLinksAreRefusedWithTheirEngineError) {
  ASSERT_EQ(Create(u"Cel", 6, {FieldSpec(1, u"ID", VDB_TYPE_RECORDID), FieldSpec(2, u"N", VDB_TYPE_INTEGER)}), 0);
  // `links` makes `count` columns L0, L1, … of `type`, all pointing to Cel. When `first` is
  // non-zero they are numbered after a leading record id column. For example,
  // links(VDB_TYPE_RELATION, 10, 1) gives ID plus L0..L9, numbered 1 to 11.
  auto links = [](int16_t type, int count, int16_t first) {
    std::vector<TVdbFieldSpec> fields;
    if (first != 0) fields.push_back(FieldSpec(1, u"ID", VDB_TYPE_RECORDID));
    for (int i = 0; i < count; ++i) {
      const std::u16string name = u"L" + vdb::VdbUtf8ToUtf16(std::to_string(i));
      fields.push_back(Linked(static_cast<int16_t>(fields.size() + 1), name.c_str(), type, u"Cel"));
    }
    return fields;
  };
  struct TCase {
    const char* What;
    std::vector<TVdbFieldSpec> Fields;
    int32_t EngineError;  // 0: created
  };
  // The limits checked are: nine link columns are made but ten refused; ten relation columns are
  // made but eleven refused; and a relation column needs a record id column in its table.
  std::vector<TCase> cases = {
      {"a link column without linked table", {FieldSpec(1, u"L", VDB_TYPE_LINK)}, -65},
      {"a relation column without linked table",
       {FieldSpec(1, u"ID", VDB_TYPE_RECORDID), FieldSpec(2, u"R", VDB_TYPE_RELATION)},
       -65},
      {"nine indexed link columns", links(VDB_TYPE_LINK, 9, 0), 0},
      {"ten indexed link columns", links(VDB_TYPE_LINK, 10, 0), -73},
      {"a relation column without record id column", links(VDB_TYPE_RELATION, 1, 0), -64},
      {"ten relation columns", links(VDB_TYPE_RELATION, 10, 1), 0},
      {"eleven relation columns", links(VDB_TYPE_RELATION, 11, 1), -73},
  };
  // Each case gets its own table T1, T2, …, so T6 is the "ten relation columns" case that the loop
  // at the end checks.
  int n = 0;
  for (const TCase& c : cases) {
    const std::u16string name = u"T" + vdb::VdbUtf8ToUtf16(std::to_string(++n));
    const TVdbTableInfo info = TableInfo(name.c_str(), 6);
    const int16_t r = VdbSessCreateTable(Sess, &info, W(u""), static_cast<int32_t>(c.Fields.size()), c.Fields.data(), 0,
                                         nullptr, 0, nullptr, 0, nullptr);
    if (c.EngineError == 0) {
      EXPECT_EQ(r, 0) << c.What << ": " << U8(LastError(Sess).Msg);
      EXPECT_EQ(VdbSessExistsTable(Sess, W(name)), 1) << c.What;
      continue;
    }
    // A refusal surfaces as VDB_ERR_CREATE_TABLE from the call, while the engine's own code is
    // read from LastError.
    EXPECT_EQ(r, VDB_ERR_CREATE_TABLE) << c.What;
    EXPECT_EQ(LastError(Sess).Code, c.EngineError) << c.What << ": " << U8(LastError(Sess).Msg);
    EXPECT_EQ(VdbSessExistsTable(Sess, W(name)), 0) << c.What << ": nothing is left of a refused table";
    // rfind(prefix, 0) tests whether a name starts with the prefix. No file named "T<n>!…", such
    // as a relation table or an index, may remain after a refusal.
    for (const auto& entry : fs::directory_iterator(Dir)) {
      EXPECT_EQ(entry.path().filename().string().rfind(vdb::VdbUtf16ToUtf8(name) + "!", 0), std::string::npos)
          << c.What << ": " << entry.path();
    }
  }
  // The ten relation tables of the table that may have them were made beside it.
  for (int i = 0; i < 10; ++i) {
    // At level 6 a relation table is named table!rel_column.vdbt, e.g. T6!rel_L0.vdbt for column
    // L0.
    EXPECT_TRUE(fs::exists(Dir / ("T6!rel_L" + std::to_string(i) + ".vdbt"))) << i;
  }
}

class LinkLevelsTest : public LinkColumnsTest, public ::testing::WithParamInterface<int16_t> {};

TEST_P(LinkLevelsTest, RelationTablesAndLinkIndexesAreNamedByTheLevel) {
  const int16_t level = GetParam();
  CreateTownsAndPeople(level);
  OpenPeople();
  struct TFile {
    int16_t Level;
    const char* Name;
  };
  // Only the entries of the level under test are checked. At level 6 the relation table is named
  // after both Ember and JART; at levels 3 to 5 it is named after the column alone, as JART.rel.
  const std::vector<TFile> files = {
      {6, "Ember!rel_JART.vdbt"}, {6, "Ember!sys_In1.vdbi"}, {6, "Ember!rel_JART!sys_In1.vdbi"},
      {6, "Ember!rel_JART!sys_In2.vdbi"}, {6, "Varos!sys_Id.vdbi"},
      {5, "JART.rel"}, {5, "Ember!sys_In1.ind"}, {5, "JART!sys_In1.ind"}, {5, "JART!sys_In2.ind"},
      {4, "JART.rel"}, {4, "Ember!sys_In1.ind"}, {4, "JART!sys_In1.ind"}, {4, "JART!sys_In2.ind"},
      // Below level 4 the engine's own indexes are named after their table's full name.
      {3, "JART.rel"}, {3, "Ember.in1"}, {3, "JART.rel.in1"}, {3, "JART.rel.in2"},
      // The lock and record-move files of an open relation table.
      {6, "Ember!rel_JART.vdbl"}, {6, "Ember!rel_JART.vdbv"}, {5, "JART.rnt"}, {5, "JART.rmv"},
      {4, "JART.rnt"}, {4, "JART.rmv"}, {3, "JART.rnt"}, {3, "JART.rmv"},
  };
  for (const TFile& f : files) {
    if (f.Level == level) {
      EXPECT_TRUE(fs::exists(Dir / f.Name)) << f.Name;
    }
  }
  std::vector<VdbChar> name(64, 0);
  ASSERT_EQ(VdbRltnGetRelationTableName(People, W(u"JART"), name.data(), 64), 0);
  // The relation table's name follows the same rule as its file, and the session can find it by
  // that name as soon as Ember is open.
  const std::string relName = level == 6 ? "Ember!rel_JART" : "JART.rel";
  EXPECT_EQ(U8(FromBuffer(name)), relName);
  EXPECT_GT(VdbSessFindRltnHdl(Sess, W(vdb::VdbUtf8ToUtf16(relName))), 0) << "opened with the table";
  EXPECT_EQ(VdbRltnGetRelationTableName(People, W(u"LAKHELY"), name.data(), 64), VDB_ERR_WRONG_COLUMN_TYPE);
  EXPECT_EQ(VdbRltnGetRelationTableName(People, W(u"NINCS"), name.data(), 64), VDB_ERR_UNKNOWN_COLUMN);

  // The entries work the same at every level.
  ASSERT_EQ(VdbTableAppend(PeopleCursor), 0);
  // Szentes is added before Pecs, yet the description lists them as "Pecs; Szentes", joined with
  // "; ".
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, TownId(u"Szentes"), true), 0) << U8(LastError(Sess).Msg);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, TownId(u"Pecs"), true), 0);
  ASSERT_EQ(VdbTableAppendConfirm(PeopleCursor), 0) << U8(LastError(Sess).Msg);
  // After the confirm, VdbTableGetAutoNo gives the id of the record just appended.
  EXPECT_EQ(Info(PeopleCursor, Jart, VdbTableGetAutoNo(PeopleCursor)), "Pecs; Szentes");
  ClosePeople();
}

// Every level from 3 to 6 runs the naming test above.
INSTANTIATE_TEST_SUITE_P(Levels, LinkLevelsTest, ::testing::Values(int16_t{3}, int16_t{4}, int16_t{5}, int16_t{6}));

TEST_F(LinkColumnsTest, FieldSpecsTellEachColumnKindWhatItWasCreatedWith) {
  CreateTownsAndPeople(6);
  OpenPeople();
  // Reads the whole SelectOrLink array through FromBuffer, as if it were text the engine had
  // filled in.
  const auto select = [](const TVdbFieldSpec& f) {
    return FromBuffer(std::vector<VdbChar>(f.SelectOrLink, f.SelectOrLink + std::size(f.SelectOrLink)));
  };
  TVdbFieldSpec spec{};
  ASSERT_EQ(VdbTableGetFieldSpec(TownCursor, 1, &spec), 0);
  EXPECT_EQ(spec.FldType, VDB_TYPE_RECORDID);
  EXPECT_EQ(select(spec), u"NEV") << "a record id column tells its id expression";
  ASSERT_EQ(VdbTableGetFieldSpec(TownCursor, 2, &spec), 0);
  EXPECT_EQ(spec.FldType, VDB_TYPE_STRING);
  // For a string column, Param is the length given at creation, 30; for the link column it is 0.
  EXPECT_EQ(spec.Param, 30);
  ASSERT_EQ(VdbTableGetFieldSpec(PeopleCursor, 1, &spec), 0);
  EXPECT_EQ(spec.FldType, VDB_TYPE_RECORDID);
  // Ember's ID column was made without an id expression, so its SelectOrLink reads back empty.
  EXPECT_EQ(select(spec), u"");
  ASSERT_EQ(VdbTableGetFieldSpec(PeopleCursor, Lakhely, &spec), 0);
  EXPECT_EQ(spec.FldType, VDB_TYPE_LINK);
  EXPECT_EQ(spec.Param, 0);
  EXPECT_EQ(select(spec), u"Varos") << "a link column tells its table";
  ASSERT_EQ(VdbTableGetFieldSpec(PeopleCursor, Jart, &spec), 0);
  EXPECT_EQ(spec.FldType, VDB_TYPE_RELATION);
  EXPECT_EQ(select(spec), u"Varos") << "a relation column tells its table";
  ClosePeople();
}

TEST_F(LinkColumnsTest, ALinkIsResolvedFromTextAndShownByItsDescription) {
  CreateTownsAndPeople(6);
  OpenPeople();
  struct TCase {
    const char16_t* Text;
    int32_t Id;     // -11: none
    int32_t Kind;
  };
  // Id -11 means nothing was found. From the comments on the cases, kind 3 is an exact match, 2
  // the single name with that prefix, 1 the first of several names with that prefix, and 0 none.
  // "(4)" names record 4 directly, but "(44)" fails because no such record exists.
  const TCase cases[] = {
      {u"Pecs", 1, 3},           // equal, though another name starts with it
      {u"pecs", 1, 3},           // the column's collation ignores case
      {u"  Szeged ", 3, 3},      // blanks around do not count
      {u"Pecsv", 2, 2},          // the only name that starts so
      {u"Sze", 3, 1},            // two names start so: the first is offered
      {u"Kecskemet", -11, 0},    // none
      {u"(4)", 4, 3},            // a record id in brackets, as shown for a record without description
      {u"(44)", -11, 0},
      {u"", -11, 0},
  };
  for (const TCase& c : cases) {
    int32_t kind = -1;
    EXPECT_EQ(VdbTableFindLinkedRecordId(PeopleCursor, Lakhely, W(c.Text), &kind), c.Id) << U8(c.Text);
    EXPECT_EQ(kind, c.Kind) << U8(c.Text);
  }
  // A second town of the same name makes the name ambiguous.
  ASSERT_EQ(AddNamed(TownCursor, "Szeged", 0), 0);
  // With a second "Szeged" appended as id 5, the exact text is no longer unique: the first record,
  // 3, is offered with kind 1.
  int32_t kind = -1;
  EXPECT_EQ(VdbTableFindLinkedRecordId(PeopleCursor, Lakhely, W(u"Szeged"), &kind), 3);
  EXPECT_EQ(kind, 1);

  // The description of a linked record comes from the target's id expression, so record 4 reads as
  // its NEV, "Szentes".
  EXPECT_EQ(Info(PeopleCursor, Lakhely, 4), "Szentes");
  EXPECT_EQ(Info(PeopleCursor, Lakhely, 44), "<-10>") << "no record: no description";
  // Column 2 is NEV, a string column, so asking it for a link description fails with the same -10
  // as a missing record.
  EXPECT_EQ(Info(PeopleCursor, 2, 4), "<-10>") << "no link column";
  EXPECT_EQ(VdbTableFindLinkedRecordId(PeopleCursor, 2, W(u"Pecs"), &kind), VDB_ERR_WRONG_COLUMN_TYPE);
  // Ember has four columns, so column 0 and column 9 are both unknown; a cursor handle of 0 is
  // rejected before any column is looked at.
  EXPECT_EQ(VdbTableFindLinkedRecordId(PeopleCursor, 0, W(u"Pecs"), &kind), VDB_ERR_UNKNOWN_COLUMN);
  EXPECT_EQ(VdbTableFindLinkedRecordId(PeopleCursor, 9, W(u"Pecs"), &kind), VDB_ERR_UNKNOWN_COLUMN);
  EXPECT_EQ(VdbTableFindLinkedRecordId(0, Lakhely, W(u"Pecs"), &kind), VDB_ERR_INVALID_TABLE_HANDLE);

  // The link value is stored as the record id and read back as the description.
  ASSERT_EQ(AddNamed(PeopleCursor, "Anna", TownId(u"Pecsvarad")), 0) << U8(LastError(Sess).Msg);
  // The cursor is still on the record AddNamed just confirmed, so this reads Anna back.
  std::vector<uint8_t> record(static_cast<std::size_t>(VdbTableGetRecordSize(PeopleCursor)));
  ASSERT_EQ(VdbTableGetRecord(PeopleCursor, record.data(), static_cast<int32_t>(record.size())), 0);
  TVdbFieldSpec spec{};
  ASSERT_EQ(VdbTableGetFieldSpec(PeopleCursor, Lakhely, &spec), 0);
  int32_t stored = 0;
  std::memcpy(&stored, record.data() + spec.InternalPosition, 4);
  // Pecsvarad's id is 2, which TownId found from its full name.
  EXPECT_EQ(stored, 2);
  EXPECT_EQ(Info(PeopleCursor, Lakhely, stored), "Pecsvarad");
  ClosePeople();
}

TEST_F(LinkColumnsTest, RelationEntriesAreWrittenWithTheirRecordAndSurviveReopening) {
  CreateTownsAndPeople(6);
  OpenPeople();
  // These resolve to 1, 3 and 4.
  const int32_t pecs = TownId(u"Pecs"), szeged = TownId(u"Szeged"), szentes = TownId(u"Szentes");
  // At level 6 the relation table is found by the name Ember!rel_JART.
  const int16_t rel = VdbSessFindRltnHdl(Sess, W(u"Ember!rel_JART"));
  ASSERT_GT(rel, 0);

  // Pending while the record is appended: nothing is stored before the confirm.
  ASSERT_EQ(VdbTableAppend(PeopleCursor), 0);
  // The record's id is known during the append, before the confirm, and stays Anna's id
  // afterwards.
  const int32_t anna = VdbTableGetAutoNo(PeopleCursor);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, szeged, true), 0) << U8(LastError(Sess).Msg);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, pecs, true), 0);
  EXPECT_EQ(VdbRltnRecordCount(rel), 0);
  ASSERT_EQ(VdbTableAppendConfirm(PeopleCursor), 0) << U8(LastError(Sess).Msg);
  // One relation record is written for each entry: Szeged and Pecs make 2.
  EXPECT_EQ(VdbRltnRecordCount(rel), 2);
  EXPECT_EQ(Info(PeopleCursor, Jart, anna), "Pecs; Szeged");

  // A cancelled append leaves no entries, and its id (given back) starts empty.
  ASSERT_EQ(VdbTableAppend(PeopleCursor), 0);
  // The id handed out to the cancelled append is kept to show that reading it afterwards gives an
  // empty description.
  const int32_t cancelled = VdbTableGetAutoNo(PeopleCursor);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, szentes, true), 0);
  ASSERT_EQ(VdbTableAppendCancel(PeopleCursor), 0);
  EXPECT_EQ(VdbRltnRecordCount(rel), 2);
  // A record without entries gives an empty string, not an error code.
  EXPECT_EQ(Info(PeopleCursor, Jart, cancelled), "");

  // In browse state a change is stored at once; the entries are a set.
  ASSERT_EQ(VdbTableFirst(PeopleCursor), 1);
  struct TStep {
    int32_t Id;
    bool Add;
    int16_t Result;
    const char* Text;
  };
  // Each step is followed by reading Anna's description. Removing an absent entry and adding a
  // present one both return 0 and change nothing. Ids 44, 0 and -3 name no Varos record, so they
  // are refused and the set stays as it was.
  const TStep steps[] = {
      {pecs, false, 0, "Szeged"},          // removed
      {pecs, false, 0, "Szeged"},          // not there: nothing changes
      {szeged, true, 0, "Szeged"},         // there already
      {szentes, true, 0, "Szeged; Szentes"},
      {44, true, VDB_ERR_NO_RECORD, "Szeged; Szentes"},  // no such town
      {0, true, VDB_ERR_NO_RECORD, "Szeged; Szentes"},
      {-3, false, VDB_ERR_NO_RECORD, "Szeged; Szentes"},
  };
  for (const TStep& s : steps) {
    EXPECT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, s.Id, s.Add), s.Result) << s.Id << " " << s.Add;
    EXPECT_EQ(Info(PeopleCursor, Jart, anna), s.Text) << s.Id << " " << s.Add;
  }
  EXPECT_EQ(VdbTableChangeRelEntry(PeopleCursor, Lakhely, pecs, true), VDB_ERR_WRONG_COLUMN_TYPE);
  EXPECT_EQ(VdbTableChangeRelEntry(PeopleCursor, 9, pecs, true), VDB_ERR_UNKNOWN_COLUMN);

  // An edit that is cancelled drops its changes; one that is confirmed stores them.
  ASSERT_EQ(VdbTableEdit(PeopleCursor), 0);
  // Removing id 0 clears every entry of the record. Here "Szeged; Szentes", cleared and then given
  // Pecs, becomes "Pecs" once confirmed.
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, 0, false), 0);
  ASSERT_EQ(VdbTableEditCancel(PeopleCursor), 0);
  EXPECT_EQ(Info(PeopleCursor, Jart, anna), "Szeged; Szentes");
  ASSERT_EQ(VdbTableEdit(PeopleCursor), 0);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, 0, false), 0);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, pecs, true), 0);
  ASSERT_EQ(VdbTableEditConfirm(PeopleCursor), 0) << U8(LastError(Sess).Msg);
  EXPECT_EQ(Info(PeopleCursor, Jart, anna), "Pecs");

  // A deleted town shows as its id in brackets.
  ASSERT_EQ(VdbTableSetRecNo(TownCursor, 1), 1);
  ASSERT_EQ(VdbTableDeleteRecord(TownCursor), 0);
  EXPECT_EQ(Info(PeopleCursor, Jart, anna), "(1)");
  // Outside append and edit state, adding Szeged is stored immediately, giving "(1); Szeged".
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, szeged, true), 0);

  // The relation table is in use while the table is open.
  EXPECT_EQ(VdbRltnClose(rel), VDB_ERR_DELETE_TABLE);
  // The engine's own code behind the refusal is read from LastError.
  EXPECT_EQ(LastError(Sess).Code, -175) << U8(LastError(Sess).Msg);
  ClosePeople();
  // Once Ember is closed, the session no longer has a handle for its relation table.
  EXPECT_EQ(VdbSessFindRltnHdl(Sess, W(u"Ember!rel_JART")), 0) << "closed with its table";

  // Reopened, in a new session too.
  OpenPeople();
  EXPECT_EQ(Info(PeopleCursor, Jart, anna), "(1); Szeged");
  ClosePeople();
  // The Varos cursor is closed and the session ends. Sess is reassigned, so the new session is the
  // one TearDown deletes.
  EXPECT_EQ(VdbTableDelete(TownCursor), 0);
  EXPECT_EQ(VdbSessCloseDb(Sess), 0);
  EXPECT_EQ(VdbSessDelete(Sess), 0);
  Sess = OpenSession(Dir);
  OpenPeople();
  EXPECT_EQ(Info(PeopleCursor, Jart, anna), "(1); Szeged");

  // Deleting a record deletes its entries, also while the record is edited.
  ASSERT_EQ(AddNamed(PeopleCursor, "Bela", 0), 0);
  // AddNamed leaves Bela confirmed, so this entry is stored immediately. The count of 3 is Anna's
  // two entries plus Bela's one.
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, szentes, true), 0);
  const int16_t relAgain = VdbSessFindRltnHdl(Sess, W(u"Ember!rel_JART"));
  EXPECT_EQ(VdbRltnRecordCount(relAgain), 3);
  ASSERT_EQ(VdbTableSetRecNo(PeopleCursor, 1), 1);
  // Deleting Anna takes her two entries with her, leaving Bela's one.
  ASSERT_EQ(VdbTableDeleteRecord(PeopleCursor), 0);
  EXPECT_EQ(VdbRltnRecordCount(relAgain), 1);
  ASSERT_EQ(VdbTableSetRecNo(PeopleCursor, 1), 1);
  ASSERT_EQ(VdbTableEdit(PeopleCursor), 0);
  // Deleting a record while it is being edited also removes its entries; the count falling to 0
  // shows this record held Bela's entry.
  ASSERT_EQ(VdbTableDeleteRecord(PeopleCursor), 0);
  EXPECT_EQ(VdbRltnRecordCount(relAgain), 0);
  ClosePeople();
}

TEST_F(LinkColumnsTest, ARecordWhoseEntriesCannotBeWrittenIsNotWrittenEither) {
  CreateTownsAndPeople(6);
  // The relation table, opened read-only before its table, refuses every entry.
  const int16_t rel = VdbSessOpenTable(Sess, W(u"Ember!rel_JART"), W(u""), 0, false, false);
  ASSERT_GT(rel, 0) << U8(LastError(Sess).Msg);
  OpenPeople();
  ASSERT_EQ(VdbTableAppend(PeopleCursor), 0);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, TownId(u"Pecs"), true), 0);
  // The confirm fails because the entry cannot be written, and LastError carries a code.
  EXPECT_LT(VdbTableAppendConfirm(PeopleCursor), 0);
  EXPECT_NE(LastError(Sess).Code, 0);
  // For the table handle, VdbRltnRecordCount counts Ember's records. Zero shows the record was not
  // written without its entries.
  EXPECT_EQ(VdbRltnRecordCount(People), 0) << "the record went with its entries";
  EXPECT_EQ(VdbRltnRecordCount(rel), 0);
  // The failed confirm leaves the cursor still appending, so the cancel succeeds.
  EXPECT_EQ(VdbTableAppendCancel(PeopleCursor), 0) << "still being appended";
  // Without entries the record is written; in a transaction of the session it is the
  // session's to end.
  ASSERT_EQ(AddNamed(PeopleCursor, "Anna", 0), 0) << U8(LastError(Sess).Msg);
  // Inside a session transaction, the failed confirm leaves the rollback to
  // VdbSessCancelTransaction. Anna, written before the transaction began, remains.
  ASSERT_EQ(VdbSessBeginTransaction(Sess), 0);
  ASSERT_EQ(VdbTableEdit(PeopleCursor), 0);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, TownId(u"Pecs"), true), 0);
  EXPECT_LT(VdbTableEditConfirm(PeopleCursor), 0);
  ASSERT_EQ(VdbTableEditCancel(PeopleCursor), 0);
  EXPECT_EQ(VdbSessCancelTransaction(Sess), 0) << U8(LastError(Sess).Msg);
  EXPECT_EQ(VdbRltnRecordCount(People), 1);
  ClosePeople();
  EXPECT_EQ(VdbSessFindRltnHdl(Sess, W(u"Ember!rel_JART")), 0) << "closed with its table, as nothing else used it";
}

TEST_F(LinkColumnsTest, ATableIsOpenedWithoutItsRelationTablesOnlyWhenAskedTo) {
  CreateTownsAndPeople(6);
  // Only the cursor on Varos is closed here, not the Varos table.
  EXPECT_EQ(VdbTableDelete(TownCursor), 0);
  std::vector<fs::path> relFiles;
  // Collects the relation table of JART and its indexes. Removing them makes Ember impossible to
  // open with its relation tables.
  for (const auto& entry : fs::directory_iterator(Dir)) {
    if (entry.path().filename().string().rfind("Ember!rel_JART", 0) == 0) relFiles.push_back(entry.path());
  }
  ASSERT_GE(relFiles.size(), 3u) << "the relation table and its two link indexes";
  for (const fs::path& f : relFiles) ASSERT_TRUE(fs::remove(f)) << f;
  // The failed open leaves nothing open in the session, whether the table was opened by name or
  // added by path.
  EXPECT_EQ(VdbSessOpenTable(Sess, W(u"Ember"), W(u""), VDB_RIGHTS_WRITE, true, false), VDB_ERR_CANNOT_OPEN_TABLE);
  EXPECT_EQ(LastError(Sess).Code, -154) << U8(LastError(Sess).Msg);
  EXPECT_EQ(VdbSessFindRltnHdl(Sess, W(u"Ember")), 0) << "not left open";
  EXPECT_EQ(VdbSessAddTable(Sess, W(U16(Dir / "Ember.vdbt"))), VDB_ERR_CANNOT_OPEN_TABLE) << "a table added by path too";
  EXPECT_EQ(LastError(Sess).Code, -154) << U8(LastError(Sess).Msg);
  EXPECT_EQ(VdbSessFindRltnHdl(Sess, W(u"Ember")), 0);
  // Both flag pairs open Ember without its relation table. Plain records are still written, but
  // every entry is refused with VDB_ERR_ENGINE.
  for (const bool force : {false, true}) {
    People = VdbSessOpenTable(Sess, W(u"Ember"), W(u""), VDB_RIGHTS_WRITE, force, force);
    ASSERT_GT(People, 0) << U8(LastError(Sess).Msg);
    PeopleCursor = VdbTableCreate(People, W(u"Ember"));
    Jart = VdbTableGetFieldNo(PeopleCursor, W(u"JART"));
    ASSERT_EQ(AddNamed(PeopleCursor, force ? "Bela" : "Anna", 0), 0) << U8(LastError(Sess).Msg);
    EXPECT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, 1, true), VDB_ERR_ENGINE);
    EXPECT_EQ(LastError(Sess).Code, -154) << U8(LastError(Sess).Msg);
    ClosePeople();
  }
  // Made again, the relation table takes entries.
  People = VdbSessOpenTable(Sess, W(u"Ember"), W(u""), VDB_RIGHTS_WRITE, false, false);
  ASSERT_GT(People, 0) << U8(LastError(Sess).Msg);
  PeopleCursor = VdbTableCreate(People, W(u"Ember"));
  Lakhely = VdbTableGetFieldNo(PeopleCursor, W(u"LAKHELY"));
  // VdbTableCreateRelTable makes the relation file again. A second call on a column that already
  // has one returns 0, and it refuses a link column.
  ASSERT_EQ(VdbTableCreateRelTable(PeopleCursor, Jart), 0) << U8(LastError(Sess).Msg);
  EXPECT_TRUE(fs::exists(Dir / "Ember!rel_JART.vdbt"));
  ASSERT_EQ(VdbTableCreateRelTable(PeopleCursor, Jart), 0) << "there already";
  EXPECT_EQ(VdbTableCreateRelTable(PeopleCursor, Lakhely), VDB_ERR_WRONG_COLUMN_TYPE);
  // The first record is Anna, and id 3 is Szeged.
  ASSERT_EQ(VdbTableFirst(PeopleCursor), 1);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, 3, true), 0) << U8(LastError(Sess).Msg);
  EXPECT_EQ(Info(PeopleCursor, Jart, VdbTableGetAutoNo(PeopleCursor)), "Szeged");
  ClosePeople();
}

TEST_F(LinkColumnsTest, DeletingATableDeletesItsRelationTablesButNoOtherTables) {
  CreateTownsAndPeople(5);
  // Varos is fully closed here, both its cursor and its table.
  EXPECT_EQ(VdbTableDelete(TownCursor), 0);
  EXPECT_EQ(VdbRltnClose(Towns), 0);
  // Another table's relation column of the same name would share JART.rel at this level: it
  // is refused, and the first table's relation table stays.
  const std::vector<TVdbFieldSpec> fields = {FieldSpec(1, u"ID", VDB_TYPE_RECORDID),
                                             Linked(2, u"JART", VDB_TYPE_RELATION, u"Varos")};
  // At level 5 Masik's relation column would need the same JART.rel file as Ember's. The table is
  // refused with engine code -190, no Masik.dat is made, and Ember's JART.rel stays.
  EXPECT_EQ(Create(u"Masik", 5, fields), VDB_ERR_CREATE_TABLE);
  EXPECT_EQ(LastError(Sess).Code, -190) << U8(LastError(Sess).Msg);
  EXPECT_FALSE(fs::exists(Dir / "Masik.dat"));
  ASSERT_TRUE(fs::exists(Dir / "JART.rel"));

  OpenPeople();
  ASSERT_EQ(VdbTableAppend(PeopleCursor), 0);
  ASSERT_EQ(VdbTableChangeRelEntry(PeopleCursor, Jart, 2, true), 0);
  ASSERT_EQ(VdbTableAppendConfirm(PeopleCursor), 0);
  // An open cursor keeps Ember in use, so the delete waits until ClosePeople.
  EXPECT_EQ(VdbSessDeleteTable(Sess, W(u"Ember"), W(u"")), VDB_ERR_DELETE_TABLE) << "open in a cursor";
  ClosePeople();
  ASSERT_EQ(VdbSessDeleteTable(Sess, W(u"Ember"), W(u"")), 0) << U8(LastError(Sess).Msg);
  // Deleting Ember removes its data, its indexes, JART.rel and that file's indexes, but not Varos,
  // the table JART points to.
  for (const char* gone : {"Ember.dat", "Ember!sys_In1.ind", "Ember!sys_Inr.ind", "JART.rel", "JART!sys_In1.ind",
                           "JART!sys_In2.ind"}) {
    EXPECT_FALSE(fs::exists(Dir / gone)) << gone;
  }
  EXPECT_TRUE(fs::exists(Dir / "Varos.dat")) << "the linked table stays";
  // Now the name is free for the other table.
  EXPECT_EQ(Create(u"Masik", 5, fields), 0) << U8(LastError(Sess).Msg);
  EXPECT_TRUE(fs::exists(Dir / "JART.rel"));
}

}  // namespace
