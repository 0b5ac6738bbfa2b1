// Configuration reading and applying, the case-insensitive text tests, and
// the write-request test.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/util.h"
#include "graph/path_match.h"
#include "server/config.h"
#include "server/persistence.h"
#include "server/server.h"
#include "test_support.h"

namespace {

using Strings = std::vector<std::string>;

// Checks how settings travel from a file and the command line into the process-wide server and
// g_config_ variables, and tests two text comparisons and the recognition of one statement.
// readPairs exercises the file reader alone, while loadWith prepares a file and an argument vector
// and runs the whole load, after which the tests look at the variables. Those outlive a test, so
// the ConfigTest fixture sets and restores some of them around it. A file written by loadWith
// stays in place for the next load until it is overwritten or removed.
Strings readPairs(const std::string &content, bool *found = nullptr) {
    korvetest::writeFile("test.conf", content);
    // The loop below tests items first, because a failed read leaves this -1, or whatever the
    // caller had, in place.
    int count = -1;
    char **items = readConfig("test.conf", &count);
    if (found) *found = items != nullptr;
    Strings out;
    // Copies the strings, since configFree releases the originals before the result is returned.
    for (int i = 0; items && i < count; i++) out.push_back(items[i]);
    configFree(count, items);
    return out;
}

// Runs loadServerConfig with "korve.conf" holding conf (none when empty) and
// the given command-line arguments.
void loadWith(const std::string &conf, Strings args) {
    // Empty conf does not delete a file left by an earlier call, so a test that wants a load
    // without one has to remove it first.
    if (!conf.empty()) korvetest::writeFile(KORVE_CONFIG_FILE, conf);
    // Takes the place of the program name in argv[0], so the key and value pairs start at index 1.
    args.insert(args.begin(), "korvedb-server");
    std::vector<char *> argv;
    // The pointers lead into the strings of args, so they are collected after the insert above,
    // which may move those strings, and they hold for as long as args does.
    for (auto &a : args) argv.push_back(a.data());
    loadServerConfig(static_cast<int>(argv.size()), argv.data());
}

class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Known starting values: the tests expect LL_WARNING wherever no valid log-level was
        // given.
        g_config_logLevel = LL_WARNING;
        g_config_queryTimeout = 5;
    }
    void TearDown() override {
        // Has to go before the balance check below, or the host name would count as memory still
        // held. Tests that set other strings, such as server.dir, end with a load that brings them
        // back to null.
        sdsfree(server.masterhost);
        server.masterhost = nullptr;
        g_config_logLevel = LL_DEBUG;
        memory_.expectBalanced();
    }
    korvetest::ScopedWorkDir dir_;
    korvetest::MemoryBaseline memory_;
};

TEST_F(ConfigTest, ReadConfigTakesKeyAndValueOfEachLine) {
    struct Case {
        const char *name;
        std::string content;
        Strings pairs;
    } cases[] = {
        {"plain", "port 9000\n", {"port", "9000"}},
        {"value keeps no line end", "slave-of-host 10.0.0.5\n", {"slave-of-host", "10.0.0.5"}},
        {"CR LF line end", "port 9000\r\nlog-level 3\r\n", {"port", "9000", "log-level", "3"}},
        {"comments", "# port 1\nport 2\n#log-level 3\n", {"port", "2"}},
        {"blank lines", "\n\nport 1\n   \n\t\n", {"port", "1"}},
        {"key without value is skipped", "port\nlog-level 3\nsave-strategy   \n", {"log-level", "3"}},
        {"extra blanks and words", "  port \t 9000   extra words\n", {"port", "9000"}},
        {"tab separated, no final line end", "port\t9000", {"port", "9000"}},
        {"empty file", "", {}},
        {"long line", "slave-of-host " + std::string(3000, 'h') + "\n", {"slave-of-host", std::string(3000, 'h')}},
    };
    // The pairs come back as one flat list, key then value, so a line that is skipped must drop
    // both of its places or the later keys would shift.
    for (const Case &c : cases) EXPECT_EQ(readPairs(c.content), c.pairs) << c.name;
}

TEST_F(ConfigTest, ReadConfigOfMissingFileIsNull) {
    // An arbitrary mark that shows a failed read does not touch the caller's count.
    int count = 7;
    EXPECT_EQ(readConfig("no-such.conf", &count), nullptr);
    EXPECT_EQ(count, 7);
    // No result to check: the call just has to return when there is nothing to free.
    configFree(0, nullptr);
}

TEST_F(ConfigTest, CommandLineOverridesFileAndDefaultsComeFirst) {
    // Both sources name port and the command line wins with 9100, while max-idletime, which the
    // file alone gives, keeps its 20.
    loadWith("port 9000\nmax-idletime 20\n", {"port", "9100"});
    EXPECT_EQ(server.port, 9100);
    EXPECT_EQ(server.maxidletime, 20);
    EXPECT_EQ(server.saveStrategy, 1);

    // A second load starts again from the defaults.
    std::remove(KORVE_CONFIG_FILE);
    loadWith("", {});
    EXPECT_EQ(server.port, KORVE_DEFAULT_PORT);
    EXPECT_EQ(server.maxidletime, KORVE_DEFAULT_MAXIDLETIME);
    EXPECT_EQ(server.maxRequestSize, KORVE_DEFAULT_MAX_REQUEST);
    EXPECT_EQ(server.masterhost, nullptr);
}

TEST_F(ConfigTest, EveryKeyReachesItsSetting) {
    // save-strategy is set to 0 because its default is 1, as the test above shows, so a key that
    // was ignored would be noticed.
    loadWith("", {"port", "1234", "max-idletime", "7", "save-strategy", "0", "log-level", "2", "query-timeout",
                  "9", "max-request-size", "1048576", "max-reply-backlog", "4096"});
    EXPECT_EQ(server.port, 1234);
    EXPECT_EQ(server.maxidletime, 7);
    EXPECT_EQ(server.saveStrategy, 0);
    EXPECT_EQ(g_config_logLevel, 2);
    EXPECT_EQ(g_config_queryTimeout, 9);
    EXPECT_EQ(server.maxRequestSize, 1048576u);
    EXPECT_EQ(server.maxReplyBacklog, 4096u);
}

TEST_F(ConfigTest, WriteLogKeysReachTheirSettingsAndRefuseOtherValues) {
    loadWith("", {});
    EXPECT_EQ(server.appendonly, 1);
    EXPECT_EQ(server.appendfsync, APPENDFSYNC_ALWAYS);
    EXPECT_EQ(server.autoRewritePercentage, KORVE_DEFAULT_REWRITE_PERCENTAGE);
    EXPECT_EQ(server.autoRewriteMinSize, KORVE_DEFAULT_REWRITE_MIN_SIZE);

    // The mixed case of No and EverySec shows that these words are matched without regard to case.
    loadWith("appendonly No\nappendfsync EverySec\n",
             {"auto-rewrite-percentage", "0", "auto-rewrite-min-size", "4096", "log-load-damaged", "yes",
              "debug-kill-at", "rename", "debug-kill-skip", "3"});
    EXPECT_EQ(server.appendonly, 0);
    EXPECT_EQ(server.appendfsync, APPENDFSYNC_EVERYSEC);
    EXPECT_EQ(server.autoRewritePercentage, 0);
    EXPECT_EQ(server.autoRewriteMinSize, 4096u);
    EXPECT_EQ(server.logLoadDamaged, 1);
    EXPECT_STREQ(server.debugKillAt, "rename");
    EXPECT_EQ(server.debugKillSkip, 3);

    // Refused values leave the defaults.
    loadWith("# nothing\n", {"appendonly", "1", "appendfsync", "sometimes", "auto-rewrite-percentage", "-5",
                              "log-load-damaged", "true"});
    EXPECT_EQ(server.appendonly, 1);
    EXPECT_EQ(server.appendfsync, APPENDFSYNC_ALWAYS);
    EXPECT_EQ(server.autoRewritePercentage, KORVE_DEFAULT_REWRITE_PERCENTAGE);
    EXPECT_EQ(server.logLoadDamaged, 0);
    EXPECT_EQ(server.debugKillAt, nullptr);
}

TEST_F(ConfigTest, SlaveOfPortConnectsOnlyAfterTheHost) {
    // The pairs are applied in the order they are read, and the port is what moves replstate to
    // REPL_CONNECT, provided that the host is already known.
    loadWith("slave-of-host 10.0.0.5\nslave-of-port 8840\n", {});
    ASSERT_NE(server.masterhost, nullptr);
    EXPECT_STREQ(server.masterhost, "10.0.0.5");
    EXPECT_EQ(server.masterport, 8840);
    EXPECT_EQ(server.replstate, REPL_CONNECT);

    // Port first: the host is known (writes are refused) but nothing connects.
    loadWith("slave-of-port 8840\nslave-of-host 10.0.0.5\n", {});
    ASSERT_NE(server.masterhost, nullptr);
    EXPECT_STREQ(server.masterhost, "10.0.0.5");
    EXPECT_EQ(server.masterport, 8840);
    // Also shows that a load resets replstate, which the first half of this test left at
    // REPL_CONNECT.
    EXPECT_EQ(server.replstate, REPL_NONE);
}

TEST_F(ConfigTest, BadValuesAndMissingValuesAreSkipped) {
    // A bad value costs its own pair and nothing more: with "port abc log-level 3" the port keeps
    // its default and the level still becomes 3.
    struct Case {
        Strings args;
        int port;
        int logLevel;
    } cases[] = {
        {{"port", "9100", "log-level"}, 9100, LL_WARNING},  // last key without value
        {{"port"}, KORVE_DEFAULT_PORT, LL_WARNING},
        {{"port", "abc", "log-level", "3"}, KORVE_DEFAULT_PORT, 3},
        {{"port", "70000"}, KORVE_DEFAULT_PORT, LL_WARNING},
        {{"port", "0"}, KORVE_DEFAULT_PORT, LL_WARNING},
        {{"port", "9000abc"}, 9000, LL_WARNING},  // leading digits, as atoi takes them
        {{"log-level", "9"}, KORVE_DEFAULT_PORT, LL_WARNING},
        {{"unknown-key", "1", "port", "9001"}, 9001, LL_WARNING},
    };
    for (const Case &c : cases) {
        // Set again for every case, because an earlier one has changed the level to 3 and the next
        // expects LL_WARNING.
        g_config_logLevel = LL_WARNING;
        loadWith("", c.args);
        EXPECT_EQ(server.port, c.port) << c.args[0];
        EXPECT_EQ(g_config_logLevel, c.logLevel) << c.args[0];
    }
    loadWith("", {"max-request-size", "0", "slave-of-host", ""});
    EXPECT_EQ(server.maxRequestSize, KORVE_DEFAULT_MAX_REQUEST);
    EXPECT_EQ(server.masterhost, nullptr);
}

TEST_F(ConfigTest, AccessKeysReachTheirSettings) {
    loadWith("bind 0.0.0.0  ::   \nrequirepass  two words  \nws-allowed-origins https://a.example, null\n",
             {"protected-mode", "NO", "maxclients", "5", "tls-port", "6380", "tls-replication", "yes", "masterauth",
              "m-pw", "tls-cert-file", "c.pem", "tls-key-file", "k.pem", "tls-ca-cert-file", "ca.pem"});
    ASSERT_NE(server.bindaddrs, nullptr);
    EXPECT_STREQ(server.bindaddrs, "0.0.0.0  ::");
    EXPECT_STREQ(server.requirepass, "two words") << "a password is never cut at a blank";
    EXPECT_STREQ(server.wsAllowedOrigins, "https://a.example, null");
    EXPECT_STREQ(server.masterauth, "m-pw");
    EXPECT_STREQ(server.tlsCertFile, "c.pem");
    EXPECT_STREQ(server.tlsKeyFile, "k.pem");
    EXPECT_STREQ(server.tlsCaCertFile, "ca.pem");
    EXPECT_EQ(server.protectedMode, 0);
    EXPECT_EQ(server.maxclients, 5);
    EXPECT_EQ(server.tlsPort, 6380);
    EXPECT_EQ(server.tlsReplication, 1);

    // Bad values keep the setting; a new load starts from the defaults.
    std::remove(KORVE_CONFIG_FILE);
    // Four refusals: a word that is neither yes nor no, a client limit of 0, a port above 65535,
    // and "1" where yes is needed.
    loadWith("", {"protected-mode", "maybe", "maxclients", "0", "tls-port", "70000", "tls-replication", "1"});
    EXPECT_EQ(server.bindaddrs, nullptr);
    EXPECT_EQ(server.requirepass, nullptr);
    EXPECT_EQ(server.masterauth, nullptr);
    EXPECT_EQ(server.protectedMode, 1);
    EXPECT_EQ(server.maxclients, KORVE_DEFAULT_MAXCLIENTS);
    EXPECT_EQ(server.tlsPort, 0);
    EXPECT_EQ(server.tlsReplication, 0);
}

TEST_F(ConfigTest, FolderKeysReachTheirSettingsAndEmptyValuesRemoveThem) {
    loadWith("dir /srv/korve\nweb-dir /srv/web\n", {});
    EXPECT_STREQ(server.dir, "/srv/korve");
    EXPECT_STREQ(server.webDir, "/srv/web");
    // The empty value from the command line comes after the file's dir and clears it to null
    // instead of storing an empty string.
    loadWith("dir /srv/korve\n", {"dir", "", "web-dir", "/other"});
    EXPECT_EQ(server.dir, nullptr);
    EXPECT_STREQ(server.webDir, "/other");
    std::remove(KORVE_CONFIG_FILE);
    loadWith("", {});
    EXPECT_EQ(server.dir, nullptr);
    EXPECT_EQ(server.webDir, nullptr);
}

// A shorter text equals any longer one that begins with it, and an empty text equals everything.
// Callers that need whole words must compare the lengths themselves.
TEST(TextTests, StrieqComparesOverTheShorterLength) {
    struct Case {
        const char *a, *b;
        int expected;
    } cases[] = {
        {"abc", "ABC", 1}, {"abc", "abd", 0}, {"ab", "ABCD", 1}, {"ABCD", "ab", 1},
        {"", "x", 1},      {"x", "", 1},      {"Zq", "zQ", 1},   {"a", "b", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(strieq(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

// In "abcabd" the search for "ABD" fails at the first 'a' and must start again to succeed at the
// fourth character. In "abcab" the text runs out during that second attempt, which must count as
// no match.
TEST(TextTests, StrcontainsIgnoresCase) {
    struct Case {
        const char *text, *sub;
        int expected;
    } cases[] = {
        {"Sec-WebSocket-Key: x", "sec-websocket-key", 1},
        {"xxSET", "set", 1},
        {"se", "set", 0},
        {"abc", "", 1},
        {"", "a", 0},
        {"abcabd", "ABD", 1},
        {"abcab", "abd", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(strcontains_ignore_case(c.text, c.sub), c.expected) << c.text << " / " << c.sub;
}

// Blanks, comments and one closing semicolon may surround the two words. A second semicolon, a
// further word or a quoted word makes it another statement.
TEST(InfoPersistence, OnlyTheTwoWordsAreTheStatement) {
    korvetest::MemoryBaseline memory;
    struct Case {
        const char *text;
        int expected;
    } cases[] = {
        {"INFO PERSISTENCE", 1},
        {"info persistence", 1},
        {"  Info\tPersistence ;", 1},
        {"INFO PERSISTENCE // why", 1},
        {"/* ask */ INFO PERSISTENCE", 1},
        {"\n\tINFO PERSISTENCE", 1},
        {"INFO", 0},
        {"PERSISTENCE", 0},
        {"INFO PERSISTENCES", 0},
        {"INFOS PERSISTENCE", 0},
        {"INFO PERSISTENCE PERSISTENCE", 0},
        {"INFO PERSISTENCE ; ;", 0},
        {"INFO 'PERSISTENCE'", 0},
        {"MATCH (info) RETURN info", 0},
        {"", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(isInfoPersistence(c.text), c.expected) << c.text;
    EXPECT_EQ(isInfoPersistence(nullptr), 0);
    // Taken after the whole table, so neither accepted nor refused texts may leave memory behind.
    memory.expectBalanced();
}

}  // namespace
