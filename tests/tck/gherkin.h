// gherkin: reads the compatibility kit's feature files into concrete
// scenarios - background steps prepended, outlines expanded once per row of
// their Examples tables - each with a stable id for the expected-failure list.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tck {

// A feature file that breaks the Gherkin form; what() names path and line.
class FeatureSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One row of cells, escapes (\| \\ \n) already resolved.
using TableRow = std::vector<std::string>;

struct Step {
    std::string keyword;                   // Given, When, Then, And, But or *
    std::string text;                      // after the keyword, placeholders substituted
    int line = 0;
    std::optional<std::string> docString;  // """ block, indentation removed
    std::vector<TableRow> table;           // data table, every row as wide as the first
};

struct Scenario {
    std::string name;        // as written (an outline keeps its <placeholders>)
    int line = 0;
    int example = 0;         // 1-based row among the outline's Examples rows; 0 for a plain scenario
    std::vector<std::string> tags;  // of the feature, the scenario and its Examples block, without '@'
    std::vector<Step> steps;        // background first
};

struct Feature {
    std::string path;  // as given to parseFeature, e.g. "clauses/match/Match1.feature"
    std::string name;
    std::vector<Scenario> scenarios;  // in file order, outline rows in table order
};

// Parses a whole feature file.  Throws FeatureSyntaxError for a step outside
// a scenario, an unterminated doc string, a table row of another width than
// its table's first row, an outline without Examples rows, or a line that is
// none of the Gherkin forms.
Feature parseFeature(std::string_view text, const std::string &path);

// Every .feature file below root, parsed, in path order (paths relative to
// root).  Throws std::runtime_error for a file that cannot be read and what
// parseFeature throws.
std::vector<Feature> loadFeatures(const std::filesystem::path &root);

// "clauses/match/Match1.feature: [1] Match nodes" or, for an outline row,
// "...: [3] Yield order [example 2]".
std::string scenarioId(const Feature &feature, const Scenario &scenario);

}  // namespace tck
