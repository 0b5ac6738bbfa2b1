// http: the plain HTTP/1.x requests the query port answers besides queries
// and WebSocket handshakes: GET and HEAD of the browser console's files.
#pragma once

#include <cstddef>
#include <string>

// Whether text[0..len) opens with an HTTP/1.x request line
// ("METHOD target HTTP/1.x" and a line end).  No query starts that way.
bool httpIsRequest(const char *text, size_t len);

// The whole response, status line to body, to the request in text[0..len)
// (httpIsRequest holds).  GET and HEAD of "/" give webDir/console.html, of
// "/a/b" webDir/a/b when that is a regular file inside webDir (after
// percent-decoding; "." and ".." segments, back slashes, NUL bytes and links
// that lead out of the folder are refused): 200 with its content type, else
// 404.  A target that is not a path gives 400, any other method 405.
// webDir "" (none found) answers 404 to every path.  Every response closes
// the connection.  Cannot fail.
std::string httpResponse(const char *text, size_t len, const std::string &webDir);

// The folder the console is served from: `setting` (web-dir) when not
// empty ("" when it is no folder), else share/korvedb/web beside the program's bin folder (an
// installation), else the source tree's web/ folder (development), else
// "" when none of these is a folder.
std::string httpFindWebDir(const char *setting);

// Content type of a file name, by its extension; application/octet-stream
// for unknown ones.
const char *httpContentType(const std::string &name);
