// ae: the single-threaded event loop: socket readiness handlers, timers and a
// blocking wait on one socket.
#pragma once

// Result codes of the loop functions.
inline constexpr int AE_OK = 0;
inline constexpr int AE_ERR = -1;

// Interest and readiness bits (registration masks, handler masks, aeWait).
inline constexpr int AE_NONE = 0;
inline constexpr int AE_READABLE = 1;
inline constexpr int AE_WRITABLE = 2;
inline constexpr int AE_EXCEPTION = 4;

// Flags of one pass (aeProcessEvents).
inline constexpr int AE_FILE_EVENTS = 1;
inline constexpr int AE_TIME_EVENTS = 2;
inline constexpr int AE_ALL_EVENTS = AE_FILE_EVENTS | AE_TIME_EVENTS;
inline constexpr int AE_DONT_WAIT = 4;

// A timer handler returns this to have its timer deleted.
inline constexpr int AE_NOMORE = -1;

struct aeEventLoop;

// Socket handler: mask holds the bits of the registration's own mask that are ready.
typedef void aeFileProc(aeEventLoop *eventLoop, int fd, void *clientData, int mask);
// Timer handler: returns the milliseconds until it fires again, or AE_NOMORE.
typedef int aeTimeProc(aeEventLoop *eventLoop, long long id, void *clientData);
// Called with a registration's clientData when the registration or timer is deleted.
typedef void aeEventFinalizerProc(aeEventLoop *eventLoop, void *clientData);

// One registration of one socket for one interest mask.  Owned by the loop;
// clientData stays the registrant's.
typedef struct aeFileEvent {
    int fd;
    int mask;  // AE_READABLE | AE_WRITABLE | AE_EXCEPTION
    aeFileProc *fileProc;
    aeEventFinalizerProc *finalizerProc;  // may be NULL
    void *clientData;
    struct aeFileEvent *next;  // list is newest first
    // Bookkeeping of the running pass: the registrations that may still get
    // a handler call, in list order (see aeProcessEvents).
    struct aeFileEvent *pendingPrev;
    struct aeFileEvent *pendingNext;
    bool pending;
} aeFileEvent;

// One timer.  Owned by the loop; clientData stays the registrant's.
typedef struct aeTimeEvent {
    long long id;
    long when_sec;  // due time: seconds since the epoch
    long when_ms;   // and the millisecond within that second, 0..999
    aeTimeProc *timeProc;
    aeEventFinalizerProc *finalizerProc;  // may be NULL
    void *clientData;
    struct aeTimeEvent *next;  // list is newest first
    unsigned long lastPass;    // number of the pass that last ran the handler
} aeTimeEvent;

typedef void aeBeforeSleepProc(struct aeEventLoop *eventLoop);

struct aePollState;  // scratch arrays of the readiness wait, private to the loop

typedef struct aeEventLoop {
    long long timeEventNextId;  // id of the next timer; never reused
    aeFileEvent *fileEventHead;
    aeTimeEvent *timeEventHead;
    int stop;  // 1: aeMain returns after the current pass
    unsigned long passCount;
    bool dispatching;          // socket handlers of a pass are running
    aeFileEvent *pendingHead;  // registrations that may still run in that pass
    aePollState *pollState;
    aeBeforeSleepProc *beforesleep;  // run by aeMain before each pass, or NULL
} aeEventLoop;

// New loop with no registrations, next timer id 0, stop 0.  Cannot fail
// (the allocator aborts on exhaustion).
aeEventLoop *aeCreateEventLoop();
// Releases the loop with the registration and timer records still in it;
// no finalizer runs (clientData stays with its owners).  NULL is ignored.
void aeDeleteEventLoop(aeEventLoop *eventLoop);
// Makes aeMain return after the current pass.  Cannot fail.
void aeStop(aeEventLoop *eventLoop);

// Registers proc for fd with the interest mask, at the head of the list
// (several registrations of one socket may coexist).  Returns AE_OK.
int aeCreateFileEvent(aeEventLoop *eventLoop, int fd, int mask, aeFileProc *proc,
                      void *clientData, aeEventFinalizerProc *finalizerProc);
// Removes the newest registration of fd whose mask equals mask exactly and
// runs its finalizer; nothing happens without such a registration.
void aeDeleteFileEvent(aeEventLoop *eventLoop, int fd, int mask);

// Adds a timer due in milliseconds from now.  Returns its id (ids count
// up from 0).
long long aeCreateTimeEvent(aeEventLoop *eventLoop, long long milliseconds, aeTimeProc *proc,
                            void *clientData, aeEventFinalizerProc *finalizerProc);
// Removes the timer with that id and runs its finalizer.  Returns AE_OK, or
// AE_ERR when no timer has that id.
int aeDeleteTimeEvent(aeEventLoop *eventLoop, long long id);
// The timer due first; of timers due at the same time the newest.  NULL
// without timers.
aeTimeEvent *aeSearchNearestTimer(aeEventLoop *eventLoop);

// Runs one pass: waits for socket readiness (AE_FILE_EVENTS) and the nearest
// timer (AE_TIME_EVENTS) unless AE_DONT_WAIT, calls at most one handler per
// ready socket (the newest registration whose interest is ready), then the
// due timers that existed before the pass, each at most once.  Returns the
// number of socket handlers called; a failed wait calls none.  Handlers may
// create and delete registrations and timers but must not run a nested pass.
int aeProcessEvents(aeEventLoop *eventLoop, int flags);
// Sets the procedure aeMain runs before each pass (NULL: none).  Cannot fail.
void aeSetBeforeSleepProc(aeEventLoop *eventLoop, aeBeforeSleepProc *proc);
// Runs passes over sockets and timers, blocking, until aeStop.
void aeMain(aeEventLoop *eventLoop);

// Waits up to milliseconds (a negative value: without limit) until fd is
// ready for one of the mask's bits.  Returns the ready bits of mask, 0 on
// time-out, or -1 on error (errno set).
int aeWait(int fd, int mask, long long milliseconds);

// The wall clock: seconds since the epoch and the millisecond within the second.
void aeGetTime(long *seconds, long *milliseconds);
// Now plus milliseconds, split the same way.
void aeAddMillisecondsToNow(long long milliseconds, long *sec, long *ms);
