// Child process supervision: one pipe per child carries "started item" and
// "verdict" records; poll() watches every pipe with the nearest deadline.
#include "isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <system_error>

namespace tck {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void systemFailure(const char *what) { throw std::system_error(errno, std::generic_category(), what); }

// Owns one file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd &&o) noexcept : fd_(o.release()) {}
    Fd &operator=(Fd &&o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

void writeAll(int fd, const std::string &data) {
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) _exit(3);  // the parent is gone: nobody wants the rest
        off += static_cast<size_t>(n);
    }
}

// In the child: runs the batch from `from` on and reports through `out`.
[[noreturn]] void childMain(const std::vector<size_t> &batch, size_t from, int out, int capture,
                            const std::function<Verdict(size_t)> &work, pid_t parent) {
    // A child whose runner is gone (killed by a test time-out, say) must not
    // go on alone.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(5);
    ::dup2(capture, STDOUT_FILENO);
    ::dup2(capture, STDERR_FILENO);
    for (size_t pos = from; pos < batch.size(); pos++) {
        size_t item = batch[pos];
        // Keep only what this item prints, for the report of its crash.
        if (::ftruncate(capture, 0) != 0) _exit(4);
        writeAll(out, "S " + std::to_string(item) + "\n");
        Verdict v;
        try {
            v = work(item);
        } catch (const std::exception &e) {
            v = {false, std::string("exception: ") + e.what()};
        } catch (...) {
            v = {false, "exception of unknown type"};
        }
        std::fflush(nullptr);
        writeAll(out, "R " + std::to_string(item) + " " + (v.passed ? "1 " : "0 ") +
                          std::to_string(v.message.size()) + "\n" + v.message);
    }
    std::fflush(nullptr);
    // _exit: no leak report or other exit handlers of the parent's image.
    _exit(0);
}

// The first line of a sanitizer's report or runtime error in `text`, else its
// last non-empty line.
std::string reportLine(const std::string &text) {
    static const char *markers[] = {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                                    "SUMMARY:", "terminate called", "Assertion"};
    std::string last;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        for (const char *m : markers)
            if (line.find(m) != std::string::npos) return line.substr(0, 400);
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
        pos = end + 1;
    }
    return last.substr(0, 400);
}

std::string readCapture(int fd) {
    std::string out;
    char buf[8192];
    off_t off = 0;
    while (out.size() < (1u << 20)) {
        ssize_t n = ::pread(fd, buf, sizeof buf, off);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
        off += n;
    }
    return out;
}

std::string exitCause(int status) {
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        const char *name = sigabbrev_np(sig);
        return "killed by signal " + std::to_string(sig) + (name ? std::string(" (SIG") + name + ")" : "");
    }
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    return "ended";
}

struct Worker {
    pid_t pid = -1;
    Fd pipe;
    Fd capture;
    size_t batch = 0;
    size_t next = 0;       // position in the batch of the item to start next
    long current = -1;     // item running now, -1 between items
    Clock::time_point deadline;
    std::string buffer;    // bytes read, not yet a whole record
};

class Supervisor {
public:
    Supervisor(const std::vector<std::vector<size_t>> &batches, size_t itemCount,
               const std::function<Verdict(size_t)> &work, const IsolationOptions &options)
        : batches_(batches), work_(work), options_(options),
          verdicts_(itemCount, Verdict{false, "not run"}) {
        for (size_t b = 0; b < batches.size(); b++)
            if (!batches[b].empty()) pending_.push_back({b, 0});
    }

    std::vector<Verdict> run() {
        while (!pending_.empty() || !workers_.empty()) {
            while (!pending_.empty() && workers_.size() < std::max(1u, options_.jobs)) {
                auto [batch, from] = pending_.front();
                pending_.pop_front();
                start(batch, from);
            }
            wait();
        }
        return std::move(verdicts_);
    }

private:
    void start(size_t batch, size_t from) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) systemFailure("pipe");
        Fd readEnd(fds[0]), writeEnd(fds[1]);
        char path[] = "/tmp/korve-tck-XXXXXX";
        Fd capture(::mkstemp(path));
        if (capture.get() < 0) systemFailure("mkstemp");
        ::unlink(path);
        if (::fcntl(capture.get(), F_SETFL, O_APPEND) != 0) systemFailure("fcntl");
        std::fflush(nullptr);
        pid_t parent = ::getpid();
        pid_t pid = ::fork();
        if (pid < 0) systemFailure("fork");
        if (pid == 0) childMain(batches_[batch], from, writeEnd.get(), capture.get(), work_, parent);
        Worker w;
        w.pid = pid;
        w.pipe = std::move(readEnd);
        w.capture = std::move(capture);
        w.batch = batch;
        w.next = from;
        w.deadline = Clock::now() + options_.timeout;
        workers_.push_back(std::move(w));
    }

    void wait() {
        std::vector<pollfd> fds;
        Clock::time_point nearest = Clock::time_point::max();
        for (const Worker &w : workers_) {
            fds.push_back({w.pipe.get(), POLLIN, 0});
            nearest = std::min(nearest, w.deadline);
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(nearest - Clock::now()).count();
        int n = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, std::min<long long>(ms, 60000))));
        if (n < 0 && errno != EINTR) systemFailure("poll");
        // Walk backwards so that removing a worker keeps earlier indexes valid.
        for (size_t i = workers_.size(); i-- > 0;) {
            Worker &w = workers_[i];
            bool open = true;
            if (n > 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR))) open = drain(w);
            if (!open) {
                finish(i, "");
            } else if (Clock::now() >= w.deadline) {
                ::kill(w.pid, SIGKILL);
                finish(i, "timed out after " + std::to_string(options_.timeout.count()) + " ms");
            }
        }
    }

    // Reads what the child sent; false at end of stream.
    bool drain(Worker &w) {
        char buf[65536];
        ssize_t got = ::read(w.pipe.get(), buf, sizeof buf);
        if (got < 0 && errno == EINTR) return true;
        if (got <= 0) return false;
        w.buffer.append(buf, static_cast<size_t>(got));
        while (record(w)) {
        }
        return true;
    }

    // Takes one whole record off the buffer; false when none is complete.
    bool record(Worker &w) {
        size_t eol = w.buffer.find('\n');
        if (eol == std::string::npos) return false;
        const std::vector<size_t> &batch = batches_[w.batch];
        if (w.buffer[0] == 'S') {
            w.current = static_cast<long>(batch[w.next]);
            w.deadline = Clock::now() + options_.timeout;
            w.buffer.erase(0, eol + 1);
            return true;
        }
        unsigned long item = 0, passed = 0, len = 0;
        if (std::sscanf(w.buffer.c_str(), "R %lu %lu %lu", &item, &passed, &len) != 3) {
            w.buffer.clear();  // garbage: the child will be judged by how it ends
            return false;
        }
        if (w.buffer.size() < eol + 1 + len) return false;
        verdicts_[item] = {passed == 1, w.buffer.substr(eol + 1, len)};
        w.buffer.erase(0, eol + 1 + len);
        w.current = -1;
        w.next++;
        w.deadline = Clock::now() + options_.timeout;
        return true;
    }

    // Reaps worker i; the item it was on (or would start next) fails with
    // `cause` or with how the child ended, and the batch resumes after it.
    void finish(size_t i, std::string cause) {
        Worker w = std::move(workers_[i]);
        workers_.erase(workers_.begin() + static_cast<long>(i));
        int status = 0;
        while (::waitpid(w.pid, &status, 0) < 0 && errno == EINTR) {
        }
        const std::vector<size_t> &batch = batches_[w.batch];
        if (w.next >= batch.size()) return;  // every item reported
        if (cause.empty()) cause = exitCause(status);
        std::string report = reportLine(readCapture(w.capture.get()));
        verdicts_[batch[w.next]] = {false, cause + (report.empty() ? "" : ": " + report)};
        if (w.next + 1 < batch.size()) pending_.push_front({w.batch, w.next + 1});
    }

    const std::vector<std::vector<size_t>> &batches_;
    const std::function<Verdict(size_t)> &work_;
    IsolationOptions options_;
    std::vector<Verdict> verdicts_;
    std::deque<std::pair<size_t, size_t>> pending_;  // batch, first position to run
    std::vector<Worker> workers_;
};

}  // namespace

std::vector<Verdict> runIsolated(const std::vector<std::vector<size_t>> &batches, size_t itemCount,
                                 const std::function<Verdict(size_t)> &work, const IsolationOptions &options) {
    return Supervisor(batches, itemCount, work, options).run();
}

}  // namespace tck
