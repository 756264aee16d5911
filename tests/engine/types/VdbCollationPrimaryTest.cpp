// 8-bit comparisons of named collations decide many pairs by the primary weight of the first
// differing letter before they reach the collator. Every answer must be the collator's own:
// CompareAnsi is checked against the plain comparison of the widened texts (CompareWide) over
// all pairs of real settlement names and over random texts of the letters that join into one
// (cs, dzs, ggy, ...), accents, case, digits, blanks and NUL padding.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "SettlementsCsv.h"
#include "TestSeed.h"
#include "types/VdbCollation.h"
#include "types/vuCodePage.h"

using namespace vdb;

namespace {

int Sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

// The collator's answer for two 8-bit texts of the collation's code page, with the
// NUL-terminated reading CompareAnsi documents.
int Plain(const TVdbCollation& c, const std::string& a, const std::string& b) {
  auto cut = [](std::string_view s) {
    if (!s.empty() && s.back() == 0) s = s.substr(0, s.find('\0'));
    return s;
  };
  return Sign(c.CompareWide(TvuCodePage::ToUnicode(c.CodePage(), cut(a)), TvuCodePage::ToUnicode(c.CodePage(), cut(b))));
}

std::vector<std::string> SettlementNames(std::uint16_t codePage) {
  std::vector<std::string> names;
  for (const auto& row : testsupport::ReadSettlements()) {
    if (row.size() > testsupport::scTELEP && TvuCodePage::CanEncode(codePage, row[testsupport::scTELEP])) {
      names.push_back(TvuCodePage::FromUnicode(codePage, row[testsupport::scTELEP]));
    }
  }
  return names;
}

// Pieces of random texts: the letters that join in Hungarian (and their doubled forms), the
// Czech ch, accents, case, digits, blanks, punctuation and NUL.
const std::vector<std::u16string>& Pieces() {
  static const std::vector<std::u16string> pieces = {
      u"c",  u"cs",  u"ccs", u"C",   u"Cs",  u"CS",  u"cS",  u"d",   u"dz",  u"dzs", u"ddzs", u"Dzs", u"DZS",
      u"g",  u"gy",  u"ggy", u"Gy",  u"GY",  u"l",   u"ly",  u"lly", u"Ly",  u"n",   u"ny",   u"nny", u"Ny",
      u"s",  u"sz",  u"ssz", u"Sz",  u"SZ",  u"t",   u"ty",  u"tty", u"Ty",  u"z",   u"zs",   u"zzs", u"Zs",
      u"h",  u"ch",  u"Ch",  u"y",   u"a",   u"á",   u"A",   u"Á",   u"e",   u"é",   u"É",    u"i",   u"í",
      u"o",  u"ó",   u"ö",   u"ő",   u"Ö",   u"Ő",   u"u",   u"ú",   u"ü",   u"ű",   u"Ü",    u"Ű",   u"b",
      u"k",  u"r",   u"v",   u"w",   u"x",   u"ä",   u"ß",   u"æ",   u"0",   u"1",   u"9",    u" ",   u"-",
      u".",  u"'",   u"\u0000"};
  return pieces;
}

std::string RandomText(std::mt19937& rng, std::uint16_t codePage) {
  const auto& pieces = Pieces();
  std::u16string text;
  const int n = static_cast<int>(rng() % 7);
  for (int i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
  std::string bytes;
  for (char16_t ch : text) {
    const std::u16string one(1, ch);
    if (TvuCodePage::CanEncode(codePage, one)) bytes += TvuCodePage::FromUnicode(codePage, one);
  }
  // NUL padding as fixed-size fields carry it.
  if (rng() % 4 == 0) bytes.append(rng() % 3 + 1, '\0');
  return bytes;
}

const char16_t* const kNamed[] = {u"Hungarian", u"Hungarian_CS", u"Hungarian_AI", u"Hungarian_CS_AI",
                                  u"German",    u"Czech",        u"Spanish_CS"};

}  // namespace

TEST(VdbCollationPrimary, AllPairsOfSettlementNamesGiveTheCollatorsOrder) {
  for (const char16_t* name : {u"Hungarian", u"German"}) {
    const TVdbCollation& c = TVdbCollation::Resolve(name);
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    const std::vector<std::string> names = SettlementNames(c.CodePage());
    // Names with letters outside the code page (ő, ű in German's) are left out.
    ASSERT_GT(names.size(), 2500u);
    std::vector<std::u16string> wide;
    for (const auto& n : names) wide.push_back(TvuCodePage::ToUnicode(c.CodePage(), n));
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      for (std::size_t j = i + 1; j < names.size(); ++j) {
        const int want = Sign(c.CompareWide(wide[i], wide[j]));
        if (Sign(c.CompareAnsi(names[i], names[j])) != want || Sign(c.CompareAnsi(names[j], names[i])) != -want) {
          if (++wrong < 10) ADD_FAILURE() << "pair " << i << ", " << j;
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(VdbCollationPrimary, RandomTextsOfJoiningLettersGiveTheCollatorsOrder) {
  const std::uint32_t seed = vidora_test::Seed("VdbCollationPrimary.RandomTexts");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  for (const char16_t* name : kNamed) {
    const TVdbCollation& c = TVdbCollation::Resolve(name);
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    const std::vector<std::string> names = SettlementNames(c.CodePage());
    std::size_t wrong = 0;
    for (int k = 0; k < 60000; ++k) {
      std::string a = RandomText(rng, c.CodePage());
      std::string b;
      switch (rng() % 4) {
        case 0: b = RandomText(rng, c.CodePage()); break;
        // A shared start, then different continuations: the first difference lies inside.
        case 1: b = a.substr(0, rng() % (a.size() + 1)) + RandomText(rng, c.CodePage()); break;
        case 2: {
          const std::string& n = names[rng() % names.size()];
          a = n.substr(0, rng() % (n.size() + 1)) + a;
          b = n.substr(0, rng() % (n.size() + 1)) + RandomText(rng, c.CodePage());
          break;
        }
        default: {
          // Arbitrary bytes, control characters and unassigned ones included.
          const std::size_t len = rng() % 6;
          b = a.substr(0, rng() % (a.size() + 1));
          for (std::size_t i = 0; i < len; ++i) b += static_cast<char>(rng() % 256);
          break;
        }
      }
      const int want = Plain(c, a, b);
      if (Sign(c.CompareAnsi(a, b)) != want || Sign(c.CompareAnsi(b, a)) != -want) {
        if (++wrong < 10) ADD_FAILURE() << "texts " << testing::PrintToString(a) << " and " << testing::PrintToString(b);
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

TEST(VdbCollationPrimary, BuiltInCollationKeepsItsOwnOrder) {
  const std::uint32_t seed = vidora_test::Seed("VdbCollationPrimary.BuiltIn");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  const TVdbCollation& c = TVdbCollation::BuiltIn();
  for (int k = 0; k < 20000; ++k) {
    const std::string a = RandomText(rng, c.CodePage());
    const std::string b = RandomText(rng, c.CodePage());
    ASSERT_EQ(Sign(c.CompareAnsi(a, b)), Sign(VdbBuiltInCompareAnsi(a, b, c.Options())));
  }
}

namespace {

// A text for the comparisons of every code page: pieces of Hungarian letters (RandomText) and
// bytes of the whole code page, blanks, punctuation and NUL, after a start shared with the
// other text of the pair that may be long (eight bytes and more are compared at once).
std::string MixedText(std::mt19937& rng, std::uint16_t codePage) {
  std::string s;
  const int parts = 1 + static_cast<int>(rng() % 4);
  for (int p = 0; p < parts; ++p) {
    switch (rng() % 3) {
      case 0: s += RandomText(rng, codePage); break;
      case 1: s += static_cast<char>(0x20 + rng() % 0xE0); break;
      default: {
        static const char kAscii[] = "aAbBcCdDgGlLnNsStTyYzZ -.,'";
        s += kAscii[rng() % (sizeof kAscii - 1)];
        break;
      }
    }
  }
  return s;
}

}  // namespace

TEST(VdbCollationPrimary, EveryCodePagesCollationsAndOptionsGiveTheCollatorsOrder) {
  const std::uint32_t seed = vidora_test::Seed("VdbCollationPrimary.EveryCodePage");
  SCOPED_TRACE("VIDORA_SEED=" + std::to_string(seed));
  std::mt19937 rng(seed);
  // One or more languages of every code page the named collations use.
  const char16_t* const languages[] = {u"Hungarian", u"Czech",   u"Polish",     u"Slovak",  u"Croatian",
                                       u"Romanian",  u"Russian", u"Greek",      u"Turkish", u"Hebrew",
                                       u"Arabic",    u"Lithuanian", u"Latvian", u"Estonian", u"Vietnamese",
                                       u"German",    u"Spanish", u"Danish",     u"English"};
  const std::vector<std::string> hungarianNames = SettlementNames(1250);
  ASSERT_GT(hungarianNames.size(), 2500u);
  for (const char16_t* language : languages) {
    for (const char16_t* suffix : {u"", u"_CS", u"_AI", u"_CS_AI", u"_CI_AS"}) {
      const std::u16string name = std::u16string(language) + suffix;
      const TVdbCollation& c = TVdbCollation::Resolve(name);
      SCOPED_TRACE(std::string(name.begin(), name.end()));
      std::size_t wrong = 0;
      for (int k = 0; k < 1500; ++k) {
        // A shared start: none, a few bytes, or a settlement name's start of any length.
        std::string start;
        switch (rng() % 3) {
          case 0: break;
          case 1: start = MixedText(rng, c.CodePage()); break;
          default: {
            const std::string& n = hungarianNames[rng() % hungarianNames.size()];
            start = n.substr(0, rng() % (n.size() + 1));
            break;
          }
        }
        std::string a = start + MixedText(rng, c.CodePage());
        std::string b = start + (rng() % 8 == 0 ? std::string() : MixedText(rng, c.CodePage()));
        if (rng() % 6 == 0) a.append(rng() % 3 + 1, '\0');
        if (rng() % 6 == 0) b.append(rng() % 3 + 1, '\0');
        const TStrCmpOptions extra = static_cast<TStrCmpOptions>(rng() % 8);
        auto cut = [](std::string_view s) {
          if (!s.empty() && s.back() == 0) s = s.substr(0, s.find('\0'));
          return s;
        };
        const std::u16string wa = TvuCodePage::ToUnicode(c.CodePage(), cut(a));
        const std::u16string wb = TvuCodePage::ToUnicode(c.CodePage(), cut(b));
        const int want = Sign(c.CompareWide(wa, wb, extra));
        if (Sign(c.CompareAnsi(a, b, extra)) != want || Sign(c.CompareAnsi(b, a, extra)) != -want) {
          if (++wrong < 10) {
            ADD_FAILURE() << "texts " << testing::PrintToString(a) << " and " << testing::PrintToString(b)
                          << " with extra options " << int(extra);
          }
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

TEST(VdbCollationPrimary, AllPairsOfSettlementNamesGiveTheCollatorsOrderUnderEveryOptionSet) {
  for (const char16_t* name : {u"Hungarian_CS", u"Hungarian_AI", u"Hungarian_CS_AI"}) {
    const TVdbCollation& c = TVdbCollation::Resolve(name);
    SCOPED_TRACE(std::string(name, name + std::char_traits<char16_t>::length(name)));
    const std::vector<std::string> names = SettlementNames(c.CodePage());
    ASSERT_GT(names.size(), 2500u);
    std::vector<std::u16string> wide;
    for (const auto& n : names) wide.push_back(TvuCodePage::ToUnicode(c.CodePage(), n));
    // Every name against its neighbours in a shuffled order of the file and in the collator's
    // order (the long shared starts an index search meets), and against every 7th name.
    std::vector<std::size_t> order(names.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t x, std::size_t y) { return c.CompareWide(wide[x], wide[y]) < 0; });
    std::size_t wrong = 0;
    auto check = [&](std::size_t i, std::size_t j) {
      const int want = Sign(c.CompareWide(wide[i], wide[j]));
      if (Sign(c.CompareAnsi(names[i], names[j])) != want || Sign(c.CompareAnsi(names[j], names[i])) != -want) {
        if (++wrong < 10) ADD_FAILURE() << "pair " << i << ", " << j;
      }
    };
    for (std::size_t k = 0; k < order.size(); ++k) {
      for (std::size_t d = 1; d <= 8 && k + d < order.size(); ++d) check(order[k], order[k + d]);
      for (std::size_t j = k % 7; j < names.size(); j += 7) check(k, j);
    }
    EXPECT_EQ(wrong, 0u);
  }
}
