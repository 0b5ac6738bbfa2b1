// results: result tables - the expected one read from a scenario's step
// table, the actual one from the engine - and their comparison by the kit's
// rules (columns in order; rows in order or as a multiset).
#pragma once

#include <string>
#include <vector>

#include "gherkin.h"
#include "value.h"

namespace tck {

struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;  // each as wide as columns
};

enum class RowOrder { InOrder, Any };

// Reads a step table: the first row names the columns, each later row holds
// values in the kit's notation.  Throws ValueSyntaxError naming the row and
// column of a cell that is not a value, std::invalid_argument for an empty
// step table.
Table parseExpectedTable(const std::vector<TableRow> &table);

// Empty when `actual` matches `expected`, else what differs: the column
// lists, the row count, the first differing row (InOrder), or the rows
// missing and the rows not expected (Any).
std::string compareTables(const Table &expected, const Table &actual, RowOrder rows, ListOrder lists);

// "| a | b |" lines of the table, at most `limit` rows, for messages.
std::string renderTable(const Table &t, size_t limit = 10);

}  // namespace tck
