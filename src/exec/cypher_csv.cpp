// LOAD CSV as a row source: records are read one at a time from the file's
// bytes, so no table of the whole file is built.
#include "exec/cypher_csv.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "csv/csv_reader.h"
#include "exec/cypher_limits.h"
#include "foundation/status.h"
#include "value/value_error.h"

namespace korve::exec {

namespace {

// The import-folder name a file expression's value stands for: a plain
// name, or a file: URL whose path is taken inside the import folder (as
// file:///people.csv names people.csv there).
std::string importName(const Value &file) {
    if (file.kind() != Kind::String) failArgumentType("LOAD CSV FROM", "the file name as a string", file);
    const std::string &name = file.asString();
    size_t scheme = name.find("://");
    if (scheme == std::string::npos) return name;
    if (name.compare(0, scheme, "file") != 0)
        throw KorveError{ErrorKind::Argument, "LOAD CSV reads only files of the import folder, not " + name,
                         CSV_FILE_ERR, -1, "InvalidArgumentValue"};
    size_t path = scheme + 3;
    while (path < name.size() && name[path] == '/') path++;
    return name.substr(path);
}

Value fieldValue(std::string &text) { return text.empty() ? Value() : Value::string(std::move(text)); }

class LoadCsv final : public Op {
public:
    LoadCsv(OpPtr child, CsvClause clause) : child_(std::move(child)), clause_(std::move(clause)) {
        CSVLoadOptions *defaults = csvLoadOptionsCreate();
        options_ = *defaults;
        csvLoadOptionsFree(defaults);
        options_.field_terminator = clause_.fieldTerminator;
    }

    bool next(Row &row, Context &ctx) override {
        for (;;) {
            checkLimits(ctx);
            if (reader_) {
                if (reader_->next(fields_)) {
                    if (clause_.withHeaders && !columns_) {
                        columns_ = columnsOf(fields_);
                        continue;
                    }
                    row = input_;
                    setSlot(row, clause_.slot, record());
                    return true;
                }
                reader_.reset();
            }
            if (!child_->next(input_, ctx)) return false;
            Expected<std::unique_ptr<CsvRecordReader>> opened =
                CsvRecordReader::open(importName(clause_.file(input_, ctx)), options_);
            if (!opened.ok()) throw opened.error();
            reader_ = std::move(opened.value());
            columns_.reset();
        }
    }

    void reset() override {
        child_->reset();
        reader_.reset();
        columns_.reset();
    }
    std::vector<const Op *> inputs() const override { return {child_.get()}; }

private:
    // A map key and the field it takes its value from.
    struct Column {
        std::string name;
        size_t field;
    };

    // The map keys of a header, in the order they first appear; a name given
    // twice takes its last column.  Worked out once per file.
    static std::vector<Column> columnsOf(const std::vector<std::string> &header) {
        std::vector<Column> columns;
        for (size_t i = 0; i < header.size(); i++) {
            auto same = std::find_if(columns.begin(), columns.end(), [&](const Column &c) { return c.name == header[i]; });
            if (same != columns.end())
                same->field = i;
            else
                columns.push_back(Column{header[i], i});
        }
        return columns;
    }

    Value record() {
        if (!clause_.withHeaders) {
            List items;
            items.reserve(fields_.size());
            for (std::string &f : fields_) items.push_back(fieldValue(f));
            return Value::list(std::move(items));
        }
        Map entries;
        entries.reserve(columns_->size());
        for (const Column &c : *columns_)
            entries.push_back(MapEntry{c.name, c.field < fields_.size() ? fieldValue(fields_[c.field]) : Value()});
        return Value::map(std::move(entries));
    }

    OpPtr child_;
    CsvClause clause_;
    CSVLoadOptions options_{};
    Row input_;
    std::unique_ptr<CsvRecordReader> reader_;
    std::optional<std::vector<Column>> columns_;  // with headers, once the header is read
    std::vector<std::string> fields_;
};

}  // namespace

OpPtr makeLoadCsv(OpPtr child, CsvClause clause) { return std::make_unique<LoadCsv>(std::move(child), std::move(clause)); }

}  // namespace korve::exec
