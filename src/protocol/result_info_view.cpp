// The result view over resultInfo: return columns, rows of nodes, links,
// paths and property values.
#include "protocol/result_info_view.h"

#include "graph/clist.h"
#include "graph/pkv.h"

namespace {

void writeProperties(list *kvls, ValueSink &sink);

void writePkv(const pkv *kv, ValueSink &sink) {
    switch (kv->type) {
    case VO_STRING:
        if (!kv->value.str_val) return sink.string("");
        return sink.string({kv->value.str_val, sdslen(kv->value.str_val)});
    case VO_INT: return sink.integer(kv->value.int_val);
    case VO_FLOAT: return sink.number(kv->value.float_val);
    case VO_BOOL: return sink.boolean(kv->value.bool_val != 0);
    case VO_STRING_ARRY:
        sink.list(kv->value.str_arr.array_len);
        for (uint32_t i = 0; i < kv->value.str_arr.array_len; i++) {
            sds s = kv->value.str_arr.str_array[i];
            sink.string(s ? std::string_view(s, sdslen(s)) : std::string_view());
        }
        return;
    case VO_INT_ARRY:
        sink.list(kv->value.int_arr.array_len);
        for (uint32_t i = 0; i < kv->value.int_arr.array_len; i++) sink.integer(kv->value.int_arr.int_array[i]);
        return;
    case VO_FLOAT_ARRY:
        sink.list(kv->value.float_arr.array_len);
        for (uint32_t i = 0; i < kv->value.float_arr.array_len; i++) sink.number(kv->value.float_arr.float_array[i]);
        return;
    default: return sink.null();
    }
}

void writeProperties(list *kvls, ValueSink &sink) {
    if (!kvls) return;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<const pkv *>(listNodeValue(ln));
        sink.string(kv->key ? std::string_view(kv->key, sdslen(kv->key)) : std::string_view());
        writePkv(kv, sink);
    }
}

void writeNode(const cNode *n, ValueSink &sink) {
    std::vector<std::string_view> labels;
    if (n->labels)
        for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln)) {
            auto s = static_cast<sds>(listNodeValue(ln));
            labels.emplace_back(s, sdslen(s));
        }
    sink.node(n->id, labels, n->kvls ? listLength(n->kvls) : 0);
    writeProperties(n->kvls, sink);
}

void writeLink(const cLink *l, ValueSink &sink) {
    std::string_view type = l->type ? std::string_view(l->type, sdslen(l->type)) : std::string_view();
    sink.relationship(l->id, type, l->hnode ? l->hnode->id : 0, l->tnode ? l->tnode->id : 0,
                      l->kvls ? listLength(l->kvls) : 0);
    writeProperties(l->kvls, sink);
}

void writeValue(int type, void *v, ValueSink &sink) {
    if (!v) return sink.null();
    switch (type) {
    case VO_NODE: return writeNode(static_cast<const cNode *>(v), sink);
    case VO_LINK: return writeLink(static_cast<const cLink *>(v), sink);
    case VO_PATH: {
        auto *path = static_cast<list *>(v);
        sink.path(listLength(path));
        bool isNode = true;
        for (listNode *ln = listFirst(path); ln; ln = listNextNode(ln), isNode = !isNode) {
            void *e = listNodeValue(ln);
            if (!e)
                sink.null();
            else if (isNode)
                writeNode(static_cast<const cNode *>(e), sink);
            else
                writeLink(static_cast<const cLink *>(e), sink);
        }
        return;
    }
    case VO_PKV: return writePkv(static_cast<const pkv *>(v), sink);
    default: return sink.null();  // expression columns carry no value
    }
}

}  // namespace

ResultInfoView::ResultInfoView(ResultInfoPtr ri) : ri_(std::move(ri)) {
    if (ri_->returnColumns)
        for (listNode *ln = listFirst(ri_->returnColumns); ln; ln = listNextNode(ln)) {
            auto *col = static_cast<const matchColumnProxy *>(listNodeValue(ln));
            columns_.emplace_back(col->varName ? std::string(col->varName, sdslen(col->varName)) : std::string());
            types_.push_back(col->type);
        }
    if (ri_->returnList) next_ = listFirst(ri_->returnList);
}

bool ResultInfoView::nextRow(ValueSink &sink) {
    if (!next_) return false;
    auto *row = static_cast<list *>(listNodeValue(next_));
    next_ = listNextNode(next_);
    listNode *cell = row ? listFirst(row) : nullptr;
    for (size_t i = 0; i < types_.size(); i++) {
        writeValue(types_[i], cell ? listNodeValue(cell) : nullptr, sink);
        if (cell) cell = listNextNode(cell);
    }
    return true;
}
