// ALTER TABLE: the parsed alterations applied, in the order written, to the table's own
// description, which the catalog then rewrites the table to.
#include "base/VdbErrorCodes.h"
#include "expr/VdbExpression.h"
#include "session/VdbCatalog.h"
#include "sql/VdbCommand.h"
#include "tables/VdbTableTransfer.h"

namespace vdb {

namespace {

// A negative catalog status becomes the internal unwind exception; zero and positive values, such
// as a relation index, pass through unchanged.
void Check(std::int32_t status) {
  if (status < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
}

// Searches the alteration's current column list, so a column added or renamed earlier in the same
// statement is found under its new state; a negative index raises errUnknownIdentifier with the
// name.
int ColumnOrRaise(const TVdbTableAlteration& a, std::u16string_view name) {
  const int i = a.FindColumn(name);
  if (i < 0) RaiseEngineError(errUnknownIdentifier, {std::u16string(name)});
  return i;
}

// Every entry that names `from`, with or without a leading "$", is replaced by `to` as written, so
// the "$" goes too: {"$Name", "Age"} renamed from "Name" to "Title" gives {"Title", "Age"}.
void RenameIn(std::vector<std::u16string>& names, std::u16string_view from, const std::u16string& to) {
  for (std::u16string& n : names) {
    const bool dollar = n.starts_with(u'$');
    if (VdbSameName(dollar ? std::u16string_view(n).substr(1) : std::u16string_view(n), from)) n = to;
  }
}

// Matching is the same as in RenameIn: a leading "$" is ignored and names are compared with
// VdbSameName.
bool Names(const std::vector<std::u16string>& names, std::u16string_view column) {
  for (const std::u16string& n : names) {
    const bool dollar = n.starts_with(u'$');
    if (VdbSameName(dollar ? std::u16string_view(n).substr(1) : std::u16string_view(n), column)) return true;
  }
  return false;
}

// Starts from the table's own description, and each option replaces it only when the statement
// gives one; the capacity only when positive.
TVdbTableAlteration AlterationOf(const TVdbSqlAlterTableCommand& c, TVdbBaseTable& table) {
  TVdbTableAlteration a = table.Describe();
  if (c.Options.Level) a.Level = *c.Options.Level;
  if (c.Options.Language) a.CollationName = *c.Options.Language;
  if (c.Options.Key) a.Key = *c.Options.Key;
  // Runs after the key line, so the choice of cipher sees the key this statement sets.
  if (c.Options.EncryptionMethod) a.EncryptionMethod = VdbSqlEncryptionOf(*c.Options.EncryptionMethod, !a.Key.empty());
  if (c.Capacity > 0) a.Capacity = c.Capacity;
  // Constraints go first, so that the columns they held can go in the same statement.
  for (const std::u16string& name : c.DeletedConstraintNames) {
    // A name is looked up among candidate keys, then checks, then foreign keys; the first
    // collection that deletes it ends the search, and a name found in none raises.
    if (!a.KeyDefs.DeleteByName(name) && !a.CheckDefs.DeleteByName(name) && !a.ForeignKeyDefs.DeleteByName(name)) {
      RaiseEngineError(errUnknownIdentifier, {name});
    }
  }
  // Column alterations run in the order written; where the parsed definitions run out, `def` is
  // null.
  for (std::size_t k = 0; k < c.ColumnNames.size(); ++k) {
    const std::u16string& name = c.ColumnNames[k];
    const TVdbSqlColumnDefinition* def = k < c.ColumnDefinitions.size() ? c.ColumnDefinitions[k].get() : nullptr;
    switch (c.ColumnAlterations[k]) {
      case sakAddColumn:
        a.Columns.push_back(TVdbAlterColumn{def->CreateColumnDef(), 0});
        break;
      case sakDropColumn: {
        const int i = ColumnOrRaise(a, name);
        // A column that a key or a foreign key is built over stays until that constraint is
        // dropped.
        for (int n = 0; n < a.KeyDefs.GetCount(); ++n) {
          if (Names(a.KeyDefs.GetNamedDef(n).ColumnNames(), name)) {
            RaiseEngineError(errInvalidParameterValue,
                             {u"column \"" + name + u"\" of key \"" + a.KeyDefs.GetNamedDef(n).Name() + u"\""});
          }
        }
        for (int n = 0; n < a.ForeignKeyDefs.GetCount(); ++n) {
          if (Names(a.ForeignKeyDefs.GetNamedDef(n).ColumnNames, name)) {
            RaiseEngineError(errInvalidParameterValue, {u"column \"" + name + u"\" of foreign key \"" +
                                                            a.ForeignKeyDefs.GetNamedDef(n).Name() + u"\""});
          }
        }
        // The column goes only after every key and foreign key has been checked, so a refused drop
        // leaves the list untouched.
        a.Columns.erase(a.Columns.begin() + i);
        break;
      }
      case sakModifyColumn: {
        const int i = ColumnOrRaise(a, name);
        a.Columns[static_cast<std::size_t>(i)].Column = def->CreateColumnDef();
        break;
      }
      case sakRenameColumn: {
        const int i = ColumnOrRaise(a, name);
        const std::u16string& to = def->ColumnName;
        // The rename may keep the column's own name (the found index is `i` itself); only another
        // column of that name is a duplicate.
        if (a.FindColumn(to) >= 0 && a.FindColumn(to) != i) RaiseEngineError(errDuplicateIdentifier, {to});
        a.Columns[static_cast<std::size_t>(i)].Column.Name = to;
        // Each key is rebuilt with the renamed list and the whole collection replaced, the other
        // keys copied, so key order and positions stay as they were.
        for (int n = 0; n < a.KeyDefs.GetCount(); ++n) {
          const TVdbCandidateKeyDef& key = a.KeyDefs.GetNamedDef(n);
          std::vector<std::u16string> cols = key.ColumnNames();
          RenameIn(cols, name, to);
          auto renamed = std::make_unique<TVdbCandidateKeyDef>(key.Name(), key.IsPrimary(), std::move(cols));
          TVdbCandidateKeyDefs keys;
          for (int m = 0; m < a.KeyDefs.GetCount(); ++m) {
            if (m == n) {
              keys.Add(std::move(renamed));
            } else {
              keys.Add(std::make_unique<TVdbCandidateKeyDef>(a.KeyDefs.GetNamedDef(m)));
            }
          }
          a.KeyDefs = std::move(keys);
        }
        for (int n = 0; n < a.ForeignKeyDefs.GetCount(); ++n) {
          RenameIn(a.ForeignKeyDefs.GetNamedDef(n).ColumnNames, name, to);
        }
        break;
      }
    }
  }
  // Constraints the statement adds come last, so they may name columns added or renamed above.
  VdbAddConstraintDefs(c.Constraints, a.KeyDefs, a.CheckDefs, a.ForeignKeyDefs);
  return a;
}

}  // namespace

// Uses the table as already open in the catalog when it is; otherwise it opens it for writing and
// closes it again on every path.
void VdbExecuteAlterTable(TVdbCatalog& catalog, const TVdbSqlAlterTableCommand& c) {
  TVdbRltnIdx idx = catalog.FindRltnIdx(c.TableName);
  const bool opened = idx <= 0;
  if (opened) {
    idx = catalog.TryOpenTable(c.TableName, u"", kVdbRightsWriteMask, true);
    Check(idx);
  }
  std::int16_t r = 0;
  try {
    auto* table = dynamic_cast<TVdbBaseTable*>(catalog.GetRelation(idx));
    if (table == nullptr) RaiseEngineError(errNotSupported, {u"the statement " + c.GetSqlText()});
    const TVdbTableAlteration a = AlterationOf(c, *table);
    r = catalog.AlterTable(idx, a);
  } catch (...) {
    if (opened && catalog.GetRelation(idx) != nullptr) static_cast<void>(catalog.CloseRelation(idx));
    throw;
  }
  // Closing happens only when a relation is still registered at the index after the restructuring.
  if (opened && catalog.GetRelation(idx) != nullptr) {
    if (r < 0) {
      // The restructuring's error is the one to report.
      const std::int16_t ignored = catalog.CloseRelation(idx);
      static_cast<void>(ignored);
    } else {
      Check(catalog.CloseRelation(idx));
    }
  }
  // The restructuring's result is checked only after the close, so a failure never leaves the
  // table open.
  Check(r);
}

}  // namespace vdb
