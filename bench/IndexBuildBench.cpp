// Bulk builds of index files with a million keys: a variable-size B+ tree over names under
// the Hungarian collation (the settlement name index) and a classic B-tree over integers.
// Reports the file size against the key bytes stored. The ordered walks step through every
// entry of such an index, forwards and backwards, as a cursor in index order does. The table
// check looks up every record's entry of a table's indexes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/vuServices.h"
#include "sql/VdbSqlCompiler.h"
#include "storage/VdbIndexFile.h"
#include "storage/VdbPageMan.h"
#include "storage/vuMemoryFileSystem.h"
#include "tables/VdbBaseTable.h"
#include "types/VdbData.h"

namespace {

using namespace vdb;

// Every index benchmark here holds this many entries: the insert callbacks stop at it and
// WalkIndex's final check compares its step count with it.
constexpr std::int64_t kKeys = 1000000;

// Names made of Hungarian syllables (code page 1250), many of them repeated.
std::string RandomName(std::mt19937& rng) {
  // Eighteen syllables; with only two to five of them per name, a million names repeat often, so
  // the name index holds many equal keys.
  static const char* const kSyllables[] = {"Ba", "ko", "nya", "sz\xE9", "cs", "\xF6r", "v\xE1r", "hal", "ma",
                                           "gy", "\xFAj", "fa", "lu", "t\xF3", "pus", "zta", "egy", "h\xE1z"};
  std::string s;
  // rng() % 4 gives 0 to 3, so n is 2 to 5: a draw of 7 gives 2 + 3 = 5 syllables.
  const int n = 2 + static_cast<int>(rng() % 4);
  for (int i = 0; i < n; ++i) s += kSyllables[rng() % (sizeof(kSyllables) / sizeof(kSyllables[0]))];
  return s;
}

// Times one bulk build of kKeys entries into an empty index file held in memory; `strings` chooses
// the name key with variable-size entries or the integer key. Only BulkInsert and Flush are timed.
void BuildIndex(benchmark::State& state, bool strings) {
  // Seed 42, as in WalkIndex, which draws the same values in the same order, so both work on the
  // same keys.
  std::mt19937 rng(42);
  const TVdbDataType* type = strings
                                 ? TVdbDataType::GetStringType(vctString, false, 40, u"Hungarian", 6)
                                 : TVdbDataType::GetDataType(vctInteger, false, 6);
  TVdbKeyDesc keys;
  keys.Level = 6;
  keys.VarSize = strings;
  TVdbKeyPart part;
  part.Type = type;
  part.KeyLength = static_cast<std::int32_t>(type->DataSize());
  keys.Parts.push_back(part);
  TVdbIndexDefinition def;
  // The definition repeats the same single part for field 1 with the key length and column type,
  // and its entry size is taken from the key description.
  def.Parts.push_back({1, static_cast<std::int16_t>(part.KeyLength), static_cast<std::uint8_t>(type->ColumnType()), false});
  def.EntrySize = keys.EntrySize();

  // The records, made once; entries are built from them inside the timed build.
  std::vector<std::vector<std::uint8_t>> records(static_cast<std::size_t>(kKeys),
                                                 std::vector<std::uint8_t>(type->DataSize(), 0));
  // Each record is a zeroed buffer; SetReference ties the value to offset 0 of it, so the Set
  // calls write into the record itself.
  for (auto& record : records) {
    TVdbDataValue v;
    type->SetReference(v, record, 0);
    if (strings) {
      type->SetAnsiString(v, RandomName(rng));
    } else {
      type->SetInteger(v, static_cast<std::int64_t>(rng() % 2000000000));
    }
  }

  std::int64_t fileBytes = 0, keyBytes = 0;
  double seconds = 0;
  for (auto _ : state) {
    // A fresh memory file system, page manager, storage and index each iteration mean every build
    // starts from an empty file, and making them is not timed.
    state.PauseTiming();
    TvuMemoryFileSystem fs(8192);
    TVdbPageManager pm;
    pm.RegisterClient(1, 1 << 20);
    TVdbClientStorage storage(pm, nullptr, 1, fs);
    storage.SetName(u"bench.vdbx");
    TVdbIndexFile index(storage, fs, 6);
    index.NewStorage(keys, def, kKeys);
    state.ResumeTiming();
    // steady_clock covers the same span as the benchmark timer, the insert and the flush, and is
    // kept for the build_s counter.
    const auto start = std::chrono::steady_clock::now();
    std::size_t next = 0;
    keyBytes = 0;
    // BulkInsert pulls entries from the callback until it returns false; each call builds the next
    // record's entry with record number next + 1, so numbers run 1 to kKeys, and adds the entry's
    // size to keyBytes.
    index.BulkInsert(kKeys, {}, [&](std::vector<std::uint8_t>& item) {
      // Returning false once every record has been used ends the build; records[next] would
      // otherwise read past the end.
      if (next == records.size()) return false;
      index.Order().BuildEntry(records[next], static_cast<std::int32_t>(next + 1), item);
      keyBytes += static_cast<std::int64_t>(item.size());
      ++next;
      return true;
    });
    // Flush is inside the timed span, and GetSize below is read only after it.
    index.Flush();
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    fileBytes = storage.GetSize();
    // A tree that fails its check turns the case into an error instead of a result.
    if (!index.Tree().Check().Ok()) state.SkipWithError("the built tree fails its check");
    index.Close();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(fileBytes) / 1e6;
  state.counters["entry_MB"] = static_cast<double>(keyBytes) / 1e6;
  state.counters["file_per_entry_bytes"] = static_cast<double>(fileBytes) / static_cast<double>(kKeys);
  // File bytes per entry byte: a 30 MB file over 20 MB of entries gives 1.5.
  state.counters["overhead"] = static_cast<double>(fileBytes) / static_cast<double>(keyBytes);
  state.counters["build_s"] = seconds;
}

// Looking a name up and stepping through the next 20 entries of the million-key name index,
// as the search box of the maintenance window does.
void BM_LookupNameIndex(benchmark::State& state) {
  // Seed 7, so the inserted and searched names differ from those of the builds and walks.
  std::mt19937 rng(7);
  const TVdbDataType* type = TVdbDataType::GetStringType(vctString, false, 40, u"Hungarian", 6);
  TVdbKeyDesc keys;
  keys.VarSize = true;
  TVdbKeyPart part;
  part.Type = type;
  part.KeyLength = static_cast<std::int32_t>(type->DataSize());
  keys.Parts.push_back(part);
  TVdbIndexDefinition def;
  def.Parts.push_back({1, static_cast<std::int16_t>(part.KeyLength), static_cast<std::uint8_t>(vctString), false});
  def.EntrySize = keys.EntrySize();
  TvuMemoryFileSystem fs(8192);
  TVdbPageManager pm;
  pm.RegisterClient(1, 1 << 20);
  TVdbClientStorage storage(pm, nullptr, 1, fs);
  storage.SetName(u"lookup.vdbx");
  TVdbIndexFile index(storage, fs, 6);
  index.NewStorage(keys, def, kKeys);
  // One record buffer serves the million inserted entries and every search key; entryOf rewrites
  // the name in it and builds the entry into `item`.
  std::vector<std::uint8_t> record(type->DataSize(), 0);
  auto entryOf = [&](const std::string& name, std::int32_t recNo, std::vector<std::uint8_t>& item) {
    TVdbDataValue v;
    type->SetReference(v, record, 0);
    type->SetAnsiString(v, name);
    index.Order().BuildEntry(record, recNo, item);
  };
  std::int64_t n = 0;
  index.BulkInsert(kKeys, {}, [&](std::vector<std::uint8_t>& item) {
    if (n == kKeys) return false;
    entryOf(RandomName(rng), static_cast<std::int32_t>(++n), item);
    return true;
  });
  std::vector<std::uint8_t> key;
  for (auto _ : state) {
    // The search key is the first three bytes of a random name with record number 0; the code page
    // is single-byte, so "Bakonya" would give "Bak".
    entryOf(RandomName(rng).substr(0, 3), 0, key);
    // The following entries are stepped through only when Suche_Index returns 0, up to 20 of them,
    // stopping when Naechster_Index returns non-zero.
    if (index.Suche_Index(key) == 0) {
      for (int i = 0; i < 20 && index.Naechster_Index(key) == 0; ++i) {
      }
    }
    benchmark::DoNotOptimize(key.data());
  }
  // Counts 21 operations per iteration, the search and 20 steps, whatever the search and steps
  // returned.
  state.SetItemsProcessed(state.iterations() * 21);
  index.Close();
}

// Every entry of a million-key index in order, one step at a time from the entry before, as a
// cursor in index order reads it (names: the B+ tree; integers: the B-tree).
void WalkIndex(benchmark::State& state, bool strings, bool forward) {
  // Seed 42 and the same draws in the same order as BuildIndex, so the walked index holds the same
  // keys as the built one.
  std::mt19937 rng(42);
  const TVdbDataType* type = strings
                                 ? TVdbDataType::GetStringType(vctString, false, 40, u"Hungarian", 6)
                                 : TVdbDataType::GetDataType(vctInteger, false, 6);
  TVdbKeyDesc keys;
  keys.Level = 6;
  keys.VarSize = strings;
  TVdbKeyPart part;
  part.Type = type;
  part.KeyLength = static_cast<std::int32_t>(type->DataSize());
  keys.Parts.push_back(part);
  TVdbIndexDefinition def;
  def.Parts.push_back({1, static_cast<std::int16_t>(part.KeyLength), static_cast<std::uint8_t>(type->ColumnType()), false});
  def.EntrySize = keys.EntrySize();
  TvuMemoryFileSystem fs(8192);
  TVdbPageManager pm;
  pm.RegisterClient(1, 1 << 20);
  TVdbClientStorage storage(pm, nullptr, 1, fs);
  storage.SetName(u"walk.vdbx");
  TVdbIndexFile index(storage, fs, 6);
  index.NewStorage(keys, def, kKeys);
  std::vector<std::uint8_t> record(type->DataSize(), 0);
  std::int64_t n = 0;
  index.BulkInsert(kKeys, {}, [&](std::vector<std::uint8_t>& item) {
    if (n == kKeys) return false;
    TVdbDataValue v;
    type->SetReference(v, record, 0);
    if (strings) {
      type->SetAnsiString(v, RandomName(rng));
    } else {
      type->SetInteger(v, static_cast<std::int64_t>(rng() % 2000000000));
    }
    index.Order().BuildEntry(record, static_cast<std::int32_t>(++n), item);
    return true;
  });
  index.Flush();
  std::int64_t steps = 0;
  std::vector<std::uint8_t> key;
  for (auto _ : state) {
    steps = 0;
    // The first step counts one entry when it returns 0, and each further step that returns 0
    // another, so a complete walk in either direction gives kKeys.
    if ((forward ? index.Erster_Index(key) : index.Letzter_Index(key)) == 0) {
      ++steps;
      while ((forward ? index.Naechster_Index(key) : index.Vorheriger_Index(key)) == 0) ++steps;
    }
    benchmark::DoNotOptimize(key.data());
  }
  // Only the last iteration's count is checked; a shortfall marks the case as failed.
  if (steps != kKeys) state.SkipWithError("the walk did not reach every entry");
  state.SetItemsProcessed(state.iterations() * steps);
  index.Close();
}

void BM_WalkNameIndexForward(benchmark::State& state) { WalkIndex(state, true, true); }
void BM_WalkNameIndexBackward(benchmark::State& state) { WalkIndex(state, true, false); }
void BM_WalkIntegerIndexForward(benchmark::State& state) { WalkIndex(state, false, true); }
void BM_WalkIntegerIndexBackward(benchmark::State& state) { WalkIndex(state, false, false); }

// The table check over a table of 200000 records with a name index (B+ tree) and a code
// index (B-tree): every record's entry of both indexes is looked for.
void BM_VerifyTable(benchmark::State& state) {
  constexpr std::int32_t kRecords = 200000;
  std::mt19937 rng(42);
  TvuMemoryFileSystem fs(8192);
  fs.ForcePath(u"/db");
  TVdbPageManager pm;
  pm.RegisterClient(1, 1 << 16);
  TVdbLastError lastError;
  TvuFakeClock clock;
  TvuFakeSleeper sleeper{clock};
  TvuFakeRandom random{7};
  TVdbTableEnvironment env{pm, fs, 1, lastError, TvuServices{clock, sleeper, random}, tilNone, kVdbDefaultBlockSize,
                           &VdbSqlCompiler()};
  TVdbNewTable def;
  def.Path = u"/db/Verify";
  def.Capacity = kRecords;
  TVdbNewColumn name, code;
  name.Name = u"NAME";
  name.ColumnType = vctString;
  name.Length = 40;
  code.Name = u"CODE";
  code.ColumnType = vctInteger;
  def.Columns = {name, code};
  // A temporary table object creates the files and is destroyed at the end of this statement; a
  // second object then opens them.
  if (std::make_unique<TVdbBaseTable>(env)->NewTable(def) != 0) return state.SkipWithError("table not made");
  TVdbBaseTable table(env);
  table.SetRights(0x010F);
  table.SetFileName(u"/db/Verify.vdbt");
  if (table.Open(false) != 0 || table.Setup(false) != 0) return state.SkipWithError("table not opened");
  std::vector<std::uint8_t> record(static_cast<std::size_t>(table.GetRecordSize()));
  // Records go straight into the data file before any index exists, so both index builds below
  // start from the full table.
  for (std::int32_t i = 0; i < kRecords; ++i) {
    std::fill(record.begin(), record.end(), std::uint8_t{0});
    for (int col = 0; col < 2; ++col) {
      const TVdbColumnDef& c = table.ColumnDefs().GetColumnDef(col);
      TVdbDataValue v;
      // Each value is set at its column's Position; column 0 gets a name and column 1 an integer,
      // in the order NAME, CODE of def.Columns.
      c.DataType()->SetReference(v, record, static_cast<std::size_t>(c.Position()));
      if (col == 0) {
        c.DataType()->SetAnsiString(v, RandomName(rng));
      } else {
        c.DataType()->SetInteger(v, static_cast<std::int64_t>(rng() % 2000000000));
      }
    }
    table.DataFile()->InsertRecord(record);
  }
  // Each user index is built over the 200,000 stored records; a negative result from either skips
  // the case.
  if (table.CreateUserIndex(u"ByName", u"NAME", false, kRecords, {}) < 0 ||
      table.CreateUserIndex(u"ByCode", u"CODE", false, kRecords, {}) < 0) {
    return state.SkipWithError("indexes not built");
  }
  std::size_t problems = 0;
  // VerifyTable returns its list of problems; only the last iteration's count is kept and checked
  // after the loop.
  for (auto _ : state) problems = table.VerifyTable().size();
  if (problems != 0) state.SkipWithError("the check found problems");
  state.SetItemsProcessed(state.iterations() * kRecords * 2);
  table.Close();
}

void BM_BulkBuildNameIndex(benchmark::State& state) { BuildIndex(state, true); }
void BM_BulkBuildIntegerIndex(benchmark::State& state) { BuildIndex(state, false); }

// One iteration each, since a build of a million keys is the measurement itself; the walks and the
// table check run three times.
BENCHMARK(BM_BulkBuildNameIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BulkBuildIntegerIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupNameIndex)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WalkNameIndexForward)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkNameIndexBackward)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkIntegerIndexForward)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkIntegerIndexBackward)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyTable)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
