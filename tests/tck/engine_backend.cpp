// The runner's one contact with the engine: queries are parsed and run on a
// database of their own, result rows and the stored graph are turned
// into kit values, and status codes into the kit's error kinds.
#include <limits>
#include <string>
#include <vector>

#include "backend.h"
#include "exec/cypher_plan.h"
#include "executor/executor.h"
#include "executor/result_info.h"
#include "executor/return_clause.h"
#include "foundation/sds.h"
#include "foundation/status.h"
#include "foundation/util.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/path_match.h"
#include "graph/pkv.h"
#include "plan/request.h"
#include "query/parser.h"
#include "value/property.h"
#include "value/temporal_ops.h"
#include "value/value.h"

namespace tck {

namespace {

std::string text(sds s) { return s ? std::string(s, sdslen(s)) : std::string(); }

Value fromEngine(const korve::Value &v);

Value fromProperty(const pkv *kv) {
    std::vector<Value> items;
    switch (kv->type) {
        case VO_STRING: return kv->value.str_val ? Value::ofString(text(kv->value.str_val)) : Value::null();
        case VO_INT: return Value::ofInt(kv->value.int_val);
        case VO_FLOAT: return Value::ofFloat(kv->value.float_val);
        case VO_BOOL: return Value::ofBool(kv->value.bool_val != 0);
        case VO_STRING_ARRY:
            for (uint32_t i = 0; i < kv->value.str_arr.array_len; i++)
                items.push_back(Value::ofString(text(kv->value.str_arr.str_array[i])));
            return Value::ofList(std::move(items));
        case VO_INT_ARRY:
            for (uint32_t i = 0; i < kv->value.int_arr.array_len; i++)
                items.push_back(Value::ofInt(kv->value.int_arr.int_array[i]));
            return Value::ofList(std::move(items));
        case VO_FLOAT_ARRY:
            for (uint32_t i = 0; i < kv->value.float_arr.array_len; i++)
                items.push_back(Value::ofFloat(kv->value.float_arr.float_array[i]));
            return Value::ofList(std::move(items));
        case VO_TEMPORAL:
        case VO_TEMPORAL_ARRY: return fromEngine(korve::fromProperty(kv));
        default: return Value::null();
    }
}

Entries properties(list *kvls) {
    Entries out;
    if (!kvls) return out;
    for (listNode *n = kvls->head; n; n = n->next) {
        auto *kv = static_cast<pkv *>(n->value);
        out.push_back({text(kv->key), fromProperty(kv)});
    }
    return out;
}

Value fromNode(const cNode *n) {
    std::vector<std::string> labels;
    if (n->labels)
        for (listNode *l = n->labels->head; l; l = l->next) labels.push_back(text(static_cast<sds>(l->value)));
    return Value::ofNode(std::move(labels), properties(n->kvls));
}

Value fromLink(const cLink *l) { return Value::ofRelationship(text(l->type), properties(l->kvls)); }

// A path record alternates node, link, node; each link is forward when it
// leaves the node before it.  A record with a hole is no path at all and is
// shown as a string no expected value can equal.
Value fromPath(list *path) {
    std::vector<Value> items;
    const cNode *previous = nullptr;
    int i = 0;
    for (listNode *n = path->head; n; n = n->next, i++) {
        if (!n->value) return Value::ofString("<path with a missing element>");
        if (i % 2 == 0) {
            previous = static_cast<const cNode *>(n->value);
            items.push_back(fromNode(previous));
        } else {
            auto *l = static_cast<const cLink *>(n->value);
            Value rel = fromLink(l);
            rel.forward = l->hnode == previous;
            items.push_back(std::move(rel));
        }
    }
    if (items.size() % 2 == 0) return Value::ofString("<path with a missing element>");
    return Value::ofPath(std::move(items));
}

Value fromCell(void *cell, int type) {
    if (!cell) return Value::null();
    switch (type) {
        case VO_NODE: return fromNode(static_cast<cNode *>(cell));
        case VO_LINK: return fromLink(static_cast<cLink *>(cell));
        case VO_PATH: return fromPath(static_cast<list *>(cell));
        case VO_PKV: return fromProperty(static_cast<pkv *>(cell));
        default: return Value::null();  // a column of an expression the engine does not evaluate
    }
}

Table fromResult(const resultInfo *ri) {
    Table t;
    std::vector<int> types;
    if (ri->returnColumns)
        for (listNode *n = ri->returnColumns->head; n; n = n->next) {
            auto *c = static_cast<matchColumnProxy *>(n->value);
            t.columns.push_back(text(c->varName));
            types.push_back(c->type);
        }
    if (ri->returnList)
        for (listNode *r = ri->returnList->head; r; r = r->next) {
            std::vector<Value> row;
            listNode *cell = static_cast<list *>(r->value)->head;
            for (size_t c = 0; c < types.size(); c++, cell = cell ? cell->next : nullptr)
                row.push_back(fromCell(cell ? cell->value : nullptr, types[c]));
            t.rows.push_back(std::move(row));
        }
    return t;
}

// A value of the Cypher runtime as the kit writes it.
Value fromEngine(const korve::Value &v) {
    std::vector<Value> items;
    switch (v.kind()) {
        case korve::Kind::Null: return Value::null();
        case korve::Kind::Bool: return Value::ofBool(v.asBool());
        case korve::Kind::Int: return Value::ofInt(v.asInt());
        case korve::Kind::Float: return Value::ofFloat(v.asFloat());
        case korve::Kind::String: return Value::ofString(v.asString());
        case korve::Kind::List:
            for (const korve::Value &e : v.asList()) items.push_back(fromEngine(e));
            return Value::ofList(std::move(items));
        case korve::Kind::Map: {
            Entries entries;
            for (const korve::MapEntry &e : v.asMap()) entries.push_back({e.key, fromEngine(e.value)});
            return Value::ofMap(std::move(entries));
        }
        case korve::Kind::Node: return fromNode(v.asNode());
        case korve::Kind::Relationship: return fromLink(v.asRelationship());
        case korve::Kind::Path: {
            const korve::Path &p = v.asPath();
            for (size_t i = 0; i < p.nodes.size(); i++) {
                if (i > 0) {
                    Value rel = fromLink(p.links[i - 1]);
                    rel.forward = p.links[i - 1]->hnode == p.nodes[i - 1];
                    items.push_back(std::move(rel));
                }
                items.push_back(fromNode(p.nodes[i]));
            }
            return Value::ofPath(std::move(items));
        }
        // The kit writes temporal values as their canonical text in quotes.
        case korve::Kind::Date:
        case korve::Kind::LocalTime:
        case korve::Kind::Time:
        case korve::Kind::LocalDateTime:
        case korve::Kind::DateTime:
        case korve::Kind::Duration: return Value::ofString(korve::temporalText(v));
    }
    return Value::null();
}

// A kit parameter as a request parameter.
ParamValue toParam(const Value &v) {
    ParamValue p;
    switch (v.kind) {
        case Value::Kind::Null: break;
        case Value::Kind::Boolean: p.kind = ParamValue::Bool, p.boolean = v.boolean; break;
        case Value::Kind::Integer: p.kind = ParamValue::Int, p.integer = v.integer; break;
        case Value::Kind::Float: p.kind = ParamValue::Float, p.number = v.real; break;
        case Value::Kind::String: p.kind = ParamValue::String, p.text = v.text; break;
        case Value::Kind::List:
            p.kind = ParamValue::List;
            for (const Value &e : v.items) p.items.push_back(toParam(e));
            break;
        default:
            p.kind = ParamValue::Map;
            for (const Property &e : v.entries) {
                p.keys.push_back(e.key);
                p.items.push_back(toParam(e.value));
            }
            break;
    }
    return p;
}

// A kit value (of a test procedure's table) as an engine value; graph
// elements have no place there.
korve::Value toEngine(const Value &v) {
    switch (v.kind) {
        case Value::Kind::Boolean: return korve::Value::boolean(v.boolean);
        case Value::Kind::Integer: return korve::Value::integer(v.integer);
        case Value::Kind::Float: return korve::Value::real(v.real);
        case Value::Kind::String: return korve::Value::string(v.text);
        case Value::Kind::List: {
            korve::List items;
            for (const Value &e : v.items) items.push_back(toEngine(e));
            return korve::Value::list(std::move(items));
        }
        case Value::Kind::Map: {
            korve::Map entries;
            for (const Property &e : v.entries) entries.push_back({e.key, toEngine(e.value)});
            return korve::Value::map(std::move(entries));
        }
        default: return korve::Value::null();
    }
}

// A test procedure as the engine runs it: the outputs of the rows whose
// inputs equal the arguments.
korve::exec::Procedure toEngine(const TestProcedure &proc) {
    korve::exec::Procedure p;
    p.name = proc.name;
    for (const auto &f : proc.inputs) p.inputs.push_back({f.name, f.type});
    for (const auto &f : proc.outputs) p.outputs.push_back({f.name, f.type});
    std::vector<korve::exec::Row> table;
    for (const auto &row : proc.rows) {
        korve::exec::Row r;
        for (const Value &v : row) r.push_back(toEngine(v));
        table.push_back(std::move(r));
    }
    size_t inputs = proc.inputs.size();
    p.call = [table, inputs](const std::vector<korve::Value> &args, korve::exec::Context &) {
        std::vector<korve::exec::Row> out;
        for (const korve::exec::Row &r : table) {
            bool match = r.size() >= inputs;
            for (size_t i = 0; match && i < inputs; i++) match = korve::equivalent(r[i], args[i]);
            if (match) out.emplace_back(r.begin() + static_cast<long>(inputs), r.end());
        }
        return out;
    };
    return p;
}

// The kit's name of an error kind where it differs from the engine's: the
// kit files the semantic errors found before a run as syntax errors.
std::string kindName(ErrorKind kind, Phase phase) {
    if (kind == ErrorKind::Constraint) return "ConstraintVerificationFailed";
    if (kind == ErrorKind::Semantic && phase == Phase::CompileTime) return "SyntaxError";
    return errorKindName(kind);
}

Outcome cypherOutcome(const korve::exec::CypherResult &r) {
    if (r.error) {
        QueryError e;
        e.phase = r.failedInPlanning ? Phase::CompileTime : Phase::Runtime;
        e.kind = kindName(r.error->kind, e.phase);
        e.detail = r.error->detail;
        e.message = r.error->message;
        return Outcome::failed(std::move(e));
    }
    Table t;
    t.columns = r.columns;
    for (const korve::exec::Row &row : r.rows) {
        std::vector<Value> cells;
        for (const korve::Value &v : row) cells.push_back(fromEngine(v));
        t.rows.push_back(std::move(cells));
    }
    return Outcome::rows(std::move(t));
}

// The statuses of the executor's runs are runtime errors, and only those
// whose meaning is the kit's get its kind - the rest keep their own name,
// which matches no kit error.
QueryError runErrorOf(const resultInfo *ri) {
    QueryError e;
    const char *name = statusCodeName(ri->type);
    e.message = name ? name : "status " + std::to_string(ri->type);
    e.phase = Phase::Runtime;
    switch (ri->type) {
        case SYNTAX_ERR:
        case NOT_PATTERN_ERR: e.kind = "SyntaxError"; break;
        case NO_PROC_ERR: e.kind = "ProcedureError", e.detail = "ProcedureNotFound"; break;
        case CLIST_HAS_LINK_ERR: e.kind = "ConstraintVerificationFailed", e.detail = "DeleteConnectedNode"; break;
        default: e.kind = e.message; break;
    }
    return e;
}

class EngineBackend : public Backend {
public:
    // The kit has no time-out: the runner's limit per scenario stops one
    // that hangs, and the server's query-timeout would fail the kit's heavy
    // scenarios on a busy machine instead.
    EngineBackend() : db_(graphDbCreate(sdsnew("default"))) {
        g_config_logLevel = LL_OFF;
        g_config_queryTimeout = std::numeric_limits<int>::max();
    }
    ~EngineBackend() override { graphDbFree(db_); }
    EngineBackend(const EngineBackend &) = delete;
    EngineBackend &operator=(const EngineBackend &) = delete;

    Outcome run(const std::string &query, const Parameters &params) override {
        // The same routing as the server's: the grammar first, then the
        // Cypher front end.
        ParamMap map;
        for (const auto &[name, value] : params) map[name] = toParam(value);
        korve::plan::Request request(query.c_str(), params.empty() ? nullptr : &map);
        if (const korve::cypher::Statement *statement = request.cypher())
            return cypherOutcome(korve::exec::runStatement(db_, *statement, request.params(), &procedures_));
        if (!request.parsed()) {
            KorveError why = request.error();
            QueryError e;
            e.phase = Phase::CompileTime;
            e.kind = kindName(why.kind, e.phase);
            e.detail = why.detail.empty() && why.status == SYNTAX_ERR ? "UnexpectedSyntax" : why.detail;
            e.message = why.message;
            return Outcome::failed(std::move(e));
        }
        resultInfo *ri = executeRequest(db_, request);
        // Column names as a protocol-2 client gets them.
        nameColumnsOfEmptyResult(ri, request.query());
        Outcome out = ri->type == OK ? Outcome::rows(fromResult(ri)) : Outcome::failed(runErrorOf(ri));
        resultInfoFree(ri);
        return out;
    }

    GraphState state() override {
        GraphState s;
        for (listNode *n = db_->cl->nlist->head; n; n = n->next) {
            auto *node = static_cast<cNode *>(n->value);
            s.nodes.insert(node->id);
            if (node->labels)
                for (listNode *l = node->labels->head; l; l = l->next) s.labels.insert(text(static_cast<sds>(l->value)));
            for (auto &[key, value] : properties(node->kvls))
                s.properties.insert({false, node->id, key, canonicalKey(value, ListOrder::Ordered)});
        }
        for (listNode *n = db_->cl->llist->head; n; n = n->next) {
            auto *link = static_cast<cLink *>(n->value);
            s.relationships.insert(link->id);
            for (auto &[key, value] : properties(link->kvls))
                s.properties.insert({true, link->id, key, canonicalKey(value, ListOrder::Ordered)});
        }
        return s;
    }

    std::string defineProcedure(const TestProcedure &proc) override {
        procedures_.push_back(toEngine(proc));
        return "";
    }

private:
    graphDb *db_;  // owned
    korve::exec::ProcedureTable procedures_;
};

}  // namespace

std::unique_ptr<Backend> makeEngineBackend() { return std::make_unique<EngineBackend>(); }

}  // namespace tck
