// Built-in collation and named collations through the collation library.
#include "types/VdbCollation.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <unicode/coleitr.h>
#include <unicode/coll.h>
#include <unicode/tblcoll.h>
#include <unicode/ucol.h>
#include <unicode/uniset.h>
#include <unicode/usetiter.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>
#include <unicode/unistr.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/uversion.h>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "types/vuCodePage.h"

namespace vdb {

namespace {

// ---------------------------------------------------------------------------------------------
// Built-in collation

// Fold table for 0x80..0xFF (Windows-1252 code points); 0 = maps to itself.
constexpr std::array<std::uint8_t, 128> MakeFoldTable() {
  std::array<std::uint8_t, 128> t{};
  auto set = [&t](unsigned from, unsigned to, char target) {
    for (unsigned c = from; c <= to; ++c) t[c - 0x80] = static_cast<std::uint8_t>(target);
  };
  set(0x8A, 0x8A, 'S');
  set(0x8C, 0x8C, 'O');
  set(0x9A, 0x9A, 's');
  set(0x9C, 0x9C, 'o');
  set(0x9F, 0x9F, 'Y');
  set(0xC0, 0xC6, 'A');
  set(0xC7, 0xC7, 'C');
  set(0xC8, 0xCB, 'E');
  set(0xCC, 0xCF, 'I');
  set(0xD0, 0xD0, 'D');
  set(0xD1, 0xD1, 'N');
  set(0xD2, 0xD6, 'O');
  set(0xD8, 0xD8, 'O');
  set(0xD9, 0xDC, 'U');
  set(0xDD, 0xDD, 'Y');
  set(0xDF, 0xDF, 's');
  set(0xE0, 0xE6, 'a');
  set(0xE7, 0xE7, 'c');
  set(0xE8, 0xEB, 'e');
  set(0xEC, 0xEF, 'i');
  set(0xF0, 0xF0, 'd');
  set(0xF1, 0xF1, 'n');
  set(0xF2, 0xF6, 'o');
  set(0xF8, 0xF8, 'o');
  set(0xF9, 0xFC, 'u');
  set(0xFD, 0xFD, 'y');
  set(0xFF, 0xFF, 'y');
  return t;
}
constexpr std::array<std::uint8_t, 128> kFold = MakeFoldTable();

// Walks a text and yields its mapped characters; an unligated ß yields two.
template <class Ch>
class TFoldReader {
 public:
  TFoldReader(std::basic_string_view<Ch> s, TStrCmpOptions options) : FText(s), FOptions(options) {}

  // False at the end. AFolded is true for a character the fold table changed (an accent).
  bool Next(std::uint32_t& value, bool& folded) {
    folded = false;
    if (FPendingS) {
      FPendingS = false;
      value = Upper('s');
      return true;
    }
    if (FPos >= FText.size()) return false;
    std::uint32_t c = static_cast<std::make_unsigned_t<Ch>>(FText[FPos++]);
    if (c == 0x5E) {
      value = ' ';
      return true;
    }
    if (c == 0x7F) {
      value = sizeof(Ch) == 1 ? 0xFFu : 0xFFFFu;
      return true;
    }
    if (c == 0xDF && !(FOptions & scoLigatureSensitive)) {
      FPendingS = true;
      value = Upper('s');
      return true;
    }
    if (c >= 0x80 && c <= 0xFF && kFold[c - 0x80] != 0) {
      c = kFold[c - 0x80];
      folded = true;
    }
    value = Upper(c);
    return true;
  }

 private:
  std::uint32_t Upper(std::uint32_t c) const {
    if (!(FOptions & scoCaseSensitive) && c >= 'a' && c <= 'z') return c - 32;
    return c;
  }

  std::basic_string_view<Ch> FText;
  TStrCmpOptions FOptions;
  std::size_t FPos = 0;
  bool FPendingS = false;
};

template <class Ch>
inline std::basic_string_view<Ch> CutAtNul(std::basic_string_view<Ch> s) {
  if (!s.empty() && s.back() == 0) {
    if constexpr (sizeof(Ch) == 1) {
      // The last character is NUL: memchr finds one.
      s = std::basic_string_view<Ch>(s.data(), static_cast<std::size_t>(
                                                   static_cast<const Ch*>(std::memchr(s.data(), 0, s.size())) - s.data()));
    } else {
      s = s.substr(0, s.find(Ch(0)));
    }
  }
  return s;
}

template <class Ch>
int BuiltInCompare(std::basic_string_view<Ch> a, std::basic_string_view<Ch> b, TStrCmpOptions options) {
  TFoldReader<Ch> ra(CutAtNul(a), options);
  TFoldReader<Ch> rb(CutAtNul(b), options);
  // Accent tie-break: the first position where exactly one side has a folded character.
  int accentVerdict = 0;
  for (;;) {
    std::uint32_t ca = 0, cb = 0;
    bool fa = false, fb = false;
    const bool ha = ra.Next(ca, fa);
    const bool hb = rb.Next(cb, fb);
    if (!ha || !hb) {
      if (ha != hb) return ha ? 1 : -1;
      break;
    }
    if (ca != cb) return ca < cb ? -1 : 1;
    // The side whose first unmatched accent comes earlier is greater.
    if (accentVerdict == 0 && fa != fb) accentVerdict = fa ? 1 : -1;
  }
  return (options & scoAccentSensitive) ? accentVerdict : 0;
}

// ---------------------------------------------------------------------------------------------
// Named collations

bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
  UErrorCode err = U_ZERO_ERROR;
  const int r = u_strCaseCompare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                 reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()),
                                 U_FOLD_CASE_DEFAULT, &err);
  return U_SUCCESS(err) && r == 0;
}

bool EndsWithNoCase(std::u16string_view s, std::u16string_view suffix) {
  return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// Windows locale id of a locale in its language_COUNTRY form (hu → hu_HU → 0x040E).
std::uint32_t LocaleIdOf(const char* locale) {
  UErrorCode err = U_ZERO_ERROR;
  char full[ULOC_FULLNAME_CAPACITY] = {};
  uloc_addLikelySubtags(locale, full, sizeof full, &err);
  if (U_FAILURE(err)) return uloc_getLCID(locale);
  char lang[ULOC_LANG_CAPACITY] = {};
  char country[ULOC_COUNTRY_CAPACITY] = {};
  err = U_ZERO_ERROR;
  uloc_getLanguage(full, lang, sizeof lang, &err);
  uloc_getCountry(full, country, sizeof country, &err);
  if (U_FAILURE(err)) return uloc_getLCID(locale);
  const std::string form = std::string(lang) + "_" + country;
  const std::uint32_t id = uloc_getLCID(form.c_str());
  return id != 0 ? id : uloc_getLCID(locale);
}

// First available locale whose English language name is ALanguage; empty when none.
std::string FindLocaleByLanguage(std::u16string_view language) {
  const int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    const char* loc = uloc_getAvailable(i);
    UChar buf[128];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = uloc_getDisplayLanguage(loc, "en", buf, 128, &err);
    if (U_FAILURE(err) || n <= 0 || n >= 128) continue;
    if (EqualsNoCase(std::u16string_view(reinterpret_cast<const char16_t*>(buf), static_cast<std::size_t>(n)),
                     language))
      return loc;
  }
  return {};
}

std::u16string UpperAscii(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
  return out;
}

std::u16string ToU16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Resolved collations by upper-cased name.
class TCollationCache {
 public:
  const TVdbCollation& Get(std::u16string_view name) {
    const std::u16string key = UpperAscii(name);
    {
      std::lock_guard lock(FMutex);
      auto it = FByName.find(key);
      if (it != FByName.end()) return *it->second;
    }
    auto made = Make(name);  // outside the lock: enumerating locales is slow
    std::lock_guard lock(FMutex);
    auto [it, inserted] = FByName.emplace(key, std::move(made));
    return *it->second;
  }

 private:
  static std::unique_ptr<TVdbCollation> Make(std::u16string_view name) {
    if (name.empty() || EqualsNoCase(name, u"VidoraDB"))
      return std::make_unique<TVdbCollation>(std::u16string(name), VDB_BUILTIN_LOCALE_ID, std::string(),
                                             scoLigatureSensitive | scoAccentSensitive, VDB_BUILTIN_CODE_PAGE);
    std::u16string_view rest = name;
    TStrCmpOptions options = scoAccentSensitive;
    if (EndsWithNoCase(rest, u"_AS")) {
      rest.remove_suffix(3);
    } else if (EndsWithNoCase(rest, u"_AI")) {
      options = 0;
      rest.remove_suffix(3);
    }
    if (EndsWithNoCase(rest, u"_CS")) {
      options |= scoCaseSensitive;
      rest.remove_suffix(3);
    } else if (EndsWithNoCase(rest, u"_CI")) {
      rest.remove_suffix(3);
    }
    const std::string locale = rest.empty() ? std::string() : FindLocaleByLanguage(rest);
    // "Collation \"%s\" does not exist"
    if (locale.empty()) throw EVdbEngine(errUnknownCollation, {std::u16string(name)});
    char lang[ULOC_LANG_CAPACITY] = {};
    UErrorCode err = U_ZERO_ERROR;
    uloc_getLanguage(locale.c_str(), lang, sizeof lang, &err);
    return std::make_unique<TVdbCollation>(std::u16string(name), LocaleIdOf(locale.c_str()), locale, options,
                                           VdbCodePageOfLanguage(lang));
  }

  std::mutex FMutex;
  std::unordered_map<std::u16string, std::unique_ptr<TVdbCollation>> FByName;
};

TCollationCache& CollationCache() {
  static TCollationCache cache;
  return cache;
}

// Collators per (locale, case/accent options). Collators are used only through const compare
// calls, which the collation library allows from several threads at once.
class TCollatorCache {
 public:
  const icu::Collator& Get(const std::string& locale, std::uint32_t localeId, TStrCmpOptions options) {
    const int key = options & (scoCaseSensitive | scoAccentSensitive);
    std::lock_guard lock(FMutex);
    auto it = FCollators.find({locale, key});
    if (it != FCollators.end()) return *it->second;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::Collator> coll(icu::Collator::createInstance(icu::Locale(locale.c_str()), err));
    if (U_FAILURE(err) || !coll) Unsupported(locale, localeId);
    const bool cs = options & scoCaseSensitive;
    const bool as = options & scoAccentSensitive;
    coll->setStrength(!cs && !as   ? icu::Collator::PRIMARY
                      : !cs && as ? icu::Collator::SECONDARY
                      : cs && !as ? icu::Collator::PRIMARY
                                  : icu::Collator::TERTIARY);
    coll->setAttribute(UCOL_CASE_LEVEL, (cs && !as) ? UCOL_ON : UCOL_OFF, err);
    if (U_FAILURE(err)) Unsupported(locale, localeId);
    auto [pos, inserted] = FCollators.emplace(std::make_pair(locale, key), std::move(coll));
    return *pos->second;
  }

 private:
  [[noreturn]] static void Unsupported(const std::string& locale, std::uint32_t localeId) {
    // Not a table text: the message names the locale id and the locale.
    throw EVdbEngine::CreateMsg(errLanguageDriverUnsupported, u"Locale " + ToU16(std::to_string(localeId)) + u" (" +
                                         ToU16(locale) + u") is not supported on this computer.");
  }

  std::mutex FMutex;
  std::map<std::pair<std::string, int>, std::unique_ptr<icu::Collator>> FCollators;
};

TCollatorCache& CollatorCache() {
  static TCollatorCache cache;
  return cache;
}

int IcuCompare(const icu::Collator& coll, std::u16string_view a, std::u16string_view b) {
  UErrorCode err = U_ZERO_ERROR;
  const UCollationResult r =
      coll.compare(reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                   reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()), err);
  if (U_FAILURE(err)) throw EVdbEngine(errText, {TVdbFmtArg("String comparison failed")});
  return r == UCOL_LESS ? -1 : r == UCOL_EQUAL ? 0 : 1;
}

// The UTF-16 unit of each byte of a single-byte code page, made once per code page through
// the converter itself (so that the two never differ); null when a byte does not give
// exactly one unit (multi-byte code pages).
const char16_t* SingleByteTable(std::uint16_t codePage) {
  static std::mutex mutex;
  static std::map<std::uint16_t, std::unique_ptr<std::array<char16_t, 256>>> tables;
  std::lock_guard lock(mutex);
  auto it = tables.find(codePage);
  if (it == tables.end()) {
    auto table = std::make_unique<std::array<char16_t, 256>>();
    std::u16string wide;
    for (int b = 0; b < 256 && table; ++b) {
      try {
        TvuCodePage::ToUnicode(codePage, std::string(1, static_cast<char>(b)), wide);
      } catch (const EVdbEngine&) {
        wide.clear();  // a lead byte alone: a multi-byte code page
      }
      if (wide.size() == 1) {
        (*table)[static_cast<std::size_t>(b)] = wide[0];
      } else {
        table.reset();
      }
    }
    it = tables.emplace(codePage, std::move(table)).first;
  }
  return it->second ? it->second->data() : nullptr;
}

void Widen(const char16_t* table, std::string_view bytes, std::u16string& out) {
  out.resize(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) out[i] = table[static_cast<std::uint8_t>(bytes[i])];
}

// Primary weights of the letters of a single-byte code page under one collator, for the
// comparisons the primary level decides (it comes first: a primary difference settles the
// order whatever follows).
//
// First weights: where letters begin at the first difference of two texts, the first primary
// weights of the letters that can begin with the two bytes there decide when they lie apart
// (a byte in no contraction or prefix context never joins a neighbour: its only letter is
// itself), and a text that goes on with a letter where the other ends is the greater.
//
// Otherwise both texts are read as letters from the last place before their first difference
// where no letter can span (a character in no contraction ends its letter): contractions
// longest first, as the collator matches them, every letter giving the primary weights of its
// collation elements. The first differing weight decides; equal weights to the end leave the
// lower levels to the collator.
struct TPrimaryTable {
  static constexpr std::uint8_t kUnknown = 0xFF;
  struct TLetter {
    std::string Bytes;
    std::array<std::uint16_t, 4> Weights{};
    std::uint8_t Count = 0;
  };
  std::array<bool, 256> Joins{};                 // in a contraction
  std::array<std::array<std::uint16_t, 3>, 256> Weights{};  // the character alone
  std::array<std::uint8_t, 256> Counts{};        // kUnknown: not read here
  std::array<std::vector<TLetter>, 256> Letters;  // contractions by first byte, longest first
  // The second bytes of the contractions of each first byte, 64 to a word: most characters
  // that can begin a letter do not begin one where they stand, which one bit tells.
  std::array<std::array<std::uint64_t, 4>, 256> Seconds{};
  // The lowest and the highest first primary weight of the letters that can begin with each
  // byte (the byte alone, or a contraction it begins). 0: one of them has no primary weight or
  // is not read here; joining bytes have none unless letters are read.
  std::array<std::uint16_t, 256> FirstLow{};
  std::array<std::uint16_t, 256> FirstHigh{};
  bool ReadsLetters = false;

  bool MayBeginLetter(std::uint8_t first, std::uint8_t second) const {
    return (Seconds[first][second >> 6] >> (second & 63)) & 1;
  }
};

// Primary weights of the collation elements of `text`; false when one does not fit 16 bits
// or more than `max` come.
bool PrimaryWeights(const icu::RuleBasedCollator& rules, const icu::UnicodeString& text, std::uint16_t* out,
                    std::uint8_t max, std::uint8_t& count) {
  std::unique_ptr<icu::CollationElementIterator> ces(rules.createCollationElementIterator(text));
  if (!ces) return false;
  UErrorCode err = U_ZERO_ERROR;
  count = 0;
  for (int32_t ce = ces->next(err); ce != icu::CollationElementIterator::NULLORDER; ce = ces->next(err)) {
    if (U_FAILURE(err)) return false;
    const auto primary = static_cast<std::uint16_t>(icu::CollationElementIterator::primaryOrder(ce));
    // A continuation carries the rest of a longer weight: a primary there does not fit.
    if ((ce & 0xC0) == 0xC0) {
      if (primary != 0) return false;
      continue;
    }
    if (primary == 0) continue;
    if (count == max) return false;
    out[count++] = primary;
  }
  return !U_FAILURE(err);
}

// The contractions and expansions of a locale's collators, with or without the prefix contexts
// read as strings. They follow from the collation data alone, which every collator made for one
// locale shares whatever its strength or case level; reading them walks all of that data, the
// root's included, which costs far more than anything that uses them: each set is read once
// per locale and kept for the life of the process, and only read afterwards.
struct TJoinSets {
  bool Ok = false;
  icu::UnicodeSet Contractions;
  icu::UnicodeSet Expansions;
};

const TJoinSets& JoinSetsOf(const std::string& locale, const icu::RuleBasedCollator& rules, bool prefixes) {
  static std::mutex mutex;
  static std::map<std::pair<std::string, bool>, std::unique_ptr<TJoinSets>> cache;
  std::lock_guard lock(mutex);
  auto& slot = cache[{locale, prefixes}];
  if (!slot) {
    auto sets = std::make_unique<TJoinSets>();
    UErrorCode err = U_ZERO_ERROR;
    ucol_getContractionsAndExpansions(rules.toUCollator(), sets->Contractions.toUSet(), sets->Expansions.toUSet(),
                                      prefixes, &err);
    sets->Ok = U_SUCCESS(err);
    slot = std::move(sets);
  }
  return *slot;
}

const TPrimaryTable* MakePrimaryTable(const std::string& locale, const icu::Collator& coll, const char16_t* bytes) {
  const auto* rules = dynamic_cast<const icu::RuleBasedCollator*>(&coll);
  if (rules == nullptr || bytes == nullptr) return nullptr;
  UErrorCode err = U_ZERO_ERROR;
  if (rules->getAttribute(UCOL_ALTERNATE_HANDLING, err) != UCOL_NON_IGNORABLE ||
      rules->getAttribute(UCOL_NUMERIC_COLLATION, err) != UCOL_OFF ||
      rules->getAttribute(UCOL_NORMALIZATION_MODE, err) != UCOL_OFF || U_FAILURE(err)) {
    return nullptr;
  }
  UErrorCode reorderErr = U_ZERO_ERROR;
  if (rules->getReorderCodes(nullptr, 0, reorderErr) != 0) return nullptr;
  const TJoinSets& withPrefixes = JoinSetsOf(locale, *rules, true);
  const TJoinSets& withoutPrefixes = JoinSetsOf(locale, *rules, false);
  if (!withPrefixes.Ok || !withoutPrefixes.Ok) return nullptr;
  const icu::UnicodeSet& contractions = withPrefixes.Contractions;
  const icu::UnicodeSet& plain = withoutPrefixes.Contractions;
  // Contractions (and prefix contexts) of characters outside the code page never match its text.
  icu::UnicodeSet repertoire;
  std::map<char16_t, std::uint8_t> byteOf;
  bool marks = false;
  for (int b = 255; b >= 0; --b) {
    repertoire.add(bytes[b]);
    byteOf[bytes[b]] = static_cast<std::uint8_t>(b);
    if (u_getCombiningClass(bytes[b]) != 0) marks = true;
  }
  auto table = std::make_unique<TPrimaryTable>();
  // Letters are read only where the collator matches contractions as plain runs of characters:
  // no prefix contexts and no combining marks (which it may skip inside a contraction).
  bool readsLetters = !marks;
  std::vector<icu::UnicodeString> joining;
  icu::UnicodeSet contractionEnds;  // last characters of the code page's contractions
  std::vector<char16_t> contexts;   // characters before which another one maps differently
  for (icu::UnicodeSetIterator it(contractions); it.next();) {
    if (!it.isString()) return nullptr;  // not a contraction: nothing to rely on
    const icu::UnicodeString& text = it.getString();
    if (!repertoire.containsAll(text)) continue;
    if (plain.contains(text)) {
      contractionEnds.add(text.charAt(text.length() - 1));
    } else if (text.length() == 2) {
      contexts.push_back(text.charAt(0));
    } else {
      readsLetters = false;
    }
    joining.push_back(text);
  }
  // A prefix context reads like a two-character letter (the character before and the one
  // after in its context) unless a contraction can end with its first character: the context
  // looks at the text's characters whatever letter they belong to.
  for (char16_t c : contexts) {
    if (contractionEnds.contains(c)) readsLetters = false;
  }
  icu::UnicodeSet joined;
  for (const auto& text : joining) {
    joined.addAll(text);
    TPrimaryTable::TLetter letter;
    for (int32_t k = 0; k < text.length(); ++k) letter.Bytes += static_cast<char>(byteOf[text.charAt(k)]);
    if (text.length() < 2 || text.length() > 8 ||
        !PrimaryWeights(*rules, text, letter.Weights.data(), 4, letter.Count)) {
      readsLetters = false;
      continue;
    }
    const auto second = static_cast<std::uint8_t>(letter.Bytes[1]);
    table->Seconds[static_cast<std::uint8_t>(letter.Bytes[0])][second >> 6] |= std::uint64_t{1} << (second & 63);
    table->Letters[static_cast<std::uint8_t>(letter.Bytes[0])].push_back(std::move(letter));
  }
  for (auto& letters : table->Letters) {
    std::stable_sort(letters.begin(), letters.end(),
                     [](const auto& x, const auto& y) { return x.Bytes.size() > y.Bytes.size(); });
  }
  for (int b = 0; b < 256; ++b) {
    const char16_t c = bytes[b];
    table->Joins[b] = joined.contains(c);
    table->Counts[b] = TPrimaryTable::kUnknown;
    // A byte that does not stand for its own character (several bytes of one) is never read.
    if (byteOf[c] != b || (c >= 0xD800 && c <= 0xDFFF) || u_getCombiningClass(c) != 0) continue;
    std::uint8_t count = 0;
    if (!PrimaryWeights(*rules, icu::UnicodeString(static_cast<UChar>(c)), table->Weights[b].data(), 3, count)) {
      continue;
    }
    table->Counts[b] = count;
  }
  table->ReadsLetters = readsLetters;
  for (int b = 0; b < 256; ++b) {
    if (table->Counts[b] == TPrimaryTable::kUnknown || table->Counts[b] == 0) continue;
    if (table->Joins[b] && !readsLetters) continue;
    std::uint16_t low = table->Weights[b][0], high = low;
    bool known = true;
    for (const auto& letter : table->Letters[b]) {
      if (letter.Count == 0) known = false;
      low = std::min(low, letter.Weights[0]);
      high = std::max(high, letter.Weights[0]);
    }
    if (!known) continue;
    table->FirstLow[b] = low;
    table->FirstHigh[b] = high;
  }
  return table.release();
}

// One primary table per collator, for the life of the process.
const TPrimaryTable* PrimaryTableFor(const std::string& locale, const icu::Collator& coll, const char16_t* bytes) {
  static std::mutex mutex;
  static std::map<const icu::Collator*, std::unique_ptr<const TPrimaryTable>> tables;
  std::lock_guard lock(mutex);
  auto it = tables.find(&coll);
  if (it == tables.end()) it = tables.emplace(&coll, MakePrimaryTable(locale, coll, bytes)).first;
  return it->second.get();
}

// The primary weights of a text read letter by letter from a given place.
class TPrimaryReader {
 public:
  TPrimaryReader(const TPrimaryTable& t, std::string_view text, std::size_t pos) : FTable(t), FText(text), FPos(pos) {}
  // The next weight: 1, 0 at the end, -1 when a character is not read here.
  int Next(std::uint16_t& weight) {
    while (FCount == 0) {
      if (FPos >= FText.size()) return 0;
      if (!ReadLetter()) return -1;
    }
    weight = *FWeights++;
    --FCount;
    return 1;
  }

 private:
  // The letter at FPos: its weights, and FPos after it; false when it is not read here.
  bool ReadLetter() {
    const char* p = FText.data() + FPos;
    const auto b = static_cast<std::uint8_t>(p[0]);
    const std::size_t left = FText.size() - FPos;
    // Every letter has two characters at least: the second one rules most out at once.
    if (left >= 2 && FTable.MayBeginLetter(b, static_cast<std::uint8_t>(p[1]))) {
      for (const auto& letter : FTable.Letters[b]) {
        const std::size_t size = letter.Bytes.size();
        if (size > left || letter.Bytes[1] != p[1]) continue;
        std::size_t k = 2;
        while (k < size && letter.Bytes[k] == p[k]) ++k;
        if (k == size) {
          FWeights = letter.Weights.data();
          FCount = letter.Count;
          FPos += size;
          return true;
        }
      }
    }
    if (FTable.Counts[b] == TPrimaryTable::kUnknown) return false;
    FWeights = FTable.Weights[b].data();
    FCount = FTable.Counts[b];
    ++FPos;
    return true;
  }

  const TPrimaryTable& FTable;
  std::string_view FText;
  std::size_t FPos;
  const std::uint16_t* FWeights = nullptr;
  std::uint8_t FCount = 0;  // weights of the current letter not yet taken
};

// Length of the common start of two texts, eight bytes at a time.
inline std::size_t CommonStart(const char* a, const char* b, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      const std::uint64_t d = x ^ y;
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<std::size_t>(std::countr_zero(d) >> 3);
      } else {
        return i + static_cast<std::size_t>(std::countl_zero(d) >> 3);
      }
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// ComparePrimary's reading of both texts letter by letter, from the last place before their
// first difference `i` where no letter spans. Kept out of line: the single weights decide most
// comparisons without it.
[[gnu::noinline]] int ComparePrimaryLetters(const TPrimaryTable& t, std::string_view a, std::string_view b,
                                            std::size_t i) {
  // Back to where no letter spans: after a character in no contraction, or the start.
  std::size_t j = i;
  while (j > 0 && t.Joins[static_cast<std::uint8_t>(a[j - 1])]) --j;
  TPrimaryReader ra(t, a, j), rb(t, b, j);
  for (;;) {
    std::uint16_t wa = 0, wb = 0;
    const int ha = ra.Next(wa), hb = rb.Next(wb);
    if (ha < 0 || hb < 0) return 2;
    if (ha == 0 || hb == 0) return ha == hb ? 2 : (ha == 0 ? -1 : 1);
    if (wa != wb) return wa < wb ? -1 : 1;
  }
}

// The comparison the primary weights decide alone: 0 = equal texts, -1/1, or 2 = undecided.
//
// Letters begin at the first difference `i` in both texts when no letter can span it: at the
// start, after a character in no contraction, or before characters in none on both sides.
// The identical start then gives the same weights on both sides, and the next one is the first
// weight of the letter at `i`: when the first weights of the letters that can begin with the
// two characters there lie apart, they decide; a text that goes on with a letter where the
// other ends is the greater.
inline int ComparePrimary(const TPrimaryTable& t, std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  const std::size_t i = CommonStart(a.data(), b.data(), n);
  const bool aEnds = i == a.size(), bEnds = i == b.size();
  if (aEnds && bEnds) return 0;
  const auto ca = aEnds ? std::uint8_t{0} : static_cast<std::uint8_t>(a[i]);
  const auto cb = bEnds ? std::uint8_t{0} : static_cast<std::uint8_t>(b[i]);
  if (i == 0 || !t.Joins[static_cast<std::uint8_t>(a[i - 1])] ||
      ((aEnds || !t.Joins[ca]) && (bEnds || !t.Joins[cb]))) {
    if (aEnds) {
      if (t.FirstLow[cb] != 0) return -1;
    } else if (bEnds) {
      if (t.FirstLow[ca] != 0) return 1;
    } else if (t.FirstLow[ca] != 0 && t.FirstLow[cb] != 0) {
      if (t.FirstHigh[ca] < t.FirstLow[cb]) return -1;
      if (t.FirstHigh[cb] < t.FirstLow[ca]) return 1;
    }
  }
  if (!t.ReadsLetters) return 2;
  return ComparePrimaryLetters(t, a, b, i);
}

std::u16string CaseMap(std::u16string_view s, const std::string& locale, bool upper) {
  icu::UnicodeString u(reinterpret_cast<const UChar*>(s.data()), static_cast<int32_t>(s.size()));
  const icu::Locale loc(locale.empty() ? "en" : locale.c_str());
  if (upper) u.toUpper(loc);
  else u.toLower(loc);
  return std::u16string(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
}

// ---------------------------------------------------------------------------------------------
// Letters of a named collation, for the bounds of a prefix

// The primary weights of a text as bytes (texts with equal primary weights give equal keys).
std::string PrimaryKey(const icu::Collator& primary, std::u16string_view s) {
  const auto* chars = reinterpret_cast<const UChar*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  std::string key(64, '\0');
  int32_t n = primary.getSortKey(chars, length, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
  if (n > static_cast<int32_t>(key.size())) {
    key.assign(static_cast<std::size_t>(n), '\0');
    n = primary.getSortKey(chars, length, reinterpret_cast<uint8_t*>(key.data()), n);
  }
  key.resize(static_cast<std::size_t>(std::max(n, 0)));
  return key;
}

// Length of the code point at `i` (a surrogate pair counts 2).
std::size_t CodePointLength(std::u16string_view s, std::size_t i) {
  return (s[i] >= 0xD800 && s[i] <= 0xDBFF && i + 1 < s.size()) ? 2 : 1;
}

// Every multi-character letter (contraction) by the primary key of its first character, and
// the characters of the code page that sort as one letter, in ascending primary order. Made
// once per primary collator and code page: they depend on nothing else, so the case and
// accent variants of one language ("HU", "HU_CS_AS", ...) share them.
struct TLetterTables {
  std::map<std::string, std::vector<std::u16string>> ContractionsByFirst;
  std::vector<std::u16string> Ascending;

  // The bounds are a function of the prefix and the tables alone, and a query asks for the
  // same few prefixes again and again: they are kept, a bounded number of them.
  static constexpr std::size_t kMaxKeptBounds = 512;
  struct TUpper {
    bool Found = false;
    std::u16string Bound;
  };
  std::mutex BoundsMutex;
  std::unordered_map<std::u16string, std::u16string> Lower;
  std::unordered_map<std::u16string, TUpper> Upper[2];  // by `wide`
};

TLetterTables& LetterTables(const TVdbCollation& collation, const icu::Collator& primary) {
  static std::mutex mutex;
  static std::map<std::pair<const icu::Collator*, std::uint16_t>, std::unique_ptr<TLetterTables>> cache;
  std::lock_guard lock(mutex);
  auto& slot = cache[{&primary, collation.CodePage()}];
  if (slot) return *slot;
  auto tables = std::make_unique<TLetterTables>();
  const icu::UnicodeSet none;
  const icu::UnicodeSet* expansionsOf = &none;
  if (const auto* rules = dynamic_cast<const icu::RuleBasedCollator*>(&primary)) {
    const TJoinSets& sets = JoinSetsOf(collation.IcuLocale(), *rules, false);
    if (!sets.Ok) throw EVdbEngine(errText, {TVdbFmtArg("Reading the letters of a collation failed")});
    expansionsOf = &sets.Expansions;
    icu::UnicodeSetIterator it(sets.Contractions);
    while (it.next()) {
      if (!it.isString()) continue;
      const icu::UnicodeString& u = it.getString();
      std::u16string s(reinterpret_cast<const char16_t*>(u.getBuffer()), static_cast<std::size_t>(u.length()));
      if (s.size() < 2) continue;
      tables->ContractionsByFirst[PrimaryKey(primary, std::u16string_view(s).substr(0, CodePointLength(s, 0)))]
          .push_back(std::move(s));
    }
  }
  for (int b = 0x20; b < 0x100; ++b) {
    std::u16string wide;
    try {
      TvuCodePage::ToUnicode(collation.CodePage(), std::string(1, static_cast<char>(b)), wide);
    } catch (const EVdbEngine&) {
      continue;
    }
    if (wide.size() != 1 || TvuCodePage::FromUnicode(collation.CodePage(), wide) != std::string(1, static_cast<char>(b)))
      continue;
    // A character that sorts as several ("ß" as "ss", "™" as "TM") begins with a lesser letter
    // than the comparison of whole texts suggests: never a bound's last character.
    if (expansionsOf->contains(static_cast<UChar32>(wide[0]))) continue;
    tables->Ascending.push_back(std::move(wide));
  }
  std::stable_sort(tables->Ascending.begin(), tables->Ascending.end(),
                   [&](const std::u16string& a, const std::u16string& b) { return IcuCompare(primary, a, b) < 0; });
  slot = std::move(tables);
  return *slot;
}

// How far the letters that may begin at each position of a prefix can reach: Reach[i] is the
// end of the longest letter whose characters, as far as the prefix goes, compare equal to the
// prefix's at primary strength (at least i + 1). A position j is a letter boundary in every
// text that begins with the prefix when no letter starting before j reaches past it.
struct TPrefixLetters {
  std::vector<std::size_t> Reach;
  // Letters that begin inside the prefix and reach past its end: (start, letter).
  std::vector<std::pair<std::size_t, const std::u16string*>> Crossing;

  TPrefixLetters(std::u16string_view prefix, const TLetterTables& tables, const icu::Collator& primary)
      : Reach(prefix.size()) {
    const std::size_t n = prefix.size();
    for (std::size_t i = 0; i < n; ++i) {
      Reach[i] = i + 1;
      auto it = tables.ContractionsByFirst.find(PrimaryKey(primary, prefix.substr(i, CodePointLength(prefix, i))));
      if (it == tables.ContractionsByFirst.end()) continue;
      for (const std::u16string& c : it->second) {
        const std::size_t m = std::min(c.size(), n - i);
        if (IcuCompare(primary, std::u16string_view(c).substr(0, m), prefix.substr(i, m)) != 0) continue;
        Reach[i] = std::max(Reach[i], i + c.size());
        if (i + c.size() > n) Crossing.emplace_back(i, &c);
      }
    }
  }
  bool IsBoundary(std::size_t j) const {
    for (std::size_t i = 0; i < j; ++i)
      if (Reach[i] > j) return false;
    return true;
  }
};

std::u16string LowerBoundOf(std::u16string_view prefix, const TLetterTables& tables, const icu::Collator& primary) {
  const TPrefixLetters letters(prefix, tables, primary);
  // A letter that takes characters after the prefix must not sort below the prefix's own
  // letters there, or the prefix is no lower bound; cut before such a letter.
  std::size_t cut = prefix.size();
  for (const auto& [start, letter] : letters.Crossing)
    if (IcuCompare(primary, prefix.substr(start), *letter) >= 0) cut = std::min(cut, start);
  if (cut == prefix.size()) return std::u16string(prefix);
  while (cut > 0 && !letters.IsBoundary(cut)) --cut;
  return std::u16string(prefix.substr(0, cut));
}

bool UpperBoundOf(std::u16string_view prefix, bool wide, const TLetterTables& tables, const icu::Collator& primary,
                  std::u16string& bound) {
  const TPrefixLetters letters(prefix, tables, primary);
  // From the last letter backwards: the first boundary j where a character sorts above every
  // letter that can begin at j. A text beginning with the prefix has at j a letter no greater,
  // so it is less than prefix[0, j) followed by that character, whatever follows.
  for (std::size_t j = prefix.size(); j-- > 0;) {
    if (!letters.IsBoundary(j)) continue;
    std::u16string_view highest = prefix.substr(j);
    std::u16string highestLetter;
    auto it = tables.ContractionsByFirst.find(PrimaryKey(primary, prefix.substr(j, CodePointLength(prefix, j))));
    if (it != tables.ContractionsByFirst.end()) {
      const std::size_t rest = prefix.size() - j;
      for (const std::u16string& c : it->second) {
        if (c.size() <= rest) continue;
        if (IcuCompare(primary, std::u16string_view(c).substr(0, rest), prefix.substr(j)) != 0) continue;
        if (IcuCompare(primary, c, highest) > 0) {
          highestLetter = c;
          highest = highestLetter;
        }
      }
    }
    const auto above = std::partition_point(tables.Ascending.begin(), tables.Ascending.end(),
                                            [&](const std::u16string& y) { return IcuCompare(primary, y, highest) <= 0; });
    if (above != tables.Ascending.end()) {
      bound = std::u16string(prefix.substr(0, j)) + *above;
      return true;
    }
    if (wide) {
      // U+FFFF has the greatest primary weight of all.
      bound = std::u16string(prefix.substr(0, j)) + u'\uFFFF';
      return true;
    }
  }
  return false;
}

}  // namespace

TVdbCollation::TVdbCollation(std::u16string name, std::uint32_t localeId, std::string icuLocale,
                             TStrCmpOptions options, std::uint16_t codePage)
    : FName(std::move(name)), FLocaleId(localeId), FIcuLocale(std::move(icuLocale)), FOptions(options),
      FCodePage(codePage) {}

const TVdbCollation& TVdbCollation::Resolve(std::u16string_view name) { return CollationCache().Get(name); }

const TVdbCollation& TVdbCollation::BuiltIn() {
  static const TVdbCollation& builtIn = Resolve(u"");
  return builtIn;
}

int TVdbCollation::CompareAnsi(std::string_view a, std::string_view b, TStrCmpOptions extra) const {
  // Identical bytes are equal under every collation; index searches meet them at every
  // exact match, so they skip the conversion.
  if (a == b) return 0;
  const TStrCmpOptions options = FOptions | extra;
  if (IsBuiltIn()) return VdbBuiltInCompareAnsi(a, b, options);
  a = CutAtNul(a);
  b = CutAtNul(b);
  // Nearly every comparison of an index search is decided by primary weights: it needs
  // neither a conversion nor the collator. A table exists only for a single-byte code page.
  if (const void* primary = PrimaryTable(options)) {
    const int r = ComparePrimary(*static_cast<const TPrimaryTable*>(primary), a, b);
    if (r != 2) return r;
  }
  return CompareAnsiByCollator(a, b, options);
}

const void* TVdbCollation::ResolvePrimaryTable(TStrCmpOptions options) const {
  const int slot = PrimarySlot(options);
  const char16_t* table = ByteTable();
  const void* primary =
      table == nullptr ? nullptr
                       : PrimaryTableFor(FIcuLocale, *static_cast<const icu::Collator*>(CollatorFor(options)), table);
  if (primary == nullptr) primary = &FPrimaryTables[slot];  // marks "none" (never read)
  FPrimaryTables[slot].store(primary, std::memory_order_release);
  return primary;
}

int TVdbCollation::CompareAnsiByCollator(std::string_view a, std::string_view b, TStrCmpOptions options) const {
  const char16_t* table = ByteTable();
  if (table != nullptr) {
    const auto& coll = *static_cast<const icu::Collator*>(CollatorFor(options));
    // Short texts (every index key) are widened on the stack.
    constexpr std::size_t kStack = 256;
    if (a.size() <= kStack && b.size() <= kStack) {
      char16_t wa[kStack], wb[kStack];
      for (std::size_t i = 0; i < a.size(); ++i) wa[i] = table[static_cast<std::uint8_t>(a[i])];
      for (std::size_t i = 0; i < b.size(); ++i) wb[i] = table[static_cast<std::uint8_t>(b[i])];
      return IcuCompare(coll, std::u16string_view(wa, a.size()), std::u16string_view(wb, b.size()));
    }
  }
  const auto& coll = *static_cast<const icu::Collator*>(CollatorFor(options));
  thread_local std::u16string wideA, wideB;
  if (table != nullptr) {
    Widen(table, a, wideA);
    Widen(table, b, wideB);
  } else {
    TvuCodePage::ToUnicode(FCodePage, a, wideA);
    TvuCodePage::ToUnicode(FCodePage, b, wideB);
  }
  return IcuCompare(coll, wideA, wideB);
}

int TVdbCollation::CompareWide(std::u16string_view a, std::u16string_view b, TStrCmpOptions extra) const {
  const TStrCmpOptions options = FOptions | extra;
  if (IsBuiltIn()) return VdbBuiltInCompareWide(a, b, options);
  return IcuCompare(*static_cast<const icu::Collator*>(CollatorFor(options)), CutAtNul(a), CutAtNul(b));
}

const void* TVdbCollation::CollatorFor(TStrCmpOptions options) const {
  const int slot = PrimarySlot(options);
  const void* coll = FCollators[slot].load(std::memory_order_acquire);
  if (!coll) {
    coll = &CollatorCache().Get(FIcuLocale, FLocaleId, options);
    FCollators[slot].store(coll, std::memory_order_release);
  }
  return coll;
}

const char16_t* TVdbCollation::ByteTable() const {
  if (FByteTableKnown.load(std::memory_order_acquire)) return FByteTable.load(std::memory_order_acquire);
  const char16_t* table = SingleByteTable(FCodePage);
  FByteTable.store(table, std::memory_order_release);
  FByteTableKnown.store(true, std::memory_order_release);
  return table;
}

std::string TVdbCollation::CollatorVersion() const {
  if (IsBuiltIn()) return {};
  UVersionInfo version;
  static_cast<const icu::Collator*>(CollatorFor(FOptions))->getVersion(version);
  char text[U_MAX_VERSION_STRING_LENGTH] = {};
  u_versionToString(version, text);
  return text;
}

std::u16string TVdbCollation::NamedLowerBound(std::u16string_view prefix) const {
  const auto& primary = *static_cast<const icu::Collator*>(CollatorFor(0));
  TLetterTables& tables = LetterTables(*this, primary);
  const std::u16string key(prefix);
  {
    std::lock_guard lock(tables.BoundsMutex);
    if (auto it = tables.Lower.find(key); it != tables.Lower.end()) return it->second;
  }
  std::u16string bound = LowerBoundOf(prefix, tables, primary);
  std::lock_guard lock(tables.BoundsMutex);
  if (tables.Lower.size() >= TLetterTables::kMaxKeptBounds) tables.Lower.clear();
  tables.Lower.emplace(key, bound);
  return bound;
}

bool TVdbCollation::NamedUpperBound(std::u16string_view prefix, bool wide, std::u16string& bound) const {
  const auto& primary = *static_cast<const icu::Collator*>(CollatorFor(0));
  TLetterTables& tables = LetterTables(*this, primary);
  auto& kept = tables.Upper[wide ? 1 : 0];
  const std::u16string key(prefix);
  {
    std::lock_guard lock(tables.BoundsMutex);
    if (auto it = kept.find(key); it != kept.end()) {
      if (it->second.Found) bound = it->second.Bound;
      return it->second.Found;
    }
  }
  TLetterTables::TUpper made;
  made.Found = UpperBoundOf(prefix, wide, tables, primary, made.Bound);
  if (made.Found) bound = made.Bound;
  const bool found = made.Found;
  std::lock_guard lock(tables.BoundsMutex);
  if (kept.size() >= TLetterTables::kMaxKeptBounds) kept.clear();
  kept.emplace(key, std::move(made));
  return found;
}

std::u16string TVdbCollation::ToUpper(std::u16string_view s) const { return CaseMap(s, FIcuLocale, true); }
std::u16string TVdbCollation::ToLower(std::u16string_view s) const { return CaseMap(s, FIcuLocale, false); }

int VdbBuiltInCompareAnsi(std::string_view a, std::string_view b, TStrCmpOptions options) {
  return BuiltInCompare<char>(a, b, options);
}

int VdbBuiltInCompareWide(std::u16string_view a, std::u16string_view b, TStrCmpOptions options) {
  return BuiltInCompare<char16_t>(a, b, options);
}

std::uint16_t VdbCodePageOfLanguage(std::string_view language) {
  static const std::map<std::string_view, std::uint16_t> table = {
      // Central European
      {"hu", 1250}, {"pl", 1250}, {"cs", 1250}, {"sk", 1250}, {"sl", 1250}, {"hr", 1250},
      {"ro", 1250}, {"sq", 1250}, {"bs", 1250},
      // Cyrillic
      {"ru", 1251}, {"uk", 1251}, {"be", 1251}, {"bg", 1251}, {"mk", 1251}, {"sr", 1251},
      {"kk", 1251}, {"ky", 1251}, {"mn", 1251}, {"tt", 1251},
      {"el", 1253},
      {"tr", 1254}, {"az", 1254}, {"uz", 1254},
      {"he", 1255}, {"yi", 1255},
      {"ar", 1256}, {"fa", 1256}, {"ur", 1256},
      {"et", 1257}, {"lv", 1257}, {"lt", 1257},
      {"vi", 1258},
  };
  auto it = table.find(language);
  return it == table.end() ? std::uint16_t{1252} : it->second;
}

}  // namespace vdb
