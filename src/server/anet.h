// anet: TCP helpers (IPv4 and IPv6): listening, accepting and connecting
// sockets, socket options, name resolution and whole-buffer reads and writes
// (which go through conn.h, so they work on TLS sessions too).
#pragma once

#include <sys/types.h>

#include <cstddef>

// Result codes; a function that returns a socket returns ANET_ERR on failure.
inline constexpr int ANET_OK = 0;
inline constexpr int ANET_ERR = -1;

// Size of the caller's error buffer: messages are cut to ANET_ERR_LEN - 1
// characters.  Every err argument may be NULL (then no text is produced).
inline constexpr size_t ANET_ERR_LEN = 256;
// Room for an IPv4 or IPv6 address text with its terminator.
inline constexpr size_t ANET_IP_LEN = 46;

// Flags of anetTcpGenericConnect.
inline constexpr int ANET_CONNECT_NONE = 0;
inline constexpr int ANET_CONNECT_NONBLOCK = 1;

// Formats a message into err (when not NULL), at most ANET_ERR_LEN bytes
// with the terminator.  Cannot fail.
void anetSetError(char *err, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Switches fd to non-blocking mode.  ANET_ERR with
// "fcntl(F_SETFL,O_NONBLOCK): %s\n".
int anetNonBlock(char *err, int fd);
// Turns Nagle's algorithm off.  ANET_ERR with "setsockopt TCP_NODELAY: %s\n".
int anetTcpNoDelay(char *err, int fd);
// Sets the send buffer size.  ANET_ERR with "setsockopt SO_SNDBUF: %s\n".
int anetSetSendBuffer(char *err, int fd, int buffsize);
// Turns TCP keep-alive on.  ANET_ERR with "setsockopt SO_KEEPALIVE: %s\n".
int anetTcpKeepAlive(char *err, int fd);

// Writes the address of host as text into ipbuf (ipbuf_len bytes, at least
// ANET_IP_LEN): dotted IPv4 or IPv6 text is taken as it is, a name is looked
// up and its first address used (IPv4 preferred).  ANET_ERR with
// "can't resolve: %s\n" (the host), ipbuf unchanged.
int anetResolve(char *err, const char *host, char *ipbuf, size_t ipbuf_len);

// Opens a stream socket connected to addr:port (IPv4 or IPv6 text, or a host
// name), non-blocking when flags hold ANET_CONNECT_NONBLOCK (a connect still
// in progress then counts as success).  Returns the socket, or ANET_ERR with
// "creating socket: %s\n", "can't resolve: %s\n", the anetNonBlock message or
// "connect: %s\n"; no socket is left open on failure.
int anetTcpGenericConnect(char *err, const char *addr, int port, int flags);
// Blocking connect (generic connect with no flags).
int anetTcpConnect(char *err, const char *addr, int port);
// Non-blocking connect (generic connect with ANET_CONNECT_NONBLOCK).
int anetTcpNonBlockConnect(char *err, const char *addr, int port);

// Receives until count bytes have arrived or the peer closes.  Returns the
// bytes read (fewer than count only when the peer closed), or -1 on a
// receive error.  Interrupted receives are retried.
ssize_t anetRead(int fd, void *buf, size_t count);
// Sends until count bytes are out.  Returns the bytes sent (fewer only when
// a send returned 0), or -1 on a send error.  A peer that has gone away gives
// -1 (EPIPE), never a SIGPIPE.  Interrupted sends are retried.
ssize_t anetWrite(int fd, const void *buf, size_t count);

// Opens a blocking socket listening on port (backlog anetListenBacklog()),
// on bindaddr when it is not NULL (IPv4 or IPv6 text, no names; an IPv6
// socket takes IPv6 only) or else on every local IPv4 address.  Returns the
// socket, or ANET_ERR with "Invalid bind address\n", "socket: %s\n",
// "setsockopt SO_REUSEADDR: %s\n", "setsockopt IPV6_V6ONLY: %s\n",
// "bind: %s\n" or "listen: %s\n" (errno kept); no socket is left open on
// failure.
int anetTcpServer(char *err, int port, const char *bindaddr);
// The listen backlog: the system's maximum (/proc/sys/net/core/somaxconn),
// or SOMAXCONN when it cannot be read.
int anetListenBacklog();

// Accepts a connection on the listening socket s (retrying when
// interrupted).  Writes the peer's address text (IPv4-mapped addresses as
// dotted IPv4) into ip (ip_len bytes, at
// least ANET_IP_LEN) and its port into *port, each when not NULL.  Returns
// the new, blocking socket, or ANET_ERR with "accept: %s\n".
int anetAccept(char *err, int s, char *ip, size_t ip_len, int *port);
