// The console client's own pieces: statement splitting, Tab completion,
// parameter literals, display widths, and the result formats.
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include <cmath>
#include <limits>

#include "cli/cli_complete.h"
#include "cli/cli_format.h"
#include "cli/cli_input.h"
#include "cli/cli_literal.h"
#include "cli/cli_width.h"
#include "cli_test_util.h"
#include "cli_v2_values.h"
#include "protocol/format.h"

namespace {

using namespace korvecli;
using clitest::body;
using clitest::ext;
using clitest::Packer;

using Statements = std::vector<std::string>;

// Lines typed one after the other: which statements each line completes.
TEST(StatementSplitter, TypedLines) {
    // Entry i of done holds the statements that line i completes, and an empty list means that the
    // text is still open. In the bracket case the first line leaves "(" open, the second adds "{"
    // and "[", and the third closes all three, so the lines come out as one statement joined by
    // newlines.
    const struct {
        const char *name;
        std::vector<std::string> lines;
        std::vector<Statements> done;  // per line
        bool pendingAfter;
    } cases[] = {
        {"a balanced line ends a statement", {"MATCH (n) RETURN n"}, {{"MATCH (n) RETURN n"}}, false},
        {"open brackets carry on", {"MATCH (n", "{k: [1,", "2]}) RETURN n"}, {{}, {}, {"MATCH (n\n{k: [1,\n2]}) RETURN n"}}, false},
        {"';' ends one and starts the next", {"RETURN 1; RETURN 2;"}, {{"RETURN 1", "RETURN 2"}}, false},
        {"text after ';' waits for its own end", {"RETURN 1; MATCH (n", ") RETURN n"},
         {{"RETURN 1"}, {"MATCH (n\n) RETURN n"}}, false},
        {"a quote carries on and hides brackets and ';'", {"RETURN 'a(;", "b'"}, {{}, {"RETURN 'a(;\nb'"}}, false},
        {"escaped quotes stay inside", {"RETURN 'it\\'s'"}, {{"RETURN 'it\\'s'"}}, false},
        {"double quotes and backticks", {"RETURN \"x'\" AS `a;b`"}, {{"RETURN \"x'\" AS `a;b`"}}, false},
        {"a backslash continues a balanced line", {"MATCH (n)\\", "RETURN n"}, {{}, {"MATCH (n)\nRETURN n"}}, false},
        {"comments hide brackets", {"RETURN 1 // (", "/* ( */ RETURN 2"}, {{"RETURN 1 // ("}, {"/* ( */ RETURN 2"}}, false},
        {"a block comment carries on", {"RETURN 1 /* ;", "*/"}, {{}, {"RETURN 1 /* ;\n*/"}}, false},
        {"empty lines and lone ';' are nothing", {"", "  ", ";"}, {{}, {}, {}}, false},
        {"an unclosed statement stays pending", {"MATCH (n"}, {{}}, true},
        {"a closing bracket too many does not hang the statement", {"RETURN 1)"}, {{"RETURN 1)"}}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // With true, a line end finishes a statement once no bracket, quote or comment is open.
        // Each case takes a new splitter, so that an unclosed statement can't run into the next
        // case.
        StatementSplitter s(true);
        // The splitter keeps its state between lines, so the result is compared after each line
        // and not only at the end.
        for (size_t i = 0; i < c.lines.size(); i++) EXPECT_EQ(s.addLine(c.lines[i]), c.done[i]) << "line " << i;
        EXPECT_EQ(s.pending(), c.pendingAfter);
    }
}

TEST(StatementSplitter, FinishHandsOutTheRestAndForgetsIt) {
    StatementSplitter s(true);
    // A bracket, a brace and a quote are open at this point, so all three kinds of state have to
    // be cleared by finish().
    EXPECT_EQ(s.addLine("MATCH (n {k: 'a"), Statements{});
    EXPECT_EQ(s.finish(), "MATCH (n {k: 'a");
    EXPECT_FALSE(s.pending());
    // The open quote went with it.
    EXPECT_EQ(s.addLine("RETURN 1"), Statements{"RETURN 1"});
}

TEST(SplitScript, WholeTexts) {
    // The flag decides whether a line end can finish a statement. "MATCH (n)" and "RETURN n" on
    // two lines stay one statement with false, where only ";" separates, and become two with true.
    // The last statement needs no ";", and text left open at the end is handed out as it stands. A
    // carriage return before the newline is dropped.
    const struct {
        std::string text;
        bool lineEnds;
        Statements out;
    } cases[] = {
        {"MATCH (n)\nRETURN n;\nRETURN 2", false, {"MATCH (n)\nRETURN n", "RETURN 2"}},
        {"MATCH (n)\nRETURN n\n", true, {"MATCH (n)", "RETURN n"}},
        {"RETURN 1\r\nRETURN 2\r\n", true, {"RETURN 1", "RETURN 2"}},
        {"MATCH (n\n", true, {"MATCH (n"}},
        {"", true, {}},
    };
    for (const auto &c : cases) EXPECT_EQ(splitScript(c.text, c.lineEnds), c.out) << c.text;
    EXPECT_TRUE(hasTerminator("RETURN 1;\nRETURN 2"));
    // A ";" inside quotes or a comment doesn't count as a terminator.
    EXPECT_FALSE(hasTerminator("RETURN ';'\n// ;\n"));
}

TEST(Complete, ByWhatStandsBeforeTheCursor) {
    Vocabulary v;
    // Two labels share the "P", as two keys share the "n" and two procedures the "db.l", so that a
    // short prefix is ambiguous and one more letter settles it.
    v.labels = {"Person", "Place"};
    v.types = {"KNOWS"};
    v.keys = {"name", "nickname"};
    v.procedures = {"db.labels", "db.linkCount"};
    // insert is only what is missing after the cursor, in the case that was typed: "mat" gets "ch
    // ". With several matches it is the part they share beyond the typed text: ":param" and
    // ":params" give "ram" after ":pa", while "name" and "nickname" share nothing beyond "n", so
    // only the choices are offered. Keywords and commands end with a space, names from the
    // vocabulary don't.
    const struct {
        const char *before;
        std::string insert;
        std::vector<std::string> choices;
    } cases[] = {
        {"MAT", "CH ", {}},
        {"mat", "ch ", {}},
        {"MATCH (n:Pe", "rson", {}},
        {"MATCH (n:P", "", {"Person", "Place"}},
        {"MATCH ()-[:K", "NOWS", {}},
        {"RETURN n.nick", "name", {}},
        {"RETURN n.n", "", {"name", "nickname"}},
        {"CALL db.la", "bels", {}},
        {"CALL db.l", "", {"db.labels", "db.linkCount"}},
        {":pa", "ram", {":param", ":params"}},
        {"  :he", "lp ", {}},
        {"RETURN xyz", "", {}},
        {"", "", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.before);
        Completion got = complete(c.before, v);
        EXPECT_EQ(got.insert, c.insert);
        std::vector<std::string> choices = got.choices;
        // Adds the colon to command names that lack it, so the comparison holds whether or not
        // complete() returns it. The empty check comes first because choices[0] is read next.
        for (auto &ch : choices)
            if (!c.choices.empty() && c.choices[0][0] == ':' && ch[0] != ':') ch = ":" + ch;
        EXPECT_EQ(choices, c.choices);
    }
}

TEST(PackLiteral, ValuesAndWhatIsWrong) {
    // For a wrong literal, shown is the exact reason, and an empty one accepts whatever reason is
    // given, as for the key in backticks. The number with twenty digits doesn't fit in 64 bits and
    // is refused instead of turning into a float.
    const struct {
        const char *text;
        std::string shown;  // the value as the table shows it, or the reason
        bool ok;
    } cases[] = {
        {"41", "41", true},
        {" -7 ", "-7", true},
        {"2.5e3", "2500.0", true},
        {"'Ann'", "\"Ann\"", true},
        {"\"it's\\n\"", "\"it's\\n\"", true},
        {"TRUE", "true", true},
        {"null", "null", true},
        {"[1, 'a', [false]]", "[1, \"a\", [false]]", true},
        {"{name: 'Ann', `age`: 3}", "", false},
        {"{name: 'Ann', 'age': 3}", "{name: \"Ann\", age: 3}", true},
        {"[]", "[]", true},
        {"40 + 1", "unexpected text after the value: + 1", false},
        {"'open", "the string has no closing quote", false},
        {"[1, 2", "']' is missing", false},
        {"{k 1}", "':' is missing after k", false},
        {"12abc", "not a number: 12abc", false},
        {"99999999999999999999", "not a number: 99999999999999999999", false},
        {"nope", "not a value: nope", false},
        {"", "a value is missing", false},
        {"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]",
         "nested too deeply", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A marker value: after a failure it must still be there, which shows that packLiteral
        // leaves its output alone unless the whole text is good.
        std::string packed = "unchanged";
        std::string why = packLiteral(c.text, &packed);
        if (!c.ok) {
            if (!c.shown.empty()) EXPECT_EQ(why, c.shown);
            EXPECT_FALSE(why.empty());
            EXPECT_EQ(packed, "unchanged");
            continue;
        }
        // Ends the test on an unexpected reason, as the marker text isn't a packed value to
        // decode.
        ASSERT_EQ(why, "");
        // Goes through the packed bytes and back, so the value and its type are both checked:
        // 2.5e3 has to come out as the float 2500.0.
        EXPECT_EQ(displayValue(msgpack::unpack(packed.data(), packed.size()).get()), c.shown);
    }
}

TEST(DisplayWidth, CountsTerminalColumns) {
    useUtf8Widths();
    // The columns differ from the bytes: "Zürich" has 7 bytes and 6 columns, and the two wide
    // characters take 6 bytes and 4 columns. A combining accent adds no column to its letter, and
    // a byte that isn't valid UTF-8 counts as one.
    const struct {
        std::string text;
        size_t width;
    } cases[] = {
        {"abc", 3}, {"Zürich", 6}, {"日本", 4}, {"e\xcc\x81", 1}, {"\xff", 1}, {"", 0},
    };
    for (const auto &c : cases) EXPECT_EQ(displayWidth(c.text), c.width) << c.text;
}

// Graph values for the format tests.
void node(Packer &pk, int id, const char *label, const char *name) {
    // The order is id, labels, properties. A null label or name still packs an empty array or map,
    // because the outer array has promised three elements and a missing one would make the payload
    // unreadable.
    ext(pk, V2_EXT_NODE, [=](Packer &p) {
        p.pack_array(3), p.pack(id);
        if (label)
            p.pack_array(1), p.pack(std::string(label));
        else
            p.pack_array(0);
        if (name)
            p.pack_map(1), p.pack(std::string("name")), p.pack(std::string(name));
        else
            p.pack_map(0);
    });
}
// The order is id, type, start, end, properties; the type and the one property are the same for
// each relationship built here.
void rel(Packer &pk, int id, int start, int end) {
    ext(pk, V2_EXT_RELATIONSHIP, [=](Packer &p) {
        p.pack_array(5), p.pack(id), p.pack(std::string("R")), p.pack(start), p.pack(end);
        p.pack_map(1), p.pack(std::string("since")), p.pack(2020);
    });
}
// (0)-[0: 0->1]->(1)<-[1: 2->1]-(2)
void path(Packer &pk) {
    // Nodes and relationships alternate in walking order. The second relationship starts at node 2
    // and ends at node 1, against the walk, so it is the one that must be drawn with a left arrow.
    // The bare node 1 must show as "()".
    ext(pk, V2_EXT_PATH, [](Packer &p) {
        p.pack_array(5);
        node(p, 0, "A", "Ann");
        rel(p, 0, 0, 1);
        node(p, 1, nullptr, nullptr);
        rel(p, 1, 2, 1);
        node(p, 2, "C", nullptr);
    });
}

TEST(DisplayValue, GraphValuesAsPatterns) {
    const struct {
        std::function<void(Packer &)> fill;
        std::string table, json;
    } cases[] = {
        {[](Packer &pk) { node(pk, 4, "Person", "Ann"); }, "(:Person {name: \"Ann\"})",
         "{\"id\":4,\"labels\":[\"Person\"],\"properties\":{\"name\":\"Ann\"}}"},
        {[](Packer &pk) { node(pk, 4, nullptr, "Ann"); }, "({name: \"Ann\"})",
         "{\"id\":4,\"labels\":[],\"properties\":{\"name\":\"Ann\"}}"},
        {[](Packer &pk) { rel(pk, 3, 1, 2); }, "[:R {since: 2020}]",
         "{\"id\":3,\"type\":\"R\",\"start\":1,\"end\":2,\"properties\":{\"since\":2020}}"},
        {path, "(:A {name: \"Ann\"})-[:R {since: 2020}]->()<-[:R {since: 2020}]-(:C)",
         "{\"nodes\":[{\"id\":0,\"labels\":[\"A\"],\"properties\":{\"name\":\"Ann\"}},{\"id\":1,\"labels\":[],\"properties\":{}},"
         "{\"id\":2,\"labels\":[\"C\"],\"properties\":{}}],\"relationships\":[{\"id\":0,\"type\":\"R\",\"start\":0,\"end\":1,"
         "\"properties\":{\"since\":2020}},{\"id\":1,\"type\":\"R\",\"start\":2,\"end\":1,\"properties\":{\"since\":2020}}]}"},
        {[](Packer &pk) { pk.pack(std::string("tab\there \"q\" \x01")); }, "\"tab\\there \\\"q\\\" \\u0001\"",
         "\"tab\\u0009here \\\"q\\\" \\u0001\""},
        {[](Packer &pk) { pk.pack_double(std::nan("")); }, "nan", "null"},
        {[](Packer &pk) { pk.pack_double(std::numeric_limits<double>::infinity()); }, "inf", "null"},
        {[](Packer &pk) { pk.pack_array(2), pk.pack_nil(), pk.pack(true); }, "[null, true]", "[null,true]"},
        {[](Packer &pk) { pk.pack_ext(1, V2_EXT_NODE).pack_ext_body("\xc1", 1); }, "(?)", "null"},
    };
    for (const auto &c : cases) {
        std::string b = body(c.fill);
        // The handle owns the decoded object, so it has to live until both renderings are done.
        msgpack::object_handle oh = msgpack::unpack(b.data(), b.size());
        EXPECT_EQ(displayValue(oh.get()), c.table);
        EXPECT_EQ(jsonValue(oh.get()), c.json);
    }
    // A whole float stays a float, as the server sends it (msgpack-cxx would
    // pack 3.0 as an integer).
    char whole[9];
    // Fills the nine bytes of a msgpack float 64: one type byte and eight for the number.
    v2Float64(whole, 3.0);
    msgpack::object_handle oh = msgpack::unpack(whole, sizeof whole);
    EXPECT_EQ(displayValue(oh.get()), "3.0");
    EXPECT_EQ(jsonValue(oh.get()), "3.0");
}

// One result through a sink: the header, rows, then the summary.
std::string through(OutputFormat format, const std::vector<std::string> &columns,
                    const std::vector<std::function<void(Packer &)>> &rows, std::string *errors = nullptr) {
    // Declared before the sink, so the streams are closed only after the sink is destroyed.
    clitest::MemoryOut out, err;
    FormatSink sink(format, out.file(), err.file());
    EXPECT_TRUE(sink.header(columns));
    for (const auto &fill : rows) {
        std::string b = body(fill);
        // The decoded row lives only until the end of this statement, so a sink that holds rows
        // back can't keep references into it.
        EXPECT_TRUE(sink.row(msgpack::unpack(b.data(), b.size()).get()));
    }
    std::string summary = body([&](Packer &pk) {
        // The time is in seconds: 0.00025 is shown as 0.250 ms.
        pk.pack_map(3), pk.pack(std::string("type")), pk.pack(std::string("summary"));
        pk.pack(std::string("time")), pk.pack_double(0.00025);
        pk.pack(std::string("counters")), pk.pack_map(1), pk.pack(std::string("add_nodes")), pk.pack(2);
    });
    // The row count is passed separately because the packed summary doesn't contain it.
    EXPECT_TRUE(sink.summary(msgpack::unpack(summary.data(), summary.size()).get(), rows.size()));
    if (errors) *errors = err.text();
    return out.text();
}

TEST(FormatSink, EachFormat) {
    useUtf8Widths();
    std::vector<std::function<void(Packer &)>> rows = {
        [](Packer &pk) { pk.pack_array(2), pk.pack(std::string("日本")), node(pk, 1, "P", "a,\"b\""); },
        [](Packer &pk) { pk.pack_array(2), pk.pack_nil(), pk.pack(std::string("x\ty")); },
    };
    // Widths count columns, not bytes. The first column is 6 wide, from two wide characters and
    // their quotes, so "city" gets two spaces of padding. The second is 22 wide, the length of the
    // node's text. A space on each side makes the rules 8 and 24 dashes long.
    EXPECT_EQ(through(OutputFormat::Table, {"city", "n"}, rows),
              "+--------+------------------------+\n"
              "| city   | n                      |\n"
              "+--------+------------------------+\n"
              "| \"日本\" | (:P {name: \"a,\\\"b\\\"\"}) |\n"
              "| null   | \"x\\ty\"                 |\n"
              "+--------+------------------------+\n"
              "2 rows, 2 added nodes (0.250 ms)\n");
    // A plain string has no quotes here and null is an empty field. The node's text holds commas
    // and quotes, so the field is quoted and each inner quote doubled; a tab needs no quoting.
    EXPECT_EQ(through(OutputFormat::Csv, {"city", "n"}, rows),
              "city,n\n日本,\"(:P {name: \"\"a,\\\"\"b\\\"\"\"\"})\"\n,x\ty\n");
    // A tab inside a value becomes \t and a backslash is doubled, so a real tab can only be a
    // separator. Quotes are left as they are.
    EXPECT_EQ(through(OutputFormat::Tsv, {"city", "n"}, rows), "city\tn\n日本\t(:P {name: \"a,\\\\\"b\\\\\"\"})\n\tx\\ty\n");
    // Each row is one object on its own line with the column names as keys, and no summary
    // follows.
    EXPECT_EQ(through(OutputFormat::Json, {"city", "n"}, rows),
              "{\"city\":\"日本\",\"n\":{\"id\":1,\"labels\":[\"P\"],\"properties\":{\"name\":\"a,\\\"b\\\"\"}}}\n"
              "{\"city\":null,\"n\":\"x\\u0009y\"}\n");
    // A write has no columns: the table shows its counters only, scripts nothing.
    EXPECT_EQ(through(OutputFormat::Table, {}, {}), "2 added nodes (0.250 ms)\n");
    EXPECT_EQ(through(OutputFormat::Tsv, {}, {}), "");
    // With columns but no rows, the rule under the header also closes the table, so it isn't
    // printed twice.
    EXPECT_EQ(through(OutputFormat::Table, {"n"}, {}), "+---+\n| n |\n+---+\n0 rows, 2 added nodes (0.250 ms)\n");
}

TEST(FormatSink, ALongTableIsShownInTheWidthsOfItsFirstRows) {
    clitest::MemoryOut out, err;
    FormatSink sink(OutputFormat::Table, out.file(), err.file());
    ASSERT_TRUE(sink.header({"k"}));
    auto row = [&](long long k) {
        std::string b = body([&](Packer &pk) { pk.pack_array(1), pk.pack(k); });
        return sink.row(msgpack::unpack(b.data(), b.size()).get());
    };
    // Counting from 1 sends one row fewer than TABLE_ROWS_HELD, so that the next row is the one
    // that reaches the limit and releases the table.
    for (size_t i = 1; i < TABLE_ROWS_HELD; i++) ASSERT_TRUE(row(7));
    // text() flushes the stream first, so an empty result means that the sink itself has written
    // nothing yet.
    EXPECT_EQ(out.text(), "") << "a short result is held to size its columns";
    ASSERT_TRUE(row(7));
    std::string shown = out.text();
    EXPECT_EQ(shown.rfind("+---+\n| k |\n+---+\n| 7 |\n", 0), 0u) << shown.substr(0, 40);
    // A wider cell later keeps the widths and overflows its column.
    ASSERT_TRUE(row(123456));
    // This summary has neither time nor counters: the time then reads 0.000 ms and the counters
    // are left out.
    std::string summary = body([](Packer &pk) { pk.pack_map(1), pk.pack(std::string("type")), pk.pack(std::string("summary")); });
    ASSERT_TRUE(sink.summary(msgpack::unpack(summary.data(), summary.size()).get(), TABLE_ROWS_HELD + 1));
    std::string all = out.text();
    // Only the text after the earlier length is compared, since printed rows can't be resized. The
    // six digits stand in a column one wide, and the closing rule keeps the old width.
    EXPECT_EQ(all.substr(shown.size()), "| 123456 |\n+---+\n" + std::to_string(TABLE_ROWS_HELD + 1) + " rows (0.000 ms)\n");
}

TEST(FormatSink, ErrorsGoToTheErrorStreamWithTheCaret) {
    useUtf8Widths();
    clitest::MemoryOut out, err;
    FormatSink sink(OutputFormat::Tsv, out.file(), err.file());
    // Columns count from 1 in bytes. In the second line the tab is 1, the "ü" takes 9 and 10, and
    // the "x" is at 13.
    std::string e = body([](Packer &pk) {
        pk.pack_map(6), pk.pack(std::string("type")), pk.pack(std::string("error"));
        pk.pack(std::string("kind")), pk.pack(std::string("SyntaxError"));
        pk.pack(std::string("message")), pk.pack(std::string("syntax error"));
        pk.pack(std::string("status")), pk.pack(3);
        pk.pack(std::string("line")), pk.pack(2);
        pk.pack(std::string("column")), pk.pack(13);  // bytes: the caret goes under "x"
    });
    // The error carries only a line and a column, so the sink needs the statement's text to show
    // the line. The caret line repeats the tab and then has ten spaces, one for each character
    // before the "x"; counting bytes would give eleven.
    EXPECT_TRUE(sink.error(msgpack::unpack(e.data(), e.size()).get(), "MATCH (n)\n\tWHERE 'ü' x"));
    // Output that a script reads as TSV must stay free of error text.
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "SyntaxError: syntax error (SYNTAX_ERR)\n\tWHERE 'ü' x\n\t          ^\n");
}

TEST(ParseFormat, Names) {
    OutputFormat f = OutputFormat::Table;
    // "table" comes last, when f holds Raw: as the first entry it would match the starting value
    // of f even if nothing were assigned.
    for (auto [name, want] : {std::pair{"csv", OutputFormat::Csv}, {"tsv", OutputFormat::Tsv}, {"json", OutputFormat::Json},
                              {"raw", OutputFormat::Raw}, {"table", OutputFormat::Table}}) {
        EXPECT_TRUE(parseFormat(name, &f));
        EXPECT_EQ(f, want);
    }
    // Names match exactly, so capitals are refused, and so is an empty name.
    EXPECT_FALSE(parseFormat("TABLE", &f));
    EXPECT_FALSE(parseFormat("", &f));
}

}  // namespace
