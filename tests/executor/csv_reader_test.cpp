// CSV reader: field syntax, record and blank-line rules, error positions,
// bounded reading, and the confinement of file names to the import folder.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "csv/csv_reader.h"
#include "foundation/request_memory.h"
#include "foundation/status.h"
#include "foundation/util.h"
#include "foundation/zmalloc.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

// Options that differ from the defaults, written compactly for the tables.
struct Opt {
    // The case tables fill these members by position, so their order matters: {1} turns on the
    // header row, {0, '|'} changes the terminator, and {0, ',', 1, 0} turns trimming off while
    // blank lines are still skipped.
    int headers = 0;
    char term = ',';
    int skip = 1;
    int trim = 1;
};

// Default options with the given differences; the caller owns the result.
std::unique_ptr<CSVLoadOptions, decltype(&csvLoadOptionsFree)> makeOptions(const Opt &opt) {
    // The deleter releases the options when the test body is left, even through a failing ASSERT,
    // and so before TearDown compares the memory balance.
    std::unique_ptr<CSVLoadOptions, decltype(&csvLoadOptionsFree)> o(csvLoadOptionsCreate(),
                                                                     &csvLoadOptionsFree);
    o->with_headers = opt.headers;
    o->field_terminator = opt.term;
    o->skip_blank_lines = opt.skip;
    o->trim_whitespace = opt.trim;
    return o;
}

// A NULL cell is turned into the text "<NULL>", since a std::string must not be built from a null
// pointer, and so that a missing cell does not compare equal to an empty one.
Rows cellsOf(const CSVTable *t) {
    Rows rows;
    for (int r = 0; r < t->rows; ++r) {
        rows.emplace_back();
        for (int c = 0; c < t->cols; ++c)
            rows.back().push_back(t->table[r][c] ? t->table[r][c] : "<NULL>");
    }
    return rows;
}

// Gives no names when the table has no header array, which matches the empty list in the cases
// without a header row. Padded header cells show up as "", because the loop runs over the table's
// column count.
Names headersOf(const CSVTable *t) {
    Names names;
    if (!t->headers) return names;
    for (int c = 0; c < t->cols; ++c) names.push_back(t->headers[c] ? t->headers[c] : "<NULL>");
    return names;
}

// A table pointer that is not NULL, to see that failures reset it.
CSVTable *garbageTable() {
    // The object is static, not allocated, so it must not reach csvTableFree. It serves as a
    // starting value that the call under test has to overwrite.
    static CSVTable dummy{};
    return &dummy;
}

// Base of the reader tests. Members are built in the order written, so the work folder exists
// before the memory baseline and the saved log level are set up.
class CsvReaderTest : public ::testing::Test {
protected:
    korvetest::ScopedWorkDir dir;
    korvetest::MemoryBaseline mem;
    // Read afresh for each test, because gtest builds a new fixture object per test.
    int savedLevel = g_config_logLevel;

    // Runs after the test body's locals are destroyed, so a field or table the body still owes
    // shows up as an imbalance here.
    void TearDown() override {
        g_config_logLevel = savedLevel;
        mem.expectBalanced();
    }
    // Reads the log file anew on each call, so it also sees lines written since the previous call.
    std::string logText() const { return korvetest::readFile(dir.logs() + "/korve.log"); }
    // Looks for the text anywhere in the log, not just in the last line. A loop that checks
    // several inputs should therefore expect text that names the input.
    void expectLogged(const std::string &text) const {
        EXPECT_NE(logText().find(text), std::string::npos) << "missing log: " << text << "\nlog:\n"
                                                          << logText();
    }
};

// ---- parseCSVContent: tables that parse -------------------------------------------------------

struct ParseCase {
    // Becomes the last part of the gtest name, so it must be unique within its table and made of
    // letters and digits.
    const char *name;
    std::string content;
    Opt opt;
    Names headers;  // empty: no header row
    Rows rows;
};

// Must stay above kParseCases: globals of one source file are initialised from top to bottom, and
// the table copies this string while it is being built.
const std::string kLong(5000, 'x');

// Joins the numbers from 0 with commas and adds no line break: manyFields(3) gives "0,1,2".
std::string manyFields(int n) {
    std::string line;
    for (int i = 0; i < n; ++i) line += (i ? "," : "") + std::to_string(i);
    return line;
}

// Repeats the line as it stands, so the caller supplies the break: lines(2, "x\n") gives "x\nx\n".
std::string lines(int n, const std::string &line) {
    std::string text;
    for (int i = 0; i < n; ++i) text += line;
    return text;
}

// The cells expected from parsing manyFields(n): numbered(3) gives "0", "1", "2".
Names numbered(int n) {
    Names v;
    for (int i = 0; i < n; ++i) v.push_back(std::to_string(i));
    return v;
}

// The column count is that of the widest record, header included, and shorter records are padded
// with "". In TrailingTerminator, "a,b," has three fields, while "c," has two and gains one. In
// DoubledQuotes, the four quotes of the second field are an opening quote, a doubled pair standing
// for one quote, and a closing quote. CR LF ends one record, but LF CR ends two, so "a\n\rb\n"
// yields an empty row in the middle when blank lines are kept.
const ParseCase kParseCases[] = {
    {"HeaderRow", "name,age\nAlice,30\nBob,25\n", {1}, {"name", "age"},
     {{"Alice", "30"}, {"Bob", "25"}}},
    {"QuotedTerminator", "a,\"b,c\",d\n", {}, {}, {{"a", "b,c", "d"}}},
    {"DoubledQuotes", "\"say \"\"hi\"\"\",\"\"\"\"\n", {}, {}, {{"say \"hi\"", "\""}}},
    {"EmptyQuoted", "\"\",x\n", {}, {}, {{"", "x"}}},
    {"QuotedLineBreaks", "\"l1\nl2\",x\ny,\"a\r\nb\"\n", {}, {},
     {{"l1\nl2", "x"}, {"y", "a\r\nb"}}},
    {"QuotedBlankLinesAreData", "\"\n\n\",b\n", {0, ',', 1, 0}, {}, {{"\n\n", "b"}}},
    {"QuoteInsideDataIsLiteral", "ab\"c,d\ne,f\n", {}, {}, {{"ab\"c", "d"}, {"e", "f"}}},
    {"TrimOn", "a,b\n c , d \n", {}, {}, {{"a", "b"}, {"c", "d"}}},
    {"TrimOff", "a,b\n c , d \n", {0, ',', 1, 0}, {}, {{"a", "b"}, {" c ", " d "}}},
    {"TrimAlsoInsideClosedQuotes", "\" a \",\"\tb\"\n", {}, {}, {{"a", "b"}}},
    {"NoTrimKeepsQuotedBlanks", "\" a \",b\n", {0, ',', 1, 0}, {}, {{" a ", "b"}}},
    {"ShortRecordPadded", "a,b,c\nd\n", {}, {}, {{"a", "b", "c"}, {"d", "", ""}}},
    {"LongDataRowPadsHeader", "h1\nx,y\n", {1}, {"h1", ""}, {{"x", "y"}}},
    {"CrLfLikeLf", "name,age\r\nAlice,30\r\nBob,25\r\n", {1}, {"name", "age"},
     {{"Alice", "30"}, {"Bob", "25"}}},
    {"LoneCrEndsRecords", "a,b\rc,d\r", {}, {}, {{"a", "b"}, {"c", "d"}}},
    {"LfCrIsTwoBreaks", "a\n\rb\n", {0, ',', 0, 1}, {}, {{"a"}, {""}, {"b"}}},
    {"LastLineWithoutBreak", "a,b\nc,d", {}, {}, {{"a", "b"}, {"c", "d"}}},
    {"OneColumnLastLine", "x\ny", {}, {}, {{"x"}, {"y"}}},
    {"SingleField", "solo", {}, {}, {{"solo"}}},
    {"TrailingTerminator", "a,b,\nc,", {}, {}, {{"a", "b", ""}, {"c", "", ""}}},
    {"BlankLinesSkipped", "\n\na,b\n  \n\t\r\n\rc,d\n\n   ", {}, {}, {{"a", "b"}, {"c", "d"}}},
    {"BlankLinesKept", "\na\n \nb\n", {0, ',', 0, 1}, {}, {{""}, {"a"}, {""}, {"b"}}},
    {"BlankBeforeHeaderSkipped", "\r\n\nname\nAl\n", {1}, {"name"}, {{"Al"}}},
    {"PipeTerminator", "a|b,c|\"d|e\"\n", {0, '|'}, {}, {{"a", "b,c", "d|e"}}},
    {"LongFields", kLong + ",\"" + kLong + "\"\n", {}, {}, {{kLong, kLong}}},
    {"LongLine", manyFields(3000) + "\n", {}, {}, {numbered(3000)}},
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ParseCase.
// It keeps the long contents out of the test output.
void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }

// Takes WithParamInterface rather than TestWithParam, because CsvReaderTest already derives from
// ::testing::Test and a second Test base would clash.
class ParseContent : public CsvReaderTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseContent, GivesTable) {
    const ParseCase &c = GetParam();
    auto opts = makeOptions(c.opt);
    CSVTable *t = garbageTable();
    // Asserts rather than expects, because the lines below read through t and would otherwise look
    // at the dummy table or NULL. The length is passed apart from the data, so the content's end
    // does not depend on a NUL.
    ASSERT_EQ(parseCSVContent(c.content.data(), c.content.size(), opts.get(), &t), 1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->has_headers, c.opt.headers);
    EXPECT_EQ(headersOf(t), c.headers);
    EXPECT_EQ(cellsOf(t), c.rows);
    // Header cells are not counted: HeaderRow has six fields in its text but 2 x 2 = 4 cells.
    // ShortRecordPadded has four fields but 2 x 3 = 6 cells.
    EXPECT_EQ(t->cells, t->rows * t->cols);  // every cell filled, padding included
    csvTableFree(t);
}

// The lambda puts the case name in the test name, as in Cases/ParseContent.GivesTable/HeaderRow,
// so that one case can be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, ParseContent, ::testing::ValuesIn(kParseCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- parseCSVContent: failures ----------------------------------------------------------------

struct FailCase {
    const char *name;
    std::string content;
    Opt opt;
    // The return value and the NULL table are the same for all these failures, so this text is
    // what tells one cause from another.
    const char *log;  // expected log text, level included
};

// Contents holding a NUL pass their length, 9 and 5 bytes, because a std::string built from a bare
// literal would stop at the NUL. An unclosed quote is reported where its field starts, not where
// the input ends. RaggedTooLarge has 50001 records and 50000 columns, or 2,500,050,000 cells, more
// than the 2,147,483,647 a 32-bit signed int can hold.
const FailCase kFailCases[] = {
    {"StrayAfterQuote", "x,\"y\"z\n", {}, "[ERROR] Failed to parse CSV field at row 1, col 2"},
    {"BlankAfterQuote", "\"a\" ,b\n", {}, "[ERROR] Failed to parse CSV field at row 1, col 1"},
    // Rows count the header and leave out skipped blank lines.
    {"StrayPositionLater", "h1,h2\n\n1,2\n3,\"4\"x\n", {1},
     "[ERROR] Failed to parse CSV field at row 3, col 2"},
    {"UnclosedQuote", "a,b\n\"open,c\nd\n", {}, "[ERROR] Unclosed quoted field at row 2, col 1"},
    {"NulByte", std::string("a,b\nc,\0d\n", 9), {},
     "[ERROR] NUL byte in CSV content at row 2, col 2"},
    {"NulInQuotes", std::string("\"a\0\"\n", 5), {},
     "[ERROR] NUL byte in CSV content at row 1, col 1"},
    {"Empty", "", {}, "[WARNING] CSV file is empty or has no valid data"},
    {"OnlyBlankLines", "\n  \n\r\n\t", {}, "[WARNING] CSV file is empty or has no valid data"},
    {"HeaderWithoutData", "name,age\n", {1}, "[ERROR] Failed to create CSV table"},
    {"HeaderWithoutBreak", "name", {1}, "[ERROR] Failed to create CSV table"},
    // One wide record and many short ones: rows x cols would not fit the
    // table's cell counter, so nothing is allocated for it.
    {"RaggedTooLarge", manyFields(50000) + "\n" + lines(50000, "x\n"), {},
     "[ERROR] Failed to create CSV table"},
    {"HeaderThenBlankLines", "name\n\n \n", {1}, "[ERROR] Failed to create CSV table"},
};

void PrintTo(const FailCase &c, std::ostream *os) { *os << c.name; }

class ParseFailure : public CsvReaderTest, public ::testing::WithParamInterface<FailCase> {};

TEST_P(ParseFailure, LogsAndGivesNoTable) {
    const FailCase &c = GetParam();
    auto opts = makeOptions(c.opt);
    // Starting from a non-NULL pointer makes the NULL check below prove that the parser reset it,
    // and not that it was left alone.
    CSVTable *t = garbageTable();
    EXPECT_EQ(parseCSVContent(c.content.data(), c.content.size(), opts.get(), &t), 0);
    EXPECT_EQ(t, nullptr);
    expectLogged(c.log);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseFailure, ::testing::ValuesIn(kFailCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CsvReaderTest, ParseContentNullArguments) {
    auto opts = makeOptions({});
    CSVTable *t = garbageTable();
    // The three calls leave out the content, the options and the result pointer in turn, with the
    // other pointers valid, so each check is reached by itself.
    EXPECT_EQ(parseCSVContent(nullptr, 0, opts.get(), &t), 0);
    EXPECT_EQ(parseCSVContent("a", 1, nullptr, &t), 0);
    EXPECT_EQ(parseCSVContent("a", 1, opts.get(), nullptr), 0);
    expectLogged("[ERROR] Invalid parameters for parseCSVContent");
}

// The content is read only within its length: it need not end in a NUL, and
// bytes past the length are not part of it.  The buffers have exactly
// content_len bytes, so an overread is an AddressSanitizer failure.
TEST_F(CsvReaderTest, ParseContentStaysWithinLength) {
    // len is the length given to the parser and may be shorter than text: "a,b\nc,d" with 3 yields
    // just the row a, b. In the six bytes of x,"q"" the last two quotes are a doubled pair, so the
    // field is still open when the content ends.
    struct Case {
        std::string text;
        size_t len;
        int ok;
        Rows rows;
    } cases[] = {
        {"a,b", 3, 1, {{"a", "b"}}},
        {"a,b\nc,d", 3, 1, {{"a", "b"}}},
        {"x,\"q\"\"", 6, 0, {}},  // ends inside the quoted field
        {"a,\"b\"", 5, 1, {{"a", "b"}}},
        {"a, ", 3, 1, {{"a", ""}}},
    };
    auto opts = makeOptions({});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A std::string keeps a NUL behind its characters, which would hide a read one byte too
        // far, so the bytes are copied into a block without one.
        std::unique_ptr<char[]> exact(new char[c.len]);
        std::memcpy(exact.get(), c.text.data(), c.len);
        CSVTable *t = nullptr;
        ASSERT_EQ(parseCSVContent(exact.get(), c.len, opts.get(), &t), c.ok);
        // A refused case leaves no table to compare or free.
        if (!c.ok) continue;
        EXPECT_EQ(cellsOf(t), c.rows);
        csvTableFree(t);
    }
}

// ---- parseCSVField ----------------------------------------------------------------------------

TEST_F(CsvReaderTest, ParseFieldAdvancesInput) {
    // The terminator is consumed but a line break is not: "abc,def" leaves "def", while "abc\ndef"
    // leaves "\ndef", which lets a caller see that the record ended. After a malformed field the
    // input stands at the stray character, or at the end of the text if the quote was not closed.
    struct Case {
        const char *input;
        int trim;
        const char *field;  // NULL: malformed
        const char *rest;   // where *input points afterwards
    } cases[] = {
        {"abc,def", 1, "abc", "def"},
        {"abc\ndef", 1, "abc", "\ndef"},
        {"abc\r\ndef", 1, "abc", "\r\ndef"},
        {"\"a,b\"\r\nx", 1, "a,b", "\r\nx"},
        {"\"a\"\"b\",c", 1, "a\"b", "c"},
        {"\"a\"\"b\"", 1, "a\"b", ""},
        {"  x  ,y", 1, "x", "y"},
        {"  x  ,y", 0, "  x  ", "y"},
        {",x", 1, "", "x"},
        {"", 1, "", ""},
        {"tail", 1, "tail", ""},
        {"\"y\"z,w", 1, nullptr, "z,w"},
        {"\"open,w", 1, nullptr, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        auto opts = makeOptions({0, ',', 1, c.trim});
        const char *in = c.input;
        int complete = 0;
        char *field = parseCSVField(&in, opts.get(), &complete);
        // Holds for the malformed inputs as well, so a caller has to recognise an error by the
        // NULL field and not by this flag.
        EXPECT_EQ(complete, 1);
        EXPECT_STREQ(in, c.rest);
        if (c.field) {
            ASSERT_NE(field, nullptr);
            EXPECT_STREQ(field, c.field);
        } else {
            EXPECT_EQ(field, nullptr);
        }
        // The returned field belongs to the caller and comes from the project's allocator, hence
        // zfree rather than free.
        zfree(field);
    }
    auto opts = makeOptions({});
    const char *in = "a";
    int complete = 0;
    EXPECT_EQ(parseCSVField(nullptr, opts.get(), &complete), nullptr);
    EXPECT_EQ(parseCSVField(&in, nullptr, &complete), nullptr);
    // Null arguments leave the flag at 0, which sets them apart from a malformed field, where it
    // is 1.
    EXPECT_EQ(complete, 0);
}

// ---- small helpers ----------------------------------------------------------------------------

TEST(CsvHelpers, TrimWhitespace) {
    // The two ends are treated differently: blanks, tabs, CR and LF go from the tail, but a
    // leading line break stays, so "\nx" comes back unchanged.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {" \t a b \r\n", "a b"}, {"", ""}, {"  \t", ""}, {"x", "x"}, {"\nx", "\nx"},
    };
    for (const Case &c : cases) {
        // A writable copy, because the function takes a char pointer and the case texts are
        // literals, which must not be modified.
        std::string buf(c.in);
        char *t = trimWhitespace(buf.data());
        EXPECT_STREQ(t, c.out) << '"' << c.in << '"';
        // The result points into the buffer that was passed in, so it must not be freed on its own
        // or used after that buffer is gone. The end itself is allowed, since a text of nothing
        // but blanks may yield the position of its closing NUL.
        EXPECT_GE(t, buf.data());
        EXPECT_LE(t, buf.data() + buf.size());
    }
    EXPECT_EQ(trimWhitespace(nullptr), nullptr);
}

TEST(CsvHelpers, IsBlankLineLooksAtOneLine) {
    // The line ends at its first break: "  \nabc" is blank despite the text after it, and "x\n  "
    // is not blank despite its second line. A terminator counts as data, so "\t\t,\n" is not
    // blank.
    struct Case {
        const char *line;
        int blank;
    } cases[] = {
        {"", 1},      {" \t", 1},    {"  \nabc", 1},  {"\r\nabc", 1},
        {" a", 0},    {"x\n  ", 0},  {"\t\t,\n", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(isBlankLine(c.line), c.blank) << '"' << c.line << '"';
    EXPECT_EQ(isBlankLine(nullptr), 1);
}

TEST(CsvHelpers, TableCreateAndFree) {
    // These tests use no fixture, so the balance is taken and checked by hand.
    korvetest::MemoryBaseline mem;
    // Zero and negative sizes are refused, and so is 70000 x 70000, whose 4,900,000,000 cells
    // overflow a 32-bit int although each factor fits.
    const std::pair<int, int> refused[] = {{0, 1}, {1, 0}, {-1, 5}, {3, -2}, {70000, 70000}};
    for (auto [rows, cols] : refused)
        EXPECT_EQ(csvTableCreate(rows, cols), nullptr) << rows << " x " << cols;
    CSVTable *t = csvTableCreate(2, 3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rows, 2);
    EXPECT_EQ(t->cols, 3);
    // Creating a table reserves the cell pointers but fills none, so the count starts at 0 and the
    // pointers are NULL.
    EXPECT_EQ(t->cells, 0);
    EXPECT_EQ(t->headers, nullptr);
    EXPECT_EQ(t->has_headers, 0);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(t->table[r][c], nullptr);
    // The table takes ownership of its cells, so the text has to come from the project's allocator
    // and not from a literal.
    t->table[1][2] = zstrdup("only");  // a partly filled table is freed too
    csvTableFree(t);
    csvTableFree(nullptr);
    CSVLoadOptions *o = csvLoadOptionsCreate();
    // These defaults are also what loadCSV uses when its options are NULL, so a change here alters
    // the LoadCsvTest results too.
    EXPECT_EQ(o->with_headers, 0);
    EXPECT_EQ(o->field_terminator, ',');
    EXPECT_EQ(o->quote_char, '"');
    EXPECT_EQ(o->escape_char, '"');
    EXPECT_EQ(o->skip_blank_lines, 1);
    EXPECT_EQ(o->trim_whitespace, 1);
    csvLoadOptionsFree(o);
    csvLoadOptionsFree(nullptr);
    mem.expectBalanced();
}

// ---- loadCSV ----------------------------------------------------------------------------------

class LoadCsvTest : public CsvReaderTest {
protected:
    // Runs after the fixture's members are built, so dir is ready. The files cover a header with
    // data, a nested folder and a record that fails to parse.
    void SetUp() override {
        fs::create_directories(dir.import() + "/sub/deeper");
        korvetest::writeFile(dir.import() + "/people.csv", "name,age\nAlice,30\nBob,25\n");
        korvetest::writeFile(dir.import() + "/sub/deeper/a.csv", "k\nv\n");
        korvetest::writeFile(dir.import() + "/bad.csv", "a,b\n\"x\"y,z\n");
        // A valid CSV file outside the import folder that must stay out of reach.
        korvetest::writeFile(dir.data() + "/secret.csv", "s\nsecret\n");
    }
};

TEST_F(LoadCsvTest, BareNameReadFromImportFolder) {
    auto opts = makeOptions({1});
    CSVTable *t = garbageTable();
    ASSERT_EQ(loadCSV("people.csv", opts.get(), &t), 1);
    EXPECT_EQ(headersOf(t), (Names{"name", "age"}));
    EXPECT_EQ(cellsOf(t), (Rows{{"Alice", "30"}, {"Bob", "25"}}));
    csvTableFree(t);
    expectLogged("[INFO] Successfully loaded CSV file: ../../import/people.csv (2 rows, 2 cols)");

    // NULL options read with the defaults: no header row.
    ASSERT_EQ(loadCSV("people.csv", nullptr, &t), 1);
    // The same file now has three rows rather than two, because without the header option the line
    // "name,age" is data.
    EXPECT_EQ(t->has_headers, 0);
    EXPECT_EQ(t->rows, 3);
    csvTableFree(t);
}

TEST_F(LoadCsvTest, NamesInsideTheFolderWork) {
    // A relative link target is resolved from the folder holding the link, here the import folder.
    // Links are thus allowed as long as they end inside it.
    ASSERT_EQ(::symlink("sub/deeper/a.csv", (dir.import() + "/inner_link.csv").c_str()), 0);
    // Five spellings of one file: plain, with backslashes as separators, with redundant dots and
    // slashes, with a ".." that stays inside, and through the link.
    for (const char *name : {"sub/deeper/a.csv", "sub\\deeper\\a.csv", "./sub//deeper/./a.csv",
                             "sub/../sub/deeper/a.csv", "inner_link.csv"}) {
        SCOPED_TRACE(name);
        CSVTable *t = nullptr;
        ASSERT_EQ(loadCSV(name, nullptr, &t), 1);
        EXPECT_EQ(cellsOf(t), (Rows{{"k"}, {"v"}}));
        csvTableFree(t);
    }
    expectLogged("Successfully loaded CSV file: ../../import/sub/deeper/a.csv (2 rows, 1 cols)");
}

TEST_F(LoadCsvTest, NamesLeavingTheFolderRefused) {
    const std::string secret = dir.data() + "/secret.csv";
    ASSERT_EQ(::symlink(secret.c_str(), (dir.import() + "/link_out.csv").c_str()), 0);
    // Resolved from import/sub, the two ".." lead to the folder above import, where korve lies
    // beside it. The link "up" below leads to that same folder, so neither name shows by its text
    // that it leaves.
    ASSERT_EQ(::symlink("../../korve/data", (dir.import() + "/sub/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink("..", (dir.import() + "/up").c_str()), 0);
    const std::string names[] = {
        secret,                              // absolute
        "/etc/passwd",
        "../korve/data/secret.csv",          // ".." out of the folder
        "../nowhere/missing.csv",            // refused before the file is looked for
        "sub/../../korve/data/secret.csv",
        "..\\korve\\data\\secret.csv",
        "\\etc\\passwd",
        "link_out.csv",                      // symbolic link to a file outside
        "sub/linkdir/secret.csv",            // through a linked folder outside
        "up/korve/data/secret.csv",
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        CSVTable *t = garbageTable();
        EXPECT_EQ(loadCSV(name.c_str(), nullptr, &t), 0);
        EXPECT_EQ(t, nullptr);
        // The message repeats the name as the caller gave it, backslashes included, so each pass
        // looks for its own line.
        expectLogged("[ERROR] CSV file outside the import folder refused: " + name);
    }
    // Checked once after the loop, since the log holds the lines of all the names tried.
    EXPECT_EQ(logText().find("Successfully"), std::string::npos);
}

TEST_F(LoadCsvTest, UnreadableAndUnparsableFiles) {
    ASSERT_EQ(::symlink("gone.csv", (dir.import() + "/dangling.csv").c_str()), 0);
    // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
    // reader has to turn it away without waiting, or this test would hang.
    ASSERT_EQ(::mkfifo((dir.import() + "/pipe.csv").c_str(), 0644), 0);
    // A folder, the import folder itself, a dangling link and a pipe count as unreadable, not as
    // outside the folder. The name of 300 + 4 characters is far shorter than the path limit but
    // exceeds the 255 bytes Linux commonly allows for one file name.
    struct Case {
        std::string name;
        std::string log;
    } cases[] = {
        {"missing.csv", "[ERROR] Failed to read CSV file: ../../import/missing.csv"},
        {"sub", "[ERROR] Failed to read CSV file: ../../import/sub"},
        {"", "[ERROR] Failed to read CSV file: ../../import/"},
        {"sub/..", "[ERROR] Failed to read CSV file: ../../import/"},
        {"dangling.csv", "[ERROR] Failed to read CSV file: ../../import/dangling.csv"},
        {"pipe.csv", "[ERROR] Failed to read CSV file: ../../import/pipe.csv"},
        {std::string(5000, 'n'), "[ERROR] File path too long"},
        {std::string(300, 'n') + ".csv", "[ERROR] File path too long"},  // one name too long
        {"bad.csv", "[ERROR] Failed to parse CSV field at row 2, col 1"},
    };
    for (const Case &c : cases) {
        // Cuts the name short so that the 5000-character case does not flood a failure message.
        SCOPED_TRACE(c.name.substr(0, 40));
        CSVTable *t = garbageTable();
        EXPECT_EQ(loadCSV(c.name.c_str(), nullptr, &t), 0);
        EXPECT_EQ(t, nullptr);
        expectLogged(c.log);
    }
}

TEST_F(LoadCsvTest, MissingImportFolder) {
    // With the folder gone, the name is reported as unreadable and not as refused, although there
    // is no folder left to compare it with.
    fs::remove_all(dir.import());
    CSVTable *t = garbageTable();
    EXPECT_EQ(loadCSV("people.csv", nullptr, &t), 0);
    EXPECT_EQ(t, nullptr);
    expectLogged("[ERROR] Failed to read CSV file: ../../import/people.csv");
}

TEST_F(LoadCsvTest, NullArguments) {
    CSVTable *t = garbageTable();
    EXPECT_EQ(loadCSV(nullptr, nullptr, &t), 0);
    EXPECT_EQ(loadCSV("people.csv", nullptr, nullptr), 0);
    expectLogged("[ERROR] Invalid parameters for loadCSV");
}

}  // namespace

// A file larger than the request may hold within query-memory-limit is
// refused before it is read, by both readers, rather than taking the
// server's memory; within the limit it reads.
TEST(CsvFileSize, FilesPastTheRequestsMemoryLimitAreRefusedUnread) {
    korvetest::ScopedWorkDir dir;
    korvetest::MemoryBaseline memory;
    // The file has 200,003 bytes, about twice the first limit below.
    korvetest::writeFile(dir.import() + "/big.csv", "k\n" + std::string(200000, 'x') + "\n");
    size_t previous = g_config_queryMemoryLimit;
    CSVLoadOptions *options = csvLoadOptionsCreate();
    // The first pass must refuse the file. In the second, 0 stands for no limit, and the same file
    // must load, which shows that its content was not the reason for the refusal.
    for (size_t limit : {size_t{100000}, size_t{0}}) {
        // Set before the request's memory accounting begins, so both readers run under this pass's
        // limit.
        g_config_queryMemoryLimit = limit;
        requestMemoryBegin();
        korve::Expected<std::unique_ptr<CsvRecordReader>> reader = CsvRecordReader::open("big.csv", *options);
        CSVTable *table = nullptr;
        int loaded = loadCSV("big.csv", options, &table);
        if (limit) {
            ASSERT_FALSE(reader.ok());
            EXPECT_EQ(reader.error().status, NO_MEM_ERR);
            EXPECT_EQ(reader.error().message, "cannot read CSV file 'big.csv': it is larger than query-memory-limit allows");
            EXPECT_EQ(loaded, 0);
        } else {
            ASSERT_TRUE(reader.ok());
            std::vector<std::string> fields;
            ASSERT_TRUE(reader.value()->next(fields));
            EXPECT_EQ(fields, std::vector<std::string>{"k"});
            EXPECT_EQ(loaded, 1);
        }
        // On the refused pass table is still NULL, which csvTableFree accepts.
        csvTableFree(table);
    }
    csvLoadOptionsFree(options);
    // The limit is a global that outlives this test, so later tests in the same process would
    // otherwise run under the last value set.
    g_config_queryMemoryLimit = previous;
    // Placed after the loop, where the readers and field lists of both passes have already been
    // destroyed and the options freed.
    memory.expectBalanced();
}
