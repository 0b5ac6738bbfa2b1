// LOAD CSV: cell lookup and conversion, placeholders, per-row syntax-tree
// copies, and the NODES / RELATIONSHIPS imports with their file-name and
// header rules, statuses and file confinement.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv/csv_reader.h"
#include "executor/load_csv.h"
#include "executor/result_info.h"
#include "foundation/status.h"
#include "foundation/zmalloc.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"
#include "query/ast.h"
#include "test_support.h"

namespace {

// A table parsed from text (',' separated), released by the holder.
struct Table {
    // Starts null, so the destructor hands a defined pointer to csvTableFree even when the parse
    // leaves it unset.
    CSVTable *t = nullptr;
    // Parses with freshly created options and frees them straight after the parse, so the table
    // must not depend on them. The check is EXPECT rather than ASSERT because gtest's fatal
    // assertions return from a void function and cannot be used in a constructor.
    Table(const std::string &text, bool headers) {
        CSVLoadOptions *o = csvLoadOptionsCreate();
        o->with_headers = headers;
        EXPECT_EQ(parseCSVContent(text.data(), text.size(), o, &t), 1);
        csvLoadOptionsFree(o);
    }
    ~Table() { csvTableFree(t); }
};

// Building a std::string from a null pointer is undefined, so a failed lookup is turned into
// readable text that makes the comparison fail with a message.
std::string str(const char *s) { return s ? s : "(null)"; }

TEST(LoadCsvCells, Lookup) {
    // The header names "name" twice and the cells below the two columns differ, Ann against Other,
    // so the result shows which column was taken.
    Table h("name,age,name\nAnn,30,Other\nBob,25,X\n", true);
    EXPECT_EQ(str(get_csv_field_value(h.t, 0, "name")), "Ann");  // first column of that name
    EXPECT_EQ(str(get_csv_field_value(h.t, 1, "age")), "25");
    EXPECT_EQ(get_csv_field_value(h.t, 0, "missing"), nullptr);
    // Rows are counted without the header line: Ann is row 0 and Bob row 1, so index 2 is the
    // first past the end and -1 lies before the start. Both give null instead of a cell.
    EXPECT_EQ(get_csv_field_value(h.t, 2, "name"), nullptr);
    EXPECT_EQ(get_csv_field_value(h.t, -1, "name"), nullptr);
    EXPECT_EQ(get_csv_field_value(h.t, 0, "0"), nullptr);  // with headers, names only
    // A null table and a null column name are accepted as input and give null, just as an unknown
    // name does.
    EXPECT_EQ(get_csv_field_value(nullptr, 0, "name"), nullptr);
    EXPECT_EQ(get_csv_field_value(h.t, 0, nullptr), nullptr);

    // Without headers the first line is data, and a column is addressed by its zero-based number
    // written as text, so "2" on row 0 is c. The second line has two fields to show how short rows
    // behave.
    Table n("a,b,c\nd,e\n", false);
    EXPECT_EQ(str(get_csv_field_value(n.t, 0, "0")), "a");
    EXPECT_EQ(str(get_csv_field_value(n.t, 0, "2")), "c");
    // The missing third field reads as an empty string, not as null. Null is kept for a column
    // outside the table, such as "3" on the next line.
    EXPECT_EQ(str(get_csv_field_value(n.t, 1, "2")), "");  // padded
    EXPECT_EQ(get_csv_field_value(n.t, 0, "3"), nullptr);
    EXPECT_EQ(get_csv_field_value(n.t, 0, "name"), nullptr);  // not a column number
    // The whole name has to be a column number. A trailing letter, a minus sign and an empty name
    // all give null, and so does 99999999999, which is larger than a 32-bit int can hold.
    EXPECT_EQ(get_csv_field_value(n.t, 0, "1x"), nullptr);
    EXPECT_EQ(get_csv_field_value(n.t, 0, "-1"), nullptr);
    EXPECT_EQ(get_csv_field_value(n.t, 0, ""), nullptr);
    EXPECT_EQ(get_csv_field_value(n.t, 0, "99999999999"), nullptr);
}

TEST(LoadCsvCells, Conversion) {
    // The baseline is taken before the key is created, so the key, the pairs and their texts all
    // fall between it and the check at the end.
    korvetest::MemoryBaseline mem;
    sds key = sdsnew("k");
    // Integers are read from their leading digits, so "4x" gives 4 and "abc" gives 0. Booleans are
    // compared with case, so "true" and "yes" hold but "TRUE" does not. A null cell becomes an
    // empty string even for an integer target, and the array target yields a plain string.
    // 9007199254740993 is 2^53 + 1, which a double cannot represent, so a detour through floating
    // point would show up here.
    struct Case {
        const char *value;
        DataType target;
        const char *expected;  // pkvToString
    } cases[] = {
        {"42", VO_INT, "k:42"},          {"4x", VO_INT, "k:4"},          {"abc", VO_INT, "k:0"},
        {"2.5", VO_FLOAT, "k:2.500000"}, {"true", VO_BOOL, "k:true"},    {"1", VO_BOOL, "k:true"},
        {"yes", VO_BOOL, "k:true"},      {"TRUE", VO_BOOL, "k:false"},   {"no", VO_BOOL, "k:false"},
        {"Ann", VO_STRING, "k:\"Ann\""}, {"Ann", VO_STRING_ARRY, "k:\"Ann\""}, {nullptr, VO_INT, "k:\"\""},
        // Integer columns are 64-bit, saturating beyond.
        {"9007199254740993", VO_INT, "k:9007199254740993"}, {"-2147483649", VO_INT, "k:-2147483649"},
        {"99999999999999999999", VO_INT, "k:9223372036854775807"},
    };
    for (const auto &c : cases) {
        pkv *kv = convert_csv_value_to_pkv(key, c.value, c.target);
        // Compares pointers, not text: the pair refers to the caller's key instead of copying it.
        // One key serves all the cases and is freed once after the loop, so pkvFree has to leave
        // it alone.
        EXPECT_EQ(kv->key, key);
        sds s = pkvToString(kv);
        EXPECT_STREQ(s, c.expected) << str(c.value);
        sdsfree(s);
        pkvFree(kv);
    }
    sdsfree(key);
    mem.expectBalanced();
}

// ---- Placeholders ------------------------------------------------------------

TEST(LoadCsvPlaceholders, DetectAndReplace) {
    korvetest::MemoryBaseline mem;
    {
        // The inner block makes the table's destructor run before the memory check that follows
        // it.
        Table t("name,age,flag\nAnn,30,yes\nBob,x,no\n", true);
        // The test owns these strings. The pairs built below only point at them, which is why they
        // are freed last, after the template and its copies.
        sds kName = sdsnew("name"), kAge = sdsnew("age"), kFlag = sdsnew("flag"), kFixed = sdsnew("fixed"),
            kGone = sdsnew("gone");
        clist *cl = clistCreate();
        list *aProps = listCreate();
        // Without this free method, releasing the list would leave its pairs allocated.
        listSetFreeMethod(aProps, pkvFreeHook);
        listAddNodeTail(aProps, pkvCreateStr(kFixed, sdsnew("same")));
        cNode *a = cNodeCreate(nullptr, aProps, CLIST_ANY_ID);
        cNode *b = cNodeCreate(nullptr, nullptr, CLIST_ANY_ID);
        clistAddNode(cl, a);
        clistAddNode(cl, b);
        // At this point the graph holds one ordinary value and no links, so a fixed property must
        // not count as a placeholder.
        EXPECT_EQ(clist_has_placeholders(cl), 0);

        list *linkProps = listCreate();
        listSetFreeMethod(linkProps, pkvFreeHook);
        // The first placeholder is put on the link while the nodes still have none, so the next
        // check passes only if links are searched as well as nodes.
        listAddNodeTail(linkProps, pkvCreatePlaceholder(kFlag, "flag", VO_BOOL));
        clistAddLink(cl, a, b, cLinkCreate(nullptr, linkProps, CLIST_ANY_ID));
        EXPECT_EQ(clist_has_placeholders(cl), 1);
        // The node's placeholders come after its fixed pair, which makes name the element at index
        // 1 that is compared inside the loop. The column "nosuch" does not exist in the table.
        listAddNodeTail(a->kvls, pkvCreatePlaceholder(kName, "name", VO_STRING));
        listAddNodeTail(a->kvls, pkvCreatePlaceholder(kAge, "age", VO_INT));
        listAddNodeTail(a->kvls, pkvCreatePlaceholder(kGone, "nosuch", VO_STRING));

        // Row 0 turns "30" into the integer 30. Row 1 has "x" in the age column, which has no
        // leading digits and becomes 0. The unknown column gives an empty string in both rows, and
        // the flags "yes" and "no" become true and false.
        const char *expected[] = {"fixed:\"same\",name:\"Ann\",age:30,gone:\"\"", "fixed:\"same\",name:\"Bob\",age:0,gone:\"\""};
        const char *expectedLink[] = {"flag:true", "flag:false"};
        for (int row = 0; row < 2; row++) {
            // Replacement works in place, so each row gets its own duplicate. Filling the template
            // itself would leave no placeholders for row 1.
            clist *copy = clistDup(cl);
            ASSERT_EQ(replace_placeholders_in_clist(copy, t.t, row), 1);
            EXPECT_EQ(clist_has_placeholders(copy), 0);
            // Node a was added before b, so the copy's first node is the counterpart of a and
            // carries the four properties.
            auto *na = static_cast<cNode *>(listNodeValue(listFirst(copy->nlist)));
            auto *lk = static_cast<cLink *>(listNodeValue(listFirst(copy->llist)));
            sds s = pkvListToString(na->kvls);
            EXPECT_STREQ(s, expected[row]);
            sdsfree(s);
            s = pkvListToString(lk->kvls);
            EXPECT_STREQ(s, expectedLink[row]);
            sdsfree(s);
            // The replacement keeps the template's key string.
            EXPECT_EQ(static_cast<pkv *>(listNodeValue(listIndex(na->kvls, 1)))->key, kName);
            clistRelease(copy);
        }
        EXPECT_EQ(clist_has_placeholders(cl), 1);  // the template is unchanged
        // A null graph or a null table is refused with 0. The check two lines below shows that the
        // template keeps its placeholders after the refused call.
        EXPECT_EQ(replace_placeholders_in_clist(nullptr, t.t, 0), 0);
        EXPECT_EQ(replace_placeholders_in_clist(cl, nullptr, 0), 0);
        EXPECT_EQ(clist_has_placeholders(cl), 1);
        EXPECT_EQ(clist_has_placeholders(nullptr), 0);
        clistRelease(cl);
        // The pairs in cl point at these strings, so they may be freed only once cl has been
        // released.
        for (sds k : {kName, kAge, kFlag, kFixed, kGone}) sdsfree(k);
    }
    mem.expectBalanced();
}

// ---- Per-row copies ------------------------------------------------------------

ASTNode *node(ASTExpression *e) { return &e->base; }

// Builds the expression var.prop. The names are copied into new strings that belong to the tree,
// so one ast_free_node on the expression, or on the tree it is put into, releases them.
ASTExpression *access(const char *var, const char *prop) {
    ASTExpression *e = ast_create_expression(EXPR_PROPERTY_ACCESS);
    e->u.prop_access.object = &ast_create_variable(sdsnew(var))->base;
    e->u.prop_access.property = sdsnew(prop);
    return e;
}

// Fills u.compare for comparisons and for logical expressions alike, while the tests read logical
// nodes through u.logical. Both union members therefore need left and right at the same place. op
// is a plain int so that COP_ and LOP_ values can both be passed.
ASTExpression *binary(ExprType type, ASTExpression *l, int op, ASTExpression *r) {
    ASTExpression *e = ast_create_expression(type);
    e->u.compare.left = node(l);
    e->u.compare.right = node(r);
    e->u.compare.op = static_cast<CompareOp>(op);
    return e;
}

// Keeps the given order, which the indexes passed to propValue rely on. The value expressions are
// handed over to the properties and are not freed separately.
list *props(std::initializer_list<std::pair<const char *, ASTExpression *>> items) {
    list *l = listCreate();
    for (const auto &p : items) listAddNodeTail(l, ast_create_property(sdsnew(p.first), node(p.second)));
    return l;
}

// "row.col" for an untouched access, the literal's text in quotes, or "?".
std::string show(ASTNode *n) {
    // Null and non-expression nodes give "?", so a wrong tree appears as a text mismatch and not
    // as a crash.
    if (!n || n->type != AST_EXPRESSION) return "?";
    auto *e = reinterpret_cast<ASTExpression *>(n);
    // The quotes tell a substituted cell 'x' from an access such as n.x. A literal of another type
    // falls through to "?", so the expectations also demand that cells become string literals.
    if (e->expr_type == EXPR_LITERAL && e->u.literal->lit_type == LIT_STRING)
        return "'" + std::string(e->u.literal->value.str_val) + "'";
    // The object is cast to a variable without looking at its type. This holds for accesses built
    // by access(), whose object is a variable.
    if (e->expr_type == EXPR_PROPERTY_ACCESS)
        return std::string(reinterpret_cast<ASTVariable *>(e->u.prop_access.object)->name) + "." +
               e->u.prop_access.property;
    return "?";
}

// Renders the value of the i-th property, counted from 0 in the order given to props().
std::string propValue(list *properties, int i) {
    return show(static_cast<ASTProperty *>(listNodeValue(listIndex(properties, i)))->value);
}

// MATCH (n:P {name: row.name, k: other.k})-[:R {w: row.w}]->(m) WHERE n.a = row.a AND n.b = row.missing
ASTMatch *sampleMatch() {
    list *labels = listCreate();
    listAddNodeTail(labels, sdsnew("P"));
    // The second property reads from "other", a variable that is not the row variable, so it has
    // to survive the substitution unchanged.
    ASTNodePattern *np = ast_create_node_pattern(ast_create_variable(sdsnew("n")), labels,
                                                 props({{"name", access("row", "name")}, {"k", access("other", "k")}}));
    list *types = listCreate();
    listAddNodeTail(types, sdsnew("R"));
    // Direction 1 is the outgoing arrow, and the relationship has no variable. Its property lets
    // the test see that substitution reaches relationships as well as nodes.
    ASTRelPattern *rp = ast_create_rel_pattern(nullptr, types, props({{"w", access("row", "w")}}), 1);
    ASTNodePattern *mp = ast_create_node_pattern(ast_create_variable(sdsnew("m")), nullptr, nullptr);
    list *elements = listCreate();
    listAddNodeTail(elements, np);
    listAddNodeTail(elements, rp);
    listAddNodeTail(elements, mp);
    list *patterns = listCreate();
    listAddNodeTail(patterns, ast_create_pattern(elements));
    ASTExpression *where =
        binary(EXPR_LOGICAL, binary(EXPR_COMPARE, access("n", "a"), COP_EQ, access("row", "a")), LOP_AND,
               binary(EXPR_COMPARE, access("n", "b"), COP_EQ, access("row", "missing")));
    return ast_create_match(patterns, where, 0);
}

TEST(LoadCsvSubstitution, MatchClauseCopies) {
    korvetest::MemoryBaseline mem;
    {
        // The columns a and w match property names used in the sample. There is no column called
        // "missing", which the second condition asks for.
        Table t("name,w,a\nAnn,5,x\nBob,6,y\n", true);
        ASTMatch *original = sampleMatch();
        for (int row = 0; row < 2; row++) {
            ASTNode *copyNode = substitute_csv_row_in_ast_node(&original->base, t.t, row, "row");
            // The result has to be a separate tree, because it is freed at the end of each round
            // while the original is used again and freed last.
            ASSERT_NE(copyNode, &original->base);
            ASSERT_EQ(copyNode->type, AST_MATCH);
            auto *copy = reinterpret_cast<ASTMatch *>(copyNode);
            auto *pattern = static_cast<ASTPattern *>(listNodeValue(listFirst(copy->patterns)));
            auto *np = static_cast<ASTNodePattern *>(listNodeValue(listIndex(pattern->elements, 0)));
            auto *rp = static_cast<ASTRelPattern *>(listNodeValue(listIndex(pattern->elements, 1)));
            EXPECT_EQ(propValue(np->properties, 0), row == 0 ? "'Ann'" : "'Bob'");
            EXPECT_EQ(propValue(np->properties, 1), "other.k");
            // The cell 5 becomes the string literal '5', not a number. show() would print "?" for
            // a numeric literal.
            EXPECT_EQ(propValue(rp->properties, 0), row == 0 ? "'5'" : "'6'");
            EXPECT_STREQ(static_cast<sds>(listNodeValue(listFirst(np->labels))), "P");
            // The condition's root is the AND. Its left side is n.a = row.a and its right side is
            // n.b = row.missing.
            ASTExpression *left = reinterpret_cast<ASTExpression *>(copy->where->u.logical.left);
            ASTExpression *right = reinterpret_cast<ASTExpression *>(copy->where->u.logical.right);
            // The property a is also a column of the table, but its variable is n, so the access
            // stays. The variable name decides, not the property name.
            EXPECT_EQ(show(left->u.compare.left), "n.a");
            EXPECT_EQ(show(left->u.compare.right), row == 0 ? "'x'" : "'y'");
            // An unknown column is still substituted, by an empty string literal, and does not
            // remain as an access to row.
            EXPECT_EQ(show(right->u.compare.right), "''");  // no such column
            // Freeing this copy must not touch the original, which the next round and the checks
            // after the loop still read.
            ast_free_node(copyNode);
        }
        // The request's tree is untouched.
        auto *pattern = static_cast<ASTPattern *>(listNodeValue(listFirst(original->patterns)));
        auto *np = static_cast<ASTNodePattern *>(listNodeValue(listFirst(pattern->elements)));
        EXPECT_EQ(propValue(np->properties, 0), "row.name");
        // Another row variable name leaves everything as it is.
        ASTNode *other = substitute_csv_row_in_ast_node(&original->base, t.t, 0, "line");
        // No access uses "line", so nothing is replaced, yet the result is a full copy that is
        // freed on its own below.
        auto *op = static_cast<ASTPattern *>(listNodeValue(listFirst(reinterpret_cast<ASTMatch *>(other)->patterns)));
        EXPECT_EQ(propValue(static_cast<ASTNodePattern *>(listNodeValue(listFirst(op->elements)))->properties, 0),
                  "row.name");
        ast_free_node(other);
        ast_free_node(&original->base);
    }
    mem.expectBalanced();
}

TEST(LoadCsvSubstitution, OtherClausesAndParts) {
    korvetest::MemoryBaseline mem;
    {
        Table t("v\nten\n", true);
        // SET n.x = row.v
        list *assignments = listCreate();
        // The assignment's target n.x stays as written; only the value to the right of the equals
        // sign refers to the row.
        listAddNodeTail(assignments, ast_create_property_assignment(ast_create_variable(sdsnew("n")), sdsnew("x"),
                                                                     node(access("row", "v"))));
        ASTSet *set = ast_create_set(assignments);
        ASTNode *copy = substitute_csv_row_in_ast_node(&set->base, t.t, 0, "row");
        auto *pa = static_cast<ASTPropertyAssignment *>(listNodeValue(listFirst(reinterpret_cast<ASTSet *>(copy)->assignments)));
        EXPECT_EQ(show(pa->value), "'ten'");
        EXPECT_STREQ(pa->property, "x");
        ast_free_node(copy);
        ast_free_node(&set->base);

        // RETURN row.v is copied unchanged.
        list *items = listCreate();
        // Unlike SET and MATCH, a RETURN clause keeps its row access: the copy still shows row.v,
        // not 'ten'.
        listAddNodeTail(items, access("row", "v"));
        ASTReturn *ret = ast_create_return(items, 0);
        copy = substitute_csv_row_in_ast_node(&ret->base, t.t, 0, "row");
        // Even without a substitution the caller gets a new tree, so both may be freed.
        ASSERT_NE(copy, &ret->base);
        EXPECT_EQ(show(static_cast<ASTNode *>(listNodeValue(listFirst(reinterpret_cast<ASTReturn *>(copy)->items)))),
                  "row.v");
        ast_free_node(copy);
        ast_free_node(&ret->base);

        // The single-part functions.
        ASTExpression *e = access("row", "v");
        // The functions for single parts also return new trees, so each result and its source are
        // freed separately.
        ASTExpression *ec = substitute_csv_row_in_expression(e, t.t, 0, "row");
        EXPECT_EQ(show(&ec->base), "'ten'");
        ast_free_node(&ec->base);
        ast_free_node(&e->base);
        ASTProperty *p = ast_create_property(sdsnew("k"), node(access("row", "v")));
        ASTProperty *pc = substitute_csv_row_in_property(p, t.t, 0, "row");
        EXPECT_EQ(show(pc->value), "'ten'");
        ast_free_node(&pc->base);
        ast_free_node(&p->base);
        // A pattern without an element list gives null instead of an empty copy, so only the
        // source has to be freed.
        ASTPattern *empty = ast_create_pattern(nullptr);
        EXPECT_EQ(substitute_csv_row_in_pattern(empty, t.t, 0, "row"), nullptr);
        ast_free_node(&empty->base);
        // Null input gives null in each of these functions, which lets optional parts be passed on
        // without a check.
        EXPECT_EQ(substitute_csv_row_in_ast_node(nullptr, t.t, 0, "row"), nullptr);
        EXPECT_EQ(substitute_csv_row_in_node_pattern(nullptr, t.t, 0, "row"), nullptr);
        EXPECT_EQ(substitute_csv_row_in_rel_pattern(nullptr, t.t, 0, "row"), nullptr);
    }
    mem.expectBalanced();
}

// A condition nested far deeper than any recursion could follow.
TEST(LoadCsvSubstitution, DeepConditions) {
    korvetest::MemoryBaseline mem;
    {
        Table t("v\nx\n", true);
        ASTExpression *deep = access("row", "v");
        // Each round puts the previous tree on the left of a new AND, so the result leans left
        // with 200000 ANDs above the first access. One stack frame per level would exhaust an
        // ordinary stack, which rules out recursion along the left side in copying as well as in
        // freeing.
        for (int i = 0; i < 200000; i++) deep = binary(EXPR_LOGICAL, deep, LOP_AND, access("row", "v"));
        ASTExpression *copy = substitute_csv_row_in_expression(deep, t.t, 0, "row");
        // Follows the left side in a loop down to the access made first. Finding its cell there
        // shows that the substitution reached the deepest level.
        ASTExpression *walk = copy;
        while (walk->expr_type == EXPR_LOGICAL) walk = reinterpret_cast<ASTExpression *>(walk->u.logical.left);
        EXPECT_EQ(show(&walk->base), "'x'");
        ast_free_node(&copy->base);
        ast_free_node(&deep->base);
    }
    mem.expectBalanced();
}

// ---- NODES and RELATIONSHIPS -------------------------------------------------------

class LoadCsvImport : public ::testing::Test {
protected:
    // The database is freed before the check because it was created after the baseline and would
    // otherwise count as unreleased memory.
    void TearDown() override {
        graphDbFree(db);
        mem.expectBalanced();
    }
    // The name is relative to the import folder and may include a sub-folder, as in
    // "sub/City_x_y.csv".
    void file(const std::string &name, const std::string &content) { korvetest::writeFile(dir.import() + "/" + name, content); }
    // Runs LOAD CSV FROM name NODES / RELATIONSHIPS; returns the status.
    int load(const std::string &name, LoadCSVType type) {
        // The delimiter is '|', so contents written for load() separate their fields with it.
        ASTLoadCSV *clause = ast_create_load_csv(sdsnew(name.c_str()), nullptr, 1, '|', type, nullptr);
        // The status is preset to OK, so an error read afterwards was set by the call.
        resultInfo *ri = resultInfoCreate(OK);
        execute_ast_load_csv(db, clause, ri, nullptr, 0);
        int status = ri->type;
        // The sum of the six counters has to be zero after successful and failed imports alike, so
        // clients see no node or link counts from these two forms.
        EXPECT_EQ(ri->rc + ri->anc + ri->alc + ri->mnc + ri->dnc + ri->dlc, 0u) << "imports count nothing";
        EXPECT_EQ(ri->csv_table, nullptr);
        EXPECT_EQ(ri->csv_row_variable, nullptr);
        resultInfoFree(ri);
        ast_free_node(&clause->base);
        return status;
    }
    // Collects the nodes in list order, which the tests read as creation order. The pointers
    // belong to db and end with it.
    std::vector<cNode *> nodes() const {
        std::vector<cNode *> out;
        for (listNode *ln = listFirst(db->cl->nlist); ln; ln = listNextNode(ln))
            out.push_back(static_cast<cNode *>(listNodeValue(ln)));
        return out;
    }
    static std::string text(cNode *n) {
        sds s = cNodeToString(n);
        std::string out(s);
        sdsfree(s);
        return out;
    }
    // Returns one text per link in list order, made of link id, head node id, tail node id, type
    // and properties. "1,3,0,KNOWS,..." is link 1 from node 3 to node 0.
    std::vector<std::string> linkTexts() const {
        std::vector<std::string> out;
        for (listNode *ln = listFirst(db->cl->llist); ln; ln = listNextNode(ln)) {
            sds s = cLinkToString(static_cast<cLink *>(listNodeValue(ln)));
            out.emplace_back(s);
            sdsfree(s);
        }
        return out;
    }

    korvetest::ScopedWorkDir dir;
    // Members are initialised in declaration order, so the baseline is taken after dir is set up
    // and before db is created. Moving it below db would leave the database out of the account.
    korvetest::MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("default"));
};

TEST_F(LoadCsvImport, NodesTakeTheirLabelFromTheFileName) {
    // The label is the part of the file name before the first underscore, here Person. Cells are
    // stored as strings, so age becomes "30" and not 30.
    file("Person_list.csv", "name|age\nAnn|30\nBob|25\n");
    ASSERT_EQ(load("Person_list.csv", LOAD_NODES), OK);
    std::vector<cNode *> ns = nodes();
    ASSERT_EQ(ns.size(), 2u);
    EXPECT_EQ(text(ns[0]), "0,:Person,name:\"Ann\",age:\"30\"");
    EXPECT_EQ(text(ns[1]), "1,:Person,name:\"Bob\",age:\"25\"");
    // With the ids 0 and 1 given out, maxnid is the id the next node will get.
    EXPECT_EQ(db->maxnid, 2u);
    // Names are the dictionaries' strings, and the nodes are indexed.
    EXPECT_EQ(static_cast<sds>(listNodeValue(listFirst(ns[0]->labels))), static_cast<sds>(listNodeValue(listFirst(db->labels))));
    EXPECT_EQ(static_cast<pkv *>(listNodeValue(listFirst(ns[1]->kvls)))->key,
              static_cast<pkv *>(listNodeValue(listFirst(ns[0]->kvls)))->key);
    EXPECT_EQ(graphDbGetNodeByLbKey(db, "Person", "name", "Bob"), ns[1]);
    EXPECT_EQ(graphDbGetNodeById(db, 1), ns[1]);

    // A second file continues the ids; a sub-folder name keeps only its file name.
    std::filesystem::create_directories(dir.import() + "/sub");
    // The folder and all from the first underscore on are dropped, which leaves City. The node
    // gets id 2, following the two persons.
    file("sub/City_x_y.csv", "code\nOSL\n");
    ASSERT_EQ(load("sub/City_x_y.csv", LOAD_NODES), OK);
    EXPECT_EQ(text(nodes().back()), "2,:City,code:\"OSL\"");
}

TEST_F(LoadCsvImport, ManyNodesReachTheSkipIndex) {
    std::string content = "k\n";
    for (int i = 0; i < 2500; i++) content += std::to_string(i) + "\n";
    file("N_many.csv", content);
    ASSERT_EQ(load("N_many.csv", LOAD_NODES), OK);
    EXPECT_EQ(listLength(db->cl->nlist), 2500u);
    EXPECT_EQ(listLength(db->nlistSeg1), 3u);  // ids 0, 1000, 2000
    // The last index entry is at id 2000, so finding this node also takes 499 steps beyond the
    // index.
    EXPECT_EQ(graphDbGetNodeById(db, 2499)->id, 2499u);
}

TEST_F(LoadCsvImport, FileNameErrors) {
    // A node file needs a non-empty label followed by an underscore: the first name has no
    // underscore, the second no label. A relationship file needs its type between two underscores:
    // "rel.csv" has none, "rel_KNOWS.csv" has one, and "rel__x.csv" has nothing between them.
    struct Case {
        const char *name;
        LoadCSVType type;
    } cases[] = {{"people.csv", LOAD_NODES},           {"_people.csv", LOAD_NODES},
                 {"rel.csv", LOAD_RELATIONSHIPS},      {"rel_KNOWS.csv", LOAD_RELATIONSHIPS},
                 {"rel__x.csv", LOAD_RELATIONSHIPS}};
    for (const auto &c : cases) {
        file(c.name, "Person.name|Person.name\na|b\n");
        EXPECT_EQ(load(c.name, c.type), CSV_ROW_VAR_ERR) << c.name;
    }
    EXPECT_EQ(listLength(db->cl->nlist), 0u);
    EXPECT_EQ(listLength(db->cl->llist), 0u);
}

class LoadCsvLinks : public LoadCsvImport {
protected:
    // The ids follow file order: Ann 0, Bob 1, a second Ann 2, Cid 3, then the cities OSL 4 and
    // BGO 5. The link tests below depend on these numbers and on the repeated name.
    void SetUp() override {
        file("Person_p.csv", "name|age\nAnn|1\nBob|2\nAnn|3\nCid|4\n");
        ASSERT_EQ(load("Person_p.csv", LOAD_NODES), OK);
        file("City_c.csv", "code\nOSL\nBGO\n");
        ASSERT_EQ(load("City_c.csv", LOAD_NODES), OK);
    }
};

TEST_F(LoadCsvLinks, LinksBetweenFoundEnds) {
    // The first two columns locate the head and tail nodes, and the rest become link properties.
    // Zed does not exist, so that row is skipped without using up an id, and Cid to Ann becomes
    // link 1.
    file("rel_KNOWS_x.csv", "Person.name|Person.name|since|note\nAnn|Bob|2001|a\nBob|Zed|2002|b\nCid|Ann|2003|c\n");
    ASSERT_EQ(load("rel_KNOWS_x.csv", LOAD_RELATIONSHIPS), OK);
    // Ann is the first Ann (node 0); the row whose end is missing is skipped.
    EXPECT_EQ(linkTexts(), (std::vector<std::string>{"0,0,1,KNOWS,since:\"2001\",note:\"a\"",
                                                     "1,3,0,KNOWS,since:\"2003\",note:\"c\""}));
    // The two ends use different labels and keys. Age "2" is Bob, node 1, and BGO is node 5, which
    // gives "2,1,5,LIVES,". No person has age "9", so the last row adds nothing.
    file("rel_LIVES_y.csv", "Person.age|City.code\n2|BGO\n4|OSL\n9|OSL\n");
    ASSERT_EQ(load("rel_LIVES_y.csv", LOAD_RELATIONSHIPS), OK);
    EXPECT_EQ(linkTexts().size(), 4u);
    EXPECT_EQ(linkTexts()[2], "2,1,5,LIVES,");
    EXPECT_EQ(linkTexts()[3], "3,3,4,LIVES,");
    EXPECT_EQ(db->maxlid, 4u);
    EXPECT_EQ(static_cast<sds>(listNodeValue(listFirst(db->types))), std::string("KNOWS"));
}

// The import's lookup finds exactly the node graphDbGetNodeByLbKey finds,
// also where several nodes share a value or a key holds a non-string value.
TEST_F(LoadCsvLinks, EndsAreThoseOfTheLabelKeyLookup) {
    // Node 6: name is an int, so it never matches; node 7: a second name.
    clist *c = clistCreate();
    list *kvls = listCreate();
    listSetFreeMethod(kvls, pkvFreeHook);
    listAddNodeTail(kvls, pkvCreateInt(sdsnew("name"), 5));
    listAddNodeTail(kvls, pkvCreateStr(sdsnew("name"), sdsnew("Eve")));
    list *labels = listCreate();
    listAddNodeTail(labels, sdsnew("Person"));
    clistAddNode(c, cNodeCreate(labels, kvls, CLIST_ANY_ID));
    // The join gives the node to db, where it stays after the now unneeded container c is
    // released.
    graphDbJoinClist(db, c);
    clistRelease(c);

    // The file pairs the seven values with one another, 49 rows in all, including pairs of a value
    // with itself. "5" has the same text as the integer name of node 6, while "Zed" and the empty
    // string belong to no node.
    const char *values[] = {"Ann", "Bob", "Cid", "Eve", "5", "Zed", ""};
    std::string content = "Person.name|Person.name\n";
    for (const char *a : values)
        for (const char *b : values) content += std::string(a) + "|" + b + "\n";
    file("r_ALL_.csv", content);
    ASSERT_EQ(load("r_ALL_.csv", LOAD_RELATIONSHIPS), OK);
    // Links are created in row order, so one walk along the list can be matched against the same
    // nested loops that wrote the rows.
    listNode *ln = listFirst(db->cl->llist);
    for (const char *a : values) {
        for (const char *b : values) {
            cNode *from = graphDbGetNodeByLbKey(db, "Person", "name", a);
            cNode *to = graphDbGetNodeByLbKey(db, "Person", "name", b);
            // A row with a missing end made no link, so ln must stay where it is for the next
            // pair.
            if (!from || !to) continue;
            ASSERT_NE(ln, nullptr) << a << "->" << b;
            auto *l = static_cast<cLink *>(listNodeValue(ln));
            // Pointers are compared, so with two nodes named Ann the import has to pick the same
            // one as the lookup.
            EXPECT_EQ(l->hnode, from) << a << "->" << b;
            EXPECT_EQ(l->tnode, to) << a << "->" << b;
            ln = listNextNode(ln);
        }
    }
    EXPECT_EQ(ln, nullptr);
    // Three names found at either end give 3 * 3 links. Eve is not among them: her name stands
    // behind an integer value of the same key, and neither lookup finds her.
    EXPECT_EQ(listLength(db->cl->llist), 9u);  // Ann, Bob, Cid in both ends
}

TEST_F(LoadCsvLinks, HeaderErrors) {
    // The first two columns must both read Label.key. These headers lack the dot in the first
    // column, lack it in the second, have just one column, or have no dots at all.
    const char *headers[] = {"Person|Person.name\n", "Person.name|Person\n", "Person.name\n", "a|b|c\n"};
    int i = 0;
    for (const char *h : headers) {
        // The name has a valid type T between two underscores, so the status can come only from
        // the header.
        std::string name = "r_T_" + std::to_string(i++) + ".csv";
        file(name, std::string(h) + "Ann|Bob\n");
        EXPECT_EQ(load(name, LOAD_RELATIONSHIPS), CSV_COL_NAME_ERR) << h;
    }
    EXPECT_EQ(listLength(db->cl->llist), 0u);
}

TEST_F(LoadCsvImport, FileErrorsAndConfinement) {
    // A file outside the import folder, reachable only through escapes.
    korvetest::writeFile(dir.root() + "/Secret_s.csv", "name\nx\n");
    // The link's own name lies inside the import folder and follows the naming rule, so it has to
    // be refused because of where it points.
    ASSERT_EQ(::symlink((dir.root() + "/Secret_s.csv").c_str(), (dir.import() + "/Link_l.csv").c_str()), 0);
    // "sub/../../" climbs one level above the import folder. All these names would yield a label,
    // so the naming rule is not what rejects them, and an outside file gives the same status as a
    // missing one.
    const std::string names[] = {"Missing_m.csv", dir.root() + "/Secret_s.csv", "../Secret_s.csv",
                                 "sub/../../Secret_s.csv", "Link_l.csv"};
    for (const auto &name : names) EXPECT_EQ(load(name, LOAD_NODES), CSV_FILE_ERR) << name;
    file("Empty_e.csv", "");
    EXPECT_EQ(load("Empty_e.csv", LOAD_NODES), CSV_FILE_ERR);
    // A character follows the closing quote, so the content does not parse. This is reported with
    // the same status as an empty file.
    file("Bad_b.csv", "a\n\"x\"y\n");
    EXPECT_EQ(load("Bad_b.csv", LOAD_NODES), CSV_FILE_ERR);
    EXPECT_EQ(listLength(db->cl->nlist), 0u);
    // The log has to name the refused file exactly as the request gave it, not as a resolved path.
    EXPECT_NE(korvetest::readFile(dir.logs() + "/korve.log").find("LOAD CSV: cannot import \"../Secret_s.csv\""),
              std::string::npos);
}

TEST_F(LoadCsvImport, MissingClauseParts) {
    resultInfo *ri = resultInfoCreate(OK);
    // The result is preset to OK, so NOT_SUPPORT shows that a null clause is answered with a
    // status.
    execute_ast_load_csv(db, nullptr, ri, nullptr, 0);
    EXPECT_EQ(ri->type, NOT_SUPPORT);
    resultInfoFree(ri);

    ASTLoadCSV *noFile = ast_create_load_csv(nullptr, nullptr, 1, '|', LOAD_NODES, nullptr);
    ri = resultInfoCreate(OK);
    execute_ast_load_csv(db, noFile, ri, nullptr, 0);
    EXPECT_EQ(ri->type, NOT_SUPPORT);
    resultInfoFree(ri);
    ast_free_node(&noFile->base);

    // The file exists and has a valid row, so the refusal that follows is not about the file.
    file("rows.csv", "a\n1\n");
    ASTLoadCSV *noVar = ast_create_load_csv(sdsnew("rows.csv"), nullptr, 1, ',', LOAD_CYPHER, nullptr);
    ri = resultInfoCreate(OK);
    execute_ast_load_csv(db, noVar, ri, nullptr, 0);
    EXPECT_EQ(ri->type, NOT_SUPPORT);
    resultInfoFree(ri);
    ast_free_node(&noVar->base);
}

}  // namespace
