// Value types: values, the type registry and factories, the operations over two types, and the
// null type. The numeric types live in VdbNumericTypes.cpp, the enumeration in VdbEnumType.cpp,
// the GUID in VdbGuidType.cpp, Char and binary in VdbBinaryTypes.cpp, date/time types in
// VdbDateTime.cpp and string types in VdbStrings.cpp.
#include "types/VdbData.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "types/VdbDataInternal.h"
#include "types/vuCodePage.h"

namespace vdb {

using namespace detail;

// ---------------------------------------------------------------------------------------------
// TVdbDataValue

TVdbDataValue::TVdbDataValue(const TVdbDataValue& other)
    : FCode(other.FCode), FEmpty(other.FEmpty), FIsRef(other.FIsRef), FSize(other.FSize), FHeap(other.FHeap),
      FRef(other.FRef) {
  // All kInline inline bytes are copied whatever FSize is, so a small value needs no branch here;
  // a reference value's copy gets the same FRef span and so points at the same record bytes as the
  // original.
  std::memcpy(FInline, other.FInline, kInline);
}

TVdbDataValue& TVdbDataValue::operator=(const TVdbDataValue& other) {
  // The self-check keeps a self-assignment from being a no-op memcpy onto the same buffer and a
  // heap assignment from itself.
  if (this != &other) {
    FCode = other.FCode;
    FEmpty = other.FEmpty;
    FIsRef = other.FIsRef;
    FSize = other.FSize;
    FHeap = other.FHeap;
    FRef = other.FRef;
    std::memcpy(FInline, other.FInline, kInline);
  }
  return *this;
}

TVdbDataValue::TVdbDataValue(TVdbDataValue&& other) noexcept
    : FCode(other.FCode), FEmpty(other.FEmpty), FIsRef(other.FIsRef), FSize(other.FSize),
      FHeap(std::move(other.FHeap)), FRef(other.FRef) {
  std::memcpy(FInline, other.FInline, kInline);
  // Clearing leaves the moved-from value empty (FEmpty true, code 0, no reference), so types that
  // read it through IsNull see NULL rather than stale bytes or a span into someone else's record.
  other.Clear();
}

TVdbDataValue& TVdbDataValue::operator=(TVdbDataValue&& other) noexcept {
  if (this != &other) {
    FCode = other.FCode;
    FEmpty = other.FEmpty;
    FIsRef = other.FIsRef;
    FSize = other.FSize;
    FHeap = std::move(other.FHeap);
    FRef = other.FRef;
    std::memcpy(FInline, other.FInline, kInline);
    // As in the move constructor, the source is cleared after its fields are taken, so it reads as
    // an empty value afterwards.
    other.Clear();
  }
  return *this;
}

// Where the bytes live is decided in order: a reference uses the record span, otherwise FSize
// picks the inline buffer (FSize <= kInline) or the heap, matching where MakeOwned put them.
std::span<std::uint8_t> TVdbDataValue::Field() noexcept {
  if (FIsRef) return FRef;
  if (FSize <= kInline) return {FInline, FSize};
  return {FHeap.data(), FSize};
}

std::span<const std::uint8_t> TVdbDataValue::Field() const noexcept {
  if (FIsRef) return FRef;
  if (FSize <= kInline) return {FInline, FSize};
  return {FHeap.data(), FSize};
}

// shrink_to_fit releases heap storage as well, so a cleared value holds no memory; FEmpty true is
// what IsNull and ReadableData test first.
void TVdbDataValue::Clear() noexcept {
  FCode = 0;
  FEmpty = true;
  FIsRef = false;
  FSize = 0;
  FHeap.clear();
  FHeap.shrink_to_fit();
  FRef = {};
}

// Inline bytes are zeroed even when the value goes to the heap, and a value that fits inline drops
// its heap bytes; either way Field() returns size zero bytes. FSize is narrowed to 32 bits.
void TVdbDataValue::MakeOwned(TVdbColumnType code, std::size_t size) {
  FIsRef = false;
  FRef = {};
  FCode = code;
  FEmpty = false;
  FSize = static_cast<std::uint32_t>(size);
  std::memset(FInline, 0, kInline);
  if (size > kInline) FHeap.assign(size, 0);
  else FHeap.clear();
}

// The inline buffer is left as it was: Field() reads only FRef while FIsRef is set, and FSize
// follows the span's length so size checks against DataSize hold.
void TVdbDataValue::MakeReference(TVdbColumnType code, std::span<std::uint8_t> field) noexcept {
  FHeap.clear();
  FIsRef = true;
  FRef = field;
  FCode = code;
  FEmpty = false;
  FSize = static_cast<std::uint32_t>(field.size());
}

// ---------------------------------------------------------------------------------------------
// Dates

namespace {

// Day numbers count from 1 January of year 1 (day 1); the calendar's own from 1 January 1970.
constexpr std::int64_t kDayNumberOf1970 = 719163;

}  // namespace

// The coarse range test runs before std::chrono so out-of-range numbers never reach its
// constructors; ok() then checks the day against the month, e.g. 2023-02-29 is rejected and
// 2024-02-29 accepted.
bool VdbIsValidDate(int year, int month, int day) noexcept {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  return std::chrono::year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                     std::chrono::day(static_cast<unsigned>(day)))
      .ok();
}

// Day takes the low 5 bits, month the next 4, year the rest: 15 March 2024 gives 2024*512 + 3*32 +
// 15 = 1036399. No validation happens here; callers check with VdbIsValidDate first.
TVdbPackedDate VdbEncodeDate(int year, int month, int day) noexcept { return year * 512 + month * 32 + day; }

// Inverse of VdbEncodeDate: 1036399 >> 9 = 2024, (1036399 >> 5) & 15 = 3, 1036399 & 31 = 15.
void VdbDecodeDate(TVdbPackedDate date, int& year, int& month, int& day) noexcept {
  year = date >> 9;
  month = (date >> 5) & 15;
  day = date & 31;
}

// Day 1 is 1 January of year 1, so 1 January 1970 (chrono epoch, count 0) gives 719163.
std::int64_t VdbDayNumber(TVdbPackedDate date) noexcept {
  int y = 0, m = 0, d = 0;
  VdbDecodeDate(date, y, m, d);
  // Proleptic Gregorian; months and days beyond their ranges roll on, as they always did.
  namespace c = std::chrono;
  // Adding months to January lets a month past 12 or below 1 move the year: year 2023 with month
  // 14 becomes February 2024, month 0 becomes December 2022.
  const c::year_month first = c::year(y) / c::January + c::months(m - 1);
  // The day is added as an offset from the first of the month, so day 31 in a 30-day month lands
  // on the 1st of the next month.
  const c::sys_days days = c::sys_days(first / 1) + c::days(d - 1);
  return days.time_since_epoch().count() + kDayNumberOf1970;
}

TVdbPackedDate VdbDateFromDayNumber(std::int64_t dayNumber) {
  // Day numbers outside 1..3652059 cannot become a four-digit year, so they raise a range error
  // naming the Date bounds.
  if (dayNumber < 1 || dayNumber > 3652059)  // 31.12.9999
    RaiseRange(vuIntToStr(dayNumber), u"Date", u"01.01.0001", u"31.12.9999");
  const std::chrono::year_month_day ymd{
      std::chrono::sys_days(std::chrono::days(dayNumber - kDayNumberOf1970))};
  // Day number 719163 becomes 1970-01-01 and encodes as 1970*512 + 32 + 1 = 1008673.
  return VdbEncodeDate(static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                       static_cast<int>(static_cast<unsigned>(ymd.day())));
}

// ---------------------------------------------------------------------------------------------
// Registry

namespace {

// The arguments a type factory was given: they decide the type completely.
struct TTypeArgs {
  // Each field that decides a factory's result is part of the key; the collation is compared by
  // pointer, so it is the resolved object's identity that counts, not its name.
  TVdbColumnType Code = vctNull;
  bool Nullable = false;
  std::int32_t MaxLength = 0;
  const TVdbCollation* Collation = nullptr;  // collations live as long as the process
  int Level = 0;
  bool operator==(const TTypeArgs&) const = default;
};

struct TTypeArgsHash {
  std::size_t operator()(const TTypeArgs& a) const noexcept {
    // Hash combining by multiply-by-31; the last term packs level and nullable together (level*2 +
    // nullable bit) so level 1 non-nullable and level 0 nullable still differ.
    std::size_t h = std::hash<const void*>()(a.Collation);
    h = h * 31 + static_cast<std::size_t>(a.Code);
    h = h * 31 + static_cast<std::size_t>(a.MaxLength);
    h = h * 31 + static_cast<std::size_t>(a.Level) * 2 + (a.Nullable ? 1 : 0);
    return h;
  }
};

}  // namespace

// Process-wide store of every data type handed out; the shown code never erases, so returned
// pointers stay valid for the process.
class TVdbTypeRegistry {
 public:
  static TVdbTypeRegistry& Instance() {
    static TVdbTypeRegistry registry;
    return registry;
  }

  const TVdbDataType* Register(std::unique_ptr<TVdbDataType> type) {
    // The key is built outside the lock; RegistryKey may be costly and needs no shared state.
    std::u16string key = type->RegistryKey();
    std::lock_guard lock(FMutex);
    auto it = FTypes.find(key);
    // When a type with the same key already exists, the new one is dropped with its unique_ptr on
    // return and the existing pointer comes back, so callers always share one instance per key.
    if (it != FTypes.end()) return it->second.get();
    // The layout is cached under the lock before the type becomes reachable from the map, so no
    // other thread can read a type whose FLayout is not yet Ready.
    type->CacheLayout();
    return FTypes.emplace(std::move(key), std::move(type)).first->second.get();
  }

  // The type registered for a factory's `args`, made by `make` and registered the first time:
  // opening a table asks for the same column types again and again, and finds them here
  // without building a type to compare its key.
  template <typename TMake>
  const TVdbDataType* RegisterFor(const TTypeArgs& args, TMake&& make) {
    {
      std::lock_guard lock(FMutex);
      auto it = FByArgs.find(args);
      if (it != FByArgs.end()) return it->second;
    }
    // The lock is released around make() and Register because Register takes the same
    // non-recursive mutex; two threads may both build a type here, but Register keeps only the
    // first and hands both the same pointer.
    const TVdbDataType* type = Register(make());
    std::lock_guard lock(FMutex);
    // emplace leaves an entry another thread stored meanwhile in place; both point at the same
    // registered type anyway.
    FByArgs.emplace(args, type);
    return type;
  }

 private:
  std::mutex FMutex;
  std::unordered_map<std::u16string, std::unique_ptr<TVdbDataType>> FTypes;
  std::unordered_map<TTypeArgs, const TVdbDataType*, TTypeArgsHash> FByArgs;
};

const TVdbDataType* VdbRegisterType(std::unique_ptr<TVdbDataType> type) {
  return TVdbTypeRegistry::Instance().Register(std::move(type));
}

namespace {

void CheckLevel(int level) {
  // Only table levels 0 through 6 exist; any other level is reported as an unknown table version.
  if (level < 0 || level > 6) throw EVdbEngine(errUnknownTableVersion, {});
}

// Whether a column of ACode may be nullable at ALevel (computed values: always).
bool NullableAllowed(TVdbColumnType code, int level) {
  // Level 0 is used for computed values, which may be NULL whatever their code.
  if (level == 0) return true;
  if (code == vctRecordId || code == vctRelation) return false;
  // Char and bounded string columns of levels 1 to 3 cannot be nullable; memo codes are not in
  // this list and stay nullable at every level.
  if (level < 4 && (code == vctChar || code == vctString || code == vctWideString)) return false;
  return true;
}

bool IsIntegerCode(TVdbColumnType c) {
  // Boolean, record id and link codes count as integers here, so IsInteger and GetSuperType treat
  // them like the other integer codes.
  return c == vctSmallInt || c == vctByte || c == vctBoolean || c == vctRecordId || c == vctLink ||
         c == vctInteger || c == vctBigInt;
}

}  // namespace

double detail::FloatArith(TVdbDataBinaryOperator op, double a, double b) {
  switch (op) {
    case dboPlus: return a + b;
    case dboMinus: return a - b;
    case dboMultiply: return a * b;
    case dboDivide:
      // The test also holds for 0/0 and for a negative zero divisor, so no division yields an
      // infinity or NaN from a zero divisor.
      if (b == 0) RaiseDivisionByZero();
      return a / b;
    default: RaiseText(u"Cannot perform this operation on these data types.");
  }
}

// ---------------------------------------------------------------------------------------------
// TVdbDataType: factories

const TVdbDataType* TVdbDataType::GetDataType(TVdbColumnType columnType, bool nullable, int level) {
  // Nullable is clipped before any lookup so the registry key and the type match what the level
  // permits; asking for a nullable record id at level 2 quietly gives the non-nullable one.
  CheckLevel(level);
  nullable = nullable && NullableAllowed(columnType, level);
  switch (columnType) {
    case vctNull: return GetNullType(level);
    case vctChar:
      // Char and integer types go through RegisterFor, which finds a repeated request by its
      // arguments without building a throwaway type.
      return TVdbTypeRegistry::Instance().RegisterFor({columnType, nullable, 0, nullptr, level},
                                                      [&] { return std::make_unique<TVdbCharType>(nullable, level); });
    case vctSmallInt:
    case vctByte:
    case vctBoolean:
    case vctRecordId:
    case vctLink:
    case vctInteger:
    case vctBigInt:
      return TVdbTypeRegistry::Instance().RegisterFor({columnType, nullable, 0, nullptr, level}, [&] {
        return std::make_unique<TVdbIntegerType>(columnType, nullable, level);
      });
    case vctFloat: return GetFloatType(vctFloat, nullable, 0, level);
    case vctDate: return GetDateTimeType(vctDate, nullable, 0, false, level);
    case vctTime:
    case vctTimeStamp: return GetDateTimeType(columnType, nullable, 4, false, level);
    case vctMemo:
    // Memo codes carry no length, so they become unbounded string types under the built-in
    // collation (empty name).
    case vctWideMemo: return GetStringType(columnType, nullable, VDB_UNBOUNDED_LENGTH, u"", level);
    case vctBlob: return GetBinaryType(vctBlob, nullable, VDB_UNBOUNDED_LENGTH, level);
    // Relation and GUID types are built on every call and deduplicated by key in Register; the
    // relation factory takes no nullable argument.
    case vctRelation: return VdbRegisterType(std::make_unique<TVdbRelationType>(level));
    case vctGuid: return VdbRegisterType(std::make_unique<TVdbGuidType>(nullable, level));
    // Codes without a case here (such as bounded strings, fixed binary or enumerations) give
    // nullptr, since they need a size or items from the other factories.
    default: return nullptr;
  }
}

const TVdbDataType* TVdbDataType::GetDataType(TVdbColumnType columnType, bool nullable, std::uint32_t size,
                                              int level) {
  CheckLevel(level);
  nullable = nullable && NullableAllowed(columnType, level);
  // Null byte of the derived type: bounded strings and fixed binaries have one when nullable.
  const std::int64_t payload = static_cast<std::int64_t>(size) - (nullable ? 1 : 0);
  if (columnType == vctString) {
    // Payloads above 256 lose one more byte: payload 30 gives maxLength 29, payload 301 gives 299.
    std::int64_t maxLength = payload - 1;
    if (payload > 256) maxLength -= 1;
    // A field too small for even one character is rejected before a string type is asked for.
    if (maxLength < 1) throw EVdbEngine(errZeroFieldSize, {u"VARCHAR"});
    return GetStringType(vctString, nullable, static_cast<std::int32_t>(std::min<std::int64_t>(maxLength, INT32_MAX)),
                         u"", level);
  }
  if (columnType == vctWideString) {
    // Two bytes per UTF-16 character and one character's worth taken off: a nullable 42-byte field
    // gives payload 41 and 41/2 - 1 = 19 characters.
    const std::int64_t maxLength = payload / 2 - 1;
    if (maxLength < 1) throw EVdbEngine(errZeroFieldSize, {u"VARWCHAR"});
    return GetStringType(vctWideString, nullable,
                         static_cast<std::int32_t>(std::min<std::int64_t>(maxLength, INT32_MAX)), u"", level);
  }
  if (columnType == vctFixedBinary) {
    // Four payload bytes are taken off: a nullable field of 105 bytes holds up to 100 binary
    // bytes.
    const std::int64_t maxLength = payload - 4;
    if (maxLength < 1) throw EVdbEngine(errZeroFieldSize, {u"LONGVARBINARY"});
    // The clamp keeps the 64-bit arithmetic from wrapping when narrowed to int32 for very large
    // sizes.
    return GetBinaryType(vctFixedBinary, nullable,
                         static_cast<std::int32_t>(std::min<std::int64_t>(maxLength, INT32_MAX)), level);
  }
  return GetDataType(columnType, nullable, level);
}

const TVdbDataType* TVdbDataType::GetStringType(TVdbColumnType columnType, bool nullable, std::int32_t maxLength,
                                                std::u16string_view collationName, int level) {
  CheckLevel(level);
  nullable = nullable && NullableAllowed(columnType, level);
  // The collation is resolved before the length checks, so an unknown collation name raises its
  // own error even when the length is also out of range.
  const TVdbCollation& collation = TVdbCollation::Resolve(collationName);
  TVdbTypeRegistry& registry = TVdbTypeRegistry::Instance();
  switch (columnType) {
    case vctString:
      // Bounded lengths run from 1 to VDB_MAX_ANSI_LENGTH; only level 0 also accepts
      // VDB_UNBOUNDED_LENGTH, which computed values use for texts of any length.
      if (maxLength < 1 || (maxLength > VDB_MAX_ANSI_LENGTH && !(level == 0 && maxLength == VDB_UNBOUNDED_LENGTH)))
        throw EVdbEngine(errStringLengthRange, {maxLength, 1, VDB_MAX_ANSI_LENGTH});
      // The key holds the resolved collation's address, so the same length and collation met again
      // while opening tables are found without building a type.
      return registry.RegisterFor({vctString, nullable, maxLength, &collation, level}, [&] {
        return std::make_unique<TVdbAnsiStringType>(vctString, nullable, maxLength, collation, level);
      });
    case vctWideString:
      if (maxLength < 1 || (maxLength > VDB_MAX_WIDE_LENGTH && !(level == 0 && maxLength == VDB_UNBOUNDED_LENGTH)))
        throw EVdbEngine(errStringLengthRange, {maxLength, 1, VDB_MAX_WIDE_LENGTH});
      return registry.RegisterFor({vctWideString, nullable, maxLength, &collation, level}, [&] {
        return std::make_unique<TVdbWideStringType>(vctWideString, nullable, maxLength, collation, level);
      });
    case vctMemo:
      // Memo types ignore the given maxLength and are always keyed and built as unbounded.
      return registry.RegisterFor({vctMemo, nullable, VDB_UNBOUNDED_LENGTH, &collation, level}, [&] {
        return std::make_unique<TVdbAnsiStringType>(vctMemo, nullable, VDB_UNBOUNDED_LENGTH, collation, level);
      });
    case vctWideMemo:
      return registry.RegisterFor({vctWideMemo, nullable, VDB_UNBOUNDED_LENGTH, &collation, level}, [&] {
        return std::make_unique<TVdbWideStringType>(vctWideMemo, nullable, VDB_UNBOUNDED_LENGTH, collation, level);
      });
    // Non-string codes are a type mismatch rather than nullptr as in GetDataType.
    default: throw EVdbEngine(errTypeMismatch, {u"String"});
  }
}

const TVdbDataType* TVdbDataType::GetApproxStringType(TVdbColumnType columnType, bool nullable,
                                                      std::int32_t maxLength, std::u16string_view collationName,
                                                      int level) {
  // Any code that is not vctWideString is limited by the ANSI maximum; memo codes are made
  // unbounded by GetStringType anyway.
  const std::int32_t limit = columnType == vctWideString ? VDB_MAX_WIDE_LENGTH : VDB_MAX_ANSI_LENGTH;
  if (maxLength < 1) maxLength = 1;
  // Lengths are clamped into range instead of raising: 0 becomes 1 and an over-long length becomes
  // the limit, so GetStringType's own check always passes for string codes.
  if (maxLength > limit && !(level == 0 && maxLength == VDB_UNBOUNDED_LENGTH)) maxLength = limit;
  return GetStringType(columnType, nullable, maxLength, collationName, level);
}

const TVdbDataType* TVdbDataType::GetFloatType(TVdbColumnType columnType, bool nullable, int scale, int level) {
  CheckLevel(level);
  if (columnType != vctFloat) throw EVdbEngine(errTypeMismatch, {u"DOUBLE"});
  // Float types skip RegisterFor and are built and deduplicated by key on every call; scale is
  // passed on unchecked.
  return VdbRegisterType(std::make_unique<TVdbFloatType>(nullable && NullableAllowed(vctFloat, level), scale, level));
}

const TVdbDataType* TVdbDataType::GetDateTimeType(TVdbColumnType columnType, bool nullable, int precision,
                                                  bool hasNullByte, int level) {
  CheckLevel(level);
  if (columnType != vctDate && columnType != vctTime && columnType != vctTimeStamp)
    throw EVdbEngine(errTypeMismatch, {u"Date"});
  nullable = nullable && NullableAllowed(columnType, level);
  // Dates have no fractional part, so their precision is forced to 0 whatever was asked; time and
  // timestamp need 1 to 4.
  if (columnType == vctDate) precision = 0;
  else if (precision < 1 || precision > 4) throw EVdbEngine(errInvalidParameterValue, {u"Precision"});
  // Only date and timestamp columns of levels below 6 may carry a null byte.
  hasNullByte = hasNullByte && nullable && columnType != vctTime && level < 6;
  // The null-byte flag is part of the type built here, so two otherwise equal date types may
  // differ only in it.
  return VdbRegisterType(std::make_unique<TVdbDateTimeType>(columnType, nullable, precision, hasNullByte, level));
}

const TVdbDataType* TVdbDataType::GetDateTimeType(TVdbColumnType columnType, bool nullable, int precision,
                                                  int level) {
  return GetDateTimeType(columnType, nullable, precision, false, level);
}

const TVdbDataType* TVdbDataType::GetBinaryType(TVdbColumnType columnType, bool nullable, std::int32_t maxSize,
                                                int level) {
  CheckLevel(level);
  nullable = nullable && NullableAllowed(columnType, level);
  // Blobs are always unbounded; the given maxSize is ignored for them.
  if (columnType == vctBlob)
    return VdbRegisterType(std::make_unique<TVdbBinaryType>(vctBlob, nullable, VDB_UNBOUNDED_LENGTH, level));
  if (columnType != vctFixedBinary) throw EVdbEngine(errTypeMismatch, {u"LONGVARBINARY"});
  // Fixed binaries share the ANSI string length limit and raise the same length-range error.
  if (maxSize < 1 || maxSize > VDB_MAX_ANSI_LENGTH)
    throw EVdbEngine(errStringLengthRange, {maxSize, 1, VDB_MAX_ANSI_LENGTH});
  return VdbRegisterType(std::make_unique<TVdbBinaryType>(vctFixedBinary, nullable, maxSize, level));
}

const TVdbDataType* TVdbDataType::GetEnumType(bool nullable, bool flags, const std::vector<TVdbEnumItem>& items,
                                              int level, std::u16string_view name) {
  CheckLevel(level);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Values must fit 1..127 and be unique; the error names the offending item, for a duplicate
    // the later of the pair. The pairwise scan is quadratic in the item count.
    if (items[i].Value < 1 || items[i].Value > 127) throw EVdbEngine(errInvalidParameterValue, {items[i].Name});
    for (std::size_t j = 0; j < i; ++j)
      if (items[j].Value == items[i].Value) throw EVdbEngine(errInvalidParameterValue, {items[i].Name});
  }
  return VdbRegisterType(std::make_unique<TVdbEnumType>(nullable && NullableAllowed(vctEnum, level), flags, items,
                                                        std::u16string(name), level));
}

const TVdbDataType* TVdbDataType::GetEnumType(bool nullable, bool flags, std::u16string_view names,
                                              char16_t separator, char16_t quote, int level) {
  // Parses a list such as a,'b,c', d (separator comma, quote apostrophe) into items "a"=1,
  // "b,c"=2, "d"=3: values follow the position from 1.
  std::vector<TVdbEnumItem> items;
  std::u16string current;
  bool quoted = false;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const char16_t c = names[i];
    if (c == quote) {
      // Inside quotes a doubled quote stands for one literal quote; any other quote opens or
      // closes quoting and is itself dropped.
      if (quoted && i + 1 < names.size() && names[i + 1] == quote) {
        current += quote;
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == separator && !quoted) {
      // Trimming comes after quotes are removed, so spaces just inside quotes are trimmed as well;
      // an empty stretch between separators gives an empty item.
      items.push_back({std::u16string(Trim(current)), static_cast<std::int32_t>(items.size() + 1)});
      current.clear();
    } else {
      current += c;
    }
  }
  // The text after the last separator is one more item, even when empty; only an empty input gives
  // no items at all.
  if (!names.empty()) items.push_back({std::u16string(Trim(current)), static_cast<std::int32_t>(items.size() + 1)});
  return GetEnumType(nullable, flags, items, level);
}

const TVdbDataType* TVdbDataType::GetNullType(int level) {
  CheckLevel(level);
  return VdbRegisterType(std::make_unique<TVdbNullType>(level));
}

// The type a variable of `type` gets: strings become unbounded nullable texts of the same width
// and collation at level 0, memos included; others become nullable, then level 0.
const TVdbDataType* TVdbDataType::GetVariableType(const TVdbDataType& type) {
  if (type.IsString()) {
    const auto& s = static_cast<const TVdbStringType&>(type);
    const TVdbColumnType code = (type.ColumnType() == vctWideString || type.ColumnType() == vctWideMemo)
                                    ? vctWideString
                                    : vctString;
    return GetStringType(code, true, VDB_UNBOUNDED_LENGTH, s.CollationName(), 0);
  }
  return type.GetNullableType(true)->GetLevelType(0);
}

// ---------------------------------------------------------------------------------------------
// TVdbDataType: operations over two types

bool TVdbDataType::CanConvert(const TVdbDataType& from, const TVdbDataType& to, bool explicitly) {
  return to.CanConvertFrom(from, explicitly);
}

void TVdbDataType::Convert(const TVdbDataValue& fromValue, TVdbDataValue& toValue, const TVdbDataType& fromType,
                           const TVdbDataType& toType, bool explicitly) {
  // The conversion is checked before the value is looked at, so even a NULL of an unconvertible
  // type raises.
  if (!toType.CanConvertFrom(fromType, explicitly)) RaiseConversion(fromType, toType);
  if (fromType.IsNull(fromValue)) {
    // A NULL source gives NULL, or the target's default when the target cannot hold NULL.
    toType.SetNullOrDefault(toValue);
    return;
  }
  toType.ConvertFrom(toValue, fromValue, fromType, explicitly);
}

bool TVdbDataType::CanCompare(const TVdbDataType& type1, const TVdbDataType& type2) {
  // Comparison is allowed when either side knows how to compare with the other.
  return type1.CanCompareTo(type2) || type2.CanCompareTo(type1);
}

int TVdbDataType::Compare(const TVdbDataValue& value1, const TVdbDataValue& value2, const TVdbDataType& type1,
                          const TVdbDataType& type2, TStrCmpOptions options, TVdbCompareMode mode) {
  // The left type is preferred; its CompareTo receives the options and mode unchanged.
  if (type1.CanCompareTo(type2)) return type1.CompareTo(value1, value2, type2, options, mode);
  if (type2.CanCompareTo(type1)) {
    const int r = type2.CompareTo(value2, value1, type1, options, mode);
    // Operands were swapped, so less and greater swap back; any other result (equal or a mode's
    // own code) is passed on as it came.
    return r == vcrLess ? vcrGreater : r == vcrGreater ? vcrLess : r;
  }
  throw EVdbEngine(errTypeMismatch, {type1.SqlName() + u", " + type2.SqlName()});
}

const TVdbDataType* TVdbDataType::GetSuperType(const TVdbDataType& type1, const TVdbDataType& type2) {
  const bool nullable = type1.Nullable() || type2.Nullable();
  // A null-type operand yields the other type made nullable at level 0, whatever its own
  // nullability.
  if (type1.ColumnType() == vctNull) return type2.GetNullableType(true)->GetLevelType(0);
  if (type2.ColumnType() == vctNull) return type1.GetNullableType(true)->GetLevelType(0);
  if (type1.IsString() && type2.IsString()) {
    // Texts meet in the wider kind and the longer length, under the left collation.
    const auto& s1 = static_cast<const TVdbStringType&>(type1);
    const auto& s2 = static_cast<const TVdbStringType&>(type2);
    const bool wide = type1.ColumnType() == vctWideString || type1.ColumnType() == vctWideMemo ||
                      type2.ColumnType() == vctWideString || type2.ColumnType() == vctWideMemo;
    // A memo on either side makes the result a memo; a wide kind on either side makes it wide,
    // e.g. VARCHAR(10) with VARWCHAR(30) gives a wide string of 30 under the left collation.
    if (s1.IsMemo() || s2.IsMemo())
      return GetStringType(wide ? vctWideMemo : vctMemo, nullable, VDB_UNBOUNDED_LENGTH, s1.CollationName(), 0);
    // The longer length is clamped by GetApproxStringType rather than raising when it exceeds the
    // wide or ANSI limit.
    return GetApproxStringType(wide ? vctWideString : vctString, nullable, std::max(s1.MaxLength(), s2.MaxLength()),
                               s1.CollationName(), 0);
  }
  // Mixing integer and non-integer numerics yields the non-integer type, e.g. an integer with a
  // float gives float.
  if (type1.IsNumeric() && type2.IsNumeric() && type1.IsInteger() != type2.IsInteger())
    return (type1.IsInteger() ? type2 : type1).GetNullableType(nullable)->GetLevelType(0);
  // Otherwise the type that accepts the other implicitly wins, the left one first; nullptr tells
  // callers the types have no common type.
  if (type1.CanConvertFrom(type2, false)) return type1.GetNullableType(nullable)->GetLevelType(0);
  if (type2.CanConvertFrom(type1, false)) return type2.GetNullableType(nullable)->GetLevelType(0);
  return nullptr;
}

const TVdbDataType* TVdbDataType::GetResultDataType(TVdbDataBinaryOperator op, const TVdbDataType& type1,
                                                    const TVdbDataType& type2) {
  // The left type is asked first; the right one only when the left gives nullptr.
  if (const TVdbDataType* t = type1.GetResultDataTypeWith(op, type1, type2)) return t;
  return type2.GetResultDataTypeWith(op, type1, type2);
}

void TVdbDataType::Calculate(TVdbDataBinaryOperator op, const TVdbDataValue& value1, const TVdbDataValue& value2,
                             TVdbDataValue& result, const TVdbDataType& type1, const TVdbDataType& type2,
                             const TVdbDataType& resultType) {
  const TVdbDataType* producer = nullptr;
  // The producer is picked in the same order as GetResultDataType, so the type that named the
  // result type also computes it.
  if (type1.GetResultDataTypeWith(op, type1, type2)) producer = &type1;
  else if (type2.GetResultDataTypeWith(op, type1, type2)) producer = &type2;
  if (!producer) RaiseText(u"Cannot perform this operation on these data types.");
  // NULL operands are checked after the producer, so an unsupported operation raises even for
  // NULLs; resultType must accept NULL here.
  if (type1.IsNull(value1) || type2.IsNull(value2)) {
    resultType.SetNull(result);
    return;
  }
  producer->CalculateWith(op, value1, value2, result, type1, type2, resultType);
}

void TVdbDataType::Calculate(TVdbDataUnaryOperator op, const TVdbDataValue& value, TVdbDataValue& result,
                             const TVdbDataType& type, const TVdbDataType& resultType) {
  // The operand's type decides both whether the operator applies and how it is computed.
  if (!type.GetResultDataType(op)) RaiseText(u"Cannot perform this operation on these data types.");
  if (type.IsNull(value)) {
    resultType.SetNull(result);
    return;
  }
  type.CalculateWith(op, value, result, resultType);
}

// ---------------------------------------------------------------------------------------------
// TVdbDataType: attributes and field access

bool TVdbDataType::HasNullByte() const noexcept { return FNullable; }

// Registered types read the layout cached by CacheLayout; a type not yet registered computes it
// each time.
std::uint32_t TVdbDataType::NullByteOffset() const noexcept {
  if (FLayout.Ready) return FLayout.NullByteOffset;
  // The null byte sits either first (offset 0) or after the data (offset DataWidth).
  return NullByteFirst() ? 0 : DataWidth();
}

std::uint32_t TVdbDataType::DataOffset() const noexcept {
  if (FLayout.Ready) return FLayout.DataOffset;
  // Data starts at byte 1 only when a leading null byte exists; otherwise at 0.
  return (HasNullByte() && NullByteFirst()) ? 1 : 0;
}

// For width 8 with a trailing null byte the cached layout is size 9, null byte at 8, data at 0;
// with a leading one the null byte is at 0 and data at 1.
void TVdbDataType::CacheLayout() noexcept {
  TLayout layout;
  layout.Width = DataWidth();
  layout.HasNullByte = HasNullByte();
  layout.Size = layout.Width + (layout.HasNullByte ? 1u : 0u);
  layout.NullByteOffset = NullByteFirst() ? 0 : layout.Width;
  layout.DataOffset = (layout.HasNullByte && NullByteFirst()) ? 1 : 0;
  layout.Ready = true;
  FLayout = layout;
}

const TVdbDataType* TVdbDataType::GetNullableType(bool nullable) const {
  // Nullability is clipped by the level's rules, so asking for a nullable type may return this
  // very type.
  nullable = nullable && NullableAllowed(FColumnType, FLevel);
  if (nullable == FNullable) return this;
  // The clone is registered, so asking twice returns the same instance.
  return VdbRegisterType(CloneWith(nullable, FLevel));
}

const TVdbDataType* TVdbDataType::GetLevelType(int level) const {
  CheckLevel(level);
  if (level == FLevel) return this;
  const bool nullable = FNullable && NullableAllowed(FColumnType, level);
  // Date/time null bytes and string length limits depend on the level: go through the factories.
  if (IsDateTime()) {
    const auto& dt = static_cast<const TVdbDateTimeType&>(*this);
    return GetDateTimeType(FColumnType, nullable, dt.Precision(), dt.HasNullByte(), level);
  }
  if (IsString()) {
    const auto& s = static_cast<const TVdbStringType&>(*this);
    return GetStringType(FColumnType, nullable, s.MaxLength(), s.CollationName(), level);
  }
  // Other types only change level and nullability and need no revalidation.
  return VdbRegisterType(CloneWith(nullable, level));
}

bool TVdbDataType::IsInteger() const noexcept { return IsIntegerCode(FColumnType); }

// Memo codes count as strings, so conversions and super types treat them as texts.
bool TVdbDataType::IsString() const noexcept {
  return FColumnType == vctString || FColumnType == vctMemo || FColumnType == vctWideString ||
         FColumnType == vctWideMemo;
}

bool TVdbDataType::IsDateTime() const noexcept {
  return FColumnType == vctDate || FColumnType == vctTime || FColumnType == vctTimeStamp;
}

std::u16string TVdbDataType::RegistryKey() const {
  // The key is code, N or -, level, then ParamKey joined by bars; two types are the same instance
  // exactly when these keys match, so ParamKey must carry every other parameter.
  return vuIntToStr(FColumnType) + u"|" + (FNullable ? u"N" : u"-") + u"|" + vuIntToStr(FLevel) + u"|" + ParamKey();
}

// Raises and never returns; the value accessors below rely on that for their missing return
// statements.
void TVdbDataType::Mismatch() const { throw EVdbEngine(errTypeMismatch, {SqlName()}); }

std::span<std::uint8_t> TVdbDataType::WritableData(TVdbDataValue& value) const {
  if (value.IsReference()) {
    // A reference cannot be resized, so a record field of the wrong code or size is a mismatch.
    if (value.Code() != FColumnType || value.Field().size() != DataSize()) Mismatch();
  } else if (value.IsEmpty() || value.Code() != FColumnType || value.Field().size() != OwnedSize()) {
    // An owned value that is empty, of another code or another size is reallocated, and its old
    // bytes are lost.
    OwnValue(value, FColumnType, OwnedSize());
  }
  // The returned span covers the data only, never the null byte.
  return value.Field().subspan(DataOffset(), DataWidthFast());
}

std::span<const std::uint8_t> TVdbDataType::ReadableData(const TVdbDataValue& value) const {
  // An empty value reads as no bytes; a longer field than DataSize is accepted and only its first
  // part is used.
  if (value.IsEmpty()) return {};
  if (value.Code() != FColumnType || value.Field().size() < DataSize()) Mismatch();
  return value.Field().subspan(DataOffset(), DataWidthFast());
}

void TVdbDataType::MarkPresent(TVdbDataValue& value) const {
  // A null byte of 1 marks a present value, 0 a NULL one; types without a null byte skip this.
  if (HasNullByteFast()) value.Field()[NullByteOffset()] = 1;
}

void TVdbDataType::CheckField(const TVdbDataValue& value, std::size_t minimum) const {
  if (value.Code() != FColumnType || value.Field().size() < minimum) Mismatch();
}

bool TVdbDataType::NullByteIsZero(const TVdbDataValue& value) const {
  CheckField(value, DataSize());
  // Types without a null byte never report zero here, so for them only an empty value is NULL.
  return HasNullByteFast() && value.Field()[NullByteOffset()] == 0;
}

// ---------------------------------------------------------------------------------------------
// TVdbDataType: values

void TVdbDataType::InitValue(TVdbDataValue& value) const {
  // Nullable types keep the value OwnValue made; non-nullable ones get their default, which the
  // base GetDefault refuses, so subclasses must supply it.
  OwnValue(value, FColumnType, OwnedSize());
  if (!FNullable) GetDefault(value);
}

void TVdbDataType::SetReference(TVdbDataValue& value, std::span<std::uint8_t> record, std::size_t offset) const {
  const std::size_t size = DataSize();
  // Written as a subtraction so a large offset cannot overflow offset + size: a 10-byte record
  // with offset 8 and size 4 leaves 2 < 4 and raises.
  if (offset > record.size() || record.size() - offset < size)
    RaiseText(u"Field of " + vuIntToStr(static_cast<std::int64_t>(size)) + u" bytes at offset " +
              vuIntToStr(static_cast<std::int64_t>(offset)) + u" lies outside the record of " +
              vuIntToStr(static_cast<std::int64_t>(record.size())) + u" bytes");
  value.MakeReference(FColumnType, record.subspan(offset, size));
}

void TVdbDataType::CopyTo(const TVdbDataValue& value, std::span<std::uint8_t> record, std::size_t offset) const {
  // A temporary reference to the record field lets Assign convert straight into the record bytes.
  TVdbDataValue target;
  SetReference(target, record, offset);
  Assign(target, value, *this);
}

bool TVdbDataType::IsNull(const TVdbDataValue& value) const {
  if (value.IsEmpty()) return true;
  // An empty value is NULL whatever its code; a value of another code is a mismatch rather than a
  // NULL.
  if (value.Code() != FColumnType) Mismatch();
  return NullByteIsZero(value);
}

void TVdbDataType::SetNull(TVdbDataValue& value) const {
  // "\"%s\" does not accept NULL values"
  if (!FNullable) throw EVdbEngine(errNullNotAllowed, {DisplayName()});
  // WritableData secures room of the right size first; only the null byte is cleared, the data
  // bytes keep what they held.
  WritableData(value);
  if (HasNullByte()) value.Field()[NullByteOffset()] = 0;
}

void TVdbDataType::SetNullOrDefault(TVdbDataValue& value) const {
  if (FNullable) SetNull(value);
  else GetDefault(value);
}

void TVdbDataType::GetDefault(TVdbDataValue& value) const {
  // The base default of a nullable type is NULL; maximum and minimum below fall back to it as
  // well.
  if (!FNullable) Mismatch();
  SetNull(value);
}
void TVdbDataType::GetMaximum(TVdbDataValue& value) const { GetDefault(value); }
void TVdbDataType::GetMinimum(TVdbDataValue& value) const { GetDefault(value); }

// NULL values occupy no bytes; others their full data width.
std::size_t TVdbDataType::GetSize(const TVdbDataValue& value) const { return IsNull(value) ? 0 : DataWidth(); }

void TVdbDataType::Assign(TVdbDataValue& value, const TVdbDataValue& other, const TVdbDataType& otherType) const {
  if (otherType.IsNull(other)) {
    SetNull(value);
    return;
  }
  // Same type object and no extra owned storage allow a plain byte copy; NULL sources were handled
  // above, so the copy marks the value present.
  if (&otherType == this && OwnedSize() == DataSize() && !other.IsEmpty()) {
    const auto src = ReadableData(other);
    auto dst = WritableData(value);
    std::copy(src.begin(), src.end(), dst.begin());
    MarkPresent(value);
    return;
  }
  // Every other pairing goes through explicit conversion, so assigning a string into a number
  // parses it.
  if (!CanConvertFrom(otherType, true)) RaiseConversion(otherType, *this);
  ConvertFrom(value, other, otherType, true);
}

// The base type supports none of the typed accessors; each subclass overrides those of its own
// kind.
void TVdbDataType::SetInteger(TVdbDataValue&, std::int64_t) const { Mismatch(); }
std::int64_t TVdbDataType::GetInteger(const TVdbDataValue&) const { Mismatch(); }
void TVdbDataType::SetDouble(TVdbDataValue&, double) const { Mismatch(); }
double TVdbDataType::GetDouble(const TVdbDataValue&) const { Mismatch(); }
void TVdbDataType::SetGuid(TVdbDataValue&, const TVdbGuid&) const { Mismatch(); }
TVdbGuid TVdbDataType::GetGuid(const TVdbDataValue&) const { Mismatch(); }
void TVdbDataType::SetTime(TVdbDataValue&, std::int64_t) const { Mismatch(); }
std::int64_t TVdbDataType::GetTime(const TVdbDataValue&) const { Mismatch(); }
void TVdbDataType::SetDate(TVdbDataValue&, TVdbPackedDate) const { Mismatch(); }
TVdbPackedDate TVdbDataType::GetDate(const TVdbDataValue&) const { Mismatch(); }
void TVdbDataType::SetTimeStamp(TVdbDataValue&, const TVdbTimeStamp&) const { Mismatch(); }
TVdbTimeStamp TVdbDataType::GetTimeStamp(const TVdbDataValue&) const { Mismatch(); }
void TVdbDataType::SetAnsiString(TVdbDataValue&, std::string_view) const { Mismatch(); }
std::string TVdbDataType::GetAnsiString(const TVdbDataValue&) const { Mismatch(); }
void TVdbDataType::SetWideString(TVdbDataValue&, std::u16string_view) const { Mismatch(); }
std::u16string TVdbDataType::GetWideString(const TVdbDataValue&) const { Mismatch(); }
void TVdbDataType::SetBytes(TVdbDataValue&, std::span<const std::uint8_t>) const { Mismatch(); }
std::vector<std::uint8_t> TVdbDataType::GetBytes(const TVdbDataValue&) const { Mismatch(); }

bool TVdbDataType::CanCompareTo(const TVdbDataType& other) const {
  // Same code or the null type; values of the base type have no order beyond NULL handling.
  return other.ColumnType() == vctNull || other.ColumnType() == FColumnType;
}

int TVdbDataType::CompareTo(const TVdbDataValue& value, const TVdbDataValue& other, const TVdbDataType& otherType,
                            TStrCmpOptions, TVdbCompareMode mode) const {
  // A non-negative result from NullCompare decides the comparison as is; otherwise neither side
  // settled it and the base type has nothing else to compare.
  const int n = NullCompare(IsNull(value), otherType.IsNull(other), mode);
  if (n >= 0) return n;
  Mismatch();
}

bool TVdbDataType::CanConvertFrom(const TVdbDataType& from, bool explicitly) const {
  // Implicitly only NULLs and values of the same code convert; strings convert as well when asked
  // explicitly.
  if (from.ColumnType() == vctNull || from.ColumnType() == FColumnType) return true;
  return explicitly && from.IsString();
}

void TVdbDataType::ConvertFrom(TVdbDataValue& value, const TVdbDataValue& from, const TVdbDataType& fromType,
                               bool explicitly) const {
  if (fromType.ColumnType() == vctNull || fromType.IsNull(from)) {
    SetNullOrDefault(value);
  } else if (fromType.IsString() && (explicitly || CanConvertFrom(fromType, false))) {
    ConvertFromString(value, fromType.GetWideString(from), TvuFormats::Invariant());
  } else if (fromType.ColumnType() == FColumnType) {
    // Same code, other parameters: go through the text form.
    ConvertFromString(value, fromType.ConvertToString(from, TvuFormats::Invariant()), TvuFormats::Invariant());
  } else {
    RaiseConversion(fromType, *this);
  }
}

const TVdbDataType* TVdbDataType::GetResultDataType(TVdbDataUnaryOperator) const { return nullptr; }

const TVdbDataType* TVdbDataType::GetResultDataTypeWith(TVdbDataBinaryOperator, const TVdbDataType& type1,
                                                        const TVdbDataType& type2) const {
  // Anything combined with the null type gives the null type.
  if (type1.ColumnType() == vctNull || type2.ColumnType() == vctNull) return GetNullType(0);
  return nullptr;
}

void TVdbDataType::CalculateWith(TVdbDataBinaryOperator, const TVdbDataValue&, const TVdbDataValue&,
                                 TVdbDataValue&, const TVdbDataType&, const TVdbDataType&,
                                 const TVdbDataType&) const {
  // Reached only when a type named a result type without overriding this.
  RaiseText(u"Cannot perform this operation on these data types.");
}

void TVdbDataType::CalculateWith(TVdbDataUnaryOperator, const TVdbDataValue&, TVdbDataValue&,
                                 const TVdbDataType&) const {
  RaiseText(u"Cannot perform this operation on these data types.");
}

// ---------------------------------------------------------------------------------------------
// TVdbNullType

void TVdbNullType::SetNull(TVdbDataValue& value) const { OwnValue(value, vctNull, 0); }

// The null type stores no bytes, so it can never point into a record.
void TVdbNullType::SetReference(TVdbDataValue&, std::span<std::uint8_t>, std::size_t) const {
  RaiseText(u"Null type cannot be a reference.");
}

int TVdbNullType::CompareTo(const TVdbDataValue&, const TVdbDataValue& other, const TVdbDataType& otherType,
                            TStrCmpOptions, TVdbCompareMode mode) const {
  // The null type's own value always counts as NULL; only the other side's NULL-ness and the mode
  // decide.
  return NullCompare(true, otherType.IsNull(other), mode);
}

}  // namespace vdb
