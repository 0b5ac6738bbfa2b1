// Listening sockets of the server.
#include "server/listen.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "foundation/util.h"
#include "server/anet.h"
#include "server/server.h"

namespace {

// Owned here for the whole life of the process; clientData of the accept
// registrations points into it, so it never changes after openListeners.
std::vector<korveListener> listeners;

std::vector<std::string> bindList() {
    std::vector<std::string> out;
    // The default applies only to a null setting; a text of separators alone gives an empty list,
    // which openListeners reports as a failure.
    const char *text = server.bindaddrs ? server.bindaddrs : KORVE_DEFAULT_BIND;
    std::string all(text);
    size_t i = 0;
    while (i < all.size()) {
        size_t end = all.find_first_of(" ,\t", i);
        if (end == std::string::npos) end = all.size();
        if (end > i) out.push_back(all.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

std::string endpointName(const std::string &addr, int port) {
    // Only an IPv6 address contains a colon; the brackets keep its colons apart from the one
    // before the port.
    bool v6 = addr.find(':') != std::string::npos;
    return (v6 ? "[" + addr + "]" : addr) + ":" + std::to_string(port);
}

}  // namespace

bool openListeners() {
    // Calling this again starts from an empty list, so no socket is opened twice or left behind.
    closeListeners();
    std::vector<std::pair<int, bool>> ports = {{server.port, false}};
    if (server.tlsPort) ports.push_back({server.tlsPort, true});
    std::string skipped;
    for (const std::string &addr : bindList()) {
        for (auto [port, tls] : ports) {
            int fd = anetTcpServer(server.neterr, port, addr.c_str());
            if (fd != ANET_ERR) {
                anetNonBlock(nullptr, fd);
                listeners.push_back({fd, tls, endpointName(addr, port)});
                continue;
            }
            // A machine without IPv6 (or without that address) still serves
            // the rest of the list; anything else ends the start.
            bool missing = errno == EADDRNOTAVAIL || errno == EAFNOSUPPORT;
            // An unavailable IPv4 address ends the start, and so does an IPv6 address that fails
            // for another reason, such as a port in use.
            if (!missing || addr.find(':') == std::string::npos) {
                closeListeners();
                return false;
            }
            printLog(LL_WARNING, "Not listening on %s: %s", endpointName(addr, port).c_str(), std::strerror(errno));
        }
    }
    if (listeners.empty()) {
        anetSetError(server.neterr, "no address of the bind list could be opened\n");
        return false;
    }
    return true;
}

std::string listenersText() {
    std::string plain, tls;
    for (const korveListener &l : listeners) {
        std::string &to = l.tls ? tls : plain;
        to += (to.empty() ? "" : ", ") + l.name;
    }
    std::string text = "Listening on " + plain;
    if (!tls.empty()) text += "; TLS on " + tls;
    return text;
}

bool registerListeners() {
    for (korveListener &l : listeners) {
        // Dropping the old registration first lets this run both at the start and after a pause.
        aeDeleteFileEvent(server.el, l.fd, AE_READABLE);
        // On failure the sockets handled earlier in the loop stay registered.
        if (aeCreateFileEvent(server.el, l.fd, AE_READABLE, acceptHandler, &l, nullptr) == AE_ERR) return false;
    }
    return true;
}

void pauseListeners() {
    for (const korveListener &l : listeners) aeDeleteFileEvent(server.el, l.fd, AE_READABLE);
}

void closeListeners() {
    for (const korveListener &l : listeners) {
        // The sockets can be closed before the event loop exists. Deregistering comes before
        // close, as the system may reuse the descriptor number at once.
        if (server.el) aeDeleteFileEvent(server.el, l.fd, AE_READABLE);
        ::close(l.fd);
    }
    listeners.clear();
}
