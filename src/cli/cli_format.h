// cli_format: prints protocol-2 results for people and for scripts - an
// aligned table (display-width aware), CSV, TSV or JSON lines - with
// graph values written as patterns: (:Person {name: "Ann"}),
// [:KNOWS {since: 2020}], (:A)-[:R]->(:B).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/cli_v2.h"

namespace korvecli {

enum class OutputFormat { Table, Csv, Tsv, Json, Raw };

// The format named text ("table", "csv", "tsv", "json", "raw"); false for
// any other name.
bool parseFormat(const char *text, OutputFormat *format);

// A value as a pattern or literal, as the table shows it.
std::string displayValue(const msgpack::object &value);
// A value as JSON: nodes {"id","labels","properties"}, relationships
// {"id","type","start","end","properties"}, paths {"nodes","relationships"}.
std::string jsonValue(const msgpack::object &value);

// Rows the table holds to size its columns before it shows them.
inline constexpr size_t TABLE_ROWS_HELD = 1000;

// Prints replies in one of the formats.  The table sizes its columns by the
// first TABLE_ROWS_HELD rows (all of a shorter result) before showing them;
// the others print each row as it comes.  Results go to out, errors (with
// the caret) to err; both streams are borrowed.
class FormatSink : public ReplySink {
public:
    FormatSink(OutputFormat format, FILE *out, FILE *err) : format_(format), out_(out), err_(err) {}
    bool header(const std::vector<std::string> &columns) override;
    bool row(const msgpack::object &row) override;
    bool summary(const msgpack::object &summary, size_t rows) override;
    bool error(const msgpack::object &error, const std::string &query) override;
    bool interrupted(size_t rows) override;
    bool cancelled() override;
    void protocolError(const std::string &why) override;

private:
    // Prints the rows held (the header first, fixing the widths); false when out failed.
    bool printHeld();
    std::string tableLine(const std::vector<std::string> &cells) const;
    std::string tableRule() const;

    OutputFormat format_;
    FILE *out_, *err_;
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> cells_;  // table rows not shown yet
    std::vector<size_t> widths_;                   // the table's column widths once its header is shown
    size_t tableRows_ = 0;                         // rows of the current table
};

}  // namespace korvecli
