// cli_v2: the console client's side of protocol 2 - the hello, sending a
// query, and printing its reply: column names as a header, rows as they
// stream in, counters and the server's time, errors with a caret under the
// position.
#pragma once

#include <cstdio>
#include <string>

namespace korvecli {

// Sends the magic and a hello (with the password, when not NULL) on fd and
// reads the welcome.  Returns the current database's name ("" when there is
// none) through *database and true, or false after printing why to err (a
// protocol-1 server, a refused password or another error, a lost
// connection).
bool v2Hello(int fd, const char *password, std::string *database, FILE *err);

// Sends query on fd and prints its reply to out; *database follows the
// current database.  CLI_CONTINUE, CLI_STOP (a reply that breaks the
// protocol, or out failed), or CLI_LOST (the connection ended first).
int v2RunAndPrint(int fd, const std::string &query, std::string *database, FILE *out);

// The text of a MessagePack body as the client prints values; for tests.
std::string v2ValueText(const char *body, size_t len);

}  // namespace korvecli
