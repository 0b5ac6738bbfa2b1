// cli_complete: what Tab completes in the console - keywords, labels,
// relationship types, property keys, procedure names and console commands -
// chosen by what stands before the cursor.
#pragma once

#include <string>
#include <vector>

namespace korvecli {

// The names the server knows, fetched when the session starts and after
// writes.
struct Vocabulary {
    std::vector<std::string> labels, types, keys, procedures;
};

// What to do for Tab: insert text at the cursor, and, when several names
// fit, the names to show.
struct Completion {
    std::string insert;
    std::vector<std::string> choices;
};

// Completes the word that ends at the end of before (the line up to the
// cursor): after ':' a label or type, after "x." a property key, a word
// with a '.' a procedure, at the start of a line with ':' a command, else a
// keyword (in the case the word is typed in) or a procedure.  A single
// match is completed with a space after it (none after a procedure, whose
// brackets follow).  Cannot fail.
Completion complete(const std::string &before, const Vocabulary &names);

// The console's own commands.
const std::vector<std::string> &consoleCommands();

}  // namespace korvecli
