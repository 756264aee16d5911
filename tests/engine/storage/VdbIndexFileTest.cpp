// Index files: key order, tree edges (root split on page 1, height growth and shrink, searches
// before and after all entries), reuse of freed pages, header forms of every level, damaged
// headers and pages, bulk builds, uniqueness and the collator-version side file.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <random>

#include "IndexTestSupport.h"
#include "TestSeed.h"
#include "base/VdbErrorCodes.h"
#include "storage/VdbBPlusTree.h"
#include "storage/VdbBTree.h"
#include "base/vuLittleEndian.h"

namespace vdb::test {
namespace {

// Integer type at a format level, level 6 unless a test asks for an older one; the header-form and
// page-size tests pass levels 3 to 6.
const TVdbDataType* Int(bool nullable, int level = 6) { return TVdbDataType::GetDataType(vctInteger, nullable, level); }
// String type of `len` characters under a named collation, Hungarian by default; the collator test
// shows that an empty name writes no collator-version side file.
const TVdbDataType* Str(int len, bool nullable, const char16_t* coll = u"Hungarian", int level = 6) {
  return TVdbDataType::GetStringType(vctString, nullable, len, coll, level);
}

// A `KeyLength` of 0 keeps the whole field; a smaller value cuts the key part to that many bytes,
// as the key-part test traces.
TVdbKeyPart Part(const TVdbDataType* t, bool desc = false, std::int32_t keyLength = 0) {
  TVdbKeyPart p;
  p.Type = t;
  p.Descending = desc;
  p.KeyLength = keyLength;
  return p;
}

// One-part integer row; `Null` is set beside the value, so a null row still carries `v`.
TRow IntRow(std::int32_t recNo, std::int64_t v, bool null = false) {
  TRow r;
  r.RecNo = recNo;
  TKeyValue k;
  k.Int = v;
  k.Null = null;
  r.Values.push_back(k);
  return r;
}

// One-part string row; `s` holds code-page bytes, not UTF-16.
TRow StrRow(std::int32_t recNo, std::string s, bool null = false) {
  TRow r;
  r.RecNo = recNo;
  TKeyValue k;
  k.Ansi = std::move(s);
  k.Null = null;
  r.Values.push_back(k);
  return r;
}

// Runs `fn` and returns the engine error code it raised, or 0 when it returned normally; any other
// exception passes through to the test.
std::int16_t CodeOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EVdbEngine& e) {
    return e.Code();
  }
  return 0;
}

// ---- key order

TEST(IndexOrder, EqualKeysAreOrderedByRecordNumberAndNullsByDirection) {
  // Each direction gets a fresh harness, so the two orders never share a file.
  for (bool desc : {false, true}) {
    TIndexHarness h(6);
    h.Create(TIndexHarness::Keys(6, false, {Part(Int(true), desc)}), 4096);
    const TVdbIndexOrder& order = h.FIndex->Order();
    // `a` and `b` carry the same key 5 under record numbers 9 and 3; `n` is a null under record
    // number 1.
    const auto a = h.Entry(IntRow(9, 5)), b = h.Entry(IntRow(3, 5)), n = h.Entry(IntRow(1, 0, true));
    // `CompareKeys` looks at the key bytes alone, so the differing record numbers do not count
    // here.
    EXPECT_EQ(order.CompareKeys(a, b), 0);
    // `Compare` adds the record number as the last criterion: 9 against 3 gives a positive result.
    EXPECT_GT(order.Compare(a, b), 0) << "record number decides among equal keys";
    // A null sorts before every value ascending, after them descending.
    EXPECT_EQ(order.Compare(n, a) < 0, !desc);
    // The second null has another record number and a zero value, and it still compares equal to
    // the first at key level.
    EXPECT_EQ(order.CompareKeys(n, h.Entry(IntRow(2, 0, true))), 0) << "two nulls are equal";
  }
}

// The key order reads integers straight from the key bytes; it must agree with the value
// types' own index order for every integer type, width, null-byte position and sign.
TEST(IndexOrder, IntegerKeysAgreeWithTheTypesIndexOrder) {
  // Every column type whose key is read as an integer, from the one-byte kinds up to 64-bit ones.
  const TVdbColumnType codes[] = {vctSmallInt, vctByte, vctBoolean, vctInteger, vctBigInt, vctLink, vctRecordId};
  std::mt19937_64 rng(5);
  for (TVdbColumnType code : codes) {
    for (int level : {3, 4, 6}) {
      for (bool nullable : {false, true}) {
        const TVdbDataType* t = TVdbDataType::GetDataType(code, nullable, level);
        SCOPED_TRACE(::testing::Message() << "type " << code << " level " << level << " nullable " << nullable);
        TIndexHarness h(static_cast<std::int16_t>(level));
        // The harness level matches the type level, because the key layout depends on it.
        h.Create(TIndexHarness::Keys(static_cast<std::int16_t>(level), false, {Part(t)}), 4096);
        // The range of the type without its null value (a nullable type's minimum is null).
        const TVdbDataType* plain = t->GetNullableType(false);
        // `lo` and `hi` receive the bounds of the non-null type, and the picks below are drawn
        // between them.
        TVdbDataValue lo, hi;
        plain->GetMinimum(lo);
        plain->GetMaximum(hi);
        const std::int64_t minimum = plain->GetInteger(lo), maximum = plain->GetInteger(hi);
        // 200 random pairs per type, level and nullability.
        for (int i = 0; i < 200; ++i) {
          // Draws a value evenly from [minimum, maximum], sometimes null, under record number 1.
          auto pick = [&] {
            // The span is taken in unsigned arithmetic so that a full 64-bit range does not
            // overflow; for a 16-bit type, -32768..32767 gives span 65535.
            const std::uint64_t span = static_cast<std::uint64_t>(maximum) - static_cast<std::uint64_t>(minimum);
            // A span of UINT64_MAX covers all 64-bit values, and span + 1 would wrap to 0 and
            // divide by zero, so the raw draw is used there.
            const std::uint64_t r = span == UINT64_MAX ? rng() : rng() % (span + 1);
            TKeyValue v;
            // Only a nullable type gets nulls, on about one draw in eight.
            v.Null = t->Nullable() && rng() % 8 == 0;
            // The offset is added in unsigned arithmetic and then converted back: minimum -32768
            // plus r = 40000 gives 7232, with no signed overflow on the way.
            v.Int = static_cast<std::int64_t>(static_cast<std::uint64_t>(minimum) + r);
            return TRow{1, {v}};
          };
          // Both rows share record number 1, so any difference comes from the keys.
          TRow a = pick(), b = pick();
          const auto ea = h.Entry(a), eb = h.Entry(b);
          // Drops the 4-byte record number at the front of each entry, leaving only the key bytes
          // that the type itself decodes.
          std::vector<std::uint8_t> ra(ea.begin() + 4, ea.end()), rb(eb.begin() + 4, eb.end());
          TVdbDataValue va, vb;
          // Points each value at its key bytes from offset 0, so the type compares exactly what
          // the index stored.
          t->SetReference(va, ra, 0);
          t->SetReference(vb, rb, 0);
          // The type's index-mode comparison is shifted by `vcrEqual`, and the result is compared
          // with the sign of the key order's answer.
          const int expected = TVdbDataType::Compare(va, vb, *t, *t, 0, vcmIndex) - vcrEqual;
          const int got = h.FIndex->Order().CompareKeys(ea, eb);
          // Reduces `got` to -1, 0 or 1, because `CompareKeys` may return any magnitude.
          ASSERT_EQ((got > 0) - (got < 0), expected) << a.Values[0].Int << " vs " << b.Values[0].Int;
        }
      }
    }
  }
}

// Float keys compare exactly: one ulp apart is not equal, -0.0 equals 0.0, and NaN sorts after the
// largest finite double.
TEST(IndexOrder, FloatsUseTheExactOrderNotTheExpressionTolerance) {
  TIndexHarness h(6);
  // A non-nullable float key part at level 6.
  h.Create(TIndexHarness::Keys(6, false, {Part(TVdbDataType::GetFloatType(vctFloat, false, 0, 6))}), 4096);
  // Builds a one-part float entry with the given record number.
  auto entry = [&](std::int32_t recNo, double d) {
    TRow r;
    r.RecNo = recNo;
    TKeyValue k;
    k.Float = d;
    r.Values.push_back(k);
    return h.Entry(r);
  };
  const TVdbIndexOrder& order = h.FIndex->Order();
  // 2.0000000000000004 is the next double after 2.0, so the two differ only in the last bit.
  EXPECT_LT(order.CompareKeys(entry(2, 2.0), entry(1, 2.0000000000000004)), 0);
  // The sign bit alone does not separate the zeros.
  EXPECT_EQ(order.CompareKeys(entry(1, -0.0), entry(2, 0.0)), 0);
  // NaN is placed after every number, here after 1e308.
  EXPECT_GT(order.CompareKeys(entry(1, std::nan("")), entry(2, 1e308)), 0);
}

// In each of the first three pairs, plain byte order would sort the other way ("Cs" < "Cu", "kass"
// < "kasz", "meg" + 'g' < "meg" + 'y'), so passing shows that the collation decides the order, not
// the bytes.
TEST(IndexOrder, HungarianPairsInFixedAndVariableKeys) {
  // The `Less` string must sort strictly before `Greater` under the Hungarian collation.
  struct TPair {
    const char* Less;
    const char* Greater;
  };
  // Code page 1250: á = E1.
  const TPair pairs[] = {{"Cukor", "Cs\xE1kv\xE1r"}, {"kasz\xE1s", "kassza"}, {"megy", "meggy"}, {"", "a"}};
  // The same pairs are checked in fixed-size and in variable-size entries, since the two store
  // strings differently.
  for (bool var : {false, true}) {
    TIndexHarness h(6);
    // Nullable String(20) under the default Hungarian collation.
    h.Create(TIndexHarness::Keys(6, var, {Part(Str(20, true))}), 4096);
    for (const auto& p : pairs) {
      // The record numbers are reversed against the expected order, so only the key can make the
      // result negative.
      EXPECT_LT(h.FIndex->Order().CompareKeys(h.Entry(StrRow(2, p.Less)), h.Entry(StrRow(1, p.Greater))), 0)
          << p.Less << " < " << p.Greater << (var ? " variable" : " fixed");
    }
  }
}

// 6 kept bytes minus the null byte and the count byte leave 4 characters, so "abcdefghij" is
// stored as count 4 and "abcd".
TEST(IndexOrder, KeyPartShorterThanItsStringFieldLowersTheCount) {
  // Fixed-size entries at level 6.
  TIndexHarness h(6);
  // String(20) nullable at level 6: null byte, 1-byte prefix, 20 characters; the key keeps 6 bytes.
  h.Create(TIndexHarness::Keys(6, false, {Part(Str(20, true), false, 6)}), 4096);
  // Ten characters, more than the cut key can keep.
  const auto e = h.Entry(StrRow(1, "abcdefghij"));
  // Record number plus the 6 kept key bytes, not the 22 bytes of the full field.
  ASSERT_EQ(e.size(), 4u + 6u);
  // 1 marks a present value; a null stores 0 there, as the variable-key test shows.
  EXPECT_EQ(e[4], 1) << "null byte first";
  EXPECT_EQ(e[5], 4) << "count lowered to the characters that fit";
  EXPECT_EQ(std::string(e.begin() + 6, e.end()), "abcd");
  // Keys equal in their kept characters are duplicates.
  EXPECT_EQ(h.FIndex->Order().CompareKeys(e, h.Entry(StrRow(2, "abcdXYZ"))), 0);
}

// A variable entry is the record number (little-endian) and then only the bytes the value uses;
// `GetIndSize` still reports the largest possible entry.
TEST(IndexOrder, VariableKeysHoldOnlyTheUsedBytes) {
  TIndexHarness h(6);
  // Nullable String(40) in variable-size entries.
  h.Create(TIndexHarness::Keys(6, true, {Part(Str(40, true))}), 4096);
  const auto e = h.Entry(StrRow(1, "abc"));
  // Record number 1 as 1,0,0,0, then null byte 1, count 3, and the three characters.
  EXPECT_EQ(e, (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 3, 'a', 'b', 'c'}));
  // A null stops after its null byte 0: no count and no characters.
  EXPECT_EQ(h.Entry(StrRow(1, "", true)), (std::vector<std::uint8_t>{1, 0, 0, 0, 0})) << "a null is its null byte";
  // 4 record-number bytes + 1 null byte + 1 count byte + 40 characters = 46.
  EXPECT_EQ(h.FIndex->GetIndSize(), 4 + 1 + 1 + 40);
}

// ---- tree edges

TEST(BTreeEdges, RootSplitKeepsPageOneAndHeightGrowsAndShrinks) {
  // Page 0 holds the header, so a tree with only a root counts two pages; a split of the root adds
  // two more pages and keeps the root on page 1.
  TIndexHarness h(6);
  // Entry 8 bytes, item 12: order (250 / 12) / 2 = 10, capacity 20.
  h.Create(TIndexHarness::Keys(6, false, {Part(Int(false))}), 256);
  // The classic tree class is needed for capacity, height and page access.
  auto& tree = static_cast<TVdbBTree&>(h.FIndex->Tree());
  // Capacity is twice the order, 2 × 10 = 20 items per page.
  ASSERT_EQ(tree.GetCapacity(), 20);
  // Twenty ascending entries exactly fill the root.
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(h.FIndex->Add_Index(h.Entry(IntRow(i, i))), 0);
  EXPECT_EQ(tree.GetHeight(), 1);
  EXPECT_EQ(tree.GetPageCount(), 2);
  // The 21st entry overflows the root: 10 items go left, 10 go right, and the middle one stays on
  // page 1.
  ASSERT_EQ(h.FIndex->Add_Index(h.Entry(IntRow(21, 21))), 0);
  EXPECT_EQ(tree.GetHeight(), 2);
  EXPECT_EQ(tree.GetPageCount(), 4);
  h.FIndex->Flush();
  std::vector<std::uint8_t> bytes = h.FileBytes();
  // Page 1 starts at byte 256 because the page size is 256.
  const std::uint8_t* root = bytes.data() + 256;
  // A classic page begins with the leftmost child (4 bytes) and a 16-bit item count, and its first
  // item follows at offset 6.
  EXPECT_EQ(vuGetU16(root + 4), 1) << "the root on page 1 holds the middle item";
  // The leftmost child is nonzero, so the root is an inner page.
  EXPECT_NE(vuGetU32(root + 0), 0u);
  // The 4 bytes at offset 6, ahead of the entry, must be a nonzero page number as well.
  EXPECT_NE(vuGetU32(root + 6), 0u);
  // The first item's entry starts at offset 10 with its record number; of 21 ascending entries the
  // 11th is the middle one.
  EXPECT_EQ(vuGetU32(root + 10), 11u) << "entry 11 moved up (record number)";
  // Ascending inserts up to 600 entries push the tree to height 3.
  for (int i = 22; i <= 600; ++i) ASSERT_EQ(h.FIndex->Add_Index(h.Entry(IntRow(i, i))), 0);
  EXPECT_EQ(tree.GetHeight(), 3);
  // The page count at its peak is kept as the bound for reuse.
  const std::int64_t pages = tree.GetPageCount();
  // Deletes from 600 down to 6, leaving entries 1 to 5, which fit the root.
  for (int i = 600; i >= 6; --i) ASSERT_EQ(h.FIndex->Loesche_Index(h.Entry(IntRow(i, i))), 0);
  EXPECT_EQ(tree.GetHeight(), 1) << "merges bring the content back into page 1";
  // Emptied pages go onto a free list and are not trimmed from the file.
  EXPECT_NE(tree.GetFreeHead(), 0);
  EXPECT_TRUE(tree.Check().Ok());
  // Re-inserting the same 595 entries must draw from the free list.
  for (int i = 6; i <= 600; ++i) ASSERT_EQ(h.FIndex->Add_Index(h.Entry(IntRow(i, i))), 0);
  EXPECT_LE(tree.GetPageCount(), pages) << "freed pages are used again";
  EXPECT_TRUE(tree.Check().Ok());
}

// Pages of order 1 hold two items: deleting empties a page before the rebalancing refills or
// merges it. Both widths of the classic tree, every delete checked, steps from VIDORA_SEED.
TEST(BTreeEdges, OrderOnePagesEmptiedByADeleteAreRebalanced) {
  // The seed comes from the harness's seed source, and the trace prints it so a failing run can be
  // repeated.
  const std::uint32_t seed = vidora_test::Seed("OrderOnePagesEmptiedByADeleteAreRebalanced");
  // Prints the seed with every failure in this test.
  SCOPED_TRACE(seed);
  std::mt19937 rng(seed);
  // Levels 3 and 4 use the classic layout in both of its widths.
  for (std::int16_t version : {std::int16_t{3}, std::int16_t{4}}) {
    SCOPED_TRACE(version);
    TIndexHarness h(version);
    // Entry 4 + 4 + 91 = 99 bytes: two items fit a 256-byte page, order 1.
    h.Create(TIndexHarness::Keys(version, false, {Part(Int(false, version)), Part(Str(90, false, u"", version))}), 256);
    // At order 1 every split and every merge happens after only a couple of operations.
    auto& tree = static_cast<TVdbBTree&>(h.FIndex->Tree());
    // Two items per page means a delete from a full page leaves one item, and a delete from that
    // leaves none.
    ASSERT_EQ(tree.GetCapacity(), 2);
    // Record number and integer key are both `v`, plus a one-character string part.
    auto row = [](std::int32_t v) {
      TRow r = IntRow(v, v);
      TKeyValue text;
      text.Ansi = "x";
      r.Values.push_back(text);
      return r;
    };
    // Values 1..60, inserted in shuffled order so that splits land at varied places.
    std::vector<std::int32_t> values(60);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int32_t>(i + 1);
    std::shuffle(values.begin(), values.end(), rng);
    for (std::int32_t v : values) ASSERT_EQ(h.FIndex->Add_Index(h.Entry(row(v))), 0);
    // With two items per page, 60 entries need at least four levels.
    EXPECT_GE(tree.GetHeight(), 4);
    // A second shuffle gives a delete order unrelated to the insert order.
    std::shuffle(values.begin(), values.end(), rng);
    // `left` is the sorted set of values still expected in the index.
    std::vector<std::int32_t> left(values.begin(), values.end());
    std::sort(left.begin(), left.end());
    // After every single delete, the full walk and the tree check must both pass, so one bad
    // rebalance is caught right at the value that caused it.
    for (std::int32_t v : values) {
      ASSERT_EQ(h.FIndex->Loesche_Index(h.Entry(row(v))), 0) << v;
      left.erase(std::find(left.begin(), left.end(), v));
      std::vector<std::int32_t> walked;
      // Each walked entry starts with its record number, which equals the key value here, so the
      // walk can be compared with `left`.
      for (const auto& e : h.Walk()) walked.push_back(static_cast<std::int32_t>(vuGetU32(e.data())));
      ASSERT_EQ(walked, left) << "after deleting " << v;
      ASSERT_TRUE(tree.Check().Ok()) << "after deleting " << v;
    }
    // With every entry gone, the height is 0.
    EXPECT_EQ(tree.GetHeight(), 0);
  }
}

// A B+ tree starts with no root (page 0 means none) and only the header page; the first insert
// creates a root leaf, and deleting everything returns to no root.
TEST(BPlusTreeEdges, RootSplitsAndInnerRootGivesWayWhenEmptied) {
  TIndexHarness h(6);
  // Variable entries with non-nullable String(20), in 256-byte pages.
  h.Create(TIndexHarness::Keys(6, true, {Part(Str(20, false))}), 256);
  // The B+ tree class is needed for root, height and page count.
  auto& tree = static_cast<TVdbBPlusTree&>(h.FIndex->Tree());
  EXPECT_EQ(tree.GetRoot(), 0);
  EXPECT_EQ(tree.GetPageCount(), 1);
  std::vector<std::vector<std::uint8_t>> entries;
  // Keys k1000..k1299 are inserted in ascending order, each under its own record number.
  for (int i = 0; i < 300; ++i) {
    entries.push_back(h.Entry(StrRow(i + 1, "k" + std::to_string(1000 + i))));
    ASSERT_EQ(h.FIndex->Add_Index(entries.back()), 0);
    // The first insert creates a single leaf as the root, at height 1.
    if (i == 0) {
      EXPECT_EQ(tree.GetHeight(), 1);
    }
  }
  // 300 keys in 256-byte pages need at least one inner level above the leaves.
  EXPECT_GE(tree.GetHeight(), 3);
  EXPECT_TRUE(tree.Check().Ok());
  // Deleting in insert order drains the leftmost leaf first, again and again.
  for (const auto& e : entries) ASSERT_EQ(h.FIndex->Loesche_Index(e), 0);
  // After the last delete, no root and no height remain.
  EXPECT_EQ(tree.GetHeight(), 0);
  EXPECT_EQ(tree.GetRoot(), 0);
  EXPECT_TRUE(tree.Check().Ok());
}

// One parameter case per tree kind: `Var` picks variable entries, which the tests treat as the B+
// tree, and fixed entries the classic tree.
struct TKindCase {
  const char* Name;
  bool Var;
};
// Test names are taken from `Name`.
const TKindCase kKinds[] = {{"classic", false}, {"bplus", true}};

// Every test of this fixture runs once per tree kind.
class IndexKinds : public ::testing::TestWithParam<TKindCase> {
 protected:
  // Nullable String(12) under the default Hungarian collation at level 6.
  TVdbKeyDesc Keys() const { return TIndexHarness::Keys(6, GetParam().Var, {Part(Str(12, true))}); }
};

// A search returns 0 when it finds an entry and writes that entry back into its argument; 1 means
// there is none in that direction.
TEST_P(IndexKinds, SearchBeforeAllAfterAllAndOnAnEmptyIndex) {
  TIndexHarness h(6);
  h.Create(Keys(), 256);
  // Record number 0 with key "m", on a tree with no entries.
  std::vector<std::uint8_t> e = h.Entry(StrRow(0, "m"));
  EXPECT_EQ(h.FIndex->Suche_Index(e), 1);
  EXPECT_EQ(h.FIndex->Erster_Index(e), 1);
  EXPECT_EQ(h.FIndex->Letzter_Index(e), 1);
  EXPECT_EQ(h.FIndex->Naechster_Index(e), 1);
  EXPECT_EQ(h.FIndex->Vorheriger_Index(e), 1);
  // On an empty index the sequence number is 1, the place the key would take.
  EXPECT_EQ(h.FIndex->CalcItemSequenceNo(e), 1);
  // Keys k100..k299 under record numbers 1..200, so they are already in key order.
  for (int i = 0; i < 200; ++i) h.FIndex->Add_Index(h.Entry(StrRow(i + 1, "k" + std::to_string(100 + i))));
  // `first` and `last` are the exact entries at both ends.
  const auto first = h.Entry(StrRow(1, "k100")), last = h.Entry(StrRow(200, "k299"));
  std::vector<std::uint8_t> before = h.Entry(StrRow(0, "a"));
  // "a" sorts before every key, so the search lands on the first entry and overwrites `before`
  // with it.
  ASSERT_EQ(h.FIndex->Suche_Index(before), 0);
  EXPECT_EQ(before, first);
  // A null search key behaves like a key before everything.
  std::vector<std::uint8_t> nullKey = h.Entry(StrRow(0, "", true));
  ASSERT_EQ(h.FIndex->Suche_Index(nullKey), 0) << "null sorts before every value";
  EXPECT_EQ(nullKey, first);
  // "z" sorts after every key: the search finds nothing.
  std::vector<std::uint8_t> after = h.Entry(StrRow(0, "z"));
  EXPECT_EQ(h.FIndex->Suche_Index(after), 1);
  // The position after all 200 entries is 201.
  EXPECT_EQ(h.FIndex->CalcItemSequenceNo(after), 201);
  std::vector<std::uint8_t> step = first;
  // Stepping back from the first entry finds nothing.
  EXPECT_EQ(h.FIndex->Vorheriger_Index(step), 1);
  step = last;
  // Stepping forward from the last entry finds nothing.
  EXPECT_EQ(h.FIndex->Naechster_Index(step), 1);
  // Record number 0 finds the first of equal keys, the largest one steps past them all.
  std::vector<std::uint8_t> exact = h.Entry(StrRow(0, "k150"));
  // "k150" is the 51st key (i = 50), so it is found under record number 51.
  ASSERT_EQ(h.FIndex->Suche_Index(exact), 0);
  EXPECT_EQ(VdbEntryRecNo(exact), 51);
  std::vector<std::uint8_t> past = h.Entry(StrRow(INT32_MAX, "k150"));
  ASSERT_EQ(h.FIndex->Suche_Index(past), 0);
  // With record number INT32_MAX the search passes "k150" and lands on "k151", record number 52.
  EXPECT_EQ(VdbEntryRecNo(past), 52);
}

// Freed pages must be taken again before the file grows: delete and insert churn keeps the
// file at its size.
TEST_P(IndexKinds, ChurnReusesFreedPages) {
  // Twelve rounds of deleting half and adding 600 must keep the page count within a fifth above
  // the baseline; for example, a baseline of 100 pages allows 120.
  TIndexHarness h(6);
  h.Create(Keys(), 256);
  // A fixed seed, so the keys and delete order are the same on every run.
  std::mt19937 rng(7);
  // `live` holds the exact entries in the index, so deletes can name them.
  std::vector<std::vector<std::uint8_t>> live;
  std::int32_t recNo = 1;
  auto add = [&](int n) {
    for (int i = 0; i < n; ++i) {
      // Keys are drawn from 5000 values, so duplicate keys occur and record numbers keep the
      // entries apart.
      live.push_back(h.Entry(StrRow(recNo++, "v" + std::to_string(rng() % 5000))));
      ASSERT_EQ(h.FIndex->Add_Index(live.back()), 0);
    }
  };
  // After the shuffle, the first half is deleted from the index and then from `live`.
  auto removeHalf = [&] {
    std::shuffle(live.begin(), live.end(), rng);
    for (std::size_t i = 0; i < live.size() / 2; ++i) ASSERT_EQ(h.FIndex->Loesche_Index(live[i]), 0);
    // `live.size() / 2` is evaluated before the erase, so it matches the count deleted above.
    live.erase(live.begin(), live.begin() + static_cast<std::ptrdiff_t>(live.size() / 2));
  };
  add(1200);
  removeHalf();
  add(600);
  // The baseline is taken at steady state, after one round of delete and regrow.
  const std::int64_t baseline = h.FIndex->Tree().GetPageCount();
  for (int round = 0; round < 12; ++round) {
    removeHalf();
    add(600);
  }
  // Integer division: the slack is `baseline / 5` rounded down.
  EXPECT_LE(h.FIndex->Tree().GetPageCount(), baseline + baseline / 5);
  EXPECT_TRUE(h.FIndex->Tree().Check().Ok());
  // One more split after deletes takes its page from the free list.
  removeHalf();
  // The count right after the deletes, so any growth from the 40 adds would show.
  const std::int64_t before = h.FIndex->Tree().GetPageCount();
  add(40);
  EXPECT_LE(h.FIndex->Tree().GetPageCount(), before);
}

// A child page number that points back up the tree, outside the file or nowhere stops the
// descent with the damaged-index error instead of looping or reading outside the file.
TEST_P(IndexKinds, CorruptChildPageNumberRaisesTheDamagedIndexError) {
  // 0 points nowhere, 1 stands for the root itself (replaced below), 5000 lies past the file's
  // end, and the two large values lie far outside it.
  const std::uint32_t badChildren[] = {0, 1, 5000, 0x7FFFFFFF, 0xFFFFFFFF};
  for (std::uint32_t bad : badChildren) {
    SCOPED_TRACE(::testing::Message() << "child " << bad);
    TIndexHarness h(6);
    h.Create(Keys(), 256);
    // 300 ascending keys give a tree whose root is an inner page.
    for (int i = 0; i < 300; ++i) h.FIndex->Add_Index(h.Entry(StrRow(i + 1, "k" + std::to_string(1000 + i))));
    h.FIndex->Flush();
    std::int64_t rootPage = 1;
    // The classic root is always page 1; the B+ root is read from the tree.
    if (GetParam().Var) rootPage = static_cast<TVdbBPlusTree&>(h.FIndex->Tree()).GetRoot();
    // The index is released before its bytes are read and rewritten, and then opened again with
    // the same keys.
    h.Release();
    std::vector<std::uint8_t> bytes = h.FileBytes();
    // For case 1 the child becomes the root's own page number, so the root points back at itself.
    const std::uint32_t value = bad == 1 ? static_cast<std::uint32_t>(rootPage) : bad;
    // A page's offset in the file is its number times the 256-byte page size.
    vuPutU32(bytes.data() + rootPage * 256, value);  // the leftmost child of the root
    h.PutFileBytes(bytes);
    h.FIndex->Open(h.FKeys);
    // "a" sorts first, so every descent goes through the damaged leftmost child.
    std::vector<std::uint8_t> e = h.Entry(StrRow(0, "a"));
    EXPECT_EQ(CodeOf([&] { h.FIndex->Suche_Index(e); }), errIndexCorrupt);
    EXPECT_EQ(CodeOf([&] { h.FIndex->Erster_Index(e); }), errIndexCorrupt);
    // Insert, delete and sequence-number lookups all descend, so each meets the damaged child.
    EXPECT_EQ(CodeOf([&] { h.FIndex->Add_Index(h.Entry(StrRow(999, "a"))); }), errIndexCorrupt);
    EXPECT_EQ(CodeOf([&] { h.FIndex->Loesche_Index(h.Entry(StrRow(1, "k1000"))); }), errIndexCorrupt);
    EXPECT_EQ(CodeOf([&] { h.FIndex->CalcItemSequenceNo(h.Entry(StrRow(1, "k1299"))); }), errIndexCorrupt);
    // Both the tree-level check and the index-level check must report the damage.
    EXPECT_FALSE(h.FIndex->Tree().Check().Ok());
    EXPECT_FALSE(h.FIndex->Check(300).empty());
  }
}

// Searches keep the pages they read and use them again while the pages keep their bytes. A
// page damaged in the shared cache by another client of the file after a search (the root,
// or the first leaf) must still stop the next search, walk and change with the damaged-index
// error.
TEST_P(IndexKinds, APageDamagedInTheCacheAfterASearchKeptItIsRejected) {
  // Damage to the root's leftmost-child field, and damage to the item count of the page that field
  // names.
  for (const bool leaf : {false, true}) {
    SCOPED_TRACE(leaf ? "first leaf" : "root");
    TIndexHarness h(6);
    h.Create(Keys(), 256);
    for (int i = 0; i < 300; ++i) h.FIndex->Add_Index(h.Entry(StrRow(i + 1, "k" + std::to_string(1000 + i))));
    h.FIndex->Flush();
    // Root page number as in the damaged-child test.
    const std::int64_t root = GetParam().Var ? static_cast<TVdbBPlusTree&>(h.FIndex->Tree()).GetRoot() : 1;
    ASSERT_GE(h.FIndex->Tree().GetHeight(), 2);
    // Every kind of descent reads the pages once, so that they are kept.
    std::vector<std::uint8_t> e = h.Entry(StrRow(0, "a"));
    // These four calls read the root and the leftmost path, so the pages are in hand before the
    // damage.
    ASSERT_EQ(h.FIndex->Suche_Index(e), 0);
    ASSERT_EQ(h.FIndex->Erster_Index(e), 0);
    ASSERT_EQ(h.FIndex->Loesche_Index(h.Entry(StrRow(1, "k1000"))), 0);
    // Puts back the entry just deleted, so the count stays at 300.
    ASSERT_EQ(h.FIndex->Add_Index(h.Entry(StrRow(1, "k1000"))), 0);
    // A second client storage on the same page manager and file system, with client number 2,
    // writes into the shared cache behind the index's back.
    TVdbClientStorage other(h.FPm, nullptr, 2, h.FFs);
    other.SetName(h.FStorage->Name());
    other.Open(false, false);
    // A page site reads and writes page bytes directly.
    auto site = other.CreatePageSite();
    site->LoadPage(root);
    // The root's leftmost child, read as an unsigned 32-bit page number.
    const std::int64_t firstLeaf = static_cast<std::uint32_t>(site->ReadInt32(0));
    if (leaf) {
      // Loads that child page to damage its item count.
      site->LoadPage(firstLeaf);
      // An item count far beyond what the page holds.
      if (GetParam().Var) {
        // The B+ layout keeps a page's item count in its last two bytes.
        site->WriteInt16(256 - 2, 0x7FFF);
      } else {
        // The classic layout keeps a page's item count at offset 4, after the leftmost child.
        site->WriteInt16(4, 0x7FFF);
      }
    } else {
      site->WriteInt32(0, static_cast<std::int32_t>(0x7FFFFFFF));  // the leftmost child
    }
    // A fresh search key, because the earlier searches overwrote `e`.
    e = h.Entry(StrRow(0, "a"));
    EXPECT_EQ(CodeOf([&] { h.FIndex->Suche_Index(e); }), errIndexCorrupt);
    e = h.Entry(StrRow(0, "a"));
    EXPECT_EQ(CodeOf([&] { h.FIndex->Erster_Index(e); }), errIndexCorrupt);
    EXPECT_EQ(CodeOf([&] { h.FIndex->Add_Index(h.Entry(StrRow(999, "a"))); }), errIndexCorrupt);
    EXPECT_EQ(CodeOf([&] { h.FIndex->Loesche_Index(h.Entry(StrRow(1, "k1000"))); }), errIndexCorrupt);
    // Replacing in place must also descend and fail.
    EXPECT_EQ(CodeOf([&] { h.FIndex->ReplaceInPlace(h.Entry(StrRow(1, "k1000")), h.Entry(StrRow(2, "k1000"))); }),
              errIndexCorrupt);
    // Releases the page site before closing the second storage.
    site->UnloadPage();
    other.Close();
  }
}

// A free list that leads to a page in use stops with the damaged-index error instead of
// handing out the page a second time.
TEST_P(IndexKinds, FreeListReachingAPageInUseRaisesTheDamagedIndexError) {
  // The free-list head is pointed at a page the tree uses; a split that takes that page must raise
  // the damaged-index error rather than overwrite live entries.
  TIndexHarness h(6);
  h.Create(Keys(), 256);
  for (int i = 0; i < 300; ++i) h.FIndex->Add_Index(h.Entry(StrRow(i + 1, "k" + std::to_string(1000 + i))));
  h.FIndex->Flush();
  // Classic root on page 1, or the B+ root from the tree.
  const std::int64_t root = GetParam().Var ? static_cast<TVdbBPlusTree&>(h.FIndex->Tree()).GetRoot() : 1;
  h.Release();
  // Bytes after release, ready to be edited.
  std::vector<std::uint8_t> bytes = h.FileBytes();
  // The free-list head names a page in use: the B+ root, or the classic tree's leftmost leaf
  // (its marker field, the leftmost child, is 0 like that of a free page).
  std::uint32_t inUse = static_cast<std::uint32_t>(root);
  // For the classic tree, leftmost children are followed down until one reads 0, which is the
  // leftmost leaf.
  if (!GetParam().Var) {
    while (vuGetU32(bytes.data() + inUse * 256) != 0) inUse = vuGetU32(bytes.data() + inUse * 256);
  }
  // The tree header starts at byte 6, after the 4-byte magic and the 2-byte version.
  vuPutU32(bytes.data() + 6 + (GetParam().Var ? kBpHdrFreeHead : kBtHdrFreeHead), inUse);
  h.PutFileBytes(bytes);
  // Reopening reads the edited header, including the damaged free head.
  h.FIndex->Open(h.FKeys);
  std::int16_t code = 0;
  std::size_t added = 0;
  // Adds until the first error, at most 400 times, counting the adds that succeed.
  for (int i = 0; i < 400 && code == 0; ++i) {
    // Keys repeat k1000..k1299 under new record numbers, so pages fill and split.
    code = CodeOf([&] { h.FIndex->Add_Index(h.Entry(StrRow(5000 + i, "k" + std::to_string(1000 + i % 300)))); });
    if (code == 0) ++added;
  }
  EXPECT_EQ(code, errIndexCorrupt) << "a split needed a page and met the damaged free list";
  // The page in use was not handed out: every entry is still there.
  std::vector<std::vector<std::uint8_t>> walked;
  // The walk itself must raise no error.
  EXPECT_EQ(CodeOf([&] { walked = h.Walk(); }), 0);
  // The 300 first entries plus every successful add, none lost to the misused page.
  EXPECT_EQ(walked.size(), 300 + added);
}

// Bulk build: progress at 0, every 1000 and at the end; a correct tree; the same content as
// inserting one by one.
TEST_P(IndexKinds, BulkInsertBuildsAValidTreeAndReportsProgress) {
  // `BulkInsert` takes the expected count, a progress callback and a source callback that fills
  // `item` and returns false at the end.
  TIndexHarness h(6);
  h.Create(Keys(), 256);
  std::mt19937 rng(3);
  std::vector<std::vector<std::uint8_t>> entries;
  // 2500 entries with keys drawn from 3000 values, so duplicates occur; they are not sorted before
  // the build.
  for (int i = 0; i < 2500; ++i) entries.push_back(h.Entry(StrRow(i + 1, "b" + std::to_string(rng() % 3000))));
  std::vector<std::pair<std::int64_t, std::int64_t>> calls;
  // `next` is the source's read position.
  std::size_t next = 0;
  h.FIndex->BulkInsert(
      2500, [&](std::int64_t done, std::int64_t total) { calls.emplace_back(done, total); },
      [&](std::vector<std::uint8_t>& item) {
        if (next == entries.size()) return false;
        item = entries[next++];
        return true;
      });
  // Progress at 0, then at every 1000, then once at the total.
  const std::vector<std::pair<std::int64_t, std::int64_t>> expected = {{0, 2500}, {1000, 2500}, {2000, 2500}, {2500, 2500}};
  EXPECT_EQ(calls, expected);
  EXPECT_EQ(h.FIndex->GetItemCount(), 2500);
  EXPECT_TRUE(h.FIndex->Tree().Check().Ok());
  EXPECT_TRUE(h.FIndex->Check(2500).empty());
  EXPECT_GE(h.FIndex->Tree().GetHeight(), 3);
  // Sorted by key and then by record number, the order the walk must give.
  std::sort(entries.begin(), entries.end(),
            [&](const auto& a, const auto& b) { return h.FIndex->Order().Compare(a, b) < 0; });
  EXPECT_EQ(h.Walk(), entries);
  // A bulk insert into a filled index adds one by one.
  std::vector<std::vector<std::uint8_t>> more = {h.Entry(StrRow(5000, "a")), h.Entry(StrRow(5001, "zz"))};
  // Resets the source position for the second bulk insert.
  next = 0;
  // An empty progress callback is accepted.
  h.FIndex->BulkInsert(2, {}, [&](std::vector<std::uint8_t>& item) {
    if (next == more.size()) return false;
    item = more[next++];
    return true;
  });
  EXPECT_EQ(h.FIndex->GetItemCount(), 2502);
  EXPECT_TRUE(h.FIndex->Check(2502).empty());
  // Inserts and deletes keep working on a bulk-built tree.
  for (std::size_t i = 0; i < entries.size(); i += 2) ASSERT_EQ(h.FIndex->Loesche_Index(entries[i]), 0);
  EXPECT_TRUE(h.FIndex->Tree().Check().Ok());
}

// A unique index refuses a second record under an equal key; any index refuses an entry whose key
// and record number are both already present.
TEST_P(IndexKinds, UniqueIndexRefusesDuplicateKeysAndEveryIndexRefusesTheSameEntry) {
  TIndexHarness h(6);
  // The third argument makes the index unique.
  h.Create(Keys(), 4096, true);
  ASSERT_EQ(h.FIndex->Add_Index(h.Entry(StrRow(1, "Cukor"))), 0);
  // Same key under a new record number.
  EXPECT_EQ(CodeOf([&] { h.FIndex->Add_Index(h.Entry(StrRow(2, "Cukor"))); }), errNotUnique);
  EXPECT_EQ(CodeOf([&] { h.FIndex->Add_Index(h.Entry(StrRow(2, "cukor"))); }), errNotUnique)
      << "the collation ignores case";
  // Both refused adds left the count at 1.
  EXPECT_EQ(h.FIndex->GetItemCount(), 1);
  TIndexHarness plain(6);
  plain.Create(Keys(), 4096);
  ASSERT_EQ(plain.FIndex->Add_Index(plain.Entry(StrRow(1, "Cukor"))), 0);
  // A non-unique index takes the same key under a new record number.
  ASSERT_EQ(plain.FIndex->Add_Index(plain.Entry(StrRow(2, "Cukor"))), 0);
  // The exact same entry is refused with the insert error, not the uniqueness error.
  EXPECT_EQ(CodeOf([&] { plain.FIndex->Add_Index(plain.Entry(StrRow(2, "Cukor"))); }), errIndexInsert);
  std::size_t next = 0;
  TIndexHarness bulk(6);
  bulk.Create(Keys(), 4096, true);
  // The bulk build checks uniqueness too: record numbers 1 and 2 with the same key.
  EXPECT_EQ(CodeOf([&] {
              bulk.FIndex->BulkInsert(2, {}, [&](std::vector<std::uint8_t>& item) {
                if (next == 2) return false;
                item = bulk.Entry(StrRow(static_cast<std::int32_t>(++next), "Cukor"));
                return true;
              });
            }),
            errNotUnique);
}

// Names the instances "classic" and "bplus".
INSTANTIATE_TEST_SUITE_P(Kinds, IndexKinds, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- header forms

struct TFormCase {
  // Name used as the trace label.
  const char* Name;
  // File format level.
  std::int16_t Version;
  // Variable entries (B+ layout) when true.
  bool Var;
  // The key comes from an expression instead of column parts.
  bool Expression;
};

// Each form is written, reopened and checked for the same definition, version, count, entry size,
// layout and walk order; the raw header fields are then read at the offsets of that form.
TEST(IndexHeaderForms, EveryFormKeepsItsDefinitionAndEntriesAcrossReopening) {
  const TFormCase cases[] = {{"v3", 3, false, false}, {"v4", 4, false, false},          {"v5", 5, false, false},
                             {"v6", 6, false, false}, {"v6_variable", 6, true, false},  {"v3_expr", 3, false, true},
                             {"v6_expr", 6, false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TIndexHarness h(c.Version);
    // Variable forms use String(10) under the built-in collation; integer forms are nullable only
    // from level 4 on.
    const TVdbDataType* type = c.Var ? Str(10, false, u"", c.Version) : Int(c.Version >= 4, c.Version);
    // Column-part forms are descending, so the direction must also survive the reopen.
    TVdbKeyDesc keys = TIndexHarness::Keys(c.Version, c.Var, {Part(type, !c.Expression)});
    TVdbIndexDefinition def = TIndexHarness::Definition(keys, true);
    // An expression key is ascending, has no column parts, and records its result type, key size
    // and source text.
    if (c.Expression) {
      keys.Parts[0].Descending = false;
      def.Parts.clear();
      def.IsCalculated = true;
      def.ResultType = static_cast<std::uint8_t>(type->ColumnType());
      def.KeySize = static_cast<std::int16_t>(keys.Parts[0].KeyLength);
      def.Expression = u"ROUND(AREA / 100)";
    }
    // The harness keeps these keys for entry building and the reopen.
    h.FKeys = keys;
    // Page size 512 is checked in the header below; 1000 is passed through unchanged.
    h.FIndex->NewStorage(keys, def, 1000, 512);
    for (int i = 0; i < 60; ++i) {
      TRow r = c.Var ? StrRow(i + 1, "s" + std::to_string(i)) : IntRow(i + 1, i);
      ASSERT_EQ(h.FIndex->Add_Index(h.Entry(r)), 0);
    }
    const auto walked = h.Walk();
    h.Reopen();
    // The definition read back must equal the one written, field for field.
    EXPECT_EQ(h.FIndex->GetDefinition(), def);
    EXPECT_EQ(h.FIndex->GetVersion(), c.Version);
    EXPECT_EQ(h.FIndex->GetItemCount(), 60);
    EXPECT_EQ(h.FIndex->GetIndSize(), keys.EntrySize());
    EXPECT_EQ(h.FIndex->IsVariableSize(), c.Var);
    EXPECT_EQ(h.Walk(), walked);
    const std::vector<std::uint8_t> bytes = h.FileBytes();
    // From level 4 on: magic at 0, version at 4, tree header at 6, and the definition at 28 (B+)
    // or 30 (classic).
    if (c.Version >= 4) {
      EXPECT_EQ(vuGetU32(bytes.data()), c.Var ? kIdxMagicVariable : kIdxMagicClassic);
      EXPECT_EQ(vuGetU16(bytes.data() + 4), static_cast<std::uint16_t>(c.Version));
      EXPECT_EQ(vuGetU32(bytes.data() + 6 + (c.Var ? kBpHdrPageSize : kBtHdrPageSize)), 512u);
      EXPECT_EQ(vuGetU32(bytes.data() + (c.Var ? 28 : 30)), 60u) << "entry count at the definition";
    } else {
      // Before level 4 the file starts with a 16-bit page size and has no magic.
      EXPECT_EQ(vuGetU16(bytes.data()), 512u);
      EXPECT_EQ(vuGetU32(bytes.data() + 14 + kIdxOldDefEntries), 60u);
    }
  }
}

// Page size follows the entry size and the expected count; level 3 page numbers are 16 bits wide,
// so capacity is 408 items per page times 65535 pages, while level 6 reaches INT32_MAX.
TEST(IndexHeaderForms, PageSizeRules) {
  EXPECT_EQ(TVdbBTree::CalcPageSize(6, 8, 1000), 4096);
  EXPECT_EQ(TVdbBTree::CalcPageSize(6, 3000, 10), 8192) << "two items per page at least";
  EXPECT_EQ(TVdbBTree::CalcPageSize(3, 8, 1000000), 4096);
  EXPECT_EQ(TVdbBTree::CalcPageSize(3, 200, 1000000), 8192) << "16-bit page numbers need larger pages";
  EXPECT_EQ(TVdbBTree::CalcCapacity(3, 4096, 8), 408 * 65535);
  EXPECT_EQ(TVdbBTree::CalcCapacity(6, 4096, 8), 2147483647);
  // The B+ page size depends only on the entry size.
  EXPECT_EQ(TVdbBPlusTree::CalcPageSize(26), 4096);
  EXPECT_EQ(TVdbBPlusTree::CalcPageSize(2000), 8192);
  EXPECT_TRUE(TVdbBPlusTree::PageSizeFits(256, 26));
  EXPECT_FALSE(TVdbBPlusTree::PageSizeFits(256, 60));
  TIndexHarness h(6);
  // String(100) in variable entries does not fit a 256-byte B+ page, so creation fails with the
  // insert error.
  EXPECT_EQ(CodeOf([&] { h.Create(TIndexHarness::Keys(6, true, {Part(Str(100, false))}), 256); }), errIndexInsert);
  TIndexHarness old(3);
  // Eleven key parts at level 3 are refused.
  std::vector<TVdbKeyPart> parts(11, Part(Int(false, 3)));
  EXPECT_EQ(CodeOf([&] { old.Create(TIndexHarness::Keys(3, false, parts), 4096); }), errTooManyIndexLevels);
}

// ---- damaged files

struct TDamage {
  // Trace label.
  const char* Name;
  // Which tree kind the damaged file holds.
  bool Var;
  std::int32_t Offset;  // -1: truncate the file to `Value` bytes
  // New value written at `Offset`, or the length to truncate to.
  std::uint32_t Value;
  // Bytes written: 1, 2 or 4, little-endian.
  int Width;
};

// Each damage hits a single header or definition field of a file with 100 entries; opening must
// raise the inconsistent-definition error, mark the index lost and leave its storage closed.
TEST(IndexCorruption, DamagedHeadersGiveInconsistentDefinition) {
  // Offsets count from the tree header at 6 and from the definition at 30 (classic) or 28
  // (variable), as in the header-form test.
  const TDamage damages[] = {
      {"classic magic", false, 0, 0x12345678, 4},
      {"classic version", false, 4, 99, 2},
      {"classic page size", false, 6 + kBtHdrPageSize, 1000, 4},
      {"classic page size zero", false, 6 + kBtHdrPageSize, 0, 4},
      {"classic entry size", false, 6 + kBtHdrKeySize, 77, 2},
      {"classic order", false, 6 + kBtHdrOrder, 77, 2},
      {"classic height", false, 6 + kBtHdrHeight, 300, 2},
      {"classic page count", false, 6 + kBtHdrPageCount, 0x7FFFFFF0, 4},
      {"classic free head", false, 6 + kBtHdrFreeHead, 9999, 4},
      {"classic part count", false, 30 + kIdxDefPartCount, 999, 2},
      {"classic part type", false, 30 + kIdxDefParts + 4, vctSmallInt, 1},
      {"classic entry size of definition", false, 30 + kIdxDefParts + 5, 77, 2},
      {"classic empty", false, -1, 0, 0},
      {"variable magic", true, 0, 0x00E537AF, 4},
      {"variable version", true, 4, 5, 2},
      {"variable page size", true, 6 + kBpHdrPageSize, 0x10000000, 4},
      {"variable root", true, 6 + kBpHdrRoot, 0x7FFFFFFF, 4},
      {"variable height", true, 6 + kBpHdrHeight, 0, 2},
      {"variable page count", true, 6 + kBpHdrPageCount, 0, 4},
      {"variable free head", true, 6 + kBpHdrFreeHead, 0xFFFFFFFF, 4},
      {"variable expression length", true, 28 + kIdxDefIsExpression, 1, 1},
  };
  for (const auto& d : damages) {
    SCOPED_TRACE(d.Name);
    TIndexHarness h(6);
    // Classic files key on a nullable integer, variable files on nullable String(12).
    h.Create(TIndexHarness::Keys(6, d.Var, {Part(d.Var ? Str(12, true) : Int(true))}), 256);
    for (int i = 0; i < 100; ++i) {
      h.FIndex->Add_Index(h.Entry(d.Var ? StrRow(i + 1, std::to_string(i)) : IntRow(i + 1, i)));
    }
    h.FIndex->Flush();
    h.Release();
    std::vector<std::uint8_t> bytes = h.FileBytes();
    if (d.Offset < 0) {
      // Truncation: "classic empty" cuts the file to 0 bytes.
      bytes.resize(d.Value);
    } else if (d.Width == 1) {
      bytes[static_cast<std::size_t>(d.Offset)] = static_cast<std::uint8_t>(d.Value);
    } else if (d.Width == 2) {
      vuPutU16(bytes.data() + d.Offset, static_cast<std::uint16_t>(d.Value));
    } else {
      vuPutU32(bytes.data() + d.Offset, d.Value);
    }
    h.PutFileBytes(bytes);
    // The stored keys are the expected ones, so the damaged field alone causes the refusal.
    EXPECT_EQ(CodeOf([&] { h.FIndex->Open(h.FKeys); }), errInconsistentIndexDefinition);
    EXPECT_TRUE(h.FIndex->IsLost());
    EXPECT_FALSE(h.FStorage->IsOpen());
  }
}

// A file cut short keeps its header; the missing pages read as zeros, which the trees reject
// on first use.
TEST_P(IndexKinds, TruncatedFilesAreReportedDamaged) {
  // 100 bytes cut inside the header; 300, 700 and 2000 bytes keep it but lose pages.
  for (std::size_t size : {100u, 300u, 700u, 2000u}) {
    SCOPED_TRACE(::testing::Message() << "size " << size);
    TIndexHarness h(6);
    h.Create(Keys(), 256);
    for (int i = 0; i < 100; ++i) h.FIndex->Add_Index(h.Entry(StrRow(i + 1, std::to_string(i))));
    h.FIndex->Flush();
    h.Release();
    std::vector<std::uint8_t> bytes = h.FileBytes();
    bytes.resize(size);
    h.PutFileBytes(bytes);
    // Opening may either refuse the cut header or succeed.
    const std::int16_t code = CodeOf([&] { h.FIndex->Open(h.FKeys); });
    // A refused open must raise the definition error, and nothing more is checked then.
    if (code != 0) {
      EXPECT_EQ(code, errInconsistentIndexDefinition);
      continue;
    }
    // After an open that succeeds, the check of 100 expected entries must report problems.
    EXPECT_FALSE(h.FIndex->Check(100).empty());
  }
}

// The index is opened without ever being created.
TEST(IndexCorruption, MissingFileIsReportedAndMarkedLost) {
  TIndexHarness h(6);
  h.FKeys = TIndexHarness::Keys(6, false, {Part(Int(true))});
  EXPECT_EQ(CodeOf([&] { h.FIndex->Open(h.FKeys); }), errFileNotFoundOrDenied);
  EXPECT_TRUE(h.FIndex->IsLost());
  // The first reported problem is the missing file.
  EXPECT_EQ(h.FIndex->Check(0).front().Text, u"Index cannot be found");
}

// Random bytes flipped anywhere in the file: every operation either works or raises an engine
// error; nothing crashes, hangs or trips the sanitizers.
TEST_P(IndexKinds, RandomlyDamagedFilesNeverCrash) {
  // 250 entries over keys k0..k96, so many duplicate keys span pages.
  TIndexHarness h(6);
  h.Create(Keys(), 256);
  for (int i = 0; i < 250; ++i) h.FIndex->Add_Index(h.Entry(StrRow(i + 1, "k" + std::to_string(i % 97))));
  h.FIndex->Flush();
  h.Release();
  // Each round starts from these undamaged bytes.
  const std::vector<std::uint8_t> pristine = h.FileBytes();
  std::mt19937 rng(11);
  int opened = 0;
  for (int round = 0; round < 100; ++round) {
    std::vector<std::uint8_t> bytes = pristine;
    // One to four flips per round.
    const int flips = 1 + static_cast<int>(rng() % 4);
    // XOR with 1..255, so every chosen byte really changes.
    for (int f = 0; f < flips; ++f) bytes[rng() % bytes.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    h.PutFileBytes(bytes);
    try {
      // Opens that fail are skipped, and only opened files are exercised.
      h.FIndex->Open(h.FKeys);
    } catch (const EVdbEngine&) {
      continue;
    }
    ++opened;
    // Swallows engine errors only; any other exception or crash fails the test.
    auto guarded = [](const std::function<void()>& fn) {
      try {
        fn();
      } catch (const EVdbEngine&) {
      }
    };
    guarded([&] {
      std::vector<std::uint8_t> e;
      int n = 0;
      // Walks are capped at 1000 steps, so a damaged cycle cannot hang the test.
      for (auto r = h.FIndex->Erster_Index(e); r == 0 && n < 1000; r = h.FIndex->Naechster_Index(e)) ++n;
    });
    guarded([&] {
      std::vector<std::uint8_t> e;
      int n = 0;
      for (auto r = h.FIndex->Letzter_Index(e); r == 0 && n < 1000; r = h.FIndex->Vorheriger_Index(e)) ++n;
    });
    guarded([&] { h.FIndex->Check(250); });
    for (int i = 0; i < 12; ++i) {
      // Twelve adds and twelve deletes of the original entries on the damaged tree.
      guarded([&] { h.FIndex->Add_Index(h.Entry(StrRow(1000 + i, "n" + std::to_string(i)))); });
      guarded([&] { h.FIndex->Loesche_Index(h.Entry(StrRow(i + 1, "k" + std::to_string(i % 97)))); });
    }
    guarded([&] { h.FIndex->Tree().Check(); });
    // Releases so the next round can replace the file.
    h.Release();
  }
  // At least one damaged file must open, or the operations would never run.
  EXPECT_GT(opened, 0);
}

// Undo rolls back to the last flush; a second reader of the file sees another writer's flushed
// entries only after `Update`.
TEST_P(IndexKinds, UndoDropsUnflushedEntriesAndUpdateSeesAnotherWritersEntries) {
  TIndexHarness h(6);
  h.Create(Keys(), 256);
  for (int i = 0; i < 50; ++i) h.FIndex->Add_Index(h.Entry(StrRow(i + 1, "a" + std::to_string(i))));
  // Entries 1..50 are flushed and become the state that undo returns to.
  h.FIndex->Flush();
  const auto flushed = h.Walk();
  for (int i = 50; i < 400; ++i) h.FIndex->Add_Index(h.Entry(StrRow(i + 1, "a" + std::to_string(i))));
  // Drops the 350 entries added since the flush, including any splits they caused.
  h.FIndex->Undo();
  EXPECT_EQ(h.FIndex->GetItemCount(), 50);
  EXPECT_EQ(h.Walk(), flushed);
  EXPECT_TRUE(h.FIndex->Tree().Check().Ok());

  // A second table object on the same file.
  TVdbClientStorage otherStorage(h.FPm, nullptr, 2, h.FFs);
  otherStorage.SetName(h.FStorage->Name());
  // A second index object at level 6 over the second storage.
  TVdbIndexFile other(otherStorage, h.FFs, 6);
  other.Open(h.FKeys);
  // Seventy more entries, flushed by the first object.
  for (int i = 50; i < 120; ++i) h.FIndex->Add_Index(h.Entry(StrRow(i + 1, "a" + std::to_string(i))));
  h.FIndex->Flush();
  // The second object still reports its count from when it opened.
  EXPECT_EQ(other.GetItemCount(), 50);
  other.Update();
  EXPECT_EQ(other.GetItemCount(), 120);
  // After the update, the second object's tree holds all 120 entries.
  EXPECT_TRUE(other.Check(120).empty());
  other.Close();
}

// ---- collator versions

TEST(IndexCollatorVersions, NamedCollationsAreRecordedBesideTheFile) {
  // A named collation writes a side file with its collator version; a mismatch or a missing file
  // reports a change.
  TIndexHarness h(6);
  h.Create(TIndexHarness::Keys(6, true, {Part(Str(20, false, u"Hungarian"))}), 4096);
  const std::u16string side = h.FIndex->CollatorVersionFileName();
  ASSERT_TRUE(h.FFs.FileExists(side));
  const std::vector<std::uint8_t> text = h.FFs.Contents(side);
  // One line of name, '=', the library's collator version, and a newline.
  EXPECT_EQ(std::string(text.begin(), text.end()),
            "Hungarian=" + TVdbCollation::Resolve(u"Hungarian").CollatorVersion() + "\n");
  EXPECT_FALSE(h.FIndex->CollatorVersionsChanged());
  const TvuFileHandle f = h.FFs.CreateFile(side);
  // 14 bytes overwrite the side file with a different version.
  h.FFs.FileWrite(f, 0, "Hungarian=0.0\n", 14);
  h.FFs.CloseFile(f);
  EXPECT_TRUE(h.FIndex->CollatorVersionsChanged()) << "another library version ordered the file";
  // Rewrites the side file with the current versions.
  h.FIndex->RecordCollatorVersions();
  EXPECT_FALSE(h.FIndex->CollatorVersionsChanged());
  // Without the side file, the version is unknown.
  h.FFs.DeleteFile(side);
  EXPECT_TRUE(h.FIndex->CollatorVersionsChanged()) << "an unknown version means rebuild";

  // A second harness with its own file name.
  TIndexHarness builtIn(6, u"b.vdbx");
  // An empty collation name uses the built-in order.
  builtIn.Create(TIndexHarness::Keys(6, true, {Part(Str(20, false, u""))}), 4096);
  EXPECT_FALSE(builtIn.FFs.FileExists(builtIn.FIndex->CollatorVersionFileName()));
  // The built-in order has no version to compare, so no change is reported.
  EXPECT_FALSE(builtIn.FIndex->CollatorVersionsChanged());
}

}  // namespace
}  // namespace vdb::test
