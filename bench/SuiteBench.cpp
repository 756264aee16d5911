// The side-by-side suite: fifteen workloads, each a pair of cases, VidoraDB through its call
// interface and SQLite on the same generated rows, at 3,155 rows (the settlement count) and
// at 100,000. Case names begin "Wnn_<what>/<engine|sqlite>/<rows>"; bench/suite.sh runs them
// with interleaved repetitions and prints the ratios.
//
// The rows come from one seeded generator of settlement-like records (postal code, a
// Hungarian name with digraphs and accents, rank, county, area, population, dwellings and a
// note for about a third of them), so that both sides hold exactly the same data. Names sort
// under the Hungarian collation on both sides (SQLite gets it as a collation of the same
// collator library the engine uses). Durability profiles match: the engine's default flush
// mode (nothing forced to the device, a killed process loses nothing) against SQLite's
// rollback journal with synchronous=OFF.
//
// Read workloads share one database per size and side, written once per process under the
// temporary directory; write workloads work on their own copies. Under callgrind
// (bench/callgrind.sh) every case dumps its own instruction counts.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/ucol.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/VdbFormat.h"
#include "types/vuCodePage.h"
#include "vidoradb/vdbapi.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kCodePage = 1250;  // the code page of the Hungarian collation
// One seed for every generator in the file, offset per workload (kSeed + 3, + 4, + 11, + 12), so
// both sides get the same rows, keys and record choices on every run.
constexpr std::uint32_t kSeed = 20261211;

// ---- the rows

struct TRow {
  // 1000 to 9999 with repeats, so several rows share a postal code and the IRSZ index holds equal
  // keys.
  std::int32_t Postal = 0;
  std::string Name;  // UTF-8
  std::string Rank;
  std::string County;
  std::int32_t Area = 0;  // hectares
  std::int32_t Population = 0;
  std::int32_t Dwellings = 0;
  std::string Note;  // empty: none
  // The texts in the engine's code page, made with the rows: each side is handed the rows in
  // its own text encoding (SQLite binds the UTF-8 ones), so neither pays for a conversion the
  // other does not make.
  std::string NameCp, RankCp, CountyCp, NoteCp;
};

// Twenty county names in UTF-8, built on first use; their order fixes which county each draw
// picks.
const std::vector<std::string>& Counties() {
  static const std::vector<std::string> c = {
      "Bács-Kiskun", "Baranya", "Békés", "Borsod-Abaúj-Zemplén", "Csongrád-Csanád", "Fejér",
      "Győr-Moson-Sopron", "Hajdú-Bihar", "Heves", "Jász-Nagykun-Szolnok", "Komárom-Esztergom",
      "Nógrád", "Pest", "Somogy", "Szabolcs-Szatmár-Bereg", "Tolna", "Vas", "Veszprém", "Zala",
      "Budapest"};
  return c;
}

std::u16string U16(const std::string& s) { return vdb::VdbUtf8ToUtf16(s); }
// The pointer stays valid only while `s` lives, which for a temporary means to the end of the
// calling expression.
const VdbChar* W(const std::u16string& s) { return reinterpret_cast<const VdbChar*>(s.c_str()); }
std::string Ansi(const std::string& utf8) { return vdb::TvuCodePage::FromUnicode(kCodePage, U16(utf8)); }

// Settlement-like rows, the same for a given count on every run.
std::vector<TRow> GenerateRows(std::size_t count) {
  // Single letters, digraphs such as "Cs" and "Dzs", and accented capitals, which take two bytes
  // in UTF-8.
  static const char* const heads[] = {"Sz", "Cs", "Gy", "Zs", "Ny", "Ty", "K", "B", "H", "P", "D", "T", "V",
                                      "M", "N", "F", "É", "Ö", "Ú", "Dzs", "L", "R", "S", "E", "A", "Ő"};
  static const char* const vowels[] = {"a", "á", "e", "é", "i", "í", "o", "ó", "ö", "ő", "u", "ú", "ü", "ű"};
  static const char* const middles[] = {"sz", "cs", "gy", "zs", "ny", "ty", "ly", "k", "b", "l", "r", "t",
                                        "d", "m", "n", "v", "ssz", "ccs", "ggy", "h", "p", "s", "z"};
  static const char* const tails[] = {"falva", "háza", "egyháza", "szentmiklós", "telek", "hegy", "völgy",
                                      "keresztúr", "lak", "vár", "szeg", "újfalu", "", "", "", ""};
  // "község" fills three of six slots, so about half the rows get that rank, which W07's filter
  // selects on.
  static const char* const ranks[] = {"község", "község", "község", "nagyközség", "város", "megyei jogú város"};
  // Reseeded on every call, so the first n rows are the same for every count; the 1,000 extra rows
  // of W02 repeat the first 1,000 loaded rows.
  std::mt19937 rng(kSeed);
  // One entry drawn by rng() % size, copied into a std::string so pieces can be joined with +.
  auto pick = [&](auto& list) { return std::string(list[rng() % std::size(list)]); };
  std::vector<TRow> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    TRow r;
    r.Postal = 1000 + static_cast<std::int32_t>(rng() % 9000);
    // One to three vowel-consonant pairs, then a vowel and a tail: "Sz" + "a" + "ny" + "é" +
    // "háza" gives "Szanyéháza".
    const int syllables = 1 + static_cast<int>(rng() % 3);
    r.Name = pick(heads);
    for (int s = 0; s < syllables; ++s) r.Name += pick(vowels) + pick(middles);
    r.Name += pick(vowels) + pick(tails);
    // One name in eight, and only one starting with an ASCII capital, is lower-cased and prefixed;
    // the byte test keeps the - 'A' + 'a' shift off the two-byte accented heads. "Szanyéháza"
    // becomes "Alsószanyéháza" or "Felsőszanyéháza".
    if (rng() % 8 == 0 && r.Name[0] >= 'A' && r.Name[0] <= 'Z') {
      // "Alsó"/"Felső" before a lower-cased name, as in real double names.
      r.Name[0] = static_cast<char>(r.Name[0] - 'A' + 'a');
      r.Name = (rng() % 2 ? "Alsó" : "Felső") + r.Name;
    }
    r.Rank = pick(ranks);
    r.County = Counties()[rng() % Counties().size()];
    r.Area = 100 + static_cast<std::int32_t>(rng() % 20000);
    // A draw below 3,000 times 1 to 10, so 0 to 29,990 before the cap.
    r.Population = static_cast<std::int32_t>(std::min<std::uint32_t>(rng() % 3000 * (1 + rng() % 10), 200000));
    // A third of the population plus 0 to 49: 9,000 people give 3,000 to 3,049 dwellings.
    r.Dwellings = r.Population / 3 + static_cast<std::int32_t>(rng() % 50);
    // About one row in three gets a note; the rest keep an empty Note, which the SQLite side binds
    // as NULL and the engine side does not send.
    if (rng() % 3 == 0) {
      // A target of 20 to 299 bytes; whole words are added until it is reached, so a note can end
      // up to one word longer.
      const std::size_t length = 20 + rng() % 280;
      static const char* const words[] = {"A ", "település ", "határában ", "római ", "kori ", "leletek, ",
                                          "gyógyfürdő, ", "műemlék ", "templom. ", "Szőlőhegy. "};
      while (r.Note.size() < length) r.Note += pick(words);
    }
    r.NameCp = Ansi(r.Name);
    r.RankCp = Ansi(r.Rank);
    r.CountyCp = Ansi(r.County);
    r.NoteCp = Ansi(r.Note);
    rows.push_back(std::move(r));
  }
  return rows;
}

// Generated once per count and kept for the process, so every case of a size, on both sides, reads
// the same vector; references stay valid as std::map keeps its elements in place.
const std::vector<TRow>& Rows(std::size_t count) {
  static std::map<std::size_t, std::vector<TRow>> cache;
  auto it = cache.find(count);
  if (it == cache.end()) it = cache.emplace(count, GenerateRows(count)).first;
  return it->second;
}

const fs::path& BenchDir() {
  static const fs::path dir = [] {
    // Named by the process id so concurrent runs keep apart; anything left under the name is
    // removed first.
    fs::path d = fs::temp_directory_path() / ("vidora-suite-bench-" + std::to_string(::getpid()));
    fs::remove_all(d);
    // The "private" subdirectory becomes every session's private directory in OpenSession; main
    // removes the whole tree at exit.
    fs::create_directories(d / "private");
    return d;
  }();
  return dir;
}

// Emptied and recreated each call, so a case never sees files of an earlier iteration or run.
fs::path FreshDir(const std::string& name) {
  const fs::path d = BenchDir() / name;
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

void Check(bool ok, const char* what) {
  // Failures throw; main catches what reaches it, prints it and returns 1.
  if (!ok) throw std::runtime_error(what);
}

// ---- the engine side, through the call interface only

enum TCol { cPostal = 1, cName, cRank, cCounty, cArea, cPopulation, cDwellings, cNote, cColCount = cNote };

// Sets Options to 0x20 exactly when `nullable`; Param is the text width for strings and 0
// otherwise.
TVdbFieldSpec Field(int16_t no, const char* name, int16_t type, int32_t param, bool nullable) {
  // Zero-initialized, so the copied name is followed by zeros and every member not set stays 0.
  TVdbFieldSpec f{};
  f.No = no;
  const std::u16string n = U16(name);
  std::copy(n.begin(), n.end(), f.Name);
  f.FldType = type;
  f.Param = param;
  f.Options = nullable ? 0x20 : 0;
  return f;
}

// A new session on the database in `dir`, with its private directory moved under BenchDir; any
// failure throws.
int16_t OpenSession(const fs::path& dir) {
  const int16_t sess = VdbCreateSession(W(u""));
  Check(sess > 0, "session");
  TVdbNetParams params;
  VdbSessGetDefaultNetParams(sess, &params);
  const std::u16string priv = U16((BenchDir() / "private").string());
  std::memcpy(params.PrivateDir, priv.c_str(), (priv.size() + 1) * sizeof(VdbChar));
  VdbSessSetNetParams(sess, &params);
  Check(VdbSessOpenDb(sess, W(U16(dir.string())), W(u""), W(u""), 0, 0) == 0, "open database");
  return sess;
}

// One session on a database directory with the table "S" open in one cursor.
class TEngine {
 public:
  // Create and the constructor must pass this same key for the enciphered table, and an empty
  // string for the plain one.
  static constexpr const char16_t* kKey = u"Suite-Key-1";

  // Creates the table (enciphered when `cipher`) with its two indexes in `dir`.
  static void Create(const fs::path& dir, bool cipher) {
    const int16_t sess = OpenSession(dir);
    // Field numbers follow TCol, 1 to 8, so they match FSpecs and the column arguments of the Set
    // calls; TELEP is 40 wide, RANG and MEGYE 30.
    const TVdbFieldSpec fields[cColCount] = {
        Field(cPostal, "IRSZ", VDB_TYPE_INTEGER, 0, false), Field(cName, "TELEP", VDB_TYPE_STRING, 40, false),
        Field(cRank, "RANG", VDB_TYPE_STRING, 30, true),     Field(cCounty, "MEGYE", VDB_TYPE_STRING, 30, true),
        Field(cArea, "TERULET", VDB_TYPE_INTEGER, 0, true),  Field(cPopulation, "NEPESS", VDB_TYPE_INTEGER, 0, true),
        Field(cDwellings, "LAKAS", VDB_TYPE_INTEGER, 0, true), Field(cNote, "EGYEB", VDB_TYPE_MEMO, 0, true)};
    TVdbTableInfo info{};
    // "Hungarian" as the table language is the only place the engine side names the collation.
    const std::u16string name = u"S", language = u"Hungarian";
    std::copy(name.begin(), name.end(), info.FileName);
    std::copy(language.begin(), language.end(), info.Language);
    info.EncryptionMethod = cipher ? VDB_ENC_RIJNDAEL : VDB_ENC_NONE;
    info.Capacity = 1000000;
    // The table and indexes are made in a session of their own, deleted at the end; each TEngine
    // then opens its own.
    Check(VdbSessCreateTable(sess, &info, W(cipher ? kKey : u""), cColCount, fields, 0, nullptr, 0, nullptr, 0,
                             nullptr) == 0,
          "create table");
    const int16_t rltn = VdbSessOpenTable(sess, W(u"S"), W(cipher ? kKey : u""), VDB_RIGHTS_WRITE, false, false);
    Check(rltn > 0, "open table");
    // Index names equal their field names; later calls select IRSZ (W03) and TELEP (W04, W06, W08)
    // by them.
    Check(VdbRltnCreateIndex(rltn, W(u"TELEP"), W(u"TELEP"), false) == 0, "index TELEP");
    Check(VdbRltnCreateIndex(rltn, W(u"IRSZ"), W(u"IRSZ"), false) == 0, "index IRSZ");
    VdbSessDelete(sess);
  }

  // Opens the table for writing and one cursor on it, then caches each field's spec by field
  // number so the Set and Get helpers find offsets without further calls.
  TEngine(const fs::path& dir, bool cipher = false) : FSess(OpenSession(dir)) {
    FRltn = VdbSessOpenTable(FSess, W(u"S"), W(cipher ? kKey : u""), VDB_RIGHTS_WRITE, false, false);
    Check(FRltn > 0, "open table");
    FTable = VdbTableCreate(FRltn, W(u"S"));
    Check(FTable > 0, "cursor");
    for (int16_t c = 1; c <= cColCount; ++c) Check(VdbTableGetFieldSpec(FTable, c, &FSpecs[c]) == 0, "field spec");
    // Sized once to the cursor's record size and reused for every row written or read.
    FRecord.assign(static_cast<std::size_t>(VdbTableGetRecordSize(FTable)), 0);
  }
  // Deleting the session is the only cleanup; W13 times it in every iteration.
  ~TEngine() { VdbSessDelete(FSess); }
  TEngine(const TEngine&) = delete;
  TEngine& operator=(const TEngine&) = delete;

  int16_t Sess() const { return FSess; }
  int16_t Table() const { return FTable; }
  std::vector<std::uint8_t>& Record() { return FRecord; }

  void SetText(int16_t col, const std::string& utf8) { SetBytes(col, Ansi(utf8)); }
  // `stored`: the text in the table's code page.
  void SetBytes(int16_t col, std::string_view stored) {
    const TVdbFieldSpec& s = FSpecs[col];
    // Text beyond Param bytes is cut: a 45-byte name in the 40-wide TELEP keeps its first 40.
    const std::string_view bytes = stored.substr(0, static_cast<std::size_t>(s.Param));
    // The bytes before the text. With a header of 2 the first byte is set to 1 and the second
    // holds the length; with a header of 1 that byte holds it. For InternalSize 42 and Param 40:
    // f[0] = 1, f[1] = length, text from f[2].
    const int header = s.InternalSize - s.Param;
    std::uint8_t* f = FRecord.data() + s.InternalPosition;
    // Clearing the whole field first leaves no bytes of a longer earlier text behind.
    std::memset(f, 0, s.InternalSize);
    if (header == 2) f[0] = 1;
    // The text is at most Param bytes, 40 here, so one length byte holds its size.
    f[header - 1] = static_cast<std::uint8_t>(bytes.size());
    std::memcpy(f + header, bytes.data(), bytes.size());
  }
  // The value sits in the field's last 4 bytes in host byte order; a 5-byte field also gets a
  // leading byte of 1, as a 2-byte text header does.
  void SetInt(int16_t col, std::int32_t value) {
    const TVdbFieldSpec& s = FSpecs[col];
    std::uint8_t* f = FRecord.data() + s.InternalPosition;
    if (s.InternalSize == 5) f[0] = 1;
    std::memcpy(f + s.InternalSize - 4, &value, 4);
  }
  // Reads the last 4 bytes SetInt writes, ignoring any leading byte.
  std::int32_t GetInt(int16_t col) const {
    const TVdbFieldSpec& s = FSpecs[col];
    std::int32_t v;
    std::memcpy(&v, FRecord.data() + s.InternalPosition + s.InternalSize - 4, 4);
    return v;
  }
  // Zeroes the record first, so nothing of the previous row stays; the note is not set here,
  // Append sends it.
  void Fill(const TRow& r) {
    std::fill(FRecord.begin(), FRecord.end(), std::uint8_t{0});
    SetInt(cPostal, r.Postal);
    SetBytes(cName, r.NameCp);
    SetBytes(cRank, r.RankCp);
    SetBytes(cCounty, r.CountyCp);
    SetInt(cArea, r.Area);
    SetInt(cPopulation, r.Population);
    SetInt(cDwellings, r.Dwellings);
  }
  // VdbTableAppend comes before the fields and note are handed over, and VdbTableAppendConfirm
  // last; a negative confirm throws.
  void Append(const TRow& r) {
    Check(VdbTableAppend(FTable) == 0, "append");
    Fill(r);
    Check(VdbTableSetRecord(FTable, FRecord.data(), static_cast<int32_t>(FRecord.size())) == 0, "set record");
    if (!r.Note.empty()) {
      Check(VdbTableSetBlob(FTable, cNote, r.NoteCp.data(), static_cast<int32_t>(r.NoteCp.size())) == 0, "set note");
    }
    Check(VdbTableAppendConfirm(FTable) >= 0, "append confirm");
  }
  // Copies the cursor's current record into the buffer; its result is not checked.
  void Read() { VdbTableGetRecord(FTable, FRecord.data(), static_cast<int32_t>(FRecord.size())); }
  void Begin() { Check(VdbSessBeginTransaction(FSess) == 0, "begin"); }
  void Commit() { Check(VdbSessEndTransaction(FSess) == 0, "commit"); }

 private:
  int16_t FSess = 0;
  int16_t FRltn = 0;
  int16_t FTable = 0;
  // Indexed by field number 1 to cColCount; slot 0 stays unused.
  TVdbFieldSpec FSpecs[cColCount + 1] = {};
  std::vector<std::uint8_t> FRecord;
};

// ---- the SQLite side

int HungarianCompare(void* collator, int na, const void* a, int nb, const void* b) {
  // SQLite passes UTF-8 with explicit lengths; ucol_strcollUTF8 returns negative, zero or positive
  // as SQLite expects, and the status it sets is not looked at.
  UErrorCode status = U_ZERO_ERROR;
  return ucol_strcollUTF8(static_cast<UCollator*>(collator), static_cast<const char*>(a), na,
                          static_cast<const char*>(b), nb, &status);
}

// One connection with the HU collation and a cache of prepared statements keyed by SQL text; the
// destructor finalizes them, closes the connection, then the collator it used.
class TSqlite {
 public:
  explicit TSqlite(const fs::path& file) {
    Check(sqlite3_open(file.c_str(), &FDb) == SQLITE_OK, "sqlite open");
    UErrorCode status = U_ZERO_ERROR;
    // The connection keeps this collator as the collation's user data, so it is closed only after
    // sqlite3_close.
    FCollator = ucol_open("hu", &status);
    Check(U_SUCCESS(status), "collator");
    sqlite3_create_collation(FDb, "HU", SQLITE_UTF8, FCollator, HungarianCompare);
    Exec("PRAGMA journal_mode=DELETE");
    Exec("PRAGMA synchronous=OFF");
  }
  ~TSqlite() {
    for (auto& [sql, st] : FStatements) sqlite3_finalize(st);
    sqlite3_close(FDb);
    ucol_close(FCollator);
  }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  void Create() {
    // telep is declared COLLATE HU, so its index, ORDER BY telep and comparisons such as telep >=
    // ? use the Hungarian collator; id, the rowid, counts from 1 in insertion order in a new
    // table, which W11 and W12 rely on.
    Exec("CREATE TABLE s(id INTEGER PRIMARY KEY, irsz INTEGER NOT NULL, telep TEXT NOT NULL COLLATE HU, rang TEXT, "
         "megye TEXT, terulet INTEGER, nepess INTEGER, lakas INTEGER, egyeb TEXT)");
    Exec("CREATE INDEX s_telep ON s(telep)");
    Exec("CREATE INDEX s_irsz ON s(irsz)");
  }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string text = error ? error : "sqlite";
      sqlite3_free(error);
      throw std::runtime_error(text);
    }
  }
  // A prepared statement kept for the connection's life, reset.
  sqlite3_stmt* Stmt(const char* sql) {
    // A reference into the map: the first request for a text prepares it in place, later ones
    // reuse it.
    sqlite3_stmt*& st = FStatements[sql];
    if (!st) Check(sqlite3_prepare_v2(FDb, sql, -1, &st, nullptr) == SQLITE_OK, sqlite3_errmsg(FDb));
    // Rewinds a statement left mid-result, as by Drain with a limit or SqliteCount, before it is
    // bound again.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return st;
  }
  void Insert(const TRow& r) {
    sqlite3_stmt* st = Stmt("INSERT INTO s(irsz, telep, rang, megye, terulet, nepess, lakas, egyeb) "
                            "VALUES(?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_bind_int(st, 1, r.Postal);
    // SQLITE_STATIC: the row's strings outlive the step below, the only use of these bindings.
    sqlite3_bind_text(st, 2, r.Name.c_str(), static_cast<int>(r.Name.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 3, r.Rank.c_str(), static_cast<int>(r.Rank.size()), SQLITE_STATIC);
    sqlite3_bind_text(st, 4, r.County.c_str(), static_cast<int>(r.County.size()), SQLITE_STATIC);
    sqlite3_bind_int(st, 5, r.Area);
    sqlite3_bind_int(st, 6, r.Population);
    sqlite3_bind_int(st, 7, r.Dwellings);
    if (r.Note.empty()) {
      sqlite3_bind_null(st, 8);
    } else {
      sqlite3_bind_text(st, 8, r.Note.c_str(), static_cast<int>(r.Note.size()), SQLITE_STATIC);
    }
    Check(sqlite3_step(st) == SQLITE_DONE, "insert");
  }
  // Steps through the rows of `st`, reading every column as a caller of a record would;
  // the number of rows.
  static std::int64_t Drain(sqlite3_stmt* st, std::int64_t limit = -1) {
    std::int64_t n = 0;
    const int columns = sqlite3_column_count(st);
    // A negative limit means none; it is tested before stepping, so no row past it is fetched.
    while ((limit < 0 || n < limit) && sqlite3_step(st) == SQLITE_ROW) {
      for (int c = 0; c < columns; ++c) {
        // Text columns are fetched as text and all others, NULL included, as 64-bit integers;
        // DoNotOptimize keeps the fetches from being dropped.
        if (sqlite3_column_type(st, c) == SQLITE_TEXT) {
          benchmark::DoNotOptimize(sqlite3_column_text(st, c));
        } else {
          benchmark::DoNotOptimize(sqlite3_column_int64(st, c));
        }
      }
      ++n;
    }
    return n;
  }
  sqlite3* Db() const { return FDb; }

 private:
  sqlite3* FDb = nullptr;
  UCollator* FCollator = nullptr;
  std::map<std::string, sqlite3_stmt*> FStatements;
};

// ---- the databases of each size

void LoadEngine(const fs::path& dir, const std::vector<TRow>& rows, bool cipher) {
  // Table and indexes are made first; all rows are then appended in one transaction.
  TEngine::Create(dir, cipher);
  TEngine e(dir, cipher);
  e.Begin();
  for (const TRow& r : rows) e.Append(r);
  e.Commit();
}

void LoadSqlite(const fs::path& file, const std::vector<TRow>& rows) {
  // Same shape as LoadEngine: schema first, then every row in one transaction.
  TSqlite s(file);
  s.Create();
  s.Exec("BEGIN");
  for (const TRow& r : rows) s.Insert(r);
  s.Exec("COMMIT");
}

// The shared read-only databases of `count` rows: engine directory, enciphered engine
// directory, SQLite file.
struct TFixture {
  fs::path Engine, Cipher, Sqlite;
};

// Builds the three databases of a size on first request and keeps their paths for the process;
// reading cases share them, writing cases take copies.
const TFixture& Fixture(std::size_t count) {
  static std::map<std::size_t, TFixture> fixtures;
  auto it = fixtures.find(count);
  if (it != fixtures.end()) return it->second;
  TFixture f;
  const std::string tag = std::to_string(count);
  f.Engine = FreshDir("engine-" + tag);
  f.Cipher = FreshDir("cipher-" + tag);
  f.Sqlite = FreshDir("sqlite-" + tag) / "s.db";
  LoadEngine(f.Engine, Rows(count), false);
  LoadEngine(f.Cipher, Rows(count), true);
  LoadSqlite(f.Sqlite, Rows(count));
  return fixtures.emplace(count, f).first->second;
}

// A private copy of the engine's or SQLite's database of `count` rows.
fs::path CopyEngine(std::size_t count, const std::string& name) {
  const fs::path d = FreshDir(name);
  // Copies every regular file of the shared engine directory except names containing ".lck";
  // subdirectories are not copied. Fixture(count) builds the shared database first if needed.
  for (const auto& entry : fs::directory_iterator(Fixture(count).Engine)) {
    const std::string file = entry.path().filename().string();
    if (entry.is_regular_file() && file.find(".lck") == std::string::npos) fs::copy_file(entry.path(), d / file);
  }
  return d;
}

fs::path CopySqlite(std::size_t count, const std::string& name) {
  const fs::path d = FreshDir(name);
  fs::copy_file(Fixture(count).Sqlite, d / "s.db");
  return d / "s.db";
}

// The row count given to each case by Arg at registration.
std::size_t Count(const benchmark::State& state) { return static_cast<std::size_t>(state.range(0)); }

// ---- W1 bulk load in one transaction with two indexes

void W01Engine(benchmark::State& state) {
  // Both sides time the whole load, table and index creation included, into a directory emptied
  // untimed each iteration.
  const auto& rows = Rows(Count(state));
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = FreshDir("w01-engine");
    state.ResumeTiming();
    LoadEngine(dir, rows, false);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}
void W01Sqlite(benchmark::State& state) {
  const auto& rows = Rows(Count(state));
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path file = FreshDir("w01-sqlite") / "s.db";
    state.ResumeTiming();
    LoadSqlite(file, rows);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}

// ---- W2 1,000 single-row transactions (appends)

constexpr int kSingleRowTransactions = 1000;

void W02Engine(benchmark::State& state) {
  // A private copy, so the shared database is unchanged; each of the 1,000 transactions appends
  // one row and commits.
  TEngine e(CopyEngine(Count(state), "w02-engine"));
  const auto extra = GenerateRows(kSingleRowTransactions);
  for (auto _ : state) {
    for (const TRow& r : extra) {
      e.Begin();
      e.Append(r);
      e.Commit();
    }
  }
}
void W02Sqlite(benchmark::State& state) {
  TSqlite s(CopySqlite(Count(state), "w02-sqlite"));
  const auto extra = GenerateRows(kSingleRowTransactions);
  for (auto _ : state) {
    for (const TRow& r : extra) {
      s.Exec("BEGIN");
      s.Insert(r);
      s.Exec("COMMIT");
    }
  }
}

// ---- W3 exact lookups in random order (1,000 per iteration)

constexpr int kLookups = 1000;

std::vector<std::int32_t> LookupKeys(std::size_t count) {
  std::mt19937 rng(kSeed + 3);
  std::vector<std::int32_t> keys;
  // Postal codes of existing rows, so every lookup has at least one match; picks may repeat.
  for (int i = 0; i < kLookups; ++i) keys.push_back(Rows(count)[rng() % count].Postal);
  return keys;
}

void W03Engine(benchmark::State& state) {
  TEngine e(Fixture(Count(state)).Engine);
  const auto keys = LookupKeys(Count(state));
  for (auto _ : state) {
    for (std::int32_t k : keys) {
      e.SetInt(cPostal, k);
      bool exact = true;
      // The record is read only on a positive result; 0 or below ends the case with an error.
      if (VdbTableLocateRec2(e.Table(), W(u"IRSZ"), e.Record().data(), 1, &exact) <= 0) {
        state.SkipWithError("key not found");
        return;
      }
      e.Read();
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}
void W03Sqlite(benchmark::State& state) {
  TSqlite s(Fixture(Count(state)).Sqlite);
  const auto keys = LookupKeys(Count(state));
  for (auto _ : state) {
    for (std::int32_t k : keys) {
      // LIMIT 1 returns a single row even when several share the code, so Drain must count exactly
      // 1.
      sqlite3_stmt* st = s.Stmt("SELECT * FROM s WHERE irsz = ? ORDER BY irsz LIMIT 1");
      sqlite3_bind_int(st, 1, k);
      if (TSqlite::Drain(st) != 1) {
        state.SkipWithError("key not found");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kLookups);
}

// ---- W4 type-ahead: the nearest name to a typed prefix and the next 10 records

std::vector<std::string> TypedPrefixes(std::size_t count) {
  std::mt19937 rng(kSeed + 4);
  std::vector<std::string> prefixes;
  for (int i = 0; i < 100; ++i) {
    const std::u16string name = U16(Rows(count)[rng() % count].Name);
    // Cut in UTF-16, 1 to 4 code units, so an accented letter, two bytes in UTF-8, is never split:
    // "Szanyéháza" gives "S" up to "Szan".
    prefixes.push_back(vdb::VdbUtf16ToUtf8(name.substr(0, 1 + rng() % 4)));
  }
  return prefixes;
}

void W04Engine(benchmark::State& state) {
  TEngine e(Fixture(Count(state)).Engine);
  // The cursor follows the TELEP index, so MoveBy below steps through names in that index's order.
  Check(VdbTableSetIndex(e.Table(), W(u"TELEP"), false) == 0, "index");
  const auto prefixes = TypedPrefixes(Count(state));
  for (auto _ : state) {
    for (const std::string& p : prefixes) {
      e.SetText(cName, p);
      // Unlike W03, only a negative result is a failure, since a prefix seldom equals a whole
      // name.
      bool exact = false;
      if (VdbTableLocateRec2(e.Table(), W(u"TELEP"), e.Record().data(), 1, &exact) < 0) {
        state.SkipWithError("locate");
        return;
      }
      e.Read();
      // Up to 10 records after the located one, 11 in all, as LIMIT 11 on the SQLite side; a
      // non-zero MoveBy ends early.
      for (int i = 0; i < 10 && VdbTableMoveBy(e.Table(), 1) == 0; ++i) e.Read();
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}
void W04Sqlite(benchmark::State& state) {
  TSqlite s(Fixture(Count(state)).Sqlite);
  const auto prefixes = TypedPrefixes(Count(state));
  for (auto _ : state) {
    for (const std::string& p : prefixes) {
      // telep >= ? and ORDER BY telep both use the column's HU collation.
      sqlite3_stmt* st = s.Stmt("SELECT * FROM s WHERE telep >= ? ORDER BY telep LIMIT 11");
      sqlite3_bind_text(st, 1, p.c_str(), static_cast<int>(p.size()), SQLITE_STATIC);
      TSqlite::Drain(st);
    }
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

// ---- W5 full scan in natural order, W6 ordered walk through the name index,
// W15 full scan of the enciphered table

std::int64_t EngineWalk(TEngine& e) {
  std::int64_t n = 0;
  // The loop ends at the first negative result from VdbTableFirst or MoveBy; every record reached
  // is read and counted, so a full walk returns the record count.
  for (int r = VdbTableFirst(e.Table()); r >= 0; r = VdbTableMoveBy(e.Table(), 1)) {
    e.Read();
    ++n;
  }
  return n;
}

// Opens its own engine on `dir`; a non-null `index` makes the walk follow that index instead of
// natural order. Every iteration must reach all Count(state) rows.
void EngineScan(benchmark::State& state, const fs::path& dir, bool cipher, const char16_t* index) {
  TEngine e(dir, cipher);
  if (index) Check(VdbTableSetIndex(e.Table(), W(index), false) == 0, "index");
  for (auto _ : state) {
    if (EngineWalk(e) != static_cast<std::int64_t>(Count(state))) state.SkipWithError("rows lost");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Count(state)));
}
void SqliteScan(benchmark::State& state, const char* sql) {
  TSqlite s(Fixture(Count(state)).Sqlite);
  for (auto _ : state) {
    if (TSqlite::Drain(s.Stmt(sql)) != static_cast<std::int64_t>(Count(state))) state.SkipWithError("rows lost");
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(Count(state)));
}

void W05Engine(benchmark::State& state) { EngineScan(state, Fixture(Count(state)).Engine, false, nullptr); }
void W05Sqlite(benchmark::State& state) { SqliteScan(state, "SELECT * FROM s"); }
void W06Engine(benchmark::State& state) { EngineScan(state, Fixture(Count(state)).Engine, false, u"TELEP"); }
void W06Sqlite(benchmark::State& state) { SqliteScan(state, "SELECT * FROM s ORDER BY telep"); }
// W15 walks the enciphered copy with the key; its SQLite partner is the plain full scan.
void W15Engine(benchmark::State& state) { EngineScan(state, Fixture(Count(state)).Cipher, true, nullptr); }
void W15Sqlite(benchmark::State& state) { SqliteScan(state, "SELECT * FROM s"); }

// ---- W7 a filtered scan

std::int64_t SqliteCount(TSqlite& s, const char* sql) {
  sqlite3_stmt* st = s.Stmt(sql);
  // Reads the first column of the first row; the statement is left unfinished until its next Stmt
  // call rewinds it.
  Check(sqlite3_step(st) == SQLITE_ROW, "count");
  return sqlite3_column_int64(st, 0);
}

void W07Engine(benchmark::State& state) {
  TEngine e(Fixture(Count(state)).Engine);
  std::int64_t n = 0;
  for (auto _ : state) {
    // Set and activated inside the timed loop, and switched off after the walk, so each iteration
    // pays for setting it up and the next starts unfiltered.
    Check(VdbTableSetSQLFilter(e.Table(), W(u"NEPESS > 5000 AND RANG = 'község'"), VDB_FILTER_STATIC, true) == 0,
          "filter");
    Check(VdbTableActivateFilter(e.Table(), true) == 0, "activate");
    n = EngineWalk(e);
    VdbTableActivateFilter(e.Table(), false);
  }
  // The matched row count is reported so both sides' results can be compared.
  state.counters["rows"] = static_cast<double>(n);
}
void W07Sqlite(benchmark::State& state) {
  TSqlite s(Fixture(Count(state)).Sqlite);
  std::int64_t n = 0;
  for (auto _ : state) n = TSqlite::Drain(s.Stmt("SELECT * FROM s WHERE nepess > 5000 AND rang = 'község'"));
  state.counters["rows"] = static_cast<double>(n);
}

// ---- W8 a prefix search: LIKE 'Sz%' as written, and as a range on the name index

// A VidoraSQL query prepared once and executed per call, as the SQLite side keeps its
// prepared statements; each run reads every row of the result.
class TEngineQuery {
 public:
  TEngineQuery(int16_t sess, const char16_t* sql) : FStmt(VdbSessCreateStatement(sess)) {
    Check(FStmt > 0, "statement");
    Check(VdbStmtSetSqlText(FStmt, W(sql)) == 0, "sql text");
    Check(VdbStmtPrepare(FStmt, 0) == 0, "prepare");
  }
  ~TEngineQuery() { VdbStmtDelete(FStmt); }
  TEngineQuery(const TEngineQuery&) = delete;
  TEngineQuery& operator=(const TEngineQuery&) = delete;

  // Each run executes the statement, opens a result table, reads every record into a buffer sized
  // to it, and deletes the result handle before returning the count.
  std::int64_t Run() {
    Check(VdbStmtExecute(FStmt) >= 0, "execute");
    const int16_t result = VdbStmtCreateResultTableHdl(FStmt);
    Check(result > 0, "result");
    FRecord.resize(static_cast<std::size_t>(VdbTableGetRecordSize(result)));
    std::int64_t n = 0;
    for (int r = VdbTableFirst(result); r >= 0; r = VdbTableMoveBy(result, 1)) {
      VdbTableGetRecord(result, FRecord.data(), static_cast<int32_t>(FRecord.size()));
      ++n;
    }
    VdbTableDelete(result);
    return n;
  }

 private:
  int16_t FStmt = 0;
  std::vector<std::uint8_t> FRecord;
};

void W08LikeEngine(benchmark::State& state) {
  TEngine e(Fixture(Count(state)).Engine);
  TEngineQuery query(e.Sess(), u"SELECT * FROM S WHERE TELEP LIKE 'Sz%'");
  std::int64_t n = 0;
  for (auto _ : state) n = query.Run();
  state.counters["rows"] = static_cast<double>(n);
}
void W08LikeSqlite(benchmark::State& state) {
  TSqlite s(Fixture(Count(state)).Sqlite);
  std::int64_t n = 0;
  for (auto _ : state) n = TSqlite::Drain(s.Stmt("SELECT * FROM s WHERE telep LIKE 'Sz%'"));
  state.counters["rows"] = static_cast<double>(n);
}
void W08RangeEngine(benchmark::State& state) {
  TEngine e(Fixture(Count(state)).Engine);
  Check(VdbTableSetIndex(e.Table(), W(u"TELEP"), false) == 0, "index");
  e.SetText(cName, "Sz");
  // Record() is copied after each SetText, since both bounds are written into the same buffer;
  // only TELEP differs between them.
  const std::vector<std::uint8_t> lower = e.Record();
  e.SetText(cName, "Szzzzz");
  const std::vector<std::uint8_t> upper = e.Record();
  std::int64_t n = 0;
  for (auto _ : state) {
    // Set and cleared in every iteration, so each walk pays for setting the range and the next
    // starts from the whole table.
    Check(VdbTableSetRange(e.Table(), lower.data(), upper.data(), static_cast<int32_t>(lower.size()), 1, 1) == 0,
          "range");
    n = EngineWalk(e);
    VdbTableClearRange(e.Table());
  }
  state.counters["rows"] = static_cast<double>(n);
}
void W08RangeSqlite(benchmark::State& state) {
  TSqlite s(Fixture(Count(state)).Sqlite);
  std::int64_t n = 0;
  for (auto _ : state) {
    n = TSqlite::Drain(s.Stmt("SELECT * FROM s WHERE telep >= 'Sz' AND telep <= 'Szzzzz' ORDER BY telep"));
  }
  state.counters["rows"] = static_cast<double>(n);
}

// ---- W9 record count

void W09Engine(benchmark::State& state) {
  TEngine e(Fixture(Count(state)).Engine);
  for (auto _ : state) {
    // Fails the case if the engine's count differs from the loaded rows.
    if (VdbTableGetRecordCount(e.Table()) != static_cast<int32_t>(Count(state))) state.SkipWithError("count");
  }
}
void W09Sqlite(benchmark::State& state) {
  TSqlite s(Fixture(Count(state)).Sqlite);
  for (auto _ : state) {
    if (SqliteCount(s, "SELECT count(*) FROM s") != static_cast<std::int64_t>(Count(state))) state.SkipWithError("count");
  }
}

// ---- W10 the statistics GROUP BY

void W10Engine(benchmark::State& state) {
  TEngine e(Fixture(Count(state)).Engine);
  // Counties() has 20 names, so the result has at most 20 groups.
  TEngineQuery query(e.Sess(), u"SELECT MEGYE, COUNT(MEGYE), SUM(TERULET), SUM(NEPESS), SUM(LAKAS) FROM S GROUP BY MEGYE");
  std::int64_t n = 0;
  for (auto _ : state) n = query.Run();
  state.counters["rows"] = static_cast<double>(n);
}
void W10Sqlite(benchmark::State& state) {
  TSqlite s(Fixture(Count(state)).Sqlite);
  std::int64_t n = 0;
  for (auto _ : state) {
    n = TSqlite::Drain(
        s.Stmt("SELECT megye, count(megye), sum(terulet), sum(nepess), sum(lakas) FROM s GROUP BY megye"));
  }
  state.counters["rows"] = static_cast<double>(n);
}

// ---- W11 update 10 % and W12 delete 50 % at random, each in one transaction

void W11Engine(benchmark::State& state) {
  const std::size_t count = Count(state);
  // Kept across iterations, so a later iteration raises populations an earlier one already raised.
  TEngine e(CopyEngine(count, "w11-engine"));
  // Same seed as the SQLite side: record numbers here and ids there are drawn alike, and both
  // count the loaded rows from 1.
  std::mt19937 rng(kSeed + 11);
  for (auto _ : state) {
    e.Begin();
    // count / 10 updates, 315 at 3,155 rows; numbers are drawn with repeats, so a row can be
    // raised twice.
    for (std::size_t i = 0; i < count / 10; ++i) {
      const auto recNo = static_cast<int32_t>(1 + rng() % count);
      // SetRecNo must return the number asked for; anything else throws.
      Check(VdbTableSetRecNo(e.Table(), recNo) == recNo, "goto");
      Check(VdbTableEdit(e.Table()) == 0, "edit");
      e.Read();
      // The population is read back from the current record, so + 1 builds on the stored value as
      // nepess + 1 does in SQL.
      e.SetInt(cPopulation, e.GetInt(cPopulation) + 1);
      Check(VdbTableSetRecord(e.Table(), e.Record().data(), static_cast<int32_t>(e.Record().size())) == 0, "set");
      Check(VdbTableEditConfirm(e.Table()) >= 0, "edit confirm");
    }
    e.Commit();
  }
}
void W11Sqlite(benchmark::State& state) {
  const std::size_t count = Count(state);
  TSqlite s(CopySqlite(count, "w11-sqlite"));
  std::mt19937 rng(kSeed + 11);
  for (auto _ : state) {
    s.Exec("BEGIN");
    for (std::size_t i = 0; i < count / 10; ++i) {
      sqlite3_stmt* st = s.Stmt("UPDATE s SET nepess = nepess + 1 WHERE id = ?");
      sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(1 + rng() % count));
      Check(sqlite3_step(st) == SQLITE_DONE, "update");
    }
    s.Exec("COMMIT");
  }
}

void W12Engine(benchmark::State& state) {
  const std::size_t count = Count(state);
  for (auto _ : state) {
    state.PauseTiming();
    // Reseeded every iteration and applied to a fresh copy, so every iteration deletes the same
    // sequence.
    std::mt19937 rng(kSeed + 12);
    {
      TEngine e(CopyEngine(count, "w12-engine"));
      state.ResumeTiming();
      e.Begin();
      // The engine keeps record numbers dense (the last record moves into a deleted one's
      // place), so a random live record is a random number up to the current count.
      for (std::size_t left = count; left > count / 2; --left) {
        // At count 4, draws come from 1..4 and then 1..3, and the loop stops at left = 2 after 2
        // deletions.
        const auto recNo = static_cast<int32_t>(1 + rng() % left);
        Check(VdbTableSetRecNo(e.Table(), recNo) == recNo, "goto");
        Check(VdbTableDeleteRecord(e.Table()) >= 0, "delete");
      }
      e.Commit();
      // Paused before the scope ends, so deleting the session is left out of the time.
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}
void W12Sqlite(benchmark::State& state) {
  const std::size_t count = Count(state);
  for (auto _ : state) {
    state.PauseTiming();
    std::mt19937 rng(kSeed + 12);
    // The live ids; the first `left` slots always hold them, mirroring the engine's dense record
    // numbers.
    std::vector<std::int64_t> ids(count);
    for (std::size_t i = 0; i < count; ++i) ids[i] = static_cast<std::int64_t>(i + 1);
    {
      TSqlite s(CopySqlite(count, "w12-sqlite"));
      state.ResumeTiming();
      s.Exec("BEGIN");
      for (std::size_t left = count; left > count / 2; --left) {
        const std::size_t at = rng() % left;
        sqlite3_stmt* st = s.Stmt("DELETE FROM s WHERE id = ?");
        sqlite3_bind_int64(st, 1, ids[at]);
        Check(sqlite3_step(st) == SQLITE_DONE, "delete");
        // The deleted slot takes the last live id: from {1,2,3,4}, at = 1 deletes 2 and leaves
        // {1,4,3} for the next draw from 3.
        ids[at] = ids[left - 1];
      }
      s.Exec("COMMIT");
      state.PauseTiming();
    }
    state.ResumeTiming();
  }
}

// ---- W13 open the database and the table and read the first record (a new session each time)

void W13Engine(benchmark::State& state) {
  const fs::path dir = Fixture(Count(state)).Engine;
  for (auto _ : state) {
    // A new session, table and cursor every iteration, deleted as `e` leaves scope; all of it is
    // timed.
    TEngine e(dir);
    Check(VdbTableFirst(e.Table()) >= 0, "first");
    e.Read();
  }
}
void W13Sqlite(benchmark::State& state) {
  const fs::path file = Fixture(Count(state)).Sqlite;
  for (auto _ : state) {
    TSqlite s(file);
    Check(TSqlite::Drain(s.Stmt("SELECT * FROM s LIMIT 1")) == 1, "first");
  }
}

// ---- W14 1,000 notes of 2 KiB written (one transaction) and read back

constexpr int kNotes = 1000;
const std::string& LongNote() {
  static const std::string note = [] {
    std::string n;
    // Plain ASCII: 2,048 bytes in the code page and in UTF-8 alike.
    while (n.size() < 2048) n += "A telepules hataraban romai kori leletek. ";
    // Exactly 2,048 bytes, the size W14Engine checks on read-back.
    n.resize(2048);
    return n;
  }();
  return note;
}

void W14Engine(benchmark::State& state) {
  TEngine e(CopyEngine(Count(state), "w14-engine"));
  // The first generated row with its note replaced; all 1,000 appended rows are copies of it.
  TRow row = Rows(Count(state)).front();
  row.Note = row.NoteCp = LongNote();  // plain ASCII: the same bytes in the code page
  std::vector<char> buffer(4096);
  for (auto _ : state) {
    // The read-back takes the appended records as numbered from the count + 1: after 3,155 rows,
    // 3,156 to 4,155.
    const int32_t first = VdbTableGetRecordCount(e.Table()) + 1;
    e.Begin();
    for (int i = 0; i < kNotes; ++i) e.Append(row);
    e.Commit();
    for (int32_t r = first; r < first + kNotes; ++r) {
      Check(VdbTableSetRecNo(e.Table(), r) == r, "goto");
      int16_t type = 0;
      // Anything but 2,048 bytes throws with the record number.
      const int32_t size = VdbTableInitGetBlob(e.Table(), cNote, -1, &type);
      if (size != 2048) {
        throw std::runtime_error("note of record " + std::to_string(r) + ": size " + std::to_string(size));
      }
      Check(VdbTablePerformGetBlob(e.Table(), buffer.data(), static_cast<int32_t>(buffer.size())) == size, "note");
    }
  }
}
void W14Sqlite(benchmark::State& state) {
  TSqlite s(CopySqlite(Count(state), "w14-sqlite"));
  TRow row = Rows(Count(state)).front();
  row.Note = LongNote();
  for (auto _ : state) {
    s.Exec("BEGIN");
    std::int64_t first = 0;
    for (int i = 0; i < kNotes; ++i) {
      s.Insert(row);
      // SQLite gives each new row the largest id plus one, so the 1,000 inserts get consecutive
      // ids from this one.
      if (i == 0) first = sqlite3_last_insert_rowid(s.Db());
    }
    s.Exec("COMMIT");
    for (std::int64_t id = first; id < first + kNotes; ++id) {
      sqlite3_stmt* st = s.Stmt("SELECT egyeb FROM s WHERE id = ?");
      sqlite3_bind_int64(st, 1, id);
      // The SQLite check only requires more than 2,000 bytes.
      Check(sqlite3_step(st) == SQLITE_ROW && sqlite3_column_bytes(st, 0) > 2000, "note");
    }
  }
}

// ---- registration

struct TPair {
  const char* Name;
  void (*Engine)(benchmark::State&);
  void (*Sqlite)(benchmark::State&);
  int Iterations;  // per repetition, at 3,155 rows (fewer at 100,000 for whole-table work)
  bool WholeTable; // whether one iteration touches every row
};

// Registers each pair at both sizes, engine case before SQLite case; Google Benchmark appends the
// Arg to the name, giving names like "W05_FullScan/engine/3155".
void Register() {
  const TPair pairs[] = {
      {"W01_BulkLoad", W01Engine, W01Sqlite, 1, true},
      {"W02_SingleRowTransactions", W02Engine, W02Sqlite, 1, false},
      {"W03_ExactLookup", W03Engine, W03Sqlite, 5, false},
      {"W04_TypeAhead", W04Engine, W04Sqlite, 5, false},
      {"W05_FullScan", W05Engine, W05Sqlite, 5, true},
      {"W06_IndexWalk", W06Engine, W06Sqlite, 5, true},
      {"W07_FilteredScan", W07Engine, W07Sqlite, 5, true},
      {"W08_PrefixLike", W08LikeEngine, W08LikeSqlite, 5, true},
      {"W08_PrefixRange", W08RangeEngine, W08RangeSqlite, 20, false},
      {"W09_RecordCount", W09Engine, W09Sqlite, 1000, false},
      {"W10_GroupBy", W10Engine, W10Sqlite, 3, true},
      {"W11_Update10pct", W11Engine, W11Sqlite, 1, true},
      {"W12_Delete50pct", W12Engine, W12Sqlite, 1, true},
      {"W13_OpenFirstRecord", W13Engine, W13Sqlite, 20, false},
      {"W14_Notes2KiB", W14Engine, W14Sqlite, 1, false},
      {"W15_EncipheredScan", W15Engine, W15Sqlite, 5, true},
  };
  for (const std::int64_t rows : {3155, 100000}) {
    for (const TPair& p : pairs) {
      // Whole-table work drops to one iteration at 100,000 rows: W05 runs 5 at 3,155 and 1 at
      // 100,000, W03 runs 5 at both.
      const int iterations = rows > 3155 && p.WholeTable ? 1 : p.Iterations;
      for (int side = 0; side < 2; ++side) {
        const std::string name = std::string(p.Name) + (side == 0 ? "/engine" : "/sqlite");
        // Under callgrind (bench/callgrind.sh) each case is collected on its own and dumped
        // under its name; elsewhere the requests do nothing.
        void (*run)(benchmark::State&) = side == 0 ? p.Engine : p.Sqlite;
        // The name Google Benchmark shows for the case, so dumps and results pair up.
        const std::string dump = name + "/" + std::to_string(rows);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [run, dump](benchmark::State& state) {
                                       CALLGRIND_TOGGLE_COLLECT;
                                       run(state);
                                       CALLGRIND_TOGGLE_COLLECT;
                                       CALLGRIND_DUMP_STATS_AT(dump.c_str());
                                     })
            ->Arg(rows)
            ->Iterations(iterations)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  Register();
  benchmark::Initialize(&argc, argv);
  int status = 0;
  try {
    // Counted instructions should be the workloads' own: the shared databases are written
    // before collection starts.
    if (RUNNING_ON_VALGRIND) Fixture(3155);
    benchmark::RunSpecifiedBenchmarks();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "suite: %s\n", e.what());
    status = 1;
  }
  benchmark::Shutdown();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing at exit.
  fs::remove_all(BenchDir(), ec);
  return status;
}
