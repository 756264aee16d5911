// Locate and Lookup of the dataset: the key values become a search condition that the engine
// answers from the cursor's view (VdbTableLocateRec3).
#include <charconv>

#include "VdbDataSet.h"
#include "VdbRecordCodec.h"
#include "VdbText.h"

namespace vdbds {

namespace {

// Passed to TableLocateRec3 as the mode only when the options contain loCaseInsensitive; otherwise
// the mode is 0.
constexpr std::int32_t kCaseInsensitiveMode = 0x10;

// Column types whose condition terms take an unquoted number. A text value for one of them stays
// unquoted only when IsNumberText accepts it.
bool IsNumberKind(TVdbDataType type) {
  switch (type) {
    case TVdbDataType::dtInteger:
    case TVdbDataType::dtSmallInt:
    case TVdbDataType::dtFloat:
    case TVdbDataType::dtByte:
    case TVdbDataType::dtAutoInc:
    case TVdbDataType::dtLargeInt:
      return true;
    default:
      return false;
  }
}

// Column types for which numeric key values are quoted, so an int64 7 against a string column
// becomes '7'. For these columns loPartialKey turns a text into a like pattern.
bool IsTextKind(TVdbDataType type) {
  return type == TVdbDataType::dtString || type == TVdbDataType::dtWideString || type == TVdbDataType::dtEnum;
}

// A string literal of the condition syntax: quotes doubled.
std::u16string Quoted(std::u16string_view text) {
  std::u16string out = u"'";
  // Each quote is written twice, so O'Hara becomes 'O''Hara' and cannot end the literal early.
  for (char16_t c : text) {
    out += c;
    if (c == u'\'') out += u'\'';
  }
  return out + u"'";
}

// Whether the text is a number the condition syntax reads as one (digits, one period, an
// exponent, a leading sign).
bool IsNumberText(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    // Any character beyond ASCII rules the text out before from_chars runs, because from_chars
    // reads only narrow characters.
    if (c > 0x7F) return false;
    ascii += static_cast<char>(c);
  }
  if (ascii.empty()) return false;
  double value = 0;
  // One leading sign is skipped by hand because from_chars does not take a plus sign. The begin !=
  // end test below then rejects a bare sign such as "-".
  const char* begin = ascii.data() + (ascii.front() == '-' || ascii.front() == '+' ? 1 : 0);
  const auto [end, ec] = std::from_chars(begin, ascii.data() + ascii.size(), value);
  // The parse must reach the end of the text, so "12abc" fails even though from_chars reads 12
  // from it.
  return ec == std::errc() && end == ascii.data() + ascii.size() && begin != end;
}

// A column reference: "$" and the name when the name is made of identifier characters only,
// otherwise the name in square brackets.
std::u16string ColumnRef(const std::u16string& name) {
  static const std::u16string_view identifier =
      u"abcdefghijklmnopqrstuvwxyzäöüABCDEFGHIJKLMNOPQRSTUVWXYZÄÖÜß0123456789-_";
  // An empty name, or a name with any character outside the set (a space, for example), gets
  // brackets: Name becomes $Name, while Order No becomes [Order No].
  const bool plain = !name.empty() && name.find_first_not_of(identifier) == std::u16string::npos;
  return plain ? u"$" + name : u"[" + name + u"]";
}

std::u16string NumberText(double value) {
  char buffer[64];
  // to_chars without a format gives the shortest text that reads back as the same double. Its
  // ASCII characters are then widened one by one.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::u16string out;
  for (const char* p = buffer; p < end; ++p) out += static_cast<char16_t>(*p);
  return out;
}

}  // namespace

// Builds one term per key field, in the order of keyFields, and joins them with " and ". Example:
// "Name;Age" with {u"O'Hara", 30} on a string and an integer column gives $Name = 'O''Hara' and
// $Age = 30. A count mismatch or an unknown field goes to tk::DatabaseError.
std::u16string TVdbDataSet::LocateCondition(const std::u16string& keyFields, const std::vector<tk::TFieldValue>& keyValues,
                                            TLocateOptions options) const {
  const std::vector<std::u16string> names = Split(keyFields, u';');
  if (names.size() != keyValues.size()) {
    tk::DatabaseError(u"%s key fields but %s key values given",
                      {tk::IntToText(static_cast<std::int64_t>(names.size())),
                       tk::IntToText(static_cast<std::int64_t>(keyValues.size()))});
  }
  std::u16string condition;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const TVdbFieldDef* def = FFieldDefsVdb.Find(names[i]);
    if (def == nullptr) tk::DatabaseError(u"Field %s not found", {names[i]});
    const std::u16string column = ColumnRef(def->Name);
    const tk::TFieldValue& value = keyValues[i];
    std::u16string term;
    // An empty variant searches for null rather than for an empty value.
    if (std::holds_alternative<std::monostate>(value)) {
      term = column + u" is null";
    } else if (const bool* b = std::get_if<bool>(&value)) {
      term = column + u" = " + (*b ? u"TRUE" : u"FALSE");
    } else if (const std::int64_t* n = std::get_if<std::int64_t>(&value)) {
      term = column + u" = " + (IsTextKind(def->DataTypeVdb) ? Quoted(tk::IntToText(*n)) : tk::IntToText(*n));
    } else if (const double* d = std::get_if<double>(&value)) {
      term = column + u" = " + (IsTextKind(def->DataTypeVdb) ? Quoted(NumberText(*d)) : NumberText(*d));
    } else if (const std::u16string* text = std::get_if<std::u16string>(&value)) {
      // A text on a number column stays unquoted only when it reads as a number, so "12.5" gives =
      // 12.5 while "abc" gives = 'abc'.
      if (IsNumberKind(def->DataTypeVdb) && IsNumberText(*text)) {
        term = column + u" = " + *text;
      } else if ((options & loPartialKey) != 0 && IsTextKind(def->DataTypeVdb)) {
        // With loPartialKey a text column matches by prefix: "Sm" gives like 'Sm%'.
        term = column + u" like " + Quoted(*text + u"%");
      } else {
        term = column + u" = " + Quoted(*text);
      }
    } else {
      // Any other alternative held by the value cannot be written as a term.
      tk::DatabaseError(u"Field %s cannot be searched by this value", {def->Name});
    }
    if (!condition.empty()) condition += u" and ";
    condition += term;
  }
  return condition;
}

std::int32_t TVdbDataSet::LocateInEngine(const std::u16string& keyFields, const std::vector<tk::TFieldValue>& keyValues,
                                         TLocateOptions options) {
  const std::u16string condition = LocateCondition(keyFields, keyValues, options);
  const std::int32_t mode = (options & loCaseInsensitive) != 0 ? kCaseInsensitiveMode : 0;
  const std::int32_t found = Calls().TableLocateRec3(FTableHdl, condition, mode);
  // Negative engine results go to RaiseError with the dataset name; zero and positive results are
  // handed back to the caller.
  if (found < 0) RaiseError(tk::FormatText(u"Locating in dataset %s", {Name}), found);
  return found;
}

bool TVdbDataSet::Locate(const std::u16string& keyFields, const std::vector<tk::TFieldValue>& keyValues,
                         TLocateOptions options) {
  CheckBrowseMode();
  // The record number read before the search goes to ScrollToFoundRecord together with the found
  // one. Only a result of 1 or more counts as found.
  const std::int32_t before = Calls().TableGetRecNo(FTableHdl);
  const std::int32_t found = LocateInEngine(keyFields, keyValues, options);
  if (found < 1) return false;
  ScrollToFoundRecord(before, found);
  return true;
}

std::vector<tk::TFieldValue> TVdbDataSet::Lookup(const std::u16string& keyFields,
                                                 const std::vector<tk::TFieldValue>& keyValues,
                                                 const std::u16string& resultFields) {
  CheckBrowseMode();
  std::vector<tk::TField*> fields;
  // Result fields are resolved by name before the engine moves, so an unknown name fails while the
  // engine still stands on the active record.
  for (const std::u16string& name : Split(resultFields, u';')) fields.push_back(&FieldByName(name));
  const std::int32_t before = Calls().TableGetRecNo(FTableHdl);
  // Lookup passes no options: there is no partial key and the mode is 0. When nothing is found it
  // returns an empty vector, not a vector of nulls.
  const std::int32_t found = LocateInEngine(keyFields, keyValues, 0);
  if (found < 1) return {};
  std::vector<tk::TFieldValue> values;
  // The engine stood on the active record; it goes back there whatever happens.
  struct TBack {
    TVdbDataSet& DataSet;
    std::int32_t RecNo;
    // Cleared just before the normal return, which moves back by itself so that a failure there is
    // not swallowed. On any exception the destructor moves back and drops its own errors.
    bool Armed = true;
    ~TBack() {
      if (!Armed) return;
      try {
        DataSet.SetEngineToRecord(RecNo);
      } catch (...) {
      }
    }
  } back{*this, before};
  std::unique_ptr<tk::TRecordBuffer> scratch = AllocRecordBuffer();
  // The found record is copied into a scratch buffer, and ordinary columns are read from it. Memo
  // and blob columns are fetched from the engine directly instead.
  ReadRecordInto(*scratch);
  for (tk::TField* field : fields) {
    const TVdbFieldDef& def = DefOf(*field);
    tk::TFieldValue value;
    const TVdbDataType kind = def.DataTypeVdb;
    if (kind == TVdbDataType::dtMemo || kind == TVdbDataType::dtWideMemo || kind == TVdbDataType::dtBlob) {
      std::int16_t type = 0;
      const std::int32_t length = Calls().TableInitGetBlob(FTableHdl, static_cast<std::int16_t>(def.FieldNo), -1, type);
      if (length < 0) RaiseError(u"Fetching record", length);
      tk::TBytes bytes(static_cast<std::size_t>(length));
      const std::int32_t got = Calls().TablePerformGetBlob(FTableHdl, bytes.data(), length);
      if (got < 0) RaiseError(u"Fetching record", got);
      // The buffer is cut to the count actually delivered. An empty result leaves the value null
      // rather than an empty text or byte string.
      bytes.resize(static_cast<std::size_t>(got));
      if (!bytes.empty()) {
        if (kind == TVdbDataType::dtBlob) {
          value = std::move(bytes);
        } else {
          value = MemoBytesToText(*field, bytes);
        }
      }
    } else if (kind == TVdbDataType::dtBytes) {
      if (!ReadColumn(def.Layout, Image(*scratch), CodePageOf(def), value)) value = {};
    } else if (!GetFieldData(*field, *scratch, value)) {
      value = {};
    }
    values.push_back(std::move(value));
  }
  FreeRecordBuffer(*scratch);
  back.Armed = false;
  SetEngineToRecord(before);
  return values;
}

}  // namespace vdbds
