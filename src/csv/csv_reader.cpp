// CSV reader: import-folder confinement, the field state machine and the
// two passes (measure, then fill) over the file content.
#include "csv/csv_reader.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "foundation/util.h"
#include "foundation/zmalloc.h"

namespace {

// How scanField ended a field.
enum class FieldStop : uint8_t {
    Terminator,       // the field terminator followed; it was consumed
    LineBreak,        // a carriage return or line feed followed; left in the input
    EndOfText,        // the bound or a NUL byte was reached
    StrayAfterQuote,  // a character other than quote, terminator or break after a closing quote
    UnclosedQuote,    // the text ended inside a quoted field
};

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The first byte at or after p that is not a space or tab; end when none.
const char *skipBlanks(const char *p, const char *end) {
    while (p != end && isBlank(*p)) ++p;
    return p;
}

// Passes one line break (CR LF, LF or a lone CR) at p, if there is one.
const char *pastLineBreak(const char *p, const char *end) {
    if (p != end && *p == '\r') ++p;
    if (p != end && *p == '\n') ++p;
    return p;
}

// Ends the field when *p is the terminator (consumed) or a line break (left
// in the input) and records which in *stop; false for any other byte.
bool endsField(const char *&p, char term, FieldStop *stop) {
    if (*p == term) {
        *stop = FieldStop::Terminator;
        ++p;
        return true;
    }
    if (isLineBreak(*p)) {
        *stop = FieldStop::LineBreak;
        return true;
    }
    return false;
}

// Reads one field at *input, appending its text (untrimmed) to *out when out
// is not NULL.  The text ends at `end` or at a NUL byte, whichever comes
// first; end may be NULL for NUL-terminated text.  Leaves *input after a
// consumed terminator, on a line break, at the end, or on the faulty byte.
FieldStop scanField(const char **input, const char *end, const CSVLoadOptions *o,
                    std::string *out) {
    const char *p = *input;
    const char term = o->field_terminator;
    const char quote = o->quote_char;
    auto atEnd = [end](const char *q) { return q == end || *q == '\0'; };

    CSVParseState state = CSV_STATE_FIELD_START;
    FieldStop stop = FieldStop::EndOfText;
    while (state != CSV_STATE_FIELD_END && !atEnd(p)) {
        const char c = *p;
        switch (state) {
        case CSV_STATE_FIELD_START:
            if (c == quote) {
                state = CSV_STATE_QUOTED_FIELD;
                ++p;
            } else if (endsField(p, term, &stop)) {
                state = CSV_STATE_FIELD_END;
            } else if (isBlank(c)) {
                if (!o->trim_whitespace && out) out->push_back(c);
                ++p;
            } else {
                state = CSV_STATE_FIELD_DATA;  // the data run below stores c
            }
            break;
        case CSV_STATE_FIELD_DATA: {
            const char *run = p;
            while (!atEnd(p) && *p != term && !isLineBreak(*p)) ++p;
            if (out) out->append(run, static_cast<size_t>(p - run));
            if (!atEnd(p) && endsField(p, term, &stop)) state = CSV_STATE_FIELD_END;
            break;
        }
        case CSV_STATE_QUOTED_FIELD: {
            const char *run = p;
            while (!atEnd(p) && *p != quote) ++p;
            if (out) out->append(run, static_cast<size_t>(p - run));
            if (!atEnd(p)) {
                state = CSV_STATE_QUOTE_IN_QUOTED_FIELD;
                ++p;
            }
            break;
        }
        case CSV_STATE_QUOTE_IN_QUOTED_FIELD:
            if (c == quote) {  // a doubled quote stands for one quote
                if (out) out->push_back(quote);
                state = CSV_STATE_QUOTED_FIELD;
                ++p;
            } else if (endsField(p, term, &stop)) {
                state = CSV_STATE_FIELD_END;
            } else {
                *input = p;
                return FieldStop::StrayAfterQuote;
            }
            break;
        case CSV_STATE_FIELD_END:
            break;
        }
    }
    *input = p;
    return state == CSV_STATE_QUOTED_FIELD ? FieldStop::UnclosedQuote : stop;
}

// The end of [begin, end) once trailing spaces, tabs and line breaks are cut.
const char *trimmedEnd(const char *begin, const char *end) {
    while (end != begin && (isBlank(end[-1]) || isLineBreak(end[-1]))) --end;
    return end;
}

// A new zmalloc copy of a field's text, trimmed when the options ask for it.
char *makeCell(const std::string &text, const CSVLoadOptions *o) {
    const char *begin = text.data();
    const char *end = begin + text.size();
    if (o->trim_whitespace) {
        begin = skipBlanks(begin, end);
        end = trimmedEnd(begin, end);
    }
    const size_t len = static_cast<size_t>(end - begin);
    char *cell = static_cast<char *>(zmalloc(len + 1));
    std::memcpy(cell, begin, len);
    cell[len] = '\0';
    return cell;
}

// Size of the content as records x longest record.
struct CsvShape {
    size_t records = 0;
    size_t maxFields = 0;
};

// Puts one field (record and field numbers 1-based) into the header or the
// data row it belongs to.  Takes ownership of cell.
bool storeField(CSVTable *t, size_t record, size_t field, char *cell) {
    if (field > static_cast<size_t>(t->cols)) {
        printLog(LL_ERROR, "Column index out of bounds: %zu >= %d", field - 1, t->cols);
        zfree(cell);
        return false;
    }
    if (t->has_headers && record == 1) {
        if (!t->headers) t->headers = static_cast<char **>(zcalloc(sizeof(char *) * t->cols));
        t->headers[field - 1] = cell;
        return true;
    }
    size_t row = record - 1 - (t->has_headers ? 1 : 0);
    if (row >= static_cast<size_t>(t->rows)) {
        printLog(LL_ERROR, "Row index out of bounds: %zu >= %d", row, t->rows);
        zfree(cell);
        return false;
    }
    t->table[row][field - 1] = cell;
    t->cells++;
    return true;
}

// Walks every record of the content.  Both passes run this one walk, so the
// table is always sized for exactly what the filling pass stores: with table
// NULL it only measures the content into *shape; otherwise it stores every
// field into the table and pads short records with empty strings.
bool walkContent(const char *content, size_t len, const CSVLoadOptions *o, CSVTable *table,
                 CsvShape *shape) {
    const char *pos = content;
    const char *end = content + len;
    std::string text;
    size_t record = 0;
    while (pos != end) {
        if (o->skip_blank_lines) {
            const char *q = skipBlanks(pos, end);
            if (q == end || isLineBreak(*q)) {
                pos = pastLineBreak(q, end);
                continue;
            }
        }
        ++record;
        size_t field = 0;
        FieldStop stop;
        do {
            ++field;
            text.clear();
            stop = scanField(&pos, end, o, table ? &text : nullptr);
            // A field stopped by a NUL byte rather than by the end of the content.
            if ((stop == FieldStop::EndOfText || stop == FieldStop::UnclosedQuote) && pos != end) {
                printLog(LL_ERROR, "NUL byte in CSV content at row %zu, col %zu", record, field);
                return false;
            }
            if (stop == FieldStop::StrayAfterQuote) {
                printLog(LL_ERROR, "Failed to parse CSV field at row %zu, col %zu", record, field);
                return false;
            }
            if (stop == FieldStop::UnclosedQuote) {
                printLog(LL_ERROR, "Unclosed quoted field at row %zu, col %zu", record, field);
                return false;
            }
            if (table && !storeField(table, record, field, makeCell(text, o))) return false;
        } while (stop == FieldStop::Terminator);

        if (table) {
            for (size_t f = field + 1; f <= static_cast<size_t>(table->cols); ++f)
                if (!storeField(table, record, f, zstrdup(""))) return false;
        }
        if (field > shape->maxFields) shape->maxFields = field;
        pos = pastLineBreak(pos, end);
    }
    shape->records = record;
    return true;
}

// The import folder when the dir setting moved it; empty: CSV_IMPORT_DIR.
std::string g_importDir;

// Outcome of resolving a name inside the import folder.
enum class PathCheck : uint8_t { Ok, Outside, TooLong, Unreadable };

// Resolves `name` inside the import folder.  *shown receives the lexical path
// (import folder plus the normalised name) for messages; *real the fully
// resolved path to open, which lies inside the real import folder.
PathCheck resolveImportPath(const char *name, std::string *shown, std::string *real) {
    // Both separators split folders, as they do for the file name elsewhere.
    if (name[0] == '/' || name[0] == '\\') return PathCheck::Outside;
    std::vector<std::string> parts;
    std::string part;
    for (const char *p = name;; ++p) {
        if (*p != '\0' && *p != '/' && *p != '\\') {
            part.push_back(*p);
            continue;
        }
        if (part == "..") {
            if (parts.empty()) return PathCheck::Outside;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
        if (*p == '\0') break;
    }
    *shown = csvImportDir();
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) shown->push_back('/');
        shown->append(parts[i]);
    }
    if (shown->size() >= PATH_MAX) return PathCheck::TooLong;

    // The lexical check cannot see symbolic links: compare the real paths.
    using CPath = std::unique_ptr<char, decltype(&std::free)>;
    CPath folder(::realpath(csvImportDir(), nullptr), &std::free);
    if (!folder) return PathCheck::Unreadable;
    CPath file(::realpath(shown->c_str(), nullptr), &std::free);
    if (!file) return errno == ENAMETOOLONG ? PathCheck::TooLong : PathCheck::Unreadable;
    const size_t flen = std::strlen(folder.get());
    const bool below = std::strncmp(file.get(), folder.get(), flen) == 0 &&
                       (folder.get()[flen - 1] == '/' || file.get()[flen] == '/');
    if (!below && std::strcmp(file.get(), folder.get()) != 0) return PathCheck::Outside;

    // Only regular files: the folder itself gives nothing and a FIFO would block.
    struct stat st{};
    if (::stat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return PathCheck::Unreadable;
    *real = file.get();
    return PathCheck::Ok;
}

// The size of the resolved file `real` when the request may hold it whole
// within query-memory-limit; nullopt when it may not (or cannot be told),
// so that a file larger than the memory the request may take is refused
// before it is read rather than taking the server's memory.
std::optional<size_t> sizeWithinLimit(const std::string &real) {
    struct stat st{};
    if (::stat(real.c_str(), &st) != 0 || st.st_size < 0) return std::nullopt;
    auto size = static_cast<size_t>(st.st_size);
    if (!requestMemoryAllows(size + 1)) return std::nullopt;
    return size;
}

}  // namespace

void csvSetImportDir(const char *folder) { g_importDir = folder ? folder : ""; }

const char *csvImportDir() { return g_importDir.empty() ? CSV_IMPORT_DIR : g_importDir.c_str(); }

CSVLoadOptions *csvLoadOptionsCreate() {
    auto *o = static_cast<CSVLoadOptions *>(zmalloc(sizeof(CSVLoadOptions)));
    o->with_headers = 0;
    o->field_terminator = ',';
    o->quote_char = '"';
    o->escape_char = '"';
    o->skip_blank_lines = 1;
    o->trim_whitespace = 1;
    return o;
}

void csvLoadOptionsFree(CSVLoadOptions *options) { zfree(options); }

CSVTable *csvTableCreate(int rows, int cols) {
    if (rows <= 0 || cols <= 0) return nullptr;
    if (static_cast<long long>(rows) * cols > INT_MAX) return nullptr;
    auto *t = static_cast<CSVTable *>(zmalloc(sizeof(CSVTable)));
    // The rows are slices of one block of cell pointers: one allocation
    // instead of one per row, which matters for files of millions of rows.
    t->table = static_cast<char ***>(zmalloc(sizeof(char **) * rows));
    char **cells = static_cast<char **>(zcalloc(sizeof(char *) * rows * cols));
    for (int r = 0; r < rows; ++r) t->table[r] = cells + static_cast<size_t>(r) * cols;
    t->rows = rows;
    t->cols = cols;
    t->cells = 0;
    t->headers = nullptr;
    t->has_headers = 0;
    return t;
}

void csvTableFree(CSVTable *table) {
    if (!table) return;
    for (int r = 0; r < table->rows; ++r)
        for (int c = 0; c < table->cols; ++c) zfree(table->table[r][c]);
    zfree(table->table[0]);  // the block all rows are slices of
    zfree(table->table);
    if (table->headers) {
        for (int c = 0; c < table->cols; ++c) zfree(table->headers[c]);
        zfree(table->headers);
    }
    zfree(table);
}

char *trimWhitespace(char *str) {
    if (!str) return nullptr;
    const size_t len = std::strlen(str);
    char *start = const_cast<char *>(skipBlanks(str, str + len));
    *const_cast<char *>(trimmedEnd(start, str + len)) = '\0';
    return start;
}

int isBlankLine(const char *line) {
    if (!line) return 1;
    const char *lineEnd = line + std::strcspn(line, "\r\n");
    return skipBlanks(line, lineEnd) == lineEnd;
}

char *parseCSVField(const char **input, CSVLoadOptions *options, int *field_complete) {
    if (!input || !*input || !options) return nullptr;
    std::string text;
    FieldStop stop = scanField(input, nullptr, options, &text);
    if (field_complete) *field_complete = 1;
    if (stop == FieldStop::StrayAfterQuote || stop == FieldStop::UnclosedQuote) return nullptr;
    return makeCell(text, options);
}

int parseCSVContent(const char *content, size_t content_len, CSVLoadOptions *options,
                    CSVTable **table) {
    if (!content || !options || !table) {
        printLog(LL_ERROR, "Invalid parameters for parseCSVContent");
        return 0;
    }
    *table = nullptr;

    CsvShape shape;
    if (!walkContent(content, content_len, options, nullptr, &shape)) return 0;
    if (shape.records == 0 || shape.maxFields == 0) {
        printLog(LL_WARNING, "CSV file is empty or has no valid data");
        return 0;
    }

    const size_t rows = shape.records - (options->with_headers ? 1 : 0);
    CSVTable *t = nullptr;
    if (rows <= INT_MAX && shape.maxFields <= INT_MAX)
        t = csvTableCreate(static_cast<int>(rows), static_cast<int>(shape.maxFields));
    if (!t) {
        printLog(LL_ERROR, "Failed to create CSV table");
        return 0;
    }
    t->has_headers = options->with_headers ? 1 : 0;

    CsvShape filled;
    if (!walkContent(content, content_len, options, t, &filled)) {
        csvTableFree(t);
        return 0;
    }
    *table = t;
    return 1;
}

int loadCSV(const char *path, CSVLoadOptions *options, CSVTable **table) {
    if (!path || !table) {
        printLog(LL_ERROR, "Invalid parameters for loadCSV");
        return 0;
    }
    *table = nullptr;

    std::string shown, real;
    switch (resolveImportPath(path, &shown, &real)) {
    case PathCheck::Ok:
        break;
    case PathCheck::Outside:
        printLog(LL_ERROR, "CSV file outside the import folder refused: %s", path);
        return 0;
    case PathCheck::TooLong:
        printLog(LL_ERROR, "File path too long");
        return 0;
    case PathCheck::Unreadable:
        printLog(LL_ERROR, "Failed to read CSV file: %s", shown.c_str());
        return 0;
    }

    if (!sizeWithinLimit(real)) {
        printLog(LL_ERROR, "CSV file larger than query-memory-limit allows: %s", shown.c_str());
        return 0;
    }
    size_t len = 0;
    char *content = fileRead(real.c_str(), &len);
    if (!content) {
        printLog(LL_ERROR, "Failed to read CSV file: %s", shown.c_str());
        return 0;
    }
    CSVLoadOptions *defaults = options ? nullptr : csvLoadOptionsCreate();
    int ok = parseCSVContent(content, len, options ? options : defaults, table);
    csvLoadOptionsFree(defaults);
    zfree(content);
    if (ok)
        printLog(LL_INFO, "Successfully loaded CSV file: %s (%d rows, %d cols)", shown.c_str(),
                 (*table)->rows, (*table)->cols);
    return ok;
}

CsvRecordReader::CsvRecordReader(char *content, size_t len, const CSVLoadOptions &options)
    : content_(content), pos_(content), end_(content + len), options_(options) {}

CsvRecordReader::~CsvRecordReader() { zfree(content_); }

korve::Expected<std::unique_ptr<CsvRecordReader>> CsvRecordReader::open(const std::string &name,
                                                                        const CSVLoadOptions &options) {
    auto failure = [&](const char *why) {
        return KorveError{ErrorKind::Database, "cannot read CSV file '" + name + "': " + why, CSV_FILE_ERR};
    };
    if (name.find('\0') != std::string::npos) return failure("the name holds a NUL byte");
    std::string shown, real;
    switch (resolveImportPath(name.c_str(), &shown, &real)) {
    case PathCheck::Ok: break;
    case PathCheck::Outside: return failure("it lies outside the import folder");
    case PathCheck::TooLong: return failure("the path is too long");
    case PathCheck::Unreadable: return failure("no such readable file in the import folder");
    }
    if (!sizeWithinLimit(real))
        return KorveError{ErrorKind::Database, "cannot read CSV file '" + name + "': it is larger than query-memory-limit allows",
                          NO_MEM_ERR};
    size_t len = 0;
    char *content = fileRead(real.c_str(), &len);
    if (!content) return failure("no such readable file in the import folder");
    std::unique_ptr<CsvRecordReader> reader(new CsvRecordReader(content, len, options));
    // A malformed record anywhere fails the open, before any row is used.
    for (;;) {
        korve::Expected<bool> more = reader->advance(nullptr);
        if (!more.ok()) return more.error();
        if (!more.value()) break;
    }
    reader->pos_ = reader->content_;
    reader->record_ = 0;
    return reader;
}

bool CsvRecordReader::next(std::vector<std::string> &fields) {
    korve::Expected<bool> more = advance(&fields);
    return more.ok() && more.value();
}

korve::Expected<bool> CsvRecordReader::advance(std::vector<std::string> *fields) {
    if (fields) fields->clear();
    if (options_.skip_blank_lines) {
        for (;;) {
            const char *q = skipBlanks(pos_, end_);
            if (q == end_ || !isLineBreak(*q)) break;
            pos_ = pastLineBreak(q, end_);
        }
        if (skipBlanks(pos_, end_) == end_) pos_ = end_;
    }
    if (pos_ == end_) return false;
    ++record_;
    std::string text;
    FieldStop stop;
    size_t field = 0;
    do {
        ++field;
        text.clear();
        stop = scanField(&pos_, end_, &options_, fields ? &text : nullptr);
        auto fault = [&](const char *what) {
            return KorveError{ErrorKind::Database,
                              std::string(what) + " in the CSV file at record " + std::to_string(record_) +
                                  ", field " + std::to_string(field),
                              CSV_FILE_ERR};
        };
        if ((stop == FieldStop::EndOfText || stop == FieldStop::UnclosedQuote) && pos_ != end_)
            return fault("NUL byte");
        if (stop == FieldStop::StrayAfterQuote) return fault("text after a closing quote");
        if (stop == FieldStop::UnclosedQuote) return fault("unclosed quoted field");
        if (fields) {
            char *cell = makeCell(text, &options_);
            fields->emplace_back(cell);
            zfree(cell);
        }
    } while (stop == FieldStop::Terminator);
    pos_ = pastLineBreak(pos_, end_);
    return true;
}
