// End-to-end harness: starts real korvedb-server processes in private
// working folders on free loopback ports and talks to them over real sockets.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvee2e {

// Path of a built program: the environment variable (KORVE_SERVER_BIN,
// KORVE_CLI_BIN) when set, else the path the build recorded.
std::string programPath(const char *envName);

// The source tree: KORVE_SOURCE_DIR when set, else two folders above the
// harness's source file.
std::string sourceDir();

// The whole content of a file; "" when it cannot be read.
std::string readFile(const std::string &path);

// A free TCP port at the moment of the call, outside the ephemeral range.
int freePort();

// A private folder laid out as a server installation:
//   <root>/korve/bin (working directory), <root>/korve/data, <root>/korve/logs,
//   <root>/import.  Removed on destruction unless KORVE_KEEP_E2E is set.
class InstallDir {
public:
    InstallDir();
    ~InstallDir();
    InstallDir(const InstallDir &) = delete;
    InstallDir &operator=(const InstallDir &) = delete;

    const std::string &root() const { return root_; }
    std::string bin() const { return root_ + "/korve/bin"; }
    std::string data() const { return root_ + "/korve/data"; }
    std::string logs() const { return root_ + "/korve/logs"; }
    std::string import() const { return root_ + "/import"; }
    std::string dbFile() const { return data() + "/korve.kvd"; }
    std::string logText() const;

private:
    std::string root_;
};

// One server process.  The destructor kills it if it still runs.
class ServerProcess {
public:
    // Starts the server in dir.bin() with "port <port>" followed by extra
    // configuration pairs; waits until the port accepts connections.
    // Returns false (process reaped) when it exits or does not listen in time.
    bool start(const InstallDir &dir, int port, const std::vector<std::string> &extraArgs = {},
               std::chrono::milliseconds wait = std::chrono::seconds(30));
    // Starts the program `bin` in workDir with the configuration pairs
    // args, its output kept in outputFile; waits as start does for port.
    bool startProgram(const std::string &bin, const std::string &workDir, const std::string &outputFile, int port,
                      const std::vector<std::string> &args,
                      std::chrono::milliseconds wait = std::chrono::seconds(30));
    ~ServerProcess();

    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    bool running();
    // Sends a signal (SIGTERM, SIGKILL, ...).
    void signal(int sig);
    // Waits for the process to end; returns its exit status, 128 + signal
    // number when killed, or -1 on time-out (the process keeps running).
    int waitExit(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Everything the process wrote to standard output and error so far.
    std::string output() const;

private:
    pid_t pid_ = -1;
    int port_ = 0;
    int status_ = -1;
    std::string outputFile_;
};

// A parsed server reply.
struct Reply {
    char kind = 0;           // '@' OK, '#' information, '$' error, '*' result; 0 when none arrived
    std::string text;        // information or error text
    std::vector<long long> header;  // the ten integers of a result header
    std::string body;        // the encoded result set of a result reply
    bool ok() const { return kind == '@'; }
    int status() const { return header.empty() ? -1 : static_cast<int>(header[0]); }
};

// A blocking client connection with a receive buffer.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    Connection(Connection &&other) noexcept;

    bool connect(int port, const char *host = "127.0.0.1");
    bool isOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    void close();
    // Sends all bytes; false when the connection failed.
    bool sendAll(const std::string &bytes);
    // Reads one reply, waiting at most `limit`; kind 0 when the connection
    // closed or the time ran out first.
    Reply readReply(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Sends a request and reads its reply.
    Reply request(const std::string &text, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // True when the peer closed the connection within `limit`.
    bool waitClosed(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Reads exactly n raw bytes (false on close or time-out).
    bool readExact(size_t n, std::string &out, std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    bool fill(std::chrono::steady_clock::time_point deadline);
    bool readLine(std::string &line, std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    std::string buffer_;
};

// Sends `request` (an HTTP request) to 127.0.0.1:port and returns every byte
// that came back until the server closed the connection; "" when it could
// not connect or did not close within `limit`.
std::string httpExchange(int port, const std::string &request,
                         std::chrono::milliseconds limit = std::chrono::seconds(30));

// Runs args[0] (a path, or a name looked up on PATH) with the other
// arguments, feeding `input` on its standard input; returns everything it
// printed on standard output and error.  *exitStatus (when not NULL) gets
// its exit status, 128 + the signal number when a signal ended it, or -1
// when it still ran after `limit` and was killed.
std::string runProgram(const std::vector<std::string> &args, const std::string &input, int *exitStatus = nullptr,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));

// runProgram of korvedb-cli with the given arguments.
std::string runCli(const std::vector<std::string> &args, const std::string &input, int *exitStatus = nullptr,
                   std::chrono::milliseconds limit = std::chrono::seconds(60));

// A CREATE of ten (:K {i}) nodes, each linked to every other: a search for
// every path between them runs far longer than a second.
std::string completeGraph();

}  // namespace korvee2e
