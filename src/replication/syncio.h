// syncio: blocking reads and writes on a socket with a time-out, for the
// short exchanges between a slave and its master that happen outside the
// event loop (connecting, AUTH, SYNC, the size line of the transfer).
#pragma once

#include <sys/types.h>

#include <cstddef>

// Sends size bytes, waiting for the socket at most a second at a time, for at
// most timeout seconds in all (measured from the call's start).  Returns size,
// or -1 on a send error (errno of the send) or when the time runs out (errno
// ETIMEDOUT); the part already sent is not taken back.  Works on blocking and
// non-blocking sockets.
ssize_t syncWrite(int fd, const char *ptr, size_t size, int timeout);

// Receives exactly size bytes, on the same terms as syncWrite.  Returns size,
// or -1 on a receive error (errno of the receive), when the peer closes first
// (errno ECONNRESET) or when the time runs out (errno ETIMEDOUT); what
// arrived before the failure stays in buf.
ssize_t syncRead(int fd, char *buf, size_t size, int timeout);

// Reads one line, a byte at a time (each byte with syncRead and timeout), so
// nothing after the line is taken from the socket.  Stores at most size - 1
// characters and a terminating zero; the line feed is not stored and a CR
// right before it is removed.  Returns the number of characters read before
// the line feed (a removed CR counted), or size - 1 when the buffer filled
// before a line feed came (the rest of the line stays in the socket); -1 when
// a read fails (errno as syncRead) or size is 0 (errno EINVAL).
ssize_t syncReadLine(int fd, char *buf, size_t size, int timeout);
