// Result table parsing, comparison and rendering.
#include "results.h"

#include <algorithm>
#include <map>
#include <stdexcept>

namespace tck {

namespace {

// Builds expected tables from step text, compares them with actual ones and words the difference.
// Rows are compared through text keys made from their cells, so the treatment of list order is
// settled in the keys and the same code serves both settings. The comparison goes from columns to
// rows, and an empty string means a match. Rendered rows go into messages and play no part in the
// comparison.
std::string renderRow(const std::vector<Value> &row) {
    std::string out = "|";
    for (const Value &v : row) out += " " + render(v) + " |";
    return out;
}

// The length before each cell key keeps cells from running together: the keys ab and c give
// 2:ab1:c, while a and bc give 1:a2:bc.
std::string rowKey(const std::vector<Value> &row, ListOrder lists) {
    std::string key;
    for (const Value &v : row) {
        std::string k = canonicalKey(v, lists);
        key += std::to_string(k.size()) + ":" + k;
    }
    return key;
}

std::string columnList(const std::vector<std::string> &columns) {
    std::string out = "[";
    for (size_t i = 0; i < columns.size(); i++) out += (i ? ", " : "") + columns[i];
    return out + "]";
}

// Rows of `from` whose keys are not matched one for one by rows of `against`.
std::vector<const std::vector<Value> *> unmatched(const Table &from, const Table &against, ListOrder lists) {
    // Counts rows by key, so duplicates need as many partners. With 1, 1, 2 in `from` and 1, 2, 2
    // in `against`, the second 1 finds its count at zero and is returned.
    std::map<std::string, int> available;
    for (const auto &row : against.rows) available[rowKey(row, lists)]++;
    // The pointers lead into from.rows, so that table must outlive the result.
    std::vector<const std::vector<Value> *> out;
    for (const auto &row : from.rows) {
        auto it = available.find(rowKey(row, lists));
        if (it != available.end() && it->second > 0)
            it->second--;
        else
            out.push_back(&row);
    }
    return out;
}

void listRows(std::string &out, const char *title, const std::vector<const std::vector<Value> *> &rows) {
    if (rows.empty()) return;
    // The text starts with a line break, and compareTables relies on that to choose its separator.
    out += std::string("\n") + title + ":";
    const size_t limit = 10;
    for (size_t i = 0; i < rows.size() && i < limit; i++) out += "\n  " + renderRow(*rows[i]);
    if (rows.size() > limit) out += "\n  ... " + std::to_string(rows.size() - limit) + " more";
}

}  // namespace

Table parseExpectedTable(const std::vector<TableRow> &table) {
    if (table.empty()) throw std::invalid_argument("result table without a header row");
    Table t;
    t.columns = table.front();
    for (size_t r = 1; r < table.size(); r++) {
        std::vector<Value> row;
        for (size_t c = 0; c < table[r].size(); c++) {
            try {
                row.push_back(parseValue(table[r][c]));
            } catch (const ValueSyntaxError &e) {
                // r is 1 for the first row below the header, so the message counts value rows from
                // 1.
                throw ValueSyntaxError("row " + std::to_string(r) + ", column " + t.columns[c] + ": " + e.what());
            }
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

std::string compareTables(const Table &expected, const Table &actual, RowOrder rows, ListOrder lists) {
    if (expected.columns != actual.columns)
        return "columns differ: expected " + columnList(expected.columns) + ", got " + columnList(actual.columns);
    std::string diff;
    if (rows == RowOrder::InOrder) {
        // Looks at the rows both tables have and stops at the first difference. A surplus row
        // shows up in the size test below and is reported by count alone.
        for (size_t i = 0; i < expected.rows.size() && i < actual.rows.size(); i++) {
            if (rowKey(expected.rows[i], lists) != rowKey(actual.rows[i], lists)) {
                diff = "row " + std::to_string(i + 1) + " differs: expected " + renderRow(expected.rows[i]) +
                       ", got " + renderRow(actual.rows[i]);
                break;
            }
        }
        if (diff.empty() && expected.rows.size() == actual.rows.size()) return "";
    } else {
        // Both directions are needed: looking for the rows 1 among 1 and 2 finds nothing missing,
        // though a row is extra.
        auto missing = unmatched(expected, actual, lists);
        auto extra = unmatched(actual, expected, lists);
        if (missing.empty() && extra.empty()) return "";
        listRows(diff, "expected rows not returned", missing);
        listRows(diff, "returned rows not expected", extra);
    }
    std::string counts = expected.rows.size() == actual.rows.size()
                             ? "rows differ"
                             : "expected " + std::to_string(expected.rows.size()) + " rows, got " +
                                   std::to_string(actual.rows.size());
    // A row message is joined with "; ", while the row lists bring their own line break.
    return counts + (diff.empty() || diff[0] == '\n' ? "" : "; ") + diff;
}

std::string renderTable(const Table &t, size_t limit) {
    if (t.columns.empty()) return "(no columns, " + std::to_string(t.rows.size()) + " rows)";
    std::string out = "| ";
    for (const std::string &c : t.columns) out += c + " | ";
    // Drops the blank after the last bar.
    out.pop_back();
    for (size_t i = 0; i < t.rows.size() && i < limit; i++) out += "\n" + renderRow(t.rows[i]);
    if (t.rows.size() > limit) out += "\n... " + std::to_string(t.rows.size() - limit) + " more rows";
    return out;
}

}  // namespace tck
