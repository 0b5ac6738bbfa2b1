// Open addressing with linear probing and backward-shift deletion.
#include "graph/u64map.h"

#include "foundation/zmalloc.h"

namespace {

constexpr size_t MIN_CAPACITY = 8;

inline size_t slotOf(const u64Map *m, uint64_t key) { return u64MapMix(key) & (m->capacity - 1); }

void allocSlots(u64Map *m, size_t capacity) {
    m->capacity = capacity;
    m->slots = static_cast<u64Slot *>(zmalloc(capacity * sizeof(u64Slot)));
    m->used = static_cast<uint8_t *>(zcalloc(capacity));
}

void freeSlots(u64Map *m) {
    zfree(m->slots);
    zfree(m->used);
}

// Slot holding key, or the empty slot where it would go.
size_t findSlot(const u64Map *m, uint64_t key) {
    size_t mask = m->capacity - 1;
    size_t i = slotOf(m, key);
    while (m->used[i] && m->slots[i].key != key) i = (i + 1) & mask;
    return i;
}

void grow(u64Map *m) {
    u64Map old = *m;
    allocSlots(m, old.capacity * 2);
    for (size_t i = 0; i < old.capacity; i++) {
        if (!old.used[i]) continue;
        size_t j = findSlot(m, old.slots[i].key);
        m->used[j] = 1;
        m->slots[j] = old.slots[i];
    }
    freeSlots(&old);
}

// Inserts or (when replace) overwrites; returns 1 when the key was new.
// *held (when not NULL) gets the value the key holds afterwards.
int put(u64Map *m, uint64_t key, uint64_t val, bool replace, uint64_t *held = nullptr) {
    size_t i = findSlot(m, key);
    if (m->used[i]) {
        if (replace) m->slots[i].val = val;
        if (held) *held = m->slots[i].val;
        return 0;
    }
    if (held) *held = val;
    if ((m->size + 1) * 4 > m->capacity * 3) {
        grow(m);
        i = findSlot(m, key);
    }
    m->used[i] = 1;
    m->slots[i] = {key, val};
    m->size++;
    return 1;
}

}  // namespace

u64Map *u64MapCreate(size_t expected) {
    auto *m = static_cast<u64Map *>(zmalloc(sizeof(u64Map)));
    size_t capacity = MIN_CAPACITY;
    while (capacity * 3 < expected * 4) capacity *= 2;
    allocSlots(m, capacity);
    m->size = 0;
    return m;
}

void u64MapFree(u64Map *m) {
    if (!m) return;
    freeSlots(m);
    zfree(m);
}

int u64MapGet(const u64Map *m, uint64_t key, uint64_t *val) {
    size_t i = findSlot(m, key);
    if (!m->used[i]) return 0;
    if (val) *val = m->slots[i].val;
    return 1;
}

int u64MapSet(u64Map *m, uint64_t key, uint64_t val) { return put(m, key, val, true); }

int u64MapAdd(u64Map *m, uint64_t key, uint64_t val) { return put(m, key, val, false); }

int u64MapGetOrAdd(u64Map *m, uint64_t key, uint64_t val, uint64_t *held) { return put(m, key, val, false, held); }

int u64MapDelete(u64Map *m, uint64_t key) {
    size_t mask = m->capacity - 1;
    size_t hole = findSlot(m, key);
    if (!m->used[hole]) return 0;
    // Shift back every later entry of the probe run whose home slot does not
    // lie strictly between the hole and its own slot.
    size_t i = hole;
    for (;;) {
        i = (i + 1) & mask;
        if (!m->used[i]) break;
        size_t home = slotOf(m, m->slots[i].key);
        bool stays = hole <= i ? (hole < home && home <= i) : (hole < home || home <= i);
        if (stays) continue;
        m->slots[hole] = m->slots[i];
        hole = i;
    }
    m->used[hole] = 0;
    m->size--;
    return 1;
}

int u64MapNext(const u64Map *m, size_t *pos, uint64_t *key, uint64_t *val) {
    for (; *pos < m->capacity; (*pos)++) {
        if (!m->used[*pos]) continue;
        *key = m->slots[*pos].key;
        *val = m->slots[*pos].val;
        (*pos)++;
        return 1;
    }
    return 0;
}
