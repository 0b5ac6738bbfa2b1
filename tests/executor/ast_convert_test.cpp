// Syntax-tree conversions: literal typing, placeholders, first types, the
// binding table, and values that own all their storage.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "executor/ast_convert.h"
#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph/pkv.h"
#include "query/ast.h"
#include "query/parser.h"
#include "test_support.h"

namespace {

// The first node pattern of "MATCH <pattern>" and its parse result.
struct ParsedPattern {
    // Owns the syntax tree. `pattern` and the pointers given by `element`, `node` and `rel` point
    // into it, so they end with this object. The tests hold it in an inner block so that the tree
    // is released before `expectBalanced` runs.
    ParseResult *parsed;
    ASTPattern *pattern;
    explicit ParsedPattern(const std::string &matchText) {
        parsed = cypher_parse(matchText.c_str());
        // The tests count an `error_code` of 1, not 0, as a good parse.
        EXPECT_EQ(parsed->error_code, 1) << matchText;
        auto *match = reinterpret_cast<ASTMatch *>(listNodeValue(listFirst(parsed->query->clauses)));
        pattern = static_cast<ASTPattern *>(listNodeValue(listFirst(match->patterns)));
    }
    ~ParsedPattern() { parse_result_free(parsed); }
    // Nodes and relationships share one list in written order. In `(a)-[r]->(b)-->(c)` the nodes
    // sit at 0, 2 and 4 and the relationships at 1 and 3. `node` and `rel` cast without a check,
    // so the caller must pass an index of the right kind.
    ASTNode *element(int i) const { return static_cast<ASTNode *>(listNodeValue(listIndex(pattern->elements, i))); }
    ASTNodePattern *node(int i) const { return reinterpret_cast<ASTNodePattern *>(element(i)); }
    ASTRelPattern *rel(int i) const { return reinterpret_cast<ASTRelPattern *>(element(i)); }
};

// Gives the value's text without its key: a key of "k" with the value 3 yields "3". The key is
// cleared on a shallow copy, so `kv` keeps its own. The copy shares storage with `kv` and must not
// be freed.
std::string valueText(const pkv *kv) {
    pkv copy = *kv;
    copy.key = nullptr;
    sds s = pkvToString(&copy);
    std::string out(s, sdslen(s));
    sdsfree(s);
    return out;
}

// Whole numbers are stored through `ast_float` too, so the conversion has to tell 3 from 3.5 by
// the value itself.
ASTLiteral *numberLiteral(double v) {
    ASTLiteral *lit = ast_create_literal(LIT_NUMBER);
    lit->value.num_val = ast_float(v);
    return lit;
}

ASTLiteral *numberArrayLiteral(std::initializer_list<double> values) {
    ASTLiteral *lit = ast_create_literal(LIT_NUMBER_ARRAY);
    lit->value.num_arr.array_len = static_cast<int>(values.size());
    // The array comes from `zmalloc` because the literal owns it and `ast_free_literal` has to
    // release it.
    lit->value.num_arr.num_array = static_cast<ASTNumber *>(zmalloc(values.size() * sizeof(ASTNumber)));
    int i = 0;
    for (double v : values) lit->value.num_arr.num_array[i++] = ast_float(v);
    return lit;
}

struct LiteralCase {
    const char *name;
    // A function, not a ready literal, because the test frees the first literal before reading its
    // value and then needs a fresh one for the second conversion.
    ASTLiteral *(*make)();
    DataType type;          // of ast_literal_to_pkv
    const char *text;
    // False for null alone: `ast_literal_to_pkv` turns null into an empty string, while
    // `evaluate_expression_to_pkv` returns no value.
    bool setGivesValue;     // evaluate_expression_to_pkv
};

// A number becomes an int if it is whole and fits 32 bits: 2147483647 stays an int, 3000000000
// becomes a float. One fraction makes a whole array float, so {1, 2.5} prints 1 as 1.000000. An
// empty number array counts as ints.
const LiteralCase literalCases[] = {
    {"int", [] { return numberLiteral(3); }, VO_INT, "3", true},
    {"float", [] { return numberLiteral(3.5); }, VO_FLOAT, "3.500000", true},
    {"beyond 32 bits", [] { return numberLiteral(3000000000.0); }, VO_FLOAT, "3000000000.000000", true},
    {"largest int", [] { return numberLiteral(2147483647.0); }, VO_INT, "2147483647", true},
    {"int array", [] { return numberArrayLiteral({1, 2}); }, VO_INT_ARRY, "[1,2]", true},
    {"mixed array", [] { return numberArrayLiteral({1, 2.5}); }, VO_FLOAT_ARRY, "[1.000000,2.500000]", true},
    {"empty number array", [] { return numberArrayLiteral({}); }, VO_INT_ARRY, "[]", true},
    {"string",
     [] {
         ASTLiteral *lit = ast_create_literal(LIT_STRING);
         lit->value.str_val = sdsnew("Ann");
         return lit;
     },
     VO_STRING, "\"Ann\"", true},
    {"string array",
     [] {
         ASTLiteral *lit = ast_create_literal(LIT_STRING_ARRAY);
         lit->value.str_arr.array_len = 2;
         lit->value.str_arr.str_array = static_cast<sds *>(zmalloc(2 * sizeof(sds)));
         lit->value.str_arr.str_array[0] = sdsnew("a");
         lit->value.str_arr.str_array[1] = sdsnew("b");
         return lit;
     },
     VO_STRING_ARRY, "[\"a\",\"b\"]", true},
    {"empty list", [] { return ast_create_literal(LIT_STRING_ARRAY); }, VO_STRING_ARRY, "[]", true},
    {"boolean",
     [] {
         ASTLiteral *lit = ast_create_literal(LIT_BOOLEAN);
         lit->value.bool_val = 1;
         return lit;
     },
     VO_BOOL, "true", true},
    {"null", [] { return ast_create_literal(LIT_NULL); }, VO_STRING, "\"\"", false},
};

TEST(AstConvert, LiteralsBecomeTypedOwnedValues) {
    korvetest::MemoryBaseline mem;
    for (const LiteralCase &c : literalCases) {
        SCOPED_TRACE(c.name);
        ASTLiteral *lit = c.make();
        // A stack array cannot be freed by `pkvDeepFree`, so the conversion must copy the key it
        // is given.
        char key[] = "k";
        pkv *kv = ast_literal_to_pkv(lit, key);
        ASSERT_NE(kv, nullptr);
        EXPECT_EQ(kv->type, c.type);
        EXPECT_STREQ(kv->key, "k");
        EXPECT_NE(kv->key, key);
        // The value outlives the literal: nothing points into the tree.
        ast_free_literal(lit);
        EXPECT_EQ(valueText(kv), c.text);
        pkvDeepFree(kv);

        lit = c.make();
        ASTExpression *expr = ast_create_expression(EXPR_LITERAL);
        // The expression takes the literal over, so `ast_free_expression` below releases both.
        expr->u.literal = lit;
        // Unlike the key above, this one is handed over rather than copied. On success the value
        // holds this same pointer and `pkvDeepFree` releases it; on a null result it stays with
        // the caller, who frees it.
        sds setKey = sdsnew("k");
        pkv *set = evaluate_expression_to_pkv(&expr->base, setKey, nullptr, nullptr, nullptr);
        EXPECT_EQ(set != nullptr, c.setGivesValue);
        if (set) {
            EXPECT_EQ(set->key, setKey);
            EXPECT_EQ(set->type, c.type);
            ast_free_expression(expr);
            EXPECT_EQ(valueText(set), c.text);
            pkvDeepFree(set);
        } else {
            ast_free_expression(expr);
            sdsfree(setKey);
        }
    }
    EXPECT_EQ(ast_literal_to_pkv(nullptr, nullptr), nullptr);
    mem.expectBalanced();
}

TEST(AstConvert, SetValuesComeOnlyFromLiterals) {
    korvetest::MemoryBaseline mem;
    {
        // The three values are a property read, a comparison (`1 = 1`) and a bare variable.
        ParsedPattern p("MATCH (n {a: m.x, b = 1 = 1, c = n})");
        // One key serves every call because a null result leaves it with the caller.
        sds key = sdsnew("k");
        for (listNode *ln = listFirst(p.node(0)->properties); ln; ln = listNextNode(ln))
            EXPECT_EQ(evaluate_expression_to_pkv(static_cast<ASTProperty *>(listNodeValue(ln))->value, key, nullptr,
                                                 nullptr, nullptr),
                      nullptr);
        EXPECT_EQ(evaluate_expression_to_pkv(nullptr, key, nullptr, nullptr, nullptr), nullptr);
        sdsfree(key);
    }
    mem.expectBalanced();
}

TEST(AstConvert, NodePatternCopiesLabelsAndLiteralProperties) {
    korvetest::MemoryBaseline mem;
    {
        ParsedPattern p("MATCH (n:A:B {k: 1, s: 'x', r: row.col, o: other.col, e = 2})");
        // With no row variable given, `row.col` and `other.col` are both dropped, while `e = 2` is
        // kept just like the entries written with a colon.
        cNode *n = ast_node_pattern_to_cnode(p.node(0), nullptr);
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(n->id, CLIST_ANY_ID);
        ASSERT_EQ(listLength(n->labels), 2u);
        EXPECT_STREQ(static_cast<sds>(listNodeValue(listFirst(n->labels))), "A");
        // Different pointers show that the label was copied, so the node and the tree can each
        // free their own.
        EXPECT_NE(listNodeValue(listFirst(n->labels)), listNodeValue(listFirst(p.node(0)->labels)));
        sds all = pkvListToString(n->kvls);
        EXPECT_STREQ(all, "k:1,s:\"x\",e:2");  // no placeholder outside an import
        sdsfree(all);
        cNodeDeepFree(n);
    }
    EXPECT_EQ(ast_node_pattern_to_cnode(nullptr, nullptr), nullptr);
    mem.expectBalanced();
}

TEST(AstConvert, PlaceholdersBelongToTheRunningRowVariable) {
    korvetest::MemoryBaseline mem;
    {
        ParsedPattern p("MATCH (n {a: line.title, b: row.title, c: 1})");
        // The row variable is matched by the name passed in. With "line", `line.title` becomes a
        // placeholder for column `title` with string as its target type, and `row.title` is
        // dropped although "row" is the name used elsewhere.
        list *kvls = ast_properties_to_pkvs(p.node(0)->properties, nullptr, "line");
        sds all = pkvListToString(kvls);
        EXPECT_STREQ(all, "a:${title->string},c:1");
        sdsfree(all);
        auto *placeholder = static_cast<pkv *>(listNodeValue(listFirst(kvls)));
        EXPECT_EQ(placeholder->type, VO_PLACEHOLDER);
        EXPECT_EQ(placeholder->value.placeholder.target_type, VO_STRING);
        // The keys are freed by hand, and before `listRelease`, since the loop still walks the
        // list.
        for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) sdsfree(static_cast<pkv *>(listNodeValue(ln))->key);
        listRelease(kvls);

        // Missing properties give an empty list, not null, and the caller still has to release it.
        list *none = ast_properties_to_pkvs(nullptr, nullptr, "row");
        ASSERT_NE(none, nullptr);
        EXPECT_EQ(listLength(none), 0u);
        listRelease(none);
    }
    mem.expectBalanced();
}

TEST(AstConvert, RelationshipPatternTakesItsFirstTypeAsACopy) {
    korvetest::MemoryBaseline mem;
    {
        ParsedPattern p("MATCH (a)-[r:A|B {w: 2}]->(b)-->(c)");
        cLink *l = ast_rel_pattern_to_clink(p.rel(1), nullptr);
        ASSERT_NE(l, nullptr);
        EXPECT_STREQ(l->type, "A");
        EXPECT_EQ(l->id, CLIST_ANY_ID);
        EXPECT_EQ(listLength(l->kvls), 1u);
        cLinkDeepFree(l);
        // `-->` names no type, which shows as a null `type` rather than an empty string.
        cLink *untyped = ast_rel_pattern_to_clink(p.rel(3), nullptr);
        EXPECT_EQ(untyped->type, nullptr);
        cLinkDeepFree(untyped);
    }
    EXPECT_EQ(ast_rel_pattern_to_clink(nullptr, nullptr), nullptr);
    mem.expectBalanced();
}

TEST(AstConvert, BindingTableFindsByNameAndKind) {
    korvetest::MemoryBaseline mem;
    VarBindingTable *table = var_binding_table_create();
    sds a = sdsnew("a");
    // The last argument is the kind, and it is part of the lookup: "a" with 1 and "a" with 0 are
    // two bindings.
    VarBinding *first = find_or_create_var_binding(table, a, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(first->var_name, a);
    EXPECT_EQ(first->node, nullptr);
    EXPECT_EQ(find_or_create_var_binding(table, a, 1), first);
    VarBinding *linkKind = find_or_create_var_binding(table, a, 0);
    EXPECT_NE(linkKind, first);
    sds ab = sdsnew("ab");
    // "ab" must not find "a", so names are compared whole and not by prefix.
    EXPECT_NE(find_or_create_var_binding(table, ab, 1), first);
    EXPECT_EQ(find_or_create_var_binding(table, ab, 1), find_or_create_var_binding(table, ab, 1));
    EXPECT_EQ(find_or_create_var_binding(table, nullptr, 1), nullptr);
    EXPECT_EQ(find_or_create_var_binding(nullptr, a, 1), nullptr);
    // The names can go before the table because the bindings hold their own copies.
    sdsfree(a);
    sdsfree(ab);
    var_binding_table_free(table);
    var_binding_table_free(nullptr);
    mem.expectBalanced();
}

}  // namespace
