// Maintenance of the tables of an open database: the table check with its findings in a
// temporary relation, renaming a table with all its files, a consistent copy of the database,
// copying the records a condition accepts into a new table, and deleting a whole directory
// database.
//
// Operations that move files work on lists made before the first file is touched: every
// table involved is opened first (which checks its key and that nobody else uses it), so a
// refusal leaves everything as it was, and a failure in the middle undoes what was done.
#include <algorithm>
#include <functional>

#include "base/VdbErrorCodes.h"
#include "session/VdbCatalog.h"
#include "session/VdbLocSess.h"
#include "tables/VdbTableNames.h"

namespace vdb {

namespace {

void Check(std::int32_t status) {
  if (status < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
}

bool IsDataFileExt(std::u16string_view ext) {
  return VdbSameTextNoCase(ext, u".vdbt") || VdbSameTextNoCase(ext, u".dat") || VdbSameTextNoCase(ext, u".rel");
}

// The name of `path` inside its directory begins with `base` followed by "." or "!": a file
// of the table `base` or of one of its relation tables (levels 4..6 name them so).
bool BelongsToBase(std::u16string_view fileName, std::u16string_view base) {
  return fileName.size() > base.size() && fileName.substr(0, base.size()) == base &&
         (fileName[base.size()] == u'.' || fileName[base.size()] == u'!');
}

// Every file of an open table that exists: the files it names itself (data, index, memo,
// blob), the collation notes beside its index files and, with `sessionFiles`, its lock,
// record-move and redo files.
std::vector<std::u16string> ExistingTableFiles(const TVdbBaseTable& table, TvuFileSystem& fs, bool sessionFiles) {
  std::vector<std::u16string> named;
  table.GetFileNames(named);
  std::vector<std::u16string> files;
  auto add = [&](const std::u16string& f) {
    if (std::find(files.begin(), files.end(), f) == files.end() && fs.FileExists(f)) files.push_back(f);
  };
  for (std::size_t i = 0; i < named.size(); ++i) {
    add(named[i]);
    if (i > 0) add(named[i] + u".collver");
  }
  if (sessionFiles) {
    const TVdbTableFileNames names = table.FileNames();
    for (const std::u16string& f : {names.LockFile(), names.MoveFile(), names.RedoLogFile()}) add(f);
  }
  return files;
}

// Files of `dir` (with its trailing '/') whose names `keep` accepts.
std::vector<std::u16string> FilesOfDir(TvuFileSystem& fs, const std::u16string& dir,
                                       const std::function<bool(std::u16string_view)>& keep) {
  std::vector<std::u16string> files;
  TvuFindFileRec rec;
  if (fs.FindFirstFile(dir + u"*", 0, rec)) {
    do {
      if (keep(rec.Name)) files.push_back(dir + rec.Name);
    } while (fs.FindNextFile(rec));
    fs.FindFileClose(rec);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Copies the bytes of `source` into the new file `target`. The source may be open for
// writing elsewhere (the table's own storages): it is read without asking others to keep
// off, which the caller's read lock makes safe. False on failure.
bool CopyWholeFile(TvuFileSystem& fs, const std::u16string& source, const std::u16string& target) {
  const TvuFileHandle in = fs.OpenFile(source, fmOpenRead | fmShareDenyNone);
  if (!TvuFileSystem::IsValidHandle(in)) return false;
  const TvuFileHandle out = fs.CreateFile(target);
  bool ok = TvuFileSystem::IsValidHandle(out);
  if (ok) {
    std::vector<std::uint8_t> buffer(64 * 1024);
    const std::int64_t size = fs.GetFileSize(in);
    for (std::int64_t pos = 0; ok && pos < size;) {
      const std::int64_t want = std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), size - pos);
      const std::int64_t got = fs.FileRead(in, pos, buffer.data(), want);
      ok = got == want && fs.FileWrite(out, pos, buffer.data(), got) == got;
      pos += want;
    }
    ok = ok && fs.FlushFile(out);
    ok = fs.CloseFile(out) && ok;
  }
  fs.CloseFile(in);
  return ok;
}

// A path with "." and ".." steps and repeated slashes taken out.
std::u16string NormalPath(std::u16string_view path) {
  std::vector<std::u16string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find(u'/', start), path.size());
    const std::u16string_view part = path.substr(start, slash - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::u16string out;
  for (const auto& p : parts) {
    out += u'/';
    out += p;
  }
  return out.empty() ? u"/" : out;
}

// Reserved characters of file names, and the one that separates a table's name from the
// names of its index and relation-table files.
bool IsValidTableBaseName(std::u16string_view base) {
  if (base.empty() || base == u"." || base == u"..") return false;
  return base.find_first_of(u"/\\:*?\"<>|!") == std::u16string_view::npos;
}

// The definition of a new column that holds the values of `col` as they are stored:
// computations and range constraints stay behind, the values come along.
TVdbNewColumn StoredColumnOf(const TVdbColumnDef& col) {
  TVdbNewColumn c;
  c.Name = col.Name();
  c.ColumnType = col.ColumnType();
  c.Nullable = col.Nullable();
  c.Options = col.Options() & (coNullable | coNoIndex);
  if (auto* text = dynamic_cast<const TVdbStringType*>(col.DataType())) {
    if (!text->IsMemo()) c.Length = text->MaxLength();
    c.CollationName = text->CollationName();
  } else if (auto* binary = dynamic_cast<const TVdbBinaryType*>(col.DataType()); binary && !binary->IsBlob()) {
    c.Length = binary->MaxLength();
  }
  if (auto* number = dynamic_cast<const TVdbNumberColumnDef*>(&col)) c.Scale = number->Scale();
  if (auto* time = dynamic_cast<const TVdbTimeColumnDef*>(&col)) c.Precision = time->Precision();
  if (auto* e = dynamic_cast<const TVdbEnumColumnDef*>(&col)) {
    std::vector<std::u16string> names;
    for (const TVdbEnumItem& item : e->Items()) names.push_back(item.Name);
    c.EnumNames = VdbJoinColumnList(names);
    c.EnumNames.erase(std::remove(c.EnumNames.begin(), c.EnumNames.end(), u' '), c.EnumNames.end());
  }
  if (auto* id = dynamic_cast<const TVdbRecordIdColumnDef*>(&col)) {
    c.IndexSpec = id->IndexSpec();
    c.StartValue = id->StartValue();
    c.UniqueIdInfo = id->UniqueIdInfo();
  }
  if (auto* link = dynamic_cast<const TVdbAdlColumnDef*>(&col)) c.LinkedTable = link->LinkedTable();
  return c;
}

std::int32_t BlockOf(const TVdbColumnDef& col, std::span<const std::uint8_t> record) {
  TVdbDataValue v;
  col.DataType()->SetReference(v, std::span<std::uint8_t>(const_cast<std::uint8_t*>(record.data()), record.size()),
                               static_cast<std::size_t>(col.Position()));
  return col.DataType()->IsNull(v) ? 0 : static_cast<std::int32_t>(col.DataType()->GetInteger(v));
}

}  // namespace

// ---- the table check

std::int16_t TVdbCatalog::CheckTable(TVdbRltnIdx rltnIdx) {
  // A finding longer than this is cut; the column is wide, so no text is lost to a code page.
  constexpr std::int32_t kFindingChars = 250;
  return Guard([&]() -> std::int16_t {
    TVdbBaseTable* table = IsValidRltnIdx(rltnIdx) ? FSlots[static_cast<std::size_t>(rltnIdx)].Table.get() : nullptr;
    if (table == nullptr) RaiseEngineError(errTableNotFound, {VdbUtf8ToUtf16(std::to_string(rltnIdx))});
    const std::vector<std::u16string> findings = table->VerifyTable();
    TVdbNewColumn finding;
    finding.Name = u"Finding";
    finding.ColumnType = vctWideString;
    finding.Length = kFindingChars;
    const std::int16_t slot = CreateAndOpenTempTable(u"CheckResult", {finding});
    Check(slot);
    try {
      TVdbRelation& result = *GetRelation(slot);
      const TVdbColumnDef& column = result.ColumnDefs().GetColumnDef(0);
      std::vector<std::uint8_t> record(static_cast<std::size_t>(result.GetRecordSize()));
      for (const std::u16string& text : findings) {
        std::fill(record.begin(), record.end(), std::uint8_t{0});
        TVdbDataValue field;
        column.DataType()->SetReference(field, record, static_cast<std::size_t>(column.Position()));
        std::u16string_view cut(text);
        if (cut.size() > static_cast<std::size_t>(kFindingChars)) cut = cut.substr(0, kFindingChars);
        column.DataType()->SetWideString(field, cut);
        Check(result.AppendRecord(record, TVdbBlobDataList()));
      }
      // The default accessor was placed before the rows existed.
      if (TVdbAccessor* a = GetAccessor(slot)) static_cast<void>(a->First());
    } catch (...) {
      static_cast<void>(CloseRelation(slot));
      throw;
    }
    return slot;
  });
}

// ---- renaming a table

std::int16_t TVdbCatalog::RenameTable(std::u16string_view oldName, std::u16string_view newName,
                                      std::u16string_view key) {
  if (!IsOpen()) return FLastError.SetLastError(errFileNotFoundOrDenied, {FLocation});
  return Guard([&] {
    const std::u16string oldData = ResolveTableFile(oldName);
    if (oldData.empty()) RaiseEngineError(errFileNotFoundOrDenied, {std::u16string(oldName)});
    const std::u16string dir(VdbExtractDir(oldData));
    const std::u16string_view oldExt = VdbExtractExt(oldData);
    const std::u16string oldBase = TVdbTableFileNames(oldData, VDB_NEW_TABLE_LEVEL).BaseName();

    // The new name: a bare name or one with the data file's own extension, in the same
    // directory.
    std::u16string_view given = newName;
    if (const std::u16string_view givenDir = VdbExtractDir(given); !givenDir.empty()) {
      if (NormalPath(FullPath(givenDir)) != NormalPath(dir)) {
        RaiseEngineError(errInvalidTableOrIndexName, {std::u16string(newName)});
      }
      given = VdbExtractFileName(given);
    }
    const std::u16string_view newExt = VdbExtractExt(given);
    if (!newExt.empty() && !VdbSameTextNoCase(newExt, oldExt)) {
      RaiseEngineError(errInvalidTableOrIndexName, {std::u16string(newName)});
    }
    const std::u16string newBase(given.substr(0, given.size() - newExt.size()));
    if (!IsValidTableBaseName(newBase)) RaiseEngineError(errInvalidTableOrIndexName, {std::u16string(newName)});
    if (newBase == oldBase) return;
    // Another table of the new name, whatever its extension; a change of letter case only
    // names the table itself.
    if (!VdbSameTextNoCase(newBase, oldBase) && ExistsTable(dir + newBase)) {
      RaiseEngineError(errFileExists, {dir + newBase});
    }
    if (const TVdbRltnIdx open = FindRltnIdx(oldData); open > 0) {
      RaiseEngineError(errTableStillAccessed, {GetRelation(open)->GetName()});
    }

    // Opened exclusively with the key: a wrong key or another user stops the rename here.
    const std::int16_t slot = OpenTable(oldData, key, kVdbRightsWriteMask | kVdbRightExclusive, true, true);
    // The file is there: refused access means someone else has it open.
    if (slot == -errFileNotFoundOrDenied) RaiseEngineError(errTableInUse, {oldBase});
    Check(slot);
    std::vector<std::u16string> files;
    int level = VDB_NEW_TABLE_LEVEL;
    bool oldStyleSystemIndexes = false;
    {
      TVdbBaseTable& table = *FSlots[static_cast<std::size_t>(slot)].Table;
      level = table.GetLevel();
      files = ExistingTableFiles(table, *FDataFs, true);
      // Below level 4 the engine names its own indexes after the table and keeps those names
      // in the data file; such a table cannot change its name by renaming files.
      if (level <= 3) {
        for (TVdbIndexNo i = 0; i <= table.GetLastIndexNo(); ++i) {
          const std::u16string ix = table.GetIndexName(i);
          if (!ix.empty() && BelongsToBase(VdbExtractFileName(table.FileNames().IndexFile(ix)), oldBase)) {
            oldStyleSystemIndexes = true;
          }
        }
      }
    }
    Check(CloseRelation(slot));
    if (oldStyleSystemIndexes) {
      RaiseEngineError(errNotSupported, {u"renaming a table of level " + VdbUtf8ToUtf16(std::to_string(level)) +
                                             u" with indexes named after it"});
    }
    // Relation tables of level 6 carry the table's name in theirs.
    if (level >= 6) {
      for (const std::u16string& f : FilesOfDir(*FDataFs, dir, [&](std::u16string_view name) {
             return name.starts_with(oldBase + u"!rel_");
           })) {
        if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
      }
    }

    // Old and new names of every file that carries the table's name; the data file last, so
    // that until the end the table is found under its old name.
    std::vector<std::pair<std::u16string, std::u16string>> moves;
    for (const std::u16string& f : files) {
      const std::u16string_view name = VdbExtractFileName(f);
      if (f == oldData || !BelongsToBase(name, oldBase)) continue;
      moves.emplace_back(f, dir + newBase + std::u16string(name.substr(oldBase.size())));
    }
    moves.emplace_back(oldData, dir + newBase + std::u16string(oldExt));
    for (const auto& [from, to] : moves) {
      if (FDataFs->FileExists(to)) RaiseEngineError(errFileExists, {to});
    }
    std::size_t done = 0;
    for (; done < moves.size(); ++done) {
      if (!FDataFs->RenameFile(moves[done].first, moves[done].second)) break;
    }
    if (done < moves.size()) {
      const std::int32_t os = FDataFs->GetLastError();
      const std::pair<std::u16string, std::u16string> failed = moves[done];
      // Back to the old names, newest first.
      while (done > 0) {
        --done;
        static_cast<void>(FDataFs->RenameFile(moves[done].second, moves[done].first));
      }
      if (os == oseAlreadyExists) RaiseEngineError(errFileExists, {failed.second});
      RaiseEngineError(errNoWriteAccess, {failed.first});
    }
    static_cast<void>(FDataFs->FlushDirectoryOf(oldData));
  });
}

// ---- backing up the database

std::int16_t TVdbCatalog::BackupDatabase(std::u16string_view target) {
  if (!IsOpen()) return FLastError.SetLastError(errFileNotFoundOrDenied, {FLocation});
  return Guard([&] {
    if (InTransaction()) RaiseEngineError(errTransactionRunning);
    std::u16string to(target);
    while (to.size() > 1 && to.back() == u'/') to.pop_back();
    if (to.empty()) RaiseEngineError(errInvalidFileName);
    const std::u16string location = NormalPath(FDataFs->ExpandFileName(FLocation));
    const std::u16string normalTo = NormalPath(FDataFs->ExpandFileName(to));
    if (normalTo == location || normalTo.starts_with(location + u"/")) RaiseEngineError(errInvalidFileName);
    if (FDataFs->FileExists(to)) RaiseEngineError(errFileExists, {to});
    const bool existed = FDataFs->DirectoryExists(to);
    if (existed) {
      TvuFindFileRec rec;
      const bool any = FDataFs->FindFirstFile(to + u"/*", faDirectory, rec);
      if (any) FDataFs->FindFileClose(rec);
      // A database (or anything else) already there is never overwritten.
      if (any) RaiseEngineError(errFileExists, {to});
    } else if (!FDataFs->ForcePath(to)) {
      RaiseEngineError(errCreateFileDenied, {to});
    }

    // Every table of the directory, open or not, system tables included.
    struct TPart {
      TVdbRltnIdx Slot = 0;
      bool OpenedHere = false;
      bool Locked = false;
    };
    std::vector<TPart> parts;
    std::vector<std::u16string> copied;
    auto cleanUp = [&] {
      for (TPart& p : parts) {
        if (p.Locked) static_cast<void>(FSlots[static_cast<std::size_t>(p.Slot)].Table->EndRead());
        p.Locked = false;
        if (p.OpenedHere) static_cast<void>(CloseRelation(p.Slot));
        p.OpenedHere = false;
      }
    };
    try {
      for (const std::u16string& data : FilesOfDir(*FDataFs, FLocation + u"/", [](std::u16string_view name) {
             return IsDataFileExt(VdbExtractExt(name));
           })) {
        TPart p;
        p.Slot = FindRltnIdx(data);
        if (p.Slot <= 0) {
          // Read-only: the backup joins the lock file like any reader and changes nothing.
          p.Slot = OpenTable(data, u"", 0, true, true);
          Check(p.Slot);
          p.OpenedHere = true;
        }
        parts.push_back(p);
      }
      // All read locks first: the copy shows the database as it was at one moment.
      for (TPart& p : parts) {
        TVdbBaseTable& table = *FSlots[static_cast<std::size_t>(p.Slot)].Table;
        Check(table.BeginRead(true));
        p.Locked = true;
        // This session's own changes may still wait in the cache.
        table.Flush(true);
      }
      for (const TPart& p : parts) {
        const TVdbBaseTable& table = *FSlots[static_cast<std::size_t>(p.Slot)].Table;
        for (const std::u16string& file : ExistingTableFiles(table, *FDataFs, false)) {
          const std::u16string copy = to + u"/" + std::u16string(VdbExtractFileName(file));
          if (FDataFs->FileExists(copy)) RaiseEngineError(errFileExists, {copy});
          copied.push_back(copy);
          if (!CopyWholeFile(*FDataFs, file, copy)) RaiseEngineError(errFileWrite, {copy});
        }
      }
      std::u16string last(VdbExtractFileName(to));
      if (last.empty()) last = u"database";
      const std::u16string control = to + u"/" + last + u".vdbd";
      copied.push_back(control);
      const TvuFileHandle h = FDataFs->CreateFile(control);
      if (!TvuFileSystem::IsValidHandle(h)) RaiseEngineError(errFileWrite, {control});
      const auto size = static_cast<std::int64_t>(kVdbControlFileText.size());
      const bool written = FDataFs->FileWrite(h, 0, kVdbControlFileText.data(), size) == size;
      const bool flushed = FDataFs->FlushFile(h);
      FDataFs->CloseFile(h);
      if (!written || !flushed) RaiseEngineError(errFileWrite, {control});
      static_cast<void>(FDataFs->FlushDirectoryOf(control));
      cleanUp();
    } catch (...) {
      cleanUp();
      for (const std::u16string& f : copied) {
        if (FDataFs->FileExists(f)) FDataFs->DeleteFile(f);
      }
      if (!existed) static_cast<void>(FDataFs->RemoveDir(to));
      throw;
    }
  });
}

// ---- exporting records into a new table

std::int32_t TVdbCatalog::ExportRelation(TVdbRltnIdx rltnIdx, std::u16string_view path,
                                         const std::vector<std::u16string>& columns,
                                         std::unique_ptr<IVdbAccessorFilter> filter,
                                         const TVdbProgressFunc& progress) {
  if (!IsOpen()) return FLastError.SetLastError(errFileNotFoundOrDenied, {FLocation});
  constexpr std::int32_t kProgressStep = 100;
  std::u16string created;
  std::vector<std::u16string> existing;  // files of that name that were there before
  TVdbRltnIdx target = 0;
  auto filesOfTarget = [&] {
    const TVdbTableFileNames names(created, VDB_NEW_TABLE_LEVEL);
    const std::u16string base = names.BaseName();
    return FilesOfDir(*FDataFs, names.Directory(), [&](std::u16string_view name) { return BelongsToBase(name, base); });
  };
  // The partly written table is not left behind, whatever stopped the export; files that
  // were there before stay.
  auto removeTarget = [&] {
    if (target > 0) static_cast<void>(CloseRelation(target));
    target = 0;
    if (created.empty()) return;
    for (const std::u16string& f : filesOfTarget()) {
      if (std::find(existing.begin(), existing.end(), f) == existing.end()) FDataFs->DeleteFile(f);
    }
    created.clear();
  };
  std::int32_t r = 0;
  try {
    r = Guard([&]() -> std::int32_t {
    TVdbRelation* source = GetRelation(rltnIdx);
    if (source == nullptr) RaiseEngineError(errTableNotFound, {VdbUtf8ToUtf16(std::to_string(rltnIdx))});
    const TVdbColumnDefs& defs = source->ColumnDefs();
    std::vector<int> picked;  // 0-based column numbers of the source
    if (columns.empty()) {
      for (int i = 0; i < defs.GetCount(); ++i) picked.push_back(i);
    } else {
      for (const std::u16string& name : columns) {
        int found = -1;
        for (int i = 0; i < defs.GetCount() && found < 0; ++i) {
          if (VdbSameTextNoCase(defs.GetColumnDef(i).Name(), name)) found = i;
        }
        if (found < 0) RaiseEngineError(errDataFieldNotFound, {name});
        if (std::find(picked.begin(), picked.end(), found) != picked.end()) RaiseEngineError(errDuplicateIdentifier, {name});
        picked.push_back(found);
      }
    }
    TVdbNewTable table;
    table.Path = FullPath(path);
    table.Level = VDB_NEW_TABLE_LEVEL;
    if (auto* stored = dynamic_cast<TVdbBaseTable*>(source)) table.CollationName = stored->CollationName();
    for (const int i : picked) {
      const TVdbColumnDef& col = defs.GetColumnDef(i);
      if (col.ColumnType() == vctRelation) {
        RaiseEngineError(errNotSupported, {u"exporting relation column \"" + col.Name() + u"\""});
      }
      table.Columns.push_back(StoredColumnOf(col));
    }
    const std::u16string dataFile = VdbDataFileNameFor(table.Path, table.Level);
    if (ExistsTable(table.Path) || FDataFs->FileExists(dataFile)) RaiseEngineError(errFileExists, {dataFile});
    created = dataFile;
    existing = filesOfTarget();
    {
      TVdbBaseTable made(*FEnv);
      const std::int16_t madeResult = made.NewTable(table);
      if (madeResult < 0) created.clear();
      Check(madeResult);
    }
    target = OpenTable(dataFile, u"", kVdbRightsWriteMask | kVdbRightExclusive, false, true);
    Check(target);
    TVdbBaseTable& out = *FSlots[static_cast<std::size_t>(target)].Table;
    const TVdbColumnDefs& outDefs = out.ColumnDefs();
    auto* stored = dynamic_cast<TVdbBaseTable*>(source);

    TVdbAccessor walker(*source, u"Export");
    if (filter) walker.SetFilter(std::move(filter));
    const std::int32_t total = source->GetRecordCount();
    std::vector<std::uint8_t> record(static_cast<std::size_t>(out.GetRecordSize()));
    std::int32_t exported = 0;
    std::int32_t visited = 0;
    std::int16_t moved = walker.First();
    for (; moved == 0; moved = walker.Next()) {
      const std::span<std::uint8_t> in = walker.RecordPtrExc();
      out.InitRecord(record, false);
      TVdbBlobDataList blobs;
      for (std::size_t k = 0; k < picked.size(); ++k) {
        const TVdbColumnDef& from = defs.GetColumnDef(picked[k]);
        const TVdbColumnDef& into = outDefs.GetColumnDef(static_cast<int>(k));
        const TVdbColumnType type = from.ColumnType();
        if (type == vctMemo || type == vctWideMemo || type == vctBlob) {
          const std::int32_t block = BlockOf(from, in);
          if (block <= 0) continue;
          if (stored == nullptr) RaiseEngineError(errNotSupported, {u"memo and blob values of this relation"});
          TVdbBlobData value;
          value.FieldNo = static_cast<std::int32_t>(k) + 1;
          if (type == vctMemo) {
            if (stored->MemoFile() == nullptr) RaiseEngineError(errFileNotFoundOrDenied, {stored->FileNames().MemoFile()});
            const std::string text = stored->MemoFile()->ReadMemo(block);
            value.Data.assign(text.begin(), text.end());
          } else {
            if (stored->BlobFile() == nullptr) RaiseEngineError(errFileNotFoundOrDenied, {stored->FileNames().BlobFile()});
            value.Data = stored->BlobFile()->ReadData(block);
          }
          blobs.push_back(std::move(value));
          continue;
        }
        // The new column has the old one's type, so its stored bytes carry over as they are.
        if (into.Size() != from.Size()) RaiseEngineError(errNotSupported, {u"exporting column \"" + from.Name() + u"\""});
        std::copy_n(in.begin() + from.Position(), from.Size(), record.begin() + into.Position());
      }
      Check(out.AppendRecord(record, blobs));
      ++exported;
      if (progress && ++visited % kProgressStep == 0) progress(visited, total);
    }
    if (moved != -errRecordNotFound) Check(moved);
    if (progress) progress(total, total);
    // The record ids came along: new ones are drawn above the highest.
    if (out.HasRecordId()) Check(out.RecalcAutoInc());
    out.Flush(true);
    const std::int16_t closed = CloseRelation(target);
    target = 0;
    Check(closed);
    created.clear();
    return exported;
  });
  } catch (...) {
    removeTarget();
    throw;
  }
  if (r < 0) removeTarget();
  return r;
}

// ---- deleting a database

std::int16_t TVdbLocalSession::DeleteDatabase(std::u16string_view location, std::u16string_view key) {
  return GuardEngineCall(FLastError, [&] {
    std::u16string dir(location);
    while (dir.size() > 1 && dir.back() == u'/') dir.pop_back();
    if (dir.empty() || !FFs.DirectoryExists(dir)) RaiseEngineError(errFileNotFoundOrDenied, {dir});
    if (GetIsOpen() && NormalPath(FFs.ExpandFileName(FCatalog->Location())) == NormalPath(FFs.ExpandFileName(dir))) {
      RaiseEngineError(errTableStillAccessed, {dir});
    }
    std::u16string last(VdbExtractFileName(dir));
    if (last.empty()) last = u"database";
    const std::u16string control = dir + u"/" + last + u".vdbd";
    const std::vector<std::u16string> dataFiles =
        FilesOfDir(FFs, dir + u"/", [](std::u16string_view name) { return IsDataFileExt(VdbExtractExt(name)); });
    // Only a directory the engine made a database (or one holding tables) is a database.
    if (!FFs.FileExists(control) && dataFiles.empty()) RaiseEngineError(errFileNotFoundOrDenied, {dir});

    TVdbTableEnvironment env{FPageManager, FFs, FHandle, FLastError, FServices};
    env.Expressions = FExpressions;
    // Every table opened exclusively with the key before anything goes: a wrong key or a
    // table in use refuses the whole delete.
    std::vector<std::unique_ptr<TVdbBaseTable>> tables;
    std::vector<std::u16string> files;
    auto closeAll = [&] {
      for (auto& t : tables) static_cast<void>(t->Close());
      tables.clear();
    };
    try {
      for (const std::u16string& data : dataFiles) {
        auto t = std::make_unique<TVdbBaseTable>(env);
        t->SetRights(kVdbRightsWriteMask | kVdbRightExclusive);
        t->SetFileName(data);
        t->SetKey(std::u16string(key));
        // The file is there: refused access means someone else has it open.
        if (const std::int16_t opened = t->Open(true); opened == -errFileNotFoundOrDenied) {
          RaiseEngineError(errTableInUse, {VdbCalcStdTableName(data)});
        } else {
          Check(opened);
        }
        tables.push_back(std::move(t));
        Check(tables.back()->Setup(true));
        for (const std::u16string& f : ExistingTableFiles(*tables.back(), FFs, true)) {
          if (std::find(files.begin(), files.end(), f) == files.end()) files.push_back(f);
        }
      }
    } catch (...) {
      closeAll();
      throw;
    }
    closeAll();
    // Only files in the database directory itself are deleted, whatever a damaged header
    // names.
    const std::u16string prefix = dir + u"/";
    std::u16string failed;
    for (const std::u16string& f : files) {
      if (VdbExtractDir(f) != prefix) continue;
      if (FFs.FileExists(f) && !FFs.DeleteFile(f) && failed.empty()) failed = f;
    }
    if (FFs.FileExists(control) && !FFs.DeleteFile(control) && failed.empty()) failed = control;
    if (!failed.empty()) RaiseEngineError(errFileDelete, {failed});
    // The directory goes only when nothing of anybody else is left in it.
    TvuFindFileRec rec;
    const bool any = FFs.FindFirstFile(dir + u"/*", faDirectory, rec);
    if (any) {
      FFs.FindFileClose(rec);
    } else {
      static_cast<void>(FFs.RemoveDir(dir));
    }
    static_cast<void>(FFs.FlushDirectoryOf(dir));
  });
}

}  // namespace vdb
