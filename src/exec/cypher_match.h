// cypher_match: the operator that finds the matches of a MATCH pattern for
// each incoming row - node scans by label, expansion along either chain,
// variable-length expansion, shortest paths - keeping Cypher's rule that a
// relationship appears at most once in one match.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "exec/cypher_row.h"
#include "exec/cypher_seek.h"

namespace korve::exec {

enum class Dir { Out, In, Both };

struct NodeStep {
    int slot = -1;
    bool bound = false;  // the slot holds the node already (an earlier clause or part of the pattern)
    std::vector<std::string> labels;  // all required
    Eval properties;                  // a map every entry of which must equal the property, or empty
    std::optional<Value> fixedProperties;  // that map when it holds only literals and parameters
    std::vector<Seek> seeks;          // restrictions an index of the scanned label may serve
    std::string variable;             // as written (empty: anonymous), for EXPLAIN
    std::string text;                 // "(n:L {k: 1})", for EXPLAIN
};

struct RelStep {
    int slot = -1;
    bool bound = false;
    std::vector<std::string> types;  // alternatives; empty: any
    Dir dir = Dir::Both;
    bool variableLength = false;     // the slot holds a list of relationships
    int64_t minHops = 1, maxHops = 1;  // maxHops -1: unbounded
    Eval properties;
    std::optional<Value> fixedProperties;  // as for NodeStep
    std::string text;  // "-[r:T*1..3]->", for EXPLAIN
};

enum class Search { None, Shortest, AllShortest };

// One part of a pattern: nodes.size() == rels.size() + 1.
struct PartStep {
    int pathSlot = -1;  // the named path's slot, or -1
    Search search = Search::None;
    std::vector<NodeStep> nodes;
    std::vector<RelStep> rels;
    std::string text;  // the part as written, for EXPLAIN
};

// For each row of child, one row per match of the parts (found in order,
// later parts seeing what earlier ones bound).
OpPtr makeMatch(OpPtr child, std::vector<PartStep> parts);

// Whether node n carries every label.  Cannot fail.
bool hasLabels(const cNode *n, const std::vector<std::string> &labels);

}  // namespace korve::exec
