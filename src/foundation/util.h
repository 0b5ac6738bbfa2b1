// util: logging to "../logs/korve.log" and whole-file read/write helpers.
#pragma once

#include <cstddef>
#include <string>

// Log levels; a message is written when its level is <= g_config_logLevel.
enum LogLevel : int {
    LL_OFF = 0,
    LL_ERROR = 1,
    LL_WARNING = 2,
    LL_INFO = 3,
    LL_DEBUG = 4,
    LL_CMD = 5,
};

// The configured threshold ("log-level"), 4 by default.
extern int g_config_logLevel;

// Path of the log file, relative to the working directory.
inline constexpr const char *KORVE_LOG_FILE = "../logs/korve.log";

// Writes "<msg>: Out of memory" to standard error and aborts.  Does not return.
[[noreturn]] void oom(const char *msg);

// Appends one "[time][LEVEL] message" line to the log file and echoes it to
// standard output; drops the message when the log file cannot be opened.
// The file is kept open between lines (see util.cpp); safe from any thread.
void printLog(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// While on, the lines of LL_DEBUG and above are held in memory and written
// together by logFlush (or before a line of a lower level, or once 64 KB
// are held), so that a server logging every request writes once per pass of
// its loop, not once per request.  Held lines are written at exit; a forked
// child drops the ones it inherits.  Off unless turned on.
void logHoldDebugLines(bool on);
// Writes the held lines, if any.  Safe from any thread.
void logFlush();
// While one exists, printLog drops the messages of the thread that made it:
// for work that is tried and, on any failure, done again by a path whose
// messages count.
class ScopedLogSilence {
public:
    ScopedLogSilence();
    ~ScopedLogSilence();
    ScopedLogSilence(const ScopedLogSilence &) = delete;
    ScopedLogSilence &operator=(const ScopedLogSilence &) = delete;

private:
    bool previous_;
};

// Replaces the whole content of a file atomically, written piece by piece:
// a temporary file in the same folder is written, synced and renamed over
// the target by commit(), so a failed or abandoned write leaves the old file
// intact.  The temporary file is removed unless committed.
class AtomicFileWriter {
public:
    // Opens the temporary file; ok() is false after "Failed to open file %s
    // for writing".
    explicit AtomicFileWriter(const char *filename);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter &) = delete;
    AtomicFileWriter &operator=(const AtomicFileWriter &) = delete;

    bool ok() const { return fd_ >= 0; }
    // Appends len bytes.  false after "Failed to write to file %s: %s"; the
    // writer is then closed and every later call fails.
    bool write(const char *bytes, size_t len);
    // Overwrites len bytes at offset of what was written (pwrite); false as
    // for write.
    bool writeAt(size_t offset, const char *bytes, size_t len);
    // Syncs, closes and renames over the target.  0, or -1 after the same
    // failure line as write (errno set).
    int commit();

private:
    bool fail(int err);
    std::string filename_;
    std::string temp_;
    int fd_ = -1;
};

// Replaces the whole content of filename with len bytes through an
// AtomicFileWriter.  Returns 0, or -1 (with a log line, except for NULL
// arguments or len 0).
int fileWrite(const char *filename, const char *content, size_t len);
// Makes the names created, renamed or removed in folder durable (fsync of
// the folder).  Returns 0, or -1 (errno set).
int syncFolder(const std::string &folder);

// Removes, from filename's folder, the temporary files fileWrite leaves when
// the process dies mid-write: regular files named filename + ".tmp-" and six
// letters or digits, nothing else.  Returns how many were removed; one that
// cannot be removed is logged and skipped.
int removeWriteLeftovers(const char *filename);

// Reads the whole file into a new zmalloc block of size + 1 bytes with a NUL
// after the content and stores the size in *len.  Returns NULL (with a log
// line, except for NULL arguments) on failure; release with zfree.
char *fileRead(const char *filename, size_t *len);

// The part of path after the last '/' or '\'; the whole path when it holds
// neither.  Points into path.
const char *get_filename(const char *path);
