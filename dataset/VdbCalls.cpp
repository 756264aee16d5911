/*
 * Wraps each exported Vdb library function as a TVdbLibraryCalls method, so callers can work with
 * std::u16string and plain references instead of raw VdbChar pointers, fixed arrays and
 * out-pointers. Most methods forward handles and numbers unchanged and return the library's result
 * code untouched. Text going into the library passes through Z or ToArray, and text coming back
 * passes through ReadText or FromArray, which stop at the first zero or at the buffer end. Some
 * methods copy between the library's raw structs and the caller's record types. One instance lives
 * inside LibraryCalls and is handed out as a TVdbCalls reference; no member state is read or
 * written here.
 */
#include "VdbCalls.h"

#include <algorithm>
#include <vector>

namespace vdbds {

namespace {

// Returns a pointer into the string's own terminated storage, so it stays valid only while that
// string lives unchanged; every wrapper hands it straight to a single library call on a const
// reference the caller still holds.
const VdbChar* Z(const std::u16string& text) { return reinterpret_cast<const VdbChar*>(text.c_str()); }

// Text of a fixed character array (terminated, or the whole array).
template <std::size_t N>
std::u16string FromArray(const VdbChar (&chars)[N]) {
  // Counts characters up to the first zero but never past N, so a full array with no terminator
  // yields all N characters instead of reading beyond the array.
  std::size_t n = 0;
  while (n < N && chars[n] != 0) ++n;
  return std::u16string(reinterpret_cast<const char16_t*>(chars), n);
}

// Writes text into a fixed array and truncates silently; with N = 4 and text "abcdef", n = min(6,
// 3) = 3, so "abc" is copied and chars[3] becomes 0, which means the array is always terminated.
template <std::size_t N>
void ToArray(VdbChar (&chars)[N], const std::u16string& text) {
  const std::size_t n = std::min(text.size(), N - 1);
  std::copy_n(text.data(), n, chars);
  chars[n] = 0;
}

// Calls f(buffer, capacity) and takes the text written into the buffer.
template <class F>
std::u16string ReadText(std::int32_t capacity, F&& f) {
  // One slot more than the capacity given to f, all zeroed, so even if f fills all capacity
  // characters without a terminator the scan below still meets a 0; with capacity 256 the buffer
  // has 257 slots.
  std::vector<VdbChar> buffer(static_cast<std::size_t>(capacity) + 1, 0);
  f(buffer.data(), capacity);
  // Anything after the first zero is dropped. f's own return value is not seen here, so callers
  // that need the library's result capture it inside their lambda.
  std::size_t n = 0;
  while (n < buffer.size() && buffer[n] != 0) ++n;
  return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), n);
}

constexpr std::int32_t kMessageChars = 256;  // 255 characters and the terminator

}  // namespace

// Returns the single process-wide TVdbLibraryCalls, built on the first call as a function-local
// static (C++11 makes that initialization thread-safe). It is exposed only as TVdbCalls, so
// callers depend on that interface type.
TVdbCalls& LibraryCalls() {
  static TVdbLibraryCalls calls;
  return calls;
}

// The library's return value is discarded and only the message text is returned, up to
// kMessageChars characters; if the library writes nothing, the zeroed buffer gives an empty
// string.
std::u16string TVdbLibraryCalls::GetErrorMsg(std::int32_t code) {
  return ReadText(kMessageChars, [&](VdbChar* b, std::int32_t n) { VdbGetErrorMsg(code, b, n); });
}
std::int16_t TVdbLibraryCalls::CreateSession(const std::u16string& location) { return VdbCreateSession(Z(location)); }
std::int16_t TVdbLibraryCalls::SessDelete(std::int16_t s) { return VdbSessDelete(s); }

std::int16_t TVdbLibraryCalls::SessGetDefaultNetParams(std::int16_t s, TVdbNetParamsRec& params) {
  // Zero-initialized, so if the call fails without writing the struct each text field comes back
  // empty and each number 0; the fields are copied whatever result says, so the caller must check
  // the returned code.
  TVdbNetParams raw{};
  const std::int16_t result = VdbSessGetDefaultNetParams(s, &raw);
  params.NetDirs = FromArray(raw.NetDirs);
  params.PrivateDir = FromArray(raw.PrivateDir);
  params.StationNo = raw.StationNo;
  params.StationName = FromArray(raw.StationName);
  params.ReadOnlyDirs = FromArray(raw.ReadOnlyDirs);
  params.ServerTimeout = raw.ServerTimeout;
  return result;
}

std::int16_t TVdbLibraryCalls::SessSetNetParams(std::int16_t s, const TVdbNetParamsRec& params) {
  // Zeroing first leaves every unused tail slot 0; ToArray then cuts any string longer than its
  // array's capacity minus one without reporting it, and the caller still gets only the library's
  // result.
  TVdbNetParams raw{};
  ToArray(raw.NetDirs, params.NetDirs);
  ToArray(raw.PrivateDir, params.PrivateDir);
  raw.StationNo = params.StationNo;
  ToArray(raw.StationName, params.StationName);
  ToArray(raw.ReadOnlyDirs, params.ReadOnlyDirs);
  raw.ServerTimeout = params.ServerTimeout;
  return VdbSessSetNetParams(s, &raw);
}

std::int16_t TVdbLibraryCalls::SessSetPasswordCallback(std::int16_t s, TVdbPasswordCallback callback) {
  return VdbSessSetPasswordCallback(s, callback);
}
std::int16_t TVdbLibraryCalls::SessSetSystemSettings(std::int16_t s, std::int32_t indexPageSize,
                                                     std::int32_t blobBlockSize) {
  return VdbSessSetSystemSettings(s, indexPageSize, blobBlockSize);
}
std::int16_t TVdbLibraryCalls::SessOpenDb(std::int16_t s, const std::u16string& location,
                                          const std::u16string& userName, const std::u16string& password,
                                          std::int32_t cacheSizeKB, std::uint32_t attributes) {
  return VdbSessOpenDb(s, Z(location), Z(userName), Z(password), cacheSizeKB, attributes);
}
std::int16_t TVdbLibraryCalls::SessCloseDb(std::int16_t s) { return VdbSessCloseDb(s); }
std::int16_t TVdbLibraryCalls::SessGetDbInfo(std::int16_t s, std::int16_t& managementLevel,
                                             std::int16_t& encryptionMethod) {
  // As in SessGetDefaultNetParams, both outputs are assigned even when result is negative, coming
  // out 0 if the library left info untouched.
  TVdbDatabaseInfo info{};
  const std::int16_t result = VdbSessGetDbInfo(s, &info);
  managementLevel = info.ManagementLevel;
  encryptionMethod = info.EncryptionMethod;
  return result;
}
std::int16_t TVdbLibraryCalls::SessSetSettings(std::int16_t s, bool caseSensitive, bool caretSwitch,
                                               bool autoCreateIndexes, std::int32_t lockingTimeout) {
  return VdbSessSetSettings(s, caseSensitive, caretSwitch, autoCreateIndexes, lockingTimeout);
}
std::int16_t TVdbLibraryCalls::SessSetLogLevel(std::int16_t s, std::int16_t level) { return VdbSessSetLogLevel(s, level); }
std::int16_t TVdbLibraryCalls::SessIsSingleFile(std::int16_t s) { return VdbSessIsSingleFile(s); }
std::int16_t TVdbLibraryCalls::SessGetLastError(std::int16_t s, std::int16_t& code, std::u16string& text) {
  // The library reports the code as a 32-bit value, but it is narrowed to int16 below, so values
  // outside -32768..32767 wrap. result is captured inside the lambda because ReadText returns only
  // the text.
  std::int32_t raw = 0;
  std::int16_t result = 0;
  text = ReadText(kMessageChars, [&](VdbChar* b, std::int32_t n) { result = VdbSessGetLastError(s, &raw, b, n); });
  code = static_cast<std::int16_t>(raw);
  return result;
}
std::int16_t TVdbLibraryCalls::SessBeginTransaction(std::int16_t s) { return VdbSessBeginTransaction(s); }
std::int16_t TVdbLibraryCalls::SessEndTransaction(std::int16_t s) { return VdbSessEndTransaction(s); }
std::int16_t TVdbLibraryCalls::SessCancelTransaction(std::int16_t s) { return VdbSessCancelTransaction(s); }
std::int16_t TVdbLibraryCalls::SessGetIsolationLevel(std::int16_t s) { return VdbSessGetIsolationLevel(s); }
std::int16_t TVdbLibraryCalls::SessOpenTable(std::int16_t s, const std::u16string& tableName,
                                             const std::u16string& key, std::uint16_t rights, bool withRelTables,
                                             bool force) {
  return VdbSessOpenTable(s, Z(tableName), Z(key), rights, withRelTables, force);
}
std::int16_t TVdbLibraryCalls::SessFindRltnHdl(std::int16_t s, const std::u16string& name) {
  return VdbSessFindRltnHdl(s, Z(name));
}
std::int16_t TVdbLibraryCalls::SessCloseUnneededTables(std::int16_t s) { return VdbSessCloseUnneededTables(s); }
std::int16_t TVdbLibraryCalls::SessAddTable(std::int16_t s, const std::u16string& tablePath) {
  return VdbSessAddTable(s, Z(tablePath));
}
std::int16_t TVdbLibraryCalls::SessRemoveTable(std::int16_t s, const std::u16string& tableName) {
  return VdbSessRemoveTable(s, Z(tableName));
}
// maxLen is the capacity passed to the library; ReadText adds one extra zeroed slot for the
// terminator. The library's 32-bit result is returned unchanged.
std::int32_t TVdbLibraryCalls::SessGetTableNames(std::int16_t s, std::u16string& names, std::int32_t maxLen) {
  std::int32_t result = 0;
  names = ReadText(maxLen, [&](VdbChar* b, std::int32_t n) { result = VdbSessGetTableNames(s, b, n); });
  return result;
}
std::int16_t TVdbLibraryCalls::SessRegisterModifications(std::int16_t s) { return VdbSessRegisterModifications(s); }

std::int16_t TVdbLibraryCalls::RltnActivateEditLocks(std::int16_t r, bool value) { return VdbRltnActivateEditLocks(r, value); }
std::int16_t TVdbLibraryCalls::RltnGetRealIndexName(std::int16_t r, const std::u16string& name, std::u16string& realName) {
  std::int16_t result = 0;
  // The name is read through a VDB_LONG_NAME_CHARS buffer even when result turns out negative; the
  // lambda stores result by reference so it can be returned after ReadText finishes.
  realName = ReadText(VDB_LONG_NAME_CHARS, [&](VdbChar* b, std::int32_t n) {
    result = VdbRltnGetRealIndexName(r, Z(name), b, n);
  });
  return result;
}
std::int16_t TVdbLibraryCalls::RltnGetIndexDesc(std::int16_t r, const std::u16string& name, std::u16string& desc,
                                                bool readable, bool includeLen) {
  std::int16_t result = 0;
  // The description buffer is sized by VDB_SELECT_CHARS; readable and includeLen are forwarded
  // unchanged.
  desc = ReadText(VDB_SELECT_CHARS, [&](VdbChar* b, std::int32_t n) {
    result = VdbRltnGetIndexDesc(r, Z(name), b, n, readable, includeLen);
  });
  return result;
}
std::int16_t TVdbLibraryCalls::RltnGetCollation(std::int16_t r, std::u16string& collation) {
  TVdbTableInfo info{};
  const std::int16_t result = VdbRltnGetTableInfo(r, &info);
  // The collation is the Language array of the general table info. A negative result yields an
  // empty string instead of whatever the struct holds, while 0 or positive copies the array up to
  // its first zero.
  collation = result < 0 ? std::u16string() : FromArray(info.Language);
  return result;
}
std::int16_t TVdbLibraryCalls::RltnGetName(std::int16_t r, std::u16string& name, bool fullName) {
  std::int16_t result = 0;
  // fullName is forwarded unchanged, and the name is read into a VDB_TEXT_CHARS buffer.
  name = ReadText(VDB_TEXT_CHARS, [&](VdbChar* b, std::int32_t n) { result = VdbRltnGetName(r, b, n, fullName); });
  return result;
}
std::int16_t TVdbLibraryCalls::SessCheckTable(std::int16_t s, std::int16_t r) { return VdbSessCheckTable(s, r); }

std::int16_t TVdbLibraryCalls::TableCreate(std::int16_t r, const std::u16string& name) { return VdbTableCreate(r, Z(name)); }
std::int16_t TVdbLibraryCalls::TableDelete(std::int16_t t) { return VdbTableDelete(t); }
std::int16_t TVdbLibraryCalls::TableSetChangeProc(std::int16_t t, TVdbChangeCallback callback) {
  return VdbTableSetChangeProc(t, callback);
}
std::int16_t TVdbLibraryCalls::TableCanModify(std::int16_t t) { return VdbTableCanModify(t); }
std::int16_t TVdbLibraryCalls::TableGetNumFields(std::int16_t t) { return VdbTableGetNumFields(t); }
std::int16_t TVdbLibraryCalls::TableGetFieldSpec(std::int16_t t, std::int16_t fieldNo, TVdbColumnSpec& spec) {
  TVdbFieldSpec raw{};
  const std::int16_t result = VdbTableGetFieldSpec(t, fieldNo, &raw);
  // Unlike the other struct readers, a negative result returns before spec is touched, so the
  // caller's earlier values remain.
  if (result < 0) return result;
  spec.No = raw.No;
  spec.Name = FromArray(raw.Name);
  spec.Options = raw.Options;
  spec.RangeOrFormula = FromArray(raw.RangeOrFormula);
  spec.SelectOrLink = FromArray(raw.SelectOrLink);
  spec.FldType = raw.FldType;
  spec.Param = raw.Param;
  spec.InternalPosition = raw.InternalPosition;
  spec.InternalSize = raw.InternalSize;
  return result;
}
std::int16_t TVdbLibraryCalls::TableGetFieldCodePage(std::int16_t t, std::int16_t fieldNo) {
  return VdbTableGetFieldCodePage(t, fieldNo);
}
std::int16_t TVdbLibraryCalls::TableGetRltnVersion(std::int16_t t) { return VdbTableGetRltnVersion(t); }
std::int16_t TVdbLibraryCalls::TableGetRecordSize(std::int16_t t) { return VdbTableGetRecordSize(t); }
std::int16_t TVdbLibraryCalls::TableGetRltnHdl(std::int16_t t) { return VdbTableGetRltnHdl(t); }
std::int16_t TVdbLibraryCalls::TableSetIndex(std::int16_t t, const std::u16string& indexName, bool reverse) {
  return VdbTableSetIndex(t, Z(indexName), reverse);
}
std::int16_t TVdbLibraryCalls::TableSetSortOrder(std::int16_t t, const std::u16string& sortOrder) {
  return VdbTableSetSortOrder(t, Z(sortOrder));
}
std::int16_t TVdbLibraryCalls::TableGetAccess(std::int16_t t, std::u16string& accessName) {
  std::int16_t result = 0;
  // The access name is read through a VDB_LONG_NAME_CHARS buffer, with the result captured in the
  // lambda as in the other text readers.
  accessName = ReadText(VDB_LONG_NAME_CHARS, [&](VdbChar* b, std::int32_t n) { result = VdbTableGetAccess(t, b, n); });
  return result;
}
std::int16_t TVdbLibraryCalls::TableFirst(std::int16_t t) { return VdbTableFirst(t); }
std::int16_t TVdbLibraryCalls::TableLast(std::int16_t t) { return VdbTableLast(t); }
std::int16_t TVdbLibraryCalls::TableMoveBy(std::int16_t t, std::int32_t delta) { return VdbTableMoveBy(t, delta); }
std::int32_t TVdbLibraryCalls::TableSetRecNo(std::int16_t t, std::int32_t recNo) { return VdbTableSetRecNo(t, recNo); }
std::int32_t TVdbLibraryCalls::TableGetRecNo(std::int16_t t) { return VdbTableGetRecNo(t); }
std::int32_t TVdbLibraryCalls::TableGetSequenceNo(std::int16_t t) { return VdbTableGetSequenceNo(t); }
std::int16_t TVdbLibraryCalls::TableIsSequenced(std::int16_t t) { return VdbTableIsSequenced(t); }
std::int16_t TVdbLibraryCalls::TableRefresh(std::int16_t t, bool checkNet) { return VdbTableRefresh(t, checkNet); }
// record is an opaque byte buffer passed through without any check of its layout; exact is filled
// through a pointer to the caller's bool.
std::int32_t TVdbLibraryCalls::TableLocateRec2(std::int16_t t, const std::u16string& indexName,
                                               const std::uint8_t* record, std::int16_t itemCount, bool& exact) {
  return VdbTableLocateRec2(t, Z(indexName), record, itemCount, &exact);
}
std::int32_t TVdbLibraryCalls::TableLocateRec3(std::int16_t t, const std::u16string& condition, std::int32_t mode) {
  return VdbTableLocateRec3(t, Z(condition), mode);
}
// Both bound buffers and bufferSize go to the library unchanged; this layer does not compare
// bufferSize with the buffers' real lengths.
std::int16_t TVdbLibraryCalls::TableSetRange(std::int16_t t, const std::uint8_t* lower, const std::uint8_t* upper,
                                             std::int32_t bufferSize, std::int16_t countStart, std::int16_t countEnd) {
  return VdbTableSetRange(t, lower, upper, bufferSize, countStart, countEnd);
}
std::int16_t TVdbLibraryCalls::TableClearRange(std::int16_t t) { return VdbTableClearRange(t); }
std::int16_t TVdbLibraryCalls::TableSetSQLFilter(std::int16_t t, const std::u16string& filter, std::uint16_t mode,
                                                 bool background) {
  return VdbTableSetSQLFilter(t, Z(filter), mode, background);
}
std::int16_t TVdbLibraryCalls::TableActivateFilter(std::int16_t t, bool active) { return VdbTableActivateFilter(t, active); }
std::int32_t TVdbLibraryCalls::TableGetRecordCount(std::int16_t t) { return VdbTableGetRecordCount(t); }
// size describes the caller's buffer and is forwarded unchanged in both directions of record
// transfer.
std::int16_t TVdbLibraryCalls::TableGetRecord(std::int16_t t, std::uint8_t* buffer, std::int32_t size) {
  return VdbTableGetRecord(t, buffer, size);
}
std::int16_t TVdbLibraryCalls::TableSetRecord(std::int16_t t, const std::uint8_t* buffer, std::int32_t size) {
  return VdbTableSetRecord(t, buffer, size);
}
std::int16_t TVdbLibraryCalls::TableAppend(std::int16_t t) { return VdbTableAppend(t); }
std::int16_t TVdbLibraryCalls::TableAppendDuplicate(std::int16_t t) { return VdbTableAppendDuplicate(t); }
std::int16_t TVdbLibraryCalls::TableEdit(std::int16_t t) { return VdbTableEdit(t); }
std::int16_t TVdbLibraryCalls::TableAppendConfirm(std::int16_t t) { return VdbTableAppendConfirm(t); }
std::int16_t TVdbLibraryCalls::TableEditConfirm(std::int16_t t) { return VdbTableEditConfirm(t); }
std::int16_t TVdbLibraryCalls::TableAppendCancel(std::int16_t t) { return VdbTableAppendCancel(t); }
std::int16_t TVdbLibraryCalls::TableEditCancel(std::int16_t t) { return VdbTableEditCancel(t); }
std::int16_t TVdbLibraryCalls::TableDeleteRecord(std::int16_t t) { return VdbTableDeleteRecord(t); }
std::int32_t TVdbLibraryCalls::TableGetAutoNo(std::int16_t t) { return VdbTableGetAutoNo(t); }
std::int16_t TVdbLibraryCalls::TableSetAutoNo(std::int16_t t, std::int32_t autoNo) { return VdbTableSetAutoNo(t, autoNo); }
// blobType is filled through a pointer to the caller's variable, and the 32-bit result is returned
// unchanged.
std::int32_t TVdbLibraryCalls::TableInitGetBlob(std::int16_t t, std::int16_t fieldNo, std::int32_t maxSize,
                                                std::int16_t& blobType) {
  return VdbTableInitGetBlob(t, fieldNo, maxSize, &blobType);
}
std::int32_t TVdbLibraryCalls::TablePerformGetBlob(std::int16_t t, std::uint8_t* buffer, std::int32_t size) {
  return VdbTablePerformGetBlob(t, buffer, size);
}
// data and size are forwarded together; no copy is made here.
std::int16_t TVdbLibraryCalls::TableSetBlob(std::int16_t t, std::int16_t fieldNo, const std::uint8_t* data,
                                            std::int32_t size) {
  return VdbTableSetBlob(t, fieldNo, data, size);
}
std::int16_t TVdbLibraryCalls::TableEmpty(std::int16_t t) { return VdbTableEmpty(t); }
std::int16_t TVdbLibraryCalls::TableGetEnumValue(std::int16_t t, std::int16_t fieldNo, const std::u16string& name) {
  return VdbTableGetEnumValue(t, fieldNo, Z(name));
}

std::int16_t TVdbLibraryCalls::TableGetLinkInfo1(std::int16_t t, std::int16_t fieldNo, std::int32_t recordNo,
                                                 std::u16string& description) {
  // A relation column's text may be long; the dataset shows at most 8192 characters of it.
  std::vector<VdbChar> buffer(8193, 0);
  // Unlike ReadText, the full 8193-slot size is passed, so the library may use every slot; the
  // loop below still stops at the buffer end if no 0 appears.
  const std::int16_t r =
      VdbTableGetLinkInfo1(t, fieldNo, recordNo, buffer.data(), static_cast<std::int32_t>(buffer.size()));
  // Cleared first, so a negative result leaves description empty rather than holding text from an
  // earlier call.
  description.clear();
  if (r >= 0) {
    // Copies one character at a time up to the first zero.
    for (VdbChar c : buffer) {
      if (c == 0) break;
      description += static_cast<char16_t>(c);
    }
  }
  return r;
}

std::int32_t TVdbLibraryCalls::TableFindLinkedRecordId(std::int16_t t, std::int16_t fieldNo, const std::u16string& text,
                                                       std::int32_t& matchKind) {
  // Reset before the call, so the caller sees 0 if the library does not write matchKind.
  matchKind = 0;
  return VdbTableFindLinkedRecordId(t, fieldNo, Z(text), &matchKind);
}

std::int16_t TVdbLibraryCalls::TableChangeRelEntry(std::int16_t t, std::int16_t fieldNo, std::int32_t recordId,
                                                   bool add) {
  return VdbTableChangeRelEntry(t, fieldNo, recordId, add);
}

// The statement wrappers below forward the statement handle st unchanged and convert every string
// argument with Z.
std::int16_t TVdbLibraryCalls::SessCreateStatement(std::int16_t s) { return VdbSessCreateStatement(s); }
std::int16_t TVdbLibraryCalls::StmtSetSqlText(std::int16_t st, const std::u16string& text) {
  return VdbStmtSetSqlText(st, Z(text));
}
std::int16_t TVdbLibraryCalls::StmtAddParam(std::int16_t st, const std::u16string& name, std::int16_t type,
                                            std::int32_t spec) {
  return VdbStmtAddParam(st, Z(name), type, spec);
}
// value is passed as terminated text, with size forwarded beside it unchanged.
std::int16_t TVdbLibraryCalls::StmtSetParam(std::int16_t st, const std::u16string& name, const std::u16string& value,
                                            std::int32_t size) {
  return VdbStmtSetParam(st, Z(name), Z(value), size);
}
std::int16_t TVdbLibraryCalls::StmtClearParams(std::int16_t st) { return VdbStmtClearParams(st); }
std::int16_t TVdbLibraryCalls::StmtPrepare(std::int16_t st, std::int16_t cursorType) {
  return VdbStmtPrepare(st, cursorType);
}
// Returns the library's 32-bit result, unlike most statement calls, which return int16.
std::int32_t TVdbLibraryCalls::StmtExecute(std::int16_t st) { return VdbStmtExecute(st); }
// row and col are filled through pointers to the caller's variables.
std::int16_t TVdbLibraryCalls::StmtGetErrorPos(std::int16_t st, std::int32_t& row, std::int32_t& col) {
  return VdbStmtGetErrorPos(st, &row, &col);
}
std::int16_t TVdbLibraryCalls::StmtCreateResultTableHdl(std::int16_t st) { return VdbStmtCreateResultTableHdl(st); }
std::int16_t TVdbLibraryCalls::StmtUnprepare(std::int16_t st) { return VdbStmtUnprepare(st); }
std::int16_t TVdbLibraryCalls::StmtDelete(std::int16_t st) { return VdbStmtDelete(st); }

}  // namespace vdbds
