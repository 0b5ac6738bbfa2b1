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

void anetSetError(char *err, const char *fmt, ...) {
    if (err == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, ANET_ERR_LEN, fmt, ap);
    va_end(ap);
}

int anetNonBlock(char *err, int fd) {
    int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) == -1) {
        anetSetError(err, "fcntl(F_SETFL,O_NONBLOCK): %s\n", strerror(errno));
        return ANET_ERR;
    }
    return ANET_OK;
}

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

// Dotted IPv4 text as it is, else the first IPv4 address of the name.
static bool lookupIPv4(const char *host, in_addr *out) {
    if (inet_pton(AF_INET, host, out) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *info = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &info) != 0 || info == nullptr) return false;
    *out = reinterpret_cast<sockaddr_in *>(info->ai_addr)->sin_addr;
    freeaddrinfo(info);
    return true;
}

int anetResolve(char *err, const char *host, char *ipbuf, size_t ipbuf_len) {
    in_addr addr;
    char text[INET_ADDRSTRLEN];
    if (!lookupIPv4(host, &addr) || inet_ntop(AF_INET, &addr, text, sizeof(text)) == nullptr ||
        strlen(text) >= ipbuf_len) {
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
        rc = poll(&pfd, 1, -1);
    } while (rc == -1 && errno == EINTR);
    if (rc == -1) return -1;
    int soerr = 0;
    socklen_t len = sizeof(soerr);
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &soerr, &len) == -1) return -1;
    if (soerr != 0) {
        errno = soerr;
        return -1;
    }
    return 0;
}

int anetTcpGenericConnect(char *err, const char *addr, int port, int flags) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == -1) {
        anetSetError(err, "creating socket: %s\n", strerror(errno));
        return ANET_ERR;
    }
    int on = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));  // best effort

    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    if (!lookupIPv4(addr, &sa.sin_addr)) {
        anetSetError(err, "can't resolve: %s\n", addr);
        close(s);
        return ANET_ERR;
    }
    bool nonBlock = (flags & ANET_CONNECT_NONBLOCK) != 0;
    if (nonBlock && anetNonBlock(err, s) != ANET_OK) {
        close(s);
        return ANET_ERR;
    }
    if (connect(s, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == -1) {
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

ssize_t anetRead(int fd, void *buf, size_t count) {
    size_t total = 0;
    while (total < count) {
        ssize_t n = recv(fd, static_cast<char *>(buf) + total, count - total, 0);
        if (n == 0) break;  // peer closed
        if (n == -1) {
            if (errno == EINTR) continue;
            return -1;
        }
        total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
}

ssize_t anetWrite(int fd, const void *buf, size_t count) {
    size_t total = 0;
    while (total < count) {
        ssize_t n = send(fd, static_cast<const char *>(buf) + total, count - total, MSG_NOSIGNAL);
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
    return backlog > 0 ? backlog : SOMAXCONN;
}

int anetTcpServer(char *err, int port, const char *bindaddr) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s == -1) {
        anetSetError(err, "socket: %s\n", strerror(errno));
        return ANET_ERR;
    }
    int on = 1;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) == -1) {
        anetSetError(err, "setsockopt SO_REUSEADDR: %s\n", strerror(errno));
    } else if (bindaddr != nullptr && inet_pton(AF_INET, bindaddr, &sa.sin_addr) != 1) {
        anetSetError(err, "Invalid bind address\n");
    } else if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof(sa)) == -1) {
        anetSetError(err, "bind: %s\n", strerror(errno));
    } else if (listen(s, anetListenBacklog()) == -1) {
        anetSetError(err, "listen: %s\n", strerror(errno));
    } else {
        return s;
    }
    close(s);
    return ANET_ERR;
}

int anetAccept(char *err, int s, char *ip, size_t ip_len, int *port) {
    sockaddr_in sa{};
    socklen_t salen = sizeof(sa);
    int fd;
    do {
        fd = accept(s, reinterpret_cast<sockaddr *>(&sa), &salen);
    } while (fd == -1 && errno == EINTR);
    if (fd == -1) {
        anetSetError(err, "accept: %s\n", strerror(errno));
        return ANET_ERR;
    }
    if (ip != nullptr && ip_len > 0 && inet_ntop(AF_INET, &sa.sin_addr, ip, ip_len) == nullptr)
        ip[0] = '\0';  // buffer too small for the address
    if (port != nullptr) *port = ntohs(sa.sin_port);
    return fd;
}
