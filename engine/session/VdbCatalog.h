// The catalog of an open database: the relations a session has open, each in a slot
// (1..254) with its default accessor ("Session_Default"), the resolution of table names to
// files of the database directory, the rules for opening, trying to open and closing tables
// (closing unneeded ones when the slots run out), the table names of the database, and the
// unlock thread that gives idle table locks back late.
//
// Table names: a bare name lives in the database directory and is tried with ".dat" first and
// ".vdbt" second; a name with an extension is used as it is. File names are matched without
// regard to case; when several files differ only in case, one with the exact spelling wins,
// else the first in code-unit order, so that the choice never depends on directory order.
//
// Results: operations return a slot number, 0 or another result, or a negated engine code
// recorded in the session's last error (the catalog boundary).
//
// Threads: the session's thread uses the catalog. One unlock thread serves every open catalog
// of the process: Open enrols the catalog, Close withdraws it before any table is freed (and
// waits for a pass over it to end). Every 5 ms the thread walks the slots of each catalog
// under its slot lock; registering and freeing slots take the same lock. The thread is
// started with the first catalog and then kept, so that a session's open and close start
// and join no thread.
#pragma once

#include <array>
#include <condition_variable>
#include <functional>
#include <span>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "locking/VdbLocks.h"
#include "session/VdbAccessor.h"
#include "session/VdbIntegrityRules.h"
#include "tables/VdbBaseTable.h"

namespace vdb {

struct TVdbTableAlteration;
class TvuMemoryFileSystem;

inline constexpr TVdbRltnIdx kVdbMaxRltnIdx = 254;
inline constexpr std::int32_t kVdbDefaultCacheSize = 40960;
// The most the files of a session's temporary tables kept in memory hold together by default.
inline constexpr std::int64_t kVdbMemoryTempLimit = std::int64_t{64} << 20;
// Interval of the unlock thread's passes.
inline constexpr std::uint32_t kVdbUnlockIntervalMs = 5;

enum TVdbManagementLevel : std::uint8_t { tmlUnmanaged, tmlManaged };
// What DeleteTable does with the relation tables of the table's relation columns.
enum TVdbRelFieldsMode : std::uint8_t { rfmDeleteAll, rfmKeepAll, rfmKeepListed };
// Where a temporary table keeps its files: in the private directory, or in the session's own
// memory (files no other session or process ever opens, so only their size matters).
enum TVdbTempPlace : std::uint8_t { ttpPrivateDir, ttpMemory };

class TVdbCatalog {
 public:
  // `pageManager`, `lastError`, the services and `expressions` must outlive the catalog.
  // `sessionHdl` is the session's handle (1..100), also its client number in the page manager.
  // `expressions` compiles the constraints and computed columns of the tables it opens.
  TVdbCatalog(TVdbPageManager& pageManager, TVdbLastError& lastError, TvuServices services, std::int16_t sessionHdl,
              const IVdbExpressionCompiler* expressions = nullptr);
  // Closes when open.
  ~TVdbCatalog();
  TVdbCatalog(const TVdbCatalog&) = delete;
  TVdbCatalog& operator=(const TVdbCatalog&) = delete;

  // ---- settings (before Open)
  void SetLocation(std::u16string directory);
  const std::u16string& Location() const noexcept { return FLocation; }
  void SetKey(std::u16string key) { FKey = std::move(key); }
  const std::u16string& GetKey() const noexcept { return FKey; }
  bool Exclusive = false;
  bool ReadOnly = false;
  bool SharedReadOnly = false;
  bool DeepFlush = false;
  std::int32_t CacheSize = kVdbDefaultCacheSize;
  std::int16_t Handle() const noexcept { return FSessionHdl; }
  // The session's station id and name, under which its tables join their lock files.
  void SetStation(std::int64_t id, std::u16string name) { FLockFiles.SetStation(id, std::move(name)); }
  // Asked for a table's password when TryOpenTable meets wrong credentials: `buffer` (512
  // characters of "X", ended after 255) receives the key, ended by a 0; a non-zero answer
  // cancels.
  std::function<int(std::span<char16_t> buffer)> PasswordCallback;

  // ---- life cycle
  // Opens the catalog over `dataFs` (the file system of the location, which must outlive the
  // catalog): registers the session with the page manager; a managed database (both
  // "sys_UserTables" and "sys_UserColumns" with the same extension, ".vdbt" or ".dat") opens
  // its two system tables and every table "sys_UserTables" lists; then the unlock thread
  // serves the catalog. A failure leaves the catalog closed.
  std::int16_t Open(TvuFileSystem& dataFs);
  // Withdraws the catalog from the unlock thread, closes every relation, unregisters. Safe
  // when closed.
  std::int16_t Close();
  bool IsOpen() const noexcept { return FDataFs != nullptr; }
  TVdbManagementLevel ManagementLevel() const noexcept { return FManagementLevel; }
  // Whether the unlock thread serves the catalog (from Open to Close).
  bool UnlockThreadRunning() const noexcept { return FUnlockEnrolled; }
  // One pass of the unlock thread over the slots; called by that thread only.
  void RunUnlockPass();

  // ---- opening and closing
  // The slot of the opened table, or: 94 no free slot even after closing unneeded tables,
  // 35 a table with that standard name is open, 37 no such table file, or the table's own
  // opening and setup errors (a failure leaves the slot free). Unless `force`, the parent
  // tables of the table's foreign keys are opened too (184 when one cannot be, 6 when an index
  // over a foreign key's columns is missing).
  std::int16_t OpenTable(std::u16string_view tableName, std::u16string_view key, std::uint16_t rights,
                         bool force = false, bool internal = false);
  // The slot of the table when it is open; otherwise OpenTable (with the deep-flush right
  // when the catalog asks for it), retried read-only when the file is missing or not
  // writable and `mustBeWritable` is false, and retried with the key the password callback
  // gives while the credentials are wrong (38).
  std::int16_t TryOpenTable(std::u16string_view tableName, std::u16string_view key, std::uint16_t rights,
                            bool mustBeWritable = false);
  // Closes the relation of `rltnIdx` (a temporary table is deleted with its files); with
  // `remove` the slot becomes free. 0 or a negated code.
  std::int16_t CloseRelation(TVdbRltnIdx rltnIdx, bool remove = true);
  // As CloseRelation, but refuses (175 naming the table) while the relation is in use, after
  // closing unneeded temporary tables once.
  std::int16_t TryCloseRelation(TVdbRltnIdx rltnIdx, bool remove = true);
  // Repeats until nothing changes: every relation not in use (only temporary ones with
  // `temporaryOnly`; "sys_" tables only with `includeSystem`) is closed and removed.
  // Returns the number closed.
  std::int32_t CloseUnneededTables(bool temporaryOnly, bool includeSystem);
  // In use: two or more accessors (the default one and a cursor) watch the relation, or a
  // relation column of another open table keeps its entries in it.
  bool IsInUse(TVdbRltnIdx rltnIdx) const;
  void SetTemporary(TVdbRltnIdx rltnIdx, bool temporary);

  // ---- creating and deleting tables
  // Creates the table `table` describes (a relative path is taken from the database
  // directory) with the catalog's integrity rules, then opens it once with every write right
  // and the table's key and closes it again, so that a table nobody could open is reported
  // now. 0 or a negated code.
  std::int16_t CreateTable(TVdbNewTable table);
  // Deletes the files of the table: an open relation of it is closed first (175 while in
  // use), then the table is opened exclusively with `key`, which checks the key (38) and that
  // no one else uses it; with `askPassword` the password callback is asked while the key is
  // wrong. Only files beside the data file are deleted. 0 or a negated code.
  // `relFieldsMode` decides what becomes of the relation tables of its relation columns:
  // deleted with it (rfmDeleteAll), kept (rfmKeepAll), or deleted but for those of the
  // columns named in `relFieldsToSave` (rfmKeepListed). A relation table is deleted only when
  // it belongs to the table.
  std::int16_t DeleteTable(std::u16string_view tableName, std::u16string_view key, bool askPassword = false,
                           TVdbRelFieldsMode relFieldsMode = rfmDeleteAll,
                           const std::vector<std::u16string>& relFieldsToSave = {});

  // ---- relation tables (VdbCatalogRelTables.cpp)
  // Creates the relation table of every relation column of the new table `table` (its path
  // taken as the data file's) that does not have one; 190 when a file of that name is not a
  // relation table of this table. 0 or a negated code.
  std::int16_t CreateRelTables(const TVdbNewTable& table);
  // Creates the relation table of relation column `fieldNo` (1-based) of the open table in
  // `rltnIdx` when it has none. 0 or a negated code.
  std::int16_t CreateRelTable(TVdbRltnIdx rltnIdx, int fieldNo);
  // Opens the relation table of every relation column of the table in `rltnIdx` (with its
  // rights and key) unless it is open: 154 naming the column when one cannot be opened, 190
  // when it is not a relation table of this table. 0 or a negated code.
  std::int16_t OpenRelTables(TVdbRltnIdx rltnIdx);
  // The slot of the relation table of relation column `fieldNo`, opened when needed. Raises
  // as OpenRelTables.
  TVdbRltnIdx RelTableSlot(TVdbRltnIdx rltnIdx, int fieldNo);
  // The slot of the table link or relation column `fieldNo` links to ("@": the table
  // itself), opened from the table's directory when needed. Raises 65 when there is none.
  TVdbRltnIdx LinkedTableSlot(TVdbRltnIdx rltnIdx, int fieldNo);
  // TryCloseRelation, then closes the relation tables of its relation columns that nothing
  // else uses. 0 or a negated code.
  std::int16_t CloseRelationWithRelTables(TVdbRltnIdx rltnIdx);
  // Whether a relation column of another open table keeps its entries in `rltnIdx`.
  bool IsUsedByRelationColumn(TVdbRltnIdx rltnIdx) const;

  // ---- maintenance (VdbCatalogMaintenance.cpp)
  // Checks the table in `rltnIdx` and hands its findings out as a temporary relation
  // ("CheckResult", one wide-string column "Finding", one row per finding; no rows for a
  // sound table). The slot of that relation, or a negated code.
  std::int16_t CheckTable(TVdbRltnIdx rltnIdx);
  // Gives the table `oldName` the name `newName` (same directory): every file of it (data,
  // index, memo, blob, lock and move files, and its relation tables of level 6) is renamed,
  // the data file last. Refuses 37 a missing table, 58 an invalid new name, 72 a name
  // taken (a table or any file the new names need), 175 a table this session has open,
  // 38 a wrong key, 103 a table someone else uses. A rename that fails in the middle
  // renames back what it had renamed, so the old name stays whole. 0 or a negated code.
  std::int16_t RenameTable(std::u16string_view oldName, std::u16string_view newName, std::u16string_view key);
  // Copies every table of the database (their data, index, memo and blob files) into the
  // directory `target`, which must not lie inside the database and must not exist or be
  // empty (72 otherwise); the copy gets its own control file. Each table is copied under its
  // read lock, taken for all tables before the first file is copied, so that no writer
  // changes the database halfway. A failure removes what was copied. 0 or a negated code.
  std::int16_t BackupDatabase(std::u16string_view target);
  // Copies the records of the relation in `rltnIdx` that `filter` accepts (all when null)
  // into the new table `path` (72 when it exists), with the columns `columns` (all when
  // empty; 83 for a name the relation lacks, 71 for a name given twice). `progress` hears
  // (done, total) every 100 records and may raise 114; a cancelled or failed export removes
  // the new table. The number of records copied, or a negated code.
  std::int32_t ExportRelation(TVdbRltnIdx rltnIdx, std::u16string_view path, const std::vector<std::u16string>& columns,
                              std::unique_ptr<IVdbAccessorFilter> filter, const TVdbProgressFunc& progress);

  // ---- restructuring and compressing (VdbCatalogRestructure.cpp)
  // Rewrites the stored table of `rltnIdx` as `alteration` describes (start from the table's
  // Describe): columns added, dropped, renamed or retyped with their values converted, keys,
  // checks, foreign keys, user indexes, capacity, collation, encryption and level (within
  // 1..5 or 6). The table is rebuilt into new files and switched in at the end, so that a
  // failure leaves the old table and a crash the old or the new one; the slot keeps the
  // table (reopened with its rights). 66 without every write right, 175 while a cursor uses
  // the table, 183 in a transaction, the exclusive opening's error while anyone else has the
  // table open, the new definition's and the conversions' errors.
  std::int16_t AlterTable(TVdbRltnIdx rltnIdx, const TVdbTableAlteration& alteration,
                          const TVdbProgressFunc& progress = {});
  // Rewrites every table of the database without waste (records, memo and blob values
  // copied, indexes built anew), each switched in as by AlterTable; tables open in this
  // session stay open. Stops at the first table that fails (those before it stay rewritten).
  std::int16_t CompressDatabase(const TVdbProgressFunc& progress = {});

  // ---- temporary tables
  // The directory of temporary tables (the session's private directory).
  void SetPrivateDir(std::u16string dir) { FPrivateDir = std::move(dir); }
  // Creates "<tableName>_<8 random lower-case letters>" in the private directory with
  // `columns` (drawing a new name while the name is taken or the file cannot be written) and
  // opens it exclusively (rights $0109) as a temporary table, which is deleted with its
  // files when it is closed. The slot, the creation's negated code, or -60 when the new
  // table cannot be opened (its files are removed again). With ttpMemory the files are kept
  // in the session's memory under the same name instead (see MemoryTempBytes).
  std::int16_t CreateAndOpenTempTable(std::u16string_view tableName, const std::vector<TVdbNewColumn>& columns,
                                      TVdbTempPlace place = ttpPrivateDir);
  // The bytes the files of the temporary tables kept in memory hold now. Their owners move a
  // table to the private directory when this grows beyond MemoryTempLimit.
  std::int64_t MemoryTempBytes() const;
  std::int64_t MemoryTempLimit = kVdbMemoryTempLimit;
  bool IsInMemory(TVdbRltnIdx rltnIdx) const noexcept {
    return IsValidRltnIdx(rltnIdx) && FSlots[static_cast<std::size_t>(rltnIdx)].InMemory;
  }
  // The file system that holds the files of the table in `rltnIdx` when it is kept in memory;
  // null for any other.
  TvuMemoryFileSystem* MemoryFileSystemOf(TVdbRltnIdx rltnIdx) const noexcept;
  // `baseName`, or while a table of that name is open `baseName` followed by a random number.
  std::u16string CalcTemporaryTableName(std::u16string_view baseName) const;
  bool IsTemporary(TVdbRltnIdx rltnIdx) const noexcept {
    return IsValidRltnIdx(rltnIdx) && FSlots[static_cast<std::size_t>(rltnIdx)].Temporary;
  }

  // ---- referential integrity
  // The rules every table this catalog opens is given; a table created for this catalog is
  // given them too, so that its foreign keys find their parents among the open tables.
  // Second phases (cascades) run after the parent's change was written: when one fails, its
  // error is returned but the parent's change stays; inside a transaction the caller rolls
  // the whole change back.
  IVdbIntegrityRules& IntegrityRules() noexcept { return FIntegrityRules; }

  // ---- transactions
  // Starts a transaction of the session: 183 while one runs. Every stored table the session
  // writes from now on keeps a redo log of its changes until the transaction ends.
  std::int16_t BeginTransaction();
  // Ends the transaction: nothing happens without one; 170 (naming the table) while a table
  // holds a read lock or more than one write lock of the session, and the transaction stays.
  // Otherwise every table commits (`commit`) or rolls its changes back, then gives up its
  // write lock. 0 or the first table's negated code.
  std::int16_t EndTransaction(bool commit);
  bool InTransaction() const noexcept;

  // ---- lookup
  // The first open relation (slots 1..254) whose name is the same table as `relationName`
  // (standard names equal, and directory and extension when the name gives them); 0 none.
  TVdbRltnIdx FindRltnIdx(std::u16string_view relationName) const;
  TVdbRelation* GetRelation(TVdbRltnIdx rltnIdx) const;
  TVdbAccessor* GetAccessor(TVdbRltnIdx rltnIdx) const;
  static bool IsValidRltnIdx(TVdbRltnIdx rltnIdx) noexcept { return rltnIdx >= 1 && rltnIdx <= kVdbMaxRltnIdx; }
  bool IsActiveRltnIdx(TVdbRltnIdx rltnIdx) const { return GetRelation(rltnIdx) != nullptr; }
  // Lowest free slot, 0 when none.
  TVdbRltnIdx GetFreeRltnIdx() const;
  // The highest slot that holds a relation, 0 when none: walks over the open relations stop
  // there instead of visiting all 254 slots.
  TVdbRltnIdx LastUsedRltnIdx() const noexcept { return FLastUsedRltnIdx; }
  std::int32_t CalcRltnHdl(TVdbRltnIdx rltnIdx) const noexcept { return (FSessionHdl - 1) * 256 + rltnIdx; }
  static TVdbRltnIdx GetRltnIdx(std::int32_t rltnHdl) noexcept { return static_cast<TVdbRltnIdx>(rltnHdl % 256); }
  std::int32_t OpenRelationCount() const;
  // Standard names compared without case.
  static bool IsTableNameEqual(std::u16string_view a, std::u16string_view b);
  // The data file a table name stands for (see the file comment); empty when none exists.
  std::u16string ResolveTableFile(std::u16string_view tableName) const;
  // Whether the table exists (".vdbt" tried before ".dat" for a bare name).
  bool ExistsTable(std::u16string_view tableName) const;
  // Standard names of the database's tables. Unmanaged: files ending ".dat", ".vdbt" or
  // ".rel" whose names do not begin "sys_", sorted, each once. Managed: the first column of
  // every row of "sys_UserTables", in its order.
  std::vector<std::u16string> GetTableNames() const;

 private:
  struct TSlot {
    std::unique_ptr<TVdbBaseTable> Table;
    std::unique_ptr<TVdbAccessor> Accessor;  // destroyed before the table
    bool Temporary = false;
    bool InMemory = false;  // its files are in FMemoryFs
  };
  template <class F>
  auto Guard(F&& op) {
    return GuardEngineCall(FLastError, std::forward<F>(op));
  }
  // Finishes or rolls back an abandoned switch of the table `tableName` stands for.
  void RecoverSwitches(std::u16string_view tableName);
  // Rewrites the closed table `dataFile` into new files and switches them in; without
  // `alteration` the table is copied as it is. Raising.
  void RewriteTable(const std::u16string& dataFile, const std::u16string& key, const TVdbTableAlteration* alteration,
                    const TVdbProgressFunc& progress);
  // Closes the table of `rltnIdx`, runs `rewrite` and reopens the table into the same slot.
  template <class F>
  void RewriteOpenTable(TVdbRltnIdx rltnIdx, F&& rewrite);
  std::int16_t DoOpenTable(std::u16string_view tableName, std::u16string_view key, std::uint16_t rights, bool force,
                           bool internal);
  void FreeRelation(TVdbRltnIdx rltnIdx);
  // The relation tables DeleteTable deletes with the table in `rltnIdx`.
  std::vector<std::u16string> RelTableFilesToDelete(TVdbRltnIdx rltnIdx, TVdbRelFieldsMode mode,
                                                    const std::vector<std::u16string>& keep) const;
  // Deletes the relation table `file` when it exists and belongs to the table `ownerStdName`.
  std::int16_t DeleteOwnRelTable(const std::u16string& file, std::u16string_view ownerStdName, std::u16string_view key);
  std::u16string FullPath(std::u16string_view name) const;
  bool DetectManaged() const;
  void OpenManaged();
  // The first column's text of every record of the relation in slot `rltnIdx`.
  std::vector<std::u16string> FirstColumnTexts(TVdbRltnIdx rltnIdx) const;
  // The existing file whose name equals `path`'s without case (see the file comment).
  std::optional<std::u16string> FindFileNoCase(const std::u16string& path) const;
  void StopUnlockThread();
  // Opens the temporary table `dataFile` of the memory file system into a free slot, as
  // DoOpenTable opens a table of the database (raising).
  TVdbRltnIdx OpenMemoryTable(const std::u16string& dataFile);
  // Puts an opened table into slot `idx` with its default accessor; a failure frees the slot.
  TVdbRltnIdx SeatTable(TVdbRltnIdx idx, std::unique_ptr<TVdbBaseTable> table, bool inMemory, bool force);

  TVdbPageManager& FPageManager;
  TVdbLastError& FLastError;
  TvuServices FServices;
  const IVdbExpressionCompiler* FExpressions;
  std::int16_t FSessionHdl;
  std::u16string FLocation;
  std::u16string FKey;
  std::u16string FPrivateDir;
  std::unique_ptr<TvuFileSystemWrapper> FOwnFs;
  TvuFileSystem* FDataFs = nullptr;
  std::int32_t FRegisteredCacheSize = 0;
  TVdbManagementLevel FManagementLevel = tmlUnmanaged;
  TVdbLockFileFactory FLockFiles{FServices};
  std::unique_ptr<TVdbTableEnvironment> FEnv;
  // The files of temporary tables kept in memory and the environment of their tables, made
  // with the first such table and kept until the catalog ends (they outlive every slot).
  std::unique_ptr<TvuMemoryFileSystem> FMemoryFs;
  std::unique_ptr<TVdbTableEnvironment> FMemoryEnv;
  TVdbIntegrityRules FIntegrityRules{*this};
  std::array<TSlot, kVdbMaxRltnIdx + 1> FSlots;  // entry 0 unused
  TVdbRltnIdx FLastUsedRltnIdx = 0;
  // The slot DoOpenTable takes when it is free (a rewritten table returns to its slot).
  TVdbRltnIdx FPreferredSlot = 0;
  mutable std::mutex FRelationListSync;
  bool FUnlockEnrolled = false;
};

}  // namespace vdb
