// The built-in procedures and the type test of procedure arguments.
#include "exec/cypher_procedures.h"

#include "graph/graphdb.h"
#include "value/text.h"

namespace korve::exec {

namespace {

// One row per name of a database dictionary.
std::vector<Row> nameRows(list *names) {
    // A null list gives no rows rather than an error, so callers can pass a dictionary without
    // checking it first.
    std::vector<Row> rows;
    for (listNode *ln = names ? listFirst(names) : nullptr; ln; ln = listNextNode(ln))
        rows.push_back({Value::string(static_cast<const char *>(listNodeValue(ln)))});
    return rows;
}

// The table is built on the first call and lives until the program ends, so the Procedure pointers
// findProcedure takes from it stay valid. None of the entries declares an input, which is why the
// lambdas ignore their argument list.
const ProcedureTable &builtins() {
    static const ProcedureTable table = [] {
        auto labels = [](const std::vector<Value> &, Context &ctx) { return nameRows(ctx.db->labels); };
        auto types = [](const std::vector<Value> &, Context &ctx) { return nameRows(ctx.db->types); };
        // What the statement deleted is gone for the clauses after it, so
        // the counts leave it out: ctx.deleted holds each deleted node (all
        // in deleteNodes) and link once.
        auto nodes = [](const std::vector<Value> &, Context &ctx) {
            size_t n = listLength(ctx.db->cl->nlist) - ctx.deleteNodes.size();
            return std::vector<Row>{{Value::integer(static_cast<int64_t>(n))}};
        };
        auto links = [](const std::vector<Value> &, Context &ctx) {
            // ctx.deleted mixes nodes and links, so taking away the queued nodes leaves the queued
            // links: with 5 elements deleted, 2 of them nodes, a list of 20 links counts as 17.
            size_t n = listLength(ctx.db->cl->llist) - (ctx.deleted.size() - ctx.deleteNodes.size());
            return std::vector<Row>{{Value::integer(static_cast<int64_t>(n))}};
        };
        // Names here must be written in lower case, because findProcedure lowers the requested
        // name before comparing it with them.
        return ProcedureTable{
            {"db.labels", {}, {{"label", "STRING?"}}, labels},
            {"db.relationshiptypes", {}, {{"relationshipType", "STRING?"}}, types},
            {"db.types", {}, {{"relationshipType", "STRING?"}}, types},
            {"db.nodecount", {}, {{"nodeCount", "INTEGER"}}, nodes},
            {"db.linkcount", {}, {{"linkCount", "INTEGER"}}, links},
        };
    }();
    return table;
}

}  // namespace

const Procedure *findProcedure(const ProcedureTable *defined, std::string_view name) {
    // Defined procedures are compared exactly as spelled and come first, so one named like a
    // built-in hides it. The pointer returned refers into the caller's table and lasts only while
    // that table is unchanged.
    if (defined)
        for (const Procedure &p : *defined)
            if (p.name == name) return &p;
    std::string lower = lowerCase(std::string(name));
    for (const Procedure &p : builtins())
        if (p.name == lower) return &p;
    return nullptr;
}

bool acceptsType(const std::string &type, const Value &v) {
    // The trailing '?' is cut off before the name is compared: "INTEGER?" becomes nullable with
    // base "INTEGER". The empty check protects back().
    bool nullable = !type.empty() && type.back() == '?';
    std::string base = nullable ? type.substr(0, type.size() - 1) : type;
    // Null is settled before any type name is looked at, so even an unrecognised type refuses it
    // unless it ends in '?'.
    if (v.isNull()) return nullable;
    if (base == "INTEGER") return v.kind() == Kind::Int;
    if (base == "FLOAT" || base == "NUMBER") return v.isNumber();
    if (base == "STRING") return v.kind() == Kind::String;
    if (base == "BOOLEAN") return v.kind() == Kind::Bool;
    if (base == "MAP") return v.kind() == Kind::Map;
    if (base == "NODE") return v.kind() == Kind::Node;
    if (base == "RELATIONSHIP") return v.kind() == Kind::Relationship;
    if (base == "PATH") return v.kind() == Kind::Path;
    // Only the prefix is compared and the elements are not examined, so a declared element type
    // does not restrict what the list holds.
    if (base.rfind("LIST", 0) == 0) return v.kind() == Kind::List;
    return true;
}

}  // namespace korve::exec
