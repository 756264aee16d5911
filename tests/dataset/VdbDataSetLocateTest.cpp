// Locate and Lookup of the table dataset over the settlement database: exact, partial and
// case-insensitive keys, several key fields, NULL keys, numbers, the filter in force, the
// answers when nothing matches or the search is faulty, and a Lookup that moves nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DataSetTestSupport.h"
#include "VdbTable.h"
#include "WalkBound.h"

namespace {

using namespace vdbds;

// Each test gets a freshly opened table over the settlement database's Irsz table in TELEP index
// order. Scrolls counts AfterScroll calls, so a test can tell whether the cursor moved.
class DataSetLocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Database.SetName(u"VdbDatabase1");
    Table.Name = u"Table1";
    Database.SetLocation(dstest::SettlementDatabase().u16string());
    Table.SetDatabaseName(u"VdbDatabase1");
    Table.SetTableName(u"Irsz");
    Table.SetIndexName(u"TELEP");
    // The tests compare this count before and after a call. A Locate that finds a record must
    // raise it by exactly one, and a miss or a Lookup must leave it unchanged.
    Table.AfterScroll = [this](tk::TDataSet&) { ++Scrolls; };
    Table.Open();
  }
  // Every field is read as text here, so IRSZ compares against strings such as "8127".
  std::u16string Text(const char16_t* field) { return Table.FieldByName(field).AsString(); }

  TVdbLibraryCalls Calls;
  TVdbDatabase Database{Calls};
  TVdbTable Table;
  // gtest builds a new fixture for each test, so the count starts at zero every time.
  int Scrolls = 0;
};

TEST_F(DataSetLocateTest, FindsTheFirstRecordOfTheOrderWithTheKeyValues) {
  struct TCase {
    const char16_t* Fields;
    std::vector<tk::TFieldValue> Values;
    TLocateOptions Options;
    const char16_t* Telep;  // of the record found
    const char16_t* Irsz;
  };
  // Field lists are taken in lower case and with a space after the semicolon. The last case gives
  // NEPESS a key written as text.
  const TCase cases[] = {
      {u"TELEP", {std::u16string(u"Aba")}, 0, u"Aba", u"8127"},
      {u"TELEP", {std::u16string(u"aBA")}, loCaseInsensitive, u"Aba", u"8127"},
      {u"TELEP", {std::u16string(u"Abal")}, loPartialKey, u"Abaliget", u"7678"},
      {u"TELEP", {std::u16string(u"abal")}, loPartialKey | loCaseInsensitive, u"Abaliget", u"7678"},
      {u"IRSZ", {std::int64_t{5241}}, 0, u"Abádszalók", u"5241"},
      {u"telep;irsz", {std::u16string(u"Abasár"), std::u16string(u"3261")}, 0, u"Abasár", u"3261"},
      {u"MEGYE; NEPESS", {std::u16string(u"Baranya"), std::int64_t{615}}, 0, u"Abaliget", u"7678"},
      {u"RANG;NEPESS", {std::u16string(u"város"), std::u16string(u"3799")}, 0, u"Abádszalók", u"5241"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(tk::Utf16ToUtf8(c.Fields));
    // The move to the last record happens before the count is read. The one extra scroll expected
    // after that comes from the Locate alone.
    Table.Last();
    const int before = Scrolls;
    // ASSERT ends the loop at the first miss, because the field reads after it would still show
    // the previous case's record.
    ASSERT_TRUE(Table.Locate(c.Fields, c.Values, c.Options));
    EXPECT_EQ(Text(u"TELEP"), c.Telep);
    EXPECT_EQ(Text(u"IRSZ"), c.Irsz);
    EXPECT_EQ(Scrolls, before + 1) << "one scroll to the record found";
  }
}

TEST_F(DataSetLocateTest, ANullKeyFindsTheFirstRecordWithoutAValue) {
  // A default-constructed field value serves as the NULL key.
  ASSERT_TRUE(Table.Locate(u"TELK", {tk::TFieldValue{}}));
  EXPECT_TRUE(Table.FieldByName(u"TELK").IsNull());
  // The found name is kept so it can be compared with the first record without TELK reached by
  // walking from the start.
  const std::u16string found = Text(u"TELEP");
  // No record before it in the order lacks a value.
  Table.First();
  testsupport::TWalkBound bound(4000, "the walk to the first record without TELK");
  while (!Table.Eof() && !Table.FieldByName(u"TELK").IsNull() && bound.Step()) Table.Next();
  EXPECT_EQ(Text(u"TELEP"), found);
}

TEST_F(DataSetLocateTest, NoMatchKeepsTheActiveRecordAndFaultsAreReported) {
  // Abasár is made the active record so each miss and fault below can be checked against it.
  ASSERT_TRUE(Table.Locate(u"TELEP", {std::u16string(u"Abasár")}));
  const int before = Scrolls;
  EXPECT_FALSE(Table.Locate(u"TELEP", {std::u16string(u"Nincs ilyen")}));
  // This misses even though the name exists, because no Abasár record has IRSZ 9999.
  EXPECT_FALSE(Table.Locate(u"TELEP;IRSZ", {std::u16string(u"Abasár"), std::u16string(u"9999")}));
  EXPECT_EQ(Text(u"TELEP"), u"Abasár");
  EXPECT_EQ(Scrolls, before);

  struct TFault {
    const char16_t* Fields;
    std::vector<tk::TFieldValue> Values;
    const char16_t* MessageStart;
  };
  // Only the start of each message is compared. In the third case the text "sok" as a NEPESS key
  // fails with a message naming the dataset, which is Table1 as set in SetUp.
  const TFault faults[] = {
      {u"NINCS", {std::u16string(u"x")}, u"Field NINCS not found"},
      {u"TELEP;IRSZ", {std::u16string(u"Aba")}, u"2 key fields but 1 key values given"},
      {u"NEPESS", {std::u16string(u"sok")}, u"Locating in dataset Table1"},
  };
  for (const TFault& f : faults) {
    SCOPED_TRACE(tk::Utf16ToUtf8(f.Fields));
    try {
      Table.Locate(f.Fields, f.Values);
      ADD_FAILURE() << "no error";
    } catch (const tk::EDatabaseError& e) {
      EXPECT_EQ(e.Message().substr(0, std::u16string(f.MessageStart).size()), f.MessageStart)
          << tk::Utf16ToUtf8(e.Message());
    }
    // This is checked after each fault, so a failing Locate is shown to keep the active record.
    EXPECT_EQ(Text(u"TELEP"), u"Abasár");
  }
}

TEST_F(DataSetLocateTest, SearchesWhatTheFilterShows) {
  // With this filter on, Aba itself is hidden, yet the partial key still finds the first village
  // in TELEP order.
  Table.SetFilter(u"RANG = 'község'");
  Table.SetFiltered(true);
  EXPECT_FALSE(Table.Locate(u"TELEP", {std::u16string(u"Aba")})) << "Aba is a town";
  ASSERT_TRUE(Table.Locate(u"TELEP", {std::u16string(u"Aba")}, loPartialKey));
  EXPECT_EQ(Text(u"TELEP"), u"Abaliget") << "the first village whose name starts so";
  Table.SetFiltered(false);
  EXPECT_TRUE(Table.Locate(u"TELEP", {std::u16string(u"Aba")}));
}

TEST_F(DataSetLocateTest, LookupReadsTheFoundRecordAndMovesNothing) {
  ASSERT_TRUE(Table.Locate(u"TELEP", {std::u16string(u"Abasár")}));
  const int before = Scrolls;
  // Lookup returns one value per name in the result list, in that order. NEPESS comes back as
  // int64 and the other fields as text.
  const std::vector<tk::TFieldValue> values =
      Table.Lookup(u"TELEP", {std::u16string(u"Abaliget")}, u"IRSZ;MEGYE;NEPESS;EGYEB;TELK");
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(std::get<std::u16string>(values[0]), u"7678");
  EXPECT_EQ(std::get<std::u16string>(values[1]), u"Baranya");
  EXPECT_EQ(std::get<std::int64_t>(values[2]), 615);
  EXPECT_EQ(std::get<std::u16string>(values[3]), u"KSH kód: 12548.");
  EXPECT_EQ(std::get<std::u16string>(values[4]), u"72");
  EXPECT_EQ(Text(u"TELEP"), u"Abasár") << "the active record stays";
  EXPECT_EQ(Scrolls, before);
  // Next must leave Abasár, which shows that the Lookup left no cursor behind on Abaliget.
  Table.Next();
  EXPECT_NE(Text(u"TELEP"), u"Abasár") << "and the engine stands where the dataset does";
  // A key that matches nothing gives an empty vector rather than a row of nulls.
  EXPECT_TRUE(Table.Lookup(u"TELEP", {std::u16string(u"Nincs ilyen")}, u"IRSZ").empty());
  // A found record whose field has no value gives monostate in that slot.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      Table.Lookup(u"TELEP", {std::u16string(u"Aba")}, u"TELK").at(0)))
      << "Aba has no telephone area";
}

}  // namespace
