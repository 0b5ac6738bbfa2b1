// Snapshot differences and side-effect tables.
#include "side_effects.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

namespace tck {

namespace {

// Size of the set difference a minus b. A std::set holds an element at most once, so each x adds 0
// or 1: {1, 2} against {2, 3} gives 1.
template <class T>
long long onlyIn(const std::set<T> &a, const std::set<T> &b) {
    long long n = 0;
    for (const T &x : a) n += b.count(x) == 0;
    return n;
}

}  // namespace

SideEffects diffStates(const GraphState &before, const GraphState &after) {
    SideEffects e;
    // The order must match kSideEffectNames, because parsing and describing pair counts with names
    // by index. Additions look for what only `after` has, removals for what only `before` has.
    e.counts = {onlyIn(after.nodes, before.nodes),
                onlyIn(before.nodes, after.nodes),
                onlyIn(after.relationships, before.relationships),
                onlyIn(before.relationships, after.relationships),
                onlyIn(after.labels, before.labels),
                onlyIn(before.labels, after.labels),
                onlyIn(after.properties, before.properties),
                onlyIn(before.properties, after.properties)};
    return e;
}

SideEffects parseSideEffects(const std::vector<TableRow> &table) {
    SideEffects e;
    // Needed besides the counts: a name listed with 0 looks the same there as one never listed.
    std::array<bool, 8> seen{};
    for (const TableRow &row : table) {
        if (row.size() != 2) throw std::invalid_argument("a side-effect row holds a name and a count");
        auto it = std::find(kSideEffectNames.begin(), kSideEffectNames.end(), row[0]);
        if (it == kSideEffectNames.end()) throw std::invalid_argument("unknown side effect " + row[0]);
        size_t i = static_cast<size_t>(std::distance(kSideEffectNames.begin(), it));
        if (seen[i]) throw std::invalid_argument("side effect " + row[0] + " listed twice");
        seen[i] = true;
        const std::string &count = row[1];
        // all_of is true for an empty string, hence the separate test. At most 15 digits, up to
        // 999999999999999, keeps stoll from overflowing; signs are refused, so "-1" and "+1" both
        // throw.
        if (count.empty() || count.size() > 15 ||
            !std::all_of(count.begin(), count.end(), [](char c) { return c >= '0' && c <= '9'; }))
            throw std::invalid_argument("count of " + row[0] + " is not a number: " + count);
        e.counts[i] = std::stoll(count);
    }
    return e;
}

std::string describe(const SideEffects &effects) {
    std::string out;
    for (size_t i = 0; i < effects.counts.size(); i++) {
        if (effects.counts[i] == 0) continue;
        out += (out.empty() ? "" : ", ") + std::string(kSideEffectNames[i]) + " " + std::to_string(effects.counts[i]);
    }
    return out.empty() ? "none" : out;
}

}  // namespace tck
