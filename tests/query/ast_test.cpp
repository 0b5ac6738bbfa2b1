// Syntax tree: constructor defaults, complete release of every record kind,
// and deep copies that can be changed and released on their own.
#include <string>

#include <gtest/gtest.h>

#include "ast_dump.h"
#include "foundation/zmalloc.h"
#include "query/parser.h"
#include "test_support.h"

namespace {

using querytest::dump;

// Checks how syntax trees are built, copied and released. Small builders assemble trees by hand,
// and everyKind() joins them into one large query that the release and copy tests share; other
// tests take their trees from cypher_parse(). The checks rest on two tools: dump() compares trees
// by their text, and a MemoryBaseline, created before the first allocation, is checked after the
// last release. Ownership runs downwards: a record or string passed to a parent is released with
// that parent, so it must not be given to two parents or freed separately.
list *texts(std::initializer_list<const char *> items) {
    list *l = listCreate();
    for (const char *s : items) listAddNodeTail(l, sdsnew(s));
    return l;
}

// The list takes over the records, and ast_free_node_list() or the owning record releases them.
// They may be of different kinds, because release goes by each record's tag.
list *nodes(std::initializer_list<ASTNode *> items) {
    list *l = listCreate();
    for (ASTNode *n : items) listAddNodeTail(l, n);
    return l;
}

// sdsnew() makes a heap copy of the name, which the variable then owns, so string literals can be
// passed in.
ASTVariable *var(const char *name) { return ast_create_variable(sdsnew(name)); }

ASTExpression *varExpr(const char *name) {
    ASTExpression *e = ast_create_expression(EXPR_VARIABLE);
    e->u.variable = var(name);
    return e;
}

// Returns the bare literal. Wrap it with litExpr() where an expression is needed; the two forms
// also dump differently as property values, "k: 'v'" against "k = 'v'".
ASTLiteral *str(const char *s) {
    ASTLiteral *l = ast_create_literal(LIT_STRING);
    l->value.str_val = sdsnew(s);
    return l;
}

ASTExpression *litExpr(ASTLiteral *l) {
    ASTExpression *e = ast_create_expression(EXPR_LITERAL);
    e->u.literal = l;
    return e;
}

// The object is a plain ASTVariable, not an EXPR_VARIABLE expression; substituteRow() casts it on
// that basis.
ASTExpression *access(const char *object, const char *property) {
    ASTExpression *e = ast_create_expression(EXPR_PROPERTY_ACCESS);
    e->u.prop_access.object = node_of(var(object));
    e->u.prop_access.property = sdsnew(property);
    return e;
}

ASTNode *property(const char *key, ASTNode *value) { return node_of(ast_create_property(sdsnew(key), value)); }

// A pattern of a single node with label L, so onePattern("n") dumps as (n:L).
ASTPattern *onePattern(const char *nodeVar) {
    return ast_create_pattern(nodes({node_of(ast_create_node_pattern(var(nodeVar), texts({"L"}), nullptr))}));
}

// A query holding every record kind and every owned member, including the
// kinds and members the parser never fills in.
ASTQuery *everyKind() {
    // The clauses list already exists after construction, so the clauses below are simply
    // appended. Whatever is built here must end up reachable from q, because the callers release
    // nothing else.
    ASTQuery *q = ast_create_query();

    // One property with an expression as its value, while the relationship below uses a bare
    // literal, so both value forms are copied and released.
    ASTNodePattern *from =
        ast_create_node_pattern(var("a"), texts({"A", "B"}), nodes({property("k", node_of(access("m", "p")))}));
    ASTRelPattern *rel =
        ast_create_rel_pattern(var("r"), texts({"T", "U"}), nodes({property("w", node_of(str("x")))}), 1);
    // An anonymous node: variable, labels and properties are all null, which copy and release have
    // to accept.
    ASTNodePattern *to = ast_create_node_pattern(nullptr, nullptr, nullptr);
    ASTPattern *pattern = ast_create_pattern(nodes({node_of(from), node_of(rel), node_of(to)}));

    ASTLiteral *numbers = ast_create_literal(LIT_NUMBER_ARRAY);
    // The literal owns this array and frees it on release, so it must be heap memory from zmalloc
    // and not a local array.
    numbers->value.num_arr.num_array = static_cast<ASTNumber *>(zmalloc(2 * sizeof(ASTNumber)));
    numbers->value.num_arr.num_array[0] = ast_integer(1);
    numbers->value.num_arr.num_array[1] = ast_float(2.5);
    numbers->value.num_arr.array_len = 2;
    ASTLiteral *strings = ast_create_literal(LIT_STRING_ARRAY);
    strings->value.str_arr.str_array = static_cast<sds *>(zmalloc(2 * sizeof(sds)));
    strings->value.str_arr.str_array[0] = sdsnew("p");
    strings->value.str_arr.str_array[1] = nullptr;  // a hole is tolerated
    // The length counts the hole too, so code that walks the array must test each item for null.
    strings->value.str_arr.array_len = 2;

    // The condition is built from the inside out and ends as ((a IN numbers) AND unary f(strings +
    // a.b, null)) OR pattern. Each piece is attached to exactly one parent; using one twice would
    // release it twice.
    ASTExpression *in = ast_create_expression(EXPR_COMPARE);
    in->u.compare.left = node_of(varExpr("a"));
    in->u.compare.right = node_of(litExpr(numbers));
    in->u.compare.op = COP_IN;
    ASTExpression *arith = ast_create_expression(EXPR_ARITHMETIC);
    arith->u.arithmetic.left = node_of(litExpr(strings));
    arith->u.arithmetic.right = node_of(access("a", "b"));
    arith->u.arithmetic.op = AOP_ADD;
    ASTExpression *function = ast_create_expression(EXPR_FUNCTION);
    function->u.function.func_name = sdsnew("f");
    function->u.function.args = nodes({node_of(arith), node_of(ast_create_literal(LIT_NULL))});
    ASTExpression *unary = ast_create_expression(EXPR_UNARY);
    unary->u.unary.operand = node_of(function);
    ASTExpression *patternExpr = ast_create_expression(EXPR_PATTERN);
    patternExpr->u.pattern = onePattern("p");
    ASTExpression *andExpr = ast_create_expression(EXPR_LOGICAL);
    andExpr->u.logical.left = node_of(in);
    andExpr->u.logical.right = node_of(unary);
    andExpr->u.logical.op = LOP_AND;
    ASTExpression *where = ast_create_expression(EXPR_LOGICAL);
    where->u.logical.left = node_of(andExpr);
    where->u.logical.right = node_of(patternExpr);
    where->u.logical.op = LOP_OR;
    listAddNodeTail(q->clauses, node_of(ast_create_match(nodes({node_of(pattern)}), where, 1)));

    listAddNodeTail(q->clauses, node_of(ast_create_create(nodes({node_of(onePattern("c"))}))));

    ASTMerge *merge = ast_create_merge(nodes({node_of(onePattern("m"))}));
    // The constructor leaves both lists null, so they are set afterwards. One holds a nested SET
    // clause and the other a bare variable, which shows that release follows the tag of each
    // entry.
    merge->on_create = nodes({node_of(ast_create_set(nodes({property("k", node_of(str("v")))})))});
    merge->on_match = nodes({node_of(var("om"))});
    listAddNodeTail(q->clauses, node_of(merge));

    listAddNodeTail(q->clauses, node_of(ast_create_delete(nodes({node_of(var("d")), node_of(var("e"))}), 1)));

    ASTPropertyAssignment *assign = ast_create_property_assignment(var("s"), sdsnew("x"), node_of(varExpr("y")));
    ASTLabelAssignment *labels = ast_create_label_assignment(var("s"), texts({"Q", "R"}));
    // The SET list mixes three record kinds: a property assignment, a label assignment and a plain
    // property whose literal is wrapped in an expression.
    listAddNodeTail(q->clauses, node_of(ast_create_set(
                                    nodes({node_of(assign), node_of(labels), property("k", node_of(litExpr(str("v"))))}))));

    ASTPropertyAccess *removeProperty = ast_create_property_access_node(var("s"), sdsnew("x"));
    ASTLabelRemoval *removeLabels = ast_create_label_removal(var("s"), texts({"Q"}));
    listAddNodeTail(q->clauses,
                    node_of(ast_create_remove(nodes({node_of(removeProperty), node_of(removeLabels)}))));

    ASTCall *call = ast_create_call(sdsnew("db.labels"), nodes({node_of(varExpr("arg"))}));
    call->yield_items = nodes({node_of(var("label"))});
    listAddNodeTail(q->clauses, node_of(call));

    ASTLoadCSV *load =
        ast_create_load_csv(sdsnew("f.csv"), sdsnew("row"), 1, ';', LOAD_CYPHER, node_of(varExpr("w")));
    // A whole clause nested inside another one, which has to be copied and released along with the
    // LOAD CSV record.
    load->execute_clause = node_of(ast_create_create(nodes({node_of(onePattern("x"))})));
    listAddNodeTail(q->clauses, node_of(load));

    listAddNodeTail(q->clauses, node_of(ast_create_outer_cmd(11, sdsnew("host"), sdsnew("port"))));

    // A record with nothing behind its base. Copy and release must treat this kind as a plain
    // ASTNode, since reading any further member would run past the allocation.
    auto *bare = static_cast<ASTNode *>(zcalloc(sizeof(ASTNode)));
    bare->type = AST_WHERE;
    listAddNodeTail(q->clauses, bare);

    ASTReturn *ret = ast_create_return(nodes({node_of(varExpr("a"))}), 1);
    ret->order_by = nodes({node_of(ast_create_order_item(node_of(access("a", "x")), 0))});
    listAddNodeTail(q->clauses, node_of(ret));
    return q;
}

TEST(AstTest, ConstructorsSetKindDefaultsAndZeroedUnions) {
    // Must come before the first allocation of the test, and expectBalanced() after the last
    // release, or live records would count as a difference.
    korvetest::MemoryBaseline memory;
    ASTQuery *q = ast_create_query();
    EXPECT_EQ(q->base.type, AST_QUERY);
    EXPECT_EQ(q->base.location, 0);
    // Stops the test on failure, because listLength() on the next line reads through the pointer.
    ASSERT_NE(q->clauses, nullptr);
    EXPECT_EQ(listLength(q->clauses), 0u);
    EXPECT_EQ(q->cmd_type, 0);
    ast_free_query(q);

    ASTRelPattern *rel = ast_create_rel_pattern(nullptr, nullptr, nullptr, -1);
    EXPECT_EQ(rel->base.type, AST_REL_PATTERN);
    EXPECT_EQ(rel->direction, -1);
    // Both bounds default to 1, which means a single hop and dumps as *1..1.
    EXPECT_EQ(rel->min_length, 1);
    EXPECT_EQ(rel->max_length, 1);
    EXPECT_EQ(rel->is_shortest_path, 0);
    ast_free_rel_pattern(rel);

    ASTReturn *ret = ast_create_return(listCreate(), 1);
    EXPECT_EQ(ret->base.type, AST_RETURN);
    EXPECT_EQ(ret->distinct, 1);
    EXPECT_EQ(ret->order_by, nullptr);
    // The default is -1 and not 0, so an unset limit stays distinct from a limit of zero.
    EXPECT_EQ(ret->limit_count, -1);
    EXPECT_EQ(ret->skip_count, -1);
    ast_free_return(ret);

    ASTMerge *merge = ast_create_merge(listCreate());
    EXPECT_EQ(merge->base.type, AST_MERGE);
    EXPECT_EQ(merge->on_create, nullptr);
    EXPECT_EQ(merge->on_match, nullptr);
    ast_free_node(node_of(merge));

    ASTCall *call = ast_create_call(sdsnew("p"), nullptr);
    EXPECT_EQ(call->base.type, AST_CALL);
    EXPECT_EQ(call->yield_items, nullptr);
    ast_free_call(call);

    ASTLoadCSV *load = ast_create_load_csv(sdsnew("f"), nullptr, 0, ',', LOAD_NODES, nullptr);
    EXPECT_EQ(load->base.type, AST_LOAD_CSV);
    EXPECT_EQ(load->load_type, LOAD_NODES);
    EXPECT_EQ(load->execute_clause, nullptr);
    ast_free_node(node_of(load));

    // Ties each command number to its record kind: 2 gives 25 and 11 gives 34. Inserting a kind
    // earlier in the enum breaks this offset.
    for (int cmd = 2; cmd <= 11; cmd++) {
        ASTOuterCmd *c = ast_create_outer_cmd(cmd, nullptr, nullptr);
        EXPECT_EQ(c->base.type, cmd + 23);
        EXPECT_EQ(c->cmd_type, cmd);
        ast_free_outer_cmd(c);
    }

    ASTExpression *e = ast_create_expression(EXPR_FUNCTION);
    EXPECT_EQ(e->base.type, AST_EXPRESSION);
    EXPECT_EQ(e->expr_type, EXPR_FUNCTION);
    // The union must start zeroed. The release below follows these pointers although nothing was
    // ever stored in them.
    EXPECT_EQ(e->u.function.func_name, nullptr);
    EXPECT_EQ(e->u.function.args, nullptr);
    ast_free_expression(e);

    ASTLiteral *l = ast_create_literal(LIT_NUMBER_ARRAY);
    EXPECT_EQ(l->base.type, AST_LITERAL);
    EXPECT_EQ(l->value.num_arr.num_array, nullptr);
    // Pointer and length must both start at zero, so that the release has no items to visit.
    EXPECT_EQ(l->value.num_arr.array_len, 0);
    ast_free_literal(l);
    memory.expectBalanced();
}

// Callers may release an optional member without testing it first, and copying null gives null
// again. The cast in the last line is needed to choose among the ast_dup() overloads, as a plain
// nullptr names no record type.
TEST(AstTest, ReleaseFunctionsIgnoreNull) {
    ast_free_node(nullptr);
    ast_free_node_list(nullptr);
    ast_free_query(nullptr);
    ast_free_match(nullptr);
    ast_free_create(nullptr);
    ast_free_return(nullptr);
    ast_free_call(nullptr);
    ast_free_outer_cmd(nullptr);
    ast_free_pattern(nullptr);
    ast_free_node_pattern(nullptr);
    ast_free_rel_pattern(nullptr);
    ast_free_property(nullptr);
    ast_free_variable(nullptr);
    ast_free_literal(nullptr);
    ast_free_expression(nullptr);
    parse_result_free(nullptr);
    EXPECT_EQ(ast_dup_node(nullptr), nullptr);
    EXPECT_EQ(ast_dup(static_cast<const ASTQuery *>(nullptr)), nullptr);
}

TEST(AstTest, EveryKindIsReleasedWithEverythingItOwns) {
    korvetest::MemoryBaseline memory;
    // Nothing is read from the tree here; the balance alone tells whether a member was forgotten.
    ast_free_query(everyKind());
    memory.expectBalanced();
}

TEST(AstTest, ParsedUpdatingClausesAreReleasedCompletely) {
    // MERGE, DELETE, SET, REMOVE and LOAD CSV clauses, ORDER BY items, SET and
    // REMOVE items and pattern conditions all own what they refer to.
    korvetest::MemoryBaseline memory;
    // The balance is checked after each text, so a leak is first reported in the round of the
    // query that caused it.
    for (const char *text :
         {"MATCH (a) MERGE (b:L {k: 'v'})-[:R]->(c) DETACH DELETE a, b",
          "MATCH (a) SET a.x = 'long text value', a:Label1|Label2, k = [1, 2] REMOVE a.y, a:Label3|Label4",
          "LOAD CSV WITH HEADERS FROM 'file.csv' AS row FIELDTERMINATOR ';' MERGE (n {k: row.k})",
          "MATCH (a) WHERE (a)-[:R*1..3]->(b {x: 'y'}) RETURN a ORDER BY a.x DESC, a.y"}) {
        ParseResult *r = cypher_parse(text);
        // Ends the test if a text no longer parses, since releasing a failed result would not
        // exercise these clauses; the text is added to the message to identify it.
        ASSERT_EQ(r->error_code, OK) << text;
        parse_result_free(r);
        memory.expectBalanced();
    }
}

TEST(AstTest, ReleasesAListOfRecords) {
    korvetest::MemoryBaseline memory;
    // Three different kinds in one list, so a release that assumed a single record type would fail
    // here.
    ast_free_node_list(nodes({node_of(onePattern("a")), node_of(varExpr("b")), node_of(str("c"))}));
    memory.expectBalanced();
}

TEST(AstTest, DeepCopyIsEqualAndSharesNothing) {
    korvetest::MemoryBaseline memory;
    ASTQuery *original = everyKind();
    // Kept as a string, independent of both trees, so it can still be compared once the original
    // is gone.
    std::string before = dump(original);
    ASTQuery *copy = ast_dup(original);
    EXPECT_EQ(dump(copy), before);
    // Equal text does not prove separate storage, so addresses are compared at several depths:
    // query, clause list, first clause, its condition and finally a label string.
    EXPECT_NE(copy, original);
    EXPECT_NE(copy->clauses, original->clauses);
    auto *matchA = static_cast<ASTMatch *>(listNodeValue(listFirst(original->clauses)));
    auto *matchB = static_cast<ASTMatch *>(listNodeValue(listFirst(copy->clauses)));
    EXPECT_NE(matchA, matchB);
    EXPECT_NE(matchA->where, matchB->where);
    auto *patternB = static_cast<ASTPattern *>(listNodeValue(listFirst(matchB->patterns)));
    auto *nodeB = static_cast<ASTNodePattern *>(listNodeValue(listFirst(patternB->elements)));
    // Walks the same path as nodeB, from the first pattern of the MATCH to its first element, so
    // the two labels compared below correspond to each other.
    auto *nodeA = static_cast<ASTNodePattern *>(
        listNodeValue(listFirst(static_cast<ASTPattern *>(listNodeValue(listFirst(matchA->patterns)))->elements)));
    // Compares the addresses of the two strings, not their characters; the equal dumps already
    // cover the contents.
    EXPECT_NE(listNodeValue(listFirst(nodeA->labels)), listNodeValue(listFirst(nodeB->labels)));

    // Releasing the original first: the copy must not point into it.
    ast_free_query(original);
    // Walks the whole copy again after the release, which would read freed memory if any part were
    // shared.
    EXPECT_EQ(dump(copy), before);
    ast_free_query(copy);
    memory.expectBalanced();
}

TEST(AstTest, TypedCopyOfAPart) {
    korvetest::MemoryBaseline memory;
    ASTPattern *pattern = onePattern("n");
    // The overload returns the type it was given, so the part can be used and released without a
    // cast.
    ASTPattern *copy = ast_dup(pattern);
    EXPECT_EQ(copy->base.type, AST_PATTERN);
    EXPECT_EQ(dump(node_of(copy)), "(n:L)");
    ast_free_pattern(pattern);
    ast_free_pattern(copy);
    memory.expectBalanced();
}

// What the executor does for LOAD CSV: copy the clause after the row
// variable, put each row's values in place of row.column, run the copy and
// release it; the parsed tree stays as it was.
void substituteRow(ASTNode *clause, const char *rowVariable, const char *cellPrefix) {
    // The clause must be a CREATE; the cast does not check it.
    auto *create = reinterpret_cast<ASTCreate *>(clause);
    for (listNode *p = listFirst(create->patterns); p; p = listNextNode(p)) {
        auto *pattern = static_cast<ASTPattern *>(listNodeValue(p));
        for (listNode *el = listFirst(pattern->elements); el; el = listNextNode(el)) {
            auto *element = static_cast<ASTNode *>(listNodeValue(el));
            // Relationship elements also carry properties, but only those of node patterns are
            // replaced.
            if (element->type != AST_NODE_PATTERN) continue;
            auto *node = reinterpret_cast<ASTNodePattern *>(element);
            if (!node->properties) continue;
            for (listNode *pr = listFirst(node->properties); pr; pr = listNextNode(pr)) {
                auto *property = static_cast<ASTProperty *>(listNodeValue(pr));
                auto *value = reinterpret_cast<ASTExpression *>(property->value);
                // The cast above reads nothing, and expr_type is looked at only once the tag has
                // proved the value to be an expression. A literal such as k: 1 is therefore
                // skipped.
                if (property->value->type != AST_EXPRESSION || value->expr_type != EXPR_PROPERTY_ACCESS) continue;
                auto *object = reinterpret_cast<ASTVariable *>(value->u.prop_access.object);
                // Accesses through other variables stay as they are.
                if (std::string(object->name) != rowVariable) continue;
                // Has to be built before the release below, because the column name belongs to the
                // value being freed. Prefix "row1-" and column name give "row1-name".
                std::string cell = std::string(cellPrefix) + value->u.prop_access.property;
                ast_free_node(property->value);
                // The property owns its value, so the new one must replace the freed pointer at
                // once. It is wrapped as an expression, which is why the expected text has "name =
                // 'row1-name'" and not a colon.
                property->value = node_of(litExpr(str(cell.c_str())));
            }
        }
    }
}

TEST(AstTest, PerRowCopiesCanBeChangedAndReleased) {
    korvetest::MemoryBaseline memory;
    ParseResult *r = cypher_parse(
        "LOAD CSV WITH HEADERS FROM 'p.csv' AS row CREATE (n:P {name: row.name, age: row.age, k: 1})");
    ASSERT_EQ(r->error_code, OK);
    // The CREATE is not a second clause of the query; it hangs below LOAD CSV as execute_clause.
    auto *load = static_cast<ASTLoadCSV *>(listNodeValue(listFirst(r->query->clauses)));
    std::string parsed = dump(load->execute_clause);
    EXPECT_EQ(parsed, "CREATE[(n:P {name = row.name, age = row.age, k: 1})]");
    for (const char *rowValue : {"row1-", "row2-", "row3-"}) {
        // Each round copies the parsed clause anew. Reusing the changed copy would find no
        // row.column left to replace after the first row.
        ASTNode *copy = ast_dup_node(load->execute_clause);
        substituteRow(copy, "row", rowValue);
        EXPECT_EQ(dump(copy), std::string("CREATE[(n:P {name = '") + rowValue + "name', age = '" + rowValue +
                                  "age', k: 1})]");
        ast_free_node(copy);
    }
    // Shows that three rounds of substitution and release left the parsed clause untouched.
    EXPECT_EQ(dump(load->execute_clause), parsed);
    // Releases the parsed tree, so load must not be used after this.
    parse_result_free(r);
    memory.expectBalanced();
}

}  // namespace
