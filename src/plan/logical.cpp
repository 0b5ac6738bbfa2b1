// Operator names and the EXPLAIN text of a logical plan.
#include "plan/logical.h"

#include <utility>

namespace korve::plan {

namespace {

// Turns a logical plan into the text EXPLAIN prints and frees operator trees. explainText writes a
// line of slots, then walks the operators from the root, indenting each by its depth and naming it
// through opName. Both the walk and the destructor keep their own stack in a vector, so the depth
// of a plan costs heap memory and not call stack. Both expect the child pointers in the tree to be
// non-null.
const char *kindName(SlotKind k) {
    switch (k) {
        case SlotKind::Node: return "node";
        case SlotKind::Relationship: return "relationship";
        case SlotKind::Path: return "path";
        case SlotKind::Row: return "row";
    }
    // Reached only for a value outside the enum. With no default case, compilers can warn when a
    // new kind is not handled.
    return "?";
}

}  // namespace

const char *opName(Op op) {
    switch (op) {
        case Op::AllNodesScan: return "AllNodesScan";
        case Op::NodeByLabelScan: return "NodeByLabelScan";
        case Op::NodeIndexSeek: return "NodeIndexSeek";
        case Op::Expand: return "Expand";
        case Op::VarLengthExpand: return "VarLengthExpand";
        case Op::ShortestPath: return "ShortestPath";
        case Op::Filter: return "Filter";
        case Op::CartesianProduct: return "CartesianProduct";
        case Op::Optional: return "Optional";
        case Op::Apply: return "Apply";
        case Op::Argument: return "Argument";
        case Op::Create: return "Create";
        case Op::Merge: return "Merge";
        case Op::Set: return "Set";
        case Op::Remove: return "Remove";
        case Op::Delete: return "Delete";
        case Op::DetachDelete: return "DetachDelete";
        case Op::Project: return "Project";
        case Op::Distinct: return "Distinct";
        case Op::Sort: return "Sort";
        case Op::Skip: return "Skip";
        case Op::Limit: return "Limit";
        case Op::Emit: return "Emit";
        case Op::ProcedureCall: return "ProcedureCall";
        case Op::CsvRows: return "CsvRows";
        case Op::LoadCsvNodes: return "LoadCsvNodes";
        case Op::LoadCsvRelationships: return "LoadCsvRelationships";
        case Op::CreateIndex: return "CreateIndex";
        case Op::DropIndex: return "DropIndex";
        case Op::ShowIndexes: return "ShowIndexes";
    }
    return "?";
}

Operator::~Operator() {
    // Taking the children out first leaves this operator's own vector empty, so its member
    // destructor has nothing to descend into.
    std::vector<std::unique_ptr<Operator>> pending = std::move(children);
    while (!pending.empty()) {
        std::unique_ptr<Operator> op = std::move(pending.back());
        pending.pop_back();
        // The grandchildren move to the pending list before op dies at the end of the pass, so its
        // destructor finds no children and the nesting stays one level deep.
        for (auto &child : op->children) pending.push_back(std::move(child));
        op->children.clear();
    }
}

std::string explainText(const LogicalPlan &plan) {
    std::string out;
    if (!plan.slots.empty()) {
        out += "Slots:";
        for (size_t i = 0; i < plan.slots.size(); i++)
            out += std::string(i ? ", " : " ") + plan.slots[i].name + " " + kindName(plan.slots[i].kind);
        out += "\n";
    }
    // Depth-first with an explicit stack: plans of long clause chains are deep.
    std::vector<std::pair<const Operator *, size_t>> stack;
    if (plan.root) stack.emplace_back(plan.root.get(), 0);
    while (!stack.empty()) {
        // The pair is copied, so it stays valid after the pop and while the pushes below
        // reallocate the stack.
        auto [op, depth] = stack.back();
        stack.pop_back();
        out += std::string(2 * depth, ' ') + opName(op->op);
        if (!op->detail.empty()) out += " " + op->detail;
        out += "\n";
        // Pushed in reverse so that the first child is popped first: a product of a and b prints
        // a's whole subtree before b's.
        for (auto it = op->children.rbegin(); it != op->children.rend(); ++it) stack.emplace_back(it->get(), depth + 1);
    }
    return out;
}

}  // namespace korve::plan
