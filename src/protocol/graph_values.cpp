// Graph elements and stored property values written to a ValueSink.
#include "protocol/graph_values.h"

// Makes one complete value out of the record whichever branch runs: a scalar call, or a list head
// followed by as many items as it announced. writeProperties depends on this, because its callers
// have already told the sink how many pairs will come.
void writePkvValue(const pkv *kv, ValueSink &sink) {
    switch (kv->type) {
    case VO_STRING:
        // sdslen reads the header in front of the text, so a NULL pointer has to be caught before
        // it.
        if (!kv->value.str_val) return sink.string("");
        return sink.string({kv->value.str_val, sdslen(kv->value.str_val)});
    case VO_INT: return sink.integer(kv->value.int_val);
    case VO_FLOAT: return sink.number(kv->value.float_val);
    case VO_BOOL: return sink.boolean(kv->value.bool_val != 0);
    case VO_STRING_ARRY:
        sink.list(kv->value.str_arr.array_len);
        for (uint32_t i = 0; i < kv->value.str_arr.array_len; i++) {
            sds s = kv->value.str_arr.str_array[i];
            // A NULL item still goes out as an empty text; skipping it would leave the announced
            // list one value short.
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
    case VO_TEMPORAL:
    case VO_TEMPORAL_ARRY: {
        std::vector<korve::temporal::Value> values;
        // The decode is tested before the list head goes out, so a failure replaces the whole
        // value, array or not, with a single null.
        if (!pkvTemporalValues(kv, &values)) return sink.null();  // checked when loaded
        // Without a list head the loop must produce exactly one value, which is what a plain
        // VO_TEMPORAL record has to decode to.
        if (kv->type == VO_TEMPORAL_ARRY) sink.list(values.size());
        for (const korve::temporal::Value &v : values) sink.temporal(v);
        return;
    }
    default: return sink.null();
    }
}

namespace {

// Writes the pairs alone, each key before its value; the caller has announced their number with
// listLength. A NULL list writes nothing and goes with an announced 0.
void writeProperties(list *kvls, ValueSink &sink) {
    if (!kvls) return;
    for (listNode *ln = listFirst(kvls); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<const pkv *>(listNodeValue(ln));
        sink.string(kv->key ? std::string_view(kv->key, sdslen(kv->key)) : std::string_view());
        writePkvValue(kv, sink);
    }
}

}  // namespace

// The labels are gathered first because sink.node takes them in one call, ahead of the properties.
// The views borrow the node's own label texts, so nothing may change the node until that call
// returns.
void writeNodeValue(const cNode *n, ValueSink &sink) {
    std::vector<std::string_view> labels;
    if (n->labels)
        for (listNode *ln = listFirst(n->labels); ln; ln = listNextNode(ln)) {
            auto s = static_cast<sds>(listNodeValue(ln));
            labels.emplace_back(s, sdslen(s));
        }
    sink.node(n->id, labels, n->kvls ? listLength(n->kvls) : 0);
    writeProperties(n->kvls, sink);
}

void writeLinkValue(const cLink *l, ValueSink &sink) {
    std::string_view type = l->type ? std::string_view(l->type, sdslen(l->type)) : std::string_view();
    sink.relationship(l->id, type, l->hnode ? l->hnode->id : 0, l->tnode ? l->tnode->id : 0,
                      l->kvls ? listLength(l->kvls) : 0);
    writeProperties(l->kvls, sink);
}

