/*
 * Orders index entries and moves tree pages through a page site. An entry is a record number,
 * whose first four bytes are read little-endian, followed by the key parts. TVdbIndexOrder
 * validates a key description once and turns each part into a plan; it then compares entries part
 * by part, using a fixed-offset path when every part is an integer, and breaks key ties by record
 * number. BuildEntry makes entries from records, and TVdbEntrySorter packs them into one arena and
 * sorts them. TVdbTreeBase reads and writes pages and header bytes through one lazily made site
 * with content stamps, and TVdbTreeIterator walks the tree, seeking again once the tree's change
 * count has moved.
 */
#include "storage/VdbTreeBase.h"

#include <algorithm>
#include <cstring>

#include "base/VdbErrorCodes.h"
#include "base/vuLittleEndian.h"

namespace vdb {

namespace {

// Returns the type as a string type only for 8-bit and wide string columns, else null, so the
// result also serves as a test.
const TVdbStringType* AsString(const TVdbDataType* type) {
  if (type == nullptr) return nullptr;
  if (type->ColumnType() != vctString && type->ColumnType() != vctWideString) return nullptr;
  return static_cast<const TVdbStringType*>(type);
}

std::uint32_t CharSize(const TVdbStringType& t) { return t.ColumnType() == vctWideString ? 2u : 1u; }

// Reads a little-endian length prefix: width 1 or 2 as given, and any other width as 4 bytes.
std::uint32_t ReadPrefix(const std::uint8_t* p, std::uint32_t width) {
  if (width == 1) return p[0];
  if (width == 2) return vuGetU16(p);
  return vuGetU32(p);
}

// Stores only the low bytes for the width: 300 written at width 1 stores 44.
void WritePrefix(std::uint8_t* p, std::uint32_t width, std::uint32_t value) {
  if (width == 1) {
    p[0] = static_cast<std::uint8_t>(value);
  } else if (width == 2) {
    vuPutU16(p, static_cast<std::uint16_t>(value));
  } else {
    vuPutU32(p, value);
  }
}

// A null byte at offset 0 leads the data; the decoding and building below take any other null byte
// to be the part's last byte.
bool NullFirst(const TVdbDataType& t) { return t.HasNullByte() && t.NullByteOffset() == 0; }

// A decoded string part: null, or the stored characters.
struct TStringPart {
  bool Null = false;
  const std::uint8_t* Chars = nullptr;
  std::uint32_t Count = 0;  // characters
};

}  // namespace

// Key bytes only; the record number in front of them is not counted.
std::int32_t TVdbKeyDesc::KeySize() const noexcept {
  std::int32_t size = 0;
  for (const auto& p : Parts) size += p.KeyLength;
  return size;
}

bool TVdbKeyDesc::HasStringPart() const noexcept {
  return std::any_of(Parts.begin(), Parts.end(), [](const TVdbKeyPart& p) { return AsString(p.Type); });
}

// Raises errInvalidIndexSpec on the first rule broken. A string part may be cut short but must
// keep room for its prefix and null byte: with a 2-byte prefix and a null byte its KeyLength must
// be 3 to DataSize. Other parts must be stored whole, and memos and blobs are refused.
void TVdbKeyDesc::Validate() const {
  auto bad = [](std::u16string text) { RaiseEngineError(errInvalidIndexSpec, {std::move(text)}); };
  if (Parts.empty()) bad(u"no key parts");
  if (VarSize && Level < 6) bad(u"variable-size keys below level 6");
  for (const auto& p : Parts) {
    if (p.Type == nullptr) bad(u"key part without type");
    const auto size = static_cast<std::int32_t>(p.Type->DataSize());
    if (const TVdbStringType* s = AsString(p.Type)) {
      const auto minimum =
          static_cast<std::int32_t>(s->SizeByteCount() + (s->HasNullByte() ? 1u : 0u));
      if (p.KeyLength > size || p.KeyLength < minimum) bad(u"string key length");
    } else if (p.KeyLength != size || size == 0 || p.Type->ColumnType() == vctMemo ||
               p.Type->ColumnType() == vctWideMemo || p.Type->ColumnType() == vctBlob) {
      bad(u"key length of " + p.Type->SqlName());
    }
    if (p.FieldOffset < 0) bad(u"field offset");
  }
}

// An entry shorter than four bytes yields 0 rather than raising.
std::int32_t VdbEntryRecNo(TVdbBytes entry) noexcept {
  return entry.size() < 4 ? 0 : static_cast<std::int32_t>(vuGetU32(entry.data()));
}

// An entry shorter than four bytes is left untouched.
void VdbSetEntryRecNo(std::span<std::uint8_t> entry, std::int32_t recNo) noexcept {
  if (entry.size() >= 4) vuPutU32(entry.data(), static_cast<std::uint32_t>(recNo));
}

// ---- TVdbIndexOrder

TVdbIndexOrder::TVdbIndexOrder(TVdbKeyDesc desc, std::u16string indexName)
    : FDesc(std::move(desc)), FIndexName(std::move(indexName)) {
  // Runs before the plans are built, so each part's Type is dereferenced only after the checks.
  FDesc.Validate();
  FPlans.reserve(FDesc.Parts.size());
  for (const auto& part : FDesc.Parts) {
    TPartPlan plan;
    plan.Type = part.Type;
    plan.Descending = part.Descending;
    plan.KeyLength = static_cast<std::size_t>(part.KeyLength);
    const TVdbDataType& t = *part.Type;
    plan.HasNull = t.HasNullByte();
    if (const TVdbStringType* s = AsString(&t)) {
      plan.Kind = CharSize(*s) == 1 ? TPartPlan::pkString : TPartPlan::pkWideString;
      plan.Collation = &s->Collation();
      plan.VarSize = FDesc.VarSize;
      // In variable-size keys BuildEntry writes any null byte first, so NullFirst holds there
      // whatever the field layout.
      plan.NullFirst = FDesc.VarSize || NullFirst(*s);
      plan.SizeBytes = s->SizeByteCount();
      plan.CharSize = CharSize(*s);
      plan.MaxLength = static_cast<std::uint32_t>(s->MaxLength());
    } else if (t.IsInteger()) {
      plan.Kind = TPartPlan::pkInteger;
      plan.NullOffset = plan.HasNull ? t.NullByteOffset() : 0;
      plan.DataOffset = t.DataOffset();
      // The null byte is not part of the value: KeyLength 5 with a null byte gives Width 4.
      plan.Width = static_cast<std::uint32_t>(part.KeyLength - (plan.HasNull ? 1 : 0));
      // Only byte and boolean columns read unsigned, and only at width 1; wider values are always
      // sign-extended.
      plan.Unsigned = t.ColumnType() == vctByte || t.ColumnType() == vctBoolean;
    }
    FPlans.push_back(plan);
  }
  // FIntegerKeyEnd is set only when every part is an integer; it marks where the key ends (record
  // number plus summed key lengths).
  if (std::all_of(FPlans.begin(), FPlans.end(), [](const TPartPlan& p) { return p.Kind == TPartPlan::pkInteger; })) {
    FIntegerKeyEnd = static_cast<std::size_t>(kVdbRecNoSize + FDesc.KeySize());
  }
}

void TVdbIndexOrder::Corrupt() const { RaiseEngineError(errIndexCorrupt, {FIndexName}); }

// A fixed-size part needs KeyLength bytes left; a variable-size part is measured from its prefix.
std::size_t TVdbIndexOrder::PartSize(const TPartPlan& plan, const std::uint8_t* p, std::size_t avail) const {
  if (!plan.VarSize) {
    if (avail < plan.KeyLength) Corrupt();
    return plan.KeyLength;
  }
  const char* chars = nullptr;
  std::uint32_t count = 0;
  return VarStringPart(plan, p, avail, chars, count);
}

// PartSize of a variable-size string part, with its characters (null: `chars` null). Stored
// whole, its count is the one of its prefix.
inline std::size_t TVdbIndexOrder::VarStringPart(const TPartPlan& plan, const std::uint8_t* p, std::size_t avail,
                                                 const char*& chars, std::uint32_t& count) const {
  // Layout is an optional null byte (0 means null, and the part is that one byte), a prefix, then
  // its characters. Null byte 1, 2-byte prefix 3 and 8-bit characters give size 1+2+3 = 6.
  std::size_t size = 0;
  chars = nullptr;
  count = 0;
  if (plan.HasNull) {
    if (avail < 1) Corrupt();
    if (p[0] == 0) return 1;
    size = 1;
  }
  const std::uint32_t w = plan.SizeBytes;
  if (avail < size + w) Corrupt();
  const std::uint32_t n = ReadPrefix(p + size, w);
  // Checking the count against MaxLength first keeps the size sum small before the overrun check
  // below.
  if (n > plan.MaxLength) Corrupt();
  chars = reinterpret_cast<const char*>(p + size + w);
  count = n;
  size += w + std::size_t{n} * plan.CharSize;
  if (size > avail || size > plan.KeyLength) Corrupt();
  return size;
}

// Counts the record number and every key part; bytes after the last part are not included.
std::size_t TVdbIndexOrder::UsedEntrySize(TVdbBytes entry) const {
  if (entry.size() < static_cast<std::size_t>(kVdbRecNoSize)) Corrupt();
  std::size_t pos = kVdbRecNoSize;
  for (const auto& plan : FPlans) pos += PartSize(plan, entry.data() + pos, entry.size() - pos);
  return pos;
}

inline int TVdbIndexOrder::CompareInteger(const TPartPlan& plan, const std::uint8_t* a, const std::uint8_t* b) {
  // Integers are most keys; reading them directly is the same order as the type's and
  // spares a value per side. A null (null byte 0) sorts first; fields without a null byte
  // use 0 as null, which sorts first among their non-negative values anyway.
  if (plan.HasNull) {
    // Two nulls compare equal; null against a value gives 0-1 = -1.
    const bool an = a[plan.NullOffset] == 0, bn = b[plan.NullOffset] == 0;
    if (an || bn) return (an ? 0 : 1) - (bn ? 0 : 1);
  }
  const std::uint32_t off = plan.DataOffset;
  auto read = [&](const std::uint8_t* p) -> std::int64_t {
    // Widths 1, 2 and 4 read as such; any other width reads 8 bytes.
    switch (plan.Width) {
      case 1: return plan.Unsigned ? p[off] : static_cast<std::int8_t>(p[off]);
      case 2: return static_cast<std::int16_t>(vuGetU16(p + off));
      case 4: return static_cast<std::int32_t>(vuGetU32(p + off));
      default: return static_cast<std::int64_t>(vuGetU64(p + off));
    }
  };
  const std::int64_t x = read(a), y = read(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int TVdbIndexOrder::ComparePart(const TPartPlan& plan, const std::uint8_t* a, std::size_t aSize,
                                const std::uint8_t* b, std::size_t bSize) const {
  // Integers are read directly, other non-string types go through the type's own index comparison,
  // and strings are decoded below.
  if (plan.Kind == TPartPlan::pkInteger) return CompareInteger(plan, a, b);
  if (plan.Kind == TPartPlan::pkOther) {
    // The type reads the bytes through a reference; it never writes through it.
    const TVdbDataType& t = *plan.Type;
    TVdbDataValue va, vb;
    t.SetReference(va, std::span<std::uint8_t>(const_cast<std::uint8_t*>(a), aSize), 0);
    t.SetReference(vb, std::span<std::uint8_t>(const_cast<std::uint8_t*>(b), bSize), 0);
    const int r = TVdbDataType::Compare(va, vb, t, t, 0, vcmIndex);
    // Maps the type's result to -1, 0 or 1.
    return r == vcrLess ? -1 : r == vcrGreater ? 1 : 0;
  }
  const std::uint32_t w = plan.SizeBytes;
  const std::uint32_t cs = plan.CharSize;
  auto decode = [&](const std::uint8_t* p, std::size_t size) {
    TStringPart r;
    const std::uint8_t* data = p;
    std::size_t avail = size;
    if (plan.HasNull) {
      // Wherever the null byte sits, it is taken out of the bytes left for the prefix and
      // characters.
      const std::uint8_t nullByte = plan.NullFirst ? p[0] : p[size - 1];
      r.Null = nullByte == 0;
      if (plan.NullFirst) ++data;
      --avail;
      if (r.Null) return r;
    }
    if (avail < w) Corrupt();
    // A count beyond the part is lowered to what fits: a truncated part keeps the prefix of
    // the whole field.
    const auto fits = static_cast<std::uint32_t>((avail - w) / cs);
    // With size 10, the null byte last, a 2-byte prefix and 8-bit characters: avail 9, fits
    // (9-2)/1 = 7, so a prefix of 20 reads as 7.
    r.Count = std::min(ReadPrefix(data, w), fits);
    r.Chars = data + w;
    return r;
  };
  const TStringPart x = decode(a, aSize);
  const TStringPart y = decode(b, bSize);
  // A null sorts before any value.
  if (x.Null || y.Null) return (x.Null ? 0 : 1) - (y.Null ? 0 : 1);
  if (plan.Kind == TPartPlan::pkString) {
    return plan.Collation->CompareAnsi(std::string_view(reinterpret_cast<const char*>(x.Chars), x.Count),
                                       std::string_view(reinterpret_cast<const char*>(y.Chars), y.Count));
  }
  // Wide characters are rebuilt from little-endian byte pairs before the wide collation compares
  // them.
  std::u16string wx(x.Count, u'\0'), wy(y.Count, u'\0');
  for (std::uint32_t i = 0; i < x.Count; ++i) wx[i] = static_cast<char16_t>(vuGetU16(x.Chars + 2 * i));
  for (std::uint32_t i = 0; i < y.Count; ++i) wy[i] = static_cast<char16_t>(vuGetU16(y.Chars + 2 * i));
  return plan.Collation->CompareWide(wx, wy);
}

// Each integer part starts KeyLength bytes after the previous one; nothing here checks entry
// length, which callers settle with HoldsIntegerKeys.
inline int TVdbIndexOrder::CompareIntegerKeys(TVdbBytes a, TVdbBytes b) const {
  std::size_t pos = kVdbRecNoSize;
  for (const auto& plan : FPlans) {
    const int r = CompareInteger(plan, a.data() + pos, b.data() + pos);
    // Direction applies per part, so one key may mix ascending and descending parts.
    if (r != 0) return plan.Descending ? -r : r;
    pos += plan.KeyLength;
  }
  return 0;
}

int TVdbIndexOrder::CompareKeys(TVdbBytes a, TVdbBytes b) const {
  // Keys of integer parts alone have every part at its fixed place; a short entry takes the
  // general way, which finds out part by part where it ends.
  if (HoldsIntegerKeys(a, b)) return CompareIntegerKeys(a, b);
  return CompareKeysByParts(a, b);
}

// Parts are measured one at a time because a variable-size part moves every later part.
int TVdbIndexOrder::CompareKeysByParts(TVdbBytes a, TVdbBytes b) const {
  if (a.size() < static_cast<std::size_t>(kVdbRecNoSize) ||
      b.size() < static_cast<std::size_t>(kVdbRecNoSize)) {
    Corrupt();
  }
  std::size_t pa = kVdbRecNoSize, pb = kVdbRecNoSize;
  for (const auto& plan : FPlans) {
    std::size_t sa, sb;
    int r;
    // Variable-size wide strings are not taken here; they go through PartSize and ComparePart.
    if (plan.VarSize && plan.Kind == TPartPlan::pkString) {
      // A variable-size 8-bit string is measured and read in one pass per side.
      const char* ca;
      const char* cb;
      std::uint32_t na, nb;
      sa = VarStringPart(plan, a.data() + pa, a.size() - pa, ca, na);
      sb = VarStringPart(plan, b.data() + pb, b.size() - pb, cb, nb);
      // A null string (null chars) sorts before any value.
      if (ca == nullptr || cb == nullptr) {
        r = (ca == nullptr ? 0 : 1) - (cb == nullptr ? 0 : 1);
      } else {
        r = plan.Collation->CompareAnsi(std::string_view(ca, na), std::string_view(cb, nb));
      }
    } else {
      sa = PartSize(plan, a.data() + pa, a.size() - pa);
      sb = PartSize(plan, b.data() + pb, b.size() - pb);
      r = ComparePart(plan, a.data() + pa, sa, b.data() + pb, sb);
    }
    if (r != 0) {
      // The result is reduced to -1 or 1 before a descending part flips it.
      r = r < 0 ? -1 : 1;
      return plan.Descending ? -r : r;
    }
    pa += sa;
    pb += sb;
  }
  return 0;
}

// Ties on the key fall to the record number, compared as signed, so entries compare equal only
// when key and record number both match.
int TVdbIndexOrder::Compare(TVdbBytes a, TVdbBytes b) const {
  // Every entry a search meets comes here: integer keys are compared without a further call.
  const int r = HoldsIntegerKeys(a, b) ? CompareIntegerKeys(a, b) : CompareKeysByParts(a, b);
  if (r != 0) return r;
  const std::int32_t ra = VdbEntryRecNo(a), rb = VdbEntryRecNo(b);
  return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// Non-string parts are copied whole. A variable-size string keeps its null byte, prefix and stored
// characters only. A fixed string copies KeyLength bytes and lowers its prefix to what fits:
// KeyLength 8, null first, 2-byte prefix, stored 10 gives (8-1-2)/1 = 5.
void TVdbIndexOrder::BuildEntry(std::span<const std::uint8_t> record, std::int32_t recNo,
                                std::vector<std::uint8_t>& entry) const {
  // Starts at EntrySize zeros and is cut to the bytes written, so variable-size entries come out
  // shorter.
  entry.assign(static_cast<std::size_t>(FDesc.EntrySize()), 0);
  vuPutU32(entry.data(), static_cast<std::uint32_t>(recNo));
  std::size_t pos = kVdbRecNoSize;
  for (const auto& part : FDesc.Parts) {
    const std::size_t fieldSize = part.Type->DataSize();
    const auto offset = static_cast<std::size_t>(part.FieldOffset);
    // Written so that offset plus fieldSize is never summed and cannot overflow.
    if (offset > record.size() || record.size() - offset < fieldSize) {
      RaiseEngineError(errText, u"Key field lies outside the record");
    }
    const std::uint8_t* field = record.data() + offset;
    const TVdbStringType* s = AsString(part.Type);
    if (s == nullptr) {
      std::memcpy(entry.data() + pos, field, fieldSize);
      pos += fieldSize;
      continue;
    }
    const std::uint32_t nb = s->HasNullByte() ? 1 : 0;
    const std::uint32_t w = s->SizeByteCount();
    const std::uint32_t cs = CharSize(*s);
    const bool nullFirst = NullFirst(*s);
    const std::uint8_t* data = field + (nullFirst ? nb : 0);
    const std::uint32_t stored =
        std::min(ReadPrefix(data, w), static_cast<std::uint32_t>(s->MaxLength()));
    std::uint8_t* out = entry.data() + pos;
    if (FDesc.VarSize) {
      std::size_t n = 0;
      if (nb != 0) {
        out[n++] = field[0];
        // A null variable-size string takes only its null byte.
        if (field[0] == 0) {
          pos += n;
          continue;
        }
      }
      WritePrefix(out + n, w, stored);
      std::memcpy(out + n + w, data + w, std::size_t{stored} * cs);
      pos += n + w + std::size_t{stored} * cs;
      continue;
    }
    const auto length = static_cast<std::size_t>(part.KeyLength);
    std::memcpy(out, field, length);
    const auto fits = static_cast<std::uint32_t>((length - nb - w) / cs);
    WritePrefix(out + (nullFirst ? nb : 0), w, std::min(stored, fits));
    // A trailing null byte moves to the shortened part's last byte, where decoding looks for it.
    if (nb != 0 && !nullFirst) out[length - 1] = field[fieldSize - 1];
    pos += length;
  }
  entry.resize(pos);
}

// ---- TVdbEntrySorter

void TVdbEntrySorter::Add(TVdbBytes entry) {
  // Entries are kept as offsets into one arena, so growing the arena keeps them valid where
  // pointers would not be.
  FOffsets.push_back(FArena.size());
  FArena.insert(FArena.end(), entry.begin(), entry.end());
  FEnds.push_back(FArena.size());
}

TVdbBytes TVdbEntrySorter::Entry(std::size_t index) const {
  const std::uint64_t start = FOffsets[index];
  return TVdbBytes(FArena.data() + start, static_cast<std::size_t>(FEnds[index] - start));
}

// Sorts a permutation of indices, then rebuilds the offsets and ends in that order; the arena
// bytes never move.
void TVdbEntrySorter::Sort(std::u16string_view indexName) {
  std::vector<std::size_t> order(FOffsets.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto bytes = [&](std::size_t i) {
    return TVdbBytes(FArena.data() + FOffsets[i], static_cast<std::size_t>(FEnds[i] - FOffsets[i]));
  };
  std::sort(order.begin(), order.end(),
            [&](std::size_t x, std::size_t y) { return FOrder.Compare(bytes(x), bytes(y)) < 0; });
  std::vector<std::uint64_t> starts(order.size()), ends(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    starts[i] = FOffsets[order[i]];
    ends[i] = FEnds[order[i]];
  }
  FOffsets.swap(starts);
  FEnds.swap(ends);
  // Neighbours equal under FOrder.Compare after sorting are duplicates, and the sort raises
  // errIndexInsert naming the index.
  for (std::size_t i = 1; i < FOffsets.size(); ++i) {
    if (FOrder.Compare(Entry(i - 1), Entry(i)) == 0) {
      RaiseEngineError(errIndexInsert, {std::u16string(indexName)});
    }
  }
}

// ---- TVdbTreeBase

TVdbTreeBase::TVdbTreeBase(TVdbClientStorage& storage, const IVdbEntryOrder& order,
                           std::int32_t offset, std::int16_t version)
    : FStorage(storage), FOrder(order), FOffset(offset), FVersion(version) {}

// Made on first use with stamps turned on, so each page access below can report ContentStamp.
TVdbStoragePageSite& TVdbTreeBase::Site() {
  if (!FSite) {
    FSite = FStorage.CreatePageSite();
    FSite->TrackContentStamps();
  }
  return *FSite;
}

// Nonzero only when the order breaks ties by record number and the entries differ only in it:
// renumbering 7 to 3 gives -1.
int TVdbTreeBase::RenumberSide(TVdbBytes from, TVdbBytes to) const {
  if (!FOrder.RecNoBreaksTies() || from.size() != to.size() || from.size() < kVdbRecNoSize ||
      std::memcmp(from.data() + kVdbRecNoSize, to.data() + kVdbRecNoSize, from.size() - kVdbRecNoSize) != 0) {
    return 0;
  }
  const std::int32_t a = VdbEntryRecNo(from), b = VdbEntryRecNo(to);
  return b < a ? -1 : b > a ? 1 : 0;
}

void TVdbTreeBase::RequireOpen() const {
  if (!FOpen) RaiseEngineError(errIndexRead, {FStorage.Name()});
}

void TVdbTreeBase::Corrupt(std::u16string_view) const {
  RaiseEngineError(errIndexCorrupt, {FStorage.Name()});
}

// Copies the whole page and returns its stamp, which PageUnchanged and WritePageBytesKept compare
// later.
std::uint64_t TVdbTreeBase::ReadPageBuf(std::int64_t pageNo, std::vector<std::uint8_t>& buf) {
  return Guarded([&] {
    buf.resize(static_cast<std::size_t>(FPageSize));
    Site().LoadPage(pageNo);
    Site().Read(0, buf.data(), FPageSize);
    return Site().ContentStamp();
  });
}

bool TVdbTreeBase::PageUnchanged(std::int64_t pageNo, std::uint64_t stamp) {
  // Stamp 0 marks a page content that cannot be vouched for, as WritePageBytesKept returns, so it
  // never matches.
  if (stamp == 0) return false;
  return Guarded([&] {
    Site().LoadPage(pageNo);
    return Site().ContentStamp() == stamp;
  });
}

// Returns the site's memory with no copy, along with its stamp.
const std::uint8_t* TVdbTreeBase::ReadPageInPlace(std::int64_t pageNo, std::uint64_t& stamp) {
  const std::uint8_t* bytes = Guarded([&] {
    Site().LoadPage(pageNo);
    stamp = Site().ContentStamp();
    return Site().GetMemory();
  });
  // The site views pages of the storage's page size, which the tree's header was checked
  // against when it was read.
  if (Site().GetPageSize() != FPageSize) Corrupt(u"page size");
  return bytes;
}

void TVdbTreeBase::WritePageBuf(std::int64_t pageNo, const std::vector<std::uint8_t>& buf,
                                bool fresh) {
  Guarded([&] {
    // A fresh page is initialised rather than loaded; the whole page is then written either way.
    if (fresh) {
      Site().InitPage(pageNo);
    } else {
      Site().LoadPage(pageNo);
    }
    Site().Write(0, buf.data(), FPageSize);
  });
}

void TVdbTreeBase::WritePageBytes(std::int64_t pageNo, const std::vector<std::uint8_t>& buf, std::int32_t offset,
                                  std::int32_t count) {
  WritePageBytesKept(pageNo, buf, offset, count, 0);
}

// Returns the new stamp only when the page was unchanged since `stamp`, so `buf` still mirrors the
// whole page; otherwise it returns 0.
std::uint64_t TVdbTreeBase::WritePageBytesKept(std::int64_t pageNo, const std::vector<std::uint8_t>& buf,
                                               std::int32_t offset, std::int32_t count, std::uint64_t stamp) {
  if (offset < 0 || count < 0 || static_cast<std::size_t>(offset) + static_cast<std::size_t>(count) > buf.size()) {
    Corrupt(u"page range");
  }
  return Guarded([&] {
    Site().LoadPage(pageNo);
    // Only when nothing else wrote the page since `buf` took it are its other bytes `buf`'s.
    const bool whole = stamp != 0 && Site().ContentStamp() == stamp;
    Site().Write(offset, buf.data() + offset, count);
    return whole ? Site().ContentStamp() : std::uint64_t{0};
  });
}

void TVdbTreeBase::ReadHeaderBytes(std::uint8_t* dest, std::int32_t count) {
  Guarded([&] {
    Site().LoadPage(0);
    Site().Read(FOffset, dest, count);
  });
}

void TVdbTreeBase::WriteHeaderBytes(const std::uint8_t* source, std::int32_t count) {
  // A pending tail is joined to the header in one write when the header is at most 32 bytes; then
  // it is cleared and FTailWritten set.
  if (FTailSize == 0 || count < 0 || count > 32) {
    WritePageZeroBytes(FOffset, source, count);
    return;
  }
  std::uint8_t bytes[40];
  std::memcpy(bytes, source, static_cast<std::size_t>(count));
  std::memcpy(bytes + count, FTail, static_cast<std::size_t>(FTailSize));
  WritePageZeroBytes(FOffset, bytes, count + FTailSize);
  FTailSize = 0;
  FTailWritten = true;
}

void TVdbTreeBase::SetHeaderTail(const std::uint8_t* source, std::int32_t count) noexcept {
  // A tail is kept only when count is 1 to sizeof FTail; anything else leaves no tail.
  FTailSize = count > 0 && count <= static_cast<std::int32_t>(sizeof FTail) ? count : 0;
  if (FTailSize > 0) std::memcpy(FTail, source, static_cast<std::size_t>(FTailSize));
  FTailWritten = false;
}

// Tells whether a header write carried the tail since it was set, and drops any tail never
// written.
bool TVdbTreeBase::TakeHeaderTail() noexcept {
  const bool written = FTailWritten;
  FTailSize = 0;
  FTailWritten = false;
  return written;
}

void TVdbTreeBase::WritePageZeroBytes(std::int32_t offset, const std::uint8_t* source, std::int32_t count) {
  Guarded([&] {
    TVdbStoragePageSite& site = Site();
    site.LoadPage(0);
    // Most changes keep the tree's shape and so its header: bytes that already stand there
    // leave the page unmodified.
    std::uint8_t current[40];
    // Only writes of up to 40 bytes are compared first; longer ones are always written.
    if (count >= 0 && static_cast<std::size_t>(count) <= sizeof current) {
      site.Read(offset, current, count);
      if (std::memcmp(current, source, static_cast<std::size_t>(count)) == 0) return;
    }
    site.Write(offset, source, count);
  });
}

// ---- ordered walks

bool TVdbTreeIterator::Current() const noexcept { return FPositioned && FChangeCount == FTree.ChangeCount(); }

// Compares bytes only while the position is current.
bool TVdbTreeIterator::StandsOn(TVdbBytes entry) const {
  return Current() && entry.size() == FEntry.size() && std::equal(entry.begin(), entry.end(), FEntry.begin());
}

// The change count is stored so that Next and Prev can tell whether the walk's path still matches
// the tree.
bool TVdbTreeIterator::Settle(bool reached) {
  FPositioned = reached;
  FChangeCount = FTree.ChangeCount();
  if (!reached) FEntry.clear();
  return reached;
}

// A failure leaves the kept path half walked: the iterator is then unpositioned.
template <class F>
bool TVdbTreeIterator::Run(F&& walk) {
  try {
    return Settle(walk());
  } catch (...) {
    Settle(false);
    throw;
  }
}

bool TVdbTreeIterator::SeekLower(TVdbBytes key) {
  return Run([&] { return DoSeek(TSeek::skLower, key, FEntry); });
}
bool TVdbTreeIterator::SeekUpper(TVdbBytes key) {
  return Run([&] { return DoSeek(TSeek::skUpper, key, FEntry); });
}
bool TVdbTreeIterator::SeekBefore(TVdbBytes key) {
  return Run([&] { return DoSeek(TSeek::skBefore, key, FEntry); });
}
bool TVdbTreeIterator::First() {
  return Run([&] { return DoSeek(TSeek::skFirst, {}, FEntry); });
}
bool TVdbTreeIterator::Last() {
  return Run([&] { return DoSeek(TSeek::skLast, {}, FEntry); });
}

// Once the tree has changed, the step becomes a seek above the last entry; `from` is copied
// because the seek rewrites FEntry.
bool TVdbTreeIterator::Next() {
  if (!FPositioned) return false;
  if (Current()) return Run([&] { return DoStep(true, FEntry); });
  const std::vector<std::uint8_t> from = FEntry;
  return Run([&] { return DoSeek(TSeek::skUpper, from, FEntry); });
}

// As Next, but a changed tree seeks to the entry before the last one.
bool TVdbTreeIterator::Prev() {
  if (!FPositioned) return false;
  if (Current()) return Run([&] { return DoStep(false, FEntry); });
  const std::vector<std::uint8_t> from = FEntry;
  return Run([&] { return DoSeek(TSeek::skBefore, from, FEntry); });
}

}  // namespace vdb
