// The walk an accessor composes from order, range and filter, against a simple model: random
// First, Last, Next, Prior, MoveBy(0) and GotoSequenceNo, deletes and appends through the
// table, and a pending append of the accessor itself, in natural and index order, forwards
// and reversed, with and without range and filter. After every step the result, the position,
// the sequence number (unfiltered, in the walking direction), the validity and the record
// count are compared with the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "../tables/TableTestSupport.h"
#include "TestSeed.h"
#include "base/VdbErrorCodes.h"
#include "session/VdbAccessor.h"

namespace vdb {
namespace {

constexpr std::int16_t kNone = -errRecordNotFound;

bool Passes(std::int64_t n) { return n % 3 != 0; }

class TValueFilter final : public IVdbAccessorFilter {
 public:
  explicit TValueFilter(TVdbBaseTable& table) : FTable(table) {}
  bool Accepts(TVdbAccessor& a) override {
    const auto rec = a.RecordPtrExc();
    std::vector<std::uint8_t> copy(rec.begin(), rec.end());
    return Passes(test::GetInt(FTable, copy, 0));
  }

 private:
  TVdbBaseTable& FTable;
};

struct TWalkCase {
  bool Index;
  bool Reverse;
  bool Range;
  bool Filter;
  std::string Name() const {
    return std::string(Index ? "index" : "natural") + (Reverse ? " reversed" : "") + (Range ? " ranged" : "") +
           (Filter ? " filtered" : "");
  }
};

// What the accessor should do, computed from the values of the records alone.
class TWalkModel {
 public:
  TWalkModel(const TWalkCase& c, std::vector<std::int64_t> values) : FCase(c), FValues(std::move(values)) {}

  static constexpr std::int32_t kLowRecNo = 6, kHighRecNo = 45;  // natural range
  static constexpr std::int64_t kLowValue = 8, kHighValue = 27;  // index range

  std::int32_t Count() const { return static_cast<std::int32_t>(FValues.size()); }
  std::int64_t Value(std::int32_t recNo) const { return FValues[static_cast<std::size_t>(recNo - 1)]; }

  bool InRange(std::int32_t recNo) const {
    if (!FCase.Range) return true;
    if (FCase.Index) return Value(recNo) >= kLowValue && Value(recNo) <= kHighValue;
    return recNo >= kLowRecNo && recNo <= kHighRecNo;
  }
  bool Accepted(std::int32_t recNo) const { return !FCase.Filter || Passes(Value(recNo)); }

  // Records of the order (by value then record number, or by record number), unbounded.
  std::vector<std::int32_t> Order() const {
    std::vector<std::int32_t> all(FValues.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::int32_t>(i + 1);
    if (FCase.Index) {
      std::stable_sort(all.begin(), all.end(), [&](std::int32_t x, std::int32_t y) { return Value(x) < Value(y); });
    }
    return all;
  }
  // The walk without the filter: the order under the range in the walking direction.
  std::vector<std::int32_t> Walk() const {
    std::vector<std::int32_t> walk;
    for (std::int32_t r : Order()) {
      if (InRange(r)) walk.push_back(r);
    }
    if (FCase.Reverse) std::reverse(walk.begin(), walk.end());
    return walk;
  }
  std::vector<std::int32_t> Filtered() const {
    std::vector<std::int32_t> out;
    for (std::int32_t r : Walk()) {
      if (Accepted(r)) out.push_back(r);
    }
    return out;
  }
  // 1-based place of `recNo` in Walk(), 0 when absent.
  std::int32_t SequenceOf(std::int32_t recNo) const {
    const auto walk = Walk();
    const auto it = std::find(walk.begin(), walk.end(), recNo);
    return it == walk.end() ? 0 : static_cast<std::int32_t>(it - walk.begin()) + 1;
  }

  // ---- the moves; each returns the expected result and updates Pos
  std::int16_t First() {
    const auto walk = Walk();
    for (std::int32_t r : walk) {
      if (Accepted(r)) return Arrive(r);
    }
    // Nothing accepted: the accessor stays on the last record it tried.
    if (!walk.empty()) Pos = walk.back();
    return kNone;
  }
  std::int16_t Last() {
    const auto walk = Walk();
    for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
      if (Accepted(*it)) return Arrive(*it);
    }
    if (!walk.empty()) Pos = walk.front();
    return kNone;
  }
  std::int16_t Next() {
    if (Pos < 0) return First();
    if (Pos == 0) return kNone;
    const auto walk = Walk();
    for (std::int32_t i = StepStart(true); i >= 0 && i < static_cast<std::int32_t>(walk.size()); ++i) {
      if (Accepted(walk[static_cast<std::size_t>(i)])) return Arrive(walk[static_cast<std::size_t>(i)]);
    }
    if (Appending) Pos = 0;
    return Appending ? 0 : kNone;
  }
  std::int16_t Prior() {
    if (Pos < 0) return kNone;
    if (Pos == 0) return Last();
    const auto walk = Walk();
    for (std::int32_t i = StepStart(false); i >= 0; --i) {
      if (Accepted(walk[static_cast<std::size_t>(i)])) return Arrive(walk[static_cast<std::size_t>(i)]);
    }
    return kNone;
  }
  std::int16_t Revalidate() {
    if (Pos < 0) return kNone;
    if (Pos == 0 || (SequenceOf(Pos) > 0 && Accepted(Pos))) return 0;
    const std::int16_t r = Next();
    return r == kNone ? Last() : r;
  }
  // Without a filter every order reaches the place straight or by steps alike.
  std::int32_t GotoSequenceNo(std::int32_t seq) {
    const auto walk = Walk();
    Pos = walk[static_cast<std::size_t>(seq - 1)];
    return Pos;
  }

  // Record `recNo` was deleted; the last record took its number. Where an accessor that stood
  // on it goes: the record that follows it in the order (natural: the same number; index:
  // the first entry not below its old one), when that lies in the range; else the last record
  // of the walk; else BoT.
  void Delete(std::int32_t recNo) {
    const std::int64_t oldValue = Value(recNo);
    const std::int32_t last = Count();
    FValues[static_cast<std::size_t>(recNo - 1)] = FValues.back();
    FValues.pop_back();
    if (Pos == last && last != recNo) {
      Pos = recNo;
    } else if (Pos == recNo) {
      std::int32_t follow = -1;
      if (!FCase.Index) {
        if (Count() > 0) follow = std::min(recNo, Count());
      } else {
        for (std::int32_t r : Order()) {
          if (Value(r) > oldValue || (Value(r) == oldValue && r >= recNo)) {
            follow = r;
            break;
          }
        }
      }
      if (follow > 0 && InRange(follow)) {
        Pos = follow;
      } else if (Last() != 0) {
        Pos = -1;
      }
    }
  }
  std::int32_t Append(std::int64_t value) {
    FValues.push_back(value);
    return Count();
  }

  std::int32_t Pos = -1;
  bool Appending = false;
  std::int32_t Saved = -1;

 private:
  std::int16_t Arrive(std::int32_t recNo) {
    Pos = recNo;
    return 0;
  }

  // Where in Walk() a step from Pos goes on (-1: nowhere). A record the range does not hold
  // (in natural order, the last record renumbered into a gap below the range) steps to its
  // neighbouring record number, which must lie in the range.
  std::int32_t StepStart(bool forward) const {
    const std::int32_t seq = SequenceOf(Pos);
    if (seq > 0) return forward ? seq : seq - 2;
    const std::int32_t next = forward != FCase.Reverse ? Pos + 1 : Pos - 1;
    if (FCase.Index || next < 1 || next > Count() || !InRange(next)) return -1;
    return SequenceOf(next) - 1;
  }

  TWalkCase FCase;
  std::vector<std::int64_t> FValues;
};

class AccessPathTest : public ::testing::TestWithParam<TWalkCase> {
 protected:
  void SetUp() override {
    TVdbNewTable def;
    def.Path = u"/db/Vals";
    def.Capacity = 1000;
    def.Columns = {test::Column(u"N", vctInteger)};
    def.Indexes = {{u"ByN", u"N", false}};
    ASSERT_EQ(World.NewTableObject()->NewTable(def), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
    Table = World.OpenTable(u"/db/Vals.vdbt");
    ByN = Table->GetIndexNo(u"ByN");
    ASSERT_GE(ByN, 0);
  }
  void TearDown() override {
    if (Table) Table->Close();
  }
  std::int32_t AppendValue(std::int64_t value) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(Table->GetRecordSize()));
    test::SetInt(*Table, record, 0, value);
    return Table->AppendRecord(record, {});
  }

  test::TTableWorld World;
  std::unique_ptr<TVdbBaseTable> Table;
  TVdbIndexNo ByN = -1;
};

TEST_P(AccessPathTest, RandomWalksFollowTheModel) {
  const TWalkCase c = GetParam();
  const std::uint32_t seed = vidora_test::Seed("AccessPathTest " + c.Name());
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed) + ", " + c.Name());
  std::mt19937 rng(seed);
  auto below = [&](std::int32_t n) { return static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(n)); };

  std::vector<std::int64_t> values;
  for (int i = 0; i < 60; ++i) {
    values.push_back(below(36));
    ASSERT_EQ(AppendValue(values.back()), i + 1) << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  TWalkModel model(c, values);

  TVdbAccessor a(*Table, u"walker");
  TVdbAccessor other(*Table, u"other");
  ASSERT_EQ(a.SetAccess(c.Index ? static_cast<TVdbSortNo>(ByN) : kVdbNaturalOrder, c.Reverse), 0);
  if (c.Range) {
    const std::int64_t lo = c.Index ? TWalkModel::kLowValue : TWalkModel::kLowRecNo;
    const std::int64_t hi = c.Index ? TWalkModel::kHighValue : TWalkModel::kHighRecNo;
    ASSERT_EQ(a.SetRange(c.Index ? ByN : kVdbNoIndex, VdbUtf8ToUtf16(std::to_string(lo)),
                         VdbUtf8ToUtf16(std::to_string(hi))),
              0)
        << VdbUtf16ToUtf8(World.LastError.Msg());
  }
  if (c.Filter) a.SetFilter(std::make_unique<TValueFilter>(*Table));

  std::ostringstream log;
  for (int step = 0; step < 500; ++step) {
    const int op = below(100);
    std::int32_t got = 0, want = 0;
    if (op < 15) {
      log << "First ";
      got = a.First(), want = model.First();
    } else if (op < 25) {
      log << "Last ";
      got = a.Last(), want = model.Last();
    } else if (op < 50) {
      log << "Next ";
      got = a.Next(), want = model.Next();
    } else if (op < 68) {
      log << "Prior ";
      got = a.Prior(), want = model.Prior();
    } else if (op < 72) {
      log << "MoveBy(0) ";
      got = a.MoveBy(0), want = model.Revalidate();
    } else if (op < 77 && !c.Filter && !model.Walk().empty()) {
      const std::int32_t seq = 1 + below(static_cast<std::int32_t>(model.Walk().size()));
      log << "GotoSequenceNo(" << seq << ") ";
      got = a.GotoSequenceNo(seq), want = model.GotoSequenceNo(seq);
    } else if (op < 88 && !model.Appending && model.Count() > 3) {
      // Mostly the record the walker stands on, so that it has to find its way on.
      const std::int32_t victim = model.Pos > 0 && below(2) == 0 ? model.Pos : 1 + below(model.Count());
      log << "delete " << victim << " ";
      ASSERT_EQ(other.GotoRecord(victim), 0);
      ASSERT_EQ(other.Delete(), 0) << VdbUtf16ToUtf8(World.LastError.Msg());
      model.Delete(victim);
    } else if (op < 93 && model.Count() < 70) {
      const std::int64_t value = below(36);
      log << "append " << value << " ";
      ASSERT_EQ(AppendValue(value), model.Append(value)) << VdbUtf16ToUtf8(World.LastError.Msg());
    } else if (!model.Appending) {
      log << "Append ";
      got = a.Append();
      model.Appending = true;
      model.Saved = model.Pos;
      model.Pos = 0;
    } else {
      log << "Cancel ";
      got = a.Cancel();
      model.Appending = false;
      model.Pos = model.Saved;
    }
    SCOPED_TRACE("steps: " + log.str());
    ASSERT_EQ(got, want);
    ASSERT_EQ(a.RecordNo(), model.Pos);
    if (model.Pos > 0) {
      // Only a renumbered record leaves a natural range.
      const std::int32_t seq = model.SequenceOf(model.Pos);
      if (c.Index) ASSERT_GT(seq, 0) << "the walker left its range";
      ASSERT_EQ(a.SequenceNo(), seq > 0 ? seq : -2) << "at record " << model.Pos;
      ASSERT_EQ(a.IsValidRecord(), seq > 0 && model.Accepted(model.Pos));
    }
    ASSERT_EQ(a.RecordCount(), static_cast<std::int32_t>(model.Filtered().size()));
  }
  if (model.Appending) ASSERT_EQ(a.Cancel(), 0);
}

std::vector<TWalkCase> AllCases() {
  std::vector<TWalkCase> cases;
  for (int bits = 0; bits < 16; ++bits) cases.push_back(TWalkCase{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryComposition, AccessPathTest, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<TWalkCase>& info) {
                           std::string name = info.param.Name();
                           std::replace(name.begin(), name.end(), ' ', '_');
                           return name;
                         });

}  // namespace
}  // namespace vdb
