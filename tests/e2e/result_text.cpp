// Result replies as text.
#include "result_text.h"

#include <cstdio>

#include "cli/cli_serz.h"

namespace korvee2e {

// Decodes the reply body into nested lists, rows and their values, and copies each rendered value
// into a std::string before freeing its sds buffer. The decoded tree is freed only after the walk,
// so the returned rows own their text.
std::vector<std::string> rowsText(const Reply &r) {
    std::vector<std::string> rows;
    korvecli::returnData *rd = korvecli::deserializeReturnData(r.body.data(), r.body.size(), stderr);
    if (!rd) return {"(undecodable)"};
    for (listNode *rn = listFirst(rd->l); rn; rn = listNextNode(rn)) {
        std::string line;
        for (listNode *vn = listFirst(static_cast<list *>(listNodeValue(rn))); vn; vn = listNextNode(vn)) {
            auto *kv = static_cast<korvecli::pkv *>(listNodeValue(vn));
            sds s = korvecli::pkvToString(kv);
            line += (line.empty() ? "" : "|") + std::string(s, sdslen(s));
            sdsfree(s);
        }
        rows.push_back(line);
    }
    korvecli::returnDataFree(rd);
    return rows;
}

}  // namespace korvee2e
