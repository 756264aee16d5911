/*
 * Implements a base table: one data file, optional memo and blob files, and a fixed-size vector of
 * index slots. Callers first call NewTable, which creates the files and then closes them again. Or
 * they call Open, which opens the data file and reads the definitions, then Setup, which
 * registers, recovers and opens the indexes. Index numbers are positions in FIndexes, and
 * RemoveInd closes the gap it leaves, so FLastIndexNo and the role numbers (record-id, id and
 * primary index) are renumbered with every removal. Public entry points run inside Guard, which
 * turns an engine error into a negative status. TLockScope brackets each file access with the
 * table's read, write or exclusive lock.
 */
#include "tables/VdbBaseTable.h"

#include <algorithm>
#include <utility>

#include "base/VdbErrorCodes.h"
#include "tables/VdbIndexHeader.h"
#include "tables/VdbTableSwitch.h"
#include "tables/VdbTableExpressions.h"

namespace vdb {

namespace {

// Holds a table lock for one operation; the matching End… runs on every way out.
class TLockScope {
 public:
  // Chooses which Begin… call the constructor makes and which End… call the destructor makes.
  enum TKind { lsRead, lsWrite, lsExclusive };
  // If CheckInternal throws, the constructor has not finished, so the destructor never runs and no
  // End… is called for a lock that was not taken.
  TLockScope(TVdbRelation& r, TKind kind) : FRelation(r), FKind(kind) {
    const std::int16_t status =
        kind == lsRead ? r.BeginRead(true) : kind == lsWrite ? r.BeginWrite(true) : r.BeginExclusive();
    CheckInternal(status);
  }
  // Releases the same kind of lock that the constructor took. The scope ends on return and on a
  // throw alike.
  ~TLockScope() {
    if (FKind == lsRead) {
      FRelation.EndRead();
    } else if (FKind == lsWrite) {
      FRelation.EndWrite();
    } else {
      FRelation.EndExclusive();
    }
  }
  // Copying is deleted so that each Begin… is matched by exactly one End….
  TLockScope(const TLockScope&) = delete;
  TLockScope& operator=(const TLockScope&) = delete;

 private:
  // A reference, so the relation must outlive the scope. Every use in this file is a local
  // variable inside a member function.
  TVdbRelation& FRelation;
  TKind FKind;
};

// Turns any non-positive result into 0, which the loops and callers here treat as "no record": -5
// gives 0 and 7 gives 7.
std::int32_t RecNoOrZero(std::int32_t result) { return result > 0 ? result : 0; }

// Accepts 1 to 40 ASCII characters, where the first is a letter or '_' and the rest are letters,
// digits or '_'. So "_a1" passes, while "1a", "a-b" and a 41-character name fail.
bool IsValidIdentifier(std::u16string_view name) {
  if (name.empty() || name.size() > 40) return false;
  auto letter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_'; };
  if (!letter(name[0])) return false;
  return std::all_of(name.begin(), name.end(), [&](char16_t c) { return letter(c) || (c >= u'0' && c <= u'9'); });
}

// Widens the decimal digits one by one onto the prefix: Numbered(u"FK", 12) gives u"FK12".
std::u16string Numbered(std::u16string_view prefix, std::size_t n) {
  std::u16string s(prefix);
  const std::string digits = std::to_string(n);
  s.append(digits.begin(), digits.end());
  return s;
}

// Compares every pair once, each name against the names before it. The first later duplicate
// raises errDuplicateIdentifier with its own name, so for A, B, A the third entry is the one
// reported.
template <class Defs>
void RequireUniqueNames(const Defs& defs) {
  for (int i = 0; i < defs.GetCount(); ++i) {
    for (int j = 0; j < i; ++j) {
      if (VdbSameName(defs.GetNamedDef(i).Name(), defs.GetNamedDef(j).Name())) {
        RaiseEngineError(errDuplicateIdentifier, {defs.GetNamedDef(i).Name()});
      }
    }
  }
}

// Names come from 1-based positions, not from a running count: with checks {named "X", unnamed,
// unnamed} the unnamed ones become Check2 and Check3. An explicit name can therefore equal a
// generated one, and the RequireUniqueNames call that follows reports that.
template <class Defs>
void NameUnnamed(Defs& defs, std::u16string_view prefix) {
  for (int i = 0; i < defs.GetCount(); ++i) {
    if (defs.GetNamedDef(i).Name().empty()) defs.GetNamedDef(i).SetName(Numbered(prefix, static_cast<std::size_t>(i + 1)));
  }
}

}  // namespace

// The relation reports into the environment's shared LastError, and the lock manager is tied to
// this table.
TVdbBaseTable::TVdbBaseTable(TVdbTableEnvironment& env)
    : TVdbRelation(env.LastError), FEnv(env), FLocks(*this, env.LastError, env.Services) {}

// Destruction closes the files and leaves the lock file, as Close does.
TVdbBaseTable::~TVdbBaseTable() { Close(); }

// ---- slots

TVdbBaseTable::TIndexSlot& TVdbBaseTable::Slot(TVdbIndexNo indexNo) {
  // A number past FLastIndexNo, beyond the vector, or on a free slot raises errIndexNotFound. The
  // message shows a negative number as "#0".
  if (indexNo < 0 || indexNo > FLastIndexNo || static_cast<std::size_t>(indexNo) >= FIndexes.size() ||
      !FIndexes[static_cast<std::size_t>(indexNo)].InUse()) {
    RaiseEngineError(errIndexNotFound, {Numbered(u"#", static_cast<std::size_t>(std::max<int>(indexNo, 0)))});
  }
  return FIndexes[static_cast<std::size_t>(indexNo)];
}

// Unlike Slot, this never throws and does not consult FLastIndexNo; a free or out-of-range slot
// gives nullptr.
const TVdbBaseTable::TIndexSlot* TVdbBaseTable::FindSlot(TVdbIndexNo indexNo) const {
  if (indexNo < 0 || static_cast<std::size_t>(indexNo) >= FIndexes.size()) return nullptr;
  const TIndexSlot& s = FIndexes[static_cast<std::size_t>(indexNo)];
  return s.InUse() ? &s : nullptr;
}

// Linear search over the used slots, with the comparison rule of VdbSameName. Returns the slot's
// position, or kVdbNoIndex when no slot matches.
TVdbIndexNo TVdbBaseTable::FindSlotByName(std::u16string_view name) const {
  for (std::size_t i = 0; i < FIndexes.size(); ++i) {
    if (FIndexes[i].InUse() && VdbSameName(FIndexes[i].Name, name)) return static_cast<TVdbIndexNo>(i);
  }
  return kVdbNoIndex;
}

// This accessor and the three after it answer for unknown numbers with a neutral value (empty
// name, nullptr, false, tikUnknown) instead of raising.
std::u16string TVdbBaseTable::GetIndexName(TVdbIndexNo indexNo) const {
  const TIndexSlot* s = FindSlot(indexNo);
  return s ? s->Name : std::u16string();
}

const TVdbSortDef* TVdbBaseTable::GetIndexDef(TVdbIndexNo indexNo) const {
  const TIndexSlot* s = FindSlot(indexNo);
  return s ? s->Def.get() : nullptr;
}

bool TVdbBaseTable::IsIndexLost(TVdbIndexNo indexNo) const {
  const TIndexSlot* s = FindSlot(indexNo);
  return s != nullptr && s->Lost;
}

TVdbIndexKind TVdbBaseTable::GetIndexKind(TVdbIndexNo indexNo) const {
  const TIndexSlot* s = FindSlot(indexNo);
  return s ? s->Kind : tikUnknown;
}

// Replaces the slot's storage and index file. Assigning the unique_ptrs destroys any previous
// pair, so the slot must not have an open file that is still in use. The index file is named after
// the slot, so s.Name must be set first.
TVdbClientStorage& TVdbBaseTable::NewIndexStorage(TIndexSlot& s) {
  // Level-6 index files are enciphered with the table's key; older ones never are.
  s.Storage = std::make_unique<TVdbClientStorage>(FEnv.PageManager, FLevel >= 6 ? &FCryptor : nullptr,
                                                  FEnv.ClientHdl, FEnv.FileSystem);
  s.Storage->SetName(FileNames().IndexFile(s.Name));
  s.Storage->SetDeepFlush((FRights & kVdbRightDeepFlush) != 0);
  s.File = std::make_unique<TVdbIndexFile>(*s.Storage, FEnv.FileSystem, static_cast<std::int16_t>(FLevel));
  s.File->SetName(s.Name);
  s.File->SetKind(s.Kind);
  return *s.Storage;
}

// Takes the lowest free slot, so a number freed earlier is reused. Example: slots 0 and 1 used and
// 2 free returns 2, and FLastIndexNo becomes at least 2. With a definition, a calculated index
// that the expression service cannot compile is registered but marked Unsupported instead of
// failing.
TVdbIndexNo TVdbBaseTable::InitIndex(std::u16string_view name, const TVdbSortDef* def) {
  const int slots = VdbIndexSlotCount(FLevel);
  // The vector always has the level's slot count, which gives the free slots that the search below
  // finds.
  if (FIndexes.size() != static_cast<std::size_t>(slots)) FIndexes.resize(static_cast<std::size_t>(slots));
  std::size_t free = 0;
  while (free < FIndexes.size() && FIndexes[free].InUse()) ++free;
  if (free == FIndexes.size()) RaiseEngineError(errTooManyIndexes);
  TIndexSlot& s = FIndexes[free];
  // Resets the slot so that no storage, keys or flags of a former occupant survive.
  s = TIndexSlot{};
  s.Name = std::u16string(name);
  s.Kind = VdbGetIndexKind(name, FLevel);
  if (def != nullptr) {
    s.Def = def->Clone();
    s.Def->SetName(s.Name);
    if (def->IsCalculated &&
        !(FEnv.Expressions && FEnv.Expressions->CreateIndexCalculation(*this, def->Calculation()))) {
      s.Unsupported = true;
    }
  }
  NewIndexStorage(s);
  FLastIndexNo = std::max<std::int16_t>(FLastIndexNo, static_cast<std::int16_t>(free));
  return static_cast<TVdbIndexNo>(free);
}

// Idempotent once keys exist. A slot known only by name reads its definition from its index file
// first, so Storage must already be set, which NewIndexStorage does.
void TVdbBaseTable::EnsureKeys(TIndexSlot& s) {
  if (s.Keys) return;
  if (!s.Def) {
    s.Def = std::make_unique<TVdbSortDef>(
        VdbSortDefOf(VdbReadIndexFileDefinition(*s.Storage, s.Name), FColumnDefs, FLevel, s.Name));
  }
  s.Keys = std::make_unique<TVdbIndexKeys>(VdbKeyDescOf(*s.Def, FColumnDefs, FLevel, s.Name), s.Name,
                                           GetRecordSize());
}

// Applies only to a slot registered by name alone. Returns true when the file is half-open and the
// keys are built; the caller must then call CompleteOpen.
bool TVdbBaseTable::OpenLearningKeys(TIndexSlot& s, bool readOnly) {
  if (s.Def || s.Keys) return false;
  // The definition is read through the opening that then serves the index, instead of an
  // opening of its own. Any failure leaves the slot as it was and the caller takes the
  // two-opening way, whose errors are the ones to report.
  TVdbIndexDefinition stored;
  try {
    stored = s.File->BeginOpen(s.Name, readOnly, GetExclusive());
  } catch (const EVdbEngine&) {
    return false;
  }
  // Anything failing after BeginOpen undoes both pointers and the half-open file, so the slot
  // matches the state OpenLearningKeys found.
  try {
    s.Def = std::make_unique<TVdbSortDef>(VdbSortDefOf(stored, FColumnDefs, FLevel, s.Name));
    EnsureKeys(s);
  } catch (...) {
    s.Keys.reset();
    s.Def.reset();
    s.File->AbandonOpen();
    return false;
  }
  return true;
}

// Returns at once for a slot without a file or with a closed file, so it can run on any slot,
// including one already closed.
void TVdbBaseTable::CloseSlotQuietly(TIndexSlot& s) noexcept {
  if (!s.File || !s.File->IsOpen()) return;
  try {
    s.File->Close();
  } catch (const EVdbEngine&) {
    // The failure that made the index unusable is what the caller hears about.
  }
}

// Opens the slot's file on first use. A Lost or Unsupported slot fails at once without touching
// the disk. The opening runs under the table's read lock.
void TVdbBaseTable::CheckIndexOpen(TVdbIndexNo indexNo) {
  TIndexSlot& s = Slot(indexNo);
  if (s.File->IsOpen()) return;
  if (s.Lost) RaiseEngineError(errIndexCorrupt, {s.Name});
  if (s.Unsupported) RaiseEngineError(errNotSupported, {u"expression indexes"});
  TLockScope read(*this, TLockScope::lsRead);
  // Automatic indexes belong to the engine, which may rebuild them on its own.
  const bool automatic = s.Kind == tikAdl || s.Kind == tikConstraint;
  // Temporary indexes are opened writable even on a read-only table.
  const bool readOnly = GetReadOnly() && s.Kind != tikTemporary;
  try {
    if (OpenLearningKeys(s, readOnly)) {
      s.File->CompleteOpen(s.Keys->Desc());
    } else {
      EnsureKeys(s);
      s.File->Open(s.Keys->Desc(), readOnly, GetExclusive());
    }
  } catch (const EVdbEngine& e) {
    CloseSlotQuietly(s);
    // Marked so that later calls fail fast through the Unsupported check above.
    if (e.Code() == errNotSupported) {
      s.Unsupported = true;
      throw;
    }
    // Only errors from a missing, unreadable or inconsistent file qualify; any other error marks
    // the index lost.
    const bool repairable = e.Code() == errFileNotFoundOrDenied || e.Code() == errCannotOpenFile ||
                            e.Code() == errFileRead || e.Code() == errInconsistentIndexDefinition;
    // A rebuild needs the definition, so a name-only slot whose file could not be read is lost
    // even when it is automatic.
    if (!automatic || !repairable || !s.Def) {
      s.Lost = true;
      throw;
    }
    // An automatic index is the engine's own: rebuild it from the records instead of failing.
    if (!s.Keys) s.Keys = std::make_unique<TVdbIndexKeys>(VdbKeyDescOf(*s.Def, FColumnDefs, FLevel, s.Name), s.Name,
                                                          GetRecordSize());
    // Capacity 0 makes BuildIndexFile use the table's capacity.
    BuildIndexFile(indexNo, 0, {});
    return;
  }
  // Keys under a named collation are stored in that collation's order: when the collation
  // library orders differently now, the index is rebuilt rather than searched wrongly.
  if (s.File->CollatorVersionsChanged()) BuildIndexFile(indexNo, 0, {});
}

// Opens lazily: the returned file is always open, or the call has raised.
TVdbIndexFile& TVdbBaseTable::GetIndexFile(TVdbIndexNo indexNo) {
  TIndexSlot& s = Slot(indexNo);
  if (!s.File->IsOpen()) CheckIndexOpen(indexNo);
  return *s.File;
}

// Keys are created when the slot is opened, so a slot without keys is opened here.
TVdbIndexKeys& TVdbBaseTable::GetIndexKeys(TVdbIndexNo indexNo) {
  TIndexSlot& s = Slot(indexNo);
  if (!s.Keys) CheckIndexOpen(indexNo);
  return *s.Keys;
}

// Rebuilds the index from every record in the data file's record order. A capacity below 1 means
// FCapacity. Any engine error leaves the slot closed and Lost and is rethrown. Success clears
// Lost.
void TVdbBaseTable::BuildIndexFile(TVdbIndexNo indexNo, std::int32_t capacity, const TVdbProgressFunc& progress) {
  TIndexSlot& s = Slot(indexNo);
  if (capacity < 1) capacity = FCapacity;
  TLockScope read(*this, TLockScope::lsRead);
  try {
    CloseSlotQuietly(s);
    s.Lost = false;
    EnsureKeys(s);
    TVdbIndexDefinition fileDef = VdbFileDefinitionOf(*s.Def);
    // A primary key's index is unique even when its definition says otherwise.
    fileDef.IsUnique = s.Def->IsUnique || s.Primary;
    s.File->NewStorage(s.Keys->Desc(), fileDef, capacity);
    if (s.Primary) s.File->SetPrimary(true);
    std::vector<std::uint8_t> record(static_cast<std::size_t>(GetRecordSize()));
    // Walks the record list: the callback returns false once recNo reaches 0, which ends the bulk
    // insert.
    std::int32_t recNo = RecNoOrZero(FDataFile->GetFirstRecordNo());
    s.File->BulkInsert(FDataFile->GetRecordCount(), progress, [&](std::vector<std::uint8_t>& item) {
      if (recNo <= 0) return false;
      FDataFile->ReadRecord(recNo, record);
      s.Keys->BuildEntry(record, recNo, item);
      recNo = RecNoOrZero(FDataFile->GetNextRecordNo(recNo));
      return true;
    });
    s.File->Flush();
  } catch (const EVdbEngine&) {
    CloseSlotQuietly(s);
    s.Lost = true;
    throw;
  }
}

// Checks in this order: rights (temporary indexes need none), free slots, definition, duplicate
// name, and an existing file. Only after all of these does it take the write lock and create
// anything. If the build or the name update fails, RemoveInd deletes the file and frees the slot,
// so no half-made index stays behind.
std::int16_t TVdbBaseTable::NewIndex(std::u16string_view name, const TVdbSortDef& def, std::int32_t capacity,
                                     const TVdbProgressFunc& progress) {
  return Guard([&]() -> std::int16_t {
    const TVdbIndexKind kind = VdbGetIndexKind(name, FLevel);
    if (kind != tikTemporary && (FRights & kVdbRightDeleteIndex) == 0) RaiseEngineError(errCreateIndexDenied);
    // A vector not yet at full size still gains free slots in InitIndex, so dropping is only tried
    // when it is full and every slot is used.
    if (std::none_of(FIndexes.begin(), FIndexes.end(), [](const TIndexSlot& s) { return !s.InUse(); }) &&
        FIndexes.size() == static_cast<std::size_t>(VdbIndexSlotCount(FLevel))) {
      DropDroppableIndexes();
      if (std::none_of(FIndexes.begin(), FIndexes.end(), [](const TIndexSlot& s) { return !s.InUse(); })) {
        RaiseEngineError(errTooManyIndexes);
      }
    }
    // The result is discarded; the call only raises for a definition that does not fit the
    // columns.
    VdbKeyDescOf(def, FColumnDefs, FLevel, name);  // an inconsistent definition fails here
    if (FindSlotByName(name) >= 0) RaiseEngineError(errIndexAlreadyOpen, {std::u16string(name)});
    const std::u16string fileName = FileNames().IndexFile(name);
    if (FEnv.FileSystem.FileExists(fileName)) RaiseEngineError(errIndexFileExists, {fileName});
    TLockScope write(*this, TLockScope::lsWrite);
    const TVdbIndexNo indexNo = InitIndex(name, &def);
    try {
      BuildIndexFile(indexNo, capacity, progress);
      // A name the header cannot store undoes the index: no file without its name.
      WriteIndNames();
    } catch (const EVdbEngine&) {
      RemoveInd(indexNo, true);
      throw;
    }
    return indexNo;
  });
}

// The name and specification are checked in a Guard of their own, so a bad specification returns
// its status before NewIndex takes any lock.
std::int16_t TVdbBaseTable::CreateUserIndex(std::u16string_view name, std::u16string_view specification, bool unique,
                                            std::int32_t capacity, const TVdbProgressFunc& progress) {
  TVdbSortDef def;
  const std::int16_t status = Guard([&] {
    if (VdbGetIndexKind(name, FLevel) != tikUser || VdbIsReservedIndexName(name)) {
      RaiseEngineError(errInvalidIndexName, {std::u16string(name)});
    }
    def = TVdbSortDef::FromSpecification(specification, FColumnDefs, FLevel);
    def.IsUnique = unique;
    def.SetName(std::u16string(name));
  });
  if (status < 0) return status;
  return NewIndex(name, def, capacity, progress);
}

std::int16_t TVdbBaseTable::CreateTempIndex(const TVdbSortDef& def) {
  std::int16_t result = FLastError.SetLastError(errTooManyIndexes, TVdbFmtArgs{});
  // Tries names 1 to 99. Only a name collision (the file exists or the index is open) moves on to
  // the next number. Success or any other error returns at once; 99 collisions return the last
  // collision's status.
  for (int n = 1; n <= 99; ++n) {
    result = NewIndex(VdbTempIndexName(FLevel, GetName(), n), def, FCapacity);
    if (result != -errIndexFileExists && result != -errIndexAlreadyOpen) return result;
  }
  return result;
}

// Closes the slot and optionally deletes its file and the collator side file (a failed side-file
// delete is ignored). It then removes the slot so that later slots move down one place, and
// appends a free slot to keep the vector's size.
void TVdbBaseTable::RemoveInd(TVdbIndexNo indexNo, bool deleteFile) {
  TIndexSlot& s = Slot(indexNo);
  CloseSlotQuietly(s);
  if (deleteFile && s.Storage) {
    const std::u16string name = s.Storage->Name();
    if (FEnv.FileSystem.FileExists(name) && !FEnv.FileSystem.DeleteFile(name)) {
      RaiseEngineError(errFileDelete, {name});
    }
    const std::u16string side = s.File->CollatorVersionFileName();
    if (FEnv.FileSystem.FileExists(side)) FEnv.FileSystem.DeleteFile(side);
  }
  // From here on every index number above indexNo is one lower, so numbers held outside (cursors,
  // notifications) must be updated by the caller.
  FIndexes.erase(FIndexes.begin() + indexNo);
  FIndexes.emplace_back();
  --FLastIndexNo;
  // Example: removing slot 2 with FInrIndexNo 2 and FPrimIndexNo 4 leaves kVdbNoIndex and 3.
  for (TVdbIndexNo* role : {&FInrIndexNo, &FIdIndexNo, &FPrimIndexNo}) {
    if (*role == indexNo) {
      *role = kVdbNoIndex;
    } else if (*role > indexNo) {
      --*role;
    }
  }
}

// Automatic indexes can never be deleted. Other non-temporary indexes need the delete-index right,
// and an index still in use gives errIndexInUse. The removal runs under the exclusive lock, and
// the name list is rewritten before others are notified.
std::int16_t TVdbBaseTable::DeleteIndex(TVdbIndexNo indexNo) {
  return Guard([&] {
    TIndexSlot& s = Slot(indexNo);
    const bool automatic = s.Kind == tikAdl || s.Kind == tikConstraint;
    if (automatic || (s.Kind != tikTemporary && (FRights & kVdbRightDeleteIndex) == 0)) {
      RaiseEngineError(errPermissionDenied);
    }
    if (!CanRemoveIndex(indexNo)) RaiseEngineError(errIndexInUse);
    TLockScope exclusive(*this, TLockScope::lsExclusive);
    RemoveInd(indexNo, true);
    WriteIndNames();
    NotifyIndexRemoved(indexNo);
  });
}

// Rebuilds slots 0 to FLastIndexNo in order under the exclusive lock. An Unsupported slot stops
// the run, and the slots before it stay rebuilt.
std::int16_t TVdbBaseTable::RegenIndex(const TVdbProgressFunc& progress) {
  return Guard([&] {
    TLockScope exclusive(*this, TLockScope::lsExclusive);
    for (TVdbIndexNo i = 0; i <= FLastIndexNo; ++i) {
      TIndexSlot& s = Slot(i);
      if (s.Unsupported) RaiseEngineError(errNotSupported, {u"expression indexes"});
      BuildIndexFile(i, 0, progress);
    }
  });
}

// Does nothing on a table that is not writable or has no data file. The count covers every used
// slot, but the stored list can be shorter: at level 3, two automatic indexes and one user index
// give a count of 3 and one name.
void TVdbBaseTable::WriteIndNames() {
  if (!Writable() || !FDataFile) return;
  std::vector<std::u16string> names;
  std::int16_t count = 0;
  for (const TIndexSlot& s : FIndexes) {
    if (!s.InUse()) continue;
    ++count;
    // Levels 1-3 find their record-id, id and link indexes by the table's name: their
    // narrow name slots (12 characters at level 1) hold the other indexes only.
    if (FLevel <= 3 && s.Kind == tikAdl) continue;
    names.push_back(s.Name);
  }
  FDataFile->SetIndexNames(std::move(names));
  FDataFile->WriteIndexNames();
  // The other sessions learn of the new list through the lock file's header.
  FLocks.WriteIndexCount(count);
}

// Goes from the highest number down, because RemoveInd shifts the slots above a removed one; slots
// not yet visited keep their numbers. A temporary index not in use and a lost automatic index are
// dropped, each with its name list written and a notice sent at once.
void TVdbBaseTable::DropDroppableIndexes() {
  for (TVdbIndexNo i = FLastIndexNo; i >= 0; --i) {
    const TIndexSlot* s = FindSlot(i);
    if (s == nullptr) continue;
    const bool automatic = s->Kind == tikAdl || s->Kind == tikConstraint;
    const bool droppable = (s->Kind == tikTemporary && CanRemoveIndex(i)) || (automatic && s->Lost);
    if (!droppable) continue;
    RemoveInd(i, true);
    WriteIndNames();
    NotifyIndexRemoved(i);
  }
}

// ---- system indexes

TVdbSortDef TVdbBaseTable::ColumnsDef(const std::vector<std::u16string>& columns, bool unique) const {
  TVdbSortDef def = TVdbSortDef::FromSpecification(VdbJoinColumnList(columns), FColumnDefs, FLevel);
  def.IsUnique = unique;
  return def;
}

// Looks first for the slot by name, then for an existing index with an equal definition (not
// opened, not reversed). Only real index numbers below kVdbNaturalOrder count. Otherwise it takes
// a new slot. A reused slot without a definition gets this one.
TVdbIndexNo TVdbBaseTable::FindOrInitSystemIndex(std::u16string_view name, const TVdbSortDef& def) {
  TVdbIndexNo found = FindSlotByName(name);
  if (found < 0) {
    bool reverse = false;
    const TVdbSortNo byDef = FindIndex(def, tifoNoOpen | tifoNoReverse, reverse);
    if (byDef >= 0 && byDef < kVdbNaturalOrder) found = byDef;
  }
  if (found < 0) found = InitIndex(name, &def);
  TIndexSlot& s = Slot(found);
  if (!s.Def) s.Def = def.Clone();
  return found;
}

// Registers the system indexes: candidate keys, the record-id index, the id index, indexed link
// columns, and foreign keys. Unnamed keys are named as the primary index or by their 1-based
// position. Each call can reuse an existing index, so running it again after Setup registers
// nothing twice.
void TVdbBaseTable::InitSystemIndexes() {
  for (int k = 0; k < FKeyDefs.GetCount(); ++k) {
    TVdbCandidateKeyDef& key = FKeyDefs.GetNamedDef(k);
    if (key.Name().empty()) {
      key.SetName(key.IsPrimary() ? std::u16string(kVdbPrimaryIndexName) : VdbUniqueIndexName(k + 1));
    }
    key.IndexDef = ColumnsDef(key.ColumnNames(), true);
    const TVdbIndexNo i = FindOrInitSystemIndex(key.Name(), key.IndexDef);
    TIndexSlot& s = Slot(i);
    // Forced even on a reused index, whose own definition may not have been unique.
    s.Def->IsUnique = true;
    if (key.IsPrimary()) {
      s.Primary = true;
      FPrimIndexNo = i;
    }
  }
  if (FRecordIdFieldNo > 0) {
    // FRecordIdFieldNo is 1-based; 0 means the table has no record-id column.
    const TVdbColumnDef& col = FColumnDefs.GetColumnDef(FRecordIdFieldNo - 1);
    FInrIndexNo = FindOrInitSystemIndex(VdbRecordIdIndexName(FLevel, GetName()), ColumnsDef({col.Name()}, true));
    // AnalyzeColumns sets FRecordIdFieldNo only for a vctRecordId column, which this cast relies
    // on.
    const auto& idCol = static_cast<const TVdbRecordIdColumnDef&>(col);
    if (!idCol.IndexSpec().empty()) {
      TVdbSortDef idDef = TVdbSortDef::FromSpecification(idCol.IndexSpec(), FColumnDefs, FLevel);
      FIdIndexNo = FindOrInitSystemIndex(VdbIdIndexName(FLevel, GetName()), idDef);
    } else {
      // Without its own specification the id index is the primary index, or failing that the
      // record-id index.
      FIdIndexNo = FPrimIndexNo >= 0 ? FPrimIndexNo : FInrIndexNo;
    }
  }
  int link = 0;
  // Only indexed link columns are counted: link, link marked coNoIndex, link gives link indexes 1
  // and 2. Counting stops at VDB_MAX_INDEXED_LINKS.
  for (int c = 0; c < FColumnDefs.GetCount() && link < VDB_MAX_INDEXED_LINKS; ++c) {
    const TVdbColumnDef& col = FColumnDefs.GetColumnDef(c);
    if (col.ColumnType() != vctLink || (col.Options() & coNoIndex) != 0) continue;
    ++link;
    FindOrInitSystemIndex(VdbLinkIndexName(FLevel, GetName(), link), ColumnsDef({col.Name()}, false));
  }
  for (int f = 0; f < FForeignKeyDefs.GetCount(); ++f) {
    const TVdbForeignKeyDef& fk = FForeignKeyDefs.GetNamedDef(f);
    FindOrInitSystemIndex(VdbForeignKeyIndexName(fk.Name()), ColumnsDef(fk.ColumnNames, false));
  }
}

// ---- creating

namespace {
// Relation columns a table may have, each with its relation table.
constexpr int kMaxRelationColumns = 10;
}  // namespace

// Creates the table's files from `table` and then always closes them again, so a successful call
// leaves the table closed and Open must follow. `created` gets each file name just before or after
// that file is made. On failure only those files are deleted, so a file that existed before is
// never removed.
std::int16_t TVdbBaseTable::NewTable(const TVdbNewTable& table) {
  std::vector<std::u16string> created;
  const std::int16_t status = Guard([&] {
    if (GetActive()) RaiseEngineError(errTableAlreadyOpen, {FFileName});
    // An out-of-range level, such as 0 or 99, becomes VDB_NEW_TABLE_LEVEL.
    FLevel = table.Level >= 1 && table.Level <= VDB_NEW_TABLE_LEVEL ? table.Level : VDB_NEW_TABLE_LEVEL;
    if (table.Columns.empty()) RaiseEngineError(errFeatureNotAtLevel, {table.Path, u"No columns"});
    if (!VdbExtensionFitsLevel(table.Path, FLevel)) RaiseEngineError(errInvalidTableOrIndexName, {table.Path});
    const std::u16string_view file = VdbExtractFileName(table.Path);
    // The file name without its extension, which must not be empty.
    const std::u16string_view base = file.substr(0, file.size() - VdbExtractExt(file).size());
    if (base.empty()) RaiseEngineError(errInvalidTableOrIndexName, {table.Path});
    // Up to level 3 the base name must be an identifier, unless it starts with '~'.
    if (FLevel <= 3 && !base.starts_with(u'~') && !IsValidIdentifier(base)) {
      RaiseEngineError(errInvalidIdentifier, {std::u16string(base)});
    }
    // Called only so that an unknown collation fails before any file exists.
    TVdbCollation::Resolve(table.CollationName);  // 138 for an unknown collation
    // A capacity of 0 or below becomes 10000000.
    FCapacity = table.Capacity > 0 ? table.Capacity : 10000000;
    FCollationName = table.CollationName;
    FFileName = VdbDataFileNameFor(table.Path, FLevel);
    FStdName = VdbCalcStdTableName(FFileName);
    FColumnDefs.Clear();
    int relationColumns = 0;
    for (const TVdbNewColumn& column : table.Columns) {
      // Each column is checked against the columns added before it, so a duplicate is caught at
      // its second occurrence.
      const TVdbRuleResult rule = VdbCheckNewColumn(FColumnDefs, column, FLevel);
      if (!rule.Ok()) throw EVdbEngine::CreateMsg(rule.Code, rule.Message);
      // The counter rises only for relation columns, so the eleventh relation column fails.
      if (column.ColumnType == vctRelation && ++relationColumns > kMaxRelationColumns) {
        RaiseEngineError(errTooManyLinkFields, {});
      }
      FColumnDefs.Add(VdbMakeColumnDef(column, FLevel, FCollationName));
    }
    // Sets FRecordIdFieldNo and the memo and blob flags used below.
    AnalyzeColumns();
    // The entries of a relation column name their record by its record id.
    if (relationColumns > 0 && FRecordIdFieldNo == 0) RaiseEngineError(errNoRecordIdColumn, {table.Path});
    FKeyDefs = table.KeyDefs;
    RequireUniqueNames(FKeyDefs);
    for (int k = 0; k < FKeyDefs.GetCount(); ++k) {
      TVdbCandidateKeyDef& key = FKeyDefs.GetNamedDef(k);
      if (key.IsPrimary() && FLevel >= 6) {
        for (const auto& name : key.ColumnNames()) {
          // A leading '$' is stripped for the lookup. An unknown column is skipped here and left
          // to ColumnsDef below.
          const int c = FColumnDefs.Find(name.starts_with(u'$') ? std::u16string_view(name).substr(1) : name);
          if (c < 0) continue;
          // Without its null byte the field is shorter: Replace moves the columns after it.
          auto column = FColumnDefs.GetColumnDef(c).Clone();
          column->SetNullable(false, FLevel);
          FColumnDefs.Replace(c, std::move(column));
        }
      }
      // Built after the columns change, so the key's positions match the shortened record.
      key.IndexDef = ColumnsDef(key.ColumnNames(), true);
    }
    FChecks = table.CheckDefs;
    // Naming comes before the uniqueness check, so generated names are checked too.
    NameUnnamed(FChecks, u"Check");
    RequireUniqueNames(FChecks);
    FForeignKeyDefs = table.ForeignKeyDefs;
    NameUnnamed(FForeignKeyDefs, u"FK");
    RequireUniqueNames(FForeignKeyDefs);
    for (int f = 0; f < FForeignKeyDefs.GetCount(); ++f) {
      const TVdbForeignKeyDef& fk = FForeignKeyDefs.GetNamedDef(f);
      // The result is discarded; unknown foreign-key columns raise here.
      ColumnsDef(fk.ColumnNames, false);
      // The parent must be open in the catalog; without one there is none to find.
      if (FIntegrity == nullptr) RaiseEngineError(errTableNotFound, {fk.ParentTableName});
      FIntegrity->CheckNewForeignKey(FColumnDefs, fk);
    }
    FCryptor.SetEncryptionMethod(table.EncryptionMethod);
    FCryptor.SetKey(table.Key);
    FRights = kVdbRightsNewTable;

    TVdbTableDefinition def;
    def.Capacity = FCapacity;
    def.CollationName = FCollationName;
    def.ColumnDefs = FColumnDefs;
    def.CheckDefs = FChecks;
    def.KeyDefs = FKeyDefs;
    def.ForeignKeyDefs = FForeignKeyDefs;
    const TVdbTableFileNames names = FileNames();
    // Checked before anything is created, so an existing data file never enters `created`.
    if (FEnv.FileSystem.FileExists(FFileName)) RaiseEngineError(errFileExists, {FFileName});
    FDataFile = VdbNewDataFile(FEnv.PageManager, FEnv.FileSystem, FFileName, FEnv.ClientHdl, FLevel, FCryptor, def, true);
    created.push_back(FFileName);
    if (FHasMemo) {
      FMemo = std::make_unique<TVdbMemoFile>(FEnv.PageManager, FEnv.FileSystem, names.MemoFile(), FEnv.ClientHdl,
                                             FLevel, GetName());
      FMemo->SetEncryption(FCryptor.Encryption());
      if (table.MemoBlockSize > 0) FMemo->SetBlockSize(table.MemoBlockSize);
      FMemo->NewFile(true);
      created.push_back(names.MemoFile());
    }
    if (FHasBlob) {
      FBlob = std::make_unique<TVdbBlobFile>(FEnv.PageManager, FEnv.FileSystem, names.BlobFile(), FEnv.ClientHdl,
                                             FLevel, GetName());
      FBlob->SetEncryption(FCryptor.Encryption());
      FBlob->SetBlockSize(table.BlobBlockSize > 0 ? table.BlobBlockSize : FEnv.BlobBlockSize);
      FBlob->NewFile(true);
      created.push_back(names.BlobFile());
    }
    // Definitions and headers are written before the indexes are built from the (empty) data file.
    FDataFile->Flush();
    if (FMemo) FMemo->Flush();
    if (FBlob) FBlob->Flush();
    for (const TVdbNewIndex& index : table.Indexes) {
      if (VdbGetIndexKind(index.Name, FLevel) != tikUser || VdbIsReservedIndexName(index.Name)) {
        RaiseEngineError(errInvalidIndexName, {index.Name});
      }
      if (FindSlotByName(index.Name) >= 0) RaiseEngineError(errIndexAlreadyOpen, {index.Name});
      TVdbSortDef indexDef = TVdbSortDef::FromSpecification(index.Specification, FColumnDefs, FLevel);
      indexDef.IsUnique = index.Unique;
      InitIndex(index.Name, &indexDef);
    }
    // Runs after the user indexes, so a user index with a matching definition can serve a system
    // role instead of a second file being made.
    InitSystemIndexes();
    // Builds every slot not yet open. An existing file is refused; otherwise both the index and
    // collator file names are recorded before the build, so a failure halfway deletes partial
    // files.
    for (TVdbIndexNo i = 0; i <= FLastIndexNo; ++i) {
      TIndexSlot& s = Slot(i);
      if (s.File->IsOpen()) continue;
      if (FEnv.FileSystem.FileExists(s.Storage->Name())) RaiseEngineError(errIndexFileExists, {s.Storage->Name()});
      created.push_back(s.Storage->Name());
      created.push_back(s.File->CollatorVersionFileName());
      BuildIndexFile(i, FCapacity, {});
    }
    WriteIndNames();
    FDataFile->Flush();
  });
  // Runs on success as well as failure; the deletion results below are ignored.
  CloseFiles();
  ClearDefinitions();
  if (status < 0) {
    for (const auto& name : created) {
      if (FEnv.FileSystem.FileExists(name)) FEnv.FileSystem.DeleteFile(name);
    }
  }
  return status;
}

// ---- opening and closing

void TVdbBaseTable::AnalyzeColumns() {
  // Resets and recomputes everything derived from the column and check definitions. The last
  // record-id column found wins, and wide memos count as blob data. Calculations that the
  // expression service cannot build are not errors here; their features are listed in
  // FMissingCalculations for RequireRecordWriteSupport.
  FRecordIdFieldNo = 0;
  FHasMemo = FHasBlob = false;
  FMissingCalculations.clear();
  FColumnCalculations.clear();
  // Each feature is listed once: two default-value columns without a calculation give one "default
  // values".
  auto missing = [&](std::u16string what) {
    if (std::find(FMissingCalculations.begin(), FMissingCalculations.end(), what) == FMissingCalculations.end()) {
      FMissingCalculations.push_back(std::move(what));
    }
  };
  for (int c = 0; c < FColumnDefs.GetCount(); ++c) {
    const TVdbColumnDef& col = FColumnDefs.GetColumnDef(c);
    switch (col.ColumnType()) {
      case vctRecordId: FRecordIdFieldNo = static_cast<std::uint16_t>(c + 1); break;
      case vctMemo: FHasMemo = true; break;
      case vctBlob:
      case vctWideMemo: FHasBlob = true; break;
      default: break;
    }
    if (col.CalculationSource().empty()) continue;
    // For a range constraint only whether a condition can be built counts; the condition itself is
    // not kept.
    if ((col.Options() & coRangeConstraint) != 0) {
      if (!(FEnv.Expressions && FEnv.Expressions->CreateCheckCondition(*this, col.CalculationSource()))) {
        missing(u"range constraints");
      }
    } else if (auto calculation = FEnv.Expressions ? FEnv.Expressions->CreateColumnCalculation(*this, col.CalculationSource())
                                                       : nullptr) {
      FColumnCalculations.push_back({c, col.CalculationPurposes(), std::move(calculation)});
    } else {
      missing((col.Options() & coComputed) != 0 ? u"computed columns" : u"default values");
    }
  }
  FCheckConditions.clear();
  for (int k = 0; k < FChecks.GetCount(); ++k) {
    auto check = FEnv.Expressions ? FEnv.Expressions->CreateCheckCondition(*this, FChecks.GetNamedDef(k).ConditionText())
                                  : nullptr;
    if (!check) missing(u"check constraints");
    else FCheckConditions.push_back(std::move(check));
  }
  // Sized for the current record layout and zeroed; FindRecordId and ReadRecordId use this as
  // scratch space.
  FRecBuffer.assign(static_cast<std::size_t>(GetRecordSize()), 0);
}

// Raises errNotSupported listing every missing feature, e.g. "default values, expression indexes
// (table "T")". An index counts when it is Unsupported or calculated.
void TVdbBaseTable::RequireRecordWriteSupport() const {
  const auto unsupported = [](const TIndexSlot& s) {
    return s.InUse() && (s.Unsupported || (s.Def && s.Def->IsCalculated));
  };
  // Slots past the last index number are free (see Slot).
  const auto used = std::clamp<std::ptrdiff_t>(std::ptrdiff_t{FLastIndexNo} + 1, 0,
                                               static_cast<std::ptrdiff_t>(FIndexes.size()));
  const bool expressionIndex = std::any_of(FIndexes.begin(), FIndexes.begin() + used, unsupported);
  // Every write asks: the list of what is missing is only made when something is.
  if (FMissingCalculations.empty() && !expressionIndex) return;
  std::vector<std::u16string> missing = FMissingCalculations;
  if (expressionIndex) missing.push_back(u"expression indexes");
  std::u16string text;
  for (const auto& m : missing) text += (text.empty() ? u"" : u", ") + m;
  RaiseEngineError(errNotSupported, {text + u" (table \"" + GetName() + u"\")"});
}

// Opens the data file and takes the level, capacity, collation and definitions from it. It then
// opens the memo and blob files that the columns need. With `force`, a memo or blob file that
// fails to open is dropped and the table opens without it; otherwise the specific error is raised.
void TVdbBaseTable::OpenFilesLocked(bool force) {
  const bool readOnly = GetReadOnly();
  const bool exclusive = GetExclusive();
  TVdbTableDefinition def;
  FDataFile = VdbOpenDataFile(FEnv.PageManager, FEnv.FileSystem, FFileName, FEnv.ClientHdl, readOnly, exclusive,
                              FCryptor, def);
  const bool deep = (FRights & kVdbRightDeepFlush) != 0;
  FDataFile->SetDeepFlush(deep);
  FLevel = FDataFile->Level();
  FCapacity = def.Capacity;
  FCollationName = def.CollationName;
  FColumnDefs = std::move(def.ColumnDefs);
  FTypes = std::move(def.Types);
  FKeyDefs = std::move(def.KeyDefs);
  FChecks = std::move(def.CheckDefs);
  FForeignKeyDefs = std::move(def.ForeignKeyDefs);
  FIsRelFile = FileNames().IsRelTable();
  AnalyzeColumns();
  const TVdbTableFileNames names = FileNames();
  if (FHasMemo) {
    FMemo = std::make_unique<TVdbMemoFile>(FEnv.PageManager, FEnv.FileSystem, names.MemoFile(), FEnv.ClientHdl,
                                           FLevel, GetName());
    FMemo->SetEncryption(FCryptor.Encryption());
    FMemo->SetDeepFlush(deep);
    try {
      FMemo->Open(readOnly, exclusive);
    } catch (const EVdbEngine&) {
      FMemo.reset();
      if (!force) RaiseEngineError(errMemoFileOpen, {names.MemoFile()});
    }
  }
  if (FHasBlob) {
    FBlob = std::make_unique<TVdbBlobFile>(FEnv.PageManager, FEnv.FileSystem, names.BlobFile(), FEnv.ClientHdl,
                                           FLevel, GetName());
    FBlob->SetEncryption(FCryptor.Encryption());
    FBlob->SetDeepFlush(deep);
    try {
      FBlob->Open(readOnly, exclusive);
    } catch (const EVdbEngine&) {
      FBlob.reset();
      if (!force) RaiseEngineError(errBlobFileOpen, {names.BlobFile()});
    }
  }
}

// Returns 0 at once when the table is already active. Opening reads only the files and
// definitions; the indexes wait for Setup. On failure every file and definition is dropped and the
// lock file is left.
std::int16_t TVdbBaseTable::Open(bool force) {
  if (GetActive()) return 0;
  FStdName = VdbCalcStdTableName(FFileName);
  const std::int16_t status = Guard([&] {
    // A rewrite that died while switching the table's files is finished or undone first.
    const bool checked = std::exchange(FFileJustChecked, false);
    if (!checked) {
      VdbRecoverTableSwitch(FEnv.FileSystem, FFileName);
      if (!FEnv.FileSystem.FileExists(FFileName)) RaiseEngineError(errFileNotFoundOrDenied, {FFileName});
    }
    // Tables opened exclusively or shared read-only join no lock file: the operating
    // system's sharing protects them.
    if (FEnv.LockFiles != nullptr && (FRights & (kVdbRightExclusive | kVdbRightSharedReadOnly)) == 0) {
      const std::u16string_view ext = VdbExtractExt(FFileName);
      // Compared without case: .vdbt gives 6, .dat and .rel give 2, anything else 0.
      const int level = VdbSameTextNoCase(ext, u".vdbt") ? 6 : (VdbSameTextNoCase(ext, u".dat") || VdbSameTextNoCase(ext, u".rel")) ? 2 : 0;
      const bool isRel = VdbSameTextNoCase(ext, u".rel");
      std::u16string base = FFileName.substr(0, FFileName.size() - ext.size());
      // HandleHijack becomes the lock file's callback, run when another session's recovery is
      // needed.
      FLocks.SetLockFile(FEnv.LockFiles->Join(FEnv.FileSystem, base, level, isRel, [this] { HandleHijack(); }));
    }
    FChecks.Clear();
    FForeignKeyDefs.Clear();
    {
      TLockScope read(*this, TLockScope::lsRead);
      OpenFilesLocked(force);
    }
    // Runs only after the read lock above has been released.
    FLocks.StartUnlockClock();
  });
  if (status < 0) {
    CloseFiles();
    ClearDefinitions();
    FStdName.clear();
    LeaveLockFile();
  }
  return status;
}

// Needs an active table. It registers the user and temporary indexes named in the data file
// (skipping full-text files), replays an abandoned redo log, and opens every index. It then adds
// the system indexes and resolves foreign keys, which a forced opening skips.
std::int16_t TVdbBaseTable::Setup(bool force) {
  return Guard([&] {
    if (!GetActive()) RaiseEngineError(errFileNotFoundOrDenied, {FFileName});
    const std::u16string_view fullTextExt = FileNames().FullTextExt();
    for (const std::u16string& name : FDataFile->IndexNames()) {
      if (VdbSameTextNoCase(VdbExtractExt(name), fullTextExt)) continue;
      const TVdbIndexKind kind = VdbGetIndexKind(name, FLevel);
      if ((kind == tikUser || kind == tikTemporary) && FindSlotByName(name) < 0) InitIndex(name, nullptr);
    }
    // A transaction whose session died left its changes undone for the next user. Its records
    // are restored before any index is read: an index written half before the crash is
    // rebuilt from them afterwards.
    TVdbRedoLog abandoned(FEnv.FileSystem, FFileName, FLevel, FIsRelFile, GetRecordSize());
    bool recovering = false;
    // A read-only table never recovers, even when a log exists.
    if (Writable() && abandoned.Exists()) {
      // Only under the write lock: a live writer holds it as long as its log exists, so a log
      // that opens then is truly abandoned (never a log another session is just creating).
      FRollingBack = true;
      const std::int16_t locked = BeginWrite(true);
      FRollingBack = false;
      CheckInternal(locked);
      try {
        // The write lock is released before the records are restored; the log was opened while the
        // lock was held.
        recovering = abandoned.Open();
      } catch (const EVdbEngine&) {
        static_cast<void>(EndWrite());
        throw;
      }
      static_cast<void>(EndWrite());
    }
    if (recovering) RecoverRecords(abandoned);
    // An index that cannot be opened is marked lost with its error recorded; the table stays
    // usable through its other indexes.
    for (TVdbIndexNo i = 0; i <= FLastIndexNo; ++i) CheckIndexOpen(i, true);
    InitSystemIndexes();
    for (TVdbIndexNo i = 0; i <= FLastIndexNo; ++i) {
      const TIndexSlot& s = Slot(i);
      if ((s.Kind != tikAdl && s.Kind != tikConstraint) || s.File->IsOpen()) continue;
      // Its own Guard turns a failure into a status, so the fallback below can decide instead of
      // throwing at once.
      const std::int16_t opened = Guard([&] { CheckIndexOpen(i); });
      if (opened >= 0) continue;
      // Only in a forced opening: if the id index (say 3) fails and the record-id index (say 1) is
      // another index, 1 serves as the id index.
      if (i == FIdIndexNo && force && FInrIndexNo >= 0 && FInrIndexNo != i) {
        FIdIndexNo = FInrIndexNo;
        continue;
      }
      // Any other failed automatic index fails Setup.
      CheckInternal(opened);
    }
    if (recovering) RecoverIndexes(abandoned);
    if (!force && FForeignKeyDefs.GetCount() > 0) {
      // Parent tables are found through the catalog; a table opened outside one cannot.
      if (FIntegrity == nullptr) {
        RaiseEngineError(errParentTableNotFound, {FForeignKeyDefs.GetNamedDef(0).ParentTableName});
      }
      FIntegrity->ResolveForeignKeys(*this);
    }
  });
}

// Never throws: each error is stored in FLastError, and later steps still run. The flush and the
// dropping of indexes happen only when the table is read-only or this session gets the exclusive
// lock; otherwise other sessions keep the files and nothing is written. Locks are released before
// the indexes and files close, and the lock file is left last.
void TVdbBaseTable::CloseFiles() noexcept {
  try {
    if (GetActive()) {
      if (GetReadOnly() || FLocks.TryBeginExclusive()) {
        const bool exclusiveTaken = !GetReadOnly();
        // The only session closes: the header lock of its exclusive use is kept until it has
        // left, instead of being given back and taken again for leaving.
        if (exclusiveTaken && FLocks.CountExclusiveLocks() == 1 && FLocks.LockFile()) FLocks.LockFile()->KeepHeaderLock();
        try {
          DropDroppableIndexes();
          if (Writable()) {
            Flush(true);
            // The end of the exclusive use flushes too, with nothing changed since this flush.
            FClosingFlushed = exclusiveTaken && FLocks.CountExclusiveLocks() == 1;
          }
        } catch (const EVdbEngine& e) {
          FLastError.SetLastError(e);
        }
        if (exclusiveTaken) EndExclusive();
        FClosingFlushed = false;
      }
    }
    FLocks.ReleaseAll();
    // A flush failure found while the locks were given back belongs to this close.
    if (const std::int16_t code = FLocks.TakeWriteError(); code != 0) FLastError.SetLastError(code, {GetName()});
    // Reported once and then cleared, so the next opening starts unbroken.
    if (const std::int16_t code = FLocks.Broken(); code != 0) {
      FLastError.SetLastError(code, {GetName()});
      FLocks.SetBroken(0);
    }
  } catch (const EVdbEngine& e) {
    FLastError.SetLastError(e);
  }
  FClosingFlushed = false;
  for (TIndexSlot& s : FIndexes) CloseSlotQuietly(s);
  FIndexes.clear();
  FLastIndexNo = -1;
  FInrIndexNo = FIdIndexNo = FPrimIndexNo = kVdbNoIndex;
  try {
    if (FMemo) FMemo->Close();
    if (FBlob) FBlob->Close();
    if (FDataFile) FDataFile->Close();
  } catch (const EVdbEngine& e) {
    FLastError.SetLastError(e);
  }
  FMemo.reset();
  FBlob.reset();
  FDataFile.reset();
  FCryptor.Reset();
  LeaveLockFile();
}

// The lock file is taken out of FLocks before LogOut, so a second call finds none and does
// nothing.
void TVdbBaseTable::LeaveLockFile() noexcept {
  try {
    std::unique_ptr<IVdbTableLockFile> lockFile = FLocks.TakeLockFile();
    if (lockFile) lockFile->LogOut();
  } catch (const EVdbEngine& e) {
    FLastError.SetLastError(e);
  }
}

void TVdbBaseTable::ClearDefinitions() {
  FColumnDefs.Clear();
  FKeyDefs.Clear();
  FChecks.Clear();
  FForeignKeyDefs.Clear();
  FTypes.Clear();
  FHasMemo = FHasBlob = false;
  FRecordIdFieldNo = 0;
  FMissingCalculations.clear();
  FCheckConditions.clear();
  FColumnCalculations.clear();
}

// CloseFiles never throws, so a failure shows as a change in the error generation. An error stored
// before Close still returns 0; one recorded during it returns its negative code.
std::int16_t TVdbBaseTable::Close() {
  const TVdbLastError::TGeneration start = FLastError.Generation();
  CloseFiles();
  ClearDefinitions();
  FRecBuffer.clear();
  return FLastError.Generation() == start ? std::int16_t{0} : static_cast<std::int16_t>(-FLastError.Code());
}

// Skipped on an inactive, read-only or broken table. The order is redo log, then data, memo and
// blob, then every open index.
void TVdbBaseTable::Flush(bool) {
  // Every flush writes the files whole and at their final sizes, so a deep flush and a plain
  // one differ only in the storage's own deep-flush right.
  if (!GetActive() || !Writable()) return;
  // Broken by a failed write: the files are left to the redo log on disk.
  if (FLocks.Broken() != 0) return;
  ++FFlushCounter;
  // Write-ahead: the log's entries are on the device before the first page they undo.
  if (FRedoLog) FRedoLog->Sync();
  FDataFile->Flush();
  if (FMemo) FMemo->Flush();
  if (FBlob) FBlob->Flush();
  for (TIndexSlot& s : FIndexes) {
    if (s.InUse() && s.File->IsOpen()) s.File->Flush();
  }
}

// An error is held for the next BeginWrite instead of being thrown, and nothing is written while
// FClosingFlushed is set.
void TVdbBaseTable::FlushTable(bool resize) {
  if (FClosingFlushed) return;
  try {
    Flush(resize);
  } catch (const EVdbEngine& e) {
    // Remembered and reported by the next BeginWrite, which is where a writer can react.
    FLocks.SetWriteError(e.Code());
  }
}

// Does nothing when inactive or when already running; TDone clears FUpdating on every way out,
// including a throw. Caches are dropped before the indexes update, and indexes that other sessions
// created are opened. Each record move is kept in FMovesSeen and reported as a deletion with its
// new and old numbers.
void TVdbBaseTable::CatchUp(const std::vector<TVdbRecordMove>& moves) {
  if (!GetActive() || FUpdating) return;
  FUpdating = true;
  struct TDone {
    bool& F;
    ~TDone() { F = false; }
  } done{FUpdating};
  // Another session wrote the files: every cached page and header is reread.
  FDataFile->Invalidate();
  for (TIndexSlot& s : FIndexes) {
    if (s.InUse() && s.File && s.File->IsOpen()) s.File->Update();
  }
  // An index another session created is opened here, without reopening the table.
  if (FDataFile->IsOpen()) {
    FDataFile->ReadIndexNames();
    const std::u16string_view fullTextExt = FileNames().FullTextExt();
    for (const std::u16string& name : FDataFile->IndexNames()) {
      if (VdbSameTextNoCase(VdbExtractExt(name), fullTextExt)) continue;
      const TVdbIndexKind kind = VdbGetIndexKind(name, FLevel);
      if ((kind != tikUser && kind != tikTemporary) || FindSlotByName(name) >= 0) continue;
      // Every slot taken: the index stays unknown here, as it was before it was created.
      if (FIndexes.size() == static_cast<std::size_t>(VdbIndexSlotCount(FLevel)) &&
          std::all_of(FIndexes.begin(), FIndexes.end(), [](const TIndexSlot& s) { return s.InUse(); }))
        break;
      const TVdbIndexNo indexNo = InitIndex(name, nullptr);
      // One that cannot be opened is marked lost with its error recorded, as at opening.
      CheckIndexOpen(indexNo, true);
    }
  }
  if (FMemo) FMemo->Update();
  if (FBlob) FBlob->Update();
  for (const TVdbRecordMove& m : moves) {
    FMovesSeen.push_back(m);
    NotifyRecordDeleted(m.To, m.From);
  }
  NotifyRelationChanged();
}

std::int16_t TVdbBaseTable::CheckUpdate() {
  return Guard([&]() -> std::int16_t { return FLocks.CheckUpdate(); });
}

// Only an active, writable session recovers. It catches up with the dead session's writes first.
// During the recovery the isolation level is none; TRestore puts it back even when the recovery
// throws.
void TVdbBaseTable::HandleHijack() {
  if (!GetActive() || GetReadOnly()) return;
  FLocks.RunRecovery([&] {
    // The dead session may have written the files: our caches go before its log is read.
    CatchUp({});
    const TVdbIsolationLevel level = FEnv.IsolationLevel;
    FEnv.IsolationLevel = tilNone;
    struct TRestore {
      TVdbTableEnvironment& E;
      TVdbIsolationLevel L;
      ~TRestore() { E.IsolationLevel = L; }
    } restore{FEnv, level};
    CheckInternal(RecoverAbandonedLog());
  });
}

// ---- records

std::int32_t TVdbBaseTable::GetFirstRecordNo() { return FDataFile ? RecNoOrZero(FDataFile->GetFirstRecordNo()) : 0; }
// This and its neighbours give 0 without a data file and for any non-positive result.
std::int32_t TVdbBaseTable::GetNextRecordNo(std::int32_t recNo) {
  return FDataFile ? RecNoOrZero(FDataFile->GetNextRecordNo(recNo)) : 0;
}
std::int32_t TVdbBaseTable::GetPrevRecordNo(std::int32_t recNo) {
  return FDataFile ? RecNoOrZero(FDataFile->GetPrevRecordNo(recNo)) : 0;
}
std::int32_t TVdbBaseTable::GetLastRecordNo() { return FDataFile ? RecNoOrZero(FDataFile->GetLastRecordNo()) : 0; }

// The buffer must hold GetRecordSize bytes; only the data file's record size is read into its
// start.
std::int16_t TVdbBaseTable::ReadRecord(std::int32_t recNo, std::span<std::uint8_t> buffer) {
  return Guard([&] {
    if (!FDataFile) RaiseEngineError(errFileNotFoundOrDenied, {FFileName});
    if (buffer.size() < static_cast<std::size_t>(GetRecordSize())) RaiseEngineError(errInvalidParameterValue);
    TLockScope read(*this, TLockScope::lsRead);
    FDataFile->ReadRecord(recNo, buffer.first(static_cast<std::size_t>(FDataFile->RecordSize())));
  });
}

// ---- record ids

std::int16_t TVdbBaseTable::GetRecordId(std::span<const std::uint8_t> buffer, std::int32_t& recordId) const {
  if (FRecordIdFieldNo == 0) {
    recordId = static_cast<std::int32_t>(0x80000000u);
    return -1;
  }
  const TVdbColumnDef& col = FColumnDefs.GetColumnDef(FRecordIdFieldNo - 1);
  TVdbDataValue value;
  // SetReference takes a mutable span; the buffer is only read here.
  col.DataType()->SetReference(value, std::span<std::uint8_t>(const_cast<std::uint8_t*>(buffer.data()), buffer.size()),
                               static_cast<std::size_t>(col.Position()));
  recordId = static_cast<std::int32_t>(col.DataType()->GetInteger(value));
  return 4;
}

// An id below 1 is stored as null when the column allows it, otherwise as 0: -3 on a non-nullable
// column is stored as 0.
void TVdbBaseTable::SetRecordId(std::span<std::uint8_t> buffer, std::int32_t recordId) const {
  if (FRecordIdFieldNo == 0) RaiseEngineError(errNoRecordIdColumn, {GetName()});
  const TVdbColumnDef& col = FColumnDefs.GetColumnDef(FRecordIdFieldNo - 1);
  TVdbDataValue value;
  col.DataType()->SetReference(value, buffer, static_cast<std::size_t>(col.Position()));
  if (recordId < 1 && col.DataType()->Nullable()) {
    col.DataType()->SetNull(value);
  } else {
    col.DataType()->SetInteger(value, std::max(recordId, 0));
  }
}

// Ids below 1, or a table without a record-id index, give 0 at once. The lookup builds a zeroed
// record holding only the id and searches the record-id index; a failed search also gives 0.
std::int32_t TVdbBaseTable::FindRecordId(std::int32_t recordId) {
  if (recordId < 1 || FInrIndexNo < 0) return 0;
  const std::int32_t result = Guard([&]() -> std::int32_t {
    std::fill(FRecBuffer.begin(), FRecBuffer.end(), std::uint8_t{0});
    SetRecordId(FRecBuffer, recordId);
    return LocateRecord(FRecBuffer, FInrIndexNo);
  });
  return std::max(result, 0);
}

// Overwrites the shared FRecBuffer.
std::int32_t TVdbBaseTable::ReadRecordId(std::int32_t recNo) {
  return Guard([&]() -> std::int32_t {
    if (FRecordIdFieldNo == 0) RaiseEngineError(errNoRecordIdColumn, {GetName()});
    CheckInternal(ReadRecord(recNo, FRecBuffer));
    std::int32_t id = 0;
    GetRecordId(FRecBuffer, id);
    return id;
  });
}

// Needs a record-id column and the modify right. The data file hands out the new id under the
// write lock.
std::int16_t TVdbBaseTable::SetAutoNum(std::span<std::uint8_t> buffer) {
  return Guard([&] {
    if (FRecordIdFieldNo == 0) RaiseEngineError(errNoRecordIdColumn, {GetName()});
    if ((FRights & kVdbRightModify) == 0) RaiseEngineError(errNoWritePermission, {GetName()});
    TLockScope write(*this, TLockScope::lsWrite);
    SetRecordId(buffer, FDataFile->ObtainNewRecordId());
  });
}

// Only raises the counter: with next id 40, id 50 sets it to 51, while id 30 leaves it at 40.
std::int16_t TVdbBaseTable::AdjustRecordId(std::span<const std::uint8_t> buffer) {
  return Guard([&] {
    std::int32_t id = 0;
    if (GetRecordId(buffer, id) < 0) RaiseEngineError(errNoRecordIdColumn, {GetName()});
    TLockScope write(*this, TLockScope::lsWrite);
    if (id >= FDataFile->ReadNextRecordId()) FDataFile->SetNextRecordId(id + 1);
  });
}

std::int16_t TVdbBaseTable::CancelAutoNum(std::int32_t recordId) {
  return Guard([&] {
    TLockScope write(*this, TLockScope::lsWrite);
    FDataFile->RevokeRecordId(recordId);
  });
}

std::int32_t TVdbBaseTable::ReadNextRecordId() {
  return Guard([&]() -> std::int32_t {
    TLockScope read(*this, TLockScope::lsRead);
    return FDataFile->ReadNextRecordId();
  });
}

std::int16_t TVdbBaseTable::SetNextRecordId(std::int32_t value) {
  return Guard([&] {
    TLockScope write(*this, TLockScope::lsWrite);
    FDataFile->SetNextRecordId(value);
  });
}

// The highest id is taken from the last key of the record-id index. If Letzter_Index returns
// nonzero, highest stays 0 and the next id becomes 1.
std::int16_t TVdbBaseTable::RecalcAutoInc() {
  return Guard([&] {
    if (FInrIndexNo < 0) RaiseEngineError(errNoRecordIdColumn, {GetName()});
    TLockScope write(*this, TLockScope::lsWrite);
    std::vector<std::uint8_t> last;
    std::int32_t highest = 0;
    if (GetIndexFile(FInrIndexNo).Letzter_Index(last) == 0) {
      std::fill(FRecBuffer.begin(), FRecBuffer.end(), std::uint8_t{0});
      GetIndexKeys(FInrIndexNo).KeyToRecord(last, FRecBuffer);
      GetRecordId(FRecBuffer, highest);
    }
    FDataFile->SetNextRecordId(highest + 1);
  });
}

// Appends to `list` without clearing it: the data file, every used index file, then the memo and
// blob files when the columns need them.
void TVdbBaseTable::GetFileNames(std::vector<std::u16string>& list) const {
  const TVdbTableFileNames names = FileNames();
  list.push_back(FFileName);
  for (const TIndexSlot& s : FIndexes) {
    if (s.InUse()) list.push_back(names.IndexFile(s.Name));
  }
  if (FHasMemo) list.push_back(names.MemoFile());
  if (FHasBlob) list.push_back(names.BlobFile());
}

}  // namespace vdb
