// Table files of levels 1 to 4 made byte by byte from their stored layouts: a data file
// (header, column definitions, trailer, records), a classic B-tree index file (the 16-bit form
// of levels 1-3 and the 32-bit form of level 4) and a memo file. The builders take tables of
// column specifications and entries; they share no code with the engine's readers, so a
// misreading on either side shows up as a difference.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace oldlevel_test {

using TBytesVec = std::vector<std::uint8_t>;

class TOut {
 public:
  TOut& U8(std::uint8_t v) {
    B.push_back(v);
    return *this;
  }
  TOut& U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8)); }
  TOut& U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16)); }
  TOut& Zero(std::size_t n) {
    B.insert(B.end(), n, 0);
    return *this;
  }
  TOut& Raw(std::string_view s) {
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
  TOut& Raw(const TBytesVec& s) {
    B.insert(B.end(), s.begin(), s.end());
    return *this;
  }
  // 16-bit byte count + 8-bit characters.
  TOut& Str16A(std::string_view s) { return U16(static_cast<std::uint16_t>(s.size())).Raw(s); }
  // 16-bit character count + UTF-16LE characters.
  TOut& Str16(std::u16string_view s) {
    U16(static_cast<std::uint16_t>(s.size()));
    for (char16_t c : s) U16(c);
    return *this;
  }
  // 1 length byte + `capacity` bytes.
  TOut& Short(std::string_view s, std::size_t capacity) {
    return U8(static_cast<std::uint8_t>(s.size())).Raw(s).Zero(capacity - s.size());
  }
  std::size_t Size() const { return B.size(); }
  TBytesVec B;
};

inline void Put16(TBytesVec& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(TBytesVec& b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
inline std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t Get32(const std::uint8_t* p) { return Get16(p) | static_cast<std::uint32_t>(Get16(p + 2)) << 16; }

// Column type codes used by the fixtures.
enum : std::uint8_t {
  ctString = 1,
  ctSmallInt = 2,
  ctFloat = 3,
  ctDate = 6,
  ctMemo = 7,
  ctRecordId = 9,
  ctInteger = 16
};

struct TOldColumn {
  std::string Name;
  std::uint8_t Type = 0;
  std::uint16_t Size = 0;   // bytes in the record
  std::uint8_t Param = 0;   // levels 1-3: the parameter byte; level 4: scale, precision or item count
  std::uint8_t Nibble = 0;  // old option nibble: 1 computed, 2 range, 4 append only, 8 null byte
  std::string Computation;  // with nibble bit 1
};

// The 50-byte binary form of a column index: 5 bytes per part, a terminator whose fifth byte
// is 0xFF for a unique index, zero to the end.
struct TIndexPart {
  std::uint16_t ColumnNo = 0;  // 1-based
  std::uint16_t KeyLength = 0;
  std::uint8_t Type = 0;
  bool Descending = false;
};

inline TBytesVec SortVector(const std::vector<TIndexPart>& parts, bool unique) {
  TOut o;
  for (const auto& p : parts) {
    o.U16(static_cast<std::uint16_t>(p.ColumnNo | (p.Descending ? 0x8000 : 0))).U16(p.KeyLength).U8(p.Type);
  }
  if (parts.size() < 10) o.U16(0).U16(0).U8(unique ? 0xFF : 0);
  o.Zero(50 - o.Size());
  return o.B;
}

struct TOldTable {
  int Level = 1;
  std::string CollationCode = "ANS";  // levels 3 and 4
  std::int32_t Capacity = 5000;       // level 4
  std::vector<TOldColumn> Columns;
  std::vector<std::string> IndexNames;
  std::string StoredPassword;                                   // before scrambling
  std::function<void(std::uint8_t*, std::size_t)> Encipher;    // records (and the level-4 check string)
  std::vector<TIndexPart> RecordIdIndex;                        // with a record-id column
  std::int32_t NextRecordId = 1;
  std::vector<TBytesVec> Records;

  std::uint16_t RecordSize() const {
    std::uint16_t n = 0;
    for (const auto& c : Columns) n = static_cast<std::uint16_t>(n + c.Size);
    return n;
  }
};

inline std::string Scramble(std::string_view password) {
  std::string out(password.rbegin(), password.rend());
  for (auto& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  return out;
}

// The data file of `t`.
inline TBytesVec OldDataFile(const TOldTable& t) {
  TOut b;
  const int level = t.Level;
  const std::uint16_t recordSize = t.RecordSize();
  const auto columns = static_cast<std::uint16_t>(t.Columns.size());
  b.U32(0xFF57AA64u).U16(static_cast<std::uint16_t>(level));
  if (level >= 3) b.Short(t.CollationCode, 3);
  b.U32(static_cast<std::uint32_t>(t.Records.size())).U16(recordSize).U16(columns);
  if (level == 4) b.U32(static_cast<std::uint32_t>(t.Capacity));
  // Index-name area: a 16-bit count, then slots of 1 length byte + 44 characters (level 1: 12).
  const std::size_t slot = level == 1 ? 13 : 45;
  const std::size_t area = level == 1 ? 67 : level == 4 ? 2252 : 677;
  const std::size_t areaStart = b.Size();
  b.U16(static_cast<std::uint16_t>(t.IndexNames.size()));
  for (const auto& name : t.IndexNames) b.Short(name, slot - 1);
  b.Zero(area - (b.Size() - areaStart));
  for (const auto& c : t.Columns) {
    if (level == 4) {
      b.Str16A(c.Name).U16(static_cast<std::uint16_t>(c.Size - 1)).U8(c.Type);
      b.U32(0x80u | c.Nibble);
      if (c.Type == ctFloat || c.Type == 13 || c.Type == 8) b.U16(c.Param);
    } else if (level == 3) {
      b.Zero(2).Short(c.Name, 40).U16(static_cast<std::uint16_t>(c.Size - 1)).U8(c.Param).U8(0).U8(c.Type);
      b.U8(c.Nibble).Zero(5);
    } else {
      b.Zero(2).Short(c.Name, 40).U8(static_cast<std::uint8_t>(c.Size - 1)).U8(c.Param);
      b.U8(static_cast<std::uint8_t>(c.Nibble << 4 | c.Type));
    }
  }
  b.Short(Scramble(t.StoredPassword), 10);
  if (level == 4) {
    std::u16string check(40, u'k');
    check[7] = static_cast<char16_t>(recordSize);
    check[31] = static_cast<char16_t>(columns);
    b.Str16(check);
    if (t.Encipher) t.Encipher(b.B.data() + b.Size() - 80, 80);
  }
  // Computations: below level 4 one 256-byte short string per computed column; level 4 a list.
  if (level < 4) {
    for (const auto& c : t.Columns) {
      if (c.Nibble & 1) b.Short(c.Computation, 255);
    }
  } else {
    std::uint16_t n = 0;
    for (const auto& c : t.Columns) n = static_cast<std::uint16_t>(n + ((c.Nibble & 1) ? 1 : 0));
    b.U16(n);
    for (std::size_t i = 0; i < t.Columns.size(); ++i) {
      if (t.Columns[i].Nibble & 1) {
        b.U16(static_cast<std::uint16_t>(i + 1));
        b.Str16(std::u16string(t.Columns[i].Computation.begin(), t.Columns[i].Computation.end()));
      }
    }
    b.U16(0).U16(0).U16(0);  // no keys, checks or foreign keys
  }
  const bool hasRecordId =
      std::any_of(t.Columns.begin(), t.Columns.end(), [](const TOldColumn& c) { return c.Type == ctRecordId; });
  if (hasRecordId) b.Raw(SortVector(t.RecordIdIndex, true)).U32(static_cast<std::uint32_t>(t.NextRecordId));
  for (TBytesVec r : t.Records) {
    r.resize(recordSize);
    if (t.Encipher) t.Encipher(r.data(), r.size());
    b.Raw(r);
  }
  return b.B;
}

// A classic B-tree index file over `entries` (record number + key, already in index order).
// Version 3 is the 16-bit form of levels 1-3, version 4 the 32-bit form. The tree has one
// leaf when the entries fit the root, else two levels: leaves of `leafItems` entries separated
// by single entries in the root (page 1).
struct TClassicIndex {
  int Version = 3;
  std::int32_t PageSize = 1024;
  std::vector<TIndexPart> Parts;
  bool Unique = false;
  std::vector<TBytesVec> Entries;
  int LeafItems = 0;  // 0: everything in the root leaf
};

inline TBytesVec ClassicIndexFile(const TClassicIndex& x) {
  const bool wide = x.Version >= 4;
  std::int32_t keyLength = 0;
  for (const auto& p : x.Parts) keyLength += p.KeyLength;
  const std::int32_t entrySize = 4 + keyLength;
  const std::int32_t childSize = wide ? 4 : 2;
  const std::int32_t itemStart = wide ? 6 : 4;
  const std::int32_t itemSize = entrySize + childSize;
  const std::int32_t order = ((x.PageSize - itemStart) / itemSize) / 2;
  // Pages: [0] header, [1] root, then leaves.
  std::vector<TBytesVec> pages(2, TBytesVec(static_cast<std::size_t>(x.PageSize), 0));
  auto putChild = [&](TBytesVec& page, std::size_t at, std::int32_t child) {
    if (wide) Put32(page, at, static_cast<std::uint32_t>(child));
    else Put16(page, at, static_cast<std::uint16_t>(child));
  };
  auto putCount = [&](TBytesVec& page, std::int32_t n) { Put16(page, wide ? 4 : 2, static_cast<std::uint16_t>(n)); };
  auto putItem = [&](TBytesVec& page, std::int32_t i, std::int32_t child, const TBytesVec& entry) {
    const std::size_t at = static_cast<std::size_t>(itemStart + (i - 1) * itemSize);
    putChild(page, at, child);
    std::copy(entry.begin(), entry.end(), page.begin() + static_cast<std::ptrdiff_t>(at + childSize));
  };
  int height = x.Entries.empty() ? 0 : 1;
  if (x.LeafItems == 0 || static_cast<int>(x.Entries.size()) <= x.LeafItems) {
    for (std::size_t i = 0; i < x.Entries.size(); ++i) putItem(pages[1], static_cast<std::int32_t>(i + 1), 0, x.Entries[i]);
    putCount(pages[1], static_cast<std::int32_t>(x.Entries.size()));
  } else {
    height = 2;
    // Leaves of `LeafItems` entries with one separator entry between two leaves; a single
    // entry left at the end joins the last leaf.
    std::vector<std::vector<TBytesVec>> leaves;
    std::vector<TBytesVec> separators;
    std::size_t at = 0;
    const std::size_t n = x.Entries.size();
    while (at < n) {
      const std::size_t take = std::min(n - at, static_cast<std::size_t>(x.LeafItems));
      leaves.emplace_back(x.Entries.begin() + static_cast<std::ptrdiff_t>(at),
                          x.Entries.begin() + static_cast<std::ptrdiff_t>(at + take));
      at += take;
      if (n - at >= 2) {
        separators.push_back(x.Entries[at++]);
      } else if (n - at == 1) {
        leaves.back().push_back(x.Entries[at++]);
      }
    }
    putChild(pages[1], 0, 2);
    for (std::size_t i = 0; i < leaves.size(); ++i) {
      pages.emplace_back(static_cast<std::size_t>(x.PageSize), 0);
      for (std::size_t k = 0; k < leaves[i].size(); ++k) {
        putItem(pages.back(), static_cast<std::int32_t>(k + 1), 0, leaves[i][k]);
      }
      putCount(pages.back(), static_cast<std::int32_t>(leaves[i].size()));
    }
    for (std::size_t i = 0; i < separators.size(); ++i) {
      putItem(pages[1], static_cast<std::int32_t>(i + 1), static_cast<std::int32_t>(i + 3), separators[i]);
    }
    putCount(pages[1], static_cast<std::int32_t>(separators.size()));
  }
  const auto pageCount = static_cast<std::int32_t>(pages.size() - 1);
  TBytesVec& h = pages[0];
  std::size_t d;
  if (wide) {
    Put32(h, 0, 0x00E537AFu);
    Put16(h, 4, static_cast<std::uint16_t>(x.Version));
    Put32(h, 6, static_cast<std::uint32_t>(x.PageSize));
    Put16(h, 10, static_cast<std::uint16_t>(entrySize));
    Put16(h, 12, static_cast<std::uint16_t>(itemSize));
    Put16(h, 14, static_cast<std::uint16_t>(height));
    Put32(h, 16, static_cast<std::uint32_t>(pageCount));
    Put16(h, 20, static_cast<std::uint16_t>(order));
    Put16(h, 22, static_cast<std::uint16_t>(2 * order));
    Put32(h, 24, 0);
    d = 30;
    Put32(h, d, static_cast<std::uint32_t>(x.Entries.size()));
    h[d + 5] = 0;
    h[d + 6] = x.Unique ? 1 : 0;
    Put16(h, d + 7, static_cast<std::uint16_t>(x.Parts.size()));
    std::size_t p = d + 9;
    for (const auto& part : x.Parts) {
      Put16(h, p, static_cast<std::uint16_t>(part.ColumnNo | (part.Descending ? 0x8000 : 0)));
      Put16(h, p + 2, part.KeyLength);
      h[p + 4] = part.Type;
      p += 5;
    }
    Put16(h, p, static_cast<std::uint16_t>(entrySize));
  } else {
    Put16(h, 0, static_cast<std::uint16_t>(x.PageSize));
    Put16(h, 2, static_cast<std::uint16_t>(entrySize));
    Put16(h, 4, static_cast<std::uint16_t>(itemSize));
    Put16(h, 6, static_cast<std::uint16_t>(height));
    Put16(h, 8, static_cast<std::uint16_t>(pageCount));
    Put16(h, 10, static_cast<std::uint16_t>(order));
    Put16(h, 12, static_cast<std::uint16_t>(2 * order));
    d = 14;
    const TBytesVec vector = SortVector(x.Parts, x.Unique);
    std::copy(vector.begin(), vector.end(), h.begin() + static_cast<std::ptrdiff_t>(d));
    h[d + 50] = x.Unique ? 1 : 0;
    Put32(h, d + 51, static_cast<std::uint32_t>(x.Entries.size()));
    Put32(h, d + 55, static_cast<std::uint32_t>(entrySize));
  }
  TBytesVec file;
  for (const auto& p : pages) file.insert(file.end(), p.begin(), p.end());
  return file;
}

// Index entry: record number, then the key bytes.
inline TBytesVec Entry(std::int32_t recNo, const TBytesVec& key) {
  TOut o;
  o.U32(static_cast<std::uint32_t>(recNo)).Raw(key);
  return o.B;
}

// A memo file of 8-bit texts, one chain per text, blocks handed out in order from 1. Returns
// the file; `refs` gets the first block of each text.
inline TBytesVec OldMemoFile(std::int32_t blockSize, const std::vector<std::string>& texts,
                             std::vector<std::int32_t>& refs) {
  std::vector<TBytesVec> blocks(1, TBytesVec(static_cast<std::size_t>(blockSize), 0));
  const std::size_t payload = static_cast<std::size_t>(blockSize - 4);
  for (const auto& text : texts) {
    std::string bytes = text;
    bytes.push_back('\0');
    refs.push_back(static_cast<std::int32_t>(blocks.size()));
    for (std::size_t done = 0; done < bytes.size(); done += payload) {
      TBytesVec block(static_cast<std::size_t>(blockSize), 0);
      const bool last = done + payload >= bytes.size();
      Put32(block, 0, last ? 0xFFFFFFFFu : static_cast<std::uint32_t>(blocks.size() + 1));
      const std::size_t n = std::min(payload, bytes.size() - done);
      std::copy(bytes.begin() + static_cast<std::ptrdiff_t>(done), bytes.begin() + static_cast<std::ptrdiff_t>(done + n),
                block.begin() + 4);
      blocks.push_back(std::move(block));
    }
  }
  const auto last = static_cast<std::uint32_t>(blocks.size() - 1);
  Put32(blocks[0], 0, last + 1);
  Put32(blocks[0], 4, last);
  Put32(blocks[0], 8, static_cast<std::uint32_t>(blockSize));
  TBytesVec file;
  for (const auto& b : blocks) file.insert(file.end(), b.begin(), b.end());
  return file;
}

}  // namespace oldlevel_test
