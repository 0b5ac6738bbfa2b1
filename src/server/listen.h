// listen: the server's listening sockets: every address of the bind list
// on the plain port and, when set, on the TLS port; their start-up log line
// and their accept registrations.
#pragma once

#include <string>

// A listening socket.
struct korveListener {
    int fd;
    bool tls;          // connections accepted here speak TLS
    std::string name;  // "127.0.0.1:8839", "[::1]:8839"
};

// Opens a socket for every address of server.bindaddrs (blank- or
// comma-separated) on server.port, and on server.tlsPort when it is not 0.
// An IPv6 address the machine lacks is skipped with a warning as long as
// some socket opens.  Returns true, or false with the reason in
// server.neterr and nothing left open.
bool openListeners();
// "Listening on 127.0.0.1:8839, [::1]:8839; TLS on ..." for the log.
std::string listenersText();
// Registers (or, after a pause, registers again) acceptHandler for every
// listening socket, with its korveListener as clientData.  Returns false
// when a registration fails.
bool registerListeners();
// Deregisters every accept handler (out of descriptors); registerListeners
// resumes.  Cannot fail.
void pauseListeners();
// Deregisters and closes every listening socket.  Cannot fail.
void closeListeners();
