// csv_reader: reads a CSV file from the import folder into a table of text cells.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/error.h"

// Folder every CSV name is resolved in by default, relative to the server's
// working directory.  No name can reach a file outside the import folder.
inline constexpr const char *CSV_IMPORT_DIR = "../../import/";

// Makes `folder` (ending with '/') the import folder; "" restores
// CSV_IMPORT_DIR.  Set once at start, before requests run.  Cannot fail.
void csvSetImportDir(const char *folder);
// The import folder in use.
const char *csvImportDir();

// How a file is read.  Created with the defaults by csvLoadOptionsCreate.
struct CSVLoadOptions {
    int with_headers;       // the first record holds the column names (default 0)
    char field_terminator;  // separates fields (',')
    char quote_char;        // encloses a field; doubled inside one it stands for itself ('"')
    char escape_char;       // kept for callers; the parser does not use it ('"')
    int skip_blank_lines;   // records holding only spaces and tabs are skipped (1)
    int trim_whitespace;    // blanks around a field's text are removed (1)
};

// A file read into memory.  Every cell and header is a separate zmalloc
// string owned by the table; csvTableFree releases them all.  The row arrays
// are slices of one block: replace cells, never the rows themselves.
struct CSVTable {
    char ***table;    // rows x cols cells; a cell is a NUL-terminated string or NULL
    int rows;         // data rows, the header row not included
    int cols;         // columns: the longest record's field count
    int cells;        // cells filled
    char **headers;   // cols names, or NULL when the file has no header row
    int has_headers;  // copied from with_headers
};

// States of the field parser.
enum CSVParseState : int {
    CSV_STATE_FIELD_START = 0,
    CSV_STATE_FIELD_DATA = 1,
    CSV_STATE_QUOTED_FIELD = 2,
    CSV_STATE_QUOTE_IN_QUOTED_FIELD = 3,
    CSV_STATE_FIELD_END = 4,
};

// New options with the defaults above.  Cannot fail; release with
// csvLoadOptionsFree.
CSVLoadOptions *csvLoadOptionsCreate();

// Releases options; NULL is ignored.
void csvLoadOptionsFree(CSVLoadOptions *options);

// New table of rows x cols NULL cells, no headers, cells 0.  Returns NULL
// when either count is 0 or less, or when rows x cols exceeds what the int
// cell counter can hold.
CSVTable *csvTableCreate(int rows, int cols);

// Releases every cell, header and array of the table, then the record; NULL
// is ignored.
void csvTableFree(CSVTable *table);

// Skips leading spaces and tabs and cuts trailing spaces, tabs, carriage
// returns and line feeds off in place.  Returns a pointer into str; NULL for
// NULL.
char *trimWhitespace(char *str);

// 1 when the line starting at `line` holds nothing but spaces and tabs up to
// its line break (carriage return or line feed) or the terminating NUL, and
// for NULL; else 0.  Looks no further than the end of that one line.
int isBlankLine(const char *line);

// Reads one field from the NUL-terminated text at *input and advances
// *input: past the field terminator that ends it, or onto the line break or
// the NUL that ends it.  Returns the field as a new zmalloc string (release
// with zfree), trimmed when trim_whitespace is set; the field's length is not
// limited.  Returns NULL when a quoted field is malformed (a character other
// than a quote, the terminator or a line break follows its closing quote, or
// the text ends inside it), *input then points at the fault.  *field_complete
// is set to 1 on every return except for NULL arguments (input, *input or
// options), which return NULL and leave everything unchanged.
char *parseCSVField(const char **input, CSVLoadOptions *options, int *field_complete);

// Parses content_len bytes of CSV text (no terminating NUL needed) into a
// new table stored in *table and returns 1.  Records end at CR LF, LF or a
// lone CR outside quotes; a last record without a line break counts too.
// Shorter records are padded with empty strings up to the longest one.  On
// any failure (NULL arguments, no data, a malformed quoted field, a NUL byte,
// headers without data) returns 0 with *table NULL and a log line.
int parseCSVContent(const char *content, size_t content_len, CSVLoadOptions *options,
                    CSVTable **table);

// Reads the file `path`, resolved inside the import folder, into a new table
// stored in *table and returns 1; NULL options mean the defaults.  Names may
// hold sub-folders ('/' or '\' separated).  Returns 0 with *table NULL and a
// log line for NULL arguments, a name that would leave the import folder (an
// absolute path, too many "..", a symbolic link pointing out of it), a name
// too long for a path, a file that cannot be read, a file larger than the
// request may hold within query-memory-limit, and content that cannot be
// parsed.
int loadCSV(const char *path, CSVLoadOptions *options, CSVTable **table);

// A CSV file of the import folder read one record at a time, for readers
// that stream rows rather than hold a table: each record keeps its own
// number of fields, and a file with no record simply has none.  Owns the
// file's bytes (zmalloc, so a request's memory measure counts them).
class CsvRecordReader {
public:
    CsvRecordReader(const CsvRecordReader &) = delete;
    CsvRecordReader &operator=(const CsvRecordReader &) = delete;
    ~CsvRecordReader();

    // Reads the file `name`, resolved inside the import folder as loadCSV
    // does, with the options' terminator, quote, blank-line and trimming
    // rules.  Fails (Database, NO_MEM_ERR) for a file larger than the
    // request may hold within query-memory-limit; (Database, CSV_FILE_ERR)
    // for a name that would leave the folder, is too long, or names nothing
    // readable, and for a malformed
    // record anywhere in the file (a quoted field left open, text after a
    // closing quote, a NUL byte), naming the record and field.
    static korve::Expected<std::unique_ptr<CsvRecordReader>> open(const std::string &name,
                                                                  const CSVLoadOptions &options);

    // The next record's fields into `fields` (true), or false at the end.
    // The whole file was checked by open(), so this does not fail.
    bool next(std::vector<std::string> &fields);

private:
    CsvRecordReader(char *content, size_t len, const CSVLoadOptions &options);
    // Passes the next record, storing its fields unless fields is NULL.
    // Fails (Database, CSV_FILE_ERR) on a malformed quoted field or a NUL
    // byte, naming the record and field.
    korve::Expected<bool> advance(std::vector<std::string> *fields);

    char *content_;  // zmalloc, owned
    const char *pos_;
    const char *end_;
    CSVLoadOptions options_;
    size_t record_ = 0;
};
