// UTF-8 code points and case mapping.
#include "value/text.h"

#include <cwctype>
#include <locale>

#include "foundation/utf8.h"

namespace korve {

namespace {

// Length of the sequence starting with byte b (1 for invalid lead bytes).
size_t sequenceLength(unsigned char b) {
    // The tests run from the highest range down. 0xF5 to 0xFF fail here and give 1 on the next
    // line; 0xC0 and 0xC1, which could only start overlong forms, and stray continuation bytes
    // reach the last return.
    if (b >= 0xF0 && b <= 0xF4) return 4;
    if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
    if (b >= 0xC2) return 2;
    return 1;
}

bool continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// The code point at s[i..i+n), n from sequenceLength and checked.
char32_t decode(const std::string &s, size_t i, size_t n) {
    auto b = static_cast<unsigned char>(s[i]);
    if (n == 1) return b;
    // The mask keeps the lead byte's payload bits, 0x1F for n = 2. For the bytes C3 A9 that leaves
    // 3, and (3 << 6) | 0x29 is 0xE9.
    char32_t c = b & (0x7F >> n);
    for (size_t k = 1; k < n; k++) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return c;
}


// Case mapping of the C.UTF-8 locale when the system has it, else ASCII only.
const std::ctype<wchar_t> *unicodeCase() {
    static const std::ctype<wchar_t> *facet = []() -> const std::ctype<wchar_t> * {
        try {
            // The locale is static because it owns the facet whose address is returned; a local
            // one could take the facet with it. The outcome, null included, is determined once and
            // kept for the life of the process.
            static const std::locale utf8("C.UTF-8");
            return &std::use_facet<std::ctype<wchar_t>>(utf8);
        } catch (const std::runtime_error &) {
            return nullptr;
        }
    }();
    return facet;
}

template <class Map>
std::string mapCase(const std::string &s, Map map) {
    std::string out;
    out.reserve(s.size());
    std::vector<size_t> starts = codePointStarts(s);
    for (size_t k = 0; k + 1 < starts.size(); k++) {
        size_t i = starts[k], n = starts[k + 1] - i;
        // A one-byte piece of 0x80 or above is a byte that codePointStarts could not place in a
        // sequence. It is copied unchanged, so malformed input survives case mapping.
        bool valid = n > 1 || static_cast<unsigned char>(s[i]) < 0x80;
        if (valid)
            appendUtf8(out, map(decode(s, i, n)));
        else
            out.append(s, i, n);
    }
    return out;
}

}  // namespace

std::vector<size_t> codePointStarts(const std::string &s) {
    std::vector<size_t> starts;
    starts.reserve(s.size() + 1);
    for (size_t i = 0; i < s.size();) {
        starts.push_back(i);
        size_t n = sequenceLength(static_cast<unsigned char>(s[i]));
        // The length test comes first and keeps the loop from reading past the end. If a sequence
        // is cut short or broken, only its lead byte is consumed: E2 82 41 gives the offsets 0, 1,
        // 2 and the end, 3.
        bool whole = i + n <= s.size();
        for (size_t k = 1; whole && k < n; k++) whole = continuation(static_cast<unsigned char>(s[i + k]));
        i += whole ? n : 1;
    }
    // The end offset lets callers take each length as the difference of neighbours; an empty
    // string yields just {0}.
    starts.push_back(s.size());
    return starts;
}

std::string upperCase(const std::string &s) {
    // Without the facet, letters outside ASCII stay as they are. With it the mapping is still one
    // code point to one, so no letter expands into two.
    const auto *facet = unicodeCase();
    return mapCase(s, [facet](char32_t c) -> char32_t {
        if (facet) return static_cast<char32_t>(facet->toupper(static_cast<wchar_t>(c)));
        return c >= 'a' && c <= 'z' ? c - 32 : c;
    });
}

std::string lowerCase(const std::string &s) {
    const auto *facet = unicodeCase();
    return mapCase(s, [facet](char32_t c) -> char32_t {
        if (facet) return static_cast<char32_t>(facet->tolower(static_cast<wchar_t>(c)));
        return c >= 'A' && c <= 'Z' ? c + 32 : c;
    });
}

}  // namespace korve
