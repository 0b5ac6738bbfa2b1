// Display widths of UTF-8 text.
#include "cli/cli_width.h"

#include <langinfo.h>

#include <clocale>
#include <cstring>
#include <cwchar>

namespace korvecli {

void useUtf8Widths() {
    const char *set = std::setlocale(LC_CTYPE, "");
    if (set == nullptr || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

size_t displayWidth(std::string_view text) {
    std::mbstate_t state{};
    size_t width = 0;
    const char *p = text.data(), *end = p + text.size();
    while (p < end) {
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, p, static_cast<size_t>(end - p), &state);
        if (n == 0 || n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2)) {
            // A byte that starts no character takes one column, as terminals show it.
            state = {};
            width++;
            p++;
            continue;
        }
        int w = wcwidth(wc);
        width += w < 0 ? 1 : static_cast<size_t>(w);
        p += n;
    }
    return width;
}

}  // namespace korvecli
