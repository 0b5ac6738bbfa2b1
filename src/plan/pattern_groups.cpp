// Grouping of a MATCH clause's patterns by shared node variables.
#include "plan/pattern_groups.h"

#include <algorithm>
#include <cstring>

#include "query/ast.h"

namespace korve::plan {

namespace {

// Groups the patterns of a MATCH so that those linked by node variables can be planned together.
// groupPatterns takes the patterns in order and asks sharesNodeVariable whether each one touches a
// group built so far; it then opens a group, joins one or merges several. The patterns and their
// names stay owned by the syntax tree.
const char *elementName(const ASTNode *e) {
    const ASTVariable *v = nullptr;
    if (e->type == AST_NODE_PATTERN) v = reinterpret_cast<const ASTNodePattern *>(e)->variable;
    if (e->type == AST_REL_PATTERN) v = reinterpret_cast<const ASTRelPattern *>(e)->variable;
    return v ? v->name : nullptr;
}

// Both arguments must be sds strings, since the length is read from the sds header.
bool sameName(const char *a, const char *b) {
    return sdslen(a) == sdslen(b) && std::memcmp(a, b, sdslen(a)) == 0;
}

}  // namespace

bool sharesNodeVariable(const ASTPattern *p, const ASTPattern *q) {
    if (!p || !q || !p->elements || !q->elements) return false;
    std::vector<const char *> names;
    for (listNode *ln = listFirst(p->elements); ln; ln = listNextNode(ln)) {
        auto *e = static_cast<const ASTNode *>(listNodeValue(ln));
        // Only p's node names are collected, while q's relationship names are compared too, so
        // swapping the arguments can change the answer.
        if (e->type == AST_NODE_PATTERN && elementName(e)) names.push_back(elementName(e));
    }
    for (listNode *ln = listFirst(q->elements); ln; ln = listNextNode(ln)) {
        const char *name = elementName(static_cast<const ASTNode *>(listNodeValue(ln)));
        if (name && std::any_of(names.begin(), names.end(), [&](const char *n) { return sameName(n, name); }))
            return true;
    }
    return false;
}

std::vector<std::vector<ASTPattern *>> groupPatterns(list *patterns) {
    std::vector<std::vector<ASTPattern *>> groups;
    for (listNode *ln = patterns ? listFirst(patterns) : nullptr; ln; ln = listNextNode(ln)) {
        auto *p = static_cast<ASTPattern *>(listNodeValue(ln));
        std::vector<size_t> hits;
        for (size_t g = 0; g < groups.size(); g++)
            if (std::any_of(groups[g].begin(), groups[g].end(), [&](ASTPattern *q) { return sharesNodeVariable(p, q); }))
                hits.push_back(g);
        if (hits.empty()) {
            groups.push_back({p});
        } else if (hits.size() == 1) {
            groups[hits[0]].push_back(p);
        } else {
            // For (a), (b), (a)-->(b) the third pattern hits groups 0 and 1, and the merged group
            // holds the third, first and second.
            std::vector<ASTPattern *> merged{p};
            for (size_t g : hits) merged.insert(merged.end(), groups[g].begin(), groups[g].end());
            // Erasing from the highest index down keeps the smaller indexes in hits valid.
            for (size_t i = hits.size(); i-- > 0;) groups.erase(groups.begin() + static_cast<long>(hits[i]));
            groups.push_back(std::move(merged));
        }
    }
    return groups;
}

}  // namespace korve::plan
