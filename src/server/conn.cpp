// Plain or TLS socket I/O, with OpenSSL sessions kept per socket.
#include "server/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/anet.h"

namespace {

// Null until the matching init function succeeds. An init builds its context in a local variable
// and swaps it in as the last step, so a failed repeat leaves the earlier context in use. Sessions
// hold their own reference to the context they came from, so freeing the old one does not disturb
// them.
SSL_CTX *serverCtx = nullptr;
SSL_CTX *clientCtx = nullptr;
// fd -> its session (owned), NULL for a plain socket.
std::vector<SSL *> sessions;
// Number of non-null entries in sessions, kept by attach and connDetach. While it is 0, sessionOf
// answers without looking at the table, which keeps plain sockets cheap.
size_t sessionCount = 0;
char lastError[ANET_ERR_LEN] = "";

SSL *sessionOf(int fd) {
    if (sessionCount == 0 || fd < 0 || static_cast<size_t>(fd) >= sessions.size()) return nullptr;
    return sessions[static_cast<size_t>(fd)];
}

// Takes the oldest entry of OpenSSL's error queue, the one nearest the cause, and drops the rest,
// because leftovers would mislead the next SSL_get_error on this thread. With an empty queue the
// text is just what.
void keepError(const char *what) {
    unsigned long code = ERR_get_error();
    char reason[160] = "";
    if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
    std::snprintf(lastError, sizeof lastError, "%s%s%s", what, reason[0] ? ": " : "", reason);
    ERR_clear_error();
}

void fail(char *err, const char *what) {
    keepError(what);
    anetSetError(err, "%s\n", lastError);
}

// Takes ownership of ssl. The slot must be empty, since it is overwritten and the count raised
// unconditionally. The table grows on demand: fd 9 with 4 entries resizes it to 10, the new slots
// null.
void attach(int fd, SSL *ssl) {
    if (static_cast<size_t>(fd) >= sessions.size()) sessions.resize(static_cast<size_t>(fd) + 1, nullptr);
    sessions[static_cast<size_t>(fd)] = ssl;
    sessionCount++;
}

// Maps the outcome of an SSL_read/SSL_write call to the recv/send contract.
ssize_t finishIo(SSL *ssl, int rc) {
    if (rc > 0) return rc;
    // The verdict depends on the error queue and, for SSL_ERROR_SYSCALL, on errno, so callers
    // clear both just before the SSL call.
    switch (SSL_get_error(ssl, rc)) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
        // During a handshake a read may need to write and a write may need to read; either way the
        // caller sees the usual "try again".
        errno = EAGAIN;
        return -1;
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        ERR_clear_error();
        if (errno == 0) return 0;  // the peer closed without close_notify
        return -1;
    default:
        keepError("TLS error");
        // Set after keepError, so that nothing called in there can replace the value the caller
        // will read.
        errno = EPROTO;
        return -1;
    }
}

SSL_CTX *newContext(const SSL_METHOD *method) {
    SSL_CTX *ctx = SSL_CTX_new(method);
    if (!ctx) return nullptr;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // Replies are sent in pieces from a queue that may be re-joined between
    // attempts; a retry always starts with the same bytes.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return ctx;
}

// The certificate goes in first because the key check compares against the one already loaded. On
// failure ctx stays with the caller, who frees it.
bool loadIdentity(SSL_CTX *ctx, const char *cert, const char *key, char *err) {
    if (SSL_CTX_use_certificate_chain_file(ctx, cert) != 1) {
        fail(err, "cannot load the TLS certificate file");
        return false;
    }
    if (SSL_CTX_use_PrivateKey_file(ctx, key, SSL_FILETYPE_PEM) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        fail(err, "cannot load the TLS key file, or it does not match the certificate");
        return false;
    }
    return true;
}

}  // namespace

int connTlsServerInit(const char *cert, const char *key, const char *ca, char *err) {
    SSL_CTX *ctx = newContext(TLS_server_method());
    if (!ctx) {
        fail(err, "cannot create the TLS context");
        return -1;
    }
    if (!cert || !key) {
        SSL_CTX_free(ctx);
        anetSetError(err, "TLS needs tls-cert-file and tls-key-file\n");
        return -1;
    }
    if (!loadIdentity(ctx, cert, key, err)) {
        SSL_CTX_free(ctx);
        return -1;
    }
    if (ca) {
        if (SSL_CTX_load_verify_locations(ctx, ca, nullptr) != 1) {
            fail(err, "cannot load the TLS CA certificate file");
            SSL_CTX_free(ctx);
            return -1;
        }
        // On the server side SSL_VERIFY_PEER alone merely asks for a certificate and lets a client
        // without one through; the second flag turns that into a handshake failure.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    SSL_CTX_free(serverCtx);
    serverCtx = ctx;
    return 0;
}

int connTlsClientInit(const char *ca, const char *cert, const char *key, char *err) {
    SSL_CTX *ctx = newContext(TLS_client_method());
    if (!ctx) {
        fail(err, "cannot create the TLS context");
        return -1;
    }
    // Both calls return 1 on success, so one test covers the given CA file and the system store.
    int loaded = ca ? SSL_CTX_load_verify_locations(ctx, ca, nullptr) : SSL_CTX_set_default_verify_paths(ctx);
    if (loaded != 1) {
        fail(err, "cannot load the TLS CA certificate file");
        SSL_CTX_free(ctx);
        return -1;
    }
    // For a client this flag is enough to abort the handshake when the server's chain does not
    // verify.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    if (cert && key && !loadIdentity(ctx, cert, key, err)) {
        SSL_CTX_free(ctx);
        return -1;
    }
    SSL_CTX_free(clientCtx);
    clientCtx = ctx;
    return 0;
}

int connAttachServer(int fd) {
    if (!serverCtx) return -1;
    SSL *ssl = SSL_new(serverCtx);
    // SSL_set_fd does not hand over the socket: freeing the session leaves fd open, so on failure
    // the caller still has to close it. SSL_free accepts NULL, which covers a failed SSL_new.
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        keepError("cannot start a TLS session");
        return -1;
    }
    // Fixes the role without any I/O; the first SSL_read or SSL_write then carries out the
    // handshake.
    SSL_set_accept_state(ssl);
    attach(fd, ssl);
    return 0;
}

int connAttachClient(int fd, const char *host, int timeoutMs, char *err) {
    if (!clientCtx) {
        anetSetError(err, "TLS is not set up\n");
        return -1;
    }
    SSL *ssl = SSL_new(clientCtx);
    if (!ssl || SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        fail(err, "cannot start a TLS session");
        return -1;
    }
    // The certificate must name the address or host that was asked for.
    unsigned char ip[16];
    // Used as a test of the spelling; the parsed bytes are not needed. The buffer has the 16 bytes
    // of an IPv6 address, the larger of the two forms.
    bool isIp = inet_pton(AF_INET, host, ip) == 1 || inet_pton(AF_INET6, host, ip) == 1;
    X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
    if (isIp) {
        X509_VERIFY_PARAM_set1_ip_asc(param, host);
    } else {
        // The name is sent to the server as well (SNI), so that it can pick the right certificate;
        // SNI does not allow IP addresses, hence the separate branch.
        SSL_set_tlsext_host_name(ssl, host);
        SSL_set1_host(ssl, host);
    }
    SSL_set_connect_state(ssl);

    // Non-blocking meanwhile, so that the time limit holds.
    int mode = fcntl(fd, F_GETFL);
    if (mode != -1) fcntl(fd, F_SETFL, mode | O_NONBLOCK);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each round advances the handshake and then waits for the direction OpenSSL asked for, no
    // longer than the time left: with timeoutMs 5000 and 1200 ms used, poll gets 3800. A poll that
    // times out or is interrupted leads to one more attempt, after which a spent limit ends the
    // loop.
    for (;;) {
        int rc = SSL_do_handshake(ssl);
        if (rc == 1) {
            if (mode != -1) fcntl(fd, F_SETFL, mode);
            break;
        }
        int why = SSL_get_error(ssl, rc);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if ((why == SSL_ERROR_WANT_READ || why == SSL_ERROR_WANT_WRITE) && left.count() > 0) {
            pollfd p{fd, static_cast<short>(why == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            if (poll(&p, 1, static_cast<int>(left.count())) >= 0 || errno == EINTR) continue;
        }
        // Looked at before the clock, since a rejected certificate explains the failure better
        // than a timeout or a general TLS error.
        long verify = SSL_get_verify_result(ssl);
        if (verify != X509_V_OK) {
            ERR_clear_error();
            std::snprintf(lastError, sizeof lastError, "TLS handshake failed: certificate %s",
                          X509_verify_cert_error_string(verify));
            anetSetError(err, "%s\n", lastError);
        } else if (left.count() <= 0) {
            anetSetError(err, "TLS handshake timed out\n");
        } else {
            fail(err, "TLS handshake failed");
        }
        // The session was not yet in the table, so freeing it here is the whole cleanup;
        // connDetach would not find it.
        SSL_free(ssl);
        if (mode != -1) fcntl(fd, F_SETFL, mode);
        return -1;
    }
    attach(fd, ssl);
    return 0;
}

bool connIsTls(int fd) { return sessionOf(fd) != nullptr; }

bool connPending(int fd) {
    SSL *ssl = sessionOf(fd);
    return ssl && SSL_pending(ssl) > 0;
}

ssize_t connRecv(int fd, void *buf, size_t len, int flags) {
    SSL *ssl = sessionOf(fd);
    if (!ssl) return ::recv(fd, buf, len, flags);
    if (len == 0) return 0;
    errno = 0;
    ERR_clear_error();
    // SSL_read takes an int length. A larger buffer, say 3 GiB, is offered as 2147483647 bytes,
    // and the caller sees an ordinary short read.
    int want = len > INT32_MAX ? INT32_MAX : static_cast<int>(len);
    return finishIo(ssl, SSL_read(ssl, buf, want));
}

ssize_t connSend(int fd, const void *buf, size_t len, int flags) {
    SSL *ssl = sessionOf(fd);
    if (!ssl) return ::send(fd, buf, len, flags | MSG_NOSIGNAL);
    if (len == 0) return 0;
    errno = 0;
    ERR_clear_error();
    int want = len > INT32_MAX ? INT32_MAX : static_cast<int>(len);
    ssize_t n = finishIo(ssl, SSL_write(ssl, buf, want));
    if (n == 0) {  // a write never reads the end of the stream: the peer is gone
        errno = EPIPE;
        return -1;
    }
    return n;
}

void connDetach(int fd) {
    SSL *ssl = sessionOf(fd);
    if (!ssl) return;
    // Best effort: tells the peer the stream ended on purpose.
    if (SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
    ERR_clear_error();
    SSL_free(ssl);
    sessions[static_cast<size_t>(fd)] = nullptr;
    sessionCount--;
}

void connShutdownWrite(int fd) {
    // The session stays attached, so the peer's remaining data can still be read; connClose frees
    // it later.
    if (SSL *ssl = sessionOf(fd); ssl && SSL_is_init_finished(ssl)) {
        SSL_shutdown(ssl);
        ERR_clear_error();
    }
    ::shutdown(fd, SHUT_WR);
}

int connClose(int fd) {
    // Must come before close: the close_notify needs the open socket, and the kernel may give the
    // same number to the next connection, which would then find the old session in the table.
    connDetach(fd);
    return ::close(fd);
}

// Points to the module's own buffer, which the next failure overwrites; a later success does not
// clear it.
const char *connTlsError() { return lastError; }
