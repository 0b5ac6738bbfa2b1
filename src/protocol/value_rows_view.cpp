// Rows of engine values written to a ValueSink.
#include "protocol/value_rows_view.h"

#include "protocol/graph_values.h"

namespace korve {

// Each call makes one complete value, nested parts included. That is why the recursion can
// announce a container's size first and then simply write its elements.
void writeValue(const Value &v, ValueSink &sink) {
    switch (v.kind()) {
        case Kind::Null: return sink.null();
        case Kind::Bool: return sink.boolean(v.asBool());
        case Kind::Int: return sink.integer(v.asInt());
        case Kind::Float: return sink.number(v.asFloat());
        case Kind::String: return sink.string(v.asString());
        case Kind::List:
            sink.list(v.asList().size());
            for (const Value &e : v.asList()) writeValue(e, sink);
            return;
        case Kind::Map:
            sink.map(v.asMap().size());
            for (const MapEntry &e : v.asMap()) {
                sink.string(e.key);
                writeValue(e.value, sink);
            }
            return;
        case Kind::Node: return writeNodeValue(v.asNode(), sink);
        case Kind::Relationship: return writeLinkValue(v.asRelationship(), sink);
        case Kind::Path: {
            const Path &p = v.asPath();
            // The count is right only when there is one link fewer than nodes, since the loop
            // below runs over the nodes: 3 nodes and 2 links announce 5 elements.
            sink.path(p.nodes.size() + p.links.size());
            for (size_t i = 0; i < p.nodes.size(); i++) {
                // The link that leads to node i has index i - 1 and goes first, so the order is
                // node 0, link 0, node 1, link 1, node 2.
                if (i > 0) writeLinkValue(p.links[i - 1], sink);
                writeNodeValue(p.nodes[i], sink);
            }
            return;
        }
        case Kind::Date:
        case Kind::LocalTime:
        case Kind::Time:
        case Kind::LocalDateTime:
        case Kind::DateTime:
        case Kind::Duration: return sink.temporal(v.asTemporal());
    }
    // The cases above all return, so this is reached only for a kind outside them; the null keeps
    // the number of values in a row correct.
    sink.null();
}

bool ValueRowsView::nextRow(ValueSink &sink) {
    // The end is reported before the sink is touched, which lets a caller take back a row head it
    // wrote in advance.
    if (next_ >= rows_.size()) return false;
    // Each row is released once written.
    std::vector<Value> row = std::move(rows_[next_++]);
    // The column count sets the width: a shorter row is filled up with nulls, and values beyond
    // the last column are left out.
    for (size_t i = 0; i < columns_.size(); i++) writeValue(i < row.size() ? row[i] : Value::null(), sink);
    return true;
}

}  // namespace korve
