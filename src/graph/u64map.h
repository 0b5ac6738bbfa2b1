// u64map: an open-addressing hash table from 64-bit keys to 64-bit values in
// zmalloc memory, for id and pointer lookups that must not scan a list.
#pragma once

#include <cstddef>
#include <cstdint>

// Linear probing over a power-of-two slot array kept at most 3/4 full;
// deletion shifts later entries back, so there are no tombstones.  The map
// owns its arrays and nothing its values point at.
typedef struct u64Slot {
    uint64_t key;
    uint64_t val;
} u64Slot;

typedef struct u64Map {
    u64Slot *slots;
    uint8_t *used;    // 1 where the slot holds an entry
    size_t capacity;  // number of slots, a power of two
    size_t size;      // number of entries
} u64Map;

// New empty map with room for `expected` entries before it grows.  Cannot fail.
u64Map *u64MapCreate(size_t expected);
// Releases the map and its arrays; NULL is ignored.
void u64MapFree(u64Map *m);
// 1 and *val set (when val is not NULL) when key is present; else 0.
int u64MapGet(const u64Map *m, uint64_t key, uint64_t *val);
// Stores val under key, replacing an existing value.  Returns 1 when the key
// was new, 0 when it was replaced.  Cannot fail (grows as needed).
int u64MapSet(u64Map *m, uint64_t key, uint64_t val);
// Stores val under key only when the key is absent.  Returns 1 when added,
// 0 when the key was present (its value unchanged).
int u64MapAdd(u64Map *m, uint64_t key, uint64_t val);
// As u64MapAdd in one probe, and *held gets the value key holds afterwards
// (val when added, the present one otherwise).
int u64MapGetOrAdd(u64Map *m, uint64_t key, uint64_t val, uint64_t *held);
// Removes key.  Returns 1 when it was present, else 0.
int u64MapDelete(u64Map *m, uint64_t key);
inline size_t u64MapSize(const u64Map *m) { return m->size; }
// Iteration in slot order: start with *pos = 0; each call yields the next
// entry (1) or reports the end (0).  The map must not change meanwhile.
int u64MapNext(const u64Map *m, size_t *pos, uint64_t *key, uint64_t *val);

// The slot hash: the splitmix64 finaliser, so that sequential ids and
// aligned pointers spread evenly.
inline uint64_t u64MapMix(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}
// Fetches the cache lines a look-up of key reads first; a hint only.
inline void u64MapPrefetch(const u64Map *m, uint64_t key) {
    size_t i = u64MapMix(key) & (m->capacity - 1);
    __builtin_prefetch(&m->slots[i]);
    __builtin_prefetch(&m->used[i]);
}

// Pointer keys and values, stored as their integer representation.
inline uint64_t u64FromPtr(const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }
template <typename T>
inline T *u64ToPtr(uint64_t v) { return reinterpret_cast<T *>(static_cast<uintptr_t>(v)); }
