// Tab completion of the console client.
#include "cli/cli_complete.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace korvecli {

namespace {

// Works out what Tab should insert from the text before the cursor. complete cuts off the last
// word, picks the name lists that fit the character or dot before it, filters them with matching
// and lets finish turn the matches into an insertion and choices. Throughout, matches must begin
// with the typed text, because finish drops that many characters from them.
const std::vector<std::string> &keywords() {
    static const std::vector<std::string> words = {
        "ALL",       "ALTER",   "AND",      "AS",        "ASC",     "BY",          "CALL",   "CASE",
        "CONTAINS",  "COUNT",   "CREATE",   "CSV",       "DATABASE", "DATABASES",  "DELETE", "DESC",
        "DETACH",    "DISTINCT", "DROP",    "ELSE",      "END",     "ENDS",        "EXISTS", "FALSE",
        "FIELDTERMINATOR", "FROM", "HEADERS", "IN",      "INDEX",   "IS",          "LIMIT",  "LOAD",
        "MATCH",     "MERGE",   "NODES",    "NOT",       "NULL",    "ON",          "OPTIONAL", "OR",
        "ORDER",     "RELATIONSHIPS", "REMARKS", "REMOVE", "RETURN", "SAVEDB",     "SET",    "SHOW",
        "SHUTDOWN",  "SKIP",    "STARTS",   "THEN",      "TRUE",    "UNION",       "UNWIND", "USE",
        "WHEN",      "WHERE",   "WITH",     "XOR",       "YIELD",
    };
    return words;
}

// The cast matters: isalnum is undefined for negative values, which bytes of UTF-8 text can be
// where char is signed.
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool startsWithNoCase(const std::string &s, const std::string &prefix) {
    // Keeps s[i] in range below. An empty prefix matches every name.
    if (prefix.size() > s.size()) return false;
    for (size_t i = 0; i < prefix.size(); i++)
        if (std::tolower(static_cast<unsigned char>(s[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The names that start with prefix (exactly, or ignoring case), sorted and
// without repeats.
std::vector<std::string> matching(const std::vector<const std::vector<std::string> *> &lists, const std::string &prefix,
                                  bool ignoreCase) {
    // The set removes names that occur in several lists, so a label that is also a type counts as
    // one match.
    std::set<std::string> found;
    for (const auto *list : lists)
        for (const std::string &name : *list)
            if (ignoreCase ? startsWithNoCase(name, prefix) : name.compare(0, prefix.size(), prefix) == 0)
                found.insert(name);
    return {found.begin(), found.end()};
}

Completion finish(const std::vector<std::string> &found, size_t typed, const std::string &after) {
    Completion c;
    if (found.empty()) return c;
    if (found.size() == 1) {
        c.insert = found[0].substr(typed) + after;
        return c;
    }
    // The part every match shares.
    size_t common = found[0].size();
    // For DATABASE and DATABASES with "DA" typed, common shrinks from 8 to 8 and "TABASE" is
    // inserted. For CREATE and CSV with "C" typed it drops to 1, so nothing is inserted and only
    // the choices are returned.
    for (const std::string &f : found) {
        size_t i = 0;
        while (i < common && i < f.size() && f[i] == found[0][i]) i++;
        common = i;
    }
    if (common > typed) c.insert = found[0].substr(typed, common - typed);
    c.choices = found;
    return c;
}

}  // namespace

const std::vector<std::string> &consoleCommands() {
    static const std::vector<std::string> commands = {":exit", ":help", ":param", ":params", ":use"};
    return commands;
}

Completion complete(const std::string &before, const Vocabulary &names) {
    size_t start = before.size();
    while (start > 0 && (isWordChar(before[start - 1]) || before[start - 1] == '.')) start--;
    std::string token = before.substr(start);
    char prev = start > 0 ? before[start - 1] : '\0';

    // True only when the colon is the first character that is not blank, as in "  :he", where
    // start is 3 and the colon is at 2.
    if (prev == ':' && before.find_first_not_of(" \t") == start - 1) {
        std::vector<std::string> found = matching({&consoleCommands()}, ":" + token, false);
        // The colon is already on the line and not part of token, so it is removed to make
        // token.size() fit the names.
        for (auto &f : found) f.erase(0, 1);
        return finish(found, token.size(), " ");
    }
    // The colon alone does not tell a label from a relationship type, so both are offered.
    if (prev == ':') return finish(matching({&names.labels, &names.types}, token, false), token.size(), "");
    // Procedures are tried with the whole word first. If none fits, "n.na" is taken as a property
    // and only "na" is matched against the keys.
    if (size_t dot = token.rfind('.'); dot != std::string::npos) {
        std::vector<std::string> procs = matching({&names.procedures}, token, false);
        if (!procs.empty()) return finish(procs, token.size(), "");
        std::string key = token.substr(dot + 1);
        return finish(matching({&names.keys}, key, false), key.size(), "");
    }
    // Without this, Tab after a blank would match every keyword.
    if (token.empty()) return {};
    std::vector<std::string> found = matching({&keywords()}, token, true);
    // Keywords come in the case the user types them in.
    bool lowerCase = lower(token) == token;
    for (auto &f : found) {
        if (lowerCase) f = lower(f);
        // Puts the typed characters back in front, so "Ma" gives "MaTCH". finish compares
        // case-sensitively and relies on this shared beginning.
        f = token + f.substr(token.size());
    }
    std::vector<std::string> procs = matching({&names.procedures}, token, false);
    if (found.empty()) return finish(procs, token.size(), "");
    if (!procs.empty()) {
        found.insert(found.end(), procs.begin(), procs.end());
        std::sort(found.begin(), found.end());
    }
    // The space can only follow a keyword: once procedures were added there are at least two
    // entries, and finish uses it for a single match alone.
    return finish(found, token.size(), " ");
}

}  // namespace korvecli
