// Link and relation columns of the dataset: a link column shows the description of its
// linked record and takes a text that names one; a relation column shows the descriptions of
// its entries and takes a list of them (separated by ";"), which waits in the buffer's
// relation cache until the record is written.
#include "VdbDataSet.h"

#include <algorithm>

namespace vdbds {

namespace {

// For this engine status, GetLinkData shows the stored id in parentheses instead of raising.
constexpr std::int16_t kStatusUnknownColumn = -10;
// ResolveLink treats this status of TableFindLinkedRecordId as no match (id 0) rather than as an
// error.
constexpr std::int16_t kStatusNoRecord = -11;
// Match kinds of the engine below this one name no record unambiguously.
constexpr std::int32_t kUnambiguousMatch = 2;
// Link texts are cut to this many characters; relation texts are cut to the next limit.
constexpr std::size_t kLinkTextChars = 255;
constexpr std::size_t kRelationTextChars = 8192;

std::u16string Trimmed(std::u16string_view s) {
  while (!s.empty() && (s.front() == u' ' || s.front() == u'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == u' ' || s.back() == u'\t')) s.remove_suffix(1);
  return std::u16string(s);
}

// Splits at ';', trims spaces and tabs, and drops empty parts, so "a; ;b;" gives {"a","b"}.
// Because the loop runs while start <= size, the part after the last ';' is read; start then
// becomes size + 1, which ends the loop.
std::vector<std::u16string> SplitEntries(std::u16string_view text) {
  std::vector<std::u16string> entries;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u';', start);
    if (end == std::u16string_view::npos) end = text.size();
    std::u16string part = Trimmed(text.substr(start, end - start));
    if (!part.empty()) entries.push_back(std::move(part));
    start = end + 1;
  }
  return entries;
}

}  // namespace

// The buffer keeps an int32 slot index into FRelInfoList at FRelationsOfs. A value of -1, an index
// out of range or a freed slot all yield null.
TVdbDataSet::TRelationCache* TVdbDataSet::FindRelations(const tk::TRecordBuffer& buffer) const {
  const std::int32_t slot = ReadInt32(buffer, FRelationsOfs);
  if (slot < 0 || static_cast<std::size_t>(slot) >= FRelInfoList.size()) return nullptr;
  return FRelInfoList[static_cast<std::size_t>(slot)].get();
}

TVdbDataSet::TRelationCache& TVdbDataSet::RelationsOf(tk::TRecordBuffer& buffer) {
  if (TRelationCache* cache = FindRelations(buffer)) return *cache;
  // The first freed slot is reused before the list grows, so slot numbers already stored in other
  // buffers keep pointing at their own caches.
  auto free = std::find(FRelInfoList.begin(), FRelInfoList.end(), nullptr);
  if (free == FRelInfoList.end()) {
    FRelInfoList.push_back(nullptr);
    free = FRelInfoList.end() - 1;
  }
  *free = std::make_unique<TRelationCache>();
  WriteInt32(buffer, FRelationsOfs, static_cast<std::int32_t>(free - FRelInfoList.begin()));
  return **free;
}

// Called by ReleaseBlobCache, which checked the buffer's size.
void TVdbDataSet::ReleaseRelations(tk::TRecordBuffer& buffer) noexcept {
  const std::int32_t slot = ReadInt32(buffer, FRelationsOfs);
  if (slot >= 0 && static_cast<std::size_t>(slot) < FRelInfoList.size()) FRelInfoList[static_cast<std::size_t>(slot)].reset();
  // Writing -1 marks the buffer as having no cache, so it no longer reaches the slot once another
  // buffer reuses it.
  WriteInt32(buffer, FRelationsOfs, -1);
}

bool TVdbDataSet::GetLinkData(const TVdbFieldDef& def, const std::uint8_t* image, tk::TFieldValue& value) {
  tk::TFieldValue stored;
  if (!ReadColumn(def.Layout, image, CodePageOf(def), stored)) return false;
  const std::int64_t id = std::get<std::int64_t>(stored);
  // An id of 0 means no linked record and reads as null.
  if (id == 0) return false;
  std::u16string text;
  const std::int16_t r =
      Calls().TableGetLinkInfo1(FTableHdl, static_cast<std::int16_t>(def.FieldNo), static_cast<std::int32_t>(id), text);
  if (r == kStatusUnknownColumn) {
    // Example: id 42 shows as (42).
    value = u"(" + tk::IntToText(id) + u")";
    return true;
  }
  if (r < 0) RaiseError(u"Reading Data", r);
  value = text.substr(0, kLinkTextChars);
  return true;
}

bool TVdbDataSet::GetRelationData(const TVdbFieldDef& def, const tk::TRecordBuffer& buffer, const std::uint8_t* image,
                                  tk::TFieldValue& value) {
  // A list given by SetRelationData and not yet written wins over the engine's stored entries. A
  // given text that is empty reads as null.
  if (const TRelationCache* cache = FindRelations(buffer)) {
    if (const auto given = cache->find(def.FieldNo); given != cache->end()) {
      value = given->second.Text.substr(0, kRelationTextChars);
      return !given->second.Text.empty();
    }
  }
  // The entries belong to the record's record id.
  std::int64_t owner = 0;
  // Every dtAutoInc column is read, so when there are several, the last one read gives the owner.
  for (int i = 0; i < FFieldDefsVdb.Count(); ++i) {
    const TVdbFieldDef& id = FFieldDefsVdb[i];
    if (id.DataTypeVdb != TVdbDataType::dtAutoInc) continue;
    tk::TFieldValue stored;
    if (ReadColumn(id.Layout, image, CodePageOf(id), stored)) owner = std::get<std::int64_t>(stored);
  }
  if (owner <= 0) return false;
  std::u16string text;
  const std::int16_t r =
      Calls().TableGetLinkInfo1(FTableHdl, static_cast<std::int16_t>(def.FieldNo), static_cast<std::int32_t>(owner), text);
  if (r < 0) RaiseError(u"Reading Data", r);
  if (text.empty()) return false;
  value = text.substr(0, kRelationTextChars);
  return true;
}

// Returns the id of the record the text names. Below kUnambiguousMatch, OnResolveLink is offered
// 0. With ResolveAlways it is also offered unambiguous matches with the found id. Whatever the
// handler leaves is final, and an id not above 0 ends in the invalid-entry error.
std::int32_t TVdbDataSet::ResolveLink(const tk::TField& field, const std::u16string& text) {
  std::int32_t kind = 0;
  std::int32_t id = Calls().TableFindLinkedRecordId(FTableHdl, static_cast<std::int16_t>(DefOf(field).FieldNo), text, kind);
  if (id < 0 && id != kStatusNoRecord) RaiseError(u"Finding linked record", id);
  if (id < 0) id = 0;
  if (kind < kUnambiguousMatch || ResolveAlways) {
    std::int32_t chosen = kind < kUnambiguousMatch ? 0 : id;
    if (OnResolveLink) OnResolveLink(*this, field, text, chosen);
    id = chosen;
  }
  if (id <= 0) tk::DatabaseError(u"\"%s\" is no valid entry for field \"%s\"", {text, field.DisplayLabel()});
  return id;
}

void TVdbDataSet::SetLinkData(const tk::TField& field, tk::TRecordBuffer& buffer, const std::u16string& text) {
  const TVdbFieldDef& def = DefOf(field);
  const std::u16string given = Trimmed(text);
  // A text made only of spaces or tabs clears the link by writing a null value.
  if (given.empty()) {
    WriteColumn(def.Layout, Image(buffer), CodePageOf(def), tk::TFieldValue());
    return;
  }
  const std::int32_t id = ResolveLink(field, given);
  WriteColumn(def.Layout, Image(buffer), CodePageOf(def), tk::TFieldValue(std::int64_t{id}));
}

void TVdbDataSet::SetRelationData(const tk::TField& field, tk::TRecordBuffer& buffer, const std::u16string& text) {
  const TVdbFieldDef& def = DefOf(field);
  TRelationEntry entry;
  for (const std::u16string& part : SplitEntries(text)) {
    const std::int32_t id = ResolveLink(field, part);
    // An entry naming a record that is already in the list is skipped, so "A;A" stores the id
    // once.
    if (std::find(entry.Ids.begin(), entry.Ids.end(), id) != entry.Ids.end()) continue;
    // Each entry is recorded with the linked record's own description.
    std::u16string description;
    // The description is asked for with the negated id. If that call fails, the typed text is kept
    // instead.
    if (Calls().TableGetLinkInfo1(FTableHdl, static_cast<std::int16_t>(def.FieldNo), -id, description) < 0)
      description = part;
    entry.Ids.push_back(id);
    if (!entry.Text.empty()) entry.Text += u"; ";
    entry.Text += description;
  }
  // Replaces any list given before for this column. An empty text gives an entry without ids,
  // which WriteRelations turns into only the clearing call.
  RelationsOf(buffer)[def.FieldNo] = std::move(entry);
}

void TVdbDataSet::WriteRelations(tk::TRecordBuffer& buffer) {
  const TRelationCache* cache = FindRelations(buffer);
  // A buffer without a cache leaves the record's relation entries as they are.
  if (!cache) return;
  TVdbCalls& calls = Calls();
  const std::u16string context = tk::FormatText(u"Writing record to dataset %s", {Name});
  for (const auto& [fieldNo, entry] : *cache) {
    const auto column = static_cast<std::int16_t>(fieldNo);
    // The entries given replace the record's entries.
    Check(context, calls.TableChangeRelEntry(FTableHdl, column, 0, false));
    // Ids are added in the order given; SetRelationData has already removed duplicates.
    for (const std::int32_t id : entry.Ids) Check(context, calls.TableChangeRelEntry(FTableHdl, column, id, true));
  }
}

}  // namespace vdbds
