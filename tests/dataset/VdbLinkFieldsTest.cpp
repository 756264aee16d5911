// Link and relation columns through the table dataset: a link field shows the description of
// its linked record and takes a text that names one (the resolve handler decides about texts
// that name none unambiguously); a relation field shows its entries and takes a list of them,
// which is written with the record and dropped with a cancel.
#include <gtest/gtest.h>

#include <vector>

#include "DataSetTestSupport.h"
#include "VdbTable.h"
#include "vidoradb/vdbapi.h"

namespace {

using namespace vdbds;

using dstest::Put;

TVdbFieldSpec Spec(std::int16_t no, const char16_t* name, std::int16_t type, std::int32_t param,
                   const char16_t* select) {
  TVdbFieldSpec f{};
  f.No = no;
  Put(f.Name, name);
  f.FldType = type;
  f.Param = param;
  Put(f.SelectOrLink, select);
  return f;
}

class LinkFieldsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::u16string dir = Dir.Location();
    const auto* location = reinterpret_cast<const VdbChar*>(dir.c_str());
    const std::int16_t session = VdbCreateSession(location);
    ASSERT_GT(session, 0);
    ASSERT_EQ(VdbSessOpenDb(session, location, nullptr, nullptr, 4096, 0), 0);
    auto create = [&](const char16_t* name, const std::vector<TVdbFieldSpec>& specs) {
      TVdbTableInfo info{};
      Put(info.FileName, name);
      Put(info.Language, u"Hungarian");
      return VdbSessCreateTable(session, &info, nullptr, static_cast<std::int32_t>(specs.size()), specs.data(), 0,
                                nullptr, 0, nullptr, 0, nullptr);
    };
    const std::int16_t towns = create(u"Varos", {Spec(1, u"ID", VDB_TYPE_RECORDID, 0, u"NEV"),
                                                 Spec(2, u"NEV", VDB_TYPE_STRING, 30, u"")});
    // A person may live nowhere known (a nullable link); a relation column without entries
    // needs no option for it.
    std::vector<TVdbFieldSpec> specs = {Spec(1, u"ID", VDB_TYPE_RECORDID, 0, u""),
                                        Spec(2, u"NEV", VDB_TYPE_STRING, 30, u""),
                                        Spec(3, u"LAKHELY", VDB_TYPE_LINK, 0, u"Varos"),
                                        Spec(4, u"JART", VDB_TYPE_RELATION, 0, u"Varos")};
    specs[2].Options = 0x20;
    const std::int16_t people = create(u"Ember", specs);
    VdbSessDelete(session);
    ASSERT_EQ(towns, 0);
    ASSERT_EQ(people, 0);
    Database.SetName(u"Links");
    Database.SetLocation(Dir.Location());
    Towns.SetDatabaseName(u"Links");
    Towns.SetTableName(u"Varos");
    Towns.Open();
    for (const char16_t* town : {u"Pécs", u"Pécsvárad", u"Szeged", u"Szentes"}) {
      Towns.Append();
      Towns.FieldByName(u"NEV").SetAsString(town);
      Towns.Post();
    }
    People.SetDatabaseName(u"Links");
    People.SetTableName(u"Ember");
    People.Open();
  }
  tk::TField& F(const char16_t* name) { return People.FieldByName(name); }

  dstest::TTempDir Dir;
  TVdbDatabase Database;
  TVdbTable Towns;
  TVdbTable People;
};

TEST_F(LinkFieldsTest, ALinkFieldTakesATextThatNamesOneRecordAndShowsItsDescription) {
  EXPECT_EQ(People.FieldDefsVdb().FieldByName(u"LAKHELY").DataTypeVdb, TVdbDataType::dtLink);
  EXPECT_EQ(People.FieldDefsVdb().FieldByName(u"LAKHELY").Size, 255);
  People.Append();
  F(u"NEV").SetAsString(u"Anna");
  EXPECT_TRUE(F(u"LAKHELY").IsNull());
  struct TCase {
    const char16_t* Text;
    const char16_t* Shown;  // null: refused
  };
  const TCase cases[] = {
      {u"Pécs", u"Pécs"},            // equal, though another name starts with it
      {u"szeged", u"Szeged"},        // the collation ignores case
      {u"Pécsv", u"Pécsvárad"},      // the only name that starts so
      {u"Sze", nullptr},             // two names start so
      {u"Kukutyin", nullptr},        // none
      {u"(4)", u"Szentes"},          // the record id in brackets
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(tk::NarrowForDiagnostics(c.Text));
    F(u"LAKHELY").SetAsString(u"Pécs");
    if (c.Shown == nullptr) {
      try {
        F(u"LAKHELY").SetAsString(c.Text);
        ADD_FAILURE() << "accepted";
      } catch (const tk::EDatabaseError& e) {
        EXPECT_EQ(e.Message(), u"\"" + std::u16string(c.Text) + u"\" is no valid entry for field \"LAKHELY\"");
      }
      EXPECT_EQ(F(u"LAKHELY").AsString(), u"Pécs") << "a refused text leaves the value";
    } else {
      F(u"LAKHELY").SetAsString(c.Text);
      EXPECT_EQ(F(u"LAKHELY").AsString(), c.Shown);
    }
  }
  // The handler decides about a text that names no record unambiguously.
  std::vector<std::u16string> asked;
  People.OnResolveLink = [&](TVdbDataSet&, const tk::TField&, const std::u16string& text, std::int32_t& id) {
    asked.push_back(text);
    if (text == u"Sze") id = 4;
  };
  F(u"LAKHELY").SetAsString(u"Sze");
  EXPECT_EQ(F(u"LAKHELY").AsString(), u"Szentes");
  EXPECT_THROW(F(u"LAKHELY").SetAsString(u"Kukutyin"), tk::EDatabaseError);
  F(u"LAKHELY").SetAsString(u"Szeged");
  EXPECT_EQ(asked, (std::vector<std::u16string>{u"Sze", u"Kukutyin"})) << "an unambiguous text is not asked about";
  // ResolveAlways asks about every text, and the handler may choose another record.
  People.ResolveAlways = true;
  People.OnResolveLink = [&](TVdbDataSet&, const tk::TField&, const std::u16string& text, std::int32_t& id) {
    if (text == u"Pécs") id = 2;
  };
  F(u"LAKHELY").SetAsString(u"Pécs");
  EXPECT_EQ(F(u"LAKHELY").AsString(), u"Pécsvárad");
  People.ResolveAlways = false;
  People.OnResolveLink = nullptr;
  F(u"LAKHELY").SetAsString(u"Szeged");
  People.Post();

  People.Close();
  People.Open();
  ASSERT_EQ(People.RecordCount(), 1);
  EXPECT_EQ(F(u"LAKHELY").AsString(), u"Szeged");
  // A linked record that is gone shows as its record id.
  Towns.First();
  while (!Towns.Eof() && Towns.FieldByName(u"NEV").AsString() != u"Szeged") Towns.Next();
  ASSERT_FALSE(Towns.Eof());
  Towns.Delete();
  People.Refresh();
  EXPECT_EQ(F(u"LAKHELY").AsString(), u"(3)");
  People.Edit();
  F(u"LAKHELY").SetAsString(u"");
  EXPECT_TRUE(F(u"LAKHELY").IsNull());
  People.Post();
}

TEST_F(LinkFieldsTest, RelationEntriesAreWrittenWithTheRecordAndDroppedWithACancel) {
  EXPECT_EQ(People.FieldDefsVdb().FieldByName(u"JART").DataTypeVdb, TVdbDataType::dtRelation);
  EXPECT_EQ(People.FieldDefsVdb().FieldByName(u"JART").Size, 8192);
  People.Append();
  F(u"NEV").SetAsString(u"Anna");
  EXPECT_TRUE(F(u"JART").IsNull());
  F(u"JART").SetAsString(u"szeged;  Pécs ; Szeged");
  EXPECT_EQ(F(u"JART").AsString(), u"Szeged; Pécs") << "each entry once, with its description";
  EXPECT_THROW(F(u"JART").SetAsString(u"Pécs; Kukutyin"), tk::EDatabaseError);
  EXPECT_EQ(F(u"JART").AsString(), u"Szeged; Pécs") << "a refused list leaves the entries";
  People.Post();
  EXPECT_EQ(F(u"JART").AsString(), u"Pécs; Szeged");

  People.Close();
  People.Open();
  EXPECT_EQ(F(u"JART").AsString(), u"Pécs; Szeged");
  People.Edit();
  F(u"JART").SetAsString(u"Szentes");
  EXPECT_EQ(F(u"JART").AsString(), u"Szentes");
  People.Cancel();
  EXPECT_EQ(F(u"JART").AsString(), u"Pécs; Szeged");
  People.Edit();
  F(u"JART").SetAsString(u"Szentes; Pécsv");
  People.Post();
  EXPECT_EQ(F(u"JART").AsString(), u"Pécsvárad; Szentes");

  // A second record keeps entries of its own; a cancelled insert leaves none behind.
  People.Append();
  F(u"NEV").SetAsString(u"Béla");
  F(u"JART").SetAsString(u"Pécs");
  People.Cancel();
  People.Append();
  F(u"NEV").SetAsString(u"Cili");
  EXPECT_TRUE(F(u"JART").IsNull()) << "the new record's id was given back, with no entries";
  People.Post();
  EXPECT_TRUE(F(u"JART").IsNull());
  People.First();
  EXPECT_EQ(F(u"NEV").AsString(), u"Anna");
  EXPECT_EQ(F(u"JART").AsString(), u"Pécsvárad; Szentes");

  People.Edit();
  F(u"JART").SetAsString(u"");
  People.Post();
  EXPECT_TRUE(F(u"JART").IsNull());
}

}  // namespace
