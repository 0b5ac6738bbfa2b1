// auth: who may use the server: the password check (requirepass and the
// AUTH request), protected mode and the client limit at accept time, the
// WebSocket origin check, and keeping the password out of the log.
#pragma once

#include <cstddef>

#include "foundation/sds.h"

struct korveDbClient;

// Delay before the answer to a failed AUTH; the client's requests wait
// behind it, so guessing costs time without holding up other clients.
inline constexpr int AUTH_FAILURE_DELAY_MS = 200;
// Largest request (or WebSocket message) of a client that has not
// authenticated; a larger one is refused as too large and ends the
// connection.
inline constexpr size_t UNAUTHENTICATED_MAX_REQUEST = 16 * 1024;

// Reply texts.
inline constexpr const char AUTH_REQUIRED_MSG[] = "authentication required: send AUTH 'password' first";
inline constexpr const char AUTH_INVALID_MSG[] = "invalid password";
inline constexpr const char AUTH_NO_PASSWORD_MSG[] = "AUTH failed: no password is set on this server";
inline constexpr const char AUTH_SYNTAX_MSG[] = "AUTH takes one password: AUTH 'password'";
inline constexpr const char MAXCLIENTS_MSG[] = "max number of clients reached";
inline constexpr const char PROTECTED_MODE_MSG[] =
    "KorveDB is running in protected mode: no password is set, so only loopback clients are served. "
    "Set a password with 'requirepass <password>' in korve.conf (or on the command line) and connect "
    "with AUTH 'password' (korvedb-cli -a), or, if the network is trusted, start the server with "
    "'protected-mode no'.";

// Outcome of authenticate: a kind and the reply text that goes with it.
struct AuthResult {
    enum Kind { ok, wrongPassword, noPassword } kind;
    const char *message;  // static text; NULL for ok
};

// Whether clients must authenticate (requirepass is set).
bool authRequired();
// Checks password[0..len) against requirepass in constant time (for a given
// password length) and, on success, marks c authenticated.  Replies nothing
// and does not delay: the caller answers (the v1 AUTH request, or a
// handshake that carries credentials).  Cannot fail otherwise.
AuthResult authenticate(korveDbClient *c, const char *password, size_t len);

// Handles text[0..len) when it is an AUTH request: "AUTH 'password'" (or
// double quotes; a backslash takes the next character as it is; blanks and
// one ';' may follow), answered with OK, or the replication form
// "AUTH password" (one bare word), answered with "+OK\r\n".  Failures get
// an error reply after AUTH_FAILURE_DELAY_MS.  Returns true when the text
// was an AUTH request (answered), false when it is some other request.
bool handleAuthRequest(korveDbClient *c, const char *text, size_t len);
// Whether text should not be written to the log as it is: an AUTH request,
// or any request holding requirepass or masterauth.
bool holdsSecret(const char *text, size_t len);
// Releases what a client holds for this module (a pending delayed reply).
// Cannot fail.
void authClientFree(korveDbClient *c);

// The refusal for a connection just accepted from address ip when
// `clients` are connected already: the client limit, or protected mode for
// a peer that is not loopback while no password is set.  NULL to accept.
const char *acceptRefusal(const char *ip, size_t clients);
// Whether ip (address text) is a loopback address: 127.0.0.0/8, ::1 or an
// IPv4-mapped loopback address.
bool isLoopbackAddress(const char *ip);

// Whether a WebSocket handshake with that Origin header value may go on:
// NULL (no Origin: not a browser) always may; otherwise it must be one of
// ws-allowed-origins ("*" allows any), by default the server's own http
// (and, with TLS, https) origins on loopback names and "null" (a page opened
// from disk).  Scheme and host compare without case.
bool wsOriginAllowed(const char *origin);
