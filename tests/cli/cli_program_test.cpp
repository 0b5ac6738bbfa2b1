// korvedb-cli as a process: typed input through pipes, a scripted fake
// server on a loopback port, and what the program prints and returns.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_test_util.h"
#include "server/ae.h"
#include "server/anet.h"

// Runs the console client as a child process and compares its exit status, its two output streams
// and the bytes it sends with what a script expects. A FakeServer thread answers one client step
// by step, while runCli feeds typed input through a pipe and drains both output pipes. A test
// builds the server first, because the constructor picks the port that goes into the arguments,
// then runs the client. It calls finish() before reading what the server recorded: the join makes
// the thread's fields readable without a lock.
extern char **environ;

namespace {

using clitest::Payload;

// Bounds the server's wait for a client, its blocking receives and the reading loop of runCli, so
// a hung client ends as a failed test.
constexpr int kTimeoutMs = 30000;

// Serves one client: for each step it receives exactly the expected number of
// request bytes, then answers (or hangs up).  Afterwards it keeps whatever
// else the client sends until the client closes.
class FakeServer {
public:
    struct Step {
        // Only the length steers the server: serve() reads that many bytes without comparing them,
        // so a test has to check received() itself.
        std::string request;
        std::string reply;
        bool hangUp = false;  // close instead of replying
    };

    explicit FakeServer(std::vector<Step> script) : script_(std::move(script)) {
        // Port 0 lets the system pick a free port, which boundPort then asks of the socket. The
        // socket already listens when the constructor returns, so a client may connect before the
        // thread reaches its accept.
        listener_ = anetTcpServer(nullptr, 0, "127.0.0.1");
        port_ = clitest::boundPort(listener_);
        // Started in the body, not in the initializer list: thread_ is declared before the fields
        // that serve() writes, and those must be constructed first.
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeServer() {
        // Joining comes before the close, since serve() may still be using the listener and
        // destroying a joinable std::thread ends the process.
        finish();
        close(listener_);
    }
    int port() const { return port_; }
    // Waits for the session to end; then received() and extra() are final.
    void finish() {
        // Makes a second call harmless, as when a test calls finish() and the destructor does so
        // again.
        if (thread_.joinable()) {
            shutdown(listener_, SHUT_RDWR);  // wakes an accept that never got a client
            thread_.join();
        }
    }
    const std::vector<std::string> &received() const { return received_; }
    const std::string &extra() const { return extra_; }
    bool connected() const { return connected_; }

private:
    void serve() {
        if (aeWait(listener_, AE_READABLE, kTimeoutMs) != AE_READABLE) return;
        int fd = anetAccept(nullptr, listener_, nullptr, 0, nullptr);
        if (fd < 0) return;
        connected_ = true;
        timeval tv{kTimeoutMs / 1000, 0};
        // A silent client makes the receive fail after 30 seconds, so that the join in finish()
        // can't block for good.
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        for (const Step &step : script_) {
            std::string got(step.request.size(), '\0');
            ssize_t n = anetRead(fd, got.data(), got.size());
            // A short read is kept as far as it came and a failed one as an empty string, so each
            // step that was started has an entry to compare.
            received_.push_back(got.substr(0, n > 0 ? static_cast<size_t>(n) : 0));
            // Tested before the length check, so the connection closes even after a partial
            // request. It returns without draining, which leaves extra_ empty for such a script.
            if (step.hangUp) {
                close(fd);
                return;
            }
            // A partial request gets no answer; the loop below then collects whatever still
            // arrives.
            if (n != static_cast<ssize_t>(got.size())) break;
            anetWrite(fd, step.reply.data(), step.reply.size());
        }
        char buf[4096];
        for (ssize_t n; (n = anetRead(fd, buf, sizeof(buf))) > 0;) extra_.append(buf, n);
        close(fd);
    }

    std::vector<Step> script_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::vector<std::string> received_;
    std::string extra_;
    bool connected_ = false;
};

// The defaults are also the result when a pipe or the spawn fails: status -1 equals none of the
// statuses the tests expect.
struct CliRun {
    int status = -1;  // exit status, or -1 when the program did not exit normally
    std::string out, err;
};

// Runs korvedb-cli with the arguments, feeding input on its standard input.
CliRun runCli(const std::vector<std::string> &args, const std::string &input) {
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    // The originals are closed after the dup2 calls that need them. A child that kept in[1] would
    // hold its own input open and wait for an end that can't come.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
        posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> argvStore{KORVE_CLI_PATH};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers are taken once argvStore is complete, because a later insertion could move the
    // strings they point into.
    for (auto &a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawn(&pid, KORVE_CLI_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends. If it kept out[1] or err[1], the reads below would see
    // no end of file and the loop would run until the deadline.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    CliRun run;
    if (rc != 0) {
        for (int fd : {in[1], out[0], err[0]}) close(fd);
        return run;
    }
    // The input is written from its own thread so that a child busy writing
    // its output never deadlocks against us.
    std::thread writer([fd = in[1], &input] {
        // A client that exits early, as after "exit" or bad usage, leaves a pipe without a reader.
        // With the signal ignored, write fails and the loop stops instead of the test process
        // dying. The setting holds for the whole process, not just this thread.
        signal(SIGPIPE, SIG_IGN);
        size_t off = 0;
        while (off < input.size()) {
            ssize_t n = write(fd, input.data() + off, input.size() - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        // Closing is the end of input for the client, and it ends the sessions whose input has no
        // "exit" line.
        close(fd);
    });
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string *sinks[2] = {&run.out, &run.err};
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMs);
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        // Waits in slices of 200 ms so that the deadline is checked even while the client prints
        // nothing.
        if (poll(fds, 2, 200) <= 0) continue;
        for (int i = 0; i < 2; i++) {
            // A closed pipe with nothing left may report POLLHUP alone; without that flag its end
            // would go unread. Entries set to -1 are skipped by poll.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                open--;
            }
        }
    }
    if (open > 0) kill(pid, SIGKILL);  // hung: the test fails on the status below
    for (auto &f : fds)
        if (f.fd >= 0) close(f.fd);
    // Joined after the kill: a writer blocked on a full pipe gets free only when the child reads
    // on or dies. It must also end before the caller's input goes away.
    writer.join();
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    // A child ended by a signal, the kill above included, keeps status -1.
    if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
    return run;
}

std::vector<std::string> portArgs(const FakeServer &server) {
    return {"-p", std::to_string(server.port()), "--protocol", "1"};
}

std::string connectLine(int port) { return "Connect to 127.0.0.1:" + std::to_string(port) + "\n"; }

// One session against a scripted server: what is typed, what the server
// answers, and what the client prints, sends and returns.
struct SessionCase {
    const char *name;
    std::vector<FakeServer::Step> script;
    std::string input;
    int status;
    std::string out;
    std::vector<std::string> received;  // the requests as the server got them
};

TEST(CliProgram, ScriptedSessions) {
    const std::string rows = clitest::onePersonPayload();
    // Read the expected output as prompts, each a newline and ">", with the replies between them.
    // Two empty lines and "RETURN 1" give three prompts, then "OK" with its newline, then a fourth
    // prompt, at which the input ends. A continued line brings a prompt as well, but no request.
    const SessionCase cases[] = {
        {"continued lines are sent as one request",
         {{"MATCH (n)\nRETURN n", "@"}},
         "MATCH (n)\\\nRETURN n\nexit\n",
         0,
         "\n>\n>OK\n\n>",
         {"MATCH (n)\nRETURN n"}},
        {"exit sends nothing", {}, "exit\nRETURN 1\n", 0, "\n>", {}},
        {"empty lines are not sent",
         {{"RETURN 1", "@"}},
         "\n\nRETURN 1\n",
         0,
         "\n>\n>\n>OK\n\n>",
         {"RETURN 1"}},
        {"results are printed and the prompt comes back",
         {{"MATCH (n) RETURN n",
           "*1,0,1,0,0,0,0,0,0," + std::to_string(rows.size()) + "\r\n" + rows + "\r\n"},
          {"USE x", "$9\r\nno such x"}},
         "MATCH (n) RETURN n\nUSE x\n",
         0,
         "\n>status:OK,cursor:0,result:1,add nodes:0,add links:0,modify nodes:0,"
         "modify links:0,delete nodes:0,delete links:0\n\n"
         "(1)" + std::string(71, '-') + "\n ID:5 LABELS:Person PROPS:{name:\"Ann\"}\t\n"
         "\n>ERROR:\nno such x\n>",
         {"MATCH (n) RETURN n", "USE x"}},
        {"server hanging up before a reply ends with status 1",
         {{"RETURN 1", "", true}},
         "RETURN 1\nRETURN 2\n",
         1,
         "\n>",
         {"RETURN 1"}},
        // Nothing may be sent after a protocol error: the server's extra()
        // stays empty.
        {"protocol error ends the session",
         {{"RETURN 1", "?"}},
         "RETURN 1\nRETURN 2\n",
         0,
         "\n>protocol error, got '?' as reply type byte\n",
         {"RETURN 1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FakeServer server(c.script);
        CliRun run = runCli(portArgs(server), c.input);
        server.finish();
        EXPECT_EQ(run.status, c.status);
        // The connect line is all that goes to the error stream: server errors and the protocol
        // error are expected on standard output.
        EXPECT_EQ(run.err, connectLine(server.port()));
        EXPECT_EQ(run.out, c.out);
        EXPECT_TRUE(server.connected());
        EXPECT_EQ(server.received(), c.received);
        EXPECT_EQ(server.extra(), "");
    }
}

TEST(CliProgram, LongLinesAreSentWhole) {
    // The request is 200009 bytes: 8 before the x characters, 200000 of them and the closing
    // quote. That is more than a Linux pipe holds by default, so it can't arrive in one read.
    std::string longQuery = "RETURN '" + std::string(200000, 'x') + "'";
    // The server should get 10001 bytes: the backslash that joins the lines is dropped and the
    // newline after it stays.
    std::string continued = std::string(5000, 'a') + "\n" + std::string(5000, 'b');
    FakeServer server({{longQuery, "#2\r\nok"}, {continued, "@"}});
    CliRun run = runCli(portArgs(server), longQuery + "\n" + std::string(5000, 'a') + "\\\n" +
                                           std::string(5000, 'b') + "\n");
    server.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\n>INFO:\nok\n>\n>OK\n\n>");
    // Stops the test here if a request is missing, because the next checks index into the vector.
    ASSERT_EQ(server.received().size(), 2u);
    // Compared with == so that a failure doesn't print the whole 200009 bytes.
    EXPECT_TRUE(server.received()[0] == longQuery) << "long request cut or split";
    EXPECT_TRUE(server.received()[1] == continued);
    EXPECT_EQ(server.extra(), "");
}

TEST(CliProgram, HostOptionIsResolved) {
    FakeServer server({});
    CliRun run = runCli({"-p", std::to_string(server.port()), "-h", "localhost", "--protocol", "1"}, "");
    server.finish();
    EXPECT_EQ(run.status, 0);
    // The line shows the numeric address although a name was given, so the name was resolved
    // before printing.
    EXPECT_EQ(run.err, connectLine(server.port()));
    EXPECT_TRUE(server.connected());
}

TEST(CliProgram, DefaultsApply) {
    CliRun run = runCli({"--format", "raw"}, "");
    // Whether something listens on the default port here or not, the
    // first line names it.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), "Connect to 127.0.0.1:8839\n");
    // 0 when something accepted the connection and the empty input ended the session, 1 when
    // connecting failed. A crash or a hang gives -1 and still fails.
    EXPECT_TRUE(run.status == 0 || run.status == 1) << run.status;
}

// Bad usage is refused before anything connects: status 2, why, then the usage.
TEST(CliProgram, BadUsageEndsWithStatusTwoWithoutConnecting) {
    // One server stands for all the cases, so a connection made by one of them shows in the check
    // at the end.
    FakeServer server({});
    const std::string port = std::to_string(server.port());
    const struct {
        std::vector<std::string> args;
        std::string why;  // the first line on the error stream
    } cases[] = {
        {{"-x", "1", "-p", port}, "korvedb-cli: unknown option or missing value: -x"},
        {{"-p", port, "extra"}, "korvedb-cli: unexpected argument: extra"},
        {{"-p", port, "-e"}, "korvedb-cli: unknown option or missing value: -e"},
        {{"-p", "80a"}, "Bad port 80a"},
        {{"-p", "70000"}, "Bad port 70000"},
        {{"-p", port, "--format", "xml"}, "korvedb-cli: unknown format xml"},
        {{"-p", port, "--protocol", "1", "--format", "csv"}, "korvedb-cli: protocol 1 prints the raw layout only"},
        {{"-p", port, "-e", "RETURN 1", "-f", "x.cypher"}, "korvedb-cli: -e and -f exclude each other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // The input holds a query, so the empty output also shows that no prompt or reply was
        // printed.
        CliRun run = runCli(c.args, "RETURN 1\n");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.why);
        // The newline in front makes the usage begin a line of its own, after the reason.
        EXPECT_NE(run.err.find("\nUsage: korvedb-cli [options]\n"), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    server.finish();
    EXPECT_FALSE(server.connected());
}

TEST(CliProgram, HelpAndVersionPrintWithoutConnecting) {
    // The port is there to show that help wins over the connection options: a connection attempt
    // would put its connect line on the error stream, which must stay empty.
    CliRun help = runCli({"--help", "-p", "1"}, "");
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 looks at the start only, so this tests a prefix.
    EXPECT_EQ(help.out.rfind("Usage: korvedb-cli [options]\n", 0), 0u) << help.out;
    for (const char *option : {"--execute", "--file", "--format", "--continue-on-error", "--version"})
        EXPECT_NE(help.out.find(option), std::string::npos) << option;
    EXPECT_EQ(help.err, "");
    CliRun version = runCli({"--version"}, "");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind("korvedb-cli ", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");
}

TEST(CliProgram, FailuresBeforeTheSession) {
    int closedPort;
    {
        FakeServer gone({});
        // The port is read while the server lives. The end of the block closes the listener, and a
        // connection to that port is then refused.
        closedPort = gone.port();
    }
    CliRun refused = runCli({"-p", std::to_string(closedPort), "--format", "raw"}, "RETURN 1\n");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, connectLine(closedPort) + "Connect: connect: " +
                               strerror(ECONNREFUSED) + "\n\n");
    EXPECT_EQ(refused.out, "");

    // The two dots enclose an empty label, which no valid host name has, so resolving fails. The
    // connect line is missing too, since it is printed only once an address is known.
    CliRun unresolved = runCli({"-h", "a..b"}, "");
    EXPECT_EQ(unresolved.status, 1);
    EXPECT_EQ(unresolved.err, "Can't resolve a..b\n");
    EXPECT_EQ(unresolved.out, "");
}

}  // namespace
