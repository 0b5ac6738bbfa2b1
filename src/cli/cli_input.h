// cli_input: splits typed or scripted text into statements the way Cypher
// shells do - at ';' outside quotes and comments, or at a line end where
// every bracket and quote is closed - with '\' continuing a line.
#pragma once

#include <string>
#include <vector>

namespace korvecli {

// Collects lines and hands out the statements they complete.
class StatementSplitter {
public:
    // lineEnds: a line that ends with brackets and quotes balanced ends its
    // statement (interactive input); otherwise only ';' and finish() do.
    explicit StatementSplitter(bool lineEnds) : lineEnds_(lineEnds) {}

    // Adds one line (without its line feed) and returns the statements it
    // completed, trimmed, empty ones left out.  Cannot fail.
    std::vector<std::string> addLine(const std::string &line);
    // The text still waiting for its end (trimmed), and forgets it: the last
    // statement of a script, or what Ctrl-C throws away.  Cannot fail.
    std::string finish();
    // Whether a statement has been started and not yet ended.
    bool pending() const;

private:
    // Scans pending_ from scanned_ on, moving finished statements to out.
    void scan(std::vector<std::string> &out, bool lineEnd);

    bool lineEnds_;
    std::string pending_;
    size_t scanned_ = 0;  // pending_ is scanned up to here, in the state below
    char quote_ = 0;      // ', " or ` while inside one
    bool escape_ = false; // the last character was a backslash inside a quote
    bool blockComment_ = false;
    int depth_ = 0;       // open ( [ {
};

// Whether text holds a ';' outside quotes and comments: a script with one
// is split at ';' only, so that its statements may span lines.
bool hasTerminator(const std::string &text);

// Splits a whole text (a -e argument or a script) into its statements.
std::vector<std::string> splitScript(const std::string &text, bool lineEnds);

}  // namespace korvecli
