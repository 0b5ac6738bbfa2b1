// One parse per request.
#include "plan/request.h"

namespace korve::plan {

Request::Request(const char *text) : parsed_(cypher_parse(text ? text : "")) {
    if (parsed()) statement_ = bind(*parsed_->query);
}

}  // namespace korve::plan
