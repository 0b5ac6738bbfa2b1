// The planner: slots for the variables, one operator (or a short pipeline)
// per clause, in the executor's order of work.
#include "plan/planner.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "graph/propindex.h"
#include "plan/pattern_groups.h"
#include "foundation/status.h"
#include "plan/render.h"
#include "query/ast.h"

namespace korve::plan {

namespace {

using OpPtr = std::unique_ptr<Operator>;

// Builds the logical plan of a parsed query. planQuery turns away administration commands and
// hands the rest to a Planner, which goes through the clauses in order and makes the tree built so
// far the input of the next clause's operator. On the way it records a slot for each variable it
// binds and tracks which slots the current clause can see. LOAD CSV is the exception to the simple
// chain: it plans the clauses after it as a subtree run per row. An error from any clause ends
// planning and is returned in place of a plan.
OpPtr make(Op op, std::string detail, OpPtr child = nullptr, OpPtr second = nullptr) {
    auto o = std::make_unique<Operator>();
    o->op = op;
    o->detail = std::move(detail);
    // A null input adds no child, so operators built here never hold null children; explainText
    // and ~Operator dereference them unchecked.
    if (child) o->children.push_back(std::move(child));
    if (second) o->children.push_back(std::move(second));
    return o;
}

std::string text(sds s) { return s ? std::string(s, sdslen(s)) : std::string(); }

std::string joined(const std::vector<std::string> &parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); i++) out += (i ? ", " : "") + parts[i];
    return out;
}

std::string varName(const ASTVariable *v) { return v ? text(v->name) : std::string(); }

// Gives an empty name for an anonymous element, which bind, kindOf and isBound all treat as no
// variable.
std::string elementVar(const ASTNode *e) {
    if (e->type == AST_NODE_PATTERN) return varName(reinterpret_cast<const ASTNodePattern *>(e)->variable);
    if (e->type == AST_REL_PATTERN) return varName(reinterpret_cast<const ASTRelPattern *>(e)->variable);
    return {};
}

// Statements the executor refuses, with the status it refuses them with.
KorveError syntax(std::string m) { return KorveError{ErrorKind::Semantic, std::move(m), SYNTAX_ERR}; }
KorveError unsupported(std::string m) { return KorveError{ErrorKind::Semantic, std::move(m), NOT_SUPPORT}; }
KorveError noPattern(std::string m) { return KorveError{ErrorKind::Semantic, std::move(m), NOT_PATTERN_ERR}; }

// The index of db that serves a start node's property map: one label and a
// literal, non-list value under an indexed key (the first such key).
std::string indexFor(const graphDb *db, const ASTNodePattern *node) {
    // Without a database, or with no label or several, the result is empty and scan falls back to
    // a scan operator.
    if (!db || !node->labels || listLength(node->labels) != 1) return {};
    sds label = static_cast<sds>(listNodeValue(listFirst(node->labels)));
    for (ASTProperty *p : listValues<ASTProperty>(node->properties)) {
        const ASTLiteral *lit = nullptr;
        // A literal can be the property's value itself or sit inside an expression node; both
        // shapes lead to the same ASTLiteral.
        if (p->value && p->value->type == AST_LITERAL) lit = reinterpret_cast<const ASTLiteral *>(p->value);
        if (p->value && p->value->type == AST_EXPRESSION &&
            reinterpret_cast<const ASTExpression *>(p->value)->expr_type == EXPR_LITERAL)
            lit = reinterpret_cast<const ASTExpression *>(p->value)->u.literal;
        // Moves on to the next property instead of giving up: in {tags: ['a'], name: 'x'} an index
        // on name can still be chosen.
        if (!lit || lit->lit_type == LIT_STRING_ARRAY || lit->lit_type == LIT_NUMBER_ARRAY) continue;
        if (graphDbFindIndex(db, label, p->key)) return ":" + text(label) + "(" + text(p->key) + ")";
    }
    return {};
}

class Planner {
public:
    explicit Planner(const graphDb *db) : db_(db) {}

    // Good for one call per Planner, since it moves slots_ out while visible_ still holds indexes
    // into it. The move has to wait until planClauses is done, because that is what fills the
    // slots.
    Expected<LogicalPlan> plan(const ASTQuery &query) {
        auto clauses = listValues<ASTNode>(query.clauses);
        Expected<OpPtr> root = planClauses(clauses, 0, nullptr);
        if (!root.ok()) return root.error();
        return LogicalPlan{std::move(slots_), std::move(root.value())};
    }

private:
    const graphDb *db_;
    // One entry per binding, in the order the bindings are made. Entries are only added during
    // planning, so the indexes in visible_ stay valid.
    std::vector<Slot> slots_;
    // The slots later clauses see, by name; a later MATCH replaces nothing here
    // (the first binding stays the one found), it only adds slots.
    std::vector<size_t> visible_;

    // Searches from the oldest visible binding, so a name bound first as a node and later as a
    // relationship still counts as a node. An empty name finds nothing, because bind stores none.
    std::optional<SlotKind> kindOf(const std::string &name) const {
        for (size_t i : visible_)
            if (slots_[i].name == name) return slots_[i].kind;
        return std::nullopt;
    }

    // Does not look for duplicates: callers that want one slot per name test with isBound or
    // kindOf first.
    void bind(const std::string &name, SlotKind kind) {
        if (name.empty()) return;
        slots_.push_back({name, kind});
        visible_.push_back(slots_.size() - 1);
    }

    // Plans clauses[from..] over `input` (NULL: no records yet).
    Expected<OpPtr> planClauses(const std::vector<ASTNode *> &clauses, size_t from, OpPtr input) {
        // Each pass gives the tree so far to the clause's planner, which takes ownership and
        // returns the tree for the next pass. MATCH (a) RETURN a thus becomes a Project over an
        // AllNodesScan.
        for (size_t i = from; i < clauses.size(); i++) {
            ASTNode *clause = clauses[i];
            // planQuery lets a null clause pass its own check, so it has to be caught here before
            // its type is read.
            if (!clause) return unsupported("a clause is missing");
            bool last = i + 1 == clauses.size();
            Expected<OpPtr> next = OpPtr();
            switch (clause->type) {
                case AST_MATCH: next = planMatch(reinterpret_cast<ASTMatch *>(clause), std::move(input)); break;
                case AST_CREATE: next = planCreate(reinterpret_cast<ASTCreate *>(clause), std::move(input)); break;
                case AST_MERGE: next = planMerge(reinterpret_cast<ASTMerge *>(clause), std::move(input)); break;
                case AST_DELETE: next = planDelete(reinterpret_cast<ASTDelete *>(clause), std::move(input)); break;
                case AST_SET: next = planSet(reinterpret_cast<ASTSet *>(clause), std::move(input)); break;
                case AST_REMOVE: next = planRemove(reinterpret_cast<ASTRemove *>(clause), std::move(input)); break;
                case AST_RETURN:
                    next = planReturn(reinterpret_cast<ASTReturn *>(clause), std::move(input), last);
                    break;
                case AST_CALL: next = planCall(reinterpret_cast<ASTCall *>(clause), std::move(input)); break;
                case AST_INDEX_CMD: next = planIndex(reinterpret_cast<ASTIndexCmd *>(clause), std::move(input)); break;
                case AST_LOAD_CSV:
                    // The import runs the clauses after it itself.
                    return planLoadCsv(reinterpret_cast<ASTLoadCSV *>(clause), clauses, i + 1, std::move(input));
                default: return unsupported("this clause has no plan");
            }
            if (!next.ok()) return next.error();
            input = std::move(next.value());
        }
        return input;
    }

    // ---- MATCH ---------------------------------------------------------------

    Expected<OpPtr> planMatch(ASTMatch *match, OpPtr input) {
        auto patterns = listValues<ASTPattern>(match->patterns);
        if (patterns.empty()) return noPattern("MATCH needs a pattern");
        // Starts empty for each MATCH, so names from earlier clauses do not join. MATCH (a) MATCH
        // (a) gives a CartesianProduct of two scans and two slots named a.
        std::vector<std::string> bound;  // this clause's own names
        OpPtr matched;
        // A group becomes one chain, in which a repeated node is not scanned again, and separate
        // groups are crossed. For (a)-->(b), (b)-->(c), (d) that is a scan of a with two expands,
        // crossed with a scan of d.
        for (auto &group : groupPatterns(match->patterns)) {
            std::vector<ASTNode *> elements;
            for (ASTPattern *p : group) {
                auto e = listValues<ASTNode>(p->elements);
                elements.insert(elements.end(), e.begin(), e.end());
            }
            OpPtr chain = planChain(elements, bound);
            if (!chain) continue;
            matched = matched ? make(Op::CartesianProduct, "", std::move(matched), std::move(chain)) : std::move(chain);
        }
        // The order of the children matters: the records so far go left and this clause's matches
        // go right. When OPTIONAL MATCH comes first there is no left side, and the matches are the
        // only child.
        if (match->optional)
            matched = input ? make(Op::Optional, "", std::move(input), std::move(matched))
                            : make(Op::Optional, "", std::move(matched));
        else if (input)
            matched = make(Op::CartesianProduct, "", std::move(input), std::move(matched));
        // Placed on top of the join with the input, so the condition also covers the records of
        // earlier clauses.
        if (match->where) matched = make(Op::Filter, renderExpression(node_of(match->where)), std::move(matched));
        return matched;
    }

    // Binds the node's variable as a side effect, so callers check isBound first; a second scan of
    // the same name would add another slot.
    OpPtr scan(ASTNodePattern *node, std::vector<std::string> &bound) {
        std::string name = varName(node->variable);
        if (!name.empty()) {
            bound.push_back(name);
            bind(name, SlotKind::Node);
        }
        // Tries the narrowest access first: an index, then the label, then all nodes. With an
        // index the detail ends in its name, as in " on :Person(name)".
        std::string index = indexFor(db_, node);
        if (!index.empty()) return make(Op::NodeIndexSeek, renderNode(node, LabelStyle::Alternatives) + " on " + index);
        Op op = node->labels && listLength(node->labels) ? Op::NodeByLabelScan : Op::AllNodesScan;
        return make(op, renderNode(node, LabelStyle::Alternatives));
    }

    // An empty name is never bound, so each anonymous node counts as a new one and two () are not
    // taken for the same node.
    bool isBound(const std::vector<std::string> &bound, const std::string &name) const {
        return !name.empty() && std::find(bound.begin(), bound.end(), name) != bound.end();
    }

    // One connected pattern: a scan for its first node, an expand per
    // relationship; a path search joins the chain so far with the chain that
    // starts at its far node.  A node that repeats a bound variable continues
    // from that node.
    OpPtr planChain(const std::vector<ASTNode *> &elements, std::vector<std::string> &bound) {
        OpPtr chain;
        ASTNodePattern *previous = nullptr;
        for (size_t i = 0; i < elements.size(); i++) {
            ASTNode *e = elements[i];
            if (e->type == AST_NODE_PATTERN) {
                auto *node = reinterpret_cast<ASTNodePattern *>(e);
                // A new node met while a chain exists opens a second branch. In (a)-->(b),
                // (c)-->(b) the expand from a is crossed with a scan of c, and the second
                // relationship then expands into the bound b.
                if (!isBound(bound, varName(node->variable))) {
                    OpPtr s = scan(node, bound);
                    chain = chain ? make(Op::CartesianProduct, "", std::move(chain), std::move(s)) : std::move(s);
                }
                // Set for a bound node too: this is how a later pattern in the group continues
                // from a node that an earlier one reached.
                previous = node;
                continue;
            }
            // A relationship is planned only with a node before it and a node right after it. The
            // size test must come before elements[i + 1] is read.
            if (e->type != AST_REL_PATTERN || i + 1 >= elements.size() ||
                elements[i + 1]->type != AST_NODE_PATTERN || !previous)
                continue;
            auto *rel = reinterpret_cast<ASTRelPattern *>(e);
            // The increment consumes the far node together with the relationship, so the loop does
            // not meet it again and scan it.
            auto *far = reinterpret_cast<ASTNodePattern *>(elements[++i]);
            std::string relName = varName(rel->variable);
            // The near node is bound already; its labels and properties were checked there.
            std::string text = "(" + varName(previous->variable) + ")" + renderRelationship(rel) +
                               renderNode(far, LabelStyle::Alternatives);
            if (isVariableLength(rel)) {
                if (!relName.empty()) bind(relName, SlotKind::Path);
                // A path search needs both ends. An unbound far node is scanned as the second
                // input, while a bound one is already in the chain and leaves the search with one
                // child.
                OpPtr farSide = isBound(bound, varName(far->variable)) ? nullptr : scan(far, bound);
                chain = make(rel->is_shortest_path ? Op::ShortestPath : Op::VarLengthExpand, text, std::move(chain),
                             std::move(farSide));
            } else {
                if (!relName.empty()) bind(relName, SlotKind::Relationship);
                // Must be worked out before the far node is bound below, or each named far node
                // would look bound. (a)-->(b) binds b, whereas (a)-->(a) becomes an expand into a.
                bool into = isBound(bound, varName(far->variable));
                // The expand itself reaches the far node, so the node gets a slot but no scan.
                if (!into && !varName(far->variable).empty()) {
                    bound.push_back(varName(far->variable));
                    bind(varName(far->variable), SlotKind::Node);
                }
                chain = make(Op::Expand, (into ? "into " : "") + text, std::move(chain));
            }
            previous = far;
        }
        return chain;
    }

    // ---- Updates --------------------------------------------------------------

    Expected<OpPtr> planCreate(ASTCreate *create, OpPtr input) {
        auto patterns = listValues<ASTPattern>(create->patterns);
        if (patterns.empty()) return noPattern("CREATE needs a pattern");
        std::vector<std::string> parts;
        for (ASTPattern *p : patterns) {
            // An unknown or anonymous name yields no kind, which differs from Relationship, so
            // only a name already bound as one is refused: MATCH (a)-[r]->(b) CREATE (r) is an
            // error.
            for (ASTNode *e : listValues<ASTNode>(p->elements))
                if (e->type == AST_NODE_PATTERN && kindOf(elementVar(e)) == SlotKind::Relationship)
                    return syntax(elementVar(e) + " is a relationship, not a node");
            parts.push_back(renderPattern(p, LabelStyle::All));
        }
        return make(Op::Create, joined(parts), std::move(input));
    }

    Expected<OpPtr> planMerge(ASTMerge *merge, OpPtr input) {
        auto patterns = listValues<ASTPattern>(merge->patterns);
        if (patterns.empty()) return noPattern("MERGE needs a pattern");
        if (patterns.size() > 1) return syntax("MERGE takes one pattern");
        // Binds only names that are not visible yet, so that later clauses know their kind. After
        // MATCH (a), MERGE (a)-[r]->(b) adds slots for r and b and keeps the one of a. The check
        // runs anew for each element, so a name repeated in the pattern is bound once.
        for (ASTNode *e : listValues<ASTNode>(patterns[0]->elements))
            if (!kindOf(elementVar(e)))
                bind(elementVar(e), e->type == AST_NODE_PATTERN ? SlotKind::Node : SlotKind::Relationship);
        return make(Op::Merge, renderPattern(patterns[0], LabelStyle::All), std::move(input));
    }

    Expected<OpPtr> planDelete(ASTDelete *del, OpPtr input) {
        if (!del->variables) return unsupported("DELETE needs its variables");
        std::vector<std::string> names;
        for (ASTVariable *v : listValues<ASTVariable>(del->variables)) names.push_back(varName(v));
        return make(del->detach ? Op::DetachDelete : Op::Delete, joined(names), std::move(input));
    }

    // Labels change on node variables only; an unbound variable is skipped.
    Expected<std::string> labelItem(ASTVariable *var, list *labels, const char *verb) {
        std::string name = varName(var);
        auto kind = kindOf(name);
        // The verb completes the message: planSet passes "set on" and planRemove "removed from".
        if (kind && kind != SlotKind::Node) return syntax(std::string("labels can only be ") + verb + " nodes");
        std::string out = name;
        // An sds is a plain char pointer, so the list is read as values of char. Two labels A and
        // B on n give n:A:B.
        for (sds l : listValues<char>(labels)) out += ":" + text(l);
        return out;
    }

    Expected<OpPtr> planSet(ASTSet *set, OpPtr input) {
        if (!set->assignments) return unsupported("SET needs its assignments");
        std::vector<std::string> parts;
        // The parts keep the order of the query text, and one bad label item fails the whole
        // clause.
        for (ASTNode *a : listValues<ASTNode>(set->assignments)) {
            if (a->type == AST_PROPERTY_ASSIGNMENT) {
                auto *p = reinterpret_cast<ASTPropertyAssignment *>(a);
                parts.push_back(varName(p->variable) + "." + text(p->property) + " = " + renderExpression(p->value));
            } else if (a->type == AST_LABEL_ASSIGNMENT) {
                auto *l = reinterpret_cast<ASTLabelAssignment *>(a);
                Expected<std::string> item = labelItem(l->variable, l->labels, "set on");
                if (!item.ok()) return item.error();
                parts.push_back(item.value());
            }
        }
        return make(Op::Set, joined(parts), std::move(input));
    }

    Expected<OpPtr> planRemove(ASTRemove *remove, OpPtr input) {
        if (!remove->items) return unsupported("REMOVE needs its items");
        std::vector<std::string> parts;
        // Works like planSet: property and label removals share one Remove operator, whose detail
        // lists them in query order.
        for (ASTNode *a : listValues<ASTNode>(remove->items)) {
            if (a->type == AST_PROPERTY_ACCESS) {
                auto *p = reinterpret_cast<ASTPropertyAccess *>(a);
                parts.push_back(varName(p->variable) + "." + text(p->property));
            } else if (a->type == AST_LABEL_REMOVAL) {
                auto *l = reinterpret_cast<ASTLabelRemoval *>(a);
                Expected<std::string> item = labelItem(l->variable, l->labels, "removed from");
                if (!item.ok()) return item.error();
                parts.push_back(item.value());
            }
        }
        return make(Op::Remove, joined(parts), std::move(input));
    }

    // ---- Projections ------------------------------------------------------------

    // Project, then Distinct, Sort (on the records: the last key is the
    // primary one), Skip and Limit; a RETURN that more clauses follow is an
    // Emit whose input records the next clause takes.
    Expected<OpPtr> planReturn(ASTReturn *ret, OpPtr input, bool last) {
        // A RETURN without items adds no operator and passes its input through unchanged.
        if (!ret->items) return input;
        std::vector<std::string> parts;
        for (ASTNode *item : listValues<ASTNode>(ret->items)) parts.push_back(renderExpression(item));
        // Each step wraps the one before, so the plan reads backwards from the top: RETURN
        // DISTINCT a ORDER BY a LIMIT 5 prints as Limit, Sort, Distinct, Project.
        OpPtr out = make(Op::Project, joined(parts), std::move(input));
        if (ret->distinct) out = make(Op::Distinct, "", std::move(out));
        if (ret->order_by && listLength(ret->order_by)) {
            std::vector<std::string> keys;
            for (ASTOrderItem *o : listValues<ASTOrderItem>(ret->order_by))
                keys.push_back(renderExpression(o->expr) + (o->ascending ? "" : " DESC"));
            out = make(Op::Sort, joined(keys), std::move(out));
        }
        if (ret->skip_count > 0) out = make(Op::Skip, std::to_string(ret->skip_count), std::move(out));
        if (ret->limit_count > 0) out = make(Op::Limit, std::to_string(ret->limit_count), std::move(out));
        return last ? std::move(out) : make(Op::Emit, "", std::move(out));
    }

    Expected<OpPtr> planCall(ASTCall *call, OpPtr input) {
        if (!call->procedure_name) return unsupported("CALL needs a procedure name");
        return make(Op::ProcedureCall, text(call->procedure_name) + "()", std::move(input));
    }

    Expected<OpPtr> planIndex(ASTIndexCmd *cmd, OpPtr input) {
        // Returns before the label and key are read, as only creating and dropping an index use
        // them.
        if (cmd->op == INDEX_SHOW) return make(Op::ShowIndexes, "", std::move(input));
        std::string on = ":" + text(cmd->label) + "(" + text(cmd->key) + ")";
        return make(cmd->op == INDEX_CREATE ? Op::CreateIndex : Op::DropIndex, on, std::move(input));
    }

    // ---- LOAD CSV ------------------------------------------------------------------

    Expected<OpPtr> planLoadCsv(ASTLoadCSV *load, const std::vector<ASTNode *> &clauses, size_t rest, OpPtr input) {
        if (!load->file_path) return unsupported("LOAD CSV needs a file");
        std::string file = "'" + text(load->file_path) + "'";
        // These two forms become a single operator each and bind no row slot.
        if (load->load_type == LOAD_NODES) return make(Op::LoadCsvNodes, file, std::move(input));
        if (load->load_type == LOAD_RELATIONSHIPS) return make(Op::LoadCsvRelationships, file, std::move(input));

        std::string row = text(load->row_variable);
        std::string detail = row + " FROM " + file;
        if (load->with_headers) detail += " WITH HEADERS";
        // Shown only when it differs from the comma, so a plan without it means comma-separated
        // fields.
        if (load->field_terminator != ',') detail += std::string(" FIELDTERMINATOR '") + load->field_terminator + "'";
        OpPtr rows = make(Op::CsvRows, detail, std::move(input));
        // Done before visible_ is saved, and with nothing bound in between, because the code below
        // takes the last slot to be the row's.
        bind(row, SlotKind::Row);

        // Each row runs the clauses after it afresh: they see the row, not
        // the records of the clauses before the import.
        std::vector<size_t> outer = visible_;
        visible_.clear();
        // An unnamed row got no slot, and without this test the last slot of an earlier clause
        // would become visible in its place.
        if (!row.empty()) visible_.push_back(slots_.size() - 1);
        Expected<OpPtr> perRow = OpPtr();
        // A clause attached to the LOAD CSV node is planned by itself; otherwise the remaining
        // clauses of the query become the per-row part.
        if (load->execute_clause) {
            ASTNode *c = load->execute_clause;
            if (c->type == AST_CREATE)
                perRow = planCreate(reinterpret_cast<ASTCreate *>(c), make(Op::Argument, row));
            else if (c->type == AST_MERGE)
                perRow = planMerge(reinterpret_cast<ASTMerge *>(c), make(Op::Argument, row));
            else
                return unsupported("only CREATE or MERGE may follow LOAD CSV ... AS " + row);
        } else {
            // Starts from an Argument and not from a null input, so the first of these clauses
            // joins with the current row. A further LOAD CSV among them nests another Apply on the
            // right.
            perRow = planClauses(clauses, rest, make(Op::Argument, row));
        }
        // Bindings made per row drop out of sight here, but their slots stay in slots_ and are
        // listed by EXPLAIN.
        visible_ = std::move(outer);
        if (!perRow.ok()) return perRow.error();
        // The rows must be the first child and the per-row plan the second. LOAD CSV with AS row
        // and CREATE (n) gives an Apply over CsvRows and over a Create whose child is the
        // Argument.
        return make(Op::Apply, "", std::move(rows), std::move(perRow.value()));
    }
};

}  // namespace

Expected<LogicalPlan> planQuery(const ASTQuery &query, const graphDb *db) {
    if (!query.clauses) return unsupported("the query has no clauses");
    // The test relies on the enum order: the types from AST_CREATE_DB to AST_SLAVEOF_REMARKS must
    // stay together, and a clause type placed between them would be refused as well.
    for (ASTNode *c : listValues<ASTNode>(query.clauses))
        if (c && c->type >= AST_CREATE_DB && c->type <= AST_SLAVEOF_REMARKS)
            return unsupported("administration commands have no plan");
    return Planner(db).plan(query);
}

// Plans the query without running it; the database is consulted only to find indexes, so the same
// query can print a seek with one database and a scan with another.
Expected<std::string> explainQuery(const ASTQuery &query, const graphDb *db) {
    Expected<LogicalPlan> plan = planQuery(query, db);
    if (!plan.ok()) return plan.error();
    return explainText(plan.value());
}

}  // namespace korve::plan
