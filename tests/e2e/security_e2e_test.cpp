// Access control end to end: the bind list, passwords on plain and
// WebSocket connections and in the console client, log redaction, protected
// mode from a peer in a network namespace, the client limit, WebSocket
// origins (also in a real browser), TLS with throwaway certificates, and
// slaves that authenticate to their master, over TLS too.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_harness.h"

namespace {

using namespace std::chrono_literals;
using korvee2e::Connection;
using korvee2e::InstallDir;
using korvee2e::runCli;
using korvee2e::runProgram;
using korvee2e::sourceDir;
using korvee2e::ServerProcess;

// Runs server processes in scratch install directories and checks from outside what they accept,
// refuse and log. Tests talk to them through raw connections, the console client, Python WebSocket
// scripts or a browser, and judge the reply kind, the reply text, the exit status and the log. The
// fixtures start or hold the servers and the TLS files; the free helpers wrap running programs and
// comparing text. PASSWORD is spelt out again as s3cret-Pw in the request table and in the Python
// scripts, so all of them must change together.
constexpr const char *PASSWORD = "s3cret-Pw";

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// An error reply with that text.
::testing::AssertionResult isError(const korvee2e::Reply &r, const std::string &text) {
    // The whole text has to match, not a part of it, so a reworded server message fails the
    // callers.
    if (r.kind == '$' && r.text == text) return ::testing::AssertionSuccess();
    // Kind 0 is what a request without a reply yields; it is printed as the digit 0 to keep a NUL
    // byte out of the message.
    return ::testing::AssertionFailure() << "got kind '" << (r.kind ? r.kind : '0') << "' text \"" << r.text << "\"";
}

// The cli's output for one request, and its exit status.
std::string cli(const std::vector<std::string> &args, const std::string &input, int *status) {
    // The added exit line ends the client's session after the one request; the 60 s limit is there
    // for a client that hangs.
    return runCli(args, input + "\nexit\n", status, 60s);
}

TEST(SecurityE2E, DefaultBindIsLoopbackOnBothFamilies) {
    InstallDir dir;
    ServerProcess server;
    int port = korvee2e::freePort();
    ASSERT_TRUE(server.start(dir, port)) << server.output();
    std::string p = std::to_string(port);
    std::string log = dir.logText();
    EXPECT_TRUE(contains(log, "Server start at localhost:" + p)) << log;
    // The log line proves both sockets were opened, in this order. The client run below then goes
    // through ::1, so the IPv6 socket is also shown to answer and not just to be listed.
    EXPECT_TRUE(contains(log, "Listening on 127.0.0.1:" + p + ", [::1]:" + p)) << log;
    int status = 0;
    std::string out = cli({"-h", "::1", "-p", p}, "SHOW DATABASES", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "default")) << out;
}

TEST(SecurityE2E, BindListDecidesTheAddresses) {
    InstallDir dir;
    ServerProcess server;
    int port = korvee2e::freePort();
    // The list replaces the default addresses and does not add to them, which is why ::1 is
    // expected to fail at the end of this test.
    ASSERT_TRUE(server.start(dir, port, {"bind", "127.0.0.1,127.0.0.2"})) << server.output();
    std::string p = std::to_string(port);
    EXPECT_TRUE(contains(dir.logText(), "Listening on 127.0.0.1:" + p + ", 127.0.0.2:" + p)) << dir.logText();
    Connection other, bound;
    EXPECT_FALSE(other.connect(port, "127.0.0.3"));
    ASSERT_TRUE(bound.connect(port, "127.0.0.2"));
    EXPECT_EQ(bound.request("MATCH (n) RETURN n").kind, '*');
    int status = 0;
    std::string out = cli({"-h", "::1", "-p", p}, "SHOW DATABASES", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(contains(out, "Connect: connect:")) << out;
}

TEST(SecurityE2E, UnusableBindAddressEndsTheStart) {
    InstallDir dir;
    ServerProcess server;
    EXPECT_FALSE(server.start(dir, korvee2e::freePort(), {"bind", "192.0.2.1"}, 10s));
    EXPECT_EQ(server.waitExit(), 1);
    EXPECT_TRUE(contains(dir.logText(), "Opening TCP port: bind:")) << dir.logText();
}

// Gives each test its own server that demands PASSWORD. Log level 5 is needed by the redaction
// test, which relies on requests being logged. A failed ASSERT in SetUp keeps the test body from
// running.
class PasswordE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start(dir, korvee2e::freePort(), {"requirepass", PASSWORD, "log-level", "5"}))
            << server.output();
    }
    // Declared before the server so that it is destroyed after it: members go in reverse order,
    // and the process must not outlive its directory.
    InstallDir dir;
    ServerProcess server;
};

TEST_F(PasswordE2E, OnlyAuthIsServedUntilThePasswordIsRight) {
    Connection c;
    ASSERT_TRUE(c.connect(server.port()));
    // The steps share one connection and depend on their order, because authentication is state of
    // the session. Up to the accepted AUTH every request gets an error. 's3cret-P' is the password
    // less its last letter, so a comparison that stops at the shorter length would show up. The
    // accepted form uses lower case, double quotes and a semicolon, which covers the looser syntax
    // as well.
    struct Step {
        const char *request;
        char kind;
        const char *text;
    } steps[] = {
        {"MATCH (n) RETURN n", '$', "authentication required: send AUTH 'password' first"},
        {"SHUTDOWN", '$', "authentication required: send AUTH 'password' first"},
        {"AUTH 'wrong'", '$', "invalid password"},
        {"AUTH 's3cret-P'", '$', "invalid password"},
        {"AUTH ''", '$', "invalid password"},
        {"AUTH", '$', "AUTH takes one password: AUTH 'password'"},
        {"AUTH 's3cret-Pw' extra", '$', "AUTH takes one password: AUTH 'password'"},
        {"auth \"s3cret-Pw\";", '@', ""},
        {"MATCH (n) RETURN n", '*', ""},
        {"AUTH 'wrong'", '$', "invalid password"},  // a later failure keeps the session
        {"SHOW DATABASES", '#', nullptr},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.request);
        korvee2e::Reply r = c.request(s.request);
        EXPECT_EQ(r.kind, s.kind) << r.text;
        // A null text means that only the kind is compared, as for SHOW DATABASES, whose reply
        // text is not fixed here.
        if (s.text) EXPECT_EQ(r.text, s.text);
    }
}

TEST_F(PasswordE2E, FailedAuthIsAnsweredLateWithoutHoldingOthersUp) {
    Connection guesser, other;
    ASSERT_TRUE(guesser.connect(server.port()));
    ASSERT_TRUE(other.connect(server.port()));
    // This connection has to be authenticated before the clock starts, so that its query below is
    // a plain one that gets a result.
    ASSERT_TRUE(other.request(std::string("AUTH '") + PASSWORD + "'").ok());
    auto start = std::chrono::steady_clock::now();
    // Sent without waiting for the answer, so the failed AUTH is still pending when the other
    // connection makes its request.
    ASSERT_TRUE(guesser.sendAll("AUTH 'guess'"));
    EXPECT_EQ(other.request("MATCH (n) RETURN n").kind, '*');
    auto otherDone = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(isError(guesser.readReply(), "invalid password"));
    auto guessDone = std::chrono::steady_clock::now() - start;
    // The time runs from just before the guess was sent until its answer was read. A reply that
    // came at once, after 2 ms say, would fail this bound.
    EXPECT_GE(guessDone, 150ms);
    EXPECT_LT(otherDone, guessDone);
}

TEST_F(PasswordE2E, PasswordNeverReachesTheLogOrTheFile) {
    Connection c;
    ASSERT_TRUE(c.connect(server.port()));
    // A wrong password must stay out of the log too, since it may be a near miss of the right one;
    // the reply itself does not matter here.
    c.request("AUTH 'not-it'");
    ASSERT_TRUE(c.request(std::string("AUTH '") + PASSWORD + "'").ok());
    // Here the password is a literal in an ordinary query, so hiding AUTH requests alone would not
    // be enough. Nothing matches, but an empty result still has kind '*'.
    EXPECT_EQ(c.request(std::string("MATCH (n {p: '") + PASSWORD + "'}) RETURN n").kind, '*');
    EXPECT_EQ(c.request("CREATE (:Marker {v: 1})").kind, '*');
    // Any reply will do. Waiting for it puts the save request ahead of the reading of the database
    // file below.
    EXPECT_TRUE(c.request("SAVEDB").kind != 0);
    std::string log = dir.logText() + server.output();
    // Without this check the absence tests below would also pass on a log that records no requests
    // at all. The Marker check on the file does the same job for the saved bytes.
    EXPECT_TRUE(contains(log, "CREATE (:Marker {v: 1})")) << "requests are logged at this level";
    EXPECT_TRUE(contains(log, "not shown: it holds a password"));
    EXPECT_FALSE(contains(log, PASSWORD)) << log;
    EXPECT_FALSE(contains(log, "not-it")) << log;
    std::ifstream file(dir.dbFile(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(contains(bytes, "Marker"));
    EXPECT_FALSE(contains(bytes, PASSWORD));
}

TEST_F(PasswordE2E, ConsoleClientTakesThePasswordFromOptionOrEnvironment) {
    std::string p = std::to_string(server.port());
    // Starts at -1 so that a status that was never filled in cannot pass for a success.
    int status = -1;
    std::string out = cli({"-p", p, "-a", PASSWORD}, "SHOW DATABASES", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "default")) << out;

    // Going through env sets the variable for this one client only; the test process and the later
    // client runs do not see it.
    out = runProgram({"env", std::string("KORVEDB_PASSWORD=") + PASSWORD, korvee2e::programPath("KORVE_CLI_BIN"),
                      "-p", p},
                     "SHOW DATABASES\nexit\n", &status, 60s);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "default")) << out;

    // A wrong password given as an option ends the client with status 1, and the query's output
    // must not appear.
    out = cli({"-p", p, "-a", "wrong"}, "SHOW DATABASES", &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_TRUE(contains(out, "invalid password")) << out;
    EXPECT_FALSE(contains(out, "default")) << out;

    // With no password the client still connects and sends the query, and the server's error is
    // what it prints. The exit status is not judged in this case.
    out = cli({"-p", p}, "SHOW DATABASES", &status);
    EXPECT_TRUE(contains(out, "authentication required")) << out;
}

TEST_F(PasswordE2E, WebSocketClientsAuthenticateToo) {
    // The script sends four requests over one WebSocket and prints the kind character of each
    // reply, followed by up to 60 bytes of what comes after the first CRLF. An error reply to AUTH
    // 'bad' thus prints as "$invalid password". A text frame arrives as str and a binary one as
    // bytes, so both are brought to bytes first.
    const char *script = R"(
import asyncio, sys, websockets
async def main(port):
    async with websockets.connect(f"ws://127.0.0.1:{port}", max_size=None) as ws:
        for q in ["MATCH (n) RETURN n", "AUTH 'bad'", "AUTH 's3cret-Pw'", "MATCH (n) RETURN n"]:
            await ws.send(q)
            r = await ws.recv()
            r = r.encode() if isinstance(r, str) else r
            print(q + " => " + r[:1].decode() + r.split(b"\r\n", 1)[-1][:60].decode("latin-1"))
asyncio.run(main(sys.argv[1]))
)";
    int status = -1;
    std::string out = runProgram({"/usr/bin/python3", "-c", script, std::to_string(server.port())}, "", &status, 60s);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "MATCH (n) RETURN n => $authentication required")) << out;
    EXPECT_TRUE(contains(out, "AUTH 'bad' => $invalid password")) << out;
    EXPECT_TRUE(contains(out, "AUTH 's3cret-Pw' => @")) << out;
    // The same query as in the first check, now with a result: the session changed state between
    // the two.
    EXPECT_TRUE(contains(out, "MATCH (n) RETURN n => *")) << out;
}

TEST_F(PasswordE2E, LargeRequestsWaitForAuthentication) {
    // 40 * 1024 letters plus 26 bytes of query around them make 40986 bytes, well above the 16384
    // that the error names.
    std::string big = "MATCH (n {p: '" + std::string(40 * 1024, 'x') + "'}) RETURN n";
    Connection before, after;
    ASSERT_TRUE(before.connect(server.port()));
    EXPECT_TRUE(isError(before.request(big), "request too large: the limit is 16384 bytes"));
    // The refusal also ends the connection, so a second one is needed for the authenticated half
    // of the test.
    EXPECT_TRUE(before.waitClosed(5s));
    ASSERT_TRUE(after.connect(server.port()));
    ASSERT_TRUE(after.request(std::string("AUTH '") + PASSWORD + "'").ok());
    // The identical request passes once the session is authenticated, which shows that the limit
    // of 16384 bytes belongs to the unauthenticated state and not to requests in general.
    EXPECT_EQ(after.request(big).kind, '*');
}

TEST(SecurityE2E, AuthWithoutPasswordSetIsAnError) {
    InstallDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.start(dir, korvee2e::freePort())) << server.output();
    Connection c;
    ASSERT_TRUE(c.connect(server.port()));
    // AUTH is refused here rather than ignored, so a client learns that its password had no
    // effect. The query that follows shows that the error does not cost the session.
    EXPECT_TRUE(isError(c.request("AUTH 'x'"), "AUTH failed: no password is set on this server"));
    EXPECT_EQ(c.request("MATCH (n) RETURN n").kind, '*');
}

TEST(SecurityE2E, ClientsOverTheLimitAreRefused) {
    InstallDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.start(dir, korvee2e::freePort(), {"maxclients", "2"})) << server.output();
    // The harness's readiness probe has gone; wait until the server saw it go.
    std::this_thread::sleep_for(300ms);
    Connection a, b, c;
    ASSERT_TRUE(a.connect(server.port()));
    ASSERT_TRUE(b.connect(server.port()));
    // A round trip on the first connection shows that clients within the limit are served while
    // both places are taken.
    EXPECT_EQ(a.request("MATCH (n) RETURN n").kind, '*');
    ASSERT_TRUE(c.connect(server.port()));
    // Nothing has been sent on this connection: the server states the refusal on its own and then
    // closes. The connect itself succeeds because TCP accepts the connection before the server can
    // count it.
    EXPECT_TRUE(isError(c.readReply(5s), "max number of clients reached"));
    EXPECT_TRUE(c.waitClosed(5s));
    a.close();
    // The server must notice the close before the place is free again; connecting at once could
    // still find two clients counted.
    std::this_thread::sleep_for(300ms);
    Connection d;
    ASSERT_TRUE(d.connect(server.port()));
    EXPECT_EQ(d.request("MATCH (n) RETURN n").kind, '*');
}

// A raw opening handshake with that Origin line ("" for none); returns the
// status line of the answer.
std::string handshakeStatus(int port, const std::string &origin) {
    Connection c;
    if (!c.connect(port)) return "no connection";
    std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // An empty origin leaves the header out altogether, which is the case of a client that is not
    // a browser, and differs from sending an empty value.
    if (!origin.empty()) req += "Origin: " + origin + "\r\n";
    if (!c.sendAll(req + "\r\n")) return "send failed";
    std::string line;
    // Reads one byte at a time and stops at the first CRLF, so it works whatever follows the
    // status line and whether or not the server then keeps the connection open.
    for (char ch; line.find("\r\n") == std::string::npos;) {
        std::string one;
        // If the stream ends early the caller gets what did arrive, or "closed" for nothing, and
        // the comparison shows it in the failure message.
        if (!c.readExact(1, one, 10s)) return line.empty() ? "closed" : line;
        ch = one[0];
        line += ch;
    }
    return line.substr(0, line.size() - 2);
}

TEST(SecurityE2E, WebSocketOriginsAreChecked) {
    InstallDir dir, customDir;
    ServerProcess server, custom;
    int port = korvee2e::freePort();
    ASSERT_TRUE(server.start(dir, port)) << server.output();
    // A list given in the configuration takes the place of the built-in rule: the last case
    // expects this server to refuse even its own address as an origin.
    ASSERT_TRUE(custom.start(customDir, korvee2e::freePort(), {"ws-allowed-origins", "https://app.example,null"}))
        << custom.output();
    std::string p = std::to_string(port);
    struct Case {
        ServerProcess *server;
        std::string origin;
        const char *status;
    } cases[] = {
        {&server, "", "HTTP/1.1 101 Switching Protocols"},
        {&server, "null", "HTTP/1.1 101 Switching Protocols"},
        {&server, "http://127.0.0.1:" + p, "HTTP/1.1 101 Switching Protocols"},
        {&server, "http://localhost:" + p, "HTTP/1.1 101 Switching Protocols"},
        {&server, "http://[::1]:" + p, "HTTP/1.1 101 Switching Protocols"},
        {&server, "http://evil.example", "HTTP/1.1 403 Forbidden"},
        {&server, "http://127.0.0.1:1" + p, "HTTP/1.1 403 Forbidden"},
        {&server, "http://localhost", "HTTP/1.1 403 Forbidden"},
        {&custom, "https://app.example", "HTTP/1.1 101 Switching Protocols"},
        {&custom, "http://127.0.0.1:" + std::to_string(custom.port()), "HTTP/1.1 403 Forbidden"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(handshakeStatus(c.server->port(), c.origin), c.status);
    }
    EXPECT_TRUE(server.running());
}

// A page served from another origin (a local web server on another port)
// tries to reach the server from headless Chromium.
TEST(SecurityE2E, BrowserPageOfAnotherOriginIsRefused) {
    // The command prints a path if it finds the browser and nothing otherwise, so empty output
    // means skip.
    if (runProgram({"sh", "-c", "command -v chromium"}, "", nullptr, 10s).empty()) GTEST_SKIP() << "no chromium";
    InstallDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.start(dir, korvee2e::freePort())) << server.output();
    int webPort = korvee2e::freePort();
    // The child becomes a Python web server for the console page. It does not end by itself, so
    // the parent has to kill and reap it.
    pid_t web = fork();
    if (web == 0) {
        int devnull = ::open("/dev/null", O_WRONLY);
        // Keeps the web server's request lines out of the test's own output.
        dup2(devnull, 1);
        dup2(devnull, 2);
        execl("/usr/bin/python3", "python3", "-m", "http.server", "--bind", "127.0.0.1", "--directory",
              (sourceDir() + "/web").c_str(), std::to_string(webPort).c_str(), nullptr);
        // Reached only if execl failed. _exit leaves without flushing stdio buffers copied from
        // the parent or running its exit handlers.
        _exit(127);
    }
    Connection probe;
    // Polls until the web server accepts connections: 100 tries with 50 ms between them, about 5 s
    // at most.
    for (int i = 0; i < 100 && !probe.connect(webPort); i++) std::this_thread::sleep_for(50ms);
    probe.close();
    std::string ws = "ws://127.0.0.1:" + std::to_string(server.port());
    int status = -1;
    // The page is loaded from the web port, so the browser sends that origin, while the server
    // listens on another port. Same host but different port already counts as a different origin.
    // The outcome is checked after the web server is gone, so a failed check leaves no process
    // behind.
    std::string out = runProgram({"/usr/bin/python3", sourceDir() + "/tests/e2e/ws/browser.py", "--url",
                                  "http://127.0.0.1:" + std::to_string(webPort) + "/console.html", "--server", ws,
                                  "--run", "SHOW DATABASES", "--timeout", "20"},
                                 "", &status, 120s);
    ::kill(web, SIGKILL);
    ::waitpid(web, nullptr, 0);
    EXPECT_EQ(status, 1) << out;
    EXPECT_FALSE(contains(out, "default")) << out;
    // Exit status 1 alone could come from any browser trouble; the log line ties it to the origin
    // check.
    EXPECT_TRUE(contains(dir.logText(), "WebSocket handshake from origin http://127.0.0.1:" + std::to_string(webPort) +
                                            " refused"))
        << dir.logText();
}

// Runs a shell command; its exit status.
int sh(const std::string &command, std::string *out = nullptr) {
    int status = -1;
    std::string text = runProgram({"sh", "-c", command}, "", &status, 60s);
    if (out) *out = text;
    return status;
}

// A network namespace joined to this one by a veth pair: the test's peer
// address is not loopback.  Removed on destruction.
class PeerNamespace {
public:
    // The process id keeps test runs side by side apart. It also keeps the interface names short:
    // "kvs", up to seven digits and one letter make 11 characters, and Linux allows 15. Two
    // objects within one process would collide.
    PeerNamespace() : name_("korvesec" + std::to_string(::getpid())), veth_("kvs" + std::to_string(::getpid())) {
        // Creates the namespace and the veth pair, moves the b end inside, then gives each end its
        // address and brings it up. The steps are joined by &&, so the first failure, such as
        // missing privileges, stops the rest and leaves ok() false.
        std::string cmd = "ip netns add " + name_ + " && ip link add " + veth_ + "a type veth peer name " + veth_ +
                          "b && ip link set " + veth_ + "b netns " + name_ + " && ip addr add " + HOST +
                          "/30 dev " + veth_ + "a && ip link set " + veth_ + "a up && ip netns exec " + name_ +
                          " ip addr add " + PEER + "/30 dev " + veth_ + "b && ip netns exec " + name_ +
                          " ip link set " + veth_ + "b up && ip netns exec " + name_ + " ip link set lo up";
        ok_ = sh(cmd, &error_) == 0;
    }
    // Also runs after a setup that stopped halfway, so errors are discarded and the semicolon lets
    // the second command run even if the first fails. Deleting one end of a veth pair removes the
    // other.
    ~PeerNamespace() { sh("ip link del " + veth_ + "a 2>/dev/null; ip netns del " + name_ + " 2>/dev/null"); }
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }
    // The console client run inside the namespace.
    std::string cli(const std::vector<std::string> &args, int *status) const {
        std::vector<std::string> all = {"ip", "netns", "exec", name_, korvee2e::programPath("KORVE_CLI_BIN")};
        all.insert(all.end(), args.begin(), args.end());
        return runProgram(all, "SHOW DATABASES\nexit\n", status, 60s);
    }
    // Both addresses must stay in one /30 block, which has just two usable hosts: here .1 and .2
    // out of .0 to .3.
    static constexpr const char *HOST = "10.233.17.1";
    static constexpr const char *PEER = "10.233.17.2";

private:
    std::string name_, veth_, error_;
    bool ok_ = false;
};

// Needs the right to create network namespaces and is skipped without it.
TEST(SecurityE2E, ProtectedModeServesOnlyLoopbackWithoutPassword) {
    PeerNamespace ns;
    if (!ns.ok()) GTEST_SKIP() << "cannot create a network namespace: " << ns.error();
    struct Case {
        const char *name;
        std::vector<std::string> config;
        std::vector<std::string> cliArgs;
        bool served;
    } cases[] = {
        {"protected, no password", {}, {}, false},
        {"protected, password", {"requirepass", PASSWORD}, {"-a", PASSWORD}, true},
        {"protected mode off", {"protected-mode", "no"}, {}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        InstallDir dir;
        ServerProcess server;
        // Separated by a space here, where the bind list test uses a comma; the server takes both.
        std::vector<std::string> config = {"bind", std::string("127.0.0.1 ") + PeerNamespace::HOST};
        config.insert(config.end(), c.config.begin(), c.config.end());
        ASSERT_TRUE(server.start(dir, korvee2e::freePort(), config)) << server.output();
        std::vector<std::string> args = {"-h", PeerNamespace::HOST, "-p", std::to_string(server.port())};
        args.insert(args.end(), c.cliArgs.begin(), c.cliArgs.end());
        int status = -1;
        std::string out = ns.cli(args, &status);
        EXPECT_EQ(contains(out, "default"), c.served) << out;
        // The two checks are complementary: a client is either served or told about protected
        // mode. A client that merely failed to connect would satisfy the first check but not this
        // one.
        EXPECT_EQ(contains(out, "protected mode"), !c.served) << out;
        if (!c.served) EXPECT_TRUE(contains(out, "requirepass")) << out;
        // Loopback clients are served whatever the mode.
        Connection local;
        ASSERT_TRUE(local.connect(server.port()));
        // Only the password case needs this; in the others the query alone must do.
        if (!c.config.empty() && c.config[0] == "requirepass") local.request(std::string("AUTH '") + PASSWORD + "'");
        EXPECT_EQ(local.request("MATCH (n) RETURN n").kind, '*');
    }
}

// A throwaway CA with a server certificate for 127.0.0.1 and localhost, a
// client certificate, and a second CA that signed neither.
class TlsFiles {
public:
    explicit TlsFiles(const std::string &dir) : dir_(dir) {
        // -nodes writes the private keys without a passphrase, so neither openssl nor the programs
        // that load the keys have to ask for one.
        std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        std::string cmd = "cd " + dir + " && printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\\n' > san.ext" +
                          " && openssl req -x509" + ec + "-keyout ca.key -out ca.crt -days 2 -subj /CN=KorveTestCA" +
                          " && openssl req -x509" + ec + "-keyout other.key -out other.crt -days 2 -subj /CN=Other" +
                          " && openssl req" + ec + "-keyout server.key -out server.csr -subj /CN=localhost" +
                          " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial" +
                          " -out server.crt -days 2 -extfile san.ext" +
                          " && openssl req" + ec + "-keyout client.key -out client.csr -subj /CN=client" +
                          " && openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial" +
                          " -out client.crt -days 2";
        ok_ = sh(cmd + " 2>&1", &error_) == 0;
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    bool ok() const { return ok_; }
    const std::string &error() const { return error_; }

private:
    std::string dir_, error_;
    bool ok_ = false;
};

class TlsE2E : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(files.ok()) << files.error(); }
    // Called by the tests and not by SetUp, because each adds its own settings. It stores the TLS
    // port for them and also opens a plain port, so both kinds of listener run together.
    bool startServer(std::vector<std::string> extra = {}) {
        tlsPort = korvee2e::freePort();
        std::vector<std::string> config = {"tls-port", std::to_string(tlsPort), "tls-cert-file",
                                           files.path("server.crt"), "tls-key-file", files.path("server.key")};
        config.insert(config.end(), extra.begin(), extra.end());
        return server.start(dir, korvee2e::freePort(), config);
    }
    InstallDir dir;
    // Its initialiser writes into the install directory, so dir must be declared above it: members
    // are built in order of declaration.
    TlsFiles files{dir.root()};
    ServerProcess server;
    int tlsPort = 0;
};

TEST_F(TlsE2E, ConsoleClientSpeaksTlsAndChecksTheCertificate) {
    ASSERT_TRUE(startServer()) << server.output();
    std::string tp = std::to_string(tlsPort);
    EXPECT_TRUE(contains(dir.logText(), "TLS on 127.0.0.1:" + tp + ", [::1]:" + tp)) << dir.logText();
    // The two served cases differ only in the host, one for each name in the certificate. The two
    // refused cases trust a CA that did not sign it, so they must fail on the certificate and not
    // on the connection.
    struct Case {
        const char *name;
        std::vector<std::string> args;
        bool served;
        const char *error;
    } cases[] = {
        {"right CA, address", {"-h", "127.0.0.1", "--tls", "--cacert", files.path("ca.crt")}, true, nullptr},
        {"right CA, name", {"-h", "localhost", "--tls", "--cacert", files.path("ca.crt")}, true, nullptr},
        {"other CA", {"--tls", "--cacert", files.path("other.crt")}, false, "certificate"},
        {"system store only", {"--tls"}, false, "certificate"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-p", tp});
        int status = -1;
        std::string out = cli(args, "SHOW DATABASES", &status);
        EXPECT_EQ(contains(out, "default"), c.served) << out;
        EXPECT_EQ(status, c.served ? 0 : 1) << out;
        if (c.error) EXPECT_TRUE(contains(out, c.error)) << out;
    }
    // The plain port still speaks plain text.
    Connection plain;
    ASSERT_TRUE(plain.connect(server.port()));
    EXPECT_EQ(plain.request("MATCH (n) RETURN n").kind, '*');
}

TEST_F(TlsE2E, PlainTextOnTheTlsPortIsDropped) {
    ASSERT_TRUE(startServer()) << server.output();
    Connection c;
    ASSERT_TRUE(c.connect(tlsPort));
    // Kind 0 stands for no reply: the query is not a TLS handshake, so the server must drop it
    // without answering in plain text.
    EXPECT_EQ(c.request("MATCH (n) RETURN n", 5s).kind, 0);
    EXPECT_TRUE(c.waitClosed(5s));
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(contains(dir.logText(), "Reading from client: TLS error")) << dir.logText();
}

TEST_F(TlsE2E, ClientCertificatesAreRequiredWithACa) {
    // Naming a CA on the server makes it demand a certificate from each TLS client, signed by that
    // CA.
    ASSERT_TRUE(startServer({"tls-ca-cert-file", files.path("ca.crt")})) << server.output();
    std::string tp = std::to_string(tlsPort);
    std::vector<std::string> base = {"-p", tp, "--tls", "--cacert", files.path("ca.crt")};
    int status = -1;
    // This client trusts the server but shows no certificate of its own. Only the missing output
    // is judged, not the exit status.
    std::string out = cli(base, "SHOW DATABASES", &status);
    EXPECT_FALSE(contains(out, "default")) << out;
    std::vector<std::string> withCert = base;
    withCert.insert(withCert.end(), {"--cert", files.path("client.crt"), "--key", files.path("client.key")});
    out = cli(withCert, "SHOW DATABASES", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "default")) << out;
}

TEST_F(TlsE2E, WebSocketOverTlsWithPassword) {
    ASSERT_TRUE(startServer({"requirepass", PASSWORD})) << server.output();
    // Python's default context checks both the chain and the host, so the connection already
    // proves the certificate good for 127.0.0.1. Replacing CRLF by spaces keeps each reply on one
    // line, next to its request.
    const char *script = R"(
import asyncio, ssl, sys, websockets
async def main(port, ca):
    ctx = ssl.create_default_context(cafile=ca)
    async with websockets.connect(f"wss://127.0.0.1:{port}", ssl=ctx, max_size=None) as ws:
        for q in ["SHOW DATABASES", "AUTH 's3cret-Pw'", "SHOW DATABASES"]:
            await ws.send(q)
            r = await ws.recv()
            print(q + " => " + (r if isinstance(r, str) else r.decode("latin-1")).replace("\r\n", " "))
asyncio.run(main(sys.argv[1], sys.argv[2]))
)";
    int status = -1;
    std::string out = runProgram({"/usr/bin/python3", "-c", script, std::to_string(tlsPort), files.path("ca.crt")},
                                 "", &status, 60s);
    EXPECT_EQ(status, 0) << out;
    EXPECT_TRUE(contains(out, "SHOW DATABASES => $")) << out;
    EXPECT_TRUE(contains(out, "AUTH 's3cret-Pw' => @")) << out;
    EXPECT_TRUE(contains(out, "default")) << out;
}

// A master with a password and a slave started with masterauth; the slave
// holds the master's data once it has synchronised.
class MasterAuthE2E : public ::testing::Test {
protected:
    // Tries 100 times with 100 ms between tries, so it gives up after 10 s or a little more. Each
    // try opens a new connection, and a refused one counts as not yet. No AUTH is sent, as the
    // slaves here have no requirepass.
    bool slaveSees(const std::string &name) {
        for (int i = 0; i < 100; i++) {
            Connection c;
            if (c.connect(slave.port()) && contains(c.request("SHOW DATABASES").text, name)) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    // A failed ASSERT leaves only this helper, and the calling test goes on. The reply to CREATE
    // DATABASE is not checked here either; a failure there shows up later as a database the slave
    // never gets.
    void fillMaster() {
        Connection c;
        ASSERT_TRUE(c.connect(master.port()));
        ASSERT_TRUE(c.request(std::string("AUTH '") + PASSWORD + "'").ok());
        c.request("CREATE DATABASE replicated_db");
    }
    InstallDir masterDir, slaveDir;
    ServerProcess master, slave;
};

TEST_F(MasterAuthE2E, SlaveWithTheRightPasswordSynchronises) {
    ASSERT_TRUE(master.start(masterDir, korvee2e::freePort(), {"requirepass", PASSWORD})) << master.output();
    // Filled before the slave starts, so the database has to arrive with the initial transfer.
    fillMaster();
    ASSERT_TRUE(slave.start(slaveDir, korvee2e::freePort(),
                            {"masterauth", PASSWORD, "slave-of-host", "127.0.0.1", "slave-of-port",
                             std::to_string(master.port())}))
        << slave.output();
    EXPECT_TRUE(slaveSees("replicated_db")) << slaveDir.logText();
    // Both sides handle the password, the slave when it sends it and the master when it checks it,
    // so both logs are searched.
    EXPECT_FALSE(contains(slaveDir.logText() + masterDir.logText(), PASSWORD));
}

TEST_F(MasterAuthE2E, SlaveWithAWrongPasswordIsTurnedAway) {
    ASSERT_TRUE(master.start(masterDir, korvee2e::freePort(), {"requirepass", PASSWORD})) << master.output();
    fillMaster();
    ASSERT_TRUE(slave.start(slaveDir, korvee2e::freePort(),
                            {"masterauth", "wrong", "slave-of-host", "127.0.0.1", "slave-of-port",
                             std::to_string(master.port())}))
        << slave.output();
    // That something does not arrive cannot be polled for, so the slave gets a fixed time. The log
    // check then confirms that it did try and was refused within it.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(contains(slaveDir.logText(), "Cannot AUTH to MASTER, is the masterauth password correct?"))
        << slaveDir.logText();
    Connection c;
    ASSERT_TRUE(c.connect(slave.port()));
    // The slave goes on serving its own clients after the refusal, but without the master's data.
    EXPECT_FALSE(contains(c.request("SHOW DATABASES").text, "replicated_db"));
}

TEST_F(MasterAuthE2E, SlaveReplicatesOverTls) {
    TlsFiles files(masterDir.root());
    ASSERT_TRUE(files.ok()) << files.error();
    int tlsPort = korvee2e::freePort();
    // The CA setting makes the master ask for client certificates, so the slave below needs
    // client.crt as well as the password. It must also be given tlsPort, not the plain port that
    // fillMaster uses.
    ASSERT_TRUE(master.start(masterDir, korvee2e::freePort(),
                             {"requirepass", PASSWORD, "tls-port", std::to_string(tlsPort), "tls-cert-file",
                              files.path("server.crt"), "tls-key-file", files.path("server.key"),
                              "tls-ca-cert-file", files.path("ca.crt")}))
        << master.output();
    fillMaster();
    ASSERT_TRUE(slave.start(slaveDir, korvee2e::freePort(),
                            {"masterauth", PASSWORD, "tls-replication", "yes", "tls-ca-cert-file",
                             files.path("ca.crt"), "tls-cert-file", files.path("client.crt"), "tls-key-file",
                             files.path("client.key"), "slave-of-host", "127.0.0.1", "slave-of-port",
                             std::to_string(tlsPort)}))
        << slave.output();
    EXPECT_TRUE(slaveSees("replicated_db")) << slaveDir.logText();
    // Writes that follow the transfer arrive over the same session.
    Connection c;
    ASSERT_TRUE(c.connect(master.port()));
    ASSERT_TRUE(c.request(std::string("AUTH '") + PASSWORD + "'").ok());
    // Created only after the first database was seen on the slave, so it cannot have been part of
    // the initial transfer.
    c.request("CREATE DATABASE after_sync");
    EXPECT_TRUE(slaveSees("after_sync")) << slaveDir.logText();
}

}  // namespace
