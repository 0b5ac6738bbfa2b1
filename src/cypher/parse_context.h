// parse_context: what the Cypher scanner and grammar share during one parse -
// the text, token spans, the scanner handle and the first error raised.
// Internal to src/cypher.
#pragma once

#include <string>
#include <string_view>

namespace korve::cypher::detail {

// Byte range [begin, end) of a token or rule in the text.
struct Span {
    int begin = 0;
    int end = 0;
};

// Deepest expression or pattern nesting a text may have: trees are freed and
// checked by recursion, so their height must stay well inside the stack.
inline constexpr int kMaxNesting = 500;

struct ParseContext {
    std::string_view text;
    void *scanner = nullptr;  // the flex scanner (yyscan_t), owned by parse()
    int offset = 0;           // bytes consumed by the scanner so far
    int brackets = 0;         // brackets open at the scanner's position
    std::string detail;       // TCK detail code of the error being raised, if known
    std::string errorMessage; // set when the parse failed
    int errorAt = 0;          // byte offset of the failure
};

}  // namespace korve::cypher::detail
