/*
 * Adapts one engine table cursor to the framework's dataset: record buffers, navigation, the edit
 * cycle, field values and the engine-side filter. Each buffer holds the engine's record image,
 * then a 4-byte blob cache slot, a 4-byte relations slot and 16 bytes of record info, at offsets
 * BindCursor fixes before any buffer is allocated. FOutOfTableState says whether the cursor stands
 * before the first or after the last record, and so picks the engine move of the next fetch.
 * RecordDeleted, called from inside engine calls, marks or renumbers buffers without calling the
 * engine.
 */
#include "VdbDataSet.h"

#include "VdbText.h"

#include <algorithm>
#include <cstring>

namespace vdbds {

namespace {

// The engine's status for "no record in that direction": FetchFromEngine turns it into BOF or EOF
// instead of an error, and InternalInsert accepts it from TableGetRecord.
constexpr std::int32_t kNoRecord = -11;
// Bytes of per-buffer bookkeeping after the two slots; this file uses byte 4 for the bookmark
// flag, bytes 5 to 8 for the bookmark and byte 9 for the deleted flag.
constexpr std::uint16_t kRecInfoSize = 16;

// These kinds get a blob cache slot through FBlobFieldIndex; dtBytes is one of them even though
// WriteRecord stores its value in the record image rather than through TableSetBlob.
bool IsBlobKind(TVdbDataType type) {
  return type == TVdbDataType::dtMemo || type == TVdbDataType::dtWideMemo || type == TVdbDataType::dtBlob ||
         type == TVdbDataType::dtBytes;
}

}  // namespace

// ---------------------------------------------------------------- buffers

struct TVdbDataSet::TBuffer : tk::TRecordBuffer {
  // The whole buffer: record image, the two slots and the record info, FRecBufSize bytes as
  // AllocRecordBuffer makes it.
  std::vector<std::uint8_t> Data;
};

// Slot numbers stored in buffers index this list, so it starts with kCacheSlotsStep empty slots.
TVdbDataSet::TVdbDataSet() { FBlobInfoList.resize(kCacheSlotsStep); }

TVdbDataSet::~TVdbDataSet() = default;

// The cast holds only for buffers made by AllocRecordBuffer or declared as TBuffer, as the scratch
// buffer in InternalGotoBookmark is.
TVdbDataSet::TBuffer& TVdbDataSet::Buf(tk::TRecordBuffer& buffer) const { return static_cast<TBuffer&>(buffer); }
const TVdbDataSet::TBuffer& TVdbDataSet::Buf(const tk::TRecordBuffer& buffer) const {
  return static_cast<const TBuffer&>(buffer);
}
std::uint8_t* TVdbDataSet::Image(tk::TRecordBuffer& buffer) const { return Buf(buffer).Data.data(); }

void TVdbDataSet::ReleaseBlobCache(tk::TRecordBuffer& buffer) noexcept {
  // A buffer smaller than the layout, and any buffer before BindCursor set the sizes, has no slots
  // to read, so nothing is released.
  if (Buf(buffer).Data.size() < FRecBufSize || FRecBufSize == 0) return;
  const std::int32_t slot = ReadInt32(buffer, FBlobCacheOfs);
  // -1 means no cache; a number outside the list is left alone, and the slot is set to -1 so that
  // a second release finds nothing.
  if (slot >= 0 && static_cast<std::size_t>(slot) < FBlobInfoList.size()) FBlobInfoList[static_cast<std::size_t>(slot)].reset();
  WriteInt32(buffer, FBlobCacheOfs, -1);
  // What was given to relation columns belongs to the record the buffer held as well.
  ReleaseRelations(buffer);
}

// Little-endian, with byte 0 the lowest: bytes FF FF FF FF read as -1, bytes 2C 01 00 00 as 300.
std::int32_t TVdbDataSet::ReadInt32(const tk::TRecordBuffer& buffer, std::size_t offset) const {
  const auto& data = Buf(buffer).Data;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | data[offset + static_cast<std::size_t>(i)];
  return static_cast<std::int32_t>(v);
}

// Lowest byte first, the inverse of ReadInt32; -1 becomes FF FF FF FF.
void TVdbDataSet::WriteInt32(tk::TRecordBuffer& buffer, std::size_t offset, std::int32_t value) const {
  auto& data = Buf(buffer).Data;
  auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    data[offset + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

// Byte 9 of the record info is the deleted flag that RecordDeleted sets and PositionOnActive and
// CatchUpBeforeChange test.
bool TVdbDataSet::DeletedOf(const tk::TRecordBuffer& buffer) const { return Buf(buffer).Data[FRecInfoOfs + 9u] != 0; }
void TVdbDataSet::SetDeletedOf(tk::TRecordBuffer& buffer, bool value) const {
  Buf(buffer).Data[FRecInfoOfs + 9u] = value ? 1 : 0;
}

// Needs FRecBufSize and the slot offsets from BindCursor; both slots start at -1, meaning nothing
// is cached.
std::unique_ptr<tk::TRecordBuffer> TVdbDataSet::AllocRecordBuffer() {
  auto buffer = std::make_unique<TBuffer>();
  buffer->Data.assign(FRecBufSize, 0);
  WriteInt32(*buffer, FBlobCacheOfs, -1);
  WriteInt32(*buffer, FRelationsOfs, -1);
  return buffer;
}

void TVdbDataSet::FreeRecordBuffer(tk::TRecordBuffer& buffer) noexcept { ReleaseBlobCache(buffer); }

// Zeroes only the record image, not the slots, which ReleaseBlobCache resets; record and sequence
// number -1 mark a buffer that holds no record.
void TVdbDataSet::ClearBuffer(tk::TRecordBuffer& buffer) noexcept {
  auto& data = Buf(buffer).Data;
  std::fill(data.begin(), data.begin() + FRecordSize, std::uint8_t{0});
  buffer.CalcValues.clear();
  ReleaseBlobCache(buffer);
  SetSeqNoOf(buffer, -1);
  SetRecNoOf(buffer, -1);
  SetDeletedOf(buffer, false);
  SetInsertedBeforeOf(buffer, 0);
}

tk::TBookmarkFlag TVdbDataSet::GetBookmarkFlag(const tk::TRecordBuffer& buffer) {
  return static_cast<tk::TBookmarkFlag>(Buf(buffer).Data[FRecInfoOfs + 4u]);
}

void TVdbDataSet::SetBookmarkFlag(tk::TRecordBuffer& buffer, tk::TBookmarkFlag flag) {
  Buf(buffer).Data[FRecInfoOfs + 4u] = static_cast<std::uint8_t>(flag);
}

// The bookmark is the raw four bytes at record-info offsets 5 to 8, which SetBookmarkData reads
// back as a little-endian record number.
tk::TBookmark TVdbDataSet::GetBookmarkData(const tk::TRecordBuffer& buffer) {
  const auto& data = Buf(buffer).Data;
  const auto first = data.begin() + FRecInfoOfs + 5;
  return tk::TBookmark(first, first + 4);
}

void TVdbDataSet::SetBookmarkData(tk::TRecordBuffer& buffer, const tk::TBookmark& bookmark) {
  std::int32_t recNo = 0;
  // Bytes {0x2C, 0x01, 0x00, 0x00} give record number 300; a bookmark of any other length gives 0.
  if (bookmark.size() == 4)
    recNo = static_cast<std::int32_t>(bookmark[0] | (bookmark[1] << 8) | (bookmark[2] << 16) |
                                      (static_cast<std::uint32_t>(bookmark[3]) << 24));
  SetRecNoOf(buffer, recNo);
}

// ---------------------------------------------------------------- database and cursor

TVdbCalls& TVdbDataSet::Calls() const { return FDatabase ? FDatabase->Calls() : LibraryCalls(); }

std::int16_t TVdbDataSet::SessionHandle() const noexcept { return FDatabase ? FDatabase->Handle() : -1; }

void TVdbDataSet::RaiseError(std::u16string_view context, std::int32_t result) {
  RaiseEngineError(Calls(), SessionHandle(), context, result);
}

// Passes non-negative results through so that value calls can be wrapped, such as the record size
// in BindCursor; a negative result throws.
std::int32_t TVdbDataSet::Check(std::u16string_view context, std::int32_t result) {
  if (result < 0) RaiseError(context, result);
  return result;
}

TVdbDatabase& TVdbDataSet::Database() {
  // Found by name once and kept until SetDatabaseName or ReleaseCursor clears it.
  if (!FDatabase) FDatabase = &TVdbDatabase::FindForDataSet(FDatabaseName);
  return *FDatabase;
}

void TVdbDataSet::SetDatabaseName(const std::u16string& value) {
  std::u16string name = value;
  // One trailing backslash is dropped, so a name with it and the same name without it count as
  // equal and cause no reopen.
  if (!name.empty() && name.back() == u'\\') name.pop_back();
  if (name == FDatabaseName) return;
  const bool wasActive = Active();
  // Closing first lets the cursor release and unregister through the old database before the
  // pointer is cleared; the dataset reopens only if it was open.
  Close();
  FDatabase = nullptr;
  FDatabaseName = name;
  if (wasActive) Open();
}

std::u16string TVdbDataSet::Version() {
  // 8102 splits into 8102 / 1000 = 8, 8102 / 100 % 10 = 1 and 8102 % 100 = 2, so the text reads
  // "6.1.8/8.1.2".
  const int engine = 8102;
  return tk::FormatText(u"%d.%d.%d/%d.%d.%d", {u"6", u"1", u"8", tk::IntToText(engine / 1000),
                                                tk::IntToText(engine / 100 % 10), tk::IntToText(engine % 100)});
}

void TVdbDataSet::BindCursor(std::int16_t tableHdl) {
  // Order matters: the handle is stored before any call, the record size is read before the
  // offsets are set, and the offsets are set before the key buffers are allocated.
  FTableHdl = tableHdl;
  TVdbCalls& calls = Calls();
  FCanModify = calls.TableCanModify(FTableHdl) > 0;
  // A refused change callback fails the open before any size is read.
  Check(u"Opening VidoraDB table", calls.TableSetChangeProc(FTableHdl, &TVdbDatabase::ChangeCallback));
  SetBookmarkSize(4);
  FTableLevel = Check(u"Opening VidoraDB table", calls.TableGetRltnVersion(FTableHdl));
  FRecordSize = static_cast<std::uint16_t>(Check(u"Opening VidoraDB table", calls.TableGetRecordSize(FTableHdl)));
  FBlobCacheOfs = FRecordSize;  // calculated values live in the framework's part of the buffer
  // Example: a 100-byte record puts the blob slot at 100, the relations slot at 104 and the record
  // info at 108, and makes each buffer 124 bytes.
  FRelationsOfs = static_cast<std::uint16_t>(FBlobCacheOfs + 4);
  FRecInfoOfs = static_cast<std::uint16_t>(FRelationsOfs + 4);
  FRecBufSize = static_cast<std::uint16_t>(FRecInfoOfs + kRecInfoSize);
  for (auto& key : FKeyBuffers) key = AllocRecordBuffer();
  // -1 means the filtered count is unknown; FFilterUpdated false means the engine holds no filter
  // text of this dataset yet.
  FFilteredRecordCount = -1;
  FFilterUpdated = false;
  FEngineSequenced = calls.TableIsSequenced(FTableHdl) == 1;
  // A filter set while closed reaches the engine here, whether or not Filtered is on.
  if (!Filter().empty()) GiveFilterToEngine(Filter());
}

// Frees dataset-side state before the handle; the database pointer is cleared only after
// TableDelete, because Calls() goes through that database.
std::int16_t TVdbDataSet::ReleaseCursor() noexcept {
  for (auto& key : FKeyBuffers) {
    if (key) ReleaseBlobCache(*key);
    key.reset();
  }
  for (auto& cache : FBlobInfoList) cache.reset();
  FCodePages.clear();
  // The handle is forgotten either way; a failure is reported by the caller.
  const std::int16_t released = FTableHdl > 0 ? Calls().TableDelete(FTableHdl) : 0;
  FTableHdl = 0;
  FFieldDefsVdb.Clear();
  FBlobFieldIndex.clear();
  FBlobFieldCount = 0;
  if (FDatabase) {
    TVdbDatabase* database = FDatabase;
    FDatabase = nullptr;
    database->UnregisterClient(*this);
  }
  return released;
}

// ---------------------------------------------------------------- field definitions

void TVdbDataSet::InternalInitFieldDefs() {
  // Rebuilds both definition lists from the engine; FBlobFieldIndex gets one entry per column, by
  // field number minus 1, holding the column's blob slot or -1.
  FFieldDefsVdb.Clear();
  FieldDefs().Clear();
  FBlobFieldIndex.clear();
  FBlobFieldCount = 0;
  TVdbCalls& calls = Calls();
  const std::int16_t count = static_cast<std::int16_t>(Check(u"Reading field definitions", calls.TableGetNumFields(FTableHdl)));
  for (std::int16_t no = 1; no <= count; ++no) {
    TVdbColumnSpec spec;
    Check(u"Reading field definitions", calls.TableGetFieldSpec(FTableHdl, no, spec));
    TVdbFieldDef def;
    def.Name = spec.Name.substr(0, 40);
    def.TypeWord = spec.FldType;
    def.DataTypeVdb = DataTypeOfColumn(spec.FldType);
    def.DataType = FrameworkType(def.DataTypeVdb);
    def.FieldNo = no;
    def.InitialFieldNo = no;
    def.InternalCalcField = (spec.Options & kColumnComputed) != 0;
    def.Nullable = (spec.Options & kColumnNullable) != 0;
    // An autoincrement column is required only when its kColumnNoIndex bit is set; every other
    // column is required when it is not nullable.
    def.Required = def.DataTypeVdb == TVdbDataType::dtAutoInc ? (spec.Options & kColumnNoIndex) != 0 : !def.Nullable;
    // A relation column stores nothing in its record: no entries is a value it may have.
    if (def.DataTypeVdb == TVdbDataType::dtRelation) def.Required = false;
    // Computed and autoincrement columns are marked read-only for the framework.
    def.ReadOnly = def.InternalCalcField || def.DataTypeVdb == TVdbDataType::dtAutoInc;
    def.CodePage = Check(u"Reading field definitions", calls.TableGetFieldCodePage(FTableHdl, no));
    TVdbColumnLayout& layout = def.Layout;
    layout.ColumnType = static_cast<std::int16_t>(spec.FldType & 0xFF);
    layout.Position = spec.InternalPosition;
    layout.Size = spec.InternalSize;
    layout.Options = spec.Options;
    layout.TableLevel = static_cast<std::int16_t>(FTableLevel);
    // A ctChar column gets maximum length 1 whatever Param says, while Precision keeps Param
    // either way.
    layout.MaxLength = layout.ColumnType == ctChar ? 1 : spec.Param;
    layout.Precision = spec.Param;
    switch (def.DataTypeVdb) {
      case TVdbDataType::dtString:
      case TVdbDataType::dtWideString:
        def.Size = layout.StringLength();
        def.Specification = spec.SelectOrLink.substr(0, 2000);
        break;
      case TVdbDataType::dtFloat:
      case TVdbDataType::dtTime:
        def.Precision = spec.Param;
        break;
      case TVdbDataType::dtEnum:
        def.Specification = spec.SelectOrLink;
        // 40 matches the cut that GetFieldData applies to the name it returns.
        def.Size = 40;
        break;
      case TVdbDataType::dtAutoInc: {
        std::u16string ids = spec.SelectOrLink;
        // The list "1,2,5" is kept as "1;2;5".
        std::replace(ids.begin(), ids.end(), u',', u';');
        def.Specification = ids;
        break;
      }
      case TVdbDataType::dtLink:
        def.Size = 255;
        def.Specification = spec.SelectOrLink;
        break;
      case TVdbDataType::dtRelation:
        def.Size = 8192;
        def.Specification = spec.SelectOrLink;
        break;
      case TVdbDataType::dtGuid:
        def.Size = 38;
        break;
      case TVdbDataType::dtBytes:
        def.Size = spec.Param;
        break;
      default:
        break;
    }
    def.CalcExpression = spec.RangeOrFormula.substr(0, 255);
    // Example: columns string, memo, integer, blob give {-1, 0, -1, 1} and a blob count of 2.
    FBlobFieldIndex.push_back(IsBlobKind(def.DataTypeVdb) ? FBlobFieldCount++ : -1);
    tk::TFieldDef& framework = FieldDefs().Add(def.Name, def.DataType, def.Size, def.Required);
    framework.Precision = def.Precision;
    framework.ReadOnly = def.ReadOnly;
    framework.FieldNo = no;
    FFieldDefsVdb.Add(std::move(def));
  }
}

// String, wide string, large integer and the three blob types get the engine's own field classes;
// every other type gets the framework's.
std::unique_ptr<tk::TField> TVdbDataSet::CreateFieldObject(const tk::TFieldDef& def) {
  switch (def.DataType) {
    case tk::TFieldType::dtString:
      return std::make_unique<TVdbStringField>(def.DataType, def.Size);
    case tk::TFieldType::dtWideString:
      return std::make_unique<TVdbWideStringField>(def.DataType, def.Size);
    case tk::TFieldType::dtLargeInt:
      return std::make_unique<TVdbLargeIntField>();
    case tk::TFieldType::dtBlob:
    case tk::TFieldType::dtMemo:
    case tk::TFieldType::dtWideMemo:
      return std::make_unique<TVdbBlobField>(def.DataType);
    default:
      return tk::TDataSet::CreateFieldObject(def);
  }
}

const TVdbFieldDef& TVdbDataSet::DefOf(const tk::TField& field) const {
  // FieldNo is 1-based, so a field without one (0) gives -1 and fails here instead of reading
  // outside the list.
  const int index = field.FieldNo() - 1;
  if (index < 0 || index >= FFieldDefsVdb.Count()) tk::DatabaseError(u"Field %s not found", {field.FieldName()});
  return FFieldDefsVdb[index];
}

const TVdbCodePage& TVdbDataSet::CodePageOf(const TVdbFieldDef& def) const {
  // One converter per code page, made on first use and shared by all fields with that page;
  // FCodePages is a cache, hence the const_cast, and ReleaseCursor clears it.
  auto& slot = const_cast<TVdbDataSet*>(this)->FCodePages[def.CodePage];
  if (!slot) slot = std::make_unique<TVdbCodePage>(def.CodePage);
  return *slot;
}

// ---------------------------------------------------------------- fetching

tk::TGetResult TVdbDataSet::FetchFromEngine(tk::TRecordBuffer& buffer, tk::TGetMode mode) {
  TVdbCalls& calls = Calls();
  std::int32_t result = 0;
  tk::TGetResult endResult = tk::TGetResult::grEOF;
  // Before-first makes the next forward fetch go to the first record, and after-last makes the
  // next backward one go to the last; otherwise the engine moves one step.
  switch (mode) {
    case tk::TGetMode::gmCurrent:
      result = calls.TableMoveBy(FTableHdl, 0);
      endResult = FOutOfTableState == TOutOfTableState::ootBOT ? tk::TGetResult::grBOF : tk::TGetResult::grEOF;
      break;
    case tk::TGetMode::gmNext:
      result = FOutOfTableState == TOutOfTableState::ootBOT ? calls.TableFirst(FTableHdl) : calls.TableMoveBy(FTableHdl, 1);
      endResult = tk::TGetResult::grEOF;
      break;
    case tk::TGetMode::gmPrior:
      result = FOutOfTableState == TOutOfTableState::ootEOT ? calls.TableLast(FTableHdl) : calls.TableMoveBy(FTableHdl, -1);
      endResult = tk::TGetResult::grBOF;
      break;
  }
  // The buffer is cleared and the status kept for GetRecord; only -11 means a plain end, and any
  // other negative status is an error.
  if (result < 0) {
    ClearBuffer(buffer);
    FLastFetchError = result;
    return result == kNoRecord ? endResult : tk::TGetResult::grError;
  }
  FOutOfTableState = TOutOfTableState::ootNone;
  ReadRecordInto(buffer);
  SetSeqNoOf(buffer, 0);
  const std::int32_t recNo = calls.TableGetRecNo(FTableHdl);
  SetRecNoOf(buffer, recNo);
  // Record number 0 is the appended record not yet confirmed, so its buffer is flagged inserted
  // rather than current.
  SetBookmarkFlag(buffer, recNo != 0 ? tk::TBookmarkFlag::bfCurrent : tk::TBookmarkFlag::bfInserted);
  SetDeletedOf(buffer, false);
  SetInsertedBeforeOf(buffer, 0);
  return tk::TGetResult::grOK;
}

void TVdbDataSet::ReadRecordInto(tk::TRecordBuffer& buffer) {
  // Cached blob values belong to the record the buffer held before, so they are dropped before the
  // image is overwritten.
  ReleaseBlobCache(buffer);
  Check(u"Fetching records", Calls().TableGetRecord(FTableHdl, Image(buffer), FRecordSize));
}

tk::TGetResult TVdbDataSet::GetRecord(tk::TRecordBuffer& buffer, tk::TGetMode mode, bool doCheck) {
  const tk::TGetResult result = FetchFromEngine(buffer, mode);
  // With doCheck false an error comes back as grError and the stored status is not raised.
  if (result == tk::TGetResult::grError && doCheck) RaiseError(u"Fetching record", FLastFetchError);
  return result;
}

void TVdbDataSet::InternalFirst() {
  FFilteredRecordCount = -1;
  // The engine goes to the first record, but the state says before-first, so the next forward
  // fetch calls TableFirst again and returns that record.
  Calls().TableFirst(FTableHdl);
  FOutOfTableState = TOutOfTableState::ootBOT;
}

void TVdbDataSet::InternalLast() {
  // While inserting, the engine stands on its new record, which lies after the last one.
  if (State() != tk::TDataSetState::dsInsert) Calls().TableLast(FTableHdl);
  FOutOfTableState = TOutOfTableState::ootEOT;
}

void TVdbDataSet::InternalSetToRecord(tk::TRecordBuffer& buffer) {
  TVdbCalls& calls = Calls();
  const std::int32_t recNo = RecNoOf(buffer);
  const std::int32_t current = calls.TableGetRecNo(FTableHdl);
  if (current == recNo) {
    FOutOfTableState = TOutOfTableState::ootNone;
    return;
  }
  if (recNo != 0) {
    // A short relative move is cheaper than a positioning by number in an index order.
    int index = -1;
    // Finds the buffer's place in the window; the loop runs to BufferCount inclusive.
    for (int i = 0; i <= BufferCount(); ++i)
      if (Buffer(i) == &buffer) index = i;
    const int from = CurrentRecordIndex();
    tk::TRecordBuffer* fromBuffer = Buffer(from);
    // The relative move is used only when the current window buffer holds the record the engine
    // stands on. Example: target at index 5 and current at 2 give TableMoveBy(3); if the number
    // reached differs, positioning by number follows.
    if (index >= 0 && from >= 0 && current > 0 && fromBuffer &&
        GetBookmarkFlag(*fromBuffer) == tk::TBookmarkFlag::bfCurrent && RecNoOf(*fromBuffer) == current) {
      if (calls.TableMoveBy(FTableHdl, index - from) >= 0 && calls.TableGetRecNo(FTableHdl) == recNo) {
        FOutOfTableState = TOutOfTableState::ootNone;
        return;
      }
    }
  }
  const std::int32_t reached = calls.TableSetRecNo(FTableHdl, recNo);
  // Landing on any other number leaves the cursor counted as after the last record.
  FOutOfTableState = reached == recNo ? TOutOfTableState::ootNone : TOutOfTableState::ootEOT;
}

// Unlike InternalSetToRecord, a miss here raises instead of marking the cursor as past the end.
void TVdbDataSet::SetEngineToRecord(std::int32_t recNo) {
  TVdbCalls& calls = Calls();
  if (calls.TableGetRecNo(FTableHdl) == recNo) return;
  const std::int32_t reached = calls.TableSetRecNo(FTableHdl, recNo);
  if (reached < 0) RaiseError(tk::FormatText(u"Setting to record number %d", {tk::IntToText(recNo)}), reached);
  // -1 goes before the first record and answers 0.
  if (reached != recNo && !(recNo == -1 && reached == 0)) tk::DatabaseError(u"Record %d not found", {tk::IntToText(recNo)});
}

void TVdbDataSet::ScrollToFoundRecord(std::int32_t before, std::int32_t found) {
  // The engine stands on `before` when MoveToCursorRecord is called and reaches `found` only
  // inside its callback, which also clears the out-of-table state.
  SetEngineToRecord(before);
  MoveToCursorRecord([&] {
    SetEngineToRecord(found);
    SetOutOfTableState(TOutOfTableState::ootNone);
  });
}

void TVdbDataSet::InternalGotoBookmark(const tk::TBookmark& bookmark) {
  // A scratch buffer decodes the bookmark the same way SetBookmarkData does for real buffers.
  TBuffer scratch;
  scratch.Data.assign(FRecBufSize, 0);
  SetBookmarkData(scratch, bookmark);
  const std::int32_t recNo = RecNoOf(scratch);
  const std::int32_t reached = Calls().TableSetRecNo(FTableHdl, recNo);
  if (reached < 0) RaiseError(u"Going to bookmark", reached);
  // A bookmark counts only when the engine lands on exactly its number.
  if (reached != recNo) tk::DatabaseError(u"Record %d not found", {tk::IntToText(recNo)});
  FOutOfTableState = TOutOfTableState::ootNone;
}

int TVdbDataSet::GetRecordCount() {
  if (!HasRecordFilter()) {
    const std::int32_t count = Calls().TableGetRecordCount(FTableHdl);
    // -1: the engine refuses to count a large filtered view; the caller sees "unknown".
    if (count < -1) RaiseError(u"Fetching records", count);
    return count;
  }
  // The filtered count is cached until InternalFirst, a post, a delete or turning the filter on
  // sets it back to -1.
  if (FFilteredRecordCount != -1) return FFilteredRecordCount;
  TVdbCalls& calls = Calls();
  const std::int32_t recNo = calls.TableGetRecNo(FTableHdl);
  const TOutOfTableState state = FOutOfTableState;
  std::unique_ptr<tk::TRecordBuffer> scratch = AllocRecordBuffer();
  int count = 0;
  // Counting walks forward from before the first record with fetches that raise no errors, adding
  // one for each fetch that comes back grOK.
  FOutOfTableState = TOutOfTableState::ootBOT;
  try {
    while (FetchRecord(*scratch, tk::TGetMode::gmNext, false) == tk::TGetResult::grOK) ++count;
  } catch (...) {
    ReleaseBlobCache(*scratch);
    // Position and state are restored on the error path too; a negative record number is sent as
    // 0.
    calls.TableSetRecNo(FTableHdl, std::max(recNo, 0));
    FOutOfTableState = state;
    throw;
  }
  ReleaseBlobCache(*scratch);
  calls.TableSetRecNo(FTableHdl, std::max(recNo, 0));
  FOutOfTableState = state;
  FFilteredRecordCount = count;
  return count;
}

bool TVdbDataSet::IsSequenced() {
  if (FTableHdl <= 0) return true;
  // Refreshed here because RecordDeleted, which may make no engine call, uses the stored value.
  FEngineSequenced = Calls().TableIsSequenced(FTableHdl) == 1;
  return !HasRecordFilter() && FEngineSequenced;
}

int TVdbDataSet::GetRecNo() {
  // 0 means no number: the dataset is empty, inserting, not sequenced, or on a record not flagged
  // current.
  if (IsEmpty() || State() == tk::TDataSetState::dsInsert || !IsSequenced()) return 0;
  tk::TRecordBuffer* active = ActiveBuffer();
  if (!active || GetBookmarkFlag(*active) != tk::TBookmarkFlag::bfCurrent) return 0;
  // UpdateCursorPos puts the engine on the active record before its sequence number is asked.
  UpdateCursorPos();
  const std::int32_t sequence = Calls().TableGetSequenceNo(FTableHdl);
  return sequence > 0 ? sequence : 0;
}

std::int32_t TVdbDataSet::RecordNo() {
  CheckActive();
  tk::TRecordBuffer* active = ActiveBuffer();
  if (!active || IsEmpty()) return 0;
  return RecNoOf(*active);
}

void TVdbDataSet::RecordDeleted(std::int32_t deleted, std::int32_t moved) noexcept {
  // Called from inside an engine call: no engine call here.
  const bool sequenced = FEngineSequenced;
  // Buffers allocated before the layout are skipped. Example: deleted 7, moved 12: a buffer
  // holding 7 is flagged deleted, one holding 12 now carries 7, and in an unsequenced table its
  // sequence number becomes 7 too.
  auto mark = [&](tk::TRecordBuffer* buffer) {
    if (!buffer || Buf(*buffer).Data.size() < FRecBufSize) return;
    const std::int32_t recNo = RecNoOf(*buffer);
    if (recNo == deleted && !DeletedOf(*buffer)) {
      SetDeletedOf(*buffer, true);
    } else if (moved != 0 && recNo == moved) {
      SetRecNoOf(*buffer, deleted);
      if (!sequenced) SetSeqNoOf(*buffer, deleted);
    }
  };
  for (int i = 0; i <= BufferCount(); ++i) mark(Buffer(i));
}

void TVdbDataSet::RefreshIfChanged() {
  const std::int16_t changed = static_cast<std::int16_t>(Check(u"Fetching records", Calls().TableRefresh(FTableHdl, true)));
  // Only a reported change (1) while browsing re-reads the window; in edit or insert the buffers
  // are left as they are.
  if (changed != 1 || State() != tk::TDataSetState::dsBrowse) return;
  // The window is re-read around the record shown (or, when it is gone, what took its place).
  CursorPosChanged();
  UpdateCursorPos();
  Resync({});
}

void TVdbDataSet::InternalRefresh() { Check(u"Fetching records", Calls().TableRefresh(FTableHdl, true)); }

void TVdbDataSet::InternalScrolled() {
  // A walk with its controls disabled (a report) shows nothing meanwhile and is not re-read
  // under its feet; the next move the user sees brings the changes.
  if (State() == tk::TDataSetState::dsBrowse && !ControlsDisabled()) RefreshIfChanged();
}

void TVdbDataSet::CatchUpBeforeChange(std::u16string_view context) {
  tk::TRecordBuffer& active = *ActiveBuffer();
  // The refresh may deliver another session's delete and mark the buffer, so the flag is checked
  // again after it.
  if (!DeletedOf(active)) Check(context, Calls().TableRefresh(FTableHdl, true));
  if (DeletedOf(active)) tk::DatabaseError(u"This record has been deleted");
}

void TVdbDataSet::PositionOnActive(std::u16string_view context) {
  tk::TRecordBuffer& active = *ActiveBuffer();
  // Positioning takes a table lock, and with it the engine may deliver another session's
  // delete: the buffer is then marked deleted or renumbered, and the number just used named
  // another record. Positioning again on the new number settles it.
  std::int32_t reached = 0;
  // Up to three tries: each renumbering by a delivered delete gives one more positioning, and a
  // try that keeps the number ends the loop; only the last status is raised.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::int32_t recNo = RecNoOf(active);
    reached = Calls().TableSetRecNo(FTableHdl, recNo);
    if (DeletedOf(active)) tk::DatabaseError(u"This record has been deleted");
    if (RecNoOf(active) == recNo) break;
  }
  if (reached < 0) RaiseError(context, reached);
}

// ---------------------------------------------------------------- edit cycle

void TVdbDataSet::InternalInitRecord(tk::TRecordBuffer& buffer) { ClearBuffer(buffer); }

void TVdbDataSet::InternalEdit() {
  tk::TRecordBuffer& active = *ActiveBuffer();
  // Order: catch up on deletes, position on the shown record, take the edit lock, check once more,
  // then re-read.
  CatchUpBeforeChange(u"Entering record");
  PositionOnActive(u"Entering record");
  TVdbCalls& calls = Calls();
  Check(u"Entering record", calls.TableEdit(FTableHdl));
  // Another program deleted the record between the check and the edit lock: the engine's
  // catching up while locking marked the buffer.
  if (DeletedOf(active)) {
    // What the user must hear is the delete; ending an edit of a vanished record adds nothing.
    static_cast<void>(calls.TableEditCancel(FTableHdl));
    tk::DatabaseError(u"This record has been deleted");
  }
  // The record as stored now: another program's posted change is where the edit starts.
  ReadRecordInto(active);
}

void TVdbDataSet::InternalInsert() {
  tk::TRecordBuffer& active = *ActiveBuffer();
  // When the active buffer is flagged inserted, its record number is kept as InsertedBefore for
  // InternalCancel; otherwise 0 is kept.
  const bool before = GetBookmarkFlag(active) == tk::TBookmarkFlag::bfInserted;
  const std::int32_t insertedBefore = before ? RecNoOf(active) : 0;
  const std::u16string context = tk::FormatText(u"Inserting record into dataset %s", {Name});
  Check(context, Calls().TableAppend(FTableHdl));
  // The engine's new record brings its default and automatic values.
  ReleaseBlobCache(active);
  const std::int16_t read = Calls().TableGetRecord(FTableHdl, Image(active), FRecordSize);
  // A -11 from reading the new record is not an error.
  if (read < 0 && read != kNoRecord) RaiseError(u"Fetching records", read);
  // Record number 0 marks the unconfirmed new record, as in FetchFromEngine.
  SetRecNoOf(active, 0);
  SetSeqNoOf(active, 0);
  SetDeletedOf(active, false);
  SetInsertedBeforeOf(active, insertedBefore);
  GetCalcFields(active);
}

void TVdbDataSet::WriteRecord(tk::TRecordBuffer& buffer) {
  TVdbCalls& calls = Calls();
  // No cache means no blob was read or set in this buffer, so only the image and the relations are
  // written.
  TBlobCache* cache = FindCache(buffer);
  // Fixed binaries live in the record image itself.
  if (cache) {
    for (int i = 0; i < FFieldDefsVdb.Count(); ++i) {
      const TVdbFieldDef& def = FFieldDefsVdb[i];
      const int blob = FBlobFieldIndex[static_cast<std::size_t>(i)];
      if (def.DataTypeVdb != TVdbDataType::dtBytes || blob < 0) continue;
      TBlobEntry& entry = (*cache)[static_cast<std::size_t>(blob)];
      // Only changed fixed binaries are copied into the image, before TableSetRecord sends it.
      if (entry.Modified) WriteColumn(def.Layout, Image(buffer), CodePageOf(def), tk::TFieldValue(entry.Data));
    }
  }
  Check(tk::FormatText(u"Writing record to dataset %s", {Name}), calls.TableSetRecord(FTableHdl, Image(buffer), FRecordSize));
  if (!cache) {
    WriteRelations(buffer);
    return;
  }
  // Other blob columns follow TableSetRecord, with one TableSetBlob per changed value.
  for (int i = 0; i < FFieldDefsVdb.Count(); ++i) {
    const TVdbFieldDef& def = FFieldDefsVdb[i];
    const int blob = FBlobFieldIndex[static_cast<std::size_t>(i)];
    if (blob < 0 || def.DataTypeVdb == TVdbDataType::dtBytes) continue;
    const TBlobEntry& entry = (*cache)[static_cast<std::size_t>(blob)];
    if (!entry.Modified) continue;
    // A wide memo holds 2-byte characters, so a value of 5 bytes is refused before the engine sees
    // it.
    if (def.DataTypeVdb == TVdbDataType::dtWideMemo && entry.Data.size() % 2 != 0)
      tk::DatabaseError(u"Wide memo \"%s\" is invalid, must have even number of bytes.", {def.Name});
    Check(u"Writing blob", calls.TableSetBlob(FTableHdl, static_cast<std::int16_t>(def.FieldNo), entry.Data.data(),
                                              static_cast<std::int32_t>(entry.Data.size())));
  }
  // Relations go last, after the record and its blobs.
  WriteRelations(buffer);
}

void TVdbDataSet::InternalPost() {
  tk::TRecordBuffer& active = *ActiveBuffer();
  TVdbCalls& calls = Calls();
  if (State() == tk::TDataSetState::dsEdit) {
    const std::u16string context = tk::FormatText(u"Writing record to dataset %s", {Name});
    const std::int32_t recNo = RecNoOf(active);
    // The engine is repositioned only when it stands on another record than the buffer's.
    if (calls.TableGetRecNo(FTableHdl) != recNo) {
      const std::int32_t reached = calls.TableSetRecNo(FTableHdl, recNo);
      if (reached < 0) RaiseError(context, reached);
    }
    WriteRecord(active);
    // The confirm comes after every value, blob and relation has been written.
    Check(context, calls.TableEditConfirm(FTableHdl));
  } else {
    WriteRecord(active);
    Check(tk::FormatText(u"Appending record to dataset %s", {Name}), calls.TableAppendConfirm(FTableHdl));
    FOutOfTableState = TOutOfTableState::ootNone;
  }
  // A post can change which records pass the filter, so the cached count is dropped.
  FFilteredRecordCount = -1;
}

void TVdbDataSet::InternalCancel() {
  TVdbCalls& calls = Calls();
  if (State() == tk::TDataSetState::dsEdit) {
    Check(u"Cancelling record", calls.TableEditCancel(FTableHdl));
    return;
  }
  if (State() != tk::TDataSetState::dsInsert) return;
  tk::TRecordBuffer& active = *ActiveBuffer();
  Check(u"Cancelling Record", calls.TableAppendCancel(FTableHdl));
  FOutOfTableState = TOutOfTableState::ootNone;
  // After cancelling an insert, the cursor returns to the record kept as InsertedBefore unless the
  // buffer sat at BOF or EOF or none was kept; otherwise it goes to the last record, and an empty
  // table leaves it after the last.
  const tk::TBookmarkFlag flag = GetBookmarkFlag(active);
  const std::int32_t before = InsertedBeforeOf(active);
  if (flag != tk::TBookmarkFlag::bfBOF && flag != tk::TBookmarkFlag::bfEOF && before != 0) {
    const std::int32_t reached = calls.TableSetRecNo(FTableHdl, before);
    if (reached < 0) RaiseError(u"Going to bookmark", reached);
  } else if (calls.TableLast(FTableHdl) < 0) {
    FOutOfTableState = TOutOfTableState::ootEOT;
  }
}

void TVdbDataSet::InternalDelete() {
  if (!GetCanModify()) tk::DatabaseError(u"Cannot modify a read-only dataset");
  TVdbCalls& calls = Calls();
  CatchUpBeforeChange(u"Deleting record");
  // A pending edit lock is released before the delete.
  if (State() == tk::TDataSetState::dsEdit) Check(u"Cancelling record", calls.TableEditCancel(FTableHdl));
  // The record shown is made current by its number right before: a delete must reach the
  // record the user sees and nothing the cursor still remembers from an earlier delete.
  PositionOnActive(u"Deleting record");
  Check(u"Deleting record", calls.TableDeleteRecord(FTableHdl));
  FFilteredRecordCount = -1;
  if (calls.TableGetRecordCount(FTableHdl) == 0) FOutOfTableState = TOutOfTableState::ootEOT;
}

// ---------------------------------------------------------------- field values

bool TVdbDataSet::GetFieldData(const tk::TField& field, const tk::TRecordBuffer& buffer, tk::TFieldValue& value) {
  const TVdbFieldDef& def = DefOf(field);
  const std::uint8_t* image = Buf(buffer).Data.data();
  // For blob kinds only presence is answered and `value` is left untouched: a loaded or changed
  // cache entry decides, otherwise the stored column, where an empty fixed binary also counts as
  // null.
  if (IsBlobKind(def.DataTypeVdb)) {
    const TBlobCache* cache = FindCache(buffer);
    const int blob = FBlobFieldIndex[static_cast<std::size_t>(def.FieldNo - 1)];
    if (cache) {
      const TBlobEntry& entry = (*cache)[static_cast<std::size_t>(blob)];
      if (entry.Loaded || entry.Modified) return !entry.Data.empty();
    }
    tk::TFieldValue stored;
    return ReadColumn(def.Layout, image, CodePageOf(def), stored) &&
           (def.DataTypeVdb != TVdbDataType::dtBytes || !std::get<tk::TBytes>(stored).empty());
  }
  switch (def.DataTypeVdb) {
    case TVdbDataType::dtUnknown:
      return false;
    case TVdbDataType::dtRelation:
      return GetRelationData(def, buffer, image, value);
    case TVdbDataType::dtEnum: {
      tk::TFieldValue ordinal;
      if (!ReadColumn(def.Layout, image, CodePageOf(def), ordinal)) return false;
      const auto names = Split(def.Specification, u',');
      // Ordinals start at 1. Example: names "red,green,blue" and ordinal 2 give "green"; ordinal 0
      // becomes the largest size_t after the subtraction and so reads as null.
      const auto index = static_cast<std::size_t>(std::get<std::int64_t>(ordinal) - 1);
      if (index >= names.size()) return false;
      value = names[index].substr(0, static_cast<std::size_t>(def.Size));
      return true;
    }
    case TVdbDataType::dtLink:
      return GetLinkData(def, image, value);
    default:
      return ReadColumn(def.Layout, image, CodePageOf(def), value);
  }
}

// The handler may set the action: raise rethrows, abort calls tk::Abort, and any other choice
// drops both the error and the value.
void TVdbDataSet::SetFieldData(const tk::TField& field, tk::TRecordBuffer& buffer, const tk::TFieldValue& value) {
  try {
    WriteFieldValue(field, buffer, value);
  } catch (const tk::EDatabaseError& e) {
    TVdbWriteFieldAction action = TVdbWriteFieldAction::wfaRaise;
    if (OnWriteFieldError) OnWriteFieldError(*this, field, e, action);
    if (action == TVdbWriteFieldAction::wfaRaise) throw;
    if (action == TVdbWriteFieldAction::wfaAbort) tk::Abort();
  }
}

void TVdbDataSet::WriteFieldValue(const tk::TField& field, tk::TRecordBuffer& buffer, const tk::TFieldValue& value) {
  const TVdbFieldDef& def = DefOf(field);
  // Writes to computed columns are ignored without an error.
  if (def.InternalCalcField) return;
  if (IsBlobKind(def.DataTypeVdb)) {
    TBlobCache& cache = CacheOf(buffer);
    TBlobEntry& entry = cache[static_cast<std::size_t>(FBlobFieldIndex[static_cast<std::size_t>(def.FieldNo - 1)])];
    // A value that is not bytes stores an empty blob; the change is only cached here and reaches
    // the engine in WriteRecord.
    const auto* bytes = std::get_if<tk::TBytes>(&value);
    entry.Data = bytes ? *bytes : tk::TBytes();
    entry.Loaded = entry.Modified = true;
    return;
  }
  switch (def.DataTypeVdb) {
    case TVdbDataType::dtEnum: {
      const auto* name = std::get_if<std::u16string>(&value);
      // A missing or empty name writes a null column; any other name needs the engine's ordinal.
      if (!name || name->empty()) {
        WriteColumn(def.Layout, Image(buffer), CodePageOf(def), tk::TFieldValue());
        return;
      }
      const std::int16_t ordinal = Calls().TableGetEnumValue(FTableHdl, static_cast<std::int16_t>(def.FieldNo), *name);
      if (ordinal <= 0) tk::DatabaseError(u"'%s' is not a valid enumeration value for this field", {*name});
      WriteColumn(def.Layout, Image(buffer), CodePageOf(def), tk::TFieldValue(std::int64_t{ordinal}));
      return;
    }
    case TVdbDataType::dtLink:
    case TVdbDataType::dtRelation: {
      const auto* text = std::get_if<std::u16string>(&value);
      const std::u16string given = text ? *text : std::u16string();
      if (def.DataTypeVdb == TVdbDataType::dtLink)
        SetLinkData(field, buffer, given);
      else
        SetRelationData(field, buffer, given);
      return;
    }
    case TVdbDataType::dtUnknown:
      return;
    default:
      WriteColumn(def.Layout, Image(buffer), CodePageOf(def), value);
  }
}

std::u16string TVdbDataSet::MemoBytesToText(const tk::TField& field, const tk::TBytes& bytes) {
  // Only a plain memo of a real column decodes with its column's code page; wide memos and other
  // fields use the framework's conversion.
  if (field.DataType() != tk::TFieldType::dtMemo || field.FieldNo() <= 0) return tk::TDataSet::MemoBytesToText(field, bytes);
  return CodePageOf(DefOf(field)).Decode(bytes.data(), bytes.size());
}

tk::TBytes TVdbDataSet::MemoTextToBytes(const tk::TField& field, std::u16string_view text) {
  if (field.DataType() != tk::TFieldType::dtMemo || field.FieldNo() <= 0) return tk::TDataSet::MemoTextToBytes(field, text);
  return CodePageOf(DefOf(field)).Encode(text);
}

// ---------------------------------------------------------------- filter

void TVdbDataSet::GiveFilterToEngine(const std::u16string& text) {
  TVdbCalls& calls = Calls();
  // Example: incremental, case-insensitive, with partial compare allowed gives 0x4F + 0x10 + 0x20
  // = 0x7F; the other method with no options gives 0x41 + 0x20 = 0x61.
  std::uint16_t mode = FFilterMethod == TVdbFilterMethod::tfeIncremental ? 0x4F : 0x41;
  if (FFilterOptions & foCaseInsensitive) mode += 0x10;
  if (!(FFilterOptions & foNoPartialCompare)) mode += 0x20;
  // What the engine holds now: restored when the new text is refused.
  const bool wasOn = Filtered() && FFilterUpdated && !Filter().empty();
  const std::u16string old = Filter();
  if (Filtered()) calls.TableActivateFilter(FTableHdl, false);
  const std::int16_t result = calls.TableSetSQLFilter(FTableHdl, text, mode, true);
  if (result < 0) {
    try {
      RaiseError(u"Setting filter", result);
    } catch (...) {
      // The old text is put back and switched on again, then the first error is rethrown.
      if (wasOn) {
        calls.TableSetSQLFilter(FTableHdl, old, mode, true);
        calls.TableActivateFilter(FTableHdl, true);
      }
      throw;
    }
  }
  if (Filtered() && !text.empty()) Check(u"Setting filter", calls.TableActivateFilter(FTableHdl, true));
  // From here the engine holds the current text together with the method and options.
  FFilterUpdated = true;
}

void TVdbDataSet::SetFilter(const std::u16string& value) {
  if (value == Filter()) return;
  if (Active()) {
    CheckBrowseMode();
    // The engine gets the text before the framework stores it, because GiveFilterToEngine reads
    // Filter() as the old text to restore.
    if (Filtered())
      GiveFilterToEngine(value);
    else
      FFilterUpdated = false;
  } else {
    // While closed, BindCursor gives the text to the engine on open.
    FFilterUpdated = false;
  }
  tk::TDataSet::SetFilter(value);
}

void TVdbDataSet::SetFiltered(bool value) {
  if (!Active()) {
    tk::TDataSet::SetFiltered(value);
    return;
  }
  CheckBrowseMode();
  if (value == Filtered()) return;
  TVdbCalls& calls = Calls();
  if (value) {
    FFilteredRecordCount = -1;
    // A text changed while unfiltered reaches the engine only now.
    if (!FFilterUpdated) GiveFilterToEngine(Filter());
    Check(u"Setting filter", calls.TableActivateFilter(FTableHdl, true));
  } else {
    Check(u"Setting filter", calls.TableActivateFilter(FTableHdl, false));
  }
  tk::TDataSet::SetFiltered(value);
}

void TVdbDataSet::SetFilterOptions(TFilterOptions value) {
  if (value == FFilterOptions) return;
  FFilterOptions = value;
  if (!Active()) return;
  // Options take effect on the engine at once when filtered; otherwise they wait for the next
  // SetFiltered(true).
  if (Filtered())
    GiveFilterToEngine(Filter());
  else
    FFilterUpdated = false;
}

void TVdbDataSet::SetFilterMethod(TVdbFilterMethod value) {
  if (value == FFilterMethod) return;
  FFilterMethod = value;
  // Only marked stale: the new method reaches the engine the next time the text is given.
  if (Active()) FFilterUpdated = false;
}

// ---------------------------------------------------------------- key buffers

std::vector<std::uint8_t>& TVdbDataSet::KeyImage(TKeyIndex index) {
  return Buf(*FKeyBuffers[static_cast<int>(index)]).Data;
}

void TVdbDataSet::ClearKeyBuffer(TKeyIndex index) {
  tk::TRecordBuffer& key = *FKeyBuffers[static_cast<int>(index)];
  ClearBuffer(key);
}

void TVdbDataSet::FillKey(TKeyIndex index, const std::vector<int>& fieldNos, const TVdbKeyValues& values) {
  // Values pair with the index fields in order; for example, 3 values for a 2-field index fail
  // with "Active index has only 2 fields".
  if (values.size() > fieldNos.size())
    tk::DatabaseError(u"Active index has only %d fields", {tk::IntToText(static_cast<std::int64_t>(fieldNos.size()))});
  tk::TRecordBuffer& key = *FKeyBuffers[static_cast<int>(index)];
  for (std::size_t i = 0; i < values.size(); ++i) {
    const TVdbFieldDef& def = FFieldDefsVdb[fieldNos[i] - 1];
    // A throwaway field converts the value when the dataset has no field object of that name.
    const std::unique_ptr<tk::TField> converter = tk::CreateField(def.DataType, def.Size);
    tk::TField* field = FindField(def.Name);
    // A text longer than its column searches by the part the column can hold.
    const bool text = def.DataTypeVdb == TVdbDataType::dtString || def.DataTypeVdb == TVdbDataType::dtWideString;
    const tk::TFieldValue value =
        text ? tk::TFieldValue(values[i]) : (field ? *field : *converter).Coerce(tk::TFieldValue(values[i]));
    // Enumeration and link values go through SetFieldData like a field edit (an enumeration name
    // becomes its engine ordinal there); other types are written straight into the key image.
    if (def.DataTypeVdb == TVdbDataType::dtEnum || def.DataTypeVdb == TVdbDataType::dtLink) {
      tk::TField& target = field ? *field : *converter;
      SetFieldData(target, key, value);
    } else {
      WriteColumn(def.Layout, Image(key), CodePageOf(def), value);
    }
  }
}

}  // namespace vdbds
