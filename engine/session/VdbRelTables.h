// Relation tables: the stored side of relation columns, and the descriptions of linked
// records that link and relation columns show.
//
// A relation column (type 12) stores nothing in its record. Its entries live in the
// relation table of the column, a stored table of the base table's level beside it (named by
// TVdbTableFileNames::RelationTableFile): one record per entry with two link columns,
// "Id" (the record id of the base table's record; its linked table is the base table) and
// "LinkId" (the record id of the linked record; its linked table is the column's). Both keep
// their link index, so the entries of one record and the records that link to one are found
// through an index. The entries of a record form a set: adding an entry that is there, or
// removing one that is not, changes nothing.
//
// The description of a record (what a link column shows for its value) is the text of the
// key of the record in its table's id index (the id expression's index, else the primary
// key's, else the record-id index): the key columns' texts joined by ", ". A relation
// column's text is the descriptions of its entries, ordered by linked record id, joined by
// "; ". A linked record that has no description (it was deleted) shows as "(" id ")".
//
// Threads: as the catalog (one session thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tables/VdbBaseTable.h"

namespace vdb {

inline constexpr std::u16string_view kVdbRelOwnerColumn = u"Id";
inline constexpr std::u16string_view kVdbRelLinkColumn = u"LinkId";
// Separates the entries of a relation column's text.
inline constexpr std::u16string_view kVdbRelEntrySeparator = u"; ";

// The table that keeps the entries of relation column `column` of the new table `base`: the
// base table's level, collation, encryption and key; `base.Path` is the base's data file.
TVdbNewTable VdbRelTableDefinition(const TVdbNewTable& base, const TVdbNewColumn& column);
// Whether the open table `rel` has the layout of a relation table and belongs to the table of
// standard name `ownerStdName`.
bool VdbIsRelTableOf(const TVdbRelation& rel, std::u16string_view ownerStdName);

// The linked record ids of record `ownerId`, ascending. Raises.
std::vector<std::int32_t> VdbReadRelEntries(TVdbRelation& rel, std::int32_t ownerId);
// Adds (`add`) or removes the entry (ownerId, linkId). Whether it changed anything. Raises.
bool VdbChangeRelEntry(TVdbRelation& rel, std::int32_t ownerId, std::int32_t linkId, bool add);
// Removes every entry of record `ownerId`; the number removed. Raises.
std::int32_t VdbRemoveRelEntries(TVdbRelation& rel, std::int32_t ownerId);

// The description of record `recNo` (1-based) of `relation` (see the file comment). Raises.
std::u16string VdbRecordDescription(TVdbRelation& relation, std::int32_t recNo);
// The description of the record with id `recordId`; false when `relation` has no such record.
bool VdbLinkDescription(TVdbBaseTable& relation, std::int32_t recordId, std::u16string& text);

// How well a text names a record (VdbFindLinkedRecordId).
enum TVdbLinkMatch : std::int32_t {
  lmNone = 0,       // no record
  lmAmbiguous = 1,  // several records match equally well; the first is given
  lmPartial = 2,    // exactly one description starts with the text
  lmExact = 3,      // exactly one description equals the text, or the text is "(" id ")"
};
// The record id that `text` names in `relation` (its description, without regard to case,
// or "(" record id ")"), 0 when none; `match` tells how well. Raises.
std::int32_t VdbFindLinkedRecordId(TVdbBaseTable& relation, std::u16string_view text, TVdbLinkMatch& match);

// Splits a relation column's text into its entries (at ";", blanks trimmed, empty parts
// dropped).
std::vector<std::u16string> VdbSplitRelEntries(std::u16string_view text);

}  // namespace vdb
