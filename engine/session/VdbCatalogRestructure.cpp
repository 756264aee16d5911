// Restructuring and compressing: both rewrite a table into new files built beside it and
// switch them in at the end (see tables/VdbTableSwitch.h), so that the table is never seen
// half old and half new.
#include <algorithm>

#include "base/VdbErrorCodes.h"
#include "session/VdbCatalog.h"
#include "tables/VdbTableSwitch.h"
#include "tables/VdbTableTransfer.h"

namespace vdb {

namespace {

void Check(std::int32_t status) {
  if (status < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
}

// Progress is reported every this many records.
constexpr std::int32_t kProgressStep = 64;

}  // namespace

void TVdbCatalog::RecoverSwitches(std::u16string_view tableName) {
  const std::u16string full = FullPath(tableName);
  if (!VdbExtractExt(full).empty()) {
    VdbRecoverTableSwitch(*FDataFs, full);
    return;
  }
  for (const char16_t* ext : {u".dat", u".vdbt"}) VdbRecoverTableSwitch(*FDataFs, full + ext);
}

void TVdbCatalog::RewriteTable(const std::u16string& dataFile, const std::u16string& key,
                               const TVdbTableAlteration* alteration, const TVdbProgressFunc& progress) {
  TVdbBaseTable old(*FEnv);
  old.SetIntegrityRules(&FIntegrityRules);
  // Exclusive: nobody else may read or write the table while it is rewritten.
  old.SetRights(kVdbRightsNewTable);
  old.SetFileName(dataFile);
  old.SetKey(key);
  Check(old.Open(false));
  Check(old.Setup(true));
  const TVdbTableAlteration same = alteration == nullptr ? old.Describe() : TVdbTableAlteration{};
  const TVdbTableAlteration& a = alteration == nullptr ? same : *alteration;
  // Refused here, naming the table, before the new table's files are begun.
  if (a.Columns.empty()) RaiseEngineError(errFeatureNotAtLevel, {dataFile, u"No columns"});
  // The level decides the data file's name; a switch replaces files of the same names.
  if (!VdbSameTextNoCase(VdbExtractExt(VdbDataFileNameFor(VdbChangeExt(dataFile, u""), a.Level)),
                         VdbExtractExt(dataFile))) {
    RaiseEngineError(errNotSupported, {u"changing the level of \"" + old.GetName() + u"\" between 1..5 and 6"});
  }

  TVdbTableSwitch tableSwitch(*FDataFs, dataFile);
  tableSwitch.Begin();
  const std::u16string newFile = tableSwitch.StagingDir() + std::u16string(VdbExtractFileName(dataFile));
  {
    TVdbBaseTable creator(*FEnv);
    creator.SetIntegrityRules(&FIntegrityRules);
    Check(creator.NewTable(VdbNewTableOf(a, newFile)));
  }
  TVdbBaseTable fresh(*FEnv);
  fresh.SetIntegrityRules(&FIntegrityRules);
  // Deep flush: the final flush puts every file of the new table on the device before the
  // switch is decided.
  fresh.SetRights(kVdbRightsNewTable | kVdbRightDeepFlush);
  fresh.SetFileName(newFile);
  fresh.SetKey(a.Key);
  // Nobody sees the new table before the switch: a failure discards it whole, so it keeps no
  // redo log.
  fresh.SetTemporary(true);
  Check(fresh.Open(false));
  Check(fresh.Setup(false));

  TVdbRecordTranslator translator(old, fresh, a);
  std::vector<std::uint8_t> oldRecord(static_cast<std::size_t>(old.GetRecordSize()));
  std::vector<std::uint8_t> record(static_cast<std::size_t>(fresh.GetRecordSize()));
  const std::int32_t total = old.GetRecordCount();
  std::int32_t done = 0;
  std::int32_t highestId = 0;
  for (std::int32_t recNo = old.GetFirstRecordNo(); recNo > 0; recNo = old.GetNextRecordNo(recNo)) {
    Check(old.ReadRecord(recNo, oldRecord));
    TVdbBlobDataList blobs;
    translator.Translate(oldRecord, record, blobs);
    Check(fresh.TransferRecord(record, blobs));
    std::int32_t id = 0;
    if (fresh.HasRecordId() && fresh.GetRecordId(record, id) >= 0) highestId = std::max(highestId, id);
    if (progress && (++done % kProgressStep == 0 || done == total)) progress(done, total);
  }
  if (fresh.HasRecordId() && translator.KeepsRecordIds()) {
    // Ids are never handed out twice: the next one stays where the old table had it.
    const std::int32_t oldNext = old.ReadNextRecordId();
    Check(oldNext);
    Check(fresh.SetNextRecordId(std::max(oldNext, highestId + 1)));
  }
  // Entries inserted one by one leave pages half full: the indexes are built anew in one go.
  Check(fresh.RegenIndex());
  fresh.Flush(true);
  Check(fresh.Close());

  std::vector<std::u16string> oldFiles;
  old.GetFileNames(oldFiles);
  for (std::size_t i = 1, n = oldFiles.size(); i < n; ++i) {
    const std::u16string side = oldFiles[i] + u".collver";
    if (FDataFs->FileExists(side)) oldFiles.push_back(side);
  }
  oldFiles.erase(std::remove_if(oldFiles.begin(), oldFiles.end(),
                                [&](const std::u16string& f) { return !FDataFs->FileExists(f); }),
                 oldFiles.end());
  tableSwitch.Commit(oldFiles);
  // Decided: from here on the new table wins, also when closing the old one fails.
  const std::int16_t closed = old.Close();
  tableSwitch.Switch();
  tableSwitch.Finish();
  Check(closed);
}

template <class F>
void TVdbCatalog::RewriteOpenTable(TVdbRltnIdx rltnIdx, F&& rewrite) {
  TVdbBaseTable* table = FSlots[static_cast<std::size_t>(rltnIdx)].Table.get();
  const std::u16string name = table->GetName();
  const bool temporary = FSlots[static_cast<std::size_t>(rltnIdx)].Temporary;
  if ((table->GetRights() & kVdbRightsWriteMask) != kVdbRightsWriteMask || temporary) {
    RaiseEngineError(errNoRestructureRight, {name});
  }
  if (IsInUse(rltnIdx)) RaiseEngineError(errTableStillAccessed, {name});
  const std::u16string dataFile = table->FileName();
  const std::uint16_t rights = table->GetRights();
  const std::u16string key = table->Describe().Key;
  Check(CloseRelation(rltnIdx, true));
  // The name the slot is opened by again: relative to the database directory where it lies
  // there (FullPath adds the directory once more).
  std::u16string reopen = dataFile;
  const std::u16string base = FullPath(u"");
  if (!reopen.empty() && reopen.front() != u'/' && reopen.starts_with(base)) reopen = reopen.substr(base.size());
  std::u16string newKey = key;
  try {
    rewrite(dataFile, key, newKey);
  } catch (...) {
    // The old table (or, when the switch was decided, the new one) returns to its slot.
    FPreferredSlot = rltnIdx;
    static_cast<void>(Guard([&] { return DoOpenTable(reopen, key, rights, false, true); }));
    FPreferredSlot = 0;
    throw;
  }
  FPreferredSlot = rltnIdx;
  std::int16_t r = 0;
  try {
    r = DoOpenTable(reopen, newKey, rights, false, true);
  } catch (...) {
    FPreferredSlot = 0;
    throw;
  }
  FPreferredSlot = 0;
  Check(r);
}

std::int16_t TVdbCatalog::AlterTable(TVdbRltnIdx rltnIdx, const TVdbTableAlteration& alteration,
                                     const TVdbProgressFunc& progress) {
  return Guard([&] {
    if (!IsOpen()) RaiseEngineError(errFileNotFoundOrDenied, {FLocation});
    if (GetRelation(rltnIdx) == nullptr) {
      RaiseEngineError(errIndexNotFound, {VdbUtf8ToUtf16(std::to_string(rltnIdx))});
    }
    if (InTransaction()) RaiseEngineError(errTransactionRunning);
    RewriteOpenTable(rltnIdx, [&](const std::u16string& dataFile, const std::u16string& key, std::u16string& newKey) {
      RewriteTable(dataFile, key, &alteration, progress);
      newKey = alteration.Key;
    });
  });
}

std::int16_t TVdbCatalog::CompressDatabase(const TVdbProgressFunc& progress) {
  return Guard([&] {
    if (!IsOpen()) RaiseEngineError(errFileNotFoundOrDenied, {FLocation});
    if (InTransaction()) RaiseEngineError(errTransactionRunning);
    if (ReadOnly) RaiseEngineError(errNoRestructureRight, {FLocation});
    for (const std::u16string& name : GetTableNames()) {
      if (const TVdbRltnIdx open = FindRltnIdx(name); open > 0) {
        RewriteOpenTable(open, [&](const std::u16string& dataFile, const std::u16string& key, std::u16string&) {
          RewriteTable(dataFile, key, nullptr, progress);
        });
        continue;
      }
      RecoverSwitches(name);
      const std::u16string dataFile = ResolveTableFile(name);
      if (dataFile.empty()) continue;
      RewriteTable(dataFile, FKey, nullptr, progress);
    }
  });
}

}  // namespace vdb
