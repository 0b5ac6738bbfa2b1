// Line-oriented reader of the Gherkin subset the kit uses: Feature,
// Background, Scenario, Scenario Outline with Examples, tags, steps with doc
// strings and data tables, comments and free description text.
#include "gherkin.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <utility>

namespace tck {

namespace {

// Turns feature text into scenarios that can be run as they stand, with background steps put in
// front and outlines expanded to one scenario per Examples row. Parser::run() cuts the text into
// lines, and line() sends each to a handler by its first characters, while a few flags record
// which block the parser is in. The scenario being read is held in draft_ until finishScenario()
// completes it, at the next scenario line or at the end of the text. Malformed input throws
// FeatureSyntaxError with path and line number. loadFeatures() does this for a directory tree.
constexpr std::string_view kBlanks = " \t\r";

// Returns a view into the argument, so the caller's text must outlive it. Counting '\r' as a blank
// lets files with CRLF line ends parse like others; a line feed is not trimmed.
std::string_view trimmed(std::string_view s) {
    size_t b = s.find_first_not_of(kBlanks);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(kBlanks);
    return s.substr(b, e - b + 1);
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Splits a table line "| a | b\|c |" into its cells.  Gherkin escapes inside
// a cell: \| a bar, \\ a backslash, \n a line feed; any other backslash stays.
TableRow tableCells(std::string_view line) {
    TableRow cells;
    std::string raw;
    bool open = false;  // a '|' has been seen, so `raw` belongs to a cell
    for (size_t i = 0; i < line.size(); i++) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            char next = line[i + 1];
            if (next == '|' || next == '\\' || next == 'n') {
                raw += next == 'n' ? '\n' : next;
                i++;
                continue;
            }
        }
        if (c == '|') {
            // A cell is stored when the bar that ends it is reached, so text before the first bar
            // or after the last is dropped and "||" gives one empty cell. Trimming comes after
            // unescaping, but an escaped line feed at a cell's edge survives because it is not in
            // kBlanks.
            if (open) cells.emplace_back(trimmed(raw));
            open = true;
            raw.clear();
            continue;
        }
        raw += c;
    }
    return cells;
}

// Replaces <name> by the row's value for each header column; with header n and value 5, "x = <n>"
// becomes "x = 5". The search resumes behind the inserted value, so a value containing its own
// placeholder cannot loop forever. The row must be at least as long as the header, which
// tableLine() ensures.
std::string substitute(std::string s, const TableRow &header, const TableRow &row) {
    for (size_t i = 0; i < header.size(); i++) {
        std::string key = "<" + header[i] + ">";
        for (size_t at = s.find(key); at != std::string::npos; at = s.find(key, at + row[i].size()))
            s.replace(at, key.size(), row[i]);
    }
    return s;
}

// The tags written above an Examples line, which go only to the scenarios made from this block's
// rows.
struct ExamplesBlock {
    std::vector<std::string> tags;
    std::vector<TableRow> rows;  // header first
    int line = 0;
};

struct ScenarioDraft {
    Scenario scenario;
    bool outline = false;
    std::vector<ExamplesBlock> examples;
};

// Good for one text: run() moves the feature out at the end. Only a view of the text is kept, so
// the caller's buffer must stay alive during the run.
class Parser {
public:
    Parser(std::string_view text, const std::string &path) : text_(text) { feature_.path = path; }

    Feature run() {
        size_t pos = 0;
        // With <= the piece after the last line feed is read too, even when it is empty: "a\n"
        // gives the lines "a" and "". An empty line is harmless outside a doc string.
        while (pos <= text_.size()) {
            size_t end = text_.find('\n', pos);
            if (end == std::string_view::npos) end = text_.size();
            lineNo_++;
            line(text_.substr(pos, end - pos));
            pos = end + 1;
        }
        if (docOpen_) fail(docLine_, "doc string not closed");
        // No further scenario line follows to flush the last draft, so it is done here.
        finishScenario();
        return std::move(feature_);
    }

private:
    [[noreturn]] void fail(int line, const std::string &why) const {
        throw FeatureSyntaxError(feature_.path + ":" + std::to_string(line) + ": " + why);
    }

    void line(std::string_view raw) {
        // Must come first: inside a doc string, lines starting with '#', '@', '|' or a keyword are
        // content.
        if (docOpen_) {
            docLine(raw);
            return;
        }
        std::string_view t = trimmed(raw);
        if (t.empty() || t[0] == '#') return;
        if (t[0] == '@') {
            tagLine(t);
        } else if (t[0] == '|') {
            tableLine(t);
        } else if (startsWith(t, "\"\"\"") || startsWith(t, "```")) {
            // The untrimmed line goes along because the indentation of the opening delimiter is
            // measured on it.
            openDocString(raw, t);
        } else if (!keyword(t) && !step(t)) {
            description(t);
        }
    }

    void docLine(std::string_view raw) {
        std::string_view t = trimmed(raw);
        // Only the delimiter that opened the string closes it, so a ``` line inside a """ string
        // is content.
        if (t == docDelimiter_) {
            docOpen_ = false;
            return;
        }
        // Removes at most the indentation of the opening delimiter. If that is 6, a line with 8
        // leading spaces keeps 2 and a line with 3 loses just those 3.
        size_t drop = 0;
        while (drop < docIndent_ && drop < raw.size() && (raw[drop] == ' ' || raw[drop] == '\t')) drop++;
        std::string content(raw.substr(drop));
        if (!content.empty() && content.back() == '\r') content.pop_back();
        // Builds the delimiter with a backslash before each of its characters, so \"\"\" in the
        // content becomes """. The search continues 3 characters on, past the delimiter just
        // inserted.
        std::string escaped = "\\" + std::string(1, docDelimiter_[0]);
        escaped = escaped + escaped + escaped;
        for (size_t at = content.find(escaped); at != std::string::npos; at = content.find(escaped, at + 3))
            content.replace(at, escaped.size(), docDelimiter_);
        std::string &doc = *lastStep("doc string")->docString;
        // A flag rather than a test for an empty string, so that a blank first line counts: the
        // lines "" and "x" give "\nx".
        if (docHasLine_) doc += '\n';
        doc += content;
        docHasLine_ = true;
    }

    void tagLine(std::string_view t) {
        size_t pos = 0;
        while (pos < t.size()) {
            size_t b = t.find_first_not_of(kBlanks, pos);
            // A word starting with '#' makes the rest of the line a comment: "@a @b # c" yields a
            // and b. Tags from several lines pile up until a keyword line takes them.
            if (b == std::string_view::npos || t[b] == '#') break;
            size_t e = t.find_first_of(kBlanks, b);
            if (e == std::string_view::npos) e = t.size();
            std::string_view tag = t.substr(b, e - b);
            if (tag[0] != '@') fail(lineNo_, "tag without '@': " + std::string(tag));
            pendingTags_.emplace_back(tag.substr(1));
            pos = e;
        }
    }

    void tableLine(std::string_view t) {
        TableRow row = tableCells(t);
        std::vector<TableRow> *table = nullptr;
        if (inExamples_) {
            table = &draft_->examples.back().rows;
        } else {
            table = &lastStep("table row")->table;
        }
        // The first row sets the width for the whole table. substitute() relies on this when it
        // indexes a row by header column.
        if (!table->empty() && table->front().size() != row.size())
            fail(lineNo_, "table row has " + std::to_string(row.size()) + " cells, the first row " +
                              std::to_string(table->front().size()));
        table->push_back(std::move(row));
    }

    void openDocString(std::string_view raw, std::string_view t) {
        Step *s = lastStep("doc string");
        if (s->docString) fail(lineNo_, "second doc string for one step");
        // Only the three delimiter characters are kept, so anything after them on the opening line
        // is ignored.
        docDelimiter_ = std::string(t.substr(0, 3));
        docIndent_ = raw.find_first_not_of(" \t");
        docOpen_ = true;
        docHasLine_ = false;
        docLine_ = lineNo_;
        // Makes the doc string present but empty, which differs from a step that has none.
        s->docString.emplace();
    }

    // Feature:, Background:, Scenario:, Scenario Outline:, Examples:.
    bool keyword(std::string_view t) {
        auto after = [&](std::string_view kw) { return std::string(trimmed(t.substr(kw.size()))); };
        // The colon belongs to the prefixes, so "Scenario:" matches neither "Scenario Outline:"
        // nor "Scenarios:", and the order of these branches does not matter.
        if (startsWith(t, "Feature:")) {
            feature_.name = after("Feature:");
            // Emptying the pending tags keeps the first scenario from getting them twice, since
            // startScenario() adds the feature's tags itself.
            featureTags_ = std::exchange(pendingTags_, {});
        } else if (startsWith(t, "Background:")) {
            if (draft_ || seenBackground_) fail(lineNo_, "Background must come once, before any scenario");
            seenBackground_ = inBackground_ = true;
            takesDescription_ = true;
        } else if (startsWith(t, "Scenario Outline:") || startsWith(t, "Scenario Template:")) {
            startScenario(after(startsWith(t, "Scenario Outline:") ? "Scenario Outline:" : "Scenario Template:"),
                          true);
        } else if (startsWith(t, "Scenario:") || startsWith(t, "Example:")) {
            startScenario(after(startsWith(t, "Scenario:") ? "Scenario:" : "Example:"), false);
        } else if (startsWith(t, "Examples:") || startsWith(t, "Scenarios:")) {
            if (!draft_ || !draft_->outline) fail(lineNo_, "Examples outside a scenario outline");
            draft_->examples.push_back(ExamplesBlock{std::exchange(pendingTags_, {}), {}, lineNo_});
            inExamples_ = true;
            takesDescription_ = true;
        } else {
            return false;
        }
        return true;
    }

    void startScenario(std::string name, bool outline) {
        // The previous draft must be completed before draft_ is replaced, or its scenario would be
        // lost.
        finishScenario();
        draft_.emplace();
        draft_->outline = outline;
        draft_->scenario.name = std::move(name);
        draft_->scenario.line = lineNo_;
        draft_->scenario.tags = featureTags_;
        for (auto &tag : std::exchange(pendingTags_, {})) draft_->scenario.tags.push_back(std::move(tag));
        inBackground_ = inExamples_ = false;
        takesDescription_ = true;
    }

    bool step(std::string_view t) {
        // The trailing space is part of the keyword, so a word like "Andy" does not start a step.
        static constexpr std::string_view kKeywords[] = {"Given ", "When ", "Then ", "And ", "But ", "* "};
        for (std::string_view kw : kKeywords) {
            if (!startsWith(t, kw)) continue;
            if (inExamples_) fail(lineNo_, "step after Examples");
            // Background steps are gathered apart from any draft. With neither a background nor a
            // draft open there is nowhere to put the step.
            std::vector<Step> *steps = inBackground_ ? &background_ : draft_ ? &draft_->scenario.steps : nullptr;
            if (!steps) fail(lineNo_, "step outside a scenario");
            Step s;
            s.keyword = std::string(trimmed(kw));
            s.text = std::string(trimmed(t.substr(kw.size())));
            s.line = lineNo_;
            steps->push_back(std::move(s));
            takesDescription_ = false;
            return true;
        }
        return false;
    }

    // Free text is allowed under Feature:, Background:, Scenario: and
    // Examples: lines, before their first step or table row.
    void description(std::string_view t) {
        // Before the first background or scenario, free text is accepted at any point. It is
        // checked for its place only and not stored.
        bool featureText = !draft_ && !inBackground_;
        // Rows of an Examples table do not clear takesDescription_, so the table itself has to be
        // checked for being empty.
        bool blockText = takesDescription_ && (!inExamples_ || draft_->examples.back().rows.empty());
        if (!featureText && !blockText) fail(lineNo_, "not a Gherkin line: " + std::string(t));
    }

    // Never returns null: it throws when there is no step to attach to. The pointer holds only
    // until another step is added to the same list. It also ends the stretch in which free text is
    // allowed.
    Step *lastStep(const char *what) {
        std::vector<Step> *steps = inBackground_ ? &background_ : draft_ ? &draft_->scenario.steps : nullptr;
        if (!steps || steps->empty() || inExamples_) fail(lineNo_, std::string(what) + " without a step");
        takesDescription_ = false;
        return &steps->back();
    }

    void finishScenario() {
        if (!draft_) return;
        ScenarioDraft d = std::move(*draft_);
        draft_.reset();
        // Copied, since later scenarios need the background too. It is complete by now, because
        // Background is refused once a scenario has begun. Joining the steps before the expansion
        // below means placeholders in background steps are filled in as well.
        std::vector<Step> steps = background_;
        for (auto &s : d.scenario.steps) steps.push_back(std::move(s));
        d.scenario.steps = std::move(steps);
        if (!d.outline) {
            feature_.scenarios.push_back(std::move(d.scenario));
            return;
        }
        // Counts on across the blocks, starting at 1: blocks with two and one data rows give
        // examples 1, 2 and 3.
        int example = 0;
        for (const ExamplesBlock &block : d.examples) {
            if (block.rows.empty()) continue;
            const TableRow &header = block.rows.front();
            for (size_t r = 1; r < block.rows.size(); r++) {
                // Each row starts from a fresh copy, so the placeholders are still there to
                // replace. The name is not substituted; the example number tells the copies apart.
                Scenario s = d.scenario;
                s.example = ++example;
                s.tags.insert(s.tags.end(), block.tags.begin(), block.tags.end());
                for (Step &st : s.steps) {
                    st.text = substitute(st.text, header, block.rows[r]);
                    if (st.docString) st.docString = substitute(*st.docString, header, block.rows[r]);
                    for (TableRow &row : st.table)
                        for (std::string &cell : row) cell = substitute(cell, header, block.rows[r]);
                }
                feature_.scenarios.push_back(std::move(s));
            }
        }
        // Also reached when the Examples tables hold nothing but a header.
        if (example == 0) fail(d.scenario.line, "scenario outline without Examples rows");
    }

    std::string_view text_;
    Feature feature_;
    int lineNo_ = 0;
    std::vector<std::string> featureTags_, pendingTags_;
    std::vector<Step> background_;
    bool seenBackground_ = false, inBackground_ = false, inExamples_ = false, takesDescription_ = false;
    std::optional<ScenarioDraft> draft_;
    bool docOpen_ = false, docHasLine_ = false;
    std::string docDelimiter_;
    size_t docIndent_ = 0;
    // Where the open doc string began, so that a missing end is reported there and not at the end
    // of the text.
    int docLine_ = 0;
};

}  // namespace

Feature parseFeature(std::string_view text, const std::string &path) { return Parser(text, path).run(); }

std::vector<Feature> loadFeatures(const std::filesystem::path &root) {
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".feature") files.push_back(e.path());
    // Directory iteration has no specified order; sorting gives the same sequence of features on
    // each run.
    std::sort(files.begin(), files.end());
    std::vector<Feature> features;
    for (const std::filesystem::path &f : files) {
        std::ifstream in(f);
        std::stringstream ss;
        ss << in.rdbuf();
        // A file that cannot be opened shows up in the state of `in`. An empty file marks only ss
        // as failed, so it parses to a feature without scenarios.
        if (!in) throw std::runtime_error("cannot read " + f.string());
        // A path relative to root, with forward slashes, keeps scenario ids independent of where
        // the kit lies and of the platform.
        features.push_back(parseFeature(ss.str(), std::filesystem::relative(f, root).generic_string()));
    }
    return features;
}

// Gives for instance "a/b.feature: Some name [example 2]"; the suffix appears only for scenarios
// made from an outline.
std::string scenarioId(const Feature &feature, const Scenario &scenario) {
    std::string id = feature.path + ": " + scenario.name;
    if (scenario.example > 0) id += " [example " + std::to_string(scenario.example) + "]";
    return id;
}

}  // namespace tck
