// Encoding primitives and the result payload writer.
#include "persist/serialize.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <vector>

#include "foundation/util.h"
#include "temporal/operations.h"

namespace {

// Turns graph elements and property values into length-prefixed bytes appended to sds buffers.
// Small writers for integers, texts and arrays feed the property, node and link encoders, which
// replace names by positions looked up in a nameTable. ResultPayload drives these for clients:
// addValue puts tags, ids and values in the row buffer, while the full record of a node or link
// goes to a buffer of its own on first mention. Names gather in the tables meanwhile, so assemble,
// which writes the tables ahead of the records, has to come after the last row.
void putUint32(sds *ss, uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    *ss = sdscatlen(*ss, bytes, 4);
}

// Length-prefixed text of len bytes at p.
int appendText(sds *ss, const char *p, size_t len) {
    // The largest length accepted is 0xFFFFFFFE. The test comes before the cast, so a longer text
    // fails instead of having its length cut to 32 bits.
    if (len >= SERZ_NONE) return -1;
    // The prefix lets a reader take the text without a terminator, so embedded zero bytes survive:
    // "abc" becomes 00 00 00 03 61 62 63.
    putUint32(ss, static_cast<uint32_t>(len));
    *ss = sdscatlen(*ss, p, len);
    return 0;
}

// Length-prefixed text of an sds that may be NULL (the empty text then).
int appendValueText(sds *ss, const char *s) { return s ? appendText(ss, s, sdslen(s)) : appendText(ss, "", 0); }

// An integer in decimal, as "%d" prints one that fits 32 bits.
int appendInt(sds *ss, int64_t v) {
    // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion
    // cannot run out of room and its error code needs no check.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    return appendText(ss, buf, static_cast<size_t>(res.ptr - buf));
}

// Both branches leave the text in buf without relying on a terminator. With 0.1 the first gives
// "0.100000" and the second "0.1"; a value such as 1e-9 becomes "0.000000" in the first, so that
// form cannot be used to restore a double.
int appendFloat(sds *ss, double v, FloatText floats) {
    // "%lf" of the largest double needs 317 characters.
    char buf[512];
    size_t len;
    if (floats == FLOAT_TEXT_SIX_DECIMALS) {
        int n = std::snprintf(buf, sizeof(buf), "%lf", v);
        // snprintf returns the length it wanted to write, so a result of the buffer size or more
        // means the text was cut and must not be sent.
        if (n < 0 || static_cast<size_t>(n) >= sizeof(buf)) return -1;
        len = static_cast<size_t>(n);
    } else {
        auto res = std::to_chars(buf, buf + sizeof(buf), v);
        if (res.ec != std::errc()) return -1;
        len = static_cast<size_t>(res.ptr - buf);
    }
    return appendText(ss, buf, len);
}

// Position of name in t, appended when missing and isAddList is 1; -1 when
// missing otherwise.
long long namePosition(nameTable *t, const char *name, int isAddList) {
    if (!name) return -1;
    uint64_t pos;
    // The pointer lookup comes first because it costs no walk of the list. The text search below
    // is reached when this address has not been met before.
    if (u64MapGet(t->index, u64FromPtr(name), &pos)) return static_cast<long long>(pos);
    if (t->names->match) {
        // A name that is not the table's own string: equal text still
        // counts.  Remembered, so each such string is searched for once.
        long found = listFirstIndex(t->names, const_cast<char *>(name));
        if (found >= 0) {
            // Several addresses may end up mapped to one position. The index is keyed by address,
            // so a name string must not be freed and its memory reused for another name while the
            // table is in use.
            u64MapSet(t->index, u64FromPtr(name), static_cast<uint64_t>(found));
            return found;
        }
    }
    if (!isAddList) return -1;
    // The position is the list length before the append: with three names present, the new one
    // gets 3. List and index have to grow together, or later positions would point at the wrong
    // names.
    pos = listLength(t->names);
    listAddNodeTail(t->names, const_cast<char *>(name));
    u64MapSet(t->index, u64FromPtr(name), pos);
    return static_cast<long long>(pos);
}

int serializeNamePosition(sds *ss, nameTable *t, const char *name, int isAddList) {
    long long pos = namePosition(t, name, isAddList);
    return pos < 0 ? -1 : serializeUint(ss, static_cast<uint64_t>(pos));
}

// Writes the count, then hands each element to write, which must append exactly one value and
// return 0 on success. The caller chooses the element encoding, so the same loop serves texts,
// integers and floats.
template <typename T, typename Write>
int serializeArray(sds *ss, const T *arr, uint32_t len, Write write) {
    // A missing array is written as an empty one, whatever its stored length says, which also
    // keeps the loop from reading through NULL.
    if (!arr) len = 0;
    if (serializeUint(ss, len) != 0) return -1;
    for (uint32_t i = 0; i < len; i++)
        if (write(ss, arr[i]) != 0) return -1;
    return 0;
}

// Clients receive a temporal value as its canonical text, an array of them
// as an array of texts.
DataType wireType(const pkv *kv, FloatText floats) {
    // This choice has to agree with the branches of serializePkvValue: under six decimals temporal
    // values are written there as texts, so they must be tagged as strings here. In the exact form
    // the stored type stays, because the codec bytes are written.
    if (floats != FLOAT_TEXT_SIX_DECIMALS) return kv->type;
    return kv->type == VO_TEMPORAL ? VO_STRING : kv->type == VO_TEMPORAL_ARRY ? VO_STRING_ARRY : kv->type;
}

// The texts of a temporal array record, one per value.
int appendTemporalTexts(sds *ss, const pkv *kv) {
    std::vector<korve::temporal::Value> values;
    // The record is decoded in full before anything is appended, since the count must precede the
    // texts. A record that cannot be decoded therefore adds nothing to the buffer.
    if (!pkvTemporalValues(kv, &values)) return -1;
    if (serializeUint(ss, values.size()) != 0) return -1;
    for (const korve::temporal::Value &v : values) {
        std::string text = korve::temporal::toString(v);
        if (appendText(ss, text.data(), text.size()) != 0) return -1;
    }
    return 0;
}

}  // namespace

// Position numbers follow list order from 0. The index is keyed by the address of each name, so
// lookups for these strings need no text comparison.
void nameTableInit(nameTable *t, list *names) {
    t->names = names;
    t->index = u64MapCreate(listLength(names));
    uint64_t pos = 0;
    for (listNode *ln = listFirst(names); ln; ln = listNextNode(ln), pos++)
        u64MapAdd(t->index, u64FromPtr(listNodeValue(ln)), pos);
}

void nameTableRelease(nameTable *t) {
    u64MapFree(t->index);
    t->index = nullptr;
}

int serializeType(sds *ss, int type) {
    if (type < 0 || type > 255) return -1;
    const char byte = static_cast<char>(type);
    *ss = sdscatlen(*ss, &byte, 1);
    return 0;
}

int serializeUint(sds *ss, uint64_t len) {
    if (len >= SERZ_NONE) return -1;
    putUint32(ss, static_cast<uint32_t>(len));
    return 0;
}

int serializeSds(sds *ss, const char *obj) { return obj ? appendText(ss, obj, sdslen(obj)) : -1; }

int serializeString(sds *ss, const char *obj) { return obj ? appendText(ss, obj, std::strlen(obj)) : -1; }

// Entries are measured with strlen, so a name is written up to its first zero byte. The list
// itself must not be NULL, unlike in serializeLabels.
int serializeSringList(sds *ss, list *l) {
    if (serializeUint(ss, listLength(l)) != 0) return -1;
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln))
        if (serializeString(ss, static_cast<const char *>(listNodeValue(ln))) != 0) return -1;
    return 0;
}

int serializeLabels(sds *ss, list *l, nameTable *labels, int isAddList) {
    if (serializeUint(ss, l ? listLength(l) : 0) != 0) return -1;
    if (!l) return 0;
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln))
        if (serializeNamePosition(ss, labels, static_cast<const char *>(listNodeValue(ln)), isAddList) != 0)
            return -1;
    return 0;
}

int serializePkvValue(sds *ss, const pkv *kv, FloatText floats) {
    switch (kv->type) {
        case VO_STRING: return appendValueText(ss, kv->value.str_val);
        case VO_INT: return appendInt(ss, kv->value.int_val);
        case VO_FLOAT: return appendFloat(ss, kv->value.float_val, floats);
        // A boolean travels as decimal text like an integer; the type tag written by the caller is
        // what tells them apart.
        case VO_BOOL: return appendInt(ss, kv->value.bool_val);
        case VO_STRING_ARRY:
            return serializeArray(ss, kv->value.str_arr.str_array, kv->value.str_arr.array_len, appendValueText);
        case VO_INT_ARRY:
            return serializeArray(ss, kv->value.int_arr.int_array, kv->value.int_arr.array_len, appendInt);
        case VO_FLOAT_ARRY:
            return serializeArray(ss, kv->value.float_arr.float_array, kv->value.float_arr.array_len,
                                  [floats](sds *s, double v) { return appendFloat(s, v, floats); });
        case VO_TEMPORAL_ARRY:
            if (floats == FLOAT_TEXT_EXACT) return appendValueText(ss, kv->value.temporal_val);
            return appendTemporalTexts(ss, kv);
        case VO_TEMPORAL: {
            if (floats == FLOAT_TEXT_EXACT) return appendValueText(ss, kv->value.temporal_val);
            sds text = pkvTemporalToString(kv);
            // The result is held in rc so that the temporary text can be released whether or not
            // the append succeeded.
            int rc = appendValueText(ss, text);
            sdsfree(text);
            return rc;
        }
        default: return -1;
    }
}

int serializeKVList(sds *ss, list *l, nameTable *keyNames, int isAddList, FloatText floats) {
    if (serializeUint(ss, l ? listLength(l) : 0) != 0) return -1;
    if (!l) return 0;
    for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln)) {
        auto *kv = static_cast<const pkv *>(listNodeValue(ln));
        // Checked before any byte of this property is written, though the count and earlier
        // properties are already in the buffer, which must then be discarded.
        if (!pkvIsStoredType(kv->type)) {
            printLog(LL_WARNING, "saving pkvType ERROR : %s", std::strerror(errno));
            return -1;
        }
        if (serializeNamePosition(ss, keyNames, kv->key, isAddList) != 0) return -1;
        // Inside a property record the type takes four bytes, whereas ResultPayload::addValue
        // writes it as a single byte in a row.
        if (serializeUint(ss, static_cast<uint64_t>(wireType(kv, floats))) != 0) return -1;
        if (serializePkvValue(ss, kv, floats) != 0) return -1;
    }
    return 0;
}

int serializeCNode(sds *ss, const cNode *nd, nameTable *labels, nameTable *keyNames, int isAddList,
                   FloatText floats) {
    if (serializeUint(ss, nd->id) != 0) return -1;
    if (serializeLabels(ss, nd->labels, labels, isAddList) != 0) return -1;
    return serializeKVList(ss, nd->kvls, keyNames, isAddList, floats);
}

int serializeCLink(sds *ss, const cLink *lk, nameTable *types, nameTable *keyNames, int isAddList,
                   FloatText floats) {
    // The ends are tested here because their ids are read in the next statement, before the callee
    // makes its own test.
    if (!lk->hnode || !lk->tnode) return -1;
    return serializeCLinkWithEnds(ss, lk, lk->hnode->id, lk->tnode->id, types, keyNames, isAddList, floats);
}

int serializeCLinkWithEnds(sds *ss, const cLink *lk, uint64_t hid, uint64_t tid, nameTable *types,
                           nameTable *keyNames, int isAddList, FloatText floats) {
    // Needed for callers that come here directly with ids: a link lacking an end is refused even
    // when hid and tid are supplied.
    if (!lk->hnode || !lk->tnode) return -1;
    if (serializeUint(ss, lk->id) != 0) return -1;
    if (serializeUint(ss, hid) != 0) return -1;
    if (serializeUint(ss, tid) != 0) return -1;
    if (lk->type) {
        // The result can be ignored: serializeType fails just for values outside 0..255, and the
        // tag is a constant within that range.
        serializeType(ss, SERZ_LINK_TYPE);
        if (serializeNamePosition(ss, types, lk->type, isAddList) != 0) return -1;
    } else {
        serializeType(ss, SERZ_NIL);
    }
    return serializeKVList(ss, lk->kvls, keyNames, isAddList, floats);
}

ResultPayload::ResultPayload() {
    nameTableInit(&labels_, listCreate());
    nameTableInit(&types_, listCreate());
    nameTableInit(&keys_, listCreate());
}

ResultPayload::~ResultPayload() {
    // The table lists were created by the constructor, so they are released here; nameTableRelease
    // frees the index alone.
    for (nameTable *t : {&labels_, &types_, &keys_}) {
        listRelease(t->names);
        nameTableRelease(t);
    }
    u64MapFree(nodesSeen_);
    u64MapFree(linksSeen_);
    sdsfree(nodes_);
    sdsfree(links_);
    sdsfree(rows_);
}

int ResultPayload::addRow(list *row, const std::vector<int> &columnTypes) {
    // A shorter row is accepted and its own length becomes the cell count. The test keeps
    // columnTypes[i] below in range.
    if (!row || listLength(row) > columnTypes.size()) return -1;
    if (beginRow(listLength(row)) != 0) return -1;
    size_t i = 0;
    for (listNode *ln = listFirst(row); ln; ln = listNextNode(ln), i++)
        if (addValue(columnTypes[i], listNodeValue(ln)) != 0) return -1;
    return 0;
}

// The count is a promise: the caller must follow with exactly this many addValue calls, or a
// reader would take the next row's bytes for missing cells.
int ResultPayload::beginRow(size_t cells) {
    serializeType(&rows_, SERZ_ROW);
    if (serializeUint(&rows_, cells) != 0) return -1;
    rowCount_++;
    return 0;
}

sds ResultPayload::assemble() {
    // The extra 64 bytes cover tags and counts; the name tables are not included in the estimate,
    // and sdscatlen grows the buffer when they need more.
    sds out = sdsMakeRoomFor(sdsempty(), sdslen(nodes_) + sdslen(links_) + sdslen(rows_) + 64);
    bool ok = serializeType(&out, SERZ_START) == 0 && serializeSringList(&out, labels_.names) == 0 &&
              serializeSringList(&out, types_.names) == 0 && serializeSringList(&out, keys_.names) == 0 &&
              serializeType(&out, SERZ_NODES) == 0 && serializeUint(&out, u64MapSize(nodesSeen_)) == 0;
    if (ok) {
        out = sdscatlen(out, nodes_, sdslen(nodes_));
        ok = serializeType(&out, SERZ_LINKS) == 0 && serializeUint(&out, u64MapSize(linksSeen_)) == 0;
    }
    if (ok) {
        out = sdscatlen(out, links_, sdslen(links_));
        ok = serializeType(&out, SERZ_ROWS) == 0 && serializeUint(&out, rowCount_) == 0;
    }
    if (ok) {
        out = sdscatlen(out, rows_, sdslen(rows_));
        ok = serializeType(&out, SERZ_END) == 0;
    }
    if (ok) return out;
    sdsfree(out);
    return nullptr;
}

int ResultPayload::addValue(int type, const void *v) {
    switch (type) {
        case VO_NODE: {
            auto *n = static_cast<const cNode *>(v);
            if (!n) return serializeType(&rows_, SERZ_NIL);
            serializeType(&rows_, VO_NODE);
            // The row refers to the node by id, and labels and properties travel once in the node
            // block however many cells mention it.
            if (serializeUint(&rows_, n->id) != 0) return -1;
            return addNode(n);
        }
        case VO_LINK: {
            auto *l = static_cast<const cLink *>(v);
            if (!l) return serializeType(&rows_, SERZ_NIL);
            serializeType(&rows_, VO_LINK);
            if (serializeUint(&rows_, l->id) != 0) return -1;
            // This adds the link record alone. Its end nodes appear there as ids and are not added
            // to the node block unless a cell or path mentions them.
            return addLink(l);
        }
        case VO_PATH: return addPath(static_cast<const list *>(v));
        case VO_PKV: {
            auto *kv = static_cast<const pkv *>(v);
            if (!kv) return serializeType(&rows_, SERZ_NIL);
            if (!pkvIsStoredType(kv->type)) return -1;
            serializeType(&rows_, wireType(kv, FLOAT_TEXT_SIX_DECIMALS));
            return serializePkvValue(&rows_, kv, FLOAT_TEXT_SIX_DECIMALS);
        }
        default:  // expression columns carry no value
            return serializeType(&rows_, SERZ_NIL);
    }
}

// Node, link, node, ...; the reader always expects a count after tag 10, so
// a missing path is written as a missing value.
int ResultPayload::addPath(const list *path) {
    if (!path) return serializeType(&rows_, SERZ_NIL);
    serializeType(&rows_, VO_PATH);
    if (serializeUint(&rows_, listLength(path)) != 0) return -1;
    // The list carries no type marks, so the kind of an element follows from its place: even
    // places are read as nodes and odd ones as links. A list in another order would be cast to the
    // wrong type.
    bool isNode = true;
    for (listNode *ln = listFirst(path); ln; ln = listNextNode(ln), isNode = !isNode) {
        void *e = listNodeValue(ln);
        if (!e) return -1;
        uint64_t id = isNode ? static_cast<cNode *>(e)->id : static_cast<cLink *>(e)->id;
        if (serializeUint(&rows_, id) != 0) return -1;
        if ((isNode ? addNode(static_cast<cNode *>(e)) : addLink(static_cast<cLink *>(e))) != 0) return -1;
    }
    return 0;
}

int ResultPayload::addNode(const cNode *n) {
    // Distinct means a distinct address, not a distinct id. The entry is made before the record is
    // written, so a failed record would be skipped on a second try; the payload has to be
    // abandoned after a failure.
    if (!u64MapAdd(nodesSeen_, u64FromPtr(n), 0)) return 0;
    return serializeCNode(&nodes_, n, &labels_, &keys_, 1, FLOAT_TEXT_SIX_DECIMALS);
}

int ResultPayload::addLink(const cLink *l) {
    if (!u64MapAdd(linksSeen_, u64FromPtr(l), 0)) return 0;
    return serializeCLink(&links_, l, &types_, &keys_, 1, FLOAT_TEXT_SIX_DECIMALS);
}

sds serializeReturnData(list *l, const std::vector<int> &columnTypes) {
    ResultPayload builder;
    sds payload = nullptr;
    bool ok = true;
    // A row that fails stops the loop and leaves payload NULL. The builder's buffers are freed on
    // return, while an assembled payload is a separate sds and outlives it.
    if (l)
        for (listNode *ln = listFirst(l); ln && ok; ln = listNextNode(ln))
            ok = builder.addRow(static_cast<list *>(listNodeValue(ln)), columnTypes) == 0;
    if (ok) payload = builder.assemble();
    if (!payload) printLog(LL_WARNING, "serialize returnData error");
    return payload;
}
