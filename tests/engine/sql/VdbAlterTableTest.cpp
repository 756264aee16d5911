// ALTER TABLE through statements: every case starts from the same small table of towns (a
// record id, a name with a user index, a code, a note) and either changes it as written —
// values converted, notes carried, record ids kept, the index following its column or going
// with it — or fails with the engine's error and leaves the table exactly as it was. After
// every case the table passes its check and hands out the next record id after the old ones.
#include <gtest/gtest.h>

#include <cstring>

#include "../tables/WriteTestSupport.h"
#include "base/VdbErrorCodes.h"
#include "session/VdbLocSess.h"
#include "sql/VdbSqlCompiler.h"
#include "sql/VdbStatement.h"

namespace vdb {
namespace {

// Fixture over an in-memory file system: SetUp opens the database at /db, binds one statement to
// the session's catalog and last error, and creates table T. Each test can then run statements
// through Run and inspect the results with Rows, Shape and Files.
class AlterTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The private directory is created in the fake file system before SetPrivateDir names it.
    World.Fs.ForcePath(u"/private");
    Session = std::make_unique<TVdbLocalSession>(World.PageManager, World.Fs,
                                                 TvuServices{World.Clock, World.Sleeper, World.Random},
                                                 &VdbSqlCompiler());
    Session->Initialize(2);
    Session->SetPrivateDir(u"/private");
    // A fatal failure here stops SetUp, so the test body does not run against an unopened
    // database.
    ASSERT_EQ(Session->OpenDb(u"/db"), 0) << Msg();
    // Msg reads the same error object, so it reports the failing step of the latest Run.
    Stmt = std::make_unique<TVdbStatement>(Session->Catalog(), Session->LastError());
    CreateTowns();
  }
  void CreateTowns() {
    // AUTOINC numbers the three rows 1, 2 and 3. Beta gets no Note, so its memo stays null; these
    // values are what kOriginal expects.
    for (const char16_t* text : {
             u"CREATE TABLE T (Id AUTOINC, Name VARCHAR(30), Code INTEGER, Note LONGVARCHAR)",
             u"CREATE INDEX ByName ON T (Name)",
             u"INSERT INTO T (Name, Code, Note) VALUES ('Alpha', 10, 'first note')",
             u"INSERT INTO T (Name, Code) VALUES ('Beta', 20)",
             u"INSERT INTO T (Name, Code, Note) VALUES ('Gamma', 30, 'third')",
         }) {
      // CREATE returns 0 and INSERT returns 1, hence ASSERT_GE. A fatal failure here leaves only
      // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
      ASSERT_GE(Run(text), 0) << VdbUtf16ToUtf8(text) << ": " << Msg();
    }
  }
  // The statement refers to the session's catalog, so it is destroyed first.
  void TearDown() override {
    Stmt.reset();
    Session.reset();
  }
  // Returns the first nonzero result of SetText or Prepare, otherwise Execute's result, for
  // example 1 for a one-row INSERT.
  std::int32_t Run(std::u16string_view text) {
    if (const std::int16_t r = Stmt->SetText(text); r != 0) return r;
    if (const std::int16_t r = Stmt->Prepare(); r != 0) return r;
    return Stmt->Execute();
  }
  std::string Msg() { return VdbUtf16ToUtf8(Session->LastError().Msg()); }
  TVdbCatalog& Catalog() { return Session->Catalog(); }
  // Every row of a query as "a|b|c" texts.
  std::vector<std::string> Rows(std::u16string_view query) {
    std::vector<std::string> rows;
    // A failing query becomes the single row "error: …", so a mismatch shows the message rather
    // than an empty list.
    if (Run(query) < 0) {
      rows.push_back("error: " + Msg());
      return rows;
    }
    TVdbRelation* r = Catalog().GetRelation(Stmt->GetResultRltnIdx());
    if (r == nullptr) return rows;
    std::vector<std::uint8_t> rec(static_cast<std::size_t>(r->GetRecordSize()));
    // Record numbers are walked until GetNextRecordNo gives a value that is not positive.
    for (std::int32_t n = r->GetFirstRecordNo(); n > 0; n = r->GetNextRecordNo(n)) {
      r->ReadRecord(n, rec);
      std::string row;
      for (int c = 0; c < r->ColumnDefs().GetCount(); ++c) {
        const TVdbColumnDef& col = r->ColumnDefs().GetColumnDef(c);
        TVdbDataValue v;
        col.DataType()->SetReference(v, rec, static_cast<std::size_t>(col.Position()));
        if (c > 0) row += "|";
        // Memo values come from ReadBlobValue, which takes a 1-based column number (c + 1). No
        // bytes count as null, including when the result relation is not a base table.
        if (col.ColumnType() == vctMemo || col.ColumnType() == vctWideMemo) {
          auto* stored = dynamic_cast<TVdbBaseTable*>(r);
          const std::vector<std::uint8_t> bytes = stored ? stored->ReadBlobValue(rec, c + 1) : std::vector<std::uint8_t>();
          if (bytes.empty()) {
            row += "<null>";
          } else if (col.ColumnType() == vctMemo) {
            row += std::string(bytes.begin(), bytes.end());
          } else {
            // Wide memos hold UTF-16 code units: 10 bytes give 5 units, and an odd last byte is
            // dropped.
            std::u16string text(bytes.size() / 2, u'\0');
            if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
            row += VdbUtf16ToUtf8(text);
          }
          continue;
        }
        // Formatting is invariant, so the output does not depend on the locale.
        row += col.DataType()->IsNull(v) ? "<null>"
                                         : VdbUtf16ToUtf8(col.DataType()->ConvertToString(v, TvuFormats::Invariant()));
      }
      rows.push_back(row);
    }
    return rows;
  }
  // The table's check, its column names and its user index names, opened for the look.
  struct TShape {
    std::vector<std::u16string> Problems;
    std::string Columns;
    std::string Indexes;
  };
  // The table is opened in a slot of its own and closed again, so the shape is read as any later
  // opener would see it.
  TShape Shape() {
    TShape shape;
    const std::int16_t slot = Catalog().TryOpenTable(u"T", u"", kVdbRightsWriteMask);
    EXPECT_GT(slot, 0) << Msg();
    if (slot <= 0) return shape;
    auto* t = dynamic_cast<TVdbBaseTable*>(Catalog().GetRelation(slot));
    shape.Problems = t->VerifyTable();
    for (int c = 0; c < t->ColumnDefs().GetCount(); ++c) {
      shape.Columns += (c ? "," : "") + VdbUtf16ToUtf8(t->ColumnDefs().GetColumnDef(c).Name());
    }
    for (TVdbIndexNo i = 0; i < t->GetIndexCount(); ++i) {
      // Only user indexes are listed, joined by commas in index-number order. After DROP COLUMN
      // Name the list is empty.
      if (t->GetIndexKind(i) == tikUser) {
        shape.Indexes += (shape.Indexes.empty() ? "" : ",") + VdbUtf16ToUtf8(t->GetIndexName(i));
      }
    }
    EXPECT_EQ(Catalog().CloseRelation(slot), 0);
    return shape;
  }
  // Names of the files and directories in the database directory.
  std::vector<std::u16string> Files() {
    std::vector<std::u16string> names;
    TvuFindFileRec rec;
    if (World.Fs.FindFirstFile(u"/db/*", faDirectory, rec)) {
      do names.push_back(rec.Name);
      while (World.Fs.FindNextFile(rec));
      // FindFileClose is called only when FindFirstFile found something.
      World.Fs.FindFileClose(rec);
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Declared before Session and Stmt, so it is destroyed after them. The session was built over
  // its page manager and file system.
  test::TTableWorld World;
  std::unique_ptr<TVdbLocalSession> Session;
  std::unique_ptr<TVdbStatement> Stmt;
};

// T's rows in Id order as Rows prints them, with Beta's missing note shown as <null>.
const std::vector<std::string> kOriginal = {"1|Alpha|10|first note", "2|Beta|20|<null>", "3|Gamma|30|third"};

TEST_F(AlterTableTest, ChangesAsWrittenOrFailsLeavingTheTableAsItWas) {
  // A failing case must give its error code and leave the columns, indexes, rows and files
  // unchanged. For example, VARCHAR(3) cannot hold "Alpha", and CHECK (Code < 25) fails on Gamma's
  // 30.
  struct TCase {
    const char16_t* Alter;
    std::int16_t Error;  // 0: the alteration succeeds
    std::string Columns;
    std::string Indexes;
    std::vector<std::string> Rows;  // SELECT * FROM T ORDER BY Id
  } cases[] = {
      {u"ALTER TABLE T ADD Pop INTEGER", 0, "Id,Name,Code,Note,Pop", "ByName",
       {"1|Alpha|10|first note|<null>", "2|Beta|20|<null>|<null>", "3|Gamma|30|third|<null>"}},
      {u"ALTER TABLE T ADD COLUMN Pop INTEGER DEFAULT 7", 0, "Id,Name,Code,Note,Pop", "ByName",
       {"1|Alpha|10|first note|7", "2|Beta|20|<null>|7", "3|Gamma|30|third|7"}},
      {u"ALTER TABLE T DROP Code", 0, "Id,Name,Note", "ByName", {"1|Alpha|first note", "2|Beta|<null>", "3|Gamma|third"}},
      {u"ALTER TABLE T DROP COLUMN Name", 0, "Id,Code,Note", "", {"1|10|first note", "2|20|<null>", "3|30|third"}},
      {u"ALTER TABLE T RENAME Name TO Title", 0, "Id,Title,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T MODIFY Code VARCHAR(5)", 0, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T MODIFY Code DOUBLE", 0, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T MODIFY Note VARCHAR(20)", 0, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T MODIFY Note LONGVARWCHAR", 0, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T MODIFY Name VARCHAR(3)", errTypeMismatch, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T MODIFY Name INTEGER", errInvalidNumber, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T ADD Name INTEGER", errDuplicateIdentifier, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T RENAME Code TO Name", errDuplicateIdentifier, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T DROP Nothing", errUnknownIdentifier, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T DROP Id, DROP Name, DROP Code, DROP Note", errFeatureNotAtLevel, "Id,Name,Code,Note", "ByName",
       kOriginal},
      {u"ALTER TABLE T ADD CONSTRAINT Small CHECK (Code < 25)", errConstraintViolated, "Id,Name,Code,Note", "ByName",
       kOriginal},
      {u"ALTER TABLE T ADD CONSTRAINT Small CHECK (Code < 100)", 0, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T ADD CONSTRAINT PK PRIMARY KEY (Code)", 0, "Id,Name,Code,Note", "ByName,PK", kOriginal},
      {u"ALTER TABLE T ADD UNIQUE (Name), MODIFY Name VARCHAR(40)", 0, "Id,Name,Code,Note", "ByName", kOriginal},
      {u"ALTER TABLE T LEVEL 5 ADD Pop INTEGER", errNotSupported, "Id,Name,Code,Note", "ByName", kOriginal},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(VdbUtf16ToUtf8(c.Alter));
    // A fresh statement and the closing of unneeded tables release T before it is dropped. Without
    // them, a slot or result still holding T could make the DROP fail.
    Stmt = std::make_unique<TVdbStatement>(Catalog(), Session->LastError());
    Catalog().CloseUnneededTables(false, true);
    ASSERT_EQ(Run(u"DROP TABLE T"), 0) << Msg();
    ASSERT_NO_FATAL_FAILURE(CreateTowns());
    // The listing is taken after the table is recreated; only failing cases compare against it.
    const std::vector<std::u16string> filesBefore = Files();
    const std::int32_t r = Run(c.Alter);
    if (c.Error == 0) {
      EXPECT_EQ(r, 0) << Msg();
    } else {
      EXPECT_LT(r, 0);
      EXPECT_EQ(Session->LastError().Code(), c.Error) << Msg();
      EXPECT_EQ(Files(), filesBefore) << "a failed alteration leaves the files as they were";
    }
    const TShape shape = Shape();
    EXPECT_TRUE(shape.Problems.empty()) << VdbUtf16ToUtf8(shape.Problems.empty() ? u"" : shape.Problems.front());
    EXPECT_EQ(shape.Columns, c.Columns);
    EXPECT_EQ(shape.Indexes, c.Indexes);
    EXPECT_EQ(Rows(u"SELECT * FROM T ORDER BY Id"), c.Rows);
    // Record ids are never handed out again.
    ASSERT_GE(Run(u"INSERT INTO T (Note) VALUES (NULL)"), 0) << Msg();
    EXPECT_EQ(Rows(u"SELECT MAX(Id) FROM T"), std::vector<std::string>{"4"});
  }
}

TEST_F(AlterTableTest, RenamedKeyColumnKeepsTheKeyAndADroppedKeyColumnIsRefused) {
  // The key is on Code, where Alpha already holds 10.
  ASSERT_EQ(Run(u"ALTER TABLE T ADD CONSTRAINT PK PRIMARY KEY (Code)"), 0) << Msg();
  ASSERT_EQ(Run(u"ALTER TABLE T RENAME Code TO Num"), 0) << Msg();
  // Num is the renamed Code, so inserting 10 collides with Alpha.
  EXPECT_EQ(Run(u"INSERT INTO T (Num) VALUES (10)"), -60) << "the key still holds over the renamed column";
  EXPECT_EQ(Session->LastError().Code(), errNotUnique) << Msg();
  // A column that a key still names cannot be dropped on its own. Dropping the constraint in the
  // same statement lets the column go.
  EXPECT_LT(Run(u"ALTER TABLE T DROP Num"), 0);
  EXPECT_EQ(Session->LastError().Code(), errInvalidParameterValue) << Msg();
  ASSERT_EQ(Run(u"ALTER TABLE T DROP CONSTRAINT PK, DROP Num"), 0) << Msg();
  const TShape shape = Shape();
  EXPECT_EQ(shape.Columns, "Id,Name,Note");
  EXPECT_EQ(shape.Indexes, "ByName") << "the key's index went with the key";
}

TEST_F(AlterTableTest, AnOpenCursorRefusesTheAlterationAndTheTableStaysOpen) {
  const std::int16_t slot = Catalog().TryOpenTable(u"T", u"", kVdbRightsWriteMask);
  ASSERT_GT(slot, 0);
  // The reader is a second user of the slot and lives to the end of the test, so the ALTER meets
  // an open cursor.
  TVdbAccessor reader(*Catalog().GetRelation(slot), u"reader");
  EXPECT_LT(Run(u"ALTER TABLE T ADD Pop INTEGER"), 0);
  EXPECT_EQ(Session->LastError().Code(), errTableStillAccessed) << Msg();
  EXPECT_EQ(reader.First(), 0) << "the cursor still reads the table";
}

TEST_F(AlterTableTest, TheSlotKeepsTheRestructuredTable) {
  // The slot is opened before the ALTER so the test can check that the rewrite keeps the same slot
  // number.
  const std::int16_t slot = Catalog().TryOpenTable(u"T", u"", kVdbRightsWriteMask);
  ASSERT_GT(slot, 0);
  ASSERT_EQ(Run(u"ALTER TABLE T ADD Pop INTEGER"), 0) << Msg();
  EXPECT_EQ(Catalog().FindRltnIdx(u"T"), slot);
  ASSERT_NE(Catalog().GetRelation(slot), nullptr);
  EXPECT_EQ(Catalog().GetRelation(slot)->ColumnDefs().GetCount(), 5);
  // The three towns survive the rewrite, and the slot now reports the added fifth column.
  EXPECT_EQ(Catalog().GetRelation(slot)->GetRecordCount(), 3);
}

TEST_F(AlterTableTest, EncryptionAndCollationComeWithTheNewFiles) {
  ASSERT_EQ(Run(u"ALTER TABLE T ENCRYPTION Blowfish PASSWORD 'Tokaji 1999' COLLATE Hungarian"), 0) << Msg();
  // The slot holds the table under its new key; opened anew it needs that key.
  ASSERT_EQ(Catalog().CloseRelation(Catalog().FindRltnIdx(u"T")), 0);
  EXPECT_EQ(Catalog().OpenTable(u"T", u"", kVdbRightsWriteMask), -errInvalidCredentials);
  const std::int16_t slot = Catalog().OpenTable(u"T", u"Tokaji 1999", kVdbRightsWriteMask);
  ASSERT_GT(slot, 0) << Msg();
  EXPECT_EQ(Rows(u"SELECT * FROM T ORDER BY Id"), kOriginal);
  auto& t = dynamic_cast<TVdbBaseTable&>(*Catalog().GetRelation(slot));
  EXPECT_EQ(t.CollationName(), u"Hungarian");
  // Column 1 is Name, a VARCHAR with no collation of its own.
  const auto* name = dynamic_cast<const TVdbStringType*>(t.ColumnDefs().GetColumnDef(1).DataType());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->CollationName(), u"Hungarian") << "a column of the table's collation follows it";
  EXPECT_EQ(test::Problems(t.VerifyTable()), "");
  // Neither a name nor a note appears in the raw data or memo file bytes, so both files were
  // rewritten in enciphered form.
  for (const char16_t* file : {u"/db/T.vdbt", u"/db/T.vdbm"}) {
    const std::vector<std::uint8_t> bytes = World.Fs.Contents(file);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("Alpha"), std::string::npos) << VdbUtf16ToUtf8(file);
    EXPECT_EQ(text.find("first note"), std::string::npos) << VdbUtf16ToUtf8(file);
  }
}

// A nullable column named in the primary key loses its null byte; the columns after it move.
TEST_F(AlterTableTest, CreateTableWithAPrimaryKeyBeforeOtherColumnsOpens) {
  // A is nullable as declared but named in the key. B and C come after it in the record.
  ASSERT_EQ(Run(u"CREATE TABLE U (A INTEGER, B VARCHAR(10), C LONGVARCHAR, CONSTRAINT PK PRIMARY KEY (A))"), 0)
      << Msg();
  // The insert writes all three columns, and the duplicate insert below is refused by the key on
  // A.
  ASSERT_EQ(Run(u"INSERT INTO U (A, B, C) VALUES (1, 'one', 'a note')"), 1) << Msg();
  EXPECT_EQ(Run(u"INSERT INTO U (A, B) VALUES (1, 'again')"), -60);
  EXPECT_EQ(Session->LastError().Code(), errNotUnique) << Msg();
}

}  // namespace
}  // namespace vdb
