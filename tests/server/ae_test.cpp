// Event loop: which handler runs in a pass, changes made by handlers during
// a pass, timers, and the single-socket wait.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "server/ae.h"
#include "test_support.h"

namespace {

// A connected pair of local stream sockets; `a` is the end under test.
struct SocketPair {
    // A value of -1 means there is nothing to close. A test that closes an end itself must store
    // -1 here, or the destructor closes that number again.
    int a = -1, b = -1;
    SocketPair() {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            a = fds[0];
            b = fds[1];
        }
    }
    ~SocketPair() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
    // A copy would own the same two descriptors, and both destructors would close them.
    SocketPair(const SocketPair &) = delete;
    SocketPair &operator=(const SocketPair &) = delete;
    // Makes `a` readable (it is always writable).
    void makeReadable() const { ASSERT_EQ(write(b, "x", 1), 1); }
};

// One log entry. Socket handlers record their ready bits, timers 0 and finalizers -1, so a single
// vector shows the order across all three kinds.
struct Call {
    int tag;
    int mask;  // ready mask of a handler call; -1 records a finalizer call
    bool operator==(const Call &o) const { return tag == o.tag && mask == o.mask; }
};

// googletest finds this by argument lookup and uses it to print log entries when a comparison
// fails.
void PrintTo(const Call &c, std::ostream *os) { *os << "{" << c.tag << "," << c.mask << "}"; }

// clientData of the test handlers: logs each call, then runs its action.
struct Probe {
    int tag;
    std::vector<Call> *log;
    std::function<void(aeEventLoop *)> action;
};

// The entry is logged before the action runs, so a finalizer set off by the action appears after
// its handler: {1, AE_READABLE}, then {1, -1}.
void probeFileProc(aeEventLoop *loop, int, void *data, int mask) {
    auto *p = static_cast<Probe *>(data);
    p->log->push_back({p->tag, mask});
    if (p->action) p->action(loop);
}

// The return value decides the timer's fate: tag 1000 asks for another run in 1000 ms, tag 0 for
// one in the next pass, and a negative tag returns AE_NOMORE.
int probeTimeProc(aeEventLoop *loop, long long, void *data) {
    auto *p = static_cast<Probe *>(data);
    p->log->push_back({p->tag, 0});
    int next = AE_NOMORE;
    if (p->action) p->action(loop);
    if (p->tag >= 0) next = p->tag;  // non-negative tags double as the re-arm delay
    return next;
}

void probeFinalizer(aeEventLoop *, void *data) {
    auto *p = static_cast<Probe *>(data);
    p->log->push_back({p->tag, -1});
}

// Each test gets its own loop, probes and log. TearDown deletes the loop before the memory check,
// so records a test leaves registered are released by then, though their finalizers do not run.
class EventLoopTest : public ::testing::Test {
protected:
    void TearDown() override {
        aeDeleteEventLoop(loop);
        memory.expectBalanced();
    }

    Probe *probe(int tag, std::function<void(aeEventLoop *)> action = nullptr) {
        // Adding at the back of a deque leaves earlier elements where they are, so the returned
        // pointers stay valid as clientData while more probes are made.
        probes.push_back(Probe{tag, &log, std::move(action)});
        return &probes.back();
    }
    // Registers with the logging finalizer, so deleting such a registration adds an entry with
    // mask -1 to the log.
    void watch(int fd, int mask, Probe *p) {
        ASSERT_EQ(aeCreateFileEvent(loop, fd, mask, probeFileProc, p, probeFinalizer), AE_OK);
    }
    // By default this polls without blocking and leaves timers alone. The result counts socket
    // handlers only: a pass that runs just a timer returns 0.
    int pass(int flags = AE_FILE_EVENTS | AE_DONT_WAIT) { return aeProcessEvents(loop, flags); }

    // Declared before loop because members are initialised in declaration order: the baseline has
    // to be taken before the loop allocates anything.
    korvetest::MemoryBaseline memory;
    aeEventLoop *loop = aeCreateEventLoop();
    std::deque<Probe> probes;
    std::vector<Call> log;
};

// --- one handler per socket per pass ---------------------------------------

struct ReadinessCase {
    const char *name;
    std::vector<int> masks;  // registrations of one socket, oldest first
    bool readable;
    // Also the expected tag, since each probe is tagged with its position in masks.
    int expectIndex;  // registration whose handler runs, -1 for none
    int expectMask;
};

// With {AE_READABLE, AE_WRITABLE} registered and both ready, only the second handler runs, and it
// is given AE_WRITABLE alone. The older registration gets no turn in that pass, even though its
// bit is ready too.
TEST_F(EventLoopTest, NewestReadyRegistrationOfASocketRunsAlone) {
    const ReadinessCase cases[] = {
        {"read then write, both ready", {AE_READABLE, AE_WRITABLE}, true, 1, AE_WRITABLE},
        {"write then read, both ready", {AE_WRITABLE, AE_READABLE}, true, 1, AE_READABLE},
        {"read then write, only writable", {AE_READABLE, AE_WRITABLE}, false, 1, AE_WRITABLE},
        {"write then read, only writable", {AE_WRITABLE, AE_READABLE}, false, 0, AE_WRITABLE},
        {"one registration for both", {AE_READABLE | AE_WRITABLE}, true, 0,
         AE_READABLE | AE_WRITABLE},
        {"duplicate read registrations", {AE_READABLE, AE_READABLE}, true, 1, AE_READABLE},
        {"read interest, not readable", {AE_READABLE}, false, -1, 0},
        {"exception interest, plain data", {AE_EXCEPTION}, true, -1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own loop, so registrations of one cannot answer for another.
        aeEventLoop *l = aeCreateEventLoop();
        SocketPair sp;
        if (c.readable) sp.makeReadable();
        std::vector<Call> calls;
        std::deque<Probe> ps;
        for (size_t i = 0; i < c.masks.size(); i++) {
            ps.push_back(Probe{static_cast<int>(i), &calls, nullptr});
            aeCreateFileEvent(l, sp.a, c.masks[i], probeFileProc, &ps.back(), nullptr);
        }
        for (int round = 0; round < 2; round++) {  // readiness persists: same outcome twice
            calls.clear();
            int ran = aeProcessEvents(l, AE_FILE_EVENTS | AE_DONT_WAIT);
            if (c.expectIndex < 0) {
                EXPECT_EQ(ran, 0);
                EXPECT_TRUE(calls.empty());
            } else {
                EXPECT_EQ(ran, 1);
                EXPECT_EQ(calls, (std::vector<Call>{{c.expectIndex, c.expectMask}}));
            }
        }
        for (int m : c.masks) aeDeleteFileEvent(l, sp.a, m);
        aeDeleteEventLoop(l);
    }
}

TEST_F(EventLoopTest, HandlerDeletingAnotherRegistrationKeepsItFromRunning) {
    SocketPair older, newer;
    older.makeReadable();
    newer.makeReadable();
    watch(older.a, AE_READABLE, probe(1));
    // The newer registration runs first and removes the older one.
    int olderFd = older.a;
    watch(newer.a, AE_READABLE,
          probe(2, [olderFd](aeEventLoop *l) { aeDeleteFileEvent(l, olderFd, AE_READABLE); }));
    // Both sockets were ready, yet one handler is counted: the older record is gone before its
    // turn, and its finalizer call is not part of the count.
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(log, (std::vector<Call>{{2, AE_READABLE}, {1, -1}}));
    aeDeleteFileEvent(loop, newer.a, AE_READABLE);
}

TEST_F(EventLoopTest, HandlerDeletingItselfAndReRegisteringWaitsForNextPass) {
    SocketPair sp;
    sp.makeReadable();
    Probe *second = probe(2);
    int fd = sp.a;
    watch(fd, AE_READABLE, probe(1, [fd, second](aeEventLoop *l) {
              // The finalizer runs inside this call, while the handler is still active. The
              // captures survive because they live in the Probe, not in the deleted registration.
              aeDeleteFileEvent(l, fd, AE_READABLE);
              aeCreateFileEvent(l, fd, AE_READABLE, probeFileProc, second, nullptr);
          }));
    // The new registration is for a socket that has already had its turn, so it has to wait
    // although the unread byte keeps the socket ready.
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(log, (std::vector<Call>{{1, AE_READABLE}, {1, -1}}));
    log.clear();
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(log, (std::vector<Call>{{2, AE_READABLE}}));
    aeDeleteFileEvent(loop, fd, AE_READABLE);
}

TEST_F(EventLoopTest, RegistrationAddedForAWaitingReadySocketRunsInsteadOfTheOlderOne) {
    SocketPair first, second;
    first.makeReadable();
    second.makeReadable();
    watch(first.a, AE_READABLE, probe(1));
    Probe *added = probe(3);
    int firstFd = first.a;
    // The newest registration for a socket whose turn has not come yet is
    // the one that runs for it.
    watch(second.a, AE_READABLE, probe(2, [firstFd, added](aeEventLoop *l) {
              aeCreateFileEvent(l, firstFd, AE_READABLE, probeFileProc, added, nullptr);
          }));
    // Two sockets, two handlers: tag 3 takes the turn of the first socket and tag 1 does not run.
    EXPECT_EQ(pass(), 2);
    EXPECT_EQ(log, (std::vector<Call>{{2, AE_READABLE}, {3, AE_READABLE}}));
    // The first socket now has two registrations with the same mask, and each call removes one of
    // them.
    aeDeleteFileEvent(loop, first.a, AE_READABLE);
    aeDeleteFileEvent(loop, first.a, AE_READABLE);
    aeDeleteFileEvent(loop, second.a, AE_READABLE);
}

TEST_F(EventLoopTest, RegistrationForASocketNotPolledInThisPassWaits) {
    SocketPair polled, fresh;
    polled.makeReadable();
    fresh.makeReadable();
    Probe *late = probe(2);
    int freshFd = fresh.a;
    watch(polled.a, AE_READABLE, probe(1, [freshFd, late](aeEventLoop *l) {
              aeCreateFileEvent(l, freshFd, AE_READABLE, probeFileProc, late, nullptr);
          }));
    // The fresh socket has data too, but it had no registration when the pass polled, so there is
    // no readiness recorded for it until the next pass.
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(log, (std::vector<Call>{{1, AE_READABLE}}));
    aeDeleteFileEvent(loop, polled.a, AE_READABLE);
    log.clear();
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(log, (std::vector<Call>{{2, AE_READABLE}}));
    aeDeleteFileEvent(loop, fresh.a, AE_READABLE);
}

TEST_F(EventLoopTest, DeleteMatchesSocketAndExactMaskNewestFirst) {
    SocketPair sp;
    sp.makeReadable();
    watch(sp.a, AE_READABLE, probe(1));
    watch(sp.a, AE_READABLE, probe(2));
    aeDeleteFileEvent(loop, sp.a, AE_READABLE | AE_WRITABLE);  // no such mask
    aeDeleteFileEvent(loop, sp.b, AE_READABLE);                // no such socket
    EXPECT_TRUE(log.empty());
    aeDeleteFileEvent(loop, sp.a, AE_READABLE);  // the newer one only
    EXPECT_EQ(log, (std::vector<Call>{{2, -1}}));
    log.clear();
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(log, (std::vector<Call>{{1, AE_READABLE}}));
    aeDeleteFileEvent(loop, sp.a, AE_READABLE);
    EXPECT_EQ(loop->fileEventHead, nullptr);
}

TEST_F(EventLoopTest, ServesFarMoreThanSixtyFourSockets) {
    constexpr int kPairs = 150;
    std::deque<SocketPair> pairs(kPairs);
    for (int i = 0; i < kPairs; i++) {
        ASSERT_GE(pairs[i].a, 0);
        pairs[i].makeReadable();
        // The tag is the pair's index, which lets the tally below use it as a subscript and prove
        // one call per socket.
        watch(pairs[i].a, AE_READABLE, probe(i));
    }
    EXPECT_EQ(pass(), kPairs);
    std::vector<int> seen(kPairs, 0);
    for (const Call &c : log) seen[c.tag]++;
    for (int i = 0; i < kPairs; i++) EXPECT_EQ(seen[i], 1) << "socket " << i;
    for (auto &p : pairs) aeDeleteFileEvent(loop, p.a, AE_READABLE);
}

TEST_F(EventLoopTest, ClosedDescriptorIsReportedToItsHandler) {
    int fd;
    {
        SocketPair sp;
        fd = sp.a;
    }
    // The pair has been destroyed, so the number refers to a closed descriptor. Nothing may open
    // another descriptor in between, or the number could be in use again.
    watch(fd, AE_READABLE, probe(1));
    // The handler is called with the bit it asked for, which gives its owner the chance to find
    // the error and unregister.
    EXPECT_EQ(pass(), 1);
    EXPECT_EQ(log, (std::vector<Call>{{1, AE_READABLE}}));
    aeDeleteFileEvent(loop, fd, AE_READABLE);
}

// --- the pass against a model that restarts its walk at the head -----------

// A registration as the model sees it.
struct ModelRecord {
    int fd, mask, tag;
};

// What a handler does, chosen from the call number and the current list so
// that the loop and the model make the same choices while they agree.
struct Action {
    // With NONE the fd and mask below carry no meaning.
    enum Kind { NONE, CREATE, DELETE } kind = NONE;
    int fd = 0, mask = 0;
};

// The generator is seeded afresh from seed and call number, so equal arguments give equal choices:
// seed 2 and call 3 always start from 15841. The records must be passed in list order, head first,
// because one of them is picked by position.
Action chooseAction(unsigned seed, int callNo, const std::vector<ModelRecord> &records,
                    const std::vector<int> &fds) {
    std::mt19937 rng(seed * 7919u + static_cast<unsigned>(callNo));
    Action a;
    switch (rng() % 3) {
    case 0:
        a.kind = Action::CREATE;
        a.fd = fds[rng() % fds.size()];
        a.mask = 1 + static_cast<int>(rng() % 4);
        break;
    case 1:
        // An empty list leaves the action at NONE, which also avoids a remainder by zero.
        if (!records.empty()) {
            const ModelRecord &r = records[rng() % records.size()];
            a = Action{Action::DELETE, r.fd, r.mask};
        }
        break;
    default:
        break;
    }
    return a;
}

// The pass as a plain walk that restarts at the head after every handler.
std::vector<Call> modelPass(unsigned seed, std::vector<ModelRecord> records,
                            const std::vector<int> &fds, const std::vector<int> &readyOf) {
    // Indexed by descriptor number, as readyOf is, so every fd in records and fds must be smaller
    // than its size.
    std::vector<int> result(readyOf.size(), 0);
    // Stands for the poll: the interest of all registrations of a socket is merged and cut down to
    // what is ready. A socket without registrations keeps 0, so one added during the pass does not
    // run.
    for (const auto &r : records) result[r.fd] |= r.mask & readyOf[r.fd];
    std::vector<Call> calls;
    int callNo = 0;
    // The walk ends because each handler sets one socket's result to 0 and nothing raises a result
    // again. There are at most as many calls as ready sockets.
    for (bool ran = true; ran;) {
        ran = false;
        for (size_t i = 0; i < records.size(); i++) {
            // A copy, since the insert and erase below would invalidate a reference into the
            // vector.
            ModelRecord r = records[i];
            if ((result[r.fd] & r.mask) == 0) continue;
            calls.push_back({r.tag, result[r.fd] & r.mask});
            // Cleared before the action is applied. This is what gives a socket one handler per
            // pass: its other registrations no longer match, nor do any added for it now.
            result[r.fd] = 0;
            Action a = chooseAction(seed, callNo, records, fds);
            if (a.kind == Action::CREATE) {
                // New registrations go to the front, as in the loop's own list. The tag 1000 +
                // callNo has to equal the one the real handler assigns.
                records.insert(records.begin(), ModelRecord{a.fd, a.mask, 1000 + callNo});
            } else if (a.kind == Action::DELETE) {
                // The first match from the front is the newest one. Only that record goes, and its
                // finalizer is logged at once.
                for (size_t j = 0; j < records.size(); j++) {
                    if (records[j].fd == a.fd && records[j].mask == a.mask) {
                        calls.push_back({records[j].tag, -1});
                        records.erase(records.begin() + static_cast<long>(j));
                        break;
                    }
                }
            }
            // Counts handlers and not finalizers, in step with run.callNo, since the chooser
            // depends on it.
            callNo++;
            ran = true;
            break;
        }
    }
    return calls;
}

// State shared by the real handlers of one seed. It must outlive the pass, because the actions
// hold a reference to it and the loop holds pointers into probes.
struct ModelRun {
    unsigned seed;
    std::vector<int> fds;
    std::vector<Call> calls;
    std::deque<Probe> probes;
    int callNo = 0;
};

// Lists the registrations head first, newest before oldest, which is the order the model walks.
// Every clientData in the loop must be a Probe.
std::vector<ModelRecord> currentRecords(aeEventLoop *loop) {
    std::vector<ModelRecord> records;
    for (aeFileEvent *fe = loop->fileEventHead; fe != nullptr; fe = fe->next)
        records.push_back({fe->fd, fe->mask, static_cast<Probe *>(fe->clientData)->tag});
    return records;
}

TEST_F(EventLoopTest, PassMatchesRestartFromHeadWalkUnderRandomChanges) {
    constexpr int kSockets = 8;
    std::deque<SocketPair> pairs(kSockets);
    std::vector<int> fds;
    int maxFd = 0;
    for (int i = 0; i < kSockets; i++) {
        // Even-numbered sockets are readable and writable, odd ones only writable, so a read
        // interest may or may not find its socket ready.
        if (i % 2 == 0) pairs[i].makeReadable();
        fds.push_back(pairs[i].a);
        maxFd = std::max(maxFd, pairs[i].a);
    }
    std::vector<int> readyOf(maxFd + 1, 0);
    for (int i = 0; i < kSockets; i++)
        readyOf[pairs[i].a] = AE_WRITABLE | (i % 2 == 0 ? AE_READABLE : 0);
    // Handlers still choose from all eight sockets, so they can register the last two during a
    // pass. Those registrations must not run in it.
    std::vector<int> polled(fds.begin(), fds.begin() + kSockets - 2);  // two stay unregistered

    for (unsigned seed = 1; seed <= 300; seed++) {
        SCOPED_TRACE(seed);
        aeEventLoop *l = aeCreateEventLoop();
        ModelRun run{seed, fds, {}, {}};
        std::mt19937 rng(seed);
        // Gives 4 to 13 registrations spread over six sockets, so several on the same socket are
        // common.
        int initial = 4 + static_cast<int>(rng() % 10);
        for (int i = 0; i < initial; i++) {
            run.probes.push_back(Probe{i, &run.calls, nullptr});
            aeCreateFileEvent(l, polled[rng() % polled.size()], 1 + static_cast<int>(rng() % 4),
                              probeFileProc, &run.probes.back(), probeFinalizer);
        }
        // Taken before the pass, because the handlers change the list the model has to start from.
        std::vector<ModelRecord> before = currentRecords(l);
        // Every handler takes its action from the shared chooser.
        for (Probe &p : run.probes) {
            p.action = [&run](aeEventLoop *lp) {
                Action a = chooseAction(run.seed, run.callNo, currentRecords(lp), run.fds);
                if (a.kind == Action::CREATE) {
                    run.probes.push_back(Probe{1000 + run.callNo, &run.calls, nullptr});
                    // Probes made during the pass act like the initial ones, should their turn
                    // come. The front probe exists because at least four were created above.
                    run.probes.back().action = run.probes.front().action;
                    aeCreateFileEvent(lp, a.fd, a.mask, probeFileProc, &run.probes.back(),
                                      probeFinalizer);
                } else if (a.kind == Action::DELETE) {
                    aeDeleteFileEvent(lp, a.fd, a.mask);
                }
                run.callNo++;
            };
        }
        std::vector<Call> expected = modelPass(seed, before, fds, readyOf);
        int handlers = aeProcessEvents(l, AE_FILE_EVENTS | AE_DONT_WAIT);
        EXPECT_EQ(run.calls, expected);
        int expectedHandlers = 0;
        // Finalizer entries have mask -1 and are left out, as the loop's return value counts
        // handlers only.
        for (const Call &c : expected) expectedHandlers += c.mask > 0;
        EXPECT_EQ(handlers, expectedHandlers);
        aeDeleteEventLoop(l);
    }
}

// --- timers ------------------------------------------------------------------

long long nowMs() {
    // Reads the time through aeGetTime, so that the results can be set against the due times
    // stored in timers.
    long sec, ms;
    aeGetTime(&sec, &ms);
    return static_cast<long long>(sec) * 1000 + ms;
}

long long dueMs(const aeTimeEvent *te) { return static_cast<long long>(te->when_sec) * 1000 + te->when_ms; }

TEST_F(EventLoopTest, TimerIdsCountUpAndUnknownIdsAreRefused) {
    EXPECT_EQ(aeCreateTimeEvent(loop, 1000, probeTimeProc, probe(-1), nullptr), 0);
    EXPECT_EQ(aeCreateTimeEvent(loop, 1000, probeTimeProc, probe(-1), nullptr), 1);
    EXPECT_EQ(aeDeleteTimeEvent(loop, 0), AE_OK);
    EXPECT_EQ(aeDeleteTimeEvent(loop, 0), AE_ERR);
    EXPECT_EQ(aeDeleteTimeEvent(loop, 7), AE_ERR);
    EXPECT_EQ(aeCreateTimeEvent(loop, 1000, probeTimeProc, probe(-1), nullptr), 2);  // never reused
}

TEST_F(EventLoopTest, TimerCreatedDuringAPassRunsInTheNextPass) {
    SocketPair sp;
    sp.makeReadable();
    // Both probes are made beforehand so that the lambdas can capture them. Their negative tags
    // make them run once.
    Probe *fromSocket = probe(-1);
    Probe *fromTimer = probe(-1);
    fromSocket->tag = -10;
    fromTimer->tag = -20;
    int fd = sp.a;
    watch(fd, AE_READABLE, probe(1, [fromSocket, fd](aeEventLoop *l) {
              aeCreateTimeEvent(l, 0, probeTimeProc, fromSocket, nullptr);
              aeDeleteFileEvent(l, fd, AE_READABLE);
          }));
    aeCreateTimeEvent(loop, 0, probeTimeProc, probe(-2, [fromTimer](aeEventLoop *l) {
                          aeCreateTimeEvent(l, 0, probeTimeProc, fromTimer, nullptr);
                      }),
                      nullptr);
    pass(AE_ALL_EVENTS | AE_DONT_WAIT);
    // Both new timers have a delay of 0 and are due at once, yet neither runs here, not even the
    // one the socket handler created before the timers' turn.
    EXPECT_EQ(log, (std::vector<Call>{{1, AE_READABLE}, {1, -1}, {-2, 0}}));
    log.clear();
    pass(AE_ALL_EVENTS | AE_DONT_WAIT);
    ASSERT_EQ(log.size(), 2u);  // both new timers, newest first
    EXPECT_EQ(log[0].tag, -20);
    EXPECT_EQ(log[1].tag, -10);
    EXPECT_EQ(loop->timeEventHead, nullptr);
}

TEST_F(EventLoopTest, TimerReturningADelayIsReArmed) {
    long long id = aeCreateTimeEvent(loop, 0, probeTimeProc, probe(1000), probeFinalizer);
    pass(AE_TIME_EVENTS | AE_DONT_WAIT);
    EXPECT_EQ(log.size(), 1u);
    ASSERT_NE(loop->timeEventHead, nullptr);
    long long ahead = dueMs(loop->timeEventHead) - nowMs();
    EXPECT_GT(ahead, 500);  // about a second ahead, with room for a slow machine
    EXPECT_LE(ahead, 1000);
    // The due time is kept normalised: whole seconds are carried into when_sec.
    EXPECT_GE(loop->timeEventHead->when_ms, 0);
    EXPECT_LT(loop->timeEventHead->when_ms, 1000);
    pass(AE_TIME_EVENTS | AE_DONT_WAIT);
    EXPECT_EQ(log.size(), 1u);  // not due yet
    EXPECT_EQ(aeDeleteTimeEvent(loop, id), AE_OK);
    EXPECT_EQ(log.back(), (Call{1000, -1}));
}

TEST_F(EventLoopTest, TimerReturningNoMoreIsDeletedWithItsFinalizer) {
    Probe *p = probe(-1);
    long long id = aeCreateTimeEvent(loop, 0, probeTimeProc, p, probeFinalizer);
    pass(AE_TIME_EVENTS | AE_DONT_WAIT);
    // The first entry is the run, with mask 0. The second is the finalizer, with mask -1.
    EXPECT_EQ(log, (std::vector<Call>{{-1, 0}, {-1, -1}}));
    EXPECT_EQ(loop->timeEventHead, nullptr);
    EXPECT_EQ(aeDeleteTimeEvent(loop, id), AE_ERR);
}

TEST_F(EventLoopTest, TimerDeletingItselfAndAskingToRunAgainIsGone) {
    // Captured by reference because the id is only known once the timer has been created with this
    // probe.
    long long id = 0;
    Probe *p = probe(1000, [&id](aeEventLoop *l) { aeDeleteTimeEvent(l, id); });
    id = aeCreateTimeEvent(loop, 0, probeTimeProc, p, probeFinalizer);
    pass(AE_TIME_EVENTS | AE_DONT_WAIT);
    // The returned 1000 asks for another run, but the deletion wins, and the finalizer runs just
    // once.
    EXPECT_EQ(log, (std::vector<Call>{{1000, 0}, {1000, -1}}));
    EXPECT_EQ(loop->timeEventHead, nullptr);
}

TEST_F(EventLoopTest, TimerReArmedAtZeroRunsOncePerPass) {
    long long id = aeCreateTimeEvent(loop, 0, probeTimeProc, probe(0), nullptr);
    // With a delay of 0 the timer is due again as soon as it has run, so this also shows that a
    // pass does not pick it up twice.
    for (int i = 1; i <= 3; i++) {
        pass(AE_TIME_EVENTS | AE_DONT_WAIT);
        EXPECT_EQ(log.size(), static_cast<size_t>(i));
    }
    aeDeleteTimeEvent(loop, id);
}

TEST_F(EventLoopTest, TimerDeletedByAnotherTimerDoesNotRun) {
    long long victim = aeCreateTimeEvent(loop, 0, probeTimeProc, probe(-5), probeFinalizer);
    // Timers run newest first, so this later one gets its turn before the victim, which is just as
    // due.
    aeCreateTimeEvent(loop, 0, probeTimeProc,
                      probe(-6, [victim](aeEventLoop *l) { aeDeleteTimeEvent(l, victim); }),
                      nullptr);
    pass(AE_TIME_EVENTS | AE_DONT_WAIT);
    EXPECT_EQ(log, (std::vector<Call>{{-6, 0}, {-5, -1}}));
}

TEST_F(EventLoopTest, TimersRunAfterTheSocketHandlersOfThePass) {
    SocketPair sp;
    // The timer is due and was created first, yet the socket handler still comes before it in the
    // log.
    aeCreateTimeEvent(loop, 0, probeTimeProc, probe(-1), nullptr);
    watch(sp.a, AE_WRITABLE, probe(7));
    pass(AE_ALL_EVENTS | AE_DONT_WAIT);
    EXPECT_EQ(log, (std::vector<Call>{{7, AE_WRITABLE}, {-1, 0}}));
    aeDeleteFileEvent(loop, sp.a, AE_WRITABLE);
}

TEST_F(EventLoopTest, PassFlagsSelectWhatRuns) {
    SocketPair sp;
    long long id = aeCreateTimeEvent(loop, 0, probeTimeProc, probe(0), nullptr);
    watch(sp.a, AE_WRITABLE, probe(7));
    // Without a file or time flag the pass does nothing, although a timer is due and a socket is
    // writable.
    EXPECT_EQ(pass(0), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(pass(AE_FILE_EVENTS | AE_DONT_WAIT), 1);
    EXPECT_EQ(log, (std::vector<Call>{{7, AE_WRITABLE}}));
    log.clear();
    EXPECT_EQ(pass(AE_TIME_EVENTS | AE_DONT_WAIT), 0);  // sockets untouched
    EXPECT_EQ(log, (std::vector<Call>{{0, 0}}));
    aeDeleteTimeEvent(loop, id);
    aeDeleteFileEvent(loop, sp.a, AE_WRITABLE);
}

TEST_F(EventLoopTest, NearestTimerIsTheEarliestAndOfEqualOnesTheNewest) {
    EXPECT_EQ(aeSearchNearestTimer(loop), nullptr);
    long long a = aeCreateTimeEvent(loop, 5000, probeTimeProc, probe(-1), nullptr);
    long long b = aeCreateTimeEvent(loop, 5000, probeTimeProc, probe(-1), nullptr);
    long long c = aeCreateTimeEvent(loop, 9000, probeTimeProc, probe(-1), nullptr);
    // The list is newest first, so the three records are reached from the head as c, b, a.
    aeTimeEvent *tc = loop->timeEventHead, *tb = tc->next, *ta = tb->next;
    ASSERT_EQ(ta->id, a);
    // The tie is forced by hand, since the clock may have moved between the two creations.
    tb->when_sec = ta->when_sec;
    tb->when_ms = ta->when_ms;
    EXPECT_EQ(aeSearchNearestTimer(loop)->id, b);
    // Makes b later than a while keeping the millisecond below 1000: from 400 it becomes 401 in
    // the same second, from 999 it stays 999 and the second goes up by one.
    tb->when_ms = ta->when_ms + 1 < 1000 ? ta->when_ms + 1 : ta->when_ms;
    tb->when_sec = ta->when_ms + 1 < 1000 ? ta->when_sec : ta->when_sec + 1;
    EXPECT_EQ(aeSearchNearestTimer(loop)->id, a);
    tc->when_sec = ta->when_sec - 1;  // a later timer moved earlier wins
    EXPECT_EQ(aeSearchNearestTimer(loop)->id, c);
}

TEST_F(EventLoopTest, BlockingPassSleepsUntilTheNearestTimerIsDue) {
    // Several delays, so that the due millisecond falls both before and after
    // the current one.
    for (int delay : {15, 140, 260, 385, 530, 675}) {
        SCOPED_TRACE(delay);
        log.clear();
        long long start = nowMs();
        aeCreateTimeEvent(loop, delay, probeTimeProc, probe(-1), nullptr);
        // A second, far later timer checks that the sleep is measured to the nearest one.
        aeCreateTimeEvent(loop, delay + 5000, probeTimeProc, probe(-3), nullptr);
        // AE_DONT_WAIT is missing on purpose here: the pass has to sleep until the first timer is
        // due and then run it.
        pass(AE_ALL_EVENTS);
        EXPECT_EQ(log, (std::vector<Call>{{-1, 0}})) << "the wait ended before the timer was due";
        EXPECT_GE(nowMs() - start, delay);
        ASSERT_NE(loop->timeEventHead, nullptr);
        // The first timer has removed itself, so the head is the one 5 seconds further off. It
        // must go before the next delay is tried.
        aeDeleteTimeEvent(loop, loop->timeEventHead->id);
    }
}

TEST_F(EventLoopTest, MainRunsPassesUntilStopped) {
    int runs = 0;
    aeCreateTimeEvent(loop, 0, probeTimeProc, probe(1, [&runs](aeEventLoop *l) {
                          if (++runs == 3) aeStop(l);
                      }),
                      nullptr);
    loop->stop = 1;  // aeMain clears it first
    aeMain(loop);
    EXPECT_EQ(runs, 3);
    // Its tag of 1 re-armed the timer even in the run that stopped the loop, so it is still
    // listed.
    aeDeleteTimeEvent(loop, loop->timeEventHead->id);
}

int g_beforeSleepRuns = 0;
void countBeforeSleep(aeEventLoop *) { g_beforeSleepRuns++; }

TEST_F(EventLoopTest, MainRunsTheBeforeSleepProcedureBeforeEveryPass) {
    // The counter is global and has to start at 0 for the exact values below, also when tests are
    // repeated in one process.
    g_beforeSleepRuns = 0;
    std::vector<int> seen;  // before-sleep runs when each pass's timer ran
    aeCreateTimeEvent(loop, 0, probeTimeProc, probe(1, [&seen](aeEventLoop *l) {
                          seen.push_back(g_beforeSleepRuns);
                          if (seen.size() == 3) aeStop(l);
                      }),
                      nullptr);
    aeSetBeforeSleepProc(loop, countBeforeSleep);
    aeMain(loop);
    // The count is already 1 when the first timer runs, so the procedure comes ahead of the pass,
    // and it rises by one for each pass.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    aeDeleteTimeEvent(loop, loop->timeEventHead->id);
}

TEST_F(EventLoopTest, DeletingTheLoopReleasesRemainingRecordsWithoutFinalizers) {
    SocketPair sp;
    // Both records carry the logging finalizer, so the empty log at the end proves that deleting
    // the loop did not call it.
    watch(sp.a, AE_READABLE, probe(1));
    aeCreateTimeEvent(loop, 1000, probeTimeProc, probe(2), probeFinalizer);
    aeProcessEvents(loop, AE_ALL_EVENTS | AE_DONT_WAIT);  // grows the scratch arrays too
    aeDeleteEventLoop(loop);
    // TearDown passes this member to aeDeleteEventLoop again, so the released pointer must not
    // stay in it.
    loop = nullptr;
    EXPECT_TRUE(log.empty());
}

TEST(AddMillisecondsToNow, KeepsTheMillisecondInRange) {
    // Covers carrying and borrowing: at 10 s 200 ms, a delta of -1500 has to give 8 s 700 ms, not
    // a negative millisecond.
    for (long long delta : {0LL, 1LL, 999LL, 1000LL, 1001LL, 61999LL, -1LL, -1500LL}) {
        SCOPED_TRACE(delta);
        long sec, ms;
        long long before = nowMs();
        aeAddMillisecondsToNow(delta, &sec, &ms);
        long long after = nowMs();
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 1000);
        long long when = static_cast<long long>(sec) * 1000 + ms;
        // The clock moves on during the call, so the result is bracketed by readings taken before
        // and after it.
        EXPECT_GE(when, before + delta);
        EXPECT_LE(when, after + delta);
    }
}

// --- single-socket wait -------------------------------------------------------

TEST(AeWait, ReportsTheReadyBitsOfTheMask) {
    SocketPair idle, readable;
    readable.makeReadable();
    struct {
        const char *name;
        int fd, mask, expect;
    } cases[] = {
        {"readable for read", readable.a, AE_READABLE, AE_READABLE},
        {"readable for read and write", readable.a, AE_READABLE | AE_WRITABLE,
         AE_READABLE | AE_WRITABLE},
        {"idle for write", idle.a, AE_WRITABLE, AE_WRITABLE},
        {"idle for read times out", idle.a, AE_READABLE, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(aeWait(c.fd, c.mask, 20), c.expect);
    }
}

TEST(AeWait, PeerCloseIsReadableAndABadDescriptorFails) {
    int fd;
    {
        SocketPair sp;
        close(sp.b);
        // Keeps the destructor from closing this number a second time.
        sp.b = -1;
        EXPECT_EQ(aeWait(sp.a, AE_READABLE, 1000), AE_READABLE);
        // The pair is destroyed at the end of this block, so the number kept here is a closed
        // descriptor in the wait below.
        fd = sp.a;
    }
    EXPECT_EQ(aeWait(fd, AE_READABLE, 20), -1);
}

TEST(AeWait, WaitsAboutTheGivenTime) {
    SocketPair sp;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(aeWait(sp.a, AE_READABLE, 120), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    // The bound is 5 ms under the requested 120 to allow for rounding between clocks.
    EXPECT_GE(waited, std::chrono::milliseconds(115));
}

}  // namespace
