// Threads on the call interface: two cursors of one relation used by two threads at the same
// time (one appends and reads back, the other walks the table) see every byte right and get
// no error; one cursor used by two threads at once is refused with -19 for the thread that
// comes second, never a crash. Both are step-bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "VdbApiTestSupport.h"

namespace vdbapi_test {
namespace {

// SetUp appends r0 to r39, each with N equal to its suffix; the counts and step bounds below build
// on this.
constexpr int kInitialRows = 40;

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Sess = OpenSession(EmptyDatabaseDir("threads"));
    // NAME is the primary key. Records are placed and read by each field's InternalPosition, taken
    // from the cached specs.
    const TVdbFieldSpec fields[] = {FieldSpec(1, u"NAME", VDB_TYPE_STRING, 30), FieldSpec(2, u"N", VDB_TYPE_INTEGER),
                                    FieldSpec(3, u"NOTE", VDB_TYPE_MEMO)};
    TVdbKeySpec key{};
    key.IsPrimaryKey = true;
    const std::u16string keyName = u"PK", keyFields = u"NAME";
    std::copy(keyName.begin(), keyName.end(), key.Name);
    std::copy(keyFields.begin(), keyFields.end(), key.Fields);
    TVdbTableInfo info{};
    const std::u16string n(u"Szalak");
    std::copy(n.begin(), n.end(), info.FileName);
    ASSERT_EQ(VdbSessCreateTable(Sess, &info, W(u""), 3, fields, 1, &key, 0, nullptr, 0, nullptr), 0);
    Rltn = VdbSessOpenTable(Sess, W(u"Szalak"), W(u""), VDB_RIGHTS_WRITE, false, false);
    ASSERT_GT(Rltn, 0);
    const int16_t t = VdbTableCreate(Rltn, W(u"Szalak"));
    ASSERT_GT(t, 0);
    ASSERT_EQ(VdbTableGetFieldSpec(t, 1, &Name), 0);
    ASSERT_EQ(VdbTableGetFieldSpec(t, 2, &N), 0);
    RecordSize = VdbTableGetRecordSize(t);
    for (int i = 0; i < kInitialRows; ++i) ASSERT_EQ(Add(t, "r" + std::to_string(i), i), 0);
    ASSERT_EQ(VdbTableDelete(t), 0);
  }
  void TearDown() override { EXPECT_EQ(VdbSessDelete(Sess), 0); }

  // The note's length grows with the name (seven stars per character), so a note from another
  // record cannot match. For example, "r5" gives "note of r5" followed by 14 stars.
  static std::string NoteOf(const std::string& name) { return "note of " + name + std::string(name.size() * 7, '*'); }

  // The record is appended, the blank record is read, fields and note are set and the append is
  // confirmed. -1000 to -1003 tell which step failed; otherwise the confirm's result (0 expected)
  // is returned.
  int16_t Add(int16_t t, const std::string& name, int32_t n) {
    std::vector<uint8_t> record(static_cast<std::size_t>(RecordSize), 0);
    if (VdbTableAppend(t) != 0) return -1000;
    if (VdbTableGetRecord(t, record.data(), RecordSize) != 0) return -1001;
    SetAnsiField(record, Name, name);
    uint8_t* field = record.data() + N.InternalPosition;
    // For a five-byte slot the leading byte is set to 1 before the value; CheckCurrent skips the
    // same byte.
    if (N.InternalSize == 5) *field++ = 1;
    std::memcpy(field, &n, sizeof n);
    if (VdbTableSetRecord(t, record.data(), RecordSize) != 0) return -1002;
    const std::string note = NoteOf(name);
    if (VdbTableSetBlob(t, 3, note.data(), static_cast<int32_t>(note.size())) != 0) return -1003;
    return VdbTableAppendConfirm(t);
  }

  // The current record of `t` is whole: its number and note belong to its name. Empty, or
  // what is wrong.
  std::string CheckCurrent(int16_t t) {
    std::vector<uint8_t> record(static_cast<std::size_t>(RecordSize), 0);
    if (const int r = VdbTableGetRecord(t, record.data(), RecordSize); r != 0) return "get record " + std::to_string(r);
    const std::string name = GetAnsiField(record, Name);
    if (name.size() < 2) return "name \"" + name + "\"";
    int32_t n = 0;
    std::memcpy(&n, record.data() + N.InternalPosition + (N.InternalSize == 5 ? 1 : 0), sizeof n);
    // The name without its first letter must equal N: "w1003" needs 1003.
    if (std::to_string(n) != name.substr(1)) return "number " + std::to_string(n) + " for " + name;
    int16_t type = 0;
    const int32_t length = VdbTableInitGetBlob(t, 3, -1, &type);
    if (length < 0) return "note length " + std::to_string(length);
    std::string note(static_cast<std::size_t>(length), '\0');
    if (VdbTablePerformGetBlob(t, note.data(), length) != length) return "note read";
    if (note != NoteOf(name)) return "note \"" + note + "\" of " + name;
    return {};
  }

  int16_t Sess = 0;
  int16_t Rltn = 0;
  int32_t RecordSize = 0;
  TVdbFieldSpec Name{}, N{};
};

TEST_F(ThreadsTest, TwoCursorsOfOneRelationServeTwoThreadsAtOnce) {
  const int16_t writer = VdbTableCreate(Rltn, W(u"Szalak"));
  const int16_t reader = VdbTableCreate(Rltn, W(u"Szalak"));
  ASSERT_GT(writer, 0);
  ASSERT_GT(reader, 0);
  constexpr int kAppends = 150;
  constexpr int kPasses = 12;
  std::atomic<bool> writing{true};
  std::string writerFault, readerFault;
  std::thread w([&] {
    // The loop stops at the first fault, and each append is read back through the same writer
    // cursor.
    for (int i = 0; i < kAppends && writerFault.empty(); ++i) {
      const std::string name = "w" + std::to_string(1000 + i);
      if (const int r = Add(writer, name, 1000 + i); r != 0) writerFault = "append " + name + ": " + std::to_string(r);
      if (writerFault.empty()) writerFault = CheckCurrent(writer);
    }
    writing = false;
  });
  std::thread r([&] {
    for (int pass = 0; pass < kPasses && readerFault.empty(); ++pass) {
      if (const int first = VdbTableFirst(reader); first < 0) {
        readerFault = "first " + std::to_string(first);
        break;
      }
      // The step count is bounded by the final record count plus one, so a pass ends even if the
      // move never reports the end.
      for (int step = 0; step < kInitialRows + kAppends + 1; ++step) {
        if (std::string fault = CheckCurrent(reader); !fault.empty()) {
          readerFault = "pass " + std::to_string(pass) + ": " + fault;
          break;
        }
        const int moved = VdbTableMoveBy(reader, 1);
        // Reaching the end finishes the pass and is not a fault.
        if (moved == VDB_ERR_NO_RECORD) break;
        if (moved < 0) {
          readerFault = "move " + std::to_string(moved);
          break;
        }
      }
    }
  });
  w.join();
  r.join();
  EXPECT_EQ(writerFault, "");
  EXPECT_EQ(readerFault, "");
  // 40 initial records plus 150 appends gives 190.
  EXPECT_EQ(VdbTableGetRecordCount(reader), kInitialRows + kAppends);
  EXPECT_FALSE(writing.load());
  // Every record whole afterwards, seen through a third cursor.
  const int16_t check = VdbTableCreate(Rltn, W(u"Szalak"));
  ASSERT_GT(check, 0);
  int32_t seen = 0;
  // The seen bound stops the walk one record past the expected total, so a cursor that never ends
  // cannot hang the test.
  for (int r = VdbTableFirst(check); r >= 0 && seen <= kInitialRows + kAppends; r = VdbTableMoveBy(check, 1)) {
    EXPECT_EQ(CheckCurrent(check), "");
    ++seen;
  }
  EXPECT_EQ(seen, kInitialRows + kAppends);
  EXPECT_EQ(VdbTableDelete(check), 0);
  EXPECT_EQ(VdbTableDelete(writer), 0);
  EXPECT_EQ(VdbTableDelete(reader), 0);
}

TEST_F(ThreadsTest, OneCursorUsedByTwoThreadsAtOnceIsRefusedNotCrashed) {
  const int16_t shared = VdbTableCreate(Rltn, W(u"Szalak"));
  ASSERT_GT(shared, 0);
  constexpr int kCalls = 3000;
  std::atomic<int> refused{0}, wrong{0};
  const auto walk = [&] {
    for (int i = 0; i < kCalls; ++i) {
      // Every fiftieth call goes back to the first record, so each walk keeps moving instead of
      // sitting at the end.
      const int r = i % 50 == 0 ? VdbTableFirst(shared) : VdbTableMoveBy(shared, 1);
      if (r == VDB_ERR_NOT_SUPPORTED) {
        ++refused;
      } else if (r < 0 && r != VDB_ERR_NO_RECORD) {
        ++wrong;
      }
    }
  };
  std::thread a(walk), b(walk);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
  // The refusal count depends on timing, so it is printed and not asserted.
  std::cout << "shared cursor: " << refused.load() << " of " << 2 * kCalls << " calls refused\n";
  // The cursor is whole afterwards.
  EXPECT_GE(VdbTableFirst(shared), 0);
  EXPECT_EQ(CheckCurrent(shared), "");
  EXPECT_EQ(VdbTableDelete(shared), 0);
}

TEST_F(ThreadsTest, HandlesMadeAndFreedOnOneThreadLeaveTheHandlesOfAnotherWhole) {
  // Handles are found without the handle list's lock: one thread takes slots and frees them
  // again, next to the slot another thread works through, which must always find its own
  // cursor and never another's; a freed handle is refused.
  const int16_t reader = VdbTableCreate(Rltn, W(u"Szalak"));
  ASSERT_GT(reader, 0);
  constexpr int kRounds = 60;
  constexpr int kReads = 400;
  std::atomic<bool> churning{true};
  std::string churnFault, readerFault;
  std::thread churn([&] {
    for (int i = 0; i < kRounds && churnFault.empty(); ++i) {
      int16_t made[3] = {};
      for (int16_t& t : made) {
        t = VdbTableCreate(Rltn, W(u"Szalak"));
        // A new handle must never equal the handle the reader thread is using.
        if (t <= 0 || t == reader) churnFault = "create " + std::to_string(t);
      }
      for (const int16_t t : made) {
        if (t <= 0) continue;
        // Nothing is appended in this test, so every new cursor must see 40 records.
        if (VdbTableGetRecordCount(t) != kInitialRows) churnFault = "count through a new handle";
        if (const int r = VdbTableDelete(t); r != 0) churnFault = "delete " + std::to_string(r);
        if (VdbTableFirst(t) >= 0) churnFault = "a freed handle still answers";
      }
    }
    churning = false;
  });
  std::thread r([&] {
    for (int i = 0; i < kReads && readerFault.empty(); ++i) {
      // Record numbers cycle through 1 to 40.
      const int32_t recNo = 1 + i % kInitialRows;
      if (const int got = VdbTableSetRecNo(reader, recNo); got != recNo) {
        readerFault = "goto " + std::to_string(recNo) + ": " + std::to_string(got);
        break;
      }
      // Each read sets readerFault, and the loop ends as soon as it is nonempty.
      readerFault = CheckCurrent(reader);
    }
  });
  churn.join();
  r.join();
  EXPECT_EQ(churnFault, "");
  EXPECT_EQ(readerFault, "");
  EXPECT_FALSE(churning.load());
  EXPECT_EQ(VdbTableDelete(reader), 0);
  // Once freed, the reader's handle must be refused.
  EXPECT_LT(VdbTableFirst(reader), 0);
}

}  // namespace
}  // namespace vdbapi_test
