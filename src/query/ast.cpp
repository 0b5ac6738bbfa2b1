// Syntax-tree constructors, complete release and deep copy.
//
// The shape of every record kind is described once, in visitOwned; release
// and copy both walk the tree through it with an explicit work stack, so
// neither recurses and both agree on what a record owns.
#include "query/ast.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/zmalloc.h"

namespace {

// Builds, releases, copies, measures and walks the syntax tree of a query. The constructors
// allocate zeroed records headed by an ASTNode, and the type in that header then decides how large
// a record is and which of its fields are followed. Releaser, Copier, DepthMeter and Walker share
// one scheme: a loop pops a record from a pending stack and hands it to visitOwned, which calls
// back into the visitor to push the children. Constructors keep the pointers they are given
// without copying, so the finished tree owns them until one of the ast_free functions takes it
// apart.
template <class Record>
Record *newRecord(ASTNodeType type) {
    // Zeroed memory makes the pointer fields NULL, so a record can be released or copied even if
    // optional parts were never attached.
    auto *r = static_cast<Record *>(zcalloc(sizeof(Record)));
    r->base.type = type;
    r->base.location = 0;
    return r;
}

// Relies on the outer command kinds being contiguous in ASTNodeType. A new kind has to lie between
// these two ends, or recordSize and visitOwned will treat it as a bare header.
bool isOuterCmdKind(int type) { return type >= AST_CREATE_DB && type <= AST_SLAVEOF_REMARKS; }

// Size of the record that a node of this kind heads.
size_t recordSize(ASTNodeType type) {
    // Must agree with the type the matching constructor allocates, because Copier::shallowCopy
    // reads this many bytes from the original. Too small a size cuts fields off the copy, too
    // large a size reads past the record.
    switch (type) {
    case AST_QUERY: return sizeof(ASTQuery);
    case AST_MATCH: return sizeof(ASTMatch);
    case AST_CREATE: return sizeof(ASTCreate);
    case AST_MERGE: return sizeof(ASTMerge);
    case AST_DELETE: return sizeof(ASTDelete);
    case AST_SET: return sizeof(ASTSet);
    case AST_REMOVE: return sizeof(ASTRemove);
    case AST_RETURN: return sizeof(ASTReturn);
    case AST_ORDER_BY: return sizeof(ASTOrderItem);
    case AST_CALL: return sizeof(ASTCall);
    case AST_LOAD_CSV: return sizeof(ASTLoadCSV);
    case AST_PATTERN: return sizeof(ASTPattern);
    case AST_NODE_PATTERN: return sizeof(ASTNodePattern);
    case AST_REL_PATTERN: return sizeof(ASTRelPattern);
    case AST_PROPERTY: return sizeof(ASTProperty);
    case AST_LITERAL: return sizeof(ASTLiteral);
    case AST_VARIABLE: return sizeof(ASTVariable);
    case AST_EXPRESSION: return sizeof(ASTExpression);
    case AST_PROPERTY_ACCESS: return sizeof(ASTPropertyAccess);
    case AST_LABEL_REMOVAL: return sizeof(ASTLabelRemoval);
    case AST_PROPERTY_ASSIGNMENT: return sizeof(ASTPropertyAssignment);
    case AST_LABEL_ASSIGNMENT: return sizeof(ASTLabelAssignment);
    case AST_INDEX_CMD: return sizeof(ASTIndexCmd);
    // Kinds without a case of their own are either outer commands, which all share one record, or
    // a plain header with no fields behind it.
    default: return isOuterCmdKind(type) ? sizeof(ASTOuterCmd) : sizeof(ASTNode);
    }
}

// Calls, for everything the record n owns:
//   v.child(slot)          a child record pointer (any record type; may be NULL)
//   v.nodes(list)          a list of child records (may be NULL)
//   v.text(s)              an sds (may be NULL)
//   v.texts(list)          a list of sds (may be NULL)
//   v.strings(arr, len)    an array of sds (may be NULL)
//   v.numbers(arr, len)    an array of numbers (may be NULL)
template <class Visitor>
void visitOwned(ASTNode *n, Visitor &v) {
    // Slots are passed by reference, so a visitor can overwrite them, which is how Copier swaps in
    // its copies. An owning field left out here is leaked by Releaser, and after a copy it is
    // shared by both trees. The casts need the ASTNode header to sit at the very start of every
    // record.
    switch (n->type) {
    case AST_QUERY: v.nodes(reinterpret_cast<ASTQuery *>(n)->clauses); break;
    case AST_MATCH: {
        auto *m = reinterpret_cast<ASTMatch *>(n);
        v.nodes(m->patterns);
        v.child(m->where);
        break;
    }
    case AST_CREATE: v.nodes(reinterpret_cast<ASTCreate *>(n)->patterns); break;
    case AST_MERGE: {
        auto *m = reinterpret_cast<ASTMerge *>(n);
        v.nodes(m->patterns);
        v.nodes(m->on_create);
        v.nodes(m->on_match);
        break;
    }
    case AST_DELETE: v.nodes(reinterpret_cast<ASTDelete *>(n)->variables); break;
    case AST_SET: v.nodes(reinterpret_cast<ASTSet *>(n)->assignments); break;
    case AST_REMOVE: v.nodes(reinterpret_cast<ASTRemove *>(n)->items); break;
    case AST_RETURN: {
        auto *r = reinterpret_cast<ASTReturn *>(n);
        v.nodes(r->items);
        v.nodes(r->order_by);
        break;
    }
    case AST_ORDER_BY: v.child(reinterpret_cast<ASTOrderItem *>(n)->expr); break;
    case AST_CALL: {
        auto *c = reinterpret_cast<ASTCall *>(n);
        v.text(c->procedure_name);
        v.nodes(c->arguments);
        v.nodes(c->yield_items);
        break;
    }
    case AST_LOAD_CSV: {
        auto *l = reinterpret_cast<ASTLoadCSV *>(n);
        v.text(l->file_path);
        v.text(l->row_variable);
        v.child(l->where_clause);
        v.child(l->execute_clause);
        break;
    }
    case AST_PATTERN: v.nodes(reinterpret_cast<ASTPattern *>(n)->elements); break;
    case AST_NODE_PATTERN: {
        auto *p = reinterpret_cast<ASTNodePattern *>(n);
        v.child(p->variable);
        v.texts(p->labels);
        v.nodes(p->properties);
        break;
    }
    case AST_REL_PATTERN: {
        auto *p = reinterpret_cast<ASTRelPattern *>(n);
        v.child(p->variable);
        v.texts(p->types);
        v.nodes(p->properties);
        break;
    }
    case AST_PROPERTY: {
        auto *p = reinterpret_cast<ASTProperty *>(n);
        v.text(p->key);
        v.child(p->value);
        break;
    }
    case AST_LITERAL: {
        auto *l = reinterpret_cast<ASTLiteral *>(n);
        // lit_type tells which member of the value union is live, so only that one may be touched.
        // The remaining literal kinds hold plain values that the byte copy in shallowCopy already
        // carries over.
        switch (l->lit_type) {
        case LIT_STRING:
        case LIT_PARAMETER: v.text(l->value.str_val); break;
        case LIT_STRING_ARRAY: v.strings(l->value.str_arr.str_array, l->value.str_arr.array_len); break;
        case LIT_NUMBER_ARRAY: v.numbers(l->value.num_arr.num_array, l->value.num_arr.array_len); break;
        default: break;
        }
        break;
    }
    case AST_VARIABLE: v.text(reinterpret_cast<ASTVariable *>(n)->name); break;
    case AST_EXPRESSION: {
        auto *e = reinterpret_cast<ASTExpression *>(n);
        // The union arm read here must be the one that was filled: changing expr_type on an
        // existing expression without refilling u would make the visitors take other bytes for
        // pointers.
        switch (e->expr_type) {
        case EXPR_COMPARE:
            v.child(e->u.compare.left);
            v.child(e->u.compare.right);
            break;
        case EXPR_LOGICAL:
            v.child(e->u.logical.left);
            v.child(e->u.logical.right);
            break;
        case EXPR_ARITHMETIC:
            v.child(e->u.arithmetic.left);
            v.child(e->u.arithmetic.right);
            break;
        case EXPR_PROPERTY_ACCESS:
            v.child(e->u.prop_access.object);
            v.text(e->u.prop_access.property);
            break;
        case EXPR_FUNCTION:
            v.text(e->u.function.func_name);
            v.nodes(e->u.function.args);
            break;
        case EXPR_UNARY: v.child(e->u.unary.operand); break;
        case EXPR_VARIABLE: v.child(e->u.variable); break;
        case EXPR_LITERAL: v.child(e->u.literal); break;
        case EXPR_PATTERN: v.child(e->u.pattern); break;
        }
        break;
    }
    case AST_PROPERTY_ACCESS: {
        auto *p = reinterpret_cast<ASTPropertyAccess *>(n);
        v.child(p->variable);
        v.text(p->property);
        break;
    }
    case AST_LABEL_REMOVAL: {
        auto *p = reinterpret_cast<ASTLabelRemoval *>(n);
        v.child(p->variable);
        v.texts(p->labels);
        break;
    }
    case AST_PROPERTY_ASSIGNMENT: {
        auto *p = reinterpret_cast<ASTPropertyAssignment *>(n);
        v.child(p->variable);
        v.text(p->property);
        v.child(p->value);
        break;
    }
    case AST_LABEL_ASSIGNMENT: {
        auto *p = reinterpret_cast<ASTLabelAssignment *>(n);
        v.child(p->variable);
        v.texts(p->labels);
        break;
    }
    case AST_INDEX_CMD: {
        auto *c = reinterpret_cast<ASTIndexCmd *>(n);
        v.text(c->label);
        v.text(c->key);
        v.text(c->bound_variable);
        v.text(c->key_variable);
        break;
    }
    default:
        // Either text may be NULL, since not every command needs both.
        if (isOuterCmdKind(n->type)) {
            auto *c = reinterpret_cast<ASTOuterCmd *>(n);
            v.text(c->param1);
            v.text(c->param2);
        }
        break;  // AST_WHERE, AST_LIMIT, AST_SKIP: a bare header
    }
}

// Releases what a record owns, queueing child records instead of recursing.
// A list of records is queued as a whole and taken apart one value at a time,
// so the queue grows with the depth of the tree, not with its width.
struct Releaser {
    // Exactly one of the two fields is set; drain tests rest first and treats anything else as a
    // record.
    struct Item {
        ASTNode *node;  // a record to release, or
        list *rest;     // the values of a list still to release
    };
    std::vector<Item> pending;

    template <class Record>
    void child(Record *&slot) {
        // Only queued, not freed: the parent is still being visited, and its own memory goes right
        // after visitOwned returns.
        if (slot) pending.push_back({node_of(slot), nullptr});
    }
    void nodes(list *&l) {
        if (l) pending.push_back({nullptr, l});
    }
    // Texts have no children, so they are freed on the spot. sdsfree ignores NULL, which is why
    // there is no test here.
    void text(sds &s) { sdsfree(s); }
    void texts(list *&l) {
        if (!l) return;
        // The texts are freed by hand and listRelease then frees just the nodes and the list, so
        // these lists must not carry a free hook of their own, or each text would be freed twice.
        for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln)) sdsfree(static_cast<sds>(ln->value));
        listRelease(l);
    }
    void strings(sds *&arr, int len) {
        if (!arr) return;
        // The array has its own allocation apart from its strings, so the strings go first, while
        // their pointers can still be read.
        for (int i = 0; i < len; i++) sdsfree(arr[i]);
        zfree(arr);
    }
    void numbers(ASTNumber *&arr, int) { zfree(arr); }

    void run(ASTNode *root) {
        if (root) pending.push_back({root, nullptr});
        drain();
    }
    void drain() {
        while (!pending.empty()) {
            // Copied out before the pop, because the pushes below may move the vector's storage.
            Item item = pending.back();
            pending.pop_back();
            if (item.rest) {
                // From the tail: records go back in about the reverse order of
                // their allocation, which keeps the next parse's memory local.
                listNode *last = listLast(item.rest);
                // An empty list, whether it began so or has been emptied by earlier turns, ends
                // here with the release of the list itself.
                if (!last) {
                    listRelease(item.rest);
                    continue;
                }
                auto *value = static_cast<ASTNode *>(listNodeValue(last));
                listDelNode(item.rest, last);  // no free hook: the value is ours
                // The shortened list goes back below its value, so the value and everything under
                // it is released before the next one is unlinked. For a list A, B, C the order is
                // C with its subtree, then B, then A, and the list adds at most two entries to the
                // queue at a time.
                pending.push_back({nullptr, item.rest});
                if (value) pending.push_back({value, nullptr});
                continue;
            }
            // The visit has to come before zfree, since it reads the child pointers out of the
            // record.
            visitOwned(item.node, *this);
            zfree(item.node);
        }
    }
};

// Writes the finished copy through the slot's real pointer type. The queue holds slots as void *,
// so each item carries the instance of this function that fits its slot.
template <class Record>
void assignSlot(void *slot, ASTNode *copy) {
    *static_cast<Record **>(slot) = reinterpret_cast<Record *>(copy);
}
// Used for list values, which the list node stores as void *.
template <>
void assignSlot<void>(void *slot, ASTNode *copy) {
    *static_cast<void **>(slot) = copy;
}

// Makes a freshly copied record own copies of what it refers to.  Child
// records are queued and copied in turn into their slots; a list of records
// is copied one value at a time, in order, so the queue stays as short as
// the tree is deep.
struct Copier {
    struct Item {
        // A record to copy into slot, or (when source is NULL) the rest of a
        // list to copy: the original's next node and the copy being built.
        const ASTNode *source;
        // Address inside the new tree, either a field of a copied record or the value of a new
        // list node. Both live in their own heap blocks and do not move, so the address stays good
        // while the queue grows.
        void *slot;
        void (*assign)(void *slot, ASTNode *copy);
        const listNode *next;
        // The list under construction is already stored in its parent's field, so filling it here
        // completes the parent with no further assignment.
        list *into;
    };
    std::vector<Item> pending;

    template <class Record>
    void child(Record *&slot) {
        // At this moment the slot in the copy still holds the original's child. That pointer
        // becomes the source, and the slot's address is where its copy will replace it.
        if (slot) pending.push_back({node_of(slot), &slot, &assignSlot<Record>, nullptr, nullptr});
    }
    void nodes(list *&l) {
        if (!l) return;
        // The first node is fetched before l is overwritten, as l is the only handle on the
        // original list here. An empty list becomes a new empty list, not NULL, so the copy keeps
        // the difference.
        const listNode *first = listFirst(l);
        l = listCreate();
        if (first) pending.push_back({nullptr, nullptr, nullptr, first, l});
    }
    void text(sds &s) {
        if (s) s = sdsdup(s);
    }
    void texts(list *&l) {
        if (!l) return;
        list *copy = listCreate();
        for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln))
            listAddNodeTail(copy, ln->value ? sdsdup(static_cast<sds>(ln->value)) : nullptr);
        // The new list comes from listCreate, so it has no hooks, as Releaser::texts needs.
        l = copy;
    }
    void strings(sds *&arr, int len) {
        if (!arr) return;
        // At least one element is allocated, so an empty but present array does not turn into NULL
        // in the copy.
        auto *copy = static_cast<sds *>(zcalloc(sizeof(sds) * (len > 0 ? len : 1)));
        for (int i = 0; i < len; i++) copy[i] = arr[i] ? sdsdup(arr[i]) : nullptr;
        arr = copy;
    }
    void numbers(ASTNumber *&arr, int len) {
        if (!arr) return;
        auto *copy = static_cast<ASTNumber *>(zmalloc(sizeof(ASTNumber) * (len > 0 ? len : 1)));
        if (len > 0) std::memcpy(copy, arr, sizeof(ASTNumber) * len);
        arr = copy;
    }

    ASTNode *shallowCopy(const ASTNode *n) {
        size_t size = recordSize(n->type);
        auto *copy = static_cast<ASTNode *>(zmalloc(size));
        // Copies numbers, flags and, for now, the original's pointers. visitOwned then replaces
        // texts at once and queues the records, so until run has emptied the queue the copy still
        // points into the original and must not be released.
        std::memcpy(copy, n, size);
        visitOwned(copy, *this);
        return copy;
    }

    ASTNode *run(const ASTNode *root) {
        if (!root) return nullptr;
        ASTNode *top = shallowCopy(root);
        while (!pending.empty()) {
            // Taken by value because shallowCopy pushes onto pending, which may reallocate it and
            // leave a reference dangling.
            Item item = pending.back();
            pending.pop_back();
            if (item.source) {
                item.assign(item.slot, shallowCopy(item.source));
                continue;
            }
            // Adds the new node with an empty value first, so there is a slot to fill later. A
            // NULL value in the original keeps this placeholder, and positions stay the same in
            // both lists.
            listAddNodeTail(item.into, nullptr);
            // Queued before the value so that it lies beneath it. For a list A, B the copy of A
            // and its whole subtree is finished before B's node is added, which keeps the order
            // and lets listLast below find A's node.
            if (const listNode *rest = listNextNode(item.next))
                pending.push_back({nullptr, nullptr, nullptr, rest, item.into});
            if (item.next->value)
                pending.push_back({static_cast<const ASTNode *>(item.next->value), &listLast(item.into)->value,
                                   &assignSlot<void>, nullptr, nullptr});
        }
        return top;
    }
};

}  // namespace

// ---- Constructors ------------------------------------------------------------

ASTQuery *ast_create_query() {
    auto *q = newRecord<ASTQuery>(AST_QUERY);
    // The clause list exists from the start, so clauses can be appended without creating it first.
    q->clauses = listCreate();
    q->cmd_type = 0;
    return q;
}

ASTMatch *ast_create_match(list *patterns, ASTExpression *where, int optional) {
    auto *m = newRecord<ASTMatch>(AST_MATCH);
    m->patterns = patterns;
    m->where = where;
    m->optional = optional;
    return m;
}

ASTCreate *ast_create_create(list *patterns) {
    auto *c = newRecord<ASTCreate>(AST_CREATE);
    c->patterns = patterns;
    return c;
}

ASTMerge *ast_create_merge(list *patterns) {
    auto *m = newRecord<ASTMerge>(AST_MERGE);
    m->patterns = patterns;
    // Both action lists are attached after construction; visitOwned already covers them, so
    // nothing else has to change when they are set.
    m->on_create = nullptr;
    m->on_match = nullptr;
    return m;
}

ASTDelete *ast_create_delete(list *variables, int detach) {
    auto *d = newRecord<ASTDelete>(AST_DELETE);
    d->variables = variables;
    d->detach = detach;
    return d;
}

ASTSet *ast_create_set(list *assignments) {
    auto *s = newRecord<ASTSet>(AST_SET);
    s->assignments = assignments;
    return s;
}

ASTRemove *ast_create_remove(list *items) {
    auto *r = newRecord<ASTRemove>(AST_REMOVE);
    r->items = items;
    return r;
}

ASTReturn *ast_create_return(list *items, int distinct) {
    auto *r = newRecord<ASTReturn>(AST_RETURN);
    r->items = items;
    r->distinct = distinct;
    r->order_by = nullptr;
    // These differ from the zero that newRecord leaves, so a count of 0 can be told from one that
    // was never set.
    r->limit_count = -1;
    r->skip_count = -1;
    return r;
}

ASTOrderItem *ast_create_order_item(ASTNode *expr, int ascending) {
    auto *o = newRecord<ASTOrderItem>(AST_ORDER_BY);
    o->expr = expr;
    o->ascending = ascending;
    return o;
}

ASTCall *ast_create_call(sds procedure_name, list *arguments) {
    auto *c = newRecord<ASTCall>(AST_CALL);
    c->procedure_name = procedure_name;
    c->arguments = arguments;
    c->yield_items = nullptr;
    return c;
}

ASTLoadCSV *ast_create_load_csv(sds file_path, sds row_variable, int with_headers,
                                char field_terminator, LoadCSVType loadType,
                                ASTNode *where_clause) {
    auto *l = newRecord<ASTLoadCSV>(AST_LOAD_CSV);
    l->file_path = file_path;
    l->row_variable = row_variable;
    l->with_headers = with_headers;
    l->field_terminator = field_terminator;
    l->load_type = loadType;
    l->where_clause = where_clause;
    // Filled in later, if at all. Once set, it belongs to this record and is released and copied
    // with it.
    l->execute_clause = nullptr;
    return l;
}

ASTOuterCmd *ast_create_outer_cmd(int cmd_type, sds param1, sds param2) {
    // The sum has to fall in the range isOuterCmdKind accepts. Otherwise param1 and param2 would
    // not be visited, and a copy would get only the header's bytes.
    auto *c = newRecord<ASTOuterCmd>(static_cast<ASTNodeType>(cmd_type + AST_OUTER_CMD_KIND_OFFSET));
    c->cmd_type = cmd_type;
    c->param1 = param1;
    c->param2 = param2;
    return c;
}

ASTIndexCmd *ast_create_index_cmd(IndexCmdOp op, sds label, sds key, sds bound_variable, sds key_variable) {
    auto *c = newRecord<ASTIndexCmd>(AST_INDEX_CMD);
    c->op = op;
    c->label = label;
    c->key = key;
    c->bound_variable = bound_variable;
    c->key_variable = key_variable;
    return c;
}

ASTPattern *ast_create_pattern(list *elements) {
    auto *p = newRecord<ASTPattern>(AST_PATTERN);
    p->elements = elements;
    return p;
}

ASTNodePattern *ast_create_node_pattern(ASTVariable *var, list *labels, list *properties) {
    auto *p = newRecord<ASTNodePattern>(AST_NODE_PATTERN);
    p->variable = var;
    p->labels = labels;
    p->properties = properties;
    return p;
}

ASTRelPattern *ast_create_rel_pattern(ASTVariable *var, list *types, list *properties,
                                      int direction) {
    auto *p = newRecord<ASTRelPattern>(AST_REL_PATTERN);
    p->variable = var;
    p->types = types;
    p->properties = properties;
    p->direction = direction;
    // One to one means a single hop. The zeroed record would say 0 to 0, so the bounds must be set
    // here and widened for variable-length patterns.
    p->min_length = 1;
    p->max_length = 1;
    p->is_shortest_path = 0;
    return p;
}

ASTExpression *ast_create_expression(ExprType type) {
    auto *e = newRecord<ASTExpression>(AST_EXPRESSION);
    e->expr_type = type;
    // Whatever arm expr_type selects, its pointers start out NULL, so an expression that is only
    // partly filled can still be released.
    std::memset(&e->u, 0, sizeof(e->u));
    return e;
}

ASTLiteral *ast_create_literal(LiteralType type) {
    auto *l = newRecord<ASTLiteral>(AST_LITERAL);
    l->lit_type = type;
    std::memset(&l->value, 0, sizeof(l->value));
    return l;
}

bool ast_number_integer(ASTNumber n, int64_t *out) {
    // A value stored as an integer passes with no range check, unlike the float path below.
    if (n.is_int) {
        *out = n.int_val;
        return true;
    }
    double d = n.float_val;
    // Written as a negated range test because NaN fails both comparisons. 3.0 gives 3, while 3.5
    // is refused for its fraction and 3000000000.0 for exceeding INT32_MAX, although it is whole.
    // The range test also keeps the cast below well defined. *out is left alone on false.
    if (!(d >= INT32_MIN && d <= INT32_MAX) || d != std::trunc(d)) return false;  // also NaN
    *out = static_cast<int64_t>(d);
    return true;
}

ASTVariable *ast_create_variable(sds name) {
    auto *v = newRecord<ASTVariable>(AST_VARIABLE);
    v->name = name;
    return v;
}

ASTProperty *ast_create_property(sds key, ASTNode *value) {
    auto *p = newRecord<ASTProperty>(AST_PROPERTY);
    p->key = key;
    p->value = value;
    return p;
}

ASTPropertyAccess *ast_create_property_access_node(ASTVariable *variable, sds property) {
    auto *p = newRecord<ASTPropertyAccess>(AST_PROPERTY_ACCESS);
    p->variable = variable;
    p->property = property;
    return p;
}

ASTLabelRemoval *ast_create_label_removal(ASTVariable *variable, list *labels) {
    auto *r = newRecord<ASTLabelRemoval>(AST_LABEL_REMOVAL);
    r->variable = variable;
    r->labels = labels;
    return r;
}

ASTPropertyAssignment *ast_create_property_assignment(ASTVariable *variable, sds property,
                                                      ASTNode *value) {
    auto *a = newRecord<ASTPropertyAssignment>(AST_PROPERTY_ASSIGNMENT);
    a->variable = variable;
    a->property = property;
    a->value = value;
    return a;
}

ASTLabelAssignment *ast_create_label_assignment(ASTVariable *variable, list *labels) {
    auto *a = newRecord<ASTLabelAssignment>(AST_LABEL_ASSIGNMENT);
    a->variable = variable;
    a->labels = labels;
    return a;
}

// ---- Release ------------------------------------------------------------------

void ast_free_node(ASTNode *node) {
    // Each record, list and text must hang from one place in the tree, because whatever is reached
    // twice is freed twice. To use a subtree in a second place, put an ast_dup_node copy there.
    Releaser releaser;
    releaser.run(node);
}

void ast_free_node_list(list *nodes) {
    Releaser releaser;
    // Queues the list itself as the starting item, so the list is released along with its records.
    // A NULL list queues nothing and drain returns at once.
    releaser.nodes(nodes);
    releaser.drain();
}

// These typed forms all end in the same release. What gets freed follows from the type stored in
// the record's header, not from the pointer type of the function called.
void ast_free_query(ASTQuery *query) { ast_free_node(node_of(query)); }
void ast_free_match(ASTMatch *match) { ast_free_node(node_of(match)); }
void ast_free_create(ASTCreate *create) { ast_free_node(node_of(create)); }
void ast_free_return(ASTReturn *ret) { ast_free_node(node_of(ret)); }
void ast_free_call(ASTCall *call) { ast_free_node(node_of(call)); }
void ast_free_outer_cmd(ASTOuterCmd *cmd) { ast_free_node(node_of(cmd)); }
void ast_free_pattern(ASTPattern *pattern) { ast_free_node(node_of(pattern)); }
void ast_free_node_pattern(ASTNodePattern *node_pattern) { ast_free_node(node_of(node_pattern)); }
void ast_free_rel_pattern(ASTRelPattern *rel_pattern) { ast_free_node(node_of(rel_pattern)); }
void ast_free_property(ASTProperty *property) { ast_free_node(node_of(property)); }
void ast_free_variable(ASTVariable *variable) { ast_free_node(node_of(variable)); }
void ast_free_literal(ASTLiteral *literal) { ast_free_node(node_of(literal)); }
void ast_free_expression(ASTExpression *expression) { ast_free_node(node_of(expression)); }

// ---- Depth -----------------------------------------------------------------------

namespace {

// Measures the depth of a tree with an explicit stack of (record, depth).
struct DepthMeter {
    std::vector<std::pair<ASTNode *, int>> pending;
    // Depth of the record being visited. run sets it before visitOwned, as the callbacks have no
    // other way to learn their parent's depth.
    int current = 0;
    int deepest = 0;

    template <class Record>
    void child(Record *&slot) {
        if (slot) pending.push_back({node_of(slot), current + 1});
    }
    void nodes(list *&l) {
        if (!l) return;
        // Pushes the whole list at once, so unlike Releaser and Copier this stack also grows with
        // the width of the tree.
        for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln))
            if (ln->value) pending.push_back({static_cast<ASTNode *>(ln->value), current + 1});
    }
    void text(sds &) {}
    void texts(list *&) {}
    void strings(sds *&, int) {}
    void numbers(ASTNumber *&, int) {}

    int run(ASTNode *root) {
        // The root counts as 1 and a NULL tree gives 0. A query at 1, a clause in its list at 2
        // and a record in that clause's list at 3 give a depth of 3; texts and arrays add nothing.
        if (root) pending.push_back({root, 1});
        while (!pending.empty()) {
            auto [node, depth] = pending.back();
            pending.pop_back();
            current = depth;
            if (depth > deepest) deepest = depth;
            visitOwned(node, *this);
        }
        return deepest;
    }
};

}  // namespace

int ast_tree_depth(const ASTNode *node) {
    DepthMeter meter;
    // The cast is needed because visitOwned hands out writable slots; DepthMeter only reads them,
    // so the tree is unchanged.
    return meter.run(const_cast<ASTNode *>(node));
}

// ---- Walk ----------------------------------------------------------------------

namespace {

// Hands every record of a tree to a callback, parents first, with an
// explicit stack.
struct Walker {
    std::vector<ASTNode *> pending;

    template <class Record>
    void child(Record *&slot) {
        // The last record pushed is visited first, so siblings come in reverse: a list A, B is
        // handed out as B, then A.
        if (slot) pending.push_back(node_of(slot));
    }
    void nodes(list *&l) {
        if (!l) return;
        for (listNode *ln = listFirst(l); ln; ln = listNextNode(ln))
            if (ln->value) pending.push_back(static_cast<ASTNode *>(ln->value));
    }
    void text(sds &) {}
    void texts(list *&) {}
    void strings(sds *&, int) {}
    void numbers(ASTNumber *&, int) {}
};

}  // namespace

bool ast_walk(ASTNode *root, const std::function<bool(ASTNode *)> &visit) {
    Walker walker;
    if (root) walker.pending.push_back(root);
    while (!walker.pending.empty()) {
        ASTNode *node = walker.pending.back();
        walker.pending.pop_back();
        // The callback runs before the children are looked up, so children it replaces are walked
        // in their new form. It must not free this node, which is read next, nor any record still
        // waiting in pending. Returning false ends the walk at once.
        if (!visit(node)) return false;
        visitOwned(node, walker);
    }
    // Also the result for a NULL root, where the callback is never called.
    return true;
}

// ---- Deep copy -----------------------------------------------------------------

ASTNode *ast_dup_node(const ASTNode *node) {
    // The result shares nothing with the original, so either can be released first, and the caller
    // must release the copy. NULL gives NULL.
    Copier copier;
    return copier.run(node);
}

// ---- Operator texts -------------------------------------------------------------

const char *compare_op_text(CompareOp op) {
    // No default case, so a compiler can warn when a new operator lacks a text. The "?" after the
    // switch covers values outside the enum. The texts are string literals and must not be freed.
    switch (op) {
        case COP_EQ: return "=";
        case COP_NE: return "<>";
        case COP_LT: return "<";
        case COP_LE: return "<=";
        case COP_GT: return ">";
        case COP_GE: return ">=";
        case COP_IN: return "IN";
        case COP_CONTAINS: return "CONTAINS";
        case COP_STARTS_WITH: return "STARTS WITH";
        case COP_ENDS_WITH: return "ENDS WITH";
        case COP_REGEX_MATCH: return "=~";
    }
    return "?";
}

const char *logical_op_text(LogicalOp op) {
    // NOT is listed with the binary operators because it shares their enum.
    switch (op) {
        case LOP_AND: return "AND";
        case LOP_OR: return "OR";
        case LOP_XOR: return "XOR";
        case LOP_NOT: return "NOT";
    }
    return "?";
}

const char *arithmetic_op_text(ArithmeticOp op) {
    switch (op) {
        case AOP_ADD: return "+";
        case AOP_SUB: return "-";
        case AOP_MUL: return "*";
        case AOP_DIV: return "/";
        case AOP_MOD: return "%";
    }
    return "?";
}
