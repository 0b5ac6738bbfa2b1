// WHERE conditions turned into property index seeks.
#include "executor/where_seek.h"

#include <initializer_list>

#include "executor/ast_convert.h"
#include "executor/match.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "query/ast.h"

namespace {

// The variable and key of a property access "v.key", or false.
bool propertyAccess(const ASTNode *node, const char **variable, const char **key) {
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

WhereSeek::~WhereSeek() {
    sdsfree(variable_);
    sdsfree(key_);
    for (size_t i = 0; i < values_.size(); i++) pkvFree(values_[i]);
}

std::unique_ptr<WhereSeek> WhereSeek::of(const ASTMatch *match, const resultInfo *ri) {
    if (!match || match->optional || !match->where) return nullptr;
    // The AND chain, depth first, left to right.
    ZVec<const ASTExpression *> pending;
    pending.push(match->where);
    while (!pending.empty()) {
        const ASTExpression *e = pending.back();
        pending.pop();
        if (e->expr_type == EXPR_LOGICAL && e->u.logical.op == LOP_AND) {
            for (ASTNode *side : {e->u.logical.right, e->u.logical.left})
                if (side && side->type == AST_EXPRESSION) pending.push(reinterpret_cast<const ASTExpression *>(side));
            continue;
        }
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
        PropCompare seek;
        if (!seekOp(op, &seek) || findVariableMapping(ri->matchColumns, variable)) continue;
        pkv *value = literalOf(literal);
        if (!value) continue;
        std::unique_ptr<WhereSeek> s(new WhereSeek());
        bool usable;
        if (op == COP_IN) {
            usable = listElements(value, s->values_);
            s->lists_ = true;
        } else {
            usable = isScalar(value);
            if (usable) s->values_.push(value);
        }
        if (!usable || op == COP_IN) pkvFree(value);
        if (!usable) continue;
        s->variable_ = sdsnew(variable);
        s->key_ = sdsnew(key);
        s->op_ = seek;
        return s;
    }
    return nullptr;
}

bool WhereSeek::candidates(graphDb *db, const cNode *p, ZVec<cNode *> &out) const {
    lmList *lm = graphDbSmallestLabelEntry(db->lmLists, p);
    const PropIndex *idx = lm ? graphDbFindIndex(db, lm->label, key_) : nullptr;
    if (!idx) return false;
    ZVec<const pkv *> values;
    for (size_t i = 0; i < values_.size(); i++) values.push(values_[i]);
    return propIndexSeekLoose(idx, op_, values.empty() ? nullptr : &values[0], values.size(), lists_, out);
}
