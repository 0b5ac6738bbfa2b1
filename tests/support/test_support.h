// Test fixtures shared by every test binary: a private server-style working
// folder and a check that the counting allocator is back to its baseline.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "foundation/zmalloc.h"

namespace korvetest {

// Creates <tmp>/korve-XXXXXX/{korve/bin,korve/logs,korve/data,import} and
// makes korve/bin the working directory, so the relative paths "../logs",
// "../data" and "../../import" point inside it; restores the previous working
// directory and removes the tree on destruction.
class ScopedWorkDir {
public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    ScopedWorkDir(const ScopedWorkDir &) = delete;
    ScopedWorkDir &operator=(const ScopedWorkDir &) = delete;

    const std::string &root() const { return root_; }
    std::string bin() const { return root_ + "/korve/bin"; }
    std::string logs() const { return root_ + "/korve/logs"; }
    std::string data() const { return root_ + "/korve/data"; }
    std::string import() const { return root_ + "/import"; }

private:
    std::string root_;
    std::string previous_;
};

// Remembers zmalloc_used_memory() at construction; expectBalanced() fails the
// test when the counter differs, which reveals a leak or a double release of
// anything allocated in between.
class MemoryBaseline {
public:
    MemoryBaseline() : start_(zmalloc_used_memory()) {}
    size_t start() const { return start_; }
    long long delta() const {
        return static_cast<long long>(zmalloc_used_memory()) - static_cast<long long>(start_);
    }
    void expectBalanced() const { EXPECT_EQ(delta(), 0) << "zmalloc bytes not released"; }

private:
    size_t start_;
};

// Reads a whole file into a string; empty when it cannot be read.
std::string readFile(const std::string &path);
// Writes a whole file, creating or replacing it; fails the test on error.
void writeFile(const std::string &path, const std::string &content);

// Name of a table case for its test: the letters and digits of text, other
// runs of characters as one '_', cut at 40 characters, then "_" and index,
// so that `ctest -N` shows which case a test is and names stay unique.
std::string caseName(const std::string &text, size_t index);
// text in double quotes with control characters escaped (\n, \t, \xNN),
// for printing a case that holds query text.
std::string quoted(const std::string &text);

}  // namespace korvetest
