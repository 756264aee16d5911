/*
 * Implements the built-in SQL functions of the expression engine: scalar functions, aggregates
 * (COUNT, SUM, AVG, MIN, MAX, FIRST, LAST) and the numbered data functions, together with calendar
 * helpers, LIKE prefix extraction, SQL-type mapping and typing of open parameters. Prepare must
 * run first: it prepares each argument, gives untyped parameters the type from
 * VdbExpectedArgumentType, records FArgTypes and chooses the result type through PrepareAggregate,
 * PrepareDataFunction or PrepareScalar. For aggregates, CalcAggregations runs once per row and
 * fills the shared accumulators (FCount, FSumInteger, FSumFloat, FValue1, FHasValue), and
 * Calculate reads them out. For the other functions, Calculate evaluates every argument into FArgs
 * and returns NULL when any of them is NULL. Otherwise it hands off to CalculateScalar or
 * CalculateDataFunction, which write FResult.
 */
#include "expr/VdbSqlFunctions.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <random>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"

namespace vdb {

namespace {

// Nullable descriptors of the numeric kinds the functions expect as arguments and return as
// results.
const TVdbDataType* FloatType() { return TVdbDataType::GetDataType(vctFloat, true, 0); }
const TVdbDataType* BigIntType() { return TVdbDataType::GetDataType(vctBigInt, true, 0); }
const TVdbDataType* IntType() { return TVdbDataType::GetDataType(vctInteger, true, 0); }
const TVdbDataType* SmallIntType() { return TVdbDataType::GetDataType(vctSmallInt, true, 0); }
const TVdbDataType* ByteType() { return TVdbDataType::GetDataType(vctByte, true, 0); }
// Nullable wide text of `length` characters; VDB_UNBOUNDED_LENGTH asks for text with no bound.
const TVdbDataType* WideType(std::int32_t length) {
  return TVdbDataType::GetApproxStringType(vctWideString, true, length, u"", 0);
}
const TVdbDataType* AnsiType(std::int32_t length) {
  return TVdbDataType::GetApproxStringType(vctString, true, length, u"", 0);
}

// A value counts as NULL when it holds nothing at all or when its type marks it NULL; every NULL
// test in the functions below goes through this.
bool IsNullValue(const TVdbDataType& type, const TVdbDataValue& value) { return value.IsEmpty() || type.IsNull(value); }

// An argument of the null type passes each category check below, so a bare NULL is accepted
// wherever a number, text or date is required, and Calculate then returns NULL for it.
bool IsNullType(const TVdbDataType& t) { return t.ColumnType() == vctNull; }
bool IsNumber(const TVdbDataType& t) { return t.IsNumeric() || IsNullType(t); }
bool IsText(const TVdbDataType& t) { return t.IsString() || IsNullType(t); }
bool IsDateTimeType(const TVdbDataType& t) { return t.IsDateTime() || IsNullType(t); }
// True for a date or a timestamp, the kinds that carry a calendar day.
bool HasDate(const TVdbDataType& t) {
  return t.ColumnType() == vctDate || t.ColumnType() == vctTimeStamp || IsNullType(t);
}
// True for a time or a timestamp, the kinds that carry a time of day.
bool HasTime(const TVdbDataType& t) {
  return t.ColumnType() == vctTime || t.ColumnType() == vctTimeStamp || IsNullType(t);
}

// The type "of s": the text's own kind and collation, unbounded; a NULL argument gives text.
const TVdbDataType* TextResult(const TVdbDataType& t) {
  return t.IsString() ? TVdbDataType::GetVariableType(t) : WideType(VDB_UNBOUNDED_LENGTH);
}

// Integer kinds are read as integers and then widened to double; every other numeric kind is read
// as a double directly.
double AsDouble(const TVdbDataType& t, const TVdbDataValue& v) {
  return t.IsInteger() ? static_cast<double>(t.GetInteger(v)) : t.GetDouble(v);
}

// Non-integer values are truncated toward zero, so -2.7 gives -2.
std::int64_t AsInteger(const TVdbDataType& t, const TVdbDataValue& v) {
  if (t.IsInteger()) return t.GetInteger(v);
  const double d = std::trunc(t.GetDouble(v));
  // The bound is 2^63, and the upper test is strict because 2^63 itself does not fit. NaN fails
  // both comparisons, so it raises the range error as well instead of reaching the cast.
  if (!(d >= -9.2233720368547758e18 && d < 9.2233720368547758e18))
    throw EVdbEngine(errValueExceedsTypeRange,
                     {vuFormatFloat(d, TvuFormats::Invariant()), u"BIGINT", u"-9223372036854775808",
                      u"9223372036854775807"});
  return static_cast<std::int64_t>(d);
}

// Raises errValueExceedsTypeRange with the value, the type name and both bounds passed as text.
[[noreturn]] void RangeError(std::int64_t value, std::u16string_view type, std::int64_t min, std::int64_t max) {
  throw EVdbEngine(errValueExceedsTypeRange, {vuIntToStr(value), std::u16string(type), vuIntToStr(min), vuIntToStr(max)});
}

std::u16string AsciiText(const char* s) { return vuAsciiToU16(s); }

// Each thread gets its own generator, seeded once from random_device on first use; RANDOM and
// NEWGUID both draw from it without any locking.
std::mt19937_64& Random() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine;
}

// Local date and time of day now.
TVdbTimeStamp Now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&t, &tm);
  // Milliseconds since the epoch modulo 1000 give the sub-second part, taken from the same `now`
  // as the calendar fields so that both agree.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  return {VdbEncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday),
          static_cast<std::int32_t>(((tm.tm_hour * 60 + tm.tm_min) * 60 + std::min(tm.tm_sec, 59)) * 1000 + ms)};
}

// Repeats s cyclically until the result has exactly `length` characters, cutting the last copy
// short: Repeat("ab", 5) = "ababa". An empty s returns at once, so the loop cannot spin forever.
std::u16string Repeat(std::u16string_view s, std::size_t length) {
  std::u16string r;
  if (s.empty()) return r;
  r.reserve(length);
  while (r.size() < length) r += s.substr(0, length - r.size());
  return r;
}

// Fixed-point text of x with `decimals` digits after the period.
std::u16string FixedText(double x, int decimals) {
  // 400 bytes hold the widest double in fixed notation (309 integer digits) plus a sign, a point
  // and the at most 11 decimals STR allows.
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return AsciiText(buf);
}

// STR's formatting: decimals, decimal character, thousands separator, left padding to width.
std::u16string StrText(double x, int width, int decimals, std::u16string_view decimalChar, std::u16string_view fill,
                       std::u16string_view thousands) {
  // Worked example: x=-1234567.891, width 14, decimals 2, decimalChar ",", fill "*", thousands
  // ".". The fixed text "-1234567.89" splits into sign "-", whole "1234567" and fraction "89".
  // Grouping makes "1.234.567", the decimal character gives "-1.234.567,89" (13 characters), and
  // padding gives "*-1.234.567,89".
  std::u16string t = FixedText(x, decimals);
  std::u16string sign;
  if (!t.empty() && t[0] == u'-') {
    sign = u"-";
    t.erase(0, 1);
  }
  const std::size_t point = t.find(u'.');
  std::u16string whole = t.substr(0, point);
  const std::u16string fraction = point == std::u16string::npos ? std::u16string() : t.substr(point + 1);
  if (!thousands.empty()) {
    std::u16string grouped;
    for (std::size_t i = 0; i < whole.size(); ++i) {
      // A separator goes before a digit when the number of digits from it to the end is a multiple
      // of three, and never before the first digit. Only the first character of `thousands` is
      // used.
      if (i && (whole.size() - i) % 3 == 0) grouped += thousands[0];
      grouped += whole[i];
    }
    whole = std::move(grouped);
  }
  std::u16string r = sign + whole;
  // With zero decimals no decimal character is written. Only the first character of decimalChar is
  // used, and an empty one falls back to '.'.
  if (decimals > 0) r += (decimalChar.empty() ? u'.' : decimalChar[0]) + fraction;
  const char16_t pad = fill.empty() ? u' ' : fill[0];
  // Padding only lengthens the text: text already wider than `width` is returned whole, and the
  // sign stays after the padding.
  if (static_cast<int>(r.size()) < width) r.insert(0, static_cast<std::size_t>(width) - r.size(), pad);
  return r;
}

// Only the first character of `chars` is stripped, as many times as it repeats; empty `chars`
// returns s unchanged. Example: TrimText(u"xxabxx", u"xy", true, false) gives "abxx".
std::u16string TrimText(std::u16string s, std::u16string_view chars, bool leading, bool trailing) {
  if (chars.empty()) return s;
  const char16_t c = chars[0];
  if (trailing)
    while (!s.empty() && s.back() == c) s.pop_back();
  if (leading) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == c) ++i;
    s.erase(0, i);
  }
  return s;
}

}  // namespace

// ---- calendar

int VdbWeekDayNo(TVdbPackedDate date) noexcept {
  // Day 1 of the day count (1 January of year 1) was a Monday: day n is a Sunday when n is a
  // multiple of 7.
  const std::int64_t n = VdbDayNumber(date);
  // The double modulo keeps negative day counts in range. Numbering runs from 1 for Sunday to 7
  // for Saturday, so day count 7 gives 1 and day count 1 gives 2.
  return static_cast<int>(((n % 7) + 7) % 7) + 1;
}

std::u16string VdbWeekDayName(TVdbPackedDate date) {
  // Indexed by VdbWeekDayNo minus 1, so the table starts with Sunday.
  static constexpr std::u16string_view kNames[] = {u"Sunday",   u"Monday", u"Tuesday", u"Wednesday",
                                                   u"Thursday", u"Friday", u"Saturday"};
  return std::u16string(kNames[VdbWeekDayNo(date) - 1]);
}

// Week 1 is the week holding 1 January, and weeks begin on Sunday. If 1 January is a Wednesday
// (number 4), then 1 January gives (0+3)/7+1 = 1, the Saturday after gives (3+3)/7+1 = 1, and the
// Sunday after gives (4+3)/7+1 = 2.
int VdbWeekOfYear(TVdbPackedDate date) noexcept {
  int y = 0, m = 0, d = 0;
  VdbDecodeDate(date, y, m, d);
  const TVdbPackedDate first = VdbEncodeDate(y, 1, 1);
  const std::int64_t dayOfYear = VdbDayNumber(date) - VdbDayNumber(first);
  return static_cast<int>((dayOfYear + VdbWeekDayNo(first) - 1) / 7) + 1;
}

// Collects the literal characters of a LIKE pattern up to the first unescaped % or _, dropping the
// escapes: "ab\%c%" with escape '\' gives "ab%c". An escape of 0 turns escaping off.
std::u16string VdbLikePrefix(std::u16string_view pattern, char16_t escape) {
  std::u16string prefix;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    if (escape != 0 && c == escape) {
      // An escape character followed by another character adds that character, even % or _, and
      // skips it. An escape at the very end of the pattern is kept as a literal.
      prefix += i + 1 < pattern.size() ? pattern[++i] : c;
    } else if (c == u'%' || c == u'_') {
      break;
    } else {
      prefix += c;
    }
  }
  return prefix;
}

// Maps a parsed SQL type onto an engine type. AUTOINC maps to plain INTEGER, and sqlNone yields
// nullptr, which CAST treats as a mismatch.
const TVdbDataType* VdbSqlTypeToDataType(const TVdbSqlTypeSpec& type, bool nullable) {
  switch (type.SqlType) {
    case sqlInteger:
    case sqlAutoInc: return TVdbDataType::GetDataType(vctInteger, nullable, 0);
    case sqlSmallInt: return TVdbDataType::GetDataType(vctSmallInt, nullable, 0);
    case sqlByte: return TVdbDataType::GetDataType(vctByte, nullable, 0);
    case sqlBigInt: return TVdbDataType::GetDataType(vctBigInt, nullable, 0);
    case sqlBoolean: return TVdbDataType::GetDataType(vctBoolean, nullable, 0);
    case sqlDouble: return TVdbDataType::GetDataType(vctFloat, nullable, 0);
    case sqlDate: return TVdbDataType::GetDataType(vctDate, nullable, 0);
    case sqlTimeStamp: return TVdbDataType::GetDataType(vctTimeStamp, nullable, 0);
    case sqlTime:
      // TIME with a precision from 1 to 4 gets a type of that precision; any other precision gets
      // the default time type.
      return type.Precision >= 1 && type.Precision <= 4
                 ? TVdbDataType::GetDateTimeType(vctTime, nullable, type.Precision, 0)
                 : TVdbDataType::GetDataType(vctTime, nullable, 0);
    case sqlChar:
    case sqlVarChar: return TVdbDataType::GetStringType(vctString, nullable, type.Size, type.StringParam, 0);
    case sqlWChar:
    case sqlVarWChar: return TVdbDataType::GetStringType(vctWideString, nullable, type.Size, type.StringParam, 0);
    case sqlLongVarChar: return TVdbDataType::GetDataType(vctMemo, nullable, 0);
    case sqlLongVarWChar: return TVdbDataType::GetDataType(vctWideMemo, nullable, 0);
    case sqlLongVarBinary: return TVdbDataType::GetDataType(vctBlob, nullable, 0);
    case sqlLink: return TVdbDataType::GetDataType(vctLink, nullable, 0);
    case sqlRelation: return TVdbDataType::GetDataType(vctRelation, nullable, 0);
    // The enum type is built from StringParam, using ',' between members and '"' as the quote
    // character.
    case sqlEnum: return TVdbDataType::GetEnumType(nullable, false, type.StringParam, u',', u'"', 0);
    case sqlGuid: return TVdbDataType::GetDataType(vctGuid, nullable, 0);
    case sqlNone: break;
  }
  return nullptr;
}

// ---- TSqlStdFunction

void TSqlStdFunction::Mismatch() const { throw EVdbEngine(errTypeMismatch, {FCall.Name}); }

// Must run before Calculate or CalcAggregations. It sizes FArgs to the argument count and leaves
// FArgTypes with one entry per argument, in order.
const TVdbDataType* TSqlStdFunction::Prepare(TVdbPrepareContext& context) {
  // Kept for CURRENT_RECORD_ID, which looks up the current record through these columns at
  // evaluation time.
  FColumns = context.Columns;
  FArgTypes.clear();
  // One slot per argument, filled by Calculate on each evaluation.
  FArgs.assign(FCall.Arguments.size(), nullptr);
  for (std::size_t i = 0; i < FCall.Arguments.size(); ++i) {
    TVdbExpression& a = *FCall.Arguments[i];
    a.Prepare(context);
    // A parameter nothing has typed yet takes the type the function expects there.
    const auto* f = dynamic_cast<const TVdbSimpleFactor*>(a.SingleFactor());
    // The argument is a bare column still open in the column set, which is how an untyped
    // statement parameter appears here.
    if (f && f->IsColumnName() && context.Columns && context.Columns->IsOpenColumn(f->RltnPos(), f->FieldNo())) {
      const TVdbDataType* expected = ExpectedArgumentType(i);
      if (!expected) {
        std::u16string name = f->ColumnNameOrLiteral();
        // Statement parameters are known by an internal name: a control character, then the name.
        while (!name.empty() && name[0] < u' ') name.erase(0, 1);
        throw EVdbEngine(errTypeMismatch, {u"Unknown parameter type: \"" + name + u"\""});
      }
      context.Columns->SetOpenColumnType(f->RltnPos(), f->FieldNo(), *expected);
      // Prepared a second time so that the argument's data type reflects the type just set.
      a.Prepare(context);
    }
    // An argument without a type is recorded as the null type, which keeps FArgTypes aligned with
    // the arguments and lets it pass the category checks like a NULL.
    FArgTypes.push_back(a.DataType() ? a.DataType() : TVdbDataType::GetNullType(0));
  }
  if (GetIsAggregation()) {
    FResultDataType = PrepareAggregate();
    // Accumulators start from zero after every prepare.
    ResetAggregations();
  } else if (FSqlFunction == sftDataFunction) {
    FResultDataType = PrepareDataFunction();
  } else {
    FResultDataType = PrepareScalar();
  }
  // Gives FResult the representation of the chosen result type before any value is written to it.
  FResultDataType->InitValue(FResult);
  return FResultDataType;
}

// Uses the same table as VdbTypeParameterArguments, so prepare-time typing and statement-level
// typing agree.
const TVdbDataType* TSqlStdFunction::ExpectedArgumentType(std::size_t i) const {
  return VdbExpectedArgumentType(FCall, i);
}

namespace {

// Types the open parameters among the arguments of one call.
void TypeArguments(TVdbFunctionCall& call, const TVdbParameterTyping& typing) {
  // Only arguments that are a bare parameter still open in `typing` are handled; every other
  // argument is skipped.
  for (std::size_t i = 0; i < call.Arguments.size(); ++i) {
    const auto* f = dynamic_cast<const TVdbSimpleFactor*>(call.Arguments[i]->SingleFactor());
    if (!f || !f->IsParam() || !typing.IsOpen(f->ColumnNameOrLiteral())) continue;
    const TVdbDataType* expected = VdbExpectedArgumentType(call, i);
    if (!expected)
      throw EVdbEngine(errTypeMismatch, {u"Unknown parameter type: \"" + f->ColumnNameOrLiteral() + u"\""});
    typing.SetType(f->ColumnNameOrLiteral(), *expected);
  }
}

}  // namespace

// Types open parameters in each function call the visitor reaches in the expression.
void VdbTypeParameterArguments(TVdbExpression& expression, const TVdbParameterTyping& typing) {
  VdbVisitFunctionCalls(expression, [&](TVdbFunctionCall& call) { TypeArguments(call, typing); });
}

// Same as above, for the function calls inside a search condition.
void VdbTypeParameterArguments(TVdbSearchCondition& condition, const TVdbParameterTyping& typing) {
  VdbVisitFunctionCalls(condition, [&](TVdbFunctionCall& call) { TypeArguments(call, typing); });
}

// Returns nullptr both for a position that takes any type and for a position past the function's
// known arguments; callers turn nullptr for an open parameter into a type error.
const TVdbDataType* VdbExpectedArgumentType(const TVdbFunctionCall& call, std::size_t i) {
  const TVdbDataType* text = WideType(VDB_UNBOUNDED_LENGTH);
  const TVdbDataType* date = TVdbDataType::GetDataType(vctDate, true, 0);
  const TVdbDataType* timeStamp = TVdbDataType::GetDataType(vctTimeStamp, true, 0);
  // Argument i of a list, none past its end.
  auto of = [i](std::initializer_list<const TVdbDataType*> types) -> const TVdbDataType* {
    // Example: SUBSTRING lists three types, so i=3 gives nullptr.
    return i < types.size() ? types.begin()[i] : nullptr;
  };
  if (call.Id == sftDataFunction) {
    switch (call.DataFuncId) {
      case dfiSin: case dfiCos: case dfiAtan: return of({FloatType()});
      case dfiAscii: return of({text});
      case dfiPos: case dfiScan: return of({text, text});
      case dfiLeftStr: case dfiRightStr: case dfiFillStr: return of({text, IntType()});
      case dfiHexStr: return of({IntType(), BigIntType()});
      case dfiYear: case dfiMonth: case dfiWeek: case dfiDayOfWeek: case dfiWeekDayNo: case dfiDay:
      case dfiDateStr: return of({date});
      case dfiHour: case dfiMinute: case dfiSecond: case dfiMillisecond: return of({timeStamp});
      case dfiCombineDateTime: return of({date, TVdbDataType::GetDataType(vctTime, true, 0)});
      case dfiMakeTime: return of({ByteType(), ByteType(), ByteType(), SmallIntType()});
      case dfiMakeDate: return of({SmallIntType(), ByteType(), ByteType()});
      case dfiMakeTimeStamp:
        return of({SmallIntType(), ByteType(), ByteType(), ByteType(), ByteType(), ByteType(), SmallIntType()});
      case dfiTimeStr: return of({TVdbDataType::GetDataType(vctTime, true, 0), ByteType()});
      case dfiDateTimeStr: return of({timeStamp, ByteType()});
      // NEWGUID takes no arguments, so no position has a type.
      case dfiNewGuid: return nullptr;
    }
    return nullptr;
  }
  switch (call.Id) {
    case sftAbs: case sftCeiling: case sftFloor: case sftFrac: case sftExp: case sftLog: case sftSqrt: case sftInt:
    case sftDigitStr: return of({FloatType()});
    case sftRound: return of({FloatType(), IntType()});
    case sftRandom: return of({BigIntType()});
    case sftChr: return of({IntType()});
    case sftRealVal: case sftLen: case sftChar_Length: case sftUpper: case sftLower: return of({text});
    case sftSubString: return of({text, IntType(), IntType()});
    case sftTrimBoth: case sftTrimLeading: case sftTrimTrailing: return of({text, text});
    case sftExchange: return of({text, text, text});
    case sftFillStr: return of({text, text, IntType()});
    case sftNTimes: return of({text, IntType()});
    case sftStr: return of({FloatType(), IntType(), IntType(), text, text, text});
    case sftLikeLower: case sftLikeUpper: return of({text, text});
    case sftExtractYear: case sftExtractMonth: case sftExtractDay: case sftExtractWeekDay: case sftExtractWeek:
    case sftExtractWeekDayName: case sftExtractHour: case sftExtractMinute: case sftExtractSecond:
    case sftExtractMillisecond: return of({timeStamp});
    // Aggregates, CAST and the rest take any type (or none).
    default: return nullptr;
  }
}

// Aggregates take exactly one argument. COUNT yields a non-nullable INTEGER, SUM yields BIGINT for
// integers or NULL and FLOAT for floats (anything else is a mismatch), and AVG yields FLOAT for
// any number.
const TVdbDataType* TSqlStdFunction::PrepareAggregate() {
  if (FArgTypes.size() != 1) Mismatch();
  const TVdbDataType& t = ArgType(0);
  FDataType1 = &t;
  switch (FSqlFunction) {
    case sftCount: return TVdbDataType::GetDataType(vctInteger, false, 0);
    case sftSum:
      if (t.IsInteger() || IsNullType(t)) return BigIntType();
      if (t.ColumnType() == vctFloat) return FloatType();
      throw EVdbEngine(errTypeMismatch, {u"SUM"});
    case sftAvg:
      if (!IsNumber(t)) throw EVdbEngine(errTypeMismatch, {u"AVG"});
      return FloatType();
    // MIN, MAX, FIRST and LAST return values of the argument's own type, without a length bound.
    // Other ids also land here and are rejected later by CalcAggregations.
    default: return TVdbDataType::GetVariableType(t);
  }
}

// Empties every accumulator so the next series of CalcAggregations calls starts from nothing.
void TSqlStdFunction::ResetAggregations() {
  FValue1.Clear();
  FHasValue = false;
  FSumInteger = 0;
  FSumFloat = 0;
  FCount = 0;
}

// Called once per input row. NULL arguments are skipped, so COUNT counts only non-NULL values and
// SUM and AVG ignore NULLs.
void TSqlStdFunction::CalcAggregations() {
  if (!GetIsAggregation() || FCall.Arguments.empty()) return;
  const TVdbDataValue& v = FCall.Arguments[0]->Calculate();
  const TVdbDataType& t = ArgType(0);
  if (IsNullValue(t, v)) return;
  switch (FSqlFunction) {
    case sftCount:
      // Stops at the INT32 maximum with a range error, reported as that maximum plus one, instead
      // of wrapping around.
      if (FCount == std::numeric_limits<std::int32_t>::max()) RangeError(FCount + 1, u"INTEGER", INT32_MIN, INT32_MAX);
      ++FCount;
      return;
    case sftSum:
    case sftAvg:
      // This count is AVG's divisor; SUM does not use it.
      ++FCount;
      if (t.IsInteger()) {
        // __builtin_add_overflow stores the wrapped sum and returns true on overflow, which is
        // turned into a range error; for example 9223372036854775807 plus 1.
        if (__builtin_add_overflow(FSumInteger, t.GetInteger(v), &FSumInteger))
          throw EVdbEngine(errValueExceedsTypeRange,
                           {u"SUM", u"BIGINT", u"-9223372036854775808", u"9223372036854775807"});
      } else {
        // Float sums accumulate separately from integer sums; AVG adds both.
        FSumFloat += t.GetDouble(v);
      }
      FHasValue = true;
      return;
    case sftMax:
    case sftMin: {
      if (FHasValue) {
        // Compares the new value with the value kept so far, so a tie keeps the first value seen.
        const int c = TVdbDataType::Compare(v, FValue1, t, *FResultDataType);
        if (FSqlFunction == sftMax ? c != vcrGreater : c != vcrLess) return;
      }
      FValue1.Clear();
      // The old value is cleared before the new one is assigned in the result type, so FValue1
      // holds only the current extreme.
      FResultDataType->Assign(FValue1, v, t);
      FHasValue = true;
      return;
    }
    case sftFirst:
    case sftLast:
      // FIRST keeps the first non-NULL value; LAST overwrites it on every non-NULL row.
      if (FHasValue && FSqlFunction == sftFirst) return;
      FValue1.Clear();
      FResultDataType->Assign(FValue1, v, t);
      FHasValue = true;
      return;
    default: throw EVdbEngine(errNotSupported, {FCall.Name});
  }
}

// For aggregates this reads the accumulators: COUNT over no rows gives 0, while SUM, AVG, MIN,
// MAX, FIRST and LAST give NULL when no non-NULL value was seen.
const TVdbDataValue& TSqlStdFunction::Calculate() {
  if (GetIsAggregation()) {
    switch (FSqlFunction) {
      case sftCount: FResultDataType->SetInteger(FResult, FCount); return FResult;
      case sftSum:
        if (!FHasValue) FResultDataType->SetNull(FResult);
        else if (FResultDataType->IsInteger()) FResultDataType->SetInteger(FResult, FSumInteger);
        else FResultDataType->SetDouble(FResult, FSumFloat);
        return FResult;
      case sftAvg:
        if (FCount == 0) FResultDataType->SetNull(FResult);
        else FResultDataType->SetDouble(FResult, (static_cast<double>(FSumInteger) + FSumFloat) / static_cast<double>(FCount));
        return FResult;
      case sftMax: case sftMin: case sftFirst: case sftLast:
        // Returns FValue1 itself rather than copying it into FResult.
        if (FHasValue) return FValue1;
        FResultDataType->InitValue(FResult);
        FResultDataType->SetNull(FResult);
        return FResult;
      default: throw EVdbEngine(errNotSupported, {FCall.Name});
    }
  }
  // Every argument is evaluated on each call, left to right, and FArgs keeps pointers to their
  // results.
  for (std::size_t i = 0; i < FCall.Arguments.size(); ++i) FArgs[i] = &FCall.Arguments[i]->Calculate();
  bool anyNull = false;
  // The `||` short-circuits, so once a NULL is found the remaining arguments are not tested.
  for (std::size_t i = 0; i < FArgs.size(); ++i) anyNull = anyNull || IsNullValue(ArgType(i), Arg(i));
  // EXCHANGE with a NULL search or replacement text keeps the text.
  const bool keepsText = FSqlFunction == sftExchange && !IsNullValue(ArgType(0), Arg(0));
  // Any NULL argument makes the result NULL, except for the EXCHANGE case above.
  if (anyNull && !keepsText) {
    FResultDataType->InitValue(FResult);
    FResultDataType->SetNull(FResult);
    return FResult;
  }
  // Each evaluation starts from a fresh value of the result type.
  FResultDataType->InitValue(FResult);
  if (FSqlFunction == sftDataFunction) CalculateDataFunction();
  else CalculateScalar();
  return FResult;
}

// Checks the categories of the arguments each function needs and returns its result type; a
// required argument that is missing is a mismatch.
const TVdbDataType* TSqlStdFunction::PrepareScalar() {
  // Argument i must be there and pass `ok`.
  auto need = [&](std::size_t i, auto ok) {
    // A missing argument counts as a mismatch, the same as a wrong category.
    if (i >= FArgTypes.size() || !ok(ArgType(i))) Mismatch();
  };
  switch (FSqlFunction) {
    case sftAbs: case sftCeiling: case sftFloor: case sftFrac: case sftExp: case sftLog: case sftSqrt:
      need(0, IsNumber);
      return FloatType();
    case sftInt:
      need(0, IsNumber);
      return BigIntType();
    case sftRound:
      need(0, IsNumber);
      need(1, IsNumber);
      return FloatType();
    case sftRandom:
      need(0, IsNumber);
      return BigIntType();
    case sftRealVal:
      need(0, IsText);
      return FloatType();
    case sftChr:
      need(0, IsNumber);
      // CHR returns a single wide character.
      return WideType(1);
    case sftLikeLower: case sftLikeUpper:
      need(0, IsText);
      if (FArgTypes.size() > 1) need(1, IsText);
      // The bound is a value of the column it bounds, whose collation and length shape it.
      if (FCall.BoundType && FCall.BoundType->IsString()) return FCall.BoundType->GetNullableType(true);
      return TextResult(ArgType(0));
    case sftLen: case sftChar_Length:
      need(0, IsText);
      return IntType();
    case sftUpper: case sftLower: {
      need(0, IsText);
      // A NULL argument has no string type to take the result type from, so unbounded wide text is
      // used.
      if (IsNullType(ArgType(0))) return WideType(VDB_UNBOUNDED_LENGTH);
      // GetResultDataType yields nullptr when the argument type cannot do the operation, which is
      // a mismatch.
      const TVdbDataType* r = ArgType(0).GetResultDataType(sftUpper == FSqlFunction ? duoStringUpper : duoStringLower);
      if (!r) Mismatch();
      return r;
    }
    case sftSubString:
      need(0, IsText);
      need(1, IsNumber);
      need(2, IsNumber);
      return TextResult(ArgType(0));
    case sftTrimBoth: case sftTrimLeading: case sftTrimTrailing:
      need(0, IsText);
      if (FArgTypes.size() > 1) need(1, IsText);
      return TextResult(ArgType(0));
    case sftExchange:
      for (std::size_t i = 0; i < 3; ++i) need(i, IsText);
      return TextResult(ArgType(0));
    case sftFillStr:
      need(0, IsText);
      need(1, IsText);
      need(2, IsNumber);
      return TextResult(ArgType(0));
    case sftNTimes:
      need(0, IsText);
      need(1, IsNumber);
      // NTIMES returns ANSI text of 255 characters, and CalculateScalar caps its output to that
      // length.
      return AnsiType(255);
    case sftStr: {
      need(0, [](const TVdbDataType& t) { return IsNumber(t) || t.ColumnType() == vctEnum; });
      // Arguments 1 and 2 (width and decimals) must be numbers; arguments 3 to 5 (decimal
      // character, fill, thousands separator) must be text.
      for (std::size_t i = 1; i < FArgTypes.size(); ++i) need(i, i < 3 ? IsNumber : IsText);
      // Wide enough for the largest width STR pads to.
      return ArgType(0).ColumnType() == vctEnum ? WideType(80) : AnsiType(80);
    }
    case sftDigitStr:
      need(0, IsNumber);
      return AnsiType(255);
    case sftExtractYear: case sftExtractMonth: case sftExtractDay: case sftExtractWeekDay: case sftExtractWeek:
      need(0, HasDate);
      return IntType();
    case sftExtractWeekDayName:
      need(0, HasDate);
      return WideType(20);
    case sftExtractHour: case sftExtractMinute: case sftExtractSecond: case sftExtractMillisecond:
      need(0, HasTime);
      return IntType();
    case sftCurrent_Date: return TVdbDataType::GetDataType(vctDate, true, 0);
    case sftCurrent_Time: return TVdbDataType::GetDateTimeType(vctTime, true, 4, 0);
    case sftCurrent_Timestamp: return TVdbDataType::GetDataType(vctTimeStamp, true, 0);
    case sftCast: {
      // CAST needs an argument, of any type.
      need(0, [](const TVdbDataType&) { return true; });
      const TVdbDataType* target = VdbSqlTypeToDataType(FCall.CastType);
      // A target of nullptr, such as from sqlNone, or a source that cannot be converted to the
      // target, is a mismatch.
      if (!target || !TVdbDataType::CanConvert(ArgType(0), *target, true)) Mismatch();
      return target;
    }
    case sftCurrentRecordId: return IntType();
    default: throw EVdbEngine(errNotSupported, {u"built-in function " + FCall.Name});
  }
}

// Calculate has already made the result NULL for NULL arguments, so every argument read here is
// non-NULL, apart from EXCHANGE's search and replacement.
void TSqlStdFunction::CalculateScalar() {
  const TVdbDataType& r = *FResultDataType;
  auto num = [&](std::size_t i) { return AsDouble(ArgType(i), Arg(i)); };
  auto text = [&](std::size_t i) { return ArgType(i).GetWideString(Arg(i)); };
  // Infinite or NaN results become NULL instead of being stored; EXP(1000), for example, gives
  // NULL.
  auto setFloat = [&](double v) {
    if (std::isfinite(v)) r.SetDouble(FResult, v);
    else r.SetNull(FResult);
  };
  switch (FSqlFunction) {
    case sftAbs: return setFloat(std::fabs(num(0)));
    case sftCeiling:
    case sftFloor: {
      const double v = FSqlFunction == sftCeiling ? std::ceil(num(0)) : std::floor(num(0));
      // A result outside the INT32 range, or NaN, gives NULL; otherwise it is stored as a double.
      if (v < INT32_MIN || v > INT32_MAX || std::isnan(v)) return r.SetNull(FResult);
      return r.SetDouble(FResult, v);
    }
    // INT truncates toward zero, so INT(-2.7) = -2; a value outside BIGINT raises a range error.
    case sftInt: return r.SetInteger(FResult, AsInteger(ArgType(0), Arg(0)));
    case sftFrac: {
      const double v = num(0);
      // The fraction keeps the sign of x: FRAC(-2.75) = -0.75.
      return setFloat(v - std::trunc(v));
    }
    case sftRound: {
      const double x = num(0);
      const double n = std::trunc(num(1));
      // With more than 300 digits, a positive n returns x unchanged and a negative n returns 0.
      if (n > 300 || n < -300) return setFloat(n > 0 ? x : 0.0);
      // Example: ROUND(1250, -2) gives scale 100 and nearbyint(12.5) = 12, so the result is 1200.
      // ROUND(2.5, 0) gives 2.
      const double scale = std::pow(10.0, std::fabs(n));
      // nearbyint rounds a half to the even neighbour.
      return setFloat(n >= 0 ? std::nearbyint(x * scale) / scale : std::nearbyint(x / scale) * scale);
    }
    case sftExp: return setFloat(std::exp(num(0)));
    case sftLog: {
      const double x = num(0);
      // The negated test also catches zero, negative numbers and NaN, which all give NULL.
      if (!(x > 0)) return r.SetNull(FResult);
      return setFloat(std::log(x));
    }
    case sftSqrt: {
      const double x = num(0);
      if (!(x >= 0)) return r.SetNull(FResult);
      return setFloat(std::sqrt(x));
    }
    case sftRandom: {
      const std::int64_t n = AsInteger(ArgType(0), Arg(0));
      // A bound of zero or less gives NULL; otherwise the result is uniform in [0, n-1], so
      // RANDOM(6) gives 0 to 5.
      if (n <= 0) return r.SetNull(FResult);
      return r.SetInteger(FResult, std::uniform_int_distribution<std::int64_t>(0, n - 1)(Random()));
    }
    case sftRealVal: {
      double d = 0;
      std::u16string s = text(0);
      // Only spaces are trimmed, from both ends. Text that fails to parse with invariant formats
      // raises errInvalidNumber, showing the trimmed text.
      const auto b = s.find_first_not_of(u' ');
      s = b == std::u16string::npos ? std::u16string() : s.substr(b);
      while (!s.empty() && s.back() == u' ') s.pop_back();
      if (!vuParseFloat(s, TvuFormats::Invariant(), d)) throw EVdbEngine(errInvalidNumber, {s});
      return setFloat(d);
    }
    case sftChr: {
      const std::int64_t n = AsInteger(ArgType(0), Arg(0));
      // Values outside 0 to 0xFFFF give NULL; the result is one UTF-16 code unit.
      if (n < 0 || n > 0xFFFF) return r.SetNull(FResult);
      return r.SetWideString(FResult, std::u16string(1, static_cast<char16_t>(n)));
    }
    case sftLikeLower:
    case sftLikeUpper: {
      // The optional second argument is the escape; only its first character is used, and an empty
      // one turns escaping off.
      const std::u16string escape = FArgs.size() > 1 ? text(1) : std::u16string();
      const std::u16string prefix = VdbLikePrefix(text(0), escape.empty() ? char16_t{0} : escape[0]);
      // The fill calls exist only on string types, and this check is what makes the static_cast
      // below valid.
      if (!r.IsString()) Mismatch();
      const auto& s = static_cast<const TVdbStringType&>(r);
      // LIKELOWER derives its bound from the pattern's literal prefix through GetMinimumFill.
      if (FSqlFunction == sftLikeLower) return s.GetMinimumFill(FResult, prefix);
      // NULL: no value of the type lies above every match.
      if (!s.GetMaximumFill(FResult, prefix)) r.SetNull(FResult);
      return;
    }
    case sftLen:
    // The length is counted in UTF-16 code units.
    case sftChar_Length: return r.SetInteger(FResult, static_cast<std::int64_t>(text(0).size()));
    case sftUpper:
    case sftLower:
      return TVdbDataType::Calculate(FSqlFunction == sftUpper ? duoStringUpper : duoStringLower, Arg(0), FResult,
                                     ArgType(0), r);
    case sftSubString: {
      const std::u16string s = text(0);
      const std::int64_t p = AsInteger(ArgType(1), Arg(1));
      std::int64_t n = AsInteger(ArgType(2), Arg(2));
      const auto size = static_cast<std::int64_t>(s.size());
      // p is 1-based. A p outside 1 to the length, or an n below -1, gives empty text; an n of -1
      // or one that is too large runs to the end. Examples: ('hello',2,3) gives 'ell' and
      // ('hello',4,10) gives 'lo'.
      if (p < 1 || p > size || n < -1) return r.SetWideString(FResult, u"");
      if (n == -1 || n > size - (p - 1)) n = size - (p - 1);
      return r.SetWideString(FResult, s.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(n)));
    }
    case sftTrimBoth:
    case sftTrimLeading:
    case sftTrimTrailing: {
      // The trim character defaults to a space. LEADING strips only the front, TRAILING only the
      // back, and BOTH strips both ends.
      const std::u16string chars = FArgs.size() > 1 ? text(1) : std::u16string(u" ");
      return r.SetWideString(FResult, TrimText(text(0), chars, FSqlFunction != sftTrimTrailing,
                                               FSqlFunction != sftTrimLeading));
    }
    case sftExchange: {
      const std::u16string s = text(0);
      if (IsNullValue(ArgType(1), Arg(1)) || IsNullValue(ArgType(2), Arg(2))) return r.SetWideString(FResult, s);
      const std::u16string from = text(1), to = text(2);
      // An empty search text returns the text unchanged, because find would otherwise match at
      // every position.
      if (from.empty()) return r.SetWideString(FResult, s);
      std::u16string out;
      std::size_t i = 0;
      // Replaces non-overlapping matches left to right, resuming after each match:
      // EXCHANGE('aaa','aa','b') gives 'ba'.
      for (std::size_t hit; (hit = s.find(from, i)) != std::u16string::npos; i = hit + from.size())
        out += s.substr(i, hit - i) + to;
      out += s.substr(i);
      return r.SetWideString(FResult, out);
    }
    case sftFillStr: {
      std::u16string s = text(0);
      const std::u16string f = text(1);
      const std::int64_t n = AsInteger(ArgType(2), Arg(2));
      // A target above VDB_MAX_ANSI_LENGTH raises an error. Otherwise the text is padded to n by
      // repeating the fill cyclically and is never shortened: ('ab','xy',5) gives 'abxyx'.
      if (n > VDB_MAX_ANSI_LENGTH) RangeError(n, u"FILLSTR", 0, VDB_MAX_ANSI_LENGTH);
      if (n > static_cast<std::int64_t>(s.size()) && !f.empty())
        s += Repeat(f, static_cast<std::size_t>(n) - s.size());
      return r.SetWideString(FResult, s);
    }
    case sftNTimes: {
      const std::int64_t n = AsInteger(ArgType(1), Arg(1));
      const std::u16string s = text(0);
      std::u16string out;
      // The result type holds 255 characters.
      for (std::int64_t i = 0; i < n && out.size() < 255 && !s.empty(); ++i) out += s;
      if (out.size() > 255) out.resize(255);
      return r.SetWideString(FResult, out);
    }
    case sftStr: {
      // For an enum, STR returns the enum value's text and ignores all other arguments.
      if (ArgType(0).ColumnType() == vctEnum) return r.SetWideString(FResult, ArgType(0).ConvertToString(Arg(0), TvuFormats::Invariant()));
      // Width is clamped to 0..80 to fit the 80-character result, and decimals to 0..11.
      const int width = FArgs.size() > 1 ? static_cast<int>(std::clamp<std::int64_t>(AsInteger(ArgType(1), Arg(1)), 0, 80)) : 0;
      const int decimals = FArgs.size() > 2 ? static_cast<int>(std::clamp<std::int64_t>(AsInteger(ArgType(2), Arg(2)), 0, 11)) : 0;
      const std::u16string dec = FArgs.size() > 3 ? text(3) : u".";
      const std::u16string fill = FArgs.size() > 4 ? text(4) : u"";
      const std::u16string thousands = FArgs.size() > 5 ? text(5) : u"";
      const double x = num(0);
      // NaN and infinities give NULL rather than text.
      if (!std::isfinite(x)) return r.SetNull(FResult);
      return r.SetWideString(FResult, StrText(x, width, decimals, dec, fill, thousands));
    }
    case sftDigitStr: {
      // Integers are printed as they are. Floats are truncated and printed without decimals, and
      // the "-0" that -0.4 would produce is turned into "0".
      if (ArgType(0).IsInteger()) return r.SetWideString(FResult, vuIntToStr(ArgType(0).GetInteger(Arg(0))));
      const double x = std::trunc(num(0));
      if (!std::isfinite(x)) return r.SetNull(FResult);
      std::u16string t = FixedText(x, 0);
      if (t == u"-0") t = u"0";
      return r.SetWideString(FResult, t.substr(0, 255));
    }
    case sftExtractYear: case sftExtractMonth: case sftExtractDay: case sftExtractWeekDay: case sftExtractWeek:
    case sftExtractWeekDayName: case sftExtractHour: case sftExtractMinute: case sftExtractSecond:
    case sftExtractMillisecond: {
      // Date, time and timestamp arguments are all read as a timestamp whose Time field is
      // milliseconds of the day. Example: 47107250 gives hour 13, minute 785 % 60 = 5, second
      // 47107 % 60 = 7 and millisecond 250.
      const TVdbTimeStamp ts = ArgType(0).GetTimeStamp(Arg(0));
      int y = 0, m = 0, d = 0;
      VdbDecodeDate(ts.Date, y, m, d);
      switch (FSqlFunction) {
        case sftExtractYear: return r.SetInteger(FResult, y);
        case sftExtractMonth: return r.SetInteger(FResult, m);
        case sftExtractDay: return r.SetInteger(FResult, d);
        case sftExtractWeekDay: return r.SetInteger(FResult, VdbWeekDayNo(ts.Date));
        case sftExtractWeek: return r.SetInteger(FResult, VdbWeekOfYear(ts.Date));
        case sftExtractWeekDayName: return r.SetWideString(FResult, VdbWeekDayName(ts.Date));
        case sftExtractHour: return r.SetInteger(FResult, ts.Time / 3600000);
        case sftExtractMinute: return r.SetInteger(FResult, ts.Time / 60000 % 60);
        case sftExtractSecond: return r.SetInteger(FResult, ts.Time / 1000 % 60);
        default: return r.SetInteger(FResult, ts.Time % 1000);
      }
    }
    case sftCurrent_Date: return r.SetDate(FResult, Now().Date);
    // Now gives milliseconds, which are scaled by VDB_TICKS_PER_MS into the time type's ticks.
    case sftCurrent_Time: return r.SetTime(FResult, Now().Time * VDB_TICKS_PER_MS);
    case sftCurrent_Timestamp: return r.SetTimeStamp(FResult, Now());
    case sftCast: return TVdbDataType::Convert(Arg(0), FResult, ArgType(0), r, true);
    case sftCurrentRecordId: {
      std::int64_t id = 0;
      // Needs the columns stored by Prepare; if there are none, or the table is unknown,
      // errUnknownIdentifier is raised.
      if (!FColumns || !FColumns->CurrentRecordId(FCall.TableName, id))
        throw EVdbEngine(errUnknownIdentifier, {FCall.TableName});
      return r.SetInteger(FResult, id);
    }
    default: throw EVdbEngine(errNotSupported, {u"built-in function " + FCall.Name});
  }
}

// ---- data functions

const TVdbDataType* TSqlStdFunction::PrepareDataFunction() {
  // Argument i, when given, must pass `ok`.
  auto need = [&](std::size_t i, auto ok) {
    // An absent argument is accepted here because the count has already been checked against the
    // function's minimum and maximum.
    if (i < FArgTypes.size() && !ok(ArgType(i))) Mismatch();
  };
  const TVdbDataFuncName& row = VdbDataFuncName(FCall.DataFuncId);
  // The function's table row gives its minimum and maximum argument counts.
  if (static_cast<int>(FArgTypes.size()) < row.MinParameters || static_cast<int>(FArgTypes.size()) > row.MaxParameters)
    Mismatch();
  switch (FCall.DataFuncId) {
    case dfiSin: case dfiCos: case dfiAtan:
      need(0, IsNumber);
      return FloatType();
    case dfiAscii:
      need(0, IsText);
      return IntType();
    case dfiPos: case dfiScan:
      need(0, IsText);
      need(1, IsText);
      return IntType();
    case dfiLeftStr: case dfiRightStr: case dfiFillStr:
      need(0, IsText);
      need(1, IsNumber);
      return TextResult(ArgType(0));
    case dfiHexStr:
      need(0, IsNumber);
      need(1, IsNumber);
      return WideType(16);
    case dfiYear:
      need(0, HasDate);
      return SmallIntType();
    case dfiMonth: case dfiWeek: case dfiDay: case dfiWeekDayNo:
      need(0, HasDate);
      return ByteType();
    case dfiDayOfWeek:
      need(0, HasDate);
      return WideType(20);
    case dfiHour: case dfiMinute: case dfiSecond:
      need(0, IsDateTimeType);
      return ByteType();
    case dfiMillisecond:
      need(0, IsDateTimeType);
      return SmallIntType();
    case dfiCombineDateTime:
      need(0, HasDate);
      need(1, HasTime);
      return TVdbDataType::GetDataType(vctTimeStamp, true, 0);
    case dfiMakeTime: case dfiMakeDate: case dfiMakeTimeStamp:
      for (std::size_t i = 0; i < FArgTypes.size(); ++i) need(i, IsNumber);
      return FCall.DataFuncId == dfiMakeTime   ? TVdbDataType::GetDateTimeType(vctTime, true, 4, 0)
             : FCall.DataFuncId == dfiMakeDate ? TVdbDataType::GetDataType(vctDate, true, 0)
                                               : TVdbDataType::GetDataType(vctTimeStamp, true, 0);
    case dfiTimeStr:
      need(0, HasTime);
      need(1, IsNumber);
      return AnsiType(20);
    case dfiDateStr:
      need(0, HasDate);
      return AnsiType(40);
    case dfiDateTimeStr:
      need(0, IsDateTimeType);
      need(1, IsNumber);
      return AnsiType(60);
    case dfiNewGuid: return TVdbDataType::GetDataType(vctGuid, false, 0);
  }
  // An id that no case handles is a mismatch; Mismatch throws, so nothing is returned.
  Mismatch();
}

void TSqlStdFunction::CalculateDataFunction() {
  const TVdbDataType& r = *FResultDataType;
  auto num = [&](std::size_t i) { return AsDouble(ArgType(i), Arg(i)); };
  // Returns `absent` when HasArg reports argument i missing, so trailing optional arguments
  // default to that value.
  auto integer = [&](std::size_t i, std::int64_t absent) { return HasArg(i) ? AsInteger(ArgType(i), Arg(i)) : absent; };
  auto text = [&](std::size_t i) { return ArgType(i).GetWideString(Arg(i)); };
  auto ts = [&](std::size_t i) { return ArgType(i).GetTimeStamp(Arg(i)); };
  // Text of a time of day at a precision of 2 (hh:nn) to 4 (hh:nn:ss.zzz); 0 means seconds.
  auto timeText = [&](std::int32_t ms, std::int64_t precision) {
    // Precision 0 means seconds (3); anything else is clamped to 2..4, so 5 becomes 4.
    if (precision == 0) precision = 3;
    precision = std::clamp<std::int64_t>(precision, 2, 4);
    const TVdbDataType* t = TVdbDataType::GetDateTimeType(vctTime, true, static_cast<int>(precision), 0);
    TVdbDataValue v;
    t->InitValue(v);
    t->SetTime(v, ms * VDB_TICKS_PER_MS);
    // Formats through a time type of that precision with invariant formats.
    return t->ConvertToString(v, TvuFormats::Invariant());
  };
  auto dateText = [&](TVdbPackedDate date) {
    const TVdbDataType* t = TVdbDataType::GetDataType(vctDate, true, 0);
    TVdbDataValue v;
    t->InitValue(v);
    t->SetDate(v, date);
    return t->ConvertToString(v, TvuFormats::Invariant());
  };
  switch (FCall.DataFuncId) {
    case dfiSin: return r.SetDouble(FResult, std::sin(num(0)));
    case dfiCos: return r.SetDouble(FResult, std::cos(num(0)));
    case dfiAtan: return r.SetDouble(FResult, std::atan(num(0)));
    case dfiAscii: {
      const std::u16string s = text(0);
      // ASCII of empty text is NULL; otherwise it is the first UTF-16 code unit.
      if (s.empty()) return r.SetNull(FResult);
      return r.SetInteger(FResult, s[0]);
    }
    case dfiPos: {
      const std::u16string needle = text(0), hay = text(1);
      // Returns a 1-based position, or 0 when the text is not found or the needle is empty:
      // POS('lo','hello') = 4.
      const std::size_t p = needle.empty() ? std::u16string::npos : hay.find(needle);
      return r.SetInteger(FResult, p == std::u16string::npos ? 0 : static_cast<std::int64_t>(p) + 1);
    }
    case dfiScan: {
      const std::u16string needle = text(0), hay = text(1);
      std::int64_t count = 0;
      if (!needle.empty())
        for (std::size_t p = hay.find(needle); p != std::u16string::npos; p = hay.find(needle, p + 1)) ++count;
      return r.SetInteger(FResult, count);
    }
    case dfiLeftStr:
    case dfiRightStr: {
      const std::u16string s = text(0);
      // n is clamped to 0..length: LEFTSTR('abc',5) gives 'abc' and RIGHTSTR('abc',2) gives 'bc'.
      const std::int64_t n = std::clamp<std::int64_t>(integer(1, 0), 0, static_cast<std::int64_t>(s.size()));
      return r.SetWideString(FResult, FCall.DataFuncId == dfiLeftStr ? s.substr(0, static_cast<std::size_t>(n))
                                                                       : s.substr(s.size() - static_cast<std::size_t>(n)));
    }
    case dfiFillStr: {
      std::u16string s = text(0);
      const std::int64_t n = integer(1, 0);
      if (n > VDB_MAX_ANSI_LENGTH) RangeError(n, u"FillStr", 0, VDB_MAX_ANSI_LENGTH);
      // Pads with spaces up to n and never shortens the text.
      if (n > static_cast<std::int64_t>(s.size())) s.append(static_cast<std::size_t>(n) - s.size(), u' ');
      return r.SetWideString(FResult, s);
    }
    case dfiHexStr: {
      // A negative value is shown in two's complement, so -1 prints as sixteen F digits. Digits
      // set a minimum width from 0 to 16, padded with zeros: HEXSTR(255,4) = "00FF".
      const auto v = static_cast<std::uint64_t>(integer(0, 0));
      const int digits = static_cast<int>(std::clamp<std::int64_t>(integer(1, 0), 0, 16));
      // 32 bytes hold at most 16 hex digits plus the terminator.
      char buf[32];
      std::snprintf(buf, sizeof buf, "%0*llX", digits, static_cast<unsigned long long>(v));
      return r.SetWideString(FResult, AsciiText(buf));
    }
    case dfiYear: case dfiMonth: case dfiDay: {
      int y = 0, m = 0, d = 0;
      VdbDecodeDate(ts(0).Date, y, m, d);
      return r.SetInteger(FResult, FCall.DataFuncId == dfiYear ? y : FCall.DataFuncId == dfiMonth ? m : d);
    }
    case dfiWeek: return r.SetInteger(FResult, VdbWeekOfYear(ts(0).Date));
    case dfiWeekDayNo: return r.SetInteger(FResult, VdbWeekDayNo(ts(0).Date));
    case dfiDayOfWeek: return r.SetWideString(FResult, VdbWeekDayName(ts(0).Date));
    case dfiHour: return r.SetInteger(FResult, ts(0).Time / 3600000);
    case dfiMinute: return r.SetInteger(FResult, ts(0).Time / 60000 % 60);
    case dfiSecond: return r.SetInteger(FResult, ts(0).Time / 1000 % 60);
    case dfiMillisecond: return r.SetInteger(FResult, ts(0).Time % 1000);
    // Takes the date from the first argument and the time of day from the second.
    case dfiCombineDateTime: return r.SetTimeStamp(FResult, {ts(0).Date, ts(1).Time});
    case dfiMakeTime:
    case dfiMakeDate:
    case dfiMakeTimeStamp: {
      std::int64_t y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
      if (FCall.DataFuncId == dfiMakeTime) {
        // Absent trailing parts default to 0.
        h = integer(0, 0), mi = integer(1, 0), s = integer(2, 0), ms = integer(3, 0);
      } else {
        y = integer(0, 0), mo = integer(1, 0), d = integer(2, 0);
        h = integer(3, 0), mi = integer(4, 0), s = integer(5, 0), ms = integer(6, 0);
      }
      // Year, month and day are bounds-checked before the int casts, and VdbIsValidDate then
      // rejects days a month lacks, such as day 30 of month 2.
      if (FCall.DataFuncId != dfiMakeTime &&
          (y < 1 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 ||
           !VdbIsValidDate(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d))))
        throw EVdbEngine(errInvalidDate, {vuIntToStr(y) + u"-" + vuIntToStr(mo) + u"-" + vuIntToStr(d)});
      // The time parts are checked for all three functions.
      if (h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59 || ms < 0 || ms > 999)
        throw EVdbEngine(errInvalidTime, {vuIntToStr(h) + u":" + vuIntToStr(mi) + u":" + vuIntToStr(s) + u"." +
                                          vuIntToStr(ms)});
      // Milliseconds of the day: 1:02:03.004 gives ((1*60+2)*60+3)*1000+4 = 3723004.
      const auto time = static_cast<std::int32_t>(((h * 60 + mi) * 60 + s) * 1000 + ms);
      if (FCall.DataFuncId == dfiMakeTime) return r.SetTime(FResult, time * VDB_TICKS_PER_MS);
      const TVdbPackedDate date = VdbEncodeDate(static_cast<int>(y), static_cast<int>(mo), static_cast<int>(d));
      if (FCall.DataFuncId == dfiMakeDate) return r.SetDate(FResult, date);
      return r.SetTimeStamp(FResult, {date, time});
    }
    // With no precision argument this falls back to seconds.
    case dfiTimeStr: return r.SetWideString(FResult, timeText(ts(0).Time, integer(1, 0)));
    case dfiDateStr: return r.SetWideString(FResult, dateText(ts(0).Date));
    case dfiDateTimeStr: {
      const TVdbTimeStamp t = ts(0);
      // Date text, one space, then the time text.
      return r.SetWideString(FResult, dateText(t.Date) + u" " + timeText(t.Time, integer(1, 0)));
    }
    case dfiNewGuid: {
      TVdbGuid g;
      // Two 64-bit draws: a fills Data1 to Data3 and b fills Data4.
      const std::uint64_t a = Random()(), b = Random()();
      g.Data1 = static_cast<std::uint32_t>(a);
      g.Data2 = static_cast<std::uint16_t>(a >> 32);
      // The top four bits of Data3 are set to 0100, the version field.
      g.Data3 = static_cast<std::uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);  // version 4
      // The bytes of b go into Data4 lowest byte first.
      for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
      g.Data4[0] = static_cast<std::uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // variant
      return r.SetGuid(FResult, g);
    }
  }
}

}  // namespace vdb
