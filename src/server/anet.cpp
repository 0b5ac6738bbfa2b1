// IPv4 TCP helpers on POSIX sockets.
#include "server/anet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "server/conn.h"

// Formats into err and cuts the text to ANET_ERR_LEN bytes including the terminator, so a non-NULL
// err must have room for that many. The other helpers hand err on unchecked and rely on NULL being
// ignored here.
void anetSetError(char *err, const char *fmt, ...) {
    if (err == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, ANET_ERR_LEN, fmt, ap);
    va_end(ap);
}

int anetNonBlock(char *err, int fd) {
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
        anetSetError(err, "fcntl(F_SETFL,O_NONBLOCK): %s\n", strerror(errno));
        return ANET_ERR;
    }
    return ANET_OK;
}

// Shared by the option setters below; what only names the option in the error text.
static int setIntOption(char *err, int fd, int level, int option, int value, const char *what) {
    if (setsockopt(fd, level, option, &value, sizeof(value)) == -1) {
        anetSetError(err, "setsockopt %s: %s\n", what, strerror(errno));
        return ANET_ERR;
    }
    return ANET_OK;
}

int anetTcpNoDelay(char *err, int fd) {
    return setIntOption(err, fd, IPPROTO_TCP, TCP_NODELAY, 1, "TCP_NODELAY");
}

int anetSetSendBuffer(char *err, int fd, int buffsize) {
    return setIntOption(err, fd, SOL_SOCKET, SO_SNDBUF, buffsize, "SO_SNDBUF");
}

int anetTcpKeepAlive(char *err, int fd) {
    return setIntOption(err, fd, SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE");
}

// An address of host: dotted IPv4 or IPv6 text as it is, else the first
// address the name resolves to, IPv4 preferred.  Fills *out and *outLen.
static bool lookupAddress(const char *host, sockaddr_storage *out, socklen_t *outLen) {
    *out = sockaddr_storage{};
    // Both views overlay the same zeroed storage. The family is filled in only once a parse has
    // succeeded, and setPort and addressText later choose the layout by it.
    auto *v4 = reinterpret_cast<sockaddr_in *>(out);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(out);
    if (inet_pton(AF_INET, host, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        *outLen = sizeof(sockaddr_in);
        return true;
    }
    if (inet_pton(AF_INET6, host, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        *outLen = sizeof(sockaddr_in6);
        return true;
    }
    // The AF_UNSPEC round runs only when the IPv4 round found nothing, so a name with both kinds
    // of address yields its IPv4 one, and an IPv6-only name costs two lookups.
    for (int family : {AF_INET, AF_UNSPEC}) {
        addrinfo hints{};
        hints.ai_family = family;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo *info = nullptr;
        if (getaddrinfo(host, nullptr, &hints, &info) != 0 || info == nullptr) continue;
        // ai_addr belongs to the result list, so the address is copied before freeaddrinfo.
        std::memcpy(out, info->ai_addr, info->ai_addrlen);
        *outLen = info->ai_addrlen;
        freeaddrinfo(info);
        return true;
    }
    return false;
}

// Needs ss_family set already, as it decides which port field is written. Ports must lie in
// 0..65535: the cast keeps the low 16 bits, so 70000 would become 4464.
static void setPort(sockaddr_storage *sa, int port) {
    if (sa->ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6 *>(sa)->sin6_port = htons(static_cast<uint16_t>(port));
    else
        reinterpret_cast<sockaddr_in *>(sa)->sin_port = htons(static_cast<uint16_t>(port));
}

// The address of sa as text (no brackets for IPv6; an IPv4-mapped IPv6
// address as dotted IPv4), or "" when it does not fit.
static void addressText(const sockaddr_storage *sa, char *buf, size_t len) {
    const void *addr = &reinterpret_cast<const sockaddr_in *>(sa)->sin_addr;
    int family = AF_INET;
    // Declared outside the branch because addr may point to it until inet_ntop has run.
    in_addr mapped;
    if (sa->ss_family == AF_INET6) {
        const in6_addr *a6 = &reinterpret_cast<const sockaddr_in6 *>(sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(a6)) {
            std::memcpy(&mapped, a6->s6_addr + 12, sizeof mapped);
            addr = &mapped;
        } else {
            addr = a6;
            family = AF_INET6;
        }
    }
    if (inet_ntop(family, addr, buf, static_cast<socklen_t>(len)) == nullptr && len > 0) buf[0] = '\0';
}

int anetResolve(char *err, const char *host, char *ipbuf, size_t ipbuf_len) {
    sockaddr_storage sa;
    socklen_t salen;
    char text[INET6_ADDRSTRLEN] = "";
    if (lookupAddress(host, &sa, &salen)) addressText(&sa, text, sizeof text);
    if (text[0] == '\0' || strlen(text) >= ipbuf_len) {
        anetSetError(err, "can't resolve: %s\n", host);
        return ANET_ERR;
    }
    memcpy(ipbuf, text, strlen(text) + 1);
    return ANET_OK;
}

// A blocking connect interrupted by a signal goes on in the background:
// wait for it to finish and take its outcome.
static int finishInterruptedConnect(int s) {
    pollfd pfd{s, POLLOUT, 0};
    int rc;
    do {
        // Only the wait is repeated after a signal; a second connect would report EALREADY instead
        // of the outcome.
        rc = poll(&pfd, 1, -1);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1) return -1;
    int soerr = 0;
    socklen_t len = sizeof(soerr);
    // A failed connect makes the socket writable too, so only SO_ERROR tells success from failure.
    // Its value goes into errno, where the caller's error message picks it up.
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) == -1) return -1;
    if (soerr != 0) {
        errno = soerr;
        return -1;
    }
    return 0;
}

// Returns a socket the caller must close, or ANET_ERR with nothing left open. With
// ANET_CONNECT_NONBLOCK the connection may still be in progress on return, and the socket stays
// non-blocking.
int anetTcpGenericConnect(char *err, const char *addr, int port, int flags) {
    sockaddr_storage sa;
    socklen_t salen;
    if (!lookupAddress(addr, &sa, &salen)) {
        anetSetError(err, "can't resolve: %s\n", addr);
        return ANET_ERR;
    }
    setPort(&sa, port);
    int s = socket(sa.ss_family, SOCK_STREAM, 0);
    if (s == -1) {
        anetSetError(err, "creating socket: %s\n", strerror(errno));
        return ANET_ERR;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));  // best effort

    bool nonBlock = (flags & ANET_CONNECT_NONBLOCK) != 0;
    // Must come before connect, which would otherwise block until the connection is decided.
    if (nonBlock && anetNonBlock(err, s) != ANET_OK) {
        close(s);
        return ANET_ERR;
    }
    if (connect(s, reinterpret_cast<sockaddr *>(&sa), salen) == -1) {
        // EINPROGRESS is the normal start of a non-blocking connect. EINTR counts as success only
        // if the blocking connect then completes.
        bool ok = (nonBlock && errno == EINPROGRESS) ||
                  (!nonBlock && errno == EINTR && finishInterruptedConnect(s) == 0);
        if (!ok) {
            anetSetError(err, "connect: %s\n", strerror(errno));
            close(s);
            return ANET_ERR;
        }
    }
    return s;
}

int anetTcpConnect(char *err, const char *addr, int port) {
    return anetTcpGenericConnect(err, addr, port, ANET_CONNECT_NONE);
}

int anetTcpNonBlockConnect(char *err, const char *addr, int port) {
    return anetTcpGenericConnect(err, addr, port, ANET_CONNECT_NONBLOCK);
}

// Loops until count bytes have arrived, so a shorter result means the peer closed: with count 10,
// reads of 4 and 3 and then a close return 7. An error other than EINTR returns -1, without
// telling how many bytes already reached buf.
ssize_t anetRead(int fd, void *buf, size_t count) {
    size_t total = 0;
    while (total < count) {
        ssize_t n = connRecv(fd, static_cast<char *>(buf) + total, count - total);
        if (n == 0) break;  // peer closed
        if (n == -1) {
            if (errno == EINTR) continue;
            return -1;
        }
        total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

// Repeats partial sends until everything is handed over: 10 bytes may go as 6 and then 4. A send
// of 0 ends the loop with a short count rather than spinning.
ssize_t anetWrite(int fd, const void *buf, size_t count) {
    size_t total = 0;
    while (total < count) {
        ssize_t n = connSend(fd, static_cast<const char *>(buf) + total, count - total);
        if (n == 0) break;
        if (n == -1) {
            if (errno == EINTR) continue;
            return -1;
        }
        total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

int anetListenBacklog() {
    // The kernel cuts any larger backlog to this maximum anyway.
    int backlog = 0;
    if (FILE *f = std::fopen("/proc/sys/net/core/somaxconn", "r")) {
        if (std::fscanf(f, "%d", &backlog) != 1) backlog = 0;
        std::fclose(f);
    }
    // SOMAXCONN stands in when the file can't be opened, holds no number, or gives zero or less.
    return backlog > 0 ? backlog : SOMAXCONN;
}

// Binds to all IPv4 interfaces when bindaddr is NULL. Otherwise it must be numeric IPv4 or IPv6
// text, as names are not resolved here. The caller owns the returned listening socket.
int anetTcpServer(char *err, int port, const char *bindaddr) {
    sockaddr_storage sa{};
    socklen_t salen = sizeof(sockaddr_in);
    auto *v4 = reinterpret_cast<sockaddr_in *>(&sa);
    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&sa);
    sa.ss_family = AF_INET;
    v4->sin_addr.s_addr = htonl(INADDR_ANY);
    if (bindaddr != nullptr && inet_pton(AF_INET, bindaddr, &v4->sin_addr) != 1) {
        if (inet_pton(AF_INET6, bindaddr, &v6->sin6_addr) != 1) {
            anetSetError(err, "Invalid bind address\n");
            return ANET_ERR;
        }
        sa.ss_family = AF_INET6;
        salen = sizeof(sockaddr_in6);
    }
    setPort(&sa, port);
    int s = socket(sa.ss_family, SOCK_STREAM, 0);
    if (s == -1) {
        anetSetError(err, "socket: %s\n", strerror(errno));
        return ANET_ERR;
    }
    int on = 1;
    // Set before bind so that a restarted server can take the port while old connections linger in
    // TIME_WAIT. Each step of this chain runs only if the one before succeeded, and every failure
    // falls through to the shared close below.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == -1) {
        anetSetError(err, "setsockopt SO_REUSEADDR: %s\n", strerror(errno));
    } else if (sa.ss_family == AF_INET6 && setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) == -1) {
        // "::" must not take the IPv4 port as well: "0.0.0.0 ::" binds both.
        anetSetError(err, "setsockopt IPV6_V6ONLY: %s\n", strerror(errno));
    } else if (bind(s, reinterpret_cast<sockaddr *>(&sa), salen) == -1) {
        anetSetError(err, "bind: %s\n", strerror(errno));
    } else if (listen(s, anetListenBacklog()) == -1) {
        anetSetError(err, "listen: %s\n", strerror(errno));
    } else {
        return s;
    }
    // close may overwrite errno, so it is kept for the caller.
    int saved = errno;
    close(s);
    errno = saved;
    return ANET_ERR;
}

// Waits again when a signal interrupts accept. The caller owns the returned descriptor; ip and
// port may each be NULL when not wanted.
int anetAccept(char *err, int s, char *ip, size_t ip_len, int *port) {
    sockaddr_storage sa{};
    socklen_t salen = sizeof(sa);
    int fd;
    do {
        fd = accept(s, reinterpret_cast<sockaddr *>(&sa), &salen);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        anetSetError(err, "accept: %s\n", strerror(errno));
        return ANET_ERR;
    }
    // An IPv4 client on a dual-stack IPv6 socket is shown in dotted form. The text is empty when
    // ip_len is too small, and the accept still succeeds.
    if (ip != nullptr && ip_len > 0) addressText(&sa, ip, ip_len);
    if (port != nullptr)
        *port = ntohs(sa.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6 *>(&sa)->sin6_port
                                               : reinterpret_cast<sockaddr_in *>(&sa)->sin_port);
    return fd;
}
