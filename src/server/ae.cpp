// Event loop: registrations in newest-first lists, poll() for readiness,
// timers run after the socket handlers of each pass.
#include "server/ae.h"

#include <poll.h>
#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <ctime>

#include "foundation/zmalloc.h"
#include "server/conn.h"

// One polled socket of a pass.  A socket appears once however many
// registrations it has; its wanted bits are the union of their masks.
struct aePollSlot {
    int want;   // AE_ bits asked for
    int ready;  // AE_ bits reported ready, restricted to want; cleared once handled
};

// Scratch state of the readiness wait, kept across passes so that a pass
// allocates nothing once the arrays have grown to the number of sockets.
struct aePollState {
    pollfd *fds;
    aePollSlot *slots;  // parallel to fds
    int used;
    int capacity;
    int *slotOfFd;  // fd -> index into fds plus one, 0 when the fd is not polled
    int fdCapacity;
};

aeEventLoop *aeCreateEventLoop() {
    auto *loop = static_cast<aeEventLoop *>(zcalloc(sizeof(aeEventLoop)));
    loop->pollState = static_cast<aePollState *>(zcalloc(sizeof(aePollState)));
    return loop;
}

void aeDeleteEventLoop(aeEventLoop *eventLoop) {
    if (eventLoop == nullptr) return;
    for (aeFileEvent *fe = eventLoop->fileEventHead; fe != nullptr;) {
        aeFileEvent *next = fe->next;
        zfree(fe);
        fe = next;
    }
    for (aeTimeEvent *te = eventLoop->timeEventHead; te != nullptr;) {
        aeTimeEvent *next = te->next;
        zfree(te);
        te = next;
    }
    aePollState *ps = eventLoop->pollState;
    zfree(ps->fds);
    zfree(ps->slots);
    zfree(ps->slotOfFd);
    zfree(ps);
    zfree(eventLoop);
}

void aeStop(aeEventLoop *eventLoop) { eventLoop->stop = 1; }

// --- polled sockets -------------------------------------------------------

static aePollSlot *slotFor(aePollState *ps, int fd) {
    if (fd < 0 || fd >= ps->fdCapacity || ps->slotOfFd[fd] == 0) return nullptr;
    return &ps->slots[ps->slotOfFd[fd] - 1];
}

// Adds mask's bits to the socket's slot, creating the slot on first sight.
static void pollAdd(aePollState *ps, int fd, int mask) {
    if (fd < 0) return;  // poll() would ignore it anyway
    if (fd >= ps->fdCapacity) {
        int cap = ps->fdCapacity == 0 ? 64 : ps->fdCapacity;
        while (cap <= fd) cap *= 2;
        ps->slotOfFd = static_cast<int *>(zrealloc(ps->slotOfFd, sizeof(int) * cap));
        for (int i = ps->fdCapacity; i < cap; i++) ps->slotOfFd[i] = 0;
        ps->fdCapacity = cap;
    }
    if (ps->slotOfFd[fd] == 0) {
        if (ps->used == ps->capacity) {
            ps->capacity = ps->capacity == 0 ? 64 : ps->capacity * 2;
            ps->fds = static_cast<pollfd *>(zrealloc(ps->fds, sizeof(pollfd) * ps->capacity));
            ps->slots = static_cast<aePollSlot *>(
                zrealloc(ps->slots, sizeof(aePollSlot) * ps->capacity));
        }
        ps->fds[ps->used] = pollfd{fd, 0, 0};
        ps->slots[ps->used] = aePollSlot{0, 0};
        ps->slotOfFd[fd] = ++ps->used;
    }
    ps->slots[ps->slotOfFd[fd] - 1].want |= mask & (AE_READABLE | AE_WRITABLE | AE_EXCEPTION);
}

static void pollReset(aePollState *ps) {
    for (int i = 0; i < ps->used; i++) ps->slotOfFd[ps->fds[i].fd] = 0;
    ps->used = 0;
}

static short pollEventsFor(int mask) {
    short events = 0;
    if (mask & AE_READABLE) events |= POLLIN;
    if (mask & AE_WRITABLE) events |= POLLOUT;
    if (mask & AE_EXCEPTION) events |= POLLPRI;
    return events;
}

// Readiness as select() would report it: hang-up and errors count as
// readable, errors as writable, urgent data as the exceptional condition.  A
// descriptor that is not open is reported ready for reading and writing so
// that its handler sees the error instead of the loop spinning silently.
static int readyBits(short revents, int want) {
    int ready = 0;
    if (revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) ready |= AE_READABLE;
    if (revents & (POLLOUT | POLLERR | POLLNVAL)) ready |= AE_WRITABLE;
    if (revents & POLLPRI) ready |= AE_EXCEPTION;
    return ready & want;
}

// --- registrations --------------------------------------------------------

// The pending list holds, in file-list order, every registration that may
// still get a handler call in the running pass.  A registration found not
// ready leaves it for good: readiness only shrinks during a pass (a handled
// socket is cleared and nothing is polled again).  Taking the pending head
// after each handler therefore picks exactly the registration that a walk
// from the head of the file list would pick, at constant cost per step.
static bool mayRunInPass(aeEventLoop *eventLoop, const aeFileEvent *fe) {
    const aePollSlot *slot = slotFor(eventLoop->pollState, fe->fd);
    return slot != nullptr && (slot->ready & fe->mask) != 0;
}

static void pendingPush(aeEventLoop *eventLoop, aeFileEvent *fe, aeFileEvent **tail) {
    fe->pending = true;
    fe->pendingNext = nullptr;
    fe->pendingPrev = *tail;
    if (*tail != nullptr) (*tail)->pendingNext = fe;
    else eventLoop->pendingHead = fe;
    *tail = fe;
}

static void pendingUnlink(aeEventLoop *eventLoop, aeFileEvent *fe) {
    if (!fe->pending) return;
    if (fe->pendingPrev != nullptr) fe->pendingPrev->pendingNext = fe->pendingNext;
    else eventLoop->pendingHead = fe->pendingNext;
    if (fe->pendingNext != nullptr) fe->pendingNext->pendingPrev = fe->pendingPrev;
    fe->pending = false;
    fe->pendingPrev = fe->pendingNext = nullptr;
}

int aeCreateFileEvent(aeEventLoop *eventLoop, int fd, int mask, aeFileProc *proc,
                      void *clientData, aeEventFinalizerProc *finalizerProc) {
    auto *fe = static_cast<aeFileEvent *>(zcalloc(sizeof(aeFileEvent)));
    fe->fd = fd;
    fe->mask = mask;
    fe->fileProc = proc;
    fe->finalizerProc = finalizerProc;
    fe->clientData = clientData;
    fe->next = eventLoop->fileEventHead;
    eventLoop->fileEventHead = fe;
    // Created by a handler of the running pass: the newest registration comes
    // first, so it goes to the front of the pending list.
    if (eventLoop->dispatching && mayRunInPass(eventLoop, fe)) {
        fe->pending = true;
        fe->pendingNext = eventLoop->pendingHead;
        if (eventLoop->pendingHead != nullptr) eventLoop->pendingHead->pendingPrev = fe;
        eventLoop->pendingHead = fe;
    }
    return AE_OK;
}

void aeDeleteFileEvent(aeEventLoop *eventLoop, int fd, int mask) {
    aeFileEvent *prev = nullptr;
    for (aeFileEvent *fe = eventLoop->fileEventHead; fe != nullptr; prev = fe, fe = fe->next) {
        if (fe->fd != fd || fe->mask != mask) continue;
        if (prev != nullptr) prev->next = fe->next;
        else eventLoop->fileEventHead = fe->next;
        pendingUnlink(eventLoop, fe);
        // Unlinked before the finalizer runs, so the finalizer may change the
        // registrations freely.
        if (fe->finalizerProc != nullptr) fe->finalizerProc(eventLoop, fe->clientData);
        zfree(fe);
        return;
    }
}

// --- timers ---------------------------------------------------------------

void aeGetTime(long *seconds, long *milliseconds) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    *seconds = tv.tv_sec;
    *milliseconds = tv.tv_usec / 1000;
}

void aeAddMillisecondsToNow(long long milliseconds, long *sec, long *ms) {
    long cur_sec, cur_ms;
    aeGetTime(&cur_sec, &cur_ms);
    long when_sec = cur_sec + static_cast<long>(milliseconds / 1000);
    long when_ms = cur_ms + static_cast<long>(milliseconds % 1000);
    if (when_ms >= 1000) {
        when_sec++;
        when_ms -= 1000;
    } else if (when_ms < 0) {  // a negative delay: keep the millisecond in 0..999
        when_sec--;
        when_ms += 1000;
    }
    *sec = when_sec;
    *ms = when_ms;
}

long long aeCreateTimeEvent(aeEventLoop *eventLoop, long long milliseconds, aeTimeProc *proc,
                            void *clientData, aeEventFinalizerProc *finalizerProc) {
    long long id = eventLoop->timeEventNextId++;
    auto *te = static_cast<aeTimeEvent *>(zcalloc(sizeof(aeTimeEvent)));
    te->id = id;
    aeAddMillisecondsToNow(milliseconds, &te->when_sec, &te->when_ms);
    te->timeProc = proc;
    te->finalizerProc = finalizerProc;
    te->clientData = clientData;
    te->next = eventLoop->timeEventHead;
    eventLoop->timeEventHead = te;
    return id;
}

int aeDeleteTimeEvent(aeEventLoop *eventLoop, long long id) {
    aeTimeEvent *prev = nullptr;
    for (aeTimeEvent *te = eventLoop->timeEventHead; te != nullptr; prev = te, te = te->next) {
        if (te->id != id) continue;
        if (prev != nullptr) prev->next = te->next;
        else eventLoop->timeEventHead = te->next;
        if (te->finalizerProc != nullptr) te->finalizerProc(eventLoop, te->clientData);
        zfree(te);
        return AE_OK;
    }
    return AE_ERR;
}

aeTimeEvent *aeSearchNearestTimer(aeEventLoop *eventLoop) {
    aeTimeEvent *nearest = nullptr;
    for (aeTimeEvent *te = eventLoop->timeEventHead; te != nullptr; te = te->next) {
        // Strictly earlier only, so that of equal due times the newest stays.
        if (nearest == nullptr || te->when_sec < nearest->when_sec ||
            (te->when_sec == nearest->when_sec && te->when_ms < nearest->when_ms))
            nearest = te;
    }
    return nearest;
}

static aeTimeEvent *findTimer(aeEventLoop *eventLoop, long long id) {
    for (aeTimeEvent *te = eventLoop->timeEventHead; te != nullptr; te = te->next)
        if (te->id == id) return te;
    return nullptr;
}

// Runs every due timer up to maxId (those that existed when the pass began:
// a timer made by any handler of the pass waits for the next one), each at
// most once, so that a timer re-armed with 0 ms cannot hold the loop inside
// one pass.
static void processTimeEvents(aeEventLoop *eventLoop, long long maxId) {
    unsigned long pass = eventLoop->passCount;
    aeTimeEvent *te = eventLoop->timeEventHead;
    while (te != nullptr) {
        if (te->id > maxId || te->lastPass == pass) {
            te = te->next;
            continue;
        }
        long now_sec, now_ms;
        aeGetTime(&now_sec, &now_ms);
        if (now_sec > te->when_sec || (now_sec == te->when_sec && now_ms >= te->when_ms)) {
            long long id = te->id;
            te->lastPass = pass;
            int retval = te->timeProc(eventLoop, id, te->clientData);
            // The handler may have deleted this timer itself: look it up again.
            if (retval == AE_NOMORE) {
                aeDeleteTimeEvent(eventLoop, id);
            } else if (aeTimeEvent *again = findTimer(eventLoop, id)) {
                aeAddMillisecondsToNow(retval, &again->when_sec, &again->when_ms);
            }
            // The handler may have changed the list: start again at the head.
            te = eventLoop->timeEventHead;
        } else {
            te = te->next;
        }
    }
}

// --- one pass -------------------------------------------------------------

// Milliseconds until the nearest timer is due (0 when it is overdue), or -1
// (no limit) without timers.
static int waitForNearestTimer(aeEventLoop *eventLoop) {
    aeTimeEvent *shortest = aeSearchNearestTimer(eventLoop);
    if (shortest == nullptr) return -1;
    long now_sec, now_ms;
    aeGetTime(&now_sec, &now_ms);
    long long sec = static_cast<long long>(shortest->when_sec) - now_sec;
    long long ms = shortest->when_ms - now_ms;
    if (ms < 0) {
        ms += 1000;
        sec--;
    }
    long long total = sec * 1000 + ms;
    if (total < 0) return 0;
    return total > INT_MAX ? INT_MAX : static_cast<int>(total);
}

// Calls the handlers of the ready sockets, one per socket, newest
// registration first.  Returns the number of handlers called.
static int dispatchFileEvents(aeEventLoop *eventLoop) {
    aePollState *ps = eventLoop->pollState;
    for (int i = 0; i < ps->used; i++)
        ps->slots[i].ready = readyBits(ps->fds[i].revents, ps->slots[i].want);

    aeFileEvent *tail = nullptr;
    for (aeFileEvent *fe = eventLoop->fileEventHead; fe != nullptr; fe = fe->next)
        if (mayRunInPass(eventLoop, fe)) pendingPush(eventLoop, fe, &tail);

    int processed = 0;
    eventLoop->dispatching = true;
    while (aeFileEvent *fe = eventLoop->pendingHead) {
        pendingUnlink(eventLoop, fe);
        aePollSlot *slot = slotFor(ps, fe->fd);
        int ready = slot->ready & fe->mask;
        if (ready == 0) continue;  // its socket was handled through another registration
        slot->ready = 0;           // one handler per socket per pass
        fe->fileProc(eventLoop, fe->fd, fe->clientData, ready);
        processed++;
    }
    eventLoop->dispatching = false;
    return processed;
}

int aeProcessEvents(aeEventLoop *eventLoop, int flags) {
    if (!(flags & AE_FILE_EVENTS) && !(flags & AE_TIME_EVENTS)) return 0;
    eventLoop->passCount++;
    long long maxTimerId = eventLoop->timeEventNextId - 1;
    aePollState *ps = eventLoop->pollState;

    int numRecords = 0;
    if (flags & AE_FILE_EVENTS) {
        for (aeFileEvent *fe = eventLoop->fileEventHead; fe != nullptr; fe = fe->next) {
            pollAdd(ps, fe->fd, fe->mask);
            numRecords++;
        }
    }

    int processed = 0;
    bool timersBlock = (flags & AE_TIME_EVENTS) && !(flags & AE_DONT_WAIT);
    if (numRecords > 0 || timersBlock) {
        int timeout = timersBlock ? waitForNearestTimer(eventLoop)
                                  : ((flags & AE_DONT_WAIT) ? 0 : -1);
        // Bytes a TLS session has already decrypted never make the socket
        // readable again: such a socket counts as readable without waiting.
        bool tlsPending = false;
        for (int i = 0; i < ps->used; i++) {
            ps->fds[i].events = pollEventsFor(ps->slots[i].want);
            ps->fds[i].revents = 0;
            if ((ps->slots[i].want & AE_READABLE) && connPending(ps->fds[i].fd)) tlsPending = true;
        }
        if (tlsPending) timeout = 0;
        // An interrupted or failed wait runs no socket handler; the timers
        // of the pass still run.
        int numReady = poll(ps->fds, static_cast<nfds_t>(ps->used), timeout);
        if (tlsPending) {
            if (numReady < 0) numReady = 0;
            for (int i = 0; i < ps->used; i++)
                if ((ps->slots[i].want & AE_READABLE) && connPending(ps->fds[i].fd)) {
                    if (ps->fds[i].revents == 0) numReady++;
                    ps->fds[i].revents |= POLLIN;
                }
        }
        if (numReady > 0) processed = dispatchFileEvents(eventLoop);
    }
    pollReset(ps);

    if (flags & AE_TIME_EVENTS) processTimeEvents(eventLoop, maxTimerId);
    return processed;
}

void aeSetBeforeSleepProc(aeEventLoop *eventLoop, aeBeforeSleepProc *proc) { eventLoop->beforesleep = proc; }

void aeMain(aeEventLoop *eventLoop) {
    eventLoop->stop = 0;
    while (!eventLoop->stop) {
        if (eventLoop->beforesleep) eventLoop->beforesleep(eventLoop);
        aeProcessEvents(eventLoop, AE_ALL_EVENTS);
    }
}

// --- single socket wait ---------------------------------------------------

static long long monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int aeWait(int fd, int mask, long long milliseconds) {
    if ((mask & AE_READABLE) && connPending(fd)) return AE_READABLE;
    pollfd pfd{fd, pollEventsFor(mask), 0};
    long long deadline = milliseconds < 0 ? -1 : monotonicMs() + milliseconds;
    for (;;) {
        int timeout = -1;
        if (deadline >= 0) {
            long long left = deadline - monotonicMs();
            timeout = left <= 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
        }
        int rc = poll(&pfd, 1, timeout);
        if (rc < 0 && errno == EINTR) continue;  // a signal is no reason to stop waiting
        if (rc <= 0) return rc;
        if (pfd.revents & POLLNVAL) {
            errno = EBADF;
            return -1;
        }
        return readyBits(pfd.revents, mask);
    }
}
