// The bytes an index file holds after a fixed sequence of inserts, deletes and renumberings
// are pinned for both tree kinds: the file format is the trees' page layout, and a faster way
// to the same tree must write exactly the same pages. The sequence is fixed (not seeded from
// the run), so that its file can be pinned; the randomised model tests cover the behaviour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "IndexTestSupport.h"
#include "storage/VdbBPlusTree.h"
#include "storage/VdbBTree.h"

namespace vdb::test {
namespace {

struct TBytesConfig {
  const char* Name;
  std::int16_t Version;
  bool VarSize;
  std::int32_t PageSize;
  bool String;
  std::uint64_t Expected;      // FNV-1a of the file at the end of each phase
  std::int64_t ExpectedSize;  // of the file at the end
};

// FNV-1a, continued from `h` over `bytes`.
std::uint64_t Fnv1a(std::uint64_t h, const std::vector<std::uint8_t>& bytes) {
  for (std::uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001B3ULL;
  }
  return h;
}

TVdbKeyDesc KeysOf(const TBytesConfig& cfg) {
  TVdbKeyPart p;
  if (cfg.String) {
    p.Type = TVdbDataType::GetStringType(vctString, true, 24, u"", cfg.Version);
  } else {
    p.Type = TVdbDataType::GetDataType(vctInteger, true, cfg.Version);
  }
  return TIndexHarness::Keys(cfg.Version, cfg.VarSize, {p});
}

// Runs the sequence; returns the hash of the file's bytes at the end of each phase (flushed),
// and in `size` its final size.
std::uint64_t RunSequence(const TBytesConfig& cfg, std::int64_t& size) {
  TIndexHarness h(cfg.Version);
  const TVdbKeyDesc keys = KeysOf(cfg);
  h.Create(keys, cfg.PageSize);
  EXPECT_EQ(h.FIndex->IsVariableSize(), cfg.VarSize);
  std::mt19937 rng(20261214);
  auto below = [&](std::uint32_t n) { return static_cast<std::int32_t>(rng() % n); };
  auto row = [&](std::int32_t recNo) {
    TRow r;
    r.RecNo = recNo;
    TKeyValue v;
    if (below(17) == 0) {
      v.Null = true;
    } else if (cfg.String) {
      static const char kLetters[] = "abcdeAB z";
      const std::int32_t len = below(8);
      for (std::int32_t i = 0; i < len; ++i) v.Ansi.push_back(kLetters[below(sizeof(kLetters) - 1)]);
    } else {
      v.Int = below(400) - 200;
    }
    r.Values.push_back(v);
    return r;
  };
  // Live rows by record number 1..n, kept dense as a table's heap file keeps them: a delete
  // moves the last record into the gap and renumbers its entry.
  std::vector<TRow> live;
  auto add = [&]() {
    live.push_back(row(static_cast<std::int32_t>(live.size()) + 1));
    EXPECT_EQ(h.FIndex->Add_Index(h.Entry(live.back())), 0);
  };
  auto remove = [&](std::size_t at) {
    EXPECT_EQ(h.FIndex->Loesche_Index(h.Entry(live[at])), 0);
    if (at + 1 == live.size()) {
      live.pop_back();
      return;
    }
    TRow moved = live.back();
    const std::vector<std::uint8_t> from = h.Entry(moved);
    moved.RecNo = static_cast<std::int32_t>(at) + 1;
    const std::vector<std::uint8_t> to = h.Entry(moved);
    if (!h.FIndex->ReplaceInPlace(from, to)) {
      EXPECT_EQ(h.FIndex->Loesche_Index(from), 0);
      EXPECT_EQ(h.FIndex->Add_Index(to), 0);
    }
    live[at] = moved;
    live.pop_back();
  };
  std::uint64_t hash = 0xCBF29CE484222325ULL;
  auto phaseEnd = [&]() {
    const TVdbTreeCheckResult check = h.FIndex->Tree().Check();
    EXPECT_TRUE(check.Ok());
    EXPECT_EQ(check.ItemCount, static_cast<std::int64_t>(live.size()));
    h.FIndex->Flush();
    const std::vector<std::uint8_t> bytes = h.FileBytes();
    size = static_cast<std::int64_t>(bytes.size());
    hash = Fnv1a(hash, bytes);
  };
  auto removeAny = [&]() { remove(static_cast<std::size_t>(below(static_cast<std::uint32_t>(live.size())))); };
  // Grow, shrink by half at random, grow again, shrink almost to nothing: splits, merges,
  // rotations, freed and reused pages, a falling height.
  for (int i = 0; i < 1500; ++i) add();
  phaseEnd();
  for (int i = 0; i < 750; ++i) removeAny();
  phaseEnd();
  for (int i = 0; i < 900; ++i) {
    if (below(3) == 0) {
      removeAny();
    } else {
      add();
    }
  }
  phaseEnd();
  while (live.size() > 40) removeAny();
  phaseEnd();
  return hash;
}

class IndexBytesTest : public ::testing::TestWithParam<TBytesConfig> {};

TEST_P(IndexBytesTest, FixedSequenceWritesThePinnedFile) {
  const TBytesConfig& cfg = GetParam();
  std::int64_t size = 0;
  const std::uint64_t hash = RunSequence(cfg, size);
  EXPECT_EQ(size, cfg.ExpectedSize);
  EXPECT_EQ(hash, cfg.Expected) << std::hex << "0x" << hash;
}

const TBytesConfig kBytesConfigs[] = {
    {"btree_int_small_pages", 6, false, 256, false, 0x812a0e3c5df6c98cULL, 32768},
    {"btree_int_normal_pages", 6, false, 4096, false, 0xd0ebf6d1bb1269abULL, 40960},
    {"btree_v3_int", 3, false, 256, false, 0x2142fbafc8c31d80ULL, 8192},
    {"btree_string", 6, false, 512, true, 0x547433bdd097964cULL, 90112},
    {"bplus_string_small_pages", 6, true, 256, true, 0x21f4e40fc97a933fULL, 32768},
    {"bplus_string_normal_pages", 6, true, 4096, true, 0xee811d0c08dc2a41ULL, 32768},
};

INSTANTIATE_TEST_SUITE_P(Kinds, IndexBytesTest, ::testing::ValuesIn(kBytesConfigs),
                         [](const ::testing::TestParamInfo<TBytesConfig>& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vdb::test
