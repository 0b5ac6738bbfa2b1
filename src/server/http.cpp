// Plain HTTP on the query port: the browser console's files.
#include "server/http.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace {

// The page "/" stands for.
constexpr const char *INDEX_FILE = "console.html";
// Longest method name taken for one (the registered ones are shorter).
constexpr size_t METHOD_MAX = 16;

// The target is kept as sent, still percent-encoded and with any query.
struct RequestLine {
    std::string method, target;
};

// Splits the first line of text[0..len) into method and target.  Returns
// false when it is not "METHOD target HTTP/1.x" followed by a line end.
bool parseRequestLine(const char *text, size_t len, RequestLine *out) {
    // The search is bounded by len, so the text needs no terminating zero. A first line that has
    // not fully arrived counts as no request.
    const char *nl = static_cast<const char *>(std::memchr(text, '\n', len));
    if (!nl) return false;
    std::string line(text, static_cast<size_t>(nl - text));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t sp1 = line.find(' ');
    // sp1 is also the method's length. For "GET /a HTTP/1.1" sp1 is 3 and sp2 is 6, giving "GET"
    // and "/a".
    if (sp1 == std::string::npos || sp1 == 0 || sp1 > METHOD_MAX) return false;
    size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || sp2 == sp1 + 1) return false;
    // Takes everything after the second space, so a further word or a trailing blank fails the
    // comparison.
    std::string version = line.substr(sp2 + 1);
    if (version != "HTTP/1.0" && version != "HTTP/1.1") return false;
    for (size_t i = 0; i < sp1; i++)
        if (line[i] < 'A' || line[i] > 'Z') return false;
    out->method = line.substr(0, sp1);
    out->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // A space cannot occur here, as sp2 is the first one after the method; the test catches tabs.
    // By now out is filled even when the result is false.
    return out->target.find_first_of(" \t") == std::string::npos;
}

// Content-Length gives the size of body even when withBody is false, because a HEAD reply carries
// the headers of the matching GET. extraHeaders must consist of whole lines ending in CR LF, since
// the Connection header follows directly.
std::string response(int code, const char *reason, const char *type, const std::string &body, bool withBody,
                     const char *extraHeaders = "") {
    std::ostringstream out;
    out << "HTTP/1.1 " << code << ' ' << reason << "\r\n"
        << "Content-Type: " << type << "\r\n"
        << "Content-Length: " << body.size() << "\r\n"
        << "X-Content-Type-Options: nosniff\r\n"
        << "Cache-Control: no-cache\r\n"
        << extraHeaders << "Connection: close\r\n\r\n";
    if (withBody) out << body;
    return out.str();
}

std::string errorResponse(int code, const char *reason, bool withBody, const char *extraHeaders = "") {
    return response(code, reason, "text/plain; charset=utf-8", std::string(reason) + "\n", withBody, extraHeaders);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Outcome of mapping a target onto a file name below the web folder.
enum class Mapped { ok, badRequest, refused };

// The relative file name a target's path names ("console.html" for "/").
Mapped mapTarget(const std::string &target, std::string *relative) {
    if (target.empty() || target[0] != '/') return Mapped::badRequest;
    // The query is cut off before decoding, so an encoded "%3F" remains part of the file name.
    std::string path = target.substr(0, target.find_first_of("?#"));
    std::string decoded;
    for (size_t i = 0; i < path.size(); i++) {
        if (path[i] != '%') {
            decoded.push_back(path[i]);
            continue;
        }
        // Both digits must lie inside the path: "%2" at its end is a bad request. "%41" gives 4 *
        // 16 + 1 = 65, the letter A.
        int hi = i + 2 < path.size() ? hexDigit(path[i + 1]) : -1;
        int lo = hi >= 0 ? hexDigit(path[i + 2]) : -1;
        if (lo < 0) return Mapped::badRequest;
        decoded.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    // Splitting follows decoding, so that "%2e%2e" and "%2F" are judged as the ".." and "/" they
    // stand for.
    std::vector<std::string> parts;
    std::istringstream in(decoded);
    for (std::string part; std::getline(in, part, '/');) {
        // Leading, doubled and trailing slashes vanish: "//css//a.css" becomes "css/a.css".
        if (part.empty()) continue;
        // The explicit length 2 keeps the zero byte in the set. A zero byte in a name would cut
        // the path short once it is passed on as a C string.
        if (part == "." || part == ".." || part.find_first_of(std::string("\\\0", 2)) != std::string::npos)
            return Mapped::refused;
        parts.push_back(part);
    }
    if (parts.empty()) parts.push_back(INDEX_FILE);
    relative->clear();
    for (const auto &part : parts) *relative += (relative->empty() ? "" : "/") + part;
    return Mapped::ok;
}

using CPath = std::unique_ptr<char, decltype(&std::free)>;

// The real path of webDir/relative when it is a regular file inside the
// real webDir, else "".
std::string fileInside(const std::string &webDir, const std::string &relative) {
    CPath folder(::realpath(webDir.c_str(), nullptr), &std::free);
    if (!folder) return "";
    // Resolves symbolic links too, so a link that leads out of the folder fails the prefix test
    // below.
    CPath file(::realpath((webDir + "/" + relative).c_str(), nullptr), &std::free);
    if (!file) return "";
    // The closing slash keeps siblings out: without it, the folder /srv/web would also match
    // /srv/web-old/a.txt.
    std::string prefix = std::string(folder.get()) + "/";
    struct stat st{};
    if (std::strncmp(file.get(), prefix.c_str(), prefix.size()) != 0 || ::stat(file.get(), &st) != 0 ||
        !S_ISREG(st.st_mode))
        return "";
    // Returns the resolved path, so the caller opens the name these tests were made on.
    return file.get();
}

bool isFolder(const std::string &path) {
    struct stat st{};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Judges the first line alone and accepts any method in capitals: "POST / HTTP/1.1" is a request
// here and gets its 405 from httpResponse.
bool httpIsRequest(const char *text, size_t len) {
    RequestLine line;
    return parseRequestLine(text, len, &line);
}

const char *httpContentType(const std::string &name) {
    static const struct {
        const char *ext, *type;
    } types[] = {
        {".html", "text/html; charset=utf-8"},  {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},         {".map", "application/json"},
        {".svg", "image/svg+xml"},             {".png", "image/png"},
        {".ico", "image/x-icon"},              {".txt", "text/plain; charset=utf-8"},
        {".wasm", "application/wasm"},
    };
    size_t dot = name.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, so "v1.2/readme" has no
    // extension. The comparison is case-sensitive: "a.PNG" falls through to the general type.
    if (dot != std::string::npos && name.find('/', dot) == std::string::npos)
        for (const auto &t : types)
            if (name.compare(dot, std::string::npos, t.ext) == 0) return t.type;
    return "application/octet-stream";
}

std::string httpResponse(const char *text, size_t len, const std::string &webDir) {
    RequestLine line;
    // The method is unknown at this point, so the error goes out with its body.
    if (!parseRequestLine(text, len, &line)) return errorResponse(400, "Bad Request", true);
    bool head = line.method == "HEAD";
    if (!head && line.method != "GET") return errorResponse(405, "Method Not Allowed", true, "Allow: GET, HEAD\r\n");

    std::string relative;
    switch (mapTarget(line.target, &relative)) {
    case Mapped::badRequest:
        return errorResponse(400, "Bad Request", !head);
    case Mapped::refused:
        return errorResponse(404, "Not Found", !head);
    case Mapped::ok:
        break;
    }
    std::string file = webDir.empty() ? "" : fileInside(webDir, relative);
    std::ifstream in(file, std::ios::binary);
    if (file.empty() || !in) return errorResponse(404, "Not Found", !head);
    // Read in full for HEAD as well, since the length in the headers comes from the body.
    std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The type follows the requested name, not the resolved one, so a link called style.css is
    // served as CSS whatever its target is called.
    return response(200, "OK", httpContentType(relative), body, !head);
}

std::string httpFindWebDir(const char *setting) {
    // A given setting decides alone: if it is not a folder the result is "", without trying the
    // places below.
    if (setting && setting[0]) return isFolder(setting) ? setting : "";
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        // readlink adds no terminating zero, so the length comes from n.
        std::string bin(exe, static_cast<size_t>(n));
        // Relative to the program's own folder: /opt/x/bin/server leads to
        // /opt/x/bin/../share/korvedb/web, which is /opt/x/share/korvedb/web.
        std::string installed = bin.substr(0, bin.rfind('/')) + "/../share/korvedb/web";
        if (isFolder(installed)) return installed;
    }
#ifdef KORVE_SOURCE_WEB_DIR
    // Fallback fixed at build time, tried when no installed folder is found.
    if (isFolder(KORVE_SOURCE_WEB_DIR)) return KORVE_SOURCE_WEB_DIR;
#endif
    return "";
}
