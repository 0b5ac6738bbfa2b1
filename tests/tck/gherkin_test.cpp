// Feature file reading: steps, doc strings, tables with escapes, background,
// outlines and their ids, tags, and the malformed files that must be refused.
#include "gherkin.h"

#include <gtest/gtest.h>

namespace tck {
namespace {

// Shared input of the first two tests, which check its plain scenario and its outline in turn.
// Being a raw string, it hands the parser every backslash exactly as written here, so the table
// escapes are resolved by parseFeature and not by the compiler.
const char *kFeature = R"(#
# Licence text
#encoding: utf-8

@featureTag
Feature: Match1 - Basic node matching
  Free description text,
  over two lines.

  Background:
    Given an empty graph

  Scenario: [1] Match one node
    A scenario description.
    And having executed:
      """
      CREATE (:A {name: 'a|b'})
        -[:T]->()
      """
    When executing query:
      """
      MATCH (n) RETURN n
      """
    Then the result should be, in any order:
      | n                      |
      | (:A {name: 'a\|b'})    |
      | 'x\\y\nz'              |
    # a comment between steps
    And no side effects

  @outlineTag
  Scenario Outline: [2] Literal <lit>
    When executing query:
      """
      RETURN <lit> AS v
      """
    Then the result should be, in any order:
      | v        |
      | <result> |

    Examples:
      | lit  | result |
      | 1    | 1      |
    @rowsTag
    Examples:
      | lit  | result |
      #| 9    | 9      |
      | 'a'  | 'a'    |
)";

TEST(Gherkin, ReadsStepsDocStringsAndTables) {
    Feature f = parseFeature(kFeature, "clauses/match/Match1.feature");
    EXPECT_EQ(f.name, "Match1 - Basic node matching");
    // One plain scenario plus one outline row from each of the two Examples blocks.
    ASSERT_EQ(f.scenarios.size(), 3u);

    const Scenario &s = f.scenarios[0];
    EXPECT_EQ(s.name, "[1] Match one node");
    EXPECT_EQ(s.example, 0);
    EXPECT_EQ(s.tags, std::vector<std::string>{"featureTag"});
    // One background step and the four written below the scenario. The description line before the
    // first step and the comment between steps add none.
    ASSERT_EQ(s.steps.size(), 5u);
    EXPECT_EQ(s.steps[0].keyword, "Given");  // from the background
    EXPECT_EQ(s.steps[0].text, "an empty graph");
    EXPECT_EQ(s.steps[1].keyword, "And");
    EXPECT_EQ(s.steps[1].text, "having executed:");
    // Indentation up to the opening quotes goes; deeper indentation stays.
    EXPECT_EQ(s.steps[1].docString.value(), "CREATE (:A {name: 'a|b'})\n  -[:T]->()");
    EXPECT_EQ(s.steps[2].docString.value(), "MATCH (n) RETURN n");
    ASSERT_EQ(s.steps[3].table.size(), 3u);
    EXPECT_EQ(s.steps[3].table[0], TableRow{"n"});
    // The escaped bar must not split the cell: the row stays one cell wide, like its header.
    EXPECT_EQ(s.steps[3].table[1], TableRow{"(:A {name: 'a|b'})"});
    // In the fixture the cell holds a doubled backslash and then a backslash with the letter n.
    // The parser turns these into one backslash and a real line break, which this C++ literal
    // spells with escapes of its own.
    EXPECT_EQ(s.steps[3].table[2], TableRow{"'x\\y\nz'"});
    EXPECT_EQ(s.steps[4].text, "no side effects");
    EXPECT_FALSE(s.steps[4].docString.has_value());
    EXPECT_EQ(scenarioId(f, s), "clauses/match/Match1.feature: [1] Match one node");
}

TEST(Gherkin, ExpandsOutlinesPerExamplesRow) {
    Feature f = parseFeature(kFeature, "expressions/literals/L.feature");
    ASSERT_EQ(f.scenarios.size(), 3u);
    const Scenario &first = f.scenarios[1], &second = f.scenarios[2];
    EXPECT_EQ(first.name, "[2] Literal <lit>");
    EXPECT_EQ(first.example, 1);
    EXPECT_EQ(second.example, 2);  // numbering goes on across Examples blocks; the commented row is no row
    EXPECT_EQ(first.steps[0].text, "an empty graph");
    // Substitution reaches into doc strings, while the scenario name above keeps its placeholder.
    EXPECT_EQ(first.steps[1].docString.value(), "RETURN 1 AS v");
    EXPECT_EQ(second.steps[1].docString.value(), "RETURN 'a' AS v");
    // Row 0 is the header, so the substituted cell is in row 1.
    EXPECT_EQ(second.steps[2].table[1], TableRow{"'a'"});
    // Tags run from the outermost inwards. The tag on the second Examples block must not leak back
    // to rows of the first.
    EXPECT_EQ(first.tags, (std::vector<std::string>{"featureTag", "outlineTag"}));
    EXPECT_EQ(second.tags, (std::vector<std::string>{"featureTag", "outlineTag", "rowsTag"}));
    EXPECT_EQ(scenarioId(f, second), "expressions/literals/L.feature: [2] Literal <lit> [example 2]");
}

TEST(Gherkin, SubstitutesEveryOccurrenceAndKeepsUnknownPlaceholders) {
    Feature f = parseFeature(R"(Feature: F
  Scenario Outline: o
    When executing query:
      """
      RETURN <x> + <x>, <y>
      """
    Examples:
      | x  |
      | <x>2 |
)",
                             "f.feature");
    ASSERT_EQ(f.scenarios.size(), 1u);
    // The value put in for x itself contains the placeholder x. Substituted text is not scanned
    // again, so each occurrence grows by a single 2; y has no column and stays as written.
    EXPECT_EQ(f.scenarios[0].steps[0].docString.value(), "RETURN <x>2 + <x>2, <y>");
}

TEST(Gherkin, EscapedQuotesInDocStrings) {
    Feature f = parseFeature("Feature: F\n  Scenario: s\n    When executing query:\n      \"\"\"\n"
                             "      RETURN '\\\"\\\"\\\"'\n\n      X\n      \"\"\"\n",
                             "f.feature");
    // Escaped quotes neither close the doc string nor keep their backslashes. The blank line,
    // shorter than the indentation to strip, survives as an empty line.
    EXPECT_EQ(f.scenarios[0].steps[0].docString.value(), "RETURN '\"\"\"'\n\nX");
}

TEST(Gherkin, RefusesMalformedFiles) {
    struct Case {
        const char *what;
        const char *text;
        // Part of the expected what(), with a 1-based line. An unclosed doc string is reported at
        // its opening quotes and an outline without rows at its heading, but a ragged table at the
        // offending row.
        const char *message;
    } cases[] = {
        {"step outside a scenario", "Feature: F\n  Given an empty graph\n", "f.feature:2: step outside a scenario"},
        {"unclosed doc string", "Feature: F\n  Scenario: s\n    When executing query:\n      \"\"\"\n      RETURN 1\n",
         "f.feature:4: doc string not closed"},
        {"ragged table", "Feature: F\n  Scenario: s\n    Then the result should be, in order:\n      | a | b |\n      | 1 |\n",
         "f.feature:5: table row has 1 cells"},
        {"table without a step", "Feature: F\n  Scenario: s\n      | a |\n", "f.feature:3: table row without a step"},
        {"outline without rows", "Feature: F\n  Scenario Outline: o\n    Given any graph\n    Examples:\n      | a |\n",
         "f.feature:2: scenario outline without Examples rows"},
        {"examples outside an outline", "Feature: F\n  Scenario: s\n    Given any graph\n    Examples:\n",
         "f.feature:4: Examples outside a scenario outline"},
        {"text after a step", "Feature: F\n  Scenario: s\n    Given any graph\n    stray words\n",
         "f.feature:4: not a Gherkin line: stray words"},
        {"second background", "Feature: F\n  Background:\n  Background:\n", "f.feature:3: Background must come once"},
    };
    for (const Case &c : cases) {
        try {
            parseFeature(c.text, "f.feature");
            // Non-fatal, so the remaining cases still run after one is wrongly accepted.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const FeatureSyntaxError &e) {
            // A substring match leaves room for further detail: the ragged table case gives only
            // the start of its message.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

}  // namespace
}  // namespace tck
