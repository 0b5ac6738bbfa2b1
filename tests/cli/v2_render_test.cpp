// The console client's protocol-2 side: option parsing of --protocol and
// the text it prints for each kind of value.
#include <gtest/gtest.h>

#include <msgpack.hpp>

#include <functional>

#include "cli/cli.h"
#include "cli/cli_v2.h"
#include "cli_test_util.h"
#include "cli_v2_values.h"
#include "protocol/format.h"

namespace {

using namespace korvecli;
using clitest::body;
using clitest::ext;
using clitest::Packer;

// Each row packs one MessagePack value and names the exact text v2ValueText must print for it.
// Strings are quoted and escaped even at top level, while map keys are printed bare.
TEST(V2ValueText, EveryKind) {
    // A node's payload is an array of id, label list and property map. The path row reuses this
    // lambda, so a change here alters two expected texts.
    auto node = [](Packer &pk) {
        ext(pk, V2_EXT_NODE, [](Packer &p) {
            p.pack_array(3), p.pack(7), p.pack_array(2), p.pack(std::string("P")), p.pack(std::string("Q"));
            p.pack_map(1), p.pack(std::string("name")), p.pack(std::string("Ann"));
        });
    };
    // The five elements are relationship id 3, type KNOWS, start node 7, end node 8 and the
    // properties. The empty map leaves no braces in the text: "[#3:KNOWS 7->8]".
    auto rel = [](Packer &pk) {
        ext(pk, V2_EXT_RELATIONSHIP, [](Packer &p) {
            p.pack_array(5), p.pack(3), p.pack(std::string("KNOWS")), p.pack(7), p.pack(8), p.pack_map(0);
        });
    };
    struct Case {
        std::function<void(Packer &)> fill;
        std::string text;
    } cases[] = {
        {[](Packer &pk) { pk.pack_nil(); }, "null"},
        {[](Packer &pk) { pk.pack(false); }, "false"},
        {[](Packer &pk) { pk.pack(-12); }, "-12"},
        {[](Packer &pk) { pk.pack_double(2.5); }, "2.5"},
        {[](Packer &pk) { pk.pack_double(0.1); }, "0.1"},
        {[](Packer &pk) { pk.pack(std::string("say \"hi\"\n")); }, "\"say \\\"hi\\\"\\n\""},
        {[](Packer &pk) { pk.pack_bin(3), pk.pack_bin_body("abc", 3); }, "<3 bytes>"},
        {[](Packer &pk) { pk.pack_array(2), pk.pack(1), pk.pack(std::string("a")); }, "[1, \"a\"]"},
        {[](Packer &pk) { pk.pack_map(2), pk.pack(std::string("a")), pk.pack(1), pk.pack(std::string("b")), pk.pack_nil(); },
         "{a: 1, b: null}"},
        {[](Packer &pk) { pk.pack_map(0); }, "{}"},
        {node, "(#7:P:Q {name: \"Ann\"})"},
        {rel, "[#3:KNOWS 7->8]"},
        {[&](Packer &pk) {
             // A path's payload alternates node, relationship, node, each a nested extension value
             // of its own. The last node has neither labels nor properties, so it shrinks to
             // "(#8)".
             ext(pk, V2_EXT_PATH, [&](Packer &p) {
                 p.pack_array(3);
                 node(p);
                 rel(p);
                 ext(p, V2_EXT_NODE, [](Packer &q) { q.pack_array(3), q.pack(8), q.pack_array(0), q.pack_map(0); });
             });
         },
         "(#7:P:Q {name: \"Ann\"})-[#3:KNOWS 7->8]-(#8)"},
        // Temporal values read as the strings protocol 1 sends for them.
        {[](Packer &pk) { ext(pk, V2_EXT_DATE, [](Packer &p) { p.pack_array(1), p.pack(-1); }); }, "\"1969-12-31\""},
        {[](Packer &pk) {
             // The payload is UTC seconds, nanoseconds, offset in seconds and zone name.
             // 1704063600 is 2023-12-31 23:00 UTC; adding 3600 gives midnight on 1 January 2024.
             // The same type, 20, with an undecodable body falls back to "(value of type 20)" in a
             // later row.
             ext(pk, V2_EXT_DATE + 4, [](Packer &p) {
                 p.pack_array(4), p.pack(1704063600), p.pack(0), p.pack(3600), p.pack(std::string("Europe/Stockholm"));
             });
         },
         "\"2024-01-01T00:00+01:00[Europe/Stockholm]\""},
        {[](Packer &pk) {
             pk.pack_array(1);
             // The elements are months, days, seconds and nanoseconds: 14 months become 1Y2M, and
             // 4 s with 5 ns become 4.000000005S. Inside a list the text keeps its quotes.
             ext(pk, V2_EXT_DURATION, [](Packer &p) { p.pack_array(4), p.pack(14), p.pack(3), p.pack(4), p.pack(5); });
         },
         "[\"P1Y2M3DT4.000000005S\"]"},
        {[](Packer &pk) { pk.pack_ext(1, 20).pack_ext_body("x", 1); }, "(value of type 20)"},
        {[](Packer &pk) { ext(pk, V2_EXT_DATE, [](Packer &p) { p.pack_array(1), p.pack(int64_t{1} << 50); }); },
         "(value of type 16)"},
        {[](Packer &pk) { pk.pack_ext(1, 22).pack_ext_body("x", 1); }, "(value of type 22)"},
        {[](Packer &pk) { pk.pack_ext(1, V2_EXT_NODE).pack_ext_body("\xc1", 1); }, "(bad value)"},
    };
    for (const Case &c : cases) {
        // Encoded bytes may contain zeros, so the length goes along with the pointer.
        std::string b = body(c.fill);
        EXPECT_EQ(v2ValueText(b.data(), b.size()), c.text);
    }
    // The server sends every float as a float 64, whole ones too.
    char whole[9];
    // Nine bytes hold the type byte and the eight-byte double. msgpack-c's pack_double can write a
    // whole number as an integer, which would lose the ".0" checked here.
    v2Float64(whole, 2.0);
    EXPECT_EQ(v2ValueText(whole, sizeof whole), "2.0");
}

TEST(ParseOptions, ProtocolAndPortValuesAreChecked) {
    struct Case {
        std::vector<const char *> args;
        // The expected return value: the argv index where parsing stopped, counting the program
        // name, so no options give 1 and "--protocol 1" gives 3. Refused values give a negative or
        // CLI_PARSE_BAD result.
        int stop;
        // cliConfigInit sets 2, and a refused option must leave that in place.
        int protocol;
        std::string out;
    } cases[] = {
        {{}, 1, 2, ""},
        {{"--protocol", "1"}, 3, 1, ""},
        {{"-p", "9000", "--protocol", "2"}, 5, 2, ""},
        {{"--protocol", "3"}, -1, 2, "Unknown protocol 3\n"},
        {{"--protocol", "v1"}, CLI_PARSE_BAD, 2, "Unknown protocol v1\n"},
        // A port is all digits and in range; nothing is taken from a bad one.
        {{"-p", "12ab"}, CLI_PARSE_BAD, 2, "Bad port 12ab\n"},
        {{"-p", "0"}, CLI_PARSE_BAD, 2, "Bad port 0\n"},
        {{"-p", "65536"}, CLI_PARSE_BAD, 2, "Bad port 65536\n"},
        {{"-p", ""}, CLI_PARSE_BAD, 2, "Bad port \n"},
    };
    for (const Case &c : cases) {
        // Index 0 is the program name, as in main. There is no terminating null pointer, so only
        // the count passed below marks the end.
        std::vector<char *> argv{const_cast<char *>("korvedb-cli")};
        for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
        cliConfig config;
        cliConfigInit(&config);
        clitest::MemoryOut out;
        EXPECT_EQ(parseOptions(&config, static_cast<int>(argv.size()), argv.data(), out.file()), c.stop);
        EXPECT_EQ(config.protocol, c.protocol);
        EXPECT_EQ(out.text(), c.out);
    }
}

}  // namespace
