// Password check, accept-time refusals, WebSocket origins and what the log
// may not show, on the in-process server record.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "server/auth.h"
#include "server_fixture.h"

namespace {

using korveservertest::ServerFixture;

// Checks who may connect, log in and send requests, and which request texts count as secret. The
// tests write settings straight into the shared server record, call the decision functions and
// compare their answers with tables of cases. Because that record outlives a single test, the
// teardown resets the password, origin list and limits changed here. The last test goes through a
// connected client instead, to show that the password gate holds for whole requests.
class AuthTest : public ServerFixture {
protected:
    void TearDown() override {
        // Loops over the addresses of the fields, so that the null lands in the record itself and
        // no later test sees a freed string.
        for (sds *text : {&server.requirepass, &server.wsAllowedOrigins}) {
            sdsfree(*text);
            *text = nullptr;
        }
        server.protectedMode = 1;
        server.maxclients = KORVE_DEFAULT_MAXCLIENTS;
        server.tlsPort = 0;
        ServerFixture::TearDown();
    }
};

TEST_F(AuthTest, AuthenticateComparesTheWholePassword) {
    int peer = -1;
    korveDbClient *c = connectClient(&peer);
    EXPECT_EQ(authenticate(c, "pw", 2).kind, AuthResult::noPassword);

    // Gives 9 bytes: "pass", a zero and "word". A comparison that stopped at the zero would accept
    // plain "pass".
    server.requirepass = sdscatlen(sdsnew("pass"), "\0word", 5);  // a zero byte inside
    korveDbClient *fresh = connectClient(&peer);
    EXPECT_EQ(fresh->authenticated, 0) << "clients start unauthenticated once a password is set";
    // The wrong guesses are a prefix of 4 bytes, one byte short at 8, one too long at 10, and
    // empty. The right password comes last, so authenticated is still 0 when each refusal is
    // checked.
    struct Case {
        std::string given;
        AuthResult::Kind kind;
    } cases[] = {
        {"pass", AuthResult::wrongPassword},
        {std::string("pass\0wor", 8), AuthResult::wrongPassword},
        {std::string("pass\0words", 10), AuthResult::wrongPassword},
        {"", AuthResult::wrongPassword},
        {std::string("pass\0word", 9), AuthResult::ok},
    };
    for (const Case &k : cases) {
        AuthResult r = authenticate(fresh, k.given.data(), k.given.size());
        // Failures print the length, because the text itself would appear cut at the zero byte.
        EXPECT_EQ(r.kind, k.kind) << k.given.size();
        if (k.kind == AuthResult::wrongPassword) EXPECT_STREQ(r.message, AUTH_INVALID_MSG);
        EXPECT_EQ(fresh->authenticated, k.kind == AuthResult::ok ? 1 : 0);
    }
}

TEST_F(AuthTest, LoopbackAddresses) {
    // The whole 127.x.x.x range counts, also when written as an IPv4-mapped IPv6 address. Only
    // address text qualifies, so the name "localhost" and an empty string do not.
    struct {
        const char *ip;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true}, {"127.255.0.9", true}, {"::1", true}, {"::ffff:127.0.0.2", true},
        {"10.0.0.1", false}, {"128.0.0.1", false}, {"::2", false}, {"::ffff:10.1.1.1", false},
        {"", false},         {"localhost", false},
    };
    for (const auto &c : cases) EXPECT_EQ(isLoopbackAddress(c.ip), c.loopback) << c.ip;
}

TEST_F(AuthTest, AcceptRefusals) {
    struct {
        const char *name;
        const char *password;
        int protectedMode;
        int maxclients;
        const char *ip;
        // Compared with maxclients: at a limit of 10, a count of 9 still lets the peer in and a
        // count of 10 refuses it, even from loopback.
        size_t clients;
        const char *refusal;
    } cases[] = {
        {"loopback", nullptr, 1, 10, "127.0.0.1", 0, nullptr},
        {"remote without password", nullptr, 1, 10, "10.0.0.1", 0, PROTECTED_MODE_MSG},
        {"remote with password", "pw", 1, 10, "10.0.0.1", 0, nullptr},
        {"remote, protected mode off", nullptr, 0, 10, "10.0.0.1", 0, nullptr},
        {"one below the limit", nullptr, 1, 10, "127.0.0.1", 9, nullptr},
        {"at the limit", "pw", 0, 10, "127.0.0.1", 10, MAXCLIENTS_MSG},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Releases the password of the previous round; the last one is left to TearDown.
        sdsfree(server.requirepass);
        server.requirepass = c.password ? sdsnew(c.password) : nullptr;
        server.protectedMode = c.protectedMode;
        server.maxclients = c.maxclients;
        // On char pointers EXPECT_EQ compares addresses, not text, so the result must be the
        // table's own pointer, or null for an accepted peer.
        EXPECT_EQ(acceptRefusal(c.ip, c.clients), c.refusal);
    }
}

TEST_F(AuthTest, WebSocketOrigins) {
    // With no list set, the allowed loopback origins depend on these ports: http goes with port
    // and https with tlsPort, so http on 6443 is refused.
    server.port = 8839;
    server.tlsPort = 6443;
    // Ports must match in full, so 88390 fails although it begins with 8839, while scheme and host
    // ignore case. A configured list replaces the defaults: a loopback origin that is missing from
    // it is refused.
    struct {
        const char *list;  // ws-allowed-origins, NULL for the default
        const char *origin;
        bool allowed;
    } cases[] = {
        {nullptr, nullptr, true},
        {nullptr, "null", true},
        {nullptr, "http://127.0.0.1:8839", true},
        {nullptr, "HTTP://LOCALHOST:8839", true},
        {nullptr, "http://[::1]:8839", true},
        {nullptr, "https://localhost:6443", true},
        {nullptr, "http://localhost:6443", false},
        {nullptr, "http://localhost:88390", false},
        {nullptr, "http://localhost", false},
        {nullptr, "http://evil.example", false},
        {nullptr, "", false},
        {"https://app.example, null", "https://app.example", true},
        {"https://app.example, null", "null", true},
        {"https://app.example, null", "http://127.0.0.1:8839", false},
        {"*", "http://evil.example", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.list ? c.list : "(default)") + " / " + (c.origin ? c.origin : "(none)"));
        sdsfree(server.wsAllowedOrigins);
        server.wsAllowedOrigins = c.list ? sdsnew(c.list) : nullptr;
        EXPECT_EQ(wsOriginAllowed(c.origin), c.allowed);
    }
}

TEST_F(AuthTest, RequestsHoldingAPasswordAreNotLogged) {
    server.requirepass = sdsnew("hunter2");
    // A text is secret if its first word is AUTH, in any case and after blanks, or if it contains
    // the configured password anywhere. "AUTHOR" is a different word, and 'hunter' is only part of
    // "hunter2", so neither counts.
    struct {
        const char *text;
        bool secret;
    } cases[] = {
        {"AUTH 'anything'", true},
        {"  auth\t\"x\"", true},
        {"AUTH", true},
        {"AUTH bare-word\r\n", true},
        {"MATCH (n {p: 'hunter2'}) RETURN n", true},
        {"AUTHOR 'x'", false},
        {"MATCH (n:AUTH) RETURN n", false},
        {"CREATE (:User {name: 'hunter'})", false},
    };
    for (const auto &c : cases) EXPECT_EQ(holdsSecret(c.text, std::strlen(c.text)), c.secret) << c.text;
}

TEST_F(AuthTest, RequestsWaitForAuthentication) {
    server.requirepass = sdsnew("pw");
    int peer = -1;
    korveDbClient *c = connectClient(&peer);
    // The expected refusal is "$", the length of the message in bytes, a line break and then the
    // message.
    std::string required = "$" + std::to_string(std::strlen(AUTH_REQUIRED_MSG)) + "\r\n" + AUTH_REQUIRED_MSG;
    EXPECT_EQ(request(c, peer, "MATCH (n) RETURN n"), required);
    EXPECT_EQ(request(c, peer, "CREATE DATABASE x"), required);
    // Shows that the refused command was not carried out, beyond merely being answered with an
    // error.
    EXPECT_EQ(database("x"), nullptr);
    EXPECT_EQ(request(c, peer, "AUTH 'pw'"), "@");
    // The bare-word form ending in a line break gets a "+OK" line, unlike the quoted form above.
    // The client is already authenticated here, so this checks the reply, not the unlocking.
    EXPECT_EQ(request(c, peer, "AUTH pw\r\n"), "+OK\r\n");
    // The same request that was refused before login now takes effect on the same connection.
    EXPECT_EQ(request(c, peer, "CREATE DATABASE x"), "@");
    EXPECT_NE(database("x"), nullptr);
}

}  // namespace
