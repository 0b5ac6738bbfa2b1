// Framing of the master's stream: writes with their database position and
// keep-alives, split however the network delivers them.
#include "persist/frame.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "repl_fixture.h"
#include "test_support.h"

namespace {

using korverepltest::frameOf;

// 1 << 20 is 1048576, so the malformed cases that announce 1048577 bytes, as text or as
// parameters, are just one over it.
constexpr size_t LIMIT = 1 << 20;

// What a receiver makes of a stream: "W<pos>:<text>" per write (then
// "+<params>" when it has parameters), "K" per
// keep-alive, "!" at a malformed frame (and nothing after it).
struct Splitter {
    // Bytes received but not yet consumed. Between calls it starts at a frame boundary, so a
    // partial frame is parsed again from its first byte when more arrives.
    std::string buffer;
    std::vector<std::string> events;
    // Once set it stays set: later calls to feed return before they touch the buffer or the
    // events.
    bool broken = false;

    // Takes as many whole frames as the buffer holds, moving off past each one, and removes them
    // together at the end.
    void feed(const std::string &bytes) {
        if (broken) return;
        buffer += bytes;
        size_t off = 0;
        for (;;) {
            replFrame f{};
            size_t used = 0;
            replFrameKind kind = replFrameParse(buffer.data() + off, buffer.size() - off, LIMIT, &f, &used);
            if (kind == REPL_FRAME_INCOMPLETE) {
                EXPECT_EQ(used, 0u);
                break;
            }
            if (kind == REPL_FRAME_MALFORMED) {
                EXPECT_EQ(used, 0u);
                events.push_back("!");
                broken = true;
                break;
            }
            // A frame that consumed nothing would leave off where it was, and the loop would parse
            // the same bytes forever. ASSERT leaves feed here, which works because feed returns
            // void.
            ASSERT_GT(used, 0u);
            if (kind == REPL_FRAME_KEEPALIVE)
                events.push_back("K");
            else
                events.push_back("W" + std::to_string(f.dbpos) + ":" + std::string(f.text, f.len) +
                                 (f.params.empty() ? "" : "+" + std::string(f.params)));
            off += used;
        }
        // Events hold their own string copies by now, so erasing the parsed bytes cannot change
        // them. After a malformed frame off still points at it, so the bad bytes stay at the front
        // of the buffer.
        buffer.erase(0, off);
    }
};

TEST(ReplFrame, CreatedFramesParseBack) {
    korvetest::MemoryBaseline memory;
    struct Case {
        std::string text;
        long pos;
        std::string params;
        std::string wire;
    };
    // The header counts bytes: "CREATE (a:User)" is 15 long, hence $15, and position 0 follows.
    // With parameters the lead is % and a third number gives their length, as in %16,1,4. Texts
    // and parameters that themselves look like frames or keep-alives show that the payload is
    // taken by length, not scanned. The case with a NUL byte passes explicit lengths, 3 and 11,
    // because a plain literal would end at the NUL.
    const Case cases[] = {
        {"CREATE (a:User)", 0, "", "$15,0\r\nCREATE (a:User)"},
        {"DROP DATABASE x", REPL_NO_DATABASE, "", "$15,-1\r\nDROP DATABASE x"},
        {"SET n.v = '$9,0\r\n'", 7, "", "$18,7\r\nSET n.v = '$9,0\r\n'"},
        {"", 3, "", "$0,3\r\n"},
        {std::string("a\nb\r\n#6\r\nPING\r\n"), 2147483647, "", "$15,2147483647\r\na\nb\r\n#6\r\nPING\r\n"},
        // With parameters: their bytes follow the text, whatever they hold.
        {"CREATE ({k: $k})", 1, "\x81\xa1k\x07", "%16,1,4\r\nCREATE ({k: $k})\x81\xa1k\x07"},
        {"CREATE ()", REPL_NO_DATABASE, "$1,0\r\n%", "%9,-1,7\r\nCREATE ()$1,0\r\n%"},
        {"", 0, std::string("\0\r\n", 3), std::string("%0,0,3\r\n\0\r\n", 11)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wire);
        std::string wire = frameOf(c.text, c.pos, c.params);
        EXPECT_EQ(wire, c.wire);
        replFrame f{};
        size_t used = 0;
        ASSERT_EQ(replFrameParse(wire.data(), wire.size(), LIMIT, &f, &used), REPL_FRAME_WRITE);
        // Consumption covers header, text and parameters: for the first case 7 + 15 = 22 bytes.
        EXPECT_EQ(used, wire.size());
        EXPECT_EQ(std::string(f.text, f.len), c.text);
        EXPECT_EQ(f.dbpos, c.pos);
        EXPECT_EQ(std::string(f.params), c.params);
    }
    memory.expectBalanced();
}

// A stream with writes and both kinds of keep-alive, cut into pieces of every
// size: the receiver must see the same events whatever the cuts.
TEST(ReplFrame, StreamSplitAnywhereGivesTheSameEvents) {
    // The newline inside the parameters "P\n" belongs to the write, while the bare ones between
    // frames each count as a keep-alive.
    const std::string stream = "\n" + frameOf("CREATE (:A)", 0) + "#6\r\nPING\r\n" + frameOf("DELETE n", 12) +
                               frameOf("CREATE DATABASE x", REPL_NO_DATABASE) + "\n\n" + frameOf("SET a=$a", 1, "P\n") +
                               frameOf("SET a=1", 1);
    const std::vector<std::string> expected = {"K", "W0:CREATE (:A)", "K", "W12:DELETE n", "W-1:CREATE DATABASE x",
                                               "K", "K", "W1:SET a=$a+P\n", "W1:SET a=1"};
    // A piece of 1 delivers byte by byte; a piece of stream.size() delivers everything in one
    // call.
    for (size_t piece = 1; piece <= stream.size(); piece++) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        Splitter s;
        for (size_t at = 0; at < stream.size(); at += piece) s.feed(stream.substr(at, piece));
        EXPECT_EQ(s.events, expected);
        EXPECT_TRUE(s.buffer.empty());
    }
    // Two cuts at every pair of positions, for the three-piece deliveries.
    for (size_t a = 1; a < stream.size(); a++) {
        // The second cut starts at the first and moves on in steps of 7. When b equals a the
        // middle delivery is empty, which must add no event.
        for (size_t b = a; b < stream.size(); b += 7) {
            Splitter s;
            s.feed(stream.substr(0, a));
            s.feed(stream.substr(a, b - a));
            s.feed(stream.substr(b));
            ASSERT_EQ(s.events, expected) << "cuts at " << a << " and " << b;
        }
    }
}

TEST(ReplFrame, SeveralFramesInOneReadRunInOrder) {
    Splitter s;
    // The last frame announces 5 bytes of text but only "CRE" has arrived, so it yields no event
    // yet; "AT" later completes it as "CREAT".
    s.feed(frameOf("CREATE (:A)", 0) + frameOf("CREATE (:B)", 0) + frameOf("CREATE (:C)", 1) + "$5,0\r\nCRE");
    EXPECT_EQ(s.events, (std::vector<std::string>{"W0:CREATE (:A)", "W0:CREATE (:B)", "W1:CREATE (:C)"}));
    EXPECT_EQ(s.buffer, "$5,0\r\nCRE") << "the incomplete frame waits for the rest";
    s.feed("AT");
    EXPECT_EQ(s.events.back(), "W0:CREAT");
}

TEST(ReplFrame, MalformedInputIsRecognisedAtOnce) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    // Each input must be refused outright, not reported as incomplete. "$1048577,0\r\n" has no
    // text behind it, so the header alone has to decide. The length with too many digits is
    // refused although its value is only 1, and a % frame must announce at least one byte of
    // parameters.
    const Case cases[] = {
        {"plain request text", "CREATE (:A)"},
        {"a result reply", "*1,0,0,0,0,0,0,0,0,0\r\n\r\n"},
        {"an error reply", "$5\r\nerror"},
        {"the transfer's size line", "$123\r\n"},
        {"a CR LF is no keep-alive", "\r\n"},
        {"information other than PING", "#5\r\nHELLO"},
        {"PING in lower case", "#6\r\nping\r\n"},
        {"no length", "$,0\r\nx"},
        {"signed length", "$-3,0\r\nabc"},
        {"letters in the length", "$1a,0\r\nx"},
        {"no position", "$1,\r\nx"},
        {"other negative position", "$1,-2\r\nx"},
        {"double sign", "$1,--1\r\nx"},
        {"position too large", "$1,2147483648\r\nx"},
        {"CR without LF", "$1,0\rXx"},
        {"separator other than a comma", "$1;0\r\nx"},
        {"length above the limit", "$1048577,0\r\n"},
        {"length with too many digits", "$00000000000000000001,0\r\n"},
        {"parameters without their length", "%1,0\r\nx"},
        {"parameters of length 0", "%1,0,0\r\nx"},
        {"parameters above the limit", "%1,0,1048577\r\nx"},
        {"signed parameter length", "%1,0,-1\r\nx"},
        {"a fourth number", "%1,0,1,1\r\nxy"},
        {"parameter length on the plain form", "$1,0,1\r\nxy"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        replFrame f{};
        // Starting from 99 proves that the parser itself writes the 0 checked below.
        size_t used = 99;
        EXPECT_EQ(replFrameParse(c.bytes.data(), c.bytes.size(), LIMIT, &f, &used), REPL_FRAME_MALFORMED);
        EXPECT_EQ(used, 0u);
        // A receiver stops at the bad frame and runs nothing after it.
        Splitter s;
        s.feed(frameOf("CREATE (:Ok)", 0) + c.bytes + frameOf("CREATE (:After)", 0));
        EXPECT_EQ(s.events, (std::vector<std::string>{"W0:CREATE (:Ok)", "!"}));
    }
}

TEST(ReplFrame, EveryPrefixOfAValidFrameIsIncomplete) {
    for (const std::string &whole : {frameOf("MERGE (n:X)", 5), frameOf("CREATE ()", REPL_NO_DATABASE),
                                     frameOf("SET n.k = $k", 2, "\x81\xa1k\x01"), std::string("#6\r\nPING\r\n")}) {
        // Starts at 0, so empty input counts as incomplete too, and stops one byte short of the
        // whole frame.
        for (size_t n = 0; n < whole.size(); n++) {
            replFrame f{};
            size_t used = 99;
            // The remaining bytes still lie in memory behind the first n, so a parser that ignored
            // the given length would find a complete frame and fail here.
            EXPECT_EQ(replFrameParse(whole.data(), n, LIMIT, &f, &used), REPL_FRAME_INCOMPLETE)
                << whole << " cut after " << n;
            EXPECT_EQ(used, 0u);
        }
    }
}

}  // namespace
