// The browser console's files over plain HTTP on the query port: content
// types, the path mapping and its refusals, methods, and that queries and
// WebSocket handshakes on the same port are unaffected.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "server_harness.h"

namespace {

using korvee2e::httpExchange;
using korvee2e::InstallDir;
using korvee2e::readFile;
using korvee2e::ServerProcess;
using korvee2e::sourceDir;

// Starts real servers and speaks raw HTTP to their query port, then compares the replies with
// files on disk. Requests are put together by hand and go out through httpExchange, so a target
// such as "/../x" reaches the server just as the test spells it. The raw reply is cut into status
// line, headers and body before the checks. ServedFiles writes its tree first and then starts a
// server with web-dir set to it; the ServedConsole tests start their own, without web-dir or with
// a folder that does not exist.
void writeFile(const std::string &path, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the content is on file
    // before a server or readFile looks at it.
    std::ofstream(path, std::ios::binary) << text;
}

// One response split into its parts.
struct Response {
    std::string statusLine, head, body;
    std::string header(const std::string &name) const {
        std::istringstream in(head);
        for (std::string line; std::getline(in, line);) {
            // getline splits at "\n" and leaves the "\r" of each CRLF, which would otherwise end
            // up in the returned value.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            // The name is compared together with ": ", so a longer header name that begins the
            // same does not match. For "Allow" seven characters are compared, and "Allow: GET,
            // HEAD" gives "GET, HEAD". Case matters, and the first match wins.
            if (line.compare(0, name.size() + 2, name + ": ") == 0) return line.substr(name.size() + 2);
        }
        // An absent header and an empty one look the same to the caller.
        return "";
    }
};

Response parse(const std::string &raw) {
    Response r;
    size_t eol = raw.find("\r\n"), end = raw.find("\r\n\r\n");
    // A reply without a complete head gives an empty Response, so the test fails on its status
    // line comparison.
    if (eol == std::string::npos || end == std::string::npos) return r;
    r.statusLine = raw.substr(0, eol);
    // The length keeps the CRLF of the last header line. With eol 15 and end 40 it takes 25
    // characters from 17, the last two being the "\r\n" at 40.
    r.head = raw.substr(eol + 2, end - eol);
    // With no body, end + 4 is the size of raw, for which substr returns an empty string and does
    // not throw.
    r.body = raw.substr(end + 4);
    return r;
}

Response get(int port, const std::string &target, const std::string &method = "GET") {
    // The target is not escaped here; callers write their own percent escapes, including broken
    // ones.
    return parse(httpExchange(port, method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
}

// A server whose web folder is a small tree of the test's own, next to a
// file and a folder it must never give out.
class ServedFiles : public ::testing::Test {
protected:
    InstallDir dir;
    // Members are destroyed in reverse order, so the server goes before the folder it works in.
    ServerProcess server;
    std::string web;

    void SetUp() override {
        web = dir.root() + "/web";
        writeFile(web + "/console.html", "<!doctype html><title>page</title>");
        writeFile(web + "/console.js", "console.log('js');");
        writeFile(web + "/lib/@scope/pkg/dist/lib.min.js", "var lib = 1;");
        writeFile(web + "/style sheet.css", "body{}");
        // The length is needed: the literal begins with a zero byte, so without it the string
        // would be empty.
        writeFile(web + "/blob.bin", std::string("\0\1\2", 3));
        writeFile(dir.root() + "/secret.txt", "secret");
        // The folder's name begins with "web", so a check that only compared the start of the path
        // text would take it for part of the web folder.
        writeFile(dir.root() + "/webby/other.txt", "sibling folder");
        std::filesystem::create_symlink(dir.root() + "/secret.txt", web + "/link.txt");
        std::filesystem::create_directories(web + "/empty");
        ASSERT_TRUE(server.start(dir, korvee2e::freePort(), {"web-dir", web})) << server.output();
    }
};

// Several targets differ from the file they name: "/" stands for console.html, "?v=2#top" is
// dropped, "%40" and "%20" are decoded, and the doubled slash counts as one. The .bin file shows
// the type given when no text type fits.
TEST_F(ServedFiles, FilesComeWithTheirContentType) {
    const struct {
        const char *target, *file, *type;
    } cases[] = {
        {"/", "console.html", "text/html; charset=utf-8"},
        {"/console.html", "console.html", "text/html; charset=utf-8"},
        {"/console.js?v=2#top", "console.js", "text/javascript; charset=utf-8"},
        {"/lib/@scope/pkg/dist/lib.min.js", "lib/@scope/pkg/dist/lib.min.js", "text/javascript; charset=utf-8"},
        {"/lib/%40scope//pkg/dist/lib.min.js", "lib/@scope/pkg/dist/lib.min.js", "text/javascript; charset=utf-8"},
        {"/style%20sheet.css", "style sheet.css", "text/css; charset=utf-8"},
        {"/blob.bin", "blob.bin", "application/octet-stream"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        Response r = get(server.port(), c.target);
        EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(r.header("Content-Type"), c.type);
        EXPECT_EQ(r.body, readFile(web + "/" + c.file));
        // The length is held against the body received, which the check above ties to the file, so
        // all three must agree.
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        EXPECT_EQ(r.header("Connection"), "close");
    }
}

// A target that decodes but names nothing to serve gets 404. One that cannot be decoded, such as
// "/%4" with a single hex digit, or that does not begin with a slash gets 400.
TEST_F(ServedFiles, NothingOutsideTheWebFolderIsGivenOut) {
    const struct {
        const char *target, *status;
    } cases[] = {
        {"/../secret.txt", "HTTP/1.1 404 Not Found"},
        {"/%2e%2e/secret.txt", "HTTP/1.1 404 Not Found"},
        {"/lib/../../secret.txt", "HTTP/1.1 404 Not Found"},
        {"/..%2fsecret.txt", "HTTP/1.1 404 Not Found"},
        {"/..%5csecret.txt", "HTTP/1.1 404 Not Found"},
        {"/./console.html", "HTTP/1.1 404 Not Found"},
        {"/../webby/other.txt", "HTTP/1.1 404 Not Found"},
        {"/link.txt", "HTTP/1.1 404 Not Found"},       // a link that leads out
        {"/console.html%00.js", "HTTP/1.1 404 Not Found"},
        {"/empty", "HTTP/1.1 404 Not Found"},          // a folder is no file
        {"/missing.js", "HTTP/1.1 404 Not Found"},
        {"//etc/passwd", "HTTP/1.1 404 Not Found"},
        {"/%zz", "HTTP/1.1 400 Bad Request"},
        {"/%4", "HTTP/1.1 400 Bad Request"},
        {"http://127.0.0.1/console.html", "HTTP/1.1 400 Bad Request"},
        {"*", "HTTP/1.1 400 Bad Request"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.target);
        Response r = get(server.port(), c.target);
        EXPECT_EQ(r.statusLine, c.status);
        // Looked for whatever the status is. Several targets contain "secret" themselves, so an
        // error page that repeated the requested path would fail here too.
        EXPECT_EQ(r.body.find("secret"), std::string::npos);
        EXPECT_EQ(r.body.find("sibling"), std::string::npos);
    }
}

TEST_F(ServedFiles, HeadGivesTheHeadersAloneAndOtherMethodsAreRefused) {
    Response head = get(server.port(), "/console.js", "HEAD");
    EXPECT_EQ(head.statusLine, "HTTP/1.1 200 OK");
    // The length is the one a GET would announce, 18 bytes for this script, although no body
    // follows.
    EXPECT_EQ(head.header("Content-Length"), std::to_string(readFile(web + "/console.js").size()));
    EXPECT_EQ(head.body, "");

    for (const char *method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        SCOPED_TRACE(method);
        // The page exists, so the refusal can only come from the method.
        Response r = get(server.port(), "/console.html", method);
        EXPECT_EQ(r.statusLine, "HTTP/1.1 405 Method Not Allowed");
        EXPECT_EQ(r.header("Allow"), "GET, HEAD");
    }
}

TEST_F(ServedFiles, QueriesAndHandshakesOnTheSamePortAreUnchanged) {
    korvee2e::Connection plain;
    ASSERT_TRUE(plain.connect(server.port()));
    EXPECT_EQ(plain.request("CREATE (n:Web {v: 1})").status(), 1);  // OK
    EXPECT_EQ(plain.request("MATCH (n:Web) RETURN n.v").status(), 1);
    // Text that lacks the version of a request line stays a query (a syntax error).
    EXPECT_EQ(plain.request("GET /console.html\r\n").status(), 3);

    // A handshake with Sec-WebSocket-Key is answered as before, whatever
    // else it says; the served page's own origin passes the origin check.
    korvee2e::Connection ws;
    ASSERT_TRUE(ws.connect(server.port()));
    // The target is "/", which a plain GET answers with the console page; only the headers make
    // this a handshake.
    ASSERT_TRUE(ws.sendAll("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Origin: http://127.0.0.1:" + std::to_string(server.port()) +
                           "\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    std::string reply;
    // Reads just the 12 bytes up to the status code; the rest of the answer stays unread.
    ASSERT_TRUE(ws.readExact(std::string("HTTP/1.1 101").size(), reply));
    EXPECT_EQ(reply, "HTTP/1.1 101");
    EXPECT_TRUE(server.running());
}

// Without web-dir a development build serves the source tree's web/ folder.
TEST(ServedConsole, DevelopmentBuildServesTheSourceTreesPages) {
    InstallDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.start(dir, korvee2e::freePort())) << server.output();
    for (const char *file : {"console.html", "console.js"}) {
        SCOPED_TRACE(file);
        Response r = get(server.port(), std::string("/") + file);
        EXPECT_EQ(r.statusLine, "HTTP/1.1 200 OK");
        EXPECT_EQ(r.body, readFile(sourceDir() + "/web/" + file));
    }
    // Equal bodies alone would not show which folder they came from, so the log has to name it.
    EXPECT_NE(dir.logText().find("Browser console served from " + sourceDir() + "/web"), std::string::npos)
        << dir.logText();
}

// A web-dir that does not exist serves nothing, and the server runs.
TEST(ServedConsole, MissingWebFolderAnswersNotFound) {
    InstallDir dir;
    ServerProcess server;
    ASSERT_TRUE(server.start(dir, korvee2e::freePort(), {"web-dir", dir.root() + "/none"})) << server.output();
    // "/" is the target that stands for console.html, so even the start page has no fallback
    // elsewhere.
    EXPECT_EQ(get(server.port(), "/").statusLine, "HTTP/1.1 404 Not Found");
    korvee2e::Connection plain;
    ASSERT_TRUE(plain.connect(server.port()));
    EXPECT_EQ(plain.request("MATCH (n) RETURN n").kind, '*');
}

}  // namespace
