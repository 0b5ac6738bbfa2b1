// End-to-end harness implementation: process control and a reply reader.
#include "server_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace korvee2e {

// Looks in the environment first, where an empty value counts as unset, then falls back to the
// path compiled in for the two known names. Any other name throws.
std::string programPath(const char *envName) {
    const char *p = std::getenv(envName);
    if (p && *p) return p;
    // The build records where it put the programs.
    if (std::strcmp(envName, "KORVE_SERVER_BIN") == 0) return KORVE_SERVER_BIN_PATH;
    if (std::strcmp(envName, "KORVE_CLI_BIN") == 0) return KORVE_CLI_BIN_PATH;
    throw std::runtime_error(std::string(envName) + " is not set");
}

int freePort() {
    // A port the kernel hands out on bind(0) lies in the ephemeral range, where
    // any outgoing connection of a parallel test may take it before the
    // server binds it.  Ports below that range are only taken by listeners, so
    // a random one that binds now stays free for the server.
    static std::mt19937 rng(static_cast<unsigned>(::getpid()) * 2654435761u ^
                            static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // Both ends are included. The upper end stays below 32768, where the ephemeral range begins by
    // default on Linux.
    std::uniform_int_distribution<int> pick(20000, 32000);
    for (int attempt = 0; attempt < 1000; attempt++) {
        int port = pick(rng);
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Without a socket no port can be tested, so the search ends and the function throws.
        if (fd < 0) break;
        // With SO_REUSEADDR, connections of an earlier test still in TIME_WAIT do not make a port
        // look taken.
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_ANY);
        sa.sin_port = htons(static_cast<uint16_t>(port));
        // This bind is just a test: the socket is closed at once and nothing reserves the port for
        // the caller.
        bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == 0;
        ::close(fd);
        // Servers listen on ::1 too by default: the port must be free there
        // as well (a machine without IPv6 does not count against it).
        int fd6 = ok ? ::socket(AF_INET6, SOCK_STREAM, 0) : -1;
        // A negative fd6 means that IPv4 already failed or that IPv6 sockets do not exist here. In
        // both cases ok keeps its value.
        if (fd6 >= 0) {
            ::setsockopt(fd6, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
            sockaddr_in6 sa6{};
            sa6.sin6_family = AF_INET6;
            sa6.sin6_addr = in6addr_loopback;
            sa6.sin6_port = htons(static_cast<uint16_t>(port));
            // EADDRNOTAVAIL means that this machine has no ::1 address, which is no conflict. An
            // address in use makes ok false and the loop tries another port. errno is read before
            // the close can change it.
            ok = ::bind(fd6, reinterpret_cast<sockaddr *>(&sa6), sizeof(sa6)) == 0 || errno == EADDRNOTAVAIL;
            ::close(fd6);
        }
        if (ok) return port;
    }
    throw std::runtime_error("no free port");
}

// A file that cannot be opened gives an empty string, the same as an empty file, so callers can
// search a log that does not exist yet. Binary mode keeps the bytes unchanged.
std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string sourceDir() {
    if (const char *dir = std::getenv("KORVE_SOURCE_DIR")) return dir;
    // Three steps up from this source file: /src/tests/e2e/server_harness.cpp gives /src. The
    // variable above helps when the compiled-in path does not hold at run time.
    return fs::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// Each object gets a directory of its own, so tests running in parallel do not share data, logs or
// configuration.
InstallDir::InstallDir() {
    std::string tmpl = (fs::temp_directory_path() / "korve-e2e-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl and not
    // a constant string.
    char *made = ::mkdtemp(tmpl.data());
    if (!made) throw std::runtime_error("mkdtemp failed");
    root_ = made;
    for (const char *sub : {"korve/bin", "korve/data", "korve/logs", "import"})
        fs::create_directories(fs::path(root_) / sub);
}

InstallDir::~InstallDir() {
    // Being set is enough, even to an empty value: the directory then stays for inspection.
    if (std::getenv("KORVE_KEEP_E2E")) return;
    std::error_code ec;
    // The overload with an error code is used because a destructor must not throw when a file
    // cannot be removed.
    fs::remove_all(root_, ec);
}

std::string InstallDir::logText() const { return readFile(logs() + "/korve.log"); }

bool ServerProcess::start(const InstallDir &dir, int port, const std::vector<std::string> &extraArgs,
                          std::chrono::milliseconds wait) {
    std::vector<std::string> args = {"port", std::to_string(port)};
    // Extra settings come after the port, as name and value in separate elements, for example
    // "appendonly", "no".
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    // The port is part of the output file's name, so servers on different ports in one directory
    // write to different files.
    return startProgram(programPath("KORVE_SERVER_BIN"), dir.bin(),
                        dir.root() + "/server-" + std::to_string(port) + ".out", port, args, wait);
}

namespace {

// Whether process pid holds a socket listening on port (IPv4 or IPv6), read
// from /proc.  A connect alone cannot tell: when two tests pick the same
// port, the probe may reach the other test's server while this one fails
// to bind.
bool listensOn(pid_t pid, int port) {
    // Works in two steps: collect the inodes of listening sockets on this port, then see whether
    // one of them is among the descriptors of the process.
    std::set<std::string> inodes;
    for (const char *table : {"tcp", "tcp6"}) {
        // These tables cover the whole network namespace of the process, not just its own sockets,
        // which is why the descriptor check below is needed.
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + table);
        std::string line;
        std::getline(in, line);  // the header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            // The fields are separated by blanks and the inode is the tenth, so the nine before it
            // have to be read to reach it.
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            size_t colon = local.rfind(':');
            // State 0A marks a listening socket in these Linux tables. Established connections on
            // the same port are skipped.
            if (state != "0A" || colon == std::string::npos) continue;
            // The port follows the last colon in hexadecimal: 4E20 is 20000. The inode is stored
            // in the form in which the descriptor links spell it.
            if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert("socket:[" + inode + "]");
        }
    }
    // The process may exit during the scan. With an error code a vanished directory gives an empty
    // loop instead of an exception.
    std::error_code ec;
    for (const auto &fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code linkEc;
        // A link that cannot be read yields an empty path, which is never in the set.
        if (inodes.count(fs::read_symlink(fd.path(), linkEc).string())) return true;
    }
    return false;
}

}  // namespace

// Forks, runs the program in workDir and waits until it serves the port. Returns false if the
// process ends early or the time runs out; in the second case it has been killed and collected.
bool ServerProcess::startProgram(const std::string &bin, const std::string &workDir, const std::string &outputFile,
                                 int port, const std::vector<std::string> &configArgs,
                                 std::chrono::milliseconds wait) {
    port_ = port;
    outputFile_ = outputFile;
    // The program path comes first because it becomes argv[0].
    std::vector<std::string> args = {bin};
    args.insert(args.end(), configArgs.begin(), configArgs.end());

    pid_ = ::fork();
    // The negative pid_ makes running(), signal() and the destructor do nothing.
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        // From here on relative paths refer to workDir, so bin and outputFile should be absolute.
        // _exit leaves without running the exit handlers inherited from the test program.
        if (::chdir(workDir.c_str()) != 0) _exit(127);
        // Append mode keeps the output of an earlier run on the same port when a test restarts its
        // server.
        int out = ::open(outputFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::close(out);
        }
        // Gives the program an empty standard input, so it cannot read from the terminal of the
        // test run.
        int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull >= 0) ::dup2(devnull, 0);
        std::vector<char *> argv;
        // execv takes a null-terminated array of writable strings. The pointers refer to args,
        // which lives until the program is replaced.
        for (auto &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(bin.c_str(), argv.data());
        _exit(127);
    }

    auto deadline = Clock::now() + wait;
    while (Clock::now() < deadline) {
        // Notices an early death at once instead of waiting for the deadline, and stores the exit
        // status for a later waitExit().
        if (!running()) return false;
        Connection probe;
        // A connection shows that somebody answers on the port, and listensOn() shows that it is
        // this process. The probe closes itself at the end of each round.
        if (probe.connect(port) && listensOn(pid_, port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    signal(SIGKILL);
    // Collects the killed process so that no zombie remains; its status then reads 137.
    waitExit();
    return false;
}

ServerProcess::~ServerProcess() {
    // A test that ends early through a failed assertion still leaves no server behind. A process
    // that has already been collected is not touched.
    if (pid_ > 0 && running()) {
        signal(SIGKILL);
        waitExit();
    }
}

// Also collects the exit status. waitpid delivers it once, so it is kept in status_, where -1
// means not collected yet.
bool ServerProcess::running() {
    if (pid_ <= 0 || status_ != -1) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == 0) return true;
    // Death by a signal becomes 128 plus its number, as in a shell: SIGKILL, number 9, gives 137
    // and cannot be mistaken for the server's own exit status 1.
    if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return false;
}

void ServerProcess::signal(int sig) {
    // Once the process has been collected the system may give its pid to another one, so nothing
    // is sent after that.
    if (pid_ > 0 && status_ == -1) ::kill(pid_, sig);
}

int ServerProcess::waitExit(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (running()) {
        // On a timeout the process keeps running and -1 is returned. The caller may wait again or
        // send a signal.
        if (Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

std::string ServerProcess::output() const { return readFile(outputFile_); }

Connection::~Connection() { close(); }

// Takes over the received bytes together with the socket. Setting the source to -1 keeps its
// destructor from closing the descriptor now used here.
Connection::Connection(Connection &&other) noexcept : fd_(other.fd_), buffer_(std::move(other.buffer_)) {
    other.fd_ = -1;
}

bool Connection::connect(int port, const char *host) {
    // An object can be connected again: the old socket goes first, and the buffer is emptied below
    // so that old bytes are not read as a new reply. host must be a numeric IPv4 address.
    close();
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, host, &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    buffer_.clear();
    return true;
}

// May be called repeatedly, since fd_ is -1 afterwards. Bytes already received stay in the buffer.
void Connection::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Connection::sendAll(const std::string &bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error, where SIGPIPE would end the test program.
        ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Waits for data once and appends what one recv delivers. False stands for a timeout, a closed
// connection and an error alike; the readers treat them the same.
bool Connection::fill(Clock::time_point deadline) {
    if (fd_ < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    buffer_.append(buf, static_cast<size_t>(n));
    return true;
}

bool Connection::readExact(size_t n, std::string &out, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (buffer_.size() < n)
        if (!fill(deadline)) return false;
    // Whatever arrived beyond n stays in the buffer for the next read. If the time runs out,
    // nothing has been removed.
    out = buffer_.substr(0, n);
    buffer_.erase(0, n);
    return true;
}

bool Connection::readLine(std::string &line, Clock::time_point deadline) {
    while (true) {
        // The search covers the whole buffer after each read, so a line end split between two
        // packets is still found.
        size_t pos = buffer_.find("\r\n");
        if (pos != std::string::npos) {
            line = buffer_.substr(0, pos);
            buffer_.erase(0, pos + 2);
            return true;
        }
        if (!fill(deadline)) return false;
    }
}

// Sets r.kind last, once the reply is complete, so kind 0 tells the caller that it timed out, was
// cut off or was malformed. One deadline covers the whole reply.
Reply Connection::readReply(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    Reply r;
    while (buffer_.empty())
        if (!fill(deadline)) return r;
    char kind = buffer_[0];
    buffer_.erase(0, 1);
    // This kind is complete with its single character: no line and no length follow.
    if (kind == '@') {
        r.kind = kind;
        return r;
    }
    std::string line;
    if (!readLine(line, deadline)) return r;
    if (kind == '#' || kind == '$') {
        // The length is in the first line and no line end follows the text. "#9", a line end and 9
        // bytes carry "default" with its own line end.
        size_t len = std::strtoull(line.c_str(), nullptr, 10);
        while (buffer_.size() < len)
            if (!fill(deadline)) return r;
        r.text = buffer_.substr(0, len);
        buffer_.erase(0, len);
        r.kind = kind;
        return r;
    }
    if (kind == '*') {
        std::stringstream ss(line);
        std::string item;
        while (std::getline(ss, item, ',')) r.header.push_back(std::strtoll(item.c_str(), nullptr, 10));
        // Exactly ten fields are required because the last one gives the length of the body.
        if (r.header.size() != 10) return r;
        size_t len = static_cast<size_t>(r.header[9]);
        // A line end follows the body even when it is empty, so two more bytes are always awaited.
        while (buffer_.size() < len + 2)
            if (!fill(deadline)) return r;
        r.body = buffer_.substr(0, len);
        if (buffer_.compare(len, 2, "\r\n") != 0) return r;  // framing broken
        buffer_.erase(0, len + 2);
        r.kind = kind;
        return r;
    }
    return r;  // unknown reply kind
}

Reply Connection::request(const std::string &text, std::chrono::milliseconds limit) {
    // A failed send looks like a missing reply to the caller, with kind 0.
    if (!sendAll(text)) return Reply{};
    return readReply(limit);
}

// Waits for the peer to hang up. Data arriving meanwhile goes into the buffer, and an error such
// as a reset counts as closed. The local descriptor stays open.
bool Connection::waitClosed(std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (fd_ < 0) return true;
        pollfd p{fd_, POLLIN, 0};
        // Short waits of 50 ms let the loop check the deadline regularly.
        int r = ::poll(&p, 1, 50);
        if (r > 0) {
            char buf[4096];
            ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
            if (n > 0) buffer_.append(buf, static_cast<size_t>(n));
        }
    }
    return false;
}

// Runs a program to its end and returns standard output and standard error mixed together. The
// status is its exit code, 128 plus the number of a fatal signal, or -1 if the limit was reached.
std::string runProgram(const std::vector<std::string> &args, const std::string &input, int *exitStatus,
                       std::chrono::milliseconds limit) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::close(in[1]);
        ::close(out[0]);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // Feed input from a thread so a large input cannot dead-lock on full pipes.
    std::thread feeder([fd = in[1], input] {
        size_t sent = 0;
        ::signal(SIGPIPE, SIG_IGN);
        while (sent < input.size()) {
            ssize_t n = ::write(fd, input.data() + sent, input.size() - sent);
            // Ends when the program exits without reading all its input. SIGPIPE is ignored above,
            // so the write returns an error instead of ending the test.
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::close(fd);
    });
    std::string output;
    auto deadline = Clock::now() + limit;
    bool killed = false;
    char buf[65536];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd p{out[0], POLLIN, 0};
        // A timeout or an interrupted wait leads back to the deadline check, which makes the
        // decision to kill in one place.
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        ssize_t n = ::read(out[0], buf, sizeof(buf));
        // End of output comes when the last holder of the pipe's write end has closed it, which is
        // why the parent closed its own copy above.
        if (n <= 0) break;
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // The thread must be joined before its object goes out of scope, or the program would be
    // terminated.
    feeder.join();
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (exitStatus) *exitStatus = killed ? -1 : WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return output;
}

std::string runCli(const std::vector<std::string> &args, const std::string &input, int *exitStatus,
                   std::chrono::milliseconds limit) {
    std::vector<std::string> all = {programPath("KORVE_CLI_BIN")};
    all.insert(all.end(), args.begin(), args.end());
    return runProgram(all, input, exitStatus, limit);
}

// Collects bytes until the server closes the connection, so the request must lead to that. When
// the limit passes first, the result is empty, even if part of an answer came.
std::string httpExchange(int port, const std::string &request, std::chrono::milliseconds limit) {
    Connection c;
    if (!c.connect(port) || !c.sendAll(request)) return "";
    std::string got;
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        pollfd p{c.fd(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char buf[16384];
        // Reads from the socket directly. Nothing has filled the connection's own buffer yet, so
        // no bytes are missed.
        ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
        if (n == 0) return got;
        if (n < 0) {
            if (errno == EINTR) continue;
            return "";
        }
        got.append(buf, static_cast<size_t>(n));
    }
    return "";
}

// Builds one CREATE statement for 10 nodes with a link from each to each other one, 10 times 9 or
// 90 links.
std::string completeGraph() {
    std::string graph = "CREATE ";
    // The nodes come first so that the link patterns can refer to n0 to n9 within the same
    // statement.
    for (int i = 0; i < 10; i++) graph += "(n" + std::to_string(i) + ":K {i:" + std::to_string(i) + "}),";
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 10; j++)
            if (i != j) graph += "(n" + std::to_string(i) + ")-[:E]->(n" + std::to_string(j) + "),";
    // Each part ends with a comma, and the one after the last part has to go for the statement to
    // parse.
    graph.pop_back();
    return graph;
}

}  // namespace korvee2e
