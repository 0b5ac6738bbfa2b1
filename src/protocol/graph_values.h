// graph_values: nodes, links and stored property values written to a
// ValueSink, shared by the result views.
#pragma once

#include "graph/clist.h"
#include "graph/pkv.h"
#include "protocol/result_view.h"

// A property value by its type (a NULL string as the empty text, a temporal
// value that no longer decodes and other types as null).  Cannot fail.
void writePkvValue(const pkv *kv, ValueSink &sink);
// A node with its labels and properties; a link with its type, end node ids
// (0 for a missing end) and properties.  Cannot fail.
void writeNodeValue(const cNode *n, ValueSink &sink);
void writeLinkValue(const cLink *l, ValueSink &sink);
