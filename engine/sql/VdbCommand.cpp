/*
 * Turns parsed SQL statements into executable commands and runs them against the catalog's tables.
 * VdbCreateCommand and VdbQuerySpecOf flatten the syntax tree into specs; TVdbQuery evaluates a
 * select through a TVdbQueryExecutionPlan, after rewriting parameters and aggregates into names
 * the plan resolves, and combines operands of UNION, INTERSECT and EXCEPT by sorting and lookup.
 * Insert, update and delete commands compute all new values first and then write them through a
 * TVdbAccessor; DDL statements go to the catalog or the table. Each command is prepared (tables
 * opened, parameters typed) before Execute, and GetTouchedRelations reports the tables prepared
 * for reading and writing. Every sub-query in a copied tree gets its own TSubQueryEvaluator.
 */
#include "sql/VdbCommand.h"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/VdbAscii.h"
#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "expr/VdbSqlFunctions.h"
#include "session/VdbCatalog.h"
#include "tables/VdbBaseTable.h"
#include "types/VdbCommon.h"
#include "types/vuCodePage.h"

namespace vdb {

namespace {

// The level passed when the COUNT, SUM and AVG slot types are made.
constexpr int kLevel = 6;

// The table name without directory and extension, as columns are qualified with it.
std::u16string BareName(std::u16string_view name) {
  // Both kinds of slash end the directory part, and only a dot after the first character ends the
  // name: "dir\Orders.dat" gives "Orders", while ".x" stays ".x".
  const std::size_t slash = name.find_last_of(u"/\\");
  if (slash != std::u16string_view::npos) name = name.substr(slash + 1);
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos && dot > 0) name = name.substr(0, dot);
  return std::u16string(name);
}

// Declared ahead so the expression and condition walkers can call each other.
template <class F>
void VisitSubQueries(TVdbSearchCondition& c, const F& visit);

// Calls `visit` for every sub-query of conditions inside `e` (CASE conditions), not for those
// inside the sub-queries themselves.
template <class F>
void VisitSubQueries(TVdbExpression& e, const F& visit) {
  // Only CASE operations and simple factors are entered: a simple factor's parenthesised
  // expression and its function arguments; every other factor kind is passed over.
  for (auto& t : e.Terms) {
    for (auto& f : t->Factors) {
      if (auto* c = dynamic_cast<TVdbSqlCaseOperation*>(f.get())) {
        for (auto& w : c->WhenConditions) VisitSubQueries(*w, visit);
        for (auto& x : c->ThenExpressions) VisitSubQueries(*x, visit);
        continue;
      }
      auto* sf = dynamic_cast<TVdbSimpleFactor*>(f.get());
      if (sf == nullptr) continue;
      if (sf->Type() == sftExpression) VisitSubQueries(*sf->Expression(), visit);
      if (TVdbFunctionCall* call = sf->FunctionCall())
        for (auto& a : call->Arguments) VisitSubQueries(*a, visit);
    }
  }
}

template <class F>
void VisitSubQueries(TVdbSearchCondition& c, const F& visit) {
  // A boolean factor's sub-query is visited first, then its nested condition, its up to three
  // operands and its value set.
  for (auto& t : c.Terms) {
    for (auto& b : t->Factors) {
      if (auto* q = dynamic_cast<TVdbSqlSubQuery*>(b->SubQuery.get())) visit(*q);
      if (b->SearchCondition) VisitSubQueries(*b->SearchCondition, visit);
      for (TVdbExpression* e : {b->ExpressionLeft.get(), b->ExpressionRight.get(), b->ExpressionRightEx.get()})
        if (e != nullptr) VisitSubQueries(*e, visit);
      for (auto& v : b->ValueSet) VisitSubQueries(*v, visit);
    }
  }
}

// Declared ahead because boolean factors and factors rewrite each other's trees.
void RewriteFactor(std::unique_ptr<TVdbFactor>& slot, std::vector<TVdbAggregateCall>* found);

// Rewrites every operand of a boolean factor with the same `found`, so HAVING records its
// aggregates while WHERE and ON, given null, refuse them; the sub-query of the factor is not
// entered.
void RewriteBooleanFactor(TVdbBooleanFactor& f, std::vector<TVdbAggregateCall>* found) {
  if (f.SearchCondition) VdbRewriteCondition(*f.SearchCondition, found);
  if (f.ExpressionLeft) VdbRewriteExpression(*f.ExpressionLeft, found);
  if (f.ExpressionRight) VdbRewriteExpression(*f.ExpressionRight, found);
  if (f.ExpressionRightEx) VdbRewriteExpression(*f.ExpressionRightEx, found);
  for (auto& v : f.ValueSet) VdbRewriteExpression(*v, found);
}

// Works on the owning pointer so a factor can be swapped for a column reference in place. A
// parameter becomes a reference named kVdbParamMark plus its name; an aggregate call is moved to
// `found` and becomes kVdbAggregateMark plus its index. In SUM(x) + COUNT(*) the SUM takes index 0
// and the COUNT index 1; both keep their sign.
void RewriteFactor(std::unique_ptr<TVdbFactor>& slot, std::vector<TVdbAggregateCall>* found) {
  if (auto* c = dynamic_cast<TVdbSqlCaseOperation*>(slot.get())) {
    for (auto& w : c->WhenConditions) VdbRewriteCondition(*w, found);
    for (auto& t : c->ThenExpressions) VdbRewriteExpression(*t, found);
    return;
  }
  auto* sf = dynamic_cast<TVdbSimpleFactor*>(slot.get());
  if (sf == nullptr) return;
  switch (sf->Type()) {
    case sftParameter: {
      auto r = TVdbSimpleFactor::CreateColumnReference(kVdbParamMark + sf->ColumnNameOrLiteral());
      r->Sign = sf->Sign;
      slot = std::move(r);
      return;
    }
    case sftExpression: VdbRewriteExpression(*sf->Expression(), found); return;
    case sftFunction: {
      TVdbFunctionCall* call = sf->FunctionCall();
      if (!VdbIsAggregateName(call->Name)) {
        for (auto& a : call->Arguments) VdbRewriteExpression(*a, found);
        return;
      }
      // A null list is how callers say aggregates are not allowed here: WHERE, ON, GROUP BY,
      // written values and an aggregate's own argument.
      if (found == nullptr)
        throw EVdbEngine(errNotSupported, {u"the aggregate " + sf->SqlText() + u" outside a select list or HAVING"});
      TVdbAggregateCall a;
      a.Function = VdbUpperAscii(call->Name);
      // COUNT without arguments counts a literal 1, which is never NULL, so every row is counted.
      a.Argument = call->Arguments.empty()
                       ? TVdbExpression::FromFactor(TVdbSimpleFactor::CreateLiteral(u"1", TVdbSimpleFactor::lkInteger))
                       : std::move(call->Arguments[0]);
      // An aggregate inside an aggregate is refused like one outside a select list.
      VdbRewriteExpression(*a.Argument, nullptr);
      // The index is taken before the push, so it is the call's position in `found`.
      auto r = TVdbSimpleFactor::CreateColumnReference(kVdbAggregateMark + vuIntToStr(static_cast<std::int64_t>(found->size())));
      r->Sign = sf->Sign;
      found->push_back(std::move(a));
      slot = std::move(r);
      return;
    }
    default: return;
  }
}

bool ConditionHasAggregate(const TVdbSearchCondition& c);

// Walks the same parts as RewriteFactor without changing them, so aggregates can be detected
// before any rewriting.
bool FactorHasAggregate(const TVdbFactor& f) {
  if (const auto* c = dynamic_cast<const TVdbSqlCaseOperation*>(&f)) {
    for (const auto& w : c->WhenConditions)
      if (ConditionHasAggregate(*w)) return true;
    for (const auto& t : c->ThenExpressions)
      if (VdbHasAggregate(*t)) return true;
    return false;
  }
  const auto* sf = dynamic_cast<const TVdbSimpleFactor*>(&f);
  if (sf == nullptr) return false;
  if (sf->Type() == sftExpression) return VdbHasAggregate(*sf->Expression());
  if (const TVdbFunctionCall* call = sf->FunctionCall()) {
    if (VdbIsAggregateName(call->Name)) return true;
    for (const auto& a : call->Arguments)
      if (VdbHasAggregate(*a)) return true;
  }
  return false;
}

// Sub-queries of the condition are not looked into: an aggregate there does not make the enclosing
// query grouped.
bool ConditionHasAggregate(const TVdbSearchCondition& c) {
  for (const auto& t : c.Terms) {
    for (const auto& f : t->Factors) {
      if (f->SearchCondition && ConditionHasAggregate(*f->SearchCondition)) return true;
      for (const TVdbExpression* e : {f->ExpressionLeft.get(), f->ExpressionRight.get(), f->ExpressionRightEx.get()})
        if (e != nullptr && VdbHasAggregate(*e)) return true;
      for (const auto& v : f->ValueSet)
        if (VdbHasAggregate(*v)) return true;
    }
  }
  return false;
}

// The accumulators of one aggregate in one group.
struct TAccumulator {
  // Rows whose argument was not NULL; it is the result of COUNT, the divisor of AVG, and zero
  // makes SUM and AVG NULL.
  std::int64_t Count = 0;
  // Used when the aggregate's IntegerSum is set; FloatSum otherwise.
  std::int64_t IntSum = 0;
  double FloatSum = 0;
  TVdbDataValue Extreme;  // MIN/MAX so far; empty: none
};

enum TAggregateKind : std::uint8_t { akCount, akSum, akAvg, akMin, akMax };

// One aggregate call ready to run: its argument is prepared against the plan, and IntegerSum,
// fixed at preparation, makes SUM and AVG of integer arguments add in 64 bits.
struct TAggregate {
  TAggregateKind Kind = akCount;
  std::unique_ptr<TVdbExpression> Argument;
  const TVdbDataType* ArgType = nullptr;
  bool IntegerSum = false;
};

// Expects the upper-cased names RewriteFactor stores; any name other than the first four is taken
// as MAX.
TAggregateKind KindOf(std::u16string_view name) {
  if (name == u"COUNT") return akCount;
  if (name == u"SUM") return akSum;
  if (name == u"AVG") return akAvg;
  if (name == u"MIN") return akMin;
  return akMax;
}

// The argument is calculated against the plan's current records; an empty or NULL value is skipped
// by every kind, so COUNT(col) counts non-NULL values. MIN and MAX replace their extreme only on a
// strict improvement: over 3, NULL, 1, 1 MIN ends with Count 3 and the first 1.
void Accumulate(TAggregate& a, TAccumulator& acc) {
  const TVdbDataValue& v = a.Argument->Calculate();
  const TVdbDataType& t = *a.Argument->DataType();
  if (v.IsEmpty() || t.IsNull(v)) return;
  switch (a.Kind) {
    case akCount: ++acc.Count; break;
    case akSum:
    case akAvg:
      ++acc.Count;
      if (a.IntegerSum) {
        acc.IntSum += t.GetInteger(v);
      } else {
        acc.FloatSum += t.GetDouble(v);
      }
      break;
    case akMin:
    case akMax: {
      ++acc.Count;
      if (acc.Extreme.IsEmpty()) {
        acc.Extreme = VdbOwnedValue(v, t);
        break;
      }
      const int c = VdbCompareValues(v, acc.Extreme, t);
      if ((a.Kind == akMin && c < 0) || (a.Kind == akMax && c > 0)) acc.Extreme = VdbOwnedValue(v, t);
      break;
    }
  }
}

// The slot is cleared first, so any case that leaves it uninitialised reads as NULL. COUNT always
// gives a number, 0 over no rows; SUM and AVG over no values give NULL; AVG divides as doubles,
// IntSum 7 over Count 2 giving 3.5.
void ReadAccumulator(const TAggregate& a, const TAccumulator& acc, TVdbAggregateSlot& slot) {
  slot.Value.Clear();
  switch (a.Kind) {
    case akCount:
      slot.Type->InitValue(slot.Value);
      slot.Type->SetInteger(slot.Value, acc.Count);
      break;
    case akSum:
      if (acc.Count == 0) break;
      slot.Type->InitValue(slot.Value);
      if (a.IntegerSum) {
        slot.Type->SetInteger(slot.Value, acc.IntSum);
      } else {
        slot.Type->SetDouble(slot.Value, acc.FloatSum);
      }
      break;
    case akAvg:
      if (acc.Count == 0) break;
      slot.Type->InitValue(slot.Value);
      slot.Type->SetDouble(slot.Value, (a.IntegerSum ? static_cast<double>(acc.IntSum) : acc.FloatSum) /
                                           static_cast<double>(acc.Count));
      break;
    case akMin:
    case akMax:
      // The extreme is held in the argument's type, the slot's is its nullable form.
      if (!acc.Extreme.IsEmpty()) {
        slot.Type->InitValue(slot.Value);
        slot.Type->Assign(slot.Value, acc.Extreme, *a.ArgType);
      }
      break;
  }
}

// One select element of a query being evaluated.
struct TElement {
  // Copied from the select element, or made for one column of a *; rewritten in place before
  // preparation.
  std::unique_ptr<TVdbExpression> Expression;
  std::u16string Label;
  std::u16string Text;      // SQL text before rewriting
  int BaseRltnPos = -1;     // a plain column: where it comes from
  // The column's number in the FROM table at BaseRltnPos.
  int BaseFieldNo = -1;
  // Set before rewriting, while aggregate calls are still in the tree.
  bool Aggregated = false;
};

// Orders group keys (NULL keys are equal: they form one group).
struct TKeyLess {
  // Points at the key types of the evaluation that owns the map; one type per GROUP BY expression.
  const std::vector<const TVdbDataType*>* Types;
  // Keys always have one value per GROUP BY expression; the first column that differs decides, so
  // equal keys are never less than each other.
  bool operator()(const std::vector<TVdbDataValue>& a, const std::vector<TVdbDataValue>& b) const {
    for (std::size_t i = 0; i < a.size(); ++i) {
      const int c = VdbCompareValues(a[i], b[i], *(*Types)[i]);
      if (c != 0) return c < 0;
    }
    return false;
  }
};

struct TGroup {
  // One accumulator per aggregate, in the order of the plan's aggregate slots.
  std::vector<TAccumulator> Accumulators;
  // The plan's record buffers and record numbers at the group's latest row; RestoreRecords puts
  // them back so non-aggregated elements and HAVING read that row.
  std::vector<std::vector<std::uint8_t>> Records;
  std::vector<std::int32_t> Row;
};

}  // namespace

bool VdbIsAggregateName(std::u16string_view name) {
  // Upper-casing only ASCII makes the test case-insensitive: "count" and "Count" both qualify.
  const std::u16string n = VdbUpperAscii(name);
  return n == u"COUNT" || n == u"SUM" || n == u"AVG" || n == u"MIN" || n == u"MAX";
}

// Every factor of every term is rewritten in place; see RewriteFactor for what `found` allows.
void VdbRewriteExpression(TVdbExpression& e, std::vector<TVdbAggregateCall>* found) {
  for (auto& t : e.Terms)
    for (auto& f : t->Factors) RewriteFactor(f, found);
}

void VdbRewriteCondition(TVdbSearchCondition& c, std::vector<TVdbAggregateCall>* found) {
  for (auto& t : c.Terms)
    for (auto& f : t->Factors) RewriteBooleanFactor(*f, found);
}

// Used before rewriting to decide whether a select groups and what its result table is named.
bool VdbHasAggregate(const TVdbExpression& e) {
  for (const auto& t : e.Terms)
    for (const auto& f : t->Factors)
      if (FactorHasAggregate(*f)) return true;
  return false;
}

// ---------------------------------------------------------------------------------------------
// TVdbCommand

TVdbRltnIdx TVdbCommand::OpenRelation(const std::u16string& tableName, bool writable) {
  // A table the catalog already has open is reused as it is, whatever `writable` asks; otherwise
  // it is opened with the write rights mask, and a negative result raises the unwind exception.
  const TVdbRltnIdx open = FCatalog.FindRltnIdx(tableName);
  if (open > 0) return open;
  const std::int16_t r = FCatalog.TryOpenTable(tableName, u"", kVdbRightsWriteMask, writable);
  if (r < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
  return r;
}

// ---------------------------------------------------------------------------------------------
// TVdbQuery

TVdbQuery::TVdbQuery(TVdbCatalog& catalog, std::unique_ptr<TVdbQuerySpec> spec)
    : TVdbCommand(catalog), FSpec(std::move(spec)), FResult(catalog) {}

// The result table is released with the query.
TVdbQuery::~TVdbQuery() { Unprepare(); }

namespace {

// The tables a query reads, those of its sub-queries included.
void CollectTables(TVdbQuerySpec& q, std::vector<std::u16string>& names) {
  // A select lists its FROM tables in order and then the tables of sub-queries in ON, WHERE,
  // HAVING and the select list; a set operation recurses into both operands. Names may repeat;
  // callers keep each opened index once. GROUP BY is not scanned.
  if (q.Select) {
    for (auto& r : q.Select->From) {
      names.push_back(r.TableName);
      if (r.On) VdbCollectSubQueryTables(*r.On, names);
    }
    if (q.Select->Where) VdbCollectSubQueryTables(*q.Select->Where, names);
    if (q.Select->Having) VdbCollectSubQueryTables(*q.Select->Having, names);
    for (auto& e : q.Select->Elements)
      if (e.Expression) VisitSubQueries(*e.Expression, [&](TVdbSqlSubQuery& sub) {
          CollectTables(*VdbQuerySpecOf(*sub.Query), names);
        });
    return;
  }
  if (q.Left) CollectTables(*q.Left, names);
  if (q.Right) CollectTables(*q.Right, names);
}

// The statement's variables as the function arguments type them.
TVdbParameterTyping ParameterTyping(TVdbSqlVariableList& variables) {
  // The first callback tells whether a name is a statement variable that has no type yet, the
  // second gives it one; both hold the list by reference, so it must outlive the typing.
  return {[&variables](std::u16string_view name) {
            const TVdbSqlVariable* v = variables.Find(name);
            return v != nullptr && v->Type == nullptr;
          },
          [&variables](std::u16string_view name, const TVdbDataType& type) {
            if (TVdbSqlVariable* v = variables.Find(name)) v->Type = &type;
          }};
}

// Gives the open parameters that are function arguments anywhere in the query the types the
// functions expect, before any value is given.
void TypeParameters(TVdbQuerySpec& q, const TVdbParameterTyping& typing) {
  // Covers the same parts of the query as CollectTables, GROUP BY included.
  if (q.Select) {
    for (auto& r : q.Select->From)
      if (r.On) VdbTypeParameterArguments(*r.On, typing);
    for (auto& e : q.Select->Elements)
      if (e.Expression) VdbTypeParameterArguments(*e.Expression, typing);
    if (q.Select->Where) VdbTypeParameterArguments(*q.Select->Where, typing);
    for (auto& g : q.Select->GroupBy) VdbTypeParameterArguments(*g, typing);
    if (q.Select->Having) VdbTypeParameterArguments(*q.Select->Having, typing);
    return;
  }
  if (q.Left) TypeParameters(*q.Left, typing);
  if (q.Right) TypeParameters(*q.Right, typing);
}

// The truth of `left op right` for values of two types.
TVdbTruth CompareValues(const TVdbDataValue& left, const TVdbDataType& leftType, const TVdbDataValue& right,
                        const TVdbDataType& rightType, TVdbComparisonOperator op) {
  // An empty value on either side is SQL NULL, so the truth is unknown. Only operators from
  // tcoEqual through tcoIn, tcoEqualNull excepted, are accepted.
  if (left.IsEmpty() || right.IsEmpty()) return vtUnknown;
  if (op < tcoEqual || op > tcoIn || op == tcoEqualNull)
    throw EVdbEngine(errNotSupported, {u"this comparison with a sub-query"});
  return VdbComparisonTruth(TVdbDataType::Compare(left, right, leftType, rightType), op);
}

// Evaluates the sub-query of EXISTS, IN and the comparisons of a condition. An uncorrelated
// sub-query is evaluated once per preparation; a correlated one (it reads columns of the
// enclosing query) for every row it is asked about.
class TSubQueryEvaluator final : public IVdbSubQueryEvaluator {
 public:
  // `variables` may be null; the empty FNoVariables list is used then.
  TSubQueryEvaluator(TVdbCatalog& catalog, TVdbSqlVariableList* variables)
      : FCatalog(catalog), FVariables(variables) {}

  // Each preparation builds a new query that reads the enclosing context's columns as its outer
  // references, and drops rows kept from an earlier preparation.
  void Prepare(TVdbSqlQuery& query, TVdbPrepareContext& context) override {
    FQuery = std::make_unique<TVdbQuery>(FCatalog, VdbQuerySpecOf(query));
    FQuery->SetOuter(context.Columns);
    FQuery->Prepare(FVariables != nullptr ? *FVariables : FNoVariables);
    FText = query.GetSqlText();
    FRows.reset();
  }

  TVdbTruth Test(TVdbSqlQuery&, TVdbComparisonOperator op, TVdbQuantifier quantifier, const TVdbDataValue* left,
                 const TVdbDataType* leftType) override {
    // The first call always evaluates; IsCorrelated is known only after that evaluation, so an
    // uncorrelated sub-query keeps its rows while a correlated one is run again for every call.
    if (!FRows || FQuery->IsCorrelated()) FRows = FQuery->Evaluate();
    const TVdbRowSet& set = *FRows;
    // Without a left value the test is EXISTS, which is never unknown.
    if (left == nullptr) return set.Rows.empty() ? vtFalse : vtTrue;  // EXISTS
    if (set.Columns.size() != 1)
      throw EVdbEngine(errInvalidSearchCondition, {u"the sub-query (" + FText + u") must give one column"});
    const TVdbDataType& rightType = *set.Columns[0].Type;
    // A plain comparison needs a scalar sub-query: at most one row, and no row gives unknown.
    if (quantifier == tqNone && op != tcoIn) {
      if (set.Rows.size() > 1)
        throw EVdbEngine(errInvalidSearchCondition, {u"the sub-query (" + FText + u") gives more than one row"});
      if (set.Rows.empty()) return vtUnknown;
      return CompareValues(*left, *leftType, set.Rows[0].Values[0], rightType, op);
    }
    // IN is = ANY; ALL holds over no rows, ANY does not.
    const bool all = quantifier == tqAll;
    // x > ALL over {1, NULL} with x = 5 gives unknown (5 > NULL); with x = 0 the first row already
    // gives false. ANY stops at the first true.
    TVdbTruth result = all ? vtTrue : vtFalse;
    for (const auto& row : set.Rows) {
      const TVdbTruth t = CompareValues(*left, *leftType, row.Values[0], rightType, op);
      if (t == (all ? vtFalse : vtTrue)) return t;
      if (t == vtUnknown) result = vtUnknown;
    }
    return result;
  }

 private:
  TVdbCatalog& FCatalog;
  TVdbSqlVariableList* FVariables;
  TVdbSqlVariableList FNoVariables;
  std::unique_ptr<TVdbQuery> FQuery;
  std::u16string FText;
  // The sub-query's rows, kept between calls while it is uncorrelated.
  std::optional<TVdbRowSet> FRows;
};

// Gives every sub-query inside the tree an evaluator of this statement.
void InstallSubQueries(TVdbSearchCondition& c, TVdbCatalog& catalog, TVdbSqlVariableList* variables) {
  // Each sub-query of the copied tree gets a new evaluator, replacing any it had, all sharing the
  // statement's variables.
  VisitSubQueries(c, [&](TVdbSqlSubQuery& q) { q.Evaluator = std::make_unique<TSubQueryEvaluator>(catalog, variables); });
}
void InstallSubQueries(TVdbExpression& e, TVdbCatalog& catalog, TVdbSqlVariableList* variables) {
  VisitSubQueries(e, [&](TVdbSqlSubQuery& q) { q.Evaluator = std::make_unique<TSubQueryEvaluator>(catalog, variables); });
}

}  // namespace

// Only sub-queries are followed; the condition's own tables are the caller's.
void VdbCollectSubQueryTables(TVdbSearchCondition& c, std::vector<std::u16string>& names) {
  VisitSubQueries(c, [&](TVdbSqlSubQuery& sub) { CollectTables(*VdbQuerySpecOf(*sub.Query), names); });
}

// Every table the query reads is opened here and kept by index, each once, so Execute finds them
// open and GetTouchedRelations can report them.
void TVdbQuery::Prepare(TVdbSqlVariableList& variables) {
  FVariables = &variables;
  FReadRelations.clear();
  std::vector<std::u16string> names;
  CollectTables(*FSpec, names);
  for (const auto& n : names) {
    const TVdbRltnIdx idx = OpenRelation(n, false);
    if (std::find(FReadRelations.begin(), FReadRelations.end(), idx) == FReadRelations.end())
      FReadRelations.push_back(idx);
  }
  // Values given after preparing are then read as the type their function takes.
  TypeParameters(*FSpec, ParameterTyping(variables));
}

void TVdbQuery::GetTouchedRelations(TVdbTouchedRelations& touched) const {
  // Read tables, then the result table when one exists (index above 0).
  for (TVdbRltnIdx idx : FReadRelations) touched.Read.push_back(idx);
  if (FResult.RltnIdx() > 0) touched.Managed.push_back(FResult.RltnIdx());
}

std::u16string TVdbQuery::ResultBaseName() const {
  // A set operation always gives "SetOpResult"; a select is a group result when its list has an
  // aggregate, or it is DISTINCT or has GROUP BY. An aggregate only in HAVING does not count here.
  if (!FSpec->Select) return u"SetOpResult";
  const TVdbSelectSpec& s = *FSpec->Select;
  bool aggregates = false;
  for (const auto& e : s.Elements) aggregates = aggregates || (e.Expression && VdbHasAggregate(*e.Expression));
  return (aggregates || s.Distinct || !s.GroupBy.empty()) ? u"GroupResultSet" : u"SimpleResultSet";
}

std::int32_t TVdbQuery::Execute() {
  // The previous result stays until the evaluation succeeded. A select written straight into
  // its table (see EvaluateSelect) replaces it then; other results are written afterwards.
  TVdbResultTable streamed(FCatalog);
  // Only a select gets the sink; when EvaluateSelect writes into it, the returned set has no rows.
  TVdbRowSet set = FSpec->Select ? EvaluateSelect(*FSpec->Select, FSpec->OrderBy, &streamed) : Evaluate();
  // The streamed table replaces the previous result only now, after the evaluation finished.
  if (streamed.RltnIdx() > 0) {
    FResult.TakeOver(streamed);
    return 0;
  }
  FResult.Release();
  // Otherwise the old result is released and a new table is made from the set's columns and rows.
  FResult.Create(ResultBaseName(), set.Columns);
  for (const auto& row : set.Rows) FResult.Append(row, set.Columns);
  return 0;
}

void TVdbQuery::Unprepare() { FResult.Release(); }

TVdbRltnIdx TVdbQuery::ResultRltnIdx() const { return FResult.RltnIdx(); }

// Evaluates the whole spec into memory; sub-queries and INSERT ... SELECT use it, while Execute
// also writes a result table.
TVdbRowSet TVdbQuery::Evaluate() { return EvaluateQuery(*FSpec); }

namespace {

// The result columns' positions for ORDER BY: a 1-based position, a result column name, or
// Table.Column of a plain column.
std::vector<TVdbRowOrder::TKey> SortKeys(const std::vector<TVdbSortSpec>& orderBy,
                                         const std::vector<TVdbResultColumn>& columns,
                                         const std::vector<std::u16string>* baseNames) {
  // A name is resolved in this order: an all-digit position from 1 to the column count, a result
  // column name, a base Table.Column name of a plain column, then the part after the last dot
  // against result names. With three columns "2" gives index 1, while "0" or "4" fall through to
  // the name searches and usually raise errUnknownIdentifier.
  std::vector<TVdbRowOrder::TKey> keys;
  for (const auto& s : orderBy) {
    int found = -1;
    const std::u16string& n = s.ColumnNameOrIdx;
    if (!n.empty() && std::all_of(n.begin(), n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
      int pos = 0;
      for (char16_t c : n) pos = pos * 10 + (c - u'0');
      if (pos >= 1 && pos <= static_cast<int>(columns.size())) found = pos - 1;
    }
    for (int i = 0; found < 0 && i < static_cast<int>(columns.size()); ++i)
      if (VdbSameName(columns[static_cast<std::size_t>(i)].Name, n)) found = i;
    for (int i = 0; found < 0 && baseNames && i < static_cast<int>(baseNames->size()); ++i)
      if (!(*baseNames)[static_cast<std::size_t>(i)].empty() && VdbSameName((*baseNames)[static_cast<std::size_t>(i)], n))
        found = i;
    if (found < 0) {
      const std::size_t dot = n.rfind(u'.');
      if (dot != std::u16string::npos) {
        const std::u16string_view col = std::u16string_view(n).substr(dot + 1);
        for (int i = 0; found < 0 && i < static_cast<int>(columns.size()); ++i)
          if (VdbSameName(columns[static_cast<std::size_t>(i)].Name, col)) found = i;
      }
    }
    if (found < 0) throw EVdbEngine(errUnknownIdentifier, {n});
    keys.push_back({found, !s.Asc});
  }
  return keys;
}

}  // namespace

namespace {

// The position of result column `name` (Table.Column: the column part), -1 when none.
int FindResultColumn(const TVdbRowSet& set, std::u16string_view name) {
  // "Orders.Name" is looked up as "Name"; the first column of that name wins.
  const std::size_t dot = name.rfind(u'.');
  if (dot != std::u16string_view::npos) name = name.substr(dot + 1);
  for (std::size_t i = 0; i < set.Columns.size(); ++i)
    if (VdbSameName(set.Columns[i].Name, name)) return static_cast<int>(i);
  return -1;
}

// Keeps the columns `keep` of `set` in that order, memo and blob contents with them.
void ProjectColumns(TVdbRowSet& set, const std::vector<int>& keep) {
  std::vector<TVdbResultColumn> columns;
  for (int k : keep) columns.push_back(set.Columns[static_cast<std::size_t>(k)]);
  for (auto& row : set.Rows) {
    TVdbResultRow out;
    for (int k : keep) out.Values.push_back(std::move(row.Values[static_cast<std::size_t>(k)]));
    for (auto& b : row.Blobs) {
      const auto at = std::find(keep.begin(), keep.end(), b.FieldNo - 1);
      if (at == keep.end()) continue;
      b.FieldNo = static_cast<std::int32_t>(at - keep.begin()) + 1;
      out.Blobs.push_back(std::move(b));
    }
    row = std::move(out);
  }
  set.Columns = std::move(columns);
}

// CORRESPONDING: both operands cut to the columns they have in common (or to BY's list).
void MakeCorresponding(const TVdbQuerySpec& spec, TVdbRowSet& left, TVdbRowSet& right) {
  // Without BY, columns follow the left operand's order, each matched to the first right column of
  // that name; with BY, the list's order, and a name missing on either side raises.
  std::vector<int> l, r;
  if (spec.CorrespondingBy.empty()) {
    for (std::size_t i = 0; i < left.Columns.size(); ++i) {
      const int j = FindResultColumn(right, left.Columns[i].Name);
      if (j < 0) continue;
      l.push_back(static_cast<int>(i));
      r.push_back(j);
    }
    if (l.empty()) throw EVdbEngine(errInvalidSearchCondition, {u"CORRESPONDING: the operands have no column name in common"});
  } else {
    for (const auto& name : spec.CorrespondingBy) {
      const int i = FindResultColumn(left, name), j = FindResultColumn(right, name);
      if (i < 0 || j < 0) throw EVdbEngine(errUnknownIdentifier, {name});
      l.push_back(i);
      r.push_back(j);
    }
  }
  ProjectColumns(left, l);
  ProjectColumns(right, r);
}

}  // namespace

// Both operands are evaluated in full; the right one's values are converted to the left one's
// types, and every result column is declared nullable.
TVdbRowSet TVdbQuery::EvaluateQuery(TVdbQuerySpec& spec) {
  if (spec.Select) return EvaluateSelect(*spec.Select, spec.OrderBy);
  TVdbRowSet left = EvaluateQuery(*spec.Left);
  TVdbRowSet right = EvaluateQuery(*spec.Right);
  if (spec.Corresponding) MakeCorresponding(spec, left, right);
  if (left.Columns.size() != right.Columns.size())
    throw EVdbEngine(errNotSupported, {u"a set operation over operands of different column counts"});
  // Both operands in the left one's types.
  for (auto& row : right.Rows) {
    for (std::size_t c = 0; c < row.Values.size(); ++c) {
      const TVdbDataType& to = *left.Columns[c].Type;
      const TVdbDataType& from = *right.Columns[c].Type;
      // A value of the same type object, or an empty (NULL) one, is left as it is.
      if (&to == &from || row.Values[c].IsEmpty()) continue;
      TVdbDataValue v;
      to.InitValue(v);
      to.Assign(v, row.Values[c], from);
      row.Values[c] = v;
    }
  }
  TVdbRowSet out;
  out.Columns = left.Columns;
  for (auto& c : out.Columns) c.Definition.Nullable = true;
  // The ordering over every column, ascending, that INTERSECT and EXCEPT search the right operand
  // with.
  std::vector<TVdbRowOrder::TKey> all;
  for (int c = 0; c < static_cast<int>(out.Columns.size()); ++c) all.push_back({c, false});
  const TVdbRowOrder order(out.Columns, all);
  if (spec.Operation == tsoUnion) {
    out.Rows = std::move(left.Rows);
    for (auto& r : right.Rows) out.Rows.push_back(std::move(r));
    // Without ALL the union is sorted and its duplicate rows dropped, as in DISTINCT.
    if (!spec.All) VdbSortRows(out.Rows, out.Columns, {}, true);
  } else {
    // Rows of the left operand looked up in the sorted right one; ALL counts duplicates.
    std::stable_sort(right.Rows.begin(), right.Rows.end(), order);
    // Without ALL the left rows are made distinct first, so each appears at most once.
    if (!spec.All) VdbSortRows(left.Rows, out.Columns, {}, true);
    // With ALL each right row can match only one left row: left {a, a, a} INTERSECT ALL right {a,
    // a} gives {a, a}, and EXCEPT ALL gives {a}.
    std::vector<bool> used(right.Rows.size(), false);
    for (auto& row : left.Rows) {
      auto range = std::equal_range(right.Rows.begin(), right.Rows.end(), row, order);
      bool present = range.first != range.second;
      if (spec.All && present) {
        present = false;
        for (auto it = range.first; it != range.second; ++it) {
          const auto k = static_cast<std::size_t>(it - right.Rows.begin());
          if (used[k]) continue;
          used[k] = true;
          present = true;
          break;
        }
      }
      // INTERSECT keeps the rows found in the right operand, EXCEPT those not found.
      if ((spec.Operation == tsoIntersect) == present) out.Rows.push_back(std::move(row));
    }
  }
  if (!spec.OrderBy.empty()) {
    // No base names here: a set result's ORDER BY sees only positions and result column names.
    const auto keys = SortKeys(spec.OrderBy, out.Columns, nullptr);
    std::stable_sort(out.Rows.begin(), out.Rows.end(), TVdbRowOrder(out.Columns, keys));
  }
  return out;
}

TVdbRowSet TVdbQuery::EvaluateSelect(TVdbSelectSpec& s, const std::vector<TVdbSortSpec>& orderBy,
                                     TVdbResultTable* sink) {
  // A new plan for every evaluation, reading the statement's variables and the enclosing query's
  // columns.
  TVdbQueryExecutionPlan plan;
  plan.SetVariables(FVariables);
  plan.SetOuter(FOuter);
  // However the evaluation ends, whether it read the enclosing query is known afterwards.
  struct TCorrelation {
    bool& Correlated;
    const TVdbQueryExecutionPlan& Plan;
    // The destructor runs on return and on an exception alike; once a read of the outer query was
    // seen, FCorrelated stays set.
    ~TCorrelation() { Correlated = Correlated || Plan.UsesOuter(); }
  } correlation{FCorrelated, plan};
  // Tables join in FROM order; those the query prepared are already open. An ON condition is
  // copied, refuses aggregates and gets its own sub-query evaluators.
  for (const auto& ref : s.From) {
    TVdbQueryExecutionPlan::TRelationEntry e;
    const TVdbRltnIdx idx = OpenRelation(ref.TableName, false);
    e.Relation = FCatalog.GetRelation(idx);
    e.Name = BareName(ref.TableName);
    // Without an alias a table is known by its bare name, which * and Table.Column references
    // match.
    e.Alias = ref.Alias.empty() ? e.Name : BareName(ref.Alias);
    e.Join = ref.Join;
    if (ref.On) {
      e.On = ref.On->CreateCopy();
      VdbRewriteCondition(*e.On, nullptr);
      InstallSubQueries(*e.On, FCatalog, FVariables);
    }
    plan.AddRelation(std::move(e));
  }

  // The select list, * and Table.* expanded to the columns of the FROM tables in order.
  std::vector<TElement> elements;
  for (const auto& el : s.Elements) {
    if (!el.Star) {
      TElement e;
      e.Expression = el.Expression->CreateCopy();
      e.Label = el.Label;
      e.Text = el.Expression->SqlText();
      elements.push_back(std::move(e));
      continue;
    }
    // A bare * matches every FROM table; Table.* matches by alias or bare name, so "SELECT o.*
    // FROM Orders o" takes the columns of Orders.
    bool any = false;
    for (int pos = 0; pos < plan.RelationCount(); ++pos) {
      const auto& r = plan.Relation(pos);
      if (!el.StarTable.empty() && !VdbSameName(BareName(el.StarTable), r.Alias) &&
          !VdbSameName(BareName(el.StarTable), r.Name))
        continue;
      any = true;
      const TVdbColumnDefs& cols = r.Relation->ColumnDefs();
      for (int i = 0; i < cols.GetCount(); ++i) {
        TElement e;
        e.Expression = TVdbExpression::FromFactor(TVdbSimpleFactor::CreateColumnReference(r.Alias + u"." + cols.GetColumnDef(i).Name()));
        e.Text = e.Expression->SqlText();
        e.BaseRltnPos = pos;
        e.BaseFieldNo = i;
        elements.push_back(std::move(e));
      }
    }
    // Also raised for a * when FROM names no table, with the text ".*".
    if (!any) throw EVdbEngine(errUnknownIdentifier, {el.StarTable + u".*"});
  }

  bool hasAggregates = false;
  for (auto& e : elements) {
    // Decided before rewriting; an aggregate in HAVING alone also makes the select grouped.
    e.Aggregated = VdbHasAggregate(*e.Expression);
    hasAggregates = hasAggregates || e.Aggregated;
  }
  if (s.Having && ConditionHasAggregate(*s.Having)) hasAggregates = true;
  const bool grouping = hasAggregates || !s.GroupBy.empty() || s.Distinct;
  // With more than one FROM table every result column is declared nullable.
  const bool combined = plan.RelationCount() > 1;

  // Every select element that is not aggregated must be one of the GROUP BY expressions.
  if (hasAggregates) {
    // Compared by SQL text: SELECT Name, COUNT(*) ... GROUP BY Name passes, while without the
    // GROUP BY it raises errGroupByRule with "Name". A select with GROUP BY but no aggregate is
    // not checked.
    for (const auto& e : elements) {
      if (e.Aggregated) continue;
      bool listed = false;
      for (const auto& g : s.GroupBy) listed = listed || VdbSameName(g->SqlText(), e.Text);
      if (!listed) throw EVdbEngine(errGroupByRule, {e.Text});
    }
  }

  // Plain columns are copied from their record, memo and blob columns included.
  for (auto& e : elements) {
    // Columns from a * are already placed; a single unsigned column reference that the plan
    // resolves to a FROM table's column is read from the record and never prepared.
    if (e.BaseRltnPos >= 0 || !e.Expression->IsSingleColumn()) continue;
    const auto* f = static_cast<const TVdbSimpleFactor*>(e.Expression->SingleFactor());
    if (f->Sign != sfsNone) continue;
    int pos = -1, field = -1;
    if (plan.FindBaseColumn(f->ColumnNameOrLiteral(), pos, field)) {
      e.BaseRltnPos = pos;
      e.BaseFieldNo = field;
    }
  }

  // Trees rewritten: parameters and aggregates become internal names of the plan.
  std::vector<TVdbAggregateCall> calls;
  // Select elements are rewritten before HAVING, so aggregate indices number the select list
  // first; WHERE and GROUP BY refuse aggregates.
  for (auto& e : elements) {
    VdbRewriteExpression(*e.Expression, &calls);
    InstallSubQueries(*e.Expression, FCatalog, FVariables);
  }
  std::unique_ptr<TVdbSearchCondition> having;
  if (s.Having) {
    having = s.Having->CreateCopy();
    VdbRewriteCondition(*having, &calls);
    InstallSubQueries(*having, FCatalog, FVariables);
  }
  if (s.Where) {
    auto where = s.Where->CreateCopy();
    VdbRewriteCondition(*where, nullptr);
    InstallSubQueries(*where, FCatalog, FVariables);
    plan.SetFilter(std::move(where));
  }
  std::vector<std::unique_ptr<TVdbExpression>> groupBy;
  for (const auto& g : s.GroupBy) {
    groupBy.push_back(g->CreateCopy());
    VdbRewriteExpression(*groupBy.back(), nullptr);
  }

  // The plan is prepared before any expression, since expressions are prepared against it.
  plan.Prepare();
  TVdbPrepareContext context{&plan, 0, TvuFormats::Invariant()};
  std::vector<TAggregate> aggregates;
  // One slot per aggregate call. COUNT gives a non-nullable integer; SUM of integers a nullable
  // big integer summed in 64 bits, SUM of floats the argument's nullable type, anything else a
  // type mismatch; AVG needs a numeric argument and gives a nullable float; MIN and MAX give the
  // argument's nullable type.
  plan.AggregateSlots().assign(calls.size(), {});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    TAggregate a;
    a.Kind = KindOf(calls[i].Function);
    a.Argument = std::move(calls[i].Argument);
    a.Argument->Prepare(context);
    a.ArgType = a.Argument->DataType();
    TVdbAggregateSlot& slot = plan.AggregateSlots()[i];
    switch (a.Kind) {
      case akCount: slot.Type = TVdbDataType::GetDataType(vctInteger, false, kLevel); break;
      case akSum:
        if (a.ArgType->IsInteger()) {
          a.IntegerSum = true;
          slot.Type = TVdbDataType::GetDataType(vctBigInt, true, kLevel);
        } else if (a.ArgType->ColumnType() == vctFloat) {
          slot.Type = a.ArgType->GetNullableType(true);
        } else {
          throw EVdbEngine(errTypeMismatch, {u"SUM"});
        }
        break;
      case akAvg:
        if (!a.ArgType->IsNumeric()) throw EVdbEngine(errTypeMismatch, {u"AVG"});
        a.IntegerSum = a.ArgType->IsInteger();
        slot.Type = TVdbDataType::GetFloatType(vctFloat, true, 0, kLevel);
        break;
      case akMin:
      case akMax: slot.Type = a.ArgType->GetNullableType(true); break;
    }
    aggregates.push_back(std::move(a));
  }
  // Plain columns are read straight from the records, so only computed elements are prepared.
  for (auto& e : elements)
    if (e.BaseRltnPos < 0) e.Expression->Prepare(context);
  if (having) having->Prepare(context);
  // One type per GROUP BY expression, for TKeyLess.
  std::vector<const TVdbDataType*> keyTypes;
  for (auto& g : groupBy) {
    g->Prepare(context);
    keyTypes.push_back(g->DataType());
  }

  // The result schema.
  TVdbRowSet out;
  std::vector<std::u16string> names;
  std::vector<std::u16string> baseNames;
  for (const auto& e : elements) {
    TVdbResultColumn c;
    bool nullable = true;
    // A plain column keeps its column's type and name; a computed element is named by its label or
    // SQL text. Each plain column is also known as Alias.Column for ORDER BY.
    if (e.BaseRltnPos >= 0) {
      const TVdbColumnDef& col = plan.Relation(e.BaseRltnPos).Relation->ColumnDefs().GetColumnDef(e.BaseFieldNo);
      c.Type = col.DataType();
      // Grouping and multi-table selects declare every column nullable.
      nullable = (grouping || combined) ? true : col.Nullable();
      names.push_back(e.Label.empty() ? col.Name() : e.Label);
      baseNames.push_back(plan.Relation(e.BaseRltnPos).Alias + u"." + col.Name());
    } else {
      c.Type = e.Expression->DataType();
      nullable = c.Type->Nullable() || grouping || combined;
      names.push_back(e.Label.empty() ? e.Text : e.Label);
      baseNames.emplace_back();
    }
    c.Definition = VdbResultColumnDefinition(u"", *c.Type, nullable);
    out.Columns.push_back(std::move(c));
  }
  // The names must differ before they become the result table's column names.
  VdbMakeUniqueNames(names);
  for (std::size_t i = 0; i < names.size(); ++i) {
    out.Columns[i].Name = names[i];
    out.Columns[i].Definition.Name = names[i];
  }
  // COUNT is never NULL.
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // With aggregates, a computed element of a non-nullable type, such as the COUNT slot, takes
    // back the NOT NULL that grouping removed.
    if (elements[i].BaseRltnPos < 0 && !out.Columns[i].Type->Nullable() && hasAggregates)
      out.Columns[i].Definition.Nullable = out.Columns[i].Type->Nullable();
  }

  // One result row from the current records (and the aggregate slots).
  auto makeRow = [&]() {
    TVdbResultRow row;
    for (std::size_t i = 0; i < elements.size(); ++i) {
      const TElement& e = elements[i];
      if (e.BaseRltnPos >= 0) {
        const TVdbColumnDef& col = plan.Relation(e.BaseRltnPos).Relation->ColumnDefs().GetColumnDef(e.BaseFieldNo);
        const TVdbColumnType code = col.ColumnType();
        if (code == vctMemo || code == vctWideMemo || code == vctBlob) {
          row.Values.emplace_back();
          auto bytes = plan.LoadBlob(e.BaseRltnPos, e.BaseFieldNo);
          if (!bytes.empty()) row.Blobs.push_back({static_cast<std::int32_t>(i + 1), std::move(bytes), false});
          continue;
        }
        TVdbDataValue ref;
        // SetReference takes a mutable buffer, while the plan hands its records out as const.
        auto& rec = const_cast<std::vector<std::uint8_t>&>(plan.Records()[static_cast<std::size_t>(e.BaseRltnPos)]);
        col.DataType()->SetReference(ref, rec, static_cast<std::size_t>(col.Position()));
        row.Values.push_back(VdbOwnedValue(ref, *col.DataType()));
      } else {
        row.Values.push_back(VdbOwnedValue(e.Expression->Calculate(), *e.Expression->DataType()));
      }
    }
    return row;
  };

  // Resolved before any row is read, so an unknown ORDER BY name raises without reading.
  const std::vector<TVdbRowOrder::TKey> keys = SortKeys(orderBy, out.Columns, &baseNames);
  // 0 means no TOP.
  const auto top = static_cast<std::size_t>(s.Top);

  // Rows in the order read, all of them, with a free slot for the result table (so that
  // opening it never closes a table this plan reads): written as they are read, from the
  // records themselves instead of owned copies of their values.
  if (!grouping && sink != nullptr && keys.empty() && top == 0 && FCatalog.GetFreeRltnIdx() != 0) {
    sink->Create(ResultBaseName(), out.Columns);
    // Reused for every row: a plain column's value refers into the current record, a computed one
    // points at the expression's own value, and blobs are gathered anew each row.
    std::vector<TVdbDataValue> values(elements.size());
    std::vector<const TVdbDataValue*> pointers(elements.size());
    TVdbBlobDataList blobs;
    plan.Run([&]() {
      blobs.clear();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        const TElement& e = elements[i];
        if (e.BaseRltnPos < 0) {
          pointers[i] = &e.Expression->Calculate();
          continue;
        }
        const TVdbColumnDef& col = plan.Relation(e.BaseRltnPos).Relation->ColumnDefs().GetColumnDef(e.BaseFieldNo);
        const TVdbColumnType code = col.ColumnType();
        values[i].Clear();
        pointers[i] = &values[i];
        if (code == vctMemo || code == vctWideMemo || code == vctBlob) {
          auto bytes = plan.LoadBlob(e.BaseRltnPos, e.BaseFieldNo);
          if (!bytes.empty()) blobs.push_back({static_cast<std::int32_t>(i + 1), std::move(bytes), false});
          continue;
        }
        auto& rec = const_cast<std::vector<std::uint8_t>&>(plan.Records()[static_cast<std::size_t>(e.BaseRltnPos)]);
        col.DataType()->SetReference(values[i], rec, static_cast<std::size_t>(col.Position()));
      }
      sink->Append(pointers, blobs, out.Columns);
      return true;
    });
    return out;
  }

  if (!grouping) {
    // With TOP and no ORDER BY reading stops once TOP rows are kept (the callback returns false);
    // with ORDER BY every row is read, sorted, then cut.
    const bool stopEarly = top > 0 && orderBy.empty();
    plan.Run([&]() {
      out.Rows.push_back(makeRow());
      return !(stopEarly && out.Rows.size() >= top);
    });
    if (!keys.empty()) std::stable_sort(out.Rows.begin(), out.Rows.end(), TVdbRowOrder(out.Columns, keys));
    if (top > 0 && out.Rows.size() > top) out.Rows.resize(top);
    return out;
  }

  if (!hasAggregates && s.GroupBy.empty()) {
    // DISTINCT alone: every row, duplicates dropped.
    plan.Run([&]() {
      out.Rows.push_back(makeRow());
      return true;
    });
    VdbSortRows(out.Rows, out.Columns, keys, true);
    if (top > 0 && out.Rows.size() > top) out.Rows.resize(top);
    return out;
  }

  // Groups in key order; a group keeps its last row for the non-aggregated elements.
  std::vector<TGroup> groups;
  // Maps each group key to its group's number; iterating it gives the groups in key order.
  std::map<std::vector<TVdbDataValue>, std::size_t, TKeyLess> index(TKeyLess{&keyTypes});
  // Rows whose key bytes are identical belong to one group, so the group of each byte image
  // seen is remembered: the ordered index, which compares under the keys' collations, is
  // asked only for an image not seen before.
  std::unordered_map<std::string, std::size_t> seen;
  std::string image;
  plan.Run([&]() {
    std::vector<TVdbDataValue> key;
    key.reserve(groupBy.size());
    image.clear();
    for (auto& g : groupBy) {
      key.push_back(VdbOwnedValue(g->Calculate(), *g->DataType()));
      const TVdbDataValue& v = key.back();
      const auto bytes = v.Field();
      const auto size = static_cast<std::uint32_t>(bytes.size());
      // Each key value is written as a flag byte (0 when empty), its 4-byte length and its bytes;
      // the length keeps the keys ("a", "bc") and ("ab", "c") apart.
      image.push_back(static_cast<char>(v.IsEmpty() ? 0 : 1));
      image.append(reinterpret_cast<const char*>(&size), sizeof size);
      image.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::size_t groupNo = 0;
    if (const auto known = seen.find(image); known != seen.end()) {
      groupNo = known->second;
    } else {
      auto it = index.find(key);
      if (it == index.end()) {
        // A new key starts a group with one accumulator per aggregate.
        it = index.emplace(std::move(key), groups.size()).first;
        groups.emplace_back();
        groups.back().Accumulators.resize(aggregates.size());
      }
      groupNo = it->second;
      // The image is remembered even when the index found an existing group, so later rows with
      // this image skip the ordered lookup.
      seen.emplace(image, groupNo);
    }
    TGroup& g = groups[groupNo];
    for (std::size_t i = 0; i < aggregates.size(); ++i) Accumulate(aggregates[i], g.Accumulators[i]);
    // Overwritten for every row, so each group keeps its latest row.
    g.Records = plan.Records();
    g.Row = plan.CurrentRow();
    return true;
  });
  // Without GROUP BY the whole input is one group, also when it is empty.
  if (s.GroupBy.empty() && groups.empty()) {
    // SELECT COUNT(*) over an empty table gives one row with 0; with GROUP BY, an empty input
    // gives no rows.
    TGroup g;
    g.Accumulators.resize(aggregates.size());
    g.Records = plan.Records();
    g.Row.assign(static_cast<std::size_t>(plan.RelationCount()), 0);
    groups.push_back(std::move(g));
    // The empty key makes the loop below emit this group.
    index.emplace(std::vector<TVdbDataValue>{}, 0);
  }
  std::size_t emitted = 0;
  for (const auto& [key, gi] : index) {
    TGroup& g = groups[gi];
    plan.RestoreRecords(g.Records, g.Row);
    for (std::size_t i = 0; i < aggregates.size(); ++i)
      ReadAccumulator(aggregates[i], g.Accumulators[i], plan.AggregateSlots()[i]);
    // HAVING must be true; unknown drops the group like false.
    if (having && having->Evaluate() != vtTrue) continue;
    out.Rows.push_back(makeRow());
    ++emitted;
    // With TOP and no ORDER BY, the groups kept are the first TOP in key order, sorted afterwards.
    if (hasAggregates && top > 0 && orderBy.empty() && emitted >= top) break;
  }
  if (hasAggregates) {
    // Read through an index on ORDER BY, else on the first result column.
    std::vector<TVdbRowOrder::TKey> order = keys;
    if (order.empty() && !out.Columns.empty()) order.push_back({0, false});
    // A stable sort keeps key order among rows that compare equal.
    std::stable_sort(out.Rows.begin(), out.Rows.end(), TVdbRowOrder(out.Columns, order));
    if (top > 0 && out.Rows.size() > top) out.Rows.resize(top);
  } else {
    // Without aggregates (GROUP BY or DISTINCT) rows are sorted and duplicate rows dropped.
    VdbSortRows(out.Rows, out.Columns, keys, true);
    if (top > 0 && out.Rows.size() > top) out.Rows.resize(top);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Writing commands

namespace {

// Evaluates `e` (prepared against `plan`) and stores it into column `fieldNo` of `record`.
void AssignColumn(const TVdbColumnDefs& cols, int fieldNo, std::span<std::uint8_t> record, const TVdbDataValue& v,
                  const TVdbDataType& type) {
  // The value is written through a reference at the column's position in `record`; NULL, empty or
  // null in its type, needs a nullable column, else errNullNotAllowed names it. Any other value is
  // converted from its type by Assign.
  const TVdbColumnDef& col = cols.GetColumnDef(fieldNo);
  TVdbDataValue ref;
  col.DataType()->SetReference(ref, record, static_cast<std::size_t>(col.Position()));
  if (v.IsEmpty() || type.IsNull(v)) {
    if (!col.Nullable()) throw EVdbEngine(errNullNotAllowed, {col.Name()});
    col.DataType()->SetNull(ref);
    return;
  }
  col.DataType()->Assign(ref, v, type);
}

void Check(std::int32_t r) {
  if (r < 0) throw EVdbEngine(VDB_INTERNAL_UNWIND);
}

bool IsBlobColumn(const TVdbColumnDef& col) {
  // Memo, wide memo and blob values are kept apart from the record buffer and written through the
  // blob calls.
  const TVdbColumnType code = col.ColumnType();
  return code == vctMemo || code == vctWideMemo || code == vctBlob;
}

}  // namespace

// A memo is converted to its collation's code page; a wide memo is UTF-16 little-endian, low byte
// first: u'A' (0x0041) gives 0x41, 0x00.
std::vector<std::uint8_t> VdbMemoBytes(const TVdbColumnDef& col, std::u16string_view text) {
  std::vector<std::uint8_t> bytes;
  if (col.ColumnType() == vctMemo) {
    const auto& memo = static_cast<const TVdbStringType&>(*col.DataType());
    const std::string ansi = TvuCodePage::FromUnicode(memo.Collation().CodePage(), text);
    bytes.assign(ansi.begin(), ansi.end());
  } else {
    for (char16_t c : text) {
      bytes.push_back(static_cast<std::uint8_t>(c & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>(c >> 8));
    }
  }
  return bytes;
}

namespace {

// A memo (in the column's code page) or wide memo (UTF-16LE) gets the text of `v` as the
// pending value of its field; NULL empties it. Blob columns take no SQL value.
void AssignBlobColumn(TVdbAccessor& target, const TVdbColumnDef& col, int fieldNo, const TVdbDataValue& v,
                      const TVdbDataType& type) {
  // Field numbers here are 1-based. NULL writes a size of 0, which empties the field; otherwise
  // the whole text goes as one chunk at offset 0.
  std::vector<std::uint8_t> bytes;
  if (!v.IsEmpty() && !type.IsNull(v)) {
    if (col.ColumnType() == vctBlob)
      throw EVdbEngine(errNotSupported, {u"an SQL value for the blob column \"" + col.Name() + u"\""});
    bytes = VdbMemoBytes(col, type.GetWideString(v));
  }
  Check(target.InitSetBlob(fieldNo + 1, static_cast<std::int32_t>(bytes.size())));
  if (!bytes.empty()) Check(target.SetBlobChunk(0, bytes));
  target.DoneSetBlob();
}

// Writes value i of `values` (of type `types[i]`) into column `targets[i]` of the record the
// accessor holds appended or in edit, then posts it; any failure cancels the record. An
// appended record starts as the accessor's Append made it (initial values, a drawn record id).
void WriteRecord(TVdbAccessor& target, const TVdbColumnDefs& cols, std::vector<std::uint8_t>& record,
                 const std::vector<int>& targets, const std::vector<TVdbDataValue>& values,
                 const std::vector<const TVdbDataType*>& types) {
  // The record is read, fixed columns assigned and set back before the blob fields are written,
  // and only then posted. Only as many pairs as both lists have are written; other columns keep
  // what the record held. Cancel's own result is dropped so the first error is the one raised.
  try {
    Check(target.GetRecord(record));
    for (std::size_t i = 0; i < values.size() && i < targets.size(); ++i)
      if (!IsBlobColumn(cols.GetColumnDef(targets[i]))) AssignColumn(cols, targets[i], record, values[i], *types[i]);
    Check(target.SetRecord(record));
    for (std::size_t i = 0; i < values.size() && i < targets.size(); ++i)
      if (IsBlobColumn(cols.GetColumnDef(targets[i])))
        AssignBlobColumn(target, cols.GetColumnDef(targets[i]), targets[i], values[i], *types[i]);
    Check(target.Post());
  } catch (...) {
    static_cast<void>(target.Cancel());
    throw;
  }
}

}  // namespace

TVdbInsertCommand::TVdbInsertCommand(TVdbCatalog& catalog, std::unique_ptr<TVdbInsertSpec> spec)
    : TVdbCommand(catalog), FSpec(std::move(spec)) {}

void TVdbInsertCommand::Prepare(TVdbSqlVariableList& variables) {
  // The target is opened for writing, and every named column must exist in it before anything
  // runs.
  FVariables = &variables;
  FTarget = OpenRelation(FSpec->TableName, true);
  TVdbRelation& r = *FCatalog.GetRelation(FTarget);
  for (const auto& c : FSpec->Columns)
    if (r.ColumnDefs().Find(c) < 0) throw EVdbEngine(errUnknownIdentifier, {c});
  if (FSpec->Source) {
    // The source query prepares and opens its own tables.
    FSource = std::make_unique<TVdbQuery>(FCatalog, std::move(FSpec->Source));
    FSource->Prepare(variables);
  }
  for (auto& v : FSpec->Values)
    if (v) VdbTypeParameterArguments(*v, ParameterTyping(variables));
}

void TVdbInsertCommand::GetTouchedRelations(TVdbTouchedRelations& touched) const {
  touched.Write.push_back(FTarget);
  if (FSource) FSource->GetTouchedRelations(touched);
}

// Without a column list values go to the columns in table order: with three columns, VALUES (1, 2)
// fills the first two and the third keeps the value Append gave it.
std::int32_t TVdbInsertCommand::Execute() {
  TVdbRelation& r = *FCatalog.GetRelation(FTarget);
  const TVdbColumnDefs& cols = r.ColumnDefs();
  std::vector<int> targets;
  if (FSpec->Columns.empty()) {
    for (int i = 0; i < cols.GetCount(); ++i) targets.push_back(i);
  } else {
    for (const auto& c : FSpec->Columns) targets.push_back(cols.Find(c));
  }
  std::vector<TVdbResultRow> rows;
  std::vector<const TVdbDataType*> types;
  if (FSource) {
    // The source is read in full before the first append, so INSERT ... SELECT over its own target
    // reads only the rows already there.
    TVdbRowSet set = FSource->Evaluate();
    for (const auto& c : set.Columns) types.push_back(c.Type);
    rows = std::move(set.Rows);
  } else {
    // VALUES are evaluated against an empty plan: they can read parameters and variables, not
    // columns.
    TVdbQueryExecutionPlan plan;
    plan.SetVariables(FVariables);
    TVdbPrepareContext context{&plan, 0, TvuFormats::Invariant()};
    TVdbResultRow row;
    for (auto& v : FSpec->Values) {
      auto e = v->CreateCopy();
      VdbRewriteExpression(*e, nullptr);
      e->Prepare(context);
      row.Values.push_back(VdbOwnedValue(e->Calculate(), *e->DataType()));
      types.push_back(e->DataType());
    }
    rows.push_back(std::move(row));
  }
  std::int32_t count = 0;
  TVdbAccessor target(r, u"InsertCommand_Target");
  std::vector<std::uint8_t> record(static_cast<std::size_t>(r.GetRecordSize()));
  // Each row is appended and posted on its own, so rows posted before a failure stay in the table.
  for (const auto& row : rows) {
    Check(target.Append());
    WriteRecord(target, cols, record, targets, row.Values, types);
    ++count;
  }
  return count;
}

TVdbUpdateCommand::TVdbUpdateCommand(TVdbCatalog& catalog, std::unique_ptr<TVdbUpdateSpec> spec)
    : TVdbCommand(catalog), FSpec(std::move(spec)) {}

namespace {

// Opens the tables `names` lists for reading, each once, leaving out `except`.
std::vector<TVdbRltnIdx> OpenForReading(const std::vector<std::u16string>& names, TVdbRltnIdx except,
                                        const std::function<TVdbRltnIdx(const std::u16string&)>& open) {
  // The target is left out because it is already open for writing; each other table is opened
  // once.
  std::vector<TVdbRltnIdx> out;
  for (const auto& n : names) {
    const TVdbRltnIdx idx = open(n);
    if (idx != except && std::find(out.begin(), out.end(), idx) == out.end()) out.push_back(idx);
  }
  return out;
}

// The value of a sub-query used as a value: the first column of its only row, NULL (empty)
// when it gives no row.
TVdbDataValue ScalarValue(TVdbQuery& q, const TVdbDataType*& type) {
  // `type` is set even when no row comes back, so the column written gets a type for NULL.
  TVdbRowSet set = q.Evaluate();
  const std::u16string text = u"(" + q.Spec().SqlText + u")";
  if (set.Columns.size() != 1) throw EVdbEngine(errValueOutOfRange, {text + u" must give one column"});
  if (set.Rows.size() > 1) throw EVdbEngine(errValueOutOfRange, {text + u" gives more than one row"});
  type = set.Columns[0].Type;
  if (set.Rows.empty()) return {};
  return std::move(set.Rows[0].Values[0]);
}

}  // namespace

void TVdbUpdateCommand::Prepare(TVdbSqlVariableList& variables) {
  // The target is opened for writing; SET expressions and WHERE get their parameters typed, and
  // tables of sub-queries in WHERE and SET are opened for reading.
  FVariables = &variables;
  FTarget = OpenRelation(FSpec->TableName, true);
  TVdbRelation& r = *FCatalog.GetRelation(FTarget);
  for (const auto& c : FSpec->Columns)
    if (r.ColumnDefs().Find(c) < 0) throw EVdbEngine(errUnknownIdentifier, {c});
  for (auto& e : FSpec->Expressions)
    if (e) VdbTypeParameterArguments(*e, ParameterTyping(variables));
  if (FSpec->Where) VdbTypeParameterArguments(*FSpec->Where, ParameterTyping(variables));
  std::vector<std::u16string> names;
  if (FSpec->Where) VdbCollectSubQueryTables(*FSpec->Where, names);
  for (const auto& q : FSpec->SubQueries)
    if (q) {
      auto spec = VdbQuerySpecOf(*q);
      CollectTables(*spec, names);
    }
  FReadRelations = OpenForReading(names, FTarget, [&](const std::u16string& n) { return OpenRelation(n, false); });
}

void TVdbUpdateCommand::GetTouchedRelations(TVdbTouchedRelations& touched) const {
  touched.Write.push_back(FTarget);
  for (TVdbRltnIdx idx : FReadRelations) touched.Read.push_back(idx);
}

std::int32_t TVdbUpdateCommand::Execute() {
  TVdbRelation& r = *FCatalog.GetRelation(FTarget);
  const TVdbColumnDefs& cols = r.ColumnDefs();
  // The matching records are collected first, then visited: a change never makes a record
  // match twice or hides one from the walk.
  TVdbQueryExecutionPlan plan;
  // The plan holds the target alone; CurrentRow()[0] is the record number of each matching record.
  plan.SetVariables(FVariables);
  TVdbQueryExecutionPlan::TRelationEntry entry;
  entry.Relation = &r;
  entry.Name = BareName(FSpec->TableName);
  plan.AddRelation(std::move(entry));
  if (FSpec->Where) {
    auto where = FSpec->Where->CreateCopy();
    VdbRewriteCondition(*where, nullptr);
    InstallSubQueries(*where, FCatalog, FVariables);
    plan.SetFilter(std::move(where));
  }
  plan.Prepare();
  std::vector<std::int32_t> matches;
  plan.Run([&]() {
    matches.push_back(plan.CurrentRow()[0]);
    return true;
  });
  // SET expressions are prepared against the same plan, so they read the target's record the plan
  // is positioned on.
  TVdbPrepareContext context{&plan, 0, TvuFormats::Invariant()};
  const std::size_t n = FSpec->Columns.size();
  std::vector<std::unique_ptr<TVdbExpression>> values(n);
  std::vector<std::unique_ptr<TVdbQuery>> subQueries(n);
  std::vector<int> targets;
  std::vector<const TVdbDataType*> types(n, nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    targets.push_back(cols.Find(FSpec->Columns[i]));
    if (FSpec->Expressions[i]) {
      values[i] = FSpec->Expressions[i]->CreateCopy();
      VdbRewriteExpression(*values[i], nullptr);
      InstallSubQueries(*values[i], FCatalog, FVariables);
      values[i]->Prepare(context);
      types[i] = values[i]->DataType();
    } else {
      // A sub-query reads the target's current record for its outer references.
      subQueries[i] = std::make_unique<TVdbQuery>(FCatalog, VdbQuerySpecOf(*FSpec->SubQueries[i]));
      subQueries[i]->SetOuter(&plan);
      subQueries[i]->Prepare(*FVariables);
    }
  }
  // Every new value is computed before the first record changes, so that sub-queries over
  // the target read it as it was (an uncorrelated one once).
  std::vector<std::vector<TVdbDataValue>> newValues;
  newValues.reserve(matches.size());
  std::vector<std::optional<TVdbDataValue>> once(n);
  for (std::int32_t recNo : matches) {
    // Moves the plan onto each matching record in turn before its new values are computed.
    plan.PositionOn(std::span<const std::int32_t>(&recNo, 1));
    std::vector<TVdbDataValue> computed(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (values[i]) {
        computed[i] = VdbOwnedValue(values[i]->Calculate(), *types[i]);
      } else if (once[i]) {
        computed[i] = *once[i];
      } else {
        computed[i] = ScalarValue(*subQueries[i], types[i]);
        // A sub-query found uncorrelated after its first run is cached, and later records reuse
        // its value.
        if (!subQueries[i]->IsCorrelated()) once[i] = computed[i];
      }
    }
    newValues.push_back(std::move(computed));
  }
  TVdbAccessor target(r, u"UpdateCommand_Target");
  std::vector<std::uint8_t> record(static_cast<std::size_t>(r.GetRecordSize()));
  std::int32_t count = 0;
  for (std::size_t k = 0; k < matches.size(); ++k) {
    // Each matching record is reached by its number, put in edit, written and posted.
    Check(target.GotoRecord(matches[k]));
    Check(target.Edit());
    WriteRecord(target, cols, record, targets, newValues[k], types);
    ++count;
  }
  return count;
}

TVdbDeleteCommand::TVdbDeleteCommand(TVdbCatalog& catalog, std::unique_ptr<TVdbDeleteSpec> spec)
    : TVdbCommand(catalog), FSpec(std::move(spec)) {}

void TVdbDeleteCommand::Prepare(TVdbSqlVariableList& variables) {
  FVariables = &variables;
  FTarget = OpenRelation(FSpec->TableName, true);
  // WHERE parameters are typed and the tables of its sub-queries opened for reading.
  if (FSpec->Where) VdbTypeParameterArguments(*FSpec->Where, ParameterTyping(variables));
  std::vector<std::u16string> names;
  if (FSpec->Where) VdbCollectSubQueryTables(*FSpec->Where, names);
  FReadRelations = OpenForReading(names, FTarget, [&](const std::u16string& n) { return OpenRelation(n, false); });
}

void TVdbDeleteCommand::GetTouchedRelations(TVdbTouchedRelations& touched) const {
  touched.Write.push_back(FTarget);
  for (TVdbRltnIdx idx : FReadRelations) touched.Read.push_back(idx);
}

std::int32_t TVdbDeleteCommand::Execute() {
  TVdbRelation& r = *FCatalog.GetRelation(FTarget);
  if (!FSpec->Where) {
    // Without WHERE the whole table is emptied at once; a negative result raises, otherwise it is
    // the count returned.
    const std::int32_t n = r.ClearDat();
    Check(n);
    return n;
  }
  TVdbQueryExecutionPlan plan;
  plan.SetVariables(FVariables);
  TVdbQueryExecutionPlan::TRelationEntry entry;
  entry.Relation = &r;
  entry.Name = BareName(FSpec->TableName);
  plan.AddRelation(std::move(entry));
  auto where = FSpec->Where->CreateCopy();
  VdbRewriteCondition(*where, nullptr);
  InstallSubQueries(*where, FCatalog, FVariables);
  plan.SetFilter(std::move(where));
  plan.Prepare();
  std::vector<std::int32_t> matches;
  plan.Run([&]() {
    matches.push_back(plan.CurrentRow()[0]);
    return true;
  });
  // Deleting moves the last record into the gap: from the highest number down, every record
  // still to be deleted keeps its number.
  std::sort(matches.begin(), matches.end(), std::greater<>());
  TVdbAccessor target(r, u"DeleteCommand_Target");
  std::int32_t count = 0;
  for (std::int32_t recNo : matches) {
    Check(target.GotoRecord(recNo));
    Check(target.Delete());
    ++count;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// TVdbDdlCommand

namespace {

// The cipher of a table option: Default enciphers with the default cipher when a password is
// given; Classic is the level-5 classic method (refused at level 6 by the table).
TvuEncryptionMethod EncryptionOf(int sqlMethod, bool hasKey) {
  // Values 1 to 6 pick a method; any other value enciphers by default only when a key is given.
  switch (sqlMethod) {
    case 1: return emNone;
    case 2: return emProtection;
    case 3: return emClassic5;
    case 4: return emFast;
    case 5: return emBlowfish;
    case 6: return emRijndael;
    default: return hasKey ? emBlowfish : emNone;
  }
}

// These statements work on an open table: CREATE INDEX, DROP of a named index that is not
// fulltext, and UPDATE INDEX that is not fulltext.
bool IsTableOperation(const TVdbSqlCommand& c) {
  if (c.Kind() == sckCreateIndex) return true;
  if (c.Kind() == sckDrop) {
    const auto& d = static_cast<const TVdbSqlDropCommand&>(c);
    return !d.IsFulltext && !d.IndexName.empty();
  }
  return c.Kind() == sckUpdateIndex && !static_cast<const TVdbSqlUpdateIndexCommand&>(c).IsFulltext;
}

}  // namespace

TvuEncryptionMethod VdbSqlEncryptionOf(int sqlMethod, bool hasKey) { return EncryptionOf(sqlMethod, hasKey); }

TVdbNewTable VdbNewTableOf(const TVdbSqlCreateTableCommand& c) {
  // Capacity is taken only when positive, and the cipher is chosen after the key is set, so it
  // sees it.
  TVdbNewTable t;
  t.Path = c.TableName;
  t.Level = c.Level();
  if (c.Capacity > 0) t.Capacity = c.Capacity;
  t.CollationName = c.Language();
  t.Key = c.Key();
  t.EncryptionMethod = EncryptionOf(c.SecurityLevel(), !t.Key.empty());
  for (const auto& d : c.ColumnDefinitions) t.Columns.push_back(d->CreateColumnDef());
  VdbAddConstraintDefs(c.Constraints, t.KeyDefs, t.CheckDefs, t.ForeignKeyDefs);
  return t;
}

// Appends to the collections given; a check keeps its condition as SQL text.
void VdbAddConstraintDefs(const TVdbSqlConstraints& constraints, TVdbCandidateKeyDefs& keyDefs,
                          TVdbCheckDefs& checkDefs, TVdbForeignKeyDefs& foreignKeyDefs) {
  for (const auto& k : constraints.CandidateKeys) {
    keyDefs.Add(std::make_unique<TVdbCandidateKeyDef>(k.Name, k.Primary, k.Columns));
  }
  for (const auto& k : constraints.CheckConstraints) {
    checkDefs.Add(std::make_unique<TVdbCheckDef>(k.Name, k.SearchCondition->SqlText()));
  }
  for (const auto& k : constraints.ForeignKeys) {
    auto fk = std::make_unique<TVdbForeignKeyDef>(k.Name);
    fk->ColumnNames = k.Columns;
    fk->ParentTableName = k.ParentTable;
    fk->ParentColumnNames = k.ParentColumns;
    fk->UpdateAction = k.UpdateAction;
    fk->DeleteAction = k.DeleteAction;
    foreignKeyDefs.Add(std::move(fk));
  }
}

void TVdbDdlCommand::Prepare(TVdbSqlVariableList&) {
  // FTarget is reset so a DROP TABLE or a table-changing statement reports no target.
  FTarget = 0;
  if (IsTableOperation(*FCommand)) {
    FTarget = OpenRelation(FCommand->TableName, true);
    return;
  }
  // ALTER TABLE closes and reopens its table: the statement holds no lock on it.
  if (FCommand->Kind() == sckCreateTable || FCommand->Kind() == sckAlterTable) return;
  // What remains of DROP here is DROP TABLE; a fulltext DROP, like any other statement, falls
  // through to the refusal.
  if (FCommand->Kind() == sckDrop && !static_cast<const TVdbSqlDropCommand&>(*FCommand).IsFulltext) return;
  // Statements this engine does not run are refused before anything is touched.
  throw EVdbEngine(errNotSupported, {u"the statement " + FCommand->GetSqlText()});
}

void TVdbDdlCommand::GetTouchedRelations(TVdbTouchedRelations& touched) const {
  if (FTarget > 0) touched.Write.push_back(FTarget);
}

std::int32_t TVdbDdlCommand::Execute() {
  if (FCommand->Kind() == sckCreateTable) {
    Check(FCatalog.CreateTable(VdbNewTableOf(static_cast<const TVdbSqlCreateTableCommand&>(*FCommand))));
    return 0;
  }
  if (FCommand->Kind() == sckAlterTable) {
    VdbExecuteAlterTable(FCatalog, static_cast<const TVdbSqlAlterTableCommand&>(*FCommand));
    return 0;
  }
  // A DROP without a target opened in Prepare is DROP TABLE.
  if (FCommand->Kind() == sckDrop && FTarget == 0) {
    // The database's key first; an enciphered table of another key asks the password callback.
    Check(FCatalog.DeleteTable(FCommand->TableName, FCatalog.GetKey(), true));
    return 0;
  }
  auto* table = dynamic_cast<TVdbBaseTable*>(FCatalog.GetRelation(FTarget));
  if (table == nullptr) throw EVdbEngine(errNotSupported, {u"the statement " + FCommand->GetSqlText()});
  switch (FCommand->Kind()) {
    case sckCreateIndex: {
      const auto& c = static_cast<const TVdbSqlCreateIndexCommand&>(*FCommand);
      // The index description: columns separated by commas, a descending one marked by "-".
      std::u16string desc;
      // (Name ASC, Age DESC) gives "Name, -Age".
      for (const auto& s : c.SortSpecifications) {
        if (!desc.empty()) desc += u", ";
        if (!s.Asc) desc += u"-";
        desc += s.ColumnNameOrIdx;
      }
      Check(table->CreateUserIndex(c.IndexName, desc, c.Unique));
      return 0;
    }
    case sckDrop: {
      const auto& c = static_cast<const TVdbSqlDropCommand&>(*FCommand);
      // An unknown index name gives a negative number, which raises before anything is deleted.
      const std::int16_t indexNo = table->GetIndexNo(c.IndexName);
      Check(indexNo);
      Check(table->DeleteIndex(indexNo));
      return 0;
    }
    case sckUpdateIndex: {
      const auto& c = static_cast<const TVdbSqlUpdateIndexCommand&>(*FCommand);
      // "*" names every index; any other name must exist.
      if (c.IndexName != u"*") Check(table->GetIndexNo(c.IndexName));
      // One index cannot be rebuilt on its own: rebuilding all of them includes it.
      Check(table->RegenIndex());
      return 0;
    }
    default: throw EVdbEngine(errNotSupported, {u"the statement " + FCommand->GetSqlText()});
  }
}

// ---------------------------------------------------------------------------------------------
// From the syntax tree

namespace {

std::unique_ptr<TVdbQuerySpec> FromTableExpression(const TVdbSqlTableExpression& e);

// Join types without a plan counterpart become a cross join.
TVdbPlanJoin PlanJoin(TVdbJoinType t) {
  switch (t) {
    case tjtCrossJoin: return pjCross;
    case tjtInnerJoin: return pjInner;
    case tjtLeftOuterJoin: return pjLeftOuter;
    case tjtRightOuterJoin: return pjRightOuter;
    case tjtFullOuterJoin: return pjFullOuter;
    default: return pjCross;
  }
}

// A FROM reference as relations in plan order: joins nest to the left, so the right side of
// each join is one table whose join type and ON condition it carries.
void Flatten(const TVdbSqlTableReference& ref, TVdbPlanJoin join, std::vector<TVdbTableRefSpec>& out) {
  if (!ref.IsJoinedTable) {
    TVdbTableRefSpec r;
    r.TableName = ref.TableName;
    r.Alias = ref.TableAlias;
    // Only the very first relation of the FROM list is pjFirst, whatever join it came with.
    r.Join = out.empty() ? pjFirst : join;
    out.push_back(std::move(r));
    return;
  }
  Flatten(*ref.Left, join, out);
  const std::size_t first = out.size();
  Flatten(*ref.Right, PlanJoin(ref.JoinType), out);
  if (ref.Right->IsJoinedTable && ref.JoinType != tjtInnerJoin && ref.JoinType != tjtCrossJoin)
    throw EVdbEngine(errNotSupported, {u"an outer join with a parenthesised join on its right side"});
  out[first].Join = PlanJoin(ref.JoinType);
  if (ref.SearchCondition) {
    auto on = ref.SearchCondition->CreateCopy();
    if (out[first].On) on = out[first].On->AppendFactor(*on);
    out[first].On = std::move(on);
    // An ON condition may read every relation joined so far: it is tested when the last of
    // them is bound.
    if (first + 1 < out.size()) {
      out.back().On = out.back().On ? out.back().On->AppendFactor(*out[first].On) : std::move(out[first].On);
      out[first].On.reset();
    }
  }
}

// Labels match select elements by position; TOP is clamped to the largest 32-bit value, and 0
// means none.
std::unique_ptr<TVdbSelectSpec> FromSelect(const TVdbSqlSelectExpression& s) {
  auto out = std::make_unique<TVdbSelectSpec>();
  for (std::size_t i = 0; i < s.SelectElements.size(); ++i) {
    const TVdbSqlSelectElement& e = s.SelectElements[i];
    TVdbSelectElementSpec el;
    if (e.IsAsterisk()) {
      el.Star = true;
      el.StarTable = e.TableName;
    } else {
      el.Expression = e.ScalarExpression->CreateCopy();
    }
    if (i < s.LabelList.size()) el.Label = s.LabelList[i];
    out->Elements.push_back(std::move(el));
  }
  // Comma-separated references are flattened one after another as cross joins into a single FROM
  // list.
  for (const auto& ref : s.TableReferences) Flatten(*ref, pjCross, out->From);
  if (s.SearchCondition) out->Where = s.SearchCondition->CreateCopy();
  for (const auto& g : s.GroupByExpressions) out->GroupBy.push_back(g->CreateCopy());
  if (s.HavingCondition) out->Having = s.HavingCondition->CreateCopy();
  out->Distinct = s.Distinct;
  out->Top = static_cast<std::int32_t>(std::min<std::int64_t>(s.TopCount, 0x7FFFFFFF));
  return out;
}

// A primitive is a select, a parenthesised table expression, or TABLE name, which becomes a select
// of * from that table.
std::unique_ptr<TVdbQuerySpec> FromPrimitive(const TVdbSqlTablePrimitive& p) {
  if (const auto* s = dynamic_cast<const TVdbSqlSelectExpression*>(&p)) {
    auto q = std::make_unique<TVdbQuerySpec>();
    q->Select = FromSelect(*s);
    return q;
  }
  const auto& simple = dynamic_cast<const TVdbSqlTableSimplePrimitive&>(p);
  if (simple.TableExpression) return FromTableExpression(*simple.TableExpression);
  // TABLE name: every column of the table.
  auto q = std::make_unique<TVdbQuerySpec>();
  q->Select = std::make_unique<TVdbSelectSpec>();
  TVdbSelectElementSpec star;
  star.Star = true;
  q->Select->Elements.push_back(std::move(star));
  TVdbTableRefSpec r;
  r.TableName = simple.TableName;
  r.Alias = simple.AliasName;
  q->Select->From.push_back(std::move(r));
  return q;
}

void SetCorresponding(TVdbQuerySpec& q, const TVdbSqlCorresponding& o) {
  q.All = o.All;
  q.Corresponding = o.Corresponding;
  q.CorrespondingBy = o.CorrespondingFields;
}

// A chain of INTERSECT nests to the right: A INTERSECT B INTERSECT C is A INTERSECT (B INTERSECT
// C).
std::unique_ptr<TVdbQuerySpec> FromTableTerm(const TVdbSqlTableTerm& t) {
  auto left = FromPrimitive(*t.TablePrimitive);
  if (!t.TableTerm) return left;
  auto q = std::make_unique<TVdbQuerySpec>();
  q->Operation = tsoIntersect;
  SetCorresponding(*q, t.Options);
  q->Left = std::move(left);
  q->Right = FromTableTerm(*t.TableTerm);
  return q;
}

// The right operand is the rest of the expression, so A EXCEPT B UNION C is built as A EXCEPT (B
// UNION C).
std::unique_ptr<TVdbQuerySpec> FromTableExpression(const TVdbSqlTableExpression& e) {
  auto left = FromTableTerm(*e.TableTerm);
  if (!e.TableExpression) return left;
  auto q = std::make_unique<TVdbQuerySpec>();
  q->Operation = e.IsUnion ? tsoUnion : tsoExcept;
  SetCorresponding(*q, e.Options);
  q->Left = std::move(left);
  q->Right = FromTableExpression(*e.TableExpression);
  return q;
}

}  // namespace

std::unique_ptr<TVdbQuerySpec> VdbQuerySpecOf(const TVdbSqlQuery& query) {
  auto q = FromTableExpression(*query.TableExpression);
  // ORDER BY belongs to the whole query spec, after any set operation.
  for (const auto& s : query.SortSpecificationList) q->OrderBy.push_back({s.ColumnNameOrIdx, s.Asc});
  q->SqlText = query.SqlText;
  return q;
}

std::unique_ptr<TVdbCommand> VdbCreateCommand(TVdbCatalog& catalog, const TVdbSqlCommand& command) {
  switch (command.Kind()) {
    case sckQuery:
      return std::make_unique<TVdbQuery>(catalog, VdbQuerySpecOf(static_cast<const TVdbSqlQuery&>(command)));
    case sckInsert: {
      const auto& c = static_cast<const TVdbSqlInsertCommand&>(command);
      auto spec = std::make_unique<TVdbInsertSpec>();
      spec->TableName = c.TableName;
      spec->Columns = c.Columns;
      for (const auto& v : c.Values) spec->Values.push_back(v->CreateCopy());
      if (c.SourceQuery) spec->Source = VdbQuerySpecOf(*c.SourceQuery);
      return std::make_unique<TVdbInsertCommand>(catalog, std::move(spec));
    }
    case sckUpdate: {
      const auto& c = static_cast<const TVdbSqlUpdateCommand&>(command);
      auto spec = std::make_unique<TVdbUpdateSpec>();
      spec->TableName = c.TableName;
      spec->Columns = c.Columns;
      // Expressions and SubQueries run parallel to the columns, each with a null entry where the
      // other one holds the column's value.
      for (std::size_t i = 0; i < c.Columns.size(); ++i) {
        const bool expression = i < c.Expressions.size() && c.Expressions[i];
        spec->Expressions.push_back(expression ? c.Expressions[i]->CreateCopy() : nullptr);
        if (expression) {
          spec->SubQueries.emplace_back();
        } else {
          // `at` raises std::out_of_range when the syntax tree has no sub-query at that position.
          spec->SubQueries.emplace_back(static_cast<TVdbSqlQuery*>(c.SubQueries.at(i)->CreateCopy().release()));
        }
      }
      if (c.SearchCondition) spec->Where = c.SearchCondition->CreateCopy();
      return std::make_unique<TVdbUpdateCommand>(catalog, std::move(spec));
    }
    case sckDelete: {
      const auto& c = static_cast<const TVdbSqlDeleteCommand&>(command);
      auto spec = std::make_unique<TVdbDeleteSpec>();
      spec->TableName = c.TableName;
      if (c.SearchCondition) spec->Where = c.SearchCondition->CreateCopy();
      return std::make_unique<TVdbDeleteCommand>(catalog, std::move(spec));
    }
    // Every other statement runs as DDL on its own copy of the syntax tree.
    default: return std::make_unique<TVdbDdlCommand>(catalog, command.CreateCopy());
  }
}

}  // namespace vdb
