// fuzz_choices: what the generating fuzzers share - choices read from the
// fuzzer's input bytes, and the report of a broken invariant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzgen {

// Prints what broke and the query that broke it, then aborts so that the
// fuzzer keeps the input.
[[noreturn]] inline void fail(const char *what, const std::string &query) {
    std::fprintf(stderr, "invariant broken: %s\n  query: %s\n", what, query.c_str());
    std::abort();
}

// Choices taken from the input; zeros once it is used up.  The bytes are
// borrowed.
class Choices {
public:
    Choices(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    unsigned pick(unsigned n) { return pos_ < size_ ? data_[pos_++] % n : 0; }
    bool flip() { return pick(2) == 1; }
    bool done() const { return pos_ >= size_; }
    template <size_t N>
    const char *of(const char *const (&items)[N]) {
        return items[pick(N)];
    }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace fuzzgen
