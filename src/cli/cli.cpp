// The console client: prompt loop and reply readers.
#include "cli/cli.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/cli_serz.h"
#include "foundation/status.h"
#include "server/anet.h"
#include "server/conn.h"

namespace korvecli {

// Sets up the client's options, opens the connection and prints what the server answers on it.
// cliConfigInit has to run first, because parseOptions only overwrites the fields it meets and
// frees the password it replaces; cliConnect then works from the filled config. For replies,
// cliReadReply takes one type byte and passes the rest to cliReadMsg or cliReadBulkReply, which
// both build on cliReadLine and cliReadBytes. These readers keep no bytes between calls, so each
// must consume exactly its own part of the stream or return CLI_STOP.
void cliConfigInit(cliConfig *config) {
    snprintf(config->hostip, sizeof(config->hostip), "%s", CLI_DEFAULT_HOST);
    snprintf(config->hostname, sizeof(config->hostname), "%s", CLI_DEFAULT_HOST);
    config->hostport = CLI_DEFAULT_PORT;
    const char *pw = getenv(CLI_PASSWORD_ENV);
    // An empty variable counts as unset. The copy makes the config the owner, so cliConfigFree and
    // a later -a can release it without touching the environment.
    config->password = pw && *pw ? sdsnew(pw) : nullptr;
    config->tls = 0;
    config->cacert = config->cert = config->key = nullptr;
    config->protocol = 2;
    config->execute = config->file = config->format = nullptr;
    config->continueOnError = config->help = config->version = 0;
}

void cliConfigFree(cliConfig *config) {
    sdsfree(config->password);
    config->password = nullptr;
}

// Takes flags one argument at a time and options in pairs. With the arguments "--tls -p 9000 x", i
// goes 1, 2, 4 and the return value is 4, the index of "x"; a result equal to argc means that all
// arguments were used.
int parseOptions(cliConfig *config, int argc, char **argv, FILE *out) {
    int i = 1;
    while (i < argc) {
        const struct {
            const char *name;
            int *flag;
        } flags[] = {{"--tls", &config->tls},
                     {"--continue-on-error", &config->continueOnError},
                     {"--help", &config->help},
                     {"--version", &config->version}};
        // Flags are tested before the check for a following value, so one in last place, such as a
        // final --tls, is still accepted.
        bool isFlag = false;
        for (const auto &f : flags)
            if (strcmp(argv[i], f.name) == 0) *f.flag = 1, isFlag = true;
        if (isFlag) {
            i++;
            continue;
        }
        if (i + 1 >= argc) break;
        const char *opt = argv[i];
        char *value = argv[i + 1];
        if (strcmp(opt, "-h") == 0) {
            // The address goes to hostip for connecting, and the name as typed goes to hostname
            // for the certificate check. hostname changes only after the lookup succeeds.
            if (anetResolve(nullptr, value, config->hostip, sizeof(config->hostip)) != ANET_OK) {
                fprintf(out, "Can't resolve %s\n", value);
                return CLI_PARSE_UNRESOLVED;
            }
            snprintf(config->hostname, sizeof(config->hostname), "%s", value);
        } else if (strcmp(opt, "-p") == 0) {
            char *end = nullptr;
            // strtol reports overflow only through errno, so an old value must be cleared first.
            // "80x" fails because end stops at the x, and the range check makes the later cast to
            // int lossless.
            errno = 0;
            long port = strtol(value, &end, 10);
            if (*value == '\0' || *end != '\0' || errno != 0 || port < 1 || port > 65535) {
                fprintf(out, "Bad port %s\n", value);
                return CLI_PARSE_BAD;
            }
            config->hostport = static_cast<int>(port);
        } else if (strcmp(opt, "-a") == 0) {
            // Drops the password from the environment or from an earlier -a; the last one given
            // wins.
            sdsfree(config->password);
            config->password = sdsnew(value);
            // The copy has to be taken before this, since value points into argv itself.
            memset(value, 0, strlen(value));
        } else if (strcmp(opt, "--cacert") == 0) {
            config->cacert = value;
        } else if (strcmp(opt, "--cert") == 0) {
            config->cert = value;
        } else if (strcmp(opt, "--key") == 0) {
            config->key = value;
        } else if (strcmp(opt, "-e") == 0 || strcmp(opt, "--execute") == 0) {
            config->execute = value;
        } else if (strcmp(opt, "-f") == 0 || strcmp(opt, "--file") == 0) {
            config->file = value;
        } else if (strcmp(opt, "--format") == 0) {
            config->format = value;
        } else if (strcmp(opt, "--protocol") == 0) {
            if (strcmp(value, "1") != 0 && strcmp(value, "2") != 0) {
                fprintf(out, "Unknown protocol %s\n", value);
                return CLI_PARSE_BAD;
            }
            config->protocol = atoi(value);
        } else {
            break;
        }
        i += 2;
    }
    return i;
}

// The AUTH request for password: quoted, with quotes and backslashes
// escaped.
static sds authRequest(const char *password) {
    sds req = sdsnew("AUTH '");
    for (const char *p = password; *p; p++) {
        // The password a'b becomes AUTH 'a\'b', so a quote inside it cannot end the quoted text
        // early.
        if (*p == '\'' || *p == '\\') req = sdscatlen(req, "\\", 1);
        req = sdscatlen(req, p, 1);
    }
    return sdscatlen(req, "'", 1);
}

// Sends AUTH and reads the answer.  Returns true on OK; otherwise prints
// the reason to err.
static bool cliAuth(int fd, const char *password, FILE *err) {
    sds req = authRequest(password);
    // A short write counts as a failure, like an error. The length is taken from req, so this must
    // come before req is wiped and freed.
    bool sent = anetWrite(fd, req, sdslen(req)) == static_cast<ssize_t>(sdslen(req));
    memset(req, 0, sdslen(req));
    sdsfree(req);
    char kind = 0;
    if (!sent || anetRead(fd, &kind, 1) != 1) {
        fprintf(err, "Connect: the connection ended during AUTH\n");
        return false;
    }
    // '@' is the whole answer; no bytes follow it, so the socket is ready for the first request.
    if (kind == '@') return true;
    fputs("Connect: ", err);
    // After '$' cliReadMsg prints the server's own text. The generic message covers another type
    // byte as well as an error text that could not be read in full.
    if (kind != '$' || cliReadMsg(fd, err) != CLI_CONTINUE) fprintf(err, "unexpected answer to AUTH");
    fputc('\n', err);
    return false;
}

int cliConnect(const cliConfig *config, FILE *err, bool announce) {
    if (announce) fprintf(err, "Connect to %s:%d\n", config->hostip, config->hostport);
    char neterr[ANET_ERR_LEN];
    int fd = anetTcpConnect(neterr, config->hostip, config->hostport);
    if (fd == ANET_ERR) {
        fprintf(err, "Connect: %s\n", neterr);
        return -1;
    }
    // The result is ignored: a socket without the option still works, only with possible delays
    // for small writes.
    anetTcpNoDelay(nullptr, fd);
    // The client's TLS setup must succeed before the handshake on fd is tried. Both come before
    // AUTH, so with TLS on the password is sent over the encrypted connection.
    if (config->tls && (connTlsClientInit(config->cacert, config->cert, config->key, neterr) != 0 ||
                        connAttachClient(fd, config->hostname, CLI_TLS_HANDSHAKE_MS, neterr) != 0)) {
        fprintf(err, "Connect: %s", neterr);
        connClose(fd);
        return -1;
    }
    // Protocol 2 carries the password in its hello instead.
    if (config->protocol == 1 && config->password && !cliAuth(fd, config->password, err)) {
        connClose(fd);
        return -1;
    }
    return fd;
}

sds getStdString(FILE *in, FILE *out, const char *prompt) {
    sds request = sdsempty();
    char *line = nullptr;  // getline's buffer, scratch for this call
    size_t capacity = 0;
    for (;;) {
        fprintf(out, "\n%s>", prompt);
        fflush(out);
        // getline allocates and enlarges the buffer itself, which is why line starts as null and
        // is reused on each turn. It has to be freed even when getline fails, hence the single
        // free after the loop.
        ssize_t n = getline(&line, &capacity, in);
        if (n < 0) {
            sdsfree(request);
            request = nullptr;
            break;
        }
        auto len = static_cast<size_t>(n);
        if (len >= 2 && line[len - 2] == '\\' && line[len - 1] == '\n') {
            line[len - 2] = '\n';  // the backslash becomes the line break
            request = sdscatlen(request, line, len - 1);
            continue;
        }
        // A successful getline returns at least one byte, so len - 1 is a valid index. The last
        // line of the input may lack its line feed and is then kept whole.
        if (line[len - 1] == '\n') len--;
        request = sdscatlen(request, line, len);
        break;
    }
    free(line);
    return request;
}

// --- reply readers --------------------------------------------------------

// Reports a reply that breaks the framing: what follows cannot be trusted,
// so the session ends.  Server text in the message is escaped.
static int protocolError(FILE *out, const char *what, const char *text, size_t len) {
    // sdscatrepr takes a length, so bytes after a NUL in the reply show up in the message too.
    // Returning CLI_STOP lets callers pass the result straight on.
    sds msg = sdscatrepr(sdsempty(), text, len);
    fprintf(out, "protocol error, %s %s\n", what, msg);
    sdsfree(msg);
    return CLI_STOP;
}

static int truncatedReply(FILE *out, size_t got, size_t announced) {
    fprintf(out, "protocol error, reply ended after %zu of %zu bytes\n", got, announced);
    return CLI_STOP;
}

// A length field: -1 or decimal digits.
static bool parseLength(const char *text, long long *len) {
    if (strcmp(text, "-1") == 0) {
        *len = -1;
        return true;
    }
    // The digit test rejects signs and blanks, which atoll would accept. Eighteen digits stay
    // below the limit of long long, about 9.2e18, so neither the conversion nor the 2 added later
    // for CR LF can overflow it.
    if (*text == '\0' || strspn(text, "0123456789") != strlen(text) || strlen(text) > 18)
        return false;
    *len = atoll(text);
    return true;
}

sds cliReadBytes(int fd, size_t len) {
    sds buf = sdsempty();
    char chunk[16384];
    while (sdslen(buf) < len) {
        // A len of 40000 is read as 16384, 16384 and 7232 bytes. Never asking for more than is
        // left keeps the next reply in the socket.
        size_t want = std::min(len - sdslen(buf), sizeof(chunk));
        ssize_t n = anetRead(fd, chunk, want);
        if (n > 0) buf = sdscatlen(buf, chunk, static_cast<size_t>(n));
        // The cast keeps the comparison signed, so an error of -1 also ends the loop. Callers
        // learn of a failure only by comparing the result's length with len.
        if (n < static_cast<ssize_t>(want)) break;
    }
    return buf;
}

sds cliReadLine(int fd) {
    sds line = sdsempty();
    for (;;) {
        char c;
        // Reading single bytes leaves everything after the line feed in the socket, where
        // cliReadBytes expects the body to start.
        ssize_t n = anetRead(fd, &c, 1);
        if (n == -1) {
            sdsfree(line);
            return nullptr;
        }
        // n is tested first because c is not set when the peer has closed. What arrived until then
        // is returned as a line, possibly an empty one, which parseLength rejects.
        if (n == 0 || c == '\n') break;
        line = sdscatlen(line, &c, 1);
    }
    return sdstrim(line, "\r\n");
}

int cliReadMsg(int fd, FILE *out) {
    sds line = cliReadLine(fd);
    if (line == nullptr) return CLI_STOP;
    long long len;
    if (!parseLength(line, &len)) {
        int rc = protocolError(out, "bad length line", line, sdslen(line));
        sdsfree(line);
        return rc;
    }
    sdsfree(line);
    // The length -1 stands for a missing value: no text follows, so nothing more may be read. A
    // length of 0 is an empty text instead.
    if (len == -1) {
        fputs("(nil)", out);
        return CLI_CONTINUE;
    }
    auto want = static_cast<size_t>(len);
    sds text = cliReadBytes(fd, want);
    if (sdslen(text) < want) {
        int rc = truncatedReply(out, sdslen(text), want);
        sdsfree(text);
        return rc;
    }
    // With want 0, fwrite returns 0 and the comparison still holds, so an empty text is no output
    // error.
    bool ok = fwrite(text, 1, want, out) == want;
    // On a terminal the next prompt should start on a fresh line.
    if (ok && isatty(fileno(out)) && (want == 0 || text[want - 1] != '\n'))
        ok = fputc('\n', out) != EOF;
    sdsfree(text);
    return ok ? CLI_CONTINUE : CLI_STOP;
}

void printInfo(FILE *out, const sds *fields) {
    // The name may be null for a code it does not know; the fallback below keeps a null pointer
    // away from %s.
    const char *name = statusCodeName(atoi(fields[0]));
    fprintf(out,
            "status:%s,cursor:%s,result:%s,add nodes:%s,add links:%s,modify nodes:%s,"
            "modify links:%s,delete nodes:%s,delete links:%s\n\n",
            name != nullptr ? name : "(null)", fields[1], fields[2], fields[3], fields[4],
            fields[5], fields[6], fields[7], fields[8]);
}

// Fields of a result header: status, cursor, seven counters, body length.
inline constexpr int RESULT_HEADER_FIELDS = 10;

int cliReadBulkReply(int fd, FILE *out, int *status) {
    sds line = cliReadLine(fd);
    if (line == nullptr) return CLI_STOP;
    int count = 0;
    // The splitter takes an int length; a longer line is no header anyway.
    sds *fields = sdslen(line) <= INT_MAX
                      ? sdssplitlen(line, static_cast<int>(sdslen(line)), ",", 1, &count)
                      : nullptr;
    long long len = 0;
    if (fields == nullptr || count != RESULT_HEADER_FIELDS ||
        !parseLength(fields[RESULT_HEADER_FIELDS - 1], &len)) {
        int rc = protocolError(out, "bad result header", line, sdslen(line));
        sdsfreesplitres(fields, count);
        sdsfree(line);
        return rc;
    }
    // Printing and reading the status both use fields, so they must come before the split result
    // is freed.
    printInfo(out, fields);
    if (status) *status = atoi(fields[0]);
    sdsfreesplitres(fields, count);
    sdsfree(line);
    // A result without a body has no closing CR LF either, so returning here leaves the stream at
    // the next reply.
    if (len == -1) {
        fputs("(nil)", out);
        return CLI_CONTINUE;
    }

    auto bodyLen = static_cast<size_t>(len);
    // A body of 5 bytes means reading 7, with CR at index 5 and LF at index 6. The pair is checked
    // before decoding, so a wrong length is reported as a framing error.
    sds body = cliReadBytes(fd, bodyLen + 2);  // the body, then CR LF
    int rc = CLI_CONTINUE;
    if (sdslen(body) < bodyLen + 2) {
        rc = truncatedReply(out, sdslen(body), bodyLen + 2);
    } else if (body[bodyLen] != '\r' || body[bodyLen + 1] != '\n') {
        rc = protocolError(out, "no CR LF after the result body, got", body + bodyLen, 2);
    } else if (bodyLen > 0) {
        // A body that cannot be decoded leaves rc at CLI_CONTINUE: its bytes are already consumed,
        // so the next reply can still be read.
        if (returnData *rd = deserializeReturnData(body, bodyLen, out)) {
            sds text = resultSetToString(rd->l);
            if (sdslen(text) > 0 && fwrite(text, 1, sdslen(text), out) != sdslen(text))
                rc = CLI_STOP;
            sdsfree(text);
            returnDataFree(rd);
        }
    }
    sdsfree(body);
    return rc;
}

int cliReadReply(int fd, FILE *out, int *status) {
    // Cleared before anything can fail, so the caller never sees the code of an earlier reply.
    if (status) *status = 0;
    char type;
    if (anetRead(fd, &type, 1) != 1) return CLI_LOST;
    int rc;
    switch (type) {
    case '#':
        fputs("INFO:\n", out);
        rc = cliReadMsg(fd, out);
        break;
    case '$':
        fputs("ERROR:\n", out);
        rc = cliReadMsg(fd, out);
        break;
    case '*':
        rc = cliReadBulkReply(fd, out, status);
        break;
    case '@':
        fputs("OK\n", out);
        rc = CLI_CONTINUE;
        break;
    default:
        fprintf(out, "protocol error, got '%c' as reply type byte\n", type);
        rc = CLI_STOP;
        break;
    }
    // Buffered output may fail only here, and this failure overrides whatever the reader returned.
    if (fflush(out) != 0) rc = CLI_STOP;
    return rc;
}

// --- program --------------------------------------------------------------

void printUsage(FILE *out) {
    // The default host, port and password variable are written out in this text, so a change to
    // the constants in cli.h must be repeated here.
    fputs("Usage: korvedb-cli [options]\n"
          "  -h HOST               server address or name, IPv4 or IPv6 (default 127.0.0.1)\n"
          "  -p PORT               server port, 1 to 65535 (default 8839)\n"
          "  -a PASSWORD           password (or set KORVEDB_PASSWORD)\n"
          "  --tls                 speak TLS; --cacert FILE checks the server, --cert FILE --key FILE identify this client\n"
          "  -e, --execute TEXT    run the statements in TEXT and end\n"
          "  -f, --file FILE       run the statements in FILE and end\n"
          "  --format FORMAT       table, csv, tsv, json or raw (default: table on a terminal, else tsv)\n"
          "  --continue-on-error   go on after a statement of a script fails\n"
          "  --protocol 1|2        protocol to speak (default 2; 1 prints the raw layout)\n"
          "  --help                print this help\n"
          "  --version             print the version\n"
          "Statements end at ';' or at the end of a line with brackets and quotes closed;\n"
          "a line ending in '\\' continues.  Type :help in the console for its commands.\n",
          out);
}

}  // namespace korvecli
