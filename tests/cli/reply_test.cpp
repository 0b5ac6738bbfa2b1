// Console client functions: reply readers against a fake server on a
// loopback socket, the request reader and the command-line options.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli.h"
#include "cli_test_util.h"
#include "test_support.h"

namespace {

using clitest::LoopbackPair;
using clitest::MemoryOut;
using clitest::onePersonPayload;
using namespace korvecli;

// Builds the expected status text from eight comma-separated fields, one for each label in order.
// For "7,0,0,0,0,0,0,0" and SYNTAX_ERR the text starts "status:SYNTAX_ERR,cursor:7,result:0".
// Passing fewer than eight fields makes substr throw, because the search position is then already
// past the end.
std::string statusLine(const std::string &name, const std::string &counters) {
    // counters: the fields cursor..delete links, comma separated
    std::string labels[] = {"cursor", "result", "add nodes", "add links", "modify nodes",
                            "modify links", "delete nodes", "delete links"};
    std::string out = "status:" + name;
    size_t start = 0;
    for (const auto &label : labels) {
        size_t end = counters.find(',', start);
        out += "," + label + ":" + counters.substr(start, end - start);
        // After the last field there is no comma left, so the position becomes npos. That is
        // harmless on the eighth label, since substr has already clamped the length to the end of
        // the text.
        start = end == std::string::npos ? end : end + 1;
    }
    return out + "\n\n";
}

const std::string kZeros = "0,0,0,0,0,0,0,0";

// Frames a result reply: a head of nine fields (the status and eight counters), then the body
// length as the tenth. The closing CR LF is not counted in that length, so an empty body under
// "1,0,0,0,0,0,0,0,0" gives "*1,0,0,0,0,0,0,0,0,0\r\n\r\n".
std::string bulk(const std::string &headStart, const std::string &body) {
    return "*" + headStart + "," + std::to_string(body.size()) + "\r\n" + body + "\r\n";
}

// Heading printed above the first row of a result: the row number in brackets and 71 dashes.
const std::string kRule = "(1)" + std::string(71, '-') + "\n";

struct ReplyCase {
    const char *name;
    std::string reply;
    std::string output;
};

class ReplyReaderTest : public ::testing::Test {
protected:
    // Runs after the test body has returned, when its sockets, output buffers and strings have
    // been destroyed, so the balance covers the whole life of a reply.
    void TearDown() override { memory.expectBalanced(); }
    korvetest::MemoryBaseline memory;
};

// Each reply is followed by "@": reading it afterwards proves that the
// reader took exactly its own reply off the connection.
TEST_F(ReplyReaderTest, PrintsEachReplyKind) {
    // The first header field selects the status name and the next eight are printed as text, which
    // is why 007 keeps its zeros. Codes 0 and 40 have no name and print as "(null)". A length of
    // -1 means no value at all: it prints "(nil)" and, unlike length 0 in a result, is not
    // followed by a closing CR LF.
    const ReplyCase cases[] = {
        {"ok", "@", "OK\n"},
        {"information", "#7\r\ndefault", "INFO:\ndefault"},
        {"information ending in a line break", "#9\r\ndefault\r\n", "INFO:\ndefault\r\n"},
        {"error", "$5\r\noops!", "ERROR:\noops!"},
        {"empty information", "#0\r\n", "INFO:\n"},
        {"no information", "#-1\r\n", "INFO:\n(nil)"},
        {"text holding a comma and CR LF", "$6\r\na,\r\nb.", "ERROR:\na,\r\nb."},
        {"result without body", bulk("1,0,0,0,0,0,0,0,0", ""), statusLine("OK", kZeros)},
        {"syntax error with position", bulk("3,7,0,0,0,0,0,0,0", ""),
         statusLine("SYNTAX_ERR", "7,0,0,0,0,0,0,0")},
        {"unknown status", bulk("40,0,0,0,0,0,0,0,0", ""), statusLine("(null)", kZeros)},
        {"status zero", bulk("0,0,0,0,0,0,0,0,0", ""), statusLine("(null)", kZeros)},
        {"status 29 shares its name", bulk("29,0,0,0,0,0,0,0,0", ""),
         statusLine("CSV_ROW_VAR_ERR", kZeros)},
        {"last status", bulk("32,0,0,0,0,0,0,0,0", ""), statusLine("QUREY_TIMEOUT_ERR", kZeros)},
        {"counters printed as received", bulk("1,-1,5,2,1,0,3,007,4", ""),
         statusLine("OK", "-1,5,2,1,0,3,007,4")},
        {"header with CR LF trimmed", "*1,0,0,0,0,0,0,0,0,0\r\r\n\r\n", statusLine("OK", kZeros)},
        {"result without payload", "*1,0,0,0,0,0,0,0,0,-1\r\n", statusLine("OK", kZeros) + "(nil)"},
        {"result with rows", bulk("1,0,0,0,0,0,0,0,0", onePersonPayload()),
         statusLine("OK", kZeros) + kRule + " ID:5 LABELS:Person PROPS:{name:\"Ann\"}\t\n"},
        {"result with no rows", bulk("1,0,1,0,0,0,0,0,0", clitest::emptyResult()),
         statusLine("OK", "0,1,0,0,0,0,0,0")},
        {"result whose payload is malformed", bulk("1,0,0,0,0,0,0,0,0", "\x01\x00"),
         statusLine("OK", kZeros) + "loading string list errordeserialize Return Data error."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        ASSERT_GE(pair.server, 0);
        ASSERT_TRUE(pair.send(c.reply + "@"));
        MemoryOut out;
        EXPECT_EQ(cliReadReply(pair.client, out.file()), CLI_CONTINUE);
        EXPECT_EQ(out.text(), c.output);
        // A separate buffer keeps the output of the trailing "@" apart from that of the reply
        // under test.
        MemoryOut next;
        EXPECT_EQ(cliReadReply(pair.client, next.file()), CLI_CONTINUE);
        EXPECT_EQ(next.text(), "OK\n");
    }
}

// Replies that break the framing end the session with a message; a reply
// that never starts ends the program.
TEST_F(ReplyReaderTest, BrokenRepliesStopWithAClearMessage) {
    // Shared start of the messages for replies that end too early; each case adds the bytes
    // received and the bytes expected.
    const std::string cut = "protocol error, reply ended after ";
    // The expected byte count of a result body includes its closing CR LF: 5 announced bytes are
    // reported as 7, and 2147483647 as 2147483649, which no longer fits a signed 32-bit number.
    // Text replies have no such ending, so 10 stays 10. The INFO and ERROR headings and the status
    // line are printed before the broken part is met, so they precede the message.
    const ReplyCase cases[] = {
        {"unknown reply byte", "?", "protocol error, got '?' as reply type byte\n"},
        {"length not a number", "#abc\r\n", "INFO:\nprotocol error, bad length line \"abc\"\n"},
        {"negative length", "$-5\r\n", "ERROR:\nprotocol error, bad length line \"-5\"\n"},
        {"length line cut", "#", "INFO:\nprotocol error, bad length line \"\"\n"},
        {"text shorter than announced", "#10\r\nabc", "INFO:\n" + cut + "3 of 10 bytes\n"},
        {"huge announced text", "#999999999999\r\nab", "INFO:\n" + cut + "2 of 999999999999 bytes\n"},
        {"too few header fields", "*1,0,0\r\n", "protocol error, bad result header \"1,0,0\"\n"},
        {"too many header fields", "*1,0,0,0,0,0,0,0,0,0,0\r\n",
         "protocol error, bad result header \"1,0,0,0,0,0,0,0,0,0,0\"\n"},
        {"body length not a number", "*1,0,0,0,0,0,0,0,0,x\r\n",
         "protocol error, bad result header \"1,0,0,0,0,0,0,0,0,x\"\n"},
        {"header with control bytes is escaped", std::string("*\x1b[2J\r\n"),
         "protocol error, bad result header \"\\x1b[2J\"\n"},
        {"body shorter than announced", "*1,0,0,0,0,0,0,0,0,5\r\nab",
         statusLine("OK", kZeros) + cut + "2 of 7 bytes\n"},
        {"body without CR LF", "*1,0,0,0,0,0,0,0,0,0\r\nXY",
         statusLine("OK", kZeros) + "protocol error, no CR LF after the result body, got \"XY\"\n"},
        {"huge announced body", "*1,0,0,0,0,0,0,0,0,2147483647\r\n\x01",
         statusLine("OK", kZeros) + cut + "1 of 2147483649 bytes\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        ASSERT_GE(pair.server, 0);
        ASSERT_TRUE(pair.send(c.reply));
        // Closing after the send still lets the client receive the bytes already sent; it then
        // meets the end of the stream instead of waiting for more.
        pair.closeServer();
        MemoryOut out;
        EXPECT_EQ(cliReadReply(pair.client, out.file()), CLI_STOP);
        EXPECT_EQ(out.text(), c.output);
    }
}

TEST_F(ReplyReaderTest, ConnectionClosedBeforeAReplyIsLost) {
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    pair.closeServer();
    MemoryOut out;
    // The stream ends where the type byte should be. This gives CLI_LOST and no output, while an
    // end inside a reply gives CLI_STOP and a message.
    EXPECT_EQ(cliReadReply(pair.client, out.file()), CLI_LOST);
    EXPECT_EQ(out.text(), "");
}

TEST_F(ReplyReaderTest, RepliesSplitAcrossManySendsReadTheSame) {
    // Four replies back to back: a result, an information text, an error and an OK. They share one
    // connection, so a miscounted length in one would spoil the next.
    const std::string replies = bulk("1,0,0,0,0,0,0,0,0", onePersonPayload()) + "#7\r\ndefault" +
                                "$3\r\nbad" + "@";
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    // Sends one byte at a time with a short pause, so the client has to assemble type bytes,
    // length lines and bodies from partial reads. The thread uses pair and replies by reference,
    // so both must outlive it.
    std::thread server([&] {
        for (char ch : replies) {
            pair.send(std::string(1, ch));
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    MemoryOut out;
    // EXPECT and not ASSERT: an early return here would destroy a thread that has not been joined,
    // which ends the whole test program.
    for (int i = 0; i < 4; i++) EXPECT_EQ(cliReadReply(pair.client, out.file()), CLI_CONTINUE);
    server.join();
    EXPECT_EQ(out.text(), statusLine("OK", kZeros) + kRule +
                              " ID:5 LABELS:Person PROPS:{name:\"Ann\"}\t\n" +
                              "INFO:\ndefault" + "ERROR:\nbad" + "OK\n");
}

TEST_F(ReplyReaderTest, ReadLineTrimsLineEnds) {
    LoopbackPair pair;
    ASSERT_GE(pair.server, 0);
    ASSERT_TRUE(pair.send("\r12,3\r\n\n tail"));
    pair.closeServer();
    // The bytes split into four reads: "\r12,3\r\n" loses the CR at both ends, the lone "\n" gives
    // an empty line, " tail" keeps its space and needs no line end, and the end of the stream
    // gives an empty string and not null.
    const char *expect[] = {"12,3", "", " tail", ""};
    for (const char *e : expect) {
        sds line = cliReadLine(pair.client);
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(std::string(line, sdslen(line)), e);
        // The line belongs to the caller, who has to free it.
        sdsfree(line);
    }
}

// The output of a text reply on a terminal: a missing final line break is
// added so that the prompt starts on its own line.
class TerminalOut {
public:
    // Opens a pseudo-terminal pair and puts a stdio stream on the slave side, so that code under
    // test sees a real terminal. If an early step fails, file_ stays null, which the test has to
    // check before using the object. O_NOCTTY keeps the terminal from becoming the controlling one
    // of the test process.
    TerminalOut() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
        if (slave < 0) return;
        termios raw;
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);  // no line-end translation
        tcsetattr(slave, TCSANOW, &raw);
        file_ = fdopen(slave, "w");
    }
    ~TerminalOut() {
        // Closing the stream also closes the slave descriptor, which fdopen took over.
        if (file_ != nullptr) fclose(file_);
        if (master_ >= 0) close(master_);
    }
    FILE *file() { return file_; }
    // Flushes the stream and collects what arrives on the master side. It needs a non-null file_,
    // and it consumes the output, so a second call returns just what was written since.
    std::string text() {
        fflush(file_);
        std::string got;
        pollfd pfd{master_, POLLIN, 0};
        char buf[256];
        // The slave is still open, so no end of file arrives; 100 ms without new data counts as
        // the end of the output.
        while (poll(&pfd, 1, 100) > 0) {
            ssize_t n = read(master_, buf, sizeof(buf));
            if (n <= 0) break;
            got.append(buf, static_cast<size_t>(n));
        }
        return got;
    }

private:
    int master_ = -1;
    FILE *file_ = nullptr;
};

TEST_F(ReplyReaderTest, TextOnATerminalEndsWithALineBreak) {
    // The break is added when the text does not already end in one, so "default\r\n" stays as it
    // is. Empty text gets one as well, which leaves a blank line after "ERROR:".
    const ReplyCase cases[] = {
        {"text ending in a line break", "#9\r\ndefault\r\n", "INFO:\ndefault\r\n"},
        {"text without one", "#7\r\ndefault", "INFO:\ndefault\n"},
        {"empty text", "$0\r\n", "ERROR:\n\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TerminalOut term;
        ASSERT_NE(term.file(), nullptr) << "no pseudo-terminal";
        ASSERT_TRUE(isatty(fileno(term.file())));
        LoopbackPair pair;
        ASSERT_TRUE(pair.send(c.reply));
        EXPECT_EQ(cliReadReply(pair.client, term.file()), CLI_CONTINUE);
        EXPECT_EQ(term.text(), c.output);
    }
}

TEST_F(ReplyReaderTest, FailedOutputStopsTheSession) {
    const std::string replies[] = {"#7\r\ndefault", "@", bulk("1,0,0,0,0,0,0,0,0", onePersonPayload())};
    for (const std::string &reply : replies) {
        SCOPED_TRACE(reply);
        LoopbackPair pair;
        ASSERT_TRUE(pair.send(reply));
        // Writes to /dev/full fail with a "no space" error. With a buffered stream that error can
        // stay hidden until a flush, so even the three bytes of "OK\n" have to be flushed and
        // checked before the reader returns.
        FILE *full = fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        EXPECT_EQ(cliReadReply(pair.client, full), CLI_STOP);
        fclose(full);
    }
}

// A receive error inside a reply (here the socket's receive time-out, as the
// server stops sending mid-reply) ends the session without a message.
TEST_F(ReplyReaderTest, UnreadableReplyLineStopsTheSession) {
    // The headings for text replies are out before the length line is read, so they appear even
    // though the line never completes. A result prints nothing until its header has been read.
    const ReplyCase cases[] = {
        {"information length", "#", "INFO:\n"},
        {"error length", "$1", "ERROR:\n"},
        {"result header", "*1,0,0", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair;
        ASSERT_GE(pair.server, 0);
        // 100 ms. The server side stays open, so the client gets a receive error and not an end of
        // stream; with a closed connection the same "#" would give a "bad length line" message.
        timeval tv{0, 100 * 1000};
        ASSERT_EQ(setsockopt(pair.client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)), 0);
        ASSERT_TRUE(pair.send(c.reply));
        MemoryOut out;
        EXPECT_EQ(cliReadReply(pair.client, out.file()), CLI_STOP);
        EXPECT_EQ(out.text(), c.output);
    }
}

// --- the request reader --------------------------------------------------------

struct InputCase {
    const char *name;
    std::string input;
    std::vector<std::string> requests;  // until end of input
    // Prompts are written once for each line read and once more for the attempt that meets the end
    // of input: two lines give three.
    int prompts;
};

TEST(GetStdString, JoinsContinuedLinesAndDropsTheLineEnd) {
    korvetest::MemoryBaseline memory;
    // Long enough to show that a line is neither split into several requests nor prompted for
    // again part way through.
    const std::string longLine(100000, 'q');
    // A backslash continues the request just when it stands directly before the line end: it is
    // dropped and the line break is kept, so "a\\\n" and "b\n" join to "a\nb". A request still
    // waiting for its continuation at the end of input is discarded.
    const InputCase cases[] = {
        {"continued line", "MATCH (n)\\\nRETURN n\n", {"MATCH (n)\nRETURN n"}, 3},
        {"three lines", "a\\\nb\\\nc\n", {"a\nb\nc"}, 4},
        {"lone backslash line", "\\\nx\n", {"\nx"}, 3},
        {"backslash inside a line", "a\\b\n", {"a\\b"}, 2},
        {"empty line", "\n", {""}, 2},
        {"continued then empty", "a\\\n\n", {"a\n"}, 3},
        {"last line without line end", "one\ntwo", {"one", "two"}, 3},
        {"end of input while continuing", "a\\\n", {}, 2},
        {"no input", "", {}, 1},
        {"long line is one request", longLine + "\n", {longLine}, 2},
        {"long continued line", longLine + "\\\n" + longLine + "\n", {longLine + "\n" + longLine}, 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FILE *in = fmemopen(const_cast<char *>(c.input.data()), c.input.size(), "r");
        if (c.input.empty()) in = fopen("/dev/null", "r");
        ASSERT_NE(in, nullptr);
        MemoryOut out;
        std::vector<std::string> got;
        // Null marks the end of input. An empty line yields an empty but non-null string, so it
        // does not end the loop.
        while (sds request = getStdString(in, out.file())) {
            got.emplace_back(request, sdslen(request));
            sdsfree(request);
        }
        fclose(in);
        EXPECT_EQ(got, c.requests);
        std::string prompts;
        for (int i = 0; i < c.prompts; i++) prompts += "\n>";
        EXPECT_EQ(out.text(), prompts);
    }
    memory.expectBalanced();
}

// --- options -------------------------------------------------------------------

TEST(ParseOptions, ReadsHostAndPortPairs) {
    // The stop value is the index of the first argument not consumed, counting the program name as
    // 0. An unknown option or an option lacking its value stops the parser there, so in "-x 1 -p
    // 9000" the result is 1 and the port keeps its default 8839. The host is compared after
    // look-up, which turns "localhost" into 127.0.0.1.
    struct {
        std::vector<const char *> args;
        int stop;
        const char *host;
        int port;
    } cases[] = {
        {{}, 1, "127.0.0.1", 8839},
        {{"-p", "9000", "-h", "localhost"}, 5, "127.0.0.1", 9000},
        {{"-h", "192.0.2.7"}, 3, "192.0.2.7", 8839},
        {{"-x", "1", "-p", "9000"}, 1, "127.0.0.1", 8839},
        {{"-p", "9000", "extra"}, 3, "127.0.0.1", 9000},
        {{"-p"}, 1, "127.0.0.1", 8839},
        {{"-p", "65535", "-e", "RETURN 1", "--format", "csv", "--continue-on-error"}, 8, "127.0.0.1", 65535},
    };
    for (const auto &c : cases) {
        // The literals are passed without const although they must not be written to. That works
        // here because no case uses "-a", whose value the parser overwrites.
        std::vector<char *> argv{const_cast<char *>("korvedb-cli")};
        std::string joined;
        for (const char *a : c.args) {
            argv.push_back(const_cast<char *>(a));
            joined += std::string(a) + " ";
        }
        SCOPED_TRACE(joined);
        cliConfig config;
        cliConfigInit(&config);
        MemoryOut out;
        EXPECT_EQ(parseOptions(&config, static_cast<int>(argv.size()), argv.data(), out.file()), c.stop);
        EXPECT_STREQ(config.hostip, c.host);
        EXPECT_EQ(config.hostport, c.port);
        EXPECT_EQ(out.text(), "");
    }
}

TEST(ParseOptions, PasswordAndTlsOptions) {
    // Writable arrays and not literals, because the parser blanks the password inside argv.
    char prog[] = "korvedb-cli", h[] = "-h", host[] = "::1", a[] = "-a", pw[] = "s3cret", tls[] = "--tls",
         ca[] = "--cacert", caFile[] = "ca.pem", cert[] = "--cert", certFile[] = "c.pem", key[] = "--key",
         keyFile[] = "k.pem", extra[] = "extra";
    char *argv[] = {prog, h, host, a, pw, tls, ca, caFile, cert, certFile, key, keyFile, extra};
    cliConfig config;
    cliConfigInit(&config);
    MemoryOut out;
    // Twelve entries are consumed, program name included, so the index returned is that of
    // "extra".
    EXPECT_EQ(parseOptions(&config, 13, argv, out.file()), 12);
    EXPECT_STREQ(config.hostip, "::1");
    EXPECT_STREQ(config.hostname, "::1");
    ASSERT_NE(config.password, nullptr);
    // The text survives although the argument is blanked, so the configuration must hold a copy of
    // its own.
    EXPECT_STREQ(config.password, "s3cret");
    EXPECT_EQ(pw[0], '\0') << "the password stays in the process list";
    EXPECT_EQ(config.tls, 1);
    EXPECT_STREQ(config.cacert, "ca.pem");
    EXPECT_STREQ(config.cert, "c.pem");
    EXPECT_STREQ(config.key, "k.pem");
    cliConfigFree(&config);
    EXPECT_EQ(config.password, nullptr);
}

TEST(ParseOptions, PasswordComesFromTheEnvironment) {
    setenv(CLI_PASSWORD_ENV, "from-env", 1);
    cliConfig config;
    cliConfigInit(&config);
    // The variable is read by cliConfigInit, so it can go at once; the second initialisation below
    // depends on it being gone.
    unsetenv(CLI_PASSWORD_ENV);
    ASSERT_NE(config.password, nullptr);
    EXPECT_STREQ(config.password, "from-env");
    cliConfigFree(&config);
    cliConfigInit(&config);
    EXPECT_EQ(config.password, nullptr);
}

TEST(ParseOptions, UnresolvableHostIsReported) {
    // Two dots in a row make an empty label, which a host name may not contain, so the look-up
    // fails whatever names the network knows.
    char *argv[] = {const_cast<char *>("korvedb-cli"), const_cast<char *>("-h"),
                    const_cast<char *>("a..b")};
    cliConfig config;
    cliConfigInit(&config);
    MemoryOut out;
    EXPECT_EQ(parseOptions(&config, 3, argv, out.file()), CLI_PARSE_UNRESOLVED);
    EXPECT_EQ(out.text(), "Can't resolve a..b\n");
}

TEST(CliConnect, ReportsWhereAndWhyItFails) {
    int port;
    {
        // Port 0 lets the system pick a free port, which boundPort then reads back. Connecting to
        // it after the close is refused.
        int listener = anetTcpServer(nullptr, 0, "127.0.0.1");  // closed again: nothing listens
        ASSERT_GE(listener, 0);
        port = clitest::boundPort(listener);
        close(listener);
    }
    cliConfig config;
    cliConfigInit(&config);
    config.hostport = port;
    MemoryOut err;
    EXPECT_EQ(cliConnect(&config, err.file()), -1);
    EXPECT_EQ(err.text(), "Connect to 127.0.0.1:" + std::to_string(port) +
                              "\nConnect: connect: " + strerror(ECONNREFUSED) + "\n\n");
}

}  // namespace
