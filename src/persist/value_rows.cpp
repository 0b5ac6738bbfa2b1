// Engine values in protocol-1 result payloads.
#include "persist/value_rows.h"

#include <charconv>
#include <cmath>
#include <memory>

#include "graph/clist.h"
#include "persist/serialize.h"
#include "value/property.h"
#include "value/temporal_ops.h"

namespace korve {

namespace {

// Encodes rows of engine values as a result payload and renders values as literal text.
// serializeValueRows opens each row and passes its cells to addValue, which hands graph elements
// to ResultPayload by pointer, converts other values to properties, and falls back to the text of
// valueLiteral where no property form exists. valueLiteral recurses through lists and maps, and
// also serves the properties of nodes and links after fromProperty has turned them back into
// values.
struct ListFree {
    void operator()(list *l) const { listRelease(l); }
};

// Quotes and backslashes get a backslash in front, so the closing quote stays recognisable: it's
// becomes 'it\'s'. Other characters, line breaks included, are copied as they are.
void appendQuoted(std::string &out, std::string_view s) {
    out += '\'';
    for (char c : s) {
        if (c == '\'' || c == '\\') out += '\\';
        out += c;
    }
    out += '\'';
}

// The text starts with a space to set it off from a label or type, as in " {age: 3}". Nothing is
// added for a missing or empty list, and appendNode relies on that to tell whether there is a map.
void appendProperties(std::string &out, list *kvls) {
    if (!kvls || listLength(kvls) == 0) return;
    out += " {";
    bool first = true;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln), first = false) {
        auto *kv = static_cast<const pkv *>(listNodeValue(ln));
        if (!first) out += ", ";
        out += kv->key ? kv->key : "";
        out += ": ";
        out += valueLiteral(fromProperty(kv));
    }
    out += '}';
}

void appendNode(std::string &out, const cNode *n) {
    out += '(';
    if (n->labels)
        for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln)) {
            out += ':';
            out += static_cast<const char *>(listNodeValue(ln));
        }
    // The map is built apart so that its leading space can be dropped: a labelled node reads (:A
    // {x: 1}), one without labels ({x: 1}).
    std::string props;
    appendProperties(props, n->kvls);
    // Without a label the map follows the parenthesis directly.
    if (!props.empty() && out.back() == '(') props.erase(0, 1);
    out += props + ')';
}

void appendLink(std::string &out, const cLink *l) {
    out += "[:";
    out += l->type ? l->type : "";
    appendProperties(out, l->kvls);
    out += ']';
}

void appendFloat(std::string &out, double d) {
    // NaN and the infinities are handled first, because the ".0" rule below would otherwise be
    // applied to their text.
    if (std::isnan(d)) return void(out += "NaN");
    if (std::isinf(d)) return void(out += d > 0 ? "Infinity" : "-Infinity");
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<size_t>(r.ptr - buf));
    out += text;
    // Keeps a whole float distinct from an integer: 2.0 converts to "2" and is written "2.0",
    // while "1e+20" and "0.5" already show what they are.
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

// The path as the list the payload writes for it: node, link, node, ...
std::unique_ptr<list, ListFree> pathList(const Path &p) {
    std::unique_ptr<list, ListFree> l(listCreate());
    for (size_t i = 0; i < p.nodes.size(); i++) {
        // Link i - 1 joins nodes i - 1 and i, so a path needs one link fewer than it has nodes.
        // The casts drop const because the list stores plain pointers; the elements are not
        // changed.
        if (i > 0) listAddNodeTail(l.get(), const_cast<cLink *>(p.links[i - 1]));
        listAddNodeTail(l.get(), const_cast<cNode *>(p.nodes[i]));
    }
    return l;
}

int addValue(ResultPayload &payload, const Value &v, sds key) {
    switch (v.kind()) {
        case Kind::Null: return payload.addValue(VO_PKV, nullptr);
        case Kind::Node: return payload.addValue(VO_NODE, v.asNode());
        case Kind::Relationship: return payload.addValue(VO_LINK, v.asRelationship());
        // The temporary list lives until the whole call has returned, which is long enough: the
        // payload copies ids and records and does not keep the list.
        case Kind::Path: return payload.addValue(VO_PATH, pathList(v.asPath()).get());
        default: break;
    }
    Expected<PropertyPtr> kv = toProperty(key, v);
    if (kv.ok()) return payload.addValue(VO_PKV, kv.value().get());
    // Reached when the value has no property form. The client then receives its literal as a
    // string, which cannot be told from a real string with the same text.
    std::string text = valueLiteral(v);
    PropertyPtr str(pkvCreateStr(key, sdsnewlen(text.data(), text.size())));
    return payload.addValue(VO_PKV, str.get());
}

}  // namespace

// Strings are quoted at every depth, so a list holding 1, the text a and null gives [1, 'a',
// null]. Map keys are written bare.
std::string valueLiteral(const Value &v) {
    std::string out;
    switch (v.kind()) {
        case Kind::Null: return "null";
        case Kind::Bool: return v.asBool() ? "true" : "false";
        case Kind::Int: return std::to_string(v.asInt());
        case Kind::Float: appendFloat(out, v.asFloat()); return out;
        case Kind::String: appendQuoted(out, v.asString()); return out;
        case Kind::List: {
            out += '[';
            bool first = true;
            for (const Value &e : v.asList()) {
                if (!first) out += ", ";
                first = false;
                out += valueLiteral(e);
            }
            out += ']';
            return out;
        }
        case Kind::Map: {
            out += '{';
            bool first = true;
            for (const MapEntry &e : v.asMap()) {
                if (!first) out += ", ";
                first = false;
                out += e.key + ": " + valueLiteral(e.value);
            }
            out += '}';
            return out;
        }
        case Kind::Node: appendNode(out, v.asNode()); return out;
        case Kind::Relationship: appendLink(out, v.asRelationship()); return out;
        case Kind::Path: {
            const Path &p = v.asPath();
            out += '<';
            for (size_t i = 0; i < p.nodes.size(); i++) {
                if (i > 0) {
                    // The arrow shows the stored direction, not the order of travel. If the link
                    // starts at the previous node the text is (a)-[:T]->(b), otherwise
                    // (a)<-[:T]-(b); nodes are compared by address.
                    bool forward = p.links[i - 1]->hnode == p.nodes[i - 1];
                    out += forward ? "-" : "<-";
                    appendLink(out, p.links[i - 1]);
                    out += forward ? "->" : "-";
                }
                appendNode(out, p.nodes[i]);
            }
            out += '>';
            return out;
        }
        case Kind::Date:
        case Kind::LocalTime:
        case Kind::Time:
        case Kind::LocalDateTime:
        case Kind::DateTime:
        case Kind::Duration: appendQuoted(out, temporalText(v)); return out;
    }
    return out;
}

sds serializeValueRows(const std::vector<std::vector<Value>> &rows) {
    ResultPayload payload;
    // One empty key serves all cells. Row values are written without their key, so its text does
    // not reach the payload.
    sds key = sdsempty();
    bool ok = true;
    for (size_t r = 0; r < rows.size() && ok; r++) {
        // The head carries this row's own size, so rows may differ in width. Once a cell fails
        // both loops stop and the partial payload is dropped.
        ok = payload.beginRow(rows[r].size()) == 0;
        for (size_t c = 0; c < rows[r].size() && ok; c++) ok = addValue(payload, rows[r][c], key) == 0;
    }
    sdsfree(key);
    return ok ? payload.assemble() : nullptr;
}

}  // namespace korve
