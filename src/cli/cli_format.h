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

// Prints replies in one of the formats.  The table waits for the last row
// to size its columns; the others print each row as it comes.  Results go
// to out, errors (with the caret) to err; both streams are borrowed.
class FormatSink : public ReplySink {
public:
    FormatSink(OutputFormat format, FILE *out, FILE *err) : format_(format), out_(out), err_(err) {}
    bool header(const std::vector<std::string> &columns) override;
    bool row(const msgpack::object &row) override;
    bool summary(const msgpack::object &summary, size_t rows) override;
    bool error(const msgpack::object &error, const std::string &query) override;
    bool interrupted(size_t rows) override;
    void protocolError(const std::string &why) override;

private:
    bool printTable();

    OutputFormat format_;
    FILE *out_, *err_;
    std::vector<std::string> columns_;
    std::vector<std::vector<std::string>> cells_;  // the table's rows, kept until the end
};

}  // namespace korvecli
