// LOAD CSV as a row source: records are read one at a time from the file's
// bytes, so no table of the whole file is built.
#include "exec/cypher_csv.h"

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
                    if (clause_.withHeaders && !headers_) {
                        headers_ = std::move(fields_);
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
            headers_.reset();
        }
    }

    void reset() override {
        child_->reset();
        reader_.reset();
        headers_.reset();
    }
    std::vector<const Op *> inputs() const override { return {child_.get()}; }

private:
    Value record() {
        if (!clause_.withHeaders) {
            List items;
            items.reserve(fields_.size());
            for (std::string &f : fields_) items.push_back(fieldValue(f));
            return Value::list(std::move(items));
        }
        Map entries;
        for (size_t i = 0; i < headers_->size(); i++) {
            Value v = i < fields_.size() ? fieldValue(fields_[i]) : Value();
            // A name given twice keeps its last column.
            bool replaced = false;
            for (MapEntry &e : entries)
                if (e.key == (*headers_)[i]) {
                    e.value = v;
                    replaced = true;
                }
            if (!replaced) entries.push_back(MapEntry{(*headers_)[i], std::move(v)});
        }
        return Value::map(std::move(entries));
    }

    OpPtr child_;
    CsvClause clause_;
    CSVLoadOptions options_{};
    Row input_;
    std::unique_ptr<CsvRecordReader> reader_;
    std::optional<std::vector<std::string>> headers_;
    std::vector<std::string> fields_;
};

}  // namespace

OpPtr makeLoadCsv(OpPtr child, CsvClause clause) { return std::make_unique<LoadCsv>(std::move(child), std::move(clause)); }

}  // namespace korve::exec
