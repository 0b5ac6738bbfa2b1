// The graph functions: what nodes, relationships and paths tell about
// themselves, read from the stored graph.
#include <algorithm>

#include "graph/clist.h"
#include "value/function_table.h"
#include "value/property.h"
#include "value/text.h"

namespace korve {

namespace {

// Answers questions about nodes, relationships and paths by reading the stored graph structures
// they point to. Each function checks the kind of its argument and throws through badArgument when
// it does not fit. The table at the end wraps most of them so that a null argument gives null
// before they run.
std::string text(sds s) { return std::string(s, sdslen(s)); }

Value id(const Value &v) {
    if (v.kind() == Kind::Node) return Value::integer(static_cast<int64_t>(v.asNode()->id));
    if (v.kind() == Kind::Relationship) return Value::integer(static_cast<int64_t>(v.asRelationship()->id));
    badArgument("id", v);
}

Value labels(const Value &v) {
    if (v.kind() != Kind::Node) badArgument("labels", v);
    List out;
    // A node without a label list gives an empty list, not null.
    if (const list *labels = v.asNode()->labels)
        for (const listNode *n = labels->head; n; n = n->next) {
            // The store may list a label twice; Cypher shows it once.
            Value label = Value::string(text(static_cast<sds>(n->value)));
            // Compares with the labels kept so far, so A, B, A gives [A, B] in order of first
            // appearance.
            if (std::none_of(out.begin(), out.end(), [&](const Value &l) { return l.asString() == label.asString(); }))
                out.push_back(std::move(label));
        }
    return Value::list(std::move(out));
}

Value type(const Value &v) {
    if (v.kind() != Kind::Relationship) badArgument("type", v);
    sds t = v.asRelationship()->type;
    // A relationship stored without a type gives null.
    return t ? Value::string(text(t)) : Value::null();
}

// The entries of a map, node or relationship.
Map entriesOf(const char *function, const Value &v) {
    switch (v.kind()) {
        // Returned by value, so callers may take the entries apart without touching the map, node
        // or relationship.
        case Kind::Map: return v.asMap();
        case Kind::Node: return storedProperties(v.asNode()->kvls);
        case Kind::Relationship: return storedProperties(v.asRelationship()->kvls);
        default: badArgument(function, v);
    }
}

Value keys(const Value &v) {
    List out;
    // Moving the keys out is fine because the loop owns this temporary map.
    for (MapEntry &e : entriesOf("keys", v)) out.push_back(Value::string(std::move(e.key)));
    return Value::list(std::move(out));
}

Value properties(const Value &v) { return Value::map(entriesOf("properties", v)); }

const Path &pathArg(const char *function, const Value &v) {
    if (v.kind() != Kind::Path) badArgument(function, v);
    // The reference points into v and must not outlive it.
    return v.asPath();
}

Value nodes(const Value &v) {
    List out;
    for (const cNode *n : pathArg("nodes", v).nodes) out.push_back(Value::node(n));
    return Value::list(std::move(out));
}

Value relationships(const Value &v) {
    List out;
    for (const cLink *l : pathArg("relationships", v).links) out.push_back(Value::relationship(l));
    return Value::list(std::move(out));
}

Value length(const Value &v) {
    // codePointStarts gives one entry more than there are characters, hence the - 1. Characters
    // are counted, not bytes.
    if (v.kind() == Kind::String) return Value::integer(static_cast<int64_t>(codePointStarts(v.asString()).size() - 1));
    // A path's length is its number of relationships, so a path of a single node has length 0.
    return Value::integer(static_cast<int64_t>(pathArg("length", v).links.size()));
}

const cLink *linkArg(const char *function, const Value &v) {
    if (v.kind() != Kind::Relationship) badArgument(function, v);
    return v.asRelationship();
}

// hnode is the start of the relationship and tnode its end.
Value startNode(const Value &v) { return Value::node(linkArg("startNode", v)->hnode); }
Value endNode(const Value &v) { return Value::node(linkArg("endNode", v)->tnode); }

// Takes the raw argument list because it must see null: unary() would answer null where this gives
// false.
Value exists(const std::vector<Value> &args, FunctionContext &) { return Value::boolean(!args[0].isNull()); }

}  // namespace

// Names are in lower case, since findFunction lowers the name it is asked for before comparing.
std::vector<Function> graphFunctions() {
    return {
        unary("id", id),
        unary("labels", labels),
        unary("type", type),
        unary("keys", keys),
        unary("properties", properties),
        unary("nodes", nodes),
        unary("relationships", relationships),
        unary("length", length),
        unary("startnode", startNode),
        unary("endnode", endNode),
        Function{"exists", 1, 1, exists},
    };
}

}  // namespace korve
