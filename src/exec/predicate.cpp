// The WHERE condition of a chain read.  Values are the stored records
// themselves (never copied); literals are compiled to records once.  The
// rules are the clause executor's: a missing value makes a comparison false,
// NOT of a missing value is false, numbers and booleans compare exactly by value,
// values of different kinds never compare true (<> included), arrays compare
// by = and <> only and IN tests membership.
#include "exec/predicate.h"

#include <utility>

#include "exec/literal.h"
#include "foundation/numcompare.h"
#include "graph/clist.h"
#include "value/property.h"

namespace korve::exec {

// Compiles a WHERE condition into a tree of terms and tests it against embeddings, which are
// arrays of node and relationship pointers. build turns each syntax node into a Term, and one
// construct it cannot handle makes compile return null for the whole condition. holds then walks
// the tree: holdsTerm decides AND and OR, while value gives the record of other terms, with null
// meaning missing. Property keys are borrowed from the syntax tree, so that tree must outlive the
// predicate.
struct Predicate::Term {
    enum class Kind { Compare, And, Or, Not, Property, Element, Literal, Missing };
    // Missing is the default, so a term that build leaves untouched evaluates as a missing value.
    Kind kind = Kind::Missing;
    CompareOp op = COP_EQ;
    std::unique_ptr<Term> left, right;
    long position = -1;        // Property, Element: the element's place in the embedding
    sds property = nullptr;    // Property: the key (borrowed from the syntax tree)
    PropertyPtr literal;       // Literal: the value
};

namespace {

using Term = Predicate::Term;

pkv boolRecord(int b) {
    pkv kv{};
    kv.type = VO_BOOL;
    kv.value.bool_val = b;
    return kv;
}
// Shared constants let value return truth results as record pointers, like stored properties,
// without allocating.
const pkv kTrue = boolRecord(1), kFalse = boolRecord(0);
const pkv *truthRecord(bool b) { return b ? &kTrue : &kFalse; }

// Arrays and strings count as present when they hold something, as the
// executor's copies do (an empty array copies to none).
bool present(const void *p, uint32_t len) { return p && len > 0; }

bool truth(const pkv *v) {
    if (!v) return false;
    switch (v->type) {
        case VO_BOOL: return v->value.bool_val != 0;
        case VO_INT: return v->value.int_val != 0;
        case VO_FLOAT: return v->value.float_val != 0.0;
        // Only a null pointer is false here: an empty string counts as true, unlike the number 0
        // or an empty array.
        case VO_STRING: return v->value.str_val != nullptr;
        case VO_STRING_ARRY: return present(v->value.str_arr.str_array, v->value.str_arr.array_len);
        case VO_INT_ARRY: return present(v->value.int_arr.int_array, v->value.int_arr.array_len);
        case VO_FLOAT_ARRY: return present(v->value.float_arr.float_array, v->value.float_arr.array_len);
        default: return false;
    }
}

bool numeric(const pkv *v) { return v->type == VO_INT || v->type == VO_FLOAT || v->type == VO_BOOL; }

// A numeric record (a boolean as 1 or 0) for exact comparison.
Number number(const pkv *v) {
    // Number is used instead of a conversion to double, which would merge large integers:
    // 9007199254740993 becomes 9007199254740992 as a double.
    switch (v->type) {
        case VO_INT: return Number::of(v->value.int_val);
        case VO_FLOAT: return Number::of(v->value.float_val);
        default: return Number::of(int64_t{v->value.bool_val ? 1 : 0});
    }
}

// A null string equals nothing here, not even another null, unlike in sameElement.
bool sameString(sds a, sds b) { return a && b && sdscmp(a, b) == 0; }

bool stringIn(sds s, const sds *arr, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (sameString(s, arr[i])) return true;
    return false;
}

template <class T>
bool numberIn(Number x, const T *arr, uint32_t n) {
    for (uint32_t i = 0; i < n; i++)
        if (Number::of(arr[i]) == x) return true;
    return false;
}

// Every element of a numeric array in another one.
template <class T, class U>
bool allNumbersIn(const T *a, uint32_t an, const U *b, uint32_t bn) {
    // An empty left array is in nothing; without this test the loop would accept it.
    if (!present(a, an)) return false;
    for (uint32_t i = 0; i < an; i++)
        if (!numberIn(Number::of(a[i]), b, bn)) return false;
    return true;
}

// l IN r: a scalar is an element of the array r; an array of r's kind has
// every element (strings: every present one) in r.
bool in(const pkv *l, const pkv *r) {
    // The right side picks the case. A scalar matches across number kinds but an array needs the
    // same kind: 1 IN [1.0, 2.5] is true, while an integer array [1] IN [1.0, 2.5] is false.
    switch (r->type) {
        case VO_STRING_ARRY: {
            const sds *ra = r->value.str_arr.str_array;
            uint32_t rn = r->value.str_arr.array_len;
            if (!present(ra, rn)) return false;
            if (l->type == VO_STRING) return l->value.str_val && stringIn(l->value.str_val, ra, rn);
            if (l->type != VO_STRING_ARRY || !present(l->value.str_arr.str_array, l->value.str_arr.array_len))
                return false;
            for (uint32_t i = 0; i < l->value.str_arr.array_len; i++) {
                sds s = l->value.str_arr.str_array[i];
                // Null elements on the left are skipped, so an array holding only nulls passes.
                if (s && !stringIn(s, ra, rn)) return false;
            }
            return true;
        }
        case VO_INT_ARRY: {
            const int64_t *ra = r->value.int_arr.int_array;
            uint32_t rn = r->value.int_arr.array_len;
            if (!present(ra, rn)) return false;
            if (numeric(l)) return numberIn(number(l), ra, rn);
            return l->type == VO_INT_ARRY && allNumbersIn(l->value.int_arr.int_array, l->value.int_arr.array_len, ra, rn);
        }
        case VO_FLOAT_ARRY: {
            const double *ra = r->value.float_arr.float_array;
            uint32_t rn = r->value.float_arr.array_len;
            if (!present(ra, rn)) return false;
            if (numeric(l)) return numberIn(number(l), ra, rn);
            return l->type == VO_FLOAT_ARRY &&
                   allNumbersIn(l->value.float_arr.float_array, l->value.float_arr.array_len, ra, rn);
        }
        default: return false;
    }
}

bool sameElement(int64_t a, int64_t b) { return a == b; }
bool sameElement(double a, double b) { return a == b; }
// Two null strings count as equal and a null never equals a real one; sdscmp must not be given a
// null pointer.
bool sameElement(sds a, sds b) { return (!a || !b) ? !a && !b : sdscmp(a, b) == 0; }

// = and <> of two arrays of one kind: equal lengths and equal elements.
template <class T>
bool arrays(const T *a, uint32_t an, const T *b, uint32_t bn, CompareOp op) {
    if (op != COP_EQ && op != COP_NE) return false;
    bool equal = an == bn;
    // Different lengths leave equal false and skip the loop, so b is not read past its end. Order
    // counts: [1, 2] = [2, 1] is false and <> is true.
    for (uint32_t i = 0; equal && i < an; i++) equal = sameElement(a[i], b[i]);
    return op == COP_EQ ? equal : !equal;
}

bool compare(const pkv *l, const pkv *r, CompareOp op) {
    // IN comes first because its sides normally differ in kind, which the type test below would
    // reject.
    if (op == COP_IN) return in(l, r);
    // Numbers also go before the type test, so that 1 = 1.0 and true = 1 hold.
    if (numeric(l) && numeric(r)) return compareOrdered(compareNumbers(number(l), number(r)), op);
    if (l->type != r->type) return false;
    switch (l->type) {
        case VO_STRING: {
            sds a = l->value.str_val, b = r->value.str_val;
            // A null string makes every operator that reaches this point false, <> included.
            if (!a || !b) return false;
            switch (op) {
                case COP_CONTAINS: return sdsContains(a, b);
                case COP_STARTS_WITH: return sdsStartsWith(a, b);
                case COP_ENDS_WITH: return sdsEndsWith(a, b);
                case COP_REGEX_MATCH: return sdsRegexMatch(a, b);
                default: return compareOrdered(sdscmp(a, b), 0, op);
            }
        }
        case VO_STRING_ARRY:
            return arrays(l->value.str_arr.str_array, l->value.str_arr.array_len, r->value.str_arr.str_array,
                          r->value.str_arr.array_len, op);
        case VO_INT_ARRY:
            return arrays(l->value.int_arr.int_array, l->value.int_arr.array_len, r->value.int_arr.int_array,
                          r->value.int_arr.array_len, op);
        case VO_FLOAT_ARRY:
            return arrays(l->value.float_arr.float_array, l->value.float_arr.array_len, r->value.float_arr.float_array,
                          r->value.float_arr.array_len, op);
        default: return false;
    }
}

// The record a stored element holds under key, when of a kind WHERE reads.
const pkv *stored(list *kvls, sds key) {
    const pkv *kv = pkvListGet(kvls, key);
    // The range test relies on the readable kinds lying between VO_STRING and VO_FLOAT_ARRY in the
    // enum; a new kind placed among them would be let through.
    return kv && kv->type >= VO_STRING && kv->type <= VO_FLOAT_ARRY ? kv : nullptr;
}

// The value of a term in an embedding: a record, or nullptr when missing.
const pkv *value(const Term &t, const std::vector<void *> &bound);

bool holdsTerm(const Term &t, const std::vector<void *> &bound) {
    switch (t.kind) {
        // AND and OR stop at the first operand that settles them, so the right side may not be
        // evaluated.
        case Term::Kind::And: return holdsTerm(*t.left, bound) && holdsTerm(*t.right, bound);
        case Term::Kind::Or: return holdsTerm(*t.left, bound) || holdsTerm(*t.right, bound);
        default: return truth(value(t, bound));
    }
}

const pkv *value(const Term &t, const std::vector<void *> &bound) {
    switch (t.kind) {
        case Term::Kind::Compare: {
            const pkv *l = value(*t.left, bound), *r = value(*t.right, bound);
            // A missing side gives the false record, not null, so the result of a comparison is
            // itself present.
            return truthRecord(l && r && compare(l, r, t.op));
        }
        case Term::Kind::And:
        case Term::Kind::Or: return truthRecord(holdsTerm(t, bound));
        case Term::Kind::Not: {
            const pkv *v = value(*t.left, bound);
            // NOT n.age is false when age is missing, but NOT (n.age = 3) is then true, because
            // the comparison gives a present false.
            return truthRecord(v && !truth(v));
        }
        case Term::Kind::Property: {
            void *e = bound[static_cast<size_t>(t.position)];
            // Embeddings alternate, starting with a node: places 0, 2, 4 hold nodes and 1, 3 hold
            // relationships. The casts depend on this layout.
            list *kvls = t.position % 2 == 0 ? static_cast<cNode *>(e)->kvls : static_cast<cLink *>(e)->kvls;
            return stored(kvls, t.property);
        }
        case Term::Kind::Element: return &kTrue;
        case Term::Kind::Literal: return t.literal.get();
        case Term::Kind::Missing: return nullptr;
    }
    return nullptr;
}

long placeOf(const std::vector<std::string> &names, const ASTVariable *v) {
    if (!v || !v->name) return -1;
    std::string name(v->name, sdslen(v->name));
    // The index in names doubles as the index in bound; a repeated name resolves to its first
    // place.
    for (size_t i = 0; i < names.size(); i++)
        if (names[i] == name) return static_cast<long>(i);
    return -1;
}

const ASTVariable *accessed(const ASTNode *object) {
    if (!object) return nullptr;
    // The variable may stand as a bare node or be wrapped in an expression. Other objects, such as
    // a nested access, give null, which build turns into a missing value.
    if (object->type == AST_VARIABLE) return reinterpret_cast<const ASTVariable *>(object);
    if (object->type == AST_EXPRESSION) {
        auto *e = reinterpret_cast<const ASTExpression *>(object);
        if (e->expr_type == EXPR_VARIABLE) return e->u.variable;
    }
    return nullptr;
}

// A literal as the executor reads it: an empty number array and null are
// missing values; a parameter is not covered here.
bool literalTerm(const ASTLiteral *lit, Term &t) {
    // False means the literal cannot be compiled and the whole condition is given up; a missing
    // value returns true below with the kind left at Missing.
    if (!lit || lit->lit_type == LIT_PARAMETER) return false;
    bool emptyNumbers = lit->lit_type == LIT_NUMBER_ARRAY && (!lit->value.num_arr.num_array || lit->value.num_arr.array_len <= 0);
    if (emptyNumbers || lit->lit_type == LIT_NULL) return true;  // Missing
    // Strings bypass literalProperty so that a null string stays null and sdsdup keeps the full
    // length, where sdsnew would stop at a zero byte.
    if (lit->lit_type == LIT_STRING)
        t.literal.reset(pkvCreateStr(nullptr, lit->value.str_val ? sdsdup(lit->value.str_val) : nullptr));
    else
        t.literal.reset(literalProperty(lit, nullptr));
    if (!t.literal) return false;
    t.kind = Term::Kind::Literal;
    return true;
}

std::unique_ptr<Term> build(const ASTNode *node, const std::vector<std::string> &names);

std::unique_ptr<Term> withOperands(Term::Kind kind, const ASTNode *left, const ASTNode *right,
                                   const std::vector<std::string> &names) {
    auto t = std::make_unique<Term>();
    t->kind = kind;
    t->left = build(left, names);
    // Failure passes upwards: a condition with an operand left out could decide differently, so
    // one failed operand discards the whole tree.
    if (!t->left) return nullptr;
    if (kind == Term::Kind::Not) return t;
    t->right = build(right, names);
    return t->right ? std::move(t) : nullptr;
}

std::unique_ptr<Term> build(const ASTNode *node, const std::vector<std::string> &names) {
    if (!node || node->type != AST_EXPRESSION) return nullptr;
    auto *e = reinterpret_cast<const ASTExpression *>(node);
    auto t = std::make_unique<Term>();
    switch (e->expr_type) {
        case EXPR_COMPARE: {
            t = withOperands(Term::Kind::Compare, e->u.compare.left, e->u.compare.right, names);
            if (t) t->op = e->u.compare.op;
            return t;
        }
        case EXPR_LOGICAL:
            switch (e->u.logical.op) {
                case LOP_AND: return withOperands(Term::Kind::And, e->u.logical.left, e->u.logical.right, names);
                case LOP_OR: return withOperands(Term::Kind::Or, e->u.logical.left, e->u.logical.right, names);
                case LOP_NOT: return withOperands(Term::Kind::Not, e->u.logical.left, nullptr, names);
                default: return nullptr;
            }
        case EXPR_PROPERTY_ACCESS: {
            const ASTVariable *v = accessed(e->u.prop_access.object);
            if (!v || !v->name || !e->u.prop_access.property) return t;  // Missing
            t->position = placeOf(names, v);
            // An unknown variable does not stop compilation: its property is missing, so n.x = 1
            // is false for every embedding.
            if (t->position < 0) return t;
            t->kind = Term::Kind::Property;
            t->property = e->u.prop_access.property;
            return t;
        }
        case EXPR_VARIABLE:
            if (placeOf(names, e->u.variable) >= 0) t->kind = Term::Kind::Element;
            return t;
        case EXPR_LITERAL: return literalTerm(e->u.literal, *t) ? std::move(t) : nullptr;
        default: return nullptr;
    }
}

}  // namespace

Predicate::Predicate(std::unique_ptr<Term> root) : root_(std::move(root)) {}
// Defined here because destroying root_ needs the complete Term, which is defined above.
Predicate::~Predicate() = default;

std::unique_ptr<Predicate> Predicate::compile(const ASTExpression *where, const std::vector<std::string> &names) {
    std::unique_ptr<Term> root = build(reinterpret_cast<const ASTNode *>(where), names);
    // A null condition ends here as well, since build rejects a null node.
    if (!root) return nullptr;
    return std::unique_ptr<Predicate>(new Predicate(std::move(root)));
}

// bound must follow the order of the names given to compile, because each property term kept only
// its place in that list.
bool Predicate::holds(const std::vector<void *> &bound) const { return holdsTerm(*root_, bound); }

}  // namespace korve::exec
