// Result replies of the e2e tests as text, rendered by the console client's
// own decoder and renderer.
#pragma once

#include <string>
#include <vector>

#include "server_harness.h"

namespace korvee2e {

// Text of every value of every row, "|"-joined per row, in reply order;
// {"(undecodable)"} when the body does not decode.
std::vector<std::string> rowsText(const Reply &r);

}  // namespace korvee2e
