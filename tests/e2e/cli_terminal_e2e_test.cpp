// korvedb-cli on a pseudo-terminal against a real korvedb-server: prompts,
// multi-line statements, history, Tab, bracketed paste, Ctrl-C, Ctrl-D,
// console commands and reconnection, as a user at a terminal meets them.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "server_harness.h"

extern char **environ;

namespace {

using namespace korvee2e;
using namespace std::chrono_literals;

// korvedb-cli on the slave side of a pseudo-terminal.  Every wait is
// bounded; the destructor kills a client still running.
class Terminal {
public:
    Terminal(int port, const std::string &home) {
        std::string cli = programPath("KORVE_CLI_BIN");
        std::string portText = std::to_string(port);
        std::string homeVar = "HOME=" + home, histVar = "KORVEDB_HISTORY=" + home + "/history";
        pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            std::vector<std::string> env = {homeVar, histVar, "TERM=xterm", "LANG=C.UTF-8"};
            for (char **e = environ; *e; e++)
                if (std::string(*e).rfind("ASAN_OPTIONS=", 0) == 0 || std::string(*e).rfind("UBSAN_OPTIONS=", 0) == 0)
                    env.emplace_back(*e);
            std::vector<char *> envp;
            for (auto &e : env) envp.push_back(e.data());
            envp.push_back(nullptr);
            char *argv[] = {cli.data(), const_cast<char *>("-p"), portText.data(), nullptr};
            execve(cli.c_str(), argv, envp.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && status_ == -2) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) close(fd_);
    }
    bool started() const { return pid_ > 0; }
    // Types keys while reading what the client echoes: the terminal's buffers
    // are small, and a client echoing a long line stops reading its input
    // until someone reads its output.
    void type(const std::string &keys) {
        int flags = fcntl(fd_, F_GETFL);
        fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        size_t done = 0;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (done < keys.size() && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN | POLLOUT, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            if (p.revents & POLLIN) {
                char buf[4096];
                ssize_t n = read(fd_, buf, sizeof buf);
                if (n > 0) seen_.append(buf, static_cast<size_t>(n));
            }
            if (p.revents & POLLOUT) {
                ssize_t n = write(fd_, keys.data() + done, keys.size() - done);
                if (n > 0) done += static_cast<size_t>(n);
            }
        }
        fcntl(fd_, F_SETFL, flags);
        ASSERT_EQ(done, keys.size()) << "the terminal took no more input";
    }
    // Presses a key the line editor handles (Ctrl-C, Ctrl-D) at a prompt.
    // The editor writes its prompt before it takes the terminal out of
    // cooked mode; a key that arrives in between is the terminal's own
    // (Ctrl-D an end-of-file mark, Ctrl-C a signal), so this waits until
    // the terminal is in the editor's mode first.
    void press(const std::string &key) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        termios mode{};
        // On a pseudo-terminal the master reads the slave side's mode.
        while (tcgetattr(fd_, &mode) == 0 && (mode.c_lflag & ICANON) && std::chrono::steady_clock::now() < deadline)
            waitFor("\x01never\x01", 10ms);
        ASSERT_FALSE(mode.c_lflag & ICANON) << "the line editor never took the terminal";
        type(key);
    }
    // Reads until text has appeared after the last match (or the time is up);
    // true when it did.  seen() holds everything read.
    bool waitFor(const std::string &text, std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            size_t at = seen_.find(text, mark_);
            if (at != std::string::npos) {
                mark_ = at + text.size();
                return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200))) <= 0) continue;
            char buf[4096];
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) return seen_.find(text, mark_) != std::string::npos;
            seen_.append(buf, static_cast<size_t>(n));
        }
    }
    // The output since the last match that waitFor found, read until quiet.
    std::string rest() {
        waitFor("\x01never\x01", 300ms);
        return seen_.substr(mark_);
    }
    // Waits for the exit; its status, or -1 when it did not end in time.
    int exitStatus(std::chrono::milliseconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            waitFor("\x01never\x01", 100ms);  // keeps the terminal drained
            int st = 0;
            if (waitpid(pid_, &st, WNOHANG) == pid_) {
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
        }
        return -1;
    }
    const std::string &seen() const { return seen_; }

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -2;  // -2: not reaped
    std::string seen_;
    size_t mark_ = 0;
};

class CliTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        port_ = freePort();
        ASSERT_TRUE(server_.start(dir_, port_)) << server_.output();
    }
    std::string home() const { return dir_.root(); }

    InstallDir dir_;
    ServerProcess server_;
    int port_ = 0;
};

TEST_F(CliTerminal, MultiLineStatementsCtrlCAndCtrlD) {
    Terminal t(port_, home());
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.type("CREATE (:P {name: 'Ann', city: 'Zürich'}), (:P {name: '李小龙', city: 'Hong Kong'});\r");
    ASSERT_TRUE(t.waitFor("2 added nodes (")) << t.seen();
    // Open brackets carry the statement over; the continuation prompt differs.
    t.type("MATCH (p:P\r");
    ASSERT_TRUE(t.waitFor("\r\n            -> ")) << t.seen();
    t.type(") RETURN p.name, p.city\r");
    // The table is aligned by display width: the three wide characters take six columns.
    ASSERT_TRUE(t.waitFor("| p.name   | p.city      |\r\n"
                          "+----------+-------------+\r\n"
                          "| \"Ann\"    | \"Zürich\"    |\r\n"
                          "| \"李小龙\" | \"Hong Kong\" |\r\n")) << t.seen();
    ASSERT_TRUE(t.waitFor("2 rows (")) << t.seen();
    // A backslash continues a balanced line too.
    t.type("MATCH (p:P {name: 'Ann'})\\\r");
    ASSERT_TRUE(t.waitFor("-> ")) << t.seen();
    t.type("RETURN p\r");
    ASSERT_TRUE(t.waitFor("| (:P {name: \"Ann\", city: \"Zürich\"}) |")) << t.seen();
    // Ctrl-C abandons a statement being continued: the next line starts afresh.
    t.type("MATCH (p:P {name: 'Ann'\r");
    ASSERT_TRUE(t.waitFor("-> ")) << t.seen();
    t.press("\x03");
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.type("MATCH (p:P {name: 'Ann'}) RETURN p.city\r");
    ASSERT_TRUE(t.waitFor("| \"Zürich\" |")) << t.seen();
    // Several statements on one line, each with its own result.
    t.type("MATCH (p:P {name: 'Ann'}) RETURN p.name; MATCH (p:P {city: 'Hong Kong'}) RETURN p.city;\r");
    ASSERT_TRUE(t.waitFor("| \"Ann\"  |")) << t.seen();
    ASSERT_TRUE(t.waitFor("| \"Hong Kong\" |")) << t.seen();
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.press("\x04");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(CliTerminal, ErrorsShowTheCaretUnderTheWideCharacterPosition) {
    Terminal t(port_, home());
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.type("MATCH (n {name: '日本'}) RETURN n n;\r");
    ASSERT_TRUE(t.waitFor("SyntaxError: ")) << t.seen();
    ASSERT_TRUE(t.waitFor("MATCH (n {name: '日本'}) RETURN n n\r\n"
                          "                                  ^\r\n")) << t.seen();
    t.type("QUIT\r");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(CliTerminal, HistoryIsRecalledWithTheArrowsAndKeptInAFile) {
    {
        Terminal t(port_, home());
        ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
        t.type("CREATE (:H {v: 1})\r");
        ASSERT_TRUE(t.waitFor("1 added nodes")) << t.seen();
        t.type("MATCH (h:H) RETURN h.v\r");
        ASSERT_TRUE(t.waitFor("1 row")) << t.seen();
        t.type("AUTH 'not-for-the-file'\r");
        ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
        // Up once: the AUTH line is not kept, the query before it comes back.
        t.type("\x1b[A\r");
        ASSERT_TRUE(t.waitFor("MATCH (h:H) RETURN h.v")) << t.seen();
        ASSERT_TRUE(t.waitFor("1 row")) << t.seen();
        t.type("exit\r");
        EXPECT_EQ(t.exitStatus(), 0);
    }
    std::ifstream file(home() + "/history");
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_NE(text.str().find("RETURN"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("not-for-the-file"), std::string::npos) << text.str();
    struct stat st {};
    ASSERT_EQ(stat((home() + "/history").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A new session starts with the history of the last one.
    Terminal again(port_, home());
    ASSERT_TRUE(again.waitFor("korve:default> ")) << again.seen();
    again.type("\x1b[A\r");
    ASSERT_TRUE(again.waitFor("1 row")) << again.seen();
    ASSERT_TRUE(again.waitFor("korve:default> ")) << again.seen();
    again.press("\x04");
    EXPECT_EQ(again.exitStatus(), 0);
}

TEST_F(CliTerminal, TabCompletesNamesFromTheServer) {
    Terminal t(port_, home());
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.type("CREATE (:Person {nickname: 'A'})-[:KNOWS_WELL]->(:Place)\r");
    ASSERT_TRUE(t.waitFor("2 added nodes, 1 added links")) << t.seen();
    // A keyword in the case it is typed in, a label, a relationship type, a
    // property key, a procedure.
    // The terminal shows each completion as the inserted rest; the query
    // only works when every part was completed.
    t.type("mat\t");
    ASSERT_TRUE(t.waitFor("ch ")) << t.seen();
    t.type("(p:Pe\t");
    ASSERT_TRUE(t.waitFor("rson")) << t.seen();
    t.type(")-[:KN\t");
    ASSERT_TRUE(t.waitFor("OWS_WELL")) << t.seen();
    t.type("]->() RETURN p.nick\t");
    ASSERT_TRUE(t.waitFor("name")) << t.seen();
    t.type("\r");
    ASSERT_TRUE(t.waitFor("| p.nickname |")) << t.seen();
    ASSERT_TRUE(t.waitFor("| \"A\"        |")) << t.seen();
    t.type("CALL db.lab\t");
    ASSERT_TRUE(t.waitFor("els")) << t.seen();
    t.type("()\r");
    ASSERT_TRUE(t.waitFor("\"Person\"")) << t.seen();
    // Two labels start with P: the choices are listed.
    t.type("MATCH (n:P\t");
    ASSERT_TRUE(t.waitFor("Person  Place")) << t.seen();
    // The line comes back under the list; only then is the Ctrl-C for it
    // (the terminal drops input typed before its interrupt is handled).
    ASSERT_TRUE(t.waitFor("korve:default> MATCH (n:P")) << t.seen();
    // Ctrl-C clears the line: Ctrl-D on the empty line then ends the console.
    t.press("\x03");
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.press("\x04");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(CliTerminal, APastedBlockIsOneStatement) {
    Terminal t(port_, home());
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.type("CREATE (:B {v: 1}), (:B {v: 2})\r");
    ASSERT_TRUE(t.waitFor("2 added nodes")) << t.seen();
    // Each line is balanced: typed, they would be three statements.
    t.type("\x1b[200~MATCH (b:B)\rWHERE b.v > 1\rRETURN b.v\x1b[201~");
    ASSERT_TRUE(t.waitFor("| b.v |\r\n+-----+\r\n| 2   |\r\n")) << t.seen();
    ASSERT_TRUE(t.waitFor("1 row (")) << t.seen();
    EXPECT_EQ(t.seen().find("Error"), std::string::npos) << t.seen();
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.press("\x04");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(CliTerminal, CtrlCDuringAQueryReturnsToThePrompt) {
    Terminal t(port_, home());
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    std::string create = "CREATE (:N {k: 0})";
    for (int i = 1; i < 1500; i++) create += ", (:N {k: " + std::to_string(i) + "})";
    // Longer than a cooked-mode line may be: typed once the editor holds the
    // terminal, or a loaded machine lets the terminal cut it.
    t.press(create + "\r");
    ASSERT_TRUE(t.waitFor("1500 added nodes")) << t.seen();
    // 2,250,000 rows: the server takes a while; Ctrl-C stops it building them.
    t.type("MATCH (a:N), (b:N) RETURN a.k, b.k\r");
    ASSERT_TRUE(t.waitFor("RETURN a.k, b.k\r\n")) << t.seen();
    std::this_thread::sleep_for(300ms);
    t.type("\x03");
    ASSERT_TRUE(t.waitFor("query cancelled", 20s)) << t.rest();
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    // The connection is in step: the next reply is the next query's.
    t.type("MATCH (n:N {k: 7}) RETURN n.k\r");
    ASSERT_TRUE(t.waitFor("| 7   |")) << t.rest();
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.press("\x04");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen().substr(t.seen().size() - std::min<size_t>(t.seen().size(), 2000));
}

// A server whose time-out never stops a search within a test's bounds.
class CliTerminalNoTimeOut : public CliTerminal {
protected:
    void SetUp() override {
        port_ = freePort();
        ASSERT_TRUE(server_.start(dir_, port_, {"query-timeout", "3600"})) << server_.output();
    }
};

TEST_F(CliTerminalNoTimeOut, CtrlCCancelsAQueryTheServerStillRuns) {
    Terminal t(port_, home());
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.type(completeGraph() + "\r");
    ASSERT_TRUE(t.waitFor("10 added nodes")) << t.rest();
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    // Runs for hours on a complete graph of 10 nodes.
    t.type("MATCH (a:K)-[*]->(b:K) RETURN a.i\r");
    ASSERT_TRUE(t.waitFor("RETURN a.i\r\n")) << t.seen();
    std::this_thread::sleep_for(300ms);
    auto pressed = std::chrono::steady_clock::now();
    t.type("\x03");
    ASSERT_TRUE(t.waitFor("query cancelled", 20s)) << t.rest();
    ASSERT_TRUE(t.waitFor("korve:default> ", 5s)) << t.seen();
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, 20s);
    t.type("MATCH (n:K {i: 7}) RETURN n.i\r");
    ASSERT_TRUE(t.waitFor("| 7   |")) << t.rest();
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.press("\x04");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen().substr(t.seen().size() - std::min<size_t>(t.seen().size(), 2000));
}

TEST_F(CliTerminal, CommandsAndParameters) {
    Terminal t(port_, home());
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.type("CREATE DATABASE other\r");
    ASSERT_TRUE(t.waitFor("OK (")) << t.seen();
    t.type(":use other\r");
    ASSERT_TRUE(t.waitFor("korve:other> ")) << t.seen();
    t.type(":param age => 40 + 1\r");
    ASSERT_TRUE(t.waitFor(":param age: unexpected text after the value: + 1")) << t.seen();
    t.type(":param age => 41\r");
    ASSERT_TRUE(t.waitFor("korve:other> ")) << t.seen();
    t.type(":param name => 'Ann'\r");
    ASSERT_TRUE(t.waitFor("korve:other> ")) << t.seen();
    t.type(":param weight => 2.5\r");
    ASSERT_TRUE(t.waitFor("korve:other> ")) << t.seen();
    t.type(":params\r");
    ASSERT_TRUE(t.waitFor("age => 41\r\nname => \"Ann\"\r\nweight => 2.5\r\n")) << t.seen();
    t.type("CREATE (:P {name: $name, age: $age, weight: $weight})\r");
    ASSERT_TRUE(t.waitFor("1 added nodes")) << t.seen();
    t.type("MATCH (p:P) WHERE p.age = $age RETURN p.name, p.weight\r");
    ASSERT_TRUE(t.waitFor("| \"Ann\"  | 2.5      |")) << t.seen();
    t.type(":param broken\r");
    ASSERT_TRUE(t.waitFor("usage: :param NAME => VALUE")) << t.seen();
    t.type(":nothing\r");
    ASSERT_TRUE(t.waitFor("unknown command :nothing (see :help)")) << t.seen();
    t.type(":HELP\r");
    ASSERT_TRUE(t.waitFor(":param NAME => VALUE")) << t.seen();
    t.type("Exit\r");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(CliTerminal, ALostConnectionIsReportedAndTheNextStatementReconnects) {
    Terminal t(port_, home());
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.type("CREATE DATABASE kept\r");
    ASSERT_TRUE(t.waitFor("OK (")) << t.seen();
    t.type("USE kept\r");
    ASSERT_TRUE(t.waitFor("korve:kept> ")) << t.seen();
    t.type("CREATE (:K {v: 5})\r");
    ASSERT_TRUE(t.waitFor("1 added nodes")) << t.seen();
    t.type("SHUTDOWN\r");
    ASSERT_TRUE(t.waitFor("connection closed by the server: server shut down")) << t.seen();
    EXPECT_EQ(server_.waitExit(), 1);

    ServerProcess again;
    ASSERT_TRUE(again.start(dir_, port_)) << again.output();
    t.type("MATCH (k:K) RETURN k.v\r");
    ASSERT_TRUE(t.waitFor("reconnected to kept")) << t.seen();
    ASSERT_TRUE(t.waitFor("| 5   |")) << t.seen();
    ASSERT_TRUE(t.waitFor("korve:kept> ")) << t.seen();
    t.press("\x04");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

TEST_F(CliTerminal, AnIdleConnectionClosedByTheServerIsReported) {
    ServerProcess strict;
    int port = freePort();
    InstallDir dir;
    ASSERT_TRUE(strict.start(dir, port, {"max-idletime", "1"})) << strict.output();
    Terminal t(port, dir.root());
    ASSERT_TRUE(t.waitFor("korve:default> ")) << t.seen();
    t.type("CREATE DATABASE idle\r");
    ASSERT_TRUE(t.waitFor("OK (")) << t.seen();
    t.type("USE idle\r");
    ASSERT_TRUE(t.waitFor("korve:idle> ")) << t.seen();
    // The server looks for idle clients about every ten seconds.
    std::this_thread::sleep_for(12s);
    t.type("CREATE (:I)\r");
    ASSERT_TRUE(t.waitFor("connection closed by the server: idle time-out")) << t.seen();
    ASSERT_TRUE(t.waitFor("reconnected to idle")) << t.seen();
    ASSERT_TRUE(t.waitFor("1 added nodes")) << t.seen();
    ASSERT_TRUE(t.waitFor("korve:idle> ")) << t.seen();
    t.press("\x04");
    EXPECT_EQ(t.exitStatus(), 0) << t.seen();
}

}  // namespace
