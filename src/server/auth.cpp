// Password check, accept-time refusals, WebSocket origins, log redaction.
#include "server/auth.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

#include "foundation/util.h"
#include "server/server.h"
#include "server/session_v2.h"

namespace {

// Line ends count as blanks here, so an AUTH text that ends in "\r\n" parses like one without it.
bool isBlank(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

// SHA-256 of data: comparing digests takes the same time whatever the
// lengths and contents of the two texts.
void digestOf(const char *data, size_t len, unsigned char out[32]) {
    // EVP_Digest reports the length here, but a SHA-256 digest is 32 bytes for any input, which is
    // the size of out.
    unsigned int outLen = 0;
    EVP_Digest(data, len, out, &outLen, EVP_sha256(), nullptr);
}

// quoted and bare differ only in the success reply. malformed is still an AUTH request, so it gets
// an error reply and stays out of the log.
enum class AuthForm { notAuth, quoted, bare, malformed };

// Recognises an AUTH request and takes its password out (into *password,
// the caller's, for quoted and bare).
AuthForm parseAuth(const char *text, size_t len, sds *password) {
    size_t i = 0;
    while (i < len && isBlank(text[i])) i++;
    // The length test comes first because text is bounded by len, not by a terminator.
    if (len - i < 4 || strncasecmp(text + i, "AUTH", 4) != 0) return AuthForm::notAuth;
    i += 4;
    if (i < len && !isBlank(text[i])) return AuthForm::notAuth;  // AUTHOR, AUTH'x' ...
    while (i < len && isBlank(text[i])) i++;
    // AUTH with nothing behind it is answered as a syntax error rather than passed on as another
    // request.
    if (i == len) return AuthForm::malformed;

    AuthForm form;
    sds pw = sdsempty();
    if (text[i] == '\'' || text[i] == '"') {
        char quote = text[i++];
        bool closed = false;
        for (; i < len; i++) {
            // A backslash as the very last character has nothing to take, so it is added as it is
            // and the text ends unclosed, hence malformed. For AUTH 'a\'b'; the password is a'b.
            if (text[i] == '\\' && i + 1 < len) {
                pw = sdscatlen(pw, &text[++i], 1);
            } else if (text[i] == quote) {
                closed = true;
                i++;
                break;
            } else {
                pw = sdscatlen(pw, &text[i], 1);
            }
        }
        while (i < len && isBlank(text[i])) i++;
        if (i < len && text[i] == ';') i++;
        while (i < len && isBlank(text[i])) i++;
        // Both conditions matter: a missing end quote, or anything left after the optional ';',
        // makes the request malformed.
        form = closed && i == len ? AuthForm::quoted : AuthForm::malformed;
    } else {
        // A bare word runs to the next blank, so a ';' directly behind it belongs to the password.
        // A second word leaves i short of len and makes the request malformed.
        size_t start = i;
        while (i < len && !isBlank(text[i])) i++;
        pw = sdscatlen(pw, text + start, i - start);
        while (i < len && isBlank(text[i])) i++;
        form = i == len ? AuthForm::bare : AuthForm::malformed;
    }
    // The partial password is freed here and *password is left alone, so callers own a string only
    // for quoted and bare.
    if (form == AuthForm::malformed) {
        sdsfree(pw);
        return form;
    }
    *password = pw;
    return form;
}

// Sends the held replies of c and lets it be read again.
int releaseHeldClient(aeEventLoop *el, long long, void *clientData) {
    auto *c = static_cast<korveDbClient *>(clientData);
    // Cleared before anything else runs: the buffered input handled below may hold another failing
    // AUTH, and replyFailureLater starts a new hold only when this is -1.
    c->authHoldTimer = -1;
    if (listLength(c->reply) > 0) aeCreateFileEvent(el, c->fd, AE_WRITABLE, sendReplyToClient, c, nullptr);
    aeCreateFileEvent(el, c->fd, AE_READABLE, readQueryFromClient, c, nullptr);
    // Messages of a WebSocket client that arrived with the failed AUTH are
    // already buffered: run them now, as no new input may come.
    if (c->isWS == TRANSPORT_WEBSOCKET && c->ws.in)
        readQueryFromClient(el, c->fd, c, AE_READABLE);
    else if (c->v2)
        v2Feed(c, "", 0);  // the frames that waited behind the failure
    // The timer fires once per hold; a new failure creates its own.
    return AE_NOMORE;
}

// Queues the error and holds c (no reading, no sending) for the delay.
void replyFailureLater(korveDbClient *c, const char *msg) {
    // Queued before the handlers are removed, so the reply stays in c->reply until
    // releaseHeldClient turns sending on again.
    addReplyErrorText(c, msg);
    // A client that is already held keeps its running timer, so there is one timer per client at a
    // time. One that is closing is not held at all.
    if (c->authHoldTimer != -1 || c->closing != CLOSE_NONE) return;
    aeDeleteFileEvent(server.el, c->fd, AE_READABLE);
    aeDeleteFileEvent(server.el, c->fd, AE_WRITABLE);
    c->authHoldTimer = aeCreateTimeEvent(server.el, AUTH_FAILURE_DELAY_MS, releaseHeldClient, c, nullptr);
}

bool containsText(const char *text, size_t len, const char *secret) {
    // The test for an empty secret is needed because memmem finds an empty needle in every text,
    // which would mark every request as secret.
    return secret && *secret && ::memmem(text, len, secret, std::strlen(secret)) != nullptr;
}

// The default ws-allowed-origins: this server's own origins.
std::string defaultOrigins() {
    std::string list = "null";
    auto add = [&list](const char *scheme, int port) {
        for (const char *host : {"127.0.0.1", "localhost", "[::1]"})
            list += std::string(" ") + scheme + "://" + host + ":" + std::to_string(port);
    };
    add("http", server.port);
    if (server.tlsPort) add("https", server.tlsPort);
    return list;
}

}  // namespace

bool authRequired() { return server.requirepass != nullptr; }

AuthResult authenticate(korveDbClient *c, const char *password, size_t len) {
    if (!authRequired()) return {AuthResult::noPassword, AUTH_NO_PASSWORD_MSG};
    unsigned char given[32], expected[32];
    digestOf(password, len, given);
    digestOf(server.requirepass, sdslen(server.requirepass), expected);
    // CRYPTO_memcmp does not stop at the first differing byte. A failure leaves c->authenticated
    // as it was, so a client that had already logged in stays so.
    if (CRYPTO_memcmp(given, expected, sizeof given) != 0) return {AuthResult::wrongPassword, AUTH_INVALID_MSG};
    c->authenticated = 1;
    return {AuthResult::ok, nullptr};
}

bool handleAuthRequest(korveDbClient *c, const char *text, size_t len) {
    sds password = nullptr;
    AuthForm form = parseAuth(text, len, &password);
    if (form == AuthForm::notAuth) return false;
    if (form == AuthForm::malformed) {
        replyFailureLater(c, AUTH_SYNTAX_MSG);
        return true;
    }
    AuthResult r = authenticate(c, password, sdslen(password));
    // Freed before the result is used, which is fine because r.message is static text and does not
    // point into the password.
    sdsfree(password);
    if (r.kind != AuthResult::ok) {
        // Only the fixed message is logged, never the password that was tried.
        printLog(LL_WARNING, "AUTH failed for a client: %s", r.message);
        replyFailureLater(c, r.message);
    } else if (form == AuthForm::bare) {
        addReply(c, sdsnew("+OK\r\n"));
    } else {
        addReplyOK(c);
    }
    return true;
}

bool holdsSecret(const char *text, size_t len) {
    sds password = nullptr;
    // A malformed AUTH counts too, since a mistyped request can still show the password.
    if (parseAuth(text, len, &password) != AuthForm::notAuth) {
        sdsfree(password);
        return true;
    }
    return containsText(text, len, server.requirepass) || containsText(text, len, server.masterauth);
}

void authClientFree(korveDbClient *c) {
    // A timer left running would call releaseHeldClient with a pointer to a freed client.
    if (c->authHoldTimer != -1) aeDeleteTimeEvent(server.el, c->authHoldTimer);
    c->authHoldTimer = -1;
}

bool isLoopbackAddress(const char *ip) {
    in_addr v4;
    in6_addr v6;
    if (inet_pton(AF_INET, ip, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    if (inet_pton(AF_INET6, ip, &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

const char *acceptRefusal(const char *ip, size_t clients) {
    // clients does not include the new connection: with maxclients 100, the 100th is accepted and
    // the 101st refused.
    if (clients >= static_cast<size_t>(server.maxclients)) return MAXCLIENTS_MSG;
    if (server.protectedMode && !authRequired() && !isLoopbackAddress(ip)) return PROTECTED_MODE_MSG;
    return nullptr;
}

bool wsOriginAllowed(const char *origin) {
    if (!origin) return true;
    std::string list = server.wsAllowedOrigins ? std::string(server.wsAllowedOrigins) : defaultOrigins();
    size_t i = 0;
    while (i < list.size()) {
        size_t end = list.find_first_of(" ,", i);
        if (end == std::string::npos) end = list.size();
        std::string item = list.substr(i, end - i);
        // A list such as "a, b" yields an empty item between comma and blank; the test keeps it
        // from matching an empty Origin. Items are compared whole, so the port must match as well.
        if (item == "*" || (!item.empty() && strcasecmp(item.c_str(), origin) == 0)) return true;
        i = end + 1;
    }
    return false;
}
