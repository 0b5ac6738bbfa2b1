// Small databases for the graph store tests: nodes and links added by label
// and type names or as the file loader adds them, label index lookups, and
// renderings of records and paths by element id.
#pragma once

#include <initializer_list>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "foundation/adlist.h"
#include "foundation/sds.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/pkv.h"

namespace graphtest {

using Value = std::variant<int, double, std::string>;
struct Prop {
    const char *key;
    Value value;
};

// A new property list (free hook pkvFreeHook) with keys owned by the caller
// of the list's records: fresh sds strings that interning takes over.
list *makeProps(std::initializer_list<Prop> props);
// A new labels list of fresh sds strings.
list *makeLabels(std::initializer_list<const char *> labels);

// A database owned by the fixture; elements are added one by one, nodes
// through graphDbJoinClist (so they get ids 0, 1, ...) and links straight
// into the database's clist with interned types and the next link id.
class TestDb {
public:
    TestDb();
    ~TestDb();
    TestDb(const TestDb &) = delete;
    TestDb &operator=(const TestDb &) = delete;

    graphDb *db;
    std::vector<cNode *> nodes;  // by creation order (= id while nothing is deleted)
    std::vector<cLink *> links;

    cNode *node(std::initializer_list<const char *> labels = {}, std::initializer_list<Prop> props = {});
    cLink *link(cNode *from, cNode *to, const char *type = nullptr, std::initializer_list<Prop> props = {});
    // Adds `count` unlabelled nodes.
    void nodesN(int count);

    // "n3" for a node, "l5" for a link, by id.
    std::string name(const void *element) const;
    // Names of the elements of a record or path, space separated.
    std::string str(list *elements) const;
    // str of every inner list, joined by " | ".
    std::string strAll(list *lists) const;

private:
    std::unordered_set<const void *> nodeSet_;
};

// A pattern under construction: nodes and links with id -1 in their own
// clist; names are fresh strings that ptnLbTpKnFilter may intern.
class Pattern {
public:
    Pattern();
    ~Pattern();
    Pattern(const Pattern &) = delete;
    Pattern &operator=(const Pattern &) = delete;

    clist *cl;
    // Set when the pattern's names were interned (released shallowly then).
    bool interned = false;

    cNode *node(std::initializer_list<const char *> labels = {}, std::initializer_list<Prop> props = {},
                bool withProps = false);
    cLink *link(cNode *from, cNode *to, const char *type = nullptr, std::initializer_list<Prop> props = {},
                bool withProps = false);
    int elementCount() const;
    // Interns the names through the filter; records whether that happened.
    int filter(graphDb *db);
};

// The label index entry whose label is `label`, or NULL.
lmList *labelIndex(graphDb *db, const std::string &label);

// Appends a node as the database file loader does: with the id given,
// recorded in the skip index (ids that are multiples of 1000) and in the
// label index, and maxnid moved past it.  Takes labels (may be NULL), which
// must hold the database's label strings.
cNode *loadNode(graphDb *db, uint64_t id, list *labels = nullptr);

// A pattern link for path searches: optional type (the database's string
// when db is given), id -1, no properties.  Release with cLinkDeepFree when
// db is NULL, else cLinkFree.
cLink *templateLink(graphDb *db, const char *type);

}  // namespace graphtest
