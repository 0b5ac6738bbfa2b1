// Literal values for console parameters.
#include "cli/cli_literal.h"

#include <msgpack.hpp>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "protocol/format.h"

namespace korvecli {

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

// The bytes fill packs.
template <typename F>
std::string packed(F fill) {
    // Each piece is packed into its own buffer and returned as bytes, so the reader can build
    // lists and maps by joining strings.
    msgpack::sbuffer buf;
    Packer pk(buf);
    fill(pk);
    return std::string(buf.data(), buf.size());
}

std::string packedStr(const std::string &s) {
    return packed([&](Packer &pk) { pk.pack_str(static_cast<uint32_t>(s.size())).pack_str_body(s.data(), s.size()); });
}

// A recursive-descent reader over the text; each method returns the packed
// value it read or throws the reason as a std::string.
class LiteralReader {
public:
    explicit LiteralReader(const std::string &text) : s_(text) {}

    // Chooses the kind of value by its first character after white space, and calls itself for the
    // elements of lists and maps. On return i_ stands just past the value.
    std::string value(int depth = 0) {
        // Bounds the recursion so that input cannot exhaust the stack. The outermost value has
        // depth 0, so 65 lists inside one another are read and a 66th is refused.
        if (depth > 64) throw std::string("nested too deeply");
        skip();
        if (i_ >= s_.size()) throw std::string("a value is missing");
        char c = s_[i_];
        if (c == '\'' || c == '"') return packedStr(quoted(c));
        if (c == '[') {
            i_++;
            size_t n = 0;
            // The msgpack header needs the count, known only once the elements are read, so they
            // are packed first and the header is put in front. [1, 2] gives the bytes 01 02 and
            // then 92 01 02.
            std::string items = elements(']', &n, [&] { return value(depth + 1); });
            return packed([&](Packer &pk) { pk.pack_array(static_cast<uint32_t>(n)); }) + items;
        }
        if (c == '{') {
            i_++;
            size_t n = 0;
            std::string pairs = elements('}', &n, [&] {
                skip();
                // A key may be quoted or a bare word of letters, digits and underscores. An empty
                // key is refused in both forms; a repeated key is not looked for, and both pairs
                // are packed.
                std::string key = i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"') ? quoted(s_[i_]) : word();
                if (key.empty()) throw std::string("a key is missing");
                skip();
                if (i_ >= s_.size() || s_[i_] != ':') throw std::string("':' is missing after ") + key;
                i_++;
                return packedStr(key) + value(depth + 1);
            });
            return packed([&](Packer &pk) { pk.pack_map(static_cast<uint32_t>(n)); }) + pairs;
        }
        // A leading sign or point is enough to begin a number, so +3 and .5 are read.
        if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) return number();
        std::string w = word();
        // Makes the keywords case-insensitive: NULL and True are accepted. The cast matters
        // because tolower() is undefined for negative values.
        for (char &ch : w) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (w == "null") return packed([](Packer &pk) { pk.pack_nil(); });
        if (w == "true") return packed([](Packer &pk) { pk.pack_true(); });
        if (w == "false") return packed([](Packer &pk) { pk.pack_false(); });
        // When the text does not begin with a word character, w is empty and the message names
        // that character instead.
        throw std::string("not a value: ") + (w.empty() ? std::string(1, c) : w);
    }
    // Called after value() to refuse leftovers; without it, 1 2 would pass as 1.
    void end() {
        skip();
        if (i_ < s_.size()) throw std::string("unexpected text after the value: ") + s_.substr(i_);
    }

private:
    // Elements separated by ',' up to close; their packed bytes, their count in *n.
    template <typename F>
    std::string elements(char close, size_t *n, F one) {
        std::string out;
        skip();
        // Only a container with nothing in it may close here. After a comma another element is
        // required, so [1,] fails in value() at the bracket.
        if (i_ < s_.size() && s_[i_] == close) {
            i_++;
            return out;
        }
        for (;;) {
            out += one();
            ++*n;
            skip();
            if (i_ < s_.size() && s_[i_] == ',') {
                i_++;
                continue;
            }
            if (i_ < s_.size() && s_[i_] == close) {
                i_++;
                return out;
            }
            throw std::string("'") + close + "' is missing";
        }
    }
    void skip() {
        while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) i_++;
    }
    std::string word() {
        size_t start = i_;
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '_')) i_++;
        return s_.substr(start, i_ - start);
    }
    std::string quoted(char q) {
        std::string out;
        // Starts one past the opening quote, on which i_ still stands.
        for (i_++; i_ < s_.size(); i_++) {
            char c = s_[i_];
            if (c == q) {
                i_++;
                return out;
            }
            if (c == '\\' && i_ + 1 < s_.size()) {
                char e = s_[++i_];
                // An escape other than \n, \t or \r stands for the character itself, which covers
                // \' and \\.
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
                continue;
            }
            out += c;
        }
        throw std::string("the string has no closing quote");
    }
    std::string number() {
        size_t start = i_;
        if (s_[i_] == '-' || s_[i_] == '+') i_++;
        bool real = false;
        // Takes letters as well, so that 12abc is refused as a whole instead of being read as 12.
        // A sign inside the number belongs to it only straight after e or E, as in 1e-5.
        while (i_ < s_.size() && (std::isalnum(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.' ||
                                  ((s_[i_] == '-' || s_[i_] == '+') && (s_[i_ - 1] == 'e' || s_[i_ - 1] == 'E')))) {
            if (s_[i_] == '.' || s_[i_] == 'e' || s_[i_] == 'E') real = true;
            i_++;
        }
        std::string text = s_.substr(start, i_ - start);
        char *end = nullptr;
        errno = 0;
        if (!real) {
            long long v = std::strtoll(text.c_str(), &end, 10);
            // The whole token must have been converted, and errno catches integers beyond 64 bits,
            // which strtoll() would otherwise clamp to the nearest limit.
            if (*end == '\0' && errno == 0 && end != text.c_str()) return packed([&](Packer &pk) { pk.pack(v); });
        } else {
            // A point or an exponent makes the value a float even when it is whole, so 2.0 and 2e0
            // both come here. An overflow such as 1e999 is refused through errno.
            double d = std::strtod(text.c_str(), &end);
            if (*end == '\0' && errno == 0 && end != text.c_str()) {
                // Always a float 64: msgpack-cxx would pack 2.0 as the integer 2.
                char bytes[9];
                v2Float64(bytes, d);
                return std::string(bytes, sizeof bytes);
            }
        }
        throw std::string("not a number: ") + text;
    }

    // A reference, not a copy: the text must outlive the reader.
    const std::string &s_;
    size_t i_ = 0;
};

}  // namespace

// Returns the reason for a failure, or "" on success. *out is set only after end() has accepted
// the whole text, so a refused literal leaves it unchanged. Only the reader's own std::string
// errors are caught here.
std::string packLiteral(const std::string &text, std::string *out) {
    try {
        LiteralReader reader(text);
        std::string bytes = reader.value();
        reader.end();
        *out = std::move(bytes);
    } catch (const std::string &why) {
        return why;
    }
    return "";
}

}  // namespace korvecli
