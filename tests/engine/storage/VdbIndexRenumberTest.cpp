// Renumbering an entry (a table's delete moves its last record into the gap) may move the
// entry within its page instead of deleting and adding it. That is a shortcut only: the file
// must hold byte for byte what the way it replaces writes, a rewrite where the entry stands
// or else a delete and an add. Two index files run the same seeded operations, one each way,
// and are compared after every renumbering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "IndexTestSupport.h"
#include "SettlementsCsv.h"
#include "TestSeed.h"
#include "storage/VdbBTree.h"
#include "types/VdbCollation.h"
#include "types/vuCodePage.h"

namespace vdb::test {
namespace {

struct TRenumberConfig {
  const char* Name;
  std::int16_t Version;
  bool VarSize;
  std::int32_t PageSize;
  bool String;
  std::int32_t Distinct;  // integer keys: values drawn from this many (few: many equal keys)
  int ExpectMoves;        // 1: some entries must move within a page, 0: none may, -1: either
};

// The settlement names in the code page of the Hungarian collation, each as often as it
// occurs (several settlements share a name).
const std::vector<std::string>& Names() {
  static const std::vector<std::string> names = [] {
    const TVdbDataType* t = TVdbDataType::GetStringType(vctString, true, 40, u"Hungarian", 6);
    const std::uint16_t cp = static_cast<const TVdbStringType&>(*t).Collation().CodePage();
    std::vector<std::string> out;
    for (const auto& row : testsupport::ReadSettlements()) {
      if (row.size() > testsupport::scTELEP && TvuCodePage::CanEncode(cp, row[testsupport::scTELEP])) {
        out.push_back(TvuCodePage::FromUnicode(cp, row[testsupport::scTELEP]));
      }
    }
    return out;
  }();
  return names;
}

TVdbKeyDesc KeysOf(const TRenumberConfig& cfg) {
  TVdbKeyPart p;
  if (cfg.String) {
    p.Type = TVdbDataType::GetStringType(vctString, true, 40, u"Hungarian", cfg.Version);
  } else {
    p.Type = TVdbDataType::GetDataType(vctInteger, true, cfg.Version);
  }
  return TIndexHarness::Keys(cfg.Version, cfg.VarSize, {p});
}

class IndexRenumberTest : public ::testing::TestWithParam<TRenumberConfig> {};

TEST_P(IndexRenumberTest, MovesWithinAPageWriteWhatDeleteAndAddWrite) {
  const TRenumberConfig& cfg = GetParam();
  const std::uint32_t seed = vidora_test::Seed(std::string("index_renumber_") + cfg.Name);
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  if (cfg.String) {
    ASSERT_FALSE(Names().empty()) << "settlement names not found";
  }
  std::mt19937 rng(seed);
  auto below = [&](std::uint32_t n) { return static_cast<std::int32_t>(rng() % n); };
  const TVdbKeyDesc keys = KeysOf(cfg);
  TIndexHarness moving(cfg.Version), plain(cfg.Version);
  moving.Create(keys, cfg.PageSize);
  plain.Create(keys, cfg.PageSize);
  auto row = [&](std::int32_t recNo) {
    TRow r;
    r.RecNo = recNo;
    TKeyValue v;
    if (below(23) == 0) {
      v.Null = true;
    } else if (cfg.String) {
      // Mostly real names; now and then a random string of letters that join in Hungarian.
      if (below(5) != 0) {
        v.Ansi = Names()[static_cast<std::size_t>(below(static_cast<std::uint32_t>(Names().size())))];
      } else {
        static const char* const kPieces[] = {"cs", "c", "dzs", "dz", "d", "gy", "g", "ly", "l", "ny", "n",
                                              "sz", "s", "ty", "t", "zs", "z", "a", "e", "o", "A", " ", "-"};
        const std::int32_t pieces = below(6);
        for (std::int32_t i = 0; i < pieces; ++i) v.Ansi += kPieces[below(sizeof kPieces / sizeof kPieces[0])];
      }
      if (v.Ansi.size() > 40) v.Ansi.resize(40);
    } else {
      v.Int = below(static_cast<std::uint32_t>(cfg.Distinct)) - cfg.Distinct / 2;
    }
    r.Values.push_back(v);
    return r;
  };
  // Both files take every change; a renumbering goes its own way in each.
  auto both = [&](const std::function<void(TIndexHarness&)>& change) {
    change(moving);
    change(plain);
  };
  std::vector<TRow> live;
  std::int64_t moves = 0, renumbers = 0;
  auto add = [&]() {
    live.push_back(row(static_cast<std::int32_t>(live.size()) + 1));
    both([&](TIndexHarness& h) { ASSERT_EQ(h.FIndex->Add_Index(h.Entry(live.back())), 0); });
  };
  auto remove = [&](std::size_t at) {
    both([&](TIndexHarness& h) { ASSERT_EQ(h.FIndex->Loesche_Index(h.Entry(live[at])), 0); });
    if (at + 1 == live.size()) {
      live.pop_back();
      return;
    }
    // The last record moves into the gap, and back now and then (a failed write undoes it).
    TRow moved = live.back();
    const std::vector<std::uint8_t> from = moving.Entry(moved);
    moved.RecNo = static_cast<std::int32_t>(at) + 1;
    const std::vector<std::uint8_t> to = moving.Entry(moved);
    const bool back = below(8) == 0;
    auto renumber = [&](const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
      const bool movedHere = moving.FIndex->Renumber(a, b);
      if (!movedHere) {
        ASSERT_EQ(moving.FIndex->Loesche_Index(a), 0);
        ASSERT_EQ(moving.FIndex->Add_Index(b), 0);
      }
      const bool inPlace = plain.FIndex->ReplaceInPlace(a, b);
      if (!inPlace) {
        ASSERT_EQ(plain.FIndex->Loesche_Index(a), 0);
        ASSERT_EQ(plain.FIndex->Add_Index(b), 0);
      }
      // A rewrite where the entry stands is the same in both.
      if (inPlace) {
        EXPECT_TRUE(movedHere);
      }
      if (movedHere && !inPlace) ++moves;
      ++renumbers;
      moving.FIndex->Flush();
      plain.FIndex->Flush();
      ASSERT_EQ(moving.FileBytes(), plain.FileBytes()) << "after renumbering " << renumbers;
    };
    renumber(from, to);
    if (back) {
      renumber(to, from);
      renumber(from, to);
    }
    live[at] = moved;
    live.pop_back();
  };
  auto removeAny = [&]() { remove(static_cast<std::size_t>(below(static_cast<std::uint32_t>(live.size())))); };
  // Grow, shrink by half, mix, shrink almost to nothing.
  const int rows = cfg.PageSize <= 512 ? 900 : 2500;
  for (int i = 0; i < rows && !HasFatalFailure(); ++i) add();
  for (int i = 0; i < rows / 2 && !HasFatalFailure(); ++i) removeAny();
  for (int i = 0; i < rows / 2 && !HasFatalFailure(); ++i) {
    if (below(3) == 0) {
      removeAny();
    } else {
      add();
    }
  }
  while (live.size() > 20 && !HasFatalFailure()) removeAny();
  ASSERT_FALSE(HasFatalFailure());
  const TVdbTreeCheckResult check = moving.FIndex->Tree().Check();
  EXPECT_TRUE(check.Ok());
  EXPECT_EQ(check.ItemCount, static_cast<std::int64_t>(live.size()));
  EXPECT_EQ(moving.FIndex->GetItemCount(), static_cast<std::int64_t>(live.size()));
  // The walk gives the model's order.
  std::sort(live.begin(), live.end(), [&](const TRow& a, const TRow& b) { return ModelCompare(keys, a, b) < 0; });
  const auto walked = moving.Walk();
  ASSERT_EQ(walked.size(), live.size());
  for (std::size_t i = 0; i < live.size(); ++i) EXPECT_EQ(walked[i], moving.Entry(live[i])) << "entry " << i;
  std::cout << "[ renumber ] " << cfg.Name << ": " << renumbers << " renumberings, " << moves
            << " moved within a page" << std::endl;
  if (cfg.ExpectMoves > 0) {
    EXPECT_GT(moves, 0);
  }
  if (cfg.ExpectMoves == 0) {
    EXPECT_EQ(moves, 0);
  }
}

const TRenumberConfig kRenumberConfigs[] = {
    {"btree_int_small_pages", 6, false, 256, false, 6, 1},
    {"btree_int_normal_pages", 6, false, 4096, false, 40, 1},
    {"btree_int_spread", 6, false, 4096, false, 100000, -1},
    {"btree_v3_int", 3, false, 256, false, 8, 1},
    {"btree_names", 6, false, 1024, true, 0, 1},
    {"bplus_names_small_pages", 6, true, 256, true, 0, 0},
    {"bplus_names_normal_pages", 6, true, 4096, true, 0, 0},
};

INSTANTIATE_TEST_SUITE_P(Kinds, IndexRenumberTest, ::testing::ValuesIn(kRenumberConfigs),
                         [](const ::testing::TestParamInfo<TRenumberConfig>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vdb::test
