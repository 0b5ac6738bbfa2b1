// side_effects: what a query changed in the graph, measured the kit's way -
// as the difference of two snapshots of node ids, relationship ids, label
// names in use and (element, key, value) property triples - and the kit's
// side-effect tables (+nodes, -nodes, +relationships, ... with counts).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "gherkin.h"

namespace tck {

// One property of one element; `value` is the value's canonical key, so a
// changed value is one property removed and one added.
struct PropertyFact {
    bool relationship = false;
    uint64_t id = 0;
    std::string key;
    std::string value;
    auto operator<=>(const PropertyFact &) const = default;
};

struct GraphState {
    std::set<uint64_t> nodes;
    std::set<uint64_t> relationships;
    std::set<std::string> labels;  // distinct labels carried by some node
    std::set<PropertyFact> properties;
};

// Counts in the order of kSideEffectNames.
struct SideEffects {
    std::array<long long, 8> counts{};
    bool operator==(const SideEffects &) const = default;
};

inline constexpr std::array<const char *, 8> kSideEffectNames = {
    "+nodes", "-nodes", "+relationships", "-relationships", "+labels", "-labels", "+properties", "-properties"};

// What changed from `before` to `after`.
SideEffects diffStates(const GraphState &before, const GraphState &after);

// Reads a side-effect table (rows of name and count; names not listed are
// 0).  Throws std::invalid_argument for an unknown or repeated name, a row
// that is not two cells or a count that is not a non-negative integer.
SideEffects parseSideEffects(const std::vector<TableRow> &table);

// "+nodes 1, +labels 1", or "none".
std::string describe(const SideEffects &effects);

}  // namespace tck
