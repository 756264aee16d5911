// LikeLower and LikeUpper, the index bounds of LIKE 'prefix%': the literal start of a pattern,
// and bounds that hold every value LIKE accepts under the column's collation. Checked over the
// real settlement names and over random words of the letters that make Hungarian collation hard
// (multi-character letters such as "Cs", "Sz", "ddzs"; accents that weigh less than letters;
// case), for 8-bit and wide columns of the built-in and of named collations.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <set>

#include "../../support/SettlementsCsv.h"
#include "../../support/TestSeed.h"
#include "base/VdbFormat.h"
#include "expr/VdbSqlFunctions.h"

namespace vdb {
namespace {

std::string U8(std::u16string_view s) { return VdbUtf16ToUtf8(std::u16string(s)); }

struct TColumn {
  const char* Name;
  const TVdbStringType* Type;
};

std::vector<TColumn> Columns() {
  auto str = [](TVdbColumnType code, const char16_t* collation) {
    return static_cast<const TVdbStringType*>(TVdbDataType::GetStringType(code, true, 40, collation, 6));
  };
  return {{"Hungarian VARCHAR(40)", str(vctString, u"Hungarian")},
          {"Hungarian VARWCHAR(40)", str(vctWideString, u"Hungarian")},
          {"Hungarian_AI VARCHAR(40)", str(vctString, u"Hungarian_AI")},
          {"Hungarian_CS VARCHAR(40)", str(vctString, u"Hungarian_CS")},
          {"Hungarian_CS_AI VARWCHAR(40)", str(vctWideString, u"Hungarian_CS_AI")},
          {"German VARCHAR(40)", str(vctString, u"German")},
          {"built-in VARCHAR(40)", str(vctString, u"")},
          {"built-in VARWCHAR(40)", str(vctWideString, u"")}};
}

// LikeLower or LikeUpper of `pattern` for a column of `type`, as the index rating builds them;
// nullopt for NULL (no bound).
std::optional<std::u16string> Bound(TFunctionId id, const TVdbStringType& type, std::u16string_view pattern,
                                    char16_t escape = 0) {
  TVdbFunctionCall call;
  call.Name = id == sftLikeLower ? u"LIKELOWER" : u"LIKEUPPER";
  call.Id = id;
  call.BoundType = &type;
  call.Arguments.push_back(TVdbExpression::FromFactor(
      TVdbSimpleFactor::CreateLiteral(std::u16string(pattern), TVdbSimpleFactor::lkWideString)));
  if (escape != 0)
    call.Arguments.push_back(TVdbExpression::FromFactor(
        TVdbSimpleFactor::CreateLiteral(std::u16string(1, escape), TVdbSimpleFactor::lkWideString)));
  auto e = TVdbExpression::FromFactor(TVdbSimpleFactor::CreateFunction(std::move(call)));
  TVdbPrepareContext context{nullptr, 0, TvuFormats::Invariant()};
  e->Prepare(context);
  const TVdbDataValue& v = e->Calculate();
  if (v.IsEmpty() || e->DataType()->IsNull(v)) return std::nullopt;
  return e->DataType()->GetWideString(v);
}

TVdbDataValue ValueOf(const TVdbStringType& type, std::u16string_view text) {
  TVdbDataValue v;
  type.InitValue(v);
  type.SetWideString(v, text);
  return v;
}

// Checks that every word LIKE `pattern` accepts lies inside [LikeLower, LikeUpper]; returns
// the number of words accepted.
int CheckBounds(const TColumn& column, std::u16string_view pattern, char16_t escape,
                const std::vector<std::u16string>& words) {
  const TVdbStringType& type = *column.Type;
  const std::optional<std::u16string> lower = Bound(sftLikeLower, type, pattern, escape);
  const std::optional<std::u16string> upper = Bound(sftLikeUpper, type, pattern, escape);
  EXPECT_TRUE(lower.has_value()) << column.Name << " " << U8(pattern);
  const TVdbDataType* patternType = TVdbDataType::GetApproxStringType(vctWideString, true, VDB_UNBOUNDED_LENGTH, u"", 0);
  TVdbDataValue p;
  patternType->InitValue(p);
  patternType->SetWideString(p, pattern);
  const TVdbDataValue lowValue = ValueOf(type, lower.value_or(u""));
  const TVdbDataValue highValue = upper ? ValueOf(type, *upper) : TVdbDataValue();
  int accepted = 0;
  for (const auto& word : words) {
    const TVdbDataValue w = ValueOf(type, word);
    if (!type.Matches(w, p, *patternType, u'%', u'_', escape)) continue;
    ++accepted;
    EXPECT_LE(TVdbDataType::Compare(lowValue, w, type, type), vcrEqual)
        << column.Name << ": " << U8(word) << " LIKE '" << U8(pattern) << "' lies below the lower bound "
        << U8(lower.value_or(u"")) << "";
    if (upper)
      EXPECT_LE(TVdbDataType::Compare(w, highValue, type, type), vcrEqual)
          << column.Name << ": " << U8(word) << " LIKE '" << U8(pattern) << "' lies above the upper bound "
          << U8(*upper);
  }
  return accepted;
}

std::vector<std::u16string> SettlementNames() {
  std::vector<std::u16string> names;
  for (const auto& row : testsupport::ReadSettlements()) names.push_back(row[testsupport::scTELEP]);
  return names;
}

TEST(LikeBoundsTest, LiteralStartOfAPattern) {
  struct TCase {
    std::u16string_view Pattern;
    char16_t Escape;
    std::u16string_view Prefix;
  } cases[] = {
      {u"Sz%", 0, u"Sz"},          {u"Szeged", 0, u"Szeged"},  {u"Sz_ged%", 0, u"Sz"},
      {u"%pest", 0, u""},          {u"_a%", 0, u""},           {u"", 0, u""},
      {u"50\\%%", u'\\', u"50%"},  {u"a\\_b%", u'\\', u"a_b"}, {u"a\\\\b%", u'\\', u"a\\b"},
      {u"ab\\", u'\\', u"ab\\"},   {u"a!%b%", u'!', u"a%b"},   {u"50\\%%", 0, u"50\\"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(U8(VdbLikePrefix(c.Pattern, c.Escape)), U8(c.Prefix)) << U8(c.Pattern);
}

TEST(LikeBoundsTest, BoundsHoldEverySettlementNameTheyMatch) {
  std::vector<std::u16string> words = SettlementNames();
  ASSERT_EQ(words.size(), 3155u);
  // Words that put multi-character letters, double letters, case and accents at the edge of
  // the prefixes below.
  for (const char16_t* w : {u"Hasszán", u"Has", u"Hasz", u"Hat", u"Ccsabb", u"cSáky", u"Csákvár", u"Cukor", u"Dzsida",
                            u"Ddzsó", u"Dzurok", u"Szzsa", u"Zzsa", u"Zsámbék", u"Zrínyi", u"zsz", u"Tyukod", u"Ttyi",
                            u"Ssz", u"Szż", u"Dž", u"SZEGED", u"szeged", u"Széchenyi", u"Szűcs", u"Szöreg", u"Sz",
                            u"T", u"Ta", u"Ő", u"Őr", u"Ö", u"Óbuda", u"Ny", u"Nyíregyháza", u"Nagy", u"Gyula",
                            u"Gyöngyös", u"Győr", u"Lyuk", u"Lőrinc", u"Straße", u"Strasse", u"50%-os", u"50x",
                            u"Zalaegerszeg", u"Zalb", u"Zz", u"\u017d\u017e"})
    words.emplace_back(w);
  struct TCase {
    std::u16string_view Pattern;
    char16_t Escape;
  } cases[] = {{u"Sz%", 0},   {u"sz%", 0},     {u"SZ%", 0},     {u"C%", 0},      {u"Cs%", 0},    {u"c%", 0},
               {u"D%", 0},    {u"Dz%", 0},     {u"Dzs%", 0},    {u"G%", 0},      {u"Gy%", 0},    {u"L%", 0},
               {u"Ny%", 0},   {u"N%", 0},      {u"T%", 0},      {u"Z%", 0},      {u"Zs%", 0},    {u"Sze%", 0},
               {u"Szé%", 0},  {u"Szű%", 0},    {u"Has%", 0},    {u"Ha%", 0},     {u"Bud%", 0},   {u"Ő%", 0},
               {u"ő%", 0},    {u"Ö%", 0},      {u"Öcs%", 0},    {u"Kis%", 0},    {u"Nagy%", 0},  {u"Ab%", 0},
               {u"Szeged%", 0}, {u"Zala%", 0}, {u"Sz_ged%", 0}, {u"Sz%ged", 0},  {u"Stra%", 0},  {u"50\\%%", u'\\'},
               {u"Győ%", 0},  {u"Győr", 0},    {u"Ccs%", 0},    {u"Ddz%", 0},    {u"Ss%", 0}};
  for (const TColumn& column : Columns()) {
    int sz = 0;
    for (const auto& c : cases) {
      const int n = CheckBounds(column, c.Pattern, c.Escape, words);
      if (c.Pattern == u"Sz%") sz = n;
    }
    EXPECT_GT(sz, 100) << column.Name << ": the names beginning with Sz were tested";
  }
}

TEST(LikeBoundsTest, HungarianBoundsFollowLetters) {
  // The upper bound is the first character above every letter that can begin where the
  // prefix's last letter begins (upper case first among equals); a letter reaching past the
  // prefix ("C" of "Cs") counts too.
  const auto* ansi = static_cast<const TVdbStringType*>(TVdbDataType::GetStringType(vctString, true, 40, u"Hungarian", 6));
  const auto* wide =
      static_cast<const TVdbStringType*>(TVdbDataType::GetStringType(vctWideString, true, 40, u"Hungarian", 6));
  struct TCase {
    std::u16string_view Pattern;
    std::u16string_view Lower;
    std::optional<std::u16string_view> AnsiUpper;
    std::optional<std::u16string_view> WideUpper;
  } cases[] = {
      {u"Sz%", u"Sz", u"T", u"T"},         {u"C%", u"C", u"D", u"D"},          {u"Cs%", u"Cs", u"D", u"D"},
      {u"Has%", u"Has", u"HaT", u"HaT"},   {u"Szeged%", u"Szeged", u"SzegeE", u"SzegeE"},
      {u"Zala%", u"Zala", u"ZalB", u"ZalB"}, {u"Hoz%", u"Hoz", u"Ho\u00B5", u"Ho\u00B5"},
      // Past the last letter of the alphabet the Greek micro sign is still above; past it
      // nothing of the code page is.
      {u"Z%", u"Z", u"\u00B5", u"\u00B5"},  {u"Zs%", u"Zs", u"\u00B5", u"\u00B5"},
      {u"\u00B5%", u"\u00B5", std::nullopt, u"\uFFFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U8(Bound(sftLikeLower, *ansi, c.Pattern).value_or(u"<null>")), U8(c.Lower)) << U8(c.Pattern);
    EXPECT_EQ(U8(Bound(sftLikeUpper, *ansi, c.Pattern).value_or(u"<null>")),
              U8(c.AnsiUpper.value_or(u"<null>")))
        << U8(c.Pattern);
    EXPECT_EQ(U8(Bound(sftLikeUpper, *wide, c.Pattern).value_or(u"<null>")),
              U8(c.WideUpper.value_or(u"<null>")))
        << U8(c.Pattern);
  }
  // A character the code page lacks may equal a stored one at a weaker strength: no upper bound.
  EXPECT_FALSE(Bound(sftLikeUpper, *ansi, u"\u0175a%").has_value());
  EXPECT_EQ(U8(Bound(sftLikeLower, *ansi, u"\u0175a%").value_or(u"<null>")), "");
}

TEST(LikeBoundsTest, BuiltInUpperBoundFillsTheColumn) {
  const auto* ansi = static_cast<const TVdbStringType*>(TVdbDataType::GetStringType(vctString, true, 6, u"", 6));
  const auto* wide = static_cast<const TVdbStringType*>(TVdbDataType::GetStringType(vctWideString, true, 6, u"", 6));
  for (const auto* type : {ansi, wide}) {
    EXPECT_EQ(U8(Bound(sftLikeLower, *type, u"ab%").value_or(u"<null>")), "ab");
    EXPECT_EQ(U8(Bound(sftLikeUpper, *type, u"ab%").value_or(u"<null>")), "ab\x7F\x7F\x7F\x7F");
    EXPECT_EQ(U8(Bound(sftLikeUpper, *type, u"a\\%_c%", u'\\').value_or(u"<null>")), "a%\x7F\x7F\x7F\x7F");
  }
}

TEST(LikeBoundsTest, RandomWordsOfHardLettersStayInsideTheBounds) {
  const std::uint32_t seed = vidora_test::Seed("LikeBoundsTest.RandomWords");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  static const std::u16string_view kLetters[] = {u"c", u"s", u"z", u"d", u"g", u"y", u"l", u"n", u"t", u"a", u"á",
                                                 u"e", u"é", u"ö", u"ő", u"u", u"ű", u"C", u"S", u"Z", u"D", u"G",
                                                 u"Y", u"\u017d", u"\u017e", u"\u00df", u"o", u"O", u"Ő", u"T"};
  auto letter = [&] { return std::u16string(kLetters[random() % std::size(kLetters)]); };
  auto word = [&](std::size_t n) {
    std::u16string w;
    for (std::size_t i = 0; i < n; ++i) w += letter();
    return w;
  };
  auto flipCase = [&](std::u16string w) {
    for (auto& ch : w)
      if (random() % 3 == 0) ch = ch >= u'a' && ch <= u'z' ? static_cast<char16_t>(ch - 32)
                                  : ch >= u'A' && ch <= u'Z' ? static_cast<char16_t>(ch + 32) : ch;
    return w;
  };
  int accepted = 0;
  const std::vector<TColumn> columns = Columns();
  for (int step = 0; step < 400; ++step) {
    const std::u16string prefix = word(1 + random() % 4);
    std::vector<std::u16string> words;
    for (int i = 0; i < 30; ++i)
      words.push_back(random() % 2 ? flipCase(prefix) + word(random() % 6) : word(1 + random() % 8));
    for (const TColumn& column : columns) accepted += CheckBounds(column, prefix + u"%", 0, words);
    if (HasFailure()) {
      ADD_FAILURE() << "step " << step << ", prefix " << U8(prefix);
      break;
    }
  }
  EXPECT_GT(accepted, 1000) << "enough words matched to mean something";
}

TEST(LikeBoundsTest, KeptBoundsAnswerAsTheFirstOnes) {
  // The bounds of a named collation are kept per prefix: the same prefix must give the same
  // bounds in every order of asking, for 8-bit and wide columns apart (their upper bounds
  // differ), for every case and accent variant, and after more prefixes than are kept.
  const auto* ansi = static_cast<const TVdbStringType*>(TVdbDataType::GetStringType(vctString, true, 40, u"Hungarian", 6));
  const auto* wide =
      static_cast<const TVdbStringType*>(TVdbDataType::GetStringType(vctWideString, true, 40, u"Hungarian", 6));
  const auto* wideCs = static_cast<const TVdbStringType*>(
      TVdbDataType::GetStringType(vctWideString, true, 40, u"Hungarian_CS_AI", 6));
  const auto* ansiAi =
      static_cast<const TVdbStringType*>(TVdbDataType::GetStringType(vctString, true, 40, u"Hungarian_AI", 6));
  // Wide first this time, then 8-bit: each keeps its own answer.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(U8(Bound(sftLikeUpper, *wide, u"\u00B5%").value_or(u"<null>")), U8(u"\uFFFF"));
    EXPECT_FALSE(Bound(sftLikeUpper, *ansi, u"\u00B5%").has_value());
    EXPECT_EQ(U8(Bound(sftLikeUpper, *wideCs, u"\u00B5%").value_or(u"<null>")), U8(u"\uFFFF"));
    EXPECT_FALSE(Bound(sftLikeUpper, *ansiAi, u"\u00B5%").has_value());
    EXPECT_EQ(U8(Bound(sftLikeUpper, *wide, u"Sz%").value_or(u"<null>")), "T");
    EXPECT_EQ(U8(Bound(sftLikeLower, *wide, u"Sz%").value_or(u"<null>")), "Sz");
    EXPECT_EQ(U8(Bound(sftLikeUpper, *ansiAi, u"Has%").value_or(u"<null>")), "HaT");
  }

  const std::uint32_t seed = vidora_test::Seed("LikeBoundsTest.KeptBounds");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 random(seed);
  std::vector<std::u16string> prefixes;
  std::set<std::u16string> seen;
  // Every start of up to five letters of every name, in an order of the seed's: more
  // prefixes than are kept, whatever the seed.
  for (const std::u16string& name : SettlementNames()) {
    for (std::size_t n = 1; n <= std::min<std::size_t>(name.size(), 5); ++n) {
      const std::u16string prefix = name.substr(0, n);
      if (seen.insert(prefix).second) prefixes.push_back(prefix);
    }
  }
  std::shuffle(prefixes.begin(), prefixes.end(), random);
  ASSERT_GT(prefixes.size(), 1500u) << "more prefixes than are kept";
  struct TAnswer {
    std::optional<std::u16string> Lower, AnsiUpper, WideUpper;
  };
  auto ask = [&](const std::u16string& prefix, const TVdbStringType& a, const TVdbStringType& w) {
    const std::u16string pattern = prefix + u"%";
    return TAnswer{Bound(sftLikeLower, a, pattern), Bound(sftLikeUpper, a, pattern), Bound(sftLikeUpper, w, pattern)};
  };
  std::vector<TAnswer> first;
  for (const auto& prefix : prefixes) first.push_back(ask(prefix, *ansi, *wide));
  std::vector<std::size_t> order(prefixes.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), random);
  for (std::size_t i : order) {
    const TAnswer again = (i % 2 == 0) ? ask(prefixes[i], *ansi, *wide) : ask(prefixes[i], *ansiAi, *wideCs);
    EXPECT_EQ(again.Lower, first[i].Lower) << U8(prefixes[i]);
    EXPECT_EQ(again.AnsiUpper, first[i].AnsiUpper) << U8(prefixes[i]);
    EXPECT_EQ(again.WideUpper, first[i].WideUpper) << U8(prefixes[i]);
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace vdb
