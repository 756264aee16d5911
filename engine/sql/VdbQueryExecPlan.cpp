/*
 * Runs a query's FROM list as left-deep nested loops over the plan's relations, and serves as the
 * column source its expressions are prepared and evaluated against. Prepare sizes one record
 * buffer per relation and prepares the ON conditions and the WHERE filter. PlanFilterSteps may
 * then split a single-term filter into AND factors, each filed under the innermost relation it
 * reads. Run builds combinations step by step through AccessOrder, ReadInto, OnHolds and
 * StepHolds, and calls the caller's callback for each qualifying one at the last step. ColumnValue
 * reads the shared FRecords buffers, so expressions see whatever ReadInto, PositionOn or
 * RestoreRecords made current last.
 */
#include "sql/VdbQueryExecPlan.h"

#include <algorithm>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "sql/VdbCondition.h"
#include "session/VdbAccessor.h"
#include "tables/VdbBaseTable.h"
#include "types/VdbCommon.h"

namespace vdb {

namespace {

// Memo, wide-memo, blob and relation columns; FindColumn refuses these in expressions.
bool IsBlobColumn(TVdbColumnType code) {
  return code == vctMemo || code == vctWideMemo || code == vctBlob || code == vctRelation;
}

}  // namespace

void TVdbQueryExecutionPlan::AddRelation(TRelationEntry entry) {
  // An entry without an alias is known by its table name, so FindBaseColumn can always match a
  // qualifier against Alias.
  if (entry.Alias.empty()) entry.Alias = entry.Name;
  FRelations.push_back(std::move(entry));
}

// Must follow every AddRelation and SetFilter and precede Run. Each buffer is zero-filled to its
// relation's record size, FRow starts at 0 for every relation, and the conditions are prepared
// with this plan as their column source.
void TVdbQueryExecutionPlan::Prepare() {
  FRecords.assign(FRelations.size(), {});
  FRow.assign(FRelations.size(), 0);
  for (std::size_t i = 0; i < FRelations.size(); ++i)
    FRecords[i].assign(static_cast<std::size_t>(FRelations[i].Relation->GetRecordSize()), 0);
  TVdbPrepareContext context{this, 0, TvuFormats::Invariant()};
  for (auto& r : FRelations)
    if (r.On) r.On->Prepare(context);
  if (FFilter) FFilter->Prepare(context);
  // PlanFilterSteps reads the relation positions that preparing stored in the column factors, so
  // it must come after the Prepare calls.
  PlanFilterSteps();
}

namespace {

// Declared ahead because conditions, factors and expressions recurse into one another.
void MaxPosOfCondition(const TVdbSearchCondition& c, int& maxPos);

// Raises maxPos to the highest plan relation position that any column in the expression reads,
// descending into CASE branches, nested expressions and function arguments. Parameters, aggregates
// and outer columns have positions from kVdbParamRltnPos upward and are skipped, so they never
// delay a factor.
void MaxPosOfExpression(const TVdbExpression& e, int& maxPos) {
  for (const auto& t : e.Terms) {
    for (const auto& f : t->Factors) {
      if (const auto* c = dynamic_cast<const TVdbSqlCaseOperation*>(f.get())) {
        for (const auto& w : c->WhenConditions) MaxPosOfCondition(*w, maxPos);
        for (const auto& x : c->ThenExpressions) MaxPosOfExpression(*x, maxPos);
        continue;
      }
      // Any factor that is neither CASE nor simple gets the 1 << 20 sentinel; std::min in
      // PlanFilterSteps turns it into the last position.
      const auto* sf = dynamic_cast<const TVdbSimpleFactor*>(f.get());
      if (sf == nullptr) {
        maxPos = 1 << 20;  // unknown kind: decided at the end
        continue;
      }
      if (sf->Type() == sftColumn && sf->RltnPos() < kVdbParamRltnPos) maxPos = std::max(maxPos, sf->RltnPos());
      if (sf->Type() == sftExpression) MaxPosOfExpression(*sf->Expression(), maxPos);
      if (const TVdbFunctionCall* call = sf->FunctionCall())
        for (const auto& a : call->Arguments) MaxPosOfExpression(*a, maxPos);
    }
  }
}

// Collects the positions read by every part of a boolean factor: the nested condition, the left,
// right and extra right operands, and each member of a value set.
void MaxPosOfFactor(const TVdbBooleanFactor& f, int& maxPos) {
  // A sub-query may read any relation of this plan: decided when all are bound.
  if (f.SubQuery) maxPos = 1 << 20;
  if (f.SearchCondition) MaxPosOfCondition(*f.SearchCondition, maxPos);
  for (const TVdbExpression* e : {f.ExpressionLeft.get(), f.ExpressionRight.get(), f.ExpressionRightEx.get()})
    if (e != nullptr) MaxPosOfExpression(*e, maxPos);
  for (const auto& v : f.ValueSet) MaxPosOfExpression(*v, maxPos);
}

void MaxPosOfCondition(const TVdbSearchCondition& c, int& maxPos) {
  for (const auto& t : c.Terms)
    for (const auto& f : t->Factors) MaxPosOfFactor(*f, maxPos);
}

}  // namespace

// Early filtering needs a WHERE condition that is a single AND chain, at least two relations, and
// only first, cross or inner joins. Each factor goes to the step of the highest relation it reads.
// For example, with three relations, a factor reading positions 0 and 1 lands in step 1 and is
// checked as soon as the second relation is bound, while one holding a sub-query lands in step 2.
void TVdbQueryExecutionPlan::PlanFilterSteps() {
  FEarlyFilter = false;
  // Sized to the relation count whatever the outcome below, so it stays parallel to FRelations.
  FStepFactors.assign(FRelations.size(), {});
  if (!FFilter || FFilter->Terms.size() != 1 || FRelations.size() < 2) return;
  // Outer joins decide which rows are NULL-extended by the matches they see, so a filter
  // cut before them would change the result.
  for (const auto& r : FRelations)
    if (r.Join != pjFirst && r.Join != pjCross && r.Join != pjInner) return;
  FEarlyFilter = true;
  const int last = static_cast<int>(FRelations.size()) - 1;
  for (auto& f : FFilter->Terms[0]->Factors) {
    int maxPos = 0;
    MaxPosOfFactor(*f, maxPos);
    FStepFactors[static_cast<std::size_t>(std::min(maxPos, last))].push_back(f.get());
  }
}

// Without early filtering, intermediate steps pass and the last step checks the whole filter
// through FilterHolds. With it, only this step's factors are evaluated, and the count is bumped at
// the last step just as FilterHolds would. A factor giving anything but true, unknown included,
// cuts the combination.
bool TVdbQueryExecutionPlan::StepHolds(int pos) {
  if (!FEarlyFilter) return pos + 1 < RelationCount() || FilterHolds();
  if (pos + 1 == RelationCount()) ++FRowAccessCount;
  for (TVdbBooleanFactor* f : FStepFactors[static_cast<std::size_t>(pos)])
    if (f->Evaluate() != vtTrue) return false;
  return true;
}

// Resolves a name in this order: a parameter (kVdbParamMark, then its name in FVariables), an
// aggregate slot (kVdbAggregateMark, then decimal digits), a column of this plan's relations, and
// finally a column of the enclosing source.
bool TVdbQueryExecutionPlan::FindColumn(std::u16string_view name, int& rltnPos, int& fieldNo,
                                        const TVdbDataType*& type) const {
  if (!name.empty() && name[0] == kVdbParamMark) {
    if (FVariables == nullptr) return false;
    const int i = FVariables->IndexOf(name.substr(1));
    if (i < 0) return false;
    const TVdbSqlVariable& v = const_cast<TVdbSqlVariableList*>(FVariables)->At(i);
    rltnPos = kVdbParamRltnPos;
    fieldNo = i;
    // A parameter without a type yet is reported with a null type; IsOpenColumn lets a function
    // argument type it later.
    type = v.Type != nullptr ? v.Type : TVdbDataType::GetNullType(6);
    return true;
  }
  if (!name.empty() && name[0] == kVdbAggregateMark) {
    int i = name.size() > 1 ? 0 : -1;
    // A bare mark starts at -1, and any non-digit sets -1 for good. For example, digits "12" give
    // 1, then 12, so slot 12; "1a" gives 1, then -1, and the lookup fails.
    for (char16_t c : name.substr(1)) i = (c >= u'0' && c <= u'9' && i >= 0) ? i * 10 + (c - u'0') : -1;
    if (i < 0 || i >= static_cast<int>(FAggregates.size())) return false;
    rltnPos = kVdbAggregateRltnPos;
    fieldNo = i;
    type = FAggregates[static_cast<std::size_t>(i)].Type;
    return true;
  }
  if (!FindBaseColumn(name, rltnPos, fieldNo)) {
    // The enclosing position is offset by kVdbOuterRltnBase so that ColumnValue, IsOpenColumn and
    // SetOpenColumnType route it back there. FUsesOuter is mutable because this const lookup
    // records that the query is correlated.
    if (FOuter == nullptr || !FOuter->FindColumn(name, rltnPos, fieldNo, type)) return false;
    rltnPos += kVdbOuterRltnBase;
    FUsesOuter = true;
    return true;
  }
  // Only names resolved in this plan's own relations reach this blob check; FindBaseColumn itself
  // accepts such columns.
  const TVdbColumnDef& col =
      FRelations[static_cast<std::size_t>(rltnPos)].Relation->ColumnDefs().GetColumnDef(fieldNo);
  // Memo and blob fields hold a reference in the record, not their value.
  if (IsBlobColumn(col.ColumnType()))
    throw EVdbEngine(errNotSupported, {u"the memo or blob column \"" + col.Name() + u"\" in an expression"});
  type = col.DataType();
  return true;
}

bool TVdbQueryExecutionPlan::IsOpenColumn(int rltnPos, int fieldNo) const {
  // An outer position is handed to the enclosing source with the offset removed; locally, only a
  // parameter whose variable has no type is open.
  if (rltnPos >= kVdbOuterRltnBase) return FOuter != nullptr && FOuter->IsOpenColumn(rltnPos - kVdbOuterRltnBase, fieldNo);
  return rltnPos == kVdbParamRltnPos && FVariables != nullptr && fieldNo >= 0 && fieldNo < FVariables->Count() &&
         const_cast<TVdbSqlVariableList*>(FVariables)->At(fieldNo).Type == nullptr;
}

void TVdbQueryExecutionPlan::SetOpenColumnType(int rltnPos, int fieldNo, const TVdbDataType& type) {
  if (rltnPos >= kVdbOuterRltnBase) {
    if (FOuter != nullptr) FOuter->SetOpenColumnType(rltnPos - kVdbOuterRltnBase, fieldNo, type);
    return;
  }
  // Only an open parameter takes a type, so a typed parameter or a FROM column stays as it is.
  if (!IsOpenColumn(rltnPos, fieldNo)) return;
  FVariables->At(fieldNo).Type = &type;
}

bool TVdbQueryExecutionPlan::FindBaseColumn(std::u16string_view name, int& rltnPos, int& fieldNo) const {
  // The name is split at its last dot, so "T.Col" gives qualifier "T" and column "Col". A name
  // without a dot matches the first relation, in plan order, that has the column.
  std::u16string_view qualifier;
  std::u16string_view column = name;
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos) {
    qualifier = name.substr(0, dot);
    column = name.substr(dot + 1);
  }
  for (std::size_t pos = 0; pos < FRelations.size(); ++pos) {
    const TRelationEntry& r = FRelations[pos];
    // In a sub-query an aliased table is known by its alias only, so that the table's name
    // can still reach the enclosing query's table of that name.
    if (!qualifier.empty() && !VdbSameName(qualifier, r.Alias) && (FOuter != nullptr || !VdbSameName(qualifier, r.Name)))
      continue;
    const int i = r.Relation->ColumnDefs().Find(column);
    if (i < 0) continue;
    rltnPos = static_cast<int>(pos);
    fieldNo = i;
    return true;
  }
  return false;
}

void TVdbQueryExecutionPlan::ColumnValue(int rltnPos, int fieldNo, TVdbDataValue& value) {
  // Parameters give their set value, or a NULL of their type when unset. Outer positions are
  // forwarded with the offset removed, and an aggregate gives NULL while its slot's value is
  // empty.
  if (rltnPos == kVdbParamRltnPos) {
    TVdbSqlVariable& v = FVariables->At(fieldNo);
    const TVdbDataType* t = v.Type != nullptr ? v.Type : TVdbDataType::GetNullType(6);
    if (v.IsSet) {
      value = v.Value;
    } else {
      value.Clear();
      t->SetNull(value);
    }
    return;
  }
  if (rltnPos >= kVdbOuterRltnBase) {
    FOuter->ColumnValue(rltnPos - kVdbOuterRltnBase, fieldNo, value);
    return;
  }
  if (rltnPos == kVdbAggregateRltnPos) {
    TVdbAggregateSlot& slot = FAggregates.at(static_cast<std::size_t>(fieldNo));
    if (slot.Value.IsEmpty()) {
      value.Clear();
      slot.Type->SetNull(value);
    } else {
      value = slot.Value;
    }
    return;
  }
  // FROM columns are read at the column's position in the relation's current record buffer, so
  // they follow whichever record was made current last.
  const TRelationEntry& r = FRelations.at(static_cast<std::size_t>(rltnPos));
  const TVdbColumnDef& col = r.Relation->ColumnDefs().GetColumnDef(fieldNo);
  col.DataType()->SetReference(value, FRecords[static_cast<std::size_t>(rltnPos)], static_cast<std::size_t>(col.Position()));
}

void TVdbQueryExecutionPlan::ReadInto(int pos, std::int32_t recNo) {
  const auto p = static_cast<std::size_t>(pos);
  // FRow is updated first so that CurrentRow and LoadBlob also see a 0 for the NULL-extended case.
  // A positive number is read from the table, and a read failure unwinds.
  FRow[p] = recNo;
  std::vector<std::uint8_t>& rec = FRecords[p];
  if (recNo > 0) {
    if (FRelations[p].Relation->ReadRecord(recNo, rec) < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
    return;
  }
  // The NULL-extended side of an outer join: every column that can hold NULL holds it.
  std::fill(rec.begin(), rec.end(), std::uint8_t{0});
  const TVdbColumnDefs& cols = FRelations[p].Relation->ColumnDefs();
  // Nullable columns are set to NULL; columns that cannot hold NULL are left as zero bytes.
  for (int i = 0; i < cols.GetCount(); ++i) {
    const TVdbColumnDef& col = cols.GetColumnDef(i);
    TVdbDataValue ref;
    col.DataType()->SetReference(ref, rec, static_cast<std::size_t>(col.Position()));
    if (col.Nullable()) col.DataType()->SetNull(ref);
  }
}

// Only relation 0 may use an index, and only with a filter and no right or full outer join in the
// plan. Those joins NULL-extend right records that no left combination matched, so trimming
// relation 0 beforehand would change which records count as unmatched. The whole list is built
// before the loops, so each relation's table is scanned once per step, not once per left
// combination.
std::vector<std::int32_t> TVdbQueryExecutionPlan::AccessOrder(int pos) {
  TVdbRelation& relation = *FRelations[static_cast<std::size_t>(pos)].Relation;
  std::vector<std::int32_t> order;
  bool outer = false;
  for (const auto& r : FRelations) outer = outer || r.Join == pjRightOuter || r.Join == pjFullOuter;
  if (pos == 0 && FFilter && !outer) {
    std::vector<std::uint8_t> lower, upper;
    const TVdbIndexNo best = VdbFindBestIndexAndBounds(*FFilter, relation, lower, upper);
    if (best != kVdbNoIndex) {
      // The index range holds every record the WHERE condition can accept.
      TVdbAccessor walker(relation, u"QueryExecPlan");
      if (walker.SetAccess(best) < 0 || walker.SetRange(best, lower, upper) < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
      std::int16_t r = 0;
      for (r = walker.First(); r == 0; r = walker.Next()) order.push_back(walker.RecordNo());
      // -errRecordNotFound only marks the end of the range; any other negative result is a
      // failure.
      if (r < 0 && r != -errRecordNotFound) throw EVdbEngine(VDB_INTERNAL_UNWIND);
      return order;
    }
  }
  for (std::int32_t rec = relation.GetFirstRecordNo(); rec > 0; rec = relation.GetNextRecordNo(rec)) order.push_back(rec);
  return order;
}

bool TVdbQueryExecutionPlan::OnHolds(int pos) {
  const auto& on = FRelations[static_cast<std::size_t>(pos)].On;
  // A relation without an ON condition accepts every record; an ON giving unknown rejects the
  // record as false would.
  return !on || on->Evaluate() == vtTrue;
}

bool TVdbQueryExecutionPlan::FilterHolds() {
  // Counts every combination the whole filter is tried on, even when there is no filter.
  ++FRowAccessCount;
  return !FFilter || FFilter->Evaluate() == vtTrue;
}

void TVdbQueryExecutionPlan::PositionOn(std::span<const std::int32_t> row) {
  // A row shorter than the relation count leaves the later relations' buffers as they were.
  for (std::size_t i = 0; i < row.size() && i < FRelations.size(); ++i) ReadInto(static_cast<int>(i), row[i]);
}

void TVdbQueryExecutionPlan::RestoreRecords(const std::vector<std::vector<std::uint8_t>>& records,
                                            const std::vector<std::int32_t>& row) {
  // Nothing is read from the tables; the saved buffers and record numbers replace the current ones
  // as given.
  FRecords = records;
  FRow = row;
}

std::vector<std::uint8_t> TVdbQueryExecutionPlan::LoadBlob(int pos, int fieldNo) {
  const auto p = static_cast<std::size_t>(pos);
  // Gives empty for a NULL-extended relation, a relation that is not a base table, a NULL or
  // non-positive block number, or a missing memo or blob file. The field holds the block number;
  // memo columns read text from the memo file, and all others read from the blob file.
  if (FRow[p] <= 0) return {};
  auto* table = dynamic_cast<TVdbBaseTable*>(FRelations[p].Relation);
  if (table == nullptr) return {};
  const TVdbColumnDef& col = table->ColumnDefs().GetColumnDef(fieldNo);
  TVdbDataValue ref;
  col.DataType()->SetReference(ref, FRecords[p], static_cast<std::size_t>(col.Position()));
  const auto block = static_cast<std::int32_t>(col.DataType()->IsNull(ref) ? 0 : col.DataType()->GetInteger(ref));
  if (block <= 0) return {};
  if (col.ColumnType() == vctMemo) {
    if (table->MemoFile() == nullptr) return {};
    const std::string text = table->MemoFile()->ReadMemo(block);
    return {text.begin(), text.end()};
  }
  if (table->BlobFile() == nullptr) return {};
  return table->BlobFile()->ReadData(block);
}

// Resets the access count, then scans a single relation directly against the whole filter. With
// more relations, combos holds the record-number vectors that survive each step. Every step but
// the last fills next, and the last hands each combination to row as soon as it is found. For
// example, an inner join of A (3 records) with B (4 records) tries 12 pairs and calls row for each
// pair passing ON and the filter. A false from row stops everything.
void TVdbQueryExecutionPlan::Run(const std::function<bool()>& row) {
  FRowAccessCount = 0;
  const int n = RelationCount();
  if (n == 0) return;
  if (n == 1) {
    for (std::int32_t rec : AccessOrder(0)) {
      ReadInto(0, rec);
      if (!FilterHolds()) continue;
      if (!row()) return;
    }
    return;
  }
  // Combinations of the relations joined so far, built left-deep: each step joins the next
  // relation to every combination of the ones before it.
  std::vector<std::vector<std::int32_t>> combos;
  for (std::int32_t rec : AccessOrder(0)) {
    ReadInto(0, rec);
    // Relation 0's own factors cut its records before any join; without early filtering, every
    // record is kept.
    if (FEarlyFilter && !StepHolds(0)) continue;
    combos.push_back({rec});
  }
  for (int pos = 1; pos < n; ++pos) {
    const TVdbPlanJoin join = FRelations[static_cast<std::size_t>(pos)].Join;
    const bool last = pos + 1 == n;
    const std::vector<std::int32_t> right = AccessOrder(pos);
    // One flag per right record, kept across all left combinations, so that right and full outer
    // joins can afterwards NULL-extend the records nothing matched.
    std::vector<bool> rightMatched(right.size(), false);
    std::vector<std::vector<std::int32_t>> next;
    bool stop = false;
    // The last step hands its combinations over as it finds them.
    auto emit = [&](std::vector<std::int32_t>&& c, bool positioned) {
      if (!last) {
        next.push_back(std::move(c));
        return;
      }
      if (!positioned) PositionOn(c);
      if (!StepHolds(pos)) return;
      if (!row()) stop = true;
    };
    for (const auto& left : combos) {
      if (stop) return;
      PositionOn(left);
      bool matched = false;
      for (std::size_t j = 0; j < right.size() && !stop; ++j) {
        ReadInto(pos, right[j]);
        if (!OnHolds(pos)) continue;
        matched = true;
        rightMatched[j] = true;
        // Only intermediate steps test here; at the last step, emit tests through StepHolds.
        if (!last && FEarlyFilter && !StepHolds(pos)) continue;
        auto c = left;
        c.push_back(right[j]);
        emit(std::move(c), true);
      }
      // A left combination that no right record matched under ON gets 0 for this relation.
      if (!matched && (join == pjLeftOuter || join == pjFullOuter)) {
        auto c = left;
        c.push_back(0);
        emit(std::move(c), false);
      }
    }
    // After all left combinations, each unmatched right record is paired with 0 for every earlier
    // relation; at pos 2 that gives {0, 0, r}.
    if (join == pjRightOuter || join == pjFullOuter) {
      for (std::size_t j = 0; j < right.size() && !stop; ++j) {
        if (rightMatched[j]) continue;
        std::vector<std::int32_t> c(static_cast<std::size_t>(pos), 0);
        c.push_back(right[j]);
        emit(std::move(c), false);
      }
    }
    if (stop) return;
    // next holds only what this step kept. At the last step it stays empty, and combos is not used
    // again.
    combos = std::move(next);
  }
}

}  // namespace vdb
