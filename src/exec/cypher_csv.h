// cypher_csv: LOAD CSV as a row source of the Cypher runtime - each record
// of a file in the import folder becomes one row, a list of its fields or,
// with headers, a map from the header's names.
#pragma once

#include "exec/cypher_row.h"

namespace korve::exec {

struct CsvClause {
    Eval file;              // the file name: a name inside the import folder or file:///name
    int slot = 0;           // where each record goes
    bool withHeaders = false;
    char fieldTerminator = ',';
};

// For each row of child, one row per record of the file its file expression
// names, the record in the clause's slot.  Empty fields are null; with
// headers, fields past the header's are dropped and missing ones are null.
// Fails (Database, CSV_FILE_ERR) for a file that cannot be read or a
// malformed record, (Type) for a file name that is not a string, and
// (Argument) for a URL of another scheme.
OpPtr makeLoadCsv(OpPtr child, CsvClause clause);

}  // namespace korve::exec
