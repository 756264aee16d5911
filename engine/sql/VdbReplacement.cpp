/*
 * Compiles a replacement text of the form "Column = expression, ..." against one relation and
 * applies it to records. The constructor parses the whole list and checks each target column: it
 * must exist, be named once, not be a record id, blob, relation or link column, and, unless it is
 * a memo, accept the value's type. Each expression is prepared against a TVdbRecordColumns source
 * over the relation. Apply points that source at a record, computes every value, then writes plain
 * columns into the record and memo columns through the accessor's blob calls.
 */
#include "sql/VdbReplacement.h"

#include <string>
#include <vector>

#include "base/VdbErrorCodes.h"
#include "sql/VdbCommand.h"
#include "sql/VdbCondition.h"
#include "sql/VdbResultSet.h"
#include "sql/VdbSqlParser.h"

namespace vdb {

namespace {

bool IsMemoColumn(const TVdbColumnDef& col) {
  return col.ColumnType() == vctMemo || col.ColumnType() == vctWideMemo;
}

struct TAssignment {
  int ColumnIndex = 0;  // 0-based
  std::unique_ptr<TVdbExpression> Value;
};

class TSqlReplacement final : public IVdbReplacement {
 public:
  TSqlReplacement(const TVdbRelation& relation, std::u16string_view text, std::uint16_t mode)
      : FCols(relation.ColumnDefs()), FColumns(relation.ColumnDefs(), relation.GetName()) {
    // Bit 0x40 of mode turns on local formats for both parsing and preparing.
    const bool localFormats = (mode & 0x40) != 0;
    TSqlParser parser;
    parser.SetAllowLocalFormats(localFormats, TvuFormats::Invariant());
    parser.SetStatementText(std::u16string(text));
    std::vector<std::pair<std::u16string, std::unique_ptr<TVdbExpression>>> parsed;
    try {
      parser.InitParsing();
      for (;;) {
        // Each assignment is a name token, '=' and an expression; a comma continues the list, and
        // ParseEnd checks whatever follows the last one.
        if (parser.TokenType() != sqltIdentifier && parser.TokenType() != sqltReference) Expected(parser, sqltReference);
        std::u16string name = parser.TokenString();
        parser.NextToken();
        if (parser.TokenType() != sqltEqual) Expected(parser, sqltEqual);
        parser.NextToken();
        parsed.emplace_back(std::move(name), parser.ParseExpression());
        if (parser.TokenType() != sqltComma) break;
        parser.NextToken();
      }
      parser.ParseEnd();
    } catch (const ESqlParser& e) {
      throw EVdbEngine::CreateMsg(errSyntaxError, e.Message());
    }
    TVdbPrepareOptions options = 0;
    if (localFormats) options |= tpoLocalFormats;
    TVdbPrepareContext context{&FColumns, options, TvuFormats::Invariant()};
    // Assignments are checked in text order, so a column named twice fails at its second
    // occurrence.
    for (auto& [name, value] : parsed) {
      const int index = FCols.Find(name);
      if (index < 0) throw EVdbEngine(errUnknownIdentifier, {name});
      const TVdbColumnDef& col = FCols.GetColumnDef(index);
      for (const TAssignment& a : FAssignments) {
        if (a.ColumnIndex == index) throw EVdbEngine(errDuplicateIdentifier, {col.Name()});
      }
      const TVdbColumnType type = col.ColumnType();
      if (type == vctRecordId) throw EVdbEngine(errAutoIncModified, {col.Name()});
      if (type == vctBlob || type == vctRelation || type == vctLink) {
        throw EVdbEngine(errNotSupported, {u"a replacement value for the column \"" + col.Name() + u"\""});
      }
      value->Prepare(context);
      // Memo targets skip the conversion check because Apply writes them from the value's
      // wide-string form.
      if (!IsMemoColumn(col) && !TVdbDataType::CanConvert(*value->DataType(), *col.DataType(), true)) {
        throw EVdbEngine(errTypeMismatch, {col.Name()});
      }
      FAssignments.push_back(TAssignment{index, std::move(value)});
    }
  }

  bool Apply(TVdbAccessor& accessor, std::span<std::uint8_t> record) override {
    // Every value first, from the record as it was: "A = B, B = A" swaps the two columns.
    FColumns.SetRecord(record);
    std::vector<TVdbDataValue> values;
    values.reserve(FAssignments.size());
    for (TAssignment& a : FAssignments) values.push_back(VdbOwnedValue(a.Value->Calculate(), *a.Value->DataType()));
    bool pending = false;
    for (std::size_t i = 0; i < FAssignments.size(); ++i) {
      const TVdbColumnDef& col = FCols.GetColumnDef(FAssignments[i].ColumnIndex);
      const TVdbDataType& type = *FAssignments[i].Value->DataType();
      const TVdbDataValue& v = values[i];
      // An empty value and a NULL of the expression's type both count as NULL; for a memo, that
      // writes an empty text.
      const bool null = v.IsEmpty() || type.IsNull(v);
      if (IsMemoColumn(col)) {
        // The accessor's field numbers are 1-based, hence ColumnIndex + 1. Apply returns whether
        // any memo now has a pending new value.
        pending |= AssignMemo(accessor, col, FAssignments[i].ColumnIndex + 1, null ? std::u16string() : type.GetWideString(v));
        continue;
      }
      TVdbDataValue field;
      col.DataType()->SetReference(field, record, static_cast<std::size_t>(col.Position()));
      if (null) {
        // Columns assigned before a failing one have already been written into the record.
        if (!col.Nullable()) throw EVdbEngine(errNullNotAllowed, {col.Name()});
        col.DataType()->SetNull(field);
      } else {
        col.DataType()->Assign(field, v, type);
      }
    }
    return pending;
  }

 private:
  [[noreturn]] static void Expected(const TSqlParser& parser, TSqlTokenType type) {
    const std::u16string expected = TSqlParser::TokenDisplayName(type);
    throw EVdbSqlUnexpectedToken(errUnexpectedToken, parser.CurrentStatementLine(), parser.LastTokenRow(),
                                 parser.LastTokenColumn(), expected, parser.TokenString(),
                                 {expected, parser.TokenString()});
  }

  // Sets the memo's new text as a pending value when it differs from the stored one.
  static bool AssignMemo(TVdbAccessor& accessor, const TVdbColumnDef& col, std::int32_t fieldNo,
                         const std::u16string& text) {
    const std::vector<std::uint8_t> bytes = VdbMemoBytes(col, text);
    std::uint16_t blobType = 0;
    // The whole stored memo is read in one chunk, and DoneGetBlob runs before the chunk result is
    // checked, so the read is always closed.
    const std::int32_t length = accessor.InitGetBlob(fieldNo, -1, blobType);
    if (length < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
    std::vector<std::uint8_t> stored(static_cast<std::size_t>(length));
    const std::int32_t got = length > 0 ? accessor.GetBlobChunk(0, stored) : 0;
    accessor.DoneGetBlob();
    if (got < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
    // Equal bytes mean nothing is pending, and no write is started.
    if (stored == bytes) return false;
    if (accessor.InitSetBlob(fieldNo, static_cast<std::int32_t>(bytes.size())) < 0) {
      throw EVdbEngine(VDB_INTERNAL_UNWIND);
    }
    // An empty text sets a length of 0 with no chunk; DoneSetBlob also runs before the result is
    // checked.
    const std::int16_t set = bytes.empty() ? std::int16_t{0} : accessor.SetBlobChunk(0, bytes);
    accessor.DoneSetBlob();
    if (set < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
    return true;
  }

  const TVdbColumnDefs& FCols;
  TVdbRecordColumns FColumns;
  std::vector<TAssignment> FAssignments;
};

}  // namespace

bool VdbIsVidoraPLText(std::u16string_view text) noexcept {
  // True when the first character that is not a space, tab, CR or LF is '@'; an empty or blank
  // text gives false.
  const std::size_t first = text.find_first_not_of(u" \t\r\n");
  return first != std::u16string_view::npos && text[first] == u'@';
}

std::unique_ptr<IVdbReplacement> TVdbSqlReplacementCompiler::CompileReplacement(const TVdbRelation& relation,
                                                                                std::u16string_view text,
                                                                                std::uint16_t mode) const {
  // Texts of that form are refused; every other text is compiled as an assignment list.
  if (VdbIsVidoraPLText(text)) {
    throw EVdbEngine(errNotSupported, {u"the VidoraPL replacement \"" + std::u16string(text) +
                                       u"\" (this engine evaluates VidoraSQL texts only)"});
  }
  return std::make_unique<TSqlReplacement>(relation, text, mode);
}

const TVdbSqlReplacementCompiler& VdbSqlReplacementCompiler() noexcept {
  // A function-local static, built on first use and shared by every caller.
  static const TVdbSqlReplacementCompiler compiler;
  return compiler;
}

}  // namespace vdb
