// Randomised model tests of the index trees: sequences of inserts, deletes, renumberings,
// searches and steps in both directions against a sorted model, over a table of
// configurations (both tree kinds, tiny pages that force splits and merges, fixed and variable
// keys, duplicates, descending parts, nulls, exact float order, old file versions). The seed
// is printed; set VIDORA_SEED to replay a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <random>

#include "IndexTestSupport.h"
#include "TestSeed.h"
#include "storage/VdbBPlusTree.h"
#include "storage/VdbBTree.h"
#include "storage/vuCrypt.h"

namespace vdb::test {
namespace {

const TVdbDataType* Int(bool nullable, int level) { return TVdbDataType::GetDataType(vctInteger, nullable, level); }
const TVdbDataType* Small(bool nullable, int level) { return TVdbDataType::GetDataType(vctSmallInt, nullable, level); }
const TVdbDataType* Flt(bool nullable, int level) { return TVdbDataType::GetFloatType(vctFloat, nullable, 0, level); }
const TVdbDataType* Str(int len, bool nullable, const char16_t* coll, int level) {
  return TVdbDataType::GetStringType(vctString, nullable, len, coll, level);
}
const TVdbDataType* Wide(int len, bool nullable, const char16_t* coll, int level) {
  return TVdbDataType::GetStringType(vctWideString, nullable, len, coll, level);
}

struct TConfig {
  const char* Name;
  std::int16_t Version;
  bool VarSize;
  std::int32_t PageSize;
  TVdbKeyDesc (*Keys)();
  bool Enciphered = false;  // pages enciphered on disk, plain in the cache
};

TVdbKeyPart Part(const TVdbDataType* t, bool desc = false, std::int32_t keyLength = 0) {
  TVdbKeyPart p;
  p.Type = t;
  p.Descending = desc;
  p.KeyLength = keyLength;
  return p;
}

const TConfig kConfigs[] = {
    {"btree_int_tiny", 6, false, 256, [] { return TIndexHarness::Keys(6, false, {Part(Int(true, 6))}); }},
    {"btree_int_normal", 6, false, 4096, [] { return TIndexHarness::Keys(6, false, {Part(Int(false, 6))}); }},
    {"btree_v4_desc_two_parts", 4, false, 256,
     [] { return TIndexHarness::Keys(4, false, {Part(Small(true, 4), true), Part(Int(false, 4))}); }},
    {"btree_v3_int", 3, false, 256, [] { return TIndexHarness::Keys(3, false, {Part(Int(true, 3))}); }},
    {"btree_float_exact", 6, false, 256, [] { return TIndexHarness::Keys(6, false, {Part(Flt(true, 6))}); }},
    {"btree_v5_truncated_string", 5, false, 512,
     [] {
       return TIndexHarness::Keys(5, false, {Part(Str(30, true, u"Hungarian", 5), false, 12), Part(Int(false, 5), true)});
     }},
    {"bplus_string_tiny", 6, true, 256,
     [] { return TIndexHarness::Keys(6, true, {Part(Str(20, true, u"Hungarian", 6))}); }},
    {"bplus_string_int_desc", 6, true, 512,
     [] { return TIndexHarness::Keys(6, true, {Part(Str(40, false, u"", 6)), Part(Int(true, 6), true)}); }},
    {"bplus_wide_tiny", 6, true, 256,
     [] { return TIndexHarness::Keys(6, true, {Part(Wide(12, true, u"Hungarian", 6))}); }},
    {"bplus_string_normal", 6, true, 4096,
     [] { return TIndexHarness::Keys(6, true, {Part(Str(60, false, u"Hungarian", 6))}); }},
    {"bplus_string_desc", 6, true, 256,
     [] { return TIndexHarness::Keys(6, true, {Part(Str(16, true, u"Hungarian", 6), true)}); }},
    {"btree_int_enciphered", 6, false, 256, [] { return TIndexHarness::Keys(6, false, {Part(Int(true, 6))}); }, true},
    {"bplus_string_enciphered", 6, true, 256,
     [] { return TIndexHarness::Keys(6, true, {Part(Str(20, true, u"Hungarian", 6))}); }, true},
};

std::uint32_t SeedFor(const char* name) { return vidora_test::Seed(name); }

// Random values from small domains, so that equal keys are common.
class TValueGen {
 public:
  explicit TValueGen(std::uint32_t seed) : FRng(seed) {}
  std::mt19937& Rng() { return FRng; }
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(FRng); }

  TKeyValue Value(const TVdbDataType& t) {
    TKeyValue v;
    if (t.Nullable() && Uniform(0, 9) == 0) {
      v.Null = true;
      return v;
    }
    switch (t.ColumnType()) {
      case vctFloat: {
        static const double kFloats[] = {-std::numeric_limits<double>::infinity(), -1.5, -0.0, 0.0, 1.0,
                                         1.0000000000000002, 2.0, 2.0000000000000004, 1e300,
                                         std::numeric_limits<double>::infinity(),
                                         std::numeric_limits<double>::quiet_NaN()};
        v.Float = kFloats[Uniform(0, 10)];
        break;
      }
      case vctString: {
        // Hungarian letters in code page 1250: á é ö ő ü ű and the digraph letters.
        static const char kAlphabet[] = "aAcsSzZe \xE1\xE9\xF6\xF5\xFC\xFBgy";
        const auto& s = static_cast<const TVdbStringType&>(t);
        const int len = Uniform(0, 9) == 0 ? Uniform(0, s.MaxLength()) : Uniform(0, 4);
        for (int i = 0; i < len; ++i) v.Ansi.push_back(kAlphabet[Uniform(0, sizeof(kAlphabet) - 2)]);
        break;
      }
      case vctWideString: {
        static const char16_t kAlphabet[] = u"aAcsSz \u00E1\u0151\u0171\u00FC";
        const auto& s = static_cast<const TVdbStringType&>(t);
        const int len = Uniform(0, 9) == 0 ? Uniform(0, s.MaxLength()) : Uniform(0, 4);
        for (int i = 0; i < len; ++i) v.Wide.push_back(kAlphabet[Uniform(0, 10)]);
        break;
      }
      default:
        v.Int = Uniform(-6, 6);
    }
    return v;
  }
  TRow Row(const TVdbKeyDesc& keys, std::int32_t recNo) {
    TRow r;
    r.RecNo = recNo;
    for (const auto& p : keys.Parts) r.Values.push_back(Value(*p.Type));
    return r;
  }

 private:
  std::mt19937 FRng;
};

struct TModelRow {
  TRow Row;
  std::vector<std::uint8_t> Entry;
};

class IndexModelTest : public ::testing::TestWithParam<TConfig> {};

TEST_P(IndexModelTest, RandomOperationsMatchTheModel) {
  const TConfig& cfg = GetParam();
  const std::uint32_t seed = SeedFor(cfg.Name);
  SCOPED_TRACE(::testing::Message() << "config " << cfg.Name << " VIDORA_SEED=" << seed);
  TValueGen gen(seed);
  const TvuCryptor cryptor(emFast, u"Titkos jelsz\u00f3");
  TIndexHarness h(cfg.Version, u"idx.vdbx", cfg.Enciphered ? &cryptor : nullptr);
  const TVdbKeyDesc keys = cfg.Keys();
  h.Create(keys, cfg.PageSize);
  ASSERT_EQ(h.FIndex->IsVariableSize(), cfg.VarSize);

  std::vector<TModelRow> model;
  auto lower = [&](const TRow& key) {
    return std::lower_bound(model.begin(), model.end(), key, [&](const TModelRow& m, const TRow& k) {
      return ModelCompare(keys, m.Row, k) < 0;
    });
  };
  int verifications = 0;
  auto verify = [&](int step) {
    SCOPED_TRACE(::testing::Message() << "after step " << step);
    const TVdbTreeCheckResult tc = h.FIndex->Tree().Check();
    EXPECT_TRUE(tc.Ok()) << (tc.Problems.empty() ? "unordered" : std::string(tc.Problems[0].begin(), tc.Problems[0].end()));
    // The index check walks the index once more; every few rounds is enough.
    if (verifications++ % 4 == 0) {
      EXPECT_TRUE(h.FIndex->Check(static_cast<std::int64_t>(model.size())).empty());
    }
    const auto walked = h.Walk();
    ASSERT_EQ(walked.size(), model.size());
    for (std::size_t i = 0; i < model.size(); ++i) ASSERT_EQ(walked[i], model[i].Entry) << "position " << i;
    EXPECT_EQ(h.FIndex->GetItemCount(), static_cast<std::int64_t>(model.size()));
  };

  constexpr int kSteps = 2400;
  std::vector<std::uint8_t> walkAt;  // where the kept walk stands (empty: not started)
  std::int32_t nextRecNo = 1;
  int maxHeight = 0;
  int replacements = 0;
  int fitting = 0;  // renumberings whose new entry sorts where the old one stood
  for (int step = 0; step < kSteps; ++step) {
    const bool growing = step < kSteps * 55 / 100;
    const int op = gen.Uniform(0, 99);
    const int insertShare = growing ? 60 : 22;
    if (op < insertShare || model.empty()) {
      TModelRow m{gen.Row(keys, nextRecNo++), {}};
      m.Entry = h.Entry(m.Row);
      ASSERT_EQ(h.FIndex->Add_Index(m.Entry), 0);
      model.insert(lower(m.Row), std::move(m));
    } else if (op < insertShare + 25) {
      const auto at = model.begin() + gen.Uniform(0, static_cast<int>(model.size()) - 1);
      ASSERT_EQ(h.FIndex->Loesche_Index(at->Entry), 0);
      model.erase(at);
    } else if (op < insertShare + 28) {
      const TRow absent = gen.Row(keys, nextRecNo + 1000000);
      EXPECT_EQ(h.FIndex->Loesche_Index(h.Entry(absent)), 1);
    } else if (op < insertShare + 40) {
      static const std::int32_t kRecNos[] = {0, INT32_MIN, INT32_MAX, 7};
      TRow key = gen.Row(keys, kRecNos[gen.Uniform(0, 3)]);
      std::vector<std::uint8_t> buf = h.Entry(key);
      const auto it = lower(key);
      const std::int64_t seqNo = h.FIndex->CalcItemSequenceNo(buf);
      EXPECT_EQ(seqNo, static_cast<std::int64_t>(it - model.begin()) + 1);
      if (it == model.end()) {
        EXPECT_EQ(h.FIndex->Suche_Index(buf), 1);
      } else {
        ASSERT_EQ(h.FIndex->Suche_Index(buf), 0);
        EXPECT_EQ(buf, it->Entry);
      }
    } else if (op < insertShare + 52) {
      const auto i = static_cast<std::size_t>(gen.Uniform(0, static_cast<int>(model.size()) - 1));
      std::vector<std::uint8_t> next = model[i].Entry, prev = model[i].Entry;
      if (i + 1 < model.size()) {
        ASSERT_EQ(h.FIndex->Naechster_Index(next), 0);
        EXPECT_EQ(next, model[i + 1].Entry);
      } else {
        EXPECT_EQ(h.FIndex->Naechster_Index(next), 1);
      }
      if (i > 0) {
        ASSERT_EQ(h.FIndex->Vorheriger_Index(prev), 0);
        EXPECT_EQ(prev, model[i - 1].Entry);
      } else {
        EXPECT_EQ(h.FIndex->Vorheriger_Index(prev), 1);
      }
    } else if (op < insertShare + 62) {
      // A walk kept across the other operations: each step goes on from the entry the last one
      // reached, along the kept path or, after writes, by a new descent; the entry it stands on
      // may have been deleted meanwhile.
      const bool forward = gen.Uniform(0, 1) == 0;
      if (walkAt.empty() || gen.Uniform(0, 9) == 0) {
        ASSERT_EQ(forward ? h.FIndex->Erster_Index(walkAt) : h.FIndex->Letzter_Index(walkAt), 0);
        EXPECT_EQ(walkAt, forward ? model.front().Entry : model.back().Entry);
      }
      const TVdbIndexOrder& order = h.FIndex->Order();
      for (int k = gen.Uniform(1, 6); k > 0; --k) {
        // The model's neighbour of walkAt in the walk's direction.
        const auto after = std::upper_bound(model.begin(), model.end(), walkAt,
                                            [&](const std::vector<std::uint8_t>& e, const TModelRow& m) {
                                              return order.Compare(e, m.Entry) < 0;
                                            });
        const auto before = std::lower_bound(model.begin(), model.end(), walkAt,
                                             [&](const TModelRow& m, const std::vector<std::uint8_t>& e) {
                                               return order.Compare(m.Entry, e) < 0;
                                             });
        std::vector<std::uint8_t> step = walkAt;
        if (forward ? after == model.end() : before == model.begin()) {
          EXPECT_EQ(forward ? h.FIndex->Naechster_Index(step) : h.FIndex->Vorheriger_Index(step), 1);
          walkAt.clear();
          break;
        }
        ASSERT_EQ(forward ? h.FIndex->Naechster_Index(step) : h.FIndex->Vorheriger_Index(step), 0);
        EXPECT_EQ(step, forward ? after->Entry : std::prev(before)->Entry);
        walkAt = step;
      }
    } else if (op < insertShare + 72) {
      // A delete moving the last record into a gap renumbers its entries: the entry is
      // rewritten where it stands when no entry of the same key lies between the two numbers,
      // else nothing changes and the entry moves by a delete and an insert.
      const auto at = model.begin() + gen.Uniform(0, static_cast<int>(model.size()) - 1);
      // A number no live entry has: below the numbers new rows take, or the next of those.
      std::int32_t recNo = 0;
      for (int tries = 0; tries < 100 && recNo == 0 && nextRecNo > 1; ++tries) {
        const std::int32_t candidate = gen.Uniform(1, nextRecNo - 1);
        if (std::none_of(model.begin(), model.end(), [&](const TModelRow& m) { return m.Row.RecNo == candidate; })) {
          recNo = candidate;
        }
      }
      if (recNo == 0) recNo = nextRecNo++;
      TModelRow moved{at->Row, {}};
      moved.Row.RecNo = recNo;
      moved.Entry = h.Entry(moved.Row);
      const std::vector<std::uint8_t> old = at->Entry;
      const auto before = at == model.begin() ? model.end() : std::prev(at);
      const auto after = std::next(at);
      const bool fits = (before == model.end() || ModelCompare(keys, before->Row, moved.Row) < 0) &&
                        (after == model.end() || ModelCompare(keys, moved.Row, after->Row) < 0);
      const bool replaced = h.FIndex->ReplaceInPlace(old, moved.Entry);
      // A new entry that sorts elsewhere must never be written in place. One that sorts next
      // to the old one may still be refused where the tree cannot tell (an inner entry of a
      // B-tree, a separator above the edge of a leaf).
      if (!fits) EXPECT_FALSE(replaced);
      if (fits) ++fitting;
      if (replaced) ++replacements;
      model.erase(at);
      if (!replaced) {
        ASSERT_EQ(h.FIndex->Loesche_Index(old), 0);
        ASSERT_EQ(h.FIndex->Add_Index(moved.Entry), 0);
      }
      model.insert(lower(moved.Row), std::move(moved));
    } else {
      std::vector<std::uint8_t> e;
      ASSERT_EQ(h.FIndex->Erster_Index(e), 0);
      EXPECT_EQ(e, model.front().Entry);
      ASSERT_EQ(h.FIndex->Letzter_Index(e), 0);
      EXPECT_EQ(e, model.back().Entry);
    }
    maxHeight = std::max(maxHeight, h.FIndex->Tree().GetHeight());
    // Tiny pages change shape often: compare often. Normal pages less, to keep the run short.
    const int every = cfg.PageSize <= 512 ? 40 : 160;
    if (step % every == every - 1) {
      verify(step);
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
  // Renumbering in place must happen where the run gives it the chance. Keys from small
  // domains (the integer configurations) leave few renumberings that fit, and a fitting one may
  // still be refused where the tree cannot tell: a count of zero there is the seed's, not a
  // fault, so the check needs enough fitting cases to mean something.
  if (fitting >= 10) {
    EXPECT_GT(replacements, 0) << fitting << " renumberings fitted";
    EXPECT_GE(replacements * 2, fitting) << "most renumberings that fit are written in place";
  }
  // The runs are long enough to split pages and, with the smallest pages, to grow three levels.
  if (cfg.PageSize == 256) {
    EXPECT_GE(maxHeight, 3);
  } else {
    EXPECT_GE(maxHeight, 2);
  }
  h.Reopen();
  verify(kSteps);
  if (cfg.Enciphered && !model.empty()) {
    // The file holds the pages enciphered: no entry stands in it as it is.
    const std::vector<std::uint8_t> file = h.FileBytes();
    for (const auto* m : {&model.front(), &model.back()}) {
      EXPECT_EQ(std::search(file.begin(), file.end(), m->Entry.begin(), m->Entry.end()), file.end());
    }
  }
  // Deleting everything leaves an empty tree that still works.
  for (const auto& m : model) ASSERT_EQ(h.FIndex->Loesche_Index(m.Entry), 0);
  model.clear();
  verify(kSteps + 1);
  EXPECT_EQ(h.FIndex->Tree().GetHeight(), 0);
}

// Keys of integer parts alone are compared at their fixed places; every other key part by
// part. Both must give the model's order, over each integer width, nulls, descending parts and
// the extreme values of each type.
TEST(IndexOrderTest, IntegerKeysCompareAsTheModel) {
  const std::uint32_t seed = SeedFor("integer_keys");
  SCOPED_TRACE(::testing::Message() << "VIDORA_SEED=" << seed);
  std::mt19937 rng(seed);
  auto uniform = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
  struct TCase {
    const char* Name;
    TVdbKeyDesc (*Keys)();
  };
  const TCase cases[] = {
      {"int_nullable", [] { return TIndexHarness::Keys(6, false, {Part(Int(true, 6))}); }},
      {"int_plain", [] { return TIndexHarness::Keys(6, false, {Part(Int(false, 6))}); }},
      {"small_desc_int",
       [] { return TIndexHarness::Keys(6, false, {Part(Small(true, 6), true), Part(Int(false, 6))}); }},
      {"byte_bigint_desc",
       [] {
         return TIndexHarness::Keys(6, false, {Part(TVdbDataType::GetDataType(vctByte, true, 6)),
                                               Part(TVdbDataType::GetDataType(vctBigInt, true, 6), true)});
       }},
      {"int_v4", [] { return TIndexHarness::Keys(4, false, {Part(Int(true, 4)), Part(Small(false, 4))}); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TVdbKeyDesc keys = c.Keys();
    TIndexHarness h(keys.Level);
    h.Create(keys, 4096);
    const TVdbIndexOrder& order = h.FIndex->Order();
    auto value = [&](const TVdbDataType& t) {
      TKeyValue v;
      if (t.Nullable() && uniform(0, 7) == 0) {
        v.Null = true;
        return v;
      }
      std::int64_t lo = INT32_MIN, hi = INT32_MAX;
      if (t.ColumnType() == vctByte) lo = 0, hi = 255;
      if (t.ColumnType() == vctSmallInt) lo = INT16_MIN, hi = INT16_MAX;
      if (t.ColumnType() == vctBigInt) lo = std::numeric_limits<std::int64_t>::min() + 1, hi = std::numeric_limits<std::int64_t>::max();
      // Small values make equal parts common; the ends of the range test the widths.
      switch (uniform(0, 3)) {
        case 0: v.Int = lo; break;
        case 1: v.Int = hi; break;
        case 2: v.Int = uniform(std::max<std::int64_t>(lo, -3), std::min<std::int64_t>(hi, 3)); break;
        default: v.Int = uniform(lo, hi);
      }
      // A field without a null byte stores null as 0: the model has no null there.
      if (!t.Nullable() && v.Int == 0) v.Int = 1;
      return v;
    };
    auto row = [&] {
      TRow r;
      r.RecNo = static_cast<std::int32_t>(uniform(-2, 2));
      for (const auto& p : keys.Parts) r.Values.push_back(value(*p.Type));
      return r;
    };
    for (int i = 0; i < 4000; ++i) {
      const TRow a = row(), b = row();
      const std::vector<std::uint8_t> ea = h.Entry(a), eb = h.Entry(b);
      const int expected = ModelCompare(keys, a, b);
      ASSERT_EQ(order.Compare(ea, eb), expected) << "pair " << i;
      ASSERT_EQ(order.Compare(eb, ea), -expected) << "pair " << i;
      TRow a0 = a, b0 = b;
      a0.RecNo = b0.RecNo = 0;
      ASSERT_EQ(order.CompareKeys(ea, eb), ModelCompare(keys, a0, b0)) << "pair " << i;
    }
    // An entry without its whole first part is damage, however the other entry compares.
    const TRow a = row();
    const std::vector<std::uint8_t> ea = h.Entry(a);
    const std::vector<std::uint8_t> shortEntry(ea.begin(), ea.begin() + kVdbRecNoSize + keys.Parts[0].KeyLength - 1);
    EXPECT_THROW(static_cast<void>(order.Compare(shortEntry, ea)), EVdbEngine);
    EXPECT_THROW(static_cast<void>(order.CompareKeys(ea, shortEntry)), EVdbEngine);
  }
}

// Seeks and the steps after them against the model while the cached pages are dropped and
// read again behind the walk's back: a reread page keeps its bytes under a new content stamp,
// so a step that still needs a page of its descent finds its way again from the entry it
// stands on, and must land where a step along unchanged pages lands.
TEST_P(IndexModelTest, KeptWalkAgreesWhenPagesAreReadAgain) {
  const TConfig& cfg = GetParam();
  const std::uint32_t seed = SeedFor(cfg.Name);
  SCOPED_TRACE(::testing::Message() << "config " << cfg.Name << " VIDORA_SEED=" << seed);
  TValueGen gen(seed);
  const TvuCryptor cryptor(emFast, u"Titkos jelsz\u00f3");
  TIndexHarness h(cfg.Version, u"idx.vdbx", cfg.Enciphered ? &cryptor : nullptr);
  const TVdbKeyDesc keys = cfg.Keys();
  h.Create(keys, cfg.PageSize);
  std::vector<TModelRow> model;
  // Enough entries for inner pages at every page size.
  const std::int32_t rows = cfg.PageSize > 512 ? 4000 : 500;
  for (std::int32_t recNo = 1; recNo <= rows; ++recNo) {
    TModelRow m{gen.Row(keys, recNo), {}};
    m.Entry = h.Entry(m.Row);
    ASSERT_EQ(h.FIndex->Add_Index(m.Entry), 0);
    model.push_back(std::move(m));
  }
  std::sort(model.begin(), model.end(),
            [&](const TModelRow& a, const TModelRow& b) { return ModelCompare(keys, a.Row, b.Row) < 0; });
  h.FIndex->Flush();
  // Steps then climb out of leaves and go down from inner entries.
  ASSERT_GE(h.FIndex->Tree().GetHeight(), cfg.PageSize == 256 ? 3 : 2);
  const TVdbIndexOrder& order = h.FIndex->Order();
  int rereads = 0;
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    static const std::int32_t kRecNos[] = {0, INT32_MAX};
    const TRow key = gen.Row(keys, kRecNos[gen.Uniform(0, 1)]);
    std::vector<std::uint8_t> at = h.Entry(key);
    auto it = std::lower_bound(model.begin(), model.end(), key, [&](const TModelRow& m, const TRow& k) {
      return ModelCompare(keys, m.Row, k) < 0;
    });
    if (it == model.end()) {
      EXPECT_EQ(h.FIndex->Suche_Index(at), 1);
      continue;
    }
    ASSERT_EQ(h.FIndex->Suche_Index(at), 0);
    ASSERT_EQ(at, it->Entry);
    const bool forward = gen.Uniform(0, 1) == 0;
    for (int k = gen.Uniform(1, 40); k > 0; --k) {
      if (gen.Uniform(0, 3) == 0) {
        h.FStorage->Invalidate();
        ++rereads;
      }
      std::vector<std::uint8_t> step = at;
      if (forward ? it + 1 == model.end() : it == model.begin()) {
        EXPECT_EQ(forward ? h.FIndex->Naechster_Index(step) : h.FIndex->Vorheriger_Index(step), 1);
        break;
      }
      it = forward ? it + 1 : it - 1;
      ASSERT_EQ(forward ? h.FIndex->Naechster_Index(step) : h.FIndex->Vorheriger_Index(step), 0);
      ASSERT_EQ(step, it->Entry) << "step " << k;
      ASSERT_NE(order.Compare(step, at), 0);
      at = step;
    }
  }
  EXPECT_GT(rereads, 0);
}

INSTANTIATE_TEST_SUITE_P(Configurations, IndexModelTest, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace vdb::test
