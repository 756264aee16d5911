// Replacing the whole file set of a table with a new one so that a failure or a crash at any
// moment leaves either the old table or the new one, never a mixture. Restructuring and
// compressing build the new table in a staging directory beside the data file
// ("<data file>.new/", with the final file names) while the old table is still open
// exclusively, and then switch:
//
//   1. the switch file "<data file>.switch" is created and locked (a byte-range lock held by
//      the switching opening) before anything else is made; while it is empty the switch is
//      undecided and the staging directory is garbage;
//   2. when the new table is complete and on the device, the switch file receives the list
//      of old and new file names followed by "end" and is synced: from now on the switch is
//      decided and will be finished by whoever finds it;
//   3. the old files move into "<data file>.old/", the new ones out of the staging directory
//      into the table's directory (renames, each atomic); the directory is synced and "done"
//      is appended to the switch file;
//   4. the two side directories are removed, and last the switch file.
//
// RecoverTableSwitch runs before a table is opened: a switch file that its writer still
// locks means the table is being switched (130); an abandoned one is rolled back (undecided:
// the staging directory is removed) or finished (decided: the renames are repeated where
// they were not done, which is safe because the old files are kept until "done").
//
// Threads: one thread per table; the lock keeps other openings (other sessions, processes)
// out while a switch runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/vuFileSystem.h"

namespace vdb {

// Names of the switch file and the two side directories of a data file.
std::u16string VdbSwitchFileName(std::u16string_view dataFile);
std::u16string VdbStagingDirName(std::u16string_view dataFile);  // with the trailing '/'
std::u16string VdbRetiredDirName(std::u16string_view dataFile);  // with the trailing '/'

// Called after every step of a switch that changes a file or directory; null in normal use.
// The crash tests end the process there, so that every point of a switch is tried.
inline void (*VdbTableSwitchStepHook)() = nullptr;

// Finishes or rolls back a switch a dead writer left for the table whose data file is
// `dataFile`; nothing when there is none. Raises 130 while a living writer switches, 3 or 4
// when a file cannot be moved or removed. True when a switch file was found.
bool VdbRecoverTableSwitch(TvuFileSystem& fs, std::u16string_view dataFile);

// One switch, driven by the rewriting operation. Begin after the old table is open
// exclusively; build the new table in StagingDir(); Commit once it is complete and flushed
// (the old table still open); Switch after the old table was closed; Finish removes what is
// left. Destroying an object that did not reach Commit rolls back (the staging directory is
// removed); one that committed but did not finish leaves the switch to the next opening.
class TVdbTableSwitch {
 public:
  TVdbTableSwitch(TvuFileSystem& fs, std::u16string dataFile);
  ~TVdbTableSwitch();
  TVdbTableSwitch(const TVdbTableSwitch&) = delete;
  TVdbTableSwitch& operator=(const TVdbTableSwitch&) = delete;

  // Creates and locks the switch file and an empty staging directory. Raises 130 when
  // another switch of the table runs, 3 when a file or directory cannot be made.
  void Begin();
  std::u16string StagingDir() const { return VdbStagingDirName(FDataFile); }
  // Records the decision: `oldFiles` (full paths of the old table's files in its directory)
  // are replaced by every file of the staging directory. Raises 3.
  void Commit(const std::vector<std::u16string>& oldFiles);
  // Moves the files and marks the switch done. Raises 3 or 4 (the next opening finishes).
  void Switch();
  // Removes the side directories and the switch file.
  void Finish();

 private:
  void RollBack() noexcept;
  TvuFileSystem& FFs;
  std::u16string FDataFile;
  TvuFileHandle FHandle = kvuInvalidHandle;
  bool FCommitted = false;
  bool FFinished = false;
};

}  // namespace vdb
