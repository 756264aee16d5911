// Fault injection on restructuring and compressing: for N = 1, 2, … the Nth write or flush of
// the files fails once while a table of towns with notes gets a new column (or the database
// is compressed). A rewrite that reports success shows the new table; one that reports its
// failure shows the old table — or, when the fault came after the switch was decided, the
// new one — always whole: the towns with their ids and notes, the check clean, no file of
// the switch left, and the same table again after the session is closed and opened anew.
#include <gtest/gtest.h>

#include "../support/FaultFileSystem.h"
#include "../tables/WriteTestSupport.h"
#include "base/VdbErrorCodes.h"
#include "session/VdbLocSess.h"
#include "sql/VdbStatement.h"
#include "tables/VdbTableTransfer.h"

namespace vdb {
namespace {

constexpr int kTowns = 12;

class RestructureFaultTest : public ::testing::TestWithParam<bool> {
 protected:
  struct TWorld {
    TvuMemoryFileSystem Disk{8192};
    test::TFaultFileSystem Fs{Disk};
    TVdbPageManager PageManager;
    TvuFakeClock Clock;
    TvuFakeSleeper Sleeper{Clock};
    TvuFakeRandom Random{3};
    std::unique_ptr<TVdbLocalSession> Session;

    void Open() {
      Session = std::make_unique<TVdbLocalSession>(PageManager, Fs, TvuServices{Clock, Sleeper, Random},
                                                   &VdbSqlCompiler());
      Session->Initialize(2);
      Session->SetPrivateDir(u"/private");
      ASSERT_EQ(Session->OpenDb(u"/db"), 0);
    }
    std::int32_t Run(std::u16string_view text) {
      TVdbStatement st(Session->Catalog(), Session->LastError());
      if (const std::int16_t r = st.SetText(text); r != 0) return r;
      if (const std::int16_t r = st.Prepare(); r != 0) return r;
      return st.Execute();
    }
  };

  static void Fill(TWorld& w) {
    w.Disk.ForcePath(u"/db");
    w.Disk.ForcePath(u"/private");
    ASSERT_NO_FATAL_FAILURE(w.Open());
    ASSERT_EQ(w.Run(u"CREATE TABLE Towns (Id AUTOINC, Name VARCHAR(20), Code INTEGER, Note LONGVARCHAR)"), 0);
    ASSERT_EQ(w.Run(u"CREATE INDEX ByName ON Towns (Name)"), 0);
    for (int i = 1; i <= kTowns; ++i) {
      const std::u16string n = VdbUtf8ToUtf16(std::to_string(i));
      ASSERT_EQ(w.Run(u"INSERT INTO Towns (Name, Code, Note) VALUES ('T" + n + u"', " + n + u", 'note " + n + u"')"), 1);
    }
    ASSERT_EQ(w.Run(u"DELETE FROM Towns WHERE Code = 3"), 1);
  }

  // The table as "columns: id name code note; ..." and its check's findings.
  static std::string State(TWorld& w, std::string& problems) {
    TVdbCatalog& catalog = w.Session->Catalog();
    const std::int16_t slot = catalog.TryOpenTable(u"Towns", u"", kVdbRightsWriteMask);
    if (slot <= 0) return "cannot open: " + VdbUtf16ToUtf8(w.Session->LastError().Msg());
    auto& t = dynamic_cast<TVdbBaseTable&>(*catalog.GetRelation(slot));
    std::string text = std::to_string(t.ColumnDefs().GetCount()) + " columns:";
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t.GetRecordSize()));
    for (std::int32_t r = 1; r <= t.GetRecordCount(); ++r) {
      if (t.ReadRecord(r, record) != 0) return "unreadable record";
      const std::vector<std::uint8_t> note = t.ReadBlobValue(record, 4);
      text += " " + std::to_string(t.ReadRecordId(r)) + " " + VdbUtf16ToUtf8(test::GetText(t, record, 1)) + " " +
              std::to_string(test::GetInt(t, record, 2)) + " " + std::string(note.begin(), note.end()) + ";";
    }
    problems = test::Problems(t.VerifyTable());
    EXPECT_EQ(catalog.CloseRelation(slot), 0);
    return text;
  }

  static std::int16_t Rewrite(TWorld& w, bool compress) {
    TVdbCatalog& catalog = w.Session->Catalog();
    if (compress) return catalog.CompressDatabase();
    const std::int16_t slot = catalog.TryOpenTable(u"Towns", u"", kVdbRightsWriteMask);
    if (slot <= 0) return slot;
    auto& t = dynamic_cast<TVdbBaseTable&>(*catalog.GetRelation(slot));
    TVdbTableAlteration a = t.Describe();
    TVdbNewColumn extra;
    extra.Name = u"Extra";
    extra.ColumnType = vctInteger;
    extra.Nullable = true;
    a.Columns.push_back(TVdbAlterColumn{extra, 0});
    const std::int16_t r = catalog.AlterTable(slot, a);
    if (catalog.GetRelation(slot) != nullptr) static_cast<void>(catalog.CloseRelation(slot));
    return r;
  }
};

TEST_P(RestructureFaultTest, AFailedWriteLeavesTheOldOrTheNewTableWhole) {
  const bool compress = GetParam();
  std::string oldState, newState, problems;
  {
    TWorld w;
    ASSERT_NO_FATAL_FAILURE(Fill(w));
    oldState = State(w, problems);
    ASSERT_EQ(Rewrite(w, compress), 0) << VdbUtf16ToUtf8(w.Session->LastError().Msg());
    newState = State(w, problems);
    ASSERT_EQ(problems, "");
  }
  int failures = 0;
  bool completed = false;
  // Every write and flush of one rewrite gets its turn; the bound is far above their number.
  for (std::int64_t n = 1; n <= 5000 && !completed; ++n) {
    SCOPED_TRACE("failing write or flush " + std::to_string(n));
    TWorld w;
    ASSERT_NO_FATAL_FAILURE(Fill(w));
    w.Fs.Arm(n);
    const std::int16_t r = Rewrite(w, compress);
    completed = !w.Fs.Fired();
    w.Fs.Arm(0);
    const std::string after = State(w, problems);
    EXPECT_EQ(problems, "");
    if (r >= 0) {
      EXPECT_EQ(after, newState);
    } else {
      ++failures;
      EXPECT_TRUE(after == oldState || after == newState) << after;
    }
    EXPECT_FALSE(w.Disk.FileExists(u"/db/Towns.vdbt.switch"));
    EXPECT_FALSE(w.Disk.DirectoryExists(u"/db/Towns.vdbt.new"));
    EXPECT_FALSE(w.Disk.DirectoryExists(u"/db/Towns.vdbt.old"));
    w.Session.reset();
    ASSERT_NO_FATAL_FAILURE(w.Open());
    EXPECT_EQ(State(w, problems), after) << "the session opened anew sees the same table";
    EXPECT_EQ(problems, "");
  }
  EXPECT_TRUE(completed);
  EXPECT_GT(failures, 10) << "the faults met the rewrite";
}

INSTANTIATE_TEST_SUITE_P(AlterAndCompress, RestructureFaultTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compress" : "Alter"; });

}  // namespace
}  // namespace vdb
