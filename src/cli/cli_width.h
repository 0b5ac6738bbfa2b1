// cli_width: how many terminal columns UTF-8 text takes (wcwidth of the C
// library), for aligned tables and carets.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvecli {

// Makes wcwidth know the widths of Unicode characters: the locale of the
// environment when it is UTF-8, else C.UTF-8.  Cannot fail (widths fall
// back to one column per character).
void useUtf8Widths();
// Columns that text (UTF-8) takes on a terminal; a byte that starts no
// character takes one.
size_t displayWidth(std::string_view text);

}  // namespace korvecli
