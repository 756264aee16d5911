// Kill loop of the rewriting operations: a child process (fork) opens a database of the real
// file system and restructures its "Towns" table again and again (a column added, then
// dropped) with a compression of the database every third call, writing the number of each
// finished call to a side file. The parent kills it with SIGKILL, either at a random moment
// or — so that every point of the switch between the old and the new files is met — at the
// n-th file step of a switch. Opening the table again must show the table of the last
// finished call or of the one in flight, never a mixture: the towns with their ids, names,
// codes and notes unchanged, the columns of one of the two shapes, the check clean and
// nothing of the switch left behind.
//
// The seed comes from VIDORA_SEED (printed); VDB_KILL_TRIALS sets the number of trials.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "../tables/ChildProcessSupport.h"
#include "../tables/TownStepsSupport.h"
#include "TestSeed.h"
#include "session/VdbLocSess.h"
#include "tables/VdbTableSwitch.h"
#include "tables/VdbTableTransfer.h"

namespace vdb {
namespace {

constexpr int kInitialTowns = 60;

// A session of its own over the directory.
struct TSessionWorld {
  explicit TSessionWorld(const std::filesystem::path& dir)
      : Fs(u""), Session(PageManager, Fs, TvuServices{Clock, Sleeper, Random}, &VdbSqlCompiler()) {
    Session.Initialize(3);
    Session.SetPrivateDir(VdbUtf8ToUtf16((dir / "private").string()));
    OpenResult = Session.OpenDb(VdbUtf8ToUtf16(dir.string()));
  }
  TvuOSFileSystem Fs;
  TVdbPageManager PageManager;
  TvuFakeClock Clock;
  TvuFakeSleeper Sleeper{Clock};
  TvuFakeRandom Random{9};
  TVdbLocalSession Session;
  std::int16_t OpenResult = 0;
};

// Call k (from 1): every third compresses, the others add "EXTRA" or drop it again.
bool IsCompress(std::int32_t k) { return k % 3 == 0; }
// Whether the table has the extra column after `calls` finished calls.
bool HasExtra(std::int32_t calls) {
  int toggles = 0;
  for (std::int32_t k = 1; k <= calls; ++k) toggles += IsCompress(k) ? 0 : 1;
  return toggles % 2 == 1;
}

std::int32_t RunCall(TVdbCatalog& catalog, TVdbRltnIdx slot, std::int32_t k) {
  if (IsCompress(k)) return catalog.CompressDatabase();
  auto* table = dynamic_cast<TVdbBaseTable*>(catalog.GetRelation(slot));
  if (table == nullptr) return -1;
  TVdbTableAlteration a = table->Describe();
  if (HasExtra(k - 1)) {
    a.Columns.pop_back();
  } else {
    TVdbNewColumn extra;
    extra.Name = u"EXTRA";
    extra.ColumnType = vctInteger;
    extra.Nullable = true;
    a.Columns.push_back(TVdbAlterColumn{extra, 0});
  }
  return catalog.AlterTable(slot, a);
}

std::int32_t gStepsLeft = 0;
void CountStep() {
  if (--gStepsLeft == 0) ::raise(SIGKILL);
}

[[noreturn]] void RunChild(const std::filesystem::path& dir, std::int32_t killAtStep) {
  const int progress = ::open((dir / "progress").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  TSessionWorld world(dir);
  if (world.OpenResult != 0 || progress < 0) ::_exit(2);
  TVdbCatalog& catalog = world.Session.Catalog();
  const std::int16_t slot = catalog.OpenTable(u"Towns", u"", kVdbRightsWriteMask);
  if (slot <= 0) ::_exit(3);
  const int ready = ::open((dir / "ready").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (ready < 0) ::_exit(2);
  ::close(ready);
  if (killAtStep > 0) {
    gStepsLeft = killAtStep;
    VdbTableSwitchStepHook = &CountStep;
  }
  for (std::int32_t k = 1;; ++k) {
    if (RunCall(catalog, slot, k) < 0) ::_exit(4);
    if (::pwrite(progress, &k, sizeof k, 0) != static_cast<ssize_t>(sizeof k)) ::_exit(6);
  }
}

TEST(RestructureKillLoopTest, KilledRewriteLeavesTheOldOrTheNewTable) {
  const char* env = std::getenv("VDB_KILL_TRIALS");
  const int trials = env != nullptr ? std::max(1, std::atoi(env)) : 60;
  const std::uint32_t runSeed = vidora_test::Seed("RestructureKillLoopTest");
  std::mt19937 rng(runSeed);
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vidora-rewrite-kill-" + std::to_string(::getpid()));
  const std::vector<test::TModelTown> towns = test::InitialTowns(kInitialTowns);
  int inFlightSeen = 0, switchesLeft = 0;
  for (int trial = 0; trial < trials && !HasFatalFailure(); ++trial) {
    // Half the trials stop at a file step of a switch (up to about the steps of three
    // switches), the others at a random moment.
    const std::int32_t killAtStep = trial % 2 == 0 ? static_cast<std::int32_t>(1 + rng() % 60) : 0;
    SCOPED_TRACE("trial " + std::to_string(trial) + ", kill at switch step " + std::to_string(killAtStep));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "private");
    ASSERT_NO_FATAL_FAILURE(test::CreateTownsOnDisk(dir, towns));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunChild(dir, killAtStep);
    for (int wait = 0; wait < 20000 && !std::filesystem::exists(dir / "ready"); ++wait) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_TRUE(std::filesystem::exists(dir / "ready")) << "the child did not open the table";
    if (killAtStep == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % 400000));
      ::kill(child, SIGKILL);
    }
    int status = 0;
    pid_t ended = 0;
    // A child that never reaches its step would run for ever: it is stopped after a long
    // wait and the trial fails.
    for (int wait = 0; wait < 120000 && ended == 0; ++wait) {
      ended = ::waitpid(child, &status, WNOHANG);
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      FAIL() << "the child did not reach switch step " << killAtStep;
    }
    ASSERT_EQ(ended, child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);

    const std::int32_t confirmed = test::ReadProgress(dir);
    switchesLeft += std::filesystem::exists(dir / "Towns.vdbt.switch") ? 1 : 0;
    TSessionWorld world(dir);
    ASSERT_EQ(world.OpenResult, 0);
    const std::int16_t slot = world.Session.Catalog().OpenTable(u"Towns", u"", kVdbRightsWriteMask);
    ASSERT_GT(slot, 0) << VdbUtf16ToUtf8(world.Session.LastError().Msg());
    auto& t = dynamic_cast<TVdbBaseTable&>(*world.Session.Catalog().GetRelation(slot));
    const bool extra = t.ColumnDefs().GetCount() == 5;
    ASSERT_TRUE(extra || t.ColumnDefs().GetCount() == 4);
    if (extra != HasExtra(confirmed)) {
      ASSERT_EQ(extra, HasExtra(confirmed + 1)) << "confirmed calls " << confirmed;
      ++inFlightSeen;
    }
    EXPECT_EQ(test::ModelState(t), towns);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(t.GetRecordSize()));
    for (std::int32_t r = 1; r <= t.GetRecordCount(); ++r) {
      ASSERT_EQ(t.ReadRecord(r, record), 0);
      EXPECT_EQ(t.ReadRecordId(r), r) << "record ids stay with their records";
    }
    ASSERT_EQ(test::Problems(t.VerifyTable()), "");
    EXPECT_FALSE(std::filesystem::exists(dir / "Towns.vdbt.switch"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Towns.vdbt.new"));
    EXPECT_FALSE(std::filesystem::exists(dir / "Towns.vdbt.old"));
  }
  std::filesystem::remove_all(dir);
  if (env != nullptr) {
    std::cout << "rewrite kill loop: " << trials << " trials, " << inFlightSeen << " calls in flight found complete, "
              << switchesLeft << " switches left by the kill\n";
  }
}

}  // namespace
}  // namespace vdb
