// Statement splitting for the console client.
#include "cli/cli_input.h"

namespace korvecli {

namespace {

// Splits text into statements with a character scanner over a buffer that grows line by line.
// addLine() appends a line and runs scan(), which cuts a statement at each ';' outside quotes and
// comments and, in line-end mode, at a balanced line end. The scan position and the quote, comment
// and bracket state last between calls, so a string or comment may span lines; whatever empties
// the buffer must keep them in step. splitScript() feeds a whole text through the same path and
// takes the unended rest from finish().
std::string trimmed(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

void StatementSplitter::scan(std::vector<std::string> &out, bool lineEnd) {
    size_t i = scanned_;
    while (i < pending_.size()) {
        char c = pending_[i];
        char next = i + 1 < pending_.size() ? pending_[i + 1] : '\0';
        if (blockComment_) {
            if (c == '*' && next == '/') blockComment_ = false, i++;
        } else if (quote_) {
            // Skips the character after a backslash, so 'it\'s' stays one string. Inside
            // backquotes a backslash is an ordinary character.
            if (escape_)
                escape_ = false;
            else if (c == '\\' && quote_ != '`')
                escape_ = true;
            else if (c == quote_)
                quote_ = 0;
        } else if (c == '/' && next == '/') {
            // A line comment runs to the end of the line.
            size_t eol = pending_.find('\n', i);
            i = eol == std::string::npos ? pending_.size() : eol;
            continue;
        } else if (c == '/' && next == '*') {
            blockComment_ = true;
            i++;
        } else if (c == '\'' || c == '"' || c == '`') {
            quote_ = c;
        } else if (c == '(' || c == '[' || c == '{') {
            depth_++;
        } else if ((c == ')' || c == ']' || c == '}') && depth_ > 0) {
            depth_--;
        } else if (c == ';') {
            std::string stmt = trimmed(pending_.substr(0, i));
            if (!stmt.empty()) out.push_back(stmt);
            pending_.erase(0, i + 1);
            // A ';' ends the statement even inside open brackets, so a forgotten ')' does not hold
            // back the next one. Scanning restarts at 0 because the erase moved the rest to the
            // front.
            depth_ = 0;
            i = 0;
            continue;
        }
        i++;
    }
    scanned_ = pending_.size();
    if (lineEnd && lineEnds_ && !quote_ && !blockComment_ && depth_ == 0) {
        std::string stmt = trimmed(pending_);
        if (!stmt.empty()) out.push_back(stmt);
        pending_.clear();
        scanned_ = 0;
    }
}

std::vector<std::string> StatementSplitter::addLine(const std::string &line) {
    std::vector<std::string> out;
    // A backslash at the end joins the next line; inside a string it is
    // still the line break the user asked for.
    bool continued = !line.empty() && line.back() == '\\';
    // The line feed put back here is what ends a // comment from the line before.
    if (!pending_.empty()) pending_ += '\n';
    pending_.append(line, 0, continued ? line.size() - 1 : line.size());
    scan(out, !continued);
    return out;
}

std::string StatementSplitter::finish() {
    std::string rest = trimmed(pending_);
    pending_.clear();
    scanned_ = 0;
    quote_ = 0;
    escape_ = blockComment_ = false;
    depth_ = 0;
    return rest;
}

bool StatementSplitter::pending() const { return !trimmed(pending_).empty(); }

bool hasTerminator(const std::string &text) {
    StatementSplitter probe(false);
    return !probe.addLine(text).empty();
}

std::vector<std::string> splitScript(const std::string &text, bool lineEnds) {
    StatementSplitter splitter(lineEnds);
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t eol = text.find('\n', start);
        std::string line = text.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
        // Must go before addLine(), which looks for a continuing backslash as the very last
        // character.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        for (auto &s : splitter.addLine(line)) out.push_back(std::move(s));
        if (eol == std::string::npos) break;
        start = eol + 1;
    }
    if (std::string rest = splitter.finish(); !rest.empty()) out.push_back(rest);
    return out;
}

}  // namespace korvecli
