/*
 * Carries out and recovers a crash-safe replacement of a table's files, using a small text record
 * in the switch file beside the data file. A TVdbTableSwitch object holds one open switch-file
 * handle through Begin, Commit, Switch and Finish, and its destructor rolls back any switch that
 * has not reached Commit. VdbRecoverTableSwitch reads the same record through ParseRecord; when
 * the record is decided but lacks "done", it repeats MoveFiles and then cleans up. Every change to
 * a file or directory is followed by Step, and Commit, ParseRecord and the recovery all share one
 * record format.
 */
#include "tables/VdbTableSwitch.h"

#include <algorithm>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "base/VdbFormat.h"
#include "tables/VdbTableNames.h"

namespace vdb {

namespace {

// Runs after each change to a file or directory, so that a test hook can end the process at that
// exact point.
void Step() {
  if (VdbTableSwitchStepHook != nullptr) VdbTableSwitchStepHook();
}

// A record is this header, then one "old <name>" or "new <name>" line per file (UTF-8, without
// directory), then kEnd. kDone is appended only after the renames.
constexpr std::string_view kHeader = "VDBSWITCH 1\n";
constexpr std::string_view kEnd = "end\n";
constexpr std::string_view kDone = "done\n";

struct TSwitchRecord {
  bool Decided = false;
  bool Done = false;
  std::vector<std::u16string> OldFiles;  // names without directory
  std::vector<std::u16string> NewFiles;
};

// Reads the whole file. A negative size or a short read gives an empty text, which ParseRecord
// treats as undecided.
std::string ReadAll(TvuFileSystem& fs, TvuFileHandle h) {
  const std::int64_t size = fs.GetFileSize(h);
  std::string text(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), '\0');
  if (size > 0 && fs.FileRead(h, 0, text.data(), size) != size) text.clear();
  return text;
}

// An undecided record (empty, torn or foreign) has Decided false.
TSwitchRecord ParseRecord(std::string_view text) {
  // r stays undecided and is returned for every malformed case. parsed is returned only once the
  // end line is reached.
  TSwitchRecord r;
  if (!text.starts_with(kHeader)) return r;
  text.remove_prefix(kHeader.size());
  TSwitchRecord parsed;
  while (!text.empty()) {
    const std::size_t eol = text.find('\n');
    // A last line without its newline is a torn write, so the record is undecided.
    if (eol == std::string_view::npos) return r;
    const std::string_view line = text.substr(0, eol + 1);
    text.remove_prefix(eol + 1);
    if (line == kEnd) {
      parsed.Decided = true;
      // Done only when exactly "done\n" follows the end line. A torn "don" leaves the renames to
      // be repeated, which is harmless.
      parsed.Done = text == kDone;
      return parsed;
    }
    const std::string_view body = line.substr(0, line.size() - 1);
    if (body.starts_with("old ")) {
      parsed.OldFiles.push_back(VdbUtf8ToUtf16(body.substr(4)));
    } else if (body.starts_with("new ")) {
      parsed.NewFiles.push_back(VdbUtf8ToUtf16(body.substr(4)));
    } else {
      // Any unknown line makes the whole record undecided, rather than acting on part of it.
      return r;
    }
  }
  return r;
}

std::u16string Dir(std::u16string_view dataFile) { return std::u16string(VdbExtractDir(dataFile)); }

[[noreturn]] void RaiseFs(std::int16_t code, std::u16string_view name) {
  RaiseEngineError(code, {std::u16string(name)});
}

// Raises errFileWrite on a short write or a failed flush. Step runs only after the bytes have been
// flushed.
void WriteAt(TvuFileSystem& fs, TvuFileHandle h, std::int64_t pos, std::string_view bytes, std::u16string_view name) {
  if (fs.FileWrite(h, pos, bytes.data(), static_cast<std::int64_t>(bytes.size())) !=
          static_cast<std::int64_t>(bytes.size()) ||
      !fs.FlushFile(h)) {
    RaiseFs(errFileWrite, name);
  }
  Step();
}

// The plain files of a directory (a missing directory has none).
std::vector<std::u16string> FilesOf(TvuFileSystem& fs, const std::u16string& dir) {
  std::vector<std::u16string> names;
  // dir ends with '/', so its last character is cut off to test the directory itself.
  if (!fs.DirectoryExists(dir.substr(0, dir.size() - 1))) return names;
  TvuFindFileRec rec;
  if (fs.FindFirstFile(dir + u"*", 0, rec)) {
    do {
      if ((rec.Attr & faDirectory) == 0) names.push_back(rec.Name);
    } while (fs.FindNextFile(rec));
    fs.FindFileClose(rec);
  }
  // Sorted by name, so a record's "new" lines come in name order.
  std::sort(names.begin(), names.end());
  return names;
}

// Deletes the plain files, then the directory; a missing directory is simply skipped. A failure
// raises errFileDelete and leaves the rest in place. Subdirectories are not deleted, so the final
// RemoveDir fails if one exists.
void RemoveDirTree(TvuFileSystem& fs, const std::u16string& dir) {
  for (const std::u16string& name : FilesOf(fs, dir)) {
    if (!fs.DeleteFile(dir + name)) RaiseFs(errFileDelete, dir + name);
    Step();
  }
  const std::u16string bare = dir.substr(0, dir.size() - 1);
  if (fs.DirectoryExists(bare)) {
    if (!fs.RemoveDir(bare)) RaiseFs(errFileDelete, bare);
    Step();
  }
}

// The renames of a decided switch; each is skipped when it was done before, so repeating
// the whole after a crash at any point ends in the same state.
void MoveFiles(TvuFileSystem& fs, std::u16string_view dataFile, const TSwitchRecord& r) {
  const std::u16string dir = Dir(dataFile);
  const std::u16string retired = VdbRetiredDirName(dataFile);
  const std::u16string staging = VdbStagingDirName(dataFile);
  const std::u16string retiredBare = retired.substr(0, retired.size() - 1);
  // Created only when absent, so a repeated run after a crash finds the directory already there.
  if (!fs.DirectoryExists(retiredBare)) {
    if (!fs.CreateDir(retiredBare)) RaiseFs(errFileWrite, retiredBare);
    Step();
  }
  // Every old file leaves before the first new one arrives: a name in the directory is then
  // either an old file not yet moved or a new one already moved, and the retired copy tells
  // which.
  for (const std::u16string& name : r.OldFiles) {
    // An old file that already has a retired copy was moved before, so a name still in the
    // directory must be a new file and is left alone.
    if (fs.FileExists(dir + name) && !fs.FileExists(retired + name)) {
      if (!fs.RenameFile(dir + name, retired + name)) RaiseFs(errFileWrite, dir + name);
      Step();
    }
  }
  for (const std::u16string& name : r.NewFiles) {
    // A new file no longer in staging was moved before.
    if (fs.FileExists(staging + name)) {
      if (!fs.RenameFile(staging + name, dir + name)) RaiseFs(errFileWrite, dir + name);
      Step();
    }
  }
  // Both directories are flushed before the caller appends "done". The "x" gives FlushDirectoryOf
  // a file name inside the retired directory.
  fs.FlushDirectoryOf(dataFile);
  fs.FlushDirectoryOf(retired + u"x");
}

void Cleanup(TvuFileSystem& fs, std::u16string_view dataFile) {
  RemoveDirTree(fs, VdbStagingDirName(dataFile));
  RemoveDirTree(fs, VdbRetiredDirName(dataFile));
}

}  // namespace

std::u16string VdbSwitchFileName(std::u16string_view dataFile) { return std::u16string(dataFile) + u".switch"; }
std::u16string VdbStagingDirName(std::u16string_view dataFile) { return std::u16string(dataFile) + u".new/"; }
std::u16string VdbRetiredDirName(std::u16string_view dataFile) { return std::u16string(dataFile) + u".old/"; }

// Returns false only when there is no switch file, or it vanished while being opened. An undecided
// record is cleaned up without renames; a decided one without "done" is finished first.
bool VdbRecoverTableSwitch(TvuFileSystem& fs, std::u16string_view dataFile) {
  const std::u16string switchFile = VdbSwitchFileName(dataFile);
  if (!fs.FileExists(switchFile)) return false;
  // The writer holds its switch file open exclusively: an opening that fails is a switch
  // running now.
  const TvuFileHandle h = fs.OpenFile(switchFile, fmOpenReadWrite | fmShareExclusive);
  if (!TvuFileSystem::IsValidHandle(h)) {
    if (!fs.FileExists(switchFile)) return false;  // finished meanwhile
    RaiseEngineError(errFileInUse);
  }
  try {
    const TSwitchRecord r = ParseRecord(ReadAll(fs, h));
    // A decided record that already has "done" only needs cleanup.
    if (r.Decided && !r.Done) {
      MoveFiles(fs, dataFile, r);
      WriteAt(fs, h, fs.GetFileSize(h), kDone, switchFile);
    }
    Cleanup(fs, dataFile);
    // The switch file is removed last, so a crash during cleanup leaves it there to drive another
    // recovery.
    if (!fs.DeleteFile(switchFile)) RaiseFs(errFileDelete, switchFile);
    fs.FlushDirectoryOf(switchFile);
  } catch (...) {
    fs.CloseFile(h);
    throw;
  }
  fs.CloseFile(h);
  return true;
}

TVdbTableSwitch::TVdbTableSwitch(TvuFileSystem& fs, std::u16string dataFile)
    : FFs(fs), FDataFile(std::move(dataFile)) {}

TVdbTableSwitch::~TVdbTableSwitch() {
  // Without a handle (Begin not called or failed, or Finish already done), nothing is touched.
  if (!TvuFileSystem::IsValidHandle(FHandle)) return;
  if (!FCommitted) {
    RollBack();
  } else if (!FFinished) {
    // Decided: the next opening finishes what is left.
    FFs.CloseFile(FHandle);
  }
}

void TVdbTableSwitch::Begin() {
  // A switch left by a dead writer is finished or rolled back first. One still running raises
  // errFileInUse here.
  VdbRecoverTableSwitch(FFs, FDataFile);
  const std::u16string switchFile = VdbSwitchFileName(FDataFile);
  FHandle = FFs.CreateFile(switchFile);
  if (!TvuFileSystem::IsValidHandle(FHandle)) {
    // A busy error while creating the file means another opening holds the switch file.
    if (vuIsBusyError(FFs.GetLastError())) RaiseEngineError(errFileInUse);
    RaiseFs(errFileWrite, switchFile);
  }
  // The empty switch file is made durable before the staging directory exists, so staging never
  // survives a crash without a record beside it.
  FFs.FlushDirectoryOf(switchFile);
  Step();
  // Left-overs of a switch whose files were removed but not its directories.
  Cleanup(FFs, FDataFile);
  const std::u16string staging = StagingDir();
  // Failing here leaves FCommitted false, so the destructor rolls back.
  if (!FFs.CreateDir(staging.substr(0, staging.size() - 1))) RaiseFs(errFileWrite, staging);
  Step();
}

// Builds the record from the old names and the files present in staging now. For example, oldFiles
// {"d/t.dat", "d/t.idx"} with staging holding t.dat gives the header, "old t.dat", "old t.idx",
// "new t.dat", "end".
void TVdbTableSwitch::Commit(const std::vector<std::u16string>& oldFiles) {
  const std::u16string dir = Dir(FDataFile);
  std::string text(kHeader);
  for (const std::u16string& file : oldFiles) {
    // Only files beside the data file belong to the switch.
    if (VdbExtractDir(file) != dir) RaiseFs(errFileWrite, file);
    text += "old " + VdbUtf16ToUtf8(VdbExtractFileName(file)) + "\n";
  }
  for (const std::u16string& name : FilesOf(FFs, StagingDir())) text += "new " + VdbUtf16ToUtf8(name) + "\n";
  text += kEnd;
  // Staging's entries are flushed before the record is written, so a decided record never names a
  // new file that is not yet durable.
  FFs.FlushDirectoryOf(StagingDir() + u"x");
  // Written at offset 0 into the empty file. The switch is decided only once this write and its
  // flush succeed.
  WriteAt(FFs, FHandle, 0, text, VdbSwitchFileName(FDataFile));
  FCommitted = true;
}

void TVdbTableSwitch::Switch() {
  // The files moved are exactly those the record on disk names, the same input a recovery would
  // read.
  const TSwitchRecord r = ParseRecord(ReadAll(FFs, FHandle));
  if (!r.Decided) RaiseFs(errFileRead, VdbSwitchFileName(FDataFile));
  MoveFiles(FFs, FDataFile, r);
  // Appended at the current end, after the end line.
  WriteAt(FFs, FHandle, FFs.GetFileSize(FHandle), kDone, VdbSwitchFileName(FDataFile));
}

void TVdbTableSwitch::Finish() {
  Cleanup(FFs, FDataFile);
  const std::u16string switchFile = VdbSwitchFileName(FDataFile);
  // The switch file is deleted while its handle is still open, and closed afterwards.
  if (!FFs.DeleteFile(switchFile)) RaiseFs(errFileDelete, switchFile);
  Step();
  FFs.CloseFile(FHandle);
  FHandle = kvuInvalidHandle;
  FFs.FlushDirectoryOf(switchFile);
  FFinished = true;
}

// Best effort only: engine errors from removing staging or the switch file are swallowed, and the
// handle is always closed.
void TVdbTableSwitch::RollBack() noexcept {
  try {
    RemoveDirTree(FFs, StagingDir());
    FFs.DeleteFile(VdbSwitchFileName(FDataFile));
  } catch (const EVdbEngine&) {
    // What stays is undecided: the next opening removes it.
  }
  FFs.CloseFile(FHandle);
  FHandle = kvuInvalidHandle;
}

}  // namespace vdb
