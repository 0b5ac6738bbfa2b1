// WHERE conditions turned into property index seeks.
#include "executor/where_seek.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "executor/ast_convert.h"
#include "executor/match.h"
#include "foundation/zmalloc.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "query/ast.h"

namespace {

// The variable and key of a property access "v.key", or false.
bool propertyAccess(const ASTNode *node, const char **variable, const char **key) {
    // Checks the type tag before each reinterpret_cast, since the cast itself verifies nothing.
    // The object may be a bare AST_VARIABLE or an expression wrapping one; anything else, such as
    // a nested access, is refused. The outputs point into the AST and are not copies, and
    // *variable may already be written when false is returned.
    if (!node || node->type != AST_EXPRESSION) return false;
    auto *e = reinterpret_cast<const ASTExpression *>(node);
    if (e->expr_type != EXPR_PROPERTY_ACCESS || !e->u.prop_access.property) return false;
    const ASTNode *object = e->u.prop_access.object;
    if (!object) return false;
    if (object->type == AST_VARIABLE) {
        *variable = reinterpret_cast<const ASTVariable *>(object)->name;
    } else if (object->type == AST_EXPRESSION &&
               reinterpret_cast<const ASTExpression *>(object)->expr_type == EXPR_VARIABLE &&
               reinterpret_cast<const ASTExpression *>(object)->u.variable) {
        *variable = reinterpret_cast<const ASTExpression *>(object)->u.variable->name;
    } else {
        return false;
    }
    *key = e->u.prop_access.property;
    return *variable != nullptr;
}

// The comparison "v.key OP literal" reads when the literal is on the left.
bool mirrored(CompareOp op, CompareOp *out) {
    // Swapping the operands turns the direction round but keeps equality in or out: 5 < v.key
    // becomes v.key > 5, and 5 <= v.key becomes v.key >= 5. STARTS WITH and IN fall to default
    // because their operands play different roles and cannot be exchanged.
    switch (op) {
        case COP_EQ: *out = COP_EQ; return true;
        case COP_LT: *out = COP_GT; return true;
        case COP_LE: *out = COP_GE; return true;
        case COP_GT: *out = COP_LT; return true;
        case COP_GE: *out = COP_LE; return true;
        default: return false;
    }
}

bool seekOp(CompareOp op, PropCompare *out) {
    switch (op) {
        case COP_EQ:
        // IN shares Equal because each list element is looked up as an equality; the condition's
        // lists flag keeps the two cases apart for the seek.
        case COP_IN: *out = PropCompare::Equal; return true;
        case COP_LT: *out = PropCompare::Less; return true;
        case COP_LE: *out = PropCompare::LessEqual; return true;
        case COP_GT: *out = PropCompare::Greater; return true;
        case COP_GE: *out = PropCompare::GreaterEqual; return true;
        case COP_STARTS_WITH: *out = PropCompare::StartsWith; return true;
        default: return false;
    }
}

// The literal of a node as a new value without key, or NULL.
pkv *literalOf(ASTNode *node) {
    // The evaluator is given a key, but a literal has none, so an empty one is passed and then
    // dropped from the result. On failure the key still has to be freed here.
    sds key = sdsnew("");
    pkv *v = evaluate_expression_to_pkv(node, key, nullptr, nullptr, nullptr);
    if (!v) {
        sdsfree(key);
        return nullptr;
    }
    sdsfree(v->key);
    v->key = nullptr;
    return v;
}

bool isScalar(const pkv *v) { return v->type == VO_STRING || v->type == VO_INT || v->type == VO_FLOAT || v->type == VO_BOOL; }

// The elements of a list value as scalar values appended to out; false for
// a scalar.
bool listElements(const pkv *v, ZVec<pkv *> &out) {
    switch (v->type) {
        case VO_STRING_ARRY:
            for (uint32_t i = 0; i < v->value.str_arr.array_len; i++) {
                // Elements are duplicated because the caller frees the list value right after this
                // call. A NULL element becomes an empty string, so every string value pushed has
                // text.
                sds e = v->value.str_arr.str_array[i];
                out.push(pkvCreateStr(nullptr, e ? sdsdup(e) : sdsempty()));
            }
            return true;
        case VO_INT_ARRY:
            for (uint32_t i = 0; i < v->value.int_arr.array_len; i++)
                out.push(pkvCreateInt(nullptr, v->value.int_arr.int_array[i]));
            return true;
        case VO_FLOAT_ARRY:
            for (uint32_t i = 0; i < v->value.float_arr.array_len; i++)
                out.push(pkvCreateFloat(nullptr, v->value.float_arr.float_array[i]));
            return true;
        default: return false;
    }
}

}  // namespace

void WhereSeek::release(Condition *c) {
    sdsfree(c->variable);
    sdsfree(c->key);
    // The names and values are raw pointers that the destructor does not free, so they go first.
    // The record was built by placement new in zmalloc memory, hence the explicit destructor call
    // and zfree instead of delete.
    for (size_t j = 0; j < c->values.size(); j++) pkvFree(c->values[j]);
    c->~Condition();
    zfree(c);
}

WhereSeek::~WhereSeek() {
    for (size_t i = 0; i < conditions_.size(); i++) release(conditions_[i]);
}

std::unique_ptr<WhereSeek> WhereSeek::of(const ASTMatch *match, const resultInfo *ri) {
    // An OPTIONAL MATCH is turned away here, before any condition is collected.
    if (!match || match->optional || !match->where) return nullptr;
    std::unique_ptr<WhereSeek> seek(new WhereSeek());
    // The AND chain, depth first, left to right.
    ZVec<const ASTExpression *> pending;
    pending.push(match->where);
    while (!pending.empty()) {
        const ASTExpression *e = pending.back();
        pending.pop();
        if (e->expr_type == EXPR_LOGICAL && e->u.logical.op == LOP_AND) {
            // Right is pushed before left, so the left side is popped first and writing order is
            // kept. For (a AND b) AND c the stack yields a, b, c.
            for (ASTNode *side : {e->u.logical.right, e->u.logical.left})
                if (side && side->type == AST_EXPRESSION) pending.push(reinterpret_cast<const ASTExpression *>(side));
            continue;
        }
        // Other expressions, an OR for instance, are passed over without giving up the rest: each
        // collected condition only narrows the candidates, and the WHERE still decides.
        if (e->expr_type != EXPR_COMPARE) continue;
        const char *variable = nullptr, *key = nullptr;
        ASTNode *literal;
        CompareOp op = e->u.compare.op;
        if (propertyAccess(e->u.compare.left, &variable, &key)) {
            literal = e->u.compare.right;
        } else if (propertyAccess(e->u.compare.right, &variable, &key) && mirrored(op, &op)) {
            literal = e->u.compare.left;
        } else {
            continue;
        }
        PropCompare compare;
        // A variable found in matchColumns is already bound by an earlier clause, so its
        // candidates are not chosen here.
        if (!seekOp(op, &compare) || findVariableMapping(ri->matchColumns, variable)) continue;
        pkv *value = literalOf(literal);
        if (!value) continue;
        auto *c = new (zmalloc(sizeof(Condition))) Condition{sdsnew(variable), sdsnew(key), compare, {}, op == COP_IN};
        // IN takes a list's elements; the other comparisons one scalar.
        bool usable = c->lists ? listElements(value, c->values) : isScalar(value);
        // A usable scalar moves into the condition, which frees it later. A list value is freed
        // even when usable, because its elements were copied out.
        if (usable && !c->lists)
            c->values.push(value);
        else
            pkvFree(value);
        if (usable)
            seek->conditions_.push(c);
        else
            release(c);
    }
    if (seek->conditions_.empty()) return nullptr;
    return seek;
}

bool WhereSeek::candidates(graphDb *db, const cNode *p, const char *variable, ZVec<cNode *> &out) const {
    // Conditions are tested against indexes of this one label only, the smallest label list for p,
    // so that the candidates come from the list the matcher would walk.
    lmList *lm = graphDbSmallestLabelEntry(db->lmLists, p);
    if (!lm || !variable) return false;
    for (size_t i = 0; i < conditions_.size(); i++) {
        const Condition *c = conditions_[i];
        if (std::strcmp(c->variable, variable) != 0) continue;
        const PropIndex *idx = graphDbFindIndex(db, lm->label, c->key);
        // Neither a missing index nor a refused seek ends the search; the next condition on the
        // same variable gets its turn, and the first one served wins.
        if (!idx) continue;
        ZVec<const pkv *> values;
        for (size_t j = 0; j < c->values.size(); j++) values.push(c->values[j]);
        // IN [] leaves no values, and &values[0] would then reach past the end, so a null pointer
        // with count 0 is passed.
        if (propIndexSeekLoose(idx, c->op, values.empty() ? nullptr : &values[0], values.size(), c->lists, out))
            return true;
    }
    return false;
}
