// zvec: a growable array of plain values in zmalloc memory, the scratch
// stacks and queues of the graph searches (so their size shows in the byte
// counter).
#pragma once

#include <cstddef>
#include <type_traits>

#include "foundation/zmalloc.h"

// Owns its block; elements are copied bytewise, so T must be trivially
// copyable.  Not copyable itself.
template <typename T>
class ZVec {
    static_assert(std::is_trivially_copyable_v<T>, "ZVec holds plain values");

public:
    ZVec() = default;
    ~ZVec() { zfree(data_); }
    ZVec(const ZVec &) = delete;
    ZVec &operator=(const ZVec &) = delete;

    // Appends a copy of v; grows by doubling.  Cannot fail.
    void push(const T &v) {
        if (size_ == capacity_) {
            capacity_ = capacity_ ? capacity_ * 2 : 16;
            data_ = static_cast<T *>(zrealloc(data_, capacity_ * sizeof(T)));
        }
        data_[size_++] = v;
    }
    // Drops the elements from position n on (n <= size).
    void truncate(size_t n) { size_ = n; }
    void pop() { size_--; }
    T &operator[](size_t i) { return data_[i]; }
    const T &operator[](size_t i) const { return data_[i]; }
    T &back() { return data_[size_ - 1]; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    T *data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
