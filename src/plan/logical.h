// logical: the planner's output - a tree of logical operators over the
// slots the binder gave the statement's variables - and its EXPLAIN text.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korve::plan {

enum class Op {
    AllNodesScan,          // every node, with the pattern's property map as a filter
    NodeByLabelScan,       // the nodes of a label (alternatives listed twice when they carry both)
    NodeIndexSeek,         // nodes found through a property index
    Expand,                // one link from a bound node; type and direction alternatives are options
    VarLengthExpand,       // a path search joining the ends of its two inputs
    ShortestPath,          // the same with a shortest-path search
    Filter,                // WHERE over every record so far
    CartesianProduct,      // every left record with every right record
    Optional,              // the right side, or its variables as null when it finds nothing
    Apply,                 // the right side once per left row (LOAD CSV rows)
    Argument,              // the row Apply hands its right side
    Create,
    Merge,
    Set,
    Remove,
    Delete,
    DetachDelete,
    Project,
    Distinct,
    Sort,
    Skip,
    Limit,
    Emit,                  // sends its pipeline's rows to the result; later clauses see its input records
    ProcedureCall,
    CsvRows,               // one row per CSV line, bound to the row variable
    LoadCsvNodes,
    LoadCsvRelationships,
    CreateIndex,
    DropIndex,
    ShowIndexes,
};

// The operator's name as EXPLAIN prints it.
const char *opName(Op op);

struct Operator {
    Op op;
    std::string detail;  // what the operator works on, as query text
    std::vector<std::unique_ptr<Operator>> children;
    // Releases the subtree without recursion: plans of long requests are deep.
    ~Operator();
};

enum class SlotKind { Node, Relationship, Path, Row };

// One binding of a variable.  A name bound again by a later MATCH gets a
// slot of its own (clauses do not join on names); lookups find the first.
struct Slot {
    std::string name;
    SlotKind kind;
};

struct LogicalPlan {
    std::vector<Slot> slots;
    std::unique_ptr<Operator> root;  // NULL for a statement without clauses
};

// "Slots: a node, r relationship" (when there are any), then one line per
// operator, children indented by two spaces under their parent.
std::string explainText(const LogicalPlan &plan);

}  // namespace korve::plan
