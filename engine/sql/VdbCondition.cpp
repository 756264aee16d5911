/*
 * Parses, prepares and evaluates a SQL search condition over the single record of one relation,
 * and picks the index and key range that best narrow a walk for that condition. TVdbRecordColumns
 * resolves column names to fields of the current record, always at relation position 0.
 * TVdbSqlCondition parses its text, prepares the tree against such a column source and evaluates
 * it. VdbFindBestIndexAndBounds rates the AND-ed comparisons per column, scores each index by its
 * leading columns and writes the lower and upper key buffers. TVdbConditionFilter ties these
 * together: it prepares on construction and must set the record before every evaluation.
 */
#include "sql/VdbCondition.h"

#include <algorithm>

#include "base/VdbErrorCodes.h"
#include "base/VdbErrors.h"
#include "expr/VdbSqlFunctions.h"
#include "sql/VdbSqlParser.h"
#include "types/VdbCommon.h"

namespace vdb {

// ---------------------------------------------------------------------------------------------
// TVdbRecordColumns

bool TVdbRecordColumns::FindColumn(std::u16string_view name, int& rltnPos, int& fieldNo,
                                   const TVdbDataType*& type) const {
  // The name is looked up as given first; only when that fails is a qualified name retried by its
  // part after the last dot, and only if the qualifier matches this table's name, so "Orders.Qty"
  // on table Orders finds Qty.
  int i = FColumns.Find(name);
  if (i < 0) {
    const std::size_t dot = name.rfind(u'.');
    if (dot != std::u16string_view::npos && VdbSameName(name.substr(0, dot), FTableName))
      i = FColumns.Find(name.substr(dot + 1));
  }
  if (i < 0) return false;
  const TVdbColumnDef& col = FColumns.GetColumnDef(i);
  const TVdbColumnType code = col.ColumnType();
  // Memo and blob fields hold a reference in the record, not their value.
  if (code == vctMemo || code == vctWideMemo || code == vctBlob || code == vctRelation)
    throw EVdbEngine(errNotSupported, {u"the memo or blob column \"" + col.Name() + u"\" in a condition"});
  // All columns lie in the one record, so the relation position is always 0; the field number is
  // the column's index in the definitions, which ColumnValue reads back.
  rltnPos = 0;
  fieldNo = i;
  type = col.DataType();
  return true;
}

// The relation position is ignored; the value is bound to the field at the column's position in
// the record last given to SetRecord, so a record must be set before any evaluation.
void TVdbRecordColumns::ColumnValue(int, int fieldNo, TVdbDataValue& value) {
  const TVdbColumnDef& col = FColumns.GetColumnDef(fieldNo);
  col.DataType()->SetReference(value, FRecord, static_cast<std::size_t>(col.Position()));
}

// ---------------------------------------------------------------------------------------------
// Conditions

std::unique_ptr<TVdbSearchCondition> VdbParseSqlCondition(std::u16string_view text, bool localFormats,
                                                          const TvuFormats& formats) {
  TSqlParser parser;
  parser.SetAllowLocalFormats(localFormats, formats);
  parser.SetStatementText(std::u16string(text));
  // ParseEnd makes any text after the condition an error; parser errors are raised again as the
  // engine's syntax error carrying the parser's message, and the tree is optimized before it is
  // returned.
  try {
    parser.InitParsing();
    auto condition = parser.ParseCondition();
    parser.ParseEnd();
    condition->Optimize();
    return condition;
  } catch (const ESqlParser& e) {
    throw EVdbEngine::CreateMsg(errSyntaxError, e.Message());
  }
}

std::unique_ptr<TVdbCondition> VdbCreateCondition(TVdbExpressionSyntax syntax, std::u16string source) {
  // Only VidoraPL syntax gets the VidoraPL condition; every other syntax value gets a SQL
  // condition.
  if (syntax == tesVidoraPL) return std::make_unique<TVdbVplCondition>(std::move(source));
  return std::make_unique<TVdbSqlCondition>(std::move(source));
}

void TVdbSqlCondition::Prepare(IVdbColumnSource& columns, TVdbPrepareOptions options, const TvuFormats& formats) {
  // The old tree is dropped first, so a failing parse or prepare leaves none behind, and Evaluate
  // then raises instead of using a stale tree.
  FSearchCondition.reset();
  // A source of only spaces, tabs, CR or LF gets no tree; Evaluate accepts every record for it.
  if (FSource.find_first_not_of(u" \t\r\n") == std::u16string::npos) return;
  auto tree = VdbParseSqlCondition(FSource, (options & tpoLocalFormats) != 0, formats);
  TVdbPrepareContext context{&columns, options, formats};
  tree->Prepare(context);
  FSearchCondition = std::move(tree);
}

bool TVdbSqlCondition::Evaluate() {
  if (!FSearchCondition) {
    // A non-blank source without a tree means Prepare was not run or failed.
    if (FSource.find_first_not_of(u" \t\r\n") == std::u16string::npos) return true;
    throw EVdbEngine(errInvalidSearchCondition, {FSource});
  }
  // Only a true result accepts the record; any other result rejects it.
  return FSearchCondition->Evaluate() == vtTrue;
}

bool TVdbVplCondition::Evaluate() {
  // Always raises; this condition kind is never evaluated here.
  throw EVdbEngine(errNotSupported, {u"the VidoraPL condition \"" + FSource +
                                     u"\" (this engine evaluates VidoraSQL conditions only)"});
}

// ---------------------------------------------------------------------------------------------
// Index rating

namespace {

// One column's best usable range: Rating 4 is equality, 3 a range with both ends, 2 an inclusive
// and 1 an exclusive single end; Lower and Upper point into the condition tree or into the LIKE
// bounds the rating made.
struct TFieldRating {
  int FieldNo = -1;
  int Rating = 0;
  TVdbExpression* Lower = nullptr;
  TVdbExpression* Upper = nullptr;
  // A LIKE bound that computes NULL leaves its end of the range open (no value lies beyond
  // every match); any other NULL bound is the NULL value itself.
  bool LowerOpenOnNull = false;
  bool UpperOpenOnNull = false;
};

// Swaps the operand order, so 5 < Col becomes Col > 5; operators that are neither order
// comparisons nor (in)equality give tcoNone, which Rate ignores.
TVdbComparisonOperator Mirror(TVdbComparisonOperator op) {
  switch (op) {
    case tcoLess: return tcoGreater;
    case tcoLessOrEqual: return tcoGreaterOrEqual;
    case tcoGreater: return tcoLess;
    case tcoGreaterOrEqual: return tcoLessOrEqual;
    case tcoEqual:
    case tcoUnequal:
    case tcoEqualNull: return op;
    default: return tcoNone;
  }
}

// Applies NOT to a comparison, so NOT (Col < 5) becomes Col >= 5; other operators give tcoNone and
// are skipped.
TVdbComparisonOperator NegateOp(TVdbComparisonOperator op) {
  switch (op) {
    case tcoIsNull: return tcoIsNotNull;
    case tcoIsNotNull: return tcoIsNull;
    case tcoEqual: return tcoUnequal;
    case tcoUnequal: return tcoEqual;
    case tcoLess: return tcoGreaterOrEqual;
    case tcoGreaterOrEqual: return tcoLess;
    case tcoLessOrEqual: return tcoGreater;
    case tcoGreater: return tcoLessOrEqual;
    default: return tcoNone;
  }
}

// A column of the rated relation (position 0); columns of other relations and internal names
// are no bounds.
int ColumnOf(const TVdbExpression* e) {
  // Any expression other than a single column of relation position 0 gives -1.
  if (!e || !e->IsSingleColumn()) return -1;
  const auto* f = static_cast<const TVdbSimpleFactor*>(e->SingleFactor());
  return f->RltnPos() == 0 ? f->FieldNo() : -1;
}

// When the existing rating is below equality and the new one supplies only the end it lacks, the
// two combine into a two-sided range of rating 3: Col > 1 then Col <= 9 gives Lower 1, Upper 9.
// Otherwise the higher rating wins and a tie keeps the first.
void Merge(std::vector<TFieldRating>& ratings, const TFieldRating& r) {
  for (auto& e : ratings) {
    if (e.FieldNo != r.FieldNo) continue;
    if (e.Rating < 4 && ((!e.Lower && r.Lower && !r.Upper) || (!e.Upper && r.Upper && !r.Lower))) {
      if (!e.Lower) {
        e.Lower = r.Lower;
        e.LowerOpenOnNull = r.LowerOpenOnNull;
      }
      if (!e.Upper) {
        e.Upper = r.Upper;
        e.UpperOpenOnNull = r.UpperOpenOnNull;
      }
      e.Rating = 3;
    } else if (r.Rating > e.Rating) {
      e = r;
    }
    return;
  }
  ratings.push_back(r);
}

void Rate(std::vector<TFieldRating>& ratings, int fieldNo, TVdbComparisonOperator op, TVdbExpression* bound) {
  TFieldRating r{fieldNo};
  // Operators other than equality and the four order comparisons (unequal, IS NULL and others) add
  // no rating; equality uses its value as both ends.
  switch (op) {
    case tcoEqual:
    case tcoEqualNull: r.Rating = 4; r.Lower = r.Upper = bound; break;
    case tcoLess: r.Rating = 1; r.Upper = bound; break;
    case tcoLessOrEqual: r.Rating = 2; r.Upper = bound; break;
    case tcoGreater: r.Rating = 1; r.Lower = bound; break;
    case tcoGreaterOrEqual: r.Rating = 2; r.Lower = bound; break;
    default: return;
  }
  Merge(ratings, r);
}

// LikeLower(pattern [, escape]) or LikeUpper(...) for a column of `columnType`: a prepared
// expression of its own over the pattern's value (as the comparison itself reads it, in full
// UTF-16), or null when the pattern has no literal start (empty, or beginning with a
// wildcard) or cannot be computed here.
std::unique_ptr<TVdbExpression> LikeBound(TFunctionId id, const TVdbBooleanFactor& like,
                                          const TVdbDataType& columnType) {
  try {
    // The pattern is constant: its value decides whether a range helps at all.
    TVdbExpression& pattern = *like.ExpressionRight;
    const TVdbDataValue& value = pattern.Calculate();
    const TVdbDataType& type = *pattern.DataType();
    // A non-string, missing or NULL pattern gives no range.
    if (!type.IsString() || value.IsEmpty() || type.IsNull(value)) return nullptr;
    const std::u16string text = type.GetWideString(value);
    // A pattern without a literal prefix narrows nothing.
    if (VdbLikePrefix(text, like.LikeEscapeChar).empty()) return nullptr;
    TVdbFunctionCall call;
    call.Name = id == sftLikeLower ? u"LIKELOWER" : u"LIKEUPPER";
    call.Id = id;
    call.BoundType = &columnType;
    // The pattern goes in as a wide-string literal of its computed text, and the escape character
    // as a second argument only when one is set.
    call.Arguments.push_back(
        TVdbExpression::FromFactor(TVdbSimpleFactor::CreateLiteral(text, TVdbSimpleFactor::lkWideString)));
    if (like.LikeEscapeChar != 0)
      call.Arguments.push_back(TVdbExpression::FromFactor(
          TVdbSimpleFactor::CreateLiteral(std::u16string(1, like.LikeEscapeChar), TVdbSimpleFactor::lkWideString)));
    auto bound = TVdbExpression::FromFactor(TVdbSimpleFactor::CreateFunction(std::move(call)));
    // Literals need no columns.
    TVdbPrepareContext context{nullptr, like.Options(), TvuFormats::Invariant()};
    bound->Prepare(context);
    return bound;
  } catch (const EVdbEngine&) {
    // A pattern that cannot be computed before the walk: no range; the condition itself still
    // decides every record and reports the error.
    return nullptr;
  }
}

// Writes `value` (of `type`) into the field of `col` in `record`.
void PutValue(const TVdbColumnDef& col, std::span<std::uint8_t> record, const TVdbDataValue& value,
              const TVdbDataType& type) {
  TVdbDataValue field;
  col.DataType()->SetReference(field, record, static_cast<std::size_t>(col.Position()));
  // A missing or NULL value makes the field NULL; any other value is assigned from its own type
  // into the column's type.
  if (value.IsEmpty() || type.IsNull(value)) {
    col.DataType()->SetNull(field);
  } else {
    col.DataType()->Assign(field, value, type);
  }
}

}  // namespace

TVdbIndexNo TVdbSqlCondition::FindBestIndexAndBounds(TVdbRelation& relation, std::vector<std::uint8_t>& lower,
                                                     std::vector<std::uint8_t>& upper) {
  // A blank condition has no tree and so no index.
  if (!FSearchCondition) return kVdbNoIndex;
  return VdbFindBestIndexAndBounds(*FSearchCondition, relation, lower, upper);
}

TVdbIndexNo VdbFindBestIndexAndBounds(TVdbSearchCondition& condition, TVdbRelation& relation,
                                      std::vector<std::uint8_t>& lower, std::vector<std::uint8_t>& upper) {
  // Only an AND chain narrows every record to one range.
  if (condition.Terms.size() != 1) return kVdbNoIndex;
  std::vector<TFieldRating> ratings;
  // The LIKE bounds this rating made (the ratings point into them).
  std::vector<std::unique_ptr<TVdbExpression>> likeBounds;
  const TVdbColumnDefs& columns = relation.ColumnDefs();
  // The factors of the single term are AND-ed; nested conditions are skipped.
  for (auto& f : condition.Terms[0]->Factors) {
    if (f->SearchCondition) continue;
    if (f->ComparisonOperator == tcoLike) {
      // NOT LIKE excludes no range; a pattern on the left is no bound of a column.
      const int col = ColumnOf(f->ExpressionLeft.get());
      if (f->IsNot || col < 0 || !f->ExpressionRight || !f->ExpressionRight->IsConstant()) continue;
      const TVdbDataType& colType = *columns.GetColumnDef(col).DataType();
      if (!colType.IsString()) continue;
      auto lower = LikeBound(sftLikeLower, *f, colType);
      auto upper = LikeBound(sftLikeUpper, *f, colType);
      // Both ends are needed; the range counts as rating 3 and each end stays open when its bound
      // computes NULL.
      if (!lower || !upper) continue;
      // The rating points into bounds held in likeBounds, which lives until the key buffers are
      // written.
      TFieldRating r{col, 3, lower.get(), upper.get(), true, true};
      likeBounds.push_back(std::move(lower));
      likeBounds.push_back(std::move(upper));
      Merge(ratings, r);
      continue;
    }
    TVdbComparisonOperator op = f->IsNot ? NegateOp(f->ComparisonOperator) : f->ComparisonOperator;
    // BETWEEN is tested on the operator as written, so NOT BETWEEN is skipped rather than negated.
    if (f->ComparisonOperator == tcoBetween) {
      const int col = ColumnOf(f->ExpressionLeft.get());
      if (f->IsNot || col < 0 || !f->ExpressionRight->IsConstant() || !f->ExpressionRightEx->IsConstant()) continue;
      // The two ends merge into one rating: the >= end gets rating 2, then the <= end supplies the
      // missing upper end and Merge makes it 3.
      Rate(ratings, col, tcoGreaterOrEqual, f->ExpressionRightEx.get());
      Rate(ratings, col, tcoLessOrEqual, f->ExpressionRight.get());
      continue;
    }
    if (op == tcoNone || !f->ExpressionRight) continue;
    const int left = ColumnOf(f->ExpressionLeft.get());
    const int right = ColumnOf(f->ExpressionRight.get());
    // A column compared with a constant on either side is rated; with the column on the right the
    // operator is mirrored.
    if (left >= 0 && f->ExpressionRight->IsConstant()) Rate(ratings, left, op, f->ExpressionRight.get());
    else if (right >= 0 && f->ExpressionLeft->IsConstant()) Rate(ratings, right, Mirror(op), f->ExpressionLeft.get());
  }
  if (ratings.empty()) return kVdbNoIndex;
  // Highest rating first; the stable sort keeps equal ratings in condition order.
  std::stable_sort(ratings.begin(), ratings.end(), [](const auto& a, const auto& b) { return a.Rating > b.Rating; });
  auto ratingOf = [&](int fieldNo) -> const TFieldRating* {
    for (const auto& r : ratings)
      if (r.FieldNo == fieldNo) return &r;
    return nullptr;
  };
  // The best two ratings weighted 100 and 50: ratings 4 and 3 give 550.
  const int ideal = 100 * ratings[0].Rating + (ratings.size() > 1 ? 50 * ratings[1].Rating : 0);
  TVdbIndexNo best = kVdbNoIndex;
  int bestScore = 0;
  // Unnamed indexes, ones that fail to open, calculated or empty ones, and those with a descending
  // first item are skipped.
  for (TVdbIndexNo i = relation.GetFirstIndexNo(); i <= relation.GetLastIndexNo(); ++i) {
    if (relation.GetIndexName(i).empty()) continue;
    try {
      relation.CheckIndexOpen(i);
    } catch (const EVdbEngine&) {
      continue;
    }
    const TVdbSortDef* def = relation.GetIndexDef(i);
    if (!def || def->IsCalculated || def->Items.empty() || def->Items[0].Descending) continue;
    // Each leading index column with a rating adds weight times rating, the weight halving from
    // 100 (100, 50, 25, ...); scoring stops at the first unrated column, and a descending item
    // anywhere scores 0.
    int score = 0, weight = 100;
    for (const auto& item : def->Items) {
      if (item.Descending) {
        score = 0;
        break;
      }
      const TFieldRating* r = item.ColumnNo > 0 ? ratingOf(item.ColumnNo - 1) : nullptr;
      if (!r) break;
      score += weight * r->Rating;
      weight /= 2;
    }
    // An index needs more than half the ideal score and must beat the best so far, so a tie keeps
    // the lower-numbered index: with ideal 550, a 400-point index passes (800 > 550) and a
    // 100-point one fails.
    if (score * 2 > ideal && score > bestScore) {
      best = i;
      bestScore = score;
    }
  }
  if (best == kVdbNoIndex) return kVdbNoIndex;
  try {
    const TVdbSortDef& def = *relation.GetIndexDef(best);
    std::vector<std::uint8_t> lowRec(static_cast<std::size_t>(relation.GetRecordSize()));
    std::vector<std::uint8_t> highRec(lowRec.size());
    int lowLevels = 0, highLevels = 0;
    // Once an end is open, no deeper levels are written for it, so each key is a prefix of the
    // index's columns.
    bool lowOpen = false, highOpen = false;
    // Writes the bound into the level's field; false when that end of the range stays open.
    auto put = [](const TVdbColumnDef& col, std::vector<std::uint8_t>& record, TVdbExpression* bound,
                  bool openOnNull) {
      if (!bound) return false;
      const TVdbDataValue& value = bound->Calculate();
      if (openOnNull && (value.IsEmpty() || bound->DataType()->IsNull(value))) return false;
      PutValue(col, record, value, *bound->DataType());
      return true;
    };
    for (const auto& item : def.Items) {
      const TFieldRating* r = ratingOf(item.ColumnNo - 1);
      if (!r) break;
      const TVdbColumnDef& col = columns.GetColumnDef(item.ColumnNo - 1);
      // For an index on (A, B) with A = 5 and B > 3, the low record gets A = 5 and B = 3 (two
      // levels) and the high record only A = 5 (one level).
      if (!lowOpen && put(col, lowRec, r->Lower, r->LowerOpenOnNull)) {
        ++lowLevels;
      } else {
        lowOpen = true;
      }
      if (!highOpen && put(col, highRec, r->Upper, r->UpperOpenOnNull)) {
        ++highLevels;
      } else {
        highOpen = true;
      }
    }
    // Each key is built from its record and completed over the number of levels written; the final
    // argument marks the upper end.
    relation.CalcIndexInfo(lowRec, best, 1, lower);
    relation.CompleteIndexInfo(lower, best, lowLevels, false);
    relation.CalcIndexInfo(highRec, best, 0x7FFFFFFF, upper);
    relation.CompleteIndexInfo(upper, best, highLevels, true);
  } catch (const EVdbEngine&) {
    // A bound the column cannot hold: the plain walk still finds every record.
    return kVdbNoIndex;
  }
  return best;
}

// ---------------------------------------------------------------------------------------------
// TVdbConditionFilter

TVdbConditionFilter::TVdbConditionFilter(const TVdbRelation& relation, std::u16string text,
                                         TVdbExpressionSyntax syntax, TVdbPrepareOptions options,
                                         const TvuFormats& formats)
    : FColumns(relation.ColumnDefs(), relation.GetName()), FCondition(VdbCreateCondition(syntax, std::move(text))) {
  // Preparing here makes parse and name errors raise when the filter is made, not per record.
  FCondition->Prepare(FColumns, options, formats);
}

bool TVdbConditionFilter::Accepts(TVdbAccessor& accessor) {
  // The record must be set before evaluating, since every column value is read from it.
  FColumns.SetRecord(accessor.RecordPtrExc());
  return FCondition->Evaluate();
}

TVdbIndexNo TVdbConditionFilter::BestIndexAndBounds(TVdbRelation& relation, std::vector<std::uint8_t>& lower,
                                                    std::vector<std::uint8_t>& upper) {
  return FCondition->FindBestIndexAndBounds(relation, lower, upper);
}

}  // namespace vdb
