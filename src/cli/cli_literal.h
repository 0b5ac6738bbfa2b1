// cli_literal: reads the value of ":param name => value" - a literal of the
// query language (null, true, false, numbers, quoted strings, lists, maps) -
// into the MessagePack value that is sent as the parameter.
#pragma once

#include <string>

namespace korvecli {

// Packs the literal text into *packed.  Returns "" on success, else what is
// wrong with it (and *packed is unchanged).
std::string packLiteral(const std::string &text, std::string *packed);

}  // namespace korvecli
