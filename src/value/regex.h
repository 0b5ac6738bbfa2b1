// regex: Cypher's =~ - a whole-string match of a regular expression with
// Java's syntax and line terminators, bounded in time and memory whatever
// the text and pattern.
#pragma once

#include <string>

namespace korve {

// Whether the whole of `text` matches `pattern` (UTF-8 both).  Throws an
// Argument error (InvalidArgumentValue) for a pattern that does not compile
// and for a match that exceeds the work or memory limit.
bool regexMatches(const std::string &text, const std::string &pattern);

}  // namespace korve
