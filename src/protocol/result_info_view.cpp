// The result view over resultInfo: return columns, rows of nodes, links,
// paths and property values.
#include "protocol/result_info_view.h"

#include "graph/clist.h"
#include "protocol/graph_values.h"

namespace {

// The column's type alone decides how the untyped cell pointer is cast, so types_ and the cells of
// a row must be in the same order. A NULL cell becomes null whatever the type.
void writeValue(int type, void *v, ValueSink &sink) {
    if (!v) return sink.null();
    switch (type) {
    case VO_NODE: return writeNodeValue(static_cast<const cNode *>(v), sink);
    case VO_LINK: return writeLinkValue(static_cast<const cLink *>(v), sink);
    case VO_PATH: {
        auto *path = static_cast<list *>(v);
        // The length counts nodes and links together: two nodes joined by one link announce 3.
        sink.path(listLength(path));
        bool isNode = true;
        // The kind of an element follows from its place: even places are nodes, odd ones links.
        // The flag flips in the loop header, so a NULL element keeps its place and the ones after
        // it are still cast correctly.
        for (listNode *ln = listFirst(path); ln; ln = listNextNode(ln), isNode = !isNode) {
            void *e = listNodeValue(ln);
            if (!e)
                sink.null();
            else if (isNode)
                writeNodeValue(static_cast<const cNode *>(e), sink);
            else
                writeLinkValue(static_cast<const cLink *>(e), sink);
        }
        return;
    }
    case VO_PKV: return writePkvValue(static_cast<const pkv *>(v), sink);
    default: return sink.null();  // expression columns carry no value
    }
}

}  // namespace

// Fills columns_ and types_ side by side, so index i means the same column in both. The record
// must not be NULL, since it is read at once.
ResultInfoView::ResultInfoView(ResultInfoPtr ri) : ri_(std::move(ri)) {
    if (ri_->returnColumns)
        for (listNode *ln = listFirst(ri_->returnColumns); ln; ln = listNextNode(ln)) {
            auto *col = static_cast<const matchColumnProxy *>(listNodeValue(ln));
            columns_.emplace_back(col->varName ? std::string(col->varName, sdslen(col->varName)) : std::string());
            types_.push_back(col->type);
        }
    // With no return list next_ stays NULL, and the first nextRow already reports the end.
    if (ri_->returnList) next_ = listFirst(ri_->returnList);
}

bool ResultInfoView::nextRow(ValueSink &sink) {
    if (!next_) return false;
    auto *row = static_cast<list *>(listNodeValue(next_));
    next_ = listNextNode(next_);
    // A missing row or one with too few cells is filled up with nulls: two cells under three
    // columns give two values and a null, so the row keeps its announced width.
    listNode *cell = row ? listFirst(row) : nullptr;
    for (size_t i = 0; i < types_.size(); i++) {
        writeValue(types_[i], cell ? listNodeValue(cell) : nullptr, sink);
        if (cell) cell = listNextNode(cell);
    }
    return true;
}
