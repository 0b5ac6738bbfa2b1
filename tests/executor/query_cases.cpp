// Runner for the query case files.
#include "query_cases.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "exec/chain_read.h"
#include "exec/cypher_plan.h"
#include "executor/executor.h"
#include "executor/result_info.h"
#include "foundation/request_memory.h"
#include "foundation/sds.h"
#include "foundation/status.h"
#include "graph/clist.h"
#include "graph/graphdb.h"
#include "graph/path_match.h"
#include "graph/pkv.h"
#include "persist/kvd.h"
#include "persist/serialize.h"
#include "persist/value_rows.h"
#include "plan/planner.h"
#include "plan/request.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace korvetest {

namespace {

// Cuts spaces, tabs and carriage returns from both ends and keeps those inside: "  a b " has b = 2
// and e = 4, which gives the three characters "a b". Blank text returns early, because there is no
// first character to cut from.
std::string trim(const std::string &s) {
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// The last field is pushed after the loop, so there is one field more than there are bars: "a | b"
// gives two, "a||b" gives three with an empty one in the middle, and text without a bar gives one.
std::vector<std::string> splitBars(const std::string &s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s) {
        if (c == '|') {
            out.push_back(trim(cur));
            cur.clear();
        } else {
            cur += c;
        }
    }
    out.push_back(trim(cur));
    return out;
}

// A leading digit selects the numeric form; other text is looked up among the status names, and an
// unknown name throws so that a typing error in a case file does not pass as some status.
int parseStatus(const std::string &v) {
    if (!v.empty() && std::isdigit(static_cast<unsigned char>(v[0]))) return std::stoi(v);
    // A name two codes share stands for the later one (29 and 30 are both
    // CSV_ROW_VAR_ERR, and only 30 is ever produced).
    for (int code = STATUS_CODE_MAX; code >= STATUS_CODE_MIN; code--)
        if (v == statusCodeName(code)) return code;
    throw std::runtime_error("unknown status " + v);
}

// The position of a name is its index in QueryStep::counts and in the counter arrays compared with
// it, so a change of order here has to be made in those arrays too.
const char *counterNames[7] = {"rc", "anc", "alc", "mnc", "mlc", "dnc", "dlc"};

std::string typeName(int type) {
    switch (type) {
        case VO_NODE: return "node";
        case VO_LINK: return "link";
        case VO_PATH: return "path";
        case VO_PKV: return "pkv";
        case VO_STRING: return "string";
        default: return std::to_string(type);
    }
}

std::string valueText(const pkv *kv) {
    // The copy is shallow: clearing its key leaves the caller's property intact, and the value
    // still belongs to kv, so only the rendered text is freed here.
    pkv copy = *kv;
    copy.key = nullptr;  // render the value only
    sds s = pkvToString(&copy);
    std::string out(s, sdslen(s));
    sdsfree(s);
    return out;
}

// The leading space is part of the result, so a node or link without properties closes right after
// its label or type, and one with them reads like (3:Person {name:"x"}).
std::string propsText(list *kvls) {
    if (!kvls || listLength(kvls) == 0) return "";
    std::string out = " {";
    bool first = true;
    for (listNode *n = kvls->head; n; n = n->next) {
        sds s = pkvToString(static_cast<pkv *>(n->value));
        out += (first ? "" : ",") + std::string(s, sdslen(s));
        sdsfree(s);
        first = false;
    }
    return out + "}";
}

std::string nodeText(cNode *n) {
    std::string out = "(" + std::to_string(n->id);
    if (n->labels)
        for (listNode *l = n->labels->head; l; l = l->next) out += ":" + std::string(static_cast<sds>(l->value));
    return out + propsText(n->kvls) + ")";
}

// Gives text such as [0:KNOWS 0->1], with the ids of the link and its two ends. An end that is not
// set prints as ? so that the link can still be shown.
std::string linkText(cLink *l) {
    std::string out = "[" + std::to_string(l->id);
    if (l->type) out += ":" + std::string(l->type);
    out += " " + (l->hnode ? std::to_string(l->hnode->id) : std::string("?")) + "->" +
           (l->tnode ? std::to_string(l->tnode->id) : std::string("?"));
    return out + propsText(l->kvls) + "]";
}

// A path alternates nodes and links from a node on, so even positions are read as cNode and odd
// ones as cLink, as in path<0,[0],1>. A null entry still advances i, which keeps the later entries
// on the right type.
std::string pathText(list *path) {
    std::string out = "path<";
    int i = 0;
    for (listNode *n = path->head; n; n = n->next, i++) {
        if (i) out += ",";
        if (!n->value)
            out += "null";
        else if (i % 2 == 0)
            out += std::to_string(static_cast<cNode *>(n->value)->id);
        else
            out += "[" + std::to_string(static_cast<cLink *>(n->value)->id) + "]";
    }
    return out + ">";
}

std::string paramText(sds p) { return p ? std::string(p, sdslen(p)) : "null"; }

// One parameter value in the case notation; throws std::runtime_error.
ParamValue parseParam(const std::string &text) {
    // The forms are tried from the most to the least definite, and quoted text comes before
    // numbers, so '1.5' stays a string while 1.5 becomes a Float.
    std::string t = trim(text);
    ParamValue v;
    // Null has no branch of its own: a ParamValue left at its defaults stands for it.
    if (t == "null") return v;
    if (t == "true" || t == "false") {
        v.kind = ParamValue::Bool;
        v.boolean = t == "true";
    } else if (t == "{}") {
        v.kind = ParamValue::Map;
    } else if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') {
        v.kind = ParamValue::String;
        v.text = t.substr(1, t.size() - 2);
    } else if (t.rfind("bytes'", 0) == 0 && t.back() == '\'') {
        v.kind = ParamValue::Bytes;
        // Six characters of prefix and one closing quote are dropped: bytes'ab' has 9 characters,
        // so 9 - 7 = 2 are taken from position 6.
        v.text = t.substr(6, t.size() - 7);
    } else if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
        v.kind = ParamValue::List;
        std::string inner = trim(t.substr(1, t.size() - 2)), item;
        int depth = 0;
        // The added comma flushes the last item. Only a comma at depth 0 ends an item, so
        // [1,[2,3]] gives the items 1 and [2,3], and the inner list is parsed by the recursive
        // call.
        for (char c : inner + ",") {
            if (c == ',' && depth == 0) {
                // Blank items are dropped, which is what makes [] an empty list and not a list
                // with one item.
                if (!trim(item).empty()) v.items.push_back(parseParam(item));
                item.clear();
                continue;
            }
            depth += c == '[' ? 1 : c == ']' ? -1 : 0;
            item += c;
        }
    } else if (t.find_first_of(".eE") != std::string::npos) {
        // A dot or an exponent letter decides for Float, so 1e3 and 2.0 are floats and 2 is an
        // Int.
        v.kind = ParamValue::Float;
        v.number = std::stod(t);
    } else {
        v.kind = ParamValue::Int;
        v.integer = std::stoll(t);
    }
    return v;
}

}  // namespace

// Gives "name:type" joined by " | ", the same form the runner builds from a case's columns: line.
// A missing list gives an empty text, which equals the join of no expected columns.
std::string renderColumns(list *returnColumns) {
    std::string out;
    if (!returnColumns) return out;
    for (listNode *n = returnColumns->head; n; n = n->next) {
        auto *c = static_cast<matchColumnProxy *>(n->value);
        if (!out.empty()) out += " | ";
        out += (c->varName ? std::string(c->varName) : std::string("null")) + ":" + typeName(c->type);
    }
    return out;
}

// A value does not carry its own type, so the column list is walked in step with the row and its
// type selects the cast. A wrong column type would therefore read the value as another struct.
std::string renderRow(list *row, list *returnColumns) {
    std::string out;
    listNode *col = returnColumns ? returnColumns->head : nullptr;
    for (listNode *n = row->head; n; n = n->next, col = col ? col->next : nullptr) {
        if (n != row->head) out += " | ";
        // Values beyond the last column get type -1 and print as ?-1 instead of being cast.
        int type = col ? static_cast<matchColumnProxy *>(col->value)->type : -1;
        if (!n->value) {
            out += "null";
            continue;
        }
        switch (type) {
            case VO_NODE: out += nodeText(static_cast<cNode *>(n->value)); break;
            case VO_LINK: out += linkText(static_cast<cLink *>(n->value)); break;
            case VO_PATH: out += pathText(static_cast<list *>(n->value)); break;
            case VO_PKV: out += valueText(static_cast<pkv *>(n->value)); break;
            default: out += "?" + typeName(type); break;
        }
    }
    return out;
}

std::string renderCypherResult(const korve::exec::CypherResult &r) {
    std::string out = "status " + std::to_string(korve::exec::resultStatus(r));
    if (r.error) out += " " + r.error->message;
    for (const korve::exec::Row &row : r.rows) {
        out += "\n";
        for (const korve::Value &v : row) out += korve::valueLiteral(v) + " ";
    }
    return out;
}

// Puts status, cursor, counters, columns and rows into one text, so that two results can be
// compared, and their difference printed, with a single string comparison.
std::string renderResult(resultInfo *ri) {
    std::string out = std::to_string(ri->type) + " " + std::to_string(ri->cursor);
    for (uint32_t c : {ri->rc, ri->anc, ri->alc, ri->mnc, ri->mlc, ri->dnc, ri->dlc}) out += " " + std::to_string(c);
    out += "\n" + renderColumns(ri->returnColumns) + "\n";
    if (ri->returnList)
        for (listNode *n = ri->returnList->head; n; n = n->next)
            out += renderRow(static_cast<list *>(n->value), ri->returnColumns) + "\n";
    return out;
}

void PrintTo(const QueryCase &qc, std::ostream *os) { *os << qc.file << ":" << qc.line << " " << qc.name; }

// Reads each .cases file line by line into cases and their steps. A case: line opens a case,
// setup:, run:, file: and reload: append a step to it, "> " lines continue the text of the last
// step, and the other directives fill in what the last run: step expects. Anything out of place
// throws with file and line, so a malformed file is not skipped in silence.
std::vector<QueryCase> loadQueryCases(const std::string &folder) {
    std::vector<fs::path> files;
    for (auto &e : fs::directory_iterator(folder))
        if (e.path().extension() == ".cases") files.push_back(e.path());
    // Directory iteration has no defined order; sorting keeps the order of the cases the same from
    // run to run.
    std::sort(files.begin(), files.end());

    std::vector<QueryCase> cases;
    for (const auto &path : files) {
        std::ifstream in(path);
        std::string line;
        int lineNo = 0;
        QueryCase *current = nullptr;
        // It always throws, so the code after a call may rely on the condition that was tested, as
        // step() does before it calls back().
        auto fail = [&](const std::string &why) {
            throw std::runtime_error(path.string() + ":" + std::to_string(lineNo) + ": " + why);
        };
        auto step = [&]() -> QueryStep & {
            if (!current || current->steps.empty()) fail("expectation before any run:");
            return current->steps.back();
        };
        while (std::getline(in, line)) {
            lineNo++;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            std::string t = trim(line);
            if (t.empty() || t[0] == '#') continue;
            // t is trimmed, so a continuation line with nothing after "> " arrives here as a bare
            // ">" and needs the second test.
            if (t.rfind("> ", 0) == 0 || t == ">") {
                // Taken from the untrimmed line, so that indentation after "> " survives in
                // queries and file contents.
                std::string more = t.size() > 2 ? line.substr(line.find('>') + 2) : "";
                QueryStep &s = step();
                // A query's lines are joined by a newline: "run: MATCH (n)" followed by "> RETURN
                // n" becomes two lines. A file's text starts empty, so its first line gets no
                // newline before it.
                s.text += (s.kind == QueryStep::File && s.text.empty() ? "" : "\n") + more;
                continue;
            }
            size_t colon = t.find(':');
            if (colon == std::string::npos) fail("no directive");
            // Only the first colon separates, so the value may hold colons of its own, as in run:
            // CREATE (:A).
            std::string key = t.substr(0, colon), value = trim(t.substr(colon + 1));
            if (key == "case") {
                cases.push_back(QueryCase{path.filename().string(), value, lineNo, {}});
                // The pointer has to be taken again after each push_back, since growing the vector
                // may move the cases it holds.
                current = &cases.back();
                continue;
            }
            if (!current) fail("directive before any case:");
            if (key == "limits") {
                std::istringstream ss(value);
                std::string item;
                while (ss >> item) {
                    if (item.rfind("timeout=", 0) == 0)
                        current->timeout = std::stoi(item.substr(8));
                    else if (item.rfind("memory=", 0) == 0)
                        current->memoryLimit = std::stoll(item.substr(7));
                    else
                        fail("limits: timeout=<seconds> memory=<bytes>");
                }
                continue;
            }
            if (key == "reload") {
                QueryStep s;
                s.line = lineNo;
                s.kind = QueryStep::Reload;
                current->steps.push_back(s);
                continue;
            }
            if (key == "run" || key == "setup" || key == "file") {
                QueryStep s;
                s.line = lineNo;
                s.kind = key == "run" ? QueryStep::Run : key == "setup" ? QueryStep::Setup : QueryStep::File;
                if (s.kind == QueryStep::File)
                    s.fileName = value;
                else
                    s.text = value;
                current->steps.push_back(s);
                continue;
            }
            QueryStep &s = step();
            // Setup, file and reload steps have fixed conditions for success in the runner, so an
            // expectation written under one of them is an error in the case file.
            if (s.kind != QueryStep::Run) fail("expectations belong to run: steps");
            if (key == "status") {
                s.status = parseStatus(value);
            } else if (key == "cursor") {
                s.cursor = std::stoi(value);
            } else if (key == "cmd") {
                s.cmd = std::stoi(value);
            } else if (key == "param1" || key == "param2") {
                s.checkParams = true;
                (key == "param1" ? s.param1 : s.param2) = value;
            } else if (key == "counts") {
                std::istringstream ss(value);
                std::string item;
                while (ss >> item) {
                    size_t eq = item.find('=');
                    if (eq == std::string::npos) fail("counts need name=value");
                    std::string name = item.substr(0, eq);
                    auto it = std::find(std::begin(counterNames), std::end(counterNames), name);
                    if (it == std::end(counterNames)) fail("unknown counter " + name);
                    // The index of the name is the index of the count: "rc=2 anc=1" sets counts[0]
                    // to 2 and counts[1] to 1. Counters that are not named keep their default and
                    // are still compared.
                    s.counts[it - std::begin(counterNames)] = std::stoll(item.substr(eq + 1));
                }
            } else if (key == "plan" || key == "profile") {
                // The operator's indentation is part of the expectation.
                std::string raw = line.substr(line.find(':') + 1);
                // Just one space after the colon is taken as a separator; further ones are the
                // operator's indentation. Trailing spaces are dropped below, as they can't be seen
                // in a case file.
                if (!raw.empty() && raw[0] == ' ') raw.erase(0, 1);
                while (!raw.empty() && raw.back() == ' ') raw.pop_back();
                (key == "plan" ? s.plan : s.profile).push_back(raw);
            } else if (key == "columns") {
                s.columns = splitBars(value);
            } else if (key == "row") {
                std::string joined;
                // Splitting and joining again evens out the spacing, so a row written 1|2 matches
                // the " | " that the renderers put between values.
                for (auto &v : splitBars(value)) joined += (joined.empty() ? "" : " | ") + v;
                s.rows.push_back(joined);
            } else if (key == "params") {
                // Set even when the value is empty: such a step passes an empty parameter map,
                // which is not the same request as one with no map.
                s.withParams = true;
                for (const std::string &item : value.empty() ? std::vector<std::string>{} : splitBars(value)) {
                    size_t eq = item.find('=');
                    if (eq == std::string::npos) fail("params need name=value");
                    // The split is at the first equals sign, so a string value may contain further
                    // ones.
                    s.params[trim(item.substr(0, eq))] = parseParam(item.substr(eq + 1));
                }
            } else if (key == "error") {
                s.error = value;
            } else if (key == "rows") {
                // "none" changes nothing, because a step without row: lines already expects no
                // rows; it only says so in the case file. "any" also turns off the comparison of
                // the columns.
                if (value == "any")
                    s.anyRows = true;
                else if (value == "unordered")
                    s.unordered = true;
                else if (value != "none")
                    fail("rows: any | unordered | none");
            } else {
                fail("unknown directive " + key);
            }
        }
    }
    return cases;
}

namespace {

// A step the Cypher runtime answers: columns by name, values as Cypher
// literals, the counters of the reply header; a failure's "Kind: message"
// when the step names one.
// What a protocol-1 client gets of a run: the status, the seven counters
// and the payload bytes.
struct Answer {
    int status = OK;
    std::array<uint32_t, 7> counters{};
    std::string payload;
    bool operator==(const Answer &o) const {
        return status == o.status && counters == o.counters && payload == o.payload;
    }
};

// Takes over the string: it is copied by its stored length, so zero bytes inside a payload
// survive, and is then freed.
std::string taken(sds s) {
    std::string out = s ? std::string(s, sdslen(s)) : std::string();
    sdsfree(s);
    return out;
}

Answer answerOf(resultInfo *ri) {
    Answer a{ri->type, {ri->rc, ri->anc, ri->alc, ri->mnc, ri->mlc, ri->dnc, ri->dlc}, {}};
    if (ri->returnList) a.payload = taken(serializeReturnData(ri->returnList, columnTypes(ri->returnColumns)));
    return a;
}

Answer answerOf(const korve::exec::CypherResult &r) {
    Answer a{korve::exec::resultStatus(r), korve::exec::resultCounters(r), {}};
    // A result that has no columns, or that failed, leaves the payload empty, as a resultInfo
    // without a returnList does in the other overload.
    if (!r.error && !r.columns.empty()) a.payload = taken(korve::serializeValueRows(r.rows));
    return a;
}

std::ostream &operator<<(std::ostream &os, const Answer &a) {
    os << "status " << a.status << ", counters";
    for (uint32_t n : a.counters) os << ' ' << n;
    return os << ", " << a.payload.size() << " payload bytes";
}

// PROFILE's text with each line's "  time=T ms" taken out, after checking
// that T is a number >= 0.
std::vector<std::string> profileLines(const std::string &text, const std::string &where) {
    // Times differ from run to run, so they are checked for form and cut off, and the rest can be
    // compared exactly: "Scan  time=0.12 ms" gives "Scan". A line without a time is reported and
    // left out of the result.
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // The search runs from the end, so the same text earlier in an operator's description is
        // left alone.
        size_t at = line.rfind("  time=");
        EXPECT_NE(at, std::string::npos) << where << " a profile line without a time: " << line;
        if (at == std::string::npos) continue;
        std::string time = line.substr(at + 7);
        EXPECT_TRUE(time.size() > 3 && time.compare(time.size() - 3, 3, " ms") == 0) << where << ": " << line;
        char *end = nullptr;
        double ms = std::strtod(time.c_str(), &end);
        // strtod stops at the first character that is not part of the number, so exactly " ms"
        // must remain there.
        EXPECT_TRUE(end && std::string(end) == " ms" && ms >= 0) << where << " time of: " << line;
        lines.push_back(line.substr(0, at));
    }
    return lines;
}

// Runs a step the Cypher runtime answers and gives its answer.
Answer runCypherStep(graphDb *db, const korve::plan::Request &request, const QueryStep &s, const std::string &where) {
    // Runs the statement once, with or without profiling, and checks everything the step names.
    // The answer is returned on each path so that the caller can hold the shadow's PROFILE run
    // against it.
    bool profiling = request.mode() == korve::plan::Mode::Profile;
    korve::exec::CypherResult r = profiling ? korve::exec::profileStatement(db, *request.cypher(), request.params())
                                            : korve::exec::runStatement(db, *request.cypher(), request.params());
    Answer answer = answerOf(r);
    // Checked for runs without PROFILE too: both sides are then expected to be empty.
    EXPECT_EQ(profileLines(r.profile, where), s.profile) << where << " profile of: " << s.text;
    EXPECT_EQ(profiling && !r.error, !r.profile.empty()) << where << " a profile comes with a PROFILE that ran";
    if (s.kind == QueryStep::Setup) {
        EXPECT_FALSE(r.error) << where << " setup failed: " << (r.error ? r.error->message : "") << " in " << s.text;
        return answer;
    }
    EXPECT_EQ(korve::exec::resultStatus(r), s.status) << where << " status of: " << s.text;
    EXPECT_EQ(s.cursor, 0) << where << " the Cypher runtime reports no cursor";
    std::string error = r.error ? std::string(errorKindName(r.error->kind)) + ": " + r.error->message : "";
    // An error the step does not name fails here as well, because it is compared with the empty
    // expectation.
    if (!s.error.empty() || r.error) EXPECT_EQ(error, s.error) << where << " error of: " << s.text;
    std::array<uint32_t, 7> got = korve::exec::resultCounters(r);
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(static_cast<long long>(got[i]), s.counts[i]) << where << " counter " << counterNames[i];
    if (s.anyRows) return answer;
    std::string columns;
    for (const std::string &c : r.columns) columns += (columns.empty() ? "" : " | ") + c;
    std::string expectedColumns;
    for (const std::string &c : s.columns) expectedColumns += (expectedColumns.empty() ? "" : " | ") + c;
    EXPECT_EQ(columns, expectedColumns) << where << " columns of: " << s.text;
    std::vector<std::string> rows;
    for (const korve::exec::Row &row : r.rows) {
        std::string text;
        for (size_t i = 0; i < row.size(); i++) text += (i ? " | " : "") + korve::valueLiteral(row[i]);
        rows.push_back(text);
    }
    std::vector<std::string> expected = s.rows;
    if (s.unordered) {
        // Both sides are sorted, so order is ignored but duplicates still count: a row returned
        // twice has to be listed twice.
        std::sort(rows.begin(), rows.end());
        std::sort(expected.begin(), expected.end());
    }
    EXPECT_EQ(rows, expected) << where << " rows of: " << s.text;
    return answer;
}

// A second database the case's steps also run on, each step the Cypher
// runtime answers as "PROFILE <step>": measuring must not change the
// answer - the same status, counters and protocol-1 payload bytes.
class ProfileShadow {
public:
    // The object owns its database and frees it in the destructor, which is why copying is
    // deleted.
    ProfileShadow() : db_(graphDbCreate(sdsnew("default"))) {}
    ~ProfileShadow() { graphDbFree(db_); }
    ProfileShadow(const ProfileShadow &) = delete;
    ProfileShadow &operator=(const ProfileShadow &) = delete;

    // Runs step s as the main database ran it; `ran` is the Cypher
    // runtime's answer there when that runtime ran it, else NULL.
    void run(const QueryStep &s, const Answer *ran, const std::string &where) {
        const ParamMap *params = s.withParams ? &s.params : nullptr;
        if (ran) {
            korve::plan::Request profile(("PROFILE " + s.text).c_str(), params);
            ASSERT_NE(profile.cypher(), nullptr) << where << " PROFILE does not take: " << s.text;
            korve::exec::CypherResult r = korve::exec::profileStatement(db_, *profile.cypher(), profile.params());
            EXPECT_EQ(answerOf(r), *ran) << where << " PROFILE's answer differs from the run's: " << s.text;
            // A profile has to be there exactly when the run had no error.
            EXPECT_EQ(r.profile.empty(), r.error.has_value()) << where;
            return;
        }
        korve::plan::Request plain(s.text.c_str(), params);
        // Other steps run here unchanged so that the shadow's data keeps up with the main
        // database. EXPLAIN, administration commands and texts that do not parse are left out, as
        // they change no data in the runner either.
        if (plain.mode() == korve::plan::Mode::Run && !plain.statement().admin && plain.parsed())
            resultInfoFree(executeRequest(db_, plain));
    }

private:
    graphDb *db_;
};

// Sets a case's limits and puts the defaults back after it.
class ScopedLimits {
public:
    // The old values are saved in the initialiser list, before the body changes the globals. A
    // negative limit means the case sets none, and the current value stays. As the destructor
    // restores them, an ASSERT that leaves the runner early does not carry limits into the next
    // case.
    explicit ScopedLimits(const QueryCase &qc) : timeout_(g_config_queryTimeout), memory_(g_config_queryMemoryLimit) {
        if (qc.timeout >= 0) g_config_queryTimeout = qc.timeout;
        if (qc.memoryLimit >= 0) g_config_queryMemoryLimit = static_cast<size_t>(qc.memoryLimit);
    }
    ~ScopedLimits() {
        g_config_queryTimeout = timeout_;
        g_config_queryMemoryLimit = memory_;
    }

private:
    int timeout_;
    size_t memory_;
};

// db saved into file and loaded back; db is released.  On a failure the
// case goes on with an empty database.
graphDb *reloaded(graphDb *db, const std::string &file, const std::string &where) {
    list *dbs = listCreate();
    listAddNodeTail(dbs, db);
    EXPECT_EQ(kvdSave(file.c_str(), dbs), 0) << where << " save";
    // Only empties the list: db is still valid after it and is freed on the next line. The same
    // list then receives the loaded databases.
    listEmpty(dbs);
    graphDbFree(db);
    KvdLoadStatus status = kvdLoadFile(file.c_str(), dbs);
    EXPECT_EQ(status, KVD_LOAD_OK) << where << " load";
    EXPECT_EQ(listLength(dbs), 1u) << where << " databases loaded";
    // The database is handed to the caller, and releasing the list afterwards drops just the list.
    // Any other number of databases is reported above and replaced by a new empty one, so the
    // caller has a database in either case.
    graphDb *back = listLength(dbs) == 1 ? static_cast<graphDb *>(listNodeValue(listFirst(dbs)))
                                         : graphDbCreate(sdsnew("default"));
    listRelease(dbs);
    return back;
}

}  // namespace

// Runs the steps in order on one database, so each sees what the earlier ones left. A text is
// first turned into a Request, and its kind decides the path: EXPLAIN compares a plan,
// administration commands compare their parameters, the Cypher runtime goes through runCypherStep,
// and the rest goes through executeRequest with the checks below. The shadow follows along where
// there is one.
void runQueryCase(const QueryCase &qc) {
    ScopedWorkDir dir;
    ScopedLimits limits(qc);
    // Taken before any database exists, so at the end both the main one and the shadow must be
    // gone.
    MemoryBaseline mem;
    graphDb *db = graphDbCreate(sdsnew("default"));
    // Limits count what each runtime holds its own way: such cases have no shadow.
    std::optional<ProfileShadow> shadow;
    if (qc.timeout < 0 && qc.memoryLimit < 0) shadow.emplace();
    for (const QueryStep &s : qc.steps) {
        std::string where = qc.file + ":" + std::to_string(s.line);
        if (s.kind == QueryStep::File) {
            // The loader joins continuation lines without a final newline, so it is added here to
            // end the file's last line.
            writeFile(dir.import() + "/" + s.fileName, s.text + "\n");
            continue;
        }
        if (s.kind == QueryStep::Reload) {
            // Only the main database is replaced. The shadow keeps its graph, so later comparisons
            // also hold a reloaded graph against one that was never saved.
            db = reloaded(db, dir.root() + "/reload.kvd", where);
            continue;
        }
        // The request works on a zero-terminated copy, and s.text stays as written for the
        // messages and for the shadow.
        std::vector<char> text(s.text.begin(), s.text.end());
        text.push_back('\0');
        korve::plan::Request request(text.data(), s.withParams ? &s.params : nullptr);
        const korve::plan::Statement &st = request.statement();
        // Explained queries are not executed, so there are no rows or counters to check. Text that
        // neither front end accepts does not enter here and is handled as a failure further down.
        if (request.mode() == korve::plan::Mode::Explain && (request.cypher() || request.parsed())) {
            EXPECT_EQ(s.kind, QueryStep::Run) << where;
            korve::Expected<std::string> plan =
                request.cypher() ? korve::exec::explainStatement(db, *request.cypher(), request.params())
                                 : korve::plan::explainQuery(*request.query(), db);
            // The message is compared only if the step names one; the status on the next check is
            // compared in any case.
            if (!plan.ok() && !s.error.empty())
                EXPECT_EQ(std::string(errorKindName(plan.error().kind)) + ": " + plan.error().message, s.error)
                    << where << " error of: " << s.text;
            EXPECT_EQ(plan.ok() ? OK : plan.error().status, s.status) << where << " status of: " << s.text;
            std::string expected;
            for (const std::string &l : s.plan) expected += l + "\n";
            if (plan.ok()) EXPECT_EQ(plan.value(), expected) << where << " plan of: " << s.text;
            continue;
        }
        EXPECT_TRUE(s.plan.empty()) << where << " plans belong to EXPLAIN";
        if (!request.cypher()) EXPECT_TRUE(s.profile.empty()) << where << " only the Cypher runtime profiles";
        // A negative cmd means that the step does not ask for the command type.
        if (s.cmd >= 0) EXPECT_EQ(st.commandType(), s.cmd) << where << " command type";
        if (st.admin) {
            // The server runs administration commands; the request only names them.
            EXPECT_EQ(s.kind, QueryStep::Run) << where;
            if (s.checkParams) {
                EXPECT_EQ(paramText(st.admin->param1), s.param1) << where;
                EXPECT_EQ(paramText(st.admin->param2), s.param2) << where;
            }
            continue;
        }
        if (request.cypher()) {
            Answer ran = runCypherStep(db, request, s, where);
            // A PROFILE step is measured already.
            if (shadow && request.mode() == korve::plan::Mode::Run) shadow->run(s, &ran, where);
            continue;
        }
        if ((s.withParams || !s.error.empty()) && !request.parsed()) {
            // Requests with parameters, and texts the Cypher check refuses,
            // answer a failure before running: the error for protocol 2,
            // the status and cursor for protocol 1.
            KorveError error = request.error();
            EXPECT_EQ(std::string(errorKindName(error.kind)) + ": " + error.message, s.error) << where << ": " << s.text;
            EXPECT_EQ(request.status(), s.status) << where << " status of: " << s.text;
            EXPECT_EQ(request.cursor(), s.cursor) << where << " cursor of: " << s.text;
            continue;
        }
        // A step that names an error should have ended in one of the branches above, so reaching
        // the executor with one is a failure.
        EXPECT_EQ(s.error, "") << where << " ran, but an error was expected: " << s.text;
        // Asked before the query runs, and only for whether the reader takes it: the result itself
        // is dropped, and executeRequest produces the one that is checked.
        bool streamed = request.parsed() && korve::exec::readChain(db, *request.query()).has_value();
        resultInfo *ri = executeRequest(db, request);
        ASSERT_NE(ri, nullptr) << where;
        if (shadow) shadow->run(s, nullptr, where);
        // A read the streaming reader answered gets the clause executor's answer.
        if (streamed) {
            // The same query runs a second time on the same database. That is possible because
            // only reads come here, so the first run left the data as it was.
            resultInfo *clauses = execute_ast_query(db, request.query());
            EXPECT_EQ(renderResult(ri), renderResult(clauses)) << where << " streamed answer of: " << s.text;
            resultInfoFree(clauses);
        }
        // A query the planner refuses is one the executor refuses with the same status.
        if (request.parsed()) {
            korve::Expected<korve::plan::LogicalPlan> plan = korve::plan::planQuery(*request.query());
            // The check goes one way: a refusal by the planner must show up as the executor's
            // status, but a query that plans may still fail when it runs.
            if (!plan.ok())
                EXPECT_EQ(ri->type, plan.error().status)
                    << where << " planner: " << plan.error().message << " in: " << s.text;
        }
        if (s.kind == QueryStep::Setup) {
            // Setup steps only have to succeed; their counters and rows are not compared.
            EXPECT_EQ(ri->type, OK) << where << " setup failed: " << s.text;
            resultInfoFree(ri);
            continue;
        }
        EXPECT_EQ(ri->type, s.status) << where << " status of: " << s.text;
        EXPECT_EQ(ri->cursor, s.cursor) << where << " cursor of: " << s.text;
        const uint32_t got[7] = {ri->rc, ri->anc, ri->alc, ri->mnc, ri->mlc, ri->dnc, ri->dlc};
        for (int i = 0; i < 7; i++)
            EXPECT_EQ(static_cast<long long>(got[i]), s.counts[i]) << where << " counter " << counterNames[i];
        EXPECT_FALSE(s.checkParams) << where << " parameters belong to administration commands";
        if (!s.anyRows) {
            std::string expectedColumns;
            for (auto &c : s.columns) expectedColumns += (expectedColumns.empty() ? "" : " | ") + c;
            EXPECT_EQ(renderColumns(ri->returnColumns), expectedColumns) << where << " columns";
            std::vector<std::string> rows;
            if (ri->returnList)
                for (listNode *n = ri->returnList->head; n; n = n->next)
                    rows.push_back(renderRow(static_cast<list *>(n->value), ri->returnColumns));
            std::vector<std::string> expected = s.rows;
            if (s.unordered) {
                std::sort(rows.begin(), rows.end());
                std::sort(expected.begin(), expected.end());
            }
            EXPECT_EQ(rows, expected) << where << " rows of: " << s.text;
        }
        resultInfoFree(ri);
    }
    graphDbFree(db);
    // Left to its destructor, the shadow would go only after the balance check and its database
    // would be counted as a leak.
    shadow.reset();
    mem.expectBalanced();
}

}  // namespace korvetest
