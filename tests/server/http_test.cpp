// Which first reads are HTTP requests, and the content types of the files
// the console is made of.
#include "server/http.h"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(HttpRequestLine, OnlyAWholeRequestLineIsARequest) {
    const struct {
        std::string text;
        bool request;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", true},
        {"HEAD /console.js HTTP/1.0\r\n\r\n", true},
        {"GET / HTTP/1.1\n", true},  // a bare LF ends a line too
        {"POST /q HTTP/1.1\r\n", true},
        {"OPTIONS * HTTP/1.1\r\n", true},
        {"GET / HTTP/1.1", false},       // the line has not ended yet
        {"GET /\r\n", false},            // no version
        {"GET / HTTP/2\r\n", false},
        {"GET / HTTP/1.1 x\r\n", false},
        {"GET  / HTTP/1.1\r\n", false},  // an empty target
        {"get / HTTP/1.1\r\n", false},   // methods are upper case
        {" GET / HTTP/1.1\r\n", false},
        {"MATCH (n) RETURN n", false},
        {"MATCH (n) RETURN n\r\n", false},
        {"CREATE (:A {v: 'GET / HTTP/1.1'})\r\n", false},
        {"VERYLONGMETHODNAMEX / HTTP/1.1\r\n", false},
        {"", false},
        {std::string("GET /\0 HTTP/1.1\r\n", 17), true},  // refused later, by the path mapping
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(httpIsRequest(c.text.data(), c.text.size()), c.request);
    }
}

TEST(HttpContentType, ByExtension) {
    const struct {
        const char *name, *type;
    } cases[] = {
        {"console.html", "text/html; charset=utf-8"},
        {"console.js", "text/javascript; charset=utf-8"},
        {"lib/dist.umd/msgpack.min.js", "text/javascript; charset=utf-8"},
        {"style.css", "text/css; charset=utf-8"},
        {"a/b.json", "application/json"},
        {"x.js.map", "application/json"},
        {"icon.svg", "image/svg+xml"},
        {"shot.png", "image/png"},
        {"README", "application/octet-stream"},
        {"dir.js/file", "application/octet-stream"},  // the extension of a folder does not count
        {"archive.tar.gz", "application/octet-stream"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(httpContentType(c.name), c.type);
    }
}

TEST(HttpResponse, WithoutAWebFolderEveryPathIsNotFound) {
    const std::string get = "GET / HTTP/1.1\r\n\r\n";
    EXPECT_EQ(httpResponse(get.data(), get.size(), "").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
    const std::string post = "POST / HTTP/1.1\r\n\r\n";
    std::string refused = httpResponse(post.data(), post.size(), "");
    EXPECT_EQ(refused.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u);
    EXPECT_NE(refused.find("\r\nAllow: GET, HEAD\r\n"), std::string::npos);
}

}  // namespace
