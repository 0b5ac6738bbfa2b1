// text: UTF-8 strings as sequences of code points, as Cypher's string
// functions count them.
#pragma once

#include <string>
#include <vector>

namespace korve {

// Byte offsets where each code point starts, plus s.size() at the end.
// Bytes that do not start a valid sequence count as one code point each.
std::vector<size_t> codePointStarts(const std::string &s);

// s with letters mapped to upper (or lower) case, code point by code point.
std::string upperCase(const std::string &s);
std::string lowerCase(const std::string &s);

}  // namespace korve
