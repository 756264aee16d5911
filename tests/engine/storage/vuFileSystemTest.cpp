// File systems: share modes and byte locks between openings and between processes, the
// operations every file system must agree on (run over the POSIX and the in-memory one),
// errno mapping, and the forwarding base.
#include "storage/vuFileSystem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <set>

#include <gtest/gtest.h>

#include "StorageTestSupport.h"
#include "TestSeed.h"
#include "base/VdbErrors.h"
#include "base/VdbFormat.h"
#include "storage/vuMemoryFileSystem.h"
#include "storage/vuOSFileSystem.h"

namespace vdb {
namespace {

using test::TChildProcess;
using test::TTempDir;

// kShared opens read-write and denies no one; kExclusive opens read-write and denies everyone
// else.
constexpr std::uint32_t kShared = fmOpenReadWrite | fmShareDenyNone;     // 66
constexpr std::uint32_t kExclusive = fmOpenReadWrite | fmShareExclusive;  // 18

// The ASSERTs here return only from this helper, so a failing write lets the calling test go on
// and fail at its own checks.
void WriteFile(TvuFileSystem& fs, std::u16string_view name, const std::string& bytes) {
  const TvuFileHandle h = fs.CreateFile(name);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h)) << fs.GetLastError();
  ASSERT_EQ(fs.FileWrite(h, 0, bytes.data(), static_cast<std::int64_t>(bytes.size())),
            static_cast<std::int64_t>(bytes.size()));
  ASSERT_TRUE(fs.CloseFile(h));
}

// Opening read-only with deny-none lets it read while other shared openings are held. A failed
// opening returns a marker string so comparisons print it instead of aborting. The size is taken
// once, and the read result is not checked.
std::string ReadAll(TvuFileSystem& fs, std::u16string_view name) {
  const TvuFileHandle h = fs.OpenFile(name, fmOpenRead | fmShareDenyNone);
  if (!TvuFileSystem::IsValidHandle(h)) return "<cannot open>";
  std::string s(static_cast<std::size_t>(fs.GetFileSize(h)), '\0');
  fs.FileRead(h, 0, s.data(), static_cast<std::int64_t>(s.size()));
  fs.CloseFile(h);
  return s;
}

// --- Share modes -----------------------------------------------------------------------

struct ShareCase {
  const char* Name;
  // Mode bits for the opening made by this test process.
  std::uint32_t First;
  // Mode bits for the second opening, made either in this process or by the child.
  std::uint32_t Second;
  // True sends the second opening to a child process through TChildProcess::Call.
  bool OtherProcess;
  // The expected outcome of the second opening.
  bool SecondOpens;
};

class ShareModeMatrix : public ::testing::TestWithParam<ShareCase> {};

// A second opening fails exactly when either opening is exclusive, whether it comes from the
// same process (another opening) or from another process.
TEST_P(ShareModeMatrix, SecondOpeningSucceedsOrIsRefused) {
  const ShareCase& c = GetParam();
  TTempDir dir;
  TvuOSFileSystem fs;
  const std::u16string name = dir.File("Irsz.vdbt");
  WriteFile(fs, name, "data");
  const TvuFileHandle first = fs.OpenFile(name, c.First);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(first));
  // The child answers "open <mode> <path>" with "ok <handle>" or "err <code>". Only the prefix is
  // checked on success because the handle text varies.
  if (c.OtherProcess) {
    TChildProcess child;
    const std::string answer =
        child.Call("open " + std::to_string(c.Second) + " " + dir.Path() + "/Irsz.vdbt");
    if (c.SecondOpens) {
      EXPECT_EQ(answer.substr(0, 3), "ok ") << answer;
    } else {
      EXPECT_EQ(answer, "err " + std::to_string(oseSharingViolation));
    }
  } else {
    const TvuFileHandle second = fs.OpenFile(name, c.Second);
    EXPECT_EQ(TvuFileSystem::IsValidHandle(second), c.SecondOpens);
    // A refused second opening in the same process must leave oseSharingViolation as the last
    // error.
    if (!c.SecondOpens) {
      EXPECT_EQ(fs.GetLastError(), oseSharingViolation);
    }
    // Only a handle that actually opened is closed, so an unexpected success does not leak a
    // handle.
    if (TvuFileSystem::IsValidHandle(second)) fs.CloseFile(second);
  }
  fs.CloseFile(first);
}

INSTANTIATE_TEST_SUITE_P(
    SameAndOtherProcess, ShareModeMatrix,
    ::testing::Values(
        ShareCase{"SharedThenShared_Same", kShared, kShared, false, true},
        ShareCase{"SharedThenExclusive_Same", kShared, kExclusive, false, false},
        ShareCase{"ExclusiveThenShared_Same", kExclusive, kShared, false, false},
        ShareCase{"ExclusiveThenExclusive_Same", kExclusive, kExclusive, false, false},
        ShareCase{"SharedThenShared_Other", kShared, kShared, true, true},
        ShareCase{"SharedThenExclusive_Other", kShared, kExclusive, true, false},
        ShareCase{"ExclusiveThenShared_Other", kExclusive, kShared, true, false},
        ShareCase{"ExclusiveThenExclusive_Other", kExclusive, kExclusive, true, false},
        // A read-only exclusive opening still excludes a writer and vice versa.
        ShareCase{"ReadExclusiveThenShared_Other", fmOpenRead | fmShareExclusive, kShared, true,
                  false},
        ShareCase{"SharedThenReadExclusive_Other", kShared, fmOpenRead | fmShareExclusive, true,
                  false},
        // Deny-write counts as exclusive.
        ShareCase{"DenyWriteThenShared_Other", fmOpenRead | fmShareDenyWrite, kShared, true,
                  false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ShareModes, ExclusiveOpeningIsFreeAgainAfterClose) {
  TTempDir dir;
  TvuOSFileSystem fs;
  const std::u16string name = dir.File("t.dat");
  WriteFile(fs, name, "x");
  TChildProcess child;
  const std::string path = dir.Path() + "/t.dat";
  // Mode 18 is the kExclusive value. The rest of the answer after "ok " is the child's handle,
  // which is passed back in the close command.
  const std::string answer = child.Call("open 18 " + path);
  ASSERT_EQ(answer.substr(0, 3), "ok ");
  // While the child holds the file exclusively, a shared opening in this process is refused.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFile(name, kShared)));
  ASSERT_EQ(child.Call("close " + answer.substr(3)), "ok");
  const TvuFileHandle h = fs.OpenFile(name, kShared);
  EXPECT_TRUE(TvuFileSystem::IsValidHandle(h));
  fs.CloseFile(h);
}

// A physically exclusive file system makes every opening exclusive whatever bits it asks for.
TEST(ShareModes, PhysicallyExclusiveFileSystemDeniesOtherProcesses) {
  TTempDir dir;
  TvuOSFileSystem fs;
  // The flag is set before the file is written, so even the helper's own creation goes through
  // exclusive openings.
  fs.SetPhysicallyExclusive(true);
  WriteFile(fs, dir.File("Irsz.dat"), "x");
  const TvuFileHandle h = fs.OpenFile(dir.File("Irsz.dat"), fmOpenRead | fmShareDenyNone);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  TChildProcess child;
  EXPECT_EQ(child.Call("open 64 " + dir.Path() + "/Irsz.dat"),
            "err " + std::to_string(oseSharingViolation));
  fs.CloseFile(h);
}

// Creating (truncating) a file another process holds open is refused and keeps its bytes.
TEST(ShareModes, CreateOverAnOpenFileIsRefusedAndKeepsTheContent) {
  TTempDir dir;
  TvuOSFileSystem fs;
  WriteFile(fs, dir.File("Irsz.dat"), "precious");
  TChildProcess child;
  // The child keeps the file open shared while this process tries to create the same name, which
  // would truncate it.
  ASSERT_EQ(child.Call("open 66 " + dir.Path() + "/Irsz.dat").substr(0, 3), "ok ");
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.CreateFile(dir.File("Irsz.dat"))));
  EXPECT_EQ(fs.GetLastError(), oseSharingViolation);
  // The refused creation must not have emptied the file.
  EXPECT_EQ(ReadAll(fs, dir.File("Irsz.dat")), "precious");
}

// --- Byte-range locks ------------------------------------------------------------------

TEST(ByteLocks, TwoOpeningsInOneProcessConflict) {
  // Two openings of one file in one process act as separate lock owners.
  TTempDir dir;
  TvuOSFileSystem fs;
  const std::u16string name = dir.File("Irsz.vdbl");
  WriteFile(fs, name, std::string(100, '\0'));
  const TvuFileHandle a = fs.OpenFile(name, kShared);
  const TvuFileHandle b = fs.OpenFile(name, kShared);
  ASSERT_TRUE(fs.LockFile(a, 0, 4, true));
  EXPECT_TRUE(fs.LockFile(a, 0, 4, true)) << "an opening may lock its own range again";
  // Range [2,3) overlaps a's [0,4), so b is refused with a lock violation, and that code counts as
  // busy.
  EXPECT_FALSE(fs.LockFile(b, 2, 3, true));
  EXPECT_EQ(fs.GetLastError(), oseLockViolation);
  EXPECT_TRUE(vuIsBusyError(fs.GetLastError()));
  // Ranges are half-open: [0,4) and [4,8) share no byte.
  EXPECT_TRUE(fs.LockFile(b, 4, 8, true)) << "adjacent ranges do not overlap";
  // TestLock reports held only for another opening's lock, and probing takes no lock of its own.
  EXPECT_EQ(fs.TestLock(b, 0, 4), TvuLockProbe::lpHeld);
  EXPECT_EQ(fs.TestLock(a, 0, 4), TvuLockProbe::lpFree) << "own locks do not count";
  EXPECT_EQ(fs.TestLock(a, 0, 4), TvuLockProbe::lpFree) << "probing leaves them in place";
  // A one-byte range at the start of a's range is still refused.
  EXPECT_FALSE(fs.LockFile(b, 0, 1, true));
  ASSERT_TRUE(fs.UnlockFile(a, 0, 4, true));
  EXPECT_TRUE(fs.LockFile(b, 0, 4, true));
  fs.CloseFile(a);
  fs.CloseFile(b);
}

// The holder's lock has to survive the closing of a different opening of the same file. Plain
// POSIX record locks belong to the process and are dropped when any descriptor of the file closes.
TEST(ByteLocks, ClosingAnUnrelatedOpeningKeepsTheLocks) {
  TTempDir dir;
  TvuOSFileSystem fs;
  const std::u16string name = dir.File("Irsz.vdbl");
  WriteFile(fs, name, std::string(100, '\0'));
  const TvuFileHandle holder = fs.OpenFile(name, kShared);
  const TvuFileHandle unrelated = fs.OpenFile(name, kShared);
  const TvuFileHandle other = fs.OpenFile(name, kShared);
  ASSERT_TRUE(fs.LockFile(holder, 85, 86, true));
  ASSERT_TRUE(fs.CloseFile(unrelated));
  EXPECT_FALSE(fs.LockFile(other, 85, 86, true));
  EXPECT_EQ(fs.TestLock(other, 85, 86), TvuLockProbe::lpHeld);
  ASSERT_TRUE(fs.CloseFile(holder));
  EXPECT_TRUE(fs.LockFile(other, 85, 86, true)) << "closing the holder releases its locks";
  fs.CloseFile(other);
}

TEST(ByteLocks, LocksConflictBetweenProcessesAndDieWithTheHolder) {
  TTempDir dir;
  TvuOSFileSystem fs;
  const std::u16string name = dir.File("Irsz.vdbl");
  WriteFile(fs, name, std::string(100, '\0'));
  const TvuFileHandle h = fs.OpenFile(name, kShared);
  TChildProcess child;
  // ch is the child's handle text, used in every later lock and test command.
  const std::string opened = child.Call("open 66 " + dir.Path() + "/Irsz.vdbl");
  ASSERT_EQ(opened.substr(0, 3), "ok ");
  const std::string ch = opened.substr(3);

  ASSERT_TRUE(fs.LockFile(h, 0, 4, true));
  // The child's lock on [0,4) and its probe of [3,4) both meet this process's lock.
  EXPECT_EQ(child.Call("lock " + ch + " 0 4"), "err " + std::to_string(oseLockViolation));
  EXPECT_EQ(child.Call("test " + ch + " 3 4"), "held");
  ASSERT_TRUE(fs.UnlockFile(h, 0, 4, true));
  EXPECT_EQ(child.Call("test " + ch + " 0 4"), "free");

  // The child holds a "vital sign" byte; when the process dies, the byte is free.
  ASSERT_EQ(child.Call("lock " + ch + " 85 86"), "ok");
  EXPECT_EQ(fs.TestLock(h, 85, 86), TvuLockProbe::lpHeld);
  EXPECT_FALSE(fs.LockFile(h, 85, 86, true));
  // Killing the child must free the byte it locked without any unlock call.
  child.Kill();
  EXPECT_EQ(fs.TestLock(h, 85, 86), TvuLockProbe::lpFree);
  EXPECT_TRUE(fs.LockFile(h, 85, 86, true));
  fs.CloseFile(h);
}

// A lock range that reaches kvuShareSentinel is refused with oseInvalidParameter. The refused
// unlock of that byte must leave the share mode intact, which the exclusive opening that follows
// shows by failing.
TEST(ByteLocks, RangesReachingTheShareSentinelAreRefused) {
  TTempDir dir;
  TvuOSFileSystem fs;
  WriteFile(fs, dir.File("f"), "x");
  const TvuFileHandle h = fs.OpenFile(dir.File("f"), kShared);
  EXPECT_FALSE(fs.LockFile(h, 0, kvuShareSentinel + 1, true));
  EXPECT_EQ(fs.GetLastError(), oseInvalidParameter);
  EXPECT_FALSE(fs.UnlockFile(h, kvuShareSentinel, kvuShareSentinel + 1, true));
  // The share mode survived the refused unlock.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFile(dir.File("f"), kExclusive)));
  fs.CloseFile(h);
}

// --- Operations every file system agrees on --------------------------------------------

struct FsFactory {
  const char* Name;
  // Builds a file system whose relative names resolve against the given base directory.
  std::function<std::unique_ptr<TvuFileSystem>(const std::u16string& base)> Make;
};

class FileSystemContract : public ::testing::TestWithParam<FsFactory> {
 protected:
  // Each test gets a fresh temporary directory as its base. FDir is declared before FFs, so the
  // file system is destroyed first.
  void SetUp() override { FFs = GetParam().Make(FDir.Path16()); }
  TTempDir FDir;
  std::unique_ptr<TvuFileSystem> FFs;
};

TEST_P(FileSystemContract, RelativeNamesResolveAgainstTheBaseDirectory) {
  TvuFileSystem& fs = *FFs;
  WriteFile(fs, u"Irsz.dat", "abc");
  // The file written under a relative name is read back under the absolute name.
  EXPECT_EQ(ReadAll(fs, FDir.Path16() + u"/Irsz.dat"), "abc") << "absolute names as given";
  // ExpandFileName resolves ".." against the base directory, even though "sub" does not exist.
  EXPECT_EQ(fs.ExpandFileName(u"sub/../Irsz.dat"), FDir.Path16() + u"/Irsz.dat");
  EXPECT_TRUE(fs.FileExists(u"Irsz.dat"));
  EXPECT_FALSE(fs.FileExists(u"Irsz.da?")) << "a mask is not a name";
  EXPECT_FALSE(fs.FileExists(u"Missing.dat"));
}

TEST_P(FileSystemContract, ReadsWritesAndSizes) {
  TvuFileSystem& fs = *FFs;
  // Every size and read below follows from one 3-byte write at offset 10.
  const TvuFileHandle h = fs.CreateFile(u"f.dat");
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  EXPECT_EQ(fs.FileWrite(h, 10, "xyz", 3), 3);
  // Writing at 10 on an empty file gives size 10 + 3 = 13.
  EXPECT_EQ(fs.GetFileSize(h), 13);
  char buf[8] = {};
  EXPECT_EQ(fs.FileRead(h, 0, buf, 2), 2);
  EXPECT_EQ(buf[0], 0) << "a gap reads as zero bytes";
  // Reading 8 bytes from 11 of 13 returns 2.
  EXPECT_EQ(fs.FileRead(h, 11, buf, 8), 2);
  EXPECT_EQ(fs.GetLastError(), oseHandleEof) << "a short read at the end is not a failure";
  EXPECT_TRUE(fs.EndOfFile(h, 13));
  EXPECT_FALSE(fs.EndOfFile(h, 12));
  // SetFileSize only cuts: 100 leaves 13, and 11 then trims the file.
  fs.SetFileSize(h, 100);
  EXPECT_EQ(fs.GetFileSize(h), 13) << "SetFileSize never grows";
  fs.SetFileSize(h, 11);
  EXPECT_EQ(fs.GetFileSize(h), 11);
  EXPECT_TRUE(fs.FlushFile(h));
  EXPECT_TRUE(fs.CloseFile(h));
  // A second close fails with oseInvalidHandle, and GetFileSize on that handle throws instead of
  // returning a value.
  EXPECT_FALSE(fs.CloseFile(h));
  EXPECT_EQ(fs.GetLastError(), oseInvalidHandle);
  EXPECT_THROW(fs.GetFileSize(h), EVdbEngine);
}

TEST_P(FileSystemContract, ReadOnlyHandlesRefuseWrites) {
  TvuFileSystem& fs = *FFs;
  WriteFile(fs, u"f.dat", "abc");
  const TvuFileHandle h = fs.OpenFile(u"f.dat", fmOpenRead | fmShareDenyNone);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  // A write through a read-only handle returns 0 with oseAccessDenied, SetFileSize throws, and the
  // file keeps its bytes.
  EXPECT_EQ(fs.FileWrite(h, 0, "z", 1), 0);
  EXPECT_EQ(fs.GetLastError(), oseAccessDenied);
  EXPECT_THROW(fs.SetFileSize(h, 1), EVdbEngine);
  fs.CloseFile(h);
  EXPECT_EQ(ReadAll(fs, u"f.dat"), "abc");
}

TEST_P(FileSystemContract, OpeningAMissingFileSaysWhy) {
  TvuFileSystem& fs = *FFs;
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFile(u"none.dat", kShared)));
  EXPECT_EQ(fs.GetLastError(), oseFileNotFound);
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFile(u"nodir/none.dat", kShared)));
  // Either code is accepted for a missing directory, so each file system may report it its own
  // way.
  EXPECT_TRUE(fs.GetLastError() == osePathNotFound || fs.GetLastError() == oseFileNotFound);
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.CreateFile(u"nodir/x.dat")));
}

TEST_P(FileSystemContract, RenameNeverReplacesATarget) {
  TvuFileSystem& fs = *FFs;
  WriteFile(fs, u"a.tmp", "new");
  WriteFile(fs, u"Irsz.vdbl", "old");
  // Renaming onto an existing name fails with oseAlreadyExists and leaves the target's bytes
  // alone.
  EXPECT_FALSE(fs.RenameFile(u"a.tmp", u"Irsz.vdbl"));
  EXPECT_EQ(fs.GetLastError(), oseAlreadyExists);
  EXPECT_EQ(ReadAll(fs, u"Irsz.vdbl"), "old");
  EXPECT_TRUE(fs.RenameFile(u"a.tmp", u"b.vdbl"));
  EXPECT_EQ(ReadAll(fs, u"b.vdbl"), "new");
  EXPECT_FALSE(fs.FileExists(u"a.tmp"));
  EXPECT_TRUE(fs.DeleteFile(u"b.vdbl"));
  // Deleting the same name twice fails the second time with oseFileNotFound.
  EXPECT_FALSE(fs.DeleteFile(u"b.vdbl"));
  EXPECT_EQ(fs.GetLastError(), oseFileNotFound);
}

TEST_P(FileSystemContract, ExistenceLooksTheExactNameUp) {
  TvuFileSystem& fs = *FFs;
  WriteFile(fs, u"Irsz.vdbt", "");
  WriteFile(fs, u"Irsz_tmp.vdbt", "");
  ASSERT_TRUE(fs.ForcePath(u"sub/deeper"));
  WriteFile(fs, u"sub/Irsz.vdbx", "");
  struct Case {
    const char16_t* Name;
    bool File, Directory;
  };
  // The expected values show lookups are case-sensitive, ignore extensions, do not expand masks,
  // accept a trailing slash on a directory, and treat the empty name as the base directory.
  const Case cases[] = {
      {u"Irsz.vdbt", true, false},      {u"irsz.vdbt", false, false},     {u"Irsz", false, false},
      {u"Irsz.vdbt.bak", false, false}, {u"Irsz*.vdbt", false, false},   {u"Irsz.vdb?", false, false},
      {u"sub/Irsz.vdbx", true, false},  {u"sub/none.vdbx", false, false}, {u"none/Irsz.vdbx", false, false},
      {u"sub", false, true},            {u"sub/deeper", false, true},     {u"sub/deeper/", false, true},
      {u"su?", false, false},           {u"", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Name, c.Name + std::char_traits<char16_t>::length(c.Name)));
    EXPECT_EQ(fs.FileExists(c.Name), c.File);
    EXPECT_EQ(fs.DirectoryExists(c.Name), c.Directory);
    // Only the file answer is checked again under the absolute name.
    EXPECT_EQ(fs.FileExists(FDir.Path16() + u"/" + c.Name), c.File) << "as an absolute name";
  }
  // A wrapper asks its target.
  TvuFileSystemWrapper wrapper(fs);
  EXPECT_TRUE(wrapper.FileExists(u"Irsz.vdbt"));
  EXPECT_FALSE(wrapper.FileExists(u"sub"));
  EXPECT_TRUE(wrapper.DirectoryExists(u"sub"));
}

TEST_P(FileSystemContract, DirectoriesAndEnumerationMasks) {
  TvuFileSystem& fs = *FFs;
  for (const char16_t* n : {u"Irsz.vdbt", u"Irsz_tmp.vdbt", u"Upper.VDBT", u"a.dat", u"b.dat",
                            u"noext", u"x.dat.bak"}) {
    WriteFile(fs, n, "");
  }
  ASSERT_TRUE(fs.ForcePath(u"sub/deeper"));
  EXPECT_TRUE(fs.DirectoryExists(u"sub/deeper/"));
  EXPECT_FALSE(fs.DirectoryExists(u"a.dat"));
  // CreateDir on an existing directory fails, and RemoveDir refuses "sub" while it holds "deeper".
  EXPECT_FALSE(fs.CreateDir(u"sub"));
  EXPECT_FALSE(fs.RemoveDir(u"sub")) << "not empty";

  struct Case {
    const char16_t* Mask;
    std::int32_t Attr;
    std::set<std::u16string> Expected;
  };
  // Attr 0 lists files only, and faDirectory adds directories. "*.*" also matches "noext", "*.dat"
  // does not match "x.dat.bak", and "*.vdbt" does not match "Upper.VDBT".
  const Case cases[] = {
      {u"*.vdbt", 0, {u"Irsz.vdbt", u"Irsz_tmp.vdbt"}},  // names are case-sensitive
      {u"?.dat", 0, {u"a.dat", u"b.dat"}},
      {u"*.*", 0, {u"Irsz.vdbt", u"Irsz_tmp.vdbt", u"Upper.VDBT", u"a.dat", u"b.dat", u"noext",
                   u"x.dat.bak"}},
      {u"*", faDirectory, {u"Irsz.vdbt", u"Irsz_tmp.vdbt", u"Upper.VDBT", u"a.dat", u"b.dat",
                           u"noext", u"x.dat.bak", u"sub"}},
      {u"*.dat", 0, {u"a.dat", u"b.dat"}},
      {u"Irsz*", 0, {u"Irsz.vdbt", u"Irsz_tmp.vdbt"}},
      {u"sub/*", faDirectory, {u"deeper"}},
      {u"*.mmo", 0, {}},
  };
  for (const Case& c : cases) {
    std::set<std::u16string> found;
    TvuFindFileRec rec;
    // FindFirstFile begins the listing and FindNextFile continues it until it returns false.
    // FindFileClose is called after the loop whether or not any name was found.
    for (bool ok = fs.FindFirstFile(c.Mask, c.Attr, rec); ok; ok = fs.FindNextFile(rec)) {
      found.insert(rec.Name);
    }
    fs.FindFileClose(rec);
    EXPECT_EQ(found, c.Expected) << VdbUtf16ToUtf8(c.Mask);
  }
  EXPECT_TRUE(fs.RemoveDir(u"sub/deeper"));
  EXPECT_TRUE(fs.RemoveDir(u"sub"));
}

TEST_P(FileSystemContract, CopyFileCopiesTheBytes) {
  TvuFileSystem& fs = *FFs;
  std::string big(200000, '\0');
  // i * 7 cut to a byte gives a varying pattern, so a misplaced or repeated chunk in the copy
  // shows up.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  WriteFile(fs, u"src", big);
  ASSERT_TRUE(fs.CopyFile(u"src", u"dst"));
  EXPECT_EQ(ReadAll(fs, u"dst"), big);
}

TEST_P(FileSystemContract, DeletedFileStaysUsableThroughItsHandle) {
  TvuFileSystem& fs = *FFs;
  WriteFile(fs, u"f", "abc");
  const TvuFileHandle h = fs.OpenFile(u"f", kShared);
  // HandleFileId and FileIdOf name the same file, even when it is reached through "./f".
  const auto id = fs.HandleFileId(h);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(fs.FileIdOf(u"./f"), id) << "one file, one identity, whatever the name";
  ASSERT_TRUE(fs.DeleteFile(u"f"));
  char buf[3];
  // After DeleteFile the open handle still reads all 3 bytes, while the name no longer resolves to
  // an identity.
  EXPECT_EQ(fs.FileRead(h, 0, buf, 3), 3);
  EXPECT_FALSE(fs.FileIdOf(u"f").has_value());
  fs.CloseFile(h);
}

TEST_P(FileSystemContract, ShareModesAndLocksBetweenOpenings) {
  TvuFileSystem& fs = *FFs;
  WriteFile(fs, u"f", std::string(10, 'x'));
  const TvuFileHandle a = fs.OpenFile(u"f", kShared);
  // Any held shared opening keeps an exclusive opening out.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFile(u"f", kExclusive)));
  const TvuFileHandle b = fs.OpenFile(u"f", kShared);
  const TvuFileHandle c = fs.OpenFile(u"f", kShared);
  ASSERT_TRUE(fs.LockFile(a, 0, 4, true));
  EXPECT_FALSE(fs.LockFile(b, 3, 5, true));
  // Closing c, which holds no locks, must not drop a's lock on [0,4).
  fs.CloseFile(c);
  EXPECT_FALSE(fs.LockFile(b, 3, 5, true));
  // Unlocking [2,3) splits a's range, so b can take byte 2 but not byte 3.
  ASSERT_TRUE(fs.UnlockFile(a, 2, 3, true));  // a keeps [0,2) and [3,4)
  EXPECT_TRUE(fs.LockFile(b, 2, 3, true));
  EXPECT_FALSE(fs.LockFile(b, 3, 4, true));
  fs.CloseFile(a);
  fs.CloseFile(b);
}

TEST_P(FileSystemContract, ASizedOpeningSeesTheSizeAndTheShareModeOfAPlainOne) {
  TvuFileSystem& fs = *FFs;
  WriteFile(fs, u"f", std::string(13, 'x'));
  std::int64_t size = 0;
  const TvuFileHandle a = fs.OpenFileSized(u"f", kShared, size);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(a));
  EXPECT_EQ(size, 13);
  EXPECT_EQ(size, fs.GetFileSize(a));
  // The write at 20 grows the file to 21, and the next sized opening reports that size.
  EXPECT_EQ(fs.FileWrite(a, 20, "y", 1), 1);
  const TvuFileHandle b = fs.OpenFileSized(u"f", kShared, size);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(b));
  EXPECT_EQ(size, 21);
  size = 0;
  // Every refused sized opening sets size to -1, whether the cause is a sharing violation or a
  // missing file.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFileSized(u"f", kExclusive, size)));
  EXPECT_EQ(fs.GetLastError(), oseSharingViolation);
  EXPECT_EQ(size, -1);
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFileSized(u"none", kShared, size)));
  EXPECT_EQ(fs.GetLastError(), oseFileNotFound);
  EXPECT_EQ(size, -1);
  fs.CloseFile(a);
  fs.CloseFile(b);
}

TEST_P(FileSystemContract, OpenOrCreateNeverTruncatesAndCreatesOnlyWhereItCan) {
  TvuFileSystem& fs = *FFs;
  WriteFile(fs, u"kept", "abcdef");
  std::int64_t size = 0;
  const TvuFileHandle kept = fs.OpenOrCreateFile(u"kept", kShared, size);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(kept));
  EXPECT_EQ(size, 6);
  EXPECT_EQ(ReadAll(fs, u"kept"), "abcdef") << "an existing file keeps its bytes";
  // Another opening that holds the file exclusively keeps it from this one, as OpenFile does.
  WriteFile(fs, u"other", "xy");
  const TvuFileHandle holder = fs.OpenFile(u"other", kExclusive);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(holder));
  // An exclusive holder refuses OpenOrCreateFile just as it refuses OpenFile, and the held file
  // keeps its bytes.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenOrCreateFile(u"other", kShared, size)));
  EXPECT_EQ(fs.GetLastError(), oseSharingViolation);
  fs.CloseFile(holder);
  EXPECT_EQ(ReadAll(fs, u"other"), "xy");
  // A missing file is made empty by the opening itself, or the answer is that it is missing
  // and the caller makes it.
  const TvuFileHandle made = fs.OpenOrCreateFile(u"made", kShared, size);
  if (TvuFileSystem::IsValidHandle(made)) {
    EXPECT_EQ(size, 0);
    EXPECT_TRUE(fs.FileExists(u"made"));
    // It is shared as asked: a second opening joins it, an exclusive one is refused.
    const TvuFileHandle second = fs.OpenOrCreateFile(u"made", kShared, size);
    ASSERT_TRUE(TvuFileSystem::IsValidHandle(second));
    EXPECT_EQ(fs.FileWrite(made, 0, "m", 1), 1);
    char c = 0;
    EXPECT_EQ(fs.FileRead(second, 0, &c, 1), 1);
    EXPECT_EQ(c, 'm');
    EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFile(u"made", kExclusive)));
    fs.CloseFile(second);
    fs.CloseFile(made);
  } else {
    EXPECT_EQ(fs.GetLastError(), oseFileNotFound);
    EXPECT_EQ(size, -1);
    EXPECT_FALSE(fs.FileExists(u"made"));
  }
  // A missing directory is never created here.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenOrCreateFile(u"nodir/x", kShared, size)));
  EXPECT_TRUE(fs.GetLastError() == osePathNotFound || fs.GetLastError() == oseFileNotFound);
  fs.CloseFile(kept);
}

TEST_P(FileSystemContract, AWholeCreationShowsTheContentAtOnceOrLeavesItToTheCaller) {
  TvuFileSystem& fs = *FFs;
  const std::string header = "0123456789abcdefghijklmnopqrst";
  // Either the file system does not support CreateWhole, in which case it must leave no file, or
  // the header must be readable the moment the call returns.
  const TvuFileHandle h =
      fs.CreateWhole(u"whole", header.data(), static_cast<std::int64_t>(header.size()), kShared);
  if (!TvuFileSystem::IsValidHandle(h)) {
    EXPECT_EQ(fs.GetLastError(), oseNotSupported);
    EXPECT_FALSE(fs.FileExists(u"whole"));
    return;
  }
  EXPECT_EQ(ReadAll(fs, u"whole"), header);
  // The returned handle is the file under the name, not a temporary file.
  EXPECT_EQ(*fs.HandleFileId(h), *fs.FileIdOf(u"whole"));
  // Opened as asked: shared with a second opening, not with an exclusive one.
  const TvuFileHandle second = fs.OpenFile(u"whole", kShared);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(second));
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFile(u"whole", kExclusive)));
  // Writing one byte at 30 after the 30-byte header makes the size 31, which the second opening
  // sees.
  EXPECT_EQ(fs.FileWrite(h, 30, "u", 1), 1);
  EXPECT_EQ(fs.GetFileSize(second), 31);
  fs.CloseFile(second);
  // An existing name is never replaced.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.CreateWhole(u"whole", "x", 1, kShared)));
  EXPECT_EQ(fs.GetLastError(), oseAlreadyExists);
  EXPECT_EQ(ReadAll(fs, u"whole"), header + "u");
  fs.CloseFile(h);
  // A directory that is not there leaves it to the caller, who makes it.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.CreateWhole(u"nodir/whole", "x", 1, kShared)));
  EXPECT_EQ(fs.GetLastError(), oseNotSupported);
}

TEST_P(FileSystemContract, ASmallFileIsReadWholeOrUpToTheLimit) {
  TvuFileSystem& fs = *FFs;
  WriteFile(fs, u"side.collver", "Hungarian=153.120.42\n");
  std::string text = "old";
  // The text already holds "old" before each call, so a result that kept old content would show.
  ASSERT_TRUE(fs.ReadSmallFile(u"side.collver", 4096, text));
  EXPECT_EQ(text, "Hungarian=153.120.42\n");
  // A limit of 9 returns only the first 9 bytes.
  ASSERT_TRUE(fs.ReadSmallFile(u"side.collver", 9, text));
  EXPECT_EQ(text, "Hungarian") << "no more than the limit";
  WriteFile(fs, u"empty", "");
  ASSERT_TRUE(fs.ReadSmallFile(u"empty", 4096, text));
  EXPECT_EQ(text, "");
  // Longer than one read of the stack buffer, shorter and longer than the limit.
  std::string big(10000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 23);
  WriteFile(fs, u"big", big);
  // The 10000-byte file is read whole under a limit of 20000 and cut to its first 9000 bytes under
  // a limit of 9000.
  ASSERT_TRUE(fs.ReadSmallFile(u"big", 20000, text));
  EXPECT_EQ(text, big);
  ASSERT_TRUE(fs.ReadSmallFile(u"big", 9000, text));
  EXPECT_EQ(text, big.substr(0, 9000));
  // A missing file fails with oseFileNotFound and empties the text.
  EXPECT_FALSE(fs.ReadSmallFile(u"missing.collver", 4096, text));
  EXPECT_EQ(fs.GetLastError(), oseFileNotFound);
  EXPECT_EQ(text, "");
  ASSERT_TRUE(fs.ForcePath(u"sub"));
  EXPECT_FALSE(fs.ReadSmallFile(u"sub", 4096, text)) << "a directory is no file";
}

TEST_P(FileSystemContract, AListingOfManyFilesHasEveryNameOnce) {
  TvuFileSystem& fs = *FFs;
  // Enough long names for several reads of the directory, some of them not plain ASCII.
  std::set<std::u16string> files;
  // 1200 long names, with every 97th (13 of them, from 0 to 1164) made non-ASCII.
  for (int i = 0; i < 1200; ++i) {
    std::u16string name = u"Telepules_" + VdbUtf8ToUtf16(std::to_string(i)) + u"_hataraban_leletek.vdbt";
    if (i % 97 == 0) name = u"\u00C1rp\u00E1s_" + VdbUtf8ToUtf16(std::to_string(i)) + u"_\u0151rs\u00E9g.vdbt";
    WriteFile(fs, name, "");
    files.insert(name);
  }
  ASSERT_TRUE(fs.ForcePath(u"sub"));
  std::set<std::u16string> found;
  std::size_t count = 0;
  TvuFindFileRec rec;
  for (bool ok = fs.FindFirstFile(u"*", 0, rec); ok; ok = fs.FindNextFile(rec)) {
    found.insert(rec.Name);
    ++count;
  }
  fs.FindFileClose(rec);
  // The set would hide a name listed twice, so the raw count is checked as well. Mask "*" with
  // attr 0 leaves out "sub".
  EXPECT_EQ(count, files.size()) << "each name once, no directory";
  EXPECT_EQ(found, files);
  files.insert(u"sub");
  found.clear();
  for (bool ok = fs.FindFirstFile(u"*", faDirectory, rec); ok; ok = fs.FindNextFile(rec)) found.insert(rec.Name);
  fs.FindFileClose(rec);
  EXPECT_EQ(found, files);
  // Listing inside a missing directory fails, and the error must not be oseFileNotFound, which
  // would make it look like an empty listing.
  EXPECT_FALSE(fs.FindFirstFile(u"nodir/*", 0, rec));
  EXPECT_NE(fs.GetLastError(), oseFileNotFound) << "a missing directory is not an empty one";
}

INSTANTIATE_TEST_SUITE_P(
    AllFileSystems, FileSystemContract,
    ::testing::Values(
        FsFactory{"OS", [](const std::u16string& base) -> std::unique_ptr<TvuFileSystem> {
                    return std::make_unique<TvuOSFileSystem>(base);
                  }},
        FsFactory{"Memory", [](const std::u16string& base) -> std::unique_ptr<TvuFileSystem> {
                    auto fs = std::make_unique<TvuMemoryFileSystem>(8192, base);
                    // The memory file system starts without the base directory, so it is made here
                    // to match the temporary directory that exists on disk.
                    fs->ForcePath(base);
                    return fs;
                  }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(FileSystemCopy, CopyFromMovesATreeBetweenFileSystems) {
  TvuMemoryFileSystem mem;
  mem.ForcePath(u"/db/sub");
  WriteFile(mem, u"/db/Irsz.vdbt", "table");
  WriteFile(mem, u"/db/sub/Irsz.vdbm", "memo");
  TTempDir dir;
  TvuOSFileSystem os(dir.Path16());
  // CopyFrom copies the whole tree, subdirectories included, from the memory file system to "copy"
  // under the OS base. A missing source directory makes it fail.
  ASSERT_TRUE(os.CopyFrom(mem, u"/db", u"copy"));
  EXPECT_EQ(ReadAll(os, u"copy/Irsz.vdbt"), "table");
  EXPECT_EQ(ReadAll(os, u"copy/sub/Irsz.vdbm"), "memo");
  EXPECT_FALSE(os.CopyFrom(mem, u"/missing", u"copy2"));
}

// --- POSIX details ---------------------------------------------------------------------

TEST(OSFileSystem, DescriptorsAreCloseOnExecAndNewFilesAre0666LessUmask) {
  TTempDir dir;
  TvuOSFileSystem fs(dir.Path16());
  // The umask is set only around the creation and restored at once. 0666 without the bits of 022
  // gives 0644.
  const mode_t old = ::umask(022);
  const TvuFileHandle h = fs.CreateFile(u"new.dat");
  ::umask(old);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  // The handle is tested as a POSIX descriptor, and must carry FD_CLOEXEC whether it came from a
  // create or an open.
  EXPECT_TRUE(::fcntl(h, F_GETFD) & FD_CLOEXEC);
  struct stat st;
  ASSERT_EQ(::stat((dir.Path() + "/new.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  const TvuFileHandle r = fs.OpenFile(u"new.dat", fmOpenRead | fmShareDenyNone);
  // Even a read-only deny-none opening is refused until the creating handle is closed.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(r)) << "create holds the file exclusively";
  fs.CloseFile(h);
  const TvuFileHandle r2 = fs.OpenFile(u"new.dat", fmOpenRead | fmShareDenyNone);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(r2));
  EXPECT_TRUE(::fcntl(r2, F_GETFD) & FD_CLOEXEC);
  fs.CloseFile(r2);
}

TEST(OSFileSystem, AFileThatMayOnlyBeReadOpensForReading) {
  // Permission bits do not stop root, so the read-write refusal checked below could not happen as
  // root.
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
  TTempDir dir;
  TvuOSFileSystem fs(dir.Path16());
  WriteFile(fs, u"ro.dat", "abc");
  ASSERT_EQ(::chmod((dir.Path() + "/ro.dat").c_str(), 0444), 0);
  const TvuFileHandle h = fs.OpenFile(u"ro.dat", fmOpenRead | fmShareDenyNone);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  char buf[3];
  EXPECT_EQ(fs.FileRead(h, 0, buf, 3), 3);
  // With mode 0444 a read opening works, while a read-write opening fails with oseAccessDenied.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(fs.OpenFile(u"ro.dat", kShared)));
  EXPECT_EQ(fs.GetLastError(), oseAccessDenied);
  fs.CloseFile(h);
}

// --- Error mapping ---------------------------------------------------------------------

TEST(OSFileSystem, OpenOrCreateMakesAMissingFileInTheOpeningItself) {
  TTempDir dir;
  TvuOSFileSystem fs(dir.Path16());
  std::int64_t size = -1;
  const TvuFileHandle h = fs.OpenOrCreateFile(u"Irsz.vdbv", fmOpenReadWrite | fmShareDenyNone, size);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  EXPECT_EQ(size, 0);
  // The handle is the file under the name, with nothing made aside.
  EXPECT_EQ(*fs.HandleFileId(h), *fs.FileIdOf(u"Irsz.vdbv"));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path())) ++entries;
  EXPECT_EQ(entries, 1u);
  fs.CloseFile(h);
}

TEST(ErrnoMapping, KeepsBusyCorruptAndFailedApart) {
  struct Case {
    int Errno;
    std::int32_t Code;
  };
  // Each errno maps to one code, and 0 maps to oseNone.
  const Case cases[] = {
      {ENOENT, oseFileNotFound}, {ENOTDIR, osePathNotFound}, {EACCES, oseAccessDenied},
      {EPERM, oseAccessDenied},  {EBADF, oseInvalidHandle},  {EAGAIN, oseLockViolation},
      {EBUSY, oseSharingViolation}, {EBADMSG, oseDataCorrupt}, {EUCLEAN, oseDataCorrupt},
      {EIO, oseIoFailure},       {ENOSPC, oseDiskFull},      {EEXIST, oseAlreadyExists},
      {ENOLCK, oseNoLockingSupport}, {EROFS, oseWriteProtect}, {ENAMETOOLONG, oseNameTooLong},
      {0, oseNone},
  };
  for (const Case& c : cases) EXPECT_EQ(vuOSErrorFromErrno(c.Errno).Code, c.Code) << c.Errno;
  // Only the lock violation counts as busy. I/O failure and corrupt data stay separate, non-busy
  // codes.
  EXPECT_TRUE(vuIsBusyError(vuOSErrorFromErrno(EAGAIN).Code));
  EXPECT_FALSE(vuIsBusyError(vuOSErrorFromErrno(EIO).Code));
  EXPECT_FALSE(vuIsBusyError(vuOSErrorFromErrno(EBADMSG).Code));
  EXPECT_NE(vuOSErrorFromErrno(EIO).Code, vuOSErrorFromErrno(EBADMSG).Code);
}

TEST(ErrnoMapping, TextsComeFromTheCLocale) {
  // Whatever the process locale (the application runs Hungarian), texts stay English.
  const char* old = std::setlocale(LC_ALL, nullptr);
  const std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "hu_HU.UTF-8");
  EXPECT_EQ(vuOSErrorFromErrno(ENOENT).Text, u"No such file or directory");
  std::setlocale(LC_ALL, saved.c_str());
  TvuMemoryFileSystem fs;
  EXPECT_EQ(fs.GetErrorMessage(oseNoLockingSupport), u"No locking support");
  // A code with no text of its own gets the generic message.
  EXPECT_EQ(fs.GetErrorMessage(1234), u"Unknown reason");
  EXPECT_EQ(fs.GetErrorMessage(oseFileNotFound), u"No such file or directory");
}

TEST(MemoryFileSystem, RandomWritesReadsAndCutsEqualAPlainByteModel) {
  // Writes, reads and cuts of random places and lengths, many across the boundaries of the
  // pieces a file's bytes are kept in, against one contiguous array of bytes.
  const std::uint32_t seed = vidora_test::Seed("MemoryFileSystem.RandomWritesReadsAndCuts");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  TvuMemoryFileSystem fs;
  const TvuFileHandle h = fs.CreateFile(u"f");
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  std::vector<std::uint8_t> model;
  constexpr std::int64_t kSpan = 200000;
  // The loop stops at the first failure so one wrong byte does not flood the output.
  for (int step = 0; step < 2000 && !::testing::Test::HasFailure(); ++step) {
    const std::int64_t pos = static_cast<std::int64_t>(random() % kSpan);
    // Most counts are below 3000, and every tenth step allows up to 70000.
    const std::int64_t count = static_cast<std::int64_t>(random() % (step % 10 == 0 ? 70000 : 3000));
    // Values 0 and 1 write, 2 reads, and 3 cuts one time in three, so about one step in twelve
    // cuts.
    switch (random() % 4) {
      case 0:
      case 1: {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count));
        // Written bytes are never zero, so a gap that reads as anything but zero would differ from
        // the zero-filled model.
        for (auto& b : bytes) b = static_cast<std::uint8_t>(1 + random() % 255);
        ASSERT_EQ(fs.FileWrite(h, pos, bytes.data(), count), count);
        // Growing the model fills the new bytes with zeros, which matches how a file system reads
        // a gap.
        if (static_cast<std::int64_t>(model.size()) < pos + count) model.resize(static_cast<std::size_t>(pos + count));
        std::copy(bytes.begin(), bytes.end(), model.begin() + pos);
        break;
      }
      case 2: {
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count), 0xEE);
        const std::int64_t size = static_cast<std::int64_t>(model.size());
        // Example: size 1000, pos 900 and count 300 expect 100 bytes, and a position at or past
        // the end expects 0.
        const std::int64_t expected = pos >= size ? 0 : std::min(count, size - pos);
        ASSERT_EQ(fs.FileRead(h, pos, bytes.data(), count), expected);
        // std::min(pos, size) keeps the model iterator in range when nothing is expected.
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.begin() + expected, model.begin() + std::min(pos, size)));
        break;
      }
      default: {
        // Cuts are rarer than writes, so that files grow long.
        if (random() % 3 != 0) break;
        const std::int64_t size = static_cast<std::int64_t>(random() % kSpan);
        fs.SetFileSize(h, size);
        // SetFileSize never grows the file, so the model only shrinks.
        if (size < static_cast<std::int64_t>(model.size())) model.resize(static_cast<std::size_t>(size));
        break;
      }
    }
    ASSERT_EQ(fs.GetFileSize(h), static_cast<std::int64_t>(model.size()));
  }
  EXPECT_EQ(fs.Contents(u"f"), model);
  // TotalBytes has to match the one file's size and drop to 0 once the file is deleted.
  EXPECT_EQ(fs.TotalBytes(), static_cast<std::int64_t>(model.size()));
  EXPECT_TRUE(fs.CloseFile(h));
  EXPECT_TRUE(fs.DeleteFile(u"f"));
  EXPECT_EQ(fs.TotalBytes(), 0);
}

// --- Forwarding base -------------------------------------------------------------------

// Overrides one operation; everything else reaches the real file system.
class TFailingWrites : public TvuFileSystemWrapper {
 public:
  using TvuFileSystemWrapper::TvuFileSystemWrapper;
  // Every write fails with oseDiskFull and 0 bytes written; all other operations go to the wrapped
  // file system.
  std::int64_t FileWrite(TvuFileHandle, std::int64_t, const void*, std::int64_t) override {
    SetLastError(oseDiskFull);
    return 0;
  }
};

TEST(FileSystemWrapper, ATestDoubleOverridesOneOperation) {
  TvuMemoryFileSystem mem;
  TFailingWrites fs(mem);
  const TvuFileHandle h = fs.CreateFile(u"f");
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  EXPECT_EQ(fs.FileWrite(h, 0, "abc", 3), 0);
  EXPECT_EQ(fs.GetLastError(), oseDiskFull);
  // The handle from the wrapper is valid on mem, and a write straight to mem still works.
  EXPECT_EQ(mem.FileWrite(h, 0, "abc", 3), 3);
  char buf[3];
  EXPECT_EQ(fs.FileRead(h, 0, buf, 3), 3);
  EXPECT_TRUE(fs.CloseFile(h));
  // Closing through the wrapper closes the underlying handle.
  EXPECT_EQ(mem.OpenHandleCount(), 0u);
}

TEST(FileSystemWrapper, PhysicallyExclusiveWrapperMakesOpeningsExclusive) {
  TvuMemoryFileSystem mem;
  WriteFile(mem, u"f", "x");
  TvuFileSystemWrapper fs(mem);
  fs.SetPhysicallyExclusive(true);
  const TvuFileHandle h = fs.OpenFile(u"f", kShared);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(h));
  // The wrapper's opening asked for kShared, yet it keeps out even a read-only deny-none opening
  // made directly on mem.
  EXPECT_FALSE(TvuFileSystem::IsValidHandle(mem.OpenFile(u"f", fmOpenRead | fmShareDenyNone)));
  fs.CloseFile(h);
}

TEST(FileSystemWrapper, APhysicallyExclusiveWrapperReadsASmallFileThroughAnExclusiveOpening) {
  TvuMemoryFileSystem mem;
  WriteFile(mem, u"f.collver", "x=1\n");
  const TvuFileHandle held = mem.OpenFile(u"f.collver", fmOpenRead | fmShareDenyNone);
  ASSERT_TRUE(TvuFileSystem::IsValidHandle(held));
  TvuFileSystemWrapper fs(mem);
  std::string text;
  ASSERT_TRUE(fs.ReadSmallFile(u"f.collver", 4096, text));
  EXPECT_EQ(text, "x=1\n");
  fs.SetPhysicallyExclusive(true);
  // Once the wrapper is physically exclusive, its opening for the read counts as exclusive, so the
  // shared handle held on mem blocks it until that handle is closed.
  EXPECT_FALSE(fs.ReadSmallFile(u"f.collver", 4096, text)) << "the shared opening held keeps it out";
  mem.CloseFile(held);
  ASSERT_TRUE(fs.ReadSmallFile(u"f.collver", 4096, text));
  EXPECT_EQ(text, "x=1\n");
}

}  // namespace
}  // namespace vdb
