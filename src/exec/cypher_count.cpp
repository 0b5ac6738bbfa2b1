// count(*) from a property index.  The index's order is Cypher's for
// numbers (integers and floats compared exactly), strings (byte order),
// booleans and each temporal type but durations; for any other value the
// query runs as planned.
#include "exec/cypher_count.h"

#include <cmath>

#include "exec/cypher_limits.h"
#include "foundation/error.h"
#include "graph/graphdb.h"
#include "graph/propindex.h"
#include "value/text.h"

namespace korve::exec {

namespace {

using cypher::ClauseKind;
using cypher::ExprKind;
using cypher::Expression;
using cypher::Operator;

// The conditions a WHERE is the conjunction of (each link of a comparison
// chain is one).
size_t conjuncts(const Expression &e) {
    if (e.kind == ExprKind::Binary && e.op == Operator::And) return conjuncts(*e.lhs) + conjuncts(*e.rhs);
    if (e.kind == ExprKind::Comparison && !e.ops.empty()) return e.ops.size();
    return 1;
}

// Whether e is count(*) or count(variable), without DISTINCT.
bool countsRows(const Expression &e, const std::string &variable) {
    if (e.kind == ExprKind::CountStar) return true;
    return e.kind == ExprKind::FunctionCall && !e.distinct && lowerCase(e.text) == "count" && e.items.size() == 1 &&
           e.items[0]->kind == ExprKind::Variable && !variable.empty() && e.items[0]->text == variable;
}

// Whether the terms are one the index counts as a whole: one =, IN or
// STARTS WITH, or at most one bound on each side, all on one key.
bool countable(const std::vector<SeekTerm> &terms) {
    if (terms.empty()) return false;
    for (const SeekTerm &t : terms)
        if (t.key != terms[0].key) return false;
    if (terms.size() == 1) return true;
    return terms.size() == 2 && ((isLower(terms[0].op) && isUpper(terms[1].op)) ||
                                 (isUpper(terms[0].op) && isLower(terms[1].op)));
}

// The record the index compares v with when the index orders v's kind as
// Cypher compares it (`ordered`: for <, <=, >, >=; else for =), or null.
PropertyPtr exactProbe(const Value &v, bool ordered) {
    if (v.kind() == Kind::Float && std::isnan(v.asFloat())) return nullptr;
    if (ordered && v.kind() == Kind::Duration) return nullptr;
    return seekProbe(v);
}

// Cypher's comparison of two bounds of one range is defined only within one
// kind (numbers together, each temporal type apart).
bool sameKind(const Value &a, const Value &b) {
    bool na = a.kind() == Kind::Int || a.kind() == Kind::Float, nb = b.kind() == Kind::Int || b.kind() == Kind::Float;
    return na ? nb : a.kind() == b.kind();
}

class IndexCount : public Op {
public:
    IndexCount(OpPtr scan, std::string label, std::vector<Seek> seeks, int slot)
        : scan_(std::move(scan)), label_(std::move(label)), seeks_(std::move(seeks)), slot_(slot) {}

    bool next(Row &row, Context &ctx) override {
        if (!decided_) {
            decided_ = true;
            count_ = fromIndex(ctx);
        }
        if (!count_) return scan_->next(row, ctx);
        if (given_) return false;
        given_ = true;
        setSlot(row, slot_, Value::integer(static_cast<int64_t>(*count_)));
        return true;
    }

    void reset() override {
        decided_ = given_ = false;
        count_.reset();
        scan_->reset();
    }
    std::vector<const Op *> inputs() const override { return {scan_.get()}; }
    // With an index on the key the count comes from it, and the scan below
    // runs only when the values cannot use it; without one the line is
    // unnamed and the scan stands alone.  The planner's line names the
    // counted variable in its details.
    std::vector<OpLine> describe(const graphDb *db) const override {
        if (!db || !graphDbFindIndex(db, label_.c_str(), seeks_[0].key.c_str())) return {OpLine{"", "", line.stats}};
        return {OpLine{line.name, seekText(db, label_, line.details, seeks_), line.stats}};
    }

private:
    // The count, or nullopt when the scan must give it.
    std::optional<size_t> fromIndex(Context &ctx) {
        const lmList *lm = nullptr;
        for (listNode *ln = listFirst(ctx.db->lmLists); ln && !lm; ln = listNextNode(ln))
            if (label_ == static_cast<lmList *>(listNodeValue(ln))->label) lm = static_cast<lmList *>(listNodeValue(ln));
        if (!lm) return 0;  // no node carries the label: the scan reads nothing, evaluates nothing
        const PropIndex *idx = graphDbFindIndex(ctx.db, label_.c_str(), seeks_[0].key.c_str());
        if (!idx) return std::nullopt;
        try {
            return count(idx, ctx);
        } catch (const KorveError &) {
            return std::nullopt;  // the scan raises it where it would
        }
    }

    std::optional<size_t> count(const PropIndex *idx, Context &ctx) {
        const Row none;
        const Seek &first = seeks_[0];
        Value v = first.value(none, ctx);
        size_t n = 0;
        switch (first.op) {
            case Seek::Op::Equal: {
                PropertyPtr p = exactProbe(v, false);
                const pkv *probe = p.get();
                if (!p || !propIndexCountEqual(idx, &probe, 1, &n)) return std::nullopt;
                return n;
            }
            case Seek::Op::In: {
                if (v.kind() != Kind::List) return std::nullopt;
                std::vector<PropertyPtr> owned;
                std::vector<const pkv *> probes;
                for (const Value &e : v.asList()) {
                    checkLimits(ctx);
                    if (e.isNull()) continue;  // equal to nothing
                    PropertyPtr p = exactProbe(e, false);
                    if (!p) return std::nullopt;
                    probes.push_back(p.get());
                    owned.push_back(std::move(p));
                }
                if (!propIndexCountEqual(idx, probes.data(), probes.size(), &n)) return std::nullopt;
                return n;
            }
            case Seek::Op::StartsWith:
                if (v.kind() != Kind::String ||
                    !propIndexCountPrefix(idx, v.asString().data(), v.asString().size(), &n))
                    return std::nullopt;
                return n;
            default: break;
        }
        PropertyPtr lo, hi;
        bool loInclusive = false, hiInclusive = false;
        std::optional<Value> other;
        for (const Seek &s : seeks_) {
            Value b = &s == &first ? v : s.value(none, ctx);
            PropertyPtr p = exactProbe(b, true);
            if (!p || (other && !sameKind(*other, b))) return std::nullopt;
            other = b;
            bool inclusive = s.op == Seek::Op::GreaterEqual || s.op == Seek::Op::LessEqual;
            (isLower(s.op) ? lo : hi) = std::move(p);
            (isLower(s.op) ? loInclusive : hiInclusive) = inclusive;
        }
        if (!propIndexCountRange(idx, lo.get(), loInclusive, hi.get(), hiInclusive, &n)) return std::nullopt;
        return n;
    }

    OpPtr scan_;
    std::string label_;
    std::vector<Seek> seeks_;  // all on one key; see countable
    int slot_;
    bool decided_ = false, given_ = false;
    std::optional<size_t> count_;
};

}  // namespace

std::optional<CountShape> countShape(const cypher::SingleQuery &q) {
    if (q.clauses.size() != 2) return std::nullopt;
    const cypher::Clause &match = q.clauses[0], &ret = q.clauses[1];
    if (match.kind != ClauseKind::Match || match.optional || match.pattern.size() != 1 ||
        ret.kind != ClauseKind::Return)
        return std::nullopt;
    const cypher::PatternPart &part = match.pattern[0];
    if (!part.pathVariable.empty() || part.search != cypher::PathSearch::None || part.nodes.size() != 1)
        return std::nullopt;
    const cypher::NodePattern &node = part.nodes[0];
    const cypher::Projection &p = ret.projection;
    if (node.labels.size() != 1 || p.distinct || p.star || p.items.size() != 1 || !p.orderBy.empty() || p.skip ||
        p.limit || !countsRows(*p.items[0].expression, node.variable))
        return std::nullopt;
    if (node.properties && node.properties->kind != ExprKind::Map) return std::nullopt;
    // Values that read no variable: literals, parameters and what is computed from them.
    auto constant = [](const Expression &e) { return seekValueUsable(e, [](const std::string &) { return false; }); };
    std::vector<SeekTerm> terms = seekTerms(node, match.where.get(), constant);
    // Every condition must be one of the terms.
    size_t conditions = (node.properties ? node.properties->entries.size() : 0) + (match.where ? conjuncts(*match.where) : 0);
    if (terms.size() != conditions || !countable(terms)) return std::nullopt;
    return CountShape{node.labels[0], std::move(terms)};
}

OpPtr makeIndexCount(OpPtr scan, std::string label, std::vector<Seek> seeks, int slot) {
    return std::make_unique<IndexCount>(std::move(scan), std::move(label), std::move(seeks), slot);
}

}  // namespace korve::exec
