// conn: socket I/O that is plain TCP or TLS (OpenSSL) depending on the
// socket: every read, write and close of a connection of the server, of
// replication and of the console client goes through here, so the code
// above does not care whether a session is encrypted.
//
// A TLS session is kept per socket in a table owned by this module; it is
// created by connAttachServer / connAttachClient and freed by connClose (or
// connDetach).  Everything runs on one thread (the event loop, or the
// client's main thread).
#pragma once

#include <sys/types.h>

#include <cstddef>

// Prepares TLS for accepted connections: certificate chain and key (PEM),
// and, when ca is not NULL, the CA whose client certificates are required.
// Returns 0, or -1 with a message in err (ANET_ERR_LEN bytes, may be NULL).
int connTlsServerInit(const char *cert, const char *key, const char *ca, char *err);
// Prepares TLS for outgoing connections: the CA that must have signed the
// peer's certificate (NULL: the system's default store) and, when cert and
// key are not NULL, the certificate this side presents.  Returns 0, or -1
// with a message in err.
int connTlsClientInit(const char *ca, const char *cert, const char *key, char *err);

// Starts a server-side session on the accepted socket fd; the handshake runs
// inside the first connRecv / connSend calls, so a non-blocking socket never
// blocks the loop.  Returns 0, or -1 when TLS was not initialised.
int connAttachServer(int fd);
// Runs the client side of the handshake on the connected socket fd within
// timeoutMs (the socket is non-blocking meanwhile and then gets its mode
// back) and checks that the peer's certificate names host (an IP address or
// a DNS name).  Returns
// 0, or -1 with the reason in err; on failure no session stays attached.
int connAttachClient(int fd, const char *host, int timeoutMs, char *err);
// Whether fd carries a TLS session.
bool connIsTls(int fd);
// Whether decrypted bytes of fd wait inside the TLS layer: the socket itself
// may then never become readable again, so the event loop treats it as
// readable.
bool connPending(int fd);

// Like recv(fd, buf, len, flags): the bytes read, 0 when the peer closed, or
// -1 with errno set; EAGAIN also while a TLS handshake or record is
// incomplete on a non-blocking socket, EPROTO on a TLS failure (see
// connTlsError).  flags (MSG_DONTWAIT) apply to plain sockets only: a TLS
// session follows the socket's own mode.
ssize_t connRecv(int fd, void *buf, size_t len, int flags = 0);
// Like send(fd, buf, len, flags | MSG_NOSIGNAL): the bytes written (possibly
// fewer than len) or -1 with errno set, as connRecv.
ssize_t connSend(int fd, const void *buf, size_t len, int flags = 0);
// Ends the sending side: a TLS session first says so (close_notify), then
// the socket's writing half is shut down.  Cannot fail.
void connShutdownWrite(int fd);
// Frees fd's TLS session, if any, and closes fd.  Returns close's result.
int connClose(int fd);
// Frees fd's TLS session, if any, without closing fd.  Cannot fail.
void connDetach(int fd);

// Text of the last TLS failure seen on this thread ("" when none).
const char *connTlsError();
