// The streaming chain reader: pattern elements built as the store's match
// templates, a depth-first walk over the links' chains, projection of the
// rows that SKIP and LIMIT keep.
#include "exec/chain_read.h"

#include <memory>
#include <utility>

#include "exec/literal.h"
#include "exec/predicate.h"
#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/pattern_match.h"
#include "query/ast.h"

namespace korve::exec {

namespace {

// Longest chain walked here; longer ones go to the clause executor, whose
// walk does not recurse per link.
constexpr size_t kMaxLinks = 64;

const ASTVariable *elementVariable(const ASTNode *e) {
    if (e->type == AST_NODE_PATTERN) return reinterpret_cast<const ASTNodePattern *>(e)->variable;
    return reinterpret_cast<const ASTRelPattern *>(e)->variable;
}

// The dictionary's string for a name, or NULL when the database never held it.
sds known(list *dictionary, sds name) {
    listNode *ln = listSearchKey(dictionary, name);
    return ln ? static_cast<sds>(listNodeValue(ln)) : nullptr;
}

struct NodeFree {
    void operator()(cNode *n) const { cNodeFree(n); }
};
struct LinkFree {
    void operator()(cLink *l) const { cLinkFree(l); }
};

// A pattern's match templates: names are the dictionary's strings (not
// owned), property values are owned.
// Label and type alternatives are options of their template: each variant
// of the executor's expansion picks one of each, and the variants run one
// after the other in its order.
struct Templates {
    std::vector<std::unique_ptr<cNode, NodeFree>> nodes;
    std::vector<std::unique_ptr<cLink, LinkFree>> links;
    std::vector<bool> outgoing;                 // per link: followed along its direction
    std::vector<std::vector<sds>> nodeLabels;   // per node: its label alternatives (NULL: never held)
    std::vector<std::vector<sds>> linkTypes;    // per link: its type alternatives (NULL: never held)
    bool empty = false;                         // a key the database never held: nothing matches
};

// Most variants run here; more go to the clause executor.
constexpr size_t kMaxVariants = 256;

// The variants in the executor's order: the first relationship with type
// alternatives changes fastest, then the next; the label choices of nodes
// with alternatives change after all type choices.
class Variants {
public:
    explicit Variants(const Templates &t) : t_(t) {
        for (const auto &a : t.linkTypes) typeCount_ *= a.size() > 1 ? a.size() : 1;
        for (const auto &a : t.nodeLabels) labelCount_ *= a.size() > 1 ? a.size() : 1;
    }
    size_t count() const { return typeCount_ * labelCount_; }

    // Sets the templates to variant i; false when it names a label or type
    // the database never held (it matches nothing).
    bool apply(size_t i, Templates &t) const {
        size_t types = i % typeCount_, labels = (i / typeCount_) % labelCount_;
        bool known = true;
        for (size_t k = 0; k < t.links.size(); k++) {
            const auto &a = t_.linkTypes[k];
            sds type = a.empty() ? nullptr : a[pickDigit(a.size(), types)];
            if (!a.empty() && !type) known = false;
            t.links[k]->type = type;
        }
        for (size_t k = 0; k < t.nodes.size(); k++) {
            const auto &a = t_.nodeLabels[k];
            list *l = t.nodes[k]->labels;
            while (listLength(l)) listDelNode(l, listFirst(l));
            if (a.empty()) continue;
            sds label = a[pickDigit(a.size(), labels)];
            if (!label) known = false;
            listAddNodeTail(l, label);
        }
        return known;
    }

private:
    // The element's choice: one digit of the variant's number, in base n,
    // for elements with alternatives.
    static size_t pickDigit(size_t n, size_t &rest) {
        if (n == 1) return 0;
        size_t digit = rest % n;
        rest /= n;
        return digit;
    }

    const Templates &t_;
    size_t typeCount_ = 1, labelCount_ = 1;
};

enum class Build { Ok, Unsupported };

// The property list of a template (never NULL: a stored element without
// properties then matches no template, as in the executor).
Build templateProperties(graphDb *db, list *props, list **out, bool *unknownName) {
    list *kvls = listCreate();
    listSetFreeMethod(kvls, pkvFreeHook);
    *out = kvls;
    for (ASTProperty *p : listValues<ASTProperty>(props)) {
        const ASTLiteral *lit = nullptr;
        if (p->value && p->value->type == AST_LITERAL) lit = reinterpret_cast<const ASTLiteral *>(p->value);
        if (p->value && p->value->type == AST_EXPRESSION) {
            auto *e = reinterpret_cast<const ASTExpression *>(p->value);
            if (e->expr_type == EXPR_LITERAL) lit = e->u.literal;
        }
        if (!lit || lit->lit_type == LIT_NULL) return Build::Unsupported;
        sds key = known(db->keyNames, p->key);
        if (!key) {
            *unknownName = true;
            continue;
        }
        pkv *kv = literalProperty(lit, key);
        if (!kv) return Build::Unsupported;
        listAddNodeTail(kvls, kv);
    }
    return Build::Ok;
}

Build nodeTemplate(graphDb *db, const ASTNodePattern *np, Templates &t) {
    std::vector<sds> labels;
    for (sds l : listValues<char>(np->labels)) labels.push_back(known(db->labels, l));
    t.nodeLabels.push_back(std::move(labels));
    list *kvls = nullptr;
    Build b = templateProperties(db, np->properties, &kvls, &t.empty);
    t.nodes.emplace_back(cNodeCreate(listCreate(), kvls, CLIST_ANY_ID));
    return b;
}

Build linkTemplate(graphDb *db, const ASTRelPattern *rp, Templates &t) {
    bool fixed = rp->min_length <= 1 && rp->max_length == 1;
    if (!fixed || rp->direction == 0) return Build::Unsupported;
    std::vector<sds> types;
    for (sds ty : listValues<char>(rp->types)) types.push_back(known(db->types, ty));
    t.linkTypes.push_back(std::move(types));
    list *kvls = nullptr;
    Build b = templateProperties(db, rp->properties, &kvls, &t.empty);
    t.links.emplace_back(cLinkCreate(nullptr, kvls, CLIST_ANY_ID));
    t.outgoing.push_back(rp->direction > 0);
    return b;
}

// Builds the templates of a chain; Unsupported for any other pattern.
Build chainTemplates(graphDb *db, const ASTPattern *pattern, Templates &t, std::vector<std::string> &names) {
    auto elements = listValues<ASTNode>(pattern->elements);
    if (elements.empty() || elements.size() % 2 == 0 || elements.size() > 2 * kMaxLinks + 1) return Build::Unsupported;
    for (size_t i = 0; i < elements.size(); i++) {
        ASTNode *e = elements[i];
        bool wantNode = i % 2 == 0;
        if (e->type != (wantNode ? AST_NODE_PATTERN : AST_REL_PATTERN)) return Build::Unsupported;
        const ASTVariable *v = elementVariable(e);
        std::string name = v && v->name ? std::string(v->name, sdslen(v->name)) : std::string();
        if (!name.empty())
            for (const std::string &n : names)
                if (n == name) return Build::Unsupported;  // a repeated variable joins the walk
        names.push_back(name);
        Build b = wantNode ? nodeTemplate(db, reinterpret_cast<ASTNodePattern *>(e), t)
                           : linkTemplate(db, reinterpret_cast<ASTRelPattern *>(e), t);
        if (b != Build::Ok) return b;
    }
    return Build::Ok;
}

// Every embedding, in the store matcher's order: its start candidates (a
// property index's finds, the label index or the node list, in list order),
// each link's chain in chain order; links of one embedding are distinct,
// nodes need not be.
class ChainWalk {
public:
    ChainWalk(graphDb *db, const Templates &t) : db_(db), t_(t), bound_(2 * t.links.size() + 1, nullptr) {
        for (const auto &n : t.nodes) tests_.emplace_back(n.get());
    }

    // Calls visit(bound) for each embedding until it returns false; returns
    // false when it stopped that way.
    template <class Visit>
    bool run(Visit &&visit) {
        cNode *p0 = t_.nodes[0].get();
        bool going = true;
        forEachStartCandidate(db_, p0, [&](cNode *d) {
            if (!going || !tests_[0](d)) return;
            bound_[0] = d;
            going = step(0, visit);
        });
        return going;
    }

private:
    bool used(const cLink *l, size_t upto) const {
        for (size_t j = 0; j < upto; j++)
            if (bound_[2 * j + 1] == l) return true;
        return false;
    }

    template <class Visit>
    bool step(size_t k, Visit &visit) {
        if (k == t_.links.size()) return visit(bound_);
        auto *from = static_cast<cNode *>(bound_[2 * k]);
        bool out = t_.outgoing[k];
        const cLink *pl = t_.links[k].get();
        const NodeTest &pn = tests_[k + 1];
        for (cLink *l = out ? from->folink : from->filink; l; l = out ? l->hlink : l->tlink) {
            if (used(l, k) || !isLinkMatch(l, pl)) continue;
            cNode *far = out ? l->tnode : l->hnode;
            if (!pn(far)) continue;
            bound_[2 * k + 1] = l;
            bound_[2 * k + 2] = far;
            if (!step(k + 1, visit)) return false;
        }
        bound_[2 * k + 1] = bound_[2 * k + 2] = nullptr;
        return true;
    }

    graphDb *db_;
    const Templates &t_;
    std::vector<NodeTest> tests_;  // of t_.nodes
    std::vector<void *> bound_;
};

// How a return item finds its value in an embedding.
struct Item {
    long position = -1;            // the element's place in the embedding, or -1
    bool node = false;             // that element is a node (else a link)
    const char *property = nullptr;  // property of that element, or NULL for the element itself
};

std::optional<std::string> text(const char *s) { return s ? std::optional<std::string>(std::string(s, sdslen(s))) : std::nullopt; }

const char *variableName(const ASTNode *node) {
    if (!node) return nullptr;
    if (node->type == AST_VARIABLE) return reinterpret_cast<const ASTVariable *>(node)->name;
    if (node->type == AST_EXPRESSION) {
        auto *e = reinterpret_cast<const ASTExpression *>(node);
        if (e->expr_type == EXPR_VARIABLE && e->u.variable) return e->u.variable->name;
    }
    return nullptr;
}

long positionOf(const std::vector<std::string> &names, const char *name) {
    if (!name) return -1;
    for (size_t i = 0; i < names.size(); i++)
        if (names[i].size() == sdslen(name) && names[i].compare(0, std::string::npos, name, sdslen(name)) == 0)
            return static_cast<long>(i);
    return -1;
}

// The column of a return item and how its values are found, as RETURN
// describes them.
Column describe(const ASTNode *node, const std::vector<std::string> &names, Item &item) {
    if (node && node->type == AST_EXPRESSION) {
        auto *e = reinterpret_cast<const ASTExpression *>(node);
        switch (e->expr_type) {
            case EXPR_VARIABLE: break;
            case EXPR_PROPERTY_ACCESS: {
                const char *var = variableName(e->u.prop_access.object);
                const char *prop = e->u.prop_access.property;
                if (!var || !prop) return {std::string("expr"), VO_STRING};
                item.position = positionOf(names, var);
                item.node = item.position % 2 == 0;
                item.property = prop;
                return {std::string(var, sdslen(var)) + "." + std::string(prop, sdslen(prop)), VO_PKV};
            }
            case EXPR_LITERAL: return {std::nullopt, 0};
            default: return {std::string("expr"), VO_STRING};
        }
    } else if (!node || node->type != AST_VARIABLE) {
        return {std::string("unknown"), VO_STRING};
    }
    const char *var = variableName(node);
    item.position = positionOf(names, var);
    if (item.position < 0) return {std::nullopt, 0};
    item.node = item.position % 2 == 0;
    return {text(var), item.node ? VO_NODE : VO_LINK};
}

void *project(const Item &item, const std::vector<void *> &bound) {
    if (item.position < 0) return nullptr;
    void *element = bound[static_cast<size_t>(item.position)];
    if (!item.property) return element;
    list *kvls = item.node ? static_cast<cNode *>(element)->kvls : static_cast<cLink *>(element)->kvls;
    return pkvListGet(kvls, const_cast<char *>(item.property));
}

}  // namespace

std::optional<ChainAnswer> readChain(graphDb *db, const ASTQuery &query) {
    auto clauses = listValues<ASTNode>(query.clauses);
    if (!db || clauses.size() != 2 || !clauses[0] || !clauses[1] || clauses[0]->type != AST_MATCH ||
        clauses[1]->type != AST_RETURN)
        return std::nullopt;
    auto *match = reinterpret_cast<ASTMatch *>(clauses[0]);
    auto *ret = reinterpret_cast<ASTReturn *>(clauses[1]);
    if (match->optional || !match->patterns || listLength(match->patterns) != 1) return std::nullopt;
    if (!ret->items || ret->distinct || (ret->order_by && listLength(ret->order_by))) return std::nullopt;

    Templates t;
    std::vector<std::string> names;
    auto *pattern = static_cast<ASTPattern *>(listNodeValue(listFirst(match->patterns)));
    if (!pattern || chainTemplates(db, pattern, t, names) != Build::Ok) return std::nullopt;
    Variants variants(t);
    if (variants.count() > kMaxVariants) return std::nullopt;
    std::unique_ptr<Predicate> where;
    if (match->where && !(where = Predicate::compile(match->where, names))) return std::nullopt;

    std::vector<Item> plan;
    std::vector<Column> columns;
    for (ASTNode *node : listValues<ASTNode>(ret->items)) {
        Item item;
        columns.push_back(describe(node, names, item));
        plan.push_back(item);
    }

    ChainAnswer answer;
    uint64_t skip = ret->skip_count > 0 ? static_cast<uint64_t>(ret->skip_count) : 0;
    uint64_t limit = ret->limit_count > 0 ? static_cast<uint64_t>(ret->limit_count) : UINT64_MAX;
    uint64_t seen = 0;
    bool going = true;
    for (size_t i = 0; i < variants.count() && !t.empty && going; i++) {
        if (!variants.apply(i, t)) continue;
        ChainWalk walk(db, t);
        going = walk.run([&](const std::vector<void *> &bound) {
            if (where && !where->holds(bound)) return true;
            bool kept = seen >= skip && answer.rows.size() < limit;
            seen++;
            if (!kept) return true;
            std::vector<void *> row;
            row.reserve(plan.size());
            for (const Item &item : plan) row.push_back(project(item, bound));
            answer.rows.push_back(std::move(row));
            return !requestMemoryExceeded();
        });
    }
    if (!going) {
        // The rows kept outgrew the request's memory limit.
        answer.status = NO_MEM_ERR;
        answer.rows.clear();
    }
    answer.records = static_cast<uint32_t>(seen);
    if (seen > 0) answer.columns = std::move(columns);
    return answer;
}

}  // namespace korve::exec
