// cli: the console client's options and usage, the connection, the
// original line prompt with backslash continuation, and the readers that
// print protocol-1 replies.
#pragma once

#include <cstdio>

#include "foundation/sds.h"

namespace korvecli {

inline constexpr const char *CLI_DEFAULT_HOST = "127.0.0.1";
inline constexpr int CLI_DEFAULT_PORT = 8839;
// Milliseconds allowed for the TLS handshake.
inline constexpr int CLI_TLS_HANDSHAKE_MS = 10000;

// Results of the reply readers.
inline constexpr int CLI_CONTINUE = 0;  // reply printed: prompt again
inline constexpr int CLI_STOP = 1;      // protocol error or failed output: end the session
inline constexpr int CLI_LOST = -1;     // the connection ended before a reply began

// Environment variable that holds the password, so that it does not show in
// the process list as -a does for a moment.
inline constexpr const char *CLI_PASSWORD_ENV = "KORVEDB_PASSWORD";

// Results of parseOptions besides the index where it stopped.
inline constexpr int CLI_PARSE_BAD = -1;         // a bad value: usage error
inline constexpr int CLI_PARSE_UNRESOLVED = -2;  // the host has no address

// Where to connect, and how.
typedef struct cliConfig {
    char hostip[64];     // IPv4 or IPv6 address text
    char hostname[256];  // the host as given (-h), for the TLS certificate check
    int hostport;
    sds password;        // sent with AUTH after connecting, or NULL; owned (cliConfigFree)
    int tls;             // 1: speak TLS
    const char *cacert;  // CA that signed the server's certificate (NULL: the system's); borrowed from argv
    const char *cert;    // this client's certificate and key, or NULL; borrowed from argv
    const char *key;
    int protocol;        // 1 or 2
    const char *execute; // -e: the statements to run instead of reading them; borrowed from argv
    const char *file;    // -f: the script to run; borrowed from argv
    const char *format;  // --format as given, or NULL; borrowed from argv
    int continueOnError; // 1: a failed statement of a script does not stop it
    int help, version;   // 1: print the usage or the version and end
} cliConfig;

// 127.0.0.1:8839, plain TCP, protocol 2, the password of KORVEDB_PASSWORD when set.
// Cannot fail.
void cliConfigInit(cliConfig *config);
// Releases the password.  Cannot fail.
void cliConfigFree(cliConfig *config);
// Reads the options from argv[1..]: -h host, -p port, -a password (its text
// in argv is wiped so that the process list does not keep it), --tls,
// --cacert FILE, --cert FILE, --key FILE, --protocol 1|2, -e/--execute TEXT,
// -f/--file FILE, --format NAME, --continue-on-error, --help, --version.
// Stops at anything else or at an option without a value.  Returns the
// index where it stopped; CLI_PARSE_UNRESOLVED after printing
// "Can't resolve %s\n" to out when the host has no address; CLI_PARSE_BAD
// after "Unknown protocol %s\n" for a protocol other than 1 and 2 or
// "Bad port %s\n" for a port that is not a number from 1 to 65535.
int parseOptions(cliConfig *config, int argc, char **argv, FILE *out);
// Prints "Connect to %s:%d\n" to err (when announce), connects with no-delay on, runs the
// TLS handshake when asked and, for protocol 1, sends AUTH when a password
// is set (protocol 2 sends it in the hello).  Returns
// the socket, or -1 after printing "Connect: %s\n" with the reason to err
// (for a refused AUTH, the server's error text).
int cliConnect(const cliConfig *config, FILE *err, bool announce = true);

// Prints the prompt "\n" prompt ">" to out and reads one request from in, of any
// length; a line ending in a backslash continues on the next line (joined by
// a line feed).  Returns the request without its final line end, or NULL at
// end of input (a request still being continued is dropped).
sds getStdString(FILE *in, FILE *out, const char *prompt = "");

// Reads up to len bytes; fewer when the peer closes or the receive fails.
// The buffer grows with what arrives, so a large announced length alone
// never sizes an allocation.
sds cliReadBytes(int fd, size_t len);

// Reads one reply from fd and prints it to out.  CLI_CONTINUE, CLI_STOP
// (after "protocol error, ..." for a reply that breaks the framing, or when
// out fails), or CLI_LOST when no reply byte arrives.  status (may be NULL)
// gets a result reply's status code, 0 for other replies.
int cliReadReply(int fd, FILE *out, int *status = nullptr);
// Reads one line (up to a line feed or the peer's close), trimmed of CR and
// LF at both ends.  NULL on a receive error.
sds cliReadLine(int fd);
// Reads a length line and that many bytes of text, and prints the text
// ("(nil)" for the length -1).  CLI_CONTINUE or CLI_STOP.
int cliReadMsg(int fd, FILE *out);
// Reads a result reply after its "*": header line, body, CR LF.  Prints the
// status line and the decoded rows.  CLI_CONTINUE or CLI_STOP.  status (may
// be NULL) gets the header's status code.
int cliReadBulkReply(int fd, FILE *out, int *status = nullptr);
// Prints the status line for the ten header fields (the status name, then
// fields 1 to 8 as received) and an empty line.
void printInfo(FILE *out, const sds *fields);

// The usage text.
void printUsage(FILE *out);

}  // namespace korvecli
