/*
 * Builds and runs expression trees for SQL-style conditions. A factor is a signed literal, column,
 * parameter, parenthesised expression, function call or CASE; a term chains factors with binary
 * operators and an expression chains terms. A boolean factor is a predicate or a parenthesised
 * condition; a boolean term ANDs factors and a search condition ORs terms, all with three-valued
 * truth. Prepare must run on a tree before Calculate or Evaluate: it resolves columns, types
 * literals from the opposite side of a comparison and allocates the step buffers that calculated
 * values are returned from. SqlText renders the tree back into parser syntax and EasyText into a
 * second, lower-case notation; Optimize rewrites parenthesised forms and a null-safe equality, and
 * the visitors walk every function call.
 */
#include "expr/VdbExpression.h"

#include <algorithm>

#include "base/VdbAscii.h"
#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "expr/VdbSqlFunctions.h"
#include "expr/VdbTreeNodes.h"

namespace vdb {

namespace {

// Shorthand for the shared null type object, used wherever a side or literal has no type of its
// own, such as a NULL literal or a CASE with no branches.
const TVdbDataType& Null0() { return *TVdbDataType::GetNullType(0); }

// Both forms occur in this code: a buffer that holds nothing at all, and one that its type has
// marked null; either counts as SQL NULL.
bool IsNullValue(const TVdbDataType& type, const TVdbDataValue& value) { return value.IsEmpty() || type.IsNull(value); }

// Additive and keyword operators are padded with spaces, * and / are not, so a chain prints as "a
// + b*c"; any other operator prints as " ? ".
std::u16string OperatorText(TVdbDataBinaryOperator op) {
  switch (op) {
    case dboPlus: return u" + ";
    case dboMinus: return u" - ";
    case dboMultiply: return u"*";
    case dboDivide: return u"/";
    case dboDiv: return u" DIV ";
    case dboMod: return u" MOD ";
    default: return u" ? ";
  }
}

// Three-valued NOT: unknown stays unknown, so NOT of an unknown comparison still does not make the
// predicate true.
TVdbTruth Negate(TVdbTruth t) { return t == vtTrue ? vtFalse : t == vtFalse ? vtTrue : vtUnknown; }

// A side that is a single literal or parameter (sign allowed): it is typed from the other side.
bool IsConstantSide(const TVdbExpression* e) {
  if (!e) return false;
  // SingleFactor is null unless the expression is exactly one term of one factor, so "1 + 2" is
  // not a constant side, while "-5" is, because the sign belongs to the factor.
  const TVdbFactor* f = e->SingleFactor();
  return f && (f->IsLiteral() || f->IsParam());
}

// Returns the factor that should take its type from the other side, or null; the cast also yields
// null for a literal-like factor that is not a simple factor.
TVdbSimpleFactor* LiteralOrParam(const TVdbExpression* e) {
  if (!IsConstantSide(e)) return nullptr;
  return dynamic_cast<TVdbSimpleFactor*>(e->SingleFactor());
}

// Only a non-empty name made of ASCII letters, digits, _ and . is shown bare; anything else goes
// in brackets, so "Order Date" becomes "[Order Date]" and an empty name becomes "[]".
std::u16string EasyName(std::u16string_view name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_' ||
           c == u'.';
  });
  return plain ? std::u16string(name) : u"[" + std::u16string(name) + u"]";
}

// A missing or null argument renders as empty text, so a short argument list still prints without
// indexing past its end.
std::u16string ArgText(const TVdbFunctionCall& call, std::size_t i) {
  return i < call.Arguments.size() && call.Arguments[i] ? call.Arguments[i]->SqlText() : std::u16string();
}

// A call as the parser reads it back: the special forms in their own syntax, calls without
// arguments without parentheses.
std::u16string FunctionSqlText(const TVdbFunctionCall& call) {
  // Indexed by call.Id - sftExtractYear, so this order must match the order of the extract ids;
  // for example sftExtractHour, sixth in the case list below, reads index 5, "HOUR".
  static constexpr std::u16string_view kExtractFields[] = {u"YEAR",   u"MONTH",       u"DAY",    u"WEEKDAY",
                                                           u"WEEKDAYNAME", u"HOUR", u"MILLISECOND",
                                                           u"MINUTE", u"SECOND",      u"WEEK"};
  switch (call.Id) {
    case sftExtractYear: case sftExtractMonth: case sftExtractDay: case sftExtractWeekDay:
    case sftExtractWeekDayName: case sftExtractHour: case sftExtractMillisecond: case sftExtractMinute:
    case sftExtractSecond: case sftExtractWeek:
      return u"EXTRACT(" + std::u16string(kExtractFields[call.Id - sftExtractYear]) + u" FROM " + ArgText(call, 0) +
             u")";
    case sftSubString: {
      // SUBSTRING(s FROM start FOR length): the source is argument 0, the start argument 1, and
      // the FOR part appears only when a third argument exists.
      std::u16string r = u"SUBSTRING(" + ArgText(call, 0) + u" FROM " + ArgText(call, 1);
      if (call.Arguments.size() > 2) r += u" FOR " + ArgText(call, 2);
      return r + u")";
    }
    // The target type is not an argument: it comes from CastType and is written through
    // VdbSqlTypeText.
    case sftCast: return u"CAST(" + ArgText(call, 0) + u" AS " + VdbSqlTypeText(call.CastType) + u")";
    // The argument is the table name stored on the call, written through VdbSqlName rather than as
    // an argument list.
    case sftCurrentRecordId: return u"CURRENTRECORDID(" + VdbSqlName(call.TableName) + u")";
    case sftCount:
      // COUNT(*) is read as a count of a literal: a literal argument counts rows, shown as *.
      if (call.Arguments.size() == 1 && call.Arguments[0] && call.Arguments[0]->IsSingleLiteral()) return u"COUNT(*)";
      break;
    case sftTrimBoth: case sftTrimLeading: case sftTrimTrailing:
      // Only a call spelled TRIM gets the directional syntax; the same ids reached under another
      // name fall through to the plain name(args) form below. Argument 1, when present, is the
      // trim character and argument 0 the source, as in TRIM(LEADING 'x' FROM s).
      if (VdbUpperAscii(call.Name) == u"TRIM") {
        const std::u16string_view dir = call.Id == sftTrimBoth      ? u"BOTH"
                                        : call.Id == sftTrimLeading ? u"LEADING"
                                                                    : u"TRAILING";
        std::u16string r = u"TRIM(" + std::u16string(dir) + u" ";
        if (call.Arguments.size() > 1) r += ArgText(call, 1) + u" ";
        return r + u"FROM " + ArgText(call, 0) + u")";
      }
      break;
    default: break;
  }
  // A call without arguments prints as its bare name, with no parentheses, so the parser reads it
  // back the same way.
  if (call.Arguments.empty()) return call.Name;
  std::u16string r = call.Name + u"(";
  // The ordinary form: name, then the arguments separated by ", " inside parentheses.
  for (std::size_t i = 0; i < call.Arguments.size(); ++i) r += (i ? u", " : u"") + ArgText(call, i);
  return r + u")";
}

}  // namespace

// Maps an operator to its keyword or symbol. tcoEqualNull shares "=" because it has no syntax of
// its own, and any operator not listed, such as tcoExists, yields an empty string.
std::u16string VdbComparisonText(TVdbComparisonOperator op) {
  switch (op) {
    case tcoEqual: return u"=";
    case tcoEqualNull: return u"=";
    case tcoUnequal: return u"<>";
    case tcoLess: return u"<";
    case tcoLessOrEqual: return u"<=";
    case tcoGreater: return u">";
    case tcoGreaterOrEqual: return u">=";
    case tcoIn: return u"IN";
    case tcoBetween: return u"BETWEEN";
    case tcoLike: return u"LIKE";
    case tcoHas: return u"HAS";
    case tcoContains: return u"CONTAINS";
    case tcoFullTextRank: return u"FULLTEXTRANK";
    case tcoIsNull: return u"IS NULL";
    case tcoIsNotNull: return u"IS NOT NULL";
    default: return {};
  }
}

// Doubles each single quote inside the text, so it's becomes 'it''s'.
std::u16string VdbQuoteSqlString(std::u16string_view text) {
  std::u16string r = u"'";
  for (char16_t c : text) {
    r += c;
    if (c == u'\'') r += c;
  }
  return r + u"'";
}

// ---------------------------------------------------------------------------------------------
// TVdbFactor

const TVdbDataValue& TVdbFactor::Calculate() {
  // DoCalculate yields the unsigned inner value; a plus sign or no sign returns it untouched, and
  // only a minus writes into this factor's own FValue buffer.
  const TVdbDataValue& v = DoCalculate();
  if (Sign != sfsMinus) return v;
  // Float values are negated directly as doubles into FDataType, the variable type chosen in
  // Prepare, and a null input stays null.
  if (FInnerType->ColumnType() == vctFloat) {
    // Floats have no unary operator of their own: the negated factor keeps the float type.
    if (IsNullValue(*FInnerType, v)) FDataType->SetNull(FValue);
    else FDataType->SetDouble(FValue, -FInnerType->GetDouble(v));
    return FValue;
  }
  // Every other type negates through the type system, from the inner type to the result type that
  // Prepare stored.
  TVdbDataType::Calculate(duoMinus, v, FValue, *FInnerType, *FDataType);
  return FValue;
}

void TVdbFactor::Prepare(TVdbPrepareContext& context) {
  // FDataType defaults to the inner type, so unsigned factors report the inner type and Calculate
  // can hand back the inner value as is.
  FInnerType = PrepareInner(context);
  FDataType = FInnerType;
  if (Sign == sfsMinus && FInnerType && FInnerType->ColumnType() == vctFloat) {
    FDataType = TVdbDataType::GetVariableType(*FInnerType);
  } else if (Sign == sfsMinus && FInnerType) {
    // The inner type supplies the result type of a unary minus; when it has none, preparing fails
    // with a type mismatch whose text reads "-" followed by the type's SQL name.
    FDataType = FInnerType->GetResultDataType(duoMinus);
    if (!FDataType) throw EVdbEngine(errTypeMismatch, {u"-" + FInnerType->SqlName()});
  }
}

// The sign is rendered in front of the inner text, so "-(a + b)" keeps its parentheses from the
// expression factor.
std::u16string TVdbFactor::SqlText() const {
  const std::u16string sign = Sign == sfsMinus ? u"-" : Sign == sfsPlus ? u"+" : u"";
  return sign + InnerSqlText();
}

std::u16string TVdbFactor::EasyText() const {
  const std::u16string sign = Sign == sfsMinus ? u"-" : Sign == sfsPlus ? u"+" : u"";
  return sign + InnerEasyText();
}

// ---------------------------------------------------------------------------------------------
// TVdbSimpleFactor

std::unique_ptr<TVdbSimpleFactor> TVdbSimpleFactor::CreateColumnReference(std::u16string name) {
  // Each factory sets FType and only the payload that kind uses; columns, literals and parameters
  // all keep their text in FColumnNameOrLiteral.
  std::unique_ptr<TVdbSimpleFactor> f(new TVdbSimpleFactor);
  f->FType = sftColumn;
  f->FColumnNameOrLiteral = std::move(name);
  return f;
}

std::unique_ptr<TVdbSimpleFactor> TVdbSimpleFactor::CreateLiteral(std::u16string text, TLiteralKind kind) {
  std::unique_ptr<TVdbSimpleFactor> f(new TVdbSimpleFactor);
  f->FType = sftLiteral;
  f->FColumnNameOrLiteral = std::move(text);
  f->FLiteralKind = kind;
  return f;
}

std::unique_ptr<TVdbSimpleFactor> TVdbSimpleFactor::CreateParameter(std::u16string name) {
  std::unique_ptr<TVdbSimpleFactor> f(new TVdbSimpleFactor);
  f->FType = sftParameter;
  f->FColumnNameOrLiteral = std::move(name);
  return f;
}

std::unique_ptr<TVdbSimpleFactor> TVdbSimpleFactor::CreateExpression(std::unique_ptr<TVdbExpression> expression) {
  std::unique_ptr<TVdbSimpleFactor> f(new TVdbSimpleFactor);
  f->FType = sftExpression;
  f->FExpression = std::move(expression);
  return f;
}

std::unique_ptr<TVdbSimpleFactor> TVdbSimpleFactor::CreateFunction(TVdbFunctionCall call) {
  std::unique_ptr<TVdbSimpleFactor> f(new TVdbSimpleFactor);
  f->FType = sftFunction;
  // The name is copied before the call is moved on the next line; reversing the two lines would
  // read the name from a moved-from call.
  f->FColumnNameOrLiteral = call.Name;
  f->FFunction = std::move(call);
  return f;
}

// Changing the text clears the prepared value and flag, so the next PrepareLiteral converts the
// new text even when the target type is the same.
void TVdbSimpleFactor::SetLiteralText(std::u16string text) {
  FColumnNameOrLiteral = std::move(text);
  FLiteralPrepared = false;
  FLiteralValue.Clear();
}

// Copies syntax only: Impl, the literal's prepared value and reference type, and the column
// binding stay behind, so a copy must be prepared before it is calculated.
std::unique_ptr<TVdbFactor> TVdbSimpleFactor::CreateCopy() const {
  std::unique_ptr<TVdbSimpleFactor> f(new TVdbSimpleFactor);
  CopySignTo(*f);
  f->FType = FType;
  f->FColumnNameOrLiteral = FColumnNameOrLiteral;
  f->FLiteralKind = FLiteralKind;
  f->FExpression = CopyPtr(FExpression);
  f->FFunction.Name = FFunction.Name;
  for (const auto& a : FFunction.Arguments) f->FFunction.Arguments.push_back(a->CreateCopy());
  f->FFunction.Id = FFunction.Id;
  f->FFunction.DataFuncId = FFunction.DataFuncId;
  f->FFunction.CastType = FFunction.CastType;
  f->FFunction.TableName = FFunction.TableName;
  f->FFunction.BoundType = FFunction.BoundType;
  return f;
}

// Sign and kind must match first. Column and parameter names compare ASCII case-insensitively;
// literals compare their exact text and kind, so 'A' and 'a' differ, as do 1 and 1.0.
bool TVdbSimpleFactor::IsSyntacticallyEqual(const TVdbFactor& other) const {
  const auto* o = dynamic_cast<const TVdbSimpleFactor*>(&other);
  if (!o || o->Sign != Sign || o->FType != FType) return false;
  switch (FType) {
    case sftColumn: return VdbUpperAscii(FColumnNameOrLiteral) == VdbUpperAscii(o->FColumnNameOrLiteral);
    case sftLiteral: return FLiteralKind == o->FLiteralKind && FColumnNameOrLiteral == o->FColumnNameOrLiteral;
    case sftParameter: return VdbUpperAscii(FColumnNameOrLiteral) == VdbUpperAscii(o->FColumnNameOrLiteral);
    case sftExpression: return EqualPtr(FExpression, o->FExpression);
    case sftFunction: {
      const TVdbFunctionCall& a = FFunction;
      const TVdbFunctionCall& b = o->FFunction;
      // LEN and LENGTH are one function; calls the library does not know compare by name.
      if (a.Id != b.Id || (a.Id == sftNone && VdbUpperAscii(a.Name) != VdbUpperAscii(b.Name))) return false;
      // Data functions share one id, so their DataFuncId must match as well.
      if (a.Id == sftDataFunction && a.DataFuncId != b.DataFuncId) return false;
      // Table names compare exactly, unlike column names, and arguments compare pairwise in order.
      return a.CastType == b.CastType && a.TableName == b.TableName && EqualList(a.Arguments, b.Arguments);
    }
    // Kinds with no payload compared here count as equal once sign and kind match.
    default: return true;
  }
}

// Constant means nothing in the subtree reads a column: literals, parameters and outer references
// are, a parenthesised expression is when all its factors are, and a function call never is, even
// with constant arguments.
bool TVdbSimpleFactor::IsConstant() const {
  switch (FType) {
    case sftLiteral:
    case sftParameter:
    case sftOuterReference: return true;
    case sftExpression: return FExpression->IsConstant();
    default: return false;
  }
}

// The type a literal has when no other side types it: strings have unbounded length, integers are
// big ints; a NULL literal and any unlisted kind get the null type.
const TVdbDataType* TVdbSimpleFactor::OwnLiteralType() const {
  switch (FLiteralKind) {
    case lkString:
      return TVdbDataType::GetApproxStringType(vctString, true, VDB_UNBOUNDED_LENGTH, u"", 0);
    case lkWideString:
      return TVdbDataType::GetApproxStringType(vctWideString, true, VDB_UNBOUNDED_LENGTH, u"", 0);
    case lkInteger: return TVdbDataType::GetDataType(vctBigInt, true, 0);
    case lkFloat: return TVdbDataType::GetDataType(vctFloat, true, 0);
    case lkBoolean: return TVdbDataType::GetDataType(vctBoolean, true, 0);
    case lkDate: return TVdbDataType::GetDataType(vctDate, true, 0);
    case lkTime: return TVdbDataType::GetDataType(vctTime, true, 0);
    case lkTimeStamp: return TVdbDataType::GetDataType(vctTimeStamp, true, 0);
    case lkNull: return &Null0();
  }
  return &Null0();
}

const TVdbDataType* TVdbSimpleFactor::PrepareLiteral(TVdbPrepareContext& context) {
  const std::u16string& text = FColumnNameOrLiteral;
  // A NULL literal is always of the null type and ignores any reference type from the other side.
  if (FLiteralKind == lkNull) {
    Null0().SetNull(FLiteralValue);
    FLiteralPrepared = true;
    return &Null0();
  }
  const TVdbDataType* target = OwnLiteralType();
  // When the other side of a comparison set a non-null reference type, the text is converted to
  // that type's variable form instead; for example the text 5 compared with an integer column
  // becomes an integer value.
  if (FReferenceType && FReferenceType->ColumnType() != vctNull) target = TVdbDataType::GetVariableType(*FReferenceType);
  // FInnerType still holds the type this factor returned on its previous Prepare, so preparing
  // again for the same target reuses the converted value.
  if (FLiteralPrepared && FInnerType == target) return target;
  FLiteralValue.Clear();
  const TVdbColumnType code = target->ColumnType();
  // Booleans accept JA or TRUE as 1 and NEIN or FALSE as 0, in any ASCII case; empty text is null
  // and any other text is a type mismatch naming the text and type.
  if (code == vctBoolean) {
    const std::u16string u = VdbUpperAscii(text);
    if (u == u"JA" || u == u"TRUE") {
      target->SetInteger(FLiteralValue, 1);
    } else if (u == u"NEIN" || u == u"FALSE") {
      target->SetInteger(FLiteralValue, 0);
    } else if (text.empty()) {
      target->SetNull(FLiteralValue);
    } else {
      throw EVdbEngine(errTypeMismatch, {u"\"" + text + u"\"->" + target->SqlName()});
    }
  } else if (code == vctFloat) {
    // Invariant formats are tried first and local formats only when tpoLocalFormats is set; every
    // failure is reported as an invalid number carrying the original text.
    try {
      target->ConvertFromString(FLiteralValue, text, TvuFormats::Invariant());
    } catch (const EVdbEngine&) {
      if (!(context.Options & tpoLocalFormats)) throw EVdbEngine(errInvalidNumber, {text});
      try {
        target->ConvertFromString(FLiteralValue, text, context.Formats);
      } catch (const EVdbEngine&) {
        throw EVdbEngine(errInvalidNumber, {text});
      }
    }
  } else if (target->IsInteger()) {
    // An empty text is null: the comparison is then unknown, no conversion error.
    try {
      target->ConvertFromString(FLiteralValue, text, TvuFormats::Invariant());
    } catch (const EVdbEngine& e) {
      // A range overflow passes through unchanged, so callers can tell a too-large number from
      // malformed text; integers are never read with local formats.
      if (e.Code() == errValueExceedsTypeRange) throw;
      throw EVdbEngine(errInvalidNumber, {text});
    }
  } else {
    // Strings, dates and times convert with local formats when the option is set, otherwise with
    // invariant formats, and their conversion errors propagate as thrown.
    target->ConvertFromString(FLiteralValue, text,
                              (context.Options & tpoLocalFormats) ? context.Formats : TvuFormats::Invariant());
  }
  // A conversion that leaves nothing behind becomes a typed null of the target type.
  if (FLiteralValue.IsEmpty()) target->SetNull(FLiteralValue);
  FLiteralPrepared = true;
  return target;
}

const TVdbDataType* TVdbSimpleFactor::PrepareInner(TVdbPrepareContext& context) {
  switch (FType) {
    case sftFunction:
      // Each Prepare builds a fresh implementation from the call, and DoCalculate uses it; a call
      // that was never prepared has no Impl.
      FFunction.Impl = std::make_shared<TSqlStdFunction>(FFunction);
      return FFunction.Impl->Prepare(context);
    case sftExpression:
      FExpression->Prepare(context);
      return FExpression->DataType();
    case sftColumn: {
      const TVdbDataType* type = nullptr;
      // A found column sets its relation position and field number, and the column source is kept
      // for Calculate; no column source or an unknown name both fail as an unknown identifier.
      if (context.Columns && context.Columns->FindColumn(FColumnNameOrLiteral, FRltnPos, FFieldNo, type)) {
        FColumns = context.Columns;
        return type;
      }
      throw EVdbEngine(errUnknownIdentifier, {FColumnNameOrLiteral});
    }
    case sftParameter:
      // Conditions of filters and stored definitions have no parameter list.
      throw EVdbEngine(errUnknownIdentifier, {u":" + FColumnNameOrLiteral});
    case sftLiteral: return PrepareLiteral(context);
    // Any other kind, such as an outer reference, cannot be prepared here and fails as an unknown
    // type.
    default: throw EVdbEngine(errUnknownType, {InnerSqlText()});
  }
}

// Returns a reference into this factor's buffers or a child's, valid until that node is calculated
// again.
const TVdbDataValue& TVdbSimpleFactor::DoCalculate() {
  switch (FType) {
    case sftLiteral: return FLiteralValue;
    case sftColumn:
      // The column value is read anew on every call through the column source stored by Prepare,
      // which must therefore have run.
      FColumns->ColumnValue(FRltnPos, FFieldNo, FColumnRef);
      return FColumnRef;
    case sftExpression: return FExpression->Calculate();
    case sftFunction:
      // A function call without a prepared Impl, like any other kind, fails as having no value.
      if (FFunction.Impl) return FFunction.Impl->Calculate();
      [[fallthrough]];
    default: throw EVdbEngine(errNoValue, {InnerSqlText()});
  }
}

// Columns are always bracketed in SQL text, parameters get a colon, string literals are quoted,
// date and time literals get their keyword prefix, booleans are uppercased and numbers print as
// written.
std::u16string TVdbSimpleFactor::InnerSqlText() const {
  switch (FType) {
    case sftColumn: return u"[" + FColumnNameOrLiteral + u"]";
    case sftParameter: return u":" + FColumnNameOrLiteral;
    case sftExpression: return u"(" + FExpression->SqlText() + u")";
    case sftFunction: return FunctionSqlText(FFunction);
    case sftLiteral:
      switch (FLiteralKind) {
        case lkString:
        case lkWideString: return VdbQuoteSqlString(FColumnNameOrLiteral);
        case lkDate: return u"DATE" + VdbQuoteSqlString(FColumnNameOrLiteral);
        case lkTime: return u"TIME" + VdbQuoteSqlString(FColumnNameOrLiteral);
        case lkTimeStamp: return u"TIMESTAMP" + VdbQuoteSqlString(FColumnNameOrLiteral);
        case lkNull: return u"NULL";
        case lkBoolean: return VdbUpperAscii(FColumnNameOrLiteral);
        default: return FColumnNameOrLiteral;
      }
    default: return {};
  }
}

// The easy notation shows plain names bare, strings in double quotes with each " doubled, NULL as
// nil and booleans as true or false.
std::u16string TVdbSimpleFactor::InnerEasyText() const {
  switch (FType) {
    case sftColumn: return EasyName(FColumnNameOrLiteral);
    case sftExpression: return u"(" + FExpression->EasyText() + u")";
    case sftLiteral:
      if (FLiteralKind == lkString || FLiteralKind == lkWideString) {
        std::u16string r = u"\"";
        for (char16_t c : FColumnNameOrLiteral) {
          r += c;
          if (c == u'"') r += c;
        }
        return r + u"\"";
      }
      if (FLiteralKind == lkNull) return u"nil";
      if (FLiteralKind == lkBoolean) return VdbUpperAscii(FColumnNameOrLiteral) == u"TRUE" ? u"true" : u"false";
      if (FLiteralKind == lkDate || FLiteralKind == lkTime || FLiteralKind == lkTimeStamp) return FColumnNameOrLiteral;
      return FColumnNameOrLiteral;
    // Parameters and function calls use their SQL form here too.
    default: return InnerSqlText();
  }
}

// ---------------------------------------------------------------------------------------------
// TVdbSqlCaseOperation

std::unique_ptr<TVdbFactor> TVdbSqlCaseOperation::CreateCopy() const {
  // Copies both branch lists; the conversion buffers are not copied, so the copy must be prepared
  // again.
  auto c = std::make_unique<TVdbSqlCaseOperation>();
  CopySignTo(*c);
  for (const auto& w : WhenConditions) c->WhenConditions.push_back(w->CreateCopy());
  for (const auto& t : ThenExpressions) c->ThenExpressions.push_back(t->CreateCopy());
  return c;
}

// Equal when the signs match and both the condition and the branch lists are pairwise equal.
bool TVdbSqlCaseOperation::IsSyntacticallyEqual(const TVdbFactor& other) const {
  const auto* o = dynamic_cast<const TVdbSqlCaseOperation*>(&other);
  return o && o->Sign == Sign && EqualList(WhenConditions, o->WhenConditions) &&
         EqualList(ThenExpressions, o->ThenExpressions);
}

// The CASE type is the running super type of all branch types, the ELSE branch included, taken
// left to right; two branches without a common super type fail as a type mismatch.
const TVdbDataType* TVdbSqlCaseOperation::PrepareInner(TVdbPrepareContext& context) {
  for (auto& w : WhenConditions) w->Prepare(context);
  const TVdbDataType* type = nullptr;
  for (auto& t : ThenExpressions) {
    t->Prepare(context);
    if (!type) {
      type = t->DataType();
    } else {
      const TVdbDataType* super = TVdbDataType::GetSuperType(*type, *t->DataType());
      if (!super) throw EVdbEngine(errTypeMismatch, {type->SqlName() + u"->" + t->DataType()->SqlName()});
      type = super;
    }
  }
  if (!type) type = &Null0();
  // One slot per branch plus one, but DoCalculate writes its result only into the last slot.
  FConverted.assign(ThenExpressions.size() + 1, TVdbDataValue());
  return type;
}

// Takes the first WHEN whose condition is true; false and unknown conditions are passed over
// alike.
const TVdbDataValue& TVdbSqlCaseOperation::DoCalculate() {
  std::size_t chosen = ThenExpressions.size();
  for (std::size_t i = 0; i < WhenConditions.size(); ++i) {
    if (WhenConditions[i]->Evaluate() == vtTrue) {
      chosen = i;
      break;
    }
  }
  TVdbDataValue& out = FConverted.back();
  if (chosen == ThenExpressions.size()) {
    // An ELSE exists when there is one more branch than conditions. In CASE WHEN a THEN 1 WHEN b
    // THEN 2 ELSE 3 END there are 2 conditions and 3 branches, so with neither true the index 2
    // picks the ELSE; without one the result is a typed null.
    if (ThenExpressions.size() > WhenConditions.size()) {
      chosen = ThenExpressions.size() - 1;
    } else {
      FInnerType->InitValue(out);
      FInnerType->SetNull(out);
      return out;
    }
  }
  TVdbExpression& e = *ThenExpressions[chosen];
  const TVdbDataValue& v = e.Calculate();
  out.Clear();
  // The chosen branch's value is converted to the CASE type, while a null branch value becomes a
  // typed null instead of being converted.
  if (IsNullValue(*e.DataType(), v)) {
    FInnerType->InitValue(out);
    FInnerType->SetNull(out);
  } else {
    TVdbDataType::Convert(v, out, *e.DataType(), *FInnerType, false);
  }
  return out;
}

std::u16string TVdbSqlCaseOperation::InnerSqlText() const {
  std::u16string r = u"CASE";
  for (std::size_t i = 0; i < WhenConditions.size(); ++i)
    r += u" WHEN " + WhenConditions[i]->SqlText() + u" THEN " + ThenExpressions[i]->SqlText();
  // The ELSE part is written only when the branch list is longer than the condition list.
  if (ThenExpressions.size() > WhenConditions.size()) r += u" ELSE " + ThenExpressions.back()->SqlText();
  return r + u" END";
}

// ---------------------------------------------------------------------------------------------
// TVdbTerm and TVdbExpression

namespace {

// Shared by terms and expressions: it prepares every item, then folds types left to right. It
// needs at least one item and one more item than operators; for a - b - c the step types are those
// of a - b and then of (a - b) - c.
template <class Node>
const TVdbDataType* PrepareChain(std::vector<std::unique_ptr<Node>>& items,
                                 const std::vector<TVdbDataBinaryOperator>& ops,
                                 std::vector<const TVdbDataType*>& stepTypes, std::vector<TVdbDataValue>& steps,
                                 TVdbPrepareContext& context) {
  for (auto& i : items) i->Prepare(context);
  const TVdbDataType* acc = items.front()->DataType();
  stepTypes.clear();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const TVdbDataType* right = items[i + 1]->DataType();
    const TVdbDataType* result = TVdbDataType::GetResultDataType(ops[i], *acc, *right);
    if (!result) throw EVdbEngine(errTypeMismatch, {acc->SqlName() + u"->" + right->SqlName()});
    stepTypes.push_back(result);
    acc = result;
  }
  // One result buffer per operator, so step i never overwrites the value step i + 1 still reads.
  steps.assign(ops.size(), TVdbDataValue());
  return acc;
}

// Evaluates left-associatively into the step buffers; with no operators it returns the first
// item's value directly, without copying it.
template <class Node>
const TVdbDataValue& CalculateChain(std::vector<std::unique_ptr<Node>>& items,
                                    const std::vector<TVdbDataBinaryOperator>& ops,
                                    const std::vector<const TVdbDataType*>& stepTypes,
                                    std::vector<TVdbDataValue>& steps) {
  const TVdbDataValue* acc = &items.front()->Calculate();
  const TVdbDataType* accType = items.front()->DataType();
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const TVdbDataValue& right = items[i + 1]->Calculate();
    // Each step's buffer is cleared before it is calculated again for the next row.
    steps[i].Clear();
    TVdbDataType::Calculate(ops[i], *acc, right, steps[i], *accType, *items[i + 1]->DataType(), *stepTypes[i]);
    acc = &steps[i];
    accType = stepTypes[i];
  }
  return *acc;
}

}  // namespace

void TVdbTerm::Prepare(TVdbPrepareContext& context) {
  FDataType = PrepareChain(Factors, Operators, FStepTypes, FSteps, context);
}

const TVdbDataValue& TVdbTerm::Calculate() { return CalculateChain(Factors, Operators, FStepTypes, FSteps); }

// Copies the factors and operators but no prepared types or buffers.
std::unique_ptr<TVdbTerm> TVdbTerm::CreateCopy() const {
  auto t = std::make_unique<TVdbTerm>();
  for (const auto& f : Factors) t->Factors.push_back(f->CreateCopy());
  t->Operators = Operators;
  return t;
}

// Equal only when the operator sequences match and the factors are pairwise equal.
bool TVdbTerm::IsSyntacticallyEqual(const TVdbTerm& other) const {
  return Operators == other.Operators && EqualList(Factors, other.Factors);
}

std::u16string TVdbTerm::SqlText() const {
  std::u16string r = Factors.front()->SqlText();
  for (std::size_t i = 0; i < Operators.size(); ++i) r += OperatorText(Operators[i]) + Factors[i + 1]->SqlText();
  return r;
}

std::u16string TVdbTerm::EasyText() const {
  std::u16string r = Factors.front()->EasyText();
  for (std::size_t i = 0; i < Operators.size(); ++i) {
    // In the easy notation DIV and MOD are written in lower case; the other operators keep their
    // SQL spelling.
    const std::u16string op = Operators[i] == dboDiv ? u" div " : Operators[i] == dboMod ? u" mod " : OperatorText(Operators[i]);
    r += op + Factors[i + 1]->EasyText();
  }
  return r;
}

void TVdbExpression::Prepare(TVdbPrepareContext& context) {
  FDataType = PrepareChain(Terms, Operators, FStepTypes, FSteps, context);
}

// An empty final value means an operand produced nothing and fails as no value naming the
// expression. A range overflow becomes out of range with this expression's text; a parenthesised
// inner expression converts it first, so the innermost expression is the one named.
const TVdbDataValue& TVdbExpression::Calculate() {
  try {
    const TVdbDataValue& v = CalculateChain(Terms, Operators, FStepTypes, FSteps);
    if (v.IsEmpty()) throw EVdbEngine(errNoValue, {SqlText()});
    return v;
  } catch (const EVdbEngine& e) {
    if (e.Code() == errValueExceedsTypeRange) throw EVdbEngine(errValueOutOfRange, {SqlText()});
    throw;
  }
}

std::unique_ptr<TVdbExpression> TVdbExpression::CreateCopy() const {
  auto e = std::make_unique<TVdbExpression>();
  for (const auto& t : Terms) e->Terms.push_back(t->CreateCopy());
  e->Operators = Operators;
  return e;
}

bool TVdbExpression::IsSyntacticallyEqual(const TVdbExpression& other) const {
  return Operators == other.Operators && EqualList(Terms, other.Terms);
}

std::u16string TVdbExpression::SqlText() const {
  std::u16string r = Terms.front()->SqlText();
  for (std::size_t i = 0; i < Operators.size(); ++i) r += OperatorText(Operators[i]) + Terms[i + 1]->SqlText();
  return r;
}

std::u16string TVdbExpression::EasyText() const {
  std::u16string r = Terms.front()->EasyText();
  for (std::size_t i = 0; i < Operators.size(); ++i) r += OperatorText(Operators[i]) + Terms[i + 1]->EasyText();
  return r;
}

// The sign is not checked here, so -5 counts as a single factor; IsSingleColumn below also
// requires no sign.
TVdbFactor* TVdbExpression::SingleFactor() const noexcept {
  if (Terms.size() != 1 || Terms.front()->Factors.size() != 1) return nullptr;
  return Terms.front()->Factors.front().get();
}

bool TVdbExpression::IsSingleLiteral() const noexcept {
  const TVdbFactor* f = SingleFactor();
  return f && f->IsLiteral();
}

bool TVdbExpression::IsSingleColumn() const noexcept {
  const TVdbFactor* f = SingleFactor();
  return f && f->IsColumnName() && f->Sign == sfsNone;
}

// True when every factor of every term is constant; an expression without terms counts as
// constant.
bool TVdbExpression::IsConstant() const noexcept {
  for (const auto& t : Terms)
    for (const auto& f : t->Factors)
      if (!f->IsConstant()) return false;
  return true;
}

// Wraps one factor in a one-term, one-factor expression, the shape SingleFactor recognises.
std::unique_ptr<TVdbExpression> TVdbExpression::FromFactor(std::unique_ptr<TVdbFactor> factor) {
  auto t = std::make_unique<TVdbTerm>();
  t->Factors.push_back(std::move(factor));
  auto e = std::make_unique<TVdbExpression>();
  e->Terms.push_back(std::move(t));
  return e;
}

// ---------------------------------------------------------------------------------------------
// TVdbBooleanFactor

void TVdbBooleanFactor::Prepare(TVdbPrepareContext& context) {
  // A boolean factor has one of three shapes: a parenthesised condition, a subquery predicate, or
  // a plain predicate over up to three sides and an IN list.
  if (SearchCondition) {
    SearchCondition->Prepare(context);
    return;
  }
  if (SubQuery) {
    FOptions = context.Options;
    if (ExpressionLeft) ExpressionLeft->Prepare(context);
    SubQuery->Prepare(context);
    return;
  }
  // The options are kept because the joker rewrite at the end reads them.
  FOptions = context.Options;
  TVdbExpression* sides[] = {ExpressionLeft.get(), ExpressionRight.get(), ExpressionRightEx.get()};
  // Non-constant sides are prepared first so their types are known; constant sides wait until they
  // have been typed from the opposite side.
  for (TVdbExpression* s : sides)
    if (s && !IsConstantSide(s)) s->Prepare(context);
  // Literals and parameters take the type of the opposite side.
  // A pattern or searched text stays text; other literals take the opposite side's type.
  const bool textual = ComparisonOperator == tcoLike || ComparisonOperator == tcoHas || ComparisonOperator == tcoContains;
  // For text predicates the left counts as constant whatever it is, and the branch below excludes
  // them, so a LIKE pattern keeps its own string type. When both sides are constant, neither is
  // typed from the other.
  const bool leftLiteral = textual || IsConstantSide(ExpressionLeft.get());
  const bool rightLiteral = IsConstantSide(ExpressionRight.get());
  if (!leftLiteral) {
    // For x BETWEEN 1 AND 10 with x an integer column, both bounds take x's type; IN items are
    // typed only from the left.
    if (auto* f = LiteralOrParam(ExpressionRight.get())) f->SetReferenceType(ExpressionLeft->DataType());
    if (auto* f = LiteralOrParam(ExpressionRightEx.get())) f->SetReferenceType(ExpressionLeft->DataType());
    for (auto& v : ValueSet)
      if (auto* f = LiteralOrParam(v.get())) f->SetReferenceType(ExpressionLeft->DataType());
  } else if (!textual && ExpressionRight && !rightLiteral) {
    if (auto* f = LiteralOrParam(ExpressionLeft.get())) f->SetReferenceType(ExpressionRight->DataType());
    if (auto* f = LiteralOrParam(ExpressionRightEx.get())) f->SetReferenceType(ExpressionRight->DataType());
  }
  // Only now are the constant sides prepared, each converting its text to the reference type set
  // above.
  for (TVdbExpression* s : sides)
    if (s && IsConstantSide(s)) s->Prepare(context);
  // IN items are prepared after they have been typed from the left.
  for (auto& v : ValueSet) v->Prepare(context);

  // Every present side must have a type before the checks below dereference it.
  for (TVdbExpression* s : sides)
    if (s && !s->DataType()) throw EVdbEngine(errUnknownType, {s->SqlText()});
  const TVdbDataType& left = *ExpressionLeft->DataType();
  // LIKE, HAS and CONTAINS need text on the left and right sides, though the null type is allowed;
  // the upper bound slot is not checked.
  if (ComparisonOperator == tcoLike || ComparisonOperator == tcoHas || ComparisonOperator == tcoContains) {
    for (const TVdbExpression* s : {ExpressionLeft.get(), ExpressionRight.get()}) {
      if (s && !s->DataType()->IsString() && s->DataType()->ColumnType() != vctNull)
        throw EVdbEngine(errTypeMismatch, {s->DataType()->SqlName() + u"-> String"});
    }
  } else if (ComparisonOperator != tcoIsNull && ComparisonOperator != tcoIsNotNull) {
    // Except for IS NULL and IS NOT NULL, every right side and every IN item must be comparable
    // with the left type.
    auto check = [&](const TVdbExpression* s) {
      if (s && !TVdbDataType::CanCompare(left, *s->DataType()))
        throw EVdbEngine(errTypeMismatch, {s->DataType()->SqlName() + u"->" + left.SqlName()});
    };
    check(ExpressionRight.get());
    check(ExpressionRightEx.get());
    for (auto& v : ValueSet) check(v.get());
  }
  // Jokers: a trailing * of an equality literal asks for a prefix match.
  if ((FOptions & tpoUseJokers) && ComparisonOperator == tcoEqual && left.IsString()) {
    auto* f = dynamic_cast<TVdbSimpleFactor*>(ExpressionRight ? ExpressionRight->SingleFactor() : nullptr);
    if (f && f->IsLiteral() && f->Sign == sfsNone &&
        (f->LiteralKind() == TVdbSimpleFactor::lkString || f->LiteralKind() == TVdbSimpleFactor::lkWideString)) {
      const std::u16string& text = f->ColumnNameOrLiteral();
      if (!text.empty() && text.back() == u'*') {
        // 'abc*' becomes the pattern 'abc%' and the predicate becomes LIKE; the literal is
        // prepared again because SetLiteralText cleared its value. Only an unsigned string literal
        // on the right of = is rewritten.
        f->SetLiteralText(text.substr(0, text.size() - 1) + u"%");
        ExpressionRight->Prepare(context);
        ComparisonOperator = tcoLike;
      }
    }
  }
}

// The right side is calculated on every call. For tcoEqualNull two nulls are true and one null is
// false; otherwise both values go through the type's comparison.
TVdbTruth TVdbBooleanFactor::Compare(const TVdbDataValue& left, TVdbExpression& right, TVdbComparisonOperator op) {
  const TVdbDataType& lt = *ExpressionLeft->DataType();
  const TVdbDataValue& rv = right.Calculate();
  const TVdbDataType& rt = *right.DataType();
  if (op == tcoEqualNull) {
    const bool ln = IsNullValue(lt, left), rn = IsNullValue(rt, rv);
    if (ln || rn) return ln && rn ? vtTrue : vtFalse;
  }
  return VdbComparisonTruth(TVdbDataType::Compare(left, rv, lt, rt), op);
}

// A negative comparison result throws VDB_INTERNAL_UNWIND, an undefined one is unknown, and any
// operator not listed yields false. <> is true unless equal and <= is true unless greater, with
// the other cases read alike.
TVdbTruth VdbComparisonTruth(int c, TVdbComparisonOperator op) {
  if (c < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
  if (c == vcrUndefined) return vtUnknown;
  bool r = false;
  switch (op) {
    case tcoEqual:
    case tcoEqualNull:
    case tcoIn: r = c == vcrEqual; break;
    case tcoUnequal: r = c != vcrEqual; break;
    case tcoLess: r = c == vcrLess; break;
    case tcoLessOrEqual: r = c != vcrGreater; break;
    case tcoGreater: r = c == vcrGreater; break;
    case tcoGreaterOrEqual: r = c != vcrLess; break;
    default: break;
  }
  return r ? vtTrue : vtFalse;
}

// IsNot is applied last to whatever shape produced the result, through the three-valued Negate.
TVdbTruth TVdbBooleanFactor::Evaluate() {
  TVdbTruth result = vtFalse;
  if (SearchCondition) {
    result = SearchCondition->Evaluate();
  } else if (SubQuery) {
    // Without a left side, as for EXISTS, the subquery test receives a null value and type.
    const TVdbDataValue* left = ExpressionLeft ? &ExpressionLeft->Calculate() : nullptr;
    result = SubQuery->Test(ComparisonOperator, Quantifier, left, ExpressionLeft ? ExpressionLeft->DataType() : nullptr);
  } else {
    const TVdbDataValue& left = ExpressionLeft->Calculate();
    const TVdbDataType& lt = *ExpressionLeft->DataType();
    switch (ComparisonOperator) {
      // IS NULL and IS NOT NULL are never unknown.
      case tcoIsNull: result = IsNullValue(lt, left) ? vtTrue : vtFalse; break;
      case tcoIsNotNull: result = IsNullValue(lt, left) ? vtFalse : vtTrue; break;
      case tcoEqual:
      case tcoEqualNull:
      case tcoUnequal:
      case tcoLess:
      case tcoLessOrEqual:
      case tcoGreater:
      case tcoGreaterOrEqual: result = Compare(left, *ExpressionRight, ComparisonOperator); break;
      case tcoBetween: {
        // left <= upper AND left >= lower, with the AND's three values: an unknown upper
        // comparison and a false lower one are FALSE, so that NOT BETWEEN holds there.
        result = Compare(left, *ExpressionRight, tcoLessOrEqual);
        if (result == vtFalse) break;
        // The lower bound is calculated only when the upper comparison was not false. For left 5
        // with bounds 1 and 10 both are true; with an unknown upper and a false lower the result
        // is false.
        const TVdbTruth lower = Compare(left, *ExpressionRightEx, tcoGreaterOrEqual);
        if (lower != vtTrue) result = lower;
        break;
      }
      case tcoLike: {
        const TVdbDataValue& pattern = ExpressionRight->Calculate();
        const TVdbDataType& pt = *ExpressionRight->DataType();
        // A null value or pattern, or a left side that is not text, gives false rather than
        // unknown; otherwise % and _ are the wildcards and LikeEscapeChar the escape.
        if (IsNullValue(lt, left) || IsNullValue(pt, pattern) || !lt.IsString()) {
          result = vtFalse;
        } else {
          result = static_cast<const TVdbStringType&>(lt).Matches(left, pattern, pt, u'%', u'_', LikeEscapeChar)
                       ? vtTrue
                       : vtFalse;
        }
        break;
      }
      case tcoHas: {
        const TVdbDataValue& right = ExpressionRight->Calculate();
        const TVdbDataType& rt = *ExpressionRight->DataType();
        if (IsNullValue(lt, left) || IsNullValue(rt, right)) {
          result = vtFalse;
        } else {
          // A case-sensitive substring search on the wide-string forms; an empty right string is
          // found in any non-null left string.
          result = lt.GetWideString(left).find(rt.GetWideString(right)) != std::u16string::npos ? vtTrue : vtFalse;
        }
        break;
      }
      case tcoIn: {
        // TRUE at the first equal item; otherwise UNKNOWN when any item was (wherever it
        // stands in the list), else FALSE.
        result = vtFalse;
        for (auto& v : ValueSet) {
          // For 3 IN (NULL, 3) the first item is unknown and the second true, so the result is
          // true; for 3 IN (NULL, 4) it is unknown; an empty list gives false.
          const TVdbTruth item = Compare(left, *v, tcoEqual);
          if (item == vtTrue) {
            result = vtTrue;
            break;
          }
          if (item == vtUnknown) result = vtUnknown;
        }
        break;
      }
      // Operators without a case here fail as not supported, naming the predicate.
      default: throw EVdbEngine(errNotSupported, {u"the predicate " + VdbComparisonText(ComparisonOperator)});
    }
  }
  return IsNot ? Negate(result) : result;
}

// Copies syntax only; the options and literal typing are set again when the copy is prepared.
std::unique_ptr<TVdbBooleanFactor> TVdbBooleanFactor::CreateCopy() const {
  auto f = std::make_unique<TVdbBooleanFactor>();
  f->ExpressionLeft = CopyPtr(ExpressionLeft);
  f->ExpressionRight = CopyPtr(ExpressionRight);
  f->ExpressionRightEx = CopyPtr(ExpressionRightEx);
  for (const auto& v : ValueSet) f->ValueSet.push_back(v->CreateCopy());
  f->SearchCondition = CopyPtr(SearchCondition);
  f->IsNot = IsNot;
  f->ComparisonOperator = ComparisonOperator;
  f->LikeEscapeChar = LikeEscapeChar;
  f->SubQuery = SubQuery ? SubQuery->CreateCopy() : nullptr;
  f->Quantifier = Quantifier;
  return f;
}

// Compares every syntactic field, including the escape character and the quantifier.
bool TVdbBooleanFactor::IsSyntacticallyEqual(const TVdbBooleanFactor& other) const {
  return IsNot == other.IsNot && ComparisonOperator == other.ComparisonOperator &&
         LikeEscapeChar == other.LikeEscapeChar && EqualPtr(ExpressionLeft, other.ExpressionLeft) &&
         EqualPtr(ExpressionRight, other.ExpressionRight) && EqualPtr(ExpressionRightEx, other.ExpressionRightEx) &&
         EqualList(ValueSet, other.ValueSet) && EqualPtr(SearchCondition, other.SearchCondition) &&
         Quantifier == other.Quantifier && EqualPtr(SubQuery, other.SubQuery);
}

// NOT comes first; a subquery is written as EXISTS when the operator is tcoExists or there is no
// left side, otherwise as a comparison with an optional ALL or ANY.
std::u16string TVdbBooleanFactor::SqlText() const {
  std::u16string r = IsNot ? u"NOT " : u"";
  if (SearchCondition) return r + u"(" + SearchCondition->SqlText() + u")";
  if (SubQuery) {
    const std::u16string query = u"(" + SubQuery->SqlText() + u")";
    if (ComparisonOperator == tcoExists || !ExpressionLeft) return r + u"EXISTS " + query;
    r += ExpressionLeft->SqlText() + u" " + VdbComparisonText(ComparisonOperator) + u" ";
    if (Quantifier == tqAll) r += u"ALL ";
    if (Quantifier == tqAny) r += u"ANY ";
    return r + query;
  }
  const std::u16string left = ExpressionLeft->SqlText();
  switch (ComparisonOperator) {
    case tcoIsNull:
    case tcoIsNotNull: return r + left + u" " + VdbComparisonText(ComparisonOperator);
    case tcoBetween:
      // The lower bound lives in ExpressionRightEx and the upper bound in ExpressionRight, so they
      // are written in that order.
      return r + left + u" BETWEEN " + ExpressionRightEx->SqlText() + u" AND " + ExpressionRight->SqlText();
    case tcoIn: {
      r += left + u" IN (";
      for (std::size_t i = 0; i < ValueSet.size(); ++i) r += (i ? u", " : u"") + ValueSet[i]->SqlText();
      return r + u")";
    }
    case tcoEqualNull: {
      // No operator of its own in the syntax: the form it was optimised from.
      const std::u16string right = ExpressionRight->SqlText();
      return r + u"(" + left + u" = " + right + u" OR " + left + u" IS NULL AND " + right + u" IS NULL)";
    }
    default: {
      r += left + u" " + VdbComparisonText(ComparisonOperator) + u" " + ExpressionRight->SqlText();
      // ESCAPE is added only for LIKE with a non-zero escape character.
      if (ComparisonOperator == tcoLike && LikeEscapeChar)
        r += u" ESCAPE " + VdbQuoteSqlString(std::u16string(1, LikeEscapeChar));
      return r;
    }
  }
}

// The easy notation writes IS NULL as = nil and null-safe equality as ==, and falls back to SQL
// text for subqueries.
std::u16string TVdbBooleanFactor::EasyText() const {
  std::u16string r = IsNot ? u"not " : u"";
  if (SearchCondition) return r + u"(" + SearchCondition->EasyText() + u")";
  if (SubQuery) return SqlText();
  const std::u16string left = ExpressionLeft->EasyText();
  switch (ComparisonOperator) {
    case tcoIsNull: return r + left + u" = nil";
    case tcoIsNotNull: return r + left + u" <> nil";
    case tcoBetween:
      return r + left + u" between " + ExpressionRightEx->EasyText() + u" and " + ExpressionRight->EasyText();
    case tcoIn: {
      r += left + u" in [";
      for (std::size_t i = 0; i < ValueSet.size(); ++i) r += (i ? u", " : u"") + ValueSet[i]->EasyText();
      return r + u"]";
    }
    case tcoEqualNull: return r + left + u" == " + ExpressionRight->EasyText();
    case tcoLike: return r + left + u" like " + ExpressionRight->EasyText();
    case tcoHas: return r + left + u" has " + ExpressionRight->EasyText();
    default: return r + left + u" " + VdbComparisonText(ComparisonOperator) + u" " + ExpressionRight->EasyText();
  }
}

// ---------------------------------------------------------------------------------------------
// TVdbBooleanTerm and TVdbSearchCondition

void TVdbBooleanTerm::Prepare(TVdbPrepareContext& context) {
  for (auto& f : Factors) f->Prepare(context);
}

// Three-valued AND: the first false stops the loop, any unknown makes the result unknown, and a
// term without factors is true.
TVdbTruth TVdbBooleanTerm::Evaluate() {
  TVdbTruth result = vtTrue;
  for (auto& f : Factors) {
    const TVdbTruth r = f->Evaluate();
    if (r == vtFalse) return vtFalse;
    if (r == vtUnknown) result = vtUnknown;
  }
  return result;
}

std::unique_ptr<TVdbBooleanTerm> TVdbBooleanTerm::CreateCopy() const {
  auto t = std::make_unique<TVdbBooleanTerm>();
  for (const auto& f : Factors) t->Factors.push_back(f->CreateCopy());
  return t;
}

bool TVdbBooleanTerm::IsSyntacticallyEqual(const TVdbBooleanTerm& other) const { return EqualList(Factors, other.Factors); }

std::u16string TVdbBooleanTerm::SqlText() const {
  std::u16string r;
  for (std::size_t i = 0; i < Factors.size(); ++i) r += (i ? u" AND " : u"") + Factors[i]->SqlText();
  return r;
}

std::u16string TVdbBooleanTerm::EasyText() const {
  std::u16string r;
  for (std::size_t i = 0; i < Factors.size(); ++i) r += (i ? u" and " : u"") + Factors[i]->EasyText();
  return r;
}

void TVdbSearchCondition::Prepare(TVdbPrepareContext& context) {
  for (auto& t : Terms) t->Prepare(context);
}

// Three-valued OR: the first true stops the loop, any unknown makes the result unknown, and a
// condition without terms is false.
TVdbTruth TVdbSearchCondition::Evaluate() {
  TVdbTruth result = vtFalse;
  for (auto& t : Terms) {
    const TVdbTruth r = t->Evaluate();
    if (r == vtTrue) return vtTrue;
    if (r == vtUnknown) result = vtUnknown;
  }
  return result;
}

std::unique_ptr<TVdbSearchCondition> TVdbSearchCondition::CreateCopy() const {
  auto c = std::make_unique<TVdbSearchCondition>();
  for (const auto& t : Terms) c->Terms.push_back(t->CreateCopy());
  return c;
}

bool TVdbSearchCondition::IsSyntacticallyEqual(const TVdbSearchCondition& other) const {
  return EqualList(Terms, other.Terms);
}

std::u16string TVdbSearchCondition::SqlText() const {
  std::u16string r;
  for (std::size_t i = 0; i < Terms.size(); ++i) r += (i ? u" OR " : u"") + Terms[i]->SqlText();
  return r;
}

std::u16string TVdbSearchCondition::EasyText() const {
  std::u16string r;
  for (std::size_t i = 0; i < Terms.size(); ++i) r += (i ? u" or " : u"") + Terms[i]->EasyText();
  return r;
}

namespace {

// A plain predicate has no nested condition, no subquery and no NOT.
bool IsPlainPredicate(const TVdbBooleanFactor& f, TVdbComparisonOperator op) {
  return !f.SearchCondition && !f.SubQuery && !f.IsNot && f.ComparisonOperator == op;
}

// The factors of a term that reads a IS NULL AND b IS NULL, directly or in parentheses.
const std::vector<std::unique_ptr<TVdbBooleanFactor>>* BothNullFactors(const TVdbBooleanTerm& term) {
  // A two-factor term is only a candidate; the caller checks that both factors are plain IS NULL
  // predicates.
  if (term.Factors.size() == 2) return &term.Factors;
  if (term.Factors.size() == 1 && term.Factors[0]->SearchCondition && !term.Factors[0]->IsNot) {
    const auto& inner = *term.Factors[0]->SearchCondition;
    if (inner.Terms.size() == 1 && inner.Terms[0]->Factors.size() == 2) return &inner.Terms[0]->Factors;
  }
  return nullptr;
}

// a = b (or NOT a <> b) with a IS NULL AND b IS NULL (either order): the null-safe equality.
std::unique_ptr<TVdbBooleanFactor> NullSafeEquality(const TVdbBooleanTerm& eqTerm, const TVdbBooleanTerm& nullTerm) {
  // The equality term must hold exactly one factor; NOT a <> b is accepted as a = b.
  if (eqTerm.Factors.size() != 1) return nullptr;
  const TVdbBooleanFactor& eq = *eqTerm.Factors[0];
  if (eq.SearchCondition || eq.SubQuery) return nullptr;
  const bool isEqual = (!eq.IsNot && eq.ComparisonOperator == tcoEqual) || (eq.IsNot && eq.ComparisonOperator == tcoUnequal);
  if (!isEqual) return nullptr;
  const auto* nulls = BothNullFactors(nullTerm);
  if (!nulls) return nullptr;
  const TVdbBooleanFactor& n1 = *(*nulls)[0];
  const TVdbBooleanFactor& n2 = *(*nulls)[1];
  if (!IsPlainPredicate(n1, tcoIsNull) || !IsPlainPredicate(n2, tcoIsNull)) return nullptr;
  const auto& a = *eq.ExpressionLeft;
  const auto& b = *eq.ExpressionRight;
  // Either order matches, so a = b OR (b IS NULL AND a IS NULL) qualifies too.
  const bool match = (n1.ExpressionLeft->IsSyntacticallyEqual(a) && n2.ExpressionLeft->IsSyntacticallyEqual(b)) ||
                     (n1.ExpressionLeft->IsSyntacticallyEqual(b) && n2.ExpressionLeft->IsSyntacticallyEqual(a));
  if (!match) return nullptr;
  auto f = std::make_unique<TVdbBooleanFactor>();
  // The new factor holds copies and no NOT; copies carry no prepared state, so Optimize belongs
  // before Prepare.
  f->ExpressionLeft = a.CreateCopy();
  f->ExpressionRight = b.CreateCopy();
  f->ComparisonOperator = tcoEqualNull;
  return f;
}

}  // namespace

// Nested conditions are optimised first. A parenthesised factor that holds one factor is replaced
// by it, with the two NOTs combined by exclusive or, so NOT (NOT x) becomes x.
void TVdbSearchCondition::Optimize() {
  for (auto& term : Terms) {
    for (auto& factor : term->Factors) {
      if (!factor->SearchCondition) continue;
      factor->SearchCondition->Optimize();
      auto& inner = *factor->SearchCondition;
      if (inner.Terms.size() == 1 && inner.Terms[0]->Factors.size() == 1) {
        std::unique_ptr<TVdbBooleanFactor> single = std::move(inner.Terms[0]->Factors[0]);
        single->IsNot = single->IsNot != factor->IsNot;
        factor = std::move(single);
      }
    }
  }
  // A whole condition that is a single un-negated parenthesised factor takes over that factor's
  // terms.
  if (Terms.size() == 1 && Terms[0]->Factors.size() == 1 && !Terms[0]->Factors[0]->IsNot &&
      Terms[0]->Factors[0]->SearchCondition) {
    std::unique_ptr<TVdbSearchCondition> inner = std::move(Terms[0]->Factors[0]->SearchCondition);
    Terms = std::move(inner->Terms);
  }
  // Exactly two OR terms forming a null-safe equality, in either term order, are replaced by one
  // term holding one tcoEqualNull factor.
  if (Terms.size() == 2) {
    auto f = NullSafeEquality(*Terms[0], *Terms[1]);
    if (!f) f = NullSafeEquality(*Terms[1], *Terms[0]);
    if (f) {
      auto t = std::make_unique<TVdbBooleanTerm>();
      t->Factors.push_back(std::move(f));
      Terms.clear();
      Terms.push_back(std::move(t));
    }
  }
}

// Works only on a single-term condition and removes every factor at that address. It returns true
// only when the term became empty, and the condition is then left without terms, which Evaluate
// treats as false.
bool TVdbSearchCondition::DeleteFactor(const TVdbBooleanFactor* factor) {
  if (Terms.size() != 1) return false;
  auto& fs = Terms[0]->Factors;
  fs.erase(std::remove_if(fs.begin(), fs.end(), [&](const auto& f) { return f.get() == factor; }), fs.end());
  if (!fs.empty()) return false;
  Terms.clear();
  return true;
}

// Builds (this) AND (other) from copies of both conditions; neither operand is changed.
std::unique_ptr<TVdbSearchCondition> TVdbSearchCondition::AppendFactor(const TVdbSearchCondition& other) const {
  auto wrap = [](std::unique_ptr<TVdbSearchCondition> c) {
    auto f = std::make_unique<TVdbBooleanFactor>();
    f->SearchCondition = std::move(c);
    return f;
  };
  auto t = std::make_unique<TVdbBooleanTerm>();
  t->Factors.push_back(wrap(CreateCopy()));
  t->Factors.push_back(wrap(other.CreateCopy()));
  auto r = std::make_unique<TVdbSearchCondition>();
  r->Terms.push_back(std::move(t));
  return r;
}

}  // namespace vdb

namespace vdb {

namespace {

void VisitFactor(TVdbFactor& factor, const std::function<void(TVdbFunctionCall&)>& visit) {
  // A function call is visited before its arguments; parenthesised expressions are walked, and
  // columns, literals and parameters hold no calls.
  if (auto* simple = dynamic_cast<TVdbSimpleFactor*>(&factor)) {
    if (TVdbFunctionCall* call = simple->FunctionCall()) {
      visit(*call);
      for (auto& a : call->Arguments)
        if (a) VdbVisitFunctionCalls(*a, visit);
    } else if (simple->Expression()) {
      VdbVisitFunctionCalls(*simple->Expression(), visit);
    }
  } else if (auto* c = dynamic_cast<TVdbSqlCaseOperation*>(&factor)) {
    // CASE conditions go through the search-condition visitor and the branches through the
    // expression visitor.
    for (auto& w : c->WhenConditions) VdbVisitFunctionCalls(*w, visit);
    for (auto& t : c->ThenExpressions) VdbVisitFunctionCalls(*t, visit);
  }
}

}  // namespace

void VdbVisitFunctionCalls(TVdbExpression& expression, const std::function<void(TVdbFunctionCall&)>& visit) {
  for (auto& t : expression.Terms)
    for (auto& f : t->Factors) VisitFactor(*f, visit);
}

void VdbVisitFunctionCalls(TVdbSearchCondition& condition, const std::function<void(TVdbFunctionCall&)>& visit) {
  // Visits nested conditions, all three sides and every IN item of each boolean factor; subqueries
  // are not entered.
  for (auto& t : condition.Terms) {
    for (auto& f : t->Factors) {
      if (f->SearchCondition) VdbVisitFunctionCalls(*f->SearchCondition, visit);
      for (auto* e : {f->ExpressionLeft.get(), f->ExpressionRight.get(), f->ExpressionRightEx.get()})
        if (e) VdbVisitFunctionCalls(*e, visit);
      for (auto& e : f->ValueSet)
        if (e) VdbVisitFunctionCalls(*e, visit);
    }
  }
}

}  // namespace vdb
