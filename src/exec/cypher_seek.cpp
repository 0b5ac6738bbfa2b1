// Index seeks at the start of a pattern.  A seek never decides a match: it
// hands the matcher the label's nodes whose value can satisfy the
// restriction under Cypher's rules, and everything else falls back to the
// label scan.
#include "exec/cypher_seek.h"

#include <cstdint>
#include <optional>

#include "foundation/error.h"
#include "graph/graphdb.h"
#include "graph/propindex.h"
#include "value/property.h"
#include "value/text.h"

namespace korve::exec {

namespace {

using cypher::ExprKind;
using cypher::Expression;
using cypher::Operator;

// The key when e is variable.key.
std::optional<std::string> propertyOf(const Expression &e, const std::string &variable) {
    // The subject has to be the variable itself. In n.address.city the subject of city is another
    // property access, so it gives no key.
    if (e.kind != ExprKind::Property || !e.subject || e.subject->kind != ExprKind::Variable ||
        e.subject->text != variable)
        return std::nullopt;
    return e.text;
}

// Turns a comparison round so that the property stands on the left: 5 < n.age becomes n.age > 5.
// Equality reads the same both ways and passes through unchanged.
Seek::Op mirrored(Seek::Op op) {
    switch (op) {
        case Seek::Op::Less: return Seek::Op::Greater;
        case Seek::Op::LessEqual: return Seek::Op::GreaterEqual;
        case Seek::Op::Greater: return Seek::Op::Less;
        case Seek::Op::GreaterEqual: return Seek::Op::LessEqual;
        default: return op;
    }
}

std::optional<Seek::Op> comparisonOp(Operator op) {
    switch (op) {
        case Operator::Equal: return Seek::Op::Equal;
        case Operator::Less: return Seek::Op::Less;
        case Operator::LessEqual: return Seek::Op::LessEqual;
        case Operator::Greater: return Seek::Op::Greater;
        case Operator::GreaterEqual: return Seek::Op::GreaterEqual;
        default: return std::nullopt;
    }
}

// Collects the terms that must all hold for the predicate to be true. Only AND is descended into:
// under OR or NOT one term may fail while the whole still holds, so seeking by it would lose rows.
// A condition that gives no term is simply left to the filter. The terms point into the expression
// tree, which must outlive them.
void conjunctTerms(const Expression &e, const std::string &variable,
                   const std::function<bool(const Expression &)> &usable, std::vector<SeekTerm> &out) {
    if (e.kind == ExprKind::Binary && e.op == Operator::And) {
        conjunctTerms(*e.lhs, variable, usable, out);
        conjunctTerms(*e.rhs, variable, usable, out);
        return;
    }
    // These operators are not mirrored: the property has to be on the left, since 'x' IN n.tags
    // does not limit n.tags to a set of values.
    if (e.kind == ExprKind::Binary && (e.op == Operator::In || e.op == Operator::StartsWith)) {
        auto key = propertyOf(*e.lhs, variable);
        if (key && usable(*e.rhs)) out.push_back({e.op == Operator::In ? Seek::Op::In : Seek::Op::StartsWith, *key, e.rhs.get()});
        return;
    }
    if (e.kind != ExprKind::Comparison) return;
    // A chain a < b < c is the conjunction of its links.
    for (size_t i = 0; i < e.ops.size() && i + 1 < e.items.size(); i++) {
        // Example: 1 < n.age <= 9 has two links. The first has its property on the right and gives
        // age > 1 through mirrored; the second gives age <= 9, and chosen can then use both as one
        // range.
        auto op = comparisonOp(e.ops[i]);
        if (!op) continue;
        const Expression &a = *e.items[i], &b = *e.items[i + 1];
        if (auto key = propertyOf(a, variable); key && usable(b))
            out.push_back({*op, *key, &b});
        else if (auto key2 = propertyOf(b, variable); key2 && usable(a))
            out.push_back({mirrored(*op), *key2, &a});
    }
}

// Which seeks of `seeks` an index on label serves, in the order they are
// preferred: the first equality or IN, else a range (both bounds of its key
// when written), else a prefix.  indexes[i] is seeks[i]'s index or NULL.
std::vector<size_t> chosen(const std::vector<Seek> &seeks, const std::vector<const PropIndex *> &indexes) {
    // With age > 3, name = 'x' and age < 9 all indexed, this returns {1}, the equality. Without an
    // index on name the range loop returns {0, 2}.
    for (size_t i = 0; i < seeks.size(); i++)
        if (indexes[i] && (seeks[i].op == Seek::Op::Equal || seeks[i].op == Seek::Op::In)) return {i};
    for (size_t i = 0; i < seeks.size(); i++) {
        if (!indexes[i] || !(isLower(seeks[i].op) || isUpper(seeks[i].op))) continue;
        std::vector<size_t> pick{i};
        // Searching only after i is enough, as an earlier range term on the same key would have
        // been picked already. The partner needs no index check because the same label and key
        // lead to the same index. Further bounds on that side are left to the filter.
        for (size_t j = i + 1; j < seeks.size(); j++)
            if (seeks[j].key == seeks[i].key && (isLower(seeks[i].op) ? isUpper(seeks[j].op) : isLower(seeks[j].op))) {
                pick.push_back(j);
                break;
            }
        return pick;
    }
    for (size_t i = 0; i < seeks.size(); i++)
        if (indexes[i] && seeks[i].op == Seek::Op::StartsWith) return {i};
    return {};
}

// The result runs parallel to seeks, with one entry for each seek, since chosen matches the two by
// position.
std::vector<const PropIndex *> indexesFor(const graphDb *db, const std::string &label, const std::vector<Seek> &seeks) {
    std::vector<const PropIndex *> out;
    for (const Seek &s : seeks) out.push_back(graphDbFindIndex(db, label.c_str(), s.key.c_str()));
    return out;
}

// The seek itself; false when a value cannot be used.
bool run(const PropIndex *idx, const std::vector<const Seek *> &use, const Row &row, Context &ctx, ZVec<cNode *> &out) {
    const Seek &first = *use[0];
    Value v = first.value(row, ctx);
    switch (first.op) {
        case Seek::Op::Equal: {
            if (v.isNull()) return true;  // nothing equals null
            PropertyPtr p = seekProbe(v);
            if (!p) return false;
            const pkv *probe = p.get();
            propIndexSeekEqual(idx, &probe, 1, out);
            return true;
        }
        case Seek::Op::In: {
            if (v.isNull()) return true;
            if (v.kind() != Kind::List) return false;  // the filter reports the type error
            std::vector<PropertyPtr> owned;
            std::vector<const pkv *> probes;
            for (const Value &e : v.asList()) {
                // A null element can never make IN true, so it is skipped: [1, null, 2] gives two
                // probes.
                if (e.isNull()) continue;
                PropertyPtr p = seekProbe(e);
                // One element that cannot be probed gives up the whole seek, because leaving it
                // out could miss nodes that equal it.
                if (!p) return false;
                // The bare pointer is taken before p is moved from, and owned keeps the properties
                // alive until the seek below has read the probes.
                probes.push_back(p.get());
                owned.push_back(std::move(p));
            }
            propIndexSeekEqual(idx, probes.data(), probes.size(), out);
            return true;
        }
        case Seek::Op::StartsWith:
            // STARTS WITH anything but a string is null for every node.
            if (v.kind() == Kind::String) propIndexSeekPrefix(idx, v.asString().data(), v.asString().size(), out);
            return true;
        default: break;
    }
    // Only range operators get here. With a single bound in use, the other side stays null.
    PropertyPtr lo, hi;
    bool loInclusive = false, hiInclusive = false;
    for (const Seek *s : use) {
        // The first value was evaluated above and is reused, so each bound's expression is
        // evaluated at most once per seek.
        Value b = s == &first ? v : s->value(row, ctx);
        if (b.isNull()) return true;  // a comparison with null holds for no node
        PropertyPtr p = seekProbe(b);
        if (!p) return false;
        bool inclusive = s->op == Seek::Op::GreaterEqual || s->op == Seek::Op::LessEqual;
        (isLower(s->op) ? lo : hi) = std::move(p);
        (isLower(s->op) ? loInclusive : hiInclusive) = inclusive;
    }
    propIndexSeekRange(idx, lo.get(), loInclusive, hi.get(), hiInclusive, out);
    return true;
}

}  // namespace

// Gives the stored form of a value to look up in an index, or null when it has none. Lists, maps
// and graph elements are turned away before conversion, and a failed conversion also ends as null,
// which makes run report that the seek cannot be used.
PropertyPtr seekProbe(const Value &v) {
    switch (v.kind()) {
        case Kind::Bool:
        case Kind::Int:
        case Kind::Float:
        case Kind::String: break;
        default:
            if (!v.isTemporal()) return nullptr;
    }
    Expected<PropertyPtr> p = toProperty(nullptr, v);
    return p ? std::move(p.value()) : nullptr;
}

std::vector<SeekTerm> seekTerms(const cypher::NodePattern &node, const Expression *where,
                                const std::function<bool(const Expression &)> &usable) {
    std::vector<SeekTerm> out;
    // A pattern without a variable can still be sought by its property map, but no WHERE term can
    // refer to it.
    if (node.variable.empty() && !node.properties) return out;
    // Each entry of an inline map is an equality: (n {age: 5}) gives the same term as n.age = 5. A
    // map that is not written out, such as a parameter, has no entries to read here.
    if (node.properties && node.properties->kind == ExprKind::Map)
        for (const cypher::MapEntry &e : node.properties->entries)
            if (usable(*e.value)) out.push_back({Seek::Op::Equal, e.key, e.value.get()});
    if (where && !node.variable.empty()) conjunctTerms(*where, node.variable, usable, out);
    return out;
}

// Decides whether a value can be computed before the node is found. Each variable in it must be
// known already, and one unusable part makes the whole expression unusable. Literals have no parts
// and pass. Refusing costs only the seek, so doubtful cases return false.
bool seekValueUsable(const Expression &e, const std::function<bool(const std::string &)> &known) {
    switch (e.kind) {
        case ExprKind::Variable: return known(e.text);
        // These bind variables of their own or read the graph: left to the filter.
        case ExprKind::CountStar:
        case ExprKind::ListComprehension:
        case ExprKind::PatternComprehension:
        case ExprKind::Quantifier:
        case ExprKind::PatternPredicate:
        case ExprKind::Exists:
        case ExprKind::MapProjection:
        case ExprKind::Reduce: return false;
        case ExprKind::FunctionCall: {
            // The test is on a part of the name in any case, so randomUUID is refused along with
            // rand.
            std::string name = lowerCase(e.text);
            // A value that changes from one call to the next cannot be sought once.
            if (name.find("rand") != std::string::npos || name.find("realtime") != std::string::npos) return false;
            break;
        }
        default: break;
    }
    for (const auto *x : {&e.subject, &e.lhs, &e.rhs, &e.where})
        if (*x && !seekValueUsable(**x, known)) return false;
    for (const auto &x : e.items)
        if (!seekValueUsable(*x, known)) return false;
    for (const auto &m : e.entries)
        if (!seekValueUsable(*m.value, known)) return false;
    for (const auto &a : e.alternatives)
        if (!seekValueUsable(*a.when, known) || !seekValueUsable(*a.then, known)) return false;
    return true;
}

std::string seekText(const graphDb *db, const std::string &label, const std::string &variable,
                     const std::vector<Seek> &seeks) {
    // Uses the same choice as seekCandidates, so the plan shows the index a run would try. The run
    // itself may still fall back to the scan once the values are known.
    if (!db || seeks.empty()) return "";
    std::vector<const PropIndex *> indexes = indexesFor(db, label, seeks);
    std::vector<size_t> pick = chosen(seeks, indexes);
    if (pick.empty()) return "";
    const Seek &first = seeks[pick[0]];
    const char *kind = first.op == Seek::Op::Equal ? "equality"
                       : first.op == Seek::Op::In  ? "list"
                       : first.op == Seek::Op::StartsWith ? "prefix"
                                                          : "range";
    // Indexed by the numeric value of Seek::Op, so the order must follow that enum; a new operator
    // there needs its text here at the same position.
    static const char *const ops[] = {"=", "IN", "<", "<=", ">", ">=", "STARTS WITH"};
    std::string out = "on :" + cypher::nameText(label) + "(" + cypher::nameText(first.key) + ") " + kind + ":";
    for (size_t n = 0; n < pick.size(); n++) {
        const Seek &s = seeks[pick[n]];
        out += std::string(n ? " AND " : " ") + cypher::nameText(variable.empty() ? std::string("_") : variable) +
               "." + cypher::nameText(s.key) + " " + ops[static_cast<int>(s.op)] + " " + s.text;
    }
    return out;
}

// Returns true when out has received the candidates, possibly none, and false when the caller has
// to scan the label instead. On false out is left as it was.
bool seekCandidates(const labelMapList *lm, graphDb *db, const std::vector<Seek> &seeks, const Row &row, Context &ctx,
                    ZVec<cNode *> &out) {
    if (seeks.empty() || !lm->indexes) return false;
    std::vector<const PropIndex *> indexes = indexesFor(db, lm->label, seeks);
    std::vector<size_t> pick = chosen(seeks, indexes);
    if (pick.empty()) return false;
    std::vector<const Seek *> use;
    for (size_t i : pick) use.push_back(&seeks[i]);
    // Candidates gather in a list of their own and are copied only after run succeeds, so a seek
    // that throws part way cannot leave nodes in out that the fallback scan would then give again.
    ZVec<cNode *> found;
    try {
        // The first pick's index serves the whole group, because a second pick is only ever the
        // opposite bound on the same key.
        if (!run(indexes[pick[0]], use, row, ctx, found)) return false;
    } catch (const KorveError &) {
        return false;  // the scan's filters raise it where they would
    }
    for (size_t i = 0; i < found.size(); i++) out.push(found[i]);
    return true;
}

}  // namespace korve::exec
