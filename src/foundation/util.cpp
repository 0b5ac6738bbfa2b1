// Logging and whole-file helpers of the server.
#include "foundation/util.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "foundation/zmalloc.h"

int g_config_logLevel = LL_DEBUG;

namespace {

const char *levelName(int level) {
    static constexpr const char *names[] = {"OFF", "ERROR", "WARNING", "INFO", "DEBUG", "CMD"};
    return level >= 0 && level <= LL_CMD ? names[level] : "UNKNOWN";
}

// Folder part of a path ("." when it has none), for the temporary file and
// the directory sync.
std::string folderOf(const char *path) {
    const char *name = get_filename(path);
    if (name == path) return ".";
    return std::string(path, name - path);
}

// What fileWrite appends to the target's name, before mkstemp's six
// characters, for its temporary file.
constexpr const char *TEMP_SUFFIX = ".tmp-";
constexpr size_t TEMP_UNIQUE_LENGTH = 6;

// The log stays open, so that a process out of file descriptors can still
// say so.  It is opened again whenever the path names another file than the
// open one (the working folder changed, or the file was moved away); when
// that fails only for want of descriptors the open file goes on.
std::mutex logMutex;
thread_local bool logSilenced = false;
FILE *logFile = nullptr;
dev_t logDev = 0;  // identity of logFile, taken when it was opened
ino_t logIno = 0;

// One stat of the path per line tells whether it still names the open file.
bool namesOpenFile(const char *path) {
    struct stat named{};
    return logFile && ::stat(path, &named) == 0 && named.st_dev == logDev && named.st_ino == logIno;
}

FILE *currentLogFile() {
    if (namesOpenFile(KORVE_LOG_FILE)) return logFile;
    FILE *fresh = std::fopen(KORVE_LOG_FILE, "ab");
    if (!fresh) return errno == EMFILE || errno == ENFILE ? logFile : nullptr;
    struct stat open{};
    if (::fstat(::fileno(fresh), &open) != 0) open = {};
    if (logFile) std::fclose(logFile);
    logFile = fresh;
    logDev = open.st_dev;
    logIno = open.st_ino;
    return logFile;
}

// "YYYY-MM-DD HH:MM:SS" of now in local time, formatted once per second.
const char *logTime() {
    static std::time_t shown = -1;
    static char text[64];
    std::time_t now = std::time(nullptr);
    if (now != shown) {
        std::tm local{};
        localtime_r(&now, &local);
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
        shown = now;
    }
    return text;
}

bool holdingDebugLines = false;
std::string heldLines;  // written to the file and the console at the next flush
constexpr size_t HELD_LINES_LIMIT = 64 * 1024;

// Writes the whole line to fd; a failure drops the rest of it.
void writeLine(int fd, const std::string &line) {
    size_t done = 0;
    while (done < line.size()) {
        ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Writes text to the log file and the console (logMutex held); dropped when
// the file cannot be opened.
void writeLogText(const std::string &text) {
    FILE *fp = currentLogFile();
    if (!fp) return;
    writeLine(::fileno(fp), text);  // the stream only holds the descriptor
    std::fflush(stdout);
    writeLine(STDOUT_FILENO, text);
}

void flushHeldLines() {
    if (heldLines.empty()) return;
    writeLogText(heldLines);
    heldLines.clear();
}

bool isTempNameOf(const std::string &entry, const std::string &prefix) {
    if (entry.size() != prefix.size() + TEMP_UNIQUE_LENGTH || entry.compare(0, prefix.size(), prefix) != 0)
        return false;
    for (size_t i = prefix.size(); i < entry.size(); i++)
        if (!std::isalnum(static_cast<unsigned char>(entry[i]))) return false;
    return true;
}

}  // namespace

int syncFolder(const std::string &folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return -1;
    int rc = ::fsync(fd);
    ::close(fd);
    return rc == 0 ? 0 : -1;
}

void oom(const char *msg) {
    std::fprintf(stderr, "%s: Out of memory\n", msg);
    std::fflush(stderr);
    std::abort();
}

void logFlush() {
    std::lock_guard<std::mutex> hold(logMutex);
    flushHeldLines();
}

void logHoldDebugLines(bool on) {
    static bool registered = false;
    std::lock_guard<std::mutex> hold(logMutex);
    if (on && !registered) {
        registered = true;
        std::atexit(logFlush);
        ::pthread_atfork(nullptr, nullptr, [] { heldLines.clear(); });
    }
    if (!on) flushHeldLines();
    holdingDebugLines = on;
}

void printLog(int level, const char *fmt, ...) {
    if (level > g_config_logLevel || logSilenced) return;
    std::lock_guard<std::mutex> hold(logMutex);

    // Formatted once, so the file and the console get identical text, and
    // written with one call each.
    std::string line = "[";
    line += logTime();
    line += "][";
    line += levelName(level);
    line += "] ";
    va_list ap, cpy;
    va_start(ap, fmt);
    va_copy(cpy, ap);
    char small[256];
    int needed = std::vsnprintf(small, sizeof small, fmt, cpy);
    va_end(cpy);
    if (needed > 0 && static_cast<size_t>(needed) < sizeof small) {
        line.append(small, static_cast<size_t>(needed));
    } else if (needed > 0) {
        size_t at = line.size();
        line.resize(at + static_cast<size_t>(needed));
        std::vsnprintf(line.data() + at, static_cast<size_t>(needed) + 1, fmt, ap);
    }
    va_end(ap);
    line += '\n';

    if (holdingDebugLines && level >= LL_DEBUG) {
        heldLines += line;
        if (heldLines.size() >= HELD_LINES_LIMIT) flushHeldLines();
        return;
    }
    flushHeldLines();
    writeLogText(line);
}

ScopedLogSilence::ScopedLogSilence() : previous_(logSilenced) { logSilenced = true; }
ScopedLogSilence::~ScopedLogSilence() { logSilenced = previous_; }

AtomicFileWriter::AtomicFileWriter(const char *filename) : filename_(filename), temp_(filename_ + TEMP_SUFFIX + "XXXXXX") {
    fd_ = ::mkstemp(temp_.data());
    if (fd_ < 0) {
        printLog(LL_ERROR, "Failed to open file %s for writing", filename);
        temp_.clear();
        return;
    }
    ::fchmod(fd_, 0644);
}

AtomicFileWriter::~AtomicFileWriter() {
    if (fd_ >= 0) ::close(fd_);
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

bool AtomicFileWriter::fail(int err) {
    printLog(LL_ERROR, "Failed to write to file %s: %s", filename_.c_str(), std::strerror(err));
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) ::unlink(temp_.c_str());
    temp_.clear();
    errno = err;
    return false;
}

bool AtomicFileWriter::write(const char *bytes, size_t len) {
    if (fd_ < 0) return false;
    size_t written = 0;
    while (written < len) {
        ssize_t n = ::write(fd_, bytes + written, len - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        written += static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFileWriter::writeAt(size_t offset, const char *bytes, size_t len) {
    if (fd_ < 0) return false;
    size_t written = 0;
    while (written < len) {
        ssize_t n = ::pwrite(fd_, bytes + written, len - written, static_cast<off_t>(offset + written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : ENOSPC);
        written += static_cast<size_t>(n);
    }
    return true;
}

int AtomicFileWriter::commit() {
    if (fd_ < 0) return -1;
    bool done = ::fsync(fd_) == 0 || fail(errno);
    if (!done) return -1;
    int fd = fd_;
    fd_ = -1;
    done = (::close(fd) == 0 || fail(errno)) && (::rename(temp_.c_str(), filename_.c_str()) == 0 || fail(errno));
    if (!done) return -1;
    temp_.clear();
    syncFolder(folderOf(filename_.c_str()));  // a failure only weakens durability
    return 0;
}

int fileWrite(const char *filename, const char *content, size_t len) {
    if (!filename || !content || len == 0) return -1;
    AtomicFileWriter out(filename);
    return out.write(content, len) ? out.commit() : -1;
}

int removeWriteLeftovers(const char *filename) {
    if (!filename) return 0;
    std::string folder = folderOf(filename);
    DIR *dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    const std::string prefix = std::string(get_filename(filename)) + TEMP_SUFFIX;
    int removed = 0;
    while (dirent *e = ::readdir(dir)) {
        if (!isTempNameOf(e->d_name, prefix)) continue;
        std::string path = folder + "/" + e->d_name;
        struct stat st{};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(path.c_str()) == 0)
            removed++;
        else
            printLog(LL_WARNING, "Can't remove %s: %s", path.c_str(), std::strerror(errno));
    }
    ::closedir(dir);
    return removed;
}

char *fileRead(const char *filename, size_t *len) {
    if (!filename || !len) return nullptr;
    struct stat st{};
    if (::stat(filename, &st) != 0) {
        printLog(LL_ERROR, "Failed to get file info for %s", filename);
        return nullptr;
    }
    if (st.st_size < 0) {
        printLog(LL_ERROR, "File %s is too large to read (size: %lld)", filename,
                 static_cast<long long>(st.st_size));
        return nullptr;
    }
    FILE *fp = std::fopen(filename, "rb");
    if (!fp) {
        printLog(LL_ERROR, "Failed to open file %s for reading", filename);
        return nullptr;
    }
    size_t size = static_cast<size_t>(st.st_size);
    char *buf = static_cast<char *>(zmalloc(size + 1));
    size_t got = size ? std::fread(buf, 1, size, fp) : 0;
    std::fclose(fp);
    if (got != size) {
        printLog(LL_ERROR, "Failed to read file %s (expected %zu, got %zu)", filename, size, got);
        zfree(buf);
        return nullptr;
    }
    buf[size] = '\0';
    *len = size;
    return buf;
}

const char *get_filename(const char *path) {
    const char *slash = std::strrchr(path, '/');
    const char *back = std::strrchr(path, '\\');
    const char *last = !slash ? back : (!back ? slash : (slash > back ? slash : back));
    return last ? last + 1 : path;
}
