// predicate: a MATCH's WHERE condition compiled against the elements of one
// chain embedding, answering as the clause executor's WHERE does today.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "graph/pkv.h"
#include "query/ast.h"

namespace korve::exec {

// A compiled condition.  It borrows the syntax tree's names, so it lives no
// longer than the parsed request.
class Predicate {
public:
    // The condition over an embedding whose element i is named names[i] (a
    // node at even places, a link at odd ones), or nullptr for a form it
    // does not cover (pattern predicates, parameters, forms the parser never
    // produces); the caller then leaves the query to the clause executor.
    static std::unique_ptr<Predicate> compile(const ASTExpression *where, const std::vector<std::string> &names);

    // Whether the embedding passes.  Cannot fail.
    bool holds(const std::vector<void *> &bound) const;

    struct Term;
    ~Predicate();

private:
    explicit Predicate(std::unique_ptr<Term> root);
    std::unique_ptr<Term> root_;
};

}  // namespace korve::exec
