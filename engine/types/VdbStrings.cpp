// String types (8-bit and wide, bounded, unbounded and memo): stored forms, collation
// comparison, concatenation, case mapping and LIKE matching.
//
// Layouts:
//   bounded field (record or owned): [null byte?][count: SizeByteCount bytes][MaxLength chars][null byte?]
//   owned unbounded or memo value:   [present byte][count: 4 bytes][count chars]
//   memo field in a record:          [block reference: 4 bytes], 0 = null
// Wide characters are stored as UTF-16LE.
#include <algorithm>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "types/VdbData.h"
#include "types/VdbDataInternal.h"
#include "types/vuCodePage.h"

namespace vdb {

using namespace detail;

namespace {

// Size of the header of owned memo and unbounded values: one present byte, then a 4-byte
// little-endian count, so the characters always start at byte offset 5.
constexpr std::size_t kDynamicHeader = 5;

// Rebuilds UTF-16 code units from little-endian byte pairs. An odd trailing byte is dropped
// because the size is halved and rounded down; for example {0x41,0x00,0x42,0x00} gives u"AB".
std::u16string WideFromLE(std::span<const std::uint8_t> bytes) {
  std::u16string s(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return s;
}

// Inverse of WideFromLE: each code unit is written low byte first, so u'\x20AC' becomes
// {0xAC,0x20}. The output always has exactly two bytes per code unit.
std::vector<std::uint8_t> WideToLE(std::u16string_view s) {
  std::vector<std::uint8_t> bytes(s.size() * 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    bytes[2 * i] = static_cast<std::uint8_t>(s[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<std::uint8_t>(s[i] >> 8);
  }
  return bytes;
}

// Pattern elements of LIKE.
enum class TPatternKind { pkMulti, pkSingle, pkLiteral };

// One parsed LIKE element. Text is filled only for literal items, where it holds a run of
// consecutive literal characters.
template <class Ch>
struct TPatternItem {
  TPatternKind Kind;
  std::basic_string<Ch> Text;
};

// Scans the pattern once. Consecutive literals merge into one run and adjacent multi jokers
// collapse into one item, while each single joker stays its own item. With '%' and '_', "a%%_b"
// gives literal "a", multi, single, literal "b". The escape test comes first, so an escape
// character equal to a joker wins over it.
template <class Ch>
std::vector<TPatternItem<Ch>> ParsePattern(std::basic_string_view<Ch> pattern, Ch multi, Ch single, Ch escape,
                                           bool hasEscape) {
  std::vector<TPatternItem<Ch>> items;
  // Appends to the last item if it is a literal run, otherwise starts a new run, so escaped and
  // plain characters join the same run.
  auto literal = [&items](Ch c) {
    if (items.empty() || items.back().Kind != TPatternKind::pkLiteral) items.push_back({TPatternKind::pkLiteral, {}});
    items.back().Text += c;
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const Ch c = pattern[i];
    if (hasEscape && c == escape) {
      // The next character is literal; a trailing escape stands for itself.
      literal(i + 1 < pattern.size() ? pattern[++i] : c);
    } else if (c == multi) {
      // Repeated multi jokers add nothing to what can match, so "%%" is parsed exactly like "%".
      if (items.empty() || items.back().Kind != TPatternKind::pkMulti) items.push_back({TPatternKind::pkMulti, {}});
    } else if (c == single) {
      items.push_back({TPatternKind::pkSingle, {}});
    } else {
      literal(c);
    }
  }
  return items;
}

// Matches AValue against the pattern items. Every item other than the multi joker consumes a
// fixed number of characters, so remembering only the last multi joker is enough to try every
// split (no exponential backtracking).
template <class Ch, class Equal>
bool MatchItems(std::basic_string_view<Ch> value, const std::vector<TPatternItem<Ch>>& items, Equal equal) {
  // Trace for value "abcb" and items multi, literal "b": the star is noted at pos 0 and "b" fails
  // on 'a'. The star then absorbs one character at a time; "b" fails on 'c', and matches at pos 3,
  // ending at pos 4 with all items used, so the result is true.
  std::size_t item = 0, pos = 0;
  // SIZE_MAX means no multi joker has been seen yet, so any mismatch before the first one ends the
  // match with false.
  std::size_t starItem = SIZE_MAX, starPos = 0;
  while (item < items.size() || pos < value.size()) {
    if (item < items.size()) {
      const auto& it = items[item];
      if (it.Kind == TPatternKind::pkMulti) {
        starItem = item++;
        starPos = pos;
        continue;
      }
      // A single joker needs one remaining character. At the end of the value it falls through to
      // the retry below.
      if (it.Kind == TPatternKind::pkSingle && pos < value.size()) {
        ++pos;
        ++item;
        continue;
      }
      // The length check comes before substr, so a literal never reads past the value. Equality
      // comes from the caller's predicate, so the collation decides, for example, whether case is
      // ignored.
      if (it.Kind == TPatternKind::pkLiteral && value.size() - pos >= it.Text.size() &&
          equal(value.substr(pos, it.Text.size()), std::basic_string_view<Ch>(it.Text))) {
        pos += it.Text.size();
        ++item;
        continue;
      }
    }
    // The last multi joker swallows one more character and the items after it are retried from
    // there. This works only while characters remain.
    if (starItem != SIZE_MAX && starPos < value.size()) {
      pos = ++starPos;
      item = starItem + 1;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace

// ---- TVdbStringType

std::uint32_t TVdbStringType::SizeByteCount() const noexcept {
  // Unbounded values always use a 4-byte count. A bounded 8-bit field uses 1 byte below 256
  // characters, 2 up to 65535, else 4: VARCHAR(255) takes 1 byte and VARCHAR(256) takes 2. A wide
  // field never uses 1 byte.
  if (IsUnbounded()) return 4;
  if (ColumnType() == vctWideString) return FMaxLength > 65535 ? 4 : 2;
  return FMaxLength < 256 ? 1 : FMaxLength <= 65535 ? 2 : 4;
}

// Joins the maximum length and the collation name, with only ASCII a–z upper-cased (minus 32). For
// example, 40 and "de" give u"40|DE".
std::u16string TVdbStringType::ParamKey() const {
  std::u16string name = FCollation->Name();
  for (auto& c : name)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return vuIntToStr(FMaxLength) + u"|" + name;
}

// A memo in a record needs no null byte: a zero block reference already means null.
bool TVdbStringType::HasNullByte() const noexcept { return !IsMemo() && Nullable(); }

// Owned memo and unbounded values carry the dynamic header. Code below asks for that kind
// directly: a fixed field (such as a 4-character text without null byte) can be exactly as
// wide as the header.
std::size_t TVdbStringType::OwnedSize() const { return (IsMemo() || IsUnbounded()) ? kDynamicHeader : DataSize(); }

// Only a memo reference held in a record carries a block reference instead of characters; every
// other value holds text.
bool TVdbStringType::HoldsText(const TVdbDataValue& value) const { return !(IsMemo() && value.IsReference()); }

// An empty value is null. Otherwise the stored form decides: a memo reference is null when it is
// 0, a dynamic value when its present byte is 0, and a bounded field through its null byte.
bool TVdbStringType::IsNull(const TVdbDataValue& value) const {
  if (value.IsEmpty()) return true;
  if (value.Code() != ColumnType()) Mismatch();
  if (IsMemo() && value.IsReference()) {
    CheckField(value, 4);
    return LoadLE<std::uint32_t>(value.Field()) == 0;
  }
  if (IsMemo() || IsUnbounded()) {
    if (value.IsReference()) Mismatch();
    CheckField(value, kDynamicHeader);
    return value.Field()[0] == 0;
  }
  return NullByteIsZero(value);
}

// Throws before touching the value when the type is not nullable. A memo reference gets 0, and a
// dynamic value is replaced by an owned value of only the header.
void TVdbStringType::SetNull(TVdbDataValue& value) const {
  if (!Nullable()) throw EVdbEngine(errNullNotAllowed, {DisplayName()});
  if (IsMemo() && value.IsReference()) {
    CheckField(value, 4);
    StoreLE<std::uint32_t>(value.Field(), 0);
  } else if (IsMemo() || IsUnbounded()) {
    if (value.IsReference()) Mismatch();
    OwnValue(value, ColumnType(), kDynamicHeader);
  } else {
    TVdbDataType::SetNull(value);
  }
}

// Writes a memo block reference and is allowed only on memo references. The value must lie in
// 0..UINT32_MAX; for example, -1 raises a range error before anything is stored.
void TVdbStringType::SetInteger(TVdbDataValue& value, std::int64_t v) const {
  if (!IsMemo() || !value.IsReference()) Mismatch();
  CheckField(value, 4);
  if (v < 0 || v > UINT32_MAX) RaiseRange(vuIntToStr(v), u"Memo reference", u"0", vuIntToStr(UINT32_MAX));
  StoreLE<std::uint32_t>(value.Field(), static_cast<std::uint32_t>(v));
}

std::int64_t TVdbStringType::GetInteger(const TVdbDataValue& value) const {
  if (!IsMemo() || !value.IsReference()) Mismatch();
  CheckField(value, 4);
  return LoadLE<std::uint32_t>(value.Field());
}

// For dynamic values the count is read at byte offset 1 and must fit in the bytes after the
// header. A 13-byte wide value has 8 data bytes, so it allows at most 4 characters.
std::uint32_t TVdbStringType::StoredCount(const TVdbDataValue& value) const {
  const auto field = value.Field();
  if (IsMemo() || IsUnbounded()) {
    CheckField(value, kDynamicHeader);
    const std::uint32_t count = LoadLE<std::uint32_t>(field, 1);
    if (count > (field.size() - kDynamicHeader) / CharSize()) RaiseText(u"Stored text length exceeds the value");
    return count;
  }
  // For bounded fields the count width follows SizeByteCount, and the count is read from the start
  // of the field data.
  const auto data = ReadableData(value);
  std::uint32_t count = 0;
  switch (SizeByteCount()) {
    case 1: count = data[0]; break;
    case 2: count = LoadLE<std::uint16_t>(data); break;
    default: count = LoadLE<std::uint32_t>(data); break;
  }
  // A count beyond the field means a damaged record: never read past the field.
  if (count > static_cast<std::uint32_t>(FMaxLength))
    RaiseText(u"Stored length " + vuIntToStr(count) + u" exceeds the field's maximum length " + vuIntToStr(FMaxLength));
  return count;
}

// HoldsText is checked first, so a memo reference is refused rather than read as text. Null reads
// as an empty span, the same as empty text.
std::span<const std::uint8_t> TVdbStringType::StoredChars(const TVdbDataValue& value) const {
  if (!HoldsText(value)) Mismatch();
  if (IsNull(value)) return {};
  const std::uint32_t count = StoredCount(value);
  if (IsMemo() || IsUnbounded()) return value.Field().subspan(kDynamicHeader, count * CharSize());
  return ReadableData(value).subspan(SizeByteCount(), count * CharSize());
}

// Does not clamp the count. For bounded fields, callers must pass at most MaxLength characters;
// SetAnsiString and SetWideString clamp before calling.
void TVdbStringType::StoreChars(TVdbDataValue& value, const std::uint8_t* chars, std::uint32_t count) const {
  if (!HoldsText(value)) Mismatch();
  // Text taken from the value itself (a view of its own bytes) must survive re-owning it.
  const std::size_t bytes = static_cast<std::size_t>(count) * CharSize();
  const auto field = value.Field();
  // This is a half-open range overlap test. The recursion runs once, because the copy lies outside
  // the field.
  if (!field.empty() && chars < field.data() + field.size() && field.data() < chars + bytes) {
    const std::vector<std::uint8_t> copy(chars, chars + bytes);
    StoreChars(value, copy.data(), count);
    return;
  }
  // A dynamic value is re-owned at exactly header plus characters, with present byte 1 and the
  // count at offset 1.
  if (IsMemo() || IsUnbounded()) {
    if (value.IsReference()) Mismatch();
    OwnValue(value, ColumnType(), kDynamicHeader + static_cast<std::size_t>(count) * CharSize());
    auto field = value.Field();
    field[0] = 1;
    StoreLE<std::uint32_t>(field, count, 1);
    std::copy(chars, chars + static_cast<std::size_t>(count) * CharSize(), field.begin() + kDynamicHeader);
    return;
  }
  // A bounded field stores the count and then the characters in place. Bytes after the count's
  // characters keep their old contents, and MarkPresent then makes the value not null.
  auto data = WritableData(value);
  switch (SizeByteCount()) {
    case 1: data[0] = static_cast<std::uint8_t>(count); break;
    case 2: StoreLE<std::uint16_t>(data, static_cast<std::uint16_t>(count)); break;
    default: StoreLE<std::uint32_t>(data, count); break;
  }
  std::copy(chars, chars + static_cast<std::size_t>(count) * CharSize(), data.begin() + SizeByteCount());
  MarkPresent(value);
}

// A memo reference reports its 4-byte width. Text reports its stored byte size, which is two per
// character for wide text and 0 for null.
std::size_t TVdbStringType::GetSize(const TVdbDataValue& value) const {
  if (!HoldsText(value)) {
    CheckField(value, 4);
    return 4;
  }
  return StoredChars(value).size();
}

bool TVdbStringType::CanCompareTo(const TVdbDataType& other) const {
  return other.IsString() || other.ColumnType() == vctChar || other.ColumnType() == vctNull;
}

int TVdbStringType::CompareTo(const TVdbDataValue& value, const TVdbDataValue& other, const TVdbDataType& otherType,
                              TStrCmpOptions options, TVdbCompareMode mode) const {
  // A non-negative result means the nulls already decided the order.
  const int n = NullCompare(IsNull(value), otherType.IsNull(other), mode);
  if (n >= 0) return n;
  // Under the left operand's collation; 8-bit texts of one code page compare as they are.
  const bool bothAnsi = CharSize() == 1 && (otherType.ColumnType() == vctString || otherType.ColumnType() == vctMemo);
  if (bothAnsi && static_cast<const TVdbStringType&>(otherType).CodePage() == CodePage()) {
    const auto& ansi = static_cast<const TVdbAnsiStringType&>(*this);
    const auto& otherAnsi = static_cast<const TVdbAnsiStringType&>(otherType);
    return ToCompareResult(FCollation->CompareAnsi(ansi.GetAnsiView(value), otherAnsi.GetAnsiView(other), options));
  }
  return ToCompareResult(FCollation->CompareWide(GetWideString(value), otherType.GetWideString(other), options));
}

bool TVdbStringType::CanConvertFrom(const TVdbDataType& from, bool explicitly) const {
  // Null, string and char sources convert implicitly. Any other type except relation converts only
  // explicitly.
  if (from.ColumnType() == vctNull || from.IsString() || from.ColumnType() == vctChar) return true;
  return explicitly && from.ColumnType() != vctRelation;
}

void TVdbStringType::ConvertFrom(TVdbDataValue& value, const TVdbDataValue& from, const TVdbDataType& fromType,
                                 bool) const {
  // A null source gives the target's null or default value.
  if (fromType.IsNull(from)) {
    SetNullOrDefault(value);
  } else if (CharSize() == 1 && (fromType.ColumnType() == vctString || fromType.ColumnType() == vctMemo) &&
             static_cast<const TVdbStringType&>(fromType).CodePage() == CodePage()) {
    // Bytes of the same code page are copied as they are, with no round trip through UTF-16.
    SetAnsiString(value, fromType.GetAnsiString(from));
  } else if (fromType.IsString() || fromType.ColumnType() == vctChar) {
    SetWideString(value, fromType.GetWideString(from));
  } else {
    // Non-text sources are formatted with the invariant formats, so the result does not depend on
    // locale settings.
    SetWideString(value, fromType.ConvertToString(from, TvuFormats::Invariant()));
  }
}

bool TVdbStringType::Matches(const TVdbDataValue& value, const TVdbDataValue& pattern,
                             const TVdbDataType& patternType, char16_t multiJoker, char16_t singleJoker,
                             char16_t escape) const {
  // Null on either side gives false, not null.
  if (IsNull(value) || patternType.IsNull(pattern)) return false;
  // Literal runs compare under the collation with ligatures kept whole, so lengths line up.
  const TStrCmpOptions options = scoLigatureSensitive;
  const bool hasEscape = escape != 0;
  if (CharSize() == 1 && CodePage() == VDB_BUILTIN_CODE_PAGE && FCollation->IsBuiltIn()) {
    // The built-in collation folds code points of its 8-bit code page: match the bytes.
    const std::string text = GetAnsiString(value);
    const std::string pat = TvuCodePage::FromUnicode(CodePage(), patternType.GetWideString(pattern));
    // A joker that converts to no byte becomes '\0'. An escape of 0 is already excluded by
    // hasEscape.
    auto toByte = [this](char16_t c) {
      const std::string b = TvuCodePage::FromUnicode(CodePage(), std::u16string_view(&c, 1));
      return b.empty() ? '\0' : b[0];
    };
    const auto items = ParsePattern<char>(pat, toByte(multiJoker), toByte(singleJoker), toByte(escape), hasEscape);
    return MatchItems<char>(text, items, [&](std::string_view a, std::string_view b) {
      return FCollation->CompareAnsi(a, b, options) == 0;
    });
  }
  // All other cases match in UTF-16, under the collation's wide comparison.
  const std::u16string text = GetWideString(value);
  const std::u16string pat = patternType.GetWideString(pattern);
  const auto items = ParsePattern<char16_t>(pat, multiJoker, singleJoker, escape, hasEscape);
  return MatchItems<char16_t>(text, items, [&](std::u16string_view a, std::u16string_view b) {
    return FCollation->CompareWide(a, b, options) == 0;
  });
}

namespace {

// Whether an 8-bit type's code page holds every character of `text`.
bool CodePageHolds(const TVdbStringType& type, std::u16string_view text) {
  return TvuCodePage::ToUnicode(type.CodePage(), TvuCodePage::FromUnicode(type.CodePage(), text)) == text;
}

}  // namespace

// Under the built-in collation the prefix itself is the smallest text that starts with it. A named
// collation supplies its own lower bound.
void TVdbStringType::GetMinimumFill(TVdbDataValue& value, std::u16string_view prefix) const {
  if (FCollation->IsBuiltIn()) {
    SetWideString(value, prefix);
    return;
  }
  // A character the code page lacks may still equal a stored one at a weaker strength: only
  // the empty text is certainly below.
  if (CharSize() == 1 && !CodePageHolds(*this, prefix)) {
    SetWideString(value, u"");
    return;
  }
  SetWideString(value, FCollation->NamedLowerBound(prefix));
}

bool TVdbStringType::GetMaximumFill(TVdbDataValue& value, std::u16string_view prefix) const {
  if (FCollation->IsBuiltIn()) {
    // DEL compares as the greatest character (255, or 65535 for wide text); a value that
    // matches has at most MaxLength characters, so the filled prefix is at least as great.
    const std::size_t length = IsUnbounded() || IsMemo() ? prefix.size() + 255 : static_cast<std::size_t>(MaxLength());
    if (CharSize() == 1) {
      // The prefix in bytes the way LIKE converts a pattern for an 8-bit text.
      std::string bytes = TvuCodePage::FromUnicode(CodePage(), prefix);
      // A prefix longer than the length gets no padding, and SetAnsiString then clamps it to
      // MaxLength.
      if (bytes.size() < length) bytes.append(length - bytes.size(), '\x7F');
      SetAnsiString(value, bytes);
    } else {
      std::u16string text(prefix);
      if (text.size() < length) text.append(length - text.size(), u'\x7F');
      SetWideString(value, text);
    }
    return true;
  }
  // Returns false when no upper bound can be given: the prefix is not representable in the code
  // page, or the collation reports none.
  if (CharSize() == 1 && !CodePageHolds(*this, prefix)) return false;
  std::u16string bound;
  if (!FCollation->NamedUpperBound(prefix, CharSize() == 2, bound)) return false;
  SetWideString(value, bound);
  return true;
}

const TVdbDataType* TVdbStringType::GetResultDataType(TVdbDataUnaryOperator op) const {
  // Case mapping keeps the operand's type, so the length and collation stay the same.
  if (op == duoStringUpper || op == duoStringLower) return this;
  return nullptr;
}

// The base rules are tried first. Only + on two strings is handled here. The result is wide if
// either operand is wide, takes the first operand's collation, and is nullable if either operand
// is.
const TVdbDataType* TVdbStringType::GetResultDataTypeWith(TVdbDataBinaryOperator op, const TVdbDataType& type1,
                                                          const TVdbDataType& type2) const {
  if (const TVdbDataType* t = TVdbDataType::GetResultDataTypeWith(op, type1, type2)) return t;
  if (op != dboPlus || !type1.IsString() || !type2.IsString()) return nullptr;
  const auto& s1 = static_cast<const TVdbStringType&>(type1);
  const auto& s2 = static_cast<const TVdbStringType&>(type2);
  const bool nullable = s1.Nullable() || s2.Nullable();
  const bool wide = s1.CharSize() == 2 || s2.CharSize() == 2;
  const std::u16string& collation = s1.CollationName();
  if (wide) {
    // In the wide case only a wide memo operand makes the result a wide memo.
    if (s1.ColumnType() == vctWideMemo || s2.ColumnType() == vctWideMemo)
      return GetStringType(vctWideMemo, nullable, VDB_UNBOUNDED_LENGTH, collation, 0);
  } else if (s1.IsMemo() || s2.IsMemo()) {
    return GetStringType(vctMemo, nullable, VDB_UNBOUNDED_LENGTH, collation, 0);
  }
  const TVdbColumnType code = wide ? vctWideString : vctString;
  // A computed text without bound keeps none (capping it would cut the text).
  if (s1.IsUnbounded() || s2.IsUnbounded()) return GetStringType(code, nullable, VDB_UNBOUNDED_LENGTH, collation, 0);
  const std::int32_t limit = wide ? VDB_MAX_WIDE_LENGTH : VDB_MAX_ANSI_LENGTH;
  // The sum is taken in 64 bits to avoid overflow, then capped. For example, VARCHAR(30) +
  // VARCHAR(50) gives VARCHAR(80).
  const std::int64_t sum = static_cast<std::int64_t>(s1.MaxLength()) + s2.MaxLength();
  return GetStringType(code, nullable, static_cast<std::int32_t>(std::min<std::int64_t>(sum, limit)), collation, 0);
}

void TVdbStringType::CalculateWith(TVdbDataBinaryOperator op, const TVdbDataValue& value1,
                                   const TVdbDataValue& value2, TVdbDataValue& result, const TVdbDataType& type1,
                                   const TVdbDataType& type2, const TVdbDataType& resultType) const {
  if (op != dboPlus) RaiseText(u"Cannot perform this operation on these data types.");
  const auto& r = static_cast<const TVdbStringType&>(resultType);
  const auto& s1 = static_cast<const TVdbStringType&>(type1);
  const auto& s2 = static_cast<const TVdbStringType&>(type2);
  // Bytes are joined directly only when both operands and the result share one code page;
  // otherwise both go through UTF-16. A null operand reads as empty text, and the result type
  // clamps the length.
  if (r.CharSize() == 1 && s1.CharSize() == 1 && s2.CharSize() == 1 && s1.CodePage() == r.CodePage() &&
      s2.CodePage() == r.CodePage()) {
    resultType.SetAnsiString(result, type1.GetAnsiString(value1) + type2.GetAnsiString(value2));
  } else {
    resultType.SetWideString(result, type1.GetWideString(value1) + type2.GetWideString(value2));
  }
}

void TVdbStringType::CalculateWith(TVdbDataUnaryOperator op, const TVdbDataValue& value, TVdbDataValue& result,
                                   const TVdbDataType& resultType) const {
  // Case mapping follows the collation and runs on wide text. For 8-bit results it is then
  // converted back through the result's code page.
  if (op == duoStringUpper) resultType.SetWideString(result, FCollation->ToUpper(GetWideString(value)));
  else if (op == duoStringLower) resultType.SetWideString(result, FCollation->ToLower(GetWideString(value)));
  else RaiseText(u"Cannot perform this operation on these data types.");
}

// ---- TVdbAnsiStringType

std::uint32_t TVdbAnsiStringType::DataWidth() const noexcept {
  // Memo and unbounded fields keep a 4-byte slot in the record. A bounded field takes count bytes
  // plus one byte per character, so VARCHAR(20) needs 1 + 20 = 21.
  if (IsMemo()) return 4;
  if (IsUnbounded()) return 4;
  return SizeByteCount() + static_cast<std::uint32_t>(MaxLength());
}

std::u16string TVdbAnsiStringType::SqlName() const {
  if (IsMemo()) return u"LONGVARCHAR";
  std::u16string name = u"VARCHAR(" + vuIntToStr(MaxLength()) + u")";
  // The COLLATE clause appears only for a named collation; a memo's name carries neither a length
  // nor a collation.
  if (!CollationName().empty()) name += u" COLLATE " + CollationName();
  return name;
}

void TVdbAnsiStringType::SetAnsiString(TVdbDataValue& value, std::string_view bytes) const {
  // Extra bytes beyond MaxLength are cut off.
  const std::size_t n = std::min<std::size_t>(bytes.size(), static_cast<std::size_t>(MaxLength()));
  if (n > 0x7FFFFFF0u) RaiseText(u"Text too long");
  StoreChars(value, reinterpret_cast<const std::uint8_t*>(bytes.data()), static_cast<std::uint32_t>(n));
}

std::string TVdbAnsiStringType::GetAnsiString(const TVdbDataValue& value) const {
  return std::string(GetAnsiView(value));
}

// The view points into the value's own storage, so any later store into the value can invalidate
// it.
std::string_view TVdbAnsiStringType::GetAnsiView(const TVdbDataValue& value) const {
  const auto chars = StoredChars(value);
  return {reinterpret_cast<const char*>(chars.data()), chars.size()};
}

void TVdbAnsiStringType::SetWideString(TVdbDataValue& value, std::u16string_view text) const {
  SetAnsiString(value, TvuCodePage::FromUnicode(CodePage(), text));
}

std::u16string TVdbAnsiStringType::GetWideString(const TVdbDataValue& value) const {
  return TvuCodePage::ToUnicode(CodePage(), GetAnsiString(value));
}

// For 8-bit text the byte count equals the character count.
std::int32_t TVdbAnsiStringType::GetLength(const TVdbDataValue& value) const {
  return static_cast<std::int32_t>(StoredChars(value).size());
}

// ---- TVdbWideStringType

std::uint32_t TVdbWideStringType::DataWidth() const noexcept {
  if (IsMemo()) return 4;
  if (IsUnbounded()) return 4;
  // Two bytes per character plus the count: VARWCHAR(10) needs 2 + 20 = 22.
  return SizeByteCount() + 2 * static_cast<std::uint32_t>(MaxLength());
}

std::u16string TVdbWideStringType::SqlName() const {
  if (IsMemo()) return u"LONGVARWCHAR";
  // Unlike the 8-bit name, no COLLATE clause is added.
  return u"VARWCHAR(" + vuIntToStr(MaxLength()) + u")";
}

void TVdbWideStringType::SetAnsiString(TVdbDataValue& value, std::string_view bytes) const {
  // Bytes are decoded through the column's code page before storing as UTF-16.
  SetWideString(value, TvuCodePage::ToUnicode(CodePage(), bytes));
}

std::string TVdbWideStringType::GetAnsiString(const TVdbDataValue& value) const {
  return TvuCodePage::FromUnicode(CodePage(), GetWideString(value));
}

void TVdbWideStringType::SetWideString(TVdbDataValue& value, std::u16string_view text) const {
  // The cut is counted in code units. With MaxLength 3 and "ab" followed by a surrogate pair, n is
  // 3 and ends on a high surrogate, so only "ab" is kept.
  std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(MaxLength()));
  // Never keep half of a surrogate pair.
  if (n < text.size() && n > 0 && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  // Keeps the byte count n * 2 below 0x7FFFFFE0, in line with the 8-bit limit.
  if (n > 0x3FFFFFF0u) RaiseText(u"Text too long");
  const auto bytes = WideToLE(text.substr(0, n));
  StoreChars(value, bytes.data(), static_cast<std::uint32_t>(n));
}

std::u16string TVdbWideStringType::GetWideString(const TVdbDataValue& value) const {
  return WideFromLE(StoredChars(value));
}

std::int32_t TVdbWideStringType::GetLength(const TVdbDataValue& value) const {
  // Counts UTF-16 code units, so a surrogate pair counts as two.
  return static_cast<std::int32_t>(StoredChars(value).size() / 2);
}

}  // namespace vdb
