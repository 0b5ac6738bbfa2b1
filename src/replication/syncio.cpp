// Blocking socket I/O with time-outs, built on the loop's single-socket wait.
#include "replication/syncio.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "server/ae.h"
#include "server/conn.h"

namespace {

using Clock = std::chrono::steady_clock;

// One wait step never blocks longer than this, so that the deadline is
// checked at least once a second.
constexpr long long WAIT_STEP_MS = 1000;

// Milliseconds left until deadline, negative once it has passed.
long long msLeft(Clock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
}

bool retryable(int err) { return err == EINTR || err == EAGAIN || err == EWOULDBLOCK; }

// Moves size bytes in pieces: waits until fd is ready for `want`, then lets
// step(done) transfer what remains from offset done without blocking.  step
// returns the bytes moved, or -1 with errno set (a peer that has closed is
// reported by step itself).  Returns size, or -1 as syncWrite and syncRead.
template <typename Step>
ssize_t transferAll(int fd, size_t size, int timeout, int want, Step step) {
    auto deadline = Clock::now() + std::chrono::seconds(timeout);
    size_t done = 0;
    while (done < size) {
        long long left = msLeft(deadline);
        if (left < 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        int ready = aeWait(fd, want, left < WAIT_STEP_MS ? left : WAIT_STEP_MS);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (!(ready & want)) continue;
        ssize_t n = step(done);
        if (n < 0) {
            if (retryable(errno)) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(size);
}

}  // namespace

ssize_t syncWrite(int fd, const char *ptr, size_t size, int timeout) {
    return transferAll(fd, size, timeout, AE_WRITABLE, [&](size_t done) {
        return connSend(fd, ptr + done, size - done, MSG_DONTWAIT);
    });
}

ssize_t syncRead(int fd, char *buf, size_t size, int timeout) {
    return transferAll(fd, size, timeout, AE_READABLE, [&](size_t done) -> ssize_t {
        ssize_t n = connRecv(fd, buf + done, size - done, MSG_DONTWAIT);
        if (n == 0) {
            errno = ECONNRESET;
            return -1;
        }
        return n;
    });
}

ssize_t syncReadLine(int fd, char *buf, size_t size, int timeout) {
    if (size == 0) {
        errno = EINVAL;
        return -1;
    }
    size_t stored = 0;
    buf[0] = '\0';
    while (stored < size - 1) {
        char ch;
        if (syncRead(fd, &ch, 1, timeout) == -1) return -1;
        if (ch == '\n') {
            if (stored > 0 && buf[stored - 1] == '\r') buf[stored - 1] = '\0';
            return static_cast<ssize_t>(stored);
        }
        buf[stored++] = ch;
        buf[stored] = '\0';
    }
    return static_cast<ssize_t>(stored);
}
